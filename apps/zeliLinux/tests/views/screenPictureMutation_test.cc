// Seeded mutations of the server's screen pictures through the fuzz body.
#include <gtest/gtest.h>

#include "../../../lib/cui/tests/fuzzMutation.h"
#include "zeliLinux/tests/screenPictureFuzzBody.h"

namespace {

// Passes the length along with the bytes, so inputs holding zero bytes reach the fuzz body whole.
void
One(const std::string &s)
{
   screenpicturefuzz::FuzzOne((const uint8_t *)s.data(), s.size());
}

TEST(ScreenPictureMutation, SeededInputs)
{
   // The length is given because the first byte is zero and would otherwise end the string at
   // once: 5 single bytes and 12 letters make 17.
   std::string alphabet("\0\1\x7f\x80\xff" "IHDRIDATIEND", 17);
   cuifuzz::Mutate(screenpicturefuzz::Seeds(), alphabet, 40, One);
}

// The seeds decode (or are refused) as the target's start relies on.
TEST(ScreenPictureMutation, SeedsDecodeWithinTheLimits)
{
   std::vector<std::string> seeds = screenpicturefuzz::Seeds();
   // In the order of Seeds(); a width of 0 marks the seed that has to be refused.
   const struct {
      int width;
      int height;
   } kExpect[] = {{1, 1}, {16, 9}, {4096, 1}, {0, 0}};
   ASSERT_EQ(sizeof kExpect / sizeof kExpect[0], seeds.size());
   for (size_t i = 0; i < seeds.size(); i++) {
      // The first byte of a seed is not part of the picture, so it is cut off before the checksums
      // are repaired and the rest is decoded.
      std::string bytes = seeds[i].substr(1);
      screenpicturefuzz::FixChecksums(bytes);
      std::string why;
      Glib::RefPtr<Gdk::Pixbuf> pb = ui::DecodeScreenPicture(bytes, why);
      if (kExpect[i].width == 0) {
         EXPECT_FALSE(pb) << i;
         EXPECT_EQ("8192 x 2 pixels is larger than a screen", why) << i;
         continue;
      }
      ASSERT_TRUE(pb) << i << ": " << why;
      EXPECT_EQ(kExpect[i].width, pb->get_width()) << i;
      EXPECT_EQ(kExpect[i].height, pb->get_height()) << i;
   }
}

}  // namespace

// Seeded mutations of a VM's messages through the console's fuzz body.
#include <gtest/gtest.h>

#include "fuzzMutation.h"
#include "msgFuzzBody.h"

namespace {

void
One(const std::string &s)
{
   cuimsgfuzz::FuzzOne((const uint8_t *)s.data(), s.size());
}

// Each seed shows its dialogs; the entry answered already shows none.
TEST(CuiMsgMutation, SeedsShowTheirDialogs)
{
   const size_t kShown[] = {2, 1, 2, 2};
   std::vector<std::string> seeds = cuimsgfuzz::Seeds();
   ASSERT_EQ(sizeof kShown / sizeof kShown[0], seeds.size());
   for (size_t i = 0; i < seeds.size(); i++) {
      EXPECT_EQ(kShown[i], cuimsgfuzz::FuzzOne((const uint8_t *)seeds[i].data(), seeds[i].size()))
         << i;
   }
}

TEST(CuiMsgMutation, SeededInputs)
{
   cuifuzz::Mutate(cuimsgfuzz::Seeds(), "@#!=\n0123-9typetextchoiceTypecustomidokyesNo", 60, One);
}

}  // namespace

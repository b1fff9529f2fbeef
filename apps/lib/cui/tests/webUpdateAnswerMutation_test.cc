// Seeded mutations of the update check's answer file through the fuzz body.
#include <gtest/gtest.h>

#include "fuzzMutation.h"
#include "webUpdateAnswerFuzzBody.h"

namespace {

void
One(const std::string &s)
{
   webupdatefuzz::FuzzOne((const uint8_t *)s.data(), s.size());
}

TEST(WebUpdateAnswerMutation, SeededInputs)
{
   cuifuzz::Mutate(webupdatefuzz::Seeds(), "=\"\\\n #0123456789update", 80, One);
}

// The reader's verdicts on the cases the mutations may miss.
TEST(WebUpdateAnswerMutation, Periods)
{
   const struct {
      const char *text;
      int days;
   } kCases[] = {
      {"1", 1}, {"365", 365}, {"0365", 365}, {"0", -1}, {"366", -1}, {"", -1}, {"+5", -1},
      {" 5", -1}, {"5 ", -1}, {"-1", -1}, {"99999999999999999999", -1}, {"12a", -1},
   };
   for (const auto &c : kCases) {
      int days = -7;
      EXPECT_EQ(c.days > 0, cui::WebUpdate::ParsePeriod(c.text, &days)) << c.text;
      EXPECT_EQ(c.days > 0 ? c.days : -7, days) << c.text;
      EXPECT_EQ(c.days, webupdatefuzz::PlainPeriod(c.text)) << c.text;
      One(std::string("period = \"") + c.text + "\"\n");
   }
}

}  // namespace

// Seeded mutations of the screen sizes and grab state a display side writes, through the screen model's fuzz body.
#include <gtest/gtest.h>

#include "fuzzMutation.h"
#include "mksFuzzBody.h"

namespace {

/* Each seed reaches the readers: the whole sizes taken over its reads (the last one after the input). */
TEST(CuiMksMutation, SeedsTakeTheirSizes)
{
   const int kWhole[] = {6, 0, 2, 2};
   const auto seeds = cuimksfuzz::Seeds();
   ASSERT_EQ(sizeof kWhole / sizeof kWhole[0], seeds.size());
   for (size_t i = 0; i < seeds.size(); i++) {
      const std::string &in = seeds[i].second;
      EXPECT_EQ(kWhole[i], cuimksfuzz::FuzzOne((const uint8_t *)in.data(), in.size())) << seeds[i].first;
   }
}

TEST(CuiMksMutation, SeededInputs)
{
   std::vector<std::string> seeds;
   for (const auto &s : cuimksfuzz::Seeds()) {
      seeds.push_back(s.second);
   }
   cuifuzz::Mutate(seeds, "=\n!-0123456789 +x-windowSize/virtualScreen/widthheightgrabState/val", 120,
                   [](const std::string &in) { cuimksfuzz::FuzzOne((const uint8_t *)in.data(), in.size()); });
}

}  // namespace

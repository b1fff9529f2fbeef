// Seeded mutations of the screen widget's readers of the display side's values, through the fuzz body.
#include <gtest/gtest.h>

#include "../../../../tests/peers/seedMutation.h"
#include "vmMksStateFuzzBody.h"

namespace {

/* Each seed reaches both readers: the values taken over its reads (the last one after the input). */
TEST(VmMksStateMutation, SeedsTakeTheirValues)
{
   const int kTaken[] = {3, 0, 1, 5};
   const auto seeds = vmmksstatefuzz::Seeds();
   ASSERT_EQ(sizeof kTaken / sizeof kTaken[0], seeds.size());
   for (size_t i = 0; i < seeds.size(); i++) {
      const std::string &in = seeds[i].second;
      EXPECT_EQ(kTaken[i], vmmksstatefuzz::FuzzOne((const uint8_t *)in.data(), in.size()))
         << seeds[i].first;
   }
}

TEST(VmMksStateMutation, SeededInputs)
{
   peers::Mutator m = {0xA0761D6478BD642FULL, 0, "=\n!-0123456789x+ -windowSize/widthheightcolormap"};
   peers::RunSeededMutations(vmmksstatefuzz::Seeds(), 120, m, [](const std::string &in) {
      vmmksstatefuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace

// Seeded mutations of what a display side writes, through the screen interface's fuzz body.
#include <gtest/gtest.h>

#include "../../../tests/peers/seedMutation.h"
#include "mksinterfaceFuzzBody.h"

namespace {

void
One(const std::string &in)
{
   mksiffuzz::FuzzOne((const uint8_t *)in.data(), in.size());
}

/* Each seed reaches what it is for: callbacks, jobs that end, commands that go. */
TEST(MksInterfaceMutation, SeedsReachTheirReaders)
{
   /* Callbacks, jobs ended, jobs and commands made, of those still there at the end. */
   const mksiffuzz::Outcome kOutcomes[] = {
      {9, 0, 0, 0}, {3, 0, 0, 0}, {3, 2, 2, 0}, {0, 0, 2, 0}, {2, 0, 0, 0}, {6, 1, 1, 0},
      {2, 0, 0, 0},
   };
   const auto seeds = mksiffuzz::Seeds();
   ASSERT_EQ(sizeof kOutcomes / sizeof kOutcomes[0], seeds.size());
   for (size_t i = 0; i < seeds.size(); i++) {
      SCOPED_TRACE(seeds[i].first);
      const std::string &in = seeds[i].second;
      mksiffuzz::Outcome o = mksiffuzz::FuzzOne((const uint8_t *)in.data(), in.size());
      EXPECT_EQ(kOutcomes[i].calls, o.calls);
      EXPECT_EQ(kOutcomes[i].jobsEnded, o.jobsEnded);
      EXPECT_EQ(kOutcomes[i].made, o.made);
      EXPECT_EQ(kOutcomes[i].madeLeft, o.madeLeft);
   }
}

TEST(MksInterfaceMutation, SeededInputs)
{
   peers::Mutator m = {0x9E3779B97F4A7C15ULL, 0,
                       "=\n!->fwgrcCmqx0123#/mks/statusdoneerrorprogressgrabbedfullScreen"};
   peers::RunSeededMutations(mksiffuzz::Seeds(), 80, m, One);
}

}  // namespace

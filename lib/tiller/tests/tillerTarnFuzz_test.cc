/*
 * The server daemon's tree as a VM handle's snapshot and run-as operations
 * read it, through the fuzz target's body: its seeds and mutations of them,
 * in slices that run side by side.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../../tests/peers/seedMutation.h"
#include "tillerTarnFuzzBody.h"
#include "tillerTestProcess.h"

namespace {

class TillerTarnFuzz : public ::testing::TestWithParam<size_t> {};

TEST_P(TillerTarnFuzz, SeededMutationsOfTheServersTree)
{
   TillerTestProcessStart();
   peers::Mutator m = { 0x510e527fade682d1ULL, 1, std::string("/=\n#0123\0-vms.ryx", 17) };
   peers::RunSeededMutationsSlice(tillertarnfuzz::Seeds(), 8, m, GetParam(), 2, [](const std::string &in) {
      tillertarnfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

INSTANTIATE_TEST_SUITE_P(Slices, TillerTarnFuzz, ::testing::Range<size_t>(0, 2));

}  // namespace

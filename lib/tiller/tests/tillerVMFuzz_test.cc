/*
 * What a VM process tells a VM handle, through the fuzz target's body: its
 * seeds (each operation against a VM that does what is asked) and
 * mutations of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../../tests/peers/seedMutation.h"
#include "tillerTestProcess.h"
#include "tillerVMFuzzBody.h"

namespace {

TEST(TillerVMFuzz, SeededMutationsOfWhatTheVMSays)
{
   TillerTestProcessStart();
   peers::Mutator m = { 0x3c6ef372fe94f82bULL, 1, "" };
   peers::RunSeededMutations(tillervmfuzz::Seeds(), 6, m, [](const std::string &in) {
      /* A short wait: a VM that says nothing more costs the input only that. */
      tillervmfuzz::FuzzOne((const uint8_t *)in.data(), in.size(), 20);
   });
}

}  // namespace

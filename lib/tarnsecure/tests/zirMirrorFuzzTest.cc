/*
 * A server's published per-user policy tree as a remote instance mirrors
 * it, through the fuzz target's body: its seeds and mutations of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../../tests/peers/seedMutation.h"
#include "tarnsecure/tests/zirMirrorFuzzBody.h"

namespace {

TEST(ZirMirrorFuzz, SeededMutationsOfThePublishedTree)
{
   peers::Mutator m = {0x9e3779b97f4a7c15ULL, 0, "vmuser rights-!\n;=#/0127-aposcfgkro"};
   peers::RunSeededMutations(zirmirrorfuzz::Seeds(), 40, m, [](const std::string &in) {
      zirmirrorfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace

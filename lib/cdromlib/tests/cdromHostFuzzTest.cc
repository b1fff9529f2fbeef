/*
 * A host CD-ROM drive through the fuzz target's body: its seeds and
 * mutations of them (the packets and the driver's answers alike).
 */
#include <gtest/gtest.h>

#include <string>

#include "../../../tests/peers/seedMutation.h"
#include "cdromHostFuzzBody.h"

namespace {

TEST(CdromHostFuzz, SeededMutationsOfPacketsAndDriverAnswers)
{
   peers::Mutator m = {0xd1b54a32d192ed03ULL, 2, ""};
   peers::RunSeededMutations(cdromhostfuzz::Seeds(), 150, m, [](const std::string &in) {
      cdromhostfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace

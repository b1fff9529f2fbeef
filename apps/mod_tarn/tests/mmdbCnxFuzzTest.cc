/*
 * The daemons the shared database's connections meet and the module's calls
 * on them, through the fuzz target's body: its seeds and mutations of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../../tests/peers/seedMutation.h"
#include "mmdbCnxFuzzBody.h"

TEST(MMDBCnxFuzz, SeededMutationsOfTheDaemonsAndCalls)
{
   peers::Mutator m = { 0x9b05688c2b3e6c1fULL, 1, std::string("\0\1\2\3\4\5\6\7\10\11\12\207\204", 13) };
   peers::RunSeededMutations(mmdbcnxfuzz::Seeds(), 10, m, [](const std::string &in) {
      mmdbcnxfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

/*
 * The server daemon's replies to a server handle through the fuzz target's
 * body: its seeds (each request at the versions that decide it) and
 * mutations of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../../tests/peers/seedMutation.h"
#include "tillerReplyFuzzBody.h"
#include "tillerTestProcess.h"

namespace {

void
One(const std::string &in)
{
   tillerreplyfuzz::FuzzOne((const uint8_t *)in.data(), in.size());
}

TEST(TillerReplyFuzz, SeededMutationsOfTheDaemonsReplies)
{
   TillerTestProcessStart();
   peers::Mutator m = { 0x7111e5ULL, 1, "" };
   peers::RunSeededMutations(tillerreplyfuzz::Seeds(), 12, m, One);
}

}  // namespace

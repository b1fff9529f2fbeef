/*
 * A web client's requests past its session identifier, through the fuzz
 * target's body: its seeds and mutations of them, on a world of the
 * test's own.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../../tests/peers/seedMutation.h"
#include "sessionFuzzBody.h"

TEST(SessionFuzz, SeededMutationsOfTheRequests)
{
   sessionfuzz::World w;
   ASSERT_TRUE(w.Start()) << "the persistent child never mounted the server's trees";
   peers::Mutator m = { 0x1f83d9abfb41bd6bULL, 0, std::string("\0\1\2\3\4\5\6\7\10\11:\r\n", 13) };
   peers::RunSeededMutations(sessionfuzz::Seeds(), 12, m, [&](const std::string &in) {
      sessionfuzz::FuzzOne(w, (const uint8_t *)in.data(), in.size());
   });
   w.Stop();
}

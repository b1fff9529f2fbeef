/*
 * Seeded mutations of a hand-over and an accepted peer's stream through the
 * listener's fuzz body, and the seeds themselves.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ipcAcceptFuzzBody.h"

namespace {

struct IpcAccept : ::testing::Test {
   void SetUp() override { ipcacceptfuzz::Init(); }
   void TearDown() override { ipcacceptfuzz::Exit(); }
};

void
AcceptOne(const std::string &s)
{
   ipcacceptfuzz::FuzzOne((const uint8_t *)s.data(), s.size());
}

TEST_F(IpcAccept, Seeds)
{
   for (const auto &seed : ipcacceptfuzz::Seeds()) {
      SCOPED_TRACE(seed.first);
      AcceptOne(seed.second);   // the body aborts on a check that fails
   }
}

/* Found by the target: early requests of a peer gone unnegotiated kept it for good. */
TEST_F(IpcAccept, PeerGoneBeforeNegotiatingIsDisposedOf)
{
   for (const auto &seed : ipcacceptfuzz::Seeds()) {
      if (seed.first == "never-negotiates" || seed.first == "refused-version") {
         SCOPED_TRACE(seed.first);
         AcceptOne(seed.second);   // aborts when the peer outlives its close
      }
   }
}

TEST_F(IpcAccept, SeededMutations)
{
   std::mt19937 rng(1917);
   for (const auto &seed : ipcacceptfuzz::Seeds()) {
      for (int i = 0; i < 12; i++) {
         std::string s = seed.second;
         for (int e = 1 + (int)(rng() % 4); e > 0; e--) {
            // Mostly the peer's stream, past the block.
            size_t block = ((size_t)(uint8_t)s[1] | (size_t)(uint8_t)s[2] << 8) & 0x7ff;
            size_t from = rng() % 4 == 0 ? 0 : 3 + block;
            size_t pos = from < s.size() ? from + rng() % (s.size() - from) : rng() % s.size();
            switch (rng() % 3) {
            case 0: s[pos] = (char)rng(); break;
            case 1: s.insert(s.begin() + (long)pos, (char)rng()); break;
            default: if (pos > 0) s.erase(pos, 1); break;
            }
         }
         AcceptOne(s);
      }
   }
}

}  // namespace

/*
 * Seeded mutations of a peer's stream through the framing reader's fuzz
 * body, and the seeds' own verdicts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ipcFramingFuzzBody.h"

namespace {

struct IpcFraming : ::testing::Test {
   void SetUp() override { ipcframingfuzz::Init(); }
   // Init does nothing while IPC is up, so stopping it here gives the next test a fresh start.
   void TearDown() override { ipctest::StopIPC(); }
};

void
One(const std::string &s)
{
   ipcframingfuzz::FuzzOne((const uint8_t *)s.data(), s.size());
}

TEST_F(IpcFraming, SeedsFrameAsWritten)
{
   // In seed order: the third seed's last frame claims 8 bytes... no, 3 with 2 present, so it
   // counts neither as a frame nor as an error.
   const struct {
      size_t frames;
      bool error;
   } kExpect[] = {{2, false}, {2, false}, {1, false}, {1, true}, {0, true}};
   std::vector<std::string> seeds = ipcframingfuzz::Seeds();
   ASSERT_EQ(sizeof kExpect / sizeof kExpect[0], seeds.size());
   for (size_t i = 0; i < seeds.size(); i++) {
      // Byte 0 sets the piece size and is not part of the stream.
      ipcframingfuzz::Expect e = ipcframingfuzz::Frames(seeds[i].substr(1));
      EXPECT_EQ(kExpect[i].frames, e.frames.size()) << i;
      EXPECT_EQ(kExpect[i].error, e.error) << i;
      One(seeds[i]);   // the reader agrees, or the body aborts
   }
}

TEST_F(IpcFraming, SeededMutations)
{
   std::mt19937 rng(4242);
   for (const std::string &seed : ipcframingfuzz::Seeds()) {
      for (int i = 0; i < 40; i++) {
         // Cuts the 20000-byte seed inside its first payload, so that frame stays incomplete
         // unless a mutation changes its length.
         std::string s = seed.size() > 4096 + 64 ? seed.substr(0, 4096 + 64) : seed;
         for (int e = 1 + (int)(rng() % 4); e > 0; e--) {
            size_t pos = rng() % s.size();
            switch (rng() % 3) {
            case 0: s[pos] = (char)rng(); break;
            case 1: s.insert(s.begin() + (long)pos, (char)rng()); break;
            // Byte 0 is never erased, so s keeps at least one byte and the modulo above never
            // divides by zero.
            default: if (pos > 0) s.erase(pos, 1); break;
            }
         }
         // The body works out the expected frames from the mutated bytes, so no verdict is needed
         // here.
         One(s);
      }
   }
}

}  // namespace

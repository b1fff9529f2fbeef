/* The bounded pass on the calling thread. */
#include <gtest/gtest.h>

#include <glib.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "pollGtk/poll.h"
#include "misc/commonState.h"

namespace {

// These tests run Poll_PassGtk on the default main context with a pipe as the event source. Each
// one starts from a newly initialised poll layer and registers Count on the read end, and Count
// bumps an atomic that the test compares. One test checks the time bound and the early wake-up;
// the other lets a second thread own the context while the pass waits.
struct PollPassTest : ::testing::Test {
   int fds[2] = {-1, -1};
   void SetUp() override
   {
      CommonState_Init();
      Poll_InitGtk(NULL);
      // Work left pending by earlier code is dispatched here, so a later pass sees just the test's
      // own watch.
      while (g_main_context_iteration(NULL, FALSE)) {
      }
      ASSERT_EQ(0, pipe2(fds, O_NONBLOCK));
   }
   void TearDown() override
   {
      Poll_ExitGtk();
      CommonState_Exit();
      close(fds[0]);
      close(fds[1]);
   }
};

void Count(void *data)
{
   ++*(std::atomic<int> *)data;
}

TEST_F(PollPassTest, PassIsBoundedAndWakesOnInput)
{
   std::atomic<int> fired{0};
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_Device(Count, &fired, fds[0], TRUE));

   /* Nothing due: returns after at most about the time-out. */
   int64_t t0 = g_get_monotonic_time();
   EXPECT_TRUE(Poll_PassGtk(20000));
   EXPECT_LT(g_get_monotonic_time() - t0, 2000000);
   EXPECT_EQ(0, fired.load());

   /* Input arriving from another thread ends a long pass early and dispatches. */
   std::thread writer([this] {
      usleep(30000);
      ASSERT_EQ(1, write(fds[1], "x", 1));
   });
   t0 = g_get_monotonic_time();
   // The byte comes after about 30 ms and the cap is 20 s, so finishing under 10 s shows that
   // input ended the poll.
   EXPECT_TRUE(Poll_PassGtk(20000000));
   writer.join();
   EXPECT_LT(g_get_monotonic_time() - t0, 10000000);
   EXPECT_EQ(1, fired.load());
   EXPECT_TRUE(Poll_CB_DeviceRemove(Count, &fired, TRUE));
}

TEST_F(PollPassTest, ContextOwnedElsewhereRunsNothingUntilReleased)
{
   std::atomic<int> fired{0};
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_Device(Count, &fired, fds[0], FALSE));
   ASSERT_EQ(1, write(fds[1], "x", 1));

   std::atomic<bool> owned{false}, release{false};
   std::thread owner([&] {
      // Ownership belongs to a thread, so the acquire in Poll_PassGtk fails until this thread
      // releases.
      g_main_context_acquire(g_main_context_default());
      owned = true;
      while (!release) {
         usleep(1000);
      }
      g_main_context_release(g_main_context_default());
   });
   while (!owned) {
      usleep(1000);
   }
   // The 20 ms run out in the acquire loop, so nothing is polled and the byte stays in the pipe.
   EXPECT_FALSE(Poll_PassGtk(20000));
   EXPECT_EQ(0, fired.load());

   /* Released while we wait: the pass takes the context and runs. */
   std::thread releaser([&] {
      usleep(20000);
      release = true;
   });
   EXPECT_TRUE(Poll_PassGtk(5000000));
   owner.join();
   releaser.join();
   EXPECT_EQ(1, fired.load());
}

}  // namespace

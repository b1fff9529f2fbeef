/*
 * The web module's services: its panic routine, the configuration stubs and
 * its select loop behind the poll interface.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "misc/config.h"
#include "misc/panic.h"
#include "pollGtk/poll.h"

TEST(WebPanicDeathTest, FormatsLogsAndExits)
{
   /* No database yet: the flag cannot be set, the process still ends. */
   EXPECT_EXIT(Panic("ASSERT %s:%d\n", "web.cc", 3), ::testing::ExitedWithCode(1),
               "^QARSEN PANIC: \nASSERT web.cc:3\nPanic: Could not allocate temporary context.\n$");
   EXPECT_DEATH(ASSERT(0 > 1), "QARSEN PANIC: \nASSERT .*servicesTest.cc:[0-9]+\n");
   EXPECT_EXIT(Config_GetPathName(NULL, "log.filename"), ::testing::ExitedWithCode(1),
               "NOT_IMPLEMENTED .*services.cc:[0-9]+\n");
}

TEST(WebConfig, AnswersDefaults)
{
   EXPECT_TRUE(Config_GetBool(TRUE, "msg.autoAnswer"));
   EXPECT_FALSE(Config_GetBool(FALSE, "fileIO.useFsync"));
   EXPECT_EQ(16384, Config_GetLong(16384, "filePosix.coalesce.size"));
}

namespace {

struct Counter {
   int calls = 0;
   Bool removeSelf = FALSE;
   Bool removedResult = TRUE;
   uint32_t flags = 0;
   int fd = -1;
   Bool *exit = NULL;
   int exitAfter = 0;
};

void CountTimer(void *data)
{
   Counter *c = (Counter *)data;
   c->calls++;
   if (c->removeSelf) {
      c->removedResult = Poll_CallbackRemove(POLL_CS_MAIN, c->flags, CountTimer, c,
                                             POLL_REALTIME);
   }
   if (c->exit != NULL && c->calls >= c->exitAfter) {
      *c->exit = TRUE;
   }
}

void DrainDevice(void *data)
{
   Counter *c = (Counter *)data;
   char buf[16];
   c->calls++;
   (void)!read(c->fd, buf, sizeof buf);
}

void CountOnly(void *data)
{
   ((Counter *)data)->calls++;
}

class WebPollTest : public ::testing::Test {
protected:
   void SetUp() override { Poll_Init(POLL_BEHAVIOR_DEFAULT); }
   void TearDown() override { Poll_Exit(); }
};

}  // namespace

TEST_F(WebPollTest, OneShotTimerIsGoneBeforeItsCallbackRuns)
{
   Counter c;
   c.removeSelf = TRUE;
   c.flags = 0x2;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(CountTimer, &c, 999, FALSE, NULL));
   for (int i = 0; i < 5; i++) {
      Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 20000);
   }
   EXPECT_EQ(1, c.calls);
   EXPECT_FALSE(c.removedResult);
}

TEST_F(WebPollTest, PeriodicTimerRunsUntilItRemovesItself)
{
   Counter c;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(CountTimer, &c, 1000, TRUE, NULL));
   Bool stop = FALSE;
   c.exit = &stop;
   c.exitAfter = 3;
   Poll_Loop(TRUE, &stop, POLL_LOOP_MAIN);
   EXPECT_EQ(3, c.calls);

   c.removeSelf = TRUE;
   c.flags = 0x3;
   c.exit = NULL;
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 50000);
   EXPECT_EQ(4, c.calls);
   EXPECT_TRUE(c.removedResult);
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 5000);
   EXPECT_EQ(4, c.calls);
}

TEST_F(WebPollTest, RemovalMatchesAllFiveAndTakesNewestFirst)
{
   Counter c;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(CountTimer, &c, 1000000, TRUE, NULL));
   EXPECT_FALSE(Poll_CB_RTimeRemove(CountTimer, &c, FALSE));
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(CountTimer, &c, 1000000, TRUE, NULL));
   EXPECT_TRUE(Poll_CB_RTimeRemove(CountTimer, &c, TRUE));
   EXPECT_TRUE(Poll_CB_RTimeRemove(CountTimer, &c, TRUE));
   EXPECT_FALSE(Poll_CB_RTimeRemove(CountTimer, &c, TRUE));
}

TEST_F(WebPollTest, DevicesReadWriteAndOneShot)
{
   int p[2];
   ASSERT_EQ(0, pipe(p));
   Counter reader;
   reader.fd = p[0];
   ASSERT_EQ(QARSEN_STATUS_SUCCESS,
             Poll_Callback(0x80000003, POLL_FLAG_READ | POLL_FLAG_SOCKET | POLL_FLAG_PERIODIC,
                           DrainDevice, &reader, POLL_DEVICE, p[0], NULL));
   Counter once;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_Callback(0x80000001, 0, CountOnly, &once,
                                                  POLL_DEVICE, p[0], NULL));
   Counter writer;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_Callback(0x80000001, POLL_FLAG_WRITE, CountOnly,
                                                  &writer, POLL_DEVICE, p[1], NULL));

   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ(0, reader.calls);
   EXPECT_EQ(1, writer.calls);

   ASSERT_EQ(1, write(p[1], "x", 1));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_IPC, 100000);
   EXPECT_EQ(1, reader.calls);
   EXPECT_EQ(0, once.calls);   /* main loop only */

   ASSERT_EQ(1, write(p[1], "y", 1));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 100000);
   EXPECT_EQ(2, reader.calls);
   EXPECT_EQ(1, once.calls);
   ASSERT_EQ(1, write(p[1], "z", 1));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 100000);
   EXPECT_EQ(3, reader.calls);
   EXPECT_EQ(1, once.calls);   /* gone after its one run */

   EXPECT_TRUE(Poll_CallbackRemove(0x80000003, POLL_FLAG_READ | POLL_FLAG_SOCKET |
                                   POLL_FLAG_PERIODIC, DrainDevice, &reader, POLL_DEVICE));
   close(p[0]);
   close(p[1]);
}

TEST_F(WebPollTest, ClosedDescriptorIsDroppedNotSpun)
{
   int p[2];
   ASSERT_EQ(0, pipe(p));
   Counter c;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_Device(CountOnly, &c, p[0], TRUE));
   close(p[0]);
   close(p[1]);
   Counter t;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(CountOnly, &t, 0, FALSE, NULL));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 10000);
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 10000);
   EXPECT_EQ(0, c.calls);
   EXPECT_EQ(1, t.calls);
   EXPECT_FALSE(Poll_CB_DeviceRemove(CountOnly, &c, TRUE));
}

TEST_F(WebPollTest, MainLoopEntriesAndRejectedRegistrations)
{
   Counter c;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_Callback(POLL_CS_MAIN, 0, CountOnly, &c,
                                                  POLL_MAIN_LOOP, 0, NULL));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 1000000);
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ(1, c.calls);

   EXPECT_NE(QARSEN_STATUS_SUCCESS, Poll_Callback(POLL_CS_MAIN, 0, CountOnly, &c,
                                                  POLL_DEVICE, FD_SETSIZE, NULL));
   EXPECT_NE(QARSEN_STATUS_SUCCESS, Poll_Callback(POLL_CS_MAIN, 0, CountOnly, &c,
                                                  POLL_DEVICE, -1, NULL));
   EXPECT_NE(QARSEN_STATUS_SUCCESS, Poll_Callback(POLL_CS_MAIN, 0, CountOnly, &c,
                                                  POLL_REALTIME, -5, NULL));
   EXPECT_NE(QARSEN_STATUS_SUCCESS, Poll_Callback(POLL_CS_MAIN, 0, CountOnly, &c,
                                                  POLL_VTIME, 0, NULL));
}

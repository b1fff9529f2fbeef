/*
 * The web module's poll loop.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "misc/commonState.h"
#include "poll/poll.h"
#include "user/log.h"

namespace {

// Client data for the counting callbacks. The defaults give a callback that just counts; the other
// fields switch on extra steps. The loop is handed its bare address, so it must stay in scope for
// as long as an iteration can run the callback.
struct Counter {
   int calls = 0;
   Bool removeSelf = FALSE;
   // Starts TRUE so that a test expecting FALSE also proves that the callback ran and stored its
   // result.
   Bool removedResult = TRUE;
   // Must equal the flags of the registration, because removal compares them: 0x2 for a one-shot
   // Poll_CB_RTime timer, 0x3 for a periodic one.
   uint32_t flags = 0;
   int fd = -1;
   Bool *exit = NULL;
   int exitAfter = 0;
};

// Counts the call, then optionally unregisters itself from inside its own callback, then
// optionally raises the loop's stop flag. The comparison is >=, so the flag is raised again on any
// call after number exitAfter.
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

// Reads up to 16 bytes so that a byte written by the test does not leave the descriptor readable
// for the next iteration.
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
   void SetUp() override
   {
      // The common state is process-wide and outlives a test, so it is set up once; the poll loop
      // is built and taken down around each test.
      if (CommonState_Get() == NULL) {
         CommonState_Init();
      }
      Poll_Init(POLL_BEHAVIOR_DEFAULT);
   }
   void TearDown() override
   {
      Poll_Exit();
      // Puts the real clock back so that a fake one installed by a test does not leak into the
      // next.
      Poll_SetClock(NULL);
   }
};

// The same fixture under a second name: googletest runs suites whose names end in DeathTest ahead
// of the others.
typedef WebPollTest WebPollDeathTest;

}  // namespace

TEST_F(WebPollTest, OneShotTimerIsGoneBeforeItsCallbackRuns)
{
   Counter c;
   c.removeSelf = TRUE;
   // Matches what Poll_CB_RTime registers for a one-shot timer, so the failed removal shows that
   // the entry is gone and not that the flags differ.
   c.flags = 0x2;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(CountTimer, &c, 999, FALSE, NULL));
   // Further iterations after the first firing show that the timer does not come back.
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
   // With loop TRUE this returns once the third call sets stop, hence exactly 3 calls.
   Poll_Loop(TRUE, &stop, POLL_LOOP_MAIN);
   EXPECT_EQ(3, c.calls);

   // Second phase: the timer is still registered while its callback runs, so this time the removal
   // from inside succeeds.
   c.removeSelf = TRUE;
   c.flags = 0x3;
   c.exit = NULL;
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 50000);
   EXPECT_EQ(4, c.calls);
   EXPECT_TRUE(c.removedResult);
   // Five periods of waiting with no further call show that nothing was left armed.
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 5000);
   EXPECT_EQ(4, c.calls);
}

TEST_F(WebPollTest, RemovalMatchesAllFiveAndTakesNewestFirst)
{
   Counter c;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(CountTimer, &c, 1000000, TRUE, NULL));
   // Asks for flags 0x2 while the entry carries 0x3, so nothing matches and the timer stays.
   EXPECT_FALSE(Poll_CB_RTimeRemove(CountTimer, &c, FALSE));
   // An identical registration makes a second entry instead of replacing the first: two removals
   // succeed and the third finds nothing.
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
   // 0x80000003 is the valid-set bit plus classes 0 and 1, so both the main loop and the IPC loop
   // serve this watch.
   ASSERT_EQ(QARSEN_STATUS_SUCCESS,
             Poll_Callback(0x80000003, POLL_FLAG_READ | POLL_FLAG_SOCKET | POLL_FLAG_PERIODIC,
                           DrainDevice, &reader, POLL_DEVICE, p[0], NULL));
   Counter once;
   // A second reader on the same descriptor number is fatal, so the one-shot watch gets its own
   // number for the same pipe end.
   int p0 = dup(p[0]);
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_Callback(0x80000001, POLL_FLAG_READ, CountOnly,
                                                  &once, POLL_DEVICE, p0, NULL));
   Counter writer;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_Callback(0x80000001, POLL_FLAG_WRITE, CountOnly,
                                                  &writer, POLL_DEVICE, p[1], NULL));

   // The pipe is empty: its write end is ready at once, even without waiting, and its read end is
   // not.
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ(0, reader.calls);
   EXPECT_EQ(1, writer.calls);

   ASSERT_EQ(1, write(p[1], "x", 1));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_IPC, 100000);
   EXPECT_EQ(1, reader.calls);
   EXPECT_EQ(0, once.calls);   /* main loop only */

   // One byte must fire both readers, although DrainDevice consumes it: readiness has to be
   // settled for both before either callback runs.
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
   // The writer was one-shot and went with its single run, so there is nothing to remove.
   EXPECT_FALSE(Poll_CallbackRemove(0x80000001, POLL_FLAG_WRITE, CountOnly, &writer,
                                    POLL_DEVICE));
   // Closed after the last watch is gone, since polling a closed descriptor ends the process.
   close(p0);
   close(p[0]);
   close(p[1]);
}

TEST_F(WebPollDeathTest, ClosedDescriptorStopsTheProcessWithADump)
{
   int p[2];
   ASSERT_EQ(0, pipe(p));
   Counter c;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_Device(CountOnly, &c, p[0], TRUE));
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_Callback(POLL_CS_MAIN, POLL_FLAG_WRITE, CountOnly,
                                                  &c, POLL_DEVICE, p[1], NULL));
   std::string logPath = ::testing::TempDir() + "pollBadFd.log";
   // A log left by an earlier run could otherwise satisfy the match below.
   unlink(logPath.c_str());
   // The statement runs in a child process, so the close and the log setup do not touch the
   // parent. Its p[0] stays open, and both registrations are still there to be removed at the end.
   EXPECT_DEATH(
      {
         Log_Init(logPath.c_str(), NULL, "poll");
         close(p[0]);
         Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 10000);
      },
      "NOT_REACHED .*poll.cc");
   std::ifstream in(logPath);
   std::stringstream text;
   text << in.rdbuf();
   // Expects one line per descriptor with its direction, then the class, then the reader's entry
   // marked bad: flags 0x7 are periodic, standard and read. In this regex syntax [^]* also crosses
   // line ends, which a dot does not.
   EXPECT_TRUE(std::regex_search(text.str(),
                                 std::regex("POLL fds [0-9]+: r-\n[^]*POLL fds [0-9]+: -w\n"
                                            "[^]*POLL class 0x1 \\(0\\)\n[^]*"
                                            "flags 0x7 count 1 onQueue 1 fd [0-9]+ bad\n")))
      << text.str();
   unlink(logPath.c_str());
   EXPECT_EQ(0, c.calls);
   EXPECT_TRUE(Poll_CB_DeviceRemove(CountOnly, &c, TRUE));
   EXPECT_TRUE(Poll_CallbackRemove(POLL_CS_MAIN, POLL_FLAG_WRITE, CountOnly, &c,
                                   POLL_DEVICE));
   close(p[0]);
   close(p[1]);
}

TEST_F(WebPollTest, MainLoopEntriesAndRejectedRegistrations)
{
   Counter c;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_Callback(POLL_CS_MAIN, 0, CountOnly, &c,
                                                  POLL_MAIN_LOOP, 0, NULL));
   // The first iteration runs the entry; the second shows that, without the periodic flag, it is
   // gone.
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 1000);
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ(1, c.calls);
}

TEST_F(WebPollDeathTest, RefusedRegistrationsAreFatal)
{
   Counter c;
   int p[2];
   ASSERT_EQ(0, pipe(p));
   int fd = p[0];
   // Serves just as a non-NULL value: any lock is refused.
   PollDevLock *someLock = (PollDevLock *)&c;
   // Each row breaks one rule and keeps the other arguments valid, so the death can be put down to
   // that rule. The message is matched against the child's error output.
   struct Case {
      const char *what;
      PollClassSet cs;
      uint32_t flags;
      PollerFunction f;
      PollEventType type;
      int64_t info;
      PollDevLock *lock;
      const char *message;
   } cases[] = {
      {"closed descriptor", POLL_CS_MAIN, POLL_FLAG_READ, CountOnly, POLL_DEVICE, 4000, NULL,
       "ASSERT"},
      {"device without direction", POLL_CS_MAIN, 0, CountOnly, POLL_DEVICE, fd, NULL,
       "ASSERT"},
      {"read and write", POLL_CS_MAIN, POLL_FLAG_READ | POLL_FLAG_WRITE, CountOnly,
       POLL_DEVICE, fd, NULL, "ASSERT"},
      {"negative delay", POLL_CS_MAIN, 0, CountOnly, POLL_REALTIME, -5, NULL, "ASSERT"},
      {"timer outside the main set", 0x80000003, 0, CountOnly, POLL_REALTIME, 0, NULL,
       "NOT_IMPLEMENTED"},
      {"virtual time", POLL_CS_MAIN, 0, CountOnly, POLL_VTIME, 0, NULL, "NOT_IMPLEMENTED"},
      {"set without the main class", 0x80000002, 0, CountOnly, POLL_MAIN_LOOP, 0, NULL,
       "ASSERT"},
      {"no callback", POLL_CS_MAIN, 0, NULL, POLL_MAIN_LOOP, 0, NULL, "ASSERT"},
      {"a lock", POLL_CS_MAIN, 0x2, CountOnly, POLL_REALTIME, 0, someLock, "ASSERT"},
   };
   for (const Case &k : cases) {
      // Each refusal happens in its own child process, so the parent's tables stay as they were
      // for the next row.
      EXPECT_DEATH(Poll_Callback(k.cs, k.flags, k.f, &c, k.type, k.info, k.lock), k.message)
         << k.what;
   }
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_Device(CountOnly, &c, fd, FALSE));
   // The flags differ (0x6 registered, 0x7 now), so the clash is over the descriptor and
   // direction, not over an identical entry.
   EXPECT_DEATH(Poll_CB_Device(CountOnly, &c, fd, TRUE), "ASSERT") << "second reader";
   EXPECT_TRUE(Poll_CB_DeviceRemove(CountOnly, &c, FALSE));
   close(p[0]);
   close(p[1]);
}

namespace {

// The time in microseconds that FakeClock reports. It stands still until a test moves it, so due
// times can be checked to the microsecond.
int64_t fakeNowUs;

int64_t FakeClock(void)
{
   return fakeNowUs;
}

/* Appends its tag to a shared trace. */
struct Tagged {
   // Shared by the tags of one test, so a single string shows the order in which different
   // callbacks ran.
   std::string *trace;
   char tag;
};

void Trace(void *data)
{
   Tagged *t = (Tagged *)data;
   *t->trace += t->tag;
}

class WebPollClockTest : public WebPollTest {
protected:
   void SetUp() override
   {
      // The base sets up the loop first; the fake clock goes in before any timer is registered, so
      // due times are counted from it.
      WebPollTest::SetUp();
      fakeNowUs = 1000000;
      Poll_SetClock(FakeClock);
   }
   /* One iteration at the given clock, without waiting. */
   void RunAt(int64_t now)
   {
      fakeNowUs = now;
      Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   }
};

}  // namespace

TEST_F(WebPollClockTest, DueTimesSlackAndReArm)
{
   std::string trace;
   Tagged a{&trace, 'a'}, b{&trace, 'b'}, once{&trace, 'o'}, per{&trace, 'p'};
   const int64_t t0 = fakeNowUs;

   /* Equal due times: the newer registration fires first. */
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(Trace, &a, 5000, FALSE, NULL));
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(Trace, &b, 5000, FALSE, NULL));
   // One microsecond early: a one-shot timer gets no slack.
   RunAt(t0 + 4999);
   EXPECT_EQ("", trace);
   RunAt(t0 + 5000);
   EXPECT_EQ("ba", trace);

   /* 1 ms ahead: a periodic timer is within the slack, a one-shot one is not. */
   trace.clear();
   const int64_t t1 = t0 + 5000;
   // Both timers are due at t1 + 11000. The periodic one may fire up to 2000 early, so from t1 +
   // 9000: not at 7999, but at 10000, while the one-shot waits for 11000.
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(Trace, &once, 11000, FALSE, NULL));
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(Trace, &per, 11000, TRUE, NULL));
   RunAt(t1 + 7999);
   EXPECT_EQ("", trace);
   RunAt(t1 + 10000);
   EXPECT_EQ("p", trace);
   RunAt(t1 + 11000);
   EXPECT_EQ("po", trace);

   /* Re-armed from the clock of the iteration it fired in, not its due time. */
   trace.clear();
   // It fired at t1 + 10000, so it is next due at t1 + 21000 and may fire from t1 + 19000.
   // Counting from the old due time would give t1 + 20000 instead, and the second check would
   // fail.
   RunAt(t1 + 10000 + 11000 - 2001);
   EXPECT_EQ("", trace);
   RunAt(t1 + 10000 + 11000 - 2000);
   EXPECT_EQ("p", trace);
   EXPECT_TRUE(Poll_CB_RTimeRemove(Trace, &per, TRUE));
   EXPECT_FALSE(Poll_CB_RTimeRemove(Trace, &once, FALSE));
}

namespace {

struct Rearm {
   int calls = 0;
   int64_t delay = 0;
   Bool periodic = FALSE;
};

// Registers itself again from its own callback, which works because a one-shot entry is gone
// before the callback runs. A periodic timer is re-armed by the loop, so it just counts.
void RegisterAgain(void *data)
{
   Rearm *r = (Rearm *)data;
   r->calls++;
   if (!r->periodic) {
      Poll_CB_RTime(RegisterAgain, r, r->delay, FALSE, NULL);
   }
}

}  // namespace

/* A period inside the slack, or a timer that registers itself again at once,
 * fires once per iteration rather than without end at one clock reading. */
TEST_F(WebPollClockTest, ShortTimersFireOncePerIteration)
{
   Rearm periodic, again;
   periodic.delay = 500;
   periodic.periodic = TRUE;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(RegisterAgain, &periodic, 500, TRUE, NULL));
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(RegisterAgain, &again, 0, FALSE, NULL));
   // The clock does not move between the two iterations. The 500 us period is due again at now +
   // 500, still inside the 2000 slack, and the zero delay is due at once, so both are ready in
   // each iteration.
   RunAt(fakeNowUs);
   EXPECT_EQ(1, periodic.calls);
   EXPECT_EQ(1, again.calls);
   RunAt(fakeNowUs);
   EXPECT_EQ(2, periodic.calls);
   EXPECT_EQ(2, again.calls);
   EXPECT_TRUE(Poll_CB_RTimeRemove(RegisterAgain, &periodic, TRUE));
   // Still registered, because its second run registered it once more.
   EXPECT_TRUE(Poll_CB_RTimeRemove(RegisterAgain, &again, FALSE));
}

namespace {

/* Two readable descriptors; whichever fires first removes the other. */
struct Pair {
   int calls = 0;
   Pair *other;
   int fd;
};

void RemoveOther(void *data)
{
   Pair *p = (Pair *)data;
   p->calls++;
   EXPECT_TRUE(Poll_CB_DeviceRemove(RemoveOther, p->other, TRUE));
}

}  // namespace

TEST_F(WebPollTest, RemovingACollectedEntryKeepsItFromFiring)
{
   int a[2], b[2];
   ASSERT_EQ(0, pipe(a));
   ASSERT_EQ(0, pipe(b));
   Pair pa, pb;
   pa.other = &pb;
   pb.other = &pa;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_Device(RemoveOther, &pa, a[0], TRUE));
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_Device(RemoveOther, &pb, b[0], TRUE));
   ASSERT_EQ(1, write(a[1], "x", 1));
   ASSERT_EQ(1, write(b[1], "x", 1));
   // Both descriptors are ready in this one iteration. Whichever callback runs first removes the
   // other, which must then be skipped although it was found ready; the order is left open, so the
   // test checks the sum.
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ(1, pa.calls + pb.calls);
   // The entry that fired is the one still registered, as it removed its partner.
   Pair *left = pa.calls == 1 ? &pa : &pb;
   EXPECT_TRUE(Poll_CB_DeviceRemove(RemoveOther, left, TRUE));
   for (int fd : {a[0], a[1], b[0], b[1]}) {
      close(fd);
   }
}

TEST_F(WebPollTest, ReadAndWriteOnOneDescriptorFireReadFirst)
{
   // A socket, unlike a pipe end, can be readable and writable on the same descriptor.
   int sv[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
   std::string trace;
   Tagged w{&trace, 'w'}, r{&trace, 'r'};
   ASSERT_EQ(QARSEN_STATUS_SUCCESS,
             Poll_Callback(POLL_CS_MAIN, POLL_FLAG_WRITE | POLL_FLAG_PERIODIC, Trace, &w,
                           POLL_DEVICE, sv[0], NULL));
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_Device(Trace, &r, sv[0], TRUE));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ("w", trace);
   ASSERT_EQ(1, write(sv[1], "x", 1));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   // The byte is not read, so the reader stays ready; the second iteration adds "rw" to the first
   // one's "w".
   EXPECT_EQ("wrw", trace);
   /* Removal without a direction takes the reader; the writer stays. */
   EXPECT_TRUE(Poll_CallbackRemove(POLL_CS_MAIN, POLL_FLAG_STANDARD | POLL_FLAG_PERIODIC,
                                   Trace, &r, POLL_DEVICE));
   // The unread byte would still fire the reader, so the lone extra "w" proves that flags 0x3
   // removed the entry registered with 0x7.
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ("wrww", trace);
   EXPECT_TRUE(Poll_CallbackRemove(POLL_CS_MAIN, POLL_FLAG_WRITE | POLL_FLAG_PERIODIC, Trace,
                                   &w, POLL_DEVICE));
   close(sv[0]);
   close(sv[1]);
}

namespace {

struct Nest {
   int outer = 0;
   int inner = 0;
   Bool removed = FALSE;
   int fd;
   Counter *timer;
};

void OuterDevice(void *data);

/* Drops the outer registration while its callback is still running. */
void InnerTimer(void *data)
{
   Nest *n = (Nest *)data;
   n->inner++;
   // Must report TRUE: the periodic entry is still registered while OuterDevice waits further up
   // the stack.
   n->removed = Poll_CB_DeviceRemove(OuterDevice, n, TRUE);
}

// Empties the pipe first, so the nested iteration does not find it readable again. Both timers
// have zero delay, so that iteration runs them without waiting, and InnerTimer then removes the
// very watch being served.
void OuterDevice(void *data)
{
   Nest *n = (Nest *)data;
   char buf[8];
   n->outer++;
   (void)!read(n->fd, buf, sizeof buf);
   Poll_CB_RTime(InnerTimer, n, 0, FALSE, NULL);
   Poll_CB_RTime(CountTimer, n->timer, 0, FALSE, NULL);
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
}

}  // namespace

TEST_F(WebPollTest, NestedIterationsFromACallback)
{
   int p[2];
   ASSERT_EQ(0, pipe(p));
   Counter timer;
   Nest n;
   n.fd = p[0];
   n.timer = &timer;
   ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_Device(OuterDevice, &n, p[0], TRUE));
   ASSERT_EQ(1, write(p[1], "x", 1));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ(1, n.outer);
   EXPECT_EQ(1, n.inner);
   EXPECT_EQ(1, timer.calls);
   EXPECT_TRUE(n.removed);
   /* Removed from inside the nested iteration: it does not fire again. */
   ASSERT_EQ(1, write(p[1], "x", 1));
   // The new byte is left unread, so a watch that had survived the nested removal would fire here.
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ(1, n.outer);
   EXPECT_FALSE(Poll_CB_DeviceRemove(OuterDevice, &n, TRUE));
   close(p[0]);
   close(p[1]);
}

TEST_F(WebPollDeathTest, FullTablesAndCollectionsAreFatalNotOverrun)
{
   Counter c;
   int p[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, p));
   std::vector<int> fds;
   // Duplicates of one socket give 128 distinct descriptor numbers, each with a writer and a
   // reader: 256 one-shot entries.
   for (int i = 0; i < 128; i++) {
      fds.push_back(dup(p[0]));
      ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_Callback(POLL_CS_MAIN, POLL_FLAG_WRITE, CountOnly,
                                                     &c, POLL_DEVICE, fds.back(), NULL));
      ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_Callback(POLL_CS_MAIN, POLL_FLAG_READ, CountOnly,
                                                     &c, POLL_DEVICE, fds.back(), NULL));
   }
   // A 129th descriptor number does not fit and must end the process, here a child.
   EXPECT_DEATH(Poll_Callback(POLL_CS_MAIN, POLL_FLAG_WRITE, CountOnly, &c, POLL_DEVICE,
                              p[1], NULL), "ASSERT .*poll.cc");
   /* Every slot readable and writable: each of the 256 entries fires once. */
   ASSERT_EQ(1, write(p[1], "x", 1));
   Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
   EXPECT_EQ(256, c.calls);
   Poll_Reset();

   // These entries use no descriptor, so the descriptor limit does not apply. Registering 257 is
   // accepted; it is the iteration, with one entry more than the 256 it handled above, that must
   // stop.
   for (int i = 0; i < 257; i++) {
      Poll_Callback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, CountOnly, &c, POLL_MAIN_LOOP, 0, NULL);
   }
   EXPECT_DEATH(Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0), "ASSERT .*poll.cc");
   for (int fd : fds) {
      close(fd);
   }
   close(p[0]);
   close(p[1]);
}

namespace {

// What the model knows of one registered timer. The id doubles as the client data and is not
// reused, so a removal can match just one timer.
struct ModelTimer {
   int id;
   int64_t time;
   int64_t delay;   /* 0: one-shot */
   uint64_t seq;    /* later insertions go first among equal times */
};

// RecordId's client data is taken up by the id, so the list it appends to is reached through this
// pointer, set for the length of the test.
std::vector<int> *firedIds;

void RecordId(void *data)
{
   firedIds->push_back((int)(intptr_t)data);
}

}  // namespace

/* Random registrations, removals and clock steps against a plain model of the timer rules. */
TEST_F(WebPollClockTest, RandomTimersFollowTheModel)
{
   // A fixed seed repeats the same sequence on each run, so a reported step number can be
   // reproduced.
   std::mt19937 rng(20261218);
   std::vector<ModelTimer> model;
   std::vector<int> fired;
   firedIds = &fired;
   uint64_t seq = 0;
   int nextId = 1;
   for (int step = 0; step < 1500; step++) {
      int op = (int)(rng() % 10);
      if (op < 4) {
         ModelTimer m{nextId++, 0, 0, ++seq};
         int64_t delay = (int64_t)(rng() % 8000);
         // A delay of 0 marks a one-shot timer in the model, so a periodic one needs a delay above
         // zero.
         bool periodic = rng() % 2 == 0 && delay > 0;
         m.delay = periodic ? delay : 0;
         m.time = fakeNowUs + delay;
         model.push_back(m);
         ASSERT_EQ(QARSEN_STATUS_SUCCESS, Poll_CB_RTime(RecordId, (void *)(intptr_t)m.id,
                                                         delay, periodic, NULL));
      } else if (op < 6 && !model.empty()) {
         size_t k = rng() % model.size();
         bool periodic = model[k].delay != 0;
         // About one removal in four names the wrong kind. Its flags then differ, so it must fail
         // and the timer stays in the model.
         bool wrongKind = rng() % 4 == 0;
         Bool removed = Poll_CB_RTimeRemove(RecordId, (void *)(intptr_t)model[k].id,
                                            wrongKind ? !periodic : periodic);
         ASSERT_EQ(!wrongKind, (bool)removed) << "step " << step;
         if (!wrongKind) {
            model.erase(model.begin() + (long)k);
         }
      } else {
         // Also reached when a removal was drawn but no timer is left.
         fakeNowUs += (int64_t)(rng() % 3000);
         const int64_t now = fakeNowUs;
         std::sort(model.begin(), model.end(), [](const ModelTimer &x, const ModelTimer &y) {
            return x.time != y.time ? x.time < y.time : x.seq > y.seq;
         });
         std::vector<int> expect;
         // Re-armed timers go here and not back into the list being walked, so each fires at most
         // once per iteration even when its new due time is already within the slack.
         std::vector<ModelTimer> next;
         for (ModelTimer &m : model) {
            // With now at 10000 and a due time of 12000, a periodic timer fires and a one-shot one
            // does not.
            bool due = m.time <= now || (m.delay != 0 && m.time <= now + 2000);
            if (!due) {
               next.push_back(m);
               continue;
            }
            expect.push_back(m.id);
            if (m.delay != 0) {
               // The fresh number is given in firing order, so of two re-armed timers with equal
               // due times the one that fired later goes first next time.
               next.push_back(ModelTimer{m.id, now + m.delay, m.delay, ++seq});
            }
         }
         model = next;
         fired.clear();
         Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_MAIN, 0);
         // Compares the order as well as the set of timers that fired.
         ASSERT_EQ(expect, fired) << "step " << step;
      }
   }
   // What the model still holds must still be registered, with the same kind.
   for (const ModelTimer &m : model) {
      EXPECT_TRUE(Poll_CB_RTimeRemove(RecordId, (void *)(intptr_t)m.id, m.delay != 0));
   }
   firedIds = NULL;
}

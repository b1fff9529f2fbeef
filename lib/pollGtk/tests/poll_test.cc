/*
 * The poll layer on the GLib main loop, driven by iterating the default main
 * context (no display needed).
 */
#include <gtest/gtest.h>

#include <glib.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "pollGtk/poll.h"
#include "misc/commonState.h"
#include "../../../tests/support/deathTestChild.h"

namespace {

// Timers, main-loop callbacks and descriptor watches are registered with the poll layer, and the
// default GLib context is then turned by hand through RunUntil and RunFor. The callbacks Fire and
// Nest run inside those turns and record what happened in the Probe or Nester passed as their
// data, which the tests then compare. The PollTest fixture initialises the common state before the
// poll layer and tears them down in reverse. Misuse is checked in death tests, which expect the
// process to end with a given message.
int64_t NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Iterates the main loop until pred holds or ms pass; the result is pred. */
template <class Pred> bool RunUntil(Pred pred, int ms = 3000)
{
   for (int64_t end = NowMs() + ms; !pred() && NowMs() < end; ) {
      // The turn does not block, so the deadline is looked at again even when no source is ready.
      // The short sleep is taken just when nothing was dispatched, which avoids spinning.
      if (!g_main_context_iteration(NULL, FALSE)) {
         usleep(500);
      }
   }
   // The predicate is evaluated once more, so a condition met by the last turn counts even if the
   // time is up.
   return pred();
}

// The predicate never holds, so the loop turns for the whole time. Tests use this after an
// expected firing to show that no further one follows.
void RunFor(int ms)
{
   RunUntil([] { return false; }, ms);
}

// A Probe is both the callback data and part of the key for removal, so it has to outlive its
// registration and its address must not change. flags and type must equal those of the
// registration: the tests use 0x2 for a one-shot timer from Poll_CB_RTime and 0x3 for a periodic
// one.
struct Probe {
   int fired = 0;
   int removeAt = 0;           /* remove own registration at this firing */
   uint32_t flags = 0;
   PollEventType type = POLL_REALTIME;
   // Starts as TRUE so that a FALSE can only come from a removal tried in Fire; victimResult
   // starts the other way round for the same reason.
   Bool removeResult = TRUE;
   int fd = -1;
   Probe *victim = nullptr;    /* another registration to remove when firing */
   Bool victimResult = FALSE;
};

void Fire(void *data)
{
   Probe *p = (Probe *)data;
   // Counting comes first, so removeAt = 3 means during the third call, and the default 0 never
   // matches.
   p->fired++;
   if (p->removeAt == p->fired) {
      p->removeResult = Poll_CallbackRemove(POLL_CS_MAIN, p->flags, Fire, p, p->type);
   }
   if (p->victim != nullptr) {
      p->victimResult = Poll_CallbackRemove(POLL_CS_MAIN, p->victim->flags, Fire, p->victim,
                                            p->victim->type);
   }
   // One byte is taken per firing, so two bytes in the pipe give a periodic watch two firings.
   if (p->fd >= 0) {
      char c;
      (void)!read(p->fd, &c, 1);   /* consume, so a periodic watch stops firing */
   }
}

struct PollTest : ::testing::Test {
   void SetUp() override
   {
      CommonState_Init();
      Poll_InitGtk(NULL);
      RunFor(5);   /* drain anything an earlier test left in the context */
   }
   void TearDown() override
   {
      Poll_ExitGtk();
      CommonState_Exit();
   }
};

TEST_F(PollTest, OneShotTimerFiresOnceAndCannotRemoveItself)
{
   Probe p;
   p.flags = 0x2;
   p.removeAt = 1;
   int64_t t0 = NowMs();
   // Delays are in microseconds: this is 20 ms, and the check below allows one millisecond of
   // slack.
   ASSERT_EQ(Poll_CB_RTime(Fire, &p, 20 * 1000, FALSE, NULL), QARSEN_STATUS_SUCCESS);
   ASSERT_TRUE(RunUntil([&] { return p.fired == 1; }));
   EXPECT_GE(NowMs() - t0, 19);
   EXPECT_FALSE(p.removeResult);      /* already gone before its callback ran */
   RunFor(60);
   EXPECT_EQ(p.fired, 1);
   EXPECT_FALSE(Poll_CB_RTimeRemove(Fire, &p, FALSE));
}

TEST_F(PollTest, PeriodicTimerRemovingItselfStops)
{
   Probe p;
   p.flags = 0x3;
   p.removeAt = 3;
   ASSERT_EQ(Poll_CB_RTime(Fire, &p, 2000, TRUE, NULL), QARSEN_STATUS_SUCCESS);
   ASSERT_TRUE(RunUntil([&] { return p.fired == 3; }));
   EXPECT_TRUE(p.removeResult);
   // With a period of 2 ms, 30 ms would leave room for many more firings if the removal had not
   // worked.
   RunFor(30);
   EXPECT_EQ(p.fired, 3);
}

TEST_F(PollTest, SubMillisecondDelayFiresOnTheNextTurn)
{
   Probe a, m;
   // 999 us is just under a millisecond. A single non-blocking turn must run this timer together
   // with the main-loop callback, so no wait may be added for the fraction.
   ASSERT_EQ(Poll_CB_RTime(Fire, &a, 999, FALSE, NULL), QARSEN_STATUS_SUCCESS);
   ASSERT_EQ(Poll_Callback(POLL_CS_MAIN, 0, Fire, &m, POLL_MAIN_LOOP, 0, NULL),
             QARSEN_STATUS_SUCCESS);
   g_main_context_iteration(NULL, FALSE);
   EXPECT_EQ(a.fired, 1);
   EXPECT_EQ(m.fired, 1);
   RunFor(10);
   EXPECT_EQ(a.fired, 1);
   EXPECT_EQ(m.fired, 1);
}

TEST_F(PollTest, RemovalMatchesNewestOfEqualRegistrationsAndHonoursFlags)
{
   Probe p;
   ASSERT_EQ(Poll_CB_RTime(Fire, &p, 30 * 1000, FALSE, NULL), QARSEN_STATUS_SUCCESS);
   ASSERT_EQ(Poll_CB_RTime(Fire, &p, 30 * 1000, FALSE, NULL), QARSEN_STATUS_SUCCESS);
   // This differs from the two above only in being periodic. Removing one one-shot leaves one of
   // each kind, both due at about 30 ms, which gives the two firings expected below; the periodic
   // timer's next one is due only at about 60 ms.
   ASSERT_EQ(Poll_CB_RTime(Fire, &p, 30 * 1000, TRUE, NULL), QARSEN_STATUS_SUCCESS);
   EXPECT_TRUE(Poll_CB_RTimeRemove(Fire, &p, FALSE));
   /* Class set and type take part in the match too. */
   EXPECT_FALSE(Poll_CallbackRemove(0x80000003, 0x2, Fire, &p, POLL_REALTIME));
   EXPECT_FALSE(Poll_CallbackRemove(POLL_CS_MAIN, 0x2, Fire, &p, POLL_MAIN_LOOP));
   ASSERT_TRUE(RunUntil([&] { return p.fired >= 2; }));
   RunFor(10);
   EXPECT_EQ(p.fired, 2);             /* one one-shot and the periodic */
   // The remaining one-shot went away by firing, while the periodic timer stays until it is
   // removed.
   EXPECT_FALSE(Poll_CB_RTimeRemove(Fire, &p, FALSE));
   EXPECT_TRUE(Poll_CB_RTimeRemove(Fire, &p, TRUE));
   EXPECT_FALSE(Poll_CB_RTimeRemove(Fire, &p, TRUE));
}

TEST_F(PollTest, CallbackRemovesAnotherDueInTheSameTurn)
{
   Probe a, b;
   a.flags = b.flags = 0x2;
   // Each probe names the other as its victim, so the test does not depend on which timer runs
   // first: the first to run cancels the other, and the sum stays at 1.
   a.victim = &b;
   b.victim = &a;
   ASSERT_EQ(Poll_CB_RTime(Fire, &a, 0, FALSE, NULL), QARSEN_STATUS_SUCCESS);
   ASSERT_EQ(Poll_CB_RTime(Fire, &b, 0, FALSE, NULL), QARSEN_STATUS_SUCCESS);
   ASSERT_TRUE(RunUntil([&] { return a.fired + b.fired >= 1; }));
   RunFor(10);
   EXPECT_EQ(a.fired + b.fired, 1);
   EXPECT_TRUE(a.fired ? a.victimResult : b.victimResult);
}

TEST_F(PollTest, DescriptorWatches)
{
   int fds[2];
   ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);

   /* Neither read nor write: readability (and exceptions) is watched. */
   Probe r;
   ASSERT_EQ(Poll_Callback(POLL_CS_MAIN, 0, Fire, &r, POLL_DEVICE, fds[0], NULL),
             QARSEN_STATUS_SUCCESS);
   RunFor(10);
   EXPECT_EQ(r.fired, 0);
   ASSERT_EQ(write(fds[1], "ab", 2), 2);
   ASSERT_TRUE(RunUntil([&] { return r.fired == 1; }));
   RunFor(10);
   EXPECT_EQ(r.fired, 1);             /* one-shot, although data is still there */

   /* Periodic read watch: fires while data is there, the callback consumes it. */
   Probe pr;
   pr.fd = fds[0];
   // r has no fd and read nothing, so both bytes of "ab" are still in the pipe. pr takes one per
   // firing, fires twice and then goes quiet until "c" is written.
   ASSERT_EQ(Poll_CB_Device(Fire, &pr, fds[0], TRUE), QARSEN_STATUS_SUCCESS);
   ASSERT_TRUE(RunUntil([&] { return pr.fired == 2; }));
   RunFor(10);
   EXPECT_EQ(pr.fired, 2);
   ASSERT_EQ(write(fds[1], "c", 1), 1);
   ASSERT_TRUE(RunUntil([&] { return pr.fired == 3; }));
   EXPECT_TRUE(Poll_CB_DeviceRemove(Fire, &pr, TRUE));
   EXPECT_FALSE(Poll_CB_DeviceRemove(Fire, &pr, TRUE));

   /* Write watch on an empty pipe fires at once; the peer's close is a read event. */
   Probe w;
   ASSERT_EQ(Poll_Callback(0x80000003, POLL_FLAG_WRITE | POLL_FLAG_SOCKET, Fire, &w, POLL_DEVICE,
                           fds[1], NULL), QARSEN_STATUS_SUCCESS);
   ASSERT_TRUE(RunUntil([&] { return w.fired == 1; }));
   Probe hup;
   ASSERT_EQ(Poll_Callback(POLL_CS_MAIN, POLL_FLAG_READ, Fire, &hup, POLL_DEVICE, fds[0], NULL),
             QARSEN_STATUS_SUCCESS);
   // The pipe is empty and this closes its only write end, so what wakes hup is the hang-up and
   // not data.
   close(fds[1]);
   ASSERT_TRUE(RunUntil([&] { return hup.fired == 1; }));
   close(fds[0]);
}

/* Runs one nested main-loop turn while its descriptor is still readable. */
struct Nester {
   int fd = -1;
   int depth = 0;
   int deepest = 0;
};

void Nest(void *data)
{
   Nester *n = (Nester *)data;
   // The depth is raised before the comparison, so a plain call records 1 and a call made from
   // within another records 2.
   n->deepest = std::max(n->deepest, ++n->depth);
   // Only the outer call turns the loop, which limits the nesting to two. The byte is read after
   // that turn, because the descriptor must still be readable for the watch to be able to run
   // again.
   if (n->depth == 1) {
      (void)g_main_context_iteration(NULL, FALSE);
      char c;
      (void)!read(n->fd, &c, 1);
   }
   n->depth--;
}

TEST_F(PollTest, OnlyIpcLoopWatchesRunAgainInsideTheirOwnCallback)
{
   /* class set, flags, whether a nested turn re-enters the callback */
   const uint32_t peerRead = POLL_FLAG_PERIODIC | POLL_FLAG_READ | POLL_FLAG_SOCKET;
   const struct {
      PollClassSet classSet;
      uint32_t flags;
      int deepest;
   } cases[] = {
      { POLL_CS_MAIN, peerRead, 1 },
      { 0x80000003, peerRead, 2 },   /* a peer's socket, read by nested IPC passes anyway */
      { 0x80000003, POLL_FLAG_PERIODIC | POLL_FLAG_READ, 1 },   /* not a peer's socket */
   };
   for (const auto &c : cases) {
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
      Nester n;
      n.fd = fds[0];
      ASSERT_EQ(Poll_Callback(c.classSet, c.flags, Nest, &n, POLL_DEVICE, fds[0], NULL),
                QARSEN_STATUS_SUCCESS);
      ASSERT_EQ(write(fds[1], "x", 1), 1);
      // The predicate is tested between turns, when the outer Nest call has returned, so deepest
      // is final for that call.
      EXPECT_TRUE(RunUntil([&] { return n.deepest > 0; }));
      EXPECT_EQ(n.deepest, c.deepest) << std::hex << c.classSet;
      // The watch is periodic and points at n and fds[0], so it has to go before both end with
      // this round of the loop.
      EXPECT_TRUE(Poll_CallbackRemove(c.classSet, c.flags, Nest, &n, POLL_DEVICE));
      close(fds[0]);
      close(fds[1]);
   }
}

TEST_F(PollTest, ManyRegistrationsAndRemovals)
{
   const int n = 10000;
   std::vector<Probe> probes(n);
   for (int i = 0; i < n; i++) {
      // Delays run from 20 to 26 ms in seven steps, so many timers share a due time without all
      // being equal.
      ASSERT_EQ(Poll_CB_RTime(Fire, &probes[i], 20 * 1000 + (i % 7) * 1000, FALSE, NULL),
                QARSEN_STATUS_SUCCESS);
   }
   std::vector<int> order(n);
   for (int i = 0; i < n; i++) {
      order[i] = i;
   }
   // The fixed seed gives the same removal order on each run, unrelated to the order of
   // registration.
   std::shuffle(order.begin(), order.end(), std::mt19937(7));
   for (int i = 0; i < n / 2; i++) {
      // The loop is not turned between registering and removing, so no timer can have fired yet,
      // however long this takes, and each removal must succeed.
      ASSERT_TRUE(Poll_CB_RTimeRemove(Fire, &probes[order[i]], FALSE));
   }
   int expected = n - n / 2;
   auto total = [&] {
      int t = 0;
      for (auto &p : probes) {
         t += p.fired;
      }
      return t;
   };
   ASSERT_TRUE(RunUntil([&] { return total() == expected; }, 10000));
   RunFor(20);
   EXPECT_EQ(total(), expected);
   for (int i = 0; i < n / 2; i++) {
      EXPECT_EQ(probes[order[i]].fired, 0);
   }
}

TEST_F(PollTest, RegistrationsFromAnotherThread)
{
   std::vector<Probe> probes(200);
   // The thread only registers. Fire runs on the test's own thread, which turns the context, so
   // the plain int counters are written and read by one thread.
   std::thread t([&] {
      for (auto &p : probes) {
         Poll_CB_RTime(Fire, &p, 0, FALSE, NULL);
      }
   });
   auto done = [&] {
      return std::all_of(probes.begin(), probes.end(), [](const Probe &p) { return p.fired == 1; });
   };
   ASSERT_TRUE(RunUntil(done, 5000));
   t.join();
   RunFor(10);
   EXPECT_TRUE(done());
}

TEST_F(PollTest, MisuseEndsTheProcess)
{
   qarsentest::QuickDeaths quick;   // the checks stop the process; its exit is not the matter
   Probe p;
   int dummy = 0;
   // Each statement runs in a child process, so its end leaves the fixture's state here untouched
   // for the next check.
   EXPECT_DEATH(Poll_Callback(POLL_CS_MAIN, 0, NULL, &p, POLL_REALTIME, 0, NULL), "ASSERT");
   EXPECT_DEATH(Poll_Callback(POLL_CS_MAIN, 0, Fire, &p, POLL_REALTIME, 0, (PollDevLock *)&dummy),
                "ASSERT");
   EXPECT_DEATH(Poll_Callback(POLL_CS_MAIN, POLL_FLAG_READ | POLL_FLAG_WRITE, Fire, &p,
                              POLL_DEVICE, 0, NULL), "ASSERT");
   EXPECT_DEATH(Poll_Callback(0x00000001, 0, Fire, &p, POLL_REALTIME, 0, NULL), "ASSERT");
   EXPECT_DEATH(Poll_Callback(0x80000002, 0, Fire, &p, POLL_REALTIME, 0, NULL), "ASSERT");
   EXPECT_DEATH(Poll_Callback(POLL_CS_MAIN, 0, Fire, &p, POLL_VIRTUALREALTIME, 0, NULL), "ASSERT");
   EXPECT_DEATH(Poll_Callback(POLL_CS_MAIN, 0, Fire, &p, POLL_VTIME, 0, NULL), "NOT_IMPLEMENTED");
   EXPECT_DEATH(Poll_CB_RTime(Fire, &p, -1, FALSE, NULL), "ASSERT .* bugNr=2430");
   // The main-loop callback registered with 0 in this place is accepted in an earlier test; 5 is
   // refused.
   EXPECT_DEATH(Poll_Callback(POLL_CS_MAIN, 0, Fire, &p, POLL_MAIN_LOOP, 5, NULL), "ASSERT");
   // SetUp has already initialised the layer, so this is a second initialisation.
   EXPECT_DEATH(Poll_InitGtk(NULL), "ASSERT");
   EXPECT_DEATH(Poll_Loop(FALSE, NULL, POLL_LOOP_IPC), "NOT_IMPLEMENTED");
   EXPECT_DEATH(Poll_LoopTimeout(FALSE, NULL, POLL_LOOP_IPC, 0), "NOT_IMPLEMENTED");
}

// A plain TEST is used because the PollTest fixture would initialise the poll layer first.
TEST(PollUninitialised, RegistrationBeforeInitIsBug5315)
{
   CommonState_Init();
   Probe p;
   EXPECT_DEATH(Poll_CB_RTime(Fire, &p, 0, FALSE, NULL), "ASSERT .* bugNr=5315");
   EXPECT_DEATH(Poll_InitGtk((void *)&p), "ASSERT");
   CommonState_Exit();
}

}  // namespace

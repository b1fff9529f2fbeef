// Thread identities: registration, creation, exit paths, priorities and the
// watchdog; the web module's single-threaded flavour.
#include <gtest/gtest.h>

#include <atomic>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "thread/sigServices.h"
#include "thread/vthread.h"

namespace {

// Drives the thread identity calls and checks their effect in vthreadInfo, the process-wide table
// with one slot per thread ID. The table outlives each test, so the fixture registers the main
// thread anew every time, and a test that creates threads has to join them and destroy their slots
// before it ends. Calls that end the process run in the child processes of death tests. Created
// threads and the tests talk through atomics in Seen and Watch, and a thread's exit status arrives
// through pthread_join.
class VThread : public ::testing::Test {
protected:
   void SetUp() override { VThread_Init(VTHREAD_MAIN_ID, "main"); }
};

// A plain TEST, because the fixture's SetUp would register the very identity that must be missing
// here.
TEST(VThreadNoInit, ProcessWithoutIdentitiesAsserts)
{
   // The "threadsafe" style runs the test program again for the child, which then executes this
   // test alone, without identities left by others.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The console's panic then fails to name the thread too and ends as a
   // panic loop (status 1); the web module's panic exits 255.
   EXPECT_DEATH(
      {
         if (vthreadCurIDKey == VTHREAD_INVALID_KEY && VThread_CurNameOrNull() == NULL) {
            // If an identity did exist, the child would skip this and exit with 0, which fails the
            // death test.
            VThread_CurID();
         }
         exit(0);
      },
      "ASSERT .*vthread.h");
}

TEST_F(VThread, InitNamesTheCallingThread)
{
   EXPECT_EQ(0u, VThread_CurID());
   EXPECT_STREQ("main", VThread_CurName());
   EXPECT_STREQ("main", VThread_CurNameOrNull());
   EXPECT_EQ(VTHREAD_INVALID_ID, vthreadInfo[0].parent);
   EXPECT_EQ((int)gettid(), VThread_GetTid(0));

   // A name keeps at most 31 characters, so 40 are cut without an error.
   std::string forty(40, 'n');
   VThread_Init(VTHREAD_MAIN_ID, forty.c_str());
   EXPECT_EQ(forty.substr(0, 31), VThread_CurName());
   // Puts the usual name back after the long one.
   VThread_Init(VTHREAD_MAIN_ID, "main");

   uint32_t sys, user, elapsed;
   ASSERT_TRUE(VThread_GetTimes(&sys, &user, &elapsed));
   EXPECT_LT(elapsed, 10000u);
}

TEST_F(VThread, MainThreadExitEndsTheProcessWithItsStatus)
{
#ifdef QARSEN_WEB
   // The argument is the process's exit status.
   EXPECT_EXIT(VThread_ExitThread(0), ::testing::ExitedWithCode(0), "");
   EXPECT_EXIT(VThread_ExitThread(3), ::testing::ExitedWithCode(3), "");
#else
   // In this flavour the argument says whether the exit is clean, so the statuses are the other
   // way round: FALSE gives 1 and TRUE gives 0.
   EXPECT_EXIT(VThread_ExitThread(FALSE), ::testing::ExitedWithCode(1), "");
   EXPECT_EXIT(VThread_ExitThread(TRUE), ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(VThread, InitChecksItsArguments)
{
   // The assertion ends only the child process; this process keeps its identity for the lines
   // below.
   EXPECT_DEATH(VThread_Init(VTHREAD_INVALID_ID, "main"), "ASSERT .*vthread.cc");
   EXPECT_DEATH(VThread_Init(VTHREAD_MAIN_ID, NULL), "ASSERT .*vthread.cc");
#ifdef QARSEN_WEB
   // One thread per process: it cannot take a second identity.
   EXPECT_DEATH(VThread_Init(VTHREAD_MAIN_ID + 1, "other"), "ASSERT .*vthread.cc");
#endif
   // Registering the same ID again is allowed, which the fixture relies on before each test.
   VThread_Init(VTHREAD_MAIN_ID, "main");
   EXPECT_STREQ("main", VThread_CurName());
}

TEST_F(VThread, WatchDogHandsBackItsArgument)
{
   int x;
   EXPECT_EQ(&x, VThread_WatchDogPoll(&x));
}

TEST_F(VThread, BlockSignalsReportsThePreviousMask)
{
   sigset_t old, now;
   Sig_BlockSignals(&old);
   // With a NULL set the call changes nothing and only reads the current mask.
   pthread_sigmask(SIG_SETMASK, NULL, &now);
   EXPECT_TRUE(sigismember(&now, SIGUSR1));
   EXPECT_TRUE(sigismember(&now, SIGTERM));
   // The old mask is restored before the second call and again after it; otherwise the rest of the
   // test program would run with its signals blocked.
   pthread_sigmask(SIG_SETMASK, &old, NULL);
   Sig_BlockSignals(NULL);
   pthread_sigmask(SIG_SETMASK, &old, NULL);
}

#ifndef QARSEN_WEB

// Joins a created thread for its exit status, then clears its slot.
intptr_t JoinAndDestroy(VThreadID id)
{
   // The status travels as a pointer value: 0 after a clean exit, 1 after an unclean one. The
   // handle is cleared only after the join, and the slot is destroyed last.
   void *ret = nullptr;
   EXPECT_EQ(0, pthread_join(vthreadInfo[id].pthread, &ret));
   vthreadInfo[id].pthread = 0;
   VThread_DestroyThread(id);
   return (intptr_t)ret;
}

struct Seen {
   // The plain fields are written by the thread before it sets ready, so a test may read them once
   // it has seen ready or has joined the thread. The object lives on the test's stack and must
   // outlast the thread.
   std::atomic<bool> release{false};
   std::atomic<bool> ready{false};
   VThreadID id = VTHREAD_INVALID_ID;
   std::string name;
   int tid = 0;
};

void Record(void *data)
{
   Seen *s = (Seen *)data;
   s->id = VThread_CurID();
   s->name = VThread_CurName();
   s->tid = (int)gettid();
   s->ready = true;
   // Keeps the thread alive so that the test can look at its slot; without release the join would
   // wait forever.
   while (!s->release) {
      usleep(1000);
   }
}

TEST_F(VThread, CreatedThreadsGetDynamicIdsAndNames)
{
   ASSERT_EQ((VThreadID)VTHREAD_FIRST_VCPU_ID, vthreadMaxVCPUID);
   Seen a, b;
   VThreadID ida = VThread_CreateThread(Record, &a, VTHREAD_INVALID_ID, "worker-a");
   VThreadID idb = VThread_CreateThread(Record, &b, VTHREAD_INVALID_ID, "worker-b");
   // No VCPU IDs are reserved, so dynamic IDs start right at 4. An earlier test that kept a slot
   // would shift both numbers.
   EXPECT_EQ(4u, ida);
   EXPECT_EQ(5u, idb);
   while (!a.ready || !b.ready) {
      usleep(1000);
   }
   EXPECT_EQ(ida, a.id);
   EXPECT_EQ("worker-a", a.name);
   EXPECT_EQ(a.tid, VThread_GetTid(ida));
   EXPECT_NE(a.tid, b.tid);
   EXPECT_EQ(0u, vthreadInfo[ida].parent);
   // An ID picked by the library is given back on destroy, which is why used is false for both at
   // the end.
   EXPECT_TRUE(vthreadInfo[ida].freeOnDestroy);
   EXPECT_EQ(0, VThread_WakeThread(ida));

   a.release = b.release = true;
   EXPECT_EQ(0, JoinAndDestroy(ida));
   EXPECT_EQ(0, JoinAndDestroy(idb));
   EXPECT_FALSE(vthreadInfo[ida].used);
   EXPECT_FALSE(vthreadInfo[idb].used);
}

TEST_F(VThread, FixedIdsAndReservedVcpuIds)
{
   // Two VCPUs reserve IDs 4 and 5, so the next free one is 6.
   VThread_SetNumVCPUs(2);
   EXPECT_TRUE(vthreadInfo[4].used);
   EXPECT_TRUE(vthreadInfo[5].used);
   EXPECT_EQ(6u, VThread_AllocID());
   VThread_FreeID(6);

   Seen s;
   // Set before the thread starts, so Record does not wait and the join can follow at once.
   s.release = true;
   EXPECT_EQ(5u, VThread_CreateThread(Record, &s, 5, "vcpu-1"));
   EXPECT_EQ(0, JoinAndDestroy(5));
   EXPECT_EQ(5u, s.id);
   EXPECT_EQ("vcpu-1", s.name);
   EXPECT_TRUE(vthreadInfo[5].used) << "a fixed ID stays reserved";

   // Going back to 0 drops the reservation; tests that expect the first dynamic ID to be 4 depend
   // on it.
   VThread_SetNumVCPUs(0);
   EXPECT_FALSE(vthreadInfo[4].used);
   EXPECT_EQ((VThreadID)VTHREAD_FIRST_VCPU_ID, vthreadMaxVCPUID);
}

void ExitUnclean(void *)
{
   VThread_ExitThread(FALSE);
}

void ReturnAtOnce(void *)
{
}

TEST_F(VThread, ExitStatusFollowsClean)
{
   // Returning from the thread's function counts as a clean exit and gives 0.
   VThreadID id = VThread_CreateThread(ReturnAtOnce, nullptr, VTHREAD_INVALID_ID, "ret");
   ASSERT_NE(VTHREAD_INVALID_ID, id);
   EXPECT_EQ(0, JoinAndDestroy(id));
   id = VThread_CreateThread(ExitUnclean, nullptr, VTHREAD_INVALID_ID, "unclean");
   ASSERT_NE(VTHREAD_INVALID_ID, id);
   EXPECT_EQ(1, JoinAndDestroy(id));
}

std::atomic<int> hookCalls;

void HookThatExits(int)
{
   hookCalls++;
   VThread_ExitThread(TRUE);   // re-entry: the hook must not run again
}

void CountHook(int)
{
   hookCalls++;
}

void ExitWithReentrantHook(void *)
{
   // The outer exit runs the hook, the hook exits again, and this inner call skips the hook and
   // ends the thread. So hookCalls is 1, exitCount is 2 and the status is the inner call's 0.
   VThread_SetExitHook(HookThatExits);
   VThread_SetWatched(VThread_CurID(), TRUE);
   VThread_ExitThread(FALSE);
}

void ExitThirdTime(void *)
{
   VThread_SetExitHook(CountHook);
   // Makes the next exit look like the third one, which ends the thread without running the hook
   // or setting exiting.
   vthreadInfo[VThread_CurID()].exitCount = 2;
   VThread_ExitThread(TRUE);
}

TEST_F(VThread, ExitHookRunsOnceAndDeepNestingEndsAtOnce)
{
   hookCalls = 0;
   VThreadID id = VThread_CreateThread(ExitWithReentrantHook, nullptr, VTHREAD_INVALID_ID, "hook");
   void *ret;
   // Joined by hand, since JoinAndDestroy would clear the slot before the checks below can read
   // it.
   ASSERT_EQ(0, pthread_join(vthreadInfo[id].pthread, &ret));
   EXPECT_EQ(1, hookCalls.load());
   EXPECT_EQ(2, vthreadInfo[id].exitCount);
   EXPECT_TRUE(vthreadInfo[id].exiting);
   EXPECT_EQ(0, (intptr_t)ret) << "the inner, clean call ended the thread";
   EXPECT_TRUE(vthreadInfo[id].watched) << "the outer call was not clean";
   vthreadInfo[id].pthread = 0;
   // The mark is still set after the exit and is taken off before the slot is destroyed.
   VThread_SetWatched(id, FALSE);
   VThread_DestroyThread(id);

   hookCalls = 0;
   id = VThread_CreateThread(ExitThirdTime, nullptr, VTHREAD_INVALID_ID, "third");
   ASSERT_EQ(0, pthread_join(vthreadInfo[id].pthread, &ret));
   EXPECT_EQ(0, hookCalls.load());
   EXPECT_FALSE(vthreadInfo[id].exiting);
   vthreadInfo[id].pthread = 0;
   VThread_DestroyThread(id);
}

TEST_F(VThread, SecondExitHookIsRefused)
{
   EXPECT_EXIT(
      {
         VThread_SetExitHook(CountHook);
         VThread_SetExitHook(CountHook);
      },
      ::testing::ExitedWithCode(255), "NOT_IMPLEMENTED");
   VThread_SetExitHook(NULL);
}

TEST_F(VThread, BoostRequestsSetPriorities)
{
   Seen s;
   VThreadID id = VThread_CreateThread(Record, &s, VTHREAD_INVALID_ID, "boosted");
   // s.tid is valid only once ready is set.
   while (!s.ready) {
      usleep(1000);
   }
   // The steps add up: the three counts go 1/0/0, 1/1/0, 1/1/1 and 0/1/1. The last step gives 0
   // although two counts are still 1, so the second and third have an effect only while the first
   // is held.
   struct { int d1, d2, d3, expected; } steps[] = {
      {1, 0, 0, -10}, {0, 1, 0, -15}, {0, 0, 1, -19}, {-1, 0, 0, 0},
   };
   errno = 0;
   int base = getpriority(PRIO_PROCESS, 0);
   // Whether the kernel lets this process raise a thread's priority at all.
   bool canBoost = setpriority(PRIO_PROCESS, (id_t)s.tid, base - 1) == 0;
   setpriority(PRIO_PROCESS, (id_t)s.tid, base);
   for (auto &st : steps) {
      VThread_AdjustPriority(id, st.d1, st.d2, st.d3);
      EXPECT_EQ(st.expected, vthreadInfo[id].priority);
      // The value in the slot is checked in any case, the kernel's only where raising is
      // permitted. There it is relative to base: with a base of 0 the first step gives -10.
      if (canBoost) {
         EXPECT_EQ(st.expected + base, getpriority(PRIO_PROCESS, (id_t)s.tid));
      }
   }
   // Reset the counters so the slot can be destroyed cleanly.
   VThread_AdjustPriority(id, 0, -1, -1);
   s.release = true;
   EXPECT_EQ(0, JoinAndDestroy(id));
}

struct Watch {
   std::atomic<bool> childGo{false};
   std::atomic<int> stage{0};
   VThreadID child = VTHREAD_INVALID_ID;
};

void WatchedChild(void *data)
{
   Watch *w = (Watch *)data;
   // Holds the child until the watcher has polled once with the child alive.
   while (!w->childGo) {
      usleep(1000);
   }
   VThread_ExitThread(FALSE);
}

void Watcher(void *data)
{
   Watch *w = (Watch *)data;
   // Created from the watcher's own thread, so the child's slot names the watcher as its parent,
   // which is the thread the poll then ends.
   w->child = VThread_CreateThread(WatchedChild, w, VTHREAD_INVALID_ID, "child");
   VThread_SetWatched(w->child, TRUE);
   VThread_WatchDogPoll(nullptr);   // child alive: nothing happens
   w->stage = 1;
   w->childGo = true;
   // The second poll must not come before the child is marked as exiting, or it would find nothing
   // to act on.
   while (!vthreadInfo[w->child].exiting) {
      usleep(1000);
   }
   w->stage = 2;
   VThread_WatchDogPoll(nullptr);   // ends this thread with status 1
   w->stage = 3;
}

TEST_F(VThread, WatchDogEndsTheParentOfADeadWatchedChild)
{
   Watch w;
   VThreadID id = VThread_CreateThread(Watcher, &w, VTHREAD_INVALID_ID, "watcher");
   void *ret;
   ASSERT_EQ(0, pthread_join(vthreadInfo[id].pthread, &ret));
   EXPECT_EQ(1, (intptr_t)ret);
   // Stage 2 is stored just before the fatal poll and stage 3 just after it, so 2 shows that the
   // poll did not return.
   EXPECT_EQ(2, w.stage.load());
   EXPECT_EQ(id, vthreadInfo[w.child].parent);
   vthreadInfo[id].pthread = 0;
   VThread_DestroyThread(id);
   // The child's slot remains after its thread has ended, so it is unmarked and destroyed here,
   // after its parent field has been read.
   VThread_SetWatched(w.child, FALSE);
   VThread_DestroyThread(w.child);
}

#endif  // !QARSEN_WEB

}  // namespace

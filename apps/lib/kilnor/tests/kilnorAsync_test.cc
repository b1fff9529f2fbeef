/*
 * The asynchronous queue driven by its worker threads on the GLib poll
 * layer, and inline in embedded mode.
 */
#include <glib.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorJob.h"
#include "dict/preference.h"
#include "../../../../tests/peers/mainLoop.h"
#include "pollGtk/poll.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnDb.h"
#include "user/hostinfo.h"
#include "user/msg.h"

namespace {

std::mutex logLock;
std::vector<intptr_t> ran;          /* words[0] of each body run, in order */
std::vector<intptr_t> completedOps; /* words[0] of each completion */
std::atomic<int> bodies{0};

void ResetLog()
{
   std::lock_guard<std::mutex> g(logLock);
   ran.clear();
   completedOps.clear();
   bodies = 0;
}

/* A body that finishes at once. */
int FinishBody(KilnorAsyncOp *op)
{
   {
      std::lock_guard<std::mutex> g(logLock);
      ran.push_back(op->words[0]);
   }
   bodies++;
   KilnorAsyncOp_Complete(KILNOR_OK, op);
   return 0;
}

/* A body that sends its request and leaves the operation running. */
int StayBody(KilnorAsyncOp *op)
{
   std::lock_guard<std::mutex> g(logLock);
   ran.push_back(op->words[0]);
   bodies++;
   return 0;
}

void LogComplete(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   {
      std::lock_guard<std::mutex> g(logLock);
      completedOps.push_back(op->words[0]);
   }
   KilnorAsyncOp_CompleteJob(code, op, job);
}

template <class Pred> bool WaitFor(Pred pred, int ms = 5000)
{
   for (int i = 0; i < ms && !pred(); i++) {
      usleep(1000);
   }
   return pred();
}

struct Owner {
   KilnorHandle handle = 0;
   KilnorAsyncOwner owner = {};
   Owner()
   {
      EXPECT_EQ(KILNOR_OK, KilnorPropertyList_CreateWithValues(&handle, 0));
      owner.record = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_PROPERTY_LIST, NULL);
   }
   ~Owner() { Kilnor_ReleaseHandle(handle); }
};

struct KilnorAsyncTest : ::testing::Test {
   void SetUp() override
   {
      ResetLog();
      CommonState_Init();
      Poll_InitGtk(NULL);
      ASSERT_EQ(KILNOR_OK, KilnorHandles_Init());
   }
   void TearDown() override
   {
      KilnorAsyncOps_Exit();
      EXPECT_EQ(0, KilnorHandles_GetActiveCount());
      Poll_ExitGtk();
      CommonState_Exit();
   }

   KilnorHandle NewJob()
   {
      KilnorHandle job = 0;
      EXPECT_EQ(KILNOR_OK, KilnorJob_Create(&job));
      return job;
   }

   KilnorAsyncOp *Start(intptr_t tag, KilnorAsyncRunFn run, KilnorAsyncOwner *owner,
                        KilnorHandle job)
   {
      KilnorAsyncOp *op = KilnorAsyncOp_Create(40, run, LogComplete, owner, job);
      EXPECT_NE(nullptr, op);
      op->words[0] = tag;
      KilnorAsyncOp_Start(op);
      return op;
   }
};

TEST(KilnorSyncEventTest, OneBytePerSignalAndDrain)
{
   KilnorSyncEvent ev;
   ASSERT_TRUE(KilnorSyncEvent_Init(&ev));
   KilnorSyncEvent_Signal(&ev);
   KilnorSyncEvent_Signal(&ev);
   EXPECT_TRUE(KilnorSyncEvent_TryWait(&ev));
   EXPECT_FALSE(KilnorSyncEvent_TryWait(&ev));
   char c;
   EXPECT_EQ(-1, read(KilnorSyncEvent_GetDescriptor(&ev), &c, 1));
   EXPECT_EQ(EAGAIN, errno);

   /* A signal from another thread wakes a blocked wait. */
   std::thread t([&] {
      usleep(20000);
      KilnorSyncEvent_Signal(&ev);
   });
   EXPECT_TRUE(KilnorSyncEvent_Wait(&ev, 5000));
   t.join();

   /* Unsignalled, the wait ends at its limit. */
   int64_t start = Hostinfo_MonotonicUs();
   EXPECT_FALSE(KilnorSyncEvent_Wait(&ev, 30));
   EXPECT_GE(Hostinfo_MonotonicUs() - start, 30000);
   KilnorSyncEvent_Destroy(&ev);
   EXPECT_FALSE(ev.initialised);
}

TEST_F(KilnorAsyncTest, WorkerCountsAndQueueOrder)
{
   const struct {
      int asked, started;
   } cases[] = {{0, 1}, {4, 4}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.asked);
      ResetLog();
      ASSERT_EQ(KILNOR_OK, KilnorAsyncOps_Init(c.asked, FALSE));
      EXPECT_EQ(c.started, KilnorAsyncOps_GetThreadCount());
      EXPECT_FALSE(KilnorAsyncOps_RunsInline());

      /* Only the workers drive the loop: KilnorJob_Wait still wakes. */
      KilnorHandle job = NewJob();
      for (intptr_t tag = 1; tag <= 3; tag++) {
         Start(tag, FinishBody, NULL, tag == 3 ? job : 0);
      }
      EXPECT_EQ(KILNOR_OK, KilnorJob_Wait(job));
      EXPECT_TRUE(KilnorAsyncOps_WaitIdle(5000));
      {
         std::lock_guard<std::mutex> g(logLock);
         EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), ran);
      }
      Kilnor_ReleaseHandle(job);
      KilnorAsyncOps_Exit();
   }
}

std::atomic<int> jobEvents{0};
std::thread::id eventThread;

void OnJobDone(KilnorHandle, int, KilnorHandle, void *)
{
   eventThread = std::this_thread::get_id();
   jobEvents++;
}

TEST_F(KilnorAsyncTest, CompletionEventsRunOnTheQueue)
{
   ASSERT_EQ(KILNOR_OK, KilnorAsyncOps_Init(2, FALSE));
   KilnorHandle job = NewJob();
   jobEvents = 0;
   ASSERT_EQ(KILNOR_OK, Kilnor_RegisterEventCallback(job, KILNOR_EVENT_JOB_COMPLETED,
                                                     OnJobDone, NULL));
   /* Finished here, but the done step and event 2 come from a worker. */
   KilnorJob_Finish(job, 0, KILNOR_FAIL);
   EXPECT_EQ(KILNOR_FAIL, KilnorJob_Wait(job));
   ASSERT_TRUE(WaitFor([] { return jobEvents.load() == 1; }));
   EXPECT_TRUE(KilnorAsyncOps_WaitIdle(5000));
   EXPECT_NE(std::this_thread::get_id(), eventThread);
   Kilnor_ReleaseHandle(job);
}

/*
 * What a completion starts (the next step, a release's teardown) is part of
 * the work an idle wait waits for: the waiter must not see the queue idle
 * between the operation leaving the lists and its completion returning.
 */
std::atomic<bool> waiterReturned{false};
std::atomic<bool> followUpDone{false};

void FollowUpComplete(KilnorError, KilnorAsyncOp *, KilnorHandle)
{
   followUpDone = true;
}

void StartFollowUpComplete(KilnorError, KilnorAsyncOp *, KilnorHandle)
{
   // A waiter that took the queue for idle returns at once; one that waits
   // stays until the follow-up is done, which this bounded wait outlasts.
   WaitFor([] { return waiterReturned.load(); }, 100);
   KilnorAsyncOp *next = KilnorAsyncOp_Create(40, FinishBody, FollowUpComplete, NULL, 0);
   ASSERT_NE(nullptr, next);
   KilnorAsyncOp_Start(next);
}

TEST_F(KilnorAsyncTest, IdleWaitCoversWhatACompletionStarts)
{
   ASSERT_EQ(KILNOR_OK, KilnorAsyncOps_Init(1, FALSE));
   waiterReturned = false;
   followUpDone = false;
   KilnorAsyncOp *op = KilnorAsyncOp_Create(40, StayBody, StartFollowUpComplete, NULL, 0);
   ASSERT_NE(nullptr, op);
   KilnorAsyncOp_Start(op);
   ASSERT_TRUE(WaitFor([] { return bodies.load() == 1; }));

   std::atomic<bool> sawFollowUp{false};
   std::thread waiter([&] {
      EXPECT_TRUE(KilnorAsyncOps_WaitIdle(5000));
      sawFollowUp = followUpDone.load();
      waiterReturned = true;
   });
   KilnorAsyncOp_Complete(KILNOR_OK, op);
   waiter.join();
   EXPECT_TRUE(sawFollowUp.load());
}

/*
 * With one worker stuck on the lock of a busy owner, later operations stay
 * pending: that is how these tests hold an operation in the queue.
 */
TEST_F(KilnorAsyncTest, FreedOwnerAndCancellationComplete)
{
   ASSERT_EQ(KILNOR_OK, KilnorAsyncOps_Init(1, FALSE));
   Owner busy, freed, cancelled;
   KilnorHandle freedJob = NewJob(), runningJob = NewJob(), pendingJob = NewJob();

   KilnorAsyncOp *running = Start(1, StayBody, &cancelled.owner, runningJob);
   ASSERT_TRUE(WaitFor([&] { return bodies.load() == 1; }));

   KILNOR_LOCK(busy.owner.record);
   KilnorAsyncOp *blocker = Start(2, FinishBody, &busy.owner, 0);
   ASSERT_TRUE(WaitFor([&] { return KilnorAsyncOp_IsRunning(blocker); }));
   Start(3, FinishBody, &freed.owner, freedJob);
   Start(4, FinishBody, &cancelled.owner, pendingJob);

   EXPECT_EQ(running, KilnorAsyncOp_FindRunning(&cancelled.owner, -1, NULL));
   EXPECT_EQ(nullptr, KilnorAsyncOp_FindRunning(&cancelled.owner, 7, NULL));

   /* The running one reaches its completion function, the pending one only its job. */
   KilnorAsyncOps_CancelForHandle(cancelled.handle, NULL);
   EXPECT_EQ(KILNOR_VM_NOT_RUNNING, KilnorJob_Wait(runningJob));
   EXPECT_EQ(KILNOR_VM_NOT_RUNNING, KilnorJob_Wait(pendingJob));
   EXPECT_FALSE(KilnorAsyncOp_IsRunning(running));

   /* An owner being freed when the queue reaches it: completed with 1, body skipped. */
   freed.owner.flags |= KILNOR_ASYNCOWNER_FREEING;
   EXPECT_EQ(nullptr, KilnorAsyncOp_Create(40, FinishBody, LogComplete, &freed.owner, 0));
   KILNOR_UNLOCK(busy.owner.record);
   EXPECT_EQ(KILNOR_FAIL, KilnorJob_Wait(freedJob));
   EXPECT_TRUE(KilnorAsyncOps_WaitIdle(5000));
   {
      std::lock_guard<std::mutex> g(logLock);
      EXPECT_EQ((std::vector<intptr_t>{1, 2}), ran);
      EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), completedOps);
   }
   for (KilnorHandle j : {freedJob, runningJob, pendingJob}) {
      Kilnor_ReleaseHandle(j);
   }
}

TEST_F(KilnorAsyncTest, ExitFinishesPendingJobsWithOne)
{
   /* While this thread owns the main context the workers never run the queue. */
   GMainContext *ctx = g_main_context_default();
   ASSERT_TRUE(g_main_context_acquire(ctx));
   ASSERT_EQ(KILNOR_OK, KilnorAsyncOps_Init(1, FALSE));
   KilnorHandle job = NewJob();
   Start(1, FinishBody, NULL, job);
   std::atomic<int> waited{-1};
   std::thread waiter([&] { waited = KilnorJob_Wait(job); });
   usleep(20000);
   KilnorAsyncOps_Exit();
   waiter.join();
   g_main_context_release(ctx);
   EXPECT_EQ(KILNOR_FAIL, waited.load());
   EXPECT_EQ(0, bodies.load());
   EXPECT_TRUE(completedOps.empty());
   Kilnor_ReleaseHandle(job);
}

/*
 * An operation whose peer never answers: the idle wait and a job's wait end
 * at their limits, said in the log, and the exit still finishes the job with 1.
 */
TEST_F(KilnorAsyncTest, WaitsForAnOperationThatNeverEndsStopAtTheirLimits)
{
   peers::TempDir home;
   const char *oldHome = getenv("HOME");
   std::string savedHome = oldHome != nullptr ? oldHome : "";
   setenv("HOME", home.path.c_str(), 1);
   setenv("QARSEN_HOST_CONFIG", (home.path + "/hostconfig").c_str(), 1);
   Preference_IDontWantPoll();
   ASSERT_TRUE(Preference_Init());
   Preference_SetLong(0, KILNOR_JOB_WAIT_PREF);   // below the range: one second
   peers::LogCapture log;

   ASSERT_EQ(KILNOR_OK, KilnorAsyncOps_Init(1, FALSE));
   KilnorHandle job = NewJob();
   Start(1, StayBody, NULL, job);
   ASSERT_TRUE(WaitFor([] { return bodies.load() == 1; }));

   int64_t start = Hostinfo_MonotonicUs();
   EXPECT_FALSE(KilnorAsyncOps_WaitIdle(50));
   EXPECT_EQ(1, log.Count("the operation queue was not idle within 50 ms (0 pending, 1 running"))
      << log.Text();
   EXPECT_EQ(KILNOR_FAIL, KilnorJob_Wait(job));
   int64_t tookMs = (Hostinfo_MonotonicUs() - start) / 1000;
   EXPECT_GE(tookMs, 1000);
   EXPECT_LT(tookMs, 4000);
   EXPECT_EQ(1, log.Count("not done within 1 s")) << log.Text();

   KilnorAsyncOps_Exit();
   EXPECT_EQ(KILNOR_FAIL, KilnorCallback_GetError(job));
   Kilnor_ReleaseHandle(job);
   Preference_Exit();
   Msg_Exit();   // the messages state the preferences' load made
   setenv("HOME", savedHome.c_str(), 1);
   unsetenv("QARSEN_HOST_CONFIG");
}

TEST_F(KilnorAsyncTest, EmbeddedRunsInlineAndExitCompletesRunning)
{
   ASSERT_EQ(KILNOR_OK, KilnorAsyncOps_Init(3, TRUE));
   EXPECT_EQ(0, KilnorAsyncOps_GetThreadCount());
   EXPECT_TRUE(KilnorAsyncOps_RunsInline());
   KilnorHandle done = NewJob(), left = NewJob();
   Start(1, FinishBody, NULL, done);
   Bool isDone = FALSE;
   KilnorJob_IsDone(done, &isDone);
   EXPECT_TRUE(isDone);
   KilnorAsyncOp *op = Start(2, StayBody, NULL, left);
   EXPECT_TRUE(KilnorAsyncOp_IsRunning(op));

   /* A finished job is reset when handed to the next operation. */
   Start(3, StayBody, NULL, done);
   KilnorJob_IsDone(done, &isDone);
   EXPECT_FALSE(isDone);

   KilnorAsyncOps_Exit();
   EXPECT_EQ(KILNOR_FAIL, KilnorJob_Wait(left));
   EXPECT_EQ(KILNOR_FAIL, KilnorJob_Wait(done));
   EXPECT_EQ((std::vector<intptr_t>{1, 3, 2}), completedOps);
   Kilnor_ReleaseHandle(done);
   Kilnor_ReleaseHandle(left);
}

std::atomic<int> pollHits{0};

void OnReadable(void *data)
{
   char c;
   if (read(*(int *)data, &c, 1) == 1) {
      pollHits++;
   }
}

TEST_F(KilnorAsyncTest, PollHookAndTarnWait)
{
   ASSERT_EQ(KILNOR_OK, KilnorAsyncOps_Init(1, FALSE));
   ITarnPoll *hook = KilnorPoll_Create();
   int fds[2];
   ASSERT_EQ(0, pipe2(fds, O_NONBLOCK));
   pollHits = 0;
   ASSERT_EQ(0, hook->Register(hook, TARN_POLL_READ, OnReadable, &fds[0], fds[0]));
   ASSERT_EQ(1, write(fds[1], "x", 1));
   EXPECT_TRUE(WaitFor([] { return pollHits.load() == 1; }));
   hook->Unregister(hook, TARN_POLL_READ, OnReadable, &fds[0]);
   hook->AddRef(hook);
   hook->Release(hook);
   hook->Release(hook);

   int32_t forever = -1;
   KilnorAsyncOps_TarnWait(&forever);
   EXPECT_EQ(-1, forever);
   int32_t left = 50;
   KilnorAsyncOps_TarnWait(&left);
   EXPECT_GE(left, 0);
   EXPECT_LE(left, 50);
   close(fds[0]);
   close(fds[1]);
}

}  // namespace

namespace {

void DeclStr(TarnDb *db, const char *path, TarnDataType type)
{
   TarnSchemaInfo si = {};
   si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
   si.dataType = type;
   ASSERT_GE(Tarn_AddSchema(db, path, &si), 0) << path;
}

/* A body that watches its command entry's status. */
int WatchBody(KilnorAsyncOp *op)
{
   EXPECT_EQ(TARN_S_OK, Tarn_SetCurrentPath(op->tarnCtx, op->name));
   EXPECT_EQ(TARN_S_OK, Tarn_RegisterCallback(op->tarnCtx, "status", TARN_CB_UPDATES, op));
   bodies++;
   return 0;
}

TEST_F(KilnorAsyncTest, CommandEntryStatusCompletesAndRemovesTheEntry)
{
   TarnDb *db = NULL;
   ASSERT_EQ(TARN_S_OK, Tarn_AllocDb(&db));
   DeclStr(db, "/cmd/", TARN_TYPE_NONE);
   DeclStr(db, "/cmd/#/", TARN_TYPE_NONE);
   DeclStr(db, "/cmd/#/status/", TARN_TYPE_STR);
   TarnCtx *writer = NULL, *opCtx = NULL;
   ASSERT_EQ(TARN_S_OK, Tarn_AllocCtx(db, &writer));
   ASSERT_EQ(TARN_S_OK, Tarn_AllocCtx(db, &opCtx));
   Tarn_SetCtxParam(opCtx, TARN_P_CALLBACK_FN, (uintptr_t)KilnorAsyncOp_OnStatus);
   ASSERT_GE(Tarn_Set(writer, "/cmd/#1/status", "busy"), 0);

   KilnorHandle job = NewJob();
   KilnorAsyncOp *op = KilnorAsyncOp_Create(40, WatchBody, LogComplete, NULL, job);
   op->tarnCtx = opCtx;
   op->name = strdup("/cmd/#1/");
   op->entryIsSchemaArray = TRUE;
   KilnorAsyncOp_Start(op);
   ASSERT_EQ(1, bodies.load());

   char value[64];
   EXPECT_EQ(0, Tarn_Get(writer, "/cmd/#1/status", value, sizeof value));
   ASSERT_GE(Tarn_Set(writer, "/cmd/#1/status", "Done"), 0);
   Tarn_ProcessCallbacks(opCtx);
   EXPECT_EQ(KILNOR_OK, KilnorJob_Wait(job));
   /* 1: only the schema's default is left, the entry is gone. */
   EXPECT_EQ(1, Tarn_Get(writer, "/cmd/#1/status", value, sizeof value));
   Kilnor_ReleaseHandle(job);
   Tarn_FreeCtx(writer);
   Tarn_ReleaseDb(db);
}

}  // namespace

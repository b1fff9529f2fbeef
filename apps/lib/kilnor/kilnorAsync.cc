/*
 * The asynchronous queue, its signalling events, the worker threads, the
 * poll hook for Tarn contexts and Tarn's wait callback.
 *
 * The pending list is FIFO (head and tail), the running list newest first.
 * Both lists and the operation flags are guarded by the queue lock; bodies
 * and completion functions run without it.  Start appends and signals the
 * work event under the queue lock, and the runner drains the event under the
 * same lock only after finding the list empty, so no start is missed.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorJob.h"
#include "asyncsocket/asyncsocket.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "pollGtk/poll.h"
#include "tarn/tarnCtx.h"
#include "user/hostinfo.h"
#include "user/log.h"

#define KILNOR_ASYNCOP_QUEUED 0x100   /* on the pending list */
#define KILNOR_QUEUE_CLASSES 0x80000009u
#define KILNOR_QUEUE_POLL_FLAGS 7
#define KILNOR_THREAD_STACK 0x80000
#define KILNOR_WORKER_PASS_US 1000000
#define KILNOR_TARNWAIT_PASS_US 100000

namespace {

/*
 * The wait lock.  Workers take it again right after releasing it, so a
 * plain mutex would starve a thread in the Tarn wait; tickets hand it over
 * in arrival order.  Recursive: a callback run in a pass may wait for Tarn.
 */
class FairRecursiveLock {
public:
   void lock() { LockQueued([] {}); }

   /* queued() runs once this thread is in line but not yet the owner. */
   template <class F> void LockQueued(F queued)
   {
      uint64_t ticket;
      {
         std::lock_guard<std::mutex> g(mutex_);
         if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
            depth_++;
            return;
         }
         ticket = next_++;
         if (serving_ == ticket) {
            owner_ = std::this_thread::get_id();
            depth_ = 1;
            return;
         }
      }
      queued();
      std::unique_lock<std::mutex> g(mutex_);
      turn_.wait(g, [&] { return serving_ == ticket; });
      owner_ = std::this_thread::get_id();
      depth_ = 1;
   }
   void unlock()
   {
      std::lock_guard<std::mutex> g(mutex_);
      if (--depth_ == 0) {
         owner_ = std::thread::id();
         serving_++;
         turn_.notify_all();
      }
   }

private:
   std::mutex mutex_;
   std::condition_variable turn_;
   uint64_t next_ = 0;
   uint64_t serving_ = 0;
   std::thread::id owner_;
   int depth_ = 0;
};

struct Queue {
   std::recursive_mutex lock;
   FairRecursiveLock waitLock;
   KilnorAsyncOp *pendingHead = nullptr;
   KilnorAsyncOp *pendingTail = nullptr;
   KilnorAsyncOp *running = nullptr;
   /*
    * Operations taken off the lists whose completion has not returned: what
    * a completion does (release a handle, start the next step) may queue
    * more work, so the queue is idle only once it has returned.
    */
   int completing = 0;
   KilnorSyncEvent work = {};
   KilnorSyncEvent idle = {};
   int threadCount = 0;
   KilnorThread **threads = nullptr;
   Bool started = FALSE;
   Bool embedded = FALSE;
   Bool exiting = FALSE;
   Bool runnerRegistered = FALSE;
};

Queue &Q()
{
   static Queue q;
   return q;
}

/* Under the queue lock: nothing pending, running or completing. */
static bool IsIdle(const Queue &q)
{
   return q.pendingHead == nullptr && q.running == nullptr && q.completing == 0;
}


}  // namespace

static void CheckFailed(const char *what, int line)
{
   Panic("%s: consistency failure at line %d: %s\n", "apps/lib/kilnor/kilnorAsyncOps", line,
         what);
}
#define CHECK(cond) ((cond) ? (void)0 : CheckFailed(#cond, __LINE__))

static void EventCheck(const KilnorSyncEvent *event, bool ok, const char *what)
{
   if (event == NULL || !event->initialised || !ok) {
      Panic("apps/lib/kilnor/syncEventPosix: %s\n", what);
   }
}

Bool KilnorSyncEvent_Init(KilnorSyncEvent *event)
{
   int fds[2];
   event->initialised = FALSE;
   event->signalled = 0;
   event->readFd = event->writeFd = -1;
   if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
      return FALSE;
   }
   event->readFd = fds[0];
   event->writeFd = fds[1];
   event->initialised = TRUE;
   return TRUE;
}

void KilnorSyncEvent_Destroy(KilnorSyncEvent *event)
{
   EventCheck(event, true, "destroying an event that is not initialised");
   close(event->readFd);
   close(event->writeFd);
   event->readFd = event->writeFd = -1;
   event->initialised = FALSE;
}

void KilnorSyncEvent_Signal(KilnorSyncEvent *event)
{
   EventCheck(event, true, "signalling an event that is not initialised");
   if (__atomic_exchange_n(&event->signalled, 1, __ATOMIC_SEQ_CST) == 0) {
      ssize_t n;
      do {
         n = write(event->writeFd, "X", 1);
      } while (n < 0 && errno == EINTR);
      EventCheck(event, n == 1, "cannot write to the event pipe");
   }
}

Bool KilnorSyncEvent_TryWait(KilnorSyncEvent *event)
{
   EventCheck(event, true, "waiting on an event that is not initialised");
   char c;
   ssize_t n;
   do {
      n = read(event->readFd, &c, 1);
   } while (n < 0 && errno == EINTR);
   EventCheck(event, n >= 0 || errno == EAGAIN, "cannot read the event pipe");
   return __atomic_exchange_n(&event->signalled, 0, __ATOMIC_SEQ_CST) == 1;
}

Bool KilnorSyncEvent_Wait(KilnorSyncEvent *event, int32_t timeoutMs)
{
   int64_t deadlineUs = Hostinfo_MonotonicUs() + (int64_t)(timeoutMs > 0 ? timeoutMs : 0) * 1000;
   while (!KilnorSyncEvent_TryWait(event)) {
      int64_t leftUs = deadlineUs - Hostinfo_MonotonicUs();
      if (leftUs <= 0) {
         return FALSE;
      }
      struct pollfd p = {event->readFd, POLLIN, 0};
      // Rounded up: a part of a millisecond left is still time to wait.
      int r = poll(&p, 1, (int)((leftUs + 999) / 1000));
      EventCheck(event, r >= 0 || errno == EINTR, "poll on the event pipe failed");
   }
   return TRUE;
}

int KilnorSyncEvent_GetDescriptor(KilnorSyncEvent *event)
{
   EventCheck(event, true, "descriptor of an event that is not initialised");
   return event->readFd;
}

Bool KilnorAsyncOps_RunsInline(void)
{
   Queue &q = Q();
   std::lock_guard<std::recursive_mutex> g(q.lock);
   return !q.started || q.embedded || q.exiting;
}

int KilnorAsyncOps_GetThreadCount(void)
{
   Queue &q = Q();
   std::lock_guard<std::recursive_mutex> g(q.lock);
   return q.embedded ? 0 : q.threadCount;
}

static void WaitIdleForReport(void);

static void Runner(void *clientData)
{
   (void)clientData;
   KilnorAsyncOps_RunQueue();
}

static void WorkerMain(KilnorThread *thread)
{
   Queue &q = Q();
   while (!__atomic_load_n(&thread->stop, __ATOMIC_SEQ_CST)) {
      std::lock_guard<FairRecursiveLock> g(q.waitLock);
      Poll_PassGtk(KILNOR_WORKER_PASS_US);
   }
   /* Wakes the worker now polling, so the next stop is not a full pass away. */
   KilnorSyncEvent_Signal(&q.work);
}

static int DestroyBody(KilnorAsyncOp *op)
{
   KilnorHandleRecord *rec = (KilnorHandleRecord *)op->words[0];
   op->words[0] = 0;
   KilnorHandle_DestroyNow(rec);
   KilnorAsyncOp_Complete(KILNOR_OK, op);
   return 0;
}

static void NoCompletion(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   (void)code;
   (void)op;
   (void)job;
}

static void QueueDestroy(KilnorHandleRecord *rec)
{
   if (KilnorAsyncOps_RunsInline()) {
      KilnorHandle_DestroyNow(rec);
      return;
   }
   KilnorAsyncOp *op = KilnorAsyncOp_Create(KILNOR_ASYNCOP_INTERNAL, DestroyBody, NoCompletion,
                                            NULL, 0);
   op->words[0] = (intptr_t)rec;
   KilnorAsyncOp_Start(op);
}

static void StopThreads(Queue &q, int count)
{
   for (int i = 0; i < count; i++) {
      __atomic_store_n(&q.threads[i]->stop, TRUE, __ATOMIC_SEQ_CST);
   }
   KilnorSyncEvent_Signal(&q.work);
   for (int i = 0; i < count; i++) {
      KilnorThread_Stop(q.threads[i]);
   }
   free(q.threads);
   q.threads = nullptr;
}

static void TearDown(Queue &q)
{
   /* The registration dies with the poll layer if that went first. */
   if (q.runnerRegistered && CommonState_Get() != NULL && CommonState_Get()->poll != NULL) {
      Poll_CallbackRemove(KILNOR_QUEUE_CLASSES, KILNOR_QUEUE_POLL_FLAGS, Runner, NULL,
                          POLL_DEVICE);
   }
   q.runnerRegistered = FALSE;
   if (q.work.initialised) {
      KilnorSyncEvent_Destroy(&q.work);
   }
   if (q.idle.initialised) {
      KilnorSyncEvent_Destroy(&q.idle);
   }
   q.started = q.embedded = q.exiting = FALSE;
   q.threadCount = 0;
}

KilnorError KilnorAsyncOps_Init(int threads, Bool embedded)
{
   Queue &q = Q();
   CHECK(!q.started);
   if (!KilnorSyncEvent_Init(&q.work)) {
      return KILNOR_OUT_OF_MEMORY;
   }
   if (!KilnorSyncEvent_Init(&q.idle)) {
      KilnorSyncEvent_Destroy(&q.work);
      return KILNOR_OUT_OF_MEMORY;
   }
   q.pendingHead = q.pendingTail = q.running = nullptr;
   q.threadCount = threads < 1 ? 1 : threads;
   q.embedded = embedded;
   q.exiting = FALSE;
   if (embedded) {
      q.started = TRUE;
      return KILNOR_OK;
   }

   if (CommonState_Get() == NULL || CommonState_Get()->poll == NULL) {
      TearDown(q);
      return KILNOR_OUT_OF_MEMORY;
   }
   Poll_Callback(KILNOR_QUEUE_CLASSES, KILNOR_QUEUE_POLL_FLAGS, Runner, NULL, POLL_DEVICE,
                 q.work.readFd, NULL);
   q.runnerRegistered = TRUE;
   q.threads = (KilnorThread **)Util_SafeCalloc((size_t)q.threadCount, sizeof *q.threads);
   q.started = TRUE;
   for (int i = 0; i < q.threadCount; i++) {
      q.threads[i] = KilnorThread_Create(WorkerMain, NULL);
      if (q.threads[i] == nullptr) {
         StopThreads(q, i);
         TearDown(q);
         return KILNOR_OUT_OF_MEMORY;
      }
   }
   kilnorHandleHooks.queueDestroy = QueueDestroy;
   kilnorHandleHooks.waitQueueEmpty = WaitIdleForReport;
   return KILNOR_OK;
}

void KilnorAsyncOps_Exit(void)
{
   Queue &q = Q();
   if (!q.started) {
      return;
   }
   if (q.threads != nullptr) {
      StopThreads(q, q.threadCount);
   }
   {
      std::lock_guard<std::recursive_mutex> g(q.lock);
      q.exiting = TRUE;   /* from here on, deferred work runs inline */
   }
   kilnorHandleHooks.queueDestroy = NULL;
   kilnorHandleHooks.waitQueueEmpty = NULL;
   for (;;) {
      KilnorAsyncOp *op;
      {
         std::lock_guard<std::recursive_mutex> g(q.lock);
         op = q.pendingHead != nullptr ? q.pendingHead : q.running;
      }
      if (op == nullptr) {
         break;
      }
      KilnorAsyncOp_Complete(KILNOR_FAIL, op);
   }
   std::lock_guard<std::recursive_mutex> g(q.lock);
   TearDown(q);
}

KilnorAsyncOp *KilnorAsyncOp_Create(int type, KilnorAsyncRunFn run,
                                    KilnorAsyncCompleteFn complete, KilnorAsyncOwner *owner,
                                    KilnorHandle job)
{
   CHECK(run != NULL && complete != NULL);
   if (owner != NULL && (owner->flags & KILNOR_ASYNCOWNER_FREEING) != 0) {
      return NULL;
   }
   KilnorAsyncOp *op = (KilnorAsyncOp *)Util_SafeCalloc(1, sizeof *op);
   op->type = type;
   op->run = run;
   op->complete = complete;
   op->owner = owner;
   if (owner != NULL && owner->record != NULL) {
      op->handle = owner->record->id;
      KILNOR_ADDREF(op->handle);
   }
   op->job = job;
   if (job != 0) {
      KILNOR_ADDREF(job);
   }
   return op;
}

void KilnorAsyncOp_Start(KilnorAsyncOp *op)
{
   Queue &q = Q();
   CHECK(op != NULL);
   CHECK((op->flags & (KILNOR_ASYNCOP_STARTED | KILNOR_ASYNCOP_QUEUED)) == 0);
   if (op->job != 0) {
      KilnorJob_ResetIfCompleted(op->job);
   }
   Bool inlineRun;
   {
      std::lock_guard<std::recursive_mutex> g(q.lock);
      op->flags |= KILNOR_ASYNCOP_QUEUED;
      op->next = nullptr;
      if (q.pendingTail != nullptr) {
         q.pendingTail->next = op;
      } else {
         q.pendingHead = op;
      }
      q.pendingTail = op;
      inlineRun = !q.started || q.embedded || q.exiting;
      if (!inlineRun) {
         KilnorSyncEvent_Signal(&q.work);
      }
   }
   if (inlineRun) {
      KilnorAsyncOps_RunQueue();
   }
}

void KilnorAsyncOps_RunQueue(void)
{
   Queue &q = Q();
   for (;;) {
      KilnorAsyncOp *op;
      {
         std::lock_guard<std::recursive_mutex> g(q.lock);
         op = q.pendingHead;
         if (op == nullptr) {
            if (q.work.initialised) {
               KilnorSyncEvent_TryWait(&q.work);
            }
            return;
         }
         q.pendingHead = op->next;
         if (q.pendingHead == nullptr) {
            q.pendingTail = nullptr;
         }
         CHECK((op->flags & KILNOR_ASYNCOP_STARTED) == 0);
         op->flags = (op->flags & ~KILNOR_ASYNCOP_QUEUED) | KILNOR_ASYNCOP_STARTED;
         op->next = q.running;
         q.running = op;
         gettimeofday(&op->startTime, NULL);
      }
      /* The body may complete (and free) op: keep what is needed after it. */
      KilnorHandleRecord *ownerRec = op->owner != NULL ? op->owner->record : NULL;
      if (ownerRec != NULL) {
         KILNOR_LOCK(ownerRec);
         if ((op->owner->flags & KILNOR_ASYNCOWNER_FREEING) != 0) {
            KilnorAsyncOp_Complete(KILNOR_FAIL, op);
            KILNOR_UNLOCK(ownerRec);
            continue;
         }
      }
      CHECK(op->run != NULL);
      op->run(op);
      if (ownerRec != NULL) {
         KILNOR_UNLOCK(ownerRec);
      }
   }
}

/* Under the queue lock: takes op off its list; FALSE when it was on none. */
static bool Unlink(Queue &q, KilnorAsyncOp *op)
{
   bool found = false;
   if ((op->flags & KILNOR_ASYNCOP_STARTED) != 0) {
      for (KilnorAsyncOp **p = &q.running; *p != nullptr; p = &(*p)->next) {
         if (*p == op) {
            *p = op->next;
            found = true;
            break;
         }
      }
   } else if ((op->flags & KILNOR_ASYNCOP_QUEUED) != 0) {
      KilnorAsyncOp *prev = nullptr;
      for (KilnorAsyncOp *o = q.pendingHead; o != nullptr; prev = o, o = o->next) {
         if (o == op) {
            if (prev != nullptr) {
               prev->next = op->next;
            } else {
               q.pendingHead = op->next;
            }
            if (q.pendingTail == op) {
               q.pendingTail = prev;
            }
            found = true;
            break;
         }
      }
      op->flags &= ~KILNOR_ASYNCOP_QUEUED;
   }
   op->next = nullptr;
   if (found && IsIdle(q) && q.idle.initialised) {
      KilnorSyncEvent_Signal(&q.idle);
   }
   return found;
}

/*
 * An operation dropped before its body ran never reaches its completion
 * function, but its job must still finish, or a waiter would block for ever.
 * Deferred library work is done now when the queue is going away.
 */
static void Abandon(KilnorError code, KilnorAsyncOp *op)
{
   if (op->job != 0) {
      KilnorJob_Finish(op->job, op->handle, code);
   } else if (op->run == DestroyBody) {
      if (Q().exiting) {
         KilnorHandleRecord *rec = (KilnorHandleRecord *)op->words[0];
         op->words[0] = 0;
         KilnorHandle_DestroyNow(rec);
      }
   } else {
      KilnorJob_AbandonDeferred(op);
   }
}

void KilnorAsyncOp_Complete(KilnorError code, KilnorAsyncOp *op)
{
   Queue &q = Q();
   CHECK(op != NULL);
   Bool started;
   {
      std::lock_guard<std::recursive_mutex> g(q.lock);
      q.completing++;
      Unlink(q, op);
      started = (op->flags & KILNOR_ASYNCOP_STARTED) != 0;
   }
   KilnorHandleRecord *ownerRec = NULL;
   if (op->owner != NULL && op->type != KILNOR_ASYNCOP_POWER_OFF &&
       op->type != KILNOR_ASYNCOP_SUSPEND) {
      ownerRec = op->owner->record;
   }
   if (ownerRec != NULL) {
      KILNOR_LOCK(ownerRec);
   }
   if (started) {
      CHECK(op->complete != NULL);
      op->complete(code, op, op->job);
   } else {
      Abandon(code, op);
   }
   if (ownerRec != NULL) {
      KILNOR_UNLOCK(ownerRec);
   }
   KilnorAsyncOp_Free(op);
   std::lock_guard<std::recursive_mutex> g(q.lock);
   q.completing--;
   if (IsIdle(q) && q.idle.initialised) {
      KilnorSyncEvent_Signal(&q.idle);
   }
}

void KilnorAsyncOp_Free(KilnorAsyncOp *op)
{
   if (op == NULL) {
      return;
   }
   if (op->tarnCtx != NULL) {
      if (op->name != NULL) {
         char path[TARN_PATH_SIZE];
         Tarn_SetCurrentPath(op->tarnCtx, op->name);
         Tarn_UnregisterCallback(op->tarnCtx, "status", op);
         if (Tarn_GetCurrentPath(op->tarnCtx, path) == 0) {
            if (op->entryIsSchemaArray) {
               Tarn_Unset(op->tarnCtx, path);
            } else {
               Tarn_LocalArrayUnset(op->tarnCtx, path, TRUE);
            }
         }
      }
      Tarn_FreeCtx(op->tarnCtx);
   }
   if (op->job != 0) {
      KILNOR_RELEASE(op->job);
   }
   if (op->handle != 0) {
      KILNOR_RELEASE(op->handle);
   }
   if (op->innerJob != 0) {
      KILNOR_RELEASE(op->innerJob);
   }
   free(op->text);
   free(op->name);
   free(op->buffer);
   for (char *s : op->strings) {
      free(s);
   }
   free(op);
}

void KilnorAsyncOp_CompleteJob(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   if (job != 0) {
      KilnorJob_Finish(job, op->handle, code);
   }
}

void KilnorAsyncOp_OnStatus(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   (void)cbCtx;
   KilnorAsyncOp *op = (KilnorAsyncOp *)cbData;
   if (op == NULL || op->tarnCtx == NULL) {
      return;
   }
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_SET || u->path == NULL) {
         continue;
      }
      char status[256];
      if (Tarn_SetCurrentPath(op->tarnCtx, u->path) != 0 ||
          Tarn_SetCurrentPath(op->tarnCtx, "..") != 0 ||
          Tarn_Get(op->tarnCtx, "status", status, sizeof status) < 0) {
         continue;
      }
      if (strcasecmp(status, "done") == 0) {
         KilnorAsyncOp_Complete(KILNOR_OK, op);
         return;
      }
      if (strcasecmp(status, "error") == 0) {
         KilnorAsyncOp_Complete(KILNOR_FAIL, op);
         return;
      }
   }
}

void KilnorAsyncOp_OnSocketError(AsyncSocket *asock, KilnorAsyncOp *op)
{
   if (AsyncSocket_GetError(asock) != 0) {
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
   }
}

KilnorAsyncOp *KilnorAsyncOp_FindRunning(KilnorAsyncOwner *owner, int type, const char *name)
{
   Queue &q = Q();
   std::lock_guard<std::recursive_mutex> g(q.lock);
   for (KilnorAsyncOp *op = q.running; op != nullptr; op = op->next) {
      if (op->owner == owner && (type == -1 || op->type == type) &&
          (name == NULL || (op->name != NULL && strcasecmp(op->name, name) == 0))) {
         return op;
      }
   }
   return NULL;
}

Bool KilnorAsyncOp_IsRunning(KilnorAsyncOp *op)
{
   Queue &q = Q();
   std::lock_guard<std::recursive_mutex> g(q.lock);
   for (KilnorAsyncOp *o = q.running; o != nullptr; o = o->next) {
      if (o == op) {
         return TRUE;
      }
   }
   return FALSE;
}

/*
 * The cancellation walk: running list, then pending list, restarting from
 * the head after each match.  The match is taken off its list under the
 * queue lock and completed outside it (completion takes record locks).
 */
template <class Match>
static void Cancel(Match match)
{
   Queue &q = Q();
   for (;;) {
      KilnorAsyncOp *found = nullptr;
      KilnorError code = KILNOR_VM_NOT_RUNNING;
      {
         std::lock_guard<std::recursive_mutex> g(q.lock);
         for (KilnorAsyncOp *op = q.running; op != nullptr && found == nullptr; op = op->next) {
            if ((op->flags & KILNOR_ASYNCOP_NOT_CANCELLABLE) == 0 && match(op, true, &code)) {
               found = op;
            }
         }
         for (KilnorAsyncOp *op = q.pendingHead; op != nullptr && found == nullptr;
              op = op->next) {
            if ((op->flags & KILNOR_ASYNCOP_NOT_CANCELLABLE) == 0 && match(op, false, &code)) {
               found = op;
            }
         }
         if (found != nullptr) {
            /* Off the lists now, so a reply looked up meanwhile cannot find it. */
            Unlink(q, found);
         }
      }
      if (found == nullptr) {
         return;
      }
      KilnorAsyncOp_Complete(code, found);
   }
}

static KilnorError RunningStopCode(const KilnorAsyncOp *op, bool running)
{
   if (running &&
       (op->type == KILNOR_ASYNCOP_POWER_OFF || op->type == KILNOR_ASYNCOP_SUSPEND)) {
      return KILNOR_OK;
   }
   return KILNOR_VM_NOT_RUNNING;
}

void KilnorAsyncOps_CancelForHandle(KilnorHandle handle, KilnorAsyncOp *exceptOp)
{
   Cancel([&](KilnorAsyncOp *op, bool, KilnorError *code) {
      *code = KILNOR_VM_NOT_RUNNING;
      return op != exceptOp && op->owner != NULL && op->owner->record != NULL &&
             op->owner->record->id == handle;
   });
}

void KilnorAsyncOps_CancelForConnection(void *connection)
{
   Cancel([&](KilnorAsyncOp *op, bool running, KilnorError *code) {
      *code = RunningStopCode(op, running);
      return op->owner != NULL && op->owner->connection == connection && op->buffer != NULL;
   });
}

void KilnorAsyncOps_CancelForOwner(KilnorAsyncOwner *owner)
{
   Cancel([&](KilnorAsyncOp *op, bool running, KilnorError *code) {
      *code = RunningStopCode(op, running);
      return op->owner == owner;
   });
}

Bool KilnorAsyncOps_WaitIdle(int32_t timeoutMs)
{
   Queue &q = Q();
   int64_t deadlineUs = Hostinfo_MonotonicUs() + (int64_t)(timeoutMs > 0 ? timeoutMs : 0) * 1000;
   for (;;) {
      {
         std::lock_guard<std::recursive_mutex> g(q.lock);
         if (IsIdle(q)) {
            return TRUE;
         }
         if (!q.idle.initialised) {
            CheckFailed("waiting for a queue that is not started", __LINE__);
         }
      }
      int64_t leftUs = deadlineUs - Hostinfo_MonotonicUs();
      if (leftUs <= 0 || !KilnorSyncEvent_Wait(&q.idle, (int32_t)((leftUs + 999) / 1000))) {
         break;
      }
   }
   /* Counted only for the log, when the limit passed. */
   std::lock_guard<std::recursive_mutex> g(q.lock);
   if (IsIdle(q)) {
      return TRUE;
   }
   int pending = 0, running = 0;
   for (KilnorAsyncOp *op = q.pendingHead; op != nullptr; op = op->next) {
      pending++;
   }
   for (KilnorAsyncOp *op = q.running; op != nullptr; op = op->next) {
      running++;
   }
   Log("Kilnor: the operation queue was not idle within %d ms (%d pending, %d running, "
       "%d completing); going on without it\n",
       (int)timeoutMs, pending, running, (int)q.completing);
   return FALSE;
}

/* The leak report's wait: bounded as the exit's is. */
static void WaitIdleForReport(void)
{
   (void)KilnorAsyncOps_WaitIdle(KILNOR_EXIT_IDLE_WAIT_MS);
}

static void *ThreadStart(void *arg)
{
   KilnorThread *thread = (KilnorThread *)arg;
   if (thread->commonState != NULL) {
      CommonState_InitThread(thread->commonState);
   }
   thread->function(thread);
   return NULL;
}

KilnorThread *KilnorThread_Create(KilnorThreadFn function, void *arg)
{
   if (function == NULL) {
      Panic("apps/lib/kilnor/kilnorThreads: a thread without a function\n");
   }
   KilnorThread *thread = (KilnorThread *)Util_SafeCalloc(1, sizeof *thread);
   thread->function = function;
   thread->arg = arg;
   thread->commonState = CommonState_Get();
   pthread_attr_t attr;
   pthread_attr_init(&attr);
   pthread_attr_setstacksize(&attr, KILNOR_THREAD_STACK);
   int err = pthread_create(&thread->id, &attr, ThreadStart, thread);
   pthread_attr_destroy(&attr);
   if (err != 0) {
      free(thread);
      return NULL;
   }
   return thread;
}

void KilnorThread_Stop(KilnorThread *thread)
{
   if (thread == NULL) {
      return;
   }
   __atomic_store_n(&thread->stop, TRUE, __ATOMIC_SEQ_CST);
   pthread_join(thread->id, NULL);
   free(thread);
}

static void PollAddRef(ITarnPoll *poll)
{
   __atomic_add_fetch(&((KilnorPoll *)poll)->refCount, 1, __ATOMIC_SEQ_CST);
}

static void PollRelease(ITarnPoll *poll)
{
   KilnorPoll *p = (KilnorPoll *)poll;
   if (__atomic_sub_fetch(&p->refCount, 1, __ATOMIC_SEQ_CST) == 0) {
      memset(p, 0, sizeof *p);
      free(p);
   }
}

static uint32_t PollFlags(int flags)
{
   return POLL_FLAG_PERIODIC + 4u * ((uint32_t)flags & 3u);
}

static TarnRet PollRegister(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData, int fd)
{
   (void)poll;
   Poll_Callback(KILNOR_QUEUE_CLASSES, PollFlags(flags), cb, cbData, POLL_DEVICE, fd, NULL);
   return 0;
}

static void PollUnregister(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData)
{
   (void)poll;
   Poll_CallbackRemove(KILNOR_QUEUE_CLASSES, PollFlags(flags), cb, cbData, POLL_DEVICE);
}

ITarnPoll *KilnorPoll_Create(void)
{
   KilnorPoll *p = (KilnorPoll *)Util_SafeCalloc(1, sizeof *p);
   p->ops.AddRef = PollAddRef;
   p->ops.Release = PollRelease;
   p->ops.Register = PollRegister;
   p->ops.Unregister = PollUnregister;
   p->ops.AddRef(&p->ops);
   return &p->ops;
}

void KilnorAsyncOps_LockPoll(void)
{
   Queue &q = Q();
   /* In line behind a worker's long pass: end that pass early. */
   q.waitLock.LockQueued([&q] {
      std::lock_guard<std::recursive_mutex> g(q.lock);
      if (q.work.initialised && q.threads != nullptr) {
         KilnorSyncEvent_Signal(&q.work);
      }
   });
}

void KilnorAsyncOps_UnlockPoll(void)
{
   Q().waitLock.unlock();
}

void KilnorAsyncOps_TarnWait(int32_t *remainingMs)
{
   int64_t before = Hostinfo_ReadRealTime();
   KilnorAsyncOps_LockPoll();
   Poll_PassGtk(KILNOR_TARNWAIT_PASS_US);
   KilnorAsyncOps_UnlockPoll();
   if (remainingMs == NULL || *remainingMs == -1) {
      return;
   }
   int64_t tookMs = (Hostinfo_ReadRealTime() - before) / 1000;
   int64_t left = (int64_t)*remainingMs - tookMs;
   *remainingMs = left < 0 ? 0 : (int32_t)left;
}

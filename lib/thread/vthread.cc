/*
 * Thread identities on POSIX threads.
 *
 * The slot table has no lock (each slot is written by its own thread or
 * by the thread creating or destroying it); only handing out and freeing
 * dynamic IDs is serialised, so two threads creating threads at once cannot
 * get the same ID.
 */
#include "thread/vthread.h"

#include <mutex>

#include <errno.h>
#include <semaphore.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "thread/sigServices.h"
#include "user/hostinfo.h"
#include "user/id.h"
#include "user/log.h"
#include "user/msg.h"

// Keeps each registered thread's number in thread-local storage and its bookkeeping in the slot
// with that number. VThread_Init must run first: it creates the key that VThread_CurID asserts on
// and records the base priority that later priorities are added to. VThread_CreateThread fills a
// slot, starts ThreadMain and waits until the new thread has registered itself;
// VThread_DestroyThread joins it and resets the slot. Threads leave through VThread_ExitThread,
// whose changes to watched and exiting let VThread_WatchDogPoll tell a clean end from a death.
VThreadInfo vthreadInfo[VTHREAD_MAX_THREADS];
pthread_key_t vthreadCurIDKey = VTHREAD_INVALID_KEY;
// One past the last reserved ID and the first one VThread_AllocID may hand out; the starting value
// 4 means that no virtual-CPU IDs are reserved.
VThreadID vthreadMaxVCPUID = VTHREAD_FIRST_VCPU_ID;

static int basePriority;
static std::mutex idLock;

static void
CheckID(VThreadID id)
{
   ASSERT(id < VTHREAD_MAX_THREADS);
}

static VThreadInfo *
UsedSlot(VThreadID id)
{
   CheckID(id);
   ASSERT(vthreadInfo[id].used);
   return &vthreadInfo[id];
}

static uint32_t
NowMs32(void)
{
   int64_t us;
   Hostinfo_GetTimeOfDay(&us);
   // The cast keeps the low 32 bits, so the value wraps about every 49.7 days; use it only for
   // differences.
   return (uint32_t)(us / 1000);
}

static int
KernelTid(void)
{
   return (int)gettid();
}

static void
CopyName(VThreadInfo *vi, const char *name)
{
   strncpy(vi->name, name, sizeof vi->name - 1);
   // strncpy adds no terminator when the name fills the space: a 40-character name keeps its first
   // 31.
   vi->name[sizeof vi->name - 1] = '\0';
}

static void
CreateKey(void)
{
   pthread_key_t key;
   if (pthread_key_create(&key, NULL) != 0) {
      NOT_IMPLEMENTED();
   }
   vthreadCurIDKey = key;
}

void
VThread_Init(VThreadID id, const char *name)
{
   static std::once_flag keyOnce;

   CheckID(id);
   ASSERT(name != NULL);
#ifdef QARSEN_WEB
   /* The web module's one thread is the process: it keeps the id it was given. */
   ASSERT(vthreadCurIDKey == VTHREAD_INVALID_KEY ||
          (VThreadID)(uintptr_t)pthread_getspecific(vthreadCurIDKey) == id);
#endif

   std::call_once(keyOnce, CreateKey);
   // ID 0 is stored as a null pointer, which is also what pthread_getspecific gives a thread that
   // never set the key; hence unregistered threads read as the main thread.
   if (pthread_setspecific(vthreadCurIDKey, (void *)(uintptr_t)id) != 0) {
      NOT_IMPLEMENTED();
   }

   VThreadInfo *vi = &vthreadInfo[id];
   vi->used = TRUE;
   vi->parent = VTHREAD_INVALID_ID;
   CopyName(vi, name);
   vi->pthread = pthread_self();
   vi->pid = KernelTid();
   vi->createTime = NowMs32();

   // -1 is also a valid nice value, so only errno, cleared beforehand, tells a failure from it.
   errno = 0;
   int prio = getpriority(PRIO_PROCESS, 0);
   if (prio == -1 && errno != 0) {
      NOT_IMPLEMENTED();
   }
   basePriority = prio;
}

static void
ClearSlot(VThreadID id)
{
   memset(&vthreadInfo[id], 0, sizeof vthreadInfo[id]);
}

void
VThread_SetNumVCPUs(uint32_t n)
{
   ASSERT(VThread_CurID() == VTHREAD_MAIN_ID);
   // Staying below 60 leaves at least one dynamic ID: with n = 59 the limit becomes 63 and slot 63
   // is still outside the reserved range.
   ASSERT(n < VTHREAD_MAX_THREADS - VTHREAD_FIRST_VCPU_ID);

   std::lock_guard<std::mutex> guard(idLock);
   // Drops the earlier reservation first, so a smaller count gives slots back: going from 4 to 2
   // clears 4 to 7, marks 4 and 5 used and leaves 6 and 7 to VThread_AllocID.
   for (VThreadID i = VTHREAD_FIRST_VCPU_ID; i < vthreadMaxVCPUID; i++) {
      ClearSlot(i);
   }
   for (VThreadID i = VTHREAD_FIRST_VCPU_ID; i < VTHREAD_FIRST_VCPU_ID + n; i++) {
      vthreadInfo[i].used = TRUE;
      vthreadInfo[i].parent = VTHREAD_INVALID_ID;
   }
   vthreadMaxVCPUID = VTHREAD_FIRST_VCPU_ID + n;
}

VThreadID
VThread_AllocID(void)
{
   std::lock_guard<std::mutex> guard(idLock);
   ASSERT(vthreadMaxVCPUID < VTHREAD_MAX_THREADS);
   for (VThreadID i = vthreadMaxVCPUID; i < VTHREAD_MAX_THREADS; i++) {
      if (!vthreadInfo[i].used) {
         ClearSlot(i);
         vthreadInfo[i].used = TRUE;
         vthreadInfo[i].parent = VTHREAD_INVALID_ID;
         return i;
      }
   }
   ASSERT_BUG(25687, FALSE);
   return VTHREAD_INVALID_ID;
}

void
VThread_FreeID(VThreadID id)
{
   UsedSlot(id);
   // VThread_CurID asserts when there is no key, so the first test lets IDs be freed before
   // VThread_Init.
   ASSERT(vthreadCurIDKey == VTHREAD_INVALID_KEY || id != VThread_CurID());
   std::lock_guard<std::mutex> guard(idLock);
   ClearSlot(id);
}

typedef struct ThreadStart {
   VThreadFunc fn;
   void *clientData;
   VThreadID id;
   struct itimerval profTimer;
   sem_t started;
} ThreadStart;

static void *
ThreadMain(void *arg)
{
   ThreadStart *start = (ThreadStart *)arg;
   /* The creator's frame holding start goes away once we post. */
   VThreadFunc fn = start->fn;
   void *clientData = start->clientData;
   VThreadID id = start->id;
   struct itimerval profTimer = start->profTimer;

   pthread_setspecific(vthreadCurIDKey, (void *)(uintptr_t)id);
   ASSERT(VThread_CurID() == id);
   vthreadInfo[id].pid = KernelTid();
   // Needs the pid set just above. A new Linux thread inherits its creator's nice value, so this
   // brings it back to the base priority when the creator was boosted.
   VThread_SetPriority(id, 0);
   sem_post(&start->started);

   Sig_ThreadInit();
   setitimer(ITIMER_PROF, &profTimer, NULL);

   fn(clientData);
   VThread_ExitThread(TRUE);
}

static Bool
StartHostThread(VThreadFunc fn, void *clientData, VThreadID id)
{
   VThreadInfo *vi = &vthreadInfo[id];

   vi->createTime = NowMs32();
   // Registers a thread that already runs: nothing is created, and in a fresh slot pthread stays
   // 0, so VThread_DestroyThread does not join it.
   if (fn == NULL) {
      ASSERT(vi->pid != 0);   /* an existing thread registered by its caller */
      return TRUE;
   }

   ThreadStart start;
   start.fn = fn;
   start.clientData = clientData;
   start.id = id;
   getitimer(ITIMER_PROF, &start.profTimer);

   /* Threads would keep root rights the real user does not have. */
   ASSERT(!(geteuid() == 0 && getuid() != 0));

   if (sem_init(&start.started, 0, 0) != 0) {
      Msg_Append("@&!*@*@(msg.vthreadPosix.createThreadFailed)Cannot start thread: %s\n",
                 strerror(errno));
      return FALSE;
   }
   int err = pthread_create(&vi->pthread, NULL, ThreadMain, &start);
   if (err != 0) {
      // The handle is undefined after a failure; 0 keeps VThread_DestroyThread from joining it.
      vi->pthread = 0;
      sem_destroy(&start.started);
      Msg_Append("@&!*@*@(msg.vthreadPosix.createThreadFailed)Cannot start thread: %s\n",
                 strerror(err));
      return FALSE;
   }
   // A signal can interrupt the wait. Returning then would end the life of start while the new
   // thread may still be reading it.
   while (sem_wait(&start.started) != 0 && errno == EINTR) {
   }
   sem_destroy(&start.started);
   if (vi->pthread == 0) {
      NOT_IMPLEMENTED();
   }
   return TRUE;
}

VThreadID
VThread_CreateThread(VThreadFunc fn, void *clientData, VThreadID id, const char *name)
{
   Bool allocated = FALSE;
   if (id == VTHREAD_INVALID_ID) {
      id = VThread_AllocID();
      allocated = TRUE;
   }
   VThreadInfo *vi = UsedSlot(id);
   if (allocated) {
      vi->freeOnDestroy = TRUE;
   }
   ASSERT(vi->boostRequests == 0 && vi->midBoostRequests == 0 && vi->topBoostRequests == 0);
   ASSERT(name != NULL);
   ASSERT(vi->name[sizeof vi->name - 1] == '\0');

   CopyName(vi, name);
   vi->parent = VThread_CurID();
   vi->priority = 0;

   if (StartHostThread(fn, clientData, id)) {
      return id;
   }
   vi->name[0] = '\0';
   if (vi->freeOnDestroy) {
      VThread_FreeID(id);
   }
   return VTHREAD_INVALID_ID;
}

void
VThread_DestroyThread(VThreadID id)
{
   VThreadInfo *vi = UsedSlot(id);

   if (vi->pthread != 0 && !pthread_equal(vi->pthread, pthread_self())) {
      pthread_join(vi->pthread, NULL);
   }
   vi->pthread = 0;
   vi->pid = 0;
   // A first, clean pass through VThread_ExitThread has switched watching off; for a thread that
   // ended otherwise, VThread_SetWatched(id, FALSE) must come before the destroy.
   ASSERT(!vi->watched);

   vi->name[0] = '\0';
   vi->boostRequests = vi->midBoostRequests = vi->topBoostRequests = 0;
   /* A fixed ID may carry a new thread: its exit path starts afresh. */
   vi->exitCount = 0;
   vi->exiting = FALSE;
   vi->exitHook = NULL;
   if (vi->freeOnDestroy) {
      VThread_FreeID(id);
   }
}

void
VThread_SetParent(VThreadID id, VThreadID parent)
{
   UsedSlot(id)->parent = parent;
}

void
VThread_SetWatched(VThreadID id, Bool watched)
{
   UsedSlot(id)->watched = watched;
}

void
VThread_SetExitHook(VThreadExitHook fn)
{
   VThreadInfo *vi = &vthreadInfo[VThread_CurID()];
   if (fn != NULL && vi->exitHook != NULL) {
      NOT_IMPLEMENTED();
   }
   vi->exitHook = fn;
}

Bool
VThread_SetPriority(VThreadID id, int32_t priority)
{
   ASSERT(id != VTHREAD_INVALID_ID);
   CheckID(id);

   VThreadInfo *vi = &vthreadInfo[id];
   // Recorded even if applying it fails, so VThread_AdjustPriority does not try again until the
   // wanted value changes.
   vi->priority = priority;
   if (vi->pid == 0) {
      /* setpriority on id 0 would change the calling thread instead. */
      Log("VTHREAD setpriority failed: %s\n", strerror(ESRCH));
      return FALSE;
   }

   uid_t saved = Id_BeginSuperUser();
   // Linux accepts a kernel thread id here and clamps the sum to -20..19: with base 5, priority
   // -10 gives -5.
   int rc = setpriority(PRIO_PROCESS, (id_t)vi->pid, priority + basePriority);
   int err = errno;
   Id_EndSuperUser(saved);

   if (rc != 0) {
      Log("VTHREAD setpriority failed: %s\n", strerror(err));
      errno = err;
      return FALSE;
   }
   return TRUE;
}

void
VThread_AdjustPriority(VThreadID id, int32_t d1, int32_t d2, int32_t d3)
{
   VThreadInfo *vi = UsedSlot(id);

   vi->boostRequests += d1;
   vi->midBoostRequests += d2;
   vi->topBoostRequests += d3;

   int32_t wanted;
   // The first counter gates the others: counts 1,0,0 give -10, 1,1,0 give -15 and 1,1,1 give -19,
   // while 0,1,1 give 0. A change that leaves the level as it was makes no system call.
   if (vi->boostRequests <= 0) {
      wanted = 0;
   } else if (vi->topBoostRequests > 0) {
      wanted = -19;
   } else if (vi->midBoostRequests <= 0) {
      wanted = -10;
   } else {
      wanted = -15;
   }
   if (wanted != vi->priority) {
      VThread_SetPriority(id, wanted);
   }
}

int
VThread_GetTid(VThreadID id)
{
   CheckID(id);
   ASSERT(vthreadInfo[id].pid != 0);
   return vthreadInfo[id].pid;
}

void
VThread_SetTid(VThreadID id, int tid)
{
   CheckID(id);
   ASSERT(vthreadInfo[id].pid == 0);
   vthreadInfo[id].pid = tid;
}

int
VThread_WakeThread(VThreadID id)
{
   CheckID(id);
   ASSERT(vthreadInfo[id].pthread != 0);
   return pthread_kill(vthreadInfo[id].pthread, SIGCONT);
}

Bool
VThread_KillThread(VThreadID id)
{
   CheckID(id);
   VThreadInfo *vi = &vthreadInfo[id];
   ASSERT(vi->pthread != 0);

   uid_t saved = Id_BeginSuperUser();
   int err = pthread_kill(vi->pthread, SIGTERM);
   Id_EndSuperUser(saved);

   if (err != 0) {
      Log("VTHREAD cannot kill thread %d: %s\n", (int)id, strerror(err));
      return FALSE;
   }
   pthread_join(vi->pthread, NULL);
   return TRUE;
}

// The elapsed time is an unsigned difference, so it survives a wrap of the clock: start 4294967290
// and now 10 give 16.
Bool
VThread_GetTimes(uint32_t *sysMs, uint32_t *userMs, uint32_t *elapsedMs)
{
   struct rusage ru;
   if (getrusage(RUSAGE_SELF, &ru) != 0) {
      return FALSE;
   }
   *sysMs = (uint32_t)(ru.ru_stime.tv_sec * 1000 + ru.ru_stime.tv_usec / 1000);
   *userMs = (uint32_t)(ru.ru_utime.tv_sec * 1000 + ru.ru_utime.tv_usec / 1000);
   *elapsedMs = NowMs32() - vthreadInfo[VThread_CurID()].createTime;
   return TRUE;
}

#ifndef QARSEN_WEB
/* Whether the thread of a slot still runs and is not on its way out. */
static Bool
IsAlive(const VThreadInfo *vi)
{
   if (vi->pid == 0) {
      return FALSE;
   }
   /* Addressed to our own process, so a reused id elsewhere cannot answer. */
   if (syscall(SYS_tgkill, getpid(), vi->pid, 0) == 0 || errno == EPERM) {
      // EPERM also proves that the thread exists. One that has marked itself exiting counts as
      // dead, though the kernel still knows it.
      return !vi->exiting;
   }
   if (errno == ESRCH) {
      return FALSE;
   }
   NOT_IMPLEMENTED();
}
#endif

void *
VThread_WatchDogPoll(void *clientData)
{
#ifndef QARSEN_WEB
   VThreadID me = VThread_CurID();
   VThreadID parent = vthreadInfo[me].parent;

   for (VThreadID i = 0; i < VTHREAD_MAX_THREADS; i++) {
      const VThreadInfo *vi = &vthreadInfo[i];
      // Only the caller's parent and children matter: thread 5 with parent 0 checks slot 0 and the
      // slots whose parent is 5. A parent of VTHREAD_INVALID_ID matches no index.
      if (!vi->watched || (i != parent && vi->parent != me)) {
         continue;
      }
      // watched is read again because a clean exit clears it before setting exiting; a thread that
      // left cleanly after the first test is then not reported.
      if (!IsAlive(vi) && vi->watched) {
         Log("VTHREAD watched thread %d \"%s\" died\n", (int)i, vi->name);
         VThread_ExitThread(FALSE);
      }
   }
#endif
   return clientData;
}

#ifdef QARSEN_WEB

void
VThread_ExitThread(int clean)
{
   /* The web module is single-threaded: its one thread is the process. */
   exit(clean);
}

#else

static NORETURN void
EndThread(const VThreadInfo *vi, Bool clean)
{
   int status = clean ? 0 : 1;

   Sig_BlockSignals(NULL);
   /*
    * The process's main thread takes the process with it, so the status
    * reaches the parent (pthread_exit there would leave the process
    * running on other threads and report 0 at the end).
    */
   if (vi->pthread != 0 && KernelTid() != getpid()) {
      pthread_exit((void *)(intptr_t)status);
   }
   exit(status);
}

void
VThread_ExitThread(int clean)
{
   VThreadInfo *vi = &vthreadInfo[VThread_CurID()];
   // Counts entries because the exit hook can itself end the thread: the first entry runs the
   // hook, the second skips it, and later ones go straight to EndThread.
   int32_t n = vi->exitCount++;

   if (n >= 2) {
      EndThread(vi, clean);
   }
   if (n == 0) {
      if (vi->exitHook != NULL) {
         vi->exitHook(0);
      }
      if (clean) {
         // Done after the hook, so a hook that ends the thread itself leaves the mark set and
         // watchers take it for a death.
         vi->watched = FALSE;
      }
   }

   vi->exiting = TRUE;
   EndThread(vi, clean);
}

#endif

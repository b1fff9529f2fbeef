/*
 * Mutexes, recursive mutexes and wait queues built from a compare-and-swap
 * word and pipes or named FIFOs (see sync.h).
 *
 * Wake-up protocol: a waiter reads the generation `seq` and then obtains a
 * descriptor for that generation (a dup of the current pipe's read end, or
 * its own read end of the generation's FIFO).  A waker bumps `seq` and writes
 * one byte into that generation's pipe or FIFO, which makes every such
 * descriptor readable at once.  A waiter that sees `seq` move while it was
 * registering gets an already readable descriptor, so no wake-up is lost;
 * the lock holder re-checks the lock word after registering for the same
 * reason, and sleepers re-check every five seconds regardless (every
 * SYNC_HOLDER_CHECK_MS, looking at the holder, in the waits that take over
 * a dead holder's lock).
 *
 * Named FIFOs live in a directory other processes may share, so they are
 * opened without following links and used only when they are FIFOs owned by
 * this user.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "sync/sync.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

#define SYNC_LOCK_RECHECK_MS 5000

static uint64_t LoadSeq(const SyncWaitQ *wq)
{
   return __atomic_load_n(&wq->seq, __ATOMIC_SEQ_CST);
}

static uint64_t PackHandles(int rd, int wr)
{
   return (uint64_t)(uint32_t)rd | ((uint64_t)(uint32_t)wr << 32);
}

static int ReadHandle(uint64_t h)
{
   return (int)(uint32_t)(h & 0xFFFFFFFFu);
}

static int WriteHandle(uint64_t h)
{
   return (int)(uint32_t)(h >> 32);
}

/* Descriptor exhaustion is fatal; anything else goes back to the caller. */
static void ReportFdError(int err)
{
   if (err == ENFILE) {
      Panic("SyncWaitQ: The system limit on the total number of open files has been reached.\n");
   }
   if (err == EMFILE) {
      Panic("SyncWaitQ: Too many file descriptors are in use by the process.\n");
   }
}

static Bool MakePipe(int fds[2])
{
   if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      ReportFdError(errno);
      return FALSE;
   }
   return TRUE;
}

/*
 * Writes the wake-up byte without letting a reader that just left raise
 * SIGPIPE in this process: EPIPE comes back as an error instead.
 */
static ssize_t WriteWakeByte(int fd)
{
   sigset_t pipeSet, oldSet;
   sigemptyset(&pipeSet);
   sigaddset(&pipeSet, SIGPIPE);
   pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
   sigset_t pending;
   sigpending(&pending);
   Bool wasPending = sigismember(&pending, SIGPIPE) == 1;

   ssize_t ret = write(fd, "X", 1);
   int err = errno;
   if (ret < 0 && err == EPIPE && !wasPending) {
      struct timespec zero = {0, 0};
      while (sigtimedwait(&pipeSet, NULL, &zero) < 0 && errno == EINTR) {
      }
   }
   pthread_sigmask(SIG_SETMASK, &oldSet, NULL);
   errno = err;
   return ret;
}

/* A read end that is already readable: for a waiter that raced a wake-up. */
static int ReadyDescriptor(void)
{
   int fds[2];
   if (!MakePipe(fds)) {
      return -1;
   }
   ssize_t ret = write(fds[1], "X", 1);
   close(fds[1]);
   if (ret != 1) {
      close(fds[0]);
      return -1;
   }
   return fds[0];
}

/* TRUE when fd is a FIFO owned by this user; FALSE (errno set) otherwise. */
static Bool IsOurFifo(int fd)
{
   struct stat st;
   if (fstat(fd, &st) != 0) {
      return FALSE;
   }
   if (!S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
      errno = EPERM;
      return FALSE;
   }
   return TRUE;
}

Bool SyncWaitQ_FifoName(const SyncWaitQ *wq, uint64_t gen, char *buf, size_t bufSize)
{
   ASSERT(wq);
   int n;
   if (gen == 0) {
      /* "%.Lx" prints no digits for 0: generation 0's name ends with the dot. */
      n = snprintf(buf, bufSize, "%s.", wq->path);
   } else {
      n = snprintf(buf, bufSize, "%s.%llx", wq->path, (unsigned long long)gen);
   }
   return n >= 0 && (size_t)n < bufSize;
}

static Bool IsNamed(const SyncWaitQ *wq)
{
   return wq->path[0] != '\0';
}

Bool SyncWaitQ_Init(SyncWaitQ *wq, const char *path)
{
   ASSERT(wq);
   memset(wq, 0, sizeof *wq);
   if (path != NULL) {
      ASSERT(path[0] != '\0');
      size_t len = strlen(path);
      if (len >= sizeof wq->path) {
         return FALSE;
      }
      memcpy(wq->path, path, len + 1);
   } else {
      int fds[2];
      if (!MakePipe(fds)) {
         return FALSE;
      }
      __atomic_store_n(&wq->rwHandles, PackHandles(fds[0], fds[1]), __ATOMIC_SEQ_CST);
   }
   wq->initialized = TRUE;
   return TRUE;
}

void SyncWaitQ_Destroy(SyncWaitQ *wq)
{
   ASSERT(wq);
   if (!wq->initialized) {
      return;
   }
   if (IsNamed(wq)) {
      char name[SYNC_WAITQ_FIFO_NAME_SIZE];
      if (SyncWaitQ_FifoName(wq, LoadSeq(wq), name, sizeof name)) {
         unlink(name);
      }
   } else {
      uint64_t h = __atomic_load_n(&wq->rwHandles, __ATOMIC_SEQ_CST);
      close(ReadHandle(h));
      close(WriteHandle(h));
   }
   wq->initialized = FALSE;
}

/*
 * Writes the wake-up byte into the FIFO now at name and removes the name.
 * A past generation's name goes only this way, so whoever removes the FIFO
 * its sleepers hold has first woken them.
 */
static Bool RingFifo(const char *name)
{
   int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
   int err = errno;
   unlink(name);
   if (fd < 0) {
      ReportFdError(err);
      if (err == ENXIO || err == ENOENT) {
         return TRUE;   /* nobody has it open: nobody waits */
      }
      Warning("SyncWaitQWakeUpNamed: open failed, errno = %d\n", err);
      return FALSE;
   }
   if (!IsOurFifo(fd)) {
      err = errno;
      close(fd);
      Warning("SyncWaitQWakeUpNamed: open failed, errno = %d\n", err);
      return FALSE;
   }
   ssize_t ret = WriteWakeByte(fd);
   err = errno;
   close(fd);
   if (ret == 1 || (ret < 0 && err == EPIPE)) {
      return TRUE;
   }
   Warning("SyncWaitQWakeUpNamed: write failed, ret = %d, errno = %d\n", (int)ret, err);
   return FALSE;
}

int SyncWaitQ_Add(SyncWaitQ *wq)
{
   ASSERT(wq);
   ASSERT(wq->initialized);

   __atomic_store_n(&wq->waiters, 1, __ATOMIC_SEQ_CST);
   uint64_t gen = LoadSeq(wq);
   int fd = -1;
   int err = 0;
   char name[SYNC_WAITQ_FIFO_NAME_SIZE];
   Bool named = IsNamed(wq);

   if (named) {
      if (!SyncWaitQ_FifoName(wq, gen, name, sizeof name)) {
         return -1;
      }
      if (mkfifo(name, 0600) != 0 && errno != EEXIST) {
         err = errno;
      } else {
         fd = open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
         if (fd < 0) {
            err = errno;
         } else if (!IsOurFifo(fd)) {
            err = errno;
            close(fd);
            fd = -1;
         }
      }
   } else {
      int rd = ReadHandle(__atomic_load_n(&wq->rwHandles, __ATOMIC_SEQ_CST));
      /*
       * A waker may close rd under us; then this fails or dups an unrelated
       * descriptor, and the generation check below throws the result away.
       */
      fd = fcntl(rd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
         err = errno;
      }
   }
   if (fd < 0) {
      ReportFdError(err);
   }

   if (LoadSeq(wq) != gen) {
      if (fd >= 0) {
         close(fd);
      }
      if (named) {
         /*
          * Removing the name alone could hide the FIFO from a waker that has
          * bumped seq but not yet opened it, stranding its sleepers: ring it.
          */
         RingFifo(name);
      }
      return ReadyDescriptor();
   }
   if (fd < 0) {
      return -1;
   }
   __atomic_store_n(&wq->waiters, 1, __ATOMIC_SEQ_CST);
   return fd;
}

Bool SyncWaitQ_Remove(SyncWaitQ *wq, int fd)
{
   ASSERT(wq);
   if (!wq->initialized) {
      return FALSE;
   }
   return close(fd) == 0;
}

static Bool WakeUpAnon(SyncWaitQ *wq)
{
   int fds[2];
   if (!MakePipe(fds)) {
      return FALSE;
   }
   uint64_t old = __atomic_exchange_n(&wq->rwHandles, PackHandles(fds[0], fds[1]),
                                      __ATOMIC_SEQ_CST);
   __atomic_fetch_add(&wq->seq, 1, __ATOMIC_SEQ_CST);

   /* Every waiter holds a dup of the old read end: one byte wakes them all. */
   ssize_t ret = write(WriteHandle(old), "X", 1);
   int err = errno;
   close(WriteHandle(old));
   close(ReadHandle(old));
   if (ret != 1) {
      Warning("SyncWaitQWakeupAnon: write failed, ret = %d, errno = %d\n", (int)ret, err);
      return FALSE;
   }
   return TRUE;
}

static Bool WakeUpNamed(SyncWaitQ *wq)
{
   uint64_t gen = __atomic_fetch_add(&wq->seq, 1, __ATOMIC_SEQ_CST);
   char name[SYNC_WAITQ_FIFO_NAME_SIZE];
   if (!SyncWaitQ_FifoName(wq, gen, name, sizeof name)) {
      return FALSE;
   }
   return RingFifo(name);
}

Bool SyncWaitQ_WakeUp(SyncWaitQ *wq)
{
   ASSERT(wq);
   ASSERT(wq->initialized);
   if (__atomic_load_n(&wq->waiters, __ATOMIC_SEQ_CST) == 0) {
      return TRUE;
   }
   __atomic_store_n(&wq->waiters, 0, __ATOMIC_SEQ_CST);
   return IsNamed(wq) ? WakeUpNamed(wq) : WakeUpAnon(wq);
}

/*
 * Process identities.  A process's own is read once and again after a fork
 * (the child is another process); threads share it.
 */
static uint64_t gSelfIdentity;
static pthread_once_t gSelfOnce = PTHREAD_ONCE_INIT;

static void ForgetSelf(void)
{
   __atomic_store_n(&gSelfIdentity, 0, __ATOMIC_RELAXED);
}

static void WatchForks(void)
{
   pthread_atfork(NULL, NULL, ForgetSelf);
}

/*
 * Reads /proc/pid/stat: TRUE with the start time (clock ticks since boot)
 * and the process's state letter ('Z' or 'X' once it has ended and awaits
 * its reaping, 'T' or 't' while it is stopped); FALSE when there is no
 * entry for it.  An entry that cannot be read gives start 0 and state 0.
 */
static Bool ReadProcStat(int pid, uint64_t *start, char *state)
{
   char path[64], line[1024];
   snprintf(path, sizeof path, "/proc/%d/stat", pid);
   *start = 0;
   *state = '\0';
   int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return errno != ENOENT && errno != ESRCH;
   }
   ssize_t n = read(fd, line, sizeof line - 1);
   close(fd);
   line[n > 0 ? n : 0] = '\0';
   /* "pid (name) state f4 ... f22 ...": the name may hold anything, so count from its last ')'. */
   const char *p = strrchr(line, ')');
   if (p == NULL || p[1] != ' ') {
      return TRUE;
   }
   p += 2;
   *state = *p;
   for (int field = 3; field < 22 && p != NULL; field++) {
      p = strchr(p, ' ');
      p = p != NULL ? p + 1 : NULL;
   }
   if (p != NULL) {
      *start = strtoull(p, NULL, 10);
   }
   return TRUE;
}

static uint64_t MakeIdentity(int pid, uint64_t start)
{
   return ((uint64_t)(uint32_t)start << 32) | (uint32_t)pid;
}

uint64_t SyncMutex_ProcessIdentity(int pid)
{
   if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) {
      return 0;
   }
   uint64_t start;
   char state;
   if (!ReadProcStat(pid, &start, &state)) {
      /*
       * A process that exists without an entry: /proc is not mounted here
       * or hides other users' processes (or it ended just now, which the
       * next look tells).  Its start time is unknown.
       */
      return MakeIdentity(pid, 0);
   }
   return state == 'Z' || state == 'X' ? 0 : MakeIdentity(pid, start);
}

static uint64_t SelfIdentity(void)
{
   uint64_t id = __atomic_load_n(&gSelfIdentity, __ATOMIC_RELAXED);
   if (id == 0) {
      pthread_once(&gSelfOnce, WatchForks);
      id = SyncMutex_ProcessIdentity((int)getpid());
      __atomic_store_n(&gSelfIdentity, id, __ATOMIC_RELAXED);
   }
   return id;
}

Bool SyncMutex_IdentityRuns(uint64_t holder)
{
   if (holder == SelfIdentity()) {
      return TRUE;
   }
   uint64_t now = SyncMutex_ProcessIdentity((int)(uint32_t)(holder & 0xFFFFFFFFu));
   if (now == 0) {
      return FALSE;
   }
   /* A start time unknown on either side cannot tell a reused pid apart. */
   return (now >> 32) == 0 || (holder >> 32) == 0 || now == holder;
}

Bool SyncMutex_IdentityStopped(uint64_t holder)
{
   int pid = (int)(uint32_t)(holder & 0xFFFFFFFFu);
   if (pid <= 0 || holder == SelfIdentity()) {
      return FALSE;
   }
   uint64_t start;
   char state;
   if (!ReadProcStat(pid, &start, &state)) {
      return FALSE;
   }
   /* Another process under the same pid is not the holder. */
   if ((holder >> 32) != 0 && start != 0 && (uint32_t)start != (uint32_t)(holder >> 32)) {
      return FALSE;
   }
   return state == 'T' || state == 't';
}

Bool SyncMutex_Init(SyncMutex *mutex, const char *path)
{
   ASSERT(mutex);
   if (!SyncWaitQ_Init(&mutex->wq, path)) {
      return FALSE;
   }
   __atomic_store_n(&mutex->holder, 0, __ATOMIC_SEQ_CST);
   return TRUE;
}

void SyncMutex_Destroy(SyncMutex *mutex)
{
   ASSERT(mutex);
   SyncWaitQ_Destroy(&mutex->wq);
}

static Bool TryTake(SyncMutex *mutex)
{
   uint64_t expected = 0;
   return __atomic_compare_exchange_n(&mutex->holder, &expected, SelfIdentity(), FALSE,
                                      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

Bool SyncMutex_TryLock(SyncMutex *mutex)
{
   ASSERT(mutex);
   return TryTake(mutex);
}

Bool SyncMutex_TakeFromDeadHolder(SyncMutex *mutex)
{
   ASSERT(mutex);
   uint64_t holder = __atomic_load_n(&mutex->holder, __ATOMIC_SEQ_CST);
   if (holder == 0 || SyncMutex_IdentityRuns(holder)) {
      return FALSE;
   }
   /* Of all the waiters that found the holder dead, one takes the lock over. */
   if (!__atomic_compare_exchange_n(&mutex->holder, &holder, SelfIdentity(), FALSE,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      return FALSE;
   }
   Warning("SyncMutex: process %d ended holding the lock %s; process %d takes it over\n",
           (int)(uint32_t)(holder & 0xFFFFFFFFu),
           mutex->wq.path[0] != '\0' ? mutex->wq.path : "(unnamed)", (int)getpid());
   return TRUE;
}

static int64_t NowMs(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/*
 * SYNC_LOCK_ results; deadline in monotonic ms, -1 none.  With recover, a
 * sleep that no wake-up ended and a deadline reached look at the holder.
 */
static int LockUntil(SyncMutex *mutex, int64_t deadline, Bool recover)
{
   int64_t slice = recover ? SYNC_HOLDER_CHECK_MS : SYNC_LOCK_RECHECK_MS;
   for (;;) {
      if (TryTake(mutex)) {
         return SYNC_LOCK_TAKEN;
      }
      int64_t left = deadline < 0 ? slice : deadline - NowMs();
      if (left <= 0) {
         return recover && SyncMutex_TakeFromDeadHolder(mutex) ? SYNC_LOCK_HOLDER_DIED
                                                               : SYNC_LOCK_TIMED_OUT;
      }
      int fd = SyncWaitQ_Add(&mutex->wq);
      if (fd < 0) {
         return SYNC_LOCK_FAILED;
      }
      /* Released between the first try and the registration? */
      if (TryTake(mutex)) {
         return SyncWaitQ_Remove(&mutex->wq, fd) ? SYNC_LOCK_TAKEN : SYNC_LOCK_FAILED;
      }
      for (;;) {
         struct pollfd p;
         p.fd = fd;
         p.events = POLLIN;
         p.revents = 0;
         int ret = poll(&p, 1, (int)(left < slice ? left : slice));
         if (ret == 0 || ret == 1) {
            if (!SyncWaitQ_Remove(&mutex->wq, fd)) {
               return SYNC_LOCK_FAILED;
            }
            if (ret == 0 && recover && SyncMutex_TakeFromDeadHolder(mutex)) {
               return SYNC_LOCK_HOLDER_DIED;
            }
            break;
         }
         if (errno == EINTR) {
            continue;
         }
         SyncWaitQ_Remove(&mutex->wq, fd);
         return SYNC_LOCK_FAILED;
      }
   }
}

Bool SyncMutex_Lock(SyncMutex *mutex)
{
   ASSERT(mutex);
   return LockUntil(mutex, -1, TRUE) >= SYNC_LOCK_TAKEN;
}

int SyncMutex_LockRobust(SyncMutex *mutex, int64_t timeoutMs)
{
   ASSERT(mutex);
   return LockUntil(mutex, timeoutMs < 0 ? -1 : NowMs() + timeoutMs, TRUE);
}

int SyncMutex_LockWithin(SyncMutex *mutex, uint32_t timeoutMs)
{
   ASSERT(mutex);
   return LockUntil(mutex, NowMs() + timeoutMs, FALSE);
}

Bool SyncMutex_Unlock(SyncMutex *mutex)
{
   ASSERT(mutex);
   __atomic_store_n(&mutex->holder, 0, __ATOMIC_SEQ_CST);
   return SyncWaitQ_WakeUp(&mutex->wq);
}

Bool SyncRecMutex_Init(SyncRecMutex *rm, const char *path)
{
   ASSERT(rm);
   if (!SyncMutex_Init(&rm->mutex, path)) {
      return FALSE;
   }
   rm->refCount = 0;
   __atomic_store_n(&rm->ownerId, SYNC_REC_MUTEX_NO_OWNER, __ATOMIC_SEQ_CST);
   return TRUE;
}

void SyncRecMutex_Destroy(SyncRecMutex *rm)
{
   ASSERT(rm);
   SyncMutex_Destroy(&rm->mutex);
}

static uint32_t CurrentId(void)
{
   return (uint32_t)Util_GetCurrentThreadId();
}

int SyncRecMutex_LockRobust(SyncRecMutex *rm, int64_t timeoutMs)
{
   ASSERT(rm);
   uint32_t id = CurrentId();
   /*
    * Only the holder can see its own id here, so a relaxed read suffices.
    * The process must match too: a dead holder's thread id may have been
    * given to a thread of another process since.
    */
   if (__atomic_load_n(&rm->ownerId, __ATOMIC_RELAXED) == id &&
       __atomic_load_n(&rm->mutex.holder, __ATOMIC_SEQ_CST) == SelfIdentity()) {
      ASSERT(rm->refCount != 0);
      rm->refCount++;
      return SYNC_LOCK_TAKEN;
   }
   int got = SyncMutex_LockRobust(&rm->mutex, timeoutMs);
   if (got == SYNC_LOCK_TAKEN) {
      ASSERT(rm->refCount == 0);
      ASSERT(rm->ownerId == SYNC_REC_MUTEX_NO_OWNER);
   }
   if (got >= SYNC_LOCK_TAKEN) {
      /* A dead holder's depth goes with it. */
      __atomic_store_n(&rm->ownerId, id, __ATOMIC_RELAXED);
      rm->refCount = 1;
   }
   return got;
}

Bool SyncRecMutex_Lock(SyncRecMutex *rm)
{
   return SyncRecMutex_LockRobust(rm, -1) >= SYNC_LOCK_TAKEN;
}

Bool SyncRecMutex_Unlock(SyncRecMutex *rm)
{
   ASSERT(rm);
   ASSERT(rm->refCount != 0);
   ASSERT(__atomic_load_n(&rm->ownerId, __ATOMIC_RELAXED) == CurrentId());
   if (--rm->refCount == 0) {
      __atomic_store_n(&rm->ownerId, SYNC_REC_MUTEX_NO_OWNER, __ATOMIC_RELAXED);
      return SyncMutex_Unlock(&rm->mutex);
   }
   return TRUE;
}

uint32_t SyncRecMutex_SetOwnerId(SyncRecMutex *rm, uint32_t id)
{
   ASSERT(rm);
   return __atomic_exchange_n(&rm->ownerId, id, __ATOMIC_RELAXED);
}

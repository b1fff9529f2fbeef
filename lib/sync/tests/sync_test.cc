/*
 * Mutexes, recursive mutexes and wait queues: between threads, and between
 * processes sharing a mapping (fork, and fork+exec of this binary in helper
 * mode, which maps the record at another address).
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "sync/sync.h"

/*
 * mkfifo is interposed so a test can put a wake-up exactly between a
 * waiter reading the generation and creating its FIFO.
 */
static SyncWaitQ *wakeInsideMkfifo;

/* Lock-step between two threads: announce stage `now`, wait for `next`. */
static std::atomic<int> stage;
static thread_local bool pauseInMkfifo;
static thread_local bool pauseInOpenForWrite;
/* As where /proc hides other users' processes (or is not mounted there). */
static thread_local bool hideProc;

static void Step(int now, int next)
{
   stage.store(now);
   while (stage.load() < next) {
      sched_yield();
   }
}

extern "C" int mkfifo(const char *path, mode_t mode)
{
   static auto real = (int (*)(const char *, mode_t))dlsym(RTLD_NEXT, "mkfifo");
   if (wakeInsideMkfifo != NULL) {
      SyncWaitQ *q = wakeInsideMkfifo;
      wakeInsideMkfifo = NULL;
      SyncWaitQ_WakeUp(q);
   }
   if (pauseInMkfifo) {
      pauseInMkfifo = false;
      Step(1, 2);
   }
   return real(path, mode);
}

/*
 * open is interposed so a test can hold a waker between its bump and its
 * open, and hide other processes' entries in /proc.
 */
extern "C" int open(const char *path, int flags, ...)
{
   static auto real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
   mode_t mode = 0;
   if (flags & (O_CREAT | O_TMPFILE)) {
      va_list ap;
      va_start(ap, flags);
      mode = (mode_t)va_arg(ap, int);
      va_end(ap);
   }
   if (hideProc && strncmp(path, "/proc/", 6) == 0) {
      std::string own = "/proc/" + std::to_string(getpid()) + "/";
      if (strncmp(path, own.c_str(), own.size()) != 0) {
         errno = ENOENT;
         return -1;
      }
   }
   if (pauseInOpenForWrite && (flags & O_ACCMODE) == O_WRONLY) {
      pauseInOpenForWrite = false;
      Step(2, 3);
   }
   return real(path, flags, mode);
}

namespace {

int64_t NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool Exists(const std::string &p)
{
   struct stat st;
   return lstat(p.c_str(), &st) == 0;
}

/* What the processes share. */
struct Shared {
   SyncMutex mutex;
   SyncWaitQ wq;
   uint64_t counter;        /* changed only under the mutex */
   uint32_t childHolds;
   uint32_t childReady;
   uint32_t go;             /* start barrier for the hammering processes */
   int64_t childAcquiredMs;
   int64_t childWokenMs;
};

void *MapShared(const std::string &file, bool create)
{
   int fd = open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0600);
   if (fd < 0) {
      return NULL;
   }
   if (create && ftruncate(fd, sizeof(Shared)) != 0) {
      close(fd);
      return NULL;
   }
   void *p = mmap(NULL, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
   close(fd);
   return p == MAP_FAILED ? NULL : p;
}

const int kHammerRounds = 1000;

/*
 * Helper mode of this binary: SYNC_TEST_HELPER=<mode>:<mapping file>.  Runs
 * before main, so GoogleTest never starts in the helper.
 */
void HammerCounter(Shared *sh)
{
   for (int i = 0; i < kHammerRounds; i++) {
      if (!SyncMutex_Lock(&sh->mutex)) {
         _exit(2);
      }
      uint64_t v = sh->counter;
      if (i % 16 == 0) {
         usleep(50);   /* widen the window a lost update would need */
      }
      sh->counter = v + 1;
      if (!SyncMutex_Unlock(&sh->mutex)) {
         _exit(3);
      }
   }
}

__attribute__((constructor)) void HelperMode()
{
   const char *helperArg = getenv("SYNC_TEST_HELPER");
   if (helperArg == NULL) {
      return;
   }
   std::string s(helperArg);
   size_t colon = s.find(':');
   std::string mode = s.substr(0, colon);
   /* Map something first so the record lands at another address than in the parent. */
   void *pad = mmap(NULL, 1 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   (void)pad;
   Shared *sh = (Shared *)MapShared(s.substr(colon + 1), false);
   if (sh == NULL) {
      _exit(10);
   }
   if (mode == "hammer") {
      __atomic_fetch_add(&sh->childReady, 1, __ATOMIC_SEQ_CST);
      while (__atomic_load_n(&sh->go, __ATOMIC_SEQ_CST) == 0) {
         usleep(100);
      }
      HammerCounter(sh);
      _exit(0);
   }
   if (mode == "wait") {
      int fd = SyncWaitQ_Add(&sh->wq);
      if (fd < 0) {
         _exit(4);
      }
      __atomic_store_n(&sh->childReady, 1, __ATOMIC_SEQ_CST);
      struct pollfd p = {fd, POLLIN, 0};
      int r = poll(&p, 1, 10000);
      sh->childWokenMs = NowMs();
      SyncWaitQ_Remove(&sh->wq, fd);
      _exit(r == 1 ? 0 : 5);
   }
   _exit(11);
}

pid_t SpawnHelper(const std::string &mode, const std::string &file)
{
   pid_t pid = fork();
   if (pid == 0) {
      std::string env = "SYNC_TEST_HELPER=" + mode + ":" + file;
      char *envp[] = {(char *)env.c_str(), NULL};
      char *argv[] = {(char *)"sync_tests", NULL};
      execve("/proc/self/exe", argv, envp);
      _exit(12);
   }
   return pid;
}

int WaitExit(pid_t pid)
{
   int status = 0;
   if (waitpid(pid, &status, 0) != pid) {
      return -1;
   }
   return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct SyncTest : ::testing::Test {
   std::string dir;
   void SetUp() override
   {
      char tmpl[] = "/tmp/syncTestXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir = tmpl;
   }
   void TearDown() override
   {
      std::string cmd = "rm -rf '" + dir + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
   Shared *NewShared()
   {
      Shared *sh = (Shared *)MapShared(dir + "/map", true);
      EXPECT_NE(sh, nullptr);
      return sh;
   }
   template <class Pred> bool WaitFor(Pred pred, int ms = 5000)
   {
      for (int64_t end = NowMs() + ms; NowMs() < end; usleep(1000)) {
         if (pred()) {
            return true;
         }
      }
      return pred();
   }
};

TEST_F(SyncTest, ForkedWaiterIsWokenThroughItsFifo)
{
   Shared *sh = NewShared();
   ASSERT_NE(sh, nullptr);
   std::string path = dir + "/dbMx0";
   ASSERT_TRUE(SyncMutex_Init(&sh->mutex, path.c_str()));

   /* Unlocking with nobody waiting leaves no FIFO behind. */
   ASSERT_TRUE(SyncMutex_Lock(&sh->mutex));
   ASSERT_TRUE(SyncMutex_Unlock(&sh->mutex));
   EXPECT_FALSE(Exists(path + "."));

   ASSERT_TRUE(SyncMutex_Lock(&sh->mutex));
   pid_t pid = fork();
   if (pid == 0) {
      Bool ok = SyncMutex_Lock(&sh->mutex);
      sh->childAcquiredMs = NowMs();
      __atomic_store_n(&sh->childHolds, 1, __ATOMIC_SEQ_CST);
      _exit(ok && SyncMutex_Unlock(&sh->mutex) ? 0 : 1);
   }
   /* The sleeper creates the FIFO of generation 0: the path and a dot. */
   ASSERT_TRUE(WaitFor([&] { return Exists(path + "."); }));
   usleep(100 * 1000);
   EXPECT_EQ(__atomic_load_n(&sh->childHolds, __ATOMIC_SEQ_CST), 0u);

   int64_t unlockedMs = NowMs();
   ASSERT_TRUE(SyncMutex_Unlock(&sh->mutex));
   EXPECT_FALSE(Exists(path + "."));
   ASSERT_EQ(WaitExit(pid), 0);
   EXPECT_EQ(sh->childHolds, 1u);
   /* Woken, not found by the five-second re-check. */
   EXPECT_LT(sh->childAcquiredMs - unlockedMs, 2000);

   /* The next generation's FIFO is named with the digit 1. */
   ASSERT_TRUE(SyncMutex_Lock(&sh->mutex));
   int fd = SyncWaitQ_Add(&sh->mutex.wq);
   ASSERT_GE(fd, 0);
   EXPECT_TRUE(Exists(path + ".1"));
   EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
   ASSERT_TRUE(SyncWaitQ_Remove(&sh->mutex.wq, fd));
   ASSERT_TRUE(SyncMutex_Unlock(&sh->mutex));
   EXPECT_FALSE(Exists(path + ".1"));
   SyncMutex_Destroy(&sh->mutex);
   munmap(sh, sizeof *sh);
}

TEST_F(SyncTest, ExecedProcessesShareMutexAtDifferentAddresses)
{
   Shared *sh = NewShared();
   ASSERT_NE(sh, nullptr);
   ASSERT_TRUE(SyncMutex_Init(&sh->mutex, (dir + "/memMx").c_str()));
   pid_t a = SpawnHelper("hammer", dir + "/map");
   pid_t b = SpawnHelper("hammer", dir + "/map");
   ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&sh->childReady, __ATOMIC_SEQ_CST) == 2; }));
   __atomic_store_n(&sh->go, 1, __ATOMIC_SEQ_CST);
   HammerCounter(sh);
   EXPECT_EQ(WaitExit(a), 0);
   EXPECT_EQ(WaitExit(b), 0);
   EXPECT_EQ(sh->counter, 3u * kHammerRounds);
   SyncMutex_Destroy(&sh->mutex);
   munmap(sh, sizeof *sh);
}

TEST_F(SyncTest, ExecedWaiterOnNamedQueueIsWoken)
{
   Shared *sh = NewShared();
   ASSERT_NE(sh, nullptr);
   std::string path = dir + "/wq";
   ASSERT_TRUE(SyncWaitQ_Init(&sh->wq, path.c_str()));
   pid_t pid = SpawnHelper("wait", dir + "/map");
   ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&sh->childReady, __ATOMIC_SEQ_CST) == 1; }));
   usleep(50 * 1000);
   int64_t wokeAt = NowMs();
   ASSERT_TRUE(SyncWaitQ_WakeUp(&sh->wq));
   ASSERT_EQ(WaitExit(pid), 0);
   EXPECT_LT(sh->childWokenMs - wokeAt, 2000);
   EXPECT_FALSE(Exists(path + "."));
   SyncWaitQ_Destroy(&sh->wq);
   munmap(sh, sizeof *sh);
}

TEST_F(SyncTest, WaiterRegisteredBeforeWakeUpSeesIt)
{
   for (int named = 0; named < 2; named++) {
      SyncWaitQ wq;
      ASSERT_TRUE(SyncWaitQ_Init(&wq, named ? (dir + "/q").c_str() : NULL));
      int fd1 = SyncWaitQ_Add(&wq);
      int fd2 = SyncWaitQ_Add(&wq);
      ASSERT_GE(fd1, 0);
      ASSERT_GE(fd2, 0);
      struct pollfd p[2] = {{fd1, POLLIN, 0}, {fd2, POLLIN, 0}};
      EXPECT_EQ(poll(p, 2, 0), 0);
      ASSERT_TRUE(SyncWaitQ_WakeUp(&wq));
      EXPECT_EQ(poll(p, 2, 1000), 2) << "named " << named;
      EXPECT_TRUE(SyncWaitQ_Remove(&wq, fd1));
      EXPECT_TRUE(SyncWaitQ_Remove(&wq, fd2));
      /* Nobody registered since: nothing to do, and the new generation is quiet. */
      EXPECT_TRUE(SyncWaitQ_WakeUp(&wq));
      int fd3 = SyncWaitQ_Add(&wq);
      ASSERT_GE(fd3, 0);
      struct pollfd q = {fd3, POLLIN, 0};
      EXPECT_EQ(poll(&q, 1, 0), 0);
      EXPECT_TRUE(SyncWaitQ_Remove(&wq, fd3));
      SyncWaitQ_Destroy(&wq);
      EXPECT_FALSE(SyncWaitQ_Remove(&wq, 0));   /* not initialised any more */
   }
}

TEST_F(SyncTest, WakeUpWhileRegisteringGivesReadyDescriptor)
{
   std::string path = dir + "/q";
   SyncWaitQ wq;
   ASSERT_TRUE(SyncWaitQ_Init(&wq, path.c_str()));
   wakeInsideMkfifo = &wq;
   int fd = SyncWaitQ_Add(&wq);
   ASSERT_GE(fd, 0);
   EXPECT_EQ(wakeInsideMkfifo, nullptr);
   EXPECT_EQ(wq.seq, 1u);
   struct pollfd p = {fd, POLLIN, 0};
   EXPECT_EQ(poll(&p, 1, 0), 1);        /* the caller does not sleep */
   EXPECT_FALSE(Exists(path + "."));    /* the stale generation's FIFO is gone */
   EXPECT_TRUE(SyncWaitQ_Remove(&wq, fd));
   SyncWaitQ_Destroy(&wq);
}

TEST_F(SyncTest, LateRegistrantDoesNotHideFifoFromWaker)
{
   std::string path = dir + "/q";
   SyncWaitQ wq;
   ASSERT_TRUE(SyncWaitQ_Init(&wq, path.c_str()));
   int fdA = SyncWaitQ_Add(&wq);
   ASSERT_GE(fdA, 0);

   /*
    * B reads generation 0 and stops before its FIFO; the waker bumps seq
    * and stops before opening the FIFO; B then finds its generation stale
    * and finishes; then the waker goes on.
    */
   stage.store(0);
   int fdB = -1;
   std::thread b([&] {
      pauseInMkfifo = true;
      fdB = SyncWaitQ_Add(&wq);
      stage.store(3);
   });
   while (stage.load() < 1) {
      sched_yield();
   }
   pauseInOpenForWrite = true;
   EXPECT_TRUE(SyncWaitQ_WakeUp(&wq));
   b.join();
   EXPECT_FALSE(pauseInOpenForWrite);
   EXPECT_EQ(wq.seq, 1u);

   ASSERT_GE(fdB, 0);
   struct pollfd p[2] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}};
   EXPECT_EQ(poll(p, 2, 0), 2);
   EXPECT_TRUE(p[0].revents & POLLIN) << "the waiter registered first was not woken";
   EXPECT_TRUE(p[1].revents & POLLIN);
   EXPECT_FALSE(Exists(path + "."));
   EXPECT_TRUE(SyncWaitQ_Remove(&wq, fdA));
   EXPECT_TRUE(SyncWaitQ_Remove(&wq, fdB));
   SyncWaitQ_Destroy(&wq);
}

TEST_F(SyncTest, PathsThatDoNotFitAreRefused)
{
   SyncWaitQ wq;
   std::string longPath(SYNC_WAITQ_PATH_SIZE, 'p');
   EXPECT_FALSE(SyncWaitQ_Init(&wq, longPath.c_str()));
   longPath.resize(SYNC_WAITQ_PATH_SIZE - 1);
   EXPECT_TRUE(SyncWaitQ_Init(&wq, longPath.c_str()));
   char name[SYNC_WAITQ_FIFO_NAME_SIZE];
   EXPECT_TRUE(SyncWaitQ_FifoName(&wq, UINT64_MAX, name, sizeof name));
   EXPECT_EQ(std::string(name), longPath + ".ffffffffffffffff");
   SyncWaitQ_Destroy(&wq);
   EXPECT_DEATH(SyncWaitQ_Init(&wq, ""), "ASSERT .*sync.cc");
}

/* Something other than our FIFO at the name is never used nor written to. */
TEST_F(SyncTest, ForeignFilesAtTheFifoNameAreNotUsed)
{
   std::string path = dir + "/mx";
   std::string target = dir + "/target";
   int tfd = open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
   ASSERT_GE(tfd, 0);
   close(tfd);

   SyncWaitQ wq;
   ASSERT_TRUE(SyncWaitQ_Init(&wq, path.c_str()));
   ASSERT_EQ(symlink(target.c_str(), (path + ".").c_str()), 0);
   EXPECT_EQ(SyncWaitQ_Add(&wq), -1);
   unlink((path + ".").c_str());

   ASSERT_EQ(rename(target.c_str(), (path + ".").c_str()), 0);   /* a regular file */
   EXPECT_EQ(SyncWaitQ_Add(&wq), -1);
   wq.waiters = 1;
   EXPECT_FALSE(SyncWaitQ_WakeUp(&wq));
   struct stat st;
   EXPECT_NE(lstat((path + ".").c_str(), &st), 0);   /* removed, and ... */
   SyncWaitQ_Destroy(&wq);

   SyncMutex m;
   ASSERT_TRUE(SyncMutex_Init(&m, path.c_str()));
   ASSERT_TRUE(SyncMutex_Lock(&m));
   int rfd = open((path + ".").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
   ASSERT_GE(rfd, 0);
   close(rfd);
   EXPECT_FALSE(SyncMutex_Lock(&m));   /* refuses rather than sleeping on a plain file */
   ASSERT_EQ(stat((path + ".").c_str(), &st), 0);
   EXPECT_EQ(st.st_size, 0);           /* ... never written to */
   EXPECT_FALSE(SyncMutex_Unlock(&m)); /* released, but the wake-up was refused */
   EXPECT_EQ(m.holder, 0u);
   EXPECT_FALSE(Exists(path + "."));
   SyncMutex_Destroy(&m);
}

TEST_F(SyncTest, ThreadsContendOnAnonymousMutex)
{
   SyncMutex m;
   ASSERT_TRUE(SyncMutex_Init(&m, NULL));
   uint64_t counter = 0;
   auto work = [&] {
      for (int i = 0; i < 2000; i++) {
         ASSERT_TRUE(SyncMutex_Lock(&m));
         uint64_t v = counter;
         if (i % 64 == 0) {
            std::this_thread::yield();
         }
         counter = v + 1;
         ASSERT_TRUE(SyncMutex_Unlock(&m));
      }
   };
   std::thread t1(work), t2(work), t3(work);
   t1.join();
   t2.join();
   t3.join();
   EXPECT_EQ(counter, 6000u);
   SyncMutex_Destroy(&m);
}

TEST_F(SyncTest, SecondThreadSleepsUntilUnlockThenGetsLockPromptly)
{
   for (int named = 0; named < 2; named++) {
      SyncMutex m;
      ASSERT_TRUE(SyncMutex_Init(&m, named ? (dir + "/m").c_str() : NULL));
      ASSERT_TRUE(SyncMutex_Lock(&m));
      std::atomic<int64_t> gotAt{0};
      std::thread t([&] {
         EXPECT_TRUE(SyncMutex_Lock(&m));
         gotAt = NowMs();
         EXPECT_TRUE(SyncMutex_Unlock(&m));
      });
      ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&m.wq.waiters, __ATOMIC_SEQ_CST) == 1; }));
      usleep(50 * 1000);
      EXPECT_EQ(gotAt.load(), 0);
      int64_t at = NowMs();
      ASSERT_TRUE(SyncMutex_Unlock(&m));
      t.join();
      EXPECT_LT(gotAt.load() - at, 2000) << "named " << named;
      SyncMutex_Destroy(&m);
   }
}

/* A bounded wait ends when its time runs out, and takes a lock freed meanwhile at once. */
TEST_F(SyncTest, BoundedWaitEndsInTimeOrTakesTheFreedLock)
{
   for (int named = 0; named < 2; named++) {
      SCOPED_TRACE(named);
      SyncMutex m;
      ASSERT_TRUE(SyncMutex_Init(&m, named ? (dir + "/b").c_str() : NULL));
      EXPECT_EQ(SyncMutex_LockWithin(&m, 0), 1) << "a free lock is taken without waiting";
      int64_t t0 = NowMs();
      EXPECT_EQ(SyncMutex_LockWithin(&m, 0), 0);
      EXPECT_EQ(SyncMutex_LockWithin(&m, 60), 0);
      int64_t waited = NowMs() - t0;
      EXPECT_GE(waited, 60);
      EXPECT_LT(waited, 2000);
      std::atomic<int64_t> gotAt{0};
      std::thread t([&] {
         EXPECT_EQ(SyncMutex_LockWithin(&m, 60000), 1);
         gotAt = NowMs();
         EXPECT_TRUE(SyncMutex_Unlock(&m));
      });
      ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&m.wq.waiters, __ATOMIC_SEQ_CST) == 1; }));
      int64_t at = NowMs();
      ASSERT_TRUE(SyncMutex_Unlock(&m));
      t.join();
      EXPECT_LT(gotAt.load() - at, 2000) << "woken, not found by a re-check";
      SyncMutex_Destroy(&m);
   }
}

TEST_F(SyncTest, RecursiveMutexNeedsAsManyUnlocks)
{
   SyncRecMutex rm;
   ASSERT_TRUE(SyncRecMutex_Init(&rm, NULL));
   EXPECT_EQ(rm.ownerId, SYNC_REC_MUTEX_NO_OWNER);
   for (int i = 0; i < 3; i++) {
      ASSERT_TRUE(SyncRecMutex_Lock(&rm));
   }
   EXPECT_EQ(rm.refCount, 3u);
   std::atomic<bool> other{false};
   std::thread t([&] {
      EXPECT_TRUE(SyncRecMutex_Lock(&rm));
      other = true;
      EXPECT_EQ(rm.refCount, 1u);
      EXPECT_TRUE(SyncRecMutex_Unlock(&rm));
   });
   for (int i = 0; i < 3; i++) {
      usleep(20 * 1000);
      EXPECT_FALSE(other.load());
      ASSERT_TRUE(SyncRecMutex_Unlock(&rm));
   }
   t.join();
   EXPECT_TRUE(other.load());
   EXPECT_EQ(rm.refCount, 0u);
   EXPECT_EQ(rm.ownerId, SYNC_REC_MUTEX_NO_OWNER);

   /* Hand-over: a held lock given to another id can no longer be released by us. */
   ASSERT_TRUE(SyncRecMutex_Lock(&rm));
   uint32_t mine = SyncRecMutex_SetOwnerId(&rm, 12345);
   EXPECT_NE(mine, SYNC_REC_MUTEX_NO_OWNER);
   EXPECT_DEATH(SyncRecMutex_Unlock(&rm), "ASSERT .*sync.cc");
   EXPECT_EQ(SyncRecMutex_SetOwnerId(&rm, mine), 12345u);
   ASSERT_TRUE(SyncRecMutex_Unlock(&rm));
   EXPECT_DEATH(SyncRecMutex_Unlock(&rm), "ASSERT .*sync.cc");
   SyncRecMutex_Destroy(&rm);
}

/* A process that takes its locks and stops until killed. */
struct Holder {
   pid_t pid = -1;
   uint64_t identity = 0;
};

/* What a child holding the lock and the waiters share. */
struct Robust {
   SyncMutex mutex;
   SyncRecMutex rec;
   uint32_t held;
   int32_t results[2];
};

/* Shared with the children, its plain mutex anonymous; nullptr on failure. */
Robust *MapRobust()
{
   auto *r = (Robust *)mmap(nullptr, sizeof(Robust), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
   if (r == MAP_FAILED || !SyncMutex_Init(&r->mutex, NULL)) {
      return nullptr;
   }
   return r;
}

void UnmapRobust(Robust *r)
{
   SyncMutex_Destroy(&r->mutex);
   munmap(r, sizeof *r);
}

Holder HoldAndStop(Robust *r, int depth)
{
   Holder h;
   fflush(nullptr);
   h.pid = fork();
   if (h.pid == 0) {
      bool ok = SyncMutex_Lock(&r->mutex);
      for (int i = 0; i < depth; i++) {
         ok = ok && SyncRecMutex_Lock(&r->rec);
      }
      __atomic_store_n(&r->held, ok ? 1 : 2, __ATOMIC_SEQ_CST);
      for (;;) {
         pause();
      }
   }
   while (__atomic_load_n(&r->held, __ATOMIC_SEQ_CST) == 0) {
      usleep(1000);
   }
   h.identity = SyncMutex_ProcessIdentity(h.pid);
   return h;
}

/*
 * A process killed while it holds a lock: the lock passes to exactly one of
 * its waiters, told so, soon after the death (the holder's zombie counts as
 * dead); the recursive one with a depth of one for its new holder.
 */
TEST_F(SyncTest, ALockWhoseHolderDiedPassesToOneWaiter)
{
   auto *r = (Robust *)mmap(nullptr, sizeof(Robust), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
   ASSERT_NE(r, MAP_FAILED);
   ASSERT_TRUE(SyncMutex_Init(&r->mutex, (dir + "/dead").c_str()));
   ASSERT_TRUE(SyncRecMutex_Init(&r->rec, (dir + "/deadRec").c_str()));
   Holder h = HoldAndStop(r, 3);
   ASSERT_EQ(r->held, 1u);
   EXPECT_NE(h.identity, 0u);
   EXPECT_EQ(r->mutex.holder, h.identity);
   EXPECT_EQ(SyncMutex_LockRobust(&r->mutex, 0), SYNC_LOCK_TIMED_OUT) << "a live holder keeps it";

   pid_t waiters[2];
   for (int w = 0; w < 2; w++) {
      waiters[w] = fork();
      if (waiters[w] == 0) {
         int got = SyncMutex_LockRobust(&r->mutex, 20000);
         usleep(20 * 1000);   /* the other waiter's check meets the lock held */
         SyncMutex_Unlock(&r->mutex);
         r->results[w] = got;
         _exit(0);
      }
   }
   ASSERT_EQ(kill(h.pid, SIGKILL), 0);
   int64_t t0 = NowMs();
   /* Not reaped yet: a zombie holds nothing. */
   EXPECT_EQ(SyncRecMutex_LockRobust(&r->rec, 20000), SYNC_LOCK_HOLDER_DIED);
   EXPECT_LT(NowMs() - t0, 2000);
   EXPECT_EQ(r->rec.refCount, 1u);
   EXPECT_TRUE(SyncRecMutex_Lock(&r->rec));
   EXPECT_EQ(r->rec.refCount, 2u);
   EXPECT_TRUE(SyncRecMutex_Unlock(&r->rec));
   EXPECT_TRUE(SyncRecMutex_Unlock(&r->rec));
   EXPECT_EQ(r->rec.mutex.holder, 0u);
   EXPECT_EQ(SyncRecMutex_LockRobust(&r->rec, 0), SYNC_LOCK_TAKEN);
   EXPECT_TRUE(SyncRecMutex_Unlock(&r->rec));

   EXPECT_EQ(WaitExit(waiters[0]), 0);
   EXPECT_EQ(WaitExit(waiters[1]), 0);
   EXPECT_LT(NowMs() - t0, 5000);
   int died = (r->results[0] == SYNC_LOCK_HOLDER_DIED) + (r->results[1] == SYNC_LOCK_HOLDER_DIED);
   int taken = (r->results[0] == SYNC_LOCK_TAKEN) + (r->results[1] == SYNC_LOCK_TAKEN);
   EXPECT_EQ(died, 1) << r->results[0] << " " << r->results[1];
   EXPECT_EQ(taken, 1);
   EXPECT_EQ(WaitExit(h.pid), 128 + SIGKILL);
   EXPECT_TRUE(SyncMutex_Lock(&r->mutex)) << "an ordinary lock again";
   EXPECT_TRUE(SyncMutex_Unlock(&r->mutex));
   SyncMutex_Destroy(&r->mutex);
   SyncRecMutex_Destroy(&r->rec);
   munmap(r, sizeof *r);
}

/*
 * Who holds a lock is the holder's process, pid and start time: a thread of
 * the waiter's own process and a live process keep it however long they
 * hold it; a pid that now names another process holds nothing, and neither
 * does a dead process whose thread id a thread of this process now has.
 */
TEST_F(SyncTest, OnlyAnEndedHoldersLockIsTakenOver)
{
   auto *r = (Robust *)mmap(nullptr, sizeof(Robust), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
   ASSERT_NE(r, MAP_FAILED);
   ASSERT_TRUE(SyncMutex_Init(&r->mutex, NULL));
   ASSERT_TRUE(SyncRecMutex_Init(&r->rec, NULL));
   EXPECT_FALSE(SyncMutex_TakeFromDeadHolder(&r->mutex)) << "free";

   /* Another thread of this process. */
   ASSERT_TRUE(SyncMutex_Lock(&r->mutex));
   std::thread t([&] {
      EXPECT_EQ(SyncMutex_LockRobust(&r->mutex, 2 * SYNC_HOLDER_CHECK_MS), SYNC_LOCK_TIMED_OUT);
      EXPECT_FALSE(SyncMutex_TakeFromDeadHolder(&r->mutex));
   });
   t.join();
   ASSERT_TRUE(SyncMutex_Unlock(&r->mutex));

   /* A live process, and its pid under another start time. */
   Holder h = HoldAndStop(r, 1);
   ASSERT_EQ(r->held, 1u);
   EXPECT_EQ(SyncMutex_LockRobust(&r->mutex, 2 * SYNC_HOLDER_CHECK_MS), SYNC_LOCK_TIMED_OUT);
   EXPECT_FALSE(SyncMutex_TakeFromDeadHolder(&r->mutex));
   __atomic_store_n(&r->mutex.holder, h.identity ^ (1ull << 40), __ATOMIC_SEQ_CST);
   EXPECT_EQ(SyncMutex_LockRobust(&r->mutex, 5000), SYNC_LOCK_HOLDER_DIED) << "a reused pid";
   EXPECT_TRUE(SyncMutex_Unlock(&r->mutex));
   __atomic_store_n(&r->mutex.holder, h.identity & 0xFFFFFFFFu, __ATOMIC_SEQ_CST);
   EXPECT_EQ(SyncMutex_LockRobust(&r->mutex, 0), SYNC_LOCK_TIMED_OUT)
      << "its start time unknown where it took the lock";
   __atomic_store_n(&r->mutex.holder, 0, __ATOMIC_SEQ_CST);

   /* The dead holder's thread id is this thread's: no re-entry, a take-over. */
   ASSERT_EQ(kill(h.pid, SIGKILL), 0);
   EXPECT_EQ(WaitExit(h.pid), 128 + SIGKILL);
   EXPECT_EQ(SyncMutex_ProcessIdentity(h.pid), 0u) << "no such process";
   std::thread same([&] {
      ASSERT_TRUE(SyncRecMutex_Lock(&r->rec));
      uint32_t mine = r->rec.ownerId;
      EXPECT_TRUE(SyncRecMutex_Unlock(&r->rec));
      r->rec.ownerId = mine;
      r->rec.refCount = 4;
      r->rec.mutex.holder = h.identity;
      EXPECT_EQ(SyncRecMutex_LockRobust(&r->rec, 5000), SYNC_LOCK_HOLDER_DIED);
      EXPECT_EQ(r->rec.refCount, 1u);
      EXPECT_TRUE(SyncRecMutex_Unlock(&r->rec));
      EXPECT_EQ(r->rec.mutex.holder, 0u);
   });
   same.join();
   SyncMutex_Destroy(&r->mutex);
   SyncRecMutex_Destroy(&r->rec);
   munmap(r, sizeof *r);
}

/*
 * Where /proc shows no entry for a process that exists, its start time is
 * unknown: the process keeps its lock while it runs, and loses it once it
 * has ended.
 */
TEST_F(SyncTest, AHolderHiddenFromProcKeepsItsLock)
{
   Robust *r = MapRobust();
   ASSERT_NE(r, nullptr);
   Holder h = HoldAndStop(r, 0);
   ASSERT_EQ(r->held, 1u);
   hideProc = true;
   EXPECT_EQ(SyncMutex_ProcessIdentity(h.pid), (uint64_t)(uint32_t)h.pid);
   EXPECT_EQ(SyncMutex_LockRobust(&r->mutex, 0), SYNC_LOCK_TIMED_OUT);
   EXPECT_FALSE(SyncMutex_TakeFromDeadHolder(&r->mutex));
   EXPECT_EQ(kill(h.pid, SIGKILL), 0);
   EXPECT_EQ(WaitExit(h.pid), 128 + SIGKILL);
   EXPECT_EQ(SyncMutex_LockRobust(&r->mutex, 0), SYNC_LOCK_HOLDER_DIED);
   hideProc = false;
   EXPECT_TRUE(SyncMutex_Unlock(&r->mutex));
   UnmapRobust(r);
}

/*
 * A stopped holder keeps its lock for as long as it stays stopped: its
 * waiters tell it from one that runs or sleeps, one that has ended, one
 * whose pid another process has since, and from their own process.
 */
TEST_F(SyncTest, AStoppedHolderIsToldFromOneThatRuns)
{
   Robust *r = MapRobust();
   ASSERT_NE(r, nullptr);
   Holder h = HoldAndStop(r, 0);
   ASSERT_EQ(r->held, 1u);
   EXPECT_FALSE(SyncMutex_IdentityStopped(h.identity)) << "asleep in pause";
   int status;
   ASSERT_EQ(kill(h.pid, SIGSTOP), 0);
   ASSERT_EQ(waitpid(h.pid, &status, WUNTRACED), h.pid);
   EXPECT_TRUE(SyncMutex_IdentityStopped(h.identity));
   EXPECT_TRUE(SyncMutex_IdentityStopped(h.identity & 0xFFFFFFFFu)) << "its start time unknown";
   EXPECT_FALSE(SyncMutex_IdentityStopped(h.identity ^ (1ull << 40))) << "a reused pid";
   EXPECT_FALSE(SyncMutex_IdentityStopped(SyncMutex_ProcessIdentity(getpid()))) << "this process";
   ASSERT_EQ(kill(h.pid, SIGCONT), 0);
   ASSERT_EQ(waitpid(h.pid, &status, WCONTINUED), h.pid);
   EXPECT_FALSE(SyncMutex_IdentityStopped(h.identity)) << "going on";
   ASSERT_EQ(kill(h.pid, SIGKILL), 0);
   EXPECT_EQ(WaitExit(h.pid), 128 + SIGKILL);
   EXPECT_FALSE(SyncMutex_IdentityStopped(h.identity)) << "ended";
   UnmapRobust(r);
}

TEST_F(SyncTest, MisuseIsAnAssertion)
{
   SyncWaitQ wq;
   memset(&wq, 0, sizeof wq);
   EXPECT_DEATH(SyncWaitQ_Add(&wq), "ASSERT .*sync.cc");
   EXPECT_DEATH(SyncWaitQ_WakeUp(&wq), "ASSERT .*sync.cc");
   EXPECT_DEATH(SyncMutex_Lock(NULL), "ASSERT .*sync.cc");
}

}  // namespace

/*
 * Test fixture shared by the pool and container tests: a shared heap in a
 * MAP_SHARED mapping of a temporary file, with its SyncMutex in the mapping's
 * first bytes, so a forked child can map the same file (at another address)
 * and work on the same data.
 */
#ifndef QARSEN_MEMPOOL_TESTS_POOLTESTUTIL_H
#define QARSEN_MEMPOOL_TESTS_POOLTESTUTIL_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "mempool/mempool.h"
#include "sync/sync.h"

/* Mapping layout: the mutex, a few handle slots for the test, then the heap. */
struct SharedMapHdr {
   SyncMutex mutex;
   uint32_t slots[8];
};
static const size_t kSharedHeapOffset = (sizeof(SharedMapHdr) + 63) & ~(size_t)63;

class SharedRegion {
public:
   explicit SharedRegion(size_t size) : mapSize_(size)
   {
      const char *tmp = getenv("TMPDIR");
      std::string tmpl = std::string(tmp != NULL && *tmp ? tmp : "/tmp") + "/poolTestXXXXXX";
      char *d = mkdtemp(&tmpl[0]);
      EXPECT_NE(d, nullptr);
      dir_ = tmpl;
      file_ = dir_ + "/map";
      fd_ = open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      EXPECT_GE(fd_, 0);
      EXPECT_EQ(ftruncate(fd_, (off_t)size), 0);
      base_ = Map();
      EXPECT_TRUE(SyncMutex_Init(&Hdr()->mutex, (dir_ + "/memMx").c_str()));
      MemPool_InitOnSharedHeap(&pool_, Heap(), size - kSharedHeapOffset, &Hdr()->mutex);
   }

   ~SharedRegion()
   {
      SyncMutex_Destroy(&Hdr()->mutex);
      munmap(base_, mapSize_);
      close(fd_);
      unlink(file_.c_str());
      std::string cmd = "rm -rf '" + dir_ + "'";
      (void)system(cmd.c_str());
   }

   /* A new mapping of the same file, at an address of the system's choice. */
   char *Map() const
   {
      void *p = mmap(NULL, mapSize_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
      EXPECT_NE(p, MAP_FAILED);
      return (char *)p;
   }

   /* A pool over another mapping of the region, attaching without formatting. */
   void Attach(char *base, MemPool *mp) const
   {
      MemPool_InitOnSharedHeap(mp, base + kSharedHeapOffset, 0,
                               &((SharedMapHdr *)base)->mutex);
   }

   SharedMapHdr *Hdr() const { return (SharedMapHdr *)base_; }
   char *Heap() const { return base_ + kSharedHeapOffset; }
   MemPool *Pool() { return &pool_; }
   size_t MapSize() const { return mapSize_; }
   const std::string &Dir() const { return dir_; }

private:
   size_t mapSize_;
   std::string dir_;
   std::string file_;
   int fd_ = -1;
   char *base_ = nullptr;
   MemPool pool_;
};

/*
 * Runs fn in a forked child and returns its exit status (fn's result as the
 * status: 0 for success).  The child leaves with _exit so that nothing of the
 * parent's test state runs twice.
 */
template <class Fn>
static int
RunInChild(Fn fn)
{
   fflush(NULL);
   pid_t pid = fork();
   if (pid == 0) {
      _exit(fn());
   }
   int status = 0;
   EXPECT_EQ(waitpid(pid, &status, 0), pid);
   return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Parameter of the container tests: which kind of pool they run in. */
enum class PoolKind { Private, Shared };

static inline void
PrintTo(PoolKind k, std::ostream *os)
{
   *os << (k == PoolKind::Private ? "private pool" : "shared pool");
}

static inline std::string
PoolKindName(const testing::TestParamInfo<PoolKind> &info)
{
   return info.param == PoolKind::Private ? "Private" : "Shared";
}

/* Fixture base: a pool of the parameter's kind, fresh for each test. */
class PoolParamTest : public testing::TestWithParam<PoolKind> {
protected:
   void SetUp() override
   {
      if (GetParam() == PoolKind::Shared) {
         region_ = new SharedRegion(8 << 20);
         pool_ = *region_->Pool();
      } else {
         MemPool_InitOnStdHeap(&pool_);
      }
   }
   void TearDown() override { delete region_; }

   MemPool *Pool() { return &pool_; }

   SharedRegion *region_ = nullptr;
   MemPool pool_;
};

#endif

/*
 * The two pools the pool-container benchmarks compare: a shared heap in an
 * anonymous shared mapping, locked as a shared database's is, and the
 * process heap.
 */
#ifndef QARSEN_BENCH_BENCHPOOLS_H
#define QARSEN_BENCH_BENCHPOOLS_H

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "mempool/mempool.h"
#include "sync/sync.h"

/* Directory of the shared heap's lock, removed by BenchRemovePoolDir. */
inline std::string &
BenchPoolDir()
{
   static std::string dir;
   return dir;
}

inline MemPool *
BenchSharedPool()
{
   static MemPool mp;
   static bool done = false;
   if (!done) {
      size_t size = 256 << 20;
      char *base = (char *)mmap(NULL, size, PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      SyncMutex *mx = (SyncMutex *)base;
      char dir[] = "/tmp/benchPoolXXXXXX";
      BenchPoolDir() = mkdtemp(dir);
      std::string path = BenchPoolDir() + "/memMx";
      SyncMutex_Init(mx, path.c_str());
      MemPool_InitOnSharedHeap(&mp, base + 4096, size - 4096, mx);
      done = true;
   }
   return &mp;
}

inline MemPool *
BenchStdPool()
{
   static MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   return &mp;
}

inline void
BenchRemovePoolDir()
{
   if (!BenchPoolDir().empty()) {
      rmdir(BenchPoolDir().c_str());
   }
}

#endif

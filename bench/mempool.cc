/*
 * Pool allocation against malloc/free: a window of live blocks in which a
 * random block is freed and a new one of random size (16 to 4096 bytes)
 * allocated, in a shared heap (locked by a named SyncMutex, as a shared
 * database's heap is) and in the process heap.  Prints the ratios at the end
 * (target for the shared heap: at most 3x).
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchPools.h"
#include "benchUtil.h"

#include "mempool/mempool.h"
#include "sync/sync.h"

namespace {

const int kLive = 2048;
const int kOps = 1 << 16;

struct Script {
   std::vector<uint32_t> slot;
   std::vector<uint32_t> size;
};

const Script &
Ops()
{
   static Script s = [] {
      Script sc;
      std::mt19937 rng(9);
      for (int i = 0; i < kOps; i++) {
         sc.slot.push_back(rng() % kLive);
         sc.size.push_back(16 + rng() % (4096 - 16 + 1));
      }
      return sc;
   }();
   return s;
}

MemPool *SharedPool() { return BenchSharedPool(); }
MemPool *StdPool() { return BenchStdPool(); }

void
PoolMix(benchmark::State &state, MemPool *mp)
{
   const Script &s = Ops();
   std::vector<void *> live(kLive);
   for (int i = 0; i < kLive; i++) {
      live[i] = mp->Malloc(mp, s.size[i]);
   }
   for (auto _ : state) {
      for (int i = 0; i < kOps; i++) {
         void *&p = live[s.slot[i]];
         mp->Free(mp, p);
         p = mp->Malloc(mp, s.size[i]);
         *(volatile char *)p = 1;
      }
   }
   for (void *p : live) {
      mp->Free(mp, p);
   }
   state.SetItemsProcessed(state.iterations() * kOps);
}

void BM_SharedHeapMix(benchmark::State &state) { PoolMix(state, SharedPool()); }
void BM_StdHeapPoolMix(benchmark::State &state) { PoolMix(state, StdPool()); }

void
BM_MallocMix(benchmark::State &state)
{
   const Script &s = Ops();
   std::vector<void *> live(kLive);
   for (int i = 0; i < kLive; i++) {
      live[i] = malloc(s.size[i]);
   }
   for (auto _ : state) {
      for (int i = 0; i < kOps; i++) {
         void *&p = live[s.slot[i]];
         free(p);
         p = malloc(s.size[i]);
         *(volatile char *)p = 1;
      }
   }
   for (void *p : live) {
      free(p);
   }
   state.SetItemsProcessed(state.iterations() * kOps);
}

BENCHMARK(BM_MallocMix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedHeapMix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdHeapPoolMix)->Unit(benchmark::kMillisecond);

}  // namespace

int
main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("shared heap alloc/free mix", "BM_SharedHeapMix", "BM_MallocMix", 34, 3);
   Ratio("process heap alloc/free mix", "BM_StdHeapPoolMix", "BM_MallocMix", 34, 3);
   benchmark::Shutdown();
   BenchRemovePoolDir();
   return 0;
}

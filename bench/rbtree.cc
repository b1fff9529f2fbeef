/*
 * String red-black tree insert and find against std::multimap<std::string,
 * uint32_t> on Tarn-like paths, in the process heap and in a shared heap.
 * Prints each ratio to the baseline at the end (target: at most 2x).
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchPools.h"
#include "benchUtil.h"

#include "mempool/mempool.h"
#include "rbtree/rbtree.h"
#include "sync/sync.h"

namespace {

// Size of the key set and also of one lookup pass, so iterations times kKeys is the number of
// single operations in the insert and find benchmarks alike.
const int kKeys = 50000;

// Builds the paths on the first call and returns the same vector afterwards. The fixed seed gives
// every run the same keys. The random part has only 5000 values, so about ten keys share each
// prefix, but the running index in dev%u keeps every path distinct.
const std::vector<std::string> &
Keys()
{
   static std::vector<std::string> keys = [] {
      std::vector<std::string> k;
      std::mt19937 rng(1);
      for (int i = 0; i < kKeys; i++) {
         char buf[64];
         snprintf(buf, sizeof buf, "/vm/#%u/cfg/dev%u/val/", (unsigned)(rng() % 5000), (unsigned)i);
         k.push_back(buf);
      }
      return k;
   }();
   return keys;
}

// A permutation of Keys(), so every lookup hits, in an order unrelated to insertion.
const std::vector<std::string> &
Lookups()
{
   static std::vector<std::string> l = [] {
      std::vector<std::string> k = Keys();
      std::shuffle(k.begin(), k.end(), std::mt19937(2));
      return k;
   }();
   return l;
}

MemPool *SharedPool() { return BenchSharedPool(); }
MemPool *StdPool() { return BenchStdPool(); }

// Each iteration fills a new tree from empty, so the tree allocation and kKeys inserts are timed.
// Keys() is called before the loop to keep building the strings out of the first iteration.
void
RbtInsert(benchmark::State &state, MemPool *mp)
{
   const auto &keys = Keys();
   for (auto _ : state) {
      Rbtree *t = RBT_AllocTreeEx(mp);
      for (int i = 0; i < kKeys; i++) {
         RBT_Insert(t, keys[i].c_str(), (uint32_t)i);
      }
      // Teardown grows with the number of nodes and would otherwise count as insert cost.
      state.PauseTiming();
      RBT_FreeTree(t);
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * kKeys);
}

void
RbtFind(benchmark::State &state, MemPool *mp)
{
   Rbtree *t = RBT_AllocTreeEx(mp);
   for (int i = 0; i < kKeys; i++) {
      RBT_Insert(t, Keys()[i].c_str(), (uint32_t)i);
   }
   const auto &look = Lookups();
   uint64_t sum = 0;
   for (auto _ : state) {
      for (const auto &k : look) {
         // The result is dereferenced unchecked, which holds only while each lookup key was
         // inserted above.
         sum += RBT_Find(t, k.c_str())->val;
      }
   }
   // Using the sum keeps the compiler from dropping the lookups as dead code.
   benchmark::DoNotOptimize(sum);
   state.SetItemsProcessed(state.iterations() * kKeys);
   RBT_FreeTree(t);
}

// The pool is obtained as an argument, before the timed loop begins, so setting it up is not
// measured.
void BM_RbtInsert(benchmark::State &state) { RbtInsert(state, StdPool()); }
void BM_RbtInsertShared(benchmark::State &state) { RbtInsert(state, SharedPool()); }
void BM_RbtFind(benchmark::State &state) { RbtFind(state, StdPool()); }
void BM_RbtFindShared(benchmark::State &state) { RbtFind(state, SharedPool()); }

/* The baseline is handed C strings too, as the tree's callers have them. */
void
BM_MultimapInsert(benchmark::State &state)
{
   const auto &keys = Keys();
   for (auto _ : state) {
      auto *m = new std::multimap<std::string, uint32_t>;
      for (int i = 0; i < kKeys; i++) {
         m->emplace(keys[i].c_str(), (uint32_t)i);
      }
      state.PauseTiming();
      delete m;
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * kKeys);
}

void
BM_MultimapFind(benchmark::State &state)
{
   std::multimap<std::string, uint32_t> m;
   for (int i = 0; i < kKeys; i++) {
      m.emplace(Keys()[i], (uint32_t)i);
   }
   const auto &look = Lookups();
   uint64_t sum = 0;
   for (auto _ : state) {
      for (const auto &k : look) {
         // k is already a std::string, so no temporary is built per lookup.
         sum += m.find(k)->second;
      }
   }
   benchmark::DoNotOptimize(sum);
   state.SetItemsProcessed(state.iterations() * kKeys);
}

// The function names registered here are the strings main passes to Ratio, so rename both
// together.
BENCHMARK(BM_MultimapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbtInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbtInsertShared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbtFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RbtFindShared)->Unit(benchmark::kMillisecond);

}  // namespace

int
main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   // Both insert variants are compared with one multimap run, and both find variants with another.
   Ratio("rbtree insert (process heap)", "BM_RbtInsert", "BM_MultimapInsert", 34, 2);
   Ratio("rbtree insert (shared heap)", "BM_RbtInsertShared", "BM_MultimapInsert", 34, 2);
   Ratio("rbtree find (process heap)", "BM_RbtFind", "BM_MultimapFind", 34, 2);
   Ratio("rbtree find (shared heap)", "BM_RbtFindShared", "BM_MultimapFind", 34, 2);
   benchmark::Shutdown();
   BenchRemovePoolDir();
   return 0;
}

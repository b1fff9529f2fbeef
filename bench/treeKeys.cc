/*
 * The integer and pointer red-black trees against std::multimap of the
 * same key and value types, insert and find of 10^3 to 10^6 random keys,
 * in the process heap and in a shared heap.  Prints each ratio to the
 * baseline of the same size (target: at most 3x at every size, so the
 * trees grow as log n like the baseline).
 */
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchPools.h"
#include "benchUtil.h"

#include "rbtree/rbtVoidPtr.h"
#include "tarn/rbtpfp.h"

namespace {

const int kSizes[] = { 1000, 10000, 100000, 1000000 };

/* n distinct random keys (as 64-bit words) and a shuffled order to look them up in. */
struct KeySet {
   std::vector<uint64_t> keys;
   std::vector<uint64_t> lookups;
};

const KeySet &
Keys(int n)
{
   static std::map<int, KeySet> sets;
   KeySet &s = sets[n];
   if (s.keys.empty()) {
      std::mt19937_64 rng(n);
      for (int i = 0; i < n; i++) {
         s.keys.push_back(rng());
      }
      s.lookups = s.keys;
      std::shuffle(s.lookups.begin(), s.lookups.end(), std::mt19937(2));
   }
   return s;
}

struct Int32Tree {
   typedef RbtInt32 Tree;
   static Tree *Alloc(MemPool *mp) { return RbtInt32_AllocTreeEx(mp); }
   static void Free(Tree *t) { RbtInt32_FreeTree(t); }
   static void Insert(Tree *t, uint64_t k, uintptr_t v) { RbtInt32_Insert(t, (int32_t)k, v); }
   static uintptr_t Find(Tree *t, uint64_t k) { return RbtInt32_GetVal(t, RbtInt32_Find(t, (int32_t)k)); }
};

struct VoidPtrTree {
   typedef RbtVoidPtr Tree;
   static Tree *Alloc(MemPool *mp) { return RbtVoidPtr_AllocTreeEx(mp); }
   static void Free(Tree *t) { RbtVoidPtr_FreeTree(t); }
   static void Insert(Tree *t, uint64_t k, uintptr_t v) { RbtVoidPtr_Insert(t, (void *)k, (void *)v); }
   static uintptr_t Find(Tree *t, uint64_t k)
   {
      return (uintptr_t)RbtVoidPtr_GetVal(t, RbtVoidPtr_Find(t, (void *)k));
   }
};

template <class T>
void
TreeInsert(benchmark::State &state, MemPool *mp)
{
   const KeySet &s = Keys((int)state.range(0));
   for (auto _ : state) {
      typename T::Tree *t = T::Alloc(mp);
      for (size_t i = 0; i < s.keys.size(); i++) {
         T::Insert(t, s.keys[i], i);
      }
      state.PauseTiming();
      T::Free(t);
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)s.keys.size());
}

template <class T>
void
TreeFind(benchmark::State &state, MemPool *mp)
{
   const KeySet &s = Keys((int)state.range(0));
   typename T::Tree *t = T::Alloc(mp);
   for (size_t i = 0; i < s.keys.size(); i++) {
      T::Insert(t, s.keys[i], i);
   }
   uint64_t sum = 0;
   for (auto _ : state) {
      for (uint64_t k : s.lookups) {
         sum += T::Find(t, k);
      }
   }
   benchmark::DoNotOptimize(sum);
   state.SetItemsProcessed(state.iterations() * (int64_t)s.keys.size());
   T::Free(t);
}

template <class K>
void
MapInsert(benchmark::State &state)
{
   const KeySet &s = Keys((int)state.range(0));
   for (auto _ : state) {
      auto *m = new std::multimap<K, uintptr_t>;
      for (size_t i = 0; i < s.keys.size(); i++) {
         m->emplace((K)s.keys[i], i);
      }
      state.PauseTiming();
      delete m;
      state.ResumeTiming();
   }
   state.SetItemsProcessed(state.iterations() * (int64_t)s.keys.size());
}

template <class K>
void
MapFind(benchmark::State &state)
{
   const KeySet &s = Keys((int)state.range(0));
   std::multimap<K, uintptr_t> m;
   for (size_t i = 0; i < s.keys.size(); i++) {
      m.emplace((K)s.keys[i], i);
   }
   uint64_t sum = 0;
   for (auto _ : state) {
      for (uint64_t k : s.lookups) {
         sum += m.find((K)k)->second;
      }
   }
   benchmark::DoNotOptimize(sum);
   state.SetItemsProcessed(state.iterations() * (int64_t)s.keys.size());
}

void BM_Int32Insert(benchmark::State &s) { TreeInsert<Int32Tree>(s, BenchStdPool()); }
void BM_Int32InsertShared(benchmark::State &s) { TreeInsert<Int32Tree>(s, BenchSharedPool()); }
void BM_Int32Find(benchmark::State &s) { TreeFind<Int32Tree>(s, BenchStdPool()); }
void BM_Int32FindShared(benchmark::State &s) { TreeFind<Int32Tree>(s, BenchSharedPool()); }
void BM_PtrInsert(benchmark::State &s) { TreeInsert<VoidPtrTree>(s, BenchStdPool()); }
void BM_PtrInsertShared(benchmark::State &s) { TreeInsert<VoidPtrTree>(s, BenchSharedPool()); }
void BM_PtrFind(benchmark::State &s) { TreeFind<VoidPtrTree>(s, BenchStdPool()); }
void BM_PtrFindShared(benchmark::State &s) { TreeFind<VoidPtrTree>(s, BenchSharedPool()); }
void BM_MultimapInt32Insert(benchmark::State &s) { MapInsert<int32_t>(s); }
void BM_MultimapInt32Find(benchmark::State &s) { MapFind<int32_t>(s); }
void BM_MultimapPtrInsert(benchmark::State &s) { MapInsert<uintptr_t>(s); }
void BM_MultimapPtrFind(benchmark::State &s) { MapFind<uintptr_t>(s); }

#define SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_MultimapInt32Insert) SIZES;
BENCHMARK(BM_Int32Insert) SIZES;
BENCHMARK(BM_Int32InsertShared) SIZES;
BENCHMARK(BM_MultimapInt32Find) SIZES;
BENCHMARK(BM_Int32Find) SIZES;
BENCHMARK(BM_Int32FindShared) SIZES;
BENCHMARK(BM_MultimapPtrInsert) SIZES;
BENCHMARK(BM_PtrInsert) SIZES;
BENCHMARK(BM_PtrInsertShared) SIZES;
BENCHMARK(BM_MultimapPtrFind) SIZES;
BENCHMARK(BM_PtrFind) SIZES;
BENCHMARK(BM_PtrFindShared) SIZES;

}  // namespace

int
main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   static const struct { const char *what, *ours, *base; } rows[] = {
      { "int32 insert (process heap)", "BM_Int32Insert", "BM_MultimapInt32Insert" },
      { "int32 insert (shared heap)", "BM_Int32InsertShared", "BM_MultimapInt32Insert" },
      { "int32 find (process heap)", "BM_Int32Find", "BM_MultimapInt32Find" },
      { "int32 find (shared heap)", "BM_Int32FindShared", "BM_MultimapInt32Find" },
      { "pointer insert (process heap)", "BM_PtrInsert", "BM_MultimapPtrInsert" },
      { "pointer insert (shared heap)", "BM_PtrInsertShared", "BM_MultimapPtrInsert" },
      { "pointer find (process heap)", "BM_PtrFind", "BM_MultimapPtrFind" },
      { "pointer find (shared heap)", "BM_PtrFindShared", "BM_MultimapPtrFind" },
   };
   for (const auto &r : rows) {
      for (int n : kSizes) {
         std::string what = std::string(r.what) + " n=" + std::to_string(n);
         std::string ours = std::string(r.ours) + "/" + std::to_string(n);
         std::string base = std::string(r.base) + "/" + std::to_string(n);
         Ratio(what.c_str(), ours.c_str(), base.c_str(), 44, 3);
      }
   }
   benchmark::Shutdown();
   BenchRemovePoolDir();
   return 0;
}

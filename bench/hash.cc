/*
 * Hash table lookups and insert/remove cycles against std::unordered_map,
 * at one and at four entries per bucket.  Prints the ratios at the end.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "benchUtil.h"
#include "misc/hashTable.h"

namespace {

// Times a prefilled HashTable and a prefilled std::unordered_map on the same string keys, probed
// in the same pseudo-random order. Each benchmark turns its argument, the entries per bucket, into
// a bucket count or load factor and fills its table before the timed loop. main then compares
// matching timings and prints each ratio with its goal.
const uint32_t kEntries = 16384;

struct Keys {
   std::vector<std::string> keys;      /* present */
   std::vector<std::string> absent;    /* never inserted */
   std::vector<uint32_t> order;        /* random probe order */
   Keys()
   {
      for (uint32_t i = 0; i < kEntries; i++) {
         // The multiplier is odd, so the product modulo 2^32 differs for every i and no key
         // repeats: 1 gives 2654435761, 2 wraps to 1013904226.
         keys.push_back("guestOS.key" + std::to_string(i * 2654435761u));
         absent.push_back("other.key" + std::to_string(i));
      }
      // The fixed seed gives the same order in every run; an index may occur in it more than once.
      std::mt19937 rng(1);
      for (uint32_t i = 0; i < kEntries; i++) {
         order.push_back(rng() % kEntries);
      }
   }
};

const Keys &TheKeys()
{
   static Keys k;
   return k;
}

HashTable *Filled(uint32_t buckets)
{
   HashTable *ht = Hash_Alloc(buckets, NULL);
   const Keys &k = TheKeys();
   for (uint32_t i = 0; i < kEntries; i++) {
      Hash_Insert(ht, k.keys[i].c_str(), (void *)(uintptr_t)(i + 1));
   }
   return ht;
}

void BM_HashLookup(benchmark::State &state)
{
   const uint32_t load = (uint32_t)state.range(0);
   HashTable *ht = Filled(kEntries / load);
   const Keys &k = TheKeys();
   uint32_t i = 0;
   for (auto _ : state) {
      void *data;
      uint32_t j = k.order[i++ % kEntries];
      // One iteration is a hit plus a miss, so the reported time covers two lookups.
      benchmark::DoNotOptimize(Hash_Lookup(ht, k.keys[j].c_str(), &data));
      benchmark::DoNotOptimize(Hash_Lookup(ht, k.absent[j].c_str(), &data));
   }
   Hash_Free(ht);
}

void BM_StdLookup(benchmark::State &state)
{
   const uint32_t load = (uint32_t)state.range(0);
   std::unordered_map<std::string, void *> m;
   // The factor must be set before reserve, which sizes the buckets from it: at 4, 16384 entries
   // need 4096 buckets, while the default of 1 would already have allocated at least 16384.
   m.max_load_factor((float)load);
   m.reserve(kEntries);
   const Keys &k = TheKeys();
   for (uint32_t i = 0; i < kEntries; i++) {
      m.emplace(k.keys[i], (void *)(uintptr_t)(i + 1));
   }
   uint32_t i = 0;
   for (auto _ : state) {
      uint32_t j = k.order[i++ % kEntries];
      benchmark::DoNotOptimize(m.find(k.keys[j]));
      benchmark::DoNotOptimize(m.find(k.absent[j]));
   }
}

void BM_HashInsertRemove(benchmark::State &state)
{
   const uint32_t load = (uint32_t)state.range(0);
   HashTable *ht = Filled(kEntries / load);
   const Keys &k = TheKeys();
   uint32_t i = 0;
   for (auto _ : state) {
      const char *key = k.absent[k.order[i++ % kEntries]].c_str();
      Hash_Insert(ht, key, (void *)1);
      // Removing the key restores 16384 entries, so a key that comes up again in the order is
      // again a fresh insert.
      Hash_Remove(ht, key);
   }
   Hash_Free(ht);
}

void BM_StdInsertRemove(benchmark::State &state)
{
   const uint32_t load = (uint32_t)state.range(0);
   std::unordered_map<std::string, void *> m;
   m.max_load_factor((float)load);
   // The extra place covers the entry that each cycle adds, so no rehash falls inside the timed
   // loop.
   m.reserve(kEntries + 1);
   const Keys &k = TheKeys();
   for (uint32_t i = 0; i < kEntries; i++) {
      m.emplace(k.keys[i], (void *)(uintptr_t)(i + 1));
   }
   uint32_t i = 0;
   for (auto _ : state) {
      const std::string &key = k.absent[k.order[i++ % kEntries]];
      m.emplace(key, (void *)1);
      m.erase(key);
   }
}

BENCHMARK(BM_HashLookup)->Arg(1)->Arg(4)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_StdLookup)->Arg(1)->Arg(4)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_HashInsertRemove)->Arg(1)->Arg(4)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_StdInsertRemove)->Arg(1)->Arg(4)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   /* One entry per bucket is the table's intended load; four is the worst it is sized for. */
   struct Goal {
      const char *what, *ours, *base;
      double goal;
   } goals[] = {
      { "hash lookup (hit+miss), 1 per bucket", "BM_HashLookup/1", "BM_StdLookup/1", 1.2 },
      { "hash insert+remove, 1 per bucket", "BM_HashInsertRemove/1", "BM_StdInsertRemove/1", 1.5 },
      { "hash lookup (hit+miss), 4 per bucket", "BM_HashLookup/4", "BM_StdLookup/4", 1.5 },
      { "hash insert+remove, 4 per bucket", "BM_HashInsertRemove/4", "BM_StdInsertRemove/4", 1.5 },
   };
   for (const Goal &g : goals) {
      double r = rep.Ratio(g.ours, g.base);
      // The verdict uses the unrounded ratio: 1.204 against 1.2 prints as 1.20x but is NOT MET. A
      // ratio of 0 is NOT MET as well.
      printf("%s: %.2fx std::unordered_map (goal <= %.1fx): %s\n", g.what, r, g.goal,
             r > 0 && r <= g.goal ? "met" : "NOT MET");
   }
   return 0;
}

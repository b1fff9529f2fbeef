/*
 * KilnorHandle_Create + KilnorHandle_Release with 100, 10 000 and 100 000
 * other handles alive, against malloc + free of the record's size: the pair
 * should stay within 10x of the allocator and flat over the live count (the
 * free list makes both a list operation under one lock).
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdlib.h>

#include <vector>

#include "kilnor/kilnorInt.h"

namespace {

std::vector<KilnorHandle> live;

void
SetLive(size_t n)
{
   while (live.size() > n) {
      KILNOR_RELEASE(live.back());
      live.pop_back();
   }
   while (live.size() < n) {
      live.push_back(KilnorHandle_Create(KILNOR_HANDLETYPE_VM, NULL, NULL, NULL)->id);
   }
}

void BM_HandleCreateRelease(benchmark::State &state)
{
   SetLive((size_t)state.range(0));
   for (auto _ : state) {
      KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_VM, NULL, NULL, NULL);
      benchmark::DoNotOptimize(rec);
      KilnorHandle_Release(rec->id, __FILE__, __LINE__);
   }
}

void BM_MallocFree(benchmark::State &state)
{
   for (auto _ : state) {
      void *p = malloc(sizeof(KilnorHandleRecord));
      benchmark::DoNotOptimize(p);
      free(p);
   }
}

BENCHMARK(BM_HandleCreateRelease)->Arg(100)->Arg(10000)->Arg(100000)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_MallocFree)->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   KilnorHandles_Init();
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("create+release against malloc+free, 100 live", "BM_HandleCreateRelease/100",
         "BM_MallocFree", 60, 10);
   Ratio("create+release against malloc+free, 100 000 live", "BM_HandleCreateRelease/100000",
         "BM_MallocFree", 60, 10);
   Ratio("100 000 against 100 live handles (flat: about 1x)", "BM_HandleCreateRelease/100000",
         "BM_HandleCreateRelease/100", 60, 2);
   SetLive(0);
   return 0;
}

/*
 * Publishing a statistics counter after a sample invalidated its cached
 * statistics, with N = 60, 600 and 6000 samples, against the four
 * Tarn_SetInt64 calls every publish makes.  What the ratio adds over the
 * writes is the sample and the recomputation, which should grow with N no
 * faster than linearly.
 */
#include <stdio.h>

#include <string>

#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include "tarn/tarn.h"
#include "tarn/tarnStats.h"

namespace {

struct Db {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   Db()
   {
      Tarn_AllocDb(&db);
      TarnSchemaInfo si = {};
      si.flags = 1;
      Tarn_AddSchema(db, "/stats/", &si);
      TarnStats_DeclCounter(db, "/stats/", "c");
      Tarn_AllocCtx(db, &ctx);
   }
   ~Db()
   {
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
   }
};

void
BM_FourSetInt64(benchmark::State &state)
{
   Db d;
   int64_t v = 0;
   for (auto _ : state) {
      Tarn_SetInt64(d.ctx, "/stats/c/min", v++);
      Tarn_SetInt64(d.ctx, "/stats/c/avg", v++);
      Tarn_SetInt64(d.ctx, "/stats/c/max", v++);
      Tarn_SetInt64(d.ctx, "/stats/c/val", v++);
   }
}

void
BM_PublishAfterInvalidation(benchmark::State &state)
{
   Db d;
   int n = (int)state.range(0);
   if (TarnStats_CreateCounter(d.ctx, "/stats/c", n) != TARN_S_OK) {
      state.SkipWithError("counter not created");
      return;
   }
   for (int i = 0; i < n; i++) {
      TarnStats_SampleCounter(d.ctx, "/stats/c", (TarnStatsVal)(i * 7 % 1000), 0);
   }
   TarnStatsVal v = 0;
   for (auto _ : state) {
      /*
       * A new sample above all others (a read of ptr, no write): it never
       * equals the one it overwrites, so the average, and the minimum the
       * oldest sample held, are recomputed over all N.
       */
      if (TarnStats_SampleCounter(d.ctx, "/stats/c", 1000 + v++, 0) != TARN_S_OK ||
          TarnStats_PublishCounter(d.ctx, "/stats/c") != TARN_S_OK) {
         state.SkipWithError("sample or publish failed");
         break;
      }
   }
   TarnStats_DeleteCounter(d.ctx, "/stats/c");
}

BENCHMARK(BM_FourSetInt64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublishAfterInvalidation)->Arg(60)->Arg(600)->Arg(6000)->Unit(benchmark::kMicrosecond);

}  // namespace

int
main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   for (int n : { 60, 600, 6000 }) {
      std::string what = "publish after invalidation, N=" + std::to_string(n);
      std::string ours = "BM_PublishAfterInvalidation/" + std::to_string(n);
      Ratio(what.c_str(), ours.c_str(), "BM_FourSetInt64", 40);
   }
   benchmark::Shutdown();
   return 0;
}

/*
 * Commit cost of a Tarn database against the number of contexts on it: one
 * context commits single sets while 0 or 99 more contexts sit idle (no
 * callbacks, no transaction).  Every commit visits the database's context
 * list to wake contexts with pending deliveries, so the idle ones cost a
 * little each; the printed ratio says how much 100 contexts cost against 1.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "benchUtil.h"
#include "tarn/tarn.h"

namespace {

void BM_CommitWithIdleContexts(benchmark::State &state)
{
   const int contexts = (int)state.range(0);
   TarnDb *db;
   if (Tarn_AllocDb(&db) != TARN_S_OK) {
      state.SkipWithError("Tarn_AllocDb failed");
      return;
   }
   TarnSchemaInfo node;
   memset(&node, 0, sizeof node);
   node.flags = TARN_PROT_READ;
   TarnSchemaInfo value = node;
   value.dataType = TARN_TYPE_INT;
   Tarn_AddSchema(db, "/bench/", &node);
   Tarn_AddSchema(db, "/bench/v/", &value);

   std::vector<TarnCtx *> ctxs(contexts, nullptr);
   for (auto &c : ctxs) {
      if (Tarn_AllocCtx(db, &c) != TARN_S_OK) {
         state.SkipWithError("Tarn_AllocCtx failed");
         return;
      }
   }
   TarnCtx *writer = ctxs[0];
   int32_t i = 0;
   for (auto _ : state) {
      if (Tarn_SetInt(writer, "/bench/v", i++) != TARN_S_OK) {
         state.SkipWithError("Tarn_SetInt failed");
         break;
      }
   }
   state.SetItemsProcessed(state.iterations());
   for (TarnCtx *c : ctxs) {
      Tarn_FreeCtx(c);
   }
   Tarn_ReleaseDb(db);
}

BENCHMARK(BM_CommitWithIdleContexts)->Arg(1)->Arg(100)->Unit(benchmark::kNanosecond);

}  // namespace


int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const char *one = "BM_CommitWithIdleContexts/1";
   const char *hundred = "BM_CommitWithIdleContexts/100";
   if (reporter.Ratio(hundred, one) > 0) {
      printf("Tarn commit: %.0f ns with 1 context, %.0f ns with 100; ratio 100/1 = %.2f\n",
             reporter.Ns(one), reporter.Ns(hundred), reporter.Ratio(hundred, one));
   }
   benchmark::Shutdown();
   return 0;
}

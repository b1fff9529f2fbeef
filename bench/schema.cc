/*
 * The host-services provider declares its whole schema (user tree,
 * application data and hosts, the VM tree twice) once at start.  Against a
 * baseline that declares the same number of plain string keys, flat below
 * one node, into an empty database, the table-driven declaration (descents,
 * enums, derives, flag steps) should cost at most twice as much.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "benchUtil.h"
#include "tarn/tarn.h"
#include "tarnschema/declTableInt.h"
#include "tarnschema/vmhsSchema.h"

namespace {

/* Entries of the provider's schema, counted once from a declaration made for it. */
int32_t
KeyCount()
{
   static int32_t count = -1;
   if (count < 0) {
      TarnDb *db;
      int level;
      if (Tarn_AllocDb(&db) != TARN_S_OK) {
         return 0;
      }
      count = VmhsSchema_DeclProvider(db, &level) >= 0 ? Tarn_GetDbNodeCount(db, "/", TRUE) : 0;
      Tarn_ReleaseDb(db);
   }
   return count;
}

void BM_DeclareProviderSchema(benchmark::State &state)
{
   for (auto _ : state) {
      TarnDb *db;
      if (Tarn_AllocDb(&db) != TARN_S_OK) {
         state.SkipWithError("Tarn_AllocDb failed");
         return;
      }
      int level;
      if (VmhsSchema_DeclProvider(db, &level) < 0 || level != 0) {
         state.SkipWithError("declaration failed");
      }
      Tarn_ReleaseDb(db);
   }
   state.counters["keys"] = KeyCount();
}

void BM_DeclarePlainKeys(benchmark::State &state)
{
   if (KeyCount() <= 0) {
      state.SkipWithError("the provider's schema did not declare");
      return;
   }
   std::vector<std::string> keys;
   for (int32_t i = 0; i < KeyCount(); i++) {
      keys.push_back("k" + std::to_string(i));
   }
   for (auto _ : state) {
      TarnDb *db;
      if (Tarn_AllocDb(&db) != TARN_S_OK) {
         state.SkipWithError("Tarn_AllocDb failed");
         return;
      }
      _TarndeclTuple(db, "/", "plain", 1, TARN_TYPE_NONE, nullptr);
      for (const std::string &k : keys) {
         if (_TarndeclTuple(db, "/plain/", k.c_str(), 1, TARN_TYPE_STR, nullptr) < 0) {
            state.SkipWithError("declaration failed");
            break;
         }
      }
      Tarn_ReleaseDb(db);
   }
   state.counters["keys"] = KeyCount();
}

BENCHMARK(BM_DeclareProviderSchema)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_DeclarePlainKeys)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 5));

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   printf("Provider schema: %d keys\n", KeyCount());
   Ratio("Provider schema declaration", "BM_DeclareProviderSchema", "BM_DeclarePlainKeys", 28, 2.0);
   benchmark::Shutdown();
   return 0;
}

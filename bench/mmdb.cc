/*
 * A Set/Get loop on the web module's database built in a shared-memory map
 * (named cross-process locks, records in the shared heap) against the same
 * loop on an in-process database.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "benchUtil.h"
#include "mod_tarn/mmdb.h"

namespace {

const int32_t kMapSize = 4 * 1024 * 1024;

struct Root {
   std::string path;
   Root()
   {
      char tmpl[] = "/tmp/benchMmdbXXXXXX";
      if (mkdtemp(tmpl) == nullptr) {
         abort();
      }
      path = tmpl;
      std::filesystem::create_directories(path + "/var/run/qarsen/httpd");
      ModTarn_SetRootPrefix(path.c_str());
   }
   ~Root() { std::filesystem::remove_all(path); }
};

Root &TheRoot()
{
   static Root root;
   return root;
}

void SetGetLoop(benchmark::State &state, bool mapped)
{
   char *dir = nullptr;
   if (mapped) {
      TheRoot();
      dir = ModTarnInitializeNamedPipeDir("/httpd");
      int fd = dir != nullptr ? ModTarnInitializeSharedMemory(dir, "mmap_file", kMapSize, TRUE)
                              : -1;
      if (fd < 0 || !MMDB_Init(dir, fd, kMapSize)) {
         state.SkipWithError("no mapped database");
         free(dir);
         return;
      }
   } else if (!MMDB_Init(nullptr, -1, 0)) {
      state.SkipWithError("no database");
      return;
   }
   TarnSchemaInfo si = {};
   si.flags = 1;
   si.dataType = TARN_TYPE_STR;
   Tarn_AddSchema(MMDB_GetDB(), "/bench/", &si);
   TarnCtx *ctx = MMDB_AllocateCtx(nullptr, nullptr);
   const char *values[] = { "first value", "second value" };
   char buf[64];
   int i = 0;
   for (auto _ : state) {
      if (Tarn_Set(ctx, "/bench/", values[i++ & 1]) != TARN_S_OK ||
          Tarn_Get(ctx, "/bench/", buf, sizeof buf) != TARN_S_OK) {
         state.SkipWithError("Set/Get failed");
         break;
      }
      benchmark::DoNotOptimize(buf);
   }
   Tarn_FreeCtx(ctx);
   MMDB_Exit();
   if (dir != nullptr) {
      ModTarnDestroyNamedPipeDir(dir);
      free(dir);
   }
}

void BM_SetGetInProcess(benchmark::State &state)
{
   SetGetLoop(state, false);
}
BENCHMARK(BM_SetGetInProcess)->Repetitions(SmokeOr(1, 5))->Unit(benchmark::kNanosecond);

void BM_SetGetMapped(benchmark::State &state)
{
   SetGetLoop(state, true);
}
BENCHMARK(BM_SetGetMapped)->Repetitions(SmokeOr(1, 5))->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   benchmark::Shutdown();
   Ratio("Set/Get on the shared map", "BM_SetGetMapped", "BM_SetGetInProcess", 28, 2.0);
   return RequireMeasured({ "BM_SetGetMapped", "BM_SetGetInProcess" }, 28);
}

/*
 * The checkpoint dumper's compressed save of one 64 MiB block (written in
 * 1 MiB pieces to a plain file) against zlib's compress2 of the same bytes
 * in memory at the same level: the save's time as a multiple of compress2's
 * (target <= 1.18, i.e. >= 0.85 of its throughput).  And the reading of a
 * group's items in the reverse of their written order, for 1000 and 10000
 * items: remembered items are indexed, so ten times the items cost about
 * ten times the time (target <= 13x).
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "checkpointdumper/checkpointdumper.h"

namespace {

const size_t kTotal = 64 << 20;
const size_t kPiece = 1 << 20;
const int kLevel = 1;

struct Fixture {
   std::string dir;
   std::vector<uint8_t> data;

   Fixture() : data(kTotal)
   {
      char tmpl[] = "/var/tmp/qarsen-bench-ckpt-XXXXXX";
      if (mkdtemp(tmpl) == NULL) {
         abort();
      }
      dir = tmpl;
      // Memory-like content: runs of repeated words between noisy stretches.
      uint32_t x = 12345;
      for (size_t i = 0; i < data.size(); i++) {
         if ((i >> 12) % 3 == 0) {
            x = x * 1103515245 + 12345;
            data[i] = (uint8_t)(x >> 24);
         } else {
            data[i] = (uint8_t)(i >> 6);
         }
      }
   }
   ~Fixture()
   {
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "could not remove %s\n", dir.c_str());
      }
   }
   std::string Path(const std::string &name) const { return dir + "/" + name; }
};

Fixture &F()
{
   static Fixture f;
   return f;
}

void BM_Compress2(benchmark::State &state)
{
   std::vector<uint8_t> out(compressBound(kTotal));
   for (auto _ : state) {
      uLongf len = out.size();
      if (compress2(out.data(), &len, F().data.data(), kTotal, kLevel) != Z_OK) {
         state.SkipWithError("compress2 failed");
         break;
      }
      benchmark::DoNotOptimize(out.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

void BM_DumperSave(benchmark::State &state)
{
   std::string path = F().Path("save.ryss");
   for (auto _ : state) {
      Dumper *d = Dumper_Create();
      bool ok = Dumper_BeginSave(d, 1, path.c_str(), TRUE, kLevel, NULL) &&
                Dumper_BeginGroup(d, "mem") &&
                Dumper_BeginWriteBlock(d, "ram", DUMPER_NO_INDEX, DUMPER_NO_INDEX, kTotal, 0);
      for (size_t off = 0; ok && off < kTotal; off += kPiece) {
         ok = Dumper_WriteBlock(d, F().data.data() + off, kPiece) == kPiece;
      }
      ok = ok && Dumper_EndWriteBlock(d) && Dumper_EndGroup(d) && Dumper_EndSave(d, 1);
      Dumper_Destroy(d);
      if (!ok) {
         state.SkipWithError("save failed");
         break;
      }
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
}

std::string ItemsFile(int n)
{
   std::string path = F().Path("items" + std::to_string(n) + ".ryss");
   if (access(path.c_str(), F_OK) == 0) {
      return path;
   }
   Dumper *d = Dumper_Create();
   bool ok = Dumper_BeginSave(d, 1, path.c_str(), TRUE, 0, NULL) && Dumper_BeginGroup(d, "g");
   for (int32_t i = 0; ok && i < n; i++) {
      ok = Dumper_WriteItem(d, "item", i, DUMPER_NO_INDEX, &i, 4);
   }
   ok = ok && Dumper_EndGroup(d) && Dumper_EndSave(d, 1);
   Dumper_Destroy(d);
   if (!ok) {
      abort();
   }
   return path;
}

void BM_ReverseRead(benchmark::State &state)
{
   int n = (int)state.range(0);
   std::string path = ItemsFile(n);
   for (auto _ : state) {
      Dumper *d = Dumper_Create();
      bool ok = Dumper_BeginRestore(d, path.c_str(), FALSE, FALSE, NULL) == DUMPER_SUCCESS &&
                Dumper_BeginReadGroup(d, "g");
      for (int32_t i = n - 1; ok && i >= 0; i--) {
         int32_t v;
         ok = Dumper_ReadItem(d, "item", i, DUMPER_NO_INDEX, &v, 4) && v == i;
      }
      if (ok) {
         Dumper_EndReadGroup(d, "g");
      }
      ok = Dumper_EndRestore(d, FALSE) && ok;
      Dumper_Destroy(d);
      if (!ok) {
         state.SkipWithError("restore failed");
         break;
      }
   }
   state.SetItemsProcessed((int64_t)state.iterations() * n);
}

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   benchmark::RegisterBenchmark("BM_Compress2", BM_Compress2)
      ->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMillisecond);
   benchmark::RegisterBenchmark("BM_DumperSave", BM_DumperSave)
      ->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMillisecond);
   benchmark::RegisterBenchmark("BM_ReverseRead", BM_ReverseRead)
      ->Arg(1000)->Arg(10000)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMillisecond);
   RatioReporter reporter;
   F();
   RunBench(&reporter);
   Ratio("Compressed save", "BM_DumperSave", "BM_Compress2", 30, 1.18);
   Ratio("Reverse reads, 10k vs 1k items", "BM_ReverseRead/10000", "BM_ReverseRead/1000", 30,
         13);
   benchmark::Shutdown();
   return 0;
}

/*
 * The disk data cache, each figure against a baseline of the same run:
 *  - re-reading 4 KiB pieces of a 256 KiB region that sits in the cache,
 *    against the same reads with dataCacheMaxSize 0 (goal: at least 3x
 *    faster), over a flat disk file read through the AIO managers;
 *  - sequential 4 KiB reads with read-ahead: the reads reaching the chain
 *    (goal: at most 1/8 of the requests), counted on an in-memory extent,
 *    and the time of reading 64 MiB against 512 MiB of a flat disk (goal:
 *    about 8x, taken as 6x to 10x).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "benchUtil.h"
#include "disklib/diskLib.h"
#include "disklib/tests/dataCacheLateExtent.h"

namespace {

const SectorType kPiece = 8;   // 4 KiB
const SectorType kRegion = 512;   // 256 KiB
// 64 MiB and 512 MiB in sectors; 1 and 2 MiB in a smoke run.
const SectorType kSmall = SmokeOr<SectorType>(1ull << 11, 64ull << 11);
const SectorType kLarge = SmokeOr<SectorType>(2ull << 11, 512ull << 11);
const int kReps = SmokeOr(1, 20);

std::string dir;

std::string
FlatDisk(const char *name, SectorType capacity)
{
   std::string path = dir + "/" + name;
   DiskLibCreateParam p;
   memset(&p, 0, sizeof p);
   p.type = CREATETYPE_MONOLITHICFLAT;
   p.adapterType = ADAPTER_LSILOGIC;
   p.u.monoFlat.descriptorFile = path.c_str();
   p.u.monoFlat.capacity = capacity;
   p.u.monoFlat.allocate = FALSE;
   if (DiskLib_Create(&p, NULL, NULL) != DISKLIBERR_SUCCESS) {
      fprintf(stderr, "cannot create %s\n", path.c_str());
      abort();
   }
   return path;
}

DiskHandle
OpenDisk(const std::string &path, uint64_t cacheSize)
{
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   diskLibMiscOptions.dataCacheMaxSize = cacheSize;
   DiskHandle h = NULL;
   if (DiskLib_Open(path.c_str(), 0, NULL, &h) != DISKLIBERR_SUCCESS) {
      abort();
   }
   return h;
}

void
ReadRange(DiskHandle h, SectorType start, SectorType sectors, uint8_t *buf)
{
   for (SectorType s = start; s < start + sectors; s += kPiece) {
      if (DiskLib_Read(h, s, kPiece, buf, NULL, NULL) != DISKLIBERR_SUCCESS) {
         abort();
      }
   }
   benchmark::DoNotOptimize(buf);
}

/* Best of several runs of f, in seconds. */
template <typename F>
double
BestSeconds(F f, int reps)
{
   double best = 1e300;
   for (int i = 0; i < reps; i++) {
      auto t0 = std::chrono::steady_clock::now();
      f();
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best = s < best ? s : best;
   }
   return best;
}

void
BM_Reread(benchmark::State &state)
{
   std::string path = dir + "/reread.rydk";
   DiskHandle h = OpenDisk(path, (uint64_t)state.range(0));
   std::vector<uint8_t> buf(kPiece * DISKLIB_SECTOR_SIZE);
   ReadRange(h, 0, kRegion, buf.data());
   for (auto _ : state) {
      ReadRange(h, 0, kRegion, buf.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRegion * DISKLIB_SECTOR_SIZE);
   DiskLib_Close(h);
}
BENCHMARK(BM_Reread)->Arg(2048)->Arg(0)->Unit(benchmark::kMicrosecond);

void
BM_Sequential(benchmark::State &state)
{
   std::string path = dir + "/seq.rydk";
   std::vector<uint8_t> buf(kPiece * DISKLIB_SECTOR_SIZE);
   for (auto _ : state) {
      DiskHandle h = OpenDisk(path, defaultDiskLibMiscOptions.dataCacheMaxSize);
      ReadRange(h, 0, (SectorType)state.range(0), buf.data());
      DiskLib_Close(h);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0) * DISKLIB_SECTOR_SIZE);
}
BENCHMARK(BM_Sequential)->Arg((int64_t)kSmall)->Unit(benchmark::kMillisecond);

/* Chain reads of sequential 4 KiB reads over an in-memory disk. */
double
ChainReadShare(SectorType sectors)
{
   Late().Reset(sectors);
   DiskLibExtentRegisterTestKind("LATE", LateIface());
   std::string path = dir + "/late.rydk";
   std::string text = "# Disk DescriptorFile\nversion=1\nCID=11111111\nparentCID=ffffffff\n"
                      "createType=\"custom\"\n\n# Extent description\nRW " +
                      std::to_string(sectors) +
                      " LATE \"x\"\n\n# The Disk Data Base\nddb.adapterType = \"ide\"\n";
   FILE *f = fopen(path.c_str(), "w");
   fputs(text.c_str(), f);
   fclose(f);
   DiskHandle h = OpenDisk(path, defaultDiskLibMiscOptions.dataCacheMaxSize);
   std::vector<uint8_t> buf(kPiece * DISKLIB_SECTOR_SIZE);
   ReadRange(h, 0, sectors, buf.data());
   DiskLib_Close(h);
   DiskLibExtentRegisterTestKind("LATE", NULL);
   unlink(path.c_str());
   double requests = (double)(sectors / kPiece);
   return (double)Late().reads.size() / requests;
}

void
RemoveDisk(const std::string &path)
{
   DiskLib_Unlink(path.c_str(), NULL);
}

}  // namespace

int
main(int argc, char **argv)
{
   char tmpl[] = "/var/tmp/qarsen-bench-dataCache-XXXXXX";
   if (mkdtemp(tmpl) == NULL || !DiskLib_Init()) {
      fprintf(stderr, "set-up failed\n");
      return 1;
   }
   dir = tmpl;
   std::string reread = FlatDisk("reread.rydk", kRegion * 4);
   std::string seq = FlatDisk("seq.rydk", kSmall);
   std::string large = FlatDisk("large.rydk", kLarge);

   benchmark::Initialize(&argc, argv);
   RunBench();
   benchmark::Shutdown();

   std::vector<uint8_t> buf(kPiece * DISKLIB_SECTOR_SIZE);
   double cached, uncached;
   {
      DiskHandle on = OpenDisk(reread, defaultDiskLibMiscOptions.dataCacheMaxSize);
      DiskHandle off = OpenDisk(reread, 0);
      ReadRange(on, 0, kRegion, buf.data());
      cached = BestSeconds([&] { ReadRange(on, 0, kRegion, buf.data()); }, kReps);
      uncached = BestSeconds([&] { ReadRange(off, 0, kRegion, buf.data()); }, kReps);
      DiskLib_Close(on);
      DiskLib_Close(off);
   }
   double speedup = uncached / cached;
   printf("Cached re-reads, 4 KiB of 256 KiB: %.1f us per pass, no cache %.1f us, %.2fx faster "
          "(goal >= 3.00): %s\n",
          cached * 1e6, uncached * 1e6, speedup, speedup >= 3.0 ? "met" : "NOT MET");

   double share = ChainReadShare(kSmall);
   printf("Sequential 4 KiB reads with read-ahead: chain reads %.4f of the requests "
          "(goal <= %.4f): %s\n",
          share, 1.0 / 8, share <= 1.0 / 8 ? "met" : "NOT MET");

   auto timeOf = [&](const std::string &path, SectorType sectors) {
      return BestSeconds(
         [&] {
            DiskHandle h = OpenDisk(path, defaultDiskLibMiscOptions.dataCacheMaxSize);
            ReadRange(h, 0, sectors, buf.data());
            DiskLib_Close(h);
         },
         SmokeOr(1, 3));
   };
   double tSmall = timeOf(seq, kSmall);
   double tLarge = timeOf(large, kLarge);
   double scale = tLarge / tSmall;
   printf("Sequential 4 KiB reads, 512 MiB against 64 MiB: %.3f s and %.3f s, ratio %.2f "
          "(goal about 8, 6 to 10): %s\n",
          tLarge, tSmall, scale, scale >= 6.0 && scale <= 10.0 ? "met" : "NOT MET");

   RemoveDisk(reread);
   RemoveDisk(seq);
   RemoveDisk(large);
   rmdir(tmpl);
   DiskLib_Exit();
   return 0;
}

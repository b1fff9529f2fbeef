/*
 * Image extents against plain reads in the same run, 64 KiB sequential
 * reads through "Simple" from page-cached files:
 * - the fixed image against direct AIO reads of the same file (target
 *   >= 0.85 of its throughput), and a whole 512 MiB fixed image against a
 *   64 MiB one (about 8x: the cost is per byte, not per image);
 * - a fully allocated dynamic image against the fixed one (target >= 0.7:
 *   one bitmap load per block, then one read per request).
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aiomgr/aioMgr.h"
#include "disklib/tests/linkDouble.h"
#include "disklib/tests/vhdFixture.h"
#include "disklib/vpcExtent.h"

namespace {

const uint64_t kSmall = 64ull << 20;
const uint64_t kLarge = 512ull << 20;
const uint64_t kRead = 64 << 10;

void
WriteAt(int fd, const std::vector<uint8_t> &b, off_t at)
{
   if (pwrite(fd, b.data(), b.size(), at) != (ssize_t)b.size()) {
      abort();
   }
}

struct Fixture {
   std::string dir;

   std::string Path(const char *name) const { return dir + "/" + name; }

   /* A fixed image of size bytes of data; the large one is sparse apart from its footer. */
   void MakeFixed(const char *name, uint64_t size, bool fill)
   {
      int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fill) {
         std::vector<uint8_t> chunk = vhdfix::Pattern(1 << 20, 7);
         for (uint64_t done = 0; done < size; done += chunk.size()) {
            WriteAt(fd, chunk, (off_t)done);
         }
      }
      std::vector<uint8_t> footer = vhdfix::Fixed({}, size);
      WriteAt(fd, footer, (off_t)size);
      close(fd);
   }

   Fixture()
   {
      AIOMgr_Init();
      char tmpl[] = "/var/tmp/qarsen-bench-vhd-XXXXXX";
      if (mkdtemp(tmpl) == NULL) {
         abort();
      }
      dir = tmpl;
      MakeFixed("fixed64.vhd", kSmall, true);
      MakeFixed("fixed512.vhd", kLarge, false);
      vhdfix::Dynamic d;
      d.currentSize = kSmall;
      vhdfix::Block full;
      full.bitmap.assign(vhdfix::kSector, 0xFF);
      full.data = vhdfix::Pattern(full.data.size(), 7);
      for (uint32_t k = 0; k < kSmall / (vhdfix::kBlockSectors * vhdfix::kSector); k++) {
         d.blocks[k] = full;
      }
      int fd = open(Path("dynamic64.vhd").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      WriteAt(fd, d.Bytes(), 0);
      close(fd);
   }
   ~Fixture()
   {
      for (const char *name : { "fixed64.vhd", "fixed512.vhd", "dynamic64.vhd" }) {
         unlink(Path(name).c_str());
      }
      rmdir(dir.c_str());
      AIOMgr_Cleanup();
   }
};

Fixture &F()
{
   static Fixture f;
   return f;
}

void BM_DirectQueue(benchmark::State &state)
{
   AIOHandle h = NULL;
   if (!AIOMgr_IsSuccess(AIOMgr_Open(&h, F().Path("fixed64.vhd").c_str(),
                                     FILEIO_OPEN_ACCESS_READ, AIO_OPEN, "Simple"))) {
      state.SkipWithError("open failed");
      return;
   }
   std::vector<uint8_t> buf(kRead);
   uint64_t pos = 0;
   for (auto _ : state) {
      struct iovec v = { buf.data(), (size_t)kRead };
      if (!AIOMgr_IsSuccess(AIOMgr_Queue(h, &v, 1, OP_READ, pos, kRead, 0, NULL, NULL))) {
         state.SkipWithError("read failed");
         break;
      }
      pos = (pos + kRead) % kSmall;
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRead);
   AIOMgr_Close(h);
}

/* Reads of kRead through an extent of kind over name, wrapping after span bytes. */
void ExtentReads(benchmark::State &state, const ExtentInterface &kind, const char *name,
                 uint64_t span, bool wholeImage)
{
   DiskLibObject *obj = NULL;
   std::string line = std::string("\"") + name + "\"";
   if (kind.Open(DISKLIB_OPEN_BUFFERED | DISKLIB_OPEN_RDONLY, PERM_RW, line.c_str(),
                 F().dir.c_str(), LINKDOUBLE_TOPSIZE, 0, 0, NULL, &obj) != DISKLIBERR_SUCCESS) {
      state.SkipWithError("open failed");
      return;
   }
   std::vector<uint8_t> buf(kRead);
   const SectorType n = kRead / DISKLIB_SECTOR_SIZE;
   const SectorType sectors = span / DISKLIB_SECTOR_SIZE;
   SectorType start = 0;
   for (auto _ : state) {
      do {
         if (LinkDouble_RW(obj, TRUE, start, n, buf.data()) != DISKLIBERR_SUCCESS) {
            state.SkipWithError("read failed");
            break;
         }
         start = (start + n) % sectors;
      } while (wholeImage && start != 0);
   }
   state.SetBytesProcessed((int64_t)state.iterations() *
                           (int64_t)(wholeImage ? span : kRead));
   kind.Close(obj);
}

void BM_FixedRead(benchmark::State &state)
{
   ExtentReads(state, vpcFlatExtentInterface, "fixed64.vhd", kSmall, false);
}

void BM_DynamicRead(benchmark::State &state)
{
   ExtentReads(state, vpcSparseExtentInterface, "dynamic64.vhd", kSmall, false);
}

void BM_FixedWhole64(benchmark::State &state)
{
   ExtentReads(state, vpcFlatExtentInterface, "fixed64.vhd", kSmall, true);
}

void BM_FixedWhole512(benchmark::State &state)
{
   ExtentReads(state, vpcFlatExtentInterface, "fixed512.vhd", kLarge, true);
}

BENCHMARK(BM_DirectQueue)->Repetitions(SmokeOr(1, 6));
BENCHMARK(BM_FixedRead)->Repetitions(SmokeOr(1, 6));
BENCHMARK(BM_DynamicRead)->Repetitions(SmokeOr(1, 6));
BENCHMARK(BM_FixedWhole64)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_FixedWhole512)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));


}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   F();
   RunBench(&reporter);
   Share("Fixed image reads, 64 KiB", "BM_FixedRead", "BM_DirectQueue", 0.85);
   Share("Allocated dynamic image reads, 64 KiB", "BM_DynamicRead", "BM_FixedRead", 0.7);
   Ratio("Whole 512 MiB fixed image", "BM_FixedWhole512", "BM_FixedWhole64", 40);
   benchmark::Shutdown();
   return 0;
}

/*
 * The sparse checker on 8 and 64 GiB extents that hold little but their
 * metadata (sparse files written by the tests' fixture writer), against a
 * plain sequential read of the same metadata measured in the same run.
 * The check should grow with the metadata (about 8x from 8 to 64 GiB) and
 * cost at most 1.5x the read; it reads the tables of each contiguous run 32
 * at a time, which a counting AIO manager confirms.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

#include "aiomgr/aioMgr.h"
#include "disklib/diskLib.h"
#include "disklib/sparseChecker.h"
#include "disklib/sparseUtil.h"
#include "disklib/tests/sparseCountingAio.h"

namespace {

// Times the sparse checker on two generated extents and sets it beside two ways of reading the
// same metadata. MakeFixtures writes the files into a temporary directory held by Dir, and each
// benchmark opens one through Extent, which fills in by hand the fields the checker and the
// SparseUtil calls work on. After the timed runs, main prints the ratios, then CountReads repeats
// one check per size through the counting AIO manager and compares the number of reads with a
// formula. The fixtures must exist before the first benchmark and stay until the last CountReads.
const SectorType GiB = 2 * 1024 * 1024;   // sectors

// Empty until MakeFixtures stores the directory name, so FixturePath gives a usable path only
// after that.
std::string &Dir()
{
   static std::string dir;
   return dir;
}

std::string FixturePath(int gib)
{
   return Dir() + "/meta" + std::to_string(gib) + ".rydk";
}

/* Standard layout, grain 128, 512 entries per table, 64 grains spread over the tables. */
bool MakeFixtures()
{
   // mkdtemp writes the generated name over the X characters, so this has to be a writable array
   // and not a pointer to a literal.
   char tmpl[] = "/var/tmp/qarsen-sparsechk-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      return false;
   }
   Dir() = tmpl;
   std::string cmds;
   for (int gib : {8, 64}) {
      std::string grains;
      for (int k = 0; k < 64; k++) {
         // The list runs 0.0, 4.1, 8.2 up to 252.63. The 8 GiB extent has 16777216 / (128 * 512) =
         // 256 tables, so 252 still fits, and both sizes get the same 64 grains: only the metadata
         // grows between them.
         grains += (k ? "," : "") + std::to_string(k * 4) + "." + std::to_string(k);
      }
      cmds += "make '" + FixturePath(gib) + "' --capacity " + std::to_string(gib * GiB) +
              " --grain 128 --gtes 512 --desc 20 --grains " + grains + "\n";
   }
   std::string in = Dir() + "/commands";
   FILE *f = fopen(in.c_str(), "w");
   if (f == NULL) {
      return false;
   }
   fputs(cmds.c_str(), f);
   // Closing flushes the commands to disk, which has to happen before the script reads them as its
   // standard input.
   fclose(f);
   std::string run = std::string("python3 '") + SPARSE_FIXTURE + "' batch < '" + in +
                     "' > /dev/null";
   return system(run.c_str()) == 0;
}

void RemoveFixtures()
{
   std::string cmd = "rm -rf '" + Dir() + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", Dir().c_str());
   }
}

// An opened extent together with the storage it points into. ext.header refers to the header
// member and ext.backingFile to the characters of path, so an Extent must not be copied or moved,
// nor path changed, once it is open. Open must run before destruction, because the destructor
// tests a handle that nothing else initializes.
struct Extent {
   SparseExtent ext;
   SparseExtentHeader header;
   std::string path;

   bool Open(const std::string &p, const char *mgr)
   {
      memset(&ext, 0, sizeof ext);
      path = p;
      if (!AIOMgr_IsSuccess(AIOMgr_Open(&ext.aioHandle, path.c_str(), FILEIO_OPEN_ACCESS_READ,
                                        AIO_OPEN, mgr))) {
         return false;
      }
      ext.backingFile = (char *)path.c_str();
      uint64_t size = 0;
      AIOMgr_GetSize(ext.aioHandle, &size);
      // Whole sectors only: a partial sector at the end of the file is rounded away.
      ext.lastSector = size / DISKLIB_SECTOR_SIZE;
      ext.header = &header;
      // The header is read last, from sector 0. The size helpers used by the benchmarks take their
      // geometry from it, so they may be called only after Open has returned true.
      return DiskLib_IsSuccess(SparseUtil_RWBlock(ext.aioHandle, sizeof header, OP_READ,
                                                  header.bytes, 0));
   }
   ~Extent()
   {
      if (ext.aioHandle != NULL) {
         AIOMgr_Close(ext.aioHandle);
      }
   }
};

void BM_Check(benchmark::State &state)
{
   Extent e;
   if (!e.Open(FixturePath((int)state.range(0)), "Simple")) {
      state.SkipWithError("open failed");
      return;
   }
   for (auto _ : state) {
      DiskLibConsistencyError cErr = {};
      void *priv = NULL;
      DiskLibError err = SparseChecker_Check(&e.ext, &cErr, &priv);
      // A pass counts only if the check succeeds, hands back no results and asks for no repair.
      // Since priv is NULL on every accepted pass, only this branch has results to free.
      if (!DiskLib_IsSuccess(err) || priv != NULL || cErr.needsRepair) {
         state.SkipWithError("the fixture did not check clean");
         SparseChecker_CheckResultsFree(priv);
         break;
      }
   }
}

/* Both metadata copies, front to back, in 1 MiB reads. */
void BM_SeqRead(benchmark::State &state)
{
   Extent e;
   if (!e.Open(FixturePath((int)state.range(0)), "Simple")) {
      state.SkipWithError("open failed");
      return;
   }
   // The range starts at the redundant directory and ends after the primary copy's metadata, so it
   // relies on the redundant copy lying first in the file.
   uint64_t start = SparseHdr_RgdOffset(&e.header) * DISKLIB_SECTOR_SIZE;
   uint64_t end = (SparseHdr_GdOffset(&e.header) +
                   SparseUtil_GrainMetadataSizeInSectorsFromExtent(&e.ext)) *
                  DISKLIB_SECTOR_SIZE;
   const size_t chunk = 1 << 20;
   void *buf = SparseUtil_AlignedCalloc(chunk);
   int fd = open(e.path.c_str(), O_RDONLY);
   for (auto _ : state) {
      for (uint64_t off = start; off < end; off += chunk) {
         // The last read is cut to what remains, so that a full chunk past the end of the range is
         // not asked for.
         size_t n = end - off < chunk ? (size_t)(end - off) : chunk;
         if (pread(fd, buf, n, (off_t)off) != (ssize_t)n) {
            state.SkipWithError("short read");
            break;
         }
      }
      benchmark::DoNotOptimize(buf);
   }
   close(fd);
   free(buf);
}

/*
 * The same bytes read as the check reads them: both directories, then
 * each run of 32 tables of one copy and of the other, through the same AIO
 * manager into the check's two buffers, with nothing done with them: the
 * check's floor, without its work.
 */
void BM_CheckReads(benchmark::State &state)
{
   Extent e;
   if (!e.Open(FixturePath((int)state.range(0)), "Simple")) {
      state.SkipWithError("open failed");
      return;
   }
   const SparseExtentHeader *h = &e.header;
   uint32_t n = (uint32_t)SparseUtil_NumGDEsFromExtent(&e.ext);
   uint32_t perGT = SparseHdr_NumGTEsPerGT(h);
   SectorType gdSize = SparseUtil_GDSizeInSectorsFromExtent(&e.ext);
   SectorType gtSize = SparseUtil_GTSizeInSectors(perGT);
   const uint32_t run = 32;
   // Bytes in one full run: 32 tables * 512 entries * 4 bytes = 64 KiB.
   size_t chunk = (size_t)run * perGT * 4;
   GDE *gd = (GDE *)SparseUtil_AlignedCalloc((size_t)n * 4);
   GDE *rgd = (GDE *)SparseUtil_AlignedCalloc((size_t)n * 4);
   GTE *gt = (GTE *)SparseUtil_AlignedCalloc(chunk);
   GTE *rgt = (GTE *)SparseUtil_AlignedCalloc(chunk);
   for (auto _ : state) {
      // Each step runs only if the ones before it succeeded, so the first failed read ends the
      // pass and is reported below.
      bool ok = DiskLib_IsSuccess(SparseUtil_RWGD(&e.ext, OP_READ, FALSE, gd)) &&
                DiskLib_IsSuccess(SparseUtil_RWGD(&e.ext, OP_READ, TRUE, rgd));
      for (uint32_t i = 0; ok && i < n; i += run) {
         // The last run may be shorter: with 40 tables, i = 32 would leave a count of 8. The table
         // position is computed from the layout and i, not taken from the directories just read.
         uint32_t count = n - i < run ? n - i : run;
         ok = DiskLib_IsSuccess(SparseUtil_RWGT(
                 &e.ext, OP_READ, SparseUtil_ComputeGDE(SparseHdr_GdOffset(h), gdSize, gtSize, i),
                 count, gt)) &&
              DiskLib_IsSuccess(SparseUtil_RWGT(
                 &e.ext, OP_READ, SparseUtil_ComputeGDE(SparseHdr_RgdOffset(h), gdSize, gtSize, i),
                 count, rgt));
      }
      if (!ok) {
         state.SkipWithError("read failed");
         break;
      }
      benchmark::DoNotOptimize(gt);
      benchmark::DoNotOptimize(rgt);
   }
   free(gd);
   free(rgd);
   free(gt);
   free(rgt);
}

// The argument becomes part of the benchmark's name, as in BM_Check/64, and main looks the results
// up by these names. Renaming a function or changing an argument means changing the Ratio calls
// too.
BENCHMARK(BM_Check)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_SeqRead)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_CheckReads)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));

/* Reads of one check against 2 directories + 2 copies x ceil(tables / 32). */
void CountReads(int gib)
{
   Extent e;
   if (!e.Open(FixturePath(gib), "Counting")) {
      return;
   }
   uint64_t tables = SparseUtil_NumGDEsFromExtent(&e.ext);
   // Reset after Open, so that the header read is left out of the count.
   SparseCountingReset();
   DiskLibConsistencyError cErr = {};
   void *priv = NULL;
   SparseChecker_Check(&e.ext, &cErr, &priv);
   SparseChecker_CheckResultsFree(priv);
   // Adding 31 rounds the division up. For 8 GiB, 256 tables give 2 + 2 * 8 = 18 reads; for 64
   // GiB, 2048 tables give 2 + 2 * 64 = 130.
   uint64_t want = 2 + 2 * ((tables + 31) / 32);
   uint64_t perGT = SparseHdr_NumGTEsPerGT(&e.header);
   uint64_t seq = (SparseHdr_GdOffset(&e.header) +
                   SparseUtil_GrainMetadataSizeInSectorsFromExtent(&e.ext) -
                   SparseHdr_RgdOffset(&e.header)) * DISKLIB_SECTOR_SIZE;
   // The check's figure is computed from the table count, not measured: for 256 tables, 2 KiB of
   // directories and 1024 KiB of tables make 1026 KiB. The plain read's figure is the whole span,
   // including any padding between the parts.
   printf("%-40s %6llu KiB read by the check, %llu KiB by the plain read\n",
          (std::to_string(gib) + " GiB metadata").c_str(),
          (unsigned long long)(2 * tables * 4 + 2 * tables * perGT * 4) / 1024,
          (unsigned long long)seq / 1024);
   printf("%-40s %6llu reads for %llu tables in one run, expected %llu%s\n",
          (std::to_string(gib) + " GiB check, table reads").c_str(),
          (unsigned long long)SparseCounting().reads, (unsigned long long)tables,
          (unsigned long long)want, SparseCounting().reads == want ? "" : "  MISMATCH");
}

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   AIOMgr_Init();
   // Registered before any extent is opened, as CountReads asks for this manager by the name
   // "Counting".
   SparseCountingAio_Register();
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   if (!MakeFixtures()) {
      fprintf(stderr, "could not write the fixtures\n");
      return 1;
   }
   RatioReporter reporter;
   RunBench(&reporter);
   // The runs of one benchmark at two sizes show growth, while runs of two benchmarks at one size
   // show overhead. Only the comparisons of the check with the sequential read carry the 1.5
   // limit.
   Ratio("Check, 64 GiB against 8 GiB (about 8x)", "BM_Check/64", "BM_Check/8", 44);
   Ratio("Check against reading its metadata, 8 GiB", "BM_Check/8", "BM_SeqRead/8", 44, 1.5);
   Ratio("Check against reading its metadata, 64 GiB", "BM_Check/64", "BM_SeqRead/64", 44, 1.5);
   Ratio("The check's own reads, 8 GiB", "BM_CheckReads/8", "BM_SeqRead/8", 44);
   Ratio("The check's own reads, 64 GiB", "BM_CheckReads/64", "BM_SeqRead/64", 44);
   Ratio("Check against its own reads, 8 GiB", "BM_Check/8", "BM_CheckReads/8", 44);
   Ratio("Check against its own reads, 64 GiB", "BM_Check/64", "BM_CheckReads/64", 44);
   CountReads(8);
   CountReads(64);
   RemoveFixtures();
   AIOMgr_Cleanup();
   benchmark::Shutdown();
   return 0;
}

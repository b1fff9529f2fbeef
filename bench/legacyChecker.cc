/*
 * The legacy sparse checker on extents of 10k and 100k allocated blocks:
 * the cost should follow the block count (about 10x, at most about 12x),
 * which one sort of each block map gives and pairwise comparisons do not.
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "aiomgr/aioMgr.h"
#include "disklib/diskLib.h"
#include "disklib/legacyChecker.h"
#include "disklib/sparseUtil.h"

namespace {

std::string &Dir()
{
   static std::string dir;
   return dir;
}

std::string FixturePath(int blocks)
{
   return Dir() + "/legacy" + std::to_string(blocks) + ".rydk";
}

/*
 * A child extent of one-sector grains written in a shuffled order, each
 * table allocated at the end of the file just before the first grain it
 * maps, as a running extent allocates them; blocks counts tables and grains.
 */
bool WriteFixture(int blocks)
{
   const uint32_t perTable = LEGACY_NUMGTESPERGT;
   uint32_t tables = (blocks + perTable) / (perTable + 1);
   uint32_t grains = blocks - tables;
   uint32_t dirSectors = (tables * 4 + 511) / 512;
   LegacySparseHeader h;
   memset(&h, 0, sizeof h);
   LegacyHdr_SetMagicNumber(&h, LEGACY_MAGICNUMBER);
   LegacyHdr_SetVersion(&h, 3);
   LegacyHdr_SetFlags(&h, LEGACYFLAG_CHECKCAPABLE | LEGACYFLAG_BIG | LEGACYFLAG_VERSIONED);
   LegacyHdr_SetNumSectors(&h, tables * perTable);
   LegacyHdr_SetGrainSize(&h, 1);
   LegacyHdr_SetRootOffset(&h, 4);
   LegacyHdr_SetNumRootEntries(&h, tables);

   std::vector<uint32_t> order(grains);
   for (uint32_t g = 0; g < grains; g++) {
      order[g] = g;
   }
   uint64_t seed = 0x9E3779B97F4A7C15ull;
   for (uint32_t g = grains; g > 1; g--) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      std::swap(order[g - 1], order[(seed >> 33) % g]);
   }
   std::vector<GDE> gd(dirSectors * 128, 0);
   std::vector<GTE> gt((size_t)tables * perTable, 0);
   uint32_t next = 4 + dirSectors;
   for (uint32_t g : order) {
      uint32_t t = g / perTable;
      if (SparseEntryGet(gd.data(), t) == 0) {
         SparseEntrySet(gd.data(), t, next);
         next += 4;
      }
      SparseEntrySet(gt.data() + (size_t)t * perTable, g % perTable, next++);
   }
   int fd = open(FixturePath(blocks).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
   if (fd < 0) {
      return false;
   }
   bool ok = true;
   for (uint32_t t = 0; t < tables; t++) {
      ok &= pwrite(fd, gt.data() + (size_t)t * perTable, perTable * 4,
                   (off_t)SparseEntryGet(gd.data(), t) * 512) == (ssize_t)(perTable * 4);
   }
   LegacyHdr_SetFreeSector(&h, next);
   ok &= pwrite(fd, h.bytes, sizeof h, 0) == (ssize_t)sizeof h;
   ok &= pwrite(fd, gd.data(), gd.size() * 4, 4 * 512) == (ssize_t)(gd.size() * 4);
   ok &= ftruncate(fd, (off_t)next * 512) == 0;
   close(fd);
   return ok;
}

struct Extent {
   SparseExtent ext;
   LegacySparseHeader header;
   std::string path;

   bool Open(const std::string &p)
   {
      memset(&ext, 0, sizeof ext);
      path = p;
      if (!AIOMgr_IsSuccess(AIOMgr_Open(&ext.aioHandle, path.c_str(), FILEIO_OPEN_ACCESS_READ,
                                        AIO_OPEN, "Simple"))) {
         return false;
      }
      ext.backingFile = (char *)path.c_str();
      ext.openFlags = DISKLIB_OPEN_RDONLY;
      ext.legacyHeader = &header;
      uint64_t size = 0;
      AIOMgr_GetSize(ext.aioHandle, &size);
      ext.lastSector = size / DISKLIB_SECTOR_SIZE;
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

void BM_LegacyCheck(benchmark::State &state)
{
   Extent e;
   if (!e.Open(FixturePath((int)state.range(0)))) {
      state.SkipWithError("open failed");
      return;
   }
   for (auto _ : state) {
      DiskLibConsistencyError cErr = {};
      void *priv = NULL;
      DiskLibError err = LegacyChecker_Check(&e.ext, &cErr, &priv);
      if (!DiskLib_IsSuccess(err) || priv != NULL || cErr.needsRepair) {
         state.SkipWithError("the fixture did not check clean");
         LegacyChecker_CheckResultsFree(priv);
         break;
      }
   }
}

BENCHMARK(BM_LegacyCheck)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
   ->Repetitions(SmokeOr(1, 3));

}  // namespace

int main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   AIOMgr_Init();
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   char tmpl[] = "/var/tmp/qarsen-legchk-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      return 1;
   }
   Dir() = tmpl;
   if (!WriteFixture(10000) || !WriteFixture(100000)) {
      fprintf(stderr, "could not write the fixtures\n");
      return 1;
   }
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("Legacy check, 100k against 10k blocks (at most about 12x)", "BM_LegacyCheck/100000",
         "BM_LegacyCheck/10000", 60, 12);
   std::string cmd = "rm -rf '" + Dir() + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", Dir().c_str());
   }
   AIOMgr_Cleanup();
   return 0;
}

/*
 * Copies between disks through the whole library, 64 against 8 GiB in the
 * same run:
 *  - clone of a sparse disk holding 100 MiB into a new sparse disk, and
 *    combine of a child holding 100 MiB into its empty parent: at most 1.5x
 *    (the cost follows the allocated data, not the capacity);
 *  - the clone space estimate and the fragmentation of those disks: about
 *    8x (linear in tables).
 * Files live under /var/tmp, so the disk, not memory, is measured.
 */
#include <benchmark/benchmark.h>

#include "diskBenchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disklib/descriptor.h"
#include "disklib/diskLib.h"

namespace {

const uint64_t MiB = 1 << 20;
// A smoke run copies 4 MiB.
const uint64_t kData = SmokeOr<uint64_t>(4, 100) * MiB;
const SectorType kChunkSectors = 128;

std::string &Dir()
{
   static std::string dir;
   return dir;
}

SectorType Sectors(int64_t gib)
{
   return (SectorType)gib * 1024 * 1024 * 1024 / DISKLIB_SECTOR_SIZE;
}

bool CreateSparse(const std::string &path, SectorType capacity)
{
   DiskLibCreateParam param;
   memset(&param, 0, sizeof param);
   param.adapterType = 1;   // ide
   param.type = CREATETYPE_MONOLITHICSPARSE;
   param.u.monoSparse.fileName = path.c_str();
   param.u.monoSparse.capacity = capacity;
   param.u.monoSparse.grainSize = 128;
   return DiskLib_IsSuccess(DiskLib_Create(&param, NULL, NULL));
}

/* kData written from the start in 64 KiB pieces. */
bool Fill(DiskHandle h)
{
   std::vector<uint8_t> buf(kChunkSectors * DISKLIB_SECTOR_SIZE);
   for (size_t i = 0; i < buf.size(); i++) {
      buf[i] = (uint8_t)(i * 131 + 7);
   }
   bool ok = DiskLib_IsSuccess(DiskLib_SetPerformanceHint(h, DISKLIB_LARGE_OP_USAGE));
   for (SectorType s = 0; ok && s < kData / DISKLIB_SECTOR_SIZE; s += kChunkSectors) {
      ok = DiskLib_IsSuccess(DiskLib_Write(h, s, kChunkSectors, buf.data(), NULL, NULL));
   }
   return ok && DiskLib_IsSuccess(DiskLib_SetPerformanceHint(h, DISKLIB_NORMAL_USAGE));
}

/* A sparse source of gib GiB holding kData, made once per size. */
std::string Source(int64_t gib)
{
   std::string path = Dir() + "/src" + std::to_string(gib) + ".rydk";
   if (access(path.c_str(), F_OK) == 0) {
      return path;
   }
   DiskHandle h = NULL;
   if (!CreateSparse(path, Sectors(gib)) ||
       !DiskLib_IsSuccess(DiskLib_Open(path.c_str(), 0, NULL, &h)) || !Fill(h)) {
      return "";
   }
   DiskLib_Close(h);
   return path;
}

void BM_Clone(benchmark::State &state)
{
   std::string src = Source(state.range(0));
   DiskHandle h = NULL;
   if (src.empty() || !DiskLib_IsSuccess(DiskLib_Open(src.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h))) {
      state.SkipWithError("source failed");
      return;
   }
   std::string dst = Dir() + "/clone.rydk";
   for (auto _ : state) {
      DiskLibCreateParam param;
      memset(&param, 0, sizeof param);
      param.adapterType = 1;
      param.type = CREATETYPE_MONOLITHICSPARSE;
      param.u.monoSparse.fileName = dst.c_str();
      param.u.monoSparse.grainSize = 128;
      if (!DiskLib_IsSuccess(DiskLib_Clone(h, &param, NULL, NULL))) {
         state.SkipWithError("clone failed");
         break;
      }
      state.PauseTiming();
      DiskLib_Unlink(dst.c_str(), NULL);
      state.ResumeTiming();
   }
   DiskLib_Close(h);
}

void BM_Combine(benchmark::State &state)
{
   std::string base = Dir() + "/base.rydk";
   std::string child = Dir() + "/child.rydk";
   for (auto _ : state) {
      state.PauseTiming();
      DiskLib_Unlink(child.c_str(), NULL);
      DiskLib_Unlink(base.c_str(), NULL);
      DiskHandle b = NULL;
      DiskHandle c = NULL;
      bool ok = CreateSparse(base, Sectors(state.range(0))) &&
                DiskLib_IsSuccess(DiskLib_Open(base.c_str(), 0, NULL, &b));
      DiskLibCreateParam cp;
      ok = ok && DiskLib_IsSuccess(DiskLib_CreateCreateParam(b, child.c_str(), &cp)) &&
           DiskLib_IsSuccess(DiskLib_CreateChild(b, &cp)) &&
           DiskLib_IsSuccess(DiskLib_Open(child.c_str(), 0, NULL, &c)) &&
           DiskLib_IsSuccess(DiskLib_Attach(b, c)) && Fill(c);
      state.ResumeTiming();
      ok = ok && DiskLib_IsSuccess(DiskLib_Combine(c, 0, 2, NULL, NULL, NULL, NULL));
      state.PauseTiming();
      if (c != NULL) {
         DiskLib_Close(c);
      } else if (b != NULL) {
         DiskLib_Close(b);
      }
      state.ResumeTiming();
      if (!ok) {
         state.SkipWithError("combine failed");
         break;
      }
   }
   DiskLib_Unlink(child.c_str(), NULL);
   DiskLib_Unlink(base.c_str(), NULL);
}

/* Repeats query on the read-only source disk of the state's size. */
template <typename Query>
void OnSource(benchmark::State &state, Query query)
{
   std::string src = Source(state.range(0));
   DiskHandle h = NULL;
   if (src.empty() || !DiskLib_IsSuccess(DiskLib_Open(src.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h))) {
      state.SkipWithError("source failed");
      return;
   }
   for (auto _ : state) {
      if (!DiskLib_IsSuccess(query(h))) {
         state.SkipWithError("query failed");
         break;
      }
   }
   DiskLib_Close(h);
}

void BM_CloneSpace(benchmark::State &state)
{
   OnSource(state, [](DiskHandle h) {
      uint64_t bytes = 0;
      DiskLibError err = DiskLib_GetCloneSpaceRequired(h, &bytes);
      benchmark::DoNotOptimize(bytes);
      return err;
   });
}

void BM_Fragmentation(benchmark::State &state)
{
   OnSource(state, [](DiskHandle h) {
      uint32_t percent = 0;
      DiskLibError err = DiskLib_GetFragmentation(h, &percent);
      benchmark::DoNotOptimize(percent);
      return err;
   });
}

BENCHMARK(BM_Clone)->Arg(8)->Arg(64)->Iterations(1)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Combine)->Arg(8)->Arg(64)->Iterations(1)->Repetitions(SmokeOr(1, 3))
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneSpace)->Arg(8)->Arg(64)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fragmentation)->Arg(8)->Arg(64)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMicrosecond);

void CleanUp()
{
   DiskLib_Unlink((Dir() + "/src8.rydk").c_str(), NULL);
   DiskLib_Unlink((Dir() + "/src64.rydk").c_str(), NULL);
   rmdir(Dir().c_str());
}

}  // namespace

int
main(int argc, char **argv)
{
   if (!RunDiskBenchmarks(argc, argv, "diskcopy", Dir(), CleanUp)) {
      return 1;
   }
   Ratio("clone of 100 MiB, 64 against 8 GiB", "BM_Clone/64/iterations:1",
         "BM_Clone/8/iterations:1", 44, 1.5);
   Ratio("combine of 100 MiB, 64 against 8 GiB", "BM_Combine/64/iterations:1",
         "BM_Combine/8/iterations:1", 44, 1.5);
   Ratio("clone space estimate, 64 against 8 GiB", "BM_CloneSpace/64", "BM_CloneSpace/8", 44);
   printf("%44s (target about 8x)\n", "");
   Ratio("fragmentation, 64 against 8 GiB", "BM_Fragmentation/64", "BM_Fragmentation/8", 44);
   printf("%44s (target about 8x)\n", "");
   return 0;
}

/*
 * Sparse disks through the whole library against plain files in the same run:
 *  - 1 GiB written in 64 KiB writes into a new monolithic sparse disk, table
 *    entries written on every change and with the large-operation hint,
 *    against pwrite of the same bytes (throughput at least 0.4 and 0.7);
 *    256 MiB against 1 GiB (about 4x);
 *  - random 4 KiB reads of an allocated sparse disk against a flat disk with
 *    the same content (throughput at least 0.7);
 *  - read-write opens (which run the checker) of empty 8 and 64 GiB disks
 *    (about 8x apart) and no-I/O opens of them (at most 1.2x apart).
 * Files live under /var/tmp, so the disk, not memory, is measured.
 */
#include <benchmark/benchmark.h>

#include "diskBenchUtil.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "disklib/descriptor.h"
#include "disklib/diskLib.h"

namespace {

const uint64_t MiB = 1 << 20;
const SectorType kSectorsPerMiB = MiB / DISKLIB_SECTOR_SIZE;
const uint64_t kChunk = 64 * 1024;
// A smoke run writes and reads 4 MiB.
const uint64_t kReadDiskBytes = SmokeOr<uint64_t>(4, 256) * MiB;
// The value becomes part of the benchmarks' names, so the "/256/" in main's ratio line has to
// change along with it.
const int kSmallMiB = SmokeOr(4, 256);

// Empty at start-up and handed to RunDiskBenchmarks by main; the fixtures below are built on first
// use, not as globals, because their paths depend on it.
std::string &Dir()
{
   static std::string dir;
   return dir;
}

// One 64 KiB chunk, filled on first use and shared by the raw and the disk writers, so that all of
// them write the same bytes.
std::vector<uint8_t> &Pattern()
{
   static std::vector<uint8_t> buf;
   if (buf.empty()) {
      buf.resize(kChunk);
      for (size_t i = 0; i < buf.size(); i++) {
         buf[i] = (uint8_t)(i * 131 + 7);
      }
   }
   return buf;
}

// The capacity is in sectors. Any type other than monolithic sparse takes the flat branch, so
// another type needs a branch of its own to fill its part of the union.
bool CreateDisk(const std::string &path, int type, uint64_t capacitySectors)
{
   DiskLibCreateParam param;
   memset(&param, 0, sizeof param);
   param.adapterType = 1;   // ide
   param.type = type;
   if (type == CREATETYPE_MONOLITHICSPARSE) {
      param.u.monoSparse.fileName = path.c_str();
      param.u.monoSparse.capacity = capacitySectors;
      // With 512-byte sectors a grain is 64 KiB, the size of kChunk, so each write of FillDisk
      // covers exactly one grain.
      param.u.monoSparse.grainSize = 128;
   } else {
      param.u.monoFlat.descriptorFile = path.c_str();
      param.u.monoFlat.capacity = capacitySectors;
      param.u.monoFlat.allocate = TRUE;
   }
   return DiskLib_IsSuccess(DiskLib_Create(&param, NULL, NULL));
}

// The result is ignored on purpose of use: SparseWrite calls this before its first create, when
// there may be no disk to remove.
void RemoveDisk(const std::string &path)
{
   DiskLib_Unlink(path.c_str(), NULL);
}

/* Writes bytes in 64 KiB pieces from the start; the handle is closed (and synced) after. */
bool FillDisk(const std::string &path, uint64_t bytes, DiskLibPerformanceHint hint)
{
   DiskHandle h = NULL;
   if (!DiskLib_IsSuccess(DiskLib_Open(path.c_str(), 0, NULL, &h))) {
      return false;
   }
   // The hint is set before the first write so that it covers the whole fill; if it is refused,
   // nothing is written and the fill fails.
   bool ok = DiskLib_IsSuccess(DiskLib_SetPerformanceHint(h, hint));
   const SectorType n = kChunk / DISKLIB_SECTOR_SIZE;
   // Only whole chunks are written, so bytes must be a multiple of 64 KiB: 256 MiB takes 4096
   // writes.
   for (SectorType s = 0; ok && s < bytes / DISKLIB_SECTOR_SIZE; s += n) {
      ok = DiskLib_IsSuccess(DiskLib_Write(h, s, n, Pattern().data(), NULL, NULL));
   }
   // The close stands first in the condition so that the handle is released even after a failed
   // write. A failed close fails the fill too.
   return DiskLib_IsSuccess(DiskLib_Close(h)) && ok;
}

void BM_RawWrite(benchmark::State &state)
{
   const uint64_t bytes = (uint64_t)state.range(0) * MiB;
   std::string path = Dir() + "/raw.bin";
   for (auto _ : state) {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      bool ok = fd >= 0;
      for (uint64_t off = 0; ok && off < bytes; off += kChunk) {
         // A short write counts as a failure, not as something to continue from.
         ok = pwrite(fd, Pattern().data(), kChunk, (off_t)off) == (ssize_t)kChunk;
      }
      // Syncing is inside the timed part because the sparse figure includes the sync at its disk's
      // close; without it the baseline would measure mostly the page cache.
      ok = ok && fsync(fd) == 0;
      if (fd >= 0) {
         close(fd);
      }
      if (!ok) {
         state.SkipWithError("raw write failed");
         break;
      }
      state.PauseTiming();
      unlink(path.c_str());
      state.ResumeTiming();
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}

// The write policies are options global to the library, so they are saved here, changed for the
// loop and put back after it. Failures inside the loop must leave by break, not return, or the
// later benchmarks would run with the changed policy.
void SparseWrite(benchmark::State &state, DiskLibMetaDataWritePolicyType policy,
                 DiskLibPerformanceHint hint)
{
   const uint64_t bytes = (uint64_t)state.range(0) * MiB;
   std::string path = Dir() + "/write.rydk";
   DiskLibMetaDataWritePolicyType oldGT = diskLibMiscOptions.gtWritePolicy;
   DiskLibMetaDataWritePolicyType oldRGT = diskLibMiscOptions.rgtWritePolicy;
   diskLibMiscOptions.gtWritePolicy = policy;
   diskLibMiscOptions.rgtWritePolicy = policy;
   for (auto _ : state) {
      state.PauseTiming();
      RemoveDisk(path);
      // The disk has twice the capacity of the data: for 1 GiB written it is 2 GiB, and the upper
      // half stays unallocated. Removing and creating it is not timed; the open, the writes and
      // the close are.
      bool ok = CreateDisk(path, CREATETYPE_MONOLITHICSPARSE, 2 * bytes / DISKLIB_SECTOR_SIZE);
      state.ResumeTiming();
      if (!ok || !FillDisk(path, bytes, hint)) {
         state.SkipWithError("sparse write failed");
         break;
      }
   }
   RemoveDisk(path);
   diskLibMiscOptions.gtWritePolicy = oldGT;
   diskLibMiscOptions.rgtWritePolicy = oldRGT;
   state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
}

void BM_SparseWriteNoDelay(benchmark::State &state)
{
   SparseWrite(state, DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE, DISKLIB_NORMAL_USAGE);
}

// Differs from BM_SparseWriteNoDelay in the hint alone, so the gap between the two figures is the
// hint's effect.
void BM_SparseWriteLargeOp(benchmark::State &state)
{
   SparseWrite(state, DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE, DISKLIB_LARGE_OP_USAGE);
}

/* A sparse and a flat disk of 256 MiB with equal content, made once. */
struct ReadDisks {
   std::string sparse, flat;
   bool ok = false;

   ReadDisks()
   {
      sparse = Dir() + "/read-sparse.rydk";
      flat = Dir() + "/read-flat.rydk";
      SectorType cap = kReadDiskBytes / DISKLIB_SECTOR_SIZE;
      // Both disks are filled to their full capacity, so every random read finds written data. The
      // chain stops at the first failure and leaves ok false, which RandomReads checks.
      ok = CreateDisk(sparse, CREATETYPE_MONOLITHICSPARSE, cap) &&
           CreateDisk(flat, CREATETYPE_MONOLITHICFLAT, cap) &&
           FillDisk(sparse, kReadDiskBytes, DISKLIB_LARGE_OP_USAGE) &&
           FillDisk(flat, kReadDiskBytes, DISKLIB_LARGE_OP_USAGE);
   }
};

// Built at the first call, which comes before the timed loop, so the fills do not count in the
// read figures.
ReadDisks &Disks()
{
   static ReadDisks d;
   return d;
}

void RandomReads(benchmark::State &state, const std::string &path)
{
   if (!Disks().ok) {
      state.SkipWithError("fixture failed");
      return;
   }
   DiskHandle h = NULL;
   if (!DiskLib_IsSuccess(DiskLib_Open(path.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h))) {
      state.SkipWithError("open failed");
      return;
   }
   // The fixed seed gives the sparse and the flat run the same sequence of offsets.
   std::mt19937_64 rng(42);
   const SectorType n = 4096 / DISKLIB_SECTOR_SIZE;
   const SectorType slots = kReadDiskBytes / 4096;
   std::vector<uint8_t> buf(4096);
   for (auto _ : state) {
      // Picks an aligned 4 KiB slot. With 256 MiB and 512-byte sectors there are 65536 slots of 8
      // sectors; the last, 65535, starts at sector 524280 and ends with the disk's last sector.
      SectorType s = (rng() % slots) * n;
      if (!DiskLib_IsSuccess(DiskLib_Read(h, s, n, buf.data(), NULL, NULL))) {
         state.SkipWithError("read failed");
         break;
      }
   }
   DiskLib_Close(h);
   state.SetBytesProcessed((int64_t)state.iterations() * 4096);
}

void BM_RandomReadSparse(benchmark::State &state) { RandomReads(state, Disks().sparse); }
void BM_RandomReadFlat(benchmark::State &state) { RandomReads(state, Disks().flat); }

/* Empty sparse disks of 8 and 64 GiB, made once. */
std::string OpenDisk(int gib)
{
   static bool made[2];
   std::string path = Dir() + "/open" + std::to_string(gib) + ".rydk";
   // Slot 0 is for 8 GiB and slot 1 for 64. Any other size would share slot 0 and be taken as made
   // already, so a new size needs a flag of its own.
   bool &m = made[gib == 64];
   if (!m) {
      m = CreateDisk(path, CREATETYPE_MONOLITHICSPARSE, (SectorType)gib * 1024 * kSectorsPerMiB);
   }
   // An empty path reports a failed create; the flag stays false, so the next call tries again.
   return m ? path : std::string();
}

// Each iteration times an open together with its close. The disk is made before the loop and never
// written here, so the cost depends on its capacity and the flags.
void Opens(benchmark::State &state, uint32_t flags)
{
   std::string path = OpenDisk((int)state.range(0));
   if (path.empty()) {
      state.SkipWithError("create failed");
      return;
   }
   for (auto _ : state) {
      DiskHandle h = NULL;
      if (!DiskLib_IsSuccess(DiskLib_Open(path.c_str(), flags, NULL, &h))) {
         state.SkipWithError("open failed");
         break;
      }
      DiskLib_Close(h);
   }
}

void BM_OpenChecked(benchmark::State &state) { Opens(state, 0); }
void BM_OpenNoIO(benchmark::State &state) { Opens(state, DISKLIB_OPEN_NOIO); }

BENCHMARK(BM_RawWrite)->Arg(kSmallMiB)->Arg(1024)->Iterations(1)->Repetitions(SmokeOr(1, 3))
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseWriteNoDelay)->Arg(kSmallMiB)->Arg(1024)->Iterations(1)->Repetitions(SmokeOr(1, 3))
   ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseWriteLargeOp)->Arg(kSmallMiB)->Arg(1024)->Iterations(1)->Repetitions(SmokeOr(1, 3))
   ->Unit(benchmark::kMillisecond);
// With no fixed count the library chooses how many reads to time, and the name has no iterations
// part, unlike the write benchmarks' names.
BENCHMARK(BM_RandomReadSparse)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_RandomReadFlat)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_OpenChecked)->Arg(8)->Arg(64)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenNoIO)->Arg(8)->Arg(64)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMicrosecond);

// The directory goes only if it is empty, so a benchmark that leaves a new file behind must have
// it removed here before the rmdir.
void CleanUp()
{
   RemoveDisk(Dir() + "/read-sparse.rydk");
   RemoveDisk(Dir() + "/read-flat.rydk");
   RemoveDisk(Dir() + "/open8.rydk");
   RemoveDisk(Dir() + "/open64.rydk");
   rmdir(Dir().c_str());
}

}  // namespace

int
main(int argc, char **argv)
{
   if (!RunDiskBenchmarks(argc, argv, "sparse", Dir(), CleanUp)) {
      return 1;
   }
   Share("sparse write 1 GiB, entries on every change", "BM_SparseWriteNoDelay/1024/iterations:1",
         "BM_RawWrite/1024/iterations:1", 0.4);
   Share("sparse write 1 GiB, large-operation hint", "BM_SparseWriteLargeOp/1024/iterations:1",
         "BM_RawWrite/1024/iterations:1", 0.7);
   Ratio("sparse write 1 GiB against 256 MiB", "BM_SparseWriteLargeOp/1024/iterations:1",
         "BM_SparseWriteLargeOp/256/iterations:1", 44);
   // The ratio above is given no limit, so its target is printed on a line of its own, padded to
   // the label's width.
   printf("%44s (target about 4x)\n", "");
   Share("random 4 KiB reads, sparse against flat", "BM_RandomReadSparse", "BM_RandomReadFlat",
         0.7);
   Ratio("checked open 64 GiB against 8 GiB", "BM_OpenChecked/64", "BM_OpenChecked/8", 44);
   printf("%44s (target about 8x)\n", "");
   // The metadata part of a checked open: what it costs above the no-I/O open.
   auto &t = Times();
   // All four names are tested first, since indexing a missing one would give zero and a false
   // difference.
   if (t.count("BM_OpenChecked/8") && t.count("BM_OpenChecked/64") && t.count("BM_OpenNoIO/8") &&
       t.count("BM_OpenNoIO/64")) {
      // The no-I/O open is taken as the fixed cost. Checked opens of 300 and 1700 us with no-I/O
      // opens of 100 us leave 200 and 1600, a ratio of 8.
      double small = t["BM_OpenChecked/8"] - t["BM_OpenNoIO/8"];
      double large = t["BM_OpenChecked/64"] - t["BM_OpenNoIO/64"];
      // Noise can make the small difference zero or negative; the line is then left out, as the
      // ratio would mean nothing.
      if (small > 0) {
         printf("%-44s %6.2fx (target about 8x)\n", "checked part of the open, 64 against 8 GiB",
                large / small);
      }
   }
   Ratio("no-I/O open 64 GiB against 8 GiB", "BM_OpenNoIO/64", "BM_OpenNoIO/8", 44, 1.2);
   return 0;
}

/*
 * A full clone of a VM whose one disk is a 256 MiB flat disk full of data,
 * against cp of the same files in the same run: the clone copies through
 * the disk library and writes the new VM's records, and should keep at
 * least 0.8 of cp's speed.  Files live under /var/tmp, so the disk, not
 * memory, is measured.  Without both figures the program fails.
 */
#include <benchmark/benchmark.h>

#include "diskBenchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "snapshot/snapshot.h"

namespace {

const uint64_t MiB = 1 << 20;
// Must stay a multiple of kChunkSectors sectors, since SourceVM writes whole chunks only: with
// 512-byte sectors it is 524288 sectors, or 4096 writes of 128.
const uint64_t kData = 256 * MiB;
const SectorType kChunkSectors = 128;

// Starts empty and is not assigned here; main hands the reference to RunDiskBenchmarks. Paths are
// therefore built from it when a benchmark runs, not at load time.
std::string &Dir()
{
   static std::string dir;
   return dir;
}

bool Shell(const std::string &cmd)
{
   return system(cmd.c_str()) == 0;
}

// BM_Cp passes its vector of names as state. A null name is skipped because a std::string cannot
// be made from one.
void CollectExtent(void *state, const char *fileName, int, int)
{
   if (fileName != NULL) {
      ((std::vector<std::string> *)state)->push_back(fileName);
   }
}

/* The source VM, made once: vm.ryx naming a flat disk written from end to end. */
const std::string &SourceVM()
{
   // Set only after every step has succeeded, so an empty string means failure and the next caller
   // tries again, while both benchmarks share a finished VM.
   static std::string cfg;
   if (!cfg.empty()) {
      return cfg;
   }
   std::string vm = Dir() + "/src";
   std::string disk = vm + "/vm.rydk";
   mkdir(vm.c_str(), 0755);
   DiskLibCreateParam param;
   memset(&param, 0, sizeof param);
   param.adapterType = 1;   // ide
   param.type = CREATETYPE_MONOLITHICFLAT;
   param.u.monoFlat.descriptorFile = disk.c_str();
   param.u.monoFlat.capacity = kData / DISKLIB_SECTOR_SIZE;
   param.u.monoFlat.allocate = TRUE;
   DiskHandle h = NULL;
   // h stays NULL if the create or the open fails; the write loop is then skipped by ok and the
   // close by its own test.
   bool ok = DiskLib_IsSuccess(DiskLib_Create(&param, NULL, NULL)) &&
             DiskLib_IsSuccess(DiskLib_Open(disk.c_str(), 0, NULL, &h));
   std::vector<uint8_t> buf(kChunkSectors * DISKLIB_SECTOR_SIZE);
   for (size_t i = 0; i < buf.size(); i++) {
      // 131 is odd, so each run of 256 bytes holds every byte value once: 7, 138, 13 and so on.
      buf[i] = (uint8_t)(i * 131 + 7);
   }
   for (SectorType s = 0; ok && s < kData / DISKLIB_SECTOR_SIZE; s += kChunkSectors) {
      ok = DiskLib_IsSuccess(DiskLib_Write(h, s, kChunkSectors, buf.data(), NULL, NULL));
   }
   if (h != NULL) {
      DiskLib_Close(h);
   }
   FILE *f = fopen((vm + "/vm.ryx").c_str(), "w");
   // Testing ok and f first keeps fputs from a null stream. The disk is named relative to the
   // configuration's own directory.
   ok = ok && f != NULL &&
        fputs("config.version = \"8\"\nnvram = \"vm.nvram\"\nide0:0.present = \"TRUE\"\n"
              "ide0:0.fileName = \"vm.rydk\"\n", f) >= 0;
   if (f != NULL) {
      fclose(f);
   }
   if (ok) {
      cfg = vm + "/vm.ryx";
   }
   return cfg;
}

Bool Progress(void *, int)
{
   return TRUE;
}

// SourceVM is called before the loop, so making the source is not timed. Inside the loop only
// Snapshot_Clone is; the target directory is made and removed with the timer stopped, and each
// clone starts in an empty one.
void BM_FullClone(benchmark::State &state)
{
   const std::string &cfg = SourceVM();
   if (cfg.empty()) {
      state.SkipWithError("source VM not made");
      return;
   }
   std::string target = Dir() + "/clone";
   for (auto _ : state) {
      state.PauseTiming();
      mkdir(target.c_str(), 0755);
      state.ResumeTiming();
      SnapshotError err = Snapshot_Clone(cfg.c_str(), 0, FALSE, (target + "/c.ryx").c_str(),
                                         "clone", Progress, NULL);
      state.PauseTiming();
      if (!Snapshot_IsSuccess(err) || !Shell("rm -rf '" + target + "'")) {
         state.SkipWithError("clone failed");
         break;
      }
      state.ResumeTiming();
   }
   // Counts the disk's data alone, leaving out the small files, and BM_Cp uses the same figure, so
   // the two speeds compare directly.
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kData);
}

void BM_Cp(benchmark::State &state)
{
   const std::string &cfg = SourceVM();
   std::vector<std::string> files;
   // The descriptor names the files that hold the data, so cp must be given these extents besides
   // the configuration and the descriptor.
   if (cfg.empty() || !DiskLib_IsSuccess(DiskLib_EnumExtents((Dir() + "/src/vm.rydk").c_str(),
                                                             NULL, CollectExtent, &files))) {
      state.SkipWithError("source VM not made");
      return;
   }
   std::string cmd = "cp '" + cfg + "' '" + Dir() + "/src/vm.rydk'";
   for (const std::string &f : files) {
      cmd += " '" + f + "'";
   }
   std::string target = Dir() + "/copy";
   cmd += " '" + target + "/'";
   for (auto _ : state) {
      state.PauseTiming();
      mkdir(target.c_str(), 0755);
      state.ResumeTiming();
      // The time of starting the shell and cp is part of this figure.
      bool ok = Shell(cmd);
      state.PauseTiming();
      if (!ok || !Shell("rm -rf '" + target + "'")) {
         state.SkipWithError("cp failed");
         break;
      }
      state.ResumeTiming();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kData);
}

// The fixed count puts "iterations:1" in the benchmark's name, which main uses to look up the
// time.
BENCHMARK(BM_FullClone)->Iterations(1)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cp)->Iterations(1)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMillisecond);

void CleanUp()
{
   if (!Shell("rm -rf '" + Dir() + "'")) {
      fprintf(stderr, "could not remove %s\n", Dir().c_str());
   }
}

}  // namespace

int
main(int argc, char **argv)
{
   if (!RunDiskBenchmarks(argc, argv, "snapclone", Dir(), CleanUp)) {
      return 1;
   }
   auto &t = Times();
   const char *clone = "BM_FullClone/iterations:1", *cp = "BM_Cp/iterations:1";
   // The counts are tested before t[clone] is read, because indexing would add a zero entry for a
   // missing name; the last test keeps the division below from a zero.
   if (!t.count(clone) || !t.count(cp) || t[clone] <= 0) {
      printf("%-44s not measured\n", "full clone of a 256 MiB flat disk");
      return 1;
   }
   // Both copy the same data, so speed is the inverse ratio of times: cp at 800 ms and the clone
   // at 1000 ms give 0.80x, which just meets the target. A lower figure only adds a note to the
   // line; the exit status stays 0.
   double speed = t[cp] / t[clone];
   printf("%-44s %6.2fx of cp's speed (target >= 0.8x)%s\n", "full clone of a 256 MiB flat disk",
          speed, speed >= 0.8 ? "" : "  UNDER TARGET");
   return 0;
}

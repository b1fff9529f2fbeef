/*
 * Consolidation of one run whose newest link holds 8 MiB and 64 MiB of
 * written grains, on disks of the same 4 GiB capacity: the combine copies
 * only allocated grains, so eight times the data should cost about eight
 * times the time (target <= 10x), whatever the capacity.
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

const SectorType kCapacity = (SectorType)4 << 21;   /* 4 GiB */

std::string &Dir()
{
   static std::string dir;
   return dir;
}

int made = 0;

void Remove(const std::string &path)
{
   std::string cmd = "rm -rf '" + path + "'";
   if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "could not remove %s\n", path.c_str());
   }
}

void CleanUp()
{
   Remove(Dir());
}

/* mib MiB written from sector 0 through the disk and its parents. */
bool
Write(const std::string &disk, int mib)
{
   DiskHandle h = NULL;
   if (DiskLib_Open(disk.c_str(), DISKLIB_OPEN_PARENTS, NULL, &h) != DISKLIBERR_SUCCESS) {
      return false;
   }
   const SectorType perMiB = 2048;
   std::vector<uint8_t> buf(perMiB * DISKLIB_SECTOR_SIZE, 0x5A);
   bool ok = true;
   for (int i = 0; i < mib && ok; i++) {
      ok = DiskLib_Write(h, (SectorType)i * perMiB, perMiB, buf.data(), NULL, NULL) ==
           DISKLIBERR_SUCCESS;
   }
   DiskLib_Close(h);
   return ok;
}

/*
 * A VM whose snapshots 1, 2, 3 were taken in a line with mib MiB written
 * between 2 and 3, then snapshot 2 deleted: its link and the written one
 * below it form one pair.  Returns the configuration, "" on failure.
 */
std::string
MakeRun(int mib)
{
   std::string vm = Dir() + "/vm" + std::to_string(made++);
   mkdir(vm.c_str(), 0755);
   std::string disk = vm + "/vm.rydk";
   DiskLibCreateParam p;
   memset(&p, 0, sizeof p);
   p.type = CREATETYPE_MONOLITHICSPARSE;
   p.adapterType = ADAPTER_LSILOGIC;
   p.u.monoSparse.fileName = disk.c_str();
   p.u.monoSparse.capacity = kCapacity;
   p.u.monoSparse.grainSize = 128;
   std::string cfg = vm + "/vm.ryx";
   FILE *f = fopen(cfg.c_str(), "w");
   if (f == NULL || DiskLib_Create(&p, NULL, NULL) != DISKLIBERR_SUCCESS) {
      if (f != NULL) {
         fclose(f);
      }
      return "";
   }
   fputs("config.version = \"8\"\nscsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\n"
         "scsi0:0.fileName = \"vm.rydk\"\n", f);
   fclose(f);
   bool ok = Snapshot_IsSuccess(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL)) &&
             Snapshot_IsSuccess(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL)) &&
             Write(vm + "/vm-000002.rydk", mib) &&
             Snapshot_IsSuccess(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL));
   uint32_t uid = 2;
   ok = ok && Snapshot_IsSuccess(Snapshot_Delete(cfg.c_str(), &uid, 1, FALSE, FALSE));
   return ok ? cfg : "";
}

void BM_Consolidate(benchmark::State &state)
{
   int mib = (int)state.range(0);
   for (auto _ : state) {
      state.PauseTiming();
      std::string cfg = MakeRun(mib);
      if (cfg.empty()) {
         state.SkipWithError("set-up failed");
         break;
      }
      state.ResumeTiming();
      if (!Snapshot_IsSuccess(Snapshot_Consolidate(cfg.c_str(), NULL, NULL))) {
         state.SkipWithError("consolidation failed");
         break;
      }
      state.PauseTiming();
      Remove(cfg.substr(0, cfg.rfind('/')));
      state.ResumeTiming();
   }
   state.SetBytesProcessed((int64_t)state.iterations() * mib * 1048576);
}

}  // namespace

int main(int argc, char **argv)
{
   benchmark::RegisterBenchmark("BM_Consolidate", BM_Consolidate)
      ->Arg(8)->Arg(64)->Iterations(2)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMillisecond);
   if (!RunDiskBenchmarks(argc, argv, "consolidate", Dir(), CleanUp)) {
      return 1;
   }
   Ratio("Consolidation, 64 vs 8 MiB written", "BM_Consolidate/64/iterations:2",
         "BM_Consolidate/8/iterations:2", 36, 10);
   benchmark::Shutdown();
   return 0;
}

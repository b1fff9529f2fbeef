/*
 * The snapshot library's two walks over whole VMs, each for a small and a
 * ten times larger VM in the same run:
 * - the disk-tree build of a VM whose snapshots form one chain (20 and 200),
 *   every snapshot owning the parent of the next one's disk: nodes are
 *   indexed by device and inode, so the build is linear (target <= 13x);
 * - the reading of a descriptor of 50 and 500 snapshots in one chain:
 *   parents are found through an index of uids, not by a search from the
 *   root for every record (target <= 13x).
 */
#include <benchmark/benchmark.h>

#include "benchUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "disklib/diskLib.h"
#include "snapshot/snapshotInt.h"
#include "user/log.h"

namespace {

struct Fixture {
   std::string dir;

   Fixture()
   {
      char tmpl[] = "/var/tmp/qarsen-bench-snap-XXXXXX";
      if (mkdtemp(tmpl) == NULL) {
         abort();
      }
      dir = tmpl;
      Log_Init((dir + "/bench.log").c_str(), NULL, "snapshot");
      if (!DiskLib_Init()) {
         abort();
      }
   }
   ~Fixture()
   {
      DiskLib_Exit();
      Log_Exit();
      std::string cmd = "rm -rf '" + dir + "'";
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "could not remove %s\n", dir.c_str());
      }
   }
   static void Write(const std::string &path, const std::string &text)
   {
      FILE *f = fopen(path.c_str(), "w");
      if (f == NULL) {
         abort();
      }
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
   }
   /*
    * A VM of n snapshots in one chain: snapshot k (uid k + 1) holds disk
    * d<k>.rydk, whose parent is d<k-1>.rydk; the current state runs on
    * d<n>.rydk.  withDisks FALSE leaves the snapshots without disks.
    */
   std::string MakeVM(int n, bool withDisks)
   {
      std::string vm = dir + "/vm" + std::to_string(n) + (withDisks ? "d" : "");
      mkdir(vm.c_str(), 0755);
      std::string cfg = vm + "/vm.ryx";
      Write(cfg, "config.version = \"8\"\nide0:0.present = \"TRUE\"\n"
                 "ide0:0.fileName = \"d" + std::to_string(n) + ".rydk\"\n");
      std::string sd = "snapshot.numSnapshots = \"" + std::to_string(n) + "\"\n";
      for (int k = 0; k <= n; k++) {
         std::string text = "# Disk DescriptorFile\nversion=1\nCID=11111111\n";
         text += k == 0 ? "parentCID=ffffffff\n"
                        : "parentCID=11111111\nparentFileNameHint=\"d" + std::to_string(k - 1) +
                             ".rydk\"\n";
         text += "createType=\"custom\"\n\n# Extent description\nRW 8 ZERO\n\n"
                 "# The Disk Data Base\nddb.adapterType = \"ide\"\n";
         Write(vm + "/d" + std::to_string(k) + ".rydk", text);
      }
      for (int k = 0; k < n; k++) {
         std::string p = "snapshot" + std::to_string(k) + ".";
         sd += p + "uid = \"" + std::to_string(k + 1) + "\"\n" + p + "parent = \"" +
               std::to_string(k) + "\"\n" + p + "filename = \"vm-Snapshot" +
               std::to_string(k + 1) + ".rysn\"\n" + p + "displayName = \"Snapshot " +
               std::to_string(k + 1) + "\"\n";
         if (withDisks) {
            sd += p + "numDisks = \"1\"\n" + p + "disk0.fileName = \"d" + std::to_string(k) +
                  ".rydk\"\n" + p + "disk0.node = \"ide0:0\"\n";
         }
      }
      sd += "snapshot.lastUID = \"" + std::to_string(n) + "\"\nsnapshot.current = \"" +
            std::to_string(n) + "\"\n";
      Write(vm + "/vm.rysd", sd);
      return cfg;
   }
};

Fixture &F()
{
   static Fixture f;
   return f;
}

void BM_DiskTreeBuild(benchmark::State &state)
{
   int n = (int)state.range(0);
   std::string cfg = F().MakeVM(n, true);
   SnapshotConfigInfo *info = NULL;
   if (SnapshotConfig_Read(cfg.c_str(), SNAPSHOT_LOCK_NONE, &info).type != SSTERR_SUCCESS) {
      state.SkipWithError("read failed");
      return;
   }
   for (auto _ : state) {
      SnapshotDiskTreeNode *root = NULL;
      if (SnapshotDiskTree_BuildDefault(info, &root).type != SSTERR_SUCCESS) {
         state.SkipWithError("build failed");
         break;
      }
      SnapshotDiskTree_Free(root);
   }
   SnapshotConfig_Free(info);
   state.SetItemsProcessed((int64_t)state.iterations() * n);
}

void BM_ConfigRead(benchmark::State &state)
{
   int n = (int)state.range(0);
   std::string cfg = F().MakeVM(n, false);
   for (auto _ : state) {
      SnapshotConfigInfo *info = NULL;
      if (SnapshotConfig_Read(cfg.c_str(), SNAPSHOT_LOCK_NONE, &info).type != SSTERR_SUCCESS) {
         state.SkipWithError("read failed");
         break;
      }
      SnapshotConfig_Free(info);
   }
   state.SetItemsProcessed((int64_t)state.iterations() * n);
}

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   benchmark::RegisterBenchmark("BM_DiskTreeBuild", BM_DiskTreeBuild)
      ->Arg(20)->Arg(200)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMicrosecond);
   benchmark::RegisterBenchmark("BM_ConfigRead", BM_ConfigRead)
      ->Arg(50)->Arg(500)->Repetitions(SmokeOr(1, 3))->Unit(benchmark::kMicrosecond);
   RatioReporter reporter;
   F();
   RunBench(&reporter);
   Ratio("Disk tree, 200 vs 20 snapshots", "BM_DiskTreeBuild/200", "BM_DiskTreeBuild/20", 34, 13);
   Ratio("Descriptor read, 500 vs 50", "BM_ConfigRead/500", "BM_ConfigRead/50", 34, 13);
   benchmark::Shutdown();
   return 0;
}

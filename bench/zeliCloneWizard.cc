/*
 * The clone wizard's source list on trees of 1000 and 10 000 snapshots
 * (two of three powered off, so listed), in one run:
 *
 *  - RefillSnapshotList against a bare walk of the same tree that reads
 *    what the list shows of each snapshot (power state, uid, name and
 *    description): the list adds one row per listed snapshot and selects
 *    one, so at most 2x the walk.
 *  - RefillSnapshotList, 10 000 against 1000: linear, about 10x (at most
 *    12x).
 *
 * Needs a display and the drawn pixmaps.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>

#include "benchUtil.h"
#include "benchVMWorld.h"
#include "pixmapPrefs.h"
#include "cui/prefs.h"
#include "cui/snapshot.h"
#include "cui/snapshotTree.h"
#include "cui/vm.h"
#include "lui/host.h"
#include "tarn/tarnDb.h"
#include "zeliLinux/wizard/clone.h"

namespace {

const int kMaxCloneSnapshots = 10000;

std::string CloneBenchSnapshotPath(const std::string &vm, int uid)
{
   return vm + "snapshot/tree/#" + std::to_string(uid) + "/";
}

/* n snapshots of vm below the root, filled as a loaded tree would be. */
class CloneBenchTree : public cui::SnapshotTree {
public:
   CloneBenchTree(cui::VM *vm, const tarn::CtxRef &ctx, int n)
      : SnapshotTree(vm, FilledBySubclass())
   {
      SetLoaded();
      for (int uid = 1; uid <= n; uid++) {
         AddSnapshot(new cui::Snapshot(ctx, CloneBenchSnapshotPath(vm->GetPath(), uid)), MakeRoot());
      }
   }
};

/* One VM per tree size, each with its wizard, made once. */
struct CloneBenchDb {
   BenchVMWorld world;
   cui::Prefs *prefs = nullptr;
   std::unique_ptr<lui::Host> host;
   std::map<int, cui::VM *> vms;
   std::map<int, ui::wizard::Clone *> wizards;
};

CloneBenchDb *gCloneDb = nullptr;

const char *CloneBenchVM(int n)
{
   return n == kMaxCloneSnapshots ? "/vm/#2/" : "/vm/#1/";
}

CloneBenchDb &TheCloneDb()
{
   if (gCloneDb == nullptr) {
      gCloneDb = new CloneBenchDb;
      gCloneDb->world.Open(2, [](TarnCtx *c) {
         for (const char *vm : {"/vm/#1/", "/vm/#2/"}) {
            // A smoke run lists the smaller tree only.
            for (int uid = 1; uid <= SmokeOr(1000, kMaxCloneSnapshots); uid++) {
               std::string s = CloneBenchSnapshotPath(vm, uid);
               BenchPut(c, s + "snapshotUID", std::to_string(uid));
               BenchPut(c, s + "displayName", "Snapshot " + std::to_string(uid));
               BenchPut(c, s + "description", uid % 5 == 0 ? "Before the upgrade" : "");
               BenchPut(c, s + "type", uid % 3 == 0 ? "poweredOn" : "poweredOff");
            }
         }
      });
      // In console mode: the default folder is the host's setting, not a user preference.
      _TarndeclTuple(gCloneDb->world.db, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr);
      _TarndeclTuple(gCloneDb->world.db, "/appdata/Qarsen/zeli/", "mode", 1, TARN_TYPE_STR, nullptr);
      BenchPut(gCloneDb->world.plain, "/appdata/Qarsen/zeli/mode/", "console");
      gCloneDb->prefs = new cui::Prefs;
      cui::SetPrefs(gCloneDb->prefs);
      gCloneDb->host.reset(new lui::Host(nullptr, gCloneDb->world.app, "/host2/#1/"));
   }
   return *gCloneDb;
}

cui::VM *CloneBenchSource(int n)
{
   CloneBenchDb &d = TheCloneDb();
   cui::VM *&vm = d.vms[n];
   if (vm == nullptr) {
      vm = new cui::VM(d.world.app, CloneBenchVM(n), &d.world.dlgs, d.host.get());
      vm->ReplaceSnapshotTree(new CloneBenchTree(vm, d.world.app, n));
   }
   return vm;
}

ui::wizard::Clone *CloneBenchWizard(int n)
{
   CloneBenchDb &d = TheCloneDb();
   ui::wizard::Clone *&w = d.wizards[n];
   if (w == nullptr) {
      w = new ui::wizard::Clone(CloneBenchSource(n), d.host.get(), 0);
   }
   return w;
}

void BM_RefillSnapshotList(benchmark::State &state)
{
   ui::wizard::Clone *w = CloneBenchWizard((int)state.range(0));
   for (auto _ : state) {
      w->RefillSnapshotList();
   }
}

/* What the list reads of each snapshot, without the list. */
void BM_FlatWalk(benchmark::State &state)
{
   cui::SnapshotTree *tree = CloneBenchSource((int)state.range(0))->GetSnapshotTree();
   for (auto _ : state) {
      int listed = 0;
      for (cui::SnapshotTree::FlatIterator it = tree->GetFlatIterator(); it.More(); ++it) {
         cui::Snapshot *s = it.Current();
         if (s->GetPowerState() == cui::Snapshot::POWER_OFF) {
            int uid = s->GetUID();
            std::string name = s->GetDisplayName();
            std::string description = s->GetDescription();
            benchmark::DoNotOptimize(uid);
            benchmark::DoNotOptimize(name);
            benchmark::DoNotOptimize(description);
            listed++;
         }
      }
      benchmark::DoNotOptimize(listed);
   }
}

BENCHMARK(BM_FlatWalk)->Arg(1000)->Arg(kMaxCloneSnapshots)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_RefillSnapshotList)
   ->Arg(1000)
   ->Arg(kMaxCloneSnapshots)
   ->Unit(benchmark::kMillisecond)
   ->Repetitions(SmokeOr(1, 5));

} // namespace

int main(int argc, char **argv)
{
   peers::TempDir home;
   if (int status = StartGtkWithDrawnPixmaps("bench_zeliCloneWizard", home, ZELI_BENCH_LIBDIR)) {
      return status;
   }
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 56;
   Ratio("RefillSnapshotList against the walk, 1000 snapshots", "BM_RefillSnapshotList/1000",
         "BM_FlatWalk/1000", w, 2);
   Ratio("RefillSnapshotList against the walk, 10000 snapshots", "BM_RefillSnapshotList/10000",
         "BM_FlatWalk/10000", w, 2);
   Ratio("RefillSnapshotList, 10000 snapshots against 1000", "BM_RefillSnapshotList/10000",
         "BM_RefillSnapshotList/1000", w, 12);
   if (gCloneDb != nullptr) {
      for (auto &p : gCloneDb->wizards) {
         delete p.second;
      }
      for (auto &p : gCloneDb->vms) {
         delete p.second;
      }
      gCloneDb->host.reset();
      gCloneDb->world.Close();
      delete gCloneDb->prefs;
      delete gCloneDb;
   }
   Preference_Exit();
   return 0;
}

/*
 * The snapshot tree canvas on trees of 100 and 1000 snapshots (each node
 * the child of node uid / 2, a balanced tree of many rows and branches,
 * You Are Here below the last), each drawing up to the canvas's own
 * update, in one run:
 *
 *  - Rebuild, 1000 against 100: every node makes its items once, the
 *    maps are hashed and the selection boxes sit in a group of their own
 *    instead of each being lowered through the whole group, so linear:
 *    about 10x (at most 12x).
 *  - A second Rebuild at the same zoom against a first one, which finds
 *    no picture of its size held and renders them, timed in pairs: the
 *    viewer keeps the pictures of the current size, so a second renders
 *    nothing (below 1x).
 *  - SetZoom against Rebuild of the same tree: it restyles the captions
 *    and pictures in place, which a rebuild does too besides making every
 *    item (at most 1x).
 *  - SelectAll and DeleteWithChildren over every node, 1000 against 100:
 *    membership goes through a hashed set and each subtree is walked once,
 *    so linear (at most about 15x); list scans would make them quadratic.
 *
 * Needs a display and the drawn pixmaps.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>


#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "benchUtil.h"
#include "benchVMWorld.h"
#include "pixmapPrefs.h"
#include "cui/prefs.h"
#include "cui/snapshot.h"
#include "cui/snapshotTree.h"
#include "zeliLinux/views/snapshotViewer.h"
#include "zeliLinux/views/vm.h"

namespace {

const char kVM[] = "/vm/#1/";
const int kMaxSnapshots = 1000;

std::string SnapshotPath(int uid)
{
   return std::string(kVM) + "snapshot/tree/#" + std::to_string(uid) + "/";
}

/* A tree filled here as a loaded one would be, not from the VM's published one. */
class BenchTree : public cui::SnapshotTree {
public:
   BenchTree(cui::VM *vm, const tarn::CtxRef &ctx, int n) : SnapshotTree(vm, FilledBySubclass())
   {
      SetLoaded();
      std::map<int, cui::Snapshot *> made;
      for (int uid = 1; uid <= n; uid++) {
         cui::Snapshot *node = new cui::Snapshot(ctx, SnapshotPath(uid));
         AddSnapshot(node, uid == 1 ? MakeRoot() : made[uid / 2]);
         made[uid] = node;
      }
      MakeYouAreHere();
      SetCurrent(made[n]);
   }
};

struct ViewerDb {
   BenchVMWorld world;
   cui::Prefs *prefs = nullptr;
   ui::VM *vm = nullptr;
   std::map<int, std::unique_ptr<BenchTree>> trees;
   Gtk::Window *window = nullptr;
};

ViewerDb *gDb = nullptr;

ViewerDb &TheDb()
{
   if (gDb == nullptr) {
      gDb = new ViewerDb;
      gDb->world.Open(1, [](TarnCtx *c) {
         for (int uid = 1; uid <= kMaxSnapshots; uid++) {
            std::string s = SnapshotPath(uid);
            BenchPut(c, s + "snapshotUID", std::to_string(uid));
            BenchPut(c, s + "displayName", uid % 7 == 0 ? "Snapshot " + std::to_string(uid) +
                                                              " before the upgrade of the mail server"
                                                        : "Snapshot " + std::to_string(uid));
            BenchPut(c, s + "type", uid % 3 == 0 ? "poweredOn" : "poweredOff");
         }
         BenchPut(c, std::string(kVM) + "ryx/chkptState/val/item/#1/present", "1");
      });
      gDb->prefs = new cui::Prefs;
      cui::SetPrefs(gDb->prefs);
      gDb->vm = new ui::VM(gDb->world.app, kVM, &gDb->world.dlgs, gDb->world.host);
      gDb->window = new Gtk::Window;
      gDb->window->set_default_size(600, 400);
      gDb->window->show();
   }
   return *gDb;
}

BenchTree *Tree(int n)
{
   ViewerDb &d = TheDb();
   std::unique_ptr<BenchTree> &t = d.trees[n];
   if (!t) {
      t.reset(new BenchTree(d.vm, d.world.app, n));
   }
   return t.get();
}

/* A viewer that can let go of the pictures it keeps. */
struct BenchViewer : ui::snapshot::Viewer {
   using Viewer::Viewer;
   void ForgetPictures() { pictures.clear(); }
};

/* A viewer of the tree of n in the shown window, drawn once. */
struct Shown {
   std::unique_ptr<BenchViewer> viewer;
   explicit Shown(int n) : viewer(new BenchViewer(*TheDb().vm, Tree(n)))
   {
      TheDb().window->add(*viewer);
      viewer->show();
      viewer->update_now();
   }
};

/* The second over the first, the best of the repetitions, by size. */
std::map<int, double> gSecondOverFirst;

/*
 * Each iteration a first rebuild (its old drawing goes first, and with
 * it the last holder of each picture but the root's) and a second one at
 * the same zoom, timed in pairs: the renderings are a few milliseconds,
 * which the machine's drift between separate runs would hide.
 */
void BM_FirstAndSecondRebuild(benchmark::State &state)
{
   const int n = (int)state.range(0);
   Shown s(n);
   double first = 0, second = 0;
   for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      s.viewer->ForgetPictures();
      s.viewer->Rebuild();
      s.viewer->update_now();
      auto t1 = std::chrono::steady_clock::now();
      s.viewer->Rebuild();
      s.viewer->update_now();
      auto t2 = std::chrono::steady_clock::now();
      first += std::chrono::duration<double>(t1 - t0).count();
      second += std::chrono::duration<double>(t2 - t1).count();
   }
   const double r = first > 0 ? second / first : 0;
   state.counters["second_over_first"] = r;
   auto it = gSecondOverFirst.find(n);
   if (r > 0 && (it == gSecondOverFirst.end() || r < it->second)) {
      gSecondOverFirst[n] = r;
   }
}

void BM_Rebuild(benchmark::State &state)
{
   Shown s((int)state.range(0));
   for (auto _ : state) {
      s.viewer->Rebuild();
      s.viewer->update_now();
   }
}

void BM_SetZoom(benchmark::State &state)
{
   Shown s((int)state.range(0));
   double zoom = 1.0;
   for (auto _ : state) {
      zoom = zoom == 1.0 ? 1.5 : 1.0;
      s.viewer->SetZoom(zoom);
      s.viewer->update_now();
   }
}

void BM_SelectAll(benchmark::State &state)
{
   Shown s((int)state.range(0));
   for (auto _ : state) {
      s.viewer->SelectAll();
   }
   if (s.viewer->GetSelection().size() != (size_t)state.range(0)) {
      state.SkipWithError("not every snapshot selected");
   }
}

/* Every node selected parents first, as SelectAll leaves it: the result is the same list each time. */
void BM_DeleteWithChildren(benchmark::State &state)
{
   Shown s((int)state.range(0));
   s.viewer->SelectAll();
   for (auto _ : state) {
      s.viewer->DeleteWithChildren();
   }
   if (s.viewer->GetSelection().size() != (size_t)state.range(0)) {
      state.SkipWithError("the selection changed");
   }
}

BENCHMARK(BM_FirstAndSecondRebuild)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_Rebuild)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_SetZoom)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_SelectAll)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_DeleteWithChildren)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

} // namespace

int main(int argc, char **argv)
{
   peers::TempDir home;
   if (int status = StartGtkWithDrawnPixmaps("bench_zeliSnapshotViewer", home, ZELI_BENCH_LIBDIR)) {
      return status;
   }

   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   const std::string asked = benchmark::GetBenchmarkFilter();
   if (asked.empty() || asked == "." || asked == "all") {
      // The selection's cost is its allocations': measured before the drawings' thousands
      // of items have churned the heap, which makes every allocation after it dearer.
      RunBench(&reporter, "BM_(SelectAll|DeleteWithChildren)/");
      RunBench(&reporter, "BM_(FirstAndSecondRebuild|Rebuild|SetZoom)/");
   } else {
      RunBench(&reporter);
   }
   const int w = 56;
   Ratio("Rebuild, 1000 snapshots against 100", "BM_Rebuild/1000", "BM_Rebuild/100", w, 12);
   for (const auto &p : gSecondOverFirst) {
      std::string what = "second Rebuild against a first, " + std::to_string(p.first) + " snapshots";
      printf("%-*s %6.2fx of the first (target < 1x)%s\n", w, what.c_str(), p.second,
             p.second < 1 ? "" : "  OVER TARGET");
   }
   Ratio("SetZoom against Rebuild, 100 snapshots", "BM_SetZoom/100", "BM_Rebuild/100", w, 1);
   Ratio("SetZoom against Rebuild, 1000 snapshots", "BM_SetZoom/1000", "BM_Rebuild/1000", w, 1);
   Ratio("SelectAll, 1000 nodes against 100", "BM_SelectAll/1000", "BM_SelectAll/100", w, 15);
   Ratio("DeleteWithChildren, 1000 nodes against 100", "BM_DeleteWithChildren/1000",
         "BM_DeleteWithChildren/100", w, 15);
   if (gDb != nullptr) {
      delete gDb->window;
      gDb->trees.clear();
      delete gDb->vm;
      gDb->world.Close();
      delete gDb->prefs;
      delete gDb;
   }
   Preference_Exit();
   return 0;
}

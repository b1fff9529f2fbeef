/*
 * The snapshot tree layout's cost against trees a tenth of the size,
 * measured in one run:
 *
 *  - SnapshotLayout of a comb of 500 top-level snapshots (You Are Here
 *    below them: 501 rows of 3 cells) against a comb of 50, and of a
 *    chain of 500 nested snapshots, the last current (one row of 1003
 *    cells), against a chain of 50.  Every cell is set once and every
 *    node placed once (positions are hashed, not sorted), and the
 *    columns grow two at a time by resizing the single row, so both are
 *    linear: about 10x (at most 12x).  The construction includes both
 *    dumps; the log is not opened, so their text is formatted and
 *    dropped.
 *  - GetAllDescendants of the chain's root, 500 against 50: each level
 *    splices its child's list into its own, so linear too (at most 12x);
 *    copying the lists instead would make the chain quadratic.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "benchUtil.h"
#include "cuiBenchUtil.h"
#include "cui/cui.h"
#include "cui/host.h"
#include "cui/snapshot.h"
#include "cui/snapshotLayout.h"
#include "cui/snapshotTree.h"
#include "cui/vm.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"

namespace {

const char kVM[] = "/vm/#1/";
const int kMaxSnapshots = 500;

/* A tree filled here the way a loaded one would be, not from the VM's published one. */
class BenchTree : public cui::SnapshotTree {
public:
   explicit BenchTree(cui::VM *vm) : SnapshotTree(vm, FilledBySubclass())
   {
      SetLoaded();
      MakeRoot();
      MakeYouAreHere();
   }
   /* n snapshots below the root (comb) or each below the last (chain). */
   void Fill(const tarn::CtxRef &ctx, int n, bool chain)
   {
      cui::Snapshot *parent = GetRoot();
      for (int uid = 1; uid <= n; uid++) {
         std::string path = std::string(kVM) + "snapshot/tree/#" + std::to_string(uid) + "/";
         cui::Snapshot *node = new cui::Snapshot(ctx, path);
         AddSnapshot(node, parent);
         if (chain) {
            parent = node;
         }
      }
      if (chain) {
         SetCurrent(parent);
      }
   }
};

/* One VM with the uids of 500 snapshots in its snapshot subtree, made once. */
struct SnapshotDb : ModelDb {
   cui::VM *vm = nullptr;
};

SnapshotDb *gDb = nullptr;

void
SetSnapshotUIDs(TarnCtx *plain)
{
   for (int uid = 1; uid <= kMaxSnapshots; uid++) {
      std::string node = std::string(kVM) + "snapshot/tree/#" + std::to_string(uid) + "/";
      Tarn_Set(plain, (node + "snapshotUID/").c_str(), std::to_string(uid).c_str());
   }
}

SnapshotDb &
TheDb()
{
   if (gDb == nullptr) {
      gDb = new SnapshotDb;
      gDb->Open(1, &SetSnapshotUIDs);
      gDb->vm = new cui::VM(gDb->ctx, kVM, &gDb->dlgs, gDb->host);
   }
   return *gDb;
}

/* range(1): 0 a comb, 1 a chain. */
void BM_Layout(benchmark::State &state)
{
   SnapshotDb &d = TheDb();
   const unsigned n = (unsigned)state.range(0);
   const bool chain = state.range(1) != 0;
   BenchTree tree(d.vm);
   tree.Fill(d.ctx, (int)n, chain);
   for (auto _ : state) {
      cui::SnapshotLayout layout(&tree);
      const cui::Matrix<cui::SnapshotLayout::Node> &m = layout.GetMatrix();
      if (chain ? m.GetColumns() != 2 * n + 3 : m.GetRows() != n + 1) {
         state.SkipWithError("wrong layout");
         break;
      }
   }
}

void BM_DescendantsChain(benchmark::State &state)
{
   SnapshotDb &d = TheDb();
   BenchTree tree(d.vm);
   tree.Fill(d.ctx, (int)state.range(0), true);
   for (auto _ : state) {
      cui::Snapshot::List all = tree.GetRoot()->GetAllDescendants();
      if (all.size() != (size_t)state.range(0)) {
         state.SkipWithError("wrong descendants");
         break;
      }
   }
}

BENCHMARK(BM_Layout)
   ->Args({50, 0})
   ->Args({500, 0})
   ->Args({50, 1})
   ->Args({500, 1})
   ->Unit(benchmark::kMicrosecond)
   ->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_DescendantsChain)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 50;
   Ratio("SnapshotLayout, comb of 500 against 50", "BM_Layout/500/0", "BM_Layout/50/0", w, 12);
   Ratio("SnapshotLayout, chain of 500 against 50", "BM_Layout/500/1", "BM_Layout/50/1", w, 12);
   Ratio("GetAllDescendants, chain of 500 against 50", "BM_DescendantsChain/500",
         "BM_DescendantsChain/50", w, 12);
   if (gDb != nullptr) {
      delete gDb->vm;
      gDb->Close();
      delete gDb;
   }
   benchmark::Shutdown();
   return 0;
}

/*
 * cui::MsgMgr::Start on a VM with 100 and with 1000 pending information
 * entries, each shown as a dialog, against a plain walk of the same array
 * (each element found and its type/ read, the least any start does):
 *
 *  - Start with 1000 entries against 100: every message has its own
 *    context and one registration, and the walk steps from sibling to
 *    sibling, so linear, about 10x (at most 12x).  A little over 10x is
 *    Tarn's: the callback tree and the context table that each message
 *    joins grow with the messages, and lookups in them with their log.
 *  - Start against the walk, at both sizes, without a goal: per entry a
 *    context is cloned, a callback registered and five values read.
 *
 * The dialogs (and with them the messages) and the manager go untimed.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "benchUtil.h"
#include "cuiBenchUtil.h"
#include "cui/dlg.h"
#include "cui/msgMgr.h"
#include "tarn/tarnCtx.h"

namespace {

/* The VM with n entries: /vm/#1/ has 100, /vm/#2/ 1000. */
std::string
VMOf(int n)
{
   return n == 100 ? "/vm/#1/" : "/vm/#2/";
}

void
PostEntries(TarnCtx *plain)
{
   for (int n : {100, 1000}) {
      std::string vm = VMOf(n);
      Tarn_Set(plain, (vm + "ryx/cfgState/val/name/").c_str(), "bench");
      for (int i = 1; i <= n; i++) {
         std::string e = vm + "msg/event/#" + std::to_string(i) + "/";
         Tarn_Set(plain, (e + "type/").c_str(), "info");
         Tarn_Set(plain, (e + "text/").c_str(), ("Message " + std::to_string(i)).c_str());
         Tarn_Set(plain, (e + "choiceType/").c_str(), "ok");
         Tarn_Set(plain, (e + "cancelChoice/").c_str(), "0");
         Tarn_Set(plain, (e + "defaultChoice/").c_str(), "0");
      }
   }
}

struct BenchInfo : cui::DlgInfo {};

/* Keeps the information dialogs it makes until Clear. */
struct KeptDlgMgr : NoDlgMgr {
   std::vector<std::unique_ptr<BenchInfo>> kept;

   cui::DlgInfo *NewInfo(const std::string &, const std::string &) override
   {
      kept.emplace_back(new BenchInfo);
      return kept.back().get();
   }
   void Clear() { kept.clear(); }
};

ModelDb *gDb = nullptr;

ModelDb &
TheDb()
{
   if (gDb == nullptr) {
      gDb = new ModelDb;
      gDb->Open(2, PostEntries);
   }
   return *gDb;
}

void BM_MsgMgrStart(benchmark::State &state)
{
   ModelDb &db = TheDb();
   const int n = (int)state.range(0);
   const std::string msgPath = VMOf(n) + "msg/";
   KeptDlgMgr dlgs;
   for (auto _ : state) {
      state.PauseTiming();
      std::unique_ptr<cui::MsgMgr> mgr(new cui::MsgMgr(db.ctx, msgPath, &dlgs));
      state.ResumeTiming();
      mgr->Start();
      state.PauseTiming();
      bool all = dlgs.kept.size() == (size_t)n;
      dlgs.Clear();
      mgr.reset();
      state.ResumeTiming();
      if (!all) {
         state.SkipWithError("not every entry shown");
         break;
      }
   }
}

void BM_PlainWalk(benchmark::State &state)
{
   ModelDb &db = TheDb();
   const int n = (int)state.range(0);
   const std::string first = VMOf(n) + "msg/event/#/";
   for (auto _ : state) {
      char el[TARN_PATH_SIZE], type[32];
      std::string cur = first;
      int found = 0;
      while (Tarn_GetNextSibling(db.plain, cur.c_str(), el) == TARN_S_OK) {
         cur = el;
         found += Tarn_Get(db.plain, (cur + "type/").c_str(), type, sizeof type) >= 0;
      }
      if (found != n) {
         state.SkipWithError("wrong walk");
         break;
      }
   }
}

BENCHMARK(BM_MsgMgrStart)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_PlainWalk)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

}  // namespace

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 50;
   Ratio("Start, 1000 pending entries against 100", "BM_MsgMgrStart/1000", "BM_MsgMgrStart/100", w, 12);
   Ratio("Start against the plain walk, 100 entries", "BM_MsgMgrStart/100", "BM_PlainWalk/100", w);
   Ratio("Start against the plain walk, 1000 entries", "BM_MsgMgrStart/1000", "BM_PlainWalk/1000", w);
   Ratio("Plain walk, 1000 entries against 100", "BM_PlainWalk/1000", "BM_PlainWalk/100", w);
   /* A leak report at exit would end the process before stdout is flushed. */
   if (gDb != nullptr) {
      gDb->Close();
      delete gDb;
   }
   benchmark::Shutdown();
   return 0;
}

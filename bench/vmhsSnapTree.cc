/*
 * Publishing a VM's snapshot tree record (the tree of snapshots, the
 * current and top references and the MRU list) into the VM's "snapshot/"
 * subtree in one transaction, against a plain transaction that sets the
 * same values at paths worked out beforehand.  The record is made in
 * memory, so the descriptor file is not part of the time.
 *
 * Targets: at most 1.1x the raw sets for 500 snapshots, and about 10x from
 * 500 to 5000 snapshots (linear in the tree).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "benchUtil.h"
#include "vmhsBenchUtil.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace {

const char kRoot[] = "/vm/#bench/";

struct Host {
   TarnDb *db = nullptr;
   ITarnPoll *poll = nullptr;
   VMHS *vmhs = nullptr;
   TarnCtx *ctx = nullptr;

   bool Start()
   {
      return Tarn_AllocDb(&db) >= 0 && (poll = TarnPollPlain_Create()) != nullptr &&
             VMHS_Init(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DAEMON, &vmhs,
                       NULL) >= 0 &&
             Tarn_AllocCtx(db, &ctx) >= 0 && Tarn_SetCurrentPath(ctx, kRoot) >= 0;
   }
   ~Host()
   {
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      VmhsBenchEnd(vmhs, poll, db);
   }
};

/* A tree of n snapshots, each with two children in pre-order shape, and a full MRU list. */
struct Tree {
   std::vector<SnapshotTreeEntry> entries;
   std::vector<std::string> names;
   uint32_t mru[4] = { 4, 3, 2, 1 };
   SnapshotTreeInfo info;

   explicit Tree(int n) : entries(n), names(n)
   {
      memset(&info, 0, sizeof info);
      for (int i = 0; i < n; i++) {
         names[i] = "snapshot " + std::to_string(i);
         SnapshotTreeEntry &e = entries[i];
         memset(&e, 0, sizeof e);
         e.uid = i + 1;
         e.displayName = &names[i][0];
         e.description = &names[i][0];
         e.type = i % 3;
         e.createTime = 1700000000000000ll + i;
         e.parent = i == 0 ? -1 : (i - 1) / 2;
         e.firstChild = 2 * i + 1 < n ? 2 * i + 1 : -1;
         e.nextSibling = i % 2 == 1 && i + 1 < n ? i + 1 : -1;
      }
      info.current = n - 1;
      info.mruCount = 4;
      info.mru = mru;
      info.numSnapshots = n;
      info.entries = entries.data();
   }
};

/* The values a publication of tree sets, at paths with fixed element keys. */
std::vector<std::pair<std::string, std::string>>
RawValues(const Tree &t)
{
   std::vector<std::pair<std::string, std::string>> v;
   auto elem = [](int i) {
      return std::string(kRoot) + "snapshot/tree/#" + std::to_string(i) + "/";
   };
   static const char *kTypes[] = { "poweredOff", "poweredOn", "suspended" };
   v.push_back({ "ryx/execState/val", "poweredOff" });
   v.push_back({ "ryx/caps/hasIndependentDisks", "0" });
   for (int i = 0; i < t.info.numSnapshots; i++) {
      const SnapshotTreeEntry &e = t.entries[i];
      std::string p = elem(i);
      v.push_back({ p + "snapshotUID", std::to_string(e.uid) });
      v.push_back({ p + "displayName", e.displayName });
      v.push_back({ p + "description", e.description });
      v.push_back({ p + "type", kTypes[e.type] });
      v.push_back({ p + "createTime", std::to_string(e.createTime) });
      v.push_back({ p + "hasIndependentDisks", "0" });
      if (e.parent >= 0) {
         v.push_back({ p + "parent", elem(e.parent) });
      }
      if (e.nextSibling >= 0) {
         v.push_back({ p + "sibling", elem(e.nextSibling) });
      }
      if (e.firstChild >= 0) {
         v.push_back({ p + "firstChild", elem(e.firstChild) });
      }
   }
   v.push_back({ "snapshot/current", elem(t.info.current) });
   v.push_back({ "snapshot/top", elem(0) });
   v.push_back({ "snapshot/mru/maxItems", "4" });
   for (int i = 0; i < 4; i++) {
      std::string p = std::string(kRoot) + "snapshot/mru/item/#" + std::to_string(i) + "/";
      v.push_back({ p + "index", std::to_string(i) });
      v.push_back({ p + "snapshotUID", std::to_string(t.mru[i]) });
   }
   return v;
}

void
BM_RawSets(benchmark::State &state)
{
   Log_SetQuietWarnings(TRUE);
   Host h;
   Tree t((int)state.range(0));
   auto values = RawValues(t);
   if (!h.Start()) {
      state.SkipWithError("set-up failed");
      return;
   }
   for (auto _ : state) {
      Tarn_BeginTransaction(h.ctx);
      Tarn_Unset(h.ctx, "snapshot");
      for (const auto &v : values) {
         if (Tarn_Set(h.ctx, v.first.c_str(), v.second.c_str()) < 0) {
            state.SkipWithError("set failed");
            break;
         }
      }
      Tarn_EndTransaction(h.ctx, TRUE);
   }
}

void
BM_Publish(benchmark::State &state)
{
   Log_SetQuietWarnings(TRUE);
   Host h;
   Tree t((int)state.range(0));
   if (!h.Start()) {
      state.SkipWithError("set-up failed");
      return;
   }
   for (auto _ : state) {
      Tarn_BeginTransaction(h.ctx);
      if (VMHSSnapshotPublishTreeInfo(h.ctx, kRoot, &t.info, FALSE) < 0) {
         state.SkipWithError("publication failed");
      }
      Tarn_EndTransaction(h.ctx, TRUE);
   }
}

/*
 * The 500-snapshot ratio is judged on the medians of many short repetitions,
 * interleaved: a ratio of two fastest runs of three swung from 1.0 to 2.0
 * with the machine's load.
 */
const int kRatioRepeats = 21;
const double kRatioMinTime = 0.1;

BENCHMARK(BM_RawSets)->Arg(500)->Unit(benchmark::kMillisecond)
   ->Repetitions(SmokeOr(1, kRatioRepeats))->MinTime(kRatioMinTime);
BENCHMARK(BM_Publish)->Arg(500)->Unit(benchmark::kMillisecond)
   ->Repetitions(SmokeOr(1, kRatioRepeats))->MinTime(kRatioMinTime);
BENCHMARK(BM_Publish)->Arg(5000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));

}  // namespace

int
main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   const int w = 28;
   MedianRatio("publication, 500 snapshots", "BM_Publish/500/min_time:0.100",
               "BM_RawSets/500/min_time:0.100", w, 1.1);
   /* Medians on both sides: the fastest of 21 against the fastest of 3 would favour 500. */
   MedianRatio("5000 against 500 snapshots", "BM_Publish/5000", "BM_Publish/500/min_time:0.100",
               w, 12.0);
   return 0;
}

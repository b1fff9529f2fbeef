/*
 * The console's object client of Tarn against the plain calls it wraps,
 * measured in the same run:
 *
 *  - change dispatch: 1k and 10k committed changes spread over 1000
 *    registrations, delivered to sigc++ slots through tarn::Context against
 *    a raw TarnCbFn on the same changes (target: at most 1.3x, and 10k
 *    costing about ten times 1k);
 *  - command round trip: create, inputs, Invoke, the server's "done",
 *    Completed, for 1k and 10k commands in flight through the RPC manager,
 *    against the raw write, watch and unset of the same nodes (target: at
 *    most 2x; 10k at most 12 times 1k, as the pending lists are erased by
 *    stored position).  Every commit of the database visits every context
 *    of it to signal the ones with changes, and each command in flight
 *    holds two, so thousands in flight cost more each than a few;
 *  - 1M tarn::Value to int against a strtol loop (target: at most 2x).
 *
 * Everything runs in one process-private database on the default GLib main
 * context, the console's poll object; the server's answers are plain
 * writes of another context.
 */
#include <benchmark/benchmark.h>

#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "benchUtil.h"
#include "tarnLayout/rpcMgr.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"
#include "user/log.h"

namespace {

const int kSlots = 1000;

ITarnPoll *
Poll()
{
   static ITarnPoll *poll = TarnPoll_GetGtkPoll();
   return poll;
}

void
PumpIdle()
{
   while (g_main_context_iteration(nullptr, FALSE)) {
   }
}

/* The host-services trees with one host: the watched values and the commands' arrays. */
TarnDb *
Db()
{
   static TarnDb *db = nullptr;
   if (db == nullptr) {
      int level = 0;
      Tarn_AllocDb(&db);
      VmhsSchema_DeclProvider(db, &level);
   }
   return db;
}

std::string
SlotPath(int i)
{
   char buf[64];
   snprintf(buf, sizeof buf, "/host2/#1/vms/list/#%x/name/", i + 1);
   return buf;
}

/* changes committed in transactions of one change per watched path, each delivered. */
void
CommitAndDeliver(TarnCtx *writer, int64_t changes, int64_t *round)
{
   for (int64_t done = 0; done < changes; done += kSlots) {
      std::string v = std::to_string(++*round);
      Tarn_BeginTransaction(writer);
      for (int i = 0; i < kSlots && done + i < changes; i++) {
         Tarn_Set(writer, SlotPath(i).c_str(), v.c_str());
      }
      Tarn_EndTransaction(writer, TRUE);
      PumpIdle();
   }
}

struct Hits : sigc::trackable {
   int64_t n = 0;
   void Hit() { n++; }
};

void
BM_DispatchSlots(benchmark::State &state)
{
   TarnCtx *writer;
   Tarn_AllocCtx(Db(), &writer);
   Hits hits;
   {
      tarn::CtxRef ctx(new tarn::Context(Db(), Poll(), nullptr));
      for (int i = 0; i < kSlots; i++) {
         ctx[SlotPath(i)].RegisterCallback(sigc::mem_fun(hits, &Hits::Hit), false);
      }
      int64_t round = 0;
      for (auto _ : state) {
         CommitAndDeliver(writer, state.range(0), &round);
      }
   }
   if (hits.n != state.iterations() * state.range(0)) {
      state.SkipWithError("a change was not delivered");
   }
   PumpIdle();
   Tarn_FreeCtx(writer);
}

void
RawHit(void *, void *data, TarnUpdate *)
{
   ++*static_cast<int64_t *>(data);
}

void
BM_DispatchRaw(benchmark::State &state)
{
   TarnCtx *writer, *ctx;
   Tarn_AllocCtx(Db(), &writer);
   Tarn_AllocCtx(Db(), &ctx);
   Tarn_PollRegister(ctx, Poll());
   Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)&RawHit);
   int64_t hits = 0;
   for (int i = 0; i < kSlots; i++) {
      Tarn_RegisterCallback(ctx, SlotPath(i).c_str(), 0, &hits);
   }
   int64_t round = 0;
   for (auto _ : state) {
      CommitAndDeliver(writer, state.range(0), &round);
   }
   if (hits != state.iterations() * state.range(0)) {
      state.SkipWithError("a change was not delivered");
   }
   Tarn_FreeCtx(ctx);
   PumpIdle();
   Tarn_FreeCtx(writer);
}

const char kArray[] = "/host2/#1/util/memory/cmd/##/";
const char kEntries[] = "/host2/#1/util/memory/cmd/";

/* The server: every entry without a status gets "done" and its output, in one commit. */
int
AnswerAll(TarnCtx *server)
{
   char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
   std::vector<std::string> entries;
   for (TarnRet r = Tarn_GetFirstChild(server, kEntries, child); r == TARN_S_OK;
        r = Tarn_GetNextSibling(server, child, next), memcpy(child, next, sizeof child)) {
      std::string e = child;
      if (e.back() != '/') {
         e += '/';
      }
      if (e.compare(e.size() - 3, 3, "##/") != 0 && Tarn_IsSet(server, (e + "status/").c_str()) != 0) {
         entries.push_back(e);
      }
   }
   Tarn_BeginTransaction(server);
   for (const std::string &e : entries) {
      Tarn_Set(server, (e + "op/getVmMaxMb/out/vmMaxMb/").c_str(), "512");
      Tarn_Set(server, (e + "status/").c_str(), "done");
   }
   Tarn_EndTransaction(server, TRUE);
   return (int)entries.size();
}

void
BM_CommandsThroughMgr(benchmark::State &state)
{
   TarnCtx *server;
   Tarn_AllocCtx(Db(), &server);
   int64_t results = 0;
   {
      tarn::CtxRef app(new tarn::Context(Db(), Poll(), nullptr));
      tarnLayout::rpc::Mgr mgr(app);
      for (auto _ : state) {
         for (int64_t i = 0; i < state.range(0); i++) {
            tarnLayout::rpc::Cmd c = mgr.NewCmd(kArray, "getVmMaxMb");
            c.In("hostMemForVms/") = 4096;
            c.In("minVmMemPct/") = 50;
            c->doneSignal.connect([&results](tarnLayout::rpc::Cmd d) { results += (int)d.Out("vmMaxMb/"); });
            c->Invoke();
         }
         PumpIdle();
         AnswerAll(server);
         while (mgr.GetNumPendingCmds() != 0 && g_main_context_iteration(nullptr, TRUE)) {
         }
      }
   }
   if (results != state.iterations() * state.range(0) * 512) {
      state.SkipWithError("a command did not complete");
   }
   PumpIdle();
   Tarn_FreeCtx(server);
}

/* The plain calls of the same round trip: one context, one registration per entry. */
struct RawCmds {
   TarnCtx *ctx = nullptr;
   std::vector<std::string> entries;
   int64_t pending = 0;
   int64_t results = 0;
};

void
RawStatus(void *cbCtx, void *data, TarnUpdate *)
{
   RawCmds *raw = static_cast<RawCmds *>(cbCtx);
   const std::string &e = raw->entries[(size_t)(uintptr_t)data];
   char status[32] = "";
   Tarn_Get(raw->ctx, (e + "status/").c_str(), status, sizeof status);
   if (strcmp(status, "done") != 0) {
      return;
   }
   int32_t mb = 0;
   Tarn_GetInt(raw->ctx, (e + "op/getVmMaxMb/out/vmMaxMb/").c_str(), &mb);
   raw->results += mb;
   Tarn_UnregisterCallback(raw->ctx, (e + "status/").c_str(), data);
   Tarn_LocalArrayUnset(raw->ctx, e.c_str(), TRUE);
   raw->pending--;
}

void
BM_CommandsRaw(benchmark::State &state)
{
   TarnCtx *server;
   Tarn_AllocCtx(Db(), &server);
   RawCmds raw;
   Tarn_AllocCtx(Db(), &raw.ctx);
   Tarn_PollRegister(raw.ctx, Poll());
   Tarn_SetCtxParam(raw.ctx, TARN_P_CALLBACK_FN, (uintptr_t)&RawStatus);
   Tarn_SetCtxParam(raw.ctx, TARN_P_CALLBACK_CTX, (uintptr_t)&raw);
   for (auto _ : state) {
      raw.entries.clear();
      for (int64_t i = 0; i < state.range(0); i++) {
         char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
         Tarn_NewArrayIndex(raw.ctx, kArray, idx);
         Tarn_GetAbsPath(raw.ctx, idx, abs);
         std::string e = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
         raw.entries.push_back(e);
         Tarn_BeginTransaction(raw.ctx);
         Tarn_Set(raw.ctx, (e + "op/").c_str(), "getVmMaxMb");
         Tarn_Set(raw.ctx, (e + "op/getVmMaxMb/in/hostMemForVms/").c_str(), "4096");
         Tarn_Set(raw.ctx, (e + "op/getVmMaxMb/in/minVmMemPct/").c_str(), "50");
         Tarn_RegisterCallback(raw.ctx, (e + "status/").c_str(), 0, (void *)(uintptr_t)i);
         Tarn_EndTransaction(raw.ctx, TRUE);
         raw.pending++;
      }
      PumpIdle();
      AnswerAll(server);
      while (raw.pending != 0 && g_main_context_iteration(nullptr, TRUE)) {
      }
   }
   if (raw.results != state.iterations() * state.range(0) * 512) {
      state.SkipWithError("a command did not complete");
   }
   Tarn_FreeCtx(raw.ctx);
   PumpIdle();
   Tarn_FreeCtx(server);
}

/* Decimal texts of every length and sign, as values read from the tree. */
const std::vector<std::string> &
Numbers()
{
   static std::vector<std::string> texts;
   if (texts.empty()) {
      unsigned seed = 7;
      for (int i = 0; i < 1000; i++) {
         seed = seed * 1103515245u + 12345u;
         long long n = (long long)(seed >> 1) % 2000000000LL - 1000000000LL;
         n /= 1 + (i % 9) * 1000;
         texts.push_back(std::to_string(n));
      }
   }
   return texts;
}

const int64_t kConversions = 1000000;

void
BM_ValueToInt(benchmark::State &state)
{
   std::vector<tarn::Value> values(Numbers().begin(), Numbers().end());
   for (auto _ : state) {
      int64_t sum = 0;
      for (int64_t i = 0; i < kConversions; i++) {
         sum += static_cast<int>(values[(size_t)i % values.size()]);
      }
      benchmark::DoNotOptimize(sum);
   }
}

void
BM_Strtol(benchmark::State &state)
{
   const std::vector<std::string> &texts = Numbers();
   for (auto _ : state) {
      int64_t sum = 0;
      for (int64_t i = 0; i < kConversions; i++) {
         const std::string &t = texts[(size_t)i % texts.size()];
         char *end;
         long n = strtol(t.c_str(), &end, 10);
         if (end == t.c_str() || n < INT32_MIN || n > INT32_MAX) {
            abort();
         }
         sum += (int)n;
      }
      benchmark::DoNotOptimize(sum);
   }
}

BENCHMARK(BM_DispatchRaw)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_DispatchSlots)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_CommandsRaw)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_CommandsThroughMgr)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_Strtol)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_ValueToInt)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 3));

}  // namespace

int
main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   const int w = 52;
   Ratio("dispatch, 1k changes to 1000 slots", "BM_DispatchSlots/1000", "BM_DispatchRaw/1000", w, 1.3);
   Ratio("dispatch, 10k changes to 1000 slots", "BM_DispatchSlots/10000", "BM_DispatchRaw/10000", w, 1.3);
   Ratio("dispatch to slots, 10k changes against 1k", "BM_DispatchSlots/10000", "BM_DispatchSlots/1000", w, 11);
   Ratio("command round trip, 1k commands", "BM_CommandsThroughMgr/1000", "BM_CommandsRaw/1000", w, 2);
   Ratio("command round trip, 10k commands", "BM_CommandsThroughMgr/10000", "BM_CommandsRaw/10000", w, 2);
   Ratio("command round trip, 10k commands against 1k", "BM_CommandsThroughMgr/10000",
         "BM_CommandsThroughMgr/1000", w, 12);
   Ratio("1M tarn::Value to int", "BM_ValueToInt", "BM_Strtol", w, 2);
   return 0;
}

/*
 * Server connections: UnmountVM with 100 and 1000 mount elements on the
 * connection, the VM's nine among them, last.  Unmounting finds the
 * elements of all nine paths in one walk of val/path/#/, so ten times the
 * elements should cost about ten times as much (at most 12x), not ten
 * times nine walks.  Also printed: the walk for the nine paths against
 * nine walks for one path each (FindMountEntry), at 1000 elements.
 *
 * The server is the scripted server of the tests, joined to the console's
 * database in this process through the tests' connector; only the call
 * is timed, not the database layer's work on the request, and the VM is
 * mounted again between rounds.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../tests/peers/scriptedConnector.h"
#include "benchUtil.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace {

const char kBenchVM[] = "/vm/#1/";
const int kVMSubtrees = 9;

/* A connection with elements mount elements, the database information first and the VM last. */
struct MountWorld {
   std::unique_ptr<peers::ScriptedServer> server;
   std::unique_ptr<peers::ScriptedConnector> connector;
   std::unique_ptr<tarnLayout::ScopedConnector> scope;
   tarn::CtxRef ctx;
   std::unique_ptr<tarnLayout::rpc::Mgr> mgr;
   tarnLayout::Cnx *cnx = nullptr;
   int done = 0;
   int failed = 0;

   explicit MountWorld(int elements)
   {
      int roots = elements - 1 - kVMSubtrees;
      peers::ScriptedServerOptions o;
      o.trees.hosts = 1;
      o.trees.vms = roots + 1;
      o.mountTrees = false;
      server.reset(new peers::ScriptedServer(o));
      connector.reset(new peers::ScriptedConnector(server.get()));
      scope.reset(new tarnLayout::ScopedConnector(connector.get()));
      ctx = tarn::CtxRef(new tarn::Context(server->ConsoleDb(), peers::GtkPoll(), nullptr));
      mgr.reset(new tarnLayout::rpc::Mgr(ctx));
      cnx = new tarnLayout::Cnx(mgr.get(), ctx);
      cnx->Connect(Done(), Error());
      Wait();
      std::vector<std::string> paths;
      for (int k = 2; k <= roots + 1; k++) {
         paths.push_back("/vm/#" + std::to_string(k) + "/");
      }
      cnx->Mount(paths, paths, Done(), Error());
      Wait();
      cnx->MountVM(kBenchVM, Done(), Error());
      Wait();
   }

   ~MountWorld()
   {
      delete cnx;
      mgr.reset();
      ctx = tarn::CtxRef();
      scope.reset();
      connector.reset();
      server.reset();
   }

   tarnLayout::Cnx::DoneSlot Done()
   {
      return [this] { done++; };
   }
   tarnLayout::Cnx::ErrorSlot Error()
   {
      return [this](const tarn::Error &) { failed++; };
   }
   void Wait()
   {
      int want = done + 1;
      server->PumpUntil([&] { return done >= want || failed > 0; }, 60000);
   }
};

std::map<int, std::unique_ptr<MountWorld>> &
Worlds()
{
   static std::map<int, std::unique_ptr<MountWorld>> worlds;
   return worlds;
}

MountWorld &
WorldOf(int elements)
{
   std::unique_ptr<MountWorld> &w = Worlds()[elements];
   if (!w) {
      w.reset(new MountWorld(elements));
   }
   return *w;
}

void
BM_UnmountVM(benchmark::State &state)
{
   MountWorld &w = WorldOf((int)state.range(0));
   for (auto _ : state) {
      w.cnx->UnmountVM(kBenchVM, w.Done(), w.Error());
      state.PauseTiming();
      w.Wait();
      w.cnx->MountVM(kBenchVM, w.Done(), w.Error());
      w.Wait();
      state.ResumeTiming();
   }
   if (w.failed != 0) {
      state.SkipWithError("a mount request failed");
   }
}

void
BM_FindVMEntriesOnePass(benchmark::State &state)
{
   MountWorld &w = WorldOf((int)state.range(0));
   std::vector<std::string> paths = tarnLayout::Cnx::GetVMSubtreePaths(kBenchVM);
   for (auto _ : state) {
      std::vector<std::string> entries = w.cnx->FindMountEntries(paths);
      benchmark::DoNotOptimize(entries);
   }
}

void
BM_FindVMEntriesEach(benchmark::State &state)
{
   MountWorld &w = WorldOf((int)state.range(0));
   std::vector<std::string> paths = tarnLayout::Cnx::GetVMSubtreePaths(kBenchVM);
   for (auto _ : state) {
      for (const std::string &p : paths) {
         std::string entry = w.cnx->FindMountEntry(p);
         benchmark::DoNotOptimize(entry);
      }
   }
}

// The smoke mode walks the smaller connection: its world of 1000 elements is most of its time.
BENCHMARK(BM_UnmountVM)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(SmokeOr(1, 200))->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_FindVMEntriesOnePass)->Arg(SmokeOr(100, 1000))->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));
BENCHMARK(BM_FindVMEntriesEach)->Arg(SmokeOr(100, 1000))->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 3));

}  // namespace

int
main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   const int w = 56;
   Ratio("UnmountVM, 1000 mount elements against 100", "BM_UnmountVM/1000/iterations:200",
         "BM_UnmountVM/100/iterations:200", w, 12);
   Ratio("the nine paths' elements in one walk, against nine walks", "BM_FindVMEntriesOnePass/1000",
         "BM_FindVMEntriesEach/1000", w, 0.25);
   Worlds().clear();
   return 0;
}

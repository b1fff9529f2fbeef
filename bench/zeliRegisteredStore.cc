/*
 * A server's registered-VMs store on 500 VMs.  A server reports each
 * change of its inventory on its own (a VM registered, unregistered,
 * powered on or renamed), and every report used to rebuild the whole list:
 * 100 changes in one main-loop turn, delivered through the host's watch
 * and run until the loop is idle, against one Refresh of the same list.
 * Coalesced into one rebuild, the changes cost about one Refresh (target
 * at most 2x); rebuilt per change they cost about 100.  Each run reports
 * the rebuilds and the host's reports per iteration as the counters "rebuilds" and
 * "reports"; a summary follows.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "benchUtil.h"
#include "benchVMWorld.h"
#include "cui/vmMgr.h"
#include "tarnpoll/tarnpoll.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/inventory/registeredStore.h"

namespace {

const int kVMs = 500;
const int kChanges = 100;
const char kHost[] = "/host2/#1/";

/* The host of the server's tree; nothing is opened through it here. */
class BenchHost : public ui::Host {
public:
   BenchHost(cui::DlgMgr *dlgs, const tarn::CtxRef &ctx)
      : cui::Host(nullptr, ctx, kHost), ui::Host(dlgs, nullptr, ctx, kHost)
   {
   }
   void OpenVM(const std::string &, const std::string &, const cui::ErrorSlot &, const VMSlot &,
               const TeamSlot &, const ui::OpenOptions &) override
   {
   }
   void ShowOpenDlg() override {}
};

struct StoreWorld {
   BenchVMWorld world;
   cui::VMMgr *vmMgr = nullptr;
   BenchHost *host = nullptr;
   Glib::RefPtr<ui::RegisteredStore> store;
   int rebuilds = 0;
   int reports = 0;   // the host's emissions of its registered-VMs signal
   int flips = 0;

   StoreWorld()
   {
      // The console's context delivers its watches on the main loop, as the console's does.
      world.poll = TarnPoll_GetGtkPoll();
      world.Open(kVMs, [](TarnCtx *c) {
         for (int k = 1; k <= kVMs; k++) {
            std::string n = std::to_string(k), item = std::string(kHost) + "vms/list/#" + n + "/";
            BenchPut(c, item + "cfgPath", "/vms/vm" + n + "/vm" + n + ".ryx");
            BenchPut(c, item + "execState", k % 3 == 0 ? "poweredOn" : "poweredOff");
         }
      });
      vmMgr = new cui::VMMgr(nullptr, &world.dlgs);
      cui::SetVMMgr(vmMgr);
      host = new BenchHost(&world.dlgs, world.app);
      store = ui::RegisteredStore::create(host);
      store->reloaded.connect([this] { rebuilds++; });
      host->registeredVMsChangedSignal.connect([this] { reports++; });
   }

   ~StoreWorld()
   {
      store.reset();
      delete host;
      delete vmMgr;
      world.Close();
   }

   /*
    * kChanges registrations moved (back again on the next call), each in a
    * commit of its own and delivered to the host's watch on its own, as a
    * remote server's updates arrive; the loop does not go idle in between
    * (a pending delivery runs before an idle callback).  Changes committed
    * together would reach the watch as one.
    */
   void ChangeInventory()
   {
      bool away = flips++ % 2 == 0;
      for (int k = 1; k <= kChanges; k++) {
         int target = away ? k + kChanges : k;
         BenchPut(world.plain, std::string(kHost) + "vms/registeredvms/#" + std::to_string(k),
                  std::string(kHost) + "vms/list/#" + std::to_string(target) + "/");
         g_main_context_iteration(nullptr, FALSE);
      }
   }

   static void RunUntilIdle()
   {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
   }
};

StoreWorld *gWorld = nullptr;

StoreWorld &World()
{
   if (gWorld == nullptr) {
      gWorld = new StoreWorld;
   }
   return *gWorld;
}

void BM_Refresh(benchmark::State &state)
{
   StoreWorld &w = World();
   for (auto _ : state) {
      w.store->Refresh();
   }
   if (w.store->children().size() != (size_t)kVMs) {
      state.SkipWithError("the store does not list every VM");
   }
}

void BM_ChangesInOneTurn(benchmark::State &state)
{
   StoreWorld &w = World();
   StoreWorld::RunUntilIdle();
   w.rebuilds = w.reports = 0;
   for (auto _ : state) {
      w.ChangeInventory();
      StoreWorld::RunUntilIdle();
   }
   state.counters["rebuilds"] = (double)w.rebuilds / std::max<int64_t>(1, state.iterations());
   state.counters["reports"] = (double)w.reports / std::max<int64_t>(1, state.iterations());
   if (w.rebuilds == 0 || w.store->children().size() != (size_t)kVMs) {
      state.SkipWithError("the changes did not reach the store");
   }
}

} // namespace

BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_ChangesInOneTurn)->Unit(benchmark::kMillisecond)->Repetitions(SmokeOr(1, 5));

int main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr) {
      fprintf(stderr, "bench_zeliRegisteredStore needs a display\n");
      return 77;
   }
   Gtk::Main kit(argc, argv);
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("100 inventory changes in one loop turn, 500 VMs", "BM_ChangesInOneTurn", "BM_Refresh", 52, 2);
   delete gWorld;
   return 0;
}

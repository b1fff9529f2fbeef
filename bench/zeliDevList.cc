/*
 * The live device list of a VM's summary view rebuilds its pages when the
 * VM's devices or their connection states change.  A power-on or a
 * host's reconnect changes many connection states in one commit; Tarn
 * reports each changed key, and a list that rebuilt per key would cost a
 * hundred rebuilds.  Here: 100 connectState changes in one commit, waited
 * for until the main loop is idle, against one change (one rebuild): at
 * most 2x once the changes are coalesced into one idle rebuild.  The
 * counter "rebuilds" is the number of rebuilds per iteration (memory
 * pages made: each rebuild makes one).
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "../tests/peers/serverTrees.h"
#include "benchUtil.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"
#include "zeliLinux/settings/vmConfigMemory.h"
#include "zeliLinux/settings/vmDevList.h"
#include "zeliLinux/settings/vmListOpt.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace {

const int kRemovable = 100;
const char kVM[] = "/vm/#1/";

int gPagesMade = 0;

GtkWidget *CountedMemory(TarnCtx *ctx, ZELIVm *vm, const char *dev)
{
   gPagesMade++;
   return VMConfigMemory_New(ctx, vm, dev);
}

void Put(TarnCtx *c, const std::string &path, const std::string &value)
{
   if (Tarn_Set(c, path.c_str(), value.c_str()) < 0) {
      fprintf(stderr, "bench: cannot set %s\n", path.c_str());
      abort();
   }
}

/* A host and one VM with a memory entry and kRemovable removable devices, the list on it. */
struct World {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   ZELIVm *vm = nullptr;
   GtkWidget *list = nullptr;
   bool connected = false;

   World()
   {
      int level = 0;
      if (Tarn_AllocDb(&db) < 0 || VmhsSchema_DeclProvider(db, &level) < 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr) < 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/zeli/", "currentHost", 1, TARN_TYPE_STR, nullptr) < 0 ||
          Tarn_AllocCtx(db, &ctx) < 0 || Tarn_PollRegister(ctx, TarnPoll_GetGtkPoll()) < 0) {
         abort();
      }
      Tarn_BeginTransaction(ctx);
      peers::ServerTrees trees;
      trees.vms = 1;
      peers::FillServerTrees(ctx, trees);
      peers::FillHostDetails(ctx, trees);
      peers::FillVMDetails(ctx, trees);
      std::string dev = std::string(kVM) + "ryx/cfgState/val/dev/";
      Put(ctx, dev + "#1/class", "memory");
      Put(ctx, dev + "#1/key", "memsize");
      Put(ctx, dev + "#1/class/memory/sizeMb", "256");
      for (int i = 1; i <= kRemovable; i++) {
         std::string r = std::string(kVM) + "ryx/remDev/#" + std::to_string(i) + "/";
         Put(ctx, r + "key", "ethernet" + std::to_string(i));
      }
      if (Tarn_EndTransaction(ctx, TRUE) < 0 || ZELITarn_AppSetCurrentHost(ctx, "/host2/#1/") < 0) {
         abort();
      }
      VMPage_Register("VMConfigMemory", CountedMemory);
      vm = ZELIVm_New(kVM, "vm1", nullptr);
      list = VmDevList_New(ctx, vm, 1);
      g_object_ref_sink(list);
      Idle();
   }
   ~World()
   {
      gtk_widget_destroy(list);
      g_object_unref(list);
      ZELIVm_Free(vm);
      // The memory page's limits queries watched through it (nobody answers them here).
      ZELIGtkTarn_ExitCmdWatcher();
      Idle();
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
   }

   static void Idle()
   {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
   }

   /* n connection states flipped in one commit, then the main loop run until idle. */
   void Flip(int n)
   {
      connected = !connected;
      Tarn_BeginTransaction(ctx);
      for (int i = 1; i <= n; i++) {
         Put(ctx, std::string(kVM) + "ryx/remDev/#" + std::to_string(i) + "/connectState/val",
             connected ? "connected" : "disconnected");
      }
      if (Tarn_EndTransaction(ctx, TRUE) < 0) {
         abort();
      }
      Idle();
   }
};

World *gWorld = nullptr;

World &TheWorld()
{
   if (gWorld == nullptr) {
      gWorld = new World;
   }
   return *gWorld;
}

void BM_ConnectStateChanges(benchmark::State &state)
{
   World &w = TheWorld();
   int before = gPagesMade;
   for (auto _ : state) {
      w.Flip((int)state.range(0));
   }
   state.counters["rebuilds"] = (double)(gPagesMade - before) / (double)std::max<int64_t>(1, state.iterations());
   if (gPagesMade == before) {
      state.SkipWithError("the list did not rebuild");
   }
}

} // namespace

BENCHMARK(BM_ConnectStateChanges)->Arg(1)->Arg(kRemovable)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));

int main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr) {
      fprintf(stderr, "bench_zeliDevList needs a display\n");
      return 77;
   }
   Gtk::Main kit(argc, argv);
   Log_SetQuietWarnings(TRUE);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   const int w = 50;
   Ratio("100 connectState changes against one", "BM_ConnectStateChanges/100", "BM_ConnectStateChanges/1", w, 2);
   delete gWorld;
   return RequireMeasured({"BM_ConnectStateChanges/100", "BM_ConnectStateChanges/1"}, w);
}

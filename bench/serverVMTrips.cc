/*
 * Round trips to a server, one after another, to open one of its VMs and
 * to save the VM's settings: what makes a slow server's open slow.  A
 * round trip is a turn of the console on its connection, a word of its
 * after the server spoke (peers::ScriptedServer::Turns); what it sends
 * without waiting in between counts once.
 *
 * The open is the model's part of the console's: the VM manager mounts
 * the VM's subtrees and makes the VM, then the tab's views read what they
 * draw from the mounted trees: the lights (loaded twice, by the model's
 * manager and the view's) and the removable-device menus.  The first draw
 * needs the nine subtrees and nothing else, and the wire lets the nine
 * SUBSCRIBEs go out together and their answers be read in order after
 * them: the goal is one round trip.  The save is the VM's configuration
 * saved with a new memory size: the command's commit, and once it is
 * answered the removal of its entry, which needs the answer: the goal is
 * two.  Memory limits asked by a settings window after it draws are not
 * the save's: the editable is loaded and the loop idle before it starts.
 *
 * The server is the tests' scripted server, joined to the console's
 * database in this process, answering the host's and VM's commands.
 * Google Benchmark times each run as well; the counters "trips" are the
 * figures, and the ratio lines print them against their goals.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "../tests/peers/scriptedConnector.h"
#include "benchDlgMgr.h"
#include "benchUtil.h"
#include "cui/cui.h"
#include "cui/host.h"
#include "cui/prefs.h"
#include "cui/vm.h"
#include "cui/vmEditableTarn.h"
#include "cui/vmLed.h"
#include "cui/vmMgr.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace {

const char kHost[] = "/host2/#1/";
const char kVM[] = "/vm/#1/";
const double kOpenGoal = 1;
const double kSaveGoal = 2;

/* The console, its server connection with the host mounted, and the host object. */
struct TripWorld {
   std::unique_ptr<peers::ScriptedServer> server;
   std::unique_ptr<peers::ScriptedConnector> connector;
   std::unique_ptr<tarnLayout::ScopedConnector> scope;
   tarn::CtxRef ctx;
   std::unique_ptr<tarnLayout::rpc::Mgr> mgr;
   std::unique_ptr<cui::Prefs> prefs;
   NoDlgMgr dlgs;
   std::unique_ptr<cui::VMMgr> vmMgr;
   tarnLayout::Cnx *cnx = nullptr;
   std::unique_ptr<cui::Host> host;
   bool failed = false;

   TripWorld()
   {
      peers::ScriptedServerOptions o;
      o.mountTrees = false;
      o.hostDetails = true;
      o.hostOwners = true;
      o.vmDetails = true;
      o.vmOwners = true;
      server.reset(new peers::ScriptedServer(o));
      std::string val = std::string(kVM) + "ryx/cfgState/val/";
      server->SetAll({{val + "dev/#1/class", "memory"}, {val + "dev/#1/key", "memory"},
                      {val + "dev/#1/class/memory/sizeMb", "256"}});
      connector.reset(new peers::ScriptedConnector(server.get()));
      scope.reset(new tarnLayout::ScopedConnector(connector.get()));
      ctx = tarn::CtxRef(new tarn::Context(server->ConsoleDb(), peers::GtkPoll(), nullptr));
      cui::SetCtx(&ctx);
      mgr.reset(new tarnLayout::rpc::Mgr(ctx));
      cui::SetRpcMgr(mgr.get());
      prefs.reset(new cui::Prefs);
      cui::SetPrefs(prefs.get());
      vmMgr.reset(new cui::VMMgr(nullptr, &dlgs));
      cui::SetVMMgr(vmMgr.get());
      cnx = new tarnLayout::Cnx(mgr.get(), ctx);
      int steps = 0;
      auto fail = [this](const tarn::Error &) { failed = true; };
      cnx->Connect([&steps] { steps++; }, fail);
      Pump([&] { return steps == 1; });
      cnx->MountSamePath(kHost, [&steps] { steps++; }, fail);
      Pump([&] { return steps == 2; });
      host.reset(new cui::Host(cnx, ctx, kHost));
   }

   ~TripWorld()
   {
      host.reset();
      delete cnx;
      server->PumpIdle();
      vmMgr.reset();
      prefs.reset();
      mgr.reset();
      ctx = tarn::CtxRef();
      scope.reset();
      connector.reset();
      server.reset();
   }

   void Pump(const std::function<bool()> &done)
   {
      if (!server->PumpUntil([&] { return failed || done(); }, 60000)) {
         failed = true;
      }
   }

   /* Everything the step set going, answered: its round trips are all counted. */
   void Settle()
   {
      if (!server->PumpIdle(60000)) {
         failed = true;
      }
   }

   /* Opens the VM as the console's tab does; the VM, or null. */
   cui::VM *Open()
   {
      cui::VM *vm = nullptr;
      bool over = false;
      vmMgr->OpenVM(
         host.get(), kVM,
         [&](cui::VM *v, bool) {
            vm = v;
            over = true;
         },
         [&](bool, const cui::Error &) { over = failed = true; });
      Pump([&] { return over; });
      if (vm != nullptr) {
         cui::VMLedMgr leds(vm, false);
         leds.Rebuild();
         vm->GetRemovableDevices([](const cui::VM::RemovableDeviceList &) {});
      }
      Settle();
      return vm;
   }

   /* The VM's last use closed and its subtrees unmounted; the VM object goes, unless it went by itself. */
   void Close(cui::VM *vm)
   {
      bool over = false, gone = false;
      vm->destroyedSignal.connect([&gone] { gone = true; });
      vmMgr->CloseVM(vm, [&] { over = true; }, [&](bool, const cui::Error &) { over = failed = true; });
      Pump([&] { return over; });
      Settle();
      if (!gone) {
         delete vm;
      }
   }
};

/* One world for the program: the model's globals are set once. */
std::unique_ptr<TripWorld> &
WorldSlot()
{
   static std::unique_ptr<TripWorld> world;
   return world;
}

TripWorld &
World()
{
   if (!WorldSlot()) {
      WorldSlot().reset(new TripWorld);
   }
   return *WorldSlot();
}

std::map<std::string, double> &
Trips()
{
   static std::map<std::string, double> trips;
   return trips;
}

void
Report(benchmark::State &state, const TripWorld &w, const char *name, int trips)
{
   if (w.failed) {
      state.SkipWithError("a step failed or the scripted server's answer did not come");
      return;
   }
   state.counters["trips"] = trips;
   Trips()[name] = trips;
}

void
BM_OpenServerVM(benchmark::State &state)
{
   TripWorld &w = World();
   int trips = 0;
   for (auto _ : state) {
      int before = w.server->Turns();
      cui::VM *vm = w.Open();
      trips = w.server->Turns() - before;
      state.PauseTiming();
      if (vm != nullptr) {
         w.Close(vm);
      }
      state.ResumeTiming();
   }
   Report(state, w, "open", trips);
}

void
BM_SaveServerVMSettings(benchmark::State &state)
{
   TripWorld &w = World();
   cui::VM *vm = w.Open();
   if (vm == nullptr) {
      state.SkipWithError("the VM did not open");
      return;
   }
   int trips = 0;
   int64_t size = 256;
   for (auto _ : state) {
      state.PauseTiming();
      cui::VMEditableVM edit(vm);
      edit.Load();
      w.Settle();
      cui::vmdevice::Memory *memory = dynamic_cast<cui::vmdevice::Memory *>(edit.FindDevice("memory"));
      if (memory == nullptr) {
         w.failed = true;
         state.ResumeTiming();
         continue;
      }
      size = size == 256 ? 512 : 256;
      memory->SetSizeMb(size);
      state.ResumeTiming();
      int before = w.server->Turns();
      bool over = false;
      edit.Save([&] { over = true; }, [&](bool, const cui::Error &) { over = w.failed = true; });
      w.Pump([&] { return over; });
      w.Settle();
      trips = w.server->Turns() - before;
   }
   w.Close(vm);
   Report(state, w, "save", trips);
}

BENCHMARK(BM_OpenServerVM)->Unit(benchmark::kMillisecond)->Iterations(SmokeOr(1, 5));
BENCHMARK(BM_SaveServerVMSettings)->Unit(benchmark::kMillisecond)->Iterations(SmokeOr(1, 5));

}  // namespace

int
main(int argc, char **argv)
{
   Log_SetQuietWarnings(TRUE);
   InitializeInterleaved(argc, argv);
   RatioReporter rep;
   RunBench(&rep);
   benchmark::Shutdown();
   WorldSlot().reset();
   const int w = 52;
   std::map<std::string, double> &t = Trips();
   t["open goal"] = kOpenGoal;
   t["save goal"] = kSaveGoal;
   const struct {
      const char *step, *goal, *what;
   } lines[] = {{"open", "open goal", "round trips to open a server VM"},
                {"save", "save goal", "round trips to save a server VM's settings"}};
   for (const auto &l : lines) {
      std::string of = t.count(l.step) ? cui::Format(" (%d against %d)", (int)t[l.step], (int)t[l.goal]) : "";
      PrintRatio(t, l.what, l.step, l.goal, w, 1, of.c_str());
   }
   return RequireMeasured({"BM_OpenServerVM/iterations:5", "BM_SaveServerVMSettings/iterations:5"}, w);
}

/*
 * The VM view object's updates.  UpdateActions for one stateChanged of a
 * VM against one GetExecState of it: a few dozen model reads and only the
 * action properties that change, at most about 40x, and the same with 1
 * and with 50 VMs open (nothing in it walks the other VMs).  The
 * removable-device and USB menu rebuilds with 32 devices against 4:
 * every entry costs the same, about 8x.  Each run measures its baseline
 * itself and reports the ratio as the counter "ratio"; a summary follows.
 */
#include <benchmark/benchmark.h>

#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "benchUtil.h"
#include "benchVMWorld.h"
#include "cui/prefs.h"
#include "cui/vmDeviceMixins.h"
#include "zeliLinux/views/vm.h"

namespace {

const int kVMs = 52;           /* two for the menus, fifty for the updates */
const int kFirstUpdateVM = 3;

std::string VMPath(int k)
{
   return "/vm/#" + std::to_string(k) + "/";
}

/*
 * VM 1 has 4 removable devices and 4 USB devices, VM 2 32 of each; the
 * removable ones are SCSI CD-ROM drives (15 to a controller), which no
 * class limit of the host cuts short.
 */
void FillDevices(TarnCtx *c, int k, int n)
{
   const std::string vm = VMPath(k);
   int entry = 0;
   auto dev = [&] { return vm + "ryx/cfgState/val/dev/#" + std::to_string(++entry) + "/"; };
   for (int ctlr = 0; ctlr * 15 < n; ctlr++) {
      std::string e = dev();
      BenchPut(c, e + "class", "scsiCtlr");
      BenchPut(c, e + "key", "scsi" + std::to_string(ctlr));
      BenchPut(c, e + "class/scsiCtlr/ix", std::to_string(ctlr));
   }
   for (int i = 0; i < n; i++) {
      std::string key = "scsi" + std::to_string(i / 15) + ":" + std::to_string(i % 15);
      std::string e = dev(), s = e + "class/scsiDev/";
      BenchPut(c, e + "class", "scsiDev");
      BenchPut(c, e + "key", key);
      BenchPut(c, e + "media", "removable");
      BenchPut(c, s + "ctlrIx", std::to_string(i / 15));
      BenchPut(c, s + "ix", std::to_string(i % 15));
      BenchPut(c, s + "subclass", "cdrom");
      BenchPut(c, s + "subclass/cdrom/hostif", "image");
      BenchPut(c, s + "subclass/cdrom/hostif/image/filePath", "/isos/disc" + std::to_string(i) + ".iso");
      std::string r = vm + "ryx/remDev/#" + std::to_string(i + 1) + "/";
      BenchPut(c, r + "key", key);
      BenchPut(c, r + "connectState/val", i % 2 == 0 ? "connected" : "disconnected");
      std::string u = vm + "ryx/usbDev/#" + std::to_string(i + 1) + "/";
      BenchPut(c, u + "name", "USB_Device " + std::to_string(i));
      BenchPut(c, u + "connectState/val", i == 0 ? "connected" : "disconnected");
      if (i == 0) {
         BenchPut(c, u + "connectState/val/connected/port", "1");
      }
   }
}

struct ViewDb {
   BenchVMWorld world;
   cui::Prefs *prefs = nullptr;
   std::map<int, ui::VM *> open;
};

ViewDb *gDb = nullptr;

ViewDb &TheDb()
{
   if (gDb == nullptr) {
      gDb = new ViewDb;
      gDb->world.Open(kVMs, [](TarnCtx *c) {
         FillDevices(c, 1, 4);
         FillDevices(c, 2, 32);
      });
      gDb->prefs = new cui::Prefs;
      cui::SetPrefs(gDb->prefs);
   }
   return *gDb;
}

ui::VM *Open(int k)
{
   ViewDb &d = TheDb();
   ui::VM *&vm = d.open[k];
   if (vm == nullptr) {
      vm = new ui::VM(d.world.app, VMPath(k), &d.world.dlgs, d.world.host);
   }
   return vm;
}

void Close(int k)
{
   auto it = TheDb().open.find(k);
   if (it != TheDb().open.end()) {
      delete it->second;
      TheDb().open.erase(it);
   }
}

/* Exactly n of the update VMs open, the first of them returned. */
ui::VM *OpenUpdateVMs(int n)
{
   for (int k = kFirstUpdateVM; k < kFirstUpdateVM + 50; k++) {
      if (k < kFirstUpdateVM + n) {
         Open(k);
      } else {
         Close(k);
      }
   }
   return Open(kFirstUpdateVM);
}

/* Nanoseconds per call of fn: the fastest of a few batches. */
double NsPerCall(const std::function<void()> &fn, int calls)
{
   double best = 0;
   for (int batch = 0; batch < 5; batch++) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; i++) {
         fn();
      }
      double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
      best = batch == 0 ? ns : std::min(best, ns);
   }
   return best;
}

/* Runs the state's loop over fn, timed also by hand for the ratio counter against base. */
void RunWithRatio(benchmark::State &state, const std::function<void()> &fn, double baseNs)
{
   auto start = std::chrono::steady_clock::now();
   for (auto _ : state) {
      fn();
   }
   double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
               std::max<int64_t>(1, state.iterations());
   state.counters["ratio"] = baseNs > 0 ? ns / baseNs : 0;
}

void BM_GetExecState(benchmark::State &state)
{
   ui::VM *vm = OpenUpdateVMs(1);
   for (auto _ : state) {
      benchmark::DoNotOptimize(vm->GetExecState());
   }
}

void BM_UpdateActions(benchmark::State &state)
{
   ui::VM *vm = OpenUpdateVMs((int)state.range(0));
   double base = NsPerCall([vm] { benchmark::DoNotOptimize(vm->GetExecState()); }, 2000);
   RunWithRatio(state, [vm] { vm->stateChangedSignal.emit(); }, base);
}

/* The rebuild from a list made once: the list is the model's, the menus the view's. */
void RemovableRebuild(int k, size_t devices, const std::function<void(ui::VM *, const cui::VM::RemovableDeviceList &)> &run,
                      benchmark::State &state)
{
   ui::VM *vm = Open(k);
   bool ran = false;
   vm->GetRemovableDevices([&](const cui::VM::RemovableDeviceList &list) {
      if (list.size() != devices) {
         state.SkipWithError("the VM's removable devices did not load");
         return;
      }
      run(vm, list);
      ran = true;
   });
   if (!ran) {
      state.SkipWithError("no removable devices");
   }
}

void BM_RemovableDeviceMenus(benchmark::State &state)
{
   const size_t n = (size_t)state.range(0);
   RemovableRebuild(1, 4, [&](ui::VM *small, const cui::VM::RemovableDeviceList &four) {
      double base = NsPerCall([&] { small->RebuildRemovableDeviceMenus(four); }, 200);
      if (n == 4) {
         RunWithRatio(state, [&] { small->RebuildRemovableDeviceMenus(four); }, base);
         return;
      }
      RemovableRebuild(2, 32, [&](ui::VM *big, const cui::VM::RemovableDeviceList &all) {
         RunWithRatio(state, [&] { big->RebuildRemovableDeviceMenus(all); }, base);
      }, state);
   }, state);
}

void BM_USBMenu(benchmark::State &state)
{
   ui::VM *small = Open(1);
   ui::VM *vm = state.range(0) == 4 ? small : Open(2);
   double base = NsPerCall([small] { small->RebuildUSBMenu(); }, 200);
   RunWithRatio(state, [vm] { vm->RebuildUSBMenu(); }, base);
   unsigned connected = 0;
   if (vm->GetUSBDevices(&connected).size() != (size_t)state.range(0)) {
      state.SkipWithError("the VM's USB devices did not load");
   }
}

} // namespace

BENCHMARK(BM_GetExecState)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_UpdateActions)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_RemovableDeviceMenus)->Arg(4)->Arg(32)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));
BENCHMARK(BM_USBMenu)->Arg(4)->Arg(32)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 5));

int main(int argc, char **argv)
{
   if (getenv("DISPLAY") == nullptr) {
      fprintf(stderr, "bench_zeliVM needs a display\n");
      return 77;
   }
   Gtk::Main kit(argc, argv);
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 60;
   Ratio("UpdateActions (one stateChanged), 1 VM open", "BM_UpdateActions/1", "BM_GetExecState", w, 40);
   Ratio("UpdateActions (one stateChanged), 50 VMs open", "BM_UpdateActions/50", "BM_GetExecState", w, 40);
   Ratio("UpdateActions with 50 VMs open against 1", "BM_UpdateActions/50", "BM_UpdateActions/1", w, 1.5);
   Ratio("removable-device menus, 32 devices against 4", "BM_RemovableDeviceMenus/32",
         "BM_RemovableDeviceMenus/4", w, 8 * 1.25);
   Ratio("USB menu, 32 devices against 4", "BM_USBMenu/32", "BM_USBMenu/4", w, 8 * 1.25);
   if (gDb != nullptr) {
      while (!gDb->open.empty()) {
         Close(gDb->open.begin()->first);
      }
      gDb->world.Close();
      delete gDb->prefs;
      delete gDb;
   }
   return 0;
}

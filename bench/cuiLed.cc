/*
 * VMLedMgr::Rebuild against one Load of a configuration editor of the
 * same VM (editor made and loaded, as Rebuild does): a VM of 17 devices
 * with 14 device LED elements and 2 processor elements.  Beyond the load
 * Rebuild walks the two led/ arrays, finds each element's device, makes
 * and registers 16 LEDs and throws the previous 16 away: at most 1.5x.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "benchUtil.h"
#include "benchVMWorld.h"
#include "cui/vm.h"
#include "cui/vmEditableTarn.h"
#include "cui/vmLed.h"

namespace {

const char kLedVM[] = "/vm/#1/";

/* A bar's factory: plain LEDs, so every element costs what a view's does in the model. */
struct PlainLedMgr : cui::VMLedMgr {
   PlainLedMgr(cui::VM *vm) : VMLedMgr(vm, false) { Rebuild(); }
   cui::VMLed *CreateLed(cui::vmdevice::Device *d) override { return new cui::VMLed(d); }
   ~PlainLedMgr() override { Clear(); }
};

struct LedDb {
   BenchVMWorld world;
   cui::VM *vm = nullptr;
   PlainLedMgr *leds = nullptr;
};

LedDb *gLedDb = nullptr;

/* The VM's device table and led/ arrays. */
void
FillLedVM(TarnCtx *c)
{
   /* Class, key prefix, count, LED type ("" none). */
   const struct {
      const char *cls, *key;
      int count;
      const char *led;
   } kDevices[] = {{"vcpu", "vcpu", 1, ""},        {"memory", "memory", 1, ""}, {"video", "video", 1, ""},
                   {"usbCtlr", "usb", 1, "usb"},    {"nic", "ethernet", 4, "nic"}, {"floppy", "floppy", 2, "floppy"},
                   {"serial", "serial", 4, "serial"}, {"parallel", "parallel", 3, "parallel"}};
   const std::string val = std::string(kLedVM) + "ryx/cfgState/val/";
   int n = 0, leds = 0;
   for (const auto &d : kDevices) {
      for (int i = 0; i < d.count; i++) {
         std::string e = val + "dev/#" + std::to_string(++n) + "/";
         std::string key = d.count > 1 ? std::string(d.key) + std::to_string(i) : std::string(d.key);
         BenchPut(c, e + "class", d.cls);
         BenchPut(c, e + "key", key);
         if (d.count > 1) {
            BenchPut(c, e + "class/" + d.cls + "/ix", std::to_string(i));
            BenchPut(c, e + "media", "removable");
         }
         if (*d.led != '\0') {
            std::string led = std::string(kLedVM) + "led/dev/#" + std::to_string(++leds) + "/";
            BenchPut(c, led + "key", key);
            BenchPut(c, led + "type", d.led);
            BenchPut(c, led + "state", "off");
         }
      }
   }
   for (int k = 1; k <= 2; k++) {
      std::string cpu = std::string(kLedVM) + "led/cpu/#" + std::to_string(k) + "/";
      BenchPut(c, cpu + "id", std::to_string(k - 1));
      BenchPut(c, cpu + "mhz", "2400");
   }
}

LedDb &
TheLedDb()
{
   if (gLedDb != nullptr) {
      return *gLedDb;
   }
   gLedDb = new LedDb;
   LedDb &l = *gLedDb;
   l.world.Open(1, FillLedVM);
   l.vm = new cui::VM(l.world.app, kLedVM, &l.world.dlgs, l.world.host);
   l.leds = new PlainLedMgr(l.vm);
   return l;
}

void BM_EditorLoad(benchmark::State &state)
{
   LedDb &l = TheLedDb();
   for (auto _ : state) {
      cui::VMEditableVM edit(l.vm);
      edit.Load();
      benchmark::DoNotOptimize(edit.serial.GetDevices().data());
   }
}

void BM_LedRebuild(benchmark::State &state)
{
   LedDb &l = TheLedDb();
   for (auto _ : state) {
      l.leds->Rebuild();
      benchmark::DoNotOptimize(l.leds->GetLeds().data());
   }
   if (l.leds->GetLeds().size() != 16) {
      state.SkipWithError("wrong number of LEDs");
   }
}

}  // namespace

BENCHMARK(BM_EditorLoad)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_LedRebuild)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   Ratio("VMLedMgr::Rebuild against one Load of the VM", "BM_LedRebuild", "BM_EditorLoad", 50, 1.5);
   if (gLedDb != nullptr) {
      delete gLedDb->leds;
      delete gLedDb->vm;
      gLedDb->world.Close();
      delete gLedDb;
   }
   return 0;
}

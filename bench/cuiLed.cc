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

#include "../tests/peers/serverTrees.h"
#include "benchDlgMgr.h"
#include "benchUtil.h"
#include "cui/cui.h"
#include "cui/host.h"
#include "cui/vm.h"
#include "cui/vmEditableTarn.h"
#include "cui/vmLed.h"
#include "tarnLayout/rpcMgr.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnxx/tarn.h"

namespace {

const char kLedVM[] = "/vm/#1/";

/* A bar's factory: plain LEDs, so every element costs what a view's does in the model. */
struct PlainLedMgr : cui::VMLedMgr {
   PlainLedMgr(cui::VM *vm) : VMLedMgr(vm, false) { Rebuild(); }
   cui::VMLed *CreateLed(cui::vmdevice::Device *d) override { return new cui::VMLed(d); }
   ~PlainLedMgr() override { Clear(); }
};

struct LedDb {
   TarnDb *db = nullptr;
   TarnCtx *plain = nullptr;
   tarn::CtxRef app;
   tarnLayout::rpc::Mgr *rpc = nullptr;
   NoDlgMgr dlgs;
   cui::Host *host = nullptr;
   cui::VM *vm = nullptr;
   PlainLedMgr *leds = nullptr;
};

LedDb *gLedDb = nullptr;

void
Put(TarnCtx *c, const std::string &path, const std::string &value)
{
   if (Tarn_Set(c, path.c_str(), value.c_str()) < 0) {
      fprintf(stderr, "bench_cuiLed: cannot set %s\n", path.c_str());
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
   int level = 0;
   Tarn_AllocDb(&l.db);
   VmhsSchema_DeclProvider(l.db, &level);
   Tarn_AllocCtx(l.db, &l.plain);
   Tarn_BeginTransaction(l.plain);
   peers::ServerTrees trees;
   trees.vms = 1;
   peers::FillServerTrees(l.plain, trees);
   peers::FillHostDetails(l.plain, trees);
   peers::FillVMDetails(l.plain, trees);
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
         Put(l.plain, e + "class", d.cls);
         Put(l.plain, e + "key", key);
         if (d.count > 1) {
            Put(l.plain, e + "class/" + d.cls + "/ix", std::to_string(i));
            Put(l.plain, e + "media", "removable");
         }
         if (*d.led != '\0') {
            std::string led = std::string(kLedVM) + "led/dev/#" + std::to_string(++leds) + "/";
            Put(l.plain, led + "key", key);
            Put(l.plain, led + "type", d.led);
            Put(l.plain, led + "state", "off");
         }
      }
   }
   for (int c = 1; c <= 2; c++) {
      std::string cpu = std::string(kLedVM) + "led/cpu/#" + std::to_string(c) + "/";
      Put(l.plain, cpu + "id", std::to_string(c - 1));
      Put(l.plain, cpu + "mhz", "2400");
   }
   Tarn_EndTransaction(l.plain, TRUE);
   l.app = tarn::CtxRef(new tarn::Context(l.db, nullptr, nullptr));
   cui::SetCtx(&l.app);
   l.rpc = new tarnLayout::rpc::Mgr(l.app);
   cui::SetRpcMgr(l.rpc);
   l.host = new cui::Host(nullptr, l.app, "/host2/#1/");
   l.vm = new cui::VM(l.app, kLedVM, &l.dlgs, l.host);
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

BENCHMARK(BM_EditorLoad)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_LedRebuild)->Unit(benchmark::kMicrosecond)->Repetitions(9);

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   Ratio("VMLedMgr::Rebuild against one Load of the VM", "BM_LedRebuild", "BM_EditorLoad", 50, 1.5);
   /* A leak report at exit would end the process before stdout is flushed. */
   if (gLedDb != nullptr) {
      delete gLedDb->leds;
      delete gLedDb->vm;
      delete gLedDb->host;
      delete gLedDb->rpc;
      gLedDb->app = tarn::CtxRef();
      Tarn_FreeCtx(gLedDb->plain);
      Tarn_ReleaseDb(gLedDb->db);
      delete gLedDb;
   }
   return 0;
}

/*
 * Loading and saving the configuration of an existing VM
 * (VMEditableVM), measured in one run:
 *
 *  - Load of a VM of 60 devices against one of 6: every list and
 *    controller walks the device table once, so the work grows with the
 *    devices and the table, linearly: about 10x, at most 12x (a Load that
 *    searched the table per device would be near 100x);
 *  - the writing of a Save (WriteValues into a fresh setCfgState command
 *    entry, the command itself is not sent) of the 60-device VM
 *    unmodified against the same with every device modified: the
 *    unmodified one writes the top-level keys and the IDE controllers'
 *    nothing, the modified one every device's keys.  Both are printed
 *    against the Load of the same VM.
 *
 * The small VM has a processor, memory, video, a USB controller, one
 * network adapter and one IDE disk; the large one every list full (4
 * network adapters, 2 floppies, 4 serial and 3 parallel ports, sound, 4
 * IDE devices) and 3 SCSI controllers with 35 disks.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "benchUtil.h"
#include "benchVMWorld.h"
#include "cui/vm.h"
#include "cui/vmEditableTarn.h"

namespace {

const char kSmallVM[] = "/vm/#1/";
const char kLargeVM[] = "/vm/#2/";

/* The VMs being edited, one with few devices and one with many, in their world; made once. */
struct EditedVMs {
   BenchVMWorld world;
   cui::VM *small = nullptr;
   cui::VM *large = nullptr;
};

EditedVMs *gEditedVMs = nullptr;

/* Writes a VM's device table entry by entry; counts them. */
struct TableWriter {
   TarnCtx *c;
   std::string val;
   int n = 0;

   std::string Entry(const std::string &cls, const std::string &key, bool removable)
   {
      std::string e = val + "dev/#" + std::to_string(++n) + "/";
      BenchPut(c, e + "present", "1");
      BenchPut(c, e + "class", cls);
      BenchPut(c, e + "key", key);
      if (removable) {
         BenchPut(c, e + "media", "removable");
         BenchPut(c, e + "media/removable/startConnected", "1");
      }
      return e + "class/" + cls + "/";
   }
   void Single(const char *cls)
   {
      Entry(cls, cls, false);
   }
   void Nic(int ix)
   {
      std::string s = Entry("nic", "ethernet" + std::to_string(ix), true);
      BenchPut(c, s + "ix", std::to_string(ix));
      BenchPut(c, s + "hostif", "nat");
      BenchPut(c, s + "emulation", "e1000");
   }
   void Disk(const char *bus, int ctlr, int ix)
   {
      std::string s = Entry(bus, std::string(bus) + std::to_string(ctlr) + ":" + std::to_string(ix), false);
      BenchPut(c, s + "ctlrIx", std::to_string(ctlr));
      BenchPut(c, s + "ix", std::to_string(ix));
      BenchPut(c, s + "subclass", "disk");
      BenchPut(c, s + "subclass/disk/file", "/vms/d" + std::to_string(n) + ".rydk");
      BenchPut(c, s + "subclass/disk/hostif", "file");
      BenchPut(c, s + "subclass/disk/hostif/file/size", "8589934592");
      BenchPut(c, s + "subclass/disk/mode", "persistent");
   }
   /* A port or floppy on a file (a floppy's file is an image). */
   void Port(const char *cls, int ix)
   {
      std::string s = Entry(cls, std::string(cls) + std::to_string(ix), true);
      std::string kind = std::string(cls) == "floppy" ? "image" : "file";
      BenchPut(c, s + "ix", std::to_string(ix));
      BenchPut(c, s + "hostif", kind);
      BenchPut(c, s + "hostif/" + kind + "/filePath", "/tmp/" + std::string(cls) + std::to_string(ix));
   }
};

int
FillSmall(TarnCtx *c)
{
   TableWriter t{c, std::string(kSmallVM) + "ryx/cfgState/val/"};
   for (const char *cls : {"vcpu", "memory", "video", "usbCtlr"}) {
      t.Single(cls);
   }
   t.Nic(0);
   t.Disk("ideDev", 0, 0);
   return t.n;
}

int
FillLarge(TarnCtx *c)
{
   TableWriter t{c, std::string(kLargeVM) + "ryx/cfgState/val/"};
   for (const char *cls : {"vcpu", "memory", "video", "usbCtlr"}) {
      t.Single(cls);
   }
   for (int i = 0; i < 4; i++) {
      t.Nic(i);
      t.Port("serial", i);
   }
   for (int i = 0; i < 3; i++) {
      t.Port("parallel", i);
   }
   for (int i = 0; i < 2; i++) {
      t.Port("floppy", i);
   }
   std::string a = t.Entry("audio", "sound", true);
   BenchPut(c, a + "emulation", "es1371");
   BenchPut(c, a + "emulation/es1371/autodetect", "1");
   for (int ctlr = 0; ctlr < 2; ctlr++) {
      for (int ix = 0; ix < 2; ix++) {
         t.Disk("ideDev", ctlr, ix);
      }
   }
   const int kScsiDisks[] = {12, 12, 11};
   for (int ctlr = 0; ctlr < 3; ctlr++) {
      std::string s = t.Entry("scsiCtlr", "scsi" + std::to_string(ctlr), false);
      BenchPut(c, s + "ix", std::to_string(ctlr));
      BenchPut(c, s + "virtualDev", "lsilogic");
      for (int ix = 0; ix < kScsiDisks[ctlr]; ix++) {
         t.Disk("scsiDev", ctlr, ix);
      }
   }
   return t.n;
}

EditedVMs &
TheEditedVMs()
{
   if (gEditedVMs != nullptr) {
      return *gEditedVMs;
   }
   gEditedVMs = new EditedVMs;
   EditedVMs &d = *gEditedVMs;
   int small = 0, large = 0;
   d.world.Open(2, [&](TarnCtx *c) {
      small = FillSmall(c);
      large = FillLarge(c);
   });
   if (small != 6 || large != 60) {
      fprintf(stderr, "bench_cuiEditVM: %d and %d devices\n", small, large);
   }
   d.small = new cui::VM(d.world.app, kSmallVM, &d.world.dlgs, d.world.host);
   d.large = new cui::VM(d.world.app, kLargeVM, &d.world.dlgs, d.world.host);
   return d;
}

/* Every device of the editable, attached devices included. */
void
EachDevice(cui::VMEditable &edit, const std::function<void(cui::vmdevice::Device *)> &fn)
{
   cui::vmdevice::DeviceListBase *const lists[] = {&edit.audio,    &edit.cpu,      &edit.floppy, &edit.ideCtlr,
                                                   &edit.memory,   &edit.nic,      &edit.parallel,
                                                   &edit.scsiCtlr, &edit.serial,   &edit.usbCtlr, &edit.video};
   for (cui::vmdevice::DeviceListBase *l : lists) {
      for (cui::vmdevice::Device *dev : l->GetDevices()) {
         fn(dev);
         if (auto *sub = dynamic_cast<cui::vmdevice::DeviceListBase *>(dev)) {
            for (cui::vmdevice::Device *a : sub->GetDevices()) {
               fn(a);
            }
         }
      }
   }
}

void
LoadVM(benchmark::State &state, cui::VM *(EditedVMs::*which), size_t devices)
{
   EditedVMs &d = TheEditedVMs();
   size_t loaded = 0;
   for (auto _ : state) {
      cui::VMEditableVM edit(d.*which);
      edit.Load();
      benchmark::DoNotOptimize(edit.nic.GetDevices().data());
      state.PauseTiming();
      loaded = 0;
      EachDevice(edit, [&](cui::vmdevice::Device *dev) { loaded += !dev->HasEntry() ? 0 : 1; });
      state.ResumeTiming();
   }
   if (loaded != devices) {
      state.SkipWithError(("loaded " + std::to_string(loaded) + " devices").c_str());
   }
}

void BM_LoadSmall(benchmark::State &state)
{
   LoadVM(state, &EditedVMs::small, 6);
}

void BM_LoadLarge(benchmark::State &state)
{
   LoadVM(state, &EditedVMs::large, 60);
}

/* WriteValues of a loaded copy into a new command entry each round, dropped untimed. */
void
WriteLarge(benchmark::State &state, bool modifyAll)
{
   EditedVMs &d = TheEditedVMs();
   cui::VMEditableVM edit(d.large);
   edit.Load();
   if (modifyAll) {
      EachDevice(edit, [](cui::vmdevice::Device *dev) { dev->SetModified(true); });
   }
   tarn::CtxRef c = d.world.app->Clone(9);
   size_t written = 0;
   for (auto _ : state) {
      state.PauseTiming();
      std::string cmd = c->NewArrayIndex(std::string(kLargeVM) + "cmd/##/");
      c[cmd + "op/"] = tarn::Value("setCfgState");
      c->SetCurrentPath(cmd + "op/setCfgState/in/");
      state.ResumeTiming();
      edit.WriteValues(c, c->GetCurrentPath());
      state.PauseTiming();
      written = 0;
      for (tarn::ArrayIterator it = c["val/dev/#/"].Begin(); it; ++it) {
         written++;
      }
      c->SetCurrentPath("/");
      c->Unset(cmd);
      state.ResumeTiming();
   }
   if (written != (modifyAll ? 60u : 0u)) {
      state.SkipWithError(("wrote " + std::to_string(written) + " entries").c_str());
   }
}

void BM_SaveUnmodified(benchmark::State &state)
{
   WriteLarge(state, false);
}

void BM_SaveAllModified(benchmark::State &state)
{
   WriteLarge(state, true);
}

}  // namespace

BENCHMARK(BM_LoadSmall)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_LoadLarge)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_SaveUnmodified)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));
BENCHMARK(BM_SaveAllModified)->Unit(benchmark::kMicrosecond)->Repetitions(SmokeOr(1, 9));

int main(int argc, char **argv)
{
   InitializeInterleaved(argc, argv);
   RatioReporter reporter;
   RunBench(&reporter);
   const int w = 56;
   Ratio("VMEditableVM::Load, 60 devices against 6", "BM_LoadLarge", "BM_LoadSmall", w, 12);
   Ratio("Save's writing, 60 devices modified against none", "BM_SaveAllModified", "BM_SaveUnmodified", w);
   Ratio("Save's writing, unmodified, against Load of the VM", "BM_SaveUnmodified", "BM_LoadLarge", w);
   Ratio("Save's writing, all modified, against Load of the VM", "BM_SaveAllModified", "BM_LoadLarge", w);
   if (gEditedVMs != nullptr) {
      delete gEditedVMs->small;
      delete gEditedVMs->large;
      gEditedVMs->world.Close();
      delete gEditedVMs;
   }
   return 0;
}

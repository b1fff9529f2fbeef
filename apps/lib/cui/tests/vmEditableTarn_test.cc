/*
 * The Tarn editables against the scripted server's VM and host: loading
 * every value and list from the VM, one setCfgState with the loaded
 * generation number, the top-level keys and only the changed devices;
 * the guest and start-up key rules; the access command after the
 * change is done and never after a refusal; the out-of-date check; the
 * refusals (stale copy, never loaded, a write Tarn refuses) reaching
 * the error slot; the create command of a new VM; the VM's removable
 * devices; and the memory limits, asked only by an editable that lives
 * past its load.
 */
#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "vmEditTarnTest.h"

#include "cui/vmDeviceMixins.h"
#include "cui/vmEditableTarn.h"
#include "cui/vmLed.h"

namespace {

using edittarntest::EditWorld;
using edittarntest::kHost1;
using edittarntest::kVM1;
using vmtest::VMHolder;

const char kCfgIn[] = "op/setCfgState/in/val/";
const char kCreateIn[] = "op/createVMCfg/in/";

struct EditTarn : EditWorld {
   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = EditWorld::Options();
      o.vmCreators = true;
      return o;
   }

   /* Saves, waits for the outcome and returns the setCfgState the server saw last. */
   peers::SeenOp SaveAndWait(cui::VMEditable &edit, cuitest::OpLog &op)
   {
      edit.Save(op.Done(), op.Slot());
      EXPECT_TRUE(PumpUntil([&] { return op.Over(); }));
      EXPECT_TRUE(server->PumpIdle());
      std::vector<peers::SeenOp> cmds = SeenOps(V("cmd/"), "setCfgState");
      return cmds.empty() ? peers::SeenOp() : cmds.back();
   }
};

TEST_F(EditTarn, LoadsTheVMsValuesAndDevices)
{
   ServerDevices();
   ServerRows({{"ryx/hwVersion", "7"},
               {"ryx/cfgState/val/opt/redoLogDir", "/redo"},
               {"ryx/cfgState/val/opt/memTrimRate", "12"},
               {"ryx/cfgState/val/opt/runWithDebugInfo", "0"},
               {"ryx/cfgState/val/opt/templateVM", "1"},
               {"ryx/cfgState/val/undopoint/disabled", "1"},
               {"ryx/cfgState/val/undopoint/action", "autoCommit"},
               {"snapshot/cloneOf/#1/cfgFile", "/vms/base/base.ryx"}});
   VMHolder vm(NewVM());
   EXPECT_EQ(vm->ReadHWVersion(), 7);
   cui::VMEditableVM edit(vm.vm);
   int names = 0;
   edit.nameChanged.connect([&] { names++; });
   edit.Load();

   EXPECT_EQ(edit.GetName(), "vm1");
   EXPECT_EQ(names, 1);
   EXPECT_EQ(edit.GetConfigPath(), "/vms/vm1/vm1.ryx");
   EXPECT_EQ(edit.GetCfgVersion(), 8);
   EXPECT_EQ(edit.GetHWVersion(), 7);
   EXPECT_EQ(edit.GetGuestOSInfo().key, "otherlinux");
   EXPECT_EQ(edit.GetGenerationNo(), 1);
   EXPECT_EQ(edit.redoLogDir, "/redo");
   EXPECT_EQ(edit.GetMemTrimRate(), 12);
   EXPECT_FALSE(edit.GetRunWithDebugInfo());
   EXPECT_TRUE(edit.IsTemplate());
   EXPECT_TRUE(edit.GetUndoPointsDisabled());
   EXPECT_EQ(edit.GetUndoPointAction(), cui::VMEditable::UNDO_AUTO_COMMIT);
   EXPECT_TRUE(edit.linkedClone);
   EXPECT_EQ(edit.powerState, cui::VMEditable::POWERED_OFF);
   /* The fixture: power off and suspend soft. */
   EXPECT_TRUE(edit.GetPowerType(cui::VMEditable::POWER_OFF));
   EXPECT_TRUE(edit.GetPowerType(cui::VMEditable::SUSPEND));
   EXPECT_FALSE(edit.GetPowerType(cui::VMEditable::POWER_ON));
   EXPECT_FALSE(edit.GetPowerType(cui::VMEditable::RESET));
   EXPECT_FALSE(edit.IsGuestOSModified());
   EXPECT_FALSE(edit.IsOutOfDate());

   /* As many IDE controllers as the host allows; one device of every other list. */
   EXPECT_EQ(edit.ideCtlr.GetDevices().size(), 2u);
   const std::pair<cui::vmdevice::DeviceListBase *, const char *> lists[] = {
      {&edit.cpu, "vcpu"}, {&edit.memory, "memory"}, {&edit.scsiCtlr, "scsi0"},
      {&edit.nic, "ethernet0"}, {&edit.floppy, "floppy0"}, {&edit.serial, "serial0"},
      {&edit.parallel, "parallel0"}, {&edit.usbCtlr, "usb"}, {&edit.video, "video"},
      {&edit.audio, "sound"}};
   for (const auto &l : lists) {
      ASSERT_EQ(l.first->GetDevices().size(), 1u) << l.second;
      EXPECT_EQ(l.first->GetDevices()[0]->GetKey(), l.second);
      EXPECT_FALSE(l.first->GetDevices()[0]->IsModified()) << l.second;
   }
   auto *floppy = dynamic_cast<cui::vmdevice::Floppy *>(edit.floppy.GetDevices()[0]);
   ASSERT_NE(floppy, nullptr);
   EXPECT_TRUE(floppy->IsFile());
   EXPECT_EQ(floppy->GetFileName(), "/vms/vm1/boot.flp");
   EXPECT_FALSE(floppy->IsStartConnected());
   auto *serial = dynamic_cast<cui::vmdevice::Serial *>(edit.serial.GetDevices()[0]);
   ASSERT_NE(serial, nullptr);
   EXPECT_TRUE(serial->IsPipe());
   EXPECT_EQ(serial->GetEndPoint(), cui::vmdevice::PipeBackend::END_CLIENT);
   EXPECT_EQ(edit.FindDevice("parallel0")->GetName(), "Parallel Port 1");

   /* A second Load follows the VM without a second state connection. */
   int states = 0;
   edit.powerStateChanged.connect([&] { states++; });
   edit.Load();
   ServerSet(V("ryx/execState/val"), "poweredOn");
   EXPECT_TRUE(PumpUntil([&] { return edit.powerState == cui::VMEditable::POWERED_ON; }));
   EXPECT_EQ(states, 2);   /* once from Load, once from the VM */
   EXPECT_THROW(edit.floppy.Remove(edit.floppy.GetDevices()[0]), cui::Error);
   EXPECT_EQ(edit.floppy.GetDevices().size(), 1u);
}

TEST_F(EditTarn, SaveSendsTheLoadedGenerationTopLevelKeysAndOnlyChangedDevices)
{
   ServerDevices();
   VMHolder vm(NewVM());
   cui::VMEditableVM edit(vm.vm);
   edit.Load();
   edit.SetName("renamed");
   edit.SetMemTrimRate(44);
   edit.SetPowerType(cui::VMEditable::RESET, true);
   edit.SetUndoPointAction(cui::VMEditable::UNDO_PROMPT);
   auto *floppy = dynamic_cast<cui::vmdevice::Floppy *>(edit.floppy.GetDevices()[0]);
   floppy->SetFileName("/vms/vm1/other.flp");
   ASSERT_EQ(SeenOps(V("cmd/")).size(), 0u);

   cuitest::OpLog op;
   peers::SeenOp s = SaveAndWait(edit, op);
   EXPECT_EQ(op.done, 1) << op.text;
   EXPECT_EQ(op.calls, 0);
   ASSERT_EQ(SeenOps(V("cmd/"), "setCfgState").size(), 1u);
   std::map<std::string, std::string> in = CfgValuesOf(s, kCfgIn);
   const std::map<std::string, std::string> top = {
      {"generationNo/", "1"}, {"name/", "renamed"}, {"cfgVersion/", "8"}, {"hwVersion/", "8"},
      {"opt/redoLogDir/", ""}, {"opt/powerOnAtStartup/", "0"}, {"opt/fullScreenAtPowerOn/", "0"},
      {"opt/exitAtPowerOff/", "0"}, {"powerType/powerOff/", "soft"}, {"powerType/suspend/", "soft"},
      {"powerType/powerOn/", "hard"}, {"powerType/reset/", "soft"}, {"opt/runWithDebugInfo/", "0"},
      {"opt/disableAcceleration/", "0"}, {"opt/logVmSample/", "0"}, {"opt/templateVM/", "0"},
      {"opt/memTrimRate/", "44"}, {"undopoint/action/", "prompt"}};
   for (const auto &kv : top) {
      EXPECT_EQ(in[kv.first], kv.second) << kv.first;
   }
   /* No guest change, a host that does not allow start-up editing. */
   for (const char *absent : {"guestOS/", "autostart/", "autostop/"}) {
      EXPECT_EQ(in.count(absent), 0u) << absent;
   }
   /* Of the devices only the floppy's entry. */
   EXPECT_EQ(in["dev/#8/class/floppy/hostif/image/filePath/"], "/vms/vm1/other.flp");
   EXPECT_EQ(in["dev/#8/media/removable/startConnected/"], "0");
   for (const auto &kv : in) {
      if (kv.first.compare(0, 4, "dev/") == 0) {
         EXPECT_EQ(kv.first.compare(0, 7, "dev/#8/"), 0) << kv.first;
      }
   }

   /* The host applied it and moved the generation: the copy, not reloaded, is out of date. */
   EXPECT_TRUE(PumpUntil([&] { return Read(Cfg("generationNo/")) == "2"; }));
   EXPECT_EQ(server->Get(Cfg("name")), "renamed");
   EXPECT_EQ(server->Get(Cfg("dev/#8/class/floppy/hostif/image/filePath")), "/vms/vm1/other.flp");
   EXPECT_EQ(server->Get(Cfg("dev/#9/class/serial/hostif/pipe/filePath")), "/tmp/com1");
   EXPECT_EQ(edit.GetGenerationNo(), 1);
   EXPECT_EQ(edit.GetName(), "renamed");
   EXPECT_TRUE(edit.IsOutOfDate());

   /* Saving the outdated copy anyway: the host refuses (-20), the values stay, error only. */
   edit.SetName("third");
   cuitest::OpLog stale;
   peers::SeenOp refused = SaveAndWait(edit, stale);
   EXPECT_EQ(stale.calls, 1);
   EXPECT_EQ(stale.done, 0);
   EXPECT_FALSE(stale.cancelled);
   EXPECT_EQ(stale.text, "Stale data");
   EXPECT_EQ(ValueOf(refused, std::string(kCfgIn) + "generationNo/"), "1");
   EXPECT_EQ(server->Get(Cfg("name")), "renamed");
   EXPECT_EQ(server->Get(Cfg("generationNo")), "2");

   /* Reloaded it is current again and saves; an unmodified floppy stays out of the command. */
   edit.Load();
   EXPECT_FALSE(edit.IsOutOfDate());
   cuitest::OpLog again;
   peers::SeenOp fresh = SaveAndWait(edit, again);
   EXPECT_EQ(again.done, 1) << again.text;
   EXPECT_EQ(ValueOf(fresh, std::string(kCfgIn) + "generationNo/"), "2");
   EXPECT_EQ(ValueOf(fresh, std::string(kCfgIn) + "name/"), "renamed");
   EXPECT_EQ(ValueOf(fresh, std::string(kCfgIn) + "dev/#8/class/floppy/hostif/"), "<unset>");
   EXPECT_EQ(dlgs.Count(), 0u);
}

/*
 * The VM of every device kind, sound included: changing one disk and one
 * network adapter sends their entries (and the disk's controller) and no
 * other device's, and the server's table ends with those two changed and
 * the rest as it was.
 */
TEST_F(EditTarn, ExistingVMSavesOnlyItsChangedDiskAndNetworkAdapter)
{
   ServerDevices();
   VMHolder vm(NewVM());
   cui::VMEditableVM edit(vm.vm);
   edit.Load();
   auto *sound = dynamic_cast<cui::vmdevice::Audio *>(edit.FindDevice("sound"));
   ASSERT_NE(sound, nullptr);
   EXPECT_EQ(sound->GetEmulation(), cui::vmdevice::Audio::SB16);
   EXPECT_EQ(sound->GetHostDevice(), "/dev/dsp1");
   auto *disk = dynamic_cast<cui::vmdevice::HardDisk *>(edit.FindDevice("scsi0:1"));
   auto *nic = dynamic_cast<cui::vmdevice::NIC *>(edit.FindDevice("ethernet0"));
   ASSERT_NE(disk, nullptr);
   ASSERT_NE(nic, nullptr);
   ASSERT_NE(edit.FindDevice("ide1:0"), nullptr);
   disk->SetFileName("/vms/vm1/moved.rydk");
   nic->SetConnectionType(cui::vmdevice::NIC::HOST_ONLY);

   cuitest::OpLog op;
   peers::SeenOp s = SaveAndWait(edit, op);
   EXPECT_EQ(op.done, 1) << op.text;
   ASSERT_EQ(SeenOps(V("cmd/"), "setCfgState").size(), 1u);
   std::map<std::string, std::string> in = CfgValuesOf(s, kCfgIn);
   EXPECT_EQ(in["generationNo/"], "1");
   EXPECT_EQ(in["name/"], "vm1");
   EXPECT_EQ(in["dev/#5/class/scsiDev/subclass/disk/file/"], "/vms/vm1/moved.rydk");
   EXPECT_EQ(in["dev/#7/class/nic/hostif/"], "hostOnly");
   std::set<std::string> entries;
   for (const auto &kv : in) {
      if (kv.first.compare(0, 4, "dev/") == 0) {
         entries.insert(kv.first.substr(0, kv.first.find('/', 5) + 1));
      }
   }
   /* The disk's SCSI controller carries its change, written as it was loaded. */
   EXPECT_EQ(entries, (std::set<std::string>{"dev/#4/", "dev/#5/", "dev/#7/"}));
   EXPECT_EQ(in["dev/#4/class/scsiCtlr/virtualDev/"], "buslogic");

   EXPECT_TRUE(PumpUntil([&] { return Read(Cfg("generationNo/")) == "2"; }));
   for (const auto &r : edittarntest::DeviceRows()) {
      std::string now = server->Get(Cfg(r.first));
      if (r.first == "dev/#5/class/scsiDev/subclass/disk/file") {
         EXPECT_EQ(now, "/vms/vm1/moved.rydk");
      } else {
         EXPECT_EQ(now, r.second) << r.first;
      }
   }
   EXPECT_EQ(server->Get(Cfg("dev/#7/class/nic/hostif")), "hostOnly");
}

/*
 * The host lays a change over the VM's table by element names: a new
 * device takes a name the table lacks, whatever names it already holds.
 * The server's table holds not-present entries at the names the
 * console's next elements would get, unless the fixture has them.
 */
TEST_F(EditTarn, NewDeviceNeverTakesTheNameOfAnEntryOfTheVM)
{
   ServerDevices();
   std::string probe = cui::NewCtx()->NewArrayIndex(V("cmd/##/"));
   unsigned long next = std::stoul(probe.substr(probe.rfind("##") + 2), nullptr, 16) + 1;
   std::set<std::string> fixture;
   for (const auto &r : edittarntest::DeviceRows()) {
      fixture.insert(r.first.substr(0, r.first.find('/', 5) + 1));
   }
   edittarntest::Rows stale;
   const int kStale = 64;
   char name[32];
   for (int i = 0; i < kStale; i++) {
      snprintf(name, sizeof name, "dev/#%lx/", next + i);
      if (fixture.count(name) != 0) {
         continue;
      }
      stale.push_back({std::string("ryx/cfgState/val/") + name + "present", "0"});
      stale.push_back({std::string("ryx/cfgState/val/") + name + "class", "parallel"});
      stale.push_back({std::string("ryx/cfgState/val/") + name + "key", "gone" + std::to_string(i)});
   }
   ServerRows(stale);
   VMHolder vm(NewVM());
   cui::VMEditableVM edit(vm.vm);
   edit.Load();
   ASSERT_EQ(edit.nic.GetDevices().size(), 1u);
   edit.nic.AddNew();

   cuitest::OpLog op;
   SaveAndWait(edit, op);
   EXPECT_EQ(op.done, 1) << op.text;
   EXPECT_TRUE(PumpUntil([&] { return Read(Cfg("generationNo/")) == "2"; }));
   for (const auto &r : stale) {
      EXPECT_EQ(server->Get(V(r.first)), r.second) << r.first;
   }
   for (const auto &r : edittarntest::DeviceRows()) {
      EXPECT_EQ(server->Get(Cfg(r.first)), r.second) << r.first;
   }
   /* The VM now lists two adapters (in the order of their names), the new one at index 1. */
   cui::VMEditableVM reread(vm.vm);
   reread.Load();
   std::set<int> indices;
   for (cui::vmdevice::Device *d : reread.nic.GetDevices()) {
      indices.insert(d->GetIndex());
   }
   EXPECT_EQ(indices, (std::set<int>{0, 1}));
}

TEST_F(EditTarn, GuestOnlyAfterAGuestChangeAndOnce)
{
   VMHolder vm(NewVM());
   cui::VMEditableVM edit(vm.vm);
   const std::string guest = std::string(kCfgIn) + "guestOS/";
   edit.Load();
   cuitest::OpLog first;
   EXPECT_EQ(ValueOf(SaveAndWait(edit, first), guest), "<unset>");
   EXPECT_EQ(first.done, 1) << first.text;

   edit.Load();
   edit.SetGuestOSInfo(host->GetGuestOSInfoByKey("winxp", 8));
   EXPECT_TRUE(edit.IsGuestOSModified());
   cuitest::OpLog second;
   EXPECT_EQ(ValueOf(SaveAndWait(edit, second), guest), "winxp");
   EXPECT_EQ(second.done, 1) << second.text;
   EXPECT_FALSE(edit.IsGuestOSModified());
   EXPECT_TRUE(PumpUntil([&] { return Read(Cfg("guestOS/")) == "winxp"; }));

   /* Written once: the next save of the same copy leaves it out. */
   edit.Load();
   cuitest::OpLog third;
   EXPECT_EQ(ValueOf(SaveAndWait(edit, third), guest), "<unset>");
   EXPECT_EQ(third.done, 1) << third.text;
}

TEST_F(EditTarn, StartupKeysOnlyWhenTheHostAllows)
{
   ServerRows({{"ryx/cfgState/val/autostart", "poweron"}, {"ryx/cfgState/val/autostop", "softpoweroff"}});
   VMHolder vm(NewVM());
   const std::string in = kCfgIn;
   struct {
      bool allowed;
      int start, stop;
      const char *written[2];
   } const cases[] = {
      {false, 0, 0, {"<unset>", "<unset>"}},
      {true, 0, 1, {"poweron", "softpoweroff"}},
   };
   for (const auto &c : cases) {
      HostCap("editVMStartupShutdown", c.allowed);
      cui::VMEditableVM edit(vm.vm);
      edit.Load();
      EXPECT_EQ(edit.GetAutoStartStop(cui::VMEditable::AUTO_START), c.start) << c.allowed;
      EXPECT_EQ(edit.GetAutoStartStop(cui::VMEditable::AUTO_STOP), c.stop) << c.allowed;
      cuitest::OpLog op;
      peers::SeenOp s = SaveAndWait(edit, op);
      EXPECT_EQ(op.done, 1) << op.text;
      EXPECT_EQ(ValueOf(s, in + "autostart/"), c.written[0]) << c.allowed;
      EXPECT_EQ(ValueOf(s, in + "autostop/"), c.written[1]) << c.allowed;
   }
}

TEST_F(EditTarn, AccessCommandFollowsADoneChangeOnly)
{
   const std::string access = std::string(kHost1) + "util/access/cmd/";
   HostCap("editVMPrivateAccess", true);
   server->ScriptCommands(access, peers::Script().Done({{"access/private/", "0"}}));
   VMHolder vm(NewVM());
   cui::VMEditableVM edit(vm.vm);
   edit.Load();
   /* The answer of the query arrives later. */
   EXPECT_TRUE(edit.IsPrivate());
   EXPECT_TRUE(PumpUntil([&] { return !edit.IsPrivate(); }));
   std::vector<peers::SeenOp> queries = SeenOps(access, "getVmAccess");
   ASSERT_EQ(queries.size(), 1u);
   EXPECT_EQ(ValueOf(queries[0], "op/getVmAccess/in/cfgPath/"), "/vms/vm1/vm1.ryx");

   /* A refused change (stale copy) sends no access command. */
   ServerSet(Cfg("generationNo"), "7");
   edit.SetPrivate(true);
   cuitest::OpLog refused;
   SaveAndWait(edit, refused);
   EXPECT_EQ(refused.calls, 1);
   EXPECT_EQ(SeenOps(access, "setVmAccess").size(), 0u);

   /* A change the host takes: the access command after it, with the copy's flag. */
   server->ScriptCommands(access, peers::Script().Done({{"access/private/", "0"}}));
   edit.Load();
   EXPECT_TRUE(PumpUntil([&] { return SeenOps(access, "getVmAccess").size() == 2 && server->NumRunning() == 0; }));
   edit.SetPrivate(true);
   server->ScriptCommands(access, peers::Script().Done());
   cuitest::OpLog op;
   edit.Save(op.Done(), op.Slot());
   EXPECT_TRUE(PumpUntil([&] { return op.Over() && SeenOps(access, "setVmAccess").size() == 1; }));
   EXPECT_EQ(op.done, 1) << op.text;
   std::vector<peers::SeenOp> sets = SeenOps(access, "setVmAccess");
   ASSERT_EQ(sets.size(), 1u);
   EXPECT_EQ(ValueOf(sets[0], "op/setVmAccess/in/cfgPath/"), "/vms/vm1/vm1.ryx");
   EXPECT_EQ(ValueOf(sets[0], "op/setVmAccess/in/access/private/"), "1");
   /* The refused change was the first setCfgState; the taken one came right before the access command. */
   const std::vector<peers::SeenOp> &all = server->Seen();
   int set = SeenIndex("setVmAccess");
   ASSERT_GT(set, 0);
   EXPECT_EQ(all[set - 1].op, "setCfgState");

   /* The access command failing on its own shows a dialog; the change was done. */
   server->ScriptCommands(access, peers::Script().Done({{"access/private/", "0"}}));
   edit.Load();
   EXPECT_TRUE(PumpUntil([&] { return SeenOps(access, "getVmAccess").size() == 3 && server->NumRunning() == 0; }));
   server->ScriptCommands(access, peers::Script().Error(5, "no rights"));
   cuitest::OpLog last;
   SaveAndWait(edit, last);
   EXPECT_EQ(last.done, 1) << last.text;
   EXPECT_TRUE(PumpUntil([&] { return dlgs.Count() == 1; }));
   EXPECT_EQ(dlgs.Count(), 1u);
}

TEST_F(EditTarn, RefusalsReachTheErrorSlotWithNothingSent)
{
   ServerDevices();
   VMHolder vm(NewVM());

   /* Never loaded: the host would apply every default, an empty name among them. */
   cui::VMEditableVM unloaded(vm.vm);
   cuitest::OpLog never;
   unloaded.Save(never.Done(), never.Slot());
   EXPECT_EQ(never.calls, 1);
   EXPECT_FALSE(never.cancelled);
   EXPECT_FALSE(never.text.empty());
   EXPECT_EQ(never.done, 0);

   /* A write Tarn refuses: no command reaches the server. */
   cui::VMEditableVM edit(vm.vm);
   edit.Load();
   cui::vmdevice::Device *floppy = edit.floppy.GetDevices()[0];
   floppy->SetPath("dev/nonsense/");
   cuitest::OpLog bad;
   edit.Save(bad.Done(), bad.Slot());
   EXPECT_EQ(bad.calls, 1);
   EXPECT_FALSE(bad.cancelled);
   EXPECT_EQ(bad.done, 0);
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(SeenOps(V("cmd/")).size(), 0u);

   /* A change of another client pending: the host's text. */
   edit.Load();
   server->OccupyNew(V("ryx/cfgState/"));
   cuitest::OpLog pending;
   SaveAndWait(edit, pending);
   EXPECT_EQ(pending.calls, 1);
   EXPECT_NE(pending.text.find("already in progress"), std::string::npos) << pending.text;
   server->ReleaseNew(V("ryx/cfgState/"));

   /* The copy outlives nothing: destroyed after Save, the report still comes. */
   auto *gone = new cui::VMEditableVM(vm.vm);
   gone->Load();
   cuitest::OpLog late;
   gone->Save(late.Done(), late.Slot());
   delete gone;
   EXPECT_TRUE(PumpUntil([&] { return late.Over(); }));
   EXPECT_EQ(late.done, 1) << late.text;
}

TEST_F(EditTarn, OutOfDateFollowsTheServersGeneration)
{
   VMHolder vm(NewVM());
   cui::VMEditableVM edit(vm.vm);
   edit.Load();
   EXPECT_FALSE(edit.IsOutOfDate());
   ServerSet(Cfg("generationNo"), "5");
   EXPECT_TRUE(edit.IsOutOfDate());
   edit.Load();
   EXPECT_EQ(edit.GetGenerationNo(), 5);
   EXPECT_FALSE(edit.IsOutOfDate());
   /* Nothing to compare with counts as changed. */
   ServerUnset(Cfg("generationNo"));
   EXPECT_TRUE(PumpUntil([&] { return edit.IsOutOfDate(); }));
}

TEST_F(EditTarn, UndoPointActionsByConfigurationVersion)
{
   struct {
      const char *version, *action;
      int code;
   } const cases[] = {
      {"6", "autoCommit", cui::VMEditable::UNDO_AUTO_COMMIT_LEGACY},
      {"8", "autoCommit", cui::VMEditable::UNDO_AUTO_COMMIT},
      {"8", "keep", cui::VMEditable::UNDO_KEEP},
      {"7", "autoRevert", cui::VMEditable::UNDO_AUTO_REVERT},
      {"8", "prompt", cui::VMEditable::UNDO_PROMPT},
   };
   for (const auto &c : cases) {
      ServerRows({{"ryx/cfgVersion", c.version}, {"ryx/cfgState/val/undopoint/action", c.action}});
      VMHolder vm(NewVM());
      cui::VMEditableVM edit(vm.vm);
      edit.Load();
      EXPECT_EQ(edit.GetUndoPointAction(), c.code) << c.version << " " << c.action;
      cuitest::OpLog op;
      peers::SeenOp s = SaveAndWait(edit, op);
      EXPECT_EQ(op.done, 1) << op.text;
      EXPECT_EQ(ValueOf(s, std::string(kCfgIn) + "undopoint/action/"), c.action) << c.version;
      EXPECT_EQ(ValueOf(s, std::string(kCfgIn) + "cfgVersion/"), c.version);
   }
}

TEST_F(EditTarn, NewVMIsCreatedUnderTheHostWithItsGuestAlways)
{
   const std::string cmds = std::string(kHost1) + "util/vm/cmd/";
   cui::VMEditableCreate edit(host.get());
   edit.Load();
   EXPECT_FALSE(edit.IsOutOfDate());
   edit.SetName("fresh");
   edit.SetConfigPath("/vms/fresh/fresh.ryx");
   edit.SetPrivate(false);
   /* Default devices may go before the VM exists. */
   cui::vmdevice::Device *spare = edit.floppy.AddNew();
   edit.floppy.Remove(spare);
   edit.serial.AddNew();

   cuitest::OpLog op;
   edit.Save(op.Done(), op.Slot());
   EXPECT_TRUE(PumpUntil([&] { return op.Over(); }));
   EXPECT_EQ(op.done, 1) << op.text;
   std::vector<peers::SeenOp> seen = SeenOps(cmds, "createVMCfg");
   ASSERT_EQ(seen.size(), 1u);
   const std::string in = kCreateIn;
   EXPECT_EQ(ValueOf(seen[0], in + "file/"), "/vms/fresh/fresh.ryx");
   EXPECT_EQ(ValueOf(seen[0], in + "access/private/"), "0");
   /* Never set: written empty all the same. */
   EXPECT_EQ(ValueOf(seen[0], in + "cfgVal/guestOS/"), "");
   EXPECT_EQ(ValueOf(seen[0], in + "cfgVal/name/"), "fresh");
   EXPECT_EQ(ValueOf(seen[0], in + "cfgVal/generationNo/"), "<unset>");
   int serials = 0, floppies = 0;
   for (const auto &kv : CfgValuesOf(seen[0], in + "cfgVal/")) {
      serials += kv.first.find("/class/") != std::string::npos && kv.second == "serial";
      floppies += kv.first.find("/class/") != std::string::npos && kv.second == "floppy";
   }
   EXPECT_EQ(serials, 1);
   EXPECT_EQ(floppies, 0);
   std::map<std::string, std::string> made = server->CreatedCfg("/vms/fresh/fresh.ryx");
   EXPECT_EQ(made["name/"], "fresh");

   /* A guest set through a version change goes out too; the same file again is refused. */
   edit.SetCfgVersion(7);
   cuitest::OpLog again;
   edit.Save(again.Done(), again.Slot());
   EXPECT_TRUE(PumpUntil([&] { return again.Over(); }));
   EXPECT_EQ(again.calls, 1);
   EXPECT_EQ(again.done, 0);
   seen = SeenOps(cmds, "createVMCfg");
   ASSERT_EQ(seen.size(), 2u);
   EXPECT_EQ(ValueOf(seen[1], in + "cfgVal/guestOS/"), "otherlinux");
   EXPECT_EQ(ValueOf(seen[1], in + "cfgVal/cfgVersion/"), "7");
   EXPECT_FALSE(edit.IsOutOfDate());
}

TEST_F(EditTarn, NewVMsAccessAfterTheCreateIsDone)
{
   const std::string access = std::string(kHost1) + "util/access/cmd/";
   HostCap("editVMPrivateAccess", true);
   server->ScriptCommands(access, peers::Script().Done());
   cui::VMEditableCreate edit(host.get());
   edit.Load();
   edit.SetName("fresh");

   /* Without a file the host refuses, and no access command follows. */
   cuitest::OpLog refused;
   edit.Save(refused.Done(), refused.Slot());
   EXPECT_TRUE(PumpUntil([&] { return refused.Over(); }));
   EXPECT_EQ(refused.calls, 1);
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(SeenOps(access).size(), 0u);

   edit.SetConfigPath("/vms/fresh/fresh.ryx");
   cuitest::OpLog op;
   edit.Save(op.Done(), op.Slot());
   EXPECT_TRUE(PumpUntil([&] { return op.Over() && SeenOps(access).size() == 1; }));
   EXPECT_EQ(op.done, 1) << op.text;
   std::vector<peers::SeenOp> sets = SeenOps(access, "setVmAccess");
   ASSERT_EQ(sets.size(), 1u);
   EXPECT_EQ(ValueOf(sets[0], "op/setVmAccess/in/cfgPath/"), "/vms/fresh/fresh.ryx");
   EXPECT_GT(SeenIndex("setVmAccess"), SeenIndex("createVMCfg"));
}

TEST_F(EditTarn, RemovableDevicesInTheVMsOrderWithTheirConnection)
{
   ServerDevices();
   ServerRows({{"ryx/remDev/#1/key", "serial0"},
               {"ryx/remDev/#1/connectState/val", "connected"},
               {"ryx/remDev/#2/key", "nothere"},
               {"ryx/remDev/#3/key", "floppy0"},
               {"ryx/remDev/#3/connectState/val", "disconnected"}});
   VMHolder vm(NewVM());
   std::vector<std::pair<std::string, bool>> got;
   int calls = 0;
   vm->GetRemovableDevices([&](const cui::VM::RemovableDeviceList &l) {
      calls++;
      for (cui::vmdevice::RemovableDevice *d : l) {
         got.push_back({d->GetKey(), d->IsConnected()});
      }
   });
   EXPECT_EQ(calls, 1);
   EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"serial0", true}, {"floppy0", false}}));
}

/*
 * Opening a VM's tab loads its configuration three times to read devices
 * (its lights twice, its device menus once), two guest changes each: every
 * one asked the host for memory limits nobody heard, a round trip each.
 */
TEST_F(EditTarn, OnlyAnEditableThatOutlivesItsLoadAsksForMemoryLimits)
{
   ServerDevices();
   const std::string memoryCmds = std::string(kHost1) + "util/memory/cmd/";
   VMHolder vm(NewVM());
   {
      cui::VMLedMgr leds(vm.vm, false);
      vm->GetRemovableDevices([](const cui::VM::RemovableDeviceList &) {});
   }
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(SeenOps(memoryCmds, "getVmMaxMb").empty());

   /* A settings window's editable: one request for the load's guest changes, answered after the load. */
   cui::VMEditableVM edit(vm.vm);
   std::vector<int> heard;
   edit.memoryLimitsChanged.connect([&](int &, int &, int &, int &vmMax, int &, int &, int &) { heard.push_back(vmMax); });
   edit.Load();
   EXPECT_TRUE(heard.empty());
   ASSERT_TRUE(PumpUntil([&] { return !heard.empty(); }));
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(heard, std::vector<int>{2048});
   EXPECT_EQ(SeenOps(memoryCmds, "getVmMaxMb").size(), 1u);
}

}  // namespace

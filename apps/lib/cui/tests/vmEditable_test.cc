/*
 * The editable configuration against the scripted server's host: initial
 * values and list maxima, the setters' signals, the guest carried across
 * configuration versions, the memory limits of a guest one round trip
 * later (also for a guest the host does not know, and after the editable
 * is gone), and the list lookups.
 */
#include "vmEditTest.h"
#include "vmTest.h"

namespace {

using edittest::TestEditable;
using namespace cui::vmdevice;

// Handler and record for memoryLimitsChanged. The figures arrive as non-const references, so On
// copies their values into last in argument order, and a test can compare all seven after the
// emission has ended.
struct MemoryLimitsSeen {
   int calls = 0;
   std::vector<int> last;
   void On(int &a, int &p, int &l, int &m, int &n, int &x, int &d)
   {
      calls++;
      last = {a, p, l, m, n, x, d};
   }
};

// Puts a TestEditable on the scripted host of VMWorld and counts its signals from the moment it
// exists. The counters are totals since SetUp, so a test that needs the effect of one call has to
// clear them first or allow for earlier emissions.
struct EditableCfg : vmtest::VMWorld {
   std::unique_ptr<TestEditable> edit;
   int cfgVersionChanges = 0;
   int guestChanges = 0;
   MemoryLimitsSeen limits;

   void SetUp() override
   {
      // The base goes first because the editable is built on the host it provides.
      VMWorld::SetUp();
      edit.reset(new TestEditable(host.get()));
      edit->cfgVersionChanged.connect([this] { cfgVersionChanges++; });
      edit->guestOSChanged.connect([this] { guestChanges++; });
      edit->memoryLimitsChanged.connect(sigc::mem_fun(limits, &MemoryLimitsSeen::On));
   }
   void TearDown() override
   {
      // The editable goes while the server, the host and the limits record its signal is bound to
      // still exist. Pumping afterwards lets work that is still queued run out before the base is
      // taken down.
      edit.reset();
      server->PumpIdle();
      VMWorld::TearDown();
   }
   cui::Host::GuestOSInfo Row(const std::string &key, int version) { return host->GetGuestOSInfoByKey(key, version); }
   // Server path of one configuration version's guest table, with a trailing slash so that callers
   // can append to it: version 7 ends in "cfgLimits/gosinfos/#7/".
   std::string GosPath(int version) { return std::string(vmtest::kHost1) + "cfgLimits/gosinfos/#" + std::to_string(version) + "/"; }
};

TEST_F(EditableCfg, StartsWithTheInitialValuesAndTheHostsMaxima)
{
   EXPECT_EQ(edit->GetCfgVersion(), 8);
   EXPECT_EQ(edit->GetMemTrimRate(), 30);
   EXPECT_TRUE(edit->GetRunWithDebugInfo());
   EXPECT_TRUE(edit->IsPrivate());
   EXPECT_FALSE(edit->GetDisableAcceleration() || edit->GetLogVmSample() || edit->IsTemplate() ||
                edit->GetUndoPointsDisabled() || edit->powerOnAtStartup || edit->fullScreenAtPowerOn ||
                edit->exitAtPowerOff || edit->linkedClone);
   for (int op = 0; op <= 4; op++) {
      EXPECT_FALSE(edit->GetPowerType(op)) << op;
   }
   EXPECT_EQ(edit->GetUndoPointAction(), 0);
   EXPECT_EQ(edit->GetAutoStartStop(0), 0);
   EXPECT_EQ(edit->GetAutoStartStop(1), 0);
   EXPECT_TRUE(edit->GetName().empty() && edit->GetConfigPath().empty() && edit->GetGuestOSInfo().key.empty());

   /* Type code, maximum (the host's limits: FillHostDetails). */
   const std::pair<unsigned, unsigned> lists[] = {{DEVICE_CPU, 1}, {DEVICE_SCSI_CTLR, 4}, {DEVICE_IDE_CTLR, 2},
                                                  {DEVICE_MEMORY, 1}, {DEVICE_FLOPPY, 2}, {DEVICE_NIC, 4},
                                                  {DEVICE_SERIAL, 4}, {DEVICE_PARALLEL, 3}, {DEVICE_USB_CTLR, 1},
                                                  {DEVICE_SOUND, 1}, {DEVICE_VIDEO, 1}};
   for (const auto &l : lists) {
      DeviceListBase *list = edit->GetDeviceList(l.first);
      ASSERT_NE(list, nullptr) << l.first;
      EXPECT_EQ(list->GetDeviceType(), l.first);
      EXPECT_EQ(list->GetMax(), l.second) << l.first;
      EXPECT_TRUE(list->GetDevices().empty());
      // A list counts as indexed just when its maximum exceeds one: four NICs are indexed, the
      // single sound device is not.
      EXPECT_EQ(list->IsIndexed(), l.second > 1);
   }
   // These type codes have no list, and the lookup answers them with null.
   for (unsigned t : {4u, 5u, 6u, 14u, 15u, 16u, 17u}) {
      EXPECT_EQ(edit->GetDeviceList(t), nullptr) << t;
   }
}

TEST_F(EditableCfg, SettersEmitOnlyOnChange)
{
   int n = 0;
   auto count = [&n] { n++; };
   edit->nameChanged.connect(count);
   edit->privateAccessChanged.connect(count);
   edit->memTrimRateChanged.connect(count);
   // Both signals share one vector to check their order as well: a power type is stored as it is,
   // an auto start/stop index with 10 added. Changing power type 1 and then index 1 gives {1, 11}.
   std::vector<int> ops;
   edit->powerTypeChanged.connect([&ops](int op) { ops.push_back(op); });
   edit->autoStartStopChanged.connect([&ops](int s) { ops.push_back(10 + s); });

   // Each of these five calls passes the value already held, so nothing may be emitted.
   edit->SetName("");
   edit->SetPrivate(true);
   edit->SetMemTrimRate(30);
   edit->SetPowerType(1, false);
   edit->SetAutoStartStop(1, 0);
   EXPECT_EQ(n, 0);
   edit->SetName("web");
   edit->SetName("web");
   edit->SetPrivate(false);
   edit->SetMemTrimRate(0);
   edit->SetPowerType(1, true);
   edit->SetPowerType(1, true);
   edit->SetAutoStartStop(1, 1);
   EXPECT_EQ(n, 3);
   EXPECT_EQ(ops, (std::vector<int>{1, 11}));
   EXPECT_EQ(edit->GetName(), "web");
   EXPECT_TRUE(edit->GetPowerType(1));
   EXPECT_EQ(edit->GetAutoStartStop(1), 1);
}

TEST_F(EditableCfg, SameVersionKeepsTheGuestAndANewCopyGetsTheDefaultGuest)
{
   // The version is unchanged, yet the guest is set again and announced. As no guest was chosen so
   // far, it becomes the default, otherlinux.
   edit->SetCfgVersion(8);
   EXPECT_EQ(cfgVersionChanges, 0);
   EXPECT_EQ(guestChanges, 1);
   EXPECT_EQ(edit->GetGuestOSInfo().key, "otherlinux");

   // Unlike the plain setters, SetGuestOSInfo emits even for an equal guest: one earlier emission
   // plus these two makes three.
   edit->SetGuestOSInfo(Row("ubuntu", 8));
   edit->SetGuestOSInfo(Row("ubuntu", 8));
   EXPECT_EQ(guestChanges, 3);
   edit->SetCfgVersion(8);
   EXPECT_EQ(cfgVersionChanges, 0);
   EXPECT_EQ(guestChanges, 4);
   EXPECT_EQ(edit->GetGuestOSInfo().key, "ubuntu");
   EXPECT_EQ(edit->GetGuestOSInfo().name, "Ubuntu 8");
}

TEST_F(EditableCfg, AnotherVersionCarriesTheGuestOrFallsBack)
{
   /* Version 7 lacks win2000 (windows family, guest 4). */
   ServerUnset(GosPath(7) + "families/#2/guests/#4/");
   // One row per outcome: the same key exists in version 7; the key is missing but its family is
   // there, so another guest of that family is taken; the family is unknown too, so the default
   // family's guest is taken.
   struct Case {
      cui::Host::GuestOSInfo from;
      const char *want;
      const char *wantName;
   } cases[] = {
      {Row("ubuntu", 8), "ubuntu", "Ubuntu 7"},
      {Row("win2000", 8), "winxp", "Windows XP 7"},
      {cui::Host::GuestOSInfo(), "otherlinux", "Other Linux 7"},
   };
   cases[2].from.key = "beos";
   cases[2].from.familyKey = "be";
   for (const Case &c : cases) {
      edit->SetCfgVersion(8);
      edit->SetGuestOSInfo(c.from);
      // Cleared after the preparation, because going to version 8 and setting the guest emit
      // signals as well.
      cfgVersionChanges = guestChanges = 0;
      edit->SetCfgVersion(7);
      EXPECT_EQ(cfgVersionChanges, 1) << c.want;
      EXPECT_EQ(guestChanges, 1) << c.want;
      EXPECT_EQ(edit->GetCfgVersion(), 7);
      EXPECT_EQ(edit->GetGuestOSInfo().key, c.want);
      EXPECT_EQ(edit->GetGuestOSInfo().name, c.wantName);
   }

   /* Nothing to fall back to: the host's error, the version stored, the guest kept. */
   ServerSet(GosPath(7) + "defaultFamily", "nosuch");
   // The loop ended on version 7, so the editable returns to 8 to make the next call a real
   // version change.
   edit->SetCfgVersion(8);
   edit->SetGuestOSInfo(cases[2].from);
   guestChanges = 0;
   EXPECT_THROW(edit->SetCfgVersion(7), cui::Error);
   EXPECT_EQ(edit->GetCfgVersion(), 7);
   EXPECT_EQ(edit->GetGuestOSInfo().key, "beos");
   EXPECT_EQ(guestChanges, 0);
}

TEST_F(EditableCfg, MemoryLimitsFollowEveryGuestChange)
{
   edit->SetGuestOSInfo(Row("winxp", 8));
   // The limits come with a later reply, so the loop must run before last holds anything.
   ASSERT_TRUE(PumpUntil([&] { return limits.calls == 1; }));
   /* All-VM limit and percentage from the settings state, per-VM limit, the host's answer, the guest's figures. */
   EXPECT_EQ(limits.last, (std::vector<int>{1024, 50, 3600, 2048, 64, 924, 512}));

   /* A guest the host's flat table lacks: the reply emits nothing and is logged. */
   cui::Host::GuestOSInfo unknown = Row("ubuntu", 8);
   edit->SetGuestOSInfo(unknown);
   ASSERT_TRUE(PumpUntil([&] { return log.Count("VMEditable: memory limits") == 1; }));
   EXPECT_EQ(limits.calls, 1);
}

TEST_F(EditableCfg, GuestChangesOfOneTurnAskOnceAndAGoneEditableNever)
{
   const std::string memoryCmds = std::string(vmtest::kHost1) + "util/memory/cmd/";
   // This already sets a guest, so three guest changes are pending before the loop first runs, and
   // they must lead to a single command on the server.
   edit->SetCfgVersion(8);
   edit->SetGuestOSInfo(Row("winxp", 8));
   edit->SetGuestOSInfo(Row("winxp", 8));
   ASSERT_TRUE(PumpUntil([&] { return limits.calls == 1; }));
   // Runs the server until idle so that a second request or reply would show up in the checks
   // below.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(limits.calls, 1);
   EXPECT_EQ(SeenBelowPath(memoryCmds).size(), 1u);

   edit->SetGuestOSInfo(Row("winxp", 8));
   // Destroyed before the loop turns, so the change just made must not add a command: the count
   // stays at one.
   edit.reset();
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(SeenBelowPath(memoryCmds).size(), 1u);
}

TEST_F(EditableCfg, ALateMemoryReplyReachesNothing)
{
   edit->SetGuestOSInfo(Row("winxp", 8));
   // The record belongs to the fixture and outlives the editable, so a stray emission would still
   // be counted.
   edit.reset();
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(limits.calls, 0);
   EXPECT_EQ(log.Count("VMEditable"), 0);
}

}  // namespace

namespace {

TEST_F(EditableCfg, ListsLoadTheServerVMsPresentEntries)
{
   const std::string val = std::string(vmtest::kVM1) + "ryx/cfgState/val/";
   // Of three entries only the first belongs in the NIC list: the second is a NIC but not present,
   // the third is present but a floppy.
   const char *const rows[][2] = {
      {"dev/#1/present", "1"}, {"dev/#1/class", "nic"}, {"dev/#1/key", "ethernet0"},
      {"dev/#1/class/nic/ix", "1"}, {"dev/#2/present", "0"}, {"dev/#2/class", "nic"},
      {"dev/#2/key", "ethernet1"}, {"dev/#3/present", "1"}, {"dev/#3/class", "floppy"},
      {"dev/#3/key", "floppy0"},
   };
   for (const auto &r : rows) {
      ServerSet(val + r[0], r[1]);
   }
   vmtest::VMHolder vm(NewVM());
   tarn::CtxRef cfg = hosttest::TheConsole().ctx->Clone(9);
   // Load reads relative to this path, which is why the device's own path below is just "dev/#1/".
   ASSERT_EQ(cfg->SetCurrentPath(val), 0);
   edit->nic.Load(cfg, vm.vm);
   ASSERT_EQ(edit->nic.GetDevices().size(), 1u);
   cui::vmdevice::Device *d = edit->nic.GetDevices()[0];
   EXPECT_EQ(d->GetKey(), "ethernet0");
   EXPECT_EQ(d->GetPath(), "dev/#1/");
   // The displayed number is one above the stored index: ix 1 reads "Ethernet 2", although the key
   // is ethernet0.
   EXPECT_EQ(d->GetName(), "Ethernet 2");
   // The editable's lookup by key returns the very object held by the list, and null for the entry
   // that was not loaded.
   EXPECT_EQ(edit->FindDevice("ethernet0"), d);
   EXPECT_EQ(edit->FindDevice("ethernet1"), nullptr);
}

}  // namespace

/*
 * Device lists and mixins on a local configuration root: slot numbering
 * and names, removal with and without a later insertion, the powered-off
 * rule, what Save writes and leaves alone, the index and media cases of
 * hand-edited entries, and the backends' keys.
 */
#include <functional>

#include "vmEditTest.h"
#include "misc/panic.h"

namespace {

using namespace cui::vmdevice;
using edittest::EditTree;

// Fixture for the list tests. listChanges counts the changed signals of the lists a test has
// passed to Watch, so a test can tell one change from none or two.
struct EditDeviceLists : EditTree {
   int listChanges = 0;
   // The connection is not undone here, so a list that is watched twice adds two to the counter
   // for one change.
   void Watch(DeviceListBase &l) { l.changed.connect([this] { listChanges++; }); }
};

// Slots count from 0 and names from 1: index 2 gives "Serial Port 3", and the free index 1 gives
// "Serial Port 2".
TEST_F(EditDeviceLists, NewDeviceTakesTheLowestFreeSlotAndIsNamedByIt)
{
   // Slots 0 and 2 are taken, which leaves a gap. A list that appended after the highest index
   // would give 3 here instead of 1.
   std::vector<std::string> paths = {AddEntry(1, "serial", "serial0", 0), AddEntry(2, "serial", "serial2", 2)};
   edit->serial.LoadEntries(cfg, paths);
   ASSERT_EQ(edit->serial.GetDevices().size(), 2u);
   EXPECT_EQ(edit->serial.GetDevices()[1]->GetName(), "Serial Port 3");
   EXPECT_FALSE(edit->serial.GetDevices()[0]->IsModified());

   Device *d = edit->serial.AddNew();
   EXPECT_EQ(d->GetIndex(), 1);
   EXPECT_EQ(d->GetName(), "Serial Port 2");
   EXPECT_TRUE(d->IsNew());
   EXPECT_TRUE(d->IsModified());
   // There are four serial slots. Three are in use now, and the next AddNew takes slot 3, the last
   // one.
   EXPECT_TRUE(edit->serial.HasFreeSlot());
   edit->serial.AddNew();
   EXPECT_FALSE(edit->serial.HasFreeSlot());

   /* Saving gives the new ones entries of their own with their index. */
   edit->serial.Save(cfg);
   // Two loaded entries plus two new ones. The same Device pointer stays valid through Save, after
   // which it counts as stored and its path can be read.
   EXPECT_EQ(NumEntries(), 4);
   EXPECT_FALSE(d->IsNew());
   EXPECT_EQ(ReadCfg(d->GetPath() + "class/serial/ix/"), "1");
   EXPECT_EQ(ReadCfg(d->GetPath() + "class/"), "serial");
   EXPECT_EQ(ReadCfg(d->GetPath() + "media/"), "removable");
}

// AddNew first looks to a device removed earlier: it comes back with its old entry dev/#1/ instead
// of a fresh one, so it is not new, although the call is the same as for a new device.
TEST_F(EditDeviceLists, RemoveThenAddReusesTheEntry)
{
   edit->floppy.LoadEntries(cfg, {AddEntry(1, "floppy", "floppy0", 0), AddEntry(2, "floppy", "floppy1", 1)});
   Watch(edit->floppy);
   Device *first = edit->floppy.GetDevices()[0];
   edit->floppy.Remove(first);
   EXPECT_EQ(listChanges, 1);
   ASSERT_EQ(edit->floppy.GetRemoved().size(), 1u);

   Device *d = edit->floppy.AddNew();
   EXPECT_EQ(listChanges, 2);
   EXPECT_FALSE(d->IsNew());
   EXPECT_EQ(d->GetPath(), EditTree::Entry(1));
   // Index 1 is still held by the second floppy, so 0 is the lowest free slot.
   EXPECT_EQ(d->GetIndex(), 0);
   EXPECT_EQ(d->GetName(), "Floppy 1");
   EXPECT_TRUE(edit->floppy.GetRemoved().empty());

   // Cleared by hand so that the 1 read below can come from Save alone. It also shows that a
   // reused device is written although nothing on it was edited.
   WriteCfg("dev/#1/present/", "0");
   edit->floppy.Save(cfg);
   EXPECT_EQ(NumEntries(), 2);
   EXPECT_EQ(ReadCfg("dev/#1/present/"), "1");
}

TEST_F(EditDeviceLists, RemovedStoredDeviceIsMarkedNotPresentAndAnAddedOneLeavesNothing)
{
   // The added device has no entry in the tree yet, so its removal has nothing to record:
   // GetRemoved stays empty and Save creates no entry.
   edit->nic.LoadEntries(cfg, {AddEntry(1, "nic", "ethernet0", 0)});
   Device *added = edit->nic.AddNew();
   edit->nic.Remove(added);
   EXPECT_TRUE(edit->nic.GetRemoved().empty());
   edit->nic.Save(cfg);
   EXPECT_EQ(NumEntries(), 1);
   EXPECT_EQ(ReadCfg("dev/#1/present/"), "1");

   // The loaded device does have an entry. Removal keeps that entry and clears present/, which is
   // why the count remains 1.
   edit->nic.Remove(edit->nic.GetDevices()[0]);
   edit->nic.Save(cfg);
   EXPECT_EQ(NumEntries(), 1);
   EXPECT_EQ(ReadCfg("dev/#1/present/"), "0");
   /* The record stays: a second save writes it again. */
   WriteCfg("dev/#1/present/", "1");
   edit->nic.Save(cfg);
   EXPECT_EQ(ReadCfg("dev/#1/present/"), "0");
}

TEST_F(EditDeviceLists, RemovingNeedsThePoweredOffVM)
{
   // Suspended is refused just like powered on; the rule asks for powered off, not merely for a VM
   // that does not run.
   for (int state : {cui::VMEditable::POWERED_ON, cui::VMEditable::SUSPENDED}) {
      edit->nic.LoadEntries(cfg, {AddEntry(1, "nic", "ethernet0", 0)});
      Watch(edit->nic);
      // Reset after the load, because loading signals too: in the second pass the connection made
      // in the first one has already counted this LoadEntries.
      listChanges = 0;
      edit->powerState = state;
      Device *d = edit->nic.GetDevices()[0];
      try {
         edit->nic.Remove(d);
         // Reached when Remove returns normally. ADD_FAILURE does not end the test, so the state
         // checks below still run.
         ADD_FAILURE() << "removed in state " << state;
      } catch (const cui::Error &e) {
         EXPECT_STREQ(e.what(), "The virtual machine must be powered off to remove a device from it");
      }
      // The refusal comes before any change: the device is still listed, nothing is recorded as
      // removed and no signal was sent.
      EXPECT_EQ(edit->nic.GetDevices().size(), 1u);
      EXPECT_TRUE(edit->nic.GetRemoved().empty());
      EXPECT_EQ(listChanges, 0);
      edit->powerState = cui::VMEditable::POWERED_OFF;
   }
}

TEST_F(EditDeviceLists, SaveWritesOnlyNewAndModifiedDevices)
{
   std::string s = AddEntry(1, "floppy", "floppy0", 0);
   WriteCfg("dev/#1/media/", "removable");
   // The start-connected flag lives below the value of media/, so its path contains "removable".
   WriteCfg("dev/#1/media/removable/startConnected/", "0");
   edit->floppy.LoadEntries(cfg, {s});
   // The list hands out Device pointers, and IsStartConnected needs the concrete type. The ASSERT
   // stops the test before a null pointer is used.
   auto *f = dynamic_cast<Floppy *>(edit->floppy.GetDevices()[0]);
   ASSERT_NE(f, nullptr);
   EXPECT_FALSE(f->IsStartConnected());

   /* Changed behind the list's back: an unchanged device must not write it back. */
   WriteCfg("dev/#1/media/", "fixed");
   edit->floppy.Save(cfg);
   EXPECT_EQ(ReadCfg("dev/#1/media/"), "fixed");

   // The flag is set without any edit, so Save writes the values as they were loaded: "removable"
   // replaces the "fixed" put there meanwhile, and startConnected is 0 again.
   f->SetModified(true);
   edit->floppy.Save(cfg);
   EXPECT_EQ(ReadCfg("dev/#1/media/"), "removable");
   EXPECT_EQ(ReadCfg("dev/#1/media/removable/startConnected/"), "0");
   EXPECT_EQ(ReadCfg("dev/#1/present/"), "1");
}

TEST_F(EditDeviceLists, HandEditedEntries)
{
   /* An index outside the slots takes the lowest free one; with none free the entry is skipped. */
   std::vector<std::string> paths;
   // The four entries get the indexes 0, 9, 2 and 1. When the second one is loaded only slot 0 is
   // taken, so its 9 becomes 1; the third keeps 2, and the fourth keeps its own 1 although that
   // slot is already used.
   for (int i = 0; i < 4; i++) {
      paths.push_back(AddEntry(i + 1, "serial", "serial" + std::to_string(i), i == 1 ? 9 : i == 3 ? 1 : i));
   }
   // By now 0, 1 and 2 are in use, so the index 7 turns into 3.
   paths.push_back(AddEntry(5, "serial", "serialX", 7));
   edit->serial.LoadEntries(cfg, paths);
   std::vector<int> ix;
   for (Device *d : edit->serial.GetDevices()) {
      ix.push_back(d->GetIndex());
   }
   /* Entry 4 repeats index 1 (kept as it is); entry 5 takes the last free slot. */
   EXPECT_EQ(ix, (std::vector<int>{0, 1, 2, 1, 3}));
   EXPECT_EQ(log.Count("no free slot"), 0);
   // With slots 0 to 3 all taken, the index 8 has nowhere to go. The entry is dropped with one log
   // line and the load goes on.
   paths.push_back(AddEntry(6, "serial", "serialY", 8));
   edit->serial.LoadEntries(cfg, paths);
   // Five and not ten: a load replaces the devices of the one before.
   EXPECT_EQ(edit->serial.GetDevices().size(), 5u);
   EXPECT_EQ(log.Count("no free slot"), 1);

   /* A list of one device reads no index, and a "removable" processor is loaded as it is. */
   std::string c = AddEntry(7, "vcpu", "cpu");
   WriteCfg("dev/#7/media/", "removable");
   edit->cpu.LoadEntries(cfg, {c});
   ASSERT_EQ(edit->cpu.GetDevices().size(), 1u);
   EXPECT_FALSE(edit->cpu.IsIndexed());
   EXPECT_EQ(edit->cpu.GetDevices()[0]->GetIndex(), 0);
   // A list without indexes uses index 0, and its device's name carries no number.
   EXPECT_EQ(edit->cpu.GetDevices()[0]->GetName(), "CPUs");
   EXPECT_FALSE(edit->cpu.HasFreeSlot());

   /* An entry without media/ keeps the default start-connected flag. */
   edit->nic.LoadEntries(cfg, {AddEntry(8, "nic", "ethernet0", 0)});
   EXPECT_TRUE(dynamic_cast<RemovableDevice *>(edit->nic.GetDevices()[0])->IsStartConnected());

   Watch(edit->nic);
   // Loading no entries is still a load: it empties the list and signals once.
   edit->nic.LoadEntries(cfg, {});
   EXPECT_TRUE(edit->nic.GetDevices().empty());
   EXPECT_EQ(listChanges, 1);
}

TEST_F(EditDeviceLists, ListEntriesSelectsPresentEntriesOfTheType)
{
   // The five entries mix classes, subclasses and presence. Entry 4 is an adapter with present/ at
   // 0 and must not show up among the adapters.
   AddEntry(1, "nic", "ethernet0", 0);
   AddEntry(2, "ideDev", "ide0:0");
   WriteCfg("dev/#2/class/ideDev/subclass/", "disk");
   AddEntry(3, "scsiDev", "scsi0:1");
   WriteCfg("dev/#3/class/scsiDev/subclass/", "cdrom");
   AddEntry(4, "nic", "ethernet1", 1);
   WriteCfg("dev/#4/present/", "0");
   AddEntry(5, "scsiDev", "scsi0:2");
   WriteCfg("dev/#5/class/scsiDev/subclass/", "disk");
   // The results are paths relative to the root that end in the class subtree, the same form that
   // LoadEntries takes.
   EXPECT_EQ(DeviceListBase::ListEntries(cfg, DEVICE_NIC), (std::vector<std::string>{"dev/#1/class/nic/"}));
   // A disk is recognised by its subclass under either bus class, and the result follows the entry
   // order across both.
   EXPECT_EQ(DeviceListBase::ListEntries(cfg, DEVICE_HARD_DISK),
             (std::vector<std::string>{"dev/#2/class/ideDev/", "dev/#5/class/scsiDev/"}));
   EXPECT_EQ(DeviceListBase::ListEntries(cfg, DEVICE_CDROM),
             (std::vector<std::string>{"dev/#3/class/scsiDev/"}));
   // The SCSI type goes by class alone, so entry 3 is found both here and as a CD-ROM.
   EXPECT_EQ(DeviceListBase::ListEntries(cfg, DEVICE_SCSI),
             (std::vector<std::string>{"dev/#3/class/scsiDev/", "dev/#5/class/scsiDev/"}));
}

/* A file backend of the other kind than the floppy's, over a floppy entry. */
struct PlainFileProbe : FileBackend {
   // Device is a virtual base of the backends, so the most derived class has to construct it
   // itself. The false picks the kind of file backend that does not read hostif/image/.
   explicit PlainFileProbe(cui::VMEditable *e) : Device(e), FileBackend(e, false) {}
   void UpdateName() override {}
   unsigned GetType() const override { return DEVICE_FLOPPY; }
   std::string GetClassKey() const override { return "floppy"; }
};

// One entry to load and what must come of it. The keys are written below the class subtree before
// the load, and detail has the form that BackendDetail returns, such as "/tmp/com1 client 1".
struct BackendRow {
   const char *cls;
   std::vector<std::pair<std::string, std::string>> keys;   /* below the class subtree */
   const char *backend;
   std::string detail;   /* host device, file or pipe name with end point and flag */
};

// Sums up the selected backend in one string. A device type can carry several backends at once, so
// the cast alone does not decide: the Is...() check tells which one is selected. With none
// selected the result is empty.
std::string
BackendDetail(Device *d)
{
   if (auto *p = dynamic_cast<PipeBackend *>(d); p != nullptr && p->IsPipe()) {
      return p->GetPipeName() + (p->GetEndPoint() == PipeBackend::END_CLIENT ? " client " : " server ") +
             std::to_string(p->GetTryNoRxLoss());
   }
   if (auto *f = dynamic_cast<FileBackend *>(d); f != nullptr && f->IsFile()) {
      return f->GetFileName();
   }
   if (auto *h = dynamic_cast<PhysicalBackend *>(d); h != nullptr && h->IsPhysical()) {
      return h->GetHostDevice() + (h->GetAutoDetect() ? " auto" : "");
   }
   return "";
}

TEST_F(EditDeviceLists, BackendsLoadWhatTheirKeysName)
{
   const BackendRow rows[] = {
      {"floppy", {{"hostif/", "device"}, {"hostif/device/hostdev/", "/dev/fd0"}, {"hostif/device/autodetect/", "1"}},
       "physical", "/dev/fd0 auto"},
      {"floppy", {{"hostif/", "image"}, {"hostif/image/filePath/", "boot.flp"}}, "file", "boot.flp"},
      {"parallel", {{"hostif/", "file"}, {"hostif/file/filePath/", "lp.out"}}, "file", "lp.out"},
      {"serial", {{"hostif/", "pipe"}, {"hostif/pipe/filePath/", "/tmp/com1"}, {"hostif/pipe/endPoint/", "client"},
                  {"hostif/pipe/tryNoRxLoss/", "1"}}, "pipe", "/tmp/com1 client 1"},
      {"serial", {{"hostif/", "pipe"}, {"hostif/pipe/filePath/", "/tmp/com2"}}, "pipe", "/tmp/com2 server 0"},
      {"serial", {}, "", ""},
   };
   int n = 0;
   for (const BackendRow &row : rows) {
      // Rows count from 1 and each gets its own entry dev/#n/. The checks after the loop rely on
      // this: entry 2 is the floppy image and entry 5 the pipe without end point.
      n++;
      std::string s = AddEntry(n, row.cls, std::string(row.cls) + std::to_string(n), 0);
      for (const auto &k : row.keys) {
         WriteCfg(s + k.first, k.second);
      }
      DeviceListBase *l = edit->GetDeviceList(std::string(row.cls) == "floppy" ? DEVICE_FLOPPY
                                              : std::string(row.cls) == "serial" ? DEVICE_SERIAL
                                                                                  : DEVICE_PARALLEL);
      // Rows of the same class share a list. Each load replaces the previous row's device, so the
      // size is 1 again.
      l->LoadEntries(cfg, {s});
      ASSERT_EQ(l->GetDevices().size(), 1u) << n;
      Device *d = l->GetDevices()[0];
      EXPECT_EQ(d->GetBackend(), row.backend) << n;
      EXPECT_EQ(BackendDetail(d), row.detail) << n;
      // Filling a device from its keys must not count as an edit, or the next Save would write
      // back devices nobody touched.
      EXPECT_FALSE(d->IsModified()) << n;

      /* Saved again in full: the same keys, and no hostif/ for a device without backend. */
      d->SetModified(true);
      l->Save(cfg);
      for (const auto &k : row.keys) {
         EXPECT_EQ(ReadCfg(s + k.first), k.second) << n << " " << k.first;
      }
      if (row.keys.empty()) {
         EXPECT_FALSE(IsSetCfg(s + "hostif/")) << n;
      }
   }
   // Row 5 set neither key. The load fell back to the defaults, and the full save wrote them out.
   EXPECT_EQ(ReadCfg("dev/#5/class/serial/hostif/pipe/endPoint/"), "server");
   EXPECT_EQ(ReadCfg("dev/#5/class/serial/hostif/pipe/tryNoRxLoss/"), "0");

   /* A file backend of the other kind loads nothing from an image entry. */
   PlainFileProbe probe(edit.get());
   // Entry 2 names an image with a file path. The probe must not take that path over, so both its
   // backend and its file name stay empty.
   probe.FileBackend::Load(cfg, EditTree::Entry(2) + "class/floppy/");
   EXPECT_EQ(probe.GetBackend(), "");
   EXPECT_EQ(probe.GetFileName(), "");
}

TEST_F(EditDeviceLists, SelectingAnotherBackendSavesOnlyThatOne)
{
   std::string s = AddEntry(1, "floppy", "floppy0", 0);
   WriteCfg(s + "hostif/", "device");
   WriteCfg(s + "hostif/device/hostdev/", "/dev/fd0");
   edit->floppy.LoadEntries(cfg, {s});
   auto *f = dynamic_cast<Floppy *>(edit->floppy.GetDevices()[0]);
   ASSERT_TRUE(f->IsPhysical());

   // Setting the value a device already has leaves it unmodified, so reapplying an unchanged
   // setting causes no write.
   f->SetHostDevice("/dev/fd0");
   EXPECT_FALSE(f->IsModified());
   f->SelectFile();
   f->SetFileName("new.flp");
   EXPECT_TRUE(f->IsModified());
   // The device still remembers the host device after the switch, but Save writes the selected
   // backend and drops the keys of the other one.
   EXPECT_EQ(f->GetHostDevice(), "/dev/fd0");
   edit->floppy.Save(cfg);
   EXPECT_EQ(ReadCfg(s + "hostif/"), "image");
   EXPECT_EQ(ReadCfg(s + "hostif/image/filePath/"), "new.flp");
   EXPECT_FALSE(IsSetCfg(s + "hostif/device/hostdev/"));
}

TEST_F(EditDeviceLists, FindByKeySearchesAttachedDevicesInOrder)
{
   edit->ideCtlr.AddNew();
   // The second controller has index 1, hence the 2 in its name and the 1 in the disk's key
   // ide1:0.
   auto *second = dynamic_cast<Controller *>(edit->ideCtlr.AddNew());
   ASSERT_NE(second, nullptr);
   EXPECT_EQ(second->GetName(), "IDE Controller 2");
   EXPECT_EQ(second->GetMax(), 2u);
   auto *disk = new edittest::AttachedDisk(second, "ide1:0");
   second->Insert(disk);
   EXPECT_EQ(disk->GetName(), "Hard Disk 1");
   EXPECT_EQ(disk->GetController(), second);
   // The search on the controller list goes on into the disks attached to each controller.
   EXPECT_EQ(edit->ideCtlr.FindByKey("ide1:0"), disk);
   EXPECT_EQ(second->GetEntryClass(disk), "ideDev");

   /* The same key in two lists: the earlier list's device. */
   edit->floppy.AddNew()->SetKey("twin");
   edit->nic.AddNew()->SetKey("twin");
   EXPECT_EQ(edit->FindDevice("twin"), edit->floppy.GetDevices()[0]);
   // FindDevice on the editable reaches attached disks as well, and returns null when no list
   // knows the key.
   EXPECT_EQ(edit->FindDevice("ide1:0"), disk);
   EXPECT_EQ(edit->FindDevice("nothing"), nullptr);
}

}  // namespace

namespace {

using EditConsistencyDeathTest = EditDeviceLists;

// The alias only changes the suite's name. GoogleTest runs suites whose names end in DeathTest
// ahead of the others.
TEST_F(EditConsistencyDeathTest, MisuseEndsInTheConsistencyPanic)
{
   /* Forked children: a re-executed binary per case would take seconds under the sanitizers. */
   GTEST_FLAG_SET(death_test_style, "fast");
   // The forked children inherit this setting, so switching it off keeps each expected panic from
   // dumping core. The old value is put back at the end.
   Bool core = Panic_GetCoreDumpOnPanic();
   Panic_SetCoreDumpOnPanic(FALSE);
   // Fills the processor list's one slot, which makes the AddNew in the first case one too many.
   edit->cpu.AddNew();
   // Built directly and never put into a list, so the adapter list does not know it.
   NIC foreign(edit.get());
   struct {
      const char *what;
      std::function<void()> misuse;
      // A regular expression matched against what the child prints to stderr. It names the source
      // file whose check must fire, so a death from another cause does not pass.
      const char *where;
   } const cases[] = {
      {"AddNew on a full list", [&] { edit->cpu.AddNew(); }, "ASSERT .*vmDevice.cc"},
      {"Remove of a device of another list", [&] { edit->nic.Remove(&foreign); }, "ASSERT .*vmDevice.cc"},
      {"auto-detect on an adapter", [&] { foreign.SetAutoDetect(true); }, "ASSERT .*vmDevice.cc"},
      {"a power type without entry", [&] { edit->GetPowerType(7); }, "ASSERT .*vmEditable.cc"},
      {"an editable without host", [] { edittest::TestEditable e(nullptr); }, "ASSERT .*vmEditable.cc"},
   };
   for (const auto &c : cases) {
      // Each misuse runs and dies in a child process. The lists in this process stay as they were,
      // and the cases do not affect each other.
      EXPECT_DEATH(c.misuse(), c.where) << c.what;
   }
   Panic_SetCoreDumpOnPanic(core);
}

}  // namespace

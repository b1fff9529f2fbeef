/*
 * Controllers, hard disks, CD-ROM drives and generic SCSI devices, loaded
 * from the local configuration root and saved into a fresh configuration
 * change: tables of loaded keys to saved keys, the routing of entries by
 * ctlrIx/, when controllers write their devices, the SCSI adapter, and a
 * removed controller taking its devices' entries with it.
 */
#include <functional>

#include "vmStorageTest.h"
#include "misc/panic.h"

namespace {

using namespace cui::vmdevice;
using StorageKeys = storagetest::Keys;
using storagetest::StorageTree;

// The cast comes before the shift because 8 << 30 is 8589934592, which does not fit a 32-bit int.
const int64_t kStorage8GiB = int64_t(8) << 30;

// The tests below follow one round trip: write entries to the local configuration root, run
// LoadControllers(), check the device objects, then run SaveControllers() into a fresh change and
// compare its keys. Rows of a table share one configuration, so each row ends by setting present/
// of its entries to 0, which hides them from the next load.
struct StorageDevices : StorageTree {};

/* Disk rows: keys below the disk subtree D, what they load to, and what a save writes. */
struct StorageDiskRow {
   const char *what;
   StorageKeys loaded;
   // Two of these flags are the reverse of their stored keys: hostif/file/mono/ 0 loads as split,
   // and writethru/ 1 loads as no write caching. So the second row, with mono/ 0 and writethru/ 1,
   // is split and does not cache.
   bool device, flat, split, caching;
   int64_t capacity;
   StorageKeys saved;
   // Keys that must be unset in the change, so a value written needlessly fails the row just as a
   // missing one does.
   std::vector<std::string> notSaved;
};

TEST_F(StorageDevices, DiskKindsLoadAndSaveTheirKeys)
{
   const std::vector<std::string> fileKeys = {"hostif/file/flat/", "hostif/file/mono/", "hostif/file/size/"};
   // In the host device row mode/ is left out on purpose: the disk loads as persistent and the
   // save writes that out. Its capacity is 0, since there is no size key to read, and none of the
   // file keys may appear in the change.
   const StorageDiskRow rows[] = {
      {"one sparse file of 8 GiB, write caching",
       {{"file/", "big.rydk"}, {"hostif/", "file"}, {"hostif/file/flat/", "0"}, {"hostif/file/mono/", "1"},
        {"hostif/file/size/", std::to_string(kStorage8GiB)}, {"writethru/", "0"}, {"mode/", "persistent"}},
       false, false, false, true, kStorage8GiB,
       {{"file/", "big.rydk"}, {"hostif/", "file"}, {"hostif/file/flat/", "0"}, {"hostif/file/mono/", "1"},
        {"hostif/file/size/", "8589934592"}, {"writethru/", "0"}, {"mode/", "persistent"}},
       {}},
      {"split and flat, write-through",
       {{"file/", "split.rydk"}, {"hostif/", "file"}, {"hostif/file/flat/", "1"}, {"hostif/file/mono/", "0"},
        {"hostif/file/size/", "3221225472"}, {"writethru/", "1"}, {"mode/", "undoable"}},
       false, true, true, false, int64_t(3) << 30,
       {{"file/", "split.rydk"}, {"hostif/", "file"}, {"hostif/file/flat/", "1"}, {"hostif/file/mono/", "0"},
        {"hostif/file/size/", "3221225472"}, {"writethru/", "1"}, {"mode/", "undoable"}},
       {}},
      {"host device",
       {{"file/", "/dev/sdb"}, {"hostif/", "device"}, {"writethru/", "1"}},
       true, false, false, false, 0,
       {{"file/", "/dev/sdb"}, {"hostif/", "device"}, {"writethru/", "1"}, {"mode/", "persistent"}},
       fileKeys},
   };
   // The number runs on over both buses, so the IDE rows use entries 1 to 3 and the SCSI rows 4 to
   // 6, with their controllers at 104 to 106. No row reuses an entry that still holds another
   // row's keys.
   int n = 0;
   for (const char *bus : {"ideDev", "scsiDev"}) {
      for (const StorageDiskRow &row : rows) {
         SCOPED_TRACE(std::string(bus) + ": " + row.what);
         n++;
         if (std::string(bus) == "scsiDev") {
            // SCSI controllers exist only through stored entries, so each SCSI row needs one with
            // index 0 for its disk to attach to. The IDE controllers are made by LoadControllers()
            // without any entry.
            AddScsiCtlr(100 + n, 0, "lsilogic");
         }
         std::string s = AddAttached(n, bus, 0, 1, "disk", "disk" + std::to_string(n));
         // AddAttached() returns a path without the root, so the same s serves twice: with the
         // root in front for writing the input here, and as it stands for reading the change
         // below.
         WriteKeys(std::string(edittest::kCfgRoot) + s + "subclass/disk/", row.loaded);
         LoadControllers(cfg);
         Controller *c = std::string(bus) == "ideDev" ? Ide(0) : Scsi(0);
         ASSERT_EQ(c->GetDevices().size(), 1u);
         auto *d = dynamic_cast<HardDisk *>(c->GetDevices()[0]);
         ASSERT_NE(d, nullptr);
         // The number in the name is the device's ix/ plus one: the entry was made with ix 1,
         // hence "Hard Disk 2". The controller's index plays no part in it.
         EXPECT_EQ(d->GetName(), "Hard Disk 2");
         EXPECT_EQ(d->GetType(), unsigned(DEVICE_HARD_DISK));
         EXPECT_EQ(d->IsDevice(), row.device);
         EXPECT_EQ(d->IsFlat(), row.flat);
         EXPECT_EQ(d->IsSplit(), row.split);
         EXPECT_EQ(d->IsWriteCaching(), row.caching);
         EXPECT_EQ(d->GetCapacity(), row.capacity);
         EXPECT_FALSE(d->IsModified());
         /* IDE controllers are new, and so saved, anyway. */
         EXPECT_EQ(c->IsModified(), std::string(bus) == "ideDev");

         /* Saved in full into a change: the entry's common keys, the place, then D. */
         d->SetModified(true);
         c->SetModified(true);
         tarn::CtxRef out = NewChange();
         SaveControllers(out);
         const std::string &e = d->GetPath();
         StorageTree::ExpectKeys(out, e,
                                 {{"present/", "1"}, {"class/", bus}, {"media/", "fixed"},
                                  {"class/" + std::string(bus) + "/ix/", "1"},
                                  {"class/" + std::string(bus) + "/ctlrIx/", "0"},
                                  {"class/" + std::string(bus) + "/subclass/", "disk"}},
                                 {}, "entry");
         StorageTree::ExpectKeys(out, s + "subclass/disk/", row.saved, row.notSaved, "disk");
         WriteCfg(e + "present/", "0");
         // For the IDE rows there is no controller entry at this number, and this write merely
         // leaves an entry that is not present.
         WriteCfg(EditTree::Entry(100 + n) + "present/", "0");
      }
   }
}

TEST_F(StorageDevices, EveryModeTextLoadsToItsValueAndSavesBack)
{
   // The texts stand in the order of the HardDisk::Mode values, because the loop index is cast to
   // that type. Adding or moving a mode there means changing this table too.
   const char *const texts[] = {"persistent", "undoable", "nonpersistent", "append", "independent-persistent",
                                "independent-nonpersistent"};
   for (int m = 0; m < 6; m++) {
      std::string s = AddAttached(m + 1, "ideDev", 1, 0, "disk", "ide1:0");
      WriteCfg(s + "subclass/disk/hostif/", "file");
      WriteCfg(s + "subclass/disk/mode/", texts[m]);
      LoadControllers(cfg);
      ASSERT_EQ(Ide(1)->GetDevices().size(), 1u) << texts[m];
      auto *d = dynamic_cast<HardDisk *>(Ide(1)->GetDevices()[0]);
      EXPECT_EQ(d->GetMode(), static_cast<HardDisk::Mode>(m)) << texts[m];
      d->SetModified(true);
      tarn::CtxRef out = NewChange();
      SaveControllers(out);
      // The text is compared with the one loaded, so a mode that reads correctly but is saved
      // under another mode's text fails here.
      EXPECT_EQ(static_cast<std::string>(out[s + "subclass/disk/mode/"]), texts[m]);
      WriteCfg(EditTree::Entry(m + 1) + "present/", "0");
   }
}

TEST_F(StorageDevices, NewDiskSavesItsEntryWithPersistentModeAndWriteThrough)
{
   LoadControllers(cfg);
   // The disk is built for the same controller it is added to; the controller refuses a disk made
   // for another one. Until Add() it has no changes to save.
   auto *d = new HardDisk(Ide(1));
   EXPECT_FALSE(d->IsModified());
   Ide(1)->Add(d);
   EXPECT_EQ(d->GetName(), "Hard Disk 1");
   EXPECT_TRUE(d->IsNew());
   d->SetFileName("new.rydk");
   d->SetCapacity(kStorage8GiB);
   // Of the file fields, only the size and the split are chosen here. The split comes out as mono/
   // 0, while flat/ 0, writethru/ 1 and the persistent mode are a new disk's defaults.
   d->SetSplit(true);

   tarn::CtxRef out = NewChange();
   SaveControllers(out);
   EXPECT_FALSE(d->IsNew());
   // The one element is the disk. The two IDE controllers count as new as well, but they have no
   // entries of their own to write.
   ASSERT_EQ(StorageTree::NumElements(out), 1);
   const std::string &e = d->GetPath();
   StorageTree::ExpectKeys(out, e,
                           {{"present/", "1"}, {"class/", "ideDev"}, {"media/", "fixed"},
                            {"class/ideDev/ctlrIx/", "1"}, {"class/ideDev/ix/", "0"},
                            {"class/ideDev/subclass/", "disk"},
                            {"class/ideDev/subclass/disk/file/", "new.rydk"},
                            {"class/ideDev/subclass/disk/hostif/", "file"},
                            {"class/ideDev/subclass/disk/hostif/file/flat/", "0"},
                            {"class/ideDev/subclass/disk/hostif/file/mono/", "0"},
                            {"class/ideDev/subclass/disk/hostif/file/size/", "8589934592"},
                            {"class/ideDev/subclass/disk/mode/", "persistent"},
                            {"class/ideDev/subclass/disk/writethru/", "1"}},
                           {}, "new disk");

   /* A device disk keeps its file fields but writes none of them. */
   d->SetDevice(true);
   // Switching to a device does not clear the capacity, so the 8 GiB are still there in the object
   // although the save below leaves the size out.
   EXPECT_EQ(d->GetCapacity(), kStorage8GiB);
   tarn::CtxRef again = NewChange();
   SaveControllers(again);
   StorageTree::ExpectKeys(again, e + "class/ideDev/subclass/disk/", {{"hostif/", "device"}},
                           {"hostif/file/flat/", "hostif/file/mono/", "hostif/file/size/"}, "device disk");
}

TEST_F(StorageDevices, TextsWithoutAValueAreWrittenBackUnchanged)
{
   DeclareLooseRoot(storagetest::kLooseRoot);
   DeclareLooseRoot(storagetest::kLooseOut);
   // Input and output are two separate contexts, each with its own current path. The same relative
   // path s can then be read below one root and written below the other.
   tarn::CtxRef in = ctx->Clone(9);
   ASSERT_EQ(in->SetCurrentPath(storagetest::kLooseRoot), 0);
   tarn::CtxRef out = ctx->Clone(9);
   ASSERT_EQ(out->SetCurrentPath(storagetest::kLooseOut), 0);

   const std::string base = std::string(storagetest::kLooseRoot);
   // "tape" and "lazy" have no counterpart in the model. The disk then reports a default, not a
   // device and PERSISTENT, yet remembers the text and writes it back. In the second row an empty
   // mode/ is not written at all, and in the third the missing hostif/ stays missing.
   struct {
      const char *hostIf, *mode;
      HardDisk::Mode loaded;
      StorageKeys saved;
      std::vector<std::string> notSaved;
   } const rows[] = {
      {"tape", "lazy", HardDisk::PERSISTENT, {{"hostif/", "tape"}, {"mode/", "lazy"}}, {"hostif/file/size/"}},
      {"tape", "", HardDisk::PERSISTENT, {{"hostif/", "tape"}}, {"mode/", "hostif/file/size/"}},
      {"", "append", HardDisk::APPEND, {{"mode/", "append"}}, {"hostif/"}},
   };
   int n = 0;
   for (const auto &row : rows) {
      SCOPED_TRACE(std::string(row.hostIf) + "/" + row.mode);
      n++;
      std::string s = AddAttached(n, "ideDev", 0, 0, "disk", "ide0:0", base);
      std::string dPath = base + s + "subclass/disk/";
      WriteKeys(dPath, {{"file/", "odd.rydk"}, {"writethru/", "0"}, {"mode/", row.mode}});
      // An empty hostIf in the table means that the key is left unset, whereas an empty mode has
      // been written just above as an empty text.
      if (*row.hostIf) {
         Write(dPath + "hostif/", row.hostIf);
      }
      LoadControllers(in);
      ASSERT_EQ(Ide(0)->GetDevices().size(), 1u);
      auto *d = dynamic_cast<HardDisk *>(Ide(0)->GetDevices()[0]);
      EXPECT_FALSE(d->IsDevice());
      EXPECT_EQ(d->GetMode(), row.loaded);
      EXPECT_TRUE(d->IsWriteCaching());
      d->SetModified(true);
      // The rows all save into the same output root without clearing it. The checks for absent
      // keys work because each row has an entry number of its own.
      SaveControllers(out);
      StorageTree::ExpectKeys(out, s + "subclass/disk/", row.saved, row.notSaved, "kept");
      EXPECT_EQ(static_cast<std::string>(out[s + "subclass/disk/file/"]), "odd.rydk");
      Write(base + EditTree::Entry(n) + "present/", "0");
   }

   /* Choosing a kind or a mode drops the kept text, even when the value stays what it was. */
   std::string s5 = AddAttached(5, "ideDev", 0, 0, "disk", "ide0:0", base);
   WriteKeys(base + s5 + "subclass/disk/", {{"file/", "odd.rydk"}, {"writethru/", "1"}, {"hostif/", "tape"},
                                            {"mode/", "lazy"}});
   LoadControllers(in);
   auto *d = dynamic_cast<HardDisk *>(Ide(0)->GetDevices().at(0));
   // The disk already reports that it is not a device, so the value stays the same; the call still
   // counts as a choice and replaces the kept "tape" by "file".
   d->SetDevice(false);
   EXPECT_TRUE(d->IsModified());
   // The flag is cleared between the two calls so that the next check shows SetMode() marking the
   // disk by itself, not the mark left by SetDevice().
   d->SetModified(false);
   d->SetMode(HardDisk::PERSISTENT);
   EXPECT_TRUE(d->IsModified());
   SaveControllers(out);
   StorageTree::ExpectKeys(out, s5 + "subclass/disk/",
                           {{"hostif/", "file"}, {"hostif/file/mono/", "1"}, {"mode/", "persistent"}}, {}, "chosen");

   /* An attached entry of a subclass without a device class is left out, with a line in the log. */
   AddAttached(4, "ideDev", 1, 0, "tape", "ide1:0", base);
   LoadControllers(in);
   EXPECT_TRUE(Ide(1)->GetDevices().empty());
   EXPECT_EQ(log.Count("no device of subclass 'tape'"), 1);
}

struct StorageCdromRow {
   const char *what;
   StorageKeys loaded;   /* below D */
   // "physical" stands for hostif/device/, "file" for hostif/image/, and an empty text for a drive
   // without any hostif/.
   const char *backend;
   CDROM::Access access;
   bool client;
   StorageKeys saved;
   std::vector<std::string> notSaved;
};

TEST_F(StorageDevices, CdromAccessBackendAndClientDevice)
{
   const std::vector<std::string> deviceKeys = {"hostif/device/raw/", "hostif/device/exclusive/",
                                                "hostif/device/clientDevice/"};
   // The two stored flags raw/ and exclusive/ become one access value. With both at 1 the drive
   // loads as RAW and saves raw/ 1 and exclusive/ 0, so the pair is not written back as it was.
   // Keys the first row lacks, autodetect/ and clientDevice/, are saved as 0.
   const StorageCdromRow rows[] = {
      {"raw wins over exclusive",
       {{"hostif/", "device"}, {"hostif/device/hostdev/", "/dev/hdc"}, {"hostif/device/raw/", "1"},
        {"hostif/device/exclusive/", "1"}},
       "physical", CDROM::RAW, false,
       {{"hostif/", "device"}, {"hostif/device/hostdev/", "/dev/hdc"}, {"hostif/device/autodetect/", "0"},
        {"hostif/device/raw/", "1"}, {"hostif/device/exclusive/", "0"}, {"hostif/device/clientDevice/", "0"}},
       {}},
      {"exclusive",
       {{"hostif/", "device"}, {"hostif/device/hostdev/", "/dev/hdd"}, {"hostif/device/raw/", "0"},
        {"hostif/device/exclusive/", "1"}},
       "physical", CDROM::EXCLUSIVE, false,
       {{"hostif/device/raw/", "0"}, {"hostif/device/exclusive/", "1"}}, {}},
      {"a drive of the console's machine, chosen automatically",
       {{"hostif/", "device"}, {"hostif/device/hostdev/", "/dev/sr0"}, {"hostif/device/raw/", "0"},
        {"hostif/device/exclusive/", "0"}, {"hostif/device/clientDevice/", "1"},
        {"hostif/device/autodetect/", "1"}},
       "physical", CDROM::NORMAL, true,
       {{"hostif/device/raw/", "0"}, {"hostif/device/exclusive/", "0"}, {"hostif/device/clientDevice/", "1"},
        {"hostif/device/autodetect/", "1"}},
       {}},
      {"image file", {{"hostif/", "image"}, {"hostif/image/filePath/", "boot.iso"}}, "file", CDROM::NORMAL, false,
       {{"hostif/", "image"}, {"hostif/image/filePath/", "boot.iso"}}, deviceKeys},
      {"no backend", {}, "", CDROM::NORMAL, false, {}, {"hostif/"}},
   };
   int n = 0;
   for (const StorageCdromRow &row : rows) {
      SCOPED_TRACE(row.what);
      n++;
      // Odd rows go to an IDE controller and even rows to a SCSI one, so both buses are covered
      // without running each row twice.
      std::string s = AddAttached(n, n % 2 ? "ideDev" : "scsiDev", 0, 1, "cdrom", "cd" + std::to_string(n));
      if (n % 2 == 0) {
         AddScsiCtlr(100 + n, 0, "");
      }
      WriteCfg(EditTree::Entry(n) + "media/", "removable");
      // A new drive starts connected, so storing 0 shows that the value was really read from the
      // entry.
      WriteCfg(EditTree::Entry(n) + "media/removable/startConnected/", "0");
      WriteKeys(std::string(edittest::kCfgRoot) + s + "subclass/cdrom/", row.loaded);
      LoadControllers(cfg);
      Controller *c = n % 2 ? Ide(0) : Scsi(0);
      ASSERT_EQ(c->GetDevices().size(), 1u);
      auto *d = dynamic_cast<CDROM *>(c->GetDevices()[0]);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->GetName(), "CD-ROM 2");
      EXPECT_EQ(d->GetBackend(), row.backend);
      EXPECT_EQ(d->GetAccess(), row.access);
      EXPECT_EQ(d->IsClientDevice(), row.client);
      EXPECT_FALSE(d->IsStartConnected());
      EXPECT_FALSE(d->IsModified());

      /* The access of a drive without the physical backend is kept but not written. */
      if (!d->IsPhysical()) {
         d->SetAccess(CDROM::EXCLUSIVE);
      }
      d->SetModified(true);
      c->SetModified(true);
      tarn::CtxRef out = NewChange();
      SaveControllers(out);
      std::string bus = n % 2 ? "ideDev" : "scsiDev";
      StorageTree::ExpectKeys(out, EditTree::Entry(n),
                              {{"class/", bus}, {"media/", "removable"}, {"media/removable/startConnected/", "0"},
                               {s.substr(EditTree::Entry(n).size()) + "ctlrIx/", "0"},
                               {s.substr(EditTree::Entry(n).size()) + "subclass/", "cdrom"}},
                              {}, "entry");
      StorageTree::ExpectKeys(out, s + "subclass/cdrom/", row.saved, row.notSaved, "drive");
      WriteCfg(EditTree::Entry(n) + "present/", "0");
      WriteCfg(EditTree::Entry(100 + n) + "present/", "0");
   }
}

TEST_F(StorageDevices, NewCdromHasNoBackendUntilOneIsSelected)
{
   LoadControllers(cfg);
   auto *d = new CDROM(Ide(0));
   EXPECT_TRUE(d->IsStartConnected());
   EXPECT_TRUE(d->IsConnected());
   EXPECT_TRUE(d->SupportsAutoDetect());
   Ide(0)->Add(d);
   tarn::CtxRef out = NewChange();
   SaveControllers(out);
   std::string dPath = d->GetPath() + "class/ideDev/subclass/cdrom/";
   // The entry as such is saved, with its class and its removable media, but hostif/ stays unset
   // while no backend has been selected.
   EXPECT_FALSE(out->IsSet(dPath + "hostif/"));
   EXPECT_EQ(static_cast<std::string>(out[d->GetPath() + "media/"]), "removable");

   /* The wizard's drive: a host drive opened raw. */
   d->SelectPhysical();
   d->SetHostDevice("/dev/hdc");
   d->SetAccess(CDROM::RAW);
   tarn::CtxRef again = NewChange();
   SaveControllers(again);
   // The drive keeps the entry it got in the first save, so dPath, worked out before the backend
   // was selected, still fits the second change.
   StorageTree::ExpectKeys(again, dPath,
                           {{"hostif/", "device"}, {"hostif/device/hostdev/", "/dev/hdc"},
                            {"hostif/device/raw/", "1"}, {"hostif/device/exclusive/", "0"}},
                           {}, "wizard drive");
}

TEST_F(StorageDevices, GenericScsiKeepsOnlyItsHostDevice)
{
   AddScsiCtlr(1, 0, "buslogic");
   std::string s2 = AddAttached(2, "scsiDev", 0, 4, "passthru", "scsi0:4");
   WriteCfg(s2 + "subclass/passthru/hostdev/", "/dev/sg1");
   WriteCfg(EditTree::Entry(2) + "media/", "removable");
   WriteCfg(EditTree::Entry(2) + "media/removable/startConnected/", "0");
   // The second device is there to be left alone: it loads next to the first and must not show up
   // in the change once only the first is edited.
   std::string s3 = AddAttached(3, "scsiDev", 0, 5, "passthru", "scsi0:5");
   WriteCfg(s3 + "subclass/passthru/hostdev/", "/dev/sg2");
   LoadControllers(cfg);
   ASSERT_EQ(Scsi(0)->GetDevices().size(), 2u);
   auto *g = dynamic_cast<GenericSCSI *>(Scsi(0)->GetDevices()[0]);
   ASSERT_NE(g, nullptr);
   EXPECT_EQ(g->GetName(), "Generic SCSI");
   // Both devices carry the same name, since this class adds no number, unlike disks and CD-ROM
   // drives. They have to be told apart by key or index.
   EXPECT_EQ(Scsi(0)->GetDevices()[1]->GetName(), "Generic SCSI");
   EXPECT_EQ(g->GetType(), unsigned(DEVICE_SCSI));
   EXPECT_EQ(g->GetHostDevice(), "/dev/sg1");
   EXPECT_FALSE(g->IsStartConnected());

   // The setter is the only change made. No flag is set by hand here, so the save below also shows
   // that the change reaches the controller, which then writes its device.
   g->SetHostDevice("/dev/sg7");
   tarn::CtxRef out = NewChange();
   SaveControllers(out);
   StorageTree::ExpectKeys(out, EditTree::Entry(2),
                           {{"class/", "scsiDev"}, {"media/", "removable"}, {"media/removable/startConnected/", "0"},
                            {"class/scsiDev/ix/", "4"}, {"class/scsiDev/ctlrIx/", "0"},
                            {"class/scsiDev/subclass/", "passthru"},
                            {"class/scsiDev/subclass/passthru/hostdev/", "/dev/sg7"}},
                           {}, "changed");
   /* The unchanged one is not written. */
   EXPECT_FALSE(out->IsSet(EditTree::Entry(3)));
}

// These tests look at the controllers themselves: which entries they take in, when they write, and
// what their removal does to the entries below them.
struct StorageControllers : StorageTree {};

TEST_F(StorageControllers, EntriesGoToTheControllerTheirCtlrIxNames)
{
   // The entries are numbered in an order that matches neither controller nor position, so a
   // device placed by entry number instead of ctlrIx/ would end up in the wrong list.
   AddAttached(1, "ideDev", 1, 0, "disk", "ide1:0");
   AddAttached(2, "ideDev", 0, 1, "cdrom", "ide0:1");
   AddScsiCtlr(3, 0, "lsilogic");
   AddAttached(4, "scsiDev", 0, 3, "disk", "scsi0:3");
   AddAttached(5, "ideDev", 0, 0, "", "ide0:0");     /* no subclass */
   AddAttached(6, "scsiDev", 2, 0, "disk", "scsi2:0");   /* no such controller */
   AddAttached(7, "ideDev", 1, 1, "disk", "ide1:1");
   // Entry 7 would otherwise be a second disk on IDE controller 1. With present/ 0 it must be
   // passed over, which leaves that controller one device.
   WriteCfg("dev/#7/present/", "0");
   LoadControllers(cfg);

   // There are two IDE controllers because the loading makes as many as the host allows, whatever
   // the entries say. The single SCSI controller comes from entry 3.
   ASSERT_EQ(edit->ideCtlr.GetDevices().size(), 2u);
   EXPECT_EQ(Ide(0)->GetName(), "IDE Controller 1");
   EXPECT_EQ(Ide(1)->GetName(), "IDE Controller 2");
   EXPECT_EQ(Ide(0)->GetMax(), 2u);
   ASSERT_EQ(Ide(0)->GetDevices().size(), 1u);
   EXPECT_EQ(Ide(0)->GetDevices()[0]->GetKey(), "ide0:1");
   EXPECT_EQ(Ide(0)->GetDevices()[0]->GetName(), "CD-ROM 2");
   ASSERT_EQ(Ide(1)->GetDevices().size(), 1u);
   EXPECT_EQ(Ide(1)->GetDevices()[0]->GetKey(), "ide1:0");
   EXPECT_EQ(Ide(1)->GetDevices()[0]->GetIndex(), 0);
   EXPECT_EQ(dynamic_cast<ControlledDevice *>(Ide(1)->GetDevices()[0])->GetController(), Ide(1));
   ASSERT_EQ(edit->scsiCtlr.GetDevices().size(), 1u);
   EXPECT_EQ(Scsi(0)->GetName(), "SCSI Controller 1");
   EXPECT_EQ(Scsi(0)->GetMax(), 15u);
   ASSERT_EQ(Scsi(0)->GetDevices().size(), 1u);
   EXPECT_EQ(Scsi(0)->GetDevices()[0]->GetName(), "Hard Disk 4");
   EXPECT_EQ(Scsi(0)->GetEntryClass(Scsi(0)->GetDevices()[0]), "scsiDev");
   // The lookup goes through the controller list down to the attached devices, so a disk is found
   // by its key without naming its controller.
   EXPECT_EQ(edit->scsiCtlr.FindByKey("scsi0:3"), Scsi(0)->GetDevices()[0]);
   EXPECT_EQ(edit->FindDevice("ide1:0"), Ide(1)->GetDevices()[0]);
   // This line comes from entry 5, whose subclass/ was never written.
   EXPECT_EQ(log.Count("no device of subclass ''"), 1);
   for (Device *c : edit->ideCtlr.GetDevices()) {
      EXPECT_TRUE(c->IsNew());
   }
   // The SCSI controller was read from an entry, so it is neither new nor modified after loading.
   // The IDE controllers above are always new, having no entry to be read from.
   EXPECT_FALSE(Scsi(0)->IsModified());
   EXPECT_FALSE(Scsi(0)->IsNew());
}

TEST_F(StorageControllers, ChangesBelowAControllerAreSavedEveryTime)
{
   AddAttached(1, "ideDev", 1, 0, "disk", "ide1:0");
   AddScsiCtlr(2, 0, "lsilogic");
   AddAttached(3, "scsiDev", 0, 0, "disk", "scsi0:0");
   LoadControllers(cfg);

   /* Nothing changed: nothing written, not even the controllers. */
   tarn::CtxRef none = NewChange();
   SaveControllers(none);
   EXPECT_EQ(StorageTree::NumElements(none), 0);

   /* An IDE controller, having no entry, writes its changed devices on every save. */
   dynamic_cast<HardDisk *>(Ide(1)->GetDevices()[0])->SetFileName("moved.rydk");
   // Each round saves into a fresh change, so the second one shows that the disk is still written
   // after it has been saved once. The controller's index goes along as ctlrIx/ 1 both times.
   for (int round = 0; round < 2; round++) {
      tarn::CtxRef out = NewChange();
      SaveControllers(out);
      EXPECT_EQ(StorageTree::NumElements(out), 1) << round;
      EXPECT_EQ(static_cast<std::string>(out["dev/#1/class/ideDev/subclass/disk/file/"]), "moved.rydk");
      EXPECT_EQ(static_cast<std::string>(out["dev/#1/class/ideDev/ctlrIx/"]), "1");
   }

   /* A stored SCSI controller passes a change of its disk on with its own entry. */
   dynamic_cast<HardDisk *>(Scsi(0)->GetDevices()[0])->SetFileName("scsi.rydk");
   EXPECT_TRUE(Scsi(0)->IsModified());
   tarn::CtxRef out = NewChange();
   SaveControllers(out);
   EXPECT_EQ(static_cast<std::string>(out["dev/#3/class/scsiDev/subclass/disk/file/"]), "scsi.rydk");
   EXPECT_EQ(static_cast<std::string>(out["dev/#3/class/"]), "scsiDev");
   StorageTree::ExpectKeys(out, "dev/#2/",
                           {{"present/", "1"}, {"class/", "scsiCtlr"}, {"class/scsiCtlr/virtualDev/", "lsilogic"}},
                           {}, "controller");

   /* So does a drive added to it, once loaded again. */
   LoadControllers(cfg);
   auto *drive = new CDROM(Scsi(0));
   Scsi(0)->Add(drive);
   // The disk of entry 3 holds position 0, so the drive gets the next free one.
   EXPECT_EQ(drive->GetIndex(), 1);
   tarn::CtxRef added = NewChange();
   SaveControllers(added);
   EXPECT_EQ(StorageTree::NumElements(added), 2);
   StorageTree::ExpectKeys(added, drive->GetPath(),
                           {{"class/", "scsiDev"}, {"class/scsiDev/ix/", "1"}, {"class/scsiDev/subclass/", "cdrom"}},
                           {}, "added drive");
}

TEST_F(StorageControllers, ScsiAdapterTexts)
{
   // An unknown text such as "megaraid" loads as BUSLOGIC and is logged once. The empty text
   // stands for a controller without virtualDev/, since AddScsiCtlr() leaves the key out, and
   // gives the same default without a line in the log.
   struct {
      const char *text;
      SCSICtlr::VirtualDev loaded;
      int logged;
   } const rows[] = {
      {"buslogic", SCSICtlr::BUSLOGIC, 0},
      {"lsilogic", SCSICtlr::LSILOGIC, 0},
      {"ryxbuslogic", SCSICtlr::RYXBUSLOGIC, 0},
      {"ryxlsilogic", SCSICtlr::RYXLSILOGIC, 0},
      {"megaraid", SCSICtlr::BUSLOGIC, 1},
      {"", SCSICtlr::BUSLOGIC, 0},
   };
   int n = 0;
   for (const auto &row : rows) {
      SCOPED_TRACE(row.text);
      n++;
      AddScsiCtlr(n, 0, row.text);
      LoadControllers(cfg);
      ASSERT_EQ(edit->scsiCtlr.GetDevices().size(), 1u);
      EXPECT_EQ(Scsi(0)->GetVirtualDev(), row.loaded);
      EXPECT_EQ(log.Count("unknown adapter '" + std::string(row.text) + "'"), row.logged);
      // Falling back to the default is not a change: the controller stays unmodified, so a plain
      // load and save does not replace the unknown text.
      EXPECT_FALSE(Scsi(0)->IsModified());
      WriteCfg(EditTree::Entry(n) + "present/", "0");
   }

   /* Unchanged, nothing; after a change, the new adapter's text. */
   AddScsiCtlr(20, 1, "lsilogic");
   LoadControllers(cfg);
   tarn::CtxRef out = NewChange();
   SaveControllers(out);
   EXPECT_EQ(StorageTree::NumElements(out), 0);
   Scsi(0)->SetVirtualDev(SCSICtlr::LSILOGIC);
   // Setting the adapter it already has must leave the controller unmodified; only the different
   // value set next counts as a change.
   EXPECT_FALSE(Scsi(0)->IsModified());
   Scsi(0)->SetVirtualDev(SCSICtlr::RYXLSILOGIC);
   SaveControllers(out);
   StorageTree::ExpectKeys(out, "dev/#20/",
                           {{"class/", "scsiCtlr"}, {"class/scsiCtlr/ix/", "1"},
                            {"class/scsiCtlr/virtualDev/", "ryxlsilogic"}},
                           {}, "changed adapter");

   /* A new controller saves the default adapter in an entry of its own. */
   auto *added = dynamic_cast<SCSICtlr *>(edit->scsiCtlr.AddNew());
   // The loaded controller has index 1, so the new one takes 0, the lowest free index, and not the
   // number after the last.
   EXPECT_EQ(added->GetIndex(), 0);
   tarn::CtxRef fresh = NewChange();
   SaveControllers(fresh);
   StorageTree::ExpectKeys(fresh, added->GetPath(),
                           {{"class/", "scsiCtlr"}, {"class/scsiCtlr/ix/", "0"},
                            {"class/scsiCtlr/virtualDev/", "buslogic"}},
                           {}, "new controller");
}

TEST_F(StorageControllers, ARemovedControllerTakesItsDevices)
{
   AddScsiCtlr(1, 0, "lsilogic");
   AddAttached(2, "scsiDev", 0, 0, "disk", "scsi0:0");
   AddAttached(3, "scsiDev", 0, 1, "cdrom", "scsi0:1");
   AddAttached(4, "scsiDev", 0, 2, "disk", "scsi0:2");
   AddAttached(5, "ideDev", 0, 0, "disk", "ide0:0");
   AddAttached(6, "ideDev", 1, 0, "disk", "ide1:0");
   LoadControllers(cfg);
   ASSERT_EQ(Scsi(0)->GetDevices().size(), 3u);

   /* One disk goes first, then its controller; a new controller takes over the entry and index. */
   Scsi(0)->Remove(Scsi(0)->GetDevices()[2]);
   edit->scsiCtlr.Remove(Scsi(0));
   auto *again = dynamic_cast<SCSICtlr *>(edit->scsiCtlr.AddNew());
   // The entry is taken over along with the index. In the change, entry 1 is therefore present
   // again, as the new controller, and not marked as removed.
   EXPECT_EQ(again->GetPath(), EditTree::Entry(1));
   EXPECT_EQ(again->GetIndex(), 0);
   edit->ideCtlr.Remove(Ide(0));

   tarn::CtxRef out = NewChange();
   SaveControllers(out);
   // Entry 4 was removed singly, 2 and 3 went with the SCSI controller, and 5 with IDE controller
   // 0. All four have to be marked, for otherwise the new controller with index 0 would pick up
   // the old SCSI devices on the next load.
   for (int n : {2, 3, 4, 5}) {
      EXPECT_EQ(static_cast<std::string>(out[EditTree::Entry(n) + "present/"]), "0") << n;
   }
   EXPECT_EQ(static_cast<std::string>(out["dev/#1/present/"]), "1");
   // The disk on the other IDE controller was not touched, so its entry does not appear in the
   // change.
   EXPECT_FALSE(out->IsSet("dev/#6/"));

   /* Applied to the configuration and loaded again: the devices stay gone. */
   SaveControllers(cfg);
   LoadControllers(cfg);
   ASSERT_EQ(edit->scsiCtlr.GetDevices().size(), 1u);
   EXPECT_TRUE(Scsi(0)->GetDevices().empty());
   EXPECT_TRUE(Ide(0)->GetDevices().empty());
   // Loading makes both IDE controllers anew, so index 1 is again the one with entry 6, although
   // controller 0 had been removed before.
   EXPECT_EQ(Ide(1)->GetDevices().size(), 1u);
   // Loading also empties the lists of detached devices; entries left there would be marked as
   // removed again by a later save.
   EXPECT_TRUE(edit->scsiCtlr.GetDetached().empty());
   EXPECT_TRUE(edit->ideCtlr.GetDetached().empty());
}

}  // namespace

namespace {

using StorageConsistencyDeathTest = StorageTree;

/* An editable whose configuration is not in Tarn. */
struct StoragePlainEditable : cui::VMEditable {
   explicit StoragePlainEditable(cui::Host *host) : cui::VMEditable(host) {}
   void Load() override { powerState = POWERED_OFF; }
   // The save reports success at once and never uses the error slot, as there is nothing behind
   // this editable to write to.
   void Save(const sigc::slot<void> &done, const cui::ErrorSlot &) override { done(); }
   bool IsOutOfDate() override { return false; }
};

TEST_F(StorageConsistencyDeathTest, MisuseEndsInTheConsistencyPanic)
{
   // In the "fast" style the child is forked from the running test and goes straight on with the
   // statement, so it has the controllers already loaded here.
   GTEST_FLAG_SET(death_test_style, "fast");
   Bool core = Panic_GetCoreDumpOnPanic();
   // Each misuse ends in a panic in a forked child, which takes over this setting; switching it
   // off keeps those expected panics from dumping core. The former value is put back at the end
   // for the tests that follow.
   Panic_SetCoreDumpOnPanic(FALSE);
   LoadControllers(cfg);
   // The misuse is wrapped in functions so that it runs inside EXPECT_DEATH, in the child alone.
   // The lambdas refer to cfg and the fixture directly, and the parent's controllers stay as they
   // were loaded.
   struct {
      const char *what;
      std::function<void()> misuse;
   } const cases[] = {
      {"a device made without an entry", [&] { Ide(0)->CreateDevice(cfg, ""); }},
      {"a disk made for another controller", [&] { Ide(0)->Add(new HardDisk(Ide(1))); }},
      {"a controller loaded for a configuration not in Tarn",
       [&] {
          StoragePlainEditable plain(host.get());
          cui::vmdevice::IDECtlr ctlr(&plain);
          ctlr.Load(cfg, "");
       }},
   };
   for (const auto &c : cases) {
      // The pattern asks for an ASSERT message that names vmStorage.cc, so a child that dies of
      // something else, such as a plain crash, does not pass.
      EXPECT_DEATH(c.misuse(), "ASSERT .*vmStorage.cc") << c.what;
   }
   Panic_SetCoreDumpOnPanic(core);
}

}  // namespace

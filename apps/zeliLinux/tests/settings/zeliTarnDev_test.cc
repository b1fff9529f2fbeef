/*
 * Device entries, nodes and limits, the VM queries of the settings pages
 * and the setCfgState command, on a database of their own with the host
 * services' default limits (IDE 2 x 2, SCSI 1 x 7, four serial ports).
 */
#include <algorithm>
#include <string>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "zeliLinux/settings/zeliTarn.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"

namespace zelitarntest {

// Writes device entries as plain keys below kVal and checks what the ZELITarn queries and setters
// make of them. Disk and Indexed store entries in the shape the queries read, and FreeNode turns a
// search result back into text for comparison. The derived fixtures build on this: one loads
// configuration files into kVal and searches the copy a command makes of it, the other starts from
// a single serial entry and follows a command through its transaction. The copy is taken when the
// command is created, so entries must be in place before that call.
struct Devices : TarnDbTest {
   void SetUp() override
   {
      // GoogleTest calls just the most derived SetUp, so the base fixture's has to be called here
      // by hand, before the host is chosen.
      TarnDbTest::SetUp();
      CurrentHost("linux");
   }

   // The path ends in a slash so that key names can be appended directly: Dev(2) + "class/" is the
   // class key of entry #2. The searches hand back paths in this same form, which lets tests
   // compare them as strings.
   static std::string Dev(int n) { return std::string(kVal) + "dev/#" + std::to_string(n) + "/"; }

   /* An IDE or SCSI entry; ctlr < 0 leaves both indexes unset, as for a new entry. */
   void Disk(int n, const char *cls, int ctlr, int unit, bool present = true, const char *subclass = "disk")
   {
      std::string d = Dev(n);
      // The class key holds a name, and the settings of that class lie below the key under the
      // same name. Disk(1, "ideDev", 0, 0) thus stores "ideDev" at class/, "disk" at
      // class/ideDev/subclass/ and the two indexes beside the subclass.
      Set({{d + "class/", cls}, {d + "class/" + cls + "/subclass/", subclass}, {d + "present/", present ? "1" : "0"}});
      // ctlr alone decides whether indexes are written; with a negative ctlr the unit is ignored
      // too. The entry still gets its present key, so it is a present device that holds no node.
      if (ctlr >= 0) {
         Set({{d + "class/" + cls + "/ctlrIx/", std::to_string(ctlr)},
              {d + "class/" + cls + "/ix/", std::to_string(unit)}});
      }
   }
   // For classes numbered by a single index instead of controller and unit. The index is stored as
   // given, without a range check, which FreeIndexAndCounts uses to store 9 and -3.
   void Indexed(int n, const char *cls, int ix, bool present = true)
   {
      std::string d = Dev(n);
      Set({{d + "class/", cls}, {d + "class/" + cls + "/ix/", std::to_string(ix)}, {d + "present/", present ? "1" : "0"}});
   }
   std::string FreeNode(int bus)
   {
      // The bus is the input here; controller and unit come back from the search. Returning text
      // lets one comparison cover both outcomes, "0:1" for a node and "full" for a refusal.
      ZELIDevNode node = {-1, -1, bus, 0};
      if (!ZELITarn_FindFreeNode(ctx, kVal, &node)) {
         return "full";
      }
      return std::to_string(node.ctlr) + ":" + std::to_string(node.unit);
   }
};

TEST_F(Devices, FreeNodesSkipPresentDevicesOnly)
{
   Disk(1, "ideDev", 0, 0);
   Disk(2, "ideDev", 0, 1, false);   // removed
   Disk(3, "ideDev", -1, -1);        // new, no node yet
   Disk(4, "scsiDev", 0, 1);         // another bus
   // Entry 1 holds 0:0. Entry 2 names 0:1 but is removed, entry 3 has no indexes, and entry 4 sits
   // at 0:1 of the SCSI bus, so IDE 0:1 is the first node left.
   EXPECT_EQ(FreeNode(ZELITARN_BUS_IDE), "0:1");
   ZELIDevNode at = {0, 1, ZELITARN_BUS_IDE, 0};
   // The result reads like a status code, not like a truth value: 0 means the node is taken, 1
   // that it is free. Here 0:1 is free and gives 1, while 0:0 below belongs to entry 1 and gives
   // 0.
   EXPECT_EQ(ZELITarn_IsNodeUsed(ctx, kVal, &at), 1);
   at.unit = 0;
   EXPECT_EQ(ZELITarn_IsNodeUsed(ctx, kVal, &at), 0);
   char path[TARN_PATH_SIZE];
   EXPECT_TRUE(ZELITarn_FindNode(ctx, kVal, &at, path, sizeof path));
   EXPECT_EQ(std::string(path), Dev(1));
   at.unit = 1;
   EXPECT_FALSE(ZELITarn_FindNode(ctx, kVal, &at, path, sizeof path)) << "the removed disk is at no node";
   EXPECT_EQ(FreeNode(ZELITARN_BUS_SCSI), "0:0");

   // Controller by controller, unit by unit; then the other bus.
   Disk(5, "ideDev", 0, 1);
   // Entry 5 fills the second unit of controller 0, so the search moves on to 1:0. Entries 6 and 7
   // then take both units of controller 1, and the 2 x 2 nodes are used up.
   EXPECT_EQ(FreeNode(ZELITARN_BUS_IDE), "1:0");
   Disk(6, "ideDev", 1, 0);
   Disk(7, "ideDev", 1, 1);
   EXPECT_EQ(FreeNode(ZELITARN_BUS_IDE), "full");
   ZELIDevNode any = {-1, -1, -1, ZELITARN_SUBCLASS_CDROM};
   // This search takes the path of a device entry, where FindFreeNode takes the settings root. The
   // bus argument is a preference: IDE is full, so the answer is on SCSI, at 0:0 because entry 4
   // holds 0:1. The subclass is passed through unchanged.
   ASSERT_TRUE(ZELITarn_FindFreeNodeAnyBus(ctx, Dev(3).c_str(), ZELITARN_BUS_IDE, &any));
   EXPECT_EQ(any.bus, ZELITARN_BUS_SCSI);
   EXPECT_EQ(any.ctlr, 0);
   EXPECT_EQ(any.unit, 0);
   EXPECT_EQ(any.subclass, ZELITARN_SUBCLASS_CDROM);
   any.bus = -1;
   ASSERT_TRUE(ZELITarn_FindFreeNodeAnyBus(ctx, Dev(3).c_str(), ZELITARN_BUS_SCSI, &any));
   EXPECT_EQ(any.bus, ZELITARN_BUS_SCSI);

   ZELIDevNode odd = {0, 0, 7, 0};
   EXPECT_FALSE(ZELITarn_FindNode(ctx, kVal, &odd, path, sizeof path)) << "no such bus";
   // Node 0:0 does exist and was found above with a full-sized buffer, so the refusal here can
   // come just from the eight bytes being too few for the path.
   char small[8];
   at.unit = 0;
   EXPECT_FALSE(ZELITarn_FindNode(ctx, kVal, &at, small, sizeof small)) << "refused, not cut";
}

/*
 * The free-node search on the settings dialog's copy of configurations
 * users have, read by the configuration's reader: every node a device of
 * the file holds stays taken, whatever the case of its keys and whether
 * its indexes are the schema's 0, and so does a node whose present line is
 * missing but whose entry names a file.  Asked as the wizard asks, with its
 * new entry in the copy, once before and once after placing it.
 */
struct FreeNodesOfFiles : Devices {
   // lines follows a fixed file header. The expected texts are compared as a whole: "0:1 1:1"
   // means 0:1 was offered first and 1:1 once the new entry sat at 0:1, while a lone "full" means
   // the first search already found nothing.
   struct Row {
      const char *what;
      const char *lines;
      const char *ide;       /* first free IDE node, then the next once the new entry took it */
      const char *scsi;
      const char *cdrom;     /* the CD-ROM's node, IDE first ("ide 0:1") */
   };
   peers::TempDir dir;
};

TEST_F(FreeNodesOfFiles, NoNodeOfTheFileIsGivenAgain)
{
   // The second number shows that the search steps over both the file's devices and the new entry.
   // With a disk at ide0:1 the first answer is 0:0; once that is placed, 0:0 and 0:1 are both
   // taken and the next answer is 1:0. A CD-ROM prefers IDE and reaches SCSI in the row where the
   // four IDE nodes are used.
   static const Row kRows[] = {
      {"no devices", "", "0:0 0:1", "0:0 0:1", "ide 0:0"},
      {"a disk at scsi0:0", "scsi0.present = \"TRUE\"\nscsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"a.rydk\"\n",
       "0:0 0:1", "0:1 0:2", "ide 0:0"},
      {"a disk at ide0:0, a CD-ROM at ide1:0",
       "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.rydk\"\nide1:0.present = \"TRUE\"\n"
       "ide1:0.deviceType = \"cdrom-image\"\nide1:0.fileName = \"a.iso\"\n",
       "0:1 1:1", "0:0 0:1", "ide 0:1"},
      {"a disk at ide0:1", "ide0:1.present = \"TRUE\"\nide0:1.fileName = \"a.rydk\"\n", "0:0 1:0", "0:0 0:1",
       "ide 0:0"},
      {"upper-case keys", "IDE0:0.PRESENT = \"TRUE\"\nIDE0:0.FILENAME = \"a.rydk\"\nSCSI0.PRESENT = \"TRUE\"\n"
       "SCSI0:0.PRESENT = \"TRUE\"\nSCSI0:0.DEVICETYPE = \"cdrom-image\"\nSCSI0:0.FILENAME = \"a.iso\"\n",
       "0:1 1:0", "0:1 0:2", "ide 0:1"},
      {"no present line, a file", "scsi0.present = \"TRUE\"\nscsi0:0.fileName = \"a.rydk\"\n"
       "ide0:0.fileName = \"b.rydk\"\nide1:0.deviceType = \"cdrom-image\"\nide1:0.fileName = \"a.iso\"\n",
       "0:1 1:1", "0:1 0:2", "ide 0:1"},
      {"no present line, no file", "ide0:0.deviceType = \"cdrom-raw\"\n", "0:0 0:1", "0:0 0:1", "ide 0:0"},
      {"removed, its file kept", "ide0:0.present = \"FALSE\"\nide0:0.fileName = \"a.rydk\"\n", "0:0 0:1", "0:0 0:1",
       "ide 0:0"},
      {"every IDE node taken",
       "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"a.rydk\"\nide0:1.present = \"TRUE\"\nide0:1.fileName = "
       "\"b.rydk\"\nide1:0.present = \"TRUE\"\nide1:0.fileName = \"c.rydk\"\nide1:1.present = \"TRUE\"\n"
       "ide1:1.deviceType = \"cdrom-image\"\nide1:1.fileName = \"a.iso\"\n",
       "full", "0:0 0:1", "scsi 0:0"},
   };
   for (const Row &row : kRows) {
      SCOPED_TRACE(row.what);
      const std::string file = dir / "vm.ryx";
      // The rows share one file name, and mode "w" empties the file, so no line of the previous
      // row is left. It is closed before the load so that the buffered text has reached the file.
      FILE *f = fopen(file.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fprintf(f, "config.version = \"8\"\nvirtualHW.version = \"4\"\nguestOS = \"otherlinux\"\n%s", row.lines);
      fclose(f);
      // Without this the devices of the previous row would still be below the VM and would take
      // nodes in this one.
      ASSERT_EQ(Tarn_Unset(ctx, kVM), 0);
      int32_t cfgVersion = 0, hwVersion = 0;
      char *err = nullptr;
      ASSERT_EQ(TarnVmCfg_LoadConfigFileEx(ctx, file.c_str(), nullptr, nullptr, kVal, nullptr, &cfgVersion,
                                           &hwVersion, &err),
                0)
         << (err != nullptr ? err : "");
      free(err);
      // Has to come after the unset above, which removes the whole VM, and before the command is
      // created, since creating it carries this version over into the command's input.
      Set(std::string(kVM) + "ryx/hwVersion/", "4");

      char cmd[TARN_PATH_SIZE], in[TARN_PATH_SIZE], entry[TARN_PATH_SIZE], dev[TARN_PATH_SIZE];
      // Opens a transaction and copies the settings just loaded. From here on the searches run on
      // the copy at in + "val/", so what the wizard's entry gets is written there and kVal keeps
      // the file's devices.
      ASSERT_EQ(ZELITarn_CreateSetCfgStateCmd(ctx, kVM, cmd, in), 0);
      const std::string val = std::string(in) + "val/";
      ASSERT_EQ(ZELITarn_NewArrayIndexF(ctx, entry, "%sdev/#/", val.c_str()), 0);
      ASSERT_EQ(Tarn_GetAbsPath(ctx, entry, dev), 0);
      // Keys are appended to d below, so a closing slash is added where the absolute path lacks
      // one. Making the path absolute also keeps it valid apart from the context's current path,
      // which creating the command has moved.
      const std::string d = std::string(dev) + (dev[strlen(dev) - 1] == '/' ? "" : "/");
      ZELIDevNode cd = {-1, -1, -1, ZELITARN_SUBCLASS_CDROM};
      std::string got = "none";
      // Asked before the new entry has a class, so the entry itself can hold no node. If neither
      // bus had room, got would stay "none" and the comparison would fail.
      if (ZELITarn_FindFreeNodeAnyBus(ctx, d.c_str(), ZELITARN_BUS_IDE, &cd)) {
         got = std::string(cd.bus == ZELITARN_BUS_IDE ? "ide " : "scsi ") + std::to_string(cd.ctlr) + ":" +
               std::to_string(cd.unit);
      }
      EXPECT_EQ(got, row.cdrom);

      // The wizard's disk: its class first, then the node it is given.
      for (int bus : {ZELITARN_BUS_IDE, ZELITARN_BUS_SCSI}) {
         ASSERT_EQ(ZELITarn_DevSetClass(ctx, d.c_str(), bus == ZELITARN_BUS_IDE ? "ideDev" : "scsiDev"), 0);
         ASSERT_EQ(ZELITarn_DevSetSubclass(ctx, d.c_str(), "disk"), 0);
         ZELIDevNode node = {-1, -1, bus, ZELITARN_SUBCLASS_DISK};
         std::string nodes = "full";
         // At this point the entry has a class and a subclass but no indexes, and it must not
         // count as sitting at 0:0. The row without devices would otherwise get 0:1 as its first
         // answer instead of 0:0.
         if (ZELITarn_FindFreeNode(ctx, val.c_str(), &node)) {
            nodes = std::to_string(node.ctlr) + ":" + std::to_string(node.unit);
            ASSERT_EQ(ZELITarn_DevSetNode(ctx, d.c_str(), &node), 0);
            ZELIDevNode next = {-1, -1, bus, ZELITARN_SUBCLASS_DISK};
            nodes += ZELITarn_FindFreeNode(ctx, val.c_str(), &next)
                        ? " " + std::to_string(next.ctlr) + ":" + std::to_string(next.unit)
                        : " full";
            ASSERT_EQ(ZELITarn_IsNodeUsed(ctx, val.c_str(), &node), 0) << "the placed disk holds its node";
         }
         EXPECT_EQ(nodes, bus == ZELITARN_BUS_IDE ? row.ide : row.scsi) << (bus == ZELITARN_BUS_IDE ? "IDE" : "SCSI");
         // Removes the class together with the indexes below it, so that the SCSI round starts
         // with an entry that no longer holds an IDE node.
         ASSERT_EQ(Tarn_Unset(ctx, (d + "class/").c_str()), 0);
      }
      // FALSE drops the transaction and the command with it. The next row depends on this, because
      // a context that is still in a transaction is refused a new command.
      ASSERT_EQ(Tarn_EndTransaction(ctx, FALSE), 0);
   }
}

TEST_F(Devices, FreeIndexAndCounts)
{
   Indexed(1, "serial", 0);
   Indexed(2, "serial", 1, false);   // removed: its index is free again
   Indexed(3, "serial", 2);
   Indexed(4, "parallel", 1);
   int32_t ix = -1;
   // Serial entries 0 and 2 are present, and the parallel entry at 1 belongs to another class, so
   // 1 is the lowest free index. The count is 2 for the same reasons.
   EXPECT_TRUE(ZELITarn_FindFreeIx(ctx, kVal, "serial", &ix));
   EXPECT_EQ(ix, 1);
   EXPECT_EQ(ZELITarn_CountDevice(ctx, kVal, "serial"), 2);
   EXPECT_EQ(ZELITarn_MaxDevice(ctx, "serial"), 4);
   // For classes with nodes the maximum is the product of controllers and units: 2 x 2 gives 4 for
   // IDE, 1 x 7 gives 7 for SCSI.
   EXPECT_EQ(ZELITarn_MaxDevice(ctx, "ideDev"), 4);
   EXPECT_EQ(ZELITarn_MaxDevice(ctx, "scsiDev"), 7);
   EXPECT_TRUE(ZELITarn_CanAddDevice(ctx, kVal, "serial"));

   // Stored indexes outside the host's range mark nothing.
   Indexed(5, "serial", 9);
   Indexed(6, "serial", -3);
   // The two questions can differ. FindFreeIx looks at which indexes from 0 to 3 are taken and
   // still offers 1, while CanAddDevice counts present entries, here those with indexes 0, 2, 9
   // and -3, and has reached the limit of four.
   EXPECT_TRUE(ZELITarn_FindFreeIx(ctx, kVal, "serial", &ix));
   EXPECT_EQ(ix, 1);
   EXPECT_FALSE(ZELITarn_CanAddDevice(ctx, kVal, "serial")) << "four present";
   Indexed(7, "serial", 1);
   Indexed(8, "serial", 3);
   ix = -1;
   // Entries 7 and 8 take 1 and 3, so 0 to 3 are used up. A failed search leaves the caller's
   // index alone, hence the -1 set just before.
   EXPECT_FALSE(ZELITarn_FindFreeIx(ctx, kVal, "serial", &ix));
   EXPECT_EQ(ix, -1);

   // No limit key for the class, or no room at all.
   EXPECT_EQ(ZELITarn_MaxDevice(ctx, "vcpu"), -1);
   EXPECT_FALSE(ZELITarn_CanAddDevice(ctx, kVal, "vcpu"));
   EXPECT_FALSE(ZELITarn_FindFreeIx(ctx, kVal, "vcpu", &ix));
   Set(std::string(kHost) + "cfgLimits/dev/parallel/max/", "0");
   EXPECT_FALSE(ZELITarn_FindFreeIx(ctx, kVal, "parallel", &ix));
   EXPECT_FALSE(ZELITarn_CanAddDevice(ctx, kVal, "parallel"));
   EXPECT_EQ(ZELITarn_CountDevice(ctx, "/vm/#2/ryx/cfgState/val/", "serial"), 0) << "a VM without devices";
}

TEST_F(Devices, FindDeviceTakesTheFirstInKeyOrderRemovedOrNot)
{
   Disk(1, "ideDev", 0, 0, false);
   Disk(2, "ideDev", 0, 1, true, "cdrom");
   Set({{Dev(3) + "class/", "scsiCtlr"}});
   char path[TARN_PATH_SIZE];
   // Unlike the node searches, this one does not look at the present key, so removed entry 1 is
   // found ahead of entry 2. A caller that wants a present device has to check that itself.
   EXPECT_TRUE(ZELITarn_FindDevice(ctx, kVal, "ideDev", path, sizeof path));
   EXPECT_EQ(std::string(path), Dev(1));
   EXPECT_TRUE(ZELITarn_FindDeviceSub(ctx, kVal, "ideDev", "cdrom", path));
   EXPECT_EQ(std::string(path), Dev(2));
   // A null buffer with size 0 turns the search into a plain question whether such a device
   // exists.
   EXPECT_TRUE(ZELITarn_FindDevice(ctx, kVal, "scsiCtlr", nullptr, 0));
   EXPECT_FALSE(ZELITarn_FindDeviceSub(ctx, kVal, "scsiDev", nullptr, path));
   EXPECT_FALSE(ZELITarn_FindDeviceSub(ctx, kVal, "ideDev", "passthru", nullptr));
}

/* The paths below the device entry that a change wrote. */
struct Writes {
   std::vector<std::string> paths;

   // Has the callback's signature and gets its Writes object through the data pointer given at
   // registration. One call may bring a linked list of updates. Paths are appended, so a test
   // clears the vector between changes.
   static void Record(void *, void *data, TarnUpdate *updates)
   {
      for (TarnUpdate *u = updates; u != nullptr; u = u->next) {
         static_cast<Writes *>(data)->paths.push_back(u->path);
      }
   }
};

TEST_F(Devices, SetNodeWritesOnlyWhatChanged)
{
   Disk(1, "ideDev", 0, 0);
   const std::string d = Dev(1);
   // A second context on the same database watches what ctx writes. The updates arrive while
   // Tarn_ProcessCallbacks runs, so it is called after each change and before the paths are
   // compared. The registration keeps a pointer to the local writes, so the watcher is freed
   // before that goes out of scope.
   TarnCtx *watcher = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(db, &watcher), 0);
   Writes writes;
   Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_FN, (uintptr_t)Writes::Record);
   ASSERT_EQ(Tarn_RegisterCallback(watcher, d.c_str(), TARN_CB_RECURSIVE | TARN_CB_UPDATES, &writes), 0);

   ZELIDevNode node = {1, 1, ZELITARN_BUS_IDE, ZELITARN_SUBCLASS_DISK};
   EXPECT_EQ(ZELITarn_DevSetNode(ctx, d.c_str(), &node), 0);
   Tarn_ProcessCallbacks(watcher);
   // The entry was already an IDE disk, at 0:0. Moving it to 1:1 changes both indexes, and class
   // and subclass must not show up as written again.
   EXPECT_EQ(writes.paths, (std::vector<std::string>{d + "class/ideDev/ctlrIx/", d + "class/ideDev/ix/"}));

   writes.paths.clear();
   node = {0, 3, ZELITARN_BUS_SCSI, ZELITARN_SUBCLASS_CDROM};
   EXPECT_EQ(ZELITarn_DevSetNode(ctx, d.c_str(), &node), 0);
   Tarn_ProcessCallbacks(watcher);
   // Changing the bus changes the class, so subclass and indexes are written anew below scsiDev.
   // The keys are looked up one by one, which leaves room for further updates in the list.
   for (const char *key : {"class/", "class/scsiDev/subclass/", "class/scsiDev/ctlrIx/", "class/scsiDev/ix/"}) {
      EXPECT_NE(std::find(writes.paths.begin(), writes.paths.end(), d + key), writes.paths.end()) << key;
   }
   ZELIDevNode back = {};
   EXPECT_EQ(ZELITarn_DevGetNode(ctx, d.c_str(), &back), 0);
   // The order is controller, unit, bus, subclass; the last two 1s stand for the SCSI bus and the
   // CD-ROM subclass set above.
   EXPECT_EQ(std::vector<int>({back.ctlr, back.unit, back.bus, back.subclass}), std::vector<int>({0, 3, 1, 1}));
   Tarn_FreeCtx(watcher);

   // Values that are no node's.
   node.bus = 5;
   EXPECT_EQ(ZELITarn_DevSetNode(ctx, d.c_str(), &node), TARN_E_MESSAGE);
   node = {0, 0, ZELITARN_BUS_IDE, 3};
   EXPECT_EQ(ZELITarn_DevSetNode(ctx, d.c_str(), &node), TARN_E_MESSAGE);
   Indexed(2, "floppy", 0);
   back.ctlr = 42;
   EXPECT_EQ(ZELITarn_DevGetNode(ctx, Dev(2).c_str(), &back), TARN_E_MESSAGE);
   EXPECT_EQ(back.ctlr, 42) << "left alone";
}

TEST_F(Devices, EntryKeysFollowTheEntrysClass)
{
   const std::string d = Dev(1);
   // The entry has no class yet; this call makes it a floppy. DevSetIx below is not told the class
   // and finds it in the entry, so its index lands at class/floppy/ix/.
   EXPECT_EQ(ZELITarn_FloppySetImage(ctx, d.c_str(), "/vms/a/boot.flp"), 0);
   EXPECT_EQ(Get(d + "class/floppy/hostif/image/filePath/"), "/vms/a/boot.flp");
   EXPECT_EQ(ZELITarn_FloppySetDevice(ctx, d.c_str(), "/dev/fd0"), 0);
   EXPECT_EQ(Get(d + "class/floppy/hostif/"), "device");
   EXPECT_EQ(Get(d + "class/floppy/hostif/device/hostdev/"), "/dev/fd0");
   EXPECT_EQ(ZELITarn_DevSetIx(ctx, d.c_str(), 1), 0);
   EXPECT_EQ(Get(d + "class/floppy/ix/"), "1");
   int32_t ix = -1;
   EXPECT_EQ(ZELITarn_DevGetIx(ctx, d.c_str(), &ix), 0);
   EXPECT_EQ(ix, 1);

   Bool on = TRUE;
   EXPECT_FALSE(ZELITarn_DevIsRemovable(ctx, d.c_str()));
   EXPECT_EQ(ZELITarn_DevGetStartConnected(ctx, d.c_str(), &on), 0);
   EXPECT_FALSE(on) << "not removable";
   // Storing a start-connected value, even FALSE, is what makes the entry count as removable.
   // Before that the getter still succeeds and overwrites the caller's TRUE with FALSE.
   EXPECT_EQ(ZELITarn_DevSetStartConnected(ctx, d.c_str(), FALSE), 0);
   EXPECT_TRUE(ZELITarn_DevIsRemovable(ctx, d.c_str()));
   EXPECT_EQ(ZELITarn_DevGetStartConnected(ctx, d.c_str(), &on), 0);
   EXPECT_FALSE(on);
   EXPECT_EQ(ZELITarn_DevSetStartConnected(ctx, d.c_str(), TRUE), 0);
   EXPECT_EQ(ZELITarn_DevGetStartConnected(ctx, d.c_str(), &on), 0);
   EXPECT_TRUE(on);

   const std::string s = Dev(2);
   EXPECT_EQ(ZELITarn_DevSetClass(ctx, s.c_str(), "scsiDev"), 0);
   EXPECT_EQ(ZELITarn_DevSetSubclass(ctx, s.c_str(), "disk"), 0);
   EXPECT_EQ(ZELITarn_DiskSetFile(ctx, s.c_str(), "/vms/a/data.rydk"), 0);
   EXPECT_EQ(ZELITarn_DiskSetMode(ctx, s.c_str(), "undoable"), 0);
   Set(s + "class/scsiDev/subclass/disk/hostif/", "file");
   EXPECT_EQ(ZELITarn_DiskSetFlat(ctx, s.c_str(), TRUE), 0);
   EXPECT_EQ(ZELITarn_DiskSetMono(ctx, s.c_str(), FALSE), 0);
   // 8589934592 is 2 to the power 33, more than 32 bits can hold, so a size narrowed on the way
   // would not come back as the same digits.
   EXPECT_EQ(ZELITarn_DiskSetSize(ctx, s.c_str(), INT64_C(8589934592)), 0);
   const std::string file = s + "class/scsiDev/subclass/disk/hostif/file/";
   EXPECT_EQ(Get(file + "flat/"), "1");
   EXPECT_EQ(Get(file + "mono/"), "0");
   EXPECT_EQ(Get(file + "size/"), "8589934592");
   char buf[TARN_PATH_SIZE];
   EXPECT_EQ(ZELITarn_DiskGetFile(ctx, s.c_str(), buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "/vms/a/data.rydk");
   EXPECT_EQ(ZELITarn_DiskGetMode(ctx, s.c_str(), buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "undoable");
   EXPECT_EQ(ZELITarn_DiskGetHostif(ctx, s.c_str(), buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "file");
   // Nothing has stored this setting. The getter reports success and sets FALSE, so an absent key
   // reads as off.
   Bool writethru = TRUE;
   EXPECT_EQ(ZELITarn_DiskGetWritethru(ctx, s.c_str(), &writethru), 0);
   EXPECT_FALSE(writethru);
   char *sub = nullptr;
   EXPECT_EQ(ZELITarn_DevGetSubclass(ctx, s.c_str(), &sub), 0);
   EXPECT_STREQ(sub, "disk");
   free(sub);
   EXPECT_EQ(ZELITarn_DevGetClass(ctx, s.c_str(), buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "scsiDev");
   EXPECT_LT(ZELITarn_DiskGetFile(ctx, "/nowhere/dev/#1/", buf, sizeof buf), 0) << "no class to read";
}

TEST_F(Devices, DevicePathsAndConnections)
{
   char buf[TARN_PATH_SIZE];
   EXPECT_EQ(ZELITarn_DevPathGetParent("/vm/#3/val/dev/#5/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "/vm/#3/val/");
   EXPECT_EQ(ZELITarn_DevPathGetVM("/vm/#3/val/dev/#5/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "/vm/#3/");
   char small[4];
   // "/vm/#3/val/" has 11 characters and needs 12 bytes with its terminator; four give an error
   // code and no shortened path.
   EXPECT_EQ(ZELITarn_DevPathGetParent("/vm/#3/val/dev/#5/", small, sizeof small), TARN_E_BUFFER_TOO_SMALL);

   // An entry of a command's copy belongs to the VM above the command.
   const std::string copy = std::string(kVM) + "cmd/##7/op/setCfgState/in/val/";
   EXPECT_EQ(ZELITarn_DevGetVMPath(ctx, (copy + "dev/#2/").c_str(), buf), 0);
   EXPECT_STREQ(buf, kVM);
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, "/vm/#4/ryx/"), 0);
   EXPECT_EQ(ZELITarn_DevGetVMPath(ctx, "cfgState/val/dev/#1/", buf), 0) << "relative to the current path";
   EXPECT_STREQ(buf, "/vm/#4/");
   ASSERT_EQ(Tarn_SetCurrentPath(ctx, "/"), 0);
   EXPECT_EQ(ZELITarn_DevGetVMPath(ctx, "/host2/#1/dev/#1/", buf), -1);

   // Connection state lives in the VM's remDev list, apart from the settings. An entry of the copy
   // is matched to it by the text of its key, such as "floppy0", so both sides need that key.
   Set({{std::string(kVM) + "cmd/##7/op/", "setCfgState"},
        {std::string(kVM) + "ryx/remDev/#1/key/", "floppy0"},
        {std::string(kVM) + "ryx/remDev/#1/connectState/val/", "connected"},
        {std::string(kVM) + "ryx/remDev/#2/key/", "ethernet0"},
        {std::string(kVM) + "ryx/remDev/#2/connectState/val/", "disconnected"},
        {copy + "dev/#1/key/", "floppy0"},
        {copy + "dev/#2/key/", "ethernet0"},
        {copy + "dev/#3/key/", "serial0"}});
   EXPECT_TRUE(ZELITarn_DevIsConnected(ctx, (copy + "dev/#1/").c_str()));
   EXPECT_FALSE(ZELITarn_DevIsConnected(ctx, (copy + "dev/#2/").c_str()));
   EXPECT_FALSE(ZELITarn_DevIsConnected(ctx, (copy + "dev/#3/").c_str())) << "no run-time entry";
   EXPECT_TRUE(ZELITarn_KeyIsConnected(ctx, kVM, "floppy0"));
}

TEST_F(Devices, VMQueries)
{
   const std::string v = kVM;
   Set({{v + "cfgPath/", "/vms/a/a.ryx"}, {v + "ryx/cfgVersion/", "8"}, {v + "ryx/hwVersion/", "4"}});
   char buf[TARN_PATH_SIZE];
   EXPECT_EQ(ZELITarn_GetCfgPath(ctx, kVM, buf, sizeof buf), 0);
   EXPECT_STREQ(buf, "/vms/a/a.ryx");
   char *s = nullptr;
   EXPECT_EQ(ZELITarn_VMGetCfgPathAlloc(ctx, kVM, &s), 0);
   EXPECT_STREQ(s, "/vms/a/a.ryx");
   // Ownership differs between the two calls: the configuration path is released with free, the
   // directory below with g_free. The directory keeps its closing slash.
   free(s);
   EXPECT_EQ(ZELITarn_VMGetCfgDir(ctx, kVM, &s), 0);
   EXPECT_STREQ(s, "/vms/a/");
   g_free(s);
   EXPECT_EQ(ZELITarn_VMGetCfgVersion(ctx, kVM), 8);
   EXPECT_EQ(ZELITarn_VMGetHwVersion(ctx, kVM), 4);
   EXPECT_EQ(ZELITarn_VMGetCfgVersion(ctx, "/nowhere/"), -1);

   for (const auto &c : std::vector<std::pair<const char *, int>>{
           {"poweredOn", VM_POWERED_ON}, {"suspended", VM_SUSPENDED}, {"poweredOff", VM_POWERED_OFF}}) {
      Set(v + "ryx/execState/val/", c.first);
      EXPECT_EQ(ZELITarn_VMGetPowerState(ctx, kVM), c.second) << c.first;
   }
   EXPECT_EQ(ZELITarn_VMGetPowerState(ctx, "/nowhere/"), VM_POWERED_OFF) << "unreadable: warned, off";

   // Snapshot state: version 7 on, and the flags of earlier versions.
   int state = -1;
   EXPECT_FALSE(ZELITarn_VMHasSnapshot(ctx, kVM));
   EXPECT_TRUE(ZELITarn_VMGetChkptState(ctx, kVM, &state));
   EXPECT_EQ(state, 0);
   Set(v + "ryx/chkptState/val/item/#1/ix/", "0");
   EXPECT_TRUE(ZELITarn_VMHasSnapshot(ctx, kVM));
   EXPECT_TRUE(ZELITarn_VMGetChkptState(ctx, kVM, &state));
   EXPECT_EQ(state, 1);
   Set(v + "ryx/cfgVersion/", "6");
   const struct {
      const char *autoRevert, *runningDisk;
      int state;
   } flags[] = {{"0", "0", 4}, {"1", "0", 3}, {"1", "1", 3}, {"0", "1", 5}};
   // Version 6 with a snapshot present: autoRevert set gives 3 whatever runningDiskState says;
   // without it runningDiskState chooses between 4 and 5.
   for (const auto &f : flags) {
      Set({{v + "ryx/caps/forceAutoRevert/", f.autoRevert}, {v + "ryx/caps/runningDiskState/", f.runningDisk}});
      EXPECT_TRUE(ZELITarn_VMGetChkptState(ctx, kVM, &state));
      EXPECT_EQ(state, f.state) << f.autoRevert << f.runningDisk;
   }
   Set(v + "ryx/chkptState/val/item/#1/", "");
   ASSERT_EQ(Tarn_Unset(ctx, (v + "ryx/chkptState/val/item/#1/").c_str()), 0);
   EXPECT_TRUE(ZELITarn_VMGetChkptState(ctx, kVM, &state));
   // The flags still hold 0 and 1 from the last round, which gave 5, but with the snapshot item
   // gone they no longer count and the state is 2.
   EXPECT_EQ(state, 2);
}

TEST_F(Devices, MemoryLimitsAndGuestDefaults)
{
   const std::string h = kHost;
   Set({{h + "cfgLimits/allVMMemoryLimit/minMb/", "4"},
        {h + "cfgLimits/allVMMemoryLimit/maxMb/", "4000"},
        {h + "cfgLimits/allVMMemoryLimit/defaultMb/", "1000"},
        {h + "cfgLimits/allVMMemoryLimit/hostLimitMb/", "3500"},
        {h + "cfgLimits/perVMMemoryLimit/vmLimitMb/", "3600"},
        {h + "info/memory/sizeMb/", "4096"},
        {h + "settingsState/val/minVmMemPct/", "50"},
        {h + "cfgLimits/guest/#1/key/", "winXPPro"},
        {h + "cfgLimits/guest/#1/memory/minMb/", "128"},
        {h + "cfgLimits/guest/#1/memory/defaultMb/", "256"}});
   int32_t v[5] = {};
   EXPECT_EQ(ZELITarn_GetHostMemoryLimits(ctx, &v[0], &v[1], &v[2], &v[3], &v[4]), 0);
   EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{4, 4000, 1000, 3500, 3600}));
   int32_t host = 0, all = 0, pct = 0;
   EXPECT_EQ(ZELITarn_GetGeneralMemoryDefaults(ctx, &host, &all, &pct, nullptr, nullptr), 0);
   // No limit for all VMs has been set yet, so the second value is the host's defaultMb of 1000.
   // The two null arguments show that a caller may leave out results it does not need.
   EXPECT_EQ(std::vector<int32_t>({host, all, pct}), (std::vector<int32_t>{4096, 1000, 50}));
   EXPECT_EQ(ZELITarn_GetHostMemory(ctx, &host), 0);
   EXPECT_EQ(host, 4096);

   int32_t min = 0, max = 0, rec = 0;
   EXPECT_EQ(ZELITarn_GetGOSMemoryDefaults(ctx, "WINXPPRO", &min, &max, &rec), 0) << "case does not matter";
   EXPECT_EQ(std::vector<int32_t>({min, max, rec}), (std::vector<int32_t>{128, 900, 256}));
   // The host's own setting for all VMs, too small for the guest's minimum.
   Set({{h + "settingsState/val/allVMMemoryLimit/", "sizeMb"}, {h + "settingsState/val/allVMMemoryLimit/sizeMb/", "150"}});
   EXPECT_EQ(ZELITarn_GetGOSMemoryDefaults(ctx, "winXPPro", &min, &max, &rec), 0);
   // With 150 MB for all VMs the maximum is held at the guest's own minimum of 128, so that it
   // does not end up below min.
   EXPECT_EQ(max, 128);
   min = -1;
   // An unknown guest gives 1, which is not negative, so a caller that tests just for errors below
   // zero would go on with values that were not filled in.
   EXPECT_EQ(ZELITarn_GetGOSMemoryDefaults(ctx, "otherGuest", &min, &max, &rec), 1);
   EXPECT_EQ(min, -1);
}

TEST_F(Devices, SharedFolders)
{
   const std::string copy = std::string(kVM) + "cmd/##7/op/setCfgState/in/";
   const std::string f = copy + "val/sharedFolder/";
   Set({{std::string(kVM) + "cmd/##7/op/", "setCfgState"},
        {f + "#1/hostPath/", "/data"}, {f + "#1/guestName/", "data"}, {f + "#1/present/", "0"},
        {f + "#2/hostPath/", "/home/u"}, {f + "#2/guestName/", "home"}});
   Bool disabled = FALSE;
   char path[TARN_PATH_SIZE];
   EXPECT_TRUE(ZELITarn_FindSharedFolder(ctx, copy.c_str(), "/data", "data", &disabled, path, sizeof path));
   EXPECT_TRUE(disabled);
   EXPECT_EQ(std::string(path), f + "#1/");
   EXPECT_TRUE(ZELITarn_FindSharedFolder(ctx, copy.c_str(), "/home/u", "home", &disabled, nullptr, 0));
   EXPECT_FALSE(disabled);
   // Host path and guest name have to match within one folder: "/data" belongs to #1 and "home" to
   // #2. Folder #2 has no present key and counts as present, as its name being in use shows.
   EXPECT_FALSE(ZELITarn_FindSharedFolder(ctx, copy.c_str(), "/data", "home", nullptr, nullptr, 0));
   EXPECT_TRUE(ZELITarn_SharedFolderNameInUse(ctx, copy.c_str(), "home"));
   EXPECT_FALSE(ZELITarn_SharedFolderNameInUse(ctx, copy.c_str(), "data")) << "only present folders";
}

struct SetCfgState : Devices {
   void SetUp() override
   {
      Devices::SetUp();
      const std::string v = kVM;
      // The version lies outside kVal, so finding it in a command's input shows it was added
      // there. The generation number and the serial entry lie inside and show that the settings
      // were copied.
      Set({{v + "ryx/hwVersion/", "4"},
           {std::string(kVal) + "generationNo/", "3"},
           {Dev(1) + "class/", "serial"},
           {Dev(1) + "key/", "serial0"}});
   }
   /* The command elements below the VM, as another context sees them. */
   std::vector<std::string> Commands()
   {
      // ctx would see its own uncommitted command, so a fresh context is used, which sees just
      // what has been committed. EXPECT is used because ASSERT cannot return from a function with
      // a result.
      TarnCtx *other = nullptr;
      EXPECT_EQ(Tarn_AllocCtx(db, &other), 0);
      std::vector<std::string> out;
      char elem[TARN_PATH_SIZE];
      std::string at = std::string(kVM) + "cmd/##/";
      // The walk starts at the open element "##" and feeds each path found back in as the next
      // starting point, until the call returns something other than 0.
      while (Tarn_GetNextSibling(other, at.c_str(), elem) == 0) {
         out.push_back(elem);
         at = elem;
      }
      Tarn_FreeCtx(other);
      return out;
   }
};

TEST_F(SetCfgState, LeftInATransactionWithTheHardwareVersion)
{
   char cmd[TARN_PATH_SIZE], input[TARN_PATH_SIZE];
   ASSERT_EQ(ZELITarn_CreateSetCfgStateCmd(ctx, kVM, cmd, input), 0);
   const std::string k = cmd;
   EXPECT_EQ(k.rfind(std::string(kVM) + "cmd/##", 0), 0u) << k;
   EXPECT_EQ(k.back(), '/');
   EXPECT_EQ(std::string(input), k + "op/setCfgState/in/");
   // 0 means yes here: the caller is left inside the transaction and has to end it. The current
   // path has moved to the command as well, which the next check shows.
   EXPECT_EQ(Tarn_InTransaction(ctx), 0);
   char cur[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_GetCurrentPath(ctx, cur), 0);
   EXPECT_EQ(std::string(cur), k);

   int32_t hw = 0;
   EXPECT_EQ(ZELITarn_GetIntF(ctx, &hw, "%sval/hwVersion/", input), 0);
   EXPECT_EQ(hw, 4);
   EXPECT_EQ(Get(k + "op/"), "setCfgState");
   EXPECT_EQ(Get(std::string(input) + "val/dev/#1/key/"), "serial0") << "the copy";
   EXPECT_EQ(Get(std::string(input) + "val/generationNo/"), "3");
   EXPECT_TRUE(Commands().empty()) << "nothing outside the transaction yet";

   char again[TARN_PATH_SIZE], in2[TARN_PATH_SIZE];
   EXPECT_EQ(ZELITarn_CreateSetCfgStateCmd(ctx, kVM, again, in2), TARN_E_IN_TRANSACTION);

   // A second dialog on the same VM gets an element of its own.
   TarnCtx *other = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(db, &other), 0);
   ASSERT_EQ(ZELITarn_CreateSetCfgStateCmd(other, kVM, again, in2), 0);
   EXPECT_NE(std::string(again), k);
   Tarn_FreeCtx(other);
   EXPECT_EQ(Tarn_EndTransaction(ctx, FALSE), 0);
}

TEST_F(SetCfgState, DroppedLeavesNoCommand)
{
   char cmd[TARN_PATH_SIZE], input[TARN_PATH_SIZE];
   ASSERT_EQ(ZELITarn_CreateSetCfgStateCmd(ctx, kVM, cmd, input), 0);
   // Changes the copy alone. Ending the transaction with FALSE discards this together with the
   // command, so the VM's own entry still reads "serial0".
   ASSERT_EQ(ZELITarn_SetF(ctx, "serial7", "%sval/dev/#1/key/", input), 0);
   EXPECT_EQ(Tarn_EndTransaction(ctx, FALSE), 0);
   EXPECT_TRUE(Commands().empty());
   EXPECT_EQ(Get(std::string(cmd) + "op/"), "<unset>") << "not in the dialog's own context either";
   EXPECT_EQ(Get(Dev(1) + "key/"), "serial0");

   // A dialog's context freed with the transaction open drops it the same way.
   TarnCtx *dlg = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(db, &dlg), 0);
   ASSERT_EQ(ZELITarn_CreateSetCfgStateCmd(dlg, kVM, cmd, input), 0);
   Tarn_FreeCtx(dlg);
   EXPECT_TRUE(Commands().empty());
}

} // namespace zelitarntest

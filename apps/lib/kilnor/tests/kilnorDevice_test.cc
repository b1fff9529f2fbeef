/*
 * Device handles: the rescan of a VM's device nodes (a handle per kind,
 * classes without handles, refresh and removal), UniqueID per adapter type,
 * counting and enumeration, the connected state, and a write through the
 * property setter's device hook on a VM working copy.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "kilnorDeviceFixture.h"

namespace {

using kilnortest::DeviceFixture;
using kilnortest::Values;

// Holds the node set that the rescan, counting and refresh tests share. Ten of its nodes get a
// handle, and the counts expected in those tests rest on that number, so one more node of a listed
// kind changes them all.
struct DeviceTest : DeviceFixture {
   /* One node of every kind, and the classes that never get a handle. */
   void FillAllKinds()
   {
      Node("floppy0", "floppy", {{"class/floppy/ix", "1"}});
      // For ideDev and scsiDev nodes the class does not settle the handle type; the subclass does.
      // Here cdrom, disk and passthru lead to a CD-ROM, a disk and a SCSI generic handle.
      Node("ideDev1:0", "ideDev", {{"class/ideDev/ctlrIx", "1"}, {"class/ideDev/ix", "0"},
                                   {"class/ideDev/subclass", "cdrom"}});
      Node("scsiDev1:3", "scsiDev", {{"class/scsiDev/ctlrIx", "1"}, {"class/scsiDev/ix", "3"},
                                     {"class/scsiDev/subclass", "disk"}});
      Node("scsiDev0:1", "scsiDev", {{"class/scsiDev/ctlrIx", "0"}, {"class/scsiDev/ix", "1"},
                                     {"class/scsiDev/subclass", "passthru"}});
      Node("nic0", "nic", {{"class/nic/ix", "0"}});
      Node("nic1", "nic", {{"class/nic/ix", "1"}});
      // Node writes present as 1, so it is cleared in a second transaction. The node keeps a class
      // and an index that would otherwise qualify, which leaves present as the one reason it gets
      // no handle.
      SetAll(DevPath("nic1"), {{"present", "0"}});
      Node("serial0", "serial", {{"class/serial/ix", "0"}});
      Node("parallel2", "parallel", {{"class/parallel/ix", "2"}});
      // The slot number plays no part in the UniqueID, which is expected to be 7000 and not 7004.
      Node("usb", "usbCtlr", {{"slotNum", "4"}});
      // The emulation value picks the SB16 handle type. The node has no index, and its UniqueID is
      // the plain 5000.
      Node("sound", "audio", {{"class/audio/emulation", "sb16"}});
      Node("scsiCtlr0", "scsiCtlr", {{"class/scsiCtlr/ix", "0"}});
      Node("memory", "memory");
      Node("vcpu", "vcpu");
      Node("RTC", "RTC");
      Node("video", "video");
      Node("mouse", "mouse");
      /* A key that hides its class does not hide it from the kind table. */
      Node("extra", "mouse");
   }
};

TEST_F(DeviceTest, RescanGivesOneHandlePerDeviceWithItsUniqueId)
{
   FillAllKinds();
   ASSERT_EQ(Rescan(), KILNOR_OK);

   // A UniqueID is a base for the kind plus a position. The IDE value fits 3000 + 2 * controller +
   // index, so 1:0 gives 3002. The SCSI values fit 2000 + 16 * controller + index, so 1:3 gives
   // 2000 + 16 + 3 = 2019 and 0:1 gives 2001. Kinds without an adapter add their own index, as
   // parallel port 2 gives 10002.
   struct {
      const char *key;
      int type;
      int uniqueId;
      int adapter;
      int controller;
   } expected[] = {
      {"floppy0", KILNOR_HANDLETYPE_FLOPPY, 8001, KILNOR_ADAPTER_NONE, 0},
      {"ideDev1:0", KILNOR_HANDLETYPE_CDROM, 3002, KILNOR_ADAPTER_IDE, 1},
      {"scsiDev1:3", KILNOR_HANDLETYPE_DISK, 2019, KILNOR_ADAPTER_SCSI, 1},
      {"scsiDev0:1", KILNOR_HANDLETYPE_SCSI_GENERIC, 2001, KILNOR_ADAPTER_SCSI, 0},
      {"nic0", KILNOR_HANDLETYPE_NIC, 4000, KILNOR_ADAPTER_NONE, 0},
      {"serial0", KILNOR_HANDLETYPE_SERIAL_PORT, 9000, KILNOR_ADAPTER_NONE, 0},
      {"parallel2", KILNOR_HANDLETYPE_PARALLEL_PORT, 10002, KILNOR_ADAPTER_NONE, 0},
      {"usb", KILNOR_HANDLETYPE_USB_CONTROLLER, 7000, KILNOR_ADAPTER_NONE, 0},
      {"sound", KILNOR_HANDLETYPE_SOUND_SB16, 5000, KILNOR_ADAPTER_NONE, 0},
      {"scsiCtlr0", KILNOR_HANDLETYPE_SCSI_CONTROLLER, 1000, KILNOR_ADAPTER_NONE, 0},
   };
   int n = -1;
   ASSERT_EQ(Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &n),
             KILNOR_OK);
   // Tying the count to the table's length catches a handle made for an unlisted node, such as
   // memory or vcpu, which the loop below would miss because it looks up listed keys only.
   EXPECT_EQ(n, (int)ARRAYSIZE(expected));
   for (const auto &e : expected) {
      KilnorHandle d = DeviceByKey(e.key);
      ASSERT_NE(d, 0) << e.key;
      int32_t uid = -1, adapter = -1;
      EXPECT_EQ(Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_UNIQUE_ID, &uid, 0), KILNOR_OK);
      EXPECT_EQ(KilnorHandle_GetType(d), e.type) << e.key;
      EXPECT_EQ(uid, e.uniqueId) << e.key;
      // The placement is read straight from the record's object because this works alike for every
      // row, while the adapter property is asked only of disks and CD-ROMs. The reference in d is
      // kept until the last use of dev.
      KilnorDevice *dev = (KilnorDevice *)KilnorHandle_Find(d, 0, NULL)->object;
      EXPECT_EQ(dev->adapterType, e.adapter) << e.key;
      EXPECT_EQ(dev->controllerIndex, e.controller) << e.key;
      if (KilnorHandleType_IsA(e.type, KILNOR_HANDLETYPE_DISK) ||
          e.type == KILNOR_HANDLETYPE_CDROM) {
         EXPECT_EQ(Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_ADAPTER_TYPE, &adapter, 0),
                   KILNOR_OK);
         EXPECT_EQ(adapter, e.adapter);
      }
      Kilnor_ReleaseHandle(d);
   }
   // A miss returns 0 and leaves no reference to release. An unexpected hit would fail here and
   // again in TearDown, where the active handle count must be 0.
   EXPECT_EQ(DeviceByKey("nic1"), 0);
   EXPECT_EQ(DeviceByKey("extra"), 0);
}

TEST_F(DeviceTest, CountingAndEnumerationSelectByKindAdapterAndController)
{
   FillAllKinds();
   ASSERT_EQ(Rescan(), KILNOR_OK);
   // Asking for disks on any adapter is refused, not counted. The passthru device on SCSI 0 counts
   // as a device but not as a disk, hence 1 against 0. A kind also takes in its subtypes: SOUND
   // finds the SB16 handle, and VM_DEVICE without an adapter gives 7, the ten devices less one IDE
   // and two SCSI ones.
   struct {
      int adapter;
      int controller;
      int kind;
      KilnorError err;
      int count;
   } cases[] = {
      {KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, KILNOR_OK, 10},
      {KILNOR_ADAPTER_ANY, 0, KILNOR_HANDLETYPE_DISK, KILNOR_INVALID_ARG, 0},
      {KILNOR_ADAPTER_SCSI, 1, KILNOR_HANDLETYPE_DISK, KILNOR_OK, 1},
      {KILNOR_ADAPTER_SCSI, 0, KILNOR_HANDLETYPE_DISK, KILNOR_OK, 0},
      {KILNOR_ADAPTER_SCSI, 0, KILNOR_DEVICEKIND_ANY, KILNOR_OK, 1},
      {KILNOR_ADAPTER_IDE, 1, KILNOR_HANDLETYPE_CDROM, KILNOR_OK, 1},
      {KILNOR_ADAPTER_NONE, 0, KILNOR_HANDLETYPE_SOUND, KILNOR_OK, 1},
      {KILNOR_ADAPTER_NONE, 0, KILNOR_HANDLETYPE_VM_DEVICE, KILNOR_OK, 7},
      /* A negative controller index is a caller error, answered, not fatal. */
      {KILNOR_ADAPTER_SCSI, -1, KILNOR_HANDLETYPE_DISK, KILNOR_INVALID_ARG, 0},
   };
   for (const auto &c : cases) {
      // Starting from -1 shows that the count is written even when the arguments are refused,
      // since those rows expect 0.
      int n = -1;
      EXPECT_EQ(Kilnor_GetNumDevices(vm, c.adapter, c.controller, c.kind, &n), c.err)
         << c.adapter << "/" << c.controller << "/" << c.kind;
      EXPECT_EQ(n, c.count) << c.adapter << "/" << c.controller << "/" << c.kind;
   }

   KilnorHandle d = 0;
   ASSERT_EQ(Kilnor_GetDevice(vm, KILNOR_ADAPTER_SCSI, 1, KILNOR_HANDLETYPE_DISK, 0, &d),
             KILNOR_OK);
   EXPECT_EQ(KilnorHandle_GetType(d), KILNOR_HANDLETYPE_DISK);
   Kilnor_ReleaseHandle(d);
   // Index 1 lies within the ten listed devices but past the single match, so the answer is that
   // no device was found. Index 10 below is one past the end of the list and counts as a bad
   // argument.
   EXPECT_EQ(Kilnor_GetDevice(vm, KILNOR_ADAPTER_SCSI, 1, KILNOR_HANDLETYPE_DISK, 1, &d),
             KILNOR_ERROR_DEVICE_NOT_FOUND);
   /* The index is checked against the whole list, however few match. */
   EXPECT_EQ(Kilnor_GetDevice(vm, KILNOR_ADAPTER_SCSI, 1, KILNOR_HANDLETYPE_DISK, 10, &d),
             KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_GetDevice(vm, KILNOR_ADAPTER_SCSI, -1, KILNOR_HANDLETYPE_DISK, 0, &d),
             KILNOR_INVALID_ARG);
   // The successful call left a handle in d that has since been released, so 0 here means a
   // failing call cleared it. That 0 then serves as the invalid VM handle for the count below.
   EXPECT_EQ(d, 0);
   int n = 0;
   EXPECT_EQ(Kilnor_GetNumDevices(d, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &n),
             KILNOR_INVALID_ARG);
}

TEST_F(DeviceTest, RescanRefreshesKeptHandlesAndDropsStaleOnes)
{
   FillAllKinds();
   ASSERT_EQ(Rescan(), KILNOR_OK);
   // These references are taken before the nodes change and held across the second rescan, so the
   // old handles can still be asked whether they were deleted.
   KilnorHandle floppy = DeviceByKey("floppy0");
   KilnorHandle nic = DeviceByKey("nic0");
   KilnorHandle cdrom = DeviceByKey("ideDev1:0");
   ASSERT_NE(floppy, 0);
   ASSERT_NE(nic, 0);
   ASSERT_NE(cdrom, 0);

   SetAll(DevPath("floppy0"), {{"class/floppy/ix", "0"}});
   SetAll(DevPath("nic0"), {{"present", "0"}});
   /* The same key now holds a disk: the CD-ROM handle no longer fits it. */
   SetAll(DevPath("ideDev1:0"), {{"class/ideDev/subclass", "disk"}});
   Node("serial1", "serial", {{"class/serial/ix", "1"}});
   ASSERT_EQ(Rescan(), KILNOR_OK);

   int32_t uid = -1;
   // Only the index of the floppy changed, so its handle survives and its UniqueID goes from 8001
   // to 8000. The lookup by key must return the very same handle, not a new one for the same node.
   EXPECT_FALSE(KilnorHandle_IsDeleted(floppy));
   EXPECT_FALSE(KilnorHandle_IsStale(floppy));
   EXPECT_EQ(Kilnor_GetProperties(floppy, KILNOR_PROPERTY_DEVICE_UNIQUE_ID, &uid, 0), KILNOR_OK);
   EXPECT_EQ(uid, 8000);
   KilnorHandle again = DeviceByKey("floppy0");
   EXPECT_EQ(again, floppy);
   Kilnor_ReleaseHandle(again);

   EXPECT_TRUE(KilnorHandle_IsDeleted(nic));
   EXPECT_EQ(DeviceByKey("nic0"), 0);
   EXPECT_TRUE(KilnorHandle_IsDeleted(cdrom));
   KilnorHandle disk = DeviceByKey("ideDev1:0");
   EXPECT_EQ(KilnorHandle_GetType(disk), KILNOR_HANDLETYPE_DISK);
   Kilnor_ReleaseHandle(disk);
   KilnorHandle serial = DeviceByKey("serial1");
   EXPECT_NE(serial, 0);
   Kilnor_ReleaseHandle(serial);
   int n = 0;
   EXPECT_EQ(Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &n),
             KILNOR_OK);
   // Still ten: nic0 leaves, serial1 joins, and one key trades its CD-ROM for a disk.
   EXPECT_EQ(n, 10);
   for (KilnorHandle h : {floppy, nic, cdrom}) {
      Kilnor_ReleaseHandle(h);
   }
}

// A node the rescan cannot read is left out; the rest of the list still
// follows the nodes, so no device shows a placement its count does not.
TEST_F(DeviceTest, RescanLeavesOutANodeItCannotReadAndStillFollowsTheOthers)
{
   Node("ideDev1:0", "ideDev", {{"class/ideDev/ctlrIx", "1"}, {"class/ideDev/ix", "0"},
                                {"class/ideDev/subclass", "disk"}});
   Node("nic0", "nic", {{"class/nic/ix", "0"}});
   ASSERT_EQ(Rescan(), KILNOR_OK);
   KilnorHandle nic = DeviceByKey("nic0");

   /* Walked first: an index no 32-bit integer holds. */
   Node("a-ctlr", "scsiCtlr", {{"class/scsiCtlr/ix", "99999999999"}});
   // Reading the text back proves that the database accepted the value, so the error from the
   // rescan comes from using the index and not from a failed write.
   ASSERT_EQ(Get(DevPath("a-ctlr") + "class/scsiCtlr/ix"), "99999999999");
   SetAll(DevPath("ideDev1:0"), {{"class/ideDev/ctlrIx", "0"}});
   SetAll(DevPath("nic0"), {{"present", "0"}});
   EXPECT_EQ(Rescan(), KILNOR_TARN_ERROR);

   EXPECT_EQ(DeviceByKey("a-ctlr"), 0);
   EXPECT_TRUE(KilnorHandle_IsDeleted(nic));
   KilnorHandle disk = DeviceByKey("ideDev1:0");
   ASSERT_NE(disk, 0);
   int32_t ctlr = -1, uid = -1;
   // Both properties are read in one call, as pairs of property and pointer ended by 0. Moving
   // from controller 1 to controller 0 takes the UniqueID from 3002 to 3000.
   EXPECT_EQ(Kilnor_GetProperties(disk, KILNOR_PROPERTY_DEVICE_CONTROLLER_INDEX, &ctlr,
                                  KILNOR_PROPERTY_DEVICE_UNIQUE_ID, &uid, 0), KILNOR_OK);
   EXPECT_EQ(ctlr, 0);
   EXPECT_EQ(uid, 3000);
   int onIde0 = -1, onIde1 = -1, all = -1;
   EXPECT_EQ(Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_IDE, 0, KILNOR_DEVICEKIND_ANY, &onIde0),
             KILNOR_OK);
   EXPECT_EQ(Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_IDE, 1, KILNOR_DEVICEKIND_ANY, &onIde1),
             KILNOR_OK);
   EXPECT_EQ(Kilnor_GetNumDevices(vm, KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY, &all),
             KILNOR_OK);
   // The counts must agree with the placement just read: the disk is on IDE 0 and none is left on
   // IDE 1. The total is 1 because nic0 was dropped and a-ctlr never got a handle.
   EXPECT_EQ(onIde0, 1);
   EXPECT_EQ(onIde1, 0);
   EXPECT_EQ(all, 1);
   Kilnor_ReleaseHandle(disk);
   Kilnor_ReleaseHandle(nic);
}

TEST_F(DeviceTest, ConnectedStateFollowsTheRemovableDeviceEntry)
{
   Node("ideDev1:0", "ideDev", {{"class/ideDev/ctlrIx", "1"}, {"class/ideDev/subclass", "cdrom"}});
   Node("floppy0", "floppy");
   Node("serial0", "serial");
   // The entry's key differs in case from the node's key and must still match it, as the TRUE
   // expected for ideDev1:0 shows.
   SetAll(NewElem(vmPath + "ryx/remDev/#"), {{"key", "IDEDEV1:0"},
                                             {"connectState/val", "connected"}});
   SetAll(NewElem(vmPath + "ryx/remDev/#"), {{"key", "floppy0"},
                                             {"connectState/val", "disconnected"}});
   ASSERT_EQ(Rescan(), KILNOR_OK);
   // serial0 has no removable device entry. Reading its state still succeeds and gives FALSE.
   struct {
      const char *key;
      Bool connected;
   } cases[] = {{"ideDev1:0", TRUE}, {"floppy0", FALSE}, {"serial0", FALSE}};
   for (const auto &c : cases) {
      KilnorHandle d = DeviceByKey(c.key);
      // Seeding with the opposite of the expected value makes a call that succeeds without writing
      // its result fail the check.
      Bool connected = !c.connected;
      EXPECT_EQ(Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_CONNECTED, &connected, 0),
                KILNOR_OK) << c.key;
      EXPECT_EQ(connected, c.connected) << c.key;
      Kilnor_ReleaseHandle(d);
   }
}

TEST_F(DeviceTest, ReleasingTheVMLeavesHeldDevicesReadingNothing)
{
   Node("floppy0", "floppy", {{"name", "Floppy 1"}});
   ASSERT_EQ(Rescan(), KILNOR_OK);
   KilnorHandle floppy = DeviceByKey("floppy0");
   char *name = nullptr;
   ASSERT_EQ(Kilnor_GetProperties(floppy, KILNOR_PROPERTY_DEVICE_NAME, &name, 0), KILNOR_OK);
   EXPECT_STREQ(name, "Floppy 1");
   free(name);
   // The fixture's VM reference is given up while the floppy is still held. Clearing vm keeps
   // TearDown from releasing the same handle twice.
   Kilnor_ReleaseHandle(vm);
   vm = 0;
   // Holding a reference does not keep the device from being marked deleted along with its VM, but
   // the reference must still be released for the active count to reach 0.
   EXPECT_TRUE(KilnorHandle_IsDeleted(floppy));
   Kilnor_ReleaseHandle(floppy);
}

// The alias gives these tests a suite name of their own. The fixture behind it aborts the edit and
// releases the copy before the base TearDown releases the VM.
typedef kilnortest::DeviceEditFixture DeviceWriteTest;

TEST_F(DeviceWriteTest, PropertyWriteSelectsClassAndMediaBelowTheEditEntry)
{
   Node("floppy0", "floppy", {{"class/floppy/ix", "0"}, {"media", "fixed"}});
   Node("ideDev0:1", "ideDev", {{"class/ideDev/ix", "1"}, {"class/ideDev/subclass", "cdrom"}});
   ASSERT_EQ(Rescan(), KILNOR_OK);
   // The rescan has to come first, because the edit copies the devices the original lists at that
   // moment and CopyOf looks them up there.
   BeginVMEdit();
   // A failed ASSERT inside BeginVMEdit returns only from that helper, so the test must stop
   // itself before it uses the copy.
   ASSERT_FALSE(HasFatalFailure());

   KilnorHandle floppy = CopyOf("floppy0");
   KilnorHandle cdrom = CopyOf("ideDev0:1");
   ASSERT_NE(floppy, 0);
   ASSERT_NE(cdrom, 0);
   // The configured media is fixed, while the start-connected value sits below removable. The
   // write therefore has to select the removable media in the entry as well as store the value.
   EXPECT_EQ(Kilnor_SetProperties(floppy, KILNOR_PROPERTY_DEVICE_START_CONNECTED, FALSE, 0),
             KILNOR_OK);
   // Setting only a name also brings the class and subclass into the entry, as the checks below
   // expect.
   EXPECT_EQ(Kilnor_SetProperties(cdrom, KILNOR_PROPERTY_DEVICE_NAME, "CD", 0), KILNOR_OK);
   std::string f = entry + "in/val/dev/#_floppy0/";
   std::string c = entry + "in/val/dev/#_ideDev0:1/";
   EXPECT_EQ(CopyGet(f + "class"), "floppy");
   EXPECT_EQ(CopyGet(f + "media"), "removable");
   EXPECT_EQ(CopyGet(f + "media/removable/startConnected"), "0");
   EXPECT_EQ(CopyGet(c + "class"), "ideDev");
   EXPECT_EQ(CopyGet(c + "class/ideDev/subclass"), "cdrom");
   EXPECT_EQ(CopyGet(c + "name"), "CD");
   /* Nothing reached the VM's configuration. */
   EXPECT_EQ(Get(DevPath("floppy0") + "media"), "fixed");

   /* The original is read-only; the copy takes writes. */
   KilnorHandle original = DeviceByKey("floppy0");
   EXPECT_EQ(Kilnor_SetProperties(original, KILNOR_PROPERTY_DEVICE_NAME, "x", 0),
             KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE);
   Kilnor_ReleaseHandle(original);
   Kilnor_ReleaseHandle(floppy);
   Kilnor_ReleaseHandle(cdrom);
}

TEST_F(DeviceWriteTest, NicValidationNeedsANicWorkingCopy)
{
   Node("nic0", "nic");
   Node("floppy0", "floppy");
   ASSERT_EQ(Rescan(), KILNOR_OK);
   BeginVMEdit();
   ASSERT_FALSE(HasFatalFailure());
   KilnorHandle nic = DeviceByKey("nic0");
   KilnorHandle nicCopy = CopyOf("nic0");
   KilnorHandle floppy = DeviceByKey("floppy0");
   // The floppy passed here is an original too, yet it gives a bad argument and not a wrong edit
   // state, so the device kind is judged before the edit state.
   for (auto validate : {KilnorNic_ValidateA, KilnorNic_ValidateB}) {
      EXPECT_EQ(validate(nicCopy), KILNOR_OK);
      EXPECT_EQ(validate(nic), KILNOR_EDIT_WRONG_STATE);
      EXPECT_EQ(validate(floppy), KILNOR_INVALID_ARG);
      EXPECT_EQ(validate(0), KILNOR_INVALID_ARG);
   }
   Kilnor_ReleaseHandle(nic);
   Kilnor_ReleaseHandle(nicCopy);
   Kilnor_ReleaseHandle(floppy);
}

TEST_F(DeviceWriteTest, PrivateNetworkNicsAreFoundAndBridged)
{
   // The index of 3 differs from the digit in the key, so the lookup below shows that it reports
   // the node's index value and not a number taken from nic0.
   Node("nic0", "nic", {{"class/nic/ix", "3"}, {"class/nic/hostif", "pvn"},
                        {"class/nic/hostif/pvn/pvnID", "52 1e 67"}});
   Node("nic1", "nic", {{"class/nic/ix", "1"}, {"class/nic/hostif", "nat"}});
   Node("nic2", "nic", {{"class/nic/ix", "2"}, {"class/nic/hostif", "pvn"},
                        {"class/nic/hostif/pvn/pvnID", "aa"}});
   SetAll(DevPath("nic2"), {{"present", "0"}});
   ASSERT_EQ(Rescan(), KILNOR_OK);
   // The segment is compared without regard to case but as a whole, so 52 alone does not match.
   // The segment aa belongs only to nic2, which is not present and is passed over.
   struct {
      const char *segment;
      Bool found;
      int32_t index;
   } cases[] = {{"52 1E 67", TRUE, 3}, {"aa", FALSE, -1}, {"52", FALSE, -1}};
   for (const auto &c : cases) {
      Bool found = !c.found;
      int32_t index = -1;
      EXPECT_EQ(KilnorVM_FindNicOnLanSegment(vm, c.segment, &found, &index), KILNOR_OK);
      EXPECT_EQ(found, c.found) << c.segment;
      EXPECT_EQ(index, c.index) << c.segment;
   }

   EXPECT_EQ(KilnorVM_BridgePrivateNetworkNics(vm), KILNOR_EDIT_WRONG_STATE);
   BeginVMEdit();
   ASSERT_FALSE(HasFatalFailure());
   EXPECT_EQ(KilnorVM_BridgePrivateNetworkNics(vmCopy), KILNOR_OK);
   // The change shows at the device's configuration path within the copy's transaction, not below
   // the edit entry as with property writes. Only the present private network NIC is changed: nic1
   // stays on nat, and the absent nic2 keeps pvn.
   EXPECT_EQ(CopyGet(DevPath("nic0") + "class/nic/hostif"), "bridged");
   EXPECT_EQ(CopyGet(DevPath("nic1") + "class/nic/hostif"), "nat");
   EXPECT_EQ(CopyGet(DevPath("nic2") + "class/nic/hostif"), "pvn");
   // The test's own context still reads the old value because the copy's transaction has not been
   // committed.
   EXPECT_EQ(Get(DevPath("nic0") + "class/nic/hostif"), "pvn");
}

}  // namespace

/*
 * Device backings: the kind a device's node names (host interface ignoring
 * case, client devices, NIC network names), backing properties with their
 * value maps, and replacing the backing of a device working copy.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "kilnorDeviceFixture.h"

namespace {

using kilnortest::DeviceEditFixture;
using kilnortest::DeviceFixture;
using kilnortest::Values;

// The alias gives the tests below their suite name while the shared fixture supplies Node, Rescan,
// DeviceByKey and BackingType. GoogleTest builds a new fixture object for every TEST_F, so nodes
// written by one test are not carried by the fixture object into the next.
typedef DeviceFixture BackingTest;

// All nodes are written first, one rescan turns them into devices, and only then is each backing
// kind compared with its row. The second half changes one node and rescans, using the handles
// themselves to tell a replaced backing from a kept one.
TEST_F(BackingTest, KindComesFromTheNode)
{
   // Each row describes one node and the backing kind it must give. For ideDev0:0 the interface
   // "device" together with clientDevice "1" gives the remote kind, while ideDev0:1 has the same
   // interface without clientDevice and gives the plain device kind.
   struct {
      const char *key;
      const char *cls;
      // Pairs of a path below the device's node and the value stored there. Serial, parallel and
      // floppy nodes keep hostif directly under their class, whereas ideDev nodes and the SCSI
      // disk keep it one level deeper, under the subclass.
      Values extra;
      // KILNOR_BACKING_NONE is a valid outcome here: it is expected for the serial port without a
      // host interface and for the two controllers.
      int expected;
   } cases[] = {
      {"serial0", "serial", {{"class/serial/hostif", "pipe"}}, KILNOR_HANDLETYPE_VD_PIPE_BACKING},
      {"serial1", "serial", {{"class/serial/hostif", "file"}}, KILNOR_HANDLETYPE_VD_FILE_BACKING},
      {"serial2", "serial", {{"class/serial/hostif", "device"}},
       KILNOR_HANDLETYPE_VD_DEVICE_BACKING},
      {"serial3", "serial", {}, KILNOR_BACKING_NONE},
      {"parallel0", "parallel", {{"class/parallel/hostif", "file"}},
       KILNOR_HANDLETYPE_VD_FILE_BACKING},
      {"ideDev0:0", "ideDev",
       {{"class/ideDev/subclass", "cdrom"}, {"class/ideDev/subclass/cdrom/hostif", "device"},
        {"class/ideDev/subclass/cdrom/hostif/device/clientDevice", "1"}},
       KILNOR_HANDLETYPE_VD_REMOTE_DEVICE_BACKING},
      {"ideDev0:1", "ideDev",
       {{"class/ideDev/ix", "1"}, {"class/ideDev/subclass", "cdrom"},
        {"class/ideDev/subclass/cdrom/hostif", "device"}},
       KILNOR_HANDLETYPE_VD_DEVICE_BACKING},
      {"ideDev1:0", "ideDev",
       {{"class/ideDev/ctlrIx", "1"}, {"class/ideDev/subclass", "cdrom"},
        {"class/ideDev/subclass/cdrom/hostif", "image"}},
       KILNOR_HANDLETYPE_VD_FILE_BACKING},
      {"scsiDev0:0", "scsiDev",
       {{"class/scsiDev/subclass", "disk"}, {"class/scsiDev/subclass/disk/hostif", "file"}},
       KILNOR_HANDLETYPE_VD_FILE_BACKING},
      {"scsiDev0:1", "scsiDev", {{"class/scsiDev/ix", "1"}, {"class/scsiDev/subclass", "passthru"}},
       KILNOR_HANDLETYPE_VD_DEVICE_BACKING},
      {"floppy0", "floppy", {{"class/floppy/hostif", "image"}}, KILNOR_HANDLETYPE_VD_FILE_BACKING},
      {"nic0", "nic", {}, KILNOR_HANDLETYPE_VD_LEGACY_SWITCH_BACKING},
      {"nic1", "nic", {{"class/nic/ix", "1"}, {"class/nic/networkName", "lab"}},
       KILNOR_HANDLETYPE_VD_SWITCH_BACKING},
      {"sound", "audio", {{"class/audio/emulation", "es1371"}},
       KILNOR_HANDLETYPE_VD_DEVICE_BACKING},
      {"scsiCtlr0", "scsiCtlr", {}, KILNOR_BACKING_NONE},
      {"usb", "usbCtlr", {}, KILNOR_BACKING_NONE},
   };
   for (const auto &c : cases) {
      Node(c.key, c.cls, c.extra);
   }
   // One rescan serves the whole table, so the rows must not disturb each other; each has its own
   // key. The loop below depends on its devices, hence the fatal check.
   ASSERT_EQ(Rescan(), KILNOR_OK);
   for (const auto &c : cases) {
      KilnorHandle d = DeviceByKey(c.key);
      // A zero handle ends the test here, because the backing check on the next line needs a real
      // device. The key in the message tells which row failed.
      ASSERT_NE(d, 0) << c.key;
      EXPECT_EQ(BackingType(d), c.expected) << c.key;
      Kilnor_ReleaseHandle(d);
   }

   /* A changed host interface gives a new backing at the next rescan; a kept one stays. */
   KilnorHandle serial = DeviceByKey("serial0");
   // The parallel port is the control: its node stays untouched, so its backing has to survive the
   // rescan that replaces the serial port's.
   KilnorHandle parallel = DeviceByKey("parallel0");
   KilnorHandle before = 0, kept = 0, after = 0, keptAfter = 0;
   // Both backings are fetched before the node changes, so that the old handles can be compared
   // with what the same devices give afterwards.
   ASSERT_EQ(Kilnor_GetDeviceBacking(serial, &before), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetDeviceBacking(parallel, &kept), KILNOR_OK);
   // Only serial0's interface changes, from "pipe" to "file". After the rescan its backing type
   // must therefore be the file kind and no longer the pipe kind.
   SetAll(DevPath("serial0"), {{"class/serial/hostif", "file"}});
   ASSERT_EQ(Rescan(), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetDeviceBacking(serial, &after), KILNOR_OK);
   ASSERT_EQ(Kilnor_GetDeviceBacking(parallel, &keptAfter), KILNOR_OK);
   // The test still holds its reference to the old backing, which is why the handle can be asked
   // whether it was deleted. Releasing it before this line would leave nothing to ask.
   EXPECT_TRUE(KilnorHandle_IsDeleted(before));
   EXPECT_EQ(KilnorHandle_GetType(after), KILNOR_HANDLETYPE_VD_FILE_BACKING);
   // Equal handles, not merely equal types, prove that the rescan kept the existing backing
   // object.
   EXPECT_EQ(keptAfter, kept);
   // The values of kept and keptAfter are the same, but they come from two calls that are balanced
   // separately, so both appear in this list.
   for (KilnorHandle h : {serial, parallel, before, kept, after, keptAfter}) {
      Kilnor_ReleaseHandle(h);
   }
   KilnorHandle vmHandle = vm;
   // Starting at 1 makes the last check meaningful: the 0 found after the refused call can only
   // have been written by that call.
   KilnorHandle none = 1;
   EXPECT_EQ(Kilnor_GetDeviceBacking(vmHandle, &none), KILNOR_INVALID_ARG);
   EXPECT_EQ(none, 0);
}

// Adds one schema node to a bare database, taking a negative result as failure. ASSERT_GE needs a
// function returning void, and when it fails it leaves only this helper, not the test that called
// it.
void
Declare(TarnDb *db, const char *path, TarnDataType type)
{
   TarnSchemaInfo si;
   // Clearing the structure first gives every member not assigned below a defined zero value
   // instead of stack contents.
   memset(&si, 0, sizeof si);
   // Set permission is needed because the test rewrites these nodes for every row, and read
   // permission because the kind is then read back from them.
   si.flags = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
   si.dataType = type;
   ASSERT_GE(Tarn_AddSchema(db, path, &si), 0) << path;
}

/*
 * The configuration's schema accepts only its own spelling of a host
 * interface; the kind read from a node of free text shows that any other
 * spelling is matched too.
 */
TEST(BackingKind, HostInterfaceNamesMatchWithoutRegardToCase)
{
   // A plain TEST has no fixture to start anything, so the handle table and the device layer are
   // set up here, before the first record is created.
   ASSERT_EQ(KilnorHandles_Init(), KILNOR_OK);
   KilnorDevice_Setup();
   TarnDb *db = nullptr;
   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   // Parents are declared before their children: "/n/" first, then "/n/hostif/", then what lies
   // below it. The hostif node holds a string and has children of its own at the same time.
   Declare(db, "/n/", TARN_TYPE_NONE);
   Declare(db, "/n/hostif/", TARN_TYPE_STR);
   Declare(db, "/n/hostif/device/", TARN_TYPE_NONE);
   Declare(db, "/n/hostif/device/clientDevice/", TARN_TYPE_BOOL);
   Declare(db, "/n/networkName/", TARN_TYPE_STR);
   TarnCtx *ctx = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   // Every row reuses the single node "/n/" and varies the device kind with it. The kind decides
   // how the values are read: "file" gives a disk a file backing but leaves a USB controller with
   // none.
   struct {
      int device;
      const char *hostIf;
      // Matters only for some kinds. With the flag set, "DEVICE" on a CD-ROM gives the remote
      // device backing, but "Device" on a serial port still gives the plain device backing.
      bool client;
      // Used by the NIC rows: the one with network "lab" gives the switch backing, and the one
      // with host interface "bridged" gives the legacy switch backing.
      const char *network;
      int expected;
   } cases[] = {
      {KILNOR_HANDLETYPE_SERIAL_PORT, "PIPE", false, "", KILNOR_HANDLETYPE_VD_PIPE_BACKING},
      {KILNOR_HANDLETYPE_SERIAL_PORT, "pipe", false, "", KILNOR_HANDLETYPE_VD_PIPE_BACKING},
      {KILNOR_HANDLETYPE_SERIAL_PORT, "", false, "", KILNOR_BACKING_NONE},
      {KILNOR_HANDLETYPE_SERIAL_PORT, "tunnel", false, "", KILNOR_BACKING_NONE},
      {KILNOR_HANDLETYPE_SERIAL_PORT, "Device", true, "", KILNOR_HANDLETYPE_VD_DEVICE_BACKING},
      {KILNOR_HANDLETYPE_CDROM, "DEVICE", true, "", KILNOR_HANDLETYPE_VD_REMOTE_DEVICE_BACKING},
      {KILNOR_HANDLETYPE_FLOPPY, "device", false, "", KILNOR_HANDLETYPE_VD_DEVICE_BACKING},
      {KILNOR_HANDLETYPE_FLOPPY, "Image", false, "", KILNOR_HANDLETYPE_VD_FILE_BACKING},
      {KILNOR_HANDLETYPE_DISK, "FILE", false, "", KILNOR_HANDLETYPE_VD_FILE_BACKING},
      {KILNOR_HANDLETYPE_NIC, "bridged", false, "", KILNOR_HANDLETYPE_VD_LEGACY_SWITCH_BACKING},
      {KILNOR_HANDLETYPE_NIC, "", false, "lab", KILNOR_HANDLETYPE_VD_SWITCH_BACKING},
      {KILNOR_HANDLETYPE_SCSI_GENERIC, "", false, "", KILNOR_HANDLETYPE_VD_DEVICE_BACKING},
      {KILNOR_HANDLETYPE_USB_CONTROLLER, "file", false, "", KILNOR_BACKING_NONE},
   };
   for (const auto &c : cases) {
      // All three values are written in every round, so a row never sees the interface, flag or
      // network left over from the row before it.
      ASSERT_EQ(Tarn_Set(ctx, "/n/hostif", c.hostIf), TARN_S_OK);
      ASSERT_EQ(Tarn_SetBool(ctx, "/n/hostif/device/clientDevice", c.client), TARN_S_OK);
      ASSERT_EQ(Tarn_Set(ctx, "/n/networkName", c.network), TARN_S_OK);
      // The record is made by hand instead of by a rescan; it gets just the two things the kind
      // lookup reads from, a context and a path.
      KilnorHandleRecord *rec = KilnorHandle_Create(c.device, NULL, NULL, NULL);
      ASSERT_NE(rec, nullptr);
      // The id is copied out because the record is given up through its handle at the end of the
      // round, after which rec must not be used.
      KilnorHandle h = rec->id;
      ASSERT_EQ(Tarn_AllocCtx(db, &rec->tarnCtx), TARN_S_OK);   /* freed with the record */
      rec->tarnPath = Util_SafeStrdup("/n/");
      int kind = 0;
      EXPECT_EQ(KilnorDevice_BackingKindFromTarn(rec, &kind), KILNOR_OK) << c.hostIf;
      EXPECT_EQ(kind, c.expected) << c.device << " " << c.hostIf;
      Kilnor_ReleaseHandle(h);
   }
   // A count of 0 shows that each round's release really destroyed its record, and with it the
   // record's own context. This has to hold before the database below is let go.
   EXPECT_EQ(KilnorHandles_GetActiveCount(), 0);
   // The writing context belongs to the database, so it is freed before the database is released.
   Tarn_FreeCtx(ctx);
   Tarn_ReleaseDb(db);
}

// Four nodes cover the stored value, the mapped value, the default and the lookup by device and
// backing kind. The last part checks the two maps of one descriptor directly, without a device.
TEST_F(BackingTest, PropertiesReadThroughTheirValueMaps)
{
   Node("serial0", "serial", {{"class/serial/hostif", "pipe"},
                              {"class/serial/hostif/pipe/filePath", "/tmp/com1"},
                              {"class/serial/hostif/pipe/endPoint", "client"}});
   // This node leaves endPoint unset on purpose. Reading the end point is still expected to
   // succeed and to give "SERVER", so that row tests the default, while serial0 tests the stored
   // "client".
   Node("serial1", "serial", {{"class/serial/ix", "1"}, {"class/serial/hostif", "pipe"}});
   Node("ideDev0:0", "ideDev", {{"class/ideDev/subclass", "cdrom"},
                                {"class/ideDev/subclass/cdrom/hostif", "image"},
                                {"class/ideDev/subclass/cdrom/hostif/image/filePath", "/i.iso"}});
   Node("nic0", "nic", {{"class/nic/hostif", "custom"}, {"class/nic/hostif/custom/kobla", "k3"}});
   ASSERT_EQ(Rescan(), KILNOR_OK);

   // Each row reads one property from the backing of the device with that key. For example serial0
   // stores "client", and the value map turns it into "CLIENT" for the caller; file paths come
   // through unchanged.
   struct {
      const char *key;
      int id;
      const char *expected;
   } cases[] = {
      {"serial0", KILNOR_PROPERTY_BACKING_PIPE_END_POINT, "CLIENT"},
      {"serial0", KILNOR_PROPERTY_BACKING_PIPE_FILE, "/tmp/com1"},
      {"serial1", KILNOR_PROPERTY_BACKING_PIPE_END_POINT, "SERVER"},
      {"ideDev0:0", KILNOR_PROPERTY_BACKING_FILE, "/i.iso"},
      {"nic0", KILNOR_PROPERTY_BACKING_HOST_IF, "custom"},
      {"nic0", KILNOR_PROPERTY_BACKING_CUSTOM_NET, "k3"},
   };
   for (const auto &c : cases) {
      KilnorHandle d = DeviceByKey(c.key);
      KilnorHandle b = 0;
      ASSERT_EQ(Kilnor_GetDeviceBacking(d, &b), KILNOR_OK);
      char *v = nullptr;
      // The trailing 0 ends the list of property ids. Because v starts as null, a failed read
      // makes the string comparison fail instead of comparing an uninitialised pointer.
      EXPECT_EQ(Kilnor_GetProperties(b, c.id, &v, 0), KILNOR_OK) << c.key << " " << c.id;
      EXPECT_STREQ(v, c.expected) << c.key << " " << c.id;
      // The string belongs to the caller once it is returned, so every round frees its own.
      free(v);
      Kilnor_ReleaseHandle(b);
      Kilnor_ReleaseHandle(d);
   }
   /* A property of another pair is not the backing's. */
   KilnorHandle d = DeviceByKey("ideDev0:0");
   KilnorHandle b = 0;
   ASSERT_EQ(Kilnor_GetDeviceBacking(d, &b), KILNOR_OK);
   char *v = nullptr;
   // The CD-ROM has an image, so its pair is CD-ROM with file backing. The host device property
   // belongs to the device backing and is therefore not recognised here, although the id itself
   // exists.
   EXPECT_EQ(Kilnor_GetProperties(b, KILNOR_PROPERTY_BACKING_HOST_DEVICE, &v, 0),
             KILNOR_UNRECOGNIZED_PROPERTY);
   KilnorHandleRecord *rec = KilnorHandle_Find(d, 0, NULL);
   char *path = nullptr;
   // The same path as through the property, this time asked of the device record directly; the
   // result is again a string the caller frees.
   EXPECT_EQ(KilnorDevice_GetBackingFilePath(rec, &path), KILNOR_OK);
   EXPECT_STREQ(path, "/i.iso");
   free(path);
   Kilnor_ReleaseHandle(b);
   Kilnor_ReleaseHandle(d);

   /* The legacy switch's names: the stored form and the one callers see. */
   const KilnorPropertyDesc *table = nullptr;
   // The table depends on both the device kind and the backing kind, so the NIC's legacy switch
   // has to be named by the pair.
   ASSERT_EQ(KilnorBacking_FindPropertyTable(KILNOR_HANDLETYPE_NIC,
                                             KILNOR_HANDLETYPE_VD_LEGACY_SWITCH_BACKING, &table),
             KILNOR_OK);
   for (const char *read : {"hbznet", "HBZNET"}) {
      // The read map translates stored names into the caller's names and ignores case: both
      // spellings of the stored name must come out in the one lower-case form.
      char *mapped = KilnorProperty_MapValue(table[0].readMap, read);
      EXPECT_STREQ(mapped, "monitor_dev");
      free(mapped);
   }
   for (const char *written : {"monitor_dev", "MONITOR_DEV"}) {
      // The write map goes the opposite way. Together the two loops show that a name read by a
      // caller can be written back and ends up in its stored form.
      char *mapped = KilnorProperty_MapValue(table[0].writeMap, written);
      EXPECT_STREQ(mapped, "hbznet");
      free(mapped);
   }
   // A value without an entry in the map is passed through. It still comes back as a separate
   // allocation, so it is freed like a mapped one.
   char *unchanged = KilnorProperty_MapValue(table[0].readMap, "bridged");
   EXPECT_STREQ(unchanged, "bridged");
   free(unchanged);
}

// This fixture adds the VM working copy: BeginVMEdit starts it, CopyOf finds a device in it, and
// CopyGet reads through it, with entry as the path of the edit entry.
typedef DeviceEditFixture RebackingTest;

// The refused replacements run first and the one accepted replacement last. Afterwards the test
// reads the edit entry, then writes through the new backing and through a copied one to see where
// those writes land.
TEST_F(RebackingTest, ReplacingABackingWritesTheNewHostInterface)
{
   Node("ideDev0:0", "ideDev", {{"class/ideDev/subclass", "cdrom"},
                                {"class/ideDev/subclass/cdrom/hostif", "image"},
                                {"class/ideDev/subclass/cdrom/hostif/image/filePath", "/i.iso"}});
   Node("scsiDev0:0", "scsiDev", {{"class/scsiDev/subclass", "disk"},
                                  {"class/scsiDev/subclass/disk/hostif", "file"}});
   Node("nic0", "nic");
   Node("scsiCtlr0", "scsiCtlr");
   ASSERT_EQ(Rescan(), KILNOR_OK);
   BeginVMEdit();
   // An ASSERT that fails inside BeginVMEdit leaves only that helper. This check stops the test
   // itself before it uses a working copy that was never made.
   ASSERT_FALSE(HasFatalFailure());
   KilnorHandle cdrom = CopyOf("ideDev0:0");
   KilnorHandle disk = CopyOf("scsiDev0:0");
   KilnorHandle nic = CopyOf("nic0");
   KilnorHandle ctlr = CopyOf("scsiCtlr0");
   ASSERT_NE(cdrom, 0);

   KilnorHandle hostCd = 0, fileWithDevice = 0, custom = 0, odd = 0;
   ASSERT_EQ(KilnorPropertyList_CreateWithValues(&hostCd, KILNOR_PROPERTY_BACKING_HOST_DEVICE,
                                                 "/dev/cdrom", 0),
             KILNOR_OK);
   // Two properties from different backing kinds in one list: the file name fits the file backing,
   // the host device does not, so the whole list is refused.
   ASSERT_EQ(KilnorPropertyList_CreateWithValues(&fileWithDevice, KILNOR_PROPERTY_BACKING_FILE,
                                                 "/j.iso", KILNOR_PROPERTY_BACKING_HOST_DEVICE,
                                                 "/dev/cdrom", 0),
             KILNOR_OK);
   // "custom" is an accepted host interface but needs the name of the custom network too, which
   // this list leaves out. The next list holds a name that is not accepted at all, so the two fail
   // with different errors.
   ASSERT_EQ(KilnorPropertyList_CreateWithValues(&custom, KILNOR_PROPERTY_BACKING_HOST_IF,
                                                 "custom", 0),
             KILNOR_OK);
   ASSERT_EQ(KilnorPropertyList_CreateWithValues(&odd, KILNOR_PROPERTY_BACKING_HOST_IF,
                                                 "tunnel", 0),
             KILNOR_OK);

   // The disk and the controller are refused for what they are, whatever the list holds. The
   // CD-ROM and NIC rows fail on the kind or on the list, and the final row is the only one that
   // succeeds.
   struct {
      KilnorHandle device;
      int kind;
      KilnorHandle list;
      KilnorError expected;
   } cases[] = {
      {disk, KILNOR_HANDLETYPE_VD_DEVICE_BACKING, hostCd, KILNOR_ERROR_BACKING_NOT_CHANGEABLE},
      {ctlr, KILNOR_HANDLETYPE_VD_DEVICE_BACKING, hostCd, KILNOR_ERROR_BACKING_NOT_CHANGEABLE},
      {cdrom, KILNOR_BACKING_NONE, hostCd, KILNOR_INVALID_ARG},
      {cdrom, KILNOR_HANDLETYPE_VD_PIPE_BACKING, hostCd, KILNOR_INVALID_ARG},
      {cdrom, KILNOR_HANDLETYPE_VD_FILE_BACKING, fileWithDevice, KILNOR_UNRECOGNIZED_PROPERTY},
      {nic, KILNOR_HANDLETYPE_VD_LEGACY_SWITCH_BACKING, custom, KILNOR_MISSING_REQUIRED_PROPERTY},
      {nic, KILNOR_HANDLETYPE_VD_LEGACY_SWITCH_BACKING, odd, KILNOR_INVALID_PROPERTY_VALUE},
      {nic, KILNOR_HANDLETYPE_VD_SWITCH_BACKING, hostCd, KILNOR_UNRECOGNIZED_PROPERTY},
      {cdrom, KILNOR_HANDLETYPE_VD_DEVICE_BACKING, hostCd, KILNOR_OK},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Kilnor_SetDeviceBacking(c.device, c.kind, c.list), c.expected) << c.kind;
   }
   // Values of an edit lie below the edit entry, under "in/val/dev/#_" and the device's key, not
   // in the VM's configuration.
   std::string node = entry + "in/val/dev/#_ideDev0:0/class/ideDev/subclass/cdrom/";
   EXPECT_EQ(CopyGet(node + "hostif"), "device");
   EXPECT_EQ(CopyGet(node + "hostif/device/hostdev"), "/dev/cdrom");
   // The list named only the host device. The 0 is written by the replacement itself and keeps
   // this backing a plain device one, since clientDevice 1 would make a CD-ROM's backing remote.
   EXPECT_EQ(CopyGet(node + "hostif/device/clientDevice"), "0");
   EXPECT_EQ(BackingType(cdrom), KILNOR_HANDLETYPE_VD_DEVICE_BACKING);

   /* The new backing is a working copy whose writes select its host interface. */
   KilnorHandle b = 0;
   ASSERT_EQ(Kilnor_GetDeviceBacking(cdrom, &b), KILNOR_OK);
   EXPECT_TRUE(KilnorHandle_IsWorkingCopy(b));
   EXPECT_EQ(Kilnor_SetProperties(b, KILNOR_PROPERTY_BACKING_EXCLUSIVE, TRUE, 0), KILNOR_OK);
   // The write goes below hostif/device, the interface chosen by the replacement, and the Bool
   // TRUE is stored as "1".
   EXPECT_EQ(CopyGet(node + "hostif/device/exclusive"), "1");
   Kilnor_ReleaseHandle(b);

   /* A device copy's backing is a copy of the original's and writes the edit entry too. */
   KilnorHandle nicBacking = 0;
   ASSERT_EQ(Kilnor_GetDeviceBacking(nic, &nicBacking), KILNOR_OK);
   EXPECT_EQ(KilnorHandle_GetType(nicBacking), KILNOR_HANDLETYPE_VD_LEGACY_SWITCH_BACKING);
   EXPECT_EQ(Kilnor_SetProperties(nicBacking, KILNOR_PROPERTY_BACKING_HOST_IF, "nat", 0),
             KILNOR_OK);
   // Setting one backing property also put the device's class into the edit entry, so the hostif
   // value beside it can be read as that of a NIC.
   EXPECT_EQ(CopyGet(entry + "in/val/dev/#_nic0/class"), "nic");
   EXPECT_EQ(CopyGet(entry + "in/val/dev/#_nic0/class/nic/hostif"), "nat");
   Kilnor_ReleaseHandle(nicBacking);

   for (KilnorHandle h : {cdrom, disk, nic, ctlr, hostCd, fileWithDevice, custom, odd}) {
      Kilnor_ReleaseHandle(h);
   }
}

}  // namespace

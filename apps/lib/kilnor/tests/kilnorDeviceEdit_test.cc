/*
 * Device edits of a VM working copy: the controller, limit and slot rules,
 * the nodes an add writes below the edit entry, removal and connection, and
 * the refusal of every edit on a VM that is not a working copy.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../../../tests/peers/peerUtil.h"
#include "kilnor/kilnorDeviceEdit.h"
#include "kilnorDeviceFixture.h"

namespace {

using kilnortest::Values;

/* A device list: (id, int) pairs; strings and bools through the helpers below. */
struct List {
   // Owned by this object and released in the destructor. A copied List would hold the same handle
   // and release it a second time, so lists are passed by reference.
   KilnorHandle h = 0;
   // Property lists are built from id and value pairs closed by the id 0. Giving only the 0
   // creates an empty list, to which the helpers below add.
   List() { EXPECT_EQ(KilnorPropertyList_CreateWithValues(&h, 0), KILNOR_OK); }
   ~List() { Kilnor_ReleaseHandle(h); }
   // Returns the list itself so that calls can be chained, as in list.Int(506, adapter).Int(505,
   // 0). The id is printed when the library refuses the value.
   List &Int(int id, int32_t v)
   {
      EXPECT_EQ(KilnorPropertyList_AddValues(h, id, v, 0), KILNOR_OK) << id;
      return *this;
   }
   List &Str(int id, const char *v)
   {
      EXPECT_EQ(KilnorPropertyList_AddValues(h, id, v, 0), KILNOR_OK) << id;
      return *this;
   }
   // The value travels through a variable argument list, so the Bool is passed explicitly as an
   // int.
   List &Flag(int id, Bool v)
   {
      EXPECT_EQ(KilnorPropertyList_AddValues(h, id, (int)v, 0), KILNOR_OK) << id;
      return *this;
   }
};

// Combines the edit fixture with a standard VM and a short way to add devices. Add and Count work
// on the VM's working copy, and In reads what an edit has written below its entry.
struct DeviceEditTest : kilnortest::DeviceEditFixture {
   /* An IDE CD-ROM at 0:0, a SCSI controller 0, a floppy 0 and a NIC 0. */
   void FillVM()
   {
      // These indexes and slot numbers are the starting point for the expectations below. Slots 0
      // to 2 are in use, so the next added NIC gets slotNum 3, and each kind's index 0 is taken
      // too.
      Node("ideDev0:0", "ideDev", {{"class/ideDev/ctlrIx", "0"}, {"class/ideDev/ix", "0"},
                                   {"class/ideDev/subclass", "cdrom"}});
      Node("scsiCtlr0", "scsiCtlr", {{"class/scsiCtlr/ix", "0"}, {"slotNum", "0"}});
      Node("floppy0", "floppy", {{"class/floppy/ix", "0"}, {"slotNum", "1"}});
      Node("nic0", "nic", {{"class/nic/ix", "0"}, {"slotNum", "2"}});
      ASSERT_EQ(Rescan(), KILNOR_OK);
      // The edit starts only after the rescan, so the working copy already contains the four
      // devices. A caller has to check HasFatalFailure, as a failed ASSERT in here returns just to
      // the test.
      BeginVMEdit();
   }

   /* Adds a device without backing list needs (controllers) or with an empty one. */
   KilnorError Add(int kind, const List &list, KilnorHandle *out = nullptr)
   {
      List backing;
      // A NIC gets a switch backing, a disk a file backing, and every other kind a device backing.
      // The branches below fill in the one property that goes with the chosen kind, and tests
      // needing another backing call Kilnor_AddDevice themselves.
      int backingKind = kind == KILNOR_HANDLETYPE_NIC ? KILNOR_HANDLETYPE_VD_SWITCH_BACKING
                        : kind == KILNOR_HANDLETYPE_DISK ? KILNOR_HANDLETYPE_VD_FILE_BACKING
                                                          : KILNOR_HANDLETYPE_VD_DEVICE_BACKING;
      if (kind == KILNOR_HANDLETYPE_DISK) {
         backing.Str(KILNOR_PROPERTY_BACKING_FILE, "/vms/a/d.rydk");
      } else if (kind == KILNOR_HANDLETYPE_NIC) {
         backing.Str(KILNOR_PROPERTY_BACKING_NETWORK_NAME, "bridged");
      } else {
         backing.Str(KILNOR_PROPERTY_BACKING_HOST_DEVICE, "/dev/null");
      }
      // The out pointer may be null when a test is interested only in the result. Otherwise the
      // caller receives a handle that it has to release.
      return Kilnor_AddDevice(vmCopy, kind, list.h, backingKind, backing.h, out);
   }

   int Count(int adapter, int controller, int kind)
   {
      // With -1 as the start value a call that fails without writing cannot pass for a count of 0.
      int n = -1;
      EXPECT_EQ(Kilnor_GetNumDevices(vmCopy, adapter, controller, kind, &n), KILNOR_OK);
      return n;
   }

   // Builds the path of a value inside the edit entry; the argument begins with "#_" and the key
   // of the device.
   std::string In(const std::string &rest) { return CopyGet(entry + "in/val/dev/" + rest); }
};

// The rows share one working copy and build on each other, so their order is part of the test: a
// device accepted in one row uses up the slot or the limit that a later row runs into.
TEST_F(DeviceEditTest, AddRulesForControllersLimitsAndSlots)
{
   FillVM();
   ASSERT_FALSE(HasFatalFailure());
   const int IDE = KILNOR_ADAPTER_IDE, SCSI = KILNOR_ADAPTER_SCSI;
   // As an example, the first row puts a disk on IDE controller 0, where the CD-ROM holds position
   // 0, and gets ideDev0:1. The second row asks for the same controller, now full, and gets the
   // no-free-slot error.
   struct Case {
      const char *what;
      int kind;
      // Property ids with their values: 506 carries the adapter, 505 the controller and 504 the
      // requested slot. A kind that needs none of them has an empty list.
      std::vector<std::pair<int, int32_t>> ints;
      KilnorError expected;
      const char *node;   /* the new node's key, when added */
   } cases[] = {
      {"IDE disk takes the free slot", 100, {{506, IDE}, {505, 0}}, KILNOR_OK, "ideDev0:1"},
      {"third device on one IDE controller", 101, {{506, IDE}, {505, 0}},
       KILNOR_ERROR_NO_FREE_SLOT, nullptr},
      {"SCSI disk on controller 0", 100, {{506, SCSI}, {505, 0}}, KILNOR_OK, "scsiDev0:0"},
      {"SCSI disk without its controller", 100, {{506, SCSI}, {505, 1}},
       KILNOR_ERROR_NO_CONTROLLER, nullptr},
      {"disk without an IDE or SCSI adapter", 100, {{506, 4}, {505, 0}},
       KILNOR_ERROR_NO_CONTROLLER, nullptr},
      {"disk without adapter type", 100, {{505, 0}}, KILNOR_MISSING_REQUIRED_PROPERTY, nullptr},
      {"requested slot -2", 100, {{506, SCSI}, {505, 0}, {504, -2}}, KILNOR_INVALID_ARG, nullptr},
      {"requested slot 16 on SCSI", 100, {{506, SCSI}, {505, 0}, {504, 16}}, KILNOR_INVALID_ARG,
       nullptr},
      {"requested slot 7 on SCSI is taken when free", 100, {{506, SCSI}, {505, 0}, {504, 7}},
       KILNOR_OK, "scsiDev0:7"},
      {"requested slot already used", 101, {{506, SCSI}, {505, 0}, {504, 7}},
       KILNOR_ERROR_NO_FREE_SLOT, nullptr},
      {"generic SCSI on IDE", 103, {{506, IDE}, {505, 0}}, KILNOR_INVALID_PROPERTY_VALUE, nullptr},
      {"second floppy gets index 1", 102, {}, KILNOR_OK, "floppy1"},
      {"third floppy", 102, {}, KILNOR_ERROR_NO_FREE_SLOT, nullptr},
      {"requested slot 50 on a NIC", 104, {{504, 50}}, KILNOR_INVALID_ARG, nullptr},
      {"NIC 1", 104, {}, KILNOR_OK, "nic1"},
      {"NIC 2", 104, {}, KILNOR_OK, "nic2"},
      {"NIC 3", 104, {}, KILNOR_OK, "nic3"},
      {"fifth NIC", 104, {}, KILNOR_ERROR_NO_FREE_SLOT, nullptr},
      {"sound card", 109, {}, KILNOR_OK, "audio"},
      {"second sound card of the kind", 109, {}, KILNOR_ERROR_NO_FREE_SLOT, nullptr},
      {"USB controller", 82, {}, KILNOR_OK, "usbCtlr"},
      {"SCSI controller without its index", 80, {}, KILNOR_MISSING_REQUIRED_PROPERTY, nullptr},
      {"abstract device kind", 70, {}, KILNOR_ERROR_DEVICE_KIND_NOT_CREATABLE, nullptr},
      {"abstract sound kind", 107, {}, KILNOR_ERROR_DEVICE_KIND_NOT_CREATABLE, nullptr},
      {"kind 81", 81, {}, KILNOR_ERROR_DEVICE_KIND_NOT_CREATABLE, nullptr},
   };
   for (const Case &c : cases) {
      List list;
      // Every row builds its list anew, because an add may write into the list it is given, as the
      // chosen slot shows in the next test.
      for (const auto &p : c.ints) {
         list.Int(p.first, p.second);
      }
      KilnorHandle device = 0;
      EXPECT_EQ(Add(c.kind, list, &device), c.expected) << c.what;
      // Only accepted rows name a node. For them the new device must be marked present in the edit
      // entry, and a handle must have been handed out.
      if (c.node != nullptr) {
         EXPECT_EQ(In(std::string("#_") + c.node + "/present"), "1") << c.what;
         EXPECT_NE(device, 0) << c.what;
      }
      Kilnor_ReleaseHandle(device);
   }
   /* Nine new devices of the VM copy, none of them in the VM's configuration yet. */
   EXPECT_EQ(Count(KILNOR_ADAPTER_ANY, 0, KILNOR_DEVICEKIND_ANY), 4 + 9);
   // Both reads go to the VM's own side and not through the copy: nothing was added to its
   // configuration, and the edit has not been sent off for execution.
   EXPECT_NE(Get(DevPath("nic1") + "class"), "nic");
   EXPECT_NE(Get(entry + "op"), "setCfgState");
}

// Shows that position 7 is never picked automatically, and that the limit of fifteen devices holds
// even when that position is asked for by number.
TEST_F(DeviceEditTest, AutomaticScsiSlotsSkipSevenUpToFifteenDevices)
{
   FillVM();
   ASSERT_FALSE(HasFatalFailure());
   std::vector<int32_t> slots;
   for (int i = 0; i < 15; i++) {
      List list;
      // Only adapter and controller are given, which leaves the choice of the slot to the library.
      list.Int(506, KILNOR_ADAPTER_SCSI).Int(505, 0);
      ASSERT_EQ(Add(KILNOR_HANDLETYPE_DISK, list), KILNOR_OK) << i;
      // The slot is read back from the list passed to the add, because the add records its choice
      // there.
      int32_t slot = -1;
      EXPECT_EQ(KilnorPropertyList_GetValues(list.h, KILNOR_PROPERTY_DEVICE_SLOT, &slot, 0),
                KILNOR_OK);
      slots.push_back(slot);
   }
   // Positions 0 to 6 are seven devices and 8 to 15 are eight, fifteen in all, so every position
   // except 7 is used.
   EXPECT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15}));
   List sixteenth;
   // Slot 7 is still free and can be requested while there is room, as the rules test shows. Here
   // the device limit refuses it, not the slot.
   sixteenth.Int(506, KILNOR_ADAPTER_SCSI).Int(505, 0).Int(504, 7);
   EXPECT_EQ(Add(KILNOR_HANDLETYPE_DISK, sixteenth), KILNOR_ERROR_NO_FREE_SLOT);
}

TEST_F(DeviceEditTest, NodesCarryTheKindsKeysAndDefaults)
{
   FillVM();
   ASSERT_FALSE(HasFatalFailure());
   // The empty list leaves everything to the defaults: index 1 because nic0 exists, slot number 3
   // because 0 to 2 are used, and a generated address on a device that starts connected.
   List nic;
   ASSERT_EQ(Add(KILNOR_HANDLETYPE_NIC, nic), KILNOR_OK);
   EXPECT_EQ(In("#_nic1/class"), "nic");
   EXPECT_EQ(In("#_nic1/class/nic/ix"), "1");
   EXPECT_EQ(In("#_nic1/slotNum"), "3");
   EXPECT_EQ(In("#_nic1/class/nic/emulation"), "vlance");
   EXPECT_EQ(In("#_nic1/class/nic/addressType"), "generated");
   EXPECT_EQ(In("#_nic1/media"), "removable");
   EXPECT_EQ(In("#_nic1/media/removable/startConnected"), "1");

   List fixedNic;
   // A static address type requires the address itself. The list does not give one, so the add is
   // refused as incomplete.
   fixedNic.Str(KILNOR_PROPERTY_NIC_ADDRESS_TYPE, "static");
   EXPECT_EQ(Add(KILNOR_HANDLETYPE_NIC, fixedNic), KILNOR_MISSING_REQUIRED_PROPERTY);

   List disk;
   // Besides its place the disk sets one property of its own kind. It is stored below the
   // subclass, as "1" for TRUE, while the controller index lies directly below the class.
   disk.Int(506, KILNOR_ADAPTER_SCSI).Int(505, 0).Flag(KILNOR_PROPERTY_DISK_WRITETHRU, TRUE);
   KilnorHandle d = 0;
   ASSERT_EQ(Add(KILNOR_HANDLETYPE_DISK, disk, &d), KILNOR_OK);
   EXPECT_EQ(In("#_scsiDev0:0/class"), "scsiDev");
   EXPECT_EQ(In("#_scsiDev0:0/media"), "fixed");
   EXPECT_EQ(In("#_scsiDev0:0/class/scsiDev/ctlrIx"), "0");
   EXPECT_EQ(In("#_scsiDev0:0/class/scsiDev/subclass"), "disk");
   EXPECT_EQ(In("#_scsiDev0:0/class/scsiDev/subclass/disk/writethru"), "1");
   /* The new device reads itself from the entry and is a working copy of nothing. */
   int32_t uid = -1;
   EXPECT_EQ(Kilnor_GetProperties(d, KILNOR_PROPERTY_DEVICE_UNIQUE_ID, &uid, 0), KILNOR_OK);
   EXPECT_EQ(uid, 2000);
   EXPECT_TRUE(KilnorHandle_IsWorkingCopy(d));
   // There is no device in the VM that this one was copied from, so it has no original although it
   // is a working copy.
   EXPECT_EQ(KilnorHandle_GetOriginal(d), 0);
   Kilnor_ReleaseHandle(d);

   // For a SCSI controller the index comes from the caller and is not chosen by the add.
   // Controller 0 exists already, so 1 is the first free one.
   List ctlr;
   ctlr.Int(KILNOR_PROPERTY_SCSI_CONTROLLER_INDEX, 1)
      .Str(KILNOR_PROPERTY_SCSI_CONTROLLER_VIRTUAL_DEV, "lsilogic")
      .Str(KILNOR_PROPERTY_SCSI_CONTROLLER_SHARED_BUS, "none");
   ASSERT_EQ(Add(KILNOR_HANDLETYPE_SCSI_CONTROLLER, ctlr), KILNOR_OK);
   EXPECT_EQ(In("#_scsiCtlr1/class/scsiCtlr/ix"), "1");
   EXPECT_EQ(In("#_scsiCtlr1/class/scsiCtlr/virtualDev"), "lsilogic");
   /* An index in use (configured or added here) would write over that controller's node;
      -1 reads as no index, any other below 0 is no index at all. */
   for (int32_t taken : {0, 1, -2}) {
      // The type differs from that of the existing controller on purpose: if a refused add wrote
      // anything, "buslogic" would show up in the check after the loop.
      List again;
      again.Int(KILNOR_PROPERTY_SCSI_CONTROLLER_INDEX, taken)
         .Str(KILNOR_PROPERTY_SCSI_CONTROLLER_VIRTUAL_DEV, "buslogic")
         .Str(KILNOR_PROPERTY_SCSI_CONTROLLER_SHARED_BUS, "none");
      EXPECT_EQ(Add(KILNOR_HANDLETYPE_SCSI_CONTROLLER, again), KILNOR_INVALID_ARG) << taken;
   }
   EXPECT_EQ(In("#_scsiCtlr1/class/scsiCtlr/virtualDev"), "lsilogic");
   /* The new controller now takes disks. */
   List onOne;
   onOne.Int(506, KILNOR_ADAPTER_SCSI).Int(505, 1);
   EXPECT_EQ(Add(KILNOR_HANDLETYPE_DISK, onOne), KILNOR_OK);
   // Slots are counted per controller, so the first disk on controller 1 starts at 0 again
   // although scsiDev0:0 is in use.
   EXPECT_EQ(In("#_scsiDev1:0/class/scsiDev/ctlrIx"), "1");

   /* A backing that cannot be made fails the add and takes the node it wrote with it. */
   List noFile;
   List second;
   // Controller 1 already has a disk at 0, so this one would become scsiDev1:1. That is the node
   // the checks below expect to be gone.
   second.Int(506, KILNOR_ADAPTER_SCSI).Int(505, 1);
   EXPECT_NE(Kilnor_AddDevice(vmCopy, KILNOR_HANDLETYPE_DISK, second.h,
                              KILNOR_HANDLETYPE_VD_FILE_BACKING, noFile.h, nullptr),
             KILNOR_OK);
   std::string node = entry + "in/val/dev/#_scsiDev1:1/";
   EXPECT_NE(Tarn_IsSet(copyRec->tarnCtx, node.c_str()), TARN_S_OK);
   // The failed disk must not stay in the working copy's device list either; the one counted is
   // the disk added before it.
   EXPECT_EQ(Count(KILNOR_ADAPTER_SCSI, 1, KILNOR_HANDLETYPE_DISK), 1);
}

// Goes through removal and connection for three sorts of device: one copied from the
// configuration, one that belongs to the original VM, and one added during this edit.
TEST_F(DeviceEditTest, RemoveAndConnect)
{
   FillVM();
   ASSERT_FALSE(HasFatalFailure());
   KilnorHandle nic = CopyOf("nic0");
   KilnorHandle cdrom = CopyOf("ideDev0:0");
   // This handle comes from the original VM, not from its copy. The copy does not list it, so both
   // a removal and a connection through the copy must fail.
   KilnorHandle original = DeviceByKey("floppy0");
   ASSERT_NE(nic, 0);
   ASSERT_NE(cdrom, 0);

   /* A NIC has no files; the refusal keeps it. */
   EXPECT_EQ(Kilnor_RemoveDevice(vmCopy, nic, TRUE), KILNOR_INVALID_ARG);
   EXPECT_EQ(Kilnor_RemoveDevice(vmCopy, original, FALSE), KILNOR_ERROR_DEVICE_NOT_FOUND);
   // The two refused removals left the NIC in the list, which shows that asking for its files
   // fails before anything is taken out.
   EXPECT_EQ(Count(KILNOR_ADAPTER_NONE, 0, KILNOR_HANDLETYPE_NIC), 1);
   EXPECT_EQ(Kilnor_RemoveDevice(vmCopy, nic, FALSE), KILNOR_OK);
   // A configured device is not erased from the edit entry but marked with present "0". The check
   // on DevPath further down confirms that the configuration itself still says "1".
   EXPECT_EQ(In("#_nic0/present"), "0");
   EXPECT_EQ(Count(KILNOR_ADAPTER_NONE, 0, KILNOR_HANDLETYPE_NIC), 0);
   // The test's own reference keeps the handle usable for this question after the device has left
   // the working copy.
   EXPECT_TRUE(KilnorHandle_IsDeleted(nic));
   EXPECT_EQ(Get(DevPath("nic0") + "present"), "1");

   /* One added here lies outside the configuration: nothing there to mark. */
   KilnorHandle added = 0;
   List list;
   ASSERT_EQ(Add(KILNOR_HANDLETYPE_NIC, list, &added), KILNOR_OK);
   EXPECT_EQ(Kilnor_RemoveDevice(vmCopy, added, FALSE), KILNOR_TARN_ERROR);
   EXPECT_EQ(Kilnor_ConnectDevice(vmCopy, added, TRUE), KILNOR_INVALID_ARG);
   /* A device the copy does not list is refused like a removal, and asks for nothing. */
   EXPECT_EQ(Kilnor_ConnectDevice(vmCopy, original, TRUE), KILNOR_ERROR_DEVICE_NOT_FOUND);

   EXPECT_EQ(Kilnor_ConnectDevice(vmCopy, cdrom, TRUE), KILNOR_OK);
   /* One element of "in/remDev/#" names the device's key. */
   std::vector<std::string> requests;
   TarnCtx *c = copyRec->tarnCtx;
   // The walk starts at the list's "#" position, and each step asks for the sibling after the
   // current one, so the first step yields the first request.
   std::string cur = entry + "in/remDev/#";
   for (;;) {
      char next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      // The entry is made the current path again in each round, because CopyGet at the end of the
      // previous round works through the same context and could have moved it.
      ASSERT_EQ(Tarn_SetCurrentPath(c, entry.c_str()), TARN_S_OK);
      if (Tarn_GetNextSibling(c, cur.c_str(), next) != TARN_S_OK) {
         break;
      }
      // The sibling is turned into an absolute path, so that cur stays valid as a starting point
      // whatever the current path is.
      ASSERT_EQ(Tarn_GetAbsPath(c, next, abs), TARN_S_OK);
      cur = abs;
      // The child names are appended directly, so the element's path must end in exactly one
      // slash.
      std::string e = cur.back() == '/' ? cur : cur + "/";
      requests.push_back(CopyGet(e + "key") + "=" + CopyGet(e + "connected"));
   }
   // Exactly one request is expected: the CD-ROM's, with connected 1. The two refused connections
   // must not have left an element behind.
   EXPECT_EQ(requests, (std::vector<std::string>{"ideDev0:0=1"}));

   for (KilnorHandle h : {nic, cdrom, original, added}) {
      Kilnor_ReleaseHandle(h);
   }
}

TEST_F(DeviceEditTest, EveryEditNeedsAVMWorkingCopy)
{
   FillVM();
   ASSERT_FALSE(HasFatalFailure());
   KilnorHandle floppy = DeviceByKey("floppy0");
   List list;
   int32_t out = 0;
   Bool flag = FALSE;
   const char *name = nullptr;
   char *path = nullptr;
   // The calls run while the table is being filled, in the order of the rows, and the loop
   // afterwards only compares the stored results. All of them are given the original VM instead of
   // its copy.
   struct {
      const char *what;
      KilnorError err;
   } cases[] = {
      {"add", Kilnor_AddDevice(vm, KILNOR_HANDLETYPE_NIC, list.h, 0, 0, nullptr)},
      {"remove", Kilnor_RemoveDevice(vm, floppy, FALSE)},
      {"connect", Kilnor_ConnectDevice(vm, floppy, TRUE)},
      {"controller", KilnorVM_CheckController(vm, KILNOR_HANDLETYPE_DISK, list.h, &flag)},
      {"limit", KilnorVM_CheckDeviceLimit(vm, 4, 0, KILNOR_HANDLETYPE_NIC, &out)},
      {"slot", KilnorVM_ChooseSlot(vm, 4, 0, list.h, &out)},
      {"free slot", KilnorVM_IsSlotFree(vm, 4, 0, 0, &flag)},
      {"new node", KilnorDeviceTarn_NewNode(vm, "nic", "1", &path)},
      {"absent", KilnorDeviceTarn_MarkAbsent(vm, DevPath("nic0").c_str())},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.err, KILNOR_HANDLE_NOT_WORKING_COPY) << c.what;
   }
   // The refused node creation must not have handed out a path, or there would be a string to
   // free.
   EXPECT_EQ(path, nullptr);
   EXPECT_EQ(Kilnor_AddDevice(floppy, KILNOR_HANDLETYPE_NIC, list.h, 0, 0, nullptr),
             KILNOR_INVALID_ARG);
   // A disk can belong to ideDev or scsiDev, and the adapter in the list decides between them. The
   // empty list gives no adapter, so no class name can be chosen.
   EXPECT_EQ(KilnorDevice_ClassName(KILNOR_HANDLETYPE_DISK, list.h, &name), KILNOR_INVALID_ARG);
   EXPECT_EQ(KilnorDevice_ClassName(81, list.h, &name), KILNOR_ERROR_DEVICE_KIND_NOT_CREATABLE);
   Kilnor_ReleaseHandle(floppy);
}

// Uses real files to check that a removal with files deletes the image behind the backing, and
// that a removal which is refused leaves its file alone.
TEST_F(DeviceEditTest, DeletingFilesTakesOnlyTheBackingsOwnFile)
{
   peers::TempDir dir;
   std::string image = dir / "cd.iso";
   // The stream is a temporary that is closed at the end of the statement, so the complete file is
   // on disk before the device refers to it.
   std::ofstream(image) << "image";
   Node("ideDev0:0", "ideDev", {{"class/ideDev/subclass", "cdrom"},
                                {"class/ideDev/subclass/cdrom/hostif", "image"},
                                {"class/ideDev/subclass/cdrom/hostif/image/filePath",
                                 image.c_str()}});
   Node("nic0", "nic");
   ASSERT_EQ(Rescan(), KILNOR_OK);
   BeginVMEdit();
   ASSERT_FALSE(HasFatalFailure());
   KilnorHandle cdrom = CopyOf("ideDev0:0");
   KilnorHandle nic = CopyOf("nic0");
   // Asked directly, without a removal, the NIC is refused for the same reason as in the removal
   // test: its backing has no file.
   EXPECT_EQ(KilnorDevice_DeleteFiles(nic), KILNOR_INVALID_ARG);
   // The TRUE asks for the files as well as the device. The two checks after it cover one half
   // each, the deleted image and the node marked absent.
   EXPECT_EQ(Kilnor_RemoveDevice(vmCopy, cdrom, TRUE), KILNOR_OK);
   EXPECT_NE(access(image.c_str(), F_OK), 0);
   EXPECT_EQ(In("#_ideDev0:0/present"), "0");

   /* One added here cannot be marked absent: the refusal keeps its file too. */
   std::string added = dir / "added.iso";
   std::ofstream(added) << "image";
   List list;
   // IDE controller 0 still has a place for this CD-ROM, and its file backing is given directly
   // because the Add helper would choose a device backing for this kind.
   list.Int(506, KILNOR_ADAPTER_IDE).Int(505, 0);
   List backing;
   backing.Str(KILNOR_PROPERTY_BACKING_FILE, added.c_str());
   KilnorHandle fresh = 0;
   ASSERT_EQ(Kilnor_AddDevice(vmCopy, KILNOR_HANDLETYPE_CDROM, list.h,
                              KILNOR_HANDLETYPE_VD_FILE_BACKING, backing.h, &fresh),
             KILNOR_OK);
   EXPECT_EQ(Kilnor_RemoveDevice(vmCopy, fresh, TRUE), KILNOR_TARN_ERROR);
   // The marking has to be tried before the file is deleted; in the other order this refused
   // removal would already have destroyed the image.
   EXPECT_EQ(access(added.c_str(), F_OK), 0);
   Kilnor_ReleaseHandle(fresh);
   Kilnor_ReleaseHandle(cdrom);
   Kilnor_ReleaseHandle(nic);
}

}  // namespace

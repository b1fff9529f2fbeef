/*
 * Host devices, the guest table, free nodes and disk entries, on a
 * database of their own holding the stand-in server's host rows.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "../../../../tests/peers/serverTrees.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"

namespace zelitarntest {

// Checks the calls that list host devices and guest systems, find free bus positions and store a
// disk's settings, by writing rows into a database and comparing what comes back. SetUp lays down
// the host rows and names a current host; a test then adds its own rows with Set or Disk before it
// calls the code being tested. Results come as lists, which Take and FreeNodes turn into plain
// values and free, or as keys read back with Get.
struct HostDevices : TarnDbTest {
   void SetUp() override
   {
      // The base has to run first, because ctx, used by the next line, is not declared here but
      // inherited.
      TarnDbTest::SetUp();
      ASSERT_TRUE(peers::FillHostDetails(ctx, peers::ServerTrees{}));
      CurrentHost("linux");
   }

   // Copies the strings, then frees both the cells and the strings, so the caller's pointer is
   // dead afterwards and the strings must come from the GLib allocator. A null list gives an empty
   // vector.
   static std::vector<std::string> Take(GList *list)
   {
      std::vector<std::string> v;
      for (GList *l = list; l != nullptr; l = l->next) {
         v.push_back((const char *)l->data);
      }
      g_list_free_full(list, g_free);
      return v;
   }
   std::vector<std::string> Devices(const char *cls)
   {
      GList *list = nullptr;
      EXPECT_GE(ZELIGtkTarn_AppGetDevices(ctx, cls, &list), 0) << cls;
      return Take(list);
   }
   static std::string Dev(int n) { return std::string(kVal) + "dev/#" + std::to_string(n) + "/"; }
   // The class value is also the name of the subkey that holds subclass and position. Disk(3,
   // "ideDev", 0, 1, false) writes class "ideDev", and below class/ideDev/ the subclass "disk",
   // ctlrIx "0" and ix "1", with present "0".
   void Disk(int n, const char *cls, int ctlr, int unit, bool present = true)
   {
      std::string d = Dev(n);
      Set({{d + "class/", cls},
           {d + "class/" + cls + "/subclass/", "disk"},
           {d + "present/", present ? "1" : "0"},
           {d + "class/" + cls + "/ctlrIx/", std::to_string(ctlr)},
           {d + "class/" + cls + "/ix/", std::to_string(unit)}});
   }
   // Gives the nodes in list order as "ctlr:unit" joined by single blanks, for example "0:1 1:1",
   // so one string comparison covers both content and order. The bus is checked node by node, as
   // the string leaves it out.
   std::string FreeNodes(int bus)
   {
      GList *nodes = nullptr;
      EXPECT_TRUE(ZELIGtkTarn_GetFreeNodes(ctx, kVal, bus, &nodes));
      std::string s;
      for (GList *l = nodes; l != nullptr; l = l->next) {
         auto *n = (ZELIDevNode *)l->data;
         EXPECT_EQ(n->bus, bus);
         s += (s.empty() ? "" : " ") + std::to_string(n->ctlr) + ":" + std::to_string(n->unit);
      }
      g_list_free_full(nodes, g_free);
      return s;
   }
};

TEST_F(HostDevices, ListsByClass)
{
   Set({{std::string(kHost) + "dev/#9/path/", "/dev/sg1"},
        {std::string(kHost) + "dev/#9/class/", "scsiDev"},
        {std::string(kHost) + "dev/#9/class/scsiDev/subclass/", "generic"}});
   using V = std::vector<std::string>;
   const struct {
      const char *cls;
      V names;
   } kCases[] = {
      {"cdrom", {"Auto detect", "/dev/hdc"}},
      {"floppy", {"Auto detect", "/dev/fd0"}},
      {"audio", {"Auto detect", "/dev/dsp"}},
      {"serial", {"Auto detect", "/dev/ttyS0"}},
      {"parallel", {"Auto detect", "/dev/parport0"}},
      {"disk", {"/dev/hda", "/dev/sdb"}},   // never "Auto detect"
      {"generic", {"/dev/sg1"}},
      {"kobla", {"kobla0", "kobla8"}},      // the absent one skipped
      {"networkName", {"Bridged", "Lab"}},
      {"mouse", {"/dev/mouse", "/dev/input/mice", "/dev/psaux", "/dev/psmouse"}},
      {"nic", {}},
   };
   for (const auto &c : kCases) {
      EXPECT_EQ(Devices(c.cls), c.names) << c.cls;
   }

   // The list is appended to; a host without devices still has the mice.
   GList *list = g_list_append(nullptr, g_strdup("mine"));
   EXPECT_GE(ZELIGtkTarn_GetHostDevices(ctx, "/host2/#9/", "mouse", &list), 0);
   // Five is the caller's "mine" plus the four mouse paths of the table above; a call that
   // replaced the list would give four.
   EXPECT_EQ(Take(list).size(), 5u);
   list = nullptr;
   EXPECT_GE(ZELIGtkTarn_GetHostDevices(ctx, "/host2/#9/", "floppy", &list), 0);
   EXPECT_EQ(Take(list), V{"Auto detect"});
}

TEST_F(HostDevices, GuestRowsWithFamiliesFromKeys)
{
   std::string g = std::string(kHost) + "cfgLimits/guest/";
   // Rows #3 to #5 bring a key but no family, so the families expected for them below can only be
   // worked out from the key. Row #2 has its family written out.
   Set({{g + "#1/name/", "Other Linux"},
        {g + "#2/name/", "Windows XP"},
        {g + "#2/family/", "windows"},
        {g + "#2/supported/", "1"},
        {g + "#2/defaultDiskSize/", "8589934592"},
        {g + "#2/memory/warning/", "1"},
        {g + "#3/key/", "winXPPro"},
        {g + "#3/name/", "XP Pro"},
        {g + "#4/key/", "netware5"},
        {g + "#4/name/", "NetWare 5"},
        {g + "#5/key/", "solaris"},
        {g + "#5/name/", "Solaris"}});
   GHashTable *keys = nullptr, *names = nullptr;
   GList *list = ZELIGtkTarn_GetGuestOSInfo(ctx, nullptr, &keys, &names);
   std::vector<std::string> order;
   for (GList *l = list; l != nullptr; l = l->next) {
      order.push_back((const char *)l->data);
   }
   EXPECT_EQ(order, (std::vector<std::string>{"Other Linux", "Windows XP", "XP Pro", "NetWare 5", "Solaris"}));
   const struct {
      const char *key, *family;
   } kFamilies[] = {
      {"otherlinux", "linux"},   // "inux" before the fallback
      {"winxp", "windows"},
      {"winXPPro", "windows"},
      {"netware5", "netware"},
      {"solaris", "other"},
   };
   for (const auto &f : kFamilies) {
      auto *row = (ZELIGuestOSInfo *)g_hash_table_lookup(keys, f.key);
      ASSERT_NE(row, nullptr) << f.key;
      EXPECT_STREQ(row->family, f.family) << f.key;
   }
   auto *xp = (ZELIGuestOSInfo *)g_hash_table_lookup(keys, "winxp");
   EXPECT_TRUE(xp->supported);
   EXPECT_TRUE(xp->memoryWarning);
   // 8589934592 is 8 * 2^30, which does not fit in 32 bits, so this also checks that the size is
   // read as a 64-bit number.
   EXPECT_EQ(xp->defaultDiskSize, 8589934592LL);
   EXPECT_EQ(xp->minMb, 64);
   EXPECT_EQ(xp->defaultMb, 512);
   // The second table runs the other way, from the displayed name to the key.
   EXPECT_STREQ((const char *)g_hash_table_lookup(names, "NetWare 5"), "netware5");
   ZELIGtkTarn_FreeGuestOSInfo(list, keys, names);

   // Through a VM's host; a VM without one gets empty tables.
   Set(std::string(kVM) + "host/", kHost);
   list = ZELIGtkTarn_GetGuestOSInfo(ctx, kVM, &keys, &names);
   EXPECT_EQ(g_list_length(list), 5u);
   ZELIGtkTarn_FreeGuestOSInfo(list, keys, names);
   list = ZELIGtkTarn_GetGuestOSInfo(ctx, "/vm/#2/", &keys, &names);
   // No list comes back, but both tables exist and are empty, so they are still freed below.
   EXPECT_EQ(list, nullptr);
   EXPECT_EQ(g_hash_table_size(keys), 0u);
   ZELIGtkTarn_FreeGuestOSInfo(list, keys, names);
}

TEST_F(HostDevices, FreeNodesByControllerThenUnit)
{
   Disk(1, "ideDev", 0, 0);
   Disk(2, "ideDev", 1, 0);
   Disk(3, "ideDev", 0, 1, false);   // removed: free
   Disk(4, "scsiDev", 0, 0);
   // Two controllers with two units each give 0:0, 0:1, 1:0 and 1:1. Disks 1 and 2 take 0:0 and
   // 1:0, disk 3 is not present, and disk 4 sits on the other bus, which leaves 0:1 and 1:1.
   EXPECT_EQ(FreeNodes(ZELITARN_BUS_IDE), "0:1 1:1");
   ZELIDevNode n = {-1, -1, ZELITARN_BUS_IDE, ZELITARN_SUBCLASS_CDROM};
   ASSERT_TRUE(ZELITarn_FindFreeNode(ctx, kVal, &n));
   EXPECT_EQ(n.ctlr, 0);
   EXPECT_EQ(n.unit, 1);
   EXPECT_EQ(n.subclass, ZELITARN_SUBCLASS_CDROM);
   std::string scsi = FreeNodes(ZELITARN_BUS_SCSI);
   EXPECT_EQ(scsi.substr(0, 12), "0:1 0:2 0:3 ");
   // Each node contributes one colon, so counting colons counts nodes: 4 * 15 = 60 positions less
   // the one taken by disk 4 makes 59.
   EXPECT_EQ(std::count(scsi.begin(), scsi.end(), ':'), 4 * 15 - 1);

}

TEST_F(HostDevices, VMDirectoryAndSavedDisk)
{
   Set(std::string(kVM) + "cfgPath/", "/vms/a/a.ryx");
   Disk(1, "ideDev", 0, 0);
   char *dir = nullptr;
   ASSERT_EQ(ZELIGtkTarn_DevGetVMDir(ctx, Dev(1).c_str(), &dir), 0);
   EXPECT_STREQ(dir, "/vms/a/");
   g_free(dir);

   // A VM being made: the createVMCfg command's input file.
   char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_NewArrayIndex(ctx, (std::string(kHost) + "util/vm/cmd/##").c_str(), idx), 0);
   ASSERT_EQ(Tarn_GetAbsPath(ctx, idx, abs), 0);
   Set(std::string(abs) + "op", "createVMCfg");
   std::string cmd = std::string(abs) + "op/createVMCfg/in/";
   Set(cmd + "file/", "/vms/new/new.ryx");
   std::string newDev = cmd + "cfgVal/dev/#1/";
   Set(newDev + "class/", "scsiDev");
   dir = nullptr;
   ASSERT_EQ(ZELIGtkTarn_DevGetVMDir(ctx, newDev.c_str(), &dir), 0);
   EXPECT_STREQ(dir, "/vms/new/");
   g_free(dir);
   // Cleared after the free, so that the check below shows the failing call left no pointer
   // behind.
   dir = nullptr;
   EXPECT_LT(ZELIGtkTarn_DevGetVMDir(ctx, "/host2/#1/dev/#1/", &dir), 0) << "no VM owns it";
   EXPECT_EQ(dir, nullptr);

   // Relative: a file in the VM's directory is stored bare, one elsewhere whole.
   ZELIDevNode node = {1, 1, ZELITARN_BUS_IDE, ZELITARN_SUBCLASS_DISK};
   std::string d = Dev(1) + "class/ideDev/";
   // The last argument asks for the relative form: /vms/a/a.rydk lies in the VM's /vms/a/ and is
   // stored as a.rydk. The node also moves the disk from 0:0, where Disk put it, to 1:1.
   ASSERT_EQ(ZELIGtkTarn_SaveDisk(ctx, Dev(1).c_str(), &node, "/vms/a/a.rydk", TRUE, "file", TRUE, TRUE), 0);
   EXPECT_EQ(Get(d + "subclass/disk/file/"), "a.rydk");
   EXPECT_EQ(Get(d + "ctlrIx/"), "1");
   EXPECT_EQ(Get(d + "ix/"), "1");
   EXPECT_EQ(Get(d + "subclass/disk/writethru/"), "1");
   EXPECT_EQ(Get(d + "subclass/disk/hostif/file/flat/"), "1");
   EXPECT_EQ(Get(Dev(1) + "present/"), "1");
   ASSERT_EQ(ZELIGtkTarn_SaveDisk(ctx, Dev(1).c_str(), &node, "/other/b.rydk", FALSE, "file", FALSE, TRUE), 0);
   EXPECT_EQ(Get(d + "subclass/disk/file/"), "/other/b.rydk");
   EXPECT_EQ(Get(d + "subclass/disk/hostif/file/flat/"), "0");

   // A device-backed disk writes no flat key; not relative keeps the name.
   Disk(2, "scsiDev", 0, 0);
   std::string s = Dev(2) + "class/scsiDev/subclass/disk/";
   node = {0, 3, ZELITARN_BUS_SCSI, ZELITARN_SUBCLASS_DISK};
   ASSERT_EQ(ZELIGtkTarn_SaveDisk(ctx, Dev(2).c_str(), &node, "/vms/a/c.rydk", FALSE, "device", TRUE, FALSE), 0);
   EXPECT_EQ(Get(s + "file/"), "/vms/a/c.rydk");
   EXPECT_EQ(Get(s + "hostif/"), "device");
   // Get returns a text that begins with "<" for a key that is not set, so the first character is
   // enough here.
   EXPECT_EQ(Get(s + "hostif/file/flat/").substr(0, 1), "<") << "never written";
}

} // namespace zelitarntest

// The host's dev/# and koblaState/ trees from fixture device lists, and HAL notices.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostdeviceinfo/hal.h"
#include "vmhostsvcs/tests/vmhsHostFixture.h"

namespace {

using vmhstest::FakeDev;
using vmhstest::HostFixture;

struct HostDevTest : HostFixture {
   void Configure() override
   {
      devs[vmhstest::DEV_CDROM] = { { "/dev/sr0", true }, { "/dev/hdc", false } };
      finderFails[vmhstest::DEV_FLOPPY] = true;
      devs[vmhstest::DEV_SOUND] = { { "/dev/dsp" } };
      devs[vmhstest::DEV_SERIAL] = { { "/dev/ttyS0" } };
      devs[vmhstest::DEV_PARALLEL] = { { "/dev/parport0" } };
      devs[vmhstest::DEV_DISK] = { { "/dev/sda", true, "/dev/disk/by-id/ata-A" },
                                   { "/dev/hda", false } };
      devs[vmhstest::DEV_SCSI] = { { "/dev/sg0", true, "", "ACME Tape 9" }, { "/dev/sg1", true } };
      procFiles["net/dev"] = "Inter-|   Receive\n face |bytes\n"
                             "    lo: 1 2 3\n  eth1: 10 20 30\n veth0: 1 2\n enp3s0: 4 5\n";
   }

   /* Each dev/# entry as "name class subclass path [longName]", in key order. */
   std::vector<std::string> Devices()
   {
      std::vector<std::string> out;
      for (const std::string &e : Elements("dev/#/", true)) {
         std::string cls = Get(e + "class");
         std::string line = Get(e + "name") + " " + cls;
         if (cls == "scsiDev" || cls == "ideDev") {
            line += " " + Get(e + "class/" + cls + "/subclass");
         }
         line += " " + Get(e + "path");
         if (Tarn_IsSet(client, (e + "class/scsiDev/subclass/generic/longName").c_str()) == 0) {
            line += " [" + Get(e + "class/scsiDev/subclass/generic/longName") + "]";
         }
         out.push_back(line);
      }
      return out;
   }

   HALCallbacks *Hal() { return vmhs->hostDevs; }
};

}  // namespace

TEST_F(HostDevTest, PopulatesClassesKoblaStateAndNics)
{
   EXPECT_EQ(Devices(), (std::vector<std::string>{
                           "/dev/sr0 scsiDev cdrom /dev/sr0",
                           "/dev/hdc ideDev cdrom /dev/hdc",
                           "/dev/dsp audio /dev/dsp",
                           "/dev/ttyS0 serial /dev/ttyS0",
                           "/dev/parport0 parallel /dev/parport0",
                           "/dev/sda scsiDev disk /dev/disk/by-id/ata-A",
                           "/dev/hda ideDev disk /dev/hda",
                           "/dev/sg0 scsiDev generic /dev/sg0 [ACME Tape 9]",
                           "/dev/sg1 scsiDev generic /dev/sg1",
                        }));

   std::vector<std::string> kobla = Elements("koblaState/val/kobla/#/", true);
   ASSERT_EQ(kobla.size(), 10u);
   for (size_t n = 0; n < kobla.size(); n++) {
      const std::string &e = kobla[n];
      EXPECT_EQ(Get(e + "present"), "1");
      EXPECT_EQ(Get(e + "vnet"), std::to_string(n));
      EXPECT_EQ(Get(e + "name"), "/dev/kobla" + std::to_string(n));
      EXPECT_EQ(Tarn_IsSet(client, (e + "adapter/present").c_str()) == 0, n == 1) << n;
      EXPECT_EQ(Tarn_IsSet(client, (e + "nat/present").c_str()) == 0, n == 8) << n;
   }
   EXPECT_EQ(Get(root + "koblaState/val/services/nat"), "start");

   // Leading blanks, the name cut at ':', veth0 read from its "eth"; lo and enp3s0 left out.
   std::vector<std::string> nics;
   for (const std::string &e : Elements("koblaState/val/nic/#/", true)) {
      nics.push_back(Get(e + "name") + " " + Get(e + "type"));
   }
   EXPECT_EQ(nics, (std::vector<std::string>{ "eth1 physical", "eth0 physical" }));
   EXPECT_EQ(Get(root + "info/nic/nicHardwareCount"), "2");
}

TEST_F(HostDevTest, HalNoticesAddAndRemove)
{
   size_t before = Devices().size();
   Hal()->cdromAdded(Hal()->data, MakeDev({ "/dev/sr1", true }));
   Hal()->floppyAdded(Hal()->data, MakeDev({ "/dev/fd0" }));
   std::vector<std::string> d = Devices();
   ASSERT_EQ(d.size(), before + 2);
   EXPECT_EQ(d[before], "/dev/sr1 scsiDev cdrom /dev/sr1");
   EXPECT_EQ(d[before + 1], "/dev/fd0 floppy /dev/fd0");

   // Unknown devices, and a known name on the other bus, change nothing.
   Hal()->diskRemoved(Hal()->data, MakeDev({ "/dev/nosuch", true }));
   Hal()->cdromRemoved(Hal()->data, MakeDev({ "/dev/sr1", false }));
   EXPECT_EQ(Devices(), d);

   // Of two equal entries only the first in key order goes.
   std::vector<std::string> one = Elements("dev/#/");
   Hal()->serialAdded(Hal()->data, MakeDev({ "/dev/ttyS5" }));
   Hal()->serialAdded(Hal()->data, MakeDev({ "/dev/ttyS5" }));
   std::vector<std::string> twins;
   for (const std::string &e : Elements("dev/#/")) {
      if (std::find(one.begin(), one.end(), e) == one.end()) {
         twins.push_back(e);
      }
   }
   ASSERT_EQ(twins.size(), 2u);
   Hal()->serialRemoved(Hal()->data, MakeDev({ "/dev/ttyS5" }));
   EXPECT_NE(Tarn_IsSet(client, twins[0].c_str()), TARN_S_OK);
   EXPECT_EQ(Get(twins[1] + "name"), "/dev/ttyS5");

   Hal()->cdromRemoved(Hal()->data, MakeDev({ "/dev/sr1", true }));
   Hal()->scsiRemoved(Hal()->data, MakeDev({ "/dev/sg1", true }));
   Hal()->floppyRemoved(Hal()->data, MakeDev({ "/dev/fd0" }));
   d = Devices();
   EXPECT_EQ(d.size(), before);   // sr1, fd0 and sg1 gone, one ttyS5 left
   EXPECT_EQ(std::count(d.begin(), d.end(), "/dev/sg1 scsiDev generic /dev/sg1"), 0);
   EXPECT_EQ(d.back(), "/dev/ttyS5 serial /dev/ttyS5");
}

TEST_F(HostDevTest, HalTarnFailureIsLoggedNotFatal)
{
   // A table whose root is outside every schema: each notice fails, logs and frees its list.
   HALCallbacks *bad = VmhsHostDev_RegisterHAL(vmhs->ctx, "/nowhere/");
   size_t before = Devices().size();
   bad->cdromAdded(bad->data, MakeDev({ "/dev/sr7" }));
   bad->diskRemoved(bad->data, MakeDev({ "/dev/sda", true }));
   VmhsHostDev_UnregisterHAL(bad);
   EXPECT_EQ(Devices().size(), before);
   EXPECT_EQ(Tarn_InTransaction(vmhs->ctx), TARN_S_FALSE);
}

/* A population on demand lists what the host has now, once, not a second set beside the first. */
TEST_F(HostDevTest, PopulatingAgainReplacesTheLists)
{
   std::vector<std::string> first = Devices();
   ASSERT_EQ(VMHS_PopulateHostDevices(vmhs), TARN_S_OK);
   EXPECT_EQ(Devices(), first);
   std::vector<std::string> kobla = Elements("koblaState/val/kobla/#/", true);
   ASSERT_EQ(kobla.size(), 10u);
   for (size_t n = 0; n < kobla.size(); n++) {
      EXPECT_EQ(Get(kobla[n] + "vnet"), std::to_string(n));
   }
   EXPECT_EQ(Elements("koblaState/val/nic/#/").size(), 2u);

   // The host changed meanwhile: a drive and the serial port went, a NIC came.
   devs[vmhstest::DEV_CDROM] = { { "/dev/sr0", true } };
   devs[vmhstest::DEV_SERIAL] = {};
   procFiles["net/dev"] = "  eth0: 1\n  eth1: 2\n  eth2: 3\n";
   WriteProc();
   ASSERT_EQ(VMHS_PopulateHostDevices(vmhs), TARN_S_OK);
   EXPECT_EQ(Devices(), (std::vector<std::string>{
                           "/dev/sr0 scsiDev cdrom /dev/sr0",
                           "/dev/dsp audio /dev/dsp",
                           "/dev/parport0 parallel /dev/parport0",
                           "/dev/sda scsiDev disk /dev/disk/by-id/ata-A",
                           "/dev/hda ideDev disk /dev/hda",
                           "/dev/sg0 scsiDev generic /dev/sg0 [ACME Tape 9]",
                           "/dev/sg1 scsiDev generic /dev/sg1",
                        }));
   EXPECT_EQ(Elements("koblaState/val/kobla/#/").size(), 10u);
   EXPECT_EQ(Elements("koblaState/val/nic/#/").size(), 3u);
   EXPECT_EQ(Get(root + "info/nic/nicHardwareCount"), "3");
   EXPECT_EQ(Tarn_InTransaction(vmhs->ctx), TARN_S_FALSE);
}

/* An instance that leaves the device lists to its caller. */
struct DevicesApartTest : HostDevTest {
   uint32_t Flags() const override { return VMHS_FLAG_SINGLE_USER | VMHS_FLAG_DEVICES_APART; }
};

/* Listed on another thread, the devices and the NIC count are what an instance lists itself. */
TEST_F(DevicesApartTest, ListedOnAnotherThreadTheyAreWhatTheInstanceLists)
{
   EXPECT_TRUE(Devices().empty()) << "none before the caller lists them";
   EXPECT_EQ(Get(root + "info/nic/nicHardwareCount"), "0");
   TarnRet listed = TARN_E_FAIL;
   std::thread lister([&] { listed = VMHS_PopulateDevices(vmhs); });
   lister.join();
   EXPECT_EQ(listed, TARN_S_OK);
   EXPECT_EQ(Devices().size(), 9u);
   EXPECT_EQ(Elements("koblaState/val/kobla/#/").size(), 10u);
   EXPECT_EQ(Elements("koblaState/val/nic/#/").size(), 2u);
   EXPECT_EQ(Get(root + "info/nic/nicHardwareCount"), "2");
   std::vector<std::string> first = Devices();
   // The instance's own population afterwards replaces them with the same.
   ASSERT_EQ(VMHS_PopulateHostDevices(vmhs), TARN_S_OK);
   EXPECT_EQ(Devices(), first);
}

/* A removal notice finds the entry its "added" notice made, a disk by its device path too. */
TEST_F(HostDevTest, HalRemovalFindsTheEntryItAdded)
{
   std::vector<std::string> before = Devices();
   const FakeDev sdb("/dev/sdb", true, "/dev/disk/by-id/ata-B");
   Hal()->diskAdded(Hal()->data, MakeDev(sdb));
   ASSERT_EQ(Devices().size(), before.size() + 1);
   EXPECT_EQ(Devices().back(), "/dev/sdb scsiDev disk /dev/disk/by-id/ata-B");
   Hal()->diskRemoved(Hal()->data, MakeDev(sdb));
   EXPECT_EQ(Devices(), before);

   // The populated disks: one with a device path, one known by its name only.
   Hal()->diskRemoved(Hal()->data, MakeDev({ "/dev/sda", true, "/dev/disk/by-id/ata-A" }));
   Hal()->diskRemoved(Hal()->data, MakeDev({ "/dev/hda", false }));
   std::vector<std::string> d = Devices();
   EXPECT_EQ(d.size(), before.size() - 2);
   for (const std::string &line : d) {
      EXPECT_EQ(line.find(" disk "), std::string::npos) << line;
   }
}

// The HAL binding: notices to callback sets in this process (HAL is not
// running here), and the whole binding in a child that loads the HAL and
// D-Bus stand-ins of tests/peers through LD_LIBRARY_PATH.
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/tests/fileTestUtil.h"
#include "hostdeviceinfo/hal.h"

namespace {

// Checks which device notices the HAL binding sends, in what order, and which lists it serves
// afterwards. The in-process tests call the notice functions directly and collect the results
// through Note in this shared vector, which a test clears before use. The child tests go through
// HALChildTest::Run, which writes a device table, starts the client on a chosen library directory
// and returns its output lines, leaving its log for Logged. Lines before "init" come from the
// start, those after it from the actions, and the last five are the finders' answers.
std::vector<std::string> notices;

// Each notice must bring exactly one node, not a chain, and the receiver owns it, so it is freed
// here once its fields are written down. A serial port becomes "second+serial /dev/ttyS0 udi:ser0
// scsi".
void
Note(const char *what, HostDeviceInfo *d)
{
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(d->next, nullptr);
   notices.push_back(std::string(what) + " " + d->name + " " + d->udi + " " +
                     (d->isSCSI ? "scsi" : "-"));
   HostDeviceInfo_FreeList(d);
}

TEST(HALNotices, EachSetHearsEachDeviceOnceNewestSetFirst)
{
   notices.clear();
   // Callbacks not set stay null, so this set hears of CD-ROMs only. The lambdas capture nothing,
   // and a word such as "first+cd" tells the sets apart in the shared vector.
   HALCallbacks first = {};
   first.cdromAdded = [](void *, HostDeviceInfo *d) { Note("first+cd", d); };
   first.cdromRemoved = [](void *, HostDeviceInfo *d) { Note("first-cd", d); };
   HALCallbacks second = {};
   second.cdromAdded = [](void *, HostDeviceInfo *d) { Note("second+cd", d); };
   second.serialAdded = [](void *, HostDeviceInfo *d) { Note("second+serial", d); };
   second.serialRemoved = [](void *, HostDeviceInfo *d) { Note("second-serial", d); };
   HALAddCallbacks(&first);
   HALAddCallbacks(&second);

   HALDeviceAdded(HOSTDEVICEINFO_CDROM, "/dev/sr0", "udi:cd0", TRUE);
   HALDeviceAdded(HOSTDEVICEINFO_CDROM, "/dev/sr0", "UDI:CD0", TRUE);   // announced again
   HALDeviceAdded(HOSTDEVICEINFO_SERIAL, "/dev/ttyS0", "udi:ser0", TRUE);
   HALDeviceAdded(HOSTDEVICEINFO_DISK, "/dev/sda", "udi:disk0", FALSE);  // nobody listens
   HALDeviceRemoved("udi:ghost");
   // With the second set gone, only the first hears the next removal. That removal names the
   // device in other letter case, yet the notice carries the identifier as first announced.
   HALRemoveCallbacks(&second);
   HALDeviceRemoved("Udi:Cd0");
   HALDeviceRemoved("udi:cd0");   // gone already
   HALRemoveCallbacks(&first);
   // No set is left to hear these two. They take the remaining devices out again, so that nothing
   // this test announced stays behind in the process.
   HALDeviceRemoved("udi:ser0");
   HALDeviceRemoved("udi:disk0");

   EXPECT_EQ(notices, (std::vector<std::string>{
                         "second+cd /dev/sr0 udi:cd0 scsi",
                         "first+cd /dev/sr0 udi:cd0 scsi",
                         "second+serial /dev/ttyS0 udi:ser0 scsi",
                         "first-cd /dev/sr0 udi:cd0 scsi",
                      }));
   EXPECT_FALSE(HAL_IsRunning());
}

TEST(HALNoticesDeathTest, RemovingAnUnknownSetStops)
{
   HALCallbacks never = {};
   // The pattern is matched against what the dying process writes to stderr, so it has to keep the
   // message's exact spelling. The statement runs in a child process, which leaves this one
   // running.
   EXPECT_DEATH(HALRemoveCallbacks(&never), "Attempted to remvoe a callback");
}

// Runs the client program in a scratch directory and keeps its log for the checks that follow.
class HALChildTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      ASSERT_EQ(mkdir(Path("dev").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(Path("nolibs").c_str(), 0755), 0);
   }
   // Runs the child over the table; its output lines, its log in log_.
   std::vector<std::string> Run(const std::string &libs, const std::string &table, int mode,
                                const std::vector<std::string> &actions = {})
   {
      // The table has to exist before the child starts, as the child is only given its path.
      WriteFile(Path("table"), table);
      std::string peers = HOSTDEVICEINFO_PEERS;
      // The value is pasted into a search path, so it may name more than one directory:
      // "v04:<peers>/v05" becomes "<peers>/v04:<peers>/v05".
      std::string dir = libs == "none" ? Path("nolibs") : peers + "/" + libs;
      std::string cmd = "LD_LIBRARY_PATH='" + dir + "' QARSEN_HALFAKE_TABLE='" +
                        Path("table") + "' '" + peers + "/hostdeviceinfo_halClient' " +
                        std::to_string(mode) + " '" + Path("log") + "' '" + Path("dev") + "'";
      for (const std::string &a : actions) {
         // Quoting keeps each action one argument for the shell that popen starts.
         cmd += " '" + a + "'";
      }
      FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
      std::vector<std::string> lines;
      char buf[1024];
      while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
         lines.push_back(std::string(buf, strcspn(buf, "\n")));
      }
      // pclose waits for the child to end, so the log is read only after it is finished. If popen
      // failed, the status -1 does not count as a normal exit and the check below reports the
      // command.
      int status = p != nullptr ? pclose(p) : -1;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
      log_ = ReadFile(Path("log"));
      return lines;
   }
   bool Logged(const std::string &text) const { return log_.find(text) != std::string::npos; }

   std::string log_;
};

// One line per device with its properties. The hosts, ide0 and hub0 are there only as parents
// whose bus decides the SCSI flag: cd0 below host0 gets 1, cd1 below ide0 gets 0. The tape, the
// drive without a block device and the one with a scripted error must produce no notice. The
// "later" device appears only once an add action names it.
const char kTable05[] =
   "dev udi:cd0 storage.drive_type=cdrom block.device=/dev/sr0 info.parent=udi:host0\n"
   "dev udi:host0 info.bus=scsi\n"
   "dev udi:cd1 storage.drive_type=cdrom block.device=/dev/hdc info.parent=udi:ide0\n"
   "dev udi:ide0 info.bus=ide\n"
   "dev udi:disk0 storage.drive_type=disk block.device=/dev/sda info.parent=udi:host0\n"
   "dev udi:usb0 storage.drive_type=disk block.device=/dev/sdb info.parent=udi:hub0\n"
   "dev udi:hub0 info.bus=usb\n"
   "dev udi:fd0 storage.drive_type=floppy block.device=/dev/fd0\n"
   "dev udi:tape0 storage.drive_type=tape block.device=/dev/st0\n"
   "dev udi:nodev storage.drive_type=cdrom\n"
   "dev udi:ser0 serial.device=/dev/ttyS0\n"
   "dev udi:bad storage.drive_type=cdrom block.device=/dev/sr9\n"
   "error udi:bad storage.drive_type\n"
   "dev udi:cd0\n"   // announced a second time
   "later udi:cd2 storage.drive_type=cdrom block.device=/dev/sr1 info.parent=udi:host0\n";

TEST_F(HALChildTest, WithoutLibrariesTheFindersScan)
{
   std::vector<std::string> out = Run("none", "", 2);
   // The exact comparison also shows that no notice was sent. The finders still answer 1, with
   // nothing listed after it, because an empty scan is a success.
   EXPECT_EQ(out, (std::vector<std::string>{ "init 0", "cdroms 1", "disks 1", "floppies 1",
                                             "scsi 1", "serial 1" }));
   EXPECT_TRUE(Logged("HAL04LoadHALLibraries: Could not dlopen libhal.so.0.\n"));
   EXPECT_TRUE(Logged("HAL05LoadHALLibraries: Could not dlopen libhal.so.1.\n"));
}

TEST_F(HALChildTest, Hal05ClassifiesByDriveTypeAndParentBus)
{
   std::vector<std::string> out =
      Run("v05", kTable05, 2, { "add,udi:cd2", "remove,udi:cd1", "remove,udi:ghost" });
   // Six devices are announced before "init 1", with cd0 only once despite its second table line.
   // Then cd2 joins and cd1 leaves, so the CD-ROM list ends as sr0 and sr1, while removing the
   // unknown udi:ghost gives no line.
   EXPECT_EQ(out, (std::vector<std::string>{
                     "cdromAdded /dev/sr0|udi:cd0|1",
                     "cdromAdded /dev/hdc|udi:cd1|0",
                     "diskAdded /dev/sda|udi:disk0|1",
                     "diskAdded /dev/sdb|udi:usb0|0",
                     "floppyAdded /dev/fd0|udi:fd0|0",
                     "serialAdded /dev/ttyS0|udi:ser0|1",
                     "init 1",
                     "cdromAdded /dev/sr1|udi:cd2|1",
                     "cdromRemoved /dev/hdc|udi:cd1|0",
                     "cdroms 1 /dev/sr0|udi:cd0|1 /dev/sr1|udi:cd2|1",
                     "disks 1 /dev/sda|udi:disk0|1 /dev/sdb|udi:usb0|0",
                     "floppies 1 /dev/fd0|udi:fd0|0",
                     // Neither class is HAL's in 0.5: scanned, and the scratch root is empty.
                     "scsi 1",
                     "serial 1",
                  }));
   EXPECT_TRUE(Logged("HAL04LoadHALLibraries: Could not dlopen libhal.so.0.\n"));
   // The failing device is logged and left out, and the start still succeeds with the others.
   EXPECT_TRUE(Logged("HAL05DeviceAdded: Error checking for 'storage.drive_type' property: "
                      "scripted failure.\n"));
   EXPECT_TRUE(Logged("HAL05DeviceAdded: DBus Error getting device information: "
                      "scripted failure\n"));
   EXPECT_TRUE(Logged("HAL05Init: HAL05 Initialized successfully.\n"));
}

TEST_F(HALChildTest, Hal05RefreshRebuildsTheListsWithoutNotices)
{
   std::vector<std::string> out = Run("v05", kTable05, 1, { "add,udi:cd2", "refresh" });
   // Notices are off: the added device is not seen, and a refresh lists
   // what HAL lists (announcing it again to the sets).
   ASSERT_GE(out.size(), 5u);
   EXPECT_EQ(std::count(out.begin(), out.end(), "init 1"), 1);
   // One announcement comes from the start and one from the refresh, while the single "init 1"
   // shows that the binding was not started again.
   EXPECT_EQ(std::count(out.begin(), out.end(), "cdromAdded /dev/sr0|udi:cd0|1"), 2);
   // The finders print five lines at the end, so the fifth from last is the CD-ROM list; the size
   // check above keeps the subtraction from wrapping. Each drive is listed once, so the refresh
   // replaced the old list instead of adding to it, and cd2 is absent.
   EXPECT_EQ(out[out.size() - 5], "cdroms 1 /dev/sr0|udi:cd0|1 /dev/hdc|udi:cd1|0");
}

TEST_F(HALChildTest, Hal04ListsGenericScsiAndWatchesScsiDevicesWithoutOne)
{
   // The device tgt1 sits on a SCSI bus but has no generic device yet, so the start says nothing
   // about it. The prop action supplies /dev/sg1, which brings the scsiAdded line. With sg0
   // removed, sg1 is the only SCSI entry left. The port ser0 gives no notice, and the serial list
   // stays empty.
   const char table[] =
      "dev udi:cd0 storage.drive_type=cdrom block.device=/dev/sr0 info.parent=udi:host0\n"
      "dev udi:host0 info.bus=scsi\n"
      "dev udi:sg0 scsi.generic_device=/dev/sg0\n"
      "dev udi:tgt1 info.bus=scsi\n"
      "dev udi:ser0 serial.device=/dev/ttyS0\n";
   std::vector<std::string> out =
      Run("v04", table, 2, { "prop,udi:tgt1,scsi.generic_device,/dev/sg1", "remove,udi:sg0" });
   EXPECT_EQ(out, (std::vector<std::string>{
                     "cdromAdded /dev/sr0|udi:cd0|1",
                     "scsiAdded /dev/sg0|udi:sg0|1",
                     "init 1",
                     "scsiAdded /dev/sg1|udi:tgt1|1",
                     "scsiRemoved /dev/sg0|udi:sg0|1",
                     "cdroms 1 /dev/sr0|udi:cd0|1",
                     "disks 1",
                     "floppies 1",
                     "scsi 1 /dev/sg1|udi:tgt1|1",
                     "serial 1",
                  }));
   EXPECT_TRUE(Logged("HAL04Init: HAL04 Initialized successfully.\n"));
}

TEST_F(HALChildTest, WithoutDevicesNeitherVersionStarts)
{
   // Both versions load from the path, and both list nothing.
   std::vector<std::string> out = Run("v04:" + std::string(HOSTDEVICEINFO_PEERS) + "/v05",
                                      "nodevices\n", 1);
   // Stops the test before the first line is read from an empty result.
   ASSERT_FALSE(out.empty());
   EXPECT_EQ(out[0], "init 0");
   EXPECT_EQ(out.size(), 6u);   // no notices, then the scans
   EXPECT_TRUE(Logged("HAL04ClassifyAllDevices: Problem classifying devices. No devices "
                      "detected.\n"));
   // Shows that the start failed after loading, because no devices were listed, and not because a
   // library was absent. The 0.5 message below proves that the second version was tried as well.
   EXPECT_TRUE(Logged("HAL04Init: HAL loaded succesfully, but not functioning"));
   EXPECT_TRUE(Logged("HAL05ClassifyAllDevices: Problem classifying devices."));
}

}  // namespace

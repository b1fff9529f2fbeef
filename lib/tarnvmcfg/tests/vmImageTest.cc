/*
 * VM images: abstracting a configuration against a host's datastores,
 * devices and networks, instantiating it back, and the image file.
 */
#include <gtest/gtest.h>

#ifdef QARSEN_WEB

#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dict/dictionary.h"
#include "tarnvmcfg/tarnVmImage.h"
#include "vmCfgFixture.h"
#include "vmImageFuzzBody.h"
#include "../../../tests/peers/seedMutation.h"

namespace {

// Converts a VM configuration at /t/cfg between host paths and portable names and compares whole
// lists of path and value pairs. A test sets a list, runs Abstract or Instantiate, reads the same
// paths back with Now, and builds the expected list from the original and a few changes using
// With. The fixture declares the schema of a host at /h/, but the host has values only in tests
// that call Host(). The last test leaves this fixture and sends images through FuzzOne, which has
// its own database and context.
typedef std::vector<std::pair<std::string, std::string>> Values;

class VmImageTest : public vmcfgtest::VmCfgTest {
protected:
   void SetUp() override
   {
      // The base fixture has to run first, since the declarations below need its db_. A failed
      // assertion in SetUp makes the test framework skip the test's body.
      vmcfgtest::VmCfgTest::SetUp();
      /* The host configuration at /h/. */
      const char *leaves[] = { "datastore/#/localpath", "datastore/#/name", "datastore/#/fstype",
                               "cdromDev/#/path", "floppyDev/#/path", "network/#/name",
                               "network/#/virtualnet", "network/#/virtualdev" };
      ASSERT_GE(_TarndeclTuple(db_, "/", "h", 1, TARN_TYPE_NONE, NULL), 0);
      for (const char *l : leaves) {
         std::string s(l);
         std::string arr = s.substr(0, s.find('/'));
         // Several leaves share an array, so its node and its "#" element are declared more than
         // once; each repeat must succeed as well.
         ASSERT_GE(_TarndeclTuple(db_, "/h/", arr.c_str(), 1, TARN_TYPE_NONE, NULL), 0);
         ASSERT_GE(_TarndeclTuple(db_, ("/h/" + arr + "/").c_str(), "#", 1, TARN_TYPE_NONE, NULL), 0);
         ASSERT_GE(_TarndeclTuple(db_, "/h/", l, 1, TARN_TYPE_STR, NULL), 0);
      }
   }
   /* Sets each value, choosing the one-of nodes (class, subclass, hostif) on its path first. */
   void Set(const Values &values)
   {
      for (const auto &v : values) {
         const std::string &p = v.first;
         for (const char *oneOf : { "/class/", "/subclass/", "/hostif/" }) {
            size_t at = p.find(oneOf);
            if (at == std::string::npos) {
               continue;
            }
            // For "/t/cfg/dev/#1/class/ideDev/subclass/disk/file" the first pass finds "/class/"
            // and sets ".../#1/class" to "ideDev"; the second sets ".../ideDev/subclass" to
            // "disk". A path that ends in "/subclass" has no slash after it, so there only the
            // class is chosen here and the path's own value makes the second choice.
            size_t key = at + strlen(oneOf);
            std::string choice = p.substr(key, p.find('/', key) - key);
            // A failed assertion leaves only this helper; the test goes on with the values set so
            // far.
            ASSERT_EQ(Tarn_Set(ctx_, p.substr(0, key - 1).c_str(), choice.c_str()), TARN_S_OK) << p;
         }
         ASSERT_EQ(Tarn_Set(ctx_, p.c_str(), v.second.c_str()), TARN_S_OK) << p;
      }
   }
   /* The values at the paths of values, as they are now. */
   Values Now(const Values &values)
   {
      Values out;
      for (const auto &v : values) {
         // The order of the input is kept, so the result can be compared directly with a list made
         // by With.
         out.emplace_back(v.first, Get(v.first));
      }
      return out;
   }
   TarnRet Abstract(const char *host, uint32_t flags)
   {
      // This passes the configuration path without a closing "/" and Instantiate passes it with
      // one; the tests need both forms to work. The same holds for the host, given as "/h" and
      // "/h/".
      return TarnVmCfg_AbstractVmImage(ctx_, "/t/cfg", host, "/unused", flags, nullptr);
   }
   TarnRet Instantiate(const char *host, uint32_t flags)
   {
      return TarnVmCfg_InstantiateVmImage(ctx_, "/t/cfg/", host, nullptr, flags, nullptr);
   }
   void Host()
   {
      // "/data" is a prefix of "/data2", so matching by characters alone would turn
      // "/data2/x.rydk" into "[data]2/x.rydk". The keys of the drives matter too: #1 and #0 come
      // back in "cdromDev.1" and "floppyDev.0".
      Set({ { "/h/datastore/#1/localpath", "/store1" }, { "/h/datastore/#1/name", "[store1]" },
            { "/h/datastore/#1/fstype", "ext3" },
            { "/h/datastore/#2/localpath", "/data" }, { "/h/datastore/#2/name", "[data]" },
            { "/h/datastore/#3/localpath", "/data2" }, { "/h/datastore/#3/name", "[data2]" },
            { "/h/cdromDev/#1/path", "/dev/hdc" }, { "/h/floppyDev/#0/path", "/dev/fd1" },
            { "/h/network/#1/name", "LAN" }, { "/h/network/#1/virtualnet", "ryxnet2" },
            { "/h/network/#1/virtualdev", "ryxnet" } });
   }
};

/* The devices of the round trip, in key order: disks on both buses, drives, NICs. */
const Values kDevices = {
   { "/t/cfg/dev/#1/present", "1" },
   { "/t/cfg/dev/#1/class/ideDev/subclass/disk/file", "/store1/vm1/disk.rydk" },
   { "/t/cfg/dev/#2/present", "1" },
   { "/t/cfg/dev/#2/class/ideDev/subclass/cdrom/hostif/device/hostdev", "/dev/hdc" },
   { "/t/cfg/dev/#3/present", "1" },
   { "/t/cfg/dev/#3/class/scsiDev/subclass/disk/file", "/data2/x.rydk" },
   { "/t/cfg/dev/#4/present", "1" },
   { "/t/cfg/dev/#4/class/floppy/hostif/device/hostdev", "/dev/fd1" },
   { "/t/cfg/dev/#5/present", "1" },
   { "/t/cfg/dev/#5/class/floppy/hostif/image/filePath", "/data/boot.flp" },
   { "/t/cfg/dev/#6/present", "1" },
   { "/t/cfg/dev/#6/class/nic/devName", "ryxnet2" },
   { "/t/cfg/dev/#7/present", "1" },
   { "/t/cfg/dev/#7/class/nic/devName", "ryxnet9" },
};

// Works on a copy, so kDevices stays as it is. A path in changes that v does not have is ignored
// without notice, so a misspelt path shows up only as a value expected to be unchanged.
Values
With(Values v, const std::map<std::string, std::string> &changes)
{
   for (auto &e : v) {
      auto it = changes.find(e.first);
      if (it != changes.end()) {
         e.second = it->second;
      }
   }
   return v;
}

TEST_F(VmImageTest, AbstractAndInstantiateRoundTrip)
{
   Host();
   Set(kDevices);
   ASSERT_EQ(Abstract("/h", 1), TARN_S_OK);
   // Device #7 is missing from the changes because no host network has "ryxnet9" as its
   // virtualnet; such a value is left alone and the call still succeeds.
   EXPECT_EQ(Now(kDevices), With(kDevices, {
      { "/t/cfg/dev/#1/class/ideDev/subclass/disk/file", "[store1]/vm1/disk.rydk" },
      { "/t/cfg/dev/#2/class/ideDev/subclass/cdrom/hostif/device/hostdev", "cdromDev.1" },
      { "/t/cfg/dev/#3/class/scsiDev/subclass/disk/file", "[data2]/x.rydk" },
      { "/t/cfg/dev/#4/class/floppy/hostif/device/hostdev", "floppyDev.0" },
      { "/t/cfg/dev/#5/class/floppy/hostif/image/filePath", "[data]/boot.flp" },
      { "/t/cfg/dev/#6/class/nic/devName", "LAN" },
   }));
   ASSERT_EQ(Instantiate("/h/", 0), TARN_S_OK);
   EXPECT_EQ(Now(kDevices), kDevices);
   // Instantiating a NIC also fills in its emulation, taken from the virtualdev of the network
   // that matched. Device #7 matched none and gets no emulation.
   EXPECT_EQ(Get("/t/cfg/dev/#6/class/nic/emulation"), "ryxnet");
   EXPECT_EQ(Get("/t/cfg/dev/#7/class/nic/emulation"), "");

   /* Another host without the drives and the network. */
   ASSERT_EQ(Abstract("/h", 1), TARN_S_OK);
   // The host loses its drives and networks but keeps its datastores, so one call has references
   // it can resolve and some it cannot. The latter keep their abstract names and are no error,
   // while the disk still gets its local path.
   ASSERT_EQ(Tarn_Unset(ctx_, "/h/cdromDev"), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx_, "/h/network"), TARN_S_OK);
   ASSERT_EQ(Instantiate("/h", 0), TARN_S_OK);
   EXPECT_EQ(Get("/t/cfg/dev/#2/class/ideDev/subclass/cdrom/hostif/device/hostdev"), "cdromDev.1");
   EXPECT_EQ(Get("/t/cfg/dev/#6/class/nic/devName"), "LAN");
   EXPECT_EQ(Get("/t/cfg/dev/#1/class/ideDev/subclass/disk/file"), "/store1/vm1/disk.rydk");
}

TEST_F(VmImageTest, PlaceholdersWithoutAHost)
{
   Set(kDevices);
   // With neither a host nor the placeholder flag there is nothing to convert to, so the call
   // succeeds and changes nothing.
   ASSERT_EQ(Abstract(nullptr, 1), TARN_S_OK);
   EXPECT_EQ(Now(kDevices), kDevices);
   ASSERT_EQ(Abstract(nullptr, 5), TARN_S_OK);
   // Disks are numbered together across IDE and SCSI (PATH0, PATH1). Floppy images have a count of
   // their own, so device #5 starts at PATH0 again, and NICs have a third. Drives backed by a host
   // device get a fixed word without a number.
   Values placeholders = With(kDevices, {
      { "/t/cfg/dev/#1/class/ideDev/subclass/disk/file", "PATH0" },
      { "/t/cfg/dev/#2/class/ideDev/subclass/cdrom/hostif/device/hostdev", "CDROM" },
      { "/t/cfg/dev/#3/class/scsiDev/subclass/disk/file", "PATH1" },
      { "/t/cfg/dev/#4/class/floppy/hostif/device/hostdev", "FLOPPY" },
      { "/t/cfg/dev/#5/class/floppy/hostif/image/filePath", "PATH0" },
      { "/t/cfg/dev/#6/class/nic/devName", "NETWORK0" },
      { "/t/cfg/dev/#7/class/nic/devName", "NETWORK1" },
   });
   EXPECT_EQ(Now(kDevices), placeholders);
   /* Instantiating never makes placeholders (flags 4 alone do nothing). */
   ASSERT_EQ(Instantiate(nullptr, 4), TARN_S_OK);
   // The words for drives and networks turn into defaults that need no host. The PATH values stay,
   // since nothing tells which file they stood for.
   EXPECT_EQ(Now(kDevices), With(placeholders, {
      { "/t/cfg/dev/#2/class/ideDev/subclass/cdrom/hostif/device/hostdev", "auto detect" },
      { "/t/cfg/dev/#4/class/floppy/hostif/device/hostdev", "/dev/fd0" },
      { "/t/cfg/dev/#6/class/nic/devName", "bridged" },
      { "/t/cfg/dev/#7/class/nic/devName", "bridged" },
   }));
   char cur[TARN_PATH_SIZE];
   // Both calls walk the devices in the context and must leave its current path where it was.
   ASSERT_GE(Tarn_GetCurrentPath(ctx_, cur), 0);
   EXPECT_STREQ(cur, "/");
}

TEST_F(VmImageTest, DiskNumbersSpanBothBusesAndOtherDevicesStayAsTheyAre)
{
   // Between the disks stand a NIC (#2), a disk that is not present (#4) and a SCSI device without
   // a file (#5). None of them may use up a disk number.
   Values devs = {
      { "/t/cfg/dev/#1/present", "1" },
      { "/t/cfg/dev/#1/class/ideDev/subclass/disk/file", "/a.rydk" },
      { "/t/cfg/dev/#2/present", "1" },
      { "/t/cfg/dev/#2/class/nic/devName", "eth0" },
      { "/t/cfg/dev/#3/present", "1" },
      { "/t/cfg/dev/#3/class/ideDev/subclass/disk/file", "/b.rydk" },
      { "/t/cfg/dev/#4/present", "0" },
      { "/t/cfg/dev/#4/class/scsiDev/subclass/disk/file", "/absent.rydk" },
      { "/t/cfg/dev/#5/present", "1" },
      { "/t/cfg/dev/#5/class/scsiDev/subclass", "passthru" },
      { "/t/cfg/dev/#6/present", "1" },
      { "/t/cfg/dev/#6/class/scsiDev/subclass/disk/file", "/c.rydk" },
   };
   Set(devs);
   ASSERT_EQ(Abstract(nullptr, 5), TARN_S_OK);
   // "/c.rydk" becomes PATH2, the third number, which shows that #4 and #5 were passed over. Both
   // are left out of the changes and so must keep their values.
   EXPECT_EQ(Now(devs), With(devs, {
      { "/t/cfg/dev/#1/class/ideDev/subclass/disk/file", "PATH0" },
      { "/t/cfg/dev/#2/class/nic/devName", "NETWORK0" },
      { "/t/cfg/dev/#3/class/ideDev/subclass/disk/file", "PATH1" },
      { "/t/cfg/dev/#6/class/scsiDev/subclass/disk/file", "PATH2" },
   }));
}

/* A datastore covers a file only up to a "/" of the file's path. */
TEST_F(VmImageTest, DatastoresMatchOnPathBoundaries)
{
   Host();
   // want is the file's value after the call, or the return code as text when the call fails.
   // "/data" alone becomes "[data]" with nothing after it. "/datax/y" is covered by no datastore,
   // so it stays, or becomes PATH0 with flags 5. A ".." component is refused even where the path
   // would remain inside the datastore, as in "[data2]/a/../b", while names that merely contain
   // two dots pass.
   struct { const char *file; uint32_t flags; bool abstract; const char *want; } cases[] = {
      { "/data2/x", 1, true, "[data2]/x" },
      { "/data/x", 1, true, "[data]/x" },
      { "/data", 1, true, "[data]" },
      { "/datax/y", 1, true, "/datax/y" },
      { "/datax/y", 5, true, "PATH0" },
      { "[data]/x", 0, false, "/data/x" },
      { "[data]x", 0, false, "[data]x" },
      { "[data2]/a/../b", 0, false, "-6" },
      { "[data]/../etc/passwd", 0, false, "-6" },
      { "[data]/x..y/..z", 0, false, "/data/x..y/..z" },
   };
   for (const auto &c : cases) {
      const std::string f = "/t/cfg/dev/#1/class/ideDev/subclass/disk/file";
      // All cases reuse device #1, each overwriting the value the last one left.
      Set({ { "/t/cfg/dev/#1/present", "1" }, { f, c.file } });
      TarnRet ret = c.abstract ? Abstract("/h", c.flags) : Instantiate("/h", c.flags);
      EXPECT_EQ(ret < 0 ? std::to_string(ret) : Get(f), c.want) << c.file;
      // A refused file must keep its old value, not a half converted one.
      if (ret < 0) {
         EXPECT_EQ(Get(f), c.file);
      }
   }
}

/* An empty value fails the walk; devices converted before it stay converted. */
TEST_F(VmImageTest, EmptyValueEndsTheWalk)
{
   Set({ { "/t/cfg/dev/#1/present", "1" }, { "/t/cfg/dev/#1/class/ideDev/subclass/disk/file", "/a" },
         { "/t/cfg/dev/#2/present", "1" }, { "/t/cfg/dev/#2/class/floppy/hostif/image/filePath", "" },
         { "/t/cfg/dev/#3/present", "1" }, { "/t/cfg/dev/#3/class/ideDev/subclass/disk/file", "/c" } });
   // Device #2 has the empty value. The walk goes in key order, so #1 is already PATH0 when the
   // error ends it, and #3 is never reached.
   EXPECT_EQ(Abstract(nullptr, 5), TARN_E_INVALID_ARG);
   EXPECT_EQ(Get("/t/cfg/dev/#1/class/ideDev/subclass/disk/file"), "PATH0");
   EXPECT_EQ(Get("/t/cfg/dev/#3/class/ideDev/subclass/disk/file"), "/c");
}

TEST_F(VmImageTest, ImageFileVersionsDefaultOnUpdate)
{
   Set({ { "/t/cfg/dev/#1/present", "1" },
         { "/t/cfg/dev/#1/class/ideDev/subclass/disk/file", "[data]/x.rydk" } });
   std::string p = dir_ + "/image.ryx";
   char *err = nullptr;
   // Versions of 0 ask for the writer's defaults, read back below as 8 and 4.
   ASSERT_EQ(TarnVmCfg_UpdateVmImageFile(ctx_, p.c_str(), "/t/cfg", 0, 0, &err), TARN_S_OK);
   EXPECT_EQ(err, nullptr);
   Dictionary *d = Dictionary_Create();
   // The file is read as a plain dictionary first, so the version keys are checked without the
   // image loader.
   ASSERT_TRUE(Dictionary_Load(d, p.c_str(), 18));
   EXPECT_EQ(Dict_GetLong(d, -1, "config.version"), 8);
   EXPECT_EQ(Dict_GetLong(d, -1, "virtualHW.version"), 4);
   Dictionary_Free(d);

   // The devices are removed so that what is found after the load can only come from the file.
   ASSERT_EQ(Tarn_Unset(ctx_, "/t/cfg/dev"), TARN_S_OK);
   int32_t cfgVersion = 0, hwVersion = 0;
   ASSERT_EQ(TarnVmCfg_LoadVmImageFile(ctx_, p.c_str(), "/t/cfg", &cfgVersion, &hwVersion, &err),
             TARN_S_OK);
   EXPECT_EQ(cfgVersion, 8);
   EXPECT_EQ(hwVersion, 4);
   // The device does not return as #1: its new key is made from its place on the bus,
   // "_ideDev0:0". The datastore name is still there because writing and loading convert no paths.
   EXPECT_EQ(Get("/t/cfg/dev/#_ideDev0:0/class/ideDev/subclass/disk/file"), "[data]/x.rydk");
}

/* The fuzz target's body over the writer's images and mutations of them. */
TEST(VmImageFuzz, SeededMutationsOfImageFiles)
{
   peers::Mutator m = { 0x1ea9e5ULL, 0, "\n=\"[]/.#:dev0123456789PATH" };
   peers::RunSeededMutations(vmimagefuzz::Seeds(), 20, m, [](const std::string &in) {
      // FuzzOne reports a broken rule by aborting, so a failure here ends the whole test program
      // and is not counted as a single failed test.
      vmimagefuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace

#endif

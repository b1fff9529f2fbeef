// Auto-detected device backings: host devices from fixture lists, a VM's devices written by hand.
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/peers/seedMutation.h"
#include "dict/preference.h"
#include "misc/commonState.h"
#include "user/msg.h"
#include "vmhostsvcs/tests/autoDetectFuzzBody.h"
#include "vmhostsvcs/tests/vmhsHostFixture.h"

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;
using Choices = Values;

struct AutoDetectTest : vmhstest::HostFixture {
   const std::string vm = "/vm/#1/";
   peers::TempDir home;
   std::string savedHome;
   std::vector<std::string> keys;   /* of the devices written */

   void Configure() override
   {
      /* Host order; the candidates are taken last entry first. */
      devs[vmhstest::DEV_CDROM] = { { "/dev/sr0", true }, { "/dev/hdd" }, { "/dev/hdc" } };
      devs[vmhstest::DEV_FLOPPY] = { { "/dev/fd1" }, { "/dev/fd0" } };
      devs[vmhstest::DEV_SOUND] = { { "/dev/dsp" } };
      devs[vmhstest::DEV_SERIAL] = { { "/dev/ttyS0" }, { "/dev/ttyS1" } };
      devs[vmhstest::DEV_PARALLEL] = { { "/dev/parport0" } };
      devs[vmhstest::DEV_DISK] = { { "/dev/sda", true } };
      devs[vmhstest::DEV_SCSI] = { { "/dev/sg0", true } };
   }

   void SetUp() override
   {
      /* Preferences of a user whose home is a fresh directory, read before the instance starts. */
      savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
      setenv("HOME", home.path.c_str(), 1);
      Preference_SetHostDefaultsFile((home / "absent").c_str());
      CommonState_Init();
      Preference_IDontWantPoll();
      ASSERT_TRUE(Preference_Init());
      HostFixture::SetUp();
   }

   void TearDown() override
   {
      HostFixture::TearDown();
      Preference_Exit();
      Msg_Exit();
      CommonState_Exit();
      Preference_SetHostDefaultsFile(NULL);
      setenv("HOME", savedHome.c_str(), 1);
   }

   /* A VM device entry: class first (it picks the branch), then the values below it. */
   void Dev(const std::string &key, const std::string &cls, const Values &vals)
   {
      char idx[16];
      keys.push_back(key);
      snprintf(idx, sizeof idx, "#%zx/", keys.size());   /* hex keys: key order is entry order */
      std::string e = vm + "ryx/cfgState/val/dev/" + idx;
      ASSERT_EQ(Tarn_Set(client, (e + "class").c_str(), cls.c_str()), TARN_S_OK) << key;
      ASSERT_EQ(Tarn_Set(client, (e + "key").c_str(), key.c_str()), TARN_S_OK) << key;
      for (const auto &v : vals) {
         ASSERT_EQ(Tarn_Set(client, (e + v.first).c_str(), v.second.c_str()), TARN_S_OK)
            << key << " " << v.first;
      }
   }

   /* A device-backed CD-ROM, floppy, serial or parallel port; hostdev "" for auto detect. */
   void Backed(const std::string &key, const std::string &cls, const std::string &hostdev,
               Values extra = {})
   {
      bool bus = cls == "ideDev" || cls == "scsiDev";
      std::string at = "class/" + cls + "/" + (bus ? "subclass/cdrom/" : "");
      Values vals;
      if (bus) {
         vals.push_back({ "class/" + cls + "/subclass", "cdrom" });
      }
      vals.push_back({ at + "hostif", "device" });
      vals.push_back({ at + "hostif/device/autodetect", hostdev.empty() ? "1" : "0" });
      if (!hostdev.empty()) {
         vals.push_back({ at + "hostif/device/hostdev", hostdev });
      }
      vals.insert(vals.end(), extra.begin(), extra.end());
      Dev(key, cls, vals);
   }

   void Sound(const std::string &key, const std::string &emulation)
   {
      Dev(key, "audio", { { "class/audio/emulation", emulation },
                          { "class/audio/emulation/" + emulation + "/autodetect", "1" } });
   }

   TarnRet Resolve()
   {
      return VMHSVMResolveAutodetectDeviceBackings(vmhs->ctx, root.c_str(), vm.c_str());
   }

   /* The chosen host device of every device written, "-" for none, in entry order. */
   Choices Chosen()
   {
      Choices out;
      for (const std::string &key : keys) {
         std::string p = vm + "ryx/autodetect/#_" + key + "/hostdev";
         out.push_back({ key, Tarn_IsSet(client, p.c_str()) == TARN_S_OK ? Get(p) : "-" });
      }
      return out;
   }
};

}  // namespace

TEST_F(AutoDetectTest, PreferencesFirstThenHostDevicesInReverseOrder)
{
   Preference_SetString("/dev/HDC", "defaultDevice.cdrom0");
   Preference_SetString("/dev/dsp9", "defaultDevice.sound");
   Preference_SetString("/dev/fd7", "defaultDevice.floppy0");
   Backed("ide0:0", "ideDev", "");
   Backed("ide1:0", "ideDev", "");
   Backed("scsi0:3", "scsiDev", "");
   Sound("sound", "es1371");
   Sound("sound1", "sb16");
   Backed("floppy0", "floppy", "");
   Backed("serial0", "serial", "");
   Backed("serial1", "serial", "");
   Backed("parallel0", "parallel", "");
   Backed("parallel1", "parallel", "");

   /* Rebuilt on every call: a second resolution chooses the same. */
   for (int pass = 0; pass < 2; pass++) {
      ASSERT_EQ(Resolve(), TARN_S_OK);
      EXPECT_EQ(Chosen(), (Choices{
                             { "ide0:0", "/dev/HDC" },   /* takes hdc's place: any case */
                             { "ide1:0", "/dev/hdd" },
                             { "scsi0:3", "/dev/sr0" },
                             /* one preference for every sound device, no number used */
                             { "sound", "/dev/dsp9" },
                             { "sound1", "/dev/dsp9" },
                             { "floppy0", "/dev/fd7" },
                             { "serial0", "/dev/ttyS1" },
                             { "serial1", "/dev/ttyS0" },
                             { "parallel0", "/dev/parport0" },
                             { "parallel1", "-" },   /* surplus */
                          }));
   }
}

TEST_F(AutoDetectTest, UsedDevicesAreNeverHandedOutAndIgnoredDevicesTakeNothing)
{
   /* Candidates in order: fd0, fd1 and hdc, hdd, sr0. */
   Backed("floppy0", "floppy", "");
   Backed("floppy1", "floppy", "/dev/fd0");
   Backed("floppy2", "floppy", "/dev/fd1", { { "present", "0" } });
   Backed("ide0:0", "ideDev", "", { { "present", "0" } });
   Backed("ide0:1", "ideDev", "/DEV/HDC");
   Dev("ide1:0", "ideDev", { { "class/ideDev/subclass", "disk" } });
   Dev("ide1:1", "ideDev", { { "class/ideDev/subclass", "cdrom" },
                             { "class/ideDev/subclass/cdrom/hostif", "image" },
                             { "class/ideDev/subclass/cdrom/hostif/image/filePath", "a.iso" } });
   Backed("scsi0:0", "scsiDev", "");
   Backed("scsi0:1", "scsiDev", "");
   Backed("scsi0:2", "scsiDev", "");

   ASSERT_EQ(Resolve(), TARN_S_OK);
   EXPECT_EQ(Chosen(), (Choices{
                          { "floppy0", "/dev/fd1" },   /* fd0 is floppy1's; floppy2 is absent */
                          { "floppy1", "-" },
                          { "floppy2", "-" },
                          { "ide0:0", "-" },
                          { "ide0:1", "-" },
                          { "ide1:0", "-" },
                          { "ide1:1", "-" },
                          { "scsi0:0", "/dev/hdd" },
                          { "scsi0:1", "/dev/sr0" },
                          { "scsi0:2", "-" },
                       }));
}

/* The VM process names the keys: one that cannot name an entry takes nothing, and stops nothing. */
TEST_F(AutoDetectTest, AKeyThatNamesNoEntryTakesNothing)
{
   Backed("ide0:0/../x", "ideDev", "");
   Backed("ide1:0", "ideDev", "");
   ASSERT_EQ(Resolve(), TARN_S_OK);
   keys = { "ide1:0" };
   EXPECT_EQ(Chosen(), (Choices{ { "ide1:0", "/dev/hdc" } }));   /* the last host entry */
}

/* A host device listed twice backs one VM device, and none that a VM device names. */
TEST_F(AutoDetectTest, AHostDeviceListedTwiceIsHandedOutOnce)
{
   const std::string twice = "H|serial|/dev/ttyS0\nH|serial|/dev/ttyS0\nH|floppy|/dev/fd0\n"
                             "H|floppy|/DEV/FD0\n";
   const std::string devs = "D|serial|serial0|1||device|1\nD|serial|serial1|1||device|1\n"
                            "D|floppy|floppy0|1||device|0|/dev/fd0\nD|floppy|floppy1|1||device|1\n";
   const std::string in = twice + devs;
   AutoDetectFuzzOne(vmhs->ctx, root, vm, (const uint8_t *)in.data(), in.size());
   keys = { "serial0", "serial1", "floppy1" };
   EXPECT_EQ(Chosen(), (Choices{ { "serial0", "/dev/ttyS0" }, { "serial1", "-" },
                                 { "floppy1", "-" } }));
}

/* The host lists its floppy node as a serial port too. */
struct SharedNodeTest : AutoDetectTest {
   void Configure() override
   {
      AutoDetectTest::Configure();
      devs[vmhstest::DEV_FLOPPY] = { { "/dev/fd0" } };
      devs[vmhstest::DEV_SERIAL] = { { "/dev/FD0" }, { "/dev/ttyS0" } };
   }
};

/* One path backs one VM device, whatever kinds it is listed under or named as. */
TEST_F(SharedNodeTest, AHostDeviceOfTwoKindsBacksOneVMDevice)
{
   const struct {
      const char *what;
      std::vector<std::pair<std::string, std::string>> devices;   /* (key, hostdev) */
      Choices chosen;
   } cases[] = {
      { "both on auto detect",
        { { "floppy0", "" }, { "serial0", "" }, { "serial1", "" } },
        { { "floppy0", "/dev/fd0" }, { "serial0", "/dev/ttyS0" }, { "serial1", "-" } } },
      { "named by a serial port",
        { { "serial0", "/dev/fd0" }, { "floppy0", "" } },
        { { "serial0", "-" }, { "floppy0", "-" } } },
      { "named by a floppy",
        { { "floppy0", "/dev/fd0" }, { "serial0", "" }, { "serial1", "" } },
        { { "floppy0", "-" }, { "serial0", "/dev/ttyS0" }, { "serial1", "-" } } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      Tarn_Unset(client, (vm + "ryx/").c_str());
      keys.clear();
      for (const auto &d : c.devices) {
         Backed(d.first, d.first.compare(0, 6, "floppy") == 0 ? "floppy" : "serial", d.second);
      }
      ASSERT_EQ(Resolve(), TARN_S_OK);
      EXPECT_EQ(Chosen(), c.chosen);
   }
}

/* Seeded mutations of the device records through the fuzz body. */
TEST_F(AutoDetectTest, AnyDeviceRecordsResolve)
{
   /* The records reach the resolution: the typical seed's choices. */
   const std::string typical = AutoDetectFuzzSeeds()[0].second;
   AutoDetectFuzzOne(vmhs->ctx, root, vm, (const uint8_t *)typical.data(), typical.size());
   keys = { "ide0:0", "ide1:0", "floppy0", "serial0", "parallel0", "sound" };
   EXPECT_EQ(Chosen(), (Choices{ { "ide0:0", "/dev/sr0" }, { "ide1:0", "-" },
                                 { "floppy0", "/dev/fd0" }, { "serial0", "/dev/ttyS1" },
                                 { "parallel0", "/dev/parport0" }, { "sound", "/dev/dsp" } }));

   peers::Mutator m = {0x2545F4914F6CDD1DULL, 0, "|\nHD01/devcdromideDevfloppyserialaudio"};
   peers::RunSeededMutations(AutoDetectFuzzSeeds(), 40, m, [&](const std::string &in) {
      AutoDetectFuzzOne(vmhs->ctx, root, vm, (const uint8_t *)in.data(), in.size());
   });
}

/*
 * Key-by-key behaviour of the VM configuration mapping, on dictionaries in
 * memory: version thresholds, enum maps, normalised values, and what a
 * write adds to a file that lacks a key.
 */
#include <string>

#include "dict/dictionary.h"
#include "tarnvmcfg/rwCfg.h"
#include "tarnvmcfg/rwCfgInt.h"
#include "tarnvmcfg/rwutil.h"
#include "vmCfgFixture.h"

namespace vmcfgtest {
namespace {

class MappingTest : public VmCfgTest {
protected:
   void TearDown() override
   {
      Dictionary_Free(dict_);
      VmCfgTest::TearDown();
   }

   void Read(const std::string &text, uint32_t cfgVersion = 8, uint32_t hwVersion = 4,
             const char *name = "/vms/a/a.ryx")
   {
      Dictionary_Free(dict_);
      dict_ = Dictionary_Create();
      ASSERT_TRUE(Dictionary_LoadFromString(dict_, text.c_str(), 0, FALSE));
      InitCfgInterface(&cfgIf_, dict_);
      ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/t/cfg/"));
      ASSERT_GE(TarnVmCfg_CfgRead(ctx_, name, &cfgIf_, cfgVersion, hwVersion), 0);
      ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/"));
   }

   Bool Write(uint32_t cfgVersion = 8, uint32_t hwVersion = 4, TarnRet expect = 0)
   {
      Bool change = FALSE;
      EXPECT_EQ(0, Tarn_SetCurrentPath(ctx_, "/t/cfg/"));
      EXPECT_EQ(expect, TarnVmCfg_CfgWrite(ctx_, NULL, &cfgIf_, cfgVersion, hwVersion, &change));
      EXPECT_EQ(0, Tarn_SetCurrentPath(ctx_, "/"));
      return change;
   }

   std::string Key(const char *key)
   {
      if (Dictionary_NotSet(dict_, key)) {
         return "<absent>";
      }
      const char *v = Dictionary_GetAsString(dict_, key);
      return v != nullptr ? v : "<null>";
   }

   Dictionary *dict_ = nullptr;
   CfgInterface cfgIf_;
};

TEST_F(MappingTest, StableFileWritesNothing)
{
   Read("displayName = \"x\"\nfloppy0.present = \"FALSE\"\npriority.grabbed = \"normal\"\n"
        "priority.ungrabbed = \"normal\"\n");
   EXPECT_FALSE(Write());
}

TEST_F(MappingTest, NameFromFileAndDefaults)
{
   Read("floppy0.present = \"FALSE\"\n");
   EXPECT_EQ("/vms/a/a.ryx", Get("/t/cfg/name"));
   EXPECT_EQ("30", Get("/t/cfg/opt/memTrimRate"));
   EXPECT_EQ("1", Get("/t/cfg/dev/#_vcpu/class/vcpu/num"));
   EXPECT_TRUE(Write());
   EXPECT_EQ("/vms/a/a.ryx", Key("displayName"));
   /* Rows equal to their defaults stay out of the file; priorities do not. */
   for (const char *absent : { "numvcpus", "fileSearchPath", "MemTrimRate", "powerType.powerOff",
                               "snapshot.action", "isolation.tools.copy.disable",
                               "isolation.monitor.control.disable", "autostart" }) {
      EXPECT_EQ("<absent>", Key(absent)) << absent;
   }
   EXPECT_EQ("normal", Key("priority.grabbed"));
}

TEST_F(MappingTest, EnumMapsAndNormalisedWords)
{
   Read("guestOS = \"NT4\"\nautostart = \"resume\"\nautostop = \"bogus\"\n"
        "priority.grabbed = \"idle\"\npowerType.reset = \"HARD\"\nsnapshot.action = \"odd\"\n"
        "mouse.hostType = \"Intellimouse PS/2\"\n");
   EXPECT_EQ("winnt", Get("/t/cfg/guestOS"));
   EXPECT_EQ("poweron", Get("/t/cfg/autostart"));
   EXPECT_EQ("poweroff", Get("/t/cfg/autostop"));
   EXPECT_EQ("low", Get("/t/cfg/priority/grabbed"));
   EXPECT_EQ("hard", Get("/t/cfg/powerType/reset"));
   EXPECT_EQ("soft", Get("/t/cfg/powerType/powerOn"));
   EXPECT_EQ("default", Get("/t/cfg/undopoint/action"));
   EXPECT_EQ("imps2", Get("/t/cfg/dev/#_mouse/class/mouse/hostType"));

   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/cfg/dev/#_mouse/class/mouse/hostType", "msc"));
   EXPECT_TRUE(Write());
   EXPECT_EQ("poweron", Key("autostart"));
   EXPECT_EQ("idle", Key("priority.grabbed"));
   EXPECT_EQ("hard", Key("powerType.reset"));
   EXPECT_EQ("<absent>", Key("powerType.powerOn"));
   EXPECT_EQ("odd", Key("snapshot.action"));   /* "default" is never written */
   EXPECT_EQ("mousesystems", Key("mouse.hostType"));
}

TEST_F(MappingTest, EnumWalkFallsBackToTheDefaultWord)
{
   static const EnumMapEntry em[] = {
      { "default", "unused" }, { "true", "down" }, { "false", "up" }, { NULL, "unused" },
      { NULL, NULL },
   };
   Read("w1 = \"FALSE\"\nw2 = \"nothing\"\n");
   const struct { const char *key, *def, *tree; } cases[] = {
      { "w1", "true", "up" },
      { "w2", "true", "down" },
      { "w2", NULL, "unused" },
      { "absent", "true", "down" },
   };
   for (const auto &c : cases) {
      ASSERT_EQ(0, TarnVmCfgGetEnum(ctx_, "/t/cfg/name", &cfgIf_, c.key, c.def, em));
      EXPECT_EQ(c.tree, Get("/t/cfg/name")) << c.key << " " << (c.def ? c.def : "NULL");
   }
   Bool change = FALSE;
   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/cfg/name", "unused"));
   ASSERT_EQ(0, TarnVmCfgSetEnum(ctx_, "/t/cfg/name", &cfgIf_, "out", NULL, em, &change));
   EXPECT_EQ("default", Key("out"));
   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/cfg/name", "elsewhere"));
   EXPECT_EQ(TARN_E_NOT_FOUND,
             TarnVmCfgSetEnum(ctx_, "/t/cfg/name", &cfgIf_, "out", NULL, em, &change));
}

TEST_F(MappingTest, OlderVersionsUseOlderKeysAndDiskTypes)
{
   const char text[] = "ide0:0.present = \"TRUE\"\nide0:0.deviceType = \"plainDisk\"\n"
                       "scsi0:0.present = \"TRUE\"\nscsi0:0.deviceType = \"scsi-passthru-rdm\"\n"
                       "scsi0:0.mode = \"undoable\"\n"
                       "redoLogDir = \"/old\"\nundopoint.action = \"autoRevert\"\n";
   Read(text, 7);
   EXPECT_EQ("/old", Get("/t/cfg/opt/redoLogDir"));
   EXPECT_EQ("autoRevert", Get("/t/cfg/undopoint/action"));
   EXPECT_EQ("device", Get("/t/cfg/dev/#_scsiDev0:0/class/scsiDev/subclass/disk/hostif"));
   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/cfg/opt/redoLogDir", "/new"));
   Write(7);
   EXPECT_EQ("plainDisk", Key("ide0:0.deviceType"));
   EXPECT_EQ("/new", Key("redoLogDir"));
   EXPECT_EQ("<absent>", Key("workingDir"));
   EXPECT_EQ("persistent", Key("scsi0:0.mode"));   /* raw device mappings are persistent */
   EXPECT_EQ("scsi-passthru-rdm", Key("scsi0:0.deviceType"));

   Write(8);
   EXPECT_EQ("disk", Key("ide0:0.deviceType"));
   EXPECT_EQ("/new", Key("workingDir"));
   EXPECT_EQ("autoRevert", Key("snapshot.action"));
   EXPECT_EQ("autoRevert", Key("undopoint.action"));
}

TEST_F(MappingTest, CdromAutodetectDiffersBetweenIdeAndScsi)
{
   Read("ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-raw\"\n"
        "scsi1:0.present = \"TRUE\"\nscsi1:0.deviceType = \"cdrom-raw\"\n");
   EXPECT_EQ("1", Get("/t/cfg/dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/autodetect"));
   EXPECT_EQ("0",
             Get("/t/cfg/dev/#_scsiDev1:0/class/scsiDev/subclass/cdrom/hostif/device/autodetect"));
   EXPECT_TRUE(Write());
   EXPECT_EQ("auto detect", Key("ide1:0.fileName"));
   EXPECT_EQ("cdrom-raw", Key("scsi1:0.deviceType"));
   EXPECT_EQ("true", Key("scsi1.present"));
}

TEST_F(MappingTest, NetworkAdapters)
{
   Read("ethernet0.present = \"TRUE\"\nethernet0.connectionType = \"HostOnly\"\n"
        "ethernet0.devName = \"eth9\"\nethernet0.networkName = \"lan\"\n"
        "ethernet1.present = \"TRUE\"\nethernet1.addressType = \"generated\"\n"
        "ethernet1.generatedAddress = \"02:00:00:00:00:02\"\n");
   EXPECT_EQ("", Get("/t/cfg/dev/#_nic0/class/nic/address"));
   EXPECT_EQ("generated", Get("/t/cfg/dev/#_nic1/class/nic/addressType"));
   EXPECT_EQ("02:00:00:00:00:02", Get("/t/cfg/dev/#_nic1/class/nic/address"));
   EXPECT_EQ("50002", Get("/t/cfg/dev/#_nic1/ix"));
   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/cfg/dev/#_nic0/class/nic/devName", "eth0"));
   ASSERT_EQ(0, Tarn_Unset(ctx_, "/t/cfg/dev/#_nic0/class/nic/networkName"));
   Write();
   EXPECT_EQ("hostonly", Key("ethernet0.connectionType"));
   EXPECT_EQ("eth9", Key("ethernet0.devName"));
   EXPECT_EQ("", Key("ethernet0.networkName"));
   EXPECT_EQ("<absent>", Key("ethernet0.addressType"));
   EXPECT_EQ("<absent>", Key("ethernet1.networkName"));
   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/cfg/dev/#_nic0/class/nic/devName", "kobla3"));
   Write();
   EXPECT_EQ("kobla3", Key("ethernet0.devName"));
}

TEST_F(MappingTest, UsbSoundSerialByHardwareVersion)
{
   const char text[] = "sound.present = \"TRUE\"\nserial0.present = \"TRUE\"\n"
                       "serial0.fileType = \"Pipe\"\nserial0.fileName = \"/tmp/p\"\n"
                       "parallel3.present = \"TRUE\"\n";
   Read(text, 8, 2);
   EXPECT_EQ("usbCtlr", Get("/t/cfg/dev/#_usbCtlr/class"));
   EXPECT_EQ("sb16", Get("/t/cfg/dev/#_audio/class/audio/emulation"));
   EXPECT_EQ("/dev/dsp", Get("/t/cfg/dev/#_audio/class/audio/emulation/sb16/hostdev"));
   EXPECT_EQ("pipe", Get("/t/cfg/dev/#_serial0/class/serial/hostif"));
   EXPECT_EQ("server", Get("/t/cfg/dev/#_serial0/class/serial/hostif/pipe/endPoint"));
   EXPECT_FALSE(IsSet("/t/cfg/dev/#_parallel3"));
   EXPECT_TRUE(Write(8, 2));
   EXPECT_EQ("true", Key("usb.present"));
   EXPECT_EQ("pipe", Key("serial0.fileType"));

   Read(text, 8, 3);
   EXPECT_EQ("usbCtlr", Get("/t/cfg/dev/#_usbCtlr/class"));
   EXPECT_EQ("es1371", Get("/t/cfg/dev/#_audio/class/audio/emulation"));
   Read(text, 8, 4);
   EXPECT_FALSE(IsSet("/t/cfg/dev/#_usbCtlr"));
   EXPECT_EQ("es1371", Get("/t/cfg/dev/#_audio/class/audio/emulation"));

   Read("sound.present = \"TRUE\"\nsound.virtualDev = \"es1371\"\nsound.fileName = \"-1\"\n");
   EXPECT_EQ("1", Get("/t/cfg/dev/#_audio/class/audio/emulation/es1371/autodetect"));
   EXPECT_EQ("-1", Get("/t/cfg/dev/#_audio/class/audio/emulation/es1371/hostdev"));
}

TEST_F(MappingTest, HugeSharedFolderCountDoesNotStallTheLoad)
{
   Read("sharedFolder.maxNum = \"2000000000\"\nsharedFolder5.present = \"TRUE\"\n"
        "sharedFolder5.hostPath = \"/x\"\nsharedFolder05.present = \"TRUE\"\n");
   EXPECT_EQ("/x", Get("/t/cfg/sharedFolder/#5/hostPath"));
   EXPECT_FALSE(IsSet("/t/cfg/sharedFolder/#0"));
}

TEST_F(MappingTest, SweepRemovesGoneDevicesAndKeepsExtraNodes)
{
   Read("ethernet0.present = \"TRUE\"\nethernet1.present = \"TRUE\"\n");
   ASSERT_EQ(0, Tarn_SetInt(ctx_, "/t/cfg/dev/#_nic0/slotNum", 7));
   Read("ethernet0.present = \"TRUE\"\n");
   EXPECT_EQ("7", Get("/t/cfg/dev/#_nic0/slotNum"));
   EXPECT_FALSE(IsSet("/t/cfg/dev/#_nic1"));
   EXPECT_TRUE(IsSet("/t/cfg/dev/#_mouse"));
}

TEST_F(MappingTest, FailedGroupLeavesEarlierKeysAndRestoresThePath)
{
   Read("memsize = \"64\"\n");
   ASSERT_EQ(0, Tarn_SetInt(ctx_, "/t/cfg/dev/#_memory/class/memory/sizeMb", 96));
   /* The tree's cfgVersion asks for the host's guest-OS table, which is not there. */
   ASSERT_EQ(0, Tarn_SetInt(ctx_, "/t/cfg/cfgVersion", 7));
   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/cfg/guestOS", "winxphome"));
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/t/cfg/"));
   Bool change = FALSE;
   EXPECT_LT(TarnVmCfg_CfgWrite(ctx_, NULL, &cfgIf_, 8, 4, &change), 0);
   char cur[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_GetCurrentPath(ctx_, cur));
   EXPECT_STREQ("/t/cfg/", cur);
   EXPECT_TRUE(change);
   EXPECT_EQ("96", Key("memsize"));
}

}
}

namespace vmcfgtest {
namespace {

/* Older configuration versions write the guest OS in the letters of the host's table. */
TEST_F(VmCfgTest, GuestOSTakesTheHostTablesLettersForOlderVersions)
{
   const char *decl[] = { "host2", "host2/#", "host2/#/cfg", "host2/#/cfgLimits",
                          "host2/#/cfgLimits/gosinfos", "host2/#/cfgLimits/gosinfos/#",
                          "host2/#/cfgLimits/gosinfos/#/families",
                          "host2/#/cfgLimits/gosinfos/#/families/#",
                          "host2/#/cfgLimits/gosinfos/#/families/#/guests",
                          "host2/#/cfgLimits/gosinfos/#/families/#/guests/#" };
   for (const char *d : decl) {
      ASSERT_GE(_TarndeclTuple(db_, "/", d, 1, TARN_TYPE_NONE, NULL), 0) << d;
   }
   ASSERT_GE(_TarndeclTuple(db_, "/host2/#/cfgLimits/gosinfos/#/families/#/guests/#/", "rawKey",
                            1, TARN_TYPE_STR, NULL), 0);
   _TarnDeclBlock b;
   ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db_, "/host2/#/cfg/", 1));
   VmSchema_DeclCfg(&b);
   ASSERT_GE(b.ret, 0);
   ASSERT_EQ(0, Tarn_Set(ctx_, "/host2/#h/cfgLimits/gosinfos/#7/families/#f/guests/#g/rawKey",
                         "winXPHome"));

   Dictionary *dict = Dictionary_Create();
   CfgInterface cfgIf;
   InitCfgInterface(&cfgIf, dict);
   ASSERT_EQ(0, Tarn_Set(ctx_, "/host2/#h/cfg/guestOS", "winxphome"));
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/host2/#h/cfg/"));
   Bool change = FALSE;
   ASSERT_EQ(0, TarnVmCfgWriteGuestOS(ctx_, &cfgIf, &change));
   char *v = Dict_GetString(dict, NULL, "guestOS");
   EXPECT_STREQ("winxphome", v);   /* tree cfgVersion 0 counts as 8 */
   free(v);

   Dictionary_Free(dict);
   dict = Dictionary_Create();
   InitCfgInterface(&cfgIf, dict);
   ASSERT_EQ(0, Tarn_SetInt(ctx_, "cfgVersion", 7));
   ASSERT_EQ(0, TarnVmCfgWriteGuestOS(ctx_, &cfgIf, &change));
   v = Dict_GetString(dict, NULL, "guestOS");
   EXPECT_STREQ("winXPHome", v);
   free(v);
   Dictionary_Free(dict);
   char cur[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_GetCurrentPath(ctx_, cur));
   EXPECT_STREQ("/host2/#h/cfg/", cur);
}

}
}

/*
 * VM configuration files through the binding: what a load puts in the tree,
 * what an update writes back (and what it leaves alone), and the errors.
 */
#include <utime.h>

#include "dict/dictionary.h"
#include "tarnvmcfg/rwCfg.h"
#include "tarnvmcfg/rwutil.h"
#include "vmCfgFixture.h"

namespace vmcfgtest {
namespace {

// Writes short .ryx texts to the test's directory, loads them, and compares single tree paths,
// then edits the tree, updates and compares the file's text. This text uses spellings and gaps
// that a load has to normalize or fill in, while kStable is meant to come back byte for byte, so
// most update tests derive their expected file from it. Tests that change a value usually load
// first, because the update reuses the versions the load returned. The last fixture repeats the
// round trip through a VM element, where the paths are derived from the VM's root.
const char kDevices[] =
   "# a VM with one of everything\n"
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Test VM\"\n"
   "guestOS = \"WinXP\"\n"
   "autostart = \"TRUE\"\n"
   "numvcpus = \"2\"\n"
   "memsize = \"256\"\n"
   "scsi0.present = \"TRUE\"\n"
   "scsi0:0.present = \"TRUE\"\n"
   "scsi0:0.fileName = \"s.rydk\"\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"i.rydk\"\n"
   "ide0:0.deviceType = \"plainDisk\"\n"
   "ide1:0.present = \"TRUE\"\n"
   "ide1:0.deviceType = \"cdrom-raw\"\n"
   "floppy1.present = \"TRUE\"\n"
   "floppy1.fileType = \"file\"\n"
   "floppy1.fileName = \"f.img\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet0.connectionType = \"HostOnly\"\n"
   "ethernet0.virtualDev = \"E1000\"\n"
   "ethernet0.addressType = \"Static\"\n"
   "ethernet0.address = \"02:00:00:00:00:01\"\n"
   "ethernet1.present = \"TRUE\"\n"
   "ethernet1.virtualDev = \"someOtherNic\"\n"
   "usb.present = \"TRUE\"\n"
   "extra.key = \"kept raw\"\n";

// The configuration tree holds the schema's own spelling, whatever the case in the file: "WinXP"
// becomes winxphome, "HostOnly" hostOnly and autostart "TRUE" poweron. The raw list keeps the
// file's text as it is.
TEST_F(VmCfgTest, LoadPutsDevicesAndValuesInTheTree)
{
   // Neither version in the file is -1, so the checks below prove that the load set both.
   int32_t cfgVersion = -1, hwVersion = -1;
   std::string p = File("a.ryx", kDevices);
   ASSERT_EQ(0, Load(p, &cfgVersion, &hwVersion));
   EXPECT_EQ(8, cfgVersion);
   EXPECT_EQ(4, hwVersion);

   // Values are compared as text, so a boolean reads "1" and an integer as its digits. A path that
   // ends at a choice, such as class/floppy/hostif, reads as the name of the chosen branch, here
   // image; the values of that branch lie below it.
   const struct { const char *path, *value; } cases[] = {
      { "/t/cfg/name", "Test VM" },
      { "/t/cfg/guestOS", "winxphome" },
      { "/t/cfg/autostart", "poweron" },
      { "/t/cfg/dev/#_vcpu/class/vcpu/num", "2" },
      { "/t/cfg/dev/#_memory/class/memory/sizeMb", "256" },
      { "/t/cfg/dev/#_memory/ix", "10001" },
      /* SCSI disks are counted first, IDE disks continue. */
      { "/t/cfg/dev/#_scsiDev0:0/name", "Hard Disk 1" },
      { "/t/cfg/dev/#_scsiDev0:0/ix", "20001" },
      { "/t/cfg/dev/#_ideDev0:0/name", "Hard Disk 2" },
      { "/t/cfg/dev/#_ideDev0:0/ix", "20002" },
      { "/t/cfg/dev/#_ideDev0:0/class/ideDev/subclass/disk/hostif/file/flat", "1" },
      { "/t/cfg/dev/#_scsiCtlr0/name", "SCSI Controller 0" },
      { "/t/cfg/dev/#_scsiCtlr0/class/scsiCtlr/virtualDev", "buslogic" },
      { "/t/cfg/dev/#_ideDev1:0/name", "CD-ROM 1" },
      { "/t/cfg/dev/#_ideDev1:0/media", "removable" },
      { "/t/cfg/dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/autodetect", "1" },
      { "/t/cfg/dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/raw", "1" },
      /* Floppy 0 has no keys: present by default, on the host's first drive. */
      { "/t/cfg/dev/#_floppy0/class/floppy/hostif/device/hostdev", "/dev/fd0" },
      { "/t/cfg/dev/#_floppy1/name", "Floppy 2" },
      { "/t/cfg/dev/#_floppy1/class/floppy/hostif", "image" },
      { "/t/cfg/dev/#_floppy1/class/floppy/hostif/image/filePath", "f.img" },
      { "/t/cfg/dev/#_nic0/class/nic/hostif", "hostOnly" },
      { "/t/cfg/dev/#_nic0/class/nic/emulation", "e1000" },
      { "/t/cfg/dev/#_nic0/class/nic/addressType", "static" },
      { "/t/cfg/dev/#_nic0/class/nic/address", "02:00:00:00:00:01" },
      { "/t/cfg/dev/#_nic1/name", "Ethernet 2" },
      { "/t/cfg/dev/#_nic1/class/nic/addressType", "none" },
      { "/t/cfg/dev/#_usbCtlr/ix", "60001" },
      { "/t/cfg/dev/#_mouse/class/mouse/hostType", "autodetect" },
      { "/t/cfg/priority/grabbed", "normal" },
      { "/t/cfg/powerType/powerOff", "soft" },
      { "/t/cfg/guestIsolation/monitorControlDisable", "1" },
      { "/t/raw/all/#_ide0:0.fileName/value", "i.rydk" },
      { "/t/raw/all/#_extra.key/key", "extra.key" },
      { "/t/raw/all/#_extra.key/value", "kept raw" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.value, Get(c.path)) << c.path;
   }
   /* An emulation the tree has no tag for stays unset instead of failing the load. */
   EXPECT_FALSE(IsSet("/t/cfg/dev/#_nic1/class/nic/emulation"));
   // The drive is cdrom-raw without a fileName, so it is set to autodetect and has no host device
   // to name.
   EXPECT_FALSE(IsSet("/t/cfg/dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/device/hostdev"));
   // No sound key in the file means no audio element at all, unlike floppy 0, which exists by
   // default.
   EXPECT_FALSE(IsSet("/t/cfg/dev/#_audio"));
}

// The reported version depends on two keys: config.version 7 with snapshot.version 2 counts as 8,
// but with snapshot.version 1 it stays 7. A missing virtualHW.version is reported as 1.
TEST_F(VmCfgTest, VersionsAndDisplayNameDefaults)
{
   int32_t cfgVersion = 0, hwVersion = 0;
   std::string p = File("old.ryx", "config.version = \"7\"\nsnapshot.version = \"2\"\n");
   ASSERT_EQ(0, Load(p, &cfgVersion, &hwVersion));
   EXPECT_EQ(8, cfgVersion);
   EXPECT_EQ(1, hwVersion);
   /* Without displayName the tree is named after the file, and the next save records it. */
   EXPECT_EQ(p, Get("/t/cfg/name"));
   /* Hardware version 1 without usb.present: the controller exists. */
   EXPECT_EQ("USB Controller", Get("/t/cfg/dev/#_usbCtlr/name"));

   p = File("seven.ryx", "config.version = \"7\"\nsnapshot.version = \"1\"\n");
   ASSERT_EQ(0, Load(p, &cfgVersion, &hwVersion));
   EXPECT_EQ(7, cfgVersion);
}

/* A file whose every value reads back as written. */
const char kStable[] =
   "# comment at the top\n"
   "config.version = \"8\"\n"
   "virtualHW.version = \"4\"\n"
   "displayName = \"Stable\"\n"
   "guestOS = \"linux\"\n"
   "memsize = \"128\"\n"
   "# disks\n"
   "ide0:0.present = \"TRUE\"\n"
   "ide0:0.fileName = \"disk.rydk\"\n"
   "ide0:1.present = \"TRUE\"\n"
   "ide0:1.fileName = \"/dev/cdrom\"\n"
   "ide0:1.deviceType = \"atapi-cdrom\"\n"
   "floppy0.fileName = \"/dev/fd0\"\n"
   "ethernet0.present = \"TRUE\"\n"
   "ethernet0.connectionType = \"nat\"\n"
   "priority.grabbed = \"normal\"\n"
   "priority.ungrabbed = \"idle\"\n"
   "sharedFolder0.present = \"TRUE\"\n"
   "sharedFolder0.enabled = \"TRUE\"\n"
   "sharedFolder0.hostPath = \"/home\"\n"
   "sharedFolder0.guestName = \"home\"\n"
   "sharedFolder0.expiration = \"never\"\n"
   "sharedFolder.maxNum = \"1\"\n"
   "unknown.setting = \"stays\"\n";

// The modification time catches what a comparison of the text cannot: a rewrite with identical
// bytes. The text comparison in turn catches any line added for a default that the file does not
// mention.
TEST_F(VmCfgTest, UnchangedUpdateDoesNotTouchTheFile)
{
   std::string p = File("s.ryx", kStable);
   // A time far in the past, so that any write during the test would show as a different st_mtime.
   struct utimbuf old = { 1000000000, 1000000000 };
   ASSERT_EQ(0, utime(p.c_str(), &old));
   ASSERT_EQ(0, Load(p));
   ASSERT_EQ(0, Update(p));
   struct stat st;
   ASSERT_EQ(0, stat(p.c_str(), &st));
   EXPECT_EQ(1000000000, st.st_mtime);
   EXPECT_EQ(kStable, Read(p));
   /* Loading the same file again changes nothing either. */
   ASSERT_EQ(0, Load(p));
   // A second round, now over a tree that was already filled, must find nothing to write either.
   ASSERT_EQ(0, Update(p));
   EXPECT_EQ(kStable, Read(p));
}

// The expected text is kStable with one entry exchanged, so comments, the order of lines and the
// unknown setting have to survive the rewrite.
TEST_F(VmCfgTest, OneChangedValueRewritesOneLine)
{
   std::string p = File("s.ryx", kStable);
   ASSERT_EQ(0, Load(p));
   ASSERT_EQ(0, Tarn_SetInt(ctx_, "/t/cfg/dev/#_memory/class/memory/sizeMb", 512));
   ASSERT_EQ(0, Update(p));
   std::string expect = kStable;
   size_t at = expect.find("memsize = \"128\"");
   expect.replace(at, strlen("memsize = \"128\""), "memsize = \"512\"");
   EXPECT_EQ(expect, Read(p));
}

// Clearing present is how a device is removed: the update turns its present line to "FALSE" and
// leaves the fileName and deviceType lines in place. The element itself stays in the tree until
// the next load.
TEST_F(VmCfgTest, RemovedDeviceIsWrittenNotPresentAndKeepsItsKeys)
{
   std::string p = File("s.ryx", kStable);
   ASSERT_EQ(0, Load(p));
   ASSERT_EQ(0, Tarn_SetBool(ctx_, "/t/cfg/dev/#_ideDev0:1/present", FALSE));
   ASSERT_EQ(0, Update(p));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("ide0:1.present = \"FALSE\"")) << text;
   EXPECT_NE(std::string::npos, text.find("ide0:1.fileName = \"/dev/cdrom\""));
   EXPECT_NE(std::string::npos, text.find("ide0:1.deviceType = \"atapi-cdrom\""));
   /* The next load sweeps the element away; the others stay. */
   ASSERT_EQ(0, Load(p));
   EXPECT_FALSE(IsSet("/t/cfg/dev/#_ideDev0:1"));
   EXPECT_TRUE(IsSet("/t/cfg/dev/#_ideDev0:0"));
}

/*
 * A position whose present line is missing is no device, yet it names a
 * file: it is read as a device that is not present, at its node with its
 * file, taking no number of the present ones, and writing leaves its lines
 * alone.  A present line decides again on the next load either way.
 */
TEST_F(VmCfgTest, PositionWithoutPresentLineKeepsItsFileAsNotPresent)
{
   // One case per position. scsi0:0 and ide1:0 name a file but have no present line, so they are
   // kept as not present. ide1:1 has no present line and no file, and scsi0:2 is explicitly
   // "FALSE", so neither gets an element. The deviceType still decides the node: the held
   // cdrom-image goes to hostif/image/filePath, the held disk to subclass/disk/file.
   const std::string lines = "scsi0.present = \"TRUE\"\n"
                             "scsi0:0.fileName = \"held.rydk\"\n"
                             "scsi0:1.present = \"TRUE\"\n"
                             "scsi0:1.fileName = \"used.rydk\"\n"
                             "ide1:0.deviceType = \"cdrom-image\"\n"
                             "ide1:0.fileName = \"held.iso\"\n"
                             "ide1:1.deviceType = \"cdrom-raw\"\n"
                             "scsi0:2.present = \"FALSE\"\n"
                             "scsi0:2.fileName = \"removed.rydk\"\n";
   std::string p = File("h.ryx", std::string(kStable) + lines);
   ASSERT_EQ(0, Load(p));
   // scsi0:1 is "Hard Disk 1" although scsi0:0 comes before it; if the held disk took a number,
   // this one would be "Hard Disk 2".
   const struct { const char *path, *value; } kept[] = {
      { "/t/cfg/dev/#_scsiDev0:0/present", "0" },
      { "/t/cfg/dev/#_scsiDev0:0/key", "scsi0:0" },
      { "/t/cfg/dev/#_scsiDev0:0/class/scsiDev/ix", "0" },
      { "/t/cfg/dev/#_scsiDev0:0/class/scsiDev/subclass/disk/file", "held.rydk" },
      { "/t/cfg/dev/#_scsiDev0:1/present", "1" },
      { "/t/cfg/dev/#_scsiDev0:1/name", "Hard Disk 1" },
      { "/t/cfg/dev/#_ideDev1:0/present", "0" },
      { "/t/cfg/dev/#_ideDev1:0/class/ideDev/subclass/cdrom/hostif/image/filePath", "held.iso" },
   };
   for (const auto &k : kept) {
      EXPECT_EQ(k.value, Get(k.path)) << k.path;
   }
   EXPECT_FALSE(IsSet("/t/cfg/dev/#_ideDev1:1")) << "names no file";
   EXPECT_FALSE(IsSet("/t/cfg/dev/#_scsiDev0:2")) << "removed";

   // The update must not write present = "FALSE" for the held positions: as scsi0:2 shows, such a
   // line means removed, and the next load would then lose their files.
   const std::string before = Read(p);
   ASSERT_EQ(0, Update(p));
   EXPECT_EQ(before, Read(p));

   std::string text = before;
   // A replace of length 0 inserts, so the present line lands just above the fileName line and
   // nothing else changes.
   text.replace(text.find("scsi0:0.fileName"), 0, "scsi0:0.present = \"TRUE\"\n");
   p = File("h.ryx", text);
   ASSERT_EQ(0, Load(p));
   EXPECT_EQ("1", Get("/t/cfg/dev/#_scsiDev0:0/present"));
   // The element is now present in the tree, so this load has to set it back to 0 and not merely
   // leave it untouched.
   p = File("h.ryx", before);
   ASSERT_EQ(0, Load(p));
   EXPECT_EQ("0", Get("/t/cfg/dev/#_scsiDev0:0/present"));
}

// The new CD-ROM names controller 2, for which the file has no lines. The update has to write the
// controller as well, and it copies virtualDev from scsi0, giving scsi2 the type lsilogic.
TEST_F(VmCfgTest, AddedDeviceOnANewScsiControllerTakesTheFirstControllersType)
{
   std::string p = File("s.ryx", std::string(kStable) + "scsi0.present = \"TRUE\"\n"
                                                        "scsi0.virtualDev = \"lsilogic\"\n");
   ASSERT_EQ(0, Load(p));
   // The element does not exist yet; the relative paths below create it. Its present, name and
   // class/scsiDev/ix are left unset, yet it must be written as a present device.
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/t/cfg/dev/#_scsiDev2:0"));
   ASSERT_EQ(0, Tarn_Set(ctx_, "class", "scsiDev"));
   ASSERT_EQ(0, Tarn_SetInt(ctx_, "class/scsiDev/ctlrIx", 2));
   ASSERT_EQ(0, Tarn_Set(ctx_, "class/scsiDev/subclass", "cdrom"));
   ASSERT_EQ(0, Tarn_Set(ctx_, "class/scsiDev/subclass/cdrom/hostif", "image"));
   ASSERT_EQ(0, Tarn_Set(ctx_, "class/scsiDev/subclass/cdrom/hostif/image/filePath", "x.iso"));
   ASSERT_EQ(0, Tarn_SetCurrentPath(ctx_, "/"));
   ASSERT_EQ(0, Update(p));
   std::string text = Read(p);
   // ctlrIx 2 gives the prefix scsi2, the device becomes scsi2:0, and subclass cdrom with hostif
   // image combine into the one value cdrom-image.
   for (const char *line : { "scsi2.present = \"TRUE\"", "scsi2.virtualDev = \"lsilogic\"",
                             "scsi2:0.present = \"TRUE\"", "scsi2:0.fileName = \"x.iso\"",
                             "scsi2:0.deviceType = \"cdrom-image\"" }) {
      EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
   }
}

// The first file is a readable dictionary but has no config.version, and the load refuses it with
// a message that names the file. The message belongs to the caller, who frees it.
TEST_F(VmCfgTest, LoadErrors)
{
   char *errMsg = nullptr;
   std::string notVm = File("n.ryx", "displayName = \"x\"\n");
   EXPECT_EQ(TARN_E_RYX_CORRUPT, Load(notVm, nullptr, nullptr, &errMsg));
   ASSERT_NE(nullptr, errMsg);
   EXPECT_NE(nullptr, strstr(errMsg, "is not a valid virtual machine configuration file"));
   EXPECT_NE(nullptr, strstr(errMsg, notVm.c_str()));
   free(errMsg);

   // On load a missing file gives the same code as a corrupt one; an update tells the two apart.
   EXPECT_EQ(TARN_E_RYX_CORRUPT, Load(dir_ + "/missing.ryx"));
   EXPECT_EQ(0, Tarn_SetCurrentPath(ctx_, "/t/"));
   // Repeated from a known current path, to show that a failing load puts the path back too.
   EXPECT_EQ(TARN_E_RYX_CORRUPT, Load(dir_ + "/missing.ryx"));
   char cur[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_GetCurrentPath(ctx_, cur));
   EXPECT_STREQ("/t/", cur);
}

// Nothing is loaded here, so the update runs with the fixture's initial versions. With mustLoad
// TRUE a missing file is an error, with FALSE it is created from the tree.
TEST_F(VmCfgTest, UpdateOfMissingFile)
{
   std::string p = dir_ + "/new.ryx";
   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/cfg/name", "Fresh"));
   char *errMsg = nullptr;
   EXPECT_EQ(TARN_E_FILE_NOT_FOUND, Update(p, TRUE, &errMsg));
   ASSERT_NE(nullptr, errMsg);
   // What the user reads names the file the update wanted.
   EXPECT_NE(nullptr, strstr(errMsg, ("The configuration file " + p + " was not found").c_str())) << errMsg;
   free(errMsg);
   // Has to come before the next call, which does create the file: the refused update must have
   // left nothing behind.
   EXPECT_NE(0, access(p.c_str(), F_OK));
   EXPECT_EQ(0, Update(p, FALSE));
   EXPECT_NE(std::string::npos, Read(p).find("displayName = \"Fresh\""));
}

TEST_F(VmCfgTest, UpdateLeavesAFileThatNoLongerLoadsAlone)
{
   /* Edited by hand after the load: a repeated entry, a line that is no entry. */
   for (const char *bad : { "memsize = \"64\"\n", "not an entry\n" }) {
      // Each round starts from a good file and a fresh load, which brings the memory size back to
      // 128, so that the 512 below is a real change again.
      std::string p = File("s.ryx", kStable);
      ASSERT_EQ(0, Load(p));
      std::string text = std::string(kStable) + bad;
      // Overwrites the file behind the tree's back, at the same path as p.
      File("s.ryx", text);
      // Gives the update something to write; without a change, an untouched file would prove
      // nothing.
      ASSERT_EQ(0, Tarn_SetInt(ctx_, "/t/cfg/dev/#_memory/class/memory/sizeMb", 512));
      char *errMsg = nullptr;
      EXPECT_EQ(TARN_E_RYX_CORRUPT, Update(p, FALSE, &errMsg)) << bad;
      ASSERT_NE(nullptr, errMsg);
      EXPECT_NE(nullptr, strstr(errMsg, p.c_str())) << errMsg;
      free(errMsg);
      // With mustLoad TRUE the same unreadable file is reported as not found, although it exists;
      // with FALSE it is reported as corrupt. Callers cannot take this code to mean that the path
      // is free.
      EXPECT_EQ(TARN_E_FILE_NOT_FOUND, Update(p, TRUE));
      EXPECT_EQ(text, Read(p));
   }
}

// Without a key both directions stop with TARN_E_KEY_NEEDED. The changed name gives the update a
// reason to write, so the final comparison shows that it refused before touching the encrypted
// text.
TEST_F(VmCfgTest, EncryptedFileWithoutKey)
{
   const char text[] = "config.version = \"8\"\n"
                       "encryption.keySafe = \"qarsen:key/list/()\"\n"
                       "encryption.data = \"AAAA\"\n";
   std::string p = File("e.ryx", text);
   EXPECT_EQ(TARN_E_KEY_NEEDED, Load(p));
   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/cfg/name", "changed"));
   EXPECT_EQ(TARN_E_KEY_NEEDED, Update(p));
   EXPECT_EQ(text, Read(p));
}

// Reading through a link works, writing does not: the update fails with a message, and the target
// keeps its text.
TEST_F(VmCfgTest, SymbolicLinkIsNotWrittenThrough)
{
   std::string target = File("target.ryx", kStable);
   std::string link = dir_ + "/link.ryx";
   ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
   ASSERT_EQ(0, Load(link));
   ASSERT_EQ(0, Tarn_SetInt(ctx_, "/t/cfg/dev/#_memory/class/memory/sizeMb", 64));
   char *errMsg = nullptr;
   EXPECT_EQ(TARN_E_MESSAGE, Update(link, TRUE, &errMsg));
   ASSERT_NE(nullptr, errMsg);
   free(errMsg);
   EXPECT_EQ(kStable, Read(target));
}

// A slash in a name is escaped, so the name stays one path element. The percent sign is escaped as
// well, or "pct%2F" and "pct/" would share the element #_pct%2F. The key tuple holds the plain
// name.
TEST_F(VmCfgTest, RawMirrorKeepsNamesInsideTheArray)
{
   std::string p = File("r.ryx", "config.version = \"8\"\n"
                                 "a/../../../escape = \"1\"\n"
                                 "pct%2F = \"2\"\n");
   ASSERT_EQ(0, Load(p));
   EXPECT_EQ("a/../../../escape", Get("/t/raw/all/#_a%2F..%2F..%2F..%2Fescape/key"));
   EXPECT_EQ("pct%2F", Get("/t/raw/all/#_pct%252F/key"));
   EXPECT_FALSE(IsSet("/escape"));

   /* Writing the raw list back puts every element's key and value in the file. */
   ASSERT_EQ(0, Tarn_Set(ctx_, "/t/raw/all/#_a%2F..%2F..%2F..%2Fescape/value", "9"));
   // Called directly because the fixture's Update passes no raw path. Here the configuration path
   // is null instead, so the raw list alone is written, and the line gets its name from the key
   // tuple, not from the escaped element.
   ASSERT_EQ(0, TarnVmCfg_UpdateConfigFileEx(ctx_, p.c_str(), TRUE, nullptr, nullptr, nullptr,
                                             "/t/raw", 0, 0, nullptr));
   EXPECT_NE(std::string::npos, Read(p).find("a/../../../escape = \"9\""));
}

// The key is "#_" followed by the escaped name. Dots stay as they are, since "#_.." is an ordinary
// element and no step upwards.
TEST_F(VmCfgTest, RawElementKeys)
{
   char buf[TARN_PATH_SIZE];
   const struct { const char *name, *key; } cases[] = {
      { "ide0:0.fileName", "#_ide0:0.fileName" },
      { "a/b", "#_a%2Fb" },
      { "..", "#_.." },
      { "50%", "#_50%25" },
   };
   for (const auto &c : cases) {
      ASSERT_TRUE(TarnVmCfg_RawElementKey(c.name, buf));
      EXPECT_STREQ(c.key, buf);
   }
   // A name that is too long is reported by the return value, so a caller has to check it before
   // using the buffer.
   std::string longName(300, 'x');
   EXPECT_FALSE(TarnVmCfg_RawElementKey(longName.c_str(), buf));
}

// A load keeps the file's numbers, gaps included, while a write packs them: elements #0 and #2
// become sharedFolder0 and sharedFolder1, and maxNum drops from 3 to 2.
TEST_F(VmCfgTest, SharedFoldersAreRenumberedOnWrite)
{
   std::string p = File("sf.ryx", "config.version = \"8\"\n"
                                  "sharedFolder0.present = \"TRUE\"\n"
                                  "sharedFolder0.hostPath = \"/a\"\n"
                                  "sharedFolder2.present = \"TRUE\"\n"
                                  "sharedFolder2.hostPath = \"/c\"\n"
                                  "sharedFolder3.present = \"TRUE\"\n"
                                  "sharedFolder.maxNum = \"3\"\n");
   ASSERT_EQ(0, Load(p));
   EXPECT_EQ("/a", Get("/t/cfg/sharedFolder/#0/hostPath"));
   EXPECT_EQ("/c", Get("/t/cfg/sharedFolder/#2/hostPath"));
   // Folder 3 has no hostPath, and its number is not below the maxNum of 3; it gets no element.
   EXPECT_FALSE(IsSet("/t/cfg/sharedFolder/#3"));
   ASSERT_EQ(0, Update(p));
   std::string text = Read(p);
   EXPECT_NE(std::string::npos, text.find("sharedFolder1.hostPath = \"/c\"")) << text;
   EXPECT_NE(std::string::npos, text.find("sharedFolder.maxNum = \"2\""));
   // The hostPath line at the old number stays in the file; the new maxNum of 2 covers numbers 0
   // and 1.
   EXPECT_NE(std::string::npos, text.find("sharedFolder2.hostPath = \"/c\""));
}

}
}

namespace vmcfgtest {
namespace {

/* The VM element of the host services' tree, as the host services bind it. */
class VmElementTest : public VmCfgTest {
protected:
   // The base has to run first, since it creates the database and the context used here. The VM
   // schema is then declared at the root, beside /t/, and one element is added to its array.
   void SetUp() override
   {
      VmCfgTest::SetUp();
      _TarnDeclBlock b;
      ASSERT_EQ(0, TarnSchema_InitDeclBlock(&b, db_, "/", 1));
      VmSchema_DeclVMHS(&b);
      ASSERT_GE(b.ret, 0);
      char elem[TARN_PATH_SIZE];
      ASSERT_EQ(0, Tarn_NewArrayIndex(ctx_, "/vm/#", elem));
      char abs[TARN_PATH_SIZE];
      ASSERT_EQ(0, Tarn_GetAbsPath(ctx_, elem, abs));
      vm_ = abs;
   }
   // Absolute path of the new VM element, so it holds whatever the context's current path is. The
   // tests append "ryx/..." to it directly and rely on its final slash.
   std::string vm_;
};

// The caller gives just the VM's root: the load finds cfgState/val, rawCfgState/val and the two
// version tuples below ryx/ by itself. The update is then told by a path which tuple was changed.
TEST_F(VmElementTest, LoadAndUpdateThroughTheVmPaths)
{
   std::string p = File("vm.ryx", kStable);
   ASSERT_EQ(0, TarnVmCfg_LoadConfigFile(ctx_, vm_.c_str(), p.c_str(), nullptr, nullptr, nullptr));
   EXPECT_EQ("Stable", Get(vm_ + "ryx/cfgState/val/name"));
   EXPECT_EQ("stays", Get(vm_ + "ryx/rawCfgState/val/all/#_unknown.setting/value"));
   EXPECT_EQ("8", Get(vm_ + "ryx/cfgVersion"));
   EXPECT_EQ("4", Get(vm_ + "ryx/hwVersion"));

   /* A raw request naming one entry: the others stay as the file has them. */
   char req[TARN_PATH_SIZE], reqAbs[TARN_PATH_SIZE];
   ASSERT_EQ(0, Tarn_NewArrayIndex(ctx_, (vm_ + "ryx/rawCfgState/req/#").c_str(), req));
   ASSERT_EQ(0, Tarn_GetAbsPath(ctx_, req, reqAbs));
   // Points new at the request; this comes first because the element paths below go through new/.
   ASSERT_EQ(0, Tarn_Set(ctx_, (vm_ + "ryx/rawCfgState/new").c_str(), reqAbs));
   std::string elem = vm_ + "ryx/rawCfgState/new/val/all/#_displayName/";
   ASSERT_EQ(0, Tarn_Set(ctx_, (elem + "key").c_str(), "displayName"));
   ASSERT_EQ(0, Tarn_Set(ctx_, (elem + "value").c_str(), "Renamed"));
   // The request holds a single entry, so lines it does not mention must not be taken as deleted.
   // The test leaves the name in cfgState/val at "Stable", so the new name has to come from the
   // raw request.
   ASSERT_EQ(0, TarnVmCfg_UpdateConfigFile(ctx_, vm_.c_str(), p.c_str(), TRUE, nullptr, nullptr,
                                           (elem + "value/").c_str(), nullptr));
   std::string expect = kStable;
   // The 8 characters are the word with both quotes; the first match is the displayName line.
   expect.replace(expect.find("\"Stable\""), 8, "\"Renamed\"");
   EXPECT_EQ(expect, Read(p));
}

}
}

/*
 * deleteVM over VMs made of real disks (legacy ones walked through their
 * configuration, version 8 through the snapshot library) and the list of
 * a configuration's host files.
 */
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../../../tests/peers/peerUtil.h"
#include "disklib/descriptor.h"
#include "disklib/diskLib.h"
#include "disklib/tests/diskParamUtil.h"
#include "vmhsTestUtil.h"

namespace {

/* Disks and files in a temporary directory. */
struct VmFiles {
   peers::TempDir tmp;

   DiskParams params;

   std::string Disk(const std::string &path, DiskLibCreateType type = CREATETYPE_MONOLITHICSPARSE)
   {
      // The capacity of 2048 matters to the split disks: with a member size of 1024 it gives two
      // members.
      DiskLibCreateParam p = params.Param(type, path, 2048);
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_Create(&p, NULL, NULL)) << path;
      return path;
   }

   // Makes child a disk based on parent. The creation parameters are derived from the open parent,
   // so its handle must stay open until the child exists. A failed ASSERT leaves this function but
   // not the test that called it.
   void Child(const std::string &parent, const std::string &child)
   {
      DiskHandle h = NULL;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_Open(parent.c_str(), 0, NULL, &h));
      DiskLibCreateParam cp;
      ASSERT_EQ(DISKLIBERR_SUCCESS, DiskLib_CreateCreateParam(h, child.c_str(), &cp));
      EXPECT_EQ(DISKLIBERR_SUCCESS, DiskLib_CreateChild(h, &cp)) << child;
      DiskLib_Close(h);
   }

   static std::string File(const std::string &path, const std::string &text = "x")
   {
      // Replaces the content of an existing file. Returning the path lets a call stand inside a
      // list or an initialiser.
      std::ofstream(path) << text;
      return path;
   }

   static bool Exists(const std::string &path)
   {
      struct stat st;
      // lstat does not follow links, so a dangling link counts as existing. The cases with a link
      // to nothing rely on this.
      return lstat(path.c_str(), &st) == 0;
   }
};


// Fixture for the deleteVM command: the host services come from VmhsFixture, the disks and files
// from VmFiles. The temporary directory is a member, so it outlives TearDown and is removed after
// the disk library has been shut down.
struct VmhsDeleteVMTest : vmhstest::VmhsFixture, VmFiles {
   void SetUp() override
   {
      VmhsFixture::SetUp();
      ASSERT_TRUE(DiskLib_Init());
   }
   void TearDown() override
   {
      DiskLib_Exit();
      VmhsFixture::TearDown();
   }

   std::string DeleteVM(const std::string &cfg)
   {
      // The configuration path is the sole input; disks, logs and the nvram file have to be found
      // by the command itself.
      std::string e = PostCmd("util/vm/cmd/", "deleteVM", {{"in/cfgPath", cfg}});
      EXPECT_TRUE(WaitStatus(e));
      return e;
   }
};


TEST_F(VmhsDeleteVMTest, LegacyVMDeletesItsOwnFilesAndKeepsWhatLiesOutside)
{
   std::string vm = tmp / "vm";
   std::string other = tmp / "other";
   ASSERT_EQ(0, mkdir(vm.c_str(), 0755));
   ASSERT_EQ(0, mkdir(other.c_str(), 0755));
   Disk(vm + "/d.rydk");
   // A split disk consists of a descriptor and separate member files, all of which have to go.
   Disk(vm + "/split.rydk", CREATETYPE_2GBMAXEXTENTSPARSE);
   Disk(other + "/shared.rydk");
   // Named in the configuration below as migrate.hostlog, yet outside the VM directory.
   std::string outsideLog = File(other + "/host.log");
   std::string iso = File(vm + "/cd.iso");
   // Files that belong to the VM by their name or place. The configuration mentions only the nvram
   // file, so the others must be recognised without it. The logs cover the plain name and the
   // numbers 0 and 999.
   std::vector<std::string> gone = {
      File(vm + "/vm.ryx.bak"), File(vm + "/vm.ryx.sav"), File(vm + "/qarsen.log"),
      File(vm + "/qarsen-0.log"), File(vm + "/qarsen-999.log"), File(vm + "/vm.ryem"),
      File(vm + "/core"), File(vm + "/qarsen-core1.gz"), File(vm + "/vm.nvram"),
      File(vm + "/vm.nvram.sav"), File(vm + "/vm.png"), File(vm + "/vm.rysn"),
      File(vm + "/d.ryss"), File(vm + "/gmon.perf"),
   };
   /* The relative disk lives in the VM directory. */
   std::string cfg = File(vm + "/vm.ryx",
                          "config.version = \"4\"\nnvram = \"vm.nvram\"\nmigrate.hostlog = \"" + outsideLog + "\"\n"
                          "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d.rydk\"\n"
                          "ide0:1.present = \"TRUE\"\nide0:1.deviceType = \"cdrom-image\"\n"
                          "ide0:1.fileName = \"cd.iso\"\n"
                          "ide1:0.present = \"TRUE\"\nide1:0.fileName = \"" + other +
                             "/shared.rydk\"\n"
                          "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"" + vm +
                             "/split.rydk\"\n");

   std::string e = DeleteVM(cfg);
   EXPECT_EQ("done", Get(e + "status")) << Get(e + "status/error/errMsg");
   for (const std::string &f : gone) {
      // Every file is checked by itself, so a failure names the one left behind.
      EXPECT_FALSE(Exists(f)) << f;
   }
   EXPECT_FALSE(Exists(cfg));
   EXPECT_FALSE(Exists(vm + "/d.rydk"));
   EXPECT_FALSE(Exists(vm + "/split.rydk"));
   // A member file, which the configuration never names; it can only be found through the
   // descriptor.
   EXPECT_FALSE(Exists(vm + "/split-s001.rydk"));
   /* Outside the VM directory, and removable media: kept; so the directory stays. */
   EXPECT_TRUE(Exists(other + "/shared.rydk"));
   EXPECT_TRUE(Exists(outsideLog));
   EXPECT_TRUE(Exists(iso));
   EXPECT_TRUE(Exists(vm));
}


TEST_F(VmhsDeleteVMTest, EmptiedDirectoryGoesAndVersionEightUsesTheSnapshotLibrary)
{
   // The same small VM goes through both ways of deletion, and the result has to be identical.
   for (const char *version : {"4", "8"}) {
      std::string vm = tmp / (std::string("vm") + version);
      ASSERT_EQ(0, mkdir(vm.c_str(), 0755));
      Disk(vm + "/d.rydk");
      File(vm + "/vm.nvram");
      std::string cfg = File(vm + "/vm.ryx", "config.version = \"" + std::string(version) +
                                                "\"\nnvram = \"vm.nvram\"\n"
                                                "scsi0.present = \"TRUE\"\n"
                                                "scsi0:0.present = \"TRUE\"\n"
                                                "scsi0:0.fileName = \"d.rydk\"\n");
      std::string e = DeleteVM(cfg);
      EXPECT_EQ("done", Get(e + "status")) << version << Get(e + "status/error/errMsg");
      EXPECT_FALSE(Exists(vm + "/d.rydk")) << version;
      // Nothing foreign was in the directory, so it goes too. In the test above it had to stay
      // because cd.iso was kept.
      EXPECT_FALSE(Exists(vm)) << version;
   }
}


TEST_F(VmhsDeleteVMTest, FailuresEndTheCommand)
{
   /* A missing configuration: -44 with its text. */
   std::string missing = tmp / "none.ryx";
   std::string e = DeleteVM(missing);
   EXPECT_EQ("error", Get(e + "status"));
   EXPECT_EQ("-44", Get(e + "status/error/errCode"));
   // The whole text is compared, including the backquote before the path and the plain quote after
   // it.
   EXPECT_EQ("DeleteVM couldn't open `" + missing + "'.", Get(e + "status/error/errMsg"));

   /* No path at all. */
   e = PostCmd("util/vm/cmd/", "deleteVM");
   ASSERT_TRUE(WaitStatus(e));
   EXPECT_EQ("-6", Get(e + "status/error/errCode"));

   /* A disk that cannot be deleted stops before the configuration is touched. */
   File(tmp / "bad.rydk", "not a disk descriptor\n");
   std::string disk = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"bad.rydk\"\n";
   std::string cfg = File(tmp / "vm.ryx", "config.version = \"4\"\n" + disk);
   e = DeleteVM(cfg);
   EXPECT_EQ("error", Get(e + "status"));
   EXPECT_EQ("-1", Get(e + "status/error/errCode"));
   // The disks must be dealt with before the configuration, which is the record of what belongs to
   // the VM and is still needed while a disk remains.
   EXPECT_TRUE(Exists(cfg));

   /* Without config.version the file is no VM configuration: nothing is deleted. */
   File(cfg, disk);
   File(tmp / "qarsen.log");
   e = DeleteVM(cfg);
   EXPECT_EQ("error", Get(e + "status"));
   EXPECT_EQ("-58", Get(e + "status/error/errCode"));
   EXPECT_TRUE(Exists(cfg));
   // A log in the same directory would normally be deleted, so its survival shows that the command
   // stopped before it removed anything.
   EXPECT_TRUE(Exists(tmp / "qarsen.log"));
}


/*
 * Both roads: the legacy walk (version 4) and the snapshot library (version
 * 8, which the host services write for every VM they make).
 */
TEST_F(VmhsDeleteVMTest, ADiskIsDeletedAsFarAsItIsThereOrNamedWhenItStays)
{
   // Stays in force until the end of the test. A capacity of 2048 split at 1024 gives d-s001.rydk
   // and d-s002.rydk.
   SplitMemberSize members(1024);   /* two members of the disk below */
   const std::string disk = "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d.rydk\"\n";
   // make puts d.rydk into a fresh VM directory in some damaged state, and deleted says whether
   // the command is expected to succeed all the same.
   const struct {
      const char *what;
      std::function<void(const std::string &vm)> make;   /* d.rydk in the VM's directory */
      bool deleted;
   } cases[] = {
      { "a member missing",
        [&](const std::string &vm) {
           Disk(vm + "/d.rydk", CREATETYPE_2GBMAXEXTENTSPARSE);
           // Makes sure the disk really has a second member; otherwise removing the first would
           // leave nothing to delete but the descriptor.
           ASSERT_TRUE(Exists(vm + "/d-s002.rydk"));
           ASSERT_EQ(0, unlink((vm + "/d-s001.rydk").c_str()));
        },
        true },
      { "a link to nothing",
        [&](const std::string &vm) {
           // The link itself exists but its target does not. It must be reported as a disk that
           // stays, not passed over as absent.
           ASSERT_EQ(0, symlink((vm + "/gone.rydk").c_str(), (vm + "/d.rydk").c_str()));
        },
        false },
      { "an extent kind no deletion knows",
        [&](const std::string &vm) {
           // The descriptor can be read, but its extent is of a kind that cannot be deleted, so
           // the command must not claim success.
           File(vm + "/d.rydk", UnknownExtentKindDescriptor("d-q.rydk"));
           File(vm + "/d-q.rydk", "data");
        },
        false },
   };
   // Counts on through both loops, so the six runs use vm0 to vm5 and never meet leftovers of one
   // another.
   int n = 0;
   for (const char *version : { "4", "8" }) {
      for (const auto &c : cases) {
         SCOPED_TRACE(std::string(c.what) + ", version " + version);
         std::string vm = tmp / ("vm" + std::to_string(n++));
         ASSERT_EQ(0, mkdir(vm.c_str(), 0755));
         // An ASSERT inside the lambda only leaves the lambda. This wrapper ends the test as well,
         // so deleteVM never runs on a half-made case.
         ASSERT_NO_FATAL_FAILURE(c.make(vm));
         File(vm + "/vm.nvram");
         std::string cfg = File(vm + "/vm.ryx", "config.version = \"" + std::string(version) +
                                                   "\"\nnvram = \"vm.nvram\"\n" + disk);
         std::string e = DeleteVM(cfg);
         std::string text = Get(e + "status/error/errMsg");
         if (c.deleted) {
            EXPECT_EQ("done", Get(e + "status")) << text;
            // Checking the directory covers the member that was left, the nvram file and the
            // configuration at once, because it can only be removed when empty.
            EXPECT_FALSE(Exists(vm));
            continue;
         }
         /* The disk stays, named in the answer, and so does the VM. */
         EXPECT_EQ("error", Get(e + "status"));
         std::string named = "Could not delete disk '" + vm + "/d.rydk': ";
         // The snapshot library road puts its own words in front; the part that names the disk is
         // the same on both.
         if (std::string(version) == "8") {
            named = "Cannot delete virtual machine: " + named;
         }
         // Position 0 makes this a test of how the text starts. What follows is the reason, whose
         // wording may vary.
         EXPECT_EQ(0u, text.rfind(named, 0)) << text;
         // More than one character must follow the prefix, so a lone punctuation mark does not
         // pass as a reason.
         EXPECT_GT(text.size(), named.size() + 1) << "a reason";
         EXPECT_TRUE(Exists(vm + "/d.rydk"));
         EXPECT_TRUE(Exists(cfg));
         // The nvram file must survive too: the failure has to come before the other files of the
         // VM are removed.
         EXPECT_TRUE(Exists(vm + "/vm.nvram"));
      }
   }
}


// Fixture for the file list of a configuration. It calls the library function directly, so no host
// services are started. The list starts empty, is filled by the test and is cleared in TearDown.
struct VmhsEnumVmFilesTest : ::testing::Test, VmFiles {
   VMHSFileList list = {0, NULL};

   void SetUp() override
   {
      // Warnings are silenced for the length of a test and switched on again in TearDown, since
      // the setting would otherwise reach later tests.
      Log_SetQuietWarnings(TRUE);
      ASSERT_TRUE(DiskLib_Init());
   }
   void TearDown() override
   {
      VMHSFileListClear(&list);
      DiskLib_Exit();
      Log_SetQuietWarnings(FALSE);
   }

   /* Entry path (inside tmp made relative) -> its {attributes, name} in order. */
   std::map<std::string, std::vector<std::pair<int, std::string>>> Entries()
   {
      std::map<std::string, std::vector<std::pair<int, std::string>>> m;
      // The listed paths may be canonical while the temporary directory is reached through a link.
      // Without resolving it the prefix would not match and no path would be shortened.
      char *canon = realpath(tmp.path.c_str(), NULL);
      // The final "/" keeps a neighbouring directory whose name merely begins the same from
      // matching.
      std::string prefix = std::string(canon) + "/";
      // realpath allocated this buffer because it was given NULL, so the caller frees it.
      free(canon);
      for (int i = 0; i < list.count; i++) {
         std::string p = list.entries[i].path;
         if (p.compare(0, prefix.size(), prefix) == 0) {
            p = p.substr(prefix.size());
         }
         m[p].push_back({list.entries[i].attributes,
                         list.entries[i].name != NULL ? list.entries[i].name : "<none>"});
      }
      return m;
   }
};


TEST_F(VmhsEnumVmFilesTest, ListsEveryExistingFileWithItsAttributes)
{
   Disk(tmp / "base.rydk");
   // The configuration names just the child, so the parent can be found only by following the
   // chain of the disk.
   Child(tmp / "base.rydk", tmp / "child.rydk");
   /* Differs from the parent only in case: a file of its own. */
   Disk(tmp / "Base.rydk");
   File(tmp / "cd.iso");
   File(tmp / "fd.flp");
   File(tmp / "serial.out");
   File(tmp / "vm.nvram");
   File(tmp / "qarsen.log");
   File(tmp / "qarsen-3.log");
   File(tmp / "vm.ryx.bak");
   // Covers hard disks, CD-ROMs, a floppy and serial ports, with both relative and absolute file
   // names. The drive set to "auto detect" has no host file and must not be listed.
   std::string cfg = File(tmp / "vm.ryx",
                          "config.version = \"4\"\nnvram = \"vm.nvram\"\n"
                          "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"child.rydk\"\n"
                          "ide0:1.present = \"TRUE\"\nide0:1.deviceType = \"cdrom-image\"\n"
                          "ide0:1.fileName = \"cd.iso\"\n"
                          "ide1:0.present = \"TRUE\"\nide1:0.deviceType = \"cdrom-raw\"\n"
                          "ide1:0.fileName = \"auto detect\"\n"
                          "ide1:1.present = \"TRUE\"\nide1:1.deviceType = \"atapi-cdrom\"\n"
                          "ide1:1.fileName = \"/dev/cdrom-none\"\n"
                          "scsi0:0.present = \"TRUE\"\nscsi0:0.fileName = \"Base.rydk\"\n"
                          "floppy0.present = \"TRUE\"\nfloppy0.fileType = \"file\"\n"
                          "floppy0.fileName = \"" + tmp / "fd.flp" + "\"\n"
                          "serial0.present = \"TRUE\"\nserial0.fileType = \"file\"\n"
                          "serial0.fileName = \"" + tmp / "serial.out" + "\"\n"
                          "serial1.present = \"TRUE\"\nserial1.fileType = \"pipe\"\n"
                          "serial1.fileName = \"/tmp/no-such-pipe\"\n");

   ASSERT_EQ(0, VMHS_EnumVmFilesForCfgFile(cfg.c_str(), &list));
   /* A single-file disk is its own extent: listed twice. */
   std::map<std::string, std::vector<std::pair<int, std::string>>> want = {
      {"vm.ryx", {{0, "<none>"}}},
      {"child.rydk", {{0x10, "ide0:0"}, {0x20, "<none>"}}},
      {"cd.iso", {{0x06, "ide0:1"}}},
      {"/dev/cdrom-none", {{0x0A, ""}}},
      {"Base.rydk", {{0x10, "scsi0:0"}, {0x20, "<none>"}}},
      /* The parent comes from the chain walk, once per file it is reported as. */
      {"base.rydk", {{0x41, "<none>"}}},
      {"fd.flp", {{0x46, "floppy0"}}},
      {"serial.out", {{0x40, "serial0"}}},
      {"/tmp/no-such-pipe", {{0x4A, "serial1"}}},
      {"vm.ryx.bak", {{0, "<none>"}}},
      {"qarsen.log", {{0, "logFileName"}}},
      {"qarsen-3.log", {{0, "<none>"}}},
      {"vm.nvram", {{0, "nvramFileName"}}},
   };
   // Compares whole maps, so an unexpected entry fails the test as much as a missing one. The two
   // paths outside the temporary directory keep their full form.
   EXPECT_EQ(want, Entries());
}


TEST_F(VmhsEnumVmFilesTest, MissingConfigurationGivesMinusOne)
{
   EXPECT_EQ(-1, VMHS_EnumVmFilesForCfgFile((tmp / "none.ryx").c_str(), &list));
   // A failed call adds no entries, and TearDown then clears a list that is still empty.
   EXPECT_EQ(0, list.count);
}

}  // namespace

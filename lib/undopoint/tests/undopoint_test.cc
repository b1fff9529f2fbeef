// Undo points on small VMs in a fresh directory: sparse disks made with
// DiskLib_Create, redo logs made with DiskLib_CreateChild under the names
// the record looks for, sectors written and read back through the disk
// library to show which writes survive a commit or a revert.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dict/dictionary.h"
#include "disklib/tests/diskParamUtil.h"
#include "file/tests/fileTestUtil.h"
#include "../../../tests/peers/seedMutation.h"
#include "undopoint/tests/undopointFuzzBody.h"
#include "undopoint/undopointInt.h"
#include "user/log.h"

namespace {

const SectorType kCap = 2048;

struct Dev {
   std::string node;   // scsi0:N or ide0:N
   std::string file;
   std::string mode;   // "" keeps the default
};

class UndopointTest : public TempDirTest {
protected:
   void SetUp() override
   {
      TempDirTest::SetUp();
      Log_Init(Path("test.log").c_str(), NULL, "undopoint");
      ASSERT_TRUE(DiskLib_Init());
      Undopoint_SetUseConfigDict(TRUE);
   }
   void TearDown() override
   {
      Undopoint_Free(info_);
      Undopoint_SetUseConfigDict(FALSE);
      DiskLib_Exit();
      Log_Exit();
      TempDirTest::TearDown();
   }

   static bool Exists(const std::string &p)
   {
      struct stat st;
      return stat(p.c_str(), &st) == 0;
   }
   std::string LogText()
   {
      Log_Flush();
      return ReadFile(Path("test.log"));
   }

   void MakeDisk(const std::string &file)
   {
      DiskLibCreateParam p = params_.Param(CREATETYPE_MONOLITHICSPARSE, Path(file), kCap);
      ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS) << file;
   }
   /* A redo log of disk under child (a path in the VM directory). */
   void MakeRedo(const std::string &disk, const std::string &child)
   {
      DiskHandle parent = NULL;
      ASSERT_EQ(DiskLib_Open(Path(disk).c_str(), 0, NULL, &parent), DISKLIBERR_SUCCESS);
      DiskLibCreateParam cp;
      ASSERT_EQ(DiskLib_CreateCreateParam(parent, params_.Keep(Path(child)), &cp),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_CreateChild(parent, &cp), DISKLIBERR_SUCCESS);
      DiskLib_Close(parent);
   }
   static std::vector<uint8_t> Sector(uint8_t seed) { return std::vector<uint8_t>(512, seed); }
   /* Writes sector 7 of file (with its parents) filled with seed. */
   void WriteSector(const std::string &file, uint8_t seed)
   {
      DiskHandle h = NULL;
      ASSERT_EQ(DiskLib_Open(Path(file).c_str(), DISKLIB_OPEN_PARENTS, NULL, &h),
                DISKLIBERR_SUCCESS) << file;
      std::vector<uint8_t> data = Sector(seed);
      EXPECT_EQ(DiskLib_Write(h, 7, 1, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      DiskLib_Close(h);
   }
   /* The first byte of sector 7 of file alone (its own link, no parents). */
   int ReadSector(const std::string &file)
   {
      DiskHandle h = NULL;
      if (!DiskLib_IsSuccess(DiskLib_Open(Path(file).c_str(), 0, NULL, &h))) {
         return -1;
      }
      std::vector<uint8_t> data(512, 0xEE);
      DiskLibError err = DiskLib_Read(h, 7, 1, data.data(), NULL, NULL);
      DiskLib_Close(h);
      return DiskLib_IsSuccess(err) ? data[0] : -1;
   }

   /* vm.ryx of version with the devices (disks made here) and an nvram file. */
   std::string MakeVM(const std::string &version, const std::vector<Dev> &devs,
                      const std::string &extra = "", const std::string &name = "vm.ryx")
   {
      std::string text = "config.version = \"" + version + "\"\nnvram = \"vm.nvram\"\n"
                         "scsi0.present = \"TRUE\"\n" + extra;
      for (const Dev &d : devs) {
         if (!Exists(Path(d.file))) {
            MakeDisk(d.file);
         }
         text += d.node + ".present = \"TRUE\"\n" + d.node + ".fileName = \"" + d.file + "\"\n";
         if (!d.mode.empty()) {
            text += d.node + ".mode = \"" + d.mode + "\"\n";
         }
      }
      WriteFile(Path(name), text);
      WriteFile(Path("vm.nvram"), "nvram-before");
      return Path(name);
   }
   UndopointInfo *Open(const std::string &cfg = "")
   {
      Undopoint_Free(info_);
      info_ = Undopoint_Init((cfg.empty() ? Path("vm.ryx") : cfg).c_str(), NULL);
      return info_;
   }
   std::string Cfg(const std::string &key, const std::string &file = "vm.ryx")
   {
      Dictionary *d = Dictionary_Create();
      EXPECT_TRUE(Dictionary_Load(d, Path(file).c_str(), 0));
      char *v = Dict_GetString(d, "", "%s", key.c_str());
      std::string out = v != NULL ? v : "";
      free(v);
      Dictionary_Free(d);
      return out;
   }

   DiskParams params_;
   UndopointInfo *info_ = NULL;
};

TEST_F(UndopointTest, FileNamesAndWorkingDir)
{
   ASSERT_EQ(mkdir(Path("w").c_str(), 0755), 0);
   struct Case {
      std::string extra;
      std::string checkpoint, suspend, screenshot;
   } cases[] = {
      { "workingDir = \"" + Path("w") + "\"\n", Path("w/vm.rysn"), Path("w/vm.ryss"),
        Path("w/vm.png") },
      { "workingDir = \"missing\"\nredoLogDir = \"w\"\n", Path("w/vm.rysn"), Path("w/vm.ryss"),
        Path("w/vm.png") },
      { "workingDir = \"missing\"\ncheckpoint.cptConfigName = \"other\"\n", Path("./vm.rysn"),
        Path("./other.ryss"), Path("./vm.png") },
   };
   for (const Case &c : cases) {
      MakeVM("6", {}, c.extra);
      ASSERT_NE(Open(), nullptr) << c.extra;
      EXPECT_EQ(UndopointCheckpointName(info_), c.checkpoint);
      EXPECT_EQ(UndopointSuspendName(info_), c.suspend);
      EXPECT_EQ(UndopointScreenshotName(info_), c.screenshot);
   }
   EXPECT_EQ(UndopointNumberedName("/vms/w/w.ryx", 3), "/vms/w/03_w.ryx");
   EXPECT_EQ(UndopointNumberedName("/vms/w/w.ryx", 12), "/vms/w/12_w.ryx");
   EXPECT_EQ(UndopointNumberedName("/vms/w/w.ryx", 0), "/vms/w/w.ryx");
   EXPECT_EQ(UndopointNvramName(info_), Path("vm.nvram"));

   // Without the configuration dictionary nothing is read.
   Undopoint_SetUseConfigDict(FALSE);
   ASSERT_NE(Open(), nullptr);
   EXPECT_EQ(info_->dict, nullptr);
   EXPECT_EQ(info_->numDisks, 0);
   EXPECT_STREQ(info_->workingDir, ".");
   EXPECT_NE(Open(Path("absent.ryx")), nullptr);
   Undopoint_SetUseConfigDict(TRUE);
   EXPECT_EQ(Open(Path("absent.ryx")), nullptr);
   EXPECT_NE(LogText().find("Undo:Could not open config file"), std::string::npos);
}

TEST_F(UndopointTest, DiskListModesAndFlags)
{
   MakeDisk("a.rydk");
   MakeDisk("b.rydk");
   std::string extra = "ide0:1.present = \"TRUE\"\nide0:1.deviceType = \"cdrom\"\n"
                       "ide0:1.fileName = \"/dev/cdrom\"\n"
                       "scsi1:3.present = \"TRUE\"\nscsi1:3.fileName = \"b.rydk\"\n";
   MakeVM("6", { { "scsi0:0", "a.rydk", "Undoable" }, { "ide0:0", "b.rydk", "" } }, extra);
   ASSERT_NE(Open(), nullptr);
   ASSERT_EQ(info_->numDisks, 2);   // the CD-ROM and scsi1:3 without scsi1 are not disks
   EXPECT_STREQ(info_->disks[0].device, "ide0:0");
   EXPECT_EQ(info_->disks[0].mode, UNDOPOINT_DISK_PERSISTENT);
   EXPECT_STREQ(info_->disks[1].device, "scsi0:0");
   EXPECT_EQ(info_->disks[1].mode, UNDOPOINT_DISK_UNDOABLE);
   EXPECT_EQ(info_->flags, 0);

   MakeVM("6", { { "scsi0:0", "a.rydk", "bogus" } });
   EXPECT_EQ(Open(), nullptr);
   EXPECT_NE(LogText().find("Undo: Got invalid disk mode 'bogus' for 'scsi0:0'"),
             std::string::npos);
   // A disk whose file name is empty names no file: not listed, and no parameters
   // (a redo log ".REDO" in whatever directory the process runs in).
   MakeVM("7", { { "scsi0:0", "a.rydk", "" }, { "ide0:0", "", "independent-persistent" } });
   ASSERT_NE(Open(), nullptr);
   ASSERT_EQ(info_->numDisks, 1);
   EXPECT_STREQ(info_->disks[0].device, "scsi0:0");
   char *file = NULL, *redo = NULL;
   EXPECT_FALSE(Undopoint_GetDiskParameters(info_, "ide0:0", &file, &redo, NULL, NULL));
   EXPECT_EQ(file, nullptr);
   EXPECT_EQ(redo, nullptr);
   EXPECT_NE(LogText().find("Undo: No file name for disk 'ide0:0'"), std::string::npos);

   // A legacy VM whose disks are all nonpersistent reverts itself and is protected.
   MakeVM("6", { { "scsi0:0", "a.rydk", "nonpersistent" }, { "scsi0:1", "b.rydk",
                                                             "nonpersistent" } });
   ASSERT_NE(Open(), nullptr);
   EXPECT_EQ(info_->flags, UNDOPOINT_FLAG_AUTOREVERT | UNDOPOINT_FLAG_PROTECTED);
   MakeVM("7", { { "scsi0:0", "a.rydk", "nonpersistent" } });
   ASSERT_NE(Open(), nullptr);
   EXPECT_EQ(info_->flags, 0);
}

// In the working directory the redo log is the "<disk>.REDO*" entry whose
// parent is the disk, not any entry with a matching name.
TEST_F(UndopointTest, RedoLogFoundByParent)
{
   MakeDisk("a.rydk");
   MakeDisk("other.rydk");
   MakeRedo("other.rydk", "a.rydk.REDO_decoy");
   MakeRedo("a.rydk", "a.rydk.REDO_real");
   MakeVM("7", { { "scsi0:0", "a.rydk", "undoable" } });
   ASSERT_NE(Open(), nullptr);
   ASSERT_NE(info_->disks[0].redoPath, nullptr);
   EXPECT_EQ(std::string(info_->disks[0].redoPath), Path("./a.rydk.REDO_real"));

   // Legacy: <disk>.REDO beside the disk.
   MakeVM("6", { { "scsi0:0", "a.rydk", "undoable" } });
   ASSERT_NE(Open(), nullptr);
   EXPECT_EQ(info_->disks[0].redoPath, nullptr);
   MakeRedo("a.rydk", "a.rydk.REDO");
   ASSERT_NE(Open(), nullptr);
   ASSERT_NE(info_->disks[0].redoPath, nullptr);
   EXPECT_EQ(std::string(info_->disks[0].redoPath), Path("a.rydk.REDO"));
}

TEST_F(UndopointTest, TakeMakesDisksUndoableAndBacksUp)
{
   std::string cfg = MakeVM("6", { { "scsi0:0", "a.rydk", "" },
                                   { "scsi0:1", "ind.rydk", "independent-persistent" } });
   ASSERT_NE(Open(), nullptr);
   int *list = NULL;
   int n = -1;
   ASSERT_TRUE(Undopoint_GetUndopoints(info_, &list, &n));
   EXPECT_EQ(n, 0);
   EXPECT_EQ(list, nullptr);

   ASSERT_TRUE(Undopoint_Take(info_, TRUE, NULL, NULL));
   EXPECT_EQ(Cfg("scsi0:0.mode"), "undoable");
   EXPECT_EQ(Cfg("scsi0:1.mode"), "independent-persistent");
   EXPECT_EQ(Cfg("undopoints.seqNum"), "0");
   EXPECT_EQ(Cfg("undopoint.restoreFromCheckpoint"), "FALSE");
   EXPECT_EQ(ReadFile(cfg + ".sav"), ReadFile(cfg));
   EXPECT_EQ(ReadFile(Path("vm.nvram.sav")), "nvram-before");

   ASSERT_NE(Open(), nullptr);
   ASSERT_TRUE(Undopoint_GetUndopoints(info_, &list, &n));
   ASSERT_EQ(n, 1);
   EXPECT_EQ(list[0], 1);
   free(list);

   // Refusals change nothing.
   EXPECT_FALSE(Undopoint_Take(info_, FALSE, NULL, NULL));
   EXPECT_FALSE(Undopoint_Delete(info_, 2, NULL, NULL));
   EXPECT_NE(LogText().find("Undo: Only expecting one undo point."), std::string::npos);
   WriteFile(Path("vm.ryss"), "suspended");
   EXPECT_FALSE(Undopoint_Take(info_, TRUE, NULL, NULL));
   EXPECT_NE(LogText().find("Snapshot failed because an unexpected suspend file is found."),
             std::string::npos);
   EXPECT_TRUE(Exists(Path("vm.ryss")));
}

struct Progress {
   std::vector<int> seen;
   static Bool Fn(void *data, int percent)
   {
      static_cast<Progress *>(data)->seen.push_back(percent);
      return TRUE;
   }
};

// One undoable disk lacks its redo log: the other logs are still merged,
// and every disk ends up persistent with its writes kept.
TEST_F(UndopointTest, CommitMergesEveryExistingLog)
{
   MakeVM("6", { { "scsi0:0", "a.rydk", "" }, { "scsi0:1", "b.rydk", "" },
                 { "scsi0:2", "c.rydk", "" } });
   WriteSector("a.rydk", 0x11);
   WriteSector("b.rydk", 0x12);
   WriteSector("c.rydk", 0x13);
   ASSERT_NE(Open(), nullptr);
   ASSERT_TRUE(Undopoint_Take(info_, TRUE, NULL, NULL));
   MakeRedo("a.rydk", "a.rydk.REDO");
   MakeRedo("c.rydk", "c.rydk.REDO");
   WriteSector("a.rydk.REDO", 0xA1);
   WriteSector("b.rydk", 0xB1);   // no redo log: written in place
   WriteSector("c.rydk.REDO", 0xC1);

   ASSERT_NE(Open(), nullptr);
   UndopointStatus st = {};
   st.query = UNDOPOINT_STATUS_REDO_PRESENT;
   EXPECT_EQ(Undopoint_GetStatus(info_, &st), 0);
   EXPECT_FALSE(st.redoLogsPresent);

   Progress p;
   ASSERT_TRUE(Undopoint_Delete(info_, 1, Progress::Fn, &p));
   EXPECT_EQ(ReadSector("a.rydk"), 0xA1);
   EXPECT_EQ(ReadSector("b.rydk"), 0xB1);
   EXPECT_EQ(ReadSector("c.rydk"), 0xC1);
   EXPECT_FALSE(Exists(Path("a.rydk.REDO")));
   EXPECT_FALSE(Exists(Path("c.rydk.REDO")));
   for (const char *node : { "scsi0:0", "scsi0:1", "scsi0:2" }) {
      EXPECT_EQ(Cfg(std::string(node) + ".mode"), "persistent") << node;
   }
   EXPECT_FALSE(Exists(Path("vm.ryx.sav")));
   EXPECT_FALSE(Exists(Path("vm.nvram.sav")));

   // Two merges share the range: the first below 50, the second from 50 on.
   ASSERT_FALSE(p.seen.empty());
   EXPECT_LT(p.seen.front(), 50);
   EXPECT_GE(p.seen.back(), 50);
   EXPECT_LE(p.seen.back(), 100);
   for (size_t i = 1; i < p.seen.size(); i++) {
      EXPECT_LE(p.seen[i - 1], p.seen[i]);
   }
}

// A merge that fails keeps the log, the undoable mode and the backups.
TEST_F(UndopointTest, FailedMergeKeepsUndoPoint)
{
   MakeVM("6", { { "scsi0:0", "a.rydk", "" } });
   ASSERT_NE(Open(), nullptr);
   ASSERT_TRUE(Undopoint_Take(info_, TRUE, NULL, NULL));
   // A log under the disk's redo name that belongs to another disk: the attach refuses.
   MakeDisk("x.rydk");
   MakeRedo("x.rydk", "x.REDO");
   ASSERT_EQ(rename(Path("x.REDO").c_str(), Path("a.rydk.REDO").c_str()), 0);
   ASSERT_NE(Open(), nullptr);
   EXPECT_FALSE(Undopoint_Delete(info_, 1, NULL, NULL));
   EXPECT_TRUE(Exists(Path("a.rydk.REDO")));
   EXPECT_EQ(Cfg("scsi0:0.mode"), "undoable");
   EXPECT_TRUE(Exists(Path("vm.ryx.sav")));
}

TEST_F(UndopointTest, TakeCommitsPreviousUndoPoint)
{
   MakeVM("6", { { "scsi0:0", "a.rydk", "" } });
   ASSERT_NE(Open(), nullptr);
   ASSERT_TRUE(Undopoint_Take(info_, TRUE, NULL, NULL));
   MakeRedo("a.rydk", "a.rydk.REDO");
   WriteSector("a.rydk.REDO", 0xA2);
   WriteFile(Path("vm.nvram"), "nvram-after");

   ASSERT_NE(Open(), nullptr);
   ASSERT_TRUE(Undopoint_Take(info_, TRUE, NULL, NULL));
   EXPECT_EQ(ReadSector("a.rydk"), 0xA2);
   EXPECT_FALSE(Exists(Path("a.rydk.REDO")));
   EXPECT_EQ(Cfg("scsi0:0.mode"), "undoable");
   EXPECT_EQ(ReadFile(Path("vm.ryx.sav")), ReadFile(Path("vm.ryx")));
   EXPECT_EQ(ReadFile(Path("vm.nvram.sav")), "nvram-after");
}

// A suspend file of a newer-form VM becomes the undo point's checkpoint and
// goes back on commit.
TEST_F(UndopointTest, SuspendedStateKeptAsCheckpoint)
{
   MakeVM("7", { { "scsi0:0", "a.rydk", "" } });
   WriteFile(Path("vm.ryss"), "suspended");
   ASSERT_NE(Open(), nullptr);
   ASSERT_TRUE(Undopoint_Take(info_, TRUE, NULL, NULL));
   EXPECT_FALSE(Exists(Path("vm.ryss")));
   EXPECT_EQ(ReadFile(Path("vm.rysn")), "suspended");
   EXPECT_EQ(Cfg("undopoint.restoreFromCheckpoint"), "TRUE");
   EXPECT_EQ(Cfg("undopoint.checkpointedOnline"), "FALSE");

   ASSERT_NE(Open(), nullptr);
   EXPECT_FALSE(Undopoint_IsCheckpointedOnline(info_));
   UndopointStatus st = {};
   st.query = UNDOPOINT_STATUS_CHECKPOINT;
   EXPECT_EQ(Undopoint_GetStatus(info_, &st), 2);
   ASSERT_TRUE(Undopoint_Delete(info_, 1, NULL, NULL));
   EXPECT_EQ(ReadFile(Path("vm.ryss")), "suspended");
   EXPECT_FALSE(Exists(Path("vm.rysn")));
   EXPECT_EQ(Cfg("undopoint.restoreFromCheckpoint"), "FALSE");
}

TEST_F(UndopointTest, RevertRestoresBackupsAndDropsRedoLogs)
{
   MakeVM("6", { { "scsi0:0", "a.rydk", "" } });
   WriteSector("a.rydk", 0x11);
   ASSERT_NE(Open(), nullptr);
   ASSERT_TRUE(Undopoint_Take(info_, TRUE, NULL, NULL));
   std::string taken = ReadFile(Path("vm.ryx"));
   MakeRedo("a.rydk", "a.rydk.REDO");
   WriteSector("a.rydk.REDO", 0xA3);
   WriteFile(Path("vm.nvram"), "nvram-after");
   WriteFile(Path("vm.png"), "screen");
   // Settings changed after the take survive the revert.
   WriteFile(Path("vm.ryx"), taken + "undopoint.protected = \"TRUE\"\nmemsize = \"512\"\n");

   ASSERT_NE(Open(), nullptr);
   EXPECT_FALSE(Undopoint_Revert(info_, 0));
   EXPECT_FALSE(Undopoint_Revert(info_, 5));
   EXPECT_NE(LogText().find("Undopoint number out of bounds: 5 "), std::string::npos);
   ASSERT_TRUE(Undopoint_Revert(info_, 1));
   EXPECT_FALSE(Exists(Path("a.rydk.REDO")));
   EXPECT_EQ(ReadSector("a.rydk"), 0x11);
   EXPECT_EQ(ReadFile(Path("vm.nvram")), "nvram-before");
   EXPECT_FALSE(Exists(Path("vm.png")));
   EXPECT_EQ(Cfg("scsi0:0.mode"), "undoable");
   EXPECT_EQ(Cfg("memsize"), "");
   EXPECT_EQ(Cfg("undopoint.protected"), "TRUE");
   EXPECT_TRUE(Exists(Path("vm.ryx.sav")));   // still at the undo point
}

// Numbered undo points 1 and 2 beside the current state 3: reverting to 2
// drops the current state and makes 2 current; 1 stays.
TEST_F(UndopointTest, RevertRenumbersNumberedUndoPoint)
{
   MakeVM("6", { { "scsi0:0", "02_a.rydk", "" } }, "", "02_vm.ryx");
   WriteSector("02_a.rydk", 0x22);
   MakeVM("6", { { "scsi0:0", "01_a.rydk", "" } }, "", "01_vm.ryx");
   MakeVM("6", { { "scsi0:0", "a.rydk", "" } }, "undopoints.seqNum = \"2\"\n");
   WriteSector("a.rydk", 0x33);
   WriteFile(Path("02_vm.ryx"), ReadFile(Path("vm.ryx")) + "marker = \"two\"\n");

   ASSERT_NE(Open(), nullptr);
   int *list = NULL;
   int n = 0;
   ASSERT_TRUE(Undopoint_GetUndopoints(info_, &list, &n));
   ASSERT_EQ(n, 3);
   EXPECT_EQ(list[0], 1);
   EXPECT_EQ(list[1], 2);
   EXPECT_EQ(list[2], 3);
   free(list);
   EXPECT_FALSE(Undopoint_Revert(info_, 4));

   ASSERT_TRUE(Undopoint_Revert(info_, 2));
   EXPECT_EQ(Cfg("marker"), "two");
   EXPECT_EQ(ReadSector("a.rydk"), 0x22);
   EXPECT_FALSE(Exists(Path("02_vm.ryx")));
   EXPECT_FALSE(Exists(Path("02_a.rydk")));
   EXPECT_TRUE(Exists(Path("01_vm.ryx")));
   EXPECT_TRUE(Exists(Path("01_a.rydk")));
}

TEST_F(UndopointTest, StatusBits)
{
   MakeVM("6", { { "scsi0:0", "a.rydk", "" }, { "scsi0:1", "i.rydk", "independent-nonpersistent" } },
          "undopoint.action = \"AUTOREVERT\"\n");
   ASSERT_NE(Open(), nullptr);
   UndopointStatus st = {};
   st.query = 0x3F;
   EXPECT_EQ(Undopoint_GetStatus(info_, &st), 1);   // autoRevert is the last check
   EXPECT_EQ(st.checkpointState, 0);
   EXPECT_FALSE(st.hasCheckpointOrRedo);
   EXPECT_TRUE(st.redoLogsPresent);   // no undoable disk yet
   EXPECT_TRUE(st.hasIndependentDisks);
   EXPECT_TRUE(st.autoRevert);
   EXPECT_STREQ(st.backupTime, "");

   ASSERT_TRUE(Undopoint_Take(info_, TRUE, NULL, NULL));
   MakeRedo("a.rydk", "a.rydk.REDO");
   ASSERT_NE(Open(), nullptr);
   st = {};
   st.query = UNDOPOINT_STATUS_CPT_OR_REDO | UNDOPOINT_STATUS_REDO_PRESENT |
              UNDOPOINT_STATUS_BACKUP_TIME;
   EXPECT_EQ(Undopoint_GetStatus(info_, &st), 1);
   EXPECT_TRUE(st.hasCheckpointOrRedo);
   EXPECT_TRUE(st.redoLogsPresent);
   EXPECT_STRNE(st.backupTime, "");
   EXPECT_FALSE(st.autoRevert);   // not asked
   st = {};
   st.query = UNDOPOINT_STATUS_BACKUP_TIME;
   EXPECT_EQ(Undopoint_GetStatus(info_, &st), 0);
}

TEST_F(UndopointTest, RenameOutdatedCheckpoint)
{
   MakeVM("7", {});
   ASSERT_NE(Open(), nullptr);
   EXPECT_TRUE(Undopoint_RenameOutdatedCheckpoint(info_));
   WriteFile(Path("vm.cpt"), "old");
   EXPECT_TRUE(Undopoint_RenameOutdatedCheckpoint(info_));
   EXPECT_EQ(ReadFile(Path("vm.rysn")), "old");
   EXPECT_FALSE(Exists(Path("vm.cpt")));
}

}  // namespace

namespace {

// A sequence number is walked one file at a time by the listing and a
// revert: one beyond any VM's count (or below zero) is refused at the read,
// instead of a walk of two thousand million names.
TEST_F(UndopointTest, SequenceNumberOutOfRangeRefused)
{
   const struct {
      const char *seqNum;
      bool read;
   } cases[] = {
      { "0", true }, { "3", true }, { "100000", true },
      { "100001", false }, { "2147483647", false }, { "-1", false }, { "-2147483648", false },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.seqNum);
      MakeVM("8", {}, std::string("undopoints.seqNum = \"") + c.seqNum + "\"\n");
      UndopointInfo *info = Open();
      ASSERT_EQ(info != NULL, c.read);
      if (info != NULL) {
         int *numbers = NULL, count = -1;
         EXPECT_TRUE(Undopoint_GetUndopoints(info, &numbers, &count));
         EXPECT_EQ(count, 0);
         free(numbers);
      }
   }
}

// The fuzz target's body over the configurations before and after an
// undo point and their seeded mutations.
TEST_F(UndopointTest, FuzzBodySeededMutations)
{
   auto seeds = undoFuzz::Seeds();
   ASSERT_EQ(seeds.size(), 3u);
   EXPECT_NE(seeds[1].second.find("undoable"), std::string::npos);
   peers::Mutator m{ 0x0dd5eed5, 0, "\n\"=.:01scideundoablepersistent" };
   peers::RunSeededMutations(seeds, 400, m, [](const std::string &in) {
      undoFuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

}  // namespace

// Cloning: a full clone of the current state copies every disk with rising
// progress; a linked clone of a snapshot is recorded on both sides and
// reads through the source's files; an existing target, a template's current
// state or a failed record write leaves nothing of the clone behind.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/file.h"
#include "snapshotFixture.h"

namespace {

class CloneTest : public SnapshotVMTest {
protected:
   static Bool Progress(void *data, int percent)
   {
      ((std::vector<int> *)data)->push_back(percent);
      return TRUE;
   }
   SnapshotError Clone(uint32_t uid, Bool linked, const std::string &target,
                       const std::string &from = "")
   {
      mkdir(Path(target.substr(0, target.find('/'))).c_str(), 0755);
      return Snapshot_Clone((from.empty() ? cfg_ : from).c_str(), uid, linked,
                            Path(target).c_str(), "copy", Progress, &progress_);
   }
   /* The clone's record as the library reads it. */
   SnapshotConfigInfo *Read(const std::string &cfg)
   {
      SnapshotConfigInfo *info = NULL;
      EXPECT_EQ(SnapshotConfig_Read(cfg.c_str(), SNAPSHOT_LOCK_NONE, &info).type, SSTERR_SUCCESS);
      return info;
   }
   std::vector<std::string> Files(const std::string &sub)
   {
      std::vector<std::string> names;
      char **ids = NULL;
      int n = File_ListDirectory(Path(sub).c_str(), &ids);
      for (int i = 0; i < n; i++) {
         names.push_back(ids[i]);
         free(ids[i]);
      }
      free(ids);
      return names;
   }
   std::vector<int> progress_;
};

TEST_F(CloneTest, FullCloneOfTheCurrentStateCopiesEveryDiskWithRisingProgress)
{
   MakeVM({ SparseDisk(), FlatDisk() }, "nvram-0",
          "uuid.bios = \"56 4d 01\"\ninVMTeam = \"TRUE\"\nfileSearchPath = \"lib;.\"\n");
   WriteSector(Path("vm.rydk"), 3, 0xA1);
   WriteSector(Path("data.rydk"), 3, 0xA2);
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   WriteSector(Path(Current("scsi0:0")), 4, 0xB1);

   ASSERT_EQ(Clone(0, FALSE, "b/b.ryx").type, SSTERR_SUCCESS);
   ASSERT_FALSE(progress_.empty());
   for (size_t i = 1; i < progress_.size(); i++) {
      EXPECT_LE(progress_[i - 1], progress_[i]);
   }
   EXPECT_EQ(progress_.back(), 100);
   EXPECT_LT(progress_.front(), 50);   // both disks are counted, not each to 100

   // The whole chain is copied into one disk of its own, named after the top file.
   std::string b = Path("b/b.ryx");
   EXPECT_EQ(Value(b, "scsi0:0.fileName"), "vm-000001-cl1.rydk");
   EXPECT_EQ(Value(b, "scsi0:1.fileName"), "data-000001-cl1.rydk");
   EXPECT_EQ(ReadSector(Path("b/vm-000001-cl1.rydk"), 3), 0xA1);
   EXPECT_EQ(ReadSector(Path("b/vm-000001-cl1.rydk"), 4), 0xB1);
   EXPECT_EQ(ReadSector(Path("b/data-000001-cl1.rydk"), 3), 0xA2);
   EXPECT_EQ(Hint(Path("b/vm-000001-cl1.rydk")), "");
   EXPECT_EQ(ReadText(Path("b/b.nvram")), "nvram-0");
   EXPECT_EQ(Value(b, "nvram"), "b.nvram");
   EXPECT_EQ(Value(b, "displayName"), "copy");
   EXPECT_EQ(Value(b, "uuid.bios"), "");
   EXPECT_EQ(Value(b, "inVMTeam"), "FALSE");

   SnapshotConfigInfo *info = Read(b);
   ASSERT_NE(info, nullptr);
   EXPECT_STREQ(info->fileSearchPath, ".");
   EXPECT_EQ(info->cloneOf, nullptr);
   EXPECT_EQ(info->tree->firstChild, nullptr);
   SnapshotConfig_Free(info);
}

TEST_F(CloneTest, LinkedCloneOfASnapshotIsRecordedOnBothSides)
{
   MakeVM({ SparseDisk() }, "nvram-0", "fileSearchPath = \"lib;.\"\n");
   WriteSector(Path("vm.rydk"), 3, 0xA1);
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   WriteSector(Path(Current("scsi0:0")), 3, 0xB2);   // after the snapshot: not the clone's

   EXPECT_EQ(Clone(0, TRUE, "b/b.ryx").type, SSTERR_INVAL);
   ASSERT_EQ(Clone(1, TRUE, "b/b.ryx").type, SSTERR_SUCCESS);
   EXPECT_TRUE(progress_.empty());

   std::string b = Path("b/b.ryx");
   EXPECT_TRUE(Exists(Path("b/b.nvram")));
   EXPECT_TRUE(Exists(Path("b/b.rysd")));
   EXPECT_EQ(Value(b, "scsi0:0.fileName"), "vm-cl1.rydk");
   EXPECT_EQ(Hint(Path("b/vm-cl1.rydk")), Path("vm.rydk"));
   EXPECT_EQ(ReadSector(Path("b/vm-cl1.rydk"), 3), 0xA1);
   EXPECT_EQ(Value(Path("b/b.rysd"), "cloneOf0"), cfg_);
   EXPECT_EQ(Value(Path("b/b.rysd"), "sentinel0"), "vm-cl1.rydk");
   EXPECT_EQ(Value(Rysd(), "snapshot0.numClones"), "1");
   EXPECT_EQ(Value(Rysd(), "snapshot0.clone0"), b);
   EXPECT_EQ(Value(b, "fileSearchPath"), ".;" + Path("lib") + ";" + dir_);

   // Its disk already carries a clone number: a full clone of it takes the next one.
   ASSERT_EQ(Clone(0, FALSE, "c/c.ryx", b).type, SSTERR_SUCCESS);
   EXPECT_EQ(Value(Path("c/c.ryx"), "scsi0:0.fileName"), "vm-cl2.rydk");
   EXPECT_EQ(ReadSector(Path("c/vm-cl2.rydk"), 3), 0xA1);
}

// A full clone of a suspended snapshot resumes from the source's state file,
// read-only, which must stay findable from the clone.
TEST_F(CloneTest, CloneOfASuspendedSnapshotResumesFromItsStateFileReadOnly)
{
   MakeVM({ SparseDisk() });
   Suspend();
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   ASSERT_EQ(Clone(1, FALSE, "b/b.ryx").type, SSTERR_SUCCESS);
   EXPECT_EQ(Value(Path("b/b.ryx"), "checkpoint.vmState"), "vm-Snapshot1.rysn");
   EXPECT_EQ(Value(Path("b/b.ryx"), "checkpoint.vmState.readOnly"), "TRUE");
   EXPECT_EQ(Value(Path("b/b.ryx"), "fileSearchPath"), ".;" + dir_);
   char *state = NULL;
   Bool readOnly = FALSE;
   ASSERT_EQ(Snapshot_GetVMState(Path("b/b.ryx").c_str(), &state, &readOnly).type,
             SSTERR_SUCCESS);
   EXPECT_STREQ(state, Path("vm-Snapshot1.rysn").c_str());
   EXPECT_TRUE(readOnly);
   free(state);
}

TEST_F(CloneTest, ExistingTargetGivesNopermAndNothingIsWritten)
{
   MakeVM({ SparseDisk() });
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   std::string rysd = ReadText(Rysd());
   for (const char *existing : { "b.ryx", "b.nvram", "b.rysd" }) {
      for (Bool linked : { FALSE, TRUE }) {
         SCOPED_TRACE(std::string(existing) + (linked ? " linked" : " full"));
         mkdir(Path("b").c_str(), 0755);
         WriteText(Path("b/") + existing, "someone else's");
         EXPECT_EQ(Clone(1, linked, "b/b.ryx").type, SSTERR_NOPERM);
         EXPECT_EQ(Files("b"), std::vector<std::string>{ existing });
         EXPECT_EQ(ReadText(Path("b/") + existing), "someone else's");
         EXPECT_EQ(ReadText(Rysd()), rysd);
         ASSERT_EQ(system(("rm -rf '" + Path("b") + "'").c_str()), 0);
      }
   }

   // A template's current state is not cloned.
   ClearDir();
   MakeVM({ SparseDisk() }, "nvram-0", "templateVM = \"TRUE\"\n");
   EXPECT_EQ(Clone(0, FALSE, "b/b.ryx").type, SSTERR_TEMPLATE);
   EXPECT_EQ(Files("b"), std::vector<std::string>{});
}

// The source's descriptor is a link into a directory where nothing can be
// created, so recording the clone in it fails after the clone's files exist.
TEST_F(CloneTest, FailedRecordWriteFailsTheCloneAndRemovesItsFiles)
{
   MakeVM({ SparseDisk() });
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   std::string rysd = ReadText(Rysd());
   ASSERT_EQ(mkdir(Path("locked").c_str(), 0755), 0);
   ASSERT_EQ(rename(Rysd().c_str(), Path("locked/vm.rysd").c_str()), 0);
   ASSERT_EQ(symlink(Path("locked/vm.rysd").c_str(), Rysd().c_str()), 0);
   chmod(Path("locked").c_str(), 0555);
   if (access(Path("locked").c_str(), W_OK) == 0 &&
       system(("chattr +i '" + Path("locked") + "' 2>/dev/null").c_str()) != 0) {
      chmod(Path("locked").c_str(), 0755);
      GTEST_SKIP() << "cannot make a directory unwritable here";
   }
   EXPECT_EQ(Clone(1, TRUE, "b/b.ryx").type, SSTERR_DICTIONARY);
   if (system(("chattr -i '" + Path("locked") + "' 2>/dev/null").c_str()) != 0) {
      // not immutable: the mode alone kept it unwritable
   }
   chmod(Path("locked").c_str(), 0755);
   EXPECT_EQ(Files("b"), std::vector<std::string>{});
   EXPECT_EQ(ReadText(Rysd()), rysd);
}

}  // namespace

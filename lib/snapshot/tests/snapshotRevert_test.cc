// Reverting one- and two-disk VMs: sector contents and nvram come back,
// a second revert deletes the first one's children, a suspended VM
// reverted to a powered-off snapshot loses its saved state and its memory,
// a suspended snapshot is resumed read-only, the configuration keeps its
// mode, and snapshots the VM process took (naming no disks) keep the disks
// the reverts branch from.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snapshotFixture.h"

namespace {

typedef SnapshotVMTest RevertTest;

TEST_F(RevertTest, RevertingTwiceRestoresSectorsAndDeletesTheFirstRevertsChildren)
{
   for (int n : { 1, 2 }) {
      SCOPED_TRACE(n);
      std::vector<VMDisk> disks = { SparseDisk() };
      if (n == 2) {
         disks.push_back(FlatDisk());
      }
      std::string cfg = MakeVM(disks, "nvram-at-snapshot");
      for (const VMDisk &d : disks) {
         WriteSector(Path(d.file), 3, 0xA1);
      }
      ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
      std::vector<std::string> afterTake;
      for (const VMDisk &d : disks) {
         afterTake.push_back(Current(d.node));
         WriteSector(Path(Current(d.node)), 3, 0xB2);
      }
      WriteText(Path("vm.nvram"), "nvram-later");
      chmod(cfg.c_str(), 0640);

      SnapshotType type = SNAPSHOT_SUSPENDED;
      std::vector<std::string> firstRevert;
      for (int round = 0; round < 2; round++) {
         ASSERT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 1, &type).type, SSTERR_SUCCESS);
         EXPECT_EQ(type, SNAPSHOT_POWEREDOFF);
         EXPECT_EQ(ReadText(Path("vm.nvram")), "nvram-at-snapshot");
         EXPECT_EQ(Value(Rysd(), "snapshot.current"), "1");
         for (size_t i = 0; i < disks.size(); i++) {
            // The abandoned state's disk is gone; its free name is taken again next round.
            std::string cur = Current(disks[i].node);
            std::vector<std::string> &abandoned = round == 0 ? afterTake : firstRevert;
            EXPECT_NE(cur, abandoned[i]);
            EXPECT_FALSE(Exists(Path(abandoned[i])));
            EXPECT_EQ(ReadSector(Path(cur), 3), 0xA1);
            WriteSector(Path(cur), 3, 0xC3);
            if (round == 0) {
               firstRevert.push_back(cur);
            }
         }
      }
      struct stat st;
      ASSERT_EQ(stat(cfg.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
      EXPECT_FALSE(Exists(Path("vm.tmpRevert")));
      EXPECT_FALSE(Exists(Path("vm.tmpRevert.nvram")));
      EXPECT_FALSE(Exists(Path("vm.tmpRevert.rysd")));
      EXPECT_EQ(ReadSector(Path(disks[0].file), 3), 0xA1);
      ClearDir();
   }
}

TEST_F(RevertTest, SuspendedVMRevertedToPoweredOffSnapshotDropsItsState)
{
   std::string cfg = MakeVM({ SparseDisk() }, "");   // a snapshot without nvram
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   WriteText(Path("vm.nvram"), "made later");
   Suspend();
   SnapshotType type = SNAPSHOT_SUSPENDED;
   ASSERT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 1, &type).type, SSTERR_SUCCESS);
   EXPECT_EQ(type, SNAPSHOT_POWEREDOFF);
   EXPECT_FALSE(Exists(Path("vm.ryss")));
   EXPECT_FALSE(Exists(Path("vm.ryem")));
   EXPECT_EQ(Value(cfg, "checkpoint.vmState"), "");
   EXPECT_FALSE(Exists(Path("vm.nvram")));
   char *state = (char *)"x";
   Bool readOnly = TRUE;
   ASSERT_EQ(Snapshot_GetVMState(cfg.c_str(), &state, &readOnly).type, SSTERR_SUCCESS);
   EXPECT_EQ(state, nullptr);
   EXPECT_FALSE(readOnly);
}

TEST_F(RevertTest, RevertToSuspendedSnapshotResumesItsStateReadOnly)
{
   std::string cfg = MakeVM({ SparseDisk() });
   Suspend();
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   // The VM ran on and was powered off.
   ASSERT_EQ(Snapshot_SetVMState(cfg.c_str(), NULL, FALSE).type, SSTERR_SUCCESS);
   SnapshotType type = SNAPSHOT_POWEREDOFF;
   ASSERT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 1, &type).type, SSTERR_SUCCESS);
   EXPECT_EQ(type, SNAPSHOT_SUSPENDED);
   char *state = NULL;
   Bool readOnly = FALSE;
   ASSERT_EQ(Snapshot_GetVMState(cfg.c_str(), &state, &readOnly).type, SSTERR_SUCCESS);
   EXPECT_EQ(std::string(state != NULL ? state : ""), Path("vm-Snapshot1.rysn"));
   EXPECT_TRUE(readOnly);
   free(state);
   // A snapshot's own saved state is not the VM's to drop.
   EXPECT_TRUE(Exists(Path("vm-Snapshot1.rysn")));
   EXPECT_TRUE(Exists(Path("vm-Snapshot1.ryem")));
   EXPECT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_NOCHANGE);
   ASSERT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 1, &type).type, SSTERR_SUCCESS);
   EXPECT_TRUE(Exists(Path("vm-Snapshot1.ryem")));
}

/*
 * The VM process's take names no disks and branches none, so the disk a
 * revert to it branches from is named by no snapshot.  It must stay, and
 * with it what the new current disk reads; each revert drops only the
 * previous one's child.  Below the running take: nothing, or an offline
 * snapshot whose child the VM ran on.
 */
TEST_F(RevertTest, RevertsToARunningTakeKeepTheDisksTheyBranchFrom)
{
   for (bool offlineFirst : { false, true }) {
      SCOPED_TRACE(offlineFirst);
      std::string cfg = MakeVM({ SparseDisk() });
      WriteSector(Path("vm.rydk"), 3, 0xA1);
      if (offlineFirst) {
         ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
         WriteSector(Path(Current("scsi0:0")), 4, 0xB2);
      }
      std::string ranOn = Current("scsi0:0");
      uint32_t running = TakeRunning("running");
      ASSERT_NE(running, 0u);
      EXPECT_EQ(Value(Rysd(), "snapshot" + std::to_string(offlineFirst ? 1 : 0) + ".numDisks"),
                "");

      std::string previous;
      for (int round = 0; round < 2; round++) {
         SCOPED_TRACE(round);
         SnapshotType type = SNAPSHOT_POWEREDOFF;
         ASSERT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), running, &type).type, SSTERR_SUCCESS);
         EXPECT_EQ(type, SNAPSHOT_POWEREDON);
         std::string cur = Current("scsi0:0");
         EXPECT_EQ(ParentHint(Path(cur)), ranOn);
         EXPECT_TRUE(Exists(Path(ranOn)));
         EXPECT_TRUE(Exists(Path("vm.rydk")));
         EXPECT_EQ(ReadSector(Path(cur), 3), 0xA1);
         if (offlineFirst) {
            EXPECT_EQ(ReadSector(Path(cur), 4), 0xB2);
         }
         if (!previous.empty()) {
            EXPECT_FALSE(Exists(Path(previous)));
         }
         previous = cur;
      }
      ClearDir();
   }
}

TEST_F(RevertTest, ADiskAddedAfterTheSnapshotIsNotDeletedByTheRevert)
{
   std::string cfg = MakeVM({});
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   // A disk of its own (no parent) joins the VM later.
   MakeVM({ SparseDisk() });
   WriteSector(Path("vm.rydk"), 3, 0xA1);
   SnapshotType type = SNAPSHOT_SUSPENDED;
   ASSERT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 1, &type).type, SSTERR_SUCCESS);
   ASSERT_TRUE(Exists(Path("vm.rydk")));
   EXPECT_EQ(ReadSector(Path("vm.rydk"), 3), 0xA1);
}

TEST_F(RevertTest, FailuresBeforeTheConfigurationIsReplacedChangeNothing)
{
   std::string cfg = MakeVM({ SparseDisk() });
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   std::string cfgBefore = ReadText(cfg);
   SnapshotType type;
   EXPECT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 5, &type).type, SSTERR_NOTFOUND);
   EXPECT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 0, &type).type, SSTERR_INVAL);
   ASSERT_EQ(rename(Path("vm-Snapshot1.rysn").c_str(), Path("gone.rysn").c_str()), 0);
   EXPECT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 1, &type).type, SSTERR_NOTFOUND);
   WriteText(Path("vm-Snapshot1.rysn"), "not a checkpoint");
   EXPECT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 1, &type).type, SSTERR_DUMPER);
   EXPECT_EQ(ReadText(cfg), cfgBefore);
   EXPECT_FALSE(Exists(Path("vm.tmpRevert")));
   EXPECT_FALSE(Exists(Path("vm.tmpRevert.nvram")));
}

/* The check a caller makes before it stops a running VM for a revert: it changes nothing. */
TEST_F(RevertTest, CheckRevertFindsTheCurrentSnapshotAndWhatARevertWouldMiss)
{
   std::string cfg = MakeVM({ SparseDisk() });
   uint32_t uid = 0;
   EXPECT_EQ(Snapshot_CheckRevert(cfg.c_str(), &uid).type, SSTERR_NOTFOUND);   // none yet
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   ASSERT_EQ(Snapshot_Take(cfg.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   std::string cfgBefore = ReadText(cfg);
   std::string rysdBefore = ReadText(Path("vm.rysd"));

   const struct {
      uint32_t asked, answered;
      SnapshotErrorType err;
   } rows[] = { { 0, 2, SSTERR_SUCCESS }, { 1, 1, SSTERR_SUCCESS }, { 5, 5, SSTERR_NOTFOUND } };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.asked);
      uid = r.asked;
      EXPECT_EQ(Snapshot_CheckRevert(cfg.c_str(), &uid).type, r.err);
      EXPECT_EQ(uid, r.answered);
   }
   // The state file a revert resumes from is not there.
   ASSERT_EQ(rename(Path("vm-Snapshot2.rysn").c_str(), Path("gone.rysn").c_str()), 0);
   uid = 0;
   EXPECT_EQ(Snapshot_CheckRevert(cfg.c_str(), &uid).type, SSTERR_NOTFOUND);
   EXPECT_EQ(uid, 0u);
   ASSERT_EQ(rename(Path("gone.rysn").c_str(), Path("vm-Snapshot2.rysn").c_str()), 0);
   EXPECT_EQ(Snapshot_CheckRevert(cfg.c_str(), NULL).type, SSTERR_INVAL);
   EXPECT_EQ(ReadText(cfg), cfgBefore);
   EXPECT_EQ(ReadText(Path("vm.rysd")), rysdBefore);

   // A disk of any snapshot gone: the record cannot be read, so no revert can succeed.
   ASSERT_EQ(rename(Path("vm-000001.rydk").c_str(), Path("gone.rydk").c_str()), 0);
   uid = 1;
   EXPECT_EQ(Snapshot_CheckRevert(cfg.c_str(), &uid).type, SSTERR_NOTFOUND);
   SnapshotType type;
   EXPECT_EQ(Snapshot_RevertToSnapshot(cfg.c_str(), 1, &type).type, SSTERR_NOTFOUND);
}

}  // namespace

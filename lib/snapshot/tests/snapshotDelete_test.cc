// Deleting snapshots: a leaf takes its files and unowned ancestor links, a
// middle snapshot keeps its disks and hands its children up, descendants
// named twice go once, the current snapshot of a suspended VM leaves its
// state to the VM, a held memory file refuses, the disk the current disk
// builds on stays also where the current disks are not known; names and
// the MRU list.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/fileLock.h"
#include "snapshotFixture.h"

namespace {

class DeleteTest : public SnapshotVMTest {
protected:
   /*
    * S1 <- S2 <- S3 taken in a row (owning vm.rydk, 000001 and 000002), then
    * reverted to S1: the current disk 000004 is a second child of vm.rydk.
    */
   void ThreeInARowRevertedToFirst()
   {
      cfg_ = MakeVM({ SparseDisk() });
      WriteSector(Path("vm.rydk"), 1, 0x11);
      for (int i = 0; i < 3; i++) {
         ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
      }
      SnapshotType type;
      ASSERT_EQ(Snapshot_RevertToSnapshot(cfg_.c_str(), 1, &type).type, SSTERR_SUCCESS);
      ASSERT_EQ(Current("scsi0:0"), "vm-000004.rydk");
      ASSERT_FALSE(Exists(Path("vm-000003.rydk")));
   }
   SnapshotError Delete(std::vector<uint32_t> uids, bool withDescendants = false,
                        bool poweredOn = false)
   {
      return Snapshot_Delete(cfg_.c_str(), uids.data(), (int)uids.size(), withDescendants,
                             poweredOn);
   }
   /* The lines of the snapshot list file that begin with prefix. */
   std::vector<std::string> RysdLines(const std::string &prefix)
   {
      std::vector<std::string> out;
      std::string text = ReadText(Rysd());
      for (size_t at = 0; at < text.size();) {
         size_t end = text.find('\n', at);
         std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
         if (line.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(line);
         }
         at = end == std::string::npos ? text.size() : end + 1;
      }
      return out;
   }
};

/*
 * A revert to the VM process's take (which names no disks) branches the
 * current disk from a disk that only a later offline snapshot S2 names:
 * S2 is then a leaf that is not current.  Deleting it must keep that disk,
 * also when the delete runs in VM-process mode, where the library sees no
 * current disks to tell it so.
 */
TEST_F(DeleteTest, TheDiskTheCurrentDiskBuildsOnStays)
{
   for (bool vmProcess : { false, true }) {
      SCOPED_TRACE(vmProcess);
      cfg_ = MakeVM({ SparseDisk() });
      WriteSector(Path("vm.rydk"), 3, 0xA1);
      uint32_t running = TakeRunning("running");
      ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
      SnapshotType type;
      ASSERT_EQ(Snapshot_RevertToSnapshot(cfg_.c_str(), running, &type).type, SSTERR_SUCCESS);
      std::string cur = Current("scsi0:0");
      ASSERT_EQ(ParentHint(Path(cur)), "vm.rydk");

      Snapshot_SetVMProcessMode(vmProcess);
      EXPECT_EQ(Delete({ 2 }, false, vmProcess).type, SSTERR_SUCCESS);
      Snapshot_SetVMProcessMode(FALSE);
      EXPECT_FALSE(Exists(Path("vm-Snapshot2.rysn")));
      EXPECT_EQ(Value(Rysd(), "snapshot.numSnapshots"), "1");
      EXPECT_TRUE(Exists(Path("vm.rydk")));
      EXPECT_EQ(ReadSector(Path(cur), 3), 0xA1);
      ClearDir();
   }
}

TEST_F(DeleteTest, MiddleKeepsItsDisksAndLeafTakesUnownedLinksAlong)
{
   ThreeInARowRevertedToFirst();
   WriteText(Path("vm-Snapshot2.ryem"), "memory");
   ASSERT_EQ(Delete({ 2 }).type, SSTERR_SUCCESS);
   EXPECT_FALSE(Exists(Path("vm-Snapshot2.rysn")));
   EXPECT_FALSE(Exists(Path("vm-Snapshot2.ryem")));
   EXPECT_TRUE(Exists(Path("vm-000001.rydk")));            // S3's disk still needs it
   EXPECT_EQ(Value(Rysd(), "snapshot.numSnapshots"), "2");
   EXPECT_EQ(Value(Rysd(), "snapshot1.uid"), "3");
   EXPECT_EQ(Value(Rysd(), "snapshot1.parent"), "1");     // moved up to S1
   // The block the last record left is gone with it, not only past the count.
   EXPECT_EQ(RysdLines("snapshot2."), std::vector<std::string>());

   ASSERT_EQ(Delete({ 3 }).type, SSTERR_SUCCESS);
   EXPECT_FALSE(Exists(Path("vm-Snapshot3.rysn")));
   EXPECT_FALSE(Exists(Path("vm-000002.rydk")));           // S3's own disk
   EXPECT_FALSE(Exists(Path("vm-000001.rydk")));           // the unowned link above it
   EXPECT_TRUE(Exists(Path("vm.rydk")));                   // owned by S1
   EXPECT_EQ(ReadSector(Path("vm-000004.rydk"), 1), 0x11);
   EXPECT_EQ(Value(Rysd(), "snapshot.numSnapshots"), "1");
   EXPECT_EQ(Value(Rysd(), "snapshot.current"), "1");
   EXPECT_EQ(RysdLines("snapshot1."), std::vector<std::string>());
   EXPECT_EQ(RysdLines("snapshot0.uid"), std::vector<std::string>({ "snapshot0.uid = \"1\"" }));
}

TEST_F(DeleteTest, DescendantNamedTooIsDeletedOnce)
{
   ThreeInARowRevertedToFirst();
   ASSERT_EQ(Delete({ 2, 3 }, true).type, SSTERR_SUCCESS);
   EXPECT_EQ(Value(Rysd(), "snapshot.numSnapshots"), "1");
   EXPECT_FALSE(Exists(Path("vm-000001.rydk")));
   EXPECT_FALSE(Exists(Path("vm-000002.rydk")));
   EXPECT_EQ(ReadSector(Path("vm-000004.rydk"), 1), 0x11);
}

TEST_F(DeleteTest, ValidationFailuresChangeNothing)
{
   ThreeInARowRevertedToFirst();
   std::string rysd = ReadText(Rysd());
   EXPECT_EQ(Delete({ 2, 0 }).type, SSTERR_INVAL);
   EXPECT_EQ(Delete({ 2, 9 }).type, SSTERR_NOTFOUND);
   EXPECT_EQ(Delete({}).type, SSTERR_INVAL);
   EXPECT_EQ(ReadText(Rysd()), rysd);
   EXPECT_TRUE(Exists(Path("vm-Snapshot2.rysn")));

   WriteText(cfg_, ReadText(cfg_) + "templateVM = \"TRUE\"\n");
   EXPECT_EQ(Delete({ 2 }).type, SSTERR_TEMPLATE);
}

TEST_F(DeleteTest, CurrentSnapshotOfSuspendedVMLeavesItsStateToTheVM)
{
   cfg_ = MakeVM({ SparseDisk() });
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   Suspend();
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   ASSERT_EQ(Value(cfg_, "checkpoint.vmState.readOnly"), "TRUE");
   ASSERT_EQ(Delete({ 2 }).type, SSTERR_SUCCESS);
   EXPECT_TRUE(Exists(Path("vm-Snapshot2.rysn")));
   EXPECT_TRUE(Exists(Path("vm-Snapshot2.ryem")));
   EXPECT_EQ(Value(cfg_, "checkpoint.vmState"), "vm-Snapshot2.rysn");
   EXPECT_NE(Value(cfg_, "checkpoint.vmState.readOnly"), "TRUE");
   EXPECT_EQ(Value(Rysd(), "snapshot.current"), "1");
   EXPECT_TRUE(Exists(Path("vm-000001.rydk")));   // the current disk's parent
   EXPECT_TRUE(Exists(Path("vm-000002.rydk")));
}

TEST_F(DeleteTest, MemoryFileHeldByAnotherProcessGivesLocked)
{
   cfg_ = MakeVM({ SparseDisk() });
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   std::string mem = Path("vm-Snapshot1.ryem");
   int ready[2];
   ASSERT_EQ(pipe(ready), 0);
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      char ok = FileLock_Lock(mem.c_str(), FALSE) == 1 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) {
         _exit(1);
      }
      pause();
      _exit(0);
   }
   char ok = 0;
   ASSERT_EQ(read(ready[0], &ok, 1), 1);
   EXPECT_EQ(ok, 'y');
   EXPECT_EQ(Delete({ 1 }).type, SSTERR_LOCKED);
   kill(child, SIGKILL);
   waitpid(child, NULL, 0);
   close(ready[0]);
   close(ready[1]);
   EXPECT_TRUE(Exists(Path("vm-Snapshot1.rysn")));
   EXPECT_EQ(Value(Rysd(), "snapshot.numSnapshots"), "1");
   EXPECT_EQ(Delete({ 1 }).type, SSTERR_SUCCESS);   // the dead holder's lock is broken
}

TEST_F(DeleteTest, SetInfoAndMRU)
{
   ThreeInARowRevertedToFirst();
   ASSERT_EQ(Snapshot_SetInfo(cfg_.c_str(), 2, "name", "text").type, SSTERR_SUCCESS);
   EXPECT_EQ(Value(Rysd(), "snapshot1.displayName"), "name");
   EXPECT_EQ(Value(Rysd(), "snapshot1.description"), "text");
   ASSERT_EQ(Snapshot_SetInfo(cfg_.c_str(), 2, NULL, NULL).type, SSTERR_SUCCESS);
   EXPECT_EQ(Value(Rysd(), "snapshot1.displayName"), "");
   EXPECT_EQ(Snapshot_SetInfo(cfg_.c_str(), 8, "x", NULL).type, SSTERR_NOTFOUND);

   uint32_t mru[4] = { 3, 7, 1, 2 };
   ASSERT_EQ(Snapshot_SetMRU(cfg_.c_str(), 4, mru).type, SSTERR_SUCCESS);
   EXPECT_EQ(std::vector<uint32_t>(mru, mru + 4), (std::vector<uint32_t>{ 3, 1, 2, 0 }));
   EXPECT_EQ(Value(Rysd(), "snapshot.mru1.uid"), "1");
   EXPECT_EQ(Value(Rysd(), "snapshot.mru3.uid"), "");
   EXPECT_EQ(Snapshot_SetMRU(cfg_.c_str(), -1, mru).type, SSTERR_INVAL);
}

}  // namespace

// Consolidation of unowned links: a run merged into its oldest link with
// the data kept, links that must stay, the work items of a running VM,
// busy disks and cancelling; defragmenting with a threshold.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snapshotFixture.h"
#include "snapshotLockChild.h"

namespace {

// Builds small disk chains in a scratch directory, consolidates or defragments them, and compares
// sector bytes, file names and the snapshot list from before and after. ConsolidateTest prepares a
// chain with one unowned link; cfg_, set when the VM is made, is the path the helpers and tests
// hand to the library. Expected sectors have to be read before a merge, since afterwards a file
// name can hold another link's data. Progress is passed as callback and data pointer; it records
// the reported percentages and stops the operation by returning FALSE.
struct Progress {
   std::vector<int> seen;
   bool cancel = false;
   static Bool Fn(void *data, int percent)
   {
      Progress *p = (Progress *)data;
      p->seen.push_back(percent);
      return p->cancel ? FALSE : TRUE;
   }
};

class ConsolidateTest : public SnapshotVMTest {
protected:
   /*
    * S1, S2, S3 in a line (owning vm.rydk, 000001, 000002; current 000003),
    * then S2 deleted: 000001 is an unowned link whose one child is S3's disk.
    */
   void LineWithMiddleDeleted()
   {
      cfg_ = MakeVM({ SparseDisk() });
      WriteSector(Path("vm.rydk"), 1, 0x11);
      // The low digit of the seed is the sector: 0x22 goes to sector 2 of 000001, 0x33 to sector 3
      // of 000002 and 0x44 to sector 4 of 000003. The write follows the take, which has just made
      // a new current disk, so these sectors tell the links apart.
      for (uint8_t seed : { 0x22, 0x33, 0x44 }) {
         ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
         WriteSector(Path(Current("scsi0:0")), seed & 0xF, seed);
      }
      // Sector 1 now reads 0x55 from the current disk but still 0x11 from S3's disk, so a merge
      // that mixes up the two views would show.
      WriteSector(Path("vm-000003.rydk"), 1, 0x55);
      uint32_t s2 = 2;
      ASSERT_EQ(Snapshot_Delete(cfg_.c_str(), &s2, 1, FALSE, FALSE).type, SSTERR_SUCCESS);
      ASSERT_TRUE(Exists(Path("vm-000001.rydk")));
      // The number in the key is the record's position counted from 0, not the uid: with S2 gone,
      // S3 moves to record 1.
      ASSERT_EQ(Value(Rysd(), "snapshot1.disk0.fileName"), "vm-000002.rydk");   // S3
   }
   /* Sectors 1 to 4 of a disk, as one string of bytes (-1 unreadable). */
   std::vector<int> Sectors(const std::string &disk)
   {
      std::vector<int> v;
      for (SectorType s = 1; s <= 4; s++) {
         v.push_back(ReadSector(Path(disk), s));
      }
      return v;
   }
   // Both vectors must have been read before the merge. s3 came from 000002 but is compared with
   // 000001, because the merged link keeps the older name.
   void ExpectLineConsolidated(const std::vector<int> &current, const std::vector<int> &s3)
   {
      EXPECT_EQ(Value(Rysd(), "snapshot1.disk0.fileName"), "vm-000001.rydk");
      EXPECT_FALSE(Exists(Path("vm-000002.rydk")));
      EXPECT_EQ(ParentHint(Path("vm-000003.rydk")), Path("vm-000001.rydk"));
      EXPECT_EQ(Current("scsi0:0"), "vm-000003.rydk");
      EXPECT_EQ(Sectors("vm-000003.rydk"), current);
      EXPECT_EQ(Sectors("vm-000001.rydk"), s3);
   }
   // The caller frees the item with Snapshot_FreeConsolidateWorkItem. A failure is only recorded
   // here, since ASSERT macros need a void function, so callers check for null before using the
   // item.
   SnapshotConsolidateWorkItem *List()
   {
      SnapshotConsolidateWorkItem *item = NULL;
      EXPECT_EQ(Snapshot_GetConsolidateList(cfg_.c_str(), &item).type, SSTERR_SUCCESS);
      return item;
   }
};

TEST_F(ConsolidateTest, RunMergesIntoItsOldestLinkKeepingEverySector)
{
   LineWithMiddleDeleted();
   std::vector<int> current = Sectors("vm-000003.rydk");
   std::vector<int> s3 = Sectors("vm-000002.rydk");
   ASSERT_EQ(current, (std::vector<int>{ 0x55, 0x22, 0x33, 0x44 }));
   ASSERT_EQ(s3, (std::vector<int>{ 0x11, 0x22, 0x33, 0 }));

   Progress progress;
   ASSERT_EQ(Snapshot_Consolidate(cfg_.c_str(), Progress::Fn, &progress).type, SSTERR_SUCCESS);
   ExpectLineConsolidated(current, s3);
   EXPECT_TRUE(Exists(Path("vm.rydk")));
   ASSERT_FALSE(progress.seen.empty());
   // Equal neighbours count as sorted: a percentage may repeat but not fall back.
   EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));
   EXPECT_LE(progress.seen.back(), 100);

   // Nothing left: no progress and an empty work item.
   progress.seen.clear();
   EXPECT_EQ(Snapshot_Consolidate(cfg_.c_str(), Progress::Fn, &progress).type, SSTERR_SUCCESS);
   EXPECT_TRUE(progress.seen.empty());
   SnapshotConsolidateWorkItem *item = List();
   ASSERT_NE(item, nullptr);
   EXPECT_FALSE(item->valid);
   EXPECT_EQ(item->cfgPath, nullptr);
   Snapshot_FreeConsolidateWorkItem(item);
   EXPECT_EQ(Snapshot_Consolidate(NULL, NULL, NULL).type, SSTERR_INVAL);
}

TEST_F(ConsolidateTest, BranchingLinksAndLinksUnderClonedSnapshotsStay)
{
   // S1 deleted after a revert to it: vm.rydk has S2's disk and the current disk below.
   cfg_ = MakeVM({ SparseDisk() });
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   SnapshotType type;
   ASSERT_EQ(Snapshot_RevertToSnapshot(cfg_.c_str(), 1, &type).type, SSTERR_SUCCESS);
   uint32_t s1 = 1;
   ASSERT_EQ(Snapshot_Delete(cfg_.c_str(), &s1, 1, FALSE, FALSE).type, SSTERR_SUCCESS);
   // Read after the delete, so the later comparison shows only what consolidating does to the
   // list.
   std::string rysd = ReadText(Rysd());
   SnapshotConsolidateWorkItem *item = List();
   ASSERT_NE(item, nullptr);
   EXPECT_FALSE(item->valid);
   Snapshot_FreeConsolidateWorkItem(item);
   EXPECT_EQ(Snapshot_Consolidate(cfg_.c_str(), NULL, NULL).type, SSTERR_SUCCESS);
   EXPECT_EQ(ReadText(Rysd()), rysd);

   // S1 deleted under S2, which has a linked clone: vm.rydk's one child is S2's disk.
   ClearDir();
   cfg_ = MakeVM({ SparseDisk() });
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   // Without a revert vm.rydk has a single child, so the clone entry written next is what must
   // keep the link from being merged.
   ASSERT_EQ(Snapshot_Delete(cfg_.c_str(), &s1, 1, FALSE, FALSE).type, SSTERR_SUCCESS);
   WriteText(Rysd(), ReadText(Rysd()) + "snapshot0.numClones = \"1\"\n"
                                        "snapshot0.clone0 = \"/elsewhere/clone.ryx\"\n");
   item = List();
   ASSERT_NE(item, nullptr);
   EXPECT_FALSE(item->valid);
   Snapshot_FreeConsolidateWorkItem(item);
   EXPECT_EQ(Snapshot_Consolidate(cfg_.c_str(), NULL, NULL).type, SSTERR_SUCCESS);
   EXPECT_TRUE(Exists(Path("vm.rydk")));
   EXPECT_EQ(Value(Rysd(), "snapshot0.disk0.fileName"), "vm-000001.rydk");
}

TEST_F(ConsolidateTest, RunningVMCombinesThroughWorkItems)
{
   LineWithMiddleDeleted();
   std::vector<int> current = Sectors("vm-000003.rydk");
   std::vector<int> s3 = Sectors("vm-000002.rydk");
   std::string rysd = ReadText(Rysd());
   {
      // The VM holds its chain: top link exclusive, parents shared.
      LockChild vm({ { Path("vm-000003.rydk"), false },
                     { Path("vm-000002.rydk"), true },
                     { Path("vm-000001.rydk"), true },
                     { Path("vm.rydk"), true } });
      // Without the child's locks the refusal below would prove nothing. The holder's scope ends
      // with this block, before the same files are opened with locking further down.
      ASSERT_TRUE(vm.locked_);
      EXPECT_EQ(Snapshot_Consolidate(cfg_.c_str(), NULL, NULL).type, SSTERR_DISKLOCKED);
      EXPECT_EQ(ReadText(Rysd()), rysd);
      EXPECT_TRUE(Exists(Path("vm-000002.rydk")));
   }

   SnapshotConsolidateWorkItem *item = List();
   ASSERT_NE(item, nullptr);
   ASSERT_TRUE(item->valid);
   EXPECT_EQ(std::string(item->cfgPath), cfg_);
   // Names run from the current disk down towards the base, so firstIndex 1 with numLinks 2 means
   // fileNames[1] and fileNames[2], that is 000002 and 000001. vm.rydk lies outside the run and is
   // not listed.
   ASSERT_EQ(item->numFileNames, 3);
   EXPECT_EQ(std::string(item->fileNames[0]), Path("vm-000003.rydk"));
   EXPECT_EQ(std::string(item->fileNames[1]), Path("vm-000002.rydk"));
   EXPECT_EQ(std::string(item->fileNames[2]), Path("vm-000001.rydk"));
   EXPECT_TRUE(item->inUse);
   EXPECT_EQ(item->firstIndex, 1);
   EXPECT_EQ(item->numLinks, 2);
   EXPECT_STREQ(item->deviceNode, "scsi0:0");

   DiskHandle h = NULL;
   EXPECT_EQ(DiskLib_ErrorType(SnapshotConsolidateOpenDisks(item, DISKLIB_OPEN_PARENTS, &h)),
             DISKLIBERR_INVAL);
   EXPECT_EQ(h, nullptr);
   ASSERT_EQ(SnapshotConsolidateOpenDisks(item, DISKLIB_OPEN_LOCKED, &h), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_Combine(h, item->firstIndex, item->numLinks, NULL, NULL, NULL, NULL),
             DISKLIBERR_SUCCESS);
   DiskLib_Close(h);
   // The disk handle is closed by now, but the item must still be allocated, as it tells the
   // library which merge was finished.
   ASSERT_EQ(Snapshot_ConsolidateWorkItemDone(item).type, SSTERR_SUCCESS);
   Snapshot_FreeConsolidateWorkItem(item);
   ExpectLineConsolidated(current, s3);

   SnapshotConsolidateWorkItem empty = {};
   EXPECT_EQ(Snapshot_ConsolidateWorkItemDone(&empty).type, SSTERR_INVAL);
}

TEST_F(ConsolidateTest, CancelledCombineIsRecognisedAndNothingIsRenamed)
{
   LineWithMiddleDeleted();
   std::vector<int> current = Sectors("vm-000003.rydk");
   std::string rysd = ReadText(Rysd());
   Progress progress;
   progress.cancel = true;
   SnapshotError err = Snapshot_Consolidate(cfg_.c_str(), Progress::Fn, &progress);
   // A cancel comes back under the general disk library type, so it takes Snapshot_IsCancelled to
   // tell it from a real disk error.
   EXPECT_EQ(err.type, SSTERR_DISKLIB);
   EXPECT_TRUE(Snapshot_IsCancelled(err));
   EXPECT_EQ(ReadText(Rysd()), rysd);
   EXPECT_TRUE(Exists(Path("vm-000002.rydk")));
   EXPECT_EQ(Sectors("vm-000003.rydk"), current);
}

TEST_F(ConsolidateTest, DefragmentsOnlyLinksAboveTheThreshold)
{
   cfg_ = MakeVM({ SparseDisk() });
   // Grains written from the back: each lies after its successor in the file.
   for (int g = 7; g >= 0; g--) {
      // Runs from sector 896 with 0x17 down to sector 0 with 0x10, so a grain that ends up in the
      // wrong place reads back a wrong value.
      WriteSector(Path("vm.rydk"), (SectorType)g * 128, (uint8_t)(0x10 + g));
   }
   Progress progress;
   // No percentage can exceed 100, so no link qualifies and the callback stays silent. Success
   // also shows that the device name matches regardless of letter case.
   ASSERT_EQ(Snapshot_Defragment(cfg_.c_str(), "SCSI0:0", 100, Progress::Fn, &progress).type,
             SSTERR_SUCCESS);
   EXPECT_TRUE(progress.seen.empty());

   ASSERT_EQ(Snapshot_Defragment(cfg_.c_str(), "scsi0:0", 0, Progress::Fn, &progress).type,
             SSTERR_SUCCESS);
   EXPECT_FALSE(progress.seen.empty());
   for (int g = 0; g < 8; g++) {
      EXPECT_EQ(ReadSector(Path("vm.rydk"), (SectorType)g * 128), 0x10 + g) << g;
   }
   DiskHandle h = NULL;
   ASSERT_EQ(DiskLib_Open(Path("vm.rydk").c_str(), DISKLIB_OPEN_RDONLY, NULL, &h),
             DISKLIBERR_SUCCESS);
   // Starts at 100 so that a call which left it unset could not pass for a result of 0.
   uint32_t percent = 100;
   EXPECT_EQ(DiskLib_GetFragmentation(h, &percent), DISKLIBERR_SUCCESS);
   EXPECT_EQ(percent, 0u);
   DiskLib_Close(h);

   EXPECT_EQ(Snapshot_Defragment(cfg_.c_str(), "scsi0:9", 0, NULL, NULL).type, SSTERR_NOTFOUND);
   EXPECT_EQ(Snapshot_Defragment(cfg_.c_str(), NULL, 0, NULL, NULL).type, SSTERR_INVAL);
}

}  // namespace

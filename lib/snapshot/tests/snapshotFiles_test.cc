// The files of a VM besides its configuration: metadata, rotated logs, the
// suspended state with its memory file, and one snapshot's state and disks.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snapshotFixture.h"

namespace {

typedef SnapshotVMTest FilesTest;

/* The list in the order the paths were found (lists take new paths at the head). */
std::vector<std::string>
Found(SnapshotStringList *l)
{
   std::vector<std::string> v;
   for (SnapshotStringList *p = l; p != NULL; p = p->next) {
      v.insert(v.begin(), p->string);
   }
   SnapshotStringList_Free(l);
   return v;
}

TEST_F(FilesTest, MetadataAndRotatedLogs)
{
   MakeVM({ SparseDisk() });
   SnapshotStringList *list = NULL;
   uint32_t count = 0;
   ASSERT_EQ(SnapshotFileEnum_MetadataFiles(cfg_.c_str(), &list, &count).type, SSTERR_SUCCESS);
   EXPECT_EQ(count, 2u);
   EXPECT_EQ(Found(list), (std::vector<std::string>{ Path("vm.nvram"), Rysd() }));

   const struct {
      std::string settings;
      std::vector<std::string> present, want;
   } cases[] = {
      { "", { "qarsen.log", "qarsen-1.log", "qarsen-01.log", "qarsen-3.log" },
        { "qarsen.log", "qarsen-1.log" } },
      { "log.filename = \"my.dir/run\"\nlog.keepold = \"2\"\n",
        { "my.dir/run", "my.dir/run-0", "my.dir/run-2", "my.dir/run-1.dir/run" },
        { "my.dir/run", "my.dir/run-0" } },
      { "log.filename = \"" + Path("logs/vm.log") + "\"\nlog.keepold = \"2000000000\"\n",
        { "logs/vm-0.log", "logs/vm-1999999999.log", "logs/vm-2000000000.log" },
        { "logs/vm-0.log", "logs/vm-1999999999.log" } },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.settings);
      mkdir(Path("my.dir").c_str(), 0755);
      mkdir(Path("my.dir/run-1.dir").c_str(), 0755);
      mkdir(Path("logs").c_str(), 0755);
      MakeVM({}, "", c.settings);
      for (const std::string &f : c.present) {
         if (!Exists(Path(f))) {
            WriteText(Path(f), "log");
         }
      }
      list = NULL;
      count = 7;
      ASSERT_EQ(SnapshotFileEnum_LogFiles(cfg_.c_str(), &list, &count).type, SSTERR_SUCCESS);
      std::vector<std::string> want;
      for (const std::string &w : c.want) {
         want.push_back(Path(w));
      }
      EXPECT_EQ(count, want.size());
      EXPECT_EQ(Found(list), want);
      ClearDir();
   }
}

TEST_F(FilesTest, SuspendedStateNeedsItsMemoryFile)
{
   MakeVM({ SparseDisk() });
   SnapshotStringList *list = NULL;
   uint32_t count = 9;
   ASSERT_EQ(SnapshotFileEnum_SuspendFiles(cfg_.c_str(), &list, &count).type, SSTERR_SUCCESS);
   EXPECT_EQ(list, nullptr);
   EXPECT_EQ(count, 0u);

   Suspend();
   ASSERT_EQ(SnapshotFileEnum_SuspendFiles(cfg_.c_str(), &list, &count).type, SSTERR_SUCCESS);
   EXPECT_EQ(count, 2u);
   EXPECT_EQ(Found(list), (std::vector<std::string>{ Path("vm.ryss"), Path("vm.ryem") }));

   ASSERT_EQ(unlink(Path("vm.ryem").c_str()), 0);
   EXPECT_EQ(SnapshotFileEnum_SuspendFiles(cfg_.c_str(), &list, &count).type, SSTERR_NOTFOUND);
   EXPECT_EQ(list, nullptr);

   // A saved state that is gone was dropped by the reader: nothing to list.
   ASSERT_EQ(unlink(Path("vm.ryss").c_str()), 0);
   ASSERT_EQ(SnapshotFileEnum_SuspendFiles(cfg_.c_str(), &list, &count).type, SSTERR_SUCCESS);
   EXPECT_EQ(list, nullptr);
}

TEST_F(FilesTest, SnapshotFilesAreItsStateMemoryAndDisks)
{
   MakeVM({ SparseDisk(), FlatDisk() });
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   SnapshotStringList *list = NULL;
   uint32_t count = 0;
   ASSERT_EQ(SnapshotFileEnum_SnapshotFiles(cfg_.c_str(), 1, &list, &count).type,
             SSTERR_SUCCESS);
   EXPECT_EQ(count, 3u);
   EXPECT_EQ(Found(list), (std::vector<std::string>{ Path("vm-Snapshot1.rysn"), Path("vm.rydk"),
                                                      Path("data.rydk") }));

   WriteText(Path("vm-Snapshot1.ryem"), "memory");
   ASSERT_EQ(SnapshotFileEnum_SnapshotFiles(cfg_.c_str(), 1, &list, &count).type,
             SSTERR_SUCCESS);
   EXPECT_EQ(count, 4u);
   EXPECT_EQ(Found(list)[1], Path("vm-Snapshot1.ryem"));

   list = NULL;
   EXPECT_EQ(SnapshotFileEnum_SnapshotFiles(cfg_.c_str(), 2, &list, &count).type,
             SSTERR_NOTFOUND);
   ASSERT_EQ(unlink(Path("vm-Snapshot1.rysn").c_str()), 0);
   EXPECT_EQ(SnapshotFileEnum_SnapshotFiles(cfg_.c_str(), 1, &list, &count).type,
             SSTERR_NOTFOUND);
   EXPECT_EQ(list, nullptr);
}

}  // namespace

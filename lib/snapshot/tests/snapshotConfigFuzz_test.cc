// The snapshot record's fuzz body over its writer's seeds and their
// seeded mutations, and over the inputs the fuzzer found faults with.
#include <string>

#include <gtest/gtest.h>

#include "../../../tests/peers/seedMutation.h"
#include "configFuzzBody.h"
#include "snapshotTestUtil.h"

namespace {

struct ConfigFuzzTest : SnapshotTest {
   void SetUp() override
   {
      SnapshotTest::SetUp();
      Log_SetQuietWarnings(TRUE);   // mutated records are refused with warnings
   }
   void TearDown() override
   {
      Log_SetQuietWarnings(FALSE);
      SnapshotTest::TearDown();
   }
};

TEST_F(ConfigFuzzTest, SeededMutationsReadWriteAndReadAgain)
{
   auto seeds = snapCfgFuzz::Seeds();
   ASSERT_EQ(seeds.size(), 2u);
   EXPECT_NE(seeds[1].second.find("snapshot.numSnapshots = \"3\""), std::string::npos);
   peers::Mutator m{ 0x5eed5a4e, 0, "\n\"=.0123snapshot" };
   peers::RunSeededMutations(seeds, 300, m, [](const std::string &in) {
      snapCfgFuzz::FuzzOne((const uint8_t *)in.data(), in.size());
   });
}

// A record without its state file cannot be written back as read (the
// writer takes such a node for the tree's root, and its children would
// name a parent no record defines): it is refused at the read, so a write
// never leaves a descriptor that no longer reads.
TEST_F(ConfigFuzzTest, RecordWithoutStateFileRefused)
{
   const std::string records = "snapshot.lastUID = \"2\"\nsnapshot.numSnapshots = \"2\"\n"
                               "snapshot0.uid = \"1\"\nsnapshot0.displayName = \"first\"\n"
                               "snapshot1.uid = \"2\"\nsnapshot1.parent = \"1\"\n"
                               "snapshot1.filename = \"vm-Snapshot2.rysn\"\n";
   std::string cfg = WriteVM("vm.ryx");
   WriteText(Path("vm.rysd"), records);
   SnapshotConfigInfo *info = nullptr;
   EXPECT_EQ(SnapshotConfig_Read(cfg.c_str(), SNAPSHOT_LOCK_WRITE, &info).type, SSTERR_CONFIG);
   EXPECT_EQ(info, nullptr);
   EXPECT_EQ(ReadText(Path("vm.rysd")), records);

   // With it the same records read, write back and read again.
   WriteText(Path("vm.rysd"), records + "snapshot0.filename = \"vm-Snapshot1.rysn\"\n");
   ASSERT_EQ(SnapshotConfig_Read(cfg.c_str(), SNAPSHOT_LOCK_WRITE, &info).type, SSTERR_SUCCESS);
   EXPECT_EQ(SnapshotConfig_Write(info).type, SSTERR_SUCCESS);
   SnapshotConfig_Free(info);
   info = nullptr;
   ASSERT_EQ(SnapshotConfig_Read(cfg.c_str(), SNAPSHOT_LOCK_READ, &info).type, SSTERR_SUCCESS);
   ASSERT_NE(info->tree->firstChild, nullptr);
   ASSERT_NE(info->tree->firstChild->firstChild, nullptr);
   EXPECT_EQ(info->tree->firstChild->firstChild->uid, 2u);
   SnapshotConfig_Free(info);
}

}  // namespace

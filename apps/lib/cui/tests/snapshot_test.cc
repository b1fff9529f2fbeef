/*
 * Snapshot nodes over a VM's snapshot subtree of a local tree: the values
 * read at each call, the creation time in seconds (truncated toward zero,
 * local time in UTC), the power-state texts, clones, and the pseudo nodes
 * with the uses the views must avoid.  Parents and descendants need a
 * tree: snapshotTree_test.cc.
 */
#include <stdlib.h>
#include <time.h>

#include <string>

#include "cuiTest.h"

#include "cui/snapshot.h"

namespace {

const char kNodePath[] = "/vm/#1/snapshot/tree/#4/";

struct SnapshotNode : cuitest::ModelTree {
   std::string N(const std::string &rel) { return kNodePath + rel; }

   void SetUp() override
   {
      ModelTree::SetUp();
      Write(N("snapshotUID/"), "4");
   }
};


TEST_F(SnapshotNode, ValuesAreReadAtEachCallAndOnlyTheUidIsKept)
{
   Write(N("displayName/"), "Before upgrade");
   Write(N("description/"), "clean install");
   cui::Snapshot node(ctx, kNodePath);
   EXPECT_TRUE(node.IsValid());
   EXPECT_FALSE(node.IsRoot());
   EXPECT_FALSE(node.IsYouAreHere());
   EXPECT_EQ(node.GetUID(), 4);
   EXPECT_EQ(node.GetPath(), kNodePath);
   EXPECT_EQ(node.GetDisplayName(), "Before upgrade");
   EXPECT_EQ(node.GetDescription(), "clean install");
   EXPECT_TRUE(node.GetChildren().empty());
   EXPECT_TRUE(node.GetAllDescendants().empty());

   Write(N("displayName/"), "After upgrade");
   Write(N("snapshotUID/"), "9");
   EXPECT_EQ(node.GetDisplayName(), "After upgrade");
   EXPECT_EQ(node.GetUID(), 4);

   EXPECT_FALSE(node.HasClones());
   Write(N("clones/#1/cfgFile/"), "/vms/clone/clone.ryx");
   EXPECT_TRUE(node.HasClones());
   EXPECT_FALSE(node.HasIndependentDisks());
   Write(N("hasIndependentDisks/"), "1");
   EXPECT_TRUE(node.HasIndependentDisks());
}

TEST_F(SnapshotNode, PowerStatesAreNotTheVMsExecutionStates)
{
   cui::Snapshot node(ctx, kNodePath);
   EXPECT_EQ(node.GetPowerState(), cui::Snapshot::POWER_UNKNOWN);   // never set
   const struct {
      const char *type;
      int state;
   } rows[] = {{"poweredOff", 1}, {"poweredOn", 2}, {"suspended", 3}, {"undefined", 0}};
   for (const auto &r : rows) {
      Write(N("type/"), r.type);
      EXPECT_EQ(node.GetPowerState(), r.state) << r.type;
   }
}

TEST_F(SnapshotNode, CreateTimeIsInWholeSecondsTowardZero)
{
   cuitest::UtcZone utc;
   cui::Snapshot node(ctx, kNodePath);
   const struct {
      const char *micro;
      time_t seconds;
      int year, mon, mday, hour, min, sec;
   } rows[] = {
      {"1500000", 1, 70, 0, 1, 0, 0, 1},
      {"999999", 0, 70, 0, 1, 0, 0, 0},
      {"-1500000", -1, 69, 11, 31, 23, 59, 59},
      {"-999999", 0, 70, 0, 1, 0, 0, 0},
      /* 2100-01-01 00:00:00.5, past 32 bits of seconds */
      {"4102444800500000", 4102444800, 200, 0, 1, 0, 0, 0},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.micro);
      Write(N("createTime/"), r.micro);
      EXPECT_EQ(node.GetCreateTime(nullptr), r.seconds);
      struct tm tm = {};
      EXPECT_EQ(node.GetCreateTime(&tm), r.seconds);
      EXPECT_EQ(tm.tm_year, r.year);
      EXPECT_EQ(tm.tm_mon, r.mon);
      EXPECT_EQ(tm.tm_mday, r.mday);
      EXPECT_EQ(tm.tm_hour, r.hour);
      EXPECT_EQ(tm.tm_min, r.min);
      EXPECT_EQ(tm.tm_sec, r.sec);
   }
}

TEST_F(SnapshotNode, AnUnreadableUidLeavesNoNode)
{
   EXPECT_THROW(cui::Snapshot(ctx, "/vm/#1/snapshot/nowhere/"), tarn::Error);
}

TEST(SnapshotPseudoNode, KindsAnswerWithoutTarn)
{
   cui::Snapshot here(cui::Snapshot::KIND_YOU_ARE_HERE);
   EXPECT_TRUE(here.IsYouAreHere());
   EXPECT_FALSE(here.IsRoot());
   EXPECT_FALSE(here.IsValid());
   EXPECT_EQ(here.GetUID(), 0);
   EXPECT_EQ(here.GetPath(), "");
   cui::Snapshot root(cui::Snapshot::KIND_ROOT);
   EXPECT_TRUE(root.IsRoot());
   EXPECT_FALSE(root.IsValid());
   cui::Snapshot::ChildIterator none(&root);
   EXPECT_FALSE(none.IsValid());
}

TEST(SnapshotPseudoNodeDeathTest, UsesTheViewsMustAvoidStopTheProgram)
{
   EXPECT_DEATH(cui::Snapshot(cui::Snapshot::KIND_SNAPSHOT), "ASSERT .*snapshot.cc");
   EXPECT_DEATH(cui::Snapshot(cui::Snapshot::KIND_ROOT).GetUID(), "ASSERT .*snapshot.cc");
   EXPECT_DEATH(cui::Snapshot(cui::Snapshot::KIND_ROOT).GetParent(), "ASSERT .*snapshot.cc");
   EXPECT_DEATH(cui::Snapshot(cui::Snapshot::KIND_YOU_ARE_HERE).GetParent(), "ASSERT .*snapshot.cc");
   EXPECT_DEATH(cui::Snapshot(cui::Snapshot::KIND_YOU_ARE_HERE).GetDisplayName(),
                "ASSERT .*snapshot.cc");
}

}  // namespace

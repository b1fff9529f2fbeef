// The disk tree of a VM: chains followed through parent hints, sentinels,
// hints written on another system, files claimed twice, one file under two
// names, and chains that loop or break.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snapshotTestUtil.h"

namespace {

class DiskTreeTest : public SnapshotTest {
protected:
   void TearDown() override
   {
      SnapshotDiskTree_Free(root_);
      SnapshotConfig_Free(info_);
      free(missing_.fileName);
      SnapshotTest::TearDown();
   }
   /*
    * A VM whose current state has the given persistent disks on ide0:0,
    * ide0:1, ... and whose snapshot descriptor is rysd.
    */
   void MakeVM(const std::vector<std::string> &current, const std::string &rysd = "",
               const std::string &more = "")
   {
      static const char *const nodes[] = { "ide0:0", "ide0:1", "ide1:0", "ide1:1" };
      std::string lines = more;
      for (size_t i = 0; i < current.size(); i++) {
         lines += std::string(nodes[i]) + ".present = \"TRUE\"\n" + nodes[i] + ".fileName = \"" +
                  current[i] + "\"\n";
      }
      cfg_ = WriteVM("vm.ryx", lines);
      WriteText(Path("vm.rysd"), rysd);
      SnapshotConfig_Free(info_);
      info_ = nullptr;
      ASSERT_EQ(SnapshotConfig_Read(cfg_.c_str(), SNAPSHOT_LOCK_NONE, &info_).type, SSTERR_SUCCESS);
   }
   /* One snapshot (uid 1) with the given disks. */
   static std::string OneSnapshot(const std::vector<std::pair<std::string, int>> &disks)
   {
      std::string t = "snapshot.numSnapshots = \"1\"\nsnapshot0.uid = \"1\"\n"
                      "snapshot0.filename = \"vm-Snapshot1.rysn\"\nsnapshot0.numDisks = \"" +
                      std::to_string(disks.size()) + "\"\n";
      for (size_t i = 0; i < disks.size(); i++) {
         std::string p = "snapshot0.disk" + std::to_string(i);
         t += p + ".fileName = \"" + disks[i].first + "\"\n" + p + ".node = \"ide0:" +
              std::to_string(i) + "\"\n" + p + ".mode = \"" + std::to_string(disks[i].second) +
              "\"\n";
      }
      return t;
   }
   SnapshotError Build(Bool sentinels = TRUE, Bool tolerate = FALSE, Bool skipIndependent = TRUE)
   {
      SnapshotDiskTree_Free(root_);
      root_ = nullptr;
      SnapshotDiskTreeOptions o = {};
      o.skipIndependent = skipIndependent;
      o.useSentinels = sentinels;
      o.tolerateErrors = tolerate;
      o.missingFile = &missing_;
      return SnapshotDiskTree_Build(info_, &o, &root_);
   }
   /* The tree as text: "name(owner)[children]" with base names. */
   static std::string Shape(const SnapshotDiskTreeNode *n)
   {
      std::string s;
      for (; n != nullptr; n = n->nextSibling) {
         std::string name = n->fileName != nullptr ? n->fileName : "";
         name = name.substr(name.rfind('/') + 1);
         s += name.substr(0, name.find(".rydk"));
         if (n->owner != nullptr) {
            s += std::string("(") + (n->owner->uid == 0 ? "cur" : std::to_string(n->owner->uid)) +
                 ")";
         }
         if (n->firstChild != nullptr) {
            s += "[" + Shape(n->firstChild) + "]";
         }
         if (n->nextSibling != nullptr) {
            s += ",";
         }
      }
      return s;
   }

   std::string cfg_;
   SnapshotConfigInfo *info_ = nullptr;
   SnapshotDiskTreeNode *root_ = nullptr;
   SnapshotMissingFile missing_ = { -1, nullptr };
};

TEST_F(DiskTreeTest, ChainsJoinSnapshotsAndCurrentState)
{
   Disk("a.rydk");
   Disk("b.rydk", "a.rydk");
   Disk("c.rydk", "b.rydk");
   Disk("d.rydk", Path("b.rydk"));   // absolute hint
   Disk("i.rydk");
   MakeVM({ "c.rydk", "d.rydk" }, OneSnapshot({ { "b.rydk", 0 }, { "i.rydk", 1 } }));
   ASSERT_EQ(Build().type, SSTERR_SUCCESS);
   EXPECT_EQ(Shape(root_->firstChild), "a[b(1)[c(cur),d(cur)]]");
   SnapshotTreeNode *s = SnapshotTree_Find(info_->tree, 1);
   EXPECT_EQ(s->disks[0].diskLink, root_->firstChild->firstChild);
   EXPECT_EQ(s->disks[1].diskLink, nullptr);   // independent: left out
   EXPECT_EQ(SnapshotDiskTree_Find(root_, Path("c.rydk").c_str()),
             info_->currentState->disks[0].diskLink);
   EXPECT_EQ(SnapshotDiskTree_Find(root_, Path("none.rydk").c_str()), nullptr);
}

TEST_F(DiskTreeTest, SentinelsStopChains)
{
   mkdir(Path("base").c_str(), 0755);
   Disk("base/p.rydk");
   Disk("c1.rydk", Path("base/p.rydk"));
   Disk("c2.rydk", "c1.rydk");
   MakeVM({ "c2.rydk" }, "numSentinels = \"1\"\nsentinel0 = \"c1.rydk\"\n");
   ASSERT_EQ(Build(TRUE).type, SSTERR_SUCCESS);
   EXPECT_EQ(Shape(root_->firstChild), "c1[c2(cur)]");
   ASSERT_EQ(Build(FALSE).type, SSTERR_SUCCESS);
   EXPECT_EQ(Shape(root_->firstChild), "p[c1[c2(cur)]]");
}

TEST_F(DiskTreeTest, ForeignHintIsStrippedFoundAndRewritten)
{
   Disk("base.rydk");
   const char *hints[] = { "C:\\vms\\base.rydk", "\\\\server\\share\\base.rydk",
                           "/elsewhere/base.rydk" };
   for (const char *hint : hints) {
      Disk("child.rydk", hint);
      MakeVM({ "child.rydk" });
      ASSERT_EQ(Build().type, SSTERR_SUCCESS) << hint;
      EXPECT_EQ(Shape(root_->firstChild), "base[child(cur)]") << hint;
      EXPECT_EQ(Hint(Path("child.rydk")), Path("base.rydk")) << hint;
   }
}

TEST_F(DiskTreeTest, MissingParentStrictOrTolerated)
{
   Disk("child.rydk", "D:\\gone\\lost.rydk");
   MakeVM({ "child.rydk" });
   EXPECT_EQ(Build(TRUE, FALSE).type, SSTERR_NOTFOUND);
   EXPECT_EQ(root_, nullptr);
   EXPECT_STREQ(missing_.fileName, "lost.rydk");
   ASSERT_EQ(Build(TRUE, TRUE).type, SSTERR_SUCCESS);
   EXPECT_EQ(Shape(root_->firstChild), "child(cur)");
   EXPECT_EQ(Hint(Path("child.rydk")), "D:\\gone\\lost.rydk");   // nothing found: unchanged
}

TEST_F(DiskTreeTest, FilesClaimedTwice)
{
   Disk("shared.rydk");
   Disk("top.rydk", "shared.rydk");
   MakeVM({ "top.rydk" }, OneSnapshot({ { "shared.rydk", 0 }, { "shared.rydk", 0 } }));
   EXPECT_EQ(Build().type, SSTERR_DUPLICATEDISK);
   EXPECT_EQ(missing_.fileName, Path("shared.rydk"));

   MakeVM({ "top.rydk" }, OneSnapshot({ { "shared.rydk", 1 }, { "shared.rydk", 2 } }));
   ASSERT_EQ(Build(TRUE, FALSE, FALSE).type, SSTERR_SUCCESS);
   SnapshotTreeNode *s = SnapshotTree_Find(info_->tree, 1);
   EXPECT_NE(s->disks[0].diskLink, nullptr);
   EXPECT_EQ(s->disks[0].diskLink, s->disks[1].diskLink);
   EXPECT_EQ(Shape(root_->firstChild), "shared(1)[top(cur)]");
}

TEST_F(DiskTreeTest, OneNodeForAFileUnderTwoNames)
{
   Disk("a.rydk");
   ASSERT_EQ(symlink(Path("a.rydk").c_str(), Path("alias.rydk").c_str()), 0);
   Disk("c.rydk", "alias.rydk");
   MakeVM({ "c.rydk" }, OneSnapshot({ { "a.rydk", 0 } }));
   ASSERT_EQ(Build().type, SSTERR_SUCCESS);
   EXPECT_EQ(Shape(root_->firstChild), "alias(1)[c(cur)]");
   EXPECT_EQ(SnapshotTree_Find(info_->tree, 1)->disks[0].diskLink, root_->firstChild);
   EXPECT_EQ(root_->firstChild->owner, SnapshotTree_Find(info_->tree, 1));
}

TEST_F(DiskTreeTest, BrokenAndLoopingChainsFailCleanly)
{
   struct { const char *aHint, *bHint; int want; } cases[] = {
      { "b.rydk", "a.rydk", SSTERR_INCONSISTENT },
      { "a.rydk", "", SSTERR_INCONSISTENT },          // a is its own parent
      { "notadisk.rydk", "", SSTERR_DISKLIB },
   };
   WriteText(Path("notadisk.rydk"), "plain text\n");
   for (const auto &c : cases) {
      Disk("a.rydk", c.aHint);
      Disk("b.rydk", c.bHint);
      MakeVM({ "a.rydk" });
      EXPECT_EQ(Build().type, c.want) << c.aHint;
      EXPECT_EQ(root_, nullptr);
   }
   MakeVM({ "a.rydk" });
   unlink(Path("a.rydk").c_str());
   EXPECT_EQ(Build().type, SSTERR_NOPERM);
   EXPECT_EQ(missing_.fileName, Path("a.rydk"));
}

}  // namespace

// Read-only queries: the flat tree with its index links and validated MRU
// list, the disks of a snapshot and of the current state, who uses a disk
// file, and missing files found in order and supplied one by one.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "snapshotFixture.h"

namespace {

typedef SnapshotVMTest QueryTest;

std::vector<std::string>
Strings(const SnapshotStringList *l)
{
   std::vector<std::string> v;
   for (; l != NULL; l = l->next) {
      v.push_back(l->string != NULL ? l->string : "<null>");
   }
   return v;
}

TEST_F(QueryTest, TreeEntriesArePreOrderWithIndexLinks)
{
   cfg_ = WriteVM("vm.ryx", "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"d.rydk\"\n");
   SnapshotTreeInfo *tree = NULL;
   ASSERT_EQ(Snapshot_GetTree(cfg_.c_str(), &tree).type, SSTERR_SUCCESS);
   EXPECT_EQ(tree->numSnapshots, 0);
   EXPECT_EQ(tree->current, -1);
   EXPECT_FALSE(tree->isSuspended);
   Snapshot_FreeTree(tree);

   // 1 at the top with children 2 and 3; 4 under 2; 3 holds an independent disk.
   std::string sd = "snapshot.numSnapshots = \"4\"\nsnapshot.lastUID = \"4\"\n"
                    "snapshot.current = \"4\"\nsnapshot.mru.maxNum = \"3\"\n"
                    "snapshot.mru0.uid = \"4\"\nsnapshot.mru1.uid = \"9\"\n"
                    "snapshot.mru2.uid = \"1\"\nnumCloneOf = \"1\"\ncloneOf0 = \"/src/a.ryx\"\n";
   const struct { int uid, parent, type; } recs[] = { { 1, 0, 0 }, { 2, 1, 1 }, { 3, 1, 0 },
                                                      { 4, 2, 2 } };
   int n = 0;
   for (const auto &r : recs) {
      std::string p = "snapshot" + std::to_string(n++) + ".";
      std::string u = std::to_string(r.uid);
      sd += p + "uid = \"" + u + "\"\n" + p + "parent = \"" + std::to_string(r.parent) + "\"\n" +
            p + "filename = \"vm-Snapshot" + u + ".rysn\"\n" + p + "displayName = \"S" + u +
            "\"\n" + p + "type = \"" + std::to_string(r.type) + "\"\n";
   }
   sd += "snapshot1.numClones = \"1\"\nsnapshot1.clone0 = \"/b/b.ryx\"\n"
         "snapshot2.numDisks = \"1\"\nsnapshot2.disk0.node = \"ide0:1\"\n"
         "snapshot2.disk0.fileName = \"i.rydk\"\nsnapshot2.disk0.mode = \"1\"\n";
   WriteText(Rysd(), sd);

   ASSERT_EQ(Snapshot_GetTree(cfg_.c_str(), &tree).type, SSTERR_SUCCESS);
   ASSERT_EQ(tree->numSnapshots, 4);
   const struct { uint32_t uid; int parent, next, child, type; bool indep; } want[] = {
      { 1, -1, -1, 1, 0, false },
      { 2, 0, 3, 2, 1, false },
      { 4, 1, -1, -1, 2, false },
      { 3, 0, -1, -1, 0, true },
   };
   for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      const SnapshotTreeEntry &e = tree->entries[i];
      EXPECT_EQ(e.uid, want[i].uid);
      EXPECT_EQ(e.parent, want[i].parent);
      EXPECT_EQ(e.nextSibling, want[i].next);
      EXPECT_EQ(e.firstChild, want[i].child);
      EXPECT_EQ(e.type, want[i].type);
      EXPECT_EQ(!!e.hasIndependentDisks, want[i].indep);
      EXPECT_EQ(std::string(e.displayName), "S" + std::to_string(e.uid));
      EXPECT_EQ(std::string(e.fileName), "vm-Snapshot" + std::to_string(e.uid) + ".rysn");
   }
   EXPECT_EQ(Strings(tree->entries[1].clones), std::vector<std::string>{ "/b/b.ryx" });
   EXPECT_EQ(tree->current, 2);
   EXPECT_EQ(Strings(tree->cloneOf), std::vector<std::string>{ "/src/a.ryx" });
   ASSERT_EQ(tree->mruCount, 3);
   EXPECT_EQ(std::vector<uint32_t>(tree->mru, tree->mru + 3), (std::vector<uint32_t>{ 4, 1, 0 }));
   Snapshot_FreeTree(tree);
   Snapshot_FreeTree(NULL);
}

TEST_F(QueryTest, DisksOfASnapshotAndWhoUsesAFile)
{
   VMDisk indep = FlatDisk("scsi0:1", "data.rydk");
   indep.mode = "independent-persistent";
   MakeVM({ SparseDisk(), indep });
   WriteText(Path("other.rydk"), "x");
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   std::string child = Path(Current("scsi0:0"));

   SnapshotStringList *nodes = NULL, *files = NULL;
   ASSERT_EQ(Snapshot_GetDisks(cfg_.c_str(), 1, &nodes, &files).type, SSTERR_SUCCESS);
   EXPECT_EQ(Strings(nodes), (std::vector<std::string>{ "scsi0:1", "scsi0:0" }));
   EXPECT_EQ(Strings(files), (std::vector<std::string>{ Path("data.rydk"), Path("vm.rydk") }));
   EXPECT_EQ(Snapshot_GetDisks(cfg_.c_str(), 7, &nodes, &files).type, SSTERR_INVAL);
   EXPECT_EQ(nodes, nullptr);
   EXPECT_EQ(files, nullptr);

   char **cur = NULL;
   int count = 0;
   ASSERT_EQ(Snapshot_GetCurrentDiskFiles(cfg_.c_str(), &cur, &count).type, SSTERR_SUCCESS);
   ASSERT_EQ(count, 2);
   EXPECT_EQ(std::string(cur[0]), child);
   EXPECT_EQ(std::string(cur[1]), Path("data.rydk"));
   for (int i = 0; i < count; i++) {
      free(cur[i]);
   }
   free(cur);

   // The independent disk is named by the snapshot and the current state: the current state counts.
   const struct { std::string disk; bool used, byCurrent; } cases[] = {
      { Path("vm.rydk"), true, false },
      { child, true, true },
      { Path("data.rydk"), true, true },
      { Path("other.rydk"), false, false },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.disk);
      Bool used = FALSE, byCurrent = FALSE;
      int nodesVisited = -1;
      ASSERT_EQ(Snapshot_GetDiskUse(cfg_.c_str(), c.disk.c_str(), &used, &byCurrent,
                                    &nodesVisited).type, SSTERR_SUCCESS);
      EXPECT_EQ(!!used, c.used);
      EXPECT_EQ(!!byCurrent, c.byCurrent);
      EXPECT_EQ(nodesVisited, 2);
   }
}

// A linked clone whose source is gone, a current disk and a state file that
// moved: reported one at a time in that order, each found again once its
// directory is supplied.
TEST_F(QueryTest, MissingFilesComeInOrderAndAreSuppliedByTheirDirectory)
{
   MakeVM({ SparseDisk() }, "nvram-0",
          "numCloneOf = \"1\"\ncloneOf0 = \"" + Path("src/a.ryx") + "\"\n");
   ASSERT_EQ(Snapshot_Take(cfg_.c_str(), NULL, NULL, NULL).type, SSTERR_SUCCESS);
   std::string child = Current("scsi0:0");
   for (const char *d : { "src2", "d", "s" }) {
      ASSERT_EQ(mkdir(Path(d).c_str(), 0755), 0);
   }
   WriteText(Path("src2/a.ryx"), "config.version = \"8\"\n");
   ASSERT_EQ(rename(Path(child).c_str(), Path("d/" + child).c_str()), 0);
   ASSERT_EQ(rename(Path("vm-Snapshot1.rysn").c_str(), Path("s/vm-Snapshot1.rysn").c_str()), 0);

   const struct { int kind; std::string name, supplied; } steps[] = {
      { SNAPSHOT_MISSING_CLONEOF, Path("src/a.ryx"), Path("src2/a.ryx") },
      { SNAPSHOT_MISSING_DISK, child, Path("d/" + child) },
      { SNAPSHOT_MISSING_STATE, "vm-Snapshot1.rysn", Path("s/vm-Snapshot1.rysn") },
   };
   for (const auto &s : steps) {
      SCOPED_TRACE(s.name);
      SnapshotMissingFile *m = NULL;
      ASSERT_EQ(Snapshot_FindMissingFile(cfg_.c_str(), FALSE, &m).type, SSTERR_NOTFOUND);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->kind, s.kind);
      EXPECT_EQ(std::string(m->fileName), s.name);
      EXPECT_EQ(Snapshot_SupplyMissingFile(cfg_.c_str(), m, "s/vm-Snapshot1.rysn").type,
                SSTERR_NOTPATH);
      EXPECT_EQ(Snapshot_SupplyMissingFile(cfg_.c_str(), m, s.supplied.c_str()).type,
                SSTERR_SUCCESS);
      Snapshot_FreeMissingFile(m);
   }
   SnapshotMissingFile *m = NULL;
   EXPECT_EQ(Snapshot_FindMissingFile(cfg_.c_str(), TRUE, &m).type, SSTERR_SUCCESS);
   EXPECT_EQ(m, nullptr);
   EXPECT_EQ(Value(cfg_, "fileSearchPath"),
             Path("s") + ";" + Path("d") + ";" + Path("src2") + ";.");
   EXPECT_EQ(Value(Rysd(), "cloneOf0"), Path("src2/a.ryx"));
}

}  // namespace

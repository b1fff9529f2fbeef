// The library frame: error records and texts, the progress adapter, the
// tree drawing and the two small operations.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/diskLib.h"
#include "snapshotTestUtil.h"

namespace {

// Fills the record directly, bypassing the normalising in SnapshotMakeError, so tests can also
// build types that do not exist.
SnapshotError
Err(int type, uint32_t code)
{
   SnapshotError e;
   e.type = type;
   e.code = code;
   return e;
}

TEST(SnapshotError, MakeTextsAndCancel)
{
   // Code 0 from a lower library means no error, so the type turns into success as well.
   // SSTERR_NOTFOUND carries no code and drops the 7, while SSTERR_FILEIO keeps its own.
   SnapshotError e = SnapshotMakeError(SSTERR_DISKLIB, 0);
   EXPECT_EQ(e.type, SSTERR_SUCCESS);
   EXPECT_EQ(e.code, 0u);
   e = SnapshotMakeError(SSTERR_NOTFOUND, 7);
   EXPECT_EQ(e.type, SSTERR_NOTFOUND);
   EXPECT_EQ(e.code, 0u);
   EXPECT_EQ(SnapshotMakeError(SSTERR_FILEIO, FILEIO_LOCK_FAILED).code, (uint32_t)FILEIO_LOCK_FAILED);

   // Types beyond either end of the known range get the fixed invalid text.
   EXPECT_STREQ(Snapshot_Err2String(Err(22, 0)),
                "@&!*@*@(msg.snapshot.error.invalid)Invalid snapshot error");
   EXPECT_STREQ(Snapshot_Err2String(Err(-1, 0)),
                "@&!*@*@(msg.snapshot.error.invalid)Invalid snapshot error");
   DiskLibError cancelled = DiskLib_MakeError(DISKLIBERR_CANCELLED, 0);
   // Disk library and file errors borrow the text of the library they came from; other types have
   // their own message.
   EXPECT_STREQ(Snapshot_Err2String(Err(SSTERR_DISKLIB, cancelled)), DiskLib_Err2String(cancelled));
   EXPECT_STREQ(Snapshot_Err2String(Err(SSTERR_FILEIO, FILEIO_NOPERM)),
                FileIO_MsgError(FILEIO_NOPERM));
   EXPECT_STREQ(Snapshot_Err2String(Err(SSTERR_DUPLICATEDISK, 0)),
                "@&!*@*@(msg.snapshot.\"DUPLICATEDISK\")One of the disks in this virtual machine "
                "is already in use by a virtual machine or by a snapshot");
   // The English variant returns the text without the message identifier in front.
   EXPECT_STREQ(Snapshot_Err2StringEnglish(Err(SSTERR_LOCKED, 0)),
                "A snapshot operation is already in progress");

   // A code counts only together with its type: 1 means cancelled for SSTERR_FILEIO but not for
   // SSTERR_INVAL.
   struct { int type; uint32_t code; bool want; } cancel[] = {
      { SSTERR_DISKLIB, 34, false }, { SSTERR_DISKLIB, 33, true },
      { SSTERR_FILEIO, 1, true },    { SSTERR_FILEIO, 2, false }, { SSTERR_INVAL, 1, false },
   };
   for (const auto &c : cancel) {
      EXPECT_EQ(Snapshot_IsCancelled(Err(c.type, c.code)) != 0, c.want) << c.type << " " << c.code;
   }
}

TEST(SnapshotProgress, PercentOverTheWholeOperation)
{
   std::vector<int> seen;
   SnapshotProgress p = {};
   // The lambda captures nothing, so it converts to a plain function pointer and reaches the
   // vector through clientData. It answers FALSE at 100 to show that the adapter hands the
   // callback's answer on.
   p.progressFn = [](void *data, int percent) -> Bool {
      static_cast<std::vector<int> *>(data)->push_back(percent);
      return percent < 100;
   };
   p.clientData = &seen;
   // With 2 of 4 items done and half of the third, (2 + 0.5) / 4 gives 62.5, cut to 62. A total of
   // 0 must not be divided by and reports 2 / 4 = 50. The last item complete gives 100.
   p.numItems = 4;
   p.itemIndex = 2;
   EXPECT_TRUE(SnapshotProgressCallback(&p, 500, 1000));
   EXPECT_TRUE(SnapshotProgressCallback(&p, 0, 0));   // an empty disk: the item's start
   p.itemIndex = 3;
   EXPECT_FALSE(SnapshotProgressCallback(&p, 7, 7));
   EXPECT_EQ(seen, (std::vector<int>{ 62, 50, 100 }));
}

TEST(SnapshotTreeDrawing, ChainsOnOneLineSiblingsBelow)
{
   SnapshotTreeNode *root = SnapshotTreeNodeNew();
   auto add = [](SnapshotTreeNode *parent, uint32_t uid) {
      SnapshotTreeNode *n = SnapshotTree_AddChild(parent);
      n->uid = uid;
      n->fileName = strdup("s.rysn");
      return n;
   };
   SnapshotTreeNode *s1 = add(root, 1);
   add(root, 2);
   SnapshotTreeNode *s3 = add(s1, 3);
   add(s1, 4);
   add(s3, 5);
   char *text = SnapshotTreeToString(root);
   // A first child continues its parent's line in the next 8-character column, and later siblings
   // start lines of their own. So 1, 3 and 5 share a line, 4 hangs below 1 by an arrow, and 2
   // begins at the margin because the root is not drawn.
   EXPECT_STREQ(text, "1       3       5       \n+------>4       \n2       \n");
   free(text);

   // Removing 1 lifts its children into its place, in order.
   SnapshotTree_Remove(s1);
   std::vector<uint32_t> order;
   SnapshotTree_Walk(
      root,
      [](SnapshotTreeNode *n, void *data) {
         static_cast<std::vector<uint32_t> *>(data)->push_back(n->uid);
         return SnapshotMakeError(SSTERR_SUCCESS, 0);
      },
      &order);
   // The walk goes level by level: the root (0), its children 3, 4 and 2, then 5. Depth first
   // would have put 5 right after 3.
   EXPECT_EQ(order, (std::vector<uint32_t>{ 0, 3, 4, 2, 5 }));
   EXPECT_EQ(SnapshotTree_Find(root, 5)->parent->uid, 3u);
   SnapshotTree_Free(root);
}

using FrameTest = SnapshotTest;

TEST_F(FrameTest, WorkingDirectoryAndPrintInfo)
{
   // A non-NULL dummy, so the NULL seen below must have been written by the function: a
   // configuration without workingDir succeeds and yields NULL.
   char *dir = (char *)1;
   EXPECT_EQ(Snapshot_GetWorkingDirectory(nullptr, &dir).type, SSTERR_INVAL);
   std::string cfg = WriteVM("vm.ryx");
   ASSERT_EQ(Snapshot_GetWorkingDirectory(cfg.c_str(), &dir).type, SSTERR_SUCCESS);
   EXPECT_EQ(dir, nullptr);
   cfg = WriteVM("vm.ryx", "workingDir = \"/w\"\n");
   ASSERT_EQ(Snapshot_GetWorkingDirectory(cfg.c_str(), &dir).type, SSTERR_SUCCESS);
   EXPECT_STREQ(dir, "/w");
   free(dir);

   Disk("a.rydk");
   // Gives the VM's disk a parent, so the printed disk is a chain of two.
   Disk("b.rydk", "a.rydk");
   cfg = WriteVM("vm.ryx", "ide0:0.present = \"TRUE\"\nide0:0.fileName = \"b.rydk\"\n");
   EXPECT_EQ(Snapshot_PrintInfo(cfg.c_str()).type, SSTERR_SUCCESS);
   // The log has to reach the file before the test reads it back.
   Log_Flush();
   std::string log = ReadText(Path("test.log"));
   EXPECT_NE(log.find("\tmode = persistent"), std::string::npos);
   // Looks for only the first 30 characters of the path, so the check does not depend on the full
   // path being printed.
   EXPECT_NE(log.find(Path("b.rydk").substr(0, 30)), std::string::npos);
   // A configuration file that does not exist is SSTERR_NOTFOUND, unlike the NULL name above,
   // which is SSTERR_INVAL.
   EXPECT_EQ(Snapshot_PrintInfo(Path("none.ryx").c_str()).type, SSTERR_NOTFOUND);
}

}  // namespace

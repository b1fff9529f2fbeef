// Chain combine and clone over in-memory links: what is read and written,
// what the merged link or the copy holds, database and CID carried down,
// failures and cancellation through the completion.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"

namespace {

const uint32_t kCopyParentCID = 0x22222222;
const uint32_t kChildCID = 0x33333333;

struct CopyProgress {
   uint64_t last = 0;
   uint64_t total = 0;
   int calls = 0;
   int stopAfter = -1;   // answer FALSE from this call on
   static Bool Fn(void *data, uint64_t done, uint64_t total)
   {
      CopyProgress *p = (CopyProgress *)data;
      p->last = done;
      p->total = total;
      p->calls++;
      return p->stopAfter < 0 || p->calls < p->stopAfter;
   }
};

class DiskChainCopyTest : public DiskStackTest {
protected:
   // parent.rydk (store "p") and child.rydk (store "c") opened writable and attached.
   DiskHandle WritablePair(SectorType n, const std::string &parentName = "parent.rydk")
   {
      std::string ext = "RW " + std::to_string(n) + " MEM ";
      std::string parent = Desc(parentName, { ext + "\"p\"" }, kCopyParentCID);
      std::string child = Desc("child.rydk", { ext + "\"c\"" }, kChildCID, kCopyParentCID,
                               "parent.rydk");
      DiskHandle p = nullptr;
      DiskHandle c = nullptr;
      EXPECT_EQ(DiskLib_Open(parent.c_str(), 0, NULL, &p), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Open(child.c_str(), 0, NULL, &c), (DiskLibError)DISKLIBERR_SUCCESS);
      if (p == nullptr || c == nullptr) {
         return nullptr;
      }
      EXPECT_EQ(DiskLib_Attach(p, c), (DiskLibError)DISKLIBERR_SUCCESS);
      return c;
   }
   static DiskLibObject *LinkAt(DiskHandle h, int pos)
   {
      ChainLink *cl = ((Chain *)h->hdr)->chainLinkList;
      while (pos-- > 0) {
         cl = cl->next;
      }
      return cl->hdr;
   }
   static std::vector<uint8_t> ReadAll(DiskHandle h, SectorType n)
   {
      std::vector<uint8_t> buf(n * kSector);
      EXPECT_EQ(DiskLib_Read(h, 0, n, buf.data(), NULL, NULL),
                (DiskLibError)DISKLIBERR_SUCCESS);
      return buf;
   }
   static std::string LinkDB(DiskLibObject *link, const char *key)
   {
      char *v = NULL;
      if (!DiskLib_IsSuccess(linkInterface.DBGet(link, key, &v)) || v == NULL) {
         return "(none)";
      }
      std::string s = v;
      free(v);
      return s;
   }
   static DiskLibError Combine(DiskHandle h, uint32_t off, uint32_t n, CopyProgress *pr = nullptr)
   {
      Outcome o;
      DiskLibError err = chainInterface.Combine(h->hdr, off, n, 0, pr ? CopyProgress::Fn : NULL, pr,
                                                Outcome::Done, &o);
      if (err != DISKLIBERR_ASYNC) {
         EXPECT_EQ(o.calls, 0);
         return err;
      }
      DiskLib_Wait(h);
      EXPECT_EQ(o.calls, 1);
      return o.err;
   }
};

TEST_F(DiskChainCopyTest, CombineRefusesRunsOutsideTheChainWithoutIO)
{
   MemExtent_Store("p", 8, 1);
   MemExtent_Store("c", 8, 2);
   DiskHandle h = WritablePair(8);
   ASSERT_NE(h, nullptr);
   for (auto run : std::vector<std::pair<uint32_t, uint32_t>>{ { 0, 3 }, { 1, 2 }, { 2, 1 },
                                                               { 0, 0 }, { 0xFFFFFFFF, 2 } }) {
      EXPECT_EQ(Combine(h, run.first, run.second), (DiskLibError)DISKLIBERR_INVAL)
         << run.first << "+" << run.second;
   }
   EXPECT_EQ(MemExtent_Get("p").bytesWritten, 0u);
   EXPECT_EQ(MemExtent_Get("c").bytesWritten, 0u);
   EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIBERR_SUCCESS);
}

TEST_F(DiskChainCopyTest, UnwrittenChildCombinesWithoutWrites)
{
   MemStore &p = MemExtent_Store("p", 64, 1);
   MemStore &c = MemExtent_Store("c", 64, 2);
   c.Set(0, 64, NOT_HERE);
   std::vector<uint8_t> before = p.data;
   DiskHandle h = WritablePair(64);
   ASSERT_NE(h, nullptr);
   CopyProgress pr;
   EXPECT_EQ(Combine(h, 0, 2, &pr), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(p.bytesWritten, 0u);
   EXPECT_EQ(p.data, before);
   EXPECT_EQ(pr.last, 64u);
   EXPECT_EQ(pr.total, 64u);
   // The merged link takes the run's CID, so children of the top still attach.
   EXPECT_EQ(((Link *)LinkAt(h, 1))->descriptor->CID, kChildCID);
   EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIBERR_SUCCESS);
}

// Data, a zeroed range and holes of the child; the parent afterwards reads
// as the chain did, database entries come down with the child's winning.
TEST_F(DiskChainCopyTest, MergedLinkReadsAsTheChainDid)
{
   const SectorType n = 300;
   MemStore &p = MemExtent_Store("p", n, 1);
   MemStore &c = MemExtent_Store("c", n, 2);
   c.Set(0, n, NOT_HERE);
   c.Set(10, 150, HERE);
   c.Set(200, 20, ZEROED);
   p.Set(250, 10, ZEROED);      // zeros in dst stay zeros
   DiskHandle h = WritablePair(n);
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> chainView = ReadAll(h, n);
   ASSERT_EQ(linkInterface.DBSet(LinkAt(h, 0), "shared", "child"), DISKLIBERR_SUCCESS);
   ASSERT_EQ(linkInterface.DBSet(LinkAt(h, 0), "onlyChild", "c"), DISKLIBERR_SUCCESS);
   ASSERT_EQ(linkInterface.DBSet(LinkAt(h, 1), "shared", "parent"), DISKLIBERR_SUCCESS);

   EXPECT_EQ(Combine(h, 0, 2), (DiskLibError)DISKLIBERR_SUCCESS);
   // Only the child's data and its zeroed range were written.
   EXPECT_EQ(p.bytesWritten, (150 + 20) * kSector);
   EXPECT_EQ(LinkDB(LinkAt(h, 1), "shared"), "child");
   EXPECT_EQ(LinkDB(LinkAt(h, 1), "onlyChild"), "c");
   EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIBERR_SUCCESS);

   DiskHandle parent = nullptr;
   ASSERT_EQ(DiskLib_Open(Path("parent.rydk").c_str(), 0, NULL, &parent), DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReadAll(parent, n), chainView);
   EXPECT_EQ(DiskLib_GetContentID(parent), kChildCID);
   EXPECT_EQ(DiskLib_Close(parent), (DiskLibError)DISKLIBERR_SUCCESS);
}

// A failed read and a cancelling progress function end the combine with
// their error; dst keeps its CID.
TEST_F(DiskChainCopyTest, CombineFailuresLeaveTheCIDAlone)
{
   for (bool cancel : { false, true }) {
      MemStore &p = MemExtent_Store("p", 4000, 1);
      MemStore &c = MemExtent_Store("c", 4000, 2);
      for (SectorType s = 0; s < 4000; s += 200) {
         c.Set(s, 100, NOT_HERE);   // many pieces
      }
      if (!cancel) {
         c.err[150] = DISKLIBERR_IOMGR;
      }
      DiskHandle h = WritablePair(4000);
      ASSERT_NE(h, nullptr);
      CopyProgress pr;
      pr.stopAfter = 1;
      EXPECT_EQ(Combine(h, 0, 2, cancel ? &pr : nullptr),
                (DiskLibError)(cancel ? DISKLIBERR_CANCELLED : DISKLIBERR_IOMGR));
      EXPECT_EQ(((Link *)LinkAt(h, 1))->descriptor->CID, kCopyParentCID);
      // Pieces after the failure or the cancel skip their I/O.
      EXPECT_LE(p.bytesWritten, 100 * kSector);
      EXPECT_EQ(DiskLib_Close(h), (DiskLibError)DISKLIBERR_SUCCESS);
   }
}

// A parent opened read-only cannot take the child's database: the error
// is returned before any data moves.
TEST_F(DiskChainCopyTest, FailedDatabaseCopyIsReturned)
{
   MemStore &p = MemExtent_Store("p", 8, 1);
   MemExtent_Store("c", 8, 2);
   std::string ext = "RW 8 MEM ";
   Desc("parent.rydk", { ext + "\"p\"" }, kCopyParentCID);
   std::string child = Desc("child.rydk", { ext + "\"c\"" }, kChildCID, kCopyParentCID,
                            "parent.rydk");
   Handle *h = OpenHandle(child, DISKLIB_OPEN_PARENTS);
   ASSERT_NE(h, nullptr);
   ASSERT_EQ(linkInterface.DBSet(LinkAt(h, 0), "key", "v"), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_ErrorType(Combine(h, 0, 2)), DISKLIBERR_RDONLY);
   EXPECT_EQ(p.bytesWritten, 0u);
}

// Free space that cannot be read refuses the disk-level combine: nothing moves.
TEST_F(DiskChainCopyTest, UnreadableFreeSpaceRefusesTheCombine)
{
   MemStore &p = MemExtent_Store("p", 8, 1);
   MemExtent_Store("c", 8, 2);
   ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
   DiskHandle h = WritablePair(8, "sub/parent.rydk");
   ASSERT_NE(h, nullptr);
   // The parent's directory becomes a plain file: its file system cannot be asked.
   ASSERT_EQ(rename(Path("sub").c_str(), Path("gone").c_str()), 0);
   WriteFile(Path("sub"), { 1 });
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Combine(h, 0, 2, NULL, NULL, NULL, NULL)),
             DISKLIBERR_NOSPACE);
   EXPECT_NE(LogText().find("Combine: Could not get free space on disk."), std::string::npos);
   EXPECT_EQ(p.bytesWritten, 0u);
   EXPECT_EQ(((Link *)LinkAt(h, 1))->descriptor->CID, kCopyParentCID);
   DiskLib_Close(h);
}

class DiskChainCloneTest : public DiskChainCopyTest {
protected:
   // A source chain of child over parent, n sectors, and a destination "d".
   void Clone(SectorType n, DiskHandle *src, DiskHandle *dst, CopyProgress *pr = nullptr,
              DiskLibError want = DISKLIBERR_SUCCESS)
   {
      *src = WritablePair(n);
      ASSERT_NE(*src, nullptr);
      std::string d = Desc("dest.rydk", { "RW " + std::to_string(n) + " MEM \"d\"" });
      ASSERT_EQ(DiskLib_Open(d.c_str(), 0, NULL, dst), DISKLIBERR_SUCCESS);
      Outcome o;
      ASSERT_EQ(chainInterface.Clone((*src)->hdr, (*dst)->hdr, pr ? CopyProgress::Fn : NULL, pr,
                                     Outcome::Done, &o),
                (DiskLibError)DISKLIBERR_ASYNC);
      DiskLib_Wait(*src);
      DiskLib_Wait(*dst);
      EXPECT_EQ(o.calls, 1);
      EXPECT_EQ(o.err, want);
   }
};

// Into a destination that reads holes as zeros (as a new sparse disk does),
// only ranges holding data anywhere in the source are written.
TEST_F(DiskChainCloneTest, SparseDestinationGetsOnlyData)
{
   const SectorType n = 600;
   MemStore &p = MemExtent_Store("p", n, 1);
   MemStore &c = MemExtent_Store("c", n, 2);
   MemStore &d = MemExtent_Store("d", n, 0);
   d.Set(0, n, NOT_HERE);
   p.Set(0, n, NOT_HERE);
   p.Set(0, 50, HERE);
   c.Set(0, n, NOT_HERE);
   c.Set(300, 200, HERE);
   c.Set(520, 10, ZEROED);
   DiskHandle src = nullptr;
   DiskHandle dst = nullptr;
   CopyProgress pr;
   Clone(n, &src, &dst, &pr);
   std::vector<uint8_t> want = ReadAll(src, n);
   EXPECT_EQ(d.bytesWritten, (50 + 200) * kSector);
   EXPECT_EQ(ReadAll(dst, n), want);
   EXPECT_EQ(pr.last, n);
   EXPECT_EQ(pr.total, n);
   // Data parts are read and written in at most cloneNumSectors.
   EXPECT_LE(d.longestEntry, 128 * kSector);
   EXPECT_EQ(DiskLib_Close(src), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(dst), (DiskLibError)DISKLIBERR_SUCCESS);
}

// A flat destination (everything HERE) gets zeros written over the holes,
// from the zero buffer in parts of at most cloneNumSectors.
TEST_F(DiskChainCloneTest, FlatDestinationGetsZerosInParts)
{
   const SectorType n = 300;
   MemStore &p = MemExtent_Store("p", n, 1);
   MemStore &c = MemExtent_Store("c", n, 2);
   MemStore &d = MemExtent_Store("d", n, 7);
   p.Set(0, n, NOT_HERE);
   c.Set(0, n, NOT_HERE);
   c.Set(0, 10, HERE);
   diskLibMiscOptions.cloneNumSectors = 64;
   DiskHandle src = nullptr;
   DiskHandle dst = nullptr;
   Clone(n, &src, &dst);
   std::vector<uint8_t> want(n * kSector, 0);
   memcpy(want.data(), c.data.data(), 10 * kSector);
   EXPECT_EQ(d.data, want);
   EXPECT_EQ(d.bytesWritten, n * kSector);
   EXPECT_TRUE(d.wroteFromZeroBuffer);
   EXPECT_LE(d.longestEntry, 64 * kSector);
   EXPECT_EQ(DiskLib_Close(src), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(dst), (DiskLibError)DISKLIBERR_SUCCESS);
}

TEST_F(DiskChainCloneTest, ReadErrorAndCancelEndTheClone)
{
   for (bool cancel : { false, true }) {
      MemStore &c = MemExtent_Store("c", 2000, 2);
      MemExtent_Store("p", 2000, 1);
      MemStore &d = MemExtent_Store("d", 2000, 0);
      if (!cancel) {
         c.err[500] = DISKLIBERR_IOMGR;
      }
      CopyProgress pr;
      pr.stopAfter = 1;
      DiskHandle src = nullptr;
      DiskHandle dst = nullptr;
      Clone(2000, &src, &dst, cancel ? &pr : nullptr,
            cancel ? DISKLIBERR_CANCELLED : DISKLIBERR_IOMGR);
      EXPECT_LT(d.bytesWritten, 2000 * kSector);
      EXPECT_EQ(DiskLib_Close(src), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_Close(dst), (DiskLibError)DISKLIBERR_SUCCESS);
   }
}

}  // namespace

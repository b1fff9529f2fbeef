// Sparse extents as the top of whole disks: requests split at table and
// grain boundaries, grain allocation over a parent (head and tail reads,
// the last partial grain), zeroed grains, busy grains, and the order of
// data, table and header writes under the scripted AIO manager.  After the
// disk closes the python reader must find the same content the disk showed.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/diskLibInt.h"
#include "disklib/sparseCache.h"
#include "disklib/sparseExtent.h"
#include "disklib/sparseUtil.h"
#include "disklib/tests/diskLibStackUtil.h"
#include "disklib/tests/sparseTestUtil.h"

namespace {

const uint32_t kAllocParentCID = 0x11111111;

struct AlignedBuf {
   explicit AlignedBuf(SectorType sectors)
      : n(sectors * DISKLIB_SECTOR_SIZE), p((uint8_t *)SparseUtil_AlignedCalloc(n))
   {
   }
   ~AlignedBuf() { free(p); }
   size_t n;
   uint8_t *p;
};

// Every sector of written data starts with its own tag.
uint32_t
Tag(SectorType s, uint32_t round)
{
   return 0xA0000000u | round << 20 | (uint32_t)s;
}

class SparseDiskTest : public SparseTestBase<DiskStackTest> {
protected:
   void SetUp() override
   {
      SparseTestBase::SetUp();
      ASSERT_TRUE(RecordingAio_Register());
   }

   // The extents' manager for this test: the real unbuffered one, or Recording.
   void UseRealFiles() { diskLibMiscOptions.defaultUnbufAioMgr = (char *)"Unbuf"; }

   /*
    * A root disk of cap sectors in memory (filled with a pattern), and a
    * sparse child over it whose extent the python writer makes with opts.
    * Opens the child with its parent.
    */
   Handle *OpenChild(SectorType cap, std::vector<std::string> opts, bool withParent = true)
   {
      cap_ = cap;
      opts.insert(opts.begin(), {"--capacity", std::to_string(cap)});
      file_ = Make("child-s.rydk", opts);
      std::string line = "RW " + std::to_string(cap) + " SPARSE \"child-s.rydk\"";
      std::string child;
      if (withParent) {
         MemStore &st = MemExtent_Store("parent", cap, 3);
         model_ = st.data;
         Desc("parent.rydk", {"RW " + std::to_string(cap) + " MEM \"parent\""}, kAllocParentCID);
         child = Desc("child.rydk", {line}, 0x22222222, kAllocParentCID, "parent.rydk");
      } else {
         model_.assign(cap * DISKLIB_SECTOR_SIZE, 0);
         child = Desc("child.rydk", {line});
      }
      Handle *h = OpenHandle(child, withParent ? DISKLIB_OPEN_PARENTS : 0);
      EXPECT_NE(h, nullptr) << LogText();
      Requests().clear();
      return h;
   }

   SparseExtent *Extent(Handle *h)
   {
      return SparseExtentGet(TopLink(h)->linkExtentList->hdr);
   }

   // Starts a write of n tagged sectors at s; the model takes it when it succeeds.
   void StartWrite(Handle *h, SectorType s, SectorType n, Outcome *o, uint32_t round = 1)
   {
      bufs_.emplace_back(new AlignedBuf(n));
      uint8_t *p = bufs_.back()->p;
      for (SectorType i = 0; i < n; i++) {
         uint32_t tag = Tag(s + i, round);
         for (size_t k = 0; k < DISKLIB_SECTOR_SIZE; k += 4) {
            memcpy(p + i * DISKLIB_SECTOR_SIZE + k, &tag, 4);
         }
      }
      pendingWrites_.push_back({s, n, p, o});
      ASSERT_EQ(DiskLib_Write(h, s, n, p, Outcome::Done, o), DISKLIBERR_ASYNC);
   }

   // Waits for the disk; the writes that succeeded reach the model.
   void Settle(Handle *h)
   {
      ASSERT_TRUE(DiskLib_IsSuccess(DiskLib_Wait(h)));
      for (const PendingWrite &w : pendingWrites_) {
         EXPECT_EQ(w.o->calls, 1);
         if (DiskLib_IsSuccess(w.o->err)) {
            memcpy(&model_[w.s * DISKLIB_SECTOR_SIZE], w.data, w.n * DISKLIB_SECTOR_SIZE);
            for (SectorType g = w.s / grain_; g <= (w.s + w.n - 1) / grain_; g++) {
               written_.insert(g);
            }
         }
      }
      pendingWrites_.clear();
   }

   DiskLibError Write(Handle *h, SectorType s, SectorType n, uint32_t round = 1)
   {
      Outcome o;
      StartWrite(h, s, n, &o, round);
      Settle(h);
      return o.err;
   }

   // Reads [s, s + n) through the disk and compares it with the model.
   void ExpectContent(Handle *h, SectorType s, SectorType n)
   {
      AlignedBuf b(n);
      ASSERT_EQ(DiskLib_Read(h, s, n, b.p, NULL, NULL), DISKLIBERR_SUCCESS) << LogText();
      for (SectorType i = 0; i < n; i++) {
         ASSERT_EQ(memcmp(b.p + i * DISKLIB_SECTOR_SIZE, &model_[(s + i) * DISKLIB_SECTOR_SIZE],
                          DISKLIB_SECTOR_SIZE),
                   0)
            << "sector " << s + i;
      }
   }

   /*
    * Closes the disk; then the python reader must find the file consistent
    * and, sector by sector, grains exactly where the disk wrote and the
    * model's data in them.  zeroed lists grains that read as zeroed; read
    * takes the reader's text of the whole disk.
    */
   void CloseAndCompare(Handle *h, const std::set<SectorType> &zeroed = {},
                        std::string *read = nullptr)
   {
      ASSERT_TRUE(DiskLib_IsSuccess(Close(h))) << LogText();
      std::vector<Result> r = Batch({{"verify", file_},
                                     {"read", file_, "0", std::to_string(cap_)}});
      EXPECT_EQ(r[0].out, "CONSISTENT\n");
      std::string want;
      for (SectorType s = 0; s < cap_; s++) {
         char tok[16];
         uint32_t word;
         memcpy(&word, &model_[s * DISKLIB_SECTOR_SIZE], 4);
         snprintf(tok, sizeof tok, "%08x", word);
         want += std::string(s == 0 ? "" : " ") +
                 (written_.count(s / grain_) ? tok : zeroed.count(s / grain_) ? "z" : "-");
      }
      EXPECT_EQ(r[1].out, want + "\n");
      if (read != nullptr) {
         *read = r[1].out;
      }
   }

   // The parent-disk reads of the last requests: [first sector, sectors].
   std::vector<std::pair<SectorType, SectorType>> ChildFileGrowth()
   {
      std::vector<std::pair<SectorType, SectorType>> out;
      for (const Request &r : RequestsOn("child-s.rydk")) {
         if (r.op == OP_WRITE && r.bytes >= grain_ * DISKLIB_SECTOR_SIZE) {
            out.push_back({r.offset / DISKLIB_SECTOR_SIZE, r.bytes / DISKLIB_SECTOR_SIZE});
         }
      }
      return out;
   }

   struct PendingWrite {
      SectorType s, n;
      uint8_t *data;
      Outcome *o;
   };
   SectorType cap_ = 0;
   SectorType grain_ = 8;
   std::string file_;
   std::vector<uint8_t> model_;
   std::set<SectorType> written_;           // grains this test allocated
   std::vector<PendingWrite> pendingWrites_;
   std::vector<std::unique_ptr<AlignedBuf>> bufs_;
};

// Tables of 128 entries over grains of 8 sectors: a table spans 1024 sectors.
TEST_F(SparseDiskTest, RequestsSplitAtTableBoundariesLoadEachTableOnce)
{
   Handle *h = OpenChild(3072, {});
   ASSERT_NE(h, nullptr);
   // Head only in grain 127 of table 0, tail only in grain 0 of table 1.
   ASSERT_EQ(Write(h, 1020, 10), DISKLIBERR_SUCCESS) << LogText();
   std::vector<Request> loads;
   for (const Request &r : RequestsOn("child-s.rydk")) {
      if (r.op == OP_READ) {
         loads.push_back(r);
      }
   }
   SparseExtent *se = Extent(h);
   GDCache *gd = se->metaData->gdCache;
   EXPECT_EQ(loads, (std::vector<Request>{{OP_READ, SparseGDCacheGetGDE(gd, 0) * 512ull, 512},
                                          {OP_READ, SparseGDCacheGetGDE(gd, 1) * 512ull, 512}}));
   // Two grains of one table each, appended in request order.
   SectorType end = SparseHdr_OverHead(se->header);
   EXPECT_EQ(ChildFileGrowth(), (std::vector<std::pair<SectorType, SectorType>>{
                                   {end, 8}, {end + 8, 8}}));

   Requests().clear();
   ExpectContent(h, 1000, 50);
   ExpectContent(h, 0, 3072);
   std::vector<Request> tableReads;
   for (const Request &r : RequestsOn("child-s.rydk")) {
      if (r.bytes == 512) {
         tableReads.push_back(r);
      }
   }
   // Only the table not needed before.
   EXPECT_EQ(tableReads,
             (std::vector<Request>{{OP_READ, SparseGDCacheGetGDE(gd, 2) * 512ull, 512}}));
   CloseAndCompare(h);
}

// The file holds grains 0-3 of table 0 at sectors 1024, 1152, 1280 and 2048.
TEST_F(SparseDiskTest, CoalescedRunsReadInOneRequestEach)
{
   grain_ = 128;
   Handle *h = OpenChild(131072, {"--grain", "128", "--gtes", "512", "--grains",
                                  "1.0,1.1,1.2,1.3,1.4,1.5,1.6,0.0,0.1,0.2,1.7,1.8,1.9,1.10,"
                                  "1.11,0.3"},
                         false);
   ASSERT_NE(h, nullptr);
   const struct {
      SectorType s, n;
      std::vector<Request> reads;
      uint32_t split, merged;
   } cases[] = {
      {0, 512, {{OP_READ, 1024 * 512, 384 * 512}, {OP_READ, 2048 * 512, 128 * 512}}, 1, 0},
      {0, 300, {{OP_READ, 1024 * 512, 300 * 512}}, 0, 1},
      {200, 40, {{OP_READ, 1224 * 512, 40 * 512}}, 0, 0},
   };
   for (const auto &c : cases) {
      uint32_t split = h->numSplitIOs, merged = h->numMergedIOs;
      AlignedBuf b(c.n);
      ASSERT_EQ(DiskLib_Read(h, c.s, c.n, b.p, NULL, NULL), DISKLIBERR_SUCCESS);
      std::vector<Request> reads;
      for (const Request &r : RequestsOn("child-s.rydk")) {
         if (r.bytes != 2048) {   // the table loads
            reads.push_back(r);
         }
      }
      EXPECT_EQ(reads, c.reads) << c.s;
      EXPECT_EQ(h->numSplitIOs - split, c.split) << c.s;
      EXPECT_EQ(h->numMergedIOs - merged, c.merged) << c.s;
      // Each sector carries the identity of the entry its grain was written for.
      for (SectorType i = 0; i < c.n; i++) {
         uint32_t tag[2];
         memcpy(tag, b.p + i * 512, 8);
         EXPECT_EQ(tag[0], 0u);
         EXPECT_EQ(tag[1], (c.s + i) / 128) << c.s + i;
      }
      Requests().clear();
   }
   ASSERT_TRUE(DiskLib_IsSuccess(Close(h)));
}

TEST_F(SparseDiskTest, ZeroedGrainsHideTheParentAndAllocateWithoutIt)
{
   Handle *h = OpenChild(2048, {"--gte", "0.2=1", "--gte", "0.3=1", "--rgte", "0.2=1",
                                "--rgte", "0.3=1"});
   ASSERT_NE(h, nullptr);
   memset(&model_[16 * 512], 0, 16 * 512);
   ExpectContent(h, 0, 48);
   // Into the middle of zeroed grain 2: its head and tail become zeros, not parent data.
   ASSERT_EQ(Write(h, 19, 2), DISKLIBERR_SUCCESS);
   ExpectContent(h, 0, 48);
   CloseAndCompare(h, {3});
}

// Part of a 64 KiB grain reads the rest from the parent: the whole grain
// for a small write, only the missing end for a large one, nothing for
// whole grains; the last grain reaches past the disk's end.
TEST_F(SparseDiskTest, ParentReadsAroundNewData)
{
   grain_ = 128;
   const SectorType cap = 2000;   // the last grain, 1920-2047, is partial
   const struct {
      SectorType s, n;
      std::vector<std::pair<SectorType, SectorType>> parentReads;
   } cases[] = {
      {200, 8, {{128, 128}}},                // both ends missing: one read of the grain
      {256, 64, {{320, 64}}},                // only the tail
      {512, 256, {}},                        // two whole grains
      {1930, 8, {{1920, 80}}},               // only up to the disk's end
   };
   // The parent is a flat file, so its reads are seen.
   std::vector<uint8_t> parent(cap * 512);
   for (SectorType s = 0; s < cap; s++) {
      uint32_t tag = 0x50000000u | (uint32_t)s;
      memcpy(&parent[s * 512], &tag, 4);
   }
   WriteFile(Path("parent.flat"), parent);
   Desc("parent.rydk", {"RW 2000 FLAT \"parent.flat\" 0"}, kAllocParentCID);
   cap_ = cap;
   file_ = Make("child-s.rydk", {"--capacity", "2000", "--grain", "128", "--gtes", "512"});
   Handle *h = OpenHandle(Desc("child.rydk", {"RW 2000 SPARSE \"child-s.rydk\""}, 0x22222222,
                               kAllocParentCID, "parent.rydk"),
                          DISKLIB_OPEN_PARENTS);
   ASSERT_NE(h, nullptr) << LogText();
   model_ = parent;
   SectorType end = SparseHdr_OverHead(Extent(h)->header);
   for (const auto &c : cases) {
      Requests().clear();
      ASSERT_EQ(Write(h, c.s, c.n), DISKLIBERR_SUCCESS) << c.s << LogText();
      std::vector<std::pair<SectorType, SectorType>> reads;
      for (const Request &r : RequestsOn("parent.flat")) {
         reads.push_back({r.offset / 512, r.bytes / 512});
      }
      EXPECT_EQ(reads, c.parentReads) << c.s;
      SectorType grains = (c.s + c.n + 127) / 128 - c.s / 128;
      EXPECT_EQ(ChildFileGrowth(), (std::vector<std::pair<SectorType, SectorType>>{
                                      {end, grains * 128}}))
         << c.s;
      end += grains * 128;
   }
   // Two whole grains take the next two places.
   GTCache *gt = Extent(h)->metaData->gtCache;
   EXPECT_EQ(SparseGTCacheGetGTE(gt, 0, 5), SparseGTCacheGetGTE(gt, 0, 4) + 128);
   ExpectContent(h, 0, cap);
   CloseAndCompare(h);
   // The part of the last grain past the disk's end is zeros in the file.
   std::vector<uint8_t> file = ReadFile(file_);
   ASSERT_EQ(file.size(), end * 512);
   std::vector<uint8_t> zeros(48 * 512);
   EXPECT_EQ(memcmp(&file[(end - 48) * 512], zeros.data(), zeros.size()), 0);
}

// With every request completing late, the second write into a grain the
// first is allocating waits for it and then writes in place: one grain.
TEST_F(SparseDiskTest, WritesIntoAGrainBeingAllocatedWaitForIt)
{
   Handle *h = OpenChild(2048, {});
   ASSERT_NE(h, nullptr);
   ScriptedStep late;
   late.defer = true;
   ScriptedAio().script.assign(64, late);
   Outcome a, b, c;
   StartWrite(h, 10, 2, &a, 1);
   StartWrite(h, 11, 4, &b, 2);     // overlaps the first: its data must win there
   StartWrite(h, 2000, 1, &c, 3);   // another grain, same table
   EXPECT_EQ(a.calls + b.calls + c.calls, 0);
   Settle(h);
   EXPECT_EQ(a.err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(b.err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(ChildFileGrowth().size(), 2u);
   EXPECT_EQ(Extent(h)->metaData->busyList, nullptr);
   ExpectContent(h, 0, 2048);
   CloseAndCompare(h);
}

// Pieces of at most 8 sectors, also with late completions, change nothing.
TEST_F(SparseDiskTest, StressSplittingGivesTheSameResult)
{
   std::string reference;
   for (uint32_t stress : {0u, 8u, 3u}) {
      SCOPED_TRACE(stress);
      diskLibMiscOptions.sparseSplitStress = 0;
      grain_ = 16;
      written_.clear();
      Handle *h = OpenChild(4096, {"--grain", "16", "--gtes", "128", "--grains", "0.3,1.0"});
      ASSERT_NE(h, nullptr);
      written_ = {3, 128};   // the two grains the writer placed
      // The placed grains carry the writer's tags, not the parent's data.
      AlignedBuf placed(16);
      ASSERT_EQ(DiskLib_Read(h, 48, 16, placed.p, NULL, NULL), DISKLIBERR_SUCCESS);
      memcpy(&model_[48 * 512], placed.p, 16 * 512);
      ASSERT_EQ(DiskLib_Read(h, 2048, 16, placed.p, NULL, NULL), DISKLIBERR_SUCCESS);
      memcpy(&model_[2048 * 512], placed.p, 16 * 512);

      diskLibMiscOptions.sparseSplitStress = stress;
      ScriptedStep late;
      late.defer = true;
      ScriptedAio().script.assign(512, late);
      Outcome o[4];
      StartWrite(h, 40, 30, &o[0], 1);      // into a placed grain and beyond
      StartWrite(h, 1020, 40, &o[1], 2);    // across the table boundary
      StartWrite(h, 1030, 5, &o[2], 3);
      StartWrite(h, 4000, 96, &o[3], 4);    // the end of the disk
      Settle(h);
      for (const Outcome &x : o) {
         EXPECT_EQ(x.err, DISKLIBERR_SUCCESS);
      }
      ScriptedAio().script.clear();
      ExpectContent(h, 0, 4096);
      std::string text;
      CloseAndCompare(h, {}, &text);
      if (stress == 0) {
         reference = text;
      }
      EXPECT_EQ(text, reference);
   }
}

// A failed data write allocates nothing: the parent stays visible, the
// request fails, and the disk goes on working.
TEST_F(SparseDiskTest, FailedGrainWriteLeavesTheGrainUnallocated)
{
   Handle *h = OpenChild(2048, {});
   ASSERT_NE(h, nullptr);
   ScriptedStep fail;
   fail.err = AIOMgr_MakeErrorErrno(EIO);
   ScriptedAio().script = {ScriptedStep(), fail};   // the table load, the grain
   EXPECT_NE(Write(h, 100, 4), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(LogHas("failed to grow disk"));
   GTCache *gt = Extent(h)->metaData->gtCache;
   EXPECT_EQ(SparseGTCacheGetGTE(gt, 0, 12), 0u);
   EXPECT_EQ(Extent(h)->metaData->busyList, nullptr);
   ExpectContent(h, 96, 16);
   // No table was written for it.
   for (const Request &r : RequestsOn("child-s.rydk")) {
      EXPECT_FALSE(r.op == OP_WRITE && r.bytes == 512) << r;
   }
   ASSERT_EQ(Write(h, 100, 4), DISKLIBERR_SUCCESS);
   ExpectContent(h, 96, 16);
   ASSERT_TRUE(DiskLib_IsSuccess(Close(h)));
   // The failed attempt's space stays behind unreferenced; the entry is the second grain.
   EXPECT_EQ(Batch({{"read", file_, "100", "1"}})[0].out, "a0100064\n");
}

// A table read that fails fails the pieces that needed it; the next request reads it again.
TEST_F(SparseDiskTest, FailedTableLoadFailsOnlyItsPieces)
{
   Handle *h = OpenChild(2048, {});
   ASSERT_NE(h, nullptr);
   ScriptedStep fail;
   fail.shortBy = 512;
   ScriptedAio().script = {fail};
   AlignedBuf b(8);
   EXPECT_NE(DiskLib_Read(h, 1020, 8, b.p, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(LogHas("failed to load GT cache entry 0."));
   ExpectContent(h, 1016, 16);
   ASSERT_EQ(Write(h, 0, 8), DISKLIBERR_SUCCESS);
   CloseAndCompare(h);
}

// Table changes go out after the data they point at and before the clean mark.
TEST_F(SparseDiskTest, DataThenTablesThenTheCleanMark)
{
   diskLibMiscOptions.gtWritePolicy = DISKLIB_WRITE_METADATA_ON_FLUSH;
   diskLibMiscOptions.rgtWritePolicy = DISKLIB_WRITE_METADATA_ON_FLUSH;
   Handle *h = OpenChild(2048, {});
   ASSERT_NE(h, nullptr);
   SparseExtent *se = Extent(h);
   SectorType end = se->lastSector;
   ScriptedStep late;
   late.defer = true;
   ScriptedAio().script.assign(16, late);
   ScriptedAio().script.front() = ScriptedStep();   // the table load
   Outcome o;
   StartWrite(h, 0, 8, &o);
   // Queued, but its table entry is not set until the data is written.
   EXPECT_EQ(SparseGTCacheGetGTE(se->metaData->gtCache, 0, 0), 0u);
   Settle(h);
   EXPECT_EQ(o.err, DISKLIBERR_SUCCESS);
   Request data = {OP_WRITE, end * 512, 8 * 512};
   Request rgt = {OP_WRITE, SparseGDCacheGetRGDE(se, 0) * 512ull, 512};
   Request gt = {OP_WRITE, SparseGDCacheGetGDE(se->metaData->gdCache, 0) * 512ull, 512};
   ASSERT_TRUE(DiskLib_IsSuccess(Close(h)));
   std::vector<Request> writes;
   for (const Request &r : RequestsOn("child-s.rydk")) {
      if (r.op == OP_WRITE) {
         writes.push_back(r);
      }
   }
   EXPECT_EQ(writes, (std::vector<Request>{data, rgt, gt, {OP_WRITE, 0, 512}}));
}

// The sync before the clean mark is for what changed since the open: an
// open that wrote nothing into a file a clean close left puts the mark back
// without one; a write, even into an allocated grain, or a mark found
// unclean at the open, and the sync comes first.
TEST_F(SparseDiskTest, CloseSyncsOnlyAfterChanges)
{
   const struct {
      const char *what;
      std::vector<std::string> opts;
      bool write;
      SectorType at;
      bool sync;
   } cases[] = {
      {"nothing written", {"--grains", "0.0"}, false, 0, false},
      {"an allocated grain rewritten", {"--grains", "0.0"}, true, 0, true},
      {"a new grain", {"--grains", "0.0"}, true, 64, true},
      {"found unclean", {"--grains", "0.0", "--hdr", "uncleanShutdown=1"}, false, 0, true},
   };
   for (const auto &c : cases) {
      Handle *h = OpenChild(2048, c.opts, false);
      ASSERT_NE(h, nullptr) << c.what;
      EXPECT_EQ(ReadFile(file_)[SPARSEHDR_UNCLEANSHUTDOWN], 1) << c.what;
      if (c.write) {
         ASSERT_EQ(Write(h, c.at, 8), DISKLIBERR_SUCCESS) << c.what;
      }
      Requests().clear();
      ASSERT_TRUE(DiskLib_IsSuccess(Close(h))) << c.what;
      const std::vector<Request> &r = Requests();
      ASSERT_FALSE(r.empty()) << c.what;
      EXPECT_EQ(r.back(), (Request{OP_WRITE, 0, 512})) << c.what << ": the mark goes last";
      EXPECT_EQ(std::count(r.begin(), r.end(), kSync), c.sync ? 1 : 0) << c.what;
      EXPECT_EQ(ReadFile(file_)[SPARSEHDR_UNCLEANSHUTDOWN], 0) << c.what;
      EXPECT_EQ(Batch({{"verify", file_}})[0].out, "CONSISTENT\n") << c.what;
   }
}

// A table write that fails fails the close and leaves the unclean mark.
TEST_F(SparseDiskTest, FailedTableWriteFailsTheClose)
{
   Handle *h = OpenChild(2048, {});
   ASSERT_NE(h, nullptr);
   ScriptedStep fail;
   fail.err = AIOMgr_MakeErrorErrno(EIO);
   // The table load, the grain, the redundant table, the primary table.
   ScriptedAio().script = {ScriptedStep(), ScriptedStep(), ScriptedStep(), fail};
   ASSERT_EQ(Write(h, 0, 8), DISKLIBERR_SUCCESS);
   ScriptedAio().script = {fail};   // the retry at close fails too
   EXPECT_FALSE(DiskLib_IsSuccess(Close(h)));
   EXPECT_EQ(ReadFile(file_)[SPARSEHDR_UNCLEANSHUTDOWN], 1);
}

// The real unbuffered manager on the disk-backed temporary directory.
TEST_F(SparseDiskTest, RoundTripThroughTheUnbufferedManager)
{
   UseRealFiles();
   Handle *h = OpenChild(4096, {"--gtes", "512"});
   ASSERT_NE(h, nullptr);
   ASSERT_EQ(Write(h, 3, 40), DISKLIBERR_SUCCESS) << LogText();
   ASSERT_EQ(Write(h, 4090, 6), DISKLIBERR_SUCCESS);
   ASSERT_EQ(Write(h, 5, 2, 2), DISKLIBERR_SUCCESS);
   ExpectContent(h, 0, 4096);
   CloseAndCompare(h);
   h = OpenHandle(Path("child.rydk"), DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   ExpectContent(h, 0, 4096);
}

}  // namespace

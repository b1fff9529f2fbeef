// Sparse extent grain-table write-back (the write policies, run batching,
// the order of table writes against the clean mark) and the classification
// of grain runs, under a scripted AIO manager that records every request.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/sparseCache.h"
#include "disklib/sparseExtent.h"
#include "disklib/sparseUtil.h"
#include "disklib/tests/scriptedAio.h"
#include "disklib/tests/sparseTestUtil.h"

namespace {

// Tables of 512 entries (4 sectors) over grains of 8 sectors: a table spans 4096 sectors.
const std::vector<std::string> kTen = {"--capacity", "40960", "--gtes", "512",
                                       "--grains", "0.0"};

class SparseWriteBackTest : public SparseTest {
protected:
   void SetUp() override
   {
      SparseTest::SetUp();
      ASSERT_TRUE(RecordingAio_Register());
      diskLibMiscOptions.redundantGrainMetadata = TRUE;
      Requests().clear();
   }

   // A fresh ten-table file opened with policy on both sides; *path gets its name.
   SparseExtent *OpenFresh(const std::string &name, DiskLibMetaDataWritePolicyType policy,
                           std::string *path = nullptr)
   {
      diskLibMiscOptions.gtWritePolicy = policy;
      diskLibMiscOptions.rgtWritePolicy = policy;
      std::string made = Make(name, kTen);
      if (path != nullptr) {
         *path = made;
      }
      return Open(made);
   }

   SparseExtent *Open(const std::string &path)
   {
      DiskLibObject *obj = nullptr;
      std::string line = "RW 40960 SPARSE \"" + path + "\"";
      EXPECT_TRUE(DiskLib_IsSuccess(
         sparseExtentInterface.Open(0, PERM_RW, line.c_str(), "", 8, 0, 0, NULL, &obj)))
         << LogText();
      Requests().clear();
      return obj != nullptr ? SparseExtentGet(obj) : nullptr;
   }

   // Loads table i into the cache, as the I/O path would.
   static void Load(SparseExtent *se, uint32_t i)
   {
      GrainMetaData *md = se->metaData;
      if (!SparseGTCacheGTIsPresent(md->gtCache, i)) {
         GTE *buf = (GTE *)SparseGTCacheAllocateSlot(md->gtCache, i);
         ASSERT_TRUE(DiskLib_IsSuccess(
            SparseUtil_RWGT(se, OP_READ, SparseGDCacheGetGDE(md->gdCache, i), 1, buf)));
         SparseGTCacheSetLoaded(md->gtCache, i);
         Requests().clear();
      }
   }

   // Sets entry j of table i to value and reports the change.
   static void Change(SparseExtent *se, uint32_t i, uint32_t j, uint32_t value)
   {
      Load(se, i);
      SparseGTCacheSetGTE(se->metaData->gtCache, i, j, value);
      SparseExtentWriteGT(se, i);
   }

   static Request Table(SparseExtent *se, uint32_t i, bool redundant, uint32_t count = 1)
   {
      uint64_t place = redundant ? SparseGDCacheGetRGDE(se, i)
                                 : SparseGDCacheGetGDE(se->metaData->gdCache, i);
      return {OP_WRITE, place * 512, count * 2048ull};
   }

   static DiskLibError Close(SparseExtent *se) { return sparseExtentInterface.Close(&se->hdr); }
   // Closes cleanly and has the python reader agree with what was written.
   void CloseConsistent(SparseExtent *se, const std::string &path)
   {
      ASSERT_TRUE(DiskLib_IsSuccess(Close(se)));
      EXPECT_EQ(Verify(path), "CONSISTENT\n");
   }
   // Appends a grain tagged as the python writer tags grain i.j; returns its sector.
   static uint32_t NewGrain(SparseExtent *se, uint32_t i, uint32_t j)
   {
      std::vector<uint32_t> tag(8 * 512 / 4);
      for (size_t k = 0; k < tag.size(); k += 2) {
         tag[k] = i;
         tag[k + 1] = j;
      }
      uint32_t sector = (uint32_t)se->lastSector;
      EXPECT_TRUE(DiskLib_IsSuccess(SparseUtil_RWBlock(se->aioHandle, 8 * 512, OP_WRITE,
                                                       tag.data(), sector * 512ull)));
      se->lastSector += 8;
      Requests().clear();
      return sector;
   }
};

TEST_F(SparseWriteBackTest, NoDelayWritesRedundantFirstAndOnlyWithTheFlag)
{
   std::vector<std::string> plain = kTen;
   plain.push_back("--no-redundant");
   diskLibMiscOptions.redundantGrainMetadata = TRUE;
   std::string red = Make("red.rydk", kTen);
   SparseExtent *se = Open(red);
   ASSERT_NE(se, nullptr);
   Change(se, 3, 0, NewGrain(se, 3, 0));
   EXPECT_EQ(Requests(), (std::vector<Request>{Table(se, 3, true), Table(se, 3, false)}));
   CloseConsistent(se, red);
   EXPECT_EQ(Batch({{"map", red}})[0].out, "0.0 0.0\n3.0 3.0\n");

   diskLibMiscOptions.redundantGrainMetadata = FALSE;
   std::string one = Make("one.rydk", plain);
   se = Open(one);
   ASSERT_NE(se, nullptr);
   Change(se, 3, 0, NewGrain(se, 3, 0));
   EXPECT_EQ(Requests(), (std::vector<Request>{Table(se, 3, false)}));
   EXPECT_EQ(se->metaData->tableChanges.dirtyRGTList.numDirtyGTs, 0u);
   EXPECT_EQ(se->metaData->tableChanges.dirtyGTList.numDirtyGTs, 0u);
   CloseConsistent(se, one);
}

TEST_F(SparseWriteBackTest, DelayToGTChangeWritesThePreviousTable)
{
   SparseExtent *se = OpenFresh("gt.rydk", DISKLIB_WRITE_METADATA_ON_GT_CHANGE);
   ASSERT_NE(se, nullptr);
   Change(se, 3, 0, 1);
   Change(se, 3, 1, 1);
   EXPECT_TRUE(Requests().empty());
   Change(se, 7, 0, 1);
   EXPECT_EQ(Requests(), (std::vector<Request>{Table(se, 3, true), Table(se, 3, false)}));
   TableChanges &tc = se->metaData->tableChanges;
   EXPECT_EQ(tc.dirtyGTList.numDirtyGTs, 1u);
   EXPECT_EQ(tc.dirtyGTList.dirtyGTs[7], 1);
   EXPECT_EQ(tc.dirtyRGTList.dirtyGTs[7], 1);

   // Table 7 goes out with the close, before the clean mark.
   Request r7 = Table(se, 7, true), p7 = Table(se, 7, false);
   Requests().clear();
   ASSERT_TRUE(DiskLib_IsSuccess(Close(se)));
   EXPECT_EQ(Requests(), (std::vector<Request>{r7, p7, kSync, {OP_WRITE, 0, 512}}));
}

TEST_F(SparseWriteBackTest, DelayToNChangesFlushesAtTheThreshold)
{
   diskLibMiscOptions.maxChangesBeforeFlush = 5;
   std::string path;
   SparseExtent *se = OpenFresh("n.rydk", DISKLIB_WRITE_METADATA_ON_N_CHANGES, &path);
   ASSERT_NE(se, nullptr);
   for (uint32_t i = 0; i < 4; i++) {
      Change(se, i, 5, 1);
   }
   EXPECT_TRUE(Requests().empty());
   Change(se, 4, 5, 1);
   // Tables 0-4 lie one after another: one write per side.
   EXPECT_EQ(Requests(),
             (std::vector<Request>{Table(se, 0, true, 5), Table(se, 0, false, 5)}));
   EXPECT_EQ(se->metaData->tableChanges.numGTChanges, 0u);
   EXPECT_EQ(se->metaData->tableChanges.dirtyGTList.numDirtyGTs, 0u);
   CloseConsistent(se, path);
}

TEST_F(SparseWriteBackTest, FlushBatchesTablesAdjacentInTheFile)
{
   SparseExtent *se = OpenFresh("runs.rydk", DISKLIB_WRITE_METADATA_ON_FLUSH);
   ASSERT_NE(se, nullptr);
   for (uint32_t i : {9u, 5u, 4u, 6u}) {
      Change(se, i, 0, 1);
   }
   EXPECT_TRUE(Requests().empty());
   ASSERT_TRUE(DiskLib_IsSuccess(SparseExtentFlushAllTableChanges(se, TRUE)));
   EXPECT_EQ(Requests(), (std::vector<Request>{Table(se, 4, true, 3), Table(se, 9, true),
                                               Table(se, 4, false, 3), Table(se, 9, false)}));
   ASSERT_TRUE(DiskLib_IsSuccess(Close(se)));
}

TEST_F(SparseWriteBackTest, LargeOperationHintFlushesUnderTheOldPolicy)
{
   SparseExtent *se = OpenFresh("hint.rydk", DISKLIB_WRITE_METADATA_ON_GT_CHANGE);
   ASSERT_NE(se, nullptr);
   Change(se, 2, 0, 1);
   ASSERT_TRUE(DiskLib_IsSuccess(SparseSetPerformanceHint(&se->hdr, DISKLIB_LARGE_OP_USAGE)));
   EXPECT_EQ(Requests(), (std::vector<Request>{Table(se, 2, true), Table(se, 2, false)}));
   Requests().clear();
   Change(se, 3, 0, 1);
   Change(se, 5, 0, 1);   // big jobs delay to the flush: no previous-table write
   EXPECT_TRUE(Requests().empty());
   ASSERT_TRUE(DiskLib_IsSuccess(Close(se)));
}

// A table write that fails is dirty again: the next flush reports it and
// writes the table once more, and nothing of the change is lost.
TEST_F(SparseWriteBackTest, FailedTableWriteIsRetriedAndReported)
{
   std::string path = Make("fail.rydk", kTen);
   SparseExtent *se = Open(path);
   ASSERT_NE(se, nullptr);
   ScriptedStep fail;
   fail.err = AIOMgr_MakeErrorErrno(EIO);
   uint32_t grain = NewGrain(se, 3, 0);
   // The table load and the redundant write succeed, the primary write fails.
   ScriptedAio().script = {ScriptedStep(), ScriptedStep(), fail};
   Change(se, 3, 0, grain);
   EXPECT_TRUE(LogHas("Failed to write GT 3. Requested 2048 byte(s)"));
   EXPECT_EQ(se->metaData->tableChanges.dirtyGTList.dirtyGTs[3], 1);

   Requests().clear();
   EXPECT_FALSE(DiskLib_IsSuccess(SparseExtentFlushAllTableChanges(se, TRUE)));
   EXPECT_EQ(Requests(), (std::vector<Request>{Table(se, 3, false)}));
   EXPECT_TRUE(DiskLib_IsSuccess(SparseExtentFlushAllTableChanges(se, TRUE)));
   CloseConsistent(se, path);
   EXPECT_EQ(Batch({{"map", path}})[0].out, "0.0 0.0\n3.0 3.0\n");
}

// A delayed table that cannot be written at close fails the close and
// leaves the unclean mark, so the next open checks the file.
TEST_F(SparseWriteBackTest, FailedTableWriteAtCloseKeepsTheUncleanMark)
{
   std::string path;
   SparseExtent *se = OpenFresh("close.rydk", DISKLIB_WRITE_METADATA_ON_FLUSH, &path);
   ASSERT_NE(se, nullptr);
   Change(se, 1, 0, 1);
   ScriptedStep late;
   late.defer = true;
   ScriptedStep fail = late;
   fail.shortBy = 512;
   ScriptedAio().script = {late, fail};
   EXPECT_FALSE(DiskLib_IsSuccess(Close(se)));
   EXPECT_EQ(ReadFile(path)[SPARSEHDR_UNCLEANSHUTDOWN], 1);
   EXPECT_TRUE(LogHas("Failed to write GT 1. Requested 2048 byte(s), returned 1536 byte(s)"));
}

// Runs of grains one transfer can serve, on grains of 128 sectors.
TEST_F(SparseWriteBackTest, CoalescedRunsAndTheirHints)
{
   std::string path = Make("runs128.rydk", {"--capacity", "131072", "--grain", "128",
                                            "--gtes", "512"});
   SparseExtent *se = Open(path);
   ASSERT_NE(se, nullptr);
   GrainMetaData *md = se->metaData;
   Load(se, 0);
   const uint32_t entries[] = {1024, 1152, 1280, 2048, 0, 0, 1, 1};
   for (uint32_t j = 0; j < 8; j++) {
      SparseGTCacheSetGTE(md->gtCache, 0, j, entries[j]);
   }
   for (uint32_t j = 10; j < 26; j++) {
      SparseGTCacheSetGTE(md->gtCache, 0, j, 4096 + (j - 10) * 128);
   }
   SparseGTCacheSetGTE(md->gtCache, 0, 511, 8192);
   const struct {
      SectorType s, n;
      bool coalesce;
      SectorType run;
      bool split, merged;
   } cases[] = {
      {0, 512, true, 384, true, false},       // the fourth grain lies elsewhere
      {384, 128, true, 128, false, false},
      {0, 300, true, 300, false, true},       // one run covers it all
      {10, 50, true, 50, false, false},       // inside one grain
      {0, 512, false, 128, false, false},
      {512, 512, true, 256, false, false},    // two not allocated, then zeroed
      {768, 512, true, 256, false, false},    // two zeroed, then not allocated
      {1280, 2048, true, 1280, false, false}, // at most ten grains
      {511 * 128, 256, true, 128, false, false},  // never past the table
   };
   for (const auto &c : cases) {
      CompletionRecord cr{};
      EXPECT_EQ(SparseExtentCoalesceGrains(c.s, c.n, md, c.coalesce, &cr), c.run) << c.s;
      EXPECT_EQ(cr.splitIO != FALSE, c.split) << c.s;
      EXPECT_EQ(cr.mergedIO != FALSE, c.merged) << c.s;
   }
   // Nothing was reported as changed: the close writes no table, and as
   // nothing was written since the clean open it needs no sync either.
   Requests().clear();
   ASSERT_TRUE(DiskLib_IsSuccess(Close(se)));
   EXPECT_EQ(Requests(), (std::vector<Request>{{OP_WRITE, 0, 512}}));
}

struct Done {
   DiskLibError err = DISKLIBERR_ASYNC;
   static void Cb(void *data, DiskLibError err) { ((Done *)data)->err = err; }
};

// Without a parent (a copy target) a new grain is the data and zeros after
// it; with zeroed entries allowed, a write of shared zeros stores nothing.
TEST_F(SparseWriteBackTest, CopyTargetGrainsAndZeroedEntries)
{
   std::vector<std::string> opts = kTen;
   opts.insert(opts.end(), {"--hdr", "flags=7"});
   std::string path = Make("copy.rydk", opts);
   SparseExtent *se = Open(path);
   ASSERT_NE(se, nullptr);
   std::vector<uint32_t> data(4 * 512 / 4, 0xC0FFEE00u);
   const struct {
      SectorType start;
      void *base;
   } writes[] = {
      {16, data.data()},
      {32, (void *)DiskLib_ZeroBuffer()},
   };
   SectorType end = se->lastSector;
   for (const auto &w : writes) {
      struct iovec e = {w.base, 4 * 512};
      VMIOVec v = Vec(FALSE, w.start, &e, 1);
      Done d;
      CompletionRecord cr{};
      cr.numBytes = v.numBytes;
      cr.cb = Done::Cb;
      cr.cbData = &d;
      ASSERT_EQ(sparseExtentInterface.DoRWv(&se->hdr, SPARSE_NO_PARENT_CHAIN, &v, &cr),
                DISKLIBERR_ASYNC);
      EXPECT_EQ(d.err, DISKLIBERR_SUCCESS) << w.start;
   }
   // One table load, one grain, and two table writes per change.
   std::vector<Request> grains;
   for (const Request &r : Requests()) {
      if (r.bytes == 8 * 512) {
         grains.push_back(r);
      }
   }
   EXPECT_EQ(grains, (std::vector<Request>{{OP_WRITE, end * 512, 8 * 512}}));
   EXPECT_EQ(SparseGTCacheGetGTE(se->metaData->gtCache, 0, 4), (uint32_t)SPARSE_GTE_ZEROED);
   CloseConsistent(se, path);
   EXPECT_EQ(Batch({{"read", path, "15", "26"}})[0].out,
             "- c0ffee00 c0ffee00 c0ffee00 c0ffee00 00000000 00000000 00000000 00000000 "
             "- - - - - - - - z z z z z z z z -\n");
}

}  // namespace

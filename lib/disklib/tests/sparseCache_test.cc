// Grain directory and table caches: discarded zero tables, loading, waiters, pins.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/tests/sparseTestUtil.h"

namespace {

// Slots 0 and 1 stay all zero while slot 2 gets a single nonzero byte, so one cache holds both
// outcomes of compaction at once.
TEST(GCache, ZeroEntriesAreDiscardedAndRemadeOnWrite)
{
   GCache *c = GCache_Create(3, 2048);
   for (uint32_t i = 0; i < 3; i++) {
      void *b = GCache_Insert(c, i, NULL, NULL);
      EXPECT_EQ((uintptr_t)b % 4096, 0u);
      EXPECT_TRUE(Util_BufferIsEmpty(b, 2048));
   }
   ((uint8_t *)GCache_Get(c, 2))[2047] = 1;

   // Slot 2 differs from zero only in byte 2047, the last of its 2048, so a zero check that
   // stopped short of the end would discard it and lose data.
   GCache_Compact(c, 0);
   GCache_Compact(c, 1);
   GCache_Compact(c, 2);
   ASSERT_NE(c->zeroEntry, nullptr);
   EXPECT_EQ(c->entries[0], GCACHE_DISCARDED);
   EXPECT_EQ(c->entries[1], GCACHE_DISCARDED);
   EXPECT_NE(c->entries[2], GCACHE_DISCARDED);   // not all zero: kept
   EXPECT_EQ(GCache_Get(c, 0), c->zeroEntry);
   EXPECT_TRUE(GCache_IsPresent(c, 1));

   // A discarded slot needs a private buffer before it is written: a store into zeroEntry would
   // show up in every other discarded slot. The new buffer must be zeroed and 4096-aligned just
   // like one from GCache_Insert.
   uint8_t *w = (uint8_t *)GCache_GetForWrite(c, 0);
   EXPECT_NE(w, c->zeroEntry);
   EXPECT_EQ((uintptr_t)w % 4096, 0u);
   EXPECT_TRUE(Util_BufferIsEmpty(w, 2048));
   w[5] = 9;
   EXPECT_EQ(GCache_Get(c, 0), w);
   // The shared zero entry and the other discarded entry still read zeros.
   EXPECT_TRUE(Util_BufferIsEmpty(GCache_Get(c, 1), 2048));
   GCache_Destroy(c);
}

// EXPECT_DEATH runs each block in a child process and matches "ASSERT" against its stderr, so the
// caches created here never exist in the test process.
TEST(GCache, BrokenRulesStopTheProgram)
{
   EXPECT_DEATH({
      GCache *c = GCache_Create(2, 512);
      GCache_Insert(c, 0, NULL, NULL);
      GCache_Insert(c, 0, NULL, NULL);
   }, "ASSERT");
   // Slot 1 has no pin to give back, so the count would drop below zero.
   EXPECT_DEATH({
      GCache *c = GCache_Create(2, 512);
      GCache_Unpin(c, 1);
   }, "ASSERT");
   EXPECT_DEATH({
      GCache *c = GCache_Create(2, 512);
      GCache_Insert(c, 1, NULL, NULL);
      GCache_Pin(c, 1);
      GCache_Destroy(c);
   }, "ASSERT");
   EXPECT_DEATH({
      // A zero table with I/O in flight on its buffer is never freed.
      GCache *c = GCache_Create(2, 512);
      GCache_Insert(c, 1, NULL, NULL);
      GCache_Pin(c, 1);
      GCache_Compact(c, 1);
   }, "ASSERT");
   // Two slots mean valid indexes 0 and 1; 2 is the first one out of range.
   EXPECT_DEATH({
      GCache *c = GCache_Create(2, 512);
      GCache_Get(c, 2);
   }, "ASSERT");
}

// Plays the sparse extent's part in a table load, split in two so that a test can look at the
// cache while the read is outstanding. There is one pendingBuffer_, so a load must be finished
// before the next is started.
class SparseCacheTest : public SparseTest {
protected:
   void OpenCaches(const std::vector<std::string> &opts)
   {
      ASSERT_TRUE(t_.Open(Make("c.rydk", opts)));
      ASSERT_TRUE(DiskLib_IsSuccess(SparseGDCacheInit(&t_.ext)));
      ASSERT_TRUE(DiskLib_IsSuccess(SparseGTCacheInit(&t_.md)));
      gt_ = t_.md.gtCache;
   }

   /* One load as the sparse extent drives it: pin, read, unpin, loaded, compact, wake. */
   struct Load {
      SparseCacheTest *test;
      uint32_t index;
   };

   // Runs inside SparseGTCacheInsertGT with the table's new buffer. It issues no read: the table
   // stays pinned and loading until FinishLoad fills the remembered buffer.
   static void StartLoad(void *data, void *buffer)
   {
      Load *l = (Load *)data;
      SparseCacheTest *t = l->test;
      SparseGTCacheGTPin(t->gt_, l->index);
      SparseGTCacheClearLoaded(t->gt_, l->index);
      t->pendingBuffer_ = buffer;
   }

   // The order matters. The unpin precedes compaction because compacting a pinned zero table
   // asserts. The table is marked loaded before the wake, which calls nobody while it is loading.
   // Compaction may free the buffer, so it also comes before the waiters run.
   void FinishLoad(uint32_t index)
   {
      SparseExtent *e = &t_.ext;
      uint32_t gde = SparseGDCacheGetGDE(t_.md.gdCache, index);
      ASSERT_TRUE(DiskLib_IsSuccess(SparseUtil_RWGT(e, OP_READ, gde, 1, (GTE *)pendingBuffer_)));
      SparseGTCacheGTUnpin(gt_, index);
      SparseGTCacheSetLoaded(gt_, index);
      Bool waiters = SparseGTCacheHasWaiters(gt_, index);
      SparseGTCacheGTCompact(gt_, index);
      if (waiters) {
         SparseGTCacheWakeWaiters(gt_, index);
      }
   }

   TestExtent t_;
   GTCache *gt_ = nullptr;
   void *pendingBuffer_ = nullptr;
};

TEST_F(SparseCacheTest, DirectoryFromTheFile)
{
   // A table covers 128 entries of 8 sectors, 1024 in all, so 4096 sectors need 4 tables. Each is
   // 128 * 4 = 512 bytes, one sector; with the directory at sector 6 and the tables right after
   // it, table 3 lies at 6 + 1 + 3 = 10.
   OpenCaches({"--capacity", "4096", "--no-redundant"});
   EXPECT_EQ(t_.md.gdCache->numGDEs, 4);
   EXPECT_EQ(t_.md.numGTEsPerGT, 128u);
   EXPECT_EQ(t_.md.grainSize, 8u);
   EXPECT_EQ(t_.md.gtSizeBytes, 512u);
   EXPECT_EQ(t_.md.gdOffset, 6u);
   EXPECT_EQ(SparseGDCacheGetGDE(t_.md.gdCache, 3), 10u);
   EXPECT_EQ(SparseGDCacheGetRGDE(&t_.ext, 3), 5u);
   EXPECT_TRUE(SparseGDCacheGTIsAllocated(t_.md.gdCache, 0));
   EXPECT_DEATH(SparseGDCacheSetGDE(t_.md.gdCache, 0, 99), "ASSERT");
}

TEST_F(SparseCacheTest, LoadingTablesAndTheirGrainStates)
{
   // Table 0 holds GTEs 1 and an allocated grain; table 1 is all zero.
   OpenCaches({"--capacity", "4096", "--grains", "0.2", "--gte", "0.1=1", "--rgte", "0.1=1"});
   // 77 is a marker: it must survive the absent and loading answers, since a grain state is stored
   // only once the table is present.
   int state = 77;
   EXPECT_EQ(SparseGTCacheGetGTStatus(&t_.ext, 0, &state), GT_CACHE_ENTRY_IS_ABSENT);

   Load l0 = {this, 0};
   SparseGTCacheInsertGT(gt_, 0, StartLoad, &l0);
   EXPECT_EQ(SparseGTCacheGetGTStatus(&t_.ext, 0, &state), GT_CACHE_ENTRY_IS_LOADING);
   EXPECT_EQ(state, 77);
   FinishLoad(0);
   // With 8-sector grains these sectors fall in entries 0, 1 and 2. Sector 23 is the last of grain
   // 2, so the lookup must round down. Entry value 0 means unallocated, 1 zeroed, and the third
   // holds a real sector.
   struct { SectorType sector; int grainState; } rows[] = {
      {0, SPARSE_GRAIN_UNALLOCATED}, {8, SPARSE_GRAIN_ZEROED}, {16 + 7, SPARSE_GRAIN_ALLOCATED},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(SparseGTCacheGetGTStatus(&t_.ext, r.sector, &state), GT_CACHE_ENTRY_IS_PRESENT);
      EXPECT_EQ(state, r.grainState) << r.sector;
   }
   EXPECT_NE(gt_->store->entries[0], GCACHE_DISCARDED);

   // An all-zero table is freed after its read and answered from the shared zero table.
   Load l1 = {this, 1};
   Load l3 = {this, 3};
   SparseGTCacheInsertGT(gt_, 1, StartLoad, &l1);
   FinishLoad(1);
   SparseGTCacheInsertGT(gt_, 3, StartLoad, &l3);
   FinishLoad(3);
   EXPECT_EQ(gt_->store->entries[1], GCACHE_DISCARDED);
   EXPECT_TRUE(SparseGTCacheGTIsPresent(gt_, 1));
   EXPECT_EQ(SparseGTCacheGetGTE(gt_, 1, 5), 0u);
   // Table 1 starts at sector 1024 and 40 / 8 = 5, so this is the same entry 5 as above.
   EXPECT_EQ(SparseGTCacheGetGTStatus(&t_.ext, 1024 + 40, &state), GT_CACHE_ENTRY_IS_PRESENT);
   EXPECT_EQ(state, SPARSE_GRAIN_UNALLOCATED);

   // The first write gets a buffer of its own; the other discarded table still reads zeros.
   SparseGTCacheUpdateGTE(gt_, 1, 5, 5000);
   EXPECT_EQ(SparseGTCacheGetGTE(gt_, 1, 5), 5000u);
   EXPECT_EQ(SparseGTCacheGetGTE(gt_, 3, 5), 0u);
   EXPECT_EQ(gt_->store->entries[3], GCACHE_DISCARDED);
   EXPECT_EQ(SparseGTCacheGetGTStatus(&t_.ext, 1024 + 40, &state), GT_CACHE_ENTRY_IS_PRESENT);
   EXPECT_EQ(state, SPARSE_GRAIN_ALLOCATED);
   GTE *w = SparseGTCacheGetGTForWrite(gt_, 3);
   EXPECT_NE((void *)w, gt_->store->zeroEntry);

   // An allocated grain is never remapped; a zeroed one may be.
   SparseGTCacheUpdateGTE(gt_, 0, 1, 6000);
   EXPECT_DEATH(SparseGTCacheUpdateGTE(gt_, 0, 2, 7000), "ASSERT");
   EXPECT_DEATH(SparseGTCacheSetLoaded(gt_, 0), "ASSERT");
   EXPECT_DEATH(SparseGTCacheGetGTE(gt_, 2, 0), "ASSERT");   // never inserted
}

TEST_F(SparseCacheTest, WaitersWakeNewestFirstOnceLoaded)
{
   OpenCaches({"--capacity", "4096"});
   std::string order;
   struct Tag {
      std::string *order;
      char name;
      GTCache *gt;
      bool addAnother;
   };
   auto call = [](void *data) {
      Tag *t = (Tag *)data;
      t->order->push_back(t->name);
      if (t->addAnother) {
         // Static because the parked waiter keeps a pointer to it and is called after this
         // callback has returned.
         static Tag late;
         late = {t->order, 'L', t->gt, false};
         SparseGTCacheAddWaiter(t->gt, 2, [](void *d) {
            Tag *x = (Tag *)d;
            x->order->push_back(x->name);
         }, &late);
      }
   };
   Tag ta = {&order, 'A', gt_, false};
   Tag tb = {&order, 'B', gt_, true};
   Tag tc = {&order, 'C', gt_, false};
   SparseGTCacheAddWaiter(gt_, 2, call, &ta);
   // The waiter for table 1 sits between the two for table 2, so waking table 2 has to match on
   // the index and step over it.
   SparseGTCacheAddWaiter(gt_, 1, call, &tc);
   SparseGTCacheAddWaiter(gt_, 2, call, &tb);
   EXPECT_TRUE(SparseGTCacheHasWaiters(gt_, 2));
   EXPECT_FALSE(SparseGTCacheHasWaiters(gt_, 0));

   Load l2 = {this, 2};
   SparseGTCacheInsertGT(gt_, 2, StartLoad, &l2);
   SparseGTCacheWakeWaiters(gt_, 2);   // still loading: nobody is called
   EXPECT_EQ(order, "");
   EXPECT_EQ(gt_->store->pins[2], 1);
   FinishLoad(2);
   // B was added last; its callback parked L, which is found on the next search.
   EXPECT_EQ(order, "BLA");
   EXPECT_EQ(gt_->store->pins[2], 0);
   EXPECT_FALSE(SparseGTCacheHasWaiters(gt_, 2));
   EXPECT_TRUE(SparseGTCacheHasWaiters(gt_, 1));

   // Closing with a waiter parked is a programming error.
   EXPECT_DEATH(SparseGTCacheExit(gt_), "ASSERT");
   // The death test ran in a child, so C is still parked here, and loading table 1 releases it.
   Load l1 = {this, 1};
   SparseGTCacheInsertGT(gt_, 1, StartLoad, &l1);
   FinishLoad(1);
   EXPECT_EQ(order, "BLAC");
}

}  // namespace

// The data cache between a handle and its chain, and its read-ahead, over
// an in-memory extent whose transfers complete when the test says so.
#include <limits.h>

#include <algorithm>
#include <memory>

#include "disklib/tests/dataCacheFixture.h"
#include "disklib/tests/diskParamUtil.h"

namespace {

// Apart from the two sparse-disk tests, the tests issue vectors straight into a handle's cache and
// compare the buffers with an in-memory store that also logs the chain reads reaching it. With
// defer set, a transfer's completion waits in the store until a test runs it, so the state between
// issue and completion can be checked. Literal sector numbers in the tests lean on this page size:
// sectors 3 to 12 touch pages 0 and 1, which are sectors 0 to 15.
const uint32_t kPage = 8;   // the default page size in sectors

std::vector<uint8_t>
ReqBytes(const std::unique_ptr<DataCacheTest::Req> &r)
{
   return r->buf;
}

class CacheTest : public DataCacheTest {
protected:
   // The option has to be set before Open, since the cache is built from the options inside
   // DiskLib_Open. With read-ahead off, the store's log holds just the reads that requests caused,
   // so tests can compare it exactly.
   void SetUp() override
   {
      DataCacheTest::SetUp();
      diskLibMiscOptions.dataCacheMaxReadAheadSize = 0;   // the cache alone
   }
};

TEST_F(CacheTest, OpenCreatesCacheUnlessSizeZeroOrNoIO)
{
   Open(64);
   ASSERT_NE(Cache(), nullptr);
   // A page of 8 sectors is 1 << 3, and 64 sectors make 64 / 8 = 8 pages.
   EXPECT_EQ(Cache()->pageSizeShift, 3u);
   EXPECT_EQ(Cache()->pageCapacity, 8u);
   EXPECT_EQ(DiskLib_Close(handle_), DISKLIBERR_SUCCESS);

   DiskHandle h = NULL;
   // The descriptor written by Open is used again. The store still holds its 64 sectors, which
   // LateOpen checks the extent's size against.
   ASSERT_EQ(DiskLib_Open(Path("late.rydk").c_str(), DISKLIB_OPEN_NOIO, NULL, &h),
             DISKLIBERR_SUCCESS);
   EXPECT_EQ(h->dataCache, nullptr);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   diskLibMiscOptions.dataCacheMaxSize = 0;
   handle_ = NULL;
   Open(64);
   EXPECT_EQ(Cache(), nullptr);
}

TEST_F(CacheTest, HitCompletesInsideTheCallAndStaysAsync)
{
   Open(64);
   Late().defer = true;
   auto miss = Issue(TRUE, 3, 10);   // pages 0 and 1
   EXPECT_EQ(miss->ret, DISKLIBERR_ASYNC);
   EXPECT_EQ(miss->calls, 0);
   ASSERT_EQ(Late().reads.size(), 1u);   // one run over both pages
   EXPECT_EQ(Late().reads[0], std::make_pair((SectorType)0, (SectorType)16));
   Late().RunAll();
   EXPECT_EQ(miss->calls, 1);
   EXPECT_EQ(miss->err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReqBytes(miss), Stored(3, 10));

   // Sectors 1 to 14 lie inside the two cached pages though the first request asked for 3 to 12:
   // whole pages were read. As defer is still set, a call count of 1 means no chain transfer was
   // waited for. The return value stays DISKLIBERR_ASYNC, so a caller must be ready for its
   // callback to run before the call returns.
   auto hit = Issue(TRUE, 1, 14);
   EXPECT_EQ(hit->ret, DISKLIBERR_ASYNC);
   EXPECT_EQ(hit->calls, 1);
   EXPECT_EQ(hit->err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReqBytes(hit), Stored(1, 14));
   EXPECT_EQ(Late().reads.size(), 1u);
}

TEST_F(CacheTest, ReadsOfAPageInFlightWaitForThatRead)
{
   Open(64);
   Late().defer = true;
   auto a = Issue(TRUE, 0, 8);
   auto b = Issue(TRUE, 2, 3);
   // Sectors 6 to 9 straddle pages 0 and 1. Page 0 is already on its way for the first request, so
   // this one adds a read of page 1 alone, giving two reads for three requests.
   auto c = Issue(TRUE, 6, 4);   // also needs page 1
   EXPECT_EQ(Late().reads.size(), 2u);
   EXPECT_EQ(a->calls + b->calls + c->calls, 0);
   // Completions wait in issue order, so this runs the read of page 0. It finishes the two
   // requests inside that page, while the third still lacks page 1.
   Late().RunOne();
   EXPECT_EQ(a->calls, 1);
   EXPECT_EQ(b->calls, 1);
   EXPECT_EQ(c->calls, 0);
   Late().RunAll();
   EXPECT_EQ(c->calls, 1);
   EXPECT_EQ(ReqBytes(a), Stored(0, 8));
   EXPECT_EQ(ReqBytes(b), Stored(2, 3));
   EXPECT_EQ(ReqBytes(c), Stored(6, 4));
}

TEST_F(CacheTest, WriteDuringReadInFlightLeavesThePageWithTheWrittenBytes)
{
   struct {
      SectorType start;
      SectorType n;
   } cases[] = {{2, 3}, {0, 8}, {6, 4}};   // part of a page, the whole page (buffers swap), two pages
   for (const auto &c : cases) {
      Open(64);
      Late().defer = true;
      // Copied before the write is issued, because the store takes a write's bytes at issue and
      // not at completion.
      std::vector<uint8_t> before = Stored(0, 16);
      // The store takes its snapshot for this read now, so the completion later delivers the old
      // bytes. The cache has to keep those from replacing the newer written bytes in its pages.
      auto r = Issue(TRUE, 0, 16);
      auto w = Issue(FALSE, c.start, c.n, 0xAB);
      EXPECT_EQ(w->ret, DISKLIBERR_ASYNC);
      EXPECT_EQ(Stored(c.start, c.n), std::vector<uint8_t>(c.n * DISKLIB_SECTOR_SIZE, 0xAB))
         << "the write reaches the disk at once";
      Late().RunAll();
      EXPECT_EQ(r->err, DISKLIBERR_SUCCESS);
      EXPECT_EQ(w->err, DISKLIBERR_SUCCESS);
      EXPECT_EQ(ReqBytes(r), before) << "the read was issued first";
      // An unchanged read count shows that the next request is answered from the pages the racing
      // read and write left behind, so its bytes are the cache's own.
      size_t reads = Late().reads.size();
      auto again = Issue(TRUE, 0, 16);
      EXPECT_EQ(again->calls, 1);
      EXPECT_EQ(Late().reads.size(), reads);
      EXPECT_EQ(ReqBytes(again), Stored(0, 16)) << c.start << "+" << c.n;
      EXPECT_EQ(DiskLib_Close(handle_), DISKLIBERR_SUCCESS);
      // TearDown closes any handle that is not NULL, so one closed by the test is cleared here.
      handle_ = NULL;
   }
}

TEST_F(CacheTest, ReadBehindAnOverlappingWriteCompletesAfterIt)
{
   Open(64);
   // Issued before defer is set, so pages 0 and 1 are cached and settled, and the write is the one
   // transfer left waiting below.
   auto warm = Issue(TRUE, 0, 16);
   ASSERT_EQ(warm->calls, 1);
   Late().defer = true;
   auto w = Issue(FALSE, 4, 6, 0x5A);
   // This read overlaps the written sectors 4 to 9. Its buffer is filled at once with the new
   // bytes, but its callback is held until the write finishes, so success is not reported ahead of
   // the write it depends on.
   auto r = Issue(TRUE, 0, 16);
   auto apart = Issue(TRUE, 12, 2);   // page 1 but not the written sectors: no wait
   EXPECT_EQ(r->calls, 0);
   EXPECT_EQ(apart->calls, 1);
   EXPECT_EQ(ReqBytes(r), Stored(0, 16)) << "the new data is there already";
   Late().RunAll();
   EXPECT_EQ(w->calls, 1);
   EXPECT_EQ(r->calls, 1);
   EXPECT_EQ(r->err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReqBytes(r), Stored(0, 16));
}

TEST_F(CacheTest, AWriteWithoutDataZerosTheCachedBytes)
{
   Open(64);
   // The first round writes over settled pages, the second while the read that fills them is still
   // in flight.
   for (bool busy : {false, true}) {
      Late().defer = busy;
      auto warm = Issue(TRUE, 0, 16);
      // Built by hand because Issue supplies a buffer for each request. The entry has the no-data
      // base and length 0, while numBytes still counts all 6 sectors. Sectors 5 to 10 cover part
      // of page 0 and part of page 1, so both paths zero partial pages.
      struct iovec none = {DISKLIB_NODATA_BASE, 0};
      VMIOVec v = {};
      v.read = FALSE;
      v.startSector = 5;
      v.numSectors = 6;
      v.numBytes = 6 * DISKLIB_SECTOR_SIZE;   // as the frame counts a vector without data
      v.numEntries = 1;
      v.entries = &none;
      Req w;
      memset(&w.cr, 0, sizeof w.cr);
      w.cr.numBytes = v.numBytes;
      w.cr.cb = Req::Done;
      w.cr.cbData = &w;
      EXPECT_EQ(DataCache_RWv(handle_, &v, &w.cr), DISKLIBERR_ASYNC);
      // The record points at w on the stack, so the write must complete before w goes out of
      // scope.
      Late().RunAll();
      EXPECT_EQ(w.err, DISKLIBERR_SUCCESS);
      EXPECT_EQ(Stored(5, 6), std::vector<uint8_t>(6 * DISKLIB_SECTOR_SIZE, 0));
      Late().defer = false;
      auto r = Issue(TRUE, 0, 16);
      EXPECT_EQ(ReqBytes(r), Stored(0, 16)) << busy;
      // Reset refills the store behind the cache's back, which makes the cached pages stale. The
      // cache is therefore freed and built again from the same options.
      Late().Reset(64);
      DataCache_Free(handle_);   // start the next round with an empty cache
      DataCacheConfigParams p;
      DataCacheConfigFromOptions(&diskLibMiscOptions, &p);
      ASSERT_EQ(DataCache_Init(handle_, &p), DISKLIBERR_SUCCESS);
   }
}

TEST_F(CacheTest, RangeEndsAtTheLastSectorAndTheShortPageIsNotRecycled)
{
   Open(20);   // pages 0, 1 and the short page 2 of 4 sectors
   ASSERT_EQ(Cache()->pageCapacity, 3u);
   // Sectors 19 and 20 cross the end of a 20-sector disk. The error arrives through the callback,
   // inside the call, and no read reaches the store.
   auto past = Issue(TRUE, 19, 2);
   EXPECT_EQ(past->calls, 1);
   EXPECT_EQ(past->err, DISKLIBERR_OUTOFRANGE);
   EXPECT_TRUE(Late().reads.empty());
   auto beyond = Issue(TRUE, 20, 1);
   EXPECT_EQ(beyond->err, DISKLIBERR_OUTOFRANGE);

   // Sectors 12 to 19 need page 1 and the short page 2. The chain read is 8 + 4 = 12 sectors from
   // sector 8, so it stops at the capacity instead of at sector 24.
   auto last = Issue(TRUE, 12, 8);
   EXPECT_EQ(last->err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReqBytes(last), Stored(12, 8));
   ASSERT_EQ(Late().reads.size(), 1u);
   EXPECT_EQ(Late().reads[0], std::make_pair((SectorType)8, (SectorType)12));

   // A failed write drops the pages it overlaps: the full page is recycled, the short one is not.
   Late().err[19] = DISKLIBERR_FILEIO;
   auto w = Issue(FALSE, 18, 2, 1);
   EXPECT_EQ(w->err, DISKLIBERR_FILEIO);
   EXPECT_EQ(Cache()->freeEntries.pageCnt, 0);
   Late().err[19] = DISKLIBERR_SUCCESS;
   Late().err[9] = DISKLIBERR_FILEIO;
   // Sector 9 is in page 1, a full page, so the drop puts one entry on the free list. Page 0 was
   // not read in this test, which leaves the cache list empty.
   auto w2 = Issue(FALSE, 9, 1, 1);
   EXPECT_EQ(w2->err, DISKLIBERR_FILEIO);
   EXPECT_EQ(Cache()->freeEntries.pageCnt, 1);
   EXPECT_EQ(Cache()->cacheList.pageCnt, 0);
}

// A run holds an entry per page: a long miss is read in runs no longer than
// one vector transfer of the system takes, or the file kinds' reads fail.
TEST_F(CacheTest, ALongMissIsReadInRunsOfAtMostOneTransfer)
{
   // 1500 pages are 12000 sectors. With an IOV_MAX of 1024, as on Linux, the runs are 8192 and
   // 3808 sectors. The expected pair of reads holds while IOV_MAX is at least 750 and below 1500.
   const SectorType sectors = 1500 * kPage;
   Open(sectors);
   auto r = Issue(TRUE, 0, sectors);
   EXPECT_EQ(r->calls, 1);
   EXPECT_EQ(r->err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReqBytes(r), Stored(0, sectors));
   const SectorType run = (SectorType)IOV_MAX * kPage;
   EXPECT_EQ(Late().reads, (std::vector<std::pair<SectorType, SectorType>>{
                              { 0, run }, { run, sectors - run } }));
}

TEST_F(CacheTest, AReadErrorCompletesEveryWaiterOnce)
{
   Open(64);
   Late().defer = true;
   // Put in flight first so that the large request below waits on two separate transfers, one that
   // succeeds and one that fails.
   auto early = Issue(TRUE, 16, 8);   // page 2 alone
   Late().err[10] = DISKLIBERR_FILEIO;
   auto big = Issue(TRUE, 0, 24);      // pages 0, 1 in one run; waits on page 2
   // Sectors 1 and 2 are good themselves, but they wait on the run over pages 0 and 1, which fails
   // as a whole because of sector 10.
   auto small = Issue(TRUE, 1, 2);    // page 0
   EXPECT_EQ(Late().reads.size(), 2u);
   Late().RunAll();
   EXPECT_EQ(early->calls, 1);
   EXPECT_EQ(early->err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(big->calls, 1);
   EXPECT_EQ(big->err, DISKLIBERR_FILEIO);
   EXPECT_EQ(small->calls, 1);
   EXPECT_EQ(small->err, DISKLIBERR_FILEIO);

   // The failed pages are gone; the next read goes to the disk again.
   Late().err[10] = DISKLIBERR_SUCCESS;
   auto retry = Issue(TRUE, 0, 24);
   EXPECT_EQ(Late().reads.size(), 3u);
   Late().RunAll();
   EXPECT_EQ(retry->err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReqBytes(retry), Stored(0, 24));
}

TEST_F(CacheTest, EvictionKeepsTheListWithinItsLimit)
{
   diskLibMiscOptions.dataCacheMaxSize = 32;   // four pages
   Open(256);
   for (SectorType p = 0; p < 10; p++) {
      auto r = Issue(TRUE, p * kPage, kPage);
      EXPECT_EQ(ReqBytes(r), Stored(p * kPage, kPage));
   }
   EXPECT_EQ(Cache()->cacheList.pageCnt, 4);
   size_t reads = Late().reads.size();
   // Page 9 was read last and must still be cached, while page 0, the oldest of the ten, must have
   // been evicted and costs a new read.
   auto recent = Issue(TRUE, 9 * kPage, kPage);
   EXPECT_EQ(Late().reads.size(), reads);
   auto old = Issue(TRUE, 0, kPage);
   EXPECT_EQ(Late().reads.size(), reads + 1);
}

// One set of sizes for DataCache_Init, in sectors, with the result expected.
struct InitCase {
   uint64_t maxSize;
   uint32_t page;
   uint32_t minRA;
   uint32_t maxRA;
   DiskLibError want;
};

TEST_F(CacheTest, InitRefusesSizesOutsideTheirRanges)
{
   // A maximum size of 0 opens the handle without a cache, so each row can create its own and free
   // it again.
   diskLibMiscOptions.dataCacheMaxSize = 0;
   Open(64);
   // Refused page sizes include 12, which is not a power of two and so has no shift, and 256,
   // which is one and fits in the cache but is still too large.
   const InitCase cases[] = {
      {2048, 8, 0, 512, DISKLIBERR_SUCCESS},
      {2048, 2, 2, 2, DISKLIBERR_SUCCESS},
      {2048, 1, 0, 0, DISKLIBERR_INVAL},       // one sector: no page shift
      {2048, 0, 0, 0, DISKLIBERR_INVAL},
      {2048, 12, 0, 0, DISKLIBERR_INVAL},
      {2048, 256, 0, 0, DISKLIBERR_INVAL},
      {4, 8, 0, 0, DISKLIBERR_INVAL},          // smaller than a page
      {2048, 8, 0, 4, DISKLIBERR_INVAL},       // read-ahead below a page
      {64, 8, 0, 128, DISKLIBERR_INVAL},       // read-ahead above the cache
      {2048, 8, 4, 512, DISKLIBERR_INVAL},     // minimum below a page
      {2048, 8, 64, 32, DISKLIBERR_INVAL},     // minimum above the maximum
      {2048, 8, 64, 0, DISKLIBERR_INVAL},
   };
   for (const InitCase &c : cases) {
      DataCacheConfigParams p;
      // Starts from the defaults and not from the current options, in which SetUp has turned
      // read-ahead off.
      DataCacheConfigFromOptions(&defaultDiskLibMiscOptions, &p);
      p.dataCacheMaxSize = c.maxSize;
      p.dataCachePageSize = c.page;
      p.dataCacheMinReadAheadSize = c.minRA;
      p.dataCacheMaxReadAheadSize = c.maxRA;
      // A count of 0 shows when the parameters are adjusted: Init raises it to 1 in the caller's
      // copy and in the cache's on success, and leaves the caller's copy alone on refusal.
      p.dataCacheMaxRABusyCnt = 0;
      EXPECT_EQ(DataCache_Init(handle_, &p), c.want) << c.maxSize << " " << c.page << " " << c.minRA
                                                    << " " << c.maxRA;
      if (c.want == DISKLIBERR_SUCCESS) {
         ASSERT_NE(Cache(), nullptr);
         EXPECT_EQ(p.dataCacheMaxRABusyCnt, 1u) << "0 is taken as 1";
         EXPECT_EQ(Cache()->stats.confParams.dataCacheMaxRABusyCnt, 1u);
         DataCache_Free(handle_);
      } else {
         EXPECT_EQ(p.dataCacheMaxRABusyCnt, 0u);
      }
      EXPECT_EQ(Cache(), nullptr);
   }
   EXPECT_NE(LogText().find("DISKLIB-CACHE :Init: invalid page size 1\n"), std::string::npos);
}

// Works on real sparse disk files, so the LATE kind is not registered. Handles are local to each
// test, which closes them itself, as TearDown does not.
class CacheSparseTest : public DiskLibTest, public DiskParams {
protected:
   void SetUp() override
   {
      DiskLibTest::SetUp();
      AIOMgr_Cleanup();
      ASSERT_TRUE(DiskLib_Init());
   }
   void TearDown() override
   {
      DiskLib_Exit();
      DiskLibTest::TearDown();
   }
};

TEST_F(CacheSparseTest, PageSizeIsLoweredToTheGrain)
{
   std::string path = Path("g.rydk");
   DiskLibCreateParam cp = Param(CREATETYPE_MONOLITHICSPARSE, path, 2048);
   cp.u.monoSparse.grainSize = 8;
   ASSERT_EQ(DiskLib_Create(&cp, NULL, NULL), DISKLIBERR_SUCCESS);
   // Opened without a cache, so that the test can call Init with its own page size.
   diskLibMiscOptions.dataCacheMaxSize = 0;
   DiskHandle h = NULL;
   ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS);
   DataCacheConfigParams p;
   DataCacheConfigFromOptions(&defaultDiskLibMiscOptions, &p);
   // Twice the grain of 8 sectors. Init lowers it to 8 and writes the value back to the caller,
   // which leaves one page in each grain.
   p.dataCachePageSize = 16;
   ASSERT_EQ(DataCache_Init(h, &p), DISKLIBERR_SUCCESS);
   EXPECT_EQ(p.dataCachePageSize, 8u);
   EXPECT_EQ(h->dataCache->stats.confParams.dataCachePageSize, 8u);
   EXPECT_EQ(h->dataCache->pageSizeShift, 3u);
   EXPECT_EQ(h->dataCache->numPagesInGrain, 1u);

   // Data goes through the cache unchanged.
   std::vector<uint8_t> out(40 * DISKLIB_SECTOR_SIZE), in(out.size());
   for (size_t i = 0; i < out.size(); i++) {
      out[i] = (uint8_t)(i * 13 + 1);
   }
   // Sectors 6 to 45 begin and end inside a page, so partial pages at both ends are covered as
   // well as whole ones between.
   EXPECT_EQ(DiskLib_Write(h, 6, 40, out.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Read(h, 6, 40, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(in, out);
   EXPECT_EQ(DiskLib_Read(h, 6, 40, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(in, out);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(CacheSparseTest, AttachRecreatesTheChildsCache)
{
   std::string parent = Path("p.rydk");
   DiskLibCreateParam cp = Param(CREATETYPE_MONOLITHICSPARSE, parent, 2048);
   ASSERT_EQ(DiskLib_Create(&cp, NULL, NULL), DISKLIBERR_SUCCESS);
   DiskHandle ph = NULL;
   ASSERT_EQ(DiskLib_Open(parent.c_str(), 0, NULL, &ph), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> data(16 * DISKLIB_SECTOR_SIZE, 0x77), in(data.size());
   ASSERT_EQ(DiskLib_Write(ph, 100, 16, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   std::string child = Path("c.rydk");
   DiskLibCreateParam ccp = Param(CREATETYPE_MONOLITHICSPARSE, child, 2048);
   ASSERT_EQ(DiskLib_CreateChild(ph, &ccp), DISKLIBERR_SUCCESS);
   DiskHandle ch = NULL;
   ASSERT_EQ(DiskLib_Open(child.c_str(), 0, NULL, &ch), DISKLIBERR_SUCCESS);
   ASSERT_NE(ch->dataCache, nullptr);
   ASSERT_EQ(DiskLib_Attach(ph, ch), DISKLIBERR_SUCCESS);
   ASSERT_NE(ch->dataCache, nullptr);
   // The data was written through the parent before the child existed, so the child's new cache
   // has to be filled through the attached chain.
   EXPECT_EQ(DiskLib_Read(ch, 100, 16, in.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(in, data);
   EXPECT_EQ(DiskLib_Close(ch), DISKLIBERR_SUCCESS);
}

// Leaves read-ahead on, unlike CacheTest. Tests that need other sizes set the options before Open.
class ReadAheadTest : public DataCacheTest {};

/* A small seeded generator, so a random run replays exactly. */
struct Lcg {
   uint32_t seed;
   uint32_t operator()(uint32_t n)
   {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The low 8 bits are
      // dropped because they repeat after short periods. The result is in 0 to n - 1, and n must
      // not be 0.
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % n;
   }
};

TEST_F(ReadAheadTest, DefaultsGiveTheDocumentedWindow)
{
   Open(8192);
   const DataCacheRAConfig &c = Cache()->readAheadInfo.raConfig;
   // 64 pages are a window of 512 sectors, and one dispatch takes at most 16 of them, or 128
   // sectors.
   EXPECT_EQ(c.maxNumRAPages, 64u);
   EXPECT_EQ(c.minNumRAPages, 0u);
   EXPECT_EQ(c.maxDispatchRAPages, 16u);
   EXPECT_EQ(c.seqThreshold, 1u);
   EXPECT_EQ(c.minReqNumSectors, 32u);
   EXPECT_EQ(c.maxPageLowerLimit, 64);
   EXPECT_EQ(c.maxPageUpperLimit, 256);
   EXPECT_EQ(c.maxPageIncr, 64);
}

TEST_F(ReadAheadTest, SequentialOnePageReadsDoubleTheWindow)
{
   Open(8192);
   // The first read has no predecessor, so the window is 0. The second is sequential and opens it
   // at 1, and each further read doubles it until it stays at the maximum of 64 pages.
   const uint32_t want[] = {0, 1, 2, 4, 8, 16, 32, 64, 64, 64};
   for (size_t i = 0; i < sizeof want / sizeof want[0]; i++) {
      auto r = Issue(TRUE, i * kPage, kPage);
      ASSERT_EQ(r->err, DISKLIBERR_SUCCESS);
      EXPECT_EQ(ReqBytes(r), Stored(i * kPage, kPage));
      EXPECT_EQ(Cache()->readAheadInfo.numRAPages, want[i]) << i;
   }
   // Read-ahead runs never exceed the dispatch limit.
   for (const auto &rd : Late().reads) {

      // The log mixes the requests' own reads with read-ahead. Each request here is a single page,
      // so the bound can be applied to the whole log.
      EXPECT_LE(rd.second, 16u * kPage);
   }
}

TEST_F(ReadAheadTest, AContainedRequestLeavesTheWindow)
{
   Open(8192);
   for (SectorType p = 0; p < 4; p++) {
      // The returned request is destroyed at once. That works because defer is off and the
      // callback has run by then; a pending completion would write into freed memory.
      Issue(TRUE, p * kPage, kPage);
   }
   // A copy by value, good for its numbers alone. The links of its raList lead back to the list
   // head inside the cache, not to the one in the copy, so the list must not be walked from here.
   DataCacheRAInfo before = Cache()->readAheadInfo;
   size_t reads = Late().reads.size();
   // Sectors 26 to 28 lie inside page 3, which the last sequential read already covered. The last
   // start sector moves to 26, but the window stays put and nothing is read.
   auto inner = Issue(TRUE, 3 * kPage + 2, 3);
   EXPECT_EQ(inner->err, DISKLIBERR_SUCCESS);
   const DataCacheRAInfo &after = Cache()->readAheadInfo;
   EXPECT_EQ(after.firstRAPage, before.firstRAPage);
   EXPECT_EQ(after.lastRAPage, before.lastRAPage);
   EXPECT_EQ(after.numRAPages, before.numRAPages);
   EXPECT_EQ(after.lastStartSector, 3 * kPage + 2);
   EXPECT_EQ(Late().reads.size(), reads);
}

TEST_F(ReadAheadTest, ARandomRequestResetsAndDropsTheQueue)
{
   Open(8192);
   Late().defer = true;
   for (SectorType p = 0; p < 6; p++) {
      auto r = Issue(TRUE, p * kPage, kPage);
      // Runs until nothing is pending, including read-ahead that a completion dispatches on the
      // way.
      Late().RunAll();
      ASSERT_EQ(r->err, DISKLIBERR_SUCCESS);
   }
   ASSERT_GT(Cache()->readAheadInfo.numRAPages, 4u);
   // Hold the read-ahead in flight so that more stays queued.
   auto r = Issue(TRUE, 6 * kPage, kPage);
   ASSERT_GT(Cache()->dispatchList.pageCnt + Cache()->stats.numBusyRAs, 0);
   Late().RunAll();
   // Page 900 does not follow page 6, so the window falls to 0, queued pages are dropped and the
   // next window would start at page 901.
   auto jump = Issue(TRUE, 900 * kPage, kPage);
   EXPECT_EQ(Cache()->readAheadInfo.numRAPages, 0u);
   EXPECT_EQ(Cache()->dispatchList.pageCnt, 0);
   EXPECT_EQ(Cache()->readAheadInfo.firstRAPage, 901u);
   Late().RunAll();
   EXPECT_EQ(jump->err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReqBytes(jump), Stored(900 * kPage, kPage));
}

TEST_F(ReadAheadTest, NothingIsReadAtOrBeyondTheCapacity)
{
   Open(20 * kPage + 3);   // a short last page
   // Half-page requests up to sector 159. The disk has 163 sectors, so page 20 holds 3 of them and
   // is read by the request after the loop.
   for (SectorType s = 0; s + 4 <= 20 * kPage + 3; s += 4) {
      auto r = Issue(TRUE, s, 4);
      ASSERT_EQ(r->err, DISKLIBERR_SUCCESS);
      ASSERT_EQ(ReqBytes(r), Stored(s, 4));
      EXPECT_LE(Cache()->readAheadInfo.lastRAPage, Cache()->pageCapacity);
   }
   for (const auto &rd : Late().reads) {
      // The bound is 163 and not 168, the end of a full page 20: read-ahead of the last page must
      // be cut to its 3 sectors.
      EXPECT_LE(rd.first + rd.second, 20u * kPage + 3);
   }
   auto tail = Issue(TRUE, 20 * kPage, 3);
   EXPECT_EQ(ReqBytes(tail), Stored(20 * kPage, 3));
}

TEST_F(ReadAheadTest, OneReadAheadInFlightWhenTheBusyCountIsOne)
{
   // A configured count of 0 is taken as 1, so both rounds must behave alike.
   for (uint32_t busy : {0u, 1u}) {
      diskLibMiscOptions.dataCacheMaxRABusyCnt = busy;
      Open(8192);
      Late().defer = true;
      auto first = Issue(TRUE, 0, kPage);
      Late().RunAll();
      auto second = Issue(TRUE, kPage, kPage);   // sequential: page 2 queued behind this read
      Late().RunOne();                           // its completion dispatches page 2
      EXPECT_EQ(Cache()->stats.numBusyRAs, 1u);
      auto waiting = Issue(TRUE, 2 * kPage, kPage);   // waits on page 2, queues more
      EXPECT_GT(Cache()->dispatchList.pageCnt, 0);
      size_t reads = Late().reads.size();
      // Sector 4000 is far from the pages being read, so the write touches none of them. An
      // unchanged read count shows that the queue waits for the slot.
      auto other = Issue(FALSE, 4000, 1, 3);   // a write dispatches read-ahead: no slot
      EXPECT_EQ(Late().reads.size(), reads + 0);
      EXPECT_EQ(Cache()->stats.numBusyRAs, 1u);
      // The read of page 2 was issued before the write, so it is first in line. Its completion
      // frees the slot and the next queued run takes it.
      Late().RunOne();   // page 2: the next run goes out
      EXPECT_EQ(waiting->err, DISKLIBERR_SUCCESS);
      EXPECT_EQ(Late().reads.size(), reads + 1);
      EXPECT_EQ(Cache()->stats.numBusyRAs, 1u);
      Late().RunAll();
      EXPECT_EQ(DiskLib_Close(handle_), DISKLIBERR_SUCCESS);
      handle_ = NULL;
   }
}

TEST_F(ReadAheadTest, WritesDropReadAheadPagesAndReadsSeeTheirData)
{
   Open(8192);
   for (SectorType p = 0; p < 8; p++) {
      Issue(TRUE, p * kPage, kPage);
   }
   ASSERT_GT(Cache()->readAheadInfo.raList.pageCnt, 0);
   // Sectors 73 to 92 cover part of page 9, all of page 10 and part of page 11, pages that the
   // sequential reads have let read-ahead reach. The read below must show the new bytes there and
   // the old ones in page 8.
   auto w = Issue(FALSE, 9 * kPage + 1, 20, 0xEE);
   EXPECT_EQ(w->err, DISKLIBERR_SUCCESS);
   auto r = Issue(TRUE, 8 * kPage, 4 * kPage);
   EXPECT_EQ(ReqBytes(r), Stored(8 * kPage, 4 * kPage));
}

// Read-ahead walks only the pages a sequential reader's window gains: the
// same traffic with every earlier walk forgotten (so each request walks its
// whole window) makes the same chain reads and leaves the same lists; and
// whatever the walk records holds: its pages are there, and those on the
// read-ahead list lead it in descending order.
TEST_F(ReadAheadTest, WalkingOnlyTheNewPagesChangesNothing)
{
   struct Outcome {
      std::vector<std::pair<SectorType, SectorType>> reads;
      std::vector<uint64_t> raList, cacheList, queue;
   };
   // Lists a list's pages from its head. An entry carries two links, and the dispatch queue uses
   // the read link while the other lists use the cache link; the wrong choice would compute a
   // wrong entry address.
   auto pagesOf = [](const DataCacheList &l, bool readLink) {
      std::vector<uint64_t> pages;
      for (DataCacheListLink *li = l.pageList.next; li != &l.pageList; li = li->next) {
         DataCacheEntry *e = readLink ? DataCacheEntryOfReadLink(li) : DataCacheEntryOfCacheLink(li);
         pages.push_back(e->page);
      }
      return pages;
   };
   auto checkWalk = [&](DataCache *dc) {
      const DataCacheRAInfo &ra = dc->readAheadInfo;
      // A different generation means that entries have changed since the walk was recorded, so its
      // range promises nothing now.
      if (ra.walkedGen != dc->entryGen) {
         return;
      }
      std::vector<uint64_t> lead;
      for (uint64_t p = ra.walkedFirst; p < ra.walkedEnd; p++) {
         DataCacheEntry *e = DataCacheFindEntry(dc, p);
         ASSERT_NE(e, nullptr) << "walked page " << p << " is gone";
         if ((e->flags & DATACACHE_RA) != 0) {
            // Pages are visited upwards and each goes in front, so walked pages 4, 5 and 6 give 6,
            // 5, 4, the order expected at the head of the read-ahead list.
            lead.insert(lead.begin(), p);
         }
      }
      std::vector<uint64_t> raPages = pagesOf(ra.raList, false);
      ASSERT_GE(raPages.size(), lead.size());
      EXPECT_EQ(std::vector<uint64_t>(raPages.begin(), raPages.begin() + (long)lead.size()), lead);
   };
   const SectorType cap = 3000;
   // The default cache, and a small one that evicts.
   const struct {
      uint64_t maxSize;
      uint32_t maxRA;
   } configs[] = {{2048, 512}, {256, 128}};
   for (const auto &cfg : configs) {
      const uint64_t maxSize = cfg.maxSize;
      Outcome outcome[2];
      for (int forget = 0; forget < 2; forget++) {
         diskLibMiscOptions.dataCacheMaxSize = cfg.maxSize;
         diskLibMiscOptions.dataCacheMaxReadAheadSize = cfg.maxRA;
         Open(cap);
         ASSERT_NE(Cache(), nullptr);
         Late().defer = true;
         // Both rounds start from the same seed and so make the same traffic. How many numbers are
         // drawn also depends on what is pending, so once the rounds differ in that, the later
         // steps drift apart and the comparison shows it.
         Lcg rnd{777u + (uint32_t)maxSize};
         // Keeps each request alive until the end, since a pending completion writes into its
         // buffer and record.
         std::vector<std::unique_ptr<Req>> reqs;
         SectorType cursor = 0;
         for (int step = 0; step < 2000; step++) {
            uint32_t what = rnd(16);
            if (what < 3 && !Late().pending.empty()) {
               Late().RunAt(rnd((uint32_t)Late().pending.size()));
               continue;
            }
            // Mostly small sequential reads, over again from the start of a region.
            SectorType n = what < 12 ? 8 : 1 + rnd(40);
            SectorType start = what < 14 ? cursor : rnd((uint32_t)(cap - n));
            if (start + n > cap || rnd(40) == 0) {
               // Starts over at sector 0, 64, 128 or 192, so the same regions are read again while
               // some of their pages may still be cached.
               start = rnd(4) * 64;
            }
            cursor = start + n;
            if (forget) {
               // Moves the generation past the recorded one, so the next request cannot use the
               // earlier walk and goes over its whole window.
               Cache()->entryGen++;
            }
            reqs.push_back(Issue(rnd(12) != 0, start, n, (uint8_t)(1 + rnd(250))));
            if (!forget) {
               checkWalk(Cache());
            }
         }
         Late().RunAll();
         outcome[forget].reads = Late().reads;
         // The lists are collected before the close, which takes the cache with it.
         outcome[forget].raList = pagesOf(Cache()->readAheadInfo.raList, false);
         outcome[forget].cacheList = pagesOf(Cache()->cacheList, false);
         outcome[forget].queue = pagesOf(Cache()->dispatchList, true);
         EXPECT_EQ(DiskLib_Close(handle_), DISKLIBERR_SUCCESS);
         handle_ = NULL;
      }
      EXPECT_EQ(outcome[0].reads, outcome[1].reads) << maxSize;
      EXPECT_EQ(outcome[0].raList, outcome[1].raList) << maxSize;
      EXPECT_EQ(outcome[0].cacheList, outcome[1].cacheList) << maxSize;
      EXPECT_EQ(outcome[0].queue, outcome[1].queue) << maxSize;
   }
}

// Random reads and writes with completions in random order against a plain
// copy of the disk: a read that no write overlapped while it was pending
// returns the copy's bytes, and once everything settled, reading the whole
// disk through the cache gives what the store holds.
TEST_F(ReadAheadTest, RandomTrafficMatchesAPlainCopy)
{
   struct Config {
      uint64_t maxSize;
      uint32_t page;
      uint32_t maxRA;
      uint32_t busy;
   } configs[] = {{2048, 8, 512, 4}, {64, 8, 0, 4}, {64, 2, 32, 1}, {256, 16, 128, 2}};
   // 1000 sectors are 125 whole pages of 8 but 62.5 pages of 16, so the last configuration also
   // has a short last page.
   const SectorType cap = 1000;
   for (const Config &cfg : configs) {
      diskLibMiscOptions.dataCacheMaxSize = cfg.maxSize;
      diskLibMiscOptions.dataCachePageSize = cfg.page;
      diskLibMiscOptions.dataCacheMaxReadAheadSize = cfg.maxRA;
      diskLibMiscOptions.dataCacheMaxRABusyCnt = cfg.busy;
      Open(cap);
      Late().defer = true;
      // The plain copy follows the order of issue, as the store does, whatever order the
      // completions come in.
      std::vector<uint8_t> model = Late().data;
      // For a read, expect is the copy's content at issue. A tainted request overlapped a write
      // while one of the two was pending, so either the old or the new bytes may be returned and
      // its buffer is not compared.
      struct Pending {
         std::unique_ptr<Req> req;
         std::vector<uint8_t> expect;
         bool tainted;
      };
      std::vector<Pending> reqs;
      reqs.reserve(3000);
      std::vector<size_t> open;   // the requests of reqs not yet completed
      Lcg rnd{12345u + cfg.page};
      SectorType cursor = 0;
      for (int step = 0; step < 3000; step++) {
         uint32_t what = rnd(10);
         if (what < 4 && !Late().pending.empty()) {
            Late().RunAt(rnd((uint32_t)Late().pending.size()));
            continue;
         }
         SectorType n = 1 + rnd(24);
         SectorType start = what < 7 ? cursor : rnd((uint32_t)(cap - n));   // mostly sequential
         if (start + n > cap) {
            start = 0;
         }
         cursor = start + n;
         bool write = rnd(4) == 0;
         // Only requests still pending can overlap: completed ones leave the list for good.
         open.erase(std::remove_if(open.begin(), open.end(),
                                   [&](size_t i) { return reqs[i].req->calls != 0; }),
                    open.end());
         for (size_t i : open) {
            Pending &p = reqs[i];
            const VMIOVec &v = p.req->iov;
            // Overlap of half-open ranges: 10+5 and 15+3 only touch, as 15 < 15 is false. Two
            // reads do not disturb each other, so one side has to be a write.
            if (start < v.startSector + v.numSectors && v.startSector < start + n &&
                (write || !v.read)) {
               p.tainted = true;
            }
         }
         Pending p;
         p.tainted = false;
         // The loop above marks the earlier requests; this one marks the new request when it runs
         // into a write still pending.
         for (size_t i : open) {
            const VMIOVec &v = reqs[i].req->iov;
            if (!v.read && start < v.startSector + v.numSectors && v.startSector < start + n) {
               p.tainted = true;
            }
         }
         if (write) {
            uint8_t fill = (uint8_t)(1 + rnd(250));
            memset(model.data() + start * DISKLIB_SECTOR_SIZE, fill, n * DISKLIB_SECTOR_SIZE);
            p.req = Issue(FALSE, start, n, fill);
         } else {
            p.expect.assign(model.begin() + start * DISKLIB_SECTOR_SIZE,
                            model.begin() + (start + n) * DISKLIB_SECTOR_SIZE);
            p.req = Issue(TRUE, start, n);
         }
         // A request answered inside the call cannot overlap later ones, so it is not tracked as
         // open.
         if (p.req->calls == 0) {
            open.push_back(reqs.size());
         }
         reqs.push_back(std::move(p));
      }
      Late().RunAll();
      ASSERT_EQ(Late().data, model);
      for (const Pending &p : reqs) {
         ASSERT_EQ(p.req->calls, 1);
         ASSERT_EQ(p.req->err, DISKLIBERR_SUCCESS);
         if (p.req->iov.read && !p.tainted) {
            ASSERT_EQ(p.req->buf, p.expect) << p.req->iov.startSector << "+" << p.req->iov.numSectors;
         }
      }
      Late().defer = false;
      // Reads the whole disk in 20 pieces. This catches a stale cached page even where the read
      // that met the race was tainted and therefore not compared.
      for (SectorType s = 0; s < cap; s += 50) {
         auto r = Issue(TRUE, s, 50);
         ASSERT_EQ(ReqBytes(r), Stored(s, 50)) << "page cache went stale near sector " << s;
      }
      EXPECT_EQ(DiskLib_Close(handle_), DISKLIBERR_SUCCESS);
      handle_ = NULL;
   }
}

}  // namespace

// Sparse metadata helpers: sizes, header images, table I/O and the walk.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/tests/sparseTestUtil.h"

namespace {

// Each row is checked with tables allocated up front and dynamically. In the second case the size
// covers the directory alone, so the last column equals the directory's sectors.
TEST(SparseUtilSizes, CountsAndPlacement)
{
   // A table maps perGT grains, at four bytes an entry. Row two has 128 * 512 = 65536 sectors per
   // table, so three tables of 4 sectors plus a directory sector make 13. One more sector of
   // capacity, in row three, rounds up to a fourth table and 17.
   struct Row {
      SectorType capacity, grain;
      uint32_t perGT;
      SectorType gdes, gdSectors, gtSectors, meta, metaDynamic;
   } rows[] = {
      {1, 128, 512, 1, 1, 4, 5, 1},
      {128 * 512 * 3, 128, 512, 3, 1, 4, 13, 1},
      {128 * 512 * 3 + 1, 128, 512, 4, 1, 4, 17, 1},
      {16777216, 128, 512, 256, 2, 4, 1026, 2},   // 8 GiB
      {4096, 8, 128, 4, 1, 1, 5, 1},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.capacity);
      EXPECT_EQ(SparseUtilNumGDEs(r.capacity, r.grain, r.perGT), r.gdes);
      EXPECT_EQ(SparseUtilGDSizeInSectors(r.capacity, r.grain, r.perGT), r.gdSectors);
      EXPECT_EQ(SparseUtil_GTSizeInSectors(r.perGT), r.gtSectors);
      EXPECT_EQ(SparseUtilGrainMetadataSizeInSectors(r.capacity, r.grain, r.perGT, FALSE),
                r.meta);
      EXPECT_EQ(SparseUtilGrainMetadataSizeInSectors(r.capacity, r.grain, r.perGT, TRUE),
                r.metaDynamic);
   }
   EXPECT_EQ(SparseUtil_NumGTEs(129, 128), 2u);
   // The entry is the directory's start plus its length plus the tables before this one: 21 + 1 +
   // 4 * 2 = 30.
   EXPECT_EQ(SparseUtil_ComputeGDE(21, 1, 4, 2), 30u);
   // Cut to 32 bits, as a directory entry is.
   EXPECT_EQ(SparseUtil_ComputeGDE(((SectorType)1 << 32) + 5, 0, 1, 1), 6u);
}

TEST(SparseUtilSizes, CreateParameters)
{
   // These options are global, so the test starts from the defaults and puts them back at its end.
   // Expectations here don't abort on failure, so the restore still runs.
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   diskLibMiscOptions.defaultGTEsPerGT = 256;
   DiskLibExtentCreateParam ecp{};
   ecp.length = 256 * 128 * 2;
   ecp.type = TYPE_SPARSE;
   ecp.u.sparse.grainSize = 128;
   ecp.u.sparse.slt = SLTYPE_NOLEGACY;
   EXPECT_EQ(SparseUtil_NumGDEsFromEcp(&ecp), 2u);     // the configured table size
   // A table of 256 entries takes 1024 bytes, or 2 sectors; two of them follow a one-sector
   // directory.
   EXPECT_EQ(SparseUtil_GrainMetadataSizeInSectorsFromEcp(&ecp), 1u + 2 * 2);

   // A legacy child counts tables of 512 entries over the whole disk's capacity.
   LegacyCreateMagic magic{};
   magic.isRoot = FALSE;
   magic.totalCapacity = 512 * 128 * 5;
   ecp.u.sparse.slt = SLTYPE_LEGACY;
   ecp.u.sparse.legacyMagic = &magic;
   ecp.u.sparse.dynamicAllocGT = TRUE;
   EXPECT_EQ(SparseUtilGDCapacityFromEcp(&ecp), magic.totalCapacity);
   // 327680 sectors at 65536 per table give 5. The extent's own length of 65536 would give 1, and
   // the configured 256 entries per table would give 10.
   EXPECT_EQ(SparseUtil_NumGDEsFromEcp(&ecp), 5u);
   EXPECT_EQ(SparseUtil_GDSizeInSectorsFromEcp(&ecp), 1u);
   EXPECT_EQ(SparseUtil_GrainMetadataSizeInSectorsFromEcp(&ecp), 1u);
   magic.isRoot = TRUE;
   EXPECT_EQ(SparseUtilGDCapacityFromEcp(&ecp), ecp.length);
   diskLibMiscOptions = defaultDiskLibMiscOptions;
}

// Supplies a hand-built legacy image and a recording callback, so a walk can be judged by its
// order, its values and the number of reads it took.
class SparseUtilTest : public SparseTest {
protected:
   /*
    * A legacy file: root directory at sector 4 naming no table, then two
    * adjacent tables at sectors 5 and 9 whose entry 0 holds 100 + index.
    */
   std::string MakeLegacy()
   {
      // The header fills sectors 0 to 3, the directory sector 4, and the two tables of 512 entries
      // sectors 5 to 8 and 9 to 12, hence 13 sectors.
      std::vector<uint8_t> file(13 * 512, 0);
      LegacySparseHeader h;
      memset(&h, 0, sizeof h);
      LegacyHdr_SetMagicNumber(&h, LEGACY_MAGICNUMBER);
      LegacyHdr_SetVersion(&h, 3);
      LegacyHdr_SetFlags(&h, LEGACYFLAG_ROOT | LEGACYFLAG_VERSIONED);
      LegacyHdr_SetGrainSize(&h, 8);
      LegacyHdr_SetRootOffset(&h, 4);
      LegacyHdr_SetNumRootEntries(&h, 3);
      // Three tables of 512 grains of 8 sectors, which agrees with the three root entries set
      // above.
      LegacyHdr_SetTotalSectors(&h, 3 * 512 * 8);
      // A non-zero fill lets the header rewrite test tell preserved reserved bytes from cleared
      // ones.
      memset(h.bytes + LEGACYHDR_RESERVED, 0xC5, LEGACY_HEADER_SIZE - LEGACYHDR_RESERVED);
      memcpy(file.data(), h.bytes, sizeof h);
      GDE *gd = (GDE *)(file.data() + 4 * 512);
      SparseEntrySet(gd, 0, 0);
      SparseEntrySet(gd, 1, 5);
      SparseEntrySet(gd, 2, 9);
      SparseEntrySet((GTE *)(file.data() + 5 * 512), 0, 101);
      SparseEntrySet((GTE *)(file.data() + 9 * 512), 0, 102);
      std::string path = Path("legacy.rydk");
      WriteFile(path, file);
      return path;
   }

   // The vector keeps repeated and out-of-order visits visible, which the map alone would hide by
   // merging equal keys.
   struct Visit {
      std::vector<std::pair<uint32_t, uint32_t>> order;
      std::map<std::pair<uint32_t, uint32_t>, uint32_t> nonZero;
   };

   // The walk passes the start of the table, not the entry, so the callback indexes it with
   // gtIndex itself.
   static void Collect(SparseExtent *, uint32_t gdIndex, uint32_t gtIndex, const GTE *gt,
                       void *data)
   {
      Visit *v = (Visit *)data;
      v->order.push_back({gdIndex, gtIndex});
      if (SparseEntryGet(gt, gtIndex) != 0) {
         v->nonZero[{gdIndex, gtIndex}] = SparseEntryGet(gt, gtIndex);
      }
   }

   /* Opens path through the counting manager and walks it; the reads the walk took. */
   uint64_t ScanReads(TestExtent &t, const std::string &path, Visit *v, bool nonZero = false)
   {
      // The checks in this helper are EXPECT because ASSERT can't be used in a function that
      // returns a value.
      EXPECT_TRUE(t.Open(path, "Counting"));
      EXPECT_TRUE(DiskLib_IsSuccess(SparseGDCacheInit(&t.ext)));
      // Reset after the open and the directory load, so that their reads are left out of the
      // count.
      SparseCountingReset();
      EXPECT_TRUE(DiskLib_IsSuccess(nonZero ? SparseUtil_ScanNonZeroGTEs(&t.ext, Collect, v)
                                            : SparseUtil_ScanGTs(&t.ext, FALSE, Collect, v)));
      return SparseCounting().reads;
   }

   static void ExpectDirectoryOrder(const Visit &v, uint32_t tables, uint32_t perGT)
   {
      ASSERT_EQ(v.order.size(), (size_t)tables * perGT);
      for (size_t k = 0; k < v.order.size(); k++) {
         // Position k must be table k / perGT, entry k % perGT: with 128 entries, visit 130 is
         // table 1, entry 2.
         ASSERT_EQ(v.order[k].first, k / perGT);
         ASSERT_EQ(v.order[k].second, k % perGT);
      }
   }
};

TEST_F(SparseUtilTest, HeaderFieldsAtTheirOffsetsAndRewriteKeepsTheReservedBytes)
{
   std::string path = Make("a.rydk", {"--capacity", "100000", "--grain", "16", "--desc", "3",
                                      "--hdr", "uncleanShutdown=1", "--reserved-fill", "171"});
   TestExtent t;
   ASSERT_TRUE(t.Open(path));
   // This points at t.header, so the setters below change what it reads, and Close clears it.
   const SparseExtentHeader *h = t.ext.header;
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(SparseHdr_Version(h), 1u);
   EXPECT_EQ(SparseHdr_Flags(h), 3u);
   EXPECT_EQ(SparseHdr_Capacity(h), 100000u);
   EXPECT_EQ(SparseHdr_GrainSize(h), 16u);
   EXPECT_EQ(SparseHdr_DescriptorOffset(h), 1u);
   EXPECT_EQ(SparseHdr_DescriptorSize(h), 3u);
   EXPECT_EQ(SparseHdr_NumGTEsPerGT(h), 128u);
   // 49 tables of one sector and a directory of one sector per copy.
   EXPECT_EQ(SparseHdr_RgdOffset(h), 4u);
   // The directory copy at 4 takes 1 + 49 = 50 sectors, which puts the primary at 54. That one
   // ends at 104, and rounding up to the 16-sector grain gives 112.
   EXPECT_EQ(SparseHdr_GdOffset(h), 54u);
   EXPECT_EQ(SparseHdr_OverHead(h), 112u);
   EXPECT_EQ(SparseHdr_UncleanShutdown(h), 1);
   EXPECT_EQ(SparseHdr_NewlineChar(h, 2), '\r');

   // Eight different bytes make any mistake in byte order show up in the file.
   SparseHdr_SetGdOffset(&t.header, 0x0102030405060708ull);
   SparseHdr_SetUncleanShutdown(&t.header, 0);
   ASSERT_TRUE(DiskLib_IsSuccess(SparseUtil_WriteHeader(&t.ext)));
   t.Close();
   std::vector<uint8_t> raw = ReadFile(path);
   const uint8_t want[8] = {8, 7, 6, 5, 4, 3, 2, 1};
   EXPECT_EQ(memcmp(raw.data() + 56, want, 8), 0);
   EXPECT_EQ(raw[72], 0);
   for (size_t i = SPARSEHDR_RESERVED; i < 512; i++) {
      ASSERT_EQ(raw[i], 171) << i;
   }
}

TEST_F(SparseUtilTest, LegacyHeaderWriteStoresTheEndAndKeepsTheRest)
{
   std::string path = MakeLegacy();
   TestExtent t;
   ASSERT_TRUE(t.Open(path));
   ASSERT_NE(t.ext.legacyHeader, nullptr);
   EXPECT_EQ(SparseUtil_NumGDEsFromExtent(&t.ext), 3u);
   // Just the directory sector is counted for a legacy extent, although the file holds tables too.
   EXPECT_EQ(SparseUtil_GrainMetadataSizeInSectorsFromExtent(&t.ext), 1u);
   // The high half is set on purpose: the header field at byte 28 has 32 bits and must receive
   // 4242 alone.
   t.ext.lastSector = ((SectorType)7 << 32) | 4242;
   ASSERT_TRUE(DiskLib_IsSuccess(SparseUtil_WriteHeader(&t.ext)));
   t.Close();
   std::vector<uint8_t> raw = ReadFile(path);
   EXPECT_EQ(SparseGetLE32(raw.data() + 28), 4242u);
   for (size_t i = LEGACYHDR_RESERVED; i < 2048; i++) {
      ASSERT_EQ(raw[i], 0xC5) << i;
   }
}

TEST_F(SparseUtilTest, WriteGTETouchesTheRedundantTableOnlyWhenAsked)
{
   for (bool redundant : {true, false}) {
      SCOPED_TRACE(redundant);
      std::vector<std::string> opts = {"--grains", "0.0"};
      if (!redundant) {
         opts.push_back("--no-redundant");
      }
      std::string path = Make("w.rydk", opts);
      TestExtent t;
      ASSERT_TRUE(t.Open(path));
      // Entry 127 is the last in its one-sector table, at byte 508. No directory cache has been
      // set up, so the write must manage without one.
      ASSERT_TRUE(DiskLib_IsSuccess(SparseUtil_WriteGTE(&t.ext, 2, 127, 777)));
      t.Close();
      std::vector<uint8_t> raw = ReadFile(path);
      // Directory at 6, tables of one sector each from 7; the redundant copy 5 lower.
      EXPECT_EQ(SparseGetLE32(raw.data() + 9 * 512 + 127 * 4), 777u);
      // Without redundancy the same sector must stay zero, which shows the second write was
      // skipped.
      EXPECT_EQ(SparseGetLE32(raw.data() + 4 * 512 + 127 * 4), redundant ? 777u : 0u);
      EXPECT_EQ(SparseGetLE32(raw.data() + 7 * 512), 16u);   // untouched neighbour
   }
}

TEST_F(SparseUtilTest, IndexArithmetic)
{
   std::string path = Make("i.rydk", {"--capacity", "4096"});
   TestExtent t;
   ASSERT_TRUE(t.Open(path));
   ASSERT_TRUE(DiskLib_IsSuccess(SparseGDCacheInit(&t.ext)));
   // A non-zero extent offset shows which helpers use it: the index lookups take sectors relative
   // to the extent, while IndexToSector adds the offset.
   t.ext.offset = 1000;
   EXPECT_EQ(SparseUtil_GetGDIndex(3 * 1024 + 17, &t.md), 3u);
   // A table covers 128 * 8 = 1024 sectors. The remainder 17 falls in grain 2, whose first sector
   // is 16, so converting back yields 16 and not 17.
   EXPECT_EQ(SparseUtil_GetGTIndex(3 * 1024 + 17, &t.md), 2u);
   EXPECT_EQ(SparseUtil_IndexToSector(&t.ext, 3, 2), 1000u + 3 * 1024 + 16);
   // 4096 is the first sector past the end. The death check runs in a child process, so the test
   // itself carries on.
   EXPECT_DEATH(SparseUtil_GetGDIndex(4 * 1024, &t.md), "ASSERT");
}

TEST_F(SparseUtilTest, ScanGTsCoalescesAdjacentTables)
{
   // 33 tables end to end take a read of 32 and a read of 1.
   std::string path = Make("s.rydk", {"--capacity", std::to_string(33 * 1024), "--grains",
                                      "0.5,32.127"});
   TestExtent t;
   Visit v;
   EXPECT_EQ(ScanReads(t, path, &v), 2u);
   ExpectDirectoryOrder(v, 33, 128);
   // The header and two copies of 1 + 33 sectors end at 69, rounded up to 72 for the first grain;
   // the next is 8 sectors on, at 80.
   std::map<std::pair<uint32_t, uint32_t>, uint32_t> want = {{{0, 5}, 72}, {{32, 127}, 80}};
   EXPECT_EQ(v.nonZero, want);

   // Into the cache: every table becomes loaded and readable there.
   ASSERT_TRUE(DiskLib_IsSuccess(SparseGTCacheInit(&t.md)));
   Visit c;
   // Both caches must exist by now: ScanReads left the directory cache on t, and the table cache
   // was just made.
   ASSERT_TRUE(DiskLib_IsSuccess(SparseUtil_ScanGTs(&t.ext, TRUE, Collect, &c)));
   EXPECT_EQ(c.nonZero, want);
   EXPECT_TRUE(SparseGTCacheGTIsLoaded(t.md.gtCache, 32));
   EXPECT_EQ(SparseGTCacheGetGTE(t.md.gtCache, 32, 127), 80u);
}

TEST_F(SparseUtilTest, NonZeroScanSeesOnlyUsedEntriesWithTheSameReads)
{
   using Visited = std::vector<std::pair<uint32_t, uint32_t>>;
   std::string path = Make("n.rydk", {"--capacity", std::to_string(33 * 1024), "--grains",
                                      "0.5,0.6,32.127"});
   TestExtent t;
   Visit v;
   EXPECT_EQ(ScanReads(t, path, &v, true), 2u);
   // Three callbacks instead of 33 * 128 = 4224. The saving is in callbacks, not I/O, since a
   // table must be read before its empty entries can be skipped.
   EXPECT_EQ(v.order, (Visited{{0, 5}, {0, 6}, {32, 127}}));
   EXPECT_EQ(v.nonZero.size(), 3u);

   // A legacy table not made yet has no entry to see.
   TestExtent l;
   Visit lv;
   EXPECT_EQ(ScanReads(l, MakeLegacy(), &lv, true), 1u);
   EXPECT_EQ(lv.order, (Visited{{1, 0}, {2, 0}}));
}

TEST_F(SparseUtilTest, ScanGTsReadsEachRunOnItsOwn)
{
   // Table 2 moved into the fill before the grains: runs [0,1], [2], [3].
   std::string path = Make("r.rydk", {"--capacity", "4096", "--gde", "2=12"});
   TestExtent t;
   Visit v;
   // The tables sit at sectors 7, 8, 12 and 10. A read can join only neighbours on disk, yet the
   // callbacks must still come in directory order.
   EXPECT_EQ(ScanReads(t, path, &v), 3u);
   ExpectDirectoryOrder(v, 4, 128);
}

TEST_F(SparseUtilTest, ScanGTsOnAZeroDirectoryEntry)
{
   // A sparse file always has its tables: a 0 entry is a broken disk, not a crash.
   std::string path = Make("z.rydk", {"--capacity", "4096", "--gde", "1=0"});
   TestExtent t;
   ASSERT_TRUE(t.Open(path));
   // Loading the directory accepts the zero entry; it is the walk that reports it.
   ASSERT_TRUE(DiskLib_IsSuccess(SparseGDCacheInit(&t.ext)));
   Visit v;
   DiskLibError err = SparseUtil_ScanGTs(&t.ext, FALSE, Collect, &v);
   EXPECT_EQ(DiskLib_ErrorType(err), DISKLIBERR_INVALIDDISK);

   // In a legacy file it is a table not made yet: zeros, then one read for two tables.
   TestExtent l;
   Visit lv;
   EXPECT_EQ(ScanReads(l, MakeLegacy(), &lv), 1u);
   // The absent table still gets its 512 callbacks, so the walk makes 1536 in all.
   ExpectDirectoryOrder(lv, 3, 512);
   std::map<std::pair<uint32_t, uint32_t>, uint32_t> want = {{{1, 0}, 101}, {{2, 0}, 102}};
   EXPECT_EQ(lv.nonZero, want);
}

TEST_F(SparseUtilTest, ReadFailuresAreIOManagerErrors)
{
   std::string path = Make("f.rydk", {"--capacity", "4096"});
   TestExtent t;
   ASSERT_TRUE(t.Open(path, "Counting"));
   ASSERT_TRUE(DiskLib_IsSuccess(SparseGDCacheInit(&t.ext)));
   // Set after the open and the directory load, which must succeed, so the failure hits the walk's
   // table read. All four tables are adjacent and share that read, so no callback runs.
   SparseCounting().failAfter = 0;
   Visit v;
   DiskLibError err = SparseUtil_ScanGTs(&t.ext, FALSE, Collect, &v);
   EXPECT_FALSE(DiskLib_IsSuccess(err));
   EXPECT_TRUE(v.order.empty());
   EXPECT_TRUE(LogHas("failed to read 4 GTs, starting from #0"));

   // A failed directory read leaves no directory cache.
   TestExtent u;
   ASSERT_TRUE(u.Open(path, "Counting"));
   SparseCounting().failAfter = 0;
   EXPECT_FALSE(DiskLib_IsSuccess(SparseGDCacheInit(&u.ext)));
   // Close releases any non-null cache, so a failed load must leave the pointer null.
   EXPECT_EQ(u.md.gdCache, nullptr);
}

TEST_F(SparseUtilTest, Dumps)
{
   TestExtent l;
   ASSERT_TRUE(l.Open(MakeLegacy()));
   // Changes the header in memory only; the dump prints from that structure, not from the file.
   LegacyHdr_SetFlags(&l.legacy, 0x11);
   SparseUtil_DumpLegacyHeader("legacy.rydk", &l.legacy);
   EXPECT_TRUE(LogHas("\tflags: 0x11 : ROOT VERSIONED \n"));
   EXPECT_TRUE(LogHas("\tmagicNumber: 0x44574f43 (COWD)\n"));

   std::string path = Make("d.rydk", {"--grains", "1.3"});
   TestExtent t;
   ASSERT_TRUE(t.Open(path));
   SparseUtil_DumpExtent(&t.ext);
   std::string log = LogText();
   // The first grain starts at sector 16 and takes 8, so the file is 24 * 512 = 12288 bytes.
   EXPECT_NE(log.find("Filesize=12288"), std::string::npos);
   EXPECT_EQ(Count(log, "Dumping Grain Table ("), 8u);   // four tables in each copy
   EXPECT_NE(log.find("= Redundant ="), std::string::npos);
   char row[64];
   // A row shows the index of its first entry and then four entries. Grain 1.3 is the fourth of
   // table 1, so its sector 16 comes last.
   snprintf(row, sizeof row, "%4d:  %8u %8u %8u %8u", 0, 0u, 0u, 0u, 16u);
   EXPECT_NE(log.find(row), std::string::npos);
}

}  // namespace

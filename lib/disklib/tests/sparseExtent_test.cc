// Sparse extent: header recognition, open, close and metadata loading, on
// files made by the python writer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/sparseExtent.h"
#include "disklib/tests/sparseTestUtil.h"

namespace {

// Opens fixture files through sparseExtentInterface and compares three things: the error returned,
// the state of the open extent, and the bytes left on disk after the close. The fixtures come from
// the python writer, which can also plant bad header fields or table entries, so refusals are
// tested on files the library would not create itself. Several tests change the global
// diskLibMiscOptions between opens, and the order of those changes matters, because an open acts
// on the options in force at that moment.
class SparseExtentTest : public SparseTest {
protected:
   // Clears *obj before the call, so a pointer left from an earlier open cannot pass for the
   // result of this one.
   DiskLibError Open(const std::string &line, uint32_t flags, DiskLibObject **obj,
                     const char *base = "")
   {
      *obj = nullptr;
      return sparseExtentInterface.Open(flags, PERM_RW, line.c_str(), base, 8, 0, 0, NULL, obj);
   }
   // The 4096 in the line is fixed while the fixtures have capacities of their own, so the length
   // a test sees after an open, such as 3000, comes from the file's header and not from the line.
   DiskLibError OpenPath(const std::string &path, uint32_t flags, DiskLibObject **obj)
   {
      return Open("RW 4096 SPARSE \"" + path + "\"", flags, obj);
   }
   /* Several fixtures in one python run; returns their paths. */
   std::vector<std::string> MakeAll(
      const std::vector<std::pair<std::string, std::vector<std::string>>> &fixtures)
   {
      std::vector<std::vector<std::string>> cmds;
      std::vector<std::string> paths;
      for (const auto &f : fixtures) {
         paths.push_back(Path(f.first));
         cmds.push_back(MakeCommand(paths.back(), f.second));
      }
      for (const Result &r : Batch(cmds)) {
         EXPECT_EQ(r.status, 0) << r.out;
      }
      return paths;
   }
   static uint8_t HeaderByte(const std::string &path, size_t off) { return ReadFile(path)[off]; }
};

TEST_F(SparseExtentTest, SniffAndReadHeader)
{
   std::string path = Make("a.rydk", {"--capacity", "5000", "--desc", "20"});
   AIOHandle h = NULL;
   ASSERT_TRUE(AIOMgr_IsSuccess(
      AIOMgr_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN, "Simple")));
   uint64_t off = 0, size = 0;
   SectorType cap = 0;
   EXPECT_TRUE(SparseExtentIsSparseExtent(h, 0, &off, &size, &cap));
   EXPECT_EQ(off, 512u);
   EXPECT_EQ(size, 20u * 512);
   EXPECT_EQ(cap, 5000u);
   EXPECT_TRUE(SparseExtentIsSparseExtent(h, 0, NULL, NULL, NULL));
   // Sector 1 is the descriptor area: no header there.
   EXPECT_FALSE(SparseExtentIsSparseExtent(h, 1, NULL, NULL, NULL));
   // A deliberate nonsense value: the null check below then proves that the failed read itself
   // cleared the pointer. The read takes a byte offset, 512 for sector 1, where
   // SparseExtentIsSparseExtent takes a sector number.
   SparseExtentHeader *hdr = reinterpret_cast<SparseExtentHeader *>(1);
   EXPECT_EQ(DiskLib_ErrorType(SparseExtentReadSparseHeader(h, 512, &hdr)), DISKLIBERR_INVAL);
   EXPECT_EQ(hdr, nullptr);
   ASSERT_TRUE(DiskLib_IsSuccess(SparseExtentReadSparseHeader(h, 0, &hdr)));
   EXPECT_EQ(SparseHdr_Capacity(hdr), 5000u);
   free(hdr);
   // Past the end of the file: the read error comes back as it is.
   EXPECT_FALSE(DiskLib_IsSuccess(SparseExtentReadSparseHeader(h, 1u << 30, &hdr)));
   EXPECT_EQ(hdr, nullptr);
   AIOMgr_Close(h);
}

TEST_F(SparseExtentTest, TableSizeMustBeWholeSectors)
{
   // An entry takes 4 bytes, so a table fills whole sectors when the count is a multiple of 128:
   // 200 entries make 800 bytes and are refused, 128 make 512 and pass. Zero would satisfy that
   // division and has to be refused separately.
   const struct {
      uint32_t n;
      bool ok;
   } cases[] = {{0, false}, {64, false}, {100, false}, {200, false},
                {128, true}, {512, true}, {4096, true}};
   for (const auto &c : cases) {
      EXPECT_EQ(DiskLib_IsSuccess(SparseExtentCheckNumGTEsPerGT(c.n)), c.ok) << c.n;
      if (!c.ok) {
         EXPECT_EQ(DiskLib_ErrorType(SparseExtentCheckNumGTEsPerGT(c.n)),
                   DISKLIBERR_INVALIDDISK);
      }
   }
   // Such a file is refused at open, read-write or not, checked or not.
   // So is a grain size or capacity the table arithmetic cannot take.
   std::vector<std::string> p = MakeAll({{"gtes0.rydk", {"--hdr", "numGTEsPerGT=0"}},
                                         {"gtes100.rydk", {"--hdr", "numGTEsPerGT=100"}},
                                         {"grain0.rydk", {"--hdr", "grainSize=0"}},
                                         {"grain12.rydk", {"--hdr", "grainSize=12"}},
                                         {"cap.rydk", {"--hdr", "capacity=4294967296"}}});
   for (const std::string &path : p) {
      // A read-only open of a cleanly closed file skips the consistency check, so with
      // DISKLIB_OPEN_RDONLY the refusal must come from the header values themselves.
      for (uint32_t flags : {0u, (uint32_t)DISKLIB_OPEN_RDONLY}) {
         DiskLibObject *obj;
         EXPECT_EQ(DiskLib_ErrorType(OpenPath(path, flags, &obj)), DISKLIBERR_INVALIDDISK) << path;
         EXPECT_EQ(obj, nullptr);
      }
   }
}

TEST_F(SparseExtentTest, ReadWriteOpenMarksUncleanAndCloseClears)
{
   // The reserved header bytes get a nonzero fill, so a close that rebuilt the sector from known
   // fields, instead of writing back what was read, would show up in the comparison with before.
   std::string path = Make("rw.rydk", {"--capacity", "3000", "--grains", "0.0,1.3",
                                       "--reserved-fill", "171"});
   std::vector<uint8_t> before = ReadFile(path);
   DiskLibObject *obj;
   ASSERT_TRUE(DiskLib_IsSuccess(OpenPath(path, 0, &obj)));
   EXPECT_EQ(HeaderByte(path, SPARSEHDR_UNCLEANSHUTDOWN), 1);

   SparseExtent *se = reinterpret_cast<SparseExtent *>(obj);
   ASSERT_NE(se->metaData, nullptr);
   EXPECT_EQ(se->metaData->grainSize, 8u);
   EXPECT_EQ(se->metaData->gtSizeBytes, 128u * 4);
   // New grains are appended at lastSector, so it has to start at the end of the file; a smaller
   // value would put them over stored data.
   EXPECT_EQ(se->lastSector, before.size() / 512);
   EXPECT_EQ(*(void **)obj->clientData, obj);

   ExtentInfo *info = NULL;
   ASSERT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.GetInfo(obj, &info)));
   EXPECT_EQ(info->length, 3000u);
   EXPECT_EQ(info->spaceUsed, before.size());
   EXPECT_EQ(info->grainSize, 8u);
   EXPECT_EQ(info->extentType, TYPE_SPARSE);
   EXPECT_EQ(std::string(info->fileName), path);
   DiskLibExtentFreeInfo(info);

   ASSERT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.Close(obj)));
   // The whole sector went back as read: only the mark changed, and back again.
   EXPECT_EQ(ReadFile(path), before);
   EXPECT_EQ(Verify(path), "CONSISTENT\n");
}

TEST_F(SparseExtentTest, ReadOnlyOpenChecksOnlyAfterUncleanClose)
{
   // A grain entry pointing past the end of the file: the checker's finding.
   std::vector<std::string> p =
      MakeAll({{"clean.rydk", {"--gte", "0.0=end"}},
               {"unclean.rydk", {"--gte", "0.0=end", "--hdr", "uncleanShutdown=1"}},
               {"fine.rydk", {"--grains", "0.0", "--hdr", "uncleanShutdown=1"}}});
   const std::string &clean = p[0], &unclean = p[1], &fine = p[2];
   std::vector<uint8_t> before = ReadFile(clean);
   DiskLibObject *obj;

   // With a clean mark and a read-only open the bad entry goes unnoticed. The same file is refused
   // further down, once when opened read-write and once with the check forced by the option.
   ASSERT_TRUE(DiskLib_IsSuccess(OpenPath(clean, DISKLIB_OPEN_RDONLY, &obj)));
   ASSERT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.Close(obj)));
   EXPECT_EQ(ReadFile(clean), before);

   EXPECT_EQ(DiskLib_ErrorType(OpenPath(unclean, DISKLIB_OPEN_RDONLY, &obj)),
             DISKLIBERR_NEEDSREPAIR);
   EXPECT_TRUE(LogHas("Disk needs repair."));
   EXPECT_EQ(DiskLib_ErrorType(OpenPath(clean, 0, &obj)), DISKLIBERR_NEEDSREPAIR);
   EXPECT_EQ(ReadFile(clean), before);   // refused before anything was marked
   diskLibMiscOptions.sparseOpenForceCheck = TRUE;
   EXPECT_EQ(DiskLib_ErrorType(OpenPath(clean, DISKLIB_OPEN_RDONLY, &obj)),
             DISKLIBERR_NEEDSREPAIR);
   // Put back so that the next open runs the check because of the mark in the file and not because
   // of the option.
   diskLibMiscOptions.sparseOpenForceCheck = FALSE;

   // Unclean but consistent: opens, and a read-only close leaves the mark.
   ASSERT_TRUE(DiskLib_IsSuccess(OpenPath(fine, DISKLIB_OPEN_RDONLY, &obj)));
   ASSERT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.Close(obj)));
   EXPECT_EQ(HeaderByte(fine, SPARSEHDR_UNCLEANSHUTDOWN), 1);
}

TEST_F(SparseExtentTest, HeaderKindsAndVersions)
{
   std::vector<std::string> p =
      MakeAll({{"v2.rydk", {"--hdr", "version=2"}}, {"v3.rydk", {"--hdr", "version=3"}}});
   const std::string &v2 = p[0], &v3 = p[1];
   std::string cowd = Path("old.rydk");
   std::vector<uint8_t> legacy(4096, 0);
   SparseSetLE32(legacy.data(), LEGACY_MAGICNUMBER);
   WriteFile(cowd, legacy);
   std::string junk = Path("junk.rydk");
   WriteFile(junk, std::vector<uint8_t>(4096, 0x5a));
   std::string tiny = Path("tiny.rydk");
   WriteFile(tiny, std::vector<uint8_t>(100, 0));

   // v3.rydk is refused even with DISKLIB_OPEN_NOIO, where no metadata is loaded, so the version
   // has to be checked together with the header. Keep missing.rydk as the last case: the check of
   // the failed file name after the loop relies on it.
   const struct {
      std::string path;
      uint32_t flags;
      DiskLibErrorType want;
   } cases[] = {
      {v2, DISKLIB_OPEN_NOIO, DISKLIBERR_SUCCESS},
      {v2, 0, DISKLIBERR_SUCCESS},
      {v3, DISKLIB_OPEN_NOIO, DISKLIBERR_UNSUPPORTEDDISKVERSION},
      {v3, DISKLIB_OPEN_RDONLY, DISKLIBERR_UNSUPPORTEDDISKVERSION},
      /* An older header with grain size 0 cannot be read through. */
      {cowd, DISKLIB_OPEN_RDONLY, DISKLIBERR_INVALIDDISK},
      {junk, DISKLIB_OPEN_RDONLY, DISKLIBERR_INVALIDDISK},
      {Path("missing.rydk"), DISKLIB_OPEN_RDONLY, DISKLIBERR_FILENOTFOUND},
   };
   for (const auto &c : cases) {
      DiskLibObject *obj;
      DiskLibError err = OpenPath(c.path, c.flags, &obj);
      EXPECT_EQ(DiskLib_ErrorType(err), c.want) << c.path << " " << c.flags;
      if (DiskLib_IsSuccess(err)) {
         SparseExtent *se = reinterpret_cast<SparseExtent *>(obj);
         EXPECT_EQ(se->metaData == nullptr, (c.flags & DISKLIB_OPEN_NOIO) != 0);
         EXPECT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.Close(obj)));
      } else {
         EXPECT_EQ(obj, nullptr);
      }
   }
   DiskLibObject *obj;
   EXPECT_FALSE(DiskLib_IsSuccess(OpenPath(tiny, DISKLIB_OPEN_RDONLY, &obj)));
   // The short file exists, so its failure comes from reading the header and not from finding the
   // file. That kind of failure leaves the recorded name as the missing.rydk case set it.
   EXPECT_STREQ(DiskLib_GetFailedFileName(), Path("missing.rydk").c_str());
   EXPECT_TRUE(LogHas("Unsupported file header version."));
   EXPECT_TRUE(LogHas("Failed to load header."));
}

TEST_F(SparseExtentTest, BackingFileNameFromLine)
{
   std::string dir = Path("x");
   // Path joins the directory and the name with a slash, so dropping the two characters of /x
   // leaves the bare directory.
   dir.resize(dir.size() - 2);
   MakeAll({{"q\"x.rydk", {}}, {"plain.rydk", {}}});
   DiskLibObject *obj;
   // The name runs from the first double quote to the last one.
   ASSERT_TRUE(DiskLib_IsSuccess(Open("RW 4096 SPARSE \"q\"x.rydk\"", DISKLIB_OPEN_RDONLY,
                                      &obj, dir.c_str())));
   EXPECT_EQ(std::string(reinterpret_cast<SparseExtent *>(obj)->backingFile),
             dir + "/q\"x.rydk");
   ExtentInfo renamed = {};
   renamed.fileName = const_cast<char *>("other.rydk");
   EXPECT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.SetInfo(obj, &renamed)));
   EXPECT_STREQ(reinterpret_cast<SparseExtent *>(obj)->backingFile, "other.rydk");
   sparseExtentInterface.Close(obj);

   // A full path in the line stands on its own: were the base directory put in front of it, the
   // file would not be found.
   ASSERT_TRUE(DiskLib_IsSuccess(Open("RW 4096 SPARSE \"" + Path("plain.rydk") + "\"",
                                      DISKLIB_OPEN_RDONLY, &obj, "/nonexistent")));
   sparseExtentInterface.Close(obj);

   // With a single quote mark the first and the last are the same character and enclose nothing;
   // the second line has none at all. plain.rydk does exist in dir, so the error is about parsing
   // and not about a missing file.
   for (const char *line : {"RW 4096 SPARSE \"plain.rydk", "RW 4096 SPARSE plain.rydk"}) {
      EXPECT_EQ(DiskLib_ErrorType(Open(line, DISKLIB_OPEN_RDONLY, &obj, dir.c_str())),
                DISKLIBERR_INVAL)
         << line;
   }
   EXPECT_TRUE(LogHas("Failed to parse backing file name."));
}

TEST_F(SparseExtentTest, RedundantFlagFollowsOption)
{
   std::string path = Make("red.rydk", {"--capacity", "3000", "--grains", "0.0,2.5,1.1"});
   // Shared by the three lambdas: header() refills it from the disk and the two table helpers take
   // their offsets from it, so header() must run before them.
   SparseExtentHeader hdr;
   auto header = [&] {
      std::vector<uint8_t> raw = ReadFile(path);
      memcpy(hdr.bytes, raw.data(), sizeof hdr.bytes);
      return raw;
   };
   // With 128 entries of grain 8 a table spans 1024 sectors: 3 tables, one sector each.
   auto redundantTables = [&](const std::vector<uint8_t> &raw) {
      // The directory has three 4-byte entries and fits in one sector, so the tables start one
      // sector after it.
      size_t start = (SparseHdr_RgdOffset(&hdr) + 1) * 512;
      return std::vector<uint8_t>(raw.begin() + start, raw.begin() + start + 3 * 512);
   };
   auto primaryTables = [&](const std::vector<uint8_t> &raw) {
      size_t start = (SparseHdr_GdOffset(&hdr) + 1) * 512;
      return std::vector<uint8_t>(raw.begin() + start, raw.begin() + start + 3 * 512);
   };
   std::vector<uint8_t> raw = header();
   ASSERT_NE(SparseHdr_Flags(&hdr) & SPARSEFLAG_USE_REDUNDANT, 0u);
   std::vector<uint8_t> primary = primaryTables(raw);
   ASSERT_EQ(redundantTables(raw), primary);

   DiskLibObject *obj;
   diskLibMiscOptions.redundantGrainMetadata = FALSE;
   // A read-only open changes nothing.
   ASSERT_TRUE(DiskLib_IsSuccess(OpenPath(path, DISKLIB_OPEN_RDONLY, &obj)));
   sparseExtentInterface.Close(obj);
   EXPECT_EQ(ReadFile(path), raw);

   // With the option off, a read-write open and close clears the flag and zeroes the redundant
   // tables, while the primary ones stay as they were. The second session below has to rebuild the
   // redundant tables from those.
   ASSERT_TRUE(DiskLib_IsSuccess(OpenPath(path, 0, &obj)));
   ASSERT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.Close(obj)));
   raw = header();
   EXPECT_EQ(SparseHdr_Flags(&hdr) & SPARSEFLAG_USE_REDUNDANT, 0u);
   EXPECT_EQ(redundantTables(raw), std::vector<uint8_t>(3 * 512, 0));
   EXPECT_EQ(primaryTables(raw), primary);
   EXPECT_EQ(Verify(path), "CONSISTENT\n");

   diskLibMiscOptions.redundantGrainMetadata = TRUE;
   ASSERT_TRUE(DiskLib_IsSuccess(OpenPath(path, 0, &obj)));
   ASSERT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.Close(obj)));
   raw = header();
   EXPECT_NE(SparseHdr_Flags(&hdr) & SPARSEFLAG_USE_REDUNDANT, 0u);
   EXPECT_EQ(redundantTables(raw), primary);
   EXPECT_EQ(Verify(path), "CONSISTENT\n");
}

TEST_F(SparseExtentTest, ReadWriteOpenFailsWhenMarkCannotBeWritten)
{
   std::string path = Make("mark.rydk", {"--grains", "0.0"});
   std::vector<uint8_t> before = ReadFile(path);
   static char counting[] = "Counting";
   diskLibMiscOptions.defaultUnbufAioMgr = counting;
   DiskLibObject *obj;

   // A read-only open with the check forced does the same reads as a read-write
   // open before its mark, plus the directory read of the metadata load.
   diskLibMiscOptions.sparseOpenForceCheck = TRUE;
   SparseCountingReset();
   ASSERT_TRUE(DiskLib_IsSuccess(OpenPath(path, DISKLIB_OPEN_RDONLY, &obj)));
   uint64_t readsBeforeMark = SparseCounting().reads - 1;
   EXPECT_EQ(SparseCounting().writes, 0u);
   sparseExtentInterface.Close(obj);
   diskLibMiscOptions.sparseOpenForceCheck = FALSE;

   SparseCountingReset();
   // Lets through as many requests as there are reads before the mark, so the write of the mark is
   // the first to fail; with 5 such reads it would be the sixth request. This holds because no
   // write comes earlier in the open.
   SparseCounting().failAfter = (int64_t)readsBeforeMark;
   EXPECT_FALSE(DiskLib_IsSuccess(OpenPath(path, 0, &obj)));
   EXPECT_EQ(obj, nullptr);
   EXPECT_EQ(SparseCounting().reads, readsBeforeMark);
   EXPECT_EQ(SparseCounting().writes, 1u);   // the failed mark, nothing after it
   EXPECT_EQ(ReadFile(path), before);
   EXPECT_TRUE(LogHas("Failed to mark disk as unclean"));
}

TEST_F(SparseExtentTest, AllocatedGrainsAsBits)
{
   // Grain 8, 128 entries: entry 1.3 is grain 131 of the extent.
   std::string path = Make("alloc.rydk", {"--capacity", "3000", "--grains", "1.3,0.0"});
   DiskLibObject *obj;
   ASSERT_TRUE(DiskLib_IsSuccess(OpenPath(path, DISKLIB_OPEN_RDONLY, &obj)));
   // Entry 1.3 starts at sector 131 * 8 = 1048. At 4 sectors a bit that gives bits 262 and 263. At
   // 1 sector a bit it gives 1048 to 1055, which with 0 to 7 make the 16 bits counted below, so
   // that list stays empty. Zero sectors per bit yields the same bits as the grain size of 8.
   const struct {
      uint32_t sectorsPerBit;
      std::vector<uint32_t> bits;
   } cases[] = {{8, {0, 131}}, {0, {0, 131}}, {4, {0, 1, 262, 263}}, {1, {}}};
   for (const auto &c : cases) {
      // A new vector for each case, as bits set at one granularity would otherwise show up in the
      // next. 3000 bits are enough for the finest case, one bit per sector of capacity.
      BitVector *bv = BitVector_Alloc(3000);
      SectorType overhead = 0;
      ASSERT_TRUE(DiskLib_IsSuccess(
         sparseExtentInterface.GetAllocatedSize(obj, c.sectorsPerBit, bv, &overhead)));
      EXPECT_EQ(overhead, SparseHdr_OverHead(reinterpret_cast<SparseExtent *>(obj)->header));
      std::vector<uint32_t> set;
      for (uint32_t i = 0; i < 3000; i++) {
         if (BitVector_Test(bv, i)) {
            set.push_back(i);
         }
      }
      if (c.sectorsPerBit == 1) {
         EXPECT_EQ(set.size(), 16u);   // two grains of 8 sectors
      } else {
         EXPECT_EQ(set, c.bits) << c.sectorsPerBit;
      }
      BitVector_Free(bv);
   }
   sparseExtentInterface.Close(obj);
}

}  // namespace

// Dynamic and fixed images as read-only extents, checked against the
// python3 reader of the published layout.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibTestUtil.h"
#include "disklib/descriptorInt.h"
#include "disklib/vpcExtent.h"
#include "vhdFixture.h"

namespace {

using vhdfix::kBlockSectors;

// Builds image files in the test directory with the vhdfix helpers, then reaches them at three
// levels: directly through the two extent interfaces, through DescriptorOpen, and through
// DiskLib_Open. Extents opened with the Open helper go on open_ and are closed in TearDown, so the
// tests leave them open. Expected bytes come from a second implementation, run by Reader, or from
// the pattern that was written. The refusal tests rewrite one file, bad.vhd, for each case and
// expect both the open and the probe to reject it. The last two tests hand the AIO managers over
// to DiskLib_Init and close what they open themselves.
class VhdTest : public DiskLibTest {
protected:
   // Closes through each object's own interface, so dynamic and fixed extents can share one list.
   // The extents go before the base teardown because they still hold open file handles.
   void TearDown() override
   {
      for (DiskLibObject *obj : open_) {
         static_cast<const ExtentInterface *>(obj->iface)->Close(obj);
      }
      DiskLibTest::TearDown();
   }

   // Opens name as a one-extent image and registers it for TearDown. The default size of 0 asks
   // for no particular length, so the check against the image's capacity cannot fail; a non-zero
   // size plays the part of the sector count in a descriptor line.
   DiskLibError Open(const ExtentInterface &kind, const std::string &name, DiskLibObject **obj,
                     SectorType size = 0)
   {
      *obj = NULL;
      // The extent's open takes the file name from between the first pair of quotes, so d.vhd has
      // to be passed as "d.vhd" with the quotes included.
      std::string line = "\"" + name + "\"";
      DiskLibError err = kind.Open(DISKLIB_OPEN_BUFFERED, PERM_RW, line.c_str(), dir_.c_str(),
                                   LINKDOUBLE_TOPSIZE, 0, size, NULL, obj);
      // Both kinds store the object only on success, so after a refusal *obj is still NULL and
      // nothing is registered for closing.
      if (*obj != NULL) {
         open_.push_back(*obj);
      }
      return err;
   }

   // The reader's verdict line; the disk's bytes go to out.
   std::string Reader(const std::string &image, const std::string &out)
   {
      // Standard error is merged into the output, so a message from a failing script ends up in
      // the string the caller compares and shows in the test failure.
      std::string cmd = "'" QARSEN_TEST_PYTHON "' '" QARSEN_SOURCE_ROOT "/lib/disklib/tests/vhdReader.py' '" + image + "' '" + out + "' 2>&1";
      FILE *p = popen(cmd.c_str(), "r");
      std::string text;
      char buf[256];
      size_t n;
      // Reads until the pipe is drained. If popen fails the loop is skipped and the empty result
      // cannot match a verdict line.
      while (p != NULL && (n = fread(buf, 1, sizeof buf, p)) > 0) {
         text.append(buf, n);
      }
      if (p != NULL) {
         pclose(p);
      }
      return text;
   }

   // Reads the whole disk in requests of chunk sectors. The 0xEE fill makes sectors that no read
   // filled stand out, which a zero fill would hide because unset sectors are expected to be
   // zeros.
   std::vector<uint8_t> ReadAll(DiskLibObject *obj, SectorType capacity, SectorType chunk)
   {
      std::vector<uint8_t> got(capacity * kSector, 0xEE);
      for (SectorType s = 0; s < capacity; s += chunk) {
         // The last request is cut to what is left: with 16484 sectors and chunks of 777, 21 full
         // reads cover 16317 and the last one asks for 167.
         SectorType n = std::min(chunk, capacity - s);
         // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
         // that returns a value.
         EXPECT_EQ(LinkDouble_RW(obj, TRUE, s, n, &got[s * kSector]), DISKLIBERR_SUCCESS) << s;
      }
      return got;
   }

   // bad.vhd neither opens as kind nor passes its probe.
   void ExpectRefused(const ExtentInterface &kind, Bool (*probe)(AIOHandle, Bool *, Bool *),
                      DiskLibErrorType want, const char *what)
   {
      DiskLibObject *obj;
      EXPECT_EQ(DiskLib_ErrorType(Open(kind, "bad.vhd", &obj)), want) << what;
      EXPECT_EQ(obj, nullptr) << what;
      AIOHandle h;
      // The probe works on a bare AIO handle, so the file is opened again here. A failed ASSERT
      // leaves only this helper; the calling test goes on with its next case.
      ASSERT_TRUE(AIOMgr_IsSuccess(
         AIOMgr_Open(&h, Path("bad.vhd").c_str(), FILEIO_OPEN_ACCESS_READ, AIO_OPEN, NULL)));
      // The check is non-fatal so that the handle is still closed when the probe gives the wrong
      // answer.
      EXPECT_FALSE(probe(h, NULL, NULL)) << what;
      AIOMgr_Close(h);
   }

   std::vector<DiskLibObject *> open_;
};

// Four blocks and a bit: block 0 full, block 2 only bit 0, block 4 the
// last partial one with a scattered bitmap; 1 and 3 never written.
vhdfix::Dynamic
SampleDynamic()
{
   vhdfix::Dynamic d;
   d.currentSize = (4ull * kBlockSectors + 100) * kSector;
   vhdfix::Block full, one, scattered;
   full.bitmap.assign(kSector, 0xFF);
   full.data = vhdfix::Pattern(full.data.size(), 1);
   // Bits count from the most significant end, so 0x80 in byte 0 is data sector 0.
   one.bitmap[0] = 0x80;
   // The pattern fills the whole block although one bit is set, so a reader that ignored the
   // bitmap would return pattern bytes where zeros are due.
   one.data = vhdfix::Pattern(one.data.size(), 2);
   scattered.data = vhdfix::Pattern(scattered.data.size(), 3);
   // 0x5A is 01011010, which marks sectors 1, 3, 4 and 6 of the block.
   scattered.bitmap[0] = 0x5A;
   // Byte 5 covers sectors 40 to 47; 0x81 marks the two at its ends.
   scattered.bitmap[5] = 0x81;
   // Byte 12 starts at sector 96, so 0xF0 marks 96 to 99. Sector 99 is the last one inside the
   // 100-sector tail, which puts data at the very end of the disk.
   scattered.bitmap[12] = 0xF0;
   d.blocks[0] = full;
   d.blocks[2] = one;
   d.blocks[4] = scattered;
   return d;
}

// Reads the same image with three request sizes and compares every pass with the raw file from the
// reader, then checks the split between extent and parent, the bitmap handling and the reported
// facts.
TEST_F(VhdTest, DynamicReadsMatchTheReader)
{
   vhdfix::Dynamic d = SampleDynamic();
   WriteFile(Path("d.vhd"), d.Bytes());
   // The verdict is a precondition for the rest: it shows that the reader accepted the image and
   // saw 4 * 4096 + 100 = 16484 sectors before its output is used as the expected data.
   ASSERT_EQ(Reader(Path("d.vhd"), Path("d.raw")), "dynamic 16484\n");
   std::vector<uint8_t> want = ReadFile(Path("d.raw"));
   const SectorType capacity = 4 * kBlockSectors + 100;

   DiskLibObject *obj;
   ASSERT_EQ(Open(vpcSparseExtentInterface, "d.vhd", &obj, capacity), DISKLIBERR_SUCCESS)
      << LogText();
   // Odd chunks cross block boundaries (4090-4105 is split 6 + 10).
   for (SectorType chunk : { (SectorType)16, (SectorType)777, capacity }) {
      // The byte counts checked below are those of a single pass, so the counters must start again
      // for each chunk size.
      LinkDouble_Reset();
      std::vector<uint8_t> got = ReadAll(obj, capacity, chunk);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "chunk " << chunk;
      // Blocks 1 and 3 went to the parent link, the rest was read here.
      EXPECT_EQ(linkDoubleStats.notHereBytes, 2ull * kBlockSectors * kSector) << chunk;
      // Blocks 0 and 2 plus the 100-sector tail make 8292 sectors. Sectors with a clear bit count
      // as read here too, since the choice between extent and parent is made per block.
      EXPECT_EQ(linkDoubleStats.hereBytes, (2ull * kBlockSectors + 100) * kSector) << chunk;
   }

   // Only bit 0 of block 2: its first sector is data, the second zeros.
   std::vector<uint8_t> two(2 * kSector);
   // Sector 8192 is the first of block 2, so these two sectors fall on bits 0 and 1 of its bitmap.
   ASSERT_EQ(LinkDouble_RW(obj, TRUE, 2 * kBlockSectors, 2, two.data()), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> pat = vhdfix::Pattern(kSector, 2);
   EXPECT_TRUE(std::equal(pat.begin(), pat.end(), two.begin()));
   EXPECT_TRUE(std::all_of(two.begin() + kSector, two.end(), [](uint8_t b) { return b == 0; }));

   ExtentInfo *info = NULL;
   ASSERT_EQ(vpcSparseExtentInterface.GetInfo(obj, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->length, capacity);
   EXPECT_EQ(info->extentType, TYPE_VPCSPARSE);
   // Space used is the size of the whole file, with headers, table and bitmaps, not the amount of
   // disk data.
   EXPECT_EQ(info->spaceUsed, d.Bytes().size());
   EXPECT_EQ(std::string(info->fileName), Path("d.vhd"));
   DiskLibExtentFreeInfo(info);
}

// Chunks of 7 do not divide 300, so the last read is a short one of 6 sectors that ends right in
// front of the footer.
TEST_F(VhdTest, FixedReadsMatchTheReader)
{
   const SectorType capacity = 300;
   std::vector<uint8_t> data = vhdfix::Pattern(capacity * kSector, 9);
   WriteFile(Path("f.vhd"), vhdfix::Fixed(data, data.size()));
   ASSERT_EQ(Reader(Path("f.vhd"), Path("f.raw")), "fixed 300\n");

   DiskLibObject *obj;
   ASSERT_EQ(Open(vpcFlatExtentInterface, "f.vhd", &obj, capacity), DISKLIBERR_SUCCESS)
      << LogText();
   EXPECT_TRUE(ReadAll(obj, capacity, 7) == ReadFile(Path("f.raw")));
   std::vector<uint8_t> first(kSector);
   // Compares with the bytes that were written, so this check does not depend on the reader.
   ASSERT_EQ(LinkDouble_RW(obj, TRUE, 0, 1, first.data()), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));

   LegacyInfo *legacy = NULL;
   ASSERT_EQ(vpcFlatExtentInterface.GetLegacyInfo(obj, &legacy), DISKLIBERR_SUCCESS);
   EXPECT_EQ(legacy->totalCapacity, capacity);
   EXPECT_EQ(legacy->adapterType, ADAPTER_BUSLOGIC);
   EXPECT_EQ(legacy->u.root.heads, 16u);
   DiskLibFreeLegacyInfo(legacy);
}

// Tries writes on both kinds and then compares the files with their original bytes, since an error
// code alone would not show that nothing was written.
TEST_F(VhdTest, WritesAreRefused)
{
   vhdfix::Dynamic d = SampleDynamic();
   WriteFile(Path("d.vhd"), d.Bytes());
   std::vector<uint8_t> data = vhdfix::Pattern(8 * kSector, 4);
   WriteFile(Path("f.vhd"), vhdfix::Fixed(data, data.size()));
   DiskLibObject *dyn, *fixed;
   ASSERT_EQ(Open(vpcSparseExtentInterface, "d.vhd", &dyn), DISKLIBERR_SUCCESS);
   ASSERT_EQ(Open(vpcFlatExtentInterface, "f.vhd", &fixed), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> buf(4 * kSector, 0x55);
   EXPECT_EQ(DiskLib_ErrorType(LinkDouble_RW(dyn, FALSE, 0, 4, buf.data())), DISKLIBERR_RDONLY);
   // Sector 4096 opens block 1, which was never written. The refusal comes before the block
   // lookup, so the write is not passed on to the parent either.
   EXPECT_EQ(DiskLib_ErrorType(LinkDouble_RW(dyn, FALSE, kBlockSectors, 4, buf.data())),
             DISKLIBERR_RDONLY);
   EXPECT_EQ(DiskLib_ErrorType(LinkDouble_RW(fixed, FALSE, 0, 4, buf.data())),
             DISKLIBERR_RDONLY);
   EXPECT_TRUE(ReadFile(Path("d.vhd")) == d.Bytes());
   EXPECT_TRUE(ReadFile(Path("f.vhd")) == vhdfix::Fixed(data, data.size()));
}

// Damages one header field per case. Files shorter than the 1024 header bytes give INVAL; headers
// that were read but fail a check give INVALIDDISK.
TEST_F(VhdTest, CraftedDynamicHeadersAreRefused)
{
   struct Case {
      const char *what;
      void (*craft)(vhdfix::Dynamic &);
      DiskLibErrorType err;
   } cases[] = {
      { "footer cookie", [](vhdfix::Dynamic &d) { d.badFooterCookie = true; },
        DISKLIBERR_INVALIDDISK },
      { "dynamic cookie", [](vhdfix::Dynamic &d) { d.badDynamicCookie = true; },
        DISKLIBERR_INVALIDDISK },
      { "table elsewhere", [](vhdfix::Dynamic &d) { d.tableOffset = 2048; },
        DISKLIBERR_INVALIDDISK },
      { "1 MiB blocks", [](vhdfix::Dynamic &d) { d.blockSize = 1u << 20; },
        DISKLIBERR_INVALIDDISK },
      // A table too short for the capacity would be indexed past its end.
      { "short table", [](vhdfix::Dynamic &d) { d.maxEntries = 4; }, DISKLIBERR_INVALIDDISK },
      // A table longer than the file: no huge allocation, no read past the end.
      { "table past the file", [](vhdfix::Dynamic &d) { d.maxEntries = 0xFFFFFFFFu; },
        DISKLIBERR_INVALIDDISK },
      { "1023 bytes", [](vhdfix::Dynamic &d) { d.truncateTo = 1023; }, DISKLIBERR_INVAL },
   };
   // In the short table case 4 entries cover 16384 sectors, fewer than the 16484 claimed; 5 would
   // be enough. In the case after it the table would need about 17 GB of file.
   for (const Case &c : cases) {
      vhdfix::Dynamic d = SampleDynamic();
      // The header is checked before the table or a block is read, so the cases need no block data
      // and the files stay small.
      d.blocks.clear();
      c.craft(d);
      WriteFile(Path("bad.vhd"), d.Bytes());
      ExpectRefused(vpcSparseExtentInterface, VpcSparse_IsVpcSparse, c.err, c.what);
   }
   // This is the message of the INVALIDDISK cases; the 1023-byte file logs another reason. The
   // whole log is searched, so its position does not matter.
   EXPECT_NE(LogText().find("DISKLIB-VPCSPARSE: \"" + Path("bad.vhd") +
                            "\" : failed to open (15): Failed to load header.\n"),
             std::string::npos)
      << LogText();

   // The descriptor may not ask for more sectors than the image holds.
   vhdfix::Dynamic d = SampleDynamic();
   d.blocks.clear();
   WriteFile(Path("d.vhd"), d.Bytes());
   DiskLibObject *obj;
   // One sector more than the 16484 the image holds, the smallest size that must be refused.
   EXPECT_EQ(Open(vpcSparseExtentInterface, "d.vhd", &obj, 4 * kBlockSectors + 101),
             DISKLIBERR_INVALIDDISK);
   // The full error value is compared here, not just its type, so the file error inside the IOMGR
   // category is checked as well.
   EXPECT_EQ(Open(vpcSparseExtentInterface, "absent.vhd", &obj),
             DiskLib_MakeError(DISKLIBERR_IOMGR, AIOMgr_MakeErrorFromFileIO(
                                                    FILEIO_FILE_NOT_FOUND)));
   // Calls the interface directly because the Open helper would add the quotes whose absence is
   // being tested.
   EXPECT_EQ(vpcSparseExtentInterface.Open(0, PERM_RW, "no quotes", "", LINKDOUBLE_TOPSIZE, 0,
                                           0, NULL, &obj),
             DISKLIBERR_INVAL);
}

// Covers each footer check in turn, then the largest size that still passes.
TEST_F(VhdTest, CraftedFixedFootersAreRefused)
{
   std::vector<uint8_t> data = vhdfix::Pattern(8 * kSector, 5);
   struct Case {
      const char *what;
      std::vector<uint8_t> bytes;
      DiskLibErrorType err;
   } cases[] = {
      { "dynamic type", vhdfix::Fixed(data, data.size(), 3), DISKLIBERR_INVALIDDISK },
      // Current Size beyond the data in front of the footer.
      { "too large", vhdfix::Fixed(data, data.size() + 1), DISKLIBERR_INVALIDDISK },
      { "511 bytes", std::vector<uint8_t>(511, 0), DISKLIBERR_INVAL },
      { "no cookie", std::vector<uint8_t>(4096, 0), DISKLIBERR_INVALIDDISK },
   };
   // The "too large" case exceeds the data by one byte. Rounded down to sectors it would still
   // give 8, so it is caught only because the open compares bytes. The 4096 zero bytes are long
   // enough to hold a footer and fail on the cookie instead.
   for (const Case &c : cases) {
      WriteFile(Path("bad.vhd"), c.bytes);
      ExpectRefused(vpcFlatExtentInterface, VpcFlat_IsVpcFlat, c.err, c.what);
   }
   // Exactly the data in front of the footer is accepted.
   WriteFile(Path("ok.vhd"), vhdfix::Fixed(data, data.size()));
   DiskLibObject *obj;
   EXPECT_EQ(Open(vpcFlatExtentInterface, "ok.vhd", &obj), DISKLIBERR_SUCCESS);
}

// The cases sit on both sides of a step where the head or sector count changes: 507904 is exactly
// 1024 * 16 * 31, and one sector more moves to 63 sectors per track.
TEST_F(VhdTest, GeometryGuess)
{
   struct Case {
      SectorType capacity;
      uint32_t c, h, s;
   } cases[] = {
      { 20480, 41, 16, 31 },           // 10 MB
      { 507904, 1024, 16, 31 },
      { 507905, 503, 16, 63 },
      { 2097152, 520, 64, 63 },        // 1 GB
      { 8257537, 514, 255, 63 },
      { 1ull << 33, (uint32_t)((1ull << 33) / 16065), 255, 63 },
   };
   // Cylinders are rounded down: 507905 / (16 * 63) is 503.9 and gives 503, so the geometry may
   // cover slightly less than the capacity.
   for (const Case &c : cases) {
      uint32_t cyl, heads, sectors;
      VpcUtil_GuessGeometry(c.capacity, &cyl, &heads, &sectors);
      EXPECT_EQ(cyl, c.c) << c.capacity;
      EXPECT_EQ(heads, c.h) << c.capacity;
      EXPECT_EQ(sectors, c.s) << c.capacity;
   }
}

// A bare image file opens as a disk of one read-only extent with its facts.
TEST_F(VhdTest, BareImagesOpenAsDescriptors)
{
   WriteFile(Path("d.vhd"), SampleDynamic().Bytes());
   std::vector<uint8_t> data = vhdfix::Pattern(20480 * kSector, 6);
   WriteFile(Path("f.vhd"), vhdfix::Fixed(data, data.size()));
   // The cylinder strings follow from 16 heads and 31 sectors, 496 sectors per cylinder: 16484 /
   // 496 gives 33 and 20480 / 496 gives 41.
   struct Case {
      std::string file;
      DescriptorType type;
      DiskLibExtentType extent;
      SectorType capacity;
      const char *cylinders;
   } cases[] = {
      { Path("d.vhd"), DESCRIPTOR_VPCSPARSE, TYPE_VPCSPARSE, 4 * kBlockSectors + 100, "33" },
      { Path("f.vhd"), DESCRIPTOR_VPCFLAT, TYPE_VPCFLAT, 20480, "41" },
   };
   /* The disk library sets the AIO managers up itself. */
   AIOMgr_Cleanup();
   ASSERT_TRUE(DiskLib_Init());
   for (const Case &c : cases) {
      DescriptorInfo *desc = NULL;
      DiskLibObject *list = NULL;
      ASSERT_EQ(DescriptorOpen(c.file.c_str(), &desc, DISKLIB_OPEN_BUFFERED | DISKLIB_OPEN_RDONLY,
                               NULL, NULL, &list, NULL),
                DISKLIBERR_SUCCESS)
         << LogText();
      EXPECT_EQ(desc->type, c.type);
      // Fatal, because the next lines index the first extent.
      ASSERT_EQ(desc->numExtents, 1);
      EXPECT_EQ(desc->extentDescriptor[0].type, c.extent);
      EXPECT_EQ(desc->extentDescriptor[0].size, c.capacity);
      EXPECT_EQ(DescriptorLinkExtent(list)->length, c.capacity);
      EXPECT_EQ(desc->parentCID, DISKLIB_CID_NOPARENT);
      // The returned string belongs to the caller and is freed below.
      char *cyl = DDBGet(desc->ddb, "geometry.cylinders");
      EXPECT_STREQ(cyl, c.cylinders);
      free(cyl);
      DescriptorCloseExtentList(list);
      DescriptorFree(desc);

      /* The disk library opens the image as a read-only disk with its geometry. */
      DiskHandle disk = NULL;
      ASSERT_EQ(DiskLib_Open(c.file.c_str(), DISKLIB_OPEN_RDONLY, NULL, &disk), DISKLIBERR_SUCCESS)
         << LogText();
      std::vector<uint8_t> first(kSector);
      EXPECT_EQ(DiskLib_Read(disk, 0, 1, first.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      // The data vector holds the contents of the fixed image only, so the dynamic one is checked
      // just for a successful read.
      if (c.type == DESCRIPTOR_VPCFLAT) {
         EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
      }
      EXPECT_EQ(DiskLib_ErrorType(DiskLib_Write(disk, 0, 1, first.data(), NULL, NULL)),
                DISKLIBERR_RDONLY);
      EXPECT_EQ(DiskLib_Close(disk), DISKLIBERR_SUCCESS);
   }
   DiskLib_Exit();
}

// A text descriptor naming images opens them as its extents: a dynamic image
// and a fixed one behind it read as one disk, read-only whatever the line
// says, and the record writes the lines back with the same words.
TEST_F(VhdTest, TextDescriptorNamesImages)
{
   WriteFile(Path("d.vhd"), SampleDynamic().Bytes());
   ASSERT_EQ(Reader(Path("d.vhd"), Path("d.raw")), "dynamic 16484\n");
   std::vector<uint8_t> want = ReadFile(Path("d.raw"));
   // A megabyte behind the dynamic image: how extents chain shows at any size.
   const SectorType fixedSectors = 2048;
   std::vector<uint8_t> fixedData = vhdfix::Pattern(fixedSectors * kSector, 6);
   WriteFile(Path("f.vhd"), vhdfix::Fixed(fixedData, fixedData.size()));
   // The expected disk is the dynamic image's sectors followed directly by the fixed image's.
   want.insert(want.end(), fixedData.begin(), fixedData.end());
   const SectorType capacity = 4 * kBlockSectors + 100 + fixedSectors;
   // The lower-case vpcflat must be accepted on input; the composed text further down is expected
   // to have it in capitals, with RW kept although the extent refuses writes.
   const std::string lines = "RDONLY 16484 VPCSPARSE \"d.vhd\"\nRW 2048 vpcflat \"f.vhd\"\n";
   std::string text = "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
                      "createType=\"custom\"\n\n# Extent description\n" + lines +
                      "\n# The Disk Data Base\nddb.adapterType = \"buslogic\"\n";
   std::string path = Path("images.rydk");
   WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));

   AIOMgr_Cleanup();
   ASSERT_TRUE(DiskLib_Init());
   // The second pass opens without the read-only flag, so the refused write there has to come from
   // the extent itself.
   for (uint32_t flags : { (uint32_t)DISKLIB_OPEN_RDONLY, 0u }) {
      SCOPED_TRACE(flags);
      DiskHandle disk = NULL;
      ASSERT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &disk), DISKLIBERR_SUCCESS)
         << LogText();
      DiskLibInfo *info = NULL;
      ASSERT_EQ(DiskLib_GetInfo(disk, &info), DISKLIBERR_SUCCESS);
      EXPECT_EQ(info->capacity, capacity);
      DiskLib_FreeInfo(info);
      std::vector<uint8_t> got(capacity * kSector, 0xEE);
      // One request for all 18532 sectors, so it crosses from the first extent into the second at
      // sector 16484.
      EXPECT_EQ(DiskLib_Read(disk, 0, capacity, got.data(), NULL, NULL), DISKLIBERR_SUCCESS)
         << LogText();
      EXPECT_TRUE(got == want);
      // The last sector lies in f.vhd, the extent whose line says RW.
      EXPECT_EQ(DiskLib_ErrorType(DiskLib_Write(disk, capacity - 1, 1, got.data(), NULL, NULL)),
                DISKLIBERR_RDONLY);
      EXPECT_EQ(DiskLib_Close(disk), DISKLIBERR_SUCCESS);
   }

   DescriptorInfo *desc = NULL;
   DiskLibObject *list = NULL;
   ASSERT_EQ(DescriptorOpen(path.c_str(), &desc, DISKLIB_OPEN_RDONLY, NULL, NULL, &list, NULL),
             DISKLIBERR_SUCCESS);
   DynBuf b;
   DynBuf_Init(&b);
   EXPECT_EQ(ComposeNormalDescFile(desc, list, &b), DISKLIBERR_SUCCESS);
   // The text is copied out before the buffer is destroyed.
   std::string composed((const char *)DynBuf_Get(&b), DynBuf_GetSize(&b));
   DynBuf_Destroy(&b);
   EXPECT_NE(composed.find("\nRDONLY 16484 VPCSPARSE \"d.vhd\"\nRW 2048 VPCFLAT \"f.vhd\"\n"),
             std::string::npos)
      << composed;
   DescriptorCloseExtentList(list);
   DescriptorFree(desc);

   // A line asking more of an image than it holds is refused by its kind.
   std::string longer = text;
   // The search includes the trailing space but 7 characters are replaced, so the space stays and
   // the line asks for 2049 sectors of an image that holds 2048.
   longer.replace(longer.find("RW 2048 "), 7, "RW 2049");
   WriteFile(path, std::vector<uint8_t>(longer.begin(), longer.end()));
   DiskHandle disk = NULL;
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Open(path.c_str(), DISKLIB_OPEN_RDONLY, NULL, &disk)),
             DISKLIBERR_INVALIDDISK);
   DiskLib_Exit();
}

}  // namespace

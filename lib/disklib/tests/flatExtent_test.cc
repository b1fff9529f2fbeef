// The flat extent through the link double: opening, transfers, creation.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibTestUtil.h"

namespace {


// Tests drive a flat extent in two ways: the instance methods go through the table that Iface(obj)
// returns, while creation calls the global flatExtentInterface directly. Objects are opened with
// OpenFlat from one extent line, a base directory and a size in sectors, and the test that opened
// an object closes it.
class FlatExtentTest : public DiskLibTest {
protected:
   // The success check is non-fatal, so a failed open still returns and hands back whatever
   // OpenFlat stored. Callers that go on to use the result put ASSERT_NE(obj, nullptr) right after
   // the call.
   DiskLibObject *OpenOk(const std::string &line, SectorType size,
                         uint32_t flags = DISKLIB_OPEN_BUFFERED, SectorType linkOffset = 0)
   {
      DiskLibObject *obj;
      DiskLibError err = OpenFlat(line, dir_, size, &obj, flags, linkOffset);
      EXPECT_EQ(err, (DiskLibError)DISKLIBERR_SUCCESS) << line;
      return obj;
   }
   // The name is copied into a std::string before DiskLibExtentFreeInfo runs, because info and its
   // strings belong to the caller and are gone after that.
   std::string FileName(DiskLibObject *obj)
   {
      ExtentInfo *info = NULL;
      EXPECT_EQ(Iface(obj)->GetInfo(obj, &info), (DiskLibError)DISKLIBERR_SUCCESS);
      std::string name = info->fileName;
      DiskLibExtentFreeInfo(info);
      return name;
   }
   // FlatExtentParam gets a raw character pointer, and the argument here is often a temporary, so
   // the text is kept in file_ for the life of the fixture. A second call reassigns file_, so a
   // parameter made earlier must not be used after it. The two flags change places on the way:
   // allocate then create here, create then allocate below.
   DiskLibExtentCreateParam Param(const std::string &file, uint64_t length, bool allocate,
                                  bool create)
   {
      file_ = file;
      return FlatExtentParam(file_.c_str(), length, create, allocate);
   }
   std::string file_;
};

TEST_F(FlatExtentTest, OpenFollowsThePathRules)
{
   // Four sectors fit the largest case exactly: offset 2 plus the size of 2 passed to every open
   // ends at sector 4.
   WriteFile(Path("disk-flat.rydk"), Pattern(4 * kSector, 1));
   // The second case uses this directory as its base. It must differ from the one holding the
   // file, or the absolute name would be written back as a relative one.
   std::string sub = Path("sub");
   ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);

   struct Case {
      std::string line, base, opened, extentLine;
   } cases[] = {
      // Relative names are taken against the descriptor's directory and written back so.
      { "\"disk-flat.rydk\" 0", dir_, dir_ + "/disk-flat.rydk", "\"disk-flat.rydk\" 0" },
      // An absolute name ignores the directory and stays absolute when the file is elsewhere.
      { "\"" + dir_ + "/disk-flat.rydk\" 1", sub, dir_ + "/disk-flat.rydk",
        "\"" + dir_ + "/disk-flat.rydk\" 1" },
      // Blanks before the quote and before the offset are allowed.
      { "  \"disk-flat.rydk\"   2", dir_, dir_ + "/disk-flat.rydk", "\"disk-flat.rydk\" 2" },
   };
   for (const Case &c : cases) {
      DiskLibObject *obj;
      ASSERT_EQ(OpenFlat(c.line, c.base, 2, &obj), (DiskLibError)DISKLIBERR_SUCCESS) << c.line;
      EXPECT_EQ(FileName(obj), c.opened) << c.line;
      // The extent line comes back as a heap string that the caller releases with free. It is
      // built anew rather than echoed: the extra blanks of the third case are gone from it.
      char *line = Iface(obj)->GetExtentLine(obj);
      EXPECT_EQ(std::string(line), c.extentLine);
      free(line);
      // The tail's first word points back at the record.
      EXPECT_EQ(*(DiskLibObject **)obj->clientData, obj);
      EXPECT_EQ(Iface(obj)->Close(obj), (DiskLibError)DISKLIBERR_SUCCESS);
   }
}

TEST_F(FlatExtentTest, TheFileMustHoldOffsetPlusSize)
{
   // Offset 2 and size 6: exactly 8 sectors open, one byte less does not.
   WriteFile(Path("f.rydk"), Pattern(8 * kSector, 2));
   DiskLibObject *obj = OpenOk("\"f.rydk\" 2", 6);
   ASSERT_NE(obj, nullptr);
   Iface(obj)->Close(obj);

   WriteFile(Path("f.rydk"), Pattern(8 * kSector - 1, 2));
   // obj still holds the address of the object closed above, so the null check that follows proves
   // that a failed open overwrites the caller's pointer.
   EXPECT_EQ(OpenFlat("\"f.rydk\" 2", dir_, 6, &obj), (DiskLibError)DISKLIBERR_INVALIDDISK);
   EXPECT_EQ(obj, nullptr);
   EXPECT_NE(LogText().find("DISKLIB-FLAT  : \"" + Path("f.rydk") +
                            "\" : failed to open (15): Size of extent in descriptor file "
                            "larger than real size.\n"),
             std::string::npos)
      << LogText();
}

TEST_F(FlatExtentTest, BadExtentLinesAreRefused)
{
   // The file is 2048 bytes and each line is opened with size 1. Offset 36028797018963968 is 2^55,
   // so (2^55 + 1) x 512 is 2^64 + 512, which would wrap to 512 and seem to fit. Offset 2^64 - 1
   // wraps one step earlier, as adding the size gives 0. Twenty nines exceed 64 bits and must
   // already fail in the parse.
   WriteFile(Path("f.rydk"), Pattern(4 * kSector, 3));
   struct Case {
      const char *line;
      DiskLibError err;
      const char *reason;
   } cases[] = {
      { "f.rydk 0", DISKLIBERR_INVAL, "Failed to parse backing file name" },
      { "\"f.rydk 0", DISKLIBERR_INVAL, "Failed to parse backing file name" },
      { "\"f.rydk\"", DISKLIBERR_INVALIDDISK, "Failed to parse backing file offset" },
      { "\"f.rydk\" x", DISKLIBERR_INVALIDDISK, "Failed to parse backing file offset" },
      // A sign would wrap to an offset near 2^64.
      { "\"f.rydk\" -1", DISKLIBERR_INVALIDDISK, "Failed to parse backing file offset" },
      { "\"f.rydk\" +1", DISKLIBERR_INVALIDDISK, "Failed to parse backing file offset" },
      { "\"f.rydk\" 99999999999999999999", DISKLIBERR_INVALIDDISK,
        "Failed to parse backing file offset" },
      // (offset + size) x 512 past 2^64 must not wrap into a small size that fits.
      { "\"f.rydk\" 36028797018963968", DISKLIBERR_INVALIDDISK,
        "Size of extent in descriptor file larger than real size" },
      { "\"f.rydk\" 18446744073709551615", DISKLIBERR_INVALIDDISK,
        "Size of extent in descriptor file larger than real size" },
      { "\"absent.rydk\" 0", DISKLIBERR_FILENOTFOUND, "AIOMgr_Open failed" },
   };
   for (const Case &c : cases) {
      // Left uninitialised on purpose of the check below: it can be null after the call just
      // because OpenFlat stores null when it fails.
      DiskLibObject *obj;
      EXPECT_EQ(OpenFlat(c.line, dir_, 1, &obj), c.err) << c.line;
      EXPECT_EQ(obj, nullptr);
      EXPECT_NE(LogText().find(std::string(c.reason) + ".\n"), std::string::npos) << c.line;
   }
   // A parse failure has no file name to report, so the message quotes the extent line itself,
   // with its offset.
   EXPECT_NE(LogText().find("\"f.rydk 0\" : failed to parse (1)"), std::string::npos);
}

TEST_F(FlatExtentTest, TransfersLandAtTheBackingOffset)
{
   // The extent starts 3 sectors into its file and 100 sectors into its link.
   std::vector<uint8_t> file = Pattern(16 * kSector, 4);
   WriteFile(Path("f.rydk"), file);
   // Both ways of opening must place data alike, so the same transfers run once buffered and once
   // with no flags.
   for (uint32_t flags : { (uint32_t)DISKLIB_OPEN_BUFFERED, 0u }) {
      DiskLibObject *obj = OpenOk("\"f.rydk\" 3", 12, flags, 100);
      ASSERT_NE(obj, nullptr);

      std::vector<uint8_t> buf(4 * kSector);
      // Sector 2 of the extent is sector 3 + 2 = 5 of the file. The link offset of 100 must not
      // enter this sum.
      EXPECT_EQ(LinkDouble_RW(obj, TRUE, 2, 4, buf.data()), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(0, memcmp(buf.data(), file.data() + 5 * kSector, buf.size()));

      // Two entries of odd sizes, written and read back through the file.
      std::vector<uint8_t> a = Pattern(700, 9), b = Pattern(324, 10);
      // The entries hold 700 + 324 = 1024 bytes, two sectors together, but neither is a multiple
      // of 512. The second one starts 188 bytes into a sector, so an implementation that handled
      // entries sector by sector would misplace it.
      struct iovec e[2] = { { a.data(), a.size() }, { b.data(), b.size() } };
      VMIOVec v = Vec(FALSE, 10, e, 2);
      EXPECT_EQ(LinkDouble_Submit(obj, &v), (DiskLibError)DISKLIBERR_SUCCESS);
      // Sector 10 of the extent is file sector 13, and two sectors from there reach 15, the end of
      // the extent. The file is read while the extent is still open, so the data must have arrived
      // without help from Close.
      std::vector<uint8_t> now = ReadFile(Path("f.rydk"));
      EXPECT_EQ(0, memcmp(now.data() + 13 * kSector, a.data(), a.size()));
      EXPECT_EQ(0, memcmp(now.data() + 13 * kSector + 700, b.data(), b.size()));
      EXPECT_EQ(Iface(obj)->Wait(obj), FALSE);
      Iface(obj)->Close(obj);
      // The second round compares against the original pattern, so the sectors just written have
      // to be put back.
      WriteFile(Path("f.rydk"), file);
   }
   EXPECT_EQ(linkDoubleStats.notHereBytes, 0u);
}

TEST_F(FlatExtentTest, TransferErrorsArriveThroughTheRecord)
{
   WriteFile(Path("f.rydk"), Pattern(8 * kSector, 5));
   DiskLibObject *obj = OpenOk("\"f.rydk\" 0", 8);
   ASSERT_NE(obj, nullptr);
   // The file shrinks behind the extent's back; the read ends early.
   ASSERT_EQ(truncate(Path("f.rydk").c_str(), 2 * kSector), 0);
   std::vector<uint8_t> buf(4 * kSector);
   CompletionRecord cr;
   LinkDoubleResult result;
   // The record starts with all 2048 bytes outstanding and is counted down as they are credited,
   // which is why zero is expected at the end.
   LinkDouble_InitRecord(&cr, buf.size(), &result);
   VMIOVec *v = IOV_Allocate(1);
   v->read = TRUE;
   v->startSector = 1;
   v->numSectors = 4;
   v->numBytes = buf.size();
   v->entries[0].iov_base = buf.data();
   v->entries[0].iov_len = buf.size();
   // The return value is DISKLIBERR_ASYNC even though the read fails: the outcome travels through
   // the record, and the caller must look there. Sectors 1 to 4 are requested and just sector 1 is
   // left in the file.
   EXPECT_EQ(Iface(obj)->RWv(obj, LinkDouble_Link(), LinkDouble_Chain(), v, &cr, NULL),
             (DiskLibError)DISKLIBERR_ASYNC);
   // The whole request is credited once, with the failure.
   EXPECT_EQ(result.calls, 1);
   // No bytes may stay outstanding after a failure, or whoever waits on the record would never see
   // it finish.
   EXPECT_EQ(cr.numBytes, 0u);
   EXPECT_FALSE(DiskLib_IsSuccess(result.err));
   Iface(obj)->Close(obj);
}

TEST_F(FlatExtentTest, CipherContextIsHeldWhileOpen)
{
   WriteFile(Path("f.rydk"), Pattern(2 * kSector, 6));
   DiskLibCipherCtx *ctx = NULL;
   ASSERT_EQ(DiskLibCipherCtxGenerate(CryptoCipherAES_128, &ctx),
             (DiskLibError)DISKLIBERR_SUCCESS);
   DiskLibObject *obj;
   ASSERT_EQ(OpenFlat("\"f.rydk\" 0", dir_, 2, &obj, DISKLIB_OPEN_BUFFERED, 0, ctx),
             (DiskLibError)DISKLIBERR_SUCCESS);
   // One reference is the test's own from the generate call, the other belongs to the open extent
   // and goes away in Close.
   EXPECT_EQ(DiskLibCipherCtxGetRefCount(ctx), 2);
   Iface(obj)->Close(obj);
   EXPECT_EQ(DiskLibCipherCtxGetRefCount(ctx), 1);
   // A failed open takes no reference.
   EXPECT_NE(OpenFlat("\"f.rydk\" 1", dir_, 2, &obj, DISKLIB_OPEN_BUFFERED, 0, ctx),
             (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLibCipherCtxGetRefCount(ctx), 1);
   DiskLibCipherCtxRelease(ctx);
}

TEST_F(FlatExtentTest, ReadOnlyOpenRefusesWrites)
{
   WriteFile(Path("f.rydk"), Pattern(2 * kSector, 7));
   DiskLibObject *obj = OpenOk("\"f.rydk\" 0", 2, DISKLIB_OPEN_BUFFERED | DISKLIB_OPEN_RDONLY);
   ASSERT_NE(obj, nullptr);
   std::vector<uint8_t> buf(kSector, 0xAA);
   // The exact code is left open here; what matters is that the write fails, that reading still
   // works afterwards and that the file keeps its pattern instead of 0xAA.
   EXPECT_FALSE(DiskLib_IsSuccess(LinkDouble_RW(obj, FALSE, 0, 1, buf.data())));
   EXPECT_EQ(LinkDouble_RW(obj, TRUE, 0, 1, buf.data()), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReadFile(Path("f.rydk")), Pattern(2 * kSector, 7));
   Iface(obj)->Close(obj);
}

TEST_F(FlatExtentTest, UnbufferedOpenFallsBackToSimple)
{
   WriteFile(Path("f.rydk"), Pattern(2 * kSector, 15));
   // An unknown manager name makes the unbuffered open fail without needing a special file system.
   // The option stores the bare pointer, which is fine for a string literal since it lives as long
   // as the program.
   diskLibMiscOptions.defaultUnbufAioMgr = (char *)"NoSuchMgr";
   DiskLibObject *obj = OpenOk("\"f.rydk\" 0", 2, 0);
   ASSERT_NE(obj, nullptr);
   EXPECT_NE(LogText().find("DISKLIB-FLAT  : Opening unbuffered failed; trying Simple\n"),
             std::string::npos);
   std::vector<uint8_t> buf(2 * kSector);
   EXPECT_EQ(LinkDouble_RW(obj, TRUE, 0, 2, buf.data()), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(buf, Pattern(2 * kSector, 15));
   Iface(obj)->Close(obj);

   // When the simple manager itself is missing there is nothing to fall back to.
   diskLibMiscOptions.defaultSimpleAioMgr = (char *)"NoSuchMgr";
   // The unbuffered name is still the unknown one, so neither manager can be found. The error
   // keeps both parts: the disk library's code and the I/O manager's cause.
   EXPECT_EQ(OpenFlat("\"f.rydk\" 0", dir_, 2, &obj),
             DiskLib_MakeError(DISKLIBERR_IOMGR, AIOERR_INVALIDMGRTYPE));
}

TEST_F(FlatExtentTest, OpenFlagLockedIsAProgrammingError)
{
   WriteFile(Path("f.rydk"), Pattern(kSector, 8));
   DiskLibObject *obj;
   // The statement runs in a child process that dies on the assertion, so obj is never set here
   // and there is nothing to close.
   EXPECT_DEATH(OpenFlat("\"f.rydk\" 0", dir_, 1, &obj, DISKLIB_OPEN_LOCKED), "ASSERT");
}

TEST_F(FlatExtentTest, CreateWritesWhatTheParameterAsks)
{
   struct Progress {
      std::vector<uint64_t> seen;
      // Returning TRUE lets the creation go on; FALSE cancels it, as a later test does.
      static Bool Fn(void *data, uint64_t done, uint64_t)
      {
         static_cast<Progress *>(data)->seen.push_back(done);
         return TRUE;
      }
   };
   // Counted in sectors. Five sectors are thus written as 2 + 2 + 1, and the running totals 2, 4,
   // 5 are what the callback sees. Without preallocation a single sector is written, so the one
   // report says 1 whatever the length.
   diskLibMiscOptions.flatAllocWriteSize = 2;
   struct Case {
      const char *name;
      bool allocate, create;
      size_t existing;                // bytes of a file there before, or 0 for none
      uint64_t length;                // sectors asked for
      size_t size;                    // bytes afterwards
      std::vector<uint64_t> reports;  // sectors done at each progress report
   } cases[] = {
      // Not allocated: only the last sector is written.
      { "sparse.rydk", false, true, 0, 3, 3 * kSector, { 1 } },
      // Allocated: chunks of flatAllocWriteSize, the last one shorter.
      { "alloc.rydk", true, true, 0, 5, 5 * kSector, { 2, 4, 5 } },
      // An existing shorter file is extended; a longer one is left alone.
      { "short.rydk", false, false, kSector, 3, 3 * kSector, { 1 } },
      { "long.rydk", false, false, 8 * kSector, 3, 8 * kSector, {} },
   };
   for (const Case &c : cases) {
      std::string file = Path(c.name);
      std::vector<uint8_t> before = Pattern(c.existing, 11);
      if (c.existing != 0) {
         WriteFile(file, before);
      }
      DiskLibExtentCreateParam ecp = Param(file, c.length, c.allocate, c.create);
      EXPECT_EQ(flatExtentInterface.IsCreateParamValid(&ecp), (DiskLibError)DISKLIBERR_SUCCESS);
      Progress p;
      ProgressRecord rec = { ecp.length, 0, 1, Progress::Fn, &p, FALSE };
      EXPECT_EQ(flatExtentInterface.Create(&ecp, NULL, 0, &rec),
                (DiskLibError)DISKLIBERR_SUCCESS)
         << c.name;
      std::vector<uint8_t> after = ReadFile(file);
      // This has to be fatal: the comparison below reads before.size() bytes from after and would
      // run off the end of a shorter file.
      ASSERT_EQ(after.size(), c.size) << c.name;
      EXPECT_EQ(p.seen, c.reports) << c.name;
      // Existing data is kept, new sectors are zero.
      EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << c.name;
      // For short.rydk this covers bytes 512 to 1535. For long.rydk the start equals the end, so
      // the range is empty and the check holds trivially.
      EXPECT_TRUE(std::all_of(after.begin() + std::min(c.existing, c.size), after.end(),
                              [](uint8_t b) { return b == 0; }))
         << c.name;
   }
}

TEST_F(FlatExtentTest, FailedOrCancelledCreateKeepsOnlyWhatWasThere)
{
   struct Stop {
      static Bool Fn(void *calls, uint64_t, uint64_t)
      {
         ++*(int *)calls;
         return FALSE;
      }
   };
   int calls = 0;
   diskLibMiscOptions.flatAllocWriteSize = 1;

   // A cancelled preallocation removes the file this call made.
   DiskLibExtentCreateParam ecp = Param(Path("new.rydk"), 4, true, true);
   ProgressRecord rec = { 4, 0, 1, Stop::Fn, &calls, FALSE };
   EXPECT_EQ(flatExtentInterface.Create(&ecp, NULL, 0, &rec),
             (DiskLibError)DISKLIBERR_CANCELLED);
   EXPECT_FALSE(Exists(Path("new.rydk")));
   // One call means that the first refusal ended the work and no further chunk was written.
   EXPECT_EQ(calls, 1);

   // Cancelling the extension of an existing file keeps the file.
   WriteFile(Path("old.rydk"), Pattern(kSector, 12));
   ecp = Param(Path("old.rydk"), 4, false, false);
   rec = { 4, 0, 1, Stop::Fn, &calls, FALSE };
   EXPECT_EQ(flatExtentInterface.Create(&ecp, NULL, 0, &rec),
             (DiskLibError)DISKLIBERR_CANCELLED);
   EXPECT_TRUE(Exists(Path("old.rydk")));

   // Creating over an existing file fails and must not delete it.
   ecp = Param(Path("old.rydk"), 4, true, true);
   EXPECT_EQ(flatExtentInterface.Create(&ecp, NULL, 0, NULL),
             (DiskLibError)DISKLIBERR_FILEEXISTS);
   // The file began with one sector, yet has four: the cancelled extension had written its last
   // sector before the callback was asked. The size shows that neither the cancel nor the refused
   // creation removed or cut it.
   EXPECT_EQ(ReadFile(Path("old.rydk")).size(), 4 * kSector);

   // Opening an existing file that is not there.
   ecp = Param(Path("absent.rydk"), 4, false, false);
   EXPECT_EQ(flatExtentInterface.Create(&ecp, NULL, 0, NULL),
             (DiskLibError)DISKLIBERR_FILENOTFOUND);
   EXPECT_FALSE(Exists(Path("absent.rydk")));
}

TEST_F(FlatExtentTest, CreateParametersAndSpace)
{
   // The space needed is what must still be written, in sectors. A new sparse file needs 1, a
   // preallocated one its whole length, and an existing file the difference: 10 - 3 = 7. With 20
   // sectors present the result stops at 0 instead of wrapping below it.
   struct Case {
      bool allocate, create;
      size_t existing;
      uint64_t length;
      DiskLibError valid;
      uint64_t needed;
      Bool fits;
   } cases[] = {
      { false, true, 0, 2097152, DISKLIBERR_SUCCESS, 1, TRUE },            // 1 GB
      { true, true, 0, 2097152, DISKLIBERR_SUCCESS, 2097152, TRUE },
      { true, false, 3 * kSector, 10, DISKLIBERR_INVAL, 7, TRUE },         // cannot preallocate
      { true, false, 20 * kSector, 10, DISKLIBERR_INVAL, 0, TRUE },
   };
   for (const Case &c : cases) {
      std::string file = Path("space.rydk");
      // All cases share one name, and a file left by the case before would count as existing
      // space.
      unlink(file.c_str());
      if (c.existing != 0) {
         WriteFile(file, Pattern(c.existing, 13));
      }
      DiskLibExtentCreateParam ecp = Param(file, c.length, c.allocate, c.create);
      EXPECT_EQ(flatExtentInterface.IsCreateParamValid(&ecp), c.valid);
      SpaceReqNode *list = NULL;
      // Starts as the opposite of the expected answer, so the check passes only if the call stores
      // a value. The call is made for invalid parameters too and must still fill the list.
      Bool fits = !c.fits;
      flatExtentInterface.CreateSpaceRequired(&ecp, &list, &fits);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->spaceNeeded, c.needed);
      EXPECT_STREQ(list->sampleFileName, file.c_str());
      EXPECT_EQ(fits, c.fits);
      DiskLibInternal_DeleteSpaceReqList(list);
   }
}

TEST_F(FlatExtentTest, DescriptorLineNamesTheFileRelativeWhenBeside)
{
   DiskLibExtentCreateParam ecp = Param(Path("d-flat.rydk"), 8, false, true);
   // The largest 64-bit value shows that the offset is printed unsigned; a signed format would
   // give -1.
   ecp.u.flat.backingFileOffset = 18446744073709551615ull;
   char *line = NULL;
   flatExtentInterface.WriteDescriptorLine(&ecp, dir_.c_str(), &line);
   EXPECT_STREQ(line, "FLAT \"d-flat.rydk\" 18446744073709551615\n");
   free(line);
   ecp.u.flat.backingFileOffset = 0;
   flatExtentInterface.WriteDescriptorLine(&ecp, "/elsewhere", &line);
   EXPECT_EQ(std::string(line), "FLAT \"" + Path("d-flat.rydk") + "\" 0\n");
   free(line);
}

TEST_F(FlatExtentTest, SetInfoRenamesAndInfoReportsTheFile)
{
   WriteFile(Path("f.rydk"), Pattern(6 * kSector + 100, 14));
   DiskLibObject *obj = OpenOk("\"f.rydk\" 1", 4);
   ASSERT_NE(obj, nullptr);
   ExtentInfo *info = NULL;
   ASSERT_EQ(Iface(obj)->GetInfo(obj, &info), (DiskLibError)DISKLIBERR_SUCCESS);
   // The length is that of the file in whole sectors, not the 4 sectors of the extent: 3172 bytes
   // are 6 sectors and a rest of 100, which is dropped. The space used keeps the rest.
   EXPECT_EQ(info->length, 6u);
   EXPECT_EQ(info->spaceUsed, 6 * kSector + 100);
   EXPECT_EQ(info->extentType, TYPE_FLAT);
   free(info->fileName);
   // The info structure owns its name, so the old string is freed and the new one comes from the
   // heap for DiskLibExtentFreeInfo to release.
   info->fileName = strdup(Path("g.rydk").c_str());
   EXPECT_EQ(Iface(obj)->SetInfo(obj, info), (DiskLibError)DISKLIBERR_SUCCESS);
   DiskLibExtentFreeInfo(info);
   // The info is already freed, so the extent must have taken its own copy of the new name. The
   // offset of 1 survives the change.
   EXPECT_EQ(FileName(obj), Path("g.rydk"));
   char *line = Iface(obj)->GetExtentLine(obj);
   EXPECT_STREQ(line, "\"g.rydk\" 1");
   free(line);
   for (DiskLibPerformanceHint h : { DISKLIB_SYNC, DISKLIB_ASYNC, DISKLIB_LARGE_OP_USAGE }) {
      EXPECT_EQ(Iface(obj)->SetPerformanceHint(obj, h), (DiskLibError)DISKLIBERR_SUCCESS);
   }
   Iface(obj)->Close(obj);
}

}  // namespace

// The link over flat, zero and in-memory extents: splitting at extent
// boundaries, range and permission refusals, the content ID, and completion
// accounting with a scripted AIO manager.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"
#include "disklib/tests/scriptedAio.h"

namespace {


class DiskLinkTest : public DiskStackTest {
protected:
   std::vector<uint8_t> Sectors(const std::string &store, SectorType s, SectorType n)
   {
      const std::vector<uint8_t> &d = MemExtent_Get(store).data;
      return std::vector<uint8_t>(d.begin() + s * kSector, d.begin() + (s + n) * kSector);
   }
};

TEST_F(DiskLinkTest, RequestsSplitAtExtentBoundaries)
{
   MemExtent_Store("a", 4, 1);
   MemExtent_Store("b", 4, 2);
   WriteFile(Path("f.rydk"), Pattern(4 * kSector, 3));
   Handle *h = OpenHandle(Desc("d.rydk", { "RW 4 MEM \"a\"", "RW 4 FLAT \"f.rydk\" 0",
                                           "RW 4 MEM \"b\"", "RW 2 ZERO" }), 0);
   ASSERT_NE(h, nullptr);

   std::vector<uint8_t> buf(12 * kSector);
   ASSERT_EQ(DiskLib_Read(h, 2, 12, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   std::vector<uint8_t> want = Sectors("a", 2, 2);
   std::vector<uint8_t> file = ReadFile(Path("f.rydk"));
   want.insert(want.end(), file.begin(), file.end());
   std::vector<uint8_t> b = Sectors("b", 0, 4);
   want.insert(want.end(), b.begin(), b.end());
   want.resize(12 * kSector, 0);
   EXPECT_EQ(buf, want);

   // A write over three extents lands in each at its own offset.
   std::vector<uint8_t> data = Pattern(6 * kSector, 9);
   ASSERT_EQ(DiskLib_Write(h, 3, 6, data.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(Sectors("a", 3, 1), std::vector<uint8_t>(data.begin(), data.begin() + kSector));
   file = ReadFile(Path("f.rydk"));
   EXPECT_EQ(0, memcmp(file.data(), data.data() + kSector, 4 * kSector));
   EXPECT_EQ(Sectors("b", 0, 1), std::vector<uint8_t>(data.begin() + 5 * kSector, data.end()));
}

TEST_F(DiskLinkTest, RangeAndOpenFlagRefusals)
{
   MemExtent_Store("a", 2048, 1);
   Handle *h = OpenHandle(Desc("d.rydk", { "RW 2048 MEM \"a\"" }), 0);
   ASSERT_NE(h, nullptr);
   EXPECT_NE(LogText().find("sectors / 1024 Kb"), std::string::npos);
   std::vector<uint8_t> buf(2 * kSector);
   EXPECT_EQ(DiskLib_Read(h, 2047, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   for (SectorType start : { (SectorType)2047, (SectorType)2048, ~(SectorType)0 }) {
      Outcome o;
      DiskLib_Read(h, start, 2, buf.data(), Outcome::Done, &o);
      EXPECT_EQ(o.calls, 1);
      EXPECT_EQ(o.err, (DiskLibError)DISKLIBERR_OUTOFRANGE) << start;
   }
   EXPECT_NE(LogText().find("DISKLIB-LINK  : RWv failed"), std::string::npos);

   MemExtent_Store("big", 2049);
   std::string log = LogText();
   Handle *big = OpenHandle(Desc("big.rydk", { "RW 2049 MEM \"big\"" }), 0);
   ASSERT_NE(big, nullptr);
   EXPECT_NE(LogText().find("sectors / 2 Mb", log.size()), std::string::npos);

   // Information only: no I/O and no "Opened" line.
   log = LogText();
   Handle *noio = OpenHandle(Path("big.rydk"), DISKLIB_OPEN_NOIO);
   ASSERT_NE(noio, nullptr);
   EXPECT_EQ(LogText().find("Opened", log.size()), std::string::npos);
   EXPECT_EQ(DiskLib_Read(noio, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_NOIO);
}

TEST_F(DiskLinkTest, OpenRefusals)
{
   DiskLibError err;
   EXPECT_EQ(OpenHandle("/dev/null", 0, &err), nullptr);
   EXPECT_EQ(err, (DiskLibError)DISKLIBERR_INVAL);
   EXPECT_NE(LogText().find("Target fileName is a character device."), std::string::npos);

   // Extents whose lengths add up past 2^64 sectors.
   MemExtent_Store("a", 1);
   std::string d = Desc("huge.rydk", { "RW 18446744073709551615 ZERO", "RW 1 MEM \"a\"" });
   EXPECT_EQ(OpenHandle(d, 0, &err), nullptr);
   EXPECT_EQ(err, (DiskLibError)DISKLIBERR_INVALIDDISK);
   EXPECT_EQ(MemExtent_Get("a").opens, MemExtent_Get("a").closes);
}

// A sparse file belongs to one extent: a descriptor naming it twice, or
// under a flat extent too, is refused and the file stays as it was.  Flat
// extents may share a file (partitions of one device).
TEST_F(DiskLinkTest, SparseFileOfOneExtentOnly)
{
   std::string split = Path("s.rydk");
   DiskLibCreateParam p;
   memset(&p, 0, sizeof p);
   p.type = CREATETYPE_2GBMAXEXTENTSPARSE;
   p.adapterType = ADAPTER_IDE;
   p.u.twoGBSparse.descriptorFile = split.c_str();
   p.u.twoGBSparse.capacity = 1024;
   p.u.twoGBSparse.grainSize = 8;
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> before = ReadFile(Path("s-s001.rydk"));
   const char *const layouts[][2] = {
      { "RW 1024 SPARSE \"s-s001.rydk\"", "RW 1024 SPARSE \"s-s001.rydk\"" },
      { "RW 8 FLAT \"s-s001.rydk\" 0", "RW 1024 SPARSE \"s-s001.rydk\"" },
   };
   for (const auto &l : layouts) {
      for (uint32_t flags : { 0u, (uint32_t)(DISKLIB_OPEN_RDONLY | DISKLIB_OPEN_NOIO) }) {
         DiskLibError err;
         EXPECT_EQ(OpenHandle(Desc("twice.rydk", { l[0], l[1] }), flags, &err), nullptr) << l[0];
         EXPECT_EQ(err, (DiskLibError)DISKLIBERR_INVALIDDISK);
      }
   }
   EXPECT_NE(LogText().find("A sparse extent's file is named by another extent too."),
             std::string::npos);
   EXPECT_EQ(ReadFile(Path("s-s001.rydk")), before);

   WriteFile(Path("f.img"), Pattern(16 * kSector, 1));
   std::string flats = Desc("flats.rydk", { "RW 8 FLAT \"f.img\" 0", "RW 8 FLAT \"f.img\" 8" });
   Handle *h = OpenHandle(flats, 0);
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> buf(16 * kSector);
   EXPECT_EQ(DiskLib_Read(h, 0, 16, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(buf, Pattern(16 * kSector, 1));
}

TEST_F(DiskLinkTest, PermissionRefusalCreditsEachByteOnce)
{
   MemExtent_Store("rw", 4, 1);
   MemExtent_Store("ro", 4, 2);
   MemExtent_Store("no", 4, 3);
   Handle *h = OpenHandle(Desc("d.rydk", { "RW 4 MEM \"rw\"", "RDONLY 4 MEM \"ro\"",
                                           "NOACCESS 4 MEM \"no\"" }), 0);
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> data = Pattern(4 * kSector, 7);
   Outcome o;
   EXPECT_EQ(DiskLib_Write(h, 2, 4, data.data(), Outcome::Done, &o),
             (DiskLibError)DISKLIBERR_ASYNC);
   // The first piece went to its extent before the refusal; the record completed once.
   EXPECT_EQ(o.calls, 1);
   EXPECT_EQ(o.err, (DiskLibError)DISKLIBERR_PERMISSIONS);
   EXPECT_EQ(MemExtent_Get("rw").bytesWritten, 2 * kSector);
   EXPECT_EQ(MemExtent_Get("ro").bytesWritten, 0u);

   std::vector<uint8_t> buf(4 * kSector);
   EXPECT_EQ(DiskLib_Read(h, 4, 4, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Read(h, 6, 4, buf.data(), NULL, NULL),
             (DiskLibError)DISKLIBERR_PERMISSIONS);

   diskLibMiscOptions.ignorePermissions = TRUE;
   EXPECT_EQ(DiskLib_Write(h, 2, 4, data.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(MemExtent_Get("ro").bytesWritten, 2 * kSector);
}

TEST_F(DiskLinkTest, ContentIDChangesOncePerOpen)
{
   MemExtent_Store("a", 8, 1);
   std::string path = Desc("d.rydk", { "RW 8 MEM \"a\"" }, 0x11111111);
   Handle *h = OpenHandle(path, 0);
   ASSERT_NE(h, nullptr);
   std::vector<uint8_t> buf(kSector);
   ASSERT_EQ(DiskLib_Read(h, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(TopLink(h)->descriptor->CID, 0x11111111u);

   ASSERT_EQ(DiskLib_Write(h, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   uint32_t first = TopLink(h)->descriptor->CID;
   EXPECT_NE(first, 0x11111111u);
   // Stored at once, before the data.
   char want[32];
   snprintf(want, sizeof want, "CID=%08x", first);
   EXPECT_NE(FileText(path).find(want), std::string::npos);
   ASSERT_EQ(DiskLib_Write(h, 1, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(TopLink(h)->descriptor->CID, first);
   ASSERT_EQ(Close(h), (DiskLibError)DISKLIBERR_SUCCESS);

   h = OpenHandle(path, 0);
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(TopLink(h)->descriptor->CID, first);
   ASSERT_EQ(DiskLib_Write(h, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_NE(TopLink(h)->descriptor->CID, first);
}

TEST_F(DiskLinkTest, FailedContentIDWriteStopsTheData)
{
   MemExtent_Store("a", 8, 1);
   Handle *h = OpenHandle(Desc("d.rydk", { "RW 8 MEM \"a\"" }), 0);
   ASSERT_NE(h, nullptr);
   // The descriptor can no longer be stored.
   DescriptorInfo *desc = TopLink(h)->descriptor;
   char *name = desc->fileName;
   std::string gone = Path("no-such-dir/d.rydk");
   desc->fileName = (char *)gone.c_str();
   std::vector<uint8_t> buf = Pattern(kSector, 4);
   EXPECT_FALSE(DiskLib_IsSuccess(DiskLib_Write(h, 0, 1, buf.data(), NULL, NULL)));
   EXPECT_EQ(MemExtent_Get("a").bytesWritten, 0u);
   // Stored again: the next write renews the CID and goes through.
   desc->fileName = name;
   EXPECT_EQ(DiskLib_Write(h, 0, 1, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(MemExtent_Get("a").bytesWritten, kSector);
}

class ScriptedLinkTest : public DiskLinkTest {
protected:
   void SetUp() override
   {
      DiskLinkTest::SetUp();
      ASSERT_TRUE(ScriptedAio_Register());
      diskLibMiscOptions.defaultSimpleAioMgr = (char *)"Scripted";
      WriteFile(Path("f1.rydk"), Pattern(4 * kSector, 1));
      WriteFile(Path("f2.rydk"), Pattern(4 * kSector, 2));
      h_ = OpenHandle(Desc("d.rydk", { "RW 4 FLAT \"f1.rydk\" 0", "RW 4 FLAT \"f2.rydk\" 0" }),
                      DISKLIB_OPEN_BUFFERED);
      ASSERT_NE(h_, nullptr);
   }
   void Script(std::initializer_list<ScriptedStep> steps)
   {
      ScriptedAio().script.assign(steps.begin(), steps.end());
   }
   Handle *h_ = nullptr;
};

TEST_F(ScriptedLinkTest, CompletionsInsideQueueAndInWait)
{
   std::vector<uint8_t> buf(8 * kSector);
   ScriptedStep later;
   later.defer = true;
   ScriptedStep now;

   Script({ now, later });
   Outcome o;
   EXPECT_EQ(DiskLib_Read(h_, 0, 8, buf.data(), Outcome::Done, &o),
             (DiskLibError)DISKLIBERR_ASYNC);
   EXPECT_EQ(o.calls, 0);
   EXPECT_EQ(DiskLib_Wait(h_), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(o.calls, 1);
   EXPECT_EQ(o.err, (DiskLibError)DISKLIBERR_SUCCESS);
   std::vector<uint8_t> want = ReadFile(Path("f1.rydk"));
   std::vector<uint8_t> f2 = ReadFile(Path("f2.rydk"));
   want.insert(want.end(), f2.begin(), f2.end());
   EXPECT_EQ(buf, want);

   // Without a callback the frame waits for the deferred piece itself.
   Script({ later, later });
   EXPECT_EQ(DiskLib_Read(h_, 0, 8, buf.data(), NULL, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_GT(ScriptedAio().queued, 0);
   EXPECT_EQ(ScriptedAio().completed, ScriptedAio().queued);
}

TEST_F(ScriptedLinkTest, ErrorsAndShortCounts)
{
   uint32_t issued0, reported0;
   DiskLibGetIOCounts(&issued0, &reported0);
   std::vector<uint8_t> buf(8 * kSector);
   ScriptedStep eio;
   eio.err = AIOMgr_MakeErrorErrno(EIO);
   eio.defer = true;
   ScriptedStep enospc;
   enospc.err = AIOMgr_MakeErrorErrno(ENOSPC);
   enospc.defer = true;

   struct Case {
      const char *what;
      std::vector<ScriptedStep> steps;
      DiskLibError want;
   } cases[] = {
      { "last error wins", { eio, enospc }, DiskLib_MakeErrorFromErrno(ENOSPC) },
      { "one failure among successes", { ScriptedStep(), eio }, DiskLib_MakeErrorFromErrno(EIO) },
      { "short count without error", { ScriptedStep{ false, 0, kSector } },
        DiskLib_MakeErrorFromAIOMgr(AIOMgr_MakeError(AIOERR_ENDOFFILE, 0)) },
   };
   for (const Case &c : cases) {
      ScriptedAio().script.assign(c.steps.begin(), c.steps.end());
      Outcome o;
      DiskLib_Read(h_, 0, 8, buf.data(), Outcome::Done, &o);
      DiskLib_Wait(h_);
      EXPECT_EQ(o.calls, 1) << c.what;
      EXPECT_EQ(o.err, c.want) << c.what;
      EXPECT_EQ(DiskLib_ErrorType(o.err) == DISKLIBERR_IOMGR,
                c.want == DiskLib_MakeErrorFromAIOMgr(AIOMgr_MakeError(AIOERR_ENDOFFILE, 0)));
   }
   EXPECT_EQ(ScriptedAio().completed, ScriptedAio().queued);
   uint32_t issued, reported;
   DiskLibGetIOCounts(&issued, &reported);
   EXPECT_EQ(issued - issued0, 3u);
   EXPECT_EQ(reported - reported0, 3u);
}

}  // namespace

// Clone and grow of real disks: a chain flattened into sparse and flat
// copies, refusals before anything is made, the progress scaling and the
// block copy; growth of sparse and flat disks, its refusals and NOSPACE.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "diskLibStackUtil.h"
#include "diskParamUtil.h"
#include "file/file.h"
#include "keySafe/keySafe.h"
#include "misc/bitvector.h"

namespace {

// Builds real disks in the test directory, clones or grows them through the library, then reopens
// the result and compares it with what was read beforehand. Several clone tests start from a child
// over a base, so a right copy has to merge both layers. Reports is the progress callback that
// records calls and can cancel at a chosen one, which serves the progress checks and the
// cancellation checks alike. The grow tests reuse the same helpers through a derived fixture.
// Refusals are judged by result code, by log text or by which files exist afterwards.
const SectorType kCloneCap = 4096;

// Passed as the callback's data pointer, so it has to outlive the call that reports into it.
struct Reports {
   std::vector<std::pair<uint64_t, uint64_t>> seen;
   // The 1-based number of the report that cancels; a negative value lets the operation run to its
   // end.
   int stopAt = -1;
   // Records the report before deciding, so the cancelling one is in seen too: with stopAt 2 the
   // first call leaves size 1 and returns true, the second leaves size 2 and returns false.
   static Bool Fn(void *data, uint64_t done, uint64_t total)
   {
      Reports *r = (Reports *)data;
      r->seen.emplace_back(done, total);
      return r->stopAt < 0 || (int)r->seen.size() < r->stopAt;
   }
};

class DiskCloneTest : public DiskStackTest {
protected:
   // The ring is released first, while everything the base fixture set up is still in place.
   void TearDown() override
   {
      ring_.Release();
      DiskStackTest::TearDown();
   }
   DiskLibCreateParam Param(DiskLibCreateType type, const std::string &path, SectorType cap)
   {
      return params_.Param(type, path, cap);
   }
   // Creates a disk and returns its full path. gtest's ASSERT macros need a void function, so
   // helpers that return a value use EXPECT and carry on after a failure; a caller gets the path
   // even if the creation failed.
   std::string Make(DiskLibCreateType type, const std::string &name, SectorType cap = kCloneCap)
   {
      DiskLibCreateParam p = Param(type, Path(name), cap);
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS) << name;
      return Path(name);
   }
   // A failed open is reported here but does not end the test, so callers that could not go on
   // without a handle check it for NULL themselves.
   DiskHandle Open(const std::string &path, uint32_t flags = 0, KeySafeUserRing *ring = NULL)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), flags, ring, &h), DISKLIBERR_SUCCESS) << path;
      return h;
   }
   // Fills the range with a pattern made from seed; different seeds let a read tell which write
   // supplied a sector. A failing ASSERT leaves only this helper, not the calling test.
   void Write(DiskHandle h, SectorType start, SectorType n, uint8_t seed)
   {
      std::vector<uint8_t> data = Pattern(n * kSector, seed);
      ASSERT_EQ(DiskLib_Write(h, start, n, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   }
   // Reads the first n sectors, from sector 0 on. Done on a chain opened with its parents, this
   // gives the merged content that a clone has to reproduce.
   std::vector<uint8_t> Read(DiskHandle h, SectorType n)
   {
      std::vector<uint8_t> buf(n * kSector);
      EXPECT_EQ(DiskLib_Read(h, 0, n, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      return buf;
   }
   // Opens the disk afresh, so the answer comes from what is on disk and not from a handle that
   // was open during a grow. A failed open returns 0, which matches no capacity the tests expect.
   SectorType Capacity(const std::string &path)
   {
      DiskHandle h = Open(path, DISKLIB_OPEN_RDONLY);
      if (h == NULL) {
         return 0;
      }
      DiskLibInfo *info = NULL;
      EXPECT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      SectorType cap = info->capacity;
      DiskLib_FreeInfo(info);
      DiskLib_Close(h);
      return cap;
   }
   // base.rydk (data 0-199) under child.rydk (data 100-299 and 1000-1009), opened with parents.
   DiskHandle Chain()
   {
      std::string base = Make(CREATETYPE_MONOLITHICSPARSE, "base.rydk");
      DiskHandle b = Open(base);
      Write(b, 0, 200, 1);
      // Set on the base only, before the child exists, so finding it in a clone shows that the
      // database came along through the chain.
      EXPECT_EQ(DiskLib_DBSet(b, "fromBase", "kept"), DISKLIBERR_SUCCESS);
      DiskLibCreateParam cp;
      // The child's parameters are derived from the open base, so this has to come before the base
      // is closed.
      EXPECT_EQ(DiskLib_CreateCreateParam(b, params_.Keep(Path("child.rydk")), &cp),
                DISKLIBERR_SUCCESS);
      EXPECT_EQ(DiskLib_CreateChild(b, &cp), DISKLIBERR_SUCCESS);
      DiskLib_Close(b);
      // The base was closed above; the parents flag makes this open bring it in again under the
      // child. Sectors 100-199 now exist in both layers, and the child's data has to win.
      DiskHandle c = Open(Path("child.rydk"), DISKLIB_OPEN_PARENTS);
      Write(c, 100, 200, 2);
      Write(c, 1000, 10, 3);
      return c;
   }
   KeySafeUserRing *Ring() { return ring_.Get(); }

   // Lives as long as the fixture, as do the strings given to Keep, so parameters built from them
   // can be used until the test ends.
   DiskParams params_;
   TestRing ring_;
};

// Into a sparse disk of capacity 1: the source's capacity, its content and
// CID, no parent, the database, and only the grains that hold data.
TEST_F(DiskCloneTest, ChainIntoSparseCopiesOnlyData)
{
   DiskHandle src = Chain();
   ASSERT_NE(src, nullptr);
   // Expected content is taken from the chain before the clone, so a clone that disturbed its
   // source could not also change the expectation.
   std::vector<uint8_t> want = Read(src, kCloneCap);
   DiskContentID cid = DiskLib_GetContentID(src);
   // The capacity of 1 is a dummy: the copy is expected to take the source's 4096 sectors instead.
   DiskLibCreateParam dest = Param(CREATETYPE_MONOLITHICSPARSE, Path("copy.rydk"), 1);
   Reports r;
   ASSERT_EQ(DiskLib_Clone(src, &dest, Reports::Fn, &r), DISKLIBERR_SUCCESS);
   ASSERT_FALSE(r.seen.empty());
   // The last report has to say done equals total, so a progress bar ends full.
   EXPECT_EQ(r.seen.back().first, r.seen.back().second);
   DiskLib_Close(src);

   DiskHandle d = Open(Path("copy.rydk"));
   ASSERT_NE(d, nullptr);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(d, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->capacity, kCloneCap);
   EXPECT_EQ(info->CID, cid);
   EXPECT_EQ(info->parentCID, DISKLIB_CID_NOPARENT);
   // One link shows that the two-link chain was flattened and the copy does not lean on the base
   // or the child.
   EXPECT_EQ(info->numLinks, 1);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(Read(d, kCloneCap), want);
   char *v = NULL;
   ASSERT_EQ(DiskLib_DBGet(d, "fromBase", &v), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(v, "kept");
   // The caller owns the string that DiskLib_DBGet hands out.
   free(v);
   // Grains 0, 1, 2 and 7 hold data; nothing else was allocated.
   BitVector *bits = BitVector_Alloc(kCloneCap / 128);
   // One bit stands for 128 sectors, 32 bits in all. Sectors 0-299 touch grains 0 (0-127), 1
   // (128-255) and 2 (256-383); sectors 1000-1009 lie in grain 7 (896-1023).
   ASSERT_EQ(chainInterface.GetAllocatedSize(d->hdr, 0, 1, 128, bits, NULL), DISKLIBERR_SUCCESS);
   std::vector<uint32_t> allocated;
   for (uint32_t i = 0; i < kCloneCap / 128; i++) {
      if (BitVector_Test(bits, i)) {
         allocated.push_back(i);
      }
   }
   BitVector_Free(bits);
   EXPECT_EQ(allocated, (std::vector<uint32_t>{ 0, 1, 2, 7 }));
   DiskLib_Close(d);
}

TEST_F(DiskCloneTest, ChainIntoFlatHoldsTheLogicalContent)
{
   DiskHandle src = Chain();
   ASSERT_NE(src, nullptr);
   std::vector<uint8_t> want = Read(src, kCloneCap);
   DiskContentID cid = DiskLib_GetContentID(src);
   DiskLibCreateParam dest = Param(CREATETYPE_MONOLITHICFLAT, Path("flat.rydk"), 1);
   ASSERT_EQ(DiskLib_Clone(src, &dest, NULL, NULL), DISKLIBERR_SUCCESS);
   DiskLib_Close(src);
   DiskHandle d = Open(Path("flat.rydk"));
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(Read(d, kCloneCap), want);
   EXPECT_EQ(DiskLib_GetContentID(d), cid);
   DiskLib_Close(d);
}

// Refusals that create nothing, and a cancelled copy that leaves nothing.
TEST_F(DiskCloneTest, RefusedOrCancelledClonesLeaveNoDestination)
{
   DiskHandle src = Chain();
   ASSERT_NE(src, nullptr);
   DiskLibCreateParam dest = Param(CREATETYPE_MONOLITHICSPARSE, Path("copy.rydk"), 1);
   dest.type = 14;
   EXPECT_EQ(DiskLib_Clone(src, &dest, NULL, NULL), DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_Clone(src, NULL, NULL, NULL), DISKLIBERR_INVAL);

   std::string ext = Path("x.img");
   // One sector short of the source. A custom layout gets its capacity from its extents, so the
   // mismatch is refused, whereas the dummy capacity of 1 in the other parameters is replaced.
   DiskLibExtentCreateParam e = FlatExtentParam(ext.c_str(), kCloneCap - 1, true, false);
   DiskLibCreateParam custom;
   memset(&custom, 0, sizeof custom);
   custom.type = CREATETYPE_CUSTOM;
   custom.u.custom.numExtents = 1;
   custom.u.custom.extent = &e;
   EXPECT_EQ(DiskLib_Clone(src, &custom, NULL, NULL), DISKLIBERR_INVAL);
   EXPECT_NE(LogText().find("The total capacity of your disk is different than the source."),
             std::string::npos);
   EXPECT_FALSE(Exists(ext));

   Reports r;
   // Cancels at the very first progress report. Neither the descriptor nor the flat data file may
   // be left behind.
   r.stopAt = 1;
   dest = Param(CREATETYPE_MONOLITHICFLAT, Path("cancel.rydk"), 1);
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Clone(src, &dest, Reports::Fn, &r)),
             DISKLIBERR_CANCELLED);
   EXPECT_FALSE(Exists(Path("cancel.rydk")));
   EXPECT_FALSE(Exists(Path("cancel-flat.rydk")));
   DiskLib_Close(src);

   // A child opened without its parents is not a whole disk.
   DiskHandle alone = Open(Path("child.rydk"));
   ASSERT_NE(alone, nullptr);
   dest = Param(CREATETYPE_MONOLITHICSPARSE, Path("partial.rydk"), 1);
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Clone(alone, &dest, NULL, NULL)),
             DISKLIBERR_PARTIALCHAIN);
   EXPECT_NE(LogText().find("Failed to clone"), std::string::npos);
   EXPECT_FALSE(Exists(Path("partial.rydk")));
   DiskLib_Close(alone);
}

// Between plain flat files the data is copied file to file: source and
// destination extents end at different sectors, a part straddles each end,
// progress still comes part by part, and a cancellation stops the copy.
TEST_F(DiskCloneTest, FlatIntoFlatAcrossExtentEnds)
{
   // Builds a custom layout of flat extents. The returned parameter points into the caller's
   // vector, so that vector must stay alive and unchanged until the create or clone is done;
   // data() is taken only after the last push_back, which could still have moved the elements.
   auto custom = [&](const std::string &desc, std::vector<std::string> files,
                     std::vector<SectorType> lengths, std::vector<DiskLibExtentCreateParam> *e) {
      e->clear();
      for (size_t i = 0; i < files.size(); i++) {
         e->push_back(FlatExtentParam(params_.Keep(Path(files[i])), lengths[i], true, false));
      }
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.type = CREATETYPE_CUSTOM;
      p.adapterType = 1;
      p.u.custom.descriptorFile = params_.Keep(Path(desc));
      p.u.custom.numExtents = (int)e->size();
      p.u.custom.extent = e->data();
      return p;
   };
   std::vector<DiskLibExtentCreateParam> se, de;
   // Source extents end at sectors 1000 and 4096, those of the destination at 2500 and 4096. The
   // 3000 sectors written below cross both inner ends.
   DiskLibCreateParam sp = custom("src.rydk", { "s1.img", "s2.img" }, { 1000, kCloneCap - 1000 }, &se);
   ASSERT_EQ(DiskLib_Create(&sp, NULL, NULL), DISKLIBERR_SUCCESS);
   DiskHandle src = Open(Path("src.rydk"));
   ASSERT_NE(src, nullptr);
   Write(src, 0, 3000, 8);   // the rest is a hole of the second file
   std::vector<uint8_t> want = Read(src, kCloneCap);
   DiskContentID cid = DiskLib_GetContentID(src);

   DiskLibCreateParam dp = custom("dst.rydk", { "d1.img", "d2.img" }, { 2500, kCloneCap - 2500 }, &de);
   Reports r;
   ASSERT_EQ(DiskLib_Clone(src, &dp, Reports::Fn, &r), DISKLIBERR_SUCCESS);
   // Eight reports over 4096 sectors come to one per 512 sectors on average, so a copy that
   // reported only at its end would fail here.
   ASSERT_GE(r.seen.size(), 8u);
   EXPECT_EQ(r.seen.back().first, r.seen.back().second);
   DiskHandle d = Open(Path("dst.rydk"));
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(Read(d, kCloneCap), want);
   EXPECT_EQ(DiskLib_GetContentID(d), cid);
   DiskLib_Close(d);
   // The first file has to end exactly at its extent's 2500 sectors: a part that straddles the end
   // must continue in d2.img and not run on in d1.img.
   EXPECT_EQ(File_GetSize(Path("d1.img").c_str()), (int64_t)(2500 * kSector));

   Reports stop;
   stop.stopAt = 2;
   // The source is still open and serves a second clone, cancelled at the second report. Exactly
   // two reports prove that no further part was announced after the refusal.
   DiskLibCreateParam cut = Param(CREATETYPE_MONOLITHICFLAT, Path("cut.rydk"), 1);
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Clone(src, &cut, Reports::Fn, &stop)),
             DISKLIBERR_CANCELLED);
   EXPECT_EQ(stop.seen.size(), 2u) << "the copy went on after the cancel";
   EXPECT_FALSE(Exists(Path("cut.rydk")));
   EXPECT_FALSE(Exists(Path("cut-flat.rydk")));
   DiskLib_Close(src);
}

TEST_F(DiskCloneTest, ProgressOfCreationAndCopyShareOneBar)
{
   std::vector<std::pair<uint64_t, uint64_t>> seen;
   Reports r;
   // While creating, 50 of 100 is shown as 50 of 200, the first half of the bar. The copy then
   // fills the second half: 10 of 40 is a quarter, so 100 + 25 gives 125 of 200. The same state
   // has to serve both calls, creation first.
   CloneProgressState s = { Reports::Fn, &r, TRUE, FALSE, 0 };
   EXPECT_TRUE(DiskLibCloneProgress(&s, 50, 100));
   s.creating = FALSE;
   EXPECT_TRUE(DiskLibCloneProgress(&s, 10, 40));
   // With both flags off there is no creation half to share with, and 10 of 40 passes through
   // unscaled.
   CloneProgressState plain = { Reports::Fn, &r, FALSE, FALSE, 0 };
   EXPECT_TRUE(DiskLibCloneProgress(&plain, 10, 40));
   EXPECT_EQ(r.seen, (std::vector<std::pair<uint64_t, uint64_t>>{ { 50, 200 }, { 125, 200 },
                                                                    { 10, 40 } }));
}

TEST_F(DiskCloneTest, BlockCopyGoesInCloneNumSectors)
{
   std::string a = Make(CREATETYPE_MONOLITHICSPARSE, "a.rydk");
   std::string b = Make(CREATETYPE_MONOLITHICSPARSE, "b.rydk");
   DiskHandle src = Open(a);
   Write(src, 0, 300, 6);
   DiskHandle dst = Open(b);
   ASSERT_EQ(DiskLib_SetPerformanceHint(dst, DISKLIB_LARGE_OP_USAGE), DISKLIBERR_SUCCESS);
   Reports r;
   // Copies 300 sectors in blocks of 128, the last one cut to 44, hence reports at 128, 256 and
   // 300. It also closes dst and gives it the content ID passed in, so the old dst handle must not
   // be used or closed again; src stays open.
   ASSERT_EQ(DiskLibCloneDataSync(src, dst, Reports::Fn, &r, 0x1234, 300), DISKLIBERR_SUCCESS);
   EXPECT_EQ(r.seen, (std::vector<std::pair<uint64_t, uint64_t>>{ { 128, 300 }, { 256, 300 },
                                                                    { 300, 300 } }));
   std::vector<uint8_t> want = Read(src, 300);
   DiskLib_Close(src);
   dst = Open(b);   // the copy closed it
   EXPECT_EQ(DiskLib_GetContentID(dst), 0x1234u);
   EXPECT_EQ(Read(dst, 300), want);
   DiskLib_Close(dst);
}

// Adds nothing to the fixture; growth tests only get a suite name of their own.
class DiskGrowTest : public DiskCloneTest {};

TEST_F(DiskGrowTest, MonolithicSparseGrowsToWholeGrains)
{
   std::string path = Make(CREATETYPE_MONOLITHICSPARSE, "g.rydk");
   DiskHandle h = Open(path);
   // Sectors 4000-4095 are the last 96 of the old disk, so a grow that lost or moved the old end
   // would show.
   Write(h, 4000, 96, 8);
   ASSERT_EQ(DiskLib_DBSet(h, "custom.key", "value"), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> before = Read(h, kCloneCap);
   DiskContentID cid = DiskLib_GetContentID(h);
   DiskLib_Close(h);

   // 4097 sectors are rounded up to whole grains of 128: 33 grains, 4224 sectors. The temporary
   // file used on the way must be gone afterwards.
   ASSERT_EQ(DiskLib_Grow(path.c_str(), NULL, kCloneCap + 1, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_FALSE(Exists(path + ".dfgshkgrw-tmp"));
   h = Open(path);
   ASSERT_NE(h, nullptr);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->capacity, kCloneCap + 128);
   EXPECT_EQ(info->CID, cid);
   DiskLib_FreeInfo(info);
   std::vector<uint8_t> after = Read(h, kCloneCap + 128);
   // The three-iterator std::equal needs after to be at least as long as before; it is 128 sectors
   // longer, and those have to read as zeros.
   EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
   EXPECT_TRUE(std::all_of(after.begin() + kCloneCap * kSector, after.end(),
                           [](uint8_t b) { return b == 0; }));
   char *v = NULL;
   ASSERT_EQ(DiskLib_DBGet(h, "custom.key", &v), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(v, "value");
   free(v);
   DiskLib_Close(h);

   // The disk already has 4224 sectors after rounding, and growing to the same size is refused:
   // the new capacity must be strictly larger.
   EXPECT_EQ(DiskLib_Grow(path.c_str(), NULL, kCloneCap + 128, NULL, NULL), DISKLIBERR_INVAL);
   EXPECT_NE(LogText().find("capacity needs to be bigger than"), std::string::npos);
}

TEST_F(DiskGrowTest, FlatDiskGrowsInPlace)
{
   std::string path = Make(CREATETYPE_MONOLITHICFLAT, "f.rydk");
   DiskHandle h = Open(path);
   // The whole disk is filled, so the comparison after doubling covers each old sector.
   Write(h, 0, kCloneCap, 3);
   std::vector<uint8_t> before = Read(h, kCloneCap);
   DiskLib_Close(h);
   ASSERT_EQ(DiskLib_Grow(path.c_str(), NULL, 2 * kCloneCap, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Capacity(path), 2 * kCloneCap);
   h = Open(path);
   std::vector<uint8_t> after = Read(h, 2 * kCloneCap);
   EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
   DiskLib_Close(h);
}

// Three split members of grain 128 grown by 4,194,304 sectors get members
// 4 and 5 of 4,192,256 and 2,048 sectors; the third keeps its size.
TEST_F(DiskGrowTest, SplitSparseAddsMembers)
{
   SectorType member = diskLibMiscOptions.twoGBSparseExtentSize;
   // Two full members and a third of only 1024 sectors, which leaves the third with room that the
   // grow is expected not to use.
   std::string path = Make(CREATETYPE_2GBMAXEXTENTSPARSE, "s.rydk", 2 * member + 1024);
   ASSERT_EQ(DiskLib_Grow(path.c_str(), NULL, 2 * member + 1024 + 4194304, NULL, NULL),
             DISKLIBERR_SUCCESS);
   DiskHandle h = Open(path, DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   DiskChainInfo *ci = NULL;
   ASSERT_EQ(chainInterface.GetInfo(h->hdr, &ci), DISKLIBERR_SUCCESS);
   // An ASSERT, because the loop below indexes five extents and must not run on fewer.
   ASSERT_EQ(ci->linkInfo[0]->numExtents, 5);
   std::vector<SectorType> lengths;
   for (int i = 0; i < 5; i++) {
      lengths.push_back(ci->linkInfo[0]->extentInfo[i]->length);
   }
   // The added 4,194,304 sectors are split as 4,192,256 + 2,048, and the short third member stays
   // at 1024.
   EXPECT_EQ(lengths, (std::vector<SectorType>{ member, member, 1024, 4192256, 2048 }));
   chainInterface.FreeInfo(ci);
   DiskLib_Close(h);
   EXPECT_TRUE(Exists(Path("s-s005.rydk")));
}

// No room for the copy, or an encrypted disk: refused with the disk unchanged.
TEST_F(DiskGrowTest, RefusedGrowsLeaveTheDiskAlone)
{
   std::string path = Make(CREATETYPE_MONOLITHICSPARSE, "g.rydk");
   // Twice the free space: other writers on the file system cannot close the gap.
   diskLibMiscOptions.createSpaceSafetyMargin =
      2 * ((uint64_t)File_GetFreeSpace(path.c_str()) / kSector + 1);
   DiskLibError err = DiskLib_Grow(path.c_str(), NULL, 2 * kCloneCap, NULL, NULL);
   EXPECT_EQ(err, DiskLib_MakeError(DISKLIBERR_NOSPACE, 0));
   // The enlarged margin stays in force until it is put back, so the defaults return before the
   // next disk is created. The check above is an EXPECT, so a failure there does not skip this
   // line.
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   EXPECT_EQ(Capacity(path), kCloneCap);
   EXPECT_FALSE(Exists(path + ".dfgshkgrw-tmp"));

   // A layout that cannot grow.
   MemExtent_Store("m", 8);
   std::string custom = Desc("custom.rydk", { "RW 8 MEM \"m\"" });
   // 16 is larger than the 8 sectors the disk has, so the refusal comes from the layout and not
   // from the size.
   EXPECT_EQ(DiskLib_Grow(custom.c_str(), NULL, 16, NULL, NULL), DISKLIBERR_INVAL);
   EXPECT_NE(LogText().find("Grow operation not implemented for createType = custom"),
             std::string::npos);

   DiskLibCryptoCreateParam crypto = { TRUE, NULL, Ring(), NULL };
   DiskLibCreateParam p = Param(CREATETYPE_MONOLITHICSPARSE, Path("enc.rydk"), kCloneCap);
   p.cryptoType = &crypto;
   ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
   // The raw file is compared byte for byte, which also catches changes that a read through the
   // library would not show.
   std::vector<uint8_t> before = ReadFile(Path("enc.rydk"));
   // The ring is passed along, so the refusal is about growing an encrypted disk and not about a
   // key that was not supplied.
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Grow(Path("enc.rydk").c_str(), Ring(), 2 * kCloneCap, NULL,
                                            NULL)),
             DISKLIBERR_NOTSUPPORTED);
   EXPECT_EQ(ReadFile(Path("enc.rydk")), before);
   EXPECT_FALSE(Exists(Path("enc.rydk.dfgshkgrw-tmp")));
}

}  // namespace

// Fragmentation, defragmentation and shrinking of sparse disks, through the
// disk-level calls on disks made with DiskLib_Create.
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"
#include "disklib/sparseExtent.h"
#include "disklib/tests/sparseTestUtil.h"

namespace {

const SectorType kGrain = 16;
const SectorType kDefragCap = 4096;
const size_t kGrainBytes = kGrain * DISKLIB_SECTOR_SIZE;

// The recorded requests also note truncations, so their order can be checked.
const uint64_t kTruncateMark = UINT64_MAX - 1;

AIOMgrError
MarkingTruncate(AIOHandle h, uint64_t newSize)
{
   Requests().push_back({OP_WRITE, kTruncateMark, newSize});
   return sparseCountingAio::Truncate(h, newSize);
}

void
IgnoreSyncMode(AIOHandle, Bool)
{
}

struct DefragProgress {
   int calls = 0;
   int stopAfter = -1;    // calls answered TRUE before the first FALSE; -1 never stops
   static Bool Report(void *data, uint64_t, uint64_t)
   {
      DefragProgress *p = (DefragProgress *)data;
      return p->calls++ < p->stopAfter || p->stopAfter < 0;
   }
};

class SparseDefragTest : public SparseTestBase<DiskStackTest> {
protected:
   std::string Create(const std::string &name)
   {
      std::string path = Path(name);
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.type = CREATETYPE_MONOLITHICSPARSE;
      p.adapterType = ADAPTER_LSILOGIC;
      p.u.monoSparse.fileName = path.c_str();
      p.u.monoSparse.capacity = kDefragCap;
      p.u.monoSparse.grainSize = kGrain;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS);
      return path;
   }

   // A child of base at name, whose reads fall through to base.
   std::string CreateChild(const std::string &base, const std::string &name)
   {
      DiskHandle parent = Open(base, DISKLIB_OPEN_RDONLY);
      DiskLibInfo *info = NULL;
      EXPECT_EQ(DiskLib_GetInfo(parent, &info), DISKLIBERR_SUCCESS);
      DiskContentID parentCID = info->CID;
      DiskLib_FreeInfo(info);
      EXPECT_EQ(DiskLib_Close(parent), DISKLIBERR_SUCCESS);

      std::string path = Create(name);
      DiskHandle child = Open(path, DISKLIB_OPEN_NOIO);
      EXPECT_EQ(DiskLib_GetInfo(child, &info), DISKLIBERR_SUCCESS);
      info->parentFileNameHint = strdup(base.substr(base.rfind('/') + 1).c_str());
      info->parentCID = parentCID;
      EXPECT_EQ(DiskLibSetInfo(child, info), DISKLIBERR_SUCCESS);
      DiskLib_FreeInfo(info);
      EXPECT_EQ(DiskLib_Close(child), DISKLIBERR_SUCCESS);
      return path;
   }

   DiskHandle Open(const std::string &path, uint32_t flags = 0)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), DISKLIBERR_SUCCESS) << path;
      return h;
   }

   // Writes grain g with data (zeros when seed is 0) and notes it in image.
   static void WriteGrain(DiskHandle h, SectorType g, uint8_t seed, std::vector<uint8_t> *image)
   {
      std::vector<uint8_t> data =
         seed == 0 ? std::vector<uint8_t>(kGrainBytes, 0) : Pattern(kGrainBytes, seed);
      ASSERT_EQ(DiskLib_Write(h, g * kGrain, kGrain, data.data(), NULL, NULL),
                DISKLIBERR_SUCCESS);
      std::copy(data.begin(), data.end(), image->begin() + g * kGrainBytes);
   }

   static std::vector<uint8_t> ReadAll(DiskHandle h)
   {
      std::vector<uint8_t> out(kDefragCap * DISKLIB_SECTOR_SIZE);
      EXPECT_EQ(DiskLib_Read(h, 0, kDefragCap, out.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      return out;
   }

   static uint32_t Fragmentation(DiskHandle h)
   {
      uint32_t percent = 1000;
      EXPECT_EQ(DiskLib_GetFragmentation(h, &percent), DISKLIBERR_SUCCESS);
      return percent;
   }

   static uint64_t Size(const std::string &path)
   {
      struct stat st;
      return stat(path.c_str(), &st) == 0 ? (uint64_t)st.st_size : 0;
   }

   static SparseExtentHeader Header(const std::string &path)
   {
      SparseExtentHeader h;
      std::vector<uint8_t> raw = ReadFile(path);
      memcpy(h.bytes, raw.data(), sizeof h.bytes);
      return h;
   }

   // The disk opened anew reads as image.
   void ExpectImage(const std::string &path, const std::vector<uint8_t> &image,
                    uint32_t flags = DISKLIB_OPEN_RDONLY)
   {
      DiskHandle h = Open(path, flags);
      ASSERT_NE(h, nullptr);
      EXPECT_TRUE(ReadAll(h) == image);
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   }

   static bool SetImmutable(const std::string &path, bool on)
   {
      int fd = open(path.c_str(), O_RDONLY);
      int flags = 0;
      bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      if (fd >= 0) {
         close(fd);
      }
      return ok;
   }

   static bool HasTemporary(const std::string &path)
   {
      return Exists(path + diskLibMiscOptions.tmpShrinkDefragExtension);
   }
};

// Grains written in reverse order are 90% fragmented; the defragmented copy
// replaces the file, keeps the data and is no longer.
TEST_F(SparseDefragTest, DefragmentReversedGrains)
{
   std::string path = Create("d.rydk");
   std::vector<uint8_t> image(kDefragCap * DISKLIB_SECTOR_SIZE, 0);
   DiskHandle h = Open(path);
   ASSERT_NE(h, nullptr);
   for (int g = 9; g >= 0; g--) {
      WriteGrain(h, (SectorType)g, (uint8_t)(g + 1), &image);
   }
   EXPECT_EQ(Fragmentation(h), 90u);
   EXPECT_TRUE(LogHas("FRAGMENTATION=90% ngt=1 ngf=9 nga=10\n"));
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   uint64_t before = Size(path);

   h = Open(path);
   DefragProgress progress;
   EXPECT_EQ(DiskLib_Defragment(h, DefragProgress::Report, &progress), DISKLIBERR_SUCCESS);
   EXPECT_GT(progress.calls, 0);
   EXPECT_EQ(Fragmentation(h), 0u);
   EXPECT_TRUE(ReadAll(h) == image);
   // The disk keeps working on the new file.
   WriteGrain(h, 20, 77, &image);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   EXPECT_LE(Size(path), before + kGrainBytes);
   EXPECT_FALSE(HasTemporary(path));
   EXPECT_EQ(Verify(path), "CONSISTENT\n");
   ExpectImage(path, image);
}

// Shrinking by copy leaves zero grains out: a base disk simply loses them, a
// child records them as zeroed (version 2, flag 0x4) so the parent stays hidden.
TEST_F(SparseDefragTest, ShrinkByCopyBaseAndChild)
{
   std::string base = Create("base.rydk");
   std::vector<uint8_t> baseImage(kDefragCap * DISKLIB_SECTOR_SIZE, 0);
   DiskHandle h = Open(base);
   // Grains 1, 4 and 7 are overwritten with zeros: they keep their space.
   for (SectorType g = 0; g < 10; g++) {
      WriteGrain(h, g, (uint8_t)(g + 1), &baseImage);
   }
   for (SectorType g = 1; g < 10; g += 3) {
      WriteGrain(h, g, 0, &baseImage);
   }
   Fragmentation(h);
   EXPECT_TRUE(LogHas("nga=10\n"));
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   uint64_t before = Size(base);
   h = Open(base);
   EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, 0), DISKLIBERR_SUCCESS);
   Fragmentation(h);
   EXPECT_TRUE(LogHas("nga=7\n"));
   EXPECT_TRUE(ReadAll(h) == baseImage);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Size(base), before - 3 * kGrainBytes);
   SparseExtentHeader hdr = Header(base);
   EXPECT_EQ(SparseHdr_Version(&hdr), 1u);
   EXPECT_EQ(SparseHdr_Flags(&hdr) & SPARSEFLAG_ZEROED_GTE, 0u);
   EXPECT_EQ(Verify(base), "CONSISTENT\n");

   std::string child = CreateChild(base, "child.rydk");
   std::vector<uint8_t> image = baseImage;
   h = Open(child, DISKLIB_OPEN_PARENTS);
   ASSERT_NE(h, nullptr);
   for (SectorType g = 0; g < 6; g++) {
      WriteGrain(h, g, (uint8_t)(g + 50), &image);
   }
   for (SectorType g = 0; g < 6; g += 2) {
      WriteGrain(h, g, 0, &image);   // grains 0, 2, 4 hold zeros over the parent's data
   }
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   before = Size(child);

   h = Open(child, DISKLIB_OPEN_PARENTS);
   Outcome done;
   EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, Outcome::Done, &done, 2), DISKLIBERR_ASYNC);
   EXPECT_EQ(DiskLib_Wait(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(done.calls, 1);
   EXPECT_EQ(done.err, DISKLIBERR_SUCCESS);
   EXPECT_TRUE(LogHas("DISKLIB-SPARSE: Bumped sparse version to 2.\n"));
   EXPECT_TRUE(ReadAll(h) == image);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Size(child), before - 3 * kGrainBytes);
   hdr = Header(child);
   EXPECT_EQ(SparseHdr_Version(&hdr), 2u);
   EXPECT_NE(SparseHdr_Flags(&hdr) & SPARSEFLAG_ZEROED_GTE, 0u);
   // The python reader sees the dropped grains as zeroed entries.
   EXPECT_EQ(Batch({{"read", child, "0", "1"}})[0].out, "z\n");

   ExpectImage(child, image, DISKLIB_OPEN_PARENTS);

   // Defragmenting the chain leaves the parent, opened read-only, alone.
   std::vector<uint8_t> baseFile = ReadFile(base);
   h = Open(child, DISKLIB_OPEN_PARENTS);
   EXPECT_EQ(DiskLib_Defragment(h, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(ReadAll(h) == image);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(ReadFile(base) == baseFile);
   EXPECT_FALSE(HasTemporary(base));
   EXPECT_FALSE(HasTemporary(child));
}

// In-place shrinking moves the last grain into the hole of a zero grain and
// truncates; every table change is written and synced before the truncation.
TEST_F(SparseDefragTest, InPlaceShrinkSyncsTablesBeforeTruncating)
{
   ASSERT_TRUE(RecordingAio_Register());
   static const AIOMgrInterface marking = [] {
      AIOMgrInterface i = {
         "Marking",          sparseCountingAio::GetParameters, sparseCountingAio::Init,
         sparseCountingAio::Cleanup, sparseCountingAio::Open,  sparseCountingAio::Close,
         RecordingQueue,     NULL,                             NULL,
         scriptedAio::Wait,  sparseCountingAio::GetSize,       MarkingTruncate,
         RecordingSync,      NULL,                             IgnoreSyncMode,
         NULL,
      };
      return i;
   }();
   ASSERT_TRUE(AIOMgr_AddMgr(&marking));
   diskLibMiscOptions.defaultUnbufAioMgr = (char *)"Marking";

   std::string path = Create("p.rydk");
   std::vector<uint8_t> image(kDefragCap * DISKLIB_SECTOR_SIZE, 0);
   DiskHandle h = Open(path);
   for (SectorType g = 0; g < 6; g++) {
      WriteGrain(h, g, (uint8_t)(g + 1), &image);
   }
   WriteGrain(h, 2, 0, &image);   // a hole in the middle
   WriteGrain(h, 5, 0, &image);   // and the last grain of the file
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   uint64_t before = Size(path);

   h = Open(path);
   Requests().clear();
   EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, NULL, NULL, 1), DISKLIBERR_SUCCESS);
   std::vector<Request> during = Requests();
   EXPECT_TRUE(ReadAll(h) == image);
   // New grains go behind the shortened end.
   WriteGrain(h, 30, 88, &image);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Size(path), before - kGrainBytes);
   EXPECT_EQ(Verify(path), "CONSISTENT\n");

   size_t cut = 0;
   while (cut < during.size() && during[cut].offset != kTruncateMark) {
      cut++;
   }
   ASSERT_LT(cut, during.size()) << "no truncation";
   EXPECT_EQ(during[cut].bytes, before - 2 * kGrainBytes);
   SparseExtentHeader hdr = Header(path);
   uint64_t metaEnd = SparseHdr_OverHead(&hdr) * DISKLIB_SECTOR_SIZE;
   size_t lastTable = 0;
   bool sawTable = false;
   for (size_t i = 0; i < cut; i++) {
      if (during[i].op == OP_WRITE && during[i].offset < metaEnd) {
         lastTable = i;
         sawTable = true;
      }
   }
   ASSERT_TRUE(sawTable);
   bool synced = false;
   for (size_t i = lastTable + 1; i < cut; i++) {
      synced = synced || during[i] == kSync;
   }
   EXPECT_TRUE(synced) << "the tables were not synced before the truncation";
   ExpectImage(path, image);
}

// A progress callback that stops the copy ends it with CANCELLED; the old
// file stays as it was and the temporary copy is gone.
TEST_F(SparseDefragTest, CancelledCopyLeavesNoTemporary)
{
   std::string path = Create("c.rydk");
   std::vector<uint8_t> image(kDefragCap * DISKLIB_SECTOR_SIZE, 0);
   DiskHandle h = Open(path);
   for (int g = 5; g >= 0; g--) {
      WriteGrain(h, (SectorType)g, (uint8_t)(g + 9), &image);
   }
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   h = Open(path);
   std::vector<uint8_t> file = ReadFile(path);
   DefragProgress stop;
   stop.stopAfter = 1;
   EXPECT_EQ(DiskLib_Shrink(h, DefragProgress::Report, &stop, NULL, NULL, 0),
             (DiskLibError)DISKLIBERR_CANCELLED);
   EXPECT_FALSE(HasTemporary(path));
   EXPECT_TRUE(ReadFile(path) == file);
   EXPECT_TRUE(ReadAll(h) == image);
   EXPECT_EQ(Fragmentation(h), 83u);   // 5 breaks in 6 grains
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Verify(path), "CONSISTENT\n");
}

// Refusals: in place with a parent and an unknown mode through the callback,
// a read-only disk at once; nothing changes.
TEST_F(SparseDefragTest, ShrinkRefusals)
{
   std::string base = Create("base.rydk");
   std::string child = CreateChild(base, "child.rydk");
   std::vector<uint8_t> image(kDefragCap * DISKLIB_SECTOR_SIZE, 0);
   DiskHandle h = Open(child, DISKLIB_OPEN_PARENTS);
   WriteGrain(h, 3, 0, &image);
   std::vector<uint8_t> file = ReadFile(child);

   const int modes[] = {1, 7};
   for (int mode : modes) {
      Outcome done;
      EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, Outcome::Done, &done, mode), DISKLIBERR_ASYNC);
      EXPECT_EQ(done.calls, 1) << mode;
      EXPECT_EQ(done.err, DISKLIBERR_INVAL) << mode;
   }
   EXPECT_TRUE(LogHas("SHRINK_IN_PLACE not implemented for child links.\n"));
   EXPECT_TRUE(LogHas("invalid mode parameter."));
   EXPECT_TRUE(ReadFile(child) == file);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   h = Open(child, DISKLIB_OPEN_RDONLY);
   Outcome none;
   EXPECT_EQ(DiskLib_Shrink(h, NULL, NULL, Outcome::Done, &none, 0),
             (DiskLibError)DISKLIBERR_RDONLY);
   EXPECT_EQ(none.calls, 0);
   // Defragmenting a chain whose links are all read-only is refused too.
   EXPECT_EQ(DiskLib_Defragment(h, NULL, NULL), (DiskLibError)DISKLIBERR_RDONLY);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

// A copy that cannot take the old name (here the old file is immutable; a
// copy on another file system fails alike) is removed, and the disk keeps
// its old file and data.
TEST_F(SparseDefragTest, FailedRenameKeepsTheOldFile)
{
   std::string path = Create("i.rydk");
   std::vector<uint8_t> image(kDefragCap * DISKLIB_SECTOR_SIZE, 0);
   DiskHandle h = Open(path);
   for (int g = 3; g >= 0; g--) {
      WriteGrain(h, (SectorType)g, (uint8_t)(g + 60), &image);
   }
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   h = Open(path);
   if (!SetImmutable(path, true)) {
      EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
      GTEST_SKIP() << "the file system keeps no immutable flag";
   }
   DiskLibError err = DiskLib_Defragment(h, NULL, NULL);
   SetImmutable(path, false);
   EXPECT_EQ(DiskLib_ErrorType(err), DISKLIBERR_SYSTEM);
   EXPECT_TRUE(LogHas("Failed to rename from '"));
   EXPECT_FALSE(HasTemporary(path));
   EXPECT_TRUE(ReadAll(h) == image);
   EXPECT_EQ(Fragmentation(h), 75u);
   WriteGrain(h, 9, 3, &image);
   ASSERT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Verify(path), "CONSISTENT\n");
   ExpectImage(path, image);
}

}  // namespace

// Redo logs on sparse disks: child types, the new child's identity and
// parent hint, a parent changed after the child; DiskLib_Combine with its
// free-space check; the combine and clone space estimates.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"
#include "diskParamUtil.h"
#include "file/file.h"

namespace {

// At 128 sectors to a grain this is 32 grains, enough for the tests to place data in chosen grains
// while whole-disk reads stay small.
const SectorType kRedoCap = 4096;

class DiskRedoTest : public DiskStackTest {
protected:
   // Uses EXPECT because gtest's ASSERT macros need a function returning void, so the path comes
   // back even when creation failed and the test runs on.
   std::string MakeDisk(const std::string &name, DiskLibCreateType type, SectorType cap = kRedoCap)
   {
      DiskLibCreateParam p = params_.Param(type, Path(name), cap);
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS) << name;
      return Path(name);
   }
   // Yields NULL after recording a failure, so callers check before using the handle. The
   // fixture's handles_ list does not hold these handles; each test closes its own.
   DiskHandle Open(const std::string &path, uint32_t flags = 0)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), DISKLIBERR_SUCCESS) << path;
      return h;
   }
   // Opens the parent just long enough to derive the child's parameters from it and create the
   // child. No handle is left open, so a test can reopen the parent and write to it afterwards.
   DiskLibError Child(const std::string &parentPath, const std::string &childPath)
   {
      DiskHandle parent = Open(parentPath);
      if (parent == NULL) {
         return DISKLIBERR_INVAL;
      }
      DiskLibCreateParam cp;
      EXPECT_EQ(DiskLib_CreateCreateParam(parent, params_.Keep(childPath), &cp),
                DISKLIBERR_SUCCESS);
      DiskLibError err = DiskLib_CreateChild(parent, &cp);
      EXPECT_EQ(DiskLib_Close(parent), DISKLIBERR_SUCCESS);
      return err;
   }
   // Different seeds tell apart which write a sector came from. The ASSERT leaves this helper
   // alone, not the calling test, which carries on after a failed write.
   void Write(DiskHandle h, SectorType start, SectorType n, uint8_t seed)
   {
      std::vector<uint8_t> data = Pattern(n * kSector, seed);
      ASSERT_EQ(DiskLib_Write(h, start, n, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   }
   // Reads kRedoCap sectors whatever the disk's real capacity, so it suits disks made with the
   // default size; a larger disk would be compared in part only.
   std::vector<uint8_t> ReadAll(DiskHandle h)
   {
      std::vector<uint8_t> buf(kRedoCap * kSector);
      EXPECT_EQ(DiskLib_Read(h, 0, kRedoCap, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      return buf;
   }
   // The caller releases the result with DiskLib_FreeInfo.
   DiskLibInfo *Info(DiskHandle h)
   {
      DiskLibInfo *info = NULL;
      EXPECT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      return info;
   }
   // "(none)" marks a child that could not be opened, while an empty string means it opened but
   // records no hint.
   std::string Hint(const std::string &childPath)
   {
      DiskHandle h = Open(childPath, DISKLIB_OPEN_NOIO);
      if (h == NULL) {
         return "(none)";
      }
      DiskLibInfo *info = Info(h);
      // Copied into a string before DiskLib_FreeInfo, since the pointer belongs to info.
      std::string hint = info->parentFileNameHint != NULL ? info->parentFileNameHint : "";
      DiskLib_FreeInfo(info);
      DiskLib_Close(h);
      return hint;
   }
   // base.rydk with data at 0-199, its child with data at 100-299 and 1000-1009,
   // both opened writable and attached.
   DiskHandle WrittenPair()
   {
      std::string base = MakeDisk("base.rydk", CREATETYPE_MONOLITHICSPARSE);
      DiskHandle b = Open(base);
      Write(b, 0, 200, 1);
      DiskLib_Close(b);
      // The base must be written and closed before this point: a write to it after the child
      // exists makes opening the child with its parents fail with a content ID mismatch.
      EXPECT_EQ(Child(base, Path("child.rydk")), DISKLIBERR_SUCCESS);
      DiskHandle c = Open(Path("child.rydk"), DISKLIB_OPEN_PARENTS);
      // Neither end falls on a grain boundary: sectors 100-299 touch grains 0, 1 and 2. The next
      // write, 1000-1009, lies wholly in grain 7.
      Write(c, 100, 200, 2);
      Write(c, 1000, 10, 3);
      DiskLib_Close(c);
      // Each disk is reopened by itself with flags 0 and the two are then joined by hand. After
      // the attach b is not used or closed again; the tests close just the returned child handle.
      b = Open(base);
      c = Open(Path("child.rydk"));
      EXPECT_EQ(DiskLib_Attach(b, c), DISKLIBERR_SUCCESS);
      return c;
   }

   DiskParams params_;
};

TEST_F(DiskRedoTest, ChildTypesRefusedAndAccepted)
{
   std::string base = MakeDisk("base.rydk", CREATETYPE_MONOLITHICSPARSE);
   struct Case {
      int type;
      DiskLibError want;
      const char *log;
   } cases[] = {
      { CREATETYPE_MONOLITHICFLAT, DISKLIBERR_INVAL, "Child type makes no sense (" },
      { CREATETYPE_LEGACYSPARSE, DISKLIBERR_INVAL, "Invalid child type (" },
      { 99, DISKLIBERR_INVAL, "Child type makes no sense (99)" },
      { CREATETYPE_MONOLITHICSPARSE, DISKLIBERR_SUCCESS, nullptr },
   };
   DiskHandle parent = Open(base);
   ASSERT_NE(parent, nullptr);
   for (const Case &c : cases) {
      // The type number in the name gives each case its own file, so the existence check cannot be
      // satisfied by an earlier case.
      std::string child = Path("c" + std::to_string(c.type) + ".rydk");
      DiskLibCreateParam cp;
      // Everything but the type and the name stays zero, including any size; the child takes its
      // capacity from the parent.
      memset(&cp, 0, sizeof cp);
      cp.type = c.type;
      cp.u.monoSparse.fileName = child.c_str();
      EXPECT_EQ(DiskLib_CreateChild(parent, &cp), c.want) << c.type;
      if (c.log != nullptr) {
         // LogText returns the whole log so far, so text from an earlier case matches too. That is
         // why the case for 99 spells out its number: the first case has already logged the same
         // opening words.
         EXPECT_NE(LogText().find(c.log), std::string::npos) << c.type;
         EXPECT_FALSE(Exists(child)) << c.type;
      } else {
         EXPECT_TRUE(Exists(child));
      }
   }
   EXPECT_EQ(DiskLib_CreateChild(NULL, NULL), DISKLIBERR_INVAL);
   EXPECT_EQ(DiskLib_Close(parent), DISKLIBERR_SUCCESS);
}

// A split child of a 10,000,000-sector parent with grain 0 gets grain 128 and three members.
TEST_F(DiskRedoTest, SplitChildGetsDefaultGrainAndMembers)
{
   std::string base = MakeDisk("big.rydk", CREATETYPE_MONOLITHICSPARSE, 10000000);
   DiskHandle parent = Open(base);
   ASSERT_NE(parent, nullptr);
   std::string child = Path("split.rydk");
   DiskLibCreateParam cp;
   memset(&cp, 0, sizeof cp);
   cp.type = CREATETYPE_2GBMAXEXTENTSPARSE;
   cp.u.twoGBSparse.descriptorFile = child.c_str();
   ASSERT_EQ(DiskLib_CreateChild(parent, &cp), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(parent), DISKLIBERR_SUCCESS);
   // Opened without its parents, so linkInfo[0] is the child itself.
   DiskHandle h = Open(child, DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   DiskChainInfo *info = NULL;
   ASSERT_EQ(chainInterface.GetInfo(h->hdr, &info), DISKLIBERR_SUCCESS);
   // With members of at most 2 GB, about 4.19 million sectors, 10,000,000 sectors fill two and
   // part of a third.
   ASSERT_EQ(info->linkInfo[0]->numExtents, 3);
   EXPECT_EQ(info->linkInfo[0]->capacity, 10000000u);
   EXPECT_EQ(info->linkInfo[0]->extentInfo[0]->grainSize, 128u);
   chainInterface.FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DiskRedoTest, NewChildReadsItsParentAndIsBottomEmpty)
{
   std::string base = MakeDisk("base.rydk", CREATETYPE_MONOLITHICSPARSE);
   DiskHandle b = Open(base);
   ASSERT_NE(b, nullptr);
   Write(b, 0, 300, 5);
   std::vector<uint8_t> want = ReadAll(b);
   // Taken after the write, because writing changes the content ID and the child inherits the one
   // current at its creation.
   DiskContentID baseCID = DiskLib_GetContentID(b);
   DiskLib_Close(b);

   ASSERT_EQ(Child(base, Path("child.rydk")), DISKLIBERR_SUCCESS);
   EXPECT_EQ(Hint(Path("child.rydk")), "base.rydk");
   DiskHandle c = Open(Path("child.rydk"), DISKLIB_OPEN_PARENTS);
   ASSERT_NE(c, nullptr);
   DiskLibInfo *info = Info(c);
   EXPECT_EQ(info->numLinks, 2);
   EXPECT_EQ(info->capacity, kRedoCap);
   EXPECT_EQ(info->CID, baseCID);
   EXPECT_TRUE(info->bottomEmpty);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(ReadAll(c), want);
   // One written sector is enough to clear bottomEmpty, which the full read just before did not
   // have to preserve for any check.
   Write(c, 10, 1, 9);
   info = Info(c);
   EXPECT_FALSE(info->bottomEmpty);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(c), DISKLIBERR_SUCCESS);
}

// In another directory the hint is the parent's full path; a directory that
// differs only in letter case is another directory.
TEST_F(DiskRedoTest, HintIsAbsoluteOutsideTheParentsDirectory)
{
   ASSERT_EQ(mkdir(Path("Disks").c_str(), 0755), 0);
   // Needs a case-sensitive file system; elsewhere this mkdir fails because the directory exists,
   // and the test stops here.
   ASSERT_EQ(mkdir(Path("disks").c_str(), 0755), 0);
   std::string base = MakeDisk("Disks/base.rydk", CREATETYPE_MONOLITHICSPARSE);
   for (const char *dir : { "disks", "." }) {
      std::string child = Path(std::string(dir) + "/child.rydk");
      ASSERT_EQ(Child(base, child), DISKLIBERR_SUCCESS) << dir;
      std::string hint = Hint(child);
      EXPECT_EQ(hint[0], '/') << dir;
      // Opening with parents shows that the recorded hint really leads back to the base, giving a
      // chain of two links.
      DiskHandle c = Open(child, DISKLIB_OPEN_PARENTS);
      ASSERT_NE(c, nullptr) << dir;
      EXPECT_EQ(DiskChainLength(c->hdr), 2);
      DiskLib_Close(c);
   }
}

TEST_F(DiskRedoTest, ParentWrittenAfterTheChildIsRefused)
{
   std::string base = MakeDisk("base.rydk", CREATETYPE_MONOLITHICSPARSE);
   ASSERT_EQ(Child(base, Path("child.rydk")), DISKLIBERR_SUCCESS);
   DiskHandle b = Open(base);
   // A single sector changes the base's content ID, which no longer matches the one the child
   // recorded.
   Write(b, 0, 1, 1);
   DiskLib_Close(b);
   DiskHandle c = NULL;
   EXPECT_EQ(DiskLib_ErrorType(DiskLib_Open(Path("child.rydk").c_str(), DISKLIB_OPEN_PARENTS,
                                            NULL, &c)),
             DISKLIBERR_CID_MISMATCH);
   EXPECT_EQ(c, nullptr);
}

TEST_F(DiskRedoTest, CombineMergesIntoTheParent)
{
   DiskHandle h = WrittenPair();
   ASSERT_NE(h, nullptr);
   // Taken through both links before the combine; afterwards the base alone must read the same.
   std::vector<uint8_t> chainView = ReadAll(h);
   DiskContentID childCID = DiskLib_GetContentID(h);
   ASSERT_EQ(DiskLib_DBSet(h, "fromChild", "yes"), DISKLIBERR_SUCCESS);

   // Grains 2 and 7 (of 128 sectors) are the child's alone; 0 and 1 the base has too.
   uint64_t need = 0;
   ASSERT_EQ(DiskLibGetCombineSpaceRequired(h, 0, 2, &need), DISKLIBERR_SUCCESS);
   // Grains the base already holds cost nothing. Two new grains are 256 sectors, and with the
   // margin of 8192 that makes 8448 sectors, or 4,325,376 bytes.
   EXPECT_EQ(need, (2 * 128 + 8192) * kSector);
   // A single link has nothing to be merged into.
   EXPECT_EQ(DiskLib_Combine(h, 0, 1, NULL, NULL, NULL, NULL), DISKLIBERR_INVAL);

   Outcome o;
   // With a callback the call returns DISKLIBERR_ASYNC and the result arrives in o, which must
   // stay alive until DiskLib_Wait returns. Outcome starts with err set to DISKLIBERR_ASYNC, so
   // seeing success proves the callback ran.
   ASSERT_EQ(DiskLib_Combine(h, 0, 2, NULL, NULL, Outcome::Done, &o), DISKLIBERR_ASYNC);
   DiskLib_Wait(h);
   EXPECT_EQ(o.calls, 1);
   EXPECT_EQ(o.err, DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   DiskHandle b = Open(Path("base.rydk"));
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(ReadAll(b), chainView);
   // The base takes over the child's content ID and its database entries along with the data.
   EXPECT_EQ(DiskLib_GetContentID(b), childCID);
   char *v = NULL;
   ASSERT_EQ(DiskLib_DBGet(b, "fromChild", &v), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(v, "yes");
   free(v);
   EXPECT_EQ(DiskLib_Close(b), DISKLIBERR_SUCCESS);
}

// Tables that held nothing when read are dropped from the caches; reads,
// writes and the combine over such tables still see every grain.
TEST_F(DiskRedoTest, CombineOverTablesDroppedAsEmpty)
{
   // Tables of 128 entries over grains of 128 sectors: four tables of 16384 sectors.
   diskLibMiscOptions.defaultGTEsPerGT = 128;
   const SectorType span = 128 * 128;
   const SectorType cap = 4 * span;
   std::string base = MakeDisk("base.rydk", CREATETYPE_MONOLITHICSPARSE, cap);
   DiskHandle b = Open(base);
   Write(b, 0, 128, 1);
   // Fills the first 20 grains of table 2, sectors 32768-35327. With grain 0 in table 0, this
   // leaves tables 1 and 3 of the base empty.
   Write(b, 2 * span, 20 * 128, 2);
   DiskLibCreateParam cp;
   ASSERT_EQ(DiskLib_CreateCreateParam(b, params_.Keep(Path("child.rydk")), &cp),
             DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_CreateChild(b, &cp), DISKLIBERR_SUCCESS);
   DiskHandle c = Open(Path("child.rydk"));
   ASSERT_EQ(DiskLib_Attach(b, c), DISKLIBERR_SUCCESS);

   auto readRange = [&](SectorType start, SectorType n) {
      std::vector<uint8_t> buf(n * kSector);
      EXPECT_EQ(DiskLib_Read(c, start, n, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      return buf;
   };
   // Reading tables 1 and 2 drops the child's (and the base's table 1) as empty.
   std::vector<uint8_t> expect = readRange(0, cap);
   // A write of more grains than one transfer takes, off grain alignment, into a dropped table.
   Write(c, span + 64, 12 * 128, 3);
   std::vector<uint8_t> data = Pattern(12 * 128 * kSector, 3);
   // Lays the written pattern over the earlier read, giving the expected view without relying on
   // the library.
   std::copy(data.begin(), data.end(), expect.begin() + (span + 64) * kSector);
   EXPECT_TRUE(readRange(0, cap) == expect);

   uint64_t need = 0;
   ASSERT_EQ(DiskLibGetCombineSpaceRequired(c, 0, 2, &need), DISKLIBERR_SUCCESS);
   // Twelve grains of data starting 64 sectors into a grain touch 13 grains: half of the first,
   // eleven whole, half of the last. The base has none of them, so all 13 count.
   EXPECT_EQ(need, (13 * 128 + 8192) * kSector);
   // Without a callback the combine finishes before returning, so success comes back directly.
   ASSERT_EQ(DiskLib_Combine(c, 0, 2, NULL, NULL, NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(c), DISKLIBERR_SUCCESS);
   b = Open(base);
   ASSERT_NE(b, nullptr);
   std::vector<uint8_t> merged(cap * kSector);
   ASSERT_EQ(DiskLib_Read(b, 0, cap, merged.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(merged == expect);
   EXPECT_EQ(DiskLib_Close(b), DISKLIBERR_SUCCESS);
}

// Too little space refuses before anything moves.
TEST_F(DiskRedoTest, CombineRefusesWithoutSpace)
{
   DiskHandle h = WrittenPair();
   ASSERT_NE(h, nullptr);
   // Twice the free space: other writers on the file system cannot close the gap.
   uint64_t margin = 2 * ((uint64_t)File_GetFreeSpace(Path("").c_str()) / kSector + 1);
   diskLibMiscOptions.createSpaceSafetyMargin = margin;
   // The same sum as for a successful combine of this pair, with the enlarged margin in place of
   // 8192.
   uint64_t need = (2 * 128 + margin) * kSector;
   DiskLibError err = DiskLib_Combine(h, 0, 2, NULL, NULL, NULL, NULL);
   EXPECT_EQ(DiskLib_ErrorType(err), DISKLIBERR_NOSPACE);
   // The bits above the low eight carry the space needed, in units of 65536 bytes rounded up.
   EXPECT_EQ(err >> 8, (need + 65535) / 65536);
   EXPECT_NE(LogText().find("Insufficient space for combine."), std::string::npos);
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   DiskContentID childCID = DiskLib_GetContentID(h);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   DiskHandle b = Open(Path("base.rydk"), DISKLIB_OPEN_RDONLY);
   // A completed combine would have given the base the child's ID, so a difference shows the base
   // was not taken over.
   EXPECT_NE(DiskLib_GetContentID(b), childCID);
   DiskLib_Close(b);
}

TEST_F(DiskRedoTest, NoSpaceSubCodeRoundsUp)
{
   struct {
      uint64_t bytes;
      // Expected sub code: 65536 bytes fit one unit, one byte more needs a second, and zero bytes
      // still yield the no-space type.
      uint32_t code;
   } cases[] = { { 0, 0 }, { 1, 1 }, { 65536, 1 }, { 65537, 2 }, { 4194304, 64 } };
   for (const auto &c : cases) {
      DiskLibError err = DiskLibNoSpaceError(c.bytes);
      EXPECT_EQ(DiskLib_ErrorType(err), DISKLIBERR_NOSPACE);
      EXPECT_EQ(err >> 8, c.code) << c.bytes;
   }
}

TEST_F(DiskRedoTest, CloneSpaceFollowsAllocatedGrains)
{
   std::string flat = MakeDisk("flat.rydk", CREATETYPE_MONOLITHICFLAT, 4096);
   DiskHandle f = Open(flat);
   uint64_t need = 0;
   ASSERT_EQ(DiskLib_GetCloneSpaceRequired(f, &need), DISKLIBERR_SUCCESS);
   // A flat disk counts its full capacity though nothing was written, with no margin added:
   // 2,097,152 bytes.
   EXPECT_EQ(need, 4096u * 512);
   EXPECT_EQ(DiskLib_GetCloneSpaceRequired(f, NULL), DISKLIBERR_INVAL);
   DiskLib_Close(f);

   std::string base = MakeDisk("base.rydk", CREATETYPE_MONOLITHICSPARSE);
   DiskHandle b = Open(base);
   uint64_t empty = 0;
   ASSERT_EQ(DiskLib_GetCloneSpaceRequired(b, &empty), DISKLIBERR_SUCCESS);
   EXPECT_GT(empty, 8192 * kSector);   // the margin and the tables
   Write(b, 0, 10 * 128, 4);
   ASSERT_EQ(DiskLib_GetCloneSpaceRequired(b, &need), DISKLIBERR_SUCCESS);
   // Subtracting the estimate for the empty disk cancels margin and tables, leaving the ten
   // written grains: 1280 sectors, or 655,360 bytes.
   EXPECT_EQ(need - empty, 10 * 128 * kSector);
   DiskLib_Close(b);
}

}  // namespace

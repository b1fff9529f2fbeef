// Sparse extent creation, checked by the python reader, and the empty copy
// of an open extent.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disklib/sparseExtent.h"
#include "disklib/tests/sparseTestUtil.h"

namespace {

// Creates sparse extents through the library and checks the results from two sides: the header is
// read back through the SparseHdr accessors, and the python reader judges the whole file. Ecp
// builds the parameters of a case and Header reloads what reached the disk. Table size and
// redundancy are not parameters but global options in diskLibMiscOptions, so they have to be set
// before a file is created. The later tests cover names that are already taken, descriptor text
// and space figures, and the empty copy made beside an open extent.
class SparseExtentCreateTest : public SparseTest {
protected:
   // The parameters keep the caller's path pointer, so the string behind it must outlive them; the
   // tests hold it in a local. Whatever is not set here is zero, so table allocation on demand
   // stays off unless a test turns it on.
   static DiskLibExtentCreateParam Ecp(const char *path, uint64_t length,
                                       uint64_t grain, uint64_t desc)
   {
      DiskLibExtentCreateParam ecp = {};
      ecp.backingFile = path;
      ecp.type = TYPE_SPARSE;
      ecp.length = length;
      ecp.u.sparse.grainSize = grain;
      ecp.u.sparse.embeddedDescSize = desc;
      ecp.u.sparse.slt = SLTYPE_NOLEGACY;
      return ecp;
   }
   static SparseExtentHeader Header(const std::string &path)
   {
      SparseExtentHeader h;
      std::vector<uint8_t> raw = ReadFile(path);
      EXPECT_GE(raw.size(), sizeof h.bytes);
      memcpy(h.bytes, raw.data(), sizeof h.bytes);
      return h;
   }
};

TEST_F(SparseExtentCreateTest, ValidParameters)
{
   // A grain has to be a power of two of at least 8 sectors: 96 is a multiple of 8 and is still
   // refused. The length has to fit in 32 bits, so 4294967295 sectors pass and one more does not.
   const struct {
      uint64_t length, grain;
      bool ok;
   } cases[] = {
      {1000, 8, true},           {1000, 128, true},   {1000, 4, false},
      {1000, 96, false},         {1000, 0, false},    {(1ull << 32) - 1, 128, true},
      {1ull << 32, 128, false},
   };
   for (const auto &c : cases) {
      DiskLibExtentCreateParam ecp = Ecp("x.rydk", c.length, c.grain, 0);
      EXPECT_EQ(DiskLib_IsSuccess(SparseExtentIsCreateParamValid(&ecp)), c.ok)
         << c.length << " " << c.grain;
   }
   DiskLibExtentCreateParam ecp = Ecp("x.rydk", 1000, 8, 0);
   ecp.u.sparse.dynamicAllocGT = TRUE;   // tables on demand: older format only
   EXPECT_FALSE(DiskLib_IsSuccess(SparseExtentIsCreateParamValid(&ecp)));
   // Rebuilt from scratch, or the dynamicAllocGT set above could cause the refusal and the slt
   // value would go unchecked.
   ecp = Ecp("x.rydk", 1000, 8, 0);
   ecp.u.sparse.slt = SLTYPE_LEGACY;     // without its facts
   EXPECT_FALSE(DiskLib_IsSuccess(SparseExtentIsCreateParamValid(&ecp)));
}

TEST_F(SparseExtentCreateTest, NewFilesMatchTheReader)
{
   // In partial.rydk a table covers 128 * 8 = 1024 sectors, so 5000 sectors need five tables, and
   // the last one uses 113 of its 128 entries. small.rydk holds less than one grain and has no
   // redundant tables.
   const struct {
      const char *name;
      uint64_t length, grain, desc;
      uint32_t gtes;
      Bool redundant;
   } cases[] = {
      // The worked example: 8 GiB, 20-sector descriptor, 2176 sectors.
      {"example.rydk", 16777216, 128, 20, 512, TRUE},
      {"nodesc.rydk", 16777216, 128, 0, 512, TRUE},
      {"partial.rydk", 5000, 8, 0, 128, TRUE},     // not a multiple of a table span
      {"small.rydk", 1, 8, 3, 256, FALSE},
      {"bigtable.rydk", 100000, 64, 20, 1024, TRUE},
   };
   std::vector<std::vector<std::string>> cmds;
   for (const auto &c : cases) {
      diskLibMiscOptions.defaultGTEsPerGT = c.gtes;
      diskLibMiscOptions.redundantGrainMetadata = c.redundant;
      std::string path = Path(c.name);
      DiskLibExtentCreateParam ecp = Ecp(path.c_str(), c.length, c.grain, c.desc);
      ASSERT_TRUE(DiskLib_IsSuccess(SparseExtentIsCreateParamValid(&ecp)));
      ASSERT_TRUE(DiskLib_IsSuccess(SparseExtentCreate(&ecp, NULL, 0, NULL))) << c.name;
      SparseExtentHeader h = Header(path);
      EXPECT_EQ(SparseHdr_OverHead(&h), SparseExtentOverheadInSectors(&ecp));
      EXPECT_EQ(SparseHdr_Capacity(&h), c.length);
      EXPECT_EQ(SparseHdr_NumGTEsPerGT(&h), c.gtes);
      EXPECT_EQ((SparseHdr_Flags(&h) & SPARSEFLAG_USE_REDUNDANT) != 0, (bool)c.redundant);
      cmds.push_back({"fresh", path});
   }
   SparseExtentHeader ex = Header(Path("example.rydk"));
   // 131072 grains at 512 entries a table make 256 tables of 4 sectors, plus a directory of 2
   // sectors: 1026 sectors a set. The redundant set follows header and descriptor at 1 + 20 = 21,
   // the primary set starts at 21 + 1026 = 1047 and ends at 2073. Rounded up to whole grains of
   // 128, that gives 2176.
   EXPECT_EQ(SparseHdr_RgdOffset(&ex), 21u);
   EXPECT_EQ(SparseHdr_GdOffset(&ex), 1047u);
   EXPECT_EQ(SparseHdr_OverHead(&ex), 2176u);
   EXPECT_EQ(ReadFile(Path("example.rydk")).size(), 2176u * 512);
   SparseExtentHeader nd = Header(Path("nodesc.rydk"));
   EXPECT_EQ(SparseHdr_RgdOffset(&nd), 1u);
   EXPECT_EQ(SparseHdr_DescriptorOffset(&nd), 0u);

   std::vector<Result> r = Batch(cmds);
   for (size_t i = 0; i < r.size(); i++) {
      EXPECT_EQ(r[i].out, "FRESH\n") << cases[i].name;
   }

   // A new file opens read-write, and closes clean.
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   DiskLibObject *obj = NULL;
   std::string line = "\"" + Path("partial.rydk") + "\"";
   ASSERT_TRUE(DiskLib_IsSuccess(
      sparseExtentInterface.Open(0, PERM_RW, line.c_str(), "", 8, 0, 0, NULL, &obj)));
   EXPECT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.Close(obj)));
   // The session in between wrote an unclean mark and cleared it again, yet the reader must still
   // take the file for a newly created one.
   EXPECT_EQ(Batch({{"fresh", Path("partial.rydk")}})[0].out, "FRESH\n");
}

TEST_F(SparseExtentCreateTest, CreateNeverTouchesWhatExists)
{
   std::string path = Path("taken.rydk");
   std::vector<uint8_t> mine(1000, 0x42);
   WriteFile(path, mine);
   std::string victim = Path("victim");
   WriteFile(victim, mine);
   std::string link = Path("link.rydk");
   ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);

   // The link points to a file that exists, so a create that followed it would reach victim. The
   // bytes are compared afterwards because a call can fail and still have truncated or written its
   // target.
   for (const std::string &p : {path, link}) {
      DiskLibExtentCreateParam ecp = Ecp(p.c_str(), 1000, 8, 0);
      EXPECT_FALSE(DiskLib_IsSuccess(SparseExtentCreate(&ecp, NULL, 0, NULL))) << p;
   }
   EXPECT_EQ(ReadFile(path), mine);
   EXPECT_EQ(ReadFile(victim), mine);

   std::string nodir = Path("nodir/x.rydk");
   DiskLibExtentCreateParam ecp = Ecp(nodir.c_str(), 1000, 8, 0);
   EXPECT_FALSE(DiskLib_IsSuccess(SparseExtentCreate(&ecp, NULL, 0, NULL)));
   EXPECT_TRUE(LogHas("failed to create backing file"));
}

TEST_F(SparseExtentCreateTest, DescriptorTextAndSpace)
{
   DiskLibExtentCreateParam ecp = Ecp("/vm/d.rydk", 16777216, 128, 20);
   char *line = NULL;
   // The base directory decides the form of the name: under /vm it is cut to d.rydk, with an
   // unrelated base the full path stays. The text comes back in a heap buffer that the caller
   // frees.
   SparseExtentWriteDescriptorLine(&ecp, "/vm", &line);
   EXPECT_STREQ(line, "SPARSE \"d.rydk\"\n");
   free(line);
   SparseExtentWriteDescriptorLine(&ecp, "/other", &line);
   EXPECT_STREQ(line, "SPARSE \"/vm/d.rydk\"\n");
   free(line);
   EXPECT_EQ(SparseExtentEmbeddedDescriptorOffset(&ecp), 1u);

   SpaceReqNode *list = NULL;
   Bool fits = FALSE;
   std::string small = Path("s.rydk");
   DiskLibExtentCreateParam s = Ecp(small.c_str(), 1000, 8, 0);
   SparseExtentCreateSpaceRequired(&s, &list, &fits);
   ASSERT_NE(list, nullptr);
   // The space asked for is the metadata alone, in sectors. The 1000 sectors of capacity are not
   // counted, since grains take room when they are written.
   EXPECT_EQ(list->spaceNeeded, SparseExtentOverheadInSectors(&s));
   EXPECT_TRUE(fits);
   DiskLibInternal_DeleteSpaceReqList(list);

   // The extent's own line, against the base path it was opened with.
   ASSERT_TRUE(DiskLib_IsSuccess(SparseExtentCreate(&s, NULL, 0, NULL)));
   std::string dir = Path("x");
   dir.resize(dir.size() - 2);
   DiskLibObject *obj = NULL;
   ASSERT_TRUE(DiskLib_IsSuccess(sparseExtentInterface.Open(
      DISKLIB_OPEN_RDONLY, PERM_RW, "RW 1000 SPARSE \"s.rydk\"", dir.c_str(), 8, 0, 0, NULL,
      &obj)));
   char *own = sparseExtentInterface.GetExtentLine(obj);
   EXPECT_STREQ(own, "\"s.rydk\"");
   free(own);
   sparseExtentInterface.Close(obj);
}

TEST_F(SparseExtentCreateTest, EmptyCopyNextToExtent)
{
   std::string path = Path("orig.rydk");
   DiskLibExtentCreateParam ecp = Ecp(path.c_str(), 3000, 8, 4);
   ASSERT_TRUE(DiskLib_IsSuccess(SparseExtentCreate(&ecp, NULL, 0, NULL)));
   // Some descriptor text in the original's area.
   {
      std::vector<uint8_t> raw = ReadFile(path);
      memcpy(raw.data() + 512, "# Disk\n", 7);
      WriteFile(path, raw);
   }
   std::string tmp = path + diskLibMiscOptions.tmpShrinkDefragExtension;
   // A planted link at the temporary name is neither followed nor removed.
   std::string victim = Path("victim");
   WriteFile(victim, std::vector<uint8_t>(100, 7));
   ASSERT_EQ(symlink(victim.c_str(), tmp.c_str()), 0);

   DiskLibObject *obj = NULL;
   std::string line = "\"" + path + "\"";
   ASSERT_TRUE(DiskLib_IsSuccess(
      sparseExtentInterface.Open(0, PERM_RW, line.c_str(), "", 8, 0, 0, NULL, &obj)));
   SparseExtent *se = reinterpret_cast<SparseExtent *>(obj);
   SparseExtent *copy = NULL;
   EXPECT_FALSE(DiskLib_IsSuccess(SparseExtentCreateExtentFromExtent(se, &copy)));
   EXPECT_EQ(copy, nullptr);
   EXPECT_EQ(ReadFile(victim), std::vector<uint8_t>(100, 7));
   struct stat st;
   // lstat looks at the link itself; stat would follow it to victim and report a regular file.
   ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   unlink(tmp.c_str());

   // A leftover regular file is replaced.
   WriteFile(tmp, std::vector<uint8_t>(100, 9));
   ASSERT_TRUE(DiskLib_IsSuccess(SparseExtentCreateExtentFromExtent(se, &copy)));
   ASSERT_NE(copy, nullptr);
   EXPECT_EQ(std::string(copy->backingFile), tmp);
   EXPECT_EQ(SparseHdr_Capacity(copy->header), 3000u);
   EXPECT_EQ(SparseHdr_DescriptorSize(copy->header), 4u);
   EXPECT_EQ(sparseExtentInterface.Close(&copy->hdr), 0u);
   EXPECT_EQ(sparseExtentInterface.Close(obj), 0u);
   std::vector<uint8_t> a = ReadFile(path), b = ReadFile(tmp);
   ASSERT_EQ(a.size(), b.size());
   // Sectors 1 to 4 are the descriptor area in both files: it starts right after the header and
   // embeddedDescSize is 4.
   EXPECT_TRUE(std::equal(a.begin() + 512, a.begin() + 5 * 512, b.begin() + 512));
   EXPECT_EQ(Verify(tmp), "CONSISTENT\n");
}

}  // namespace

// The zero extent, the shared default operations, the cluster stub, the
// table dispatch and the error word.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibTestUtil.h"
#include "../../../tests/support/deathTestChild.h"

namespace {


class ExtentIfaceTest : public DiskLibTest {
protected:
   DiskLibObject *OpenZero(const char *line = "")
   {
      DiskLibObject *obj = NULL;
      EXPECT_EQ(zeroExtentInterface.Open(0, PERM_RW, line, "", LINKDOUBLE_TOPSIZE, 0, 8, NULL,
                                         &obj),
                (DiskLibError)DISKLIBERR_SUCCESS);
      return obj;
   }
   DiskLibObject *OpenFlatOf(SectorType sectors)
   {
      WriteFile(Path("f.rydk"), Pattern(sectors * kSector, 1));
      DiskLibObject *obj = NULL;
      EXPECT_EQ(OpenFlat("\"f.rydk\" 0", dir_, sectors, &obj),
                (DiskLibError)DISKLIBERR_SUCCESS);
      return obj;
   }
};

TEST_F(ExtentIfaceTest, ZeroExtentReadsZerosAndDropsWrites)
{
   // Opening never fails, whatever the line says.
   DiskLibObject *obj = OpenZero("\"no such file\" -5 garbage");
   ASSERT_NE(obj, nullptr);

   std::vector<uint8_t> a(700, 0xAA), b(324, 0xBB);
   struct iovec e[2] = { { a.data(), a.size() }, { b.data(), b.size() } };
   VMIOVec v = Vec(FALSE, 3, e, 2);
   // Completes at once (Submit reports ASYNC otherwise) with success.
   EXPECT_EQ(LinkDouble_Submit(obj, &v), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_NE(LogText().find("Writing to Zero extent!\n"), std::string::npos);
   v.read = TRUE;
   EXPECT_EQ(LinkDouble_Submit(obj, &v), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](uint8_t x) { return x == 0; }));
   EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; }));
   EXPECT_EQ(linkDoubleStats.hereBytes, 2048u);

   ExtentInfo *info = NULL;
   ASSERT_EQ(zeroExtentInterface.GetInfo(obj, &info), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->fileName, nullptr);
   EXPECT_EQ(info->length, 0u);
   EXPECT_EQ(info->spaceUsed, 0u);
   EXPECT_EQ(info->extentType, TYPE_ZERO);
   DiskLibExtentFreeInfo(info);

   char *line = NULL;
   DiskLibExtentCreateParam ecp = {};
   ecp.type = TYPE_ZERO;
   zeroExtentInterface.WriteDescriptorLine(&ecp, dir_.c_str(), &line);
   EXPECT_STREQ(line, "ZERO\n");
   free(line);
   EXPECT_EQ(zeroExtentInterface.Wait(obj), FALSE);
   EXPECT_EQ(zeroExtentInterface.Close(obj), (DiskLibError)DISKLIBERR_SUCCESS);
}

TEST_F(ExtentIfaceTest, DefaultOperationsAnswerAtOnce)
{
   DiskLibObject *flat = OpenFlatOf(6);
   DiskLibObject *zero = OpenZero();
   ASSERT_NE(flat, nullptr);
   ASSERT_NE(zero, nullptr);

   for (DiskLibObject *obj : { flat, zero }) {
      const ExtentInterface *f = Iface(obj);
      SectorType work = 99;
      EXPECT_TRUE(f->GetWorkNeeded(OP_DEFRAGMENT, obj, &work));
      EXPECT_EQ(work, 0u);
      work = 99;
      EXPECT_TRUE(f->GetWorkNeeded(OP_SHRINK, obj, &work));
      EXPECT_EQ(work, 0u);
      uint32_t frag = 7, alloc = 7;
      EXPECT_EQ(f->GetFragmentation(obj, &frag, &alloc), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(frag, 0u);
      EXPECT_EQ(alloc, 0u);
      DiskLibConsistencyError ce = {};
      void *priv = NULL;
      EXPECT_EQ(f->Check(obj, &ce, &priv), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(priv, nullptr);
      EXPECT_FALSE(ce.needsRepair);
      EXPECT_EQ(f->Repair(obj, NULL), (DiskLibError)DISKLIBERR_SUCCESS);
      f->CheckResultsFree(NULL);
      f->FlushMetadata(obj);
      SectorType meta = 42;
      EXPECT_EQ(f->GetAllocatedSize(obj, 128, NULL, &meta), (DiskLibError)DISKLIBERR_SUCCESS);
      EXPECT_EQ(meta, 42u);
      DiskLibExtentCreateParam ecp = {};
      ecp.type = TYPE_ZERO;
      Bool fits = FALSE;
      SpaceReqNode *list = NULL;
      zeroExtentInterface.CreateSpaceRequired(&ecp, &list, &fits);
      EXPECT_TRUE(fits);
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(zeroExtentInterface.Create(&ecp, NULL, 0, NULL),
                (DiskLibError)DISKLIBERR_SUCCESS);
   }
   EXPECT_NE(LogText().find("NOT_TESTED"), std::string::npos);
   char *line = zeroExtentInterface.GetExtentLine(zero);
   EXPECT_STREQ(line, "");
   free(line);

   // Defragment and shrink credit each extent's whole length at once.  The
   // zero extent has no length: it must leave the completed (and freed)
   // record alone.
   for (int shrink = 0; shrink < 2; shrink++) {
      CompletionRecord *cr = (CompletionRecord *)calloc(1, sizeof *cr);
      LinkDoubleResult result;
      LinkDouble_InitRecord(cr, 6 * kSector, &result);
      cr->alloced = TRUE;
      for (DiskLibObject *obj : { flat, zero }) {
         DiskLibError err = shrink ? Iface(obj)->Shrink(obj, cr, NULL, FALSE, 0)
                                   : Iface(obj)->Defragment(obj, cr, NULL);
         EXPECT_EQ(err, (DiskLibError)DISKLIBERR_ASYNC);
      }
      EXPECT_EQ(result.calls, 1);
      EXPECT_EQ(result.err, (DiskLibError)DISKLIBERR_SUCCESS);
   }
   Iface(flat)->Close(flat);
   Iface(zero)->Close(zero);
}

TEST_F(ExtentIfaceTest, DefaultsThatMustNotBeCalledStop)
{
   qarsentest::QuickDeaths quick;   // the checks stop the process; its exit is not the matter
   DiskLibObject *zero = OpenZero();
   DiskLibExtentCreateParam ecp = {};
   SectorType work;
   LegacyInfo *info;
   char *line;
   EXPECT_DEATH(zeroExtentInterface.GetWorkNeeded(OP_CLONE, zero, &work), "ASSERT");
   EXPECT_DEATH(zeroExtentInterface.GetWorkNeeded(OP_CHECK, zero, &work), "ASSERT");
   EXPECT_DEATH(zeroExtentInterface.GetLegacyInfo(zero, &info), "NOT_REACHED");
   EXPECT_DEATH(zeroExtentInterface.SetLegacyInfo(zero, NULL), "NOT_REACHED");
   EXPECT_DEATH(zeroExtentInterface.EmbeddedDescriptorOffset(&ecp), "NOT_REACHED");
   EXPECT_DEATH(DoNothingExtentWriteDescriptorLine(&ecp, "", &line), "NOT_REACHED");
   // An object of another kind, or no extent at all.
   EXPECT_DEATH(flatExtentInterface.Wait(zero), "ASSERT");
   DiskLibObject notExtent = { DISKLIB_OBJECT_LINK, sizeof notExtent, &zeroExtentInterface,
                               NULL };
   EXPECT_DEATH(zeroExtentInterface.Wait(&notExtent), "ASSERT");
   zeroExtentInterface.Close(zero);
}

TEST_F(ExtentIfaceTest, ClusterExtentsAreRecognisedAndRefused)
{
   for (DiskLibExtentType t : { TYPE_ZOLT, TYPE_ZOLTSPARSE }) {
      const ExtentInterface *f = DiskLibExtentGetInterface(t);
      ASSERT_EQ(f, &zoltExtentInterface);
      EXPECT_STREQ(f->name, "zolt");
      DiskLibObject *obj = NULL;
      EXPECT_EQ(f->Open(0, PERM_RW, "\"c.rydk\"", dir_.c_str(), LINKDOUBLE_TOPSIZE, 0, 8, NULL,
                        &obj),
                (DiskLibError)DISKLIBERR_NOTSUPPORTED);
      EXPECT_EQ(obj, nullptr);
      DiskLibExtentCreateParam ecp = {};
      ecp.type = t;
      EXPECT_EQ(f->IsCreateParamValid(&ecp), (DiskLibError)DISKLIBERR_NOTSUPPORTED);
      EXPECT_EQ(f->Close, nullptr);
      EXPECT_EQ(f->GetInfo, nullptr);
   }
   EXPECT_NE(LogText().find("ZoltExtentOpen: Zolt not supported on this product.\n"),
             std::string::npos);
   EXPECT_FALSE(ZoltExtentIsZolt(Path("c.rydk").c_str()));
   EXPECT_EQ(ZoltStubCombine(NULL, 0, 2), (DiskLibError)DISKLIBERR_NOTSUPPORTED);
   EXPECT_EQ(ZoltStubOnOpen(), (DiskLibError)DISKLIBERR_SUCCESS);
   EXPECT_EQ(ZoltStubOnClose(), (DiskLibError)DISKLIBERR_SUCCESS);
}

/* Each refused open says so once; the refusal writes nothing. */
TEST_F(ExtentIfaceTest, ClusterExtentWarnsOncePerAttempt)
{
   const std::string warning = "ZoltExtentOpen: Zolt not supported on this product.\n";
   auto count = [&] {
      std::string log = LogText();
      size_t n = 0;
      for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) {
         n++;
      }
      return n;
   };
   size_t before = count();
   for (int attempt = 1; attempt <= 3; attempt++) {
      DiskLibObject *obj = NULL;
      EXPECT_EQ(zoltExtentInterface.Open(0, PERM_RW, "\"c.rydk\"", dir_.c_str(),
                                         LINKDOUBLE_TOPSIZE, 0, 8, NULL, &obj),
                (DiskLibError)DISKLIBERR_NOTSUPPORTED);
      EXPECT_EQ(obj, nullptr);
      EXPECT_EQ(count(), before + attempt);
   }
   EXPECT_FALSE(Exists(Path("c.rydk")));
   WriteFile(Path("c.rydk"), std::vector<uint8_t>(512, 0));
   EXPECT_FALSE(ZoltExtentIsZolt(Path("c.rydk").c_str()));
}

TEST_F(ExtentIfaceTest, TablesAreChosenByTypeCode)
{
   EXPECT_EQ(DiskLibExtentGetInterface(TYPE_FLAT), &flatExtentInterface);
   EXPECT_EQ(DiskLibExtentGetInterface(TYPE_ZERO), &zeroExtentInterface);
   EXPECT_STREQ(flatExtentInterface.name, "flat");
   EXPECT_STREQ(zeroExtentInterface.name, "Zero");
   EXPECT_TRUE(DiskLibExtentIsKnownInterface(&zoltExtentInterface));
   EXPECT_FALSE(DiskLibExtentIsKnownInterface(&aioMgrSimpleInterface));
   EXPECT_FALSE(DiskLibExtentIsKnownInterface(NULL));
   EXPECT_DEATH(DiskLibExtentGetInterface(TYPE_LEGACYZOLT), "NOT_REACHED");
   EXPECT_DEATH(DiskLibExtentGetInterface(TYPE_HESK), "NOT_REACHED");
   EXPECT_DEATH(DiskLibExtentGetInterface((DiskLibExtentType)77), "NOT_REACHED");
}

TEST(DiskLibErrorTest, WordsFromTheLayersBelow)
{
   struct Case {
      DiskLibErrorType type;
      uint32_t ext;
      DiskLibError want;
   } cases[] = {
      { DISKLIBERR_SYSTEM, ENOENT, DISKLIBERR_FILENOTFOUND },
      { DISKLIBERR_SYSTEM, EACCES, DISKLIBERR_FILENOPERMISSION },
      { DISKLIBERR_SYSTEM, EEXIST, DISKLIBERR_FILEEXISTS },
      { DISKLIBERR_SYSTEM, EMFILE, DISKLIBERR_TOOMANYOPENFILES },
      { DISKLIBERR_SYSTEM, 28, 0x1C0009 },
      { DISKLIBERR_SYSTEM, 0, DISKLIBERR_SUCCESS },
      { DISKLIBERR_FILEIO, FILEIO_NOSPC, 0x9008 },
      { DISKLIBERR_FILEIO, FILEIO_SUCCESS, DISKLIBERR_SUCCESS },
      { DISKLIBERR_FILEIO, FILEIO_OPEN_ERROR_EXIST, DISKLIBERR_FILEEXISTS },
      { DISKLIBERR_FILEIO, FILEIO_FILE_NOT_FOUND, DISKLIBERR_FILENOTFOUND },
      { DISKLIBERR_FILEIO, FILEIO_NOPERM, DISKLIBERR_FILENOPERMISSION },
      { DISKLIBERR_FILEIO, FILEIO_READ_ERROR_EOF, 0x5008 },
      { DISKLIBERR_IOMGR, 0x1C02, 0x1C0009 },
      { DISKLIBERR_IOMGR, 0x73, DISKLIBERR_FILENOPERMISSION },
      { DISKLIBERR_IOMGR, 0, DISKLIBERR_SUCCESS },
      { DISKLIBERR_IOMGR, 0x30, DISKLIBERR_SUCCESS },   // an ioctl's value is success too
      { DISKLIBERR_IOMGR, 5, 0x507 },
      { DISKLIBERR_IOMGR, 7, 0x707 },
      { DISKLIBERR_IOMGR, 6, 0x622 },
      { DISKLIBERR_NOSPACE, 3, 0x30D },
      { DISKLIBERR_NBD, 4, 0x422 },
      { DISKLIBERR_INVALIDDISK, 0, DISKLIBERR_INVALIDDISK },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(DiskLib_MakeError(c.type, c.ext), c.want) << c.type << " " << c.ext;
   }
   // The generic file-layer failure carries the errno of the moment.
   errno = EEXIST;
   EXPECT_EQ(DiskLib_MakeErrorFromFileIO(FILEIO_ERROR), (DiskLibError)DISKLIBERR_FILEEXISTS);
   errno = EIO;
   EXPECT_EQ(DiskLib_MakeError(DISKLIBERR_FILEIO, FILEIO_ERROR), (DiskLibError)0x50009);
   EXPECT_TRUE(DiskLib_IsSuccess(0x1200));
   EXPECT_EQ(DiskLib_ErrorType(0x1C0009), DISKLIBERR_SYSTEM);
}

}  // namespace

// Disk information, the disk database and the maintenance entry points, over
// hand-made flat disks opened through DiskLib_Open.
#include <stdlib.h>

#include <algorithm>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "misc/asan.h"
#if QARSEN_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "diskLibStackUtil.h"
#include "misc/util.h"

namespace {

const SectorType kSectors = 8;
const uint32_t kNoParent = 0xFFFFFFFF;

class DiskInfoTest : public DiskStackTest {
protected:
   /* A one-extent flat disk at Path(name) with its data file name-flat.img. */
   std::string Disk(const std::string &name, const std::string &createType, uint32_t cid,
                    uint32_t parentCID = kNoParent, const std::string &hint = "")
   {
      std::string data = name + "-flat.img";
      WriteFile(Path(data), Pattern(kSectors * DISKLIB_SECTOR_SIZE, 7));
      char head[128];
      snprintf(head, sizeof head, "# Disk DescriptorFile\nversion=1\nCID=%08x\nparentCID=%08x\n",
               cid, parentCID);
      std::string text = head;
      if (!hint.empty()) {
         text += "parentFileNameHint=\"" + hint + "\"\n";
      }
      text += "createType=\"" + createType + "\"\n\n# Extent description\nRW " +
              std::to_string(kSectors) + " FLAT \"" + data +
              "\" 0\n\n# The Disk Data Base\nddb.adapterType = \"ide\"\n";
      WriteFile(Path(name), std::vector<uint8_t>(text.begin(), text.end()));
      return Path(name);
   }

   DiskHandle Open(const std::string &path, uint32_t flags)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), DISKLIBERR_SUCCESS) << path;
      return h;
   }

   DiskLibInfo *Info(DiskHandle h)
   {
      DiskLibInfo *info = NULL;
      EXPECT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      return info;
   }

   /* A base disk and a child of it naming it as parent. */
   std::string BaseAndChild(uint32_t childCID = 0x44444444)
   {
      Disk("base.rydk", "monolithicFlat", 0x33333333);
      return Disk("child.rydk", "twoGbMaxExtentFlat", childCID, 0x33333333, "base.rydk");
   }

   static constexpr DiskLibError kInval = DISKLIBERR_INVAL;
};

// Top-link facts come from the child, bottom-link facts from the base.
TEST_F(DiskInfoTest, TwoLinkChainMergesTopAndBottom)
{
   DiskHandle h = Open(BaseAndChild(), DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   DiskLibInfo *info = Info(h);
   ASSERT_NE(info, nullptr);
   EXPECT_EQ(info->numLinks, 2);
   EXPECT_EQ(info->capacity, kSectors);
   EXPECT_EQ(info->CID, 0x44444444u);
   EXPECT_EQ(info->keyID, DISKLIB_KEYID_NONE);
   EXPECT_EQ(info->spaceUsed, kSectors * DISKLIB_SECTOR_SIZE);
   EXPECT_EQ(info->chainSpaceUsed, 2 * kSectors * DISKLIB_SECTOR_SIZE);
   EXPECT_EQ(info->createType, CREATETYPE_MONOLITHICFLAT);
   EXPECT_EQ(info->parentFileNameHint, nullptr);
   EXPECT_EQ(info->parentCID, kNoParent);
   EXPECT_FALSE(info->bottomEmpty);
   EXPECT_EQ(info->deviceName, nullptr);
   EXPECT_EQ(info->cipher, nullptr);
   EXPECT_EQ(info->diskOpenFlags, (uint32_t)(DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_RDONLY));
   DiskLib_FreeInfo(info);

   EXPECT_EQ(DiskLib_GetContentID(h), 0x44444444u);
   EXPECT_EQ(DiskLib_GetKeyID(h), DISKLIB_KEYID_NONE);
   EXPECT_EQ(DiskLib_GetCipher(h), nullptr);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DiskInfoTest, SingleLinkChildAndUnwrittenChild)
{
   // Opened alone, the child is its own bottom link: its hint and parent CID.
   DiskHandle h = Open(BaseAndChild(0x33333333), DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   DiskLibInfo *info = Info(h);
   ASSERT_NE(info, nullptr);
   EXPECT_EQ(info->numLinks, 1);
   EXPECT_EQ(info->chainSpaceUsed, info->spaceUsed);
   ASSERT_NE(info->parentFileNameHint, nullptr);
   EXPECT_STREQ(info->parentFileNameHint, "base.rydk");
   EXPECT_EQ(info->parentCID, 0x33333333u);
   EXPECT_EQ(info->createType, CREATETYPE_2GBMAXEXTENTFLAT);
   // Same CID as its parent: never written since creation.
   EXPECT_TRUE(info->bottomEmpty);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DiskInfoTest, DeviceBackedDiskNamesItsDevice)
{
   DiskHandle h = Open(Disk("dev.rydk", "fullDevice", 0x55555555), DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   DiskLibInfo *info = Info(h);
   ASSERT_NE(info, nullptr);
   ASSERT_NE(info->deviceName, nullptr);
   EXPECT_NE(std::string(info->deviceName).find("dev.rydk-flat.img"), std::string::npos)
      << info->deviceName;
   DiskLib_FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DiskInfoTest, GetInfoRefusesBadArguments)
{
   DiskHandle h = Open(Disk("a.rydk", "monolithicFlat", 0x11111111), DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(DiskLib_GetInfo(h, NULL), kInval);
   DiskLibInfo *info = (DiskLibInfo *)0x1;
   EXPECT_EQ(DiskLib_GetInfo((DiskHandle)&info, &info), kInval);
   EXPECT_EQ(info, (DiskLibInfo *)0x1);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Failed to get info : "), std::string::npos);
   EXPECT_EQ(DiskLibSetInfo((DiskHandle)&info, NULL), kInval);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Failed to set info : "), std::string::npos);
   DiskLib_FreeInfo(NULL);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

// What SetInfo writes reaches the descriptor and survives a reopen; a NULL
// hint keeps the stored one.
TEST_F(DiskInfoTest, SetInfoWritesBackAndKeepsHintWhenNull)
{
   std::string path = BaseAndChild();
   DiskHandle h = Open(path, 0);
   ASSERT_NE(h, nullptr);
   DiskLibInfo *info = Info(h);
   ASSERT_NE(info, nullptr);
   info->CID = 0x12345678;
   info->parentCID = 0x0badf00d;
   info->createType = CREATETYPE_MONOLITHICFLAT;
   free(info->parentFileNameHint);
   info->parentFileNameHint = NULL;
   ASSERT_EQ(DiskLibSetInfo(h, info), DISKLIBERR_SUCCESS);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   h = Open(path, 0);
   ASSERT_NE(h, nullptr);
   info = Info(h);
   ASSERT_NE(info, nullptr);
   EXPECT_EQ(info->CID, 0x12345678u);
   EXPECT_EQ(info->parentCID, 0x0badf00du);
   EXPECT_EQ(info->createType, CREATETYPE_MONOLITHICFLAT);
   ASSERT_NE(info->parentFileNameHint, nullptr);
   EXPECT_STREQ(info->parentFileNameHint, "base.rydk");

   // A given hint replaces the stored one.
   free(info->parentFileNameHint);
   info->parentFileNameHint = Util_SafeStrdup("other.rydk");
   EXPECT_EQ(DiskLibSetInfo(h, info), DISKLIBERR_SUCCESS);
   DiskLib_FreeInfo(info);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   std::string text = FileText(path);
   EXPECT_NE(text.find("parentFileNameHint=\"other.rydk\""), std::string::npos) << text;
   EXPECT_NE(text.find("CID=12345678"), std::string::npos) << text;
}

TEST_F(DiskInfoTest, DatabaseGetSetEnum)
{
   DiskHandle h = Open(Disk("a.rydk", "monolithicFlat", 0x11111111), 0);
   ASSERT_NE(h, nullptr);
   char *value = NULL;
   ASSERT_EQ(DiskLib_DBGet(h, "adapterType", &value), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(value, "ide");
   free(value);
   ASSERT_EQ(DiskLib_DBSet(h, "uuid", "60 00"), DISKLIBERR_SUCCESS);
   value = NULL;
   ASSERT_EQ(DiskLib_DBGet(h, "uuid", &value), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(value, "60 00");
   free(value);

   // An entry is one line of the descriptor: none may add a line of its own.
   EXPECT_EQ(DiskLib_DBSet(h, "note", "1\nRW 8 FLAT \"/etc/passwd\" 0"), kInval);
   EXPECT_EQ(DiskLib_DBSet(h, "note", "1\r"), kInval);
   EXPECT_EQ(DiskLib_DBSet(h, "no\nte", "1"), kInval);
   EXPECT_EQ(DiskLib_DBSet(h, "a=b", "1"), kInval);
   value = NULL;
   EXPECT_EQ(DiskLib_DBGet(h, "note", &value), DISKLIBERR_SUCCESS);
   EXPECT_EQ(value, nullptr);

   char **keys = DiskLib_DBEnum(h);
   ASSERT_NE(keys, nullptr);
   std::vector<std::string> names;
   for (char **k = keys; *k != NULL; k++) {
      names.push_back(*k);
      free(*k);
   }
   free(keys);
   EXPECT_EQ(names.size(), 2u);
   EXPECT_NE(std::find(names.begin(), names.end(), "uuid"), names.end());
   EXPECT_NE(std::find(names.begin(), names.end(), "adapterType"), names.end());

   // Bad arguments, each with its log line.
   EXPECT_EQ(DiskLib_DBGet(h, NULL, &value), kInval);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : DB: incorrect query id = '"), std::string::npos);
   EXPECT_EQ(DiskLib_DBSet(h, "k", NULL), kInval);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : DB: incorrect set operation 'k' = '"),
             std::string::npos);
   DiskHandle bad = (DiskHandle)&value;
   EXPECT_EQ(DiskLib_DBGet(bad, "adapterType", &value), kInval);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : DB: invalid handle\n"), std::string::npos);
   EXPECT_EQ(DiskLib_DBSet(bad, "k", "v"), kInval);
   EXPECT_EQ(DiskLib_DBEnum(bad), nullptr);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DiskInfoTest, DatabaseOfChildWithoutParentIsPartial)
{
   DiskHandle h = Open(BaseAndChild(), DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   char *value = NULL;
   EXPECT_EQ(DiskLib_DBGet(h, "adapterType", &value), (DiskLibError)DISKLIBERR_PARTIALCHAIN);
   EXPECT_EQ(value, nullptr);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

Bool
NeverCalled(void *, uint64_t, uint64_t)
{
   ADD_FAILURE() << "progress reported";
   return TRUE;
}

// Bad handles and arguments are refused first; on a flat disk the
// maintenance calls have nothing to do, and the performance hint is given back.
TEST_F(DiskInfoTest, MaintenanceCallsCheckArguments)
{
   DiskHandle h = Open(Disk("a.rydk", "monolithicFlat", 0x11111111), 0);
   ASSERT_NE(h, nullptr);
   DiskHandle bad = (DiskHandle)&h;
   uint32_t percent = 7;
   KeySafeUserRing *ring = NULL;
   ASSERT_EQ(KeySafeUserRing_Create(&ring), KEYSAFE_ERROR_SUCCESS);

   struct Case {
      const char *name;
      DiskLibError valid, invalid;
   } cases[] = {
      { "fragmentation", DiskLib_GetFragmentation(h, &percent),
        DiskLib_GetFragmentation(bad, &percent) },
      { "defragment", DiskLib_Defragment(h, NeverCalled, NULL),
        DiskLib_Defragment(bad, NeverCalled, NULL) },
      { "shrink", DiskLib_Shrink(h, NeverCalled, NULL, NULL, NULL, 0),
        DiskLib_Shrink(bad, NeverCalled, NULL, NULL, NULL, 0) },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(c.valid, DISKLIBERR_SUCCESS) << c.name;
      EXPECT_EQ(c.invalid, kInval) << c.name;
   }
   EXPECT_EQ(percent, 0u);
   EXPECT_EQ(DiskLib_GetFragmentation(h, NULL), kInval);
   EXPECT_EQ(DiskLib_SetEncDescKeySafe(bad, ring), kInval);

   // An empty or missing ring is refused before the chain, without a log line.
   EXPECT_EQ(DiskLib_Rekey(h, ring), (DiskLibError)DISKLIBERR_NOKEY);
   EXPECT_EQ(DiskLib_Rekey(h, NULL), (DiskLibError)DISKLIBERR_NOKEY);
   EXPECT_EQ(DiskLib_Rekey(bad, ring), kInval);
   EXPECT_EQ(LogText().find("Rekey chain"), std::string::npos);
   KeySafeUserRing_Destroy(ring);

   // The disk still takes requests after the large operations.
   std::vector<uint8_t> buf(DISKLIB_SECTOR_SIZE, 0xA5);
   EXPECT_EQ(DiskLib_Write(h, 0, 1, buf.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(DiskInfoTest, CheckAndRepair)
{
   std::string path = Disk("a.rydk", "monolithicFlat", 0x11111111);
   DiskLibConsistencyError *ce = NULL;
   EXPECT_EQ(DiskLib_Check(path.c_str(), NULL, &ce), DISKLIBERR_SUCCESS);
   ASSERT_NE(ce, nullptr);   // handed out once the open succeeded
   EXPECT_FALSE(ce->needsRepair);
   EXPECT_EQ(ce->internal, nullptr);   // a flat disk has nothing to report
   EXPECT_EQ(DiskLib_CheckResultsFree(ce), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_CheckResultsFree(NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Check(path.c_str(), NULL, NULL), kInval);

   // An open failure is returned as is and leaves the out pointer alone.
   ce = NULL;
   std::string missing = Path("missing.rydk");
   EXPECT_FALSE(DiskLib_IsSuccess(DiskLib_Check(missing.c_str(), NULL, &ce)));
   EXPECT_EQ(ce, nullptr);

   // Nothing to repair: success without opening (the disk does not exist).
   DiskLibConsistencyError result = {};
   int internal = 0;
   EXPECT_EQ(DiskLib_Repair(missing.c_str(), NULL, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(DiskLib_Repair(missing.c_str(), NULL, &result), DISKLIBERR_SUCCESS);
   result.internal = &internal;
   EXPECT_EQ(DiskLib_Repair(missing.c_str(), NULL, &result), DISKLIBERR_SUCCESS);
   result.needsRepair = TRUE;
   result.unrepairable = TRUE;
   EXPECT_EQ(DiskLib_Repair(missing.c_str(), NULL, &result), kInval);
   EXPECT_NE(LogText().find("DISKLIB-LIB   : Can't repair unrepairable disk\n"),
             std::string::npos);
}

TEST_F(DiskInfoTest, NotInitialised)
{
   DiskLib_Exit();
   DiskLibInfo *info = NULL;
   DiskLibInfo set = {};
   DiskLibConsistencyError *ce = NULL;
   const DiskLibError noInit = DISKLIBERR_NOINIT;
   EXPECT_EQ(DiskLib_GetInfo(NULL, &info), noInit);
   EXPECT_EQ(DiskLibSetInfo(NULL, &set), noInit);
   EXPECT_EQ(DiskLib_Defragment(NULL, NULL, NULL), noInit);
   EXPECT_EQ(DiskLib_Rekey(NULL, NULL), noInit);
   EXPECT_EQ(DiskLib_Check("x.rydk", NULL, &ce), noInit);
   EXPECT_EQ(DiskLib_Repair("x.rydk", NULL, NULL), noInit);
   EXPECT_EQ(DiskLib_CheckResultsFree(NULL), noInit);
   ASSERT_TRUE(DiskLib_Init());
}

// A child's parent hint goes with its record; a root's geometry, which
// shares the hint's place in the record, is never freed as a pointer.
TEST_F(DiskInfoTest, FreeLegacyInfoReleasesOnlyAChildHint)
{
   LegacyInfo *child = (LegacyInfo *)Util_SafeCalloc(1, sizeof *child);
   child->isChild = TRUE;
   char *hint = Util_SafeStrdup("parent.rydk");
   child->u.child.parentFileNameHint = hint;
   DiskLibFreeLegacyInfo(child);
#if QARSEN_ASAN
   // Freed memory stays poisoned in the sanitizer's quarantine.
   EXPECT_TRUE(__asan_address_is_poisoned(hint)) << "the parent hint was not freed";
#endif

   LegacyInfo *root = (LegacyInfo *)Util_SafeCalloc(1, sizeof *root);
   root->u.root = { 1000, 16, 63 };
   ASSERT_NE(root->u.child.parentFileNameHint, nullptr);   // the geometry reads as a pointer
   DiskLibFreeLegacyInfo(root);   // freeing that "pointer" would stop the run here
   DiskLibFreeLegacyInfo(NULL);
}

} // namespace

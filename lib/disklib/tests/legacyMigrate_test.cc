// Migration of legacy disks to current layouts: a copy-on-write sparse root
// of two members, its child (which keeps the legacy parent), a plain text
// disk over its files (only the descriptor changes), and a raw one (refused).
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacyTestUtil.h"

namespace {

// The size of the first member in sectors, 2047 MB in bytes. A larger capacity spills into a
// second file, here base-02.dsk with the remaining 20480 sectors.
const SectorType kMigrateMember = 4192256;

// Adds nothing to LegacyDiskTest; it gives the migration tests a suite name of their own.
class LegacyMigrateTest : public LegacyDiskTest {};

TEST_F(LegacyMigrateTest, SparseRootAndChildBecomeCurrentDisks)
{
   std::string base = CreateLegacy("base.dsk", kMigrateMember + 20480, ADAPTER_BUSLOGIC);
   DiskHandle h = Open(base);
   ASSERT_NE(h, nullptr);
   Write(h, 0, 64, 1);
   // Eight sectors fall on either side of the boundary, so a migration that lost or shifted the
   // second member would show in the read back.
   Write(h, kMigrateMember - 8, 16, 2);   // across the members
   ASSERT_EQ(DiskLib_DBSet(h, "toolsVersion", "5"), DISKLIBERR_SUCCESS);
   DiskLibInfo *info = Info(h);
   SectorType cap = info->capacity;
   // Read after the writes and the database entry, and kept because the handle is closed long
   // before the migrated root is compared with it.
   DiskContentID baseCID = info->CID;   // as the first write left it
   DiskLib_FreeInfo(info);
   DiskLibCreateParam cp;
   std::string child = Path("redo.dsk");
   ASSERT_EQ(DiskLib_CreateCreateParam(h, child.c_str(), &cp), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_CreateChild(h, &cp), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   // DISKLIB_OPEN_PARENTS opens the child together with its base, so sectors the child lacks are
   // read from there. The write below puts 8 sectors into the child and leaves the base as it was.
   h = Open(child, DISKLIB_OPEN_PARENTS);
   ASSERT_NE(h, nullptr);
   Write(h, 32, 8, 3);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   // The child first: its copy names the legacy parent, which it still reads through.
   ASSERT_EQ(DiskLib_MigrateLegacy(child.c_str(), TRUE, NULL, NULL), DISKLIBERR_SUCCESS)
      << LogText();
   EXPECT_FALSE(Exists(child + "-parenttmp"));
   h = Open(child, DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   info = Info(h);
   EXPECT_EQ(info->createType, CREATETYPE_LEGACYSPARSE);   // the bottom link's
   EXPECT_EQ(info->numLinks, 2);
   DiskLib_FreeInfo(info);
   EXPECT_NE(FileText(child).find("createType=\"monolithicSparse\""), std::string::npos);
   EXPECT_NE(FileText(child).find("parentFileNameHint=\"base.dsk\""), std::string::npos);
   // Sectors 0 to 63 carry the base's pattern, except 32 to 39, which come from the child.
   const std::vector<uint8_t> want = Overlaid(64, 1, 32, 8, 3);
   EXPECT_EQ(Get(h, 0, 64), want);
   EXPECT_EQ(Get(h, kMigrateMember - 8, 16), Pattern(16 * kSector, 2));
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   // The root: one sparse file in place of both members, same content and facts.
   ASSERT_EQ(DiskLib_MigrateLegacy(base.c_str(), TRUE, NULL, NULL), DISKLIBERR_SUCCESS)
      << LogText();
   EXPECT_FALSE(Exists(Path("base-02.dsk")));
   EXPECT_FALSE(Exists(base + "-migrateold"));
   h = Open(base, DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   info = Info(h);
   EXPECT_EQ(info->createType, CREATETYPE_MONOLITHICSPARSE);
   EXPECT_EQ(info->capacity, cap);
   // The child records its parent's content ID, so a fresh one here would break the link between
   // them.
   EXPECT_EQ(info->CID, baseCID);   // the migrated child still attaches
   DiskLib_FreeInfo(info);
   char *tools = NULL;
   EXPECT_EQ(DiskLib_DBGet(h, "toolsVersion", &tools), DISKLIBERR_SUCCESS);
   EXPECT_STREQ(tools, "5");
   free(tools);
   EXPECT_EQ(Get(h, 0, 64), Pattern(64 * kSector, 1));
   EXPECT_EQ(Get(h, kMigrateMember - 8, 16), Pattern(16 * kSector, 2));
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   // The child was not touched since the root changed from two legacy members to one file. The
   // same content as before shows that it reads through the new root.
   h = Open(child, DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   EXPECT_EQ(Get(h, 0, 64), want);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(LegacyMigrateTest, PlainTextDiskGetsANewDescriptorOnly)
{
   WriteFile(Path("p1.dat"), Pattern(100 * kSector, 4));
   WriteFile(Path("p2.dat"), Pattern(60 * kSector, 5));
   // The geometry 10 x 4 x 4 gives 160 sectors, the same as the two ranges together: 100 from
   // sector 0 and 60 from sector 100.
   std::string text = "#vm|VERSION 4\nDRIVETYPE ide\nCYLINDERS 10\nHEADS 4\nSECTORS 4\n"
                      "ACCESS p1.dat 0 100\nACCESS p2.dat 100 60\n";
   std::string desc = Path("plain.dsk");
   WriteFile(desc, std::vector<uint8_t>(text.begin(), text.end()));

   ASSERT_EQ(DiskLib_MigrateLegacy(desc.c_str(), TRUE, NULL, NULL), DISKLIBERR_SUCCESS)
      << LogText();
   EXPECT_NE(FileText(desc).find("version=1"), std::string::npos) << FileText(desc);
   DiskHandle h = Open(desc, DISKLIB_OPEN_RDONLY);
   ASSERT_NE(h, nullptr);
   DiskLibInfo *info = Info(h);
   EXPECT_EQ(info->createType, CREATETYPE_2GBMAXEXTENTFLAT);
   EXPECT_EQ(info->capacity, 160u);
   DiskLib_FreeInfo(info);
   // The expected disk is the two files end to end, in the order of their ACCESS lines.
   std::vector<uint8_t> want = Pattern(100 * kSector, 4);
   std::vector<uint8_t> b = Pattern(60 * kSector, 5);
   want.insert(want.end(), b.begin(), b.end());
   EXPECT_EQ(Get(h, 0, 160), want);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(LegacyMigrateTest, RawTextDiskIsRefused)
{
   WriteFile(Path("dev.img"), Pattern(1000 * kSector, 6));
   // The device double is global and has to be set before the migration looks at the descriptor.
   // Its capacity matches the 1000 sectors of the image.
   linkDoubleDevice.present = TRUE;
   linkDoubleDevice.capacity = 1000;
   std::string text = "DEVICE " + Path("dev.img") + "\nACCESS 63 499\n";
   std::string desc = Path("raw.dsk");
   WriteFile(desc, std::vector<uint8_t>(text.begin(), text.end()));
   EXPECT_EQ(DiskLib_MigrateLegacy(desc.c_str(), TRUE, NULL, NULL),
             DiskLib_MakeError(DISKLIBERR_INVAL, 0));
   // The whole text is compared, so a refused migration must leave the descriptor exactly as it
   // was.
   EXPECT_EQ(FileText(desc), text);
}

}  // namespace

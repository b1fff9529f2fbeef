// Legacy text descriptors: plain disks over files and raw disks over a host
// device (an image whose facts come from the tests' device stand-in),
// detection, the line errors, and the write that only touches the version
// lines.
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacyTestUtil.h"
#include "disklib/descriptor.h"

namespace {

// Writes legacy descriptor texts with their data files and exercises them at three depths:
// detection alone, DescriptorOpen with its extent table, and DiskLib_Open with reads and key
// changes. The helpers put files down through Path and return the full path, so a text can name a
// plain data file by its bare name and a raw device by its whole path. Device also fills the
// global linkDoubleDevice, from which the device-facts query answers when a raw text is opened.
// Expected bytes are rebuilt from the pattern and seed that filled the file.
class LegacyTextTest : public LegacyDiskTest {
protected:
   /* An image of sectors the device facts describe as a SCSI disk. */
   std::string Device(const std::string &name, SectorType sectors, uint8_t seed)
   {
      // The facts are one global for all paths, so a later call replaces the earlier device. The
      // image gets exactly this many sectors, which keeps facts and file in agreement.
      linkDoubleDevice.present = TRUE;
      linkDoubleDevice.capacity = sectors;
      linkDoubleDevice.isIde = FALSE;
      return Data(name, sectors, seed);
   }
   // Writes the text byte for byte, with no newline or terminator added. Using a name again
   // replaces the earlier file, which the loop over bad texts relies on.
   std::string Text(const std::string &name, const std::string &text)
   {
      std::string p = Path(name);
      WriteFile(p, std::vector<uint8_t>(text.begin(), text.end()));
      return p;
   }
   std::string Data(const std::string &name, SectorType sectors, uint8_t seed)
   {
      std::string p = Path(name);
      WriteFile(p, Pattern(sectors * kSector, seed));
      return p;
   }
   DescriptorType Detect(const std::string &path)
   {
      // Starts as a value that no test here expects, so a call that leaves it unset shows up.
      // Finding no descriptor is a result (DESCRIPTOR_INVALID), not an error, hence the check for
      // success.
      DescriptorType t = DESCRIPTOR_NORMAL;
      uint64_t off = 1, len = 1;
      EXPECT_EQ(DescriptorDetermineType(path.c_str(), DISKLIB_OPEN_RDONLY, &t, &off, &len),
                DISKLIBERR_SUCCESS);
      return t;
   }
};

// The geometry gives 10 * 4 * 4 = 160 sectors, but the capacity line says 150, and the extents
// cover 0..99 and 100..149, which is 150 as well. One file name is quoted because it holds a
// space, the other is bare.
const char kPlain[] = "#vm|VERSION 4\n"
                      "#vm|TOOLSVERSION 3\n"
                      "# a comment\n"
                      "DRIVETYPE scsi\n"
                      "CYLINDERS 10\n"
                      "HEADS 4\n"
                      "SECTORS 4\n"
                      "#vm|CAPACITY 150\n"
                      "\n"
                      "ACCESS \"a data.dat\" 0 100\n"
                      "RDONLY b.dat 100 50\n";

TEST_F(LegacyTextTest, PlainDiskOpensOverItsFiles)
{
   Data("a data.dat", 100, 1);
   Data("b.dat", 50, 2);
   std::string desc = Text("old.dsk", kPlain);
   EXPECT_EQ(Detect(desc), DESCRIPTOR_LEGACY);

   DiskHandle h = NULL;
   ASSERT_EQ(DiskLib_Open(desc.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h), DISKLIBERR_SUCCESS)
      << LogText();
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->capacity, 150u);
   EXPECT_EQ(info->createType, CREATETYPE_LEGACYPLAIN);
   // The text has no line for either content ID, so the disk reports 0 and no parent.
   EXPECT_EQ(info->CID, 0u);
   EXPECT_EQ(info->parentCID, DISKLIB_CID_NOPARENT);
   DiskLib_FreeInfo(info);
   // The text only says scsi; the key names a concrete adapter. The two version keys come from the
   // "#vm|" lines.
   EXPECT_EQ(DB(h, "adapterType"), "buslogic");
   EXPECT_EQ(DB(h, "geometry.cylinders"), "10");
   EXPECT_EQ(DB(h, "virtualHWVersion"), "4");
   EXPECT_EQ(DB(h, "toolsVersion"), "3");
   std::vector<uint8_t> got(150 * kSector);
   ASSERT_EQ(DiskLib_Read(h, 0, 150, got.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   // The read crosses the extent border at sector 100. The second file's pattern starts again at
   // its own first byte and has another seed, so swapped or shifted extents would not compare
   // equal.
   std::vector<uint8_t> want = Pattern(100 * kSector, 1);
   std::vector<uint8_t> b = Pattern(50 * kSector, 2);
   want.insert(want.end(), b.begin(), b.end());
   EXPECT_EQ(got, want);
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(LegacyTextTest, RawDiskGapsAreNoAccessExtents)
{
   // The partitions cover 63..9999 and 10000..14999 of 20000 sectors, which leaves 0..62 and
   // 15000..19999 unnamed in the text.
   std::string dev = Device("dev.img", 20000, 9);
   std::string desc = Text("raw.dsk", "#vm|VERSION 3\nDEVICE " + dev +
                                         "\nACCESS 63 9999\nNO_ACCESS_PART 10000 14999\n");
   EXPECT_EQ(Detect(desc), DESCRIPTOR_LEGACY);

   DescriptorInfo *d = NULL;
   DiskLibObject *list = NULL;
   ASSERT_EQ(DescriptorOpen(desc.c_str(), &d, DISKLIB_OPEN_RDONLY, NULL, NULL, &list, NULL),
             DISKLIBERR_SUCCESS)
      << LogText();
   EXPECT_EQ(d->createType, CREATETYPE_LEGACYSAFERAW);
   // Both ends of a range are inclusive: 9999 - 63 + 1 = 9937 and 14999 - 10000 + 1 = 5000. The
   // gaps hold 63 and 20000 - 15000 = 5000 sectors, so the four sizes add up to the whole device.
   // The lines are compared exactly, down to the trailing space.
   const struct {
      DiskLibPermission perm;
      SectorType size;
      std::string line;
   } want[] = {
      {PERM_NOACCESS, 63, "\"" + dev + "\" 0 "},
      {PERM_RW, 9937, "\"" + dev + "\" 63 "},
      {PERM_NOACCESS, 5000, "\"" + dev + "\" 10000 "},   // the word's prefix counts
      {PERM_NOACCESS, 5000, "\"" + dev + "\" 15000 "},
   };
   // Has to stop the test on any other count, since the loop indexes four entries.
   ASSERT_EQ(d->numExtents, 4);
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(d->extentDescriptor[i].type, TYPE_FLAT) << i;
      EXPECT_EQ(d->extentDescriptor[i].perm, want[i].perm) << i;
      EXPECT_EQ(d->extentDescriptor[i].size, want[i].size) << i;
      EXPECT_EQ(d->extentDescriptor[i].extentLine, want[i].line) << i;
   }
   char *adapter = DDBGet(d->ddb, "adapterType");
   EXPECT_STREQ(adapter, "buslogic");
   free(adapter);
   char *heads = DDBGet(d->ddb, "geometry.biosHeads");
   EXPECT_NE(heads, nullptr);
   free(heads);
   for (DiskLibObject *o = list; o != NULL;) {
      LinkExtent *le = DescriptorLinkExtent(o);
      // The list link is kept with the extent object, so the next object is fetched before Close
      // releases this one.
      DiskLibObject *next = le->next != NULL ? le->next->hdr : NULL;
      EXPECT_EQ(((const ExtentInterface *)o->iface)->Close(o), DISKLIBERR_SUCCESS);
      o = next;
   }
   DescriptorFree(d);

   // Through the library: the partition reads from the device at its own sectors.
   DiskHandle h = NULL;
   ASSERT_EQ(DiskLib_Open(desc.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> got(kSector);
   // Sector 100 is the 37th past the start of the partition extent; with that extent's offset of
   // 63 it must land on device sector 100 again.
   ASSERT_EQ(DiskLib_Read(h, 100, 1, got.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> all = Pattern(20000 * kSector, 9);
   EXPECT_EQ(got, std::vector<uint8_t>(all.begin() + 100 * kSector, all.begin() + 101 * kSector));
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
}

TEST_F(LegacyTextTest, DetectionReadsTwentyTwoLines)
{
   std::string pad;
   for (int i = 0; i < 21; i++) {
      pad += "# line\n";
   }
   EXPECT_EQ(Detect(Text("at22.dsk", pad + "DRIVETYPE ide\n")), DESCRIPTOR_LEGACY);
   EXPECT_EQ(Detect(Text("at23.dsk", pad + "#\nDRIVETYPE ide\n")), DESCRIPTOR_INVALID);
   // Each of the two lines marks a legacy kind on its own; together they make the text invalid.
   EXPECT_EQ(Detect(Text("both.dsk", "DEVICE /dev/sda\nDRIVETYPE ide\n")), DESCRIPTOR_INVALID);
   FILE *f = fopen(Text("raw.dsk", "DEVICE /dev/sda\n").c_str(), "r");
   ASSERT_NE(f, nullptr);
   // Starts TRUE so that the FALSE expected for a raw text has to come from the call.
   Bool plain = TRUE;
   EXPECT_TRUE(DescriptorIsLegacy(f, &plain));
   EXPECT_FALSE(plain);
   fclose(f);
}

TEST_F(LegacyTextTest, BadTextsFailWithTheirReason)
{
   // The file exists with 100 sectors, so the plain cases that name it correctly are refused for
   // their text and not for missing data.
   Data("a.dat", 100, 1);
   const std::string dev = "DEVICE " + Device("dev.img", 1000, 3) + "\n";
   // The first plain extent starts at 5 instead of 0, the next has no sectors, and another lacks
   // its closing quote. In the raw cases, 50..60 begins before the end of 100..200. NO_ACCESS is
   // refused in a plain text although a raw text accepts a word with that prefix.
   const struct {
      std::string text;
      const char *reason;
   } cases[] = {
      {"DRIVETYPE ide\nACCESS a.dat 5 100\n", "Bad format in descriptor line."},
      {"DRIVETYPE ide\nACCESS a.dat 0 0\n", "Bad format in descriptor line."},
      {"DRIVETYPE ide\nNO_ACCESS a.dat 0 100\n", "Unknown permStr."},
      {"DRIVETYPE ide\nACCESS a.dat 0\n", "Wrong format in descriptor line."},
      {"DRIVETYPE ide\nACCESS \"a.dat 0 100\n", "Wrong format in descriptor line."},
      {"DRIVETYPE ide\nCAPACITY 0\nACCESS a.dat 0 100\n", "Capacity of 0 sectors."},
      {"DRIVETYPE ide\n", "No extent."},
      {"ACCESS 0 10\nDEVICE /dev/sda\n", "Device not found."},
      {dev + "ACCESS 100 200\nACCESS 50 60\n", "Bad offset in descriptor line."},
      {dev + "WRITE 0 10\n", "Unknown permStr."},
      {"DEVICE /" + std::string(70, 'x') + "\nACCESS 0 1\n", "Extent name too long."},
   };
   for (const auto &c : cases) {
      std::string desc = Text("bad.dsk", c.text);
      DiskHandle h = NULL;
      // Every case gives the same error code, so the rule that refused the text can only be told
      // from the log.
      EXPECT_EQ(DiskLib_Open(desc.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h),
                DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0))
         << c.text;
      EXPECT_NE(LogText().find(std::string("Failed to parse in legacy mode : ") + c.reason),
                std::string::npos)
         << c.text;
   }
   // A plain text without its drive type is not even detected as legacy.
   EXPECT_EQ(Detect(Text("nodrive.dsk", "ACCESS a.dat 0 100\n")), DESCRIPTOR_INVALID);
}

TEST_F(LegacyTextTest, WriteKeepsTheOtherLinesOrTheOldFile)
{
   Data("a data.dat", 100, 1);
   Data("b.dat", 50, 2);
   std::string desc = Text("old.dsk", kPlain);
   DiskHandle h = NULL;
   // Opened without the read-only flag, because the key changes below rewrite the descriptor.
   ASSERT_EQ(DiskLib_Open(desc.c_str(), 0, NULL, &h), DISKLIBERR_SUCCESS) << LogText();
   ASSERT_EQ(DiskLib_DBSet(h, "virtualHWVersion", "7"), DISKLIBERR_SUCCESS);
   // Read while the handle is still open: the set itself writes the file and does not wait for
   // close.
   std::string text = FileText(desc);
   // The two version lines stood at the top and now stand at the end, with 4 replaced by 7. The
   // tools version moves along though its value is unchanged, while "#vm|CAPACITY" stays in place
   // like the other lines.
   EXPECT_EQ(text, "# a comment\nDRIVETYPE scsi\nCYLINDERS 10\nHEADS 4\nSECTORS 4\n"
                   "#vm|CAPACITY 150\n\nACCESS \"a data.dat\" 0 100\nRDONLY b.dat 100 50\n"
                   "#vm|VERSION 7\n#vm|TOOLSVERSION 3\n");

   // A write that cannot complete leaves the old text whole.
   struct rlimit old;
   ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
   // Writing past the file size limit raises SIGXFSZ, which ends the process by default. When it
   // is ignored, the write fails with an error the library can return.
   signal(SIGXFSZ, SIG_IGN);
   struct rlimit small = old;
   // Sixteen bytes are fewer than the text needs. Only the soft limit is lowered, so it can be
   // raised again without privileges.
   small.rlim_cur = 16;
   ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
   DiskLibError err = DiskLib_DBSet(h, "virtualHWVersion", "8");
   // The limit holds for the whole process, so it is lifted before anything is checked; the result
   // of the set waits in err until then.
   ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
   signal(SIGXFSZ, SIG_DFL);
   EXPECT_FALSE(DiskLib_IsSuccess(err));
   EXPECT_EQ(FileText(desc), text);

   // A file no longer legacy is left alone.
   std::string normal = "# Disk DescriptorFile\nversion=1\n";
   WriteFile(desc, std::vector<uint8_t>(normal.begin(), normal.end()));
   // The handle was opened on a legacy text, but the set fails because the file now on disk has
   // another format.
   EXPECT_EQ(DiskLib_DBSet(h, "virtualHWVersion", "9"),
             DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0));
   EXPECT_EQ(FileText(desc), normal);
   // Put back, the pending change goes out at close.
   WriteFile(desc, std::vector<uint8_t>(text.begin(), text.end()));
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   // The text put back says 7, so finding 9 shows that the refused set kept its value in the
   // handle. The newlines in the search string make it match a whole line.
   EXPECT_NE(FileText(desc).find("\n#vm|VERSION 9\n"), std::string::npos);
}

}  // namespace

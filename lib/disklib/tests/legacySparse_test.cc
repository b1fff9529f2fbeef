// Legacy copy-on-write sparse disks: the headers this library writes, read
// back by a python struct reader written from the format's description;
// disks of one and three members, a child, tables made on first write, the
// consistency marks around a repair, and crafted headers refused cleanly.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacyTestUtil.h"
#include "disklib/descriptor.h"
#include "disklib/sparseExtent.h"
#include "disklib/tests/sparseTestUtil.h"

namespace {

// Sectors in a full member file: 0x3FF800, which is 2 GiB less 1 MiB in 512-byte sectors. It is
// also 32752 grains of 128 with nothing left over, so a member boundary is a grain boundary too.
const SectorType kMember = 4192256;

/* What the python reader says about one file. */
struct Header {
   std::map<std::string, std::string> f;
   // Slots that point nowhere are left out: a file whose tables are not made yet gives an empty
   // gd, and a fresh file with its tables in place gives a full gd but an empty gt. The list sizes
   // therefore count allocated tables and grains.
   std::vector<std::string> gd;   /* "I:SECTOR" */
   std::vector<std::string> gt;   /* "I:J:SECTOR" */

   // A missing key fails the test and yields ~0, so the comparison at the caller fails as well.
   // Values are parsed as decimal, which the reader's output has to respect.
   uint64_t U(const std::string &k) const
   {
      auto it = f.find(k);
      EXPECT_NE(it, f.end()) << k;
      return it == f.end() ? ~0ull : strtoull(it->second.c_str(), NULL, 10);
   }
   // Unlike U(), a missing key is no failure by itself; the caller sees "<missing>" and its own
   // comparison decides.
   std::string S(const std::string &k) const
   {
      auto it = f.find(k);
      return it == f.end() ? "<missing>" : it->second;
   }
};

// CreateFile() and OpenExtent() call the sparse kind's interface directly, so a test can set
// header facts and extent offsets that the DiskLib calls would pick for it. Read() goes the other
// way and looks at the bytes through a separate process, so an error made alike in the library's
// writing and reading still shows.
class LegacySparseTest : public LegacyDiskTest {
protected:
   // Runs the reader in a shell and turns its "key=value" lines into a Header. It sees what is in
   // the file at that moment, which is why most tests close the disk first. The path stands in
   // single quotes, so it must not contain one.
   Header Read(const std::string &path)
   {
      std::string cmd = "'" QARSEN_TEST_PYTHON "' '" QARSEN_SOURCE_ROOT "/lib/disklib/tests/legacyHeader.py' '" + path + "'";
      Header h;
      FILE *p = popen(cmd.c_str(), "r");
      EXPECT_NE(p, nullptr);
      char line[4096];
      while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
         std::string l(line);
         // On an empty line find_last_not_of() returns npos, and npos + 1 wraps to 0, so the erase
         // still leaves an empty string.
         l.erase(l.find_last_not_of("\n") + 1);
         // The split is at the first '=', so a value may itself contain the sign.
         size_t eq = l.find('=');
         std::string k = l.substr(0, eq), v = l.substr(eq + 1);
         if (k == "gd") {
            // gd and gt repeat, one line per entry, and keep the reader's order; tests index into
            // them. Other keys go into the map, where a repeated key would keep its last value.
            h.gd.push_back(v);
         } else if (k == "gt") {
            h.gt.push_back(v);
         } else {
            h.f[k] = v;
         }
      }
      // pclose() waits for the reader and returns its exit status, so a script that stops halfway
      // fails here even if the lines it had printed look right.
      EXPECT_EQ(pclose(p), 0) << cmd;
      return h;
   }
   // Stores the value low byte first, the byte order of the header fields and table entries
   // patched by the tests. The offset is in bytes, not sectors.
   static void Patch32(const std::string &path, off_t off, uint32_t v)
   {
      uint8_t b[4];
      SparseSetLE32(b, v);
      Patch(path, off, std::vector<uint8_t>(b, b + 4));
   }
   static void Patch(const std::string &path, off_t off, const std::vector<uint8_t> &bytes)
   {
      // Opened without O_TRUNC, so the bytes around the patch stay as they were.
      int fd = open(path.c_str(), O_WRONLY);
      // An ASSERT in a helper returns from the helper alone; the calling test goes on with the
      // failure recorded.
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off), (ssize_t)bytes.size());
      close(fd);
   }
   /* One file made through the sparse kind itself. */
   DiskLibError CreateFile(const std::string &path, SectorType length, LegacyCreateMagic *m,
                           Bool dynamic = FALSE)
   {
      DiskLibExtentCreateParam e;
      // Fields not set below stay zero, so the two calls that follow see no stray stack contents.
      memset(&e, 0, sizeof e);
      e.backingFile = path.c_str();
      e.perm = PERM_RW;
      e.length = length;
      e.type = TYPE_SPARSE;
      e.u.sparse.grainSize = 128;
      e.u.sparse.slt = SLTYPE_LEGACY;
      e.u.sparse.legacyMagic = m;
      e.u.sparse.dynamicAllocGT = dynamic;
      // The parameters have to pass the kind's own check before Create() sees them. This is an
      // EXPECT, so the create is still tried and its error still reaches the caller.
      EXPECT_EQ(sparseExtentInterface.IsCreateParamValid(&e), DISKLIBERR_SUCCESS);
      return sparseExtentInterface.Create(&e, NULL, 0, NULL);
   }
   // Facts for a one-file root. singleCOWDiskSize stays 0 here, and the creation test shows the
   // file ending up with the standard member size all the same.
   static LegacyCreateMagic RootMagic(uint32_t capacity)
   {
      LegacyCreateMagic m;
      memset(&m, 0, sizeof m);
      m.isRoot = TRUE;
      m.driveType = "ide";
      m.generation = 7;
      m.numDisks = 1;
      m.totalCapacity = capacity;
      // 1008 is 16 heads times 63 sectors, and the division rounds down: 100800 sectors give
      // exactly 100 cylinders, while 8388608 give 8322, which cover 8388576 and leave 32 sectors
      // outside the geometry.
      m.u.root = { capacity / 1008, 16, 63 };
      return m;
   }
   DiskLibError OpenExtent(const std::string &path, uint32_t flags, SectorType offset,
                           DiskLibObject **obj)
   {
      // The extent's open takes the name as it would stand in a descriptor line, in double quotes.
      // The offset passed on is the extent's first sector within the whole disk, which matters for
      // members after the first.
      std::string line = "\"" + path + "\"";
      return sparseExtentInterface.Open(flags, PERM_RW, line.c_str(), "", (int32_t)sizeof(void *),
                                        offset, 0, NULL, obj);
   }
   SectorType Capacity(DiskHandle h)
   {
      DiskLibInfo *info = Info(h);
      // A failed query reads as capacity 0, so the tests' own comparisons catch it.
      SectorType c = info != NULL ? info->capacity : 0;
      DiskLib_FreeInfo(info);
      return c;
   }
};

TEST_F(LegacySparseTest, CreatedHeadersReadBackByTheReader)
{
   // The root example: 8,388,608 sectors in grains of 128.
   std::string root = Path("root.rydk");
   LegacyCreateMagic rm = RootMagic(8388608);
   rm.driveType = "scsi";
   ASSERT_EQ(CreateFile(root, 8388608, &rm), DISKLIBERR_SUCCESS);
   Header h = Read(root);
   EXPECT_EQ(h.U("magicNumber"), 0x44574F43u);
   EXPECT_EQ(h.U("version"), 3u);
   EXPECT_EQ(h.U("flags"), 0x1Bu);
   EXPECT_EQ(h.U("numSectors"), 8388608u);
   EXPECT_EQ(h.U("grainSize"), 128u);
   // The directory follows a header of four sectors.
   EXPECT_EQ(h.U("rootOffset"), 4u);
   // A table has 512 entries of 128 sectors, so it covers 65536 sectors, and 8388608 / 65536 = 128
   // tables. Their 4-byte directory entries fill exactly one sector.
   EXPECT_EQ(h.U("numRootEntries"), 128u);
   // 4 header sectors, 1 directory sector and 128 tables of 4 sectors make 517; no grain exists
   // yet, so the next free sector is also the end of the file.
   EXPECT_EQ(h.U("freeSector"), 517u);
   EXPECT_EQ(h.U("size"), 517u);
   // These three fields hold the sector count as cylinders of one head and one sector. The
   // geometry given at creation is in the total* fields below.
   EXPECT_EQ(h.U("cylinders"), 8388608u);
   EXPECT_EQ(h.U("heads"), 1u);
   EXPECT_EQ(h.U("sectors"), 1u);
   EXPECT_EQ(h.U("totalCylinders"), 8388608u / 1008);
   EXPECT_EQ(h.U("totalHeads"), 16u);
   EXPECT_EQ(h.U("totalSectors"), 63u);
   EXPECT_EQ(h.U("totalCapacity"), 8388608u);
   EXPECT_EQ(h.U("generation"), 7u);
   EXPECT_EQ(h.U("savedGeneration"), 7u);
   EXPECT_EQ(h.S("driveType"), "scsi");
   // Filled in by the create, since RootMagic() left it zero.
   EXPECT_EQ(h.U("singleCOWDiskSize"), 0x3FF800u);
   EXPECT_EQ(h.U("virtualHWVersion"), 2u);
   EXPECT_EQ(h.U("reserved_zero"), 1u);
   ASSERT_EQ(h.gd.size(), 128u);
   EXPECT_EQ(h.gd.front(), "0:5");
   // Tables lie back to back from sector 5: 5 + 127 * 4 = 513.
   EXPECT_EQ(h.gd.back(), "127:513");
   EXPECT_TRUE(h.gt.empty());

   // A child of a disk of 10,000,000 sectors, its tables made on first write.
   std::string child = Path("child.rydk");
   LegacyCreateMagic cm;
   memset(&cm, 0, sizeof cm);
   cm.driveType = "scsi";
   cm.generation = 8;
   cm.u.child.parentGeneration = 9;
   strcpy(cm.u.child.parentFileName, "root.rydk");
   cm.numDisks = 3;
   cm.diskNum = 2;
   cm.totalCapacity = 10000000;
   cm.singleCOWDiskSize = 4192256;
   // The extent gets the length of the last member alone: 10000000 - 2 * 4192256 = 1615488. TRUE
   // asks for tables on first write.
   ASSERT_EQ(CreateFile(child, 1615488, &cm, TRUE), DISKLIBERR_SUCCESS);
   h = Read(child);
   // Bit 0 is what separates this from the root's 0x1B.
   EXPECT_EQ(h.U("flags"), 0x1Au);
   // The field holds the capacity of the whole disk, not the 1615488 sectors passed as the
   // extent's length.
   EXPECT_EQ(h.U("numSectors"), 10000000u);
   // 10000000 / 65536 is 152.6, rounded up to 153.
   EXPECT_EQ(h.U("numRootEntries"), 153u);   // the whole disk's capacity
   // 153 entries take 612 bytes, hence two directory sectors after the four of the header, and no
   // tables yet.
   EXPECT_EQ(h.U("freeSector"), 6u);
   EXPECT_EQ(h.U("size"), 6u);
   EXPECT_EQ(h.S("parentFileName"), "root.rydk");
   EXPECT_EQ(h.U("parentGeneration"), 9u);
   EXPECT_EQ(h.U("diskNum"), 2u);
   EXPECT_TRUE(h.gd.empty());

   // The BIG child's capacity at its place in the disk, and its facts.
   DiskLibObject *obj = NULL;
   // 8384512 is two full members. The header stores the whole capacity, so the length expected
   // below comes from this offset: 10000000 - 8384512 = 1615488.
   ASSERT_EQ(OpenExtent(child, DISKLIB_OPEN_NOIO, 8384512, &obj), DISKLIBERR_SUCCESS);
   ExtentInfo *ei = NULL;
   ASSERT_EQ(sparseExtentInterface.GetInfo(obj, &ei), DISKLIBERR_SUCCESS);
   EXPECT_EQ(ei->length, 1615488u);
   DiskLibExtentFreeInfo(ei);
   LegacyInfo *li = NULL;
   ASSERT_EQ(sparseExtentInterface.GetLegacyInfo(obj, &li), DISKLIBERR_SUCCESS);
   EXPECT_TRUE(li->isChild);
   EXPECT_EQ(li->totalCapacity, 10000000u);
   EXPECT_EQ(li->singleDiskSize, 4192256u);
   // The stored "scsi" comes back as BusLogic, so an LSI Logic choice, stored as the same word
   // below, cannot be told apart after a reopen.
   EXPECT_EQ(li->adapterType, ADAPTER_BUSLOGIC);
   EXPECT_EQ(li->u.child.parentGeneration, 9u);
   EXPECT_STREQ(li->u.child.parentFileNameHint, "root.rydk");

   // An lsilogic adapter is stored as the SCSI drive type.
   li->adapterType = ADAPTER_LSILOGIC;
   li->generation = 11;
   EXPECT_EQ(sparseExtentInterface.SetLegacyInfo(obj, li), DISKLIBERR_SUCCESS);
   DiskLibFreeLegacyInfo(li);
   EXPECT_EQ(sparseExtentInterface.Close(obj), DISKLIBERR_SUCCESS);
   h = Read(child);
   EXPECT_EQ(h.S("driveType"), "scsi");
   EXPECT_EQ(h.U("generation"), 11u);
   EXPECT_EQ(h.U("savedGeneration"), 11u);   // it followed: the file was consistent
}

TEST_F(LegacySparseTest, RootAndChildDisksReadAndWrite)
{
   std::string root = CreateLegacy("base.dsk", 20000);
   DiskHandle h = Open(root);
   ASSERT_NE(h, nullptr);
   SectorType cap = Capacity(h);
   EXPECT_EQ(cap % 1008, 0u);   // whole legacy cylinders
   EXPECT_LE(cap, 20000u);
   EXPECT_EQ(DB(h, "adapterType"), "ide");
   Write(h, 0, 100, 1);
   // The capacity is a multiple of 1008 and so of 16, which keeps the last ten sectors inside one
   // grain whatever the exact size. The grain count checked later relies on that.
   Write(h, cap - 10, 10, 2);
   DiskLibInfo *info = NULL;
   ASSERT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
   EXPECT_EQ(info->createType, CREATETYPE_LEGACYSPARSE);
   // Taken after the writes, because this is the ID the child has to record as its parent's
   // generation.
   DiskContentID cid = info->CID;
   EXPECT_EQ(info->parentCID, DISKLIB_CID_NOPARENT);
   DiskLib_FreeInfo(info);

   DiskLibCreateParam cp;
   std::string childPath = Path("redo.dsk");
   ASSERT_EQ(DiskLib_CreateCreateParam(h, childPath.c_str(), &cp), DISKLIBERR_SUCCESS);
   EXPECT_EQ(cp.type, CREATETYPE_LEGACYSPARSE);
   ASSERT_EQ(DiskLib_CreateChild(h, &cp), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);

   // The header's generation field carries the disk's content ID, and after a clean close the
   // saved copy agrees with it.
   Header rh = Read(root);
   EXPECT_EQ(rh.U("generation"), cid);
   EXPECT_EQ(rh.U("savedGeneration"), cid);
   EXPECT_EQ(rh.U("flags"), 0x1Bu);
   EXPECT_EQ(rh.U("freeSector"), rh.U("size"));
   EXPECT_EQ(rh.gt.size(), 2u);   // one grain at each end
   Header ch = Read(childPath);
   EXPECT_EQ(ch.U("flags"), 0x1Au);
   EXPECT_EQ(ch.S("parentFileName"), "base.dsk");
   EXPECT_EQ(ch.U("parentGeneration"), cid);
   EXPECT_EQ(ch.U("numSectors"), cap);
   EXPECT_EQ(ch.S("driveType"), "ide");
   // Snapshot taken once the root is closed and before the child is opened, so a later difference
   // can come only from work done through the child.
   std::vector<uint8_t> rootBefore = ReadFile(root);

   DiskHandle c = Open(childPath, DISKLIB_OPEN_PARENTS);
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(Get(c, 0, 100), Pattern(100 * kSector, 1));
   // Sectors 50 to 59 lie in grain 0, which the child does not hold yet. Allocating it must bring
   // in the grain's other sectors from the parent, or the read of 0 to 99 below would lose pattern
   // 1 around the write.
   Write(c, 50, 10, 3);   // a partial grain: the rest comes from the parent
   EXPECT_EQ(Get(c, 0, 100), Overlaid(100, 1, 50, 10, 3));
   EXPECT_EQ(Get(c, cap - 10, 10), Pattern(10 * kSector, 2));
   EXPECT_EQ(DiskLib_Close(c), DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReadFile(root), rootBefore);   // the parent is only read
}

TEST_F(LegacySparseTest, TablesAreMadeOnFirstWrite)
{
   std::string path = CreateLegacy("dyn.dsk", 200000, ADAPTER_BUSLOGIC, TRUE);
   Header h = Read(path);
   EXPECT_TRUE(h.gd.empty());
   uint64_t end = h.U("size");
   EXPECT_EQ(end, 4u + 1u);   // header and a one-sector directory

   DiskHandle d = Open(path);
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(Get(d, 70000, 4), std::vector<uint8_t>(4 * kSector, 0));   // no table: zeros
   // Table 1 starts at sector 65536. 70000 is 4464 sectors into it, and 4464 / 128 gives entry 34;
   // 70100 is 4564 in, which gives entry 35.
   Write(d, 70000, 4, 5);
   Write(d, 70100, 4, 6);   // same table, next grain
   EXPECT_EQ(Get(d, 70000, 4), Pattern(4 * kSector, 5));
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);

   // Table 1 at the old end, the grain of entry 34 right after it, then entry 35's.
   h = Read(path);
   // With end = 5 the table takes sectors 5 to 8, the first grain starts at 9 and the second at
   // 137, and the file ends at 265. The second write must reuse the table, or a second one would
   // lie between the grains.
   ASSERT_EQ(h.gd, std::vector<std::string>({"1:" + std::to_string(end)}));
   EXPECT_EQ(h.gt, std::vector<std::string>({"1:34:" + std::to_string(end + 4),
                                             "1:35:" + std::to_string(end + 4 + 128)}));
   EXPECT_EQ(h.U("size"), end + 4 + 256);
   EXPECT_EQ(h.U("freeSector"), h.U("size"));

   d = Open(path, DISKLIB_OPEN_RDONLY);
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(Get(d, 70100, 4), Pattern(4 * kSector, 6));
   // Sector 0 belongs to table 0, which was never made, so a read-only open has to answer zeros
   // without creating it.
   EXPECT_EQ(Get(d, 0, 4), std::vector<uint8_t>(4 * kSector, 0));
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
}

TEST_F(LegacySparseTest, ConsistencyMarksAcrossARepair)
{
   std::string path = CreateLegacy("fix.dsk", 20000);
   DiskHandle d = Open(path);
   ASSERT_NE(d, nullptr);
   Write(d, 0, 128, 4);
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
   Header h = Read(path);
   ASSERT_EQ(h.gd.size(), 1u);
   uint64_t gen = h.U("generation");
   // Drops the "0:" in front and keeps the table's sector.
   uint64_t table = std::stoull(h.gd[0].substr(2));

   // A grain entry past the end of the file: repairable.
   Patch32(path, (off_t)(table * kSector + 5 * 4), (uint32_t)(h.U("size") + 1000));
   // A read-write open meets the bad entry and fails, yet still leaves its marks in the file: the
   // flag is set and savedGeneration becomes gen + 1, so it no longer equals generation.
   Open(path, 0, DISKLIBERR_NEEDSREPAIR);
   h = Read(path);
   EXPECT_EQ(h.U("flags") & LEGACYFLAG_INCONSISTENT, (uint64_t)LEGACYFLAG_INCONSISTENT);
   EXPECT_EQ(h.U("savedGeneration"), gen + 1);
   EXPECT_EQ(h.U("generation"), gen);

   DiskLibConsistencyError *ce = NULL;
   // The findings in ce are handed to DiskLib_Repair() and must live until it returns; they are
   // freed after that.
   ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &ce), DISKLIBERR_SUCCESS);
   ASSERT_NE(ce, nullptr);
   EXPECT_TRUE(ce->needsRepair);
   EXPECT_FALSE(ce->unrepairable);
   EXPECT_EQ(DiskLib_Repair(path.c_str(), NULL, ce), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(DiskLib_CheckResultsFree(ce), DISKLIBERR_SUCCESS);
   h = Read(path);
   EXPECT_EQ(h.gt.size(), 1u);   // the stray entry is gone
   EXPECT_NE(h.U("flags") & LEGACYFLAG_INCONSISTENT, 0u);   // until the next clean open

   d = Open(path);
   ASSERT_NE(d, nullptr);
   // Grain 0 was sound, so the repair must have kept it while dropping entry 5.
   EXPECT_EQ(Get(d, 0, 128), Pattern(128 * kSector, 4));
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
   // No write happened in this session, so generation did not move and savedGeneration returns to
   // the very value it had before the damage.
   h = Read(path);
   EXPECT_EQ(h.U("flags") & LEGACYFLAG_INCONSISTENT, 0u);
   EXPECT_EQ(h.U("savedGeneration"), gen);
}

TEST_F(LegacySparseTest, ThreeMembersAndTheSecondOpenedDirectly)
{
   std::string path = CreateLegacy("big.dsk", 2 * kMember + 30000);
   DiskHandle d = Open(path);
   ASSERT_NE(d, nullptr);
   SectorType cap = Capacity(d);
   ASSERT_GT(cap, 2 * kMember);
   // A write across the first member boundary lands in both files.
   Write(d, kMember - 4, 8, 7);
   // The write at kMember - 4 put four sectors in the last grain of member one and four in the
   // first grain of member two. This one gives the third file its single grain.
   Write(d, cap - 2, 2, 8);
   EXPECT_EQ(Get(d, kMember - 4, 8), Pattern(8 * kSector, 7));
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);

   // The first member keeps the disk's name; the later ones get -02 and -03 before the extension,
   // while diskNum in their headers counts from 0.
   const std::string names[] = {path, Path("big-02.dsk"), Path("big-03.dsk")};
   SectorType sum = 0;
   for (int i = 0; i < 3; i++) {
      Header h = Read(names[i]);
      EXPECT_EQ(h.U("diskNum"), (uint64_t)i);
      EXPECT_EQ(h.U("numDisks"), 3u);
      EXPECT_EQ(h.U("totalCapacity"), cap);
      // The two leading members are full and the last takes what remains.
      EXPECT_EQ(h.U("numSectors"), i < 2 ? kMember : cap - 2 * kMember);
      EXPECT_EQ(h.gt.size(), 1u) << i;   // one grain in each
      sum += h.U("numSectors");
   }
   EXPECT_EQ(sum, cap);

   d = Open(path, DISKLIB_OPEN_RDONLY);
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(Get(d, kMember - 4, 8), Pattern(8 * kSector, 7));
   EXPECT_EQ(Get(d, cap - 2, 2), Pattern(2 * kSector, 8));
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);

   // The second file has a valid header, but its diskNum is 1, and a disk can be opened only
   // through its first member.
   Open(names[1], DISKLIB_OPEN_RDONLY, DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0));
   EXPECT_NE(LogText().find("This is not the first COWMember."), std::string::npos);
}

TEST_F(LegacySparseTest, CraftedHeadersAreRefusedWithoutAStop)
{
   std::string good = Path("good.rydk");
   // 100800 sectors make exactly 100 cylinders, so capacity and geometry agree in the good image
   // and each case breaks one thing.
   LegacyCreateMagic m = RootMagic(100800);
   ASSERT_EQ(CreateFile(good, 100800, &m), DISKLIBERR_SUCCESS);
   const std::vector<uint8_t> image = ReadFile(good);
   const DiskLibError invalidDisk = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
   // Each row overwrites one 32-bit header field. Capacity 1000 is below the 100800 sectors of the
   // geometry. With two members of 4192256 sectors the first holds the whole disk and the second
   // nothing. One member of 50000 cannot hold 100800. A directory of 0xFFFFFFF0 entries would need
   // about 16 GiB. The version row differs from the rest: it is reported as needing repair, not as
   // an invalid disk.
   const struct {
      const char *what;
      off_t off;
      uint32_t value;
      DiskLibError want;
   } cases[] = {
      {"unknown drive type", LEGACYHDR_DRIVETYPE, 0x61746173 /* "sata" */, invalidDisk},
      {"capacity below the geometry", LEGACYHDR_TOTALCAPACITY, 1000, invalidDisk},
      {"no members", LEGACYHDR_NUMDISKS, 0, invalidDisk},
      {"a member of no sectors", LEGACYHDR_NUMDISKS, 2, invalidDisk},
      {"members short of the capacity", LEGACYHDR_SINGLECOWDISKSIZE, 50000, invalidDisk},
      {"a huge member count", LEGACYHDR_NUMDISKS, 0xFFFFFFFF, invalidDisk},
      {"grain size 0", LEGACYHDR_GRAINSIZE, 0, invalidDisk},
      {"a huge directory", LEGACYHDR_NUMROOTENTRIES, 0xFFFFFFF0, invalidDisk},
      {"an unknown version", LEGACYHDR_VERSION, 9, DiskLib_MakeError(DISKLIBERR_NEEDSREPAIR, 0)},
   };
   for (const auto &c : cases) {
      std::string p = Path("crafted.rydk");
      // Starts again from the good image, so the patches do not add up from case to case.
      WriteFile(p, image);
      Patch32(p, c.off, c.value);
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(p.c_str(), DISKLIB_OPEN_RDONLY, NULL, &h), c.want) << c.what;
      // A refused open must leave the caller's handle NULL.
      EXPECT_EQ(h, nullptr) << c.what;
   }

   // A short file is no legacy file.
   std::string tiny = Path("tiny.rydk");
   // 1000 bytes is less than the four header sectors, 2048 bytes, so the load fails before any
   // field can be judged.
   WriteFile(tiny, std::vector<uint8_t>(image.begin(), image.begin() + 1000));
   DiskLibObject *obj = NULL;
   EXPECT_EQ(OpenExtent(tiny, DISKLIB_OPEN_RDONLY, 0, &obj), invalidDisk);
   EXPECT_NE(LogText().find("Failed to load header."), std::string::npos);

   // Facts the header cannot take leave it as it was.
   ASSERT_EQ(OpenExtent(good, DISKLIB_OPEN_NOIO, 0, &obj), DISKLIBERR_SUCCESS);
   LegacyInfo *li = NULL;
   ASSERT_EQ(sparseExtentInterface.GetLegacyInfo(obj, &li), DISKLIBERR_SUCCESS);
   EXPECT_EQ(li->adapterType, ADAPTER_IDE);
   EXPECT_FALSE(li->isChild);
   // A shallow copy: pointers inside are shared with li, so only li is freed, and just once, after
   // the last use of bad.
   LegacyInfo bad = *li;
   bad.adapterType = (DiskLibAdapterType)7;
   EXPECT_EQ(sparseExtentInterface.SetLegacyInfo(obj, &bad), DISKLIBERR_INVAL);
   bad = *li;
   // As in the crafted cases, a second member of this small disk would have no sectors.
   bad.numDisks = 2;
   EXPECT_EQ(sparseExtentInterface.SetLegacyInfo(obj, &bad), DISKLIBERR_INVAL);
   bad = *li;
   // A root cannot be turned into a child through this call, even with a parent name supplied.
   bad.isChild = TRUE;
   bad.u.child.parentFileNameHint = (char *)"p.rydk";
   EXPECT_EQ(sparseExtentInterface.SetLegacyInfo(obj, &bad), DISKLIBERR_INVAL);
   DiskLibFreeLegacyInfo(li);
   // Findings of the other format's checker are not acted on.
   SparseCheckResults other = {FALSE, &other};
   EXPECT_EQ(sparseExtentInterface.Repair(obj, &other), DISKLIBERR_INVAL);
   EXPECT_EQ(sparseExtentInterface.Close(obj), DISKLIBERR_SUCCESS);
   // Compared after the close, so neither the refused calls nor the close itself wrote to the
   // file.
   EXPECT_EQ(ReadFile(good), image);
}

TEST_F(LegacySparseTest, IncompleteRecordIsNotWrittenBack)
{
   std::string path = CreateLegacy("rec.dsk", 20000);
   std::vector<uint8_t> before = ReadFile(path);
   DescriptorInfo *desc = NULL;
   DiskLibObject *list = NULL;
   ASSERT_EQ(DescriptorOpen(path.c_str(), &desc, 0, NULL, NULL, &list, NULL), DISKLIBERR_SUCCESS);
   EXPECT_EQ(desc->type, DESCRIPTOR_LEGACYSPARSE);
   EXPECT_EQ(desc->createType, CREATETYPE_LEGACYSPARSE);
   // The same record without its hardware version.
   DDBDestroy(desc->ddb);
   // The record is replaced by one lacking a single entry, so the refusal can be put down to that
   // entry. The geometry is plausible for the disk: 19 * 16 * 63 = 19152 sectors, within the 20000
   // asked for.
   desc->ddb = DDBCreate();
   DDBEntryAdd(desc->ddb, "adapterType", "ide");
   DDBEntryAdd(desc->ddb, "geometry.cylinders", "19");
   DDBEntryAdd(desc->ddb, "geometry.heads", "16");
   DDBEntryAdd(desc->ddb, "geometry.sectors", "63");
   // A new content ID and the changed mark give the write something to do; it must fail over the
   // missing entry and not return early as unneeded.
   desc->CID = 0x1234;
   desc->hasChanged = TRUE;
   EXPECT_EQ(DescriptorWrite(desc, list), DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0));
   EXPECT_NE(LogText().find("DISKLIB-DSCPTR:Attempt to write incomplete descriptor aborted.  "
                            "Bad.\n"),
             std::string::npos);
   // The extent list is a separate object with its own close; DescriptorFree() below is called for
   // the descriptor itself.
   EXPECT_EQ(((const ExtentInterface *)list->iface)->Close(list), DISKLIBERR_SUCCESS);
   DescriptorFree(desc);
   // The open and close rewrote nothing but the consistency facts, which were current.
   EXPECT_EQ(ReadFile(path), before);
}

/* Extents on the scripted manager: completions can come late or fail. */
class LegacyScriptedTest : public LegacySparseTest {
protected:
   void SetUp() override
   {
      LegacySparseTest::SetUp();
      ASSERT_TRUE(SparseCountingAio_Register());
      ASSERT_TRUE(RecordingAio_Register());
   }
   void TearDown() override
   {
      // Steps left by a test that stopped early would otherwise apply to the I/O of the base
      // teardown.
      ScriptedAio().script.clear();
      LegacySparseTest::TearDown();
   }
   /* A disk with tables made on demand, written once so that its content ID is settled. */
   DiskHandle Disk(std::string *path, uint64_t *end)
   {
      *path = CreateLegacy("late.dsk", 200000, ADAPTER_BUSLOGIC, TRUE);
      // On failure the handle comes back NULL and *end is left untouched, so callers assert the
      // handle before they use either.
      DiskHandle d = Open(*path);
      if (d != NULL) {
         Write(d, 0, 4, 9);
         *end = 4 + 1 + 4 + 128;   // header, directory, table 0, its grain
      }
      return d;
   }
};

// Writes into a table whose creation is in flight wait for it: one table each.
TEST_F(LegacyScriptedTest, WritesIntoATableBeingMadeWaitForIt)
{
   std::string path;
   uint64_t end = 0;
   DiskHandle d = Disk(&path, &end);
   ASSERT_NE(d, nullptr);
   ScriptedStep late;
   late.defer = true;
   // 64 steps are more than the few requests made here, so the table and grain I/O of all three
   // writes is deferred; the rest are cleared after the wait.
   ScriptedAio().script.assign(64, late);
   std::vector<uint8_t> a = Pattern(4 * kSector, 1), b = Pattern(4 * kSector, 2),
                        c = Pattern(4 * kSector, 3);
   Outcome oa, ob, oc;
   // 70000 and 70300 both fall in table 1, at entries 34 and 37, while 140000 falls in table 2.
   // The second write finds table 1 still being written and must queue behind it; the third has a
   // table of its own to make.
   ASSERT_EQ(DiskLib_Write(d, 70000, 4, a.data(), Outcome::Done, &oa), DISKLIBERR_ASYNC);
   ASSERT_EQ(DiskLib_Write(d, 70300, 4, b.data(), Outcome::Done, &ob), DISKLIBERR_ASYNC);
   ASSERT_EQ(DiskLib_Write(d, 140000, 4, c.data(), Outcome::Done, &oc), DISKLIBERR_ASYNC);
   // No callback may run before the wait, which shows that the writes really overlapped.
   EXPECT_EQ(oa.calls + ob.calls + oc.calls, 0);
   // Drives the deferred requests to their end. The buffers and outcomes are locals of this test
   // and have to outlive this call.
   EXPECT_TRUE(DiskLib_IsSuccess(DiskLib_Wait(d)));
   ScriptedAio().script.clear();
   for (Outcome *o : {&oa, &ob, &oc}) {
      EXPECT_EQ(o->calls, 1);
      EXPECT_EQ(o->err, DISKLIBERR_SUCCESS);
   }
   EXPECT_EQ(Get(d, 70000, 4), a);
   EXPECT_EQ(Get(d, 70300, 4), b);
   EXPECT_EQ(Get(d, 140000, 4), c);
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
   Header h = Read(path);
   EXPECT_EQ(h.gd.size(), 3u);
   // The grain written by Disk() plus one for each of the three writes.
   EXPECT_EQ(h.gt.size(), 4u);
   // Two new tables of 4 sectors and three grains: with end = 137 that is 529. A second copy of
   // table 1 would add 4.
   EXPECT_EQ(h.U("size"), end + 2 * 4 + 3 * 128);
}

// A table that cannot be written is forgotten: the write fails, the next one makes it.
TEST_F(LegacyScriptedTest, FailedTableWriteLeavesNoTable)
{
   std::string path;
   uint64_t end = 0;
   DiskHandle d = Disk(&path, &end);
   ASSERT_NE(d, nullptr);
   ScriptedStep fail;
   fail.err = AIOMgr_MakeErrorErrno(EIO);
   // One step, so just the first request of the next write fails, and that is the write of the new
   // table.
   ScriptedAio().script = {fail};
   std::vector<uint8_t> a = Pattern(4 * kSector, 1);
   // Without a callback the call is synchronous and returns the error itself.
   EXPECT_FALSE(DiskLib_IsSuccess(DiskLib_Write(d, 70000, 4, a.data(), NULL, NULL)));
   EXPECT_NE(LogText().find("failed to create GT #1."), std::string::npos);
   // The directory entry held in memory must be gone too; if it still pointed at the failed table,
   // this read would go through it.
   EXPECT_EQ(Get(d, 70000, 4), std::vector<uint8_t>(4 * kSector, 0));
   Write(d, 70000, 4, 1);
   EXPECT_EQ(Get(d, 70000, 4), a);
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
   // The failed attempt's space stays behind unreferenced.
   Header h = Read(path);
   ASSERT_EQ(h.gd.size(), 2u);
   // The failed table took sectors end to end + 3, so the next attempt starts at end + 4, or 141.
   EXPECT_EQ(h.gd[1], "1:" + std::to_string(end + 4));
}

/* Header fields a copy of the file must keep, whatever moved inside it. */
const char *const kKeptFacts[] = {
   "version", "flags", "numSectors", "grainSize", "rootOffset", "numRootEntries",
   "generation", "savedGeneration", "parentGeneration", "diskNum", "numDisks",
   "totalCylinders", "totalHeads", "totalSectors", "totalCapacity", "singleCOWDiskSize",
   "virtualHWVersion", "toolsVersion", "driveType", "parentFileName", "cylinders", "heads",
   "sectors", "name", "description",
};

void
ExpectSameFacts(const Header &before, const Header &after)
{
   // Sizes and free-space marks are not in the list, since packing the grains may change them.
   for (const char *k : kKeptFacts) {
      EXPECT_EQ(before.S(k), after.S(k)) << k;
   }
}

uint32_t
LegacyFragmentation(DiskHandle h)
{
   // 1000 is no percentage, so a call that succeeds without setting the value cannot pass for 0.
   uint32_t percent = 1000;
   EXPECT_EQ(DiskLib_GetFragmentation(h, &percent), DISKLIBERR_SUCCESS);
   return percent;
}

bool
LegacyHasTemporary(const std::string &path)
{
   struct stat st;
   // True while the temporary copy still exists beside the disk; after success it must be gone.
   return stat((path + diskLibMiscOptions.tmpShrinkDefragExtension).c_str(), &st) == 0;
}

// Grains written in reverse order are copied in disk order, and a shrink
// leaves out the grains that hold zeros; the facts in the header stay, and
// tables made on first use are not made up front in the copy.
TEST_F(LegacySparseTest, DefragmentAndShrinkByCopy)
{
   const SectorType kGrain = 128;
   for (Bool dynamic : { FALSE, TRUE }) {
      SCOPED_TRACE(dynamic ? "tables on first use" : "tables up front");
      std::string path = CreateLegacy(dynamic ? "dyn.dsk" : "pre.dsk", 200000, ADAPTER_BUSLOGIC,
                                      dynamic);
      DiskHandle d = Open(path);
      ASSERT_NE(d, nullptr);
      // Grain 600 is entry 88 of table 1, as 600 - 512 = 88.
      const SectorType first = 600;   // in the second table
      // The window starts one grain before the data and, at 12 grains, ends one after it, so the
      // comparisons also cover unallocated neighbours that must read as zeros.
      const SectorType lo = (first - 1) * kGrain;
      const SectorType n = 12 * kGrain;
      // Counting down allocates the highest grain first, so the order in the file is the reverse
      // of the order on the disk.
      for (int g = 9; g >= 0; g--) {
         Write(d, (first + (SectorType)g) * kGrain, kGrain, (uint8_t)(g + 1));
      }
      std::vector<uint8_t> zeros(kGrain * kSector, 0);
      // Writing zeros over grains that exist does not free them: ten grains are still counted
      // below, and dropping these three is the shrink's work.
      for (SectorType g : { 2, 5, 8 }) {
         ASSERT_EQ(DiskLib_Write(d, (first + g) * kGrain, kGrain, zeros.data(), NULL, NULL),
                   DISKLIBERR_SUCCESS);
      }
      std::vector<uint8_t> image = Get(d, lo, n);
      // Fits nine of the ten grains not following their predecessor in disk order.
      EXPECT_EQ(LegacyFragmentation(d), 90u);
      EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
      Header before = Read(path);
      ASSERT_EQ(before.gt.size(), 10u);

      d = Open(path);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(DiskLib_Defragment(d, NULL, NULL), DISKLIBERR_SUCCESS) << LogText();
      EXPECT_EQ(LegacyFragmentation(d), 0u);
      EXPECT_TRUE(Get(d, lo, n) == image);
      EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
      Header defragged = Read(path);
      ExpectSameFacts(before, defragged);
      // With tables up front the copy has as many as before, empty ones included; with tables on
      // first use it still has just the one in use.
      EXPECT_EQ(defragged.gd.size(), before.gd.size());
      EXPECT_LE(defragged.U("size"), before.U("size"));
      EXPECT_EQ(defragged.U("freeSector"), defragged.U("size"));
      ASSERT_EQ(defragged.gt.size(), 10u);
      // Takes the number after the last colon, the file sector of the first grain. The loop
      // expects entries 88 to 97 to sit at this sector plus 0, 128, 256 and so on.
      uint64_t at = std::stoull(defragged.gt[0].substr(defragged.gt[0].rfind(':') + 1));
      for (size_t j = 0; j < 10; j++) {
         EXPECT_EQ(defragged.gt[j], "1:" + std::to_string(first - 512 + j) + ":" +
                                       std::to_string(at + j * kGrain));
      }

      d = Open(path);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(DiskLib_Shrink(d, NULL, NULL, NULL, NULL, 0), DISKLIBERR_SUCCESS) << LogText();
      EXPECT_TRUE(Get(d, lo, n) == image);
      EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
      Header shrunk = Read(path);
      ExpectSameFacts(before, shrunk);
      EXPECT_EQ(shrunk.gt.size(), 7u);
      // Three zero grains of 128 sectors are gone, 384 in all, and the tables have not changed.
      EXPECT_EQ(shrunk.U("size"), defragged.U("size") - 3 * kGrain);
      EXPECT_FALSE(LegacyHasTemporary(path));

      // The copy passes the checker and opens read-write without a repair.
      DiskLibConsistencyError *ce = NULL;
      ASSERT_EQ(DiskLib_Check(path.c_str(), NULL, &ce), DISKLIBERR_SUCCESS);
      ASSERT_NE(ce, nullptr);
      EXPECT_FALSE(ce->needsRepair);
      EXPECT_EQ(DiskLib_CheckResultsFree(ce), DISKLIBERR_SUCCESS);
   }
}

// Every member of a disk of three files is copied with its place in the disk.
TEST_F(LegacySparseTest, DefragmentThreeMembers)
{
   std::string path = CreateLegacy("big.dsk", 2 * kMember + 30000);
   DiskHandle d = Open(path);
   ASSERT_NE(d, nullptr);
   SectorType cap = Capacity(d);
   // Written from the end of the disk towards its start, so member one holds its last grain ahead
   // of its first and has something to reorder. Sectors 0 and 100 share grain 0.
   Write(d, 2 * kMember + 200, 8, 3);
   Write(d, kMember - 4, 8, 7);
   Write(d, 100, 4, 5);
   Write(d, 0, 4, 6);
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
   const std::string names[] = {path, Path("big-02.dsk"), Path("big-03.dsk")};
   std::vector<Header> before;
   for (const std::string &n : names) {
      before.push_back(Read(n));
   }

   d = Open(path);
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(DiskLib_Defragment(d, NULL, NULL), DISKLIBERR_SUCCESS) << LogText();
   // Asked on the same handle: the disk must stay usable after its files were replaced by copies.
   EXPECT_EQ(Capacity(d), cap);
   EXPECT_EQ(Get(d, kMember - 4, 8), Pattern(8 * kSector, 7));
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
   for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(names[i]);
      // The compared facts include diskNum and numDisks, so a copy that lost its place in the disk
      // would fail here.
      ExpectSameFacts(before[i], Read(names[i]));
      EXPECT_FALSE(LegacyHasTemporary(names[i]));
   }
   d = Open(path, DISKLIB_OPEN_RDONLY);
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(Get(d, 0, 4), Pattern(4 * kSector, 6));
   EXPECT_EQ(Get(d, 100, 4), Pattern(4 * kSector, 5));
   EXPECT_EQ(Get(d, 2 * kMember + 200, 8), Pattern(8 * kSector, 3));
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
}

// A child is defragmented like a root and still reads its parent where it
// holds nothing; shrinking it is refused (the format cannot mark a dropped
// grain as zeros over the parent's data), in place or by copy.
TEST_F(LegacySparseTest, ChildDefragmentsButDoesNotShrink)
{
   std::string root = CreateLegacy("base.dsk", 20000);
   DiskHandle h = Open(root);
   ASSERT_NE(h, nullptr);
   const SectorType n = 2048;
   Write(h, 0, 1024, 1);
   DiskLibCreateParam cp;
   std::string childPath = Path("redo.dsk");
   ASSERT_EQ(DiskLib_CreateCreateParam(h, childPath.c_str(), &cp), DISKLIBERR_SUCCESS);
   ASSERT_EQ(DiskLib_CreateChild(h, &cp), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(DiskLib_Close(h), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> rootFile = ReadFile(root);

   DiskHandle c = Open(childPath, DISKLIB_OPEN_PARENTS);
   ASSERT_NE(c, nullptr);
   // The child's grains are allocated in the order 5, 1, 2, so the defragmentation has work to do.
   // The write at 128 fills half a grain; the other half comes from the parent.
   Write(c, 640, 128, 4);
   Write(c, 128, 64, 3);
   std::vector<uint8_t> zeros(128 * kSector, 0);
   // The parent holds pattern 1 at these sectors. If a shrink dropped this zero grain, the
   // parent's data would show through again.
   ASSERT_EQ(DiskLib_Write(c, 256, 128, zeros.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   std::vector<uint8_t> image = Get(c, 0, n);
   EXPECT_EQ(DiskLib_Close(c), DISKLIBERR_SUCCESS);
   Header before = Read(childPath);

   c = Open(childPath, DISKLIB_OPEN_PARENTS);
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(DiskLib_Defragment(c, NULL, NULL), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_TRUE(Get(c, 0, n) == image);
   // Taken after the defragmentation and before the refused shrinks, so the comparison at the end
   // shows that no refusal changed the file.
   std::vector<uint8_t> childFile = ReadFile(childPath);
   for (int mode : { 0, 1 }) {
      EXPECT_EQ(DiskLib_Shrink(c, NULL, NULL, NULL, NULL, mode),
                DiskLib_MakeError(DISKLIBERR_CANTSHRINK, 0)) << mode;
   }
   EXPECT_TRUE(Get(c, 0, n) == image);
   EXPECT_EQ(DiskLib_Close(c), DISKLIBERR_SUCCESS);

   // The extent refuses too, whichever link asks.
   DiskLibObject *obj = NULL;
   ASSERT_EQ(OpenExtent(childPath, 0, 0, &obj), DISKLIBERR_SUCCESS) << LogText();
   struct Result {
      int calls = 0;
      // Starts as ASYNC, a value the callback is not expected to deliver, so a callback that never
      // ran cannot look like a result.
      DiskLibError err = DISKLIBERR_ASYNC;
      static void Done(void *data, DiskLibError e)
      {
         ((Result *)data)->calls++;
         ((Result *)data)->err = e;
      }
   } result;
   CompletionRecord cr = {};
   cr.numBytes = SparseExtentGetExtentCapacity(SparseExtentGet(obj)) * kSector;
   cr.cb = Result::Done;
   cr.cbData = &result;
   // The refusal comes through the callback, not the return value: the call answers ASYNC, yet the
   // callback has already run once by the time it returns.
   EXPECT_EQ(sparseExtentInterface.Shrink(obj, &cr, NULL, TRUE, 0), DISKLIBERR_ASYNC);
   EXPECT_EQ(result.calls, 1);
   EXPECT_EQ(result.err, DiskLib_MakeError(DISKLIBERR_INVAL, 0));
   EXPECT_NE(LogText().find("shrinking a legacy child disk is not supported.\n"),
             std::string::npos);
   EXPECT_EQ(sparseExtentInterface.Close(obj), DISKLIBERR_SUCCESS);
   EXPECT_EQ(ReadFile(childPath), childFile);
   EXPECT_EQ(ReadFile(root), rootFile);
   ExpectSameFacts(before, Read(childPath));
}

// A file without the multi-file layout flag holds its whole disk, here more
// than one member of a multi-file disk may; its copy holds all of it too,
// and keeps the name and description the header carries.
TEST_F(LegacySparseTest, DefragmentKeepsASingleFileDiskWhole)
{
   std::string path = Path("old.dsk");
   // 0x13 is the usual root value 0x1B without 0x08, the multi-file bit. 5000 * 16 * 63 = 5040000,
   // so size and geometry agree. The inner quotes keep the name and description as single
   // arguments despite their spaces.
   std::string cmd = "'" QARSEN_TEST_PYTHON "' '" QARSEN_SOURCE_ROOT "/lib/disklib/tests/legacyFixture.py' '" + path +
                     "' flags=0x13 cylinders=5000 heads=16 sectors=63 numSectors=5040000 "
                     "virtualHWVersion=4 generation=77 savedGeneration=77 driveType=ide "
                     "'name=old disk' 'description=kept across copies'";
   ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
   // The last 16 sectors, well above the 4192256 of one member; a copy cut to member size would
   // lose them.
   const SectorType far = 5040000 - 16;   // past what one member of a split disk holds
   DiskHandle d = Open(path);
   ASSERT_NE(d, nullptr);
   ASSERT_EQ(Capacity(d), 5040000u);
   // The far end is written before the start, so the two grains lie in the file in reverse order.
   Write(d, far, 16, 9);
   Write(d, 0, 16, 8);
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);

   d = Open(path);
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(DiskLib_Defragment(d, NULL, NULL), DISKLIBERR_SUCCESS) << LogText();
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
   Header h = Read(path);
   EXPECT_EQ(h.S("name"), "old disk");
   EXPECT_EQ(h.S("description"), "kept across copies");
   EXPECT_EQ(h.gt.size(), 2u);
   d = Open(path, DISKLIB_OPEN_RDONLY);
   ASSERT_NE(d, nullptr);
   EXPECT_EQ(Capacity(d), 5040000u);
   EXPECT_EQ(Get(d, far, 16), Pattern(16 * kSector, 9));
   EXPECT_EQ(Get(d, 0, 16), Pattern(16 * kSector, 8));
   EXPECT_EQ(DiskLib_Close(d), DISKLIBERR_SUCCESS);
}

TEST_F(LegacySparseTest, HeaderBuiltKindsWithoutAnExtentKindAreNotSupported)
{
   /* This host finds no block-list LUN; this build's NBD client answers not implemented. */
   struct { const char *path; DiskLibError err; } cases[] = {
      { "blklst://store@host", DiskLib_MakeError(DISKLIBERR_NOTSUPPORTED, 0) },
      { "disk@host:10809", DiskLib_MakeError(DISKLIBERR_NBD, 18) },
   };
   for (const auto &c : cases) {
      // Reset for each case, so the NULL check below speaks for that open and not an earlier one.
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(c.path, DISKLIB_OPEN_RDONLY, NULL, &h), c.err) << c.path;
      EXPECT_EQ(h, nullptr);
   }
}

}  // namespace

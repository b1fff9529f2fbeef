/*
 * Partition tables: scans of images partitioned by sfdisk compared with
 * sfdisk's own reading, and hand-made tables for the layouts sfdisk never
 * writes (loops, bad magic, crowded extended records, BSD labels).
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "partitionFuzzBody.h"
#include "partitionTestUtil.h"

using parttest::MemDisk;

namespace {

// One list item cut down to the fields the tests compare. container is kept as the raw int, so an
// expected 1 matches only a stored 1, not some other nonzero value.
struct Row {
   int nr, container;
   uint32_t start, size;
   int id;
};

// Keeps the list's own order, so comparing the result with an expected vector checks sorting as
// well as content.
std::vector<Row>
Rows(const PartitionList *l)
{
   std::vector<Row> rows;
   for (const Partition *p = l->items; p != nullptr; p = p->next) {
      rows.push_back({ p->nr, p->container, p->start, p->size, p->id });
   }
   return rows;
}

// EXPECT_EQ on vectors of Row finds this by argument-dependent lookup, so it must stay in the same
// namespace as Row.
bool
operator==(const Row &a, const Row &b)
{
   return std::tie(a.nr, a.container, a.start, a.size, a.id) ==
          std::tie(b.nr, b.container, b.start, b.size, b.id);
}

// googletest calls this for a mismatching Row. The switch back to std::dec matters because
// std::hex sticks to the stream and would turn the numbers of the next row into hex.
void
PrintTo(const Row &r, std::ostream *os)
{
   *os << "{nr " << r.nr << (r.container ? " container" : "") << " start " << r.start
       << " size " << r.size << " id 0x" << std::hex << r.id << std::dec << "}";
}

/* The chain of the layout in the module's description: 1 primary, 2 logicals. */
MemDisk
ChainDisk()
{
   // Data starts count from the record that holds them, links from the start of the extended
   // partition. The record at 1000 therefore gives data at 1000 + 63 = 1063 and a link to 1000 +
   // 500 = 1500, whose own data lies at 1500 + 63 = 1563.
   MemDisk d;
   d.SetEntry(0, 0, 0x83, 63, 900, 0x80);
   d.SetEntry(0, 1, 0x05, 1000, 5000);
   d.SetEntry(1000, 0, 0x83, 63, 400);
   d.SetEntry(1000, 1, 0x05, 500, 1000);
   d.SetEntry(1500, 0, 0x82, 63, 900);
   return d;
}

}  // namespace

// Entries of the first table take 1 to 4 by slot, and everything found in the extended records
// counts on from 5, link entries included. That is why the second logical partition is 7 and not
// 6.
TEST(PartitionScan, ChainIsNumberedInScanOrderAndSortedByStart)
{
   MemDisk d = ChainDisk();
   PartitionList *l = Partition_Scan(MemDisk::Read, &d);
   ASSERT_NE(l, nullptr);
   std::vector<Row> want = {
      { 1, 0, 63, 900, 0x83 },   { 2, 1, 1000, 5000, 0x05 }, { 5, 0, 1063, 400, 0x83 },
      { 6, 1, 1500, 1000, 0x05 }, { 7, 0, 1563, 900, 0x82 },
   };
   EXPECT_EQ(Rows(l), want);
   // The master boot record and the records at 1000 and 1500 are each kept once.
   EXPECT_EQ(l->numPT, 3);
   EXPECT_EQ(DynBuf_GetSize(&l->PTdata), 3u * PARTITION_TABLE_BYTES);
   // Each data partition points at its entry in the copy of its own table.
   const uint8_t *copies = (const uint8_t *)DynBuf_Get(&l->PTdata);
   // PT selects the copy and PTindex the entry within it. The type and size decoded there must
   // equal those in the list, which would catch a partition tied to the wrong table after sorting.
   for (const Partition *p = l->items; p != nullptr; p = p->next) {
      if (p->container) {
         continue;
      }
      PartitionRec rec;
      Partition_DecodeRec(copies + p->PT * PARTITION_TABLE_BYTES, p->PTindex, &rec);
      EXPECT_EQ(rec.type, p->id) << p->nr;
      EXPECT_EQ(rec.numblocks, p->size) << p->nr;
   }
   EXPECT_EQ(l->items->active, 0x80);
   Partition_FreeList(l);
}

// Three entries share start 2048. Size 4096 comes first, and the two of size 100 keep their slot
// order, 1 before 3. The logical partition follows at 2048 + 63 = 2111.
TEST(PartitionScan, EqualStartsListTheLargerFirstAndEqualsInScanOrder)
{
   MemDisk d;
   d.SetEntry(0, 0, 0x83, 2048, 100);
   d.SetEntry(0, 1, 0x05, 2048, 4096);   // its record sits at 2048, data behind it
   d.SetEntry(0, 2, 0x07, 2048, 100);
   d.SetEntry(2048, 0, 0x0B, 63, 10);
   PartitionList *l = Partition_Scan(MemDisk::Read, &d);
   ASSERT_NE(l, nullptr);
   std::vector<Row> want = {
      { 2, 1, 2048, 4096, 0x05 }, { 1, 0, 2048, 100, 0x83 }, { 3, 0, 2048, 100, 0x07 },
      { 5, 0, 2111, 10, 0x0B },
   };
   EXPECT_EQ(Rows(l), want);
   Partition_FreeList(l);
}

TEST(PartitionScan, ASecondExtendedEntryIsIgnored)
{
   MemDisk d = ChainDisk();
   d.SetEntry(0, 2, 0x0F, 9000, 100);   // no table at 9000: following it would fail
   PartitionList *l = Partition_Scan(MemDisk::Read, &d);
   ASSERT_NE(l, nullptr);
   // Five is the count for the plain chain, so the extra 0x0F entry is neither followed nor
   // listed.
   EXPECT_EQ(Rows(l).size(), 5u);
   Partition_FreeList(l);
}

TEST(PartitionScan, ChainOfTheCapLengthIsRead)
{
   MemDisk d;
   d.SetEntry(0, 0, 0x05, 100, 1000000);
   for (uint32_t i = 0; i < PARTITION_MAX_CHAIN; i++) {
      // Links count from the extended partition at 100. Record i sits at 100 + 100 * i and its
      // link holds 100 * (i + 1), so record 0 points to sector 200. Data of 99 sectors from offset
      // 1 fills the gap up to the next record. The last record has no link, which ends the chain
      // exactly at the cap.
      uint32_t rel = i * 100;
      d.SetEntry(100 + rel, 0, 0x83, 1, 99);
      if (i + 1 < PARTITION_MAX_CHAIN) {
         d.SetEntry(100 + rel, 1, 0x05, rel + 100, 100);
      }
   }
   PartitionList *l = Partition_Scan(MemDisk::Read, &d);
   ASSERT_NE(l, nullptr);
   EXPECT_EQ(l->numPT, PARTITION_MAX_CHAIN + 1);
   Partition_FreeList(l);
}

TEST(PartitionScan, BadTablesFailTheWholeScan)
{
   // Each damage function changes one thing in a sound chain. The two 2^32 cases rely on wrapping:
   // 0xFFFFFF00 is 2^32 - 256, so a link from base 1000 would land on sector 744 in 32 bits, and
   // data from the record at 1500 on sector 1244. Such a wrapped value looks like a plausible
   // sector, so the overflow itself has to be noticed.
   struct Case {
      const char *what;
      void (*damage)(MemDisk &);
      int maxReads = 5;   // a loop is seen when met, not at the chain cap
   } cases[] = {
      { "bad magic in the master boot record", [](MemDisk &d) { d.Sector(0)[510] = 0; } },
      { "bad magic in an extended record", [](MemDisk &d) { d.Sector(1500)[511] = 0x55; } },
      { "two data entries in an extended record",
        [](MemDisk &d) { d.SetEntry(1000, 2, 0x83, 900, 50); } },
      { "extended record linking to itself",
        [](MemDisk &d) { d.SetEntry(1500, 1, 0x05, 500, 100); } },
      { "extended record linking back to the first",
        [](MemDisk &d) { d.SetEntry(1500, 1, 0x05, 0, 100); } },
      { "extended partition at sector 0",
        [](MemDisk &d) { d.SetEntry(0, 1, 0x05, 0, 5000); } },
      { "link past sector 2^32",
        [](MemDisk &d) { d.SetEntry(1500, 1, 0x05, 0xFFFFFF00u, 100); } },
      { "logical partition past sector 2^32",
        [](MemDisk &d) { d.SetEntry(1500, 0, 0x82, 0xFFFFFF00u, 100); } },
      { "BSD slice in an extended record",
        [](MemDisk &d) { d.SetEntry(1500, 0, 0xA5, 63, 100); } },
      { "chain longer than the cap",
        [](MemDisk &d) {
           // 200 records, each linking to the next: never a repeated sector.
           d.SetEntry(1500, 1, 0x05, 2000, 100);
           // Record i sits at 3000 + 100 * i and links to the next one, relative to base 1000: for
           // i = 0 the value 2100 leads to sector 3100.
           for (uint32_t i = 0; i < 200; i++) {
              d.SetEntry(3000 + i * 100, 1, 0x05, 2000 + (i + 1) * 100, 100);
           }
        },
        PARTITION_MAX_CHAIN + 1 },
      { "record beyond the end of the disk", [](MemDisk &d) { d.sectors = 1520; } },
   };
   for (const Case &c : cases) {
      // A fresh disk per case keeps damage from adding up and starts the read counter at zero.
      MemDisk d = ChainDisk();
      c.damage(d);
      EXPECT_EQ(Partition_Scan(MemDisk::Read, &d), nullptr) << c.what;
      // A null result alone would not show how the scan stopped. The undamaged chain has three
      // tables, so a limit of 5 leaves little room for walking a loop before giving up.
      EXPECT_LE(d.reads, c.maxReads) << c.what;
   }
}

namespace {

// Writes a label with both magic copies and a little-endian count. The count is independent of
// entries.size(), so a test can claim more entries than it supplies. Pass at most 22 entries: they
// start at byte 148 and take 16 bytes each, so 22 end at 500 while a 23rd would run to 516, past
// the 512-byte sector.
void
SetBsdLabel(MemDisk &d, uint32_t sector, uint16_t count,
            const std::vector<std::array<uint32_t, 3>> &entries)   // size, offset, fstype
{
   uint8_t *s = d.Sector(sector);
   MemDisk::Put32(s, PARTITION_BSD_MAGIC);
   MemDisk::Put32(s + 132, PARTITION_BSD_MAGIC);
   s[138] = (uint8_t)count;
   s[139] = (uint8_t)(count >> 8);
   for (size_t i = 0; i < entries.size(); i++) {
      uint8_t *e = s + 148 + 16 * i;
      MemDisk::Put32(e, entries[i][0]);
      MemDisk::Put32(e + 4, entries[i][1]);
      e[12] = (uint8_t)entries[i][2];
   }
}

}  // namespace

// The label is laid in the sector after the slice's start, 1001 for a slice at 1000. The slice
// itself is listed as a container.
TEST(PartitionScan, BsdLabelEntriesFollowTheSlice)
{
   MemDisk d;
   d.SetEntry(0, 0, 0xA5, 1000, 9000);
   d.SetEntry(0, 1, 0x83, 20000, 500);
   // 22 entries fill the sector; unused ones are skipped, offsets are absolute.
   std::vector<std::array<uint32_t, 3>> entries(22, { 0, 0, 0 });
   entries[0] = { 4000, 1016, 7 };
   entries[1] = { 2000, 5016, 1 };
   // The last slot is used on purpose. It still gets number 7, directly after 5 and 6, because
   // skipped entries take no number.
   entries[21] = { 100, 8000, 0x11 };
   SetBsdLabel(d, 1001, 22, entries);
   PartitionList *l = Partition_Scan(MemDisk::Read, &d);
   ASSERT_NE(l, nullptr);
   std::vector<Row> want = {
      { 1, 1, 1000, 9000, 0xA5 }, { 5, 0, 1016, 4000, 7 }, { 6, 0, 5016, 2000, 1 },
      { 7, 0, 8000, 100, 0x11 },  { 2, 0, 20000, 500, 0x83 },
   };
   EXPECT_EQ(Rows(l), want);
   EXPECT_EQ(l->items->next->type, PARTITION_TYPE_BSD);
   EXPECT_EQ(l->items->next->active, 0);
   Partition_FreeList(l);

   SetBsdLabel(d, 1001, 23, entries);
   EXPECT_EQ(Partition_Scan(MemDisk::Read, &d), nullptr) << "more entries than fit";
   // Puts the valid count back, so that the flipped magic bit is the only reason left for the next
   // scan to fail.
   SetBsdLabel(d, 1001, 22, entries);
   d.Sector(1001)[132] ^= 1;
   EXPECT_EQ(Partition_Scan(MemDisk::Read, &d), nullptr) << "second magic copy";
}

// First tries the entries that must be refused and compares all table copies, then hides one
// primary and one logical partition and compares again with a snapshot patched by hand.
TEST(PartitionHide, ChangesOnlyTheKeptCopyOfADataEntry)
{
   MemDisk d = ChainDisk();
   // Adds both kinds of refused item: the slice is a container, and its label entry has the BSD
   // type, with no entry of its own in a partition table.
   d.SetEntry(0, 2, 0xA5, 8000, 1000);
   SetBsdLabel(d, 8001, 1, { { 100, 8016, 7 } });
   PartitionList *l = Partition_Scan(MemDisk::Read, &d);
   ASSERT_NE(l, nullptr);
   std::vector<uint8_t> before((uint8_t *)DynBuf_Get(&l->PTdata),
                               (uint8_t *)DynBuf_Get(&l->PTdata) + DynBuf_GetSize(&l->PTdata));
   for (Partition *p = l->items; p != nullptr; p = p->next) {
      if (p->container || p->type == PARTITION_TYPE_BSD) {
         EXPECT_FALSE(Partition_Hide(l, p)) << p->nr;
      }
   }
   std::vector<uint8_t> after((uint8_t *)DynBuf_Get(&l->PTdata),
                              (uint8_t *)DynBuf_Get(&l->PTdata) + DynBuf_GetSize(&l->PTdata));
   EXPECT_EQ(before, after);

   Partition *primary = l->items;     // nr 1, active, table 0 entry 0
   // The list is sorted by start, so the extended partition at 1000 stands between the primary at
   // 63 and this one at 1063.
   Partition *logical = primary->next->next;   // nr 5, table 1 entry 0
   ASSERT_EQ(logical->nr, 5);
   EXPECT_TRUE(Partition_Hide(l, primary));
   EXPECT_TRUE(Partition_Hide(l, logical));
   uint8_t *copies = (uint8_t *)DynBuf_Get(&l->PTdata);
   // Hiding clears the active byte, 0x80 before, and replaces the type byte. The logical entry was
   // never active, so only its type changes. Comparing the whole buffer shows that no other byte
   // moved.
   before[446] = 0;
   before[446 + 4] = PARTITION_ID_HIDDEN;
   before[PARTITION_TABLE_BYTES + 446 + 4] = PARTITION_ID_HIDDEN;
   EXPECT_EQ(before, std::vector<uint8_t>(copies, copies + DynBuf_GetSize(&l->PTdata)));
   EXPECT_EQ(d.Sector(0)[446 + 4], 0x83) << "the disk itself is not written";
   Partition_FreeList(l);
}

TEST(PartitionNames, TablesAndTypes)
{
   struct {
      PartitionType type;
      int id;
      const char *name;
   } cases[] = {
      { PARTITION_TYPE_BIOS, 0x00, "Empty" },     { PARTITION_TYPE_BIOS, 0x13, "Unknown" },
      { PARTITION_TYPE_BIOS, 0x2D, "Qarsen Hidden" },
      { PARTITION_TYPE_BIOS, 0x50, "OnTrack DM" }, { PARTITION_TYPE_BIOS, 0xFF, "BBT" },
      { PARTITION_TYPE_BSD, 0x11, "Linux" },      { PARTITION_TYPE_BSD, 0x0F, "Unknown" },
      { PARTITION_TYPE_BSD, 0x0A, "Unknown" },    { (PartitionType)2, 0x83, "Bug!" },
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(Partition_Id2Name(c.type, c.id), c.name) << c.type << " " << c.id;
   }
   int rows = 0;
   // The table ends with a row whose name is null, which is not counted. The exact count catches a
   // row lost or added by accident.
   while (i386_sys_descr[rows].name != nullptr) {
      rows++;
   }
   EXPECT_EQ(rows, 75);
   EXPECT_STREQ(Partition_Type2String(PARTITION_TYPE_BIOS), "BIOS");
   EXPECT_STREQ(Partition_Type2String(PARTITION_TYPE_BSD), "BSD");
   EXPECT_STREQ(Partition_Type2String((PartitionType)-1), "Bug!");
   for (int id = 0; id < 256; id++) {
      EXPECT_EQ(Partition_IsExtended(PARTITION_TYPE_BIOS, id) != 0,
                id == 0x05 || id == 0x0F || id == 0x85) << id;
   }
   EXPECT_FALSE(Partition_IsExtended(PARTITION_TYPE_BSD, 0x05));
   // The death test runs the call in a child process, so the abort on an unknown table type does
   // not end the test run.
   EXPECT_DEATH(Partition_IsExtended((PartitionType)2, 5), "NOT_REACHED");
}

// Compares the output byte for byte, column padding included. With the filter on, rows 2 and 6
// disappear and the others keep their numbers.
TEST(PartitionDisplay, PrintsTheListWithOrWithoutContainers)
{
   MemDisk d = ChainDisk();
   PartitionList *l = Partition_Scan(MemDisk::Read, &d);
   ASSERT_NE(l, nullptr);
   peers::TempDir dir;
   std::string path = dir / "list.txt";
   for (Bool filter : { FALSE, TRUE }) {
      // O_TRUNC is needed because the second, filtered listing is shorter and would otherwise
      // leave the end of the first one in the file.
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      EXPECT_GT(Partition_Display(fd, filter, l->items), 0);
      close(fd);
      std::string want =
         "Nr      Start       Size Type Id Sytem                   \n"
         "-- ---------- ---------- ---- -- ------------------------\n"
         " 1         63        900 BIOS 83 Linux\n";
      if (!filter) {
         want += " 2       1000       5000 BIOS  5 Extended\n";
      }
      want += " 5       1063        400 BIOS 83 Linux\n";
      if (!filter) {
         want += " 6       1500       1000 BIOS  5 Extended\n";
      }
      want += " 7       1563        900 BIOS 82 Linux swap\n";
      EXPECT_EQ(peers::ReadFile(path), want);
   }
   Partition_FreeList(l);
}

TEST(PartitionSignature, ReadFromSectorZero)
{
   MemDisk d;
   d.SetMagic(0);
   // The signature is stored little-endian at byte 440, just ahead of the table entries at 446.
   MemDisk::Put32(d.Sector(0) + 440, 0xDEADBEEF);
   uint32_t sig = 0;
   EXPECT_TRUE(Partition_GetDiskSignature(MemDisk::Read, &d, &sig));
   EXPECT_EQ(sig, 0xDEADBEEFu);
   d.Sector(0)[510] = 0;
   EXPECT_FALSE(Partition_GetDiskSignature(MemDisk::Read, &d, &sig));
   // With the magic valid again, the failure below can come only from the read, which a disk of
   // zero sectors refuses.
   d.SetMagic(0);
   d.sectors = 0;
   EXPECT_FALSE(Partition_GetDiskSignature(MemDisk::Read, &d, &sig));
}

TEST(PartitionSfdisk, ScanAgreesWithSfdisk)
{
   if (parttest::Sfdisk().empty()) {
      GTEST_SKIP() << "sfdisk (package fdisk) is not installed";
   }
   peers::TempDir dir;
   std::string img = dir / "disk.img";
   // Primary, extended holding three logicals, and a primary behind it.
   ASSERT_EQ(parttest::MakeImage(img, 64 << 20,
                                 "label: dos\\nlabel-id: 0x1234abcd\\n\\n"
                                 "start=2048, size=20480, type=83, bootable\\n"
                                 "start=22528, size=81920, type=5\\n"
                                 "start=110592, size=8192, type=c\\n"
                                 "start=24576, size=10240, type=82\\n"
                                 "start=36864, size=8192, type=7\\n"
                                 "start=47104, type=83\\n"), "");
   uint32_t labelId = 0;
   std::vector<parttest::SfdiskPart> want;
   ASSERT_TRUE(parttest::SfdiskJson(img, &labelId, &want));
   // Three entries of the first table, the extended partition among them, plus three logicals. The
   // last script line gives no size, so sfdisk chooses it and the comparison uses its answer.
   ASSERT_EQ(want.size(), 6u);

   int fd = open(img.c_str(), O_RDONLY);
   ASSERT_GE(fd, 0);
   // ReadImage takes a pointer to the descriptor, so fd must stay alive and open until the last
   // read through it, the signature check below.
   PartitionList *l = Partition_Scan(parttest::ReadImage, &fd);
   ASSERT_NE(l, nullptr);
   // sfdisk lists the extended partition but not the records' link entries.
   std::vector<std::tuple<uint32_t, uint32_t, int>> got, sf;
   for (const Partition *p = l->items; p != nullptr; p = p->next) {
      // A container numbered up to 4 is the extended partition itself; one numbered above 4 is a
      // link entry and is dropped.
      if (!p->container || p->nr <= 4) {
         got.emplace_back(p->start, p->size, p->id);
      }
   }
   for (const auto &p : want) {
      sf.emplace_back(p.start, p.size, p.id);
   }
   // sfdisk's order is not the scan's: the primary at 110592 sits in the first table, yet lies
   // behind the logicals. Sorting by start, larger first on a tie, gives the list's order.
   std::sort(sf.begin(), sf.end(), [](const auto &a, const auto &b) {
      return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b)
                                              : std::get<1>(a) > std::get<1>(b);
   });
   EXPECT_EQ(got, sf);
   // The master boot record and one extended record for each of the three logicals.
   EXPECT_EQ(l->numPT, 4);
   Partition_FreeList(l);

   uint32_t sig = 0;
   EXPECT_TRUE(Partition_GetDiskSignature(parttest::ReadImage, &fd, &sig));
   EXPECT_EQ(sig, labelId);
   EXPECT_EQ(sig, 0x1234abcdu);
   close(fd);
}

/* The fuzz target's inputs: its seeds, then mutations biased to the fields the scan reads. */
TEST(PartitionScan, SeededMutationsKeepTheListsPromises)
{
   // The fixed seed makes a failing input come up again on the next run.
   std::mt19937 rng(0x5ec7);
   for (const auto &seed : PartitionFuzzSeeds()) {
      // The untouched seed goes first, so a failure there is not blamed on a mutation.
      PartitionFuzzOne((const uint8_t *)seed.second.data(), seed.second.size());
      for (int i = 0; i < 150; i++) {
         std::string m = seed.second;
         int edits = 1 + (int)(rng() % 4);
         for (int e = 0; e < edits; e++) {
            // An input is one leading byte followed by whole sectors, hence the - 1 here and the 1
            // + in base. A seed needs at least 513 bytes, or the modulo below would divide by
            // zero.
            size_t sectors = (m.size() - 1) / 512;
            size_t base = 1 + 512 * (rng() % sectors);
            size_t at;
            switch (rng() % 4) {
            case 0: at = base + 446 + 16 * (rng() % 4) + 4; break;          // a type id
            case 1: at = base + 446 + 16 * (rng() % 4) + 8 + rng() % 8; break;   // start, size
            case 2: at = base + 130 + rng() % 24; break;                     // label count, magic
            default: at = rng() % m.size(); break;
            }
            // One edit in three picks a type id or a small value, since random bytes would rarely
            // form an extended or BSD entry. The string holds a zero byte, so it is indexed up to
            // 5 and never treated as a C string.
            m[at % m.size()] = (char)(rng() % 3 == 0 ? "\x05\x0f\x85\xa5\x00\x01"[rng() % 6] : rng());
         }
         // The leading byte lies outside the sectors, where only the default case could hit it by
         // chance, so it gets its own one in eight.
         if (rng() % 8 == 0) {
            m[0] = (char)rng();
         }
         // Nothing is asserted in this loop; judging the result is left to PartitionFuzzOne.
         PartitionFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
}

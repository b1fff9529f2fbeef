/*
 * Disk geometries: the adapter rules at their boundaries, and the guess from
 * a partition table checked against sfdisk's geometry and the CHS fields it
 * wrote (decoded by python3), and against tables laid out for other
 * geometries.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "../../partition/tests/partitionTestUtil.h"
#include "diskgeo/diskgeo.h"

using parttest::MemDisk;

namespace {

// One table row: the inputs, then the geometry expected back. Zero cylinders also means the call
// must return FALSE, and the BIOS test uses cylinders as the expected return value.
struct GeoCase {
   DiskLibAdapterType adapter;
   uint64_t cap;
   uint32_t cylinders, heads, sectors;
};

// Joining the three fields as cylinders/heads/sectors lets one EXPECT_EQ compare a whole geometry
// and print both sides when they differ.
std::string
Str(const DiskGeometry &g)
{
   return std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" +
          std::to_string(g.sectors);
}

std::string
Str(const GeoCase &c)
{
   return Str(DiskGeometry{ c.cylinders, c.heads, c.sectors });
}

}  // namespace

TEST(Geometry, Capacity2CHS)
{
   // The rows sit on either side of each limit. 1007 sectors is one short of an IDE cylinder of 16
   // * 63 = 1008. 1023 * 2048 + 2047 still gives 1023 cylinders of 64 * 32, but one sector more
   // gives 1024, so the heads double to 128 and the cylinders halve to 512. At 1024 * 4096 even
   // 128 heads leave 1024 cylinders, so 255 * 63 takes over: 4194304 / 16065 = 261.
   const GeoCase cases[] = {
      { ADAPTER_IDE, 2097152, 2080, 16, 63 },
      { ADAPTER_IDE, 20971520, 16383, 16, 63 },
      { ADAPTER_IDE, 1007, 0, 16, 63 },
      { ADAPTER_IDE, 1008, 1, 16, 63 },
      { ADAPTER_BUSLOGIC, 2097152, 512, 128, 32 },
      { ADAPTER_BUSLOGIC, 1023 * 2048 + 2047, 1023, 64, 32 },
      { ADAPTER_BUSLOGIC, 1024 * 2048, 512, 128, 32 },
      { ADAPTER_LSILOGIC, 1024 * 4096, 261, 255, 63 },
      { ADAPTER_LSILOGIC, 41943040, 2610, 255, 63 },
      { ADAPTER_LEGACYHBZ, 2047, 0, 64, 32 },
      // 2^43 + 5 cylinders of 64 × 32: a 32-bit quotient would wrap to 5 cylinders.
      { ADAPTER_LSILOGIC, (1ull << 43) + 5 * 2048, (uint32_t)(((1ull << 43) + 10240) / 16065),
        255, 63 },
   };
   for (const GeoCase &c : cases) {
      DiskGeometry g;
      EXPECT_EQ(Geometry_Capacity2CHS(c.adapter, c.cap, &g) != 0, c.cylinders != 0)
         << c.adapter << " " << c.cap;
      // Compared on the FALSE rows too: a capacity under one cylinder must still store its heads
      // and sectors, as in 0/16/63.
      EXPECT_EQ(Str(g), Str(c)) << c.adapter << " " << c.cap;
   }
   DiskGeometry g;
   // 9 is no adapter number, while the capacity is an ordinary one, so only the adapter can cause
   // the death.
   EXPECT_DEATH(Geometry_Capacity2CHS((DiskLibAdapterType)9, 1 << 20, &g), "NOT_REACHED");
}

TEST(Geometry, LegacyCapacityRoundsToWholeCylinders)
{
   // 16514064 is exactly 16383 * 1008, the IDE limit. One sector less loses a whole cylinder and
   // leaves 16382 * 1008 = 16513056. The last row drops 41943040 - 2610 * 16065 = 13390 sectors.
   struct {
      GeoCase geo;
      uint32_t newCap;
   } cases[] = {
      { { ADAPTER_IDE, 16514064, 16383, 16, 63 }, 16514064 },
      { { ADAPTER_IDE, 20000000, 16383, 16, 63 }, 20000000 },   // past CHS reach: kept
      { { ADAPTER_IDE, 16514063, 16382, 16, 63 }, 16382 * 1008 },
      { { ADAPTER_IDE, 1000, 0, 16, 63 }, 0 },
      { { ADAPTER_BUSLOGIC, 2048 * 10 + 7, 10, 64, 32 }, 2048 * 10 },
      { { ADAPTER_BUSLOGIC, 2097152, 512, 128, 32 }, 2097152 },
      { { ADAPTER_BUSLOGIC, 41943040, 2610, 255, 63 }, 2610 * 16065 },
   };
   for (const auto &c : cases) {
      DiskGeometry g;
      // Starts at 1 so that the 1000-sector row, which expects 0, proves that newCap is written
      // even when the call returns FALSE.
      uint32_t newCap = 1;
      EXPECT_EQ(Geometry_LegacyCapacity2CapCHS(c.geo.adapter, c.geo.cap, &newCap, &g) != 0,
                c.geo.cylinders != 0) << c.geo.cap;
      EXPECT_EQ(Str(g), Str(c.geo)) << c.geo.cap;
      EXPECT_EQ(newCap, c.newCap) << c.geo.cap;
   }
   DiskGeometry g;
   uint32_t newCap;
   // LSI Logic is accepted by Geometry_Capacity2CHS but must stop the program here.
   EXPECT_DEATH(Geometry_LegacyCapacity2CapCHS(ADAPTER_LSILOGIC, 1 << 20, &newCap, &g),
                "NOT_REACHED");
}

TEST(Geometry, BiosGeometryIsLbaAssistedForIde)
{
   // The IDE heads double each time the cylinders would pass 1024: 0xFC000 is 1024 * 16 * 63, and
   // one sector more moves to 32 heads and 512 cylinders. Past 0x7E0000 = 1024 * 128 * 63 the
   // heads become 255, not 256. The rows from 2^32 up catch a capacity cut to 32 bits: 2^32 + 1000
   // would shrink to 1000 sectors.
   const GeoCase cases[] = {
      { ADAPTER_IDE, 0xFC000, 1024, 16, 63 },
      { ADAPTER_IDE, 0xFC001, 512, 32, 63 },
      { ADAPTER_IDE, 0x1F8000, 1024, 32, 63 },
      { ADAPTER_IDE, 0x3F0000, 1024, 64, 63 },
      { ADAPTER_IDE, 0x7E0000, 1024, 128, 63 },
      { ADAPTER_IDE, 0x7E0001, 514, 255, 63 },
      { ADAPTER_IDE, 1ull << 32, (uint32_t)((1ull << 32) / 16065), 255, 63 },
      { ADAPTER_IDE, (1ull << 32) + 1000, (uint32_t)(((1ull << 32) + 1000) / 16065), 255, 63 },
      { ADAPTER_BUSLOGIC, 2097152, 512, 128, 32 },
   };
   for (const GeoCase &c : cases) {
      DiskGeometry g;
      EXPECT_EQ(Geometry_ComputeBIOSGeo(c.adapter, c.cap, &g), c.cylinders) << c.cap;
      EXPECT_EQ(Str(g), Str(c)) << c.cap;
   }
}

TEST(GeometryGuess, FindsTheGeometryATableWasLaidOutWith)
{
   // heads and spt are what the entries are encoded with, and so what the guess must recover. In
   // the first three rows the partition bounds mostly fall on cylinder edges: with 16 * 63, the
   // first one ends at sector 100799, which is cylinder 99, head 15, sector 63.
   struct {
      uint32_t heads, spt;
      std::vector<std::array<uint32_t, 2>> parts;   // start, size
   } cases[] = {
      { 16, 63, { { 63, 1008 * 100 - 63 }, { 1008 * 100, 1008 * 50 } } },
      { 64, 32, { { 32, 2048 * 10 - 32 }, { 2048 * 10, 2048 * 30 } } },
      { 128, 32, { { 32, 4096 * 700 }, { 4096 * 900, 4096 * 200 } } },
      { 255, 63, { { 2048, 4000000 }, { 4002048, 30000000 } } },   // second one past CHS reach
      // One entry ending mid-cylinder (head 100, sector 11): found by searching.
      { 240, 63, { { 63, 15120 * 20 + 100 * 63 + 10 - 63 + 1 } } },
   };
   for (const auto &c : cases) {
      MemDisk d;
      for (size_t i = 0; i < c.parts.size(); i++) {
         d.SetEntryCHS(0, (int)i, 0x83, c.parts[i][0], c.parts[i][1], c.heads, c.spt);
      }
      uint64_t capacity = 40000000;
      DiskGeometry g;
      // An assertion, not an expectation, because g is uninitialised and a failed guess stores
      // nothing in it.
      ASSERT_EQ(GeometryGuess_Partition(d.Sector(0), capacity, &g), 0) << c.heads;
      EXPECT_EQ(g.heads, c.heads);
      EXPECT_EQ(g.sectors, c.spt);
      // The cylinders come from the capacity, not from the table, and are not held to 1023:
      // 40000000 / 63 / 16 = 39682.
      EXPECT_EQ(g.cylinders, capacity / c.spt / c.heads);
   }
}

TEST(GeometryGuess, RefusesTablesWithoutAGeometry)
{
   MemDisk d;
   // The same g goes through all four refusals, so the 7 checked at the end shows that none of
   // them stored its cylinders.
   DiskGeometry g = { 7, 7, 7 };
   d.SetEntryCHS(0, 0, 0x83, 63, 100000, 16, 63);
   // The entry itself is well formed. Clearing the first signature byte is the only reason left to
   // refuse the sector.
   d.Sector(0)[510] = 0;
   EXPECT_EQ(GeometryGuess_Partition(d.Sector(0), 1 << 20, &g), -1) << "no magic";

   MemDisk unused;
   // An entry is unused if its type is 0 or its size is 0; the two entries here cover one case
   // each.
   unused.SetEntryCHS(0, 0, 0x00, 63, 100000, 16, 63);
   unused.SetEntryCHS(0, 1, 0x83, 63, 0, 16, 63);
   EXPECT_EQ(GeometryGuess_Partition(unused.Sector(0), 1 << 20, &g), -1) << "no used entry";

   MemDisk mixed;   // two entries written with different geometries
   mixed.SetEntryCHS(0, 0, 0x83, 63, 1008 * 20 - 63, 16, 63);
   mixed.SetEntryCHS(0, 1, 0x83, 2048 * 40, 2048 * 30, 64, 32);
   EXPECT_EQ(GeometryGuess_Partition(mixed.Sector(0), 1 << 20, &g), -1) << "mixed";

   MemDisk garbage;
   garbage.SetEntry(0, 0, 0x83, 12345, 6789);
   // Bytes 447 to 449 and 451 to 453 are the first entry's start and end CHS; byte 450 between
   // them is its type and stays. All ones reads as cylinder 1023, head 255, sector 63, far beyond
   // where sector 12345 could lie.
   memset(garbage.Sector(0) + 447, 0xFF, 3);
   memset(garbage.Sector(0) + 451, 0xFF, 3);
   EXPECT_EQ(GeometryGuess_Partition(garbage.Sector(0), 1 << 20, &g), -1) << "garbage CHS";
   EXPECT_EQ(g.cylinders, 7u) << "nothing stored on failure";
}

namespace {

struct Chs {
   uint32_t lba, c, h, s;
};

/* The CHS fields of the image's used entries: start and end of each, in order. */
std::vector<Chs>
DecodedCHS(const std::string &img)
{
   // The shell gets the script in single quotes, so the Python inside uses only double quotes. The
   // top two bits of the sector byte are cylinder bits 8 and 9, hence the shift by 2.
   std::string out = parttest::Output(
      "'" QARSEN_TEST_PYTHON "' -c '"
      "import struct, sys\n"
      "d = open(sys.argv[1], \"rb\").read(512)\n"
      "for i in range(4):\n"
      "    e = d[446 + 16 * i:462 + 16 * i]\n"
      "    start, size = struct.unpack(\"<II\", e[8:])\n"
      "    if e[4] == 0 or size == 0:\n"
      "        continue\n"
      "    for lba, h, s, c in ((start, e[1], e[2], e[3]), (start + size - 1, e[5], e[6], e[7])):\n"
      "        print(lba, c | ((s & 0xC0) << 2), h, s & 0x3F)\n"
      "' '" + img + "'");
   std::istringstream in(out);
   std::vector<Chs> v;
   Chs x;
   // Stops at the first text that is not a number, so a failed script shows up as too few fields,
   // which the caller's count catches.
   while (in >> x.lba >> x.c >> x.h >> x.s) {
      v.push_back(x);
   }
   return v;
}

}  // namespace

TEST(GeometryGuess, AgreesWithSfdisk)
{
   if (parttest::Sfdisk().empty()) {
      GTEST_SKIP() << "sfdisk (package fdisk) is not installed";
   }
   peers::TempDir dir;
   struct {
      uint64_t bytes;
      const char *script;
   } images[] = {
      { 64ull << 20, "label: dos\\nstart=2048, size=20480, type=83\\n"
                     "start=22528, size=81920, type=5\\nstart=24576, size=10240, type=82\\n" },
      // Sparse 16 GiB: entries past cylinder 1023 carry the maximal CHS address.
      { 16ull << 30, "label: dos\\nstart=2048, size=16777216, type=83\\n"
                     "start=16779264, type=5\\nstart=16781312, size=2097152, type=83\\n" },
   };
   for (const auto &im : images) {
      std::string img = dir / "disk.img";
      // Both rounds use the same file name; removing the old image keeps the first round's
      // contents out of the second.
      unlink(img.c_str());
      ASSERT_EQ(parttest::MakeImage(img, im.bytes, im.script), "");

      uint32_t c = 0, h = 0, s = 0;
      std::string sg = parttest::Output(parttest::Sfdisk() + " -g '" + img + "'");
      // sfdisk puts the image path and a colon before the numbers; without that prefix, parsing
      // starts at the beginning.
      size_t colon = sg.find(": ");
      ASSERT_EQ(sscanf(sg.c_str() + (colon == std::string::npos ? 0 : colon + 2),
                       "%u cylinders, %u heads, %u sectors", &c, &h, &s), 3) << sg;

      uint8_t mbr[512];
      int fd = open(img.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pread(fd, mbr, sizeof mbr, 0), (ssize_t)sizeof mbr);
      close(fd);

      DiskGeometry g;
      ASSERT_EQ(GeometryGuess_Partition(mbr, im.bytes / 512, &g), 0) << im.bytes;
      EXPECT_EQ(Str(g), Str(DiskGeometry{ c, h, s }));

      // Every CHS field sfdisk wrote is what the guessed geometry gives its sector.
      std::vector<Chs> fields = DecodedCHS(img);
      // Two used entries with a start and an end each. The third partition in each script lies
      // inside the type 5 one, so it has no entry in this sector.
      ASSERT_EQ(fields.size(), 4u) << im.bytes;
      for (const Chs &f : fields) {
         uint8_t want[3];
         MemDisk::EncodeCHS(want, f.lba, g.heads, g.sectors);
         EXPECT_EQ(f.h, want[0]) << f.lba;
         EXPECT_EQ(f.s, want[1] & 0x3Fu) << f.lba;
         // Rebuilds the ten-bit cylinder from the encoded bytes: 0xFF with both top bits of
         // want[1] set gives 0xFF | 0x300 = 1023.
         EXPECT_EQ(f.c, want[2] | ((want[1] & 0xC0u) << 2)) << f.lba;
      }
   }
}

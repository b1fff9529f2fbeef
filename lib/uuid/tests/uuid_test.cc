// UUID text forms, styles, and the host UUID from SMBIOS fixtures.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uuid/uuid.h"

namespace {

typedef std::map<std::string, std::map<uint64_t, std::vector<uint8_t>>> Fixture;

long
FixtureRead(void *ctx, const char *path, uint64_t offset, void *buf, size_t len)
{
   Fixture *f = (Fixture *)ctx;
   auto file = f->find(path);
   if (file == f->end()) {
      return -1;
   }
   // The region that holds offset (files are one region at 0).
   for (auto &region : file->second) {
      uint64_t start = region.first;
      const std::vector<uint8_t> &bytes = region.second;
      if (offset >= start && offset <= start + bytes.size()) {
         size_t n = std::min<size_t>(len, bytes.size() - (size_t)(offset - start));
         memcpy(buf, bytes.data() + (offset - start), n);
         return (long)n;
      }
   }
   return -1;
}

std::vector<uint8_t>
Type1(const uint8_t uuid[16])
{
   std::vector<uint8_t> s = { 1, 27, 0x01, 0x00, 1, 2, 0, 0 };
   s.insert(s.end(), uuid, uuid + 16);
   s.insert(s.end(), { 6, 0, 0 });
   for (char c : std::string("Maker\0Box\0\0", 11)) {
      s.push_back((uint8_t)c);
   }
   return s;
}

std::vector<uint8_t>
Table(const uint8_t uuid[16])
{
   std::vector<uint8_t> t = { 0, 4, 0, 0, 0, 0 };   // a formatted area without strings
   std::vector<uint8_t> one = Type1(uuid);
   t.insert(t.end(), one.begin(), one.end());
   t.insert(t.end(), { 127, 4, 0xFF, 0xFE, 0, 0 });
   return t;
}

std::string
Take(char *s)
{
   std::string r = s != nullptr ? s : "<null>";
   free(s);
   return r;
}

const uint8_t kUuid[16] = { 0x4c, 0x4c, 0x45, 0x44, 0x00, 0x38, 0x10, 0x80,
                            0x80, 0x56, 0xb2, 0xc0, 0x4f, 0x50, 0x33, 0x32 };
const char kUuidText[] = "4c 4c 45 44 00 38 10 80-80 56 b2 c0 4f 50 33 32";

class UUIDTest : public ::testing::Test {
protected:
   void TearDown() override { UUID_SetSmbiosReader(NULL, NULL); }
   void Use(Fixture *f) { UUID_SetSmbiosReader(FixtureRead, f); }
};

}  // namespace

TEST_F(UUIDTest, TextFormsRoundTrip)
{
   uint8_t id[16], back[16];
   for (int i = 0; i < 16; i++) {
      id[i] = (uint8_t)(i * 17);
   }
   std::string text = Take(UUID_ConvertToText(id));
   EXPECT_EQ(text.size(), 47u);
   ASSERT_TRUE(UUID_ConvertToBin(back, text.c_str()));
   EXPECT_EQ(memcmp(id, back, 16), 0);

   EXPECT_FALSE(UUID_ConvertToBin(back, "00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e 100"));
   EXPECT_FALSE(UUID_ConvertToBin(back, "00 01 02 03 04 05 06 07-08 09 0a 0b 0c 0d 0e"));
   EXPECT_FALSE(UUID_ConvertToBin(back, NULL));

   uint8_t styled[16] = { 0x51, 0x41 };
   for (int i = 2; i < 16; i++) {
      styled[i] = (uint8_t)(i - 2);
   }
   std::string s = Take(UUID_ConvertToText(styled));
   char pack[40];
   ASSERT_NE(UUID_PackText(s.c_str(), pack, sizeof pack), nullptr);
   EXPECT_STREQ(pack, "51410001-0203-0405-0607-08090a0b0c0d");
   EXPECT_EQ(UUID_PackText("junk", pack, sizeof pack), nullptr);
   ASSERT_TRUE(UUID_ConvertToBin(back, s.c_str()));
   EXPECT_TRUE(UUID_DoesConformToStyle(back, UUID_STYLE_LOCATION));
}

TEST_F(UUIDTest, HostUUIDFromTheKernelTable)
{
   Fixture f;
   f["/sys/firmware/dmi/tables/DMI"][0] = Table(kUuid);
   std::vector<uint8_t> ep(0x1F, 0);
   memcpy(ep.data(), "_SM_", 4);
   ep[0x1C] = 3;   // three structures
   f["/sys/firmware/dmi/tables/smbios_entry_point"][0] = ep;
   Use(&f);
   EXPECT_EQ(Take(UUID_GetHostUUID()), kUuidText);

   // A count that does not match the table: not believed, the host id is used.
   f["/sys/firmware/dmi/tables/smbios_entry_point"][0][0x1C] = 4;
   Use(&f);
   std::string id = Take(UUID_GetHostUUID());
   EXPECT_EQ(id.size(), 8u);
   EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

   // A 64-bit entry point declares no count: the structures in the table are counted.
   std::vector<uint8_t> ep3(0x18, 0);
   memcpy(ep3.data(), "_SM3_", 5);
   f["/sys/firmware/dmi/tables/smbios_entry_point"][0] = ep3;
   Use(&f);
   EXPECT_EQ(Take(UUID_GetHostUUID()), kUuidText);
}

TEST_F(UUIDTest, HostUUIDFromPhysicalMemoryAnchor)
{
   std::vector<uint8_t> table = Table(kUuid);
   std::vector<uint8_t> area(0x10000, 0);
   uint8_t *a = &area[0x5A0];   // 16-byte aligned
   memcpy(a, "_DMI_", 5);
   a[6] = (uint8_t)table.size();
   a[7] = (uint8_t)(table.size() >> 8);
   uint32_t addr = 0x7F000;
   memcpy(a + 8, &addr, 4);
   a[12] = 3;
   uint8_t sum = 0;
   for (int i = 0; i < 15; i++) {
      sum = (uint8_t)(sum + a[i]);
   }
   a[5] = (uint8_t)(0x100 - sum);   // checksum over the 15 bytes is 0

   Fixture f;
   f["/dev/mem"][0xF0000] = area;
   f["/dev/mem"][addr] = table;
   Use(&f);
   EXPECT_EQ(Take(UUID_GetHostUUID()), kUuidText);

   // An unset UUID (all 0xFF) falls back to the host id.
   uint8_t ff[16];
   memset(ff, 0xFF, sizeof ff);
   f["/dev/mem"][addr] = Table(ff);
   Use(&f);
   EXPECT_EQ(Take(UUID_GetHostUUID()).size(), 8u);
}

TEST_F(UUIDTest, LocationUUIDsFollowHostAndPath)
{
   Fixture none;
   Use(&none);
   std::string a1 = Take(UUID_Create("/vm/a.cfg", FALSE));
   std::string a2 = Take(UUID_Create("/vm/a.cfg", FALSE));
   std::string b = Take(UUID_Create("/vm/b.cfg", FALSE));
   EXPECT_EQ(a1, a2);
   EXPECT_NE(a1, b);
   EXPECT_EQ(a1.substr(0, 6), "51 41 ");

   Fixture f;
   f["/sys/firmware/dmi/tables/DMI"][0] = Table(kUuid);
   Use(&f);   // another host identity: another location UUID
   EXPECT_NE(Take(UUID_Create("/vm/a.cfg", FALSE)), a1);

   EXPECT_NE(Take(UUID_Create("/tmp/../tmp/x.cfg", TRUE)), "<null>");
}

TEST_F(UUIDTest, RandomStyles)
{
   std::string r1 = Take(UUID_CreateRandom());
   std::string r2 = Take(UUID_CreateRandom());
   EXPECT_NE(r1, r2);
   uint8_t id[16];
   ASSERT_TRUE(UUID_ConvertToBin(id, r1.c_str()));
   EXPECT_TRUE(UUID_DoesConformToStyle(id, UUID_STYLE_RANDOM));
   ASSERT_TRUE(UUID_ConvertToBin(id, Take(UUID_CreateRandomKroStyle(7)).c_str()));
   EXPECT_TRUE(UUID_IsUUIDGeneratedByThatKrod(id, 7));
   EXPECT_FALSE(UUID_IsUUIDGeneratedByThatKrod(id, 8));
   uint8_t raw[20];
   EXPECT_TRUE(UUID_CreateRandomUnstylizedString(raw, sizeof raw));
}

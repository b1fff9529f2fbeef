// SMBIOS scanning of hand-built images, and agreement with dmidecode.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smbios/smbios.h"
#include "uuid/uuid.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Files and physical memory: each path holds regions keyed by start offset.
struct Source {
   std::map<std::string, std::map<uint64_t, Bytes>> files;
};

long
SourceRead(void *ctx, const char *path, uint64_t offset, void *buf, size_t len)
{
   Source *src = (Source *)ctx;
   auto f = src->files.find(path);
   if (f == src->files.end()) {
      return -1;
   }
   for (auto &r : f->second) {
      if (offset >= r.first && offset <= r.first + r.second.size()) {
         size_t n = std::min<size_t>(len, r.second.size() - (size_t)(offset - r.first));
         memcpy(buf, r.second.data() + (offset - r.first), n);
         return (long)n;
      }
   }
   return -1;
}

void
Append(Bytes &b, const std::string &s)
{
   b.insert(b.end(), s.begin(), s.end());
}

// Type 0 with one string, type 1 naming strings man and prod, end of table.
Bytes
Table(uint8_t man, uint8_t prod, const std::string &strings)
{
   Bytes t = { 0, 0x12, 0x00, 0x00, 1, 0, 0, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
   Append(t, std::string("Firmware Co\0\0", 13));
   Bytes s1 = { 1, 0x1B, 0x01, 0x00, man, prod, 0, 0 };
   for (int i = 0; i < 16; i++) {
      s1.push_back((uint8_t)(0x10 + i));
   }
   s1.insert(s1.end(), { 6, 0, 0 });
   t.insert(t.end(), s1.begin(), s1.end());
   Append(t, strings);
   t.insert(t.end(), { 127, 4, 0x02, 0x00, 0, 0 });
   return t;
}

void
Checksum(uint8_t *p, size_t n, size_t at)
{
   uint8_t s = 0;
   for (size_t i = 0; i < n; i++) {
      s = (uint8_t)(s + (i == at ? 0 : p[i]));
   }
   p[at] = (uint8_t)(0x100 - s);
}

// A 2.4 entry point naming a table of len bytes and count structures at addr.
Bytes
EntryPoint(uint32_t addr, uint16_t len, uint16_t count)
{
   Bytes ep(0x1F, 0);
   memcpy(&ep[0], "_SM_", 4);
   ep[5] = 0x1F;
   ep[6] = 2;
   ep[7] = 4;
   ep[8] = 0x40;
   memcpy(&ep[0x10], "_DMI_", 5);
   ep[0x16] = (uint8_t)len;
   ep[0x17] = (uint8_t)(len >> 8);
   for (int i = 0; i < 4; i++) {
      ep[0x18 + i] = (uint8_t)(addr >> (8 * i));
   }
   ep[0x1C] = (uint8_t)count;
   ep[0x1E] = 0x24;
   Checksum(&ep[0x10], 15, 5);
   Checksum(&ep[0], 0x1F, 4);
   return ep;
}

const uint32_t kTableAddr = 0x20;   // where a dump file keeps the table

class SmbiosTest : public ::testing::Test {
protected:
   void SetUp() override { UUID_SetSmbiosReader(SourceRead, &src); }
   void TearDown() override { UUID_SetSmbiosReader(NULL, NULL); }

   // The BIOS area with a broken anchor before the good one at 0x100.
   void PhysMem(const Bytes &table, Bytes *epOut = nullptr)
   {
      Bytes area(0x10000, 0);
      Bytes ep = EntryPoint(kTableAddr, (uint16_t)table.size(), 3);
      Bytes bad = ep;
      bad[4]++;
      memcpy(&area[0x40], bad.data(), bad.size());
      memcpy(&area[0x100], ep.data(), ep.size());
      src.files["/dev/mem"][0xF0000] = area;
      src.files["/dev/mem"][kTableAddr] = table;
      if (epOut != nullptr) {
         *epOut = ep;
      }
   }

   // vendor/model of SMBIOS_GetSystemInfo, or "<null>".
   std::string Info()
   {
      SMBIOSSystemInfo *info = SMBIOS_GetSystemInfo();
      if (info == nullptr) {
         return "<null>";
      }
      std::string r = std::string(info->vendor) + "/" + info->model;
      SMBIOS_FreeSystemInfo(info);
      return r;
   }

   Source src;
};

}  // namespace

TEST_F(SmbiosTest, EntryPointScan)
{
   Bytes img(0x200, 0);
   Bytes ep = EntryPoint(kTableAddr, 100, 3);
   Bytes bad = ep;
   bad[0x15]++;   // the "_DMI_" part's sum fails
   memcpy(&img[0x10], bad.data(), bad.size());
   memcpy(&img[0x41], ep.data(), ep.size());   // any byte offset counts
   EXPECT_EQ(SMBIOS_FindEntryPoint(img.data(), img.size()), img.data() + 0x41);

   // A length byte that reaches past the image; the image too short for one.
   Bytes tail(ep.begin(), ep.end());
   tail[5] = 0x40;
   Checksum(&tail[0], 0x1F, 4);
   EXPECT_EQ(SMBIOS_FindEntryPoint(tail.data(), tail.size()), nullptr);
   EXPECT_EQ(SMBIOS_FindEntryPoint(ep.data(), 30), nullptr);
   EXPECT_EQ(SMBIOS_FindEntryPoint(ep.data(), ep.size()), ep.data());
}

TEST_F(SmbiosTest, StructuresAndStrings)
{
   Bytes t = Table(1, 2, std::string("Maker\0Box\0\0", 11));
   const uint8_t *end = t.data() + t.size();
   const uint8_t *s1 = SMBIOS_FindStructure(t.data(), 1, end);
   ASSERT_NE(s1, nullptr);
   EXPECT_EQ(s1[0], 1);
   EXPECT_STREQ(SMBIOS_GetString(s1, 1, end), "Maker");
   EXPECT_STREQ(SMBIOS_GetString(s1, 2, end), "Box");
   EXPECT_EQ(SMBIOS_GetString(s1, 0, end), nullptr);
   EXPECT_EQ(SMBIOS_GetString(s1, 3, end), nullptr);
   EXPECT_EQ(SMBIOS_FindStructure(t.data(), 4, end), nullptr);

   // The table cut inside the second string: no string runs past the end.
   const uint8_t *cut = s1 + 0x1B + 8;
   EXPECT_STREQ(SMBIOS_GetString(s1, 1, cut), "Maker");
   EXPECT_EQ(SMBIOS_GetString(s1, 2, cut), nullptr);
   // Cut inside the formatted area or the strings of an earlier structure.
   EXPECT_EQ(SMBIOS_FindStructure(t.data(), 1, t.data() + 10), nullptr);
   EXPECT_EQ(SMBIOS_FindStructure(t.data(), 1, t.data() + 0x18), nullptr);
   // A formatted length below the header's.
   Bytes tiny = { 0, 1, 0, 0, 0, 0, 1, 8 };
   EXPECT_EQ(SMBIOS_FindStructure(tiny.data(), 1, tiny.data() + tiny.size()), nullptr);
}

TEST_F(SmbiosTest, SystemInfoSources)
{
   // Nothing readable.
   EXPECT_EQ(Info(), "<null>");

   // Only the kernel's decoded strings.
   src.files["/sys/class/dmi/id/sys_vendor"][0] = Bytes{ 'A', 'c', 'm', 'e', '\n' };
   EXPECT_EQ(Info(), "Acme/Unknown");

   // Physical memory, product string 0.
   PhysMem(Table(1, 0, std::string("Maker\0\0", 7)));
   EXPECT_EQ(Info(), "Maker/Unknown");

   // A table without a type-1 structure gives nothing, not the fallback.
   Bytes noType1 = { 0, 4, 0, 0, 'x', 0, 0 };
   src.files["/sys/firmware/dmi/tables/DMI"][0] = noType1;
   EXPECT_EQ(Info(), "<null>");

   // The kernel's table copy comes first.
   src.files["/sys/firmware/dmi/tables/DMI"][0] = Table(2, 1, std::string("Box\0Maker\0\0", 11));
   EXPECT_EQ(Info(), "Maker/Box");
}

TEST_F(SmbiosTest, DumpAgreesWithDmidecode)
{
   if (access("/usr/sbin/dmidecode", X_OK) != 0) {
      GTEST_SKIP() << "dmidecode is not installed";
   }
   Bytes table = Table(1, 2, std::string("Qarsen Test Maker\0Model 7 Box\0\0", 31));
   Bytes ep;
   PhysMem(table, &ep);
   ASSERT_EQ(Info(), "Qarsen Test Maker/Model 7 Box");

   char dir[] = "/tmp/smbiosXXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string path = std::string(dir) + "/dump.bin";
   Bytes dump(kTableAddr, 0);
   memcpy(dump.data(), ep.data(), ep.size());
   dump.insert(dump.end(), table.begin(), table.end());
   FILE *f = fopen(path.c_str(), "wb");
   ASSERT_NE(f, nullptr);
   fwrite(dump.data(), 1, dump.size(), f);
   fclose(f);

   std::string cmd = "/usr/sbin/dmidecode --from-dump '" + path + "' -t 1 2>&1";
   FILE *p = popen(cmd.c_str(), "r");
   ASSERT_NE(p, nullptr);
   std::string out;
   char line[256];
   while (fgets(line, sizeof line, p) != NULL) {
      out += line;
   }
   pclose(p);
   unlink(path.c_str());
   rmdir(dir);
   EXPECT_NE(out.find("\tManufacturer: Qarsen Test Maker\n"), std::string::npos) << out;
   EXPECT_NE(out.find("\tProduct Name: Model 7 Box\n"), std::string::npos) << out;
}

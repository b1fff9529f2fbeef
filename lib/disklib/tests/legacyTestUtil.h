// Legacy disk tests: a library-level fixture that makes legacy sparse disks
// and reads and writes them through handles.
#ifndef DISKLIB_TESTS_LEGACYTESTUTIL_H
#define DISKLIB_TESTS_LEGACYTESTUTIL_H

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskLibStackUtil.h"

class LegacyDiskTest : public DiskStackTest {
protected:
   static constexpr size_t kSector = DISKLIB_SECTOR_SIZE;

   /* A legacy sparse disk through the library's creation; returns its first member. */
   std::string CreateLegacy(const std::string &name, SectorType capacity,
                            int adapter = ADAPTER_IDE, Bool dynamic = FALSE)
   {
      DiskLibCreateParam p;
      memset(&p, 0, sizeof p);
      p.type = CREATETYPE_LEGACYSPARSE;
      p.adapterType = adapter;
      std::string path = Path(name);
      p.u.legacySparse.fileName = path.c_str();
      p.u.legacySparse.capacity = capacity;
      p.u.legacySparse.dynamicAllocGT = dynamic;
      EXPECT_EQ(DiskLib_Create(&p, NULL, NULL), DISKLIBERR_SUCCESS) << LogText();
      return path;
   }
   DiskHandle Open(const std::string &path, uint32_t flags = 0, DiskLibError want = 0)
   {
      DiskHandle h = NULL;
      EXPECT_EQ(DiskLib_Open(path.c_str(), flags, NULL, &h), want) << path;
      return h;
   }
   void Write(DiskHandle h, SectorType start, SectorType n, uint8_t seed)
   {
      std::vector<uint8_t> data = Pattern(n * kSector, seed);
      ASSERT_EQ(DiskLib_Write(h, start, n, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
   }
   std::vector<uint8_t> Get(DiskHandle h, SectorType start, SectorType n)
   {
      std::vector<uint8_t> data(n * kSector, 0xEE);
      EXPECT_EQ(DiskLib_Read(h, start, n, data.data(), NULL, NULL), DISKLIBERR_SUCCESS);
      return data;
   }
   /* Sectors of pattern base with sectors [at, at + n) of pattern over written over them. */
   static std::vector<uint8_t> Overlaid(SectorType sectors, uint8_t base, SectorType at,
                                        SectorType n, uint8_t over)
   {
      std::vector<uint8_t> out = Pattern(sectors * kSector, base);
      std::vector<uint8_t> top = Pattern(n * kSector, over);
      std::copy(top.begin(), top.end(), out.begin() + at * kSector);
      return out;
   }
   /* The handle's information; free with DiskLib_FreeInfo. */
   DiskLibInfo *Info(DiskHandle h)
   {
      DiskLibInfo *info = NULL;
      EXPECT_EQ(DiskLib_GetInfo(h, &info), DISKLIBERR_SUCCESS);
      return info;
   }
   std::string DB(DiskHandle h, const char *key)
   {
      char *v = NULL;
      EXPECT_EQ(DiskLib_DBGet(h, key, &v), DISKLIBERR_SUCCESS);
      std::string s = v != NULL ? v : "<none>";
      free(v);
      return s;
   }
};

#endif

/*
 * Fuzz target: opening a dynamic or fixed image, as an extent of either
 * kind and as a bare disk file.  The first byte picks the input's meaning:
 * the file itself, or patches (16-bit little-endian offset, byte) applied
 * to a valid small dynamic or fixed image from the tests' writer, so the
 * fuzzer starts inside the format.  Opens must fail cleanly or give an
 * extent whose facts can be read: no crash, overrun or huge allocation.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "aiomgr/aioMgr.h"
#include "disklib/descriptorInt.h"
#include "disklib/tests/vhdFixture.h"
#include "disklib/vpcExtent.h"

static void
TryKind(const ExtentInterface &kind, const char *line)
{
   DiskLibObject *obj = NULL;
   // The record's tail holds the link's per-extent record.
   if (DiskLib_IsSuccess(kind.Open(DISKLIB_OPEN_BUFFERED | DISKLIB_OPEN_RDONLY, PERM_RW, line,
                                   "", (int32_t)sizeof(LinkExtent), 0, 0, NULL, &obj))) {
      ExtentInfo *info = NULL;
      if (DiskLib_IsSuccess(kind.GetInfo(obj, &info))) {
         DiskLibExtentFreeInfo(info);
      }
      LegacyInfo *legacy = NULL;
      kind.GetLegacyInfo(obj, &legacy);
      DiskLibFreeLegacyInfo(legacy);
      kind.Close(obj);
   }
}

static void
OpenAll(const uint8_t *data, size_t size)
{
   static bool ready = false;
   if (!ready) {
      diskLibMiscOptions = defaultDiskLibMiscOptions;
      AIOMgr_Init();
      ready = true;
   }
   int fd = memfd_create("vhd", 0);
   if (fd < 0) {
      return;
   }
   if (size == 0 || write(fd, data, size) == (ssize_t)size) {
      std::string path = "/proc/self/fd/" + std::to_string(fd);
      std::string line = "\"" + path + "\"";
      TryKind(vpcSparseExtentInterface, line.c_str());
      TryKind(vpcFlatExtentInterface, line.c_str());
      DescriptorInfo *desc = NULL;
      DiskLibObject *list = NULL;
      if (DiskLib_IsSuccess(DescriptorOpen(path.c_str(), &desc,
                                           DISKLIB_OPEN_BUFFERED | DISKLIB_OPEN_RDONLY, NULL,
                                           NULL, &list, NULL))) {
         DescriptorCloseExtentList(list);
         DescriptorFree(desc);
      }
   }
   close(fd);
}

static std::vector<uint8_t>
DynamicSeed()
{
   vhdfix::Dynamic d;
   d.currentSize = 3ull * vhdfix::kBlockSectors * vhdfix::kSector;
   return d.Bytes();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   uint8_t mode = data[0] % 3;
   data++;
   size--;
   if (mode == 0) {
      OpenAll(data, size);
      return 0;
   }
   static const std::vector<uint8_t> seeds[2] = {
      DynamicSeed(),
      vhdfix::Fixed(vhdfix::Pattern(8 * vhdfix::kSector, 1), 8 * vhdfix::kSector),
   };
   std::vector<uint8_t> file = seeds[mode - 1];
   for (size_t i = 0; i + 3 <= size; i += 3) {
      size_t at = (size_t)(data[i] | data[i + 1] << 8) % file.size();
      file[at] = data[i + 2];
   }
   OpenAll(file.data(), file.size());
   return 0;
}

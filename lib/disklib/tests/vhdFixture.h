// The tests' writer of dynamic and fixed images, from the published layout:
// footer (and its copy at byte 0 of a dynamic image), dynamic header, block
// table, and per block a sector bitmap (most significant bit first) and
// its data.  Checksums are filled in; the Bad* fields craft broken headers.
#ifndef DISKLIB_TESTS_VHDFIXTURE_H
#define DISKLIB_TESTS_VHDFIXTURE_H

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <vector>

namespace vhdfix {

const uint32_t kSector = 512;
const uint32_t kBlockSectors = 4096;
const uint32_t kUnallocated = 0xFFFFFFFFu;

inline void
PutBE(std::vector<uint8_t> &b, size_t at, uint64_t v, int bytes)
{
   for (int i = bytes - 1; i >= 0; i--, v >>= 8) {
      b[at + (size_t)i] = (uint8_t)v;
   }
}

inline void
PutChecksum(std::vector<uint8_t> &b, size_t start, size_t len, size_t at)
{
   uint32_t sum = 0;
   for (size_t i = start; i < start + len; i++) {
      if (i < at || i >= at + 4) {
         sum += b[i];
      }
   }
   PutBE(b, at, ~sum, 4);
}

/* A footer of 512 bytes at b[at]. */
inline void
PutFooter(std::vector<uint8_t> &b, size_t at, uint64_t currentSize, uint32_t diskType,
          uint64_t dataOffset)
{
   memcpy(&b[at], "conectix", 8);
   PutBE(b, at + 8, 2, 4);              // features: reserved bit
   PutBE(b, at + 12, 0x00010000, 4);    // format version
   PutBE(b, at + 16, dataOffset, 8);
   PutBE(b, at + 40, currentSize, 8);   // original size
   PutBE(b, at + 48, currentSize, 8);
   PutBE(b, at + 60, diskType, 4);
   PutChecksum(b, at, kSector, at + 64);
}

/* One allocated block: its bitmap and its 4096 sectors of data. */
struct Block {
   std::vector<uint8_t> bitmap = std::vector<uint8_t>(kSector, 0);
   std::vector<uint8_t> data = std::vector<uint8_t>((size_t)kBlockSectors * kSector, 0);
};

/* Data with a pattern that differs per sector and per seed. */
inline std::vector<uint8_t>
Pattern(size_t bytes, uint32_t seed)
{
   std::vector<uint8_t> v(bytes);
   for (size_t i = 0; i < bytes; i++) {
      v[i] = (uint8_t)(i * 7 + (i / kSector) * 13 + seed * 101 + 1);
   }
   return v;
}

struct Dynamic {
   uint64_t currentSize = 0;                // bytes
   uint32_t maxEntries = 0;                 // 0: as many as the capacity needs
   std::map<uint32_t, Block> blocks;        // by block index
   // Crafted headers.
   uint64_t tableOffset = 1536;
   uint32_t blockSize = kBlockSectors * kSector;
   bool badFooterCookie = false;
   bool badDynamicCookie = false;
   uint64_t truncateTo = 0;                 // cut the file to this size when non-zero

   std::vector<uint8_t> Bytes() const
   {
      uint32_t needed =
         (uint32_t)((currentSize / kSector + kBlockSectors - 1) / kBlockSectors);
      uint32_t entries = maxEntries != 0 ? maxEntries : needed;
      // A crafted count larger than the capacity needs is not backed by a table.
      uint32_t written = std::min(entries, std::max(needed, 1u));
      size_t batBytes = ((size_t)written * 4 + kSector - 1) / kSector * kSector;
      size_t first = 1536 + batBytes;
      size_t blockBytes = kSector + (size_t)kBlockSectors * kSector;
      std::vector<uint8_t> b(first + blocks.size() * blockBytes + kSector, 0);
      PutFooter(b, 0, currentSize, 3, 512);
      memcpy(&b[512], "cxsparse", 8);
      PutBE(b, 512 + 8, ~0ull, 8);
      PutBE(b, 512 + 16, tableOffset, 8);
      PutBE(b, 512 + 24, 0x00010000, 4);
      PutBE(b, 512 + 28, entries, 4);
      PutBE(b, 512 + 32, blockSize, 4);
      PutChecksum(b, 512, 1024, 512 + 36);
      for (uint32_t k = 0; k < written; k++) {
         PutBE(b, 1536 + 4 * (size_t)k, kUnallocated, 4);
      }
      size_t at = first;
      for (const auto &kv : blocks) {
         PutBE(b, 1536 + 4 * (size_t)kv.first, at / kSector, 4);
         memcpy(&b[at], kv.second.bitmap.data(), kSector);
         memcpy(&b[at + kSector], kv.second.data.data(), kv.second.data.size());
         at += blockBytes;
      }
      PutFooter(b, at, currentSize, 3, 512);
      if (badFooterCookie) {
         b[0] = 'X';
      }
      if (badDynamicCookie) {
         b[512] = 'X';
      }
      if (truncateTo != 0) {
         b.resize(truncateTo);
      }
      return b;
   }
};

/* A fixed image: data, then its footer. */
inline std::vector<uint8_t>
Fixed(const std::vector<uint8_t> &data, uint64_t currentSize, uint32_t diskType = 2)
{
   std::vector<uint8_t> b(data);
   b.resize(data.size() + kSector, 0);
   PutFooter(b, data.size(), currentSize, diskType, ~0ull);
   return b;
}

}  // namespace vhdfix

#endif

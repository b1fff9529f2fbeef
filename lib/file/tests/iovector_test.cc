// I/O vectors: splitting at sector boundaries, gather/scatter with offsets.
#include <stdlib.h>
#include <string.h>

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/iovector.h"

namespace {

// Builds an I/O vector over memory that the test owns, for the split, gather, scatter and copy
// tests below. The bytes are numbered from 0 across all entries, modulo 256, so a value tells
// which offset it came from. The vector only points into data, which therefore has to live as long
// as the vector is used.
struct Buffers {
   std::vector<std::vector<uint8_t>> data;
   VMIOVec *v = nullptr;

   Buffers(std::vector<size_t> lens, uint64_t start, uint32_t sector)
   {
      v = IOV_Allocate((int)lens.size());
      uint64_t bytes = 0;
      int fill = 0;
      for (size_t i = 0; i < lens.size(); i++) {
         // Growing the outer vector moves the inner ones, but a moved vector keeps its heap
         // buffer, so the iov_base pointers set earlier stay valid.
         data.emplace_back(lens[i]);
         for (uint8_t &b : data.back()) {
            b = (uint8_t)fill++;
         }
         v->entries[i].iov_base = data.back().data();
         v->entries[i].iov_len = lens[i];
         bytes += lens[i];
      }
      v->startSector = start;
      v->numBytes = bytes;
      // With a sector size of 1 the sector count equals the byte count, which suits the tests that
      // work with plain byte offsets.
      v->numSectors = bytes / sector;
   }
   ~Buffers() { IOV_Free(v); }
};

}  // namespace

TEST(IOVector, SplitAtEntryBoundaryAndInsideAnEntry)
{
   Buffers b({ 512, 512, 1024 }, 100, 512);
   // Two sectors are 1024 bytes, exactly the first two entries. The head covers sectors 100 and
   // 101, and the rest starts at 102.
   VMIOVec *head = IOV_Split(b.v, 2, 512);
   EXPECT_EQ(head->numEntries, 2);
   EXPECT_EQ(head->numBytes, 1024u);
   EXPECT_EQ(head->startSector, 100u);
   EXPECT_EQ(b.v->startSector, 102u);
   EXPECT_EQ(b.v->numEntries, 1);
   EXPECT_EQ(b.v->entries[0].iov_len, 1024u);
   IOV_Free(head);

   // Three sectors of 512, 512, 1024: the third entry is cut in two.
   Buffers c({ 512, 512, 1024 }, 0, 512);
   head = IOV_Split(c.v, 3, 512);
   ASSERT_EQ(head->numEntries, 3);
   EXPECT_EQ(head->entries[2].iov_len, 512u);
   EXPECT_EQ(c.v->numEntries, 1);
   EXPECT_EQ(c.v->entries[0].iov_len, 512u);
   // No data is copied: the rest points into the same buffer, just behind the part given to the
   // head.
   EXPECT_EQ(c.v->entries[0].iov_base, c.data[2].data() + 512);
   EXPECT_EQ(c.v->numBytes, 512u);
   EXPECT_EQ(c.v->numSectors, 1u);
   IOV_Free(head);

   // All sectors: the original is left empty and advanced.
   head = IOV_Split(c.v, 1, 512);
   EXPECT_EQ(head->numEntries, 1);
   EXPECT_EQ(c.v->numEntries, 0);
   EXPECT_EQ(c.v->numBytes, 0u);
   // The start was 0, and the splits took 3 sectors and then 1.
   EXPECT_EQ(c.v->startSector, 4u);
   IOV_Free(head);
}

TEST(IOVector, SplitKeepsMarkerEntry)
{
   VMIOVec *v = IOV_Allocate(1);
   // The marker is no data address and its length is 0, so the split has to go by the sector and
   // byte counts: 1 of 4 sectors goes to the head, 3 stay.
   v->entries[0].iov_base = LAZY_ALLOC_MAGIC;
   v->entries[0].iov_len = 0;
   v->startSector = 8;
   v->numSectors = 4;
   v->numBytes = 4 * 512;
   VMIOVec *head = IOV_Split(v, 1, 512);
   EXPECT_EQ(head->entries[0].iov_base, LAZY_ALLOC_MAGIC);
   EXPECT_EQ(head->numBytes, 512u);
   EXPECT_EQ(v->numSectors, 3u);
   EXPECT_EQ(v->numBytes, 3u * 512);
   EXPECT_EQ(v->startSector, 9u);
   IOV_Free(head);
   IOV_Free(v);
}

TEST(IOVector, GatherScatterWithOffsets)
{
   Buffers b({ 4, 0, 4, 4 }, 0, 1);
   uint8_t out[16] = {};
   // Offset 6 is in the middle of the second non-empty entry.
   EXPECT_EQ(IOV_WriteIovToBufPlus(b.v->entries, 4, out, 5, 6), 5u);
   // Bytes 6 and 7 end one entry, and 8 to 10 begin the next.
   EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{ 6, 7, 8, 9, 10 }));
   EXPECT_EQ(IOV_WriteIovToBufPlus(b.v->entries, 4, out, 16, 12), 0u);   // past the end

   uint8_t in[3] = { 0xA1, 0xA2, 0xA3 };
   // Offset 3 is the last byte of the first entry. The other two bytes skip the empty entry and
   // land in the third.
   EXPECT_EQ(IOV_WriteBufToIovPlus(in, 3, b.v->entries, 4, 3), 3u);
   EXPECT_EQ(b.data[0][3], 0xA1);
   EXPECT_EQ(b.data[2][0], 0xA2);
   EXPECT_EQ(b.data[2][1], 0xA3);

   uint8_t flat[12];
   IOV_WriteIovToBuf(b.v->entries, 4, flat, sizeof flat);
   EXPECT_EQ(flat[3], 0xA1);
   std::vector<uint8_t> back(12, 0);
   memset(flat, 0x55, sizeof flat);
   IOV_WriteBufToIov(flat, sizeof flat, b.v->entries, 4);
   EXPECT_EQ(b.data[3][3], 0x55);
}

TEST(IOVector, CopyBetweenOverlappingVectors)
{
   Buffers src({ 4 * 512, 6 * 512 }, 10, 512);   // sectors 10-19
   Buffers dst({ 3 * 512, 7 * 512 }, 15, 512);   // sectors 15-24
   // The common sectors are 15 to 19, so 5 * 512 bytes are copied. The 9 is the sector size as a
   // shift: 1 << 9 is 512.
   EXPECT_EQ(IOV_WriteIovToIov(src.v, dst.v, 9), 5u * 512);
   // dst byte 0 is src byte 5 * 512 (in src's second entry).
   EXPECT_EQ(dst.data[0][0], (uint8_t)(5 * 512));
   // The overlap is 2560 bytes. The first destination entry takes 1536 of them, so 1024 reach the
   // second, whose last copied byte is at index 1023.
   EXPECT_EQ(dst.data[1][2 * 512 - 1], (uint8_t)(10 * 512 - 1));
   EXPECT_EQ(dst.data[1][2 * 512], (uint8_t)(3 * 512));   // beyond the overlap: untouched

   Buffers far({ 512 }, 100, 512);
   EXPECT_EQ(IOV_WriteIovToIov(src.v, far.v, 9), 0u);
}

TEST(IOVector, ZeroTestsAndDuplicates)
{
   uint8_t z[7] = {};
   EXPECT_TRUE(Util_BufferIsEmpty(z, 7));
   // Only the last of the 7 bytes is set, so the test must look past any whole words, and a length
   // of 6 must not reach it.
   z[6] = 1;
   EXPECT_FALSE(Util_BufferIsEmpty(z, 7));
   EXPECT_TRUE(Util_BufferIsEmpty(z, 6));

   Buffers b({ 8, 8 }, 0, 1);
   EXPECT_FALSE(IOV_IsZero(b.v));
   VMIOVec *d = IOV_Duplicate(b.v);
   EXPECT_EQ(d->numEntries, 2);
   // A duplicate has its own entry array but shares the data buffers.
   EXPECT_EQ(d->entries[1].iov_base, b.v->entries[1].iov_base);
   EXPECT_NE(d->entries, b.v->entries);
   IOV_Free(d);

   struct iovec statics[1];
   VMIOVec out;
   IOV_DuplicateStatic(b.v, 1, statics, &out);   // too few statics: heap entries
   ASSERT_NE(out.allocEntries, nullptr);
   EXPECT_EQ(out.entries[1].iov_len, 8u);
   // The vector itself is a local variable, so only its entry array is freed.
   free(out.allocEntries);
   struct iovec two[2];
   IOV_DuplicateStatic(b.v, 2, two, &out);
   EXPECT_EQ(out.entries, two);
   EXPECT_EQ(out.allocEntries, nullptr);

   uint8_t buf[1024] = {};
   struct iovec e;
   VMIOVec single;
   IOV_MakeSingleIOV(&single, &e, 3, 2, 512, buf, TRUE);
   // 2 sectors of 512 bytes make 1024, all in the one entry.
   EXPECT_EQ(single.numBytes, 1024u);
   EXPECT_EQ(e.iov_len, 1024u);
   EXPECT_TRUE(IOV_IsZero(&single));
}

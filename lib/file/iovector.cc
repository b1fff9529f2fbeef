/*
 * I/O vectors: splitting, duplicating, and copying between vectors and flat
 * buffers.  Entry lengths are what the transfer covers; a marker entry
 * (LAZY_ALLOC_MAGIC, length 0) addresses no bytes and is refused by copies.
 */
#include "file/iovector.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Builds, duplicates and splits I/O vectors and moves bytes between them and flat buffers.
// Duplicating or splitting copies the iovec array but not the memory behind it, so both vectors
// then point at the same data. The array may sit in the header's own heap block, in storage the
// caller supplies, or in a separate allocation recorded in allocEntries. The copies that take an
// offset first turn it into an entry and a position inside that entry, and the flat-buffer copies
// share one loop. IOV_WriteIovToIov builds on them, feeding one source entry at a time into the
// destination.
static inline void
CheckEntry(const struct iovec *e)
{
   ASSERT(e->iov_base != LAZY_ALLOC_MAGIC);
   ASSERT(e->iov_base != NULL || e->iov_len == 0);
}

// Header and entries come from one malloc, so a single free of the header releases both. The
// entries themselves are left uninitialized; the caller has to fill them before use.
VMIOVec *
IOV_Allocate(int numEntries)
{
   ASSERT(numEntries >= 0);
   size_t size = sizeof(VMIOVec) + (size_t)numEntries * sizeof(struct iovec);
   VMIOVecAndEntries *block = (VMIOVecAndEntries *)malloc(size);
   if (block == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__);
   }
   memset(&block->iov, 0, sizeof block->iov);
   /* The entries start right behind the header in the same block. */
   block->iov.entries = (struct iovec *)((char *)block + sizeof(VMIOVec));
   block->iov.numEntries = numEntries;
   block->iov.allocEntries = NULL;
   return &block->iov;
}

// The entries pointer is deliberately not freed: it may point into the header's own block, or past
// the start of an array after IOV_Split has advanced it. The vector itself must be the start of a
// heap block, as IOV_Allocate returns it. NULL is accepted.
void
IOV_Free(VMIOVec *iov)
{
   if (iov != NULL) {
      free(iov->allocEntries);
      free(iov);
   }
}

VMIOVec *
IOV_Duplicate(const VMIOVec *iovIn)
{
   ASSERT(iovIn != NULL);
   VMIOVec *v = IOV_Allocate(iovIn->numEntries);
   // Saved first, because the structure copy below overwrites v->entries with the source's
   // pointer.
   struct iovec *entries = v->entries;
   *v = *iovIn;
   v->entries = entries;
   // A copied allocEntries would make both vectors free the same array.
   v->allocEntries = NULL;
   memcpy(entries, iovIn->entries, (size_t)iovIn->numEntries * sizeof(struct iovec));
   return v;
}

// Uses the caller's array when it is large enough and allocates otherwise. With 4 static entries,
// a vector of 3 is copied into them, while one of 5 gets a heap array. A non-NULL allocEntries in
// iovOut tells the two cases apart and is what has to be freed later.
void
IOV_DuplicateStatic(const VMIOVec *iovIn, int numStaticEntries, struct iovec *staticEntries,
                    VMIOVec *iovOut)
{
   ASSERT(iovIn != NULL && iovOut != NULL);
   *iovOut = *iovIn;
   if (numStaticEntries >= iovIn->numEntries) {
      ASSERT(staticEntries != NULL || iovIn->numEntries == 0);
      iovOut->entries = staticEntries;
      iovOut->allocEntries = NULL;
   } else {
      iovOut->allocEntries =
         (struct iovec *)Util_SafeMalloc((size_t)iovIn->numEntries * sizeof(struct iovec));
      iovOut->entries = iovOut->allocEntries;
   }
   if (iovIn->numEntries > 0) {
      memcpy(iovOut->entries, iovIn->entries, (size_t)iovIn->numEntries * sizeof(struct iovec));
   }
}

void
IOV_MakeSingleIOV(VMIOVec *v, struct iovec *entry, uint64_t startSector, uint64_t dataLen,
                  uint32_t sectorSize, uint8_t *buffer, Bool read)
{
   ASSERT(v != NULL && entry != NULL);
   v->read = read;
   v->startSector = startSector;
   // dataLen counts sectors, not bytes: 8 with a sectorSize of 512 gives numBytes and iov_len
   // 4096.
   v->numSectors = dataLen;
   v->numBytes = dataLen * sectorSize;
   v->numEntries = 1;
   v->entries = entry;
   v->allocEntries = entry;
   entry->iov_base = buffer;
   entry->iov_len = (size_t)v->numBytes;
}

// Compares four bytes at a time, then the remainder singly: a length of 7 is one word and three
// bytes. An empty buffer counts as empty, so base is not read when len is 0.
Bool
Util_BufferIsEmpty(const void *base, size_t len)
{
   const uint8_t *p = (const uint8_t *)base;
   while (len >= 4) {
      uint32_t w;
      // memcpy allows base to have any alignment, which a direct 32-bit load would not.
      memcpy(&w, p, 4);
      if (w != 0) {
         return FALSE;
      }
      p += 4;
      len -= 4;
   }
   while (len > 0) {
      if (*p++ != 0) {
         return FALSE;
      }
      len--;
   }
   return TRUE;
}

Bool
IOV_IsZero(const VMIOVec *iov)
{
   ASSERT(iov != NULL);
   for (int i = 0; i < iov->numEntries; i++) {
      // A marker entry has no memory to look at and counts as zero; its base must not be
      // dereferenced.
      if (iov->entries[i].iov_base != LAZY_ALLOC_MAGIC &&
          !Util_BufferIsEmpty(iov->entries[i].iov_base, iov->entries[i].iov_len)) {
         return FALSE;
      }
   }
   return TRUE;
}

/* Index of the entry holding byte iovOffset; numEntries when past the end. */
static int
IOVFindFirstEntryOffset(const struct iovec *entries, int numEntries, size_t iovOffset,
                        size_t *entryOffsetp)
{
   size_t sum = 0;
   int i;
   for (i = 0; i < numEntries; i++) {
      // With lengths 512 and 1024, offset 600 fails 600 < 512, then passes 600 < 1536 and yields
      // entry 1, offset 88. An entry of length 0 can't match, because earlier entries have already
      // ruled out offsets below sum.
      if (iovOffset < sum + entries[i].iov_len) {
         *entryOffsetp = iovOffset - sum;
         return i;
      }
      sum += entries[i].iov_len;
   }
   Warning("%s:%d i %d (of %d), offsets: entry %d, iov %d invalid iov offset\n",
           __FILE__, __LINE__, i, numEntries, (int)sum, (int)iovOffset);
   *entryOffsetp = 0;
   return numEntries;
}

/*
 * Copies up to bufSize bytes between buf and the entries, starting at byte
 * inner of entry first; intoEntries picks the direction.
 */
static size_t
CopyWithEntries(const struct iovec *entries, int numEntries, int first, size_t inner,
                uint8_t *buf, size_t bufSize, Bool intoEntries)
{
   size_t copied = 0;
   // inner applies to the first entry only, so the loop step clears it. A first equal to
   // numEntries, the lookup's result for an offset past the end, copies nothing.
   for (int i = first; i < numEntries && copied < bufSize; i++, inner = 0) {
      // Skipped before CheckEntry, so a zero-length marker adds no bytes instead of tripping the
      // assertion.
      if (entries[i].iov_len == 0) {
         continue;
      }
      CheckEntry(&entries[i]);
      size_t n = std::min(bufSize - copied, entries[i].iov_len - inner);
      uint8_t *base = (uint8_t *)entries[i].iov_base + inner;
      if (intoEntries) {
         memcpy(base, buf + copied, n);
      } else {
         memcpy(buf + copied, base, n);
      }
      copied += n;
   }
   return copied;
}

size_t
IOV_WriteIovToBufPlus(const struct iovec *entries, int numEntries, uint8_t *bufOut,
                      size_t bufSize, size_t iovOffset)
{
   ASSERT(entries != NULL && bufOut != NULL);
   size_t inner;
   int first = IOVFindFirstEntryOffset(entries, numEntries, iovOffset, &inner);
   return CopyWithEntries(entries, numEntries, first, inner, bufOut, bufSize, FALSE);
}

// Returns the bytes stored, which is less than bufSize when the entries end first, and 0 when
// iovOffset lies past them. Callers need the count to notice a short copy.
size_t
IOV_WriteBufToIovPlus(const uint8_t *bufIn, size_t bufSize, struct iovec *entries,
                      int numEntries, size_t iovOffset)
{
   ASSERT_BUG(29009, bufIn != NULL);
   ASSERT(entries != NULL);
   size_t inner;
   int first = IOVFindFirstEntryOffset(entries, numEntries, iovOffset, &inner);
   /* The buffer is only read in this direction. */
   return CopyWithEntries(entries, numEntries, first, inner, (uint8_t *)bufIn, bufSize, TRUE);
}

// Starts at entry 0 without the offset lookup, and drops the count: a vector shorter than bufSize
// leaves the tail of bufOut untouched.
void
IOV_WriteIovToBuf(const struct iovec *entries, int numEntries, uint8_t *bufOut, size_t bufSize)
{
   ASSERT(entries != NULL && bufOut != NULL);
   CopyWithEntries(entries, numEntries, 0, 0, bufOut, bufSize, FALSE);
}

void
IOV_WriteBufToIov(const uint8_t *bufIn, size_t bufSize, struct iovec *entries, int numEntries)
{
   ASSERT_BUG(29009, bufIn != NULL);
   ASSERT(entries != NULL);
   CopyWithEntries(entries, numEntries, 0, 0, (uint8_t *)bufIn, bufSize, TRUE);
}

// Cuts the first numSectors off origV and returns them as a new vector; origV is changed in place
// to hold the rest. Its entry pointer and even an entry's base may move, so code that still needs
// the full vector has to duplicate it first.
VMIOVec *
IOV_Split(VMIOVec *origV, uint64_t numSectors, uint32_t sectorSize)
{
   ASSERT(origV != NULL);
   ASSERT(numSectors != 0 && numSectors <= origV->numSectors);

   // The original count is enough room, since each source entry gives at most one entry to the new
   // vector.
   VMIOVec *v = IOV_Allocate(origV->numEntries);
   struct iovec *newEntries = v->entries;
   *v = *origV;
   v->entries = newEntries;
   v->allocEntries = NULL;
   v->numSectors = numSectors;

   // A marker has no length to cut, so both halves keep the same entry and only the sector and
   // byte counts are divided.
   if (origV->numEntries > 0 && origV->entries[0].iov_base == LAZY_ALLOC_MAGIC) {
      ASSERT(origV->numEntries == 1);
      newEntries[0] = origV->entries[0];
      v->numEntries = 1;
      v->numBytes = numSectors * sectorSize;
      origV->startSector += numSectors;
      origV->numSectors -= numSectors;
      origV->numBytes -= numSectors * sectorSize;
      return v;
   }

   // Taking everything hands over all entries; numBytes in v is already right from the structure
   // copy. origV is left empty, positioned just after the range.
   if (numSectors == origV->numSectors) {
      memcpy(newEntries, origV->entries, (size_t)origV->numEntries * sizeof(struct iovec));
      origV->startSector += numSectors;
      origV->numSectors = 0;
      origV->numBytes = 0;
      origV->numEntries = 0;
      ASSERT(v->numEntries >= 1);
      return v;
   }

   origV->startSector += numSectors;
   origV->numSectors -= numSectors;

   // Example with 512-byte sectors: entries of 1024 and 2048 bytes, split at 4 sectors, give
   // target 2048. The first entry is taken whole and the second is cut with keep 1024. The new
   // vector has two entries of 1024, and origV keeps one of 1024.
   uint64_t target = numSectors * sectorSize;
   uint64_t total = 0;
   int taken = 0;      /* entries wholly given to the new vector */
   Bool cut = FALSE;
   while (taken < origV->numEntries && total < target) {
      struct iovec *e = &origV->entries[taken];
      if (total + e->iov_len <= target) {
         newEntries[taken] = *e;
         total += e->iov_len;
         taken++;
      } else {
         size_t keep = (size_t)(target - total);
         ASSERT(keep >= 1 && keep < e->iov_len);
         newEntries[taken] = *e;
         newEntries[taken].iov_len = keep;
         /* The rest of the cut entry stays at the front of origV. */
         e->iov_base = (uint8_t *)e->iov_base + keep;
         e->iov_len -= keep;
         total += keep;
         cut = TRUE;
         break;
      }
   }
   ASSERT(total == target);
   v->numEntries = taken + (cut ? 1 : 0);
   v->numBytes = total;
   // Advances past the entries given away without moving the array. allocEntries keeps the
   // original address, which is the one free() needs.
   origV->entries += taken;
   origV->numEntries -= taken;
   origV->numBytes -= total;
   ASSERT(v->numEntries >= 1);
   return v;
}

// Copies the part of the disk range that both vectors cover and returns the bytes moved. With
// shift 9, a source of sectors 8 to 15 and a destination of 12 to 19 overlap from byte 6144 to
// 8192, so srcOff is 2048, dstOff 0 and left 2048.
size_t
IOV_WriteIovToIov(VMIOVec *srcIov, VMIOVec *dstIov, uint32_t sectorSizeShift)
{
   ASSERT(srcIov != NULL && dstIov != NULL);
   uint64_t srcStart = srcIov->startSector << sectorSizeShift;
   uint64_t dstStart = dstIov->startSector << sectorSizeShift;
   uint64_t start = std::max(srcStart, dstStart);
   uint64_t end = std::min(srcStart + srcIov->numBytes, dstStart + dstIov->numBytes);

   if (start >= end) {
      Warning("%s:%d iov [%llu:%llu] and [%llu:%llu] - no overlap!\n", __FILE__, __LINE__,
              (unsigned long long)srcIov->startSector, (unsigned long long)srcIov->numSectors,
              (unsigned long long)dstIov->startSector, (unsigned long long)dstIov->numSectors);
      return 0;
   }
   ASSERT(srcIov->entries != NULL && dstIov->entries != NULL);
   uint64_t srcOff = start - srcStart;
   uint64_t dstOff = start - dstStart;
   uint64_t left = end - start;
   ASSERT(srcOff <= UINT32_MAX && dstOff <= UINT32_MAX && left <= UINT32_MAX);

   size_t inner;
   size_t copied = 0;
   for (int i = IOVFindFirstEntryOffset(srcIov->entries, srcIov->numEntries, (size_t)srcOff,
                                        &inner);
        i < srcIov->numEntries && left > 0; i++, inner = 0) {
      const struct iovec *e = &srcIov->entries[i];
      if (e->iov_len == 0) {
         continue;
      }
      CheckEntry(e);
      size_t want = (size_t)std::min<uint64_t>(e->iov_len - inner, left);
      size_t n = IOV_WriteBufToIovPlus((const uint8_t *)e->iov_base + inner, want,
                                       dstIov->entries, dstIov->numEntries, (size_t)dstOff);
      ASSERT(n <= want);
      // The destination has no bytes left at dstOff. After a short copy, the next source entry
      // ends up here too, so the caller sees the shortfall in the returned count.
      if (n == 0) {
         break;
      }
      dstOff += n;
      left -= n;
      copied += n;
   }
   return copied;
}

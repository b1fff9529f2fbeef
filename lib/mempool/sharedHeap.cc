/*
 * The allocator that runs every pool, on a region whose whole bookkeeping
 * lives inside it (layout in mempoolInt.h).
 *
 * Segregated fits: free blocks sit on one list per power-of-two size class.
 * Allocation first looks at a few blocks of the request's own class, then
 * takes the head of the next non-empty larger class (found through the
 * class bitmap), whose every block fits, and splits off what is not needed.
 * Freeing merges the block with free physical neighbours, found through the
 * sizes in the block headers, and files the result by its size.  Both are
 * constant time, independent of how many blocks the region holds.
 *
 * These functions touch the region's free space, which the process heap
 * marks unaddressable for the address sanitizer; they opt out of its checks
 * (and the process heap does not use SH_Realloc, whose copy would be
 * checked).
 */
#include <string.h>

#include "misc/asan.h"
#include "mempool/mempool.h"
#include "mempool/mempoolInt.h"

#if QARSEN_ASAN
#define SH_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define SH_NO_ASAN
#endif

/* Largest request whose rounded block size still fits a 32-bit size field. */
#define SH_MAX_REQUEST (0xFFFFFFFFu - SH_BLOCK_HDR - SH_ALIGN)

/* Blocks of the request's own class looked at before a larger class is split. */
#define SH_CLASS_SCAN 8

static inline HeapHdr *
Hdr(void *heap)
{
   return (HeapHdr *)heap;
}

static inline BlockHdr *
Blk(void *heap, offset_t off)
{
   return (BlockHdr *)((char *)heap + off);
}

SH_NO_ASAN static inline Bool
IsFree(const BlockHdr *b)
{
   return b->next_free != 0 || b->prev_free != 0;
}

static inline int
ClassOf(uint32_t size)
{
   return 31 - __builtin_clz(size);
}

SH_NO_ASAN static void
ListInsert(void *heap, offset_t off)
{
   HeapHdr *h = Hdr(heap);
   BlockHdr *b = Blk(heap, off);
   int k = ClassOf(b->size);
   b->prev_free = SH_NONE;
   b->next_free = h->firstFree[k];
   if (b->next_free != SH_NONE) {
      Blk(heap, b->next_free)->prev_free = off;
   }
   h->firstFree[k] = off;
   h->classMap |= 1u << k;
}

SH_NO_ASAN static void
ListRemove(void *heap, offset_t off)
{
   HeapHdr *h = Hdr(heap);
   BlockHdr *b = Blk(heap, off);
   if (b->prev_free == SH_NONE) {
      int k = ClassOf(b->size);
      h->firstFree[k] = b->next_free;
      if (b->next_free == SH_NONE) {
         h->classMap &= ~(1u << k);
      }
   } else {
      Blk(heap, b->prev_free)->next_free = b->next_free;
   }
   if (b->next_free != SH_NONE) {
      Blk(heap, b->next_free)->prev_free = b->prev_free;
   }
}

/* Takes a free block for a block size of need, filing any worthwhile tail as free. */
SH_NO_ASAN static void
SHReserve(void *heap, offset_t off, uint32_t need)
{
   BlockHdr *b = Blk(heap, off);
   ListRemove(heap, off);
   if (b->size - need > SH_BLOCK_HDR) {
      offset_t restOff = off + need;
      BlockHdr *rest = Blk(heap, restOff);
      rest->size = b->size - need;
      rest->prev_size = need;
      if (restOff + rest->size < Hdr(heap)->size) {
         Blk(heap, restOff + rest->size)->prev_size = rest->size;
      }
      b->size = need;
      ListInsert(heap, restOff);
   }
   b->next_free = 0;
   b->prev_free = 0;
}

SH_NO_ASAN int
SH_Reset(void *heap, size_t size)
{
   if (size < SH_MIN_REGION) {
      return -1;
   }
   if (size > 0xFFFFFFFFu) {
      size = 0xFFFFFFFFu;
   }
   uint32_t s = (uint32_t)size & ~(SH_ALIGN - 1);
   HeapHdr *h = Hdr(heap);
   h->size = s;
   h->classMap = 0;
   h->damaged = 0;
   for (int k = 0; k < SH_CLASSES; k++) {
      h->firstFree[k] = SH_NONE;
   }
   BlockHdr *b = Blk(heap, SH_FIRST_BLOCK);
   b->size = s - SH_FIRST_BLOCK;
   b->prev_size = 0;
   ListInsert(heap, SH_FIRST_BLOCK);
   return 0;
}

SH_NO_ASAN int
SHResetGrowable(void *heap, uint32_t size)
{
   size &= ~(SH_ALIGN - 1);
   if (size < SH_MIN_REGION + SH_BLOCK_HDR) {
      return -1;
   }
   if (SH_Reset(heap, size - SH_BLOCK_HDR) != 0) {
      return -1;
   }
   HeapHdr *h = Hdr(heap);
   BlockHdr *fence = Blk(heap, h->size);
   fence->size = SH_BLOCK_HDR;
   fence->prev_size = Blk(heap, SH_FIRST_BLOCK)->size;
   fence->next_free = 0;
   fence->prev_free = 0;
   h->size += SH_BLOCK_HDR;
   return 0;
}

SH_NO_ASAN void
SHExtend(void *heap, uint32_t extra)
{
   HeapHdr *h = Hdr(heap);
   offset_t fenceOff = h->size - SH_BLOCK_HDR;
   BlockHdr *old = Blk(heap, fenceOff);
   old->size = extra;
   BlockHdr *fence = Blk(heap, fenceOff + extra);
   fence->size = SH_BLOCK_HDR;
   fence->prev_size = extra;
   fence->next_free = 0;
   fence->prev_free = 0;
   h->size += extra;
   SH_Free(heap, (char *)old + SH_BLOCK_HDR);
}

/* A free block of at least need bytes (a block size), or SH_NONE. */
SH_NO_ASAN static offset_t
FindFit(void *heap, uint32_t need)
{
   HeapHdr *h = Hdr(heap);
   int k = ClassOf(need);
   offset_t chosen = SH_NONE;
   offset_t off = h->firstFree[k];
   for (int n = 0; off != SH_NONE && n < SH_CLASS_SCAN; n++) {
      BlockHdr *b = Blk(heap, off);
      if (b->size >= need) {
         chosen = off;
         break;
      }
      off = b->next_free;
   }
   if (chosen == SH_NONE) {
      uint32_t larger = k == 31 ? 0 : h->classMap & ~((2u << k) - 1);
      if (larger != 0) {
         chosen = h->firstFree[__builtin_ctz(larger)];
      } else {
         /* Last resort before failing: the rest of the request's own class. */
         for (; off != SH_NONE; off = Blk(heap, off)->next_free) {
            if (Blk(heap, off)->size >= need) {
               chosen = off;
               break;
            }
         }
      }
   }
   return chosen;
}

static inline uint32_t
BlockSizeFor(size_t size)
{
   return (((uint32_t)size + SH_ALIGN - 1) & ~(SH_ALIGN - 1)) + SH_BLOCK_HDR;
}

SH_NO_ASAN void *
SH_Alloc(void *heap, size_t size)
{
   if (size > SH_MAX_REQUEST) {
      return NULL;
   }
   uint32_t need = BlockSizeFor(size);
   offset_t chosen = FindFit(heap, need);
   if (chosen == SH_NONE) {
      return NULL;
   }
   SHReserve(heap, chosen, need);
   return (char *)heap + chosen + SH_BLOCK_HDR;
}

/*
 * One free block big enough for the whole run is taken as SH_Alloc takes
 * one, then cut into the run's blocks, each an ordinary allocated block:
 * one list operation for the run instead of one or two per block.
 */
SH_NO_ASAN Bool
SH_AllocRun(void *heap, const size_t *sizes, size_t n, void **out)
{
   uint64_t total = 0;
   for (size_t i = 0; i < n; i++) {
      if (sizes[i] > SH_MAX_REQUEST) {
         return FALSE;
      }
      total += BlockSizeFor(sizes[i]);
   }
   if (n == 0 || total > SH_MAX_REQUEST) {
      return n == 0;
   }
   offset_t off = FindFit(heap, (uint32_t)total);
   if (off == SH_NONE) {
      return FALSE;
   }
   SHReserve(heap, off, (uint32_t)total);
   HeapHdr *h = Hdr(heap);
   BlockHdr *b = Blk(heap, off);
   /* A tail too small to be a block of its own stays with the run's last block. */
   uint32_t slack = b->size - (uint32_t)total;
   uint32_t prevSize = b->prev_size;
   for (size_t i = 0; i < n; i++) {
      uint32_t size = BlockSizeFor(sizes[i]) + (i + 1 == n ? slack : 0);
      b = Blk(heap, off);
      b->size = size;
      b->prev_size = prevSize;
      b->next_free = 0;
      b->prev_free = 0;
      out[i] = (char *)b + SH_BLOCK_HDR;
      prevSize = size;
      off += size;
   }
   if (off < h->size) {
      Blk(heap, off)->prev_size = prevSize;
   }
   return TRUE;
}

SH_NO_ASAN void
SH_Free(void *heap, void *ptr)
{
   if (ptr == NULL) {
      return;
   }
   HeapHdr *h = Hdr(heap);
   uintptr_t rel = (uintptr_t)ptr - (uintptr_t)heap;
   /* A pointer from elsewhere or a second free would corrupt every list. */
   ASSERT(rel >= SH_FIRST_BLOCK + SH_BLOCK_HDR && rel < h->size && rel % SH_ALIGN == 0);
   offset_t off = (offset_t)rel - SH_BLOCK_HDR;
   BlockHdr *b = Blk(heap, off);
   ASSERT(!IsFree(b));

   uint32_t size = b->size;
   offset_t next = off + size;
   if (next < h->size && IsFree(Blk(heap, next))) {
      ListRemove(heap, next);
      size += Blk(heap, next)->size;
   }
   if (b->prev_size != 0) {
      offset_t prev = off - b->prev_size;
      if (IsFree(Blk(heap, prev))) {
         ListRemove(heap, prev);
         size += Blk(heap, prev)->size;
         off = prev;
      }
   }
   b = Blk(heap, off);
   b->size = size;
   if (off + size < h->size) {
      Blk(heap, off + size)->prev_size = size;
   }
   ListInsert(heap, off);
}

SH_NO_ASAN size_t
SH_PayloadSize(const void *heap, const void *ptr)
{
   (void)heap;
   return ((const BlockHdr *)((const char *)ptr - SH_BLOCK_HDR))->size - SH_BLOCK_HDR;
}

SH_NO_ASAN void *
SH_Realloc(void *heap, void *ptr, size_t size)
{
   if (ptr == NULL) {
      return SH_Alloc(heap, size);
   }
   if (size == 0) {
      SH_Free(heap, ptr);
      return NULL;
   }
   size_t old = SH_PayloadSize(heap, ptr);
   if (size == old) {
      return ptr;
   }
   void *p = SH_Alloc(heap, size);
   if (p == NULL) {
      return NULL;
   }
   size_t n = old < size ? old : size;
   memcpy(p, ptr, n);
   SH_Free(heap, ptr);
   return p;
}

SH_NO_ASAN Bool
SHCheck(const void *heap, uint32_t *freeBytes, uint32_t *freeBlocks)
{
   void *h = (void *)heap;
   HeapHdr *hdr = Hdr(h);
   uint32_t size = hdr->size;
   uint32_t chainFree = 0;
   uint32_t chainFreeBytes = 0;
   uint32_t prevSize = 0;
   Bool prevFree = FALSE;
   offset_t off = SH_FIRST_BLOCK;
   while (off < size) {
      BlockHdr *b = Blk(h, off);
      if (b->size < SH_BLOCK_HDR || b->size % SH_ALIGN != 0 || b->size > size - off ||
          b->prev_size != prevSize) {
         return FALSE;
      }
      Bool isFree = IsFree(b);
      if (isFree && prevFree) {
         return FALSE;   /* neighbours should have merged */
      }
      if (isFree) {
         chainFree++;
         chainFreeBytes += b->size;
      }
      prevFree = isFree;
      prevSize = b->size;
      off += b->size;
   }
   if (off != size) {
      return FALSE;
   }
   uint32_t listFree = 0;
   for (int k = 0; k < SH_CLASSES; k++) {
      if (((hdr->classMap >> k) & 1) != (hdr->firstFree[k] != SH_NONE)) {
         return FALSE;
      }
      offset_t prev = SH_NONE;
      for (offset_t f = hdr->firstFree[k]; f != SH_NONE; f = Blk(h, f)->next_free) {
         if (f < SH_FIRST_BLOCK || f >= size || Blk(h, f)->prev_free != prev ||
             !IsFree(Blk(h, f)) || ClassOf(Blk(h, f)->size) != k || ++listFree > chainFree) {
            return FALSE;
         }
         prev = f;
      }
   }
   if (listFree != chainFree) {
      return FALSE;
   }
   if (freeBytes != NULL) {
      *freeBytes = chainFreeBytes;
   }
   if (freeBlocks != NULL) {
      *freeBlocks = chainFree;
   }
   return TRUE;
}

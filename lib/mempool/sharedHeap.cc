/*
 * The first-fit allocator that runs every pool, on a region whose whole
 * bookkeeping lives inside it (layout in mempoolInt.h).
 *
 * Allocation walks the unsorted free list and stops at the second block that
 * fits, taking the lower-addressed of the two, so long lists of large free
 * blocks cost little; there is no size binning.  Freeing pushes the block on
 * the list head and merges it with free physical neighbours, found through
 * the sizes in the block headers, in constant time.
 *
 * These functions touch the region's free space, which the process heap
 * marks unaddressable for the address sanitizer; they opt out of its checks
 * (and the process heap does not use SH_Realloc, whose copy would be
 * checked).
 */
#include <string.h>

#include "mempool/mempool.h"
#include "mempool/mempoolInt.h"

#if defined(__SANITIZE_ADDRESS__)
#define SH_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define SH_NO_ASAN
#endif

/* Largest request whose rounded block size still fits a 32-bit size field. */
#define SH_MAX_REQUEST (0xFFFFFFFFu - SH_HDR_SIZE - SH_ALIGN)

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

SH_NO_ASAN static void
SHRemoveFromFree(void *heap, offset_t off)
{
   BlockHdr *b = Blk(heap, off);
   if (b->prev_free == SH_NONE) {
      Hdr(heap)->first_free = b->next_free;
   } else {
      Blk(heap, b->prev_free)->next_free = b->next_free;
   }
   if (b->next_free != SH_NONE) {
      Blk(heap, b->next_free)->prev_free = b->prev_free;
   }
}

/* Splits off the tail when more than a bare header would be left, then takes the block. */
SH_NO_ASAN static void
SHReserve(void *heap, offset_t off, uint32_t r)
{
   BlockHdr *b = Blk(heap, off);
   uint32_t need = r + SH_HDR_SIZE;
   if (need < b->size - SH_HDR_SIZE) {
      offset_t restOff = off + need;
      BlockHdr *rest = Blk(heap, restOff);
      rest->prev_size = need;
      rest->size = b->size - need;
      rest->prev_free = off;
      rest->next_free = b->next_free;
      if (b->next_free != SH_NONE) {
         Blk(heap, b->next_free)->prev_free = restOff;
      }
      if (restOff + rest->size < Hdr(heap)->size) {
         Blk(heap, restOff + rest->size)->prev_size = rest->size;
      }
      b->next_free = restOff;
      b->size = need;
   }
   SHRemoveFromFree(heap, off);
   b->next_free = 0;
   b->prev_free = 0;
}

/* Merges right into its physical predecessor left; left keeps its list place. */
SH_NO_ASAN static void
SHCoalesce(void *heap, offset_t left, offset_t right)
{
   SHRemoveFromFree(heap, right);
   BlockHdr *l = Blk(heap, left);
   l->size += Blk(heap, right)->size;
   if (left + l->size < Hdr(heap)->size) {
      Blk(heap, left + l->size)->prev_size = l->size;
   }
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
   h->first_free = SH_HDR_SIZE;
   BlockHdr *b = Blk(heap, SH_HDR_SIZE);
   b->size = s - SH_HDR_SIZE;
   b->prev_size = 0;
   b->next_free = SH_NONE;
   b->prev_free = SH_NONE;
   return 0;
}

SH_NO_ASAN int
SHResetGrowable(void *heap, uint32_t size)
{
   size &= ~(SH_ALIGN - 1);
   if (size < 3 * SH_HDR_SIZE + SH_ALIGN) {
      return -1;
   }
   HeapHdr *h = Hdr(heap);
   h->size = size;
   h->first_free = SH_HDR_SIZE;
   BlockHdr *b = Blk(heap, SH_HDR_SIZE);
   b->size = size - 2 * SH_HDR_SIZE;
   b->prev_size = 0;
   b->next_free = SH_NONE;
   b->prev_free = SH_NONE;
   BlockHdr *fence = Blk(heap, size - SH_HDR_SIZE);
   fence->size = SH_HDR_SIZE;
   fence->prev_size = b->size;
   fence->next_free = 0;
   fence->prev_free = 0;
   return 0;
}

SH_NO_ASAN void
SHExtend(void *heap, uint32_t extra)
{
   HeapHdr *h = Hdr(heap);
   offset_t fenceOff = h->size - SH_HDR_SIZE;
   BlockHdr *old = Blk(heap, fenceOff);
   old->size = extra;
   BlockHdr *fence = Blk(heap, fenceOff + extra);
   fence->size = SH_HDR_SIZE;
   fence->prev_size = extra;
   fence->next_free = 0;
   fence->prev_free = 0;
   h->size += extra;
   SH_Free(heap, (char *)old + SH_HDR_SIZE);
}

SH_NO_ASAN void *
SH_Alloc(void *heap, size_t size)
{
   HeapHdr *h = Hdr(heap);
   if (h->first_free == SH_NONE || size > SH_MAX_REQUEST) {
      return NULL;
   }
   uint32_t r = ((uint32_t)size + SH_ALIGN - 1) & ~(SH_ALIGN - 1);
   offset_t chosen = SH_NONE;
   for (offset_t off = h->first_free; off != SH_NONE; ) {
      BlockHdr *b = Blk(heap, off);
      if (b->size - SH_HDR_SIZE >= r) {
         if (chosen == SH_NONE) {
            chosen = off;
         } else {
            if (off < chosen) {
               chosen = off;
            }
            break;
         }
      }
      off = b->next_free;
   }
   if (chosen == SH_NONE) {
      return NULL;
   }
   SHReserve(heap, chosen, r);
   return (char *)heap + chosen + SH_HDR_SIZE;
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
   ASSERT(rel >= 2 * SH_HDR_SIZE && rel < h->size && rel % SH_ALIGN == 0);
   offset_t off = (offset_t)rel - SH_HDR_SIZE;
   BlockHdr *b = Blk(heap, off);
   ASSERT(!IsFree(b));

   b->prev_free = SH_NONE;
   b->next_free = h->first_free;
   if (h->first_free != SH_NONE) {
      Blk(heap, h->first_free)->prev_free = off;
   }
   h->first_free = off;

   offset_t next = off + b->size;
   if (next < h->size && IsFree(Blk(heap, next))) {
      SHCoalesce(heap, off, next);
   }
   if (b->prev_size != 0) {
      offset_t prev = off - b->prev_size;
      if (IsFree(Blk(heap, prev))) {
         SHCoalesce(heap, prev, off);
      }
   }
}

SH_NO_ASAN size_t
SH_PayloadSize(const void *heap, const void *ptr)
{
   (void)heap;
   return ((const BlockHdr *)((const char *)ptr - SH_HDR_SIZE))->size - SH_HDR_SIZE;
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
   uint32_t size = Hdr(h)->size;
   uint32_t chainFree = 0;
   uint32_t chainFreeBytes = 0;
   uint32_t prevSize = 0;
   Bool prevFree = FALSE;
   offset_t off = SH_HDR_SIZE;
   while (off < size) {
      BlockHdr *b = Blk(h, off);
      if (b->size < SH_HDR_SIZE || b->size % SH_ALIGN != 0 || b->size > size - off ||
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
   offset_t prev = SH_NONE;
   for (offset_t f = Hdr(h)->first_free; f != SH_NONE; f = Blk(h, f)->next_free) {
      if (f < SH_HDR_SIZE || f >= size || Blk(h, f)->prev_free != prev ||
          !IsFree(Blk(h, f)) || ++listFree > chainFree) {
         return FALSE;
      }
      prev = f;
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

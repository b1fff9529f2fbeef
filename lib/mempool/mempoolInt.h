/*
 * Layout of an allocator region (a shared-memory format: native byte order,
 * 32-bit offsets from the region base).
 *
 * The region starts with a HeapHdr holding one free list per size class;
 * the rest is a contiguous chain of blocks, the first at SH_FIRST_BLOCK,
 * each starting with a BlockHdr.  A free block sits on the list of class
 * floor(log2(size)); it is free exactly when one of its links is non-zero
 * (no block sits at offset 0, and allocated blocks have both links 0).  Two
 * free blocks are never physical neighbours.  Block sizes are multiples of
 * 8, so every payload is 8-byte aligned from the base.
 */
#ifndef QARSEN_MEMPOOL_MEMPOOLINT_H
#define QARSEN_MEMPOOL_MEMPOOLINT_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef uint32_t offset_t;

#define SH_NONE        0xFFFFFFFFu  /* end of a free list */
#define SH_ALIGN       8u
#define SH_BLOCK_HDR   16u
#define SH_CLASSES     32           /* size classes: block sizes [2^k, 2^(k+1)) */

typedef struct HeapHdr {
   uint32_t size;                  /* region size, header included */
   uint32_t classMap;              /* bit k set when class k has a free block */
   uint32_t damaged;               /* non-zero once a process found the region damaged */
   uint32_t used;                  /* reserved */
   offset_t firstFree[SH_CLASSES]; /* head of each class's list, SH_NONE when empty */
} HeapHdr;

typedef struct BlockHdr {
   uint32_t size;        /* block size, header included */
   uint32_t prev_size;   /* size of the physically preceding block; 0 for the first */
   offset_t next_free;   /* SH_NONE at the end of the list; 0 while allocated */
   offset_t prev_free;   /* SH_NONE at the head; 0 while allocated */
} BlockHdr;

#define SH_FIRST_BLOCK ((uint32_t)sizeof(HeapHdr))
/* SH_Reset needs room for the header and one block with some payload. */
#define SH_MIN_REGION  (SH_FIRST_BLOCK + SH_BLOCK_HDR + SH_ALIGN)

static_assert(sizeof(HeapHdr) == 144, "HeapHdr is a shared-memory layout");
static_assert(sizeof(HeapHdr) % SH_ALIGN == 0, "blocks must stay 8-aligned");
static_assert(sizeof(BlockHdr) == SH_BLOCK_HDR, "BlockHdr is a shared-memory layout");

/*
 * A growable region (the process heap) ends with a fence: an allocated
 * 16-byte block with no payload, so the last block is always found at
 * size - 16.  SHResetGrowable formats such a region; SHExtend grows it in
 * place by extra bytes (a multiple of 8) that the caller has made accessible
 * right after its current end: the fence moves to the new end and the space
 * it left joins the chain as a free block, merged with a free predecessor.
 */
int SHResetGrowable(void *heap, uint32_t size);
void SHExtend(void *heap, uint32_t extra);

/*
 * Walks a region and checks its chain and free lists against each other.
 * TRUE when consistent; the free byte and block counts go to the optional
 * out-parameters.
 */
Bool SHCheck(const void *heap, uint32_t *freeBytes, uint32_t *freeBlocks);

#endif

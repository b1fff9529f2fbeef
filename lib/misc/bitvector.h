/*
 * Sparse bitmaps over the 32-bit index range and dense bit vectors.
 *
 * A Bitmap is a fixed three-level tree of 512-way nodes over 32-bit words.
 * Invariant: a subtree that is all zero or all one is never a node; it is the
 * child value 0 or BITMAP_ALLONES in its parent, so long runs cost nothing.
 * Each node counts its uniform children, which makes the collapse check O(1).
 * Neither type locks.
 */
#ifndef QARSEN_MISC_BITVECTOR_H
#define QARSEN_MISC_BITVECTOR_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"

#define BITMAP_FANOUT 512
#define BITMAP_ALLONES 0xFFFFFFFFu

typedef struct BitmapNode {
   uint16_t counts[2];                 /* children equal to 0, to BITMAP_ALLONES */
   uintptr_t children[BITMAP_FANOUT];  /* 0, BITMAP_ALLONES or a node; leaf: words */
} BitmapNode;

typedef BitmapNode Bitmap;

/* Bytes a node accounts for in Bitmap_Size (its 32-bit layout). */
#define BITMAP_NODE_SIZE 2052

Bitmap *Bitmap_CreateEmpty(void);
void Bitmap_Free(Bitmap **map);
Bool Bitmap_Get(const Bitmap *map, uint32_t value);
/* Returns the previous state of the bit. */
Bool Bitmap_Set(Bitmap *map, uint32_t value, Bool state);
/* Smallest index above value whose bit is state; value when there is none. */
uint32_t Bitmap_Next(const Bitmap *map, uint32_t value, Bool state);
size_t Bitmap_Size(const Bitmap *map);

typedef struct BitVector {
   uint32_t numBits;    /* rounded up to a multiple of 32 */
   uint32_t numWords;
   uint32_t words[];
} BitVector;

BitVector *BitVector_Alloc(uint32_t n);
Bool BitVector_Resize(BitVector **vector, uint32_t n);
void BitVector_Free(BitVector *vector);

static inline Bool BitVector_Test(const BitVector *v, uint32_t i)
{
   return (v->words[i >> 5] >> (i & 31)) & 1;
}
static inline void BitVector_SetBit(BitVector *v, uint32_t i, Bool on)
{
   if (on) {
      v->words[i >> 5] |= 1u << (i & 31);
   } else {
      v->words[i >> 5] &= ~(1u << (i & 31));
   }
}

#endif

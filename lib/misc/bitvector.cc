/*
 * Sparse bitmaps and dense bit vectors.
 *
 * An index v is split into c0 = v >> 23, c1 = (v >> 14) & 511,
 * c2 = (v >> 5) & 511 and c3 = v & 31: root child, second-level child, leaf
 * word, bit (least significant first).  Uniform subtrees are the values 0 and
 * BITMAP_ALLONES in their parent, never nodes; the counts of uniform children
 * tell in O(1) when a node has become uniform and can be folded back.
 */
#include "misc/bitvector.h"

#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"

// Keeps a set of 32-bit indexes in a tree that grows and shrinks with its contents. Bitmap_Set
// walks from the root to a leaf word, replacing a uniform child by a real node where the new bit
// differs, and passes a word that turned uniform to BitmapPrune, which folds full nodes back
// upwards. Bitmap_Get and Bitmap_Next read the same tree and stop early at uniform children.
// BitVector is separate: one flat block, resized in whole words.
#define C0(v) (((v) >> 23) & 511)
#define C1(v) (((v) >> 14) & 511)
#define C2(v) (((v) >> 5) & 511)
#define C3(v) ((v) & 31)

// BITMAP_ALLONES is odd, so no aligned node address can equal it and the test reliably tells a
// value from a pointer.
static inline Bool
IsUniform(uintptr_t child)
{
   return child == 0 || child == BITMAP_ALLONES;
}

static BitmapNode *
NewNode(uintptr_t fill)
{
   BitmapNode *n = (BitmapNode *)malloc(sizeof *n);
   ASSERT_MEM_ALLOC(n);
   for (int i = 0; i < BITMAP_FANOUT; i++) {
      n->children[i] = fill;
   }
   n->counts[0] = fill == 0 ? BITMAP_FANOUT : 0;
   n->counts[1] = fill == BITMAP_ALLONES ? BITMAP_FANOUT : 0;
   return n;
}

Bitmap *
Bitmap_CreateEmpty(void)
{
   return NewNode(0);
}

static void
FreeNode(BitmapNode *n, int level)
{
   // Children at level 2 are raw words, not addresses, so the recursion must end there.
   if (level < 2) {
      for (int i = 0; i < BITMAP_FANOUT; i++) {
         if (!IsUniform(n->children[i])) {
            FreeNode((BitmapNode *)n->children[i], level + 1);
         }
      }
   }
   free(n);
}

void
Bitmap_Free(Bitmap **map)
{
   ASSERT(map != NULL);
   if (*map != NULL) {
      FreeNode(*map, 0);
      *map = NULL;
   }
}

Bool
Bitmap_Get(const Bitmap *map, uint32_t value)
{
   ASSERT(map != NULL);
   uintptr_t child = map->children[C0(value)];
   if (IsUniform(child)) {
      return child != 0;
   }
   child = ((const BitmapNode *)child)->children[C1(value)];
   if (IsUniform(child)) {
      return child != 0;
   }
   uint32_t word = (uint32_t)((const BitmapNode *)child)->children[C2(value)];
   return (word >> C3(value)) & 1;
}

/* A child of node became the uniform value u: count it, folding full nodes upwards. */
static void
BitmapPrune(BitmapNode **path, const unsigned *coord, int level, uintptr_t u)
{
   for (;;) {
      BitmapNode *node = path[level];
      uint16_t *count = &node->counts[u == BITMAP_ALLONES];
      if (level == 0) {
         ASSERT_BUG(22264, *count < BITMAP_FANOUT);
      } else {
         ASSERT(*count < BITMAP_FANOUT);
      }
      (*count)++;
      // The root is never folded, because it is the caller's Bitmap handle; even a full one stays
      // a node.
      if (*count < BITMAP_FANOUT || level == 0) {
         return;
      }
      FreeNode(node, level);   /* every child is u: no grandchildren */
      level--;
      // The freed node's slot in the parent takes the value, and the next pass counts it there.
      path[level]->children[coord[level]] = u;
   }
}

Bool
Bitmap_Set(Bitmap *map, uint32_t value, Bool state)
{
   ASSERT(map != NULL);
   const uintptr_t want = state ? BITMAP_ALLONES : 0;
   const uintptr_t other = state ? 0 : BITMAP_ALLONES;
   unsigned coord[3] = { C0(value), C1(value), C2(value) };
   BitmapNode *path[3];
   path[0] = map;

   for (int level = 0; level < 2; level++) {
      uintptr_t child = path[level]->children[coord[level]];
      // The whole subtree already has the wanted state, so nothing is allocated.
      if (child == want) {
         return state;
      }
      // The new node starts full of the old value so that its other indexes read as before.
      // Setting bit 5 in an empty map adds two nodes, and root, middle node and leaf each end with
      // counts[0] at 511.
      if (child == other) {
         BitmapNode *grown = NewNode(other);
         path[level]->counts[other == BITMAP_ALLONES]--;
         path[level]->children[coord[level]] = (uintptr_t)grown;
         child = (uintptr_t)grown;
      }
      path[level + 1] = (BitmapNode *)child;
   }

   BitmapNode *leaf = path[2];
   uint32_t word = (uint32_t)leaf->children[coord[2]];
   uint32_t bit = 1u << C3(value);
   if (((word & bit) != 0) == (state != 0)) {
      return state;
   }
   // Flipping one bit takes a uniform word out of its count here; a word that becomes uniform is
   // counted by BitmapPrune instead.
   if (IsUniform(word)) {
      leaf->counts[word == BITMAP_ALLONES]--;
   }
   word ^= bit;
   leaf->children[coord[2]] = word;
   if (IsUniform(word)) {
      BitmapPrune(path, coord, 2, word);
   }
   return !state;
}

/* The word with index w (v >> 5); *span receives how many words share it when uniform above. */
static uint32_t
WordAt(const Bitmap *map, uint32_t w, uint32_t *span)
{
   // w lacks the five bit-position bits of an index, so the shifts are 18 and 9 rather than 23 and
   // 14. The span runs from w to the end of the uniform subtree: w = 5 under a uniform root child
   // gives 262144 - 5 = 262139.
   uintptr_t child = map->children[w >> 18];
   if (IsUniform(child)) {
      *span = (1u << 18) - (w & ((1u << 18) - 1));
      return (uint32_t)child;
   }
   child = ((const BitmapNode *)child)->children[(w >> 9) & 511];
   if (IsUniform(child)) {
      *span = (1u << 9) - (w & 511);
      return (uint32_t)child;
   }
   *span = 1;
   return (uint32_t)((const BitmapNode *)child)->children[w & 511];
}

uint32_t
Bitmap_Next(const Bitmap *map, uint32_t value, Bool state)
{
   ASSERT(map != NULL);
   if (value == UINT32_MAX) {
      return value;
   }
   uint32_t v = value + 1;
   uint64_t w = v >> 5;
   uint32_t span;
   uint32_t word = WordAt(map, (uint32_t)w, &span);
   // Hides the bits below v in the first word: for value 40, v is bit 9 of word 1, and the mask
   // 511 drops indexes 32 to 40.
   uint32_t lowMask = (1u << C3(v)) - 1;
   uint32_t bits = state ? (word & ~lowMask) : (~word & ~lowMask);

   while (bits == 0) {
      /* A uniform run of the unwanted value is skipped whole. */
      w += (IsUniform(word) && span > 1) ? span : 1;
      // There are 2^27 words in the index range. Looking for a set bit in an empty map from value
      // 5 takes 512 jumps, one per root child, and then returns 5.
      if (w >= (1u << 27)) {
         return value;
      }
      word = WordAt(map, (uint32_t)w, &span);
      bits = state ? word : ~word;
   }
   return (uint32_t)(w << 5) | (uint32_t)__builtin_ctz(bits);
}

static size_t
NodeSize(const BitmapNode *n, int level)
{
   // Uses the fixed node size rather than sizeof, so an empty map reports 2052 on every platform.
   size_t size = BITMAP_NODE_SIZE;
   if (level < 2) {
      for (int i = 0; i < BITMAP_FANOUT; i++) {
         if (!IsUniform(n->children[i])) {
            size += NodeSize((const BitmapNode *)n->children[i], level + 1);
         }
      }
   }
   return size;
}

size_t
Bitmap_Size(const Bitmap *map)
{
   ASSERT(map != NULL);
   return NodeSize(map, 0);
}

static uint32_t
RoundedBits(uint32_t n)
{
   return (uint32_t)((((uint64_t)n + 31) / 32) * 32);
}

BitVector *
BitVector_Alloc(uint32_t n)
{
   // Added in 64 bits so that n + 31 cannot wrap. For n = 33 this gives 2 words and numBits 64,
   // with every bit clear from calloc.
   uint64_t words = ((uint64_t)n + 31) / 32;
   BitVector *v = (BitVector *)calloc(1, sizeof(BitVector) + words * sizeof(uint32_t));
   ASSERT_MEM_ALLOC(v);
   v->numBits = RoundedBits(n);
   v->numWords = (uint32_t)words;
   return v;
}

Bool
BitVector_Resize(BitVector **vector, uint32_t n)
{
   ASSERT(vector != NULL && *vector != NULL);
   BitVector *v = *vector;
   uint32_t bits = RoundedBits(n);
   // Sizes that round alike change nothing: going from 64 to 40 keeps both words and their bits.
   if (bits == v->numBits) {
      return TRUE;
   }
   uint64_t words = ((uint64_t)n + 31) / 32;
   // If realloc fails, the old block is intact and *vector still points to it. After success,
   // other copies of the old pointer must not be used.
   BitVector *nv = (BitVector *)realloc(v, sizeof(BitVector) + words * sizeof(uint32_t));
   if (nv == NULL) {
      return FALSE;
   }
   // numWords still holds the old count here, so it may be updated only after the added words are
   // cleared. Growing from 32 to 96 bits clears words 1 and 2.
   if (words > nv->numWords) {
      memset(&nv->words[nv->numWords], 0, (words - nv->numWords) * sizeof(uint32_t));
   }
   nv->numWords = (uint32_t)words;
   nv->numBits = bits;
   *vector = nv;
   return TRUE;
}

void
BitVector_Free(BitVector *vector)
{
   free(vector);
}

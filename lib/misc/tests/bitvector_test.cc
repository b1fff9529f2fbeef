// Sparse bitmaps against a plain set of indexes, and dense bit vectors.
#include <stdlib.h>

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "misc/bitvector.h"

static uint32_t
ModelNext(const std::set<uint32_t> &set, uint32_t value, bool state)
{
   if (value == UINT32_MAX) {
      return value;
   }
   for (uint64_t v = (uint64_t)value + 1; v <= UINT32_MAX; v++) {
      if ((set.count((uint32_t)v) != 0) == state) {
         return (uint32_t)v;
      }
      if (state) {   // jump to the next member
         auto it = set.upper_bound((uint32_t)v);
         if (it == set.end()) {
            return value;
         }
         v = *it - 1ull;
      }
   }
   return value;
}

TEST(Bitmap, RandomOperationsMatchAPlainSet)
{
   std::mt19937 rng(1234);
   Bitmap *map = Bitmap_CreateEmpty();
   size_t emptySize = Bitmap_Size(map);
   std::set<uint32_t> model;
   // Indexes clustered in a few windows so nodes fill, fold and regrow.
   const uint32_t bases[] = { 0, 16384 * 3, 0x7FFFC000u, 0xFFFFFE00u };
   for (int i = 0; i < 200000; i++) {
      uint32_t v = bases[rng() % 4] + rng() % 20000;
      bool state = rng() % 3 != 0;
      bool before = model.count(v) != 0;
      ASSERT_EQ(Bitmap_Set(map, v, state) != 0, before) << v;
      if (state) {
         model.insert(v);
      } else {
         model.erase(v);
      }
      if (i % 997 == 0) {
         uint32_t probe = bases[rng() % 4] + rng() % 20000;
         ASSERT_EQ(Bitmap_Get(map, probe) != 0, model.count(probe) != 0);
         ASSERT_EQ(Bitmap_Next(map, probe, TRUE), ModelNext(model, probe, true));
         ASSERT_EQ(Bitmap_Next(map, probe, FALSE), ModelNext(model, probe, false));
      }
   }
   for (uint32_t v : std::set<uint32_t>(model)) {
      Bitmap_Set(map, v, FALSE);
   }
   EXPECT_EQ(Bitmap_Size(map), emptySize);
   Bitmap_Free(&map);
   EXPECT_EQ(map, nullptr);
}

TEST(Bitmap, AlignedRunFoldsIntoOneMarker)
{
   Bitmap *map = Bitmap_CreateEmpty();
   const uint32_t k = 5;
   for (uint32_t v = 16384 * k; v < 16384 * (k + 1); v++) {
      Bitmap_Set(map, v, TRUE);
   }
   // Root plus one second-level node holding the all-ones marker: no leaf.
   EXPECT_EQ(Bitmap_Size(map), 2u * BITMAP_NODE_SIZE);
   EXPECT_TRUE(Bitmap_Set(map, 16384 * k + 77, FALSE));   // previous state
   EXPECT_EQ(Bitmap_Size(map), 3u * BITMAP_NODE_SIZE);
   EXPECT_TRUE(Bitmap_Get(map, 16384 * k + 76));
   EXPECT_FALSE(Bitmap_Get(map, 16384 * k + 77));
   EXPECT_FALSE(Bitmap_Set(map, 16384 * k + 77, FALSE));  // unchanged
   EXPECT_EQ(Bitmap_Next(map, 16384 * k + 76, FALSE), 16384 * k + 77);
   Bitmap_Free(&map);
}

TEST(Bitmap, NextEdges)
{
   Bitmap *map = Bitmap_CreateEmpty();
   Bitmap_Set(map, 5, TRUE);
   EXPECT_EQ(Bitmap_Next(map, 5, TRUE), 5u);   // nothing above
   Bitmap_Set(map, 70000, TRUE);
   EXPECT_EQ(Bitmap_Next(map, 5, TRUE), 70000u);
   EXPECT_EQ(Bitmap_Next(map, 0, TRUE), 5u);
   Bitmap *empty = Bitmap_CreateEmpty();
   EXPECT_EQ(Bitmap_Next(empty, 41, FALSE), 42u);
   EXPECT_EQ(Bitmap_Next(empty, UINT32_MAX, FALSE), UINT32_MAX);
   Bitmap_Set(empty, UINT32_MAX, TRUE);
   EXPECT_EQ(Bitmap_Next(empty, 3, TRUE), UINT32_MAX);
   Bitmap_Free(&map);
   Bitmap_Free(&empty);
}

TEST(BitVector, AllocAndResize)
{
   BitVector *v = BitVector_Alloc(33);
   EXPECT_EQ(v->numBits, 64u);
   EXPECT_EQ(v->numWords, 2u);
   BitVector_SetBit(v, 40, TRUE);
   BitVector *same = v;
   ASSERT_TRUE(BitVector_Resize(&v, 40));
   EXPECT_EQ(v, same);
   ASSERT_TRUE(BitVector_Resize(&v, 65));
   EXPECT_EQ(v->numWords, 3u);
   EXPECT_EQ(v->words[2], 0u);
   EXPECT_TRUE(BitVector_Test(v, 40));
   BitVector_Free(v);
   BitVector *zero = BitVector_Alloc(0);
   EXPECT_EQ(zero->numWords, 0u);
   BitVector_Free(zero);
}

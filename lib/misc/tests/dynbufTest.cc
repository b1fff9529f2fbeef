/*
 * Dynamic buffers and arrays: the growth schedule, empty and zero-size
 * cases, refusal of sizes that would wrap, and a randomized comparison of
 * DynArray against std::vector.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "misc/dynarray.h"
#include "misc/dynbuf.h"

// Fixed sequences of calls check the size, allocated size and contents of DynBuf after appends,
// trims, refused requests and changes of block ownership. DynArray is then driven by a seeded
// random sequence next to a std::vector, with counts compared at each step and elements at the
// end. The death tests cover calls that must stop at an assertion rather than return failure.
TEST(DynBuf, GrowthIsGeometricFrom1024UnlessOneAppendNeedsMore)
{
   DynBuf b;
   DynBuf_Init(&b);
   std::vector<char> chunk(700, 'a');
   ASSERT_TRUE(DynBuf_Append(&b, chunk.data(), chunk.size()));
   EXPECT_EQ(1024u, DynBuf_GetAllocatedSize(&b));
   ASSERT_TRUE(DynBuf_Append(&b, chunk.data(), chunk.size()));
   EXPECT_EQ(2048u, DynBuf_GetAllocatedSize(&b));
   ASSERT_TRUE(DynBuf_Append(&b, chunk.data(), chunk.size()));
   EXPECT_EQ(4096u, DynBuf_GetAllocatedSize(&b));
   std::vector<char> big(20000, 'b');
   ASSERT_TRUE(DynBuf_Append(&b, big.data(), big.size()));
   // 2100 bytes are in use and 4096 allocated. Doubling to 8192 would still be short of the 22100
   // needed, so the allocation becomes exactly the need.
   EXPECT_EQ(2100u + 20000u, DynBuf_GetAllocatedSize(&b));
   EXPECT_EQ(22100u, DynBuf_GetSize(&b));
   EXPECT_EQ(0, memcmp((char *)DynBuf_Get(&b) + 2100, big.data(), big.size()));
   DynBuf_Destroy(&b);

   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, big.data(), 5000));
   EXPECT_EQ(5000u, DynBuf_GetAllocatedSize(&b));
   DynBuf_Destroy(&b);
}

TEST(DynBuf, EmptyAndZeroSizeCases)
{
   DynBuf b;
   DynBuf_Init(&b);
   EXPECT_TRUE(DynBuf_Append(&b, NULL, 0));
   EXPECT_EQ(0u, DynBuf_GetSize(&b));
   EXPECT_EQ(nullptr, DynBuf_Get(&b));
   // An empty buffer has no block, yet AllocGet must still return a non-null one, which the caller
   // frees.
   void *copy = DynBuf_AllocGet(&b);
   EXPECT_NE(nullptr, copy);
   free(copy);

   ASSERT_TRUE(DynBuf_Append(&b, "abc", 3));
   DynBuf_SetSize(&b, 0);
   // Trimming at size 0 leaves nothing allocated, and the append that follows must be able to
   // start again from that state.
   EXPECT_TRUE(DynBuf_Trim(&b));
   EXPECT_EQ(0u, DynBuf_GetAllocatedSize(&b));
   EXPECT_TRUE(DynBuf_Append(&b, "xy", 2));
   EXPECT_EQ(0, memcmp(DynBuf_Get(&b), "xy", 2));
   DynBuf_Destroy(&b);
}

TEST(DynBuf, SizesThatWouldWrapAreRefused)
{
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "abc", 3));
   const char byte = 'z';
   /* The length is checked before the source is touched. */
   EXPECT_FALSE(DynBuf_Append(&b, &byte, UINT32_MAX));
   // Cut to 32 bits this length would be 9, which looks harmless, so the check must happen at full
   // width. In the Enlarge call below, the cut value would be 0.
   EXPECT_FALSE(DynBuf_Append(&b, &byte, (size_t)UINT32_MAX + 10));
   EXPECT_FALSE(DynBuf_Enlarge(&b, (size_t)UINT32_MAX + 1));
   // A refused request leaves size, allocation and contents as they were.
   EXPECT_EQ(3u, DynBuf_GetSize(&b));
   EXPECT_EQ(1024u, DynBuf_GetAllocatedSize(&b));
   EXPECT_EQ(0, memcmp(DynBuf_Get(&b), "abc", 3));
   DynBuf_Destroy(&b);

   /*
    * A block at the 32-bit limit cannot grow: Enlarge must say so, or a
    * reader filling the room it was promised spins on a full buffer.  Only
    * the bookkeeping is at the limit here.
    */
   char *block = (char *)malloc(1);
   ASSERT_NE(nullptr, block);
   DynBuf_Init(&b);
   // The buffer now claims far more than the single byte behind block, so its contents must not be
   // touched before Detach hands the block back.
   DynBuf_Attach(&b, UINT32_MAX, block);
   EXPECT_FALSE(DynBuf_Enlarge(&b, 1));
   void *after = DynBuf_Detach(&b);
   EXPECT_EQ(block, after);
   free(after);

   DynArray a;
   // 0x80000000 elements of 16 bytes make 2^35 bytes, which is 0 in 32 bits; an unchecked product
   // would pass as an empty array.
   EXPECT_FALSE(DynArray_Init(&a, 0x80000000u, 16));
   DynArray_Destroy(&a);
   ASSERT_TRUE(DynArray_Init(&a, 1, 16));
   EXPECT_FALSE(DynArray_SetCount(&a, 0x40000000u));
   EXPECT_EQ(1u, DynArray_Count(&a));
   DynArray_Destroy(&a);
}

TEST(DynBuf, CopyAttachDetach)
{
   DynBuf src;
   DynBuf_Init(&src);
   ASSERT_TRUE(DynBuf_Append(&src, "hello", 5));
   DynBuf dst;
   DynBuf_Init(&dst);
   ASSERT_TRUE(DynBuf_Copy(&src, &dst));
   EXPECT_EQ(5u, DynBuf_GetSize(&dst));
   // The copy takes over the source's allocated size, not just the 5 bytes in use.
   EXPECT_EQ(1024u, DynBuf_GetAllocatedSize(&dst));
   EXPECT_EQ(0, memcmp(DynBuf_Get(&dst), "hello", 5));
   EXPECT_NE(DynBuf_Get(&src), DynBuf_Get(&dst));

   // Detach passes ownership to the caller and leaves src without a block, so src needs no
   // Destroy. Attach then gives the block to dst, whose Destroy releases it.
   char *block = (char *)DynBuf_Detach(&src);
   EXPECT_EQ(nullptr, DynBuf_Get(&src));
   DynBuf_Attach(&dst, 5, block);
   EXPECT_EQ(5u, DynBuf_GetAllocatedSize(&dst));
   EXPECT_EQ(block, DynBuf_Get(&dst));
   DynBuf_Destroy(&dst);
}

TEST(DynBufDeathTest, Preconditions)
{
   DynBuf b;
   DynBuf_Init(&b);
   // The statement runs in a child process, so b is still freshly initialised for the next check.
   EXPECT_DEATH(DynBuf_SetSize(&b, 1), "ASSERT");
   EXPECT_DEATH(DynBuf_Append(&b, NULL, 1), "ASSERT");
   EXPECT_DEATH(DynBuf_Init(NULL), "ASSERT");
   DynArray a;
   ASSERT_TRUE(DynArray_Init(&a, 0, 4));
   EXPECT_DEATH(DynArray_Sort(&a, NULL), "ASSERT");
   DynArray_Destroy(&a);
}

static int CompareU32(const void *x, const void *y)
{
   uint32_t a = *(const uint32_t *)x;
   uint32_t b = *(const uint32_t *)y;
   // Comparing avoids a subtraction, whose unsigned result could turn into an int of the wrong
   // sign, as with 4000000000 and 0.
   return a < b ? -1 : a > b;
}

TEST(DynArray, MatchesVectorUnderRandomOperations)
{
   std::mt19937 rng(1234);
   DynArray a;
   ASSERT_TRUE(DynArray_Init(&a, 0, sizeof(uint32_t)));
   std::vector<uint32_t> ref;
   for (int step = 0; step < 5000; step++) {
      switch (rng() % 4) {
      case 0:
      case 1: {
         uint32_t v = rng();
         unsigned int n = DynArray_Count(&a);
         // The address is taken only after SetCount, because growing may move the elements.
         ASSERT_TRUE(DynArray_SetCount(&a, n + 1));
         *(uint32_t *)DynArray_AddressOf(&a, n) = v;
         ref.push_back(v);
         break;
      }
      case 2: {
         unsigned int n = ref.empty() ? 0 : rng() % ref.size();
         unsigned int cap = DynArray_AllocCount(&a);
         ASSERT_TRUE(DynArray_SetCount(&a, n));
         // Shrinking must keep the capacity; only Trim gives it back.
         EXPECT_EQ(cap, DynArray_AllocCount(&a));
         ref.resize(n);
         break;
      }
      default:
         if (rng() % 50 == 0) {
            DynArray_Sort(&a, CompareU32);
            std::sort(ref.begin(), ref.end());
         }
         break;
      }
      ASSERT_EQ(ref.size(), DynArray_Count(&a));
      // The index equal to the count is already out of range and gives null, even when spare
      // capacity lies there.
      ASSERT_EQ(nullptr, DynArray_AddressOf(&a, (unsigned int)ref.size()));
   }
   for (size_t i = 0; i < ref.size(); i++) {
      ASSERT_EQ(ref[i], *(uint32_t *)DynArray_AddressOf(&a, (unsigned int)i));
   }

   DynArray copy;
   ASSERT_TRUE(DynArray_Init(&copy, 0, sizeof(uint32_t)));
   ASSERT_TRUE(DynArray_Copy(&a, &copy));
   EXPECT_EQ(DynArray_Count(&a), DynArray_Count(&copy));
   EXPECT_EQ(DynArray_AllocCount(&a), DynArray_AllocCount(&copy));
   ASSERT_TRUE(DynArray_Trim(&copy));
   EXPECT_EQ(DynArray_Count(&copy), DynArray_AllocCount(&copy));
   DynArray_Destroy(&copy);
   DynArray_Destroy(&a);
}

/*
 * Tests of the sorted array, in a private and in a shared pool.
 */
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "esArray/esArray.h"
#include "mempool/mempoolInt.h"
#include "mempool/tests/poolTestUtil.h"

namespace {

typedef std::vector<std::pair<std::string, uint32_t>> Model;

Model
Contents(const ESArray *a)
{
   Model out;
   for (int i = 0; i < ESA_GetSize(a); i++) {
      out.emplace_back(ESA_GetKey(a, i), ESA_GetVal(a, i));
   }
   return out;
}

std::vector<uint32_t> gFreed;
void FreeVal(uint32_t v) { gFreed.push_back(v); }
void MpFreeVal(MemPool *mp, uint32_t v) { (void)mp; gFreed.push_back(v + 1000); }

class EsaTest : public PoolParamTest {
protected:
   void SetUp() override
   {
      PoolParamTest::SetUp();
      gFreed.clear();
   }
};

TEST_P(EsaTest, EqualKeysKeepInsertionOrder)
{
   ESArray *a = ESA_AllocArrayEx(Pool(), 4, 4);
   ASSERT_NE(a, nullptr);
   ESA_Insert(a, "b", 1);
   ESA_Insert(a, "a", 2);
   ESA_Insert(a, "b", 3);
   EXPECT_EQ(Contents(a), (Model{ { "a", 2 }, { "b", 1 }, { "b", 3 } }));
   int index = -1;
   EXPECT_TRUE(ESA_Find(a, "b", &index));
   EXPECT_TRUE(index == 1 || index == 2);
   index = 77;
   EXPECT_FALSE(ESA_Find(a, "c", &index));
   EXPECT_EQ(index, 77);
   EXPECT_EQ(ESA_GetVal(a, 3), 0u);
   EXPECT_EQ(ESA_GetKey(a, 3), nullptr);
   EXPECT_EQ(ESA_Get(a, 3), nullptr);
   EXPECT_TRUE(ESA_SetVal(a, 0, 9));
   EXPECT_FALSE(ESA_SetVal(a, 3, 9));
   EXPECT_EQ(ESA_GetVal(a, 0), 9u);
   /* The array keeps its own copy of the key. */
   char key[] = "c";
   ESA_Insert(a, key, 4);
   key[0] = 'z';
   EXPECT_STREQ(ESA_GetKey(a, 3), "c");
   ESA_FreeArray(a);
}

TEST_P(EsaTest, GrowsByIncrementAndShrinksBack)
{
   ESArray *a = ESA_AllocArrayEx(Pool(), 2, 2);
   EXPECT_EQ(ESA_GetCapacity(a), 2);
   ESA_Insert(a, "x", 1);
   ESA_Insert(a, "y", 2);
   ESA_Insert(a, "z", 3);
   EXPECT_EQ(ESA_GetCapacity(a), 4);
   EXPECT_TRUE(ESA_Remove(a, 0));
   EXPECT_EQ(ESA_GetCapacity(a), 2);   /* 4 - 2 >= 2 */
   EXPECT_TRUE(ESA_Remove(a, 0));
   EXPECT_EQ(ESA_GetCapacity(a), 2);   /* 2 - 1 < 2 */
   EXPECT_EQ(Contents(a), (Model{ { "z", 3 } }));
   /* Emptied down to no block at all, and growing again from there. */
   EXPECT_TRUE(ESA_Remove(a, 0));
   EXPECT_EQ(ESA_GetCapacity(a), 0);
   EXPECT_EQ(a->_array->nodesH, 0u);
   EXPECT_TRUE(ESA_Insert(a, "w", 5));
   EXPECT_EQ(ESA_GetCapacity(a), 2);
   ESA_SetCapacityIncrement(a, 10);
   ESA_Insert(a, "v", 6);
   ESA_Insert(a, "u", 7);
   EXPECT_EQ(ESA_GetCapacity(a), 12);
   ESA_FreeArray(a);
}

TEST_P(EsaTest, RangeChecksChangeNothing)
{
   ESArray *a = ESA_AllocArrayEx(Pool(), 4, 4);
   ESA_SetFreeValFn(a, FreeVal);
   ESA_Clear(a);
   EXPECT_EQ(ESA_GetSize(a), 0);
   for (const char *k : { "a", "b", "c" }) {
      ESA_Insert(a, k, (uint32_t)k[0]);
   }
   struct { int start, end; } bad[] = { { 2, 2 }, { 2, 1 }, { -1, 1 }, { 0, 4 } };
   for (auto &c : bad) {
      EXPECT_FALSE(ESA_RemoveRange(a, c.start, c.end)) << c.start << "," << c.end;
   }
   EXPECT_FALSE(ESA_Remove(a, 3));
   EXPECT_FALSE(ESA_Remove(a, -1));
   EXPECT_EQ(ESA_GetSize(a), 3);
   EXPECT_TRUE(gFreed.empty());
   EXPECT_TRUE(ESA_RemoveRange(a, 0, 2));
   EXPECT_EQ(gFreed, (std::vector<uint32_t>{ 'a', 'b' }));
   EXPECT_EQ(ESA_SetMpFreeValFn(a, MpFreeVal), nullptr);
   EXPECT_EQ(a->freeValFn, nullptr);
   ESA_FreeArray(a);
   EXPECT_EQ(gFreed, (std::vector<uint32_t>{ 'a', 'b', 1000 + 'c' }));
}

/* Random inserts and removals against a vector kept sorted with std::upper_bound. */
TEST_P(EsaTest, MatchesSortedVectorUnderRandomOperations)
{
   ESArray *a = ESA_AllocArrayEx(Pool(), 1, 3);
   Model model;
   std::mt19937 rng(3);
   uint32_t nextId = 1;
   auto randomKey = [&] {
      std::string k;
      for (int i = 0, n = rng() % 3; i < n; i++) {
         k += (char)('a' + rng() % 4);
      }
      return k;
   };
   auto byKey = [](const std::pair<std::string, uint32_t> &x,
                   const std::pair<std::string, uint32_t> &y) { return x.first < y.first; };
   for (int step = 0; step < 4000; step++) {
      unsigned op = rng() % 10;
      if (op < 6 || model.empty()) {
         std::pair<std::string, uint32_t> e(randomKey(), nextId++);
         ASSERT_TRUE(ESA_Insert(a, e.first.c_str(), e.second));
         model.insert(std::upper_bound(model.begin(), model.end(), e, byKey), e);
      } else if (op < 8) {
         int i = (int)(rng() % model.size());
         ASSERT_TRUE(ESA_Remove(a, i));
         model.erase(model.begin() + i);
      } else {
         int s = (int)(rng() % model.size());
         int e = s + 1 + (int)(rng() % std::min<size_t>(4, model.size() - s));
         ASSERT_TRUE(ESA_RemoveRange(a, s, e));
         model.erase(model.begin() + s, model.begin() + e);
      }
      ASSERT_EQ(Contents(a), model) << "step " << step;
      ASSERT_LE(ESA_GetSize(a), ESA_GetCapacity(a));
      ASSERT_LT(ESA_GetCapacity(a) - ESA_GetSize(a), 3);   /* shrunk once an increment is free */
      std::string q = randomKey();
      int index;
      bool present = std::any_of(model.begin(), model.end(),
                                 [&](const auto &x) { return x.first == q; });
      ASSERT_EQ((bool)ESA_Find(a, q.c_str(), &index), present);
      if (present) {
         ASSERT_EQ(q, ESA_GetKey(a, index));
      }
   }
   ESA_FreeArray(a);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EsaTest,
                         testing::Values(PoolKind::Private, PoolKind::Shared), PoolKindName);

TEST(EsaSharedPool, FreeingReturnsAllMemoryAndReleasesEachValueOnce)
{
   SharedRegion region(1 << 20);
   uint32_t before = 0;
   ASSERT_TRUE(SHCheck(region.Heap(), &before, NULL));
   for (int n : { 0, 1, 50 }) {
      gFreed.clear();
      ESArray *a = ESA_AllocArrayEx(region.Pool(), 3, 5);
      ESA_SetFreeValFn(a, FreeVal);
      for (int i = 0; i < n; i++) {
         ESA_Insert(a, std::to_string(i).c_str(), (uint32_t)i);
      }
      ESA_FreeArray(a);
      std::sort(gFreed.begin(), gFreed.end());
      std::vector<uint32_t> want;
      for (int i = 0; i < n; i++) {
         want.push_back((uint32_t)i);
      }
      EXPECT_EQ(gFreed, want);
      uint32_t after = 0;
      ASSERT_TRUE(SHCheck(region.Heap(), &after, NULL));
      EXPECT_EQ(after, before) << n;
   }
}

/* Data kept only by handle is used through a temporary record. */
TEST(EsaSharedPool, TemporaryRecordOverStoredHandle)
{
   SharedRegion region(1 << 20);
   ESArray rec;
   ESA_InitArrayRecord(&rec, region.Pool(), 0);
   EXPECT_EQ(rec._array, nullptr);
   ASSERT_TRUE(ESA_CreateArrayData(&rec, 2, 2));
   ESA_Insert(&rec, "cfg", 1);
   region.Hdr()->slots[0] = ESA_GetArrayDataHandle(&rec);

   int rc = RunInChild([&] {
      char *base = region.Map();
      MemPool mp;
      region.Attach(base, &mp);
      ESArray other;
      ESA_InitArrayRecord(&other, &mp, ((SharedMapHdr *)base)->slots[0]);
      ESA_Insert(&other, "abc", 2);
      return ESA_GetSize(&other) == 2 ? 0 : 1;
   });
   ASSERT_EQ(rc, 0);
   EXPECT_EQ(Contents(&rec), (Model{ { "abc", 2 }, { "cfg", 1 } }));
   ESA_FreeArray(&rec);
}

TEST(EsaDeath, ContractViolations)
{
   ESArray *a = ESA_AllocArray(2, 2);
   int index;
   EXPECT_DEATH(ESA_Get(a, -1), "ASSERT");
   EXPECT_DEATH(ESA_Insert(a, NULL, 1), "ASSERT");
   EXPECT_DEATH(ESA_Find(a, NULL, &index), "ASSERT");
   EXPECT_DEATH(ESA_Find(a, "a", NULL), "ASSERT");
   EXPECT_DEATH(ESA_CreateArrayData(a, 2, 2), "ASSERT");
   EXPECT_DEATH(ESA_SetCapacityIncrement(a, 0), "ASSERT");
   EXPECT_DEATH(ESA_AllocArray(0, 2), "ASSERT");
   ESA_FreeArray(a);
   ESA_FreeArray(NULL);
}

}  // namespace

/*
 * The pointer-keyed tree: unsigned word order across 2^31 and 2^32, in a
 * private and a shared pool, against std::multimap.
 */
#include <gtest/gtest.h>

#ifdef QARSEN_WEB

#include <stdint.h>

#include <random>
#include <vector>

#include "mempool/mempoolInt.h"
#include "mempool/tests/poolTestUtil.h"
#include "rbtree/rbtVoidPtr.h"
#include "rbtree/tests/rbtDifferential.h"

namespace {

// Wraps the pointer-keyed calls so that the shared differential run can drive them, and adds fixed
// cases for ordering, value release and use from a second process. Keys and ids travel as plain
// integers and become pointers only at the call, through P, so the tests never dereference one.
// The fixture builds one tree per test in the pool kind given by the parameter, and gFreed
// collects what the release callback receives, in call order. The last test stands outside the
// fixture because it needs the region itself, to compare heap figures and to map it a second time.
void *P(uintptr_t v) { return (void *)v; }

// The insertion id is stored as the node's value, which is how IdOf tells duplicates of one key
// apart. RbtRunDifferential starts ids at 1 and uses 0 for "no node".
struct PtrAdapter {
   typedef uintptr_t Key;
   typedef RbtVoidPtrNode Node;
   RbtVoidPtr *t;
   Node *Insert(Key k, uintptr_t id) { return RbtVoidPtr_Insert(t, P(k), P(id)); }
   void Remove(Node *n) { RbtVoidPtr_Remove(t, n); }
   void RemoveRange(Node *a, Node *b) { RbtVoidPtr_RemoveRange(t, a, b); }
   Node *Find(Key k) { return RbtVoidPtr_Find(t, P(k)); }
   Node *LowerBound(Key k) { return RbtVoidPtr_LowerBound(t, P(k)); }
   Node *UpperBound(Key k) { return RbtVoidPtr_UpperBound(t, P(k)); }
   Node *First() { return RbtVoidPtr_First(t); }
   Node *Next(Node *n) { return RbtVoidPtr_Next(t, n); }
   Node *Prev(Node *n) { return RbtVoidPtr_Prev(t, n); }
   Key KeyOf(Node *n) { return (uintptr_t)RbtVoidPtr_GetKey(t, n); }
   uintptr_t IdOf(Node *n) { return (uintptr_t)RbtVoidPtr_GetVal(t, n); }
   int Size() { return RbtVoidPtr_GetSize(t); }
   bool Valid() { return IsRedBlack(&t->rbt); }
};

std::vector<uintptr_t> gFreed;
void FreeVal(void *v) { gFreed.push_back((uintptr_t)v); }

class RbtVoidPtrTest : public PoolParamTest {
protected:
   void SetUp() override
   {
      PoolParamTest::SetUp();
      tree_ = RbtVoidPtr_AllocTreeEx(Pool());
      ASSERT_NE(tree_, nullptr);
      // The list is global, so whatever an earlier test recorded has to be dropped here.
      gFreed.clear();
   }
   void TearDown() override
   {
      // The tree goes before the base class tears down, since its nodes live in that pool.
      RbtVoidPtr_FreeTree(tree_);
      PoolParamTest::TearDown();
   }
   std::vector<uintptr_t> Keys()
   {
      std::vector<uintptr_t> out;
      for (RbtVoidPtrNode *n = RbtVoidPtr_First(tree_); n != NULL; n = RbtVoidPtr_Next(tree_, n)) {
         out.push_back((uintptr_t)RbtVoidPtr_GetKey(tree_, n));
      }
      return out;
   }
   RbtVoidPtr *tree_ = nullptr;
};

/* Keys that differ only above bit 31 or straddle it, with many duplicates. */
TEST_P(RbtVoidPtrTest, MatchesMultimapWithWideKeys)
{
   // Offsets 0 to 4 on seven bases give 31 distinct keys, because 0x7fffffff + 1 to + 4 repeat
   // 0x80000000 + 0 to + 3. The last base reaches UINTPTR_MAX - 4 at most, so no sum wraps to a
   // small key.
   static const uintptr_t bases[] = { 0, 0x7fffffff, 0x80000000, 0x100000000, 0x180000000,
                                      (uintptr_t)1 << 63, UINTPTR_MAX - 8 };
   PtrAdapter a{ tree_ };
   RbtRunDifferential(a, [](std::mt19937 &rng) { return bases[rng() % 7] + rng() % 5; }, 17, 3000);
}

TEST_P(RbtVoidPtrTest, OrdersAsUnsignedWordsWithNullFirst)
{
   // A signed 32-bit compare would put 0x80000000 first, and a compare of low words alone would
   // take 0x100000001 for 1.
   uintptr_t keys[] = { 0x100000001, 0x80000000, 0x7fffffff, 0x100000000, 0, 1 };
   for (uintptr_t k : keys) {
      RbtVoidPtr_Insert(tree_, P(k), P(k + 1));
   }
   EXPECT_EQ(Keys(), (std::vector<uintptr_t>{ 0, 1, 0x7fffffff, 0x80000000, 0x100000000,
                                              0x100000001 }));
   /* Pointers equal in their low 32 bits stay apart. */
   RbtVoidPtrNode *n = RbtVoidPtr_Find(tree_, P(0x100000001));
   ASSERT_NE(n, nullptr);
   EXPECT_EQ(RbtVoidPtr_GetVal(tree_, n), P(0x100000002));
   EXPECT_EQ(RbtVoidPtr_GetVal(tree_, RbtVoidPtr_Find(tree_, P(1))), P(2));
   // The low word is zero, as in the stored keys 0 and 0x100000000, so a truncated compare would
   // wrongly find a node.
   EXPECT_EQ(RbtVoidPtr_Find(tree_, P(0x200000000)), nullptr);
   EXPECT_EQ(RbtVoidPtr_GetKey(tree_, RbtVoidPtr_LowerBound(tree_, P(0x80000001))),
             P(0x100000000));
   EXPECT_EQ(RbtVoidPtr_UpperBound(tree_, P(0x100000001)), nullptr);
   EXPECT_EQ(RbtVoidPtr_GetKey(tree_, RbtVoidPtr_Prev(tree_, NULL)), P(0x100000001));
}

TEST_P(RbtVoidPtrTest, EmptyTreeAndValueRelease)
{
   EXPECT_EQ(RbtVoidPtr_Find(tree_, NULL), nullptr);
   EXPECT_EQ(RbtVoidPtr_First(tree_), nullptr);
   EXPECT_EQ(RbtVoidPtr_Prev(tree_, NULL), nullptr);
   EXPECT_EQ(RbtVoidPtr_LowerBound(tree_, NULL), nullptr);

   // The keys are multiples of 2^33, all zero in their low 32 bits; the values are 10, 20, 30 and
   // 40.
   for (uintptr_t k = 1; k <= 4; k++) {
      RbtVoidPtr_Insert(tree_, P(k << 33), P(k * 10));
   }
   RbtVoidPtr_Remove(tree_, RbtVoidPtr_First(tree_));   /* no free function yet */
   EXPECT_TRUE(gFreed.empty());
   EXPECT_EQ(RbtVoidPtr_SetFreeValFn(tree_, FreeVal), nullptr);
   // Replacing a value does not release the old one: 20 is missing from the list expected below.
   RbtVoidPtr_SetVal(tree_, RbtVoidPtr_First(tree_), P(99));
   // The end of the range is exclusive, so the node with value 40 survives until Clear.
   RbtVoidPtr_RemoveRange(tree_, RbtVoidPtr_First(tree_), RbtVoidPtr_Prev(tree_, NULL));
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{ 99, 30 }));
   RbtVoidPtr_Clear(tree_);
   EXPECT_EQ(gFreed, (std::vector<uintptr_t>{ 99, 30, 40 }));
   EXPECT_EQ(RbtVoidPtr_GetSize(tree_), 0);
   EXPECT_TRUE(IsRedBlack(&tree_->rbt));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RbtVoidPtrTest,
                         testing::Values(PoolKind::Private, PoolKind::Shared), PoolKindName);

/* A tree in a shared pool, extended by a forked child that maps it elsewhere. */
TEST(RbtVoidPtrSharedPool, ChildUsesTheTreeAndFreeingReturnsAllMemory)
{
   SharedRegion region(1 << 20);
   // Read before the tree exists, so the final comparison covers the tree's own data as well as
   // its nodes.
   uint32_t before = 0;
   ASSERT_TRUE(SHCheck(region.Heap(), &before, NULL));
   RbtVoidPtr *t = RbtVoidPtr_AllocTreeEx(region.Pool());
   for (uintptr_t k : { 0x300000000ul, 0x80000000ul, 0x7ul }) {
      RbtVoidPtr_Insert(t, P(k), P(k * 2));
   }
   // The handle is what crosses to the child; a pointer would be valid only in this mapping.
   region.Hdr()->slots[0] = RBT_GetTreeDataHandle(&t->rbt);

   int rc = RunInChild([&] {
      char *base = region.Map();
      MemPool mp;
      region.Attach(base, &mp);
      RbtVoidPtr c;
      RBT_InitTreeRecord(&c.rbt, &mp, ((SharedMapHdr *)base)->slots[0]);
      // RBT_InitTreeRecord is given only the inner rbt record, so the callback fields around it
      // are set by hand.
      c.freeValFn = NULL;
      c.mpFreeValFn = NULL;
      RbtVoidPtrNode *n = RbtVoidPtr_Find(&c, P(0x80000000));
      // Key 0x80000000 was stored with twice its value, 0x100000000. Exit code 1 means the child
      // read the tree wrongly, 2 that its insert failed.
      if (n == NULL || RbtVoidPtr_GetVal(&c, n) != P(0x100000000) || RbtVoidPtr_GetSize(&c) != 3) {
         return 1;
      }
      return RbtVoidPtr_Insert(&c, P(0x200000000), P(5)) != NULL ? 0 : 2;
   });
   ASSERT_EQ(rc, 0);
   std::vector<uintptr_t> keys;
   for (RbtVoidPtrNode *n = RbtVoidPtr_First(t); n != NULL; n = RbtVoidPtr_Next(t, n)) {
      keys.push_back((uintptr_t)RbtVoidPtr_GetKey(t, n));
   }
   EXPECT_EQ(keys, (std::vector<uintptr_t>{ 0x7, 0x80000000, 0x200000000, 0x300000000 }));
   EXPECT_TRUE(IsRedBlack(&t->rbt));
   // This also has to return the node that the child allocated.
   RbtVoidPtr_FreeTree(t);
   uint32_t after = 0;
   ASSERT_TRUE(SHCheck(region.Heap(), &after, NULL));
   EXPECT_EQ(after, before);
}

}  // namespace

#endif

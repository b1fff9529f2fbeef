/*
 * The integer-keyed tree in signed order over the whole 32-bit range, in a
 * private and a shared pool, against std::multimap.
 */
#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "mempool/mempoolInt.h"
#include "mempool/tests/poolTestUtil.h"
#include "rbtree/tests/rbtDifferential.h"
#include "tarn/rbtpfp.h"

namespace {

// Checks the integer tree at the edges of its key type, first in both pool kinds and then across
// two processes. The adapter gives the tree functions the uniform names RbtRunDifferential works
// with, and the fixture supplies a fresh tree from the parameter's pool for each test. The fixed
// cases compare keys or node addresses with expected ones. The last test leaves the fixture aside:
// the parent publishes the tree as a handle in the region's header, the child opens its own record
// on it, and the parent then checks what the child added.
struct Int32Adapter {
   typedef int32_t Key;
   typedef RbtInt32Node Node;
   RbtInt32 *t;
   Node *Insert(Key k, uintptr_t id) { return RbtInt32_Insert(t, k, id); }
   void Remove(Node *n) { RbtInt32_Remove(t, n); }
   void RemoveRange(Node *a, Node *b) { RbtInt32_RemoveRange(t, a, b); }
   Node *Find(Key k) { return RbtInt32_Find(t, k); }
   Node *LowerBound(Key k) { return RbtInt32_LowerBound(t, k); }
   Node *UpperBound(Key k) { return RbtInt32_UpperBound(t, k); }
   Node *First() { return RbtInt32_First(t); }
   Node *Next(Node *n) { return RbtInt32_Next(t, n); }
   Node *Prev(Node *n) { return RbtInt32_Prev(t, n); }
   Key KeyOf(Node *n) { return RbtInt32_GetKey(n); }
   uintptr_t IdOf(Node *n) { return RbtInt32_GetVal(t, n); }
   int Size() { return RbtInt32_GetSize(t); }
   bool Valid() { return IsRedBlack(&t->rbt); }
};

class RbtInt32Test : public PoolParamTest {
protected:
   void SetUp() override
   {
      PoolParamTest::SetUp();
      tree_ = RbtInt32_AllocTreeEx(Pool());
      ASSERT_NE(tree_, nullptr);
   }
   void TearDown() override
   {
      // The tree was allocated from the pool, so it has to go before the base class tears down.
      RbtInt32_FreeTree(tree_);
      PoolParamTest::TearDown();
   }
   std::vector<int32_t> Keys()
   {
      std::vector<int32_t> out;
      for (RbtInt32Node *n = RbtInt32_First(tree_); n != NULL; n = RbtInt32_Next(tree_, n)) {
         out.push_back(RbtInt32_GetKey(n));
      }
      return out;
   }
   RbtInt32 *tree_ = nullptr;
};

/* Keys near both ends and the middle of the range: 2^31 and more apart. */
TEST_P(RbtInt32Test, MatchesMultimapAcrossTheWholeRange)
{
   // Static, so that the lambda can name the array without a capture. The largest sum is INT32_MAX
   // - 4 + 4, which still fits. There are just 28 distinct keys (the runs from -3 and from 0 share
   // 0 and 1), so equal keys come up often.
   static const int32_t bases[] = { INT32_MIN, INT32_MIN / 2, -3, 0, INT32_MAX / 2, INT32_MAX - 4 };
   Int32Adapter a{ tree_ };
   RbtRunDifferential(a, [](std::mt19937 &rng) { return bases[rng() % 6] + (int32_t)(rng() % 5); },
                      23, 3000);
}

TEST_P(RbtInt32Test, ExtremeKeysFoundAndOrderedAsSignedIntegers)
{
   // An unsigned comparison would put -1 after INT32_MAX, and one by subtraction would overflow on
   // pairs such as INT32_MAX and -1.
   for (int32_t k : { INT32_MAX, 0, INT32_MIN, -1, 10, -10 }) {
      RbtInt32_Insert(tree_, k, (uintptr_t)k);
   }
   EXPECT_EQ(Keys(), (std::vector<int32_t>{ INT32_MIN, -10, -1, 0, 10, INT32_MAX }));
   for (int32_t k : { INT32_MIN, -1, 0, INT32_MAX }) {
      RbtInt32Node *n = RbtInt32_Find(tree_, k);
      ASSERT_NE(n, nullptr) << k;
      EXPECT_EQ(RbtInt32_GetKey(n), k);
   }
   EXPECT_EQ(RbtInt32_GetKey(RbtInt32_UpperBound(tree_, -1)), 0);
   // INT32_MIN + 1 is not stored, so the bound moves on to the next key up.
   EXPECT_EQ(RbtInt32_GetKey(RbtInt32_LowerBound(tree_, INT32_MIN + 1)), -10);
   EXPECT_EQ(RbtInt32_UpperBound(tree_, INT32_MAX), nullptr);
   // Prev of NULL steps back from the end, giving the last node.
   EXPECT_EQ(RbtInt32_GetKey(RbtInt32_Prev(tree_, NULL)), INT32_MAX);
}

/* Bounds over a run of equal keys: 3, 3 and 5 in any insertion order. */
TEST_P(RbtInt32Test, BoundsOverEqualKeys)
{
   // These are all the distinct orders of two 3s and a 5.
   const int32_t orders[][3] = { { 3, 3, 5 }, { 5, 3, 3 }, { 3, 5, 3 } };
   for (const auto &order : orders) {
      RbtInt32_Clear(tree_);
      uintptr_t id = 1;
      for (int32_t k : order) {
         RbtInt32_Insert(tree_, k, id++);
      }
      RbtInt32Node *first3 = RbtInt32_First(tree_);
      ASSERT_EQ(RbtInt32_GetKey(first3), 3);
      // Prev(NULL) is the node of the 5, the largest key. Nodes are compared by address, so
      // LowerBound(3) must give the first of the two 3s and not just some node with that key.
      struct { bool lower; int32_t key; RbtInt32Node *want; } cases[] = {
         { true, 3, first3 },
         { true, -7, first3 },
         { false, 3, RbtInt32_Prev(tree_, NULL) },
         { true, 4, RbtInt32_Prev(tree_, NULL) },
         { false, 5, NULL },
         { true, 6, NULL },
      };
      for (const auto &c : cases) {
         RbtInt32Node *got = c.lower ? RbtInt32_LowerBound(tree_, c.key) : RbtInt32_UpperBound(tree_, c.key);
         EXPECT_EQ(got, c.want) << (c.lower ? "LowerBound(" : "UpperBound(") << c.key << ")";
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RbtInt32Test,
                         testing::Values(PoolKind::Private, PoolKind::Shared), PoolKindName);

/* A forked child mapping the pool elsewhere finds and adds keys. */
TEST(RbtInt32SharedPool, ChildUsesTheTree)
{
   SharedRegion region(1 << 20);
   RbtInt32 *t = RbtInt32_AllocTreeEx(region.Pool());
   for (int32_t k : { INT32_MIN, 7, INT32_MAX }) {
      // The low byte serves as the value: INT32_MAX gives 0xff, which the child looks for.
      RbtInt32_Insert(t, k, (uintptr_t)(k & 0xff));
   }
   // A handle is passed because a pointer from this mapping would mean nothing at the child's base
   // address.
   region.Hdr()->slots[0] = RBT_GetTreeDataHandle(&t->rbt);
   int rc = RunInChild([&] {
      char *base = region.Map();
      MemPool mp;
      region.Attach(base, &mp);
      RbtInt32 c;
      RBT_InitTreeRecord(&c.rbt, &mp, ((SharedMapHdr *)base)->slots[0]);
      // The record is an uninitialised local and the call above is given only its rbt part, so
      // both function fields are set by hand.
      c.freeValFn = NULL;
      c.mpFreeValFn = NULL;
      RbtInt32Node *n = RbtInt32_Find(&c, INT32_MAX);
      if (n == NULL || RbtInt32_GetVal(&c, n) != 0xff || RbtInt32_Find(&c, INT32_MIN) == NULL) {
         return 1;
      }
      return RbtInt32_Insert(&c, -1, 42) != NULL ? 0 : 2;
   });
   ASSERT_EQ(rc, 0);
   // The child's -1 sorts right after INT32_MIN, so it is the second node.
   RbtInt32Node *n = RbtInt32_Next(t, RbtInt32_First(t));
   EXPECT_EQ(RbtInt32_GetKey(n), -1);
   EXPECT_EQ(RbtInt32_GetVal(t, n), 42u);
   EXPECT_TRUE(IsRedBlack(&t->rbt));
   RbtInt32_FreeTree(t);
}

}  // namespace

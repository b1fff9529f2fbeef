/*
 * Tests of the string red-black tree, in a private and in a shared pool.
 */
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mempool/mempoolInt.h"
#include "mempool/tests/poolTestUtil.h"
#include "rbtree/rbtree.h"
#include "rbtree/tests/rbtDifferential.h"

namespace {

// Checks the string-keyed tree by building the same content in a standard container and comparing
// order, bounds, values and structure. Fixture tests get a fresh tree in the parameter's pool
// kind; the random ones use fixed seeds, and IsRedBlack inspects links and colours that the public
// calls do not show. Slot tests pair a lookup that fails with the insert that uses its result, in
// that order. The release callbacks write to globals, which SetUp resets through gFreed. The
// closing tests manage their own trees, to cover heap accounting, a second process and a
// deliberate assertion.
RbtNode *
N(const Rbtree *t, MemHandle h)
{
   return MEMPOOL_H2P(&t->mp, RbtNode, h);
}

// Walks the tree with RBT_First and RBT_Next and copies each key, so the result stays usable after
// later changes to the tree.
std::vector<std::string>
Keys(const Rbtree *t)
{
   std::vector<std::string> out;
   for (RbtNode *n = RBT_First(t); n != NULL; n = RBT_Next(t, n)) {
      out.push_back(RBT_GetKey(t, n));
   }
   return out;
}

std::vector<uint32_t> gFreed;
void FreeVal(uint32_t v) { gFreed.push_back(v); }
MemPool *gFreedPool;
// The added 1000 shows which kind of callback ran: value 100 arrives as 1100 here and as 100
// through FreeVal.
void MpFreeVal(MemPool *mp, uint32_t v) { gFreedPool = mp; gFreed.push_back(v + 1000); }

class RbtTest : public PoolParamTest {
protected:
   void SetUp() override
   {
      PoolParamTest::SetUp();
      tree_ = RBT_AllocTreeEx(Pool());
      ASSERT_NE(tree_, nullptr);
      gFreed.clear();
   }
   void TearDown() override
   {
      RBT_FreeTree(tree_);
      PoolParamTest::TearDown();
   }
   Rbtree *tree_ = nullptr;
};

// The tree holds a, b1, b2 in that order, although a was inserted between the two equal keys.
TEST_P(RbtTest, DuplicatesKeepInsertionOrderAndBounds)
{
   Rbtree *t = tree_;
   EXPECT_EQ(RBT_First(t), nullptr);
   EXPECT_EQ(RBT_Prev(t, NULL), nullptr);
   EXPECT_EQ(RBT_LowerBound(t, "a"), nullptr);
   RbtNode *b1 = RBT_Insert(t, "b", 1);
   RbtNode *a = RBT_Insert(t, "a", 2);
   RbtNode *b2 = RBT_Insert(t, "b", 3);
   EXPECT_EQ(RBT_GetSize(t), 3);
   EXPECT_EQ(Keys(t), (std::vector<std::string>{ "a", "b", "b" }));
   EXPECT_EQ(RBT_Next(t, a), b1);
   EXPECT_EQ(RBT_Next(t, b1), b2);
   EXPECT_EQ(RBT_Next(t, b2), nullptr);
   EXPECT_EQ(RBT_Prev(t, a), nullptr);
   EXPECT_EQ(RBT_Prev(t, NULL), b2);

   // Lower is the first node not less than the key, upper the first one greater. For "a" that
   // gives a and b1; for the absent "ab" both are b1; for "b" the upper bound is the end, so NULL.
   struct { const char *key; RbtNode *lower; RbtNode *upper; } cases[] = {
      { "b", b1, nullptr }, { "c", nullptr, nullptr }, { "", a, a }, { "a", a, b1 }, { "ab", b1, b1 },
   };
   for (auto &c : cases) {
      EXPECT_EQ(RBT_LowerBound(t, c.key), c.lower) << c.key;
      EXPECT_EQ(RBT_UpperBound(t, c.key), c.upper) << c.key;
   }
   // Which of several equal nodes RBT_Find returns is left open, unlike RBT_LowerBound, which must
   // give the first.
   RbtNode *f = RBT_Find(t, "b");
   EXPECT_TRUE(f == b1 || f == b2);
   EXPECT_EQ(RBT_Find(t, "c"), nullptr);
   // A NULL key is refused and adds nothing, as the unchanged size shows.
   EXPECT_EQ(RBT_Insert(t, NULL, 9), nullptr);
   EXPECT_EQ(RBT_GetSize(t), 3);
   /* Keys are private copies, compared as unsigned bytes. */
   char key[] = "\xff";
   // As a signed char this byte would be -1 and sort before "a"; as unsigned 255 it sorts last.
   RbtNode *hi = RBT_Insert(t, key, 4);
   key[0] = 'A';
   EXPECT_EQ(RBT_Prev(t, NULL), hi);
   EXPECT_STREQ(RBT_GetKey(t, hi), "\xff");
}

TEST_P(RbtTest, InsertUniqueFindsOrAddsInOneCall)
{
   Rbtree *t = tree_;
   std::map<std::string, uint32_t> model;
   std::mt19937 rng(7);
   for (uint32_t i = 0; i < 2000; i++) {
      std::string key = "/k/" + std::to_string(rng() % 500);
      // Starts as TRUE so that a call which forgot to write the flag for a new key would be
      // noticed.
      Bool found = TRUE;
      RbtNode *n = RBT_InsertUnique(t, key.c_str(), i, &found);
      ASSERT_NE(n, nullptr);
      auto it = model.find(key);
      EXPECT_EQ(found != FALSE, it != model.end()) << key;
      /* An existing node keeps its value; a new one holds the given one. */
      EXPECT_EQ(n->val, it != model.end() ? it->second : i) << key;
      // emplace leaves an existing entry alone, the same rule that RBT_InsertUnique is held to.
      model.emplace(key, i);
   }
   EXPECT_TRUE(IsRedBlack(t));
   EXPECT_EQ(RBT_GetSize(t), (int)model.size());
   std::vector<std::string> keys;
   for (const auto &m : model) {
      keys.push_back(m.first);
   }
   EXPECT_EQ(Keys(t), keys);
   Bool found = TRUE;
   // Even on a refused key the flag is written, to FALSE.
   EXPECT_EQ(RBT_InsertUnique(t, NULL, 1, &found), nullptr);
   EXPECT_FALSE(found);
}

/*
 * A slot from a failed lookup inserts where RBT_Insert would, also when
 * other keys went in since; keys share long prefixes and some are prefixes
 * of others, which is where a descent skipping known bytes could go wrong.
 */
TEST_P(RbtTest, InsertAtSlotAgreesWithInsert)
{
   Rbtree *t = tree_;
   std::map<std::string, uint32_t> model;
   std::mt19937 rng(11);
   // Zero to three characters out of four give at most 85 distinct keys, so repeats soon dominate
   // and both outcomes of the lookup are exercised.
   auto randomKey = [&] {
      std::string k = "/vm/#";
      for (uint32_t i = 0, n = rng() % 4; i < n; i++) {
         k += "0a/\xff"[rng() % 4];
      }
      return k;
   };
   for (uint32_t i = 1; i <= 1500; i++) {
      std::string key = randomKey();
      RbtSlot slot;
      RbtNode *n = RBT_FindSlot(t, key.c_str(), &slot);
      auto it = model.find(key);
      ASSERT_EQ(n != nullptr, it != model.end()) << key;
      // The slot is used only after a failed lookup; a hit just has its value checked.
      if (n != nullptr) {
         EXPECT_EQ(n->val, it->second);
         continue;
      }
      if (rng() % 3 == 0) {
         /* Another key first: the slot is stale now. */
         std::string other = randomKey() + "x";
         // The model decides first whether the key is new, because RBT_Insert would happily add a
         // second node for it. Values from 100001 up keep these entries apart from the loop's own.
         if (model.emplace(other, i + 100000).second) {
            ASSERT_NE(RBT_Insert(t, other.c_str(), i + 100000), nullptr);
         }
      }
      // The stale slot must not be trusted blindly: its place may have been taken or moved by
      // rebalancing, yet the key still has to land in order. The walk and lookups after the loop
      // prove that it did.
      ASSERT_NE(RBT_InsertAtSlot(t, key.c_str(), i, &slot), nullptr);
      model.emplace(key, i);
   }
   ASSERT_TRUE(IsRedBlack(t));
   std::vector<std::string> keys;
   for (const auto &m : model) {
      keys.push_back(m.first);
      RbtNode *n = RBT_Find(t, m.first.c_str());
      ASSERT_NE(n, nullptr) << m.first;
      EXPECT_EQ(n->val, m.second);
   }
   EXPECT_EQ(Keys(t), keys);
}

/*
 * A lookup after a hint answers as the plain one, slot included, whether
 * the key falls just after the hint (runs of keys in order, the case it
 * is for) or anywhere else (the fallback).
 */
TEST_P(RbtTest, FindSlotAfterAgreesWithFindSlot)
{
   Rbtree *t = tree_;
   std::map<std::string, uint32_t> model;
   std::mt19937 rng(5);
   // The node found or inserted in the previous round; it serves both as the base of the next key
   // and as the default hint.
   RbtNode *last = nullptr;
   for (uint32_t i = 1; i <= 2000; i++) {
      std::string key;
      if (last != nullptr && rng() % 4 != 0) {
         // Three times in four the key extends the previous one by a character, say "/vm/#7/" to
         // "/vm/#7/a", which sorts after the hint and usually close to it.
         key = std::string(RBT_GetKey(t, last)) + "0a/"[rng() % 3];
      } else {
         key = "/vm/#" + std::to_string(rng() % 500) + "/";
      }
      RbtNode *hint = last;
      // One round in five takes an arbitrary stored node as the hint instead, so the key can lie
      // before it or far beyond it.
      if (!model.empty() && (hint == nullptr || rng() % 5 == 0)) {
         auto it = model.begin();
         std::advance(it, rng() % model.size());
         hint = RBT_Find(t, it->first.c_str());
      }
      RbtSlot want;
      RbtNode *wantNode = RBT_FindSlot(t, key.c_str(), &want);
      // Happens only while the tree is empty, when there is no node to hint with; the plain slot
      // then inserts the first one.
      if (hint == nullptr) {
         ASSERT_EQ(wantNode, nullptr);
         last = RBT_InsertAtSlot(t, key.c_str(), i, &want);
         model.emplace(key, i);
         continue;
      }
      RbtSlot got;
      // Both lookups run with no change to the tree between them, so their slots can be compared
      // field by field.
      RbtNode *gotNode = RBT_FindSlotAfter(t, hint, key.c_str(), &got);
      ASSERT_EQ(gotNode, wantNode) << key;
      if (gotNode != nullptr) {
         last = gotNode;
         continue;
      }
      EXPECT_EQ(got.parentH, want.parentH) << key;
      EXPECT_EQ(got.cmp, want.cmp) << key;
      EXPECT_EQ(got.size, want.size) << key;
      // Inserting through the hinted slot lets the final order check catch a wrong one too.
      last = RBT_InsertAtSlot(t, key.c_str(), i, &got);
      ASSERT_NE(last, nullptr);
      model.emplace(key, i);
   }
   ASSERT_TRUE(IsRedBlack(t));
   std::vector<std::string> keys;
   for (const auto &m : model) {
      keys.push_back(m.first);
   }
   EXPECT_EQ(Keys(t), keys);
}

/*
 * Runs of new keys in order, each put where nothing lies between it and
 * the one before: the slot after the one before is the lookup's slot.
 */
TEST_P(RbtTest, SlotAfterIsTheSlotOfAKeyBetweenNeighbours)
{
   Rbtree *t = tree_;
   std::mt19937 rng(9);
   std::set<std::string> model;
   for (int run = 0; run < 200; run++) {
      // A run below a prefix nothing of the tree starts with yet.
      std::string prefix = "/item/#" + std::to_string(rng() % 100000) + "/";
      // Keys sharing a prefix are adjacent, so the first key not less than the prefix tells
      // whether any has it. The closing slash keeps "#1/" from matching "#12/".
      auto taken = model.lower_bound(prefix);
      if (taken != model.end() && taken->compare(0, prefix.size(), prefix) == 0) {
         continue;
      }
      RbtNode *last = nullptr;
      // The list is ascending and the prefix was unused, so each key follows the one before it
      // directly. That is the precondition for RBT_SlotAfter, which gets no key and so cannot
      // check it.
      for (const char *k : { "a/", "b/", "b/x/", "c/", "d/e/", "d/f/" }) {
         std::string key = prefix + k;
         RbtSlot want;
         ASSERT_EQ(RBT_FindSlot(t, key.c_str(), &want), nullptr);
         if (last != nullptr) {
            RbtSlot got;
            // Asked before the insert below, while the tree is still the one that the lookup saw.
            RBT_SlotAfter(t, last, &got);
            EXPECT_EQ(got.parentH, want.parentH) << key;
            EXPECT_EQ(got.cmp, want.cmp) << key;
            EXPECT_EQ(got.size, want.size) << key;
         }
         // The first key of a run has no predecessor, so inserts go through the lookup's slot
         // throughout.
         last = RBT_InsertAtSlot(t, key.c_str(), (uint32_t)run, &want);
         ASSERT_NE(last, nullptr);
         model.insert(key);
      }
   }
   ASSERT_TRUE(IsRedBlack(t));
   EXPECT_EQ(Keys(t), std::vector<std::string>(model.begin(), model.end()));
}

TEST_P(RbtTest, ClearReleasesValuesInKeyOrderAndLeavesATreeToReuse)
{
   Rbtree *t = tree_;
   std::map<std::string, uint32_t> model;
   std::mt19937 rng(3);
   for (uint32_t i = 0; i < 300; i++) {
      std::string key = "/k/" + std::to_string(rng() % 1000);
      RBT_Insert(t, key.c_str(), i);
      model.emplace(key, i);
   }
   /* Duplicates go after the equal keys already there. */
   std::vector<uint32_t> want;
   // The expected release order is taken from the tree itself before clearing, duplicates
   // included.
   for (RbtNode *n = RBT_First(t); n != NULL; n = RBT_Next(t, n)) {
      want.push_back(n->val);
   }
   RBT_SetFreeValFn(t, FreeVal);
   RBT_Clear(t);
   EXPECT_EQ(gFreed, want);
   EXPECT_EQ(RBT_GetSize(t), 0);
   EXPECT_EQ(RBT_First(t), nullptr);
   EXPECT_TRUE(IsRedBlack(t));
   // Out of order on purpose: the emptied tree must sort and balance again, not merely report size
   // zero.
   for (const char *k : { "b", "a", "c" }) {
      RBT_Insert(t, k, 1);
   }
   EXPECT_TRUE(IsRedBlack(t));
   EXPECT_EQ(Keys(t), (std::vector<std::string>{ "a", "b", "c" }));
}

TEST_P(RbtTest, RemovalKeepsOtherNodesInPlace)
{
   Rbtree *t = tree_;
   std::vector<RbtNode *> nodes;
   for (int i = 0; i < 64; i++) {
      char k[8];
      // Zero padding makes string order equal to numeric order, so "k09" comes before "k10".
      snprintf(k, sizeof k, "k%02d", i);
      nodes.push_back(RBT_Insert(t, k, (uint32_t)i));
   }
   /* The root has two children once the tree is this big. */
   RbtNode *root = N(t, t->_tree->rootH);
   ASSERT_NE(root->leftH, t->_tree->nilH);
   ASSERT_NE(root->rightH, t->_tree->nilH);
   // Successor and value are read now because the root node is gone after the removal.
   RbtNode *succ = RBT_Next(t, root);
   uint32_t rootVal = root->val;
   RBT_Remove(t, root);
   // With two children the root is replaced by its successor. The successor node itself must be
   // relinked into the place; copying its contents into the root would invalidate pointers that
   // callers hold to it.
   EXPECT_EQ(N(t, t->_tree->rootH), succ);
   EXPECT_TRUE(IsRedBlack(t));
   for (int i = 0; i < 64; i++) {
      if ((uint32_t)i == rootVal) {
         continue;
      }
      char k[8];
      snprintf(k, sizeof k, "k%02d", i);
      EXPECT_STREQ(RBT_GetKey(t, nodes[i]), k);
      EXPECT_EQ(nodes[i]->val, (uint32_t)i);
      // The same address must still be found under the same key, for every node but the removed
      // one.
      EXPECT_EQ(RBT_Find(t, k), nodes[i]);
   }
}

TEST_P(RbtTest, RangesAndValueRelease)
{
   Rbtree *t = tree_;
   for (const char *k : { "a", "b", "c", "d", "e" }) {
      RBT_Insert(t, k, (uint32_t)k[0]);
   }
   RbtNode *c = RBT_Find(t, "c");
   RBT_SetFreeValFn(t, FreeVal);
   // Equal ends make an empty range, which removes nothing.
   RBT_RemoveRange(t, c, c);
   EXPECT_EQ(RBT_GetSize(t), 5);
   RBT_RemoveRange(t, RBT_Find(t, "b"), RBT_Find(t, "d"));
   EXPECT_EQ(Keys(t), (std::vector<std::string>{ "a", "d", "e" }));
   // The end node "d" is excluded, so just the values of "b" and "c" are released, in key order.
   EXPECT_EQ(gFreed, (std::vector<uint32_t>{ 'b', 'c' }));

   // The return value is the previous callback of this kind, here none. Setting it also clears the
   // plain callback, so a value is not released twice.
   EXPECT_EQ(RBT_SetMpFreeValFn(t, MpFreeVal), nullptr);
   EXPECT_EQ(t->freeValFn, nullptr);
   gFreed.clear();
   // A NULL end means up to and including the last node: "d" and "e" arrive as 1100 and 1101.
   RBT_RemoveRange(t, RBT_Find(t, "d"), NULL);
   EXPECT_EQ(Keys(t), (std::vector<std::string>{ "a" }));
   EXPECT_EQ(gFreed, (std::vector<uint32_t>{ 1000 + 'd', 1000 + 'e' }));
   // The pool handed to the callback is expected at the address of the tree record itself.
   EXPECT_EQ(gFreedPool, (MemPool *)t);
   RBT_Clear(t);
   EXPECT_EQ(RBT_GetSize(t), 0);
   EXPECT_EQ(RBT_First(t), nullptr);
}

/*
 * Random inserts (few distinct keys, so many duplicates) and removals of
 * random nodes, checked after each step against a std::multimap whose
 * values name the insertion: order, duplicates, bounds and the red-black
 * rules must all agree.
 */
TEST_P(RbtTest, MatchesMultimapUnderRandomOperations)
{
   Rbtree *t = tree_;
   std::multimap<std::string, uint32_t> model;
   std::mt19937 rng(42);
   // Ids start at 1 so that 0 can stand for the end in the bound checks below.
   uint32_t nextId = 1;
   // Lengths 0 to 3 over five letters allow 156 keys, the empty string among them.
   auto randomKey = [&] {
      std::string k;
      int len = rng() % 4;
      for (int i = 0; i < len; i++) {
         k += (char)('a' + rng() % 5);
      }
      return k;
   };
   for (int step = 0; step < 6000; step++) {
      // Inserts win 55 to 45, so the tree gains about 600 nodes over the 6000 steps, and an empty
      // model forces an insert.
      if (model.empty() || rng() % 100 < 55) {
         std::string k = randomKey();
         ASSERT_NE(RBT_Insert(t, k.c_str(), nextId), nullptr);
         model.emplace(k, nextId++);
      } else {
         auto it = model.begin();
         std::advance(it, rng() % model.size());
         // Equal keys are told apart by value: start at the first of them and step on until the
         // model's chosen entry is reached, so that both sides drop the same duplicate.
         RbtNode *n = RBT_LowerBound(t, it->first.c_str());
         while (n != NULL && n->val != it->second) {
            n = RBT_Next(t, n);
         }
         ASSERT_NE(n, nullptr);
         RBT_Remove(t, n);
         model.erase(it);
      }
      ASSERT_EQ(RBT_GetSize(t), (int)model.size());
      // The full walk costs time in proportion to the tree, so it runs on every 50th step, and at
      // each step while there are fewer than 20 entries, where the edge cases of small trees
      // occur.
      if (step % 50 == 0 || model.size() < 20) {
         ASSERT_TRUE(IsRedBlack(t)) << "step " << step;
         auto it = model.begin();
         for (RbtNode *n = RBT_First(t); n != NULL; n = RBT_Next(t, n), ++it) {
            ASSERT_EQ(n->val, it->second);
         }
         auto rit = model.rbegin();
         for (RbtNode *n = RBT_Prev(t, NULL); n != NULL; n = RBT_Prev(t, n), ++rit) {
            ASSERT_EQ(n->val, rit->second);
         }
      }
      std::string q = randomKey();
      auto lb = model.lower_bound(q);
      auto ub = model.upper_bound(q);
      RbtNode *l = RBT_LowerBound(t, q.c_str());
      RbtNode *u = RBT_UpperBound(t, q.c_str());
      ASSERT_EQ(l == NULL ? 0 : l->val, lb == model.end() ? 0 : lb->second) << q;
      ASSERT_EQ(u == NULL ? 0 : u->val, ub == model.end() ? 0 : ub->second) << q;
      RbtNode *f = RBT_Find(t, q.c_str());
      ASSERT_EQ(f != NULL, model.count(q) > 0);
      if (f != NULL) {
         ASSERT_EQ(q, RBT_GetKey(t, f));
      }
   }
}

/*
 * Keys of tens of bytes sharing long prefixes, some prefixes of others, so
 * that compares stop at every offset within and across eight-byte words;
 * every query ends on the last byte of a page whose next page is
 * unreadable, so a compare that read past a query's end would fault.
 */
TEST_P(RbtTest, LongKeysCompareLikeStrcmpUpToAPageEnd)
{
   Rbtree *t = tree_;
   long page = sysconf(_SC_PAGESIZE);
   // Two pages, of which the second is then made unreadable to act as a fence.
   char *area = (char *)mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0);
   ASSERT_NE(area, MAP_FAILED);
   ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
   std::mt19937 rng(7);
   std::vector<std::string> made;
   auto longKey = [&] {
      std::string k = made.empty() || rng() % 4 == 0 ? std::string() : made[rng() % made.size()];
      // Cuts an earlier key to a random length, possibly zero or its full length, before adding up
      // to 23 characters; this yields the shared prefixes. The + 1 also avoids a modulo by zero
      // for an empty key.
      k.resize(rng() % (k.size() + 1));
      for (int n = rng() % 24; n > 0; n--) {
         k += "ab/"[rng() % 3];
      }
      return k;
   };
   std::multimap<std::string, uint32_t> model;
   for (uint32_t id = 1; id <= 600; id++) {
      std::string k = longKey();
      made.push_back(k);
      ASSERT_NE(RBT_Insert(t, k.c_str(), id), nullptr);
      model.emplace(k, id);
   }
   for (int i = 0; i < 4000; i++) {
      // Even rounds ask for a stored key, odd ones for a fresh one that is often absent.
      std::string q = i % 2 == 0 ? made[rng() % made.size()] : longKey();
      // Places the terminator on the page's last byte: a query of 5 characters starts 6 bytes
      // before the fence.
      char *at = area + page - (q.size() + 1);
      memcpy(at, q.c_str(), q.size() + 1);
      auto lb = model.lower_bound(q);
      auto ub = model.upper_bound(q);
      RbtNode *l = RBT_LowerBound(t, at);
      RbtNode *u = RBT_UpperBound(t, at);
      RbtNode *f = RBT_Find(t, at);
      // Keys are compared here, not ids, so duplicates are not told apart. "(end)" cannot be a
      // real key, as keys consist of a, b and slash.
      ASSERT_EQ(l == NULL ? std::string("(end)") : std::string(RBT_GetKey(t, l)),
                lb == model.end() ? std::string("(end)") : lb->first) << q;
      ASSERT_EQ(u == NULL ? std::string("(end)") : std::string(RBT_GetKey(t, u)),
                ub == model.end() ? std::string("(end)") : ub->first) << q;
      ASSERT_EQ(f != NULL, model.count(q) > 0) << q;
   }
   munmap(area, 2 * page);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RbtTest,
                         testing::Values(PoolKind::Private, PoolKind::Shared), PoolKindName);

TEST(RbtSharedPool, FreeingReturnsAllMemory)
{
   SharedRegion region(1 << 20);
   MemPool *mp = region.Pool();
   uint32_t before = 0;
   ASSERT_TRUE(SHCheck(region.Heap(), &before, NULL));
   Rbtree *t = RBT_AllocTreeEx(mp);
   for (int i = 0; i < 500; i++) {
      // 7919 shares no factor with 500, so the products visit all 500 keys once in scattered
      // order: 0, 419, 338 and so on.
      RBT_Insert(t, std::to_string(i * 7919 % 500).c_str(), (uint32_t)i);
   }
   RBT_FreeTree(t);
   uint32_t after = 0;
   ASSERT_TRUE(SHCheck(region.Heap(), &after, NULL));
   EXPECT_EQ(after, before);
}

/* A tree built by one process is read and extended by another mapping the region elsewhere. */
TEST(RbtSharedPool, SecondProcessUsesTheTree)
{
   SharedRegion region(1 << 20);
   Rbtree rec;
   // Handle 0 means no tree data yet; RBT_CreateTreeData then allocates it in the region.
   RBT_InitTreeRecord(&rec, region.Pool(), 0);
   ASSERT_TRUE(RBT_CreateTreeData(&rec));
   for (const char *k : { "/vm/", "/host/", "/db/" }) {
      RBT_Insert(&rec, k, (uint32_t)strlen(k));
   }
   region.Hdr()->slots[0] = RBT_GetTreeDataHandle(&rec);

   int rc = RunInChild([&] {
      char *base = region.Map();
      MemPool mp;
      region.Attach(base, &mp);
      Rbtree t;
      // The child builds its own record around its own mapping and shares only the data behind the
      // handle.
      RBT_InitTreeRecord(&t, &mp, ((SharedMapHdr *)base)->slots[0]);
      RbtNode *n = RBT_Find(&t, "/host/");
      // "/host/" was stored with its length, 6. Problems are reported through the exit code, since
      // a test failure recorded in a child process does not reach the parent.
      if (n == NULL || n->val != 6 || RBT_GetSize(&t) != 3) {
         return 1;
      }
      RBT_Insert(&t, "/user/", 42);
      return 0;
   });
   ASSERT_EQ(rc, 0);
   EXPECT_EQ(Keys(&rec), (std::vector<std::string>{ "/db/", "/host/", "/user/", "/vm/" }));
   // Read through the parent's record, which was set up before the child added this node.
   EXPECT_EQ(RBT_Find(&rec, "/user/")->val, 42u);
   EXPECT_TRUE(IsRedBlack(&rec));
   RBT_FreeTree(&rec);
}

TEST(RbtDeath, DataCreatedTwice)
{
   Rbtree *t = RBT_AllocTree();
   // RBT_AllocTree has already created the data, so a second creation must assert. The statement
   // dies in a separate process, which leaves t intact here to be freed.
   EXPECT_DEATH(RBT_CreateTreeData(t), "ASSERT");
   RBT_FreeTree(t);
   // Freeing NULL is accepted and does nothing harmful.
   RBT_FreeTree(NULL);
}

}  // namespace

/*
 * Tests of the hierarchical string tree and the array-aware tree, in a
 * private and in a shared pool.
 *
 * The array-aware tests keep each node's items as an identifier into a
 * table of multisets here, the way the Tarn callback tree keeps handles of
 * callback lists: the table catches leaked and doubly released values.
 */
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hstree/hstree.h"
#include "mempool/mempoolInt.h"
#include "mempool/tests/poolTestUtil.h"

namespace {

// Drives the plain and the array-aware tree with fixed cases, with random operations checked
// against simple models, and with contract violations. Plain-tree tests store numbers whose
// release FreeVal records, while the array-aware ones store identifiers that AddItem, RemoveItem,
// CloneItems and FreeItems keep in step with gSets. HstTest clears these shared tables before each
// of its tests and supplies the pool; the separate shared-pool tests set up their own region.
std::vector<uint32_t> gFreed;
void FreeVal(uint32_t v) { gFreed.push_back(v); }

/* Item sets by identifier; 0 is the empty set (the trees' default value). */
std::map<uint32_t, std::multiset<uint32_t>> gSets;
// Incremented before use, so 0 is not handed out and keeps meaning the empty set. SetUp does not
// reset it.
uint32_t gNextSet;
// Counts releases of identifiers that are not in gSets, such as a second release of the same one.
int gBadRelease;

Bool
AddItem(MemPool *mp, uint32_t cur, uint32_t item, uint32_t *out)
{
   (void)mp;
   // The first item creates the set; later items keep the identifier, so the node's value stays
   // the same from then on.
   if (cur == 0) {
      cur = ++gNextSet;
   }
   gSets[cur].insert(item);
   *out = cur;
   return TRUE;
}

Bool
RemoveItem(MemPool *mp, uint32_t cur, uint32_t item, uint32_t *out)
{
   (void)mp;
   auto s = gSets.find(cur);
   // FALSE tells AARemoveFrom to leave the node's value and the counts alone.
   if (cur == 0 || s == gSets.end()) {
      return FALSE;
   }
   auto it = s->second.find(item);
   if (it == s->second.end()) {
      return FALSE;
   }
   // Erasing by iterator drops a single copy; erasing by value would drop every equal item.
   s->second.erase(it);
   // An emptied set is deleted here and the value goes back to the default 0, which the tree does
   // not release. Keeping the identifier would lead to a bad release later.
   if (s->second.empty()) {
      gSets.erase(s);
      cur = 0;
   }
   *out = cur;
   return TRUE;
}

Bool
CloneItems(MemPool *mp, uint32_t val, uint32_t *out)
{
   (void)mp;
   uint32_t id = ++gNextSet;
   // Inserting into a std::map leaves references to other elements valid, so source and
   // destination can be used in one statement. The default 0 does not get here, because the tree
   // shares it without cloning.
   gSets[id] = gSets.at(val);
   *out = id;
   return TRUE;
}

void
FreeItems(MemPool *mp, uint32_t val)
{
   (void)mp;
   // Erasing by key returns how many entries went, which is 0 for an identifier that is unknown or
   // already released.
   if (gSets.erase(val) != 1) {
      gBadRelease++;
   }
}

const std::multiset<uint32_t> &
Items(const HstNode *n)
{
   // Static, because the function returns a reference to it.
   static const std::multiset<uint32_t> none;
   // at() throws for an identifier that has no set, where operator[] would quietly create an empty
   // one.
   return n->val == 0 ? none : gSets.at(n->val);
}

/* Every node's auxInt equals the items in its subtree; returns that count. */
int
CheckCounts(const Hstree *t, const HstNode *n, bool *ok)
{
   // The sum is built from the stored items and not from the children's auxInt, so it is an
   // independent check. ok is only ever set to false; the caller starts it as true.
   int sum = (int)Items(n).size();
   for (int i = 0; i < HST_GetNumChildren(t, n); i++) {
      HstNode *c = HST_GetChild(t, n, i);
      if (HST_GetParent(t, c) != n) {
         *ok = false;
      }
      sum += CheckCounts(t, c, ok);
   }
   if (sum != n->auxInt) {
      *ok = false;
   }
   return sum;
}

class HstTest : public PoolParamTest {
protected:
   void SetUp() override
   {
      PoolParamTest::SetUp();
      // The tables are globals and would otherwise carry entries over from the test before.
      gFreed.clear();
      gSets.clear();
      gBadRelease = 0;
   }

   /* An array-aware tree as the callback tree sets it up: "/" and default 0. */
   void InitAA(HSTAAtree *aa)
   {
      // Handle 0 leaves _tree NULL, which HST_CreateTreeData asserts. The record belongs to the
      // caller, so HST_FreeTree must not free it.
      HST_InitTreeRecord(&aa->tree, Pool(), 0);
      ASSERT_TRUE(HST_CreateTreeData(&aa->tree, '/', 0, 2, 2));
      // Installed after HST_InitTreeRecord, which clears the free functions.
      HST_SetMpFreeValFn(&aa->tree, FreeItems);
      aa->cloneValFn = CloneItems;
      aa->addItemFn = AddItem;
      aa->removeItemFn = RemoveItem;
   }
};

TEST_P(HstTest, InsertAndFindFullKeys)
{
   // The default 7 differs from the values inserted below, so a node made along a path can be told
   // apart.
   Hstree *t = HST_AllocTreeEx(Pool(), '/', 7, 2, 2);
   ASSERT_NE(t, nullptr);
   EXPECT_EQ(HST_GetSize(t), 1);
   HstNode *b = HST_Insert(t, "/a/b/", 5);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(HST_GetVal(t, b), 5u);
   EXPECT_STREQ(HST_GetKey(t, b), "b");
   HstNode *a = HST_GetParent(t, b);
   EXPECT_STREQ(HST_GetKey(t, a), "a");
   EXPECT_EQ(HST_GetVal(t, a), 7u);
   EXPECT_EQ(HST_GetParent(t, a), HST_GetRoot(t));
   EXPECT_EQ(HST_GetParent(t, HST_GetRoot(t)), nullptr);
   EXPECT_EQ(HST_Find(t, "/a/b"), b);
   // A failed lookup creates nothing, as the size of 3 below confirms: root, a and b.
   EXPECT_EQ(HST_Find(t, "/a/c/"), nullptr);
   EXPECT_EQ(HST_Find(t, "/"), HST_GetRoot(t));
   EXPECT_EQ(HST_GetSize(t), 3);
   // The separator alone has no components, so the value lands on the root.
   EXPECT_EQ(HST_Insert(t, "/", 9), HST_GetRoot(t));
   EXPECT_EQ(HST_GetVal(t, HST_GetRoot(t)), 9u);
   /* Two separators in a row name a child with an empty key. */
   HstNode *e = HST_Insert(t, "/a//x", 1);
   EXPECT_STREQ(HST_GetKey(t, HST_GetParent(t, e)), "");
   EXPECT_EQ(HST_Find(t, "/a//x/"), e);
   // The two new nodes are the child with the empty key and x; a was there already.
   EXPECT_EQ(HST_GetSize(t), 5);
   /* Inserting an existing key overwrites the value and makes no node. */
   EXPECT_EQ(HST_Insert(t, "/a/b/", 6), b);
   EXPECT_EQ(HST_GetSize(t), 5);
   HST_FreeTree(t);
}

TEST_P(HstTest, ChildrenInByteOrder)
{
   // Room for one child and growth by one make the array grow while the five children go in.
   Hstree *t = HST_AllocTreeEx(Pool(), '/', 0, 1, 1);
   HstNode *vm = HST_Insert(t, "/vm/", 0);
   for (const char *k : { "#2", "#10", "#", "b", "A" }) {
      HST_InsertChild(t, vm, k, 0);
   }
   std::vector<std::string> keys;
   for (int i = 0; i < HST_GetNumChildren(t, vm); i++) {
      keys.push_back(HST_GetKey(t, HST_GetChild(t, vm, i)));
   }
   // Bytes are compared, not numbers, so "#10" comes before "#2". "#" comes before the keys it is
   // a prefix of, which the propagation to index siblings builds on.
   EXPECT_EQ(keys, (std::vector<std::string>{ "#", "#10", "#2", "A", "b" }));
   EXPECT_EQ(HST_GetChild(t, vm, 5), nullptr);
   // Node b never had a child, so this and the next check take the path without a child array.
   EXPECT_EQ(HST_GetNumChildren(t, HST_FindChild(t, vm, "b")), 0);
   EXPECT_EQ(HST_GetChild(t, HST_FindChild(t, vm, "b"), 0), nullptr);
   EXPECT_EQ(HST_FindChild(t, vm, "#1"), nullptr);
   HST_FreeTree(t);
}

TEST_P(HstTest, RemoveAndCloneSubtrees)
{
   Hstree *t = HST_AllocTreeEx(Pool(), '/', 0, 2, 2);
   HST_SetFreeValFn(t, FreeVal);
   // The values 11 and 12 serve twice: FreeVal records them as numbers and CloneItems looks them
   // up as identifiers in gSets.
   HST_Insert(t, "/vm/#/cfg/", 11);
   HST_Insert(t, "/vm/#/dev/a/", 12);
   HstNode *rep = HST_Find(t, "/vm/#/");
   // The plain functions do not maintain auxInt; it is set by hand to show that cloning carries it
   // over.
   rep->auxInt = 2;
   HstNode *vm = HST_Find(t, "/vm/");
   // Moves new identifiers away from 11 and 12, so a clone cannot be mistaken for its source.
   gNextSet = 100;
   gSets[11] = { 1 };
   gSets[12] = { 2 };
   HstNode *c = HST_CloneSubtree(t, rep, CloneItems, "#4", vm);
   ASSERT_NE(c, nullptr);
   EXPECT_STREQ(HST_GetKey(t, c), "#4");
   EXPECT_EQ(c->auxInt, 2);
   EXPECT_EQ(HST_GetVal(t, c), 0u);   /* the default value is shared, not cloned */
   HstNode *cfg = HST_Find(t, "/vm/#4/cfg/");
   ASSERT_NE(cfg, nullptr);
   EXPECT_NE(HST_GetVal(t, cfg), 11u);
   EXPECT_EQ(gSets.at(HST_GetVal(t, cfg)), (std::multiset<uint32_t>{ 1 }));
   // Root and vm, plus two subtrees of four nodes: the array component, cfg, dev and a.
   EXPECT_EQ(HST_GetSize(t), 1 + 1 + 2 * 4);

   HST_RemoveSubtree(t, rep);
   // Sorted because the order of release is not part of what is tested.
   std::sort(gFreed.begin(), gFreed.end());
   // The nodes # and dev hold the default 0, so they add nothing to the list.
   EXPECT_EQ(gFreed, (std::vector<uint32_t>{ 11, 12 }));
   EXPECT_EQ(HST_Find(t, "/vm/#/"), nullptr);
   EXPECT_NE(HST_Find(t, "/vm/#4/dev/a/"), nullptr);
   EXPECT_EQ(HST_GetSize(t), 1 + 1 + 4);
   EXPECT_EQ(HST_GetNumChildren(t, vm), 1);
   HST_FreeTree(t);
   // The two values from the representative and the two clones below #4, one release for each.
   EXPECT_EQ(gFreed.size(), 4u);
}

/*
 * Random inserts and subtree removals on short paths, compared with a map
 * from component lists to values (intermediate nodes hold the default).
 */
TEST_P(HstTest, MatchesMapUnderRandomOperations)
{
   typedef std::vector<std::string> Path;
   Hstree *t = HST_AllocTreeEx(Pool(), '/', 99, 1, 2);
   std::map<Path, uint32_t> model;
   std::mt19937 rng(5);
   // "#1" is a prefix of "#10", and the empty string gives doubled separators in the key.
   const char *alphabet[] = { "a", "b", "#", "#1", "#10", "" };
   auto randomPath = [&] {
      Path p;
      // Paths have one to three components. The generator has a fixed seed, so a failing step can
      // be repeated.
      for (int i = 0, n = 1 + rng() % 3; i < n; i++) {
         p.push_back(alphabet[rng() % 6]);
      }
      return p;
   };
   auto text = [](const Path &p) {
      std::string s = "/";
      for (auto &c : p) {
         // The separator after the last component matters: {"a", ""} becomes "/a//", whereas "/a/"
         // would name just a.
         s += c + "/";
      }
      return s;
   };
   // A std::function, so that the lambda can call itself by name.
   std::function<void(const HstNode *, Path &, std::map<Path, uint32_t> &)> walk =
      [&](const HstNode *n, Path &p, std::map<Path, uint32_t> &out) {
         for (int i = 0; i < HST_GetNumChildren(t, n); i++) {
            HstNode *c = HST_GetChild(t, n, i);
            p.push_back(HST_GetKey(t, c));
            out[p] = HST_GetVal(t, c);
            walk(c, p, out);
            p.pop_back();
         }
      };
   for (int step = 0; step < 3000; step++) {
      Path p = randomPath();
      if (rng() % 3 != 0) {
         uint32_t v = (uint32_t)step;
         ASSERT_NE(HST_Insert(t, text(p).c_str(), v), nullptr);
         // emplace leaves an existing entry alone, just as HST_Insert keeps the value of a node it
         // merely passes through.
         for (size_t i = 1; i < p.size(); i++) {
            model.emplace(Path(p.begin(), p.begin() + i), 99);
         }
         model[p] = v;
      } else {
         HstNode *n = HST_Find(t, text(p).c_str());
         ASSERT_EQ(n != NULL, model.count(p) > 0);
         if (n != NULL) {
            HST_RemoveSubtree(t, n);
            // Vectors sort lexicographically, so p and the paths below it form one run that starts
            // at lower_bound. The size test comes before std::equal, which would otherwise read
            // past the end of a shorter path.
            for (auto it = model.lower_bound(p); it != model.end() &&
                 it->first.size() >= p.size() &&
                 std::equal(p.begin(), p.end(), it->first.begin()); ) {
               it = model.erase(it);
            }
         }
      }
      std::map<Path, uint32_t> got;
      Path scratch;
      walk(HST_GetRoot(t), scratch, got);
      ASSERT_EQ(got, model) << "step " << step;
      // The model has no entry for the root, hence the extra 1.
      ASSERT_EQ(HST_GetSize(t), (int)model.size() + 1);
   }
   HST_FreeTree(t);
}

TEST(HstaaNames, ArrayComponents)
{
   // "###" is an index of "##", because anything after two signs makes one, while "a#1" is an
   // ordinary name since the sign must come first.
   struct { const char *s; const char *rep; Bool isRep; } cases[] = {
      { "#", NULL, TRUE }, { "##", NULL, TRUE }, { "#x", "#", FALSE }, { "#12", "#", FALSE },
      { "##x", "##", FALSE }, { "###", "##", FALSE }, { "a#1", NULL, FALSE }, { "", NULL, FALSE },
   };
   for (auto &c : cases) {
      const char *rep = HSTAA_GetArrayRep(c.s);
      if (c.rep == NULL) {
         EXPECT_EQ(rep, nullptr) << c.s;
      } else {
         EXPECT_STREQ(rep, c.rep) << c.s;
      }
      EXPECT_EQ(HSTAA_IsArrayRep(c.s), c.isRep) << c.s;
      EXPECT_EQ(HSTAA_IsArrayIndex(c.s), c.rep != NULL) << c.s;
   }
}

TEST_P(HstTest, IndexMatchesItsRepresentative)
{
   HSTAAtree aa;
   InitAA(&aa);
   HstNode *x = HSTAA_Insert(&aa, "/vm/#/x/", 1);
   ASSERT_NE(x, nullptr);
   Bool full = FALSE;
   // There is no node #7, so the lookup falls back to # and reaches the very node inserted above.
   EXPECT_EQ(HSTAA_FindPrefix(&aa, "/vm/#7/x/", &full), x);
   EXPECT_TRUE(full);
   // Neither # nor its fallback has a child y, so the walk stops at #, the parent of x.
   EXPECT_EQ(HSTAA_FindPrefix(&aa, "/vm/#7/y/z/", &full), HST_GetParent(&aa.tree, x));
   EXPECT_FALSE(full);
   EXPECT_EQ(HSTAA_FindPrefix(&aa, "/", &full), HST_GetRoot(&aa.tree));
   EXPECT_TRUE(full);
   // Still 1: lookups through an index create no nodes and no copies.
   EXPECT_EQ(HSTAA_GetSubtreeValCount(&aa, HST_GetRoot(&aa.tree)), 1);
   HST_FreeTree(&aa.tree);
   EXPECT_TRUE(gSets.empty());
}

/* An index node is a clone of its representative plus its own items, and goes when it adds nothing. */
TEST_P(HstTest, IndexNodesClonedAndPruned)
{
   HSTAAtree aa;
   InitAA(&aa);
   Hstree *t = &aa.tree;
   HSTAA_Insert(&aa, "/vm/#/x/", 1);
   HstNode *x7 = HSTAA_Insert(&aa, "/vm/#7/x/", 2);
   ASSERT_NE(x7, nullptr);
   EXPECT_EQ(Items(x7), (std::multiset<uint32_t>{ 1, 2 }));
   // One item below # and two below #7, the cloned 1 and its own 2.
   EXPECT_EQ(HSTAA_GetSubtreeValCount(&aa, HST_Find(t, "/vm/")), 3);

   EXPECT_TRUE(HSTAA_Remove(&aa, "/vm/#7/x/", 2));
   // Without item 2 the count of #7 equals that of #, so the index is pruned and vm is left with
   // 1.
   EXPECT_EQ(HST_Find(t, "/vm/#7/"), nullptr);
   EXPECT_EQ(HSTAA_GetSubtreeValCount(&aa, HST_Find(t, "/vm/")), 1);
   EXPECT_TRUE(HSTAA_Remove(&aa, "/vm/#/x/", 1));
   // Taking the last item empties x, # and vm in turn, and each is removed as the recursion
   // returns.
   EXPECT_EQ(HST_Find(t, "/vm/"), nullptr);
   EXPECT_EQ(HST_GetSize(t), 1);
   EXPECT_EQ(HSTAA_GetSubtreeValCount(&aa, HST_GetRoot(t)), 0);
   EXPECT_TRUE(gSets.empty());
   /* Removing what is not there changes nothing. */
   EXPECT_TRUE(HSTAA_Remove(&aa, "/vm/#/x/", 1));
   EXPECT_EQ(HST_GetSize(t), 1);
   HST_FreeTree(t);
   EXPECT_EQ(gBadRelease, 0);
}

TEST_P(HstTest, AdditionUnderRepresentativeReachesIndexes)
{
   HSTAAtree aa;
   InitAA(&aa);
   Hstree *t = &aa.tree;
   // No representative exists yet, so #1 and #2 start as plain nodes and not as clones.
   HSTAA_Insert(&aa, "/vm/#1/a/", 10);
   HSTAA_Insert(&aa, "/vm/#2/b/", 20);
   // The key ends at the representative, so the item is stored in the sibling nodes themselves and
   // not below them.
   HSTAA_Insert(&aa, "/vm/#/", 5);
   EXPECT_EQ(Items(HST_Find(t, "/vm/#1/")), (std::multiset<uint32_t>{ 5 }));
   EXPECT_EQ(Items(HST_Find(t, "/vm/#2/")), (std::multiset<uint32_t>{ 5 }));
   EXPECT_EQ(HSTAA_GetSubtreeValCount(&aa, HST_Find(t, "/vm/#1/")), 2);
   // The items 10 and 20, plus 5 in each of #, #1 and #2.
   EXPECT_EQ(HSTAA_GetSubtreeValCount(&aa, HST_Find(t, "/vm/")), 5);
   /* And removal there takes it from them too. */
   HSTAA_Remove(&aa, "/vm/#/", 5);
   EXPECT_EQ(Items(HST_Find(t, "/vm/#1/")), std::multiset<uint32_t>());
   // The nodes #1 and #2 keep their own items 10 and 20, so they stay when # goes.
   EXPECT_EQ(HSTAA_GetSubtreeValCount(&aa, HST_Find(t, "/vm/")), 2);
   EXPECT_EQ(HST_Find(t, "/vm/#/"), nullptr);
   bool ok = true;
   CheckCounts(t, HST_GetRoot(t), &ok);
   EXPECT_TRUE(ok);
   HST_FreeTree(t);
   EXPECT_TRUE(gSets.empty());
   EXPECT_EQ(gBadRelease, 0);
}

/*
 * Random registrations and removals on keys with array components at two
 * levels.  What a concrete path finds must be everything registered on a
 * key that matches it (each index component by itself or by its
 * representative), counts must add up, and emptying everything must leave
 * the bare root and no item set behind.
 */
TEST_P(HstTest, ArrayAwareMatchesModelUnderRandomOperations)
{
   HSTAAtree aa;
   InitAA(&aa);
   Hstree *t = &aa.tree;
   typedef std::vector<std::string> Path;
   // A list and not a set: the same key and item may be registered several times, and each removal
   // takes back one registration.
   std::vector<std::pair<Path, uint32_t>> registered;
   /* The same registrations by key: a query looks at each of the few keys once. */
   std::map<Path, std::multiset<uint32_t>> byKey;
   std::mt19937 rng(11);
   const char *l2[] = { "#", "#1", "#2" };
   const char *l3[] = { "x", "y" };
   const char *l4[] = { "#", "#3" };
   auto text = [](const Path &p) {
      std::string s = "/";
      for (auto &c : p) {
         s += c + "/";
      }
      return s;
   };
   auto matches = [](const Path &reg, const Path &q) {
      if (reg.size() != q.size()) {
         return false;
      }
      for (size_t i = 0; i < q.size(); i++) {
         const char *rep = HSTAA_GetArrayRep(q[i].c_str());
         // One-sided on purpose: a registration on # matches the query #1, but a registration on
         // #1 does not match #2 or #5.
         if (reg[i] != q[i] && !(rep != NULL && reg[i] == rep)) {
            return false;
         }
      }
      return true;
   };
   for (int step = 0; step < 1500; step++) {
      // Additions are somewhat more likely than removals, so the tree fills up while pruning still
      // happens often.
      if (registered.empty() || rng() % 100 < 60) {
         Path p{ "vm", l2[rng() % 3], l3[rng() % 2] };
         // About half of the keys stop at the third level, so items also sit on nodes that have
         // children.
         if (rng() % 2) {
            p.push_back(l4[rng() % 2]);
         }
         // With six item numbers, duplicates on the same key are frequent.
         uint32_t item = 1 + rng() % 6;
         ASSERT_NE(HSTAA_Insert(&aa, text(p).c_str(), item), nullptr);
         registered.emplace_back(p, item);
         byKey[p].insert(item);
      } else {
         size_t i = rng() % registered.size();
         ASSERT_TRUE(HSTAA_Remove(&aa, text(registered[i].first).c_str(), registered[i].second));
         std::multiset<uint32_t> &items = byKey.at(registered[i].first);
         items.erase(items.find(registered[i].second));
         registered.erase(registered.begin() + i);
      }
      bool ok = true;
      int total = CheckCounts(t, HST_GetRoot(t), &ok);
      ASSERT_TRUE(ok) << "step " << step;
      // Index nodes repeat the items of their representative, so the tree can hold more items than
      // were registered.
      ASSERT_GE(total, (int)registered.size());
      // "#5" here and "#4" below are not registered by the loop, so they can match only through a
      // representative.
      for (const char *a : { "#1", "#2", "#5" }) {
         for (const char *b : l3) {
            for (const char *c : { "", "#3", "#4" }) {
               Path q{ "vm", a, b };
               if (*c) {
                  q.push_back(c);
               }
               // Both sides as sorted lists: equal lists, equal multisets.
               std::vector<uint32_t> want;
               for (auto &k : byKey) {
                  if (matches(k.first, q)) {
                     want.insert(want.end(), k.second.begin(), k.second.end());
                  }
               }
               std::sort(want.begin(), want.end());
               Bool full = FALSE;
               HstNode *n = HSTAA_FindPrefix(&aa, text(q).c_str(), &full);
               std::vector<uint32_t> got;
               // Without a full match got stays empty, and then the model must not expect anything
               // either.
               if (full) {
                  // Both calls return a reference to the same set, so the two iterators belong
                  // together.
                  got.assign(Items(n).begin(), Items(n).end());
               }
               ASSERT_EQ(got, want) << "step " << step << " " << text(q);
            }
         }
      }
   }
   // Emptying the tree through HSTAA_Remove, not HST_FreeTree, checks that pruning alone gets back
   // to the bare root.
   while (!registered.empty()) {
      ASSERT_TRUE(HSTAA_Remove(&aa, text(registered.back().first).c_str(), registered.back().second));
      registered.pop_back();
   }
   EXPECT_EQ(HST_GetSize(t), 1);
   EXPECT_TRUE(gSets.empty());
   HST_FreeTree(t);
   EXPECT_EQ(gBadRelease, 0);
}

// Runs each TEST_P above twice, once on a private pool and once on a shared one.
INSTANTIATE_TEST_SUITE_P(Kinds, HstTest,
                         testing::Values(PoolKind::Private, PoolKind::Shared), PoolKindName);

TEST(HstSharedPool, FreeingReturnsAllMemory)
{
   SharedRegion region(1 << 20);
   uint32_t before = 0;
   // Measured before the tree exists. The record comes from the pool as well, so HST_FreeTree has
   // to return that too for the figures to agree.
   ASSERT_TRUE(SHCheck(region.Heap(), &before, NULL));
   Hstree *t = HST_AllocTreeEx(region.Pool(), '/', 0, 2, 3);
   for (int i = 0; i < 200; i++) {
      // Spreads 200 leaves over seven parents, 0 to 6. Parent 3 gets 3, 10 and so on up to 199,
      // which makes 29 leaves for the subtree removal below.
      std::string k = "/h/" + std::to_string(i % 7) + "/" + std::to_string(i) + "/";
      HST_Insert(t, k.c_str(), (uint32_t)i);
   }
   HST_RemoveSubtree(t, HST_Find(t, "/h/3/"));
   HST_FreeTree(t);
   uint32_t after = 0;
   ASSERT_TRUE(SHCheck(region.Heap(), &after, NULL));
   EXPECT_EQ(after, before);
}

/* A second process mapping the region elsewhere finds a registration through the tree. */
TEST(HstSharedPool, SecondProcessUsesTheTree)
{
   SharedRegion region(1 << 20);
   // This is a plain TEST, so HstTest::SetUp does not run and the table is cleared by hand.
   gSets.clear();
   HSTAAtree aa;
   HST_InitTreeRecord(&aa.tree, region.Pool(), 0);
   ASSERT_TRUE(HST_CreateTreeData(&aa.tree, '/', 0, 10, 10));
   aa.cloneValFn = CloneItems;
   aa.addItemFn = AddItem;
   aa.removeItemFn = RemoveItem;
   HSTAA_Insert(&aa, "/vm/#/cfg/", 3);
   // A handle means the same in both mappings, so the slot in the region's header is enough for
   // the other process to find the tree.
   region.Hdr()->slots[0] = HST_GetTreeDataHandle(&aa.tree);

   int rc = RunInChild([&] {
      char *base = region.Map();
      MemPool mp;
      region.Attach(base, &mp);
      // Copies the hooks. The embedded record still refers to the first mapping, so the next line
      // rebuilds it over this process's pool.
      HSTAAtree other = aa;
      HST_InitTreeRecord(&other.tree, &mp, ((SharedMapHdr *)base)->slots[0]);
      Bool full = FALSE;
      HstNode *n = HSTAA_FindPrefix(&other, "/vm/#12/cfg/", &full);
      if (!full || HSTAA_GetSubtreeValCount(&other, n) != 1) {
         return 1;
      }
      // The insertion clones # as #12 in shared memory and adds 4 to it. The return codes tell a
      // failed lookup, 1, from a failed insertion, 2.
      return HSTAA_Insert(&other, "/vm/#12/cfg/", 4) != NULL ? 0 : 2;
   });
   ASSERT_EQ(rc, 0);
   // HST_Find does not fall back to a representative, so a hit proves that the other process
   // created #12.
   HstNode *n = HST_Find(&aa.tree, "/vm/#12/cfg/");
   ASSERT_NE(n, nullptr);
   // Only counts are compared: they live in the nodes, whereas gSets is ordinary memory of each
   // process and lacks the sets made in the other.
   EXPECT_EQ(HSTAA_GetSubtreeValCount(&aa, n), 2);
   // One item below # and two below #12.
   EXPECT_EQ(HSTAA_GetSubtreeValCount(&aa, HST_GetRoot(&aa.tree)), 3);
   HST_FreeTree(&aa.tree);
}

TEST(HstDeath, ContractViolations)
{
   Hstree *t = HST_AllocTree('/', 0, 1, 1);
   // The statement of a death test runs in a child process, so t is still intact for the checks
   // that follow.
   EXPECT_DEATH(HST_Insert(t, "a/b", 1), "ASSERT");
   EXPECT_DEATH(HST_Find(t, "a"), "ASSERT");
   // The tree already has its data.
   EXPECT_DEATH(HST_CreateTreeData(t, '/', 0, 1, 1), "ASSERT");
   // An initial child capacity of 0 is refused.
   EXPECT_DEATH(HST_AllocTree('/', 0, 0, 1), "ASSERT");
   EXPECT_DEATH(HST_GetChild(t, HST_GetRoot(t), -1), "ASSERT");
   EXPECT_DEATH(HST_RemoveSubtree(t, HST_GetRoot(t)), "ASSERT");
   HST_FreeTree(t);
   // Freeing NULL is allowed and must return quietly, unlike the calls above.
   HST_FreeTree(NULL);
}

}  // namespace

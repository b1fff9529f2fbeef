/*
 * Path-info and lookup tables: the documented orderings and growth steps,
 * exact prefix lookup at key boundaries, and a randomized run against plain
 * containers.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tarnsecure/pathInfo.h"

namespace {

// Drives the path table and the lookup table through their C functions on a heap-backed MemPool,
// and checks layout and lookup answers against hand-worked values or a std::map. The fixture sets
// up a new pool for each test, and a test allocates and frees its own tables on it. Paths() reads
// the entries in storage order and CheckInvariants() verifies the grouping by depth, so tests can
// look at the array itself as well as at what the lookups return.
class TablesTest : public ::testing::Test {
protected:
   void SetUp() override { MemPool_InitOnStdHeap(&mp_); }

   std::vector<std::string> Paths(PathInfoTable *t)
   {
      std::vector<std::string> out;
      // The handle is resolved on each call and not kept, because an insert may have grown the
      // array in between.
      PathInformation *e = MEMPOOL_H2P(&mp_, PathInformation, t->pathInfoH);
      for (int32_t i = 0; i < t->currSize; i++) {
         out.push_back(PathInfoTableGetPath(&e[i], &mp_));
      }
      return out;
   }

   /* Every group contiguous with consistent dPos/dLength. */
   void CheckInvariants(PathInfoTable *t)
   {
      PathInformation *e = MEMPOOL_H2P(&mp_, PathInformation, t->pathInfoH);
      int32_t i = 0;
      while (i < t->currSize) {
         // A group is a run of entries of equal depth. Each entry carries the run's length in
         // dLength and its own offset in dPos, so the walk can jump from group to group.
         int32_t len = e[i].dLength;
         // A length of zero would keep the loop on the same index for good, and one past currSize
         // would read beyond the entries, so both checks are ASSERTs that leave the helper.
         ASSERT_GT(len, 0);
         ASSERT_LE(i + len, t->currSize);
         for (int32_t k = 0; k < len; k++) {
            EXPECT_EQ(e[i].depth, e[i + k].depth);
            EXPECT_EQ(k, e[i + k].dPos);
            EXPECT_EQ(len, e[i + k].dLength);
            if (k > 0) {
               // Equal is allowed here because case variants such as "/vm/#a/" and "/vm/#A/" are
               // separate entries that compare as 0.
               EXPECT_LE(strcasecmp(PathInfoTableGetPath(&e[i + k - 1], &mp_),
                                    PathInfoTableGetPath(&e[i + k], &mp_)), 0);
            }
         }
         // Strictly deeper, so a depth can't be split over two groups.
         if (i + len < t->currSize) {
            EXPECT_LT(e[i].depth, e[i + len].depth);
         }
         i += len;
      }
   }

   MemPool mp_;
};

TEST_F(TablesTest, InsertOrdersByDepthThenIgnoringCase)
{
   PathInfoTable t;
   // Room for one entry only, so the inserts below also exercise growth.
   ASSERT_TRUE(PathInfoTableAlloc(&t, 1, &mp_));
   EXPECT_GE(PathInfoTableInsert(&t, "/vm/#b/", 1, &mp_), 0);
   EXPECT_GE(PathInfoTableInsert(&t, "/vm/#a/", 2, &mp_), 0);
   EXPECT_GE(PathInfoTableInsert(&t, "/a/b/c/", 3, &mp_), 0);
   EXPECT_EQ(4, PathInfoTableInsert(&t, "/x/", 4, &mp_) + 4);  /* depth 2 goes first: index 0 */
   // Shallow paths come first. Among the two of equal depth "#a" precedes "#b" although it was
   // inserted later.
   EXPECT_EQ((std::vector<std::string>{"/x/", "/vm/#a/", "/vm/#b/", "/a/b/c/"}), Paths(&t));
   EXPECT_GE(t.maxSize, 4);
   CheckInvariants(&t);
   PathInformation *e = MEMPOOL_H2P(&mp_, PathInformation, t.pathInfoH);
   // The pair at indexes 1 and 2 forms one group with dPos 0 and 1 and dLength 2, while "/a/b/c/"
   // is a group of its own.
   EXPECT_EQ(0, e[1].dPos);
   EXPECT_EQ(2, e[1].dLength);
   EXPECT_EQ(1, e[2].dPos);
   EXPECT_EQ(0, e[3].dPos);
   EXPECT_EQ(1, e[3].dLength);

   int32_t len = 0, idx = -1;
   // "/vm/#A/cfg/" has no entry, but its prefix matches "/vm/#a/" when case is ignored. len is the
   // length of that prefix, 7 characters, and idx is its place in the array.
   PathInformation *hit = PathInfoTableFind(&t, "/vm/#A/cfg/", &len, &idx, &mp_);
   ASSERT_NE(nullptr, hit);
   EXPECT_EQ(2u, hit->data);
   EXPECT_EQ(7, len);
   EXPECT_EQ(1, idx);
   /* The exact lookup does not ignore case. */
   EXPECT_EQ(nullptr, PathInfoTableFindExact(&t, "/vm/#A/cfg/", nullptr, nullptr, &mp_));
   // A path already in the table is refused with -1.
   EXPECT_EQ(-1, PathInfoTableInsert(&t, "/vm/#a/", 9, &mp_));
   PathInfoTableFree(&t, &mp_);
   EXPECT_EQ(0, t.maxSize);
}

TEST_F(TablesTest, FindTakesTheDeepestPrefixAndExactStopsAtKeyBoundaries)
{
   PathInfoTable t;
   PathInfoTableAlloc(&t, 4, &mp_);
   // The root entry is a prefix of every path that starts with a slash, so such a lookup has at
   // least this to fall back on.
   PathInfoTableInsert(&t, "/", 0, &mp_);
   PathInfoTableInsert(&t, "/vm/", 1, &mp_);
   PathInfoTableInsert(&t, "/vm/#a/", 2, &mp_);
   PathInfoTableInsert(&t, "/vm/#1/", 3, &mp_);
   EXPECT_EQ(2u, PathInfoTableFind(&t, "/vm/#a/x", nullptr, nullptr, &mp_)->data);
   EXPECT_EQ(1u, PathInfoTableFind(&t, "/vm/#c/x", nullptr, nullptr, &mp_)->data);
   PathInfoTableInsert(&t, "/vm/#A/", 4, &mp_);  /* a case variant is a separate entry */
   CheckInvariants(&t);

   // "/vm/#10/x/" must not match "/vm/#1/" in the middle of a key, so it falls back to "/vm/" with
   // length 4. "/vm/#1" does the same because it lacks the closing slash of the stored path, and
   // "/VM/#a/" differs in case and gets only the root.
   struct Case { const char *path; int data; int len; } cases[] = {
      {"/vm/#a/x/", 2, 7}, {"/vm/#A/x/", 4, 7}, {"/vm/#10/x/", 1, 4}, {"/vm/#1/", 3, 7},
      {"/VM/#a/", 0, 1},   {"/other/", 0, 1},   {"/vm/#1", 1, 4},
   };
   for (const Case &c : cases) {
      int32_t len = -1;
      PathInformation *hit = PathInfoTableFindExact(&t, c.path, &len, nullptr, &mp_);
      ASSERT_NE(nullptr, hit) << c.path;
      EXPECT_EQ((uint32_t)c.data, hit->data) << c.path;
      EXPECT_EQ(c.len, len) << c.path;
   }
   // Without a leading slash not even the root entry is a prefix.
   EXPECT_EQ(nullptr, PathInfoTableFindExact(&t, "no-slash", nullptr, nullptr, &mp_));
   PathInfoTableFree(&t, &mp_);
}

TEST_F(TablesTest, DeletingTheEntryJustReturnedKeepsTheIteration)
{
   PathInfoTable t;
   PathInfoTableAlloc(&t, 2, &mp_);
   for (const char *p : {"/a/", "/b/", "/c/", "/a/b/"}) {
      PathInfoTableInsert(&t, p, 0, &mp_);
   }
   std::vector<std::string> seen;
   PathInfoTableStartIter(&t);
   int32_t idx;
   for (PathInformation *e; (e = PathInfoTableGetNext(&t, &idx, &mp_)) != nullptr;) {
      seen.push_back(PathInfoTableGetPath(e, &mp_));
      if (seen.back() == "/b/") {
         // The delete closes the gap, so "/c/" moves down into index 1, which was just visited.
         // Unless the iterator allows for that, "/c/" would be missing from seen.
         PathInfoTableDelete(&t, idx, &mp_);
      }
   }
   EXPECT_EQ((std::vector<std::string>{"/a/", "/b/", "/c/", "/a/b/"}), seen);
   EXPECT_EQ((std::vector<std::string>{"/a/", "/c/", "/a/b/"}), Paths(&t));
   CheckInvariants(&t);
   PathInfoTableFree(&t, &mp_);
}

TEST_F(TablesTest, RandomOperationsMatchAPlainMap)
{
   // The fixed seed gives the same sequence of operations on every run, so a failure can be
   // repeated.
   std::mt19937 rng(7);
   // The keys are chosen to collide: "a" and "A" differ only in case, and "#1" is the beginning of
   // "#10".
   const char *keys[] = {"a", "A", "b", "#1", "#10", "#a", "x"};
   PathInfoTable t;
   PathInfoTableAlloc(&t, 1, &mp_);
   std::map<std::string, uint32_t> model;
   for (int step = 0; step < 3000; step++) {
      std::string p = "/";
      int depth = 1 + (int)(rng() % 3);
      for (int d = 0; d < depth; d++) {
         p += std::string(keys[rng() % 7]) + "/";
      }
      if (rng() % 3 != 0) {
         int32_t at = PathInfoTableInsert(&t, p.c_str(), (uint32_t)step, &mp_);
         // Insert must fail exactly when the model already has the path. emplace() likewise leaves
         // an existing value alone, so both sides keep the data of the first insert.
         EXPECT_EQ(model.count(p) != 0, at < 0);
         model.emplace(p, (uint32_t)step);
      } else if (!model.empty()) {
         // The size check at the end of the previous step ties currSize to the model, so a
         // non-empty model means the modulus is not zero.
         int32_t victim = (int32_t)(rng() % (uint32_t)t.currSize);
         PathInformation *e = MEMPOOL_H2P(&mp_, PathInformation, t.pathInfoH);
         // The path has to be read before the delete, since afterwards the index no longer stands
         // for this entry.
         model.erase(PathInfoTableGetPath(&e[victim], &mp_));
         PathInfoTableDelete(&t, victim, &mp_);
      }
      ASSERT_EQ(model.size(), (size_t)t.currSize);
      std::string q = p + "tail/";
      const std::pair<const std::string, uint32_t> *best = nullptr;
      for (const auto &kv : model) {
         // Stored paths end in a slash, so a plain string prefix is also a match at a key
         // boundary: "/#1/" is no prefix of "/#10/tail/".
         if (q.compare(0, kv.first.size(), kv.first) == 0 &&
             (best == nullptr || kv.first.size() > best->first.size())) {
            best = &kv;
         }
      }
      PathInformation *hit = PathInfoTableFindExact(&t, q.c_str(), nullptr, nullptr, &mp_);
      // An ASSERT, because hit is dereferenced below whenever the model found a prefix.
      ASSERT_EQ(best == nullptr, hit == nullptr) << q;
      if (best != nullptr) {
         EXPECT_EQ(best->second, hit->data) << q;
      }
   }
   CheckInvariants(&t);
   PathInfoTableFree(&t, &mp_);
}

TEST_F(TablesTest, LookupTableReusesFreeSlotsAndGrowsInSteps)
{
   LookupTable t;
   LookupTableAlloc(&t, 2, &mp_);
   for (uint32_t i = 0; i < 5; i++) {
      // Indexes are handed out in sequence while no slot is free, also past the initial capacity
      // of 2.
      EXPECT_EQ((int32_t)i, LookupTableInsert(&t, 100 + i, &mp_));
   }
   LookupTableDelete(&t, 2, &mp_);
   EXPECT_FALSE(LookupTableIsValidLoc(&t, 2, &mp_));
   // The freed slot 2 is filled again before the table is extended, so the size remains 5.
   EXPECT_EQ(2, LookupTableInsert(&t, 7, &mp_));
   EXPECT_EQ(5, LookupTableGetSize(&t));
   EXPECT_EQ(7u, LookupTableGet(&t, 2, &mp_)->data);
   LookupTableDelete(&t, 1, &mp_);
   std::vector<int32_t> seen;
   int32_t idx;
   LookupTableStartIter(&t);
   while (LookupTableGetNext(&t, &idx, &mp_) != nullptr) {
      seen.push_back(idx);
   }
   // Iteration passes over the freed slot 1 and sets idx to -1 when it runs out of entries.
   EXPECT_EQ((std::vector<int32_t>{0, 2, 3, 4}), seen);
   EXPECT_EQ(-1, idx);
   EXPECT_FALSE(LookupTableIsValidLoc(&t, 99, &mp_));
   LookupTableFree(&t, &mp_);

   LookupTable u;
   LookupTableAlloc(&u, 4, &mp_);
   // Inserting at location 10 extends the table to 11 slots. Slots 0 to 9 stay free, which is why
   // the next plain insert returns 0.
   LookupTableInsertLoc(&u, 10, 5, &mp_);
   EXPECT_EQ(11, u.currSize);
   EXPECT_EQ(14, u.maxSize);
   for (int32_t i = 0; i < 10; i++) {
      EXPECT_FALSE(LookupTableIsValidLoc(&u, i, &mp_));
   }
   EXPECT_EQ(0, LookupTableInsert(&u, 1, &mp_));
   LookupTableFree(&u, &mp_);
}

}  // namespace

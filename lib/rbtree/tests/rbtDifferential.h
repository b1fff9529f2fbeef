/*
 * A seeded random run of a pool red-black tree family against
 * std::multimap, shared by the tests of every key type.
 *
 * The adapter T supplies: typedef Key; Node *Insert(Key, uintptr_t id);
 * Remove(Node *); RemoveRange(Node *, Node *); Find, LowerBound, UpperBound
 * (Key); First(); Next(Node *); Prev(Node *, NULL for the last); Key
 * KeyOf(Node *); uintptr_t IdOf(Node *); int Size(); bool Valid() (the
 * red-black rules hold).  Ids are unique, so a node is told by its id.
 */
#ifndef QARSEN_RBTREE_TESTS_RBTDIFFERENTIAL_H
#define QARSEN_RBTREE_TESTS_RBTDIFFERENTIAL_H

#include <stdint.h>

#include <iterator>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "rbtree/rbtree.h"

inline RbtNode *
RbtN(const Rbtree *t, MemHandle h)
{
   return MEMPOOL_H2P(&t->mp, RbtNode, h);
}

/* Black height of the subtree at h, or -1 when a red-black rule or a link is broken. */
inline int
RbtCheckSubtree(const Rbtree *t, MemHandle h, MemHandle parentH)
{
   MemHandle nilH = t->_tree->nilH;
   if (h == nilH) {
      return 1;
   }
   RbtNode *n = RbtN(t, h);
   if (n->parentH != parentH) {
      return -1;
   }
   if (n->color == RBT_RED &&
       (RbtN(t, n->leftH)->color == RBT_RED || RbtN(t, n->rightH)->color == RBT_RED)) {
      return -1;
   }
   int l = RbtCheckSubtree(t, n->leftH, h);
   int r = RbtCheckSubtree(t, n->rightH, h);
   if (l < 0 || l != r) {
      return -1;
   }
   return l + (n->color == RBT_BLACK);
}

inline ::testing::AssertionResult
IsRedBlack(const Rbtree *t)
{
   RbtNode *nil = RbtN(t, t->_tree->nilH);
   if (nil->color != RBT_BLACK || nil->leftH != t->_tree->nilH || nil->rightH != t->_tree->nilH) {
      return ::testing::AssertionFailure() << "sentinel damaged";
   }
   if (RbtN(t, t->_tree->rootH)->color != RBT_BLACK) {
      return ::testing::AssertionFailure() << "red root";
   }
   if (RbtCheckSubtree(t, t->_tree->rootH, t->_tree->nilH) < 0) {
      return ::testing::AssertionFailure() << "red-black rule or parent link broken";
   }
   return ::testing::AssertionSuccess();
}

template <class T, class KeyGen>
void
RbtRunDifferential(T &t, KeyGen randomKey, uint32_t seed, int steps)
{
   typedef typename T::Key Key;
   typedef typename std::multimap<Key, uintptr_t>::iterator It;
   std::multimap<Key, uintptr_t> model;
   std::mt19937 rng(seed);
   uintptr_t nextId = 1;
   auto id = [](It it, It end) { return it == end ? (uintptr_t)0 : it->second; };
   auto nid = [&t](typename T::Node *n) { return n == NULL ? (uintptr_t)0 : t.IdOf(n); };
   for (int step = 0; step < steps; step++) {
      unsigned op = rng() % 100;
      if (model.empty() || op < 55) {
         Key k = randomKey(rng);
         ASSERT_NE(t.Insert(k, nextId), nullptr);
         model.emplace(k, nextId++);
      } else if (op < 95) {
         It it = model.begin();
         std::advance(it, rng() % model.size());
         typename T::Node *n = t.LowerBound(it->first);
         while (n != NULL && t.IdOf(n) != it->second) {
            n = t.Next(n);
         }
         ASSERT_NE(n, nullptr);
         t.Remove(n);
         model.erase(it);
      } else {
         /* A range between two bounds, sometimes open at the end. */
         Key a = randomKey(rng);
         Key b = randomKey(rng);
         if (b < a) {
            std::swap(a, b);
         }
         bool toEnd = rng() % 3 == 0;
         It first = model.lower_bound(a);
         It end = toEnd ? model.end() : model.upper_bound(b);
         typename T::Node *f = t.LowerBound(a);
         typename T::Node *e = toEnd ? NULL : t.UpperBound(b);
         ASSERT_EQ(nid(f), id(first, model.end()));
         ASSERT_EQ(nid(e), id(end, model.end()));
         t.RemoveRange(f, e);
         model.erase(first, end);
      }
      ASSERT_EQ(t.Size(), (int)model.size());
      if (step % 64 == 0 || model.size() < 16) {
         ASSERT_TRUE(t.Valid()) << "step " << step;
         auto it = model.begin();
         for (typename T::Node *n = t.First(); n != NULL; n = t.Next(n), ++it) {
            ASSERT_NE(it, model.end());
            ASSERT_EQ(t.IdOf(n), it->second);
            ASSERT_EQ(t.KeyOf(n), it->first);
         }
         ASSERT_EQ(it, model.end());
         auto rit = model.rbegin();
         for (typename T::Node *n = t.Prev(NULL); n != NULL; n = t.Prev(n), ++rit) {
            ASSERT_EQ(t.IdOf(n), rit->second);
         }
      }
      Key q = randomKey(rng);
      ASSERT_EQ(nid(t.LowerBound(q)), id(model.lower_bound(q), model.end())) << "step " << step;
      ASSERT_EQ(nid(t.UpperBound(q)), id(model.upper_bound(q), model.end())) << "step " << step;
      typename T::Node *f = t.Find(q);
      ASSERT_EQ(f != NULL, model.count(q) > 0) << "step " << step;
      if (f != NULL) {
         ASSERT_EQ(t.KeyOf(f), q);
      }
   }
}

#endif

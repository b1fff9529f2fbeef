/*
 * Tests of the allocator, the two pool kinds and their handles.
 */
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "misc/asan.h"
#include "mempool/mempool.h"
#include "mempool/mempoolInt.h"
#include "mempool/tests/poolTestUtil.h"

namespace {

/* An 8-aligned scratch region for the allocator on its own. */
struct Region {
   explicit Region(size_t n) : mem(n / 8 + 1) {}
   void *base() { return mem.data(); }
   uint32_t off(const void *p) { return (uint32_t)((const char *)p - (const char *)base()); }
   BlockHdr *blk(uint32_t o) { return (BlockHdr *)((char *)base() + o); }
   HeapHdr *hdr() { return (HeapHdr *)base(); }
   std::vector<uint64_t> mem;
};

const uint32_t kFirst = SH_FIRST_BLOCK;

/* The free block of class k, or 0 when its list is not exactly that one block. */
uint32_t
OnlyFree(Region &r, int k)
{
   uint32_t f = r.hdr()->firstFree[k];
   return f != SH_NONE && r.blk(f)->next_free == SH_NONE ? f : 0;
}

TEST(SharedHeap, FreshRegionAndFirstAllocation)
{
   Region r(4096);
   ASSERT_EQ(SH_Reset(r.base(), 4096), 0);
   EXPECT_EQ(r.hdr()->size, 4096u);
   EXPECT_EQ(r.blk(kFirst)->size, 4096u - kFirst);
   EXPECT_EQ(r.blk(kFirst)->prev_size, 0u);
   EXPECT_EQ(OnlyFree(r, 11), kFirst);   /* 3952 bytes: class [2048, 4096) */
   EXPECT_EQ(r.hdr()->classMap, 1u << 11);
   void *p = SH_Alloc(r.base(), 100);
   EXPECT_EQ(p, (char *)r.base() + kFirst + 16);
   EXPECT_TRUE(SHCheck(r.base(), NULL, NULL));
}

TEST(SharedHeap, ResetRefusesTinyRegions)
{
   Region r(512);
   memset(r.base(), 0xAB, 512);
   EXPECT_EQ(SH_Reset(r.base(), SH_MIN_REGION - 1), -1);
   EXPECT_EQ(r.hdr()->size, 0xABABABABu);
   EXPECT_EQ(SH_Reset(r.base(), SH_MIN_REGION), 0);
   EXPECT_NE(SH_Alloc(r.base(), 8), nullptr);
   /* An odd size is rounded down so that blocks stay 8-aligned. */
   EXPECT_EQ(SH_Reset(r.base(), 503), 0);
   EXPECT_EQ(r.hdr()->size, 496u);
}

/* Requests round up to 8 bytes of payload, so every payload is 8-aligned. */
TEST(SharedHeap, RequestRounding)
{
   struct { size_t req; size_t payload; } cases[] = {
      { 0, 0 }, { 1, 8 }, { 4, 8 }, { 7, 8 }, { 8, 8 }, { 9, 16 }, { 100, 104 },
   };
   for (auto &c : cases) {
      Region r(4096);
      SH_Reset(r.base(), 4096);
      void *p = SH_Alloc(r.base(), c.req);
      ASSERT_NE(p, nullptr) << c.req;
      EXPECT_EQ(SH_PayloadSize(r.base(), p), c.payload) << c.req;
      EXPECT_EQ(r.off(p) % 8, 0u);
      /* The remainder starts right behind the block. */
      EXPECT_EQ(OnlyFree(r, 11), kFirst + 16 + c.payload) << c.req;
   }
}

/*
 * A free block of 80 bytes (payload 64): a request whose block would leave
 * 16 bytes or less takes it whole, otherwise it is split.
 */
TEST(SharedHeap, SplitOrTakeWhole)
{
   struct { size_t req; size_t payload; Bool split; } cases[] = {
      { 40, 40, TRUE }, { 41, 48, FALSE }, { 48, 48, FALSE }, { 56, 56, FALSE }, { 64, 64, FALSE },
   };
   for (auto &c : cases) {
      Region r(4096);
      SH_Reset(r.base(), 4096);
      void *a = SH_Alloc(r.base(), 64);
      SH_Alloc(r.base(), 8);   /* keeps a from merging with the tail */
      SH_Free(r.base(), a);
      EXPECT_EQ(OnlyFree(r, 6), r.off(a) - 16);   /* 80 bytes: class [64, 128) */
      void *p = SH_Alloc(r.base(), c.req);
      ASSERT_EQ(p, a) << c.req;
      size_t got = SH_PayloadSize(r.base(), p);
      if (c.split) {
         EXPECT_EQ(got, c.payload) << c.req;
         EXPECT_EQ(OnlyFree(r, 4), r.off(a) + c.payload) << c.req;   /* a 24-byte tail */
      } else {
         EXPECT_EQ(got, 64u) << c.req;
      }
      EXPECT_TRUE(SHCheck(r.base(), NULL, NULL));
   }
}

/* A request is served from its own size class before a larger block is split. */
TEST(SharedHeap, OwnClassFirst)
{
   Region r(16384);
   SH_Reset(r.base(), 16384);
   void *small = SH_Alloc(r.base(), 100);
   SH_Alloc(r.base(), 8);
   void *big = SH_Alloc(r.base(), 3000);
   SH_Alloc(r.base(), 8);
   SH_Free(r.base(), big);
   SH_Free(r.base(), small);
   EXPECT_EQ(SH_Alloc(r.base(), 90), small);
   /* Nothing in its class: the head of the next larger non-empty one. */
   EXPECT_EQ(SH_Alloc(r.base(), 200), big);
   EXPECT_TRUE(SHCheck(r.base(), NULL, NULL));
}

/* With no larger block left, a fit deep in the request's own class is still found. */
TEST(SharedHeap, FullClassSearchBeforeFailing)
{
   Region r(8192);
   SH_Reset(r.base(), 8192);
   void *fit = SH_Alloc(r.base(), 104);   /* block 120: class [64, 128) */
   SH_Alloc(r.base(), 8);
   std::vector<void *> small;
   for (int i = 0; i < 12; i++) {
      small.push_back(SH_Alloc(r.base(), 48));   /* block 64: same class, too small */
      SH_Alloc(r.base(), 8);
   }
   while (SH_Alloc(r.base(), 8) != NULL) {
   }
   SH_Free(r.base(), fit);
   for (void *p : small) {
      SH_Free(r.base(), p);   /* pushed in front of fit */
   }
   EXPECT_EQ(SH_Alloc(r.base(), 100), fit);
   EXPECT_EQ(SH_Alloc(r.base(), 100), nullptr);
   EXPECT_TRUE(SHCheck(r.base(), NULL, NULL));
}

TEST(SharedHeap, FreeMergesBothNeighbours)
{
   Region r(4096);
   SH_Reset(r.base(), 4096);
   void *a = SH_Alloc(r.base(), 64);
   void *b = SH_Alloc(r.base(), 64);
   void *c = SH_Alloc(r.base(), 64);
   void *d = SH_Alloc(r.base(), 64);
   SH_Free(r.base(), a);
   SH_Free(r.base(), c);
   SH_Free(r.base(), b);
   uint32_t aOff = r.off(a) - 16;
   EXPECT_EQ(r.blk(aOff)->size, 3u * 80);
   EXPECT_EQ(OnlyFree(r, 7), aOff);   /* 240 bytes: class [128, 256) */
   uint32_t freeBlocks = 0;
   EXPECT_TRUE(SHCheck(r.base(), NULL, &freeBlocks));
   EXPECT_EQ(freeBlocks, 2u);   /* a+b+c and the tail behind d */
   EXPECT_EQ(r.blk(r.off(d) - 16)->prev_size, 3u * 80);
   SH_Free(r.base(), d);
   EXPECT_TRUE(SHCheck(r.base(), NULL, &freeBlocks));
   EXPECT_EQ(freeBlocks, 1u);
   EXPECT_EQ(r.blk(kFirst)->size, 4096u - kFirst);
}

TEST(SharedHeap, Realloc)
{
   Region r(4096);
   SH_Reset(r.base(), 4096);
   char *p = (char *)SH_Alloc(r.base(), 64);
   memcpy(p, "0123456789", 11);
   EXPECT_EQ(SH_Realloc(r.base(), p, 64), p);          /* exact payload size */
   char *q = (char *)SH_Realloc(r.base(), p, 16);      /* smaller still moves */
   EXPECT_NE(q, p);
   EXPECT_EQ(memcmp(q, "0123456789", 11), 0);
   /* No room: NULL and the old block stays valid. */
   EXPECT_EQ(SH_Realloc(r.base(), q, 8000), nullptr);
   EXPECT_EQ(memcmp(q, "0123456789", 11), 0);
   EXPECT_EQ(SH_Realloc(r.base(), q, 0), nullptr);     /* frees */
   EXPECT_NE(SH_Realloc(r.base(), NULL, 8), nullptr);
   EXPECT_TRUE(SHCheck(r.base(), NULL, NULL));
}

TEST(SharedHeap, ExhaustionLeavesRegionUnchanged)
{
   Region r(1024);
   SH_Reset(r.base(), 1024);
   std::vector<void *> got;
   for (void *p; (p = SH_Alloc(r.base(), 40)) != NULL; ) {
      got.push_back(p);
   }
   EXPECT_GT(got.size(), 10u);
   std::vector<uint64_t> before = r.mem;
   EXPECT_EQ(SH_Alloc(r.base(), 40), nullptr);
   EXPECT_EQ(SH_Alloc(r.base(), (size_t)1 << 40), nullptr);
   EXPECT_EQ(r.mem, before);
   for (void *p : got) {
      SH_Free(r.base(), p);
   }
   uint32_t freeBytes = 0;
   EXPECT_TRUE(SHCheck(r.base(), &freeBytes, NULL));
   EXPECT_EQ(freeBytes, 1024u - kFirst);
}

/*
 * A run is cut from one free block into consecutive ordinary blocks (a tail
 * too small for a block stays with the last), each freed on its own; a run
 * no free block holds is refused with the region unchanged.
 */
TEST(SharedHeap, AllocRunCutsOneFreeBlock)
{
   Region r(1024);
   SH_Reset(r.base(), 1024);
   const size_t sizes[] = { 1, 8, 40, 100 };
   void *out[4];
   ASSERT_TRUE(SH_AllocRun(r.base(), sizes, 4, out));
   const uint32_t blocks[] = { 24, 24, 56, 120 };
   uint32_t at = kFirst, prev = 0;
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(out[i], (char *)r.base() + at + 16) << i;
      EXPECT_EQ(r.blk(at)->size, blocks[i]) << i;
      EXPECT_EQ(r.blk(at)->prev_size, prev) << i;
      prev = blocks[i];
      at += blocks[i];
   }
   EXPECT_EQ(r.blk(at)->prev_size, prev);
   EXPECT_TRUE(SHCheck(r.base(), NULL, NULL));
   for (int i : { 2, 0, 3, 1 }) {
      SH_Free(r.base(), out[i]);
      EXPECT_TRUE(SHCheck(r.base(), NULL, NULL)) << i;
   }
   EXPECT_EQ(OnlyFree(r, 9), kFirst);   /* whole again: 880 bytes */

   /* The free block is 8 bytes over the run's 880 - 8: the last block keeps them. */
   const size_t most[] = { 400, 440 };
   ASSERT_TRUE(SH_AllocRun(r.base(), most, 2, out));
   EXPECT_EQ(r.hdr()->classMap, 0u);
   EXPECT_EQ(SH_PayloadSize(r.base(), out[1]), 448u);
   EXPECT_TRUE(SHCheck(r.base(), NULL, NULL));
   SH_Free(r.base(), out[0]);
   SH_Free(r.base(), out[1]);

   std::vector<uint64_t> before = r.mem;
   const size_t tooMuch[] = { 400, 480 };
   EXPECT_FALSE(SH_AllocRun(r.base(), tooMuch, 2, out));
   const size_t huge[] = { 8, (size_t)1 << 40 };
   EXPECT_FALSE(SH_AllocRun(r.base(), huge, 2, out));
   EXPECT_EQ(r.mem, before);
   EXPECT_TRUE(SH_AllocRun(r.base(), sizes, 0, out));
}

TEST(SharedHeapPool, RegionsThatCannotWork)
{
   Region r(1024);
   MemPool mp;
   EXPECT_FALSE(MemPool_InitOnSharedHeap(&mp, r.base(), 64, NULL));
   EXPECT_TRUE(MemPool_InitOnSharedHeap(&mp, r.base(), 1024, NULL));
   EXPECT_TRUE(MemPool_InitOnSharedHeap(&mp, r.base(), 0, NULL));   /* attach */
   /* Payload alignment rests on the base's own. */
   EXPECT_DEATH(MemPool_InitOnSharedHeap(&mp, (char *)r.base() + 4, 512, NULL), "ASSERT");
}

TEST(SharedHeapDeath, DoubleFreeIsCaught)
{
   Region r(1024);
   SH_Reset(r.base(), 1024);
   void *a = SH_Alloc(r.base(), 40);
   SH_Alloc(r.base(), 40);
   SH_Free(r.base(), a);
   EXPECT_DEATH(SH_Free(r.base(), a), "ASSERT");
}

class PoolTest : public PoolParamTest {};

TEST_P(PoolTest, HandleRoundTrip)
{
   MemPool *mp = Pool();
   EXPECT_EQ(MemPool_PtrToHandle(mp, NULL), 0u);
   EXPECT_EQ(MemPool_HandleToPtr(mp, 0), nullptr);
   char *p = (char *)mp->Malloc(mp, 10);
   MemHandle h = MemPool_PtrToHandle(mp, p);
   EXPECT_NE(h, 0u);
   EXPECT_EQ(MemPool_HandleToPtr(mp, h), p);
   EXPECT_EQ(MEMPOOL_H2P(mp, char, h), p);
   /* Copies of the pool (as containers keep) convert the same way. */
   MemPool copy = *mp;
   EXPECT_EQ(MemPool_HandleToPtr(&copy, h), p);
   EXPECT_EQ(MemPool_IsStdHeap(mp), GetParam() == PoolKind::Private);
   mp->Free(mp, p);
   mp->Free(mp, NULL);
}

TEST_P(PoolTest, CallocZeroesAndStrDupCopies)
{
   MemPool *mp = Pool();
   for (int i = 0; i < 3; i++) {
      /* Reuse a dirtied block so that zeroing is really tested. */
      unsigned char *d = (unsigned char *)mp->Malloc(mp, 200);
      memset(d, 0xEE, 200);
      mp->Free(mp, d);
      unsigned char *z = (unsigned char *)mp->Calloc(mp, 25, 8);
      for (int j = 0; j < 200; j++) {
         ASSERT_EQ(z[j], 0) << j;
      }
      mp->Free(mp, z);
   }
   char *s = MemPool_StrDup(mp, "tuple/path/");
   EXPECT_STREQ(s, "tuple/path/");
   EXPECT_EQ(MemPool_StrDup(mp, NULL), nullptr);
   mp->Free(mp, s);
}

TEST_P(PoolTest, ReallocKeepsContents)
{
   MemPool *mp = Pool();
   char *p = (char *)mp->Realloc(mp, NULL, 5);
   memcpy(p, "abcd", 5);
   p = (char *)mp->Realloc(mp, p, 5000);
   EXPECT_STREQ(p, "abcd");
   p = (char *)mp->Realloc(mp, p, 3);
   EXPECT_EQ(memcmp(p, "abc", 3), 0);
   EXPECT_EQ(mp->Realloc(mp, p, 0), nullptr);
}

/*
 * Random allocations, reallocations and frees with each block filled with a
 * pattern of its own: overlaps or lost blocks show as damaged patterns, and
 * the region must stay consistent and return to what it was.
 */
TEST_P(PoolTest, RandomPatternsStayConsistent)
{
   MemPool *mp = Pool();
   struct Blk { unsigned char *p; size_t n; unsigned char tag; };
   std::vector<Blk> live;
   std::mt19937 rng(7);
   auto fill = [](Blk &b) { memset(b.p, b.tag, b.n); };
   auto check = [](const Blk &b) {
      for (size_t i = 0; i < b.n; i++) {
         if (b.p[i] != b.tag) {
            return false;
         }
      }
      return true;
   };
   uint32_t freeBefore = 0;
   Bool shared = GetParam() == PoolKind::Shared;
   if (shared) {
      ASSERT_TRUE(SHCheck(mp->heap, &freeBefore, NULL));
   }
   for (int step = 0; step < 20000; step++) {
      unsigned op = rng() % 10;
      if (op < 5 || live.empty()) {
         size_t n = rng() % 3 == 0 ? rng() % 16 : rng() % 4096;
         Blk b{ (unsigned char *)mp->Malloc(mp, n), n, (unsigned char)rng() };
         ASSERT_EQ((uintptr_t)b.p % 8, 0u);
         fill(b);
         live.push_back(b);
      } else if (op < 7) {
         Blk &b = live[rng() % live.size()];
         ASSERT_TRUE(check(b));
         size_t n = 1 + rng() % 2048;
         b.p = (unsigned char *)mp->Realloc(mp, b.p, n);
         for (size_t i = 0; i < std::min(n, b.n); i++) {
            ASSERT_EQ(b.p[i], b.tag);
         }
         b.n = n;
         fill(b);
      } else {
         size_t i = rng() % live.size();
         ASSERT_TRUE(check(live[i]));
         mp->Free(mp, live[i].p);
         live[i] = live.back();
         live.pop_back();
      }
   }
   for (auto &b : live) {
      ASSERT_TRUE(check(b));
      mp->Free(mp, b.p);
   }
   if (shared) {
      uint32_t freeAfter = 0;
      ASSERT_TRUE(SHCheck(mp->heap, &freeAfter, NULL));
      EXPECT_EQ(freeAfter, freeBefore);
   } else {
      EXPECT_TRUE(SHCheck(mp->heap, NULL, NULL));
   }
}

/*
 * Runs of blocks among single ones, freed one by one in any order: no block
 * overlaps another, and the region stays consistent.  The process heap
 * grows for a run larger than its free space.
 */
TEST_P(PoolTest, RunsAreOrdinaryBlocks)
{
   MemPool *mp = Pool();
   std::mt19937 rng(11);
   struct Blk { unsigned char *p; size_t n; unsigned char tag; };
   std::vector<Blk> live;
   for (int step = 0; step < 300; step++) {
      if (rng() % 3 == 0 && !live.empty()) {
         size_t i = rng() % live.size();
         for (size_t k = 0; k < live[i].n; k++) {
            ASSERT_EQ(live[i].p[k], live[i].tag);
         }
         mp->Free(mp, live[i].p);
         live[i] = live.back();
         live.pop_back();
         continue;
      }
      size_t n = 1 + rng() % 40;
      std::vector<size_t> sizes(n);
      std::vector<void *> out(n);
      for (size_t &z : sizes) {
         z = 1 + rng() % 200;
      }
      MemPool_MallocRun(mp, sizes.data(), n, out.data());
      for (size_t i = 0; i < n; i++) {
         ASSERT_EQ((uintptr_t)out[i] % 8, 0u);
         Blk b{ (unsigned char *)out[i], sizes[i], (unsigned char)rng() };
         memset(b.p, b.tag, b.n);
         live.push_back(b);
      }
   }
   ASSERT_TRUE(SHCheck(mp->heap, NULL, NULL));
   for (Blk &b : live) {
      for (size_t k = 0; k < b.n; k++) {
         ASSERT_EQ(b.p[k], b.tag);
      }
      mp->Free(mp, b.p);
   }
   EXPECT_TRUE(SHCheck(mp->heap, NULL, NULL));
   if (GetParam() == PoolKind::Private) {
      std::vector<size_t> big(64, (size_t)256 << 10);
      std::vector<void *> out(big.size());
      MemPool_MallocRun(mp, big.data(), big.size(), out.data());
      for (void *p : out) {
         memset(p, 1, (size_t)256 << 10);
      }
      for (void *p : out) {
         mp->Free(mp, p);
      }
      EXPECT_TRUE(SHCheck(mp->heap, NULL, NULL));
   }
}

TEST_P(PoolTest, AtomicsInPoolRecords)
{
   MemPool *mp = Pool();
   for (size_t n : { 1, 4, 12, 20 }) {
      uint64_t *v = (uint64_t *)mp->Calloc(mp, 1, n < 8 ? 8 : n);
      EXPECT_EQ((uintptr_t)v % alignof(uint64_t), 0u);
      EXPECT_EQ(__atomic_add_fetch(v, 5, __ATOMIC_SEQ_CST), 5u);
      mp->Free(mp, v);
   }
}

TEST_P(PoolTest, OutOfMemoryIsReportedCleanly)
{
   MemPool *mp = Pool();
   size_t tooBig = GetParam() == PoolKind::Shared ? (size_t)16 << 20 : (size_t)5 << 30;
   std::string msg = "Out of memory trying to allocate " +
                     std::to_string(tooBig > INT_MAX ? INT_MAX : tooBig) + " bytes\\.";
   EXPECT_DEATH(mp->Malloc(mp, tooBig), msg);
   EXPECT_DEATH(mp->Realloc(mp, mp->Malloc(mp, 8), tooBig), msg);
   /* A product that wraps is not allocated small. */
   EXPECT_DEATH(mp->Calloc(mp, SIZE_MAX / 2, 3), "Out of memory trying to allocate 2147483647 bytes\\.");
   EXPECT_DEATH(mp->Calloc(mp, 1 << 16, 1 << 16), "Out of memory trying to allocate");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PoolTest,
                         testing::Values(PoolKind::Private, PoolKind::Shared), PoolKindName);

TEST(StdHeapPool, GrowsPastItsFirstCommit)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   std::vector<char *> big;
   for (int i = 0; i < 8; i++) {
      char *p = (char *)mp.Malloc(&mp, 3 << 20);
      memset(p, i, 3 << 20);
      big.push_back(p);
   }
   for (int i = 0; i < 8; i++) {
      EXPECT_EQ(big[i][(3 << 20) - 1], (char)i);
      mp.Free(&mp, big[i]);
   }
   EXPECT_TRUE(SHCheck(mp.heap, NULL, NULL));
   /* Every std-heap pool shares the one region, so handles are interchangeable. */
   MemPool other;
   MemPool_InitOnStdHeap(&other);
   EXPECT_EQ(other.heap, mp.heap);
}

/*
 * What a zeroing pool lets go of leaves no copy in the region, neither on
 * Free nor where Realloc moved the data from; a plain pool's free block
 * keeps its bytes.
 */
TEST(StdHeapPool, ZeroingPoolLeavesNoCopyBehind)
{
   auto secret = [](const char *what) { return std::string("pool secret ") + what + " " + std::to_string(getpid()); };
   MemPool plain, zeroing;
   MemPool_InitOnStdHeap(&plain);
   MemPool_InitOnStdHeapZeroing(&zeroing);
   EXPECT_EQ(zeroing.heap, plain.heap);

   std::string kept = secret("kept");
   plain.Free(&plain, MemPool_StrDup(&plain, kept.c_str()));
   EXPECT_TRUE(MemPool_StdHeapHolds(kept.data(), kept.size(), TRUE));

   std::string freed = secret("freed"), moved = secret("moved");
   char *a = MemPool_StrDup(&zeroing, freed.c_str());
   char *b = MemPool_StrDup(&zeroing, moved.c_str());
   EXPECT_TRUE(MemPool_StdHeapHolds(freed.data(), freed.size(), FALSE));
   EXPECT_FALSE(MemPool_StdHeapHolds(freed.data(), freed.size(), TRUE)) << "in use, not free";
   zeroing.Free(&zeroing, a);
   EXPECT_FALSE(MemPool_StdHeapHolds(freed.data(), freed.size(), FALSE));
   char *c = (char *)zeroing.Realloc(&zeroing, b, 4096);
   ASSERT_NE(c, b);
   EXPECT_EQ(moved, c);
   EXPECT_FALSE(MemPool_StdHeapHolds(moved.data(), moved.size(), TRUE)) << "where it moved from";
   EXPECT_EQ(zeroing.Realloc(&zeroing, c, 0), nullptr);
   EXPECT_TRUE(SHCheck(plain.heap, NULL, NULL));
}

TEST(StdHeapPool, ThreadsShareIt)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&mp, t] {
         std::mt19937 rng(t);
         std::vector<void *> live;
         for (int i = 0; i < 20000; i++) {
            if (live.size() < 50 || rng() % 2) {
               live.push_back(mp.Malloc(&mp, 16 + rng() % 512));
            } else {
               size_t k = rng() % live.size();
               mp.Free(&mp, live[k]);
               live[k] = live.back();
               live.pop_back();
            }
         }
         for (void *p : live) {
            mp.Free(&mp, p);
         }
      });
   }
   for (auto &th : threads) {
      th.join();
   }
   EXPECT_TRUE(SHCheck(mp.heap, NULL, NULL));
}

TEST(StdHeapPool, ForkedChildKeepsItsCopy)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   char *p = MemPool_StrDup(&mp, "before fork");
   MemHandle h = MemPool_PtrToHandle(&mp, p);
   int rc = RunInChild([&] {
      MemPool cmp;
      MemPool_InitOnStdHeap(&cmp);
      if (strcmp(MEMPOOL_H2P(&cmp, char, h), "before fork") != 0) {
         return 1;
      }
      void *q = cmp.Malloc(&cmp, 100);
      cmp.Free(&cmp, q);
      return SHCheck(cmp.heap, NULL, NULL) ? 0 : 2;
   });
   EXPECT_EQ(rc, 0);
   mp.Free(&mp, p);
}

TEST(StdHeapPoolDeath, HandleOfForeignPointer)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   int onStack = 0;
   EXPECT_DEATH(MemPool_PtrToHandle(&mp, &onStack), "ASSERT");
}

#if QARSEN_ASAN
/* Freed and never-allocated process-heap memory is unaddressable for the sanitizer. */
TEST(StdHeapPoolDeath, UseAfterFreeIsSeen)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   EXPECT_DEATH({
      volatile char *p = (volatile char *)mp.Malloc(&mp, 24);
      mp.Free(&mp, (void *)p);
      p[0] = 1;
   }, "use-after-poison");
   EXPECT_DEATH({
      volatile char *p = (volatile char *)mp.Malloc(&mp, 20);
      p[20] = 1;
   }, "use-after-poison");
}
#endif

/*
 * A second process maps the shared region at another address, reads what
 * the first stored by handle, allocates, and both hammer the allocator at
 * once under the region's mutex.
 */
TEST(SharedHeapPool, TwoProcessesShareOneRegion)
{
   SharedRegion region(4 << 20);
   MemPool *mp = region.Pool();
   char *s = MemPool_StrDup(mp, "written by the creator");
   region.Hdr()->slots[0] = MemPool_PtrToHandle(mp, s);

   int rc = RunInChild([&] {
      char *base = region.Map();
      if (base == (char *)region.Hdr()) {
         return 1;
      }
      MemPool cmp;
      region.Attach(base, &cmp);
      SharedMapHdr *hdr = (SharedMapHdr *)base;
      if (strcmp(MEMPOOL_H2P(&cmp, char, hdr->slots[0]), "written by the creator") != 0) {
         return 2;
      }
      char *t = MemPool_StrDup(&cmp, "written by the child");
      hdr->slots[1] = MemPool_PtrToHandle(&cmp, t);
      return 0;
   });
   ASSERT_EQ(rc, 0);
   EXPECT_STREQ(MEMPOOL_H2P(mp, char, region.Hdr()->slots[1]), "written by the child");

   auto churn = [](MemPool *pool, unsigned seed) {
      std::mt19937 rng(seed);
      std::vector<void *> live;
      for (int i = 0; i < 20000; i++) {
         if (live.size() < 40 || rng() % 2) {
            live.push_back(pool->Malloc(pool, 16 + rng() % 1024));
         } else {
            size_t k = rng() % live.size();
            pool->Free(pool, live[k]);
            live[k] = live.back();
            live.pop_back();
         }
      }
      for (void *p : live) {
         pool->Free(pool, p);
      }
   };
   fflush(NULL);
   pid_t pid = fork();
   if (pid == 0) {
      MemPool cmp;
      region.Attach(region.Map(), &cmp);
      churn(&cmp, 1);
      _exit(0);
   }
   churn(mp, 2);
   int status;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   EXPECT_TRUE(SHCheck(region.Heap(), NULL, NULL));
}

/*
 * A process killed holding the heap's lock: with a block change half made
 * the heap is damaged for every later user (marked, so a user that takes
 * the lock normally after the first finder is told too), and an allocator
 * call hands it to the process's handler instead of using it; with the
 * heap left sound it is used on.
 */
TEST(SharedHeapPool, AHolderKilledMidWriteLeavesTheHeapMarkedDamaged)
{
   for (bool scribble : { false, true }) {
      SCOPED_TRACE(scribble ? "half-made change" : "nothing changed");
      SharedRegion region(1 << 20);
      MemPool *mp = region.Pool();
      void *kept = mp->Malloc(mp, 64);
      fflush(NULL);
      pid_t pid = fork();
      if (pid == 0) {
         MemPool cmp;
         region.Attach(region.Map(), &cmp);
         if (!SyncMutex_Lock(cmp.mutex)) {
            _exit(2);
         }
         if (scribble) {
            /* A split begun: the block's size changed, its successor not yet written. */
            BlockHdr *b = (BlockHdr *)((char *)cmp.heap + SH_FIRST_BLOCK);
            b->size += 64;
         }
         kill(getpid(), SIGKILL);
         _exit(3);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(MemPool_SharedHeapDamaged(mp), scribble ? TRUE : FALSE);
      EXPECT_EQ(MemPool_SharedHeapDamaged(mp), scribble ? TRUE : FALSE) << "and stays so";
      int rc = RunInChild([&] {
         MemPool_SetSharedHeapDamagedFn([](MemPool *, MemPoolHeapTrouble trouble) {
            _exit(trouble == MEMPOOL_HEAP_DAMAGED ? 42 : 43);
         });
         MemPool cmp;
         region.Attach(region.Map(), &cmp);
         cmp.Free(&cmp, cmp.Malloc(&cmp, 32));
         return 0;
      });
      EXPECT_EQ(rc, scribble ? 42 : 0);
      if (!scribble) {
         mp->Free(mp, kept);
         EXPECT_TRUE(SHCheck(region.Heap(), NULL, NULL));
      }
   }
   MemPool std;
   MemPool_InitOnStdHeap(&std);
   EXPECT_FALSE(MemPool_SharedHeapDamaged(&std));
}

/*
 * A request that finds no room in a shared heap goes to its process's
 * handler, told so, whether a block asked for or one grown; the heap stays
 * as it was, sound and serving the requests that fit.
 */
TEST(SharedHeapPool, ARequestWithoutRoomGoesToTheHandler)
{
   const size_t kRegion = 64 << 10;
   struct {
      const char *what;
      std::function<void(MemPool *)> ask;
      bool roomLeft;
   } requests[] = {
      { "blocks until none fits", [](MemPool *p) {
           for (;;) {
              (void)p->Malloc(p, 1000);
           }
        }, false },
      { "a block grown past the region", [&](MemPool *p) {
           (void)p->Realloc(p, p->Malloc(p, 8), kRegion);
        }, true },
   };
   for (const auto &r : requests) {
      SCOPED_TRACE(r.what);
      SharedRegion region(kRegion);
      MemPool *mp = region.Pool();
      int rc = RunInChild([&] {
         MemPool_SetSharedHeapDamagedFn([](MemPool *, MemPoolHeapTrouble trouble) {
            _exit(trouble == MEMPOOL_HEAP_FULL ? 42 : 43);
         });
         MemPool cmp;
         region.Attach(region.Map(), &cmp);
         r.ask(&cmp);
         return 0;
      });
      EXPECT_EQ(rc, 42);
      EXPECT_FALSE(MemPool_SharedHeapDamaged(mp));
      EXPECT_TRUE(SHCheck(region.Heap(), NULL, NULL));
      if (r.roomLeft) {
         mp->Free(mp, mp->Malloc(mp, 8));
         EXPECT_DEATH(mp->Malloc(mp, kRegion), "Out of memory trying to allocate 65536 bytes")
            << "without a handler";
      }
   }
}

}  // namespace

namespace {

/*
 * Images need a process whose heap is untouched: each step runs in a death
 * test child of its own (a fresh run of this program, in the threadsafe
 * style, which runs the test's own code again up to the step), and its exit
 * code says how far it got.  Files are named after the test process, and
 * nothing before a step uses the process heap.
 */
pid_t
TestPid()
{
   return testing::internal::InDeathTestChild() ? getppid() : getpid();
}

std::string
ImageScratch(const char *what)
{
   return testing::TempDir() + "/stdHeapImage." + std::to_string(TestPid()) + "." + what;
}

struct Kept {
   MemHandle h;
   uint32_t size;
   uint32_t seed;
};

void
Fill(char *p, uint32_t size, uint32_t seed)
{
   for (uint32_t i = 0; i < size; i++) {
      p[i] = (char)(seed * 131 + i * 7);
   }
}

bool
Holds(const char *p, uint32_t size, uint32_t seed)
{
   for (uint32_t i = 0; i < size; i++) {
      if (p[i] != (char)(seed * 131 + i * 7)) {
         return false;
      }
   }
   return true;
}

/* Blocks of many sizes, some freed, some past the first commit; their list in the meta file. */
[[noreturn]] void
MakeImage()
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   std::mt19937 rng(7);
   std::vector<Kept> kept;
   std::vector<void *> gone;
   for (uint32_t i = 0; i < 3000; i++) {
      uint32_t size = i % 500 == 0 ? (300u << 10) + i : 8 + rng() % 2000;
      char *p = (char *)mp.Malloc(&mp, size);
      Fill(p, size, i);
      if (i % 3 == 0) {
         gone.push_back(p);
      } else {
         kept.push_back({MEMPOOL_P2H(&mp, p), size, i});
      }
   }
   for (void *p : gone) {
      mp.Free(&mp, p);
   }
   int img = open(ImageScratch("img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
   int meta = open(ImageScratch("meta").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
   size_t n = kept.size() * sizeof(Kept);
   if (img < 0 || meta < 0 || !MemPool_StdHeapWriteImage(img, 0) ||
       write(meta, kept.data(), n) != (ssize_t)n) {
      _exit(3);
   }
   close(img);
   close(meta);
   _exit(0);
}

/* 0 when the image's blocks are all there and the heap goes on growing and freeing. */
[[noreturn]] void
StartFromImage()
{
   int img = open(ImageScratch("img").c_str(), O_RDONLY);
   if (img < 0 || !MemPool_StdHeapStartFromImage(img, 0)) {
      _exit(3);
   }
   close(img);
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   std::vector<Kept> kept(2000);
   int meta = open(ImageScratch("meta").c_str(), O_RDONLY);
   ssize_t got = read(meta, kept.data(), kept.size() * sizeof(Kept));
   if (got <= 0) {
      _exit(4);
   }
   kept.resize((size_t)got / sizeof(Kept));
   for (const Kept &k : kept) {
      if (!Holds(MEMPOOL_H2P(&mp, char, k.h), k.size, k.seed)) {
         _exit(5);
      }
   }
   if (!SHCheck(mp.heap, NULL, NULL)) {
      _exit(6);
   }
   // New blocks fill the freed space and grow the region past the image's end.
   std::vector<char *> added;
   for (uint32_t i = 0; i < 40; i++) {
      uint32_t size = i == 0 ? (3u << 20) : 100 + i;
      char *p = (char *)mp.Malloc(&mp, size);
      Fill(p, size, 9000 + i);
      added.push_back(p);
   }
   for (size_t i = 0; i < kept.size(); i += 2) {
      if (!Holds(MEMPOOL_H2P(&mp, char, kept[i].h), kept[i].size, kept[i].seed)) {
         _exit(7);
      }
      mp.Free(&mp, MEMPOOL_H2P(&mp, char, kept[i].h));
   }
   for (uint32_t i = 0; i < added.size(); i++) {
      if (!Holds(added[i], i == 0 ? (3u << 20) : 100 + i, 9000 + i)) {
         _exit(8);
      }
   }
   _exit(SHCheck(mp.heap, NULL, NULL) ? 0 : 9);
}

/* 0 when a file that is no whole image is refused and the heap starts empty. */
[[noreturn]] void
RefuseImage(const char *what)
{
   int fd = open(ImageScratch(what).c_str(), O_RDONLY);
   if (fd < 0 || MemPool_StdHeapStartFromImage(fd, 0)) {
      _exit(3);
   }
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   void *p = mp.Malloc(&mp, 100);
   uint32_t freeBytes = 0;
   _exit(p != NULL && SHCheck(mp.heap, &freeBytes, NULL) && freeBytes > (1u << 20) ? 0 : 4);
}

} // namespace

TEST(StdHeapImage, AFreshProcessStartsFromTheImageWithEveryBlockWhereItWas)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(MakeImage(), testing::ExitedWithCode(0), "");
   EXPECT_EXIT(StartFromImage(), testing::ExitedWithCode(0), "");

   // Not in a process whose heap is in use: that heap stays as it is.
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   void *mine = mp.Malloc(&mp, 64);
   int img = open(ImageScratch("img").c_str(), O_RDONLY);
   ASSERT_GE(img, 0);
   EXPECT_FALSE(MemPool_StdHeapStartFromImage(img, 0));
   close(img);
   EXPECT_TRUE(SHCheck(mp.heap, NULL, NULL));
   mp.Free(&mp, mine);
   unlink(ImageScratch("img").c_str());
   unlink(ImageScratch("meta").c_str());
}

TEST(StdHeapImage, AnythingButAWholeImageIsRefused)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(MakeImage(), testing::ExitedWithCode(0), "");
   std::ostringstream read;
   read << std::ifstream(ImageScratch("img"), std::ios::binary).rdbuf();
   std::string whole = read.str();
   ASSERT_GT(whole.size(), 3u * 4096);
   const std::pair<const char *, std::string> bad[] = {
      {"empty", ""},
      {"zeros", std::string(whole.size(), '\0')},
      {"cut", whole.substr(0, whole.size() - 4096)},
   };
   for (const auto &b : bad) {
      std::ofstream(ImageScratch(b.first), std::ios::binary) << b.second;
      EXPECT_EXIT(RefuseImage(b.first), testing::ExitedWithCode(0), "") << b.first;
   }
   if (!testing::internal::InDeathTestChild()) {
      for (const auto &b : bad) {
         unlink(ImageScratch(b.first).c_str());
      }
      unlink(ImageScratch("img").c_str());
      unlink(ImageScratch("meta").c_str());
   }
}

/*
 * Hash tables: the hash functions, the edge cases of the table, and a
 * randomized differential run against std::map.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "misc/hashTable.h"

namespace {

int freeCalls;
std::vector<void *> freed;

void CountFree(void *data)
{
   freeCalls++;
   freed.push_back(data);
}

void *Tag(uintptr_t v)
{
   return (void *)(v + 1);
}

TEST(HashFunctions, KnownValues)
{
   EXPECT_EQ(Hash_HashString(NULL, 8), 0u);
   EXPECT_EQ(Hash_HashString("", 8), 0u);
   EXPECT_EQ(Hash_HashNumber(0x1234, 8), 0x26u);
   EXPECT_EQ(Hash_HashNumber(0xABCD1234, 8), 0x26u);   /* bits above 16 are ignored */
   EXPECT_EQ(Hash_HashNumber(0xFFFFFFFF, 0), 0u);

   /* "a": h = 'a' = 0x61, rotated left 5 = 0xC20; folded to 4 bits: 0xC20 -> 0xC2^0 -> 0xC^0x2 = 0xE. */
   EXPECT_EQ(Hash_HashString("a", 32 - 1), 0xC20u);
   EXPECT_EQ(Hash_HashString("a", 4), 0xEu);
   EXPECT_EQ(Hash_HashString("AbC", 10), Hash_HashString("aBc", 10));
   for (uint32_t bits = 0; bits < 31; bits++) {
      EXPECT_LT(Hash_HashString("some longer key text", bits), 1u << bits);
      EXPECT_LT(Hash_HashNumber(0xDEADBEEF, bits), 1u << bits);
   }
}

/* The byte-at-a-time definition of the string hash, before folding. */
uint32_t ReferenceHash(const std::string &s)
{
   uint32_t h = 0;
   for (char ch : s) {
      int c = (signed char)ch;
      if (c >= 'A' && c <= 'Z') {
         c += 'a' - 'A';
      }
      h ^= (uint32_t)c;
      h = (h << 5) | (h >> 27);
   }
   return h;
}

TEST(HashFunctions, MatchesByteDefinition)
{
   /* Every length around the word sizes, with capitals, high bytes and the letters' neighbours. */
   const char alphabet[] = "@AZ[`az{09._/\x80\xC1\xFF\x7F";
   std::mt19937 rng(7);
   for (size_t len = 0; len <= 40; len++) {
      for (int round = 0; round < 50; round++) {
         std::string s;
         for (size_t i = 0; i < len; i++) {
            s += alphabet[rng() % (sizeof alphabet - 1)];
         }
         for (uint32_t bits : { 4u, 14u, 31u }) {
            uint32_t want = ReferenceHash(s), mask = (1u << bits) - 1;
            while (want > mask) {
               want = (want >> bits) ^ (want & mask);
            }
            ASSERT_EQ(Hash_HashString(s.c_str(), bits), want) << "length " << len << " bits " << bits;
         }
      }
   }
}

TEST(HashTable, BadBucketCountsPanic)
{
   EXPECT_DEATH(Hash_Alloc(12, NULL), "Hash_Alloc only takes powers of 2");
   EXPECT_DEATH(Hash_Alloc(0, NULL), "ASSERT .*hashTable.cc");
}

TEST(HashTable, StringKeysIgnoreCase)
{
   freeCalls = 0;
   HashTable *ht = Hash_Alloc(16, CountFree);
   EXPECT_TRUE(Hash_Insert(ht, "Memsize", Tag(1)));
   EXPECT_FALSE(Hash_Insert(ht, "MEMSIZE", Tag(2)));
   void *data = NULL;
   EXPECT_TRUE(Hash_Lookup(ht, "memsize", &data));
   EXPECT_EQ(data, Tag(1));
   EXPECT_TRUE(Hash_Lookup(ht, "memSize", NULL));
   EXPECT_FALSE(Hash_Lookup(ht, "memsiz", &data));
   EXPECT_FALSE(Hash_Remove(ht, "absent"));
   EXPECT_EQ(freeCalls, 0);
   EXPECT_TRUE(Hash_Remove(ht, "MemSize"));
   EXPECT_EQ(freeCalls, 1);
   EXPECT_FALSE(Hash_Lookup(ht, "memsize", NULL));
   EXPECT_DEATH(Hash_Insert(ht, NULL, NULL), "ASSERT .*hashTable.cc");
   Hash_Free(ht);
}

TEST(HashTable, OneBucketHoldsEverythingInInsertionOrder)
{
   HashTable *ht = Hash_Alloc(1, NULL);
   const char *keys[] = {"c", "a", "b", "zz"};
   for (size_t i = 0; i < ARRAYSIZE(keys); i++) {
      EXPECT_EQ(Hash_HashString(keys[i], 0), 0u);
      ASSERT_TRUE(Hash_Insert(ht, keys[i], Tag(i)));
   }
   void **arr;
   uint32_t n;
   Hash_ToArray(ht, &arr, &n);
   ASSERT_EQ(n, 4u);
   for (uint32_t i = 0; i < n; i++) {
      EXPECT_EQ(arr[i], Tag(i));
   }
   free(arr);
   Hash_Free(ht);
}

/* Removing the first, a middle or the last entry of a bucket keeps the others in order. */
TEST(HashTable, RemovalKeepsTheRestOfTheBucketInOrder)
{
   struct Case {
      const char *remove;
      std::vector<uintptr_t> left;
   } cases[] = {
      { "c", { 1, 2, 3 } },
      { "b", { 0, 1, 3 } },
      { "zz", { 0, 1, 2 } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.remove);
      freed.clear();
      HashTable *ht = Hash_Alloc(1, CountFree);
      const char *keys[] = {"c", "a", "b", "zz"};
      for (size_t i = 0; i < ARRAYSIZE(keys); i++) {
         ASSERT_TRUE(Hash_Insert(ht, keys[i], Tag(i)));
      }
      std::string copy = c.remove;   /* found by its text, not its pointer */
      EXPECT_TRUE(Hash_Remove(ht, copy.c_str()));
      EXPECT_FALSE(Hash_Remove(ht, copy.c_str()));
      EXPECT_FALSE(Hash_Lookup(ht, c.remove, NULL));
      EXPECT_EQ(freed.size(), 1u);
      void **arr;
      uint32_t n;
      Hash_ToArray(ht, &arr, &n);
      ASSERT_EQ(n, c.left.size());
      for (uint32_t i = 0; i < n; i++) {
         EXPECT_EQ(arr[i], Tag(c.left[i]));
      }
      free(arr);
      EXPECT_TRUE(Hash_Insert(ht, c.remove, Tag(9)));
      void *data = NULL;
      EXPECT_TRUE(Hash_Lookup(ht, copy.c_str(), &data));
      EXPECT_EQ(data, Tag(9));
      Hash_Free(ht);
   }
}

TEST(HashTable, ClearKeepsTableUsableAndEmptyArrayIsNull)
{
   freeCalls = 0;
   HashTable *ht = Hash_AllocInt32Key(8, CountFree);
   void **arr = (void **)&arr;
   uint32_t n = 99;
   Hash_ToArray(ht, &arr, &n);
   EXPECT_EQ(arr, nullptr);
   EXPECT_EQ(n, 0u);
   for (uint32_t k = 0; k < 20; k++) {
      EXPECT_TRUE(Hash_Insert(ht, HASH_INT_KEY(k * 977), Tag(k)));
   }
   EXPECT_FALSE(Hash_Insert(ht, HASH_INT_KEY(977), Tag(0)));
   Hash_Clear(ht);
   EXPECT_EQ(freeCalls, 20);
   EXPECT_FALSE(Hash_Lookup(ht, HASH_INT_KEY(977), NULL));
   EXPECT_TRUE(Hash_Insert(ht, HASH_INT_KEY(977), Tag(5)));
   void *data;
   EXPECT_TRUE(Hash_Lookup(ht, HASH_INT_KEY(977), &data));
   EXPECT_EQ(data, Tag(5));
   Hash_Free(ht);
   EXPECT_EQ(freeCalls, 21);
}

std::string Lower(std::string s)
{
   for (char &c : s) {
      c = (char)std::tolower((unsigned char)c);
   }
   return s;
}

/* Random operations on a table and on std::map, compared after every step. */
void DifferentialRun(uint32_t buckets, Bool strKeys, uint32_t seed)
{
   std::mt19937 rng(seed);
   std::deque<std::string> keyStore;    /* keys outlive their entries */
   std::map<std::string, void *> model;
   freeCalls = 0;
   freed.clear();
   int expectFrees = 0;
   HashTable *ht = Hash_AllocInternal(buckets, CountFree, strKeys);

   auto randomKey = [&]() -> const void * {
      if (!strKeys) {
         uint32_t v = rng() % 300;
         if (rng() % 4 == 0) {
            v |= rng() & 0xFFFF0000u;   /* high bits that fold */
         }
         keyStore.push_back(std::to_string(v));
         return HASH_INT_KEY(v);
      }
      std::string k;
      size_t len = rng() % 4;
      for (size_t i = 0; i < len; i++) {
         k += "aBcXy\xe9"[rng() % 6];
      }
      keyStore.push_back(k);
      return keyStore.back().c_str();
   };
   auto modelKey = [&](const void *key) {
      return strKeys ? Lower((const char *)key) : std::to_string((uint32_t)(uintptr_t)key);
   };

   for (int step = 0; step < 4000; step++) {
      const void *key = randomKey();
      std::string mk = modelKey(key);
      void *data = Tag((uintptr_t)step);
      switch (rng() % 10) {
      case 0: case 1: case 2: case 3: {
         bool fresh = model.find(mk) == model.end();
         ASSERT_EQ((bool)Hash_Insert(ht, key, data), fresh) << "step " << step;
         if (fresh) {
            model[mk] = data;
         }
         break;
      }
      case 4: case 5: {
         auto it = model.find(mk);
         ASSERT_EQ((bool)Hash_Remove(ht, key), it != model.end()) << "step " << step;
         if (it != model.end()) {
            expectFrees++;
            ASSERT_EQ(freed.back(), it->second);
            model.erase(it);
         }
         break;
      }
      case 9:
         if (rng() % 50 == 0) {
            expectFrees += (int)model.size();
            Hash_Clear(ht);
            model.clear();
            break;
         }
         /* fall through */
      default: {
         void *got = NULL;
         auto it = model.find(mk);
         ASSERT_EQ((bool)Hash_Lookup(ht, key, &got), it != model.end()) << "step " << step;
         if (it != model.end()) {
            ASSERT_EQ(got, it->second);
         }
      }
      }
      ASSERT_EQ(freeCalls, expectFrees);
   }

   void **arr;
   uint32_t n;
   Hash_ToArray(ht, &arr, &n);
   ASSERT_EQ(n, model.size());
   std::vector<void *> got(arr, arr + n), want;
   free(arr);
   for (auto &kv : model) {
      want.push_back(kv.second);
   }
   std::sort(got.begin(), got.end());
   std::sort(want.begin(), want.end());
   EXPECT_EQ(got, want);
   Hash_Free(ht);
   EXPECT_EQ(freeCalls, expectFrees + (int)model.size());
}

TEST(HashTable, DifferentialAgainstStdMap)
{
   const uint32_t bucketCounts[] = {1, 2, 16, 256};
   for (uint32_t b : bucketCounts) {
      for (int strKeys = 0; strKeys < 2; strKeys++) {
         SCOPED_TRACE(::testing::Message() << "buckets " << b << " strKeys " << strKeys);
         DifferentialRun(b, (Bool)strKeys, 1234 + b * 2 + (uint32_t)strKeys);
      }
   }
}

}  // namespace

/*
 * StringMapImpl: a chained hash table from strings to fixed-size values.
 * An entry is one malloc'ed block: the key (borrowing the block's last
 * bytes), the chain link, the key's hash, the value bytes, then the key's
 * characters.  The first bucket array sits in the map's own block, so a map
 * costs one allocation plus one per entry.  New entries go to the head of their
 * chain, and growth moves entries old bucket by old bucket from each
 * chain's head, so the iteration order (which the XML writer's attribute
 * order follows) depends only on the keys and the order they were added.
 */
#include "objutil/oru.h"

#include <new>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace oru {
namespace StringLib {

namespace {

struct Entry {
   String key;
   Entry *next;
   // The key's Hash, so that growth and mismatched lookups never read the key again.
   uint32_t hash;
   unsigned char *Value() { return reinterpret_cast<unsigned char *>(this + 1); }
};

/* How many buckets ahead a bucket-order walk fetches: its entries are scattered. */
const int kPrefetchAhead = 8;

class StringMapImpl : public virtual _StringMap {
public:
   /* inlineBuckets: room for bucketCount pointers right after the object. */
   StringMapImpl(int valueSize, int bucketCount, float loadFactor, Entry **inlineBuckets)
      : valueSize(valueSize), bucketCount(bucketCount), entryCount(0), loadFactor(loadFactor),
        inlineBuckets(inlineBuckets)
   {
      buckets = inlineBuckets;
      memset(buckets, 0, sizeof(Entry *) * (size_t)bucketCount);
      threshold = (int)(this->bucketCount * loadFactor);
   }

   ~StringMapImpl() override
   {
      Clear();
      if (buckets != inlineBuckets) {
         delete[] buckets;
      }
   }

   /* The object and its first buckets are one ::operator new block. */
   static void operator delete(void *p) { ::operator delete(p); }

   void Describe(String &out) const override { out.SetDescription(this, "StringMapImpl"); }

   bool Put(const String &key, const void *value, void *oldValue) override
   {
      uint32_t h = (uint32_t)Hash(key.Chars(), key.Length());
      Entry *e = Find(key, h);
      if (e != nullptr) {
         if (oldValue != nullptr) {
            memcpy(oldValue, e->Value(), valueSize);
         }
         memcpy(e->Value(), value, valueSize);
         return true;
      }
      if (entryCount + 1 > threshold) {
         Grow();
      }
      int keyLength = key.Length();
      void *block = malloc(sizeof(Entry) + (size_t)valueSize + (size_t)keyLength + 1);
      if (block == nullptr) {
         throw std::bad_alloc();
      }
      e = new (block) Entry();
      char *chars = reinterpret_cast<char *>(e->Value()) + valueSize;
      if (keyLength > 0) {
         memcpy(chars, key.Chars(), (size_t)keyLength);
      }
      chars[keyLength] = '\0';
      e->key.Assign(String::BORROW, (const char *)chars, keyLength);
      memcpy(e->Value(), value, valueSize);
      e->hash = h;
      int b = (int)(h % (uint32_t)bucketCount);
      e->next = buckets[b];
      buckets[b] = e;
      entryCount++;
      return false;
   }

   bool Get(const String &key, void *value) const override
   {
      Entry *e = Find(key, (uint32_t)Hash(key.Chars(), key.Length()));
      if (e == nullptr) {
         return false;
      }
      memcpy(value, e->Value(), valueSize);
      return true;
   }

   bool Remove(const String &key, void *value) override
   {
      uint32_t h = (uint32_t)Hash(key.Chars(), key.Length());
      int b = (int)(h % (uint32_t)bucketCount);
      for (Entry **p = &buckets[b]; *p != nullptr; p = &(*p)->next) {
         Entry *e = *p;
         if (Same(e, key, h)) {
            if (value != nullptr) {
               memcpy(value, e->Value(), valueSize);
            }
            *p = e->next;
            Free(e);
            entryCount--;
            return true;
         }
      }
      return false;
   }

   void Clear() override
   {
      for (int b = 0; b < bucketCount; b++) {
         if (b + kPrefetchAhead < bucketCount) {
            __builtin_prefetch(buckets[b + kPrefetchAhead]);
         }
         Entry *e = buckets[b];
         while (e != nullptr) {
            Entry *next = e->next;
            Free(e);
            e = next;
         }
         buckets[b] = nullptr;
      }
      entryCount = 0;
   }

   _StringMapIterator *NewIterator() const override;
   int Count() const override { return entryCount; }

   int valueSize;
   Entry **buckets;
   int bucketCount;
   int entryCount;
   float loadFactor;
   int threshold;
   Entry **inlineBuckets;

private:
   static void Free(Entry *e)
   {
      // The key only borrows the block's own characters: nothing to release but the block.
      free(e);
   }

   static bool Same(const Entry *e, const String &key, uint32_t h)
   {
      int n = key.Length();
      return e->hash == h && e->key.Length() == n &&
             (n == 0 || memcmp(e->key.Chars(), key.Chars(), (size_t)n) == 0);
   }

   Entry *Find(const String &key, uint32_t h) const
   {
      int b = (int)(h % (uint32_t)bucketCount);
      for (Entry *e = buckets[b]; e != nullptr; e = e->next) {
         if (Same(e, key, h)) {
            return e;
         }
      }
      return nullptr;
   }

   void Grow()
   {
      int n = (int)(2 * (entryCount + 1) / loadFactor);
      if (n < 1) {
         n = 1;
      }
      Entry **nb = new Entry *[n]();
      for (int b = 0; b < bucketCount; b++) {
         if (b + kPrefetchAhead < bucketCount) {
            __builtin_prefetch(buckets[b + kPrefetchAhead]);
         }
         Entry *e = buckets[b];
         while (e != nullptr) {
            Entry *next = e->next;
            int t = (int)(e->hash % (uint32_t)n);
            e->next = nb[t];
            nb[t] = e;
            e = next;
         }
      }
      if (buckets != inlineBuckets) {
         delete[] buckets;
      }
      buckets = nb;
      bucketCount = n;
      threshold = (int)(n * loadFactor);
   }
};

class StringMapIteratorImpl : public virtual _StringMapIterator {
public:
   explicit StringMapIteratorImpl(const StringMapImpl *map)
      : active(true), map(map), bucket(-1), next(nullptr)
   {
      Advance();
   }

   void Describe(String &out) const override { out.SetDescription(this, "StringMapIteratorImpl"); }

   bool Next(String &key, void *value) override
   {
      if (!active) {
         return false;
      }
      Entry *e = next;
      key.Assign(String::BORROW, e->key);
      memcpy(value, e->Value(), map->valueSize);
      next = e->next;
      if (next == nullptr) {
         Advance();
      }
      return true;
   }

private:
   void Advance()
   {
      for (bucket++; bucket < map->bucketCount; bucket++) {
         if (map->buckets[bucket] != nullptr) {
            next = map->buckets[bucket];
            return;
         }
      }
      active = false;
      next = nullptr;
   }

   bool active;
   const StringMapImpl *map;
   int bucket;
   Entry *next;
};

_StringMapIterator *
StringMapImpl::NewIterator() const
{
   return new StringMapIteratorImpl(this);
}

}  // namespace

_StringMap *
NewStringMap(int valueSize, int bucketCount, float loadFactor)
{
   if (bucketCount < 1) {
      bucketCount = 1;
   }
   // sizeof is a multiple of the object's alignment, at least a pointer's.
   size_t head = sizeof(StringMapImpl);
   void *block = ::operator new(head + sizeof(Entry *) * (size_t)bucketCount);
   Entry **inlineBuckets = reinterpret_cast<Entry **>(static_cast<char *>(block) + head);
   return new (block) StringMapImpl(valueSize, bucketCount, loadFactor, inlineBuckets);
}

}  // namespace StringLib
}  // namespace oru

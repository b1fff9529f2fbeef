/*
 * Fixed-size chained hash tables.
 *
 * Invariant: an entry sits in the bucket Hash_HashString/Hash_HashNumber
 * gives for its key, and a bucket's chain is in insertion order.  Each entry
 * also keeps its key's unfolded 32-bit hash and length, so a walk looks at
 * key strings only for entries whose hash and length already match; with
 * chains of a few entries that makes a lookup about one string comparison.
 *
 * Letters are lowered as ASCII in both hashing and comparing, so the two
 * agree whatever locale the program has set.
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "misc/hashTable.h"
#include "misc/panic.h"

/*
 * A bucket is a slot of the bucket array holding its first entry, with
 * later entries chained from it, each allocated alone.  A lookup thus reads
 * the slot's line and, for a key in a bucket of one, nothing else of the
 * table; the hash and length lead so that a walk compares them first.
 * An empty slot's next points at the slot itself.
 */
typedef struct HashEntry {
   uint32_t fullHash;      /* unfolded hash of the key */
   uint32_t keyLen;        /* string keys: length, UINT32_MAX when longer */
   const void *keyStr;     /* the caller's key pointer, or the 32-bit value */
   void *clientData;
   struct HashEntry *next; /* the bucket's next entry, NULL at the end */
} HashEntry;

static inline Bool SlotEmpty(const HashEntry *slot)
{
   return slot->next == slot;
}

static inline int LowerChar(char c)
{
   int v = (signed char)c;
   return v + (int)((unsigned)(v - 'A') <= (unsigned)('Z' - 'A')) * ('a' - 'A');
}

static inline uint32_t Rotl(uint32_t h, unsigned n)
{
   n &= 31;
   return (h << n) | (h >> ((32 - n) & 31));
}

/*
 * Eight key bytes at once: what h = rotl5(h ^ lower(c)) per byte adds to a
 * zero h.  Each byte's share is its lowered, sign-extended value rotated by
 * five bits per byte from it to the end of the word, so the shares are
 * independent and the byte loop's chain of rotations disappears.
 */
static inline uint32_t MixWord(uint64_t w)
{
   const uint64_t ones = 0x0101010101010101ull;
   uint64_t low7 = w & (0x7F * ones);
   uint64_t upper = (low7 + (0x80 - 'A') * ones) & ~(low7 + (0x80 - 'Z' - 1) * ones) &
                    ~w & (0x80 * ones);
   w += upper >> 2;   /* 'A'..'Z' to 'a'..'z' */
   uint32_t t = 0;
   for (unsigned j = 0; j < 8; j++) {
      t ^= Rotl((uint32_t)(int32_t)(int8_t)(w >> (8 * j)), 5 * (8 - j));
   }
   return t;
}

static inline uint64_t LoadWord(const char *p)
{
   uint64_t w;
   memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
   w = __builtin_bswap64(w);
#endif
   return w;
}

/* The first n (1 to 7) bytes at p, in a word's low bytes. */
static inline uint64_t LoadShort(const char *p, size_t n)
{
   const unsigned char *u = (const unsigned char *)p;
   if (n >= 4) {
      uint32_t a, b;
      memcpy(&a, p, 4);
      memcpy(&b, p + n - 4, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      a = __builtin_bswap32(a);
      b = __builtin_bswap32(b);
#endif
      return a | (uint64_t)b << (8 * (n - 4));
   }
   return u[0] | (uint64_t)u[n / 2] << (8 * (n / 2)) | (uint64_t)u[n - 1] << (8 * (n - 1));
}

/* The unfolded hash of s, and its length through len. */
static uint32_t FullStringHash(const char *s, size_t *len)
{
   if (s == NULL) {
      *len = 0;
      return 0;
   }
   size_t n = strlen(s);
   *len = n;
   uint32_t h = 0;
   for (; n >= 8; n -= 8, s += 8) {
      h = Rotl(h, 40) ^ MixWord(LoadWord(s));
   }
   if (n > 0) {
      /*
       * Zero bytes add nothing: mix the tail as a word, then take back the
       * rotations of the bytes it lacks.
       */
      unsigned missing = (unsigned)(5 * (8 - n)) % 32;
      h = Rotl(h, (unsigned)(5 * n)) ^ Rotl(MixWord(LoadShort(s, n)), 32 - missing);
   }
   return h;
}

static inline uint32_t FoldHash(uint32_t h, uint32_t numBits)
{
   if (numBits == 0) {
      return 0;       /* one bucket; folding by 0 bits would never end */
   }
   uint32_t mask = (numBits >= 32) ? 0xFFFFFFFFu : ((1u << numBits) - 1);
   while (h > mask) {
      h = (h >> numBits) ^ (h & mask);
   }
   return h;
}

uint32_t Hash_HashString(const char *s, uint32_t numBits)
{
   size_t len;
   return FoldHash(FullStringHash(s, &len), numBits);
}

uint32_t Hash_HashNumber(uint32_t key, uint32_t numBits)
{
   if (numBits == 0) {
      return 0;
   }
   ASSERT(numBits < 32);
   uint32_t mask = (1u << numBits) - 1;
   return (key & mask) ^ ((key & (mask << numBits)) >> numBits);
}

static Bool KeysEqualStr(const char *a, const char *b)
{
   /* Keys usually match in case too: lower only where the bytes differ. */
   for (; ; a++, b++) {
      char ca = *a;
      char cb = *b;
      if (ca != cb) {
         if (LowerChar(ca) != LowerChar(cb)) {
            return FALSE;
         }
      } else if (ca == '\0') {
         return TRUE;
      }
   }
}

static inline uint32_t IntKey(const void *key)
{
   return (uint32_t)(uintptr_t)key;
}

/* What a walk compares before the keys themselves. */
typedef struct KeyProbe {
   uint32_t fullHash;
   uint32_t keyLen;   /* 0 for 32-bit keys */
} KeyProbe;

static KeyProbe ProbeOf(const HashTable *ht, const void *key)
{
   KeyProbe p;
   if (ht->keyIsStr) {
      ASSERT(key != NULL);
      size_t len;
      p.fullHash = FullStringHash((const char *)key, &len);
      p.keyLen = len < UINT32_MAX ? (uint32_t)len : UINT32_MAX;
   } else {
      p.fullHash = IntKey(key);
      p.keyLen = 0;
   }
   return p;
}

static uint32_t BucketOf(const HashTable *ht, uint32_t fullHash)
{
   uint32_t b = ht->keyIsStr ? FoldHash(fullHash, ht->numBits)
                             : Hash_HashNumber(fullHash, ht->numBits);
   ASSERT(b < ht->numEntries);
   return b;
}

static Bool SameKey(const HashTable *ht, const HashEntry *e, const void *key)
{
   if (!ht->keyIsStr) {
      return IntKey(e->keyStr) == IntKey(key);
   }
   /* The very string inserted, often; else equal bytes, else case decides. */
   return e->keyStr == key ||
          (e->keyLen != UINT32_MAX && memcmp(e->keyStr, key, e->keyLen) == 0) ||
          KeysEqualStr((const char *)e->keyStr, (const char *)key);
}

/*
 * The entry with key, or NULL.  *slotOut is the key's bucket slot; *prevOut
 * the entry before the one found (NULL for the slot's own), or the last
 * entry of the bucket when none is found (NULL for an empty slot).
 */
static HashEntry *FindEntry(const HashTable *ht, const void *key, KeyProbe probe,
                            HashEntry **slotOut, HashEntry **prevOut)
{
   HashEntry *slot = &ht->buckets[BucketOf(ht, probe.fullHash)];
   if (slotOut != NULL) {
      *slotOut = slot;
   }
   HashEntry *prev = NULL;
   if (!SlotEmpty(slot)) {
      for (HashEntry *e = slot; e != NULL; prev = e, e = e->next) {
         if (e->fullHash == probe.fullHash && e->keyLen == probe.keyLen && SameKey(ht, e, key)) {
            if (prevOut != NULL) {
               *prevOut = prev;
            }
            return e;
         }
      }
   }
   if (prevOut != NULL) {
      *prevOut = prev;
   }
   return NULL;
}

/* Takes e out of slot's bucket (prev the entry before it, NULL for the slot's own). */
static void UnlinkEntry(HashEntry *slot, HashEntry *prev, HashEntry *e)
{
   if (e != slot) {
      prev->next = e->next;
      free(e);
   } else if (slot->next != NULL) {
      /* The second entry moves into the slot, keeping the order. */
      HashEntry *second = slot->next;
      *slot = *second;
      free(second);
   } else {
      slot->next = slot;
   }
}

HashTable *Hash_AllocInternal(uint32_t numEntries, HashFreeEntryFn freeEntryFn, Bool keyIsStr)
{
   ASSERT(numEntries != 0);
   if ((numEntries & (numEntries - 1)) != 0) {
      Panic("Hash_Alloc only takes powers of 2 \n");
   }
   HashTable *ht = (HashTable *)calloc(1, sizeof *ht);
   ASSERT_MEM_ALLOC(ht);
   ht->numEntries = numEntries;
   ht->numBits = (uint32_t)__builtin_ctz(numEntries);
   ht->keyIsStr = keyIsStr;
   ht->freeEntryFn = freeEntryFn;
   ht->buckets = (HashEntry *)calloc(numEntries, sizeof *ht->buckets);
   ASSERT_MEM_ALLOC(ht->buckets);
   for (uint32_t i = 0; i < numEntries; i++) {
      ht->buckets[i].next = &ht->buckets[i];
   }
   return ht;
}

HashTable *Hash_Alloc(uint32_t numEntries, HashFreeEntryFn freeEntryFn)
{
   return Hash_AllocInternal(numEntries, freeEntryFn, TRUE);
}

HashTable *Hash_AllocInt32Key(uint32_t numEntries, HashFreeEntryFn freeEntryFn)
{
   return Hash_AllocInternal(numEntries, freeEntryFn, FALSE);
}

void Hash_Clear(HashTable *ht)
{
   ASSERT(ht);
   for (uint32_t i = 0; i < ht->numEntries; i++) {
      HashEntry *slot = &ht->buckets[i];
      while (!SlotEmpty(slot)) {
         void *data = slot->clientData;
         UnlinkEntry(slot, NULL, slot);
         if (ht->freeEntryFn != NULL) {
            ht->freeEntryFn(data);
         }
      }
   }
}

void Hash_Free(HashTable *ht)
{
   if (ht == NULL) {
      return;
   }
   Hash_Clear(ht);
   free(ht->buckets);
   free(ht);
}

Bool Hash_Lookup(const HashTable *ht, const void *keyStr, void **pClientData)
{
   ASSERT(ht);
   HashEntry *e = FindEntry(ht, keyStr, ProbeOf(ht, keyStr), NULL, NULL);
   if (e == NULL) {
      return FALSE;
   }
   if (pClientData != NULL) {
      *pClientData = e->clientData;
   }
   return TRUE;
}

Bool Hash_Insert(HashTable *ht, const void *keyStr, void *clientData)
{
   ASSERT(ht);
   KeyProbe probe = ProbeOf(ht, keyStr);
   HashEntry *slot;
   HashEntry *last;
   if (FindEntry(ht, keyStr, probe, &slot, &last) != NULL) {
      return FALSE;
   }
   HashEntry *e = slot;
   if (last != NULL) {
      e = (HashEntry *)malloc(sizeof *e);
      ASSERT_MEM_ALLOC(e);
      last->next = e;
   }
   e->keyStr = keyStr;
   e->clientData = clientData;
   e->fullHash = probe.fullHash;
   e->keyLen = probe.keyLen;
   e->next = NULL;
   return TRUE;
}

Bool Hash_Remove(HashTable *ht, const void *keyStr)
{
   ASSERT(ht);
   HashEntry *slot;
   HashEntry *prev;
   HashEntry *e = FindEntry(ht, keyStr, ProbeOf(ht, keyStr), &slot, &prev);
   if (e == NULL) {
      return FALSE;
   }
   void *data = e->clientData;
   UnlinkEntry(slot, prev, e);
   if (ht->freeEntryFn != NULL) {
      ht->freeEntryFn(data);
   }
   return TRUE;
}

void Hash_ToArray(const HashTable *ht, void ***array, uint32_t *count)
{
   ASSERT(ht);
   ASSERT(array);
   ASSERT(count);
   uint32_t n = 0;
   for (uint32_t i = 0; i < ht->numEntries; i++) {
      const HashEntry *slot = &ht->buckets[i];
      if (!SlotEmpty(slot)) {
         for (const HashEntry *e = slot; e != NULL; e = e->next) {
            n++;
         }
      }
   }
   *count = n;
   *array = NULL;
   if (n == 0) {
      return;
   }
   void **out = (void **)malloc(sizeof *out * n);
   ASSERT_MEM_ALLOC(out);
   uint32_t j = 0;
   for (uint32_t i = 0; i < ht->numEntries; i++) {
      const HashEntry *slot = &ht->buckets[i];
      if (!SlotEmpty(slot)) {
         for (const HashEntry *e = slot; e != NULL; e = e->next) {
            out[j++] = e->clientData;
         }
      }
   }
   *array = out;
}

/*
 * Fixed-size chained hash tables.
 *
 * Invariant: an entry sits in the bucket Hash_HashString/Hash_HashNumber
 * gives for its key, and a bucket's chain is in insertion order.  Each entry
 * also keeps its key's unfolded 32-bit hash, so a walk compares key strings
 * only for entries whose hash already matches; with chains of a few entries
 * that makes a lookup about one string comparison.
 *
 * Letters are lowered as ASCII in both hashing and comparing, so the two
 * agree whatever locale the program has set.
 */
#include <stdlib.h>

#include "misc/hashTable.h"
#include "misc/panic.h"

typedef struct HashEntry {
   DblLnkLst_Links l;      /* first, so the links are the entry */
   const void *keyStr;     /* the caller's key pointer, or the 32-bit value */
   void *clientData;
   uint32_t fullHash;      /* unfolded hash of the key */
} HashEntry;

static inline int LowerChar(char c)
{
   int v = (signed char)c;
   return v + (int)((unsigned)(v - 'A') <= (unsigned)('Z' - 'A')) * ('a' - 'A');
}

static inline uint32_t Rotl5(uint32_t h)
{
   return (h << 5) | (h >> 27);
}

static uint32_t FullStringHash(const char *s)
{
   uint32_t h = 0;
   if (s == NULL) {
      return 0;
   }
   for (; ; s++) {
      int c = LowerChar(*s);
      if (c == 0) {
         break;
      }
      h ^= (uint32_t)c;
      h = Rotl5(h);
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
   return FoldHash(FullStringHash(s), numBits);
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

static uint32_t KeyHash(const HashTable *ht, const void *key)
{
   if (ht->keyIsStr) {
      ASSERT(key != NULL);
      return FullStringHash((const char *)key);
   }
   return IntKey(key);
}

static uint32_t BucketOf(const HashTable *ht, uint32_t fullHash)
{
   uint32_t b = ht->keyIsStr ? FoldHash(fullHash, ht->numBits)
                             : Hash_HashNumber(fullHash, ht->numBits);
   ASSERT(b < ht->numEntries);
   return b;
}

static HashEntry *FindEntry(const HashTable *ht, const void *key, uint32_t fullHash,
                            DblLnkLst_Links **bucketOut)
{
   DblLnkLst_Links *head = &ht->buckets[BucketOf(ht, fullHash)];
   if (bucketOut != NULL) {
      *bucketOut = head;
   }
   for (DblLnkLst_Links *cur = head->next; cur != head; cur = cur->next) {
      ASSERT(cur != NULL);   /* broken chain */
      HashEntry *e = (HashEntry *)cur;
      if (e->fullHash != fullHash) {
         continue;
      }
      if (ht->keyIsStr ? KeysEqualStr((const char *)e->keyStr, (const char *)key)
                       : IntKey(e->keyStr) == IntKey(key)) {
         return e;
      }
   }
   return NULL;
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
   ht->buckets = (DblLnkLst_Links *)calloc(numEntries, sizeof *ht->buckets);
   ASSERT_MEM_ALLOC(ht->buckets);
   for (uint32_t i = 0; i < numEntries; i++) {
      DblLnkLst_Init(&ht->buckets[i]);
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
      DblLnkLst_Links *head = &ht->buckets[i];
      while (head->next != head) {
         HashEntry *e = (HashEntry *)head->next;
         ASSERT(head->next != NULL);
         DblLnkLst_Unlink1(&e->l);
         if (ht->freeEntryFn != NULL) {
            ht->freeEntryFn(e->clientData);
         }
         free(e);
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
   HashEntry *e = FindEntry(ht, keyStr, KeyHash(ht, keyStr), NULL);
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
   uint32_t h = KeyHash(ht, keyStr);
   DblLnkLst_Links *head;
   if (FindEntry(ht, keyStr, h, &head) != NULL) {
      return FALSE;
   }
   HashEntry *e = (HashEntry *)malloc(sizeof *e);
   ASSERT_MEM_ALLOC(e);
   DblLnkLst_Init(&e->l);
   e->keyStr = keyStr;
   e->clientData = clientData;
   e->fullHash = h;
   DblLnkLst_LinkLast(head, &e->l);
   return TRUE;
}

Bool Hash_Remove(HashTable *ht, const void *keyStr)
{
   ASSERT(ht);
   HashEntry *e = FindEntry(ht, keyStr, KeyHash(ht, keyStr), NULL);
   if (e == NULL) {
      return FALSE;
   }
   DblLnkLst_Unlink1(&e->l);
   if (ht->freeEntryFn != NULL) {
      ht->freeEntryFn(e->clientData);
   }
   free(e);
   return TRUE;
}

void Hash_ToArray(const HashTable *ht, void ***array, uint32_t *count)
{
   ASSERT(ht);
   ASSERT(array);
   ASSERT(count);
   uint32_t n = 0;
   DblLnkLst_Links *cur;
   for (uint32_t i = 0; i < ht->numEntries; i++) {
      DblLnkLst_ForEach(cur, &ht->buckets[i]) {
         n++;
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
      DblLnkLst_ForEach(cur, &ht->buckets[i]) {
         out[j++] = ((HashEntry *)cur)->clientData;
      }
   }
   *array = out;
}

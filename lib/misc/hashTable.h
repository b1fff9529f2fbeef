/*
 * Fixed-size chained hash tables keyed by case-insensitive strings or by
 * 32-bit values, each entry carrying one client data pointer.
 *
 * The bucket count is a power of two chosen at creation and never changes;
 * chains grow instead, so size the table for the expected number of entries
 * (lookups stay fast while entries are within a few times the buckets).
 * String keys are not copied: the caller's strings must outlive their entries.
 * The table does not lock.
 */
#ifndef QARSEN_MISC_HASHTABLE_H
#define QARSEN_MISC_HASHTABLE_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "misc/dbllnklst.h"

typedef void (*HashFreeEntryFn)(void *clientData);

typedef struct HashTable {
   uint32_t numEntries;          /* buckets, a power of two */
   uint32_t numBits;             /* log2(numEntries) */
   Bool keyIsStr;                /* string keys (case-insensitive), else 32-bit values */
   HashFreeEntryFn freeEntryFn;  /* called with the client data of each removed entry */
   struct HashEntry *buckets;    /* numEntries slots, each holding its bucket's first entry */
} HashTable;

/* Integer keys travel in the key pointer. */
#define HASH_INT_KEY(v) ((const void *)(uintptr_t)(uint32_t)(v))

HashTable *Hash_Alloc(uint32_t numEntries, HashFreeEntryFn freeEntryFn);
HashTable *Hash_AllocInt32Key(uint32_t numEntries, HashFreeEntryFn freeEntryFn);
HashTable *Hash_AllocInternal(uint32_t numEntries, HashFreeEntryFn freeEntryFn, Bool keyIsStr);

void Hash_Free(HashTable *ht);
void Hash_Clear(HashTable *ht);

/* TRUE if present; the client data goes through pClientData when non-NULL. */
Bool Hash_Lookup(const HashTable *ht, const void *keyStr, void **pClientData);

/* FALSE (and no change) when the key is already present. */
Bool Hash_Insert(HashTable *ht, const void *keyStr, void *clientData);

/* TRUE if an entry was removed (its client data passed to freeEntryFn). */
Bool Hash_Remove(HashTable *ht, const void *keyStr);

/*
 * A new malloc'd array of every entry's client data, in bucket order and
 * insertion order within a bucket; NULL and 0 for an empty table.
 */
void Hash_ToArray(const HashTable *ht, void ***array, uint32_t *count);

uint32_t Hash_HashString(const char *s, uint32_t numBits);
uint32_t Hash_HashNumber(uint32_t key, uint32_t numBits);

#endif

/*
 * Sorted array: (string key, 32-bit value) pairs kept in strcmp order in one
 * contiguous node block, with binary search, allocated from a MemPool and
 * linked by pool handles, so it can live in a shared map.  Equal keys keep
 * their insertion order.  The block grows by a fixed increment and shrinks
 * back to the entry count once an increment's worth is free.
 *
 * Invariants: 0 <= size <= capacity; entries 0 .. size-1 are in
 * non-decreasing strcmp order.  Values are numbers (pool handles or
 * identifiers), never pointers.
 */
#ifndef QARSEN_ESARRAY_ESARRAY_H
#define QARSEN_ESARRAY_ESARRAY_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "mempool/mempool.h"

/* One entry, stored contiguously in the node block. */
typedef struct ESANode {
   MemHandle keyH;       /* pool copy of the key */
   uint32_t val;
} ESANode;

/* Array data, in pool memory; a shared record stores its handle. */
typedef struct _ESArray {
   MemHandle nodesH;          /* node block, 0 when there is none */
   int32_t size;
   int32_t capacity;
   int32_t capacityIncrement; /* > 0 */
} _ESArray;

static_assert(sizeof(ESANode) == 8, "ESANode is a shared-memory layout");
static_assert(sizeof(_ESArray) == 16, "_ESArray is a shared-memory layout");

typedef void (*ESAFreeValFn)(uint32_t val);
/* pool is the array record (its first field is the MemPool). */
typedef void (*ESAMpFreeValFn)(MemPool *pool, uint32_t val);

/* Per-process record; mp first, so the record is also a pool. */
typedef struct ESArray {
   MemPool mp;
   ESAFreeValFn freeValFn;
   ESAMpFreeValFn mpFreeValFn;
   Bool ownInterface;    /* the record came from mp and goes with the array */
   _ESArray *_array;     /* NULL until the data is created */
} ESArray;

/* An array on the process heap; NULL when memory runs out. */
ESArray *ESA_AllocArray(int initialCapacity, int capacityIncrement);
ESArray *ESA_AllocArrayEx(MemPool *mp, int initialCapacity, int capacityIncrement);
/* For a record without data; both numbers positive (assertion failures). */
Bool ESA_CreateArrayData(ESArray *array, int initialCapacity, int capacityIncrement);
/* Removes every entry (values released), frees block and data, and the
 * record when ownInterface.  NULL does nothing. */
void ESA_FreeArray(ESArray *array);

/*
 * Builds a temporary record over array data kept elsewhere (for instance a
 * tree node's children): pool copied, free functions NULL, ownInterface
 * FALSE, _array from arrayDataH (0 gives a record without data).
 */
void ESA_InitArrayRecord(ESArray *array, const MemPool *mp, MemHandle arrayDataH);
MemHandle ESA_GetArrayDataHandle(const ESArray *array);

int ESA_GetSize(const ESArray *array);
int ESA_GetCapacity(const ESArray *array);
void ESA_SetCapacityIncrement(ESArray *array, int capacityIncrement);
ESAFreeValFn ESA_SetFreeValFn(ESArray *array, ESAFreeValFn fn);
ESAMpFreeValFn ESA_SetMpFreeValFn(ESArray *array, ESAMpFreeValFn fn);

/* Entry index (not negative: assertion failure); NULL past the end. */
ESANode *ESA_Get(const ESArray *array, int index);
const char *ESA_GetKey(const ESArray *array, int index);
/* 0 when out of range. */
uint32_t ESA_GetVal(const ESArray *array, int index);
/* Overwrites the value without releasing the old one; FALSE out of range. */
Bool ESA_SetVal(ESArray *array, int index, uint32_t val);

/* Inserts a copy of key after any equal keys; FALSE (array unchanged) when
 * memory runs out.  key must not be NULL. */
Bool ESA_Insert(ESArray *array, const char *key, uint32_t val);
/* Some entry with an equal key: TRUE with its index, else FALSE. */
Bool ESA_Find(const ESArray *array, const char *key, int *index);

/* Releases the value, frees the key copy, closes the gap; may shrink. */
Bool ESA_Remove(ESArray *array, int index);
/* Entries start .. end-1; FALSE (nothing removed) unless 0 <= start < end <= size. */
Bool ESA_RemoveRange(ESArray *array, int start, int end);
void ESA_Clear(ESArray *array);

#endif

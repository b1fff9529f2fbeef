/*
 * Two small containers of the per-user security policy, both living in a
 * memory pool that may be shared between processes, so they refer to their
 * arrays by pool handles (offsets from the pool's heap base, 0 none):
 *
 *  - PathInfoTable: path prefixes with one 32-bit value each, kept sorted by
 *    depth (count of '/') and, within one depth, by path ignoring case (case
 *    variants of one path follow each other in byte order).  The deepest
 *    prefix of a path costs one binary search per depth group.
 *  - LookupTable: a growable array of slots addressed by a stable index, each
 *    in use or free; the index is the identity of what it holds.
 *
 * The values stored are the caller's (usually pool handles of its records);
 * the tables never look at them.  No locking: callers hold their own lock.
 */
#ifndef QARSEN_TARNSECURE_PATHINFO_H
#define QARSEN_TARNSECURE_PATHINFO_H

#include <stddef.h>
#include <stdint.h>

#include "mempool/mempool.h"
#include "misc/basicTypes.h"

typedef MemHandle PathInformationH;
typedef MemHandle LookupDataH;

typedef struct PathInformation {
   uint32_t data;        /* the caller's value */
   MemHandle pathH;      /* the table's own NUL-terminated copy of the path */
   int32_t dPos;         /* position within its depth group, from 0 */
   int32_t dLength;      /* entries in its depth group */
   int32_t depth;        /* GetPathDepth of the path */
} PathInformation;
static_assert(sizeof(PathInformation) == 20, "PathInformation is a shared-memory layout");

typedef struct PathInfoTable {
   int32_t currSize;     /* entries in use */
   int32_t maxSize;      /* capacity of the entry array */
   int32_t currPos;      /* iteration position */
   PathInformationH pathInfoH;
} PathInfoTable;
static_assert(sizeof(PathInfoTable) == 16, "PathInfoTable is a shared-memory layout");

typedef struct LookupData {
   uint32_t data;        /* the caller's value; 0 in a free slot */
   Bool isValid;         /* the slot is in use */
   uint8_t pad[3];
} LookupData;
static_assert(sizeof(LookupData) == 8, "LookupData is a shared-memory layout");

typedef struct LookupTable {
   int32_t currSize;     /* one past the highest slot ever used */
   int32_t maxSize;      /* capacity */
   int32_t currPos;      /* iteration position */
   LookupDataH lkDataH;
} LookupTable;
static_assert(sizeof(LookupTable) == 16, "LookupTable is a shared-memory layout");

/* Number of '/' characters in path. */
int32_t GetPathDepth(const char *path);

/* initialSize >= 1 (assertion); returns TRUE. */
Bool PathInfoTableAlloc(PathInfoTable *table, int32_t initialSize, MemPool *mp);
/* Frees every path copy and the array; all fields become 0. */
void PathInfoTableFree(PathInfoTable *table, MemPool *mp);
/*
 * Inserts a copy of path with data at its sorted place and returns its index.
 * A path already present byte for byte is not inserted again: -1.
 */
int32_t PathInfoTableInsert(PathInfoTable *table, const char *path, uint32_t data, MemPool *mp);
/* Removes the entry at index (< currSize, assertion); returns the new currSize. */
int32_t PathInfoTableDelete(PathInfoTable *table, int32_t index, MemPool *mp);
/*
 * The entry whose path is the deepest prefix of path compared ignoring case,
 * or NULL.  prefixLen (the entry path's length) and index are set when given.
 */
PathInformation *PathInfoTableFind(PathInfoTable *table, const char *path, int32_t *prefixLen,
                                   int32_t *index, MemPool *mp);
/*
 * The same, compared byte for byte and only at key boundaries: the entry
 * path must equal path up to and including one of its '/' characters.  With
 * entries that end in "/", "/a/#1/" never matches a path below "/a/#10/".
 */
PathInformation *PathInfoTableFindExact(PathInfoTable *table, const char *path,
                                        int32_t *prefixLen, int32_t *index, MemPool *mp);
/* The entry's path (the table's copy). */
const char *PathInfoTableGetPath(const PathInformation *info, MemPool *mp);
void PathInfoTableStartIter(PathInfoTable *table);
/* The entry at currPos (and its index when given), advancing; NULL at the end. */
PathInformation *PathInfoTableGetNext(PathInfoTable *table, int32_t *index, MemPool *mp);

/* initialSize != 0 (assertion). */
void LookupTableAlloc(LookupTable *table, int32_t initialSize, MemPool *mp);
/* Frees the slot array (not the values); all fields become 0. */
void LookupTableFree(LookupTable *table, MemPool *mp);
/* Lowest free slot below currSize, else slot currSize (growing as needed). */
int32_t LookupTableInsert(LookupTable *table, uint32_t data, MemPool *mp);
/* index >= 0 and free (assertions); currSize grows to index + 1 if needed. */
void LookupTableInsertLoc(LookupTable *table, int32_t index, uint32_t data, MemPool *mp);
/* 0 <= index < currSize (assertion); the slot becomes free. */
void LookupTableDelete(LookupTable *table, int32_t index, MemPool *mp);
/* The slot at index; 0 <= index < currSize and in use (assertions). */
LookupData *LookupTableGet(LookupTable *table, int32_t index, MemPool *mp);
/* FALSE for index >= currSize; index >= 0 (assertion). */
Bool LookupTableIsValidLoc(LookupTable *table, int32_t index, MemPool *mp);
void LookupTableStartIter(LookupTable *table);
/* The next slot in use at or after currPos; at the end *index = -1 and NULL. */
LookupData *LookupTableGetNext(LookupTable *table, int32_t *index, MemPool *mp);
int32_t LookupTableGetSize(LookupTable *table);
/* maxSize += maxSize / 4 + 1; the new slots are free. */
void LookupTableGrow(LookupTable *table, MemPool *mp);

#endif

/*
 * Grain directory and grain table caches of an open sparse extent.
 *
 * The directory is held whole.  Tables are loaded on demand into a store of
 * fixed-size, page-aligned entries (GCache) with one slot per directory
 * entry and no eviction: a table once loaded stays until the extent closes.
 * The one economy is that a table found all zero after a read is freed and
 * marked discarded; it then reads from one shared zero table and gets a
 * fresh buffer at its first write.
 *
 * The caches never do I/O.  The extent reads and writes tables itself and
 * uses the caches to hold the buffers, to mark tables loaded, to park
 * requests that wait for a table being loaded, and to pin a table while I/O
 * on its buffer is in flight.  Single-threaded; out-of-range indices and
 * broken state rules are programming errors.
 */
#ifndef QARSEN_DISKLIB_SPARSECACHE_H
#define QARSEN_DISKLIB_SPARSECACHE_H

#include <stdint.h>

#include "disklib/diskLib.h"
#include "disklib/sparseExtent.h"

/* Called on a freshly inserted, zero-filled entry. */
typedef void (*GCacheInitFn)(void *initData, void *buffer);

typedef struct GCache {
   uint32_t reserved;        /* 0 */
   uint32_t numEntries;
   uint32_t entrySize;       /* bytes */
   void **entries;           /* NULL (absent), a buffer, or GCACHE_DISCARDED */
   uint8_t *pins;
   void *zeroEntry;          /* shared all-zero entry, made at the first compaction */
   void *spare;              /* one freed buffer kept for the next insert, or NULL */
} GCache;

/* The discarded marker: the address of a private object, never a buffer. */
extern const char gcacheDiscardedMarker;
#define GCACHE_DISCARDED ((void *)&gcacheDiscardedMarker)

GCache *GCache_Create(uint32_t numEntries, uint32_t entrySize);
/* Frees every entry; no entry may be pinned. */
void GCache_Destroy(GCache *cache);
/* The entry, the zero entry for a discarded one, or NULL. */
void *GCache_Get(GCache *cache, uint32_t i);
/* The entry's buffer; a discarded entry is first replaced by a new zero buffer. */
void *GCache_GetForWrite(GCache *cache, uint32_t i);
Bool GCache_IsPresent(GCache *cache, uint32_t i);
/* The entry must be absent; returns the new zero buffer after initFn (optional) ran on it. */
void *GCache_Insert(GCache *cache, uint32_t i, GCacheInitFn initFn, void *initData);
void GCache_Pin(GCache *cache, uint32_t i);
void GCache_Unpin(GCache *cache, uint32_t i);
/* Frees an unpinned all-zero entry and marks it discarded; makes the zero entry. */
void GCache_Compact(GCache *cache, uint32_t i);

typedef struct GDCache {
   int32_t numGDEs;
   GDE *gd;                  /* as read from the file */
} GDCache;

/* Makes the directory cache and fills the extent's GrainMetaData (which must exist). */
DiskLibError SparseGDCacheInit(SparseExtent *extent);
void SparseGDCacheExit(GDCache *gdCache);
uint32_t SparseGDCacheGetGDE(const GDCache *gdCache, uint32_t index);
/* A directory entry is set once, when its table is created: it must be 0. */
void SparseGDCacheSetGDE(GDCache *gdCache, uint32_t index, uint32_t value);
Bool SparseGDCacheGTIsAllocated(const GDCache *gdCache, uint32_t index);
/* The redundant table lies as far from the redundant directory as the table from the GD. */
uint32_t SparseGDCacheGetRGDE(const SparseExtent *extent, uint32_t index);

typedef void (*SparseGTWaiterFn)(void *data);

typedef struct GTWaiter {
   uint32_t index;
   SparseGTWaiterFn callback;
   void *data;
   struct GTWaiter *next;
} GTWaiter;

typedef struct GTCache {
   GCache *store;            /* one entry per directory index */
   int32_t numGTs;
   uint8_t *loaded;          /* 1 when the table's contents are valid */
   GTWaiter *waiters;        /* newest first */
} GTCache;

typedef enum GTCacheStatus {
   GT_CACHE_ENTRY_IS_PRESENT = 0,
   GT_CACHE_ENTRY_IS_LOADING = 1,
   GT_CACHE_ENTRY_IS_ABSENT = 2,
} GTCacheStatus;

/* Grain states reported with GT_CACHE_ENTRY_IS_PRESENT (the link's data locations). */
enum {
   SPARSE_GRAIN_ALLOCATED = 0,     /* GTE >= 2 */
   SPARSE_GRAIN_UNALLOCATED = 1,   /* GTE 0 */
   SPARSE_GRAIN_ZEROED = 2,        /* GTE 1 */
};

DiskLibError SparseGTCacheInit(GrainMetaData *metaData);
/* No entry may be pinned and no request waiting. */
void SparseGTCacheExit(GTCache *gtCache);
void SparseGTCacheInsertGT(GTCache *gtCache, uint32_t index, GCacheInitFn initFn,
                           void *initData);
void *SparseGTCacheAllocateSlot(GTCache *gtCache, uint32_t index);
/* A discarded entry counts as present. */
Bool SparseGTCacheGTIsPresent(GTCache *gtCache, uint32_t index);
Bool SparseGTCacheGTIsLoaded(const GTCache *gtCache, uint32_t index);
void SparseGTCacheClearLoaded(GTCache *gtCache, uint32_t index);
void SparseGTCacheSetLoaded(GTCache *gtCache, uint32_t index);
uint32_t SparseGTCacheGetGTE(GTCache *gtCache, uint32_t gdIndex, uint32_t gtIndex);
void SparseGTCacheSetGTE(GTCache *gtCache, uint32_t gdIndex, uint32_t gtIndex, uint32_t value);
/* As SetGTE, but an allocated grain is never remapped: the entry must be 0 or 1. */
void SparseGTCacheUpdateGTE(GTCache *gtCache, uint32_t gdIndex, uint32_t gtIndex,
                            uint32_t value);
GTE *SparseGTCacheGetGTForWrite(GTCache *gtCache, uint32_t index);
/* grainState is only written for GT_CACHE_ENTRY_IS_PRESENT. */
GTCacheStatus SparseGTCacheGetGTStatus(SparseExtent *extent, SectorType sector,
                                       int *grainState);
void SparseGTCacheGTPin(GTCache *gtCache, uint32_t index);
void SparseGTCacheGTUnpin(GTCache *gtCache, uint32_t index);
void SparseGTCacheGTCompact(GTCache *gtCache, uint32_t index);
void SparseGTCacheAddWaiter(GTCache *gtCache, uint32_t index, SparseGTWaiterFn callback,
                            void *data);
Bool SparseGTCacheHasWaiters(const GTCache *gtCache, uint32_t index);
/*
 * When table index is loaded, calls and frees its waiters, newest first.
 * The list is searched again from its head after every call, so a callback
 * may add waiters.
 */
void SparseGTCacheWakeWaiters(GTCache *gtCache, uint32_t index);

#endif

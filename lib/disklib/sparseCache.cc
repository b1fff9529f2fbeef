/*
 * Grain directory and grain table caches, and the entry store under them.
 */
#include "disklib/sparseCache.h"

#include <stdlib.h>
#include <string.h>

#include "disklib/sparseUtil.h"
#include "file/iovector.h"
#include "misc/panic.h"
#include "misc/util.h"

// Keeps the grain directory and the grain tables of a sparse extent in memory, in two caches over
// one general slot store. SparseGDCacheInit runs first, because it sets the table geometry and
// directory size from which SparseGTCacheInit sizes its store. A table then goes through a fixed
// course: a slot is allocated, the caller fills the buffer, the table is marked loaded, and its
// waiters are woken. Until it is marked loaded, status queries report it as loading. The marker
// defined here matters by its address; its value is not read.
const char gcacheDiscardedMarker = 0;

GCache *
GCache_Create(uint32_t numEntries, uint32_t entrySize)
{
   GCache *cache = (GCache *)Util_SafeCalloc(1, sizeof *cache);
   cache->reserved = 0;
   cache->numEntries = numEntries;
   cache->entrySize = entrySize;
   // The arrays have at least one element even for zero entries, and the zero fill makes each slot
   // absent and unpinned.
   cache->entries = (void **)Util_SafeCalloc(numEntries ? numEntries : 1, sizeof(void *));
   cache->pins = (uint8_t *)Util_SafeCalloc(numEntries ? numEntries : 1, 1);
   return cache;
}

void
GCache_Destroy(GCache *cache)
{
   if (cache == NULL) {
      return;
   }
   for (uint32_t i = 0; i < cache->numEntries; i++) {
      ASSERT(cache->pins[i] == 0);
      // The marker is the address of a static object, so it must not reach free().
      if (cache->entries[i] != GCACHE_DISCARDED) {
         free(cache->entries[i]);
      }
   }
   free(cache->zeroEntry);
   free(cache->spare);
   free(cache->entries);
   free(cache->pins);
   free(cache);
}

void *
GCache_Get(GCache *cache, uint32_t i)
{
   ASSERT(i < cache->numEntries);
   void *e = cache->entries[i];
   // The zero entry is shared by all discarded slots. Writing through this pointer would change
   // every one of them, which is why writers use GCache_GetForWrite.
   if (e == GCACHE_DISCARDED) {
      ASSERT(cache->zeroEntry != NULL);
      return cache->zeroEntry;
   }
   return e;
}

// A discarded slot gets its own zero buffer before the write. An absent slot is not filled: the
// result is then NULL.
void *
GCache_GetForWrite(GCache *cache, uint32_t i)
{
   ASSERT(i < cache->numEntries);
   if (cache->entries[i] == GCACHE_DISCARDED) {
      cache->entries[i] = SparseUtil_AlignedCalloc(cache->entrySize);
   }
   return cache->entries[i];
}

Bool
GCache_IsPresent(GCache *cache, uint32_t i)
{
   return GCache_Get(cache, i) != NULL;
}

void *
GCache_Insert(GCache *cache, uint32_t i, GCacheInitFn initFn, void *initData)
{
   ASSERT(i < cache->numEntries);
   ASSERT(cache->entries[i] == NULL);
   /*
    * A scan over many empty tables inserts and discards one buffer per
    * table; reusing the last discarded one spares an aligned allocation each.
    */
   void *buf = cache->spare;
   if (buf != NULL) {
      cache->spare = NULL;
      memset(buf, 0, cache->entrySize);
   } else {
      buf = SparseUtil_AlignedCalloc(cache->entrySize);
   }
   // The slot is filled before initFn runs, so a callback that looks up this index already finds
   // it present. The buffer is all zero at this point on both paths.
   cache->entries[i] = buf;
   if (initFn != NULL) {
      initFn(initData, buf);
   }
   return buf;
}

void
GCache_Pin(GCache *cache, uint32_t i)
{
   ASSERT(i < cache->numEntries);
   // The count is 8 bits wide; a 256th pin would wrap it to 0 and make a buffer in use look free.
   ASSERT(cache->pins[i] < UINT8_MAX);
   cache->pins[i]++;
}

void
GCache_Unpin(GCache *cache, uint32_t i)
{
   ASSERT(i < cache->numEntries);
   ASSERT(cache->pins[i] > 0);
   cache->pins[i]--;
}

// The slot must hold a real buffer. One with any nonzero byte is left as it is, pinned or not; an
// all-zero one must be unpinned and gives up its buffer.
void
GCache_Compact(GCache *cache, uint32_t i)
{
   ASSERT(i < cache->numEntries);
   void *e = cache->entries[i];
   ASSERT(e != NULL && e != GCACHE_DISCARDED);
   if (Util_BufferIsEmpty(e, cache->entrySize)) {
      /* A buffer under I/O is never freed. */
      ASSERT(cache->pins[i] == 0);
      if (cache->spare == NULL) {
         cache->spare = e;
      } else {
         free(e);
      }
      cache->entries[i] = GCACHE_DISCARDED;
   }
   // This runs on both paths, so by the time a slot can hold the marker and be read, GCache_Get
   // has a zero entry to return.
   if (cache->zeroEntry == NULL) {
      cache->zeroEntry = SparseUtil_AlignedCalloc(cache->entrySize);
   }
}

// Geometry comes from the legacy header when there is one, otherwise from the sparse header. The
// geometry fields keep their values even when reading the directory fails.
DiskLibError
SparseGDCacheInit(SparseExtent *extent)
{
   GrainMetaData *md = extent->metaData;
   ASSERT(md != NULL);
   if (extent->legacyHeader != NULL) {
      md->gdOffset = LegacyHdr_RootOffset(extent->legacyHeader);
      md->numGTEsPerGT = LEGACY_NUMGTESPERGT;
      md->grainSize = LegacyHdr_GrainSize(extent->legacyHeader);
   } else {
      ASSERT(extent->header != NULL);
      md->gdOffset = SparseHdr_GdOffset(extent->header);
      md->grainSize = SparseHdr_GrainSize(extent->header);
      md->numGTEsPerGT = SparseHdr_NumGTEsPerGT(extent->header);
      if (md->numGTEsPerGT != 512) {
         NOT_TESTED();
      }
   }
   // Entries are 4 bytes each, so 512 entries make a table of 2048 bytes, or four sectors.
   md->gtSizeBytes = md->numGTEsPerGT * 4;

   SectorType numGDEs = SparseUtil_NumGDEsFromExtent(extent);
   // The count is stored as int32_t, and this bound keeps the conversion exact.
   ASSERT(numGDEs <= INT32_MAX);
   GDCache *gdCache = (GDCache *)Util_SafeCalloc(1, sizeof *gdCache);
   gdCache->numGDEs = (int32_t)numGDEs;
   gdCache->gd = (GDE *)Util_SafeCalloc(numGDEs ? numGDEs : 1, sizeof(GDE));
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   // An extent without directory entries skips the read and succeeds with an empty cache.
   if (numGDEs > 0) {
      err = SparseUtil_RWGD(extent, OP_READ, FALSE, gdCache->gd);
   }
   if (!DiskLib_IsSuccess(err)) {
      SparseGDCacheExit(gdCache);
      // The pointer is cleared so that nothing can reach the directory just freed.
      md->gdCache = NULL;
      return err;
   }
   md->gdCache = gdCache;
   return err;
}

void
SparseGDCacheExit(GDCache *gdCache)
{
   if (gdCache != NULL) {
      free(gdCache->gd);
      free(gdCache);
   }
}

uint32_t
SparseGDCacheGetGDE(const GDCache *gdCache, uint32_t index)
{
   ASSERT(index < (uint32_t)gdCache->numGDEs);
   return SparseEntryGet(gdCache->gd, index);
}

// Only the cached copy changes; writing the directory to the file is up to the caller. The
// assertion also checks the index range.
void
SparseGDCacheSetGDE(GDCache *gdCache, uint32_t index, uint32_t value)
{
   ASSERT(SparseGDCacheGetGDE(gdCache, index) == 0);
   SparseEntrySet(gdCache->gd, index, value);
}

Bool
SparseGDCacheGTIsAllocated(const GDCache *gdCache, uint32_t index)
{
   return SparseGDCacheGetGDE(gdCache, index) != 0;
}

uint32_t
SparseGDCacheGetRGDE(const SparseExtent *extent, uint32_t index)
{
   ASSERT(extent->header != NULL && extent->metaData != NULL);
   const SparseExtentHeader *h = extent->header;
   // With the directory at sector 100, the redundant one at 20 and a table at 104, the redundant
   // table is at 104 + 20 - 100 = 24.
   return (uint32_t)(SparseGDCacheGetGDE(extent->metaData->gdCache, index) +
                     SparseHdr_RgdOffset(h) - SparseHdr_GdOffset(h));
}

// Requires a non-empty directory cache and gtSizeBytes, both set by SparseGDCacheInit. No table is
// read here.
DiskLibError
SparseGTCacheInit(GrainMetaData *metaData)
{
   ASSERT(metaData->gdCache != NULL && metaData->gdCache->numGDEs > 0);
   GTCache *c = (GTCache *)Util_SafeCalloc(1, sizeof *c);
   c->numGTs = metaData->gdCache->numGDEs;
   c->loaded = (uint8_t *)Util_SafeCalloc(c->numGTs, 1);
   c->waiters = NULL;
   c->store = GCache_Create((uint32_t)c->numGTs, metaData->gtSizeBytes);
   metaData->gtCache = c;
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

void
SparseGTCacheExit(GTCache *gtCache)
{
   if (gtCache == NULL) {
      return;
   }
   GCache_Destroy(gtCache->store);
   // Freeing the cache with requests still parked would lose their callbacks.
   ASSERT(gtCache->waiters == NULL);
   free(gtCache->loaded);
   free(gtCache);
}

static void
CheckGT(const GTCache *gtCache, uint32_t index)
{
   ASSERT(index < (uint32_t)gtCache->numGTs);
}

void
SparseGTCacheInsertGT(GTCache *gtCache, uint32_t index, GCacheInitFn initFn, void *initData)
{
   ASSERT(initFn != NULL);
   CheckGT(gtCache, index);
   GCache_Insert(gtCache->store, index, initFn, initData);
}

// The slot is now present but not loaded, so the table counts as loading until
// SparseGTCacheSetLoaded is called.
void *
SparseGTCacheAllocateSlot(GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   return GCache_Insert(gtCache->store, index, NULL, NULL);
}

Bool
SparseGTCacheGTIsPresent(GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   return gtCache->store->entries[index] != NULL;
}

Bool
SparseGTCacheGTIsLoaded(const GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   return gtCache->loaded[index] != 0;
}

void
SparseGTCacheClearLoaded(GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   gtCache->loaded[index] = 0;
}

void
SparseGTCacheSetLoaded(GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   ASSERT(gtCache->loaded[index] == 0);
   gtCache->loaded[index] = 1;
}

static void
CheckGTE(const GTCache *gtCache, uint32_t gdIndex, uint32_t gtIndex)
{
   CheckGT(gtCache, gdIndex);
   // A 2048-byte table has 2048 / 4 = 512 entries, so gtIndex runs from 0 to 511.
   ASSERT(gtIndex < gtCache->store->entrySize / 4);
   ASSERT(gtCache->store->entries[gdIndex] != NULL);
}

uint32_t
SparseGTCacheGetGTE(GTCache *gtCache, uint32_t gdIndex, uint32_t gtIndex)
{
   CheckGTE(gtCache, gdIndex, gtIndex);
   return SparseEntryGet((const GTE *)GCache_Get(gtCache->store, gdIndex), gtIndex);
}

void
SparseGTCacheSetGTE(GTCache *gtCache, uint32_t gdIndex, uint32_t gtIndex, uint32_t value)
{
   CheckGTE(gtCache, gdIndex, gtIndex);
   SparseEntrySet((GTE *)GCache_GetForWrite(gtCache->store, gdIndex), gtIndex, value);
}

void
SparseGTCacheUpdateGTE(GTCache *gtCache, uint32_t gdIndex, uint32_t gtIndex, uint32_t value)
{
   ASSERT(SparseGTCacheGetGTE(gtCache, gdIndex, gtIndex) <= SPARSE_GTE_ZEROED);
   SparseGTCacheSetGTE(gtCache, gdIndex, gtIndex, value);
}

// Gives NULL when the table is absent, so the slot has to be allocated first.
GTE *
SparseGTCacheGetGTForWrite(GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   return (GTE *)GCache_GetForWrite(gtCache->store, index);
}

GTCacheStatus
SparseGTCacheGetGTStatus(SparseExtent *extent, SectorType sector, int *grainState)
{
   GrainMetaData *md = extent->metaData;
   GTCache *c = md->gtCache;
   uint32_t d = SparseUtil_GetGDIndex(sector, md);
   if (!SparseGTCacheGTIsPresent(c, d)) {
      return GT_CACHE_ENTRY_IS_ABSENT;
   }
   // This must be tested before the entry is read: a table still loading may hold just its initial
   // zeros, which would pass for unallocated grains.
   if (!SparseGTCacheGTIsLoaded(c, d)) {
      return GT_CACHE_ENTRY_IS_LOADING;
   }
   uint32_t gte = SparseGTCacheGetGTE(c, d, SparseUtil_GetGTIndex(sector, md));
   *grainState = gte == 0 ? SPARSE_GRAIN_UNALLOCATED
               : gte == SPARSE_GTE_ZEROED ? SPARSE_GRAIN_ZEROED
               : SPARSE_GRAIN_ALLOCATED;
   return GT_CACHE_ENTRY_IS_PRESENT;
}

void
SparseGTCacheGTPin(GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   GCache_Pin(gtCache->store, index);
}

void
SparseGTCacheGTUnpin(GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   GCache_Unpin(gtCache->store, index);
}

void
SparseGTCacheGTCompact(GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   GCache_Compact(gtCache->store, index);
}

// The loaded flag is not looked at. A waiter added for a table already loaded stays parked until
// the next wake call for that index.
void
SparseGTCacheAddWaiter(GTCache *gtCache, uint32_t index, SparseGTWaiterFn callback, void *data)
{
   CheckGT(gtCache, index);
   ASSERT(callback != NULL);
   GTWaiter *w = (GTWaiter *)Util_SafeMalloc(sizeof *w);
   w->index = index;
   w->callback = callback;
   w->data = data;
   w->next = gtCache->waiters;
   gtCache->waiters = w;
}

Bool
SparseGTCacheHasWaiters(const GTCache *gtCache, uint32_t index)
{
   CheckGT(gtCache, index);
   for (const GTWaiter *w = gtCache->waiters; w != NULL; w = w->next) {
      if (w->index == index) {
         return TRUE;
      }
   }
   return FALSE;
}

void
SparseGTCacheWakeWaiters(GTCache *gtCache, uint32_t index)
{
   if (!SparseGTCacheGTIsLoaded(gtCache, index)) {
      return;
   }
   for (;;) {
      // The waiter is unlinked before its callback runs, so the callback can change the list or
      // wake the same index without meeting this node again. Holding a link across the call would
      // be wrong, hence the new search from the head. Waiters for other indices stay in place.
      GTWaiter **link = &gtCache->waiters;
      while (*link != NULL && (*link)->index != index) {
         link = &(*link)->next;
      }
      GTWaiter *w = *link;
      if (w == NULL) {
         return;
      }
      *link = w->next;
      w->callback(w->data);
      free(w);
   }
}

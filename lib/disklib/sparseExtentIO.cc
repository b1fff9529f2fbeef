/*
 * The sparse extent's I/O path.
 *
 * A request is cut at table boundaries; a table not in memory yet is read
 * once, and the pieces that need it meanwhile wait on the table cache's
 * waiter list.  Each piece with its table present is classified into runs
 * of one grain state and handed to the link, which sends reads of
 * allocated grains and every write back to DoRWv.  There a write into
 * grains without storage first marks them busy and allocates them; other
 * writes that touch a busy range wait on it until the allocation ends, so
 * two writes never allocate the same grain.
 *
 * Every piece cut off a request is an IOV_Split copy owned by whoever holds
 * it; it is freed once its data is handed to the AIO manager or its bytes
 * are credited.
 */
#include <stdlib.h>

#include <algorithm>

#include "disklib/diskLibInt.h"
#include "disklib/sparseCache.h"
#include "disklib/sparseExtent.h"
#include "disklib/sparseUtil.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

#define LOGPREFIX "DISKLIB-SPARSE: "

/* A write delayed until a busy range ends. */
typedef struct PendingAction {
   SparseExtent *sparseExtent;
   DiskLibObject *chainObj;
   CompletionRecord *completionRecord;
   VMIOVec *iov;
   struct PendingAction *next;
} PendingAction;

struct BusyGrains {
   SectorType startSector;        /* grain aligned */
   SectorType numSectors;         /* whole grains */
   PendingAction *waiters;        /* newest first */
   struct BusyGrains *next;
};

/* A piece waiting for its table: the load's context and the waiters' alike. */
typedef struct SparseResume {
   DiskLibObject *chainObj;
   DiskLibObject *linkObj;
   SparseExtent *sparseExtent;
   VMIOVec *iov;
   CompletionRecord *completionRecord;
   ProcessChunkSpecial *processSpecial;
   uint32_t tableIndex;
   uint64_t numBytesToRead;       /* or written: an older-format table being made */
   Token *token;
   Bool isRWvInt;                 /* resume in the splitting loop, else in DoRWv */
} SparseResume;

static DiskLibError SparseExtentDoRWvInt(SparseExtent *se, DiskLibObject *chainObj,
                                         VMIOVec *iov, CompletionRecord *cr);

SectorType
SparseExtentCoalesceGrains(SectorType s, SectorType n, GrainMetaData *md, Bool coalesce,
                           CompletionRecord *cr)
{
   ASSERT(n > 0 && md->grainSize > 0);
   SectorType g = md->grainSize;
   SectorType span = g * md->numGTEsPerGT;
   uint32_t gdIndex = (uint32_t)(s / span);
   uint32_t gtIndex = (uint32_t)(s % span / g);
   SectorType first = g - s % g;
   if (!coalesce || first >= n) {
      return std::min(first, n);
   }
   uint32_t e0 = SparseGTCacheGetGTE(md->gtCache, gdIndex, gtIndex);
   uint32_t maxGrains = (uint32_t)std::max(diskLibMiscOptions.maxNumGrainsCoalesced, 1);
   SectorType len = first;
   uint32_t count = 1;
   while (len < n) {
      if (count >= maxGrains || gtIndex + count >= md->numGTEsPerGT) {
         return len;
      }
      uint32_t e = SparseGTCacheGetGTE(md->gtCache, gdIndex, gtIndex + count);
      Bool joins = e0 < 2 ? e == e0 : (SectorType)e == e0 + count * g;
      if (!joins) {
         /* The next grain is stored elsewhere: the request is served in pieces. */
         if (e0 >= 2 && e >= 2) {
            cr->splitIO = TRUE;
         }
         return len;
      }
      len += g;
      count++;
   }
   if (e0 >= 2) {
      cr->mergedIO = TRUE;   /* one contiguous run covers the request past its first grain */
   }
   return n;
}

SectorType
SparseExtentGetOffset(SectorType sector, GrainMetaData *md)
{
   uint32_t gte = SparseGTCacheGetGTE(md->gtCache, SparseUtil_GetGDIndex(sector, md),
                                      SparseUtil_GetGTIndex(sector, md));
   ASSERT(gte > SPARSE_GTE_ZEROED);
   return (SectorType)gte + sector % md->grainSize;
}

static SectorType
SparseSpan(const GrainMetaData *md)
{
   return md->grainSize * md->numGTEsPerGT;
}

/* Credits a piece's bytes with err and frees it. */
static void
SparseFailPiece(VMIOVec *piece, CompletionRecord *cr, DiskLibError err)
{
   uint64_t bytes = piece->numBytes;
   IOV_Free(piece);
   DiskLinkCompletionRecordUpdate(cr, bytes, err);
}

/* The piece of the request up to the end of its table (or of the request). */
static VMIOVec *
SparseSplitToSpanEnd(GrainMetaData *md, VMIOVec *iov)
{
   SectorType span = SparseSpan(md);
   SectorType n = std::min(span - iov->startSector % span, iov->numSectors);
   return IOV_Split(iov, n, DISKLIB_SECTOR_SIZE);
}

/*
 * FALSE when the request's first sector has no table in the file: a
 * descriptor longer than the extent, or a directory entry of 0 in the new
 * format (the older one creates such tables on first write).  The rest of
 * the request then fails.
 */
static Bool
SparseCheckTable(SparseExtent *se, VMIOVec *iov, CompletionRecord *cr)
{
   GrainMetaData *md = se->metaData;
   SectorType gdIndex = iov->startSector / SparseSpan(md);
   if (gdIndex < (SectorType)md->gdCache->numGDEs &&
       (se->legacyHeader != NULL ||
        SparseGDCacheGTIsAllocated(md->gdCache, (uint32_t)gdIndex))) {
      return TRUE;
   }
   Log(LOGPREFIX "\"%s\" : no grain table for sector %llu.\n", se->backingFile,
       (unsigned long long)iov->startSector);
   SparseFailPiece(IOV_Split(iov, iov->numSectors, DISKLIB_SECTOR_SIZE), cr,
                   DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0));
   return FALSE;
}

/* An older-format table that does not exist yet: its grains are not allocated. */
static Bool
SparseTableMissing(SparseExtent *se, const VMIOVec *iov)
{
   GrainMetaData *md = se->metaData;
   return !SparseGDCacheGTIsAllocated(md->gdCache, (uint32_t)(iov->startSector / SparseSpan(md)));
}

static SparseResume *
SparseMakeResume(SparseExtent *se, DiskLibObject *linkObj, DiskLibObject *chainObj,
                 VMIOVec *piece, CompletionRecord *cr, Token *token,
                 ProcessChunkSpecial *special, Bool isRWvInt)
{
   SparseResume *r = (SparseResume *)Util_SafeCalloc(1, sizeof *r);
   r->chainObj = chainObj;
   r->linkObj = linkObj;
   r->sparseExtent = se;
   r->iov = piece;
   r->completionRecord = cr;
   r->processSpecial = special;
   r->tableIndex = (uint32_t)(piece->startSector / SparseSpan(se->metaData));
   r->token = token;
   r->isRWvInt = isRWvInt;
   return r;
}

/* Carries the piece on where it waited; frees r and the piece. */
static void
SparseResumePiece(SparseResume *r)
{
   if (r->isRWvInt) {
      SparseExtentRWvInt(r->sparseExtent, r->linkObj, r->chainObj, r->iov,
                         r->completionRecord, r->token, r->processSpecial);
   } else {
      SparseExtentDoRWvInt(r->sparseExtent, r->chainObj, r->iov, r->completionRecord);
      IOV_Free(r->iov);
   }
   free(r);
}

static void
SparseAsyncWaitCallback(void *data)
{
   SparseResumePiece((SparseResume *)data);
}

/*
 * After a failed load the table is absent again, so a later request reads
 * it anew: no table built from an incomplete read is ever written back.
 * The pieces that waited for this load fail with its error.
 */
static void
SparseAbandonTableLoad(GTCache *c, uint32_t index, DiskLibError err)
{
   GCache *store = c->store;
   if (store->entries[index] != GCACHE_DISCARDED) {
      free(store->entries[index]);
   }
   store->entries[index] = NULL;
   c->loaded[index] = 0;

   /* Taken off first: a failed piece's callback may start a new load and waiter. */
   GTWaiter *mine = NULL;
   for (GTWaiter **link = &c->waiters; *link != NULL;) {
      GTWaiter *w = *link;
      if (w->index == index) {
         *link = w->next;
         w->next = mine;
         mine = w;
      } else {
         link = &w->next;
      }
   }
   while (mine != NULL) {
      GTWaiter *w = mine;
      mine = w->next;
      SparseResume *r = (SparseResume *)w->data;
      SparseFailPiece(r->iov, r->completionRecord, err);
      free(r);
      free(w);
   }
}

/*
 * The table is in the file; the directory naming it goes next, and only
 * then do the piece and the requests that waited for the table go on.  A
 * failure forgets the table (its directory entry is 0 again), so a later
 * write creates it anew, and fails the piece and the waiters.
 */
static void
SparseExtentCreateGTDone(void *cbData, uint32_t, uint64_t bytes, AIOMgrError aioErr)
{
   SparseResume *r = (SparseResume *)cbData;
   SparseExtent *se = r->sparseExtent;
   GrainMetaData *md = se->metaData;
   uint32_t index = r->tableIndex;
   SparseGTCacheGTUnpin(md->gtCache, index);

   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   if (!AIOMgr_IsSuccess(aioErr) || bytes != r->numBytesToRead) {
      NOT_TESTED();
      Log(LOGPREFIX "\"%s\" : failed to create GT #%d.\n", se->backingFile, (int)index);
      err = AIOMgr_IsSuccess(aioErr) ? DiskLib_MakeErrorFromFileIO(FILEIO_NOSPC)
                                     : DiskLib_MakeErrorFromAIOMgr(aioErr);
   } else {
      err = SparseUtil_RWGD(se, OP_WRITE, FALSE, md->gdCache->gd);
      if (!DiskLib_IsSuccess(err)) {
         Log(LOGPREFIX "\"%s\" : failed to write GD to disk. %s (%d).\n", se->backingFile,
             DiskLib_Err2StringEnglish(err), (int)err);
      }
   }
   if (!DiskLib_IsSuccess(err)) {
      SparseEntrySet(md->gdCache->gd, index, 0);
      SparseAbandonTableLoad(md->gtCache, index, err);
      SparseFailPiece(r->iov, r->completionRecord, err);
      free(r);
      return;
   }
   SparseGTCacheSetLoaded(md->gtCache, index);
   Bool waiters = SparseGTCacheHasWaiters(md->gtCache, index);
   SparseResumePiece(r);
   if (waiters) {
      SparseGTCacheWakeWaiters(md->gtCache, index);
   }
}

void
SparseExtentCreateGT(SparseExtent *se, DiskLibObject *chainObj, VMIOVec *piece,
                     CompletionRecord *cr)
{
   GrainMetaData *md = se->metaData;
   ASSERT(se->legacyHeader != NULL);
   if (piece->read) {
      /* The link serves reads of grains without storage itself. */
      SparseFailPiece(piece, cr, DiskLib_MakeError(DISKLIBERR_INVAL, 0));
      return;
   }
   SectorType n = SparseUtil_GTSizeInSectors(md->numGTEsPerGT);
   if (se->lastSector + n > UINT32_MAX) {
      Log(LOGPREFIX "\"%s\" : file too large for another grain table.\n", se->backingFile);
      SparseFailPiece(piece, cr, DiskLib_MakeError(DISKLIBERR_NOSPACE, 0));
      return;
   }
   SparseResume *r = SparseMakeResume(se, NULL, chainObj, piece, cr, NULL, NULL, FALSE);
   ASSERT(!SparseGDCacheGTIsAllocated(md->gdCache, r->tableIndex));
   r->numBytesToRead = md->gtSizeBytes;

   /* Until the directory names it, requests for the table wait as for a load. */
   struct iovec v;
   v.iov_base = SparseGTCacheAllocateSlot(md->gtCache, r->tableIndex);
   v.iov_len = md->gtSizeBytes;
   SparseGTCacheGTPin(md->gtCache, r->tableIndex);
   SparseGTCacheClearLoaded(md->gtCache, r->tableIndex);
   SectorType fileSector = se->lastSector;
   SparseGDCacheSetGDE(md->gdCache, r->tableIndex, (uint32_t)fileSector);
   se->lastSector += n;
   md->numNewSectors += n;
   AIOMgrError aioErr = AIOMgr_Queue(se->aioHandle, &v, 1, OP_WRITE,
                                     fileSector * DISKLIB_SECTOR_SIZE, r->numBytesToRead, 0,
                                     SparseExtentCreateGTDone, r);
   ASSERT(AIOMgr_ErrorType(aioErr) == AIOERR_ASYNC);
}

static void
SparseExtentLoadGTDone(void *cbData, uint32_t, uint64_t bytes, AIOMgrError aioErr)
{
   SparseResume *r = (SparseResume *)cbData;
   SparseExtent *se = r->sparseExtent;
   GTCache *c = se->metaData->gtCache;
   uint32_t index = r->tableIndex;

   SparseGTCacheGTUnpin(c, index);
   if (!AIOMgr_IsSuccess(aioErr) || bytes != r->numBytesToRead) {
      NOT_TESTED();
      Log(LOGPREFIX "\"%s\" : failed to load GT cache entry %d.\n", se->backingFile,
          (int)index);
      /* A short read without an error word is an end of file. */
      DiskLibError err = AIOMgr_IsSuccess(aioErr)
                            ? DiskLib_MakeErrorFromFileIO(FILEIO_READ_ERROR_EOF)
                            : DiskLib_MakeErrorFromAIOMgr(aioErr);
      SparseAbandonTableLoad(c, index, err);
      SparseFailPiece(r->iov, r->completionRecord, err);
      free(r);
      return;
   }
   SparseGTCacheSetLoaded(c, index);
   Bool waiters = SparseGTCacheHasWaiters(c, index);
   /*
    * A no-data write (a copy's zero range) changes no entry either, so an
    * empty table loaded for it is dropped like one loaded for a read: a copy
    * over a large empty destination then keeps no table per range it skips.
    */
   Bool noData = r->iov->numEntries >= 1 && r->iov->entries[0].iov_base == DISKLIB_NODATA_BASE;
   if (r->iov->read || noData) {
      SparseGTCacheGTCompact(c, index);
   }
   SparseResumePiece(r);
   if (waiters) {
      SparseGTCacheWakeWaiters(c, index);
   }
}

/* Reads the piece's table into a new cache slot; the piece resumes when it is in. */
static void
SparseExtentLoadGT(SparseResume *r)
{
   SparseExtent *se = r->sparseExtent;
   GrainMetaData *md = se->metaData;
   uint32_t gde = SparseGDCacheGetGDE(md->gdCache, r->tableIndex);
   ASSERT(gde != 0);
   struct iovec v;
   v.iov_base = SparseGTCacheAllocateSlot(md->gtCache, r->tableIndex);
   v.iov_len = md->gtSizeBytes;
   SparseGTCacheGTPin(md->gtCache, r->tableIndex);
   SparseGTCacheClearLoaded(md->gtCache, r->tableIndex);
   r->numBytesToRead = md->gtSizeBytes;
   AIOMgrError aioErr = AIOMgr_Queue(se->aioHandle, &v, 1, OP_READ,
                                     (uint64_t)gde * DISKLIB_SECTOR_SIZE, r->numBytesToRead, 0,
                                     SparseExtentLoadGTDone, r);
   ASSERT(AIOMgr_ErrorType(aioErr) == AIOERR_ASYNC);
}

static void
SparseExtentRetryReadWriteAfterAsyncWait(SparseResume *r)
{
   SparseGTCacheAddWaiter(r->sparseExtent->metaData->gtCache, r->tableIndex,
                          SparseAsyncWaitCallback, r);
}

/* Cuts n sectors (at most) off the request and hands them on in location. */
static void
SparseExtentProcessChunk(SparseExtent *se, DiskLibObject *linkObj, DiskLibObject *chainObj,
                         VMIOVec *iov, CompletionRecord *cr, Token *token,
                         ProcessChunkSpecial *special, SectorType n, int grainState)
{
   uint32_t stress = diskLibMiscOptions.sparseSplitStress;
   if (stress != 0) {
      n = std::min(n, (SectorType)stress);
   }
   n = std::min(n, iov->numSectors);
   VMIOVec *piece = IOV_Split(iov, n, DISKLIB_SECTOR_SIZE);
   DiskLibDataLocation location = grainState == SPARSE_GRAIN_ALLOCATED ? HERE
                                  : grainState == SPARSE_GRAIN_ZEROED  ? ZEROED
                                                                       : NOT_HERE;
   DiskLibError err =
      special != NULL
         ? special->Process(piece, se, cr, location, special)
         : DiskLinkProcessRWv(linkObj, chainObj, &se->hdr, piece, cr, location, token);
   ASSERT(err == DISKLIBERR_ASYNC);
}

/*
 * The run of one grain state at the request's start, its table present.  A
 * table dropped as all zero holds no grain, so with wholeEmptyTables the
 * rest of it is one run: a copy over a large empty disk then hands on a
 * piece per table, not one per few grains.  The defragment and shrink
 * walks judge grain by grain and keep the grain-wise runs.
 */
static SectorType
SparseClassifiedRun(GrainMetaData *md, const VMIOVec *iov, CompletionRecord *cr,
                    Bool wholeEmptyTables)
{
   SectorType span = SparseSpan(md);
   uint32_t table = (uint32_t)(iov->startSector / span);
   if (wholeEmptyTables && md->gtCache->store->entries[table] == GCACHE_DISCARDED) {
      return std::min(span - iov->startSector % span, iov->numSectors);
   }
   return SparseExtentCoalesceGrains(iov->startSector, iov->numSectors, md, TRUE, cr);
}

DiskLibError
SparseExtentRWvInt(SparseExtent *se, DiskLibObject *linkObj, DiskLibObject *chainObj,
                   VMIOVec *iov, CompletionRecord *cr, Token *token,
                   ProcessChunkSpecial *special)
{
   GrainMetaData *md = se->metaData;
   /* An extent of no tables (capacity 0) has no table cache; every request fails below. */
   ASSERT(md != NULL && (md->gtCache != NULL || md->gdCache->numGDEs == 0));
   while (iov->numSectors > 0) {
      if (!SparseCheckTable(se, iov, cr)) {
         break;
      }
      int state = SPARSE_GRAIN_UNALLOCATED;
      if (SparseTableMissing(se, iov)) {
         SectorType span = SparseSpan(md);
         SparseExtentProcessChunk(se, linkObj, chainObj, iov, cr, token, special,
                                  span - iov->startSector % span, state);
         continue;
      }
      switch (SparseGTCacheGetGTStatus(se, iov->startSector, &state)) {
      case GT_CACHE_ENTRY_IS_ABSENT:
         SparseExtentLoadGT(SparseMakeResume(se, linkObj, chainObj,
                                             SparseSplitToSpanEnd(md, iov), cr, token, special,
                                             TRUE));
         break;
      case GT_CACHE_ENTRY_IS_LOADING:
         SparseExtentRetryReadWriteAfterAsyncWait(SparseMakeResume(
            se, linkObj, chainObj, SparseSplitToSpanEnd(md, iov), cr, token, special, TRUE));
         break;
      case GT_CACHE_ENTRY_IS_PRESENT: {
         SectorType run = SparseClassifiedRun(md, iov, cr, special == NULL);
         SparseExtentProcessChunk(se, linkObj, chainObj, iov, cr, token, special, run, state);
         break;
      }
      }
   }
   IOV_Free(iov);
   return DISKLIBERR_ASYNC;
}

DiskLibError
SparseExtentRWv(DiskLibObject *extentObj, DiskLibObject *linkObj, DiskLibObject *chainObj,
                VMIOVec *iov, CompletionRecord *cr, Token *token)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   DiskLinkCheckObj(linkObj);
   DiskChainCheckObj(chainObj);
   ASSERT(iov != NULL && cr != NULL);
   se->needsSync |= !iov->read;
   return SparseExtentRWvInt(se, linkObj, chainObj, iov, cr, token, NULL);
}

/* Rounds [start, start + n) out to whole grains. */
static void
SparseRoundOut(const GrainMetaData *md, SectorType *start, SectorType *n)
{
   SectorType g = md->grainSize;
   SectorType end = (*start + *n + g - 1) / g * g;
   *start = *start / g * g;
   *n = end - *start;
}

void
SparseSetGrainsBusy(GrainMetaData *md, SectorType start, SectorType n)
{
   SparseRoundOut(md, &start, &n);
   ASSERT(n > 0 && n % md->grainSize == 0);
   BusyGrains *b = (BusyGrains *)Util_SafeCalloc(1, sizeof *b);
   b->startSector = start;
   b->numSectors = n;
   b->next = md->busyList;
   md->busyList = b;
}

static BusyGrains *
SparseAreGrainsBusy(GrainMetaData *md, SectorType start, SectorType n)
{
   SparseRoundOut(md, &start, &n);
   for (BusyGrains *b = md->busyList; b != NULL; b = b->next) {
      if (start < b->startSector + b->numSectors && b->startSector < start + n) {
         return b;
      }
   }
   return NULL;
}

static void
SparseAddWaiterToBusyGrains(BusyGrains *b, SparseExtent *se, DiskLibObject *chainObj,
                            VMIOVec *piece, CompletionRecord *cr)
{
   PendingAction *a = (PendingAction *)Util_SafeCalloc(1, sizeof *a);
   a->sparseExtent = se;
   a->chainObj = chainObj;
   a->completionRecord = cr;
   a->iov = piece;
   a->next = b->waiters;
   b->waiters = a;
}

/* Carries out the delayed writes of an ended range, oldest first. */
static void
SparseFirePending(PendingAction *newestFirst)
{
   PendingAction *oldestFirst = NULL;
   while (newestFirst != NULL) {
      PendingAction *a = newestFirst;
      newestFirst = a->next;
      a->next = oldestFirst;
      oldestFirst = a;
   }
   while (oldestFirst != NULL) {
      PendingAction *a = oldestFirst;
      oldestFirst = a->next;
      SparseExtentDoRWvInt(a->sparseExtent, a->chainObj, a->iov, a->completionRecord);
      IOV_Free(a->iov);
      free(a);
   }
}

void
SparseSetGrainsCool(SparseExtent *se, SectorType start, SectorType n)
{
   GrainMetaData *md = se->metaData;
   SparseRoundOut(md, &start, &n);
   BusyGrains **link = &md->busyList;
   while (*link != NULL && !((*link)->startSector == start && (*link)->numSectors == n)) {
      link = &(*link)->next;
   }
   BusyGrains *b = *link;
   ASSERT(b != NULL);
   *link = b->next;
   PendingAction *waiters = b->waiters;
   free(b);
   SparseFirePending(waiters);
}

/* One transfer of a run of allocated grains that lie one after another in the file. */
static void
SparseExtentDoGrainRWv(SparseExtent *se, VMIOVec *piece, CompletionRecord *cr)
{
   GrainMetaData *md = se->metaData;
   ASSERT(piece->numSectors <=
          (SectorType)std::max(diskLibMiscOptions.maxNumGrainsCoalesced, 1) * md->grainSize);
   SectorType fileSector = SparseExtentGetOffset(piece->startSector, md);
   SafeQueueParam *param = DiskLinkAllocSafeQueueParam(cr, piece->numBytes);
   AIOMgrError aioErr = DiskLibCipherCtxRWv(
      se->cipherCtx, se->aioHandle, piece->entries, (uint32_t)piece->numEntries,
      piece->read ? OP_READ : OP_WRITE, fileSector * DISKLIB_SECTOR_SIZE, piece->numBytes,
      DiskLinkSafeQueueCB, param, se->offset + piece->startSector);
   ASSERT(AIOMgr_ErrorType(aioErr) == AIOERR_ASYNC);
   IOV_Free(piece);
}

static DiskLibError
SparseExtentDoRWvInt(SparseExtent *se, DiskLibObject *chainObj, VMIOVec *iov,
                     CompletionRecord *cr)
{
   GrainMetaData *md = se->metaData;
   ASSERT(md != NULL && md->gtCache != NULL);
   Bool coalesce = diskLibMiscOptions.grainCoalescing;
   while (iov->numSectors > 0) {
      if (!SparseCheckTable(se, iov, cr)) {
         break;
      }
      SectorType s = iov->startSector;
      int state = SPARSE_GRAIN_UNALLOCATED;
      if (SparseTableMissing(se, iov)) {
         SparseExtentCreateGT(se, chainObj, SparseSplitToSpanEnd(md, iov), cr);
         continue;
      }
      GTCacheStatus status = SparseGTCacheGetGTStatus(se, s, &state);
      if (status != GT_CACHE_ENTRY_IS_PRESENT) {
         /* Pieces come here after the splitting loop loaded their table; load it anyway. */
         SparseResume *r = SparseMakeResume(se, NULL, chainObj, SparseSplitToSpanEnd(md, iov),
                                            cr, NULL, NULL, FALSE);
         if (status == GT_CACHE_ENTRY_IS_LOADING) {
            SparseExtentRetryReadWriteAfterAsyncWait(r);
         } else {
            SparseExtentLoadGT(r);
         }
         continue;
      }
      SectorType run = SparseExtentCoalesceGrains(s, iov->numSectors, md, coalesce, cr);
      BusyGrains *busy = SparseAreGrainsBusy(md, s, run);
      if (busy != NULL) {
         if (coalesce) {
            coalesce = FALSE;   /* retry grain by grain */
            continue;
         }
         SparseAddWaiterToBusyGrains(busy, se, chainObj, IOV_Split(iov, run, DISKLIB_SECTOR_SIZE),
                                     cr);
         continue;
      }
      VMIOVec *piece = IOV_Split(iov, run, DISKLIB_SECTOR_SIZE);
      if (state == SPARSE_GRAIN_ALLOCATED) {
         SparseExtentDoGrainRWv(se, piece, cr);
         continue;
      }
      /* The link serves reads of grains without storage itself. */
      ASSERT(!piece->read);
      SparseSetGrainsBusy(md, s, run);
      SparseExtentAllocateGrains(se, chainObj, piece, cr, state == SPARSE_GRAIN_ZEROED);
   }
   return DISKLIBERR_ASYNC;
}

DiskLibError
SparseExtentDoRWv(DiskLibObject *extentObj, DiskLibObject *chainObj, VMIOVec *iov,
                  CompletionRecord *cr)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   ASSERT(iov != NULL && cr != NULL && chainObj != NULL);
   se->needsSync |= !iov->read;
   return SparseExtentDoRWvInt(se, chainObj, iov, cr);
}

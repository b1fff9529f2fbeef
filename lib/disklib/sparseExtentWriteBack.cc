/*
 * Write-back of changed grain tables of a sparse extent.
 *
 * A change of a table in memory is written at once or later, according to
 * the write policy of its side (primary tables, redundant copies).  Delayed
 * tables are kept in one dirty list per side and flushed in runs of tables
 * that lie one after another in the file.  The redundant copy always goes
 * out first, so a crash between the two writes leaves a redundant copy that
 * is newer than, not older than, the primary.
 *
 * A table whose write fails is marked dirty again so that a later flush
 * retries it, and the failure is kept until a flush or the close reports it:
 * a table change is never silently lost.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

#include <algorithm>
#include <vector>

#include "disklib/sparseCache.h"
#include "disklib/sparseExtent.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

#define LOGPREFIX "DISKLIB-SPARSE: "

typedef struct WriteGTParams {
   uint64_t numBytesToWrite;
   uint32_t gdIndex;              /* first table written */
   SparseExtent *sparseExtent;
   Bool redundant;
} WriteGTParams;

static void
SparseExtentDirtyListInit(DirtyGTList *list, uint32_t numEntries)
{
   list->dirtyGTs = (uint8_t *)Util_SafeCalloc(numEntries, 1);
   list->numDirtyGTs = 0;
   list->minIndex = numEntries - 1;
}

static void
SparseExtentSelectPolicies(TableChanges *tc, Bool bigJob)
{
   const DiskLibMiscOptions &o = diskLibMiscOptions;
   tc->gtWritePolicy = bigJob ? o.bigJobGTWritePolicy : o.gtWritePolicy;
   tc->rgtWritePolicy = bigJob ? o.bigJobRGTWritePolicy : o.rgtWritePolicy;
   int max = bigJob ? o.bigJobMaxChangesBeforeFlush : o.maxChangesBeforeFlush;
   tc->maxGTChanges = max > 0 ? (uint32_t)max : 0;
}

void
SparseExtentTableChangesInit(TableChanges *tc, uint32_t numEntries)
{
   ASSERT(numEntries >= 1);
   memset(tc, 0, sizeof *tc);
   tc->numEntries = numEntries;
   SparseExtentDirtyListInit(&tc->dirtyGTList, numEntries);
   SparseExtentDirtyListInit(&tc->dirtyRGTList, numEntries);
   tc->lastGTTouched = -1;
   tc->writeError = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   SparseExtentSelectPolicies(tc, FALSE);
}

void
SparseExtentTableChangesExit(TableChanges *tc)
{
   free(tc->dirtyGTList.dirtyGTs);
   free(tc->dirtyRGTList.dirtyGTs);
   tc->dirtyGTList.dirtyGTs = NULL;
   tc->dirtyRGTList.dirtyGTs = NULL;
}

static void
SparseExtentUpdateDirtyGT(DirtyGTList *list, uint32_t numEntries, uint32_t index, Bool dirty)
{
   ASSERT(index < numEntries);
   if ((list->dirtyGTs[index] != 0) == (dirty != FALSE)) {
      return;
   }
   list->dirtyGTs[index] = dirty ? 1 : 0;
   if (dirty) {
      list->numDirtyGTs++;
      list->minIndex = std::min(list->minIndex, index);
   } else {
      ASSERT(list->numDirtyGTs > 0);
      if (--list->numDirtyGTs == 0) {
         list->minIndex = numEntries - 1;
      }
   }
}

/* Write now?  index may change to the table to write, or to -1: flush everything. */
static Bool
SparseExtentEvalGTPolicy(TableChanges *tc, Bool redundant, int64_t *index)
{
   DirtyGTList *list = redundant ? &tc->dirtyRGTList : &tc->dirtyGTList;
   switch (redundant ? tc->rgtWritePolicy : tc->gtWritePolicy) {
   case DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE:
      return TRUE;
   case DISKLIB_WRITE_METADATA_ON_FLUSH:
   case DISKLIB_WRITE_METADATA_PERIODIC:
      return FALSE;
   case DISKLIB_WRITE_METADATA_ON_GT_CHANGE:
      if (tc->lastGTTouched != -1 && tc->lastGTTouched != *index) {
         *index = tc->lastGTTouched;
         if (list->dirtyGTs[*index]) {
            SparseExtentUpdateDirtyGT(list, tc->numEntries, (uint32_t)*index, FALSE);
            return TRUE;
         }
      }
      return FALSE;
   case DISKLIB_WRITE_METADATA_ON_N_CHANGES:
      if (tc->maxGTChanges > 1) {
         if (tc->numGTChanges < tc->maxGTChanges) {
            return FALSE;
         }
         *index = -1;
      }
      return TRUE;
   }
   NOT_IMPLEMENTED();
   return FALSE;
}

/* The file sector of table gdIndex on one side. */
static SectorType
SparseExtentTablePlace(SparseExtent *se, uint32_t gdIndex, Bool redundant)
{
   GDCache *gd = se->metaData->gdCache;
   return redundant ? SparseGDCacheGetRGDE(se, gdIndex) : SparseGDCacheGetGDE(gd, gdIndex);
}

static void
SparseExtentWriteGTDone(void *cbData, uint32_t, uint64_t bytes, AIOMgrError aioErr)
{
   WriteGTParams *p = (WriteGTParams *)cbData;
   SparseExtent *se = p->sparseExtent;
   if (!AIOMgr_IsSuccess(aioErr) || bytes != p->numBytesToWrite) {
      NOT_TESTED();
      Log(LOGPREFIX "\"%s\" : Failed to write %sGT %d. Requested %lld byte(s), returned %lld "
                    "byte(s). %s (%d).\n",
          se->backingFile, p->redundant ? "R" : "", (int)p->gdIndex,
          (long long)p->numBytesToWrite, (long long)bytes, AIOMgr_Err2StringEnglish(aioErr),
          (int)aioErr);
      GrainMetaData *md = se->metaData;
      TableChanges *tc = &md->tableChanges;
      DirtyGTList *list = p->redundant ? &tc->dirtyRGTList : &tc->dirtyGTList;
      uint32_t n = (uint32_t)(p->numBytesToWrite / md->gtSizeBytes);
      for (uint32_t i = 0; i < n; i++) {
         SparseExtentUpdateDirtyGT(list, tc->numEntries, p->gdIndex + i, TRUE);
      }
      if (DiskLib_IsSuccess(tc->writeError)) {
         /* A short write without an error word still failed. */
         tc->writeError = DiskLib_MakeError(
            DISKLIBERR_IOMGR,
            AIOMgr_IsSuccess(aioErr) ? AIOMgr_MakeErrorErrno(EIO) : aioErr);
      }
   }
   if (diskLibMiscOptions.maxUnsyncedWrites > 0 &&
       ++se->unsyncedWrites > (uint32_t)diskLibMiscOptions.maxUnsyncedWrites) {
      se->unsyncedWrites = 0;
   }
   free(p);
}

/* Queues one write of count tables' buffers starting with table gdIndex. */
static void
SparseExtentQueueTableWrite(SparseExtent *se, uint32_t gdIndex, struct iovec *v,
                            uint32_t count, Bool redundant)
{
   GrainMetaData *md = se->metaData;
   se->needsSync = TRUE;
   WriteGTParams *p = (WriteGTParams *)Util_SafeCalloc(1, sizeof *p);
   p->numBytesToWrite = (uint64_t)count * md->gtSizeBytes;
   p->gdIndex = gdIndex;
   p->sparseExtent = se;
   p->redundant = redundant;
   AIOMgrError aioErr =
      AIOMgr_Queue(se->aioHandle, v, (int)count, OP_WRITE,
                   SparseExtentTablePlace(se, gdIndex, redundant) * DISKLIB_SECTOR_SIZE,
                   p->numBytesToWrite, 0, SparseExtentWriteGTDone, p);
   ASSERT((aioErr & 0xF) == AIOERR_ASYNC);
}

static void
SparseExtentQueueOneTable(SparseExtent *se, uint32_t gdIndex, Bool redundant)
{
   GrainMetaData *md = se->metaData;
   struct iovec v;
   v.iov_base = SparseGTCacheGetGTForWrite(md->gtCache, gdIndex);
   v.iov_len = md->gtSizeBytes;
   SparseExtentQueueTableWrite(se, gdIndex, &v, 1, redundant);
}

/*
 * Takes the run of dirty tables from *cursor on that lie one after another
 * in the file (at most m); their flags are cleared.  Returns the count.
 */
static uint32_t
SparseExtentPrepTableChanges(SparseExtent *se, uint32_t *cursor, struct iovec *v, uint32_t m,
                             Bool redundant)
{
   GrainMetaData *md = se->metaData;
   TableChanges *tc = &md->tableChanges;
   DirtyGTList *list = redundant ? &tc->dirtyRGTList : &tc->dirtyGTList;
   /* One-sector tables (128 entries) batch like larger ones. */
   ASSERT(md->gtSizeBytes >= DISKLIB_SECTOR_SIZE && m > 0);
   while (!list->dirtyGTs[*cursor]) {
      ++*cursor;
      ASSERT(*cursor < tc->numEntries);
   }
   SectorType gtSectors = md->gtSizeBytes / DISKLIB_SECTOR_SIZE;
   uint32_t count = 0;
   SectorType prevPlace = 0;
   for (uint32_t i = *cursor; i < tc->numEntries && count < m && list->dirtyGTs[i]; i++) {
      SectorType place = SparseExtentTablePlace(se, i, redundant);
      if (count > 0 && place != prevPlace + gtSectors) {
         break;
      }
      SparseExtentUpdateDirtyGT(list, tc->numEntries, i, FALSE);
      v[count].iov_base = SparseGTCacheGetGTForWrite(md->gtCache, i);
      v[count].iov_len = md->gtSizeBytes;
      prevPlace = place;
      count++;
   }
   return count;
}

/* One pass over the list; TRUE when it queued anything. */
static Bool
SparseExtentFlushTableChanges(SparseExtent *se, struct iovec *v, uint32_t m, Bool redundant)
{
   TableChanges *tc = &se->metaData->tableChanges;
   DirtyGTList *list = redundant ? &tc->dirtyRGTList : &tc->dirtyGTList;
   Bool queued = FALSE;
   /*
    * Tables whose write fails inside the queue call are dirty again at once;
    * the cursor only moves forward, so they wait for the next flush.
    */
   uint32_t cursor = list->minIndex;
   while (cursor < tc->numEntries && list->numDirtyGTs > 0) {
      Bool any = FALSE;
      for (uint32_t i = cursor; i < tc->numEntries; i++) {
         if (list->dirtyGTs[i]) {
            any = TRUE;
            break;
         }
      }
      if (!any) {
         break;
      }
      uint32_t first = cursor;
      uint32_t count = SparseExtentPrepTableChanges(se, &first, v, m, redundant);
      SparseExtentQueueTableWrite(se, first, v, count, redundant);
      queued = TRUE;
      cursor = first + count;
   }
   return queued;
}

static DiskLibError
SparseExtentTakeWriteError(TableChanges *tc)
{
   DiskLibError err = tc->writeError;
   tc->writeError = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   return err;
}

DiskLibError
SparseExtentFlushAllTableChanges(SparseExtent *se, Bool wait)
{
   GrainMetaData *md = se->metaData;
   if (md == NULL || md->gtCache == NULL) {
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }
   TableChanges *tc = &md->tableChanges;
   if (tc->dirtyGTList.numDirtyGTs > 0 || tc->dirtyRGTList.numDirtyGTs > 0) {
      uint32_t gtSectors = md->gtSizeBytes / DISKLIB_SECTOR_SIZE;
      uint32_t m = std::min(std::max(tc->dirtyGTList.numDirtyGTs, tc->dirtyRGTList.numDirtyGTs),
                            128 / std::max(gtSectors, 1u));
      m = std::max(m, 1u);
      std::vector<struct iovec> v(m);
      Bool wrote = SparseExtentFlushTableChanges(se, v.data(), m, TRUE);
      wrote = SparseExtentFlushTableChanges(se, v.data(), m, FALSE) || wrote;
      tc->numGTChanges = 0;
      if (wait && wrote) {
         AIOMgr_Wait(se->aioHandle, 0, NULL);
      }
   }
   return SparseExtentTakeWriteError(tc);
}

void
SparseExtentWriteGT(SparseExtent *se, uint32_t a)
{
   GrainMetaData *md = se->metaData;
   TableChanges *tc = &md->tableChanges;
   ASSERT(a < tc->numEntries);
   tc->numGTChanges++;
   se->needsSync = TRUE;

   int64_t p = a;
   Bool w = SparseExtentEvalGTPolicy(tc, FALSE, &p);
   if (!(w && p == a)) {
      SparseExtentUpdateDirtyGT(&tc->dirtyGTList, tc->numEntries, a, TRUE);
   }
   int64_t r = a;
   Bool v = FALSE;
   if (se->header != NULL && (SparseHdr_Flags(se->header) & SPARSEFLAG_USE_REDUNDANT) != 0) {
      v = SparseExtentEvalGTPolicy(tc, TRUE, &r);
      if (!(v && r == a)) {
         SparseExtentUpdateDirtyGT(&tc->dirtyRGTList, tc->numEntries, a, TRUE);
      }
   }
   tc->lastGTTouched = (int32_t)a;

   if (p == -1 || r == -1) {
      /* A failure of this flush stays recorded for the next report. */
      DiskLibError err = SparseExtentFlushAllTableChanges(se, TRUE);
      if (!DiskLib_IsSuccess(err) && DiskLib_IsSuccess(tc->writeError)) {
         tc->writeError = err;
      }
      w = w && p != -1;
      v = v && r != -1;
   }
   if (v) {
      SparseExtentQueueOneTable(se, (uint32_t)r, TRUE);
   }
   if (w) {
      SparseExtentQueueOneTable(se, (uint32_t)p, FALSE);
   }
}

Bool
SparseExtentWait(DiskLibObject *extentObj)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   TableChanges *tc = se->metaData != NULL ? &se->metaData->tableChanges : NULL;
   if (tc != NULL && se->metaData->gtCache != NULL &&
       (tc->gtWritePolicy != DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE ||
        tc->rgtWritePolicy != DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE)) {
      DiskLibError err = SparseExtentFlushAllTableChanges(se, FALSE);
      /* This slot answers only whether I/O was outstanding: keep it for the close. */
      if (!DiskLib_IsSuccess(err)) {
         tc->writeError = err;
      }
   }
   return AIOMgr_Wait(se->aioHandle, 0, NULL);
}

DiskLibError
SparseSetPerformanceHint(DiskLibObject *extentObj, DiskLibPerformanceHint hint)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   DiskLibError err = SparseExtentFlushAllTableChanges(se, TRUE);
   TableChanges *tc = se->metaData != NULL ? &se->metaData->tableChanges : NULL;
   switch (hint) {
   case DISKLIB_NORMAL_USAGE:
   case DISKLIB_LARGE_OP_USAGE:
      if (tc != NULL && tc->dirtyGTList.dirtyGTs != NULL) {
         SparseExtentSelectPolicies(tc, hint == DISKLIB_LARGE_OP_USAGE);
      }
      break;
   case DISKLIB_ASYNC:
      AIOMgr_ForceSyncMode(se->aioHandle, FALSE);
      break;
   case DISKLIB_SYNC:
      AIOMgr_ForceSyncMode(se->aioHandle, TRUE);
      break;
   }
   return err;
}

void
SparseExtentFlushMetadata(DiskLibObject *extentObj)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   GrainMetaData *md = se->metaData;
   if (md == NULL || md->gtCache == NULL) {
      return;
   }
   TableChanges *tc = &md->tableChanges;
   if (tc->gtWritePolicy == DISKLIB_WRITE_METADATA_PERIODIC ||
       tc->rgtWritePolicy == DISKLIB_WRITE_METADATA_PERIODIC) {
      DiskLibError err = SparseExtentFlushAllTableChanges(se, FALSE);
      if (!DiskLib_IsSuccess(err)) {
         tc->writeError = err;   /* no caller to tell: the close reports it */
      }
   }
}

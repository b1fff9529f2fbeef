/*
 * Defragmenting and shrinking a sparse extent.
 *
 * Grains are appended in the order they are first written, and a grain
 * later overwritten with zeros keeps its space.  Defragmenting copies the
 * extent in disk order into a fresh file next to it and puts the copy in
 * the extent's place; shrinking by copy does the same but leaves out grains
 * that hold only zeros.  Shrinking in place moves grains from the end of
 * the file into the holes of zero grains and truncates the file.
 *
 * The copy runs through the extent's own splitting loop with a receiver
 * that takes every classified piece (ProcessChunkSpecial) and is driven to
 * its end here, waiting on both files, because the copy's writes complete
 * only when its own file is waited on.  The old file is replaced only by a
 * rename of the synced copy over it, so at every moment one complete file
 * holds the data under the extent's name.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disklib/diskLibInt.h"
#include "disklib/sparseCache.h"
#include "disklib/sparseExtent.h"
#include "disklib/sparseUtil.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

#define LOGPREFIX "DISKLIB-SPARSE: "

/* Pieces of a zeroed range point into the shared zero area in parts of this size. */
#define DEFRAG_ZERO_PART 0xA0000u

typedef enum ProcessSpecialType {
   PROCESS_DEFRAG = 0,
   PROCESS_SHRINK = 1,
} ProcessSpecialType;

/* One copy in progress; special comes first so the receiver finds the rest. */
typedef struct SparseDefragmentParams {
   ProcessChunkSpecial special;
   ProgressRecord *progressRecord;
   SparseExtent *oldExtent;
   SparseExtent *newExtent;
   CompletionRecord cr;           /* the whole capacity */
   Bool done;
   DiskLibError result;
} SparseDefragmentParams;

typedef struct SparseDefragmentReadParams {
   VMIOVec *iov;                  /* the piece, turned into a write once read */
   void *buffer;
   SparseDefragmentParams *copy;
   CompletionRecord cr;
} SparseDefragmentReadParams;

typedef struct SparseDefragmentWriteParams {
   void *buffer;
   uint64_t numBytes;
   SparseDefragmentParams *copy;
   CompletionRecord cr;
} SparseDefragmentWriteParams;

static Bool
DefragIsZeroArea(const void *p)
{
   const uint8_t *zero = DiskLib_ZeroBuffer();
   const uint8_t *q = (const uint8_t *)p;
   return q >= zero && q < zero + DEFRAG_ZERO_PART;
}

static void
DefragFreeBuffer(void *buffer)
{
   if (!DefragIsZeroArea(buffer)) {
      free(buffer);
   }
}

/* Credits a piece's bytes to the copy and frees the piece. */
static void
DefragCredit(SparseDefragmentParams *copy, VMIOVec *piece, DiskLibError err)
{
   uint64_t bytes = piece->numBytes;
   IOV_Free(piece);
   DiskLinkCompletionRecordUpdate(&copy->cr, bytes, err);
}

static void
DefragCopyDone(void *data, DiskLibError err)
{
   SparseDefragmentParams *copy = (SparseDefragmentParams *)data;
   copy->done = TRUE;
   copy->result = err;
}

/*
 * Drains the extent's outstanding I/O and writes every delayed table
 * change, so the file's tables are the ones in memory.
 */
static DiskLibError
DefragSyncTables(SparseExtent *se)
{
   while (AIOMgr_Wait(se->aioHandle, 0, NULL)) {
   }
   DiskLibError err = SparseExtentFlushAllTableChanges(se, TRUE);
   while (AIOMgr_Wait(se->aioHandle, 0, NULL)) {
   }
   if (DiskLib_IsSuccess(err)) {
      err = SparseExtentFlushAllTableChanges(se, TRUE);
   }
   return err;
}

/*
 * Puts every grain table into the cache (tables already there are kept:
 * they may be newer than the file).  I/O must be drained.
 */
static DiskLibError
DefragLoadAllTables(SparseExtent *se)
{
   GrainMetaData *md = se->metaData;
   uint32_t numGDEs = (uint32_t)md->gdCache->numGDEs;
   for (uint32_t i = 0; i < numGDEs; i++) {
      if (SparseGTCacheGTIsPresent(md->gtCache, i) && SparseGTCacheGTIsLoaded(md->gtCache, i)) {
         continue;
      }
      uint32_t gde = SparseGDCacheGetGDE(md->gdCache, i);
      if (gde == 0 && se->legacyHeader != NULL) {
         continue;   /* an older-format table not created yet holds no grain */
      }
      if (gde == 0) {
         return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
      }
      void *slot = SparseGTCacheAllocateSlot(md->gtCache, i);
      DiskLibError err = SparseUtil_RWBlock(se->aioHandle, md->gtSizeBytes, OP_READ, slot,
                                            (uint64_t)gde * DISKLIB_SECTOR_SIZE);
      if (!DiskLib_IsSuccess(err)) {
         SparseGTCacheClearLoaded(md->gtCache, i);
         return err;
      }
      SparseGTCacheSetLoaded(md->gtCache, i);
   }
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

DiskLibError
SparseExtentGetFragmentation(DiskLibObject *extentObj, uint32_t *numFragmented,
                             uint32_t *numAllocated)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   ASSERT(numFragmented != NULL && numAllocated != NULL);
   *numFragmented = 0;
   *numAllocated = 0;
   GrainMetaData *md = se->metaData;
   if (md == NULL || md->gtCache == NULL) {
      return DiskLib_MakeError(DISKLIBERR_NOIO, 0);
   }
   while (AIOMgr_Wait(se->aioHandle, 0, NULL)) {
   }
   DiskLibError err = DefragLoadAllTables(se);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   uint32_t numGDEs = (uint32_t)md->gdCache->numGDEs;
   uint32_t nga = 0;
   uint32_t ngf = 0;
   for (uint32_t i = 0; i < numGDEs; i++) {
      if (!SparseGTCacheGTIsPresent(md->gtCache, i)) {
         continue;
      }
      for (uint32_t j = 0; j < md->numGTEsPerGT; j++) {
         uint32_t e = SparseGTCacheGetGTE(md->gtCache, i, j);
         if (e <= SPARSE_GTE_ZEROED) {
            continue;
         }
         nga++;
         if (j + 1 < md->numGTEsPerGT) {
            uint32_t next = SparseGTCacheGetGTE(md->gtCache, i, j + 1);
            if (next > SPARSE_GTE_ZEROED && (SectorType)next != e + md->grainSize) {
               ngf++;
            }
         }
      }
   }
   Log(LOGPREFIX "FRAGMENTATION=%d%% ngt=%d ngf=%d nga=%d\n",
       nga == 0 ? 0 : (int)((uint64_t)ngf * 100 / nga), (int)numGDEs, (int)ngf, (int)nga);
   *numFragmented = ngf;
   *numAllocated = nga;
   return err;
}

Bool
SparseExtentGetWorkNeeded(WorkOperation, DiskLibObject *extentObj, SectorType *outWork)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   ASSERT(outWork != NULL);
   *outWork = 0;
   uint64_t size = 0;
   if (!AIOMgr_IsSuccess(AIOMgr_GetSize(se->aioHandle, &size))) {
      return FALSE;
   }
   SectorType sectors = size / DISKLIB_SECTOR_SIZE;
   SectorType overHead = se->header != NULL ? SparseHdr_OverHead(se->header)
                                            : SparseExtentLegacyMetadataSectors(se);
   *outWork = sectors > overHead ? sectors - overHead : 0;
   return TRUE;
}

/*
 * Sets the entries of the zero grains [s, s + n) to "zeroed"; the table
 * must be in the cache.
 */
static void
SparseExtentMarkZeroGrains(SparseExtent *se, SectorType s, SectorType n)
{
   GrainMetaData *md = se->metaData;
   SectorType g = md->grainSize;
   ASSERT(SparseHdr_Version(se->header) >= 2);
   ASSERT(n != 0 && s % g == 0);
   ASSERT(n % g == 0 || s + n >= SparseExtentGetExtentCapacity(se));
   for (SectorType grain = s; grain < s + n; grain += g) {
      uint32_t gd = SparseUtil_GetGDIndex(grain, md);
      uint32_t gt = SparseUtil_GetGTIndex(grain, md);
      ASSERT(SparseGTCacheGetGTE(md->gtCache, gd, gt) <= SPARSE_GTE_ZEROED);
      SparseGTCacheSetGTE(md->gtCache, gd, gt, SPARSE_GTE_ZEROED);
      SparseExtentWriteGT(se, gd);
   }
}

static void
SparseExtentDefragmentWriteDone(void *data, DiskLibError err)
{
   SparseDefragmentWriteParams *wp = (SparseDefragmentWriteParams *)data;
   SparseDefragmentParams *copy = wp->copy;
   DiskLibProgressRecordUpdate(copy->progressRecord, wp->numBytes);
   if (copy->progressRecord != NULL && copy->progressRecord->cancelled) {
      err = DiskLib_MakeError(DISKLIBERR_CANCELLED, 0);
   }
   uint64_t bytes = wp->numBytes;
   DefragFreeBuffer(wp->buffer);
   free(wp);
   DiskLinkCompletionRecordUpdate(&copy->cr, bytes, err);
}

/* A write piece of the copy, its table in the copy's cache. */
static void
DefragWritePiece(SparseDefragmentParams *copy, VMIOVec *piece)
{
   void *buffer = piece->entries[0].iov_base;
   if (copy->special.type == PROCESS_SHRINK) {
      SparseExtent *dst = copy->newExtent;
      ASSERT(piece->numSectors <= dst->metaData->grainSize);
      Bool shared = DefragIsZeroArea(buffer);
      ASSERT(shared || piece->numEntries == 1);
      /* Only whole grains can be left out; a part of one is written like data. */
      SectorType g = dst->metaData->grainSize;
      SectorType end = piece->startSector + piece->numSectors;
      Bool wholeGrain = piece->startSector % g == 0 &&
                        (piece->numSectors == g || end >= SparseExtentGetExtentCapacity(dst));
      if (wholeGrain && (shared || Util_BufferIsEmpty(buffer, piece->entries[0].iov_len))) {
         /* A zero grain is left out; a child records it so its parent stays hidden. */
         if (dst->header != NULL && (SparseHdr_Flags(dst->header) & SPARSEFLAG_ZEROED_GTE) != 0) {
            SparseExtentMarkZeroGrains(dst, piece->startSector, piece->numSectors);
         }
         DiskLibProgressRecordUpdate(copy->progressRecord,
                                     shared ? 0 : piece->entries[0].iov_len);
         DefragFreeBuffer(buffer);
         DefragCredit(copy, piece, DISKLIBERR_SUCCESS);
         return;
      }
   }
   SparseDefragmentWriteParams *wp =
      (SparseDefragmentWriteParams *)Util_SafeCalloc(1, sizeof *wp);
   wp->buffer = buffer;
   wp->numBytes = piece->numBytes;
   wp->copy = copy;
   wp->cr.numBytes = piece->numBytes;
   wp->cr.cb = SparseExtentDefragmentWriteDone;
   wp->cr.cbData = wp;
   SparseExtentDoRWv(&copy->newExtent->hdr, SPARSE_NO_PARENT_CHAIN, piece, &wp->cr);
   IOV_Free(piece);
}

static void
SparseExtentDefragmentReadDone(void *data, DiskLibError err)
{
   SparseDefragmentReadParams *rp = (SparseDefragmentReadParams *)data;
   SparseDefragmentParams *copy = rp->copy;
   VMIOVec *piece = rp->iov;
   void *buffer = rp->buffer;
   free(rp);
   if (!DiskLib_IsSuccess(err)) {
      free(buffer);
      DefragCredit(copy, piece, err);
      return;
   }
   piece->read = FALSE;
   SparseExtentRWvInt(copy->newExtent, NULL, NULL, piece, &copy->cr, NULL, &copy->special);
}

/* Turns a zeroed range into a write of zeros from the shared zero area. */
static VMIOVec *
DefragZeroWrite(const VMIOVec *piece)
{
   uint64_t bytes = piece->numBytes;
   int parts = (int)((bytes + DEFRAG_ZERO_PART - 1) / DEFRAG_ZERO_PART);
   VMIOVec *w = IOV_Allocate(parts);
   w->read = FALSE;
   w->startSector = piece->startSector;
   w->numSectors = piece->numSectors;
   w->numBytes = bytes;
   uint8_t *zero = (uint8_t *)DiskLib_ZeroBuffer();
   uint64_t first = bytes - (uint64_t)(parts - 1) * DEFRAG_ZERO_PART;
   for (int i = 0; i < parts; i++) {
      w->entries[i].iov_base = zero;
      w->entries[i].iov_len = i == 0 ? first : DEFRAG_ZERO_PART;
   }
   return w;
}

static DiskLibError
SparseExtentProcessDefragChunk(VMIOVec *piece, SparseExtent *extent, CompletionRecord *cr,
                               DiskLibDataLocation location, ProcessChunkSpecial *special)
{
   SparseDefragmentParams *copy = (SparseDefragmentParams *)special;
   ASSERT(cr == &copy->cr);
   if (!DiskLib_IsSuccess(cr->currentError)) {
      if (!piece->read) {
         DefragFreeBuffer(piece->entries[0].iov_base);
      }
      DefragCredit(copy, piece, cr->currentError);
      return DISKLIBERR_ASYNC;
   }
   if (!piece->read) {
      ASSERT(extent == copy->newExtent);
      DefragWritePiece(copy, piece);
      return DISKLIBERR_ASYNC;
   }
   ASSERT(extent == copy->oldExtent);
   switch (location) {
   case HERE: {
      ASSERT(piece->numEntries == 1 && piece->entries[0].iov_base == LAZY_ALLOC_MAGIC);
      void *buffer = SparseUtil_AlignedCalloc((size_t)piece->numBytes);
      piece->entries[0].iov_base = buffer;
      piece->entries[0].iov_len = (size_t)piece->numBytes;
      SparseDefragmentReadParams *rp =
         (SparseDefragmentReadParams *)Util_SafeCalloc(1, sizeof *rp);
      rp->iov = IOV_Duplicate(piece);
      rp->buffer = buffer;
      rp->copy = copy;
      rp->cr.numBytes = piece->numBytes;
      rp->cr.cb = SparseExtentDefragmentReadDone;
      rp->cr.cbData = rp;
      SparseExtentDoRWv(&extent->hdr, SPARSE_NO_PARENT_CHAIN, piece, &rp->cr);
      IOV_Free(piece);
      break;
   }
   case ZEROED: {
      VMIOVec *w = DefragZeroWrite(piece);
      IOV_Free(piece);
      SparseExtentRWvInt(copy->newExtent, NULL, NULL, w, &copy->cr, NULL, &copy->special);
      break;
   }
   case NOT_HERE:
      DefragCredit(copy, piece, DISKLIBERR_SUCCESS);
      break;
   }
   return DISKLIBERR_ASYNC;
}

static void
DefragUnlinkCopy(const std::string &path)
{
   if (File_Unlink(path.c_str()) != 0) {
      Log(LOGPREFIX "line %d\n", __LINE__);
      Log(LOGPREFIX "failed to unlink '%s'\n", path.c_str());
   }
}

/* Makes a rename in the directory of path durable. */
static void
DefragSyncDirectory(const char *path)
{
   char *dir = NULL;
   File_GetPathName(path, &dir, NULL);
   int fd = open(dir != NULL && *dir != '\0' ? dir : ".", O_RDONLY | O_DIRECTORY);
   if (fd >= 0) {
      fsync(fd);
      close(fd);
   }
   free(dir);
}

/*
 * Puts the closed, synced copy at newPath in the old extent's place: the
 * copy is opened first and then renamed over the old file in one step, so
 * a failure leaves the old file and the extent as they were (and removes
 * the copy).  A copy on another file system cannot be renamed (EXDEV).
 */
static DiskLibError
DefragSwapIn(SparseExtent *se, const std::string &newPath)
{
   DiskLibObject *obj = NULL;
   std::string line = "\"" + newPath + "\"";
   DiskLibError err = sparseExtentInterface.Open(se->openFlags, PERM_RW, line.c_str(), "",
                                                 (int32_t)sizeof(void *), se->offset, 0,
                                                 se->cipherCtx, &obj);
   if (!DiskLib_IsSuccess(err)) {
      DefragUnlinkCopy(newPath);
      return err;
   }
   SparseExtent *reopened = SparseExtentGet(obj);
   AIOMgrError aioErr = AIOMgr_Sync(reopened->aioHandle);
   if (!AIOMgr_IsSuccess(aioErr)) {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   } else if (rename(newPath.c_str(), se->backingFile) != 0) {
      int e = errno;
      Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
      Log(LOGPREFIX "Failed to rename from '%s' to '%s'\n", newPath.c_str(), se->backingFile);
      err = DiskLib_MakeError(DISKLIBERR_SYSTEM, (uint32_t)e);
   }
   if (!DiskLib_IsSuccess(err)) {
      sparseExtentInterface.Close(obj);
      DefragUnlinkCopy(newPath);
      return err;
   }
   DefragSyncDirectory(se->backingFile);
   SparseExtentTakeOver(se, reopened);
   return DISKLIBERR_SUCCESS;
}

/* Copies the extent (type PROCESS_DEFRAG or PROCESS_SHRINK) and swaps the copy in. */
static DiskLibError
SparseExtentDefragmentShrink(SparseExtent *se, CompletionRecord *completionRecord,
                             ProgressRecord *progressRecord, ProcessSpecialType type)
{
   SectorType capacity = SparseExtentGetExtentCapacity(se);
   uint64_t capacityBytes = capacity * DISKLIB_SECTOR_SIZE;

   /* Table changes held back belong in the old file if the copy fails. */
   DiskLibError err = DefragSyncTables(se);
   SparseExtent *copyExtent = NULL;
   if (DiskLib_IsSuccess(err)) {
      err = SparseExtentCreateExtentFromExtent(se, &copyExtent);
      if (!DiskLib_IsSuccess(err)) {
         Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
         Log(LOGPREFIX "failed to create extent from extent.\n");
      }
   }
   if (!DiskLib_IsSuccess(err)) {
      DiskLinkCompletionRecordUpdate(completionRecord, capacityBytes, err);
      return DISKLIBERR_ASYNC;
   }
   if (se->header != NULL) {
      SparseHdr_SetVersion(copyExtent->header, SparseHdr_Version(se->header));
      SparseHdr_SetFlags(copyExtent->header, SparseHdr_Flags(se->header));
   } else {
      SparseExtentLegacyCarryHeader(copyExtent->legacyHeader, se->legacyHeader);
   }

   SparseDefragmentParams copy;
   memset(&copy, 0, sizeof copy);
   copy.special.type = type;
   copy.special.Process = SparseExtentProcessDefragChunk;
   copy.progressRecord = progressRecord;
   copy.oldExtent = se;
   copy.newExtent = copyExtent;
   copy.cr.numBytes = capacityBytes;
   copy.cr.cb = DefragCopyDone;
   copy.cr.cbData = &copy;

   VMIOVec *iov = IOV_Allocate(1);
   iov->read = TRUE;
   iov->startSector = 0;
   iov->numSectors = capacity;
   iov->numBytes = capacityBytes;
   iov->entries[0].iov_base = LAZY_ALLOC_MAGIC;
   iov->entries[0].iov_len = 0;

   /* One grain per piece: a shrink judges grain by grain. */
   int32_t savedCoalesce = diskLibMiscOptions.maxNumGrainsCoalesced;
   diskLibMiscOptions.maxNumGrainsCoalesced = 1;
   SparseExtentRWvInt(se, NULL, NULL, iov, &copy.cr, NULL, &copy.special);
   while (!copy.done) {
      Bool oldBusy = AIOMgr_Wait(se->aioHandle, 0, NULL);
      Bool newBusy = AIOMgr_Wait(copyExtent->aioHandle, 0, NULL);
      ASSERT(oldBusy || newBusy || copy.done);
   }
   diskLibMiscOptions.maxNumGrainsCoalesced = savedCoalesce;

   err = copy.result;
   std::string newPath = copyExtent->backingFile;
   /* The close writes the copy's tables and header and syncs the file. */
   DiskLibError closeErr = sparseExtentInterface.Close(&copyExtent->hdr);
   if (DiskLib_IsSuccess(err)) {
      err = closeErr;
   }
   if (DiskLib_IsSuccess(err)) {
      err = DefragSwapIn(se, newPath);
   } else {
      DefragUnlinkCopy(newPath);
   }
   DiskLinkCompletionRecordUpdate(completionRecord, capacityBytes, err);
   return DISKLIBERR_ASYNC;
}

DiskLibError
SparseExtentDefragment(DiskLibObject *extentObj, CompletionRecord *completionRecord,
                       ProgressRecord *progressRecord)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   ASSERT(completionRecord != NULL && se->metaData != NULL);
   se->needsSync = TRUE;
   return SparseExtentDefragmentShrink(se, completionRecord, progressRecord, PROCESS_DEFRAG);
}

/* A grain of the in-place shrink: where it is, and what the walk found. */
typedef struct LookupEntry {
   uint32_t gdIndex;
   uint32_t gtIndex;
   uint32_t offset;               /* file sector */
} LookupEntry;

typedef struct InPlaceShrink {
   SparseExtent *se;
   ProgressRecord *progressRecord;
   uint8_t *buffer;               /* one grain */
   std::vector<LookupEntry> hostOrder;
   std::vector<int8_t> state;     /* 0 not read, 1 data, 2 hole */
} InPlaceShrink;

enum { GRAIN_UNREAD = 0, GRAIN_DATA = 1, GRAIN_HOLE = 2 };

static SectorType
InPlaceLogical(const InPlaceShrink *s, const LookupEntry &e)
{
   return s->se->offset + SparseUtil_IndexToSector(s->se, e.gdIndex, e.gtIndex);
}

static void
InPlaceCrypt(InPlaceShrink *s, Bool encrypt, SectorType logical)
{
   if (s->se->cipherCtx == NULL) {
      return;
   }
   SectorType g = s->se->metaData->grainSize;
   for (SectorType i = 0; i < g; i++) {
      uint8_t *p = s->buffer + i * DISKLIB_SECTOR_SIZE;
      DiskLibCipherCtxCryptSector(encrypt, s->se->cipherCtx, logical + i, p, p);
   }
}

static void
InPlaceSetEntry(InPlaceShrink *s, const LookupEntry &e, uint32_t value)
{
   SparseGTCacheSetGTE(s->se->metaData->gtCache, e.gdIndex, e.gtIndex, value);
   SparseExtentWriteGT(s->se, e.gdIndex);
}

/* Reads grain i into the buffer; a grain of zeros is dropped and becomes a hole. */
static DiskLibError
InPlaceRead(InPlaceShrink *s, size_t i)
{
   SparseExtent *se = s->se;
   const LookupEntry &e = s->hostOrder[i];
   uint64_t bytes = se->metaData->grainSize * DISKLIB_SECTOR_SIZE;
   DiskLibError err = SparseUtil_RWBlock(se->aioHandle, bytes, OP_READ, s->buffer,
                                         (uint64_t)e.offset * DISKLIB_SECTOR_SIZE);
   if (!DiskLib_IsSuccess(err)) {
      Log(LOGPREFIX "InPlaceShrink: Could not read grain %d in \"%s\": %s (%d).\n", (int)i,
          se->backingFile, DiskLib_Err2StringEnglish(err), (int)err);
      return err;
   }
   if (s->progressRecord == NULL || s->progressRecord->cur < s->progressRecord->max) {
      DiskLibProgressRecordUpdate(s->progressRecord, bytes);
   }
   InPlaceCrypt(s, FALSE, InPlaceLogical(s, e));
   if (Util_BufferIsEmpty(s->buffer, (size_t)bytes)) {
      InPlaceSetEntry(s, e, 0);
      s->state[i] = GRAIN_HOLE;
   } else {
      s->state[i] = GRAIN_DATA;
   }
   return err;
}

/* Moves the grain in the buffer (read from index from) into the place of hole to. */
static DiskLibError
InPlaceMove(InPlaceShrink *s, size_t from, size_t to)
{
   SparseExtent *se = s->se;
   LookupEntry &src = s->hostOrder[from];
   const LookupEntry &dst = s->hostOrder[to];
   uint64_t bytes = se->metaData->grainSize * DISKLIB_SECTOR_SIZE;
   InPlaceCrypt(s, TRUE, InPlaceLogical(s, src));
   DiskLibError err = SparseUtil_RWBlock(se->aioHandle, bytes, OP_WRITE, s->buffer,
                                         (uint64_t)dst.offset * DISKLIB_SECTOR_SIZE);
   if (!DiskLib_IsSuccess(err)) {
      Log(LOGPREFIX "InPlaceShrink: Could not write grain %d in \"%s\": %s (%d).\n", (int)to,
          se->backingFile, DiskLib_Err2StringEnglish(err), (int)err);
      return err;
   }
   /* The old place keeps its copy until the truncation, after the tables are synced. */
   InPlaceSetEntry(s, src, dst.offset);
   src.offset = dst.offset;
   s->state[to] = GRAIN_DATA;
   s->state[from] = GRAIN_HOLE;
   return err;
}

static DiskLibError
InPlaceShrinkRun(InPlaceShrink *s)
{
   SparseExtent *se = s->se;
   GrainMetaData *md = se->metaData;
   DiskLibError err = DefragSyncTables(se);
   if (DiskLib_IsSuccess(err)) {
      err = DefragLoadAllTables(se);
   }
   if (!DiskLib_IsSuccess(err)) {
      Log(LOGPREFIX "LookupInfoInit: could not iterate GTEs\n");
      return err;
   }
   uint32_t numGDEs = (uint32_t)md->gdCache->numGDEs;
   for (uint32_t i = 0; i < numGDEs; i++) {
      for (uint32_t j = 0; j < md->numGTEsPerGT; j++) {
         uint32_t e = SparseGTCacheGetGTE(md->gtCache, i, j);
         if (e > SPARSE_GTE_ZEROED) {
            s->hostOrder.push_back({i, j, e});
         }
      }
   }
   if (s->hostOrder.empty()) {
      return err;
   }
   std::sort(s->hostOrder.begin(), s->hostOrder.end(),
             [](const LookupEntry &a, const LookupEntry &b) { return a.offset < b.offset; });
   s->state.assign(s->hostOrder.size(), GRAIN_UNREAD);
   uint32_t firstOffset = s->hostOrder[0].offset;

   size_t lo = 0;
   size_t hi = s->hostOrder.size() - 1;
   while (lo < hi) {
      if (s->state[lo] == GRAIN_UNREAD && !DiskLib_IsSuccess(err = InPlaceRead(s, lo))) {
         return err;
      }
      if (s->state[lo] == GRAIN_DATA) {
         lo++;
         continue;
      }
      while (lo < hi) {
         if (!DiskLib_IsSuccess(err = InPlaceRead(s, hi))) {
            return err;
         }
         if (s->state[hi] == GRAIN_HOLE) {
            hi--;
            continue;
         }
         if (!DiskLib_IsSuccess(err = InPlaceMove(s, hi, lo))) {
            return err;
         }
         lo++;
         hi--;
         break;
      }
   }
   if (lo == hi && s->state[lo] == GRAIN_UNREAD &&
       !DiskLib_IsSuccess(err = InPlaceRead(s, lo))) {
      return err;
   }

   /* The file ends after the last grain that holds data. */
   uint64_t end = firstOffset;
   for (size_t i = 0; i < s->hostOrder.size(); i++) {
      if (s->state[i] != GRAIN_HOLE) {
         end = std::max<uint64_t>(end, (uint64_t)s->hostOrder[i].offset + md->grainSize);
      }
   }
   if (end >= se->lastSector) {
      return DefragSyncTables(se);
   }

   /* Every table must point away from the cut-off grains on disk before they go. */
   err = DefragSyncTables(se);
   if (DiskLib_IsSuccess(err)) {
      AIOMgrError aioErr = AIOMgr_Sync(se->aioHandle);
      if (!AIOMgr_IsSuccess(aioErr)) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
      }
   }
   if (DiskLib_IsSuccess(err)) {
      AIOMgrError aioErr = AIOMgr_Truncate(se->aioHandle, end * DISKLIB_SECTOR_SIZE);
      if (!AIOMgr_IsSuccess(aioErr)) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
      } else {
         se->lastSector = end;
      }
   }
   if (!DiskLib_IsSuccess(err)) {
      Log(LOGPREFIX "InPlaceShrink: Could not truncate extent \"%s\": %s (%d).\n",
          se->backingFile, DiskLib_Err2StringEnglish(err), (int)err);
   }
   return err;
}

DiskLibError
SparseExtentShrink(DiskLibObject *extentObj, CompletionRecord *completionRecord,
                   ProgressRecord *progressRecord, Bool hasParent, int mode)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   ASSERT(completionRecord != NULL);
   se->needsSync = TRUE;
   uint64_t capacityBytes = SparseExtentGetExtentCapacity(se) * DISKLIB_SECTOR_SIZE;
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);

   if (mode == 1) {
      if (hasParent) {
         Log(LOGPREFIX "Shrink: \"%s\": SHRINK_IN_PLACE not implemented for child links.\n",
             se->backingFile);
         err = DiskLib_MakeError(DISKLIBERR_INVAL, 0);
      } else if (se->header == NULL) {
         Log(LOGPREFIX "Shrink: \"%s\": in-place shrink not supported for legacy disks",
             se->backingFile);
         err = DiskLib_MakeError(DISKLIBERR_INVAL, 0);
      } else {
         InPlaceShrink s;
         s.se = se;
         s.progressRecord = progressRecord;
         s.buffer = (uint8_t *)SparseUtil_AlignedCalloc(
            (size_t)(se->metaData->grainSize * DISKLIB_SECTOR_SIZE));
         err = InPlaceShrinkRun(&s);
         free(s.buffer);
      }
      DiskLinkCompletionRecordUpdate(completionRecord, capacityBytes, err);
      return DISKLIBERR_ASYNC;
   }
   if (mode != 0 && mode != 2) {
      Log(LOGPREFIX "Shrink: \"%s\": invalid mode parameter.", se->backingFile);
      DiskLinkCompletionRecordUpdate(completionRecord, capacityBytes,
                                     DiskLib_MakeError(DISKLIBERR_INVAL, 0));
      return DISKLIBERR_ASYNC;
   }
   if (se->header == NULL) {
      /* The older format has no zeroed entry that would keep a parent's data hidden. */
      if (hasParent) {
         Log(LOGPREFIX "Shrink: \"%s\": shrinking a legacy child disk is not supported.\n",
             se->backingFile);
         DiskLinkCompletionRecordUpdate(completionRecord, capacityBytes,
                                        DiskLib_MakeError(DISKLIBERR_INVAL, 0));
         return DISKLIBERR_ASYNC;
      }
      return SparseExtentDefragmentShrink(se, completionRecord, progressRecord, PROCESS_SHRINK);
   }

   uint32_t flags = SparseHdr_Flags(se->header);
   if (hasParent && (flags & SPARSEFLAG_ZEROED_GTE) == 0) {
      SparseHdr_SetVersion(se->header, 2);
      SparseHdr_SetFlags(se->header, flags | SPARSEFLAG_ZEROED_GTE);
      Log(LOGPREFIX "Bumped sparse version to %d.\n", 2);
   } else if (!hasParent && (flags & SPARSEFLAG_ZEROED_GTE) != 0) {
      SparseHdr_SetFlags(se->header, flags & ~SPARSEFLAG_ZEROED_GTE);
      Log(LOGPREFIX "Fixed the flags on older sparse disk.\n");
   }
   return SparseExtentDefragmentShrink(se, completionRecord, progressRecord, PROCESS_SHRINK);
}

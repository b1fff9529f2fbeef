/*
 * Grain allocation of the sparse extent: the first write into grains that
 * have no storage.  The grains' bytes are assembled from the new data and
 * either the parent's old contents (read through the chain) or zeros, and
 * appended at the end of the file in one write.
 *
 * The grain-table entries change only after that write has succeeded, and
 * only then is the table change recorded for write-back: a table on disk
 * never points at a grain whose data is not there, and a failed write
 * leaves the grains as they were (not allocated or zeroed), the parent
 * still visible, and the request failed.  Until then the grains are busy
 * (see the I/O path), so no second write allocates them meanwhile.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "disklib/diskLibInt.h"
#include "disklib/sparseCache.h"
#include "disklib/sparseExtent.h"
#include "disklib/sparseUtil.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

#define LOGPREFIX "DISKLIB-SPARSE: "

/* Zero runs up to this size come from the library's shared zero buffer. */
#define SPARSE_SHARED_ZEROS DISKLIB_ZERO_BUFFER_SIZE

typedef struct GrowAndWriteParams {
   SparseExtent *sparseExtent;
   uint8_t *head;                 /* NULL, the shared zero buffer, or owned */
   uint8_t *tail;                 /* likewise */
   uint8_t *fill;                 /* owned zeros up to the end of the last grain */
   struct iovec *v;               /* head, the caller's data, tail, fill */
   int numV;
   uint64_t numBytesToWrite;      /* whole grains */
   uint64_t numBytesInIov;        /* credited to the caller */
   CompletionRecord *completionRecord;
   SectorType grainStartSector;
   SectorType fileSector;         /* where the grains are written */
} GrowAndWriteParams;

typedef struct ReadGrainFromParentParams {
   SparseExtent *sparseExtent;
   VMIOVec headIov;               /* disk sectors: the extent's offset added */
   struct iovec headEntry;
   VMIOVec tailIov;
   struct iovec tailEntry;
   uint8_t *head;
   uint8_t *tail;
   Bool whole;                    /* one read covered [gStart, gEnd) */
   SectorType gStart;
   SectorType gEnd;
   VMIOVec *iov;                  /* the write piece */
   CompletionRecord *completionRecord;
   CompletionRecord parentCr;
} ReadGrainFromParentParams;

static const uint8_t *
SharedZeros(void)
{
   return DiskLib_ZeroBuffer();
}

static Bool
IsSharedZeros(const void *p, size_t len)
{
   const uint8_t *z = SharedZeros();
   const uint8_t *b = (const uint8_t *)p;
   return b >= z && b <= z + SPARSE_SHARED_ZEROS && len <= (size_t)(z + SPARSE_SHARED_ZEROS - b);
}

/* Zeros for a head or tail: the shared buffer when it is big enough. */
static uint8_t *
ZeroPart(uint64_t bytes)
{
   if (bytes == 0) {
      return NULL;
   }
   if (bytes <= SPARSE_SHARED_ZEROS) {
      return (uint8_t *)SharedZeros();
   }
   static Bool logged = FALSE;
   if (!logged) {
      logged = TRUE;
      NOT_TESTED();
   }
   return (uint8_t *)SparseUtil_AlignedCalloc((size_t)bytes);
}

static void
FreePart(uint8_t *part)
{
   if (part != NULL && part != SharedZeros()) {
      free(part);
   }
}

static SectorType
RoundUp(SectorType s, SectorType g)
{
   return (s + g - 1) / g * g;
}

/* Ends the busy range, credits the caller and frees the parameters. */
static void
SparseExtentGrowAndWriteDone(GrowAndWriteParams *p, DiskLibError err)
{
   SparseExtent *se = p->sparseExtent;
   SectorType length = p->numBytesToWrite / DISKLIB_SECTOR_SIZE;
   ASSERT(length >= 1 && length % se->metaData->grainSize == 0);
   SparseSetGrainsCool(se, p->grainStartSector, length);
   DiskLinkCompletionRecordUpdate(p->completionRecord, p->numBytesInIov, err);
   FreePart(p->head);
   FreePart(p->tail);
   free(p->fill);
   free(p->v);
   free(p);
}

/* Points the run's entries at value, value + G, ... and records the table change. */
static void
SparseFixupGT(SparseExtent *se, SectorType grainStart, SectorType length, uint32_t value,
              uint32_t step)
{
   GrainMetaData *md = se->metaData;
   uint32_t gdIndex = SparseUtil_GetGDIndex(grainStart, md);
   uint32_t gtIndex = SparseUtil_GetGTIndex(grainStart, md);
   uint32_t count = (uint32_t)(length / md->grainSize);
   ASSERT(gtIndex + count <= md->numGTEsPerGT);
   for (uint32_t i = 0; i < count; i++) {
      SparseGTCacheUpdateGTE(md->gtCache, gdIndex, gtIndex + i, value + i * step);
   }
   SparseExtentWriteGT(se, gdIndex);
}

static void
SparseExtentGrowDone(void *cbData, uint32_t, uint64_t bytes, AIOMgrError aioErr)
{
   GrowAndWriteParams *p = (GrowAndWriteParams *)cbData;
   SparseExtent *se = p->sparseExtent;
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   if (!AIOMgr_IsSuccess(aioErr) || bytes != p->numBytesToWrite) {
      if (AIOMgr_IsSuccess(aioErr)) {
         aioErr = AIOMgr_MakeError(AIOERR_ENDOFFILE, 0);   /* a short write failed too */
      }
      Log(LOGPREFIX "\"%s\" : failed to grow disk: %s (%d).\n", se->backingFile,
          AIOMgr_Err2StringEnglish(aioErr), (int)aioErr);
      err = DiskLib_MakeErrorFromAIOMgr(aioErr);
   } else {
      SparseFixupGT(se, p->grainStartSector, p->numBytesToWrite / DISKLIB_SECTOR_SIZE,
                    (uint32_t)p->fileSector, (uint32_t)se->metaData->grainSize);
   }
   SparseExtentGrowAndWriteDone(p, err);
}

/*
 * Appends p's descriptors, filled with zeros up to n sectors, at the end of
 * the file; p->fileSector gets the place.  Fails without I/O when the end
 * of the file is not where the grains must go.
 */
static DiskLibError
SparseExtentGrowDisk(SparseExtent *se, SectorType n, GrowAndWriteParams *p,
                     SectorType logicalSector)
{
   /* The older format rounds nothing to grains. */
   SectorType g = se->metaData->grainSize;
   if (se->header != NULL && se->lastSector % g != 0) {
      uint64_t size = 0;
      AIOMgr_GetSize(se->aioHandle, &size);
      Log(LOGPREFIX "Last sector has become invalid: %lld vs. %lld\n",
          (long long)se->lastSector, (long long)(size / DISKLIB_SECTOR_SIZE));
      return DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
   }
   /* Table entries hold 32-bit sectors. */
   if (se->lastSector + n > UINT32_MAX) {
      Log(LOGPREFIX "\"%s\" : file too large for another grain.\n", se->backingFile);
      return DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
   }
   uint64_t total = 0;
   for (int i = 0; i < p->numV; i++) {
      total += p->v[i].iov_len;
   }
   ASSERT(total % DISKLIB_SECTOR_SIZE == 0 && total <= n * DISKLIB_SECTOR_SIZE);
   if (total < n * DISKLIB_SECTOR_SIZE) {
      size_t rest = (size_t)(n * DISKLIB_SECTOR_SIZE - total);
      p->fill = (uint8_t *)SparseUtil_AlignedCalloc(rest);
      p->v[p->numV].iov_base = p->fill;
      p->v[p->numV].iov_len = rest;
      p->numV++;
   }
   p->fileSector = se->lastSector;
   se->lastSector += n;
   se->metaData->numNewSectors += n;
   AIOMgrError aioErr = DiskLibCipherCtxRWv(
      se->cipherCtx, se->aioHandle, p->v, (uint32_t)p->numV, OP_WRITE,
      p->fileSector * DISKLIB_SECTOR_SIZE, n * DISKLIB_SECTOR_SIZE, SparseExtentGrowDone, p,
      logicalSector);
   ASSERT(AIOMgr_ErrorType(aioErr) == AIOERR_ASYNC);
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

/*
 * Writes the whole grains [grainStart, grainStart + length) as head, the
 * data descriptors and tail (zeros after them).  Takes over head and tail.
 */
static void
SparseExtentGrowAndWrite(SparseExtent *se, SectorType grainStart, SectorType length,
                         uint8_t *head, uint64_t headBytes, const struct iovec *data,
                         int numData, uint8_t *tail, uint64_t tailBytes, uint64_t bytesToCredit,
                         CompletionRecord *cr)
{
   GrainMetaData *md = se->metaData;
   SectorType g = md->grainSize;
   ASSERT(length > 0 && grainStart % g == 0 && length % g == 0);
   ASSERT(SparseGTCacheGetGTE(md->gtCache, SparseUtil_GetGDIndex(grainStart, md),
                              SparseUtil_GetGTIndex(grainStart, md)) <= SPARSE_GTE_ZEROED);

   GrowAndWriteParams *p = (GrowAndWriteParams *)Util_SafeCalloc(1, sizeof *p);
   p->sparseExtent = se;
   p->head = head;
   p->tail = tail;
   p->numBytesToWrite = length * DISKLIB_SECTOR_SIZE;
   p->numBytesInIov = bytesToCredit;
   p->completionRecord = cr;
   p->grainStartSector = grainStart;
   p->v = (struct iovec *)Util_SafeCalloc((size_t)numData + 3, sizeof *p->v);
   if (head != NULL) {
      p->v[p->numV].iov_base = head;
      p->v[p->numV++].iov_len = (size_t)headBytes;
   }
   Bool allZero = numData > 0;
   for (int i = 0; i < numData; i++) {
      allZero = allZero && IsSharedZeros(data[i].iov_base, data[i].iov_len);
      p->v[p->numV++] = data[i];
   }
   if (tail != NULL) {
      p->v[p->numV].iov_base = tail;
      p->v[p->numV++].iov_len = (size_t)tailBytes;
   }

   if (se->header != NULL && (SparseHdr_Flags(se->header) & SPARSEFLAG_ZEROED_GTE) != 0 &&
       allZero &&
       (head == NULL || Util_BufferIsEmpty(head, (size_t)headBytes)) &&
       (tail == NULL || Util_BufferIsEmpty(tail, (size_t)tailBytes))) {
      /* Nothing to store: the grains become zeroed grains. */
      SparseFixupGT(se, grainStart, length, SPARSE_GTE_ZEROED, 0);
      SparseExtentGrowAndWriteDone(p, DiskLib_MakeError(DISKLIBERR_SUCCESS, 0));
      return;
   }
   DiskLibError err = SparseExtentGrowDisk(se, length, p, se->offset + grainStart);
   if (!DiskLib_IsSuccess(err)) {
      SparseExtentGrowAndWriteDone(p, err);
   }
}

/* Ends the piece's busy range and fails it. */
static void
SparseAllocFail(SparseExtent *se, VMIOVec *piece, CompletionRecord *cr, DiskLibError err)
{
   uint64_t bytes = piece->numBytes;
   SectorType start = piece->startSector;
   SectorType n = piece->numSectors;
   IOV_Free(piece);
   SparseSetGrainsCool(se, start, n);
   DiskLinkCompletionRecordUpdate(cr, bytes, err);
}

static void
SparseExtentReadGrainFromParentDone(void *cbData, DiskLibError err)
{
   ReadGrainFromParentParams *p = (ReadGrainFromParentParams *)cbData;
   SparseExtent *se = p->sparseExtent;
   VMIOVec *piece = p->iov;
   if (!DiskLib_IsSuccess(err)) {
      NOT_TESTED();
      free(p->head);
      free(p->tail);
      SparseAllocFail(se, piece, p->completionRecord, err);
      free(p);
      return;
   }
   SectorType g = se->metaData->grainSize;
   SectorType start = piece->startSector;
   SectorType length = RoundUp(start + piece->numSectors, g) - p->gStart;
   if (p->whole) {
      /* The new data replaces what the parent has there. */
      IOV_WriteIovToBuf(piece->entries, piece->numEntries,
                        p->head + (start - p->gStart) * DISKLIB_SECTOR_SIZE,
                        (size_t)piece->numBytes);
      SparseExtentGrowAndWrite(se, p->gStart, length, p->head,
                               (p->gEnd - p->gStart) * DISKLIB_SECTOR_SIZE, NULL, 0, NULL, 0,
                               piece->numBytes, p->completionRecord);
   } else {
      SparseExtentGrowAndWrite(se, p->gStart, length, p->head, p->headIov.numBytes,
                               piece->entries, piece->numEntries, p->tail, p->tailIov.numBytes,
                               piece->numBytes, p->completionRecord);
   }
   IOV_Free(piece);
   free(p);
}

/* A read of [start, end) extent sectors from the disk below into a new buffer. */
static uint8_t *
SparseParentRead(SparseExtent *se, VMIOVec *v, struct iovec *entry, SectorType start,
                 SectorType end)
{
   if (start == end) {
      return NULL;
   }
   uint64_t bytes = (end - start) * DISKLIB_SECTOR_SIZE;
   uint8_t *buf = (uint8_t *)SparseUtil_AlignedCalloc((size_t)bytes);
   IOV_MakeSingleIOV(v, entry, se->offset + start, end - start, DISKLIB_SECTOR_SIZE, buf, TRUE);
   v->allocEntries = NULL;   /* the entry lives in the parameters */
   return buf;
}

/* Asks the chain for the disk's capacity once and remembers it. */
static DiskLibError
SparseChainCapacity(SparseExtent *se, DiskLibObject *chainObj)
{
   if (se->chainCapacity != 0) {
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }
   const ChainInterface *chain = (const ChainInterface *)chainObj->iface;
   DiskChainInfo *info = NULL;
   DiskLibError err = chain->GetInfo(chainObj, &info);
   if (DiskLib_IsSuccess(err)) {
      ASSERT(info->numLinks > 0);
      se->chainCapacity = info->linkInfo[0]->capacity;
      chain->FreeInfo(info);
   } else {
      Log(LOGPREFIX "\"%s\" : failed to get the disk's capacity: %s.\n", se->backingFile,
          DiskLib_Err2StringEnglish(err));
   }
   return err;
}

/* Not-allocated grains under a piece that does not cover them: fetch the rest first. */
static void
SparseExtentReadGrainFromParent(SparseExtent *se, DiskLibObject *chainObj, VMIOVec *piece,
                                CompletionRecord *cr)
{
   DiskChainCheckObj(chainObj);
   DiskLibError err = SparseChainCapacity(se, chainObj);
   if (!DiskLib_IsSuccess(err)) {
      SparseAllocFail(se, piece, cr, err);
      return;
   }
   SectorType g = se->metaData->grainSize;
   SectorType start = piece->startSector;
   SectorType end = start + piece->numSectors;
   SectorType gStart = start / g * g;
   SectorType gEnd = RoundUp(end, g);
   /* The last grain of the disk may reach past its end: read only up to it. */
   SectorType below = se->chainCapacity > se->offset ? se->chainCapacity - se->offset : 0;
   gEnd = std::max(std::min(gEnd, below), end);
   Bool partial = (gEnd - gStart) % g != 0;

   if (start == gStart && end == gEnd && !partial) {
      SparseExtentGrowAndWrite(se, gStart, gEnd - gStart, NULL, 0, piece->entries,
                               piece->numEntries, NULL, 0, piece->numBytes, cr);
      IOV_Free(piece);
      return;
   }

   ReadGrainFromParentParams *p =
      (ReadGrainFromParentParams *)Util_SafeCalloc(1, sizeof *p);
   p->sparseExtent = se;
   p->iov = piece;
   p->completionRecord = cr;
   p->gStart = gStart;
   p->gEnd = gEnd;
   SectorType small = (SectorType)std::max(diskLibMiscOptions.sparseRFPWriteSizeThreshold, 0);
   p->whole = partial || (piece->numSectors < small && start != gStart && end != gEnd);
   if (p->whole) {
      p->head = SparseParentRead(se, &p->headIov, &p->headEntry, gStart, gEnd);
   } else {
      p->head = SparseParentRead(se, &p->headIov, &p->headEntry, gStart, start);
      p->tail = SparseParentRead(se, &p->tailIov, &p->tailEntry, end, gEnd);
      ASSERT(p->head != NULL || p->tail != NULL);
   }
   p->parentCr.numBytes = p->headIov.numBytes + p->tailIov.numBytes;
   p->parentCr.currentError = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   p->parentCr.cb = SparseExtentReadGrainFromParentDone;
   p->parentCr.cbData = p;

   /* The chain reads from its top; these grains are not here, so that is the parent. */
   const ChainInterface *chain = (const ChainInterface *)chainObj->iface;
   Bool both = p->head != NULL && p->tail != NULL;
   VMIOVec *first = p->head != NULL ? &p->headIov : &p->tailIov;
   VMIOVec *second = &p->tailIov;
   /* p may be gone once the last read is issued. */
   chain->RWv(chainObj, first, &p->parentCr);
   if (both) {
      chain->RWv(chainObj, second, &p->parentCr);
   }
}

void
SparseExtentAllocateGrains(SparseExtent *se, DiskLibObject *chainObj, VMIOVec *piece,
                           CompletionRecord *cr, Bool zeroed)
{
   ASSERT(!piece->read && piece->numSectors > 0);
   SectorType g = se->metaData->grainSize;
   SectorType start = piece->startSector;
   SectorType end = start + piece->numSectors;
   if (!zeroed && chainObj != SPARSE_NO_PARENT_CHAIN) {
      SparseExtentReadGrainFromParent(se, chainObj, piece, cr);
      return;
   }
   SectorType gStart = start / g * g;
   SectorType gEnd = RoundUp(end, g);
   uint8_t *head = NULL;
   uint8_t *tail = NULL;
   uint64_t headBytes = 0;
   uint64_t tailBytes = 0;
   if (zeroed) {
      headBytes = (start - gStart) * DISKLIB_SECTOR_SIZE;
      tailBytes = (gEnd - end) * DISKLIB_SECTOR_SIZE;
      head = ZeroPart(headBytes);
      tail = ZeroPart(tailBytes);
   } else {
      /* A copy target is filled from grain boundaries on. */
      ASSERT(start == gStart);
   }
   SparseExtentGrowAndWrite(se, gStart, gEnd - gStart, head, headBytes, piece->entries,
                            piece->numEntries, tail, tailBytes, piece->numBytes, cr);
   IOV_Free(piece);
}

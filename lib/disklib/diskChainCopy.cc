/*
 * Chain combine and clone.  Both issue one read over the whole capacity
 * with a no-data entry and a token; the token's Process sees every piece
 * the extents report, so data is read only from the link that holds it,
 * into a buffer of its own, and written to the destination.  Pieces that
 * hold nothing cost no I/O.
 *
 * Every byte of the capacity is credited exactly once to the whole
 * request's record: copied (after its write), skipped, or failed.  Once
 * that record carries an error, later pieces are completed with it at once.
 *
 * A clone into plain flat files copies the pieces of plain flat source
 * extents without reading them here: each part goes to the destination as
 * a no-data write under the token, which names the source extent, and the
 * destination extent that receives it has the AIO layer copy the bytes.
 */
#include <stdlib.h>
#include <string.h>

#include "disklib/diskLibInt.h"
#include "disklib/sparseUtil.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

typedef struct CombineToken {
   Token hdr;
   ChainLink *dstLink;
   ProgressRecord *progressRecord;
} CombineToken;

typedef struct CombineParams {
   CombineToken *combineToken;
   ProgressRecord *progressRecord;
   DiskContentID cid;            /* the run's top CID, given to dst at the end */
   DiskLibCompletionCB cb;
   void *cbData;
   CompletionRecord cr;          /* the whole request */
} CombineParams;

/* One piece read from a link of the run (combine) or of the source (clone). */
typedef struct CopyReadParams {
   ChainLink *dstChainLink;      /* combine only */
   DiskLibObject *chainObj;      /* combine: the chain; clone: the destination chain */
   VMIOVec *iov;                 /* copy of the piece, owns the buffer */
   CompletionRecord *completionRecord;
   CompletionRecord cr;
   ProgressRecord *progressRecord;
} CopyReadParams;

/* One piece written into the destination. */
typedef struct CopyWriteParams {
   void *iov_base;               /* the buffer, or the no-data marker */
   DiskLibObject *copyFrom;      /* a copy write's source extent, else NULL */
   uint64_t numBytes;
   CompletionRecord *completionRecord;
   CompletionRecord cr;
   ProgressRecord *progressRecord;
} CopyWriteParams;

typedef struct CloneToken {
   Token hdr;
   DiskLibObject *destChainObj;
   DiskLibObject *destLinkObj;   /* the destination chain's top link */
   ProgressRecord *progressRecord;
   Bool destIsPlainFiles;        /* every destination extent is a plain flat file */
} CloneToken;

typedef struct CloneParams {
   CloneToken *cloneToken;
   ProgressRecord *progressRecord;
   DiskLibCompletionCB cb;
   void *cbData;
   CompletionRecord cr;
} CloneParams;

static void CopyWriteDone(void *data, DiskLibError err);
static void CopyPartWritten(void *data, DiskLibError err);
static DiskLibError DiskChainCombineProcess(DiskLibObject *chainObj, DiskLibObject *linkObj,
                                            DiskLibObject *extentObj, VMIOVec *iov,
                                            CompletionRecord *cr, DiskLibDataLocation location,
                                            Token *token);
static DiskLibError DiskChainCloneProcess(DiskLibObject *chainObj, DiskLibObject *linkObj,
                                          DiskLibObject *extentObj, VMIOVec *iov,
                                          CompletionRecord *cr, DiskLibDataLocation location,
                                          Token *token);

static const LinkInterface *
LinkIfaceOf(DiskLibObject *linkObj)
{
   DiskLinkCheckObj(linkObj);
   return (const LinkInterface *)linkObj->iface;
}

static ChainLink *
ChainLinkOf(DiskLibObject *linkObj)
{
   return (ChainLink *)linkObj->clientData;
}

static void
InitRecord(CompletionRecord *cr, uint64_t numBytes, DiskLibCompletionCB cb, void *cbData)
{
   memset(cr, 0, sizeof *cr);
   cr->numBytes = numBytes;
   cr->currentError = DISKLIBERR_SUCCESS;
   cr->cb = cb;
   cr->cbData = cbData;
}

/* The whole-capacity read with a no-data entry that drives both operations. */
static VMIOVec *
WholeCapacityRead(SectorType capacity)
{
   VMIOVec *iov = IOV_Allocate(1);
   iov->read = TRUE;
   iov->startSector = 0;
   iov->numSectors = capacity;
   iov->numBytes = capacity * DISKLIB_SECTOR_SIZE;
   iov->numEntries = 1;
   iov->entries[0].iov_base = DISKLIB_NODATA_BASE;
   iov->entries[0].iov_len = 0;
   return iov;
}

/* Completes a piece that an earlier failure makes pointless; TRUE when it did. */
static Bool
SkipAfterError(VMIOVec *iov, CompletionRecord *cr)
{
   if (DiskLib_IsSuccess(cr->currentError)) {
      return FALSE;
   }
   DiskLinkCompletionRecordUpdate(cr, iov->numBytes, cr->currentError);
   IOV_Free(iov);
   return TRUE;
}

/* A piece with nothing to copy: counted as done. */
static DiskLibError
SkipPiece(VMIOVec *iov, CompletionRecord *cr, ProgressRecord *progress)
{
   DiskLibProgressRecordUpdate(progress, iov->numBytes);
   DiskLinkCompletionRecordUpdate(cr, iov->numBytes, DISKLIBERR_SUCCESS);
   IOV_Free(iov);
   return DISKLIBERR_ASYNC;
}

/* Gives a no-data piece a zero-filled, aligned buffer of its size as its only entry. */
static void
GiveBuffer(VMIOVec *piece)
{
   ASSERT(piece->numEntries >= 1 && piece->entries[0].iov_base == DISKLIB_NODATA_BASE);
   piece->numEntries = 1;
   piece->entries[0].iov_base = SparseUtil_AlignedCalloc((size_t)piece->numBytes);
   piece->entries[0].iov_len = (size_t)piece->numBytes;
}

static CopyWriteParams *
NewWriteParams(void *base, uint64_t numBytes, CompletionRecord *whole, ProgressRecord *progress,
               DiskLibCompletionCB cb)
{
   CopyWriteParams *wp = (CopyWriteParams *)Util_SafeCalloc(1, sizeof *wp);
   wp->iov_base = base;
   wp->numBytes = numBytes;
   wp->completionRecord = whole;
   wp->progressRecord = progress;
   InitRecord(&wp->cr, numBytes, cb, wp);
   return wp;
}

/* The checks every piece handed to a token's Process passes. */
static void
CheckPiece(DiskLibObject *linkObj, DiskLibObject *extentObj, const VMIOVec *iov,
           const CompletionRecord *cr, const Token *token, TokenType type)
{
   DiskLinkCheckObj(linkObj);
   DiskLibExtentCheckObj(extentObj, NULL);
   ASSERT(iov != NULL && cr != NULL && token != NULL && token->type == type);
}

/*
 * Turns a no-data read piece into a no-data write through linkObj; frees
 * the piece.  A zero write, or with copyFrom (under a clone token) a copy
 * write: its record's callback is CopyPartWritten, and the destination
 * extents it reaches copy their part from that source extent.
 */
static DiskLibError
SendNoDataWrite(DiskLibObject *linkObj, DiskLibObject *chainObj, VMIOVec *iov,
                CompletionRecord *whole, ProgressRecord *progress, Token *token, Bool updateCID,
                DiskLibObject *copyFrom)
{
   ASSERT(iov->numEntries >= 1 && iov->entries[0].iov_base == DISKLIB_NODATA_BASE);
   iov->read = FALSE;
   CopyWriteParams *wp = NewWriteParams(DISKLIB_NODATA_BASE, iov->numBytes, whole, progress,
                                        copyFrom != NULL ? CopyPartWritten : CopyWriteDone);
   wp->copyFrom = copyFrom;
   DiskLibError res = LinkIfaceOf(linkObj)->RWv(linkObj, chainObj, iov, &wp->cr, token,
                                                updateCID);
   ASSERT(res == DISKLIBERR_ASYNC);
   IOV_Free(iov);
   return res;
}

static CopyReadParams *
NewReadParams(ChainLink *dst, DiskLibObject *chainObj, const VMIOVec *piece,
              CompletionRecord *whole, ProgressRecord *progress, DiskLibCompletionCB cb)
{
   CopyReadParams *rp = (CopyReadParams *)Util_SafeCalloc(1, sizeof *rp);
   rp->dstChainLink = dst;
   rp->chainObj = chainObj;
   rp->iov = IOV_Duplicate(piece);
   rp->completionRecord = whole;
   rp->progressRecord = progress;
   InitRecord(&rp->cr, piece->numBytes, cb, rp);
   return rp;
}

/* A failed read: its bytes go to the whole request with the error. */
static void
ReadFailed(CopyReadParams *rp, DiskLibError err)
{
   DiskLinkCompletionRecordUpdate(rp->completionRecord, rp->iov->numBytes, err);
   free(rp->iov->entries[0].iov_base);
   IOV_Free(rp->iov);
   free(rp);
}

/* Shared end of a piece's write; a cancelled progress record turns the result into CANCELLED. */
static void
CopyWriteDone(void *data, DiskLibError err)
{
   CopyWriteParams *wp = (CopyWriteParams *)data;
   DiskLibProgressRecordUpdate(wp->progressRecord, wp->numBytes);
   if (wp->progressRecord != NULL && wp->progressRecord->cancelled) {
      err = DISKLIBERR_CANCELLED;
   }
   DiskLinkCompletionRecordUpdate(wp->completionRecord, wp->numBytes, err);
   if (wp->iov_base != DISKLIB_NODATA_BASE) {
      free(wp->iov_base);
   }
   free(wp);
}

/* The end of a copy write: as any write's; its own name marks the record. */
static void
CopyPartWritten(void *data, DiskLibError err)
{
   CopyWriteDone(data, err);
}

/*
 * A piece read: its copy becomes the write into the destination, a link of
 * the chain (combine: the CID is not renewed, dst takes the run's at the
 * end) or the destination chain (clone).
 */
static void
CopyReadDone(void *data, DiskLibError err)
{
   CopyReadParams *rp = (CopyReadParams *)data;
   ASSERT(rp->iov->read);
   if (!DiskLib_IsSuccess(err)) {
      ReadFailed(rp, err);
      return;
   }
   VMIOVec *copy = rp->iov;
   copy->read = FALSE;
   CopyWriteParams *wp = NewWriteParams(copy->entries[0].iov_base, copy->numBytes,
                                        rp->completionRecord, rp->progressRecord,
                                        CopyWriteDone);
   ChainLink *dst = rp->dstChainLink;
   DiskLibObject *chainObj = rp->chainObj;
   free(rp);
   DiskLibError res =
      dst != NULL ? LinkIfaceOf(dst->hdr)->RWv(dst->hdr, chainObj, copy, &wp->cr, NULL, FALSE)
                  : chainInterface.RWv(chainObj, copy, &wp->cr);
   ASSERT(res == DISKLIBERR_ASYNC);
   IOV_Free(copy);
}

static void
DiskChainCombineDone(void *data, DiskLibError err)
{
   CombineParams *params = (CombineParams *)data;
   if (DiskLib_IsSuccess(err)) {
      /* Children that recorded the run's top as parent still attach to dst. */
      DiskLibObject *dstObj = params->combineToken->dstLink->hdr;
      const LinkInterface *iface = LinkIfaceOf(dstObj);
      DiskLinkInfo *info = NULL;
      err = iface->GetInfo(dstObj, &info);
      if (DiskLib_IsSuccess(err)) {
         info->CID = params->cid;
         err = iface->SetInfo(dstObj, info);
         iface->FreeInfo(info);
      }
      if (!DiskLib_IsSuccess(err)) {
         Log("DISKLIB-CHAIN : Combine: could not set the content ID: %s.\n",
             DiskLib_Err2StringEnglish(err));
      }
   }
   if (params->cb != NULL) {
      params->cb(params->cbData, err);
   }
   free(params->combineToken);
   free(params->progressRecord);
   free(params);
}

/* Copies the database of each link of the run into its parent, top down. */
static DiskLibError
CombineDatabase(ChainLink *first, ChainLink *dst)
{
   for (ChainLink *cl = first; cl != dst; cl = cl->next) {
      const LinkInterface *iface = LinkIfaceOf(cl->hdr);
      const LinkInterface *parentIface = LinkIfaceOf(cl->next->hdr);
      char **keys = iface->DBEnum(cl->hdr);
      DiskLibError err = DISKLIBERR_SUCCESS;
      for (char **k = keys; k != NULL && *k != NULL; k++) {
         if (DiskLib_IsSuccess(err)) {
            char *value = NULL;
            err = iface->DBGet(cl->hdr, *k, &value);
            if (DiskLib_IsSuccess(err) && value == NULL) {
               err = DISKLIBERR_INVAL;
            }
            if (DiskLib_IsSuccess(err)) {
               err = parentIface->DBSet(cl->next->hdr, *k, value);
            }
            if (!DiskLib_IsSuccess(err)) {
               Log("DISKLIB-CHAIN : Combine: cannot copy database entry \"%s\": %s.\n", *k,
                   DiskLib_Err2StringEnglish(err));
            }
            free(value);
         }
         free(*k);
      }
      free(keys);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DiskChainCombine(DiskLibObject *chainObj, uint32_t linkOffset, uint32_t numLinksToCombine,
                 int32_t, DiskLibProgressFunc progressFunc, void *progressData,
                 DiskLibCompletionCB cb, void *cbData)
{
   DiskChainCheckObj(chainObj);
   Chain *chain = (Chain *)chainObj;
   uint32_t length = (uint32_t)DiskChainLength(chainObj);
   if (numLinksToCombine == 0 || numLinksToCombine > length || linkOffset >= length ||
       linkOffset + numLinksToCombine > length) {
      return DISKLIBERR_INVAL;
   }
   ChainLink *first = chain->chainLinkList;
   for (uint32_t i = 0; i < linkOffset; i++) {
      first = first->next;
   }
   ChainLink *dst = first;
   for (uint32_t i = 1; i < numLinksToCombine; i++) {
      dst = dst->next;
   }

   DiskLibError err = CombineDatabase(first, dst);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }

   const LinkInterface *firstIface = LinkIfaceOf(first->hdr);
   DiskLinkInfo *info = NULL;
   err = firstIface->GetInfo(first->hdr, &info);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   DiskContentID cid = info->CID;
   DiskLibCreateType firstType = info->createType;
   firstIface->FreeInfo(info);

   if (firstType == CREATETYPE_ZOLTSPARSE) {
      /* The cluster file system merges such links itself. */
      DiskChainInfo *chainInfo = NULL;
      err = chainInterface.GetInfo(chainObj, &chainInfo);
      if (DiskLib_IsSuccess(err)) {
         err = ZoltStubCombine(chainInfo, linkOffset, numLinksToCombine);
         chainInterface.FreeInfo(chainInfo);
      }
      return err;
   }

   VMIOVec *iov = WholeCapacityRead(chain->capacity);
   ProgressRecord *progress =
      DiskLibProgressRecordIfWanted(chain->capacity, progressFunc, progressData);
   CombineToken *token = (CombineToken *)Util_SafeCalloc(1, sizeof *token);
   token->hdr.type = TOKEN_COMBINE;
   token->hdr.Process = DiskChainCombineProcess;
   token->dstLink = dst;
   token->progressRecord = progress;
   CombineParams *params = (CombineParams *)Util_SafeCalloc(1, sizeof *params);
   params->combineToken = token;
   params->progressRecord = progress;
   params->cid = cid;
   params->cb = cb;
   params->cbData = cbData;
   InitRecord(&params->cr, iov->numBytes, DiskChainCombineDone, params);

   err = firstIface->RWv(first->hdr, chainObj, iov, &params->cr, &token->hdr, TRUE);
   IOV_Free(iov);
   return err;
}

/*
 * A ZEROED range inside the run hides whatever dst holds there, so the
 * merged link must store zeros too; the no-data write lets dst skip ranges
 * it already reads as zeros.
 */
static DiskLibError
CombineZeroWrite(DiskLibObject *chainObj, CombineToken *token, VMIOVec *iov,
                 CompletionRecord *cr)
{
   return SendNoDataWrite(token->dstLink->hdr, chainObj, iov, cr, token->progressRecord, NULL,
                          FALSE, NULL);
}

static DiskLibError
DiskChainCombineProcess(DiskLibObject *chainObj, DiskLibObject *linkObj,
                        DiskLibObject *extentObj, VMIOVec *iov, CompletionRecord *cr,
                        DiskLibDataLocation location, Token *tokenHdr)
{
   CheckPiece(linkObj, extentObj, iov, cr, tokenHdr, TOKEN_COMBINE);
   CombineToken *token = (CombineToken *)tokenHdr;
   ASSERT(token->dstLink != NULL && iov->read);

   if (SkipAfterError(iov, cr)) {
      return DISKLIBERR_ASYNC;
   }
   ChainLink *cl = ChainLinkOf(linkObj);
   if (location == NOT_HERE && cl->next == token->dstLink) {
      /* No link of the run holds data here; dst keeps what it has. */
      return SkipPiece(iov, cr, token->progressRecord);
   }
   if (location == ZEROED && cl != token->dstLink) {
      return CombineZeroWrite(chainObj, token, iov, cr);
   }
   if (location != HERE) {
      return DiskChainProcessWork(chainObj, linkObj, extentObj, iov, cr, location, tokenHdr);
   }

   GiveBuffer(iov);
   CopyReadParams *rp = NewReadParams(token->dstLink, chainObj, iov, cr, token->progressRecord,
                                      CopyReadDone);
   DiskLibError res = LinkIfaceOf(linkObj)->DoRWv(linkObj, chainObj, extentObj, iov, &rp->cr);
   IOV_Free(iov);   /* the copy keeps the buffer */
   return res;
}

static void
DiskChainCloneDone(void *data, DiskLibError err)
{
   CloneParams *params = (CloneParams *)data;
   if (params->cb != NULL) {
      params->cb(params->cbData, err);
   }
   free(params->cloneToken);
   free(params->progressRecord);
   free(params);
}

/* TRUE when dest is one link, without a cipher, of plain flat extents only. */
static Bool
IsPlainFiles(Chain *dest)
{
   ChainLink *top = dest->chainLinkList;
   DiskLinkCheckObj(top->hdr);
   Link *link = (Link *)top->hdr;
   if (top->next != NULL || link->cipherCtx != NULL) {
      return FALSE;
   }
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      if (!FlatExtentIsPlainFile(le->hdr)) {
         return FALSE;
      }
   }
   return TRUE;
}

DiskLibError
DiskChainClone(DiskLibObject *srcChainObj, DiskLibObject *destChainObj,
               DiskLibProgressFunc progressFunc, void *progressData, DiskLibCompletionCB cb,
               void *cbData)
{
   DiskChainCheckObj(srcChainObj);
   DiskChainCheckObj(destChainObj);
   Chain *src = (Chain *)srcChainObj;
   Chain *dest = (Chain *)destChainObj;

   VMIOVec *iov = WholeCapacityRead(src->capacity);
   /* The work of a clone is the source's capacity. */
   ProgressRecord *progress =
      DiskLibProgressRecordIfWanted(src->capacity, progressFunc, progressData);
   CloneToken *token = (CloneToken *)Util_SafeCalloc(1, sizeof *token);
   token->hdr.type = TOKEN_CLONE;
   token->hdr.Process = DiskChainCloneProcess;
   token->destChainObj = destChainObj;
   token->destLinkObj = dest->chainLinkList->hdr;
   token->progressRecord = progress;
   token->destIsPlainFiles = IsPlainFiles(dest);
   CloneParams *params = (CloneParams *)Util_SafeCalloc(1, sizeof *params);
   params->cloneToken = token;
   params->progressRecord = progress;
   params->cb = cb;
   params->cbData = cbData;
   InitRecord(&params->cr, iov->numBytes, DiskChainCloneDone, params);

   ChainLink *top = src->chainLinkList;
   DiskLibError err = LinkIfaceOf(top->hdr)->RWv(top->hdr, srcChainObj, iov, &params->cr,
                                                 &token->hdr, TRUE);
   IOV_Free(iov);
   return err;
}

static uint64_t
CloneNumSectors(void)
{
   return diskLibMiscOptions.cloneNumSectors > 0 ? (uint64_t)diskLibMiscOptions.cloneNumSectors
                                                 : 128;
}

/* Points a no-data part at the shared zero buffer, as many entries as its size needs. */
static void
PointPartAtZeros(VMIOVec *part)
{
   int count = (int)((part->numBytes + DISKLIB_ZERO_BUFFER_SIZE - 1) / DISKLIB_ZERO_BUFFER_SIZE);
   struct iovec *entries = (struct iovec *)Util_SafeCalloc((size_t)count, sizeof *entries);
   uint8_t *zero = (uint8_t *)DiskLib_ZeroBuffer();
   uint64_t left = part->numBytes;
   for (int i = 0; i < count; i++) {
      entries[i].iov_base = zero;
      entries[i].iov_len = (size_t)(left < DISKLIB_ZERO_BUFFER_SIZE ? left
                                                                    : DISKLIB_ZERO_BUFFER_SIZE);
      left -= entries[i].iov_len;
   }
   free(part->allocEntries);
   part->allocEntries = entries;
   part->entries = entries;
   part->numEntries = count;
}

/*
 * Source data that is nowhere in the chain reads as zeros.  A destination
 * with a parent must not hide it, so nothing is written; otherwise a
 * no-data write goes through the destination under the token, which stores
 * zeros only where the destination would not read them anyway.
 */
static DiskLibError
CloneZeros(CloneToken *token, VMIOVec *iov, CompletionRecord *cr)
{
   DiskLibObject *destLink = token->destLinkObj;
   if (ChainLinkOf(destLink)->next != NULL) {
      return SkipPiece(iov, cr, token->progressRecord);
   }
   return SendNoDataWrite(destLink, token->destChainObj, iov, cr, token->progressRecord,
                          &token->hdr, TRUE, NULL);
}

/*
 * A piece in parts of at most cloneNumSectors: a source read gives each
 * part its own buffer and a read record whose completion writes it into
 * the destination; a zero write arriving in the destination under the
 * token writes each part from the zero buffer.
 */
static DiskLibError
CloneInParts(DiskLibObject *chainObj, DiskLibObject *linkObj, DiskLibObject *extentObj,
             VMIOVec *iov, CompletionRecord *cr, CloneToken *token)
{
   ASSERT(iov->numSectors >= 1);
   const LinkInterface *iface = LinkIfaceOf(linkObj);
   Bool read = iov->read;
   uint64_t n = CloneNumSectors();
   DiskLibError res = DISKLIBERR_ASYNC;
   while (iov->numSectors > 0) {
      if (SkipAfterError(iov, cr)) {
         return DISKLIBERR_ASYNC;
      }
      VMIOVec *part = IOV_Split(iov, iov->numSectors < n ? iov->numSectors : n,
                                DISKLIB_SECTOR_SIZE);
      if (read) {
         GiveBuffer(part);
         CopyReadParams *rp = NewReadParams(NULL, token->destChainObj, part, cr,
                                            token->progressRecord, CopyReadDone);
         res = iface->DoRWv(linkObj, chainObj, extentObj, part, &rp->cr);
      } else {
         PointPartAtZeros(part);
         res = iface->DoRWv(linkObj, chainObj, extentObj, part, cr);
      }
      IOV_Free(part);
      if (res != DISKLIBERR_ASYNC) {
         break;
      }
   }
   IOV_Free(iov);
   return res;
}

/*
 * A piece of a plain flat source extent, into plain flat files: each part
 * of at most cloneNumSectors becomes a no-data write through the
 * destination that names extentObj as its source, so progress and a
 * cancellation go part by part as with buffers.
 */
static DiskLibError
CloneByCopy(DiskLibObject *extentObj, VMIOVec *iov, CompletionRecord *cr, CloneToken *token)
{
   uint64_t n = CloneNumSectors();
   while (iov->numSectors > 0) {
      if (SkipAfterError(iov, cr)) {
         return DISKLIBERR_ASYNC;
      }
      VMIOVec *part = IOV_Split(iov, iov->numSectors < n ? iov->numSectors : n,
                                DISKLIB_SECTOR_SIZE);
      /* The last part may end the clone and free the token: nothing of it is used after. */
      SendNoDataWrite(token->destLinkObj, token->destChainObj, part, cr, token->progressRecord,
                      &token->hdr, TRUE, extentObj);
   }
   IOV_Free(iov);
   return DISKLIBERR_ASYNC;
}

/* A copy write arriving in the destination extent extentObj: the AIO layer moves the bytes. */
static DiskLibError
CopyIntoExtent(DiskLibObject *extentObj, VMIOVec *iov, CompletionRecord *cr)
{
   DiskLibObject *from = ((CopyWriteParams *)cr->cbData)->copyFrom;
   /* A clone keeps sector numbers: the link's sector places the piece in both extents. */
   SectorType dst = iov->startSector - DescriptorLinkExtent(extentObj)->offset;
   SectorType src = iov->startSector - DescriptorLinkExtent(from)->offset;
   DiskLibError err = DISKLIBERR_NOTSUPPORTED;
   if (FlatExtentIsPlainFile(extentObj)) {
      err = FlatExtentCopy(extentObj, dst, from, src, iov->numSectors);
   }
   DiskLinkCompletionRecordUpdate(cr, iov->numBytes, err);
   IOV_Free(iov);
   return DISKLIBERR_ASYNC;
}

static DiskLibError
DiskChainCloneProcess(DiskLibObject *chainObj, DiskLibObject *linkObj,
                      DiskLibObject *extentObj, VMIOVec *iov, CompletionRecord *cr,
                      DiskLibDataLocation location, Token *tokenHdr)
{
   CheckPiece(linkObj, extentObj, iov, cr, tokenHdr, TOKEN_CLONE);
   CloneToken *token = (CloneToken *)tokenHdr;
   ASSERT(token->destChainObj != NULL);

   if (SkipAfterError(iov, cr)) {
      return DISKLIBERR_ASYNC;
   }
   Bool noParent = ChainLinkOf(linkObj)->next == NULL;
   if (iov->read && (location == ZEROED || (location == NOT_HERE && noParent))) {
      return CloneZeros(token, iov, cr);
   }
   if (location != HERE) {
      return DiskChainProcessWork(chainObj, linkObj, extentObj, iov, cr, location, tokenHdr);
   }
   if (!iov->read && iov->entries[0].iov_base != DISKLIB_NODATA_BASE) {
      DiskLibError res = LinkIfaceOf(linkObj)->DoRWv(linkObj, chainObj, extentObj, iov, cr);
      IOV_Free(iov);
      return res;
   }
   if (!iov->read && cr->cb == CopyPartWritten) {
      return CopyIntoExtent(extentObj, iov, cr);
   }
   if (iov->read && token->destIsPlainFiles && FlatExtentIsPlainFile(extentObj)) {
      return CloneByCopy(extentObj, iov, cr, token);
   }
   return CloneInParts(chainObj, linkObj, extentObj, iov, cr, token);
}

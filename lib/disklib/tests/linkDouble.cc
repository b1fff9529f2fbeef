/*
 * The link double (see linkDouble.h).  Plain C-style code without the test
 * framework, so benchmarks can link it too.
 */
#include "disklib/tests/linkDouble.h"

#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"
#include "misc/util.h"

LinkDoubleStats linkDoubleStats;

static DiskLibObject linkObject = { DISKLIB_OBJECT_LINK, sizeof(DiskLibObject), NULL, NULL };
static DiskLibObject chainObject = { DISKLIB_OBJECT_CHAIN, sizeof(DiskLibObject), NULL, NULL };

void
LinkDouble_Reset(void)
{
   memset(&linkDoubleStats, 0, sizeof linkDoubleStats);
}

DiskLibObject *
LinkDouble_Link(void)
{
   return &linkObject;
}

DiskLibObject *
LinkDouble_Chain(void)
{
   return &chainObject;
}

static void
LinkDoubleRecordDone(void *cbData, DiskLibError err)
{
   LinkDoubleResult *result = (LinkDoubleResult *)cbData;
   result->err = err;
   result->calls++;
}

void
LinkDouble_InitRecord(CompletionRecord *cr, uint64_t numBytes, LinkDoubleResult *result)
{
   memset(cr, 0, sizeof *cr);
   cr->numBytes = numBytes;
   cr->cb = LinkDoubleRecordDone;
   cr->cbData = result;
   result->err = DISKLIBERR_ASYNC;
   result->calls = 0;
}

DiskLibError
LinkDouble_Submit(DiskLibObject *extentObj, const VMIOVec *iov)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   CompletionRecord cr;
   LinkDoubleResult result;
   LinkDouble_InitRecord(&cr, iov->numBytes, &result);

   const ExtentInterface *iface = (const ExtentInterface *)extentObj->iface;
   DiskLibError err = iface->RWv(extentObj, &linkObject, &chainObject, IOV_Duplicate(iov), &cr,
                                 NULL);
   ASSERT(err == DISKLIBERR_ASYNC);
   ASSERT(result.calls <= 1);
   return result.err;
}

DiskLibError
LinkDouble_RW(DiskLibObject *extentObj, Bool read, SectorType startSector,
              SectorType numSectors, void *buf)
{
   struct iovec e = { buf, (size_t)(numSectors * DISKLIB_SECTOR_SIZE) };
   VMIOVec v;
   memset(&v, 0, sizeof v);
   v.read = read;
   v.startSector = startSector;
   v.numSectors = numSectors;
   v.numBytes = e.iov_len;
   v.numEntries = 1;
   v.entries = &e;
   return LinkDouble_Submit(extentObj, &v);
}

DiskLibError
DiskLinkProcessRWv(DiskLibObject *linkObj, DiskLibObject *chainObj, DiskLibObject *extentObj,
                   VMIOVec *iov, CompletionRecord *completionRecord,
                   DiskLibDataLocation location, Token *)
{
   ASSERT(linkObj != NULL && linkObj->type == DISKLIB_OBJECT_LINK);
   ASSERT(chainObj != NULL && chainObj->type == DISKLIB_OBJECT_CHAIN);
   DiskLibExtentCheckObj(extentObj, NULL);
   ASSERT(iov != NULL && completionRecord != NULL);

   if (location == HERE) {
      linkDoubleStats.hereBytes += iov->numBytes;
      const ExtentInterface *iface = (const ExtentInterface *)extentObj->iface;
      DiskLibError err = iface->DoRWv(extentObj, chainObj, iov, completionRecord);
      if (err != DISKLIBERR_ASYNC) {
         /* Refused before it started: the range's share is still owed. */
         DiskLinkCompletionRecordUpdate(completionRecord, iov->numBytes, err);
      }
   } else {
      if (location == NOT_HERE) {
         linkDoubleStats.notHereBytes += iov->numBytes;
      } else {
         linkDoubleStats.zeroedBytes += iov->numBytes;
      }
      if (iov->read) {
         for (int i = 0; i < iov->numEntries; i++) {
            if (iov->entries[i].iov_base != LAZY_ALLOC_MAGIC) {
               memset(iov->entries[i].iov_base, 0, iov->entries[i].iov_len);
            }
         }
      }
      DiskLinkCompletionRecordUpdate(completionRecord, iov->numBytes, DISKLIBERR_SUCCESS);
   }
   IOV_Free(iov);
   return DISKLIBERR_ASYNC;
}

void
DiskLinkCompletionRecordUpdate(CompletionRecord *cr, uint64_t bytesProcessed, DiskLibError err)
{
   ASSERT(cr != NULL);
   ASSERT(bytesProcessed <= cr->numBytes);
   if (!DiskLib_IsSuccess(err) && DiskLib_IsSuccess(cr->currentError)) {
      cr->currentError = err;
   }
   cr->numBytes -= bytesProcessed;
   if (cr->numBytes == 0) {
      Bool alloced = cr->alloced;
      cr->cb(cr->cbData, cr->currentError);
      if (alloced) {
         free(cr);
      }
   }
}

SafeQueueParam *
DiskLinkAllocSafeQueueParam(CompletionRecord *cr, uint64_t numBytesRequested)
{
   ASSERT(cr != NULL && numBytesRequested != 0);
   SafeQueueParam *p = (SafeQueueParam *)Util_SafeMalloc(sizeof *p);
   p->numBytesRequested = numBytesRequested;
   p->cr = cr;
   return p;
}

void
DiskLinkSafeQueueCB(void *clientData, uint32_t, uint64_t, AIOMgrError err)
{
   SafeQueueParam *p = (SafeQueueParam *)clientData;
   CompletionRecord *cr = p->cr;
   uint64_t bytes = p->numBytesRequested;
   free(p);
   DiskLinkCompletionRecordUpdate(cr, bytes, DiskLib_MakeError(DISKLIBERR_IOMGR, err));
}

DiskLibCipherCtx *
DiskLibCipherCtxGrab(DiskLibCipherCtx *cipherCtx)
{
   if (cipherCtx != NULL) {
      linkDoubleStats.cipherGrabs++;
   }
   return cipherCtx;
}

void
DiskLibCipherCtxRelease(DiskLibCipherCtx *cipherCtx)
{
   if (cipherCtx != NULL) {
      linkDoubleStats.cipherReleases++;
   }
}

AIOMgrError
DiskLibCipherCtxRWv(DiskLibCipherCtx *cipherCtx, AIOHandle handle, struct iovec *origIov,
                    uint32_t origNumEntries, AIOMgrOpType op, uint64_t startOffset,
                    uint64_t numBytes, AIOMgrCompletionFn origCb, void *origCbData, SectorType)
{
   ASSERT(cipherCtx == NULL);
   return AIOMgr_Queue(handle, origIov, (int)origNumEntries, op, startOffset, numBytes, 0,
                       origCb, origCbData);
}

void
DiskLibProgressRecordUpdate(ProgressRecord *record, uint64_t numBytes)
{
   if (record == NULL || record->cancelled) {
      return;
   }
   ASSERT(numBytes % DISKLIB_SECTOR_SIZE == 0 && record->step != 0 && record->max != 0);
   uint64_t sectors = numBytes / DISKLIB_SECTOR_SIZE;
   uint64_t before = record->cur / record->step;
   record->cur += sectors;
   if (sectors >= record->step || record->cur / record->step > before ||
       record->cur == record->max) {
      linkDoubleStats.progressReports++;
      record->cancelled = !record->progress(record->progData, record->cur, record->max);
   }
}

void
DiskLibInternal_AddToSpaceReqList(SpaceReqNode **list, const char *fileName, uint64_t sectors)
{
   ASSERT(list != NULL && fileName != NULL);
   SpaceReqNode *node = (SpaceReqNode *)Util_SafeCalloc(1, sizeof *node);
   node->fsID = Util_SafeStrdup("double");
   node->sampleFileName = Util_SafeStrdup(fileName);
   node->spaceNeeded = sectors;
   node->next = *list;
   *list = node;
}

void
DiskLibInternal_DeleteSpaceReqList(SpaceReqNode *list)
{
   while (list != NULL) {
      SpaceReqNode *next = list->next;
      free((void *)list->fsID);
      free((void *)list->sampleFileName);
      free(list);
      list = next;
   }
}

Bool
DeviceCreateHost_Sanity(const char *)
{
   return FALSE;
}

DiskLibError
DeviceCreateHost_GetDeviceFacts(const char *, SectorType *, struct DiskGeometry *,
                                struct DiskGeometry *, Bool *)
{
   return DISKLIBERR_INVALIDDEVICE;
}

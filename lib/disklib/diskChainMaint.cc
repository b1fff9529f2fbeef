/*
 * Maintenance of a chain: which links are asked.  Fragmentation, check,
 * repair and key-safe replacement go to every link; defragmentation runs
 * the links one after another, top first; shrinking and rekeying concern
 * the top link only, which is the one that takes writes.
 */
#include <stdlib.h>

#include "disklib/diskLibInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

static Chain *
MaintChainOf(DiskLibObject *obj)
{
   DiskChainCheckObj(obj);
   return (Chain *)obj;
}

static const LinkInterface *
MaintLinkIface(const ChainLink *cl)
{
   DiskLinkCheckObj(cl->hdr);
   return (const LinkInterface *)cl->hdr->iface;
}

static ChainLink *
MaintTop(DiskLibObject *chainObj)
{
   ChainLink *top = MaintChainOf(chainObj)->chainLinkList;
   ASSERT(top != NULL);
   return top;
}

Bool
DiskChainGetWorkNeeded(WorkOperation op, DiskLibObject *chainObj, uint64_t *work)
{
   Chain *chain = MaintChainOf(chainObj);
   ASSERT(work != NULL);
   ASSERT(op == OP_DEFRAGMENT || op == OP_CHECK || op == OP_CLONE);
   if (op == OP_CLONE) {
      *work = chain->capacity;
      return TRUE;
   }
   Bool any = FALSE;
   uint64_t sum = 0;
   for (ChainLink *cl = chain->chainLinkList; cl != NULL; cl = cl->next) {
      uint64_t w = 0;
      if (MaintLinkIface(cl)->GetWorkNeeded(op, cl->hdr, &w)) {
         sum += w;
         any = TRUE;
      }
   }
   *work = sum;
   return any;
}

DiskLibError
DiskChainGetFragmentation(DiskLibObject *chainObj, uint32_t *percent)
{
   Chain *chain = MaintChainOf(chainObj);
   ASSERT(percent != NULL);
   uint32_t fragmented = 0;
   uint32_t allocated = 0;
   DiskLibError err = DISKLIBERR_SUCCESS;
   for (ChainLink *cl = chain->chainLinkList; cl != NULL; cl = cl->next) {
      uint32_t f = 0;
      uint32_t a = 0;
      err = MaintLinkIface(cl)->GetFragmentation(cl->hdr, &f, &a);
      fragmented += f;
      allocated += a;
      if (!DiskLib_IsSuccess(err)) {
         break;
      }
   }
   /* Widened: the product must not wrap for counts above 42 million grains. */
   *percent = allocated == 0 ? 0 : (uint32_t)((uint64_t)fragmented * 100 / allocated);
   return err;
}

typedef struct DiskChainDefragParams {
   ChainLink *chainLink;          /* the link being worked on */
   ProgressRecord *progressRecord;
   DiskLibCompletionCB cb;
   void *cbData;
} DiskChainDefragParams;

static void
DiskChainDefragmentDone(void *data, DiskLibError err)
{
   DiskChainDefragParams *params = (DiskChainDefragParams *)data;
   ChainLink *next = params->chainLink->next;
   if (DiskLib_IsSuccess(err) && next != NULL) {
      params->chainLink = next;
      DiskLibError e = MaintLinkIface(next)->Defragment(next->hdr, params->progressRecord,
                                                        DiskChainDefragmentDone, params);
      ASSERT(e == DISKLIBERR_ASYNC);
      return;
   }
   params->cb(params->cbData, err);
   free(params->progressRecord);
   free(params);
}

DiskLibError
DiskChainDefragment(DiskLibObject *chainObj, DiskLibProgressFunc progressFunc,
                    void *progressData, DiskLibCompletionCB cb, void *cbData)
{
   ChainLink *top = MaintTop(chainObj);
   ASSERT(cb != NULL);
   uint64_t work = 0;
   if (!DiskChainGetWorkNeeded(OP_DEFRAGMENT, chainObj, &work)) {
      return DiskLib_MakeError(DISKLIBERR_RDONLY, 0);
   }
   DiskChainDefragParams *params = (DiskChainDefragParams *)Util_SafeCalloc(1, sizeof *params);
   params->chainLink = top;
   params->cb = cb;
   params->cbData = cbData;
   if (progressFunc != NULL) {
      params->progressRecord = DiskLibProgressRecordCreate(work, progressFunc, progressData);
   }
   DiskLibError err = MaintLinkIface(top)->Defragment(top->hdr, params->progressRecord,
                                                      DiskChainDefragmentDone, params);
   ASSERT(err == DISKLIBERR_ASYNC);
   return err;
}

DiskLibError
DiskChainShrink(DiskLibObject *chainObj, DiskLibProgressFunc progressFunc, void *progressData,
                DiskLibCompletionCB cb, void *cbData, int mode)
{
   ChainLink *top = MaintTop(chainObj);
   return MaintLinkIface(top)->Shrink(top->hdr, progressFunc, progressData, cb, cbData, mode);
}

DiskLibError
DiskChainRekey(DiskLibObject *chainObj, DiskLibDataKeys *dataKeys, KeySafeUserRing *newUserRing)
{
   Chain *chain = MaintChainOf(chainObj);
   ChainLink *top = MaintTop(chainObj);
   if (dataKeys != NULL) {
      return MaintLinkIface(top)->Rekey(top->hdr, chainObj, dataKeys, newUserRing);
   }
   if (!chain->complete) {
      return DiskLib_MakeError(DISKLIBERR_PARTIALCHAIN, 0);
   }
   /* The top's new key safe carries the keys of every parent it reads through. */
   DiskLibDataKeys *keys = DiskLibDataKeysCreate();
   DiskLibError err = DISKLIBERR_SUCCESS;
   for (ChainLink *cl = top->next; cl != NULL; cl = cl->next) {
      DiskLinkInfo *info = NULL;
      DiskLibError e = MaintLinkIface(cl)->GetInfo(cl->hdr, &info);
      ASSERT(DiskLib_IsSuccess(e));
      if (info->isEncrypted && info->cipherCtx == NULL) {
         err = DiskLib_MakeError(DISKLIBERR_NOIO, 0);
      } else if (info->cipherCtx != NULL) {
         DiskLibDataKeysAdd(keys, info->keyID, info->cipherCtx);
      }
      MaintLinkIface(cl)->FreeInfo(info);
      if (!DiskLib_IsSuccess(err)) {
         break;
      }
   }
   if (DiskLib_IsSuccess(err)) {
      err = MaintLinkIface(top)->Rekey(top->hdr, chainObj, keys, newUserRing);
   }
   DiskLibDataKeysDestroy(keys);
   return err;
}

DiskLibError
DiskChainSetEncDescKeySafe(DiskLibObject *chainObj, KeySafeUserRing *userRing)
{
   for (ChainLink *cl = MaintTop(chainObj); cl != NULL; cl = cl->next) {
      DiskLibError err = MaintLinkIface(cl)->SetEncDescKeySafe(cl->hdr, userRing);
      if (!DiskLib_IsSuccess(err)) {
         Log("DISKLIB-CHAIN :DiskChainReencryptDescriptor: link ReencryptDescriptor failed\n");
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DiskChainCheck(DiskLibObject *chainObj, DiskLibConsistencyError *consistencyErr, void **results)
{
   ASSERT(results != NULL && *results == NULL);
   LinkCheckResults *head = NULL;
   LinkCheckResults **tail = &head;
   Bool found = FALSE;
   for (ChainLink *cl = MaintTop(chainObj); cl != NULL; cl = cl->next) {
      LinkCheckResults *node = (LinkCheckResults *)Util_SafeCalloc(1, sizeof *node);
      *tail = node;
      tail = &node->next;
      DiskLibError err = MaintLinkIface(cl)->Check(cl->hdr, consistencyErr, &node->linkPrivate);
      if (!DiskLib_IsSuccess(err)) {
         Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
         DiskChainCheckResultsFree(head);
         return err;
      }
      found = found || node->linkPrivate != NULL;
   }
   if (found) {
      *results = head;
   } else {
      DiskChainCheckResultsFree(head);
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DiskChainRepair(DiskLibObject *chainObj, void *results)
{
   ASSERT(results != NULL);
   ChainLink *cl = MaintTop(chainObj);
   for (LinkCheckResults *node = (LinkCheckResults *)results; node != NULL;
        node = node->next, cl = cl->next) {
      ASSERT(cl != NULL);
      if (node->linkPrivate == NULL) {
         continue;
      }
      DiskLibError err = MaintLinkIface(cl)->Repair(cl->hdr, node->linkPrivate);
      if (!DiskLib_IsSuccess(err)) {
         Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}

void
DiskChainCheckResultsFree(void *results)
{
   LinkCheckResults *node = (LinkCheckResults *)results;
   while (node != NULL) {
      LinkCheckResults *next = node->next;
      linkInterface.CheckResultsFree(node->linkPrivate);
      free(node);
      node = next;
   }
}

DiskLibError
DiskChainGetAllocatedSize(DiskLibObject *chainObj, int linkOffset, int numLinks, uint32_t unit,
                          BitVector *bitmap, SectorType *metadataSize)
{
   ASSERT(bitmap != NULL);
   ASSERT(linkOffset >= 0 && numLinks >= 0);
   ChainLink *cl = MaintTop(chainObj);
   for (int i = 0; i < linkOffset && cl != NULL; i++) {
      cl = cl->next;
   }
   SectorType largest = 0;
   DiskLibError err = DISKLIBERR_SUCCESS;
   for (int i = 0; i < numLinks && cl != NULL; i++, cl = cl->next) {
      SectorType size = 0;
      err = MaintLinkIface(cl)->GetAllocatedSize(cl->hdr, unit, bitmap, &size);
      if (!DiskLib_IsSuccess(err)) {
         break;
      }
      largest = size > largest ? size : largest;
   }
   if (metadataSize != NULL) {
      *metadataSize = largest;
   }
   return err;
}

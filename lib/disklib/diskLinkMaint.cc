/*
 * Maintenance of one link: each request fans out over the link's extents
 * in order and their answers are gathered here.  The extent kinds do the
 * work; the chain decides which links are asked.
 *
 * Defragment and shrink share one completion record among all extents of
 * the link, so the caller's callback runs once, after the last extent's
 * share, with the last error any extent reported.
 */
#include <stdlib.h>
#include <string.h>

#include "crypto/crypto.h"
#include "disklib/diskLibInt.h"
#include "keySafe/keySafe.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Runs defragment, shrink, check, repair, size queries and key changes on one link, calling the
// matching slot of each extent's interface table. Defragment and shrink answer through a callback
// and return DISKLIBERR_ASYNC once accepted; the rest return their result directly. DiskLinkRepair
// takes the list DiskLinkCheck built and does not free it, so DiskLinkCheckResultsFree comes last.
// The two key functions put a new safe in the descriptor, write it out, and restore the old safe
// if the write fails.
#define LINKPREFIX "DISKLIB-LINK  :"

// The extent list is known to be non-empty after this, which lets DiskLinkRekey and
// DiskLinkSetEncDescKeySafe use linkExtentList->hdr without a test.
static Link *
MaintLinkOf(DiskLibObject *obj)
{
   DiskLinkCheckObj(obj);
   Link *link = (Link *)obj;
   ASSERT(link->linkExtentList != NULL);
   return link;
}

static const ExtentInterface *
MaintExtentIface(const LinkExtent *le)
{
   DiskLibExtentCheckObj(le->hdr, NULL);
   return (const ExtentInterface *)le->hdr->iface;
}

// Either flag is enough. DiskLinkRekey and DiskLinkRepair test only DISKLIB_OPEN_RDONLY, so a link
// opened with DISKLIB_OPEN_NOIO alone passes there.
static Bool
MaintNoDataAccess(const Link *link)
{
   return (link->openFlags & (DISKLIB_OPEN_NOIO | DISKLIB_OPEN_RDONLY)) != 0;
}

// Neither max nor step is ever 0, and step is a thousandth of max, rounded down. Work of 2500
// gives step 2, work of 999 gives step 1, and work of 0 gives 1 for both.
ProgressRecord *
DiskLibProgressRecordCreate(uint64_t work, DiskLibProgressFunc progressFunc, void *progressData)
{
   ProgressRecord *record = (ProgressRecord *)Util_SafeCalloc(1, sizeof *record);
   record->max = work == 0 ? 1 : work;
   record->step = record->max / 1000 == 0 ? 1 : record->max / 1000;
   record->progress = progressFunc;
   record->progData = progressData;
   return record;
}

ProgressRecord *
DiskLibProgressRecordIfWanted(uint64_t work, DiskLibProgressFunc progressFunc, void *progressData)
{
   return progressFunc != NULL ? DiskLibProgressRecordCreate(work, progressFunc, progressData)
                               : NULL;
}

/* The sectors of all extents; an extent that cannot say stops the program. */
static SectorType
MaintTotalLength(Link *link)
{
   SectorType total = 0;
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      ExtentInfo *info = NULL;
      DiskLibError err = MaintExtentIface(le)->GetInfo(le->hdr, &info);
      ASSERT(DiskLib_IsSuccess(err));
      total += info->length;
      DiskLibExtentFreeInfo(info);
   }
   return total;
}

// The sums so far are stored even on failure, without the failing extent. If the first extent
// reports 3 of 10 and the second fails, the caller gets 3 and 10 with the second's error.
DiskLibError
DiskLinkGetFragmentation(DiskLibObject *linkObj, uint32_t *numFragmented,
                         uint32_t *numAllocated)
{
   Link *link = MaintLinkOf(linkObj);
   ASSERT(numFragmented != NULL && numAllocated != NULL);
   uint32_t fragmented = 0;
   uint32_t allocated = 0;
   DiskLibError err = DISKLIBERR_SUCCESS;
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      uint32_t f = 0;
      uint32_t a = 0;
      err = MaintExtentIface(le)->GetFragmentation(le->hdr, &f, &a);
      if (!DiskLib_IsSuccess(err)) {
         break;
      }
      fragmented += f;
      allocated += a;
   }
   *numFragmented = fragmented;
   *numAllocated = allocated;
   return err;
}

// cb may run before this returns. progressRecord is only passed on to the extents; unlike the one
// in DiskLinkShrink it is not freed here.
DiskLibError
DiskLinkDefragment(DiskLibObject *linkObj, ProgressRecord *progressRecord,
                   DiskLibCompletionCB cb, void *cbData)
{
   Link *link = MaintLinkOf(linkObj);
   ASSERT(cb != NULL);
   /* A parent link (opened read-only by the chain) keeps its layout. */
   if (MaintNoDataAccess(link)) {
      cb(cbData, DISKLIBERR_SUCCESS);
      return DISKLIBERR_ASYNC;
   }
   SectorType total = MaintTotalLength(link);
   // With no bytes to account for, no extent would report a share and the record would never
   // complete, so cb is called directly.
   if (total == 0) {
      cb(cbData, DISKLIBERR_SUCCESS);
      return DISKLIBERR_ASYNC;
   }
   CompletionRecord *cr = (CompletionRecord *)Util_SafeCalloc(1, sizeof *cr);
   cr->numBytes = total * DISKLIB_SECTOR_SIZE;
   cr->cb = cb;
   cr->cbData = cbData;
   // Marks the record as a heap block of its own. In DiskLinkShrink the record sits inside params
   // and the flag stays zero.
   cr->alloced = TRUE;
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      DiskLibError err = MaintExtentIface(le)->Defragment(le->hdr, cr, progressRecord);
      ASSERT(err == DISKLIBERR_ASYNC);
   }
   return DISKLIBERR_ASYNC;
}

typedef struct DiskLinkShrinkParams {
   DiskLibCompletionCB cb;
   void *cbData;
   ProgressRecord *progressRecord;
   CompletionRecord cr;
} DiskLinkShrinkParams;

// cb goes first, so the progress record still exists while it runs. The completion record is part
// of params, so neither may be touched after this; free accepts the NULL left when no progress was
// wanted.
static void
DiskLinkShrinkDone(void *data, DiskLibError err)
{
   DiskLinkShrinkParams *params = (DiskLinkShrinkParams *)data;
   ASSERT(params->cb != NULL);
   params->cb(params->cbData, err);
   free(params->progressRecord);
   free(params);
}

// A refusal is returned directly and cb is not called; after DISKLIBERR_ASYNC the outcome comes
// through cb, possibly before the return. A link without data access is refused here, while
// DiskLinkDefragment reports success for it.
DiskLibError
DiskLinkShrink(DiskLibObject *linkObj, DiskLibProgressFunc progressFunc, void *progressData,
               DiskLibCompletionCB cb, void *cbData, int mode)
{
   Link *link = MaintLinkOf(linkObj);
   ASSERT(cb != NULL);
   Bool hasParent = link->descriptor->parentCID != DISKLIB_CID_NOPARENT;

   if (link->descriptor->type == DESCRIPTOR_LEGACYSPARSE && hasParent) {
      return DiskLib_MakeError(DISKLIBERR_CANTSHRINK, 0);
   }
   if (MaintNoDataAccess(link)) {
      return DiskLib_MakeError(DISKLIBERR_RDONLY, 0);
   }
   SectorType total = MaintTotalLength(link);
   if (total == 0) {
      cb(cbData, DISKLIBERR_SUCCESS);
      return DISKLIBERR_ASYNC;
   }
   uint64_t work = 0;
   Bool known = DiskLinkGetWorkNeeded(OP_SHRINK, linkObj, &work);
   ASSERT(known);

   DiskLinkShrinkParams *params = (DiskLinkShrinkParams *)Util_SafeCalloc(1, sizeof *params);
   params->cb = cb;
   params->cbData = cbData;
   if (progressFunc != NULL) {
      params->progressRecord = DiskLibProgressRecordCreate(work, progressFunc, progressData);
   }
   params->cr.numBytes = total * DISKLIB_SECTOR_SIZE;
   // The record gets DiskLinkShrinkDone rather than the caller's cb, so that params is freed once
   // the caller has been told.
   params->cr.cb = DiskLinkShrinkDone;
   params->cr.cbData = params;
   /* Later extents still touch the record: take the progress record now. */
   ProgressRecord *progressRecord = params->progressRecord;
   CompletionRecord *cr = &params->cr;
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      DiskLibError err =
         MaintExtentIface(le)->Shrink(le->hdr, cr, progressRecord, hasParent, mode);
      ASSERT(err == DISKLIBERR_ASYNC);
   }
   return DISKLIBERR_ASYNC;
}

// Seals the link's data key, with whatever else dataKeys holds, in a new safe for newUserRing.
// keyID and cipherCtx stay as they are, so extent data is not rewritten. dataKeys keeps the added
// key even if a later step fails.
DiskLibError
DiskLinkRekey(DiskLibObject *linkObj, DiskLibObject *chainObj, DiskLibDataKeys *dataKeys,
              KeySafeUserRing *newUserRing)
{
   Link *link = MaintLinkOf(linkObj);
   (void)chainObj;
   ASSERT(dataKeys != NULL);
   DescriptorInfo *desc = link->descriptor;

   if ((link->openFlags & DISKLIB_OPEN_RDONLY) != 0) {
      return DiskLib_MakeError(DISKLIBERR_RDONLY, 0);
   }
   if (desc->dataKeySafe == NULL) {
      return DiskLib_MakeError(DISKLIBERR_NOTENCRYPTED, 0);
   }
   // The key must already be open, because it is handed on through cipherCtx; the safe alone is
   // not enough.
   if (link->cipherCtx == NULL) {
      return DiskLib_MakeError(DISKLIBERR_NEEDKEY, 0);
   }
   DiskLibDataKeysAdd(dataKeys, desc->keyID, link->cipherCtx);
   KeySafe *newSafe = NULL;
   DiskLibError err = DiskLibExportEncryptionKeys(newUserRing, dataKeys, &newSafe);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   // The old safe lives until the write has succeeded. After that exactly one of the two is
   // destroyed, on either path.
   KeySafe *oldSafe = desc->dataKeySafe;
   desc->dataKeySafe = newSafe;
   desc->hasChanged = TRUE;
   err = DescriptorWrite(desc, link->linkExtentList->hdr);
   if (!DiskLib_IsSuccess(err)) {
      /* The stored descriptor may still hold the old safe: only it opens the disk. */
      Log(LINKPREFIX " Rekey: failed to write the descriptor : %s (%d).\n",
          DiskLib_Err2StringEnglish(err), (int)err);
      desc->dataKeySafe = oldSafe;
      KeySafe_Destroy(newSafe);
      return err;
   }
   KeySafe_Destroy(oldSafe);
   return err;
}

/* A fresh descriptor key sealed for userRing. */
static DiskLibError
MaintSealDescriptorKey(KeySafeUserRing *userRing, KeySafe **safe)
{
   const CryptoCipher *cipher = NULL;
   const char *name = diskLibMiscOptions.defaultCipherName;
   CryptoError cErr = CryptoCipher_FromString(name != NULL ? name : "AES-128", &cipher);
   if (cErr != CRYPTO_ERROR_SUCCESS) {
      Log(LINKPREFIX "DiskLinkReencryptDescriptor: CryptoCipher_FromString failed\n");
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, (uint32_t)CryptoError_ToInteger(cErr));
   }
   CryptoKey *key = NULL;
   cErr = CryptoKey_Generate(cipher, &key);
   if (cErr != CRYPTO_ERROR_SUCCESS) {
      Log(LINKPREFIX "DiskLinkReencryptDescriptor: CryptoCipher_Generate failed\n");
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, (uint32_t)CryptoError_ToInteger(cErr));
   }
   char *text = NULL;
   size_t textSize = 0;
   cErr = CryptoKey_Export(key, NULL, &text, &textSize);
   CryptoKey_Free(key);
   if (cErr != CRYPTO_ERROR_SUCCESS) {
      Log(LINKPREFIX "DiskLinkReencryptDescriptor: CryptoCipher_Generate failed\n");
      return DiskLib_MakeError(DISKLIBERR_CRYPTO, (uint32_t)CryptoError_ToInteger(cErr));
   }
   KeySafeError ksErr = KeySafe_Create(userRing, text, textSize, safe);
   // The text is the exported key, so it is wiped before its memory is released, whether or not
   // sealing worked.
   Crypto_Zero(text, textSize);
   free(text);
   if (ksErr != KEYSAFE_ERROR_SUCCESS) {
      *safe = NULL;
      Log(LINKPREFIX "DiskLinkReencryptDescriptor: KeySafe_Seal failed\n");
      return DiskLib_MakeError(DISKLIBERR_KEYSAFE, (uint32_t)KeySafeError_ToInteger(ksErr));
   }
   return DISKLIBERR_SUCCESS;
}

// A user ring makes the descriptor encrypted under a fresh key; NULL makes it normal again. The
// new safe is ready before desc is touched, so a sealing error leaves the link unchanged.
DiskLibError
DiskLinkSetEncDescKeySafe(DiskLibObject *linkObj, KeySafeUserRing *userRing)
{
   Link *link = MaintLinkOf(linkObj);
   DescriptorInfo *desc = link->descriptor;
   if (desc->type != DESCRIPTOR_NORMAL && desc->type != DESCRIPTOR_ENCRYPTED) {
      Log(LINKPREFIX "DiskLinkReencryptDescriptor: can only reencrypt normal and encrypted "
          "descriptors\n");
      return DiskLib_MakeError(DISKLIBERR_NOTNORMAL, 0);
   }
   KeySafe *newSafe = NULL;
   if (userRing != NULL) {
      DiskLibError err = MaintSealDescriptorKey(userRing, &newSafe);
      if (!DiskLib_IsSuccess(err)) {
         return err;
      }
   }
   KeySafe *oldSafe = desc->encDescKeySafe;
   DescriptorType oldType = desc->type;
   desc->encDescKeySafe = newSafe;
   desc->type = newSafe != NULL ? DESCRIPTOR_ENCRYPTED : DESCRIPTOR_NORMAL;
   desc->hasChanged = TRUE;
   DiskLibError err = DescriptorWrite(desc, link->linkExtentList->hdr);
   if (!DiskLib_IsSuccess(err)) {
      /* Keep the form the stored descriptor may still have. */
      desc->encDescKeySafe = oldSafe;
      desc->type = oldType;
      // From here oldSafe names the safe to drop. If removing encryption from a descriptor with
      // safe A fails, desc gets A and DESCRIPTOR_ENCRYPTED back and oldSafe becomes the NULL
      // newSafe, so nothing is destroyed. After a success oldSafe is still A and is destroyed
      // below.
      oldSafe = newSafe;
   }
   if (oldSafe != NULL) {
      KeySafe_Destroy(oldSafe);
   }
   return err;
}

// FALSE leaves *work untouched and is returned only for defragmenting a link without data access,
// where DiskLinkDefragment does nothing either.
Bool
DiskLinkGetWorkNeeded(WorkOperation op, DiskLibObject *linkObj, uint64_t *work)
{
   Link *link = MaintLinkOf(linkObj);
   ASSERT(op == OP_DEFRAGMENT || op == OP_SHRINK || op == OP_CHECK);
   ASSERT(work != NULL);
   if (op == OP_DEFRAGMENT && MaintNoDataAccess(link)) {
      return FALSE;
   }
   uint64_t sum = 0;
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      SectorType w = 0;
      MaintExtentIface(le)->GetWorkNeeded(op, le->hdr, &w);
      sum += w;
   }
   *work = sum;
   return TRUE;
}

// Each extent gets a node, findings or not, since DiskLinkRepair pairs nodes with extents by
// position. *results stays NULL when no extent has findings.
DiskLibError
DiskLinkCheck(DiskLibObject *linkObj, DiskLibConsistencyError *consistencyErr, void **results)
{
   Link *link = MaintLinkOf(linkObj);
   ASSERT(results != NULL && *results == NULL);
   ExtentCheckResults *head = NULL;
   ExtentCheckResults **tail = &head;
   Bool found = FALSE;
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      ExtentCheckResults *node = (ExtentCheckResults *)Util_SafeCalloc(1, sizeof *node);
      node->iface = MaintExtentIface(le);
      *tail = node;
      // The node joins the list before Check runs, so a failure frees it with the earlier ones.
      tail = &node->next;
      DiskLibError err = node->iface->Check(le->hdr, consistencyErr, &node->extentPrivate);
      if (!DiskLib_IsSuccess(err)) {
         Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
         DiskLinkCheckResultsFree(head);
         return err;
      }
      found = found || node->extentPrivate != NULL;
   }
   if (found) {
      *results = head;
   } else {
      DiskLinkCheckResultsFree(head);
   }
   return DISKLIBERR_SUCCESS;
}

// results must come from DiskLinkCheck on this link, with the extent list unchanged since. The
// first error ends the walk: earlier extents stay repaired, later ones are not tried.
DiskLibError
DiskLinkRepair(DiskLibObject *linkObj, void *results)
{
   Link *link = MaintLinkOf(linkObj);
   ASSERT(results != NULL);
   if ((link->openFlags & DISKLIB_OPEN_RDONLY) != 0) {
      return DiskLib_MakeError(DISKLIBERR_RDONLY, 0);
   }
   LinkExtent *le = link->linkExtentList;
   for (ExtentCheckResults *node = (ExtentCheckResults *)results; node != NULL;
        node = node->next, le = le->next) {
      ASSERT(le != NULL);
      if (node->extentPrivate == NULL) {
         continue;
      }
      DiskLibError err = MaintExtentIface(le)->Repair(le->hdr, node->extentPrivate);
      if (!DiskLib_IsSuccess(err)) {
         Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
         return err;
      }
   }
   return DISKLIBERR_SUCCESS;
}

// The node's own interface table frees its extentPrivate, so the link is not needed. NULL is
// accepted.
void
DiskLinkCheckResultsFree(void *results)
{
   ExtentCheckResults *node = (ExtentCheckResults *)results;
   while (node != NULL) {
      ExtentCheckResults *next = node->next;
      if (node->extentPrivate != NULL) {
         node->iface->CheckResultsFree(node->extentPrivate);
      }
      free(node);
      node = next;
   }
}

// The extents share one bitmap, and their sizes are summed. On error *metadataSize, if wanted,
// holds the sum of the extents before the failing one.
DiskLibError
DiskLinkGetAllocatedSize(DiskLibObject *linkObj, uint32_t unit, BitVector *bitmap,
                         SectorType *metadataSize)
{
   Link *link = MaintLinkOf(linkObj);
   ASSERT(bitmap != NULL);
   SectorType sum = 0;
   DiskLibError err = DISKLIBERR_SUCCESS;
   for (LinkExtent *le = link->linkExtentList; le != NULL; le = le->next) {
      SectorType size = 0;
      err = MaintExtentIface(le)->GetAllocatedSize(le->hdr, unit, bitmap, &size);
      if (!DiskLib_IsSuccess(err)) {
         break;
      }
      sum += size;
   }
   if (metadataSize != NULL) {
      *metadataSize = sum;
   }
   return err;
}

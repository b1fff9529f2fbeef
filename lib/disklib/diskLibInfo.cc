/*
 * Disk information, the disk database and maintenance entry points: each
 * call checks the library state and the handle, then hands the chain its
 * part.
 */
#include <stdlib.h>
#include <string.h>

#include "disklib/diskLibDevice.h"
#include "disklib/diskLibInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Serves information, database and maintenance requests on a disk by dispatching through the
// operation table found in the handle's chain object. DiskLib_GetInfo condenses the per-link
// records into one flat record, which the small getters fetch, read and free, and DiskLibSetInfo
// writes selected fields back to the links they came from. Defragment and shrink wrap the
// completion callback and, when synchronous, wait for it. Check and repair open the disk
// themselves by name and pass the findings between them in a DiskLibConsistencyError.
static const ChainInterface *
InfoChainIface(DiskHandle handle)
{
   DiskChainCheckObj(handle->hdr);
   return (const ChainInterface *)handle->hdr->iface;
}

// Suits only categories that need no sub-code, since DiskLib_MakeError turns SYSTEM with 0 into
// success.
static DiskLibError
InfoError(DiskLibErrorType type)
{
   return DiskLib_MakeError(type, 0);
}

static DiskLibError
GetInfoFailed(DiskLibError err)
{
   Log("DISKLIB-LIB   : Failed to get info : %s (%d).\n", DiskLib_Err2StringEnglish(err),
       (int)err);
   return err;
}

// Identity, size and key come from the top link, while create type, parent and device come from
// the bottom one. *out is written only on success, and the caller then releases it with
// DiskLib_FreeInfo.
DiskLibError
DiskLib_GetInfo(DiskHandle handle, DiskLibInfo **out)
{
   if (!DiskLibIsInitialized()) {
      return InfoError(DISKLIBERR_NOINIT);
   }
   if (!DiskLibHandleIsValid(handle) || out == NULL) {
      return GetInfoFailed(InfoError(DISKLIBERR_INVAL));
   }
   const ChainInterface *chain = InfoChainIface(handle);
   DiskChainInfo *ci = NULL;
   DiskLibError err = chain->GetInfo(handle->hdr, &ci);
   if (!DiskLib_IsSuccess(err)) {
      return GetInfoFailed(err);
   }
   // With no links, the index of the bottom link below would be -1.
   ASSERT(ci->numLinks > 0);
   const DiskLinkInfo *top = ci->linkInfo[0];
   const DiskLinkInfo *bottom = ci->linkInfo[ci->numLinks - 1];

   // Zeroed memory matters: optional pointers that are never filled stay NULL, so DiskLib_FreeInfo
   // can take a half-filled record, and the chainSpaceUsed sum starts at 0.
   DiskLibInfo *info = (DiskLibInfo *)Util_SafeCalloc(1, sizeof *info);
   info->diskOpenFlags = handle->diskOpenFlags;
   info->numIOs = handle->numIOs;
   info->numMergedIOs = handle->numMergedIOs;
   info->numSplitIOs = handle->numSplitIOs;
   info->numLinks = ci->numLinks;

   info->capacity = top->capacity;
   info->CID = top->CID;
   info->keyID = top->keyID;
   info->spaceUsed = top->spaceUsed;
   // For links using 10, 20 and 5 from top to bottom, chainSpaceUsed becomes 35 while spaceUsed
   // stays at the top link's 10.
   for (int i = 0; i < ci->numLinks; i++) {
      info->chainSpaceUsed += ci->linkInfo[i]->spaceUsed;
   }
   info->bottomEmpty = top->CID == top->parentCID;
   if (top->cipherCtx != NULL) {
      info->cipher = DiskLibCipherCtxGetCipher(top->cipherCtx);
   }

   info->createType = bottom->createType;
   info->parentCID = bottom->parentCID;
   if (bottom->parentFileNameHint != NULL) {
      // A copy is needed because DiskLib_FreeInfo frees this string, while the chain's record is
      // released separately.
      info->parentFileNameHint = Util_SafeStrdup(bottom->parentFileNameHint);
   }

   switch (bottom->createType) {
   case CREATETYPE_LEGACYSAFERAW:
   case CREATETYPE_FULLDEVICE:
      if (bottom->numExtents > 0 && bottom->extentInfo[0]->fileName != NULL) {
         info->deviceName = Util_SafeStrdup(bottom->extentInfo[0]->fileName);
      }
      break;
   case CREATETYPE_PARTITIONEDDEVICE:
      err = DiskLibDeviceFillInfo(bottom, info);
      if (!DiskLib_IsSuccess(err)) {
         Log("DISKLIB-LIB   : Failed to get partition list\n");
         // Both records are released on this path, and *out is left as the caller had it.
         chain->FreeInfo(ci);
         DiskLib_FreeInfo(info);
         return GetInfoFailed(err);
      }
      break;
   default:
      break;
   }
   // top and bottom point into ci, so nothing may read them after this call.
   chain->FreeInfo(ci);
   *out = info;
   return DISKLIBERR_SUCCESS;
}

void
DiskLib_FreeInfo(DiskLibInfo *info)
{
   if (info == NULL) {
      return;
   }
   // No partition list is ever handed out yet (see DiskLib_GetInfo).
   DiskLib_FreePartitionList(info->partitionList);
   free(info->parentFileNameHint);
   free(info->deviceName);
   free(info);
}

// Reads the current chain record, overwrites five fields and hands it back to the chain. The top
// link takes CID and key ID, the bottom link create type and parent data, mirroring
// DiskLib_GetInfo. The other fields of info are not stored, and its capacity must equal the
// present one.
DiskLibError
DiskLibSetInfo(DiskHandle handle, const DiskLibInfo *info)
{
   if (!DiskLibIsInitialized()) {
      return InfoError(DISKLIBERR_NOINIT);
   }
   DiskLibError err;
   if (!DiskLibHandleIsValid(handle)) {
      err = InfoError(DISKLIBERR_INVAL);
      Log("DISKLIB-LIB   : Failed to set info : %s (%d).\n", DiskLib_Err2StringEnglish(err),
          (int)err);
      return err;
   }
   ASSERT(info != NULL);
   const ChainInterface *chain = InfoChainIface(handle);
   DiskChainInfo *ci = NULL;
   err = chain->GetInfo(handle->hdr, &ci);
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-LIB   : Failed to set info : %s (%d).\n", DiskLib_Err2StringEnglish(err),
          (int)err);
      return err;
   }
   DiskLinkInfo *top = ci->linkInfo[0];
   DiskLinkInfo *bottom = ci->linkInfo[ci->numLinks - 1];
   // The capacity is not changed through here.
   ASSERT(info->capacity == top->capacity);

   bottom->createType = (DiskLibCreateType)info->createType;
   // A NULL hint keeps the recorded one, so a hint cannot be removed through this call.
   if (info->parentFileNameHint != NULL) {
      free(bottom->parentFileNameHint);
      bottom->parentFileNameHint = Util_SafeStrdup(info->parentFileNameHint);
   }
   top->CID = info->CID;
   bottom->parentCID = info->parentCID;
   top->keyID = info->keyID;

   err = chain->SetInfo(handle->hdr, ci);
   chain->FreeInfo(ci);
   return err;
}

/* The information of a valid handle, or NULL (logged by DiskLib_GetInfo). */
static DiskLibInfo *
InfoOf(DiskHandle handle)
{
   DiskLibInfo *info = NULL;
   if (!DiskLib_IsSuccess(DiskLib_GetInfo(handle, &info))) {
      return NULL;
   }
   return info;
}

// Gathers the whole chain's information for a single field. On failure the result is 0 and the
// error code is lost to the caller.
DiskContentID
DiskLib_GetContentID(DiskHandle handle)
{
   DiskLibInfo *info = InfoOf(handle);
   DiskContentID cid = info != NULL ? info->CID : 0;
   DiskLib_FreeInfo(info);
   return cid;
}

uint32_t
DiskLib_GetKeyID(DiskHandle handle)
{
   DiskLibInfo *info = InfoOf(handle);
   uint32_t keyID = info != NULL ? info->keyID : DISKLIB_KEYID_NONE;
   DiskLib_FreeInfo(info);
   return keyID;
}

const CryptoCipher *
DiskLib_GetCipher(DiskHandle handle)
{
   DiskLibInfo *info = InfoOf(handle);
   // The cipher pointer is taken before the record goes away; DiskLib_FreeInfo does not free the
   // cipher itself.
   const CryptoCipher *cipher = info != NULL ? info->cipher : NULL;
   DiskLib_FreeInfo(info);
   return cipher;
}

// Like the other database calls, this tests only the handle and not the library state; an invalid
// handle gives NULL.
char **
DiskLib_DBEnum(DiskHandle handle)
{
   if (!DiskLibHandleIsValid(handle)) {
      return NULL;
   }
   return InfoChainIface(handle)->DBEnum(handle->hdr);
}

DiskLibError
DiskLib_DBGet(DiskHandle handle, const char *id, char **value)
{
   if (!DiskLibHandleIsValid(handle)) {
      Log("DISKLIB-LIB   : DB: invalid handle\n");
      return InfoError(DISKLIBERR_INVAL);
   }
   if (id == NULL) {
      Log("DISKLIB-LIB   : DB: incorrect query id = '%s'.\n", "(none)");
      return InfoError(DISKLIBERR_INVAL);
   }
   // TRUE is the chain's checkPartial argument.
   return InfoChainIface(handle)->DBGet(handle->hdr, id, value, TRUE);
}

DiskLibError
DiskLib_DBSet(DiskHandle handle, const char *id, const char *value)
{
   if (!DiskLibHandleIsValid(handle) || id == NULL || value == NULL) {
      // The placeholders are needed because passing NULL for %s is undefined.
      Log("DISKLIB-LIB   : DB: incorrect set operation '%s' = '%s'.\n",
          id != NULL ? id : "(none)", value != NULL ? value : "(none)");
      return InfoError(DISKLIBERR_INVAL);
   }
   return InfoChainIface(handle)->DBSet(handle->hdr, id, value);
}

/* NOINIT, then INVAL for a handle not on the open list. */
static DiskLibError
CheckInitAndHandle(DiskHandle handle)
{
   if (!DiskLibIsInitialized()) {
      return InfoError(DISKLIBERR_NOINIT);
   }
   if (!DiskLibHandleIsValid(handle)) {
      return InfoError(DISKLIBERR_INVAL);
   }
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DiskLib_GetFragmentation(DiskHandle handle, uint32_t *percent)
{
   DiskLibError err = CheckInitAndHandle(handle);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   if (percent == NULL) {
      return InfoError(DISKLIBERR_INVAL);
   }
   return InfoChainIface(handle)->GetFragmentation(handle->hdr, percent);
}

/*
 * Defragment and shrink hold the large-operation hint from their start to
 * their completion: the wrapper puts the normal hint back before the
 * caller's callback runs.
 */
static DiskLibWrapCallbackState *
MaintWrap(DiskHandle handle, DiskLibCompletionCB cb, void *cbData)
{
   // The wrapper lives on the heap because an asynchronous shrink returns before the operation
   // completes. DiskLibRestoreDiskPolicyCB frees it after a started operation, MaintRefused after
   // a refused one.
   DiskLibWrapCallbackState *wrap =
      (DiskLibWrapCallbackState *)Util_SafeCalloc(1, sizeof *wrap);
   wrap->userCB = cb;
   wrap->userCBData = cbData;
   wrap->handle = handle;
   return wrap;
}

/* An operation refused before it started: the hint goes back, the wrapper is unused. */
static DiskLibError
MaintRefused(DiskHandle handle, DiskLibWrapCallbackState *wrap, DiskLibError err)
{
   // The chain must answer either ASYNC or an error; a plain success here would be reported to the
   // caller without any completion having run.
   ASSERT(err != DISKLIBERR_SUCCESS);
   free(wrap);
   DiskLib_SetPerformanceHint(handle, DISKLIB_NORMAL_USAGE);
   return err;
}

DiskLibError
DiskLib_Defragment(DiskHandle handle, DiskLibProgressFunc progress, void *progressData)
{
   DiskLibError err = CheckInitAndHandle(handle);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   err = DiskLib_SetPerformanceHint(handle, DISKLIB_LARGE_OP_USAGE);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   DiskLibError result = DISKLIBERR_SUCCESS;
   // The completion gets the address of a local variable, so this function must not return between
   // a successful start and the end of DiskLib_Wait.
   DiskLibWrapCallbackState *wrap = MaintWrap(handle, DiskLibDefragmentDone, &result);
   Log("DISKLIB-LIB   : Defragment chain %p.\n", (void *)handle->hdr);
   err = InfoChainIface(handle)->Defragment(handle->hdr, progress, progressData,
                                            DiskLibRestoreDiskPolicyCB, wrap);
   if (err != DISKLIBERR_ASYNC) {
      return MaintRefused(handle, wrap, err);
   }
   DiskLib_Wait(handle);
   return result;
}

// With a callback the call returns ASYNC once started and the outcome goes to cb; without one it
// waits and returns the outcome. A refusal is returned directly in both forms, and cb is not
// called for it.
DiskLibError
DiskLib_Shrink(DiskHandle handle, DiskLibProgressFunc progress, void *progressData,
               DiskLibCompletionCB cb, void *cbData, int mode)
{
   DiskLibError err = CheckInitAndHandle(handle);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   DiskLibError result = DISKLIBERR_SUCCESS;
   Bool async = cb != NULL;
   err = DiskLib_SetPerformanceHint(handle, DISKLIB_LARGE_OP_USAGE);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   DiskLibWrapCallbackState *wrap = async ? MaintWrap(handle, cb, cbData)
                                          : MaintWrap(handle, DiskLibAsyncDone, &result);
   Log("DISKLIB-LIB   : Shrink (%s) chain %p.\n", async ? "Asynchronous" : "Synchronous",
       (void *)handle->hdr);
   // The SYNC hint covers only the starting call. ASYNC is set again before the result is
   // examined, so the refused and the started path both get it.
   DiskLib_SetPerformanceHint(handle, DISKLIB_SYNC);
   err = InfoChainIface(handle)->Shrink(handle->hdr, progress, progressData,
                                        DiskLibRestoreDiskPolicyCB, wrap, mode);
   DiskLib_SetPerformanceHint(handle, DISKLIB_ASYNC);
   if (err != DISKLIBERR_ASYNC) {
      return MaintRefused(handle, wrap, err);
   }
   // From here on the wrapper belongs to the completion, which may already have freed it, so it
   // must not be touched.
   if (async) {
      return DISKLIBERR_ASYNC;
   }
   DiskLib_Wait(handle);
   return result;
}

DiskLibError
DiskLib_Rekey(DiskHandle handle, KeySafeUserRing *userRing)
{
   DiskLibError err = CheckInitAndHandle(handle);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   if (userRing == NULL || KeySafeUserRing_IsEmpty(userRing)) {
      return InfoError(DISKLIBERR_NOKEY);
   }
   Log("DISKLIB-LIB   : Rekey chain %p.\n", (void *)handle->hdr);
   return InfoChainIface(handle)->Rekey(handle->hdr, NULL, userRing);
}

DiskLibError
DiskLib_SetEncDescKeySafe(DiskHandle handle, KeySafeUserRing *userRing)
{
   if (!DiskLibHandleIsValid(handle)) {
      Log("DISKLIB-LIB   : incorrect ReencryptDescriptor operation\n");
      return InfoError(DISKLIBERR_INVAL);
   }
   Log("DISKLIB-LIB   : ReencryptDescriptor\n");
   return InfoChainIface(handle)->SetEncDescKeySafe(handle->hdr, userRing);
}

// *err is set once the disk has opened, even if the check itself then fails, and must be released
// with DiskLib_CheckResultsFree. When opening fails, *err is left untouched.
DiskLibError
DiskLib_Check(const char *fileName, KeySafeUserRing *userRing, DiskLibConsistencyError **err)
{
   if (!DiskLibIsInitialized()) {
      return InfoError(DISKLIBERR_NOINIT);
   }
   if (err == NULL || fileName == NULL) {
      return InfoError(DISKLIBERR_INVAL);
   }
   DiskHandle handle = NULL;
   DiskLibError result =
      DiskLib_Open(fileName, DISKLIB_OPEN_NOIO | DISKLIB_OPEN_RDONLY, userRing, &handle);
   if (!DiskLib_IsSuccess(result)) {
      return result;
   }
   DiskLibConsistencyError *ce =
      (DiskLibConsistencyError *)Util_SafeCalloc(1, sizeof *ce);
   *err = ce;
   result = InfoChainIface(handle)->Check(handle->hdr, ce, &ce->internal);
   // A close failure is only logged, so that it does not replace the outcome of the check.
   DiskLibError closeErr = DiskLib_Close(handle);
   if (!DiskLib_IsSuccess(closeErr)) {
      Log("DISKLIB-LIB   : Failed to close disk '%s' after check: %s (%d).\n", fileName,
          DiskLib_Err2StringEnglish(closeErr), (int)closeErr);
   }
   return result;
}

DiskLibError
DiskLib_Repair(const char *fileName, KeySafeUserRing *userRing, DiskLibConsistencyError *err)
{
   if (!DiskLibIsInitialized()) {
      return InfoError(DISKLIBERR_NOINIT);
   }
   // Without findings, or with none that need repair, this succeeds without opening the disk, even
   // when fileName is NULL.
   if (err == NULL || err->internal == NULL || !err->needsRepair) {
      return DISKLIBERR_SUCCESS;
   }
   if (err->unrepairable) {
      Log("DISKLIB-LIB   : Can't repair unrepairable disk\n");
      return InfoError(DISKLIBERR_INVAL);
   }
   if (fileName == NULL) {
      return InfoError(DISKLIBERR_INVAL);
   }
   DiskHandle handle = NULL;
   // Unlike the check, this opens without the read-only flag because the repair has to write.
   DiskLibError result = DiskLib_Open(fileName, DISKLIB_OPEN_NOIO, userRing, &handle);
   if (!DiskLib_IsSuccess(result)) {
      return result;
   }
   // The findings stay with err, so the caller still has to release them afterwards.
   result = InfoChainIface(handle)->Repair(handle->hdr, err->internal);
   DiskLibError closeErr = DiskLib_Close(handle);
   if (!DiskLib_IsSuccess(closeErr)) {
      Log("DISKLIB-LIB   : Failed to close disk '%s' after repair : %s (%d).\n", fileName,
          DiskLib_Err2StringEnglish(closeErr), (int)closeErr);
   }
   return result;
}

// Must be called while the library is initialized; otherwise it returns NOINIT and frees nothing.
// A NULL err counts as success.
DiskLibError
DiskLib_CheckResultsFree(DiskLibConsistencyError *err)
{
   if (!DiskLibIsInitialized()) {
      return InfoError(DISKLIBERR_NOINIT);
   }
   if (err == NULL) {
      return DISKLIBERR_SUCCESS;
   }
   if (err->internal != NULL) {
      // DiskLib_Check has already closed its handle, so there is no object to take the table from
      // and the global chain table is used.
      chainInterface.CheckResultsFree(err->internal);
   }
   free(err);
   return DISKLIBERR_SUCCESS;
}

void
DiskLibFreeLegacyInfo(LegacyInfo *info)
{
   if (info == NULL) {
      return;
   }
   // The child part is read only when isChild is set; the parent name in it is freed before the
   // record that holds it.
   if (info->isChild) {
      free(info->u.child.parentFileNameHint);
   }
   free(info);
}

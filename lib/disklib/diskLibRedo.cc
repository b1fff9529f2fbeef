/*
 * Redo logs and combine.  A child is a sparse disk created on top of an
 * open disk: it takes the parent's capacity, a parent hint and the parent
 * top link's CID as both its CID and parentCID (so a fresh child reports
 * bottomEmpty until its first write).  Combine merges a run of links of an
 * open chain into the lowest of them once the file system holding that
 * link can take the grains to be copied.
 */
#include <stdlib.h>
#include <string.h>

#include <errno.h>
#include <inttypes.h>

#include <string>

#include "crypto/crypto.h"
#include "disklib/diskLibInt.h"
#include "file/file.h"
#include "keySafe/keySafe.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Child creation runs in stages: the request is checked, the crypto parameters are completed, the
// files are created for the requested type, and the result is reopened to write its link to the
// parent. If that last stage fails, the new files are removed again. The stages share the caller's
// create parameters, so the capacity and keys stored by one stage are used by later ones. A
// combine first compares its estimated need with the free space, then passes the run to the chain
// interface together with a heap-allocated callback state, which the completion wrapper frees.
#define LGPFX "DISKLIB-LIB   : "

// Completion wrapper that DiskLib_Combine puts in front of the caller's callback. The usage hint
// returns to normal before the user callback runs. The state must be a heap block, because it is
// freed here and is gone once this returns.
void
DiskLibRestoreDiskPolicyCB(void *data, DiskLibError err)
{
   DiskLibWrapCallbackState *state = (DiskLibWrapCallbackState *)data;
   ASSERT(state != NULL);
   DiskLib_SetPerformanceHint(state->handle, DISKLIB_NORMAL_USAGE);
   if (state->userCB != NULL) {
      state->userCB(state->userCBData, err);
   }
   free(state);
}

// Carries the needed size in the error's detail value, in 64 KiB units rounded up: 65537 bytes
// give 2 units. Larger counts are clamped to 0xFFFFFF, so a huge request reports the maximum
// instead of losing its high bits.
DiskLibError
DiskLibNoSpaceError(uint64_t bytes)
{
   // Adding the remainder test after the division cannot wrap, as adding 65535 to a size near the
   // 64-bit limit would.
   uint64_t units = bytes / 65536 + (bytes % 65536 != 0);
   return DiskLib_MakeError(DISKLIBERR_NOSPACE, (uint32_t)(units > 0xFFFFFF ? 0xFFFFFF : units));
}

// Completes the child's crypto parameters in place; with none given, or with encrypt off, there is
// nothing to do. The cipher is the caller's choice first, then the parent's, then the configured
// default.
DiskLibError
DiskLibSetupChildCrypto(DiskHandle parent, DiskLibCreateParam *cp)
{
   ASSERT(DiskLibHandleIsValid(parent));
   DiskLibCryptoCreateParam *crypto = cp->cryptoType;
   if (crypto == NULL || !crypto->encrypt) {
      return DISKLIBERR_SUCCESS;
   }
   if (crypto->cipher == NULL) {
      crypto->cipher = DiskLib_GetCipher(parent);
   }
   if (crypto->cipher == NULL) {
      CryptoError cerr =
         CryptoCipher_FromString(diskLibMiscOptions.defaultCipherName, &crypto->cipher);
      if (cerr != CRYPTO_ERROR_SUCCESS) {
         return DiskLib_MakeError(DISKLIBERR_CRYPTO, (uint32_t)cerr);
      }
   }
   // Tested before the data keys are touched, so a request without user keys fails with the
   // caller's key set unchanged.
   if (crypto->userRing == NULL || KeySafeUserRing_IsEmpty(crypto->userRing)) {
      return DISKLIBERR_NOKEY;
   }
   DiskChainInfo *info = NULL;
   DiskLibError err = chainInterface.GetInfo(parent->hdr, &info);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   /* The child's key safe can then hold the keys of the whole chain. */
   DiskLibDataKeysDestroy(crypto->dataKeys);
   // The old set has just been destroyed, so the pointer must be replaced before anything else can
   // use it.
   crypto->dataKeys = DiskLibDataKeysCreate();
   for (int i = 0; i < info->numLinks; i++) {
      DiskLinkInfo *li = info->linkInfo[i];
      // A link without a cipher context has no data key to hand on.
      if (li->cipherCtx != NULL) {
         DiskLibDataKeysAdd(crypto->dataKeys, li->keyID, li->cipherCtx);
      }
   }
   chainInterface.FreeInfo(info);
   return DISKLIBERR_SUCCESS;
}

// Directory of a path after it is made absolute, so that differently spelled paths can be
// compared. It falls back to the path as given when no full path is available, and to an empty
// string when no directory is found.
static std::string
DirOf(const char *path)
{
   char *full = File_FullPath(path);
   char *dir = NULL;
   File_GetPathName(full != NULL ? full : path, &dir, NULL);
   std::string out = dir != NULL ? dir : "";
   free(dir);
   free(full);
   return out;
}

// Ties a newly created child to its parent by rewriting the child's own information; the parent is
// only queried. The child is closed again on every path after a successful open.
DiskLibError
DiskLibPostCreateChild(const char *fileName, DiskLibCreateType type, DiskHandle parent,
                       KeySafeUserRing *ring)
{
   ASSERT(DiskLibHandleIsValid(parent));
   std::string childDir = DirOf(fileName);
   DiskChainInfo *pinfo = NULL;
   DiskLibError err = chainInterface.GetInfo(parent->hdr, &pinfo);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   DiskHandle child = NULL;
   err = DiskLib_Open(fileName, DISKLIB_OPEN_NOIO, ring, &child);
   if (!DiskLib_IsSuccess(err)) {
      chainInterface.FreeInfo(pinfo);
      return err;
   }
   DiskLibInfo *info = NULL;
   err = DiskLib_GetInfo(child, &info);
   if (DiskLib_IsSuccess(err)) {
      // Holds because the creators are given no parent: a hint already present would mean that the
      // file is not a fresh child.
      ASSERT(info->parentFileNameHint == NULL || *info->parentFileNameHint == '\0');
      // Index 0 is the top of the chain, the link that the new child sits directly on.
      const DiskLinkInfo *ptop = pinfo->linkInfo[0];
      char *full = File_FullPath(ptop->descriptorFileName);
      const char *parentPath = full != NULL ? full : ptop->descriptorFileName;
      char *pdir = NULL;
      char *pbase = NULL;
      File_GetPathName(parentPath, &pdir, &pbase);
      /* Exact: directories differing only in case are different here. */
      Bool sameDir = strcmp(pdir != NULL ? pdir : "", childDir.c_str()) == 0;
      free(info->parentFileNameHint);
      // With the parent in /a, a child in /a stores just the parent's base name, so the two can
      // move together; a child in /b stores the parent's full path. The copy is needed because the
      // source strings are freed below.
      info->parentFileNameHint = Util_SafeStrdup(sameDir && pbase != NULL ? pbase : parentPath);
      info->CID = ptop->CID;
      info->parentCID = ptop->CID;
      info->createType = type;
      err = DiskLibSetInfo(child, info);
      free(pdir);
      free(pbase);
      free(full);
      DiskLib_FreeInfo(info);
   }
   DiskLib_Close(child);
   chainInterface.FreeInfo(pinfo);
   return err;
}

// Removes the files of a child whose linking failed. Normally the library's own unlink does this,
// but when the cause was too many open files, the names are worked out from the create parameters
// and unlinked directly, without opening the disk.
DiskLibError
DiskLibCreateChildUnlink(const DiskLibCreateParam *cp, const char *fileName,
                         DiskLibError cause)
{
   if (DiskLib_ErrorType(cause) != DISKLIBERR_TOOMANYOPENFILES) {
      return DiskLib_Unlink(fileName, cp->cryptoType != NULL ? cp->cryptoType->userRing : NULL);
   }
   DiskLibError result = DISKLIBERR_SUCCESS;
   if (cp->type == CREATETYPE_2GBMAXEXTENTSPARSE) {
      uint64_t member = diskLibMiscOptions.twoGBSparseExtentSize;
      ASSERT(fileName != NULL && member != 0);
      uint64_t capacity = cp->u.twoGBSparse.capacity;
      // Rounded up so that a short last member counts: with the default member size of 4192256
      // sectors, a capacity of 8388608 sectors gives 2 full members and 4096 sectors over, so 3
      // names are tried.
      uint64_t count = capacity / member + (capacity % member != 0);
      for (uint64_t i = 0; i < count; i++) {
         char *name = DiskLibName(fileName, (int)i, "s");
         // A missing or stubborn member does not stop the loop, so the remaining members still get
         // removed. The result keeps the last such failure.
         if (!File_Exists(name)) {
            Log(LGPFX "Did not find file during clean-up '%s'.\n", name);
            result = DISKLIBERR_FILENOTFOUND;
         } else if (File_Unlink(name) != 0) {
            // Saved at once, since the calls that follow may change errno.
            int e = errno;
            result = DiskLib_MakeErrorFromErrno(e);
            Log(LGPFX "Could not unlink '%s': %s.\n", name, strerror(e));
         }
         free(name);
      }
   } else {
      Log(LGPFX "Too many files error occured on non-2GB sparse file. Unlinking only %s.\n",
          fileName);
   }
   // The named file goes last, and a failure here is returned in place of any member's error.
   if (File_Unlink(fileName) != 0) {
      int e = errno;
      Log(LGPFX "CreateChildUnlink failed: %s.\n", strerror(e));
      return DiskLib_MakeErrorFromErrno(e);
   }
   return result;
}

/* The adapter type of a legacy child: the parent's, read without the partial-chain test. */
static int
ParentAdapterType(DiskHandle parent)
{
   char *value = NULL;
   DiskLibError err = chainInterface.DBGet(parent->hdr, "adapterType", &value, FALSE);
   // The parent is required to have this entry; its absence is treated as a broken invariant, not
   // as an error for the caller.
   ASSERT(DiskLib_IsSuccess(err) && value != NULL);
   int adapter = DiskLibStr2AdapterType(value);
   free(value);
   return adapter;
}

// Fills in the type's part of the parameters and calls the matching creator. The file name is
// passed back because each type keeps it in a different field and the caller needs it for linking
// and clean-up.
static DiskLibError
CreateChildOfType(DiskHandle parent, DiskLibCreateParam *cp, SectorType capacity,
                  const char **fileName)
{
   switch (cp->type) {
   case CREATETYPE_MONOLITHICSPARSE:
      *fileName = cp->u.monoSparse.fileName;
      if (*fileName == NULL) {
         return DISKLIBERR_INVAL;
      }
      cp->u.monoSparse.capacity = capacity;
      // Zero means the caller left the choice open; the grain is then 128 sectors.
      if (cp->u.monoSparse.grainSize == 0) {
         cp->u.monoSparse.grainSize = 128;
      }
      return DiskLibCreateMonoSparse(cp, NULL, NULL);
   case CREATETYPE_2GBMAXEXTENTSPARSE:
      *fileName = cp->u.twoGBSparse.descriptorFile;
      if (*fileName == NULL) {
         return DISKLIBERR_INVAL;
      }
      // Overrides whatever the caller set. DiskLibCreateChildUnlink later derives the number of
      // members from this field.
      cp->u.twoGBSparse.capacity = capacity;
      if (cp->u.twoGBSparse.grainSize == 0) {
         cp->u.twoGBSparse.grainSize = 128;
      }
      return DiskLibCreate2GBSparse(cp, NULL, NULL);
   case CREATETYPE_LEGACYSPARSE:
      *fileName = cp->u.legacySparse.fileName;
      if (*fileName == NULL) {
         return DISKLIBERR_INVAL;
      }
      cp->u.legacySparse.capacity = capacity;
      cp->adapterType = ParentAdapterType(parent);
      return DiskLibCreateLegacySparse(cp, NULL, NULL, FALSE);
   case CREATETYPE_ZOLTSPARSE:
      *fileName = cp->u.zolt.fileName;
      cp->u.zolt.capacity = capacity;
      return DiskLibCreateZOLT(cp, TYPE_ZOLTSPARSE, NULL, NULL);
   default:
      // DiskLib_CreateChild has already refused types that cannot be a child.
      NOT_REACHED();
   }
   return DISKLIBERR_INVAL;
}

// Each step runs only while err is still success, so all failures meet at the common clean-up and
// log at the end.
DiskLibError
DiskLib_CreateChild(DiskHandle parent, DiskLibCreateParam *cp)
{
   if (!DiskLibIsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   DiskLibError err = DISKLIBERR_SUCCESS;
   if (!DiskLibHandleIsValid(parent) || cp == NULL) {
      Log(LGPFX "Invalid disk handle\n");
      err = DISKLIBERR_INVAL;
   } else if (cp->type < CREATETYPE_FIRST + 1 || cp->type > CREATETYPE_LAST ||
              !DiskLibCreateTypeCanBeChild((DiskLibCreateType)cp->type)) {
      Log(LGPFX "Child type makes no sense (%d)\n", cp->type);
      err = DISKLIBERR_INVAL;
   }
   DiskLibInfo *pinfo = NULL;
   if (DiskLib_IsSuccess(err)) {
      err = DiskLibSetupChildCrypto(parent, cp);
   }
   if (DiskLib_IsSuccess(err)) {
      err = DiskLib_GetInfo(parent, &pinfo);
   }
   // A legacy child is accepted only on a legacy parent; other child types pass this test whatever
   // the parent is.
   if (DiskLib_IsSuccess(err) && DiskLibCreateTypeIsLegacy((DiskLibCreateType)cp->type) &&
       !DiskLibCreateTypeIsLegacy((DiskLibCreateType)pinfo->createType)) {
      Log(LGPFX "Invalid child type (%d)\n", pinfo->createType);
      err = DISKLIBERR_INVAL;
   }
   if (DiskLib_IsSuccess(err)) {
      SectorType capacity = pinfo->capacity;
      if (cp->type != CREATETYPE_LEGACYSPARSE) {
         cp->adapterType = ADAPTER_IDE;
      }
      const char *fileName = NULL;
      err = CreateChildOfType(parent, cp, capacity, &fileName);
      if (DiskLib_IsSuccess(err)) {
         KeySafeUserRing *ring = NULL;
         if (cp->cryptoType != NULL) {
            ring = cp->cryptoType->userRing;
            if (cp->cryptoType->encrypt) {
               // The keys were needed only for creation. Clearing the pointer keeps a later call
               // with the same parameters from destroying them twice.
               DiskLibDataKeysDestroy(cp->cryptoType->dataKeys);
               cp->cryptoType->dataKeys = NULL;
            }
         }
         err = DiskLibPostCreateChild(fileName, (DiskLibCreateType)cp->type, parent, ring);
         if (!DiskLib_IsSuccess(err)) {
            Log(LGPFX "Encountered error in DiskLibPostCreateChild: %s.\n",
                DiskLib_Err2StringEnglish(err));
            // The clean-up result is only logged; the caller gets the error that made the linking
            // fail.
            DiskLibError uerr = DiskLibCreateChildUnlink(cp, fileName, err);
            if (!DiskLib_IsSuccess(uerr)) {
               Log(LGPFX "We could not clean-up the failed ChildCreate: %s.\n",
                   DiskLib_Err2StringEnglish(uerr));
            }
         }
      }
   }
   DiskLib_FreeInfo(pinfo);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "Failed to create link.\n");
   }
   return err;
}

// Works asynchronously when a callback is given and waits for the end when none is. A run needs at
// least two links; zero, which the space estimate takes as the whole chain, is refused here.
DiskLibError
DiskLib_Combine(DiskHandle handle, uint32_t linkOffset, uint32_t numLinksToCombine,
                DiskLibProgressFunc progress, void *progressData, DiskLibCompletionCB cb,
                void *cbData)
{
   if (!DiskLibIsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLibHandleIsValid(handle) || numLinksToCombine <= 1) {
      return DISKLIBERR_INVAL;
   }
   uint64_t need = 0;
   DiskLibError err = DiskLibGetCombineSpaceRequired(handle, linkOffset, numLinksToCombine, &need);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "Combine: Failed to get space requirements.\n");
      return err;
   }
   DiskChainInfo *info = NULL;
   err = chainInterface.GetInfo(handle->hdr, &info);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "Failed to combine : %s (%d).\n", DiskLib_Err2StringEnglish(err), (int)err);
      return err;
   }
   /* The space estimate checked the run against the chain's length. */
   const char *target = info->linkInfo[linkOffset + numLinksToCombine - 1]->descriptorFileName;
   int64_t freeBytes = File_GetFreeSpace(target);
   if (freeBytes < 0) {
      /* Without a reading the copy could fill the file system: nothing is combined. */
      Log(LGPFX "Combine: Could not get free space on disk.\n");
      err = DiskLibNoSpaceError(need);
   } else if (need > (uint64_t)freeBytes) {
      Log(LGPFX "Insufficient space for combine. Have %" PRId64 " bytes, need %" PRIu64
                " bytes.\n", freeBytes, need);
      err = DiskLibNoSpaceError(need);
   }
   if (!DiskLib_IsSuccess(err)) {
      chainInterface.FreeInfo(info);
      return err;
   }
   Log(LGPFX "Combine %u links at offset %u in chain %p.\n", numLinksToCombine, linkOffset,
       (void *)handle);

   // This value marks the operation as unfinished; DiskLibAsyncDone is handed its address when the
   // caller gave no callback.
   DiskLibError local = DISKLIBERR_ASYNC;
   err = DiskLib_SetPerformanceHint(handle, DISKLIB_LARGE_OP_USAGE);
   if (!DiskLib_IsSuccess(err)) {
      chainInterface.FreeInfo(info);
      return err;
   }
   DiskLibWrapCallbackState *state =
      (DiskLibWrapCallbackState *)Util_SafeCalloc(1, sizeof *state);
   state->userCB = cb != NULL ? cb : DiskLibAsyncDone;
   state->userCBData = cb != NULL ? cbData : &local;
   state->handle = handle;
   DiskLib_SetPerformanceHint(handle, DISKLIB_SYNC);
   err = chainInterface.Combine(handle->hdr, linkOffset, numLinksToCombine,
                                (int32_t)sizeof(Handle), progress, progressData,
                                DiskLibRestoreDiskPolicyCB, state);
   DiskLib_SetPerformanceHint(handle, DISKLIB_ASYNC);
   // Once accepted, the state belongs to the completion wrapper and may already be freed, so it
   // must not be touched on this path.
   if (err == DISKLIBERR_ASYNC || DiskLib_IsSuccess(err)) {
      // Waiting here also keeps the local result variable alive until the callback has written to
      // it.
      if (err == DISKLIBERR_ASYNC && cb == NULL) {
         DiskLib_Wait(handle);
         ASSERT(local != DISKLIBERR_ASYNC);
         err = local;
      }
      chainInterface.FreeInfo(info);
      return err;
   }
   /* Refused before starting: the wrapper was not called. */
   free(state);
   // The wrapper will not run, so the usage hint has to be restored by hand.
   DiskLib_SetPerformanceHint(handle, DISKLIB_NORMAL_USAGE);
   Log(LGPFX "Failed to combine : %s (%d).\n", DiskLib_Err2StringEnglish(err), (int)err);
   chainInterface.FreeInfo(info);
   return err;
}

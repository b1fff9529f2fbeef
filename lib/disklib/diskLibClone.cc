/*
 * Clone and grow.  A clone creates a disk from a create parameter and
 * copies the whole content of an open, complete chain into it: the copy
 * has no parent, the source's database entries and the source's CID, so
 * children recorded against the source still match it.  A grow makes a
 * disk larger in place: split and flat layouts through the chain, a
 * monolithic sparse disk by a larger copy that replaces it in one rename.
 */
#include <stdlib.h>
#include <string.h>

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "diskgeo/diskgeo.h"
#include "disklib/diskLibInt.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Has to stay a string literal: the Log calls put it directly before their format string and rely
// on adjacent literals being joined.
#define LGPFX "DISKLIB-LIB   : "

static void DiskLibCloneDone(void *data, DiskLibError err);

// What the end of a copy still needs. NewCloneParams allocates it; DiskLibCloneDone closes the
// handle in it and frees it, so neither may be used after that call.
typedef struct CloneParams {
   // May be NULL, as in the synchronous copy; DiskLibCloneDone then ends without a callback.
   DiskLibCompletionCB cb;
   void *cbData;
   DiskHandle diskHandle;        /* the destination */
   // The source's content ID, written into the destination once its data is complete.
   uint32_t CID;
} CloneParams;

// Folds creation and copy into one progress bar. While creating is set, the reported total becomes
// base and the bar runs to 2 * base, so creation fills the first half. If creation reported
// nothing, scaled stays FALSE and the copy's own numbers pass through. Without a caller's function
// the answer is TRUE, which lets the work go on.
Bool
DiskLibCloneProgress(void *data, uint64_t done, uint64_t total)
{
   CloneProgressState *state = (CloneProgressState *)data;
   ASSERT(state != NULL);
   if (state->creating) {
      state->scaled = TRUE;
      state->base = total;
   }
   if (!state->scaled) {
      return state->progressFunc != NULL ? state->progressFunc(state->progressData, done, total)
                                         : TRUE;
   }
   // Example: creation reported a total of 100 and the copy stands at 200 of 400. done becomes 200
   // * 100 / 400 + 100 = 150, shown as 150 of 200. A total of 0 is tested first because it would
   // be the divisor.
   if (!state->creating) {
      /* The copy after a creation that reported: the second half of one bar. */
      done = (total != 0 ? done * state->base / total : 0) + state->base;
   }
   return state->progressFunc != NULL
             ? state->progressFunc(state->progressData, done, 2 * state->base)
             : TRUE;
}

// Ends a copy, whether it worked or not: back to normal usage, the source's CID if nothing failed,
// close, callback, free. The copy's own error wins over a failed hint, which is reported only when
// the copy succeeded.
static void
DiskLibCloneDone(void *data, DiskLibError err)
{
   CloneParams *params = (CloneParams *)data;
   DiskLibError hintErr = DiskLib_SetPerformanceHint(params->diskHandle, DISKLIB_NORMAL_USAGE);
   if (!DiskLib_IsSuccess(hintErr) && DiskLib_IsSuccess(err)) {
      err = hintErr;
   }
   // A destination whose copy failed keeps the CID that its creation generated, so it cannot pass
   // for the source's content.
   if (DiskLib_IsSuccess(hintErr) && DiskLib_IsSuccess(err)) {
      DiskLibInfo *info = NULL;
      err = DiskLib_GetInfo(params->diskHandle, &info);
      if (DiskLib_IsSuccess(err)) {
         info->CID = params->CID;
         err = DiskLibSetInfo(params->diskHandle, info);
         DiskLib_FreeInfo(info);
      }
   }
   // Closed before the callback runs, so the receiver must not use this handle any more.
   DiskLib_Close(params->diskHandle);
   if (params->cb != NULL) {
      params->cb(params->cbData, err);
   }
   free(params);
}

// The handle dest now goes with the parameters: the DiskLibCloneDone call that consumes them also
// closes it.
static CloneParams *
NewCloneParams(DiskLibCompletionCB cb, void *cbData, DiskHandle dest, uint32_t cid)
{
   CloneParams *p = (CloneParams *)Util_SafeCalloc(1, sizeof *p);
   p->cb = cb;
   p->cbData = cbData;
   p->diskHandle = dest;
   p->CID = cid;
   return p;
}

// Runs the chain's asynchronous copy but returns only when it is over. Two variables start as
// DISKLIBERR_ASYNC, meaning still pending: copied takes the result of the data copy, result the
// outcome after DiskLibCloneDone. The destination handle is closed on return whatever the outcome;
// the source stays open.
DiskLibError
DiskLibCloneHelper(DiskHandle source, DiskHandle destHandle, DiskLibProgressFunc progress,
                   void *progressData, uint32_t CID)
{
   ASSERT(DiskLibHandleIsValid(source) && DiskLibHandleIsValid(destHandle));
   DiskLibError copied = DISKLIBERR_ASYNC;
   DiskLibError result = DISKLIBERR_ASYNC;
   CloneParams *params = NewCloneParams(DiskLibAsyncDone, &result, destHandle, CID);
   /*
    * The last write may complete inside the destination's own request
    * path, so the destination is closed only here, once the stack is back.
    */
   DiskLibError err = chainInterface.Clone(source->hdr, destHandle->hdr, progress, progressData,
                                           DiskLibAsyncDone, &copied);
   // Any value but DISKLIBERR_ASYNC means that no completion is to be awaited, hence the assertion
   // that it is an error. Storing it in copied skips the wait loop.
   if (err != DISKLIBERR_ASYNC) {
      ASSERT(!DiskLib_IsSuccess(err));
      copied = err;
   }
   /* The writes land on the destination: wait on both until the copy is done. */
   while (copied == DISKLIBERR_ASYNC) {
      DiskLib_Wait(source);
      // The wait on the source may already have finished the copy, so the state is tested again
      // before waiting on the destination.
      if (copied == DISKLIBERR_ASYNC) {
         DiskLib_Wait(destHandle);
      }
   }
   DiskLibCloneDone(params, copied);
   return result;
}

// The copy for a cluster layout at either end: a plain loop that reads and writes one buffer at a
// time. capacity is the source's size in sectors; what a larger destination has beyond it is not
// written. destHandle is closed on success and on failure.
DiskLibError
DiskLibCloneDataSync(DiskHandle source, DiskHandle destHandle, DiskLibProgressFunc progress,
                     void *progressData, uint32_t CID, uint64_t capacity)
{
   // A setting of zero or less falls back to 128 sectors; a step of 0 would hold the loop at the
   // first sector.
   uint64_t n = diskLibMiscOptions.cloneNumSectors > 0
                   ? (uint64_t)diskLibMiscOptions.cloneNumSectors : 128;
   CloneParams *params = NewCloneParams(NULL, NULL, destHandle, CID);
   std::vector<uint8_t> buffer(n * DISKLIB_SECTOR_SIZE);
   DiskLibError err = DISKLIBERR_SUCCESS;
   for (uint64_t start = 0; start < capacity; start += n) {
      // The last piece may be shorter: with n = 128 and a capacity of 300, the pieces are 128, 128
      // and 44 sectors. The subtraction cannot wrap, since the loop condition keeps start below
      // capacity.
      uint64_t count = capacity - start < n ? capacity - start : n;
      err = DiskLib_Read(source, start, count, buffer.data(), NULL, NULL);
      if (!DiskLib_IsSuccess(err)) {
         Log(LGPFX "Read error: %s (%d).\n", DiskLib_Err2StringEnglish(err), (int)err);
         break;
      }
      err = DiskLib_Write(destHandle, start, count, buffer.data(), NULL, NULL);
      if (!DiskLib_IsSuccess(err)) {
         Log(LGPFX "Write error: %s (%d).\n", DiskLib_Err2StringEnglish(err), (int)err);
         break;
      }
      if (progress != NULL) {
         progress(progressData, start + count, capacity);   /* this copy cannot be cancelled */
      }
   }
   DiskLibCloneDone(params, err);
   return err;
}

/* The name DiskLib_Create gives the disk of param. */
static const char *
CreatedName(const DiskLibCreateParam *p)
{
   // The returned pointer belongs to the parameter and lasts as long as it does. The choices must
   // agree with those in CreateDisk, or a clone would open and unlink a file other than the one
   // created.
   switch (p->type) {
   case CREATETYPE_CUSTOM:
      if (p->u.custom.descriptorFile != NULL) {
         return p->u.custom.descriptorFile;
      }
      return p->u.custom.numExtents > 0 ? p->u.custom.extent[0].backingFile : NULL;
   case CREATETYPE_MONOLITHICSPARSE:
      return p->u.monoSparse.fileName;
   case CREATETYPE_MONOLITHICFLAT:
      return p->u.monoFlat.descriptorFile;
   case CREATETYPE_LEGACYSPARSE:
      return p->u.legacySparse.fileName;
   case CREATETYPE_2GBMAXEXTENTSPARSE:
      return p->u.twoGBSparse.descriptorFile;
   case CREATETYPE_2GBMAXEXTENTFLAT:
      return p->u.twoGBFlat.descriptorFile;
   // Serves the cluster types. Device and older plain types would land here too, but CloneCapacity
   // refuses them before a disk is created.
   default:
      return p->u.zolt.fileName;
   }
}

/* Gives dest the source's capacity (unless trusted); INVAL or NOTSUPPORTED when it cannot. */
static DiskLibError
CloneCapacity(DiskLibCreateParam *dest, SectorType capacity, Bool trustCapacity)
{
   // Points at the capacity member of the union arm in use, so that one assignment at the end
   // serves the types with a single capacity.
   uint64_t *field = NULL;
   switch (dest->type) {
   case CREATETYPE_CUSTOM: {
      uint64_t sum = 0;
      for (int i = 0; i < dest->u.custom.numExtents; i++) {
         sum += dest->u.custom.extent[i].length;
      }
      // Custom extents already fix the size, so their lengths must add up to exactly the source's
      // capacity, trusted or not. Lengths of 600 and 400 fit a source of 1000 sectors but not one
      // of 999.
      if (sum != capacity) {
         Log(LGPFX "The total capacity of your disk is different than the source.\n");
         return DISKLIBERR_INVAL;
      }
      return DISKLIBERR_SUCCESS;
   }
   case CREATETYPE_MONOLITHICSPARSE: field = &dest->u.monoSparse.capacity; break;
   case CREATETYPE_MONOLITHICFLAT: field = &dest->u.monoFlat.capacity; break;
   case CREATETYPE_LEGACYSPARSE: field = &dest->u.legacySparse.capacity; break;
   case CREATETYPE_2GBMAXEXTENTSPARSE: field = &dest->u.twoGBSparse.capacity; break;
   case CREATETYPE_2GBMAXEXTENTFLAT: field = &dest->u.twoGBFlat.capacity; break;
   case CREATETYPE_ZOLT:
   case CREATETYPE_ZOLTSPARSE:
   case CREATETYPE_ZOLTLEGACY: field = &dest->u.zolt.capacity; break;
   default:
      /* Raw, legacy plain and device layouts cannot be filled by a copy. */
      Log(LGPFX "Cloning into this create type is not supported (%d).\n", dest->type);
      return DISKLIBERR_NOTSUPPORTED;
   }
   // A grow keeps the larger capacity it asked for; a plain clone overwrites whatever the caller
   // left in the field.
   if (!trustCapacity) {
      *field = capacity;
   }
   return DISKLIBERR_SUCCESS;
}

/*
 * Copies every database entry of source into dest, a new disk of one
 * link, in one descriptor write; the first failure, and nothing written
 * when reading an entry fails.
 */
static DiskLibError
CopyDatabase(DiskHandle source, DiskHandle dest)
{
   Chain *chain = (Chain *)dest->hdr;
   // Staging goes straight to one link's descriptor, so the destination must be a chain of a
   // single link.
   ASSERT(chain->chainLinkList->next == NULL);
   DiskLibObject *link = chain->chainLinkList->hdr;
   char **keys = DiskLib_DBEnum(source);
   DiskLibError err = DISKLIBERR_SUCCESS;
   // The loop runs to its end even after an error because it also frees the keys; an error just
   // stops the reading and staging.
   for (char **k = keys; k != NULL && *k != NULL; k++) {
      char *value = NULL;
      if (DiskLib_IsSuccess(err)) {
         err = DiskLib_DBGet(source, *k, &value);
         if (DiskLib_IsSuccess(err) && value != NULL) {
            DiskLinkDDBStage(link, *k, value);
         }
         if (!DiskLib_IsSuccess(err)) {
            Log(LGPFX "Could not copy database entry '%s': %s.\n", *k,
                DiskLib_Err2StringEnglish(err));
         }
      }
      free(value);
      free(*k);
   }
   free(keys);
   if (DiskLib_IsSuccess(err)) {
      err = DiskLinkDDBCommit(link);
      if (!DiskLib_IsSuccess(err)) {
         Log(LGPFX "Could not write the database: %s.\n", DiskLib_Err2StringEnglish(err));
      }
   }
   return err;
}

// Serves both the clone and the monolithic sparse grow. The steps run while err is a success:
// check the source, fit the parameter, create, reopen, compare sizes, copy the database, copy the
// data. dest is changed: its adapter type and, unless trusted, its capacity. The source stays
// open; after a failure, a disk that was created is closed and unlinked.
DiskLibError
DiskLibCloneGrow(DiskHandle source, DiskLibCreateParam *dest, DiskLibProgressFunc progress,
                 void *progressData, Bool trustCapacity)
{
   if (!DiskLibIsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (!DiskLibHandleIsValid(source) || dest == NULL) {
      Log(LGPFX "Invalid handle\n");
      return DISKLIBERR_INVAL;
   }
   if (dest->type < CREATETYPE_CUSTOM || dest->type > CREATETYPE_LAST) {
      Log(LGPFX "Invalid type (%d)\n", dest->type);
      return DISKLIBERR_INVAL;
   }
   // The new disk is reopened with the ring it was created with, so the ring comes from dest and
   // not from the source.
   KeySafeUserRing *ring = dest->cryptoType != NULL ? dest->cryptoType->userRing : NULL;
   CloneProgressState state = { progress, progressData, TRUE, FALSE, 0 };
   // Guards the unlink at the end: a failure before a successful creation deletes nothing,
   // whatever file may stand under that name.
   Bool created = FALSE;
   DiskHandle dh = NULL;
   const char *name = NULL;
   DiskLibInfo *info = NULL;
   DiskLibError err = DiskLib_GetInfo(source, &info);
   // A parent ID here means that the open chain stops short of its root. The copy would lack the
   // data below and still claim to have no parent.
   if (DiskLib_IsSuccess(err) && info->parentCID != DISKLIB_CID_NOPARENT) {
      err = DISKLIBERR_PARTIALCHAIN;
   }
   if (DiskLib_IsSuccess(err)) {
      char *adapter = NULL;
      // An adapter type recorded in the source replaces the caller's, in line with the database
      // entries copied later; the caller's value serves when there is none.
      if (DiskLib_IsSuccess(DiskLib_DBGet(source, "adapterType", &adapter)) && adapter != NULL) {
         dest->adapterType = DiskLibStr2AdapterType(adapter);
      }
      free(adapter);
      err = CloneCapacity(dest, info->capacity, trustCapacity);
   }
   if (DiskLib_IsSuccess(err)) {
      err = DiskLib_Create(dest, DiskLibCloneProgress, &state);
      created = DiskLib_IsSuccess(err);
   }
   if (created) {
      name = CreatedName(dest);
      // Just the lowest bit counts: 1 and 3 choose a buffered open, 0 and 2 do not.
      uint32_t flags = (diskLibMiscOptions.bufferedMigrate & 1) != 0 ? DISKLIB_OPEN_BUFFERED : 0;
      err = DiskLib_Open(name, flags, ring, &dh);
   }
   if (DiskLib_IsSuccess(err)) {
      DiskLibInfo *dinfo = NULL;
      err = DiskLib_GetInfo(dh, &dinfo);
      // Compares the size read back from the created disk, which also catches a trusted capacity
      // that is too small. A larger destination is accepted.
      if (DiskLib_IsSuccess(err) && dinfo->capacity < info->capacity) {
         Log(LGPFX "The destination disk isn't large enough: %" PRIu64 " < %" PRIu64 "\n",
             dinfo->capacity, info->capacity);
         err = DISKLIBERR_RAWTOOSMALL;
      }
      DiskLib_FreeInfo(dinfo);
   }
   if (DiskLib_IsSuccess(err)) {
      // Lasts for the copy; DiskLibCloneDone returns the handle to normal usage.
      err = DiskLib_SetPerformanceHint(dh, DISKLIB_LARGE_OP_USAGE);
   }
   if (DiskLib_IsSuccess(err)) {
      // Goes before the data because both copy routines close the destination. An entry that
      // creation also wrote, such as adapterType, takes the source's value.
      err = CopyDatabase(source, dh);
   }
   if (DiskLib_IsSuccess(err)) {
      // Kept in locals because info is freed before the copy starts; clearing the pointer keeps
      // the failure path from freeing it again.
      uint32_t cid = info->CID;
      SectorType capacity = info->capacity;
      Bool cluster = DiskLibCreateTypeIsZolt((DiskLibCreateType)dest->type) ||
                     DiskLibCreateTypeIsZolt((DiskLibCreateType)info->createType);
      DiskLib_FreeInfo(info);
      info = NULL;
      // Starts the second half of the bar. Without this switch the copy's total would overwrite
      // base and the bar would start again.
      state.creating = FALSE;
      /* Both copies close the destination when they end. */
      DiskHandle d = dh;
      // With dh cleared, the failure path below does not close the handle a second time.
      dh = NULL;
      err = cluster ? DiskLibCloneDataSync(source, d, DiskLibCloneProgress, &state, cid, capacity)
                    : DiskLibCloneHelper(source, d, DiskLibCloneProgress, &state, cid);
   }
   if (DiskLib_IsSuccess(err)) {
      return err;
   }
   if (dh != NULL) {
      DiskLib_Close(dh);
   }
   // The destination is closed by now, here or by the copy. name still points into dest, which
   // belongs to the caller.
   if (created) {
      DiskLib_Unlink(name, ring);
   }
   DiskLib_FreeInfo(info);
   Log(LGPFX "Failed to clone : %s (%d).\n", DiskLib_Err2StringEnglish(err), (int)err);
   return err;
}

DiskLibError
DiskLib_Clone(DiskHandle source, DiskLibCreateParam *dest, DiskLibProgressFunc progress,
              void *progressData)
{
   // FALSE makes the source's capacity replace whatever dest carries, except for a custom layout,
   // which must already match it.
   return DiskLibCloneGrow(source, dest, progress, progressData, FALSE);
}

/* Forces a file's data to stable storage; FALSE with errno on failure. */
static Bool
SyncFile(const char *path)
{
   int fd = open(path, O_RDWR);
   if (fd < 0) {
      return FALSE;
   }
   // fsync works on the file, not just on writes made through this descriptor, so a fresh one is
   // enough after the disk handle is closed.
   Bool ok = fsync(fd) == 0;
   // close may change errno, and the caller builds its error from it, so the value left by fsync
   // is carried over the call.
   int e = errno;
   close(fd);
   errno = e;
   return ok;
}

/* Points the copy's descriptor at its final name, syncs it and renames it over fileName. */
static DiskLibError
ReplaceWithCopy(const char *tmpName, const char *fileName, KeySafeUserRing *userRing)
{
   DiskHandle h = NULL;
   DiskLibError err = DiskLib_Open(tmpName, DISKLIB_OPEN_NOIO, userRing, &h);
   if (DiskLib_IsSuccess(err)) {
      DiskChainInfo *ci = NULL;
      err = chainInterface.GetInfo(h->hdr, &ci);
      if (DiskLib_IsSuccess(err)) {
         // The copy is one link with one extent, which still carries the temporary name. Left as
         // it is, the descriptor would refer to a file that the rename takes away.
         ExtentInfo *ei = ci->linkInfo[0]->extentInfo[0];
         char *base = NULL;
         File_GetPathName(fileName, NULL, &base);
         // ci takes over the new string and frees it with the rest, so the old one has to be freed
         // here.
         free(ei->fileName);
         ei->fileName = base;
         err = chainInterface.SetInfo(h->hdr, ci);
         chainInterface.FreeInfo(ci);
      }
      DiskLib_Close(h);
   }
   if (DiskLib_IsSuccess(err) && !SyncFile(tmpName)) {
      err = DiskLib_MakeErrorFromErrno(errno);
   }
   /* One step: the old disk stays whole until the synced copy replaces it. */
   if (DiskLib_IsSuccess(err) && rename(tmpName, fileName) != 0) {
      err = DiskLib_MakeErrorFromErrno(errno);
   }
   // The rename is the last step, so after a failure the disk at fileName is still the old one and
   // just the copy is removed.
   if (!DiskLib_IsSuccess(err)) {
      Log("Failed to renamed temporary disk: %s (%d).\n", DiskLib_Err2StringEnglish(err),
          (int)err);
      File_UnlinkIfExists(tmpName);
   }
   return err;
}

// Takes over handle, which is closed on each return. spaceUsed is in bytes and sizes the free
// space check, since the old file and the copy exist side by side until the rename.
DiskLibError
DiskLibGrowMonoSparse(DiskHandle handle, int adapterType, uint64_t newCapacity,
                      uint64_t spaceUsed, const char *fileName, uint64_t grainSize,
                      KeySafeUserRing *userRing, DiskLibProgressFunc progress,
                      void *progressData)
{
   ASSERT(fileName != NULL && grainSize != 0);
   // Appending to the full name keeps the copy in the disk's own directory; rename cannot move a
   // file to another file system.
   std::string tmp = std::string(fileName) + diskLibMiscOptions.tmpShrinkDefragExtension;
   // Rounds up: with 512-byte sectors, 1025 used bytes count as 3 sectors.
   uint64_t sectors = (spaceUsed + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE;
   if (!DiskLibSpaceSuffices(File_GetFreeSpace(tmp.c_str()), sectors)) {
      DiskLib_Close(handle);
      return DiskLib_MakeError(DISKLIBERR_NOSPACE, 0);
   }
   DiskLibCreateParam cp;
   memset(&cp, 0, sizeof cp);
   cp.adapterType = adapterType;
   cp.type = CREATETYPE_MONOLITHICSPARSE;
   cp.u.monoSparse.fileName = tmp.c_str();
   cp.u.monoSparse.capacity = newCapacity;
   cp.u.monoSparse.grainSize = grainSize;
   // TRUE keeps newCapacity; with FALSE the clone would set it back to the source's size.
   DiskLibError err = DiskLibCloneGrow(handle, &cp, progress, progressData, TRUE);
   DiskLib_Close(handle);
   if (DiskLib_IsSuccess(err)) {
      err = ReplaceWithCopy(tmp.c_str(), fileName, userRing);
   }
   return err;
}

/* The saved database of a disk: keys and their values. */
struct SavedDB {
   // keys[i] belongs to values[i]; SaveDatabase extends both vectors together.
   std::vector<std::string> keys;
   std::vector<std::string> values;
};

static void
SaveDatabase(DiskHandle h, SavedDB *db)
{
   char **keys = DiskLib_DBEnum(h);
   for (char **k = keys; k != NULL && *k != NULL; k++) {
      char *v = NULL;
      // An entry that cannot be read or has no value is left out of both vectors, which keeps
      // their indexes aligned.
      if (DiskLib_IsSuccess(DiskLib_DBGet(h, *k, &v)) && v != NULL) {
         db->keys.push_back(*k);
         db->values.push_back(v);
      }
      free(v);
      free(*k);
   }
   free(keys);
}

/* Builds the new extents of a split or flat disk and lets the chain grow its top link. */
static DiskLibError
GrowThroughChain(DiskHandle handle, const DiskLinkInfo *top, const char *fileName,
                 int adapterType, uint64_t newCapacity, DiskLibProgressFunc progress,
                 void *progressData)
{
   DiskLibExtentCreateParam *extents = NULL;
   int count = 0;
   Bool growExtent = FALSE;
   // Cannot wrap: DiskLib_Grow has refused a capacity that is not above the current one, and
   // rounding only raises it.
   uint64_t added = newCapacity - top->capacity;
   // A monolithic flat disk grows inside its one file. The extent has the full new length, create
   // is FALSE because the file exists, and the offset in bytes marks where the old data ends.
   if (top->createType == CREATETYPE_MONOLITHICFLAT) {
      extents = DiskLibCreateMonoFlatCreateParam(fileName, TRUE, FALSE, newCapacity,
                                                 top->capacity * DISKLIB_SECTOR_SIZE);
      count = 1;
      growExtent = TRUE;
   } else if (top->createType == CREATETYPE_2GBMAXEXTENTSPARSE) {
      // The new members hold just the added sectors and continue the numbering: with 2 extents
      // present, the first new one is numbered 003.
      DiskLibCreateTwoGbSparseCreateParam(added, fileName, top->numExtents,
                                          top->extentInfo[0]->grainSize, &extents, &count);
   } else {
      DiskLibCreateTwoGbFlatCreateParam(added, fileName, top->numExtents, TRUE, &extents,
                                        &count);
   }
   // Wraps the extents for the free space check; the chain gets the list itself.
   DiskLibCreateParam custom;
   memset(&custom, 0, sizeof custom);
   custom.type = CREATETYPE_CUSTOM;
   custom.adapterType = adapterType;
   custom.u.custom.descriptorFile = fileName;
   custom.u.custom.numExtents = count;
   custom.u.custom.extent = extents;
   DiskLibError err = DiskLibCheckFreeSpace(&custom);
   if (DiskLib_IsSuccess(err)) {
      err = chainInterface.Grow(handle->hdr, extents, count, adapterType, growExtent, progress,
                                progressData);
   }
   DiskLibFreeExtentCreateParams(extents, count);
   return err;
}

/* Puts back what the rewritten descriptor lost, then the geometry of the new size. */
static DiskLibError
RestoreAfterGrow(const char *fileName, KeySafeUserRing *userRing, DiskLibInfo *saved,
                 const SavedDB &db, int adapterType)
{
   DiskHandle h = NULL;
   DiskLibError err = DiskLib_Open(fileName, 0, userRing, &h);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "Unable to open disk '%s' : %s (%d).\n", fileName,
          DiskLib_Err2StringEnglish(err), (int)err);
      return err;
   }
   DiskLibInfo *now = NULL;
   err = DiskLib_GetInfo(h, &now);
   if (DiskLib_IsSuccess(err)) {
      // saved still has the size from before the grow. Taking the new one from the reopened disk
      // keeps DiskLibSetInfo from being given the old capacity; the CID and the rest stay as
      // saved.
      saved->capacity = now->capacity;
      DiskLib_FreeInfo(now);
      err = DiskLibSetInfo(h, saved);
      if (!DiskLib_IsSuccess(err)) {
         Log(LGPFX "Unable to set info '%s' : %s (%d).\n", fileName,
             DiskLib_Err2StringEnglish(err), (int)err);
      }
   }
   // The saved entries include the old geometry, so the new geometry has to be set after this
   // loop.
   for (size_t i = 0; DiskLib_IsSuccess(err) && i < db.keys.size(); i++) {
      err = DiskLib_DBSet(h, db.keys[i].c_str(), db.values[i].c_str());
   }
   DiskGeometry geo;
   if (DiskLib_IsSuccess(err)) {
      if (!Geometry_Capacity2CHS((DiskLibAdapterType)adapterType, saved->capacity, &geo)) {
         Log(LGPFX "Invalid disk size of %" PRIu64 " sectors specified\n", saved->capacity);
         err = DISKLIBERR_INVAL;
      } else {
         err = DiskLibSetGeometry(h, &geo, FALSE);
         if (!DiskLib_IsSuccess(err)) {
            Log(LGPFX "Unable to set geometry '%s' : %s (%d).\n", fileName,
                DiskLib_Err2StringEnglish(err), (int)err);
         }
      }
   }
   DiskLib_Close(h);
   return err;
}

// Grows the named disk to capacity sectors. It reads the facts and the database first, picks the
// copy or the chain route, then reopens the disk to restore what was saved. Failures run to one
// tail that closes and frees what is still held.
DiskLibError
DiskLib_Grow(const char *fileName, KeySafeUserRing *userRing, uint64_t capacity,
             DiskLibProgressFunc progress, void *progressData)
{
   if (!DiskLibIsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   if (fileName == NULL) {
      return DISKLIBERR_INVAL;
   }
   DiskHandle handle = NULL;
   DiskLibInfo *info = NULL;
   DiskChainInfo *ci = NULL;
   SavedDB db;
   int adapterType = ADAPTER_IDE;
   DiskLibError err = DiskLib_Open(fileName, 0, userRing, &handle);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "Unable to open disk '%s' : %s (%d).\n", fileName,
          DiskLib_Err2StringEnglish(err), (int)err);
   } else {
      err = DiskLib_GetInfo(handle, &info);
      if (DiskLib_IsSuccess(err)) {
         err = chainInterface.GetInfo(handle->hdr, &ci);
      }
      if (!DiskLib_IsSuccess(err)) {
         Log(LGPFX "Unable to get information for '%s' : %s (%d).\n", fileName,
             DiskLib_Err2StringEnglish(err), (int)err);
      }
   }
   Bool grown = FALSE;
   if (DiskLib_IsSuccess(err)) {
      const DiskLinkInfo *top = ci->linkInfo[0];
      char *adapter = NULL;
      if (DiskLib_IsSuccess(DiskLib_DBGet(handle, "adapterType", &adapter)) && adapter != NULL) {
         adapterType = DiskLibStr2AdapterType(adapter);
      }
      free(adapter);
      SaveDatabase(handle, &db);

      char *typeName = DiskLibCreateType2Str(top->createType);
      char cur[64];
      char want[64];
      DiskLibPrintSize((int64_t)(top->capacity * DISKLIB_SECTOR_SIZE), cur, sizeof cur);
      DiskLibPrintSize((int64_t)(capacity * DISKLIB_SECTOR_SIZE), want, sizeof want);
      Log(LGPFX "Growing disk '%s' : createType = %s\n", fileName, typeName);
      Log(LGPFX "Growing disk '%s' : capacity = %" PRIu64 " sectors - %s\n", fileName,
          top->capacity, cur);
      Log(LGPFX "Growing disk '%s' : new capacity = %" PRIu64 " sectors - %s\n", fileName,
          capacity, want);

      uint64_t newCapacity = capacity;
      // An equal size is refused as well. A smaller one would make the unsigned difference in
      // GrowThroughChain wrap.
      if (capacity <= top->capacity) {
         Log(LGPFX "capacity needs to be bigger than : %" PRIu64 " (%" PRIu64 ")\n.",
             top->capacity, capacity);
         err = DISKLIBERR_INVAL;
      } else if (!DiskLibCreateTypeCanGrow(top->createType)) {
         Log(LGPFX "Grow operation not implemented for createType = %s\n", typeName);
         err = DISKLIBERR_INVAL;
      } else if (top->createType == CREATETYPE_MONOLITHICSPARSE &&
                 (top->isEncrypted || top->hasEncryptedDescriptor)) {
         /* The larger copy would be written in the clear. */
         Log(LGPFX "Growing an encrypted disk is not supported.\n");
         err = DISKLIBERR_NOTSUPPORTED;
      }
      // Sparse disks grow in whole grains: 1000 sectors with a grain of 128 become (1000 + 127) /
      // 128 * 128 = 1024.
      if (DiskLib_IsSuccess(err) && DiskLibCreateTypeIsGrainSparse(top->createType)) {
         uint64_t grain = top->extentInfo[0]->grainSize;
         ASSERT(grain != 0);
         newCapacity = (capacity + grain - 1) / grain * grain;
      }
      if (DiskLib_IsSuccess(err)) {
         if (top->createType == CREATETYPE_MONOLITHICSPARSE) {
            DiskHandle h = handle;
            handle = NULL;   /* closed by the grow */
            err = DiskLibGrowMonoSparse(h, adapterType, newCapacity, info->spaceUsed, fileName,
                                        top->extentInfo[0]->grainSize, userRing, progress,
                                        progressData);
         } else {
            err = GrowThroughChain(handle, top, fileName, adapterType, newCapacity, progress,
                                   progressData);
            // The chain route leaves the handle open. It is closed before RestoreAfterGrow opens
            // the disk again by name.
            DiskLib_Close(handle);
            handle = NULL;
         }
         grown = TRUE;
         if (!DiskLib_IsSuccess(err)) {
            Log(LGPFX "Unable to grow disk '%s' : %s (%d).\n", fileName,
                DiskLib_Err2StringEnglish(err), (int)err);
         }
      }
      free(typeName);
   }
   if (grown && DiskLib_IsSuccess(err)) {
      err = RestoreAfterGrow(fileName, userRing, info, db, adapterType);
   }
   if (handle != NULL) {
      DiskLib_Close(handle);
   }
   DiskLib_FreeInfo(info);
   // top points into ci and is read during the grow, so ci has to live until here.
   chainInterface.FreeInfo(ci);
   if (!DiskLib_IsSuccess(err)) {
      Log(LGPFX "Failed to grow disk '%s' : %s (%d).\n", fileName,
          DiskLib_Err2StringEnglish(err), (int)err);
   }
   return err;
}

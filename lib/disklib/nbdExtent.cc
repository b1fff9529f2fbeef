/*
 * The network block device extent kind ("nbd") around the NBD client, and
 * the client this build has: none, every operation answering
 * NBD_ERR_NOT_IMPLEMENTED without touching its outputs.
 */
#include "disklib/nbdExtent.h"

#include <stdlib.h>
#include <string.h>

#include "aiomgr/aioMgr.h"
#include "disklib/diskLibInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

/* The AIO-manager error type that carries an NBD code above the type bits. */
#define NBD_AIOERR_TYPE 6u

// hdr has to stay the first member: NbdExtentOpen hands out its address as the extent, and
// NbdExtentGet casts that address back. The facts are a snapshot taken at open and are not
// refreshed afterwards.
typedef struct NbdExtent {
   DiskLibObject hdr;
   NbdDiskFacts facts;
   char *path;                  /* owned copy of the extent line */
} NbdExtent;


// With this answer NbdExtentOpen returns before it allocates an extent.
NbdError
NbdClient_Open(const char *, uint32_t, uint32_t, NbdDiskFacts *, DiskLibError *)
{
   return NBD_ERR_NOT_IMPLEMENTED;
}


NbdError
NbdClient_Close(void *, DiskLibError *)
{
   return NBD_ERR_NOT_IMPLEMENTED;
}


NbdError
NbdClient_Read(void *, SectorType, int, struct iovec *, DiskLibError *)
{
   return NBD_ERR_NOT_IMPLEMENTED;
}


NbdError
NbdClient_Write(void *, SectorType, int, struct iovec *, DiskLibError *)
{
   return NBD_ERR_NOT_IMPLEMENTED;
}


// The test is purely textual and looks for the colon after the first '@'. "disk@host:99" passes,
// "a:b@host" does not, and "@:" passes although both names are empty. NULL gives FALSE.
Bool
NbdExtent_IsNbdPath(const char *path)
{
   const char *at = path != NULL ? strchr(path, '@') : NULL;
   return at != NULL && strchr(at + 1, ':') != NULL;
}


/* The disk-library error of a client result. */
static DiskLibError
NbdExtentError(NbdError code, DiskLibError dlErr)
{
   if (code == NBD_ERR_SUCCESS) {
      return DISKLIBERR_SUCCESS;
   }
   // The client's own error is passed through unchanged. It must be a failure, or a failed
   // operation would reach the caller as success.
   if (code == NBD_ERR_DISKLIB) {
      ASSERT(!DiskLib_IsSuccess(dlErr));
      return dlErr;
   }
   return DiskLib_MakeError(DISKLIBERR_NBD, code);
}


// The kind is checked before the cast, so an object of another extent kind is not read as an
// NbdExtent.
static NbdExtent *
NbdExtentGet(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, &nbdExtentInterface);
   return (NbdExtent *)extentObj;
}


// The connection is opened before anything is allocated, so the failure path has nothing to free
// and leaves *newExtentObj NULL.
static DiskLibError
NbdExtentOpen(uint32_t diskOpenFlags, DiskLibPermission, const char *extentLine,
              const char *descBasePath, int32_t topSize, SectorType offset, SectorType size,
              DiskLibCipherCtx *cipherCtx, DiskLibObject **newExtentObj)
{
   ASSERT(extentLine != NULL && descBasePath != NULL && newExtentObj != NULL);
   /* Enciphered NBD disks, or ones at an offset or of a given size, are not made. */
   ASSERT(cipherCtx == NULL && offset == 0 && size == 0);
   *newExtentObj = NULL;
   NbdDiskFacts facts;
   memset(&facts, 0, sizeof facts);
   // Starting from success lets the assertion in NbdExtentError catch a client that answers
   // NBD_ERR_DISKLIB without filling in dlErr.
   DiskLibError dlErr = DISKLIBERR_SUCCESS;
   NbdError code = NbdClient_Open(extentLine, 0, diskOpenFlags, &facts, &dlErr);
   if (code != NBD_ERR_SUCCESS) {
      Log("DISKLIB-NBD: Cannot open %s: %s\n", extentLine, NbdClient_Err2StringEnglish(code));
      return NbdExtentError(code, dlErr);
   }
   NbdExtent *ne = (NbdExtent *)DiskLibExtentAllocObj(&nbdExtentInterface, sizeof(NbdExtent),
                                                      topSize);
   ne->facts = facts;
   ne->path = Util_SafeStrdup(extentLine);
   *newExtentObj = &ne->hdr;
   return DISKLIBERR_SUCCESS;
}


// The extent is freed whatever the client answers. An error return therefore reports a failed
// close, but extentObj is gone and must not be closed again.
static DiskLibError
NbdExtentClose(DiskLibObject *extentObj)
{
   NbdExtent *ne = NbdExtentGet(extentObj);
   DiskLibError dlErr = DISKLIBERR_SUCCESS;
   NbdError code = NbdClient_Close(ne->facts.connection, &dlErr);
   free(ne->path);
   free(ne);
   return NbdExtentError(code, dlErr);
}


// The request goes to the link layer along with this extent; the transfer itself is in
// NbdExtentDoRWv.
static DiskLibError
NbdExtentRWv(DiskLibObject *extentObj, DiskLibObject *linkObj, DiskLibObject *chainObj,
             VMIOVec *iov, CompletionRecord *completionRecord, Token *token)
{
   NbdExtentGet(extentObj);
   ASSERT(linkObj != NULL && chainObj != NULL && iov != NULL && completionRecord != NULL);
   return DiskLinkProcessRWv(linkObj, chainObj, extentObj, iov, completionRecord, HERE, token);
}


// The client call finishes before this returns, yet the result is delivered through the completion
// callback and the return value is DISKLIBERR_ASYNC even after a failure. Callers learn the
// outcome from the completion only.
static DiskLibError
NbdExtentDoRWv(DiskLibObject *extentObj, DiskLibObject *, VMIOVec *iov,
               CompletionRecord *completionRecord)
{
   NbdExtent *ne = NbdExtentGet(extentObj);
   ASSERT(iov != NULL && completionRecord != NULL);
   SafeQueueParam *param = DiskLinkAllocSafeQueueParam(completionRecord, iov->numBytes);
   DiskLibError dlErr = DISKLIBERR_SUCCESS;
   NbdError code = iov->read
      ? NbdClient_Read(ne->facts.connection, iov->startSector, iov->numEntries, iov->entries,
                       &dlErr)
      : NbdClient_Write(ne->facts.connection, iov->startSector, iov->numEntries, iov->entries,
                        &dlErr);
   AIOMgrError aioErr = AIOERR_SUCCESS;
   // An AIO-manager error inside dlErr is recovered by dropping its low 8 bits. Other failures are
   // packed as type 6 in the low four bits with the NBD code above: code 18 gives 6 | 288 = 294. A
   // library error of another category becomes code 19, and its detail is not carried on.
   if (code == NBD_ERR_DISKLIB && DiskLib_ErrorType(dlErr) == DISKLIBERR_IOMGR) {
      aioErr = (AIOMgrError)(dlErr >> 8);
   } else if (code != NBD_ERR_SUCCESS) {
      aioErr = NBD_AIOERR_TYPE | (code << 4);
   }
   DiskLinkSafeQueueCB(param, 0, 0, aioErr);
   return DISKLIBERR_ASYNC;
}


static DiskLibError
NbdExtentGetInfo(DiskLibObject *extentObj, ExtentInfo **out)
{
   NbdExtent *ne = NbdExtentGet(extentObj);
   ASSERT(out != NULL);
   *out = DiskLibExtentNewInfo(ne->path, (SectorType)(uint32_t)ne->facts.length,
                               ne->facts.spaceUsed, TYPE_NBD);
   return DISKLIBERR_SUCCESS;
}


// Only the name is taken from info; the helper gets the address of the owned path so that it can
// replace the string.
static DiskLibError
NbdExtentSetInfo(DiskLibObject *extentObj, const ExtentInfo *info)
{
   NbdExtent *ne = NbdExtentGet(extentObj);
   DiskLibExtentTakeInfoName(&ne->path, info);
   return DISKLIBERR_SUCCESS;
}


static DiskLibError
NbdExtentGetLegacyInfo(DiskLibObject *extentObj, LegacyInfo **out)
{
   NbdExtent *ne = NbdExtentGet(extentObj);
   ASSERT(out != NULL);
   // The block is zero-filled, so fields not set below read as 0. It passes to the caller, and the
   // extent keeps no pointer to it.
   LegacyInfo *info = (LegacyInfo *)Util_SafeCalloc(1, sizeof *info);
   info->numDisks = 1;
   info->diskNum = 0;
   // Going through uint32_t keeps a capacity with its top bit set from being sign-extended into
   // the 64-bit sector count.
   info->totalCapacity = info->singleDiskSize = (SectorType)(uint32_t)ne->facts.capacity;
   info->generation = 1;
   info->toolsVersion = 1;
   info->virtualHWVersion = 4;
   info->adapterType = ADAPTER_BUSLOGIC;
   info->isChild = FALSE;
   info->u.root.cylinders = ne->facts.cylinders;
   info->u.root.heads = ne->facts.heads;
   info->u.root.sectors = ne->facts.sectors;
   *out = info;
   return DISKLIBERR_SUCCESS;
}


// NbdExtentDoRWv has the client's answer before it returns, so there is no client call left to
// wait for.
static Bool
NbdExtentWait(DiskLibObject *extentObj)
{
   NbdExtentGet(extentObj);
   return FALSE;
}


// The initializers are positional, so their order must match the members of ExtentInterface, with
// the macro standing for slots 13 to 19.
const ExtentInterface nbdExtentInterface = {
   "nbd",
   NbdExtentOpen,
   NbdExtentClose,
   NbdExtentRWv,
   NbdExtentDoRWv,
   DoNothingExtentIsCreateParamValid,
   DoNothingExtentCreateSpaceRequired,
   DoNothingExtentCreate,
   DoNothingExtentWriteDescriptorLine,
   DoNothingExtentGetExtentLine,
   DoNothingExtentEmbeddedDescriptorOffset,
   NbdExtentGetInfo,
   NbdExtentSetInfo,
   DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19,
   NbdExtentGetLegacyInfo,
   DoNothingExtentSetLegacyInfo,
   NbdExtentWait,
   DoNothingExtentSetPerformanceHint,
   DoNothingExtentFlushMetadata,
   DoNothingExtentGetAllocatedSize,
};

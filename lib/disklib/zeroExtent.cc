/*
 * The zero extent: a run of disk sectors without backing store.  Reads give
 * zeros and writes are dropped; every request completes before DoRWv
 * returns.  Descriptor form: ZERO and nothing more.
 */
#include "disklib/diskLib.h"

#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Serves a stretch of disk that holds no data, with no state beyond the common object header. A
// request enters at ZeroExtentRWv, which passes it to DiskLinkProcessRWv with its link and chain,
// while ZeroExtentDoRWv handles a vector and reports to the completion record. The table at the
// end binds these functions to the extent interface and fills operations that have no meaning here
// with shared defaults.
typedef struct ZeroExtent {
   DiskLibObject hdr;
} ZeroExtent;

// Only topSize and newExtentObj are used; with no file behind the extent, flags, paths and cipher
// context have no bearing.
static DiskLibError
ZeroExtentOpen(uint32_t, DiskLibPermission, const char *, const char *, int32_t topSize,
               SectorType, SectorType, DiskLibCipherCtx *, DiskLibObject **newExtentObj)
{
   ASSERT(newExtentObj != NULL);
   *newExtentObj = DiskLibExtentAllocObj(&zeroExtentInterface, sizeof(ZeroExtent), topSize);
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
ZeroExtentClose(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, &zeroExtentInterface);
   // The object is the single allocation made in ZeroExtentOpen, so nothing else has to be
   // released.
   free(extentObj);
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
ZeroExtentRWv(DiskLibObject *extentObj, DiskLibObject *linkObj, DiskLibObject *chainObj,
              VMIOVec *iov, CompletionRecord *completionRecord, Token *token)
{
   DiskLibExtentCheckObj(extentObj, &zeroExtentInterface);
   ASSERT(linkObj != NULL && chainObj != NULL && iov != NULL && completionRecord != NULL);
   return DiskLinkProcessRWv(linkObj, chainObj, extentObj, iov, completionRecord, HERE, token);
}

static DiskLibError
ZeroExtentDoRWv(DiskLibObject *extentObj, DiskLibObject *, VMIOVec *iov,
                CompletionRecord *completionRecord)
{
   DiskLibExtentCheckObj(extentObj, &zeroExtentInterface);
   ASSERT(iov != NULL && completionRecord != NULL);

   if (iov->read) {
      // Buffers are cleared by their own iov_len, while the record is credited with numBytes. The
      // two agree when numBytes is the sum, such as 1536 for entries of 512 and 1024.
      for (int i = 0; i < iov->numEntries; i++) {
         ASSERT(iov->entries[i].iov_base != NULL);
         memset(iov->entries[i].iov_base, 0, iov->entries[i].iov_len);
      }
   } else {
      Log("Writing to Zero extent!\n");
   }
   // A dropped write is also credited in full. The result travels through the record, so the
   // return value is ASYNC although the work is already done.
   DiskLinkCompletionRecordUpdate(completionRecord, iov->numBytes, DISKLIBERR_SUCCESS);
   return DISKLIBERR_ASYNC;
}

static void
ZeroExtentWriteDescriptorLine(const DiskLibExtentCreateParam *ecp, const char *descDirectory,
                              char **line)
{
   ASSERT(ecp != NULL && descDirectory != NULL && line != NULL);
   *line = Util_SafeStrdup("ZERO\n");
}

static DiskLibError
ZeroExtentGetInfo(DiskLibObject *extentObj, ExtentInfo **out)
{
   DiskLibExtentCheckObj(extentObj, &zeroExtentInterface);
   ASSERT(out != NULL);
   // Zeroed memory leaves every field but the type at zero or NULL.
   ExtentInfo *info = (ExtentInfo *)Util_SafeCalloc(1, sizeof *info);
   info->extentType = TYPE_ZERO;
   *out = info;
   return DISKLIBERR_SUCCESS;
}

static Bool
ZeroExtentWait(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, &zeroExtentInterface);
   // No request is left pending, so there is nothing to wait for.
   return FALSE;
}

// The entries are matched by position. The name is slot 0 and SetInfo slot 12, which is why the
// default macro starts at 13; an entry added or removed before it shifts all that follow.
const ExtentInterface zeroExtentInterface = {
   "Zero",
   ZeroExtentOpen,
   ZeroExtentClose,
   ZeroExtentRWv,
   ZeroExtentDoRWv,
   DoNothingExtentIsCreateParamValid,
   DoNothingExtentCreateSpaceRequired,
   DoNothingExtentCreate,
   ZeroExtentWriteDescriptorLine,
   DoNothingExtentGetExtentLine,
   DoNothingExtentEmbeddedDescriptorOffset,
   ZeroExtentGetInfo,
   DoNothingExtentSetInfo,
   DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19,
   DoNothingExtentGetLegacyInfo,
   DoNothingExtentSetLegacyInfo,
   ZeroExtentWait,
   DoNothingExtentSetPerformanceHint,
   DoNothingExtentFlushMetadata,
   DoNothingExtentGetAllocatedSize,
};

/*
 * The fixed image extent, read-only: the disk's sectors in order, then a
 * 512-byte footer whose Current Size gives the capacity.  A footer claiming
 * more sectors than lie before it is refused at open, so every read the
 * link sends stays in front of the footer.
 */
#include "disklib/vpcExtent.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "disklib/diskLibInt.h"
#include "file/iovector.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Serves reads from an image whose disk sector n lies at file sector n, so no block lookup is
// needed. The open and the probe share one footer loader, which means a file is recognised by the
// same checks that later admit it. An opened extent is a plain VpcImage that owns the file handle
// and the footer until close. A read goes from RWv to the link, marked HERE, and comes back
// through DoRWv, which queues it on the file; writes end in RWv.
#define LOGPREFIX "DISKLIB-VPCFLAT: "

// The offsets count from the start of the footer, which is the last 512 bytes of the file, not
// from the start of the file.
enum {
   VPC_FOOTER_BYTES = 512,
   VPC_FOOTER_COOKIE = 0,
   VPC_FOOTER_ORIGINAL_SIZE = 40,
   VPC_FOOTER_CURRENT_SIZE = 48,
   VPC_FOOTER_DISK_TYPE = 60,
   VPC_DISK_TYPE_FIXED = 2,
};

// The cast relies on hdr being the first member of VpcImage. The object is checked against this
// interface before it is used as one.
static VpcImage *
VpcFlatGet(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, &vpcFlatExtentInterface);
   return (VpcImage *)extentObj;
}

/* Reads and checks the footer; *footer is owned by the caller on success only. */
static DiskLibError
VpcFlatLoadFooter(AIOHandle handle, uint8_t **footer, uint64_t *fileSize, SectorType *capacity,
                  const char **reason)
{
   DiskLibError err = VpcUtilFileSize(handle, fileSize);
   if (!DiskLib_IsSuccess(err)) {
      *reason = "Failed to determine file size.";
      return err;
   }
   // Must come before the subtractions below: the sizes are unsigned, so a 511-byte file minus 512
   // would wrap to a huge offset.
   if (*fileSize < VPC_FOOTER_BYTES) {
      *reason = "File too small.";
      return DISKLIBERR_INVAL;
   }
   uint8_t *p = (uint8_t *)Util_SafeMalloc(VPC_FOOTER_BYTES);
   err = VpcUtil_RWBlock(handle, VPC_FOOTER_BYTES, OP_READ, p, *fileSize - VPC_FOOTER_BYTES);
   if (!DiskLib_IsSuccess(err)) {
      *reason = "Failed to read footer.";
      free(p);
      return err;
   }
   (void)VpcUtil_BE64(p + VPC_FOOTER_ORIGINAL_SIZE);
   // A byte count. The capacity drops a trailing part of a sector, but the limit below is tested
   // on the bytes.
   uint64_t currentSize = VpcUtil_BE64(p + VPC_FOOTER_CURRENT_SIZE);
   // For 300 sectors the file has 154112 bytes and 153600 lie before the footer; a Current Size of
   // 153600 passes and 153601 is refused.
   if (memcmp(p + VPC_FOOTER_COOKIE, "conectix", 8) != 0 ||
       VpcUtil_BE32(p + VPC_FOOTER_DISK_TYPE) != VPC_DISK_TYPE_FIXED ||
       currentSize > *fileSize - VPC_FOOTER_BYTES) {
      *reason = "Failed to load header.";
      free(p);
      return DISKLIBERR_INVALIDDISK;
   }
   *capacity = currentSize / DISKLIB_SECTOR_SIZE;
   *footer = p;
   return DISKLIBERR_SUCCESS;
}

Bool
VpcFlat_IsVpcFlat(AIOHandle aioHandle, Bool *flag1, Bool *flag2)
{
   // Stays NULL when the load fails, so the free below covers both outcomes. The probe keeps
   // nothing and leaves the caller's handle open.
   uint8_t *footer = NULL;
   uint64_t fileSize;
   SectorType capacity;
   const char *reason;
   Bool valid =
      DiskLib_IsSuccess(VpcFlatLoadFooter(aioHandle, &footer, &fileSize, &capacity, &reason));
   free(footer);
   return VpcUtilProbeAnswer(valid, flag1, flag2);
}

// Checks everything that can fail before the record is allocated, so the failure path has no
// half-built extent to undo.
static DiskLibError
VpcFlatExtentOpen(uint32_t diskOpenFlags, DiskLibPermission, const char *extentLine,
                  const char *descBasePath, int32_t topSize, SectorType offset, SectorType size,
                  DiskLibCipherCtx *cipherCtx, DiskLibObject **newExtentObj)
{
   ASSERT(newExtentObj != NULL && topSize >= 1);
   std::string path;
   AIOHandle handle = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   const char *reason = "";
   const char *what;
   uint8_t *footer = NULL;
   uint64_t fileSize = 0;
   SectorType capacity = 0;
   // Declared up here without an initialiser because C++ does not allow a goto to jump over an
   // initialised variable.
   VpcImage *img;

   // A failure here leaves no file open, so this path goes to fail without closing a handle.
   if (!VpcUtilOpenFile(extentLine, descBasePath, diskOpenFlags, cipherCtx, LOGPREFIX, &path,
                        &handle, &err, &reason, &what)) {
      goto fail;
   }
   err = VpcFlatLoadFooter(handle, &footer, &fileSize, &capacity, &reason);
   // A smaller size is accepted, and 0 always is. The record still gets the image's own capacity,
   // not the requested size.
   if (DiskLib_IsSuccess(err) && size > capacity) {
      err = DISKLIBERR_INVALIDDISK;
      reason = "Size of extent in descriptor file larger than real size.";
   }
   if (!DiskLib_IsSuccess(err)) {
      // From here the handle is open but not yet owned by a record, so it has to be closed by
      // hand.
      AIOMgr_Close(handle);
      goto fail;
   }

   img = (VpcImage *)DiskLibExtentAllocObj(&vpcFlatExtentInterface, sizeof *img, topSize);
   // Handle and footer now belong to the record; freeing either here as well would release it
   // twice at close.
   VpcUtilInitImage(img, path, descBasePath, handle, fileSize, offset, footer, diskOpenFlags,
                    capacity);
   *newExtentObj = &img->hdr;
   return DISKLIBERR_SUCCESS;

fail:
   // The path is empty if the open failed before a name was worked out; the raw extent line is
   // logged then.
   Log(LOGPREFIX "\"%s\" : failed to %s (%d): %s\n", path.empty() ? extentLine : path.c_str(),
       what, (int)err, reason);
   // NULL unless the footer passed its checks and the requested size was then too large.
   free(footer);
   return err;
}

// The shared fields are released first because they are reached through the record freed after
// them.
static DiskLibError
VpcFlatExtentClose(DiskLibObject *extentObj)
{
   VpcImage *img = VpcFlatGet(extentObj);
   VpcUtilCloseImage(img);
   free(img);
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
VpcFlatExtentRWv(DiskLibObject *extentObj, DiskLibObject *linkObj, DiskLibObject *chainObj,
                 VMIOVec *iov, CompletionRecord *completionRecord, Token *token)
{
   VpcFlatGet(extentObj);
   ASSERT(iov != NULL && completionRecord != NULL);
   if (!iov->read) {
      /* The link expects ASYNC from every extent: the refusal goes through the record. */
      DiskLinkCompletionRecordUpdate(completionRecord, iov->numBytes, DISKLIBERR_RDONLY);
      IOV_Free(iov);
      return DISKLIBERR_ASYNC;
   }
   // The fixed image holds all its sectors, so the answer is HERE for the whole request and the
   // parent is not consulted.
   return DiskLinkProcessRWv(linkObj, chainObj, extentObj, iov, completionRecord, HERE, token);
}

static DiskLibError
VpcFlatExtentDoRWv(DiskLibObject *extentObj, DiskLibObject *, VMIOVec *iov,
                   CompletionRecord *completionRecord)
{
   VpcImage *img = VpcFlatGet(extentObj);
   ASSERT(iov != NULL && completionRecord != NULL && iov->read);
   SafeQueueParam *param = DiskLinkAllocSafeQueueParam(completionRecord, iov->numBytes);
   // The data starts at byte 0 of the file, so the start sector times the sector size is the file
   // position: sector 7 is read from byte 3584. DiskLinkSafeQueueCB gets param and reports to the
   // completion record.
   AIOMgrError aioErr = AIOMgr_Queue(img->aioHandle, iov->entries, iov->numEntries, OP_READ,
                                     iov->startSector * DISKLIB_SECTOR_SIZE, iov->numBytes, 0,
                                     DiskLinkSafeQueueCB, param);
   ASSERT(AIOMgr_ErrorType(aioErr) == AIOERR_ASYNC);
   return DISKLIBERR_ASYNC;
}

static DiskLibError
VpcFlatExtentGetInfo(DiskLibObject *extentObj, ExtentInfo **out)
{
   return VpcUtilGetInfo(VpcFlatGet(extentObj), TYPE_VPCFLAT, out);
}

static DiskLibError
VpcFlatExtentSetInfo(DiskLibObject *extentObj, const ExtentInfo *info)
{
   return VpcUtilSetInfo(VpcFlatGet(extentObj), info);
}

static DiskLibError
VpcFlatExtentGetLegacyInfo(DiskLibObject *extentObj, LegacyInfo **out)
{
   return VpcUtilGetLegacyInfo(VpcFlatGet(extentObj), out);
}

static Bool
VpcFlatExtentWait(DiskLibObject *extentObj)
{
   return AIOMgr_Wait(VpcFlatGet(extentObj)->aioHandle, 0, NULL);
}

// The entries are matched by position, so they must keep the order of the ExtentInterface members.
// The slots macro stands for several entries.
const ExtentInterface vpcFlatExtentInterface = {
   "vpcFlat",
   VpcFlatExtentOpen,
   VpcFlatExtentClose,
   VpcFlatExtentRWv,
   VpcFlatExtentDoRWv,
   DoNothingExtentIsCreateParamValid,
   DoNothingExtentCreateSpaceRequired,
   DoNothingExtentCreate,
   DoNothingExtentWriteDescriptorLine,
   DoNothingExtentGetExtentLine,
   DoNothingExtentEmbeddedDescriptorOffset,
   VpcFlatExtentGetInfo,
   VpcFlatExtentSetInfo,
   DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19,
   VpcFlatExtentGetLegacyInfo,
   DoNothingExtentSetLegacyInfo,
   VpcFlatExtentWait,
   DoNothingExtentSetPerformanceHint,
   DoNothingExtentFlushMetadata,
   NULL,
};

/*
 * The dynamic image extent, read-only.  The file starts with a copy of the
 * footer (sector 0) and the dynamic header (sectors 1-2); the block table
 * follows at byte 1536, one big-endian uint32 per 2 MiB block: the block's
 * first file sector, or 0xFFFFFFFF when the block was never written.  An
 * allocated block is one sector of bitmap (bit i, most significant bit
 * first, set when data sector i holds data) and then its 4096 sectors.
 *
 * Unallocated blocks belong to the parent link; sectors whose bitmap bit is
 * clear read as zeros.  Bitmaps are loaded on first use and kept to close.
 *
 * The header is trusted only as far as it was checked at open: the table
 * must lie in the file, cover the capacity, sit at byte 1536, and the
 * block size must be 2 MiB, so every block index a request reaches has an
 * entry.
 */
#include "disklib/vpcExtent.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "disklib/diskLibInt.h"
#include "file/iovector.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

#define LOGPREFIX "DISKLIB-VPCSPARSE: "

enum {
   VPC_HEADER_BYTES = 1024,
   VPC_BAT_OFFSET = 1536,
   VPC_BLOCK_SECTORS = 4096,
   VPC_BLOCK_BYTES = VPC_BLOCK_SECTORS * DISKLIB_SECTOR_SIZE,
   VPC_UNALLOCATED = 0xFFFFFFFFu,
};

/* Field offsets in the first 1024 bytes. */
enum {
   VPC_FOOTER_COOKIE = 0,
   VPC_FOOTER_ORIGINAL_SIZE = 40,
   VPC_FOOTER_CURRENT_SIZE = 48,
   VPC_DYN_COOKIE = 512,
   VPC_DYN_TABLE_OFFSET = 528,
   VPC_DYN_MAX_ENTRIES = 540,
   VPC_DYN_BLOCK_SIZE = 544,
};

typedef enum VpcSparseBlockState {
   VPC_BLOCK_UNALLOCATED = 0,
   VPC_BLOCK_UNLOADED = 1,
   VPC_BLOCK_LOADED = 2,
} VpcSparseBlockState;

typedef struct VpcBatEntry {
   uint32_t sector;             /* first file sector of the block */
   uint8_t *bitmap;             /* owned 512 bytes, NULL until loaded */
} VpcBatEntry;

typedef struct VpcSparseExtent {
   VpcImage img;
   uint32_t blockSize;          /* sectors */
   uint32_t numEntries;
   VpcBatEntry *bat;
} VpcSparseExtent;

static VpcSparseExtent *
VpcSparseGet(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, &vpcSparseExtentInterface);
   return (VpcSparseExtent *)extentObj;
}

/* The checked facts of a dynamic image's header. */
typedef struct VpcSparseHeader {
   uint8_t *raw;                /* owned VPC_HEADER_BYTES */
   uint64_t fileSize;
   uint32_t numEntries;
   SectorType capacity;
} VpcSparseHeader;

/* Reads and checks the header; on failure nothing is left allocated. */
static DiskLibError
VpcSparseLoadHeader(AIOHandle handle, VpcSparseHeader *h, const char **reason)
{
   DiskLibError err = VpcUtilFileSize(handle, &h->fileSize);
   if (!DiskLib_IsSuccess(err)) {
      *reason = "Failed to determine file size.";
      return err;
   }
   if (h->fileSize < VPC_HEADER_BYTES) {
      *reason = "File too small.";
      return DISKLIBERR_INVAL;
   }
   h->raw = (uint8_t *)Util_SafeMalloc(VPC_HEADER_BYTES);
   err = VpcUtil_RWBlock(handle, VPC_HEADER_BYTES, OP_READ, h->raw, 0);
   if (!DiskLib_IsSuccess(err)) {
      *reason = "Failed to read header.";
      free(h->raw);
      h->raw = NULL;
      return err;
   }
   const uint8_t *p = h->raw;
   h->numEntries = VpcUtil_BE32(p + VPC_DYN_MAX_ENTRIES);
   (void)VpcUtil_BE64(p + VPC_FOOTER_ORIGINAL_SIZE);
   uint64_t currentSize = VpcUtil_BE64(p + VPC_FOOTER_CURRENT_SIZE);
   h->capacity = currentSize / DISKLIB_SECTOR_SIZE;
   uint64_t tableOffset = VpcUtil_BE64(p + VPC_DYN_TABLE_OFFSET);
   uint32_t blockSize = VpcUtil_BE32(p + VPC_DYN_BLOCK_SIZE);

   /* 64-bit sums: entries are below 2^32, so neither product can wrap. */
   Bool valid = memcmp(p + VPC_FOOTER_COOKIE, "conectix", 8) == 0 &&
                memcmp(p + VPC_DYN_COOKIE, "cxsparse", 8) == 0 &&
                tableOffset == VPC_BAT_OFFSET && blockSize == VPC_BLOCK_BYTES &&
                (uint64_t)h->numEntries * VPC_BLOCK_SECTORS >= h->capacity &&
                VPC_BAT_OFFSET + (uint64_t)h->numEntries * 4 <= h->fileSize;
   if (!valid) {
      *reason = "Failed to load header.";
      free(h->raw);
      h->raw = NULL;
      return DISKLIBERR_INVALIDDISK;
   }
   return DISKLIBERR_SUCCESS;
}

Bool
VpcSparse_IsVpcSparse(AIOHandle aioHandle, Bool *flag1, Bool *flag2)
{
   VpcSparseHeader h = {};
   const char *reason;
   Bool valid = DiskLib_IsSuccess(VpcSparseLoadHeader(aioHandle, &h, &reason));
   free(h.raw);
   return VpcUtilProbeAnswer(valid, flag1, flag2);
}

static void
VpcSparseFreeBat(VpcBatEntry *bat, uint32_t numEntries)
{
   if (bat == NULL) {
      return;
   }
   for (uint32_t i = 0; i < numEntries; i++) {
      free(bat[i].bitmap);
   }
   free(bat);
}

static DiskLibError
VpcSparseExtentOpen(uint32_t diskOpenFlags, DiskLibPermission, const char *extentLine,
                    const char *descBasePath, int32_t topSize, SectorType offset,
                    SectorType size, DiskLibCipherCtx *cipherCtx, DiskLibObject **newExtentObj)
{
   ASSERT(newExtentObj != NULL && topSize >= 1);
   std::string path;
   AIOHandle handle = NULL;
   DiskLibError err = DISKLIBERR_SUCCESS;
   const char *reason = "";
   const char *what;
   VpcSparseHeader h = {};
   uint8_t *raw = NULL;
   VpcSparseExtent *ve;

   if (!VpcUtilOpenFile(extentLine, descBasePath, diskOpenFlags, cipherCtx, LOGPREFIX, &path,
                        &handle, &err, &reason, &what)) {
      goto fail;
   }

   err = VpcSparseLoadHeader(handle, &h, &reason);
   if (!DiskLib_IsSuccess(err)) {
      goto failClose;
   }
   if (size > h.capacity) {
      /* The link would send requests past the last block table entry. */
      err = DISKLIBERR_INVALIDDISK;
      reason = "Size of extent in descriptor file larger than real size.";
      goto failClose;
   }

   {
      size_t batBytes = (size_t)h.numEntries * 4;
      raw = (uint8_t *)Util_SafeMalloc(std::max(batBytes, (size_t)1));
      if (batBytes > 0) {
         err = VpcUtil_RWBlock(handle, batBytes, OP_READ, raw, VPC_BAT_OFFSET);
      }
      if (!DiskLib_IsSuccess(err)) {
         reason = "Failed to read block table.";
         goto failClose;
      }
   }

   ve = (VpcSparseExtent *)DiskLibExtentAllocObj(&vpcSparseExtentInterface, sizeof *ve, topSize);
   VpcUtilInitImage(&ve->img, path, descBasePath, handle, h.fileSize, offset, h.raw,
                    diskOpenFlags, h.capacity);
   ve->blockSize = VPC_BLOCK_SECTORS;
   ve->numEntries = h.numEntries;
   ve->bat = (VpcBatEntry *)Util_SafeCalloc(std::max(h.numEntries, 1u), sizeof *ve->bat);
   for (uint32_t i = 0; i < h.numEntries; i++) {
      ve->bat[i].sector = VpcUtil_BE32(raw + 4 * (size_t)i);
   }
   free(raw);
   *newExtentObj = &ve->img.hdr;
   return DISKLIBERR_SUCCESS;

failClose:
   AIOMgr_Close(handle);
fail:
   Log(LOGPREFIX "\"%s\" : failed to %s (%d): %s\n", path.empty() ? extentLine : path.c_str(),
       what, (int)err, reason);
   free(raw);
   free(h.raw);
   return err;
}

static DiskLibError
VpcSparseExtentClose(DiskLibObject *extentObj)
{
   VpcSparseExtent *ve = VpcSparseGet(extentObj);
   VpcUtilCloseImage(&ve->img);
   VpcSparseFreeBat(ve->bat, ve->numEntries);
   free(ve);
   return DISKLIBERR_SUCCESS;
}

static VpcSparseBlockState
VpcSparseBlockStateOf(const VpcSparseExtent *ve, SectorType s)
{
   SectorType k = s / ve->blockSize;
   ASSERT(k < ve->numEntries);
   if (ve->bat[k].sector == VPC_UNALLOCATED) {
      return VPC_BLOCK_UNALLOCATED;
   }
   return ve->bat[k].bitmap != NULL ? VPC_BLOCK_LOADED : VPC_BLOCK_UNLOADED;
}

/*
 * Loads block k's bitmap.  The managers complete before they return, so
 * the load is done inline; a bitmap already stored stays.
 */
static DiskLibError
VpcSparseLoadBitmap(VpcSparseExtent *ve, SectorType k)
{
   uint8_t *bitmap = (uint8_t *)Util_SafeMalloc(DISKLIB_SECTOR_SIZE);
   DiskLibError err = VpcUtil_RWBlock(ve->img.aioHandle, DISKLIB_SECTOR_SIZE, OP_READ, bitmap,
                                      (uint64_t)ve->bat[k].sector * DISKLIB_SECTOR_SIZE);
   if (!DiskLib_IsSuccess(err) || ve->bat[k].bitmap != NULL) {
      free(bitmap);
   } else {
      ve->bat[k].bitmap = bitmap;
   }
   return err;
}

static DiskLibError
VpcSparseExtentRWv(DiskLibObject *extentObj, DiskLibObject *linkObj, DiskLibObject *chainObj,
                   VMIOVec *iov, CompletionRecord *completionRecord, Token *token)
{
   VpcSparseExtent *ve = VpcSparseGet(extentObj);
   ASSERT(iov != NULL && completionRecord != NULL);

   if (!iov->read) {
      /* The link expects ASYNC from every extent: the refusal goes through the record. */
      DiskLinkCompletionRecordUpdate(completionRecord, iov->numBytes, DISKLIBERR_RDONLY);
      IOV_Free(iov);
      return DISKLIBERR_ASYNC;
   }

   while (iov->numSectors > 0) {
      SectorType s = iov->startSector;
      SectorType n = std::min(iov->numSectors, (SectorType)ve->blockSize - s % ve->blockSize);
      VpcSparseBlockState state = VpcSparseBlockStateOf(ve, s);
      if (state == VPC_BLOCK_UNLOADED) {
         DiskLibError err = VpcSparseLoadBitmap(ve, s / ve->blockSize);
         if (!DiskLib_IsSuccess(err)) {
            Log(LOGPREFIX "\"%s\" : failed to load sector map cache entry %d.\n",
                ve->img.backingFile, (int)(s / ve->blockSize));
            VMIOVec *piece = IOV_Split(iov, n, DISKLIB_SECTOR_SIZE);
            DiskLinkCompletionRecordUpdate(completionRecord, piece->numBytes, err);
            IOV_Free(piece);
            continue;
         }
         state = VPC_BLOCK_LOADED;
      }
      VMIOVec *piece = IOV_Split(iov, n, DISKLIB_SECTOR_SIZE);
      DiskLibError err = DiskLinkProcessRWv(linkObj, chainObj, extentObj, piece, completionRecord,
                                            state == VPC_BLOCK_LOADED ? HERE : NOT_HERE, token);
      ASSERT(err == DISKLIBERR_ASYNC);
   }
   IOV_Free(iov);
   return DISKLIBERR_ASYNC;
}

/* One queued data read: the bitmap clears what the block never held. */
typedef struct VpcSparseRead {
   VMIOVec *piece;              /* owned */
   const uint8_t *bitmap;
   uint32_t firstBit;           /* the piece's first sector within its block */
   SafeQueueParam *param;
} VpcSparseRead;

static void
VpcSparseZeroUnset(const VpcSparseRead *r)
{
   static const uint8_t zeros[DISKLIB_SECTOR_SIZE] = { 0 };
   for (uint64_t i = 0; i < r->piece->numSectors; i++) {
      uint32_t bit = r->firstBit + (uint32_t)i;
      if ((r->bitmap[bit / 8] & (0x80u >> (bit % 8))) == 0) {
         IOV_WriteBufToIovPlus(zeros, sizeof zeros, r->piece->entries, r->piece->numEntries,
                               (size_t)i * DISKLIB_SECTOR_SIZE);
      }
   }
}

static void
VpcSparseReadDone(void *cbData, uint32_t ioRequestId, uint64_t bytes, AIOMgrError aioErr)
{
   VpcSparseRead *r = (VpcSparseRead *)cbData;
   if (AIOMgr_IsSuccess(aioErr) && bytes == r->piece->numBytes) {
      VpcSparseZeroUnset(r);
   }
   SafeQueueParam *param = r->param;
   IOV_Free(r->piece);
   free(r);
   DiskLinkSafeQueueCB(param, ioRequestId, bytes, aioErr);
}

static DiskLibError
VpcSparseExtentDoRWv(DiskLibObject *extentObj, DiskLibObject *, VMIOVec *iov,
                     CompletionRecord *completionRecord)
{
   VpcSparseExtent *ve = VpcSparseGet(extentObj);
   ASSERT(iov != NULL && completionRecord != NULL && iov->read);

   /* A private copy: the pieces are cut from it and outlive nothing of the caller's. */
   VMIOVec *rest = IOV_Duplicate(iov);
   while (rest->numSectors > 0) {
      SectorType s = rest->startSector;
      SectorType n = std::min(rest->numSectors, (SectorType)ve->blockSize - s % ve->blockSize);
      /* RWv hands only blocks whose bitmap it loaded. */
      ASSERT(VpcSparseBlockStateOf(ve, s) == VPC_BLOCK_LOADED);
      const VpcBatEntry *e = &ve->bat[s / ve->blockSize];
      VpcSparseRead *r = (VpcSparseRead *)Util_SafeCalloc(1, sizeof *r);
      r->piece = IOV_Split(rest, n, DISKLIB_SECTOR_SIZE);
      r->bitmap = e->bitmap;
      r->firstBit = (uint32_t)(s % ve->blockSize);
      r->param = DiskLinkAllocSafeQueueParam(completionRecord, r->piece->numBytes);
      uint64_t pos = ((uint64_t)e->sector + 1 + r->firstBit) * DISKLIB_SECTOR_SIZE;
      AIOMgrError aioErr = AIOMgr_Queue(ve->img.aioHandle, r->piece->entries,
                                        r->piece->numEntries, OP_READ, pos, r->piece->numBytes,
                                        0, VpcSparseReadDone, r);
      ASSERT(AIOMgr_ErrorType(aioErr) == AIOERR_ASYNC);
   }
   IOV_Free(rest);
   return DISKLIBERR_ASYNC;
}

static DiskLibError
VpcSparseExtentGetInfo(DiskLibObject *extentObj, ExtentInfo **out)
{
   return VpcUtilGetInfo(&VpcSparseGet(extentObj)->img, TYPE_VPCSPARSE, out);
}

static DiskLibError
VpcSparseExtentSetInfo(DiskLibObject *extentObj, const ExtentInfo *info)
{
   return VpcUtilSetInfo(&VpcSparseGet(extentObj)->img, info);
}

static DiskLibError
VpcSparseExtentGetLegacyInfo(DiskLibObject *extentObj, LegacyInfo **out)
{
   return VpcUtilGetLegacyInfo(&VpcSparseGet(extentObj)->img, out);
}

static Bool
VpcSparseExtentWait(DiskLibObject *extentObj)
{
   return AIOMgr_Wait(VpcSparseGet(extentObj)->img.aioHandle, 0, NULL);
}

const ExtentInterface vpcSparseExtentInterface = {
   "vpcSparse",
   VpcSparseExtentOpen,
   VpcSparseExtentClose,
   VpcSparseExtentRWv,
   VpcSparseExtentDoRWv,
   DoNothingExtentIsCreateParamValid,
   DoNothingExtentCreateSpaceRequired,
   DoNothingExtentCreate,
   DoNothingExtentWriteDescriptorLine,
   DoNothingExtentGetExtentLine,
   DoNothingExtentEmbeddedDescriptorOffset,
   VpcSparseExtentGetInfo,
   VpcSparseExtentSetInfo,
   DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19,
   VpcSparseExtentGetLegacyInfo,
   DoNothingExtentSetLegacyInfo,
   VpcSparseExtentWait,
   DoNothingExtentSetPerformanceHint,
   DoNothingExtentFlushMetadata,
   NULL,
};

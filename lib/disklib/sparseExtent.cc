/*
 * The hosted sparse extent: recognising its header, opening and closing an
 * extent file, and loading its grain metadata.
 *
 * While an extent is open for writing its header says uncleanShutdown = 1;
 * a clean close writes everything queued, syncs the file and only then
 * stores 0, so a 0 on disk always means the tables on disk are complete.
 * An open that found 0 and wrote nothing leaves those tables as they were:
 * its close stores 0 again without the sync.  A read-only open trusts a 0
 * and skips the consistency check.
 *
 * Older "COWD" files have no such mark: every full open checks them, and a
 * read-write open records the verdict in their INCONSISTENT flag and
 * savedGeneration.
 */
#include "disklib/sparseExtent.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "disklib/diskLibInt.h"
#include "disklib/legacyChecker.h"
#include "disklib/sparseCache.h"
#include "disklib/sparseChecker.h"
#include "disklib/sparseUtil.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

#define LOGPREFIX "DISKLIB-SPARSE: "

DiskLibObject sparseNoParentChain;

SparseExtent *
SparseExtentGet(DiskLibObject *extentObj)
{
   ASSERT(extentObj != NULL && extentObj->type == DISKLIB_OBJECT_EXTENT);
   ASSERT(extentObj->iface == &sparseExtentInterface);
   return (SparseExtent *)extentObj;
}

DiskLibError
SparseExtentReadSparseHeader(AIOHandle handle, uint64_t byteOffset, SparseExtentHeader **header)
{
   ASSERT(header != NULL);
   SparseExtentHeader *h = (SparseExtentHeader *)SparseUtil_AlignedCalloc(sizeof *h);
   DiskLibError err = SparseUtil_RWBlock(handle, sizeof h->bytes, OP_READ, h->bytes, byteOffset);
   if (DiskLib_IsSuccess(err) && SparseHdr_MagicNumber(h) != SPARSE_MAGICNUMBER) {
      err = DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   if (!DiskLib_IsSuccess(err)) {
      free(h);
      h = NULL;
   }
   *header = h;
   return err;
}

Bool
SparseExtentIsSparseExtent(AIOHandle handle, SectorType sectorPos, uint64_t *descOffsetBytes,
                           uint64_t *descSizeBytes, SectorType *capacity)
{
   SparseExtentHeader *h = NULL;
   if (sectorPos > UINT64_MAX / DISKLIB_SECTOR_SIZE ||
       !DiskLib_IsSuccess(SparseExtentReadSparseHeader(handle, sectorPos * DISKLIB_SECTOR_SIZE,
                                                       &h))) {
      return FALSE;
   }
   if (descOffsetBytes != NULL) {
      *descOffsetBytes = SparseHdr_DescriptorOffset(h) * DISKLIB_SECTOR_SIZE;
   }
   if (descSizeBytes != NULL) {
      *descSizeBytes = SparseHdr_DescriptorSize(h) * DISKLIB_SECTOR_SIZE;
   }
   if (capacity != NULL) {
      *capacity = SparseHdr_Capacity(h);
   }
   free(h);
   return TRUE;
}

SectorType
SparseExtentGetExtentCapacity(const SparseExtent *extent)
{
   if (extent->header != NULL) {
      return SparseHdr_Capacity(extent->header);
   }
   ASSERT(extent->legacyHeader != NULL);
   return SparseExtentLegacyCapacity(extent->legacyHeader, extent->offset);
}

DiskLibError
SparseExtentCheckNumGTEsPerGT(uint32_t numGTEsPerGT)
{
   /* A table's byte size is kept in 32 bits. */
   return DiskLib_MakeError(numGTEsPerGT != 0 && numGTEsPerGT % 128 == 0 &&
                                  numGTEsPerGT <= UINT32_MAX / 4
                               ? DISKLIBERR_SUCCESS
                               : DISKLIBERR_INVALIDDISK,
                            0);
}

static void
SparseExtentFreeMetaData(SparseExtent *se)
{
   GrainMetaData *md = se->metaData;
   if (md == NULL) {
      return;
   }
   ASSERT(md->busyList == NULL);
   SparseExtentTableChangesExit(&md->tableChanges);
   SparseGTCacheExit(md->gtCache);
   SparseGDCacheExit(md->gdCache);
   free(md);
   se->metaData = NULL;
}

/*
 * Makes every redundant table a copy of its primary (enable) or zeros
 * (disable), then flips the header flag.  The flag is only changed once
 * every table is written.
 */
static DiskLibError
SparseExtentToggleRedundantGrainMetaData(SparseExtent *se, Bool enable)
{
   GrainMetaData *md = se->metaData;
   SparseExtentHeader *h = se->header;
   GTE *buf = (GTE *)SparseUtil_AlignedCalloc(md->gtSizeBytes);
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   for (int32_t i = 0; i < md->gdCache->numGDEs; i++) {
      uint32_t gde = SparseGDCacheGetGDE(md->gdCache, (uint32_t)i);
      ASSERT(gde != 0);
      if (enable) {
         err = SparseUtil_RWGT(se, OP_READ, gde, 1, buf);
         if (!DiskLib_IsSuccess(err)) {
            Log(LOGPREFIX "\"%s\" : toggle grain MD failed to read GT #%d (%d)\n",
                se->backingFile, (int)gde, (int)err);
            break;
         }
      }
      uint32_t rgde = SparseGDCacheGetRGDE(se, (uint32_t)i);
      err = SparseUtil_RWBlock(se->aioHandle, md->gtSizeBytes, OP_WRITE, buf,
                               (uint64_t)rgde * DISKLIB_SECTOR_SIZE);
      if (!DiskLib_IsSuccess(err)) {
         Log(LOGPREFIX "\"%s\" : toggle grain MD failed to write RGT #%d (%d)\n",
             se->backingFile, (int)rgde, (int)err);
         break;
      }
   }
   free(buf);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   uint32_t flags = SparseHdr_Flags(h);
   SparseHdr_SetFlags(h, enable ? flags | SPARSEFLAG_USE_REDUNDANT
                                : flags & ~(uint32_t)SPARSEFLAG_USE_REDUNDANT);
   err = SparseUtil_WriteHeader(se);
   if (!DiskLib_IsSuccess(err)) {
      Log(LOGPREFIX "\"%s\" : ToggleRedundant failed to write header\n", se->backingFile);
      SparseHdr_SetFlags(h, flags);
   }
   return err;
}

static DiskLibError
SparseExtentGrainMetaDataCacheInit(SparseExtent *se)
{
   const char *reason = "";
   DiskLibError err;
   se->metaData = (GrainMetaData *)Util_SafeCalloc(1, sizeof *se->metaData);
   GrainMetaData *md = se->metaData;

   err = SparseGDCacheInit(se);
   if (!DiskLib_IsSuccess(err)) {
      reason = "Failed to initialize GD cache.";
      goto fail;
   }
   md->gtSizeBytes = md->numGTEsPerGT * 4;
   if (md->gdCache->numGDEs > 0) {
      err = SparseGTCacheInit(md);
      if (!DiskLib_IsSuccess(err)) {
         reason = "Failed to initialize GT cache.";
         goto fail;
      }
      SparseExtentTableChangesInit(&md->tableChanges, (uint32_t)md->gdCache->numGDEs);
   }
   if ((se->openFlags & DISKLIB_OPEN_RDONLY) == 0 && se->header != NULL) {
      Bool flag = (SparseHdr_Flags(se->header) & SPARSEFLAG_USE_REDUNDANT) != 0;
      Bool want = diskLibMiscOptions.redundantGrainMetadata;
      if (flag != want && md->gdCache->numGDEs > 0) {
         se->needsSync = TRUE;
         err = SparseExtentToggleRedundantGrainMetaData(se, want);
         if (!DiskLib_IsSuccess(err)) {
            goto fail;
         }
      }
   }
   return err;

fail:
   Log(LOGPREFIX "\"%s\" : Grain MD init failed : %s\n", se->backingFile, reason);
   SparseExtentFreeMetaData(se);
   return err;
}

/* The checker of the file's format; its findings stay NULL when nothing is wrong. */
static DiskLibError
SparseExtentCheckInt(SparseExtent *se, DiskLibConsistencyError *cErr, void **extentPrivate)
{
   *extentPrivate = NULL;
   if (se->legacyHeader != NULL) {
      return LegacyChecker_Check(se, cErr, extentPrivate);
   }
   return SparseChecker_Check(se, cErr, extentPrivate);
}

static void
SparseExtentFreeCheckerPrivate(Bool legacy, void *checkerPrivate)
{
   if (legacy) {
      LegacyChecker_CheckResultsFree(checkerPrivate);
   } else {
      SparseChecker_CheckResultsFree(checkerPrivate);
   }
}

static void
SparseExtentFree(SparseExtent *se)
{
   SparseExtentFreeMetaData(se);
   if (se->aioHandle != NULL) {
      AIOMgr_Close(se->aioHandle);
   }
   free(se->header);
   free(se->legacyHeader);
   DiskLibCipherCtxRelease(se->cipherCtx);
   free(se->backingFile);
   free(se->basePath);
   free(se);
}

void
SparseExtentTakeOver(SparseExtent *se, SparseExtent *from)
{
   ASSERT(se->offset == from->offset && se->openFlags == from->openFlags &&
          se->unbuffered == from->unbuffered);
   while (AIOMgr_Wait(se->aioHandle, 0, NULL)) {
   }
   /* The replaced file's delayed table changes are void: the new file has the data. */
   SparseExtentFreeMetaData(se);
   AIOMgr_Close(se->aioHandle);
   free(se->header);
   free(se->legacyHeader);
   DiskLibCipherCtxRelease(se->cipherCtx);
   se->aioHandle = from->aioHandle;
   se->lastSector = from->lastSector;
   se->metaData = from->metaData;
   se->header = from->header;
   se->legacyHeader = from->legacyHeader;
   se->cipherCtx = from->cipherCtx;
   se->unsyncedWrites = from->unsyncedWrites;
   se->needsSync = TRUE;
   from->aioHandle = NULL;
   from->metaData = NULL;
   from->header = NULL;
   from->legacyHeader = NULL;
   from->cipherCtx = NULL;
   SparseExtentFree(from);
}

/* Reads the sparse header, or failing that the older one. */
static DiskLibError
SparseExtentLoadHeader(SparseExtent *se, const char **reason)
{
   DiskLibError err = SparseExtentReadSparseHeader(se->aioHandle, 0, &se->header);
   if (DiskLib_IsSuccess(err)) {
      if (SparseHdr_Version(se->header) > SPARSE_VERSION_INCOMPAT_FLAGS) {
         *reason = "Unsupported file header version.";
         return DiskLib_MakeError(DISKLIBERR_UNSUPPORTEDDISKVERSION, 0);
      }
      return err;
   }
   *reason = "Failed to load header.";
   Bool isLegacy = FALSE;
   err = SparseExtentLegacyHeaderReadFromHandle(se->aioHandle, &se->legacyHeader, &isLegacy);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   return DiskLib_MakeError(isLegacy ? DISKLIBERR_SUCCESS : DISKLIBERR_INVALIDDISK, 0);
}

static DiskLibError
SparseExtentOpen(uint32_t diskOpenFlags, DiskLibPermission, const char *extentLine,
                 const char *descBasePath, int32_t topSize, SectorType offset, SectorType,
                 DiskLibCipherCtx *cipherCtx, DiskLibObject **newExtentObj)
{
   ASSERT(extentLine != NULL && newExtentObj != NULL && topSize >= 1);
   ASSERT((diskOpenFlags & DISKLIB_OPEN_LOCKED) == 0);
   if (descBasePath == NULL) {
      descBasePath = "";
   }

   const char *unbufMgr = diskLibMiscOptions.defaultUnbufAioMgr;
   DiskLibError err;
   const char *reason = "";
   std::string path;
   AIOHandle handle = NULL;
   AIOMgrError aioErr;
   uint64_t fileSize = 0;
   SparseExtent *se = NULL;
   const char *mgr;
   Bool needsRepair = FALSE;

   const char *nameStart = strchr(extentLine, '"');
   const char *nameEnd = nameStart != NULL ? strrchr(extentLine, '"') : NULL;
   if (nameEnd == NULL || nameEnd == nameStart) {
      err = DiskLib_MakeError(DISKLIBERR_INVAL, 0);
      Log(LOGPREFIX "\"%s\" : failed to parse (%d): %s\n", extentLine, (int)err,
          "Failed to parse backing file name.");
      return err;
   }
   path = DiskLibExtentJoinPath(descBasePath,
                                std::string(nameStart + 1, (size_t)(nameEnd - nameStart - 1)));
   aioErr = DiskLibExtentOpenFile(path.c_str(), diskOpenFlags, LOGPREFIX, &handle, &mgr);
   if (!AIOMgr_IsSuccess(aioErr)) {
      DiskLibSetFailedFileName(path.c_str());
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
      reason = "AIOMgr_Open failed";
      goto fail;
   }

   /* The tail's first word points back at the object. */
   if (topSize < (int32_t)sizeof(void *)) {
      topSize = (int32_t)sizeof(void *);
   }
   se = (SparseExtent *)DiskLibExtentAllocObj(&sparseExtentInterface, sizeof *se, topSize);
   se->aioHandle = handle;
   se->backingFile = Util_SafeStrdup(path.c_str());
   se->basePath = Util_SafeStrdup(descBasePath);
   se->openFlags = diskOpenFlags;
   se->unbuffered = strcasecmp(mgr, unbufMgr) == 0;
   se->chainCapacity = 0;
   se->cipherCtx = DiskLibCipherCtxGrab(cipherCtx);

   err = SparseExtentLoadHeader(se, &reason);
   if (!DiskLib_IsSuccess(err)) {
      goto fail;
   }
   /* Older files have no mark to go by. */
   se->needsSync = se->header == NULL || SparseHdr_UncleanShutdown(se->header) != 0;

   aioErr = AIOMgr_GetSize(handle, &fileSize);
   if (!AIOMgr_IsSuccess(aioErr)) {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
      reason = "Failed to determine file size.";
      goto fail;
   }
   se->lastSector = fileSize / DISKLIB_SECTOR_SIZE;
   se->offset = offset;

   if ((diskOpenFlags & DISKLIB_OPEN_NOIO) != 0) {
      *newExtentObj = &se->hdr;
      return DISKLIBERR_SUCCESS;
   }

   /*
    * The table arithmetic divides by these and sizes the directory from
    * them; a clean read-only open runs no checker, so refuse them here.
    */
   if (se->legacyHeader != NULL) {
      err = SparseExtentLegacyHeaderIsUsable(se->legacyHeader, &reason);
      if (!DiskLib_IsSuccess(err)) {
         goto fail;
      }
   } else if (!DiskLib_IsSuccess(
                 err = SparseExtentCheckNumGTEsPerGT(SparseHdr_NumGTEsPerGT(se->header))) ||
              (uint64_t)SparseHdr_NumGTEsPerGT(se->header) * 4 > fileSize) {
      /* The cache allocates whole tables: one larger than the file is a crafted header. */
      err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
      reason = "Invalid grain table size.";
      goto fail;
   } else {
      /* A grain's bytes and a table's span of sectors must not wrap 64 bits. */
      SectorType g = SparseHdr_GrainSize(se->header);
      if (g < 8 || (g & (g - 1)) != 0 || g > UINT64_MAX / DISKLIB_SECTOR_SIZE ||
          g > UINT64_MAX / SparseHdr_NumGTEsPerGT(se->header) ||
          SparseHdr_Capacity(se->header) >> 32 != 0) {
         err = DiskLib_MakeError(DISKLIBERR_INVALIDDISK, 0);
         reason = "Invalid grain size or capacity.";
         goto fail;
      }
   }

   if ((diskOpenFlags & DISKLIB_OPEN_RDONLY) == 0 || diskLibMiscOptions.sparseOpenForceCheck ||
       se->legacyHeader != NULL || SparseHdr_UncleanShutdown(se->header) != 0) {
      DiskLibConsistencyError cErr;
      memset(&cErr, 0, sizeof cErr);
      void *priv = NULL;
      err = SparseExtentCheckInt(se, &cErr, &priv);
      needsRepair = priv != NULL;
      SparseExtentFreeCheckerPrivate(se->legacyHeader != NULL, priv);
      if (!DiskLib_IsSuccess(err)) {
         reason = "Failed trying to check disk for errors.";
         goto fail;
      }
   }
   if (se->legacyHeader != NULL && (diskOpenFlags & DISKLIB_OPEN_RDONLY) == 0) {
      SparseExtentLegacyUpdateConsistency(se, needsRepair);
   }
   if (needsRepair) {
      err = DiskLib_MakeError(DISKLIBERR_NEEDSREPAIR, 0);
      reason = "Disk needs repair.";
      goto fail;
   }

   /* A disk that cannot be marked in use could later pass as cleanly closed. */
   if ((diskOpenFlags & DISKLIB_OPEN_RDONLY) == 0 && se->header != NULL) {
      SparseHdr_SetUncleanShutdown(se->header, 1);
      err = SparseUtil_WriteHeader(se);
      if (!DiskLib_IsSuccess(err)) {
         Warning(LOGPREFIX "Failed to mark disk as unclean : %s (%d).\n",
                 DiskLib_Err2StringEnglish(err), (int)err);
         SparseHdr_SetUncleanShutdown(se->header, 0);
         reason = "Failed to mark disk as unclean.";
         goto fail;
      }
   }

   err = SparseExtentGrainMetaDataCacheInit(se);
   if (!DiskLib_IsSuccess(err)) {
      reason = "Failed to init meta data cache.";
      goto fail;
   }

   if (offset % se->metaData->grainSize != 0) {
      NOT_TESTED();
   }
   *newExtentObj = &se->hdr;
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);

fail:
   Log(LOGPREFIX "\"%s\" : failed to open (%d): %s\n", path.c_str(), (int)err, reason);
   if (se != NULL) {
      SparseExtentFree(se);
   } else if (handle != NULL) {
      AIOMgr_Close(handle);
   }
   return err;
}

/*
 * Waits until no I/O is outstanding.  A completing grain write records its
 * table change and may queue the table's write, so one wait is not enough.
 */
static void
SparseExtentDrain(SparseExtent *se)
{
   while (AIOMgr_Wait(se->aioHandle, 0, NULL)) {
   }
}

static DiskLibError
SparseExtentClose(DiskLibObject *extentObj)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   DiskLibError err = DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);

   if ((se->openFlags & DISKLIB_OPEN_NOIO) == 0) {
      /* No queued request may outlive the buffers freed below. */
      SparseExtentDrain(se);
   }
   if ((se->openFlags & DISKLIB_OPEN_RDONLY) == 0) {
      if ((se->openFlags & DISKLIB_OPEN_NOIO) == 0) {
         /*
          * Every table change must be on disk before the clean mark is; a
          * table that could not be written leaves the mark set.
          */
         err = SparseExtentFlushAllTableChanges(se, TRUE);
         /* Table writes queued by completions inside the flush's wait. */
         SparseExtentDrain(se);
         if (DiskLib_IsSuccess(err)) {
            err = SparseExtentFlushAllTableChanges(se, TRUE);
         }
      }
      if ((se->openFlags & DISKLIB_OPEN_NOIO) == 0 && DiskLib_IsSuccess(err)) {
         AIOMgrError aioErr = se->needsSync ? AIOMgr_Sync(se->aioHandle)
                                            : AIOMgr_MakeError(AIOERR_SUCCESS, 0);
         if (!AIOMgr_IsSuccess(aioErr)) {
            err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
         } else if (se->header != NULL) {
            SparseHdr_SetUncleanShutdown(se->header, 0);
         }
      }
      if (DiskLib_IsSuccess(err)) {
         err = SparseUtil_WriteHeader(se);
      }
      if (!DiskLib_IsSuccess(err)) {
         Warning(LOGPREFIX "Failed to write out header: %s (%d).\n",
                 DiskLib_Err2StringEnglish(err), (int)err);
      }
   }
   SparseExtentFree(se);
   return err;
}

static DiskLibError
SparseExtentGetInfo(DiskLibObject *extentObj, ExtentInfo **out)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   ASSERT(out != NULL);
   uint64_t size = 0;
   AIOMgrError aioErr = AIOMgr_GetSize(se->aioHandle, &size);
   if (!AIOMgr_IsSuccess(aioErr)) {
      *out = NULL;
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   ExtentInfo *info =
      DiskLibExtentNewInfo(se->backingFile, SparseExtentGetExtentCapacity(se), size, TYPE_SPARSE);
   info->grainSize = se->metaData != NULL ? (uint32_t)se->metaData->grainSize : 0;
   *out = info;
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

static DiskLibError
SparseExtentSetInfo(DiskLibObject *extentObj, const ExtentInfo *info)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   DiskLibExtentTakeInfoName(&se->backingFile, info);
   return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
}

static DiskLibError
SparseExtentCheck(DiskLibObject *extentObj, DiskLibConsistencyError *cErr, void **results)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   ASSERT(results != NULL && *results == NULL);
   Bool legacy = se->legacyHeader != NULL;
   void *priv = NULL;
   DiskLibError err = SparseExtentCheckInt(se, cErr, &priv);
   if (!DiskLib_IsSuccess(err) || priv == NULL) {
      SparseExtentFreeCheckerPrivate(legacy, priv);
      return err;
   }
   SparseCheckResults *r = (SparseCheckResults *)Util_SafeCalloc(1, sizeof *r);
   r->legacy = legacy;
   r->checkerPrivate = priv;
   *results = r;
   return err;
}

static void
SparseExtentCheckResultsFree(void *results)
{
   SparseCheckResults *r = (SparseCheckResults *)results;
   if (r != NULL) {
      SparseExtentFreeCheckerPrivate(r->legacy, r->checkerPrivate);
      free(r);
   }
}

/* Findings the legacy repair can act on; it stops on any other. */
static Bool
LegacyFindingsRepairable(const LegacyCheckerState *s)
{
   return !s->headerErrors && s->ambiguousErr == 0 && (s->unambiguousErr == 0 || s->holes == 0);
}

static DiskLibError
SparseExtentRepair(DiskLibObject *extentObj, void *results)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   SparseCheckResults *r = (SparseCheckResults *)results;
   Bool legacy = se->legacyHeader != NULL;
   if (r == NULL || r->checkerPrivate == NULL) {
      return DiskLib_MakeError(DISKLIBERR_SUCCESS, 0);
   }
   se->needsSync = TRUE;
   if (r->legacy != legacy) {
      Log(LOGPREFIX "\"%s\" : results of the other format's checker.\n", se->backingFile);
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   if (!legacy) {
      return SparseChecker_Repair(se, r->checkerPrivate);
   }
   if ((se->openFlags & DISKLIB_OPEN_RDONLY) != 0 ||
       !LegacyFindingsRepairable((const LegacyCheckerState *)r->checkerPrivate)) {
      Log(LOGPREFIX "\"%s\" : cannot repair with these results.\n", se->backingFile);
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   return LegacyChecker_Repair(se, r->checkerPrivate);
}

typedef struct SparseAllocScan {
   BitVector *bitmap;
   uint32_t bitsPerGrain;
   SectorType firstGrain;        /* the extent's offset in grains */
} SparseAllocScan;

static void
SparseExtentAllocScanFn(SparseExtent *se, uint32_t gdIndex, uint32_t gtIndex, const GTE *gt,
                        void *clientData)
{
   const SparseAllocScan *scan = (const SparseAllocScan *)clientData;
   if (SparseEntryGet(gt, gtIndex) < 2) {
      return;
   }
   uint64_t grain = (uint64_t)gdIndex * se->metaData->numGTEsPerGT + gtIndex + scan->firstGrain;
   uint64_t first = grain * scan->bitsPerGrain;
   ASSERT(first + scan->bitsPerGrain <= scan->bitmap->numBits);
   for (uint32_t i = 0; i < scan->bitsPerGrain; i++) {
      BitVector_SetBit(scan->bitmap, (uint32_t)(first + i), TRUE);
   }
}

/* Sets the bits of every allocated grain, tables read from the file. */
static DiskLibError
SparseExtentGetAllocatedSize(DiskLibObject *extentObj, uint32_t sectorsPerBit,
                             BitVector *bitmap, SectorType *metadataSize)
{
   SparseExtent *se = SparseExtentGet(extentObj);
   if (se->metaData == NULL) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   SectorType grainSize = se->metaData->grainSize;
   ASSERT(bitmap != NULL && sectorsPerBit <= grainSize);
   SparseAllocScan scan;
   scan.bitmap = bitmap;
   scan.bitsPerGrain = sectorsPerBit == 0 ? 1 : (uint32_t)(grainSize / sectorsPerBit);
   scan.firstGrain = se->offset / grainSize;
   DiskLibError err = SparseUtil_ScanNonZeroGTEs(se, SparseExtentAllocScanFn, &scan);
   if (DiskLib_IsSuccess(err) && metadataSize != NULL) {
      *metadataSize = se->header != NULL ? SparseHdr_OverHead(se->header)
                                         : SparseExtentLegacyMetadataSectors(se);
   }
   return err;
}

const ExtentInterface sparseExtentInterface = {
   "sparse",
   SparseExtentOpen,
   SparseExtentClose,
   SparseExtentRWv,
   SparseExtentDoRWv,
   SparseExtentIsCreateParamValid,
   SparseExtentCreateSpaceRequired,
   SparseExtentCreate,
   SparseExtentWriteDescriptorLine,
   SparseExtentGetExtentLine,
   SparseExtentEmbeddedDescriptorOffset,
   SparseExtentGetInfo,
   SparseExtentSetInfo,
   SparseExtentGetFragmentation,
   SparseExtentDefragment,
   SparseExtentShrink,
   SparseExtentGetWorkNeeded,
   SparseExtentCheck,
   SparseExtentRepair,
   SparseExtentCheckResultsFree,
   SparseExtentGetLegacyInfo,
   SparseExtentSetLegacyInfo,
   SparseExtentWait,
   SparseSetPerformanceHint,
   SparseExtentFlushMetadata,
   SparseExtentGetAllocatedSize,
};

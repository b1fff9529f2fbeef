/*
 * The flat extent: a run of disk sectors mapped one to one onto a host file
 * or block device from a fixed sector of it on.  It holds every sector of
 * its range, so every request is done here, enciphered per sector through
 * the link's cipher context when the disk has one.
 *
 * Descriptor form: FLAT "name" backingFileOffset; the name is relative to
 * the descriptor's directory when the file lies in it.
 */
#include "disklib/diskLib.h"

#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "diskgeo/diskgeo.h"
#include "disklib/diskLibInt.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"

// Serves an extent whose sectors lie in one unbroken run of a host file or device, and publishes
// its operations through one interface table. Open parses the descriptor line, opens the file,
// checks that the range fits and only then builds the object that the I/O and info calls work on.
// A request enters at the RWv slot and is handed to the link layer; the DoRWv slot is what queues
// the transfer on the file. Creation needs no object: it opens a handle of its own, writes zeros
// and closes it again. Close comes last, as it frees the object.
#define LOGPREFIX "DISKLIB-FLAT  : "

// hdr must stay the first member: callers hold a pointer to it, and FlatExtentGet casts that
// pointer back to the whole struct. The object owns the handle, both strings and its cipher
// reference, and FlatExtentClose gives them all up.
typedef struct FlatExtent {
   DiskLibObject hdr;
   AIOHandle aioHandle;
   DiskLibCipherCtx *cipherCtx;     /* one reference, may be NULL */
   char *backingFile;               /* the full path that was opened */
   char *basePath;                  /* the descriptor's directory as given */
   // Enters only the cipher sector in FlatExtentDoRWv, never the file position.
   SectorType offset;               /* first sector of the extent within its link */
   SectorType backingFileOffset;    /* sector of the file where the data begins */
   uint64_t fileSize;               /* bytes, taken at open */
   Bool unbuffered;
} FlatExtent;

// The object is checked against this file's interface before the cast, so an extent of another
// type is not read as a FlatExtent.
static FlatExtent *
FlatExtentGet(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, &flatExtentInterface);
   return (FlatExtent *)extentObj;
}

/*
 * A sector count in decimal after optional blanks.  Signs are refused: a
 * leading '-' would wrap to a huge offset.
 */
static Bool
FlatExtentParseOffset(const char *text, SectorType *out)
{
   // The cast matters: isspace and isdigit are undefined for a negative char, which a byte above
   // 127 can be.
   while (isspace((unsigned char)*text)) {
      text++;
   }
   // strtoull would itself skip blanks and accept a sign, so the first character is tested here.
   // This also refuses an empty field: " 63" passes, "-1" and "" do not.
   if (!isdigit((unsigned char)*text)) {
      return FALSE;
   }
   // strtoull reports overflow through errno and does not clear it on success, so it is zeroed
   // first. 18446744073709551615 is accepted, 18446744073709551616 is refused.
   errno = 0;
   char *end;
   unsigned long long v = strtoull(text, &end, 10);
   if (errno == ERANGE) {
      return FALSE;
   }
   *out = (SectorType)v;
   // Parsing stops at the first character that is not a digit and the rest is ignored, so "128 x"
   // yields 128.
   return TRUE;
}

// All failures share one exit: err and reason are set before each goto, and the fail label logs
// them and closes the handle if there is one. *newExtentObj is written only on success.
static DiskLibError
FlatExtentOpen(uint32_t diskOpenFlags, DiskLibPermission, const char *extentLine,
               const char *descBasePath, int32_t topSize, SectorType offset, SectorType size,
               DiskLibCipherCtx *cipherCtx, DiskLibObject **newExtentObj)
{
   ASSERT(extentLine != NULL && descBasePath != NULL && newExtentObj != NULL);
   ASSERT((diskOpenFlags & DISKLIB_OPEN_LOCKED) == 0);

   // The variables stand up here because C++ forbids a goto that jumps past an initialisation into
   // its scope.
   const char *unbufMgr = diskLibMiscOptions.defaultUnbufAioMgr;
   DiskLibError err = DISKLIBERR_SUCCESS;
   const char *reason = "";
   const char *what = "parse";
   std::string path;
   AIOHandle handle = NULL;
   Bool opened = FALSE;
   const char *mgr;
   AIOMgrError aioErr;
   uint64_t fileSize = 0;
   SectorType backingFileOffset = 0;
   FlatExtent *fe;

   // The name is whatever lies between the first two quotes. Text before the first quote is
   // ignored, so the line parses with or without its leading keyword. With no quote or just one,
   // nameEnd is NULL and a single test covers both.
   const char *nameStart = strchr(extentLine, '"');
   const char *nameEnd = nameStart != NULL ? strchr(nameStart + 1, '"') : NULL;
   if (nameEnd == NULL) {
      err = DISKLIBERR_INVAL;
      reason = "Failed to parse backing file name";
      goto fail;
   }
   if (!FlatExtentParseOffset(nameEnd + 1, &backingFileOffset)) {
      err = DISKLIBERR_INVALIDDISK;
      reason = "Failed to parse backing file offset";
      goto fail;
   }

   path = DiskLibExtentJoinPath(descBasePath,
                                std::string(nameStart + 1, (size_t)(nameEnd - nameStart - 1)));
   // From here on a failure concerns the file, not the line, and the log message changes with it.
   what = "open";

   aioErr = DiskLibExtentOpenFile(path.c_str(), diskOpenFlags, LOGPREFIX, &handle, &mgr);
   if (!AIOMgr_IsSuccess(aioErr)) {
      err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
      reason = "AIOMgr_Open failed";
      goto fail;
   }
   // Set only once handle is valid, so the fail label closes it exactly when there is something to
   // close.
   opened = TRUE;

   // A block device gets its size from the device facts, a plain file from the I/O manager. The
   // geometries and the IDE flag are outputs the call requires and are dropped here.
   if (DeviceCreateHost_Sanity(path.c_str())) {
      SectorType cap = 0;
      DiskGeometry physGeo, biosGeo;
      Bool isIde;
      err = DeviceCreateHost_GetDeviceFacts(path.c_str(), &cap, &physGeo, &biosGeo, &isIde);
      if (!DiskLib_IsSuccess(err)) {
         reason = "Couldn't get device facts";
         goto fail;
      }
      fileSize = cap * DISKLIB_SECTOR_SIZE;
   } else {
      aioErr = AIOMgr_GetSize(handle, &fileSize);
      if (!AIOMgr_IsSuccess(aioErr)) {
         err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
         reason = "Failed to get file size";
         goto fail;
      }
   }

   /* An end past 2^64 bytes cannot fit either; test it before multiplying. */
   if (backingFileOffset > UINT64_MAX - size ||
       backingFileOffset + size > UINT64_MAX / DISKLIB_SECTOR_SIZE ||
       (backingFileOffset + size) * DISKLIB_SECTOR_SIZE > fileSize) {
      // The tests run in order, each keeping the next from wrapping. With offset 63 and size 1000
      // the extent ends at sector 1063, byte 544256: a file of 544256 bytes is taken, one a byte
      // shorter is refused.
      err = DISKLIBERR_INVALIDDISK;
      reason = "Size of extent in descriptor file larger than real size";
      goto fail;
   }

   // No later step returns an error, so the object can take over the handle and no failure path
   // has to free a half-built extent.
   fe = (FlatExtent *)DiskLibExtentAllocObj(&flatExtentInterface, sizeof *fe, topSize);
   fe->aioHandle = handle;
   // The object holds a reference of its own, which FlatExtentClose releases.
   fe->cipherCtx = DiskLibCipherCtxGrab(cipherCtx);
   fe->backingFile = Util_SafeStrdup(path.c_str());
   fe->basePath = Util_SafeStrdup(descBasePath);
   fe->offset = offset;
   fe->backingFileOffset = backingFileOffset;
   fe->fileSize = fileSize;
   // Decided by name: the manager the open helper reported is compared, ignoring case, with the
   // default unbuffered one.
   fe->unbuffered = strcasecmp(mgr, unbufMgr) == 0;
   *newExtentObj = &fe->hdr;
   return DISKLIBERR_SUCCESS;

fail:
   // path is still empty when parsing failed, so the raw descriptor line is logged in its place.
   Log(LOGPREFIX "\"%s\" : failed to %s (%d): %s.\n",
       path.empty() ? extentLine : path.c_str(), what, (int)err, reason);
   if (opened) {
      AIOMgr_Close(handle);
   }
   return err;
}

// Gives back what FlatExtentOpen acquired. The object itself goes last, because the earlier calls
// still read its fields.
static DiskLibError
FlatExtentClose(DiskLibObject *extentObj)
{
   FlatExtent *fe = FlatExtentGet(extentObj);
   AIOMgr_Close(fe->aioHandle);
   DiskLibCipherCtxRelease(fe->cipherCtx);
   free(fe->backingFile);
   free(fe->basePath);
   free(fe);
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
FlatExtentRWv(DiskLibObject *extentObj, DiskLibObject *linkObj, DiskLibObject *chainObj,
              VMIOVec *iov, CompletionRecord *completionRecord, Token *token)
{
   // Called for its check alone. The transfer is not started here; the link layer gets this extent
   // along with its link and chain.
   FlatExtentGet(extentObj);
   return DiskLinkProcessRWv(linkObj, chainObj, extentObj, iov, completionRecord, HERE, token);
}

// startSector counts from the extent's first sector. With backingFileOffset 63 and startSector 10
// the byte position is 73 * 512 = 37376; with offset 2048 the cipher sector is 2058.
static DiskLibError
FlatExtentDoRWv(DiskLibObject *extentObj, DiskLibObject *, VMIOVec *iov,
                CompletionRecord *completionRecord)
{
   FlatExtent *fe = FlatExtentGet(extentObj);
   ASSERT(iov != NULL && completionRecord != NULL);

   // Carries the completion record and byte count to the callback, so it has to exist before the
   // transfer is issued.
   SafeQueueParam *param = DiskLinkAllocSafeQueueParam(completionRecord, iov->numBytes);
   /*
    * The cipher sector is the disk's, not the file's, so the same data
    * enciphers alike wherever the extent lies in its file.
    */
   AIOMgrError aioErr =
      DiskLibCipherCtxRWv(fe->cipherCtx, fe->aioHandle, iov->entries, (uint32_t)iov->numEntries,
                          iov->read ? OP_READ : OP_WRITE,
                          (fe->backingFileOffset + iov->startSector) * DISKLIB_SECTOR_SIZE,
                          iov->numBytes, DiskLinkSafeQueueCB, param,
                          fe->offset + iov->startSector);
   // Only a queued request is acceptable, since the return value below promises completion through
   // the callback.
   ASSERT(AIOMgr_ErrorType(aioErr) == AIOERR_ASYNC);
   return DISKLIBERR_ASYNC;
}

// Takes an extent of any type: the first check names no interface, and the interface is compared
// before the cast. An extent on a block device qualifies too, as long as it has no cipher.
Bool
FlatExtentIsPlainFile(DiskLibObject *extentObj)
{
   DiskLibExtentCheckObj(extentObj, NULL);
   return extentObj->iface == &flatExtentInterface && FlatExtentGet(extentObj)->cipherCtx == NULL;
}

// Moves bytes straight between the two handles, past the cipher, which is why both extents must be
// without one: enciphered data is tied to its sector and could not be read at another. Sectors
// count from each extent's start, and keeping them in range is up to the caller. Sector 8 of an
// extent at backingFileOffset 128 lies at byte 136 * 512 = 69632.
DiskLibError
FlatExtentCopy(DiskLibObject *dst, SectorType dstSector, DiskLibObject *src,
               SectorType srcSector, SectorType numSectors)
{
   ASSERT(FlatExtentIsPlainFile(dst) && FlatExtentIsPlainFile(src));
   FlatExtent *d = FlatExtentGet(dst);
   FlatExtent *s = FlatExtentGet(src);
   AIOMgrError aioErr =
      AIOMgr_CopyRange(s->aioHandle, (s->backingFileOffset + srcSector) * DISKLIB_SECTOR_SIZE,
                       d->aioHandle, (d->backingFileOffset + dstSector) * DISKLIB_SECTOR_SIZE,
                       numSectors * DISKLIB_SECTOR_SIZE);
   return DiskLib_MakeErrorFromAIOMgr(aioErr);
}

static DiskLibError
FlatExtentIsCreateParamValid(const DiskLibExtentCreateParam *ecp)
{
   ASSERT(ecp != NULL && ecp->type == TYPE_FLAT);
   /* An existing file cannot be preallocated. */
   if (ecp->u.flat.allocate && !ecp->u.flat.create) {
      return DISKLIBERR_INVAL;
   }
   return DISKLIBERR_SUCCESS;
}

static void
FlatExtentCreateSpaceRequired(const DiskLibExtentCreateParam *ecp, SpaceReqNode **srlist,
                              Bool *fitsOnFileSystem)
{
   ASSERT(ecp != NULL && ecp->backingFile != NULL && fitsOnFileSystem != NULL);

   // A device brings its own space, so nothing is added to the list.
   if (DeviceCreateHost_Sanity(ecp->backingFile)) {
      *fitsOnFileSystem = TRUE;
      return;
   }

   uint64_t needed;
   if (!ecp->u.flat.allocate) {
      // Without preallocation FlatExtentCreate writes just the last sector, so one sector is asked
      // for whatever the length.
      needed = 1;
   } else if (ecp->u.flat.create) {
      needed = ecp->length;
   } else {
      // A negative or zero size counts as nothing there yet. For a length of 1000 and a file of
      // 300 sectors, 700 are needed; a file that is long enough needs 0, not a wrapped difference.
      int64_t size = File_GetSize(ecp->backingFile);
      uint64_t have = size > 0 ? (uint64_t)size / DISKLIB_SECTOR_SIZE : 0;
      needed = ecp->length > have ? ecp->length - have : 0;
   }
   DiskLibInternal_AddToSpaceReqList(srlist, ecp->backingFile, needed);

   /* 4194304 sectors: 2 GB, the largest file every file system takes. */
   *fitsOnFileSystem = ecp->length < 4194304 || File_SupportsLargeFiles(ecp->backingFile);
}

/* One synchronous zero write through the cipher, then the progress report. */
static DiskLibError
FlatExtentCreateWrite(AIOHandle handle, DiskLibCipherCtx *cipherCtx, uint8_t *zeros,
                      uint64_t pos, uint64_t len, SectorType cipherBaseSector,
                      ProgressRecord *progressRecord)
{
   // pos has to be a multiple of the sector size, as the cipher sector is derived from it: pos
   // 1048576 with a base of 100 gives 2048 + 100 = 2148.
   struct iovec v = { zeros, (size_t)len };
   AIOMgrError aioErr = DiskLibCipherCtxRWv(cipherCtx, handle, &v, 1, OP_WRITE, pos, len, NULL,
                                            NULL, pos / DISKLIB_SECTOR_SIZE + cipherBaseSector);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }
   // Cancelling is noticed after a write, not before it, so the piece just written is already
   // counted.
   if (progressRecord != NULL) {
      DiskLibProgressRecordUpdate(progressRecord, len);
      if (progressRecord->cancelled) {
         return DISKLIBERR_CANCELLED;
      }
   }
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
FlatExtentCreate(const DiskLibExtentCreateParam *ecp, DiskLibCipherCtx *cipherCtx,
                 SectorType cipherBaseSector, ProgressRecord *progressRecord)
{
   ASSERT(ecp != NULL && ecp->backingFile != NULL);
   const Bool create = ecp->u.flat.create;

   // The upper bound keeps end from wrapping, and refusing 0 keeps end - DISKLIB_SECTOR_SIZE
   // further down from going below zero.
   if (ecp->length == 0 || ecp->length > UINT64_MAX / DISKLIB_SECTOR_SIZE) {
      return DISKLIBERR_INVAL;
   }
   const uint64_t end = ecp->length * DISKLIB_SECTOR_SIZE;

   AIOHandle handle = NULL;
   AIOMgrError aioErr = AIOMgr_Open(&handle, ecp->backingFile,
                                    FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                                    create ? AIO_OPEN_CREATE_SAFE : AIO_OPEN,
                                    diskLibMiscOptions.defaultSimpleAioMgr);
   if (!AIOMgr_IsSuccess(aioErr)) {
      return DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
   }

   DiskLibError err = DISKLIBERR_SUCCESS;
   Bool write = TRUE;
   // An existing target may need no write: a device never does, nor does a file that already
   // reaches end. When the size cannot be read, write is cleared too, so that only the error is
   // left to return.
   if (!create) {
      if (DeviceCreateHost_Sanity(ecp->backingFile)) {
         write = FALSE;
      } else {
         uint64_t size;
         aioErr = AIOMgr_GetSize(handle, &size);
         if (!AIOMgr_IsSuccess(aioErr)) {
            err = DiskLib_MakeError(DISKLIBERR_IOMGR, aioErr);
            write = FALSE;
         } else {
            write = size < end;
         }
      }
   }

   if (write && ecp->u.flat.allocate) {
      /* A configured step of 0 would never advance. */
      uint64_t chunk = diskLibMiscOptions.flatAllocWriteSize;
      chunk = (chunk == 0 ? 1 : chunk) * DISKLIB_SECTOR_SIZE;
      uint64_t pos = ecp->u.flat.backingFileOffset;
      // Capped at the whole length, so a large step costs no memory for a small extent: a step of
      // 2048 sectors and a length of 100 allocate 51200 bytes.
      uint8_t *zeros = (uint8_t *)Util_SafeCalloc(1, (size_t)std::min(chunk, end));
      while (pos < end && DiskLib_IsSuccess(err)) {
         uint64_t len = std::min(chunk, end - pos);
         err = FlatExtentCreateWrite(handle, cipherCtx, zeros, pos, len, cipherBaseSector,
                                     progressRecord);
         pos += len;
      }
      free(zeros);
   } else if (write) {
      // Writing the last sector alone gives the file its full length; the gap before it reads as
      // zeros. For 2048 sectors the write lands at byte 1048064.
      uint8_t zeros[DISKLIB_SECTOR_SIZE] = { 0 };
      err = FlatExtentCreateWrite(handle, cipherCtx, zeros, end - DISKLIB_SECTOR_SIZE,
                                  DISKLIB_SECTOR_SIZE, cipherBaseSector, progressRecord);
   }

   // Reached on success and failure alike, and before the file may be unlinked.
   AIOMgr_Close(handle);
   if (!DiskLib_IsSuccess(err) && create) {
      /* Only a file this call made goes; an existing one is the user's. */
      File_Unlink(ecp->backingFile);
   }
   return err;
}

// Produces a line that FlatExtentOpen can parse back, ending in a newline. The string is allocated
// here and becomes the caller's.
static void
FlatExtentWriteDescriptorLine(const DiskLibExtentCreateParam *ecp, const char *descDirectory,
                              char **line)
{
   ASSERT(ecp != NULL && ecp->backingFile != NULL && line != NULL);
   std::string name = DiskLibExtentLineName(ecp->backingFile, descDirectory);
   *line = Str_Asprintf(NULL, "FLAT \"%s\" %" PRIu64 "\n", name.c_str(),
                        (uint64_t)ecp->u.flat.backingFileOffset);
   ASSERT_MEM_ALLOC(*line);
}

// Gives name and offset without keyword or newline. The name is worked out again from the paths
// kept at open.
static char *
FlatExtentGetExtentLine(DiskLibObject *extentObj)
{
   FlatExtent *fe = FlatExtentGet(extentObj);
   std::string name = DiskLibExtentLineName(fe->backingFile, fe->basePath);
   char *line = Str_Asprintf(NULL, "\"%s\" %" PRIu64, name.c_str(),
                             (uint64_t)fe->backingFileOffset);
   ASSERT_MEM_ALLOC(line);
   return line;
}

// Describes the whole backing file as it was at open, not the extent's own range; a trailing part
// sector is dropped from the sector count.
static DiskLibError
FlatExtentGetInfo(DiskLibObject *extentObj, ExtentInfo **out)
{
   FlatExtent *fe = FlatExtentGet(extentObj);
   ASSERT(out != NULL);
   *out = DiskLibExtentNewInfo(fe->backingFile, fe->fileSize / DISKLIB_SECTOR_SIZE,
                               fe->fileSize, TYPE_FLAT);
   return DISKLIBERR_SUCCESS;
}

// Touches only the recorded name. The open handle stays on the file it was opened for.
static DiskLibError
FlatExtentSetInfo(DiskLibObject *extentObj, const ExtentInfo *info)
{
   FlatExtent *fe = FlatExtentGet(extentObj);
   DiskLibExtentTakeInfoName(&fe->backingFile, info);
   return DISKLIBERR_SUCCESS;
}

static Bool
FlatExtentWait(DiskLibObject *extentObj)
{
   FlatExtent *fe = FlatExtentGet(extentObj);
   return AIOMgr_Wait(fe->aioHandle, 0, NULL);
}

// Hints other than the two tested here are accepted and change nothing.
static DiskLibError
FlatExtentSetPerformanceHint(DiskLibObject *extentObj, DiskLibPerformanceHint hint)
{
   FlatExtent *fe = FlatExtentGet(extentObj);
   if (hint == DISKLIB_ASYNC) {
      AIOMgr_ForceSyncMode(fe->aioHandle, FALSE);
   } else if (hint == DISKLIB_SYNC) {
      AIOMgr_ForceSyncMode(fe->aioHandle, TRUE);
   }
   return DISKLIBERR_SUCCESS;
}

// The entries are positional, so their order must match the members of ExtentInterface. The
// table's address also serves as the type mark that FlatExtentGet and FlatExtentIsPlainFile test.
const ExtentInterface flatExtentInterface = {
   "flat",
   FlatExtentOpen,
   FlatExtentClose,
   FlatExtentRWv,
   FlatExtentDoRWv,
   FlatExtentIsCreateParamValid,
   FlatExtentCreateSpaceRequired,
   FlatExtentCreate,
   FlatExtentWriteDescriptorLine,
   FlatExtentGetExtentLine,
   DoNothingExtentEmbeddedDescriptorOffset,
   FlatExtentGetInfo,
   FlatExtentSetInfo,
   DISKLIB_EXTENT_DEFAULT_SLOTS_13_TO_19,
   DoNothingExtentGetLegacyInfo,
   DoNothingExtentSetLegacyInfo,
   FlatExtentWait,
   FlatExtentSetPerformanceHint,
   DoNothingExtentFlushMetadata,
   DoNothingExtentGetAllocatedSize,
};

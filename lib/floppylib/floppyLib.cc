/*
 * Floppy library core: manager choice, the I/O engine, AIO result mapping,
 * result bytes, the command table and image geometry by size.
 *
 * The engine works on one drive at a time: FloppyLibPrepareIO describes the
 * transfer in the drive's one-entry vector (pointing at the caller's buffer,
 * or at an aligned bounce buffer when the length is not whole sectors),
 * AIOMgr_Queue runs it, and FloppyLibFinishIO maps the outcome, asks the
 * user about failed image transfers and moves the byte offset on.
 */
#include "floppylib/floppyLib.h"

#include <stdlib.h>
#include <string.h>

#include "err/err.h"
#include "floppylib/floppyLibInt.h"
#include "misc/config.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/id.h"
#include "user/log.h"
#include "user/msg.h"

// Moves data between callers' buffers and the AIO manager, and routes controller commands to the
// current drive's back end. FloppyLib_Read and its siblings only dispatch. The back end then calls
// in again: FloppyLibTransferAllowed seeks, FloppyLib_ReadWrite or FloppyLibReadCached transfers,
// a FloppyLib_Result function fills the reply, and FloppyLibComplete ends the operation. These
// steps share the drive's byteOffset, result, lastError and track cache, so their order matters.
// FloppyLib_InitAIOManagers must run before the first open, which takes its manager name from
// there.
const FloppyCommandInfo floppyCommandTable[FLOPPY_NUM_COMMANDS] = {
   {0xFF, 1, 1, 1, "invalid"},
   {0x03, 3, 0, 1, "SPECIFY"},
   {0x04, 2, 1, 1, "SENSE DRIVE STATUS"},
   {0x07, 2, 0, 1, "RECALIBRATE"},
   {0x08, 1, 2, 1, "SENSE INTERRUPT STATUS"},
   {0x0E, 1, 10, 1, "DUMPREG"},
   {0x0F, 3, 0, 1, "SEEK"},
   {0x10, 1, 1, 1, "VERSION"},
   {0x12, 2, 0, 1, "PERPENDICULAR MODE"},
   {0x13, 4, 0, 1, "CONFIGURE"},
   {0x14, 1, 1, 1, "UNLOCK"},
   {0x18, 1, 1, 1, "PART ID"},
   {0x42, 9, 7, 0, "READ TRACK"},
   {0x4A, 2, 7, 0, "READ ID"},
   {0x4D, 6, 7, 0, "FORMAT TRACK"},
   {0x8F, 3, 0, 1, "RELATIVE SEEK (outward)"},
   {0x94, 1, 1, 1, "LOCK"},
   {0x45, 9, 7, 0, "WRITE DATA"},
   {0xC5, 9, 7, 0, "WRITE DATA, multi-track"},
   {0x46, 9, 7, 0, "READ DATA"},
   {0xC6, 9, 7, 0, "READ DATA, multi-track"},
   {0xC9, 9, 7, 0, "WRITE DELETED DATA, multi-track"},
   {0xCC, 9, 7, 0, "READ DELETED DATA, multi-track"},
   {0xCF, 3, 0, 1, "RELATIVE SEEK (inward)"},
   {0xD1, 9, 7, 0, "SCAN EQUAL, multi-track"},
   {0xD6, 9, 7, 0, "VERIFY, multi-track"},
   {0x66, 9, 7, 0, "READ DATA, skip deleted"},
   {0xE6, 9, 7, 0, "READ DATA, multi-track, skip deleted"},
   {0xF1, 9, 7, 0, "SCAN EQUAL, multi-track, skip deleted"},
   {0xF6, 9, 7, 0, "VERIFY, multi-track, skip deleted"},
};

/* Index FLOPPY_AIOMGR_HOST and FLOPPY_AIOMGR_IMAGE; owned copies. */
static char *aioMgrName[2];

// The first call decides. Later calls return at once, even with another useSimple value, so the
// names handed to FloppyLib_Open do not change.
void
FloppyLib_InitAIOManagers(Bool useSimple)
{
   if (aioMgrName[0] != NULL) {
      return;
   }
   if (useSimple) {
      // Each slot gets its own copy, so that both have the same ownership as the configured names.
      aioMgrName[FLOPPY_AIOMGR_HOST] = Util_SafeStrdup("Simple");
      aioMgrName[FLOPPY_AIOMGR_IMAGE] = Util_SafeStrdup("Simple");
      return;
   }
   // Both arrays are in index order, host first and image second, to match aioMgrName.
   static const char *const keys[2] = {"floppy.aiomgr", "floppy.image.aiomgr"};
   static const char *const defaults[2] = {"Generic", "RyxSimple"};
   for (int i = 0; i < 2; i++) {
      char *name = Config_GetPathName(defaults[i], keys[i]);
      aioMgrName[i] = name != NULL ? name : Util_SafeStrdup(defaults[i]);
   }
}

// Decides three things in the engine: clipping of reads, growth of the recorded size, and the
// question to the user after an error.
static Bool
IsImageFile(const FloppyDrive *drive)
{
   return strcmp(drive->fileType, "file") == 0;
}

// Relies on the sector size being a power of two: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
static uint32_t
RoundUpSector(uint32_t n)
{
   return (n + FLOPPY_SECTOR_SIZE - 1) & ~(uint32_t)(FLOPPY_SECTOR_SIZE - 1);
}

// Returns memory that starts on a sector boundary and spans whole sectors, at least one even for
// size 0. Release it with FloppyLib_AlignedFree.
void *
FloppyLib_AlignedAlloc(size_t size)
{
   size_t rounded = (size + FLOPPY_SECTOR_SIZE - 1) & ~(size_t)(FLOPPY_SECTOR_SIZE - 1);
   void *p = NULL;
   if (posix_memalign(&p, FLOPPY_SECTOR_SIZE, rounded > 0 ? rounded : FLOPPY_SECTOR_SIZE) != 0) {
      // posix_memalign reports failure by its return value and need not set the pointer, so it is
      // cleared for the assertion below.
      p = NULL;
   }
   ASSERT_MEM_ALLOC(p);
   return p;
}

// Clears the requested size, not the padding up to the next sector. A caller that needs a zeroed
// tail passes a rounded size, as FloppyLibPrepareIO does.
void *
FloppyLib_AlignedCalloc(size_t size)
{
   void *p = FloppyLib_AlignedAlloc(size);
   memset(p, 0, size);
   return p;
}

void
FloppyLib_AlignedFree(void *ptr)
{
   free(ptr);
}

// Keeps a buffer the drive already has, and marks it empty so that no bytes of an earlier medium
// are served.
void
FloppyLibTrackCacheAlloc(FloppyDrive *drive)
{
   if (drive->trackCacheEnabled) {
      if (drive->trackCache == NULL) {
         drive->trackCache = (uint8_t *)FloppyLib_AlignedAlloc(FLOPPY_BUFFER_SIZE);
      }
      FloppyLibTrackCacheEmpty(drive);
   }
}

void
FloppyLibTrackCacheEmpty(FloppyDrive *drive)
{
   if (drive->trackCacheEnabled) {
      // A start of -1 means that nothing is held; TrackCacheHolds tests for it. The buffer itself
      // stays allocated.
      drive->trackCacheStart = -1;
      drive->trackCacheEnd = -1;
   }
}

// Resets the range even when caching is switched off, and accepts a drive that has no buffer.
void
FloppyLibTrackCacheFree(FloppyDrive *drive)
{
   FloppyLib_AlignedFree(drive->trackCache);
   drive->trackCache = NULL;
   drive->trackCacheStart = -1;
   drive->trackCacheEnd = -1;
}

static Bool
TrackCacheHolds(const FloppyDrive *drive)
{
   return drive->trackCacheEnabled && drive->trackCache != NULL && drive->trackCacheStart >= 0;
}

// Loads the first length bytes of the medium. It leaves byteOffset changed, so the next transfer
// has to seek first.
int32_t
FloppyLibTrackCacheFill(FloppyDrive *drive, uint32_t length)
{
   ASSERT(drive->trackCacheEnabled && drive->trackCache != NULL);
   ASSERT(length <= FLOPPY_BUFFER_SIZE);
   // The read overwrites the buffer, so the old range must not survive a failed or short read.
   FloppyLibTrackCacheEmpty(drive);
   drive->byteOffset = 0;
   int32_t r = FloppyLib_ReadWrite(drive, FALSE, drive->trackCache, length, NULL, NULL);
   // The range is published only after a complete read.
   if (r == (int32_t)length) {
      drive->trackCacheStart = 0;
      drive->trackCacheEnd = (int32_t)length;
   }
   return r;
}

// Serves a read from the cache if the whole range lies inside it, and otherwise reads all of it
// through the engine. With 9216 bytes cached, 512 bytes at 8704 are a hit, while 1024 bytes there
// go to the medium.
int32_t
FloppyLibReadCached(FloppyDrive *drive, uint8_t *buf, uint32_t length)
{
   uint64_t start = drive->byteOffset;
   /* A cancelled drive is the engine's to refuse. */
   if (!drive->cancelled && TrackCacheHolds(drive) && start >= (uint64_t)drive->trackCacheStart &&
       start + length <= (uint64_t)drive->trackCacheEnd) {
      memcpy(buf, drive->trackCache + (start - (uint64_t)drive->trackCacheStart), length);
      /* As the engine leaves a read. */
      drive->byteOffset += length & ~(uint32_t)(FLOPPY_SECTOR_SIZE - 1);
      drive->result = (int32_t)length;
      return drive->result;
   }
   return FloppyLib_ReadWrite(drive, FALSE, buf, length, NULL, NULL);
}

/* Copies the part of a write at the byte offset that the cache holds into it. */
static void
FloppyLibTrackCacheStore(FloppyDrive *drive, const uint8_t *buf, uint32_t length)
{
   if (!TrackCacheHolds(drive)) {
      return;
   }
   uint64_t start = drive->byteOffset;
   uint64_t end = start + length;
   // Clips the write to the cached range without extending it. With bytes 0 to 9216 cached, 1024
   // bytes written at 8704 update 8704 to 9216 from the first 512 bytes of buf. A write wholly
   // outside gives from >= to and copies nothing.
   uint64_t from = start > (uint64_t)drive->trackCacheStart ? start
                                                            : (uint64_t)drive->trackCacheStart;
   uint64_t to = end < (uint64_t)drive->trackCacheEnd ? end : (uint64_t)drive->trackCacheEnd;
   if (from < to) {
      memcpy(drive->trackCache + (from - (uint64_t)drive->trackCacheStart), buf + (from - start),
             (size_t)(to - from));
   }
}

void
FloppyLibComplete(FloppyDrive *drive, FloppyCompletion cb, void *data, int32_t result)
{
   // Cleared before the callback, so that the callback may start the next operation on this drive.
   drive->busy = FALSE;
   if (cb != NULL) {
      cb(data, result);
   }
}

const char *
FloppyLibErrorText(const FloppyDrive *drive)
{
   // Describes the last result mapped to FLOPPY_RESULT_ERROR; cancelled and end-of-file results do
   // not replace it.
   return AIOMgr_Err2StringEnglish(drive->lastError);
}

/* Library result of an AIO word; op names the operation in the log. */
static int32_t
FloppyLibAioResult(AIOMgrError err, const char *op)
{
   switch (AIOMgr_ErrorType(err)) {
   case AIOERR_SUCCESS:
      // On success the value carried in the AIO word becomes the result.
      return (int32_t)AIOMgr_ErrorValue(err);
   case AIOERR_ASYNC:
      return FLOPPY_RESULT_PENDING;
   case AIOERR_SYSTEM:
      Log("FLOPPYLIB-LIB  : %s: syserror %s.\n", op, Err_Errno2String(AIOMgr_ErrorErrno(err)));
      return FLOPPY_RESULT_ERROR;
   case AIOERR_FILEIO:
      switch (AIOMgr_ErrorFileIO(err)) {
      case FILEIO_CANCELLED:
         Log("FLOPPYLIB-LIB  : %s: FileIO cancelled error.\n", op);
         return FLOPPY_RESULT_CANCELLED;
      // End of file can arrive as a file error or as an AIO type of its own; both give
      // FLOPPY_RESULT_EOF.
      case FILEIO_READ_ERROR_EOF:
         Log("FLOPPYLIB-LIB  : %s: FileIO EOF error.\n", op);
         return FLOPPY_RESULT_EOF;
      default:
         Log("FLOPPYLIB-LIB  : %s: FileIO error %d.\n", op, (int)AIOMgr_ErrorFileIO(err));
         return FLOPPY_RESULT_ERROR;
      }
   case AIOERR_INVALIDMGRTYPE:
      Log("FLOPPYLIB-LIB  : %s: unknown AIO Mgr. (%d)\n", op, (int)err);
      return FLOPPY_RESULT_ERROR;
   case AIOERR_SECTORCHECK:
      Log("FLOPPYLIB-LIB  : %s: Failed to retrieve the sector size. (%d) \n", op, (int)err);
      return FLOPPY_RESULT_ERROR;
   case AIOERR_ENDOFFILE:
      Log("FLOPPYLIB-LIB  : %s: EOF Error\n", op);
      return FLOPPY_RESULT_EOF;
   default:
      Log("FLOPPYLIB-LIB  : %s: unknown aioMgrError %d, type %d.\n", op, (int)err,
          (int)AIOMgr_ErrorType(err));
      return FLOPPY_RESULT_ERROR;
   }
}

static void
FloppyLibRecordErrno(FloppyDrive *drive, AIOMgrError err, int32_t result)
{
   // Other outcomes leave the previous error in place.
   if (result != FLOPPY_RESULT_ERROR) {
      return;
   }
   drive->lastError = err;
   switch (AIOMgr_ErrorType(err)) {
   case AIOERR_SYSTEM:
      // The meaning of errorNum depends on the error type: an errno for system errors, a FileIO
      // code for file errors, and -1 for the rest.
      drive->errorNum = AIOMgr_ErrorErrno(err);
      break;
   case AIOERR_FILEIO:
      drive->errorNum = (int32_t)AIOMgr_ErrorFileIO(err);
      break;
   default:
      drive->errorNum = -1;
      break;
   }
}

/* Maps an AIO word, keeping the error of a failure; the drive's result is set. */
static int32_t
FloppyLibMapResult(FloppyDrive *drive, AIOMgrError err, const char *op)
{
   // Used for open, ioctl and sync. Transfers go through FloppyLibFinishIO, which has buffers to
   // settle and may ask the user before the result is final.
   int32_t result = FloppyLibAioResult(err, op);
   FloppyLibRecordErrno(drive, err, result);
   drive->result = result;
   return result;
}

// Opens the drive's path with the manager chosen by mgrIndex. The drive must be busy and have no
// handle; on failure the handle is null again, which other code takes to mean "not open".
int32_t
FloppyLib_Open(FloppyDrive *drive, int access, AIOOpenAction action, int mgrIndex)
{
   ASSERT(drive != NULL && drive->busy && drive->aioHandle == NULL);
   ASSERT(mgrIndex == FLOPPY_AIOMGR_HOST || mgrIndex == FLOPPY_AIOMGR_IMAGE);
   drive->byteOffset = 0;
   drive->curSector = 0;
   // Cached bytes belong to the medium that was open before.
   FloppyLibTrackCacheEmpty(drive);
   if (drive->cancelled) {
      Log("FLOPPYLIB-LIB  : drive %s: open cancelled.\n", drive->path);
      drive->result = FLOPPY_RESULT_CANCELLED;
      return drive->result;
   }
   AIOMgrError err = AIOMgr_Open(&drive->aioHandle, drive->path, access, action,
                                 aioMgrName[mgrIndex]);
   int32_t result = FloppyLibMapResult(drive, err, "Open");
   if (result == FLOPPY_RESULT_ERROR) {
      Bool creates = action == AIO_OPEN_CREATE || action == AIO_OPEN_CREATE_SAFE ||
                     action == AIO_OPEN_CREATE_EMPTY;
      Log("FLOPPYLIB-LIB  : %s %s%s for %s failed: %s\n", creates ? "Create" : "Open",
          (access & FILEIO_OPEN_ACCESS_READ) ? "r" : "", (access & FILEIO_OPEN_ACCESS_WRITE) ? "w" : "",
          drive->path, FloppyLibErrorText(drive));
   }
   if (result < 0) {
      drive->aioHandle = NULL;
   }
   return result;
}

// Empties the cache but keeps its buffer; FloppyLibTrackCacheFree releases it.
void
FloppyLib_Close(FloppyDrive *drive)
{
   ASSERT(drive != NULL && drive->busy && drive->aioHandle != NULL);
   AIOMgr_Close(drive->aioHandle);
   drive->aioHandle = NULL;
   FloppyLibTrackCacheEmpty(drive);
}

Bool
FloppyLib_GetSize(FloppyDrive *drive, uint64_t *size)
{
   ASSERT(drive != NULL && size != NULL);
   // Without a handle the query is skipped and *size is left as it was.
   return drive->aioHandle != NULL && AIOMgr_IsSuccess(AIOMgr_GetSize(drive->aioHandle, size));
}

/*
 * Describes a transfer of length bytes at the byte offset in drive->iov.
 * An image read is clipped to the bytes the image holds; the rest of the
 * caller's length is zero-filled when the read finishes.
 */
static void
FloppyLibPrepareIO(FloppyDrive *drive, Bool write, uint8_t *buf, uint32_t length)
{
   // Transfers start on a sector boundary; FloppyLib_SeekFromCHS and the masked advance after a
   // transfer keep it so.
   ASSERT(drive->byteOffset % FLOPPY_SECTOR_SIZE == 0);
   uint32_t d = length;
   if (!write && IsImageFile(drive)) {
      // Take an image of 1000 bytes and a read of 1024 at offset 512: 488 bytes are left, so d =
      // 488 and f = 512. Past the end d becomes 0.
      uint64_t left = drive->imageSize > drive->byteOffset ? drive->imageSize - drive->byteOffset : 0;
      if (left < d) {
         d = (uint32_t)left;
      }
   }
   uint32_t f = RoundUpSector(d);
   uint8_t *base = buf;
   // Only a length that is not whole sectors needs the bounce buffer. A write copies its data in
   // now, and a read is copied out in FloppyLibFinishIO.
   if (d != f) {
      base = (uint8_t *)FloppyLib_AlignedCalloc(f);
      if (write) {
         memcpy(base, buf, d);
      }
   }
   drive->iovEntry.iov_base = base;
   // Holds the real byte count, not the padded one; FloppyLibFinishIO copies this many bytes back
   // and zeroes the rest.
   drive->iovEntry.iov_len = d;
   memset(&drive->iov, 0, sizeof drive->iov);
   drive->iov.read = !write;
   drive->iov.startSector = drive->byteOffset / FLOPPY_SECTOR_SIZE;
   drive->iov.numSectors = f / FLOPPY_SECTOR_SIZE;
   drive->iov.numBytes = d;
   drive->iov.numEntries = 1;
   drive->iov.entries = &drive->iovEntry;
   // Kept for the end of the transfer, so with a completion the caller's buffer must stay valid
   // until that has run.
   drive->callerBuf = buf;
   drive->callerLen = length;

   if (write && IsImageFile(drive)) {
      // Later reads are clipped to imageSize, so it must cover the new end. A write of 1024 bytes
      // at 512 to a 1000-byte image ends at 1536 and adds 536.
      uint64_t end = (uint64_t)drive->byteOffset + d;
      if (end > drive->imageSize) {
         uint64_t excess = end - drive->imageSize;
         drive->imageSize += excess;
         Log("FLOPPYLIB-LIB  : Growing floppy '%s' by %u bytes to %u bytes.\n", drive->path,
             (unsigned)excess, (unsigned)drive->imageSize);
      }
   }
}

// Settles a transfer in a fixed order: map and record the error, let the user decide, deliver the
// data, free the bounce buffer, then move the offset and set the result.
static void
FloppyLibFinishIO(FloppyDrive *drive, AIOMgrError err)
{
   Bool read = drive->iov.read;
   int32_t result = FloppyLibAioResult(err, read ? "read" : "write");
   // Must come before the question below, since an answer of Disconnect changes the result and the
   // error would no longer be recorded.
   FloppyLibRecordErrno(drive, err, result);

   // Cancelled and end-of-file results do not bring up the question.
   if (result == FLOPPY_RESULT_ERROR && IsImageFile(drive)) {
      static const Msg_String buttons[] = {
         {"@&!*@*@(button.floppyLib.continue)Continue"},
         {"@&!*@*@(button.floppyLib.disconnect)Disconnect"},
         {NULL},
      };
      char *cont = Msg_GetString(buttons[0].idFmt);
      char *disc = Msg_GetString(buttons[1].idFmt);
      // The answer is a button index, with 0 (Continue) as the default. Disconnect only changes
      // the result; the handle stays open here.
      int answer = Msg_Question(buttons, 0,
                                "@&!*@*@(msg.floppyLib.disConnect)Operation on floppy image file "
                                "%s has failed. Try disconnecting the floppy image file, then "
                                "reconnecting it to the virtual machine's floppy drive. Select %s "
                                "to continue forwarding the error to the guest operating system. "
                                "Select %s to disconnect the image file.\n",
                                drive->path, cont, disc);
      free(cont);
      free(disc);
      if (answer == 1) {
         result = FLOPPY_RESULT_DISCONNECT;
      }
   }

   uint8_t *base = (uint8_t *)drive->iovEntry.iov_base;
   size_t done = drive->iovEntry.iov_len;
   // On a failed or end-of-file read the caller's buffer is left untouched.
   if (read && result >= 0) {
      if (base != drive->callerBuf) {
         // In the 1000-byte example 488 bytes are copied here and the remaining 536 of the 1024
         // are zeroed below.
         memcpy(drive->callerBuf, base, done);
      }
      /* The part beyond the image reads as zeros, never as stale buffer contents. */
      memset(drive->callerBuf + done, 0, drive->callerLen - done);
   }
   // Compared before callerBuf is cleared, because the difference is what shows that a bounce
   // buffer was used.
   if (base != drive->callerBuf) {
      FloppyLib_AlignedFree(base);
   }
   drive->iovEntry.iov_base = NULL;

   if (result >= 0) {
      // Success reports the caller's full length, even if a read was clipped at the end of the
      // image.
      result = (int32_t)drive->callerLen;
      // Advances by whole sectors only, so the offset stays aligned: a transfer of 700 bytes moves
      // it by 512.
      drive->byteOffset += drive->callerLen & ~(uint32_t)(FLOPPY_SECTOR_SIZE - 1);
   } else if (result == FLOPPY_RESULT_EOF) {
      // End of file becomes 0 and does not move the offset; callers tell it from an error by the
      // sign.
      result = 0;
   }
   if (!read && result != (int32_t)drive->callerLen) {
      /* The cache took the bytes before the write; what the medium holds now is unknown. */
      FloppyLibTrackCacheEmpty(drive);
   }
   drive->result = result;
   drive->callerBuf = NULL;
   drive->callerLen = 0;
}

/* Runs the completion of an asynchronous transfer or ioctl exactly once. */
static void
FloppyLibRunIoDone(FloppyDrive *drive)
{
   FloppyCompletion cb = drive->ioDone;
   void *data = drive->ioDoneData;
   // Cleared before the call, because the completion may start another transfer and
   // FloppyLib_ReadWrite asserts that none is pending.
   drive->ioDone = NULL;
   drive->ioDoneData = NULL;
   cb(data, drive->result);
}

static void
FloppyLibTransferDone(void *data, uint32_t ioRequestId, uint64_t bytes, AIOMgrError err)
{
   (void)ioRequestId;
   (void)bytes;
   FloppyDrive *drive = (FloppyDrive *)data;
   // The result, the buffers and the offset must be settled before the completion looks at them.
   FloppyLibFinishIO(drive, err);
   FloppyLibRunIoDone(drive);
}

static void
FloppyLibIoctlDone(void *data, uint32_t ioRequestId, uint64_t bytes, AIOMgrError err)
{
   (void)ioRequestId;
   (void)bytes;
   FloppyDrive *drive = (FloppyDrive *)data;
   // An ioctl has no transfer buffers or offset to settle, so mapping the word is enough.
   FloppyLibMapResult(drive, err, "ioctl");
   FloppyLibRunIoDone(drive);
}

/* Refuses a cancelled drive's request; TRUE when it was refused. */
static Bool
FloppyLibCancelled(FloppyDrive *drive, const char *what, FloppyCompletion cb, void *data)
{
   if (!drive->cancelled) {
      return FALSE;
   }
   Log("FLOPPYLIB-LIB  : drive %s: %s cancelled.\n", drive->path, what);
   drive->result = FLOPPY_RESULT_CANCELLED;
   // A refused request still runs its completion, and does so before the engine function returns.
   if (cb != NULL) {
      cb(data, drive->result);
   }
   return TRUE;
}

// Transfers length bytes at byteOffset. Without cb it waits and returns the final result; with cb
// it returns the result as it stands, and the completion receives the outcome. Success gives
// length, end of file 0.
int32_t
FloppyLib_ReadWrite(FloppyDrive *drive, Bool write, uint8_t *buf, uint32_t length,
                    FloppyCompletion cb, void *data)
{
   ASSERT(drive != NULL && drive->busy && drive->aioHandle != NULL && buf != NULL);
   // The transfer is described in the drive itself, so just one with a completion can be under way
   // per drive.
   ASSERT(drive->ioDone == NULL);
   if (FloppyLibCancelled(drive, write ? "write" : "read", cb, data)) {
      return drive->result;
   }
   if (write) {
      // Done before the transfer, since the store uses byteOffset and finishing the write moves
      // it.
      FloppyLibTrackCacheStore(drive, buf, length);
   }
   FloppyLibPrepareIO(drive, write, buf, length);
   AIOMgrOpType op = write ? OP_WRITE : OP_READ;
   uint64_t offset = drive->iov.startSector * FLOPPY_SECTOR_SIZE;
   if (cb == NULL) {
      AIOMgrError err = AIOMgr_Queue(drive->aioHandle, &drive->iovEntry, 1, op, offset,
                                     drive->iov.numBytes, 0, NULL, NULL);
      FloppyLibFinishIO(drive, err);
      return drive->result;
   }
   // Completion and pending result are set before queueing, because the manager's callback needs
   // them and may overwrite the result.
   drive->ioDone = cb;
   drive->ioDoneData = data;
   drive->result = FLOPPY_RESULT_PENDING;
   AIOMgrError err = AIOMgr_Queue(drive->aioHandle, &drive->iovEntry, 1, op, offset,
                                  drive->iov.numBytes, 0, FloppyLibTransferDone, drive);
   if (AIOMgr_ErrorType(err) != AIOERR_ASYNC && drive->ioDone != NULL) {
      /* Refused without a callback: finish here so the completion still runs once. */
      FloppyLibTransferDone(drive, 0, 0, err);
   }
   return drive->result;
}

// Follows the same two modes as FloppyLib_ReadWrite. With asRoot the request is issued with
// superuser rights.
int32_t
FloppyLib_Ioctl(FloppyDrive *drive, int request, void *arg, Bool asRoot, FloppyCompletion cb,
                void *data)
{
   ASSERT(drive != NULL && drive->busy && drive->aioHandle != NULL);
   ASSERT(drive->ioDone == NULL);
   if (FloppyLibCancelled(drive, "ioctl", cb, data)) {
      return drive->result;
   }
   uid_t savedEuid = 0;
   if (asRoot) {
      savedEuid = Id_BeginSuperUser();
   }
   AIOMgrError err;
   if (cb == NULL) {
      err = AIOMgr_PosixIoctl(drive->aioHandle, request, arg, 0, NULL, NULL);
   } else {
      drive->ioDone = cb;
      drive->ioDoneData = data;
      drive->result = FLOPPY_RESULT_PENDING;
      err = AIOMgr_PosixIoctl(drive->aioHandle, request, arg, 0, FloppyLibIoctlDone, drive);
   }
   if (asRoot) {
      // The rights are given back before the result is mapped, so the completion run from below
      // does not hold them.
      Id_EndSuperUser(savedEuid);
   }
   if (cb == NULL) {
      FloppyLibMapResult(drive, err, "ioctl");
   } else if (AIOMgr_ErrorType(err) != AIOERR_ASYNC && drive->ioDone != NULL) {
      // Covers a request that was turned down without a callback; ioDone is still set then, and
      // the completion runs here.
      FloppyLibIoctlDone(drive, 0, 0, err);
   }
   return drive->result;
}

// Needs an open handle but not a busy drive. It waits, and replaces the drive's last result.
int32_t
FloppyLib_Sync(FloppyDrive *drive)
{
   ASSERT(drive != NULL && drive->aioHandle != NULL);
   return FloppyLibMapResult(drive, AIOMgr_Sync(drive->aioHandle), "Sync");
}

// Converts the current cylinder, head and sector to byteOffset. On FALSE the old offset stays.
Bool
FloppyLib_SeekFromCHS(FloppyDrive *drive)
{
   ASSERT(drive != NULL);
   // Computed in 64 bits so that large values from the command cannot wrap. With 2 heads and 18
   // sectors, cylinder 1, head 0, sector 1 is sector 36, at byte 18432.
   int64_t sector = ((int64_t)drive->curCylinder * drive->heads + drive->curHead) *
                       drive->sectorsPerTrack + drive->curSector - 1;
   int64_t offset = sector * FLOPPY_SECTOR_SIZE;
   /* Sector numbers start at 1: sector 0 would wrap the offset to the end of 4 GiB. */
   if (drive->curSector < 1 || sector < 0 || offset > (int64_t)(UINT32_MAX - FLOPPY_BUFFER_SIZE)) {
      return FALSE;
   }
   drive->byteOffset = (uint32_t)offset;
   return TRUE;
}

/* The failure results: ST1 and ST2 as given, C, H, R as the command named them. */
static void
FloppyLibResultFailure(FloppyController *fc, uint8_t st1, uint8_t st2)
{
   ASSERT(fc != NULL);
   fc->result[0] = 0x40 | (fc->cmd[1] & 7);
   fc->result[1] = st1;
   fc->result[2] = st2;
   fc->result[3] = fc->cmd[2];
   fc->result[4] = fc->cmd[3];
   fc->result[5] = fc->cmd[4];
   fc->result[6] = 2;
   fc->result[7] = 27;
   fc->result[8] = 255;
}

// Also the general failure reply: refused requests and failed transfers use it, not just a missing
// address mark.
void
FloppyLib_ResultNoAddressMark(FloppyController *fc)
{
   FloppyLibResultFailure(fc, 0x01, 0x01);
}

void
FloppyLib_ResultWriteProtected(FloppyController *fc)
{
   FloppyLibResultFailure(fc, 0x02, 0);
}

void
FloppyLib_ResultNoData(FloppyController *fc)
{
   FloppyLibResultFailure(fc, 0x04, 0);
}

// Reports the position after the last sector transferred, the way the controller would advance it.
// cmd[4] is the first sector, cmd[6] the last one on the track (EOT).
void
FloppyLib_ResultDone(FloppyController *fc, uint32_t sectors)
{
   ASSERT(fc != NULL);
   uint32_t c = fc->cmd[2];
   uint32_t h = fc->cmd[3];
   uint32_t r = fc->cmd[4] + sectors;
   uint32_t eot = fc->cmd[6];
   uint32_t newR = r;

   /* EOT comes from the guest; 0 names no last sector, so the position does not wrap. */
   if (eot != 0) {
      // Sector numbers run from 1 to EOT, so a remainder of 0 means EOT itself. With EOT 18 and a
      // start at 1, 17 sectors give 18, and 18 sectors give 19 % 18 = 1.
      newR = r % eot == 0 ? eot : r % eot;
      if (r > eot && (fc->cmd[0] & FLOPPY_CMD_MULTITRACK)) {
         // A multi-track transfer goes from head 0 to head 1 of the same cylinder, and then to the
         // next cylinder. With EOT 18 from sector 1 on head 0, 18 sectors end at head 1; 36 give r
         // = 37 > 36 and end at head 0 of the next cylinder.
         if ((h & 1) || r > 2 * eot) {
            c++;
            h = 0;
         } else {
            h = 1;
         }
      } else if (r > eot) {
         // Without multi-track the head stays and the cylinder advances.
         c++;
      }
   }
   fc->result[0] = fc->cmd[1] & 7;
   fc->result[1] = 0;
   fc->result[2] = 0;
   fc->result[3] = (uint8_t)c;
   fc->result[4] = (uint8_t)h;
   fc->result[5] = (uint8_t)newR;
   fc->result[6] = 2;
   fc->result[7] = 27;
   fc->result[8] = 255;
}

void
FloppyLibConnectFailed(FloppyController *fc, FloppyDrive *drive, uint32_t status)
{
   // The handle is open only if the failure came after the open. FloppyLib_Close asserts busy, so
   // busy is cleared afterwards.
   if (drive->aioHandle != NULL) {
      FloppyLib_Close(drive);
   }
   FloppyLibTrackCacheFree(drive);
   drive->result = FLOPPY_RESULT_ERROR;
   drive->diskChange = FLOPPY_DISK_NONE;
   drive->busy = FALSE;
   fc->status = status;
}

// Ends a request that was not carried out. It works whether or not the drive was already marked
// busy, and the completion still runs.
void
FloppyLibRefuse(FloppyController *fc, FloppyDrive *drive, FloppyCompletion cb, void *data)
{
   FloppyLib_ResultNoAddressMark(fc);
   fc->status = FLOPPY_STATUS_NO_TRANSFER;
   drive->result = FLOPPY_RESULT_ERROR;
   FloppyLibComplete(drive, cb, data, drive->result);
}

// Checks mode, length and position, and on TRUE leaves byteOffset at the start of the transfer. On
// FALSE it only logs; the caller has to end the request, for instance with FloppyLibRefuse.
Bool
FloppyLibTransferAllowed(FloppyController *fc, FloppyDrive *drive, Bool write,
                         const char *logPrefix)
{
   uint32_t mode = fc->cmdState[FLOPPY_STATE_MODE];
   uint32_t length = fc->cmdState[FLOPPY_STATE_LENGTH];
   Bool modeOK = write ? mode == FLOPPY_MODE_FROM_BUFFER
                       : mode == FLOPPY_MODE_NONE || mode == FLOPPY_MODE_TO_BUFFER;
   // The length limit goes with the room that FloppyLib_SeekFromCHS leaves below 4 GiB. The seek
   // comes last, so a bad mode or length does not move the offset.
   if (modeOK && length <= FLOPPY_BUFFER_SIZE && FloppyLib_SeekFromCHS(drive)) {
      return TRUE;
   }
   Warning("%s: %s refused: transfer mode %u, %u bytes at %d/%d/%d.\n", logPrefix,
           write ? "Write" : "Read", mode, length, drive->curCylinder, drive->curHead,
           drive->curSector);
   return FALSE;
}

// The ops pointer is installed by connecting, so a connect must have been tried first. Dispatch
// goes by the current drive, while the image back end then works on the selected drive for
// transfers.
static const FloppyOps *
CurrentOps(FloppyController *fc)
{
   ASSERT(fc != NULL && fc->currentDrive != NULL && fc->currentDrive->ops != NULL);
   return fc->currentDrive->ops;
}

// With the image back end the completion has run by the time this returns, as its transfers wait
// in the engine.
void
FloppyLib_Read(FloppyController *fc, FloppyCompletion cb, void *data)
{
   CurrentOps(fc)->read(fc, cb, data);
}

void
FloppyLib_Write(FloppyController *fc, FloppyCompletion cb, void *data)
{
   CurrentOps(fc)->write(fc, cb, data);
}

void
FloppyLib_DriveStatus(FloppyController *fc)
{
   CurrentOps(fc)->driveStatus(fc);
}

void
FloppyLib_Format(FloppyController *fc, FloppyCompletion cb, void *data)
{
   CurrentOps(fc)->format(fc, cb, data);
}

void
FloppyLib_PassThrough(FloppyController *fc, FloppyCompletion cb, void *data)
{
   CurrentOps(fc)->passThrough(fc, cb, data);
}

// Takes no completion; the outcome is in fc->status on return.
void
FloppyLib_Disconnect(FloppyController *fc)
{
   CurrentOps(fc)->disconnect(fc);
}

void
FloppyLib_DiskChange(FloppyController *fc, FloppyCompletion cb, void *data)
{
   CurrentOps(fc)->diskChange(fc, cb, data);
}

// Looks up a geometry by sector count alone. On FALSE the outputs are not written, so the caller
// must supply its own default.
Bool
FloppyGeometryFromSize(uint32_t sectors, int32_t *cylinders, int32_t *heads,
                       int32_t *sectorsPerTrack)
{
   // Layouts that the 160-track rule below does not match; in each row cylinders * heads * spt
   // equals the sector count, as in 40 * 2 * 9 = 720.
   static const struct {
      uint32_t sectors;
      int32_t cylinders, heads, spt;
   } odd[] = {
      {720, 40, 2, 9},    {820, 41, 2, 10},   {840, 42, 2, 10},
      {1640, 82, 2, 10},  {1660, 83, 2, 10},  {2952, 82, 2, 18},
      {2988, 83, 2, 18},  {3444, 82, 2, 21},  {3486, 83, 2, 21},
   };
   // 80 cylinders with 2 heads are 160 tracks, so the quotient is the sectors per track: 1440
   // gives 9, 2880 gives 18, 5760 gives 36. 640 gives 4, is below the range, and is not in the
   // table either.
   if (sectors % 160 == 0 && sectors / 160 >= 9 && sectors / 160 <= 36) {
      *cylinders = 80;
      *heads = 2;
      *sectorsPerTrack = (int32_t)(sectors / 160);
      return TRUE;
   }
   for (const auto &g : odd) {
      if (g.sectors == sectors) {
         *cylinders = g.cylinders;
         *heads = g.heads;
         *sectorsPerTrack = g.spt;
         return TRUE;
      }
   }
   return FALSE;
}

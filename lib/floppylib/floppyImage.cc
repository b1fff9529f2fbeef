/*
 * Floppy image back end.  Every operation runs its transfers synchronously
 * through the I/O engine and then calls its completion, so a controller
 * block sees one operation start and finish before the next.
 *
 * The drive of a read, write, status query, format or pass-through is the
 * one the command's drive-select bits name; connect, disconnect and disk
 * change work on the current drive.
 */
#include "floppylib/floppyImage.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "err/err.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "floppylib/floppyLibInt.h"
#include "misc/config.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"
#include "user/msg.h"

// Serves guest floppy commands from a plain disk image opened through the shared I/O engine.
// FloppyImage_Connect opens the file, works out a geometry and may preload the start of the image
// into the track cache. It also installs floppyImageOps, through which the library core then calls
// the operations here. A transfer picks its drive, checks that a handle is open, moves bytes at
// drive->byteOffset, and fills fc->result and fc->status before FloppyLibComplete clears busy and
// runs the callback. FloppyImage_CreateBlank stands apart and works on a temporary drive of its
// own.
static uint32_t
Le16(const uint8_t *p)
{
   return p[0] | (uint32_t)p[1] << 8;
}

// Both halves are unsigned 32-bit values, so a top byte of 0x80 or more does not shift into a sign
// bit. The bytes 40 0B 00 00 give 0x0B40, that is 2880.
static uint32_t
Le32(const uint8_t *p)
{
   return Le16(p) | Le16(p + 2) << 16;
}

static void
SetGeometry(FloppyDrive *drive, int32_t cylinders, int32_t heads, int32_t sectorsPerTrack)
{
   drive->cylinders = cylinders;
   drive->heads = heads;
   drive->sectorsPerTrack = sectorsPerTrack;
}

/* Geometry from a boot sector that describes exactly this image; FALSE with the reason logged. */
static Bool
GeometryFromBootSector(FloppyDrive *drive, const uint8_t *bs, uint32_t sectors)
{
   // These offsets are the FAT boot sector fields, stored little-endian and partly unaligned,
   // hence the byte-wise readers.
   uint32_t signature = Le16(bs + 510);
   uint32_t sectorSize = Le16(bs + 11);
   uint32_t spt = Le16(bs + 24);
   uint32_t heads = Le16(bs + 26);
   // The 16-bit sector count at 19 is used unless it is zero; then the 32-bit count at 32 takes
   // its place.
   uint32_t total = Le16(bs + 19) != 0 ? Le16(bs + 19) : Le32(bs + 32);
   // A drive with a track cache is held to 36 sectors per track, one without it to 255.
   uint32_t maxSpt = drive->trackCacheEnabled ? 36 : 255;

   // The sector count must match the file exactly. A boot sector copied from a disk of another
   // size is turned down here, and the caller falls back to the file size.
   if (signature != 0xAA55 || sectorSize != FLOPPY_SECTOR_SIZE || total != sectors) {
      Log("FLOPPYLIB-IMAGE: Invalid boot sector: signature %02x, sector size %u, sectors %u\n",
          signature, sectorSize, total);
      Log("FLOPPYLIB-IMAGE: Expected: signature %02x, sector size %u, sectors %u\n", 43605,
          FLOPPY_SECTOR_SIZE, sectors);
      return FALSE;
   }
   // This check and the next also keep zero out of the divisions below.
   if (heads != 1 && heads != 2) {
      Log("FLOPPYLIB-IMAGE: Invalid number of heads (%u) specified in boot sector\n", heads);
      return FALSE;
   }
   if (spt < 1 || spt > maxSpt) {
      Log("FLOPPYLIB-IMAGE: Invalid number of sectors per track (%u) (%u-%u allowed)\n", spt, 1,
          maxSpt);
      return FALSE;
   }
   // Integer division drops a remainder, so the product is compared again further down. With 2
   // heads and 18 sectors, 2880 sectors give 80 cylinders and pass; 2881 also give 80, but 80 * 2
   // * 18 is 2880 and the image is rejected.
   uint32_t cylinders = sectors / heads / spt;
   if (cylinders > 255) {
      Log("FLOPPYLIB-IMAGE: Invalid number of cylinders (%u while only %u allowed)\n", cylinders,
          255);
      return FALSE;
   }
   if (cylinders * heads * spt != sectors) {
      Log("FLOPPYLIB-IMAGE: Floppy image truncated (expected size %u, image size %u)\n",
          cylinders * heads * spt, sectors);
      return FALSE;
   }
   SetGeometry(drive, (int32_t)cylinders, (int32_t)heads, (int32_t)spt);
   Log("FLOPPYLIB-IMAGE: Floppy geometry %u/%u/%u detected from boot sector.\n", cylinders, heads,
       spt);
   return TRUE;
}

// Sets the image size and geometry of an opened, busy drive. It fails when the size cannot be
// read, exceeds 32 bits, or the path is not a regular file. An unrecognised layout is no failure,
// because a default geometry is used.
static Bool
FloppyImageDetectGeometry(FloppyDrive *drive)
{
   uint64_t size = 0;
   if (!FloppyLib_GetSize(drive, &size)) {
      Log("FLOPPYLIB-IMAGE: Device %s was wrongly loaded as image file.", drive->path);
      Log("FLOPPYLIB-IMAGE: Could not determine geometry of floppy.\n");
      return FALSE;
   }
   // Byte offsets and sector counts are kept in 32 bits, so a larger image could not be addressed.
   if (size > UINT32_MAX) {
      Log("FLOPPYLIB-IMAGE: Invalid floppy size, cannot deal with 64bit arithmetic.\n");
      Log("FLOPPYLIB-IMAGE: Could not determine geometry of floppy.\n");
      return FALSE;
   }
   if (!File_IsFile(drive->path)) {
      Log("FLOPPYLIB-IMAGE: Device %s was wrongly loaded as image file.\n", drive->path);
      Log("FLOPPYLIB-IMAGE: Could not determine geometry of floppy.\n");
      return FALSE;
   }
   // An empty or unaligned image is logged and still accepted.
   if (size == 0 || size % FLOPPY_SECTOR_SIZE != 0) {
      Log("FLOPPYLIB-IMAGE: Image of size (%u) is not sector aligned. Read and writes will be "
          "zero-padded.\n", (unsigned)size);
   }
   // Must be set before the boot sector is read, because the engine clips image reads to this
   // size.
   drive->imageSize = size;
   // Rounds up so that a partial last sector counts: 1000 bytes make 2 sectors.
   uint32_t sectors = (uint32_t)((size + FLOPPY_SECTOR_SIZE - 1) / FLOPPY_SECTOR_SIZE);

   // The option wins over both the boot sector and the file size, and returns before the medium is
   // read.
   if (Config_GetBool(FALSE, "floppy.force144mb")) {
      Log("FLOPPYLIB-IMAGE: Enforcing 1.44MB floppy geometry from config option.\n");
      SetGeometry(drive, 80, 2, 18);
      return TRUE;
   }

   uint8_t *bs = (uint8_t *)FloppyLib_AlignedAlloc(FLOPPY_SECTOR_SIZE);
   drive->byteOffset = 0;
   // An image shorter than 512 bytes still reads as a full sector with a zero tail, so its
   // signature at 510 does not match. The && keeps a failed read from being parsed.
   Bool found = FloppyLib_ReadWrite(drive, FALSE, bs, FLOPPY_SECTOR_SIZE, NULL, NULL) ==
                   FLOPPY_SECTOR_SIZE &&
                GeometryFromBootSector(drive, bs, sectors);
   FloppyLib_AlignedFree(bs);
   if (found) {
      return TRUE;
   }

   int32_t cylinders, heads, spt;
   if (FloppyGeometryFromSize(sectors, &cylinders, &heads, &spt)) {
      SetGeometry(drive, cylinders, heads, spt);
      Log("FLOPPYLIB-IMAGE: Floppy geometry %u/%u/%u detected from image size.\n", cylinders, heads,
          spt);
   } else {
      Log("FLOPPYLIB-IMAGE: Could not detect floppy geometry from image file.\n");
      SetGeometry(drive, 80, 2, 18);
      Log("FLOPPYLIB-IMAGE: Default %u/%u/%u geometry used.\n", 80, 2, 18);
   }
   return TRUE;
}

// Each failure leaves through FloppyLibConnectFailed, which closes the handle if one is open,
// frees the cache and clears busy.
void
FloppyImage_Connect(FloppyController *fc)
{
   ASSERT(fc != NULL && fc->currentDrive != NULL);
   FloppyDrive *drive = fc->currentDrive;
   ASSERT(!drive->connected && drive->aioHandle == NULL && !drive->busy);
   const char *path = drive->path;

   // FloppyLib_Open, FloppyLib_Close and the transfers assert that the drive is busy, so this
   // comes before them.
   drive->busy = TRUE;
   // Installed before the checks, so that after a failed connect the drive still has operations to
   // dispatch to and can report that it has no medium.
   drive->ops = &floppyImageOps;
   drive->readOnly = FALSE;

   if (!File_Exists(path)) {
      Msg_Append("@&!*@*@(msg.floppyImage.nofile)Floppy \"%s\" does not exist.\n", path);
      FloppyLibConnectFailed(fc, drive, FLOPPY_STATUS_CONNECT_FAILED);
      return;
   }
   if (FileIO_Access(path, FILEIO_ACCESS_MODE_READ) != FILEIO_SUCCESS) {
      Msg_Append("@&!*@*@(msg.floppyImage.cantRead)Floppy \"%s\" is not readable.\n", path);
      FloppyLibConnectFailed(fc, drive, FLOPPY_STATUS_CONNECT_FAILED);
      return;
   }
   if (!File_IsFile(path)) {
      Msg_Append("@&!*@*@(msg.floppyImage.notImage)File \"%s\" does not appear to be a floppy "
                 "image.\n", path);
      FloppyLibConnectFailed(fc, drive, FLOPPY_STATUS_CONNECT_FAILED);
      return;
   }

   int32_t r = FloppyLib_Open(drive, FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE, AIO_OPEN,
                              FLOPPY_AIOMGR_IMAGE);
   // Only a plain error is retried read-only; another negative result, such as a cancelled open,
   // goes straight to the failure path.
   if (r == FLOPPY_RESULT_ERROR) {
      r = FloppyLib_Open(drive, FILEIO_OPEN_ACCESS_READ, AIO_OPEN, FLOPPY_AIOMGR_IMAGE);
      // Set only if the second open worked; FloppyImageWrite and FloppyImageDriveStatus go by this
      // flag.
      drive->readOnly = r >= 0;
   }
   if (r < 0) {
      Msg_Post(MSG_WARNING, "@&!*@*@(msg.floppyImage.cantOpen)Cannot open floppy image %s: %s\n",
               path, FloppyLibErrorText(drive));
      Log("FLOPPYLIB-IMAGE: Connect error: %s will be disconnected.\n", path);
      FloppyLibConnectFailed(fc, drive, FLOPPY_STATUS_OPEN_FAILED);
      return;
   }

   // Leaves the cache empty, so the boot sector read goes to the file and not to old cache
   // contents.
   FloppyLibTrackCacheAlloc(drive);
   if (!FloppyImageDetectGeometry(drive)) {
      Msg_Append("@&!*@*@(msg.floppyImage.badSize)Floppy \"%s\" has an illegal size.\n", path);
      FloppyLibConnectFailed(fc, drive, FLOPPY_STATUS_CONNECT_FAILED);
      return;
   }
   if (drive->trackCacheEnabled) {
      /* Whole sectors only: a partial last sector is read through the engine. */
      uint64_t whole = drive->imageSize & ~(uint64_t)(FLOPPY_SECTOR_SIZE - 1);
      // An image of 1000 bytes gives whole = 512 and a fill of 512. A large image is cut to the
      // buffer size, which FloppyLibTrackCacheFill asserts.
      uint32_t fill = whole < FLOPPY_BUFFER_SIZE ? (uint32_t)whole : FLOPPY_BUFFER_SIZE;
      if (fill > 0) {
         // The result is not needed: a failed fill leaves the cache empty and reads go through the
         // engine.
         FloppyLibTrackCacheFill(drive, fill);
      }
   }
   // Replaces the byte count that the boot sector read or the cache fill left in the result.
   drive->result = 0;
   drive->diskChange = FLOPPY_DISK_NEW;
   drive->busy = FALSE;
   fc->status = FLOPPY_STATUS_DONE;
}

/* The status word after a failed transfer; Disconnect adds its bit. */
static uint32_t
FailedStatus(int32_t result, uint32_t status)
{
   return result == FLOPPY_RESULT_DISCONNECT ? status | FLOPPY_STATUS_DISCONNECT : status;
}

/* A write or format on a drive without medium. */
static void
Disabled(FloppyController *fc, FloppyDrive *drive, const char *what, FloppyCompletion cb,
         void *data)
{
   Warning("FLOPPYLIB-IMAGE: Attempt to %s w/floppy disabled (drive=%d).\n", what,
           drive->driveNum);
   FloppyLib_ResultNoAddressMark(fc);
   fc->status = FLOPPY_STATUS_NO_TRANSFER;
   FloppyLibComplete(drive, cb, data, drive->result);
}

// Reads at the position of the drive's current cylinder, head and sector. The data goes into
// fc->data, or into a scratch buffer when the mode asks for no transfer to the guest.
static void
FloppyImageRead(FloppyController *fc, FloppyCompletion cb, void *data)
{
   FloppyDrive *drive = FloppyLib_SelectedDrive(fc);
   if (drive->aioHandle == NULL) {
      FloppyLibRefuse(fc, drive, cb, data);
      return;
   }
   // The caller must set the read status first, as FloppyImagePassThrough does for READ TRACK.
   if (fc->status != FLOPPY_STATUS_READ) {
      Warning("FLOPPYLIB-IMAGE: Read without a read request (status %u).\n", fc->status);
      FloppyLibRefuse(fc, drive, cb, data);
      return;
   }
   drive->busy = TRUE;
   // On success this also sets drive->byteOffset, which the read below starts from.
   if (!FloppyLibTransferAllowed(fc, drive, FALSE, "FLOPPYLIB-IMAGE")) {
      FloppyLibRefuse(fc, drive, cb, data);
      return;
   }
   uint32_t mode = fc->cmdState[FLOPPY_STATE_MODE];
   uint32_t length = fc->cmdState[FLOPPY_STATE_LENGTH];
   // Without a guest buffer the sectors are still read, so a medium error shows up in the result
   // bytes.
   uint8_t *buf = mode == FLOPPY_MODE_TO_BUFFER ? fc->data
                                                : (uint8_t *)FloppyLib_AlignedAlloc(length);

   int32_t r = FloppyLibReadCached(drive, buf, length);
   if (r < 0) {
      FloppyLib_ResultNoAddressMark(fc);
      fc->status = FailedStatus(r, FLOPPY_STATUS_TRANSFER);
   } else {
      if (r == 0) {
         /* End of file: the guest sees blank sectors. */
         if (mode == FLOPPY_MODE_TO_BUFFER) {
            memset(fc->data, 0, length);
         }
         // The engine does not move the offset at end of file, so it is moved here as after a
         // normal read.
         drive->byteOffset += length & ~(uint32_t)(FLOPPY_SECTOR_SIZE - 1);
      }
      // A blank read past the end of the file is reported as done, with the full sector count.
      FloppyLib_ResultDone(fc, length / FLOPPY_SECTOR_SIZE);
      fc->status = mode == FLOPPY_MODE_TO_BUFFER ? FLOPPY_STATUS_BUFFER_TRANSFER
                                                 : FLOPPY_STATUS_TRANSFER;
   }
   // Only the scratch buffer is ours to free; fc->data belongs to the controller.
   if (buf != fc->data) {
      FloppyLib_AlignedFree(buf);
   }
   FloppyLibComplete(drive, cb, data, drive->result);
}

// Checks for a medium, then write protection, then the transfer's mode, length and position. A
// read-only image therefore answers "write protected" even when the position is out of range.
static void
FloppyImageWrite(FloppyController *fc, FloppyCompletion cb, void *data)
{
   FloppyDrive *drive = FloppyLib_SelectedDrive(fc);
   if (drive->aioHandle == NULL) {
      Disabled(fc, drive, "write", cb, data);
      return;
   }
   drive->busy = TRUE;
   if (drive->readOnly) {
      FloppyLib_ResultWriteProtected(fc);
      drive->result = FLOPPY_RESULT_ERROR;
      fc->status = FLOPPY_STATUS_NO_TRANSFER;
      FloppyLibComplete(drive, cb, data, drive->result);
      return;
   }
   if (!FloppyLibTransferAllowed(fc, drive, TRUE, "FLOPPYLIB-IMAGE")) {
      FloppyLibRefuse(fc, drive, cb, data);
      return;
   }
   // The check above bounds the length by FLOPPY_BUFFER_SIZE, so the signed value can be compared
   // with the engine's result.
   int32_t length = (int32_t)fc->cmdState[FLOPPY_STATE_LENGTH];
   int32_t r = FloppyLib_ReadWrite(drive, TRUE, fc->data, (uint32_t)length, NULL, NULL);
   if (r < 0) {
      Warning("FLOPPYLIB-IMAGE: Write %d bytes returned error %d.\n", length, r);
      FloppyLib_ResultNoAddressMark(fc);
      fc->status = FailedStatus(r, FLOPPY_STATUS_TRANSFER);
   } else if (r != length) {
      // The engine turns an end-of-file outcome into 0, which lands here for a non-zero length.
      Warning("FLOPPYLIB-IMAGE: Short write (expected %d got %d)\n", length, r);
      FloppyLib_ResultNoAddressMark(fc);
      fc->status = FLOPPY_STATUS_TRANSFER;
   } else {
      FloppyLib_ResultDone(fc, (uint32_t)length / FLOPPY_SECTOR_SIZE);
      fc->status = FLOPPY_STATUS_BUFFER_TRANSFER;
   }
   FloppyLibComplete(drive, cb, data, drive->result);
}

static void
FloppyImageDriveStatus(FloppyController *fc)
{
   FloppyDrive *drive = FloppyLib_SelectedDrive(fc);
   fc->status = FLOPPY_STATUS_NO_TRANSFER;
   // A read-only image adds bit 0x40 to 0x28. The low three bits echo the command's drive and head
   // select: cmd[1] = 5 on a read-only image gives 0x6D.
   fc->result[0] = (drive->readOnly ? 0x68 : 0x28) | (fc->cmd[1] & 7);
   drive->result = 0;
}

// Fills one track with the command's filler byte, sector by sector. It takes the position from the
// guest's data and does not use the drive's current cylinder, head and sector.
static void
FloppyImageFormat(FloppyController *fc, FloppyCompletion cb, void *data)
{
   FloppyDrive *drive = FloppyLib_SelectedDrive(fc);
   drive->busy = TRUE;
   if (drive->aioHandle == NULL) {
      Disabled(fc, drive, "format", cb, data);
      return;
   }
   /* The first sector ID the guest supplied names the track. */
   uint32_t c = fc->data[0];
   uint32_t h = fc->data[1];
   // With 2 heads and 18 sectors, cylinder 1 head 1 is track 3: 3 * 18 * 512 = 27648.
   drive->byteOffset = (c * (uint32_t)drive->heads + h) * (uint32_t)drive->sectorsPerTrack *
                       FLOPPY_SECTOR_SIZE;

   uint8_t *sector = (uint8_t *)FloppyLib_AlignedAlloc(FLOPPY_SECTOR_SIZE);
   // Byte 5 is the last of the six command bytes of FORMAT TRACK, the fill pattern.
   memset(sector, fc->cmd[5], FLOPPY_SECTOR_SIZE);
   // Starts as a full sector so that the loop runs. The engine moves byteOffset on after each good
   // write, and the first incomplete one ends the loop.
   int32_t r = FLOPPY_SECTOR_SIZE;
   for (int32_t i = 0; i < drive->sectorsPerTrack && r == FLOPPY_SECTOR_SIZE; i++) {
      r = FloppyLib_ReadWrite(drive, TRUE, sector, FLOPPY_SECTOR_SIZE, NULL, NULL);
   }
   FloppyLib_AlignedFree(sector);

   if (r == FLOPPY_SECTOR_SIZE) {
      fc->result[0] = fc->cmd[1] & 7;
      fc->result[1] = 0;
      fc->result[2] = 0;
   } else {
      if (r < 0) {
         Log("FLOPPYLIB-IMAGE: Format Write %s: %s\n",
             r == FLOPPY_RESULT_ERROR ? "failed" : "cancelled", FloppyLibErrorText(drive));
      } else {
         // The offset has not moved for the failed sector, so it names where that sector starts.
         Log("FLOPPYLIB-IMAGE: Format Short write at offset %d (expected %d got %d)\n",
             (int)drive->byteOffset, FLOPPY_SECTOR_SIZE, r);
         // The engine leaves 0 for an end of file, which would look like success to the
         // completion.
         drive->result = FLOPPY_RESULT_ERROR;
      }
      FloppyLib_ResultNoAddressMark(fc);
   }
   // A successful format also ends in FLOPPY_STATUS_NO_TRANSFER, as r is then 512 and adds no
   // disconnect bit.
   fc->status = FailedStatus(r, FLOPPY_STATUS_NO_TRANSFER);
   FloppyLibComplete(drive, cb, data, drive->result);
}

// Answers commands that have no operation of their own in the ops table.
static void
FloppyImagePassThrough(FloppyController *fc, FloppyCompletion cb, void *data)
{
   FloppyDrive *drive = FloppyLib_SelectedDrive(fc);
   switch (fc->cmd[0]) {
   case 0x4A:   /* READ ID */
      // The reply is a fixed sector ID: head bit set, cylinder 0, head 1, sector 6, size code 2
      // (128 << 2 = 512 bytes).
      fc->result[0] = (fc->cmd[1] & 3) | 0x04;
      fc->result[1] = 0;
      fc->result[2] = 0;
      fc->result[3] = 0;
      fc->result[4] = 1;
      fc->result[5] = 6;
      fc->result[6] = 2;
      break;
   case 0x42:   /* READ TRACK: carried out as a read */
      // FloppyImageRead refuses a request whose status is not a read.
      fc->status = FLOPPY_STATUS_READ;
      FloppyImageRead(fc, cb, data);
      // The read has already run the completion; leaving the switch instead would run it a second
      // time.
      return;
   default:
      Warning("FLOPPYLIB-IMAGE: PassThrough function not implemented 0x%X\n", fc->cmd[0]);
      break;
   }
   fc->status = FLOPPY_STATUS_NO_TRANSFER;
   drive->result = 0;
   FloppyLibComplete(drive, cb, data, 0);
}

// Brings the drive to the state without a medium, whether or not it was open. The ops pointer
// stays, so a later disk change query still arrives here and reports no disk.
static void
FloppyImageDisconnect(FloppyController *fc)
{
   ASSERT(fc != NULL && fc->currentDrive != NULL);
   FloppyDrive *drive = fc->currentDrive;
   ASSERT(!drive->busy);
   if (drive->aioHandle != NULL) {
      // FloppyLib_Close asserts busy, so the flag is raised just around it.
      drive->busy = TRUE;
      FloppyLib_Close(drive);
      drive->busy = FALSE;
   } else {
      Warning("FLOPPYLIB-IMAGE: Disconnecting floppy that is not connected (drive=%d).\n",
              drive->driveNum);
   }
   FloppyLibTrackCacheFree(drive);
   drive->connected = FALSE;
   drive->diskChange = FLOPPY_DISK_NONE;
   drive->result = 0;
   fc->status = FLOPPY_STATUS_DONE;
}

static void
FloppyImageDiskChange(FloppyController *fc, FloppyCompletion cb, void *data)
{
   ASSERT(fc != NULL && fc->currentDrive != NULL);
   FloppyDrive *drive = fc->currentDrive;
   ASSERT(!drive->busy);
   if (drive->aioHandle == NULL) {
      /* Disconnected since (the user chose to): no medium, as a host drive reports it. */
      drive->diskChange = FLOPPY_DISK_NONE;
      drive->result = FLOPPY_DISK_NONE;
   } else {
      // Replaces the FLOPPY_DISK_NEW that Connect left, so a new disk is no longer marked as new
      // after this query.
      drive->diskChange = FLOPPY_DISK_UNCHANGED;
      drive->result = 0;
   }
   FloppyLibComplete(drive, cb, data, drive->result);
}

// The entries are positional and must stay in the order of the fields of FloppyOps.
const FloppyOps floppyImageOps = {
   FloppyImageRead,       FloppyImageWrite,      FloppyImageDriveStatus, FloppyImageFormat,
   FloppyImagePassThrough, FloppyImageDisconnect, FloppyImageDiskChange,
};

// Borrows the engine with a zeroed temporary drive: no handle, no cache and not cancelled. Failure
// to write removes the file only if this call created it.
Bool
FloppyImage_CreateBlank(const char *path)
{
   ASSERT(path != NULL);
   FloppyDrive *drive = (FloppyDrive *)Util_SafeCalloc(1, sizeof *drive);
   Bool ok = FALSE;
   Bool created = FALSE;

   // The copy needs room for the terminating zero, so a path as long as the array is already too
   // long.
   if (strlen(path) >= sizeof drive->path) {
      Msg_Append("@&!*@*@(msg.floppyimage.badcreate)Cannot create image file %s: %s\n", path,
                 Err_Errno2String(ENAMETOOLONG));
      free(drive);
      return FALSE;
   }
   Str_Strcpy(drive->path, path, sizeof drive->path);
   drive->busy = TRUE;

   const int rw = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;
   int32_t r = FloppyLib_Open(drive, rw, AIO_OPEN_CREATE_SAFE, FLOPPY_AIOMGR_IMAGE);
   if (r == FLOPPY_RESULT_ERROR) {
      // If creating fails with an error, the file may already exist; it is then opened and
      // overwritten.
      r = FloppyLib_Open(drive, rw, AIO_OPEN, FLOPPY_AIOMGR_IMAGE);
      if (r < 0) {
         Msg_Append("@&!*@*@(msg.floppyimage.badopen)Cannot open image file %s: %s\n", path,
                    FloppyLibErrorText(drive));
      }
   } else if (r < 0) {
      Msg_Append("@&!*@*@(msg.floppyimage.badcreate)Cannot create image file %s: %s\n", path,
                 FloppyLibErrorText(drive));
   } else {
      created = TRUE;
   }

   // FloppyLib_Open leaves the handle null on failure, so this covers both ways of opening.
   if (drive->aioHandle != NULL) {
      // A failed mode change is reported, but the image is still written.
      if (chmod(path, 0644) != 0) {
         Msg_Append("@&!*@*@(msg.floppyimage.badchmod)Cannot set proper mode for image file %s: "
                    "%s\n", path, Err_Errno2String(errno));
      }
      /* 80 cylinders x 2 heads of 18 blank sectors, a track at a time. */
      const uint32_t track = 18 * FLOPPY_SECTOR_SIZE;
      uint8_t *zeros = (uint8_t *)FloppyLib_AlignedCalloc(track);
      ok = TRUE;
      for (int i = 0; i < 160 && ok; i++) {
         // The engine advances the offset, so each pass writes the next track.
         r = FloppyLib_ReadWrite(drive, TRUE, zeros, track, NULL, NULL);
         if (r < 0) {
            Msg_Append("@&!*@*@(msg.floppyimage.badwrite)Error writing to floppy image file %s: "
                       "%s.\n", path, FloppyLibErrorText(drive));
            ok = FALSE;
         } else if ((uint32_t)r != track) {
            Msg_Append("@&!*@*@(msg.floppyimage.shortwrite)Cannot complete write to image file "
                       "%s: %s.\n", path, FloppyLibErrorText(drive));
            ok = FALSE;
         }
      }
      FloppyLib_AlignedFree(zeros);
      FloppyLib_Close(drive);
      // A file that existed before the call is kept even if writing to it failed.
      if (!ok && created) {
         File_Unlink(path);
      }
   }
   free(drive);
   return ok;
}

/*
 * Floppy host-drive back end: a floppy drive of the Linux host.
 *
 * Reads and writes go to the block device at the byte offset the
 * controller's C/H/S gives; every other controller command goes to the
 * host's controller unchanged as a raw command (FDRAWCMD) and its result
 * bytes come back to the guest.  Media changes are seen through the
 * driver's disk generation: each read, write and disk-change check compares
 * it with the generation of the medium last seen and reopens the device
 * after a change, so the driver forgets the old medium.
 *
 * Kernel records are the native ones of <linux/fd.h>: a 64-bit kernel reads
 * a raw command in its own layout only, so no other layout is ever tried.
 * All driver work is synchronous (the host manager completes in the call).
 */
#include "floppylib/floppyLinux.h"

#include <errno.h>
#include <linux/fd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "file/fileIO.h"
#include "floppylib/floppyLibInt.h"
#include "misc/config.h"
#include "misc/panic.h"
#include "user/hostinfo.h"
#include "user/log.h"
#include "user/msg.h"

// On a 64-bit build the record must be exactly 104 bytes. Other pointer sizes pass through the
// first operand, since their layout differs. A header that packs or extends the record stops the
// build here instead of sending the kernel a shifted record.
static_assert(sizeof(void *) != 8 || sizeof(struct floppy_raw_cmd) == 104,
              "native raw floppy command as the 64-bit kernel reads it");
static_assert(offsetof(struct floppy_raw_cmd, flags) == 0, "raw command flags first");

FloppyLinuxHooks floppyLinuxHooks = {Hostinfo_OSVersion, stat};

/* The drive-select bits of a device node; bits 0x7C name a fixed format. */
#define FLOPPY_MINOR_UNIT 0x03
#define FLOPPY_MINOR_FORMAT 0x7C

// ST0 with interrupt code 10 in bits 7-6, the controller's own answer to an invalid command. The
// guest gets it when a raw command was refused or its ioctl failed, so there are no real result
// bytes to hand back.
#define FLOPPY_ST0_INVALID 0x80
// With the 100 microsecond pause before each retry, the limit adds at least 0.1 seconds of waiting
// before an interrupted command is given up.
#define FLOPPY_RAWCMD_RETRIES 1000

static Bool
KernelAtMost(int major, int minor)
{
   return floppyLinuxHooks.osVersion(0) <= major && floppyLinuxHooks.osVersion(1) <= minor;
}

static Bool
KernelBefore22(void)
{
   int major = floppyLinuxHooks.osVersion(0);
   return major < 2 || (major == 2 && floppyLinuxHooks.osVersion(1) < 2);
}

// errorNum may hold an errno, a FileIO result or -1, so strerror is used only when the AIO word
// says the failure came from the system and the number is positive. Otherwise the library's own
// text is used.
static const char *
DriveErrorText(const FloppyDrive *drive)
{
   return drive->errorNum > 0 && AIOMgr_ErrorType(drive->lastError) == AIOERR_SYSTEM
             ? strerror(drive->errorNum)
             : FloppyLibErrorText(drive);
}

// Connect and the final reopen after a media change share these flags, so a reopened drive has the
// same access as a freshly connected one.
static const int kHostAccess = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE |
                               FILEIO_ACCESS_NONBLOCK | FILEIO_ACCESS_EXCL_READ |
                               FILEIO_ACCESS_EXCL_WRITE | FILEIO_ACCESS_PRIVILEGED;

/* Checks the node; *unit receives its drive-select bits. */
static Bool
FloppyLinuxValidateDevice(const char *path, int *unit)
{
   // The default hook is stat, which follows symbolic links, so a link is judged by the node it
   // points to. *unit is written only on success.
   struct stat st;
   if (floppyLinuxHooks.statPath(path, &st) != 0) {
      Log("FLOPPYLIB-LINUX: Cannot validate floppy device %s: %s.\n", path, strerror(errno));
      return FALSE;
   }
   if (!S_ISBLK(st.st_mode)) {
      Log("FLOPPYLIB-LINUX: Device %s is not a block device.\n", path);
      return FALSE;
   }
   // Minor 1 passes the format mask and gives unit 1. Minor 29 (0x1D) leaves 0x1C under the mask,
   // names a fixed format and is refused.
   unsigned int m = minor(st.st_rdev);
   if (m & FLOPPY_MINOR_FORMAT) {
      Log("FLOPPYLIB-LINUX: Device %s does not support direct access.\n", path);
      return FALSE;
   }
   *unit = (int)(m & FLOPPY_MINOR_UNIT);
   return TRUE;
}

/* One FDRAWCMD; the drive's result (-1 with errorNum on failure). */
static int32_t
FloppyLinuxRawCommand(FloppyDrive *drive, struct floppy_raw_cmd *raw, Bool asRoot)
{
   /* The kernel would follow the chain pointer of a record marked "more". */
   raw->flags &= ~(unsigned int)FD_RAW_MORE;
   raw->next = NULL;
   raw->kernel_data = NULL;
   // The driver answers in the same record: after a result that is not negative, callers read
   // reply_count and reply from *raw.
   return FloppyLib_Ioctl(drive, FDRAWCMD, raw, asRoot, NULL, NULL);
}

/*
 * FDPOLLDRVSTAT as root, FDGETDRVSTAT when that is interrupted.  0 or the
 * failing result; *pollFailed tells which ioctl failed last.
 */
static int32_t
FloppyLinuxDriveState(FloppyDrive *drive, struct floppy_drive_struct *ds, Bool *pollFailed)
{
   // Cleared first, so a failed ioctl leaves zeros rather than stack contents in the caller's
   // record.
   memset(ds, 0, sizeof *ds);
   *pollFailed = TRUE;
   int32_t r = FloppyLib_Ioctl(drive, FDPOLLDRVSTAT, ds, TRUE, NULL, NULL);
   // Only an interrupted poll falls back. FDGETDRVSTAT reports the state the driver already holds
   // without polling the drive again. Any other error, or a cancellation, goes back to the caller
   // as it is.
   if (r == FLOPPY_RESULT_ERROR && drive->errorNum == EINTR) {
      *pollFailed = FALSE;
      r = FloppyLib_Ioctl(drive, FDGETDRVSTAT, ds, TRUE, NULL, NULL);
   }
   return r < 0 ? r : 0;
}

// Always leaves a usable geometry and reports no failure to the caller: whatever the driver cannot
// tell, or this back end cannot serve, becomes 80/2/18 (1,474,560 bytes). Needs an open handle and
// a busy drive.
static void
FloppyLinuxSetGeometry(FloppyDrive *drive)
{
   struct floppy_struct prm;
   memset(&prm, 0, sizeof prm);
   // The size test works on a whole cylinder: 36 sectors give 36 * 2 * 512 = 36864 bytes, which
   // just fits the data buffer, while 37 give 37888 and are rejected.
   if (FloppyLib_Ioctl(drive, FDGETPRM, &prm, FALSE, NULL, NULL) < 0) {
      Warning("FLOPPYLIB-LINUX: Failed to detect Geometry: '%s' \n", DriveErrorText(drive));
   } else if (prm.head != 2 || prm.sect == 0 || prm.sect * 2 * FLOPPY_SECTOR_SIZE >
                                                   FLOPPY_BUFFER_SIZE || prm.track == 0) {
      /* A cylinder must fit the data buffer, and only two-sided media are served. */
      Warning("FLOPPYLIB-LINUX: Unsupported Geometry: %u Sect/Track, %u Tracks, %u Heads\n",
              prm.sect, prm.track, prm.head);
   } else {
      Log("FLOPPYLIB-LINUX: Detected Geometry: %d Sect/Track, %d Tracks, %d Heads\n",
          (int)prm.sect, (int)prm.track, (int)prm.head);
      drive->sectorsPerTrack = (int32_t)prm.sect;
      drive->cylinders = (int32_t)prm.track;
      drive->heads = (int32_t)prm.head;
      return;
   }
   drive->sectorsPerTrack = 18;
   drive->cylinders = 80;
   drive->heads = 2;
}

/* Reads the first byte (the first cylinder into the cache); the read's result. */
static int32_t
FloppyLinuxProbeRead(FloppyDrive *drive, uint32_t *wanted)
{
   // *wanted receives the count that means success, so the caller can compare without knowing
   // which of the two reads was made.
   if (drive->trackCacheEnabled && drive->trackCache != NULL) {
      *wanted = FLOPPY_BUFFER_SIZE;
      return FloppyLibTrackCacheFill(drive, FLOPPY_BUFFER_SIZE);
   }
   // Transfers start at the drive's byte offset, so it has to be put at the start of the medium
   // first. The one-byte read leaves it at 0, because the advance is rounded down to 512.
   drive->byteOffset = 0;
   uint8_t byte;
   *wanted = 1;
   return FloppyLib_ReadWrite(drive, FALSE, &byte, 1, NULL, NULL);
}

static Bool
FloppyLinuxCheckDrive(FloppyDrive *drive, int unit)
{
   // The FDRESET argument is a plain value carried in the pointer, not an address. The result is
   // kept because the setting below may accept the drive in spite of a failed reset.
   Bool resetOK = FloppyLib_Ioctl(drive, FDRESET, (void *)(uintptr_t)FD_RESET_IF_NEEDED, TRUE,
                                  NULL, NULL) >= 0;
   if (!resetOK) {
      Log("FLOPPYLIB-LINUX: FDC reset on %s failed: %s\n", drive->path, DriveErrorText(drive));
   }
   if (Config_GetBool(FALSE, "floppy.allowInvalid")) {
      Log("FLOPPYLIB-LINUX: Floppy drive %s is not checked.\n", drive->path);
      return TRUE;
   }
   if (!resetOK) {
      return FALSE;
   }
   // Recalibrating moves the head to track 0, which only a real drive can confirm. The command is
   // two bytes, the code and the unit taken from the device node.
   struct floppy_raw_cmd raw;
   memset(&raw, 0, sizeof raw);
   raw.flags = FD_RAW_INTR | FD_RAW_STOP_IF_FAILURE;
   raw.cmd_count = 2;
   raw.cmd[0] = 0x07;   /* RECALIBRATE */
   raw.cmd[1] = (unsigned char)unit;
   if (FloppyLinuxRawCommand(drive, &raw, TRUE) < 0) {
      Log("FLOPPYLIB-LINUX: Cannot determine status of %s: %s.\n", drive->path,
          DriveErrorText(drive));
      return FALSE;
   }
   // Bit 0x10 of ST0 is the equipment check, set when track 0 is never signalled. A reply of 0x70
   // means no drive, 0x20 (seek end) means one answered. A reply without bytes is accepted.
   if (raw.reply_count >= 1 && (raw.reply[0] & 0x10)) {
      Log("FLOPPYLIB-LINUX: There is no physical drive %s.\n", drive->path);
      return FALSE;
   }
   return TRUE;
}

// Runs from the cheapest check to the first access to the medium: node type, open, controller and
// drive check, driver state, drive name, probe read. The outcome is reported only through
// fc->status. A missing or unreadable disk is no connect failure; only the device itself can fail
// the connect.
void
FloppyLinux_Connect(FloppyController *fc)
{
   ASSERT(fc != NULL && fc->currentDrive != NULL);
   FloppyDrive *drive = fc->currentDrive;
   ASSERT(!drive->connected && drive->aioHandle == NULL && !drive->busy);

   // Set before the first open, because every open, ioctl and read below requires a busy drive.
   drive->busy = TRUE;
   int unit = 0;
   if (!FloppyLinuxValidateDevice(drive->path, &unit)) {
      FloppyLibConnectFailed(fc, drive, FLOPPY_STATUS_DEVICE_INVALID);
      return;
   }
   drive->ops = &floppyLinuxOps;
   drive->readOnly = FALSE;
   // A device held by someone else (EBUSY) gets its own status, so the peer can tell it from the
   // other open errors.
   if (FloppyLib_Open(drive, kHostAccess, AIO_OPEN, FLOPPY_AIOMGR_HOST) < 0) {
      FloppyLibConnectFailed(fc, drive, drive->errorNum == EBUSY ? FLOPPY_STATUS_OPEN_FAILED
                                                        : FLOPPY_STATUS_CONNECT_FAILED);
      return;
   }
   if (!FloppyLinuxCheckDrive(drive, unit)) {
      FloppyLibConnectFailed(fc, drive, FLOPPY_STATUS_DEVICE_INVALID);
      return;
   }

   struct floppy_drive_struct ds;
   memset(&ds, 0, sizeof ds);
   // The floppy.allowInvalid setting skips the recalibrate test but not this one. A block device
   // whose driver does not know the floppy ioctls is turned away here at the latest.
   if (FloppyLib_Ioctl(drive, FDPOLLDRVSTAT, &ds, TRUE, NULL, NULL) < 0) {
      Log("FLOPPYLIB-LINUX: Bogus floppy drive file %s. (%s)\n", drive->path,
          DriveErrorText(drive));
      FloppyLibConnectFailed(fc, drive, FLOPPY_STATUS_DEVICE_INVALID);
      return;
   }
   floppy_drive_name name;
   memset(name, 0, sizeof name);
   Bool named = FloppyLib_Ioctl(drive, FDGETDRVTYP, name, FALSE, NULL, NULL) >= 0;
   // Guarantees a terminator for strstr. The array was cleared beforehand, so a failed ioctl also
   // leaves an empty name. The driver calls a unit without a drive type "(null)", which the search
   // for "null" catches.
   name[sizeof name - 1] = '\0';
   if (!named || name[0] == '\0' || strstr(name, "null") != NULL) {
      Log("FLOPPYLIB-LINUX: floppy drive '%s' does not exist.\n", drive->path);
      FloppyLibConnectFailed(fc, drive, FLOPPY_STATUS_DEVICE_INVALID);
      return;
   }

   // Must precede the probe read, which fills the cache when there is one.
   FloppyLibTrackCacheAlloc(drive);
   // The driver has not verified the medium yet, so nothing is read. The negated generation marks
   // the pending change: 5 is stored as -5, and a later check that still finds 5 adds the two to 0
   // and reports a new disk once.
   if (ds.flags & (FD_VERIFY | FD_DISK_NEWCHANGE)) {
      drive->mediaGeneration = -ds.generation;
      drive->byteOffset = 0;
   } else {
      uint32_t wanted = 0;
      int32_t r = FloppyLinuxProbeRead(drive, &wanted);
      // The connect still ends with FLOPPY_STATUS_DONE, as for a drive without a usable disk.
      // Generation 0 makes a later check that finds a nonzero generation take the reopen path,
      // which also sets the geometry skipped here.
      if (r != (int32_t)wanted) {
         if (r == FLOPPY_RESULT_ERROR) {
            Log("FLOPPYLIB-LINUX: Disk supposedly present, read %d bytes: '%s'!\n", (int)r,
                DriveErrorText(drive));
         } else {
            Log("FLOPPYLIB-LINUX: Disk supposedly present, read %d bytesreturned %d!\n",
                (int)wanted, (int)r);
         }
         drive->mediaGeneration = 0;
         drive->byteOffset = 0;
         drive->result = 0;
         drive->busy = FALSE;
         fc->status = FLOPPY_STATUS_DONE;
         return;
      }
      // The state was sampled before the probe read. If it showed a pending change, the read made
      // the driver count it, so 5 is recorded as 6 to match what the next poll returns.
      drive->mediaGeneration = ds.generation + ((ds.flags & FD_DISK_CHANGED) ? 1 : 0);
      FloppyLinuxSetGeometry(drive);
   }
   drive->byteOffset = drive->trackCacheEnabled ? FLOPPY_BUFFER_SIZE : 0;
   drive->result = 0;
   drive->busy = FALSE;
   fc->status = FLOPPY_STATUS_DONE;
}

/*
 * Compares the driver's disk generation with the medium last seen: 0 no
 * change, 1 a new disk (the device was reopened), 2 no disk or no answer,
 * 3 the reopen failed (the drive is closed).  The drive must be busy.
 */
static int32_t
FloppyLinuxCheckMediaChange(FloppyDrive *drive)
{
   // On these kernels no comparison is made: the answer is "no change", and diskChange and the
   // cache stay as they are.
   if (KernelAtMost(2, 2)) {
      return 0;
   }
   struct floppy_drive_struct ds;
   Bool pollFailed;
   int32_t r = FloppyLinuxDriveState(drive, &ds, &pollFailed);
   if (r < 0) {
      if (pollFailed) {
         Warning("FLOPPYLIB-LINUX: MediaChanged: FDPOLLDRVSTAT failed: %s num=%d aioHandle=%p "
                 "present=%d\n", DriveErrorText(drive), drive->driveNum, (void *)drive->aioHandle,
                 (int)drive->present);
      } else {
         Warning("FLOPPYLIB-LINUX: MediaChanged: Get & Poll Stats ioctls failed, error %d: %s\n",
                 drive->errorNum, DriveErrorText(drive));
      }
   } else if (ds.flags & (FD_VERIFY | FD_DISK_NEWCHANGE | FD_DISK_CHANGED)) {
      // A failed flush is only logged. The read that follows decides whether a disk is there.
      int32_t f = FloppyLib_Ioctl(drive, FDFLUSH, NULL, FALSE, NULL, NULL);
      if (f < 0) {
         Warning("FLOPPYLIB-LINUX: MediaChanged: FDFLUSH %s: %s num=%d aioHandle=%p present=%d\n",
                 f == FLOPPY_RESULT_CANCELLED ? "cancelled" : "failed", DriveErrorText(drive),
                 drive->driveNum, (void *)drive->aioHandle, (int)drive->present);
      }
      uint8_t byte;
      // Goes through FloppyLib_ReadWrite rather than the cached read, because bytes from the cache
      // would prove nothing about the disk now in the drive.
      drive->byteOffset = 0;
      if (FloppyLib_ReadWrite(drive, FALSE, &byte, 1, NULL, NULL) == 1) {
         // The read lets the driver take note of the change, which raises its generation above the
         // value sampled earlier, so a sampled 5 is compared as 6.
         ds.generation++;
      } else {
         r = FLOPPY_RESULT_ERROR;
      }
   }
   if (r < 0) {
      // The old disk's bytes must not be served any more. mediaGeneration is kept, so the next
      // disk is still compared with the last one seen.
      FloppyLibTrackCacheEmpty(drive);
      drive->diskChange = FLOPPY_DISK_NONE;
      return 2;
   }

   if (ds.generation == drive->mediaGeneration) {
      drive->diskChange = FLOPPY_DISK_UNCHANGED;
      return 0;
   }
   if (ds.generation + drive->mediaGeneration == 0) {
      /* The change pending at connect: report it once, then follow the driver. */
      drive->mediaGeneration = ds.generation;
      drive->diskChange = FLOPPY_DISK_NEW;
      return 1;
   }

   // The geometry has to be asked for while the old handle is still open. It comes before the
   // transfer's offset is computed, so the command in progress already uses the new disk's layout.
   FloppyLinuxSetGeometry(drive);
   drive->byteOffset = 0;
   drive->mediaGeneration = ds.generation;
   /* Opening resets the sector; the command in progress still names its own. */
   int32_t sector = drive->curSector;
   FloppyLib_Close(drive);
   // This open omits the write, nonblocking and exclusive flags of kHostAccess. Whether it
   // succeeds does not matter; only the next open decides the result.
   if (FloppyLib_Open(drive, FILEIO_OPEN_ACCESS_READ | FILEIO_ACCESS_PRIVILEGED, AIO_OPEN,
                      FLOPPY_AIOMGR_HOST) >= 0) {
      FloppyLib_Close(drive);
   }
   // The sector is put back even if this open fails. Left at 0, a command for cylinder 0, head 0
   // would point before the start of the medium and be refused.
   int32_t opened = FloppyLib_Open(drive, kHostAccess, AIO_OPEN, FLOPPY_AIOMGR_HOST);
   drive->curSector = sector;
   if (opened < 0) {
      drive->diskChange = FLOPPY_DISK_NONE;
      Msg_Post(MSG_ERROR,
               "@&!*@*@(msg.floppy.reopenFail)Can not reopen the floppy device \"%s\". The "
               "virtual floppy drive will be disconnected.\n", drive->path);
      return 3;
   }
   drive->diskChange = FLOPPY_DISK_NEW;
   return 1;
}

static void
FloppyLinuxRead(FloppyController *fc, FloppyCompletion cb, void *data)
{
   FloppyDrive *drive = FloppyLib_SelectedDrive(fc);
   if (drive->aioHandle == NULL) {
      Warning("FLOPPYLIB-LINUX: Attempt to read w/floppy disabled (drive=%d.\n", drive->driveNum);
      drive->result = FLOPPY_RESULT_ERROR;
      FloppyLib_ResultNoAddressMark(fc);
      fc->status = FLOPPY_STATUS_NO_TRANSFER;
      FloppyLibComplete(drive, cb, data, FLOPPY_RESULT_ERROR);
      return;
   }
   // Only a pending read request may be served. The status word is overwritten on every path
   // below, so each read needs a new request.
   if (fc->status != FLOPPY_STATUS_READ) {
      Warning("FLOPPYLIB-LINUX: Read without a read request (status %u).\n", fc->status);
      FloppyLibRefuse(fc, drive, cb, data);
      return;
   }
   // The media check comes first: it can move the byte offset and change the geometry, and
   // TransferAllowed then computes the offset afresh. Result 3 means the handle is closed, so the
   // second test is skipped. Results 1 and 2 go on; without a disk the transfer itself reports the
   // failure.
   drive->busy = TRUE;
   if (FloppyLinuxCheckMediaChange(drive) == 3 ||
       !FloppyLibTransferAllowed(fc, drive, FALSE, "FLOPPYLIB-LINUX")) {
      FloppyLibRefuse(fc, drive, cb, data);
      return;
   }
   uint32_t mode = fc->cmdState[FLOPPY_STATE_MODE];
   uint32_t length = fc->cmdState[FLOPPY_STATE_LENGTH];
   // When the data is not meant for the data buffer, the read still takes place but lands in a
   // scratch buffer, so fc->data keeps its contents. TransferAllowed has already limited the
   // length to the buffer size.
   uint8_t *buf = mode == FLOPPY_MODE_TO_BUFFER
                     ? fc->data
                     : (uint8_t *)FloppyLib_AlignedAlloc(FLOPPY_BUFFER_SIZE);
   int32_t r = FloppyLibReadCached(drive, buf, length);
   if (buf != fc->data) {
      FloppyLib_AlignedFree(buf);
   }
   if (r == (int32_t)length) {
      FloppyLib_ResultDone(fc, length / FLOPPY_SECTOR_SIZE);
      fc->status = mode == FLOPPY_MODE_TO_BUFFER ? FLOPPY_STATUS_BUFFER_TRANSFER
                                                 : FLOPPY_STATUS_TRANSFER;
   } else {
      // A short read counts as a failure, so the completion never gets a positive count for a
      // transfer the guest is told has failed.
      drive->result = r < 0 ? r : FLOPPY_RESULT_ERROR;
      FloppyLib_ResultNoAddressMark(fc);
      fc->status = FLOPPY_STATUS_TRANSFER;
   }
   FloppyLibComplete(drive, cb, data, drive->result);
}

static void
FloppyLinuxWrite(FloppyController *fc, FloppyCompletion cb, void *data)
{
   FloppyDrive *drive = FloppyLib_SelectedDrive(fc);
   if (drive->aioHandle == NULL) {
      Warning("FLOPPYLIB-LINUX: Attempt to write w/floppy disabled (drive=%d).\n",
              drive->driveNum);
      drive->result = FLOPPY_RESULT_ERROR;
      FloppyLib_ResultNoAddressMark(fc);
      fc->status = FLOPPY_STATUS_NO_TRANSFER;
      FloppyLibComplete(drive, cb, data, FLOPPY_RESULT_ERROR);
      return;
   }
   drive->busy = TRUE;
   // Same order as for a read: media check, then position. Writes do not look at the previous
   // status word.
   if (FloppyLinuxCheckMediaChange(drive) == 3 ||
       !FloppyLibTransferAllowed(fc, drive, TRUE, "FLOPPYLIB-LINUX")) {
      FloppyLibRefuse(fc, drive, cb, data);
      return;
   }
   int32_t length = (int32_t)fc->cmdState[FLOPPY_STATE_LENGTH];
   int32_t r = FloppyLib_ReadWrite(drive, TRUE, fc->data, (uint32_t)length, NULL, NULL);
   // Only a full write succeeds: 1024 bytes report the position two sectors on. EROFS is told
   // apart so that the guest sees a write-protected disk instead of a missing address mark.
   if (r == length) {
      FloppyLib_ResultDone(fc, (uint32_t)length / FLOPPY_SECTOR_SIZE);
   } else if (r == FLOPPY_RESULT_ERROR && drive->errorNum == EROFS) {
      Warning("FLOPPYLIB-LINUX: Attempt to write to read-only disk.\n");
      FloppyLib_ResultWriteProtected(fc);
   } else if (r < 0) {
      Warning("FLOPPYLIB-LINUX: Write failed: %s\n", DriveErrorText(drive));
      FloppyLib_ResultNoAddressMark(fc);
   } else {
      Warning("FLOPPYLIB-LINUX: Short write at offset %d (expected %d got %d)\n",
              (int)drive->byteOffset, (int)length, (int)r);
      FloppyLib_ResultNoAddressMark(fc);
      drive->result = FLOPPY_RESULT_ERROR;
   }
   fc->status = FLOPPY_STATUS_TRANSFER;
   FloppyLibComplete(drive, cb, data, drive->result);
}

static void
FloppyLinuxDriveStatus(FloppyController *fc)
{
   FloppyDrive *drive = FloppyLib_SelectedDrive(fc);
   // Head and drive select, echoed in the low bits of the status byte (ST3).
   uint8_t bits = fc->cmd[1] & 7;
   fc->status = FLOPPY_STATUS_NO_TRANSFER;
   if (drive->aioHandle == NULL) {
      Warning("FLOPPYLIB-LINUX: Attempt to get drive status w/floppy disabled\n");
      fc->result[0] = 0x68 | bits;
      return;
   }
   drive->busy = TRUE;
   struct floppy_drive_struct ds;
   Bool pollFailed;
   if (FloppyLinuxDriveState(drive, &ds, &pollFailed) < 0) {
      /* Without an answer the drive counts as write-protected. */
      Warning("FLOPPYLIB-LINUX: Get & Poll Stats ioctls failed: %s\n", DriveErrorText(drive));
      fc->result[0] = 0x68 | bits;
   } else {
      // 0x28 is ready and two-sided; 0x40 adds write-protected. For head 1 on drive 1 the low bits
      // are 5, giving 0x2D for a writable disk and 0x6D for a protected one.
      fc->result[0] = ((ds.flags & FD_DISK_WRITABLE) ? 0x28 : 0x68) | bits;
      drive->result = 0;
   }
   // This operation has no completion callback, so it clears busy itself.
   drive->busy = FALSE;
}

// drive is NULL when the index named no drive. There is then no busy flag or result to settle, and
// the callback is called directly.
static void
PassThroughRefused(FloppyController *fc, FloppyDrive *drive, FloppyCompletion cb, void *data)
{
   fc->result[0] = FLOPPY_ST0_INVALID;
   fc->status = FLOPPY_STATUS_NO_TRANSFER;
   if (drive != NULL) {
      drive->result = FLOPPY_RESULT_ERROR;
      FloppyLibComplete(drive, cb, data, FLOPPY_RESULT_ERROR);
   } else if (cb != NULL) {
      cb(data, FLOPPY_RESULT_ERROR);
   }
}

static void
FloppyLinuxPassThrough(FloppyController *fc, FloppyCompletion cb, void *data)
{
   ASSERT(fc->cmdInfo != NULL && fc->cmdInfo->cmdBytes <= FLOPPY_CMD_BYTES);
   // The drive comes from the command state, not from the select bits of command byte 1. Those are
   // masked to 0-3, while this word can hold any value and needs the range check.
   uint32_t index = fc->cmdState[FLOPPY_STATE_PT_DRIVE];
   if (index >= FLOPPY_MAX_DRIVES) {
      Warning("FLOPPYLIB-LINUX: Passthrough to drive %u refused.\n", index);
      PassThroughRefused(fc, NULL, cb, data);
      return;
   }
   FloppyDrive *drive = &fc->drives[index];
   if (drive->aioHandle == NULL) {
      Warning("FLOPPYLIB-LINUX: Attempt to Passthrough w/floppy disabled.\n");
      PassThroughRefused(fc, drive, cb, data);
      return;
   }
   uint32_t length = fc->cmdState[FLOPPY_STATE_LENGTH];
   if (length > FLOPPY_BUFFER_SIZE) {
      /* The host controller would move that many bytes through the data buffer. */
      Warning("FLOPPYLIB-LINUX: Passthrough of %u bytes exceeds the data buffer.\n", length);
      PassThroughRefused(fc, drive, cb, data);
      return;
   }

   drive->busy = TRUE;
   struct floppy_raw_cmd raw;
   memset(&raw, 0, sizeof raw);
   raw.flags = fc->cmdState[FLOPPY_STATE_PT_FLAGS];
   raw.cmd_count = fc->cmdInfo->cmdBytes;
   // Bounded by the assertion above: cmdBytes is at most the 16 bytes of the command array.
   memcpy(raw.cmd, fc->cmd, fc->cmdInfo->cmdBytes);
   // The data buffer serves both directions; the flags tell the driver which way the bytes move.
   raw.data = fc->data;
   raw.length = (long)length;
   raw.track = drive->curCylinder;

   uint32_t status = FLOPPY_STATUS_NO_TRANSFER;
   /* A raw command may write or format the medium behind the cache's back. */
   FloppyLibTrackCacheEmpty(drive);
   int32_t r = FloppyLinuxRawCommand(drive, &raw, TRUE);
   // Only an interrupted command is issued again. Cancellation and other errors leave the loop at
   // once.
   for (int i = 0; r == FLOPPY_RESULT_ERROR && drive->errorNum == EINTR &&
                   i < FLOPPY_RAWCMD_RETRIES; i++) {
      usleep(100);
      r = FloppyLinuxRawCommand(drive, &raw, TRUE);
   }
   if (r < 0) {
      if (r == FLOPPY_RESULT_ERROR && drive->errorNum == ENOMEM && KernelBefore22()) {
         Msg_Post(MSG_ERROR,
                  "@&!*@*@(msg.floppy.noDMA)Your kernel has run out of available memory for "
                  "floppy disk operations (which require memory from a limited special pool in "
                  "pre-2.2.x kernels). The virtual floppy drive will be disconnected.\n");
         // Gives 0x02 | 0x10 = 0x12. The drive is not closed here; the bit tells the peer to
         // disconnect it.
         status |= FLOPPY_STATUS_DISCONNECT;
      }
      Warning("FLOPPYLIB-LINUX: FDRAWCMD ioctl on drive %s %s: %s\n", drive->path,
              r == FLOPPY_RESULT_CANCELLED ? "cancelled" : "failed", DriveErrorText(drive));
      fc->result[0] = FLOPPY_ST0_INVALID;
   } else {
      // Limits the copy below to the 16 result bytes. With no reply bytes ST0 counts as 0 and
      // fc->result stays unchanged.
      uint32_t n = raw.reply_count < FLOPPY_RESULT_BYTES ? raw.reply_count : FLOPPY_RESULT_BYTES;
      uint8_t st0 = n >= 1 ? raw.reply[0] : 0;
      if (st0 & 0xC0) {
         Bool abnormal = (st0 & 0xC0) == 0x40;
         // Without DMA no terminal count ends the transfer, so the controller can stop with end of
         // cylinder (0x80) or overrun (0x10) in ST1. The second case is a READ DATA, with or
         // without its modifier bits (0xE6 & 0x1F is 6), that reports just "no data".
         Bool dmaLess = (abnormal && n >= 2 && (raw.reply[1] == 0x80 || raw.reply[1] == 0x10)) ||
                        ((raw.cmd[0] & 0x1F) == 6 && n >= 3 && raw.reply[1] == 0x04 &&
                         raw.reply[2] == 0);
         if (dmaLess) {
            Warning("FLOPPYLIB-LINUX: Either error or host isn't using Floppy DMA\n");
            // Removes the error from the reply before it is copied: ST0 0x44 with ST1 0x80 reaches
            // the guest as 0x04 and 0x00. Other errors are passed on unchanged.
            raw.reply[0] &= 0x3F;
            raw.reply[1] = 0;
         } else {
            Warning("FLOPPYLIB-LINUX: Error detected, this is normal if booting linux off a "
                    "floppy\n");
         }
      }
      memcpy(fc->result, raw.reply, n);
   }
   fc->status = status;
   // The result handed over is that of the ioctl. An error the controller itself reported shows
   // only in the result bytes.
   FloppyLibComplete(drive, cb, data, drive->result);
}

static void
FloppyLinuxFormat(FloppyController *fc, FloppyCompletion cb, void *data)
{
   // Formatting is an ordinary raw command here, so it needs the same command state and cmdInfo as
   // a pass-through.
   FloppyLinuxPassThrough(fc, cb, data);
}

// May be called on a drive that is already closed: it logs, then still frees the cache and resets
// the flags. The cache is freed after the close, since closing still empties it.
static void
FloppyLinuxDisconnect(FloppyController *fc)
{
   ASSERT(fc != NULL && fc->currentDrive != NULL);
   FloppyDrive *drive = fc->currentDrive;
   ASSERT(!drive->busy);
   if (drive->aioHandle == NULL) {
      Warning("FLOPPYLIB-LINUX:Trying to disconnect floppy that is already disconnected\n");
   } else {
      drive->busy = TRUE;
      FloppyLib_Close(drive);
      drive->busy = FALSE;
   }
   FloppyLibTrackCacheFree(drive);
   drive->connected = FALSE;
   drive->diskChange = FLOPPY_DISK_NONE;
   drive->result = 0;
   fc->status = FLOPPY_STATUS_DONE;
}

// Works on the current drive, not on the one selected by command byte 1. The result is a code from
// 0 to 3, not a byte count, and replaces what the ioctls and the test read left in the drive.
static void
FloppyLinuxDiskChange(FloppyController *fc, FloppyCompletion cb, void *data)
{
   ASSERT(fc != NULL && fc->currentDrive != NULL);
   FloppyDrive *drive = fc->currentDrive;
   ASSERT(!drive->busy);
   if (drive->aioHandle == NULL) {
      Warning("FLOPPYLIB-LINUX: Attempt to DIR w/floppy disabled. (drive=%d)\n", drive->driveNum);
      drive->diskChange = FLOPPY_DISK_NONE;
      drive->result = 2;
      FloppyLibComplete(drive, cb, data, 2);
      return;
   }
   drive->busy = TRUE;
   drive->result = FloppyLinuxCheckMediaChange(drive);
   FloppyLibComplete(drive, cb, data, drive->result);
}

// Filled by position, so the order must follow FloppyOps. Several entries share one signature, and
// the compiler would accept a swapped read and write.
const FloppyOps floppyLinuxOps = {
   FloppyLinuxRead,        FloppyLinuxWrite,      FloppyLinuxDriveStatus, FloppyLinuxFormat,
   FloppyLinuxPassThrough, FloppyLinuxDisconnect, FloppyLinuxDiskChange,
};

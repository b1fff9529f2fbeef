/*
 * CD-ROM image back end: an ISO file as a single-session data CD with one
 * data track.  Block n of the disc is bytes n * 2048 of the file; the last
 * block may be short.  The file is opened on the first command that needs
 * the medium and closed on eject or release, so an ejected image is back at
 * once.  Audio play cannot be done from a file: the play commands only move
 * the audio status so the guest sees a consistent state.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "cdromlib/cdromInt.h"
#include "cdromlib/cdromlib.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"
#include "user/msg.h"

/* A queued block read; owns its copy of the caller's entries. */
typedef struct ImageRead {
   CDROMDevice *dev;
   CDROMCallback cb;
   void *data;
   // Heap copy made by ImageReadBlocks and freed by ImageReadDone, so the caller's array need not
   // outlive the call that queued the read.
   struct iovec *entries;
} ImageRead;

/* READ CD of one block, or TEST UNIT READY: what the completion needs. */
typedef struct ImageCmd {
   CDROMDevice *dev;
   // Borrowed from the caller and written at completion, so it must stay valid until cb has run.
   CDROMSense *sense;
   CDROMCallback cb;
   void *data;
   VMIOVec iov;
   // Storage for the single entry that iov describes. Both live inside the heap record, so the
   // record must not be copied or moved once iov has been built.
   struct iovec entry;
} ImageCmd;

// Zero-filled, so iov and entry stay empty for TEST UNIT READY, which never uses them. The record
// is released by ImageFinishCmd, which each completion path must reach exactly once.
static ImageCmd *
ImageNewCmd(CDROMDevice *dev, CDROMSense *sense, CDROMCallback cb, void *data)
{
   ImageCmd *cmd = (ImageCmd *)Util_SafeCalloc(1, sizeof *cmd);
   cmd->dev = dev;
   cmd->sense = sense;
   cmd->cb = cb;
   cmd->data = data;
   return cmd;
}

/* Frees the record, then completes. */
static void
ImageFinishCmd(ImageCmd *cmd, CDROMStatus status)
{
   // The callback and its argument are copied out first because cmd is gone by the time the
   // callback runs.
   CDROMCallback cb = cmd->cb;
   void *data = cmd->data;
   free(cmd);
   cb(data, status);
}

// Checks the path before a device is bound to this back end. It opens nothing; the user is told
// why a file is refused.
static Bool
CdromImageValidate(const char *path)
{
   // One failed access test covers two cases. The existence check afterwards only picks which
   // message the user sees.
   if (FileIO_Access(path, FILEIO_ACCESS_MODE_READ) != FILEIO_SUCCESS) {
      if (File_Exists(path)) {
         Msg_Append("@&!*@*@(msg.cdromImage.cantRead)File \"%s\" is not readable and "
                    "therefore cannot be connected as a CD-ROM image.\n", path);
      } else {
         Msg_Append("@&!*@*@(msg.cdromImage.nofile)File \"%s\" does not exist and therefore "
                    "cannot be connected as a CD-ROM image.\n", path);
      }
      return FALSE;
   }
   int64_t size = File_GetSize(path);
   // Only sizes below -1 are refused here; -1 itself passes this test.
   if (size < -1) {
      Log("CDROM: Impossible file size for \"%s\": %lld.\n", path, (long long)size);
      Msg_Post(MSG_WARNING,
               "@&!*@*@(msg.cdromImage.needLargeFS)The file size of \"%s\" could not be "
               "determined correctly. The file size is probably larger than 2GB and exceeds "
               "the size limitations of its file system.\nFor more information please "
               "consult the %s Knowledge Base.\n", path, "Qarsen");
      return FALSE;
   }
   return TRUE;
}

/* 1: open the image on demand. */
static void
ImageOpenMedium(CDROMDevice *dev, CDROMCallback cb, void *data)
{
   // While the drive is locked and the medium is open, the answer comes straight from the handle.
   // Locked but not open is unexpected, so it is logged, and the open is then tried as usual.
   if (dev->locked) {
      if (dev->mediumOpen) {
         cb(data, dev->dataHandle != NULL ? CDROM_STATUS_OK : CDROM_STATUS_NO_MEDIUM);
         return;
      }
      Warning("CDROM: Opening CDROM when already locked.\n");
   }
   if (!dev->mediumOpen) {
      // mediumOpen is set only on success, so a failed open is tried again by the next command
      // that asks for the medium.
      AIOMgrError err = AIOMgr_Open(&dev->dataHandle, dev->path, FILEIO_OPEN_ACCESS_READ,
                                    AIO_OPEN, CdromConfig()->imageAioMgr);
      if (!AIOMgr_IsSuccess(err)) {
         Log("CDROM: Image_CDROM: image open for '%s' failed: %s (%d).\n", dev->path,
             AIOMgr_Err2StringEnglish(err), (int)err);
      } else {
         dev->mediumOpen = TRUE;
      }
   }
   cb(data, dev->dataHandle != NULL ? CDROM_STATUS_OK : CDROM_STATUS_NO_MEDIUM);
}

/* 2 */
static void
ImageReleaseMedium(CDROMDevice *dev)
{
   // The test makes a second release harmless. Clearing the handle together with the flag matters,
   // since ImageOpenMedium judges success by the handle being non-NULL.
   if (dev->mediumOpen) {
      AIOMgr_Close(dev->dataHandle);
      dev->dataHandle = NULL;
      dev->mediumOpen = FALSE;
   }
}

/* 3 */
static int
ImageAcquireIoctl(CDROMDevice *dev)
{
   // An image has no device to send ioctls to, so acquiring always succeeds with a NULL handle.
   dev->ioctlHandle = NULL;
   return 0;
}

/* 4 */
static void
ImageRestoreDriver(CDROMDevice *dev)
{
   dev->ioctlHandle = NULL;
}

// Completion of a queued read. It turns the I/O error into a CD-ROM status, asks the user what to
// do about real I/O failures, then frees the record and calls back.
static void
ImageReadDone(void *cbData, uint32_t, uint64_t, AIOMgrError err)
{
   ImageRead *r = (ImageRead *)cbData;
   CDROMStatus status;

   if (AIOMgr_IsSuccess(err)) {
      status = CDROM_STATUS_OK;
   } else if (err == AIOERR_ENDOFFILE) {
      // Reading past the end of the file is a bad address from the guest, not trouble with the
      // file, so the user is not asked.
      status = CDROM_STATUS_BAD_REQUEST;
   } else {
      static const Msg_String buttons[] = {
         { "@&!*@*@(button.cdromImage.continue)Continue" },
         { "@&!*@*@(button.cdromImage.disconnect)Disconnect" },
         { NULL },
      };
      // Borrowed from the device, not copied, so it is not freed here.
      const char *path = r->dev->path;
      Warning("Image_CDROM: readv for '%s' failed: %s (%d).\n", path,
              AIOMgr_Err2StringEnglish(err), (int)err);
      // The button labels are fetched as text so the question can name them. The returned strings
      // belong to this function and are freed below.
      char *cont = Msg_GetString(buttons[0].idFmt);
      char *disc = Msg_GetString(buttons[1].idFmt);
      int answer = Msg_Question(buttons, 0,
                                "@&!*@*@(msg.cdromImage.disconnect)Operation on CD-ROM image "
                                "file %s has failed. Subsequent operations on this file are "
                                "also likely to fail unless you take corrective action. Try "
                                "disconnecting the image file, then reconnecting it to the "
                                "virtual machine's CD-ROM drive. Select %s to continue "
                                "forwarding the error to the guest operating system. Select "
                                "%s to disconnect the image file.\n", path, cont, disc);
      free(cont);
      free(disc);
      // The answer is an index into buttons: 0 (continue) reports an illegal mode, anything else
      // reports no medium. The handle is not closed here in either case.
      status = answer == 0 ? CDROM_STATUS_ILLEGAL_MODE : CDROM_STATUS_NO_MEDIUM;
   }
   // Copied out before the record is freed, as in ImageFinishCmd.
   CDROMCallback cb = r->cb;
   void *data = r->data;
   free(r->entries);
   free(r);
   cb(data, status);
}

/* 5: one read of whole blocks. */
static void
ImageReadBlocks(CDROMDevice *dev, const VMIOVec *iov, CDROMCallback cb, void *data)
{
   // The medium must already have been opened by ImageOpenMedium, and an empty vector is not
   // accepted.
   ASSERT(dev->dataHandle != NULL && iov->numEntries > 0);
   ImageRead *r = (ImageRead *)Util_SafeMalloc(sizeof *r);
   r->dev = dev;
   r->cb = cb;
   r->data = data;
   size_t bytes = sizeof(struct iovec) * (size_t)iov->numEntries;
   r->entries = (struct iovec *)Util_SafeMalloc(bytes);
   memcpy(r->entries, iov->entries, bytes);
   // Blocks become byte offsets here: startSector 16 reads from byte 32768. From this call on, r
   // belongs to ImageReadDone and must not be touched.
   AIOMgr_Queue(dev->dataHandle, r->entries, iov->numEntries, OP_READ,
                iov->startSector * CDROM_BLOCK_SIZE, iov->numBytes, 0, ImageReadDone, r);
}

// Second stage of READ CD, called by ImageReadDone. The record must be finished last, because
// ImageFinishCmd frees it and with it the pointer to the sense.
static void
ImageReadCDDone(void *data, CDROMStatus status)
{
   ImageCmd *cmd = (ImageCmd *)data;
   CDROMStatus mapped = CdromStatusToSense(cmd->sense, status);
   // Logging is decided by the raw read status, not by the mapped one.
   if (status != CDROM_STATUS_OK) {
      Log("Image_CDROM: readv for '%s' failed: %d.\n", cmd->dev->path, (int)status);
   }
   if (mapped == CDROM_STATUS_OK) {
      cmd->sense->length = CDROM_BLOCK_SIZE;
   }
   ImageFinishCmd(cmd, mapped);
}

/* 7: READ CD and READ CD MSF serve one 2048-byte user-data block. */
static void
ImageReadCD(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, uint8_t *buf,
            uint32_t bufSize, Bool msf, CDROMCallback cb, void *data)
{
   int64_t start, length;
   CdromReadCDRange(p, msf, &start, &length);
   // A zero length is a valid request for nothing: it completes without touching the file or the
   // sense.
   if (length == 0) {
      cb(data, CDROM_STATUS_OK);
      return;
   }
   if (length < 0) {
      // Refusals travel in the sense (key 5, code 0x24, an invalid field in the command), while
      // the callback status stays OK. The other refusals below do the same.
      CdromSetSense(sense, 5, 0x24);
      cb(data, CDROM_STATUS_OK);
      return;
   }
   // The expected sector type sits in bits 2 to 4 of byte 1, so p[1] = 0x08 gives type 2.
   uint8_t type = (p[1] >> 2) & 0x7;
   uint8_t flags = p[9];
   if (!((type == 0 && flags == 0x10) || (type == 2 && flags != 0x10))) {
      Warning("Image_CDROM: Received READ_CD%s Type: %d Sector: %d Length: %d Flags %#x\n",
              msf ? "_MSF" : "", type, (int)start, (int)length, flags);
      CdromSetSense(sense, 5, 0x24);
      cb(data, CDROM_STATUS_OK);
      return;
   }
   // Checked before the read is queued, since a whole block is written to buf.
   if (bufSize < CDROM_BLOCK_SIZE) {
      CdromSetSense(sense, 5, 0x24);
      cb(data, CDROM_STATUS_OK);
      return;
   }
   /* An address before the disc wraps to one far past its end: a failed read. */
   ImageCmd *cmd = ImageNewCmd(dev, sense, cb, data);
   // The vector lives in cmd because ImageReadCDDone needs cmd after this function has returned.
   // ImageReadBlocks makes its own copy of the entry.
   IOV_MakeSingleIOV(&cmd->iov, &cmd->entry, (uint32_t)start, 1, CDROM_BLOCK_SIZE, buf, TRUE);
   ImageReadBlocks(dev, &cmd->iov, ImageReadCDDone, cmd);
}

/* A track descriptor's address: MSF of (block + 150) or the block number. */
static void
ImagePutAddress(uint8_t *p, uint32_t block, Bool msf)
{
   if (!msf) {
      CdromPut32(p, block);
      return;
   }
   // There are 75 frames to a second and 4500 to a minute. Block 0 becomes 150, or 00:02:00; block
   // 1000 becomes 1150, or 00:15:25.
   uint32_t v = (block + 150) & 0xFFFFFF;
   p[0] = 0;
   p[1] = (uint8_t)(v / 4500);
   p[2] = (uint8_t)((v % 4500) / 75);
   p[3] = (uint8_t)(v % 75);
}

// Fills one 8-byte track descriptor: four bytes of header, then four of address. The value 0x14
// marks a data track.
static void
ImagePutTrack(uint8_t *p, uint8_t track, uint32_t block, Bool msf)
{
   p[0] = 0;
   p[1] = 0x14;
   p[2] = track;
   p[3] = 0;
   ImagePutAddress(p + 4, block, msf);
}

// Declared early because ImageReadTOC needs it ahead of its definition.
static Bool ImageCapacity(CDROMDevice *dev, uint32_t *blockSize, uint32_t *numBlocks);

/* 8 */
static void
ImageReadTOC(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, uint8_t *buf,
             uint32_t allocLen)
{
   uint8_t format = p[2] & 0x7;
   // The format may also come in the top two bits of byte 9, used only when byte 2 gives 0. For
   // example, p[9] = 0x80 then selects format 2.
   if (format == 0) {
      format = p[9] >> 6;
   }
   Bool msf = (p[1] & 0x2) != 0;
   // Sized for the longest answer, format 2: a 4-byte header plus four 11-byte entries.
   uint8_t a[48] = { 0 };
   uint32_t total;
   uint32_t blockSize, blocks;

   switch (format) {
   case 0:
      if (!ImageCapacity(dev, &blockSize, &blocks)) {
         CdromSetSense(sense, 2, 0x53);
         return;
      }
      a[2] = 1;
      a[3] = 1;
      ImagePutTrack(a + 4, 1, 0, msf);
      // Track 0xAA is the lead-out. The capacity is a count of blocks, so it is also the address
      // just after the last one.
      ImagePutTrack(a + 12, 0xAA, blocks, msf);
      total = 20;
      break;
   case 1:
      // Session information needs only the start of track 1, so the file size is not asked for.
      a[2] = 1;
      a[3] = 1;
      ImagePutTrack(a + 4, 1, 0, msf);
      total = 12;
      break;
   case 2: {
      if (!ImageCapacity(dev, &blockSize, &blocks)) {
         CdromSetSense(sense, 2, 0x53);
         return;
      }
      static const uint8_t full[44] = {
         0x01, 0x14, 0x00, 0xA0, 0, 0, 0, 0, 0x01, 0x00, 0x00,   /* first track 1 */
         0x01, 0x14, 0x00, 0xA1, 0, 0, 0, 0, 0x01, 0x00, 0x00,   /* last track 1 */
         0x01, 0x14, 0x00, 0xA2, 0, 0, 0, 0, 0,    0,    0,      /* lead-out, patched */
         0x01, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0,    0,    0,      /* track 1 */
      };
      a[2] = 1;
      a[3] = 1;
      memcpy(a + 4, full, sizeof full);
      uint8_t leadOut[4];
      // This format carries its addresses as MSF whatever the msf bit says.
      ImagePutAddress(leadOut, blocks, TRUE);
      // Skips the header and two 11-byte entries, then goes to byte 8 of the third, at offset 34.
      // The leading zero byte of leadOut is dropped, as there is room for three bytes only.
      memcpy(a + 4 + 22 + 8, leadOut + 1, 3);
      total = 48;
      break;
   }
   default:
      CdromSetSense(sense, 5, 0x24);
      return;
   }
   // The length field does not count its own two bytes: a 20-byte answer says 18. It gives the
   // full size even when allocLen is smaller.
   CdromPut16(a, total - 2);
   CdromCopyAnswer(sense, buf, allocLen, a, total);
}

/* 9: only the current position, and that is always "no audio". */
static void
ImageReadSubChannel(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, uint8_t *buf,
                    uint32_t allocLen, CDROMCallback cb, void *data)
{
   // Gets cb and data because, on a refusal, this function returns without completing the command
   // itself.
   if (CdromSubChannelRefused(p, sense, cb, data)) {
      return;
   }
   // A playing or paused state set by the play commands lasts only until the next read of the
   // sub-channel.
   dev->audioStatus = 0;
   uint8_t a[16] = { 0 };
   uint32_t n = 4;
   // The position block is added only if the guest asked for it and has room beyond the 4-byte
   // header.
   if ((p[2] & 0x40) != 0 && allocLen > 4) {
      a[4] = 0x01;
      a[5] = 0x16;
      a[6] = 0x01;
      a[7] = 0x01;
      n = 16;
   }
   CdromCopyAnswer(sense, buf, allocLen, a, n);
   cb(data, CDROM_STATUS_OK);
}

// Drops the status of the medium check, so TEST UNIT READY itself completes with OK.
static void
ImageTestUnitReadyDone(void *data, CDROMStatus)
{
   ImageFinishCmd((ImageCmd *)data, CDROM_STATUS_OK);
}

/* 10 */
static void
ImageTestUnitReady(CDROMDevice *dev, const uint8_t *, CDROMSense *sense, CDROMCallback cb,
                   void *data)
{
   // The record is allocated here and handed to ImageTestUnitReadyDone, which frees it.
   CdromMediumCheck(dev, sense, ImageTestUnitReadyDone, ImageNewCmd(dev, sense, cb, data));
}

/* 11: a data CD. */
static uint8_t
ImageDiscType(CDROMDevice *)
{
   return 1;
}

/* 12 */
static Bool
ImageCapacity(CDROMDevice *dev, uint32_t *blockSize, uint32_t *numBlocks)
{
   // Callers must have the medium open; the size comes from the open handle, not from the path.
   ASSERT(dev->dataHandle != NULL);
   uint64_t size = 0;
   AIOMgrError err = AIOMgr_GetSize(dev->dataHandle, &size);
   if (!AIOMgr_IsSuccess(err)) {
      Warning("Image_CDROM: iso image has invalid size: %s (%d).\n",
              AIOMgr_Err2StringEnglish(err), (int)err);
      *blockSize = 0;
      *numBlocks = 0;
      // Both outputs are zero on failure, so a caller never sees stale values.
      return FALSE;
   }
   // Rounds up so that a short last block counts: 5000 bytes give 2 + 1 = 3 blocks, 4096 bytes
   // give exactly 2.
   uint64_t blocks = size / CDROM_BLOCK_SIZE + (size % CDROM_BLOCK_SIZE != 0);
   if (blocks > UINT32_MAX) {
      Warning("Image_CDROM: CD capacity num. of blocks value (%lld) > 32 bit\n",
              (long long)blocks);
   }
   *blockSize = CDROM_BLOCK_SIZE;
   *numBlocks = (uint32_t)blocks;
   return TRUE;
}

/* 13 */
static void
ImageStopPlay(CDROMDevice *dev, CDROMCallback cb, void *data)
{
   Warning("Image_CDROM: Unable to issue STOP command.\n");
   // Nothing was really playing, so stopping only resets the status and cannot fail.
   dev->audioStatus = CDROM_AUDIO_NO_STATUS;
   cb(data, CDROM_STATUS_OK);
}

/* 14 */
static void
ImagePauseResume(CDROMDevice *dev, const uint8_t *p, CDROMSense *, CDROMCallback cb, void *data)
{
   Warning("Image_CDROM: Unable to issue PAUSE/RESUME command.\n");
   // Bit 0 of byte 8 chooses resume (1) or pause (0). The earlier status is not looked at, so a
   // resume without a play also ends as playing.
   dev->audioStatus = (p[8] & 0x1) ? CDROM_AUDIO_PLAYING : CDROM_AUDIO_PAUSED;
   cb(data, CDROM_STATUS_OK);
}

/* 15 */
static void
ImagePlayAudio(CDROMDevice *dev, const uint8_t *, CDROMSense *, CDROMCallback cb, void *data)
{
   Warning("Image_CDROM: Unable to issue PLAY command.\n");
   // Only the status changes; the requested range is not examined.
   dev->audioStatus = CDROM_AUDIO_PLAYING;
   cb(data, CDROM_STATUS_OK);
}

/* 16 */
static void
ImagePlayAudioMSF(CDROMDevice *dev, const uint8_t *, CDROMSense *, CDROMCallback cb, void *data)
{
   Warning("Image_CDROM: Unable to issue PLAYMSF command.\n");
   dev->audioStatus = CDROM_AUDIO_PLAYING;
   cb(data, CDROM_STATUS_OK);
}

/* 17 */
static void
ImageStartStopUnit(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, CDROMCallback cb,
                   void *data)
{
   // Bit 1 asks for a load or eject and bit 0 for start, so 0x2 is eject and 0x3 is load.
   switch (p[4] & 0x3) {
   case 0x2:   /* eject */
      if (dev->locked) {
         Warning("ATAPI_CDROM: Eject requested while drive locked!\n");
         CdromSetSense(sense, 2, 0x53);
      } else {
         // Closes the file but leaves ops and path alone, which lets ImageOpenMedium open it again
         // later.
         ImageReleaseMedium(dev);
      }
      cb(data, CDROM_STATUS_OK);
      break;
   case 0x3:   /* load */
      // Nothing to do: the file is opened when a command needs it.
      cb(data, CDROM_STATUS_OK);
      break;
   default:    /* stop, start */
      Log("Image_CDROM: Ignoring a Unit Start or Stop\n");
      CdromMediumCheck(dev, sense, cb, data);
      break;
   }
}

/* 18 */
static void
ImagePreventAllow(CDROMDevice *dev, Bool lock, CDROMCallback cb, void *data)
{
   // Read by ImageStartStopUnit, which refuses an eject while it is set, and by ImageOpenMedium.
   // ImageReleaseMedium does not check it.
   dev->locked = lock;
   cb(data, CDROM_STATUS_OK);
}

/* 19 */
static Bool
ImageMediumPresent(CDROMDevice *)
{
   // Also true after an eject, because the image can be opened again on demand.
   return TRUE;
}

/* 20 */
static Bool
ImageNoDiscCached(CDROMDevice *)
{
   return FALSE;
}

// Filled by position, so the order must match CDROMOps; the numbers above the functions are their
// slots. Slot 6 is NULL because this back end does not supply it.
static const CDROMOps cdromImageOps = {
   ImageOpenMedium,     ImageReleaseMedium, ImageAcquireIoctl,   ImageRestoreDriver,
   ImageReadBlocks,     NULL,               ImageReadCD,         ImageReadTOC,
   ImageReadSubChannel, ImageTestUnitReady, ImageDiscType,       ImageCapacity,
   ImageStopPlay,       ImagePauseResume,   ImagePlayAudio,      ImagePlayAudioMSF,
   ImageStartStopUnit,  ImagePreventAllow,  ImageMediumPresent,  ImageNoDiscCached,
};

// Binds a device to this back end; dev->path must be set beforehand. The file is only validated
// here, not opened, and on failure the device is left unchanged.
Bool
CdromImageConnect(CDROMDevice *dev)
{
   if (!CdromImageValidate(dev->path)) {
      Log("CDROM: Failed to connect '%s'.\n", dev->path);
      return FALSE;
   }
   dev->ops = &cdromImageOps;
   dev->ioctlHandle = NULL;
   return TRUE;
}

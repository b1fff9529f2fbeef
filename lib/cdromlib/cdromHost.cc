/*
 * Host CD-ROM drives through the kernel's uniform CD-ROM driver.
 *
 * Two handles on the device path: the data handle (the medium: reads, TOC,
 * sub-channel and audio ioctls), opened when a command needs the medium and
 * closed when it is released; and the ioctl handle (drive status, media
 * change, door, options, eject, capacity), open from connect to the final
 * restore, NULL when the driver allows no ioctl access.  Every driver call
 * goes through the host AIO manager of the library settings; ioctls are
 * synchronous, reads are queued.
 *
 * The no-disc cache: after the drive was seen empty it is not polled again
 * for the configured number of seconds.
 */
#include <errno.h>
#include <limits.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "cdromlib/cdromInt.h"
#include "err/err.h"
#include "file/fileIO.h"
#include "hostdeviceinfo/hostDeviceInfo.h"
#include "misc/panic.h"
#include "misc/url.h"
#include "misc/util.h"
#include "user/hostinfo.h"
#include "user/log.h"
#include "user/msg.h"

CdromHostHooks cdromHostHooks = {Hostinfo_OSVersion, CDROM_RawVerify};

#define CDROM_HOST_MAX_BLOCKS 4173332u
#define CDROM_HOST_OPTIONS (CDO_LOCK | CDO_AUTO_CLOSE)
#define CDROM_PRODUCT "Qarsen Host Console"

static time_t cdromEjectWarned;
static Bool cdromBadKernelWarned;

/* Result of one driver ioctl: ok with the return value, or the errno. */
typedef struct HostIoctl {
   Bool ok;
   int value;
   int err;          /* errno; -1 for a failure of another kind */
   AIOMgrError word;
} HostIoctl;

static HostIoctl
HostCall(AIOHandle h, unsigned long request, void *arg)
{
   HostIoctl r = {FALSE, 0, EBADF, 0};
   if (h == NULL) {
      return r;
   }
   r.word = AIOMgr_SyncPosixIoctl(h, (int)request, arg);
   r.ok = AIOMgr_IsSuccess(r.word);
   r.value = r.ok ? (int)AIOMgr_ErrorValue(r.word) : 0;
   r.err = r.ok ? 0 : AIOMgr_ErrorType(r.word) == AIOERR_SYSTEM ? AIOMgr_ErrorErrno(r.word) : -1;
   return r;
}

static HostIoctl
HostCallArg(AIOHandle h, unsigned long request, uintptr_t arg)
{
   return HostCall(h, request, (void *)arg);
}

static const char *
HostErrText(const HostIoctl &r)
{
   return r.err > 0 ? Err_Errno2String(r.err) : AIOMgr_Err2StringEnglish(r.word);
}

static int
KernelMajor(void)
{
   return cdromHostHooks.osVersion(0);
}

static int
KernelMinor(void)
{
   return cdromHostHooks.osVersion(1);
}

static AIOMgrError
HostOpen(CDROMDevice *dev, AIOHandle *h, int access)
{
   return AIOMgr_Open(h, dev->path, FILEIO_OPEN_ACCESS_READ | FILEIO_ACCESS_PRIVILEGED | access,
                      AIO_OPEN, CdromConfig()->hostAioMgr);
}

static void
HostCloseIoctl(CDROMDevice *dev)
{
   if (dev->ioctlHandle != NULL) {
      AIOMgr_Close(dev->ioctlHandle);
      dev->ioctlHandle = NULL;
   }
}

static int
HostDriveStatus(CDROMDevice *dev, Bool *ok)
{
   HostIoctl r = HostCallArg(dev->ioctlHandle, CDROM_DRIVE_STATUS, CDSL_CURRENT);
   *ok = r.ok;
   return r.value;
}

/* Connect. */

static Bool
CdromHostVerifyDevice(CDROMDevice *dev)
{
   if (strcasecmp(dev->path, "auto detect") == 0) {
      free(dev->path);
      dev->path = Util_SafeStrdup("/dev/cdrom");
   }
   AIOHandle h = NULL;
   AIOMgrError err = HostOpen(dev, &h, FILEIO_ACCESS_NONBLOCK | AIOMGR_ACCESS_PRIVILEGED_IOCTL);
   if (!AIOMgr_IsSuccess(err)) {
      Msg_Append("@&!*@*@(msg.cdromLin.badFileName)Unable to open host CD-ROM drive \"%s\": "
                 "%s.\n", dev->path, AIOMgr_Err2StringEnglish(err));
      Log("CDROM: Verify Open '%s' failed: '%s'\n", dev->path, AIOMgr_Err2StringEnglish(err));
      return FALSE;
   }
   struct cdrom_volctrl vol;
   HostIoctl r = HostCall(h, CDROMVOLREAD, &vol);
   if (!r.ok) {
      r = HostCallArg(h, CDROM_DRIVE_STATUS, CDSL_CURRENT);
   }
   AIOMgr_Close(h);
   if (!r.ok) {
      Msg_Append("@&!*@*@(msg.cdromLin.badFileType)CD-ROM: '%s' exists, but does not appear to "
                 "be a CD-ROM device.\n", dev->path);
      Log("CDROM: Verify Ioctl '%s' failed: '%s'\n", dev->path, HostErrText(r));
      return FALSE;
   }
   return TRUE;
}

static int HostAcquireIoctl(CDROMDevice *dev);

/* TRUE when ioctl access was verified (the handle is closed again). */
static Bool
CdromHostPrepareIoctl(CDROMDevice *dev, Bool workaround)
{
   AIOMgrError err = HostOpen(dev, &dev->ioctlHandle,
                              FILEIO_ACCESS_NONBLOCK | AIOMGR_ACCESS_PRIVILEGED_IOCTL);
   Bool access = AIOMgr_IsSuccess(err);
   if (!access) {
      dev->ioctlHandle = NULL;
      Log("ATAPI_CDROM: Failed to open ioctl descriptor for '%s' : %s (%d).\n", dev->path,
          AIOMgr_Err2StringEnglish(err), (int)err);
   }
   dev->savedDriverOptions = 0;
   dev->mediaChangeWorkaround = workaround;
   if (workaround) {
      Log("CDROM:  Implementing mediaChange workaround.\n");
   }

   if (access) {
      HostIoctl r = HostCallArg(dev->ioctlHandle, CDROM_SET_OPTIONS, 0);
      if (!r.ok) {
         HostCloseIoctl(dev);
         access = FALSE;
         if (KernelMajor() > 1 && KernelMinor() > 1) {
            Msg_Hint(TRUE, HINT_OK,
                     "@&!*@*@(msg.cdrom22.noUniformDriver)Your Linux kernel CD-ROM driver does "
                     "not appear to use the Uniform CD-ROM Driver. As a result, you may see "
                     "problems detecting CD-ROM changes and poorer performance, especially with "
                     "guest operating systems that poll the CD-ROM drive frequently.\n");
         } else {
            Msg_Hint(TRUE, HINT_OK,
                     "@&!*@*@(msg.cdrom.noUniformDriver)Your Linux kernel CD-ROM driver does not "
                     "appear to use the Uniform CD-ROM Driver. As a result, you may see problems "
                     "detecting CD-ROM changes and poorer performance, especially with guest "
                     "operating systems that poll the CD-ROM drive frequently. Linux 2.2.4 and "
                     "later kernels use the Uniform Driver in almost all CD-ROM drivers, "
                     "including the IDE and SCSI drivers.\n");
         }
      } else {
         dev->savedDriverOptions = (uint32_t)r.value & CDROM_HOST_OPTIONS;
         r = HostCallArg(dev->ioctlHandle, CDROM_CLEAR_OPTIONS, dev->savedDriverOptions);
         if (!r.ok) {
            Log("ATAPI_CDROM: Unable to change OPTIONS flags : %s (%d).\n", HostErrText(r),
                r.err);
         }
         HostCloseIoctl(dev);
         if (HostAcquireIoctl(dev) != 0) {
            access = FALSE;
         } else {
            r = HostCallArg(dev->ioctlHandle, CDROM_LOCKDOOR, 0);
            if (!r.ok && r.err != EBUSY) {
               Log("ATAPI_CDROM: CDROM_LOCKDOOR: '%s' : %s (%d).\n", dev->path, HostErrText(r),
                   r.err);
               Msg_Hint(TRUE, HINT_OK,
                        "@&!*@*@(msg.cdrom.noDoorLock)Your Linux kernel CD-ROM driver does not "
                        "appear to support software control over the door lock. This support "
                        "was first added in Linux kernel 2.2.4. If your drive has a lockable "
                        "door, you may want to upgrade your Linux kernel to version 2.2.4 or "
                        "higher.\n");
            }
            HostCloseIoctl(dev);
         }
      }
   }

   dev->sendPacketHeuristic = KernelMajor() * 4096 + KernelMinor() > 8197;
   if (dev->sendPacketHeuristic) {
      Log("CDROM:  SEND PACKET API Heuristic active.\n");
   }
   dev->useSgIo = CdromConfig()->useSgIo;
   if (dev->useSgIo) {
      Log("CDROM:  Using SG_IO ioctl for pass-through.\n");
   } else if (dev->sendPacketHeuristic) {
      Log("CDROM:  SG_IO ioctl disabled for pass-through.\n");
   }
   return access;
}

extern const CDROMOps cdromHostOps;
extern const CDROMOps cdromHostRawOps;
static void HostReleaseMedium(CDROMDevice *dev);
static void HostRestoreDriver(CDROMDevice *dev);

Bool
CdromHostConnect(CDROMDevice *dev, Bool generic)
{
   if (!CdromHostVerifyDevice(dev)) {
      return FALSE;
   }
   dev->ops = generic ? &cdromHostRawOps : &cdromHostOps;
   Bool access = CdromHostPrepareIoctl(dev, CdromConfig()->mediaChangeWorkaround);
   if (access && HostAcquireIoctl(dev) != 0) {
      access = FALSE;
   }
   if (!access && !CdromConfig()->allowNonUniformDriver) {
      Msg_Append("@&!*@*@(msg.cdromconnect.noUnified)Your Linux kernel CD-ROM driver does not "
                 "appear to use the Uniform CD-ROM Driver with %s.  It cannot be connected as a "
                 "virtual CD-ROM.\n", dev->path);
      HostRestoreDriver(dev);
      return FALSE;
   }
   if (generic) {
      int major = KernelMajor();
      if (!access || major <= 1 || (major == 2 && KernelMinor() <= 3)) {
         Msg_Append("@&!*@*@(msg.cdromconnect.noGeneric)Support for cdrom-raw mode is not "
                    "available with this host operating system. It requires that the host "
                    "CD-ROM driver be capable of the %s ioctl, introduced with the 2.4.x Linux "
                    "kernels. enable  legacy emulation mode for this device and restart your "
                    "virtual machine.\n", "CDROM_SEND_PACKET");
         HostReleaseMedium(dev);
         HostRestoreDriver(dev);
         return FALSE;
      }
      if (!cdromHostHooks.rawVerify(dev->path)) {
         char *url = URL_Get(33, FALSE);
         Msg_Append("@&!*@*@(msg.cdrom.noRawSupport)Due to known deficiencies in the host IDE "
                    "driver, your CD-ROM device will not work properly as configured. To use "
                    "full CD/DVD device capabilities, please set up your device to use the "
                    "ide-scsi driver on the host. Otherwise please restart your virtual machine "
                    "with legacy emulation mode enabled for this device. Please see the web "
                    "page \"%s\" for more information on workarounds.\n", url ? url : "");
         free(url);
         HostReleaseMedium(dev);
         HostRestoreDriver(dev);
         return FALSE;
      }
   }
   return TRUE;
}

/* Table entries. */

/* 1 */
static void
HostOpenMedium(CDROMDevice *dev, CDROMCallback cb, void *data)
{
   if (dev->locked && !dev->mediumOpen) {
      Log("CDROM: Opening CDROM when already locked \n");
   }
   if (!dev->mediumOpen && dev->ioctlHandle != NULL) {
      Bool ok;
      int status = HostDriveStatus(dev, &ok);
      if (!ok) {
         status = 0;
      }
      if (status >= CDS_NO_DISC && status <= CDS_DRIVE_NOT_READY) {
         cb(data, CDROM_STATUS_NO_MEDIUM);
         return;
      }
      HostIoctl r = HostCallArg(dev->ioctlHandle, CDROM_MEDIA_CHANGED, CDSL_CURRENT);
      if (r.ok && r.value == 1) {
         cb(data, CDROM_STATUS_MEDIUM_CHANGED);
         return;
      }
   }
   Bool failed = FALSE;
   if (!dev->mediumOpen) {
      if (dev->dataHandle == NULL) {
         AIOMgrError err = HostOpen(dev, &dev->dataHandle, 0);
         if (!AIOMgr_IsSuccess(err)) {
            dev->dataHandle = NULL;
            failed = TRUE;
         }
      }
      dev->mediumOpen = TRUE;
   }
   if (dev->dataHandle != NULL && !failed) {
      cb(data, CDROM_STATUS_OK);
      return;
   }
   dev->mediumOpen = FALSE;
   cb(data, CDROM_STATUS_NO_MEDIUM);
}

static void
HostCloseData(CDROMDevice *dev)
{
   if (dev->dataHandle != NULL) {
      AIOMgr_Close(dev->dataHandle);
      dev->dataHandle = NULL;
   }
   dev->mediumOpen = FALSE;
}

static void
CdromHostUnlockDoor(CDROMDevice *dev)
{
   HostIoctl r = HostCallArg(dev->ioctlHandle, CDROM_LOCKDOOR, 0);
   if (!r.ok) {
      Log("ATAPI_CDROM: LOCKDOOR failed: %s (%d).\n", HostErrText(r), r.err);
   }
}

/* 2 */
static void
HostReleaseMedium(CDROMDevice *dev)
{
   HostCloseData(dev);
   if (dev->ioctlHandle != NULL) {
      CdromHostUnlockDoor(dev);
   }
}

/* 3 */
static int
HostAcquireIoctl(CDROMDevice *dev)
{
   if (dev->ioctlHandle == NULL) {
      AIOMgrError err = HostOpen(dev, &dev->ioctlHandle,
                                 FILEIO_ACCESS_NONBLOCK | AIOMGR_ACCESS_PRIVILEGED_IOCTL);
      if (!AIOMgr_IsSuccess(err)) {
         dev->ioctlHandle = NULL;
         Log("ATAPI_CDROM: Failed to reopen CDROM '%s' for ioctls: %s (%d).\n", dev->path,
             AIOMgr_Err2StringEnglish(err), (int)err);
         return -1;
      }
   }
   HostIoctl r = HostCallArg(dev->ioctlHandle, CDROM_CLEAR_OPTIONS, dev->savedDriverOptions);
   if (!r.ok) {
      Log("ATAPI_CDROM: Failed to clear flags: %#x: %s (%d).\n", dev->savedDriverOptions,
          HostErrText(r), r.err);
   } else {
      HostCallArg(dev->ioctlHandle, CDROM_LOCKDOOR, 0);
   }
   return 0;
}

/* 4 */
static void
HostRestoreDriver(CDROMDevice *dev)
{
   if (dev->ioctlHandle == NULL) {
      return;
   }
   HostIoctl r = HostCallArg(dev->ioctlHandle, CDROM_SET_OPTIONS, dev->savedDriverOptions);
   if (!r.ok) {
      Log("ATAPI_CDROM: Unable to restore flags %#x: %s (%d).\n", dev->savedDriverOptions,
          HostErrText(r), r.err);
   }
   HostCloseIoctl(dev);
}

static Bool HostMediumPresent(CDROMDevice *dev);

static void
CdromHostBadKernelWarning(CDROMDevice *dev)
{
   if (cdromBadKernelWarned) {
      return;
   }
   cdromBadKernelWarned = TRUE;
   int major = KernelMajor();
   if (major < 2 || (major == 2 && KernelMinor() <= 2)) {
      char *url = URL_Get(17, FALSE);
      Msg_Post(MSG_WARNING,
               "@&!*@*@(msg.cdrom.badkernel)%s was unable to read from file \"%s\". This can be "
               "caused by a Linux kernel bug and will prevent your guest operating system from "
               "properly accessing the CD-ROM drive. The kernels that are known to exhibit this "
               "problem are 2.2.16-3 and 2.2.16-22. Please see the web page \"%s\" for more "
               "information on workarounds.\n", CDROM_PRODUCT, dev->path, url ? url : "");
      free(url);
   } else {
      Msg_Post(MSG_WARNING,
               "@&!*@*@(msg.cdrom.badkernel2.4)%s was unable to read from file \"%s\".  This "
               "problem can occur with certain CD-ROM drives on kernels 2.4.9 and 2.4.10. This "
               "problem is fixed in the Red Hat Linux kernel version 2.4.9-21 and later, and it "
               "is fixed in kernels 2.4.12 and later.\n\nTo work around this problem, you should "
               "update your Linux kernel to 2.4.9-21 on Red Hat Linux hosts or kernel 2.4.12 or "
               "later on any Linux hosts. If you cannot update the kernel, you can consider "
               "changing the CD-ROM drive.", CDROM_PRODUCT, dev->path);
   }
}

typedef struct HostRead {
   CDROMDevice *dev;
   CDROMCallback cb;
   void *data;
   struct iovec *entries;
} HostRead;

static void
HostReadDone(void *cbData, uint32_t, uint64_t, AIOMgrError err)
{
   HostRead *r = (HostRead *)cbData;
   CDROMStatus status = CDROM_STATUS_OK;
   if (!AIOMgr_IsSuccess(err)) {
      if (AIOMgr_ErrorType(err) == AIOERR_FILEIO) {
         CdromHostBadKernelWarning(r->dev);
      }
      Log("ATAPI_CDROM: readv(%s) failed: %s (%d).\n", r->dev->path,
          AIOMgr_Err2StringEnglish(err), (int)err);
      status = HostMediumPresent(r->dev) ? CDROM_STATUS_ILLEGAL_MODE : CDROM_STATUS_NO_MEDIUM;
   }
   CDROMCallback cb = r->cb;
   void *data = r->data;
   free(r->entries);
   free(r);
   cb(data, status);
}

/* 5 */
static void
HostReadBlocks(CDROMDevice *dev, const VMIOVec *iov, CDROMCallback cb, void *data)
{
   if (dev->dataHandle == NULL) {
      cb(data, CDROM_STATUS_NO_MEDIUM);
      return;
   }
   HostRead *r = (HostRead *)Util_SafeMalloc(sizeof *r);
   r->dev = dev;
   r->cb = cb;
   r->data = data;
   size_t bytes = sizeof(struct iovec) * (size_t)iov->numEntries;
   r->entries = (struct iovec *)Util_SafeMalloc(bytes);
   memcpy(r->entries, iov->entries, bytes);
   AIOMgr_Queue(dev->dataHandle, r->entries, iov->numEntries, OP_READ,
                iov->startSector * CDROM_BLOCK_SIZE, iov->numBytes, 0, HostReadDone, r);
}

/* A READ CD of one user-data block: the transferred length on success. */
typedef struct HostCmd {
   CDROMSense *sense;
   CDROMCallback cb;
   void *data;
   VMIOVec iov;
   struct iovec entry;
} HostCmd;

static void
HostReadCDDone(void *data, CDROMStatus status)
{
   HostCmd *cmd = (HostCmd *)data;
   CDROMStatus mapped = CdromStatusToSense(cmd->sense, status);
   if (mapped == CDROM_STATUS_OK) {
      cmd->sense->length = CDROM_BLOCK_SIZE;
   }
   CDROMCallback cb = cmd->cb;
   void *cbData = cmd->data;
   free(cmd);
   cb(cbData, mapped);
}

static void
HostReadUserBlock(CDROMDevice *dev, int64_t start, CDROMSense *sense, uint8_t *buf,
                  uint32_t bufSize, CDROMCallback cb, void *data)
{
   if (bufSize < CDROM_BLOCK_SIZE) {
      cb(data, CDROM_STATUS_CHECK_CONDITION);
      return;
   }
   HostCmd *cmd = (HostCmd *)Util_SafeCalloc(1, sizeof *cmd);
   cmd->sense = sense;
   cmd->cb = cb;
   cmd->data = data;
   IOV_MakeSingleIOV(&cmd->iov, &cmd->entry, (uint32_t)start, 1, CDROM_BLOCK_SIZE, buf, TRUE);
   HostReadBlocks(dev, &cmd->iov, HostReadCDDone, cmd);
}

static void
HostReadAudio(CDROMDevice *dev, int64_t start, CDROMSense *sense, uint8_t *buf,
              uint32_t bufSize, CDROMCallback cb, void *data)
{
   if (bufSize < CD_FRAMESIZE_RAW) {
      cb(data, CDROM_STATUS_CHECK_CONDITION);
      return;
   }
   struct cdrom_read_audio ra;
   memset(&ra, 0, sizeof ra);
   ra.addr.lba = (int)start;
   ra.addr_format = CDROM_LBA;
   ra.nframes = 1;
   ra.buf = buf;
   HostIoctl r = HostCall(dev->dataHandle, CDROMREADAUDIO, &ra);
   if (!r.ok || r.value != 0) {
      Log("ATAPI_CDROM: CDROMREADAUDIO Failed: %s (%d).\n", HostErrText(r), r.err);
      CdromSetSense(sense, 5, 0x64);
   } else {
      /* One frame went into the buffer: the driver reports no other count. */
      sense->length = CD_FRAMESIZE_RAW;
   }
   cb(data, CDROM_STATUS_OK);
}

/* 7 */
static void
HostReadCD(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, uint8_t *buf,
           uint32_t bufSize, Bool msf, CDROMCallback cb, void *data)
{
   int64_t start, length;
   CdromReadCDRange(p, msf, &start, &length);
   if (length < 0) {
      CdromSetSense(sense, 5, 0x24);
      cb(data, CDROM_STATUS_OK);
      return;
   }
   if (length == 0) {
      cb(data, CDROM_STATUS_OK);
      return;
   }
   if (p[10] & 0x7) {
      CdromUnsupportedCommand(p, sense, 0);
      cb(data, CDROM_STATUS_CHECK_CONDITION);
      return;
   }
   uint8_t t = (p[1] >> 2) & 0x7;
   uint8_t f = p[9];
   switch (t) {
   case 0:
      if (f == 0x10) {
         Log("ATAPI_CDROM: Format is User Data only, hoping we have a data CD\n");
         HostReadUserBlock(dev, start, sense, buf, bufSize, cb, data);
      } else if (f == 0xF8) {
         Log("ATAPI_CDROM: Passing READ_CD to READ_CDDA (was 1997)\n");
         HostReadAudio(dev, start, sense, buf, bufSize, cb, data);
      } else {
         CdromUnsupportedCommand(p, sense, 1692);
         cb(data, CDROM_STATUS_CHECK_CONDITION);
      }
      return;
   case 1:
      if (f == 0xF8) {
         HostReadAudio(dev, start, sense, buf, bufSize, cb, data);
      } else {
         Log("ATAPI_CDROM: Read CDDA with unexpected format %#x\n", f);
         CdromUnsupportedCommand(p, sense, 2938);
         cb(data, CDROM_STATUS_CHECK_CONDITION);
      }
      return;
   case 2:
      if (f == 0x10) {
         CdromUnsupportedCommand(p, sense, 0);
         cb(data, CDROM_STATUS_CHECK_CONDITION);
      } else {
         HostReadUserBlock(dev, start, sense, buf, bufSize, cb, data);
      }
      return;
   default:
      Log("ATAPI_CDROM: Received READ_CD%s Type: %d Sector: %d Length: %d Flags %#x\n",
          msf ? "_MSF" : "", t, (int)start, (int)length, f);
      if (t <= 5) {
         CdromUnsupportedCommand(p, sense, 0);
         cb(data, CDROM_STATUS_OK);
      } else {
         CdromSetSense(sense, 5, 0x24);
         cb(data, CDROM_STATUS_CHECK_CONDITION);
      }
      return;
   }
}

/* An address as 0, M, S, F or as a big-endian block number. */
static void
HostPutAddress(uint8_t *p, const union cdrom_addr *a, Bool msf)
{
   if (msf) {
      p[0] = 0;
      p[1] = a->msf.minute;
      p[2] = a->msf.second;
      p[3] = a->msf.frame;
   } else {
      CdromPut32(p, (uint32_t)a->lba);
   }
}

/* Appends the descriptor of one track; FALSE when the driver refuses it. */
static Bool
HostTocEntry(CDROMDevice *dev, uint8_t track, Bool msf, uint8_t *p)
{
   struct cdrom_tocentry e;
   memset(&e, 0, sizeof e);
   e.cdte_track = track;
   e.cdte_format = msf ? CDROM_MSF : CDROM_LBA;
   HostIoctl r = HostCall(dev->dataHandle, CDROMREADTOCENTRY, &e);
   if (!r.ok) {
      return FALSE;
   }
   p[0] = 0;
   p[1] = (uint8_t)((e.cdte_adr << 4) | (e.cdte_ctrl & 0xF));
   p[2] = track;
   p[3] = 0;
   HostPutAddress(p + 4, &e.cdte_addr, msf);
   return TRUE;
}

/* 8 */
static void
HostReadTOC(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, uint8_t *buf,
            uint32_t allocLen)
{
   uint8_t format = p[2] & 0x7;
   if (format == 0) {
      format = p[9] >> 6;
   }
   Bool msf = (p[1] & 0x2) != 0;
   uint8_t a[1036];
   memset(a, 0, sizeof a);
   uint32_t n = 4;
   struct cdrom_tochdr hdr;
   memset(&hdr, 0, sizeof hdr);

   switch (format) {
   case 0: {
      if (!HostCall(dev->dataHandle, CDROMREADTOCHDR, &hdr).ok) {
         CdromSetSense(sense, 2, 0x3A);
         return;
      }
      a[2] = hdr.cdth_trk0;
      a[3] = hdr.cdth_trk1;
      unsigned first = hdr.cdth_trk0 > p[6] ? hdr.cdth_trk0 : p[6];
      /* At most 99 tracks and the lead-out fit the answer. */
      for (unsigned t = first; t <= hdr.cdth_trk1 && n + 8 <= sizeof a - 8; t++) {
         if (!HostTocEntry(dev, (uint8_t)t, msf, a + n)) {
            CdromSetSense(sense, 2, 0x00);
            return;
         }
         n += 8;
      }
      if (!HostTocEntry(dev, CDROM_LEADOUT, msf, a + n)) {
         CdromSetSense(sense, 2, 0x00);
         return;
      }
      n += 8;
      break;
   }
   case 1: {
      struct cdrom_multisession ms;
      memset(&ms, 0, sizeof ms);
      ms.addr_format = msf ? CDROM_MSF : CDROM_LBA;
      if (!HostCall(dev->dataHandle, CDROMMULTISESSION, &ms).ok ||
          !HostCall(dev->dataHandle, CDROMREADTOCHDR, &hdr).ok) {
         CdromSetSense(sense, 2, 0x3A);
         return;
      }
      if (ms.xa_flag) {
         Log("ATAPI_CDROM: Multisession disc present, but only reporting one session.\n");
      }
      a[2] = 1;
      a[3] = 1;
      if (!HostTocEntry(dev, hdr.cdth_trk0, msf, a + n)) {
         CdromSetSense(sense, 2, 0x3A);
         return;
      }
      n += 8;
      break;
   }
   case 2:
      CdromUnsupportedCommand(p, sense, 0);
      return;
   default:
      CdromSetSense(sense, 5, 0x24);
      return;
   }
   CdromPut16(a, n - 2);
   CdromCopyAnswer(sense, buf, allocLen, a, n);
}

/* 9 */
static void
HostReadSubChannel(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, uint8_t *buf,
                   uint32_t allocLen, CDROMCallback cb, void *data)
{
   if (CdromSubChannelRefused(p, sense, cb, data)) {
      return;
   }
   Bool msf = (p[1] & 0x2) != 0;
   struct cdrom_subchnl sc;
   memset(&sc, 0, sizeof sc);
   sc.cdsc_format = msf ? CDROM_MSF : CDROM_LBA;
   HostIoctl r = HostCall(dev->dataHandle, CDROMSUBCHNL, &sc);
   if (!r.ok || r.value != 0) {
      CdromSetSense(sense, 2, 0x3A);
      cb(data, CDROM_STATUS_OK);
      return;
   }
   dev->audioStatus = sc.cdsc_audiostatus;
   uint8_t a[16];
   memset(a, 0, sizeof a);
   a[1] = sc.cdsc_audiostatus;
   uint32_t n = 4;
   if ((p[2] & 0x40) && allocLen != 4) {
      uint8_t adr = sc.cdsc_adr > 3 ? 1 : sc.cdsc_adr;
      a[4] = 0x01;
      a[5] = (uint8_t)((adr << 4) | (sc.cdsc_ctrl & 0xF));
      a[6] = sc.cdsc_trk;
      a[7] = sc.cdsc_ind;
      HostPutAddress(a + 8, &sc.cdsc_absaddr, msf);
      HostPutAddress(a + 12, &sc.cdsc_reladdr, msf);
      n = 16;
   }
   CdromCopyAnswer(sense, buf, allocLen, a, n);
   cb(data, CDROM_STATUS_OK);
}

static void HostPreventAllow(CDROMDevice *dev, Bool lock, CDROMCallback cb, void *data);
static Bool HostNoDiscCached(CDROMDevice *dev);

static void
HostIgnore(void *, CDROMStatus)
{
}

typedef struct HostTur {
   CDROMDevice *dev;
   CDROMSense *sense;
   CDROMCallback cb;
   void *data;
   Bool mediaChecked;
   Bool reopened;
   int32_t started;
} HostTur;

static void
HostTurFinish(HostTur *tur)
{
   CDROMCallback cb = tur->cb;
   void *data = tur->data;
   free(tur);
   cb(data, CDROM_STATUS_OK);
}

static void
HostTurChecked(void *cbData, CDROMStatus)
{
   HostTur *tur = (HostTur *)cbData;
   CDROMDevice *dev = tur->dev;
   struct cdrom_subchnl sc;
   memset(&sc, 0, sizeof sc);
   sc.cdsc_format = CDROM_MSF;
   HostIoctl r = HostCall(dev->dataHandle, CDROMSUBCHNL, &sc);
   Bool subOK = r.ok && r.value == 0;
   if (!subOK && tur->mediaChecked) {
      sc.cdsc_audiostatus = 0;
      subOK = TRUE;
   }
   if (tur->reopened) {
      CdromSetSense(tur->sense, 6, 0x28);
      dev->noDiscTime = 0;
   } else if (!subOK) {
      CdromSetSense(tur->sense, 2, 0x3A);
      dev->noDiscTime = tur->started;
   } else {
      tur->sense->ascq = sc.cdsc_audiostatus;
      dev->noDiscTime = 0;
   }
   HostTurFinish(tur);
}

/* 10 */
static void
HostTestUnitReady(CDROMDevice *dev, const uint8_t *, CDROMSense *sense, CDROMCallback cb,
                  void *data)
{
   if (HostNoDiscCached(dev)) {
      long left = (long)dev->noDiscCacheLifetime - (long)(time(NULL) - dev->noDiscTime);
      Log("CDROM: Status cached (ttl=%ld seconds)\n", left);
      CdromSetSense(sense, 2, 0x3A);
      cb(data, CDROM_STATUS_OK);
      return;
   }
   HostTur *tur = (HostTur *)Util_SafeCalloc(1, sizeof *tur);
   tur->dev = dev;
   tur->sense = sense;
   tur->cb = cb;
   tur->data = data;
   tur->started = (int32_t)time(NULL);

   if (dev->ioctlHandle != NULL) {
      Bool ok;
      int status = HostDriveStatus(dev, &ok);
      if (ok && status >= CDS_NO_DISC && status <= CDS_DRIVE_NOT_READY) {
         CdromSetSense(sense, 2, 0x3A);
         dev->noDiscTime = tur->started;
         HostTurFinish(tur);
         return;
      }
      if (ok && status == CDS_DISC_OK) {
         tur->mediaChecked = TRUE;
         HostIoctl r = HostCallArg(dev->ioctlHandle, CDROM_MEDIA_CHANGED, CDSL_CURRENT);
         if (r.ok && r.value == 1) {
            tur->reopened = TRUE;
            if (dev->mediaChangeWorkaround) {
               HostRestoreDriver(dev);
            }
            HostReleaseMedium(dev);
            HostOpenMedium(dev, HostIgnore, NULL);
            /* Ioctl access first: relocking the door needs the handle. */
            if (dev->mediaChangeWorkaround) {
               HostAcquireIoctl(dev);
            }
            if (dev->locked) {
               HostPreventAllow(dev, TRUE, HostIgnore, NULL);
            }
         }
      }
   }
   CdromMediumCheck(dev, sense, HostTurChecked, tur);
}

/* 11 */
static uint8_t
HostDiscType(CDROMDevice *dev)
{
   if (dev->ioctlHandle == NULL) {
      return 0;
   }
   HostIoctl r = HostCall(dev->ioctlHandle, CDROM_DISC_STATUS, NULL);
   if (!r.ok) {
      return 0;
   }
   switch (r.value) {
   case CDS_AUDIO: return 2;
   case CDS_DATA_1: case CDS_DATA_2: return 1;
   case CDS_XA_2_1: case CDS_XA_2_2: return 4;
   case CDS_MIXED: return 3;
   case CDS_NO_DISC:
      Log("ATAPI_CDROM: In CDROMHost_type() with no disc?\n");
      return 0x70;
   default: return 0;
   }
}

/* 12 */
static Bool
HostCapacity(CDROMDevice *dev, uint32_t *blockSize, uint32_t *numBlocks)
{
   uint64_t bytes = 0;
   *blockSize = CDROM_BLOCK_SIZE;
   *numBlocks = CDROM_HOST_MAX_BLOCKS;
   if (dev->ioctlHandle != NULL && HostCall(dev->ioctlHandle, BLKGETSIZE64, &bytes).ok &&
       bytes / CDROM_BLOCK_SIZE < CDROM_HOST_MAX_BLOCKS) {
      *numBlocks = (uint32_t)(bytes / CDROM_BLOCK_SIZE);
   }
   return TRUE;
}

/* The handle that carries eject, load and stop: ioctl, else an opened medium. */
static AIOHandle
HostControlHandle(CDROMDevice *dev)
{
   if (dev->ioctlHandle != NULL) {
      return dev->ioctlHandle;
   }
   HostOpenMedium(dev, HostIgnore, NULL);
   return dev->dataHandle;
}

/* 13 */
static void
HostStopPlay(CDROMDevice *dev, CDROMCallback cb, void *data)
{
   /* The next medium check opens the medium afresh. */
   HostCloseData(dev);
   AIOHandle h = HostControlHandle(dev);
   if (h == NULL) {
      Log("ATAPI_CDROM: Unable to issue STOP command.\n");
      cb(data, CDROM_STATUS_OK);
      return;
   }
   HostIoctl r = HostCall(h, CDROMSTOP, NULL);
   if (r.ok) {
      dev->audioStatus = CDROM_AUDIO_NO_STATUS;
   } else {
      Log("ATAPI_CDROM: CDROMSTOP failed: %s (%d).\n", HostErrText(r), r.err);
   }
   cb(data, CDROM_STATUS_OK);
}

/* 14 */
static void
HostPauseResume(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, CDROMCallback cb,
                void *data)
{
   if (p[8] & 0x1) {
      HostIoctl r = HostCall(dev->dataHandle, CDROMRESUME, NULL);
      if (!r.ok) {
         Log("ATAPI_CDROM: RESUME failed: %s (%d).\n", HostErrText(r), r.err);
         CdromSetSense(sense, 0x0B, 0xB9);
      } else {
         dev->audioStatus = CDROM_AUDIO_PLAYING;
      }
   } else {
      HostIoctl r = HostCall(dev->dataHandle, CDROMPAUSE, NULL);
      if (!r.ok || r.value != 0) {
         CdromSetSense(sense, 0x0B, 0xB9);
      } else {
         dev->audioStatus = CDROM_AUDIO_PAUSED;
      }
   }
   cb(data, CDROM_STATUS_OK);
}

static void
HostPlayMSF(CDROMDevice *dev, const uint8_t *msf, CDROMSense *sense, Bool logFailure)
{
   struct cdrom_msf m;
   m.cdmsf_min0 = msf[0];
   m.cdmsf_sec0 = msf[1];
   m.cdmsf_frame0 = msf[2];
   m.cdmsf_min1 = msf[3];
   m.cdmsf_sec1 = msf[4];
   m.cdmsf_frame1 = msf[5];
   HostIoctl r = HostCall(dev->dataHandle, CDROMPLAYMSF, &m);
   if (!r.ok || r.value != 0) {
      if (logFailure) {
         Log("ATAPI_CDROM: CDROMPLAYMSF failed: %s (%d).\n", HostErrText(r), r.err);
      }
      CdromSetSense(sense, 5, 0x64);
   } else {
      dev->audioStatus = CDROM_AUDIO_PLAYING;
   }
}

static void
HostBlockToMSF(uint32_t block, uint8_t *msf)
{
   uint32_t v = block & 0xFFFFFF;
   msf[0] = (uint8_t)(v / (60 * 75));
   msf[1] = (uint8_t)((v / 75) % 60);
   msf[2] = (uint8_t)(v % 75);
}

/* 15 */
static void
HostPlayAudio(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, CDROMCallback cb,
              void *data)
{
   uint32_t length = CdromGet16(p + 7);
   if (length != 0) {
      uint32_t start = CdromGet32(p + 2);
      uint8_t msf[6];
      HostBlockToMSF(start + 150, msf);
      HostBlockToMSF(start + length + 150, msf + 3);
      HostPlayMSF(dev, msf, sense, FALSE);
   }
   cb(data, CDROM_STATUS_OK);
}

/* 16 */
static void
HostPlayAudioMSF(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, CDROMCallback cb,
                 void *data)
{
   if (p[3] == 0xFF && p[4] == 0xFF && p[5] == 0xFF) {
      CdromUnsupportedCommand(p, sense, 0);
   } else {
      HostPlayMSF(dev, p + 3, sense, TRUE);
   }
   cb(data, CDROM_STATUS_OK);
}

/* 17 */
static void
HostStartStopUnit(CDROMDevice *dev, const uint8_t *p, CDROMSense *sense, CDROMCallback cb,
                  void *data)
{
   uint8_t loej = p[4] & 0x3;
   if (loej == 0 || loej == 1) {
      Log("ATAPI_CDROM: Ignoring a Unit Start or Stop\n");
      CdromMediumCheck(dev, sense, cb, data);
      return;
   }
   Bool eject = loej == 2;
   if (eject && dev->locked) {
      Log("ATAPI_CDROM: Eject requested while drive locked!\n");
      CdromSetSense(sense, 2, 0x53);
      cb(data, CDROM_STATUS_OK);
      return;
   }
   if (eject && dev->ioctlHandle != NULL) {
      HostReleaseMedium(dev);
   }
   AIOHandle h = HostControlHandle(dev);
   HostIoctl r = HostCall(h, eject ? CDROMEJECT : CDROMCLOSETRAY, NULL);
   if (!r.ok || r.value != 0) {
      CdromSetSense(sense, 4, 0xB6);
      time_t now = time(NULL);
      if (eject && now - cdromEjectWarned > 4) {
         cdromEjectWarned = now;
         Msg_Post(MSG_WARNING,
                  "@&!*@*@(msg.cdrom.ejectFailCode)The CD-ROM drive failed to eject the disc.  "
                  "Please make sure the CD-ROM is not in use by the host or attached to any "
                  "other virtual machines.\n");
      }
   }
   if (eject && dev->ioctlHandle == NULL) {
      HostCloseData(dev);
   }
   cb(data, CDROM_STATUS_OK);
}

/* 18 */
static void
HostPreventAllow(CDROMDevice *dev, Bool lock, CDROMCallback cb, void *data)
{
   if (dev->ioctlHandle != NULL) {
      HostIoctl r = HostCallArg(dev->ioctlHandle, lock ? CDROM_SET_OPTIONS : CDROM_CLEAR_OPTIONS,
                                CDO_LOCK);
      if (!r.ok) {
         Log("CDROM: %s door failed: %s (%d).  Ignored.\n", lock ? "Lock" : "Unlock",
             HostErrText(r), r.err);
      }
   }
   if (lock) {
      CDROMStatus opened = CDROM_STATUS_NO_MEDIUM;
      HostOpenMedium(dev, [](void *p, CDROMStatus s) { *(CDROMStatus *)p = s; }, &opened);
      if (opened != CDROM_STATUS_NO_MEDIUM) {
         dev->locked = TRUE;
      }
   } else {
      dev->locked = FALSE;
      HostReleaseMedium(dev);
   }
   cb(data, CDROM_STATUS_OK);
}

/* 19 */
static Bool
HostMediumPresent(CDROMDevice *dev)
{
   if (HostNoDiscCached(dev)) {
      return FALSE;
   }
   if (dev->ioctlHandle != NULL) {
      Bool ok;
      int status = HostDriveStatus(dev, &ok);
      if (ok && status >= CDS_NO_DISC && status <= CDS_DRIVE_NOT_READY) {
         dev->noDiscTime = (int32_t)time(NULL);
         return FALSE;
      }
      if (ok && status == CDS_DISC_OK) {
         dev->noDiscTime = 0;
         return TRUE;
      }
   }
   struct cdrom_tochdr hdr;
   HostIoctl r = HostCall(dev->dataHandle, CDROMREADTOCHDR, &hdr);
   if (r.ok && r.value == 0) {
      dev->noDiscTime = 0;
      return TRUE;
   }
   if (r.ok) {
      Log("CDROM_present: Unexpected return value %#x\n", r.value);
   }
   dev->noDiscTime = (int32_t)time(NULL);
   return FALSE;
}

/* 20 */
static Bool
HostNoDiscCached(CDROMDevice *dev)
{
   uint32_t lifetime = dev->noDiscCacheLifetime != 0 ? dev->noDiscCacheLifetime : 1;
   return dev->noDiscTime != 0 && time(NULL) - dev->noDiscTime < (time_t)lifetime;
}

const CDROMOps cdromHostOps = {
   HostOpenMedium,     HostReleaseMedium, HostAcquireIoctl,   HostRestoreDriver,
   HostReadBlocks,     NULL,              HostReadCD,         HostReadTOC,
   HostReadSubChannel, HostTestUnitReady, HostDiscType,       HostCapacity,
   HostStopPlay,       HostPauseResume,   HostPlayAudio,      HostPlayAudioMSF,
   HostStartStopUnit,  HostPreventAllow,  HostMediumPresent,  HostNoDiscCached,
};

const CDROMOps cdromHostRawOps = {
   HostOpenMedium,     HostReleaseMedium,   HostAcquireIoctl,   HostRestoreDriver,
   HostReadBlocks,     CdromHostRawCommand, HostReadCD,         HostReadTOC,
   HostReadSubChannel, HostTestUnitReady,   HostDiscType,       HostCapacity,
   HostStopPlay,       HostPauseResume,     HostPlayAudio,      HostPlayAudioMSF,
   HostStartStopUnit,  HostPreventAllow,    HostMediumPresent,  HostNoDiscCached,
};

/*
 * Raw pass-through of host drives: every packet goes unchanged to the drive
 * through CDROM_SEND_PACKET (the uniform driver's generic command) or SG_IO
 * (the SCSI generic interface) on the ioctl handle, queued through the AIO
 * manager; the drive's answer and sense data go back to the guest.
 *
 * The kernel records are the native ones of <linux/cdrom.h> and
 * <scsi/sg.h>; they live in the per-packet request until its completion.
 * Every count that comes back from the kernel is bounded by the caller's
 * buffer before it is reported.
 */
#include <errno.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <string.h>

#include "cdromlib/cdromInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "err/err.h"
#include "user/log.h"

static_assert(sizeof(void *) != 8 || sizeof(struct sg_io_hdr) == 88, "native sg_io_hdr");
static_assert(sizeof(void *) != 8 || sizeof(struct cdrom_generic_command) == 64,
              "native generic command");

#define CDROM_SG_SENSE_SIZE 64
#define CDROM_SG_RAW_SENSE 255
#define CDROM_SG_TIMEOUT 60000
#define CDROM_DRIVER_SENSE 0x08

typedef struct CdromSgRequest {
   CDROMCallback cb;
   void *data;
   CDROMDevice *dev;
   CDROMSense *sense;
   uint32_t *length;          /* in: buffer size; out: bytes transferred */
   uint32_t requested;
   uint8_t *buf;
   int direction;
   uint8_t *rawSense;
   uint32_t rawSenseSize;
   Bool heuristic;
   uint8_t cdb[CDROM_PACKET_SIZE];
   uint8_t senseBuf[CDROM_SG_SENSE_SIZE];
   union {
      struct cdrom_generic_command cgc;
      struct sg_io_hdr sg;
   } k;
} CdromSgRequest;

static CdromSgRequest *
CdromSgNewRequest(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense, uint8_t *buf,
                  uint32_t *length, int direction, uint8_t *rawSense, CDROMCallback cb,
                  void *data)
{
   CdromSgRequest *req = (CdromSgRequest *)Util_SafeCalloc(1, sizeof *req);
   req->cb = cb;
   req->data = data;
   req->dev = dev;
   req->sense = sense;
   CdromSetSense(sense, 0, 0);
   req->length = length;
   req->requested = *length;
   req->buf = buf;
   req->direction = direction;
   req->rawSense = rawSense;
   req->rawSenseSize = CDROM_SG_RAW_SENSE;
   memcpy(req->cdb, packet, CDROM_PACKET_SIZE);
   uint32_t senseLen = req->rawSenseSize < CDROM_SG_SENSE_SIZE ? req->rawSenseSize
                                                               : CDROM_SG_SENSE_SIZE;
   req->senseBuf[7] = (uint8_t)(senseLen - 8);
   return req;
}

/* Sense bytes to the caller; TRUE when the command succeeded. */
static Bool
CdromSgSense(CdromSgRequest *req, Bool sgio)
{
   const uint8_t *sb = req->senseBuf;
   req->sense->key = sb[2] & 0xF;
   req->sense->asc = sb[12];
   req->sense->ascq = sb[13];
   uint32_t n = req->rawSenseSize < CDROM_SG_SENSE_SIZE ? req->rawSenseSize
                                                        : CDROM_SG_SENSE_SIZE;
   memcpy(req->rawSense, sb, n);
   if (req->sense->key != 0) {
      return FALSE;
   }
   if (sgio || req->k.cgc.stat == 0) {
      return TRUE;
   }
   CdromSetSense(req->sense, 5, 0x00);
   return FALSE;
}

static void
CdromSgFinish(CdromSgRequest *req, uint32_t transferred)
{
   transferred = transferred < req->requested ? transferred : req->requested;
   *req->length = transferred;
   req->sense->length = (uint16_t)transferred;
   CdromTraceResult(req->dev, req->sense, req->buf, transferred, req->direction);
   CDROMStatus status = req->sense->key == 0 ? CDROM_STATUS_OK : CDROM_STATUS_CHECK_CONDITION;
   CDROMCallback cb = req->cb;
   void *data = req->data;
   free(req);
   cb(data, status);
}

static int
CdromSgErrno(AIOMgrError err)
{
   return AIOMgr_ErrorType(err) == AIOERR_SYSTEM ? AIOMgr_ErrorErrno(err) : -1;
}

static void
CdromSendPacketDone(void *cbData, uint32_t, uint64_t, AIOMgrError err)
{
   CdromSgRequest *req = (CdromSgRequest *)cbData;
   int e = CdromSgErrno(err);
   if (!AIOMgr_IsSuccess(err) && e != EIO) {
      if (e == ENOMEDIUM) {
         CdromSetSense(req->sense, 2, 0x3A);
      } else {
         Log("CDROM_SG: AIOCallbackSG: Unexpected errno: %s (%d)\n",
             e > 0 ? Err_Errno2String(e) : AIOMgr_Err2StringEnglish(err), e);
         if (req->sense->key == 0) {
            CdromSetSense(req->sense, 2, 0x00);
         }
      }
      CdromSgFinish(req, 0);
      return;
   }
   uint32_t transferred = 0;
   if (CdromSgSense(req, FALSE) && req->direction != CDROM_DIR_OUT) {
      uint32_t returned = req->k.cgc.buflen > 0 ? (uint32_t)req->k.cgc.buflen : 0;
      if (req->heuristic && returned < req->requested) {
         /* Such drivers hand back the residual in the length. */
         transferred = req->requested - returned;
      } else {
         transferred = returned;
      }
   }
   CdromSgFinish(req, transferred);
}

static void
CdromSgIoDone(void *cbData, uint32_t, uint64_t, AIOMgrError err)
{
   CdromSgRequest *req = (CdromSgRequest *)cbData;
   const struct sg_io_hdr *sg = &req->k.sg;
   if (!AIOMgr_IsSuccess(err)) {
      int e = CdromSgErrno(err);
      Log("CDROM_SG: AIOCallbackSGIO: Unexpected errno: %s (%d)\n",
          e > 0 ? Err_Errno2String(e) : AIOMgr_Err2StringEnglish(err), e);
      CdromSetSense(req->sense, 2, 0x00);
      CdromSgFinish(req, 0);
      return;
   }
   if (sg->host_status != 0 || (sg->driver_status & CDROM_DRIVER_SENSE)) {
      Log("CDROM_SG: AIOCallbackSGIO: Unexpected errno: %s (%d)\n", "host or driver status",
          -1);
      CdromSetSense(req->sense, sg->host_status == 4 ? 4 : 2, 0x00);
      CdromSgFinish(req, 0);
      return;
   }
   uint32_t transferred = 0;
   if (CdromSgSense(req, TRUE) && req->direction != CDROM_DIR_OUT) {
      uint32_t resid = sg->resid > 0 ? (uint32_t)sg->resid : 0;
      transferred = resid < sg->dxfer_len ? sg->dxfer_len - resid : 0;
   }
   CdromSgFinish(req, transferred);
}

/* CDROM_SEND_PACKET of one packet; TRUE (the outcome arrives in cb). */
static Bool
CdromSendPacket(AIOHandle h, CdromSgRequest *req)
{
   struct cdrom_generic_command *cgc = &req->k.cgc;
   memset(cgc, 0, sizeof *cgc);
   memcpy(cgc->cmd, req->cdb, CDROM_PACKET_SIZE);
   cgc->buffer = req->buf;
   cgc->buflen = req->requested;
   cgc->sense = (struct request_sense *)req->senseBuf;
   switch (req->direction) {
   case CDROM_DIR_IN: cgc->data_direction = CGC_DATA_READ; break;
   case CDROM_DIR_OUT: cgc->data_direction = CGC_DATA_WRITE; break;
   case CDROM_DIR_NONE: cgc->data_direction = CGC_DATA_NONE; break;
   default: cgc->data_direction = CGC_DATA_UNKNOWN; break;
   }
   cgc->quiet = 1;
   cgc->timeout = CDROM_SG_TIMEOUT;
   AIOMgr_PosixIoctl(h, CDROM_SEND_PACKET, cgc, 0, CdromSendPacketDone, req);
   return TRUE;
}

/* SG_IO of one packet; TRUE (the outcome arrives in cb). */
static Bool
CdromSendSgIo(AIOHandle h, CdromSgRequest *req)
{
   struct sg_io_hdr *sg = &req->k.sg;
   memset(sg, 0, sizeof *sg);
   sg->interface_id = 'S';
   switch (req->direction) {
   case CDROM_DIR_IN: sg->dxfer_direction = SG_DXFER_FROM_DEV; break;
   case CDROM_DIR_OUT: sg->dxfer_direction = SG_DXFER_TO_DEV; break;
   case CDROM_DIR_NONE: sg->dxfer_direction = SG_DXFER_NONE; break;
   default:
      Log("CDROM_SG: Unknown direction. Setting to NONE.\n");
      sg->dxfer_direction = SG_DXFER_NONE;
      break;
   }
   sg->cmd_len = CDROM_PACKET_SIZE;
   sg->mx_sb_len = req->rawSenseSize < 16 ? (unsigned char)req->rawSenseSize : 16;
   sg->dxfer_len = req->requested;
   sg->dxferp = req->buf;
   sg->cmdp = req->cdb;
   sg->sbp = req->senseBuf;
   sg->flags = SG_FLAG_DIRECT_IO;
   sg->timeout = CDROM_SG_TIMEOUT;
   AIOMgr_PosixIoctl(h, SG_IO, sg, 0, CdromSgIoDone, req);
   return TRUE;
}

Bool
CdromHostRawCommand(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense, uint8_t *buf,
                    uint32_t *length, int direction, uint8_t *rawSense, CDROMCallback cb,
                    void *data)
{
   ASSERT(dev != NULL && dev->ioctlHandle != NULL && cb != NULL);
   ASSERT(length != NULL && rawSense != NULL && (buf != NULL || *length == 0));
   CDROM_TraceCommand(dev, packet, buf, *length, direction);
   CdromSgRequest *req = CdromSgNewRequest(dev, packet, sense, buf, length, direction, rawSense,
                                           cb, data);
   if (dev->useSgIo) {
      return CdromSendSgIo(dev->ioctlHandle, req);
   }
   req->heuristic = dev->sendPacketHeuristic;
   return CdromSendPacket(dev->ioctlHandle, req);
}

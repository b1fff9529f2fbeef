/*
 * CD-ROM emulation core: packet entry, REQUEST SENSE, the medium gate, the
 * command table and the answers built from fixed data, tracing, open and
 * close.
 *
 * Every command but REQUEST SENSE gets a request record that lives until
 * its completion runs; back ends finish a command by calling
 * CdromRequestDone on it.  Several commands of one drive may be in flight;
 * the records are independent and nothing is kept per drive.
 *
 * Every answer is cut to the caller's data area (the length passed in), and
 * a READ(10) that would not fit is refused before any byte moves.
 */
#include "cdromlib/cdromlib.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "cdromlib/cdromInt.h"
#include "file/file.h"
#include "misc/base64.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"
#include "user/msg.h"

static CDROMLibConfig cdromConfig;
/* Drive letters count on for the life of the process. */
static int cdromDriveCounter;
/* Opcodes the user was already told about. */
static Bool cdromRefused[256];

/* One emulated command from entry to completion. */
typedef struct CdromRequest {
   CDROMDevice *dev;
   uint8_t packet[CDROM_PACKET_SIZE];
   CDROMSense *sense;
   uint8_t *buf;
   uint32_t *length;
   uint32_t bufSize;          /* *length at entry */
   int direction;
   CDROMCallback cb;
   void *cbData;
   uint32_t allocLen;         /* MODE SENSE */
   uint32_t traceBytes;       /* READ(10): bytes the result trace may dump */
   VMIOVec iov;               /* READ(10) */
   struct iovec entry;
} CdromRequest;

/* Medium check in flight. */
typedef struct CdromCheck {
   CDROMSense *sense;         /* NULL: hand the open status over unmapped */
   CDROMCallback cb;
   void *data;
} CdromCheck;

const CDROMLibConfig *
CdromConfig(void)
{
   return &cdromConfig;
}

void
CDROM_Init(const CDROMLibConfig *config)
{
   ASSERT(config != NULL);
   ASSERT(config->hostAioMgr != NULL);
   cdromConfig = *config;
   cdromConfig.initialized = TRUE;
   if (cdromConfig.noDiscCacheLifetime == 0) {
      cdromConfig.noDiscCacheLifetime = 1;
   }
}

CDROMStatus
CdromStatusToSense(CDROMSense *sense, CDROMStatus status)
{
   switch (status) {
   case CDROM_STATUS_OK:
      break;
   case CDROM_STATUS_BAD_REQUEST:
      CdromSetSense(sense, 5, 0x20);
      break;
   case CDROM_STATUS_CHECK_CONDITION:
      Panic("CDROM: mapping a status that is already a mapping result\n");
   case CDROM_STATUS_NO_MEDIUM:
      CdromSetSense(sense, 2, 0x3A);
      break;
   case CDROM_STATUS_MEDIUM_CHANGED:
      CdromSetSense(sense, 6, 0x28);
      break;
   case CDROM_STATUS_ILLEGAL_MODE:
      CdromSetSense(sense, 5, 0x64);
      break;
   default:
      ASSERT(FALSE);
   }
   return sense->key == 0 ? CDROM_STATUS_OK : CDROM_STATUS_CHECK_CONDITION;
}

/* Tracing. */

static char
CdromDirLetter(int direction)
{
   return direction == CDROM_DIR_OUT ? 'w' : direction == CDROM_DIR_IN ? 'r' : '?';
}

/*
 * Logs up to limit bytes of data: a summary, the first 64 bytes as hex
 * lines, the rest as Base64 lines of 48 bytes.
 */
static void
CdromTraceData(const CDROMDevice *dev, int direction, const uint8_t *data, uint32_t total,
               int32_t limit)
{
   if (data == NULL || total == 0 || limit <= 0) {
      return;
   }
   uint32_t dumped = std::min(total, (uint32_t)limit);
   char dir = CdromDirLetter(direction);
   char prefix[64], hex[64], b64[64];
   Str_Sprintf(prefix, sizeof prefix, "CDROM: %c%05d: %cin ", dev->driveLetter,
               dev->commandCount, dir);
   Str_Sprintf(hex, sizeof hex, "CDROM: %c%05d: %cdh ", dev->driveLetter, dev->commandCount, dir);
   Str_Sprintf(b64, sizeof b64, "CDROM: %c%05d: %cdb ", dev->driveLetter, dev->commandCount, dir);

   Log("%sbytes %u of %u, checksum 0x%08x\n", prefix, dumped, total,
       Util_Checksum(data, dumped));
   uint32_t hexBytes = std::min(dumped, 64u);
   Log_HexDump(hex, data, hexBytes);
   for (uint32_t off = hexBytes; off < dumped; off += 48) {
      char *text = NULL;
      if (Base64_EncodeAlloc(data + off, std::min(dumped - off, 48u), &text)) {
         Log("%s%s\n", b64, text);
      }
      free(text);
   }
}

static void
CdromTraceCmd(CDROMDevice *dev, const uint8_t *packet, const uint8_t *data, uint32_t size,
              int direction)
{
   if (!cdromConfig.trace || dev == NULL) {
      return;
   }
   dev->commandCount++;
   Log("CDROM: %c%05d: cmd %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x size %u %c\n",
       dev->driveLetter, dev->commandCount, packet[0], packet[1], packet[2], packet[3],
       packet[4], packet[5], packet[6], packet[7], packet[8], packet[9], size,
       CdromDirLetter(direction));
   if (direction == CDROM_DIR_OUT) {
      CdromTraceData(dev, direction, data, size, cdromConfig.traceBytesSent);
   }
}

void
CDROM_TraceCommand(CDROMDevice *dev, const uint8_t *packet, const uint8_t *data, uint32_t size,
                   int direction)
{
   CdromTraceCmd(dev, packet, data, size, direction);
}

void
CdromTraceResult(const CDROMDevice *dev, const CDROMSense *sense, const uint8_t *data,
                 uint32_t size, int direction)
{
   if (!cdromConfig.trace || dev == NULL) {
      return;
   }
   if (sense->key != 0) {
      Log("CDROM: %c%05d: key %02x ASC %02x ASCQ %02x (sense key)\n", dev->driveLetter,
          dev->commandCount, sense->key, sense->asc, sense->ascq);
   } else {
      CdromTraceData(dev, direction, data, size, cdromConfig.traceBytesReturned);
   }
}

/* Completion of every queued command: the caller may free sense and buffer. */
static void
CdromRequestDone(void *data, CDROMStatus status)
{
   CdromRequest *req = (CdromRequest *)data;
   uint32_t traced = req->traceBytes != 0 ? req->traceBytes : req->sense->length;
   CdromTraceResult(req->dev, req->sense, req->buf, std::min(traced, req->bufSize),
                    req->direction);
   CDROMCallback cb = req->cb;
   void *cbData = req->cbData;
   free(req);
   cb(cbData, status);
}

/* Copies an answer into the data area, never past it, and counts it. */
static void
CdromAnswer(CdromRequest *req, const uint8_t *answer, uint32_t n)
{
   n = std::min(n, req->bufSize);
   if (n > 0) {
      memcpy(req->buf, answer, n);
   }
   req->sense->length = (uint16_t)n;
}

/* Medium check. */

static void
CdromCheckDone(void *data, CDROMStatus status)
{
   CdromCheck *check = (CdromCheck *)data;
   CDROMCallback cb = check->cb;
   void *cbData = check->data;
   if (check->sense != NULL) {
      status = CdromStatusToSense(check->sense, status);
   }
   free(check);
   cb(cbData, status);
}

static void
CdromRunCheck(CDROMDevice *dev, CDROMSense *sense, CDROMCallback cb, void *data)
{
   CdromCheck *check = (CdromCheck *)Util_SafeMalloc(sizeof *check);
   check->sense = sense;
   check->cb = cb;
   check->data = data;
   if (dev == NULL) {
      CdromCheckDone(check, CDROM_STATUS_NO_MEDIUM);
   } else {
      dev->ops->openMedium(dev, CdromCheckDone, check);
   }
}

void
CdromMediumCheck(CDROMDevice *dev, CDROMSense *sense, CDROMCallback cb, void *data)
{
   ASSERT(sense != NULL);
   CdromRunCheck(dev, sense, cb, data);
}

void
CdromUnsupportedCommand(const uint8_t *p, CDROMSense *sense, int bugNr)
{
   CdromSetSense(sense, 5, 0x24);
   if (cdromRefused[p[0]]) {
      return;
   }
   cdromRefused[p[0]] = TRUE;
   Msg_Append("@&!*@*@(msg.cdrom.notImplemented)Your virtual machine has sent a CD-ROM command "
              "that isn't supported under legacy emulation.\nThe command packet was: %02x %02x "
              "%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\nThis is not a fatal error, but "
              "it may cause a failure in the application trying to access the CD-ROM. Try "
              "running this virtual machine without legacy emulation.",
              p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11]);
   if (bugNr != 0) {
      Msg_Post(MSG_WARNING,
               "@&!*@*@(msg.cdrom.notImplementedBug)This is already filed internally as bug "
               "number %d.\n", bugNr);
   } else {
      Msg_Post(MSG_WARNING, "@&!*@*@(msg.cdrom.notImplementedEmpty) ");
   }
}

Bool
CdromSubChannelRefused(const uint8_t *p, CDROMSense *sense, CDROMCallback cb, void *data)
{
   if (p[3] == 1) {
      return FALSE;
   }
   Warning("ATAPI_CDROM: We don't do subchannel requests of type %#x\n", p[3]);
   CdromUnsupportedCommand(p, sense, 0);
   cb(data, CDROM_STATUS_OK);
   return TRUE;
}

/* Answers built from fixed data. */

static void
CdromInquiry(CdromRequest *req)
{
   uint8_t a[96] = { 0 };
   a[0] = 0x05;
   a[1] = 0x80;
   a[3] = 0x21;
   a[4] = 91;
   memcpy(a + 8, "NECQarse", 8);
   memcpy(a + 16, "Qarsen IDE CDR00", 16);
   memcpy(a + 32, "1.00", 4);
   uint32_t n = std::min<uint32_t>(req->packet[4], sizeof a);
   CdromAnswer(req, a, n);
   *req->length = req->sense->length;
}

static void
CdromModeSenseDone(void *data, CDROMStatus status)
{
   CdromRequest *req = (CdromRequest *)data;
   CDROMDevice *dev = req->dev;
   uint8_t pageControl = req->packet[2] >> 6;
   uint8_t page = req->packet[2] & 0x3F;
   uint8_t a[28] = { 0 };
   uint8_t *pg = a + 8;
   uint32_t total;

   a[2] = 0x70;
   if (status == CDROM_STATUS_OK && dev != NULL && dev->ops->mediumPresent(dev)) {
      a[2] = dev->ops->discType(dev);
   }
   static const uint8_t recovery[] = { 0x00, 0x01, 0, 0, 0, 0 };
   static const uint8_t audio[] = { 0x04, 0, 0, 0, 0x00, 0x4B, 0x01,
                                    0xFF, 0x02, 0xFF, 0x04, 0x00, 0x08, 0x00 };
   static const uint8_t caps[] = { 0x00, 0x00, 0x71, 0x43, 0x29, 0x00, 0x00, 0xB0, 0x00,
                                   0x02, 0x00, 0x20, 0x00, 0xB0, 0,    0,    0,    0 };
   const uint8_t *values;
   switch (page) {
   case 0x01:
      values = recovery;
      pg[1] = sizeof recovery;
      break;
   case 0x0E:
      values = audio;
      pg[1] = sizeof audio;
      break;
   case 0x2A:
      values = caps;
      pg[1] = sizeof caps;
      break;
   default:
      Log("CDROM: Mode Sense for Unsupported Page 0x%X\n", page);
      CdromSetSense(req->sense, 5, 0x24);
      CdromRequestDone(req, CDROM_STATUS_OK);
      return;
   }
   pg[0] = page;
   if (pageControl != 1) {
      memcpy(pg + 2, values, pg[1]);
      if (page == 0x2A && dev != NULL && dev->locked) {
         pg[6] |= 0x02;
      }
   }
   total = 8 + 2 + pg[1];
   CdromPut16(a, total - 2);
   CdromAnswer(req, a, std::min(total, req->allocLen));
   CdromRequestDone(req, CDROM_STATUS_OK);
}

static void
CdromModeSense(CdromRequest *req, uint32_t allocLen)
{
   if ((req->packet[2] >> 6) == 3) {
      Log("CDROM: Mode Sense Saved Parameters not Supported\n");
      CdromSetSense(req->sense, 5, 0x39);
      CdromRequestDone(req, CDROM_STATUS_OK);
      return;
   }
   req->allocLen = allocLen;
   /*
    * Only the medium type depends on the check: the answer stands with or
    * without a disc, so the open status is not turned into sense data.
    */
   CdromRunCheck(req->dev, NULL, CdromModeSenseDone, req);
}

static void
CdromGetConfiguration(CdromRequest *req)
{
   const uint8_t *p = req->packet;
   Bool haveDev = req->dev != NULL;
   uint8_t a[40] = { 0 };

   Log("CDROM: Emulate GET CONFIGURATION RT %d start feature %u\n", p[1] & 0x3,
       CdromGet16(p + 2));
   CdromPut32(a, 36);
   CdromPut16(a + 6, haveDev ? 0x0010 : 0);
   static const uint8_t features[] = {
      0x00, 0x00, 0x03, 4, 0x00, 0x10, 0, 0,   /* profile list, current flag patched */
      0x00, 0x01, 0x03, 4, 0, 0, 0, 2,         /* core: ATAPI */
      0x00, 0x02, 0x03, 4, 0, 0, 0, 0,         /* morphing */
      0x00, 0x03, 0x03, 4, 0x29, 0, 0, 0,      /* removable medium: tray, eject, lock */
   };
   memcpy(a + 8, features, sizeof features);
   a[14] = haveDev ? 1 : 0;
   CdromAnswer(req, a, std::min<uint32_t>(sizeof a, CdromGet16(p + 7)));
}

static void
CdromDiscInformation(CdromRequest *req)
{
   uint8_t a[34] = { 0x00, 0x20, 0x0E, 1, 1, 1, 1 };
   CdromPut32(a + 16, 0x00FFFFFF);
   CdromPut32(a + 20, 0x00FFFFFF);
   CdromAnswer(req, a, std::min<uint32_t>(sizeof a, CdromGet16(req->packet + 7)));
}

static void
CdromReadCapacity(CdromRequest *req)
{
   uint32_t blockSize = 0;
   uint32_t numBlocks = 0;
   if (!req->dev->ops->capacity(req->dev, &blockSize, &numBlocks)) {
      CdromSetSense(req->sense, 2, 0x06);
      return;
   }
   ASSERT(blockSize == CDROM_BLOCK_SIZE);
   req->sense->length = 8;
   if (req->bufSize >= 8) {
      CdromPut32(req->buf, numBlocks - 1);
      CdromPut32(req->buf + 4, blockSize);
   }
}

static void
CdromRead10Done(void *data, CDROMStatus status)
{
   CdromRequest *req = (CdromRequest *)data;
   CDROMStatus mapped = CdromStatusToSense(req->sense, status);
   CdromRequestDone(req, mapped);
}

static void
CdromRead10(CdromRequest *req)
{
   uint64_t blocks = CdromGet16(req->packet + 7);
   if (blocks * CDROM_BLOCK_SIZE > req->bufSize) {
      CdromSetSense(req->sense, 5, 0x24);
      CdromRequestDone(req, CDROM_STATUS_CHECK_CONDITION);
      return;
   }
   ASSERT(req->dev->dataHandle != NULL);
   IOV_MakeSingleIOV(&req->iov, &req->entry, CdromGet32(req->packet + 2), blocks,
                     CDROM_BLOCK_SIZE, req->buf, TRUE);
   req->traceBytes = (uint32_t)(blocks * CDROM_BLOCK_SIZE);
   req->dev->ops->readBlocks(req->dev, &req->iov, CdromRead10Done, req);
}

static Bool
CdromIsGated(uint8_t opcode)
{
   switch (opcode) {
   case 0x25: case 0x28: case 0x42: case 0x43: case 0x45:
   case 0x47: case 0x4B: case 0xB9: case 0xBE:
      return TRUE;
   default:
      return FALSE;
   }
}

/* Runs one command; gate is OK or CHECK_CONDITION for gated opcodes. */
static void
CdromEmulateCommand(void *data, CDROMStatus gate)
{
   CdromRequest *req = (CdromRequest *)data;
   CDROMDevice *dev = req->dev;
   CDROMSense *sense = req->sense;
   const uint8_t *p = req->packet;
   uint32_t alloc = std::min(req->bufSize, CdromGet16(p + 7));

   if (CdromIsGated(p[0]) && gate != CDROM_STATUS_OK) {
      if (p[0] == 0x28) {
         CdromSetSense(sense, 2, 0x3A);
         CdromRequestDone(req, CDROM_STATUS_CHECK_CONDITION);
      } else {
         CdromRequestDone(req, CDROM_STATUS_OK);
      }
      return;
   }

   switch (p[0]) {
   case 0x00:   /* TEST UNIT READY */
      if (dev == NULL || dev->ops->noDiscCached(dev)) {
         CdromSetSense(sense, 2, 0x3A);
         break;
      }
      dev->ops->testUnitReady(dev, p, sense, CdromRequestDone, req);
      return;
   case 0x12:   /* INQUIRY */
      CdromInquiry(req);
      break;
   case 0x15:   /* MODE SELECT(6) */
   case 0x55:   /* MODE SELECT(10) */
      CdromSetSense(sense, 5, 0x24);
      break;
   case 0x1A:   /* MODE SENSE(6) */
      CdromModeSense(req, p[4]);
      return;
   case 0x1B:   /* START STOP UNIT */
      if (dev == NULL) {
         if ((p[4] & 0x3) == 0x1) {
            CdromSetSense(sense, 2, 0x3A);
         }
         break;
      }
      dev->ops->startStopUnit(dev, p, sense, CdromRequestDone, req);
      return;
   case 0x1E:   /* PREVENT ALLOW MEDIUM REMOVAL */
      if (dev == NULL) {
         break;
      }
      dev->ops->preventAllow(dev, p[4] & 0x1, CdromRequestDone, req);
      return;
   case 0x25:   /* READ CAPACITY */
      CdromReadCapacity(req);
      break;
   case 0x28:   /* READ(10) */
      CdromRead10(req);
      return;
   case 0x2B:   /* SEEK(10) */
   case 0x4E:   /* STOP PLAY/SCAN */
      break;
   case 0x42:   /* READ SUB-CHANNEL */
      dev->ops->readSubChannel(dev, p, sense, req->buf, alloc, CdromRequestDone, req);
      return;
   case 0x43:   /* READ TOC */
      dev->ops->readTOC(dev, p, sense, req->buf, alloc);
      break;
   case 0x44:   /* READ HEADER */
   case 0x52:   /* READ TRACK INFORMATION */
      CdromSetSense(sense, 5, 0x20);
      CdromRequestDone(req, CDROM_STATUS_CHECK_CONDITION);
      return;
   case 0x45:   /* PLAY AUDIO(10) */
      dev->ops->playAudio(dev, p, sense, CdromRequestDone, req);
      return;
   case 0x46:   /* GET CONFIGURATION */
      CdromGetConfiguration(req);
      break;
   case 0x47:   /* PLAY AUDIO MSF */
      dev->ops->playAudioMSF(dev, p, sense, CdromRequestDone, req);
      return;
   case 0x4B:   /* PAUSE/RESUME */
      dev->ops->pauseResume(dev, p, sense, CdromRequestDone, req);
      return;
   case 0x51:   /* READ DISC INFORMATION */
      if (dev == NULL) {
         CdromSetSense(sense, 2, 0x3A);
         break;
      }
      CdromDiscInformation(req);
      break;
   case 0x5A:   /* MODE SENSE(10) */
      CdromModeSense(req, CdromGet16(p + 7));
      return;
   case 0xA6:   /* LOAD/UNLOAD MEDIUM */
      Warning("CDROM: We are not a CD Changer.\n");
      CdromSetSense(sense, 5, 0x24);
      break;
   case 0xB9:   /* READ CD MSF */
   case 0xBE:   /* READ CD */
      dev->ops->readCD(dev, p, sense, req->buf, req->bufSize, p[0] == 0xB9, CdromRequestDone,
                       req);
      return;
   case 0xBA:   /* SCAN */
   case 0xBC:   /* PLAY CD */
      Warning("CDROM: Command 0x%X not implemented.\n", p[0]);
      CdromUnsupportedCommand(p, sense, 0);
      break;
   case 0xBB:   /* SET CD SPEED */
      if (p[4] != 0 || p[5] != 0) {
         CdromSetSense(sense, 5, 0x24);
      }
      break;
   case 0xBD: {   /* MECHANISM STATUS */
      static const uint8_t zeros[8] = { 0 };
      CdromAnswer(req, zeros, std::min<uint32_t>(sizeof zeros, CdromGet16(p + 8)));
      break;
   }
   default:   /* GET EVENT STATUS NOTIFICATION (0x4A) among them */
      Log("CDROM: Unknown command 0x%X.\n", p[0]);
      CdromSetSense(sense, 5, 0x20);
      CdromRequestDone(req, CDROM_STATUS_CHECK_CONDITION);
      return;
   }
   CdromRequestDone(req, CDROM_STATUS_OK);
}

static void
CdromGateOnMedium(void *data, CDROMStatus)
{
   CdromRequest *req = (CdromRequest *)data;
   CdromSetSense(req->sense, 0, 0);
   if (CdromIsGated(req->packet[0])) {
      CdromMediumCheck(req->dev, req->sense, CdromEmulateCommand, req);
   } else {
      CdromEmulateCommand(req, CDROM_STATUS_OK);
   }
}

/* Commands that must first stop an audio play in progress. */
static Bool
CdromStopsPlay(uint8_t opcode)
{
   switch (opcode) {
   case 0x45: case 0x47: case 0xBC: case 0xBE: case 0x44:
   case 0xB9: case 0x2B: case 0xBB: case 0x1B:
      return TRUE;
   default:
      return FALSE;
   }
}

static void
CdromRequestSense(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense, uint8_t *buf,
                  uint32_t *length, int direction, CDROMCallback cb, void *cbData)
{
   uint8_t a[256] = { 0 };
   a[0] = 0xF0;
   a[2] = sense->key;
   a[7] = 10;
   a[12] = sense->asc;
   a[13] = sense->ascq;
   uint32_t n = std::min<uint32_t>(packet[4], *length);
   if (n > 0) {
      memcpy(buf, a, n);
   }
   CdromSetSense(sense, 0, 0);
   sense->length = (uint16_t)n;
   *length = n;
   CdromTraceResult(dev, sense, buf, n, direction);
   cb(cbData, CDROM_STATUS_OK);
}

static void
CdromQueueCommand(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense, uint8_t *buf,
                  uint32_t *length, int direction, CDROMCallback cb, void *cbData)
{
   if (packet[0] == 0x03) {
      CdromRequestSense(dev, packet, sense, buf, length, direction, cb, cbData);
      return;
   }
   CdromRequest *req = (CdromRequest *)Util_SafeCalloc(1, sizeof *req);
   req->dev = dev;
   memcpy(req->packet, packet, CDROM_PACKET_SIZE);
   req->sense = sense;
   req->buf = buf;
   req->length = length;
   req->bufSize = *length;
   req->direction = direction;
   req->cb = cb;
   req->cbData = cbData;

   if (dev != NULL && dev->audioStatus == CDROM_AUDIO_PLAYING && CdromStopsPlay(packet[0])) {
      dev->ops->stopPlay(dev, CdromGateOnMedium, req);
   } else {
      CdromGateOnMedium(req, CDROM_STATUS_OK);
   }
}

Bool
CDROM_ProcessCommand(CDROMDevice *dev, const uint8_t *packet, CDROMSense *sense, uint8_t *buf,
                     uint32_t *length, int direction, uint8_t *rawSense, CDROMCallback cb,
                     void *cbData)
{
   ASSERT(dev == NULL || dev->ops != NULL);
   ASSERT(cb != NULL && length != NULL);
   ASSERT(packet != NULL && sense != NULL);
   if (buf == NULL && *length != 0) {
      *length = 0;
   }
   sense->length = 0;

   uint8_t opcode = packet[0];
   if (dev != NULL) {
      if (opcode != 0x00 && opcode != 0x4A) {
         dev->idleTicks = 0;
      }
      if (dev->ops->rawCommand != NULL) {
         if (opcode == 0x1E) {
            dev->locked = packet[4] & 0x1;
         }
         return dev->ops->rawCommand(dev, packet, sense, buf, length, direction, rawSense, cb,
                                     cbData);
      }
   }
   CdromTraceCmd(dev, packet, buf, *length, direction);
   CdromQueueCommand(dev, packet, sense, buf, length, direction, cb, cbData);
   return opcode != 0x00 && opcode != 0x03 && opcode != 0x4A;
}

/* Open and close. */

int
CDROM_Open(const char *path, Bool image, Bool generic, Bool exclusive, Bool rawBoot,
           CDROMDevice **out)
{
   ASSERT(out != NULL);
   *out = NULL;
   if (!cdromConfig.initialized || path == NULL) {
      return CDROM_FAILED;
   }
   if (File_IsDirectory(path)) {
      Msg_Post(MSG_WARNING,
               "@&!*@*@(msg.cdrom.connectDir)CDROM not allowed as '%s'. CDROM cannot be "
               "connected as directory.", path);
      return CDROM_FAILED;
   }

   CDROMDevice *dev = (CDROMDevice *)Util_SafeCalloc(1, sizeof *dev);
   dev->path = Util_SafeStrdup(path);
   dev->audioStatus = CDROM_AUDIO_NO_STATUS;
   dev->noDiscCacheLifetime = cdromConfig.noDiscCacheLifetime;
   dev->exclusive = exclusive;
   dev->image = image;
   dev->generic = generic;
   dev->rawBoot = rawBoot;
   dev->driveLetter = (char)('A' + cdromDriveCounter++);
   if (cdromConfig.trace) {
      Log("CDROM: CdromID '%c' assigned to '%s', image: %c  generic: %c  excl: %c  "
          "rawBoot: %c \n", dev->driveLetter, dev->path, image ? 'Y' : 'N',
          generic ? 'Y' : 'N', exclusive ? 'Y' : 'N', rawBoot ? 'Y' : 'N');
   }

   Bool connected = image ? CdromImageConnect(dev) : CdromHostConnect(dev, generic);
   if (!connected) {
      free(dev->path);
      free(dev);
      return CDROM_FAILED;
   }
   *out = dev;
   return CDROM_DONE;
}

static void
CdromIgnoreStatus(void *, CDROMStatus)
{
}

static void
CdromDrain(CDROMDevice *dev)
{
   if (dev->dataHandle != NULL) {
      AIOMgr_Wait(dev->dataHandle, 0, NULL);
   }
   if (dev->ioctlHandle != NULL) {
      AIOMgr_Wait(dev->ioctlHandle, 0, NULL);
   }
}

int
CDROM_Close(CDROMDevice **pdev, int mode)
{
   ASSERT(pdev != NULL);
   ASSERT(mode >= 0 && mode <= 3);
   CDROMDevice *dev = *pdev;
   if (dev == NULL) {
      return CDROM_DONE;
   }
   if (dev->locked) {
      if (mode <= 1) {
         return CDROM_REFUSED;
      }
      dev->ops->preventAllow(dev, FALSE, CdromIgnoreStatus, NULL);
      CdromDrain(dev);
      if (dev->locked) {
         Log("CDROM: Failed to unlock the cdrom drive upon closure.  Failure ignored.\n");
      }
   }
   dev->ops->releaseMedium(dev);
   if (mode == 0) {
      return CDROM_DONE;
   }
   dev->generic = FALSE;
   free(dev->path);
   dev->path = NULL;
   dev->ops->restoreDriver(dev);
   if (mode == 3 && dev->dataHandle != NULL) {
      AIOMgr_Close(dev->dataHandle);
      dev->dataHandle = NULL;
   }
   free(dev);
   *pdev = NULL;
   return CDROM_DONE;
}

void
CDROM_IdleTick(CDROMDevice *dev)
{
   if (dev == NULL || !dev->generic || dev->exclusive) {
      return;
   }
   if (++dev->idleTicks == 2) {
      CdromDrain(dev);
      CDROM_Close(&dev, 0);
   }
}

Bool
CDROM_IsGeneric(const CDROMDevice *dev)
{
   return dev != NULL && dev->generic;
}

Bool
CDROM_IsImage(const CDROMDevice *dev)
{
   return dev != NULL && dev->image;
}

Bool
CDROM_IsGenericExclusive(const CDROMDevice *dev)
{
   return dev != NULL && dev->generic && dev->exclusive;
}

Bool
CDROM_SplitTransfer(uint32_t byteLimit, uint8_t *packet, uint8_t *first, uint32_t *firstBytes)
{
   ASSERT(packet != NULL && first != NULL && firstBytes != NULL);
   uint32_t n = byteLimit / CDROM_BLOCK_SIZE;
   uint32_t count;

   /* The first part never asks for more than the whole transfer. */
   switch (packet[0]) {
   case 0x28: case 0x2A:   /* READ(10), WRITE(10) */
      count = CdromGet16(packet + 7);
      n = std::min(n, count);
      memcpy(first, packet, CDROM_PACKET_SIZE);
      CdromPut16(first + 7, n);
      CdromPut32(packet + 2, CdromGet32(packet + 2) + n);
      CdromPut16(packet + 7, count - n);
      break;
   case 0xA8: case 0xAA:   /* READ(12), WRITE(12) */
      count = CdromGet32(packet + 6);
      n = std::min(n, count);
      memcpy(first, packet, CDROM_PACKET_SIZE);
      CdromPut32(first + 6, n);
      CdromPut32(packet + 2, CdromGet32(packet + 2) + n);
      CdromPut32(packet + 6, count - n);
      break;
   case 0x08: case 0x0A: {   /* READ(6), WRITE(6): 21-bit address in bytes 1-3 */
      count = packet[4];
      n = std::min(n, count);
      memcpy(first, packet, CDROM_PACKET_SIZE);
      first[4] = (uint8_t)n;
      uint32_t lba = (CdromGet24(packet + 1) + n) & 0x1FFFFF;
      packet[1] = (uint8_t)((packet[1] & 0xE0) | (lba >> 16));
      packet[2] = (uint8_t)(lba >> 8);
      packet[3] = (uint8_t)lba;
      packet[4] = (uint8_t)(count - n);
      break;
   }
   default:
      return FALSE;
   }
   *firstBytes = n * CDROM_BLOCK_SIZE;
   return TRUE;
}

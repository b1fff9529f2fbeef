/*
 * Remote CD-ROM end (device types 0-3): each data message carries one
 * command packet in a CD-ROM record; the CD-ROM library carries it out and
 * the record goes back with status, sense and data.
 *
 * Per request the end keeps the decoded fixed part and a record buffer of
 * 324 + data length bytes whose data area (offset 304) the library fills,
 * behind room for the message header so the answer goes out without a copy;
 * the library is never given more than the data length, and the answer
 * grows the buffer with zeros when it reports more than it holds.
 */
#include <string.h>

#include <vector>

#include "cdromlib/cdromlib.h"
#include "remoteDevice/remoteDeviceInt.h"
#include "remoteDevice/remoteDeviceRecord.h"
#include "user/hostinfo.h"

namespace {

struct CdromRequest {
   RemoteDeviceConnection *cnx;
   RemoteCDROMRecord rec;
   std::vector<uint8_t> buf;   /* header room, then the record: fixed part and data area */
   int64_t start;

   uint8_t *Record() { return buf.data() + REMOTEDEVICE_HEADER_SIZE; }
};

}  // namespace

static void *
CdromOpen(const RemoteDeviceDesc *desc)
{
   CDROMLibConfig config = {};
   config.hostAioMgr = "Simple";
   config.imageAioMgr = "Simple";
   config.noDiscCacheLifetime = 8;
   config.trace = FALSE;
   config.traceBytesSent = 0;
   config.traceBytesReturned = 0;
   config.allowNonUniformDriver = FALSE;
   config.mediaChangeWorkaround = TRUE;
   CDROM_Init(&config);

   uint32_t t = desc->type;
   CDROMDevice *dev = NULL;
   if (CDROM_Open(desc->fileName, t == REMOTEDEVICE_CDROM_IMAGE,
                  t == REMOTEDEVICE_CDROM_RAW || t == REMOTEDEVICE_CDROM_RAW_EXCL,
                  t == REMOTEDEVICE_CDROM_RAW_EXCL, FALSE, &dev) != CDROM_DONE) {
      return NULL;
   }
   return dev;
}

static void
CdromDone(void *data, CDROMStatus status)
{
   CdromRequest *req = (CdromRequest *)data;
   req->rec.status = (uint32_t)status;
   req->rec.elapsedUs = (uint64_t)(Hostinfo_ReadRealTime() - req->start);
   size_t answer = (size_t)REMOTECDROM_FIXED_SIZE + req->rec.dataLength + req->rec.sense.length;
   if (REMOTEDEVICE_HEADER_SIZE + answer > req->buf.size()) {
      req->buf.resize(REMOTEDEVICE_HEADER_SIZE + answer, 0);
   }
   RemoteCDROM_WriteRecord(&req->rec, req->Record());
   RemoteDeviceSendBuffer(req->cnx, 0, std::move(req->buf), answer);
   RemoteDeviceRelease(req->cnx);
   delete req;
}

static int
CdromRequestOp(RemoteDeviceConnection *cnx, RemoteDevice *dev, uint32_t, const uint8_t *payload,
               uint32_t length)
{
   if (RemoteDeviceNewerRecord(cnx, payload, length)) {
      return 0;
   }
   CdromRequest *req = new CdromRequest();
   int err = RemoteCDROM_ReadRecord(payload, length, &req->rec);
   if (err != 0) {
      delete req;
      return err;
   }
   req->buf = RemoteDeviceTakeBuffer(cnx, REMOTEDEVICE_HEADER_SIZE + REMOTECDROM_FIXED_SIZE +
                                              REMOTECDROM_SLACK + req->rec.dataLength);
   memcpy(req->Record(), payload, length);
   req->start = Hostinfo_ReadRealTime();
   req->cnx = cnx;
   RemoteDeviceRetain(cnx);
   CDROM_ProcessCommand((CDROMDevice *)dev->handle, req->rec.packet, &req->rec.sense,
                        req->Record() + REMOTECDROM_FIXED_SIZE, &req->rec.dataLength,
                        (int)req->rec.direction, req->rec.rawSense, CdromDone, req);
   return 0;
}

static void
CdromClose(RemoteDevice *dev, int state, int code)
{
   CDROMDevice *cd = (CDROMDevice *)dev->handle;
   /*
    * A medium the guest locked stays in use only while someone can reach the
    * device; nobody can once the connection is gone, so a refused close
    * unlocks and closes rather than leaving the drive open for good.
    */
   if (CDROM_Close(&cd, 1) == CDROM_REFUSED) {
      CDROM_Close(&cd, 2);
   }
   dev->handle = NULL;
   RemoteDeviceFinish(dev, state, code);
}

const RemoteDeviceOps remoteCdromOps = {
   CdromOpen,
   CdromRequestOp,
   CdromClose,
   REMOTECDROM_MAX_PAYLOAD,
};

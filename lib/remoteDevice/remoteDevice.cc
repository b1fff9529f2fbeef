/*
 * The device-independent layer of the remote-device connection: opening a
 * device by type, getting the connection by one of four methods, framing
 * (a 20-byte header, then the payload), dispatching received messages and
 * reporting the end to the owner.
 *
 * Invariant: the end callback (the device's close operation) runs exactly
 * once per connection, and the socket is closed right after it.  The
 * connection record itself lives on while a device request still holds it
 * (RemoteDeviceRetain), so a late answer finds it ended and is dropped.
 *
 * Requests are not serialized: the next header is read as soon as a data
 * message went to the device, and answers go out in completion order.
 */
#include "remoteDevice/remoteDevice.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "asyncsocket/asyncsocket.h"
#include "connect/cnx.h"
#include "misc/panic.h"
#include "remoteDevice/remoteDeviceInt.h"
#include "remoteDevice/remoteDeviceRecord.h"
#include "ssl/ssl.h"
#include "user/log.h"

struct RemoteDeviceConnection {
   RemoteDevice *dev;
   uint8_t header[REMOTEDEVICE_HEADER_SIZE];   /* the next header, as received */
   RemoteDeviceHeader hdr;                     /* the header whose payload is awaited */
   std::vector<uint8_t> payload;
   uint8_t spinByte;
   AsyncSocket *asock;
   std::string name;
   Bool ended;      /* the end callback ran */
   Bool ending;     /* close or error queued; the end follows once it is out */
   Bool closed;     /* socket closed */
   int refs;
   std::vector<std::vector<uint8_t>> spare;   /* buffers of sent messages */
};

/* Enough for the requests a VM keeps in flight. */
static const size_t kSpareBuffers = 4;

/*
 * TLS buffers of a connection: an answer to a read of up to 128 KiB goes
 * out in one write with its records (each at most 16 KiB of it, plus
 * framing), and the requests waiting come in with one read.
 */
static const size_t kTlsBuffer = 132 * 1024;

/* What a queued message does once it is out. */
enum MsgKind { MSG_PLAIN, MSG_CLOSE, MSG_ERROR };

struct RemoteDeviceMsg {
   RemoteDeviceConnection *cnx;
   MsgKind kind;
   int code;
   std::vector<uint8_t> bytes;
};

static const RemoteDeviceOps *const deviceOps[] = {
   &remoteCdromOps,   /* REMOTEDEVICE_CDROM_LEGACY */
   &remoteCdromOps,   /* REMOTEDEVICE_CDROM_IMAGE */
   &remoteCdromOps,   /* REMOTEDEVICE_CDROM_RAW */
   &remoteCdromOps,   /* REMOTEDEVICE_CDROM_RAW_EXCL */
   &remoteFloppyOps,  /* REMOTEDEVICE_FLOPPY */
};

static void RecvHeader(RemoteDeviceConnection *cnx);

RemoteDevice *
RemoteDevice_Open(const RemoteDeviceDesc *desc)
{
   if (desc->type >= sizeof deviceOps / sizeof deviceOps[0]) {
      Warning("Invalid remoteDeviceType %d\n", (int)desc->type);
      return NULL;
   }
   const RemoteDeviceOps *ops = deviceOps[desc->type];
   void *handle = ops->open(desc);
   if (handle == NULL) {
      Log("Unable to open remoteDevice\n");
      return NULL;
   }
   RemoteDevice *dev = new RemoteDevice();
   dev->handle = handle;
   dev->ops = ops;
   return dev;
}

void
RemoteDeviceFinish(RemoteDevice *dev, int state, int code)
{
   if (dev->endFn != NULL) {
      dev->endFn(dev->endData, state, code);
   }
   delete dev;
}

void
RemoteDeviceRetain(RemoteDeviceConnection *cnx)
{
   cnx->refs++;
}

void
RemoteDeviceRelease(RemoteDeviceConnection *cnx)
{
   ASSERT(cnx->refs > 0);
   if (--cnx->refs == 0) {
      delete cnx;
   }
}

/* The end callback, once. */
static void
End(RemoteDeviceConnection *cnx, int state, int code)
{
   if (cnx->ended) {
      return;
   }
   cnx->ended = TRUE;
   RemoteDevice *dev = cnx->dev;
   cnx->dev = NULL;
   dev->ops->close(dev, state, code);
}

/* Closes the socket (queued messages are dropped) and gives up the layer's hold. */
static void
FreeConnection(RemoteDeviceConnection *cnx)
{
   ASSERT(cnx->ended);
   if (cnx->closed) {
      return;
   }
   cnx->closed = TRUE;
   if (cnx->asock != NULL) {
      AsyncSocket *asock = cnx->asock;
      cnx->asock = NULL;
      AsyncSocket_Close(asock);
   }
   RemoteDeviceRelease(cnx);
}

static void
EndAndFree(RemoteDeviceConnection *cnx, int state, int code)
{
   End(cnx, state, code);
   FreeConnection(cnx);
}

static void
OnSocketError(int error, AsyncSocket *asock, void *clientData)
{
   RemoteDeviceConnection *cnx = (RemoteDeviceConnection *)clientData;
   Log("REMDEV: %d ConnectionError:%d\n", AsyncSocket_GetID(asock), error);
   EndAndFree(cnx, REMOTEDEVICE_END_CNX_ERROR, error);
}

static void
OnSent(void *, int, AsyncSocket *, void *clientData)
{
   RemoteDeviceMsg *msg = (RemoteDeviceMsg *)clientData;
   RemoteDeviceConnection *cnx = msg->cnx;
   MsgKind kind = msg->kind;
   int code = msg->code;
   if (!cnx->closed && cnx->spare.size() < kSpareBuffers) {
      cnx->spare.push_back(std::move(msg->bytes));
   }
   delete msg;
   if (cnx->closed || kind == MSG_PLAIN) {
      return;
   }
   if (kind == MSG_CLOSE) {
      EndAndFree(cnx, REMOTEDEVICE_END_CLOSED, 0);
   } else {
      EndAndFree(cnx, REMOTEDEVICE_END_SENT_ERROR, code);
   }
}

std::vector<uint8_t>
RemoteDeviceTakeBuffer(RemoteDeviceConnection *cnx, size_t size)
{
   std::vector<uint8_t> buf;
   if (!cnx->spare.empty()) {
      buf = std::move(cnx->spare.back());
      cnx->spare.pop_back();
   }
   buf.assign(size, 0);
   return buf;
}

/* Queues the header and the first length payload bytes of buf as one message. */
static void
SendOwned(RemoteDeviceConnection *cnx, uint32_t type, uint32_t value, std::vector<uint8_t> &&buf,
          size_t length, MsgKind kind, int code)
{
   if (cnx->closed) {
      return;
   }
   ASSERT(buf.size() >= REMOTEDEVICE_HEADER_SIZE + length);
   RemoteDeviceMsg *msg = new RemoteDeviceMsg();
   msg->cnx = cnx;
   msg->kind = kind;
   msg->code = code;
   msg->bytes = std::move(buf);
   RemoteDeviceHeader h = {REMOTEDEVICE_MAGIC, REMOTEDEVICE_VERSION, 0, type, value,
                           (uint32_t)length};
   RemoteDevice_WriteHeader(&h, msg->bytes.data());
   if (AsyncSocket_Send(cnx->asock, msg->bytes.data(), (int)(REMOTEDEVICE_HEADER_SIZE + length),
                        OnSent, msg) != ASOCKERR_SUCCESS) {
      int err = AsyncSocket_GetError(cnx->asock);
      delete msg;
      EndAndFree(cnx, REMOTEDEVICE_END_CNX_ERROR, err);
   }
}

static void
Send(RemoteDeviceConnection *cnx, uint32_t type, uint32_t value, const uint8_t *payload,
     size_t length, MsgKind kind, int code)
{
   if (cnx->closed) {
      return;
   }
   std::vector<uint8_t> buf = RemoteDeviceTakeBuffer(cnx, REMOTEDEVICE_HEADER_SIZE + length);
   if (length != 0) {
      memcpy(buf.data() + REMOTEDEVICE_HEADER_SIZE, payload, length);
   }
   SendOwned(cnx, type, value, std::move(buf), length, kind, code);
}

void
RemoteDeviceSendBuffer(RemoteDeviceConnection *cnx, uint32_t value, std::vector<uint8_t> &&buf,
                       size_t length)
{
   if (!cnx->ending) {
      SendOwned(cnx, REMOTEDEVICE_MSG_DATA, value, std::move(buf), length, MSG_PLAIN, 0);
   }
}

void
RemoteDeviceSendData(RemoteDeviceConnection *cnx, uint32_t value, const uint8_t *payload,
                     size_t length)
{
   if (!cnx->ending) {
      Send(cnx, REMOTEDEVICE_MSG_DATA, value, payload, length, MSG_PLAIN, 0);
   }
}

/* Until the connection is freed, whatever the peer still sends is read and logged. */
static void
OnSpin(void *, int, AsyncSocket *asock, void *clientData)
{
   RemoteDeviceConnection *cnx = (RemoteDeviceConnection *)clientData;
   Log("SOCKET %d REMDEV:receive spinning: got %d\n", AsyncSocket_GetID(asock),
       (int)cnx->spinByte);
   AsyncSocket_Recv(asock, &cnx->spinByte, 1, OnSpin, cnx);
}

/* Queues a message after which the connection ends; nothing else is read or answered. */
static void
SendFinal(RemoteDeviceConnection *cnx, uint32_t type, uint32_t value, MsgKind kind)
{
   if (cnx->ending || cnx->closed) {
      return;
   }
   cnx->ending = TRUE;
   Send(cnx, type, value, NULL, 0, kind, (int)value);
   if (!cnx->closed &&
       AsyncSocket_Recv(cnx->asock, &cnx->spinByte, 1, OnSpin, cnx) != ASOCKERR_SUCCESS) {
      EndAndFree(cnx, REMOTEDEVICE_END_CNX_ERROR, AsyncSocket_GetError(cnx->asock));
   }
}

void
RemoteDeviceSendClose(RemoteDeviceConnection *cnx)
{
   SendFinal(cnx, REMOTEDEVICE_MSG_CLOSE, 0, MSG_CLOSE);
}

Bool
RemoteDeviceNewerRecord(RemoteDeviceConnection *cnx, const uint8_t *payload, uint32_t length)
{
   if (length < 4 || RemoteDeviceGetLE32(payload) <= REMOTEDEVICE_RECORD_VERSION) {
      return FALSE;
   }
   Warning("version mismatch (%d > %d)\n", (int)RemoteDeviceGetLE32(payload),
           REMOTEDEVICE_RECORD_VERSION);
   RemoteDeviceSendClose(cnx);
   return TRUE;
}

static void
SendError(RemoteDeviceConnection *cnx, int code)
{
   SendFinal(cnx, REMOTEDEVICE_MSG_ERROR, (uint32_t)code, MSG_ERROR);
}

/* 0: read the next header; 1: the connection ends; else the error code to send. */
static int
Dispatch(RemoteDeviceConnection *cnx)
{
   const uint8_t *payload = cnx->payload.empty() ? NULL : cnx->payload.data();
   switch (cnx->hdr.type) {
   case REMOTEDEVICE_MSG_CLOSE:
      End(cnx, REMOTEDEVICE_END_PEER_CLOSED, 0);
      return 1;
   case REMOTEDEVICE_MSG_ERROR:
      End(cnx, REMOTEDEVICE_END_PEER_ERROR, (int)cnx->hdr.value);
      return 1;
   case REMOTEDEVICE_MSG_DATA:
      return cnx->dev->ops->request(cnx, cnx->dev, cnx->hdr.value, payload, cnx->hdr.length);
   default:
      return REMOTEDEVICE_ERR_UNEXPECTED;
   }
}

static void
DispatchAndGoOn(RemoteDeviceConnection *cnx)
{
   RemoteDeviceRetain(cnx);
   int result = Dispatch(cnx);
   cnx->payload.clear();
   cnx->payload.shrink_to_fit();
   if (result == 1) {
      FreeConnection(cnx);
   } else if (result != 0) {
      SendError(cnx, result);
   } else if (!cnx->ending && !cnx->closed) {
      RecvHeader(cnx);
   }
   RemoteDeviceRelease(cnx);
}

static void
OnPayload(void *, int, AsyncSocket *, void *clientData)
{
   DispatchAndGoOn((RemoteDeviceConnection *)clientData);
}

static void
OnHeader(void *, int, AsyncSocket *asock, void *clientData)
{
   RemoteDeviceConnection *cnx = (RemoteDeviceConnection *)clientData;
   RemoteDevice_ReadHeader(cnx->header, &cnx->hdr);
   if (cnx->hdr.magic != REMOTEDEVICE_MAGIC) {
      SendError(cnx, REMOTEDEVICE_ERR_MAGIC);
      return;
   }
   if (cnx->hdr.version > REMOTEDEVICE_VERSION) {
      SendError(cnx, REMOTEDEVICE_ERR_VERSION);
      return;
   }
   if (cnx->hdr.length == 0) {
      DispatchAndGoOn(cnx);
      return;
   }
   /* The peer names the length: nothing above what the device can use is allocated. */
   if (cnx->hdr.length > cnx->dev->ops->maxPayload) {
      SendError(cnx, REMOTEDEVICE_ERR_NO_MEMORY);
      return;
   }
   cnx->payload.resize(cnx->hdr.length);
   if (AsyncSocket_Recv(asock, cnx->payload.data(), (int)cnx->hdr.length, OnPayload, cnx) !=
       ASOCKERR_SUCCESS) {
      EndAndFree(cnx, REMOTEDEVICE_END_CNX_ERROR, AsyncSocket_GetError(asock));
   }
}

static void
RecvHeader(RemoteDeviceConnection *cnx)
{
   if (AsyncSocket_Recv(cnx->asock, cnx->header, REMOTEDEVICE_HEADER_SIZE, OnHeader, cnx) !=
       ASOCKERR_SUCCESS) {
      EndAndFree(cnx, REMOTEDEVICE_END_CNX_ERROR, AsyncSocket_GetError(cnx->asock));
   }
}

static void
SendHello(RemoteDeviceConnection *cnx)
{
   Send(cnx, REMOTEDEVICE_MSG_HELLO, 0, (const uint8_t *)cnx->name.c_str(),
        cnx->name.size() + 1, MSG_PLAIN, 0);
   if (!cnx->closed) {
      RecvHeader(cnx);
   }
}

static void
OnConnected(AsyncSocket *asock, void *clientData)
{
   /*
    * Nagle would hold the short tail of an answer until the peer acknowledges
    * what went before, while the peer waits for the whole answer before it
    * asks again.  (The daemon's connections come with it already set.)
    */
   if (AsyncSocket_UseNodelay(asock, TRUE) != ASOCKERR_SUCCESS) {
      Log("REMDEV: %d cannot disable Nagle\n", AsyncSocket_GetID(asock));
   }
   SendHello((RemoteDeviceConnection *)clientData);
}

/* Before a socket exists: the device closes and the record goes. */
static void
FailEarly(RemoteDeviceConnection *cnx, int code)
{
   End(cnx, REMOTEDEVICE_END_CNX_ERROR, code);
   cnx->closed = TRUE;
   RemoteDeviceRelease(cnx);
}

/* Wraps a connected SSL socket and greets the peer; the socket is gone on failure. */
static void
AttachAndHello(RemoteDeviceConnection *cnx, SSLSock sock)
{
   if (SSL_IsEncrypted(sock) && !SSL_SetBuffering(sock, kTlsBuffer)) {
      Log("REMDEV: TLS records are written one by one\n");
   }
   int err = 0;
   cnx->asock = AsyncSocket_AttachToSSLSock(sock, NULL, &err);
   if (cnx->asock == NULL) {
      SSL_Shutdown(sock);
      FailEarly(cnx, err);
      return;
   }
   AsyncSocket_SetErrorFn(cnx->asock, OnSocketError, cnx);
   SendHello(cnx);
}

static void
ConnectTCP(RemoteDeviceConnection *cnx, const RemoteDeviceConnectParams *p)
{
   int err = 0;
   cnx->asock = AsyncSocket_Connect(p->tcp.host, p->tcp.port, OnConnected, cnx, NULL, &err);
   if (cnx->asock == NULL) {
      FailEarly(cnx, err);
      return;
   }
   AsyncSocket_SetErrorFn(cnx->asock, OnSocketError, cnx);
}

static void
ConnectAuthd(RemoteDeviceConnection *cnx, const RemoteDeviceConnectParams *p)
{
   SSLSock sock = NULL;
   if (CnxUtil_ConnectAuth(p->authd.host, p->authd.port, p->authd.user, p->authd.password,
                           p->authd.config, "remoteDevice", &sock) != 0 ||
       sock == NULL) {
      FailEarly(cnx, 0);
      return;
   }
   AttachAndHello(cnx, sock);
}

static void
AttachFd(RemoteDeviceConnection *cnx, const RemoteDeviceConnectParams *p)
{
   SSLSock sock = SSL_New(p->fd.fd, TRUE);
   if (sock == NULL) {
      close(p->fd.fd);
      FailEarly(cnx, 0);
      return;
   }
   if (p->fd.sslHandshake && !SSL_Connect(sock)) {
      SSL_Shutdown(sock);
      FailEarly(cnx, 0);
      return;
   }
   AttachAndHello(cnx, sock);
}

void
RemoteDevice_Connect(const RemoteDeviceConnectParams *params, RemoteDevice *dev,
                     RemoteDeviceEndFn endFn, void *endData)
{
   dev->endFn = endFn;
   dev->endData = endData;
   RemoteDeviceConnection *cnx = new RemoteDeviceConnection();
   cnx->dev = dev;
   cnx->name = params->deviceName != NULL ? params->deviceName : "";
   cnx->refs = 1;
   switch (params->method) {
   case REMOTEDEVICE_CONNECT_TCP:
      ConnectTCP(cnx, params);
      break;
   case REMOTEDEVICE_CONNECT_AUTHD:
      ConnectAuthd(cnx, params);
      break;
   case REMOTEDEVICE_CONNECT_FD:
      AttachFd(cnx, params);
      break;
   case REMOTEDEVICE_CONNECT_SOCK:
      AttachAndHello(cnx, params->sock.sock);
      break;
   default:
      NOT_REACHED();
   }
}

/*
 * Remote devices: a CD-ROM drive or image, or a floppy drive or image, of
 * this machine served to a VM that runs on a server, one connection per
 * device.  The VM's side sends requests in data messages; the device end
 * (CD-ROM or floppy) carries each out on the local device and answers.
 *
 * An owner opens the device (RemoteDevice_Open), then hands it with the
 * connection parameters to RemoteDevice_Connect.  From then on device and
 * connection belong to this layer; the owner hears of the end exactly once,
 * through its end callback, after the local device was closed.
 *
 * Single-threaded, on the poll loop of the asynchronous sockets.
 */
#ifndef QARSEN_REMOTEDEVICE_REMOTEDEVICE_H
#define QARSEN_REMOTEDEVICE_REMOTEDEVICE_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef enum RemoteDeviceType {
   REMOTEDEVICE_CDROM_LEGACY = 0,      /* host drive, emulated */
   REMOTEDEVICE_CDROM_IMAGE = 1,
   REMOTEDEVICE_CDROM_RAW = 2,         /* host drive, raw pass-through */
   REMOTEDEVICE_CDROM_RAW_EXCL = 3,    /* the same, opened exclusively */
   REMOTEDEVICE_FLOPPY = 4,
} RemoteDeviceType;

/* What to open; the strings are the caller's. */
typedef struct RemoteDeviceDesc {
   uint32_t type;           /* RemoteDeviceType */
   const char *fileName;    /* device or image path */
   const char *fileType;    /* floppy only: "device" or "file" */
   uint32_t unit;           /* floppy only: drive unit 0-3 */
} RemoteDeviceDesc;

/* Connection methods. */
#define REMOTEDEVICE_CONNECT_TCP 0     /* plain TCP to host:port */
#define REMOTEDEVICE_CONNECT_AUTHD 1   /* through the server's authentication daemon */
#define REMOTEDEVICE_CONNECT_FD 2      /* an already connected descriptor */
#define REMOTEDEVICE_CONNECT_SOCK 3    /* an SSL socket, its handshake made where one is due */

typedef struct RemoteDeviceConnectParams {
   uint32_t method;
   const char *deviceName;  /* sent in the hello; copied */
   struct {
      const char *host;
      unsigned short port;
   } tcp;
   struct {
      const char *host;
      int port;
      const char *user;
      const char *password;
      const char *config;   /* the VM's configuration path */
   } authd;
   struct {
      int fd;               /* belongs to this layer from the call on */
      Bool sslHandshake;    /* run a client TLS handshake on it first */
   } fd;
   struct {
      struct SSLSockStruct *sock;   /* belongs to this layer from the call on */
   } sock;
} RemoteDeviceConnectParams;

/* End states the owner's callback receives, with their code. */
#define REMOTEDEVICE_END_CLOSED 0        /* we sent close */
#define REMOTEDEVICE_END_PEER_CLOSED 1   /* the peer sent close */
#define REMOTEDEVICE_END_CNX_ERROR 2     /* code: errno, 0 when unknown */
#define REMOTEDEVICE_END_SENT_ERROR 3    /* code: the error code we sent */
#define REMOTEDEVICE_END_PEER_ERROR 4    /* code: the peer's error code */

typedef void (*RemoteDeviceEndFn)(void *endData, int state, int code);

typedef struct RemoteDevice RemoteDevice;

/* A new device, or NULL (logged) for an unknown type or a device that cannot be opened. */
RemoteDevice *RemoteDevice_Open(const RemoteDeviceDesc *desc);

/*
 * Connects dev by params->method and sends the hello once connected.  Every
 * failure, now or later, reaches endFn(endData, state, code) once.
 */
void RemoteDevice_Connect(const RemoteDeviceConnectParams *params, RemoteDevice *dev,
                          RemoteDeviceEndFn endFn, void *endData);

#endif

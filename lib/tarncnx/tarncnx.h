/*
 * Tarn pipes over byte streams: the overlapped I/O layer that gives a
 * non-blocking descriptor or SSL socket "complete now or retry later"
 * semantics, a few TCP socket helpers, the stream pipe (ITarnPipe over a
 * socket), and the calls that connect a database to a server through the
 * authentication daemon.
 */

#ifndef TARNCNX_H
#define TARNCNX_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "tarn/tarn.h"

typedef enum OvlStatus {
   OVL_STATUS_SUCCESS = 0,
   OVL_STATUS_IO_PENDING = 1,
   OVL_STATUS_BUSY = 2,
   OVL_STATUS_INVALID_REQUEST = 3,
   OVL_STATUS_EOF = 4,
   OVL_STATUS_NOMEM = 5,
   OVL_STATUS_INVALID_PARAM = 6,
   OVL_STATUS_LIBRARY_NOT_INITIALIZED = 7,
   OVL_STATUS_NOT_IMPLEMENTED = 8,
   OVL_STATUS_PLATFORM_ERROR = 9,
} OvlStatus;

typedef enum OvlIoType {
   OVL_IOTYPE_READ = 0,
   OVL_IOTYPE_WRITE = 1,
   OVL_IOTYPE_NUM = 2,
} OvlIoType;

typedef enum OvlDevType {
   OVL_DEVTYPE_PIPE = 0,        /* a plain descriptor */
   OVL_DEVTYPE_SSL_SOCKET = 1,  /* an SSLSock */
} OvlDevType;

/* The descriptor or the SSLSock, by devtype. */
typedef union OvlHandle {
   int fd;
   void *sslSock;
} OvlHandle;

typedef struct OVERLAPPED {
   int hEvent;                  /* descriptor to wait on */
} OVERLAPPED;

typedef struct OvlIo {
   Bool pending;
   void *buf;
   uint32_t bufSize;
   OVERLAPPED ovl;
} OvlIo;

typedef struct OvlPipe {
   Bool ssl;
   OvlHandle device;
   OvlDevType devtype;
   OvlIo io[OVL_IOTYPE_NUM];
} OvlPipe;

Bool Ovl_Init(void);
int Ovl_Shutdown(void);
OvlStatus Ovl_CreatePipe(OvlHandle device, OvlDevType devtype, OvlPipe **pipe);
/* Closes (descriptor) or shuts down (SSL socket) the device; frees the pipe. */
OvlStatus Ovl_DestroyPipe(OvlPipe *pipe);
OvlStatus Ovl_GetCompletionEvent(OvlPipe *pipe, OvlIoType iotype, int *event);
/*
 * SUCCESS with *count bytes moved (possibly fewer than asked), IO_PENDING
 * (retry with Ovl_CheckIoCompletion once the event is ready), EOF for a
 * read of 0 bytes, PLATFORM_ERROR with errno set.
 */
OvlStatus Ovl_StartIo(OvlPipe *pipe, OvlIoType iotype, void *buf, uint32_t size,
                      uint32_t *count);
OvlStatus Ovl_CheckIoCompletion(OvlPipe *pipe, OvlIoType iotype, uint32_t *count);

int Sockets_Init(void);
void Sockets_Cleanup(void);
/* *port 0 lets the system choose; the bound port is stored back. 0 or errno. */
int Sockets_Listen(int *port, const char **errWord, int *sock);
int Sockets_Accept(int listenSock, int *sock);
/* Non-blocking TCP connect, waited for at most timeoutMs (0: the default 30 s). */
int Sockets_Connect(const char *hostName, int port, const char **errText, int *sock);
int Sockets_ConnectTimeout(const char *hostName, int port, uint32_t timeoutMs,
                           const char **errText, int *sock);
int Sockets_Close(int sock);

/*
 * A stream pipe on device: a connected descriptor (isSSL FALSE, pass the
 * int cast through intptr_t) or an SSLSock (isSSL TRUE).  The pipe owns the
 * device.  Returned with reference count 0; NULL on failure (the device is
 * then still the caller's).
 */
ITarnPipe *TarnPipe_AllocOnStreams(void *device, Bool isSSL);
/* Convenience for a plain descriptor. */
ITarnPipe *TarnPipe_AllocOnFd(int fd);

typedef enum TarnCnxEntity {
   TARNCNX_ENTITY_RYX = 1,
   TARNCNX_ENTITY_RYSD = 2,     /* the server daemon */
   TARNCNX_ENTITY_KROD = 3,     /* the management server's daemon */
} TarnCnxEntity;

/*
 * Connect ctx's database as a subscriber to a server.  cnxPath receives the
 * connection's path (TARN_PATH_SIZE bytes); *errMsg is set to NULL first
 * and to a heap copy of an error text on failure (the caller frees it).
 */
TarnRet TarnCnx_ConnectLocal(TarnCtx *ctx, ITarnPoll *poll, TarnCnxEntity entity,
                             const char *entityPath, char *cnxPath, char **errMsg);
TarnRet TarnCnx_ConnectStreams(TarnCtx *ctx, ITarnPoll *poll, const char *hostName,
                               int port, TarnCnxEntity entity, const char *entityPath,
                               const char *userName, const char *password,
                               Bool requireSSL, char *cnxPath, char **errMsg);
TarnRet TarnCnx_ConnectHttp(TarnCtx *ctx, ITarnPoll *poll, const char *hostName,
                            int port, TarnCnxEntity entity, const char *entityPath,
                            char *cnxPath, char **errMsg);

#endif

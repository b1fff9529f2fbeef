/*
 * Asynchronous sockets: IPv4 TCP (and UDP) sockets driven by the poll layer
 * on the main loop.  A socket connects without blocking, receives exactly the
 * number of bytes asked for and then calls its receive callback, queues
 * buffers for sending (not copied: each stays the caller's until its send
 * callback ran) and reports failures through an error callback.  Every
 * stream byte goes through an SSLSock, so a socket upgraded to SSL before it
 * was attached works unchanged.
 *
 * Listening and datagram sockets bind to the loopback address unless an
 * address is given explicitly (AsyncSocket_ListenIP, AsyncSocket_OpenDgramIP).
 *
 * Everything runs on the poll loop's thread; the record has no lock.
 */
#ifndef QARSEN_ASYNCSOCKET_ASYNCSOCKET_H
#define QARSEN_ASYNCSOCKET_ASYNCSOCKET_H

#include <stdint.h>
#include <sys/socket.h>

#include "misc/basicTypes.h"
#include "pollGtk/poll.h"
#include "ssl/ssl.h"

typedef struct AsyncSocket AsyncSocket;

typedef enum AsyncSocketState {
   ASOCK_STATE_LISTENING = 0,
   ASOCK_STATE_CONNECTING = 1,
   ASOCK_STATE_CONNECTED = 2,
   ASOCK_STATE_CLOSED = 3,
} AsyncSocketState;

/* Result codes of the operations. */
#define ASOCKERR_SUCCESS 0
#define ASOCKERR_GENERIC -1   /* cause in AsyncSocket_GetError */
#define ASOCKERR_TIMEOUT -2
#define ASOCKERR_CLOSED -3    /* peer closed, already closed, not connected, nothing accepted */

/* Socket types. */
#define ASOCK_TYPE_STREAM 1
#define ASOCK_TYPE_DGRAM 2

/* Address kinds of AsyncSocket_SendTo. */
#define ASOCK_ADDR_HOSTNAME 0   /* addr: const char *, portOrLen: port */
#define ASOCK_ADDR_IP 1         /* addr: uint32_t * in host byte order, portOrLen: port */
#define ASOCK_ADDR_SOCKADDR 2   /* addr: struct sockaddr *, portOrLen: its length */

/* Copied into the socket at creation; NULL means the main loop, no flags, no lock. */
typedef struct AsyncSocketPollParams {
   PollClassSet classSet;
   uint32_t flags;
   PollDevLock *lock;
} AsyncSocketPollParams;

typedef void (*AsyncSocketConnectFn)(AsyncSocket *asock, void *clientData);
/* len is the number of bytes asked for. */
typedef void (*AsyncSocketRecvFn)(void *buf, int len, AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketRecvFromFn)(void *buf, int len, AsyncSocket *asock, void *clientData,
                                      void *addr, int addrLen);
/* len: the whole buffer once written, or the bytes written so far when closed first. */
typedef void (*AsyncSocketSendFn)(void *buf, int len, AsyncSocket *asock, void *clientData);
typedef void (*AsyncSocketErrorFn)(int error, AsyncSocket *asock, void *clientData);

/*
 * Creation.  outError (may be NULL) receives an errno value (or -1 for a
 * failed poll registration) when NULL is returned.
 */
AsyncSocket *AsyncSocket_Connect(const char *hostname, unsigned short port,
                                 AsyncSocketConnectFn connectFn, void *clientData,
                                 AsyncSocketPollParams *pollParams, int *outError);
/* ip: IPv4 address in host byte order. */
AsyncSocket *AsyncSocket_ConnectIP(uint32_t ip, unsigned short port,
                                   AsyncSocketConnectFn connectFn, void *clientData,
                                   AsyncSocketPollParams *pollParams, int *outError);
AsyncSocket *AsyncSocket_AttachToSSLSock(SSLSock sslSock, AsyncSocketPollParams *pollParams,
                                         int *outError);
AsyncSocket *AsyncSocket_AttachToFd(int fd, AsyncSocketPollParams *pollParams, int *outError);
/* Listens on loopback; connectFn gets each accepted (connected) socket. */
AsyncSocket *AsyncSocket_Listen(unsigned short port, AsyncSocketConnectFn connectFn,
                                void *clientData, AsyncSocketPollParams *pollParams,
                                int *outError);
/* Listens on the given address (host byte order; INADDR_ANY for all addresses). */
AsyncSocket *AsyncSocket_ListenIP(uint32_t ip, unsigned short port,
                                  AsyncSocketConnectFn connectFn, void *clientData,
                                  AsyncSocketPollParams *pollParams, int *outError);
/* Datagram socket with broadcast allowed, bound on loopback (or ip). */
AsyncSocket *AsyncSocket_OpenDgram(unsigned short port, void *clientData,
                                   AsyncSocketPollParams *pollParams, int *outError);
AsyncSocket *AsyncSocket_OpenDgramIP(uint32_t ip, unsigned short port, void *clientData,
                                     AsyncSocketPollParams *pollParams, int *outError);

/*
 * Arms a receive of exactly len bytes into buf (0 or -1).  On a datagram
 * socket recvFn is taken as an AsyncSocketRecvFromFn (cast it) and buf stays
 * armed for every datagram.  A receive callback must arm the next receive
 * or close the socket.
 */
int AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len, AsyncSocketRecvFn recvFn,
                     void *clientData);
/* Queues buf behind the queued sends (stream sockets); sendFn may be NULL. */
int AsyncSocket_Send(AsyncSocket *asock, void *buf, int len, AsyncSocketSendFn sendFn,
                     void *clientData);
int AsyncSocket_SendTo(AsyncSocket *asock, void *buf, int len, int addrType, void *addr,
                       int portOrLen);
int AsyncSocket_SetErrorFn(AsyncSocket *asock, AsyncSocketErrorFn errorFn, void *clientData);
int AsyncSocket_UseNodelay(AsyncSocket *asock, Bool nodelay);
/* 0; -1 for NULL; -3 when already closed.  The caller must not use asock afterwards. */
int AsyncSocket_Close(AsyncSocket *asock);
int AsyncSocket_GetError(AsyncSocket *asock);
int AsyncSocket_GetState(AsyncSocket *asock);
int AsyncSocket_GetID(AsyncSocket *asock);
int AsyncSocket_GetFd(AsyncSocket *asock);
int AsyncSocket_Init(void);

/* Blocking operations; timeouts in ms, negative waits without end, 0 makes one pass. */
int AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMS);
int AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len, int *received,
                             int timeoutMS);
int AsyncSocket_Flush(AsyncSocket *asock, int timeoutMS);
int AsyncSocket_DoOneMsg(AsyncSocket *asock, Bool read, int timeoutMS);

#endif

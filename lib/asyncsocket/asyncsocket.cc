/*
 * Asynchronous sockets on the poll layer.
 *
 * Lifetime: a record starts with one reference (the caller's, dropped by
 * AsyncSocket_Close).  Every poll handler takes one before any user callback
 * can run and drops it at its end, and the receive loop and the send writer
 * take one more for their own run, so a callback may close the socket and
 * the record stays valid until the handler returns.  Close removes every
 * registration, so no handler runs on a closed socket afterwards.
 *
 * Registrations carry the record as client data and the class set, extra
 * flags and lock of its poll parameters; a descriptor registration adds the
 * socket flag.  The only exception is the receive wake-up used when the SSL
 * layer already holds decrypted bytes: a plain main-loop timer.
 */
#include "asyncsocket/asyncsocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "err/err.h"
#include "misc/panic.h"
#include "user/hostinfo.h"
#include "user/log.h"

// One queued send. The entry belongs to the queue and is freed by CompleteFirstSend; buf stays the
// sender's memory and must remain valid until sendFn has been called with it.
typedef struct AsyncSocketSendEntry {
   struct AsyncSocketSendEntry *next;
   void *buf;
   int len;
   AsyncSocketSendFn sendFn;
   void *clientData;
} AsyncSocketSendEntry;

// Everything known about one socket. The stream, listening and datagram kinds share this record,
// and state decides which of the registrations below can exist, which is what AsyncSocket_Close
// relies on when it removes them.
struct AsyncSocket {
   int id;
   AsyncSocketState state;
   int fd;
   SSLSock sslSock;
   int type;
   // The last error number, kept for AsyncSocket_GetError and handed to errorFn. It is -1 when a
   // poll registration failed, as there is no errno for that.
   int genericErrno;
   int refCount;

   AsyncSocketErrorFn errorFn;
   void *errorClientData;
   AsyncSocketConnectFn connectFn;
   AsyncSocketRecvFn recvFn;
   AsyncSocketRecvFromFn recvFromFn;
   // Shared by the connect and receive callbacks: each AsyncSocket_Recv replaces it. Error and
   // send callbacks have their own client data.
   void *clientData;
   AsyncSocketPollParams pollParams;

   uint8_t *recvBuf;        /* caller's memory; NULL when no receive is armed */
   int recvPos;
   int recvLen;
   Bool recvCbRegistered;
   // Set while RecvLoop runs, which tells AsyncSocket_Recv that the loop itself will look for
   // bytes held by the SSL layer, so no wake-up timer is needed.
   Bool inRecvLoop;

   AsyncSocketSendEntry *sendBufList;   /* the first is being written */
   AsyncSocketSendEntry *sendBufTail;
   // Bytes of the first entry already written. It goes back to 0 whenever that entry leaves the
   // queue, since the next one starts from its beginning.
   int sendPos;
   Bool sendCbRegistered;
   // Must match the live registration, because PollRemove finds a callback only with the values it
   // was added with.
   Bool sendCbOnFd;         /* else a real-time registration */

   Bool connectCbRegistered;
   // TRUE while the connect waits for the descriptor to become writable, FALSE when it finished at
   // once and only the callback is due.
   Bool connectCbOnFd;
};

// Atomic, so sockets made on several threads still get different ids. Ids start at 1, and
// AsyncSocket_GetID uses -1 for no socket.
static std::atomic<int> nextSocketId{1};

/* Message helpers: the socket's serial id goes in front of the text. */
static void SockLog(const AsyncSocket *asock, const char *fmt, ...) PRINTF_DECL(2, 3);
static void SockWarn(const AsyncSocket *asock, const char *fmt, ...) PRINTF_DECL(2, 3);

// Formats the caller's text first, because the id has to go in front of it. A text longer than 511
// characters is cut off.
static void
SockLog(const AsyncSocket *asock, const char *fmt, ...)
{
   char msg[512];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(msg, sizeof msg, fmt, ap);
   va_end(ap);
   Log("SOCKET %d %s", asock->id, msg);
}

static void
SockWarn(const AsyncSocket *asock, const char *fmt, ...)
{
   char msg[512];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(msg, sizeof msg, fmt, ap);
   va_end(ap);
   Warning("SOCKET %d %s", asock->id, msg);
}

/* Programming errors: warn, then end the program. */
static void NORETURN
Misuse(const char *msg)
{
   Warning("%s", msg);
   Panic("%s", msg);
}

// The assertion catches a reference taken on a record already given up. The count is a plain int,
// so uses on several threads need a common lock.
static void
AddRef(AsyncSocket *asock)
{
   ASSERT(asock->refCount > 0);
   asock->refCount++;
}

// Frees the record with the last reference, so the caller must not touch it afterwards. The queue
// has to be empty by then; AsyncSocket_Close drains it before it drops the caller's reference.
static void
Release(AsyncSocket *asock)
{
   ASSERT(asock->refCount > 0);
   if (--asock->refCount == 0) {
      SockLog(asock, "Final release; freeing asock struct\n");
      ASSERT(asock->sendBufList == NULL);
      delete asock;
   }
}

static int64_t
NowMs64(void)
{
   return Hostinfo_ReadRealTime() / 1000;
}

// Turns a deadline back into a timeout for poll. With a deadline of 5000, a clock of 4700 gives
// 300, and one of 5200 gives 0. The clamp matters, because a negative number would make poll wait
// without limit, which is meant only for a negative timeoutMS.
static int
TimeLeft(int64_t deadline, int timeoutMS)
{
   if (timeoutMS < 0) {
      return -1;
   }
   int64_t left = deadline - NowMs64();
   return left > 0 ? (int)left : 0;
}

// Registers f either for the descriptor or as a real-time callback with delay 0, which runs from
// the poll loop without waiting for the socket. Without POLL_FLAG_PERIODIC in flags the callback
// fires once, and its handler then clears the matching registered field.
static Bool
PollAdd(AsyncSocket *asock, PollerFunction f, uint32_t flags, Bool onFd)
{
   QarsenStatus st;
   if (onFd) {
      st = Poll_Callback(asock->pollParams.classSet,
                         asock->pollParams.flags | flags | POLL_FLAG_SOCKET, f, asock,
                         POLL_DEVICE, asock->fd, asock->pollParams.lock);
   } else {
      st = Poll_Callback(asock->pollParams.classSet, asock->pollParams.flags | flags, f, asock,
                         POLL_REALTIME, 0, asock->pollParams.lock);
   }
   return st == QARSEN_STATUS_SUCCESS;
}

// The counterpart of PollAdd. The function, flags and onFd must be the same as in the call that
// added the callback; otherwise nothing is found, and the callers' assertions on the result fail.
static Bool
PollRemove(AsyncSocket *asock, PollerFunction f, uint32_t flags, Bool onFd)
{
   if (onFd) {
      return Poll_CallbackRemove(asock->pollParams.classSet,
                                 asock->pollParams.flags | flags | POLL_FLAG_SOCKET, f, asock,
                                 POLL_DEVICE);
   }
   return Poll_CallbackRemove(asock->pollParams.classSet, asock->pollParams.flags | flags, f,
                              asock, POLL_REALTIME);
}

static void AcceptHandler(void *data);
static void ConnectHandler(void *data);
static void RecvHandler(void *data);
static void DgramHandler(void *data);
static void SendHandler(void *data);

/*
 * Resolves host for the socket type; the first IPv4 address goes to *out.
 * Returns the resolver's result (0 on success).
 */
static int
Resolve(const char *host, unsigned short port, int sockType, struct sockaddr_in *out)
{
   // Room for the longest port, "65535", and the terminating zero.
   char portText[6];
   snprintf(portText, sizeof portText, "%u", (unsigned)port);
   struct addrinfo hints;
   memset(&hints, 0, sizeof hints);
   hints.ai_family = AF_INET;
   hints.ai_socktype = sockType;
   struct addrinfo *res = NULL;
   // Cleared so that ResolveErrno can tell an errno set during the lookup from one left over from
   // earlier. Many resolver failures do not set it at all.
   errno = 0;
   int r = getaddrinfo(host, portText, &hints, &res);
   if (r == 0) {
      struct addrinfo *ai = res;
      while (ai != NULL && ai->ai_family != AF_INET) {
         ai = ai->ai_next;
      }
      // An answer without an IPv4 address counts as a failed lookup, so *out is filled in whenever
      // the result is 0.
      if (ai == NULL) {
         r = EAI_NONAME;
      } else {
         memcpy(out, ai->ai_addr, sizeof *out);
      }
      freeaddrinfo(res);
   }
   if (r != 0) {
      Log("SOCKET getaddrinfo failed for host %s: %s\n", host,
          r == EAI_SYSTEM ? Err_Errno2String(errno) : gai_strerror(r));
   }
   return r;
}

/* An error number for a failed resolution: never 0 next to a failure. */
static int
ResolveErrno(void)
{
   // getaddrinfo reports most failures by its own codes, which are not errno values, so
   // EHOSTUNREACH stands in for them.
   return errno != 0 ? errno : EHOSTUNREACH;
}

static void
SetError(int *outError, int err)
{
   if (outError != NULL) {
      *outError = err;
   }
}

/* Frees a record that never got a registration nor reached a caller; closes its descriptor. */
static void
DestroyUnused(AsyncSocket *asock)
{
   int fd = asock->fd;
   SSL_Shutdown(asock->sslSock);
   close(fd);
   delete asock;
}

// Wraps an SSL socket in a new record. On success the record owns sslSock; on failure it stays
// with the caller, as AsyncSocket_AttachToFd relies on. The record starts out connected, and the
// connect and listen functions change the state before they register a handler.
AsyncSocket *
AsyncSocket_AttachToSSLSock(SSLSock sslSock, AsyncSocketPollParams *pollParams, int *outError)
{
   ASSERT(sslSock != NULL);
   int fd = SSL_GetFd(sslSock);
   int fl = fcntl(fd, F_GETFL);
   // The handlers read, write and accept until the call would block, so a blocking descriptor
   // would hold up the whole poll loop. F_SETFL is skipped when the flag is already there.
   if (fl < 0 || ((fl & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)) {
      int e = errno;
      Warning("SOCKET failed to make fd %d non-blocking!: %d, %s\n", fd, e, Err_Errno2String(e));
      SetError(outError, e);
      return NULL;
   }
   // The parentheses zero every field, so a new record has no callbacks, no armed receive, an
   // empty queue and no registrations.
   AsyncSocket *asock = new (std::nothrow) AsyncSocket();
   if (asock == NULL) {
      Warning("SOCKET failed to allocate memory for AsyncSocket object\n");
      SetError(outError, ENOMEM);
      return NULL;
   }
   asock->id = nextSocketId++;
   asock->state = ASOCK_STATE_CONNECTED;
   asock->fd = fd;
   asock->sslSock = sslSock;
   asock->type = ASOCK_TYPE_STREAM;
   asock->refCount = 1;
   // The parameters are copied, so the caller's structure may go away. Without any, the socket
   // uses the main class with no extra flags and no lock.
   if (pollParams != NULL) {
      asock->pollParams = *pollParams;
   } else {
      asock->pollParams.classSet = POLL_CS_MAIN;
      asock->pollParams.flags = 0;
      asock->pollParams.lock = NULL;
   }
   return asock;
}

// On failure the descriptor is still open and belongs to the caller, which is why the callers here
// close it themselves.
AsyncSocket *
AsyncSocket_AttachToFd(int fd, AsyncSocketPollParams *pollParams, int *outError)
{
   SSLSock ssl = SSL_New(fd, FALSE);
   if (ssl == NULL) {
      SetError(outError, ENOMEM);
      return NULL;
   }
   AsyncSocket *asock = AsyncSocket_AttachToSSLSock(ssl, pollParams, outError);
   if (asock == NULL) {
      SSL_Shutdown(ssl);   /* leaves the descriptor to the caller */
   }
   return asock;
}

// Starts a connect to an address and port in host byte order. The result reaches connectFn through
// ConnectHandler or AsyncSocket_WaitForConnection. NULL means that nothing was started and
// connectFn will not be called.
AsyncSocket *
AsyncSocket_ConnectIP(uint32_t ip, unsigned short port, AsyncSocketConnectFn connectFn,
                      void *clientData, AsyncSocketPollParams *pollParams, int *outError)
{
   Log("SOCKET creating new socket, connecting to %d:%d\n", (int)ip, (int)port);
   if (connectFn == NULL) {
      Warning("SOCKET invalid arguments to connect!\n");
      SetError(outError, EINVAL);
      return NULL;
   }
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   if (fd < 0) {
      int e = errno;
      Warning("SOCKET failed to create socket, error %d: %s\n", e, Err_Errno2String(e));
      SetError(outError, e);
      return NULL;
   }
   AsyncSocket *asock = AsyncSocket_AttachToFd(fd, pollParams, outError);
   if (asock == NULL) {
      close(fd);
      return NULL;
   }
   asock->state = ASOCK_STATE_CONNECTING;
   asock->connectFn = connectFn;
   asock->clientData = clientData;

   struct sockaddr_in sin;
   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = htonl(ip);
   sin.sin_port = htons(port);
   Bool registered;
   // Even a connect that finishes at once reports through the poll loop, so connectFn is not
   // called from inside this function, before the caller has the new socket.
   if (connect(fd, (struct sockaddr *)&sin, sizeof sin) == 0) {
      asock->connectCbOnFd = FALSE;
      registered = PollAdd(asock, ConnectHandler, 0, FALSE);
   } else if (errno == EINPROGRESS) {
      // EINPROGRESS is the normal case for a non-blocking connect: the descriptor becomes writable
      // when it has ended, well or badly, and ConnectDone then asks which.
      asock->connectCbOnFd = TRUE;
      registered = PollAdd(asock, ConnectHandler, POLL_FLAG_WRITE, TRUE);
   } else {
      int e = errno;
      Warning("SOCKET connect failed, error %d: %s\n", e, Err_Errno2String(e));
      SetError(outError, e);
      DestroyUnused(asock);
      return NULL;
   }
   if (!registered) {
      SockWarn(asock, "failed to register callback in connect!\n");
      // The poll layer gives no errno, so -1 marks a failed registration.
      SetError(outError, -1);
      DestroyUnused(asock);
      return NULL;
   }
   asock->connectCbRegistered = TRUE;
   return asock;
}

AsyncSocket *
AsyncSocket_Connect(const char *hostname, unsigned short port, AsyncSocketConnectFn connectFn,
                    void *clientData, AsyncSocketPollParams *pollParams, int *outError)
{
   Log("SOCKET creating new socket, connecting to %s:%d\n",
       hostname != NULL ? hostname : "(NULL)", (int)port);
   if (hostname == NULL || connectFn == NULL) {
      Warning("SOCKET invalid arguments to connect!\n");
      SetError(outError, EINVAL);
      return NULL;
   }
   struct sockaddr_in sin;
   if (Resolve(hostname, port, SOCK_STREAM, &sin) != 0) {
      SetError(outError, ResolveErrno());
      return NULL;
   }
   return AsyncSocket_ConnectIP(ntohl(sin.sin_addr.s_addr), port, connectFn, clientData,
                                pollParams, outError);
}

/* A new socket of the type bound to ip:port; NULL with *outError on failure. */
static AsyncSocket *
CreateBound(int type, uint32_t ip, unsigned short port, AsyncSocketPollParams *pollParams,
            int *outError)
{
   int fd = socket(AF_INET, type, 0);
   if (fd < 0) {
      int e = errno;
      Warning("SOCKET could not create new socket, error %d: %s\n", e, Err_Errno2String(e));
      SetError(outError, e);
      return NULL;
   }
   AsyncSocket *asock = AsyncSocket_AttachToFd(fd, pollParams, outError);
   if (asock == NULL) {
      close(fd);
      return NULL;
   }
   // The type selects the handler in AsyncSocket_Recv and AsyncSocket_Close, so it is set before
   // the socket is returned. The state stays connected, since a datagram socket can receive as
   // soon as it is bound.
   if (type == SOCK_DGRAM) {
      asock->type = ASOCK_TYPE_DGRAM;
      int on = 1;
      if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
         int e = errno;
         // Only a warning: the socket still works for everything but broadcasts.
         Warning("SOCKET could not set SO_BROADCAST, error %d: %s\n", e, Err_Errno2String(e));
      }
   }
   Log("SOCKET creating new listening socket on port %d\n", (int)port);
   struct sockaddr_in sin;
   memset(&sin, 0, sizeof sin);
   sin.sin_family = AF_INET;
   sin.sin_addr.s_addr = htonl(ip);
   sin.sin_port = htons(port);
   if (bind(fd, (struct sockaddr *)&sin, sizeof sin) < 0) {
      int e = errno;
      Warning("could not bind socket, error %d: %s\n", e, Err_Errno2String(e));
      SetError(outError, e);
      DestroyUnused(asock);
      return NULL;
   }
   return asock;
}

AsyncSocket *
AsyncSocket_ListenIP(uint32_t ip, unsigned short port, AsyncSocketConnectFn connectFn,
                     void *clientData, AsyncSocketPollParams *pollParams, int *outError)
{
   if (connectFn == NULL) {
      Warning("SOCKET invalid arguments to listen!\n");
      SetError(outError, EINVAL);
      return NULL;
   }
   AsyncSocket *asock = CreateBound(SOCK_STREAM, ip, port, pollParams, outError);
   if (asock == NULL) {
      return NULL;
   }
   if (listen(asock->fd, 5) < 0) {
      int e = errno;
      SockWarn(asock, "could not listen on socket, error %d: %s\n", e, Err_Errno2String(e));
      SetError(outError, e);
      DestroyUnused(asock);
      return NULL;
   }
   asock->state = ASOCK_STATE_LISTENING;
   asock->connectFn = connectFn;
   asock->clientData = clientData;
   // Periodic, because a listening socket takes one connection per call and must be called again
   // for the next. AsyncSocket_Close removes it with these same flags.
   if (!PollAdd(asock, AcceptHandler, POLL_FLAG_PERIODIC | POLL_FLAG_READ, TRUE)) {
      SockWarn(asock, "could not register accept callback!\n");
      SetError(outError, -1);
      DestroyUnused(asock);
      return NULL;
   }
   return asock;
}

AsyncSocket *
AsyncSocket_Listen(unsigned short port, AsyncSocketConnectFn connectFn, void *clientData,
                   AsyncSocketPollParams *pollParams, int *outError)
{
   /* Loopback unless a caller asks for more with AsyncSocket_ListenIP. */
   return AsyncSocket_ListenIP(INADDR_LOOPBACK, port, connectFn, clientData, pollParams,
                               outError);
}

// Registers nothing yet: datagrams wait in the kernel until AsyncSocket_Recv installs
// DgramHandler.
AsyncSocket *
AsyncSocket_OpenDgramIP(uint32_t ip, unsigned short port, void *clientData,
                        AsyncSocketPollParams *pollParams, int *outError)
{
   AsyncSocket *asock = CreateBound(SOCK_DGRAM, ip, port, pollParams, outError);
   if (asock != NULL) {
      asock->clientData = clientData;
   }
   return asock;
}

AsyncSocket *
AsyncSocket_OpenDgram(unsigned short port, void *clientData, AsyncSocketPollParams *pollParams,
                      int *outError)
{
   return AsyncSocket_OpenDgramIP(INADDR_LOOPBACK, port, clientData, pollParams, outError);
}

/*
 * Failures found by a handler: the error callback decides, else the socket
 * is closed.  A socket its owner already closed gets no more callbacks.
 */
static void
ErrorDispatch(AsyncSocket *asock)
{
   if (asock->state == ASOCK_STATE_CLOSED) {
      return;
   }
   // With an error callback the socket is left open here, and closing it is up to that callback.
   // The caller of this function must hold a reference, since either path may drop the owner's.
   if (asock->errorFn != NULL) {
      asock->errorFn(asock->genericErrno, asock, asock->errorClientData);
   } else {
      AsyncSocket_Close(asock);
   }
}

/* Reads SO_ERROR of a finished connect; 0 and connectFn on success. */
static int
ConnectDone(AsyncSocket *asock)
{
   int soErr = 0;
   socklen_t len = sizeof soErr;
   if (getsockopt(asock->fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) {
      Warning("SOCKET getsockopt for connect on fd %d failed!\n", asock->fd);
      asock->genericErrno = ENOTSOCK;
      return ASOCKERR_GENERIC;
   }
   if (soErr != 0) {
      Warning("SOCKET SO_ERROR for connect on fd %d:\n\t%s\n", asock->fd,
              Err_Errno2String(soErr));
      asock->genericErrno = soErr;
      return ASOCKERR_GENERIC;
   }
   // The state changes before the callback, so connectFn can call AsyncSocket_Recv and
   // AsyncSocket_Send right away; both refuse a socket that is not connected.
   asock->state = ASOCK_STATE_CONNECTED;
   asock->connectFn(asock, asock->clientData);
   return ASOCKERR_SUCCESS;
}

static void
ConnectHandler(void *data)
{
   AsyncSocket *asock = (AsyncSocket *)data;
   AddRef(asock);
   // The registration fired once and is gone. Clearing the flag first keeps a close from inside a
   // callback, or after a failed connect that leaves the state at connecting, from removing it
   // again.
   asock->connectCbRegistered = FALSE;
   if (ConnectDone(asock) != ASOCKERR_SUCCESS) {
      ErrorDispatch(asock);
   }
   Release(asock);
}

/* One accept on a listening socket; only -1 is a failure. */
static int
DoAccept(AsyncSocket *asock)
{
   int fd = accept(asock->fd, NULL, NULL);
   if (fd < 0) {
      int e = errno;
      // Nothing was waiting after all. ASOCKERR_CLOSED here means only that there is no connection
      // this time: AcceptHandler ignores it and AsyncSocket_WaitForConnection tries again.
      if (e == EAGAIN || e == EWOULDBLOCK) {
         SockWarn(asock, "spurious accept notification\n");
         return ASOCKERR_CLOSED;
      }
      if (e == ECONNABORTED) {
         SockLog(asock, "accept: new connection was aborted\n");
         return ASOCKERR_CLOSED;
      }
      SockWarn(asock, "accept failed on fd %d, error %d: %s\n", asock->fd, e,
               Err_Errno2String(e));
      asock->genericErrno = e;
      return ASOCKERR_GENERIC;
   }
   // The new socket takes over the listener's poll parameters. If the record cannot be made, the
   // cause is stored in the listener, but the listener keeps going and only this connection is
   // dropped.
   AsyncSocket *conn = AsyncSocket_AttachToFd(fd, &asock->pollParams, &asock->genericErrno);
   if (conn == NULL) {
      close(fd);
      return ASOCKERR_CLOSED;
   }
   conn->state = ASOCK_STATE_CONNECTED;
   // The callback gets the new socket together with the listener's client data, and from here on
   // the new socket is the callback's to close.
   asock->connectFn(conn, asock->clientData);
   return ASOCKERR_SUCCESS;
}

static void
AcceptHandler(void *data)
{
   AsyncSocket *asock = (AsyncSocket *)data;
   AddRef(asock);
   if (DoAccept(asock) == ASOCKERR_GENERIC) {
      ErrorDispatch(asock);
   }
   Release(asock);
}

/*
 * Reads into the armed buffer until it would block; a full buffer goes to
 * the receive callback, which arms the next one or closes the socket.
 */
static int
RecvLoop(AsyncSocket *asock)
{
   ASSERT(asock->state == ASOCK_STATE_CONNECTED);
   ASSERT(asock->recvBuf != NULL);
   ASSERT(asock->recvLen - asock->recvPos > 0);
   // The callback may close the socket, and the loop still reads the state and clears inRecvLoop
   // afterwards, so it needs a reference of its own.
   AddRef(asock);
   asock->inRecvLoop = TRUE;
   int wanted = asock->recvLen - asock->recvPos;
   int result;
   for (;;) {
      int n = SSL_Read(asock->sslSock, asock->recvBuf + asock->recvPos, wanted);
      if (n > 0) {
         asock->recvPos += n;
         if (asock->recvPos == asock->recvLen) {
            void *buf = asock->recvBuf;
            // Disarmed before the call, so a buffer found afterwards is one that the callback
            // armed through AsyncSocket_Recv. That call also set recvPos to 0 and recvLen to the
            // new length.
            asock->recvBuf = NULL;
            asock->recvFn(buf, asock->recvPos, asock, asock->clientData);
            if (asock->state == ASOCK_STATE_CLOSED) {
               SockLog(asock, "client closed connection in recv callback\n");
               result = ASOCKERR_CLOSED;
               break;
            }
            /* A receive callback must arm the next receive or close the socket. */
            ASSERT(asock->recvBuf != NULL);
         }
         /* Only what the SSL layer holds: the descriptor may stay silent for it. */
         int missing = asock->recvLen - asock->recvPos;
         int pending = SSL_Pending(asock->sslSock);
         // With a 100-byte buffer, 40 bytes read and 10 more pending, the next read asks for 10.
         // With none pending the loop ends, and the periodic registration reports further data. A
         // partly filled buffer stays armed with its position.
         wanted = pending < missing ? pending : missing;
         if (wanted <= 0) {
            result = ASOCKERR_SUCCESS;
            break;
         }
      } else if (n == 0) {
         SockLog(asock, "client closed connection\n");
         result = ASOCKERR_CLOSED;
         break;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
         result = ASOCKERR_SUCCESS;
         break;
      } else if (errno == EINTR) {
         continue;
      } else {
         int e = errno;
         SockWarn(asock, "recv error %d: %s\n", e, Err_Errno2String(e));
         asock->genericErrno = e;
         result = ASOCKERR_GENERIC;
         break;
      }
   }
   asock->inRecvLoop = FALSE;
   Release(asock);
   return result;
}

// Serves both the periodic descriptor registration and the wake-up timer. Any result but success
// goes to ErrorDispatch, which does nothing if the receive callback has already closed the socket.
static void
RecvHandler(void *data)
{
   AsyncSocket *asock = (AsyncSocket *)data;
   AddRef(asock);
   /* A wake-up may find the receive already served by the descriptor's handler. */
   if (asock->state == ASOCK_STATE_CONNECTED && asock->recvBuf != NULL &&
       asock->recvPos < asock->recvLen) {
      if (RecvLoop(asock) != ASOCKERR_SUCCESS) {
         ErrorDispatch(asock);
      }
   }
   Release(asock);
}

// One datagram per call, delivered even if it is shorter than the buffer. Unlike on a stream, the
// buffer stays armed after the callback, so the next datagram lands in the same memory unless
// AsyncSocket_Recv names another.
static void
DgramHandler(void *data)
{
   AsyncSocket *asock = (AsyncSocket *)data;
   AddRef(asock);
   if (asock->recvBuf != NULL) {
      struct sockaddr_in sender;
      socklen_t addrLen = sizeof sender;
      ssize_t n = recvfrom(asock->fd, asock->recvBuf, asock->recvLen, 0,
                           (struct sockaddr *)&sender, &addrLen);
      if (n < 0) {
         // These three mean that no datagram could be taken this time; the periodic registration
         // will call again.
         if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            asock->genericErrno = errno;
            ErrorDispatch(asock);
         }
      } else {
         asock->recvPos = (int)n;
         asock->recvFromFn(asock->recvBuf, (int)n, asock, asock->clientData, &sender,
                           (int)addrLen);
      }
   }
   Release(asock);
}

// Arms a receive of exactly len bytes for a stream, or of up to len bytes for a datagram. The
// buffer stays the caller's and must be valid until the callback or the close. A second call
// before the first is served replaces buffer, callback and position.
int
AsyncSocket_Recv(AsyncSocket *asock, void *buf, int len, AsyncSocketRecvFn recvFn,
                 void *clientData)
{
   if (asock == NULL || buf == NULL || recvFn == NULL || len <= 0) {
      Misuse("SOCKET Recv called with invalid arguments!\n");
   }
   if (asock->state != ASOCK_STATE_CONNECTED) {
      asock->genericErrno = ENOTCONN;
      SockWarn(asock, "recv called but state is not connected!\n");
      return ASOCKERR_GENERIC;
   }
   Bool stream = asock->type == ASOCK_TYPE_STREAM;
   // The handler is installed at the first receive and then stays until the close, so arming again
   // inside a callback costs no new registration.
   if (asock->recvBuf == NULL && !asock->recvCbRegistered) {
      if (!PollAdd(asock, stream ? RecvHandler : DgramHandler,
                   POLL_FLAG_PERIODIC | POLL_FLAG_READ, TRUE)) {
         SockWarn(asock, "failed to install recv callback!\n");
         asock->genericErrno = -1;
         return ASOCKERR_GENERIC;
      }
      asock->recvCbRegistered = TRUE;
   }
   // Inside RecvLoop the loop itself picks up pending bytes, so the timer is needed only for calls
   // from outside it.
   if (stream && !asock->inRecvLoop && SSL_Pending(asock->sslSock) > 0) {
      /* The descriptor will not announce bytes the SSL layer already read. */
      if (Poll_CB_RTime(RecvHandler, asock, 0, FALSE, NULL) != QARSEN_STATUS_SUCCESS) {
         asock->genericErrno = -1;
         return ASOCKERR_GENERIC;
      }
   }
   if (stream) {
      asock->recvFn = recvFn;
   } else {
      // Callers pass a datagram callback through the stream type. It is cast back here and is only
      // ever called with its real signature.
      asock->recvFromFn =
         reinterpret_cast<AsyncSocketRecvFromFn>(reinterpret_cast<void (*)(void)>(recvFn));
   }
   // The buffer is armed only after both registrations have succeeded, so a failed call leaves no
   // new receive behind.
   asock->recvBuf = (uint8_t *)buf;
   asock->recvPos = 0;
   asock->recvLen = len;
   asock->clientData = clientData;
   return ASOCKERR_SUCCESS;
}

/* Unlinks the first queued send and runs its callback with count bytes written. */
static void
CompleteFirstSend(AsyncSocket *asock, int count)
{
   AsyncSocketSendEntry *e = asock->sendBufList;
   asock->sendBufList = e->next;
   if (asock->sendBufList == NULL) {
      asock->sendBufTail = NULL;
   }
   asock->sendPos = 0;
   // The entry is copied, unlinked and freed before the callback, because the callback may queue
   // another send or close the socket, and both work on the list.
   AsyncSocketSendEntry done = *e;
   delete e;
   if (done.sendFn != NULL) {
      done.sendFn(done.buf, count, asock, done.clientData);
   }
}

/* Writes queued sends until the queue empties, the socket would block or leaves connected. */
static int
SendWriter(AsyncSocket *asock)
{
   if (asock->sendBufList == NULL) {
      return ASOCKERR_SUCCESS;
   }
   if (asock->state != ASOCK_STATE_CONNECTED) {
      SockWarn(asock, "write buffers on a disconnected socket (%d)!\n", (int)asock->state);
      return ASOCKERR_GENERIC;
   }
   AddRef(asock);
   int result = ASOCKERR_SUCCESS;
   // Both conditions are read again in every round, as a send callback may add entries or close
   // the socket.
   while (asock->sendBufList != NULL && asock->state == ASOCK_STATE_CONNECTED) {
      AsyncSocketSendEntry *e = asock->sendBufList;
      int left = e->len - asock->sendPos;
      if (left == 0) {
         /* An empty buffer: nothing to write, and a 0 from write would read as a close. */
         CompleteFirstSend(asock, e->len);
         continue;
      }
      // A short write is normal. Of 100 bytes with 30 written, sendPos is 30 and the next call
      // offers the remaining 70 from that offset.
      int n = SSL_Write(asock->sslSock, (uint8_t *)e->buf + asock->sendPos, left);
      if (n > 0) {
         asock->sendPos += n;
         if (asock->sendPos == e->len) {
            CompleteFirstSend(asock, e->len);
         }
      } else if (n == 0) {
         SockLog(asock, "client closed connection\n");
         result = ASOCKERR_CLOSED;
         break;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
         break;
      } else if (errno == EINTR) {
         continue;
      } else {
         int err = errno;
         SockWarn(asock, "send error %d: %s\n", err, Err_Errno2String(err));
         asock->genericErrno = err;
         result = ASOCKERR_GENERIC;
         break;
      }
   }
   Release(asock);
   return result;
}

static void
SendHandler(void *data)
{
   AsyncSocket *asock = (AsyncSocket *)data;
   AddRef(asock);
   // The registration that brought us here fired once. Clearing the flag before the writer runs
   // lets a send callback that queues onto an empty list register a new one.
   asock->sendCbRegistered = FALSE;
   if (SendWriter(asock) != ASOCKERR_SUCCESS) {
      ErrorDispatch(asock);
   } else if (asock->sendBufList != NULL && !asock->sendCbRegistered &&
              asock->state == ASOCK_STATE_CONNECTED) {
      if (!PollAdd(asock, SendHandler, POLL_FLAG_WRITE, TRUE)) {
         NOT_IMPLEMENTED();
      }
      asock->sendCbRegistered = TRUE;
      asock->sendCbOnFd = TRUE;
   }
   Release(asock);
}

// Only queues the buffer; the writing starts from the poll loop, so sendFn is not called from
// inside this function. Buffers go out in the order of the calls. ASOCKERR_SUCCESS means queued
// and not sent, and a close reports to sendFn how much was written.
int
AsyncSocket_Send(AsyncSocket *asock, void *buf, int len, AsyncSocketSendFn sendFn,
                 void *clientData)
{
   if (asock == NULL || buf == NULL || len < 0) {
      Misuse("SOCKET Send called with invalid arguments!\n");
   }
   ASSERT(asock->type == ASOCK_TYPE_STREAM);
   if (asock->state != ASOCK_STATE_CONNECTED) {
      SockWarn(asock, "send called but state is not connected!\n");
      asock->genericErrno = ENOTCONN;
      return ASOCKERR_GENERIC;
   }
   AsyncSocketSendEntry *e = new (std::nothrow) AsyncSocketSendEntry();
   if (e == NULL) {
      SockWarn(asock, "failed to allocate memory for send!\n");
      asock->genericErrno = ENOMEM;
      return ASOCKERR_GENERIC;
   }
   // A list with entries already has a handler due or a writer at work, so only the first entry
   // needs a registration. It is made before the entry is linked, so a failure has just the entry
   // to free.
   if (asock->sendBufList == NULL && !asock->sendCbRegistered) {
      if (!PollAdd(asock, SendHandler, 0, FALSE)) {
         delete e;
         asock->genericErrno = -1;
         return ASOCKERR_GENERIC;
      }
      asock->sendCbRegistered = TRUE;
      asock->sendCbOnFd = FALSE;
   }
   e->buf = buf;
   e->len = len;
   e->sendFn = sendFn;
   e->clientData = clientData;
   if (asock->sendBufTail != NULL) {
      asock->sendBufTail->next = e;
   } else {
      asock->sendBufList = e;
   }
   asock->sendBufTail = e;
   return ASOCKERR_SUCCESS;
}

// Sends at once without a queue, so the buffer is free again on return and a full socket shows up
// as an error. For ASOCK_ADDR_SOCKADDR portOrLen is the length of the address; for the other kinds
// it is a port from 1 to 65535 in host order.
int
AsyncSocket_SendTo(AsyncSocket *asock, void *buf, int len, int addrType, void *addr,
                   int portOrLen)
{
   ASSERT(asock != NULL && buf != NULL && len >= 0 && addr != NULL);
   ASSERT(asock->type == ASOCK_TYPE_DGRAM);
   ASSERT(addrType >= ASOCK_ADDR_HOSTNAME && addrType <= ASOCK_ADDR_SOCKADDR);
   struct sockaddr_in sin;
   const struct sockaddr *to = (const struct sockaddr *)&sin;
   socklen_t toLen = sizeof sin;
   if (addrType == ASOCK_ADDR_SOCKADDR) {
      to = (const struct sockaddr *)addr;
      toLen = (socklen_t)portOrLen;
   } else {
      ASSERT(portOrLen > 0 && portOrLen <= 65535);
      if (addrType == ASOCK_ADDR_HOSTNAME) {
         if (Resolve((const char *)addr, (unsigned short)portOrLen, SOCK_DGRAM, &sin) != 0) {
            asock->genericErrno = ResolveErrno();
            return ASOCKERR_GENERIC;
         }
      } else {
         memset(&sin, 0, sizeof sin);
         sin.sin_family = AF_INET;
         sin.sin_addr.s_addr = htonl(*(const uint32_t *)addr);
         sin.sin_port = htons((unsigned short)portOrLen);
      }
   }
   if (sendto(asock->fd, buf, len, 0, to, toLen) < 0) {
      asock->genericErrno = errno;
      return ASOCKERR_GENERIC;
   }
   return ASOCKERR_SUCCESS;
}

// A NULL errorFn brings back the default, which is to close the socket on a failure.
int
AsyncSocket_SetErrorFn(AsyncSocket *asock, AsyncSocketErrorFn errorFn, void *clientData)
{
   if (asock == NULL) {
      Misuse("SOCKET SetErrorFn called with invalid arguments!\n");
   }
   asock->errorFn = errorFn;
   asock->errorClientData = clientData;
   return ASOCKERR_SUCCESS;
}

int
AsyncSocket_UseNodelay(AsyncSocket *asock, Bool nodelay)
{
   ASSERT(asock != NULL);
   int v = nodelay ? 1 : 0;
   if (setsockopt(asock->fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) < 0) {
      asock->genericErrno = errno;
      return ASOCKERR_GENERIC;
   }
   return ASOCKERR_SUCCESS;
}

/*
 * Shuts the SSL socket down and closes the descriptor unless the shutdown
 * already did (an SSLSock made to close it).  A duplicate kept across the
 * shutdown tells whether the number still names our socket, so a number
 * another thread reused in between is never closed.
 */
static void
ShutdownAndClose(AsyncSocket *asock)
{
   int fd = asock->fd;
   // While this duplicate is open the socket's inode cannot be given to another file, which makes
   // the comparison below meaningful. Close-on-exec keeps the copy out of programs started
   // meanwhile.
   int keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
   struct stat before;
   Bool haveBefore = keep >= 0 && fstat(keep, &before) == 0;
   SSL_Shutdown(asock->sslSock);
   asock->sslSock = NULL;
   struct stat after;
   // If descriptor 7 is already closed, fstat fails; if 7 now names another file, device or inode
   // differ. Both cases skip the close.
   if (fstat(fd, &after) == 0 &&
       (!haveBefore || (after.st_dev == before.st_dev && after.st_ino == before.st_ino))) {
      close(fd);
   }
   if (keep >= 0) {
      close(keep);
   }
}

// Ends the socket in a fixed order: state, registrations, queued sends, descriptor, reference. The
// pointer must not be used by the caller afterwards, although the record itself lives on while a
// handler further up the stack holds a reference.
int
AsyncSocket_Close(AsyncSocket *asock)
{
   if (asock == NULL) {
      return ASOCKERR_GENERIC;
   }
   if (asock->state == ASOCK_STATE_CLOSED) {
      Warning("AsyncSocket_Close() called on already closed asock!\n");
      return ASOCKERR_CLOSED;
   }
   SockLog(asock, "closing socket\n");
   AsyncSocketState old = asock->state;
   // Set before anything else, so a send callback run further down finds the socket closed: its
   // sends are refused and a second close returns ASOCKERR_CLOSED.
   asock->state = ASOCK_STATE_CLOSED;
   Bool ok;
   switch (old) {
   case ASOCK_STATE_LISTENING:
      ok = PollRemove(asock, AcceptHandler, POLL_FLAG_PERIODIC | POLL_FLAG_READ, TRUE);
      ASSERT(ok);
      break;
   case ASOCK_STATE_CONNECTING:
      // Not set when the connect has already failed, since the one-shot registration is then used
      // up.
      if (asock->connectCbRegistered) {
         ok = PollRemove(asock, ConnectHandler, asock->connectCbOnFd ? POLL_FLAG_WRITE : 0,
                         asock->connectCbOnFd);
         ASSERT(ok);
         asock->connectCbRegistered = FALSE;
      }
      break;
   case ASOCK_STATE_CONNECTED:
      ASSERT(asock->recvBuf == NULL || asock->recvCbRegistered);
      if (asock->recvCbRegistered) {
         ok = PollRemove(asock, asock->type == ASOCK_TYPE_STREAM ? RecvHandler : DgramHandler,
                         POLL_FLAG_PERIODIC | POLL_FLAG_READ, TRUE);
         ASSERT(ok);
         asock->recvCbRegistered = FALSE;
         // Each receive armed while the SSL layer held bytes may have added a timer, so removal
         // goes on until none is found. One left over would call RecvHandler with a freed record.
         while (Poll_CB_RTimeRemove(RecvHandler, asock, FALSE)) {
         }
      }
      if (asock->sendCbRegistered) {
         ok = PollRemove(asock, SendHandler, asock->sendCbOnFd ? POLL_FLAG_WRITE : 0,
                         asock->sendCbOnFd);
         ASSERT(ok);
         asock->sendCbRegistered = FALSE;
      }
      break;
   default:
      NOT_REACHED();
   }
   // Only forgotten, not freed: the memory is the caller's, and the receive callback is not called
   // for it.
   asock->recvBuf = NULL;

   for (Bool first = TRUE; asock->sendBufList != NULL; first = FALSE) {
      // Tells each sender how much went out. With entries of 100 and 50 bytes and sendPos at 30,
      // the callbacks get 30 and 0. This happens before the descriptor is closed.
      CompleteFirstSend(asock, first ? asock->sendPos : 0);
   }

   ShutdownAndClose(asock);
   Release(asock);
   return ASOCKERR_SUCCESS;
}

int
AsyncSocket_GetError(AsyncSocket *asock)
{
   if (asock == NULL) {
      Warning("SOCKET last error requested for invalid socket!\n");
      return EINVAL;
   }
   return asock->genericErrno;
}

int
AsyncSocket_GetState(AsyncSocket *asock)
{
   return asock != NULL ? (int)asock->state : -1;
}

int
AsyncSocket_GetID(AsyncSocket *asock)
{
   return asock != NULL ? asock->id : -1;
}

int
AsyncSocket_GetFd(AsyncSocket *asock)
{
   return asock != NULL ? asock->fd : -1;
}

int
AsyncSocket_Init(void)
{
   return ASOCKERR_SUCCESS;
}

/* Waits for readability (read) or writability; 0 ready, -2 timed out, -1 failure. */
static int
AsyncSocketPoll(AsyncSocket *asock, Bool read, int timeoutMS)
{
   // Decrypted bytes already held in memory do not make the descriptor readable, so polling for
   // them could wait although data is there.
   if (read && asock->type == ASOCK_TYPE_STREAM && SSL_Pending(asock->sslSock) > 0) {
      return ASOCKERR_SUCCESS;
   }
   struct pollfd p;
   p.fd = asock->fd;
   p.events = read ? POLLIN : POLLOUT;
   p.revents = 0;
   int r;
   do {
      r = poll(&p, 1, timeoutMS);
   } while (r < 0 && errno == EINTR);
   if (r < 0) {
      asock->genericErrno = errno;
      return ASOCKERR_GENERIC;
   }
   if (r == 0) {
      return ASOCKERR_TIMEOUT;
   }
   if (p.revents & (POLLERR | POLLNVAL)) {
      SockWarn(asock, "AsyncSocketPoll on fd %d failed\n", asock->fd);
      int soErr = 0;
      socklen_t len = sizeof soErr;
      // SO_ERROR is cleared by reading it, so the value is kept in genericErrno.
      // AsyncSocket_WaitForConnection must therefore not ask ConnectDone again after this failure.
      if (getsockopt(asock->fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) {
         int e = errno;
         SockWarn(asock, "getsockopt failed, error %d: %s\n", e, Err_Errno2String(e));
         asock->genericErrno = e;
      } else if (soErr == 0) {
         SockWarn(asock, "getsockopt error lookup: no errors!\n");
         asock->genericErrno = ENOTSOCK;
      } else {
         SockWarn(asock, "getsockopt error lookup returned %d: %s\n", soErr,
                  Err_Errno2String(soErr));
         asock->genericErrno = soErr;
      }
      return ASOCKERR_GENERIC;
   }
   return ASOCKERR_SUCCESS;
}

// Reads exactly len bytes without the poll loop. On a timeout, close or error, *received tells how
// many bytes had already arrived in buf. No user callback runs in here, so no extra reference is
// taken.
int
AsyncSocket_RecvBlocking(AsyncSocket *asock, void *buf, int len, int *received, int timeoutMS)
{
   if (asock == NULL || buf == NULL || len <= 0) {
      Misuse("SOCKET Recv called with invalid arguments!\n");
   }
   if (asock->state != ASOCK_STATE_CONNECTED) {
      asock->genericErrno = ENOTCONN;
      SockWarn(asock, "recv called but state is not connected!\n");
      return ASOCKERR_GENERIC;
   }
   if (received != NULL) {
      *received = 0;
   }
   int64_t deadline = NowMs64() + timeoutMS;
   int got = 0;
   for (;;) {
      // Each round waits only for what is left of the whole timeout, so data that trickles in does
      // not extend it.
      int r = AsyncSocketPoll(asock, TRUE, TimeLeft(deadline, timeoutMS));
      if (r != ASOCKERR_SUCCESS) {
         return r;
      }
      int n = SSL_Read(asock->sslSock, (uint8_t *)buf + got, len - got);
      if (n == 0) {
         SockLog(asock, "client closed connection\n");
         return ASOCKERR_CLOSED;
      }
      if (n < 0) {
         if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            int e = errno;
            SockWarn(asock, "recv error %d: %s\n", e, Err_Errno2String(e));
            asock->genericErrno = e;
            return ASOCKERR_GENERIC;
         }
      } else {
         got += n;
         if (received != NULL) {
            *received = got;
         }
         if (got == len) {
            return ASOCKERR_SUCCESS;
         }
      }
      // With a timeout of 0 there is one attempt: whatever is there is taken, and anything less
      // than len returns ASOCKERR_TIMEOUT.
      if (timeoutMS == 0 || (timeoutMS > 0 && NowMs64() >= deadline)) {
         return ASOCKERR_TIMEOUT;
      }
   }
}

int
AsyncSocket_WaitForConnection(AsyncSocket *asock, int timeoutMS)
{
   if (asock == NULL ||
       (asock->state != ASOCK_STATE_LISTENING && asock->state != ASOCK_STATE_CONNECTING)) {
      return ASOCKERR_GENERIC;
   }
   int64_t deadline = NowMs64() + timeoutMS;
   for (;;) {
      Bool listening = asock->state == ASOCK_STATE_LISTENING;
      /*
       * A connect's outcome is read once (SO_ERROR clears): whoever reads it
       * first ends the connect handler's registration, since asking again
       * would read as success.
       */
      if (!listening && !asock->connectCbRegistered) {
         return ASOCKERR_GENERIC;   /* already failed there */
      }
      int r = AsyncSocketPoll(asock, listening, TimeLeft(deadline, timeoutMS));
      // After a timeout the connect is still under way, so the handler stays registered and can
      // finish it later. Any other result means the outcome is known here.
      if (!listening && r != ASOCKERR_TIMEOUT) {
         Bool ok = PollRemove(asock, ConnectHandler, asock->connectCbOnFd ? POLL_FLAG_WRITE : 0,
                              asock->connectCbOnFd);
         ASSERT(ok);
         asock->connectCbRegistered = FALSE;
      }
      if (r != ASOCKERR_SUCCESS) {
         SockWarn(asock, "wait for connection failed\n");
         return r;
      }
      if (!listening) {
         // connectFn may close the socket, so a reference is held across the call.
         AddRef(asock);
         r = ConnectDone(asock);
         Release(asock);
         return r;
      }
      AddRef(asock);
      r = DoAccept(asock);
      Release(asock);
      // What remains is ASOCKERR_CLOSED, an accept that gave no connection, and it is tried again
      // while time is left.
      if (r == ASOCKERR_SUCCESS || r == ASOCKERR_GENERIC) {
         return r;
      }
      SockWarn(asock, "wait for connection: accept failed\n");
      if (timeoutMS >= 0 && NowMs64() >= deadline) {
         return ASOCKERR_TIMEOUT;
      }
   }
}

// Writes the queue out from here instead of from the poll loop; the send callbacks run inside this
// call. A send handler still registered afterwards does no harm, as it finds an empty list and
// returns.
int
AsyncSocket_Flush(AsyncSocket *asock, int timeoutMS)
{
   if (asock == NULL) {
      Misuse("SOCKET Flush called with invalid arguments!\n");
   }
   if (asock->state != ASOCK_STATE_CONNECTED) {
      SockWarn(asock, "flush called but state is not connected!\n");
      return ASOCKERR_CLOSED;
   }
   int64_t deadline = NowMs64() + timeoutMS;
   int result = ASOCKERR_SUCCESS;
   AddRef(asock);
   while (asock->sendBufList != NULL) {
      int r = AsyncSocketPoll(asock, FALSE, TimeLeft(deadline, timeoutMS));
      if (r != ASOCKERR_SUCCESS) {
         SockWarn(asock, "flush failed\n");
         result = r;
         break;
      }
      r = SendWriter(asock);
      if (r != ASOCKERR_SUCCESS) {
         result = r;
         break;
      }
      // Checked after each run of the writer, because a close from a callback also empties the
      // list and would otherwise look like a completed flush.
      if (asock->state != ASOCK_STATE_CONNECTED) {
         /* A send callback closed the socket. */
         result = ASOCKERR_CLOSED;
         break;
      }
      if (timeoutMS >= 0 && NowMs64() > deadline) {
         // Running late counts as a timeout only if something is still queued; an empty list is a
         // success even after the deadline.
         if (asock->sendBufList != NULL) {
            SockWarn(asock, "flush timed out\n");
            result = ASOCKERR_TIMEOUT;
         }
         break;
      }
   }
   Release(asock);
   return result;
}

// Waits for one readiness event and serves it directly. For reading, a receive must have been
// armed with AsyncSocket_Recv, as RecvLoop asserts it. Failures are returned to the caller and do
// not go to the error callback.
int
AsyncSocket_DoOneMsg(AsyncSocket *asock, Bool read, int timeoutMS)
{
   ASSERT(asock != NULL);
   AddRef(asock);
   int r = AsyncSocketPoll(asock, read, timeoutMS);
   if (r == ASOCKERR_SUCCESS) {
      r = read ? RecvLoop(asock) : SendWriter(asock);
   } else if (r == ASOCKERR_GENERIC) {
      SockWarn(asock, "DoOneMsg failed, error %d: %s\n", asock->genericErrno,
               Err_Errno2String(asock->genericErrno));
   }
   Release(asock);
   return r;
}

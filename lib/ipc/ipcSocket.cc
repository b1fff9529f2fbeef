/*
 * IPC connections and the socket transport: reading framed messages from a
 * peer's stream socket (through its SSL object, plain until a handshake),
 * the write queue with its limits, and the poll callbacks that drive both.
 *
 * Stream framing: a message is its 24-byte header followed at once by
 * hdr.length payload bytes.  One partial message per peer (rbuf) counts the
 * bytes received so far in rwp.
 */
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "ipc/ipcInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "pollGtk/poll.h"
#include "ssl/ssl.h"
#include "user/hostinfo.h"
#include "user/log.h"

// Carries framed messages between a peer's socket and its IPCThread record. Inbound, IPCReadPoll
// calls IPCRead, which pulls whole messages through the transport's read and hands each to
// RYXfer_ReceiveMessage. Outbound, IPCQueueWrite appends to the peer's list and tries to send at
// once; what the socket will not take waits for a one-shot write callback. Partial progress in
// either direction is kept in the message's rwp, so both paths can stop at any byte and resume.
// IPC_Connect must register the peer before reads are driven, and IPCSocketDisconnect undoes both
// registrations. IPC_PollIPCLoop drives the same callbacks by hand for a nested wait.
typedef struct IPCConnectionBase {
   IPCThread *thread;
   IPCTransport *transport;
} IPCConnectionBase;

/*
 * Reads go through a small staging buffer: one read usually brings a whole
 * small message, and a read that returns less than asked shows the socket
 * drained, which spares the read that would only say EAGAIN.
 */
#define IPC_STAGE_SIZE 8192

// One socket's state, reached through clientData. The valid staged bytes are those from stagePos
// up to stageLen; equal values mean the stage is empty. ssl becomes NULL and socketFD -1 after a
// disconnect, while the struct itself lives until the connection is destroyed.
typedef struct IPCSocketConnection {
   IPCConnectionBase hdr;
   SSLSock ssl;
   int socketFD;
   uint32_t stagePos;
   uint32_t stageLen;
   Bool drained;          /* the last read came back short: nothing more now */
   uint8_t stage[IPC_STAGE_SIZE];
} IPCSocketConnection;

static void IPCDummy(void);
static IPCConnection *IPCSocketClone(IPCConnection *connection);
static int IPCSocketSelectable(IPCConnection *connection);
static IPCMessage *IPCSocketRead(IPCThread *thread, int *result);
static int IPCSocketWrite(IPCThread *thread);
static void IPCSocketDisconnect(IPCThread *thread);
static void IPCSocketDestroy(IPCConnection *connection);

static IPCTransport sharedSocketTransport = {
   IPCDummy, IPCSocketClone, IPCSocketSelectable, IPCSocketRead,
   IPCSocketWrite, IPCSocketDisconnect, IPCSocketDestroy, SOCKETS,
};

// Reading is periodic and stays registered, while writing is one-shot and must be registered again
// after each firing. Removal passes the same flags as registration, so change them only here.
#define READ_FLAGS (POLL_FLAG_PERIODIC | POLL_FLAG_READ | POLL_FLAG_SOCKET)
#define WRITE_FLAGS (POLL_FLAG_WRITE | POLL_FLAG_SOCKET)

// Monotonic, so it suits measuring intervals and does not jump when the wall clock is set.
int64_t IPCNowUs(void)
{
   return Hostinfo_MonotonicUs();
}

static void IPCDummy(void)
{
   NOT_REACHED();
}

static IPCConnection *IPCSocketClone(IPCConnection *connection)
{
   (void)connection;
   NOT_IMPLEMENTED();
}

// Checks the transport before the cast, as clientData has this layout only for the shared socket
// transport.
static IPCSocketConnection *SocketOf(IPCConnection *connection)
{
   ASSERT(connection != NULL && connection->transport == &sharedSocketTransport);
   return (IPCSocketConnection *)connection->clientData;
}

static int IPCSocketSelectable(IPCConnection *connection)
{
   return SocketOf(connection)->socketFD;
}

// Unlike SocketOf, tolerates NULL and foreign transports by answering -1. A disconnected socket
// also gives -1.
int IPC_GetConnectionSocket(IPCConnection *connection)
{
   if (connection == NULL || connection->transport != &sharedSocketTransport) {
      return -1;
   }
   return SocketOf(connection)->socketFD;
}

// The three accepted types share one transport and differ only in the handshake started here. The
// connection is not tied to a peer or polled until IPC_Connect.
IPCConnection *IPC_CreateConnection(IPCTRANSPORT transportType, int socketFD, Bool trusted)
{
   if (transportType != SOCKETS && transportType != SSL_ACCEPT &&
       transportType != SSL_CONNECT) {
      NOT_IMPLEMENTED();
   }
   IPCConnection *c = (IPCConnection *)Util_SafeCallocBug(17650, 1, sizeof *c);
   IPCSocketConnection *sc = (IPCSocketConnection *)Util_SafeMallocBug(17650, sizeof *sc);
   // Clears everything before the stage; its 8192 bytes can stay uninitialised because stageLen =
   // 0 marks none of them valid.
   memset(sc, 0, offsetof(IPCSocketConnection, stage));
   sc->hdr.transport = &sharedSocketTransport;
   sc->socketFD = socketFD;
   sc->ssl = SSL_New(socketFD, TRUE);
   if (transportType == SSL_ACCEPT) {
      SSL_Accept(sc->ssl);
   } else if (transportType == SSL_CONNECT) {
      SSL_Connect(sc->ssl);
   }
   c->transport = &sharedSocketTransport;
   c->clientData = sc;
   c->trusted = trusted;
   ASSERT(c->transport->selectable != NULL && c->transport->read != NULL &&
          c->transport->write != NULL && c->transport->type == SOCKETS);
   return c;
}

void IPC_DestroyConnection(IPCConnection *connection)
{
   if (connection == NULL) {
      return;
   }
   connection->transport->destroy(connection);
   free(connection->username);
   free(connection->ipAddress);
   free(connection);
}

// Frees the old strings before copying, so the arguments must not be the connection's own username
// or ipAddress.
void IPC_SetConnectionPeer(IPCConnection *connection, const char *username,
                           const char *ipAddress)
{
   ASSERT(connection != NULL);
   free(connection->username);
   free(connection->ipAddress);
   connection->username = Util_SafeStrdup(username);
   connection->ipAddress = Util_SafeStrdup(ipAddress);
}

static void IPCSocketDestroy(IPCConnection *connection)
{
   IPCSocketConnection *sc = SocketOf(connection);
   // ssl is already NULL if IPCSocketDisconnect ran first, which prevents a second shutdown.
   if (sc->ssl != NULL) {
      SSL_Shutdown(sc->ssl);
   }
   free(sc);
   connection->clientData = NULL;
}

// Registers the read callback and returns the poll layer's non-zero code on failure. established
// is set only on success, because IPCSocketDisconnect relies on it to know there is a callback to
// remove.
int IPC_Connect(IPCThread *thread)
{
   ASSERT(IPCThreadCheck(thread));
   IPCConnection *c = thread->connection;
   ASSERT(c != NULL);
   uint32_t flags = READ_FLAGS;
   if (c->transport == &sharedSocketTransport) {
      SocketOf(c)->hdr.thread = thread;
   } else {
      flags = POLL_FLAG_PERIODIC | POLL_FLAG_READ;
   }
   int ret = Poll_Callback(IPC_CS_MAIN_AND_IPC, flags, IPCReadPoll, thread, POLL_DEVICE,
                           c->transport->selectable(c), NULL);
   if (ret != 0) {
      return ret;
   }
   thread->established = TRUE;
   return 0;
}

/* read(2) semantics through the SSL object: >0 bytes, or an IPC_MSG_ code. */
static int ReadSome(IPCSocketConnection *sc, void *buf, uint32_t n)
{
   // Staged bytes come first, to keep the stream in order. Say a 24-byte header and 100-byte
   // payload arrive together: the header call reads 124 bytes, hands out 24 and sets stagePos to
   // 24; the payload call then copies the other 100 without a read.
   if (sc->stagePos < sc->stageLen) {
      uint32_t avail = sc->stageLen - sc->stagePos;
      uint32_t take = n < avail ? n : avail;
      memcpy(buf, sc->stage + sc->stagePos, take);
      sc->stagePos += take;
      return (int)take;
   }
   // In that example 124 is less than the 8192 asked for, so with nothing pending in the SSL
   // object the next call stops here. The flag is good for one call only, or the socket would
   // never be read again.
   if (sc->drained) {
      sc->drained = FALSE;
      return IPC_MSG_RESCHEDULE;   /* the next readiness reads again */
   }
   for (;;) {
      /* Large remainders go straight into the message. */
      bool direct = n >= IPC_STAGE_SIZE;
      uint32_t ask = direct ? n : IPC_STAGE_SIZE;
      int r = SSL_Read(sc->ssl, direct ? buf : sc->stage, ask);
      if (r > 0) {
         /* Decrypted data held by the SSL library would not wake the poll. */
         sc->drained = (uint32_t)r < ask && SSL_Pending(sc->ssl) == 0;
         if (direct) {
            return r;
         }
         sc->stageLen = (uint32_t)r;
         uint32_t take = n < (uint32_t)r ? n : (uint32_t)r;
         memcpy(buf, sc->stage, take);
         sc->stagePos = take;
         return (int)take;
      }
      // End of stream needs its own code: a plain 0 could not be told apart by callers that test
      // for n <= 0.
      if (r == 0) {
         return IPC_MSG_EOF;
      }
      if (errno == EINTR) {
         continue;
      }
      return errno == EAGAIN || errno == EWOULDBLOCK ? IPC_MSG_RESCHEDULE : IPC_MSG_ERROR;
   }
}

// Returns one whole message, or NULL with the reason in result. An incomplete message stays in
// thread->rbuf, and the next call continues it at rwp. A finished one is detached from the peer,
// so the caller takes it over.
static IPCMessage *IPCSocketRead(IPCThread *thread, int *result)
{
   if (thread->vanished) {
      Warning("%s IPCRead: Ignoring read from vanished thread '%s'\n",
              IPC_GetCurrentThreadName(), thread->threadName);
      *result = IPC_MSG_RESCHEDULE;
      return NULL;
   }
   IPCSocketConnection *sc = SocketOf(thread->connection);
   if (thread->rbuf == NULL) {
      thread->rbuf = IPCAllocMessage(0);
      thread->rbuf->rwp = 0;
      thread->rbuf->thread = thread;
   }
   for (;;) {
      IPCMessage *msg = thread->rbuf;
      if (msg->rwp < IPC_HDR_SIZE) {
         int n = ReadSome(sc, (uint8_t *)&msg->hdr + msg->rwp, IPC_HDR_SIZE - msg->rwp);
         if (n <= 0) {
            *result = n;
            return NULL;
         }
         msg->rwp += (uint32_t)n;
         // The header may arrive in pieces; no field is looked at before all 24 bytes are in.
         if (msg->rwp < IPC_HDR_SIZE) {
            continue;
         }
         // Check the length before it is used to size the buffer, since it comes straight from the
         // peer.
         if (msg->hdr.length > IPC_MAX_MSG_LENGTH) {
            Warning("Bug 8122: msg %p magic=0x%x length=%d seq=%d type=%d pri=%d ts=0x%Lx\n",
                    (void *)msg, msg->hdr.magic, (int)msg->hdr.length, (int)msg->hdr.sequence,
                    msg->hdr.type, msg->hdr.priority, (long long)msg->hdr.timestamp);
            IPCDumpBuffer(thread, msg, msg->rwp);
            /* The stream cannot be re-synchronised: give the peer up, our decision. */
            thread->departing = TRUE;
            *result = IPC_MSG_ERROR;
            return NULL;
         }
         if (msg->hdr.magic != IPC_MSG_MAGIC) {
            /* Nothing after a bad header can be trusted either. */
            Warning("IPC Message(%s) from thread %s: msg %p magic=0x%x length=%d\n", "Bug 5900",
                    thread->threadName, (void *)msg, msg->hdr.magic, (int)msg->hdr.length);
            IPCDumpBuffer(thread, msg, msg->rwp);
            Warning("IPC Magic number does not match -- disconnecting thread %s.\n",
                    thread->threadName);
            thread->departing = TRUE;
            *result = IPC_MSG_ERROR;
            return NULL;
         }
         // ReadSome never returns more than asked, so rwp is exactly 24 here and there are no
         // payload bytes to preserve. The buffer may move, so rbuf must follow it.
         if (msg->hdr.length > msg->maxLength) {
            msg = IPCReallocMessage(msg, msg->hdr.length, msg->rwp - IPC_HDR_SIZE);
            thread->rbuf = msg;
         }
      }
      // An empty payload makes total 24, which the header alone has already reached: the payload
      // read is skipped and the message is returned at once.
      uint32_t total = IPC_HDR_SIZE + msg->hdr.length;
      if (msg->rwp < total) {
         int n = ReadSome(sc, msg->payload + (msg->rwp - IPC_HDR_SIZE), total - msg->rwp);
         if (n <= 0) {
            *result = n;
            return NULL;
         }
         msg->rwp += (uint32_t)n;
      }
      if (msg->rwp == total) {
         thread->rbuf = NULL;
         msg->next = NULL;
         return msg;
      }
   }
}

// Delivers messages until the socket has no more, the peer goes away, or oneAtATime asks for a
// stop. End of stream and errors disconnect the peer; IPC_MSG_RESCHEDULE just waits for the next
// readiness.
void IPCRead(IPCThread *thread)
{
   IPCState *st = IPCState_();
   for (;;) {
      int result = IPC_MSG_ERROR;
      IPCMessage *msg = thread->connection->transport->read(thread, &result);
      if (msg == NULL) {
         if (result != IPC_MSG_RESCHEDULE && !thread->vanished) {
            IPCDisconnect(thread);
         }
         return;
      }
      IPCThread *handle = thread;
      IPCPushThreadHandle(&handle);
      msg->thread = thread;
      RYXfer_ReceiveMessage(msg);
      IPCPopThreadHandle(&handle);
      // The receiver may have disconnected the peer, so look at the pushed handle and not at
      // thread before going round again. With oneAtATime set, later messages may remain in the
      // stage for IPCReadStaged.
      if (st->oneAtATime > 0 || handle == NULL || handle->vanished) {
         return;
      }
   }
}

// Serves bytes that were already taken off a socket, for which poll would not report readiness.
// Handles one peer and returns TRUE straight away, since the delivery may change the table being
// walked; call again until it answers FALSE.
Bool IPCReadStaged(void)
{
   IPCState *st = IPCGetStateOrNull();
   if (st == NULL) {
      return FALSE;
   }
   for (int i = 0; i < st->numThreads - 1; i++) {
      IPCThread *t = st->threads[i];
      if (t == NULL || t->vanished || !t->established || t->connection == NULL ||
          t->connection->transport != &sharedSocketTransport) {
         continue;
      }
      IPCSocketConnection *sc = SocketOf(t->connection);
      if (sc->stagePos < sc->stageLen) {
         IPCRead(t);
         return TRUE;
      }
   }
   return FALSE;
}

void IPCReadPoll(void *thread)
{
   IPCRead((IPCThread *)thread);
}

// hasWritePoll keeps it to one registration per peer, however often a write is cut short.
static void ScheduleWritePoll(IPCThread *thread)
{
   if (thread->hasWritePoll) {
      return;
   }
   IPCConnection *c = thread->connection;
   Poll_Callback(IPC_CS_MAIN_AND_IPC, WRITE_FLAGS, IPCWritePoll, thread, POLL_DEVICE,
                 c->transport->selectable(c), NULL);
   thread->hasWritePoll = TRUE;
}

// Sends what it can now. A full socket leads to a write callback, an empty queue needs nothing,
// and any other result disconnects the peer.
void IPCWrite(IPCThread *thread)
{
   if (thread->vanished) {
      Warning("%s IPCWrite: Ignoring write to vanished thread '%s'\n",
              IPC_GetCurrentThreadName(), thread->threadName);
      return;
   }
   switch (thread->connection->transport->write(thread)) {
   case IPC_MSG_RESCHEDULE:
      ScheduleWritePoll(thread);
      break;
   case IPC_MSG_QUEUE_EMPTY:
      break;
   default:
      IPCDisconnect(thread);
      break;
   }
}

void IPCWritePoll(void *thread)
{
   IPCThread *t = (IPCThread *)thread;
   // The one-shot callback has been used up, so clear the flag first; otherwise ScheduleWritePoll
   // would think one was still pending and the rest of the queue would stall.
   t->hasWritePoll = FALSE;
   IPCWrite(t);
}

// Appends msg to its peer's queue, in order, and tries to send at once. FALSE means the queue went
// over its limit and the peer is being disconnected. TRUE does not promise delivery: the message
// may still be waiting, or the peer may have vanished.
Bool IPCQueueWrite(IPCMessage *msg)
{
   IPCThread *thread = msg->thread;
   ASSERT(IPCThreadCheck(thread));
   IPCState *st = IPCState_();

   msg->next = NULL;
   msg->rwp = 0;
   if (thread->wtail != NULL) {
      thread->wtail->next = msg;
   } else {
      thread->whead = msg;
   }
   thread->wtail = msg;
   thread->numBufferedPackets++;
   thread->numBufferedBytes += IPC_HDR_SIZE + msg->hdr.length;

   if (thread->vanished) {
      return TRUE;
   }
   // A limit of 0 means no limit. The new message is already counted, so with a maximum of 10
   // packets the tenth is accepted and the eleventh disconnects.
   if ((st->maxBufferedPackets != 0 && thread->numBufferedPackets > st->maxBufferedPackets) ||
       (st->maxBufferedBytes != 0 && thread->numBufferedBytes > st->maxBufferedBytes)) {
      Warning("IPC: IPCThread (%s) exceeded write buffer limit: %d packets, %d bytes.\n",
              thread->threadName, (int)thread->numBufferedPackets,
              (int)thread->numBufferedBytes);
      for (IPCMessage *m = thread->whead; m != NULL; m = m->next) {
         char line[256];
         RYXfer_DumpMsg(m, line, sizeof line);
         Warning("IPC: Dumping message for thread %s: %s\n", thread->threadName, line);
      }
      IPC_Disconnect(thread);
      return FALSE;
   }
   IPCWrite(thread);
   return TRUE;
}

// Sends from the head of the queue until it is empty or the socket refuses more. If 50 bytes of a
// 124-byte message go out, rwp becomes 50, numBufferedBytes falls by 50 and the next attempt
// offers the remaining 74. The packet count falls only when a message is complete.
static int IPCSocketWrite(IPCThread *thread)
{
   IPCSocketConnection *sc = SocketOf(thread->connection);
   while (thread->whead != NULL) {
      IPCMessage *msg = thread->whead;
      ASSERT(msg->hdr.magic == IPC_MSG_MAGIC);
      uint32_t total = IPC_HDR_SIZE + msg->hdr.length;
      int n = SSL_Write(sc->ssl, (const char *)&msg->hdr + msg->rwp, total - msg->rwp);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return errno == EAGAIN || errno == EWOULDBLOCK ? IPC_MSG_RESCHEDULE : IPC_MSG_ERROR;
      }
      if (n == 0) {
         return IPC_MSG_EOF;
      }
      msg->rwp += (uint32_t)n;
      thread->numBufferedBytes -= (uint32_t)n;
      if (msg->rwp == total) {
         thread->numBufferedPackets--;
         thread->whead = msg->next;
         // Clear wtail along with whead, or IPCQueueWrite would append to a freed message.
         if (thread->whead == NULL) {
            thread->wtail = NULL;
         }
         IPCFreeMessage(msg);
      }
      if (thread->yieldAfterMessageWrite) {
         sched_yield();
      }
   }
   return IPC_MSG_QUEUE_EMPTY;
}

// Takes the peer out of the poll loop before closing the socket, so no callback can fire on a
// closed descriptor. The connection struct remains, for IPCSocketDestroy to free.
static void IPCSocketDisconnect(IPCThread *thread)
{
   IPCConnection *c = thread->connection;
   IPCSocketConnection *sc = SocketOf(c);
   if (thread->established) {
      Bool removed = Poll_CallbackRemove(IPC_CS_MAIN_AND_IPC, READ_FLAGS, IPCReadPoll, thread,
                                         POLL_DEVICE);
      ASSERT(removed);
   }
   if (thread->hasWritePoll) {
      Bool removed = Poll_CallbackRemove(IPC_CS_MAIN_AND_IPC, WRITE_FLAGS, IPCWritePoll,
                                         thread, POLL_DEVICE);
      ASSERT_BUG(5697, removed);
      thread->hasWritePoll = FALSE;
   }
   if (sc->ssl != NULL) {
      int r = SSL_Shutdown(sc->ssl);
      ASSERT(r == 0);
      sc->ssl = NULL;
   }
   sc->hdr.thread = NULL;
   sc->socketFD = -1;
}

// Makes one pass of poll over the established peers, then runs their callbacks directly. A timeout
// of zero or less does not block.
void IPC_PollIPCLoop(int64_t timeoutUs)
{
   IPCState *st = IPCState_();
   struct Ready {
      IPCThread *thread;
      uint32_t generation;
      short revents;
   };
   /* Kept between passes: a nested wait runs many of them. */
   static std::vector<struct pollfd> fds;
   static std::vector<Ready> peers;
   fds.clear();
   peers.clear();
   for (int i = 0; i < st->numThreads - 1; i++) {
      IPCThread *t = st->threads[i];
      if (t == NULL || t->vanished || !t->established || t->connection == NULL) {
         continue;
      }
      struct pollfd p;
      p.fd = t->connection->transport->selectable(t->connection);
      // Ask for POLLOUT only when data waits: an idle socket is nearly always writable and would
      // end each wait at once.
      p.events = (short)(POLLIN | (t->hasWritePoll ? POLLOUT : 0));
      p.revents = 0;
      fds.push_back(p);
      peers.push_back(Ready{t, t->generation, 0});
   }
   // Rounds up, so 1 us waits 1 ms and 1500 us waits 2 ms; rounding down would turn short waits
   // into a busy loop.
   int timeoutMs = timeoutUs <= 0 ? 0 : (int)((timeoutUs + 999) / 1000);
   int n = poll(fds.empty() ? NULL : fds.data(), fds.size(), timeoutMs);
   // An interrupted poll is treated like a timeout, leaving it to the caller to decide on another
   // pass.
   if (n <= 0) {
      return;
   }
   for (size_t i = 0; i < fds.size(); i++) {
      peers[i].revents = fds[i].revents;
   }
   /* Callbacks may run a nested pass that reuses the vectors. */
   Ready ready[IPC_MAX_PEERS];
   int nReady = 0;
   for (const Ready &r : peers) {
      if (r.revents != 0 && nReady < IPC_MAX_PEERS) {
         ready[nReady++] = r;
      }
   }
   for (int k = 0; k < nReady; k++) {
      const Ready &r = ready[k];
      IPCThread *t = r.thread;
      if (r.revents == 0) {
         continue;
      }
      /* A callback before this one may have freed or reused the record. */
      if (!t->inUse || t->generation != r.generation || t->vanished) {
         continue;
      }
      if ((r.revents & POLLOUT) != 0 && t->hasWritePoll) {
         // The callback is run by hand here, so its registration must go first. IPCWritePoll
         // clears hasWritePoll and may register anew, which would leave two for one peer.
         Poll_CallbackRemove(IPC_CS_MAIN_AND_IPC, WRITE_FLAGS, IPCWritePoll, t, POLL_DEVICE);
         IPCWritePoll(t);
         // The write may have disconnected the peer, so repeat the check before reading from it.
         if (!t->inUse || t->generation != r.generation || t->vanished) {
            continue;
         }
      }
      // Hang-ups and errors go to the reader too, which drains remaining data and then meets the
      // end of stream or error that disconnects the peer.
      if ((r.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
         IPCReadPoll(t);
      }
   }
}

/*
 * The stream pipe: ITarnPipe on a connected descriptor or SSL socket,
 * driven without blocking through the overlapped layer and framed by the
 * pipe buffer.  Reading stops once a whole message is buffered; further
 * bytes wait in the socket until that message is consumed.
 */

#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>

#include "misc/panic.h"
#include "ssl/ssl.h"
#include "tarncnx/tarncnx.h"
#include "user/log.h"

// Keeps a read buffer, a write buffer and a set of state flags for a connection and moves bytes
// between the buffers and the device. Outgoing strings collect in the write buffer until a flush
// ends the message and starts sending; what the device does not take at once is carried on by
// later ProcessIO calls, which also fill the read buffer. Strings can be added only while the pipe
// is write-ready and taken out only while it is read-ready. The broken flag is never cleared, and
// no device I/O is started once it is set.
#define RAW_READ_SIZE 4096
#define FLUSH_WAIT_MS 180000

typedef struct TarnPipeStreams {
   // Must stay the first member: Streams() casts the ITarnPipe pointer straight to this struct,
   // which works only while both share one address.
   ITarnPipe table;
   // Starts at 0, so the creator has to call AddRef before a Release is allowed; the return to 0
   // frees the pipe.
   int refCount;
   OvlPipe *ovl;
   uint32_t ioState;
   // Tells ProcessIO whether to ask after a read already under way or to start a new one.
   Bool hasPendingRead;
   // Held in the struct and not in a local, because a pending read finishes in a later ProcessIO
   // call and fills the memory given at its start.
   uint8_t rawReadBuf[RAW_READ_SIZE];
   TarnPipeBuf *readBuf;
   TarnPipeBuf *writeBuf;
} TarnPipeStreams;

static TarnPipeStreams *
Streams(ITarnPipe *p)
{
   return (TarnPipeStreams *)p;
}

// Common end of a failed transfer: it marks the pipe broken and returns the code chosen by the
// caller. End of file and a platform error on a read therefore both come back as
// TARN_E_PIPE_READ_FAILED and differ only in what is logged.
static TarnRet
StreamsOvlError(TarnPipeStreams *ps, OvlStatus status, TarnRet code, const char *what)
{
   if (status == OVL_STATUS_EOF) {
      Log("tarnPipe_Streams %s: OVL_STATUS_EOF\n", what);
   } else if (status == OVL_STATUS_PLATFORM_ERROR) {
      Warning("tarnPipe_Streams: %s\n", what);
   } else {
      NOT_IMPLEMENTED();
   }
   ps->ioState |= TARN_PIPE_BROKEN;
   return code;
}

static void
StreamsFree(TarnPipeStreams *ps)
{
   // NULL if construction failed before the overlapped pipe existed. The device is then left
   // alone, which keeps it with the caller, and there is no Ovl_Init of this pipe to balance.
   if (ps->ovl != NULL) {
      Ovl_DestroyPipe(ps->ovl);
      Ovl_Shutdown();
   }
   TarnPipeBuf_Free(ps->readBuf);
   TarnPipeBuf_Free(ps->writeBuf);
   free(ps);
}

static void
StreamsAddRef(ITarnPipe *p)
{
   Streams(p)->refCount++;
}

static void
StreamsRelease(ITarnPipe *p)
{
   TarnPipeStreams *ps = Streams(p);
   ASSERT(ps->refCount > 0);
   if (--ps->refCount == 0) {
      StreamsFree(ps);
   }
}

static TarnRet
StreamsWriteStr(ITarnPipe *p, const char *str)
{
   TarnPipeStreams *ps = Streams(p);
   // While a write is in flight the buffer still holds the bytes being sent, so new strings are
   // refused until it has drained.
   if (!(ps->ioState & TARN_PIPE_WRITE_READY) || (ps->ioState & TARN_PIPE_BROKEN)) {
      return TARN_E_PIPE_WOULD_BLOCK;
   }
   TarnRet ret = TarnPipeBuf_WriteStr(ps->writeBuf, str);
   if (ret < 0) {
      ps->ioState |= TARN_PIPE_BROKEN;
   }
   return ret;
}

/* Writes from the write buffer until done or the layer reports a status. */
static TarnRet
StreamsSendMore(TarnPipeStreams *ps, const char *what)
{
   for (;;) {
      uint32_t left = TarnPipeBuf_GetSize(ps->writeBuf);
      if (left == 0) {
         ps->ioState |= TARN_PIPE_WRITE_READY;
         (void)TarnPipeBuf_Reset(ps->writeBuf, 0, 0);
         return 0;
      }
      uint32_t count = 0;
      OvlStatus st = Ovl_StartIo(ps->ovl, OVL_IOTYPE_WRITE,
                                 (void *)TarnPipeBuf_GetData(ps->writeBuf), left, &count);
      if (st == OVL_STATUS_SUCCESS) {
         // The device may take fewer bytes than offered: with 10 left and 6 taken, the next turn
         // offers the remaining 4.
         TarnPipeBuf_Consume(ps->writeBuf, count);
         continue;
      }
      // The cleared flag is also how ProcessIO knows that a write is waiting to be completed.
      ps->ioState &= ~TARN_PIPE_WRITE_READY;
      if (st == OVL_STATUS_IO_PENDING) {
         // 0 stands for both finished and still under way; only TARN_PIPE_WRITE_READY tells them
         // apart.
         return 0;
      }
      return StreamsOvlError(ps, st, TARN_E_PIPE_WRITE_FAILED, what);
   }
}

static TarnRet StreamsBlockTimeout(ITarnPipe *p, TarnPipeWait wait, uint32_t ms);

static TarnRet
StreamsFlush(ITarnPipe *p, TarnPipeWait wait)
{
   TarnPipeStreams *ps = Streams(p);
   // With nothing written there is no message to end, so even TARN_PIPE_WAIT_RECV returns at once
   // without waiting for a reply.
   if (TarnPipeBuf_IsEmpty(ps->writeBuf)) {
      return 0;
   }
   if (!(ps->ioState & TARN_PIPE_WRITE_READY) || (ps->ioState & TARN_PIPE_BROKEN)) {
      return TARN_E_PIPE_WOULD_BLOCK;
   }
   TarnRet ret = TarnPipeBuf_EndMessage(ps->writeBuf);
   if (ret < 0) {
      ps->ioState |= TARN_PIPE_BROKEN;
      return ret;
   }
   ASSERT_BUG(37491, TarnPipeBuf_GetSize(ps->writeBuf) > 0);
   ret = StreamsSendMore(ps, "Couldn't initiate write");
   if (ret < 0) {
      return ret;
   }
   switch (wait) {
   case TARN_PIPE_WAIT_NONE:
      return 0;
   case TARN_PIPE_WAIT_SEND:
      return StreamsBlockTimeout(p, TARN_PIPE_WAIT_SEND, FLUSH_WAIT_MS);
   case TARN_PIPE_WAIT_RECV:
      // The request has to be out before a reply can be expected. Each wait has its own limit, so
      // this case may take up to 2 * 180000 ms.
      ret = StreamsBlockTimeout(p, TARN_PIPE_WAIT_SEND, FLUSH_WAIT_MS);
      return ret < 0 ? ret : StreamsBlockTimeout(p, TARN_PIPE_WAIT_RECV, FLUSH_WAIT_MS);
   default:
      NOT_IMPLEMENTED();
   }
}

static TarnRet
StreamsBlockTimeout(ITarnPipe *p, TarnPipeWait wait, uint32_t ms)
{
   return TarnPipe_BlockTimeoutGeneric(p, wait, ms);
}

static TarnRet
StreamsBlock(ITarnPipe *p, TarnPipeWait wait)
{
   return StreamsBlockTimeout(p, wait, TARN_PIPE_NO_TIMEOUT);
}

static uint32_t
StreamsGetIoState(ITarnPipe *p)
{
   return Streams(p)->ioState;
}

// Carries the buffer's result over to the flags. TARN_E_BUFFER_TOO_SMALL leaves them alone, so the
// pipe stays readable for another try with more room, while other errors break it. A result of 1
// means nothing more is readable until ProcessIO has buffered another message.
static TarnRet
StreamsAfterRead(TarnPipeStreams *ps, TarnRet ret)
{
   if (ret < 0 && ret != TARN_E_BUFFER_TOO_SMALL) {
      ps->ioState |= TARN_PIPE_BROKEN;
      ps->ioState &= ~TARN_PIPE_READ_READY;
   } else if (ret == 1) {
      ps->ioState &= ~TARN_PIPE_READ_READY;
   }
   return ret;
}

static TarnRet
StreamsReadStr(ITarnPipe *p, char *buf, size_t size)
{
   TarnPipeStreams *ps = Streams(p);
   if (!(ps->ioState & TARN_PIPE_READ_READY)) {
      return TARN_E_PIPE_WOULD_BLOCK;
   }
   return StreamsAfterRead(ps, TarnPipeBuf_ReadStr(ps->readBuf, buf, size));
}

static TarnRet
StreamsAllocReadStr(ITarnPipe *p, MemPool *mp, char **out)
{
   TarnPipeStreams *ps = Streams(p);
   if (!(ps->ioState & TARN_PIPE_READ_READY)) {
      *out = NULL;
      return TARN_E_PIPE_WOULD_BLOCK;
   }
   return StreamsAfterRead(ps, TarnPipeBuf_AllocReadStr(ps->readBuf, mp, out));
}

static int
StreamsGetEvent(ITarnPipe *p, TarnPipeEvent event)
{
   int ev;
   // Event 0 selects the read side and any other value the write side.
   if (Ovl_GetCompletionEvent(Streams(p)->ovl,
                              event != 0 ? OVL_IOTYPE_WRITE : OVL_IOTYPE_READ,
                              &ev) != OVL_STATUS_SUCCESS) {
      return -1;
   }
   return ev;
}

static TarnRet
StreamsProcessIO(ITarnPipe *p)
{
   TarnPipeStreams *ps = Streams(p);
   Bool moved = FALSE;

   if (ps->ioState & TARN_PIPE_BROKEN) {
      return TARN_E_PIPE_BROKEN;
   }
   // A message longer than RAW_READ_SIZE takes several turns: 10000 bytes need at least three
   // reads. The loop also ends when the device has nothing more to give for now.
   while (!TarnPipeBuf_HasMessage(ps->readBuf)) {
      uint32_t count = 0;
      OvlStatus st = ps->hasPendingRead
                        ? Ovl_CheckIoCompletion(ps->ovl, OVL_IOTYPE_READ, &count)
                        : Ovl_StartIo(ps->ovl, OVL_IOTYPE_READ, ps->rawReadBuf,
                                      RAW_READ_SIZE, &count);
      if (st == OVL_STATUS_IO_PENDING) {
         ps->hasPendingRead = TRUE;
         break;
      }
      ps->hasPendingRead = FALSE;
      if (st != OVL_STATUS_SUCCESS) {
         return StreamsOvlError(ps, st, TARN_E_PIPE_READ_FAILED, "Couldn't read");
      }
      moved = TRUE;
      TarnRet ret = TarnPipeBuf_PutRaw(ps->readBuf, ps->rawReadBuf, count);
      if (ret < 0) {
         ps->ioState |= TARN_PIPE_BROKEN;
         return ret;
      }
   }
   if (TarnPipeBuf_HasMessage(ps->readBuf)) {
      ps->ioState |= TARN_PIPE_READ_READY;
   }

   // Without the flag a write is pending. The bytes it has moved must be consumed first, or
   // StreamsSendMore would send them a second time.
   if (!(ps->ioState & TARN_PIPE_WRITE_READY)) {
      uint32_t count = 0;
      OvlStatus st = Ovl_CheckIoCompletion(ps->ovl, OVL_IOTYPE_WRITE, &count);
      if (st == OVL_STATUS_SUCCESS) {
         moved = TRUE;
         TarnPipeBuf_Consume(ps->writeBuf, count);
         TarnRet ret = StreamsSendMore(ps, "Couldn't complete write");
         if (ret < 0) {
            return ret;
         }
      } else if (st != OVL_STATUS_IO_PENDING) {
         return StreamsOvlError(ps, st, TARN_E_PIPE_WRITE_FAILED, "Couldn't complete write");
      }
   }
   // 1 reports that neither direction moved, so the caller can wait for an event before calling
   // again.
   return moved ? 0 : 1;
}

// Filled by position, so the order must match the function pointers in ITarnPipe; a swapped pair
// would send calls to the wrong function.
static const ITarnPipe streamsTable = {
   StreamsAddRef,
   StreamsRelease,
   StreamsWriteStr,
   StreamsFlush,
   StreamsBlock,
   StreamsBlockTimeout,
   StreamsGetIoState,
   StreamsReadStr,
   StreamsAllocReadStr,
   StreamsGetEvent,
   StreamsProcessIO,
};

ITarnPipe *
TarnPipe_AllocOnStreams(void *device, Bool isSSL)
{
   TarnPipeStreams *ps = (TarnPipeStreams *)calloc(1, sizeof *ps);
   if (ps == NULL) {
      return NULL;
   }
   ps->readBuf = TarnPipeBuf_New(FALSE, FALSE);
   ps->writeBuf = TarnPipeBuf_New(TRUE, FALSE);
   if (ps->readBuf == NULL || ps->writeBuf == NULL) {
      StreamsFree(ps);
      return NULL;
   }
   OvlHandle h;
   if (isSSL) {
      h.sslSock = device;
   } else {
      h.fd = (int)(intptr_t)device;
      /* The pipe never waits inside read() or write(): readiness comes from the poll. */
      int fl = fcntl(h.fd, F_GETFL);
      // O_NONBLOCK is added to the flags already set, and written only if it is missing.
      if (fl < 0 || (!(fl & O_NONBLOCK) && fcntl(h.fd, F_SETFL, fl | O_NONBLOCK) < 0)) {
         Warning("tarnPipe_Streams: cannot make descriptor %d non-blocking\n", h.fd);
         StreamsFree(ps);
         return NULL;
      }
   }
   // Has to come before Ovl_CreatePipe, which refuses to work while the layer is not initialised.
   Ovl_Init();
   if (Ovl_CreatePipe(h, isSSL ? OVL_DEVTYPE_SSL_SOCKET : OVL_DEVTYPE_PIPE, &ps->ovl) !=
       OVL_STATUS_SUCCESS) {
      // With ovl NULL, StreamsFree skips its own destroy and shutdown, so the Ovl_Init above is
      // undone exactly once.
      ps->ovl = NULL;
      Ovl_Shutdown();
      StreamsFree(ps);
      return NULL;
   }
   // Nothing is in flight yet, so the first string can be written without a ProcessIO call.
   ps->ioState = TARN_PIPE_WRITE_READY;
   ps->table = streamsTable;
   return &ps->table;
}

ITarnPipe *
TarnPipe_AllocOnFd(int fd)
{
   return TarnPipe_AllocOnStreams((void *)(intptr_t)fd, FALSE);
}

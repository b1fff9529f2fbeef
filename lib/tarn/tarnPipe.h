/*
 * Tarn pipes: message transports between two databases.
 *
 * A pipe carries whole messages, each a sequence of NUL-free strings, in
 * both directions without blocking the caller's poll loop.  ITarnPipe is
 * the transport (the stream pipe over a socket is its implementation);
 * ITarnPipe2 is what connections use: it adds poll registration and
 * remembers written but unflushed data.  TarnPipe2_AllocOnPipe adapts one
 * to the other.  Both are tables of operations that start their object, so
 * a pipe is passed around as a pointer to its table.
 *
 * TarnPipeBuf is one direction of a pipe's byte stream: "%x " length
 * header, the string's bytes, and one NUL per message; optionally deflated.
 */

#ifndef TARN_PIPE_H
#define TARN_PIPE_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"
#include "mempool/mempool.h"

typedef int32_t TarnRet;
typedef struct ITarnPoll ITarnPoll;

typedef enum TarnPipeWait {
   TARN_PIPE_WAIT_NONE = 0,
   TARN_PIPE_WAIT_SEND = 1,  /* until everything written has left the pipe */
   TARN_PIPE_WAIT_RECV = 2,  /* until a whole message can be read */
} TarnPipeWait;

typedef enum TarnPipeEvent {
   TARN_PIPE_EVENT_READ = 0,
   TARN_PIPE_EVENT_WRITE = 1,
} TarnPipeEvent;

/* Protocol version carried by a connection. */
typedef struct TarnPipeVersion {
   uint32_t major;
   uint32_t minor;
} TarnPipeVersion;

/* State bits of an ITarnPipe (GetIoState). A new pipe is WRITE_READY only. */
#define TARN_PIPE_READ_READY   0x1  /* a whole message is buffered, unconsumed */
#define TARN_PIPE_WRITE_READY  0x2  /* no write in progress */
#define TARN_PIPE_BROKEN       0x4  /* failed for good */
/* Extra bits of an ITarnPipe2 (GetState). */
#define TARN_PIPE2_UNFLUSHED   0x8  /* a string was written since the last flush */
#define TARN_PIPE2_READ_CB     0x10 /* a read-ready callback is registered */
#define TARN_PIPE2_WRITE_CB    0x20 /* a write-ready callback is registered */

#define TARN_PIPE_NO_TIMEOUT   0xFFFFFFFFu

typedef struct ITarnPipe ITarnPipe;

/*
 * The transport.  Contract kept by every implementation:
 * - WriteStr/Flush give -26 without WRITE_READY; ReadStr/AllocReadStr give
 *   -26 without READ_READY.
 * - Strings come back whole in order; a buffer too small for a string and
 *   its terminator gives -23 and leaves the string unconsumed.
 * - ReadStr returns 1 when the string ended the message and no other whole
 *   message is buffered (READ_READY is then cleared), else 0.
 * - Any transport or framing failure sets BROKEN and is returned; a broken
 *   pipe's ProcessIO returns -14.
 * - Flush(NONE) never blocks; ProcessIO never blocks and returns 0 on
 *   progress, 1 when nothing moved.
 */
struct ITarnPipe {
   void (*AddRef)(ITarnPipe *pipe);
   void (*Release)(ITarnPipe *pipe);
   TarnRet (*WriteStr)(ITarnPipe *pipe, const char *str);
   TarnRet (*Flush)(ITarnPipe *pipe, TarnPipeWait wait);
   TarnRet (*Block)(ITarnPipe *pipe, TarnPipeWait wait);
   TarnRet (*BlockTimeout)(ITarnPipe *pipe, TarnPipeWait wait, uint32_t timeoutMs);
   uint32_t (*GetIoState)(ITarnPipe *pipe);
   TarnRet (*ReadStr)(ITarnPipe *pipe, char *buf, size_t bufSize);
   /* Pool Malloc(len + 1); the empty string is returned as NULL. */
   TarnRet (*AllocReadStr)(ITarnPipe *pipe, MemPool *mp, char **str);
   int (*GetEvent)(ITarnPipe *pipe, TarnPipeEvent event);
   TarnRet (*ProcessIO)(ITarnPipe *pipe);
};

typedef void (*TarnPipeCbFn)(void *cbData);

typedef struct ITarnPipe2 ITarnPipe2;

struct ITarnPipe2 {
   void (*AddRef)(ITarnPipe2 *pipe);
   void (*Release)(ITarnPipe2 *pipe);
   TarnRet (*WriteStr)(ITarnPipe2 *pipe, const char *str);
   TarnRet (*ReadStr)(ITarnPipe2 *pipe, char *buf, size_t bufSize);
   TarnRet (*AllocReadStr)(ITarnPipe2 *pipe, MemPool *mp, char **str);
   /* Flush and wait until sent. */
   TarnRet (*FlushWait)(ITarnPipe2 *pipe, uint32_t timeoutMs);
   /* Wait until a whole message is readable. */
   TarnRet (*WaitRecv)(ITarnPipe2 *pipe, uint32_t timeoutMs);
   /* 0: the flush completed at once; 1: cb is registered for write-ready. */
   TarnRet (*RegisterWriteReady)(ITarnPipe2 *pipe, TarnPipeCbFn cb, void *cbData);
   /* 0: a message is readable already; 1: cb is registered for read-ready. */
   TarnRet (*RegisterReadReady)(ITarnPipe2 *pipe, TarnPipeCbFn cb, void *cbData);
   /* which: 0 write side, 1 read side.  0 that side is ready, 1 not yet. */
   TarnRet (*ProcessEvent)(ITarnPipe2 *pipe, int which);
   TarnRet (*FinishWrite)(ITarnPipe2 *pipe, uint32_t timeoutMs);
   uint32_t (*GetState)(ITarnPipe2 *pipe);
};

/*
 * Adapter implementing ITarnPipe2 over pipe and poll; holds one reference
 * on each.  Returned with reference count 0 (the caller adds the first),
 * NULL when memory is short.
 */
ITarnPipe2 *TarnPipe2_AllocOnPipe(ITarnPipe *pipe, ITarnPoll *poll);

/*
 * BlockTimeout as every pipe implements it, over the pipe's own GetIoState,
 * GetEvent and ProcessIO: waits in 100 ms polls; the limit bounds the time
 * without progress (-41), 0xFFFFFFFF is none.
 */
TarnRet TarnPipe_BlockTimeoutGeneric(ITarnPipe *pipe, TarnPipeWait wait,
                                     uint32_t timeoutMs);


/* Pipe buffer. */

typedef struct TarnPipeBuf TarnPipeBuf;

/*
 * Largest message (and so string) either side handles: a longer length
 * header, or that many bytes without an end-of-message mark, is -32.
 */
#define TARN_PIPEBUF_MAX_MSG (64u * 1024 * 1024)

TarnPipeBuf *TarnPipeBuf_New(Bool isWrite, Bool isZipped);
void TarnPipeBuf_Free(TarnPipeBuf *pb);

/* Write side: 0, -7 or -31.  NULL is the empty string. */
TarnRet TarnPipeBuf_WriteStr(TarnPipeBuf *pb, const char *str);
TarnRet TarnPipeBuf_EndMessage(TarnPipeBuf *pb);

/*
 * Read side: the next string of the buffered message into dst (terminated).
 * 0 more strings follow or another whole message is buffered, 1 the
 * message ended and no other whole message is buffered; -23 dst too small
 * (nothing consumed); -32 malformed or truncated framing.
 */
TarnRet TarnPipeBuf_ReadStr(TarnPipeBuf *pb, char *dst, size_t dstSize);
/* As ReadStr into pool memory; the empty string gives *str = NULL. */
TarnRet TarnPipeBuf_AllocReadStr(TarnPipeBuf *pb, MemPool *mp, char **str);
/* Feed received bytes: 0 a whole message is buffered, 1 more needed, <0 error. */
TarnRet TarnPipeBuf_PutRaw(TarnPipeBuf *pb, const void *bytes, size_t n);

Bool TarnPipeBuf_Reset(TarnPipeBuf *pb, uint32_t pos, uint32_t usedSize);
/* What is left to send: from pos to usedSize. */
const uint8_t *TarnPipeBuf_GetData(const TarnPipeBuf *pb);
uint32_t TarnPipeBuf_GetSize(const TarnPipeBuf *pb);
void TarnPipeBuf_Consume(TarnPipeBuf *pb, uint32_t n);
Bool TarnPipeBuf_IsEmpty(const TarnPipeBuf *pb);
/* TRUE when a whole message is buffered (read side). */
Bool TarnPipeBuf_HasMessage(const TarnPipeBuf *pb);
/* Bytes allocated (for tests of the sizing rule). */
uint32_t TarnPipeBuf_GetAllocSize(const TarnPipeBuf *pb);
/* Block size the sizing rule picks for want bytes. */
uint32_t TarnPipeBuf_SizeFor(uint32_t want);


/* Command module: executes the command entries under /db/info/cmd/##/. */

typedef struct TarnCtx TarnCtx;
typedef struct TarnCmdMod TarnCmdMod;

/*
 * Starts serving the command array of ctx's database on poll, acting with
 * a clone of ctx (and its user).  -5 when a module already serves it.
 */
TarnRet TarnCmdMod_AllocCmdMod(TarnCtx *ctx, ITarnPoll *poll, TarnCmdMod **mod);
/* NULL allowed; /db/info/cmdEnabled is left as it is. */
void TarnCmdMod_FreeCmdMod(TarnCmdMod *mod);

#endif

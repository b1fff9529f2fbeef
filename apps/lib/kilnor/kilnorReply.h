/*
 * The reply reader of a VM's control socket.  It always waits for a fixed
 * number of bytes: a 43-byte reply header, then the body that header
 * announces.  A whole reply is matched by its cookie against the running
 * asynchronous operations, handed to the VM's reply hook and completes its
 * operation with the reply's error code; a reply for no running operation
 * is read and dropped, a malformed header is skipped.
 *
 * A body above KILNOR_REPLY_MAX_BODY cannot come from a sound peer: the
 * reader completes its operation with KILNOR_INVALID_MESSAGE_BODY and gives
 * the socket up.  The body of an error reply is read and dropped, so it is
 * never taken for the next header.
 *
 * Everything runs on the thread that runs the socket's poll loop.
 */
#ifndef QARSEN_KILNOR_KILNORREPLY_H
#define QARSEN_KILNOR_KILNORREPLY_H

#include <stdint.h>

#include "kilnor/kilnorInt.h"
#include "kilnorMsg/kilnorMsg.h"

typedef struct AsyncSocket AsyncSocket;
struct KilnorAsyncOp;

#define KILNOR_REPLY_MAX_BODY (16u * 1024 * 1024)

/* The receive area of a control socket, part of a VM's private record. */
typedef struct KilnorReplyState {
   AsyncSocket *controlSocket;      /* null when not connected */
   KilnorHandleRecord *record;      /* the VM's handle record; locked to close; may be null */
   uint8_t replyHeader[KILNOR_MSG_REPLY_HEADER_SIZE];
   Bool expectHeader;
   uint8_t *replyBuffer;            /* header and body of the reply being read */
   uint32_t replyBufferSize;
   uint8_t *replyBody;              /* replyBuffer + 43; null while no body is held */
   uint32_t replyBodyLength;
} KilnorReplyState;

/*
 * What the reader calls in the parts built on it; null slots keep the
 * defaults noted.
 */
typedef struct KilnorReplyHooks {
   /* The running operation whose id is cookie, or null (default: none runs). */
   struct KilnorAsyncOp *(*findRunning)(uint32_t cookie);
   /* Completes a running operation (default: nothing). */
   void (*complete)(KilnorError code, struct KilnorAsyncOp *op);
   /*
    * The VM's state update for a reply (default: none); reply is the header,
    * followed by the body when one was read.  Setting *outClose gives the
    * control socket up.
    */
   void (*onReply)(KilnorReplyState *state, struct KilnorAsyncOp *op, const uint8_t *reply,
                   Bool *outClose);
   /* The receive state of a VM record, to clear a working copy's shared socket. */
   KilnorReplyState *(*stateOfRecord)(KilnorHandleRecord *rec);
   /*
    * Gives state's control socket up: closes it, forgets it wherever it is
    * kept and ends what still waits for a reply on it (default: the reader
    * closes it and forgets it in state and a working copy's state).
    */
   void (*giveUp)(KilnorReplyState *state);
} KilnorReplyHooks;

/* Installs hooks (copied); null restores the defaults. */
void KilnorReply_SetHooks(const KilnorReplyHooks *hooks);
/* The hooks installed now. */
KilnorReplyHooks KilnorReply_GetHooks(void);

/* Marks state as waiting for a header and asks for its 43 bytes; FALSE when the socket refuses. */
Bool KilnorReply_Start(KilnorReplyState *state);
/* Frees a partly read reply (the VM's record is being freed). */
void KilnorReply_FreeBuffer(KilnorReplyState *state);

/* The receive callback of AsyncSocket_Recv; vm is the KilnorReplyState. */
void KilnorVM_OnControlSocketData(void *data, int length, AsyncSocket *socket, void *vm);

#endif

/*
 * The reply reader of a VM's control socket.  State machine: expectHeader
 * set means the 43 bytes in replyHeader just arrived; clear means the body
 * of the reply in replyBuffer just arrived.  Every path ends by asking for
 * the next header, except when the socket was given up.
 */
#include "kilnor/kilnorReply.h"

#include <stdlib.h>
#include <string.h>

#include "asyncsocket/asyncsocket.h"
#include "misc/panic.h"
#include "misc/util.h"

static KilnorReplyHooks replyHooks;

/* Where bytes of a socket that no VM reads any more go. */
static uint8_t discardBuffer[2];

void
KilnorReply_SetHooks(const KilnorReplyHooks *hooks)
{
   if (hooks != NULL) {
      replyHooks = *hooks;
   } else {
      memset(&replyHooks, 0, sizeof replyHooks);
   }
}

KilnorReplyHooks
KilnorReply_GetHooks(void)
{
   return replyHooks;
}

void
KilnorReply_FreeBuffer(KilnorReplyState *state)
{
   free(state->replyBuffer);
   state->replyBuffer = NULL;
   state->replyBufferSize = 0;
   state->replyBody = NULL;
   state->replyBodyLength = 0;
}

/* Step back to waiting for a header and ask for it. */
static Bool
AskHeader(KilnorReplyState *state, AsyncSocket *socket)
{
   KilnorReply_FreeBuffer(state);
   state->expectHeader = TRUE;
   return AsyncSocket_Recv(socket, state->replyHeader, KILNOR_MSG_REPLY_HEADER_SIZE,
                           KilnorVM_OnControlSocketData, state) == ASOCKERR_SUCCESS;
}

Bool
KilnorReply_Start(KilnorReplyState *state)
{
   return AskHeader(state, state->controlSocket);
}

/* Closes the control socket under the VM's lock and forgets it, in a sharing working copy too. */
static void
CloseControlSocket(KilnorReplyState *state, AsyncSocket *socket)
{
   if (AsyncSocket_GetState(socket) == ASOCK_STATE_CLOSED) {
      return;
   }
   ASSERT(socket == state->controlSocket);
   if (replyHooks.giveUp != NULL) {
      replyHooks.giveUp(state);
      return;
   }
   KilnorHandleRecord *rec = state->record;
   if (rec != NULL) {
      KILNOR_LOCK(rec);
   }
   AsyncSocket_Close(socket);
   state->controlSocket = NULL;
   if (rec != NULL && rec->workingCopy != NULL && replyHooks.stateOfRecord != NULL) {
      KilnorReplyState *copy = replyHooks.stateOfRecord(rec->workingCopy);
      if (copy != NULL && copy->controlSocket == socket) {
         copy->controlSocket = NULL;
      }
   }
   if (rec != NULL) {
      KILNOR_UNLOCK(rec);
   }
}

static struct KilnorAsyncOp *
FindRunning(const uint8_t *header)
{
   if (replyHooks.findRunning == NULL) {
      return NULL;
   }
   return replyHooks.findRunning(KilnorMsg_Get32(header, KILNOR_MSG_REP_OFF_COOKIE));
}

static void
Complete(KilnorError code, struct KilnorAsyncOp *op)
{
   if (replyHooks.complete != NULL) {
      replyHooks.complete(code, op);
   }
}

/* A whole reply is in: hand it on.  TRUE when the socket is to be given up. */
static Bool
Dispatch(KilnorReplyState *state, const uint8_t *reply)
{
   KilnorError code = (KilnorError)KilnorMsg_Get32(reply, KILNOR_MSG_REP_OFF_ERROR);
   if (code != KILNOR_OK) {
      /* The body of an error reply was only read to keep the stream in step. */
      state->replyBody = NULL;
      state->replyBodyLength = 0;
   }
   struct KilnorAsyncOp *op = FindRunning(reply);
   Bool close = FALSE;
   if (op != NULL) {
      if (replyHooks.onReply != NULL) {
         replyHooks.onReply(state, op, reply, &close);
      }
      Complete(code, op);
   }
   return close;
}

/* Drains a socket that no VM reads any more; the socket layer wants a receive armed. */
static void
Discard(AsyncSocket *socket)
{
   AsyncSocket_Recv(socket, discardBuffer, sizeof discardBuffer, KilnorVM_OnControlSocketData,
                    NULL);
}

/* The state no longer reads socket: a hook or completion closed or replaced it. */
static Bool
LostSocket(KilnorReplyState *state, AsyncSocket *socket)
{
   if (state->controlSocket == socket) {
      return FALSE;
   }
   if (AsyncSocket_GetState(socket) != ASOCK_STATE_CLOSED) {
      Discard(socket);
   }
   return TRUE;
}

void
KilnorVM_OnControlSocketData(void *data, int length, AsyncSocket *socket, void *vm)
{
   (void)length;
   if (vm == NULL || data == discardBuffer) {
      Discard(socket);
      return;
   }
   KilnorReplyState *state = (KilnorReplyState *)vm;
   Bool close = FALSE;

   if (state->expectHeader) {
      const uint8_t *header = state->replyHeader;
      if (KilnorMsg_CheckReply(header, KILNOR_MSG_REPLY_HEADER_SIZE) == KILNOR_OK) {
         uint32_t bodyLength = KilnorMsg_Get32(header, KILNOR_MSG_OFF_BODY_LENGTH);
         if (bodyLength > KILNOR_REPLY_MAX_BODY) {
            struct KilnorAsyncOp *op = FindRunning(header);
            if (op != NULL) {
               Complete(KILNOR_INVALID_MESSAGE_BODY, op);
            }
            if (!LostSocket(state, socket)) {
               CloseControlSocket(state, socket);
            }
            return;
         }
         if (bodyLength > 0) {
            KilnorReply_FreeBuffer(state);
            state->replyBufferSize = KILNOR_MSG_REPLY_HEADER_SIZE + bodyLength;
            state->replyBuffer = (uint8_t *)Util_SafeMalloc(state->replyBufferSize);
            memcpy(state->replyBuffer, header, KILNOR_MSG_REPLY_HEADER_SIZE);
            state->replyBody = state->replyBuffer + KILNOR_MSG_REPLY_HEADER_SIZE;
            state->replyBodyLength = bodyLength;
            state->expectHeader = FALSE;
            AsyncSocket_Recv(socket, state->replyBody, (int)bodyLength,
                             KilnorVM_OnControlSocketData, state);
            return;
         }
         close = Dispatch(state, header);
      }
   } else {
      close = Dispatch(state, state->replyBuffer);
   }

   KilnorReply_FreeBuffer(state);
   state->expectHeader = TRUE;
   if (LostSocket(state, socket)) {
      return;
   }
   if (close) {
      CloseControlSocket(state, socket);
      return;
   }
   AskHeader(state, socket);
}

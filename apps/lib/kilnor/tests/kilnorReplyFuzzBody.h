/*
 * One fuzz input through the control-socket reply reader: the bytes come
 * from the peer of a socket pair, which then closes.  Cookies 1 to 3 name
 * running operations; an operation completes at most once and the socket
 * is given up when a reply's value asks for it.  Shared by
 * fuzz/kilnorReply.cc and the seeded-mutation test.
 */
#ifndef QARSEN_KILNOR_TESTS_KILNORREPLYFUZZBODY_H
#define QARSEN_KILNOR_TESTS_KILNORREPLYFUZZBODY_H

#include <glib.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../../../../tests/peers/peerUtil.h"
#include "asyncsocket/asyncsocket.h"
#include "kilnor/kilnorReply.h"
#include "misc/commonState.h"
#include "misc/panic.h"
#include "pollGtk/poll.h"

struct KilnorReplyFuzzOps {
   int running[4];   /* by cookie; 1 while running */
   Bool peerGone;
};

static KilnorReplyFuzzOps *kilnorReplyFuzzOps;

static struct KilnorAsyncOp *
KilnorReplyFuzzFind(uint32_t cookie)
{
   if (cookie >= 1 && cookie <= 3 && kilnorReplyFuzzOps->running[cookie]) {
      return (struct KilnorAsyncOp *)&kilnorReplyFuzzOps->running[cookie];
   }
   return NULL;
}

static void
KilnorReplyFuzzComplete(KilnorError, struct KilnorAsyncOp *op)
{
   int *slot = (int *)op;
   if (*slot != 1) {
      Panic("operation completed twice\n");
   }
   *slot = 0;
}

static void
KilnorReplyFuzzOnReply(KilnorReplyState *state, struct KilnorAsyncOp *, const uint8_t *reply,
                       Bool *outClose)
{
   if (state->replyBody != NULL &&
       state->replyBody != state->replyBuffer + KILNOR_MSG_REPLY_HEADER_SIZE) {
      Panic("body outside the reply buffer\n");
   }
   *outClose = KilnorMsg_Get32(reply, KILNOR_MSG_REP_OFF_VALUE) == 0xc105e;
}

static void
KilnorReplyFuzzOnError(int, AsyncSocket *, void *)
{
   kilnorReplyFuzzOps->peerGone = TRUE;
}

static inline void
KilnorReplyFuzzOne(const uint8_t *data, size_t size)
{
   /* Tests in the same process may have set up (or ended) the common state already. */
   if (CommonState_Get() == NULL) {
      CommonState_Init();
      Poll_InitGtk(NULL);
   }
   if (size > 16384) {
      size = 16384;   /* stays within one socket buffer: the write never blocks */
   }
   int fd = peers::SocketHolding(data, size);
   if (fd < 0) {
      return;
   }

   KilnorReplyFuzzOps ops = {{0, 1, 1, 1}, FALSE};
   kilnorReplyFuzzOps = &ops;
   KilnorReplyHooks saved = KilnorReply_GetHooks();
   KilnorReplyHooks hooks = {KilnorReplyFuzzFind, KilnorReplyFuzzComplete,
                             KilnorReplyFuzzOnReply, NULL, NULL};
   KilnorReply_SetHooks(&hooks);
   KilnorReplyState state = {};
   state.controlSocket = AsyncSocket_AttachToFd(fd, NULL, NULL);
   if (state.controlSocket == NULL) {
      close(fd);
      KilnorReply_SetHooks(&saved);
      kilnorReplyFuzzOps = NULL;
      return;
   }
   AsyncSocket_SetErrorFn(state.controlSocket, KilnorReplyFuzzOnError, NULL);
   KilnorReply_Start(&state);

   for (int64_t end = peers::NowMs() + 2000;
        state.controlSocket != NULL && !ops.peerGone && peers::NowMs() < end;) {
      if (!g_main_context_iteration(NULL, FALSE)) {
         usleep(100);
      }
   }
   if (state.controlSocket != NULL) {
      AsyncSocket_Close(state.controlSocket);
   }
   KilnorReply_FreeBuffer(&state);
   KilnorReply_SetHooks(&saved);
   kilnorReplyFuzzOps = NULL;
}

#endif

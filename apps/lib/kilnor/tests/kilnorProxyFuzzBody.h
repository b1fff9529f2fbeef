/*
 * One fuzz input through the receive loop of a proxied VM: a VM handle is
 * attached to one end of a socket pair, operations 46, 0, 1 and 3 wait
 * with cookies 1 to 4, then the bytes arrive from the other end, which
 * then stops writing.  Every operation must end exactly once and the loop
 * must give the connection up at the end of the bytes.  Shared by
 * fuzz/kilnorProxy.cc and the seeded-mutation test (which runs it with
 * the library started; the fuzz target has no library and polls itself).
 */
#ifndef QARSEN_KILNOR_TESTS_KILNORPROXYFUZZBODY_H
#define QARSEN_KILNOR_TESTS_KILNORPROXYFUZZBODY_H

#include <glib.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "../../../../tests/peers/peerUtil.h"
#include "kilnorFuzzStart.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorProxy.h"
#include "misc/commonState.h"
#include "misc/panic.h"
#include "pollGtk/poll.h"

struct KilnorProxyFuzzState {
   std::atomic<int> tracked{0};
   std::atomic<int> ended[4];
};

static KilnorProxyFuzzState *kilnorProxyFuzzState;
static const int kilnorProxyFuzzTypes[4] = {KILNOR_PROXY_OPEN_VM, KILNOR_VMPOWER_ON,
                                            KILNOR_VMPOWER_OFF, KILNOR_VMPOWER_SUSPEND};

static int
KilnorProxyFuzzSlot(int type)
{
   for (int i = 0; i < 4; i++) {
      if (kilnorProxyFuzzTypes[i] == type) {
         return i;
      }
   }
   Panic("unexpected operation type %d\n", type);
   return 0;
}

static int
KilnorProxyFuzzRun(struct KilnorAsyncOp *op)
{
   if (op->type == KILNOR_PROXY_OPEN_VM) {
      KilnorProxy_TrackOperation(op);
   } else {
      op->words[0] = 0x4;
      KilnorProxy_SendPowerOp(op);
   }
   kilnorProxyFuzzState->tracked++;
   return 0;
}

static void
KilnorProxyFuzzDone(KilnorError, struct KilnorAsyncOp *op, KilnorHandle)
{
   if (kilnorProxyFuzzState->ended[KilnorProxyFuzzSlot(op->type)]++ != 0) {
      Panic("operation ended twice\n");
   }
}

/* Runs the poll loop when nothing else does, else waits for the library's workers. */
static inline void
KilnorProxyFuzzTurn(void)
{
   if (!KilnorAsyncOps_RunsInline() || !g_main_context_iteration(NULL, FALSE)) {
      usleep(200);
   }
}

static inline void
KilnorProxyFuzzOne(const uint8_t *data, size_t size)
{
   KilnorFuzzStartWithoutLibrary(true);
   if (size > 16384) {
      size = 16384;   /* within one socket buffer: the write never blocks */
   }
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) {
      return;
   }
   KilnorProxyFuzzState state;
   for (auto &e : state.ended) {
      e = 0;
   }
   kilnorProxyFuzzState = &state;

   KilnorHandle vm = 0;
   KilnorHandleRecord *rec = KilnorVM_New(NULL, NULL, &vm, NULL);
   if (rec == NULL || KilnorProxy_AttachVM(vm, sv[0]) != KILNOR_OK) {
      Panic("cannot attach the proxied VM\n");
   }
   KilnorAsyncOwner owner = {};
   owner.record = rec;
   for (int type : kilnorProxyFuzzTypes) {
      KilnorAsyncOp *op =
         KilnorAsyncOp_Create(type, KilnorProxyFuzzRun, KilnorProxyFuzzDone, &owner, 0);
      KilnorAsyncOp_Start(op);
   }
   for (int64_t end = peers::NowMs() + 2000; state.tracked < 4 && peers::NowMs() < end;) {
      KilnorProxyFuzzTurn();
   }
   if (size > 0 && write(sv[1], data, size) != (ssize_t)size) {
      Panic("short write to the socket pair\n");
   }
   shutdown(sv[1], SHUT_WR);
   for (int64_t end = peers::NowMs() + 2000;
        KilnorProxy_IsConnected(vm) && peers::NowMs() < end;) {
      KilnorProxyFuzzTurn();
   }
   if (KilnorProxy_IsConnected(vm)) {
      Panic("the connection outlived its bytes\n");
   }
   /* A reply of the wrong kind leaves its operation waiting; it ends here. */
   KilnorAsyncOps_CancelForHandle(vm, NULL);
   for (int64_t end = peers::NowMs() + 2000; peers::NowMs() < end;) {
      int ended = 0;
      for (auto &e : state.ended) {
         ended += e > 0;
      }
      if (ended == 4) {
         break;
      }
      KilnorProxyFuzzTurn();
   }
   for (auto &e : state.ended) {
      if (e != 1) {
         Panic("an operation never ended\n");
      }
   }
   Kilnor_ReleaseHandle(vm);
   close(sv[1]);
   kilnorProxyFuzzState = NULL;
}

#endif

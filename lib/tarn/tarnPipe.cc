/*
 * ITarnPipe2 over an ITarnPipe and a poll object, and the blocking wait
 * every pipe shares.  Poll registrations are dropped by the state check as
 * soon as their condition holds, so each fires only until its direction is
 * ready; the connection layer registers again when it must wait again.
 */

#include <poll.h>
#include <stdlib.h>

#include "misc/panic.h"
#include "tarn/tarn.h"

// Wraps a transport pipe so that a connection can either block on it or have a poll object call
// back when a direction becomes ready. Calls arrive through the operation table, are cast back to
// this struct and go on to the wrapped pipe. The blocking calls and the event handler both move
// data with ProcessIO, then run AdapterCheckState, which compares the pipe's ready bits with the
// stored callbacks. Each direction holds at most one registration, and the first AddRef must come
// before any Release.
typedef struct TarnPipe2OnPipe {
   ITarnPipe2 table;
   ITarnPipe *pipe;
   ITarnPoll *poll;
   Bool unflushed;
   // Non-NULL exactly while a registration is held with the poll object. The same pair is needed
   // again to unregister it.
   TarnPipeCbFn writeCb;
   void *writeCbData;
   TarnPipeCbFn readCb;
   void *readCbData;
   int refCount;
} TarnPipe2OnPipe;

TarnRet
TarnPipe_BlockTimeoutGeneric(ITarnPipe *pipe, TarnPipeWait wait, uint32_t timeoutMs)
{
   uint32_t bit;
   int fd;
   short events;

   switch (wait) {
   case TARN_PIPE_WAIT_NONE:
      return 0;
   case TARN_PIPE_WAIT_SEND:
      bit = TARN_PIPE_WRITE_READY;
      fd = pipe->GetEvent(pipe, TARN_PIPE_EVENT_WRITE);
      events = POLLOUT;
      break;
   case TARN_PIPE_WAIT_RECV:
      bit = TARN_PIPE_READ_READY;
      fd = pipe->GetEvent(pipe, TARN_PIPE_EVENT_READ);
      events = POLLIN;
      break;
   default:
      NOT_REACHED();
   }

   // Timeouts count passes without progress, not elapsed time. With 250, ticks is 2: two idle
   // passes may run and the third returns TARN_E_TIMEOUT. Anything below 100 gives 0, so a pipe
   // that is not ready times out before any I/O is tried.
   uint32_t ticks = timeoutMs / 100;
   uint32_t idle = 0;
   // Readiness is tested before the broken bit, so a wait whose condition already holds succeeds
   // even on a broken pipe.
   while ((pipe->GetIoState(pipe) & bit) == 0) {
      if (pipe->GetIoState(pipe) & TARN_PIPE_BROKEN) {
         return TARN_E_PIPE_BROKEN;
      }
      if (timeoutMs != TARN_PIPE_NO_TIMEOUT && ++idle > ticks) {
         return TARN_E_TIMEOUT;
      }
      if (fd >= 0) {
         struct pollfd pfd = { fd, events, 0 };
         (void)poll(&pfd, 1, 100);
      }
      TarnRet ret = pipe->ProcessIO(pipe);
      if (ret < 0) {
         return ret;
      }
      // Only 0 means data moved. A return of 1 leaves the idle count running.
      if (ret == 0) {
         idle = 0;
      }
   }
   return 0;
}

static TarnPipe2OnPipe *
Adapter(ITarnPipe2 *p)
{
   // Valid only because table is the first member of TarnPipe2OnPipe.
   return (TarnPipe2OnPipe *)p;
}

static TarnRet
AdapterCheckState(TarnPipe2OnPipe *a)
{
   uint32_t st = a->pipe->GetIoState(a->pipe);
   if (a->writeCb != NULL && (st & TARN_PIPE_WRITE_READY)) {
      a->poll->Unregister(a->poll, TARN_POLL_WRITE, a->writeCb, a->writeCbData);
      // Clearing the pointer lets the direction be registered again and keeps AdapterRelease from
      // unregistering it twice.
      a->writeCb = NULL;
      a->writeCbData = NULL;
   }
   if (a->readCb != NULL && (st & TARN_PIPE_READ_READY)) {
      a->poll->Unregister(a->poll, TARN_POLL_READ, a->readCb, a->readCbData);
      a->readCb = NULL;
      a->readCbData = NULL;
   }
   return (st & TARN_PIPE_BROKEN) ? TARN_E_PIPE_BROKEN : 0;
}

static void
AdapterAddRef(ITarnPipe2 *p)
{
   Adapter(p)->refCount++;
}

static void
AdapterRelease(ITarnPipe2 *p)
{
   TarnPipe2OnPipe *a = Adapter(p);
   ASSERT(a->refCount > 0);
   if (--a->refCount > 0) {
      return;
   }
   // Registrations still held must go before the poll reference is dropped and the struct is
   // freed.
   if (a->writeCb != NULL) {
      a->poll->Unregister(a->poll, TARN_POLL_WRITE, a->writeCb, a->writeCbData);
   }
   if (a->readCb != NULL) {
      a->poll->Unregister(a->poll, TARN_POLL_READ, a->readCb, a->readCbData);
   }
   a->pipe->Release(a->pipe);
   a->poll->Release(a->poll);
   free(a);
}

static TarnRet
AdapterWriteStr(ITarnPipe2 *p, const char *str)
{
   TarnPipe2OnPipe *a = Adapter(p);
   TarnRet ret = a->pipe->WriteStr(a->pipe, str);
   if (ret >= 0) {
      a->unflushed = TRUE;
   }
   return ret;
}

static TarnRet
AdapterReadStr(ITarnPipe2 *p, char *buf, size_t bufSize)
{
   TarnPipe2OnPipe *a = Adapter(p);
   return a->pipe->ReadStr(a->pipe, buf, bufSize);
}

static TarnRet
AdapterAllocReadStr(ITarnPipe2 *p, MemPool *mp, char **str)
{
   TarnPipe2OnPipe *a = Adapter(p);
   return a->pipe->AllocReadStr(a->pipe, mp, str);
}

static TarnRet
AdapterFlushWait(ITarnPipe2 *p, uint32_t timeoutMs)
{
   TarnPipe2OnPipe *a = Adapter(p);
   TarnRet ret = a->pipe->Flush(a->pipe, TARN_PIPE_WAIT_NONE);
   if (ret >= 0) {
      ret = a->pipe->BlockTimeout(a->pipe, TARN_PIPE_WAIT_SEND, timeoutMs);
   }
   // After a failed or timed-out wait the unflushed mark stays set.
   if (ret >= 0) {
      a->unflushed = FALSE;
      ret = AdapterCheckState(a);
   }
   return ret;
}

static TarnRet
AdapterWaitRecv(ITarnPipe2 *p, uint32_t timeoutMs)
{
   TarnPipe2OnPipe *a = Adapter(p);
   TarnRet ret = a->pipe->BlockTimeout(a->pipe, TARN_PIPE_WAIT_RECV, timeoutMs);
   // Runs even when the wait failed, since its I/O may have made either direction ready. The
   // wait's own error takes precedence in the result.
   TarnRet st = AdapterCheckState(a);
   return ret < 0 ? ret : st;
}

static TarnRet
AdapterRegisterWriteReady(ITarnPipe2 *p, TarnPipeCbFn cb, void *cbData)
{
   TarnPipe2OnPipe *a = Adapter(p);
   if (cb == NULL) {
      return TARN_E_INVALID_ARG;
   }
   if (a->writeCb != NULL) {
      return TARN_E_IN_PROGRESS;
   }
   TarnRet ret = a->pipe->Flush(a->pipe, TARN_PIPE_WAIT_NONE);
   // The write side must be ready on entry, because Flush refuses to start while an earlier write
   // is in progress.
   ASSERT(ret != TARN_E_PIPE_WOULD_BLOCK);
   if (ret < 0) {
      return ret;
   }
   a->unflushed = FALSE;
   // If the flush finished at once, nothing is registered and cb will not be called.
   if (a->pipe->GetIoState(a->pipe) & TARN_PIPE_WRITE_READY) {
      return 0;
   }
   ret = a->poll->Register(a->poll, TARN_POLL_WRITE, cb, cbData,
                           a->pipe->GetEvent(a->pipe, TARN_PIPE_EVENT_WRITE));
   if (ret < 0) {
      return ret;
   }
   a->writeCb = cb;
   a->writeCbData = cbData;
   return 1;
}

static TarnRet
AdapterRegisterReadReady(ITarnPipe2 *p, TarnPipeCbFn cb, void *cbData)
{
   TarnPipe2OnPipe *a = Adapter(p);
   if (cb == NULL) {
      return TARN_E_INVALID_ARG;
   }
   if (a->readCb != NULL) {
      return TARN_E_IN_PROGRESS;
   }
   // Pulls in input that has already arrived, so a complete message returns 0 instead of waiting
   // for an event.
   TarnRet ret = a->pipe->ProcessIO(a->pipe);
   if (ret < 0) {
      return ret;
   }
   ret = AdapterCheckState(a);
   if (ret < 0) {
      return ret;
   }
   if (a->pipe->GetIoState(a->pipe) & TARN_PIPE_READ_READY) {
      return 0;
   }
   ret = a->poll->Register(a->poll, TARN_POLL_READ, cb, cbData,
                           a->pipe->GetEvent(a->pipe, TARN_PIPE_EVENT_READ));
   if (ret < 0) {
      return ret;
   }
   a->readCb = cb;
   a->readCbData = cbData;
   return 1;
}

static TarnRet
AdapterProcessEvent(ITarnPipe2 *p, int which)
{
   TarnPipe2OnPipe *a = Adapter(p);
   if ((which == 0 && a->writeCb == NULL) || (which == 1 && a->readCb == NULL) ||
       (which != 0 && which != 1)) {
      return TARN_E_BAD_STATE;
   }
   TarnRet ret = a->pipe->ProcessIO(a->pipe);
   if (ret < 0) {
      return ret;
   }
   // ProcessIO serves both directions, so an event on one side can also end the other side's
   // registration. A later call for that side then gives TARN_E_BAD_STATE.
   ret = AdapterCheckState(a);
   if (ret < 0) {
      return ret;
   }
   uint32_t want = which == 1 ? TARN_PIPE_READ_READY : TARN_PIPE_WRITE_READY;
   return (a->pipe->GetIoState(a->pipe) & want) ? 0 : 1;
}

static TarnRet
AdapterFinishWrite(ITarnPipe2 *p, uint32_t timeoutMs)
{
   TarnPipe2OnPipe *a = Adapter(p);
   // Waits only for a write that has a callback registered. Strings not yet flushed are not sent
   // from here.
   if (a->writeCb == NULL) {
      return 0;
   }
   TarnRet ret = a->pipe->BlockTimeout(a->pipe, TARN_PIPE_WAIT_SEND, timeoutMs);
   TarnRet st = AdapterCheckState(a);
   return ret < 0 ? ret : st;
}

static uint32_t
AdapterGetState(ITarnPipe2 *p)
{
   TarnPipe2OnPipe *a = Adapter(p);
   uint32_t st = a->pipe->GetIoState(a->pipe);
   if (a->readCb != NULL) {
      st |= TARN_PIPE2_READ_CB;
   }
   if (a->writeCb != NULL) {
      st |= TARN_PIPE2_WRITE_CB;
   }
   if (a->unflushed) {
      st |= TARN_PIPE2_UNFLUSHED;
   }
   return st;
}

// Initialized by position, so the entries must keep the member order of ITarnPipe2.
static const ITarnPipe2 adapterTable = {
   AdapterAddRef,
   AdapterRelease,
   AdapterWriteStr,
   AdapterReadStr,
   AdapterAllocReadStr,
   AdapterFlushWait,
   AdapterWaitRecv,
   AdapterRegisterWriteReady,
   AdapterRegisterReadReady,
   AdapterProcessEvent,
   AdapterFinishWrite,
   AdapterGetState,
};

ITarnPipe2 *
TarnPipe2_AllocOnPipe(ITarnPipe *pipe, ITarnPoll *poll)
{
   // Zeroed memory supplies the starting state: no callbacks, nothing unflushed, reference count
   // 0. On failure neither pipe nor poll has gained a reference.
   TarnPipe2OnPipe *a = (TarnPipe2OnPipe *)calloc(1, sizeof *a);
   if (a == NULL) {
      return NULL;
   }
   a->table = adapterTable;
   a->pipe = pipe;
   a->poll = poll;
   pipe->AddRef(pipe);
   poll->AddRef(poll);
   return &a->table;
}

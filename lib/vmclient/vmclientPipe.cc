/*
 * Connection set-up with a bounded handshake.  The Tarn core waits up to
 * its own connection limit for the peer's version answer; a server or
 * program that accepts and then stays silent would hold the console that
 * long.  The pipe is wrapped so that, until the handshake is over, every
 * wait is cut to the client's limit; afterwards the wrapper only forwards.
 * A waited handshake instead ends at one deadline by the clock, and its
 * waits go through the caller's wait (a main loop kept running, a user who
 * may give up).  Once the connection is made, its commands' waits go
 * through the process's command wait where one is set.
 */
#include <poll.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>

#include "tarn/tarnCnx.h"
#include "tarn/tarnPipe.h"
#include "vmclient/vmclientInt.h"

namespace {

struct BoundedPipe {
   ITarnPipe iface;              /* first: the interface pointer is the record */
   std::atomic<int> refs{0};
   ITarnPipe *inner = nullptr;
   std::atomic<uint32_t> limitMs{TARN_PIPE_NO_TIMEOUT};
   /* A waited handshake: its end on the monotonic clock (0: none), and the caller's wait. */
   std::atomic<int64_t> deadlineMs{0};
   const VMClientWait *wait = nullptr;
   bool gaveUp = false;
   std::string cnxPath;          /* set once the connection is made; "" before */
};

std::atomic<const VMClientCommandWait *> gCommandWait{nullptr};

/* Waits of the handshake go through the caller only where it can keep Tarn out of its loop. */
bool
Held(const VMClientWait *w)
{
   return w != nullptr && w->fn != nullptr && w->holdFn != nullptr;
}

int64_t
NowMs()
{
   return VMClientNowUs() / 1000;
}

BoundedPipe *
Self(ITarnPipe *p)
{
   return reinterpret_cast<BoundedPipe *>(p);
}

uint32_t
Clamp(ITarnPipe *p, uint32_t timeoutMs)
{
   uint32_t limit = Self(p)->limitMs.load();
   return limit != TARN_PIPE_NO_TIMEOUT && (timeoutMs == TARN_PIPE_NO_TIMEOUT || timeoutMs > limit)
             ? limit
             : timeoutMs;
}

void
AddRef(ITarnPipe *p)
{
   Self(p)->refs++;
}

void
Release(ITarnPipe *p)
{
   BoundedPipe *b = Self(p);
   if (--b->refs == 0) {
      b->inner->Release(b->inner);
      delete b;
   }
}

TarnRet
WriteStr(ITarnPipe *p, const char *str)
{
   return Self(p)->inner->WriteStr(Self(p)->inner, str);
}

TarnRet
Flush(ITarnPipe *p, TarnPipeWait wait)
{
   return Self(p)->inner->Flush(Self(p)->inner, wait);
}

/*
 * Waits until the pipe is ready for wait: between passes of the transport
 * (bytes it holds already, a TLS record read whole, need no wait) each
 * wait is once(fd, events), which answers like TarnRet (0 go on).
 */
template <class Once>
TarnRet
WaitReady(BoundedPipe *b, TarnPipeWait wait, Once once)
{
   ITarnPipe *in = b->inner;
   if (wait == TARN_PIPE_WAIT_NONE) {
      return 0;
   }
   bool recv = wait == TARN_PIPE_WAIT_RECV;
   uint32_t bit = recv ? TARN_PIPE_READ_READY : TARN_PIPE_WRITE_READY;
   int fd = in->GetEvent(in, recv ? TARN_PIPE_EVENT_READ : TARN_PIPE_EVENT_WRITE);
   short events = recv ? POLLIN : POLLOUT;
   for (;;) {
      TarnRet ret = in->ProcessIO(in);
      if (ret < 0) {
         return ret;
      }
      uint32_t st = in->GetIoState(in);
      if (st & bit) {
         return 0;
      }
      if (st & TARN_PIPE_BROKEN) {
         return TARN_E_PIPE_BROKEN;
      }
      if ((ret = once(fd, events)) < 0) {
         return ret;
      }
   }
}

/*
 * A wait of the waited handshake: until the pipe is ready, the deadline
 * (-41) or the caller gives up (-48), whatever the core asked.
 */
TarnRet
WaitUntilDeadline(BoundedPipe *b, TarnPipeWait wait)
{
   return WaitReady(b, wait, [b](int fd, short events) -> TarnRet {
      int64_t left = b->deadlineMs - NowMs();
      if (left <= 0) {
         return TARN_E_TIMEOUT;
      }
      int ms = (int)std::min<int64_t>(left, INT32_MAX);
      if (!Held(b->wait)) {
         struct pollfd pfd = { fd, events, 0 };
         (void)poll(&pfd, 1, ms);   /* a failure is the next ProcessIO's to report */
         return 0;
      }
      if (b->wait->fn(b->wait->data, fd, events, ms) < 0) {
         b->gaveUp = true;
         return TARN_E_CANCELLED;
      }
      return 0;
   });
}

/*
 * A command's wait on the made connection, through the command wait cw:
 * until the pipe is ready, or the wait gives up (-48).
 */
TarnRet
WaitForCommand(BoundedPipe *b, TarnPipeWait wait, const VMClientCommandWait *cw)
{
   return WaitReady(b, wait, [b, cw](int fd, short events) -> TarnRet {
      return cw->fn(cw->data, b->cnxPath.c_str(), fd, events) < 0 ? TARN_E_CANCELLED : 0;
   });
}

TarnRet
BlockTimeout(ITarnPipe *p, TarnPipeWait wait, uint32_t timeoutMs)
{
   BoundedPipe *b = Self(p);
   if (b->deadlineMs != 0) {
      return WaitUntilDeadline(b, wait);
   }
   const VMClientCommandWait *cw = gCommandWait.load();
   if (cw != nullptr && cw->fn != nullptr && !b->cnxPath.empty()) {
      return WaitForCommand(b, wait, cw);
   }
   return b->inner->BlockTimeout(b->inner, wait, Clamp(p, timeoutMs));
}

TarnRet
Block(ITarnPipe *p, TarnPipeWait wait)
{
   const VMClientCommandWait *cw = gCommandWait.load();
   if (Self(p)->limitMs.load() != TARN_PIPE_NO_TIMEOUT || Self(p)->deadlineMs != 0 ||
       (cw != nullptr && !Self(p)->cnxPath.empty())) {
      return BlockTimeout(p, wait, TARN_PIPE_NO_TIMEOUT);
   }
   return Self(p)->inner->Block(Self(p)->inner, wait);
}

uint32_t
GetIoState(ITarnPipe *p)
{
   return Self(p)->inner->GetIoState(Self(p)->inner);
}

TarnRet
ReadStr(ITarnPipe *p, char *buf, size_t bufSize)
{
   return Self(p)->inner->ReadStr(Self(p)->inner, buf, bufSize);
}

TarnRet
AllocReadStr(ITarnPipe *p, MemPool *mp, char **str)
{
   return Self(p)->inner->AllocReadStr(Self(p)->inner, mp, str);
}

int
GetEvent(ITarnPipe *p, TarnPipeEvent event)
{
   return Self(p)->inner->GetEvent(Self(p)->inner, event);
}

TarnRet
ProcessIO(ITarnPipe *p)
{
   return Self(p)->inner->ProcessIO(Self(p)->inner);
}

/*
 * Adds the connection through the wrapper, for user with the Tarn
 * connection flags: with waited, the handshake ends by the clock at waitMs
 * and waits through wait (inside its hold).
 */
TarnRet
AddConnection(TarnDb *db, const char *user, uint32_t flags, ITarnPipe *pipe, ITarnPoll *poll,
              uint32_t waitMs, bool waited, const VMClientWait *wait, char *cnxPath, bool *gaveUp)
{
   BoundedPipe *b = new (std::nothrow) BoundedPipe;
   if (b == nullptr) {
      return TARN_E_NO_MEMORY;
   }
   b->iface = { AddRef, Release, WriteStr, Flush, Block, BlockTimeout, GetIoState,
                ReadStr, AllocReadStr, GetEvent, ProcessIO };
   pipe->AddRef(pipe);
   b->inner = pipe;
   /* The no-timeout value would lift the bound: the longest finite wait instead. */
   b->limitMs = waitMs == TARN_PIPE_NO_TIMEOUT ? waitMs - 1 : waitMs;
   bool held = waited && Held(wait);
   if (waited) {
      b->deadlineMs = NowMs() + std::max<uint32_t>(waitMs, 1);
      b->wait = wait;
   }
   ITarnPipe *p = &b->iface;
   p->AddRef(p);
   if (held) {
      wait->holdFn(wait->data, TRUE);
   }
   TarnRet ret = Tarn_AddConnectionEx(db, TARN_CNX_SUB, p, poll, user, flags, cnxPath);
   if (held) {
      wait->holdFn(wait->data, FALSE);
   }
   b->limitMs = TARN_PIPE_NO_TIMEOUT;
   b->deadlineMs = 0;
   b->wait = nullptr;
   if (ret >= 0) {
      b->cnxPath = cnxPath;
   }
   *gaveUp = b->gaveUp;
   p->Release(p);
   return ret;
}

/* AddConnection for the user ctx acts for. */
TarnRet
AddConnectionFor(TarnCtx *ctx, ITarnPipe *pipe, ITarnPoll *poll, uint32_t waitMs, bool waited,
                 const VMClientWait *wait, char *cnxPath, bool *gaveUp)
{
   char *user = NULL;
   TarnRet ret = Tarn_GetUser(ctx, NULL, &user);
   if (ret >= 0) {
      ret = AddConnection(Tarn_GetDb(ctx), user, 0, pipe, poll, waitMs, waited, wait, cnxPath, gaveUp);
   }
   free(user);
   return ret;
}

}  // namespace


TarnRet
VMClientAddBoundedConnection(TarnCtx *ctx, ITarnPipe *pipe, ITarnPoll *poll, uint32_t waitMs,
                             char *cnxPath)
{
   bool gaveUp;
   return AddConnectionFor(ctx, pipe, poll, waitMs, false, nullptr, cnxPath, &gaveUp);
}


TarnRet
VMClientAddPeerConnection(TarnDb *db, ITarnPipe *pipe, ITarnPoll *poll, const char *user,
                          uint32_t flags, char *cnxPath)
{
   bool gaveUp;
   return AddConnection(db, user, flags, pipe, poll, TARN_PIPE_NO_TIMEOUT, false, nullptr, cnxPath,
                        &gaveUp);
}


TarnRet
VMClientAddWaitedConnection(TarnCtx *ctx, ITarnPipe *pipe, ITarnPoll *poll, uint32_t limitMs,
                            const VMClientWait *wait, char *cnxPath)
{
   bool gaveUp = false;
   TarnRet ret = AddConnectionFor(ctx, pipe, poll, limitMs, true, wait, cnxPath, &gaveUp);
   /* The core may report a wait given up on as another failure of the pipe. */
   return ret < 0 && gaveUp ? TARN_E_CANCELLED : ret;
}


void
VMClient_SetCommandWait(const VMClientCommandWait *wait)
{
   gCommandWait.store(wait);
}


const VMClientCommandWait *
VMClient_GetCommandWait(void)
{
   return gCommandWait.load();
}

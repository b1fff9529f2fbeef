/*
 * Connection set-up with a bounded handshake.  The Tarn core waits up to
 * its own connection limit for the peer's version answer; a server or
 * program that accepts and then stays silent would hold the console that
 * long.  The pipe is wrapped so that, until the handshake is over, every
 * wait is cut to the client's limit; afterwards the wrapper only forwards.
 */
#include <stdlib.h>

#include <atomic>
#include <new>

#include "tarn/tarnCnx.h"
#include "tarn/tarnPipe.h"
#include "vmclient/vmclientInt.h"

namespace {

struct BoundedPipe {
   ITarnPipe iface;              /* first: the interface pointer is the record */
   std::atomic<int> refs{0};
   ITarnPipe *inner = nullptr;
   std::atomic<uint32_t> limitMs{TARN_PIPE_NO_TIMEOUT};
};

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

TarnRet
BlockTimeout(ITarnPipe *p, TarnPipeWait wait, uint32_t timeoutMs)
{
   return Self(p)->inner->BlockTimeout(Self(p)->inner, wait, Clamp(p, timeoutMs));
}

TarnRet
Block(ITarnPipe *p, TarnPipeWait wait)
{
   if (Self(p)->limitMs.load() != TARN_PIPE_NO_TIMEOUT) {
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

}  // namespace


TarnRet
VMClientAddBoundedConnection(TarnCtx *ctx, ITarnPipe *pipe, ITarnPoll *poll, uint32_t waitMs,
                             char *cnxPath)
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
   ITarnPipe *p = &b->iface;
   p->AddRef(p);
   char *user = NULL;
   TarnRet ret = Tarn_GetUser(ctx, NULL, &user);
   if (ret >= 0) {
      ret = Tarn_AddConnection_Secure(Tarn_GetDb(ctx), TARN_CNX_SUB, p, poll, user, cnxPath);
   }
   free(user);
   b->limitMs = TARN_PIPE_NO_TIMEOUT;
   p->Release(p);
   return ret;
}

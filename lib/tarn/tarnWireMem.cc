/*
 * An in-memory ITarnPipe2 pair: what one end flushes becomes a whole
 * message readable at the other.  It never blocks: a wait for a message
 * that is not there times out at once, and a wait on an end whose peer is
 * gone reports the broken pipe.  Used to drive the section codec and
 * connections without sockets.
 */

#include <string.h>

#include <deque>
#include <memory>
#include <string>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"

namespace {

/*
 * A message is its tokens back to back, each with its terminator: a few
 * buffers per message rather than one per token.  A token never straddles
 * two buffers, and a full buffer is left as it is for a fresh one: a
 * message of megabytes (a whole mounted subtree) is never copied to grow.
 * Short tokens, most of them, are copied as they are scanned, without a
 * length taken first.
 */
struct Message {
   static constexpr size_t kChunk = 64 * 1024;
   static constexpr size_t kShort = 64;
   struct Chunk {
      std::unique_ptr<char[]> data;
      size_t len, cap;
   };
   std::deque<Chunk> bufs;
   char *wr = NULL, *wrEnd = NULL;              /* the room left in bufs.back() */
   const char *rd = NULL, *rdEnd = NULL;        /* what is unread of bufs.front() */

   Bool Empty() const { return bufs.empty(); }
   void Push(const char *s)
   {
      size_t room = (size_t)(wrEnd - wr), lim = room < kShort ? room : kShort;
      for (size_t i = 0; i < lim; i++) {
         if ((wr[i] = s[i]) == '\0') {
            Wrote(i + 1);
            return;
         }
      }
      size_t n = strlen(s) + 1;
      if (room < n) {
         size_t cap = n > kChunk ? n : kChunk;
         bufs.push_back(Chunk{ std::unique_ptr<char[]>(new char[cap]), 0, cap });
         wr = bufs.back().data.get();
         wrEnd = wr + cap;
      }
      memcpy(wr, s, n);
      Wrote(n);
   }
   void Wrote(size_t n)
   {
      wr += n;
      bufs.back().len += n;
   }
   /* The front token; the message is complete (no more pushes). */
   const char *Front()
   {
      if (rd == NULL) {
         rd = bufs.front().data.get();
         rdEnd = rd + bufs.front().len;
      }
      return rd;
   }
   /* Drops the front token of n bytes, its terminator included. */
   void Pop(size_t n)
   {
      rd += n;
      if (rd >= rdEnd) {
         bufs.pop_front();
         rd = rdEnd = NULL;
      }
   }
};

struct Shared;

struct MemEnd {
   ITarnPipe2 ops;              /* first: the pipe is its table */
   Shared *shared;              /* freed by the last end */
   int side;
   int refCount;
   Message pending;             /* being written */
   void (*pump)(void *);        /* runs the peer while waiting */
   void *pumpData;
   Bool unflushed;
};

struct Shared {
   std::deque<Message> inbox[2];   /* inbox[s]: messages readable at side s */
   Bool alive[2] = { TRUE, TRUE };
};

MemEnd *
End(ITarnPipe2 *p)
{
   return reinterpret_cast<MemEnd *>(p);
}

Bool
PeerGone(MemEnd *e)
{
   return !e->shared->alive[1 - e->side];
}

void
AddRef(ITarnPipe2 *p)
{
   End(p)->refCount++;
}

void
Release(ITarnPipe2 *p)
{
   MemEnd *e = End(p);
   if (--e->refCount <= 0) {
      Shared *sh = e->shared;
      sh->alive[e->side] = FALSE;
      delete e;
      if (!sh->alive[0] && !sh->alive[1]) {
         delete sh;
      }
   }
}

TarnRet
WriteStr(ITarnPipe2 *p, const char *s)
{
   MemEnd *e = End(p);
   if (PeerGone(e)) {
      return TARN_E_PIPE_BROKEN;
   }
   e->pending.Push(s != NULL ? s : "");
   e->unflushed = TRUE;
   return TARN_S_OK;
}

/* Drops the token just read: 1 once the inbox holds no more messages. */
TarnRet
PopToken(std::deque<Message> &in, size_t len)
{
   in.front().Pop(len + 1);
   if (!in.front().Empty()) {
      return 0;
   }
   in.pop_front();
   return in.empty() ? 1 : 0;
}

TarnRet
ReadStr(ITarnPipe2 *p, char *buf, size_t size)
{
   MemEnd *e = End(p);
   std::deque<Message> &in = e->shared->inbox[e->side];
   if (in.empty()) {
      return PeerGone(e) ? TARN_E_PIPE_BROKEN : TARN_E_PIPE_WOULD_BLOCK;
   }
   const char *s = in.front().Front();
   size_t lim = size < Message::kShort ? size : Message::kShort;
   for (size_t i = 0; i < lim; i++) {
      if ((buf[i] = s[i]) == '\0') {
         return PopToken(in, i);
      }
   }
   size_t n = strlen(s);
   if (n + 1 > size) {
      return TARN_E_BUFFER_TOO_SMALL;
   }
   memcpy(buf, s, n + 1);
   return PopToken(in, n);
}

TarnRet
AllocReadStr(ITarnPipe2 *p, MemPool *mp, char **str)
{
   MemEnd *e = End(p);
   std::deque<Message> &in = e->shared->inbox[e->side];
   if (in.empty()) {
      return PeerGone(e) ? TARN_E_PIPE_BROKEN : TARN_E_PIPE_WOULD_BLOCK;
   }
   const char *s = in.front().Front();
   size_t n = strlen(s);
   *str = NULL;
   if (n != 0) {
      *str = (char *)mp->Malloc(mp, n + 1);
      if (*str == NULL) {
         return TARN_E_NO_MEMORY;
      }
      memcpy(*str, s, n + 1);
   }
   return PopToken(in, n);
}

TarnRet
FlushWait(ITarnPipe2 *p, uint32_t)
{
   MemEnd *e = End(p);
   if (PeerGone(e)) {
      return TARN_E_PIPE_BROKEN;
   }
   if (!e->pending.Empty()) {
      e->shared->inbox[1 - e->side].push_back(std::move(e->pending));
      e->pending = Message();
   }
   e->unflushed = FALSE;
   return TARN_S_OK;
}

TarnRet
WaitRecv(ITarnPipe2 *p, uint32_t)
{
   MemEnd *e = End(p);
   for (int i = 0; i < 2; i++) {
      if (!e->shared->inbox[e->side].empty()) {
         return TARN_S_OK;
      }
      if (e->pump == NULL || i == 1 || PeerGone(e)) {
         break;
      }
      e->pump(e->pumpData);
   }
   return PeerGone(e) ? TARN_E_PIPE_BROKEN : TARN_E_TIMEOUT;
}

TarnRet
RegisterWriteReady(ITarnPipe2 *p, TarnPipeCbFn cb, void *)
{
   if (cb == NULL) {
      return TARN_E_INVALID_ARG;
   }
   return FlushWait(p, 0);
}

TarnRet
RegisterReadReady(ITarnPipe2 *p, TarnPipeCbFn cb, void *)
{
   if (cb == NULL) {
      return TARN_E_INVALID_ARG;
   }
   MemEnd *e = End(p);
   return e->shared->inbox[e->side].empty() ? 1 : 0;
}

TarnRet
ProcessEvent(ITarnPipe2 *p, int which)
{
   MemEnd *e = End(p);
   if (PeerGone(e)) {
      return TARN_E_PIPE_BROKEN;
   }
   return which == 0 || !e->shared->inbox[e->side].empty() ? 0 : 1;
}

TarnRet
FinishWrite(ITarnPipe2 *p, uint32_t)
{
   return PeerGone(End(p)) ? TARN_E_PIPE_BROKEN : TARN_S_OK;
}

uint32_t
GetState(ITarnPipe2 *p)
{
   MemEnd *e = End(p);
   uint32_t st = TARN_PIPE_WRITE_READY;
   if (!e->shared->inbox[e->side].empty()) {
      st |= TARN_PIPE_READ_READY;
   } else if (PeerGone(e)) {
      st |= TARN_PIPE_BROKEN;
   }
   if (e->unflushed) {
      st |= TARN_PIPE2_UNFLUSHED;
   }
   return st;
}

const ITarnPipe2 kOps = {
   AddRef,       Release,      WriteStr,          ReadStr,
   AllocReadStr, FlushWait,    WaitRecv,          RegisterWriteReady,
   RegisterReadReady, ProcessEvent, FinishWrite, GetState,
};

} // namespace


void
TarnWire_AllocMemPipePair(ITarnPipe2 **a, ITarnPipe2 **b)
{
   Shared *sh = new Shared();
   MemEnd *ea = new MemEnd{ kOps, sh, 0, 1, Message(), NULL, NULL, FALSE };
   MemEnd *eb = new MemEnd{ kOps, sh, 1, 1, Message(), NULL, NULL, FALSE };
   *a = &ea->ops;
   *b = &eb->ops;
}


void
TarnWire_MemPipeFeed(ITarnPipe2 *pipe, const std::vector<std::string> &tokens)
{
   MemEnd *e = End(pipe);
   if (!tokens.empty()) {
      Message m;
      for (const std::string &t : tokens) {
         /* A token ends at its first NUL, as a written string would. */
         m.Push(t.c_str());
      }
      e->shared->inbox[e->side].push_back(std::move(m));
   }
}


void
TarnWire_MemPipeSetPump(ITarnPipe2 *pipe, void (*pump)(void *), void *data)
{
   End(pipe)->pump = pump;
   End(pipe)->pumpData = data;
}

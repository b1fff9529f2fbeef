/*
 * A Tarn poll instance on poll(2), for tests and programs without GTK.
 *
 * Callbacks may register and unregister (themselves included) while a pass
 * runs: each pass works on a snapshot of registration serial numbers and
 * skips those that are gone by the time their turn comes.
 */
#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "misc/panic.h"
#include "tarnpoll/tarnpoll.h"
#include "user/hostinfo.h"

namespace {

struct Watch {
   uint64_t serial;
   int flags;
   TarnPollCbFn cb;
   void *cbData;
   int fd;          /* -1 for a timer */
   uint64_t periodUs;
   uint64_t dueUs;
};

struct PlainPoll {
   ITarnPoll vt;
   int refCount;
   uint64_t nextSerial;
   std::vector<Watch> watches;
};

uint64_t
NowUs()
{
   return (uint64_t)Hostinfo_MonotonicUs();
}

PlainPoll *
Self(ITarnPoll *poll)
{
   return reinterpret_cast<PlainPoll *>(poll);
}

void
PlainAddRef(ITarnPoll *poll)
{
   Self(poll)->refCount++;
}

void
PlainRelease(ITarnPoll *poll)
{
   PlainPoll *p = Self(poll);
   ASSERT(p->refCount > 0);
   if (--p->refCount == 0) {
      delete p;
   }
}

TarnRet
PlainRegister(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData, int fd)
{
   const int all = TARN_POLL_READ | TARN_POLL_WRITE | TARN_POLL_EXCEPT;
   ASSERT((flags & all) != 0 && (flags & ~all) == 0 && cb != NULL && fd >= 0);
   PlainPoll *p = Self(poll);
   p->watches.push_back(Watch{p->nextSerial++, flags, cb, cbData, fd, 0, 0});
   return TARN_S_OK;
}

/* Newest matching registration first, as the console's instance does. */
void
RemoveNewest(PlainPoll *p, bool timer, int flags, TarnPollCbFn cb, void *cbData)
{
   for (auto it = p->watches.rbegin(); it != p->watches.rend(); ++it) {
      if ((it->fd < 0) == timer && (timer || it->flags == flags) && it->cb == cb &&
          it->cbData == cbData) {
         p->watches.erase(std::next(it).base());
         return;
      }
   }
}

void
PlainUnregister(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData)
{
   RemoveNewest(Self(poll), false, flags, cb, cbData);
}

TarnRet
PlainRegisterTimer(ITarnPoll *poll, TarnPollCbFn cb, void *cbData, uint32_t us)
{
   ASSERT(cb != NULL);
   PlainPoll *p = Self(poll);
   p->watches.push_back(Watch{p->nextSerial++, 0, cb, cbData, -1, us, NowUs() + us});
   return TARN_S_OK;
}

void
PlainUnregisterTimer(ITarnPoll *poll, TarnPollCbFn cb, void *cbData)
{
   RemoveNewest(Self(poll), true, 0, cb, cbData);
}

Watch *
FindSerial(PlainPoll *p, uint64_t serial)
{
   for (Watch &w : p->watches) {
      if (w.serial == serial) {
         return &w;
      }
   }
   return NULL;
}

}  // namespace


ITarnPoll *
TarnPollPlain_Create(void)
{
   PlainPoll *p = new PlainPoll();
   p->vt.AddRef = PlainAddRef;
   p->vt.Release = PlainRelease;
   p->vt.Register = PlainRegister;
   p->vt.Unregister = PlainUnregister;
   p->vt.RegisterTimer = PlainRegisterTimer;
   p->vt.UnregisterTimer = PlainUnregisterTimer;
   p->refCount = 1;
   p->nextSerial = 1;
   return &p->vt;
}


int
TarnPollPlain_RunOnce(ITarnPoll *poll, int timeoutMs)
{
   PlainPoll *p = Self(poll);
   std::vector<struct pollfd> fds;
   std::vector<uint64_t> fdSerials;
   uint64_t now = NowUs();
   int64_t waitMs = timeoutMs;
   for (const Watch &w : p->watches) {
      if (w.fd >= 0) {
         short ev = 0;
         ev |= (w.flags & TARN_POLL_READ) ? POLLIN : 0;
         ev |= (w.flags & TARN_POLL_WRITE) ? POLLOUT : 0;
         ev |= (w.flags & TARN_POLL_EXCEPT) ? POLLPRI : 0;
         fds.push_back(pollfd{w.fd, ev, 0});
         fdSerials.push_back(w.serial);
      } else {
         int64_t left = w.dueUs > now ? (int64_t)((w.dueUs - now + 999) / 1000) : 0;
         waitMs = waitMs < 0 ? left : std::min(waitMs, left);
      }
   }
   int n;
   do {
      n = ::poll(fds.data(), fds.size(), (int)waitMs);
   } while (n < 0 && errno == EINTR);
   if (n < 0) {
      return -1;
   }

   std::vector<uint64_t> ready;
   for (size_t i = 0; i < fds.size(); i++) {
      if (fds[i].revents != 0) {
         ready.push_back(fdSerials[i]);
      }
   }
   now = NowUs();
   for (const Watch &w : p->watches) {
      if (w.fd < 0 && w.dueUs <= now) {
         ready.push_back(w.serial);
      }
   }

   int ran = 0;
   p->refCount++;   /* a callback may drop the caller's reference */
   for (uint64_t serial : ready) {
      Watch *w = FindSerial(p, serial);
      if (w == NULL) {
         continue;
      }
      if (w->fd < 0) {
         w->dueUs = now + w->periodUs;
      }
      TarnPollCbFn cb = w->cb;
      void *cbData = w->cbData;
      cb(cbData);
      ran++;
   }
   PlainRelease(poll);
   return ran;
}


int
TarnPollPlain_GetNumRegistrations(ITarnPoll *poll)
{
   return (int)Self(poll)->watches.size();
}

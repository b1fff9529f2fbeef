/*
 * The web module's poll loop: the process-wide poll interface on a select()
 * loop of its own.  There are no threads in the web module, so nothing is
 * locked.
 *
 * Registrations are kept newest first.  A one-shot registration is unlinked
 * before its callback runs, so the callback may register again; dispatch
 * works on a snapshot of shared entries, so callbacks may add or remove
 * registrations (their own included) and may run a nested loop.
 */
#include "pollGtk/poll.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/select.h>
#include <time.h>

#include <list>
#include <memory>
#include <vector>

#include "misc/panic.h"
#include "user/log.h"
#include "user/hostinfo.h"

namespace {

struct PollEntry {
   PollClassSet classSet;
   uint32_t flags;
   PollerFunction f;
   void *clientData;
   PollEventType type;
   int fd;            /* POLL_DEVICE */
   int64_t periodUs;  /* POLL_REALTIME */
   int64_t dueUs;     /* POLL_REALTIME: monotonic time it fires */
   bool live;         /* still registered */
};

typedef std::shared_ptr<PollEntry> EntryRef;

struct PollState {
   std::list<EntryRef> entries;   /* newest first */
};

PollState *pollState;

PollState *State()
{
   if (pollState == NULL) {
      pollState = new PollState;
   }
   return pollState;
}

int64_t NowUs()
{
   return Hostinfo_MonotonicUs();
}

bool InClass(const PollEntry &e, PollClass c)
{
   return (e.classSet & (1u << c)) != 0;
}

void Unlink(PollState *s, const EntryRef &e)
{
   e->live = false;
   s->entries.remove(e);
}

}  // namespace

void Poll_Init(PollBehavior behavior)
{
   (void)behavior;
   State();
}

void Poll_Reset(void)
{
   PollState *s = State();
   for (const EntryRef &e : s->entries) {
      e->live = false;
   }
   s->entries.clear();
}

void Poll_Exit(void)
{
   if (pollState != NULL) {
      Poll_Reset();
      delete pollState;
      pollState = NULL;
   }
}

QarsenStatus Poll_Callback(PollClassSet classSet, uint32_t flags, PollerFunction f,
                           void *clientData, PollEventType type, int64_t info,
                           PollDevLock *lock)
{
   ASSERT(f != NULL);
   ASSERT(lock == NULL);
   ASSERT((classSet & POLL_CS_BIT) != 0);

   auto e = std::make_shared<PollEntry>();
   e->classSet = classSet;
   e->flags = flags;
   e->f = f;
   e->clientData = clientData;
   e->type = type;
   e->fd = -1;
   e->periodUs = 0;
   e->dueUs = 0;
   e->live = true;

   switch (type) {
   case POLL_REALTIME:
      if (info < 0) {
         return QARSEN_STATUS_INVALID_ARGS;
      }
      e->periodUs = info;
      e->dueUs = NowUs() + info;
      break;
   case POLL_DEVICE:
      /* select() cannot watch descriptors at or above FD_SETSIZE. */
      if (info < 0 || info >= FD_SETSIZE) {
         return QARSEN_STATUS_INVALID_ARGS;
      }
      e->fd = (int)info;
      break;
   case POLL_MAIN_LOOP:
      break;
   default:
      return QARSEN_STATUS_INVALID_ARGS;
   }
   State()->entries.push_front(e);
   return QARSEN_STATUS_SUCCESS;
}

Bool Poll_CallbackRemove(PollClassSet classSet, uint32_t flags, PollerFunction f,
                         void *clientData, PollEventType type)
{
   PollState *s = State();
   for (const EntryRef &e : s->entries) {
      if (e->f == f && e->clientData == clientData && e->classSet == classSet &&
          e->flags == flags && e->type == type) {
         EntryRef keep = e;
         Unlink(s, keep);
         return TRUE;
      }
   }
   return FALSE;
}

QarsenStatus Poll_CB_RTime(PollerFunction f, void *clientData, int64_t delayUs,
                           Bool periodic, PollDevLock *lock)
{
   return Poll_Callback(POLL_CS_MAIN, periodic ? 0x3 : 0x2, f, clientData, POLL_REALTIME,
                        delayUs, lock);
}

Bool Poll_CB_RTimeRemove(PollerFunction f, void *clientData, Bool periodic)
{
   return Poll_CallbackRemove(POLL_CS_MAIN, periodic ? 0x3 : 0x2, f, clientData,
                              POLL_REALTIME);
}

QarsenStatus Poll_CB_Device(PollerFunction f, void *clientData, int fd, Bool periodic)
{
   return Poll_Callback(POLL_CS_MAIN, periodic ? 0x7 : 0x6, f, clientData, POLL_DEVICE, fd,
                        NULL);
}

Bool Poll_CB_DeviceRemove(PollerFunction f, void *clientData, Bool periodic)
{
   return Poll_CallbackRemove(POLL_CS_MAIN, periodic ? 0x7 : 0x6, f, clientData,
                              POLL_DEVICE);
}

/*
 * A registered descriptor that was closed would make every select() fail
 * at once and spin the loop: drop such registrations with a warning.
 */
static void DropBadDescriptors(PollState *s, PollClass loopClass)
{
   std::vector<EntryRef> bad;
   for (const EntryRef &e : s->entries) {
      if (e->type == POLL_DEVICE && InClass(*e, loopClass) && fcntl(e->fd, F_GETFD) == -1 &&
          errno == EBADF) {
         bad.push_back(e);
      }
   }
   for (const EntryRef &e : bad) {
      Warning("POLL: dropping callback on closed descriptor %d\n", e->fd);
      Unlink(s, e);
   }
}

/* One turn of the loop for one class. */
static void PollIterate(PollClass loopClass, int64_t timeoutUs)
{
   PollState *s = State();
   fd_set readFds, writeFds, exceptFds;
   int maxFd = -1;
   bool immediate = timeoutUs == 0;
   int64_t now = NowUs();
   int64_t wait = timeoutUs;

   FD_ZERO(&readFds);
   FD_ZERO(&writeFds);
   FD_ZERO(&exceptFds);
   for (const EntryRef &e : s->entries) {
      if (!InClass(*e, loopClass)) {
         continue;
      }
      switch (e->type) {
      case POLL_DEVICE:
         if ((e->flags & POLL_FLAG_WRITE) != 0) {
            FD_SET(e->fd, &writeFds);
         }
         if ((e->flags & POLL_FLAG_READ) != 0 || (e->flags & POLL_FLAG_WRITE) == 0) {
            FD_SET(e->fd, &readFds);
         }
         FD_SET(e->fd, &exceptFds);
         if (e->fd > maxFd) {
            maxFd = e->fd;
         }
         break;
      case POLL_REALTIME: {
         int64_t left = e->dueUs > now ? e->dueUs - now : 0;
         if (wait < 0 || left < wait) {
            wait = left;
         }
         break;
      }
      default:
         wait = 0;
         break;
      }
   }

   struct timeval tv;
   struct timeval *tvp = NULL;
   if (immediate || wait >= 0) {
      int64_t w = immediate ? 0 : wait;
      tv.tv_sec = (time_t)(w / 1000000);
      tv.tv_usec = (suseconds_t)(w % 1000000);
      tvp = &tv;
   }
   int ready = select(maxFd + 1, &readFds, &writeFds, &exceptFds, tvp);
   if (ready < 0) {
      if (errno == EBADF) {
         DropBadDescriptors(s, loopClass);
      }
      FD_ZERO(&readFds);
      FD_ZERO(&writeFds);
      FD_ZERO(&exceptFds);
   }

   now = NowUs();
   std::vector<EntryRef> due;
   for (const EntryRef &e : s->entries) {
      if (!InClass(*e, loopClass)) {
         continue;
      }
      bool fire = false;
      switch (e->type) {
      case POLL_DEVICE:
         fire = ready > 0 && (FD_ISSET(e->fd, &readFds) || FD_ISSET(e->fd, &writeFds) ||
                              FD_ISSET(e->fd, &exceptFds));
         break;
      case POLL_REALTIME:
         fire = e->dueUs <= now;
         break;
      default:
         fire = true;
         break;
      }
      if (fire) {
         due.push_back(e);
      }
   }
   /* Oldest registration first, the order in which they were made. */
   for (auto it = due.rbegin(); it != due.rend(); ++it) {
      const EntryRef &e = *it;
      if (!e->live) {
         continue;   /* removed by an earlier callback of this turn */
      }
      if ((e->flags & POLL_FLAG_PERIODIC) == 0) {
         Unlink(s, e);
      } else if (e->type == POLL_REALTIME) {
         e->dueUs += e->periodUs;
         if (e->dueUs <= now) {
            e->dueUs = now + e->periodUs;   /* overrun: no burst of catch-up calls */
         }
      }
      e->f(e->clientData);
   }
}

void Poll_LoopTimeout(Bool loop, Bool *exit, PollClass loopClass, int64_t timeoutUs)
{
   ASSERT(loopClass >= 0 && loopClass < POLL_FIXED_CLASSES);
   do {
      if (exit != NULL && *exit) {
         break;
      }
      PollIterate(loopClass, timeoutUs);
   } while (loop);
}

void Poll_Loop(Bool loop, Bool *exit, PollClass loopClass)
{
   Poll_LoopTimeout(loop, exit, loopClass, 1000000);
}

/*
 * The web module's poll loop: the process-wide poll interface on poll(2)
 * and a time-ordered timer queue.  There are no threads in the web module,
 * so nothing is locked.
 *
 * Entries are counted: the queue holds one reference, every collection or
 * firing in progress another, so a callback may remove any entry (itself,
 * or one already collected for the same iteration) and may run a nested
 * iteration without leaving a dangling pointer.  Entries at count 0 go to a
 * free list and are reused; nothing is freed while the state exists.
 */
#include "poll/poll.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>

#include "misc/commonState.h"
#include "misc/panic.h"
#include "user/hostinfo.h"
#include "user/log.h"

namespace {

/* A periodic timer this close to due fires with the others. */
const int64_t kTimerSlackUs = 2000;

/*
 * Descriptors per class: as many as the web flavour's IPC layer accepts
 * peers (it refuses the next), each with a slot in the main and IPC
 * classes.  A step collects at most a read and a write entry per slot.
 */
const int kMaxEvents = 128;
const int kMaxCollected = 2 * kMaxEvents;

const uint32_t kReadEvents = POLLIN | POLLERR | POLLHUP;
const uint32_t kWriteEvents = POLLOUT | POLLERR | POLLHUP;

struct PollEntry {
   PollEntry *next;
   int32_t count;
   PollClassSet classSet;
   uint32_t flags;
   Bool onQueue;
   PollerFunction f;
   void *clientData;
   int64_t time;       /* POLL_REALTIME: when it is due */
   int64_t delay;      /* POLL_REALTIME: period, 0 for a one-shot timer */
   int fd;             /* POLL_DEVICE */
   uint64_t armStep;   /* POLL_REALTIME: timer step counter when armed */
};

struct ClassEventInfo {
   PollEntry *readPollEntry;
   PollEntry *writePollEntry;
   int32_t fd;
   int32_t events;
};

struct ClassEvents {
   int32_t numEvents;
   ClassEventInfo info[kMaxEvents];
};

struct PollState {
   PollEntry *queue[POLL_NUM_QUEUES];
   PollEntry *freeList;
   ClassEvents classes[POLL_FIXED_CLASSES];
   uint64_t timerSteps;
};

/* Due entries of one step, each holding a reference. */
struct Collected {
   int n = 0;
   PollEntry *e[kMaxCollected];
};

PollClockFunc pollClock;

PollState *GetState()
{
   CommonState *cs = CommonState_Get();
   return cs != NULL ? (PollState *)cs->poll : NULL;
}

int64_t NowUs()
{
   return pollClock != NULL ? pollClock() : Hostinfo_MonotonicUs();
}

bool InClass(const PollEntry *e, int c)
{
   return (e->classSet & (1u << c)) != 0;
}

bool FdIsOpen(int fd)
{
   return fcntl(fd, F_GETFD) != -1;
}

void Release(PollState *s, PollEntry *e)
{
   ASSERT(e->count > 0);
   if (--e->count == 0) {
      ASSERT(!e->onQueue);
      e->next = s->freeList;
      s->freeList = e;
   }
}

void Collect(Collected *c, PollEntry *e)
{
   /* The collection has fixed room; more due entries at once is misuse. */
   ASSERT(c->n < kMaxCollected);
   e->count++;
   c->e[c->n++] = e;
}

ClassEventInfo *FindSlot(ClassEvents *t, int fd)
{
   for (int i = 0; i < t->numEvents; i++) {
      if (t->info[i].fd == fd) {
         return &t->info[i];
      }
   }
   return NULL;
}

void AddDevice(PollState *s, PollEntry *e)
{
   bool write = (e->flags & POLL_FLAG_WRITE) != 0;
   for (int c = 0; c < POLL_FIXED_CLASSES; c++) {
      if (!InClass(e, c)) {
         continue;
      }
      ClassEvents *t = &s->classes[c];
      ClassEventInfo *slot = FindSlot(t, e->fd);
      if (slot == NULL) {
         ASSERT(t->numEvents < kMaxEvents);
         slot = &t->info[t->numEvents++];
         slot->readPollEntry = NULL;
         slot->writePollEntry = NULL;
         slot->fd = e->fd;
         slot->events = 0;
      }
      if (write) {
         ASSERT(slot->writePollEntry == NULL);
         slot->writePollEntry = e;
         slot->events |= POLLOUT;
      } else {
         ASSERT(slot->readPollEntry == NULL);
         slot->readPollEntry = e;
         slot->events |= POLLIN;
      }
   }
}

void RemoveDevice(PollState *s, PollEntry *e)
{
   for (int c = 0; c < POLL_FIXED_CLASSES; c++) {
      if (!InClass(e, c)) {
         continue;
      }
      ClassEvents *t = &s->classes[c];
      ClassEventInfo *slot = FindSlot(t, e->fd);
      ASSERT(slot != NULL && slot->events != 0);
      if (slot->readPollEntry == e) {
         slot->readPollEntry = NULL;
         slot->events &= ~POLLIN;
      } else {
         ASSERT(slot->writePollEntry == e);
         slot->writePollEntry = NULL;
         slot->events &= ~POLLOUT;
      }
      if (slot->events == 0) {
         *slot = t->info[--t->numEvents];
      }
   }
}

/* Takes e off its queue and drops the queue's reference. */
void Dequeue(PollState *s, int type, PollEntry *e)
{
   ASSERT(e->onQueue);
   PollEntry **link = &s->queue[type];
   while (*link != e) {
      ASSERT(*link != NULL);
      link = &(*link)->next;
   }
   *link = e->next;
   e->next = NULL;
   e->onQueue = FALSE;
   if (type == POLL_DEVICE) {
      RemoveDevice(s, e);
   }
   Release(s, e);
}

/* Ahead of the first entry due at the same time or later. */
void InsertTimer(PollState *s, PollEntry *e)
{
   PollEntry **link = &s->queue[POLL_REALTIME];
   while (*link != NULL && (*link)->time < e->time) {
      link = &(*link)->next;
   }
   e->next = *link;
   *link = e;
   e->onQueue = TRUE;
   e->armStep = s->timerSteps;
}

PollEntry *NewEntry(PollState *s)
{
   PollEntry *e = s->freeList;
   if (e != NULL) {
      s->freeList = e->next;
      ASSERT(e->count == 0);
      *e = PollEntry();
   } else {
      e = (PollEntry *)calloc(1, sizeof *e);
      ASSERT_MEM_ALLOC(e);
   }
   return e;
}

/* Runs one collected main-loop or device entry and drops the collection's reference. */
void FireCollected(PollState *s, int type, PollEntry *e)
{
   if (e->onQueue) {
      bool periodic = (e->flags & POLL_FLAG_PERIODIC) != 0;
      e->count++;
      if (!periodic) {
         Dequeue(s, type, e);
      }
      e->f(e->clientData);
      ASSERT(periodic || !e->onQueue);
      ASSERT(!e->onQueue || e->count > 1);
      Release(s, e);
   }
   Release(s, e);
}

void MainLoopStep(PollState *s, int loopClass)
{
   Collected due;
   for (PollEntry *e = s->queue[POLL_MAIN_LOOP]; e != NULL; e = e->next) {
      if (InClass(e, loopClass)) {
         Collect(&due, e);
      }
   }
   for (int i = 0; i < due.n; i++) {
      FireCollected(s, POLL_MAIN_LOOP, due.e[i]);
   }
}

/*
 * Fires the due timers of loopClass.  Every firing may change the queue, so
 * the scan starts again from the head; a timer armed during this step (a
 * re-armed periodic one, or one a callback registered) waits for the next,
 * else a short period would fire without end at one clock reading.
 */
bool TimerStep(PollState *s, int loopClass, int64_t now)
{
   ASSERT(s->queue[POLL_VTIME] == NULL);
   uint64_t step = ++s->timerSteps;
   bool fired = false;
   PollEntry *e = s->queue[POLL_REALTIME];
   while (e != NULL && e->time <= now + kTimerSlackUs) {
      bool periodic = (e->flags & POLL_FLAG_PERIODIC) != 0;
      if (!InClass(e, loopClass) || e->armStep >= step || (e->time > now && !periodic)) {
         e = e->next;
         continue;
      }
      ASSERT(e->count > 0 && e->onQueue);
      PollEntry **link = &s->queue[POLL_REALTIME];
      while (*link != e) {
         link = &(*link)->next;
      }
      *link = e->next;
      e->next = NULL;
      e->onQueue = FALSE;
      if (periodic) {
         ASSERT(e->delay != 0);
         e->time = now + e->delay;
         InsertTimer(s, e);
         e->count++;
      }
      /* A one-shot entry keeps the queue's reference for the call. */
      e->f(e->clientData);
      Release(s, e);
      fired = true;
      e = s->queue[POLL_REALTIME];
   }
   return fired;
}

void DumpDeviceQueue(PollState *s, int loopClass)
{
   Log("POLL class %#x (%d)\n", 1u << loopClass, loopClass);
   for (PollEntry *e = s->queue[POLL_DEVICE]; e != NULL; e = e->next) {
      Log("POLL func %p(%p) class %#x flags %#x count %d onQueue %d fd %d %s\n",
          (void *)e->f, e->clientData, e->classSet, e->flags, e->count, (int)e->onQueue,
          e->fd, FdIsOpen(e->fd) ? "good" : "bad");
   }
}

/*
 * A registered descriptor was closed: the registrations are broken and the
 * loop would spin on it, so report what is watched and stop.
 */
NORETURN void BadDescriptor(PollState *s, int loopClass)
{
   ClassEvents *t = &s->classes[loopClass];
   for (int i = 0; i < t->numEvents; i++) {
      Log("POLL fds %d: %c%c\n", t->info[i].fd,
          t->info[i].readPollEntry != NULL ? 'r' : '-',
          t->info[i].writePollEntry != NULL ? 'w' : '-');
   }
   DumpDeviceQueue(s, loopClass);
   NOT_REACHED();
}

void DeviceStep(PollState *s, int loopClass, int64_t waitUs)
{
   ASSERT(loopClass < POLL_FIXED_CLASSES);
   ClassEvents *t = &s->classes[loopClass];
   if (t->numEvents == 0 && waitUs == 0) {
      return;
   }
   struct pollfd fds[kMaxEvents];
   int n = t->numEvents;
   for (int i = 0; i < n; i++) {
      fds[i].fd = t->info[i].fd;
      fds[i].events = (short)t->info[i].events;
      fds[i].revents = 0;
   }
   int ready = poll(fds, (nfds_t)n, (int)((waitUs + 999) / 1000));
   if (ready < 0 && errno == EBADF) {
      BadDescriptor(s, loopClass);
   }
   if (ready <= 0) {
      return;
   }

   /* poll(2) reports a closed descriptor in its slot rather than failing. */
   for (int i = 0; i < n; i++) {
      if ((fds[i].revents & POLLNVAL) != 0) {
         BadDescriptor(s, loopClass);
      }
   }

   Collected due;
   int withEvents = 0;
   for (int i = 0; i < n && (ready > 1 || withEvents == 0); i++) {
      uint32_t rev = (uint32_t)fds[i].revents;
      if (rev == 0) {
         continue;
      }
      withEvents++;
      PollEntry *r = t->info[i].readPollEntry;
      PollEntry *w = t->info[i].writePollEntry;
      bool readable = r != NULL && (rev & kReadEvents) != 0;
      bool writable = w != NULL && (rev & kWriteEvents) != 0;
      ASSERT(readable || writable);
      if (readable) {
         Collect(&due, r);
      }
      if (writable && (!readable || w != r)) {
         Collect(&due, w);
      }
   }
   ASSERT(ready == 1 || withEvents == ready);
   for (int i = 0; i < due.n; i++) {
      FireCollected(s, POLL_DEVICE, due.e[i]);
   }
}

}  // namespace

void Poll_SetClock(PollClockFunc clock)
{
   pollClock = clock;
}

void Poll_Init(PollBehavior behavior)
{
   ASSERT(behavior == POLL_BEHAVIOR_DEFAULT);
   CommonState *cs = CommonState_Get();
   ASSERT(cs != NULL && cs->poll == NULL);
   PollState *s = (PollState *)calloc(1, sizeof *s);
   if (s == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__);
   }
   cs->poll = s;
   Poll_Reset();
}

void Poll_Reset(void)
{
   PollState *s = GetState();
   ASSERT(s != NULL);
   for (int q = 0; q < POLL_NUM_QUEUES; q++) {
      while (s->queue[q] != NULL) {
         PollEntry *e = s->queue[q];
         ASSERT(e->count > 0);
         s->queue[q] = e->next;
         free(e);
      }
   }
   while (s->freeList != NULL) {
      PollEntry *e = s->freeList;
      ASSERT(e->count == 0);
      s->freeList = e->next;
      free(e);
   }
   for (int c = 0; c < POLL_FIXED_CLASSES; c++) {
      s->classes[c].numEvents = 0;
   }
}

void Poll_Exit(void)
{
   PollState *s = GetState();
   if (s == NULL) {
      return;
   }
   Poll_Reset();
   free(s);
   CommonState_Get()->poll = NULL;
}

QarsenStatus Poll_Callback(PollClassSet classSet, uint32_t flags, PollerFunction f,
                           void *clientData, PollEventType type, int64_t info,
                           PollDevLock *lock)
{
   PollState *s = GetState();
   ASSERT(f != NULL);
   ASSERT(lock == NULL);
   ASSERT(s != NULL);
   if (type == POLL_VIRTUALREALTIME || type == POLL_VTIME) {
      NOT_IMPLEMENTED();
   }
   ASSERT(type >= POLL_REALTIME && type < POLL_NUM_QUEUES);
   bool read = (flags & POLL_FLAG_READ) != 0;
   bool write = (flags & POLL_FLAG_WRITE) != 0;
   if (type == POLL_DEVICE) {
      ASSERT(read != write);
   } else {
      ASSERT(!read && !write);
   }
   ASSERT((classSet & POLL_CS_BIT) != 0);
   if (type == POLL_REALTIME && classSet != POLL_CS_MAIN) {
      NOT_IMPLEMENTED();
   }
   ASSERT((classSet & (1u << POLL_LOOP_MAIN)) != 0);

   PollEntry *e = NewEntry(s);
   e->count = 1;
   e->f = f;
   e->classSet = classSet;
   e->flags = flags;
   e->clientData = clientData;
   e->fd = -1;

   switch (type) {
   case POLL_REALTIME:
      ASSERT(info >= 0);
      e->delay = (flags & POLL_FLAG_PERIODIC) != 0 ? info : 0;
      e->time = NowUs() + info;
      ASSERT(e->time > 0);
      InsertTimer(s, e);
      return QARSEN_STATUS_SUCCESS;
   case POLL_DEVICE:
      ASSERT(info >= 0 && info <= INT32_MAX && FdIsOpen((int)info));
      e->fd = (int)info;
      AddDevice(s, e);
      break;
   default:
      ASSERT(info == 0);
      break;
   }
   e->next = s->queue[type];
   s->queue[type] = e;
   e->onQueue = TRUE;
   return QARSEN_STATUS_SUCCESS;
}

Bool Poll_CallbackRemove(PollClassSet classSet, uint32_t flags, PollerFunction f,
                         void *clientData, PollEventType type)
{
   PollState *s = GetState();
   ASSERT(s != NULL);
   ASSERT(type >= 0 && type < POLL_NUM_QUEUES);
   if (type == POLL_DEVICE && (flags & (POLL_FLAG_READ | POLL_FLAG_WRITE)) == 0) {
      flags |= POLL_FLAG_READ;
   }
   for (PollEntry *e = s->queue[type]; e != NULL; e = e->next) {
      if (e->f == f && e->clientData == clientData && e->classSet == classSet &&
          e->flags == flags) {
         Dequeue(s, type, e);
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
   return Poll_CallbackRemove(POLL_CS_MAIN, periodic ? 0x3 : 0x2, f, clientData,
                              POLL_DEVICE);
}

void Poll_LoopTimeout(Bool loop, Bool *exit, PollClass loopClass, int64_t timeoutUs)
{
   PollState *s = GetState();
   ASSERT(s != NULL);
   ASSERT(timeoutUs >= 0 && loopClass >= 0 && loopClass < POLL_FIXED_CLASSES);
   if (exit != NULL && *exit) {
      Warning("Poll: Asked to return before even starting!\n");
      return;
   }
   for (;;) {
      MainLoopStep(s, loopClass);
      if (exit != NULL && *exit) {
         return;
      }
      int64_t now = NowUs();
      TimerStep(s, loopClass, now);
      if (exit != NULL && *exit) {
         return;
      }
      int64_t wait = timeoutUs;
      if (wait != 0) {
         for (PollEntry *e = s->queue[POLL_REALTIME]; e != NULL; e = e->next) {
            if (InClass(e, loopClass)) {
               int64_t left = e->time > now ? e->time - now : 0;
               wait = left < wait ? left : wait;
               break;
            }
         }
      }
      ASSERT(wait <= INT32_MAX);
      DeviceStep(s, loopClass, wait);
      if ((exit != NULL && *exit) || !loop) {
         return;
      }
   }
}

void Poll_Loop(Bool loop, Bool *exit, PollClass loopClass)
{
   Poll_LoopTimeout(loop, exit, loopClass, 1000000);
}

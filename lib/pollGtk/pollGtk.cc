/*
 * The poll interface on the GLib main loop, the loop GTK runs.  Every
 * registration becomes one GLib timeout or descriptor source on the default
 * main context; GLib does the waiting and dispatching, so this runs with or
 * without a display.
 *
 * Invariant: an entry is registered (on the list and in both indexes) exactly
 * as long as its GLib source exists.
 *
 * Registrations are found for removal through a hash keyed by (function,
 * client data, type) whose chains are newest first, so registering and
 * removing cost the same however many registrations exist.  A source's
 * callback data is the entry's serial number rather than its address: the
 * trampoline looks the serial up under the lock, so an entry removed by
 * another thread while its source was being dispatched is never touched.
 */
#include <glib.h>
#include <glib-unix.h>

#include <functional>
#include <new>
#include <unordered_map>

#include "pollGtk/poll.h"
#include "misc/commonState.h"
#include "misc/panic.h"
#include "sync/sync.h"
#include "user/hostinfo.h"

/* Input conditions as GDK names them; stored in the entry. */
#define POLL_GDK_INPUT_READ 1
#define POLL_GDK_INPUT_WRITE 2
#define POLL_GDK_INPUT_EXCEPTION 4

typedef struct PollGtkEntry {
   struct PollGtkEntry *next;      /* all registrations, newest first */
   struct PollGtkEntry *prev;
   uint32_t flags;
   PollerFunction f;
   void *clientData;
   PollClassSet classSet;
   PollEventType type;
   uint32_t condition;             /* POLL_DEVICE: GDK input condition */
   uint32_t sourceId;              /* the GLib source carrying this entry */
   uint64_t serial;                /* the source's callback data */
   struct PollGtkEntry *keyNext;   /* same (f, clientData, type), newest first */
   struct PollGtkEntry *keyPrev;
} PollGtkEntry;

namespace {

struct PollKey {
   PollerFunction f;
   void *clientData;
   int type;

   bool operator==(const PollKey &o) const
   {
      return f == o.f && clientData == o.clientData && type == o.type;
   }
};

struct PollKeyHash {
   size_t operator()(const PollKey &k) const
   {
      size_t h = std::hash<void *>()((void *)k.f);
      h ^= std::hash<void *>()(k.clientData) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      return h ^ (size_t)(unsigned)k.type;
   }
};

}  // namespace

typedef struct PollGtkState {
   SyncRecMutex lock;              /* recursive: removal frees entries under it */
   Bool lockInited;
   PollGtkEntry *entries;
   std::unordered_map<PollKey, PollGtkEntry *, PollKeyHash> byKey;
   std::unordered_map<uint64_t, PollGtkEntry *> bySerial;
   uint64_t nextSerial;
} PollGtkState;

static PollGtkState *GetState(void)
{
   CommonState *cs = CommonState_Get();
   return cs != NULL ? (PollGtkState *)cs->poll : NULL;
}

static void StateLock(PollGtkState *st)
{
   if (st->lockInited) {
      Bool ok = SyncRecMutex_Lock(&st->lock);
      ASSERT(ok);
   }
}

static void StateUnlock(PollGtkState *st)
{
   if (st->lockInited) {
      Bool ok = SyncRecMutex_Unlock(&st->lock);
      ASSERT(ok);
   }
}

static PollKey KeyOf(const PollGtkEntry *e)
{
   return PollKey{e->f, e->clientData, (int)e->type};
}

/* The list around one entry must be consistent before and after it is unlinked. */
static void CheckAround(const PollGtkState *st, const PollGtkEntry *e)
{
   if (e == NULL) {
      return;
   }
   ASSERT(e->prev != e);
   ASSERT(e->next != e);
   ASSERT((e->prev == NULL) == (st->entries == e));
   ASSERT(e->prev == NULL || e->prev->next == e);
   ASSERT(e->next == NULL || e->next->prev == e);
}

static void LinkEntry(PollGtkState *st, PollGtkEntry *e)
{
   e->prev = NULL;
   e->next = st->entries;
   if (st->entries != NULL) {
      st->entries->prev = e;
   }
   st->entries = e;

   e->serial = ++st->nextSerial;
   st->bySerial.emplace(e->serial, e);

   PollGtkEntry *&head = st->byKey[KeyOf(e)];
   e->keyPrev = NULL;
   e->keyNext = head;
   if (head != NULL) {
      head->keyPrev = e;
   }
   head = e;
}

/*
 * Unlinks and frees an entry; its GLib source must be gone or going.  Every
 * caller holds the lock already.
 */
static void FreeEntry(PollGtkState *st, PollGtkEntry *e)
{
   PollGtkEntry *prev = e->prev;
   PollGtkEntry *next = e->next;
   CheckAround(st, prev);
   CheckAround(st, e);
   CheckAround(st, next);
   if (prev != NULL) {
      prev->next = next;
   } else {
      st->entries = next;
   }
   if (next != NULL) {
      next->prev = prev;
   }
   CheckAround(st, prev);
   CheckAround(st, next);

   size_t erased = st->bySerial.erase(e->serial);
   ASSERT(erased == 1);

   if (e->keyPrev != NULL) {
      e->keyPrev->keyNext = e->keyNext;
   } else {
      auto it = st->byKey.find(KeyOf(e));
      ASSERT(it != st->byKey.end() && it->second == e);
      if (e->keyNext != NULL) {
         it->second = e->keyNext;
      } else {
         st->byKey.erase(it);
      }
   }
   if (e->keyNext != NULL) {
      e->keyNext->keyPrev = e->keyPrev;
   }
   g_free(e);
}

static PollGtkEntry *FindBySerial(PollGtkState *st, gpointer data)
{
   auto it = st->bySerial.find((uint64_t)(uintptr_t)data);
   return it == st->bySerial.end() ? NULL : it->second;
}

/*
 * The callback of every timeout source (descriptor sources come through
 * InputTrampoline): runs the registration behind the source's serial and
 * tells GLib whether to keep the source.
 */
static gboolean Dispatch(gpointer data)
{
   PollGtkState *st = GetState();
   ASSERT(st != NULL);
   StateLock(st);
   PollGtkEntry *e = FindBySerial(st, data);
   if (e == NULL) {
      /* Removed by another thread while GLib was dispatching it. */
      StateUnlock(st);
      return G_SOURCE_REMOVE;
   }
   PollerFunction f = e->f;
   void *clientData = e->clientData;
   gboolean keep = (e->flags & POLL_FLAG_PERIODIC) != 0;
   if (!keep) {
      FreeEntry(st, e);
   }
   StateUnlock(st);

   /* Nothing reads the entry after this: the callback may remove or re-register. */
   f(clientData);
   return keep;
}

static gboolean InputTrampoline(gint fd, GIOCondition cond, gpointer data)
{
   (void)fd;
   (void)cond;
   return Dispatch(data);
}

static GIOCondition GioCondition(uint32_t gdkCondition)
{
   unsigned c = 0;
   if (gdkCondition & POLL_GDK_INPUT_READ) {
      c |= G_IO_IN | G_IO_HUP | G_IO_ERR;
   }
   if (gdkCondition & POLL_GDK_INPUT_WRITE) {
      c |= G_IO_OUT | G_IO_ERR;
   }
   if (gdkCondition & POLL_GDK_INPUT_EXCEPTION) {
      c |= G_IO_PRI;
   }
   return (GIOCondition)c;
}

/*
 * A descriptor source as g_unix_fd_add_full makes it.  GLib blocks a source
 * while it dispatches by taking its descriptor off the poll set and putting
 * it back, and each change wakes the context: two writes and a read of its
 * wake-up descriptor per event.  A peer's socket read in the IPC loop
 * class is run from nested IPC passes already, so it may recurse and skips
 * that toll on every message.
 */
#define IPC_PEER_READ (POLL_FLAG_PERIODIC | POLL_FLAG_READ | POLL_FLAG_SOCKET)
static guint AddFdSource(gint fd, GIOCondition cond, gpointer data, Bool mayRecurse)
{
   GSource *source = g_unix_fd_source_new(fd, cond);
   g_source_set_callback(source, (GSourceFunc)(void (*)(void))InputTrampoline, data, NULL);
   g_source_set_priority(source, G_PRIORITY_DEFAULT);
   if (mayRecurse) {
      g_source_set_can_recurse(source, TRUE);
   }
   guint id = g_source_attach(source, NULL);
   g_source_unref(source);
   return id;
}

static guint TimeoutMs(int64_t us)
{
   int64_t ms = us / 1000;
   return ms > (int64_t)G_MAXUINT ? G_MAXUINT : (guint)ms;
}

QarsenStatus Poll_Callback(PollClassSet classSet, uint32_t flags, PollerFunction f,
                           void *clientData, PollEventType type, int64_t info,
                           PollDevLock *lock)
{
   PollGtkState *st = GetState();
   ASSERT(f != NULL);
   ASSERT(lock == NULL);
   ASSERT_BUG(5315, st != NULL);
   ASSERT((flags & (POLL_FLAG_READ | POLL_FLAG_WRITE)) != (POLL_FLAG_READ | POLL_FLAG_WRITE));
   ASSERT((classSet & POLL_CS_BIT) != 0);
   ASSERT((classSet & (1u << POLL_LOOP_MAIN)) != 0);
   ASSERT(type >= POLL_VTIME && type <= POLL_MAIN_LOOP);
   if (type == POLL_VTIME) {
      NOT_IMPLEMENTED();
   }

   StateLock(st);
   PollGtkEntry *e = g_try_new0(PollGtkEntry, 1);
   if (e == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__);
   }
   e->f = f;
   e->classSet = classSet;
   e->clientData = clientData;
   e->type = type;
   e->flags = flags;
   LinkEntry(st, e);
   gpointer data = (gpointer)(uintptr_t)e->serial;

   switch (type) {
   case POLL_REALTIME: {
      ASSERT_BUG(2430, info >= 0);
      int64_t now = Hostinfo_ReadRealTime();
      ASSERT_BUG(1319, info <= INT64_MAX - now && now + info > 0);
      e->sourceId = g_timeout_add(TimeoutMs(info), Dispatch, data);
      break;
   }
   case POLL_DEVICE: {
      uint32_t cond = 0;
      if (flags & POLL_FLAG_READ) {
         cond |= POLL_GDK_INPUT_READ;
      }
      if (flags & POLL_FLAG_WRITE) {
         cond |= POLL_GDK_INPUT_WRITE;
      }
      if (cond == 0) {
         cond = POLL_GDK_INPUT_READ;
      }
      cond |= POLL_GDK_INPUT_EXCEPTION;
      ASSERT(info >= 0 && info <= INT32_MAX);
      e->condition = cond;
      e->sourceId = AddFdSource((gint)info, GioCondition(cond), data,
                                (classSet & (1u << POLL_LOOP_IPC)) != 0 &&
                                (flags & IPC_PEER_READ) == IPC_PEER_READ);
      break;
   }
   case POLL_MAIN_LOOP:
      ASSERT(info == 0);
      e->sourceId = g_timeout_add(0, Dispatch, data);
      break;
   default:
      NOT_REACHED();
   }
   ASSERT(e->sourceId != 0);
   StateUnlock(st);
   return QARSEN_STATUS_SUCCESS;
}

/* Drops an entry's GLib source, then the entry. */
static void RemoveEntry(PollGtkState *st, PollGtkEntry *e)
{
   switch (e->type) {
   case POLL_REALTIME:
   case POLL_MAIN_LOOP:
   case POLL_DEVICE:
      g_source_remove(e->sourceId);
      break;
   default:
      NOT_IMPLEMENTED();
   }
   FreeEntry(st, e);
}

Bool Poll_CallbackRemove(PollClassSet classSet, uint32_t flags, PollerFunction f,
                         void *clientData, PollEventType type)
{
   PollGtkState *st = GetState();
   ASSERT(st != NULL);
   ASSERT(type <= POLL_MAIN_LOOP);

   StateLock(st);
   PollGtkEntry *found = NULL;
   auto it = st->byKey.find(PollKey{f, clientData, (int)type});
   if (it != st->byKey.end()) {
      for (PollGtkEntry *e = it->second; e != NULL; e = e->keyNext) {
         if (e->classSet == classSet && e->flags == flags) {
            found = e;
            break;
         }
      }
   }
   if (found != NULL) {
      RemoveEntry(st, found);
   }
   StateUnlock(st);
   return found != NULL;
}

QarsenStatus Poll_CB_RTime(PollerFunction f, void *clientData, int64_t delayUs,
                           Bool periodic, PollDevLock *lock)
{
   return Poll_Callback(POLL_CS_MAIN, periodic ? 0x3 : 0x2, f, clientData, POLL_REALTIME,
                        delayUs, lock);
}

Bool Poll_CB_RTimeRemove(PollerFunction f, void *clientData, Bool periodic)
{
   return Poll_CallbackRemove(POLL_CS_MAIN, periodic ? 0x3 : 0x2, f, clientData, POLL_REALTIME);
}

QarsenStatus Poll_CB_Device(PollerFunction f, void *clientData, int fd, Bool periodic)
{
   return Poll_Callback(POLL_CS_MAIN, periodic ? 0x7 : 0x6, f, clientData, POLL_DEVICE, fd,
                        NULL);
}

Bool Poll_CB_DeviceRemove(PollerFunction f, void *clientData, Bool periodic)
{
   /* Removal here matches flags exactly: name the flags Poll_CB_Device used. */
   return Poll_CallbackRemove(POLL_CS_MAIN, periodic ? 0x7 : 0x6, f, clientData, POLL_DEVICE);
}

void Poll_LoopTimeout(Bool loop, Bool *exit, PollClass loopClass, int64_t timeoutUs)
{
   (void)loop;
   (void)exit;
   (void)loopClass;
   (void)timeoutUs;
   NOT_IMPLEMENTED();
}

void Poll_Loop(Bool loop, Bool *exit, PollClass loopClass)
{
   Poll_LoopTimeout(loop, exit, loopClass, 1000000);
}

static void RemoveAll(PollGtkState *st)
{
   StateLock(st);
   while (st->entries != NULL) {
      RemoveEntry(st, st->entries);
   }
   StateUnlock(st);
}

void Poll_InitGtk(void *arg)
{
   ASSERT(arg == NULL);
   CommonState *cs = CommonState_Get();
   ASSERT(cs != NULL);
   ASSERT(cs->poll == NULL);
   PollGtkState *st = new (std::nothrow) PollGtkState();
   if (st == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__);
   }
   cs->poll = st;
   Bool ok = SyncRecMutex_Init(&st->lock, NULL);
   ASSERT(ok);
   st->lockInited = TRUE;
}

void Poll_ExitGtk(void)
{
   PollGtkState *st = GetState();
   if (st == NULL) {
      return;
   }
   RemoveAll(st);
   if (st->lockInited) {
      SyncRecMutex_Destroy(&st->lock);
      st->lockInited = FALSE;
   }
   CommonState_Get()->poll = NULL;
   delete st;
}

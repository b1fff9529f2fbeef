/* Network waits as turns of the main loop; see loopWait.h. */
#include "tarnLayout/loopWait.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <vector>

#include <glib-unix.h>

#include "tarn/tarnCnx.h"
#include "tarnpoll/tarnpoll.h"

namespace tarnLayout {

LoopWait::LoopWait(bool holdTarn) : wait{&LoopWait::Fn, this, &LoopWait::Hold}, holdTarn(holdTarn) {}

int
LoopWait::Fn(void *data, int fd, short events, int timeoutMs)
{
   LoopWait *self = static_cast<LoopWait *>(data);
   struct Seen {
      bool ready = false;
      bool late = false;
   } seen;
   GSource *io = g_unix_fd_source_new(fd, (GIOCondition)((events & POLLIN ? G_IO_IN : 0) |
                                                        (events & POLLOUT ? G_IO_OUT : 0) |
                                                        G_IO_ERR | G_IO_HUP));
   GUnixFDSourceFunc onReady = [](gint, GIOCondition, gpointer d) -> gboolean {
      static_cast<Seen *>(d)->ready = true;
      return G_SOURCE_CONTINUE;
   };
   // GLib's cast for a source whose callback takes more than its data.
   g_source_set_callback(io, (GSourceFunc)(void (*)(void))onReady, &seen, nullptr);
   GSource *timer = g_timeout_source_new((guint)(timeoutMs < 0 ? 0 : timeoutMs));
   g_source_set_callback(timer, [](gpointer d) -> gboolean {
      static_cast<Seen *>(d)->late = true;
      return G_SOURCE_CONTINUE;
   }, &seen, nullptr);
   g_source_attach(io, nullptr);
   g_source_attach(timer, nullptr);
   while (!seen.ready && !seen.late && !self->cancelled) {
      g_main_context_iteration(nullptr, TRUE);
   }
   g_source_destroy(io);
   g_source_unref(io);
   g_source_destroy(timer);
   g_source_unref(timer);
   return self->cancelled ? -1 : seen.ready ? 1 : 0;
}

void
LoopWait::Hold(void *data, Bool hold)
{
   // The console's Tarn callbacks all come through its poll on the main loop.
   if (static_cast<LoopWait *>(data)->holdTarn) {
      TarnPollOnGtk_Hold(hold);
   }
}

}  // namespace tarnLayout

namespace tarnLayout {

namespace {

CommandWait::Observer *gObserver = nullptr;
TarnDb *gDb = nullptr;
unsigned gBoundMs = CommandWait::kDefaultBoundMs;
/* Every frame not yet ended, oldest first; at most one a connection. */
std::vector<CommandWait::Frame *> gFrames;
/* Frames with a wait under way: IsWaiting. */
int gActive = 0;
struct Doing {
   const CommandWait::Activity *who;
   std::string cnxPath;
   std::string what;
};
std::vector<Doing> gActivities;
std::vector<sigc::slot<void>> gIdleSlots;
guint gIdleId = 0;
pthread_t gMainThread;
VMClientCommandWait gWait;

gboolean RunIdleSlots(gpointer)
{
   gIdleId = 0;
   if (gActive > 0) {
      return G_SOURCE_REMOVE;   // the end of the wait that opens now schedules them again
   }
   std::vector<sigc::slot<void>> slots;
   slots.swap(gIdleSlots);
   for (sigc::slot<void> &s : slots) {
      s();
   }
   return G_SOURCE_REMOVE;
}

void ScheduleIdleSlots()
{
   if (gIdleId == 0 && !gIdleSlots.empty()) {
      gIdleId = g_idle_add(RunIdleSlots, nullptr);
   }
}

void RemoveSource(unsigned *id)
{
   if (*id != 0) {
      g_source_remove(*id);
      *id = 0;
   }
}

}  // namespace

CommandWait::Frame::Frame(const std::string &cnxPath, const std::string &activity)
   : cnxPath(cnxPath), activity(activity)
{
}

unsigned CommandWait::Frame::GetBoundS() const
{
   return std::max(1u, (gBoundMs + 500) / 1000);
}

void CommandWait::Frame::ArmSilent(unsigned ms)
{
   RemoveSource(&silentId);
   silentId = g_timeout_add(ms, [](gpointer d) -> gboolean {
      Frame *f = static_cast<Frame *>(d);
      f->silentId = 0;
      if (f->bounded > 0) {
         f->overdue = true;
         return G_SOURCE_REMOVE;
      }
      f->asking = true;
      if (gObserver != nullptr) {
         gObserver->Silent(f);
      } else {
         f->gaveUp = true;
      }
      return G_SOURCE_REMOVE;
   }, this);
}

void CommandWait::Frame::WaitLonger()
{
   if (gaveUp || endId != 0) {
      return;
   }
   asking = false;
   ArmSilent(gBoundMs);
}

void CommandWait::Frame::GiveUp()
{
   gaveUp = true;
}

CommandWait::Activity::Activity(const std::string &what)
{
   gActivities.push_back({this, "", what});
}

CommandWait::Activity::Activity(const std::string &cnxPath, const std::string &what)
{
   gActivities.push_back({this, cnxPath, what});
}

CommandWait::Activity::~Activity()
{
   gActivities.erase(std::find_if(gActivities.begin(), gActivities.end(),
                                  [this](const Doing &d) { return d.who == this; }));
}

void CommandWait::Install(Observer *observer, TarnDb *db)
{
   gObserver = observer;
   gDb = db;
   gMainThread = pthread_self();
   gWait = VMClientCommandWait{&CommandWait::Fn, nullptr};
   VMClient_SetCommandWait(&gWait);
}

void CommandWait::Uninstall()
{
   VMClient_SetCommandWait(nullptr);
   GiveUpAll();
   // Frames over but for their end go without telling anybody: their observer is going.
   std::vector<Frame *> over, kept;
   for (Frame *f : gFrames) {
      (f->active == 0 ? over : kept).push_back(f);
   }
   gFrames.swap(kept);
   for (Frame *f : over) {
      RemoveSource(&f->endId);
      RemoveSource(&f->slowId);
      RemoveSource(&f->silentId);
      delete f;
   }
   gObserver = nullptr;
   gDb = nullptr;
}

bool CommandWait::IsInstalledHere()
{
   return VMClient_GetCommandWait() == &gWait && pthread_equal(pthread_self(), gMainThread);
}

void CommandWait::SetBoundMs(unsigned ms)
{
   gBoundMs = std::max(1u, ms);
}

unsigned CommandWait::GetBoundMs()
{
   return gBoundMs;
}

bool CommandWait::IsWaiting()
{
   return gActive > 0;
}

bool CommandWait::IsWaitingOn(const std::string &cnxPath)
{
   return std::any_of(gFrames.begin(), gFrames.end(),
                      [&](const Frame *f) { return f->active > 0 && f->cnxPath == cnxPath; });
}

std::string CommandWait::CurrentActivity(const std::string &cnxPath)
{
   for (int pass = 0; pass < 2; pass++) {
      const std::string &want = pass == 0 ? cnxPath : std::string();
      for (auto it = gActivities.rbegin(); it != gActivities.rend(); ++it) {
         if (it->cnxPath == want) {
            return it->what;
         }
      }
   }
   return "";
}

void CommandWait::WhenIdle(const sigc::slot<void> &slot)
{
   gIdleSlots.push_back(slot);
   if (gActive == 0) {
      ScheduleIdleSlots();
   }
}

void CommandWait::OutsideWaits(const sigc::slot<void> &slot)
{
   if (gActive > 0) {
      WhenIdle(slot);
   } else {
      slot();
   }
}

void CommandWait::GiveUpAll()
{
   for (Frame *f : gFrames) {
      f->gaveUp = true;
   }
}

int CommandWait::PollFn(const char *, int fd, short events)
{
   struct pollfd pfd = { fd, events, 0 };
   return poll(&pfd, 1, (int)gBoundMs) == 0 ? -1 : 1;
}

/* The frame of cnxPath, going on or new; a wait of it is under way until Leave. */
CommandWait::Frame *CommandWait::Enter(const std::string &cnxPath)
{
   auto it = std::find_if(gFrames.begin(), gFrames.end(), [&](Frame *f) { return f->cnxPath == cnxPath; });
   Frame *f;
   if (it != gFrames.end()) {
      // The loop has not turned since its last wait: the same command goes on.
      f = *it;
      RemoveSource(&f->endId);
   } else {
      f = new Frame(cnxPath, CurrentActivity(cnxPath));
      gFrames.push_back(f);
      f->slowId = g_timeout_add(kSlowMs, [](gpointer d) -> gboolean {
         Frame *fr = static_cast<Frame *>(d);
         fr->slowId = 0;
         if (gObserver != nullptr && !fr->asking && !fr->gaveUp) {
            gObserver->Slow(fr);
         }
         return G_SOURCE_REMOVE;
      }, f);
      f->ArmSilent(gBoundMs);
      if (gObserver != nullptr) {
         gObserver->Started(f);
      }
   }
   if (f->activity.empty()) {
      f->activity = CurrentActivity(cnxPath);
   }
   f->active++;
   gActive++;
   return f;
}

/* A wait of f is over; f ends at the loop's next turn unless another wait of it comes first. */
void CommandWait::Leave(Frame *f)
{
   f->active--;
   gActive--;
   if (f->active == 0 && f->endId == 0) {
      // Before anything else the next turn runs: a command queued meanwhile is a frame of its own.
      f->endId = g_idle_add_full(G_PRIORITY_HIGH, [](gpointer d) -> gboolean {
         Frame *fr = static_cast<Frame *>(d);
         fr->endId = 0;
         if (fr->active > 0) {
            return G_SOURCE_REMOVE;
         }
         RemoveSource(&fr->slowId);
         RemoveSource(&fr->silentId);
         gFrames.erase(std::find(gFrames.begin(), gFrames.end(), fr));
         if (gObserver != nullptr) {
            gObserver->Ended(fr);
         }
         delete fr;
         return G_SOURCE_REMOVE;
      }, f, nullptr);
   }
   if (gActive == 0) {
      ScheduleIdleSlots();
   }
}

int CommandWait::Fn(void *, const char *cnxPath, int fd, short events)
{
   if (!pthread_equal(pthread_self(), gMainThread)) {
      return PollFn(cnxPath, fd, events);
   }
   Frame *f = Enter(cnxPath);
   if (events & POLLIN) {
      f->fd = fd;
   }
   if (f->overdue && !f->asking && f->silentId == 0) {
      // Past the bound already: asked at once.
      f->ArmSilent(0);
   }
   bool ready = false;
   if (!f->gaveUp) {
      TarnPollOnGtk_Hold(TRUE);
      GSource *io = g_unix_fd_source_new(fd, (GIOCondition)((events & POLLIN ? G_IO_IN : 0) |
                                                           (events & POLLOUT ? G_IO_OUT : 0) |
                                                           G_IO_ERR | G_IO_HUP));
      GUnixFDSourceFunc onReady = [](gint, GIOCondition, gpointer d) -> gboolean {
         *static_cast<bool *>(d) = true;
         return G_SOURCE_CONTINUE;
      };
      g_source_set_callback(io, (GSourceFunc)(void (*)(void))onReady, &ready, nullptr);
      g_source_attach(io, nullptr);
      while (!ready && !f->gaveUp) {
         g_main_context_iteration(nullptr, TRUE);
      }
      g_source_destroy(io);
      g_source_unref(io);
      TarnPollOnGtk_Hold(FALSE);
   }
   // The pipe's caller ends the connection of a wait given up on.
   bool gaveUp = f->gaveUp && !ready;
   if (gaveUp) {
      f->disconnected = true;
   }
   Leave(f);
   return gaveUp ? -1 : 1;
}

void CommandWait::LoopTurn(const std::string &cnxPath, int32_t *remainingMs)
{
   Frame *f = Enter(cnxPath);
   bool bounded = *remainingMs >= 0;
   if (bounded && f->overdue) {
      *remainingMs = 0;
      Leave(f);
      return;
   }
   f->bounded += bounded ? 1 : 0;
   bool held = f->fd >= 0 && gDb != nullptr && !f->gaveUp;
   if (held) {
      // What the server sent already (a record read whole) first: it may hold the value.
      TarnPollOnGtk_Hold(TRUE);
      (void)TarnCnx_Pump(gDb, cnxPath.c_str());
   }
   if (!f->gaveUp) {
      bool late = false, ready = false;
      guint timer = 0;
      if (*remainingMs >= 0) {
         timer = g_timeout_add((guint)*remainingMs, [](gpointer d) -> gboolean {
            *static_cast<bool *>(d) = true;
            return G_SOURCE_REMOVE;
         }, &late);
      }
      GSource *io = nullptr;
      if (held) {
         io = g_unix_fd_source_new(f->fd, (GIOCondition)(G_IO_IN | G_IO_ERR | G_IO_HUP));
         GUnixFDSourceFunc onReady = [](gint, GIOCondition, gpointer d) -> gboolean {
            *static_cast<bool *>(d) = true;
            return G_SOURCE_CONTINUE;
         };
         g_source_set_callback(io, (GSourceFunc)(void (*)(void))onReady, &ready, nullptr);
         g_source_attach(io, nullptr);
      }
      gint64 start = g_get_monotonic_time();
      // Held, until the server sends something; else one turn, whose callbacks may bring the value.
      do {
         g_main_context_iteration(nullptr, TRUE);
      } while (held && !ready && !late && !f->gaveUp && !f->overdue);
      if (io != nullptr) {
         g_source_destroy(io);
         g_source_unref(io);
      }
      if (ready && !f->gaveUp) {
         (void)TarnCnx_Pump(gDb, cnxPath.c_str());
      }
      if (timer != 0 && !late) {
         g_source_remove(timer);
      }
      if (*remainingMs >= 0) {
         gint64 elapsedMs = (g_get_monotonic_time() - start) / 1000;
         *remainingMs = elapsedMs >= *remainingMs ? 0 : *remainingMs - (int32_t)elapsedMs;
      }
   }
   if (held) {
      TarnPollOnGtk_Hold(FALSE);
   }
   f->bounded -= bounded ? 1 : 0;
   if (bounded && f->overdue) {
      *remainingMs = 0;
   }
   if (f->gaveUp) {
      *remainingMs = 0;
      if (!f->disconnected && gDb != nullptr) {
         // Nothing of the pipe waits to end it: the lost connection's road starts here.
         f->disconnected = true;
         (void)Tarn_DisconnectConnection(gDb, cnxPath.c_str(), TARN_E_PIPE_BROKEN);
      }
   }
   Leave(f);
}

}  // namespace tarnLayout

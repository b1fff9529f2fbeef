/* Network waits as turns of the main loop; see loopWait.h. */
#include "tarnLayout/loopWait.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <vector>

#include <glib-unix.h>

#include "tarnpoll/tarnpoll.h"

namespace tarnLayout {

LoopWait::LoopWait() : wait{&LoopWait::Fn, this, &LoopWait::Hold} {}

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
LoopWait::Hold(void *, Bool hold)
{
   // The console's Tarn callbacks all come through its poll on the main loop.
   TarnPollOnGtk_Hold(hold);
}

}  // namespace tarnLayout

namespace tarnLayout {

namespace {

CommandWait::Observer *gObserver = nullptr;
unsigned gBoundMs = CommandWait::kDefaultBoundMs;
std::vector<CommandWait::Frame *> gFrames;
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
   if (!gFrames.empty()) {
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

}  // namespace

CommandWait::Frame::Frame(const std::string &cnxPath, const std::string &activity)
   : cnxPath(cnxPath), activity(activity)
{
}

unsigned CommandWait::Frame::GetBoundS() const
{
   return std::max(1u, (gBoundMs + 500) / 1000);
}

void CommandWait::Frame::ArmSilent()
{
   if (silentId != 0) {
      g_source_remove(silentId);
   }
   silentId = g_timeout_add(gBoundMs, [](gpointer d) -> gboolean {
      Frame *f = static_cast<Frame *>(d);
      f->silentId = 0;
      f->asking = true;
      if (gObserver != nullptr) {
         f->told = true;
         gObserver->Silent(f);
      } else {
         f->gaveUp = true;
      }
      return G_SOURCE_REMOVE;
   }, this);
}

void CommandWait::Frame::WaitLonger()
{
   if (ready || gaveUp) {
      return;
   }
   asking = false;
   ArmSilent();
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

void CommandWait::Install(Observer *observer)
{
   gObserver = observer;
   gMainThread = pthread_self();
   gWait = VMClientCommandWait{&CommandWait::Fn, nullptr};
   VMClient_SetCommandWait(&gWait);
}

void CommandWait::Uninstall()
{
   VMClient_SetCommandWait(nullptr);
   gObserver = nullptr;
   // The console is going: waits still open give up rather than outlive it.
   for (Frame *f : gFrames) {
      f->gaveUp = true;
   }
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
   return !gFrames.empty();
}

bool CommandWait::IsWaitingOn(const std::string &cnxPath)
{
   return std::any_of(gFrames.begin(), gFrames.end(),
                      [&](const Frame *f) { return f->cnxPath == cnxPath; });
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
   if (gFrames.empty()) {
      ScheduleIdleSlots();
   }
}

int CommandWait::PollFn(const char *, int fd, short events)
{
   struct pollfd pfd = { fd, events, 0 };
   return poll(&pfd, 1, (int)gBoundMs) == 0 ? -1 : 1;
}

int CommandWait::Fn(void *, const char *cnxPath, int fd, short events)
{
   if (!pthread_equal(pthread_self(), gMainThread)) {
      return PollFn(cnxPath, fd, events);
   }
   Frame f(cnxPath, CurrentActivity(cnxPath));
   gFrames.push_back(&f);
   TarnPollOnGtk_Hold(TRUE);
   GSource *io = g_unix_fd_source_new(fd, (GIOCondition)((events & POLLIN ? G_IO_IN : 0) |
                                                        (events & POLLOUT ? G_IO_OUT : 0) |
                                                        G_IO_ERR | G_IO_HUP));
   GUnixFDSourceFunc onReady = [](gint, GIOCondition, gpointer d) -> gboolean {
      static_cast<Frame *>(d)->ready = true;
      return G_SOURCE_CONTINUE;
   };
   g_source_set_callback(io, (GSourceFunc)(void (*)(void))onReady, &f, nullptr);
   g_source_attach(io, nullptr);
   f.slowId = g_timeout_add(kSlowMs, [](gpointer d) -> gboolean {
      Frame *fr = static_cast<Frame *>(d);
      fr->slowId = 0;
      if (gObserver != nullptr && !fr->asking) {
         fr->told = true;
         gObserver->Slow(fr);
      }
      return G_SOURCE_REMOVE;
   }, &f);
   f.ArmSilent();
   while (!f.ready && !f.gaveUp) {
      g_main_context_iteration(nullptr, TRUE);
   }
   g_source_destroy(io);
   g_source_unref(io);
   if (f.slowId != 0) {
      g_source_remove(f.slowId);
      f.slowId = 0;
   }
   if (f.silentId != 0) {
      g_source_remove(f.silentId);
      f.silentId = 0;
   }
   bool gaveUp = f.gaveUp;
   f.ready = true;
   if (f.told && gObserver != nullptr) {
      gObserver->Ended(&f);
   }
   TarnPollOnGtk_Hold(FALSE);
   gFrames.erase(std::find(gFrames.begin(), gFrames.end(), &f));
   if (gFrames.empty()) {
      ScheduleIdleSlots();
   }
   return gaveUp ? -1 : 1;
}

}  // namespace tarnLayout

/* Network waits as turns of the main loop; see loopWait.h. */
#include "tarnLayout/loopWait.h"

#include <poll.h>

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

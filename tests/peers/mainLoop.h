/*
 * Test helpers for code that runs on the console's main loop: pumping the
 * default GLib main context until a condition holds (a deadline only bounds
 * a lost event, it is never waited for), and the process log written to a
 * file of a fresh temporary directory so that a test can read its lines.
 */
#ifndef QARSEN_TESTS_PEERS_MAINLOOP_H
#define QARSEN_TESTS_PEERS_MAINLOOP_H

#include <glib.h>

#include <functional>
#include <string>

#include "../../tests/peers/peerUtil.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"

namespace peers {

/*
 * The console's Tarn poll object on the default main context.  Getting it
 * again would reset its registrations, so it is taken once per process.
 */
inline ITarnPoll *
GtkPoll()
{
   static ITarnPoll *poll = TarnPoll_GetGtkPoll();
   return poll;
}

/* Dispatches whatever the default main context has ready; TRUE when something ran. */
inline bool
PumpMainOnce(bool mayBlock)
{
   return g_main_context_iteration(nullptr, mayBlock ? TRUE : FALSE) != FALSE;
}

inline gboolean
PumpTick(gpointer)
{
   return G_SOURCE_CONTINUE;
}

/*
 * Runs the default main context until done() holds or timeoutMs pass;
 * false on the deadline.  A short periodic source keeps a blocking
 * iteration from sleeping past the deadline.
 */
inline bool
PumpMainUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
   int64_t deadline = NowMs() + timeoutMs;
   guint tick = g_timeout_add(5, PumpTick, nullptr);
   bool ok = true;
   while (!done()) {
      if (NowMs() > deadline) {
         ok = false;
         break;
      }
      PumpMainOnce(true);
   }
   g_source_remove(tick);
   return ok;
}

/* Runs the default main context until nothing is ready. */
inline void
PumpMainIdle()
{
   while (PumpMainOnce(false)) {
   }
}

/* The log of this process in a temporary file for the object's lifetime. */
class LogCapture {
public:
   LogCapture()
   {
      Log_Exit();
      Log_Init((dir / "test.log").c_str(), nullptr, nullptr);
      Log_SetQuietWarnings(TRUE);
   }
   ~LogCapture()
   {
      Log_Exit();
      Log_SetQuietWarnings(FALSE);
   }
   LogCapture(const LogCapture &) = delete;
   LogCapture &operator=(const LogCapture &) = delete;

   std::string Text() const { return ReadFile(dir / "test.log"); }
   /* Occurrences of needle in the log. */
   int Count(const std::string &needle) const
   {
      std::string t = Text();
      int n = 0;
      for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) {
         n++;
      }
      return n;
   }

private:
   TempDir dir;
};

}  // namespace peers

#endif

/*
 * A bounded pass of the default main context on the calling thread.
 * g_main_context_iteration can block for ever (and waits unboundedly for
 * ownership), so the iteration is spelled out with its poll capped.
 */
#include <glib.h>

#include <vector>

#include "pollGtk/poll.h"

Bool Poll_PassGtk(int64_t timeoutUs)
{
   GMainContext *ctx = g_main_context_default();
   if (timeoutUs < 0) {
      timeoutUs = 0;
   }
   int64_t deadline = g_get_monotonic_time() + timeoutUs;
   while (!g_main_context_acquire(ctx)) {
      int64_t left = deadline - g_get_monotonic_time();
      if (left <= 0) {
         return FALSE;
      }
      g_usleep((gulong)(left < 1000 ? left : 1000));
   }

   gint maxPriority = G_PRIORITY_DEFAULT;
   g_main_context_prepare(ctx, &maxPriority);
   std::vector<GPollFD> fds(8);
   gint waitMs = -1;
   gint n;
   while ((n = g_main_context_query(ctx, maxPriority, &waitMs, fds.data(), (gint)fds.size())) >
          (gint)fds.size()) {
      fds.resize((size_t)n);
   }
   int64_t capMs = timeoutUs / 1000;
   if (capMs > G_MAXINT) {
      capMs = G_MAXINT;
   }
   if (waitMs < 0 || waitMs > capMs) {
      waitMs = (gint)capMs;
   }
   GPollFunc pollFn = g_main_context_get_poll_func(ctx);
   pollFn(fds.data(), (guint)n, waitMs);
   if (g_main_context_check(ctx, maxPriority, fds.data(), n)) {
      g_main_context_dispatch(ctx);
   }
   g_main_context_release(ctx);
   return TRUE;
}

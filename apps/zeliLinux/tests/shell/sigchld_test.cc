/* The console's SIGCHLD callback beside children that others wait for. */
#include <gtest/gtest.h>

#include <glib.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../../../tests/peers/peerUtil.h"
#include "lui/sig_zeli.h"
#include "zeliLinux/shell/app.h"

namespace {

bool Reaped(pid_t pid)
{
   errno = 0;
   return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

void ChildrenScenario()
{
   Sig_Init();
   Sig_SetCallback(SIGCHLD, SIGMODE_IMMEDIATE, &ui::App::OnSigChld, nullptr);
   pid_t kids[8];
   for (pid_t &k : kids) {
      k = fork();
      if (k == 0) {
         _exit(0);
      }
      Sig_WatchChild(k);
   }
   // A waiter by pid still gets its child's status.
   gchar *argv[] = {(gchar *)"/bin/sh", (gchar *)"-c", (gchar *)"exit 3", nullptr};
   gint status = -1;
   GError *err = nullptr;
   PEER_CHILD_CHECK(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                           nullptr, &status, &err));
   PEER_CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 3);
   // Every fire-and-forget child goes, coalesced signals or not.
   gint64 end = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
   for (pid_t k : kids) {
      while (!Reaped(k)) {
         PEER_CHILD_CHECK(g_get_monotonic_time() < end);
         g_usleep(1000);
      }
   }
   // A child not in the table is left for its owner.
   pid_t own = fork();
   if (own == 0) {
      _exit(7);
   }
   int st = 0;
   PEER_CHILD_CHECK(waitpid(own, &st, 0) == own && WEXITSTATUS(st) == 7);
   _exit(0);
}

} // namespace

TEST(ZeliSigChld, ReapsOnlyFireAndForgetChildren)
{
   EXPECT_EXIT(ChildrenScenario(), ::testing::ExitedWithCode(0), "");
}

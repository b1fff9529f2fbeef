// Identity changes and the bracket that acts as root for one operation.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "user/id.h"

namespace {

TEST(Id, UnchangedIdsSucceed)
{
   EXPECT_EQ(0, Id_SetRESUid((uid_t)-1, (uid_t)-1, (uid_t)-1));
   EXPECT_EQ(0, Id_SetRESGid((gid_t)-1, (gid_t)-1, (gid_t)-1));
   EXPECT_EQ(0, Id_SetREUid((uid_t)-1, (uid_t)-1));
   EXPECT_EQ(0, Id_SetREGid((gid_t)-1, (gid_t)-1));
   EXPECT_EQ(0, Id_SetGid(getegid()));
}

TEST(Id, SuperUserBracketLeavesTheUnprivilegedAlone)
{
   uid_t before = geteuid();
   uid_t saved = Id_BeginSuperUser();
   EXPECT_EQ(before, saved);
   if (getuid() != 0) {
      EXPECT_EQ(before, geteuid());
   }
   Id_EndSuperUser(saved);
   EXPECT_EQ(before, geteuid());
}

// Runs body in a child so identity changes do not leak into other tests.
int InChild(int (*body)(void))
{
   pid_t pid = fork();
   if (pid == 0) {
      _exit(body());
   }
   int status;
   waitpid(pid, &status, 0);
   return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Id, SuperUserBracketSwitchesAndRestores)
{
   if (getuid() != 0) {
      GTEST_SKIP() << "needs root";
   }
   // Effective user nobody, saved user root: the bracket can become root.
   EXPECT_EQ(0, InChild([]() {
      if (Id_SetRESUid((uid_t)-1, 65534, 0) != 0) return 1;
      uid_t saved = Id_BeginSuperUser();
      if (saved != 65534 || geteuid() != 0) return 2;
      Id_EndSuperUser(saved);
      return geteuid() == 65534 ? 0 : 3;
   }));
   // Every ID dropped: nothing to switch to, nothing changes.
   EXPECT_EQ(0, InChild([]() {
      if (Id_SetRESUid(65534, 65534, 65534) != 0) return 1;
      uid_t saved = Id_BeginSuperUser();
      if (saved != 65534 || geteuid() != 65534) return 2;
      Id_EndSuperUser(saved);
      return geteuid() == 65534 ? 0 : 3;
   }));
}

}  // namespace

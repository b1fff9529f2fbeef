/*
 * The persistent child against the server daemon's Tarn service stand-in
 * (behind the authentication daemon's stand-in): the mount sequence, the
 * shutdown flag from another process, reconnection, and the sequence's
 * fatal failures.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "connect/cnx.h"
#include "dict/preference.h"
#include "user/appState.h"
#include "misc/commonState.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/mmdbCnx.h"
#include "mod_tarn/modTarnMain.h"
#include "mod_tarn/session.h"
#include "mod_tarn/sharedArea.h"
#include "poll/poll.h"
#include "user/hostinfo.h"
#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/support/deathTestChild.h"
#include "../../../tests/support/webServerLog.h"
#include "sharedDbRoot.h"

namespace {

const int32_t kMapSize = 4 * 1024 * 1024;
const char kAllMounted[] = "All mount paths successfully mounted";

/* The loop's clock runs 50 times faster than real time: back-offs pass quickly. */
int64_t clockStart;
int64_t FastClock() { return clockStart + (Hostinfo_MonotonicUs() - clockStart) * 50; }

using modtarntest::LogCount;

class ModTarnChild : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(shared.Make(kMapSize));
      root = shared.root;
      dir = shared.dir;
      clockStart = Hostinfo_MonotonicUs();
      Poll_SetClock(FastClock);
      Serve({});
   }

   void TearDown() override
   {
      Poll_SetClock(nullptr);
      shared.Remove();
   }

   static void Serve(const std::vector<std::string> &serverArgs) { modtarntest::Serve(serverArgs); }

   /* Runs fn whenever a log line holding text is written. */
   static void OnLog(const std::string &text, std::function<void()> fn)
   {
      webServerLog::SetHook([text, fn](const webServerLog::Line &l) {
         if (l.text.find(text) != std::string::npos) {
            fn();
         }
      });
   }

   static std::vector<std::string> MountPoints()
   {
      std::vector<std::string> v;
      char **all = MMDB_GetAllMountPoints();
      for (char **p = all; p != nullptr && *p != nullptr; p++) {
         v.push_back(*p);
         free(*p);
      }
      free(all);
      return v;
   }

   /*
    * The child's state lives for one process: each run is a process of its
    * own that reports what it saw as one line.
    */
   static void Report(const std::function<std::string()> &body)
   {
      std::string s = body();
      fprintf(stderr, "RESULT[%s]\n", s.c_str());
      fflush(stderr);
      _exit(0);
   }

   static std::string Joined(const std::vector<std::string> &v)
   {
      std::string s;
      for (const std::string &x : v) {
         s += " " + x;
      }
      return s;
   }

   modtarntest::SharedDbRoot shared;
   std::string root;
   char *dir = nullptr;
};

/* A process that sets the shutdown flag in the shared database. */
pid_t
SetShutdownFromAnotherProcess()
{
   pid_t pid = fork();
   if (pid == 0) {
      TarnCtx *c = MMDB_AllocateCtx(nullptr, nullptr);
      bool ok = c != nullptr && Tarn_Set(c, MODTARN_SHUTDOWN_PATH, "1") >= 0;
      if (c != nullptr) {
         Tarn_FreeCtx(c);   /* its reference lives in the shared database */
      }
      _exit(ok ? 0 : 3);
   }
   return pid;
}

}  // namespace

TEST_F(ModTarnChild, MountSequenceMountsTheProductsTrees)
{
   struct Case {
      const char *product;
      const char *expected;
   } cases[] = {
      { "hbz", "hbz: /host2/#_wbc/ /access/ /vm/ /stats/ /ziriviro/; cpu 7; host1 /host2/#1/" },
      { "ktv", "ktv: /host2/#_wbc/ /access/ /vm/ /stats/; cpu 7; host1 /host2/#1/" },
   };
   qarsentest::QuickDeaths quick;
   for (const Case &c : cases) {
      Serve({ "--product", c.product });
      EXPECT_EXIT(Report([&] {
                     std::string seen;
                     OnLog(kAllMounted, [&] {
                        std::vector<std::string> m = MountPoints();
                        m.erase(m.begin());   /* the server's /db/info below /rmtDb */
                        char cpu[32] = "";
                        TarnCtx *ctx = MMDB_AllocateCtx(nullptr, nullptr);
                        (void)Tarn_Get(ctx, "/stats/host/cpuUsage", cpu, sizeof cpu);
                        Tarn_FreeCtx(ctx);
                        seen = Joined(m) + "; cpu " + cpu;
                        ModTarn_Terminate();
                     });
                     int rc = ModTarn_Main(dir);
                     return std::string(ModTarn_GetProductType()) + ":" + seen +
                            (LogCount("host2 id, path: host1, /host2/#1") == 1 ? "; host1 /host2/#1/" : "") +
                            (rc != 0 ? "; rc " + std::to_string(rc) : "");
                  }),
                  ::testing::ExitedWithCode(0), "RESULT\\[" + std::string(c.expected) + "\\]")
         << c.product;
   }
}

TEST_F(ModTarnChild, ShutdownFlagFromAnotherProcessEndsTheLoop)
{
   qarsentest::QuickDeaths quick;
   EXPECT_EXIT(Report([&] {
                  pid_t setter = -1;
                  OnLog(kAllMounted, [&] { setter = SetShutdownFromAnotherProcess(); });
                  int rc = ModTarn_Main(dir);
                  int status = -1;
                  if (setter > 0) {
                     (void)waitpid(setter, &status, 0);
                  }
                  return "rc " + std::to_string(rc) + " setter " + std::to_string(status) +
                         " terminating " + std::to_string(LogCount("tarn_child process is terminating"));
               }),
               ::testing::ExitedWithCode(0),
               "RESULT\\[rc 0 setter 0 terminating 1\\]");
}

TEST_F(ModTarnChild, ReconnectMountsAgainWithoutTheSequence)
{
   Serve({});
   qarsentest::QuickDeaths quick;
   EXPECT_EXIT(Report([&] {
                  int mounted = 0;
                  OnLog(kAllMounted, [&] {
                     if (++mounted == 2) {
                        ModTarn_Terminate();
                     } else {
                        // The peer goes away once the sequence stands.
                        modtarntest::EndEverySocket();
                     }
                  });
                  int rc = ModTarn_Main(dir);
                  return "rc " + std::to_string(rc) + " mounted " + std::to_string(mounted) +
                         " queries " + std::to_string(LogCount("Trying to determine host2 id")) +
                         " lost " + std::to_string(LogCount("Changed connection state with serverd: Not connected"));
               }),
               ::testing::ExitedWithCode(0), "RESULT\\[rc 0 mounted 2 queries 1 lost 1\\]");
}

namespace {

/*
 * The loss test's clock: real time, leaping a second at every tick of a
 * 1 ms timer while the local connection is down, so that a reconnect falls
 * due within a few loop passes.
 */
int64_t leapUs;
bool cnxDown;
int64_t LeapClock() { return Hostinfo_MonotonicUs() + leapUs; }

void
LeapWhileDown(void *deadline)
{
   if (cnxDown) {
      leapUs += 1000000;
   }
   if (Hostinfo_MonotonicUs() > *(int64_t *)deadline) {
      ModTarn_Terminate();
   }
}

}  // namespace

/*
 * The peer goes away at each point of the mount sequence in turn: first in
 * the first connection's run, then inside each reconnect attempt (the
 * sequence runs again from the attempt's connection callback, over the
 * mount points the runs before recorded).  After the last reconnect each
 * tree is mounted once.
 */
TEST_F(ModTarnChild, LossAtEachPointOfTheSequenceMountsEachTreeOnce)
{
   const std::vector<std::string> points = {
      "serverd: Connected",             /* before the sequence's first mount stands */
      "Trying to determine host2 id",   /* while the host query waits */
      "host2 id, path:",                /* while the host entry is mounted */
      "Product type:",                  /* while the trees are mounted */
   };
   qarsentest::QuickDeaths quick;
   EXPECT_EXIT(Report([&] {
                  Poll_SetClock(LeapClock);
                  size_t next = 0;
                  int mounted = 0;
                  std::string seen = " never all mounted";
                  webServerLog::SetHook([&](const webServerLog::Line &l) {
                     if (l.text.find("serverd: Not connected") != std::string::npos) {
                        cnxDown = true;
                     } else if (l.text.find("serverd: Connected") != std::string::npos) {
                        cnxDown = false;
                     }
                     if (l.text.find(kAllMounted) != std::string::npos) {
                        mounted++;
                        char cpu[32] = "";
                        TarnCtx *ctx = MMDB_AllocateCtx(nullptr, nullptr);
                        (void)Tarn_Get(ctx, "/stats/host/cpuUsage", cpu, sizeof cpu);
                        Tarn_FreeCtx(ctx);
                        seen = Joined(MountPoints()) + "; all " + std::to_string(MMDB_AllMounted(nullptr)) +
                               "; cpu " + cpu;
                        ModTarn_Terminate();
                     } else if (next < points.size() && l.text.find(points[next]) != std::string::npos) {
                        next++;
                        modtarntest::EndEverySocket();
                     }
                  });
                  int64_t deadline = Hostinfo_MonotonicUs() + 10000000;   /* only a stuck run meets it */
                  Poll_CB_RTime(LeapWhileDown, &deadline, 1000, TRUE, nullptr);
                  int rc = ModTarn_Main(dir);
                  return "rc " + std::to_string(rc) + " mounted " + std::to_string(mounted) + ":" + seen +
                         "; lost " + std::to_string(LogCount("serverd: Not connected")) +
                         " queries " + std::to_string(LogCount("Trying to determine host2 id"));
               }),
               ::testing::ExitedWithCode(0),
               "RESULT\\[rc 0 mounted 1: /rmtDb/#[0-9a-f]+/info/ /host2/#_wbc/ /access/ /vm/ /stats/ "
               "/ziriviro/; all 1; cpu 7; lost 4 queries 4\\]");
}

TEST_F(ModTarnChild, SequenceThatCannotGoOnStopsTheServer)
{
   struct Case {
      std::vector<std::string> server;
      const char *message;
   } cases[] = {
      { { "--refuse-mount", "stats" }, "the server refused the mount of /stats/ at /stats/" },
      { { "--hosts", "2" }, "the host query found 2 entries instead of one" },
      { { "--hosts", "0" }, "the host query found 0 entries instead of one" },
   };
   qarsentest::QuickDeaths quick;
   for (const Case &c : cases) {
      Serve(c.server);
      EXPECT_EXIT(ModTarn_Main(dir), ::testing::ExitedWithCode(1),
                  "QARSEN PANIC: \nMount sequence: " + std::string(c.message))
         << c.message;
   }
}


TEST_F(ModTarnChild, DeclaresTheModulesTree)
{
   struct Entry {
      const char *path;
      TarnDataType type;
      const char *def;
   } entries[] = {
      { "/appdata/", TARN_TYPE_NONE, nullptr },
      { "/appdata/Qarsen/httpd/", TARN_TYPE_NONE, nullptr },
      { "/appdata/Qarsen/httpd/sharedarea/", TARN_TYPE_INT, "0" },
      { "/appdata/Qarsen/httpd/shutdownpending/", TARN_TYPE_BOOL, "0" },
      { "/appdata/Qarsen/httpd/access/vmuser/", TARN_TYPE_NONE, nullptr },
      { "/appdata/Qarsen/httpd/access/vmuser/handle/", TARN_TYPE_INT, "-1" },
      { "/host2/", TARN_TYPE_NONE, nullptr },
   };
   for (const Entry &e : entries) {
      TarnSchemaInfo si = {};
      ASSERT_EQ(Tarn_GetSchema(MMDB_GetDB(), e.path, &si), TARN_S_OK) << e.path;
      EXPECT_EQ(si.flags, 1u) << e.path;
      EXPECT_EQ(si.dataType, e.type) << e.path;
      EXPECT_STREQ(si.defaultValue != nullptr && si.defaultValue[0] != '\0' ? si.defaultValue : nullptr,
                   e.def) << e.path;
      Tarn_FreeSchemaInfoMembers(MMDB_GetDB(), &si);
   }
   EXPECT_TRUE(ModTarn_DeclareSchema(MMDB_GetDB())) << "a second declaration meets equal entries";
}


namespace {

/*
 * The clean-up test's run: the sessions' clock and what the loop saw.  The
 * clean-up reads the sessions' clock as it starts, so each reading after
 * the session was made marks one run: its time on the loop's clock and the
 * sessions it met.  The loop's clock runs 50 times faster than real time
 * while the loop sleeps in real time until its next timer: the watch's
 * short period keeps the loop's steps 100 ms apart on its clock, and a run
 * held up for 20 ms by a busy core comes a second late on it.  So the
 * period is judged by the shortest gap between runs, which any run that
 * was not held up shows, and the removal by the run that made it.
 */
int64_t sessionNow = 1700000000;
int64_t createdAt = -1, expiredAt = -1;
size_t runsAtExpiry;
bool cleanupDone;
std::string cleanupSeen;
std::vector<int64_t> runAt;
std::vector<int32_t> storedAtRun;

int32_t
StoredSessions()
{
   TarnCtx *c = MMDB_AllocateCtx(nullptr, nullptr);
   int32_t n = -1;
   if (Tarn_GetArraySize(c, "/sessionMgr/sessions/#", &n) < 0) {
      n = 0;
   }
   Tarn_FreeCtx(c);
   return n;
}

int64_t
SessionClock()
{
   if (createdAt >= 0 && !cleanupDone) {
      runAt.push_back(FastClock());
      storedAtRun.push_back(StoredSessions());
   }
   return sessionNow;
}

/* Every 2 ms of the loop's clock: the session stays until its time, then goes. */
void
WatchSessions(void *)
{
   int64_t t = FastClock();
   if (cleanupDone) {
      return;
   }
   if (expiredAt < 0 && t - createdAt > 7000000) {
      cleanupSeen += StoredSessions() == 1 ? "kept;" : "lost early;";
      sessionNow += 5 + 10 + 1;   /* past its expiry and the slack */
      expiredAt = t;
      runsAtExpiry = runAt.size();
      return;
   }
   if (expiredAt < 0 || (StoredSessions() != 0 && runAt.size() < runsAtExpiry + 3)) {
      return;
   }
   size_t first = runsAtExpiry;
   bool byFirst = runAt.size() > first && storedAtRun[first] == 1 &&
                  (runAt.size() == first + 1 || storedAtRun[first + 1] == 0);
   cleanupSeen += StoredSessions() != 0 ? "never removed;"
                  : byFirst            ? "removed by the first run after its expiry;"
                                       : "removed late;";
   int64_t gap = INT64_MAX;
   for (size_t i = 1; i < runAt.size(); i++) {
      gap = std::min(gap, runAt[i] - runAt[i - 1]);
   }
   /* A half-second margin either side: a run held up between its timer and its clock reading. */
   cleanupSeen += gap >= 2500000 && gap < 4500000
                     ? "every 3 s"
                     : "shortest gap " + std::to_string(gap / 1000) + " ms";
   cleanupDone = true;
   ModTarn_Terminate();
}

void
CreateSession(void *)
{
   char *id = ModTarnSession_NewSession("alice", "secret", 5);
   cleanupSeen += id != nullptr ? "created;" : "not created;";
   free(id);
   createdAt = FastClock();
   Poll_CB_RTime(WatchSessions, nullptr, 2000, TRUE, nullptr);
}

}  // namespace

TEST_F(ModTarnChild, SessionCleanupRunsEveryThreeSeconds)
{
   ASSERT_TRUE(shared.WriteScrambleKey("QwErTyUiOpAs"));
   ASSERT_TRUE(ModTarnInstallSecPolicy(MMDB_GetDB(), dir));
   ASSERT_TRUE(SharedAreaInit(dir));
   Serve({ "--account", "alice:secret", "--munge-key", "QwErTyUiOpAs" });
   ModTarnSessionSetClock(SessionClock);
   qarsentest::QuickDeaths quick;
   EXPECT_EXIT(Report([&] {
                  /* Made from the loop itself, not from inside the mount sequence. */
                  OnLog(kAllMounted, [] { Poll_CB_RTime(CreateSession, nullptr, 0, FALSE, nullptr); });
                  int rc = ModTarn_Main(dir);
                  return "rc " + std::to_string(rc) + " " + cleanupSeen;
               }),
               ::testing::ExitedWithCode(0), "RESULT\\[rc 0 created;kept;removed by the first run after its expiry;every 3 s\\]");
   ModTarnSessionSetClock(nullptr);
   SharedAreaExit();
}

TEST_F(ModTarnChild, ModulesStartWithTheHostsSettingsAndEnd)
{
   std::string hostConfig = root + "/etc/qarsen-console-config";
   std::ofstream(hostConfig) << "serverd.reconnect = \"FALSE\"\n";
   setenv("QARSEN_HOST_CONFIG", hostConfig.c_str(), 1);
   qarsentest::QuickDeaths quick;
   EXPECT_EXIT(Report([] {
                  std::string r = ModTarn_ModulesInit() ? "started" : "failed";
                  r += Preference_GetBool(TRUE, "serverd.reconnect") ? " defaults" : " host settings";
                  /* No VM process answers here: an unknown state is told as unknown. */
                  int told = -1;
                  AppState_Callback(APPVAR_EXEC, APPSTATE_UNDEFINED,
                                    [](AppVar, AppState, AppState n, void *d) -> Bool {
                                       *(int *)d = (int)n;
                                       return TRUE;
                                    },
                                    &told);
                  r += " state " + std::to_string(told);
                  ModTarn_ModulesExit();
                  return r + " ended";
               }),
               ::testing::ExitedWithCode(0), "RESULT\\[started host settings state 0 ended\\]");
   unsetenv("QARSEN_HOST_CONFIG");
}

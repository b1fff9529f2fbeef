/*
 * The persistent child against the server daemon's Tarn service stand-in
 * (behind the authentication daemon's stand-in): the mount sequence, the
 * shutdown flag from another process, reconnection, and the sequence's
 * fatal failures.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connect/cnx.h"
#include "misc/commonState.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/mmdbCnx.h"
#include "mod_tarn/modTarnMain.h"
#include "poll/poll.h"
#include "user/hostinfo.h"
#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/support/deathTestChild.h"
#include "../../../tests/support/webServerLog.h"

/*
 * Until the web sessions are linked in, the loop's calls into them are
 * counted here; the real functions take precedence over these.
 */
int sessionInits, sessionCleanups, sessionExits;
__attribute__((weak)) Bool ModTarnSession_Init(TarnDb *, const char *) { sessionInits++; return TRUE; }
__attribute__((weak)) void ModTarnSession_Exit(void) { sessionExits++; }
__attribute__((weak)) void ModTarnSession_RegisterPeriodicCleanup(void) { sessionCleanups++; }

namespace {

const int32_t kMapSize = 4 * 1024 * 1024;
const char kAllMounted[] = "All mount paths successfully mounted";

/* The loop's clock runs 50 times faster than real time: back-offs pass quickly. */
int64_t clockStart;
int64_t FastClock() { return clockStart + (Hostinfo_MonotonicUs() - clockStart) * 50; }

int
LogCount(const std::string &text)
{
   int n = 0;
   for (const auto &l : webServerLog::Lines()) {
      n += l.text.find(text) != std::string::npos;
   }
   return n;
}

class ModTarnChild : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/modTarnMainXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      root = tmpl;
      std::filesystem::create_directories(root + "/var/run/qarsen/httpd");
      std::filesystem::create_directories(root + "/etc/qarsen");
      ModTarn_SetRootPrefix(root.c_str());
      webServerLog::Clear();
      if (CommonState_Get() == NULL) {
         CommonState_Init();
      }
      Poll_Init(POLL_BEHAVIOR_DEFAULT);
      clockStart = Hostinfo_MonotonicUs();
      Poll_SetClock(FastClock);
      dir = ModTarnInitializeNamedPipeDir("/httpd");
      ASSERT_NE(dir, nullptr);
      int fd = ModTarnInitializeSharedMemory(dir, "mmap_file", kMapSize, TRUE);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(MMDB_Init(dir, fd, kMapSize));
      ASSERT_TRUE(ModTarn_DeclareSchema(MMDB_GetDB()));
      Cnx_SetAuthdPath(peers::StubPath().c_str());
      Serve({});
   }

   void TearDown() override
   {
      webServerLog::SetHook(nullptr);
      MMDB_Exit();
      ModTarnDestroyNamedPipeDir(dir);
      free(dir);
      ModTarn_SetRootPrefix("");
      std::filesystem::remove_all(root);
      Poll_SetClock(nullptr);
      Poll_Exit();
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
   }

   /* The stand-in that the next connection meets, with the service's options. */
   static void Serve(const std::vector<std::string> &serverArgs)
   {
      std::string s = "-n\x1f--serve\x1fserver-tarn=" + peers::BinDir() +
                      "/tests/peers/authdStubServer\x1f";
      for (const std::string &a : serverArgs) {
         s += "--serve-arg\x1f" + a + "\x1f";
      }
      setenv("QARSEN_AUTHD_STUB_OPTS", s.c_str(), 1);
   }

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
      { "gsx", "gsx: /host2/#_wbc/ /access/ /vm/ /stats/; cpu 7; host1 /host2/#1/" },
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
                         " terminating " + std::to_string(LogCount("tarn_child process is terminating")) +
                         (sessionInits + sessionCleanups + sessionExits == 0
                             ? ""
                             : " sessions " + std::to_string(sessionInits) +
                                  std::to_string(sessionCleanups) + std::to_string(sessionExits));
               }),
               ::testing::ExitedWithCode(0),
               "RESULT\\[rc 0 setter 0 terminating 1( sessions 111)?\\]");
}

TEST_F(ModTarnChild, ReconnectMountsAgainWithoutTheSequence)
{
   /* Every connection of the stand-in ends a second after it is served. */
   Serve({ "--drop-after", "1000" });
   qarsentest::QuickDeaths quick;
   EXPECT_EXIT(Report([&] {
                  int mounted = 0;
                  OnLog(kAllMounted, [&] {
                     if (++mounted == 2) {
                        ModTarn_Terminate();
                     }
                  });
                  int rc = ModTarn_Main(dir);
                  return "rc " + std::to_string(rc) + " mounted " + std::to_string(mounted) +
                         " queries " + std::to_string(LogCount("Trying to determine host2 id")) +
                         " lost " + std::to_string(LogCount("Changed connection state with serverd: Not connected"));
               }),
               ::testing::ExitedWithCode(0), "RESULT\\[rc 0 mounted 2 queries 1 lost 1\\]");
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

/* The program's entry without a display, its path and its extra contexts. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "misc/commonState.h"
#include "misc/product.h"
#include "tarn/tarn.h"
#include "tarnpoll/tarnpoll.h"
#include "zeliLinux/shell/app.h"

namespace {

// Runs a shell command line; its exit status, its stdout and its stderr.
struct RunResult {
   int status;
   std::string out, err;
};

std::string Slurp(const std::string &path)
{
   std::string s;
   if (FILE *f = fopen(path.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
         s.append(buf, n);
      }
      fclose(f);
   }
   return s;
}

RunResult RunConsole(const std::string &args)
{
   char dir[] = "/tmp/zeliMainXXXXXX";
   EXPECT_NE(nullptr, mkdtemp(dir));
   std::string d = dir;
   // No display, and a home of its own: -v must not need either.
   std::string cmd = "env -u DISPLAY HOME=" + d + " " ZELI_CONSOLE_PATH " " + args + " >" + d +
                     "/out 2>" + d + "/err";
   int st = system(cmd.c_str());
   RunResult r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, Slurp(d + "/out"), Slurp(d + "/err")};
   (void)system(("rm -rf " + d).c_str());
   return r;
}

} // namespace

TEST(ZeliMain, VersionWithoutDisplay)
{
   RunResult r = RunConsole("-v");
   EXPECT_EQ(0, r.status);
   EXPECT_EQ(std::string(PRODUCT_NAME) + " " + ZELI_BUILD_STRING + "\n", r.out);
   EXPECT_EQ("UI: Wrapper: Normal exit\n", r.err);
}

TEST(ZeliMain, ProgramPathFromCwd)
{
   char dir[] = "/tmp/zeliPathXXXXXX";
   ASSERT_NE(nullptr, mkdtemp(dir));
   std::string d = dir;
   ASSERT_EQ(0, system(("mkdir " + d + "/bin && touch " + d + "/bin/x").c_str()));
   EXPECT_EQ(d + "/bin/x", ui::ProgramPath(d, "bin/x"));
   EXPECT_EQ("bin/y", ui::ProgramPath(d, "bin/y"));
   EXPECT_EQ("/abs/z", ui::ProgramPath(d, "/abs/z"));
   (void)system(("rm -rf " + d).c_str());
}

TEST(ZeliMain, AppIsNullBeforeConstruction)
{
   EXPECT_EQ(nullptr, ui::App::Get());
}

TEST(ZeliMain, ContextIsRegisteredAndWaitsOnTheLoop)
{
   CommonState_Init();
   TarnDb *db = nullptr;
   ASSERT_EQ(0, Tarn_AllocDb(&db));
   ITarnPoll *plain = TarnPollPlain_Create();
   TarnCtx *ctx = ui::AllocAppCtx(db, "", plain);
   ASSERT_NE(nullptr, ctx);
   uintptr_t wait = 0;
   ASSERT_EQ(0, Tarn_GetCtxParam(ctx, TARN_P_WAIT_CB_FN, &wait));
   EXPECT_EQ((uintptr_t)&ui::MainLoopWait, wait);
   Tarn_FreeCtx(ctx);
   plain->Release(plain);
   Tarn_ReleaseDb(db);
   CommonState_Exit();
}

TEST(ZeliMain, WaitCallbackTakesElapsedTimeOff)
{
   int32_t remaining = 5;
   ui::MainLoopWait(&remaining);
   EXPECT_GE(remaining, 0);
   EXPECT_LE(remaining, 5);
   remaining = 0;
   ui::MainLoopWait(&remaining);
   EXPECT_EQ(0, remaining);

   // An endless wait runs the loop until something happened; what earlier
   // tests of the process left pending goes first.
   while (g_main_context_iteration(nullptr, FALSE)) {
   }
   bool ran = false;
   g_idle_add([](gpointer d) -> gboolean {
      *(bool *)d = true;
      return FALSE;
   }, &ran);
   remaining = -1;
   ui::MainLoopWait(&remaining);
   EXPECT_TRUE(ran);
   EXPECT_EQ(-1, remaining);
}

TEST(ZeliMain, ABoundedWaitSleepsUntilTheNextEventOrItsTimeIsUp)
{
   while (g_main_context_iteration(nullptr, FALSE)) {
   }
   // Nothing happens: a few turns use the time up, none spins.
   int32_t remaining = 150;
   int turns = 0;
   gint64 start = g_get_monotonic_time();
   while (remaining > 0 && turns < 1000) {
      ui::MainLoopWait(&remaining);
      turns++;
   }
   gint64 tookMs = (g_get_monotonic_time() - start) / 1000;
   EXPECT_EQ(0, remaining);
   EXPECT_LT(turns, 20) << "each turn waits for an event";
   EXPECT_GE(tookMs, 140);

   // An event ends the turn at once, and only what passed is taken off.
   // Another source of the process (the X server's late news of an earlier
   // test's window) may end a turn before the timer: each turn still takes
   // off only its own time.
   bool fired = false;
   g_timeout_add(30, [](gpointer d) -> gboolean {
      *(bool *)d = true;
      return FALSE;
   }, &fired);
   remaining = 2000;
   turns = 0;
   start = g_get_monotonic_time();
   while (!fired && remaining > 0 && turns < 1000) {
      ui::MainLoopWait(&remaining);
      turns++;
   }
   tookMs = (g_get_monotonic_time() - start) / 1000;
   EXPECT_TRUE(fired);
   EXPECT_LT(tookMs, 1000);
   EXPECT_GE(remaining, 2000 - tookMs - 1);
   EXPECT_LE(remaining, 2000 - 25);
   EXPECT_LT(turns, 20) << "each turn waits for an event";
}

TEST(ZeliMain, SELinuxContextNamesItsType)
{
   const struct {
      const char *context, *user;
   } cases[] = {
      {"system_u:system_r:kvm_t:s0", "kvm_t"},
      {"system_u:system_r:kvm_t:s0-s0:c0.c1023", "kvm_t"},
      {"user_u:user_r:user_t", "user_t"},
      {"user_u:user_r", "user_r"},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.user, ui::SELinuxUserName(c.context)) << c.context;
   }
   // Without -S (and without an application) the contexts act for "kvm".
   EXPECT_EQ("kvm", ZELIAppGetUserName());
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(ui::SELinuxUserName("nocolon"), "NOT_IMPLEMENTED");
}

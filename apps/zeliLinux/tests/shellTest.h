/*
 * The console's whole start-up in a test: a child process (the
 * application's objects are published once per process) brings up the
 * lower libraries as main does, with a home, a temporary directory and a
 * site configuration of its own, constructs ui::App with the test's
 * command line and runs the test's body inside the application's main
 * loop.  The body records what does not hold; the child ends with the
 * record, which the test expects empty.
 */
#ifndef QARSEN_ZELILINUX_TESTS_SHELLTEST_H
#define QARSEN_ZELILINUX_TESTS_SHELLTEST_H

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tests/peers/mainLoop.h"
#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/peers/scriptedServer.h"
#include "dict/preference.h"
#include "ipc/ipc.h"
#include "lui/sig_zeli.h"
#include "lui/utils.h"
#include "misc/commonState.h"
#include "pollGtk/poll.h"
#include "thread/vthread.h"
#include "user/log.h"
#include "view/tests/uiTest.h"
#include "zeliLinux/shell/app.h"

namespace shelltest {

/* What a body found wrong, one line each. */
struct Findings {
   std::ostringstream text;
   void Check(bool ok, const std::string &what)
   {
      if (!ok) {
         text << "FAILED: " << what << "\n";
      }
   }
   template <typename A, typename B>
   void Equal(const A &want, const B &got, const std::string &what)
   {
      if (!(want == got)) {
         text << "FAILED: " << what << ": want [" << want << "] got [" << got << "]\n";
      }
   }
};

struct ShellSetup {
   std::vector<std::string> args;      // after the program name
   bool dravel = false;                // the desktop mode: the local host at once
   std::string prefs;                  // more lines of ~/.qarsen/preferences
   std::vector<std::pair<std::string, std::string>> env;
   std::string cwd;                    // the directory it starts in (the test's own when empty)
   std::function<void()> before;       // in the child, just before the application is made
};

typedef std::function<void(ui::App &app, Findings &f)> Body;

namespace detail {

inline Body &TheBody()
{
   static Body body;
   return body;
}

inline Findings &TheFindings()
{
   static Findings f;
   return f;
}

// Runs once the application's loop runs; its own loop turns before that
// (a box waited for, a Tarn wait) only look.
inline gboolean RunBody(gpointer)
{
   ui::App *app = ui::App::Get();
   if (app == nullptr || Gtk::Main::level() < 1 || app->GetMainWindow() == nullptr) {
      return TRUE;
   }
   TheBody()(*app, TheFindings());
   app->Quit();
   return FALSE;
}

} // namespace detail

/*
 * In the child: a fresh home and configuration, the libraries, the
 * application with the body in its loop.  Prints "shell ok" or the
 * findings and exits.
 */
[[noreturn]] inline void RunConsole(const ShellSetup &setup, const Body &body)
{
   static peers::TempDir dir;
   std::string home = dir.path + "/home";
   mkdir(home.c_str(), 0700);
   mkdir((home + "/.qarsen").c_str(), 0700);
   std::ofstream(dir.path + "/config") << "libdir = \"" << LUI_TEST_LIBDIR << "\"\n";
   std::ofstream(home + "/.qarsen/preferences")
      << "gui.dravelMode = \"" << (setup.dravel ? "TRUE" : "FALSE") << "\"\n"
      << setup.prefs;
   setenv("HOME", home.c_str(), 1);
   setenv("TMPDIR", dir.path.c_str(), 1);
   setenv("QARSEN_HOST_CONFIG", (dir.path + "/config").c_str(), 1);
   for (const auto &e : setup.env) {
      setenv(e.first.c_str(), e.second.c_str(), 1);
   }
   if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) {
      fprintf(stderr, "cannot start in %s\n", setup.cwd.c_str());
      peers::RemoveTempDirs();
      _exit(1);
   }
   ui::InitProcess();
   // The one poll object of the process: the test's servers take it before
   // the application does (taking it again later would drop what the
   // application registered).
   peers::GtkPoll();

   std::vector<std::string> words{"qarsen-console"};
   words.insert(words.end(), setup.args.begin(), setup.args.end());
   std::vector<char *> argvStore;
   for (std::string &w : words) {
      argvStore.push_back(&w[0]);
   }
   argvStore.push_back(nullptr);
   int argc = (int)words.size();
   char **argv = argvStore.data();

   detail::TheBody() = body;
   g_idle_add(detail::RunBody, nullptr);
   if (setup.before) {
      setup.before();
   }
   {
      ui::App app(argc, argv);
      Sig_StopTimer();
   }
   std::string found = detail::TheFindings().text.str();
   fprintf(stderr, "%s", found.empty() ? "shell ok\n" : found.c_str());
   fflush(stderr);
   // With the directories the test made before it (the child ran it anew).
   peers::RemoveTempDirs();
   _exit(found.empty() ? 0 : 1);
}

#define SHELL_TEST_RUN(setup, ...)                                                  \
   do {                                                                              \
      if (getenv("DISPLAY") == nullptr) {                                            \
         GTEST_SKIP() << "no display (scripts/test starts Xvfb)";                    \
      }                                                                              \
      GTEST_FLAG_SET(death_test_style, "threadsafe");                                \
      EXPECT_EXIT(shelltest::RunConsole((setup), (__VA_ARGS__)), ::testing::ExitedWithCode(0), \
                  "shell ok");                                                       \
   } while (0)

/* A server of one host with vms VMs on the console's database, answering its host query. */
inline peers::ScriptedServerOptions OneHostServer(ui::App &app, int vms)
{
   peers::ScriptedServerOptions options;
   options.consoleDb = app.db;
   options.trees.hosts = 1;
   options.trees.vms = vms;
   options.hostDetails = true;
   options.hostOwners = false;
   options.vmDetails = vms > 0;
   options.vmOwners = vms > 0;
   options.mountTrees = false;
   options.commandModule = true;
   return options;
}

/* Pumps the loop until cond holds (or ms pass); what cond says then. */
template <typename F>
bool Until(F cond, int ms = 5000)
{
   return uitest::PumpUntil(cond, ms);
}

} // namespace shelltest

#endif

/*
 * The console program on the test display: its loop, Ctrl-C and its log,
 * a clean start, and its favourites file when it is killed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "vmlist/vmlist.h"

namespace {

std::string ConsoleReadAll(int fd)
{
   std::string s;
   char buf[512];
   ssize_t n;
   while ((n = read(fd, buf, sizeof buf)) > 0) {
      s.append(buf, (size_t)n);
   }
   return s;
}

/*
 * The console started as scripts/run starts it, in the desktop mode with a
 * run directory under dir (its own home, site configuration and library
 * directory, the stand-in VM process, the log named by ui.log.filename),
 * with args after the program name; its stderr goes to errFd.
 */
pid_t StartInRunDir(const std::string &dir, const std::vector<std::string> &args, int errFd)
{
   mkdir((dir + "/home").c_str(), 0700);
   mkdir((dir + "/home/.qarsen").c_str(), 0700);
   mkdir((dir + "/bin").c_str(), 0700);
   (void)symlink(ZELI_RYXSTUB_PATH, (dir + "/bin/qarsen-ryx").c_str());
   std::ofstream(dir + "/config") << "libdir = \"" << ZELI_TEST_LIBDIR << "\"\n";
   std::ofstream(dir + "/home/.qarsen/preferences") << "gui.dravelMode = \"TRUE\"\n"
                                                    << "ui.log.filename = \"" << dir << "/console.log\"\n";
   pid_t pid = fork();
   if (pid == 0) {
      dup2(errFd, 2);
      setenv("HOME", (dir + "/home").c_str(), 1);
      setenv("TMPDIR", dir.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (dir + "/config").c_str(), 1);
      setenv("QARSEN_RYX_FULLPATH", (dir + "/bin/qarsen-ryx").c_str(), 1);
      FILE *supp = fopen((dir + "/lsan.supp").c_str(), "w");
      if (supp != nullptr) {
         fputs("leak:libfontconfig.so\n", supp);
         fclose(supp);
      }
      setenv("LSAN_OPTIONS", ("suppressions=" + dir + "/lsan.supp").c_str(), 1);
      std::vector<std::string> words{"qarsen-console"};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char *> argv;
      for (std::string &w : words) {
         argv.push_back(&w[0]);
      }
      argv.push_back(nullptr);
      execv(ZELI_CONSOLE_PATH, argv.data());
      _exit(127);
   }
   return pid;
}

/* Reads fd until text holds needle or the deadline passes; whether it does. */
bool ReadUntil(int fd, std::string &text, const std::string &needle, gint64 end)
{
   char c;
   while (text.find(needle) == std::string::npos && g_get_monotonic_time() < end && read(fd, &c, 1) == 1) {
      text += c;
   }
   return text.find(needle) != std::string::npos;
}

} // namespace

TEST(ZeliConsole, AStartAndACommandLineOpenLogNoFailure)
{
   if (getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
   }
   struct {
      const char *what;
      bool open;   // a good configuration file on the command line
   } runs[] = {{"a start", false}, {"a command-line open", true}};
   for (const auto &r : runs) {
      SCOPED_TRACE(r.what);
      char tmpl[] = "/tmp/zeliConsoleXXXXXX";
      ASSERT_NE(nullptr, mkdtemp(tmpl));
      std::string dir = tmpl;
      std::string cfg = dir + "/Trial/Trial.ryx";
      mkdir((dir + "/Trial").c_str(), 0700);
      std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"4\"\ndisplayName = \"Trial\"\n"
                            "guestOS = \"otherlinux\"\nmemsize = \"64\"\ndebug = \"FALSE\"\n";
      int err[2];
      ASSERT_EQ(0, pipe(err));
      pid_t pid = StartInRunDir(dir, r.open ? std::vector<std::string>{cfg} : std::vector<std::string>{}, err[1]);
      close(err[1]);
      std::string text;
      gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
      EXPECT_TRUE(ReadUntil(err[0], text, "UI: Wrapper: Entering event loop\n", end)) << text;
      if (r.open) {
         // The VM is open once the host services hold its configuration.
         struct stat st;
         while (stat((cfg + ".WRITELOCK").c_str(), &st) != 0 && g_get_monotonic_time() < end) {
            g_usleep(10000);
         }
         EXPECT_EQ(0, stat((cfg + ".WRITELOCK").c_str(), &st)) << "the VM opened";
      }
      kill(pid, SIGINT);
      text += ConsoleReadAll(err[0]);
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << text;
      close(err[0]);

      std::ifstream log(dir + "/console.log");
      EXPECT_TRUE(log.good()) << "the log named by ui.log.filename";
      for (std::string line; std::getline(log, line);) {
         EXPECT_EQ(std::string::npos, line.find("ailed")) << line;
      }
      (void)system(("rm -rf " + dir).c_str());
   }
}

TEST(ZeliConsole, InterruptQuitsThroughTheLoop)
{
   if (getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
   }
   char tmpl[] = "/tmp/zeliConsoleXXXXXX";
   ASSERT_NE(nullptr, mkdtemp(tmpl));
   std::string dir = tmpl;
   int err[2];
   ASSERT_EQ(0, pipe(err));
   pid_t pid = fork();
   if (pid == 0) {
      dup2(err[1], 2);
      close(err[0]);
      // Home, temporary directory (the log) and site configuration of its own.
      setenv("HOME", dir.c_str(), 1);
      setenv("TMPDIR", dir.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (dir + "/config").c_str(), 1);
      // Under the sanitizers: the toolkit's own, as the UI tests suppress
      // them (matching them needs stacks unwound through the system libraries).
      FILE *supp = fopen((dir + "/lsan.supp").c_str(), "w");
      if (supp != nullptr) {
         fputs("leak:libfontconfig.so\n", supp);
         fclose(supp);
      }
      setenv("LSAN_OPTIONS", ("suppressions=" + dir + "/lsan.supp").c_str(), 1);
      execl(ZELI_CONSOLE_PATH, "qarsen-console", (char *)nullptr);
      _exit(127);
   }
   close(err[1]);
   // Waits for the loop, reading what the console writes.
   std::string text;
   char c;
   gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
   while (text.find("UI: Wrapper: Entering event loop\n") == std::string::npos &&
          g_get_monotonic_time() < end && read(err[0], &c, 1) == 1) {
      text += c;
   }
   ASSERT_NE(std::string::npos, text.find("Entering event loop")) << text;
   // The running console's log is held under its lock.
   std::string log = dir + "/qarsen-" + g_get_user_name() + "/ui-" + std::to_string(pid) + ".log";
   struct stat st;
   EXPECT_EQ(0, stat(log.c_str(), &st)) << log;

   kill(pid, SIGINT);
   text += ConsoleReadAll(err[0]);
   int status = 0;
   ASSERT_EQ(pid, waitpid(pid, &status, 0));
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << text;
   close(err[0]);
   (void)system(("rm -rf " + dir).c_str());
}

namespace {

/*
 * n favourite VMs in the keys and order the list manager writes, so that
 * loading them rewrites nothing; their ids start at 1001, so the store's
 * first commit (ids from 1) rewrites every entry.
 */
std::string ConsoleFavourites(int n)
{
   std::string s;
   for (int i = 1; i <= n; i++) {
      std::string k = "vmlist" + std::to_string(i) + ".";
      s += k + "config = \"/vms/vm" + std::to_string(i) + "/vm" + std::to_string(i) + ".ryx\"\n" +
           k + "DisplayName = \"Machine " + std::to_string(i) + "\"\n" + k + "ParentID = \"0\"\n" + k +
           "ItemID = \"" + std::to_string(1000 + i) + "\"\n" + k + "SeqID = \"" + std::to_string(i - 1) +
           "\"\n" + k + "VmPath = \"/vm/#" + std::to_string(i) + "/\"\n" + k + "IsClone = \"false\"\n" + k +
           "CfgVersion = \"8\"\n";
   }
   return s;
}

} // namespace

/*
 * Killed the moment its favourites file is first replaced after the start
 * (the commit of the loaded favourites), the console leaves every
 * favourite in the file.
 */
TEST(ZeliConsole, KilledDuringACommitLeavesTheFavouritesWhole)
{
   if (getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
   }
   const int n = 300;
   char tmpl[] = "/tmp/zeliConsoleXXXXXX";
   ASSERT_NE(nullptr, mkdtemp(tmpl));
   std::string dir = tmpl;
   std::string qarsen = dir + "/.qarsen", fav = qarsen + "/favorites.ryls";
   ASSERT_EQ(0, mkdir(qarsen.c_str(), 0700));
   FILE *f = fopen(fav.c_str(), "w");
   ASSERT_NE(nullptr, f);
   fputs(ConsoleFavourites(n).c_str(), f);
   fclose(f);
   int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
   ASSERT_GE(watch, 0);
   ASSERT_GE(inotify_add_watch(watch, qarsen.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

   pid_t pid = fork();
   if (pid == 0) {
      int out = open((dir + "/console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      setenv("HOME", dir.c_str(), 1);
      setenv("TMPDIR", dir.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (dir + "/config").c_str(), 1);
      execl(ZELI_CONSOLE_PATH, "qarsen-console", (char *)nullptr);
      _exit(127);
   }
   bool replaced = false;
   gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
   while (!replaced && g_get_monotonic_time() < end && waitpid(pid, nullptr, WNOHANG) == 0) {
      struct pollfd p = {watch, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
         continue;
      }
      alignas(struct inotify_event) char buf[4096];
      ssize_t got = read(watch, buf, sizeof buf);
      for (ssize_t off = 0; off < got;) {
         const struct inotify_event *ev = (const struct inotify_event *)(buf + off);
         replaced = replaced || (ev->len > 0 && std::string(ev->name) == "favorites.ryls");
         off += (ssize_t)(sizeof *ev + ev->len);
      }
   }
   kill(pid, SIGKILL);
   waitpid(pid, nullptr, 0);
   close(watch);
   EXPECT_TRUE(replaced) << "the console did not store its favourites";

   VmList_Init();
   int slot = VmList_OpenSlot(fav.c_str(), FALSE);
   ASSERT_GE(slot, 0);
   VmListEntry *entries = nullptr;
   int got = VmList_GetAll(slot, &entries);
   std::set<std::string> paths, ids;
   for (int i = 0; i < got; i++) {
      paths.insert(entries[i].path);
      for (int k = 0; k < entries[i].numProps; k++) {
         if (std::string(entries[i].props[k].name) == "ItemID") {
            ids.insert(entries[i].props[k].value);
         }
      }
   }
   VmList_FreeEntries(entries, got);
   VmList_CloseSlot(slot);
   EXPECT_EQ(got, n);
   EXPECT_EQ(paths.size(), (size_t)n);
   EXPECT_TRUE(paths.count("/vms/vm1/vm1.ryx") && paths.count("/vms/vm" + std::to_string(n) + "/vm" +
                                                               std::to_string(n) + ".ryx"));
   // What was replaced is the commit: the ids the store gave.
   EXPECT_EQ(ids.size(), (size_t)n);
   EXPECT_TRUE(ids.count("1") && ids.count(std::to_string(n)));
   (void)system(("rm -rf " + dir).c_str());
}

/* The console program on the test display: its loop, Ctrl-C and its log, and a clean start. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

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

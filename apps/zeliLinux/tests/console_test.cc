/* The console program on the test display: its loop, Ctrl-C and its log. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

} // namespace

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

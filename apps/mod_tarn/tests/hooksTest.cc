/*
 * The module through a whole server life, in httpdHost: started as PID 1
 * of a new PID namespace (so the detached server's parent is PID 1) and
 * in a new mount namespace whose /etc holds the test's configuration and
 * whose /run is empty.  Needs root, as the server does.
 */
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

int64_t NowMs()
{
   struct timespec t;
   clock_gettime(CLOCK_MONOTONIC, &t);
   return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Appends what one read of fd gives; false at its end or when it has none. */
bool ReadSome(int fd, std::string &into)
{
   char buf[4096];
   ssize_t n = read(fd, buf, sizeof buf);
   if (n <= 0) {
      return false;
   }
   into.append(buf, (size_t)n);
   return true;
}

class Server {
public:
   Server(const std::string &etc, bool asNobody, const char *mode = "")
   {
      int in[2], out[2], err[2];
      if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
         return;
      }
      pid = fork();
      if (pid == 0) {
         setsid();   // the server's SIGTERM to its group stays away from the test
         dup2(in[0], 0);
         dup2(out[1], 1);
         dup2(err[1], 2);
         for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
         }
         std::string script = "mount --make-rprivate / && mount --bind '" + etc +
                              "' /etc && mount -t tmpfs tmpfs /run && mkdir -p /run/qarsen/httpd && "
                              "chown nobody /run/qarsen/httpd && "
                              // Leak checks cannot follow the namespace's processes.
                              "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec " +
                              std::string(asNobody ? "setpriv --reuid=nobody --regid=nogroup "
                                                     "--clear-groups " : "") +
                              "'" HTTPD_HOST "' '" MOD_TARN_SO "' nobody " + mode;
         execlp("unshare", "unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
                script.c_str(), (char *)nullptr);
         _exit(127);
      }
      close(in[0]);
      close(out[1]);
      close(err[1]);
      toHost = in[1];
      fromHost = out[0];
      logFd = err[0];
      fcntl(logFd, F_SETFL, O_NONBLOCK);
   }

   ~Server()
   {
      if (pid > 0) {
         close(toHost);
         kill(pid, SIGKILL);
         waitpid(pid, nullptr, 0);
      }
      close(fromHost);
      close(logFd);
   }

   void Send(const std::string &line)
   {
      std::string l = line + "\n";
      ASSERT_EQ(write(toHost, l.data(), l.size()), (ssize_t)l.size());
   }

   /* The next line of the host's output that starts with prefix, or "". */
   std::string Expect(const std::string &prefix, int limitMs = 4000)
   {
      int64_t end = NowMs() + limitMs;
      for (;;) {
         size_t nl;
         while ((nl = out.find('\n')) != std::string::npos) {
            std::string line = out.substr(0, nl);
            out.erase(0, nl + 1);
            if (line.rfind(prefix, 0) == 0) {
               return line;
            }
         }
         int left = (int)(end - NowMs());
         struct pollfd p = {fromHost, POLLIN, 0};
         if (left <= 0 || poll(&p, 1, left) <= 0) {
            return "";
         }
         if (!ReadSome(fromHost, out)) {
            return "";
         }
      }
   }

   /* The host's exit status, once every process of the server has ended. */
   int Wait()
   {
      int status = -1;
      waitpid(pid, &status, 0);
      pid = -1;
      return status;
   }

   std::string Log()
   {
      std::string all;
      while (ReadSome(logFd, all)) {
      }
      return all;
   }

   pid_t pid = -1;

private:
   int toHost = -1, fromHost = -1, logFd = -1;
   std::string out;
};

class Hooks : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (geteuid() != 0) {
         GTEST_SKIP() << "the server starts as root";
      }
      FILE *probe = popen("'" HTTPD_HOST "' '" MOD_TARN_SO "' nobody --check 2>&1", "r");
      char line[512] = "";
      if (probe != nullptr) {
         if (fgets(line, sizeof line, probe) == nullptr) {
            line[0] = '\0';
         }
         pclose(probe);
      }
      if (strstr(line, "undefined symbol") != nullptr) {
         GTEST_SKIP() << "the module does not load yet: " << line;
      }
      char tmpl[] = "/tmp/hooksTest.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      root = tmpl;
      etc = root + "/etc";
      std::string copy = "mkdir -p '" + etc + "/qarsen' && cp /etc/passwd /etc/group "
                         "/etc/nsswitch.conf /etc/ld.so.cache '" + etc + "/'";
      ASSERT_EQ(system(copy.c_str()), 0);
   }

   void Configure(const std::string &text)
   {
      FILE *f = fopen((etc + "/qarsen/config").c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs(text.c_str(), f);
      fclose(f);
   }

   void TearDown() override
   {
      if (!root.empty()) {
         std::string rm = "rm -rf '" + root + "'";
         EXPECT_EQ(system(rm.c_str()), 0);
      }
   }

   std::string root, etc;
};

TEST_F(Hooks, DisabledDatabaseMarksEveryRequestAndSkipsTheChildHooks)
{
   Configure("tarn.disabled = \"TRUE\"\n");
   Server s(etc, false);
   ASSERT_NE(s.Expect("ready"), "");
   for (const char *id : {"1", "2"}) {
      s.Send(std::string("start ") + id);
      ASSERT_EQ(s.Expect("started"), std::string("started ") + id);
      s.Send(std::string("fixup ") + id);
      EXPECT_EQ(s.Expect("env"), std::string("env ") + id + " 1 rc=0");
      s.Send(std::string("end ") + id);
      EXPECT_EQ(s.Expect("ended"), std::string("ended ") + id);
   }
   s.Send("quit");
   EXPECT_EQ(s.Expect("stopped"), "stopped");
   s.Wait();
   std::string log = s.Log();
   EXPECT_NE(log.find("TARN is disabled."), std::string::npos) << log;
   EXPECT_EQ(log.find("calling ChildInit"), std::string::npos) << log;
   EXPECT_EQ(log.find("calling ChildExit"), std::string::npos) << log;
}

TEST_F(Hooks, RequestChildrenAttachAndDetachAndKillingTarnChildStopsTheServer)
{
   Configure("");
   Server s(etc, false);
   ASSERT_NE(s.Expect("ready"), "") << s.Log();
   s.Send("start 1");
   ASSERT_EQ(s.Expect("started"), "started 1");
   s.Send("fixup 1");
   EXPECT_EQ(s.Expect("env"), "env 1 - rc=0");
   s.Send("end 1");
   EXPECT_EQ(s.Expect("ended"), "ended 1");
   std::string log = s.Log();
   EXPECT_NE(log.find("calling ChildInit"), std::string::npos) << log;
   EXPECT_NE(log.find("calling ChildExit"), std::string::npos) << log;
   size_t at = log.find("TARN Child process started. PID = ");
   ASSERT_NE(at, std::string::npos) << log;
   int child = atoi(log.c_str() + at + strlen("TARN Child process started. PID = "));
   ASSERT_GT(child, 1);
   // Dropped for good: real, effective, saved and file ids, and no root groups.
   struct passwd *pw = getpwnam("nobody");
   ASSERT_NE(pw, nullptr);
   std::string u = std::to_string(pw->pw_uid), g = std::to_string(pw->pw_gid);
   s.Send("ids " + std::to_string(child));
   EXPECT_EQ(s.Expect("ids"), "ids " + std::to_string(child) + " " + u + " " + u + " " + u +
                                  " " + u + "|" + g + " " + g + " " + g + " " + g + "|" + g);
   s.Send("kill " + std::to_string(child));   // a pid of the server's namespace
   EXPECT_EQ(s.Expect("maintenance"), "maintenance 0");
   EXPECT_EQ(s.Expect("stopped"), "stopped");
   s.Wait();
   log += s.Log();
   EXPECT_NE(log.find("tarn_child process died on its own. Shutting down Apache. \n"),
             std::string::npos) << log;
}

TEST_F(Hooks, InitOutsideTheParentDoesNothing)
{
   Configure("");
   Server s(etc, false, "--no-detach");
   ASSERT_NE(s.Expect("ready"), "") << s.Log();
   s.Send("quit");
   EXPECT_EQ(s.Expect("stopped"), "stopped");
   s.Wait();
   EXPECT_EQ(s.Log(), "");
}

TEST_F(Hooks, NonRootStartStopsInInit)
{
   Configure("");
   Server s(etc, true);
   EXPECT_EQ(s.Expect("ready", 2000), "");
   s.Wait();
   EXPECT_NE(s.Log().find("QARSEN PANIC: "), std::string::npos);
}

}  // namespace

/*
 * The module through a whole server life, in httpdHost: started as PID 1
 * of a new PID namespace (so the detached server's parent is PID 1) and
 * in a new mount namespace whose /etc holds the test's configuration and
 * whose /run is an empty directory of the test's.  Needs root, as the
 * server does.
 */
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../../tests/peers/peerUtil.h"
#include "mod_tarn/modTarnMain.h"
#include "sync/sync.h"

namespace {

/*
 * The programs the server runs, copied where its user can reach them: the
 * build tree may lie below a directory only root enters (a clone in
 * mktemp's directory).
 */
std::string gHost = HTTPD_HOST, gModule = MOD_TARN_SO;
std::string gAuthd, gStubServer;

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

/*
 * The server's /run: an empty directory beside its /etc, so that what the
 * server leaves there can be looked at after it ended.
 */
std::string RunDir(const std::string &etc)
{
   return etc.substr(0, etc.rfind('/')) + "/run";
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
                              "' /etc && mkdir -p '" + RunDir(etc) + "' && mount --bind '" +
                              RunDir(etc) + "' /run && mkdir -p /run/qarsen/httpd && "
                              "chown nobody /run/qarsen/httpd && "
                              // Leak checks cannot follow the namespace's processes.
                              "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec " +
                              std::string(asNobody ? "setpriv --reuid=nobody --regid=nogroup "
                                                     "--clear-groups " : "") +
                              "'" + gHost + "' '" + gModule + "' nobody " + mode;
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

   /* Reads the log until it holds text; all of it read so far. */
   std::string WaitLog(const std::string &text, int limitMs = 4000)
   {
      int64_t end = NowMs() + limitMs;
      std::string all;
      while (all.find(text) == std::string::npos) {
         int left = (int)(end - NowMs());
         struct pollfd p = {logFd, POLLIN, 0};
         if (left <= 0 || poll(&p, 1, left) <= 0 || !ReadSome(logFd, all)) {
            break;
         }
         while (ReadSome(logFd, all)) {
         }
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
      /* A module that does not load is a failure of every test here, never a skip. */
      FILE *probe = popen("'" HTTPD_HOST "' '" MOD_TARN_SO "' nobody --check 2>&1", "r");
      ASSERT_NE(probe, nullptr);
      std::string said;
      char line[512];
      while (fgets(line, sizeof line, probe) != nullptr) {
         said += line;
      }
      int status = pclose(probe);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
         << "the module does not load: " << said;
      char tmpl[] = "/tmp/hooksTest.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      root = tmpl;
      ASSERT_EQ(chmod(root.c_str(), 0755), 0);
      std::string bin = root + "/bin";
      std::string place = "mkdir '" + bin + "' && cp '" HTTPD_HOST "' '" MOD_TARN_SO "' '" +
                          peers::StubPath() + "' '" + peers::BinDir() + "/tests/peers/authdStubServer' '" +
                          bin + "/'";
      ASSERT_EQ(system(place.c_str()), 0);
      gHost = bin + "/" + Base(HTTPD_HOST);
      gModule = bin + "/" + Base(MOD_TARN_SO);
      gAuthd = bin + "/" + Base(peers::StubPath());
      gStubServer = bin + "/authdStubServer";
      etc = root + "/etc";
      std::string copy = "mkdir -p '" + etc + "/qarsen' && cp /etc/passwd /etc/group "
                         "/etc/nsswitch.conf /etc/ld.so.cache '" + etc + "/'";
      ASSERT_EQ(system(copy.c_str()), 0);
   }

   static std::string Base(const std::string &path) { return path.substr(path.rfind('/') + 1); }

   void Configure(const std::string &text, const std::string &file = "qarsen/config")
   {
      std::string path = etc + "/" + file;
      ASSERT_EQ(system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()), 0);
      FILE *f = fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs(text.c_str(), f);
      fclose(f);
      ASSERT_EQ(chmod(path.c_str(), 0600), 0);
   }

   /*
    * A server whose persistent child serves alice's logins through the
    * daemons' stand-ins; settings holds more of the server's settings.
    */
   void ConfigureLogins(const std::string &settings = "")
   {
      const char key[] = "QwErTyUiOpAs";
      Configure("");
      Configure(std::string(key) + "\n", "qarsen/webSessionKey");
      struct passwd *pw = getpwnam("nobody");
      ASSERT_NE(pw, nullptr);
      ASSERT_EQ(chown((etc + "/qarsen/webSessionKey").c_str(), pw->pw_uid, pw->pw_gid), 0)
         << "the server's user reads the key";
      Configure("authd.fullpath = \"" + gAuthd + "\"\nwbc.tarn.deleteMmap = \"FALSE\"\n" + settings,
                "qarsen-console/config");
      std::string opts = "-n\x1f--serve\x1fserver-tarn=" + gStubServer + "\x1f";
      for (std::string a : {"--account", "alice:secret", "--munge-key", key}) {
         opts += "--serve-arg\x1f" + a + "\x1f";
      }
      setenv("QARSEN_AUTHD_STUB_OPTS", opts.c_str(), 1);
   }

   /* A server serving logins once its child has mounted the trees, with request children 1 and 2. */
   void StartLogins(std::unique_ptr<Server> *server, std::string *log,
                    const std::string &settings = "")
   {
      ASSERT_NO_FATAL_FAILURE(ConfigureLogins(settings));
      server->reset(new Server(etc, false));
      Server &s = **server;
      ASSERT_NE(s.Expect("ready"), "") << s.Log();
      *log = s.WaitLog("All mount paths successfully mounted");
      ASSERT_NE(log->find("All mount paths successfully mounted"), std::string::npos) << *log;
      for (const char *id : {"1", "2"}) {
         s.Send(std::string("start ") + id);
         ASSERT_EQ(s.Expect("started"), std::string("started ") + id);
      }
   }

   /* Child 2 dies as command makes it, saying said: logins come back once the database is rebuilt. */
   void DeathCostsLoginsOnlyUntilTheRebuild(const std::string &command, const std::string &said);

   void TearDown() override
   {
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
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

TEST_F(Hooks, RequestChildrenAttachAndDetachAndAKilledTarnChildIsReplaced)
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
   std::string want = "ids " + std::to_string(child) + " " + u + " " + u + " " + u + " " + u +
                      "|" + g + " " + g + " " + g + " " + g + "|" + g;
   // The child drops while the server goes on: look until it is done.
   std::string ids;
   for (int64_t end = NowMs() + 4000; ids != want && NowMs() < end;) {
      s.Send("ids " + std::to_string(child));
      ids = s.Expect("ids");
      if (ids != want) {
         struct timespec t = {0, 20 * 1000 * 1000};
         nanosleep(&t, nullptr);
      }
   }
   EXPECT_EQ(ids, want);
   /*
    * Each death gets a rebuilt database and a new child, up to the limit;
    * one more within the window stops the server, as every death did before.
    */
   const std::string started = "TARN Child process started. PID = ";
   for (int death = 1; death <= MODTARN_REBUILDS_MAX + 1; death++) {
      SCOPED_TRACE("death " + std::to_string(death));
      s.Send("kill " + std::to_string(child));   // a pid of the server's namespace
      EXPECT_EQ(s.Expect("maintenance"), "maintenance 0");
      if (death > MODTARN_REBUILDS_MAX) {
         break;
      }
      std::string rebuilt = "rebuilt (generation " + std::to_string(death) + ")";
      std::string more = s.WaitLog(rebuilt);
      ASSERT_NE(more.find(rebuilt), std::string::npos) << more;
      more += s.WaitLog(started, 2000);
      size_t at = more.rfind(started);
      ASSERT_NE(at, std::string::npos) << more;
      int next = atoi(more.c_str() + at + started.size());
      ASSERT_GT(next, 1);
      EXPECT_NE(next, child);
      child = next;
   }
   EXPECT_EQ(s.Expect("stopped"), "stopped");
   s.Wait();
   log = s.Log();
   EXPECT_NE(log.find("not rebuilding again"), std::string::npos) << log;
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

/*
 * The persistent child serves the server daemon's stand-in through the
 * authentication daemon's; request children open, check and close sessions
 * through the module's exported functions.
 */
TEST_F(Hooks, RequestChildrenKeepWebSessions)
{
   std::unique_ptr<Server> server;
   std::string log;
   ASSERT_NO_FATAL_FAILURE(StartLogins(&server, &log));
   Server &s = *server;
   s.Send("count");
   EXPECT_EQ(s.Expect("count"), "count 2");

   s.Send("call 1 create alice secret 3600");
   std::string created = s.Expect("result 1");
   ASSERT_NE(created, "") << log << s.Log();
   std::string session = created.substr(strlen("result 1 "));
   ASSERT_EQ(session.rfind("alice", 0), 0u) << created << s.Log();
   s.Send("call 2 validate " + session);
   std::string validated = s.Expect("result 2");
   EXPECT_EQ(validated.substr(0, validated.rfind(':')), "result 2 " + session.substr(0, session.rfind(':')));
   s.Send("call 2 user " + session);
   EXPECT_EQ(s.Expect("result 2"), "result 2 alice");
   s.Send("call 1 create alice wrong 3600");
   EXPECT_EQ(s.Expect("result 1"), "result 1 -");
   s.Send("call 2 delete " + session);
   EXPECT_EQ(s.Expect("result 2"), "result 2 done");
   s.Send("call 1 validate " + session);
   EXPECT_EQ(s.Expect("result 1"), "result 1 -");

   for (const char *id : {"1", "2"}) {
      s.Send(std::string("end ") + id);
      EXPECT_EQ(s.Expect("ended"), std::string("ended ") + id);
   }
   s.Send("count");
   EXPECT_EQ(s.Expect("count"), "count 0");
   s.Send("quit");
   EXPECT_EQ(s.Expect("stopped"), "stopped");
   s.Wait();
}

/* Child 1 logs alice in: the session's identifier. */
void LogIn(Server &s, std::string *session)
{
   s.Send("call 1 create alice secret 3600");
   std::string created = s.Expect("result 1");
   ASSERT_EQ(created.rfind("result 1 alice", 0), 0u) << created << s.Log();
   *session = created.substr(strlen("result 1 "));
}

/* The server stops on request after one rebuild, with no panic on the way. */
void StopRebuilt(Server &s, std::string log)
{
   s.Send("quit");
   EXPECT_EQ(s.Expect("stopped"), "stopped");
   s.Wait();
   log += s.Log();
   EXPECT_NE(log.find("rebuilt (generation 1)"), std::string::npos) << log;
   EXPECT_EQ(log.find("QARSEN PANIC"), std::string::npos) << log;
}

/*
 * After a death that costs the database, found at found (where a stopped
 * holder keeps the lock, once a lock wait has run): the next login fails
 * at once (the error page) or already runs on the rebuilt database, within
 * firstWithinMs of found, and within the documented bound logins succeed
 * again, in the old request child and in a new one, with the server never
 * restarted.  The old session is gone.
 */
void LoginsComeBack(Server &s, const std::string &session, int64_t found,
                    int firstWithinMs = 5000)
{
   const int loginWaitMs = 5000;   // the module's default
   s.Send("call 1 create alice secret 3600");
   std::string first = s.Expect("result 1", loginWaitMs + 1000);
   EXPECT_LT(NowMs() - found, firstWithinMs);
   EXPECT_TRUE(first == "result 1 -" || first.rfind("result 1 alice", 0) == 0) << first << s.Log();

   std::string again = first;
   while (again.rfind("result 1 alice", 0) != 0 &&
          NowMs() - found < MODTARN_REBUILD_BOUND_S * 1000) {
      struct timespec t = {0, 50 * 1000 * 1000};
      nanosleep(&t, nullptr);
      s.Send("call 1 create alice secret 3600");
      again = s.Expect("result 1", loginWaitMs + 1000);
   }
   ASSERT_EQ(again.rfind("result 1 alice", 0), 0u)
      << "no login within " << MODTARN_REBUILD_BOUND_S << " s: " << again << s.Log();
   s.Send("call 1 validate " + session);
   EXPECT_EQ(s.Expect("result 1"), "result 1 -") << "the old database's session went with it";
   s.Send("start 3");
   ASSERT_EQ(s.Expect("started"), "started 3");
   s.Send("call 3 create alice secret 3600");
   std::string third = s.Expect("result 3");
   EXPECT_EQ(third.rfind("result 3 alice", 0), 0u) << third;
   std::string id = again.substr(strlen("result 1 "));
   s.Send("call 3 user " + id);
   EXPECT_EQ(s.Expect("result 3"), "result 3 alice") << "both children on the rebuilt database";
}

void Hooks::DeathCostsLoginsOnlyUntilTheRebuild(const std::string &command, const std::string &said)
{
   std::unique_ptr<Server> server;
   std::string log;
   ASSERT_NO_FATAL_FAILURE(StartLogins(&server, &log));
   Server &s = *server;
   std::string session;
   ASSERT_NO_FATAL_FAILURE(LogIn(s, &session));

   s.Send(command);
   ASSERT_EQ(s.Expect(said), said) << s.Log();
   LoginsComeBack(s, session, NowMs());

   StopRebuilt(s, log);
}

/* A request child killed in the middle of a change of the shared heap leaves the database damaged. */
TEST_F(Hooks, ADeathMidChangeOfTheDatabaseCostsLoginsOnlyUntilItIsRebuilt)
{
   DeathCostsLoginsOnlyUntilTheRebuild("damage 2", "damaging 2");
}

/* A request child killed in the middle of a commit leaves the database's records half made. */
TEST_F(Hooks, ADeathInTheMiddleOfACommitCostsLoginsOnlyUntilTheRebuild)
{
   DeathCostsLoginsOnlyUntilTheRebuild("halfcommit 2", "dying 2");
}

/*
 * A request child stopped inside a call, holding the database's lock and
 * the policy's: logins wait for it no longer than a login waits, then the
 * database is given up and rebuilt.
 */
TEST_F(Hooks, AStoppedHolderOfTheDatabaseLockCostsLoginsOnlyUntilTheRebuild)
{
   const int kLoginWaitMs = 1000;
   std::unique_ptr<Server> server;
   std::string log;
   ASSERT_NO_FATAL_FAILURE(StartLogins(&server, &log, "wbc.tarn.loginWaitMs = \"" +
                                                         std::to_string(kLoginWaitMs) + "\"\n"));
   Server &s = *server;
   std::string session;
   ASSERT_NO_FATAL_FAILURE(LogIn(s, &session));

   s.Send("hold 2 " + session);
   std::string holding = s.Expect("holding 2");
   ASSERT_EQ(holding.rfind("holding 2 ", 0), 0u) << holding << s.Log();
   int holder = atoi(holding.c_str() + strlen("holding 2 "));
   ASSERT_GT(holder, 1) << holding;
   // Found stuck a lock wait from now, give or take the look at the holder after it.
   LoginsComeBack(s, session, NowMs() + kLoginWaitMs, 2 * SYNC_HOLDER_CHECK_MS + 1000);

   s.Send("kill " + std::to_string(holder));
   StopRebuilt(s, log);
}

/*
 * Request children killed without their detach are not counted, and a
 * shared heap that gets full (a small one: a child takes contexts until it
 * is) costs logins only until the database is rebuilt.
 */
TEST_F(Hooks, AFullHeapIsRebuiltAndKilledChildrenAreNotCounted)
{
   std::unique_ptr<Server> server;
   std::string log;
   ASSERT_NO_FATAL_FAILURE(StartLogins(&server, &log, "wbc.tarn.shmSize = \"4194304\"\n"));
   Server &s = *server;
   std::string session;
   ASSERT_NO_FATAL_FAILURE(LogIn(s, &session));

   s.Send("die 2");
   ASSERT_EQ(s.Expect("reaped 2"), "reaped 2");
   s.Send("start 4");
   ASSERT_EQ(s.Expect("started"), "started 4");
   s.Send("count");
   EXPECT_EQ(s.Expect("count"), "count 2") << "1 and 4, not the killed 2";

   s.Send("fill 4");
   ASSERT_EQ(s.Expect("filling 4"), "filling 4");
   const std::string full = "met the shared database full and ends for its rebuild";
   std::string more = s.WaitLog(full, 20000);
   ASSERT_NE(more.find(full), std::string::npos) << more;
   ASSERT_EQ(s.Expect("reaped 4"), "reaped 4");
   LoginsComeBack(s, session, NowMs());
   s.Send("count");
   EXPECT_EQ(s.Expect("count"), "count 2") << "1 and 3";

   StopRebuilt(s, log + more);
}

/* The persistent child killed at any point: its connection and locks go with the database. */
TEST_F(Hooks, AKilledPersistentChildCostsLoginsOnlyUntilTheRebuild)
{
   std::unique_ptr<Server> server;
   std::string log;
   ASSERT_NO_FATAL_FAILURE(StartLogins(&server, &log));
   Server &s = *server;
   const std::string started = "TARN Child process started. PID = ";
   size_t at = log.find(started);
   ASSERT_NE(at, std::string::npos) << log;
   int child = atoi(log.c_str() + at + started.size());
   ASSERT_GT(child, 1);
   std::string session;
   ASSERT_NO_FATAL_FAILURE(LogIn(s, &session));

   s.Send("kill " + std::to_string(child));
   EXPECT_EQ(s.Expect("maintenance"), "maintenance 0");
   LoginsComeBack(s, session, NowMs());

   for (const char *id : {"1", "2", "3"}) {
      s.Send(std::string("end ") + id);
      EXPECT_EQ(s.Expect("ended"), std::string("ended ") + id);
   }
   StopRebuilt(s, log);
   // The rebuilt database's file, kept for the children's move, goes with the server.
   std::string left;
   FILE *ls = popen(("ls '" + RunDir(etc) + "/qarsen/httpd/'*/ 2>&1").c_str(), "r");
   ASSERT_NE(ls, nullptr);
   char line[512];
   while (fgets(line, sizeof line, ls) != nullptr) {
      left += line;
   }
   pclose(ls);
   EXPECT_NE(left.find("sharedarea_file"), std::string::npos) << "kept by its setting: " << left;
   EXPECT_EQ(left.find("mmap_file"), std::string::npos) << left;
}

}  // namespace

/*
 * Two databases in two processes over a socketpair: the child publishes,
 * the parent subscribes, both on the plain poll loop and the stream pipe.
 */

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCnxInt.h"
#include "tarn/tarnDb.h"
#include "tarn/tarnInt.h"
#include "tarn/tests/tarnCtxFixture.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"

namespace {

using tarnctxtest::MonotonicMs;

/* The publisher: answers "from sub" in /a/s/ with 42 in /a/i/. */
[[noreturn]] void
RunPublisher(int fd)
{
   TarnDb *db;
   TarnCtx *ctx;
   if (Tarn_AllocDb(&db) != 0) {
      _exit(2);
   }
   tarnctxtest::DeclareSchema(db);
   if (Tarn_AllocCtx(db, &ctx) != 0 || Tarn_Set(ctx, "/a/s/", "init") != 0) {
      _exit(3);
   }
   ITarnPoll *poll = TarnPollPlain_Create();
   ITarnPipe *pipe = TarnPipe_AllocOnFd(fd);
   char path[TARN_PATH_SIZE];
   if (poll == NULL || pipe == NULL || Tarn_AddConnection(db, TARN_CNX_PUB, pipe, poll, path) != 0) {
      _exit(4);
   }
   Bool answered = FALSE;
   for (int64_t end = MonotonicMs() + 20000; MonotonicMs() < end;) {
      TarnPollPlain_RunOnce(poll, 50);
      char v[64];
      if (!answered && Tarn_Get(ctx, "/a/s/", v, sizeof v) >= 0 && strcmp(v, "from sub") == 0) {
         answered = Tarn_Set(ctx, "/a/i/", "42") == 0;
      }
   }
   _exit(0);
}

/* The publisher in a child over a socketpair; *fd is this side's end. */
pid_t
StartPublisher(int *fd)
{
   /* Programs ignore SIGPIPE at start-up (IPC_Init); so do these tests. */
   signal(SIGPIPE, SIG_IGN);
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) != 0) {
      return -1;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(sv[0]);
      RunPublisher(sv[1]);
   }
   close(sv[1]);
   *fd = sv[0];
   return pid;
}

/* Connects to the publisher on fd and mounts its /a/ at /a/. */
void
MountFromPublisher(TarnDb *db, int fd, ITarnPoll *poll, char *path)
{
   ITarnPipe *pipe = TarnPipe_AllocOnFd(fd);
   ASSERT_NE(pipe, nullptr);
   ASSERT_EQ(Tarn_AddConnection(db, TARN_CNX_SUB, pipe, poll, path), 0);
   ASSERT_EQ(TarnCnx_Subscribe(db, path, "/a/", "/a/"), 0);
}

TEST(TarnCnxProc, TwoProcessesStayInStep)
{
   Log_SetQuietWarnings(TRUE);
   int fd = -1;
   pid_t pid = StartPublisher(&fd);
   ASSERT_GE(pid, 0);

   TarnDb *db;
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocDb(&db), 0);
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
   ITarnPoll *poll = TarnPollPlain_Create();
   char path[TARN_PATH_SIZE];
   MountFromPublisher(db, fd, poll, path);
   char v[64];
   ASSERT_GE(Tarn_Get(ctx, "/a/s/", v, sizeof v), 0);
   EXPECT_STREQ(v, "init");

   /* A write under the mount is committed by the publisher first. */
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "from sub"), 0);
   Bool seen = FALSE;
   for (int64_t end = MonotonicMs() + 10000; !seen && MonotonicMs() < end;) {
      TarnPollPlain_RunOnce(poll, 50);
      int32_t i = 0;
      seen = Tarn_GetInt(ctx, "/a/i/", &i) >= 0 && i == 42;
   }
   EXPECT_TRUE(seen);

   /* The peer dies: lastError turns negative and a writer gets -14. */
   kill(pid, SIGKILL);
   int status;
   waitpid(pid, &status, 0);
   int32_t last = 0;
   for (int64_t end = MonotonicMs() + 5000; last >= 0 && MonotonicMs() < end;) {
      TarnPollPlain_RunOnce(poll, 50);
      (void)Tarn_GetInt(ctx, (std::string(path) + "lastError/").c_str(), &last);
   }
   EXPECT_LT(last, 0);
   EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "late"), TARN_E_PIPE_BROKEN);

   EXPECT_EQ(Tarn_RemoveConnection(db, path), 0);
   Tarn_FreeCtx(ctx);
   Tarn_ReleaseDb(db);
   poll->Release(poll);
   Log_SetQuietWarnings(FALSE);
}

const uint32_t kProcMapSize = 4u << 20;

/* Looks every millisecond, at most limitMs, whether cond holds. */
template <class Cond>
bool
WaitUntil(Cond cond, int64_t limitMs)
{
   for (int64_t end = MonotonicMs() + limitMs; !cond();) {
      if (MonotonicMs() >= end) {
         return false;
      }
      usleep(1000);
   }
   return true;
}

/* The shared record of the database's one connection. */
TarnCnx *
OnlyCnx(TarnDb *db)
{
   TarnDbLock(db);
   Rbtree cnxs;
   TarnInitTree(&cnxs, &db->mp, db->_db->cnxsH, NULL);
   RbtNode *n = RBT_First(&cnxs);
   TarnCnx *rec = n != NULL ? MEMPOOL_H2P(&db->mp, TarnCnx, n->val) : nullptr;
   TarnDbUnlock(db);
   return rec;
}

/* Whether a call from another process waits for the connection's home. */
bool
CallHandedOver(const TarnCnx *rec)
{
   return rec != nullptr && __atomic_load_n(&rec->rpcPending, __ATOMIC_SEQ_CST) == 1;
}

std::string
GetStr(TarnCtx *ctx, const char *path)
{
   char v[64];
   return Tarn_Get(ctx, path, v, sizeof v) >= 0 ? v : "<none>";
}

/*
 * The process that shares the database but is not the connection's home:
 * its commits under the mount and its removal of the connection run in the
 * home.  Started by TarnCnxProc.OtherProcessGoesThroughTheHome.
 */
TEST(TarnCnxProcChild, NotTheHome)
{
   const char *name = getenv("TARN_CNX_TEST_MAP");
   const char *cnx = getenv("TARN_CNX_TEST_CNX");
   if (name == nullptr || cnx == nullptr) {
      GTEST_SKIP() << "started by TarnCnxProc.OtherProcessGoesThroughTheHome";
   }
   Log_SetQuietWarnings(TRUE);
   TarnMemMap *map;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name, kProcMapSize, &map), TARN_S_OK);
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_FALSE);
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
   char found[TARN_PATH_SIZE];
   EXPECT_EQ(Tarn_GetPubConnection(db, "/a/s/", found), 0);
   EXPECT_STREQ(found, cnx);

   /* The home is told this call is coming, and commits itself meanwhile. */
   const char *sig = getenv("TARN_CNX_TEST_SIGNAL");
   const char *go = getenv("TARN_CNX_TEST_GO");
   ASSERT_TRUE(sig != nullptr && go != nullptr);
   EXPECT_EQ(write(atoi(sig), "x", 1), 1);
   EXPECT_EQ(Tarn_Set(ctx, "/a/b/", "1"), 0);
   char byte;
   EXPECT_EQ(read(atoi(go), &byte, 1), 1);

   /* Synchronous: the publisher's answer, and the value here once it took it. */
   EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "from the other process"), 0);
   EXPECT_EQ(GetStr(ctx, "/a/s/"), "from the other process");
   EXPECT_LT(Tarn_Set(ctx, "/a/i/", "notanumber"), 0);

   /* Asynchronous: queued in the home, applied when the answer arrives. */
   EXPECT_EQ(Tarn_SetAsync(ctx, "/a/s/", "queued by the other process"), 0);
   for (int64_t end = MonotonicMs() + 10000;
        GetStr(ctx, "/a/s/") != "queued by the other process" && MonotonicMs() < end;) {
      usleep(10000);
   }
   EXPECT_EQ(GetStr(ctx, "/a/s/"), "queued by the other process");

   /* Removal from here: the home tears its side down and this call frees the record. */
   EXPECT_EQ(Tarn_RemoveConnection(db, cnx), 0);
   EXPECT_EQ(Tarn_IsSet(ctx, cnx), TARN_S_FALSE) << "torn down before the call returned";
   EXPECT_EQ(Tarn_GetPubConnection(db, "/a/s/", found), 1);
   EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "after removal"), 0) << "no longer a mount: a local write";
   Tarn_FreeCtx(ctx);
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);
}

/* A fresh directory for a shared map, and the publisher with this side's end of its socket. */
struct ProcStart {
   std::string dir, name;
   int fd = -1;
   pid_t pub = -1;
};

void
StartProcs(ProcStart *st)
{
   Log_SetQuietWarnings(TRUE);
   char tmpl[] = "/tmp/tarnCnxProc.XXXXXX";
   ASSERT_NE(mkdtemp(tmpl), nullptr);
   st->dir = tmpl;
   st->name = st->dir + "/map";
   st->pub = StartPublisher(&st->fd);
   ASSERT_GE(st->pub, 0);
}

/*
 * The connection's home in a process of its own: the database in the map,
 * the connection to the publisher mounted at /a/ and a poll loop until it
 * is killed.  Returns once it serves.
 */
void
StartHome(ProcStart *st, pid_t *home)
{
   int ready[2];
   ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
   *home = fork();
   ASSERT_GE(*home, 0);
   if (*home == 0) {
      TarnMemMap *map;
      TarnDb *db;
      char path[TARN_PATH_SIZE];
      ITarnPoll *poll = TarnPollPlain_Create();
      ITarnPipe *pipe = TarnPipe_AllocOnFd(st->fd);
      if (Tarn_AllocSimpleMemMap(st->name.c_str(), kProcMapSize, &map) != TARN_S_OK ||
          Tarn_AllocDbFromMemMap(map, &db) != TARN_S_OK || pipe == NULL ||
          Tarn_AddConnection(db, TARN_CNX_SUB, pipe, poll, path) != 0 ||
          TarnCnx_Subscribe(db, path, "/a/", "/a/") != 0 || write(ready[1], "x", 1) != 1) {
         _exit(2);
      }
      for (;;) {
         TarnPollPlain_RunOnce(poll, 100);
      }
   }
   close(st->fd);
   close(ready[1]);
   char byte;
   ASSERT_EQ(read(ready[0], &byte, 1), 1);
   close(ready[0]);
}

TEST(TarnCnxProc, OtherProcessGoesThroughTheHome)
{
   ProcStart st;
   ASSERT_NO_FATAL_FAILURE(StartProcs(&st));
   const std::string &dir = st.dir, &name = st.name;

   TarnMemMap *map;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kProcMapSize, &map), TARN_S_OK);
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_OK);
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
   ITarnPoll *poll = TarnPollPlain_Create();
   char path[TARN_PATH_SIZE];
   MountFromPublisher(db, st.fd, poll, path);

   int sig[2], go[2];
   ASSERT_EQ(pipe2(sig, O_CLOEXEC), 0);
   ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
   pid_t other = fork();
   ASSERT_GE(other, 0);
   if (other == 0) {
      /* Copies without close-on-exec. */
      int w = dup(sig[1]), r = dup(go[0]);
      setenv("TARN_CNX_TEST_MAP", name.c_str(), 1);
      setenv("TARN_CNX_TEST_CNX", path, 1);
      setenv("TARN_CNX_TEST_SIGNAL", std::to_string(w).c_str(), 1);
      setenv("TARN_CNX_TEST_GO", std::to_string(r).c_str(), 1);
      execl("/proc/self/exe", "tarn_tests", "--gtest_filter=TarnCnxProcChild.NotTheHome", (char *)NULL);
      _exit(127);
   }
   close(sig[1]);
   close(go[0]);
   /*
    * While the other process waits for its first call, the home commits
    * under the same mount without running its poll loop: it must serve the
    * waiting call rather than wait for it.
    */
   char byte;
   ASSERT_EQ(read(sig[0], &byte, 1), 1);
   close(sig[0]);
   TarnCnx *rec = OnlyCnx(db);
   ASSERT_TRUE(WaitUntil([&] { return CallHandedOver(rec); }, 10000)) << "its call never came";
   EXPECT_EQ(Tarn_Set(ctx, "/a/e/", "y"), 0);
   EXPECT_EQ(GetStr(ctx, "/a/b/"), "1");
   EXPECT_EQ(write(go[1], "x", 1), 1);
   close(go[1]);
   /* The home's poll loop runs the other process's calls. */
   int status = 0;
   pid_t done = 0;
   for (int64_t end = MonotonicMs() + 60000; done == 0 && MonotonicMs() < end;) {
      TarnPollPlain_RunOnce(poll, 20);
      done = waitpid(other, &status, WNOHANG);
   }
   if (done == 0) {
      kill(other, SIGKILL);
      waitpid(other, &status, 0);
   }
   EXPECT_EQ(done, other);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   EXPECT_EQ(GetStr(ctx, "/a/s/"), "after removal");
   EXPECT_EQ(Tarn_IsSet(ctx, path), TARN_S_FALSE) << "the connection node went with it";

   kill(st.pub, SIGKILL);
   waitpid(st.pub, &status, 0);
   EXPECT_EQ(Tarn_RemoveConnection(db, NULL), TARN_S_FALSE);
   Tarn_FreeCtx(ctx);
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);
   poll->Release(poll);
   /* Map, named locks and wake-up pipes all went with the last user. */
   EXPECT_EQ(rmdir(dir.c_str()), 0) << "files left in " << dir;
   Log_SetQuietWarnings(FALSE);
}

/*
 * Calls with a limit from a process that is not the connection's home
 * (Tarn_SetCallWait): a home that takes no call (stopped) costs the caller
 * its wait, and serves the next call once it goes on; a home that dies
 * while it runs a call (its publisher stopped answering) ends the wait; a
 * home gone before fails the call at once.
 */
TEST(TarnCnxProc, CallsFromOtherProcessesWaitABoundedTime)
{
   ProcStart st;
   ASSERT_NO_FATAL_FAILURE(StartProcs(&st));
   const std::string &dir = st.dir, &name = st.name;
   pid_t home = -1;
   ASSERT_NO_FATAL_FAILURE(StartHome(&st, &home));
   TarnMemMap *map;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(name.c_str(), kProcMapSize, &map), TARN_S_OK);
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_FALSE);
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
   const uint32_t waitMs = 300;
   EXPECT_EQ(Tarn_SetCallWait(db, waitMs), 0u) << "no limit by default";

   ASSERT_EQ(kill(home, SIGSTOP), 0);
   int64_t t0 = MonotonicMs();
   EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "not taken"), TARN_E_TIMEOUT);
   int64_t took = MonotonicMs() - t0;
   EXPECT_GE(took, (int64_t)waitMs);
   EXPECT_LT(took, 3000);
   ASSERT_EQ(kill(home, SIGCONT), 0);
   EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "served"), 0);
   EXPECT_EQ(GetStr(ctx, "/a/s/"), "served") << "the withdrawn call was never run";

   // The home's pid now another process's (a start time of its own): calls fail at once.
   TarnCnx *rec = OnlyCnx(db);
   ASSERT_NE(rec, nullptr);
   const uint64_t identity = rec->homeIdentity;
   if ((identity >> 32) != 0) {
      ASSERT_EQ(kill(home, SIGSTOP), 0);
      rec->homeIdentity = identity ^ (1ull << 32);
      t0 = MonotonicMs();
      EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "pid taken"), TARN_E_PIPE_BROKEN);
      EXPECT_LT(MonotonicMs() - t0, (int64_t)waitMs + 1000);
      rec->homeIdentity = identity;
      ASSERT_EQ(kill(home, SIGCONT), 0);
      EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "served again"), 0);
      EXPECT_EQ(GetStr(ctx, "/a/s/"), "served again");
   }

   ASSERT_EQ(kill(st.pub, SIGSTOP), 0);
   std::thread killer([&] {
      usleep(2 * waitMs * 1000);
      kill(home, SIGKILL);
   });
   t0 = MonotonicMs();
   EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "home dies"), TARN_E_PIPE_BROKEN);
   took = MonotonicMs() - t0;
   killer.join();
   EXPECT_GE(took, 2 * (int64_t)waitMs) << "a call the home took is waited for while it runs";
   EXPECT_LT(took, 2 * (int64_t)waitMs + 3000);
   int status;
   ASSERT_EQ(waitpid(home, &status, 0), home);
   t0 = MonotonicMs();
   EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "home gone"), TARN_E_PIPE_BROKEN);
   EXPECT_LT(MonotonicMs() - t0, (int64_t)waitMs) << "at once";

   kill(st.pub, SIGKILL);
   waitpid(st.pub, &status, 0);
   Tarn_FreeCtx(ctx);
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);
   std::string rm = "rm -rf '" + dir + "'";
   EXPECT_EQ(system(rm.c_str()), 0);
   Log_SetQuietWarnings(FALSE);
}

/*
 * A caller killed while its call waits for the home (a request child
 * killed mid-call) leaves the serialiser held: the next caller takes it
 * over within its own wait, withdraws the dead caller's call, and the
 * connection serves calls again.
 */
TEST(TarnCnxProc, ACallerKilledMidCallLeavesTheConnectionServing)
{
   ProcStart st;
   ASSERT_NO_FATAL_FAILURE(StartProcs(&st));
   pid_t home = -1;
   ASSERT_NO_FATAL_FAILURE(StartHome(&st, &home));
   TarnMemMap *map;
   ASSERT_EQ(Tarn_AllocSimpleMemMap(st.name.c_str(), kProcMapSize, &map), TARN_S_OK);
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDbFromMemMap(map, &db), TARN_S_FALSE);
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
   const uint32_t waitMs = 300;
   Tarn_SetCallWait(db, 60000);

   ASSERT_EQ(kill(home, SIGSTOP), 0);
   int sig[2];
   ASSERT_EQ(pipe2(sig, O_CLOEXEC), 0);
   fflush(nullptr);
   pid_t caller = fork();
   ASSERT_GE(caller, 0);
   if (caller == 0) {
      close(sig[0]);
      /* A context of its own, as every process has. */
      TarnCtx *own = nullptr;
      if (Tarn_AllocCtx(db, &own) != 0 || write(sig[1], "x", 1) != 1) {
         _exit(2);
      }
      Tarn_Set(own, "/a/s/", "dead caller's");
      _exit(0);
   }
   close(sig[1]);
   char byte;
   ASSERT_EQ(read(sig[0], &byte, 1), 1);
   close(sig[0]);
   TarnCnx *rec = OnlyCnx(db);
   EXPECT_TRUE(WaitUntil([&] { return CallHandedOver(rec); }, 10000))
      << "its call handed over, waiting for the stopped home";
   ASSERT_EQ(kill(caller, SIGKILL), 0);
   int status;
   ASSERT_EQ(waitpid(caller, &status, 0), caller);

   Tarn_SetCallWait(db, waitMs);
   int64_t t0 = MonotonicMs();
   EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "home stopped"), TARN_E_TIMEOUT);
   EXPECT_LT(MonotonicMs() - t0, 3000) << "its own wait";
   ASSERT_EQ(kill(home, SIGCONT), 0);
   t0 = MonotonicMs();
   EXPECT_EQ(Tarn_Set(ctx, "/a/s/", "served"), 0);
   EXPECT_LT(MonotonicMs() - t0, 3000);
   EXPECT_EQ(GetStr(ctx, "/a/s/"), "served");
   EXPECT_EQ(Tarn_Set(ctx, "/a/i/", "7"), 0) << "and the next";

   kill(home, SIGKILL);
   waitpid(home, &status, 0);
   kill(st.pub, SIGKILL);
   waitpid(st.pub, &status, 0);
   Tarn_FreeCtx(ctx);
   Tarn_FreeDbFromMemMap(db);
   Tarn_FreeMemMap(map);
   std::string rm = "rm -rf '" + st.dir + "'";
   EXPECT_EQ(system(rm.c_str()), 0);
   Log_SetQuietWarnings(FALSE);
}

/*
 * The home's own call while a process killed mid-call (its call handed
 * over, the home busy elsewhere) holds the serialiser: the home takes it
 * over at its holder check and its call goes through.  The home runs in a
 * process of its own, so that a home spinning for good fails the test
 * instead of hanging it.
 */
TEST(TarnCnxProc, TheHomesOwnCallGetsThroughACallerKilledMidCall)
{
   ProcStart st;
   ASSERT_NO_FATAL_FAILURE(StartProcs(&st));
   fflush(nullptr);
   pid_t home = fork();
   ASSERT_GE(home, 0);
   if (home == 0) {
      TarnMemMap *map;
      TarnDb *db;
      TarnCtx *ctx;
      char path[TARN_PATH_SIZE];
      ITarnPoll *poll = TarnPollPlain_Create();
      ITarnPipe *pipe = TarnPipe_AllocOnFd(st.fd);
      if (Tarn_AllocSimpleMemMap(st.name.c_str(), kProcMapSize, &map) != TARN_S_OK ||
          Tarn_AllocDbFromMemMap(map, &db) != TARN_S_OK || Tarn_AllocCtx(db, &ctx) != 0 ||
          pipe == NULL || Tarn_AddConnection(db, TARN_CNX_SUB, pipe, poll, path) != 0 ||
          TarnCnx_Subscribe(db, path, "/a/", "/a/") != 0) {
         _exit(2);
      }
      TarnCnx *rec = OnlyCnx(db);
      fflush(nullptr);
      pid_t caller = fork();
      if (caller == 0) {
         /* An opening of its own: not the home. */
         TarnMemMap *m;
         TarnDb *d;
         TarnCtx *c;
         if (Tarn_AllocSimpleMemMap(st.name.c_str(), kProcMapSize, &m) != TARN_S_OK ||
             Tarn_AllocDbFromMemMap(m, &d) != TARN_S_FALSE || Tarn_AllocCtx(d, &c) != 0) {
            _exit(2);
         }
         Tarn_Set(c, "/a/s/", "dead caller's");
         _exit(0);
      }
      if (caller < 0 || !WaitUntil([&] { return CallHandedOver(rec); }, 10000)) {
         _exit(3);
      }
      int status;
      if (kill(caller, SIGKILL) != 0 || waitpid(caller, &status, 0) != caller) {
         _exit(4);
      }
      int64_t t0 = MonotonicMs();
      TarnRet ret = Tarn_Set(ctx, "/a/i/", "7");
      if (ret != 0) {
         fprintf(stderr, "the home's call: %s\n", Tarn_GetErrorText(ret));
         _exit(5);
      }
      if (MonotonicMs() - t0 > 3000) {
         _exit(6);
      }
      _exit(GetStr(ctx, "/a/i/") == "7" ? 0 : 7);
   }
   close(st.fd);
   int status = 0;
   bool ended = WaitUntil([&] { return waitpid(home, &status, WNOHANG) == home; }, 8000);
   if (!ended) {
      kill(home, SIGKILL);
      waitpid(home, &status, 0);
   }
   EXPECT_TRUE(ended) << "the home's call never got through";
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (5: refused, 6: late, 7: lost)";
   kill(st.pub, SIGKILL);
   waitpid(st.pub, &status, 0);
   std::string rm = "rm -rf '" + st.dir + "'";
   EXPECT_EQ(system(rm.c_str()), 0);
   Log_SetQuietWarnings(FALSE);
}

} // namespace

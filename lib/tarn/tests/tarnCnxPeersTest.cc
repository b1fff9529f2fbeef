/*
 * One publisher against many peers, the way a server meets its clients:
 * subscribers that come and go (leaving cleanly, closing their end, killed)
 * and a peer that stops reading.  The publisher is this process on the
 * plain poll loop; subscribers are children over socketpairs.
 */

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>

#include "misc/asan.h"

#if QARSEN_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tests/tarnCtxFixture.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"

namespace {

size_t
HeapInUse()
{
#if QARSEN_ASAN
   return __sanitizer_get_current_allocated_bytes();
#else
   return mallinfo2().uordblks;
#endif
}

int
OpenDescriptors()
{
   int n = 0;
   DIR *d = opendir("/proc/self/fd");
   if (d == nullptr) {
      return -1;
   }
   while (struct dirent *e = readdir(d)) {
      n += e->d_name[0] != '.';
   }
   closedir(d);
   return n - 1;   /* the directory's own */
}

/* A child keeps descriptors 0 to 2 and the ones it is given, as 3, 4, ... */
void
KeepOnly(std::vector<int> fds)
{
   for (int &fd : fds) {
      fd = fcntl(fd, F_DUPFD, 64);   /* above the low limit the test sets, below 128 */
   }
   for (size_t i = 0; i < fds.size(); i++) {
      dup2(fds[i], 3 + (int)i);
   }
   close_range(3 + (unsigned)fds.size(), ~0U, 0);
}

/* In a child: a database of its own with the publisher's /a/ mounted over fd 3. */
struct MountedA {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   ITarnPoll *poll = nullptr;
   char path[TARN_PATH_SIZE] = "";

   MountedA()
   {
      if (Tarn_AllocDb(&db) != 0 || Tarn_AllocCtx(db, &ctx) != 0) {
         _exit(2);
      }
      poll = TarnPollPlain_Create();
      ITarnPipe *pipe = TarnPipe_AllocOnFd(3);
      if (poll == NULL || pipe == NULL || Tarn_AddConnection(db, TARN_CNX_SUB, pipe, poll, path) != 0 ||
          TarnCnx_Subscribe(db, path, "/a/", "/a/") != 0) {
         _exit(3);
      }
   }
};

enum class Leaving { Clean, Close, Killed };

/*
 * A subscriber: mounts /a/ (fd 3), commits its own value and leaves as told.
 * Exit status 0 once the publisher acknowledged the commit; a killed one
 * says so on fd 4 and waits for its end.
 */
[[noreturn]] void
RunSubscriber(int fd, int ackFd, int k, Leaving how)
{
   KeepOnly({ fd, ackFd });
   MountedA m;
   /* Peers write the same value at once: a stale write is refused and tried again. */
   std::string v = "peer " + std::to_string(k);
   TarnRet set = TARN_E_STALE;
   for (int tries = 0; set == TARN_E_STALE && tries < 100; tries++) {
      set = Tarn_Set(m.ctx, "/a/s/", v.c_str());
      if (set == TARN_E_STALE) {
         TarnPollPlain_RunOnce(m.poll, 5);   /* take the newer value first */
      }
   }
   if (set != 0) {
      _exit(5);
   }
   switch (how) {
   case Leaving::Clean:
      (void)Tarn_RemoveConnection(m.db, m.path);
      _exit(0);
   case Leaving::Close:
      _exit(0);
   case Leaving::Killed:
      if (write(4, "a", 1) != 1) {
         _exit(6);
      }
      for (;;) {
         pause();
      }
   }
   _exit(7);
}

/* The publisher's database: the test schema with a value at /a/s/. */
struct PublisherTest : ::testing::Test {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   ITarnPoll *poll = nullptr;
   std::string logFile;

   void SetUp() override
   {
      /* Programs ignore SIGPIPE at start-up (IPC_Init); so do these tests. */
      signal(SIGPIPE, SIG_IGN);
      char tmpl[] = "/tmp/tarnCnxPeers.XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      logFile = std::string(tmpl) + "/log";
      Log_Exit();
      ASSERT_TRUE(Log_Init(logFile.c_str(), NULL, NULL));
      Log_SetQuietWarnings(TRUE);
      ASSERT_EQ(Tarn_AllocDb(&db), 0);
      tarnctxtest::DeclareSchema(db);
      ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
      ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "init"), 0);
      poll = TarnPollPlain_Create();
      ASSERT_NE(poll, nullptr);
   }

   void TearDown() override
   {
      if (db != nullptr) {
         (void)Tarn_RemoveConnection(db, NULL);
         Tarn_FreeCtx(ctx);
         Tarn_ReleaseDb(db);
      }
      if (poll != nullptr) {
         poll->Release(poll);
      }
      Log_Exit();
      Log_SetQuietWarnings(FALSE);
      std::string dir = logFile.substr(0, logFile.rfind('/'));
      unlink(logFile.c_str());
      rmdir(dir.c_str());
   }

   /* Serves one end of a new socketpair; the other end in *peerEnd. */
   std::string Serve(int *peerEnd)
   {
      int sv[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
      ITarnPipe *pipe = TarnPipe_AllocOnFd(sv[0]);
      char path[TARN_PATH_SIZE] = "";
      EXPECT_EQ(Tarn_AddConnection(db, TARN_CNX_PUB, pipe, poll, path), 0);
      *peerEnd = sv[1];
      return path;
   }

   /* n values of 2 KiB under /arr/: a few hundred are more than a socket takes at once. */
   void FillBigArray(int n)
   {
      const std::string big(2048, 'b');
      ASSERT_GE(Tarn_BeginTransaction(ctx), 0);
      for (int i = 1; i <= n; i++) {
         char p[64];
         snprintf(p, sizeof p, "/arr/#%x/name/", (unsigned)i);
         ASSERT_EQ(Tarn_Set(ctx, p, big.c_str()), 0);
      }
      ASSERT_GE(Tarn_EndTransaction(ctx, TRUE), 0);
   }

   std::string Log() const
   {
      std::ifstream in(logFile);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
   }
};

struct Peer {
   pid_t pid;
   int ack;
   Leaving how;
   std::string path;
   bool killed = false;
   int status = -1;
};

TEST_F(PublisherTest, DepartedPeersAreFreedWhicheverWayTheyLeave)
{
   /* A few descriptors lost per peer would end this process within the run. */
   struct rlimit saved;
   ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
   struct rlimit low = { 128, saved.rlim_max };
   ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

   auto round = [&](int r) {
      std::vector<Peer> peers;
      for (int k = 0; k < 8; k++) {
         int end = -1;
         std::string path = Serve(&end);
         int ack[2];
         ASSERT_EQ(pipe2(ack, O_CLOEXEC | O_NONBLOCK), 0);
         Leaving how = (Leaving)((r * 8 + k) % 3);
         pid_t pid = fork();
         ASSERT_GE(pid, 0);
         if (pid == 0) {
            RunSubscriber(end, ack[1], k, how);
         }
         close(end);
         close(ack[1]);
         peers.push_back({ pid, ack[0], how, path });
      }
      size_t left = peers.size();
      for (int64_t end = tarnctxtest::MonotonicMs() + 30000; left > 0 && tarnctxtest::MonotonicMs() < end;) {
         TarnPollPlain_RunOnce(poll, 20);
         for (Peer &p : peers) {
            char c;
            if (p.how == Leaving::Killed && !p.killed && read(p.ack, &c, 1) == 1) {
               kill(p.pid, SIGKILL);
               p.killed = true;
            }
            if (p.status == -1 && waitpid(p.pid, &p.status, WNOHANG) == p.pid) {
               left--;
            }
         }
      }
      for (Peer &p : peers) {
         if (p.status == -1) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &p.status, 0);
            ADD_FAILURE() << "peer " << p.path << " did not finish";
         } else if (p.how == Leaving::Killed) {
            EXPECT_TRUE(p.killed && WIFSIGNALED(p.status)) << p.path;
         } else {
            EXPECT_TRUE(WIFEXITED(p.status) && WEXITSTATUS(p.status) == 0)
               << p.path << " status " << p.status;
         }
         close(p.ack);
      }
      /* The publisher lets each departed connection go. */
      auto anyLeft = [&]() {
         for (const Peer &p : peers) {
            if (Tarn_IsSet(ctx, p.path.c_str()) == TARN_S_OK) {
               return true;
            }
         }
         return false;
      };
      for (int64_t end = tarnctxtest::MonotonicMs() + 10000; anyLeft() && tarnctxtest::MonotonicMs() < end;) {
         TarnPollPlain_RunOnce(poll, 20);
      }
      EXPECT_FALSE(anyLeft()) << "round " << r;
      /* What is left to do for them (their removal) runs from the loop. */
      while (TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
   };

   round(0);   /* first use of the loop and the tables */
   int fds = OpenDescriptors();
   size_t heap = HeapInUse();
   /* Each round has every way of leaving; a forked peer is what costs. */
   for (int r = 1; r <= 3 && !HasFailure(); r++) {
      round(r);
   }
   EXPECT_EQ(OpenDescriptors(), fds);
   /*
    * About 1.2 KB per lost connection would be near 29 KB by now; rounds
    * without a loss come back to the byte.
    */
   EXPECT_LT(HeapInUse(), heap + 16 * 1024) << (long)(HeapInUse() - heap);
   char v[64];
   ASSERT_GE(Tarn_Get(ctx, "/a/s/", v, sizeof v), 0);
   EXPECT_EQ(std::string(v).rfind("peer ", 0), 0u) << v;
   EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
}

/* A subscriber that commits /a/i/ = 0 .. n-1, each acknowledged; exit 0 then. */
[[noreturn]] void
RunCommitter(int fd, int n)
{
   KeepOnly({ fd });
   MountedA m;
   for (int i = 0; i < n; i++) {
      if (Tarn_SetInt(m.ctx, "/a/i/", i) != 0) {
         _exit(4);
      }
   }
   _exit(0);
}

/*
 * A peer that subscribes to a subtree of some megabytes and never reads what
 * it is sent: the publisher's write to it stays in progress.
 */
struct StalledPeer {
   std::string path;
   ITarnPipe2 *pipe = nullptr;

   ~StalledPeer()
   {
      if (pipe != nullptr) {
         pipe->Release(pipe);
      }
   }
};

TEST_F(PublisherTest, APeerThatStopsReadingStallsOnlyItself)
{
   struct Case {
      const char *name;
      TarnCnxPeerLimits limits;
      int changes;              /* made for the stalled peer after it stopped */
      const char *logText;
   } cases[] = {
      { "takes nothing", { 0, 600, 0 }, 0, "the peer took nothing for 600 ms" },
      { "lets changes pile up", { 50, 60000, 0 }, 100, "the peer is not reading and 100 changes" },
   };
   FillBigArray(2000);

   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Tarn_SetPeerLimits(db, &c.limits);
      StalledPeer stalled;
      int end = -1;
      stalled.path = Serve(&end);
      stalled.pipe = TarnPipe2_AllocOnPipe(TarnPipe_AllocOnFd(end), poll);
      ASSERT_NE(stalled.pipe, nullptr);
      stalled.pipe->AddRef(stalled.pipe);
      ASSERT_EQ(TarnWire_SendVersion(stalled.pipe), 0);
      ASSERT_EQ(TarnWire_SendPaths(stalled.pipe, "SUBSCRIBE", { "/arr/" }), 0);
      ASSERT_EQ(stalled.pipe->FlushWait(stalled.pipe, 1000), 0);
      for (int i = 0; i < 10; i++) {
         TarnPollPlain_RunOnce(poll, 10);
      }
      ASSERT_EQ(Tarn_IsSet(ctx, stalled.path.c_str()), TARN_S_OK) << "ended too soon";
      for (int i = 0; i < c.changes; i++) {
         char p[64];
         snprintf(p, sizeof p, "/arr/#%x/name/", (unsigned)(i + 1));
         ASSERT_EQ(Tarn_Set(ctx, p, std::to_string(i).c_str()), 0);
      }

      /* Another peer's commits are acknowledged meanwhile. */
      int other = -1;
      std::string otherPath = Serve(&other);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         RunCommitter(other, 20);
      }
      close(other);
      int status = -1;
      for (int64_t stop = tarnctxtest::MonotonicMs() + 20000; status == -1 && tarnctxtest::MonotonicMs() < stop;) {
         TarnPollPlain_RunOnce(poll, 20);
         if (waitpid(pid, &status, WNOHANG) != pid) {
            status = -1;
         }
      }
      if (status == -1) {
         kill(pid, SIGKILL);
         waitpid(pid, &status, 0);
         ADD_FAILURE() << "the other peer's commits did not finish";
      }
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      int32_t last = -1;
      EXPECT_GE(Tarn_GetInt(ctx, "/a/i/", &last), 0);
      EXPECT_EQ(last, 19) << "every acknowledged commit is kept";

      /* The stalled peer is ended at its bound, and the log names it. */
      for (int64_t stop = tarnctxtest::MonotonicMs() + 10000;
           Tarn_IsSet(ctx, stalled.path.c_str()) == TARN_S_OK && tarnctxtest::MonotonicMs() < stop;) {
         TarnPollPlain_RunOnce(poll, 20);
      }
      EXPECT_EQ(Tarn_IsSet(ctx, stalled.path.c_str()), TARN_S_FALSE);
      std::string log = Log();
      EXPECT_NE(log.find(stalled.path + ": " + c.logText), std::string::npos) << log;
      while (TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
   }
}

/*
 * A peer sends its SUBSCRIBEs in one write, the first for a megabyte:
 * the publisher answers them in order, each whole, the next read only once
 * the write before it is out, and meanwhile it returns to its loop rather
 * than going round until the peer reads (the peer reads in this very
 * thread: a publisher that spun would never let it; the alarm ends such a
 * run).
 */
TEST_F(PublisherTest, SubscribesSentTogetherAreAnsweredInOrder)
{
   FillBigArray(500);
   int end = -1;
   std::string path = Serve(&end);
   StalledPeer peer;
   peer.pipe = TarnPipe2_AllocOnPipe(TarnPipe_AllocOnFd(end), poll);
   ASSERT_NE(peer.pipe, nullptr);
   peer.pipe->AddRef(peer.pipe);
   ASSERT_EQ(TarnWire_SendVersion(peer.pipe), 0);
   for (const char *p : { "/arr/", "/zz/", "/a/" }) {
      ASSERT_EQ(TarnWire_SendPaths(peer.pipe, "SUBSCRIBE", { p }), 0);
   }
   ASSERT_EQ(peer.pipe->FlushWait(peer.pipe, 1000), 0);
   alarm(10);
   std::vector<std::string> heard;   /* answers and the sections of tuples, in order */
   for (int64_t stop = tarnctxtest::MonotonicMs() + 8000;
        heard.size() < 6 && tarnctxtest::MonotonicMs() < stop;) {
      TarnPollPlain_RunOnce(poll, 0);
      if (peer.pipe->WaitRecv(peer.pipe, 100) < 0) {
         continue;
      }
      TarnWireSection sect;
      ASSERT_EQ(TarnWire_RecvSection(peer.pipe, TARN_SECT_MASK_SUB | TARN_SECT_PUBLISH | TARN_SECT_VERSION,
                                     &sect), 0);
      if (sect.which == TARN_SECT_TUPLES) {
         heard.push_back("TUPLES " + sect.arg);
      } else if (sect.which == TARN_SECT_PUBLISH) {
         heard.push_back("PUBLISH");
      } else if (sect.which == TARN_SECT_STATUS) {
         heard.push_back("STATUS " + std::to_string(sect.status));
      }
   }
   alarm(0);
   EXPECT_EQ(heard, (std::vector<std::string>{ "STATUS 0", "TUPLES /arr/", "PUBLISH",
                                               "STATUS " + std::to_string(TARN_E_NOT_FOUND), "TUPLES /a/",
                                               "PUBLISH" }));
   EXPECT_EQ(Tarn_IsSet(ctx, path.c_str()), TARN_S_OK);
}

} // namespace

/*
 * Two databases in two processes over a socketpair: the child publishes,
 * the parent subscribes, both on the plain poll loop and the stream pipe.
 */

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tests/tarnCtxFixture.h"
#include "tarncnx/tarncnx.h"
#include "tarnpoll/tarnpoll.h"

namespace {

int64_t
NowMs()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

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
   for (int64_t end = NowMs() + 20000; NowMs() < end;) {
      TarnPollPlain_RunOnce(poll, 50);
      char v[64];
      if (!answered && Tarn_Get(ctx, "/a/s/", v, sizeof v) >= 0 && strcmp(v, "from sub") == 0) {
         answered = Tarn_Set(ctx, "/a/i/", "42") == 0;
      }
   }
   _exit(0);
}

TEST(TarnCnxProc, TwoProcessesStayInStep)
{
   Log_SetQuietWarnings(TRUE);
   /* Programs ignore SIGPIPE at start-up (IPC_Init); so does this test. */
   signal(SIGPIPE, SIG_IGN);
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      close(sv[0]);
      RunPublisher(sv[1]);
   }
   close(sv[1]);

   TarnDb *db;
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocDb(&db), 0);
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
   ITarnPoll *poll = TarnPollPlain_Create();
   ITarnPipe *pipe = TarnPipe_AllocOnFd(sv[0]);
   ASSERT_NE(pipe, nullptr);
   char path[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_AddConnection(db, TARN_CNX_SUB, pipe, poll, path), 0);
   ASSERT_EQ(TarnCnx_Subscribe(db, path, "/a/", "/a/"), 0);
   char v[64];
   ASSERT_GE(Tarn_Get(ctx, "/a/s/", v, sizeof v), 0);
   EXPECT_STREQ(v, "init");

   /* A write under the mount is committed by the publisher first. */
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "from sub"), 0);
   Bool seen = FALSE;
   for (int64_t end = NowMs() + 10000; !seen && NowMs() < end;) {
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
   for (int64_t end = NowMs() + 5000; last >= 0 && NowMs() < end;) {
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

} // namespace

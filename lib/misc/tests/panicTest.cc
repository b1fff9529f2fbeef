/*
 * The panic routine, run in child processes: the message on stderr and in
 * the log, the user message, the exit status, and the panic-loop exit.
 */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "misc/panic.h"
#include "misc/product.h"
#include "thread/vthread.h"
#include "user/log.h"
#include "user/msg.h"

namespace {

/* Posted texts go to stderr between markers, where the death test sees them. */
void PostToStderr(MsgSeverity, const char *text, const char *)
{
   fprintf(stderr, "POSTED<<%s>>", text);
}

void InstallPostHook()
{
   MsgCallback cb;
   Msg_GetCallback(&cb);
   cb.post = PostToStderr;
   Msg_SetCallback(&cb);
}

NORETURN void CallPanicPanic(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   Panic_Panic(fmt, ap);
}

std::string ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream ss;
   ss << in.rdbuf();
   return ss.str();
}

class PanicDeathTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/panicTestXXXXXX";
      ASSERT_NE(nullptr, mkdtemp(tmpl));
      dir = tmpl;
      logPath = dir + "/panic.log";
   }
   void TearDown() override
   {
      unlink(logPath.c_str());
      rmdir(dir.c_str());
   }
   /* Everything a panicking child sets up before it panics. */
   void Prepare(bool threads)
   {
      Log_Init(logPath.c_str(), NULL, "test");
      if (threads) {
         VThread_Init(VTHREAD_MAIN_ID, "main");
      }
      InstallPostHook();
   }
   std::string dir;
   std::string logPath;
};

}  // namespace

TEST_F(PanicDeathTest, FirstPanicLogsPostsAndExits255)
{
   EXPECT_EXIT({
      Prepare(true);
      CallPanicPanic("ASSERT %s:%d\n", "foo.cc", 12);
   }, ::testing::ExitedWithCode(255),
      "ASSERT foo.cc:12\n.*POSTED<<.*" PRODUCT_NAME " unrecoverable error: \\(main\\)\n"
      "ASSERT foo.cc:12\n.*A log file is available in.*panic.log.*"
      "include the contents of the log file\\.  .*qarsen-support.*"
      "We will respond on the basis of your support entitlement");
   std::string log = ReadFile(logPath);
   EXPECT_NE(std::string::npos, log.find("ASSERT foo.cc:12")) << log;
   EXPECT_NE(std::string::npos, log.find("Backtrace:")) << log;
   EXPECT_EQ(std::string::npos, log.find("Panic loop")) << log;
}

TEST_F(PanicDeathTest, PercentInTheMessageIsShownLiterally)
{
   EXPECT_EXIT({
      Prepare(true);
      CallPanicPanic("%s", "value 100%s done");
   }, ::testing::ExitedWithCode(255), "POSTED<<.*value 100%s done");
}

TEST_F(PanicDeathTest, LongMessageIsCutTo1023Bytes)
{
   std::string longText(2000, 'x');
   EXPECT_EXIT({
      Prepare(true);
      CallPanicPanic("%s", longText.c_str());
   }, ::testing::ExitedWithCode(255), "^x{1023}POSTED<<");
}

TEST_F(PanicDeathTest, WithoutPostingNothingIsShownAndStatusStays255)
{
   EXPECT_EXIT({
      Prepare(false);
      Panic_SetPanicMsgPost(FALSE);
      CallPanicPanic("NOT_REACHED %s:%d\n", "a.cc", 1);
   }, ::testing::ExitedWithCode(255), "^NOT_REACHED a.cc:1\n$");
}

TEST_F(PanicDeathTest, CoreFileTextsAndSupportRequest)
{
   EXPECT_EXIT({
      InstallPostHook();
      Panic_SetCoreDumpFileName("");
      VThread_Init(VTHREAD_MAIN_ID, "main");
      CallPanicPanic("PANIC %s:%d\n", "b.cc", 2);
   }, ::testing::ExitedWithCode(255),
      "A core file is available somewhere\\.  .*include the contents of the core file\\.");
   EXPECT_EXIT({
      InstallPostHook();
      VThread_Init(VTHREAD_MAIN_ID, "main");
      CallPanicPanic("PANIC %s:%d\n", "b.cc", 2);
   }, ::testing::ExitedWithCode(255), "Please request support\\.  \nTo collect");
}

/* Without thread identities the user message itself panics: a panic loop. */
#ifndef QARSEN_WEB
/* The console's Panic hands its arguments to Panic_Panic unchanged. */
TEST_F(PanicDeathTest, ConsolePanicEndsInPanicPanic)
{
   EXPECT_EXIT({
      Prepare(true);
      Panic("NOT_IMPLEMENTED %s:%d\n", "c.cc", 5);
   }, ::testing::ExitedWithCode(255), "^NOT_IMPLEMENTED c.cc:5\nPOSTED<<.*unrecoverable error");
}

TEST_F(PanicDeathTest, PanicDuringPanicLogsLoopAndExits1)
{
   EXPECT_EXIT({
      Prepare(false);
      CallPanicPanic("ASSERT %s:%d\n", "first.cc", 7);
   }, ::testing::ExitedWithCode(1), "^ASSERT first.cc:7\nASSERT .*vthread.h:[0-9]+\nPanic loop\n$");
   std::string log = ReadFile(logPath);
   size_t first = log.find("ASSERT first.cc:7");
   size_t second = log.find("vthread.h");
   size_t loop = log.find("Panic loop");
   ASSERT_NE(std::string::npos, first) << log;
   ASSERT_NE(std::string::npos, second) << log;
   ASSERT_NE(std::string::npos, loop) << log;
   EXPECT_LT(first, second);
   EXPECT_LT(second, loop);
}
#else
/* The web module's library code reaches its own Panic: the server's log, then exit 1. */
TEST_F(PanicDeathTest, CheckDuringPanicEndsThroughTheWebPanic)
{
   EXPECT_EXIT({
      Prepare(false);
      CallPanicPanic("ASSERT %s:%d\n", "first.cc", 7);
   }, ::testing::ExitedWithCode(1),
      "^ASSERT first.cc:7\nQARSEN PANIC: \nASSERT .*vthread.h:[0-9]+\n"
      "Panic: Could not allocate temporary context.\n$");
}
#endif

/*
 * A third panic (raised while the second one logs) writes only to stderr:
 * the first panic's user message raises the second, whose log write raises
 * the third.
 */
static bool armThird;

static void PanicOnLock(Bool lock)
{
   if (lock && armThird) {
      CallPanicPanic("third\n");
   }
}

static void PanicOnPost(MsgSeverity, const char *, const char *)
{
   armThird = true;
   CallPanicPanic("second\n");
}

TEST_F(PanicDeathTest, ThirdPanicWritesOnlyPanicLoop)
{
   EXPECT_EXIT({
      Prepare(true);
      MsgCallback cb;
      Msg_GetCallback(&cb);
      cb.post = PanicOnPost;
      Msg_SetCallback(&cb);
      Log_SetLockFunc(PanicOnLock);
      CallPanicPanic("first\n");
   }, ::testing::ExitedWithCode(1), "^first\nsecond\nthird\nPanic loop\n$");
}

TEST(PanicState, Accessors)
{
   EXPECT_TRUE(Panic_GetCoreDumpOnPanic());
   EXPECT_EQ(0, Panic_GetCoreDumpFlags());
   EXPECT_FALSE(Panic_GetBreakOnPanic());
   Panic_SetBreakOnPanic(TRUE);
   EXPECT_TRUE(Panic_GetBreakOnPanic());
   Panic_SetBreakOnPanic(FALSE);
   EXPECT_FALSE(Panic_GetBreakOnPanic());
   Panic_SetCoreDumpOnPanic(FALSE);
   EXPECT_FALSE(Panic_GetCoreDumpOnPanic());
   Panic_SetCoreDumpOnPanic(TRUE);
   Panic_SetCoreDumpFileName("/tmp/core");
   Panic_SetCoreDumpFileName(NULL);
   /* The default preferences give the initial values back. */
   Panic_Init();
   EXPECT_TRUE(Panic_GetCoreDumpOnPanic());
   EXPECT_FALSE(Panic_GetBreakOnPanic());
}

TEST(PanicDeathTest2, ChecksUseTheirFormats)
{
   EXPECT_DEATH(ASSERT(1 == 2), "ASSERT .*panicTest.cc:[0-9]+\n");
   EXPECT_DEATH(ASSERT_BUG(42, 1 == 2), "ASSERT .*panicTest.cc:[0-9]+ bugNr=42\n");
   EXPECT_DEATH(NOT_IMPLEMENTED(), "NOT_IMPLEMENTED .*panicTest.cc:[0-9]+\n");
   EXPECT_DEATH(NOT_REACHED(), "NOT_REACHED .*panicTest.cc:[0-9]+\n");
   EXPECT_DEATH(ASSERT_MEM_ALLOC((void *)NULL), "MEM_ALLOC .*panicTest.cc:[0-9]+\n");
}

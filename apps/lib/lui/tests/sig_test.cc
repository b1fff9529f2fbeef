/* The signal layer, each case in a child process of its own. */
#include <gtest/gtest.h>

#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../../tests/peers/mainLoop.h"
#include "dict/preference.h"
#include "lui/sig_zeli.h"
#include "misc/commonState.h"
#include "thread/sigServices.h"
#include "user/log.h"

namespace {

int sigIntRuns;
int sigUsr1Runs;
bool sigIntContinues;
bool sigIntRaisesAgain;

void CountSigInt(int sig, void *)
{
   sigIntRuns++;
   if (sigIntRaisesAgain) {
      sigIntRaisesAgain = false;
      raise(SIGINT);   // arrives while the callback runs
   }
   if (sigIntContinues) {
      Sig_Continue(sig);
   }
}

void CountSigUsr1(int sig, void *)
{
   sigUsr1Runs++;
   Sig_Continue(sig);
}

// Preferences from a site file of their own, in a fresh temporary home.
void SigUsePrefs(const std::string &text)
{
   char dir[] = "/tmp/luiSigXXXXXX";
   PEER_CHILD_CHECK(mkdtemp(dir) != nullptr);
   std::string d = dir;
   std::ofstream(d + "/config") << text;
   setenv("HOME", d.c_str(), 1);
   Preference_SetHostDefaultsFile((d + "/config").c_str());
   CommonState_Init();
   Preference_IDontWantPoll();
   PEER_CHILD_CHECK(Preference_Init());
   // Read once and kept in memory: the files can go.
   PEER_CHILD_CHECK(system(("rm -rf " + d).c_str()) == 0);
}

void SerialScenario()
{
   Sig_Init();
   Sig_SetCallback(SIGINT, SIGMODE_SERIAL, CountSigInt, nullptr);
   Sig_SetCallback(SIGUSR1, SIGMODE_SERIAL, CountSigUsr1, nullptr);

   // Three deliveries between two ticks run one after the other.
   sigIntContinues = true;
   raise(SIGINT);
   raise(SIGINT);
   raise(SIGINT);
   PEER_CHILD_CHECK(sigIntRuns == 0);
   PEER_CHILD_CHECK(peers::PumpMainUntil([] { return sigIntRuns == 3; }));

   // One arriving during an unfinished callback waits for Sig_Continue;
   // another signal still gets through in the same tick.
   sigIntContinues = false;
   sigIntRaisesAgain = true;
   raise(SIGINT);
   raise(SIGUSR1);
   PEER_CHILD_CHECK(peers::PumpMainUntil([] { return sigUsr1Runs == 1; }));
   PEER_CHILD_CHECK(sigIntRuns == 4);
   raise(SIGUSR1);
   PEER_CHILD_CHECK(peers::PumpMainUntil([] { return sigUsr1Runs == 2; }));
   PEER_CHILD_CHECK(sigIntRuns == 4);
   sigIntContinues = true;
   Sig_Continue(SIGINT);
   PEER_CHILD_CHECK(peers::PumpMainUntil([] { return sigIntRuns == 5; }));

   // After the timer stops nothing queued runs.
   Sig_StopTimer();
   raise(SIGINT);
   Sig_SetCallback(SIGUSR1, SIGMODE_NOHANDLER, nullptr, nullptr);
   while (g_main_context_iteration(nullptr, FALSE)) {
   }
   PEER_CHILD_CHECK(sigIntRuns == 5);
   _exit(0);
}

void RemovalScenario()
{
   Sig_Init();
   Sig_SetCallback(SIGINT, SIGMODE_SERIAL, CountSigInt, nullptr);
   Sig_SetCallback(SIGUSR1, SIGMODE_SERIAL, CountSigUsr1, nullptr);
   raise(SIGINT);
   raise(SIGINT);
   Sig_SetCallback(SIGINT, SIGMODE_NOHANDLER, nullptr, nullptr);
   raise(SIGUSR1);
   PEER_CHILD_CHECK(peers::PumpMainUntil([] { return sigUsr1Runs == 1; }));
   PEER_CHILD_CHECK(sigIntRuns == 0);
   // Removed, it may be given a callback again.
   Sig_SetCallback(SIGINT, SIGMODE_SERIAL, CountSigInt, nullptr);
   _exit(0);
}

void NoCallback(int, void *) {}

// Runs in a child under a subreaper: the crashing process, then the core
// dumper it forks.  Exit 0 when both died as they should.
void CoreDumpScenario()
{
   char errFile[] = "/tmp/luiSigErrXXXXXX";
   int errFd = mkstemp(errFile);
   PEER_CHILD_CHECK(errFd >= 0);
   prctl(PR_SET_CHILD_SUBREAPER, 1);
   pid_t crasher = fork();
   if (crasher == 0) {
      // Under stderr's own (unbuffered) stream: the dumper never flushes.
      dup2(errFd, 2);
      struct rlimit rl = {0, 0};
      setrlimit(RLIMIT_CORE, &rl);   // no core file lands anywhere
      Sig_Init();
      raise(SIGSEGV);
      _exit(50);
   }
   int st = 0;
   PEER_CHILD_CHECK(waitpid(crasher, &st, 0) == crasher);
   PEER_CHILD_CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGSEGV);
   pid_t dumper = waitpid(-1, &st, 0);
   PEER_CHILD_CHECK(dumper > 0);
   PEER_CHILD_CHECK(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT);
   std::ifstream in(errFile);
   std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   unlink(errFile);
   PEER_CHILD_CHECK(err.find("Caught signal 11 -- pid ") != std::string::npos);
   PEER_CHILD_CHECK(err.find("Your core dump size limit is 0 kb.\n") != std::string::npos);
   PEER_CHILD_CHECK(err.find("Attempting to dump core ...\n") != std::string::npos);
   _exit(0);
}

// A crash with the loop setting pauses for a debugger: the process stays
// until it is killed.
void LoopScenario()
{
   int errPipe[2];
   PEER_CHILD_CHECK(pipe(errPipe) == 0);
   char logName[] = "/tmp/luiSigLogXXXXXX";
   int logFd = mkstemp(logName);
   PEER_CHILD_CHECK(logFd >= 0);
   close(logFd);
   pid_t crasher = fork();
   if (crasher == 0) {
      dup2(errPipe[1], 2);
      SigUsePrefs("signal.coreDump = \"FALSE\"\nsignal.loop = \"TRUE\"\n");
      Log_Init(logName, nullptr, nullptr);
      Sig_Init();
      raise(SIGBUS);
      _exit(50);
   }
   close(errPipe[1]);
   std::string text;
   char c;
   while (text.find("Looping...\n") == std::string::npos && read(errPipe[0], &c, 1) == 1) {
      text += c;
   }
   PEER_CHILD_CHECK(text.find("Caught signal 7 -- pid ") != std::string::npos);
   PEER_CHILD_CHECK(text.find("Looping...\n") != std::string::npos);
   int st = 0;
   PEER_CHILD_CHECK(waitpid(crasher, &st, WNOHANG) == 0);   // still there, paused
   kill(crasher, SIGKILL);
   PEER_CHILD_CHECK(waitpid(crasher, &st, 0) == crasher && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
   // The report: registers of the interrupted context, the stack, a backtrace.
   std::ifstream in(logName);
   std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   unlink(logName);
   PEER_CHILD_CHECK(log.find("SIGNAL: rip 0x") != std::string::npos);
   PEER_CHILD_CHECK(log.find("SIGNAL: rax 0x") != std::string::npos);
   size_t stackLines = 0;
   for (size_t at = 0; (at = log.find("SIGNAL: stack 0x", at)) != std::string::npos; at++) {
      stackLines++;
   }
   PEER_CHILD_CHECK(stackLines == 8);
   PEER_CHILD_CHECK(log.find("Backtrace") != std::string::npos);
   _exit(0);
}

void BlockScenario()
{
   Sig_Init();
   sigset_t old;
   sigset_t now;
   Sig_BlockSignals(&old);
   pthread_sigmask(SIG_SETMASK, nullptr, &now);
   PEER_CHILD_CHECK(sigismember(&now, SIGINT) && sigismember(&now, SIGCHLD));
   pthread_sigmask(SIG_SETMASK, &old, nullptr);
   _exit(0);
}

// Other tests of this binary open a display: a forked child would share
// the connection, so every case runs in a freshly started process.
struct LuiSig : ::testing::Test {
   void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST_F(LuiSig, SerialDeliveriesOneAtATime)
{
   EXPECT_EXIT(SerialScenario(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LuiSig, RemovalDropsQueuedDeliveriesOnce)
{
   EXPECT_EXIT(RemovalScenario(), ::testing::ExitedWithCode(0),
               "^Dropping unhandled signal 2\\.\n$");
}

TEST_F(LuiSig, MisusePanics)
{
   // SIGPIPE stays with the system: it never gets a callback.
   EXPECT_DEATH({
      Sig_Init();
      Sig_SetCallback(SIGPIPE, SIGMODE_SERIAL, NoCallback, nullptr);
   }, "ASSERT .*sig_zeli.cc:[0-9]+ bugNr=5516");
   EXPECT_DEATH({
      Sig_Init();
      Sig_SetCallback(SIGUSR2, SIGMODE_IMMEDIATE, NoCallback, nullptr);
      Sig_SetCallback(SIGUSR2, SIGMODE_SERIAL, NoCallback, nullptr);
   }, "bugNr=5516");
   EXPECT_DEATH({
      Sig_Init();
      Sig_Continue(SIGUSR2);
   }, "ASSERT .*sig_zeli.cc");
   EXPECT_DEATH({
      Sig_Init();
      Sig_SetCallback(SIGUSR2, SIGMODE_NOHANDLER, nullptr, nullptr);
   }, "NOT_REACHED .*sig_zeli.cc");
}

TEST_F(LuiSig, SecondInitChangesNothing)
{
   EXPECT_EXIT({
      Sig_Init();
      Sig_SetCallback(SIGUSR1, SIGMODE_SERIAL, CountSigUsr1, nullptr);
      Sig_Init();
      raise(SIGUSR1);
      PEER_CHILD_CHECK(peers::PumpMainUntil([] { return sigUsr1Runs == 1; }));
      _exit(0);
   }, ::testing::ExitedWithCode(0), "");
}

TEST_F(LuiSig, TerminationTakesTheDefaultAction)
{
   EXPECT_EXIT({
      Sig_Init();
      raise(SIGTERM);
      _exit(3);
   }, ::testing::KilledBySignal(SIGTERM), "Caught signal 15 -- pid [0-9]+ \\(eip 0x[0-9a-f]+\\)\n");
}

TEST_F(LuiSig, CrashDumpsCoreInAChildAndTheParentFails)
{
   EXPECT_EXIT(CoreDumpScenario(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LuiSig, CrashWithoutCoreDumpOrLoopPanics)
{
   EXPECT_DEATH({
      SigUsePrefs("signal.coreDump = \"FALSE\"\nsignal.loop = \"FALSE\"\n");
      Sig_Init();
      raise(SIGSEGV);
   }, "Caught signal 11 -- pid [0-9]+\n(.|\n)*Exiting on unexpected signal\\.");
}

TEST_F(LuiSig, CrashWithLoopPausesForADebugger)
{
   EXPECT_EXIT(LoopScenario(), ::testing::ExitedWithCode(0), "");
}

TEST_F(LuiSig, ThreadLibraryBlocksThroughTheLayer)
{
   EXPECT_EXIT(BlockScenario(), ::testing::ExitedWithCode(0), "");
}

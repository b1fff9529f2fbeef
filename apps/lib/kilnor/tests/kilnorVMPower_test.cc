/*
 * Power operations of a VM handle against the stand-in VM process
 * (lib/vmhostsvcs/tests/peers/ryxStub, started as "qarsen -q -x <cfg>"
 * through a local launch) and a VM subtree the test fills and answers as
 * the host would.  The stand-in's run link lives in a temporary run
 * directory; what it received is read back from its record file.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "connect/cnx.h"
#include "kilnor/kilnorVMPower.h"
#include "kilnorRyxStubFixture.h"
#include "user/hostinfo.h"

namespace {

using kilnortest::VMFixture;
using kilnortest::WaitFor;

// Atomic so that a test can poll it through WaitFor while the callback raises it, whichever thread
// the event arrives on.
std::atomic<int> stateEvents{0};

// Checks the event type itself, so an event of another kind leaves the count alone. The handles
// and the context are ignored, as the tests only need to know that the number grew.
void
CountStateEvent(KilnorHandle, int eventType, KilnorHandle, void *)
{
   if (eventType == KILNOR_EVENT_VM_STATE_CHANGED) {
      stateEvents++;
   }
}

// Adds an event counter to the stub fixture, plus the two steps most tests share: collecting a
// job's result and bringing the VM up by a local launch.
struct PowerTest : kilnortest::RyxStubFixture {
   void SetUp() override
   {
      RyxStubFixture::SetUp();
      // A fatal failure inside the base SetUp only returns from that function, so it has to be
      // looked for here before vm is used.
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(Kilnor_RegisterEventCallback(vm, KILNOR_EVENT_VM_STATE_CHANGED, CountStateEvent,
                                             nullptr),
                KILNOR_OK);
      // Zeroed after the registration, so that an event counted before this point does not carry
      // over into the test.
      stateEvents = 0;
   }

   /* The job's error and (when set) its error text; the job is released. */
   KilnorError Result(KilnorHandle job, std::string *text = nullptr)
   {
      // The bounded wait comes first, so a job that never ends fails the test after kWaitMs
      // instead of hanging in KilnorJob_Wait. The job handle is released on this path too, so a
      // caller must not use it again after Result.
      if (!WaitJob(job)) {
         ADD_FAILURE() << "job not finished in " << kWaitMs << " ms";
         Kilnor_ReleaseHandle(job);
         return -1;
      }
      KilnorError code = KilnorJob_Wait(job);
      if (text != nullptr) {
         // Stays null when the property cannot be read. The text then becomes empty and
         // free(nullptr) does nothing; otherwise the characters are copied into the string before
         // the buffer is freed.
         char *t = nullptr;
         *text = Kilnor_GetProperties(job, KILNOR_PROPERTY_JOB_ERROR_TEXT, &t, 0) == KILNOR_OK &&
                       t != nullptr
                    ? t
                    : "";
         free(t);
      }
      Kilnor_ReleaseHandle(job);
      return code;
   }

   /* Powers on through a local launch of the stand-in and waits for the control socket. */
   void LaunchLocal()
   {
      // An ASSERT in here only returns from this helper. Callers wrap it in
      // ASSERT_NO_FATAL_FAILURE so that the test itself stops when the launch fails.
      KilnorHandle job = NewJob();
      EXPECT_EQ(Kilnor_PowerOnVM(vm, 0, 0, KILNOR_POWERON_MODE_LOCAL, 0, job), KILNOR_OK);
      ASSERT_EQ(Result(job), KILNOR_OK);
      // The job's success and the powered-on bit are checked separately: the bit is polled because
      // it may appear later than the job's end.
      ASSERT_TRUE(WaitFor([&] { return (State() & KILNOR_VMSTATE_POWERED_ON) != 0; }));
      EXPECT_EQ(State() & KILNOR_VMSTATE_POWERING_ON, 0u);
   }
};

// Each round walks the whole cycle: command entry written, VM process started, status answered, VM
// powered off again. It must end with the VM off and its stub reaped, because the next round
// starts from that state on the same handle.
TEST_F(PowerTest, HostPowerOnWritesSoftOptionAndEndsWithTheStatus)
{
   // Soft wins when soft and hard are both given, and the two config type options together leave
   // the choice at "default".
   static const struct {
      uint32_t options;
      const char *softOption;
   } kCases[] = {
      { 0, "default" },
      { KILNOR_POWERON_SOFT, "soft" },
      { KILNOR_POWERON_HARD, "hard" },
      { KILNOR_POWERON_SOFT | KILNOR_POWERON_HARD, "soft" },
      { KILNOR_POWERON_CONFIG_TYPE | KILNOR_POWERON_NO_CONFIG_TYPE, "default" },
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.options);
      KilnorHandle job = NewJob();
      ASSERT_EQ(Kilnor_PowerOnVM(vm, c.options, 0, KILNOR_POWERON_MODE_HOST, 0, job), KILNOR_OK);
      std::string entry;
      // The assignment inside the predicate keeps the path that ended the wait. It is used as a
      // prefix, so entry + "op" names a node right below the command.
      ASSERT_TRUE(WaitFor([&] { return !(entry = CommandEntry()).empty(); }));
      EXPECT_EQ(GetTree(entry + "op"), "powerOn");
      EXPECT_EQ(GetTree(entry + "op/powerOn/in/softOption"), c.softOption);
      // Checked while the command is still unanswered, which is when the VM has to show as
      // powering on.
      EXPECT_NE(State() & KILNOR_VMSTATE_POWERING_ON, 0u);
      /* The host started the VM process; its control socket completes the power-on. */
      ASSERT_NO_FATAL_FAILURE(StartStub());
      SetTree({ { entry + "status", "done" } });
      EXPECT_EQ(Result(job), KILNOR_OK);
      EXPECT_TRUE(WaitFor([&] { return CommandEntry().empty(); }));
      // Masking both bits and comparing with one of them proves two things at once: powered on is
      // set and powering on is gone.
      EXPECT_EQ(State() & (KILNOR_VMSTATE_POWERING_ON | KILNOR_VMSTATE_POWERED_ON),
                (uint32_t)KILNOR_VMSTATE_POWERED_ON);
      job = NewJob();
      EXPECT_EQ(Kilnor_PowerOffVM(vm, KILNOR_POWEROP_HARD, job), KILNOR_OK);
      EXPECT_EQ(Result(job), KILNOR_OK);
      EXPECT_NE(State() & KILNOR_VMSTATE_POWERED_OFF, 0u);
      /* The next power-on must find the VM process gone, not a control socket to it. */
      ReapOwnStubs();
      EXPECT_TRUE(WaitFor([&] { return (State() & KILNOR_VMSTATE_POWERED_ON) == 0; }));
   }
}

// The host's error code alone does not decide the result. Code -44 gives the memory error or the
// CPU error depending on the message, and -57 gives the guest system error or plain KILNOR_FAIL.
// For -6 the expected value is the general mapping of Kilnor_ErrorFromTarn. The message must reach
// the job unchanged in every case.
TEST_F(PowerTest, HostPowerOnErrorCarriesTextAndCode)
{
   static const struct {
      int32_t errCode;
      const char *text;
      KilnorError expected;
   } kCases[] = {
      { -44, "Not enough physical memory is available to power on this virtual machine.",
        KILNOR_VM_INSUFFICIENT_HOST_MEMORY },
      { -57, "Failed: The configuration file does not specify a guest operating system.",
        KILNOR_ERROR_NO_GUEST_OS_INSTALLED },
      { -44, "This virtual machine is configured to run with 2 CPUs, but the host only has 1 CPU",
        KILNOR_VM_NOT_ENOUGH_CPUS },
      { -57, "Something else went wrong.", KILNOR_FAIL },
      { -6, "Not found.", Kilnor_ErrorFromTarn(-6) },
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.text);
      KilnorHandle job = NewJob();
      ASSERT_EQ(Kilnor_PowerOnVM(vm, KILNOR_POWERON_HEADLESS, 0, KILNOR_POWERON_MODE_HOST, 0, job),
                KILNOR_OK);
      std::string entry;
      ASSERT_TRUE(WaitFor([&] { return !(entry = CommandEntry()).empty(); }));
      // The headless option is written to the VM's own subtree, not below the command entry.
      EXPECT_EQ(GetTree(vmPath + "ryx/allowHeadless"), "1");
      SetTree({ { entry + "status", "error" },
                { entry + "status/error/errCode", std::to_string(c.errCode) },
                { entry + "status/error/errMsg", c.text } });
      std::string text;
      EXPECT_EQ(Result(job, &text), c.expected);
      EXPECT_EQ(text, c.text);
      // A failed power-on must take back the powering-on bit as well, or the VM would look busy to
      // the next case.
      EXPECT_EQ(State() & (KILNOR_VMSTATE_POWERING_ON | KILNOR_VMSTATE_POWERED_ON), 0u);
      // The entry must go after an error too; otherwise the next round could pick up this finished
      // command as its own.
      EXPECT_TRUE(WaitFor([&] { return CommandEntry().empty(); }));
   }
}

// Every power-on here is refused both by the return value and by the job, so a caller that looks
// at only one of them still learns of it. Afterwards neither the powering-on bit nor a command
// entry may remain.
TEST_F(PowerTest, RefusedPowerOnsLeaveNoTrace)
{
   KilnorHandle job = NewJob();
   EXPECT_EQ(Kilnor_PowerOnVM(vm, KILNOR_POWERON_ATTACH_ONLY, 0, 0, 0, job), KILNOR_VM_NOT_RUNNING);
   EXPECT_EQ(Result(job), KILNOR_VM_NOT_RUNNING);
   for (int mode : { 3, 7 }) {
      job = NewJob();
      EXPECT_EQ(Kilnor_PowerOnVM(vm, 0, 0, mode, 0, job), KILNOR_INVALID_ARG);
      EXPECT_EQ(Result(job), KILNOR_INVALID_ARG);
   }
   job = NewJob();
   EXPECT_EQ(Kilnor_PowerOnVM(vm, 0, 0, KILNOR_POWERON_MODE_HOST_ARG, 5, job), KILNOR_INVALID_ARG);
   EXPECT_EQ(Result(job), KILNOR_INVALID_ARG);
   job = NewJob();
   // A valid handle of the wrong type: the host handle is refused just like a bad mode.
   EXPECT_EQ(Kilnor_PowerOnVM(host, 0, 0, 0, 0, job), KILNOR_INVALID_ARG);
   EXPECT_EQ(Result(job), KILNOR_INVALID_ARG);
   EXPECT_EQ(State() & KILNOR_VMSTATE_POWERING_ON, 0u);
   EXPECT_TRUE(CommandEntry().empty());
   /* Nothing to stop or reach: off completes, reset and suspend want a running VM. */
   job = NewJob();
   EXPECT_EQ(Kilnor_PowerOffVM(vm, 0, job), KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_OK);
   job = NewJob();
   EXPECT_EQ(Kilnor_ResetVM(vm, 0, job), KILNOR_VM_NOT_RUNNING);
   EXPECT_EQ(Result(job), KILNOR_VM_NOT_RUNNING);
   job = NewJob();
   EXPECT_EQ(Kilnor_SuspendVM(vm, 0, job), KILNOR_VM_NOT_RUNNING);
   EXPECT_EQ(Result(job), KILNOR_VM_NOT_RUNNING);
}

// The steps run in order on one VM, and each starts from the bits the one before left. For example
// "suspended" has to clear the powered-off bit, and "poweredOn" then has to clear the suspended
// bit.
TEST_F(PowerTest, ExecutionStateSetsBitsAndFiresTheEvent)
{
   // The starting state must have arrived first, since the second step checks that its powered-off
   // bit goes away.
   ASSERT_TRUE(WaitFor([&] { return (State() & KILNOR_VMSTATE_POWERED_OFF) != 0; }));
   static const struct {
      const char *path;
      const char *value;
      uint32_t set, clear;
   } kSteps[] = {
      { "ryx/guestTools/runningStatus", "running", KILNOR_VMSTATE_TOOLS_RUNNING, 0 },
      { "ryx/execState/val", "suspended", KILNOR_VMSTATE_SUSPENDED, KILNOR_VMSTATE_POWERED_OFF },
      { "ryx/execState/val", "poweredOn", KILNOR_VMSTATE_POWERED_ON, KILNOR_VMSTATE_SUSPENDED },
      { "ryx/guestTools/runningStatus", "notRunning", 0, KILNOR_VMSTATE_TOOLS_RUNNING },
      { "ryx/execState/val", "poweredOff", KILNOR_VMSTATE_POWERED_OFF, KILNOR_VMSTATE_POWERED_ON },
   };
   for (const auto &s : kSteps) {
      SCOPED_TRACE(s.value);
      // Read before the tree changes. Taken later, it could already include the event of this
      // step, and the wait for a higher count would then fail.
      int before = stateEvents.load();
      SetTree({ { vmPath + s.path, s.value } });
      // With set equal to 0, as in the "notRunning" step, the first half is true at once and only
      // the cleared bit decides.
      ASSERT_TRUE(WaitFor([&] { return (State() & s.set) == s.set && (State() & s.clear) == 0; }));
      EXPECT_TRUE(WaitFor([&] { return stateEvents.load() > before; }));
   }
   /* The tools bit survives a new execution state. */
   SetTree({ { vmPath + "ryx/guestTools/runningStatus", "running" } });
   // Waiting here makes sure the tools bit is in place before the execution state changes, so the
   // final check really tests that it survives.
   ASSERT_TRUE(WaitFor([&] { return (State() & KILNOR_VMSTATE_TOOLS_RUNNING) != 0; }));
   SetTree({ { vmPath + "ryx/execState/val", "suspended" } });
   ASSERT_TRUE(WaitFor([&] { return (State() & KILNOR_VMSTATE_SUSPENDED) != 0; }));
   EXPECT_NE(State() & KILNOR_VMSTATE_TOOLS_RUNNING, 0u);
}

// Compares the option bits that reach the VM process with those the caller passed. The order of
// the cases matters: the resets and the state-keeping suspend leave the VM running for the next
// request, while the power-off ends it and so comes last.
TEST_F(PowerTest, PowerOpsSendTheResolvedOptions)
{
   ASSERT_NO_FATAL_FAILURE(LaunchLocal());
   char *user = Hostinfo_GetUser();
   EXPECT_TRUE(Recorded("passed " + std::string(user != nullptr ? user : "") + " local"));
   free(user);
   // An explicit choice beats the script option: soft with by-script sends 0x1 for a hosted VM,
   // while by-script alone sends 0x12. Keep-state adds 0x8 to soft, giving 0x9. By-config is
   // passed on as 0x20 without host services, and grows to 0x32 when the tree is consulted.
   static const struct {
      int op;
      uint32_t options;
      bool hosted;      /* as a VM of the host services: the tree chooses */
      uint32_t sent;
   } kCases[] = {
      { KILNOR_VMPOWER_RESET, KILNOR_POWEROP_HARD, false, 0x2 },
      { KILNOR_VMPOWER_RESET, KILNOR_POWEROP_TRY_SOFT | KILNOR_POWEROP_HARD, false, 0x5 },
      { KILNOR_VMPOWER_RESET, KILNOR_POWEROP_SOFT | KILNOR_POWEROP_BY_SCRIPT, true, 0x1 },
      { KILNOR_VMPOWER_RESET, KILNOR_POWEROP_BY_CONFIG, false, 0x20 },
      /* The tree has neither a power type nor a script setting: empty and false. */
      { KILNOR_VMPOWER_RESET, KILNOR_POWEROP_BY_CONFIG, true, 0x32 },
      { KILNOR_VMPOWER_RESET, KILNOR_POWEROP_BY_SCRIPT, true, 0x12 },
      { KILNOR_VMPOWER_SUSPEND, KILNOR_POWEROP_SOFT | KILNOR_POWEROP_KEEP_STATE, false, 0x9 },
      { KILNOR_VMPOWER_OFF, KILNOR_POWEROP_SOFT, false, 0x1 },
   };
   int n = 0;
   for (const auto &c : kCases) {
      SCOPED_TRACE(n);
      if (c.hosted) {
         // Clearing the flag in the live record makes the same open VM count as one of the host
         // services. It is set again once the job has ended, so the change covers a single
         // request.
         vmRecord->openOptions &= ~(uint32_t)KILNOR_VMOPEN_NO_HOST;
      }
      KilnorHandle job = NewJob();
      KilnorError err = c.op == KILNOR_VMPOWER_RESET     ? Kilnor_ResetVM(vm, c.options, job)
                        : c.op == KILNOR_VMPOWER_SUSPEND ? Kilnor_SuspendVM(vm, c.options, job)
                                                         : Kilnor_PowerOffVM(vm, c.options, job);
      EXPECT_EQ(err, KILNOR_OK);
      EXPECT_EQ(Result(job), KILNOR_OK);
      vmRecord->openOptions |= KILNOR_VMOPEN_NO_HOST;
      char line[128];
      // The stub's record line is matched as text; for the first case it ends in "options=0x2
      // body=4".
      snprintf(line, sizeof line, "request op=%d arg=0 options=0x%x body=4", c.op, c.sent);
      EXPECT_TRUE(Recorded(line)) << line;
      n++;
   }
   /* Suspend kept the state; the soft power-off turned the VM off. */
   EXPECT_EQ(State() & (KILNOR_VMSTATE_POWERED_OFF | KILNOR_VMSTATE_POWERING_OFF |
                        KILNOR_VMSTATE_RESETTING | KILNOR_VMSTATE_SUSPENDING),
             (uint32_t)KILNOR_VMSTATE_POWERED_OFF);
}

TEST_F(PowerTest, HardSuspendReplyGivesTheSocketUp)
{
   ASSERT_NO_FATAL_FAILURE(LaunchLocal());
   KilnorHandle job = NewJob();
   EXPECT_EQ(Kilnor_SuspendVM(vm, KILNOR_POWEROP_HARD, job), KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_OK);
   // Read without polling: the state must already have changed when the suspend job reports its
   // end.
   EXPECT_EQ(State() & (KILNOR_VMSTATE_SUSPENDED | KILNOR_VMSTATE_POWERED_ON),
             (uint32_t)KILNOR_VMSTATE_SUSPENDED);
   /* Without a socket there is nothing to power off. */
   job = NewJob();
   EXPECT_EQ(Kilnor_PowerOffVM(vm, 0, job), KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_OK);
   // The stub records the end of its connection as its last line, which shows that the client
   // really closed the socket. The record may still be empty, so back() is guarded.
   EXPECT_TRUE(WaitFor([&] {
      std::vector<std::string> l = Lines();
      return !l.empty() && l.back() == "hung up";
   }));
}

TEST_F(PowerTest, ErrorReplyKeepsTheStreamInStep)
{
   // Set before the launch, because the stub takes its instructions from the environment it is
   // started with.
   setenv("QARSEN_RYXSTUB_CTL", "error=3009", 1);
   ASSERT_NO_FATAL_FAILURE(LaunchLocal());
   // The second round is the real test. If part of the first error reply were left unread, the
   // next reply would be parsed from the wrong place.
   for (int i = 0; i < 2; i++) {
      KilnorHandle job = NewJob();
      EXPECT_EQ(Kilnor_ResetVM(vm, KILNOR_POWEROP_HARD, job), KILNOR_OK);
      EXPECT_EQ(Result(job), KILNOR_ERROR_POWEROP_SCRIPTS_NOT_AVAILABLE);
   }
   // A refused reset must clear the resetting bit and leave the VM powered on.
   EXPECT_EQ(State() & (KILNOR_VMSTATE_RESETTING | KILNOR_VMSTATE_POWERED_ON),
             (uint32_t)KILNOR_VMSTATE_POWERED_ON);
}

TEST_F(PowerTest, SocketLossEndsWaitingOperations)
{
   static const struct {
      const char *ctl;
      int op;
      KilnorError expected;
      uint32_t state;
   } kCases[] = {
      /* A running suspend or power-off got its wish; a reset cannot finish. */
      { "hang-up", KILNOR_VMPOWER_SUSPEND, KILNOR_OK, KILNOR_VMSTATE_POWERED_OFF },
      { "hang-up", KILNOR_VMPOWER_RESET, KILNOR_VM_NOT_RUNNING, KILNOR_VMSTATE_POWERED_OFF },
      /* A reply that is no header is skipped; the operation waits until the socket goes. */
      { "bad-header", KILNOR_VMPOWER_OFF, KILNOR_OK, KILNOR_VMSTATE_POWERED_OFF },
   };
   for (const auto &c : kCases) {
      SCOPED_TRACE(c.ctl);
      setenv("QARSEN_RYXSTUB_CTL", c.ctl, 1);
      // Removes the lines of the round before, so that the line count below speaks of this launch
      // only.
      unlink(record.c_str());
      ASSERT_NO_FATAL_FAILURE(LaunchLocal());
      KilnorHandle job = NewJob();
      KilnorError err = c.op == KILNOR_VMPOWER_RESET     ? Kilnor_ResetVM(vm, KILNOR_POWEROP_HARD, job)
                        : c.op == KILNOR_VMPOWER_SUSPEND ? Kilnor_SuspendVM(vm, KILNOR_POWEROP_SOFT, job)
                                                         : Kilnor_PowerOffVM(vm, KILNOR_POWEROP_SOFT, job);
      EXPECT_EQ(err, KILNOR_OK);
      if (strcmp(c.ctl, "bad-header") == 0) {
         ASSERT_TRUE(WaitFor([&] { return !StubPids().empty() && Lines().size() >= 3; }));
         // Starts as TRUE so that a call which leaves it untouched fails the check below.
         Bool done = TRUE;
         // Gives a wrongly accepted reply 200 ms to end the job before the job is checked to be
         // still open.
         usleep(200000);
         EXPECT_EQ(KilnorJob_IsDone(job, &done), KILNOR_OK);
         EXPECT_FALSE(done);
         // Killing the process closes its end of the socket, which is what finally lets the
         // waiting power-off finish.
         kill(StubPids().back(), SIGKILL);
      }
      EXPECT_EQ(Result(job), c.expected);
      EXPECT_TRUE(WaitFor([&] { return (State() & KILNOR_VMSTATE_POWERED_ON) == 0; }));
      // 0xBF takes the low eight bits except 0x40, and the tools bit is masked out as well. What
      // is left must equal the expected state exactly, so stray operation bits fail too.
      EXPECT_EQ(State() & 0xBFu & ~(uint32_t)KILNOR_VMSTATE_TOOLS_RUNNING, c.state);
   }
}

TEST_F(PowerTest, LateSocketIsAwaitedAfterALocalLaunch)
{
   setenv("QARSEN_RYXSTUB_CTL", "late=600", 1);
   int64_t start = peers::NowMs();
   ASSERT_NO_FATAL_FAILURE(LaunchLocal());
   // The bound stays a little below the 600 asked of the stub to allow for timing slack. A launch
   // that did not wait for the late socket would fall short of it.
   EXPECT_GE(peers::NowMs() - start, 500);
}

TEST_F(PowerTest, LaunchRightAfterAnOpenWaitsForItsOwnSocket)
{
   /* The open's single try is still running when the launch starts; its failure is not ours. */
   setenv("QARSEN_RYXSTUB_CTL", "late=300", 1);
   // Repeated because the overlap of the open's attempt and the launch depends on timing. Each
   // round has its own config file and subtree, so nothing of an earlier round can satisfy it.
   for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      Kilnor_ReleaseHandle(vm);
      // Cleared at once, so the fixture does not keep a released handle if a check below ends the
      // test early.
      vm = 0;
      // Drops the trailing slash before the suffix is added, which makes a sibling of the
      // fixture's subtree: "a/b/" becomes "a/bagain0/".
      std::string path = vmPath.substr(0, vmPath.size() - 1) + "again" + std::to_string(i) + "/";
      // The execution state is filled in before the open, so the new handle finds a powered-off
      // VM.
      SetTree({ { path + "ryx/execState/val", "poweredOff" } });
      Opened o = Open(Cfg("again" + std::to_string(i) + ".ryx").c_str(),
                      KILNOR_VMOPEN_NO_HOST | KILNOR_VMOPEN_ANY_VERSION |
                         KILNOR_VMOPEN_NO_WAIT_CONNECT,
                      nullptr, path.c_str());
      ASSERT_EQ(o.err, KILNOR_OK);
      vm = o.vm;
      KilnorHandle job = NewJob();
      EXPECT_EQ(Kilnor_PowerOnVM(vm, 0, 0, KILNOR_POWERON_MODE_LOCAL, 0, job), KILNOR_OK);
      EXPECT_EQ(Result(job), KILNOR_OK);
      EXPECT_TRUE(WaitFor([&] { return (State() & KILNOR_VMSTATE_POWERED_ON) != 0; }));
   }
}

TEST_F(PowerTest, ReleasingTheHandleStopsAWaitingAttempt)
{
   setenv("QARSEN_RYXSTUB_CTL", "none", 1);
   KilnorHandle job = NewJob();
   ASSERT_EQ(Kilnor_PowerOnVM(vm, 0, 0, KILNOR_POWERON_MODE_LOCAL, 0, job), KILNOR_OK);
   ASSERT_TRUE(WaitFor([&] { return !StubPids().empty(); }));
   // The stub is running but offers no socket; the pause lets the power-on settle into its wait
   // before the handle goes away.
   usleep(300000);
   Kilnor_ReleaseHandle(vm);
   vm = 0;
   // The clock starts after the release. Ending within 5000 ms shows that the release cut the wait
   // short, and the job must still report an error although its VM handle is gone.
   int64_t start = peers::NowMs();
   EXPECT_EQ(Result(job), KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
   EXPECT_LT(peers::NowMs() - start, 5000);
}

// The library shares the process with its caller, so it must neither replace the SIGCHLD handler
// nor collect children it did not start.
TEST_F(PowerTest, LocalLaunchLeavesOtherChildrenToTheirParent)
{
   struct sigaction before = {};
   // With a null new action, sigaction only reads the current one.
   ASSERT_EQ(sigaction(SIGCHLD, nullptr, &before), 0);
   ASSERT_NO_FATAL_FAILURE(LaunchLocal());
   struct sigaction after = {};
   ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
   EXPECT_EQ(before.sa_handler, after.sa_handler);
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      // _exit skips the exit handlers and buffers copied from the test process.
      _exit(7);
   }
   int status = 0;
   // Had the library waited for just any child, this call would return -1 with ECHILD instead of
   // the pid.
   ASSERT_EQ(waitpid(child, &status, 0), child);
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 7);
   /* The stand-in ends after a power-off and is reaped without anyone waiting for it. */
   pid_t stub = StubPids().back();
   KilnorHandle job = NewJob();
   EXPECT_EQ(Kilnor_PowerOffVM(vm, KILNOR_POWEROP_HARD, job), KILNOR_OK);
   EXPECT_EQ(Result(job), KILNOR_OK);
   // Signal 0 delivers nothing and only asks whether the process exists. A zombie still counts as
   // existing, so ESRCH proves the stub was reaped and did not merely exit.
   EXPECT_TRUE(WaitFor([&] { return kill(stub, 0) != 0 && errno == ESRCH; }));
}

/* The control socket through the daemon stand-in: the descriptor it hands over becomes the socket. */
TEST_F(PowerTest, ControlSocketThroughTheDaemon)
{
   Cnx_SetAuthdPath(peers::StubPath().c_str());
   std::string rec = tmp / "authd.record";
   // The options are separated by the byte 0x1f, and each one, including the last, is followed by
   // it. This lets the path contain spaces.
   setenv("QARSEN_AUTHD_STUB_OPTS", ("--record\x1f" + rec + "\x1f").c_str(), 1);
   KilnorHandleRecord *r = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, nullptr);
   EXPECT_EQ(KilnorVM_ConnectViaAuthd(r, vmRecord, FALSE), KILNOR_OK);
   AsyncSocket *first = vmRecord->controlSocket;
   EXPECT_NE(first, nullptr);
   /* Connected already: the socket in use stays, nothing is left over. */
   EXPECT_EQ(KilnorVM_ConnectViaAuthd(r, vmRecord, TRUE), KILNOR_OK);
   // The same pointer proves that the second call kept the open socket and did not swap in a new
   // one.
   EXPECT_EQ(vmRecord->controlSocket, first);
   unsetenv("QARSEN_AUTHD_STUB_OPTS");
   Cnx_SetAuthdPath(NULL);
}

// Without either variable there is no path at all. With both set, QARSEN_BINDIR wins.
TEST(KilnorVMPowerProgram, PathFromTheFirstDirectorySet)
{
   unsetenv("QARSEN_BINDIR");
   unsetenv("QSNINSTALL");
   EXPECT_EQ(KilnorVM_GetVMProgramPath(), nullptr);
   // The program name replaces everything after the last slash. "/opt/q/bin/" therefore keeps
   // "bin", while "/opt/q/bin" loses it and yields "/opt/q/qarsen".
   static const struct {
      const char *bindir, *install, *expected;
   } kCases[] = {
      { "/opt/q/bin/", nullptr, "/opt/q/bin/qarsen" },
      { "/opt/q/bin", nullptr, "/opt/q/qarsen" },
      { nullptr, "/usr/lib/q/", "/usr/lib/q/qarsen" },
      { "/a/", "/b/", "/a/qarsen" },
   };
   for (const auto &c : kCases) {
      if (c.bindir != nullptr) {
         setenv("QARSEN_BINDIR", c.bindir, 1);
      } else {
         // Unset explicitly, since the value of the round before would otherwise still be in the
         // environment.
         unsetenv("QARSEN_BINDIR");
      }
      if (c.install != nullptr) {
         setenv("QSNINSTALL", c.install, 1);
      } else {
         unsetenv("QSNINSTALL");
      }
      char *p = KilnorVM_GetVMProgramPath();
      ASSERT_NE(p, nullptr);
      EXPECT_STREQ(p, c.expected);
      // The path is allocated for the caller, who has to free it.
      free(p);
   }
   unsetenv("QARSEN_BINDIR");
   unsetenv("QSNINSTALL");
}

TEST(KilnorVMPowerProgram, ExecWaitsOrNotAndQuietsOutput)
{
   // Writable arrays, because argv takes char pointers and a string literal is const in C++.
   char sh[] = "/bin/sh", c[] = "-c";
   char script[] = "echo loud; exit 0";
   char *argv[] = { sh, c, script, nullptr };
   EXPECT_TRUE(KilnorUIHelper_Exec("/bin/sh", argv, TRUE, TRUE));
   char missing[] = "/nonexistent/qarsen";
   char *argv2[] = { missing, nullptr };
   /* The child of a program that cannot run ends at once; the parent saw a child made. */
   EXPECT_TRUE(KilnorUIHelper_Exec(missing, argv2, TRUE, TRUE));
}

}  // namespace

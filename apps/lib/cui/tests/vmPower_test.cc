/*
 * The VM's power operations against a scripted server's VM: the command
 * and soft option each operation and mode sends, the confirmations before
 * power-off and reset and their order, the connected-users list, the
 * replacement of a pending confirmation, a movie capture stopped first,
 * the power-button states and running flag, a team member's start-up
 * options, the screenshot; then the guest tools toggle and the hardware
 * upgrade with its refusals.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hostTest.h"
#include "cui/movieRecorder.h"
#include "cui/vm.h"
#include "dict/preference.h"
#include "misc/commonState.h"
#include "tarnLayout/loopWait.h"
#include "vmclient/vmclient.h"

namespace {

using hosttest::HostWorld;
using hosttest::TheConsole;

// The trailing slash matters, because relative names are appended directly: V("status") gives
// "/vm/#1/status".
const char kPowerVM[] = "/vm/#1/";
const char kPowerHost[] = "/host2/#1/";

/* The two slots of one operation. */
typedef cuitest::OpLog PowerHeard;

// Fixture for the tests below. It fills the scripted server's VM with a powered-off, idle machine,
// builds a Host and a VM over it with a recording dialog manager, and gives helpers to read back
// what the VM sent. A test drives the VM, answers dialogs through dlgs, and pumps until its
// PowerHeard has heard either slot.
struct VMPower : HostWorld {
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<cui::Host> host;
   // Owned by the fixture, but the VM may be destroyed before TearDown. The destroyedSignal
   // handler then sets this to null, so the delete in TearDown does nothing instead of freeing it
   // twice.
   cui::VM *vm = nullptr;

   void SetUp() override
   {
      HostWorld::SetUp();
      // The starting state the tests rely on. Power-on and reset are hard, power-off and suspend
      // are soft, and the generation number 1 is what the team member test expects back in its
      // setCfgState command.
      static const char *const kRows[][2] = {
         {"ryx/cfgVersion", "8"},
         {"ryx/cfgState/val/generationNo", "1"},
         {"ryx/cfgState/val/powerType/powerOn", "hard"},
         {"ryx/cfgState/val/powerType/powerOff", "soft"},
         {"ryx/cfgState/val/powerType/suspend", "soft"},
         {"ryx/cfgState/val/powerType/reset", "hard"},
         {"ryx/guestTools/installState/val", "none"},
         {"ryx/execState/val", "poweredOff"},
         {"status", "stopped"},
      };
      for (const auto &r : kRows) {
         server->Set(V(r[0]), r[1]);
      }
      // The rows must have reached the console before the VM is built on them, so this waits for
      // the last one written. If it never comes, SetUp ends here with vm still null, which
      // TearDown copes with.
      ASSERT_TRUE(PumpUntil([&] { return Read(V("status")) == "stopped"; }));
      host = NewHost(kPowerHost);
      vm = new cui::VM(TheConsole().ctx, kPowerVM, &dlgs, host.get());
      vm->destroyedSignal.connect([this]() { vm = nullptr; });
   }

   void TearDown() override
   {
      // The VM was given a plain pointer to the host, so it goes first and the host after it.
      delete vm;
      host.reset();
      // The hints flag is set in the console's tree, not on the fixture's server. It is put back
      // to 0 so that a test which hid the hints does not take the questions away from the tests
      // after it.
      TheConsole().Set("/user/hintsState/val/hideAll/", "0");
      HostWorld::TearDown();
   }

   static std::string V(const std::string &rel) { return kPowerVM + rel; }

   /* The commands the VM sent, in order. */
   std::vector<peers::SeenOp> Commands()
   {
      // Seen() also holds requests and jobs, as the tools and upgrade tests show, so this keeps
      // the entries whose path starts with "/vm/#1/cmd/". The list covers the whole test and is a
      // copy made at each call. Tests that send several commands therefore compare it with a count
      // taken before.
      std::vector<peers::SeenOp> out;
      for (const peers::SeenOp &s : server->Seen()) {
         if (s.entry.compare(0, V("cmd/").size(), V("cmd/")) == 0) {
            out.push_back(s);
         }
      }
      return out;
   }

   static std::string In(const peers::SeenOp &s, const std::string &name)
   {
      // Inputs are stored under the command's own name: for a powerOff command and "softOption/"
      // the key is "op/powerOff/in/softOption/". Callers pass the trailing slash. "<unset>" tells
      // an input that was not sent from one sent empty.
      auto it = s.values.find("op/" + s.op + "/in/" + name);
      return it == s.values.end() ? "<unset>" : it->second;
   }

   void AnswerCmds(int n)
   {
      // One script for each command expected, in order. A team member's power-on needs two, since
      // it sends setCfgState before powerOn.
      for (int i = 0; i < n; i++) {
         server->ScriptCommands(V("cmd/"), peers::Script().Done());
      }
   }

   void Pending(const std::string &target)
   {
      // Plays the host's side of a state change: execState/new holds the path of a request
      // element, and that element's val holds the target state. An empty target takes the request
      // away, and the wait makes sure the console has seen it go before the test reads any button.
      if (target.empty()) {
         server->Unset(V("ryx/execState/new"));
         server->Unset(V("ryx/execState/req/#9/"));
         EXPECT_TRUE(PumpUntil([&] { return Read(V("ryx/execState/new/")) == ""; }));
         return;
      }
      // The element gets its value before new points to it, so a reader that follows new finds a
      // target there. The number 9 is just a free element.
      server->Set(V("ryx/execState/req/#9/val"), target);
      ServerSet(V("ryx/execState/new"), V("ryx/execState/req/#9/"));
   }

   void Connect(int i, const std::string &user, const std::string &address)
   {
      // The address goes in before the name, so that the entry is complete by the time the user's
      // name shows up.
      std::string c = V("ryx/connections/#" + std::to_string(i) + "/");
      server->Set(c + "ipAddress", address);
      ServerSet(c + "username", user);
   }
};

TEST_F(VMPower, EachOperationSendsItsCommandAndSoftOption)
{
   /* Hints hidden: reset and power-off go straight to their commands. */
   TheConsole().Set("/user/hintsState/val/hideAll/", "1");
   // MODE_HARD and MODE_SOFT give their own option whatever is configured, MODE_CONFIGURED takes
   // the configured type, and MODE_OPPOSITE turns it round. With "soft" configured, POWER_OFF in
   // MODE_OPPOSITE sends "hard". The command depends on the state too: POWER_ON of a suspended VM
   // sends "resume", while RESUME sends "resume" even when the VM is powered off.
   struct {
      int op;
      int mode;
      const char *exec;
      const char *configured;   /* the operation's own power-type key; the others the opposite */
      const char *name;
      const char *soft;
   } cases[] = {
      {cui::VM::POWER_ON, cui::VM::MODE_HARD, "poweredOff", "soft", "powerOn", "hard"},
      {cui::VM::POWER_ON, cui::VM::MODE_SOFT, "poweredOff", "hard", "powerOn", "soft"},
      {cui::VM::POWER_ON, cui::VM::MODE_CONFIGURED, "suspended", "soft", "resume", "soft"},
      {cui::VM::POWER_ON, cui::VM::MODE_OPPOSITE, "suspended", "soft", "resume", "hard"},
      {cui::VM::RESUME, cui::VM::MODE_CONFIGURED, "poweredOff", "soft", "resume", "soft"},
      {cui::VM::RESUME, cui::VM::MODE_OPPOSITE, "suspended", "hard", "resume", "soft"},
      {cui::VM::POWER_OFF, cui::VM::MODE_CONFIGURED, "poweredOn", "soft", "powerOff", "soft"},
      {cui::VM::POWER_OFF, cui::VM::MODE_OPPOSITE, "poweredOn", "soft", "powerOff", "hard"},
      {cui::VM::POWER_OFF, cui::VM::MODE_SOFT, "poweredOn", "hard", "powerOff", "soft"},
      {cui::VM::SUSPEND, cui::VM::MODE_CONFIGURED, "poweredOn", "hard", "suspend", "hard"},
      {cui::VM::SUSPEND, cui::VM::MODE_OPPOSITE, "poweredOn", "hard", "suspend", "soft"},
      {cui::VM::RESET, cui::VM::MODE_CONFIGURED, "poweredOn", "soft", "reset", "soft"},
      {cui::VM::RESET, cui::VM::MODE_HARD, "poweredOn", "soft", "reset", "hard"},
   };
   // Indexed by the operation's value, so the order must match the VM's operation constants.
   // RESUME has no power type of its own and shares the powerOn key, which is why "powerOn" stands
   // here twice.
   const char *keys[] = {"powerOn", "powerOff", "suspend", "powerOn", "reset"};
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
      // The other keys get the opposite value so that an operation reading the wrong key sends the
      // wrong option and fails the case. With equal values such a mix-up would pass.
      std::string other = std::string(c.configured) == "soft" ? "hard" : "soft";
      for (const char *k : {"powerOn", "powerOff", "suspend", "reset"}) {
         ServerSet(V("ryx/cfgState/val/powerType/") + k,
                   std::string(k) == keys[c.op] ? c.configured : other);
      }
      ServerSet(V("ryx/execState/val"), c.exec);
      EXPECT_EQ(vm->IsSoftPowerType(c.op), std::string(c.configured) == "soft");
      // Commands pile up over the cases, so each case checks that exactly one was added and looks
      // at the last.
      size_t before = Commands().size();
      AnswerCmds(1);
      PowerHeard heard;
      vm->ChangePowerState(c.op, c.mode, heard.Slot(), heard.Done());
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
      EXPECT_EQ(heard.done, 1);
      EXPECT_EQ(heard.calls, 0) << heard.text;
      std::vector<peers::SeenOp> cmds = Commands();
      ASSERT_EQ(cmds.size(), before + 1);
      EXPECT_EQ(cmds.back().op, c.name);
      EXPECT_EQ(In(cmds.back(), "softOption/"), c.soft);
   }
   // With the hints hidden, not even the reset and power-off cases put up a question.
   EXPECT_EQ(dlgs.Count(), 0u);
}

// Follows one hard power-off through both questions. The second comes up inside the answer to the
// first, with no pumping between, and the command goes out after the second OK.
TEST_F(VMPower, PowerOffAsksFirstThenNamesEachConnectedUser)
{
   ServerSet(V("ryx/execState/val"), "poweredOn");
   Connect(1, "alice", "10.0.0.5");
   Connect(2, "bob", "10.0.0.6");
   AnswerCmds(1);
   PowerHeard heard;
   vm->ChangePowerState(cui::VM::POWER_OFF, cui::VM::MODE_HARD, heard.Slot(), heard.Done());

   ASSERT_EQ(dlgs.Count(), 1u);
   peers::RecordedDlg *first = dlgs.Get(0);
   EXPECT_EQ(first->kind, peers::RecordedDlg::SQUESTION);   /* "zeli.poweroff" can be suppressed */
   EXPECT_EQ(first->text,
             "Please check that you have shut down your guest operating system before powering "
             "off.\n\nAre you sure you want to power off the virtual machine \"vm1\"?");
   EXPECT_EQ(first->choices, cui::MakeChoiceList("OK", "Cancel"));
   // Both numbers are indexes into the choices: 1 is "Cancel", 0 is "OK". AnswerChoice takes the
   // same indexes, so answering 0 confirms and 1 declines.
   EXPECT_EQ(first->cancel, 1);
   EXPECT_EQ(first->dflt, 0);
   dlgs.AnswerChoice(first, 0);

   ASSERT_EQ(dlgs.Count(), 2u);
   peers::RecordedDlg *users = dlgs.Get(1);
   EXPECT_EQ(users->kind, peers::RecordedDlg::QUESTION);   /* always asked */
   EXPECT_EQ(users->text,
             "There are currently 2 users using the virtual machine \"vm1\". The virtual machine "
             "sessions for these users will be closed if you choose to power off this virtual "
             "machine.\n\nConnected users:\n    alice (10.0.0.5)\n    bob (10.0.0.6)\n\nClick OK "
             "to power off this virtual machine. Click Cancel to cancel this operation.");
   EXPECT_EQ(users->choices, cui::MakeChoiceList("OK", "Cancel"));
   // Pumping gives a command sent too early the time to reach the server. Without it the check for
   // no commands would pass even if one were on its way.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(Commands().empty()) << "sent before the users were confirmed";
   dlgs.AnswerChoice(users, 0);

   ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
   EXPECT_EQ(heard.done, 1);
   ASSERT_EQ(Commands().size(), 1u);
   EXPECT_EQ(Commands()[0].op, "powerOff");
   // The mode asked for at the start survives both questions: the VM is configured for a soft
   // power-off, yet the command says hard.
   EXPECT_EQ(In(Commands()[0], "softOption/"), "hard");
   EXPECT_EQ(dlgs.OpenCount(), 0u);
}

// The users question needs at least two users. The remote user alone gives one, so the first
// power-off asks a single question; a local console owner raises the count to two and brings up
// the second.
TEST_F(VMPower, TheLocalConsoleOwnerCountsAsTheLastUser)
{
   ServerSet(V("ryx/execState/val"), "poweredOn");
   Connect(1, "carol", "192.0.2.7");
   cui::VM::ConnectedUsers one = vm->GetConnectedUsers();
   ASSERT_EQ(one.size(), 1u);
   EXPECT_EQ(one[0], cui::VM::ConnectedUser("carol", "192.0.2.7"));

   /* One user: the power-off question alone. */
   AnswerCmds(2);
   PowerHeard alone;
   // PowerOff takes the ask flag directly. True puts up the power-off question, as
   // ChangePowerState does for this operation.
   vm->PowerOff(cui::VM::MODE_SOFT, true, alone.Slot(), alone.Done());
   ASSERT_EQ(dlgs.Count(), 1u);
   dlgs.AnswerChoice(dlgs.Get(0), 0);
   ASSERT_TRUE(PumpUntil([&] { return alone.Over(); }));
   EXPECT_EQ(alone.done, 1);
   EXPECT_EQ(dlgs.Count(), 1u);

   // A non-empty owner adds one entry after the remote connections, with the fixed texts "Local
   // user" and "Localhost" and not the owner's name "zeli".
   ServerSet(V("ryx/localMksOwner"), "zeli");
   cui::VM::ConnectedUsers two = vm->GetConnectedUsers();
   ASSERT_EQ(two.size(), 2u);
   EXPECT_EQ(two[0], cui::VM::ConnectedUser("carol", "192.0.2.7"));
   EXPECT_EQ(two[1], cui::VM::ConnectedUser("Local user", "Localhost"));

   /* Asked without the power-off question, the users are still confirmed. */
   PowerHeard withLocal;
   // Enters the chain at its second step. It still ends in the power command itself, which is why
   // two commands have been sent by the end of the test.
   vm->ConfirmConnectedUsers(cui::VM::POWER_OFF, cui::VM::MODE_HARD, withLocal.Slot(),
                             withLocal.Done());
   ASSERT_EQ(dlgs.Count(), 2u);
   const std::string &text = dlgs.TextOf(1);
   EXPECT_NE(text.find("currently 2 users"), std::string::npos) << text;
   EXPECT_NE(text.find("Connected users:\n    carol (192.0.2.7)\n    Local user (Localhost)\n\n"),
             std::string::npos)
      << text;
   dlgs.AnswerChoice(dlgs.Get(1), 0);
   ASSERT_TRUE(PumpUntil([&] { return withLocal.Over(); }));
   EXPECT_EQ(withLocal.done, 1);
   // One command from the first power-off and one from the confirmed users question, matching the
   // two scripted answers.
   EXPECT_EQ(Commands().size(), 2u);
}

TEST_F(VMPower, DecliningAnyConfirmationCancelsAndSendsNothing)
{
   ServerSet(V("ryx/execState/val"), "poweredOn");
   Connect(1, "alice", "10.0.0.5");
   Connect(2, "bob", "10.0.0.6");
   // The server takes note of commands here but has no answer scripted, so a command sent in spite
   // of a Cancel would show up in Commands().
   server->WatchCommands(V("cmd/"));
   struct {
      int op;
      int answers;   /* OK answers before the Cancel */
      const char *declined;
   } cases[] = {
      {cui::VM::RESET, 0, "Are you sure that you want to restart the guest operating system?"},
      {cui::VM::POWER_OFF, 0, "Please check that you have shut down"},
      {cui::VM::POWER_OFF, 1, "There are currently 2 users"},
   };
   // In the last case one OK gets past the power-off question, so the Cancel falls on the users
   // question. In the first two the Cancel is the answer to the first question. Two users are
   // connected throughout, so that the last case has its second question.
   for (const auto &c : cases) {
      SCOPED_TRACE(c.declined);
      PowerHeard heard;
      vm->ChangePowerState(c.op, cui::VM::MODE_HARD, heard.Slot(), heard.Done());
      for (int i = 0; i < c.answers; i++) {
         ASSERT_NE(dlgs.Last(), nullptr);
         dlgs.AnswerChoice(dlgs.Last(), 0);
      }
      peers::RecordedDlg *d = dlgs.Last();
      ASSERT_NE(d, nullptr);
      // A result of 0 means the dialog's text starts with the expected words, so a question of
      // another step does not match.
      EXPECT_EQ(d->text.find(c.declined), 0u) << d->text;
      dlgs.AnswerChoice(d, 1);
      // Checked without pumping: a declined question calls the error slot from within the answer,
      // as cancelled, and leaves the done slot alone.
      EXPECT_EQ(heard.calls, 1);
      EXPECT_TRUE(heard.cancelled);
      EXPECT_EQ(heard.text, "Operation cancelled.");
      EXPECT_EQ(heard.done, 0);
      EXPECT_EQ(dlgs.OpenCount(), 0u);
   }
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(Commands().empty());
}

// The VM keeps one pending power confirmation. A second operation closes the first one's dialog,
// and the first caller hears a cancel at once, so no caller is left waiting for an answer that
// can't come.
TEST_F(VMPower, ASecondPowerConfirmationClosesTheFirstAsCancelled)
{
   ServerSet(V("ryx/execState/val"), "poweredOn");
   AnswerCmds(1);
   PowerHeard reset, off;
   vm->ChangePowerState(cui::VM::RESET, cui::VM::MODE_HARD, reset.Slot(), reset.Done());
   ASSERT_EQ(dlgs.Count(), 1u);
   EXPECT_EQ(dlgs.KindOf(0), peers::RecordedDlg::SQUESTION);   /* "zeli.reset" */
   vm->ChangePowerState(cui::VM::POWER_OFF, cui::VM::MODE_HARD, off.Slot(), off.Done());
   ASSERT_EQ(dlgs.Count(), 2u);
   EXPECT_FALSE(dlgs.IsOpen(0));
   EXPECT_TRUE(dlgs.IsOpen(1));
   EXPECT_EQ(reset.calls, 1);
   EXPECT_TRUE(reset.cancelled);
   EXPECT_FALSE(off.Over());

   // The remaining question still works after the replacement: its OK sends powerOff, and no reset
   // follows from the dialog that was closed.
   dlgs.AnswerChoice(dlgs.Get(1), 0);
   ASSERT_TRUE(PumpUntil([&] { return off.Over(); }));
   EXPECT_EQ(off.done, 1);
   ASSERT_EQ(Commands().size(), 1u);
   EXPECT_EQ(Commands()[0].op, "powerOff");
   EXPECT_EQ(reset.done, 0);
}

// The users question is not held as the pending power confirmation, so a new operation leaves it
// open and its caller waiting. The dialogs are numbered in order of appearance: 0 is the power-off
// question, 1 the users question, 2 the first reset and 3 the second reset.
TEST_F(VMPower, TheConnectedUsersQuestionIsNotReplacedByTheNextPowerConfirmation)
{
   ServerSet(V("ryx/execState/val"), "poweredOn");
   Connect(1, "alice", "10.0.0.5");
   Connect(2, "bob", "10.0.0.6");
   server->WatchCommands(V("cmd/"));
   PowerHeard off, reset;
   vm->ChangePowerState(cui::VM::POWER_OFF, cui::VM::MODE_HARD, off.Slot(), off.Done());
   dlgs.AnswerChoice(dlgs.Get(0), 0);
   ASSERT_EQ(dlgs.Count(), 2u);
   vm->ChangePowerState(cui::VM::RESET, cui::VM::MODE_HARD, reset.Slot(), reset.Done());
   ASSERT_EQ(dlgs.Count(), 3u);
   EXPECT_TRUE(dlgs.IsOpen(1));
   EXPECT_FALSE(off.Over());
   /* The reset question is the pending one: a later one replaces it. */
   PowerHeard again;
   vm->ChangePowerState(cui::VM::RESET, cui::VM::MODE_HARD, again.Slot(), again.Done());
   // The second reset closes dialog 2 and cancels its caller, while the users question, dialog 1,
   // stays open.
   EXPECT_FALSE(dlgs.IsOpen(2));
   EXPECT_TRUE(reset.cancelled);
   EXPECT_TRUE(dlgs.IsOpen(1));
}

TEST_F(VMPower, ARunningMovieCaptureIsStoppedBeforeTheCommand)
{
   ServerSet(V("ryx/execState/val"), "poweredOn");
   // With a capture running, one combined question takes the place of the usual one. For power-off
   // it is a plain QUESTION, unlike the suppressible one asked without a capture; for reset it
   // stays an SQUESTION. Without ask, the capture is stopped and the command sent with no question
   // at all.
   struct {
      int op;
      bool ask;
      const char *question;   /* "" without one */
      peers::RecordedDlg::Kind kind;
      const char *cmd;
   } cases[] = {
      {cui::VM::POWER_OFF, false, "", peers::RecordedDlg::QUESTION, "powerOff"},
      {cui::VM::POWER_OFF, true, "Stop the movie capture and power off the virtual machine \"vm1\"?",
       peers::RecordedDlg::QUESTION, "powerOff"},
      {cui::VM::RESET, true,
       "Are you sure that you want to restart the guest operating system and stop the current "
       "movie capture?",
       peers::RecordedDlg::SQUESTION, "reset"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.cmd + std::string(c.ask ? " asked" : ""));
      vm->StartMovieCapture("/tmp/capture.rymv", 1, true);
      cui::MovieRecorder *capture = vm->GetMovieCapture();
      ASSERT_NE(capture, nullptr);
      // 99 stands for "the stopped signal did not fire". The handler overwrites it with the number
      // of commands pending at that moment, so the 0 expected later proves two things: the capture
      // was stopped, and the power command had not been sent yet.
      size_t sentAtStop = 99;
      capture->stopped.connect([&]() { sentAtStop = cui::GetRpcMgr()->GetNumPendingCmds(); });
      size_t before = Commands().size();
      size_t dialogs = dlgs.Count();
      AnswerCmds(1);
      PowerHeard heard;
      // ChangePowerState has no argument to leave the question out, so the power-off cases call
      // PowerOff, where ask is passed in.
      if (c.op == cui::VM::POWER_OFF) {
         vm->PowerOff(cui::VM::MODE_HARD, c.ask, heard.Slot(), heard.Done());
      } else {
         vm->ChangePowerState(c.op, cui::VM::MODE_HARD, heard.Slot(), heard.Done());
      }
      if (c.ask) {
         ASSERT_EQ(dlgs.Count(), dialogs + 1);
         peers::RecordedDlg *d = dlgs.Get(dialogs);
         EXPECT_EQ(d->text, c.question);
         EXPECT_EQ(d->kind, c.kind);
         // Asking must not touch the capture: a user who cancels would otherwise lose the
         // recording without powering off.
         EXPECT_EQ(vm->GetMovieCapture(), capture) << "stopped before the answer";
         dlgs.AnswerChoice(d, 0);
      } else {
         EXPECT_EQ(dlgs.Count(), dialogs);
      }
      EXPECT_EQ(sentAtStop, 0u);
      EXPECT_EQ(vm->GetMovieCapture(), nullptr);
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
      EXPECT_EQ(heard.done, 1);
      ASSERT_EQ(Commands().size(), before + 1);
      EXPECT_EQ(Commands().back().op, c.cmd);
   }
}

TEST_F(VMPower, ButtonStatesAndRunningFlagFollowTheExecutionState)
{
   int runningChanges = 0;
   vm->runningChangedSignal.connect([&]() { runningChanges++; });
   // The button numbers match the BUTTON_ constants used further down: 0 unavailable, 1 available,
   // 2 pending, 3 the current state. While a change is pending, the button of its target shows 2
   // and the others 0. Running is true when the VM is powered on or a power-on is pending, so a
   // suspended VM on its way to poweredOn already counts as running.
   struct {
      const char *exec;
      const char *pending;   /* ryx/execState/new/val/, "" for none */
      int on, off, suspend;
      bool poweredOnFlags;   /* canReset, removable devices, connected users */
      bool running;
   } cases[] = {
      {"poweredOn", "", 3, 1, 1, true, true},
      {"poweredOn", "suspended", 0, 0, 2, false, true},
      {"suspended", "", 1, 0, 3, false, false},
      {"suspended", "poweredOn", 2, 0, 0, false, true},
      {"poweredOn", "poweredOff", 0, 2, 0, false, true},
      {"poweredOff", "", 1, 3, 0, false, false},
   };
   bool wasRunning = vm->IsRunning();
   EXPECT_FALSE(wasRunning);
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.exec) + " pending " + c.pending);
      // Counted for each case because the flag carries over from the case before. It goes false,
      // true, true, false, true, true, false over the start and the six cases, so the signal fires
      // in the first, third, fourth and sixth.
      int changesBefore = runningChanges;
      ServerSet(V("ryx/execState/val"), c.exec);
      Pending(c.pending);
      EXPECT_TRUE(server->PumpIdle());
      // The execution states are numbered 0 for powered on, 1 for powered off and 2 for suspended.
      EXPECT_EQ(vm->GetExecState(), std::string(c.exec) == "poweredOn"   ? 0
                                    : std::string(c.exec) == "poweredOff" ? 1
                                                                          : 2);
      EXPECT_EQ(vm->GetPowerOnState(), c.on);
      EXPECT_EQ(vm->GetPowerOffState(), c.off);
      EXPECT_EQ(vm->GetSuspendState(), c.suspend);
      EXPECT_EQ(vm->CanReset(), c.poweredOnFlags);
      EXPECT_EQ(vm->CanUseRemovableDevices(), c.poweredOnFlags);
      EXPECT_EQ(vm->CanShowConnectedUsers(), c.poweredOnFlags);
      EXPECT_EQ(vm->IsRunning(), c.running);
      /* Announced once per change of the flag, however often the states are recomputed. */
      EXPECT_EQ(runningChanges - changesBefore, c.running != wasRunning ? 1 : 0);
      wasRunning = c.running;
   }
}

TEST_F(VMPower, AProgramThatGoesWhileTheVMRunsIsSaidOnceNamingTheVM)
{
   ServerSet(V("ryx/cfgState/val/name"), "Lost VM");
   ServerSet(V("ryx/execState/val"), "poweredOn");
   ASSERT_TRUE(server->PumpIdle());
   /* The host unmounts the VM, then says its connection broke. */
   ServerSet(V("ryx/execState/val"), "poweredOff");
   // The message comes from this flag going to 1, not from the power state: the VM already reads
   // as powered off when it is set.
   ServerSet(V("ryxDisconnectError"), "1");
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() > 0; }));
   EXPECT_EQ(dlgs.KindOf(0), peers::RecordedDlg::ERROR);
   EXPECT_EQ(dlgs.TextOf(0), "The virtual machine \"Lost VM\" stopped unexpectedly: its program ended "
                             "or the connection to it was lost.");
   /* The next mount clears it, which is no news; the next loss is. */
   ServerSet(V("ryxDisconnectError"), "0");
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(dlgs.Count(), 1u);
   // Another change from 0 to 1 brings a second dialog, although the execution state has stayed
   // "poweredOff" since the first loss.
   ServerSet(V("ryxDisconnectError"), "1");
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() > 1; }));
}

// A power-on of a team member is two commands in a fixed order: setCfgState turns off three
// start-up options, and powerOn follows once that has succeeded.
TEST_F(VMPower, ATeamMemberLosesItsStartUpOptionsBeforeItIsPoweredOn)
{
   ServerSet(V("ryx/cfgState/val/inVMTeam"), "1");
   ASSERT_TRUE(vm->IsInTeam());
   AnswerCmds(2);
   PowerHeard heard;
   vm->ChangePowerState(cui::VM::POWER_ON, cui::VM::MODE_HARD, heard.Slot(), heard.Done());
   ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
   EXPECT_EQ(heard.done, 1) << heard.text;
   std::vector<peers::SeenOp> cmds = Commands();
   ASSERT_EQ(cmds.size(), 2u);
   EXPECT_EQ(cmds[0].op, "setCfgState");
   EXPECT_EQ(In(cmds[0], "val/opt/powerOnAtStartup/"), "0");
   EXPECT_EQ(In(cmds[0], "val/opt/fullScreenAtPowerOn/"), "0");
   EXPECT_EQ(In(cmds[0], "val/opt/exitAtPowerOff/"), "0");
   // The configuration write carries the generation number the VM read, here the 1 from SetUp.
   EXPECT_EQ(In(cmds[0], "val/generationNo/"), "1");
   EXPECT_EQ(cmds[1].op, "powerOn");
   /* No team holds it: the power-on completes as for any VM, and says so. */
   EXPECT_EQ(log.Count("VM::SendPowerCommand: no team holds the team member /vm/#1/"), 1);

   /* A refused clearing ends the operation: no power command follows. */
   server->ScriptCommands(V("cmd/"), peers::Script().Error(-20, "stale configuration"));
   PowerHeard refused;
   vm->ChangePowerState(cui::VM::RESUME, cui::VM::MODE_HARD, refused.Slot(), refused.Done());
   ASSERT_TRUE(PumpUntil([&] { return refused.Over(); }));
   EXPECT_EQ(refused.calls, 1);
   EXPECT_FALSE(refused.cancelled);
   EXPECT_EQ(refused.done, 0);
   EXPECT_TRUE(server->PumpIdle());
   // Two commands from the first power-on and the refused setCfgState make three. A resume sent in
   // spite of the refusal would make four.
   EXPECT_EQ(Commands().size(), 3u);
}

TEST_F(VMPower, AFailedOrCancelledCommandReachesTheErrorSlot)
{
   // The error text is the same in each case, so the code alone decides whether the caller hears a
   // cancel or a failure. A cancel still arrives through the error slot, with the flag set, and
   // not through the done slot.
   struct {
      int code;
      bool cancelled;
   } cases[] = {{-16, false}, {-48, true}, {-57, true}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.code);
      server->ScriptCommands(V("cmd/"), peers::Script().Error(c.code, "refused by the host"));
      PowerHeard heard;
      // SendPowerCommand goes straight to the command with no confirmation, so the scripted error
      // is the one thing the caller can hear.
      vm->SendPowerCommand(cui::VM::POWER_ON, cui::VM::MODE_HARD, heard.Slot(), heard.Done());
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
      EXPECT_EQ(heard.calls, 1);
      EXPECT_EQ(heard.cancelled, c.cancelled);
      EXPECT_EQ(heard.done, 0);
   }
}

/* The wait for a host to take a power command up set to seconds (its smallest, 1, by default) while it lives. */
struct ShortPowerWait {
   peers::TempDir home;
   bool up = false;

   explicit ShortPowerWait(const char *seconds = "1")
   {
      // The common state may be there already from earlier in the process, so it is set up just
      // when missing. It is not taken down by the destructor.
      if (CommonState_Get() == nullptr) {
         CommonState_Init();
      }
      mkdir((home / ".qarsen").c_str(), 0700);
      std::ofstream(home / ".qarsen/preferences") << cui::VM::kPowerOpWaitPref << " = \"" << seconds << "\"\n";
      // Both variables are changed for the length of this constructor, so Preference_Init has to
      // run before it ends. The host configuration points to a file that is not created in the
      // temporary directory, which keeps the machine's own settings out of the test.
      peers::ScopedEnv h("HOME", home.path.c_str());
      peers::ScopedEnv c("QARSEN_HOST_CONFIG", (home / "host-config").c_str());
      Preference_IDontWantPoll();
      // A constructor can't use the ASSERT macros, so the result is kept for the test to check
      // before it relies on the short wait.
      up = Preference_Init();
   }
   ~ShortPowerWait() { Preference_Exit(); }
};

// Covers an operation the host does not react to: it is pending in the VM from the moment it is
// sent, blocks a second one, and fails after the configured wait. Afterwards the buttons fall back
// to the unchanged powered-off state.
TEST_F(VMPower, ACommandTheHostNeverTakesUpIsPendingUntilTheWaitEnds)
{
   ShortPowerWait wait;
   ASSERT_TRUE(wait.up);
   /* A late answer, once the console has given up and asked for a cancel. */
   server->ScriptCommands(V("cmd/"), peers::Script().AwaitCancel().Done());
   PowerHeard heard;
   vm->ChangePowerState(cui::VM::POWER_ON, cui::VM::MODE_HARD, heard.Slot(), heard.Done());
   ASSERT_TRUE(PumpUntil([&] { return Commands().size() == 1; }));
   // No request stands in execState/new here, so the pending state comes from the VM's own record
   // of the command it sent and not from the host.
   EXPECT_EQ(vm->GetPendingPowerOp(), cui::VM::POWER_ON);
   EXPECT_EQ(vm->GetPowerOnState(), cui::VM::BUTTON_PENDING);
   EXPECT_EQ(vm->GetPowerOffState(), cui::VM::BUTTON_UNAVAILABLE);
   EXPECT_EQ(vm->GetSuspendState(), cui::VM::BUTTON_UNAVAILABLE);
   /* A second operation meanwhile is refused, not sent. */
   PowerHeard second;
   vm->SendPowerCommand(cui::VM::POWER_ON, cui::VM::MODE_HARD, second.Slot(), second.Done());
   // Refused inside the call, before any pumping. The count of one command at the end of the test
   // shows that it did not reach the server.
   EXPECT_EQ(second.calls, 1);
   EXPECT_EQ(second.text, "A power operation is already in progress");

   ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
   EXPECT_EQ(heard.calls, 1);
   EXPECT_FALSE(heard.cancelled);
   EXPECT_EQ(heard.text, "The host host1 did not answer within 1 second");
   // -1 means no operation is pending. It has to be cleared on giving up, or the next power
   // operation would be refused as already in progress.
   EXPECT_EQ(vm->GetPendingPowerOp(), -1);
   EXPECT_EQ(vm->GetPowerOnState(), cui::VM::BUTTON_AVAILABLE);
   EXPECT_EQ(vm->GetPowerOffState(), cui::VM::BUTTON_CURRENT);
   /* The late answer reaches nobody. */
   ASSERT_TRUE(PumpUntil([&] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   EXPECT_EQ(heard.calls, 1);
   EXPECT_EQ(heard.done, 0);
   EXPECT_EQ(Commands().size(), 1u);
}

/* What a wait tells the console's user, unheard here: the waits' rules alone are tested. */
struct QuietWaits : tarnLayout::CommandWait::Observer {
   void Started(tarnLayout::CommandWait::Frame *) override {}
   void Slow(tarnLayout::CommandWait::Frame *) override {}
   void Silent(tarnLayout::CommandWait::Frame *) override {}
   void Ended(tarnLayout::CommandWait::Frame *) override {}
};

/*
 * The power command's wait runs out while another command waits on the
 * same server: its cancel, a write to that server, goes once the other's
 * wait is over, never from inside it.
 */
TEST_F(VMPower, AWaitThatRunsOutInsideAnotherCommandsWaitCancelsAfterIt)
{
   ShortPowerWait wait;
   ASSERT_TRUE(wait.up);
   QuietWaits quiet;
   tarnLayout::CommandWait::Install(&quiet);
   server->ScriptCommands(V("cmd/"), peers::Script().AwaitCancel().Done());
   PowerHeard heard;
   vm->ChangePowerState(cui::VM::POWER_ON, cui::VM::MODE_HARD, heard.Slot(), heard.Done());
   ASSERT_TRUE(PumpUntil([&] { return Commands().size() == 1; }));
   // The cancel is a value written under the command's own entry, so its path is known as soon as
   // the server has the command.
   std::string cancel = Commands()[0].entry + "cancel/";
   // The socket pair plays the other command's channel: its wait polls fds[0], and a byte written
   // to fds[1] ends it.
   int fds[2];
   ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
   /* The other command's answer comes well after the power command's wait of 1 s. */
   guint answer = g_timeout_add(1800, [](gpointer d) -> gboolean {
      EXPECT_EQ(1, write(*static_cast<int *>(d), "x", 1));
      return G_SOURCE_REMOVE;
   }, &fds[1]);
   const VMClientCommandWait *w = VMClient_GetCommandWait();
   // Blocks until fds[0] can be read, with the main loop running meanwhile; the timer above could
   // not fire otherwise. The path names the connection being waited on, the same one the power
   // command went over.
   EXPECT_EQ(1, w->fn(w->data, server->ConsoleCnxPath().c_str(), fds[0], POLLIN));
   (void)answer;
   // Read straight after the other wait returns, before any pumping. The power command's time is
   // already up, but neither the cancel nor the caller's error may have gone out yet; both come
   // once the main loop runs again.
   EXPECT_NE(server->Get(cancel), "1") << "cancelled from inside the other command's wait";
   EXPECT_FALSE(heard.Over());
   ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
   EXPECT_EQ(heard.text, "The host host1 did not answer within 1 second");
   /* The server saw the cancel: the command it held ends. */
   ASSERT_TRUE(PumpUntil([&] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   // The observer is a local of this test, so it has to be taken out before it goes out of scope.
   tarnLayout::CommandWait::Uninstall();
   close(fds[0]);
   close(fds[1]);
}

TEST_F(VMPower, AWaitBelowOneSecondIsOneSecond)
{
   for (const char *seconds : {"0", "-5"}) {
      SCOPED_TRACE(seconds);
      // Made anew in each round, so that its destructor closes the preferences before the next
      // value is loaded.
      ShortPowerWait wait(seconds);
      ASSERT_TRUE(wait.up);
      server->ScriptCommands(V("cmd/"), peers::Script().AwaitCancel().Done());
      PowerHeard heard;
      vm->ChangePowerState(cui::VM::POWER_ON, cui::VM::MODE_HARD, heard.Slot(), heard.Done());
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); })) << "no end within 5 s";
      EXPECT_EQ(heard.text, "The host host1 did not answer within 1 second");
      // Lets the cancelled command end before the next round, so that each round starts with no
      // command in flight.
      ASSERT_TRUE(PumpUntil([&] { return cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   }
}

// The wait covers the time until the host takes the command up, not the time it needs to finish.
// Once execState/new holds a request, the operation may last longer than the limit.
TEST_F(VMPower, ACommandTheHostHasTakenUpIsNotGivenUp)
{
   ShortPowerWait wait;
   ASSERT_TRUE(wait.up);
   // No answer is scripted, so the command stays open until the test writes its status by hand.
   server->WatchCommands(V("cmd/"));
   PowerHeard heard;
   vm->ChangePowerState(cui::VM::POWER_ON, cui::VM::MODE_HARD, heard.Slot(), heard.Done());
   ASSERT_TRUE(PumpUntil([&] { return Commands().size() == 1; }));
   /* The host's request stands for the operation from now on. */
   Pending("poweredOn");
   ASSERT_TRUE(PumpUntil([&] { return Read(V("ryx/execState/new/")) != ""; }));
   // False is the wanted result: 1500 ms go by, longer than the wait of 1 s, and the caller has
   // heard nothing.
   EXPECT_FALSE(server->PumpUntil([&] { return heard.Over(); }, 1500)) << heard.text;
   EXPECT_EQ(vm->GetPowerOnState(), cui::VM::BUTTON_PENDING);
   EXPECT_EQ(vm->GetPendingPowerOp(), cui::VM::POWER_ON);
   /* The host ends it at last. */
   server->Set(Commands()[0].entry + "status/", "done");
   EXPECT_TRUE(PumpUntil([&] { return heard.Over(); }));
}

TEST_F(VMPower, TheScreenshotKeptAtSuspendArrivesAsBytes)
{
   /* "PNG", a zero byte and 0xff, so text handling would cut or change it. */
   server->ScriptCommands(V("cmd/"), peers::Script().Done({{"data/", "UE5HAP8="}}));
   // A start value that no image has, so that an empty image would still count as an arrival and
   // fail on its contents and not on a timeout.
   std::string image = "<none>";
   cuitest::ErrorLog error;
   vm->GetScreenshot(error.Slot(), [&](const std::string &bytes) { image = bytes; });
   ASSERT_TRUE(PumpUntil([&] { return image != "<none>" || error.calls > 0; }));
   EXPECT_EQ(error.calls, 0) << error.text;
   // The length is given because the bytes hold a zero: three letters, the zero and 0xff make 5.
   // Built from the literal alone, the string would end after "PNG".
   EXPECT_EQ(image, std::string("PNG\0\xff", 5));
   ASSERT_EQ(Commands().size(), 1u);
   EXPECT_EQ(Commands()[0].op, "getScreenshot");
   EXPECT_EQ(In(Commands()[0], "type/"), "suspend");
}

/* Guest tools and hardware upgrade. */

TEST_F(VMPower, ToolsToggleRequestsTheOtherInstallState)
{
   const std::string state = V("ryx/guestTools/installState/");
   struct {
      const char *from;
      const char *to;
   } cases[] = {{"none", "initiated"}, {"initiated", "none"}};
   // Each round sets its own starting state, so the second does not depend on how the first one
   // ended.
   for (const auto &c : cases) {
      SCOPED_TRACE(c.from);
      ServerSet(state + "val", c.from);
      EXPECT_EQ(vm->IsToolsInstallInitiated(), std::string(c.from) == "initiated");
      size_t before = server->Seen().size();
      server->ScriptRequests(state, peers::Script().Done());
      vm->ToggleToolsInstall();
      ASSERT_TRUE(PumpUntil([&] { return Read(state + "val/") == c.to; }));
      // One toggle makes exactly one request, and its val is the state asked for, not the current
      // one.
      ASSERT_EQ(server->Seen().size(), before + 1);
      EXPECT_EQ(server->Seen().back().values.at("val/"), c.to);
      EXPECT_EQ(vm->IsToolsInstallInitiated(), std::string(c.to) == "initiated");
   }
   EXPECT_EQ(dlgs.Count(), 0u);
}

TEST_F(VMPower, AFailedToolsRequestShowsWhyACancelledOneNothing)
{
   const std::string state = V("ryx/guestTools/installState/");
   server->ScriptRequests(state, peers::Script().Error("no tools image for this guest"));
   vm->ToggleToolsInstall();
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() > 0; }));
   EXPECT_EQ(dlgs.KindOf(0), peers::RecordedDlg::ERROR);
   // The server's reason is put between the fixed opening and a closing full stop, so the scripted
   // text has none of its own.
   EXPECT_EQ(dlgs.TextOf(0), "Error toggling Qarsen Tools Install: no tools image for this guest.");

   server->ScriptRequests(state, peers::Script().Canceled());
   vm->ToggleToolsInstall();
   EXPECT_TRUE(server->PumpIdle());
   // Still the one dialog of the failed request: a cancel needs no explanation to the user.
   EXPECT_EQ(dlgs.Count(), 1u);

   /* Another request in process: refused at once, and said so. */
   server->OccupyNew(state);
   // The VM refuses on what the console's tree shows, so the test waits until the occupied request
   // has arrived there before it toggles.
   ASSERT_TRUE(PumpUntil([&] { return Read(state + "new/") != ""; }));
   vm->ToggleToolsInstall();
   // The refusal is shown before the call returns, with no answer from the server needed.
   ASSERT_EQ(dlgs.Count(), 2u);
   EXPECT_EQ(dlgs.KindOf(1), peers::RecordedDlg::ERROR);
   EXPECT_EQ(dlgs.TextOf(1).find("Error toggling Qarsen Tools Install: "), 0u) << dlgs.TextOf(1);
   server->ReleaseNew(state);
}

// Neither slot is called on a refusal; the log line is the one sign of it. A caller that must know
// beforehand can ask CanUpgradeHardware, which is false in both cases here.
TEST_F(VMPower, ARefusedUpgradeLogsAndCallsNoSlot)
{
   server->WatchJobs(V("ryx/upgradeJob/"));
   ServerSet(V("ryx/execState/val"), "suspended");
   PowerHeard suspended;
   vm->UpgradeHardware(suspended.Slot(), suspended.Done());
   EXPECT_EQ(log.Count("VM::UpgradeHardware: Can only upgrade when powered off\n"), 1);
   EXPECT_FALSE(vm->CanUpgradeHardware());

   ServerSet(V("ryx/execState/val"), "poweredOff");
   ServerSet(V("ryx/upgradeJob/#1/status"), "progress");   /* another console's job */
   PowerHeard running;
   vm->UpgradeHardware(running.Slot(), running.Done());
   EXPECT_EQ(log.Count("Another client has already initiated the hardware upgrade operation.\n"), 1);
   EXPECT_FALSE(vm->CanUpgradeHardware());

   // Pumped first, so that a late slot call or a job that was started after all would have shown
   // itself before the checks.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_FALSE(suspended.Over());
   EXPECT_FALSE(running.Over());
   EXPECT_TRUE(server->Seen().empty());
   EXPECT_EQ(dlgs.Count(), 0u);
}

TEST_F(VMPower, UpgradeNeedsAnIdlePoweredOffVMOnAHostOfVersionFive)
{
   const std::string ui = std::string(kPowerHost) + "setup/product/uiVersion";
   // The second and third rows pass, with versions 5 and 6. The others each differ from the second
   // in one value: an older version, a VM that is powered on, a busy status, or a pending power
   // change. A failing row therefore points to the condition behind it.
   struct {
      const char *uiVersion;
      const char *exec;
      const char *status;
      const char *pending;
      bool can;
   } cases[] = {
      {"4", "poweredOff", "stopped", "", false},
      {"5", "poweredOff", "stopped", "", true},
      {"6", "poweredOff", "stopped", "", true},
      {"5", "poweredOn", "stopped", "", false},
      {"5", "poweredOff", "busy", "", false},
      {"5", "poweredOff", "stopped", "poweredOn", false},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.uiVersion) + " " + c.exec + " " + c.status + " " + c.pending);
      ServerSet(ui, c.uiVersion);
      ServerSet(V("ryx/execState/val"), c.exec);
      ServerSet(V("status"), c.status);
      Pending(c.pending);
      EXPECT_EQ(vm->CanUpgradeHardware(), c.can);
   }
   /* A host that does not tell its version: no upgrade offered, no failure. */
   server->Unset(ui);
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_FALSE(vm->CanUpgradeHardware());
}

TEST_F(VMPower, AFailedUpgradeGoesToTheCallerOrItsOwnDialog)
{
   const std::string jobs = V("ryx/upgradeJob/");
   /* The caller's slot. */
   server->ScriptJobs(jobs, peers::Script().Progress(40).Error("the disks are locked"));
   PowerHeard caller;
   vm->UpgradeHardware(caller.Slot(), caller.Done());
   ASSERT_TRUE(PumpUntil([&] { return caller.Over(); }));
   EXPECT_EQ(caller.calls, 1);
   EXPECT_FALSE(caller.cancelled);
   EXPECT_EQ(caller.text, "the disks are locked");
   EXPECT_EQ(dlgs.Count(), 0u);
   ASSERT_EQ(server->Seen().size(), 1u);
   // The upgrade is entered as a new element of the VM's job list, so its entry starts with that
   // path. The element's own number is left open.
   EXPECT_EQ(server->Seen()[0].entry.compare(0, jobs.size(), jobs), 0);
   EXPECT_TRUE(server->PumpIdle());   /* the ended job's entry goes */

   /* No error slot: the VM's own dialog. */
   server->ScriptJobs(jobs, peers::Script().Error("the disks are locked"));
   // With empty slots the failure has nowhere else to go, so the VM shows it itself. With a
   // caller's slot, as above, there is no dialog, so the user is not told twice.
   vm->UpgradeHardware(cui::ErrorSlot(), sigc::slot<void>());
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() > 0; }));
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(dlgs.KindOf(0), peers::RecordedDlg::ERROR);
   EXPECT_EQ(dlgs.TextOf(0), "Unable to upgrade virtual machine: the disks are locked.\n");

   /* Cancelled: nothing shown; done: the done slot. */
   server->ScriptJobs(jobs, peers::Script().Canceled());
   vm->UpgradeHardware(cui::ErrorSlot(), sigc::slot<void>());
   EXPECT_TRUE(server->PumpIdle());
   server->ScriptJobs(jobs, peers::Script().Done());
   PowerHeard ok;
   vm->UpgradeHardware(ok.Slot(), ok.Done());
   ASSERT_TRUE(PumpUntil([&] { return ok.Over(); }));
   EXPECT_EQ(ok.done, 1);
   EXPECT_TRUE(server->PumpIdle());
   // The dialog count has not moved since the failure without a slot, so neither the cancelled nor
   // the finished upgrade showed anything.
   EXPECT_EQ(dlgs.Count(), 1u);
   // One job for each call: failed to the caller, failed to the dialog, cancelled, and done. An
   // ended job does not keep the next one from starting.
   EXPECT_EQ(server->Seen().size(), 4u);
}

}  // namespace

/*
 * VM handles against the stand-in VM process's IPC side (ryxStub with a
 * script in QARSEN_RYXSTUB_VM) behind the authentication daemon's stand-in,
 * which serves "control" and "servercontrol" with it.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "tillerTestProcess.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "tiller/tiller.h"

namespace tillerVMTest {

// Relative path, so it resolves against the working directory the tests run in. The same program
// answers for both service names in Script(); the resource test pairs it with a different server
// program.
const char *const kStub = "lib/vmhostsvcs/tests/peers/ryxStub";

// A test describes a VM in script lines, connects a handle to it, and then checks both the
// handle's answers and the messages the VM recorded. Connect() replaces the handle but keeps the
// connect parameters, so one test can go through several VMs in turn. The members are public
// because RunWaits() drives the fixture from outside.
struct VMTest : ::testing::Test {
   peers::TempDir tmp;
   TillerVM *vm = nullptr;
   TillerConnectParams *cp = nullptr;

   // Runs once before the first test of the suite, not before each one. A test that does not use
   // this fixture has to make the call itself, as TillerVMFrame does.
   static void SetUpTestSuite()
   {
      TillerTestProcessStart();
   }

   void TearDown() override
   {
      // Both pointers are still null here when a test never connected, as in
      // CallbackRegistrationRules.
      Tiller_VMDestroy(vm);
      Tiller_ConnectParamsDestroy(cp);
      // The variable names a file in this test's own directory, so it must not stay behind for a
      // later test.
      unsetenv("QARSEN_RYXSTUB_VM");
   }

   /* The VM's script; it records what it receives in tmp/rec. */
   void Script(const std::vector<std::string> &lines)
   {
      // The slash binds tighter than the plus, so the path is built first and then joined to the
      // text. The record line comes before the test's own lines.
      std::string text = "record " + tmp / "rec" + "\n";
      for (const std::string &l : lines) {
         text += l + "\n";
      }
      peers::WriteFile(tmp / "vm", text);
      // Drops what an earlier VM of the same test recorded. Without this, a check that a message
      // was not sent could trip over the previous VM's messages.
      unlink((tmp / "rec").c_str());
      // The last argument overwrites the value left by an earlier Script() call. The variable is
      // set before TillerServe() so that processes started from then on inherit the new script
      // path.
      setenv("QARSEN_RYXSTUB_VM", (tmp / "vm").c_str(), 1);
      TillerServe({ { "control", kStub }, { "servercontrol", kStub } }, {});
   }

   /* Connects with room for the stand-in's start, then takes the handle's time-out. */
   bool Connect(const std::vector<std::string> &lines = {}, int timeoutMs = 2000)
   {
      Script(lines);
      // A fresh handle for each connection, so neither the last error nor any queued question of
      // the previous VM carries over into the next check.
      Tiller_VMDestroy(vm);
      vm = Tiller_VMNewEx();
      // Ten seconds cover starting the stub. Tests that expect a time-out pass a small timeoutMs,
      // such as 200, and that value must not apply to the connect itself or a slow machine would
      // fail there instead.
      Tiller_VMSetTimeout(vm, 10000);
      if (cp == nullptr) {
         cp = Tiller_ConnectParamsNew(nullptr, 0, "alice", "secret");
      }
      if (!Tiller_VMConnectEx(vm, cp, "a.ryx", FALSE)) {
         // The failed handle stays in vm, still with the long time-out, so the caller can read its
         // error and check that it has no thread.
         return false;
      }
      Tiller_VMSetTimeout(vm, timeoutMs);
      return true;
   }

   std::string LastError(int *code = nullptr)
   {
      return TillerLastError(Tiller_VMGetLastError, vm, code);
   }

   int Code()
   {
      // Reads the code of the latest call on the handle. Get() is such a call too, so a check of
      // an operation's code has to come before any Get().
      return Tiller_VMGetLastError(vm, nullptr);
   }

   std::string Record()
   {
      // Reads the file as it stands, without a round trip. A message that was sent without a reply
      // may not be in it yet; use Synced() when that matters.
      return peers::ReadFile(tmp / "rec");
   }

   /*
    * What the VM recorded, after a call: the VM handles its messages in
    * order, so those sent without a reply before it are in.
    */
   std::string Synced()
   {
      int32_t id = 0;
      // With the peer gone there is nobody to ask, and the record is returned as it is.
      if (TillerVMGetThread(vm) != nullptr) {
         // The reply is what counts, as it shows that the VM has got this far in its queue. The id
         // itself is dropped.
         RYXfer_SendMsg(537, TillerVMGetThread(vm), &id);   /* "RYX_GetVMID" */
      }
      return Record();
   }

   /* What the VM recorded once it holds want (after the peer is gone). */
   std::string RecordWith(const std::string &want)
   {
      std::string r;
      // Gives up after two seconds and returns the last text read, found or not, so the caller
      // must still check for want. Running the event loop between reads lets pending IPC work go
      // on meanwhile.
      for (int64_t end = peers::NowMs() + 2000; peers::NowMs() < end;) {
         r = Record();
         if (r.find(want) != std::string::npos) {
            break;
         }
         RYXfer_DoOneEventWait(TRUE, 5000);
      }
      return r;
   }

   bool Has(const std::string &what)
   {
      // The line end is part of the search, so "VUI_Register 1" would not match "VUI_Register 14".
      // The start is not anchored, and what must hold the message's arguments up to the end of the
      // line.
      return Synced().find(what + "\n") != std::string::npos;
   }

   std::string Get(const char *key)
   {
      char *v = Tiller_VMGetAsString(vm, key);
      // A null result becomes the text "(null)", which keeps it apart from an empty value. The
      // device tests rely on this: a registered but unconnected device reads as "", an unknown one
      // as "(null)". The copy is made before the value is freed.
      std::string s = v != nullptr ? v : "(null)";
      Tiller_Free(v);
      return s;
   }
};

// The handle reads the first of these lines as power "on" and the second as "off". The number
// after "state" is a separate field: "state 1 1875" added after kOff makes the power read
// "suspended", and "state 3 1880" added after kOn makes a commit count as in progress.
const char *const kOn = "state 0 1872";
const char *const kOff = "state 0 1870";

TEST(TillerVMFrame, NotificationsHaveHandlers)
{
   TillerTestProcessStart();
   const RYXFER *r = RYXfer_GetState();
   // Covers thirteen message types, both ends included. Either kind of handler will do, but each
   // row must also have the destination set 2.
   for (int type = 270; type <= 282; type++) {
      const RYXferInfo &row = r->msgTable[type];
      EXPECT_TRUE(row.handler != nullptr || row.returnHandler != nullptr) << row.msgTypeName;
      EXPECT_EQ(row.destModuleSet, 2u) << row.msgTypeName;
   }
}

TEST_F(VMTest, ConnectsReadsTheStateAndLeaves)
{
   ASSERT_TRUE(Connect({ kOn, "fullpath /vms/a/a.ryx", "tools 1" })) << LastError();
   EXPECT_TRUE(Tiller_VMIsConnected(vm));
   EXPECT_EQ(Get("Status.power"), "on");
   EXPECT_STREQ(TillerVMGetCanonicalConfig(vm), "/vms/a/a.ryx");
   // Taken without a round trip, so the five registrations must have been handled by the time the
   // connect and the two queries above are done.
   std::string rec = Record();
   for (const char *r : { "VUI_Register 5", "VUI_Register 14", "VUI_Register 23",
                          "VUI_Register 16", "VUI_Register 3" }) {
      EXPECT_NE(rec.find(std::string(r) + "\n"), std::string::npos) << r << " in " << rec;
   }
   // A second connect on a connected handle is refused with -12 and leaves the connection up; the
   // disconnect below then ends it and later calls report -5.
   EXPECT_FALSE(Tiller_VMConnect(vm, FALSE));
   EXPECT_EQ(Code(), -12);
   Tiller_VMDisconnect(vm);
   EXPECT_FALSE(Tiller_VMIsConnected(vm));
   EXPECT_EQ(Code(), -5);
   // The handle has no thread after the disconnect, so Synced() could not wait for the VM. The
   // record is polled instead until the farewell turns up.
   EXPECT_NE(RecordWith("IPC_Farewell").find("IPC_Farewell"), std::string::npos) << Record();

   /* A non-interactive handle registers for dialog notices only. */
   Tiller_VMDestroy(vm);
   // Connect() is no use here because it makes its own handle and connects it at once, while the
   // interactive setting has to be made between those two steps. The parameters of the first
   // connection are used again.
   Script({ kOn });
   vm = Tiller_VMNewEx();
   Tiller_VMSetInteractive(vm, FALSE);
   ASSERT_TRUE(Tiller_VMConnectEx(vm, cp, "a.ryx", FALSE)) << LastError();
   EXPECT_TRUE(Has("VUI_Register 4"));
   EXPECT_FALSE(Has("VUI_Register 3"));
}

TEST_F(VMTest, StartUpFailures)
{
   // Both version rows give -6 and differ in the text alone: a version the interface does not
   // match, and no common protocol at all. The third row is a plain lost connection, with -13.
   const struct {
      std::vector<std::string> script;
      int code;
      const char *text;
   } rows[] = {
      { { "version 12.0" }, -6,
        "Version mismatch: This Qarsen Tiller API is older than the server with which you are "
        "trying to connect (interface mismatch).  You may want to update the Qarsen Tiller "
        "API.\n\n" },
      { { "version none" }, -6,
        "Version mismatch: This Qarsen Tiller API is older than the server with which you are "
        "trying to connect (protocol mismatch).  You may to update your Tiller API.\n" },
      /* A VM that takes no further client hangs up: seen as the lost peer. */
      { { "full" }, -13, "Connection lost" },
   };
   for (const auto &r : rows) {
      EXPECT_FALSE(Connect(r.script)) << r.script[0];
      int code = 0;
      EXPECT_EQ(LastError(&code), r.text) << r.script[0];
      EXPECT_EQ(code, r.code);
      // A failed start must not leave a half-open thread on the handle, whichever way it failed.
      EXPECT_EQ(TillerVMGetThread(vm), nullptr);
   }
}

TEST_F(VMTest, NoRoomForAnotherPeerIsInsufficientResources)
{
   std::vector<IPCThread *> fillers;
   IPCThreadParams p;
   IPC_InitParams(&p, "filler", 1, 0x10000, TRUE);
   // Declares threads until one is refused, which finds the limit without having to know its
   // value.
   for (;;) {
      int sv[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      // The far end can go at once because a filler is there to take up a place, not to talk.
      close(sv[1]);
      IPCConnection *c = IPC_CreateConnection(SOCKETS, sv[0], FALSE);
      IPCThread *t = IPC_DeclareThread(&p, c);
      if (t == nullptr) {
         // The refused connection has no thread to own it, so it is destroyed here. The accepted
         // ones go with their threads further down.
         IPC_DestroyConnection(c);
         break;
      }
      fillers.push_back(t);
   }
   // If the very first thread had been refused, the failure below would show nothing about a full
   // table.
   ASSERT_FALSE(fillers.empty());
   EXPECT_FALSE(Connect({ kOn }));
   int code = 0;
   EXPECT_EQ(LastError(&code),
             "Insufficient resources to complete operation: Maximum number of connections "
             "reached");
   EXPECT_EQ(code, -22);
   // Giving the places back and then connecting with the same script shows that the refusal came
   // from the number of peers and that the failed attempt did no lasting harm.
   for (IPCThread *t : fillers) {
      IPC_DestroyThread(t);
   }
   EXPECT_TRUE(Connect({ kOn })) << "room again: " << LastError();
}

TEST_F(VMTest, PowerPreambles)
{
   const char *const startConflict =
      "Invalid operation for virtual machine's current state: The requested operation "
      "(\"start\") could not be completed because it conflicted with the state of the virtual "
      "machine (\"on\") at the time the request was received.  This error often occurs because "
      "the state of the virtual machine changed before it received the request.";
   // Each operation here is refused before the VM is asked. The reasons are a conflicting power
   // state (-8), a missing permission (-4) and a bad mode (-3). Modes 1, 2 and 3 are hard, soft
   // and try-soft, so 4 and 0 fall just outside on either side. The platform line changes which
   // permission the text names, not the code.
   const struct {
      std::vector<std::string> script;
      std::function<Bool(TillerVM *)> op;
      int code;
      std::string text;
   } rows[] = {
      { { kOn }, [](TillerVM *v) { return Tiller_VMStart(v, 1); }, -8, startConflict },
      { { kOff }, [](TillerVM *v) { return Tiller_VMStop(v, TRUE); }, -8,
        "Invalid operation for virtual machine's current state: The requested operation "
        "(\"stop\") could not be completed because it conflicted with the state of the virtual "
        "machine (\"off\") at the time the request was received.  This error often occurs "
        "because the state of the virtual machine changed before it received the request." },
      { { kOff, "state 1 1875" }, [](TillerVM *v) { return Tiller_VMSuspendToDisk(v, 1); }, -8,
        "Invalid operation for virtual machine's current state: The requested operation "
        "(\"suspend\") could not be completed because it conflicted with the state of the "
        "virtual machine (\"suspended\") at the time the request was received.  This error "
        "often occurs because the state of the virtual machine changed before it received the "
        "request." },
      /* A Windows server (its platform number 2) names the write permission. */
      { { kOff, "deny 1", "platform 2" }, [](TillerVM *v) { return Tiller_VMStart(v, 1); }, -4,
        "Permission denied: You need write permission in order to power on the virtual "
        "machine" },
      { { kOn, "deny 1", "platform 1" }, [](TillerVM *v) { return Tiller_VMReset(v, TRUE); },
        -4, "Permission denied: You need execute permission in order to reset the virtual "
        "machine" },
      { { kOn, "deny 1", "product Qarsen KTV Server", "platform 1" },
        [](TillerVM *v) { return Tiller_VMExit(v); }, -4,
        "Permission denied: You need execute permission in order to request the qarsen "
        "process to exit" },
      { { kOn }, [](TillerVM *v) { return Tiller_VMSuspendToDisk(v, 4); }, -3,
        "Invalid arguments: Invalid power operation mode" },
      { { kOn }, [](TillerVM *v) { return Tiller_VMStopOrReset(v, TRUE, 0); }, -3,
        "Invalid arguments: Invalid power operation mode" },
   };
   for (const auto &r : rows) {
      ASSERT_TRUE(Connect(r.script)) << LastError();
      EXPECT_FALSE(r.op(vm)) << r.text;
      int code = 0;
      EXPECT_EQ(LastError(&code), r.text);
      EXPECT_EQ(code, r.code);
      // The prefix covers requests such as RYX_RequestPowerOn, RYX_RequestPowerOff and
      // RYX_RequestReset, so one search serves the whole table.
      EXPECT_EQ(Record().find("RYX_Request"), std::string::npos) << "nothing requested";
   }
   // A handle that was never connected gives the same -5 as one that was disconnected.
   Tiller_VMDestroy(vm);
   vm = Tiller_VMNewEx();
   EXPECT_FALSE(Tiller_VMStart(vm, 1));
   EXPECT_EQ(Code(), -5);
}

TEST_F(VMTest, ModesFollowTheInterfaceVersion)
{
   // Version 8.10 has no soft power-on. Mode 2 insists on soft and fails with -17, while mode 3
   // settles for the hard request and succeeds. The refused call must leave the VM off, or the
   // second start would fail with a state conflict.
   ASSERT_TRUE(Connect({ "version 8.10", kOff })) << LastError();
   EXPECT_FALSE(Tiller_VMStart(vm, 2));
   EXPECT_EQ(Code(), -17);
   EXPECT_TRUE(Tiller_VMStart(vm, 3)) << LastError();
   EXPECT_TRUE(Has("RYX_RequestPowerOn"));
   EXPECT_EQ(Get("Status.power"), "on");
   EXPECT_FALSE(Tiller_VMSuspendToDisk(vm, 2));
   EXPECT_EQ(Code(), -17);
   /* The tools' halt request of older VMs. */
   EXPECT_TRUE(Tiller_VMRequestStop(vm, FALSE)) << LastError();
   EXPECT_TRUE(Has("Tools_GuestOsHaltReboot 0"));

   // Without a version line the stub offers the soft requests. A soft start then depends on where
   // the VM is: a suspended one gets RYX_RequestSoftResume, one that is off gets
   // RYX_RequestSoftPowerOn.
   ASSERT_TRUE(Connect({ kOff, "state 1 1875" })) << LastError();
   EXPECT_EQ(Get("Status.power"), "suspended");
   EXPECT_TRUE(Tiller_VMStart(vm, 2)) << LastError();
   EXPECT_TRUE(Has("RYX_RequestSoftResume"));
   ASSERT_TRUE(Connect({ kOff })) << LastError();
   EXPECT_TRUE(Tiller_VMStart(vm, 3)) << LastError();
   EXPECT_TRUE(Has("RYX_RequestSoftPowerOn"));
   // Mode 3 must not send the hard request as well once the soft one has worked.
   EXPECT_FALSE(Has("RYX_RequestPowerOn"));

   /* Try-soft suspend without tools suspends hard; soft alone refuses. */
   ASSERT_TRUE(Connect({ kOn, "tools 0" })) << LastError();
   // The version allows a soft suspend here, but the tools are not running. Hence -8 wording and
   // not the -17 of the older VM above.
   EXPECT_FALSE(Tiller_VMSuspendToDisk(vm, 2));
   EXPECT_EQ(LastError(), "Invalid operation for virtual machine's current state: Make sure the "
                          "latest version of Qarsen Host Tools are running");
   EXPECT_TRUE(Tiller_VMSuspendToDisk(vm, 3)) << LastError();
   EXPECT_TRUE(Has("APM_GUIRequestSuspend 0"));
   EXPECT_FALSE(Has("RYX_RequestSoftSuspend"));
   EXPECT_EQ(Get("Status.power"), "suspended");
}

TEST_F(VMTest, SoftStopSetsExitOnHaltForTheStop)
{
   ASSERT_TRUE(Connect({ kOn })) << LastError();
   EXPECT_TRUE(Tiller_VMStop(vm, FALSE)) << LastError();
   // Success resets the error code, even though a soft stop sends several messages on the way.
   EXPECT_EQ(Code(), 0);
   std::string rec = Synced();
   // The three positions are compared below. The setting has to be TRUE before the halt request,
   // so that it is in force when the guest halts, and goes back to FALSE only afterwards.
   size_t set = rec.find("RYX_SetConfigChanges 1 gui.ExitOnCLIHLT=TRUE");
   size_t halt = rec.find("RYX_RequestSoftHalt");
   size_t back = rec.find("RYX_SetConfigChanges 1 gui.ExitOnCLIHLT=FALSE");
   ASSERT_NE(set, std::string::npos) << rec;
   ASSERT_NE(halt, std::string::npos) << rec;
   ASSERT_NE(back, std::string::npos) << rec;
   EXPECT_TRUE(set < halt && halt < back) << rec;

   /* Already set: nothing is written. */
   ASSERT_TRUE(Connect({ kOn, "var gui.ExitOnCLIHLT yes" })) << LastError();
   EXPECT_TRUE(Tiller_VMStop(vm, FALSE)) << LastError();
   EXPECT_EQ(Synced().find("RYX_SetConfigChanges"), std::string::npos) << Record();

   /* No write access: the stop goes on without the change. */
   ASSERT_TRUE(Connect({ kOn, "deny 2" })) << LastError();
   EXPECT_TRUE(Tiller_VMStop(vm, FALSE)) << LastError();
   EXPECT_EQ(Synced().find("RYX_SetConfigChanges"), std::string::npos);
}

TEST_F(VMTest, SoftRequestsNeedTheTools)
{
   // A version that knows the soft halt, with no tools running and soft requests failing. The
   // request is sent in spite of the missing tools, and the error comes from how it turns out.
   ASSERT_TRUE(Connect({ kOn, "version 9.11", "tools 0", "soft 0" })) << LastError();
   EXPECT_FALSE(Tiller_VMRequestStop(vm, FALSE));
   EXPECT_EQ(LastError(), "Invalid operation for virtual machine's current state: Make sure the "
                          "Qarsen Host Tools are running");
   EXPECT_TRUE(Has("RYX_RequestSoftHalt")) << "sent all the same";

   /* Stop-or-reset falls back to the hard operation on -8 only. */
   EXPECT_TRUE(Tiller_VMStopOrReset(vm, TRUE, 3)) << LastError();
   EXPECT_TRUE(Has("RYX_RequestPowerOff"));
   EXPECT_EQ(Get("Status.power"), "off");

   ASSERT_TRUE(Connect({ kOn, "soft 0" })) << LastError();
   // Mode 2 meets the same -8 but has no hard step to fall back on, so the reset request must not
   // appear.
   EXPECT_FALSE(Tiller_VMStopOrReset(vm, FALSE, 2));
   EXPECT_EQ(Code(), -8);
   EXPECT_FALSE(Has("RYX_RequestReset"));

   // A denied permission gives -4. Even mode 3 stops there, since a hard request would need the
   // same permission.
   ASSERT_TRUE(Connect({ kOn, "deny 1" })) << LastError();
   EXPECT_FALSE(Tiller_VMStopOrReset(vm, TRUE, 3));
   EXPECT_EQ(Code(), -4);
   EXPECT_FALSE(Has("RYX_RequestPowerOff"));
}

/* A wait's outcome, reached through the VM's script. */
struct WaitRow {
   const char *name;
   std::vector<std::string> script;
   std::function<Bool(TillerVM *)> op;
   Bool ok;
   int code;
   const char *power;   /* afterwards; nullptr: the peer is gone */
};

// Runs each row on a new VM: connect, call the operation, then check result, code, duration and
// final state. The code is checked before the power state because reading the state would replace
// the last error.
void RunWaits(VMTest &t, const std::vector<WaitRow> &rows)
{
   for (const WaitRow &r : rows) {
      /* A short time-out where it is the outcome, room for a loaded machine elsewhere. */
      ASSERT_TRUE(t.Connect(r.script, r.code == -7 ? 300 : 3000)) << r.name << ": " << t.LastError();
      // Started after the connect, so the time taken to start the stub does not count.
      int64_t start = peers::NowMs();
      EXPECT_EQ(r.op(t.vm), r.ok) << r.name << ": " << t.LastError();
      EXPECT_EQ(t.Code(), r.code) << r.name;
      // The limit lies between the two time-outs. A row expecting -7 gives up after 300 ms and
      // fits in. Any other row has 3000 ms, so it passes only if an event ended the wait; sitting
      // it out would take twice the limit.
      EXPECT_LT(peers::NowMs() - start, 1500) << r.name;
      if (r.power != nullptr) {
         EXPECT_EQ(t.Get("Status.power"), r.power) << r.name;
      } else {
         EXPECT_EQ(TillerVMGetThread(t.vm), nullptr) << r.name;
      }
   }
}

TEST_F(VMTest, PowerWaitOutcomes)
{
   // An "ignore" line switches off the stub's usual reaction to a request and the matching "on"
   // line puts another in its place. The last row goes to state 1871 and no further: the wait runs
   // out with -7, and the power still reads "off" because powering on does not count as on.
   RunWaits(*this, {
      { "power-off reached", { kOn }, [](TillerVM *v) { return Tiller_VMStop(v, TRUE); }, TRUE,
        0, "off" },
      { "power-on through POWERING_ON", { kOff },
        [](TillerVM *v) { return Tiller_VMStart(v, 1); }, TRUE, 0, "on" },
      { "power-off meets a question",
        { kOn, "ignore RYX_RequestPowerOff", "on RYX_RequestPowerOff dialog 0 3 7 Disk error|OK" },
        [](TillerVM *v) { return Tiller_VMStop(v, TRUE); }, FALSE, -16, "stuck" },
      { "power-off never comes", { kOn, "quiet" },
        [](TillerVM *v) { return Tiller_VMStop(v, TRUE); }, FALSE, -7, "on" },
      { "VM lost during power-on",
        { kOff, "ignore RYX_RequestPowerOn", "on RYX_RequestPowerOn drop" },
        [](TillerVM *v) { return Tiller_VMStart(v, 1); }, FALSE, -13, nullptr },
      { "power-on stalls powering on",
        { kOff, "ignore RYX_RequestPowerOn", "on RYX_RequestPowerOn state 0 1871" },
        [](TillerVM *v) { return Tiller_VMStart(v, 1); }, FALSE, -7, "off" },
   });
}

TEST_F(VMTest, SuspendResetAndExitWaitOutcomes)
{
   // Two rows turn on how the wait ends. A suspend that arrives at plain off has stopped, but not
   // where it was asked to, and gives -8. For an exit the lost peer is the goal, so it counts as
   // success with code 0, whereas the power-on above reports the same loss as -13.
   RunWaits(*this, {
      { "suspend reached", { kOn }, [](TillerVM *v) { return Tiller_VMSuspendToDisk(v, 1); },
        TRUE, 0, "suspended" },
      { "suspend ends off but not suspended",
        { kOn, "ignore APM_GUIRequestSuspend", "on APM_GUIRequestSuspend state 0 1870" },
        [](TillerVM *v) { return Tiller_VMSuspendToDisk(v, 1); }, FALSE, -8, "off" },
      { "soft reset: guest reboots", { kOn },
        [](TillerVM *v) { return Tiller_VMReset(v, FALSE); }, TRUE, 0, "on" },
      { "soft reset: guest never halts", { kOn, "quiet" },
        [](TillerVM *v) { return Tiller_VMReset(v, FALSE); }, FALSE, -7, "on" },
      { "hard reset", { kOn }, [](TillerVM *v) { return Tiller_VMReset(v, TRUE); }, TRUE, 0,
        "on" },
      { "exit", { kOn }, [](TillerVM *v) { return Tiller_VMExit(v); }, TRUE, 0, nullptr },
      { "exit never comes", { kOn, "quiet" }, [](TillerVM *v) { return Tiller_VMExit(v); },
        FALSE, -7, "on" },
   });
}

TEST_F(VMTest, TheWaitingPrimitive)
{
   // The drop comes well after the first wait, which is over in about 50 ms, and well before the
   // second would run out.
   ASSERT_TRUE(Connect({ kOn, "at 400 drop" })) << LastError();
   int32_t never = 0;
   int64_t start = peers::NowMs();
   // Nothing sets the flag, so the wait can end just by time-out or by losing the peer. The time
   // is in microseconds: 50000 must last at least 50 ms.
   EXPECT_FALSE(TillerIPCWaitForMessage(vm, &never, 50000));
   EXPECT_EQ(Code(), -7);
   EXPECT_GE(peers::NowMs() - start, 50);
   start = peers::NowMs();
   // Allows five seconds, but the drop must end it in under two, with -13 instead of -7. A lost
   // peer is thus noticed during the wait and not at its end.
   EXPECT_FALSE(TillerIPCWaitForMessageEx(vm, &never, nullptr, 5000000));
   EXPECT_EQ(Code(), -13);
   EXPECT_LT(peers::NowMs() - start, 2000);
   EXPECT_EQ(TillerVMGetThread(vm), nullptr);
}

// Callbacks are plain functions without a data pointer of the test's own, so what they see is kept
// in these globals. A test has to clear the ones it uses before it connects.
std::vector<std::string> seenDialogs;
std::vector<std::string> seenAnswers;
std::vector<std::string> seenPower;
void OnDialog(TillerVM *, void *data)
{
   // The type of data depends on the list the callback was registered in, here a question. The
   // fields are copied into a string at once, so nothing points into the question after the
   // callback returns.
   TillerQuestion *q = (TillerQuestion *)data;
   seenDialogs.push_back(std::to_string(q->sequence) + " " + q->type + " " + q->text);
}
void OnAnswer(TillerVM *, void *data)
{
   // Gives sequence, user and choice, as in "6 bob 0". The question is reached through the answer.
   TillerAnswer *a = (TillerAnswer *)data;
   seenAnswers.push_back(std::to_string(a->q->sequence) + " " + a->username + " " +
                         std::to_string(a->choice));
}
void OnPower(TillerVM *, void *data)
{
   TillerPowerTransition *t = (TillerPowerTransition *)data;
   seenPower.push_back(std::string(t->oldState) + ">" + t->newState);
}

TEST_F(VMTest, MessagesDuringAWaitAreAnsweredAndStillSeen)
{
   // Registration takes no handle, so it can be done before there is a VM and outlasts the handle.
   // That is why the callbacks are removed again at the end of the test.
   ASSERT_TRUE(Tiller_VMRegisterCallback(TLR_CALLBACK_DIALOG, OnDialog));
   ASSERT_TRUE(Tiller_VMRegisterCallback(TLR_CALLBACK_POWER, OnPower));
   seenDialogs.clear();
   seenPower.clear();
   // The VM powers off only when its dialog is answered, so the stop can succeed only if the
   // handle replies while it is still waiting. This dialog is of type "warning" and gets reply 0.
   // The disk error in PowerWaitOutcomes, with 3 in place of 2, is not answered and ends the wait
   // with -16.
   ASSERT_TRUE(Connect({ kOn, "ignore RYX_RequestPowerOff",
                         "on RYX_RequestPowerOff dialog 0 2 4 Low disk|OK",
                         "on VUI_DialogReply state 0 1870" }))
      << LastError();
   EXPECT_TRUE(Tiller_VMStop(vm, TRUE)) << LastError();
   EXPECT_TRUE(Has("VUI_DialogReply 4 0"));
   ASSERT_EQ(seenDialogs.size(), 1u);
   EXPECT_EQ(seenDialogs[0], "4 warning Low disk");
   ASSERT_EQ(seenPower.size(), 1u);
   EXPECT_EQ(seenPower[0], "on>off");
   EXPECT_EQ(Get("Status.question.current"), "(null)") << "never queued";
   // The code belongs to the query just before, not to the stop: with no current question the key
   // is invalid.
   EXPECT_EQ(Code(), -10);
   EXPECT_TRUE(Tiller_VMUnregisterCallback(TLR_CALLBACK_DIALOG, OnDialog));
   EXPECT_TRUE(Tiller_VMUnregisterCallback(TLR_CALLBACK_POWER, OnPower));
}

TEST_F(VMTest, CallbackRegistrationRules)
{
   // Valid types lie from 0 up to 3, so 4 and -1 test both edges. Within one list a function can
   // be registered once and removed once; a repeat of either fails.
   EXPECT_FALSE(Tiller_VMRegisterCallback((TillerVMCallbackType)4, OnDialog));
   EXPECT_FALSE(Tiller_VMRegisterCallback((TillerVMCallbackType)-1, OnDialog));
   EXPECT_TRUE(Tiller_VMRegisterCallback(TLR_CALLBACK_ANSWER, OnAnswer));
   EXPECT_FALSE(Tiller_VMRegisterCallback(TLR_CALLBACK_ANSWER, OnAnswer));
   EXPECT_TRUE(Tiller_VMRegisterCallback(TLR_CALLBACK_DIALOG, OnAnswer)) << "lists are apart";
   EXPECT_TRUE(Tiller_VMUnregisterCallback(TLR_CALLBACK_ANSWER, OnAnswer));
   EXPECT_FALSE(Tiller_VMUnregisterCallback(TLR_CALLBACK_ANSWER, OnAnswer));
   EXPECT_FALSE(Tiller_VMUnregisterCallback((TillerVMCallbackType)4, OnAnswer));
   EXPECT_TRUE(Tiller_VMUnregisterCallback(TLR_CALLBACK_DIALOG, OnAnswer));
}

TEST_F(VMTest, QuestionsAreAnsweredOnce)
{
   ASSERT_TRUE(Tiller_VMRegisterCallback(TLR_CALLBACK_ANSWER, OnAnswer));
   seenAnswers.clear();
   ASSERT_TRUE(Connect({ kOn, "at 0 dialog 2 0 5 Keep the disk?|Yes|No" })) << LastError();
   /* Choice bounds come first; the question is waited for when the VM is stuck. */
   EXPECT_FALSE(Tiller_VMAnswerQuestion(vm, 5, -1));
   EXPECT_EQ(LastError(), "Invalid arguments: Invalid choice number.");
   EXPECT_FALSE(Tiller_VMAnswerQuestion(vm, 5, 2));
   EXPECT_EQ(LastError(), "Invalid arguments: Invalid choice number.");
   EXPECT_EQ(Get("Status.power"), "stuck");
   EXPECT_EQ(Get("Status.question.current"), "5");
   EXPECT_EQ(Get("Status.question.5.text"), "Keep the disk?");
   EXPECT_EQ(Get("Status.question.5.choices.number"), "2");
   EXPECT_EQ(Get("Status.question.5.choices.1"), "No");
   // Choice indexes start at 0, so the number of choices is itself the first invalid index.
   EXPECT_EQ(Get("Status.question.5.choices.2"), "(null)");
   EXPECT_EQ(Code(), -10);
   TillerExternalQuestion *q = Tiller_VMGetExternalQuestion(vm);
   ASSERT_NE(q, nullptr) << LastError();
   EXPECT_EQ(q->id, 5);
   EXPECT_STREQ(q->text, "Keep the disk?");
   // The choices array ends with a null entry: two choices fill slots 0 and 1, and slot 2 is the
   // end mark. The structure has its own destroy function.
   ASSERT_NE(q->choices[1], nullptr);
   EXPECT_STREQ(q->choices[1], "No");
   EXPECT_EQ(q->choices[2], nullptr);
   Tiller_VMDestroyExternalQuestion(q);

   EXPECT_TRUE(Tiller_VMAnswerQuestion(vm, 5, 1)) << LastError();
   EXPECT_TRUE(Has("VUI_DialogReply 5 1"));
   EXPECT_EQ(Get("Status.power"), "on");
   // Once answered, the question is gone: the power state drops back from "stuck" to "on", and
   // asking for the question gives null with -8.
   EXPECT_EQ(Tiller_VMGetExternalQuestion(vm), nullptr);
   EXPECT_EQ(Code(), -8);
   ASSERT_EQ(seenAnswers.size(), 1u);
   EXPECT_EQ(seenAnswers[0], "5 LOCAL-GUI 1") << "the answering thread has no user name";

   /* Another client's answer wins: its revoke names another thread. */
   seenAnswers.clear();
   // The stub ignores the reply and revokes the question in the name of thread 99 with choice 0.
   // The handle sent choice 1, so it has to see that the winning answer is not its own. The
   // callback still reports the answer that counted, with the other user's name.
   ASSERT_TRUE(Connect({ kOn, "at 0 dialog 2 0 6 Continue?|Yes|No", "otheruser bob",
                         "ignore VUI_DialogReply", "on VUI_DialogReply revoke 6 99 0" }))
      << LastError();
   EXPECT_EQ(Get("Status.question.current"), "6");
   EXPECT_FALSE(Tiller_VMAnswerQuestion(vm, 6, 1));
   int code = 0;
   EXPECT_NE(LastError(&code).find("another user already answered the question"),
             std::string::npos);
   EXPECT_EQ(code, -8);
   ASSERT_EQ(seenAnswers.size(), 1u);
   EXPECT_EQ(seenAnswers[0], "6 bob 0");
   // Choice 0 would be valid for this question, so the failure comes from the question being gone:
   // -8, not the -3 of a bad choice.
   EXPECT_FALSE(Tiller_VMAnswerQuestion(vm, 6, 0)) << "gone from the list";
   EXPECT_EQ(Code(), -8);
   EXPECT_TRUE(Tiller_VMUnregisterCallback(TLR_CALLBACK_ANSWER, OnAnswer));
}

TEST_F(VMTest, DevicesAreConfirmed)
{
   const std::vector<std::string> script = { kOn, "device cdrom0", "device floppy0" };
   ASSERT_TRUE(Tiller_VMInit());
   ASSERT_TRUE(Connect(script)) << LastError();
   EXPECT_EQ(Get("Status.devices.cdrom0"), "") << "registered, not connected";
   // Starts as TRUE so that the FALSE checked below must have been written by the call.
   Bool connected = TRUE;
   EXPECT_TRUE(Tiller_VMDeviceIsConnected(vm, "cdrom0", &connected)) << LastError();
   EXPECT_FALSE(connected);
   EXPECT_TRUE(Tiller_VMDeviceConnect(vm, "cdrom0")) << LastError();
   EXPECT_TRUE(Has("VUI_RequestDeviceConnect cdrom0 1"));
   EXPECT_EQ(Get("Status.devices.cdrom0"), "/dev/cdrom0");
   EXPECT_TRUE(Tiller_VMDeviceDisconnect(vm, "cdrom0")) << LastError();
   EXPECT_EQ(Get("Status.devices.cdrom0"), "");

   // An unknown device is an argument error here, while the matching status key is merely invalid
   // with -10.
   EXPECT_FALSE(Tiller_VMDeviceConnect(vm, "usb9"));
   EXPECT_EQ(LastError(), "Invalid arguments: no such device");
   EXPECT_EQ(Get("Status.devices.usb9"), "(null)");
   EXPECT_EQ(Code(), -10);

   // The VM accepts the request but does not confirm it. Sending alone is not success, so the call
   // waits out its 200 ms and gives -7.
   ASSERT_TRUE(Connect({ kOn, "device cdrom0", "noconfirm" }, 200)) << LastError();
   EXPECT_FALSE(Tiller_VMDeviceConnect(vm, "cdrom0"));
   EXPECT_EQ(Code(), -7);

   ASSERT_TRUE(Connect({ kOff, "device cdrom0" })) << LastError();
   EXPECT_FALSE(Tiller_VMDeviceConnect(vm, "cdrom0"));
   EXPECT_EQ(LastError(), "Invalid operation for virtual machine's current state: The virtual "
                          "machine must be \"on\" in order to connect or disconnect devices.");
   /* Asking for a device of a VM that is not on fails with the state's code. */
   EXPECT_FALSE(Tiller_VMDeviceIsConnected(vm, "cdrom0", &connected));
   EXPECT_EQ(Code(), -8);

   /* Older VMs take the older request. */
   ASSERT_TRUE(Connect({ "version 4.2", kOn, "device cdrom0" })) << LastError();
   EXPECT_TRUE(Tiller_VMDeviceConnect(vm, "cdrom0")) << LastError();
   EXPECT_TRUE(Has("Device_Connect cdrom0 1"));

   /* One VM's exit leaves the other handles' devices confirmed. */
   EXPECT_TRUE(Tiller_VMExit(vm)) << LastError();
   ASSERT_TRUE(Connect(script)) << LastError();
   EXPECT_TRUE(Tiller_VMDeviceConnect(vm, "cdrom0")) << LastError();
   EXPECT_EQ(Get("Status.devices.cdrom0"), "/dev/cdrom0");
}

TEST_F(VMTest, ToolsInstall)
{
   ASSERT_TRUE(Connect({ kOn })) << LastError();
   EXPECT_TRUE(Tiller_VMToolsInstallBegin(vm)) << LastError();
   EXPECT_TRUE(Tiller_VMToolsInstallEnd(vm)) << LastError();
   EXPECT_NE(Synced().find("ToolInstall_Begin\n"), std::string::npos);
   // This VM is off as well, yet the error is about permission: access is checked before the power
   // state. The next VM is off without the denial and gets the state error.
   ASSERT_TRUE(Connect({ kOff, "deny 1" })) << LastError();
   EXPECT_FALSE(Tiller_VMToolsInstallBegin(vm));
   EXPECT_EQ(LastError(), "Permission denied: You need execute permission in order to install "
                          "Qarsen Tools");
   ASSERT_TRUE(Connect({ kOff })) << LastError();
   EXPECT_FALSE(Tiller_VMToolsInstallBegin(vm));
   EXPECT_EQ(LastError(), "Invalid operation for virtual machine's current state: The virtual "
                          "machine must be \"on\" in order to begin the tools install.");
}

TEST_F(VMTest, RedoLogRules)
{
   // Product and version decide together: 1.5.0 of the first product can commit, 1.0.1 of it
   // cannot, and 1.5.0 of the other cannot either. The last two rows have a product that can, but
   // a VM that is busy with a commit or off.
   const struct {
      std::vector<std::string> script;
      Bool ok;
      int code;
      const char *text;
   } rows[] = {
      { { kOn, "product Qarsen HBZ Server", "prodversion 1.5.0" }, TRUE, 0, "Success" },
      { { kOn, "product Qarsen HBZ Server", "prodversion 1.0.1" }, FALSE, -6,
        "Version mismatch: The requested operation (\"commit\") could not be completed because "
        "it is not supported for Qarsen HBZ Server 1.0.1\n" },
      { { kOn, "product Qarsen KTV Server", "prodversion 1.5.0" }, FALSE, -6,
        "Version mismatch: The requested operation (\"commit\") could not be completed because "
        "it is not supported for Qarsen KTV Server 1.5.0\n" },
      { { kOn, "state 3 1880" }, FALSE, -8,
        "Invalid operation for virtual machine's current state: The requested operation "
        "(\"commit\") could not be completed because a commit operation was in progress\n" },
      { { kOff }, FALSE, -8,
        "Invalid operation for virtual machine's current state: The requested operation "
        "(\"commit\") could not be completed because it conflicted with the state of the "
        "virtual machine (\"off\") at the time the request was received.  This error often "
        "occurs because the state of the virtual machine changed before it received the "
        "request." },
   };
   for (const auto &r : rows) {
      ASSERT_TRUE(Connect(r.script)) << LastError();
      EXPECT_EQ(Tiller_VMCommit(vm, "disk0.rydk", 1, TRUE, FALSE), r.ok) << r.text;
      int code = 0;
      EXPECT_EQ(LastError(&code), r.text);
      EXPECT_EQ(code, r.code);
      // Compares two truth values, so it checks both directions: the request is recorded when the
      // call succeeds and is missing when it was refused.
      EXPECT_EQ(Synced().find("RYX_RequestCommit disk0.rydk 1 1") != std::string::npos,
                r.ok != 0)
         << r.text;
   }

   // The last argument is TRUE from here on. The call succeeds with a VM that reports back and
   // gives -7 with a quiet one, so it depends on hearing from the VM. The table above passed
   // FALSE.
   ASSERT_TRUE(Connect({ kOn }, 300)) << LastError();
   EXPECT_TRUE(Tiller_VMCommit(vm, "disk0.rydk", 0, FALSE, TRUE)) << LastError();
   EXPECT_TRUE(Tiller_VMAddRedo(vm, "disk1.rydk")) << LastError();
   EXPECT_NE(Synced().find("RYX_AddRedo disk1.rydk\n"), std::string::npos);
   ASSERT_TRUE(Connect({ kOn, "quiet" }, 200)) << LastError();
   EXPECT_FALSE(Tiller_VMCommit(vm, "disk0.rydk", 0, FALSE, TRUE));
   EXPECT_EQ(Code(), -7);
   ASSERT_TRUE(Connect({ kOn, "prodversion 1.0.0" })) << LastError();
   EXPECT_FALSE(Tiller_VMAddRedo(vm, "disk1.rydk"));
   EXPECT_EQ(LastError(), "Version mismatch: The requested operation (\"add_redo\") could not be "
                          "completed because it is not supported for Qarsen HBZ Server 1.0.0\n");
}

TEST_F(VMTest, WhoAndSessionQueries)
{
   ASSERT_TRUE(Connect({ kOn, "who 3 alice - carol", "resumed 1", "lastactive 77" }))
      << LastError();
   char **who = Tiller_VMWho(vm);
   ASSERT_NE(who, nullptr) << LastError();
   std::vector<std::string> got;
   // The list is a null-terminated array of separately allocated strings, and the caller frees the
   // strings and the array. The count comes first as text, and the "-" of the script arrives as an
   // empty name, keeping its place.
   for (char **w = who; *w != nullptr; w++) {
      got.push_back(*w);
      free(*w);
   }
   free(who);
   EXPECT_EQ(got, (std::vector<std::string>{ "3", "alice", "", "carol" }));
   Bool resumed = FALSE;
   EXPECT_TRUE(Tiller_VMGetResumedSession(vm, &resumed)) << LastError();
   EXPECT_TRUE(resumed);
   EXPECT_EQ(Get("Status.resume.repeatable.resumed_session"), "true");
   EXPECT_EQ(Get("Status.resume.repeatable.other"), "(null)");
   int active = 0;
   EXPECT_TRUE(Tiller_VMToolsLastActive(vm, &active)) << LastError();
   EXPECT_EQ(active, 77);

   ASSERT_TRUE(Connect({ kOn, "resumed none" }, 200)) << LastError();
   // No answer within the time-out gives -7. The older VM below gives -17 instead, and is not sent
   // the question at all.
   EXPECT_FALSE(Tiller_VMGetResumedSession(vm, &resumed));
   EXPECT_EQ(Code(), -7);

   ASSERT_TRUE(Connect({ "version 6.20", kOn })) << LastError();
   EXPECT_FALSE(Tiller_VMGetResumedSession(vm, &resumed));
   EXPECT_EQ(Code(), -17);
   EXPECT_FALSE(Tiller_VMToolsLastActive(vm, &active));
   EXPECT_EQ(Code(), -17);
   EXPECT_FALSE(Has("VUI_GetResumedSession"));
   EXPECT_FALSE(Has("Tools_LastActive"));
}

/* A VM's state holding the question bit is no question: the bit is the handle's own. */
TEST_F(VMTest, TheQuestionBitIsTheHandlesOwn)
{
   // 1872 is 0x750 and shares no bit with 0x1000000, so the VM sends 0x1000750. The handle must
   // drop the high bit: otherwise the power would read "stuck" with no question to answer.
   ASSERT_TRUE(Connect({ "state 0 " + std::to_string(1872 | 0x1000000) })) << LastError();
   EXPECT_EQ(Get("Status.power"), "on");
   EXPECT_EQ(Get("Status.question.current"), "(null)");
}

TEST_F(VMTest, KeyGrammar)
{
   // One VM supplies a value for each kind of key. Its open dialog makes the power read "stuck",
   // while the guest state still reads "running".
   ASSERT_TRUE(Connect({ kOn, "fullpath /vms/a/a.ryx", "var memsize 512", "capabilities 12",
                         "clients 3", "vmid 9", "pid 4242", "username alice", "toolsbits 5",
                         "stat vm.heartbeat 41", "devices cdrom0 floppy0", "device cdrom0",
                         "at 0 dialog 0 3 8 Disk gone|Retry|Abort" }))
      << LastError();
   // Many rows sit next to a valid key: one letter too many, a missing last part, an empty or
   // non-numeric question number, or the number of a question that does not exist. A lookup that
   // accepted a mere prefix would fail on "Status.capabilitiesX".
   const struct {
      const char *key;
      const char *value;   /* "(null)": invalid, -10 */
   } rows[] = {
      { "Config.filename", "/vms/a/a.ryx" },
      { "Config.memsize", "512" },
      { "Config.nosuch", "(null)" },
      { "Status.power", "stuck" },
      { "Status.username", "alice" },
      { "Status.version", "Qarsen HBZ Server (Pyrnu) Version 1.5.0 build-1234 Build build-1234" },
      { "Status.capabilities", "12" },
      { "Status.capabilitiesX", "(null)" },
      { "Status.remoteConnections", "(null)" },
      { "Status.remoteConnections.number", "3" },
      { "Status.remoteConnections.numbers", "(null)" },
      { "Status.devices", "cdrom0 floppy0" },
      { "Status.stats.vm.heartbeat", "41" },
      { "Status.stats.vm.nosuch", "(null)" },
      { "Status.id", "9" },
      { "Status.pid", "4242" },
      { "Status.guest.state", "running" },
      { "Status.guest.tools.seen", "1" },
      { "Status.guest.tools.softPowerCapable", "1" },
      { "Status.guest.tools.softPowerPending", "0" },
      { "Status.guest.tools.other", "(null)" },
      { "Status.question.current", "8" },
      { "Status.question.8.text", "Disk gone" },
      { "Status.question.8.choices.number", "2" },
      { "Status.question.8.choices.0", "Retry" },
      { "Status.question.8.choices.2", "(null)" },
      { "Status.question.8.", "(null)" },
      { "Status.question.8.other", "(null)" },
      { "Status.question..text", "(null)" },
      { "Status.question.9.text", "(null)" },
      { "Status.question.x8.text", "(null)" },
      { "Status.nosuch", "(null)" },
      { "Other.key", "(null)" },
      { "Config", "(null)" },
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Get(r.key), r.value) << r.key;
      EXPECT_EQ(Code(), strcmp(r.value, "(null)") == 0 ? -10 : 0) << r.key;
   }
   int v = 0;
   EXPECT_TRUE(Tiller_VMGetHeartbeat(vm, &v));
   EXPECT_EQ(v, 41);
   EXPECT_TRUE(Tiller_VMGetCapabilities(vm, &v));
   EXPECT_EQ(v, 12);
   // The number 4 goes with the "stuck" state the table found, since the dialog is still
   // unanswered.
   EXPECT_TRUE(Tiller_VMGetExecutionState(vm, &v));
   EXPECT_EQ(v, 4);
   // The script has a heartbeat statistic but none for the uptime, so this fails like any other
   // unknown statistic.
   EXPECT_FALSE(Tiller_VMGetUptime(vm, &v));
   EXPECT_EQ(Code(), -10);
   TillerVMInfoPair *info = Tiller_VMInfo(vm);
   ASSERT_NE(info, nullptr) << LastError();
   EXPECT_STREQ(info[0].name, "Config.filename");
   EXPECT_STREQ(info[0].value, "/vms/a/a.ryx");
   // A pair can have a name but no value, so the end of the list is known by a null name, here at
   // index 4. Both strings of a pair and the array are the caller's to free; freeing the null
   // value does nothing.
   EXPECT_EQ(info[1].value, nullptr);
   EXPECT_EQ(info[4].name, nullptr);
   for (int i = 0; i < 4; i++) {
      free(info[i].name);
      free(info[i].value);
   }
   free(info);
   // This general setter takes "Resource." keys but not "Config." ones, which go through
   // Tiller_VMSetConfig().
   EXPECT_FALSE(Tiller_VMSetAsString(vm, "Config.memsize", "256"));
   EXPECT_EQ(Code(), -10);

   /* Older VMs. */
   ASSERT_TRUE(Connect({ "version 6.20", kOn, "prodversion 1.0.0 build-77", "platform 2" }))
      << LastError();
   EXPECT_EQ(Get("Status.pid"), "(null)");
   EXPECT_EQ(Get("Status.version"), "Qarsen HBZ Server (Win32) Version 1.0.0 build-77 Build build-1234");
   // The same product version yields a different last part: version 6.20 still reports build-1234
   // separately, while for 4.2 the build is the one contained in the product version, build-77.
   ASSERT_TRUE(Connect({ "version 4.2", kOn, "prodversion 1.0.0 build-77" })) << LastError();
   EXPECT_EQ(Get("Status.version"), "Qarsen HBZ Server (Pyrnu) Version 1.0.0 build-77 Build build-77");

   Tiller_VMDestroy(vm);
   vm = Tiller_VMNewEx();
   EXPECT_FALSE(Tiller_VMGetHeartbeat(vm, &v));
   EXPECT_EQ(Code(), -5);
}

TEST_F(VMTest, ConfigurationWritesNeedWriteAccess)
{
   ASSERT_TRUE(Connect({ kOn, "deny 2" })) << LastError();
   // Three ways to write, all refused. The record is searched for both message names, since
   // configuration and guestinfo use different ones.
   EXPECT_FALSE(Tiller_VMSetConfig(vm, "memsize", "256"));
   EXPECT_EQ(LastError(), "Permission denied: You need write permission in order to set config "
                          "variables");
   EXPECT_FALSE(Tiller_VMSetGuestInfo(vm, "color", "blue"));
   EXPECT_EQ(LastError(), "Permission denied: You need write permission in order to set guestinfo "
                          "variables");
   EXPECT_FALSE(Tiller_VMSaveConfig(vm));
   EXPECT_EQ(Code(), -4);
   std::string rec = Synced();
   EXPECT_EQ(rec.find("RYX_SetConfigChanges"), std::string::npos);
   EXPECT_EQ(rec.find("ConfigDB_SetFromString"), std::string::npos);

   ASSERT_TRUE(Connect({ kOn, "generation 4", "var guestinfo.color red" })) << LastError();
   // The list ends with a null pointer. The same name appears twice, and just the later value may
   // reach the VM; the scripted generation, 4, is sent along with the changes.
   char *lines[] = { (char *)"memsize=256", (char *)"displayName=a", (char *)"memsize=512",
                     nullptr };
   EXPECT_TRUE(Tiller_VMSetConfigChanges(vm, lines)) << LastError();
   std::string changes = Synced();
   EXPECT_NE(changes.find("RYX_SetConfigChanges 4 "), std::string::npos) << changes;
   EXPECT_NE(changes.find(" memsize=512"), std::string::npos) << "the later line wins";
   EXPECT_EQ(changes.find("memsize=256"), std::string::npos) << changes;
   EXPECT_TRUE(Tiller_VMSetGuestInfo(vm, "color", "blue")) << LastError();
   EXPECT_NE(Synced().find("ConfigDB_SetFromString guestinfo.color=blue 1\n"), std::string::npos);
   // Reads the value back after the write, replacing the scripted "red". The string belongs to the
   // caller.
   char *color = Tiller_VMGetGuestInfo(vm, "color");
   EXPECT_STREQ(color, "blue");
   Tiller_Free(color);
   EXPECT_FALSE(Tiller_VMSetGuestInfo(vm, nullptr, "x"));
   EXPECT_EQ(Code(), -3);

   /* Before version 9 guestinfo is a configuration change. */
   ASSERT_TRUE(Connect({ "version 8.10", kOn })) << LastError();
   EXPECT_TRUE(Tiller_VMSetGuestInfo(vm, "color", "green")) << LastError();
   EXPECT_NE(Synced().find("guestinfo.color=green"),
             std::string::npos);
}

TEST_F(VMTest, ResourcesAreTheServersValues)
{
   Script({ kOn });
   // Replaces the services Script() has just set up, so that "server" is there to hold the
   // resource values. Connect() would call Script() again and undo this, hence the handle is made
   // by hand.
   TillerServe({ { "control", kStub }, { "server", "tests/peers/qserverdStub" } },
               { "--record", tmp / "server", "--value", "a.ryx:Resource.cpu=3" });
   vm = Tiller_VMNewEx();
   cp = Tiller_ConnectParamsNew(nullptr, 0, "alice", "secret");
   ASSERT_TRUE(Tiller_VMConnectEx(vm, cp, "a.ryx", FALSE)) << LastError();
   EXPECT_EQ(Get("Resource.cpu"), "3");
   char *cpu = Tiller_VMGetResource(vm, "cpu");
   EXPECT_STREQ(cpu, "3");
   Tiller_Free(cpu);
   EXPECT_TRUE(Tiller_VMSetResource(vm, "cpu", "4")) << LastError();
   // The same kind of write through the general setter, where the "Resource." prefix selects the
   // server as the place to store it.
   EXPECT_TRUE(Tiller_VMSetAsString(vm, "Resource.memory", "512")) << LastError();
   EXPECT_EQ(Get("Resource.nosuch"), "(null)");
   EXPECT_EQ(Code(), -10);
   EXPECT_FALSE(Tiller_VMSetResource(vm, nullptr, "1"));
   EXPECT_EQ(Code(), -3);
   /* Each request has a daemon connection of its own: the record shows the writes. */
   std::string sent = peers::ReadFile(tmp / "server");
   EXPECT_NE(sent.find("Set a.ryx Resource.cpu=4\n"), std::string::npos) << sent;
   EXPECT_NE(sent.find("Set a.ryx Resource.memory=512\n"), std::string::npos) << sent;
}

TEST_F(VMTest, ReloadAndSave)
{
   ASSERT_TRUE(Connect({ kOff, "fullpath /vms/a/a.ryx" })) << LastError();
   EXPECT_TRUE(Tiller_VMReloadConfig(vm)) << LastError();
   EXPECT_TRUE(Tiller_VMSaveConfig(vm)) << LastError();
   EXPECT_NE(Synced().find("Main_SaveConfig (null) 0"), std::string::npos);
   // The reload above succeeded without doing anything, as the VM did not report its file as
   // modified.
   EXPECT_FALSE(Has("Main_OpenConfig /vms/a/a.ryx 0")) << "an unchanged file is not reloaded";

   // With the file modified on disk, the reload makes the VM open it by its full path. The save is
   // then refused so as not to overwrite the changed file.
   ASSERT_TRUE(Connect({ kOff, "fullpath /vms/a/a.ryx", "modified 1" })) << LastError();
   EXPECT_TRUE(Tiller_VMReloadConfig(vm)) << LastError();
   EXPECT_NE(Synced().find("Main_OpenConfig /vms/a/a.ryx 0"),
             std::string::npos);
   EXPECT_FALSE(Tiller_VMSaveConfig(vm));
   EXPECT_EQ(LastError(), "Invalid operation for virtual machine's current state: The virtual "
                          "machine's config file was changed.");

   // The file is modified here too, so it is the power state alone that stops this reload.
   ASSERT_TRUE(Connect({ kOn, "modified 1" })) << LastError();
   EXPECT_FALSE(Tiller_VMReloadConfig(vm));
   EXPECT_EQ(LastError(), "Invalid operation for virtual machine's current state: The virtual "
                          "machine must be \"off\" in order to reload the configuration file.");
}

}  // namespace tillerVMTest

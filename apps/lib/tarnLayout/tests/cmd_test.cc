/*
 * Commands against the scripted server.
 */
#include "tarnLayoutTest.h"

namespace rpctest {
namespace {

// The alias gives these tests a suite name of their own on the shared fixture. Most of them script
// the server, connect a Recorder before Invoke (which emits sentSignal itself), let the handle go
// at the end of a block, pump the loop until "completed" and compare the whole event list, so a
// missing, doubled or misplaced signal fails.
typedef RpcTest CmdTest;

// The array as the console addresses it; the server's script calls take kVmCmds instead.
const char kVmCmdArray[] = "/vm/#1/cmd/##/";

TEST_F(CmdTest, OneProgressPerUpdateThenDoneAndCompleted)
{
   server->ScriptCommands(kVmCmds, peers::Script().ProgressUnset().Progress(10).Progress(60).Done(
                                      {{"snapshotUID/", "7"}}));
   Recorder rec;
   int uid = 0;
   std::string entry;
   {
      // The inner block ends the life of c before the loop is pumped, so from then on only the
      // manager's pending list keeps the command alive until its answer.
      Cmd c = mgr->NewCmd(kVmCmdArray, "createSnapshot");
      c.In("displayName/") = std::string("first");
      c.In("saveDeviceState/") = true;
      rec.WatchCmd(c);
      c->doneSignal.connect([&uid](Cmd d) { uid = d.Out("snapshotUID/"); });
      c->Invoke();
      // Copied now, because c is gone when the path is looked up after completion.
      entry = c->GetPath();
      /* The server answers from the loop, never inside the commit. */
      EXPECT_EQ(rec.events, (Events{"sent"}));
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   /* The declared default comes first, before the server set a percentage. */
   EXPECT_EQ(rec.events, (Events{"sent", "progress -1", "progress 10", "progress 60", "done", "completed"}));
   EXPECT_EQ(uid, 7);
   // An ASSERT, since the next line indexes the first element.
   ASSERT_EQ(server->Seen().size(), 1u);
   const peers::SeenOp &seen = server->Seen()[0];
   EXPECT_EQ(seen.op, "createSnapshot");
   /* Name and inputs came in one commit. */
   EXPECT_EQ(seen.values.at("op/createSnapshot/in/displayName/"), "first");
   // The bool input true arrives as the text "1".
   EXPECT_EQ(seen.values.at("op/createSnapshot/in/saveDeviceState/"), "1");
   EXPECT_EQ(mgr->GetNumPendingCmds(), 0u);

   /* The entry is gone on both sides, and its old path is not watched any more. */
   server->PumpIdle();
   EXPECT_FALSE(ConsoleHas(entry)) << log.Text();
   EXPECT_FALSE(server->IsSet(seen.entry));
   // A late write to the old status: were the watch still there, it would add events to the six
   // already recorded (sent, three times progress, done, completed).
   server->Set(seen.entry + "status/", "done");
   server->PumpIdle();
   EXPECT_EQ(rec.events.size(), 6u);
}

TEST_F(CmdTest, ServerErrorCarriesCodeAndText)
{
   // A code and text given by the server must come through unchanged; CancelThroughTheTree has the
   // case of an empty text, where the code's standard text is expected.
   server->ScriptCommands(kVmCmds, peers::Script().Progress(5).Error(5, "the disk is full"));
   Recorder rec;
   {
      Cmd c = mgr->NewCmd(kVmCmdArray, "beginCreateSnapshot");
      rec.WatchCmd(c);
      c->Invoke();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "progress 5", "error 5 the disk is full", "completed"}));
}

TEST_F(CmdTest, RemovedEntryLogsAndCancels)
{
   // Remove() takes the entry away while the command runs, which the client must report as a
   // cancellation and not wait for a further status.
   server->ScriptCommands(kVmCmds, peers::Script().Progress(20).Remove());
   Recorder rec;
   {
      Cmd c = mgr->NewCmd(kVmCmdArray, "beginCreateSnapshot");
      rec.WatchCmd(c);
      c->Invoke();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "progress 20", "error -48 Operation cancelled", "completed"}));
   EXPECT_EQ(log.Count("tarnLayout::rpc::CmdImpl::OnTarnStatus: status unset\n"), 1);
   // The entry is already gone when the command completes, and that must not produce a warning
   // about its removal.
   EXPECT_EQ(log.Count("CmdImpl::Completed: unset"), 0);
}

TEST_F(CmdTest, FailingCommitReportsBeforeInvokeReturns)
{
   // Commands are watched although none should arrive; this gives the check for an empty Seen()
   // below its meaning.
   server->WatchCommands(kVmCmds);
   server->Deny(TARN_ACTION_SET, kVmCmds);
   Recorder rec;
   std::string entry;
   {
      Cmd c = mgr->NewCmd(kVmCmdArray, "powerOn");
      c.In("softOption/") = std::string("soft");
      rec.WatchCmd(c);
      c->Invoke();
      // Compared inside the block and before any pumping, so all three events must come from
      // within Invoke.
      EXPECT_EQ(rec.events, (Events{"sent", "error -37 No permission to perform this operation", "completed"}));
      entry = c->GetPath();
   }
   EXPECT_EQ(mgr->GetNumPendingCmds(), 0u);
   server->PumpIdle();
   // Still three after pumping: the failure is not reported a second time from the loop.
   EXPECT_EQ(rec.events.size(), 3u);
   EXPECT_TRUE(server->Seen().empty());
   EXPECT_FALSE(ConsoleHas(entry));
}

TEST_F(CmdTest, OperationWithoutInOrOut)
{
   server->ScriptCommands(kVmCmds, peers::Script().Done());
   Recorder rec;
   {
      Cmd c = mgr->NewCmd(kVmCmdArray, "cancelCreateSnapshot");
      typedef tarn::ProxyContext (Cmd::*Access)(const std::string &) const;
      // The cast picks the overload taking a std::string, so both accessors can be run through one
      // loop.
      for (Access access : {static_cast<Access>(&Cmd::In), static_cast<Access>(&Cmd::Out)}) {
         try {
            (void)(c.*access)(std::string("x/"));
            ADD_FAILURE() << "no in/ or out/, yet a proxy";
         } catch (const tarn::Error &e) {
            EXPECT_EQ(e.GetCode(), TARN_E_INVALID_PATH);
         }
      }
      // The same command goes on after the two refusals, which shows that a failed In or Out does
      // not spoil it.
      rec.WatchCmd(c);
      c->Invoke();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "done", "completed"}));
   ASSERT_EQ(server->Seen().size(), 1u);
   EXPECT_EQ(server->Seen()[0].op, "cancelCreateSnapshot");
}

// A command enters the pending list only on sentSignal, so without Invoke the closing brace drops
// the last handle, and the input written before must go with it.
TEST_F(CmdTest, NeverInvokedNeverReachesTheServer)
{
   server->WatchCommands(kVmCmds);
   {
      Cmd c = mgr->NewCmd(kVmCmdArray, "powerOff");
      c.In("softOption/") = std::string("hard");
   }
   server->PumpIdle();
   EXPECT_TRUE(server->Seen().empty());
   EXPECT_EQ(mgr->GetNumPendingCmds(), 0u);
}

TEST_F(CmdTest, CancelThroughTheTree)
{
   server->ScriptCommands(kVmCmds, peers::Script().AllowCancel(true).Progress(5).AwaitCancel().Error(
                                      TARN_E_CANCELLED, ""));
   Recorder rec;
   // Starts as true so that the check for false below proves that AllowCancel, asked before
   // Invoke, gave the answer.
   bool allowed = true;
   {
      Cmd c = mgr->NewCmd(kVmCmdArray, "beginCreateSnapshot");
      rec.WatchCmd(c);
      allowed = c->AllowCancel();
      // Cancel is called from inside a progress slot; the script waits for it in AwaitCancel, so
      // without this slot the command would not end.
      c->progressSignal.connect([](Cmd p, int) {
         if (p->AllowCancel()) {
            p->Cancel();
         }
      });
      c->Invoke();
   }
   EXPECT_FALSE(allowed);
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "progress 5", "error -48 Operation cancelled", "completed"}));
   EXPECT_EQ(server->Seen()[0].values.count("cancel/"), 0u);
}

/* A done slot that throws ends the command with an error, once; so does one throwing another exception. */
TEST_F(CmdTest, ThrowingDoneSlotEndsWithErrorOnce)
{
   struct Case {
      std::function<void()> thrower;
      std::string error;
   };
   // A tarn::Error keeps its own code, here -43, while any other exception becomes a text-only
   // error with code -1; both go through Guarded.
   const Case cases[] = {
      {[] { throw tarn::Error(TARN_E_BAD_STATE); }, "error -43 Operation inconsistent with current state"},
      {[] { throw std::runtime_error("no such host"); }, "error -1 no such host"},
   };
   for (const Case &k : cases) {
      server->ScriptCommands(kVmCmds, peers::Script().Done());
      Recorder rec;
      {
         Cmd c = mgr->NewCmd(kVmCmdArray, "beginCreateSnapshot");
         rec.WatchCmd(c);
         auto thrower = k.thrower;
         // Connected after the Recorder's slots: slots run in the order of connection, so "done"
         // is recorded before this one throws.
         c->doneSignal.connect([thrower](Cmd) { thrower(); });
         c->Invoke();
      }
      ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
      EXPECT_EQ(rec.events, (Events{"sent", "done", k.error, "completed"}));
   }
   EXPECT_EQ(mgr->GetNumPendingCmds(), 0u);
}

/* Outside the protocol: a status that names neither progress nor an end. */
TEST_F(CmdTest, UnknownStatusFailsNamingTheText)
{
   // DecodeStatus compares whole strings, so this text matches neither progress nor "done" and
   // ends in the failure branch.
   server->ScriptCommands(kTestCmds, peers::Script().Status("inProgres"));
   Recorder rec;
   {
      Cmd c = mgr->NewCmd("/test/cmd/#/", "ping");
      rec.WatchCmd(c);
      c->Invoke();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   ASSERT_EQ(rec.errors.size(), 1u);
   EXPECT_EQ(rec.errors[0].GetCode(), -1);
   // The quotes belong to the searched text because UnknownStatus puts them around the status.
   EXPECT_NE(std::string(rec.errors[0].what()).find("'inProgres'"), std::string::npos) << rec.errors[0].what();
   EXPECT_EQ(rec.events.back(), "completed");
}

TEST_F(CmdTest, FailedRemovalIsLoggedAndStillCompletes)
{
   server->ScriptCommands(kTestCmds, peers::Script().Done({{"pong/", "back"}}));
   Recorder rec;
   std::string pong;
   std::string entry;
   {
      Cmd c = mgr->NewCmd("/test/cmd/#/", "ping");
      rec.WatchCmd(c);
      // The conversion is spelled out because the proxy converts to other types as well, such as
      // int in the first test, which can make a plain assignment to a string ambiguous.
      c->doneSignal.connect([&pong](Cmd d) { pong = d.Out("pong/").operator std::string(); });
      c->Invoke();
      entry = c->GetPath();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "done", "completed"}));
   EXPECT_EQ(pong, "back");
   // Removing the entry fails here with -16, which is logged once with the path but neither
   // becomes an error event nor holds up "completed".
   EXPECT_EQ(log.Count("tarnLayout::rpc::CmdImpl::Completed: unset of " + entry + " failed: -16 Invalid path\n"), 1)
      << log.Text();
   EXPECT_EQ(mgr->GetNumPendingCmds(), 0u);
}

// Without the leading slash the path is refused while the command is being made, so NewCmd throws
// before Track and nothing is left pending.
TEST_F(CmdTest, RelativeArrayPathIsRefused)
{
   try {
      (void)mgr->NewCmd("vm/#1/cmd/##/", "powerOn");
      ADD_FAILURE() << "a relative array path was taken";
   } catch (const tarn::Error &e) {
      EXPECT_EQ(e.GetCode(), TARN_E_INVALID_PATH);
   }
   EXPECT_EQ(mgr->GetNumPendingCmds(), 0u);
}

}  // namespace
}  // namespace rpctest

/*
 * The progress dialog that follows a host command, over the scripted
 * server's disk commands: Cancel usable only as allowCancel/ says, a press
 * written once and freezing the dialog, the dialog gone at done or error,
 * reports for a dialog destroyed elsewhere harmless, commands independent.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hostTest.h"
#include "cui/progressTracker.h"
#include "tarnLayout/rpcMgr.h"

namespace {

const char kTrackedCmds[] = "/host2/#1/util/disk/cmd/";

/* What the dialog showed at each progress report, read after the tracker handled it. */
struct ProgressSeen : sigc::trackable {
   std::vector<std::pair<int, bool>> reports;   /* (percent shown, cancellable) */
   peers::RecordedDlg *dlg = nullptr;

   void On(tarnLayout::rpc::Cmd, int)
   {
      if (dlg != nullptr) {
         reports.push_back({dlg->progress, dlg->cancellable});
      }
   }
};

struct ProgressTrackerTest : hosttest::HostWorld {
   peers::RecordingDlgMgr dlgs;
   cui::ProgressTracker tracker{&dlgs};

   tarnLayout::rpc::Cmd NewCmd() { return cui::GetRpcMgr()->NewCmd(std::string(kTrackedCmds) + "##/", "createDisk"); }

   /* The server's entry of the i-th command it saw. */
   std::string EntryOf(size_t i)
   {
      return i < server->Seen().size() ? server->Seen()[i].entry : std::string();
   }
};

TEST_F(ProgressTrackerTest, CancelFollowsAllowCancelAndAPressIsWrittenOnceAndFreezes)
{
   server->ScriptCommands(kTrackedCmds, peers::Script()
                                           .Progress(10)
                                           .AllowCancel(true)
                                           .Progress(20)
                                           .AwaitCancel()
                                           .Progress(30)
                                           .AwaitCancel()
                                           .Done());
   tarnLayout::rpc::Cmd cmd = NewCmd();
   tracker.Start(cmd, "Creating Disk...");
   ASSERT_EQ(dlgs.Count(), 1u);
   ProgressSeen seen;
   seen.dlg = dlgs.Get(0);
   EXPECT_EQ(seen.dlg->kind, peers::RecordedDlg::PROGRESS);
   EXPECT_EQ(seen.dlg->text, "Creating Disk...");
   EXPECT_FALSE(seen.dlg->cancellable);
   cmd->progressSignal.connect(sigc::mem_fun(seen, &ProgressSeen::On));
   bool done = false;
   cmd->doneSignal.connect([&done](tarnLayout::rpc::Cmd) { done = true; });
   cmd->Invoke();

   ASSERT_TRUE(PumpUntil([&] { return seen.reports.size() == 2; }));
   EXPECT_EQ(seen.reports[0], std::make_pair(10, false)) << "allowCancel/ still false";
   EXPECT_EQ(seen.reports[1], std::make_pair(20, true));

   EXPECT_EQ(dlgs.Answer(seen.dlg), cui::Dlg::BUSY);
   EXPECT_TRUE(dlgs.IsOpen(0));
   EXPECT_FALSE(seen.dlg->cancellable);
   ASSERT_TRUE(PumpUntil([&] { return seen.reports.size() == 3; }));
   EXPECT_EQ(seen.reports[2], std::make_pair(30, false)) << "frozen although the server allows a cancel";

   /* The server takes the cancel back; a second press must not write it again. */
   std::string entry = EntryOf(0);
   server->Set(entry + "cancel/", "0");
   ASSERT_TRUE(server->PumpIdle());
   EXPECT_EQ(dlgs.Answer(seen.dlg), cui::Dlg::BUSY);
   ASSERT_TRUE(server->PumpIdle());
   EXPECT_EQ(server->Get(entry + "cancel/"), "0");
   EXPECT_TRUE(dlgs.IsOpen(0));
   EXPECT_FALSE(done);

   server->Set(entry + "cancel/", "1");   /* lets the script end the command */
   ASSERT_TRUE(PumpUntil([&] { return done; }));
   EXPECT_FALSE(dlgs.IsOpen(0));
   EXPECT_EQ(tracker.GetNumEntries(), 0u);
}

TEST_F(ProgressTrackerTest, DoneAndErrorCloseOnlyTheirOwnDialogAndLateReportsAreHarmless)
{
   /* a: done without a single report; b: its dialog destroyed elsewhere, then reports and fails; c: fails at a cancel. */
   server->ScriptCommands(kTrackedCmds, peers::Script().Done());
   server->ScriptCommands(kTrackedCmds, peers::Script().Progress(40).AwaitCancel().Progress(50).Error(-5, "disk full"));
   server->ScriptCommands(kTrackedCmds, peers::Script().Progress(25).AwaitCancel().Error(-1, "cancelled"));
   tarnLayout::rpc::Cmd a = NewCmd(), b = NewCmd(), c = NewCmd();
   tracker.Start(a, "a");
   tracker.Start(b, "b");
   tracker.Start(c, "c");
   ASSERT_EQ(dlgs.Count(), 3u);
   ASSERT_EQ(tracker.GetNumEntries(), 3u);
   delete static_cast<cui::DlgProgress *>(dlgs.Get(1));   /* b's window went */
   int ended = 0;
   for (tarnLayout::rpc::Cmd *cmd : {&a, &b, &c}) {
      (*cmd)->completedSignal.connect([&ended](tarnLayout::rpc::Cmd) { ended++; });
      (*cmd)->Invoke();
   }

   ASSERT_TRUE(PumpUntil([&] { return !dlgs.IsOpen(0) && dlgs.Get(2)->progress == 25; }));
   EXPECT_TRUE(dlgs.IsOpen(2)) << "a's end leaves c's dialog";
   EXPECT_EQ(tracker.GetNumEntries(), 1u) << "a's end clears b's vanished entry as well";

   server->Set(EntryOf(1) + "cancel/", "1");   /* b reports again, for no dialog, and fails */
   ASSERT_TRUE(PumpUntil([&] { return ended == 2; }));
   EXPECT_TRUE(dlgs.IsOpen(2));

   EXPECT_EQ(dlgs.Answer(dlgs.Get(2)), cui::Dlg::BUSY);
   ASSERT_TRUE(PumpUntil([&] { return ended == 3; }));
   EXPECT_EQ(dlgs.OpenCount(), 0u);
   EXPECT_EQ(tracker.GetNumEntries(), 0u);
}

TEST_F(ProgressTrackerTest, WithoutADialogManagerNothingIsShown)
{
   server->ScriptCommands(kTrackedCmds, peers::Script().Progress(10).Done());
   cui::ProgressTracker none(nullptr);
   tarnLayout::rpc::Cmd cmd = NewCmd();
   none.Start(cmd, "x");
   bool done = false;
   cmd->doneSignal.connect([&done](tarnLayout::rpc::Cmd) { done = true; });
   cmd->Invoke();
   ASSERT_TRUE(PumpUntil([&] { return done; }));
   EXPECT_EQ(none.GetNumEntries(), 0u);

   /* A new target takes the next command's dialog. */
   none.SetTarget(&dlgs);
   server->ScriptCommands(kTrackedCmds, peers::Script().Done());
   tarnLayout::rpc::Cmd next = NewCmd();
   none.Start(next, "y");
   EXPECT_EQ(dlgs.Count(), 1u);
   next->Invoke();
   ASSERT_TRUE(PumpUntil([&] { return !dlgs.IsOpen(0); }));
}

}  // namespace

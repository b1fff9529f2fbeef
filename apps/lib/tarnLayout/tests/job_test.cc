/*
 * Jobs against the scripted server: the VM's screen capture and upgrade
 * arrays, and the tests' own array with inputs and results.
 */
#include "tarnLayoutTest.h"

namespace rpctest {
namespace {

typedef RpcTest JobTest;

const char kCaptures[] = "/vm/#1/mks/captureScreenJob/";
const char kUpgrades[] = "/vm/#1/ryx/upgradeJob/";

TEST_F(JobTest, InputsAreInTheTreeBeforeRun)
{
   server->ScriptJobs(kCaptures, peers::Script().Progress(10).Progress(90).Done());
   Recorder rec;
   Job j = mgr->NewJob(std::string(kCaptures) + "#/");
   j.In("fileName/") = std::string("/tmp/shot.png");
   j.In("imageType/") = std::string("bmp");
   rec.WatchJob(j);
   server->PumpIdle();
   /* Written at once, not yet started. */
   EXPECT_EQ(server->Get(j->GetPath() + "in/fileName/"), "/tmp/shot.png");
   EXPECT_EQ(server->Get(j->GetPath() + "in/imageType/"), "bmp");
   EXPECT_TRUE(server->Seen().empty());
   EXPECT_EQ(mgr->GetNumPendingJobs(), 0u);

   j->Run();
   EXPECT_EQ(mgr->GetNumPendingJobs(), 1u);
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "progress 10", "progress 90", "done", "completed"}));
   ASSERT_EQ(server->Seen().size(), 1u);
   EXPECT_EQ(server->Seen()[0].values.at("run/"), "1");
   EXPECT_EQ(mgr->GetNumPendingJobs(), 0u);
   server->PumpIdle();
   EXPECT_FALSE(server->IsSet(j->GetPath()));
   EXPECT_FALSE(ConsoleHas(j->GetPath()));
}

TEST_F(JobTest, ResultsAreReadInTheDoneSlot)
{
   server->ScriptJobs(kTestJobs, peers::Script().Done({{"y/", "result"}}));
   Recorder rec;
   std::string y;
   {
      Job j = mgr->NewJob(std::string(kTestJobs) + "#/");
      j.In("x/") = std::string("input");
      rec.WatchJob(j);
      j->doneSignal.connect([&y](Job d) { y = d.Out("y/").operator std::string(); });
      j->Run();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "done", "completed"}));
   EXPECT_EQ(y, "result");
   EXPECT_EQ(server->Seen()[0].values.at("in/x/"), "input");
}

/* How the server ends a job, and what the console makes of it. */
TEST_F(JobTest, ServersEnds)
{
   struct Case {
      peers::Script script;
      Events events;
   };
   const Case cases[] = {
      {peers::Script().Progress(40).Canceled(),
       {"sent", "progress 40", "error -48 Operation cancelled", "completed"}},
      {peers::Script().Error("y"), {"sent", "error -1 y", "completed"}},
      {peers::Script().Progress(5).Remove(), {"sent", "progress 5", "error -48 Operation cancelled", "completed"}},
   };
   for (const Case &c : cases) {
      server->ScriptJobs(kUpgrades, c.script);
      Recorder rec;
      Job j = mgr->NewJob(std::string(kUpgrades) + "#/");
      rec.WatchJob(j);
      j->Run();
      ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); })) << ::testing::PrintToString(rec.events);
      EXPECT_EQ(rec.events, c.events);
      server->PumpIdle();
      EXPECT_FALSE(server->IsSet(j->GetPath()));
   }
   EXPECT_EQ(log.Count("tarnLayout::rpc::JobImpl::OnTarnStatus: status unset\n"), 1);
}

TEST_F(JobTest, WithoutInOrOut)
{
   Job j = mgr->NewJob(std::string(kUpgrades) + "#/");
   EXPECT_THROW((void)j.In("x/"), tarn::Error);
   EXPECT_THROW((void)j.Out("x/"), tarn::Error);
   EXPECT_FALSE(j->AllowCancel());
}

TEST_F(JobTest, RefusedRemovalIsSilent)
{
   server->ScriptJobs(kUpgrades, peers::Script().Done());
   server->Deny(TARN_ACTION_UNSET, kUpgrades);
   Recorder rec;
   std::string entry;
   {
      Job j = mgr->NewJob(std::string(kUpgrades) + "#/");
      rec.WatchJob(j);
      j->Run();
      entry = j->GetPath();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "done", "completed"}));
   EXPECT_EQ(log.Count("JobImpl::Completed: unset"), 0) << log.Text();
   /* The owner kept it. */
   EXPECT_TRUE(server->IsSet(entry));
}

TEST_F(JobTest, FailingCommitReportsBeforeRunReturns)
{
   server->WatchJobs(kUpgrades);
   server->Deny(TARN_ACTION_SET, kUpgrades);
   Recorder rec;
   Job j = mgr->NewJob(std::string(kUpgrades) + "#/");
   rec.WatchJob(j);
   j->Run();
   EXPECT_EQ(rec.events, (Events{"sent", "error -37 No permission to perform this operation", "completed"}));
   EXPECT_EQ(mgr->GetNumPendingJobs(), 0u);
   server->PumpIdle();
   EXPECT_TRUE(server->Seen().empty());
}

TEST_F(JobTest, CancelThroughTheTree)
{
   server->ScriptJobs(kUpgrades, peers::Script().AllowCancel(true).Progress(50).AwaitCancel().Canceled());
   Recorder rec;
   {
      Job j = mgr->NewJob(std::string(kUpgrades) + "#/");
      rec.WatchJob(j);
      j->progressSignal.connect([](Job p, int) {
         if (p->AllowCancel()) {
            p->Cancel();
         }
      });
      j->Run();
   }
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   EXPECT_EQ(rec.events, (Events{"sent", "progress 50", "error -48 Operation cancelled", "completed"}));
}

}  // namespace
}  // namespace rpctest

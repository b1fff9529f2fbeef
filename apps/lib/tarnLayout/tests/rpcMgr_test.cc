/*
 * The RPC manager: what it keeps pending, and what it says when it goes.
 */
#include "tarnLayoutTest.h"

namespace rpctest {
namespace {

typedef RpcTest MgrTest;

const char kUpgradeArray[] = "/vm/#1/ryx/upgradeJob/#/";

/* Lines of the log that the manager's destructor wrote. */
std::vector<std::string>
MgrLines(const std::string &log)
{
   std::vector<std::string> lines;
   const std::string tag = "tarnLayout::rpc::Mgr::~Mgr: ";
   for (size_t p = log.find(tag); p != std::string::npos; p = log.find(tag, p + 1)) {
      lines.push_back(log.substr(p, log.find('\n', p) - p));
   }
   return lines;
}

TEST_F(MgrTest, DestructorCountsWhatIsPending)
{
   server->WatchCommands(kVmCmds);
   server->WatchJobs("/vm/#1/ryx/upgradeJob/");
   for (int i = 0; i < 3; i++) {
      mgr->NewCmd("/vm/#1/cmd/##/", "beginCreateSnapshot")->Invoke();
   }
   mgr->NewJob(kUpgradeArray)->Run();
   /* Made and dropped without being sent: never listed. */
   (void)mgr->NewCmd("/vm/#1/cmd/##/", "powerOn");
   server->PumpIdle();
   EXPECT_EQ(mgr->GetNumPendingCmds(), 3u);
   EXPECT_EQ(mgr->GetNumPendingReqs(), 0u);
   EXPECT_EQ(mgr->GetNumPendingJobs(), 1u);
   EXPECT_EQ(server->Seen().size(), 4u);
   mgr.reset();
   EXPECT_EQ(MgrLines(log.Text()), (std::vector<std::string>{"tarnLayout::rpc::Mgr::~Mgr: 3 cmds pending.",
                                                             "tarnLayout::rpc::Mgr::~Mgr: 1 jobs pending."}));
   /* The operations went with it; an answer now reaches nobody. */
   server->Set(server->Seen()[0].entry + "status/", "done");
   server->PumpIdle();
}

TEST_F(MgrTest, DatabaseRequestsCountAsRequests)
{
   Req r = mgr->NewDbReq(server->ConsoleCnxPath() + "type/sub/mountState/req/#/");
   std::string item = r["val/path/#/"].NewArrayIndex();
   r[item + "local/"] = std::string("/rmtDb/#1/info/");
   r[item + "remote/"] = std::string("/db/info/");
   r->Invoke();
   EXPECT_EQ(mgr->GetNumPendingReqs(), 1u);
   mgr.reset();
   EXPECT_EQ(MgrLines(log.Text()), (std::vector<std::string>{"tarnLayout::rpc::Mgr::~Mgr: 1 reqs pending."}));
   /* The caller's handle keeps it; its answer still comes. */
   bool done = false;
   r->doneSignal.connect([&done] { done = true; });
   ASSERT_TRUE(PumpUntil([&] { return done; }));
}

TEST_F(MgrTest, NothingPendingSaysNothing)
{
   server->ScriptCommands(kVmCmds, peers::Script().Done());
   Recorder rec;
   Cmd c = mgr->NewCmd("/vm/#1/cmd/##/", "beginCreateSnapshot");
   rec.WatchCmd(c);
   c->Invoke();
   ASSERT_TRUE(PumpUntil([&] { return rec.Completed(); }));
   mgr.reset();
   EXPECT_TRUE(MgrLines(log.Text()).empty());
}

/*
 * Many in flight, finishing in another order than they were sent: each
 * leaves the list once, kept alive by the list alone until then.
 */
TEST_F(MgrTest, OperationsLeaveInAnyOrder)
{
   const int n = 24;
   int completed = 0;
   for (int i = 0; i < n; i++) {
      peers::Script s;
      for (int k = 0; k < (n - i) % 4; k++) {
         s.Progress(k);
      }
      server->ScriptCommands(kVmCmds, s.Done());
      Cmd c = mgr->NewCmd("/vm/#1/cmd/##/", "beginCreateSnapshot");
      c->completedSignal.connect([&completed](Cmd) { completed++; });
      c->Invoke();
   }
   server->ScriptJobs("/vm/#1/ryx/upgradeJob/", peers::Script().Progress(1).Progress(2).Done());
   Job j = mgr->NewJob(kUpgradeArray);
   j->completedSignal.connect([&completed](Job) { completed++; });
   j->Run();
   EXPECT_EQ(mgr->GetNumPendingCmds(), (size_t)n);
   ASSERT_TRUE(PumpUntil([&] { return completed == n + 1; }));
   server->PumpIdle();
   EXPECT_EQ(completed, n + 1);
   EXPECT_EQ(mgr->GetNumPendingCmds(), 0u);
   EXPECT_EQ(mgr->GetNumPendingJobs(), 0u);
}

}  // namespace
}  // namespace rpctest

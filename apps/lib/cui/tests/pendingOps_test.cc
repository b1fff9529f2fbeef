/*
 * Each test leaves no operation pending in the console's RPC manager.  The
 * console, and with it the manager, lives as long as the process, and the
 * tests run several to a process: a command left waiting for a host that
 * is gone would be counted by the next test.  The check fails the test that
 * left it, whichever tests share its process.
 */
#include <vector>

#include "hostTest.h"

namespace {

struct PendingOpsCheck : ::testing::EmptyTestEventListener {
   std::vector<size_t> atStart;

   /* Commands, requests and jobs pending; none before the console is made. */
   static std::vector<size_t> Pending()
   {
      const std::unique_ptr<hosttest::Console> &console = hosttest::ConsoleSlot();
      if (!console || console->mgr == nullptr) {
         return {0, 0, 0};
      }
      const tarnLayout::rpc::Mgr *m = console->mgr;
      return {m->GetNumPendingCmds(), m->GetNumPendingReqs(), m->GetNumPendingJobs()};
   }

   void OnTestStart(const ::testing::TestInfo &) override { atStart = Pending(); }
   void OnTestEnd(const ::testing::TestInfo &) override
   {
      EXPECT_EQ(Pending(), atStart) << "operations (commands, requests, jobs) left pending";
   }
};

const bool kPendingOpsChecked =
   (::testing::UnitTest::GetInstance()->listeners().Append(new PendingOpsCheck), true);

}  // namespace

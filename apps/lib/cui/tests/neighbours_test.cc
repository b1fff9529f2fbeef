/*
 * Checks small models of the console that need no running VM. Team and its manager give fixed
 * answers and leave their callbacks uncalled, the progress tracker takes a new target, and the
 * movie recorder signals its stop in a set order. The last test, on a model tree, shows that a
 * message manager works on a context of its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cui/movieRecorder.h"
#include "cui/progressTracker.h"
#include "cui/team.h"

namespace {

TEST(TeamModelTest, FixedAnswersAndInertOperations)
{
   peers::RecordingDlgMgr dlgs;
   cui::Team *team = new cui::Team(nullptr, "/vms/a.rytm", &dlgs, false);
   EXPECT_FALSE(team->IsValid());
   EXPECT_EQ(team->GetDlgMgr(), &dlgs);
   EXPECT_TRUE(team->GetVMs().empty());
   EXPECT_TRUE(team->GetLanSegments().empty());
   EXPECT_EQ(team->GetCurrentVM(), nullptr);
   EXPECT_EQ(team->GetPowerState(), 1);
   EXPECT_EQ(team->GetPoweredOffState(), 0);
   EXPECT_EQ(team->GetHandle(), 0);
   EXPECT_EQ(team->GetDisplayName(), "");
   EXPECT_TRUE(team->IsIdle());
   EXPECT_TRUE(team->CanDelete());
   EXPECT_FALSE(team->CanDeleteCurrentVM());

   // Shared by all the callbacks below; it stays 0 because none of these operations reports back,
   // not even Delete.
   int called = 0;
   auto count = [&called]() { called++; };
   team->ChangePowerState(0, 0, count);
   team->PrepareMemberVM(nullptr, count, count);
   team->OnMemberPoweredOn(nullptr, count, count);
   team->Delete([&called](bool, const cui::Error &) { called++; });
   EXPECT_EQ(called, 0);
   EXPECT_EQ(dlgs.Count(), 0u);

   int destroyed = 0;
   team->destroyed.connect([&destroyed]() { destroyed++; });
   cui::TeamMgr mgr(&dlgs);
   EXPECT_EQ(mgr.FindTeamOfVM("/vm/#1/"), nullptr);
   EXPECT_EQ(mgr.FindTeam("/vms/a.rytm"), nullptr);
   // Takes the team made with new above, so team must not be used afterwards. The null call that
   // follows is accepted and adds no signal.
   mgr.DestroyTeam(team);
   mgr.DestroyTeam(nullptr);
   EXPECT_EQ(destroyed, 1);
}

/* The snapshot tree's own tests are in snapshotTree_test.cc, on a VM. */
TEST(TeamModelTest, TrackerAndRecorderAnswerCleanly)
{
   peers::RecordingDlgMgr dlgs;
   cui::ProgressTracker tracker(&dlgs);
   peers::RecordingDlgMgr other;
   tracker.SetTarget(&other);
   EXPECT_EQ(tracker.GetTarget(), &other);
   EXPECT_EQ(dlgs.Count(), 0u);

   cui::MovieRecorder rec("movie.avi", nullptr, 1, false);
   std::string order;
   rec.changed.connect([&order]() { order += "c"; });
   rec.stopped.connect([&order]() { order += "s"; });
   rec.Stop(cui::ErrorSlot());
   // Listeners to changed run before listeners to stopped, even for a recorder that was never
   // started here.
   EXPECT_EQ(order, "cs");
   EXPECT_EQ(rec.GetState(), cui::MovieRecorder::STOPPED);
}

}  // namespace

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cuiTest.h"
#include "cui/msgMgr.h"

namespace {

typedef cuitest::ModelTree MsgMgrTest;

TEST_F(MsgMgrTest, OwnContextOnTheMessagePath)
{
   peers::RecordingDlgMgr dlgs, other;
   std::string before = ctx->GetCurrentPath();
   cui::MsgMgr mgr(ctx, "/vm/#1/msg/", &dlgs);
   mgr.Start();
   // Compares the contexts themselves: were they one, setting the manager's path would move the
   // caller's current path too.
   EXPECT_NE(mgr.GetCtx().operator->(), ctx.operator->());
   EXPECT_EQ(mgr.GetCtx()->GetCurrentPath(), "/vm/#1/msg/");
   EXPECT_EQ(ctx->GetCurrentPath(), before);
   mgr.SetDlgMgr(&other);
   EXPECT_EQ(mgr.GetDlgMgr(), &other);
   EXPECT_EQ(dlgs.Count(), 0u);
}

}  // namespace

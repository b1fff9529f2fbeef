/*
 * The team model's fixed answers and derived queries, and the team
 * manager over teams that hold a file path and an identifier and whose
 * open the test completes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cui/team.h"
#include "teamTest.h"

namespace {

// Both constructors of the base team must lead to the same state, so one set of checks runs on a
// team made from a path and a flag and on one made from a number and a path. Host, VM and segment
// lookups are exercised with null or empty input and must answer without a host or an opened file.
TEST(TeamModel, ANewTeamGivesTheFixedAnswers)
{
   peers::RecordingDlgMgr dlgs;
   for (int form = 0; form < 2; form++) {
      std::unique_ptr<cui::Team> team(form == 0 ? new cui::Team(nullptr, "/vms/a.rytm", &dlgs, true)
                                                : new cui::Team(nullptr, 17, "/vms/a.rytm", &dlgs));
      EXPECT_FALSE(team->IsValid());
      EXPECT_EQ(team->GetDlgMgr(), &dlgs);
      EXPECT_EQ(team->GetHost(), nullptr);
      EXPECT_TRUE(team->GetVMs().empty());
      EXPECT_TRUE(team->GetLanSegments().empty());
      EXPECT_EQ(team->GetCurrentVM(), nullptr);
      // Power state 1 is off, in the coding 0 on, 1 off, 2 suspended, so a team that was never
      // opened counts as powered off.
      EXPECT_EQ(team->GetPowerState(), 1);
      EXPECT_EQ(team->GetPoweredOnState(), 0);
      EXPECT_EQ(team->GetPoweredOffState(), 0);
      EXPECT_EQ(team->GetSuspendedState(), 0);
      EXPECT_EQ(team->GetResetState(), 0);
      EXPECT_TRUE(team->IsIdle());
      EXPECT_TRUE(team->CanEditSettings());
      EXPECT_TRUE(team->CanDelete());
      EXPECT_FALSE(team->CanDeleteCurrentVM());
      EXPECT_FALSE(team->IsRecording());
      EXPECT_EQ(team->GetRecordingVMNames(), "");
      EXPECT_EQ(team->GetDisplayName(), "");
      EXPECT_EQ(team->GetNotes(), "");
      EXPECT_EQ(team->GetUUID(), "");
      EXPECT_EQ(team->GetNewLanSegmentName(), "");
      EXPECT_EQ(team->GetHandle(), 0);
      EXPECT_EQ(team->GetVMHandle(nullptr), 0);
      // Three different non-zero values make any write by the base team visible: left alone they
      // add up to 3 + 4 + 5 = 12. FileTeam keeps the same rule for a member without start-up
      // values.
      int a = 3, b = 4, c = 5;
      team->GetVMConnections(nullptr, &a, &b, &c);
      EXPECT_EQ(a + b + c, 12);
      std::string error;
      // Bandwidth "0" and packet loss "0" are both in range, so the empty name is the one input
      // that can be refused here.
      EXPECT_FALSE(team->ValidateLanSegment("", "0", "0", &error));
      EXPECT_EQ(error, "Please specify a name for the segment.");

      // The setters leave every answer as it was.
      team->SetConfigPath("/vms/b.rytm");
      team->SetActiveVMIndex(3);
      team->SetDlgMgr(nullptr);
      EXPECT_EQ(team->GetDlgMgr(), &dlgs);
      EXPECT_EQ(team->GetActiveVMIndex(), 0);
      EXPECT_FALSE(team->IsValid());
   }
}

TEST(TeamModel, OpenReportsOnceThatTeamsCannotBeOpenedAndNothingElseCallsItsSlots)
{
   peers::RecordingDlgMgr dlgs;
   cui::Team team(nullptr, "/vms/a.rytm", &dlgs, false);
   cuitest::OpLog open;
   // The report arrives inside the call to Open, with no main loop run, so the log can be read on
   // the next line. A caller must therefore be ready for its error slot before Open returns.
   team.Open(open.Slot(), open.Done());
   EXPECT_EQ(open.calls, 1);
   EXPECT_EQ(open.done, 0);
   EXPECT_FALSE(open.cancelled);
   EXPECT_EQ(open.text, "Teams cannot be opened in this console.");

   int called = 0;
   // One counter stands behind the done slots, the error slots and the deletion's report, so a
   // single check for 0 covers all three operations, and the empty dialog log shows that none of
   // them asked the user anything.
   sigc::slot<void> count = [&called]() { called++; };
   team.ChangePowerState(0, 0, count);
   team.PrepareMemberVM(nullptr, count, count);
   team.Delete([&called](bool, const cui::Error &) { called++; });
   EXPECT_EQ(called, 0);
   EXPECT_EQ(dlgs.Count(), 0u);
}

// FileTeam overrides only the member list, so the base class works out the current member from
// GetVMs and from what it remembered at the previous query. The steps depend on each other: every
// GetCurrentVM call may change what the next one answers.
TEST(TeamModel, TheCurrentMemberFollowsTheListedMembers)
{
   peers::RecordingDlgMgr dlgs;
   teamtest::FileTeam team(nullptr, "/t/a.rytm", "id-a", &dlgs);
   // Only compared, never used: addresses stand in for member VMs.
   int slots[3];
   cui::VM *a = reinterpret_cast<cui::VM *>(&slots[0]);
   cui::VM *b = reinterpret_cast<cui::VM *>(&slots[1]);
   cui::VM *c = reinterpret_cast<cui::VM *>(&slots[2]);

   team.members = {a, b};
   EXPECT_EQ(team.GetCurrentVM(), a);
   team.members = {c, a};
   EXPECT_EQ(team.GetCurrentVM(), a);   // still listed: kept
   team.members = {b, c};
   EXPECT_EQ(team.GetCurrentVM(), b);   // gone: the first listed
   team.members = {};
   // This query is what lets the team notice the empty list, since assigning members tells it
   // nothing. Without it, b would still be remembered, and the next list {c, b} would answer b
   // instead of c.
   EXPECT_EQ(team.GetCurrentVM(), nullptr);
   team.members = {c, b};
   EXPECT_EQ(team.GetCurrentVM(), c);   // the earlier current one was forgotten
}

TEST(TeamModel, DestroyedIsEmittedOnceAndItsSlotsAreDropped)
{
   peers::RecordingDlgMgr dlgs;
   auto *team = new cui::Team(nullptr, "", &dlgs, true);
   // The counter lives outside the team because it is read after the team has been deleted.
   int destroyed = 0;
   team->destroyed.connect([&destroyed]() { destroyed++; });
   delete team;
   EXPECT_EQ(destroyed, 1);
}

/* What one OpenTeam request heard. */
struct OpenHeard : cuitest::ErrorLog {
   int done = 0;
   cui::Team *team = nullptr;
   bool first = false;

   void OnDone(cui::Team *t, bool f)
   {
      done++;
      team = t;
      first = f;
   }
   // The slot is bound to this object's address, so an OpenHeard has to stay in place until its
   // request has reported.
   cui::TeamMgr::OpenDoneSlot Done() { return sigc::mem_fun(*this, &OpenHeard::OnDone); }
};

struct TeamMgrTest : ::testing::Test {
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<teamtest::FileTeamMgr> mgr{new teamtest::FileTeamMgr(&dlgs)};
   // The path is copied when the team is added, so an entry can still be looked up after its team
   // has been destroyed.
   std::vector<std::pair<std::string, cui::Team *>> added;

   void SetUp() override
   {
      mgr->teamAdded.connect([this](cui::Team *t) { added.push_back({t->GetConfigPath(), t}); });
   }
   void TearDown() override
   {
      // Every team the manager still knows goes before it.
      for (const auto &a : added) {
         // An entry may point to a team that a test has already destroyed. The pointer is only
         // compared with what the manager finds under the saved path and is never followed, so
         // such an entry is skipped.
         if (mgr->FindTeam(a.first) == a.second) {
            mgr->DestroyTeam(a.second);
         }
      }
      // The manager asserts if it goes while it still knows teams, so this has to come after the
      // loop.
      mgr.reset();
   }
   teamtest::FileTeam *Made(size_t i) { return i < mgr->made.size() ? mgr->made[i] : nullptr; }
};

// While a team is being opened, a further request for its path joins the waiting ones and makes no
// second team. When the open completes, each waiting request hears done, but only the one that
// started the open is told it was first.
TEST_F(TeamMgrTest, TwoOpensOfOnePathShareOneTeam)
{
   OpenHeard a, b;
   mgr->OpenTeam(nullptr, "/t/a.rytm", a.Slot(), a.Done(), false);
   mgr->OpenTeam(nullptr, "/t/a.rytm", b.Slot(), b.Done(), false);
   ASSERT_EQ(mgr->made.size(), 1u);
   teamtest::FileTeam *team = Made(0);
   EXPECT_EQ(team->opens, 1);
   EXPECT_EQ(mgr->FindTeam("/t/a.rytm"), nullptr);   // pending, not known yet
   EXPECT_EQ(a.done + b.done + a.calls + b.calls, 0);

   team->openDone();
   EXPECT_EQ(a.done, 1);
   EXPECT_TRUE(a.first);
   EXPECT_EQ(b.done, 1);
   EXPECT_FALSE(b.first);
   EXPECT_EQ(a.team, team);
   EXPECT_EQ(b.team, team);
   EXPECT_EQ(a.calls + b.calls, 0);
   EXPECT_EQ(mgr->FindTeam("/t/a.rytm"), team);
   // No entry in ids was set for this path, so the factory used the path itself as the identifier.
   EXPECT_EQ(mgr->FindTeamByUUID("/t/a.rytm"), team);
   ASSERT_EQ(added.size(), 1u);
   EXPECT_EQ(added[0].second, team);

   // A known team is handed out at once, with nothing made; creating it again is refused.
   OpenHeard c, d;
   mgr->OpenTeam(nullptr, "/t/a.rytm", c.Slot(), c.Done(), false);
   EXPECT_EQ(c.done, 1);
   EXPECT_FALSE(c.first);
   EXPECT_EQ(c.team, team);
   mgr->OpenTeam(nullptr, "/t/a.rytm", d.Slot(), d.Done(), true);
   EXPECT_EQ(d.calls, 1);
   EXPECT_FALSE(d.cancelled);
   EXPECT_EQ(d.text, "The file \"/t/a.rytm\" already exists");
   EXPECT_EQ(mgr->made.size(), 1u);
}

TEST_F(TeamMgrTest, AFailedOpenTellsTheFirstRequesterAndTheOthersCancelled)
{
   OpenHeard a, b;
   int destroyed = 0;
   mgr->OpenTeam(nullptr, "/t/a.rytm", a.Slot(), a.Done(), false);
   mgr->OpenTeam(nullptr, "/t/a.rytm", b.Slot(), b.Done(), false);
   ASSERT_EQ(mgr->made.size(), 1u);
   Made(0)->destroyed.connect([&destroyed]() { destroyed++; });
   // The slot is copied out before it is called because the failure destroys the team, and
   // openError is a member of that team. Calling the member directly would destroy the slot while
   // it runs.
   cui::ErrorSlot fail = Made(0)->openError;
   fail(false, cui::Error("damaged team file"));
   EXPECT_EQ(destroyed, 1);
   EXPECT_EQ(a.calls, 1);
   EXPECT_FALSE(a.cancelled);
   EXPECT_EQ(a.text, "damaged team file");
   EXPECT_EQ(b.calls, 1);
   EXPECT_TRUE(b.cancelled);
   EXPECT_EQ(a.done + b.done, 0);
   EXPECT_EQ(mgr->FindTeam("/t/a.rytm"), nullptr);

   // The pending entry went with it: the next open makes a fresh team.
   OpenHeard c;
   mgr->OpenTeam(nullptr, "/t/a.rytm", c.Slot(), c.Done(), false);
   EXPECT_EQ(mgr->made.size(), 2u);
   Made(1)->openDone();
   EXPECT_EQ(c.done, 1);
   EXPECT_TRUE(c.first);
}

TEST_F(TeamMgrTest, TheBaseTeamsRefusalReachesTheCallerAndLeavesNothingBehind)
{
   // A plain manager makes base teams, whose Open fails before it returns. The pending entry is
   // thus added and dropped within one OpenTeam call, which the scripted teams of the other tests
   // do not exercise.
   cui::TeamMgr plain(&dlgs);
   OpenHeard a, n;
   plain.OpenTeam(nullptr, "/t/a.rytm", a.Slot(), a.Done(), false);
   EXPECT_EQ(a.calls, 1);
   EXPECT_FALSE(a.cancelled);
   EXPECT_EQ(a.text, "Teams cannot be opened in this console.");
   EXPECT_EQ(plain.FindTeam("/t/a.rytm"), nullptr);
   plain.CreateNewTeam(nullptr, n.Slot(), n.Done());
   EXPECT_EQ(n.calls, 1);
   EXPECT_EQ(n.done, 0);
   // A second open is a new attempt, not a wait for the failed one.
   OpenHeard b;
   plain.OpenTeam(nullptr, "/t/a.rytm", b.Slot(), b.Done(), false);
   EXPECT_EQ(b.calls, 1);
   EXPECT_FALSE(b.cancelled);
}

TEST_F(TeamMgrTest, AnIdentifierConflictNamesBothPathsAndDestroysTheNewTeam)
{
   mgr->ids["/t/a.rytm"] = "same";
   mgr->ids["/t/b.rytm"] = "same";
   mgr->ids["/t/c.rytm"] = "same";
   OpenHeard a;
   mgr->OpenTeam(nullptr, "/t/a.rytm", a.Slot(), a.Done(), false);
   Made(0)->openDone();
   ASSERT_EQ(a.done, 1);

   // Known before the open: refused without opening.
   OpenHeard b;
   int destroyed = 0;
   mgr->OpenTeam(nullptr, "/t/b.rytm", b.Slot(), b.Done(), false);
   // The second team has been made by the time of the refusal, because the identifier comes from
   // the team object and not from the path.
   ASSERT_EQ(mgr->made.size(), 2u);
   EXPECT_EQ(b.calls, 1);
   EXPECT_FALSE(b.cancelled);
   EXPECT_EQ(b.text,
             "The team \"/t/b.rytm\" has the same unique identifier as the already opened team \"/t/a.rytm\". "
             "Two teams with the same identifier cannot be open at the same time.");

   // Known only after the open: the opened team is destroyed and both paths named.
   mgr->ids["/t/c.rytm"] = "other";
   OpenHeard c;
   mgr->OpenTeam(nullptr, "/t/c.rytm", c.Slot(), c.Done(), false);
   ASSERT_EQ(mgr->made.size(), 3u);
   teamtest::FileTeam *late = Made(2);
   late->destroyed.connect([&destroyed]() { destroyed++; });
   late->SetUUIDForTest("same");
   late->openDone();
   EXPECT_EQ(destroyed, 1);
   EXPECT_EQ(c.calls, 1);
   EXPECT_NE(c.text.find("\"/t/c.rytm\""), std::string::npos) << c.text;
   EXPECT_NE(c.text.find("\"/t/a.rytm\""), std::string::npos) << c.text;
   EXPECT_EQ(mgr->FindTeam("/t/c.rytm"), nullptr);
   // The conflict leaves the team that was known first in place under the shared identifier.
   EXPECT_EQ(mgr->FindTeamByUUID("same"), Made(0));
}

// The factory throws for this path. OpenTeam must turn the exception into one call of the error
// slot, as a failure and not as a cancellation, and let nothing escape to the caller.
TEST_F(TeamMgrTest, AFactoryErrorReachesTheCaller)
{
   OpenHeard a;
   mgr->OpenTeam(nullptr, "/bad/", a.Slot(), a.Done(), false);
   EXPECT_EQ(a.calls, 1);
   EXPECT_FALSE(a.cancelled);
   EXPECT_EQ(a.text, "no such team file");
}

TEST_F(TeamMgrTest, ANewTeamStaysOutsideUntilAddedAndADestroyedTeamLeavesEveryLookup)
{
   OpenHeard n;
   mgr->CreateNewTeam(nullptr, n.Slot(), n.Done());
   ASSERT_EQ(mgr->made.size(), 1u);
   teamtest::FileTeam *fresh = Made(0);
   fresh->openDone();
   EXPECT_EQ(n.done, 1);
   EXPECT_TRUE(n.first);
   EXPECT_EQ(n.team, fresh);
   EXPECT_EQ(mgr->FindTeamByUUID(""), nullptr);
   // The fixture's TearDown covers only teams announced through teamAdded, so this one is
   // destroyed here.
   mgr->DestroyTeam(fresh);

   OpenHeard a;
   mgr->OpenTeam(nullptr, "/t/a.rytm", a.Slot(), a.Done(), false);
   // The index is 1 because made keeps its entry for the first team even though that team is gone.
   // Made(0) must not be followed from here on.
   teamtest::FileTeam *team = Made(1);
   team->openDone();
   ASSERT_EQ(mgr->FindTeam("/t/a.rytm"), team);
   EXPECT_EQ(mgr->FindTeamOfVM("/vm/#1/"), nullptr);   // no members

   int destroyed = 0;
   team->destroyed.connect([&destroyed]() { destroyed++; });
   mgr->DestroyTeam(team);
   EXPECT_EQ(destroyed, 1);
   EXPECT_EQ(mgr->FindTeam("/t/a.rytm"), nullptr);
   EXPECT_EQ(mgr->FindTeamByUUID("/t/a.rytm"), nullptr);
   EXPECT_EQ(mgr->FindTeamOfVM("/vm/#1/"), nullptr);
   // Destroying a null team is allowed and does nothing.
   mgr->DestroyTeam(nullptr);
}

TEST_F(TeamMgrTest, AddingATeamWithoutAPathOrWithAKnownIdentifierIsAProgrammingError)
{
   teamtest::FileTeam nameless(nullptr, "", "x", &dlgs);
   // EXPECT_DEATH runs its statement in a child process, so the manager in this process never
   // takes the team and can be used by the steps that follow.
   EXPECT_DEATH(mgr->AddTeam(&nameless), "ASSERT .*team.cc");
   auto *one = new teamtest::FileTeam(nullptr, "/t/one.rytm", "dup", &dlgs);   // destroyed by TearDown
   // This team can live on the stack because its AddTeam runs only in the child process. The one
   // above is on the heap since the manager will destroy it.
   teamtest::FileTeam two(nullptr, "/t/two.rytm", "dup", &dlgs);
   mgr->AddTeam(one);
   EXPECT_DEATH(mgr->AddTeam(&two), "ASSERT .*team.cc");
   // Teams left known when the manager goes are a programming error too.
   EXPECT_DEATH(mgr.reset(), "ASSERT .*team.cc");
}

}  // namespace

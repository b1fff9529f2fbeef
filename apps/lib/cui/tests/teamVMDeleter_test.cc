/*
 * Deleting a team member VM: a VM of the scripted server's host opened
 * in the console's VM manager over a connection of the test's, a team
 * that names it a member, and the deleter's refusals, question and
 * cancellations, each reported once with the VM's use given back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cui/teamVMDeleter.h"
#include "teamTest.h"
#include "managedVMTest.h"

namespace {

struct TeamVMDeleterTest : vmtest::ManagedVMWorld {
   std::unique_ptr<teamtest::FileTeam> team;
   cuitest::OpLog heard;
   cui::VM *vm = nullptr;

   void SetUp() override
   {
      ManagedVMWorld::SetUp();
      vm = Open(1);
      ASSERT_NE(vm, nullptr);
      team.reset(new teamtest::FileTeam(host.get(), "/vms/team/team.rytm", "team-1", &dlgs));
      team->members = {vm};
      team->vmHandle = 0x7ffffff0;   // no handle of Kilnor's: its release does nothing
   }

   void TearDown() override
   {
      team.reset();
      ManagedVMWorld::TearDown();
   }

   void Delete() { cui::TeamVMDeleter::DeleteVM(team.get(), vm, heard.Slot(), heard.Done()); }

   /* Reported once, as refused or cancelled, with the VM's one use left. */
   void ExpectFailedOnce(bool cancelled, const std::string &text)
   {
      EXPECT_EQ(heard.calls, 1);
      EXPECT_EQ(heard.done, 0);
      EXPECT_EQ(heard.cancelled, cancelled);
      EXPECT_EQ(heard.text, text);
      EXPECT_EQ(Mgr().GetUseCount(vm), 1u);
   }
};

TEST_F(TeamVMDeleterTest, TheRefusalsOfTheStartAskNothing)
{
   // No Kilnor handle for the VM: not a member.
   team->vmHandle = 0;
   Delete();
   ExpectFailedOnce(false, "The virtual machine cannot be found");
   EXPECT_EQ(dlgs.Count(), 0u);

   team->vmHandle = 0x7ffffff0;
   heard = cuitest::OpLog();
   ServerSet(std::string(vmtest::kVM1) + "status", "busy");
   Delete();
   ExpectFailedOnce(false, "The virtual machine cannot be removed while it is busy");
   ServerSet(std::string(vmtest::kVM1) + "status", "stopped");

   heard = cuitest::OpLog();
   ServerSet(std::string(vmtest::kVM1) + "ryx/execState/val", "poweredOn");
   Delete();
   ExpectFailedOnce(false, "The virtual machine Mail (" + vm->GetCfgPath() +
                              ") cannot be deleted because it is still powered on.");
   EXPECT_EQ(dlgs.Count(), 0u);
}

TEST_F(TeamVMDeleterTest, DecliningTheQuestionReportsACancellation)
{
   Delete();
   EXPECT_EQ(Mgr().GetUseCount(vm), 2u);   // the deleter's own while it asks
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   EXPECT_EQ(dlgs.Last()->text, "Warning! This action is irreversible!\nAre you sure you want to delete the "
                                "virtual machine \"" + vm->GetCfgPath() + "\" permanently?");
   EXPECT_FALSE(heard.Over());
   dlgs.AnswerChoice(dlgs.Last(), 1);
   ExpectFailedOnce(true, "Operation cancelled.");
}

TEST_F(TeamVMDeleterTest, ATeamDestroyedDuringTheQuestionReportsOnceAndTheAnswerDoesNothing)
{
   Delete();
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   team.reset();
   ExpectFailedOnce(true, "Operation cancelled.");
   dlgs.AnswerChoice(dlgs.Last(), 0);
   EXPECT_EQ(heard.calls, 1);
   EXPECT_EQ(heard.done, 0);
   EXPECT_EQ(Mgr().GetUseCount(vm), 1u);
}

TEST_F(TeamVMDeleterTest, AVMGoneDuringTheQuestionReportsOnce)
{
   Delete();
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   cui::VM *gone = vm;
   vm = nullptr;
   owner.Destroy(gone);
   EXPECT_EQ(heard.calls, 1);
   EXPECT_TRUE(heard.cancelled);
   EXPECT_EQ(heard.text, "Operation cancelled.");
   dlgs.AnswerChoice(dlgs.Last(), 0);
   EXPECT_EQ(heard.calls, 1);
   EXPECT_EQ(heard.done, 0);
}

TEST_F(TeamVMDeleterTest, AMemberBusyAtTheAnswerIsNotRemoved)
{
   Delete();
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   ServerSet(std::string(vmtest::kVM1) + "status", "busy");
   dlgs.AnswerChoice(dlgs.Last(), 0);
   ExpectFailedOnce(false, "The virtual machine cannot be removed while it is busy");
}

TEST_F(TeamVMDeleterTest, AnAcceptedDeletionWaitsOnTheTeamEditAndEndsOnceWithTheTeam)
{
   Delete();
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   dlgs.AnswerChoice(dlgs.Last(), 0);
   // The team edit's load never reports here: nothing is removed or deleted.
   EXPECT_FALSE(heard.Over());
   EXPECT_EQ(Mgr().GetUseCount(vm), 2u);
   server->PumpIdle();
   EXPECT_EQ(DeleteCommandsSeen(), 0u);
   // Both the deleter and its edit watch the team; the caller hears one cancellation.
   team.reset();
   ExpectFailedOnce(true, "Operation cancelled.");
}

TEST_F(TeamVMDeleterTest, TheTeamsCurrentMemberIsTakenWhenNoVMIsGiven)
{
   EXPECT_EQ(team->GetCurrentVM(), vm);
   cui::TeamVMDeleter::DeleteVM(team.get(), nullptr, heard.Slot(), heard.Done());
   ASSERT_EQ(dlgs.OpenCount(), 1u);
   dlgs.AnswerChoice(dlgs.Last(), 1);
   ExpectFailedOnce(true, "Operation cancelled.");
}

TEST(TeamVMDeleterNoMember, NoVMGivenAndNoCurrentMemberIsAProgrammingError)
{
   peers::RecordingDlgMgr dlgs;
   cui::Team team(nullptr, "/vms/team/team.rytm", &dlgs, false);
   EXPECT_DEATH(cui::TeamVMDeleter::DeleteVM(&team, nullptr, cui::ErrorSlot(), sigc::slot<void>()),
                "ASSERT .*teamVMDeleter.cc");
}

TEST_F(TeamVMDeleterTest, AMemberIsFoundByItsTeamThroughTheManager)
{
   cui::TeamMgr mgr(&dlgs);
   auto *known = new teamtest::FileTeam(host.get(), "/vms/team/other.rytm", "team-2", &dlgs);
   known->members = {vm};
   mgr.AddTeam(known);
   EXPECT_EQ(mgr.FindTeamOfVM(vmtest::kVM1), known);
   EXPECT_EQ(mgr.FindTeamOfVM(vmtest::kVM2), nullptr);
   EXPECT_TRUE(known->CanDeleteCurrentVM());
   EXPECT_FALSE(known->IsRecording());
   mgr.DestroyTeam(known);
   EXPECT_EQ(mgr.FindTeamOfVM(vmtest::kVM1), nullptr);
}

}  // namespace

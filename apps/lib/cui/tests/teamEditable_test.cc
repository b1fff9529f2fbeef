/*
 * Team editing: the editable's answers without a working team, its
 * removals, and the one-shot editor's order of load, edit, save and
 * report over an editable whose load and save the test completes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cui/teamEditable.h"
#include "kilnorxx/kilnor.h"
#include "teamTest.h"

namespace {

struct TeamEditTest : ::testing::Test {
   peers::RecordingDlgMgr dlgs;
   cui::Team team{nullptr, "/t/a.rytm", &dlgs, false};
   cuitest::OpLog heard;
   int edits = 0;

   /* A one-shot editor over a reporting editable, started; the editable stays the test's to drive. */
   teamtest::ReportingEditable *Start(bool loadAtOnce = false, bool saveAtOnce = false)
   {
      auto *editor = new cui::TeamEditableSimple(
         &team, cui::Team::EditSlot([this](cui::TeamEditable *) { edits++; }), heard.Slot(), heard.Done());
      auto *editable = new teamtest::ReportingEditable(&team);
      editable->loadAtOnce = loadAtOnce;
      editable->saveAtOnce = saveAtOnce;
      editor->SetEditable(editable);
      editor->Start();
      return editable;
   }
};

TEST_F(TeamEditTest, WithoutAWorkingTeamTheEditableAnswersEmptyAndRefusesRemovals)
{
   cui::TeamEditable edit(&team);
   EXPECT_EQ(edit.GetTeam(), &team);
   EXPECT_EQ(edit.GetDlgMgr(), nullptr);
   EXPECT_EQ(edit.GetDisplayName(), "");
   EXPECT_EQ(edit.GetConfigPath(), "");
   EXPECT_EQ(edit.GetNotes(), "");
   EXPECT_FALSE(edit.AddLanSegment("LAN 1", -1, 0));

   try {
      edit.RemoveLanSegment("56 4d 2b 0e 6a 7f 1c 3d-8e 9f 0a 1b 2c 3d 4e 5f");
      ADD_FAILURE() << "a segment was found";
   } catch (const kilnor::Error &) {
      ADD_FAILURE() << "a Kilnor error for a missing segment";
   } catch (const cui::Error &e) {
      EXPECT_STREQ(e.what(), "The LAN segment could not be found");
   }

   int slot;
   cui::VM *stranger = reinterpret_cast<cui::VM *>(&slot);
   try {
      edit.RemoveVM(stranger);
      ADD_FAILURE() << "a VM that is no member was removed";
   } catch (const kilnor::Error &e) {
      EXPECT_EQ(e.GetCode(), 4000);
      EXPECT_STREQ(e.what(), "The virtual machine cannot be found");
   }

   // A member is found (its removal has no effect here).
   teamtest::ReportingEditable members(&team);
   members.AddMember(stranger);
   EXPECT_NO_THROW(members.RemoveVM(stranger));

   int calls = 0;
   edit.AddVM(stranger, [&calls](bool, const cui::Error &) { calls++; }, [&calls]() { calls++; });
   edit.Load([&calls](bool, const cui::Error &) { calls++; }, [&calls]() { calls++; });
   edit.Save([&calls](bool, const cui::Error &) { calls++; }, [&calls]() { calls++; });
   EXPECT_EQ(calls, 0);

   EXPECT_DEATH(edit.SetDlgMgr(nullptr), "ASSERT .*teamEditable.cc");
   EXPECT_DEATH(edit.SetTeam(nullptr), "ASSERT .*teamEditable.cc");
   EXPECT_DEATH(edit.GetNewLanSegmentName(), "ASSERT .*teamEditable.cc");
}

TEST_F(TeamEditTest, EditStopsAfterTheLoadUntilTheTeamGoes)
{
   auto *doomed = new cui::Team(nullptr, "/t/b.rytm", &dlgs, false);
   int edited = 0;
   cuitest::OpLog async;
   cui::Team::Edit(doomed, [&edited](cui::TeamEditable *) { edited++; }, heard.Slot(), heard.Done());
   cui::Team::EditAsync(
      doomed, [&edited](cui::TeamEditable *, const cui::ErrorSlot &, const sigc::slot<void> &) { edited++; },
      async.Slot(), async.Done());
   EXPECT_EQ(edited, 0);
   EXPECT_FALSE(heard.Over());
   EXPECT_FALSE(async.Over());

   // The waiting editors end with their team, each reporting a cancellation once.
   delete doomed;
   for (cuitest::OpLog *log : {&heard, &async}) {
      EXPECT_EQ(log->calls, 1);
      EXPECT_TRUE(log->cancelled);
      EXPECT_EQ(log->text, "Operation cancelled.");
      EXPECT_EQ(log->done, 0);
   }
   EXPECT_EQ(edited, 0);
}

TEST_F(TeamEditTest, LoadEditSaveThenDoneOnce)
{
   teamtest::ReportingEditable *e = Start();
   EXPECT_EQ(e->loads, 1);
   EXPECT_EQ(edits, 0);
   EXPECT_EQ(e->saves, 0);
   sigc::slot<void> loaded = e->loadDone;
   loaded();
   EXPECT_EQ(edits, 1);
   EXPECT_EQ(e->saves, 1);
   EXPECT_FALSE(heard.Over());

   // The editor goes with its report, and its editable with it: late reports reach nobody.
   sigc::slot<void> saved = e->saveDone;
   cui::ErrorSlot lateError = e->saveError;
   saved();
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(heard.calls, 0);
   saved();
   lateError(false, cui::Error("late"));
   loaded();
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(heard.calls, 0);
   EXPECT_EQ(edits, 1);
}

TEST_F(TeamEditTest, ReportsFromInsideTheEditablesOwnCallsAreSafe)
{
   // Load and save report before they return; the editor ends after them (ASan watches).
   Start(true, true);
   EXPECT_EQ(edits, 1);
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(heard.calls, 0);
}

TEST_F(TeamEditTest, ErrorsAreReportedOnceWithTheAlreadyEditingTextFor7003)
{
   const struct {
      int kilnorCode;   // 0: a plain cui::Error
      bool cancelled;
      const char *text;
   } cases[] = {
      {7003, false, "This team is already being edited"},
      {7003, true, "This team is already being edited"},
      {4000, false, "The virtual machine cannot be found"},
      {0, true, "disk full"},
   };
   for (const auto &c : cases) {
      for (int stage = 0; stage < 2; stage++) {
         heard = cuitest::OpLog();
         edits = 0;
         teamtest::ReportingEditable *e = Start();
         cui::ErrorSlot fail = e->loadError;
         if (stage == 1) {
            sigc::slot<void> loaded = e->loadDone;
            loaded();
            fail = e->saveError;
         }
         if (c.kilnorCode != 0) {
            fail(c.cancelled, kilnor::Error(c.kilnorCode));
         } else {
            fail(c.cancelled, cui::Error("disk full"));
         }
         std::string what = std::to_string(c.kilnorCode) + (stage == 0 ? " at load" : " at save");
         EXPECT_EQ(heard.calls, 1) << what;
         EXPECT_EQ(heard.done, 0) << what;
         EXPECT_EQ(heard.cancelled, c.cancelled) << what;
         EXPECT_EQ(heard.text, c.text) << what;
         EXPECT_EQ(edits, stage) << what;
      }
   }
}

TEST_F(TeamEditTest, AnEditThatThrowsIsReportedAsNotCancelled)
{
   auto *editor = new cui::TeamEditableSimple(
      &team, cui::Team::EditSlot([](cui::TeamEditable *e) { e->RemoveVM(nullptr); }), heard.Slot(), heard.Done());
   auto *editable = new teamtest::ReportingEditable(&team);
   editable->loadAtOnce = true;
   editor->SetEditable(editable);
   editor->Start();
   EXPECT_EQ(heard.calls, 1);
   EXPECT_FALSE(heard.cancelled);
   EXPECT_EQ(heard.text, "The virtual machine cannot be found");
   EXPECT_EQ(heard.done, 0);
}

TEST_F(TeamEditTest, TheContinuationFormDecidesWhenToSave)
{
   sigc::slot<void> proceed;
   cui::ErrorSlot giveUp;
   auto *editor = new cui::TeamEditableSimple(
      &team,
      cui::Team::EditAsyncSlot([&](cui::TeamEditable *, const cui::ErrorSlot &error, const sigc::slot<void> &save) {
         edits++;
         giveUp = error;
         proceed = save;
      }),
      heard.Slot(), heard.Done());
   auto *editable = new teamtest::ReportingEditable(&team);
   editable->loadAtOnce = true;
   editable->saveAtOnce = true;
   editor->SetEditable(editable);
   editor->Start();
   EXPECT_EQ(edits, 1);
   EXPECT_EQ(editable->saves, 0);
   proceed();
   EXPECT_EQ(heard.done, 1);
   // The editor is gone: its continuations do nothing now.
   proceed();
   giveUp(false, cui::Error("late"));
   EXPECT_EQ(heard.done, 1);
   EXPECT_EQ(heard.calls, 0);
}

}  // namespace

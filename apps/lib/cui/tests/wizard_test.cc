/*
 * Drives the general wizard frame and its pages through button presses and compares the current
 * page, the button states, the dialogs and the order of calls with what is expected. Pages are
 * linked one to the next, Start shows the first, and each press then moves, stays or closes. To
 * hold a step open, a test keeps the completion slot given to a validator or to finish and calls
 * it later, or after the wizard is gone. A wizard may delete itself when it closes, so the tests
 * follow its lifetime through a flag outside it. The progress page and the plain page are also
 * tested without a wizard.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "wizardTest.h"

namespace {

using cui::wizard::DoneSlot;
using cui::wizard::Page;
using cui::wizard::ProgressPage;
using cui::wizard::Wizard;
using wizardtest::RecordingPage;
using wizardtest::RecordingProgressPage;
using wizardtest::RecordingWizard;

/* A wizard over n linked pages named p0, p1, ..., deleted with the fixture unless it closed itself. */
struct WizardPages : ::testing::Test {
   // A raw pointer, since the wizard can delete itself on closing. The pages belong to the fixture
   // and are released after TearDown, so they outlive the wizard.
   RecordingWizard *w = new RecordingWizard;
   std::vector<std::unique_ptr<RecordingPage>> pages;
   bool deleted = false;

   // The flag lives in the fixture because the wizard cannot be asked once it is gone.
   void SetUp() override { w->deleted = &deleted; }
   void TearDown() override
   {
      if (!deleted) {
         delete w;
      }
   }

   // Build(3) links p0 to p1 to p2 and starts at p0. The last page has no next one, which is what
   // makes Finish appear in place of Next. The linking uses positions from 0, so the vector must
   // be empty on entry. The pages write to the wizard's own log, which puts the events of both
   // into one order.
   void Build(int n)
   {
      std::vector<Page *> list;
      for (int i = 0; i < n; i++) {
         pages.emplace_back(new RecordingPage("p" + std::to_string(i), &w->log));
         list.push_back(pages.back().get());
         if (i > 0) {
            pages[i - 1]->SetNextPage(pages[i].get());
         }
      }
      w->Start(list, 0);
   }

   int Press(int id) { return RecordingWizard::Press(w, id); }
   Page *Current() { return w->GetCurrentPage(); }
};

TEST_F(WizardPages, StartShowsTheFirstPageAfterTheButtonsAndDefaults)
{
   // Checked before Build, so the buttons and the defaults are there from construction and do not
   // wait for Start.
   EXPECT_EQ(w->labels, (std::vector<std::string>{"@&!*@*@(button.cui.wizard.cancel)_Cancel",
                                                  "@&!*@*@(button.cui.wizard.back)_Back",
                                                  "@&!*@*@(button.cui.wizard.next)_Next",
                                                  "@&!*@*@(button.cui.wizard.finish)_Finish",
                                                  "@&!*@*@(button.cui.wizard.close)_Close"}));
   EXPECT_EQ(w->defaultsLoaded, 1);
   std::vector<Page *> changed;
   w->pageChangedSignal.connect([&](Page *p) {
      changed.push_back(p);
      // Written to the shared log to place the signal among the other calls: after the view is
      // shown, but before the page's own OnShow.
      w->log.push_back("changed");
   });
   Build(2);
   EXPECT_EQ(w->GetPageCount(), 2);
   EXPECT_EQ(w->GetPage(1), pages[1].get());
   EXPECT_EQ(w->log, (std::vector<std::string>{"addView:p0", "addView:p1", "show:p0", "changed",
                                               "onShow:p0"}));
   EXPECT_EQ(changed, (std::vector<Page *>{pages[0].get()}));
}

/*
 * Each state of the buttons, as letters in id order (Cancel, Back, Next,
 * Finish, Close): S shown and sensitive, I shown insensitive, H hidden.
 */
TEST(WizardButtons, FollowThePageAndTheStep)
{
   // The last parameter of act is a slot declared outside it, so a step captured there stays
   // pending while the buttons are compared.
   struct Case {
      const char *what;
      int pages;
      bool progress;
      // Run after Start: may press buttons and drive the progress page.
      std::function<void(RecordingWizard *&, RecordingProgressPage &, DoneSlot &)> act;
      const char *buttons;
   };
   auto press = [](RecordingWizard *&w, int id) { RecordingWizard::Press(w, id); };
   // As an example, "SISHH" on the first of two pages means Cancel usable, Back shown but
   // insensitive, Next usable, and Finish and Close hidden.
   const Case cases[] = {
      {"first of two", 2, false, nullptr, "SISHH"},
      {"last after Next", 2, false,
       [&](RecordingWizard *&w, RecordingProgressPage &, DoneSlot &) { press(w, Wizard::BUTTON_NEXT); },
       "SSHSH"},
      {"one page", 1, false, nullptr, "SIHSH"},
      {"last page may not go back", 2, false,
       [&](RecordingWizard *&w, RecordingProgressPage &, DoneSlot &) {
          press(w, Wizard::BUTTON_NEXT);
          // Changed while the page is showing: the buttons must follow the page's state without
          // another press.
          w->GetCurrentPage()->SetCanGoBack(false);
       },
       "SIHSH"},
      {"next forbidden", 2, false,
       [](RecordingWizard *&w, RecordingProgressPage &, DoneSlot &) {
          w->GetCurrentPage()->SetCanGoForward(false);
          w->GetCurrentPage()->SetCanCancel(false);
       },
       "IIIHH"},
      {"validating", 2, false,
       [&](RecordingWizard *&w, RecordingProgressPage &, DoneSlot &later) {
          // Only stores the slot, so the check neither passes nor fails and the wizard remains
          // busy.
          w->GetCurrentPage()->SetValidator([&later](const DoneSlot &d) { later = d; });
          press(w, Wizard::BUTTON_NEXT);
       },
       "IIIHH"},
      {"finishing without progress page", 1, false,
       [&](RecordingWizard *&w, RecordingProgressPage &, DoneSlot &later) {
          // The same for the final operation: without a progress page the choices stay in view,
          // with everything insensitive until the slot is called.
          w->finish = [&later](const DoneSlot &d) { later = d; };
          press(w, Wizard::BUTTON_FINISH);
       },
       "IIHIH"},
      {"progress running", 1, true,
       [&](RecordingWizard *&w, RecordingProgressPage &, DoneSlot &) { press(w, Wizard::BUTTON_FINISH); },
       "IIHHI"},
      {"progress done", 1, true,
       [&](RecordingWizard *&w, RecordingProgressPage &p, DoneSlot &) {
          press(w, Wizard::BUTTON_FINISH);
          // Two stages were set, so the second call completes the last one and makes Close usable.
          p.NextStage();
          p.NextStage();
       },
       "IIHHS"},
      // Back to the choices, to finish again with others.
      {"progress failed", 1, true,
       [&](RecordingWizard *&w, RecordingProgressPage &p, DoneSlot &) {
          press(w, Wizard::BUTTON_FINISH);
          // The first stage is done and the second one fails.
          p.NextStage();
          p.FailStage(std::runtime_error("no space"));
       },
       "SSHHI"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      RecordingWizard *w = new RecordingWizard;
      std::vector<std::unique_ptr<RecordingPage>> pages;
      std::vector<Page *> list;
      for (int i = 0; i < c.pages; i++) {
         pages.emplace_back(new RecordingPage("p" + std::to_string(i), &w->log));
         list.push_back(pages.back().get());
         if (i > 0) {
            pages[i - 1]->SetNextPage(pages[i].get());
         }
      }
      RecordingProgressPage progress;
      // The stages are set up before the start, as the rows advance them directly from act.
      progress.SetStages({"@&!*@*@(s.one)One", "@&!*@*@(s.two)Two"});
      if (c.progress) {
         w->progress = &progress;
      }
      w->Start(list, 0);
      DoneSlot later;
      if (c.act) {
         c.act(w, progress, later);
      }
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->Buttons(), c.buttons);
      // Escape presses the last of Cancel and Close shown.
      if (c.progress) {
         EXPECT_EQ(w->shownButtons.back(), std::string(c.what) == "progress done"
                                              ? Wizard::BUTTON_CLOSE
                                              : Wizard::BUTTON_CANCEL);
      }
      // Deleted before the pages and the progress page go out of scope, so the wizard does not
      // outlive what it points to.
      delete w;
   }
}

TEST_F(WizardPages, BackPassesOverSkipOnBackPagesAndDropsThem)
{
   Build(4);
   // Set after the pages were linked: the mark has no effect on Next, which still stops at p1 and
   // p2.
   pages[1]->SetSkipOnBack(true);
   pages[2]->SetSkipOnBack(true);
   Press(Wizard::BUTTON_NEXT);
   Press(Wizard::BUTTON_NEXT);
   Press(Wizard::BUTTON_NEXT);
   ASSERT_EQ(Current(), pages[3].get());
   // Cleared so that the log holds the step back alone. It must not show p1 or p2 even for a
   // moment.
   w->log.clear();
   EXPECT_EQ(Press(Wizard::BUTTON_BACK), Wizard::STAY_OPEN);
   EXPECT_EQ(Current(), pages[0].get());
   EXPECT_EQ(w->log, (std::vector<std::string>{"show:p0", "onShow:p0"}));
   // The skipped pages left the history with it: nothing to go back to.
   EXPECT_EQ(w->Buttons(), "SISHH");

   // Back from a skip-on-back page itself goes to the page before it.
   Press(Wizard::BUTTON_NEXT);
   EXPECT_EQ(Current(), pages[1].get());
   Press(Wizard::BUTTON_BACK);
   EXPECT_EQ(Current(), pages[0].get());
}

TEST_F(WizardPages, BackStaysWhenEveryPageBeforeIsSkipped)
{
   Build(2);
   pages[0]->SetSkipOnBack(true);
   Press(Wizard::BUTTON_NEXT);
   Press(Wizard::BUTTON_BACK);
   // The only earlier page is marked to be skipped, so there is nowhere to land and Back leaves
   // the current page in place.
   EXPECT_EQ(Current(), pages[1].get());
}

TEST_F(WizardPages, AFailingValidatorKeepsThePageAndShowsOnlyATextGiven)
{
   // The second text holds "100%s" to show that the reason is inserted as it is and not read as a
   // format. The wizard adds the opening words and the final full stop.
   struct Case {
      const char *error;
      const char *shown;  // null: no dialog
   } const cases[] = {
      {"", nullptr},
      {"The name holds a '/' or 100%s", "Unable to move to next page: The name holds a '/' or 100%s."},
   };
   Build(2);
   DoneSlot later;
   pages[0]->SetValidator([&later](const DoneSlot &d) { later = d; });
   // Counts the dialogs expected so far: still 0 after the row without a text, then 1. The
   // comparison at the end of each row thus also catches a dialog too many.
   size_t dialogs = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.error);
      // The rows share one wizard. This relies on the failure before having left p0 current with
      // Next usable; each press stores a new slot.
      Press(Wizard::BUTTON_NEXT);
      EXPECT_TRUE(w->IsBusy());
      later(false, c.error);
      EXPECT_FALSE(w->IsBusy());
      EXPECT_EQ(Current(), pages[0].get());
      EXPECT_EQ(w->Buttons(), "SISHH");
      if (c.shown != nullptr) {
         ASSERT_EQ(w->dialogs.Count(), dialogs + 1);
         EXPECT_EQ(w->dialogs.KindOf(dialogs), peers::RecordedDlg::ERROR);
         EXPECT_EQ(w->dialogs.TextOf(dialogs), c.shown);
         dialogs++;
      }
      EXPECT_EQ(w->dialogs.Count(), dialogs);
   }
   // A later success moves on.
   Press(Wizard::BUTTON_NEXT);
   later(true, "");
   EXPECT_EQ(Current(), pages[1].get());
   EXPECT_FALSE(w->IsBusy());
}

TEST_F(WizardPages, NoButtonActsWhileAStepRuns)
{
   Build(2);
   DoneSlot later;
   pages[0]->SetValidator([&later](const DoneSlot &d) { later = d; });
   int cancelled = 0, finished = 0;
   w->cancelledSignal.connect([&] { cancelled++; });
   w->finishedSignal.connect([&] { finished++; });
   // Leaves the wizard busy, as the validator only keeps its slot.
   Press(Wizard::BUTTON_NEXT);
   // Escape or the window's close reach Cancel; neither may end the wizard under its check.
   for (int id : {Wizard::BUTTON_CANCEL, Wizard::BUTTON_CLOSE, Wizard::BUTTON_NEXT,
                  Wizard::BUTTON_BACK}) {
      EXPECT_EQ(Press(id), Wizard::STAY_OPEN) << id;
   }
   ASSERT_NE(w, nullptr);
   EXPECT_EQ(cancelled + finished, 0);
   later(true, "");
   // The presses ignored meanwhile were not queued either: the success of the check moves on by
   // one page as usual.
   EXPECT_EQ(Current(), pages[1].get());
}

TEST_F(WizardPages, AFailedFinishLeavesFinishEnabled)
{
   Build(1);
   int finished = 0;
   w->finishedSignal.connect([&] { finished++; });
   // Completes within the call, so the failure is already handled when Press returns.
   w->finish = [](const DoneSlot &done) { done(false, "disk full"); };
   EXPECT_EQ(Press(Wizard::BUTTON_FINISH), Wizard::STAY_OPEN);
   EXPECT_EQ(w->Buttons(), "SIHSH");
   ASSERT_EQ(w->dialogs.Count(), 1u);
   EXPECT_EQ(w->dialogs.TextOf(0), "Unable to complete wizard: disk full.");
   // Already shown: no second dialog.
   w->finish = [](const DoneSlot &done) { done(false, ""); };
   Press(Wizard::BUTTON_FINISH);
   EXPECT_EQ(w->dialogs.Count(), 1u);
   EXPECT_EQ(w->Buttons(), "SIHSH");
   // A failed finish neither announces the end nor closes the window.
   EXPECT_EQ(finished + w->closes, 0);
}

TEST_F(WizardPages, AOnePageWizardFinishingAtOnceClosesAfterItsAnswer)
{
   Build(1);
   std::vector<std::string> order;
   // Records how often the window had been closed when the signal came; "finished:0" shows that
   // the signal comes first.
   w->finishedSignal.connect([&] { order.push_back("finished:" + std::to_string(w->closes)); });
   EXPECT_EQ(Press(Wizard::BUTTON_FINISH), Wizard::STAY_OPEN);
   EXPECT_EQ(order, (std::vector<std::string>{"finished:0"}));
   EXPECT_EQ(w->closes, 1);
   // The press has already returned and the close was asked for, yet the object still exists. It
   // is deleted later from the main loop, so the answer to the button does not return through a
   // deleted wizard.
   EXPECT_FALSE(deleted);
   ASSERT_TRUE(peers::PumpMainUntil([&] { return deleted; }));
}

TEST_F(WizardPages, AReplyAfterTheWizardIsGoneReachesNothing)
{
   Build(2);
   DoneSlot validated, finished;
   pages[0]->SetValidator([&validated](const DoneSlot &d) { validated = d; });
   Press(Wizard::BUTTON_NEXT);
   // The window's owner deletes it meanwhile (the console quits).
   delete w;
   ASSERT_TRUE(deleted);
   // The stored slot outlives the wizard. Calling it, for a success as for a failure, must not
   // touch the deleted object.
   validated(true, "");
   validated(false, "late");

   // So does the end of a final operation still out.
   deleted = false;
   w = new RecordingWizard;
   w->deleted = &deleted;
   // Build needs an empty vector, and the old pages still point to the log of the deleted wizard.
   pages.clear();
   Build(1);
   w->finish = [&finished](const DoneSlot &d) { finished = d; };
   Press(Wizard::BUTTON_FINISH);
   // Without a progress page finish receives a usable slot, and the wizard waits for it.
   ASSERT_FALSE(finished.empty());
   delete w;
   finished(true, "");
   finished(false, "late");
}

TEST_F(WizardPages, CloseOnTheProgressPageEndsTheWizard)
{
   Build(2);
   RecordingProgressPage progress;
   // The stages are set when the progress page starts, which must happen before finish runs,
   // because finish advances the first of them.
   progress.startedSignal.connect(
      [&progress] { progress.SetStages({"@&!*@*@(s.copy)Copying", "@&!*@*@(s.reg)Registering"}); });
   w->progress = &progress;
   w->finish = [&progress](const DoneSlot &done) {
      // With a progress page the slot is empty: the outcome is reported through the stages of that
      // page, and calling done is not the way to end.
      EXPECT_TRUE(done.empty());
      progress.NextStage();
   };
   int finished = 0, cancelled = 0;
   w->finishedSignal.connect([&] { finished++; });
   w->cancelledSignal.connect([&] { cancelled++; });
   Press(Wizard::BUTTON_NEXT);
   Press(Wizard::BUTTON_FINISH);
   EXPECT_EQ(Current(), &progress);
   EXPECT_EQ(progress.states, (std::vector<int>{ProgressPage::STAGE_DONE, ProgressPage::STAGE_ACTIVE}));
   EXPECT_EQ(w->Buttons(), "IIHHI");
   progress.NextStage();
   EXPECT_EQ(w->Buttons(), "IIHHS");
   // Here the press itself answers CLOSE and the wizard is gone on return, unlike a one-page
   // wizard that finishes at once, which stays open until the main loop deletes it.
   EXPECT_EQ(Press(Wizard::BUTTON_CLOSE), Wizard::CLOSE);
   EXPECT_TRUE(deleted);
   // Close after a completed run counts as finished, not as cancelled.
   EXPECT_EQ(finished, 1);
   EXPECT_EQ(cancelled, 0);
}

TEST(WizardProgressPage, StagesRunToTheEndOnceAndStartOverWhenShownAgain)
{
   RecordingProgressPage p;
   int stateChanges = 0;
   p.stateChangedSignal.connect([&] { stateChanges++; });
   EXPECT_EQ(p.SetStages({"@&!*@*@(a)A", "@&!*@*@(b)B", "@&!*@*@(c)C"}), 3);
   // Showing the page starts the run: the first stage becomes active and the others wait.
   p.OnShow();
   EXPECT_EQ(p.started, 1);
   EXPECT_EQ(p.states, (std::vector<int>{ProgressPage::STAGE_ACTIVE, ProgressPage::STAGE_PENDING,
                                         ProgressPage::STAGE_PENDING}));
   EXPECT_FALSE(p.CanGoBack() || p.CanGoForward() || p.CanCancel());
   // One signal for each of back, forward and cancel, which go from allowed to forbidden when the
   // run starts.
   EXPECT_EQ(stateChanges, 3);
   p.NextStage();
   p.NextStage();
   EXPECT_EQ(p.done, 0);
   // Only completing the third and last stage ends the run and allows the buttons again.
   p.NextStage();
   EXPECT_EQ(p.done, 1);
   EXPECT_EQ(p.states, std::vector<int>(3, ProgressPage::STAGE_DONE));
   EXPECT_TRUE(p.CanGoBack() && p.CanGoForward() && p.CanCancel());

   // Failing the first stage of a new run: the others stay pending; Cancel, not Close.
   p.OnShow();
   EXPECT_EQ(p.started, 2);
   // Drops the changes made by the restart, so that exactly the one from the failure is left.
   p.changes.clear();
   p.FailStage(std::runtime_error("The file exists"));
   ASSERT_EQ(p.changes.size(), 1u);
   EXPECT_EQ(p.changes[0].index, 0);
   EXPECT_EQ(p.changes[0].state, ProgressPage::STAGE_FAILED);
   EXPECT_EQ(p.changes[0].text, "The file exists");
   EXPECT_EQ(p.states, (std::vector<int>{ProgressPage::STAGE_FAILED, ProgressPage::STAGE_PENDING,
                                         ProgressPage::STAGE_PENDING}));
   EXPECT_TRUE(p.CanCancel() && p.CanGoBack());
   // A failure allows Back and Cancel again but not going forward, unlike a run that completed.
   EXPECT_FALSE(p.CanGoForward());
   // Still the count from the first run: a failure does not announce completion.
   EXPECT_EQ(p.done, 1);
   // The stage text is returned as it was set, with its message id and not localized.
   EXPECT_EQ(p.GetStage(2), "@&!*@*@(c)C");
}

TEST(WizardPage, SettersSignalOnlyChanges)
{
   RecordingPage other("other", nullptr);
   struct Case {
      const char *what;
      std::function<void(Page &)> set;
      // The number of signals expected after the same setter has run twice; 1 means that the
      // repeated value was silent.
      int next, state;
   };
   const Case cases[] = {
      {"next page", [&](Page &p) { p.SetNextPage(&other); }, 1, 0},
      {"back", [](Page &p) { p.SetCanGoBack(false); }, 0, 1},
      {"forward", [](Page &p) { p.SetCanGoForward(false); }, 0, 1},
      {"cancel", [](Page &p) { p.SetCanCancel(false); }, 0, 1},
      {"skip on back", [](Page &p) { p.SetSkipOnBack(true); }, 0, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      Page p;
      int next = 0, state = 0;
      p.nextChangedSignal.connect([&] { next++; });
      p.stateChangedSignal.connect([&] { state++; });
      c.set(p);
      c.set(p);
      EXPECT_EQ(next, c.next);
      EXPECT_EQ(state, c.state);
   }
   // Without its own validator a page lets Next go on at once; an empty one never completes.
   Page p;
   int calls = 0;
   // Counts only a success without a text, so a refusal would leave the count at 0.
   p.RunValidator([&calls](bool ok, const std::string &e) { calls += ok && e.empty(); });
   EXPECT_EQ(calls, 1);
   p.SetValidator(Page::Validator());
   p.RunValidator([&calls](bool, const std::string &) { calls++; });
   EXPECT_EQ(calls, 1);
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cuiTest.h"
#include "cui/confirm.h"
#include "cui/dlg.h"

namespace {

using peers::RecordedDlg;
using peers::RecordingDlgMgr;

TEST(DlgTest, AnswerReplyFollowsHandlers)
{
   RecordingDlgMgr mgr;
   // No handler: the first answer closes the dialog.
   mgr.NewInfo("info", "");
   EXPECT_EQ(mgr.Answer(mgr.Last()), cui::Dlg::CLOSE);
   EXPECT_FALSE(mgr.IsOpen(0));

   // STAY_OPEN and BUSY keep it; the getter is readable only inside the handler.
   cui::DlgQuestion *q = mgr.NewQuestion("q?", cui::MakeChoiceList("A", "B"), 1, 0, "vm");
   int reply = cui::Dlg::STAY_OPEN;
   std::vector<int> seen;
   q->answered.connect([&]() {
      seen.push_back(q->GetChoice());
      return reply;
   });
   int destroyed = 0;
   q->destroyed.connect([&]() { destroyed++; });
   RecordedDlg *d = mgr.Get(1);
   EXPECT_FALSE(q->IsAnswered());
   EXPECT_EQ(mgr.AnswerChoice(d, 0), cui::Dlg::STAY_OPEN);
   reply = cui::Dlg::BUSY;
   EXPECT_EQ(mgr.AnswerChoice(d, 1), cui::Dlg::BUSY);
   EXPECT_TRUE(mgr.IsOpen(1));
   EXPECT_EQ(seen, (std::vector<int>{0, 1}));
   EXPECT_EQ(destroyed, 0);
   // The model destroying it itself still says so once.
   delete q;
   EXPECT_EQ(destroyed, 1);
   EXPECT_FALSE(mgr.IsOpen(1));
   EXPECT_EQ(mgr.OpenCount(), 0u);
}

TEST(DlgTest, RecordsArguments)
{
   RecordingDlgMgr mgr;
   mgr.NewTip("tip", cui::MakeChoiceList("Next", "Close"), 1, 0);
   mgr.NewProgress("Working")->SetProgress(42);
   RecordedDlg *tip = mgr.Get(0);
   EXPECT_EQ(tip->kind, RecordedDlg::TIP);
   EXPECT_EQ(tip->choices, (cui::ChoiceList{"Next", "Close"}));
   EXPECT_EQ(tip->cancel, 1);
   EXPECT_EQ(tip->dflt, 0);
   EXPECT_EQ(mgr.Get(1)->progress, 42);
   EXPECT_EQ(cui::filter::VMs.patterns, (std::vector<std::string>{"*.ryx"}));
   EXPECT_EQ(cui::filter::LegacyDisks.name,
             "@&!*@*@(msg.cui.filter.LegacyDisks)Legacy Virtual Disks (*.dsk)");
}

struct ConfirmCase {
   const char *what;
   const char *hint;
   int answer;  // choice, or -1 to close the window, -2 to dismiss
   int accepted, declined;
};

typedef cuitest::ModelTree ConfirmTest;

TEST_F(ConfirmTest, OutcomeTable)
{
   const ConfirmCase cases[] = {
      {"accept", "", 0, 1, 0},
      {"decline", "", 1, 0, 1},
      {"close window", "", -1, 0, 1},
      {"dismiss", "", -2, 0, 1},
      {"hinted accept", "zeli.poweroff", 0, 1, 0},
      {"hinted decline", "zeli.poweroff", 1, 0, 1},
   };
   for (const ConfirmCase &c : cases) {
      SCOPED_TRACE(c.what);
      RecordingDlgMgr mgr;
      cui::Confirm *confirm =
         new cui::Confirm(c.hint, &mgr, "Sure?", cui::Confirm::okCancel, 0);
      int accepted = 0, declined = 0, destroyed = 0;
      confirm->accepted.connect([&]() { accepted++; });
      confirm->declined.connect([&]() { declined++; });
      confirm->destroyed.connect([&]() { destroyed++; });
      confirm->Show();
      ASSERT_EQ(mgr.Count(), 1u);
      RecordedDlg *d = mgr.Get(0);
      EXPECT_EQ(d->kind, *c.hint ? RecordedDlg::SQUESTION : RecordedDlg::QUESTION);
      EXPECT_EQ(d->text, "Sure?");
      EXPECT_EQ(d->choices, (cui::ChoiceList{"OK", "Cancel"}));
      EXPECT_EQ(d->cancel, 1);
      EXPECT_EQ(d->dflt, 0);
      if (c.answer == -2) {
         confirm->Dismiss();
      } else if (c.answer == -1) {
         mgr.Close(d);
      } else {
         mgr.AnswerChoice(d, c.answer);
      }
      EXPECT_FALSE(mgr.IsOpen(0));
      EXPECT_EQ(accepted, c.accepted);
      EXPECT_EQ(declined, c.declined);
      EXPECT_EQ(destroyed, 1);  // released itself once the dialog went
   }
}

TEST_F(ConfirmTest, ManagerClosingOpenQuestionDeclines)
{
   int declined = 0, destroyed = 0;
   {
      RecordingDlgMgr mgr;
      cui::Confirm *confirm = new cui::Confirm("", &mgr, "Sure?", cui::Confirm::yesNo, 1);
      confirm->declined.connect([&]() { declined++; });
      confirm->destroyed.connect([&]() { destroyed++; });
      confirm->Show();
      EXPECT_EQ(mgr.Get(0)->choices, (cui::ChoiceList{"Yes", "No"}));
      EXPECT_EQ(mgr.Get(0)->dflt, 1);
   }
   EXPECT_EQ(declined, 1);
   EXPECT_EQ(destroyed, 1);
}

}  // namespace

namespace {

TEST_F(ConfirmTest, SuppressedHintAcceptsWithoutDialog)
{
   Write("/user/hintsState/val/hint/#1/id/", "zeli.reset");
   Write("/user/hintsState/val/hint/#1/enabled/", "0");
   Write("/user/hintsState/val/hint/#2/id/", "zeli.poweroff");
   struct {
      const char *hint;
      size_t dialogs;
   } const cases[] = {{"zeli.reset", 0}, {"zeli.poweroff", 1}, {"", 1}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.hint);
      RecordingDlgMgr mgr;
      cui::Confirm *confirm = new cui::Confirm(c.hint, &mgr, "Reset?", cui::Confirm::okCancel, 0);
      int accepted = 0, destroyed = 0;
      confirm->accepted.connect([&]() { accepted++; });
      confirm->destroyed.connect([&]() { destroyed++; });
      confirm->Show();
      EXPECT_EQ(mgr.Count(), c.dialogs);
      if (c.dialogs == 0) {
         EXPECT_EQ(accepted, 1);
         EXPECT_EQ(destroyed, 1);
      } else {
         mgr.AnswerChoice(mgr.Last(), 0);
      }
   }
   // hideAll suppresses every hinted question, never a plain one.
   Write("/user/hintsState/val/hideAll/", "1");
   RecordingDlgMgr mgr;
   (new cui::Confirm("zeli.poweroff", &mgr, "Off?", cui::Confirm::okCancel, 0))->Show();
   EXPECT_EQ(mgr.Count(), 0u);
   (new cui::Confirm("", &mgr, "Off?", cui::Confirm::okCancel, 0))->Show();
   EXPECT_EQ(mgr.Count(), 1u);
}

}  // namespace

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

namespace {

/*
 * The answer protocol with an implementation of its own, as the GTK layer
 * follows it: every getter starts with its check, and Deliver acts on the
 * reply (CLOSE destroys, BUSY makes it unusable, STAY_OPEN usable again).
 */
class ProtoDlg : public cui::DlgSQuestion,
                 public cui::DlgTip,
                 public cui::DlgPassword,
                 public cui::DlgFileBrowser {
public:
   int choice = 0;
   bool suppressed = false;
   bool cancelled = false;
   bool usable = true;

   int GetChoice() override
   {
      CheckAnswering();
      return choice;
   }
   void SetSuppressed(bool s) override { suppressed = s; }
   bool IsSuppressed() override
   {
      CheckAnswering();
      return suppressed;
   }
   void SetText(const std::string &) override {}
   std::string GetPassword() override
   {
      CheckAnswering();
      return "pw";
   }
   std::string GetConfirmation() override
   {
      CheckAnswering();
      return "pw";
   }
   std::string GetFileName() override
   {
      CheckFileName();
      return "/vms/a.ryx";
   }
   bool IsCancelled() override
   {
      CheckAnswering();
      return cancelled;
   }
};

/* The reply, or -1 when a handler destroyed the dialog (then left alone). */
int
DeliverProtoAnswer(ProtoDlg *d)
{
   bool gone = false;
   sigc::connection c = d->destroyed.connect([&gone] { gone = true; });
   int reply = d->EmitAnswered();
   if (gone) {
      return -1;
   }
   c.disconnect();
   switch (reply) {
   case cui::Dlg::CLOSE:
      delete d;
      break;
   case cui::Dlg::BUSY:
      d->usable = false;
      break;
   default:
      d->usable = true;
      break;
   }
   return reply;
}

TEST(DlgProtocol, RepliesAndTheAnsweringFlag)
{
   // No handler at all closes at the first answer, and says so once.
   int destroyed = 0;
   ProtoDlg *plain = new ProtoDlg;
   plain->destroyed.connect([&destroyed] { destroyed++; });
   EXPECT_EQ(DeliverProtoAnswer(plain), cui::Dlg::CLOSE);
   EXPECT_EQ(destroyed, 1);

   ProtoDlg *d = new ProtoDlg;
   d->destroyed.connect([&destroyed] { destroyed++; });
   const int replies[] = {cui::Dlg::STAY_OPEN, cui::Dlg::STAY_OPEN, cui::Dlg::BUSY};
   const int choices[] = {1, 0, 2};
   std::vector<int> seen;
   size_t next = 0;
   d->answered.connect([&]() {
      EXPECT_TRUE(d->IsAnswered());
      seen.push_back(d->GetChoice());
      return replies[next++];
   });
   // STAY_OPEN allows another answer; BUSY keeps it, unusable, until the model destroys it.
   for (size_t i = 0; i < 3; i++) {
      d->choice = choices[i];
      EXPECT_EQ(DeliverProtoAnswer(d), replies[i]);
      EXPECT_FALSE(d->IsAnswered());
      EXPECT_EQ(d->usable, replies[i] == cui::Dlg::STAY_OPEN);
   }
   EXPECT_EQ(seen, (std::vector<int>{1, 0, 2}));
   EXPECT_FALSE(d->usable);
   EXPECT_EQ(destroyed, 1);
   delete d;
   EXPECT_EQ(destroyed, 2);

   // A dialog never answered says so once as well, through any of its interfaces.
   ProtoDlg *unanswered = new ProtoDlg;
   unanswered->destroyed.connect([&destroyed] { destroyed++; });
   delete static_cast<cui::DlgPassword *>(unanswered);
   EXPECT_EQ(destroyed, 3);
}

TEST(DlgProtocol, TheLastCalledHandlerDecides)
{
   ProtoDlg d;
   sigc::connection first = d.answered.connect([] { return int(cui::Dlg::BUSY); });
   sigc::connection second = d.answered.connect([] { return int(cui::Dlg::CLOSE); });
   EXPECT_EQ(d.EmitAnswered(), cui::Dlg::CLOSE);
   second.block();
   EXPECT_EQ(d.EmitAnswered(), cui::Dlg::BUSY);
   // Connected but none callable: STAY_OPEN, not the CLOSE of no handler at all.
   first.block();
   EXPECT_EQ(d.EmitAnswered(), cui::Dlg::STAY_OPEN);
   first.disconnect();
   second.disconnect();
   EXPECT_EQ(d.EmitAnswered(), cui::Dlg::CLOSE);
}

TEST(DlgProtocol, AHandlerMayDestroyTheDialog)
{
   int destroyed = 0;
   ProtoDlg *d = new ProtoDlg;
   d->destroyed.connect([&destroyed] { destroyed++; });
   d->answered.connect([d] {
      delete d;
      return int(cui::Dlg::STAY_OPEN);
   });
   bool later = false;
   d->answered.connect([&later] {
      later = true;
      return int(cui::Dlg::CLOSE);
   });
   // Under the address sanitizer a write to the freed dialog would end the test here.
   EXPECT_EQ(DeliverProtoAnswer(d), -1);
   EXPECT_EQ(destroyed, 1);
   EXPECT_FALSE(later);   // handlers after the destruction would meet a dialog that is gone

   // An answer delivered inside another's handler leaves the outer one readable...
   ProtoDlg nested;
   int depth = 0;
   nested.answered.connect([&] {
      if (depth++ > 0) {
         return int(cui::Dlg::BUSY);
      }
      EXPECT_EQ(nested.EmitAnswered(), cui::Dlg::BUSY);
      EXPECT_TRUE(nested.IsAnswered());
      return int(cui::Dlg::CLOSE);
   });
   EXPECT_EQ(nested.EmitAnswered(), cui::Dlg::CLOSE);
   EXPECT_FALSE(nested.IsAnswered());

   // ...and one that destroys the dialog there is seen by the outer answer too.
   ProtoDlg *outer = new ProtoDlg;
   outer->destroyed.connect([&destroyed] { destroyed++; });
   bool inner = false;
   outer->answered.connect([&] {
      if (inner) {
         delete outer;
         return int(cui::Dlg::BUSY);
      }
      inner = true;
      outer->EmitAnswered();
      return int(cui::Dlg::CLOSE);
   });
   EXPECT_EQ(DeliverProtoAnswer(outer), -1);
   EXPECT_EQ(destroyed, 2);
}

TEST(DlgProtocol, AThrowingHandlerLeavesTheAnswerClosed)
{
   ProtoDlg d;
   d.answered.connect([]() -> int { throw cui::Error("handler failed"); });
   EXPECT_THROW(d.EmitAnswered(), cui::Error);
   EXPECT_FALSE(d.IsAnswered());
}

TEST(DlgProtocolDeathTest, GettersAreRefusedOutsideAnAnswer)
{
   // Forked children: the dialog is the test's own, nothing of the process matters.
   GTEST_FLAG_SET(death_test_style, "fast");
   ProtoDlg d;
   EXPECT_DEATH(d.GetChoice(), "ASSERT .*dlg.cc");
   EXPECT_DEATH(d.GetFileName(), "ASSERT .*dlg.cc");
   // Inside an answer the file name is refused only when the user cancelled.
   std::string name;
   d.answered.connect([&] {
      name = d.GetFileName();
      return int(cui::Dlg::CLOSE);
   });
   d.EmitAnswered();
   EXPECT_EQ(name, "/vms/a.ryx");
   d.cancelled = true;
   EXPECT_DEATH(d.EmitAnswered(), "ASSERT .*dlg.cc");
   // The suppress part and the choice part are one dialog.
   cui::DlgChoice *choice = static_cast<cui::DlgSQuestion *>(&d);
   EXPECT_EQ(dynamic_cast<cui::DlgSuppress *>(choice), static_cast<cui::DlgSuppress *>(&d));
}

TEST(DlgFilters, TheSevenFiltersInOrder)
{
   struct {
      const cui::DlgFileBrowser::Filter &filter;
      const char *name;
      const char *pattern;
   } const table[] = {
      {cui::filter::VMs, "@&!*@*@(msg.cui.filter.VMs)Virtual Machines (*.ryx)", "*.ryx"},
      {cui::filter::LegacyVMs, "@&!*@*@(msg.cui.filter.LegacyVMs)Legacy Virtual Machines (*.cfg)",
       "*.cfg"},
      {cui::filter::XmlVMs,
       "@&!*@*@(msg.cui.filter.XmlVMs)Virtual Machine Metadata Files (*.ryxf)", "*.ryxf"},
      {cui::filter::Teams, "@&!*@*@(msg.cui.filter.Teams)Teams (*.rytm)", "*.rytm"},
      {cui::filter::Snapshots, "@&!*@*@(msg.cui.filter.Snapshots)Snapshots (*.rysn)", "*.rysn"},
      {cui::filter::Disks, "@&!*@*@(msg.cui.filter.Disks)Virtual Disks (*.rydk)", "*.rydk"},
      {cui::filter::LegacyDisks, "@&!*@*@(msg.cui.filter.LegacyDisks)Legacy Virtual Disks (*.dsk)",
       "*.dsk"},
   };
   for (const auto &row : table) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(row.filter.name, row.name);
      EXPECT_EQ(row.filter.patterns, (std::vector<std::string>{row.pattern}));
      // Each name is a message string with a text to show.
      EXPECT_EQ(cui::Localize(row.filter.name.c_str()),
                std::string(row.name).substr(std::string(row.name).find(')') + 1));
   }
   EXPECT_EQ(cui::MakeChoiceList("Delete", "Cancel"), (cui::ChoiceList{"Delete", "Cancel"}));
}

}  // namespace

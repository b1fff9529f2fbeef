/*
 * A wizard model with no window, for the tests of the wizard models: it
 * records the pages it was given, the pages shown, every button call
 * (with each button's last visibility and sensitivity), the progress
 * stages' states and Close, and sends its dialogs to a recording dialog
 * manager.  Close deletes it from idle, as the window does.  Press
 * delivers a button as the window's answer protocol does: a CLOSE reply
 * deletes the wizard at once.
 */
#ifndef QARSEN_CUI_TESTS_WIZARDTEST_H
#define QARSEN_CUI_TESTS_WIZARDTEST_H

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

#include "../../../../tests/peers/mainLoop.h"
#include "../../../../tests/peers/recordingDlgMgr.h"
#include "cui/wizard/progressPage.h"
#include "cui/wizard/wizard.h"

namespace wizardtest {

/* What a page saw, in one log shared with its wizard. */
struct RecordingPage : cui::wizard::Page {
   std::string name;
   std::vector<std::string> *log;

   RecordingPage(const std::string &n, std::vector<std::string> *l) : name(n), log(l) {}
   void OnShow() override { log->push_back("onShow:" + name); }
};

struct RecordingProgressPage : cui::wizard::ProgressPage {
   struct Change {
      int index;
      StageState state;
      std::string text;
   };
   std::vector<Change> changes;
   /* Each stage's latest state. */
   std::vector<int> states;
   int done = 0;
   int started = 0;

   RecordingProgressPage()
   {
      doneSignal.connect([this] { done++; });
      startedSignal.connect([this] { started++; });
   }

   void SetStageState(int index, StageState state, const std::string &text) override
   {
      changes.push_back(Change{index, state, text});
      if (static_cast<int>(states.size()) <= index) {
         states.resize(index + 1, -1);
      }
      states[index] = state;
   }
};

class RecordingWizard : public cui::wizard::Wizard {
public:
   /* Button state as one letter each in id order: S shown and sensitive, I shown insensitive, H hidden. */
   std::vector<int> visible = std::vector<int>(kButtonCount, -1);
   std::vector<int> sensitive = std::vector<int>(kButtonCount, -1);
   std::vector<std::string> log;
   /* Each SetButtonVisible(id, true), in order. */
   std::vector<int> shownButtons;
   std::vector<std::string> labels;
   std::vector<cui::wizard::Page *> pageViews;
   peers::RecordingDlgMgr dialogs;
   cui::wizard::Page *progress = nullptr;
   /* The final operation; null succeeds at once. */
   std::function<void(const cui::wizard::DoneSlot &)> finish;
   int closes = 0;
   int defaultsLoaded = 0;
   bool *deleted = nullptr;

   RecordingWizard() { Init(); }
   ~RecordingWizard() override
   {
      if (idle != 0) {
         g_source_remove(idle);
      }
      if (deleted != nullptr) {
         *deleted = true;
      }
   }

   std::string Buttons() const
   {
      std::string s;
      for (int i = 0; i < kButtonCount; i++) {
         s += visible[i] != 1 ? 'H' : sensitive[i] == 1 ? 'S' : 'I';
      }
      return s;
   }

   int GetChoice() override
   {
      EXPECT_TRUE(IsAnswered());
      return choice;
   }

   void Finish(const cui::wizard::DoneSlot &done) override
   {
      log.push_back("finish");
      if (finish) {
         finish(done);
      } else {
         Wizard::Finish(done);
      }
   }
   void OnCancel() override { log.push_back("onCancel"); }
   void Close() override
   {
      log.push_back("close");
      closes++;
      if (idle == 0) {
         idle = g_idle_add(
            [](gpointer self) -> gboolean {
               static_cast<RecordingWizard *>(self)->idle = 0;
               delete static_cast<RecordingWizard *>(self);
               return G_SOURCE_REMOVE;
            },
            this);
      }
   }
   cui::wizard::Page *GetProgressPage() override { return progress; }

   cui::DlgInfo *NewInfo(const std::string &t, const std::string &n) override
   {
      return dialogs.NewInfo(t, n);
   }
   cui::DlgWarning *NewWarning(const std::string &t, const std::string &n) override
   {
      return dialogs.NewWarning(t, n);
   }
   cui::DlgError *NewError(const std::string &t, const std::string &n) override
   {
      return dialogs.NewError(t, n);
   }
   cui::DlgHint *NewHint(const std::string &t, const std::string &n) override
   {
      return dialogs.NewHint(t, n);
   }
   cui::DlgQuestion *NewQuestion(const std::string &t, const cui::ChoiceList &c, int cancel,
                                 int dflt, const std::string &n) override
   {
      return dialogs.NewQuestion(t, c, cancel, dflt, n);
   }
   cui::DlgSQuestion *NewSQuestion(const std::string &t, const cui::ChoiceList &c, int cancel,
                                   int dflt, const std::string &n) override
   {
      return dialogs.NewSQuestion(t, c, cancel, dflt, n);
   }
   cui::DlgPassword *NewPassword(const std::string &t) override { return dialogs.NewPassword(t); }
   cui::DlgProgress *NewProgress(const std::string &t) override { return dialogs.NewProgress(t); }
   cui::DlgTip *NewTip(const std::string &t, const cui::ChoiceList &c, int cancel,
                       int dflt) override
   {
      return dialogs.NewTip(t, c, cancel, dflt);
   }
   cui::DlgFileBrowser *NewFileBrowser(cui::Host *host, const std::string &title,
                                       const std::string &folder, const std::string &fileName,
                                       const std::vector<cui::DlgFileBrowser::Filter> &filters,
                                       int selected) override
   {
      return dialogs.NewFileBrowser(host, title, folder, fileName, filters, selected);
   }

   /*
    * The user presses button id; returns the reply.  A CLOSE reply deletes
    * the wizard and nulls w, as the window's dialog protocol does.
    */
   static int Press(RecordingWizard *&w, int id)
   {
      w->choice = id;
      int reply = w->EmitAnswered();
      if (reply == CLOSE) {
         delete w;
         w = nullptr;
      }
      return reply;
   }

protected:
   void ShowPage(cui::wizard::Page *page) override { log.push_back("show:" + Name(page)); }
   void AddPageView(cui::wizard::Page *page) override
   {
      pageViews.push_back(page);
      log.push_back("addView:" + Name(page));
   }
   void SetButtonSensitive(int id, bool s) override { sensitive.at(id) = s; }
   void SetButtonVisible(int id, bool v) override
   {
      visible.at(id) = v;
      if (v) {
         shownButtons.push_back(id);
      }
   }
   /* The window makes every button shown; the model never hides Back. */
   void CreateButtons(const std::vector<std::string> &l) override
   {
      labels = l;
      visible.assign(kButtonCount, 1);
   }
   void LoadDefaults() override
   {
      EXPECT_EQ(labels.size(), 5u) << "the buttons come before the defaults";
      defaultsLoaded++;
   }

private:
   static std::string Name(cui::wizard::Page *page)
   {
      if (auto *p = dynamic_cast<RecordingPage *>(page)) {
         return p->name;
      }
      return "progress";
   }

   int choice = -1;
   guint idle = 0;
};

}  // namespace wizardtest

#endif

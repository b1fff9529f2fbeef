/*
 * The window side of the new-object and disk models, without a window: a
 * frame that takes the models' page and button calls, sends their dialogs
 * to a recording dialog manager and, on Close, deletes the wizard from
 * idle as the window does.  Press answers with a button as the window's
 * dialog protocol does.  Host replies come from the scripted server of
 * hostTest.h.
 */
#ifndef QARSEN_CUI_TESTS_NEWWIZARDTEST_H
#define QARSEN_CUI_TESTS_NEWWIZARDTEST_H

#include <glib.h>

#include <string>
#include <vector>

#include "../../../../tests/peers/dlgForwarder.h"
#include "hostTest.h"
#include "cui/wizard/wizard.h"

namespace newwizardtest {

struct NamedPage : cui::wizard::Page {
   std::string name;
   explicit NamedPage(const std::string &n) : name(n) {}
};

class Frame : public peers::DlgForwarder<cui::wizard::Wizard> {
public:
   peers::RecordingDlgMgr dialogs;
   std::vector<cui::wizard::Page *> shown;
   /* Set true by the destructor. */
   bool *deleted = nullptr;

   Frame() { target = &dialogs; }
   ~Frame() override
   {
      if (idle != 0) {
         g_source_remove(idle);
      }
      if (deleted != nullptr) {
         *deleted = true;
      }
   }

   /* The window's answer with button id; the reply tells the window what to do. */
   int Answer(int id)
   {
      choice = id;
      return EmitAnswered();
   }
   /* The same, with a CLOSE reply deleting the wizard at once. */
   template <class W>
   static int Press(W *&w, int id)
   {
      int reply = w->Answer(id);
      if (reply == CLOSE) {
         delete w;
         w = nullptr;
      }
      return reply;
   }

   int GetChoice() override { return choice; }
   void Close() override
   {
      if (idle == 0) {
         idle = g_idle_add(
            [](gpointer self) -> gboolean {
               static_cast<Frame *>(self)->idle = 0;
               delete static_cast<Frame *>(self);
               return G_SOURCE_REMOVE;
            },
            this);
      }
   }

protected:
   void ShowPage(cui::wizard::Page *page) override { shown.push_back(page); }
   void AddPageView(cui::wizard::Page *) override {}
   void SetButtonSensitive(int, bool) override {}
   void SetButtonVisible(int, bool) override {}
   void CreateButtons(const std::vector<std::string> &) override {}

private:
   int choice = -1;
   guint idle = 0;
};

/* What one completion slot heard. */
struct Completion {
   int calls = 0;
   bool ok = false;
   std::string text;

   cui::wizard::DoneSlot Slot()
   {
      return [this](bool success, const std::string &t) {
         calls++;
         ok = success;
         text = t;
      };
   }
};

}  // namespace newwizardtest

#endif

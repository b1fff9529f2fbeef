/*
 * The model of a multi-page wizard, without any toolkit: the order of the
 * pages, the current one and the history Back walks, which of the five
 * buttons are shown and may be pressed, the current page's check on Next
 * and Finish, the final operation, and the failures of both reported
 * through its own dialog factory.  The window class implements the pure
 * operations; every concrete wizard derives from this class and is joined
 * with the window in one most-derived object.
 *
 * The model is the window's dialog: the pressed button is the dialog's
 * choice and reaches OnAnswered.  Completion slots are bound to the
 * wizard's trackable part, so a reply that arrives after the wizard is
 * gone reaches nothing.
 */
#ifndef QARSEN_CUI_WIZARD_WIZARD_H
#define QARSEN_CUI_WIZARD_WIZARD_H

#include <deque>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/dlg.h"
#include "cui/wizard/page.h"

namespace cui {
namespace wizard {

class Wizard : public virtual cui::DlgChoice,
               public virtual cui::DlgMgr,
               public virtual sigc::trackable {
public:
   /* Also the dialog choices the window reports. */
   enum ButtonId {
      BUTTON_CANCEL = 0,
      BUTTON_BACK = 1,
      BUTTON_NEXT = 2,
      BUTTON_FINISH = 3,
      BUTTON_CLOSE = 4,
   };
   static constexpr int kButtonCount = 5;

   Wizard();
   ~Wizard() override;

   /* Once, by the most-derived window's constructor: the buttons, then the defaults. */
   void Init();

   /* Once, with the pages (not owned) in order and the index of the first one shown. */
   virtual void Start(const std::vector<Page *> &pages, int first);
   /* The final operation; this one succeeds at once. */
   virtual void Finish(const DoneSlot &done);
   /* The user cancelled. */
   virtual void OnCancel();
   /* The window closes and destroys the whole wizard; nothing of it may be used after. */
   virtual void Close() = 0;
   /* The page the final operation runs on, or null when it has none. */
   virtual Page *GetProgressPage();

   int GetPageCount() const { return static_cast<int>(pages.size()); }
   Page *GetPage(int index) const;
   Page *GetCurrentPage() const { return currentPage; }
   bool IsBusy() const { return busy; }

   /* The final operation succeeded, or the user pressed Close. */
   sigc::signal<void> finishedSignal;
   sigc::signal<void> cancelledSignal;
   sigc::signal<void, Page *> pageChangedSignal;

protected:
   virtual void ShowPage(Page *page) = 0;
   virtual void AddPageView(Page *page) = 0;
   virtual void SetButtonSensitive(int id, bool sensitive) = 0;
   virtual void SetButtonVisible(int id, bool visible) = 0;
   /* Five message strings in button-id order. */
   virtual void CreateButtons(const std::vector<std::string> &labels) = 0;
   virtual void LoadDefaults() = 0;

private:
   void AddPage(Page *page);
   void SetCurrentPage(Page *page);
   void UpdateButtons();
   int OnAnswered();
   void OnPageValidated(bool success, const std::string &error);
   void GoForward();
   void GoBack();
   void OnFinished(bool success, const std::string &error);

   std::vector<Page *> pages;
   Page *currentPage = nullptr;
   std::deque<Page *> history;
   sigc::connection nextConnection;
   sigc::connection stateConnection;
   bool started = false;
   bool busy = false;
};

}  // namespace wizard
}  // namespace cui

#endif

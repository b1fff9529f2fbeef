#include "cui/wizard/wizard.h"

#include "cui/cui.h"
#include "misc/panic.h"

namespace cui {
namespace wizard {

Wizard::Wizard()
{
   answered.connect(sigc::mem_fun(*this, &Wizard::OnAnswered));
}

Wizard::~Wizard()
{
   nextConnection.disconnect();
   stateConnection.disconnect();
}

void Wizard::Init()
{
   std::vector<std::string> labels = {
      "@&!*@*@(button.cui.wizard.cancel)_Cancel",
      "@&!*@*@(button.cui.wizard.back)_Back",
      "@&!*@*@(button.cui.wizard.next)_Next",
      "@&!*@*@(button.cui.wizard.finish)_Finish",
      "@&!*@*@(button.cui.wizard.close)_Close",
   };
   CreateButtons(labels);
   LoadDefaults();
}

void Wizard::Start(const std::vector<Page *> &list, int first)
{
   ASSERT(!started);
   ASSERT(!list.empty());
   ASSERT(first >= 0 && first < static_cast<int>(list.size()));
   started = true;
   for (Page *page : list) {
      AddPage(page);
   }
   SetCurrentPage(pages[first]);
}

void Wizard::Finish(const DoneSlot &done)
{
   done(true, "");
}

void Wizard::OnCancel()
{
}

Page *Wizard::GetProgressPage()
{
   return nullptr;
}

Page *Wizard::GetPage(int index) const
{
   ASSERT(index >= 0 && index < GetPageCount());
   return pages[index];
}

void Wizard::AddPage(Page *page)
{
   ASSERT(page != nullptr);
   pages.push_back(page);
   AddPageView(page);
}

void Wizard::SetCurrentPage(Page *page)
{
   nextConnection.disconnect();
   stateConnection.disconnect();
   currentPage = page;
   nextConnection = page->nextChangedSignal.connect(sigc::mem_fun(*this, &Wizard::UpdateButtons));
   stateConnection =
      page->stateChangedSignal.connect(sigc::mem_fun(*this, &Wizard::UpdateButtons));
   UpdateButtons();
   ShowPage(page);
   pageChangedSignal.emit(page);
   page->OnShow();
}

/*
 * The order of the calls matters to the window: Close is shown before
 * Cancel, so the last of them shown is the one Escape presses.
 */
void Wizard::UpdateButtons()
{
   Page *cur = currentPage;
   if (cur == nullptr) {
      return;
   }
   bool backAllowed = !busy && !history.empty() && cur->CanGoBack();
   if (cur == GetProgressPage()) {
      bool complete = !busy && cur->CanGoForward();
      // Back only after a failed stage, to change the choices and finish again:
      // what was made is not to be made twice.
      SetButtonSensitive(BUTTON_BACK, backAllowed && !complete);
      SetButtonVisible(BUTTON_NEXT, false);
      SetButtonVisible(BUTTON_FINISH, false);
      SetButtonVisible(BUTTON_CLOSE, true);
      if (!complete) {
         SetButtonVisible(BUTTON_CANCEL, true);
      }
      SetButtonSensitive(BUTTON_CLOSE, complete);
      SetButtonSensitive(BUTTON_CANCEL, !busy && !complete && cur->CanCancel());
   } else {
      // Next leads on to another page; on the last one Finish takes its place.
      bool last = cur->GetNextPage() == nullptr;
      int forward = last ? BUTTON_FINISH : BUTTON_NEXT;
      SetButtonVisible(BUTTON_CLOSE, false);
      SetButtonVisible(last ? BUTTON_NEXT : BUTTON_FINISH, false);
      SetButtonVisible(forward, true);
      SetButtonSensitive(BUTTON_BACK, backAllowed);
      SetButtonSensitive(forward, !busy && cur->CanGoForward());
      SetButtonVisible(BUTTON_CANCEL, true);
      SetButtonSensitive(BUTTON_CLOSE, false);
      SetButtonSensitive(BUTTON_CANCEL, !busy && cur->CanCancel());
   }
}

int Wizard::OnAnswered()
{
   int choice = GetChoice();
   // A step is running: its buttons are insensitive, and so is what the
   // window's close and Escape would press.  An answer that comes anyway
   // must not start a second step or end the wizard under the first.
   if (busy && choice >= 0 && choice < kButtonCount) {
      return STAY_OPEN;
   }
   switch (choice) {
   case BUTTON_CANCEL:
      OnCancel();
      cancelledSignal.emit();
      return CLOSE;
   case BUTTON_BACK:
      GoBack();
      return STAY_OPEN;
   case BUTTON_NEXT:
   case BUTTON_FINISH:
      ASSERT(currentPage != nullptr);
      busy = true;
      UpdateButtons();
      currentPage->RunValidator(sigc::mem_fun(*this, &Wizard::OnPageValidated));
      return STAY_OPEN;
   case BUTTON_CLOSE:
      finishedSignal.emit();
      return CLOSE;
   default:
      NOT_IMPLEMENTED();
   }
}

void Wizard::OnPageValidated(bool success, const std::string &error)
{
   if (success) {
      GoForward();
      return;
   }
   busy = false;
   UpdateButtons();
   if (!error.empty()) {
      NewError(cui::Format(Localize("@&!*@*@(msg.cui.wizard.validateError)Unable to move to "
                                    "next page: %s.").c_str(),
                           error.c_str()),
               "");
   }
}

void Wizard::GoForward()
{
   ASSERT(currentPage != nullptr);
   Page *next = currentPage->GetNextPage();
   if (next != nullptr) {
      history.push_back(currentPage);
      SetCurrentPage(next);
   } else {
      Page *progress = GetProgressPage();
      if (progress == nullptr) {
         // busy stays set until OnFinished.
         Finish(sigc::mem_fun(*this, &Wizard::OnFinished));
         return;
      }
      history.push_back(currentPage);
      SetCurrentPage(progress);
      // The concrete wizard reports through the progress page instead.
      Finish(DoneSlot());
   }
   busy = false;
   UpdateButtons();
}

void Wizard::GoBack()
{
   ASSERT(currentPage != nullptr);
   // The most recent page not passed over; when every one is, Back stays put.
   auto it = history.end();
   while (it != history.begin()) {
      --it;
      if (!(*it)->GetSkipOnBack()) {
         Page *page = *it;
         history.erase(it, history.end());
         SetCurrentPage(page);
         return;
      }
   }
}

void Wizard::OnFinished(bool success, const std::string &error)
{
   busy = false;
   UpdateButtons();
   if (success) {
      finishedSignal.emit();
      Close();
      return;
   }
   if (!error.empty()) {
      NewError(cui::Format(Localize("@&!*@*@(msg.cui.wizard.finishError)Unable to complete "
                                    "wizard: %s.").c_str(),
                           error.c_str()),
               "");
   }
}

}  // namespace wizard
}  // namespace cui

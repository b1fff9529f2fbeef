#include "zeliLinux/views/dlgMgrTab.h"

#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "user/log.h"
#include "zeliLinux/views/tabLabel.h"

namespace ui {

DlgMgrTab::DlgMgrTab(Gtk::Window &window, TabLabel *label, const Glib::ustring &popupPath,
                     bool objectTab)
   : Tab(label, popupPath, objectTab),
     mainWindow(window)
{
   // From -1: +1 while the window is visible, +1 while the tab is current.
   DlgMgrTab::Deactivate();
   FollowParentVisibility();
}

DlgMgrTab::~DlgMgrTab()
{
   DeleteDlgs();
   blinkTimer.disconnect();
}

void DlgMgrTab::CountScreenUsers(cui::VM *vm, int delta)
{
   try {
      vm->AdjustOpenDlgCount(delta);
   } catch (const cui::Error &e) {
      Warning("Tab: cannot update the console's users: %s\n", e.what());
   }
}

void DlgMgrTab::HandBackDlgs(cui::VM *vm)
{
   cui::DlgMgr *fallback = cui::GetVMMgr()->GetDlgMgr();
   if (vm->GetDlgMgr() == static_cast<cui::DlgMgr *>(this) && fallback != nullptr) {
      vm->SetDlgMgr(fallback);
   }
}

Gtk::Widget *DlgMgrTab::GetParentWindow()
{
   return &mainWindow;
}

// A current tab shows its name steadily: no blink timer runs for it.
void DlgMgrTab::Activate()
{
   Tab::Activate();
   ChangeVisibility(+1);
   blinkTimer.disconnect();
   UpdateLabelState();
}

// Dialogs left waiting: the name blinks again, starting shown.
void DlgMgrTab::Deactivate()
{
   Tab::Deactivate();
   ChangeVisibility(-1);
   blinkTimer.disconnect();
   if (GetDlgCount() > 0) {
      Blink(true, true);
   } else {
      UpdateLabelState();
   }
}

// The name blinks while dialogs wait, shown steadily once the last has gone.
void DlgMgrTab::OnDlgsChanged(int)
{
   blinkTimer.disconnect();
   if (GetDlgCount() > 0) {
      Blink(!labelShown, true);
   } else {
      Blink(true, false);
   }
}

void DlgMgrTab::UpdateLabelState()
{
   GetLabel()->SetTextShown(IsActive() || labelShown);
}

void DlgMgrTab::Blink(bool shown, bool rearm)
{
   labelShown = shown;
   UpdateLabelState();
   if (rearm && !IsActive()) {
      blinkTimer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &DlgMgrTab::OnBlinkTimer), 500);
   }
}

bool DlgMgrTab::OnBlinkTimer()
{
   Blink(!labelShown, true);
   return false;
}

} // namespace ui

#include "zeliLinux/screen/mksTab.h"

#include "misc/panic.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/views/vmTabLabel.h"

namespace ui {

MksTab::MksTab(Gtk::Window &mainWindow, VM *v)
   : DlgMgrTab(mainWindow, new VMTabLabel, "", true),
     vm(v),
     screen(v)
{
   vm->SetDlgMgr(this);
   vm->StartStatusWatch();
   GetVMLabel()->SetVM(vm);
   GetVMLabel()->GetCloseButton().hide();
   vmConnections.push_back(vm->signal_fitWindowChanged().connect(fitChanged.make_slot()));
   vmConnections.push_back(vm->destroyedSignal.connect(sigc::mem_fun(*this, &MksTab::OnVMDestroyed)));
   screen.show();
   append_page(screen);
   screen.GetScrolledMks().fitGuestChanged.connect(fitGuestChanged.make_slot());
}

MksTab::~MksTab()
{
   // While this class still counts them: the VM sees every dialog go.
   DeleteDlgs();
   if (vm != nullptr) {
      for (sigc::connection &c : vmConnections) {
         c.disconnect();
      }
      HandBackDlgs(vm);
   }
   // The frame's screen model must be detached before the frame goes.
   screen.Detach();
}

VMTabLabel *MksTab::GetVMLabel()
{
   return static_cast<VMTabLabel *>(GetLabel());
}

void MksTab::OnVMDestroyed()
{
   for (sigc::connection &c : vmConnections) {
      c.disconnect();
   }
   GetVMLabel()->SetVM(nullptr);
   vm = nullptr;
}

// The screen is detached while the tab is still in its container: nothing may draw into a window that goes.
void MksTab::Close(bool, const cui::ErrorSlot &)
{
   screen.Detach();
   Destroy();
}

bool MksTab::CanFitWindow()
{
   ASSERT(IsActive());
   return true;
}

void MksTab::FitWindow(bool fit)
{
   ASSERT(CanFitWindow());
   screen.GetScrolledMks().SetFitWindow(fit);
}

void MksTab::OnDlgsChanged(int delta)
{
   if (vm != nullptr) {
      CountScreenUsers(vm, delta);
   }
   DlgMgrTab::OnDlgsChanged(delta);
}

} // namespace ui

#include "zeliLinux/shell/window.h"

#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "user/log.h"
#include "zeliLinux/settings/vmWindow.h"

namespace ui {

namespace {

void AdjustConsoleUsers(cui::VM *vm, int delta)
{
   try {
      vm->AdjustOpenDlgCount(delta);
   } catch (const cui::Error &e) {
      Warning("Window: cannot update the console's users: %s\n", e.what());
   }
}

} // namespace

Window::Window()
   : Gtk::Window(GTK_WINDOW(VmWindow_New(GTK_WINDOW_TOPLEVEL)))
{
   // Dialogs made before the window is shown stay hidden until it is.
   FollowParentVisibility();
}

Window::~Window()
{
   DeleteDlgs();
   vmCreated.disconnect();
   if (vmMgr != nullptr) {
      vmMgr->remove_destroy_notify_callback(this);
   }
}

void Window::ConnectVMMgr()
{
   if (vmMgr != nullptr) {
      return;
   }
   vmMgr = cui::GetVMMgr();
   vmMgr->add_destroy_notify_callback(this, &Window::OnVMMgrGone);
   vmCreated = vmMgr->vmCreatedSignal.connect(sigc::mem_fun(*this, &Window::OnVMOpened));
}

void *Window::OnVMMgrGone(void *data)
{
   static_cast<Window *>(data)->vmMgr = nullptr;
   return nullptr;
}

Gtk::Widget *Window::GetParentWindow()
{
   return this;
}

void Window::OnDlgsChanged(int delta)
{
   if (vmMgr != nullptr) {
      for (cui::VM *vm : vmMgr->GetVMs()) {
         AdjustConsoleUsers(vm, delta);
      }
   }
   lui::DlgMgr::OnDlgsChanged(delta);
}

// Counted as the VMs open when those dialogs came, so each -1 later brings it back to 0.
void Window::OnVMOpened(cui::VM *vm)
{
   int count = GetDlgCount();
   if (count != 0) {
      AdjustConsoleUsers(vm, count);
   }
}

} // namespace ui

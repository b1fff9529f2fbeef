/*
 * What the VM's own actions start: the settings and connected-users
 * dialogs, the power operations, deleting and unregistering the VM, and
 * the console's input grab.
 */
#include "zeliLinux/views/vm.h"

#include "lui/dlgMgr.h"
#include "lui/mks.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/settings/vmSettingsDlg.h"
#include "zeliLinux/inventory/vmUsersDlg.h"
#include "zeliLinux/settings/zeliVm.h"

namespace ui {

namespace {

/* Shows format with the error's text on mgr, unless cancelled. */
cui::ErrorSlot ShowOnMgr(cui::DlgMgr *mgr, const std::string &format)
{
   return [mgr, format](bool cancelled, const cui::Error &error) {
      if (!cancelled) {
         mgr->NewError(lui::FormatOneString(format, error.what()), "");
      }
   };
}


} // namespace

lui::DlgMgr *VM::GetWindowDlgMgr()
{
   lui::DlgMgr *mgr = dynamic_cast<lui::DlgMgr *>(GetDlgMgr());
   if (mgr == nullptr) {
      mgr = dynamic_cast<lui::DlgMgr *>(GetMainDlgMgr());
   }
   if (mgr == nullptr) {
      Warning("VM %s: no window to show a dialog in\n", GetPath().c_str());
   }
   return mgr;
}

void VM::ShowSettingsDlg(const std::string &key)
{
   if (settingsDlg == nullptr) {
      if (GetEditCount() != 0) {
         GetDlgMgr()->NewError("This virtual machine is already being edited as part of its team. "
                               "You must close the Team Settings dialog first",
                               "");
         return;
      }
      lui::DlgMgr *mgr = GetWindowDlgMgr();
      if (mgr == nullptr) {
         return;
      }
      BeginEdit();
      settingsDlg = new vmSettings::Dlg(zeliVm, GetCtx().GetTarnCtx());
      settingsDlg->destroyed.connect(sigc::mem_fun(*this, &VM::OnSettingsDlgDestroyed));
      mgr->Add(settingsDlg);
   }
   if (!key.empty()) {
      settingsDlg->SelectDevice(key);
   }
}

void VM::OnSettingsDlgDestroyed()
{
   EndEdit();
   settingsDlg = nullptr;
}

void VM::ShowConnectedUsers()
{
   lui::DlgMgr *mgr = GetWindowDlgMgr();
   if (mgr == nullptr) {
      return;
   }
   if (usersDlg != nullptr) {
      mgr->Present(usersDlg);
      return;
   }
   usersDlg = new VMUsersDlg(this);
   usersDlgWatch = usersDlg->destroyed.connect(sigc::mem_fun(*this, &VM::OnUsersDlgGone));
   mgr->Add(usersDlg);
}

void VM::OnUsersDlgGone()
{
   usersDlg = nullptr;
}

void VM::OnPowerToggled(PowerAction *action, int op, int mode)
{
   if (updating || !action->get_active()) {
      return;
   }
   // The toggle follows the model, not the click, until the operation changes the state.
   powerShown = false;
   UpdateActions();
   if (op == POWER_ON) {
      signal_poweringOn().emit();
   }
   ChangePowerState(op, mode, sigc::mem_fun(*this, &VM::OnPowerOpError), sigc::slot<void>());
   /*
    * A command waits on its server with the main loop running, so the state
    * it brings may be shown while this activation is still under way; the
    * toolkit puts a toggle's change made meanwhile off until the activation
    * ends, and then flips it over what was shown.  Show the state again after.
    */
   powerResync.disconnect();
   powerResync = Glib::signal_idle().connect([this] {
      powerShown = false;
      UpdateActions();
      return false;
   });
}

void VM::OnResetAction(int mode)
{
   ChangePowerState(RESET, mode, sigc::mem_fun(*this, &VM::OnPowerOpError), sigc::slot<void>());
}

void VM::OnPowerOpError(bool cancelled, const cui::Error &error)
{
   if (cancelled) {
      return;
   }
   // The host's reason often ends its own sentence ("... temporary files.").
   std::string reason = cui::EndSentence(cui::UserErrorText(error));
   GetDlgMgr()->NewError(reason.empty() ? std::string("Unable to change virtual machine power state.")
                                        : cui::Format("Unable to change virtual machine power state: %s",
                                                      reason.c_str()),
                         "");
}

void VM::OnDeleteAction()
{
   cui::DlgMgr *mgr = GetMainDlgMgr();
   Delete(ShowOnMgr(mgr, "Error deleting virtual machine: %s"));
}

void VM::OnUnregisterAction()
{
   cui::DlgMgr *mgr = GetMainDlgMgr();
   Unregister(ShowOnMgr(mgr, "%s"));
}

void VM::OnGrabInputAction()
{
   // The action follows the console's presence; a frame may not be attached all the same.
   if (GetMKS() == nullptr) {
      Log("VM %s: no console to grab the input\n", GetPath().c_str());
      return;
   }
   OnConsoleActivated();
}

} // namespace ui

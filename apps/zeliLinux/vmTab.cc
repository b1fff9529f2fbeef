/*
 * Ties one notebook tab to one virtual machine: the constructor retains the VM and becomes its
 * dialog manager, and the two part again when either goes. A close by the user runs through Close,
 * which may ask, then CloseNow, which may power the VM off, and ends in FinishClose; the power-off
 * and team signals go to FinishClose directly. The closing flag and the null tests of vm let these
 * paths overlap while the tab is destroyed once. OnVMDestroyed covers the VM going first.
 */
#include "zeliLinux/vmTab.h"

#include "cui/confirm.h"
#include "cui/localHost.h"
#include "cui/prefs.h"
#include "cui/vmMgr.h"
#include "dict/preference.h"
#include "user/log.h"
#include "zeliLinux/vm.h"
#include "zeliLinux/vmTabLabel.h"

namespace ui {

namespace {

const char *const kPowerEntries[][2] = {
   {"PowerOff", "PowerOffAction"},
   {"PowerSuspend", "PowerSuspendAction"},
   {"PowerOn", "PowerOnAction"},
   {"PowerReset", "PowerResetAction"},
};

} // namespace

VMTab::VMTab(Gtk::Window &mainWindow, VM *v, bool closeWhenOff)
   : DlgMgrTab(mainWindow, new VMTabLabel, "/VMTabPopup", true),
     vm(v),
     closeAtPowerOff(closeWhenOff)
{
   // The use taken here is given back by CloseVM in FinishClose, and only when release is true.
   cui::GetVMMgr()->RetainVM(vm);
   vm->SetDlgMgr(this);
   vm->StartStatusWatch();
   // Comes before the summary page is filled below, which copies its text from the label.
   GetVMLabel()->SetVM(vm);

   // Kept so that both the destructor and OnVMDestroyed can cut them: no handler may run once vm
   // is null, as ReadFlag goes straight through it.
   vmConnections.push_back(vm->powerOffActionPendingSignal.connect(sigc::mem_fun(*this, &VMTab::OnPoweredOff)));
   vmConnections.push_back(vm->inVMTeamChangedSignal.connect(sigc::mem_fun(*this, &VMTab::OnInTeamChanged)));
   vmConnections.push_back(vm->destroyedSignal.connect(sigc::mem_fun(*this, &VMTab::OnVMDestroyed)));

   // The VM's power buttons on the toolbar; the VM's own groups after the tab's.
   for (const auto &e : kPowerEntries) {
      uiGroups[POWER_GROUP]->AddUI("/toolbar/PowerPlaceholder", e[0], e[1]);
   }
   // Pushed at the end, so the index POWER_GROUP still finds the tab's own group.
   for (const Glib::RefPtr<Gtk::ActionGroup> &g : vm->GetActionGroups()) {
      actionGroups.push_back(g);
   }
   for (const Glib::RefPtr<view::UIGroup> &g : vm->GetUIGroups()) {
      uiGroups.push_back(g);
   }

   content.set_text(GetLabel()->GetText());
   // Following the label rather than the VM gives the page the same text, "Unknown" included when
   // the name cannot be read.
   GetLabel()->textChanged.connect([this] { content.set_text(GetLabel()->GetText()); });
   content.show();
   append_page(content, "Summary");
}

VMTab::~VMTab()
{
   // While this class still counts them: the VM sees every dialog go.
   DeleteDlgs();
   // Null when OnVMDestroyed ran first; it has cut the connections then.
   if (vm != nullptr) {
      for (sigc::connection &c : vmConnections) {
         c.disconnect();
      }
      // A VM that stays open reports to the main window again, not to a tab that is gone.
      cui::DlgMgr *fallback = cui::GetVMMgr()->GetDlgMgr();
      // Another manager may have taken over the VM's dialogs since; its setting is left alone.
      if (vm->GetDlgMgr() == static_cast<cui::DlgMgr *>(this) && fallback != nullptr) {
         vm->SetDlgMgr(fallback);
      }
   }
}

Gtk::Widget *VMTab::GetStatusWidget()
{
   return vm != nullptr ? &vm->GetStatusBox() : nullptr;
}

VMTabLabel *VMTab::GetVMLabel()
{
   return static_cast<VMTabLabel *>(GetLabel());
}

void VMTab::Pin()
{
   if (IsPinned() || vm == nullptr) {
      return;
   }
   Tab::Pin();
   if (cui::LocalHost *local = cui::GetLocalHost()) {
      local->AddOpenedVM(vm, this);
   }
}

void VMTab::OnDlgsChanged(int delta)
{
   if (vm != nullptr) {
      try {
         vm->AdjustOpenDlgCount(delta);
      } catch (const cui::Error &e) {
         Warning("VMTab: cannot update the console's users: %s\n", e.what());
      }
   }
   DlgMgrTab::OnDlgsChanged(delta);
}

void VMTab::Close(bool release, const cui::ErrorSlot &done)
{
   if (get_parent() == nullptr || vm == nullptr) {
      return;
   }
   sigc::slot<void> closeNow = sigc::bind(sigc::mem_fun(*this, &VMTab::CloseNow), release, done);
   // No state check and no question in console mode, and CloseNow powers nothing off there either.
   if (cui::GetPrefs()->IsConsoleMode()) {
      closeNow();
      return;
   }
   bool busy, poweredOn;
   try {
      busy = vm->IsBusy(cui::VM::BUSY_STATUS | cui::VM::BUSY_NONE | cui::VM::BUSY_POWER |
                        cui::VM::BUSY_LOCAL | cui::VM::BUSY_CHKPT);
      poweredOn = vm->GetExecState() == cui::VM::POWERED_ON;
   } catch (const cui::Error &e) {
      // A VM whose state cannot be read cannot be powered off either.
      Warning("VMTab: cannot read the state of the virtual machine: %s\n", e.what());
      FinishClose(release, true);
      return;
   }
   if (busy) {
      NewWarning("This tab cannot be closed while the virtual machine is busy.", "");
      cui::ReportCancelled(done);
      return;
   }
   if (poweredOn && Preference_GetBool(TRUE, "pref.warnOnClose")) {
      cui::Confirm *confirm = new cui::Confirm(
         "", this,
         "This virtual machine is still powered on.\n\nAre you sure you want to power it off and close the tab?",
         cui::Confirm::yesNo, 0);
      confirm->declined.connect(cui::AdaptCancel(done));
      // closeNow carries release and done until the answer comes; declining reports a cancel and
      // leaves the tab open.
      confirm->accepted.connect(closeNow);
      confirm->Show();
      return;
   }
   closeNow();
}

void VMTab::CloseNow(bool release, const cui::ErrorSlot &done)
{
   if (vm == nullptr) {
      return;
   }
   sigc::slot<void> finish = sigc::bind(sigc::mem_fun(*this, &VMTab::FinishClose), release, true);
   bool poweredOn;
   try {
      // Read again, as the VM may have stopped while the question was on screen. In console mode
      // the && skips the query.
      poweredOn = !cui::GetPrefs()->IsConsoleMode() && vm->GetExecState() == cui::VM::POWERED_ON;
   } catch (const cui::Error &e) {
      Warning("VMTab: cannot read the state of the virtual machine: %s\n", e.what());
      poweredOn = false;
   }
   if (!poweredOn) {
      finish();
      return;
   }
   // Hard and without asking again: the user has answered already.
   vm->PowerOff(cui::VM::MODE_HARD, false, sigc::bind<0>(sigc::mem_fun(*this, &VMTab::OnPowerOffError), done),
                finish);
}

// done is bound in front of the two arguments that PowerOff passes. The tab stays open, since
// FinishClose was given as the other slot.
void VMTab::OnPowerOffError(const cui::ErrorSlot &done, bool cancelled, const cui::Error &error)
{
   if (!cancelled) {
      NewError(cui::Format("Unable to power off this virtual machine: %s.", error.what()), "");
   }
   cui::ReportError(done, cancelled, error);
}

// A flag that cannot be read counts as unset: the tab stays.
bool VMTab::ReadFlag(bool (cui::VM::*read)(), const char *what)
{
   try {
      return (vm->*read)();
   } catch (const cui::Error &e) {
      Warning("VMTab: cannot read the %s of the virtual machine: %s\n", what, e.what());
      return false;
   }
}

void VMTab::OnPoweredOff()
{
   if (closeAtPowerOff || ReadFlag(&cui::VM::GetExitAtPowerOff, "exit-at-power-off option")) {
      // Still listed among the opened objects: it comes back at the next start.
      FinishClose(true, false);
   }
}

void VMTab::OnInTeamChanged()
{
   if (ReadFlag(&cui::VM::IsInTeam, "team membership")) {
      FinishClose(true, true);
   }
}

void VMTab::OnVMDestroyed()
{
   VM *going = vm;
   // Cleared first so that nothing called below reaches the dying VM; going is needed only to name
   // it to the local host.
   vm = nullptr;
   GetVMLabel()->SetVM(nullptr);
   for (sigc::connection &c : vmConnections) {
      c.disconnect();
   }
   // closing is set when CloseVM in FinishClose has set this off; FinishClose then destroys the
   // tab itself.
   if (closing || get_parent() == nullptr) {
      return;
   }
   if (cui::LocalHost *local = cui::GetLocalHost()) {
      local->RemoveOpenedVM(going, this);
   }
   Destroy();
}

void VMTab::FinishClose(bool release, bool forget)
{
   if (get_parent() == nullptr || closing || vm == nullptr) {
      return;
   }
   // Set before CloseVM: dropping the last use runs OnVMDestroyed inside that call, which would
   // otherwise destroy the tab a first time.
   closing = true;
   if (forget) {
      if (cui::LocalHost *local = cui::GetLocalHost()) {
         local->RemoveOpenedVM(vm, this);
      }
   }
   if (release) {
      // The last use may take the VM with it (vm is null then).
      cui::GetVMMgr()->CloseVM(vm, sigc::slot<void>(), cui::ErrorSlot());
   }
   Destroy();
}

} // namespace ui

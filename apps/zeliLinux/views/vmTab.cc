#include "zeliLinux/views/vmTab.h"

#include "cui/confirm.h"
#include "cui/localHost.h"
#include "cui/prefs.h"
#include "cui/vmMgr.h"
#include "dict/preference.h"
#include "misc/panic.h"
#include "tarnLayout/loopWait.h"
#include "user/log.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/views/vmNotes.h"
#include "zeliLinux/views/vmSummary.h"
#include "zeliLinux/views/vmTabLabel.h"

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
     closeAtPowerOff(closeWhenOff),
     console(v)
{
   cui::GetVMMgr()->RetainVM(vm);
   vm->SetDlgMgr(this);
   vm->StartStatusWatch();
   GetVMLabel()->SetVM(vm);

   // The window can follow the guest screen when its size comes or changes, not when the user resizes.
   vmConnections.push_back(vm->signal_fitWindowChanged().connect(fitChanged.make_slot()));
   vmConnections.push_back(vm->runningChangedSignal.connect(sigc::mem_fun(*this, &VMTab::ShowConsoleIfRunning)));
   vmConnections.push_back(vm->signal_consoleActivated().connect(sigc::mem_fun(*this, &VMTab::ShowConsoleIfRunning)));

   CreateViewActions();

   summaryPage = Gtk::manage(new VmSummary(vm));
   summaryPage->show();
   append_page(*summaryPage, "Summary");
   // The frame stays out of sight: the notebook shows its scrolled screen.
   lui::ScrolledMks &screen = console.GetScrolledMks();
   screen.show();
   append_page(screen, "MKS");
   set_current_page(SUMMARY_PAGE);
   // A new tab starts on the summary; the console is offered while the VM runs.
   actionGroups[TAB_GROUP]->get_action("VMTabViewMKSAction")->set_sensitive(vm->IsRunning());
   built = true;

   vmConnections.push_back(vm->powerOffActionPendingSignal.connect(sigc::mem_fun(*this, &VMTab::OnPoweredOff)));
   vmConnections.push_back(vm->signal_poweringOn().connect(sigc::mem_fun(*this, &VMTab::Pin)));
   vmConnections.push_back(vm->inVMTeamChangedSignal.connect(sigc::mem_fun(*this, &VMTab::OnInTeamChanged)));
   vmConnections.push_back(vm->destroyedSignal.connect(sigc::mem_fun(*this, &VMTab::OnVMDestroyed)));
   cui::GetPrefs()->autoFitGuestToWindowChanged.connect(sigc::mem_fun(*this, &VMTab::UpdateFitGuest));
   vmConnections.push_back(vm->fitGuestCapChangedSignal.connect(sigc::mem_fun(*this, &VMTab::UpdateFitGuest)));
   screen.fitGuestChanged.connect(sigc::mem_fun(*this, &VMTab::UpdateFitGuest));
}

void VMTab::CreateViewActions()
{
   const Glib::RefPtr<Gtk::ActionGroup> &tabActions = actionGroups[TAB_GROUP];
   const char *const toolbar = "/toolbar/ViewPlaceholder/ObjectPlaceholder";
   const char *const menu = "/menubar/View/CurrentView";
   uiGroups[VIEW_GROUP]->AddUI(toolbar, "", "", Gtk::UI_MANAGER_SEPARATOR, true);

   Gtk::RadioAction::Group views;
   Glib::RefPtr<Gtk::RadioAction> summary = Gtk::RadioAction::create(
      views, "VMTabViewSummaryAction", Gtk::StockID("zeli_summary"), "_Summary",
      "Switch to the virtual machine's summary view");
   summary->property_value() = SUMMARY_PAGE;
   Glib::RefPtr<Gtk::RadioAction> mks = Gtk::RadioAction::create(
      views, "VMTabViewMKSAction", Gtk::StockID("zeli_console"), "_Console",
      "Switch to the virtual machine's console view");
   mks->property_value() = CONSOLE_PAGE;
   summary->signal_changed().connect([this](const Glib::RefPtr<Gtk::RadioAction> &current) {
      set_current_page(current->get_current_value());
   });
   tabActions->add(summary);
   uiGroups[VIEW_GROUP]->AddUI(toolbar, "ViewSummary", "VMTabViewSummaryAction");
   uiGroups[TAB_GROUP]->AddUI(menu, "ViewSummary", "VMTabViewSummaryAction");
   tabActions->add(mks);
   uiGroups[VIEW_GROUP]->AddUI(toolbar, "ViewMKS", "VMTabViewMKSAction");
   uiGroups[TAB_GROUP]->AddUI(menu, "ViewMKS", "VMTabViewMKSAction");

   // The VM's power buttons on the toolbar; the VM's own groups after the tab's.
   for (const auto &e : kPowerEntries) {
      uiGroups[POWER_GROUP]->AddUI("/toolbar/PowerPlaceholder", e[0], e[1]);
   }
   tabActions->add(Gtk::Action::create("FitGuestAction", "Fit G_uest Now", ""), [this] {
      if (vm != nullptr) {
         vm->FitGuest();
      }
   });
   for (const Glib::RefPtr<Gtk::ActionGroup> &g : vm->GetActionGroups()) {
      actionGroups.push_back(g);
   }
   for (const Glib::RefPtr<view::UIGroup> &g : vm->GetUIGroups()) {
      uiGroups.push_back(g);
   }
}

void VMTab::ShowConsoleIfRunning()
{
   if (vm == nullptr) {
      return;
   }
   const Glib::RefPtr<Gtk::ActionGroup> &tabActions = actionGroups[TAB_GROUP];
   Glib::RefPtr<Gtk::RadioAction> mks =
      Glib::RefPtr<Gtk::RadioAction>::cast_static(tabActions->get_action("VMTabViewMKSAction"));
   Glib::RefPtr<Gtk::RadioAction> summary =
      Glib::RefPtr<Gtk::RadioAction>::cast_static(tabActions->get_action("VMTabViewSummaryAction"));
   if (vm->IsRunning()) {
      mks->set_sensitive(true);
      mks->set_active(true);
   } else {
      summary->set_active(true);
      mks->set_sensitive(false);
   }
}

void VMTab::UpdateFitGuest()
{
   if (vm == nullptr) {
      return;
   }
   Glib::RefPtr<Gtk::Action> fit = actionGroups[TAB_GROUP]->get_action("FitGuestAction");
   bool on = IsActive() && get_current_page() == CONSOLE_PAGE && vm->CanFitGuest();
   fit->set_sensitive(on);
   if (on && cui::GetPrefs()->GetAutoFitGuestToWindow()) {
      fit->activate();
   }
}

void VMTab::StartConsoleWatermark()
{
   if (IsActive() && get_current_page() == CONSOLE_PAGE) {
      console.StartWatermark(0);
   }
}

void VMTab::Activate()
{
   DlgMgrTab::Activate();
   UpdateFitGuest();
   StartConsoleWatermark();
}

void VMTab::Deactivate()
{
   DlgMgrTab::Deactivate();
   UpdateFitGuest();
}

void VMTab::on_switch_page(GtkNotebookPage *page, guint index)
{
   DlgMgrTab::on_switch_page(page, index);
   if (!built) {
      return;
   }
   StartConsoleWatermark();
   fitChanged.emit();
   UpdateFitGuest();
}

/* A guest screen of no known size has nothing to fit the window to: it would only shrink. */
bool VMTab::CanFitWindow()
{
   ASSERT(IsActive());
   return get_current_page() == CONSOLE_PAGE && console.HasGuestScreen();
}

void VMTab::FitWindow(bool fit)
{
   ASSERT(CanFitWindow());
   console.GetScrolledMks().SetFitWindow(fit);
}

VMTab::~VMTab()
{
   // While this class still counts them: the VM sees every dialog go.
   DeleteDlgs();
   if (vm != nullptr) {
      for (sigc::connection &c : vmConnections) {
         c.disconnect();
      }
      HandBackDlgs(vm);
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
      CountScreenUsers(vm, delta);
   }
   DlgMgrTab::OnDlgsChanged(delta);
}

void VMTab::Close(bool release, const cui::ErrorSlot &done)
{
   if (get_parent() == nullptr || vm == nullptr) {
      return;
   }
   if (tarnLayout::CommandWait::IsWaiting()) {
      // What the waiting command uses may be this tab's (its settings, its notes): once it is over.
      tarnLayout::CommandWait::WhenIdle(sigc::bind(sigc::mem_fun(*this, &VMTab::Close), release, done));
      return;
   }
   sigc::slot<void> closeNow = sigc::bind(sigc::mem_fun(*this, &VMTab::CloseNow), release, done);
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
      FinishClose(release, release);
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
   // The close at quit (no release) keeps the VM among the opened objects for the next start.
   sigc::slot<void> finish = sigc::bind(sigc::mem_fun(*this, &VMTab::FinishClose), release, release);
   bool poweredOn;
   try {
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
   vm = nullptr;
   GetVMLabel()->SetVM(nullptr);
   for (sigc::connection &c : vmConnections) {
      c.disconnect();
   }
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
   closing = true;
   if (forget) {
      if (cui::LocalHost *local = cui::GetLocalHost()) {
         local->RemoveOpenedVM(vm, this);
      }
   }
   console.Detach();
   // Before the VM goes back: a notes save still running keeps it until answered.  A quit
   // (no release) has asked about unsaved notes already.
   if (summaryPage != nullptr && summaryPage->GetNotes() != nullptr) {
      summaryPage->GetNotes()->Close(release);
   }
   if (release) {
      // The last use may take the VM with it (vm is null then).
      cui::GetVMMgr()->CloseVM(vm, sigc::slot<void>(), cui::ErrorSlot());
   }
   Destroy();
}

std::string UnconfirmedNotesText(TabManager &tabs)
{
   std::string text;
   for (int i = 0; i < tabs.get_n_pages(); i++) {
      VMTab *tab = dynamic_cast<VMTab *>(tabs.get_nth_page(i));
      VMNotes *notes = tab != nullptr && tab->GetSummary() != nullptr ? tab->GetSummary()->GetNotes() : nullptr;
      std::string paragraph = notes != nullptr && tab->GetVM() != nullptr ? notes->UnconfirmedParagraph() : "";
      if (!paragraph.empty()) {
         text += (text.empty() ? "" : "\n\n") + paragraph;
      }
   }
   return text;
}

} // namespace ui

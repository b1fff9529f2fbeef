/*
 * The team tab: its pages, merged groups, Switch To menu and close checks.
 */
#include "zeliLinux/team/teamTab.h"

#include "cui/confirm.h"
#include "cui/localHost.h"
#include "cui/prefs.h"
#include "cui/vm.h"
#include "dict/preference.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "user/log.h"
#include "view/actionGroup.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/views/teamTabLabel.h"
#include "zeliLinux/views/vm.h"

namespace ui {

// The order of the tests is the policy: console mode beats everything, a busy team beats a busy
// member, and the warning preference counts only when there is something to power off. With no
// busy member and warnOnClose set, states {1, 3, 1, 1} give CONFIRM, {3, 1, 1, 1} give CLOSE, and
// {1, 2, 1, 1} give REFUSE_TEAM_BUSY.
TeamCloseDecision DecideTeamClose(bool consoleMode, const int states[4], bool anyMemberBusy, bool warnOnClose)
{
   if (consoleMode) {
      return TeamCloseDecision::CLOSE;
   }
   for (int i = 0; i < 4; i++) {
      if (states[i] == 2) {
         return TeamCloseDecision::REFUSE_TEAM_BUSY;
      }
   }
   if (anyMemberBusy) {
      return TeamCloseDecision::REFUSE_VM_BUSY;
   }
   // The power-off action is available only while some of the team runs.
   if (states[0] != 1) {
      return TeamCloseDecision::CLOSE;
   }
   return warnOnClose ? TeamCloseDecision::CONFIRM : TeamCloseDecision::POWER_OFF;
}

TeamTab::TeamTab(Gtk::Window &mainWindow, Team *t, VMClient *)
   : DlgMgrTab(mainWindow, new TeamTabLabel, "/TeamTabPopup", true),
     team(t),
     summary(t),
     consoles(mainWindow, t)
{
   team->SetDlgMgr(this);
   static_cast<TeamTabLabel *>(GetLabel())->SetTeam(team);
   // Makes room for index 3, DYNAMIC_TAB_GROUP, which CreateActions fills. The team's own groups
   // are pushed behind these four.
   actionGroups.resize(4);
   uiGroups.resize(4);
   CreateActions();
   summary.show();
   // The order of the two append_page calls fixes the page numbers: 0 is the summary and 1 the
   // consoles. CreateActions and the tests on get_current_page() rely on them.
   append_page(summary, "Summary");
   consoles.show();
   append_page(consoles, "MKS");

   teamConnections.push_back(consoles.runningChanged.connect(sigc::mem_fun(*this, &TeamTab::UpdateViewActions)));
   teamConnections.push_back(consoles.grabRequested.connect(sigc::mem_fun(*this, &TeamTab::UpdateViewActions)));
   teamConnections.push_back(consoles.fitChanged.connect(sigc::mem_fun(fitChanged, &sigc::signal<void>::emit)));
   teamConnections.push_back(team->powerOnRequested.connect(sigc::mem_fun(*this, &TeamTab::Pin)));
   // Slots run in the order they were connected. On each change the member signals are therefore
   // renewed first, then the Switch To items, and last the merged groups, whose groupsChanged goes
   // out when the items are up to date.
   for (sigc::signal<void> *s : {&team->changed, &team->membersChanged}) {
      teamConnections.push_back(s->connect(sigc::mem_fun(*this, &TeamTab::ConnectMemberSignals)));
   }
   ConnectMemberSignals();
   for (sigc::signal<void> *s : {&team->changed, &team->membersChanged}) {
      teamConnections.push_back(s->connect(sigc::mem_fun(*this, &TeamTab::UpdateSwitchVMActions)));
   }
   UpdateSwitchVMActions();
   for (sigc::signal<void> *s : {&team->changed, &team->membersChanged}) {
      teamConnections.push_back(s->connect(sigc::mem_fun(*this, &TeamTab::UpdateCurrentVMGroups)));
   }
   UpdateCurrentVMGroups();
   // The team is already going away, so FinishClose is told not to destroy it (false) but to drop
   // it from the opened teams (true).
   teamConnections.push_back(
      team->destroyed.connect(sigc::bind(sigc::mem_fun(*this, &TeamTab::FinishClose), false, true)));
   if (cui::Prefs *prefs = cui::GetPrefs()) {
      teamConnections.push_back(
         prefs->autoFitGuestToWindowChanged.connect(sigc::mem_fun(*this, &TeamTab::UpdateFitGuestAction)));
   }
   teamConnections.push_back(
      consoles.fitGuestChanged.connect(sigc::mem_fun(*this, &TeamTab::UpdateFitGuestAction)));
   UpdateFitGuestAction();
}

TeamTab::~TeamTab()
{
   for (sigc::connection &c : teamConnections) {
      c.disconnect();
   }
   for (sigc::connection &c : memberConnections) {
      c.disconnect();
   }
   // FinishClose may have closed the consoles already; the flag keeps that from being done twice.
   if (!consolesClosed) {
      consoles.CloseAll();
   }
}

Glib::RefPtr<Gtk::Action> TeamTab::TabAction(const char *name)
{
   return actionGroups[TAB_GROUP]->get_action(name);
}

void TeamTab::CreateActions()
{
   const char objectPath[] = "/toolbar/ViewPlaceholder/ObjectPlaceholder/";
   // Added before the view items because they share this placeholder.
   uiGroups[VIEW_GROUP]->AddUI(objectPath, "", "", Gtk::UI_MANAGER_SEPARATOR, true);
   uiGroups[DYNAMIC_TAB_GROUP] = view::UIGroup::create();
   actionGroups[DYNAMIC_TAB_GROUP] = view::ActionGroup::create("Dynamic TeamTab Actions");

   Gtk::RadioAction::Group views;
   auto addView = [&](const char *item, const char *name, const char *stock, const char *label,
                      const char *tooltip, int page) {
      Glib::RefPtr<Gtk::RadioAction> view =
         Gtk::RadioAction::create(views, name, Gtk::StockID(stock), label, tooltip);
      // Activating one radio action also fires the one being switched off. Without the
      // get_active() test, choosing the console would also ask for page 0.
      actionGroups[TAB_GROUP]->add(view, [this, view, page] {
         if (view->get_active()) {
            set_current_page(page);
         }
      });
      uiGroups[VIEW_GROUP]->AddUI(objectPath, item, name);
      uiGroups[TAB_GROUP]->AddUI("/menubar/View/CurrentView/", item, name);
   };
   addView("ViewSummary", "TeamTabViewSummaryAction", "zeli_summary", "_Summary",
           "Switch to the team's summary view", 0);
   addView("ViewMKS", "TeamTabViewMKSAction", "zeli_console", "_Console", "Switch to the team's console view", 1);

   const struct {
      const char *name, *action;
   } powerItems[] = {{"PowerOff", "TeamPowerOffAction"},
                     {"PowerSuspend", "TeamSuspendAction"},
                     {"PowerOn", "TeamPowerOnAction"},
                     {"PowerReset", "TeamResetAction"}};
   for (const auto &p : powerItems) {
      uiGroups[POWER_GROUP]->AddUI("/toolbar/PowerPlaceholder/", p.name, p.action);
   }

   actionGroups[TAB_GROUP]->add(Gtk::Action::create("FitGuestAction", "Fit G_uest Now", ""), [this] {
      // Asked again on activation, because the sensitivity dates from the last
      // UpdateFitGuestAction.
      if (consoles.CanFitGuest()) {
         consoles.FitGuest();
      }
   });

   // Appending keeps the fixed indices 0 to 3 valid; the team's group number n ends up at index 4
   // + n.
   for (const Glib::RefPtr<Gtk::ActionGroup> &g : team->GetActionGroups()) {
      actionGroups.push_back(g);
   }
   for (const Glib::RefPtr<view::UIGroup> &g : team->GetUIGroups()) {
      uiGroups.push_back(g);
   }
}

// Rebuilds the dynamic group from nothing on each call, since the items carry member positions
// that go stale when members join, leave or move.
void TeamTab::UpdateSwitchVMActions()
{
   const Glib::RefPtr<Gtk::ActionGroup> &group = actionGroups[DYNAMIC_TAB_GROUP];
   const Glib::RefPtr<view::UIGroup> &ui = uiGroups[DYNAMIC_TAB_GROUP];
   lui::RemoveAllActions(group);
   ui->Clear();

   int index = -1;
   std::vector<cui::VM *> vms;
   try {
      index = team->GetActiveVMIndex();
      vms = team->GetVMs();
   } catch (const cui::Error &e) {
      Warning("TeamTab: cannot read the members: %s\n", e.what());
   }
   // The index may have been read before GetVMs failed; without members it must not enable
   // anything.
   if (vms.empty()) {
      index = -1;
   }
   Glib::RefPtr<Gtk::Action> prev = Gtk::Action::create("SwitchVMPrevAction", Gtk::Stock::GO_BACK,
                                                        "_Previous Virtual Machine",
                                                        "Switch to the previous virtual machine in the team");
   // With three members and index 0, this item is disabled and the next one leads to 1. With index
   // 2, next is disabled because 2 + 1 < 3 is false.
   prev->set_sensitive(index > 0);
   group->add(prev, Gtk::AccelKey("<control>Up"), sigc::bind(sigc::mem_fun(*this, &TeamTab::OnSetActiveVM), index - 1));
   Glib::RefPtr<Gtk::Action> next = Gtk::Action::create("SwitchVMNextAction", Gtk::Stock::GO_FORWARD,
                                                        "_Next Virtual Machine",
                                                        "Switch to the next virtual machine in the team");
   // The -1 test is needed: with members but no active one, -1 + 1 = 0 would pass the range check
   // and enable the item.
   next->set_sensitive(index != -1 && index + 1 < (int)vms.size());
   group->add(next, Gtk::AccelKey("<control>Down"),
              sigc::bind(sigc::mem_fun(*this, &TeamTab::OnSetActiveVM), index + 1));

   Gtk::RadioAction::Group members;
   for (size_t n = 0; n < vms.size(); n++) {
      std::string name;
      try {
         name = vms[n]->GetName();
      } catch (const cui::Error &e) {
         // The item stays, without a name, so that the positions keep matching the team's.
         Warning("TeamTab: a member's name: %s\n", e.what());
      }
      std::string actionName = "SwitchToVM" + std::to_string(n) + "Action";
      Glib::RefPtr<Gtk::RadioAction> a =
         Gtk::RadioAction::create(members, actionName, TeamMemberItemLabel((unsigned)n, name), "");
      group->add(a, sigc::bind(sigc::mem_fun(*this, &TeamTab::OnSwitchToVM), a, (int)n));
      if ((int)n == index) {
         // This runs after the handler was added, so it calls OnSwitchToVM, which hands the team
         // the index it has just reported.
         a->set_active(true);
      }
      ui->AddUI("/menubar/Team/SwitchVM/", "SwitchToVM" + std::to_string(n), actionName);
   }
   // Announced once, after the last item, so listeners do not see a half-built menu.
   ui->EmitChanged();
}

void TeamTab::OnSwitchToVM(Glib::RefPtr<Gtk::RadioAction> action, int n)
{
   // The action being switched off fires as well; without this test it would set the old member's
   // index again.
   if (action->get_active()) {
      team->SetActiveVMIndex(n);
   }
}

void TeamTab::OnSetActiveVM(int index)
{
   team->SetActiveVMIndex(index);
}

void TeamTab::UpdateCurrentVMGroups()
{
   memberActionGroups.clear();
   memberUIGroups.clear();
   cui::VM *current = nullptr;
   try {
      current = team->GetCurrentVM();
   } catch (const cui::Error &e) {
      Warning("TeamTab: cannot read the current member: %s\n", e.what());
   }
   // Gives null both for no current member and for one that is not a ui::VM; the tab then offers
   // just its own and the team's groups.
   if (ui::VM *vm = dynamic_cast<ui::VM *>(current)) {
      memberActionGroups = vm->GetActionGroups();
      memberUIGroups = vm->GetUIGroups();
   }
   // Starts again from the tab's groups, so the previous member's groups do not pile up. The first
   // call also makes allActionGroups non-empty, which lets on_switch_page do its work from then
   // on.
   allActionGroups = actionGroups;
   allActionGroups.insert(allActionGroups.end(), memberActionGroups.begin(), memberActionGroups.end());
   allUIGroups = uiGroups;
   allUIGroups.insert(allUIGroups.end(), memberUIGroups.begin(), memberUIGroups.end());
   groupsChanged.emit();
}

void TeamTab::ConnectMemberSignals()
{
   // Old connections go first; otherwise members that stay would call Pin several times per
   // power-on, and members that left could still pin the tab.
   for (sigc::connection &c : memberConnections) {
      c.disconnect();
   }
   memberConnections.clear();
   std::vector<cui::VM *> vms;
   try {
      vms = team->GetVMs();
   } catch (const cui::Error &e) {
      Warning("TeamTab: cannot read the members: %s\n", e.what());
   }
   for (cui::VM *vm : vms) {
      if (ui::VM *view = dynamic_cast<ui::VM *>(vm)) {
         memberConnections.push_back(view->signal_poweringOn().connect(sigc::mem_fun(*this, &TeamTab::Pin)));
      }
   }
}

// Switches pages through the radio actions, whose handlers call set_current_page. While any
// console runs, each call brings the console page to the front, even if the user was on the
// summary. When none runs, the summary is chosen before the console view is disabled, so the view
// on show is not a disabled one.
void TeamTab::UpdateViewActions()
{
   Glib::RefPtr<Gtk::RadioAction> summaryView =
      Glib::RefPtr<Gtk::RadioAction>::cast_dynamic(TabAction("TeamTabViewSummaryAction"));
   Glib::RefPtr<Gtk::RadioAction> mksView =
      Glib::RefPtr<Gtk::RadioAction>::cast_dynamic(TabAction("TeamTabViewMKSAction"));
   if (consoles.IsAnyRunning()) {
      mksView->set_sensitive(true);
      mksView->set_active(true);
   } else {
      summaryView->set_active(true);
      mksView->set_sensitive(false);
   }
}

void TeamTab::UpdateFitGuestAction()
{
   Glib::RefPtr<Gtk::Action> fit = TabAction("FitGuestAction");
   // All three must hold: the tab is current, the console page is showing, and the consoles can
   // fit the guest.
   bool sensitive = IsActive() && get_current_page() == 1 && consoles.CanFitGuest();
   fit->set_sensitive(sensitive);
   cui::Prefs *prefs = cui::GetPrefs();
   if (sensitive && prefs != nullptr && prefs->GetAutoFitGuestToWindow()) {
      // With the auto-fit preference set, becoming available is enough to fit the guest at once,
      // through the same handler as the menu item.
      fit->activate();
   }
}

void TeamTab::StartWatermark(int delay)
{
   if (IsActive() && get_current_page() == 1) {
      consoles.StartWatermark(delay);
   }
}

Gtk::Widget *TeamTab::GetStatusWidget()
{
   cui::VM *current = nullptr;
   try {
      current = team != nullptr ? team->GetCurrentVM() : nullptr;
   } catch (const cui::Error &e) {
      Warning("TeamTab: cannot read the current member: %s\n", e.what());
   }
   // A null current member and a failed read both end in a null widget here.
   ui::VM *vm = dynamic_cast<ui::VM *>(current);
   return vm != nullptr ? &vm->GetStatusBox() : nullptr;
}

void TeamTab::Activate()
{
   // The base class goes first because UpdateFitGuestAction and StartWatermark both test
   // IsActive().
   DlgMgrTab::Activate();
   UpdateFitGuestAction();
   StartWatermark(0);
   consoles.SetVisible(true);
}

void TeamTab::Deactivate()
{
   DlgMgrTab::Deactivate();
   UpdateFitGuestAction();
   consoles.SetVisible(false);
}

void TeamTab::on_switch_page(GtkNotebookPage *page, guint number)
{
   DlgMgrTab::on_switch_page(page, number);
   // Called while the pages are appended, before the actions are there.
   if (allActionGroups.empty()) {
      return;
   }
   StartWatermark(0);
   // CanFitWindow depends on the current page, so its answer may have changed with the switch.
   fitChanged.emit();
   UpdateFitGuestAction();
}

bool TeamTab::CanFitWindow()
{
   // Callers may ask only while the tab is current; FitWindow inherits this condition through its
   // own assertion.
   ASSERT(IsActive());
   return get_current_page() == 1 && consoles.CanFitWindow();
}

void TeamTab::FitWindow(bool fit)
{
   ASSERT(CanFitWindow());
   consoles.FitWindow(fit);
}

// Reached when the team is asked to power on and when a member starts powering on. The early
// return means the team is recorded as opened only on the first of these.
void TeamTab::Pin()
{
   if (IsPinned()) {
      return;
   }
   Tab::Pin();
   if (cui::LocalHost *local = cui::GetLocalHost()) {
      local->AddOpenedTeam(team, this);
   }
}

void TeamTab::Close(bool forget, const cui::ErrorSlot &done)
{
   // A tab already taken out of its notebook, or without a team, has nothing left to close, and
   // done is not called.
   if (get_parent() == nullptr || team == nullptr) {
      return;
   }
   cui::Prefs *prefs = cui::GetPrefs();
   bool consoleMode = prefs != nullptr && prefs->IsConsoleMode();
   // Must follow the order DecideTeamClose expects: power off first, then power on.
   // GetTeamStateText takes those two the other way round.
   int states[4] = {team->GetPoweredOffState(), team->GetPoweredOnState(), team->GetSuspendedState(),
                    team->GetResetState()};
   std::string busyName;
   bool busy = false;
   if (!consoleMode) {
      std::vector<cui::VM *> vms;
      try {
         vms = team->GetVMs();
      } catch (const cui::Error &e) {
         Warning("TeamTab: cannot read the members: %s\n", e.what());
      }
      for (cui::VM *vm : vms) {
         try {
            if (vm->IsBusy(31)) {
               // Set before the name is read, so a busy member whose name cannot be read still
               // blocks the close.
               busy = true;
               busyName = vm->GetName();
               break;
            }
         } catch (const cui::Error &e) {
            Warning("TeamTab: cannot read a member's state: %s\n", e.what());
         }
      }
   }
   bool warn = !consoleMode && Preference_GetBool(TRUE, "pref.warnOnClose");
   // Bound once so that an accepted confirmation and an immediate close take the same path.
   sigc::slot<void> closeNow = sigc::bind(sigc::mem_fun(*this, &TeamTab::PowerOffAndClose), forget, done);
   switch (DecideTeamClose(consoleMode, states, busy, warn)) {
   case TeamCloseDecision::REFUSE_TEAM_BUSY:
      NewWarning("This tab cannot be closed while the team is busy.", "");
      cui::ReportCancelled(done);
      return;
   case TeamCloseDecision::REFUSE_VM_BUSY:
      NewWarning(cui::Format("This tab cannot be closed while the virtual machine \"%s\" is busy.",
                             busyName.c_str()),
                 "");
      cui::ReportCancelled(done);
      return;
   case TeamCloseDecision::CONFIRM: {
      cui::Confirm *confirm = new cui::Confirm(
         "", this, "This team is still powered on.\n\nAre you sure you want to power it off and close the tab?",
         cui::Confirm::yesNo, 0);
      // A declined question is reported to the caller as a cancel, like the two refusals above.
      confirm->declined.connect(cui::AdaptCancel(done));
      confirm->accepted.connect(closeNow);
      confirm->Show();
      return;
   }
   // Both cases can share one call because PowerOffAndClose looks at the power state again and
   // skips the power-off if there is nothing to do.
   case TeamCloseDecision::CLOSE:
   case TeamCloseDecision::POWER_OFF:
      closeNow();
      return;
   }
}

// The model reports no failure of a team power operation: done has nothing to hear here.
void TeamTab::PowerOffAndClose(bool forget, cui::ErrorSlot)
{
   // The question may stay open for a while, and the team can be destroyed before the answer
   // comes.
   if (team == nullptr) {
      return;
   }
   sigc::slot<void> finish = sigc::bind(sigc::mem_fun(*this, &TeamTab::FinishClose), true, forget);
   cui::Prefs *prefs = cui::GetPrefs();
   // Same test as in DecideTeamClose, on a fresh reading: a team that stopped while the question
   // was open is closed directly.
   if ((prefs != nullptr && prefs->IsConsoleMode()) || team->GetPoweredOffState() != 1) {
      finish();
      return;
   }
   // Hard: the user has answered already.
   team->ChangePowerState(1, 0, finish);
}

// The common end of both ways out: a close asked for here, which destroys the team, and a team
// destroyed elsewhere, which does not. A tab without a parent has been through this already, so a
// second call does nothing.
void TeamTab::FinishClose(bool destroyTeam, bool forget)
{
   if (get_parent() == nullptr) {
      return;
   }
   GObject *self = G_OBJECT(gobj());
   // Removing the tab drops the notebook's reference; this one keeps the widget alive until the
   // last line.
   g_object_ref(self);
   get_parent()->remove(*this);
   Team *t = team;
   if (forget && t != nullptr) {
      if (cui::LocalHost *local = cui::GetLocalHost()) {
         local->RemoveOpenedTeam(t, this);
      }
   }
   consoles.CloseAll();
   consolesClosed = true;
   // Must come before DestroyTeam, or the team's destroyed signal would call back into this
   // method.
   for (sigc::connection &c : teamConnections) {
      c.disconnect();
   }
   // Cleared before the team is destroyed, so GetTeam() does not hand out a dying team; t still
   // holds the pointer.
   team = nullptr;
   if (destroyTeam && t != nullptr) {
      if (cui::TeamMgr *mgr = cui::GetTeamMgr()) {
         mgr->DestroyTeam(t);
      }
   }
   // From here on only self is used, since destroying the widget may take this object's members
   // with it.
   gtk_widget_destroy(GTK_WIDGET(self));
   g_object_unref(self);
}

} // namespace ui

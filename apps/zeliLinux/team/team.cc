/*
 * The console's team object: its actions, Remove submenu, LAN segment list
 * and the operations behind them.
 */
#include "zeliLinux/team/team.h"

#include "cui/dlg.h"
#include "cui/teamEditable.h"
#include "cui/teamVMDeleter.h"
#include "cui/vm.h"
#include "lui/dlgMgr.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "user/log.h"
#include "view/actionGroup.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/shell/openOptions.h"
#include "zeliLinux/views/powerAction.h"
#include "zeliLinux/views/summaryAction.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/team/teamNetDlg.h"
#include "zeliLinux/team/teamSettingsDlg.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/shell/window.h"

namespace ui {

namespace {

// Rows run parallel to kTeamPowerActions and are found by position. The four inner labels are
// handed to PowerAction in this order, followed by the short label, so a row added or moved here
// must be matched there.
const TeamPowerLabels kTeamPowerRows[] = {
   {{"_Power On", "_Power On", "Powering On...", "Powered On"}, "Power On"},
   {{"Po_wer Off", "Po_wer Off", "Powering Off...", "Powered Off"}, "Power Off"},
   {{"_Suspend", "_Suspend", "Suspending...", "Suspended"}, "Suspend"},
   {{"_Reset", "_Reset", "Resetting...", "XXX"}, "Reset"},
};
// Stands in for row 0 while the team is suspended or suspending, see GetTeamPowerOnLabels.
const TeamPowerLabels kTeamResumeRow = {{"_Resume", "_Resume", "XXX", "XXX"}, "Resume"};

/* The power actions by their row in kTeamPowerRows, with their operation code. */
const struct {
   const char *name;
   const char *stockBase;
   const char *accel;
   // Passed to ChangePowerState and not usable as a row index: Reset sits in row 3 but has code 4.
   int op;
} kTeamPowerActions[] = {
   {"TeamPowerOnAction", "zeli_power-on_", "<control><shift>b", 0},
   {"TeamPowerOffAction", "zeli_power-off_", "<control><shift>e", 1},
   {"TeamSuspendAction", "zeli_power-suspend_", "<control><shift>z", 2},
   {"TeamResetAction", "zeli_power-reset_", "<control><shift>r", 4},
};

// Ends in a slash because the member items, the separator and the LAN segment items are all added
// beneath it.
const char kTeamRemovePath[] = "/menubar/Team/Remove/";

} // namespace

// action is a row from 0 to 3, not an operation code, and is not range-checked: Reset is 3 here,
// although its operation code is 4.
const TeamPowerLabels &GetTeamPowerLabels(int action)
{
   return kTeamPowerRows[action];
}

// A suspended state of 2 or 3 turns the power-on item into Resume; any other value keeps Power On.
const TeamPowerLabels &GetTeamPowerOnLabels(int suspendedState)
{
   return suspendedState == 2 || suspendedState == 3 ? kTeamResumeRow : kTeamPowerRows[0];
}

// Works on the given inputs alone and touches no team. A state of 2 in any of the four power
// actions means an operation is under way and switches everything off. An idle team with power
// state 0 and no settings dialog can still have its members edited, but cannot be deleted.
TeamActionSensitivity GetTeamActionSensitivity(const TeamActionInputs &in)
{
   bool idle = true;
   for (int s : in.states) {
      idle = idle && s != 2;
   }
   TeamActionSensitivity out;
   out.editMembers = !in.settingsOpen && idle;
   // Does not look at settingsOpen: with the dialog already open, OnSettings brings it to the
   // front, so the action has to stay usable.
   out.settings = idle;
   out.deleteTeam = !in.settingsOpen && idle && in.powerState != 0;
   out.deleteVM = !in.settingsOpen && idle && in.canDeleteCurrentVM;
   return out;
}

// n counts from 0 while the label counts from 1. The first nine items get their digit as mnemonic:
// n = 8 gives "_9. name" and n = 9 gives "10. name", because a mnemonic is a single character. The
// name is escaped so that an underscore in it is not taken for a second mnemonic.
Glib::ustring TeamMemberItemLabel(unsigned n, const std::string &name)
{
   std::string escaped = lui::EscapeMnemonics(name);
   return n < 9 ? cui::Format("_%u. %s", n + 1, escaped.c_str())
                : cui::Format("%u. %s", n + 1, escaped.c_str());
}

// Letters keep these mnemonics apart from the digits of the members in the same menu: n = 0 gives
// "_a. name", n = 25 gives "_z. name", and from n = 26 on the bare name is shown.
Glib::ustring TeamLanItemLabel(unsigned n, const std::string &name)
{
   std::string escaped = lui::EscapeMnemonics(name);
   return n < 26 ? cui::Format("_%c. %s", 'a' + (int)n, escaped.c_str()) : cui::Format("%s", escaped.c_str());
}

// The order matters: the store and the action groups must exist before the update methods run,
// since those return at once when theirs is null. Each update is also called once directly, as the
// signals only report later changes.
Team::Team(cui::Host *host, const std::string &configPath, cui::DlgMgr *dlgMgr, bool create)
   : cui::Team(host, configPath, dlgMgr, create),
     actionGroups(2),
     uiGroups(2)
{
   lanSegmentStore = Gtk::ListStore::create(PvnColumns());
   CreateActions();
   // A team class that holds members tells of a new member list with membersChanged.
   for (sigc::signal<void> *s : {&changed, &membersChanged}) {
      s->connect(sigc::mem_fun(*this, &Team::UpdateRemoveMenu));
   }
   UpdateRemoveMenu();
   for (sigc::signal<void> *s : {&changed, &membersChanged}) {
      s->connect(sigc::mem_fun(*this, &Team::UpdateLanSegmentStore));
   }
   UpdateLanSegmentStore();
}

// Makes no actions, UI groups or store. The two vectors still have two entries each, but these are
// null, which is what the checks in the update methods and the destructor are for.
Team::Team(cui::Host *host, int editHandle, const std::string &configPath, cui::DlgMgr *dlgMgr)
   : cui::Team(host, editHandle, configPath, dlgMgr),
     actionGroups(2),
     uiGroups(2)
{
}

Team::~Team()
{
   // Listeners are told first, while the team's groups and connections are still intact.
   destroyed.emit();
   destroyed.clear();
   for (const Glib::RefPtr<view::UIGroup> &g : uiGroups) {
      // Others may hold references to the UI groups beyond the team's life, so the groups are
      // emptied and the change is announced, which lets the menus drop their entries.
      if (g) {
         g->Clear();
         g->EmitChanged();
      }
   }
   for (const Glib::RefPtr<Gtk::ActionGroup> &g : actionGroups) {
      if (g) {
         // The actions call methods of this team; a group that is still referenced elsewhere must
         // no longer let the user trigger them.
         g->set_sensitive(false);
      }
   }
   // These sit on the members' own changed signals and would otherwise call into the deleted team.
   for (sigc::connection &c : removeIconConnections) {
      c.disconnect();
   }
   // The dialog stays open; it only stops telling this team of its end.
   settingsDlgGone.disconnect();
   // The pending timeout captures this in a lambda, which sigc++ does not track, so it has to be
   // cancelled by hand.
   settingsRefresh.disconnect();
}

// One record for all teams, built on first use. Readers of the store must use these same column
// objects, because a column's index is set when it is added to the record.
const Team::PvnColumnRecord &Team::PvnColumns()
{
   static const PvnColumnRecord columns;
   return columns;
}

// State 1 and any unknown value show the off icon.
Gtk::StockID Team::PowerStockID(int powerState)
{
   switch (powerState) {
   case 0:
      return Gtk::StockID("zeli_team_on");
   case 2:
      return Gtk::StockID("zeli_team_suspend");
   default:
      return Gtk::StockID("zeli_team_off");
   }
}

// Null when the team has no dialog manager or one of another kind. Callers have to check: they
// fall back to an empty error slot, or log and give up.
lui::DlgMgr *Team::GetLuiDlgMgr() const
{
   return dynamic_cast<lui::DlgMgr *>(GetDlgMgr());
}

// format must hold exactly one %s, which text fills: "Error adding LAN segment: %s." with "Please
// specify a name" gives "Error adding LAN segment: Please specify a name." Without a dialog
// manager the same message goes to the log.
void Team::ShowError(const std::string &format, const std::string &text)
{
   if (cui::DlgMgr *dlgs = GetDlgMgr()) {
      dlgs->NewError(cui::Format(format.c_str(), text.c_str()), "");
   } else {
      Warning("Team: %s\n", cui::Format(format.c_str(), text.c_str()).c_str());
   }
}

// Callers use the result unchecked, so name must be one that CreateActions adds to the team group.
Glib::RefPtr<Gtk::Action> Team::TeamAction(const char *name) const
{
   return actionGroups[TEAM_GROUP]->get_action(name);
}

// Fills the fixed team group and leaves the dynamic group empty for UpdateRemoveMenu. It ends by
// calling UpdateActions, so labels, tooltips and sensitivity are right before anyone sees the
// actions.
void Team::CreateActions()
{
   uiGroups[DYNAMIC_GROUP] = view::UIGroup::create();
   actionGroups[DYNAMIC_GROUP] = view::ActionGroup::create("Dynamic Team Actions");
   uiGroups[TEAM_GROUP] = view::UIGroup::create();
   actionGroups[TEAM_GROUP] = view::ActionGroup::create("TeamActions");
   const Glib::RefPtr<Gtk::ActionGroup> &g = actionGroups[TEAM_GROUP];

   g->add(Gtk::Action::create("TeamMenuAction", "_Team"));
   g->add(Gtk::Action::create("TeamPowerMenuAction", "_Power"));
   Glib::RefPtr<Gtk::Action> switchMenu = Gtk::Action::create("SwitchVMMenuAction", "Switch _To");
   // GTK hides a submenu without items by default; this one stays visible when empty, as does
   // Remove below.
   switchMenu->property_hide_if_empty() = false;
   g->add(switchMenu);
   g->add(Gtk::Action::create("TeamAddMenuAction", Gtk::Stock::ADD, "_Add"));
   Glib::RefPtr<Gtk::Action> removeMenu = Gtk::Action::create("TeamRemoveMenuAction", Gtk::Stock::REMOVE, "_Remove");
   removeMenu->property_hide_if_empty() = false;
   g->add(removeMenu);

   for (int i = 0; i < 4; i++) {
      const TeamPowerLabels &l = kTeamPowerRows[i];
      // The tooltip passed here lasts only until UpdateActions, at the end of this method, sets
      // one for each of the four actions.
      Glib::RefPtr<PowerAction> a =
         PowerAction::create(kTeamPowerActions[i].name, kTeamPowerActions[i].stockBase, "XXX", l.labels[0],
                             l.labels[1], l.labels[2], l.labels[3], l.shortLabel);
      // The handler is bound to the raw pointer, not the RefPtr: a reference held by the action's
      // own signal would keep the action alive for good.
      g->add(a, Gtk::AccelKey(kTeamPowerActions[i].accel, ""),
             sigc::bind(sigc::mem_fun(*this, &Team::OnPowerAction), a.operator->(), kTeamPowerActions[i].op));
   }

   g->add(Gtk::Action::create("TeamAddNewVMAction", Gtk::StockID("zeli_vm_new"), "_New Virtual Machine...",
                              "Add a new Virtual Machine to the Team"),
          sigc::mem_fun(*this, &Team::OnAddNewVM));
   g->add(Gtk::Action::create("TeamAddVMAction", Gtk::StockID("zeli_vm_off"), "_Existing Virtual Machine...",
                              "Add an existing Virtual Machine to the Team"),
          sigc::mem_fun(*this, &Team::OnAddExistingVM));
   g->add(Gtk::Action::create("TeamAddCloneAction", Gtk::StockID("zeli_vm_clone_new"),
                              "New _Clone of Virtual Machine...", "Add a clone of a Virtual Machine to the Team"),
          sigc::mem_fun(*this, &Team::OnAddClone));
   g->add(Gtk::Action::create("TeamAddLANAction", Gtk::StockID("zeli_pvn"), "_LAN Segment...",
                              "Add a new LAN Segment to the Team"),
          sigc::mem_fun(*this, &Team::OnAddLanSegment));
   g->add(SummaryAction::create("TeamSettingsAction", Gtk::StockID("zeli_team_settings"), "S_ettings",
                                "Edit team settings"),
          sigc::mem_fun(*this, &Team::OnSettings));
   g->add(Gtk::Action::create("TeamDeleteAction", Gtk::Stock::DELETE, "_Delete from Disk",
                              "Delete this team from disk"),
          sigc::mem_fun(*this, &Team::OnDelete));
   Glib::RefPtr<Gtk::Action> deleteVM = Gtk::Action::create(
      "VMDeleteAction", Gtk::Stock::DELETE, "_Delete from Disk", "Delete the team's current virtual machine");
   // Off until UpdateActions finds a current member that can be deleted.
   deleteVM->set_sensitive(false);
   g->add(deleteVM, sigc::mem_fun(*this, &Team::OnDeleteVM));
   // The bound null makes RemoveVM look up the current member at the time of the click, so this
   // action need not follow changes of the current VM.
   g->add(Gtk::Action::create("RemoveVMCurrentAction", Gtk::Stock::REMOVE, "Remove _from Team",
                              "Remove this virtual machine from the team"),
          sigc::bind(sigc::mem_fun(*this, &Team::RemoveVM), nullptr));

   uiGroups[TEAM_GROUP]->AddUI("/TeamVMPopup/RemovePlaceholder/", "RemoveCurrentVM", "RemoveVMCurrentAction",
                               Gtk::UI_MANAGER_AUTO, true);

   // Connected only now because UpdateActions looks up the actions by name and uses them
   // unchecked.
   powerStateChanged.connect(sigc::mem_fun(*this, &Team::UpdateActions));
   UpdateActions();
}

// Brings the actions in line with the model. Runs on each power state change, when the settings
// dialog opens or has gone, and before a power operation is requested.
void Team::UpdateActions()
{
   if (!actionGroups[TEAM_GROUP]) {
      return;
   }
   Glib::RefPtr<PowerAction> power[4];
   for (int i = 0; i < 4; i++) {
      power[i] = Glib::RefPtr<PowerAction>::cast_dynamic(TeamAction(kTeamPowerActions[i].name));
   }
   // Only the first power action changes its labels, between Power On and Resume; the other three
   // just get new tooltips.
   const TeamPowerLabels &on = GetTeamPowerOnLabels(GetSuspendedState());
   power[0]->SetLabels(cui::GetTeamPowerOnTooltip(this), on.labels[0], on.labels[1], on.labels[2], on.labels[3],
                       on.shortLabel);
   power[1]->set_tooltip(cui::GetTeamPowerOffTooltip(this));
   power[2]->set_tooltip(cui::GetTeamSuspendTooltip(this));
   power[3]->set_tooltip(cui::GetTeamResetTooltip(this));

   // The states are in row order, as the loop below hands states[i] to power[i]. The third value,
   // canDeleteCurrentVM, starts as false and is filled in further down.
   TeamActionInputs in = {{GetPoweredOnState(), GetPoweredOffState(), GetSuspendedState(), GetResetState()},
                          GetPowerState(),
                          false,
                          settingsDlg != nullptr};
   // A handler that SetState sets off finds this flag and returns, so that displaying a state
   // never requests a power operation.
   updatingActions = true;
   for (int i = 0; i < 4; i++) {
      power[i]->SetState(in.states[i]);
   }
   updatingActions = false;

   try {
      // If this throws, the input keeps its false and the delete action stays off.
      in.canDeleteCurrentVM = CanDeleteCurrentVM();
   } catch (const cui::Error &e) {
      Warning("Team: cannot tell whether the current member can be deleted: %s\n", e.what());
   }
   TeamActionSensitivity s = GetTeamActionSensitivity(in);
   for (const char *name : {"TeamAddNewVMAction", "TeamAddVMAction", "TeamAddCloneAction", "TeamAddLANAction",
                            "RemoveVMCurrentAction"}) {
      TeamAction(name)->set_sensitive(s.editMembers);
   }
   // Covers the whole Remove submenu at once, including items that a later rebuild adds to the
   // group.
   actionGroups[DYNAMIC_GROUP]->set_sensitive(s.editMembers);
   TeamAction("TeamSettingsAction")->set_sensitive(s.settings);
   TeamAction("TeamDeleteAction")->set_sensitive(s.deleteTeam);
   TeamAction("VMDeleteAction")->set_sensitive(s.deleteVM);
}

// Handles a click on one of the four power actions, which are toggles. The handler also runs when
// a toggle goes inactive, and that must not start anything.
void Team::OnPowerAction(PowerAction *action, int op)
{
   if (updatingActions || !action->get_active()) {
      return;
   }
   // The click has already flipped the toggle. This puts all four back to what the model reports,
   // so that a state is shown only once the model has it.
   UpdateActions();
   if (op == 0) {
      powerOnRequested.emit();
   }
   // The model reports a failure nowhere but through its state signals.
   ChangePowerState(op, 2, sigc::slot<void>());
}

// Called directly when the menu item is made and then on each change of the member, with both
// arguments bound.
void Team::UpdateRemoveVMIcon(ui::VM *vm, Glib::RefPtr<Gtk::Action> action)
{
   action->property_stock_id() = vm->GetStockID();
}

// Rebuilds the submenu from scratch: members first, then LAN segments. A member or segment that
// cannot be read is logged and left out, and the rest still appear.
void Team::UpdateRemoveMenu()
{
   if (!actionGroups[DYNAMIC_GROUP]) {
      return;
   }
   const Glib::RefPtr<Gtk::ActionGroup> &group = actionGroups[DYNAMIC_GROUP];
   const Glib::RefPtr<view::UIGroup> &ui = uiGroups[DYNAMIC_GROUP];
   // Each of these slots holds an action of the old menu, so they go before the actions do.
   for (sigc::connection &c : removeIconConnections) {
      c.disconnect();
   }
   removeIconConnections.clear();
   lui::RemoveAllActions(group);
   ui->Clear();

   std::vector<cui::VM *> vms;
   std::vector<cui::TeamNetRef> segments;
   try {
      // The members are read first: if reading the segments fails, the members are still listed,
      // whereas a failure here leaves both lists empty.
      vms = GetVMs();
      segments = GetLanSegments();
   } catch (const cui::Error &e) {
      Warning("Team: cannot read the members for the Remove menu: %s\n", e.what());
   }
   // Advances only when an item is added, so labels and action names have no gaps: with the second
   // of three members unreadable, the others become "_1." and "_2.".
   unsigned n = 0;
   for (cui::VM *vm : vms) {
      std::string name;
      try {
         name = vm->GetName();
      } catch (const cui::Error &e) {
         Warning("Team: a member's name for the Remove menu: %s\n", e.what());
         continue;
      }
      std::string item = "RemoveVM" + std::to_string(n);
      Glib::RefPtr<Gtk::Action> a =
         Gtk::Action::create(item + "Action", Gtk::StockID("zeli_vm_off"), TeamMemberItemLabel(n, name), "");
      // Only a ui::VM has an icon to follow; any other member keeps the off icon given above.
      if (ui::VM *view = dynamic_cast<ui::VM *>(vm)) {
         removeIconConnections.push_back(view->changed.connect(
            sigc::bind(sigc::mem_fun(*this, &Team::UpdateRemoveVMIcon), view, a)));
         UpdateRemoveVMIcon(view, a);
      }
      // The item holds the member's pointer itself, which is why the menu has to be rebuilt
      // whenever the member list changes.
      group->add(a, sigc::bind(sigc::mem_fun(*this, &Team::RemoveVM), vm));
      ui->AddUI(kTeamRemovePath, item, item + "Action");
      n++;
   }
   if (!segments.empty()) {
      ui->AddUI(kTeamRemovePath, "", "", Gtk::UI_MANAGER_SEPARATOR);
   }
   n = 0;
   for (const cui::TeamNetRef &segment : segments) {
      std::string name, pvnID;
      try {
         // Both values are read before anything is added, so a failure leaves no half-made item.
         name = segment->GetName();
         pvnID = segment->GetPvnID();
      } catch (const cui::Error &e) {
         Warning("Team: a LAN segment for the Remove menu: %s\n", e.what());
         continue;
      }
      std::string item = "RemoveLAN" + std::to_string(n);
      // The item keeps the segment's id rather than the segment, and RemoveLanSegment passes that
      // id on to the edit.
      group->add(Gtk::Action::create(item + "Action", Gtk::StockID("zeli_pvn"), TeamLanItemLabel(n, name), ""),
                 sigc::bind(sigc::mem_fun(*this, &Team::RemoveLanSegment), pvnID));
      ui->AddUI(kTeamRemovePath, item, item + "Action");
      n++;
   }
   // Announced once, after actions and entries are complete, so listeners do not see a partly
   // built menu.
   ui->EmitChanged();
}

// Refills the one store in place, so whoever holds it sees the new rows without being given
// another model.
void Team::UpdateLanSegmentStore()
{
   if (!lanSegmentStore) {
      return;
   }
   lanSegmentStore->clear();
   const PvnColumnRecord &c = PvnColumns();
   std::vector<cui::TeamNetRef> segments;
   std::vector<cui::VM *> vms;
   try {
      // The segments come first here: if reading the members fails, the list is still filled, but
      // it is not handed to any member.
      segments = GetLanSegments();
      vms = GetVMs();
   } catch (const cui::Error &e) {
      Warning("Team: cannot read the LAN segments: %s\n", e.what());
   }
   for (const cui::TeamNetRef &segment : segments) {
      try {
         // Name and id are fetched before the row is appended, so a throwing getter cannot leave
         // an empty row behind.
         std::string name = segment->GetName();
         std::string id = segment->GetPvnID();
         Gtk::TreeRow row = *lanSegmentStore->append();
         row[c.name] = name;
         row[c.pvnID] = id;
      } catch (const cui::Error &e) {
         Warning("Team: a LAN segment for the list: %s\n", e.what());
      }
   }
   for (cui::VM *vm : vms) {
      if (ui::VM *view = dynamic_cast<ui::VM *>(vm)) {
         view->PublishPvnModel(lanSegmentStore);
      }
   }
}

// Common path of the three ways to add a VM: step is the TeamEditable method that does the work
// once an edit of the team has been set up. Without a dialog manager the error slot is empty.
void Team::AddVMEdit(void (TeamEditable::*step)(const cui::ErrorSlot &, const sigc::slot<void> &))
{
   lui::DlgMgr *dlgs = GetLuiDlgMgr();
   cui::ErrorSlot error = dlgs != nullptr ? TeamEditable::AddVMErrorSlot(dlgs) : cui::ErrorSlot();
   cui::Team::EditAsyncSlot edit = [step](cui::TeamEditable *e, const cui::ErrorSlot &failed,
                                          const sigc::slot<void> &done) {
      // The edit arrives as the base type; only the console's own class has the step. With any
      // other type the failure is reported and done is not called.
      TeamEditable *editable = dynamic_cast<TeamEditable *>(e);
      if (editable == nullptr) {
         cui::ReportError(failed, false, cui::Error("The team cannot be edited here"));
         return;
      }
      (editable->*step)(failed, done);
   };
   try {
      TeamEditableSimple::Run(this, edit, error, sigc::slot<void>());
   } catch (const cui::Error &e) {
      // Errors thrown while the edit is being started reach the user through the same slot as
      // those of the step itself.
      cui::ReportError(error, false, e);
   }
}

void Team::OnAddNewVM()
{
   AddVMEdit(&TeamEditable::AddNewVM);
}

void Team::OnAddExistingVM()
{
   AddVMEdit(&TeamEditable::AddExistingVM);
}

void Team::OnAddClone()
{
   AddVMEdit(&TeamEditable::AddClonedVM);
}

// Accepting the dialog does not close it: it stays up until the segment has been added, so that
// the user can correct the input after an error.
void Team::OnAddLanSegment()
{
   lui::DlgMgr *dlgs = GetLuiDlgMgr();
   if (dlgs == nullptr) {
      Warning("Team: no dialog manager for the LAN segment dialog\n");
      return;
   }
   TeamNetDlg *dlg = new TeamNetDlg(GetNewLanSegmentName(), false);
   dlg->accepted.connect(sigc::bind(sigc::mem_fun(*this, &Team::OnLanSegmentDlgAccepted), dlg));
   dlgs->Add(dlg);
}

void Team::OnLanSegmentDlgAccepted(TeamNetDlg *dlg)
{
   // bind<0> puts dlg in front of the slot's own arguments, so the handler knows which dialog to
   // make usable again.
   cui::ErrorSlot error = sigc::bind<0>(sigc::mem_fun(*this, &Team::OnAddLanSegmentError), dlg);
   std::string name = dlg->GetPanel().GetName();
   if (name.empty()) {
      // An empty name is refused before any edit of the team starts and takes the same way back to
      // the dialog as a failed edit.
      error(false, cui::Error("Please specify a name"));
      return;
   }
   int bandwidth = dlg->GetPanel().GetBandwidth();
   int loss = dlg->GetPanel().GetPacketLoss();
   try {
      // The lambda copies the three values, so the edit does not depend on the dialog. On success
      // the last slot deletes dlg, which must not be used after that.
      TeamEditableSimple::RunSync(
         this, [name, bandwidth, loss](cui::TeamEditable *e) { e->AddLanSegment(name, bandwidth, loss); },
         error, sigc::bind(sigc::mem_fun(*this, &Team::DeleteLanSegmentDlg), dlg));
   } catch (const cui::Error &e) {
      error(false, e);
   }
}

void Team::OnAddLanSegmentError(TeamNetDlg *dlg, bool cancelled, const cui::Error &error)
{
   // Cancelling shows no message, but the window is still made sensitive again below, or the user
   // could neither correct nor close it.
   if (!cancelled) {
      ShowError("Error adding LAN segment: %s.", error.what());
   }
   // The user corrects the input or cancels.
   dlg->GetWindow()->set_sensitive(true);
}

void Team::DeleteLanSegmentDlg(TeamNetDlg *dlg)
{
   delete dlg;
}

void Team::OnSettings()
{
   lui::DlgMgr *dlgs = GetLuiDlgMgr();
   // There is at most one settings dialog per team; asking again brings the open one forward.
   if (settingsDlg != nullptr) {
      if (dlgs != nullptr) {
         dlgs->Present(settingsDlg);
      }
      return;
   }
   // The first member whose own settings are open blocks the team's.
   std::vector<cui::VM *> vms;
   try {
      vms = GetVMs();
   } catch (const cui::Error &e) {
      Warning("Team: cannot read the members: %s\n", e.what());
   }
   for (cui::VM *vm : vms) {
      // A nonzero count means that someone is editing this member. If its name cannot be read, the
      // message shows an empty one and the team's dialog is still refused.
      if (vm->GetEditCount() != 0) {
         std::string name;
         try {
            name = vm->GetName();
         } catch (const cui::Error &e) {
            Warning("Team: a member's name: %s\n", e.what());
         }
         ShowError("The virtual machine \"%s\" is already being edited. You must close its Settings dialog first",
                   name);
         return;
      }
   }
   if (dlgs == nullptr) {
      Warning("Team: no dialog manager for the settings dialog\n");
      return;
   }
   teamSettings::Dlg *dlg = new teamSettings::Dlg(this);
   // Set before UpdateActions, which reads it to switch off member editing and deletion while the
   // dialog is open.
   settingsDlg = dlg;
   settingsDlgGone = dlg->destroyed.connect(sigc::mem_fun(*this, &Team::OnSettingsDlgDestroyed));
   UpdateActions();
   dlgs->Add(dlg);
}

// The refresh waits for the main loop: the dialog is still going away now.
void Team::OnSettingsDlgDestroyed()
{
   settingsDlg = nullptr;
   settingsDlgGone.disconnect();
   // Drops a refresh that is still waiting, so that at most one is pending and the destructor has
   // a single connection to cancel.
   settingsRefresh.disconnect();
   settingsRefresh = Glib::signal_timeout().connect(
      [this] {
         UpdateActions();
         // Returning false ends the timeout after one run.
         return false;
      },
      0);
}

// Takes a member out of the team and opens it again on its own. A null vm means the current
// member, which must then exist.
void Team::RemoveVM(cui::VM *vm)
{
   if (vm == nullptr) {
      vm = GetCurrentVM();
   }
   ASSERT(vm != nullptr);
   if (removalPending) {
      // One removal at a time: the team keeps one reopen for the VM that leaves.
      ShowError("Error removing virtual machine from team: %s.", "Another virtual machine is being removed");
      return;
   }
   std::string cfgPath;
   try {
      // Read now, while the VM is still a member: the path is all that OnRemoveVMDone has to open
      // it again.
      cfgPath = vm->GetCfgPath();
   } catch (const cui::Error &e) {
      ShowError("Error removing virtual machine from team: %s.", e.what());
      return;
   }
   ui::Host *host = dynamic_cast<ui::Host *>(GetHost());
   // Set before the edit starts: if Edit called back before returning, setting it afterwards would
   // undo the reset and block every later removal.
   removalPending = true;
   try {
      // Both outcomes clear removalPending, and so does the catch below by calling the error
      // handler; a new way out of this method must do the same.
      cui::Team::Edit(
         this, [vm](cui::TeamEditable *e) { e->RemoveVM(vm); }, sigc::mem_fun(*this, &Team::OnRemoveVMError),
         sigc::bind(sigc::mem_fun(*this, &Team::OnRemoveVMDone), host, cfgPath));
   } catch (const cui::Error &e) {
      OnRemoveVMError(false, e);
   }
}

// The saved edit took the VM out of the team: it opens again as an ordinary VM.
void Team::OnRemoveVMDone(ui::Host *host, std::string cfgPath)
{
   removalPending = false;
   // Null when the team's host is not a ui::Host; the VM has then left the team but is not opened
   // again.
   if (host != nullptr) {
      OpenOptions options;
      options.pin = true;
      host->OpenVM(cfgPath, "", cui::ErrorSlot(), Host::VMSlot(), Host::TeamSlot(), options);
   }
}

void Team::OnRemoveVMError(bool cancelled, const cui::Error &error)
{
   // Cleared on cancelling too, so that the user can try again.
   removalPending = false;
   if (!cancelled) {
      ShowError("Error removing virtual machine from team: %s.", error.what());
   }
}

void Team::RemoveLanSegment(const std::string &pvnID)
{
   lui::DlgMgr *dlgs = GetLuiDlgMgr();
   cui::ErrorSlot error = dlgs != nullptr ? dlgs->MakeErrorSlot("Error removing LAN segment from team: %s.")
                                          : cui::ErrorSlot();
   try {
      // The id is copied into the lambda because pvnID can refer to the string bound in the menu
      // item, which goes away when UpdateRemoveMenu rebuilds the menu.
      TeamEditableSimple::RunSync(this, [pvnID](cui::TeamEditable *e) { e->RemoveLanSegment(pvnID); }, error,
                                  sigc::slot<void>());
   } catch (const cui::Error &e) {
      cui::ReportError(error, false, e);
   }
}

void Team::OnDelete()
{
   Window *main = App::Get() != nullptr ? App::Get()->GetMainWindow() : nullptr;
   // Errors go to the main window's dialogs, not to those of the team being deleted; without a
   // main window the slot is empty.
   Delete(main != nullptr ? main->MakeErrorSlot("Error deleting team: %s") : cui::ErrorSlot());
}

void Team::OnDeleteVM()
{
   cui::VM *vm = GetCurrentVM();
   // The action's sensitivity dates from the last UpdateActions, so the current member may be gone
   // by the time of the click.
   if (vm == nullptr) {
      return;
   }
   lui::DlgMgr *dlgs = GetLuiDlgMgr();
   cui::TeamVMDeleter::DeleteVM(this, vm, dlgs != nullptr ? dlgs->MakeErrorSlot("Error deleting virtual machine: %s.")
                                               : cui::ErrorSlot(),
                     sigc::slot<void>());
}

} // namespace ui


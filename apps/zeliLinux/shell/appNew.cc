/*
 * The new-VM and new-team commands and the favourites commands.  While a
 * wizard runs, a placeholder row stands in the current host's inventory;
 * what the wizard makes is opened and recorded before it, and the
 * placeholder goes when the wizard is cancelled or what it made is
 * recorded (or failed to open).
 */
#include "zeliLinux/shell/app.h"

#include "cui/cui.h"
#include "cui/team.h"
#include "cui/teamEditable.h"
#include "cui/vm.h"
#include "lui/dlgMgr.h"
#include "misc/panic.h"
#include "view/actionGroup.h"
#include "zeliLinux/inventory/favouritesList.h"
#include "zeliLinux/inventory/favouritesTypes.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/views/tab.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/team/teamMgr.h"
#include "zeliLinux/team/teamTab.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/views/vmTab.h"
#include "zeliLinux/shell/window.h"
#include "zeliLinux/wizard/team.h"
#include "zeliLinux/wizard/vm.h"
#include "zeliLinux/wizard/wizard.h"

namespace ui {

using favouritesTypes::PlaceholderRecord;
using favouritesTypes::TeamRecord;
using favouritesTypes::VMRecord;

// Ties each wizard to the code that takes over its result, and turns the current tab into
// favourites rows. StartWizard adds the placeholder and binds it into the wizard's handlers, so
// the same record travels through each later callback. A finished VM wizard goes through OpenVM, a
// finished team wizard through Save and OnNewTeamSaved, and both end in DropPlaceholder, which
// reports a failure if given a slot and then removes the row. The favourites commands act on the
// tab current at that moment, and UpdateFavouritesActions decides which of them is offered.
void App::StartWizard(wizard::Wizard *wizard, const Glib::ustring &label, const char *stock,
                      bool atSelection, bool team)
{
   Glib::RefPtr<PlaceholderRecord> placeholder = PlaceholderRecord::create(label, stock);
   ASSERT(currentHost != nullptr);
   Gtk::TreeIter at;
   if (atSelection) {
      Glib::RefPtr<Gtk::TreeSelection> selection = favouritesList->get_selection();
      // With no row selected the iterator stays unset, the same value that is passed on when
      // atSelection is false.
      if (selection->count_selected_rows() > 0) {
         at = selection->get_selected();
      }
   }
   currentHost->GetStore()->AddRecord(placeholder, at);
   // Finished, the placeholder stays until what was made is in the list before it.
   if (team) {
      // The flag must match the wizard's real type. The cast would otherwise bind a null pointer,
      // which the handler uses without a test. The bound placeholder is a counted reference, so
      // the record lives as long as the slot does.
      wizard->finishedSignal.connect(
         sigc::bind(sigc::mem_fun(*this, &App::OnNewTeamWizardFinished),
                    dynamic_cast<wizard::Team *>(wizard), placeholder));
   } else {
      wizard->finishedSignal.connect(
         sigc::bind(sigc::mem_fun(*this, &App::OnNewVMWizardFinished),
                    dynamic_cast<wizard::VM *>(wizard), placeholder));
   }
   // Every argument of DropPlaceholder is bound here. The empty slot means that a cancelled wizard
   // shows no message and only loses its row.
   wizard->cancelledSignal.connect(sigc::bind(sigc::mem_fun(*this, &App::DropPlaceholder), true,
                                              cui::Error(""), cui::ErrorSlot(), placeholder));
   mainWindow->Add(wizard);
}

// The last argument has to stay false for a wizard::VM, because StartWizard picks its cast by it.
void App::OnNewVM(bool atSelection)
{
   StartWizard(new wizard::VM(currentHost), "New Virtual Machine...", "zeli_vm_new", atSelection,
               false);
}

void App::OnNewTeam(bool atSelection)
{
   StartWizard(new wizard::Team(currentHost), "New Team...", "zeli_team_new", atSelection, true);
}

void App::OnNewVMWizardFinished(wizard::VM *wizard,
                                const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder)
{
   std::string path = wizard->GetCfgPath();
   ASSERT(!path.empty());
   ASSERT(currentHost != nullptr);
   OpenOptions o;
   o.pin = true;
   o.show = true;
   // The path goes into a format: its own '%'s must stay text.
   cui::ErrorSlot shown = mainWindow->MakeErrorSlot(
      "Error opening virtual machine \"" + cui::EscapePercent(path) + "\": %s.");
   // A failure supplies the first two arguments of DropPlaceholder, the cancelled flag and the
   // error, and the bound message slot and placeholder follow them.
   currentHost->OpenVM(
      path, "", sigc::bind(sigc::mem_fun(*this, &App::DropPlaceholder), shown, placeholder),
      [this, placeholder](cui::VM *vm, bool) {
         // OnVMOpened must come first: it is handed the placeholder while its row is still in the
         // store. Dropped earlier, the record would no longer mark a position.
         OnVMOpened(vm, placeholder);
         DropPlaceholder(false, cui::Error(""), cui::ErrorSlot(), placeholder);
      },
      Host::TeamSlot(), o);
}

void App::OnNewTeamWizardFinished(wizard::Team *wizard,
                                  const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder)
{
   cui::Team *team = wizard->GetTeam();
   cui::TeamEditable *editable = wizard->GetTeamEditable();
   // Takes the editable away from the wizard, since OnNewTeamSaved deletes it when it is done. The
   // wizard would otherwise keep a pointer to a deleted object.
   wizard->SetTeamEditable(nullptr);
   if (team != nullptr) {
      team->SetDlgMgr(mainWindow);
   }
   // The path is copied and bound into the slot, so OnNewTeamSaved needs nothing more from the
   // wizard.
   std::string path = wizard->GetCfgPath();
   // The bare format shows the error's own text, without the path that the VM message adds.
   cui::ErrorSlot shown = mainWindow->MakeErrorSlot("%s");
   editable->Save(sigc::bind(sigc::mem_fun(*this, &App::DropPlaceholder), shown, placeholder),
                  sigc::bind(sigc::mem_fun(*this, &App::OnNewTeamSaved), team, editable, path,
                             placeholder));
}

void App::OnNewTeamSaved(cui::Team *team, cui::TeamEditable *editable, const std::string &path,
                         const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder)
{
   try {
      // Set before the team is registered or shown: if the path is refused, the team manager and
      // the tabs have not been touched and only the placeholder needs removing.
      team->SetConfigPath(path);
   } catch (const cui::Error &e) {
      DropPlaceholder(false, e,
                      mainWindow->MakeErrorSlot("Unable to set the filename of the team: %s."),
                      placeholder);
      delete editable;
      return;
   }
   teamMgr->AddTeam(team);
   tabManager->AddTeamTab(dynamic_cast<Team *>(team), vmClient, false, true);
   // Read outside the try block so that the handler below can name the team.
   std::string name = team->GetDisplayName();
   try {
      Glib::RefPtr<TeamRecord> record = TeamRecord::create(team, "");
      Host *host = dynamic_cast<Host *>(team->GetHost());
      ASSERT(host != nullptr);
      // The new row takes its position from the placeholder, which therefore has to be in the
      // store still. A null placeholder gives an unset iterator.
      host->GetStore()->AddRecord(record, placeholder ? placeholder->GetIter() : Gtk::TreeIter());
   } catch (const cui::Error &e) {
      mainWindow->NewError("Unable to add team \"" + name + "\" to favorites: " + e.what() + ".",
                           "");
   }
   // Reached whether or not the record was added: a team that cannot be listed stays open in its
   // tab, and its placeholder goes all the same.
   DropPlaceholder(false, cui::Error(""), cui::ErrorSlot(), placeholder);
   delete editable;
}

// Serves both as an error slot, with the last two arguments bound, and as plain cleanup after
// success or cancelling, when callers pass an empty slot. The message is raised before the row is
// removed.
void App::DropPlaceholder(bool cancelled, const cui::Error &error, const cui::ErrorSlot &shown,
                          const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder)
{
   if (!shown.empty() && !shown.blocked()) {
      shown(cancelled, error);
   }
   // The host may have gone meanwhile, and its store with it.
   if (currentHost != nullptr) {
      currentHost->GetStore()->RemoveRecord(placeholder);
   }
}

void App::OnAddFavourites()
{
   Tab *tab = tabManager->GetCurrentTab();
   std::string name = "XXX";
   try {
      Glib::RefPtr<favouritesTypes::Record> record;
      if (VMTab *vmTab = dynamic_cast<VMTab *>(tab)) {
         // The name is read before the record is created, so an error from the creation is
         // reported with the object's name.
         if (vmTab->GetVM() != nullptr) {
            name = vmTab->GetVM()->GetName();
            record = VMRecord::create(vmTab->GetVM(), "");
         }
      } else if (TeamTab *teamTab = dynamic_cast<TeamTab *>(tab)) {
         if (teamTab->GetTeam() != nullptr) {
            name = teamTab->GetTeam()->GetDisplayName();
            record = TeamRecord::create(teamTab->GetTeam(), "");
         }
      }
      // A tab that is neither a VM nor a team, or that holds no object, leaves the record null,
      // and the command does nothing.
      if (!record) {
         return;
      }
      ASSERT(currentHost != nullptr);
      currentHost->GetStore()->AddRecord(record, Gtk::TreeIter());
   } catch (const cui::Error &e) {
      mainWindow->NewError("Unable to add \"" + name + "\" to favorites: " + e.what() + ".", "");
   }
}

void App::OnRemoveFavourites()
{
   Tab *tab = tabManager->GetCurrentTab();
   std::string name = "XXX";
   try {
      std::string path;
      if (VMTab *vmTab = dynamic_cast<VMTab *>(tab)) {
         // Stricter than adding: the remove action is visible only after UpdateFavouritesActions
         // has found the tab's object in a list, so a tab without one is a programming error here.
         ASSERT(vmTab->GetVM() != nullptr);
         path = vmTab->GetVM()->GetCfgPath();
         name = vmTab->GetVM()->GetName();
      } else if (TeamTab *teamTab = dynamic_cast<TeamTab *>(tab)) {
         ASSERT(teamTab->GetTeam() != nullptr);
         path = teamTab->GetTeam()->GetConfigPath();
         name = teamTab->GetTeam()->GetDisplayName();
      } else {
         ASSERT(false);
      }
      ASSERT(currentHost != nullptr);
      currentHost->GetStore()->RemoveByPath(path);
   } catch (const cui::Error &e) {
      mainWindow->NewError("Unable to remove " + name + " from favorites: " + e.what() + ".", "");
   }
}

void App::UpdateFavouritesActions()
{
   if (!actionGroup) {
      return;
   }
   bool item = false, inFavourites = false;
   // With no tab manager or no tab the casts below give null and both flags stay false.
   Tab *tab = tabManager != nullptr ? tabManager->GetCurrentTab() : nullptr;
   try {
      if (VMTab *vmTab = dynamic_cast<VMTab *>(tab)) {
         if (cui::VM *vm = vmTab->GetVM()) {
            // Set before the calls that may throw. If one does, the object still counts as an item
            // outside the favourites, so adding it remains possible.
            item = true;
            Host *host = dynamic_cast<Host *>(vm->GetHost());
            inFavourites = host != nullptr && host->GetStore()->ContainsPath(vm->GetCfgPath());
         }
      } else if (TeamTab *teamTab = dynamic_cast<TeamTab *>(tab)) {
         if (cui::Team *team = teamTab->GetTeam()) {
            item = true;
            Host *host = dynamic_cast<Host *>(team->GetHost());
            inFavourites = host != nullptr && host->GetStore()->ContainsPath(team->GetConfigPath());
         }
      }
   } catch (const cui::Error &) {
      // An object that cannot say where it lives is in no favourites.
   }
   Glib::RefPtr<Gtk::Action> add = actionGroup->get_action("AddFavouritesAction");
   add->set_sensitive(item);
   // A listed VM hides Add and shows Remove, an unlisted one shows Add enabled, and a home tab
   // shows Add greyed out with Remove hidden.
   add->set_visible(!inFavourites);
   actionGroup->get_action("RemoveFavouritesAction")->set_visible(inFavourites);
   Glib::RefPtr<Gtk::Action> hostSwitch = actionGroup->get_action("HostSwitchAction");
   ASSERT(hostSwitch);
   // The host action depends on currentHost and not on the tab, so this method must also run after
   // a connection is made or lost, or the label goes stale.
   bool connected = currentHost != nullptr;
   hostSwitch->property_label() = connected ? "Switch _Host..." : "Connect to _Host...";
   hostSwitch->property_tooltip() =
      connected ? "Switch to a different host" : "Connect to a host";
}

} // namespace ui

/*
 * Opening what the favourites list asks for, and keeping the main window
 * in step with the current tab: the tab's action groups, UI groups and
 * status widget are merged in while it is current, the toolbars follow
 * their preferences, the tab's object is selected in the list and the
 * window title names the tab.
 */
#include "zeliLinux/shell/app.h"

#include "cui/team.h"
#include "cui/vm.h"
#include "lui/dlgMgr.h"
#include "misc/panic.h"
#include "misc/product.h"
#include "view/actionGroup.h"
#include "view/uiGroup.h"
#include "zeliLinux/inventory/favouritesList.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/views/tab.h"
#include "zeliLinux/views/tabLabel.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/team/teamTab.h"
#include "zeliLinux/views/vmTab.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/shell/window.h"

namespace ui {

namespace {

// Passes favourites requests to the current host and keeps the window's merged UI matched to the
// current tab. Each open request ends in its done slot, where null means that nothing was opened,
// and adding a VM to a team chains such requests: team, VM, then the edit. UpdateTitle handles a
// change of tab: it moves the signal connections to the new tab, selects its row and calls
// OnCurrentTabChanged. That method first undoes the previous merge from lists kept in members,
// then merges the tab's own groups. OnToolbarPrefsChanged works on the same lists, so they must
// describe what is merged at that time.
OpenOptions PreviewOptions()
{
   OpenOptions o;
   o.replaceUnpinned = true;
   o.show = true;
   return o;
}

// Sets pin where a preview sets replaceUnpinned. NoteOpenedObjects skips tabs that are not pinned
// when it notes what was open at quit.
OpenOptions OpenedOptions()
{
   OpenOptions o;
   o.pin = true;
   o.show = true;
   return o;
}

} // namespace

void App::OnFavouritesPreviewVM(const std::string &hostId, const std::string &cfgPath,
                                const sigc::slot<void, cui::VM *> &done)
{
   ASSERT(currentHost != nullptr);
   // A failed preview is silent: the flag and the error are dropped and the caller just gets null.
   // The lambdas hold their own copy of done, so they do not depend on this call's reference.
   currentHost->OpenVM(cfgPath, hostId,
                       [done](bool, const cui::Error &) { done(nullptr); },
                       [done](cui::VM *vm, bool) { done(vm); }, Host::TeamSlot(),
                       PreviewOptions());
}

void App::OnFavouritesOpenVM(const std::string &hostId, const std::string &cfgPath,
                             const sigc::slot<void, cui::VM *> &done)
{
   ASSERT(currentHost != nullptr);
   // Unlike a preview, a failure goes through OnOpenVMError, which gets the flag and the error
   // first and then the bound path and slot.
   currentHost->OpenVM(cfgPath, hostId,
                       sigc::bind(sigc::mem_fun(*this, &App::OnOpenVMError), cfgPath, done),
                       [done](cui::VM *vm, bool) { done(vm); }, Host::TeamSlot(),
                       OpenedOptions());
}

void App::OnFavouritesPreviewTeam(const std::string &cfgPath,
                                  const sigc::slot<void, cui::Team *> &done)
{
   ASSERT(currentHost != nullptr);
   currentHost->OpenTeam(cfgPath, [done](bool, const cui::Error &) { done(nullptr); },
                         [done](cui::Team *team, bool) { done(team); }, PreviewOptions());
}

void App::OnFavouritesOpenTeam(const std::string &cfgPath,
                               const sigc::slot<void, cui::Team *> &done)
{
   ASSERT(currentHost != nullptr);
   currentHost->OpenTeam(cfgPath,
                         sigc::bind(sigc::mem_fun(*this, &App::OnOpenTeamError), cfgPath, done),
                         [done](cui::Team *team, bool) { done(team); }, OpenedOptions());
}

void App::OnOpenVMError(bool cancelled, const cui::Error &error, const std::string &cfgPath,
                        const sigc::slot<void, cui::VM *> &done)
{
   // A cancelled open is the user's own choice and gets no message.
   if (!cancelled) {
      mainWindow->NewError("Error opening virtual machine \"" + cfgPath + "\": " + error.what() +
                              ".",
                           "");
   }
   // Called after a cancel as well as after an error, so that a caller waiting on done learns that
   // no VM is coming.
   done(nullptr);
}

void App::OnOpenTeamError(bool cancelled, const cui::Error &error, const std::string &cfgPath,
                          const sigc::slot<void, cui::Team *> &done)
{
   if (!cancelled) {
      mainWindow->NewError("Error opening team \"" + cfgPath + "\": " + error.what() + ".", "");
   }
   done(nullptr);
}

void App::OnAddVMToTeamRequest(const std::string &teamPath, const std::string &vmHostId,
                               const std::string &vmPath)
{
   // The team arrives as the first argument of the next step, and the VM's host and path are bound
   // behind it, to be used once the team is open.
   OnFavouritesOpenTeam(teamPath, sigc::bind(sigc::mem_fun(*this, &App::OnAddVMToTeamTeamOpened),
                                             vmHostId, vmPath));
}

void App::OnAddVMToTeamTeamOpened(cui::Team *team, const std::string &vmHostId,
                                  const std::string &vmPath)
{
   // OnOpenTeamError has already reported any error, so the chain just stops here.
   if (team == nullptr) {
      return;
   }
   OnFavouritesOpenVM(vmHostId, vmPath,
                      sigc::bind(sigc::mem_fun(*this, &App::OnAddVMToTeamVMOpened), team));
}

void App::OnAddVMToTeamVMOpened(cui::VM *vm, cui::Team *team)
{
   // The team opened in the previous step stays open, without the VM.
   if (vm == nullptr) {
      return;
   }
   ASSERT(team != nullptr);
   // The error slot goes to RunSync, while AddVM inside the edit gets empty slots.
   TeamEditableSimple::RunSync(
      team, [vm](cui::TeamEditable *edit) { edit->AddVM(vm, cui::ErrorSlot(), sigc::slot<void>()); },
      TeamEditable::AddVMErrorSlot(mainWindow), sigc::slot<void>());
   tabManager->ShowTeam(dynamic_cast<Team *>(team));
}

void App::UpdateTitle()
{
   // Connections to the previous tab are cut first. Otherwise a tab in the background could still
   // change the window, and repeated calls would stack up handlers on the same tab.
   tabUIChanged.disconnect();
   tabFitChanged.disconnect();
   tabTextChanged.disconnect();
   std::string cfgPath;
   if (Tab *tab = tabManager->GetCurrentTab()) {
      tabUIChanged = tab->groupsChanged.connect(sigc::mem_fun(*this, &App::OnCurrentTabChanged));
      // The bound true lets a change in the tab also resize the window at once, if fitting is
      // possible and the auto-fit preference is on.
      tabFitChanged = tab->fitChanged.connect(
         sigc::bind(sigc::mem_fun(*this, &App::UpdateFitWindowAction), true));
      // A renamed VM or team renames its tab: the title follows it.
      tabTextChanged = tab->GetLabel()->textChanged.connect(sigc::mem_fun(*this, &App::ShowTitle));
      if (VMTab *vmTab = dynamic_cast<VMTab *>(tab)) {
         if (vmTab->GetVM() != nullptr) {
            cfgPath = vmTab->GetVM()->GetCfgPath();
         }
      } else if (TeamTab *teamTab = dynamic_cast<TeamTab *>(tab)) {
         // A team without a file (the console's model) has no path to select.
         if (teamTab->GetTeam() != nullptr && teamTab->GetTeam()->IsValid()) {
            cfgPath = teamTab->GetTeam()->GetConfigPath();
         }
      }
   }
   if (currentHost != nullptr) {
      favouritesList->SelectByPath(cfgPath);
   }
   ShowTitle();
   OnCurrentTabChanged();
   // Comes after the merge because it may activate the fit, and fitting measures the main toolbar,
   // whose contents the merge has just changed.
   UpdateFitWindowAction(true);
}

// Kept apart from UpdateTitle so that a renamed tab can refresh the title without reconnecting
// signals or merging again. A tab labelled "Web" gives "Web - ", then the product name and the
// build in brackets.
void App::ShowTitle()
{
   std::string title = std::string(PRODUCT_NAME) + " (" + ZELI_BUILD_STRING + ")";
   if (Tab *tab = tabManager->GetCurrentTab()) {
      title = std::string(tab->GetLabel()->GetText()) + " - " + title;
   }
   // A window name given in the options replaces the whole title, tab text included.
   mainWindow->set_title(options.wmName.empty() ? title : options.wmName);
}

// Runs for a new current tab and also when the same tab reports changed groups. The cleanup
// therefore uses the remembered lists and does not ask the tab, whose present groups may differ
// from those merged.
void App::OnCurrentTabChanged()
{
   for (size_t i = 0; i < tabUIGroups.size(); i++) {
      // The two vectors run in parallel, entry i of one belonging to entry i of the other.
      // Disconnecting first keeps a change signal from merging the group again during the cleanup.
      tabUIGroupConns[i].disconnect();
      tabUIGroups[i]->Unmerge();
   }
   // Action groups go after the UI that refers to their actions. The merge below keeps the
   // opposite order, so that the merged UI finds its actions by name.
   for (const Glib::RefPtr<Gtk::ActionGroup> &g : tabActionGroups) {
      RemoveActionGroup(g);
   }
   uiManager->ensure_update();
   tabActionGroups.clear();
   tabUIGroups.clear();
   tabUIGroupConns.clear();
   if (tabStatusWidget != nullptr) {
      statusBar->remove(*tabStatusWidget);
      tabStatusWidget = nullptr;
   }

   Tab *tab = tabManager->GetCurrentTab();
   if (tab != nullptr) {
      // Matters when there was no tab before: the slot then holds the default power group, which
      // is not among the tab groups unmerged above.
      if (toolbarGroups[0]) {
         toolbarGroups[0]->Unmerge();
      }
      tabActionGroups = tab->GetActionGroups();
      for (const Glib::RefPtr<Gtk::ActionGroup> &g : tabActionGroups) {
         view::ActionGroup::Insert(uiManager, g);
      }
      tabUIGroups = tab->GetUIGroups();
      for (const Glib::RefPtr<view::UIGroup> &g : tabUIGroups) {
         tabUIGroupConns.push_back(g->SignalChanged().connect(
            sigc::bind(sigc::mem_fun(*this, &App::RemergeUIGroup), g)));
         g->Merge(uiManager);
      }
      // A tab may supply fewer groups. If the count does not exceed the index, the slot becomes
      // null, and the toolbar code tests for that before using it.
      toolbarGroups[0] = tabUIGroups.size() > Tab::POWER_GROUP ? tabUIGroups[Tab::POWER_GROUP]
                                                                : Glib::RefPtr<view::UIGroup>();
      // The loop merged every group regardless of preferences, so those whose toolbar is switched
      // off are taken out again here.
      if (!toolbarToggles[0]->get_active() && toolbarGroups[0]) {
         toolbarGroups[0]->Unmerge();
      }
      // The view group is reached through the tab's list and not through toolbarGroups, although
      // it follows the third toggle.
      if (!toolbarToggles[2]->get_active() && tabUIGroups.size() > Tab::VIEW_GROUP) {
         tabUIGroups[Tab::VIEW_GROUP]->Unmerge();
      }
      uiManager->ensure_update();
      tabStatusWidget = tab->GetStatusWidget();
   } else {
      toolbarGroups[0] = defaultPowerGroup;
      if (toolbarToggles[0]->get_active()) {
         defaultPowerGroup->Merge(uiManager);
      }
   }
   UpdateFavouritesActions();
   if (tabStatusWidget != nullptr) {
      tabStatusWidget->show();
      statusBar->pack_start(*tabStatusWidget, true, true, 0);
   }
}

void App::RemergeUIGroup(const Glib::RefPtr<view::UIGroup> &group)
{
   group->Unmerge();
   // GTK queues UI changes, so the removal is carried out before the group is merged again, and
   // the new content is built from scratch.
   uiManager->ensure_update();
   group->Merge(uiManager);
   uiManager->ensure_update();
}

void App::RemoveActionGroup(const Glib::RefPtr<Gtk::ActionGroup> &group)
{
   uiManager->remove_action_group(group);
   if (!oldGtk) {
      return;
   }
   // Older GTK leaves an action's handlers on the proxies of a removed group.
   for (const Glib::RefPtr<Gtk::Action> &action : group->get_actions()) {
      // The list belongs to the action and must not be freed.
      GSList *proxies = gtk_action_get_proxies(action->gobj());
      for (GSList *p = proxies; p != nullptr; p = p->next) {
         // Only the data is matched, so the zero and null arguments are ignored: what goes is each
         // handler on the action that has this proxy as its user data.
         g_signal_handlers_disconnect_matched(action->gobj(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                              nullptr, p->data);
      }
   }
}

void App::OnToolbarPrefsChanged()
{
   bool any = false;
   for (int i = 0; i < 3; i++) {
      bool visible = prefs->IsToolbarVisible(i);
      any = any || visible;
      // SetFromPrefs raises applyingPrefs while it sets the toggle, the flag by which handlers
      // tell a preference being applied from a user's click.
      SetFromPrefs(toolbarToggles[i], visible);
      if (toolbarGroups[i]) {
         if (visible) {
            // All three toolbars are gone through even if one preference changed, so a group
            // already in place must not be merged a second time.
            if (!toolbarGroups[i]->IsMerged()) {
               toolbarGroups[i]->Merge(uiManager);
            }
         } else {
            toolbarGroups[i]->Unmerge();
         }
      }
      // The current tab's view group follows the third preference too, by the same rule as in
      // OnCurrentTabChanged, and is handled apart because it has no slot in toolbarGroups.
      if (i == 2 && tabUIGroups.size() > Tab::VIEW_GROUP) {
         const Glib::RefPtr<view::UIGroup> &g = tabUIGroups[Tab::VIEW_GROUP];
         if (visible && !g->IsMerged()) {
            g->Merge(uiManager);
         } else if (!visible) {
            g->Unmerge();
         }
      }
   }
   uiManager->ensure_update();
   if (mainToolbar != nullptr) {
      // One visible toolbar is enough to keep the container: off, on, off still shows it, and only
      // three times off hides it.
      any ? mainToolbar->show() : mainToolbar->hide();
   }
}

} // namespace ui

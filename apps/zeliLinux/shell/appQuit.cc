/*
 * Quitting, the view commands and what follows the view preferences.
 *
 * A quit closes every VM and team tab first, each of which may ask its
 * user; the loop ends when the last of them has gone, and a tab that
 * refuses ends the quit so that the user can quit again.  Operations
 * still running in nested loops make the quit ask before it ends the
 * process unsaved, and so do notes the hosts have not confirmed.  The
 * closes at quit keep their objects on the list of opened objects: the tabs
 * open when the quit began, noted then, become that list once the loop has
 * ended.
 */
#include "zeliLinux/shell/app.h"

#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "cui/confirm.h"
#include "cui/localHost.h"
#include "cui/team.h"
#include "cui/vm.h"
#include "lui/browser.h"
#include "lui/webUpdate.h"
#include "misc/panic.h"
#include "tarnLayout/loopWait.h"
#include "user/log.h"
#include "view/actionGroup.h"
#include "view/contentBox.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/views/hostTab.h"
#include "zeliLinux/netConfig/netConfig.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/shell/sidePanel.h"
#include "zeliLinux/views/tab.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/team/teamTab.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/views/vmTab.h"
#include "zeliLinux/shell/window.h"
#include "zeliLinux/settings/zeliMsgLegacy.h"

namespace ui {

namespace {

const guint kPaneSaveDelayMs = 100;
// The wait at exit for the preference state to take the opened objects.
const int kSaveWaitS = 10;

const char *const kStyleActions[] = {
   "ToolbarStyleIconsAction", "ToolbarStyleTextAction", "ToolbarStyleBothAction",
   "ToolbarStyleSelectiveAction", "ToolbarStyleDefaultAction",
};

} // namespace

void App::OnQuit()
{
   if (quitting) {
      return;
   }
   if (tarnLayout::CommandWait::IsWaiting()) {
      // What it closes may be what a command waits with: once that wait is over.
      tarnLayout::CommandWait::WhenIdle(sigc::mem_fun(*this, &App::OnQuit));
      return;
   }
   quitting = true;
   cui::ErrorSlot aborted = sigc::mem_fun(*this, &App::OnQuitAborted);
   int level = Gtk::Main::level();
   if (level == 0) {
      exit(1);
   }
   if (level == 1) {
      NoteOpenedObjects();
      if (!tabManager->HasObjectTabs()) {
         Gtk::Main::quit();
         return;
      }
      if (AskUnconfirmedNotes(aborted)) {
         return;   // its answer goes on with the quit or ends it
      }
      NoteCurrentObject();
      tabManager->CloseObjectTabs(aborted);
      return;
   }
   if (ZELIMsg_Question(GTK_WIDGET(mainWindow->gobj()), ZELIMSG_SET_YES_NO, "%s",
                        "WARNING: you are attempting to quit while operations are still "
                        "running.  Do you want to forcibly quit?  Your preferences will not "
                        "be saved if you choose 'yes'.")) {
      exit(1);
   }
   cui::ReportCancelled(aborted);
}

void App::EndOfSession()
{
   // The waiting command's caller still uses what the loop's end takes apart.
   if (tarnLayout::CommandWait::IsWaiting()) {
      tarnLayout::CommandWait::WhenIdle(sigc::mem_fun(*this, &App::EndOfSession));
      return;
   }
   int level = Gtk::Main::level();
   if (level == 0) {
      return;   // the loop has ended already: what follows it saves
   }
   if (level > 1) {
      // A dialog's own loop (a question nobody will answer now) ends as if
      // dismissed; the end goes on from the loop below it.
      Gtk::Main::quit();
      Glib::signal_idle().connect_once(sigc::mem_fun(*this, &App::EndOfSession));
      return;
   }
   // A quit under way has noted the tabs open when it began, some closed since.
   if (!quitting) {
      quitting = true;
      NoteOpenedObjects();
      if (tabManager->HasObjectTabs()) {
         NoteCurrentObject();
      }
   }
   Gtk::Main::quit();
}

/*
 * Notes the hosts have not confirmed end with the console: the user is
 * asked first, as for a VM left running.  False when there are none.
 */
bool App::AskUnconfirmedNotes(const cui::ErrorSlot &aborted)
{
   std::string notes = UnconfirmedNotesText(*tabManager);
   if (notes.empty()) {
      return false;
   }
   cui::Confirm *confirm =
      new cui::Confirm("", mainWindow, notes + "\n\nAre you sure you want to quit?", cui::Confirm::yesNo, 0);
   confirm->declined.connect(cui::AdaptCancel(aborted));
   confirm->accepted.connect([this, aborted] {
      NoteCurrentObject();
      tabManager->CloseObjectTabs(aborted);
   });
   confirm->Show();
   return true;
}

void App::NoteCurrentObject()
{
   try {
      if (!(bool)ctx["/user/prefState/val/zeli/saveOpenedObjs/"]) {
         return;
      }
      std::string type = "home", path;
      Tab *tab = tabManager->GetCurrentTab();
      if (VMTab *vmTab = dynamic_cast<VMTab *>(tab)) {
         type = "vm";
         if (vmTab->GetVM() != nullptr) {
            path = vmTab->GetVM()->GetPath();
         }
      } else if (dynamic_cast<TeamTab *>(tab) != nullptr) {
         // A team has no Tarn path in this console.
         type = "team";
      }
      std::string base = "/user/prefState/val/zeli/" +
                         dynamic_cast<cui::LocalHost *>(localHost)->GetModeName() + "/currentObj/";
      ctx[base + "type/"] = type;
      ctx[base + "path/"] = path;
   } catch (const cui::Error &e) {
      Warning("Could not note current Object: %s.\n", e.what());
   }
}

void App::NoteOpenedObjects()
{
   openedAtQuit.clear();
   openedNoted = false;
   bool save;
   try {
      save = ctx["/user/prefState/val/zeli/saveOpenedObjs/"];
   } catch (const cui::Error &e) {
      Warning("Could not note the opened objects: %s.\n", e.what());
      return;
   }
   openedNoted = true;
   if (!save) {
      return;
   }
   for (Tab *tab : tabManager->GetObjectTabs()) {
      if (!tab->IsPinned()) {
         continue;
      }
      try {
         if (VMTab *vmTab = dynamic_cast<VMTab *>(tab)) {
            if (cui::VM *vm = vmTab->GetVM()) {
               openedAtQuit.push_back({"vm", vm->GetPath(), vm->GetCfgPath(), vm->GetHost()->GetName()});
            }
         } else if (TeamTab *teamTab = dynamic_cast<TeamTab *>(tab)) {
            cui::Team *team = teamTab->GetTeam();
            if (team != nullptr && team->IsValid()) {
               openedAtQuit.push_back({"team", "", team->GetConfigPath(), team->GetHost()->GetName()});
            }
         }
      } catch (const cui::Error &e) {
         Warning("Could not note an opened object: %s.\n", e.what());
      }
   }
}

void App::SaveOpenedObjects()
{
   if (!openedNoted) {
      return;
   }
   openedNoted = false;
   cui::LocalHost *local = dynamic_cast<cui::LocalHost *>(localHost);
   std::string dest;
   if (prefs->IsConsoleMode()) {
      // The records of the other servers stay; without a server none are this run's.
      if (currentHost == nullptr) {
         return;
      }
      dest = static_cast<cui::Host *>(currentHost)->GetName();
   }
   if (local == nullptr) {
      return;
   }
   auto over = std::make_shared<bool>(false);
   local->ReplaceOpenedObjects(openedAtQuit, dest, [over] { *over = true; });
   bool late = false;
   sigc::connection limit =
      Glib::signal_timeout().connect_seconds([&late] { return late = true, false; }, kSaveWaitS);
   while (!*over && !late) {
      Gtk::Main::iteration();
   }
   limit.disconnect();
   if (!*over) {
      Warning("The opened objects were not saved within %d seconds.\n", kSaveWaitS);
   }
}

void App::OnQuitAborted(bool, const cui::Error &)
{
   quitting = false;
   openedNoted = false;
   openedAtQuit.clear();
}

void App::OnTabRemoved(Gtk::Widget *page)
{
   if (quitting) {
      // After a session's end the tabs go with the window, the loop over already.
      if (!tabManager->HasObjectTabs() && Gtk::Main::level() > 0) {
         Gtk::Main::quit();
      }
      return;
   }
   if (options.closeAtPowerOff && dynamic_cast<HostTab *>(page) == nullptr) {
      OnQuit();
   }
}

void App::OnNewWindow()
{
   std::vector<std::string> words{programPath};
   if (!options.wmName.empty()) {
      words.push_back("--wm-name");
      words.push_back(options.wmName);
   }
   std::vector<char *> args;
   for (std::string &w : words) {
      args.push_back(&w[0]);
   }
   args.push_back(nullptr);
   if (!StartDetached(programPath.c_str(), args.data())) {
      mainWindow->NewError("Unable to open new window", "");
   }
}

void App::OnFitWindow()
{
   ASSERT(windowMode == MODE_NORMAL);
   if (mainToolbar != nullptr) {
      Gtk::Requisition r = mainToolbar->size_request();
      Gtk::Allocation a = mainToolbar->get_allocation();
      a.set_width(std::max(a.get_width(), r.width));
      a.set_height(r.height);
      mainToolbar->size_allocate(a);
   }
   Gtk::Requisition size;
   ComputeFitSize(size);
   mainWindow->resize(size.width, size.height);
}

void App::UpdateFitWindowAction(bool activate)
{
   if (fitUpdateBlock > 0 || !fitWindowAction) {
      return;
   }
   bool canFit = false;
   Glib::RefPtr<Gdk::Window> gdk = mainWindow->get_window();
   bool maximised = gdk && (gdk->get_state() & Gdk::WINDOW_STATE_MAXIMIZED);
   if (!quickSwitchAction->get_active() && !maximised) {
      Tab *tab = tabManager != nullptr ? tabManager->GetCurrentTab() : nullptr;
      canFit = tab != nullptr && tab->CanFitWindow();
   }
   fitWindowAction->set_sensitive(canFit);
   if (activate && canFit && prefs->GetAutoFitWindowToGuest()) {
      fitWindowAction->activate();
   }
}

void App::OnAutoFitPrefChanged()
{
   SetFromPrefs(autoFitWindowAction, prefs->GetAutoFitWindowToGuest());
   UpdateFitWindowAction(true);
}

void App::OnToolbarStyle(const Glib::RefPtr<Gtk::RadioAction> &action)
{
   // Both radios of a change are activated; only the one now on writes.
   if (action->get_active() && !applyingPrefs) {
      prefs->SetToolbarStyle(action->property_value());
   }
}

void App::OnToolbarStylePrefChanged()
{
   int style = prefs->GetToolbarStyle();
   if (style < 0 || style > 4) {
      NOT_IMPLEMENTED();
   }
   Glib::RefPtr<Gtk::ToggleAction> radio =
      Glib::RefPtr<Gtk::ToggleAction>::cast_dynamic(actionGroup->get_action(kStyleActions[style]));
   if (radio) {
      SetFromPrefs(radio, true);
   }
   Gtk::Toolbar *toolbar = dynamic_cast<Gtk::Toolbar *>(mainToolbar);
   if (toolbar == nullptr) {
      return;
   }
   if (style == Prefs::TOOLBAR_DEFAULT) {
      toolbar->unset_toolbar_style();
   } else {
      toolbar->set_toolbar_style((Gtk::ToolbarStyle)style);
   }
}

void App::SetFromPrefs(const Glib::RefPtr<Gtk::ToggleAction> &toggle, bool active)
{
   bool outer = applyingPrefs;
   applyingPrefs = true;
   toggle->set_active(active);
   applyingPrefs = outer;
}

void App::OnToggleSidePanel()
{
   bool shown = favouritesAction->get_active();
   if (shown) {
      leftPane->show();
      sidePanel->show();
   } else {
      leftPane->hide();
      sidePanel->hide();
   }
   sidePanelRemembered = shown;
   if (!applyingPrefs) {
      prefs->SetNavBar(shown);
   }
   UpdatePaneBorder();
   UpdateFitWindowAction(true);
}

void App::OnToggleQuickSwitch()
{
   OnQuickSwitchToggled();
   fitUpdateBlock++;
   bool on = quickSwitchAction->get_active();
   if (on) {
      bool remembered = favouritesAction->get_active();
      favouritesAction->set_active(false);
      sidePanelRemembered = remembered;
   } else {
      favouritesAction->set_active(sidePanelRemembered);
   }
   fitUpdateBlock--;
   if (!applyingPrefs) {
      prefs->SetKvm(on);
   }
   UpdateFitWindowAction(false);
}

void App::OnGoHome()
{
   cui::Host *host = currentHost;
   if (tabManager->FindHostTab(host) != nullptr) {
      tabManager->ShowHost(host);
   } else {
      tabManager->AddHostTab(host, true);
   }
}

void App::OnNetConfig()
{
   mainWindow->Add(new NetConfig::NetConfig());
}

void App::OnStatusBarPrefChanged()
{
   bool shown = prefs->GetStatusBar();
   SetFromPrefs(statusbarAction, shown);
   statusBox->SetMode(shown ? view::ContentBox::MODE_AUTO : view::ContentBox::MODE_HIDDEN);
}

void App::OnPanePositionChanged()
{
   // A burst of moves writes once, after the last.
   panePositionSave.disconnect();
   panePositionSave = Glib::signal_timeout().connect(
      [this] {
         prefs->SetNavBarWidth(pane->get_position());
         return false;
      },
      kPaneSaveDelayMs);
}

void App::OnCheckForUpdates()
{
   lui::WebUpdate::Check(mainWindow, 1, true);
}

void App::OnScheduledUpdateCheck()
{
   lui::WebUpdate::Check(mainWindow, 1, false);
}

void App::OpenWebPage(const std::string &url)
{
   lui::OpenUrl(mainWindow, url, false);
}

void App::OpenInstalledFile(const std::string &page)
{
   lui::OpenInstalledFile(mainWindow, page, true);
}

} // namespace ui

/*
 * The VM client, and the one current host: connecting to the local
 * machine's server or a remote one through the host manager, making a
 * connected host current (its inventory in the side panel, its actions in
 * the menus, its indicator in the status bar, its tab the home tab) and
 * taking it out again.  A connection attempt leaves the current host in
 * place until it succeeds; several may run at once.
 */
#include "zeliLinux/app.h"

#include "connect/cnx.h"
#include "cui/host.h"
#include "lui/dlgMgr.h"
#include "misc/panic.h"
#include "view/actionGroup.h"
#include "zeliLinux/chgHostDlg.h"
#include "zeliLinux/favouritesList.h"
#include "zeliLinux/favouritesTypes.h"
#include "zeliLinux/host.h"
#include "zeliLinux/hostMgr.h"
#include "zeliLinux/hostTab.h"
#include "zeliLinux/prefs.h"
#include "zeliLinux/tabManager.h"
#include "zeliLinux/window.h"
#include "zeliLinux/zeliTarn.h"

namespace ui {

void App::ConnectInitialHost()
{
   std::string host;
   if (options.portGiven) {
      host = options.host + ":" + options.port;
   } else if (options.hostGiven) {
      host = options.host;
   }
   sigc::slot<void> done = sigc::bind(sigc::mem_fun(*this, &App::ShowHostDialog), true, host);
   if (options.hostGiven || options.userGiven || options.passwordGiven || options.portGiven) {
      if (!options.connectLocal && options.hostGiven && options.userGiven &&
          options.passwordGiven) {
         ConnectRemoteHost(host, options.user, options.password, done);
      } else {
         done();
      }
   } else if (options.connectLocal) {
      ConnectLocalHost(done);
   } else {
      ShowHostDialog(false, "");
   }
}

void App::ShowHostDialog(bool prefill, const std::string &host)
{
   if (hostDialog != nullptr) {
      mainWindow->Present(hostDialog);
      return;
   }
   hostDialog = new ChgHostDlg();
   hostDialog->destroyed.connect([this] { hostDialog = nullptr; });
   UpdateHostDialogTitle();
   if (!Cnx_CanConnectLocally()) {
      hostDialog->SetRemoteOnly();
   }
   if (prefill) {
      ChgHostDlg::Values values;
      values.remote = !host.empty() || options.userGiven || options.passwordGiven;
      if (values.remote) {
         values.host = host;
         values.user = options.user;
         values.password = options.password;
      }
      hostDialog->SetValues(values);
   }
   hostDialog->connectSignal.connect(sigc::mem_fun(*this, &App::OnHostDialogAnswer));
   mainWindow->Add(hostDialog);
}

void App::OnHostDialogAnswer(const ChgHostDlg::Values &values)
{
   sigc::slot<void> done =
      sigc::bind(sigc::mem_fun(*this, &App::ShowHostDialog), false, std::string());
   if (values.remote) {
      ConnectRemoteHost(values.host, values.user, values.password, done);
   } else {
      ConnectLocalHost(done);
   }
}

void App::ConnectLocalHost(const sigc::slot<void> &done)
{
   ASSERT(hostMgr != nullptr);
   hostMgr->ConnectLocal(sigc::bind(sigc::mem_fun(*this, &App::OnHostConnected), done),
                         sigc::bind(sigc::mem_fun(*this, &App::OnHostConnectError), false, done));
}

void App::ConnectRemoteHost(const std::string &host, const std::string &user,
                            const std::string &password, const sigc::slot<void> &done)
{
   ASSERT(hostMgr != nullptr);
   hostMgr->ConnectRemote(host, user, password,
                          sigc::bind(sigc::mem_fun(*this, &App::OnHostConnected), done),
                          sigc::bind(sigc::mem_fun(*this, &App::OnHostConnectError), true, done));
}

void App::OnHostConnectError(bool cancelled, const cui::Error &error, bool remote,
                             const sigc::slot<void> &done)
{
   if (cancelled) {
      return;
   }
   std::string text =
      remote ? lui::FormatOneString("Unable to connect to the remote host: %s.", error.what())
             : "The local Qarsen Host is not installed, or is not currently running.\n\n"
               "Make sure that the server is properly installed and try again.";
   cui::DlgError *dlg = mainWindow->NewError(text, "");
   // The connect dialog comes back once the user has closed the error.
   dlg->destroyed.connect(done);
}

void App::OnHostConnected(cui::Host *host, bool, const sigc::slot<void> &done)
{
   TarnRet r = ZELITarn_AppSetCurrentHost(mainCtx, host->GetName().c_str());
   if (r < 0) {
      mainWindow->NewError(lui::FormatOneString("Unable to change host: %s", Tarn_GetErrorText(r)),
                           "");
      if (!done.empty() && !done.blocked()) {
         done();
      }
   }
   cui::Host *current = currentHost;   // ui::Host is a virtual cui::Host
   bool same = current == host;
   HostTab *oldTab = nullptr;
   if (!same) {
      oldTab = tabManager->FindHostTab(current);
   }
   if (currentHost != nullptr) {
      UnsetHost(true);
   }
   if (oldTab != nullptr) {
      oldTab->Close(false, cui::ErrorSlot());
   }
   SetHost(dynamic_cast<Host *>(host));
   if (same) {
      tabManager->ShowHost(host);
   } else {
      tabManager->AddHostTab(host, true);
   }
   OpenStartupObjects();
}

void App::SetHost(Host *host)
{
   ASSERT(host != nullptr);
   ASSERT(currentHost == nullptr);
   currentHost = host;
   UpdateHostDialogTitle();
   hostVMOpened = host->vmOpened.connect(sigc::mem_fun(*this, &App::ShowOpenedVM));
   hostTeamOpened = host->teamOpened.connect(sigc::mem_fun(*this, &App::ShowOpenedTeam));

   if (prefs->IsConsoleMode()) {
      ASSERT(!hostDestroyed.connected());
      ASSERT(hostIndicator == nullptr);
      hostDestroyed = static_cast<cui::Host *>(host)->destroyedSignal.connect(
         sigc::mem_fun(*this, &App::OnHostGone));
      hostIndicator = &host->GetStatusWidget();
      hostIndicator->show();
      statusBar->pack_end(*hostIndicator, false, false, 0);
   }

   ASSERT(!hostActionGroup);
   hostActionGroup = host->GetActionGroup();
   // The host's own commands that the application carries out.
   const struct {
      const char *name;
      sigc::slot<void> run;
   } commands[] = {
      {"HostSettingsAction", sigc::mem_fun(*this, &App::OnHostSettings)},
      {"HelpTopicsAction", [] { ZeliApp_ShowHelp(nullptr, "index"); }},
      {"NewVMAction", sigc::bind(sigc::mem_fun(*this, &App::OnNewVM), false)},
      {"ListNewVMAction", sigc::bind(sigc::mem_fun(*this, &App::OnNewVM), true)},
      {"NewTeamAction", sigc::bind(sigc::mem_fun(*this, &App::OnNewTeam), false)},
      {"ListNewTeamAction", sigc::bind(sigc::mem_fun(*this, &App::OnNewTeam), true)},
   };
   for (const auto &c : commands) {
      if (Glib::RefPtr<Gtk::Action> a = hostActionGroup->get_action(c.name)) {
         hostCommands.push_back(a->signal_activate().connect(c.run));
      }
   }
   hostActionGroup->InsertInto(uiManager);
   uiManager->ensure_update();

   Glib::RefPtr<favouritesTypes::BaseStore> store = host->GetStore();
   storeRowChanged = store->signal_row_changed().connect(
      [this](const Gtk::TreeModel::Path &, const Gtk::TreeModel::iterator &) {
         UpdateFavouritesActions();
      });
   storeRowDeleted = store->signal_row_deleted().connect(
      [this](const Gtk::TreeModel::Path &) { UpdateFavouritesActions(); });
   storeAddVMToTeam = store->vmDroppedOnTeam.connect(
      sigc::mem_fun(*this, &App::OnAddVMToTeamRequest));
   // A list measures every row as it takes them: at the start a long one
   // would hold the window back, so it takes its rows once the window is up.
   if (windowShown) {
      favouritesList->SetStore(store);
   } else {
      storeForList = store;
   }

   if (!tipShown) {
      tipShown = true;
      host->ShowTipOfTheDay();
   }
}

void App::UnsetHost(bool release)
{
   favouritesList->SetStore(Glib::RefPtr<favouritesTypes::BaseStore>());
   storeForList.reset();
   storeRowChanged.disconnect();
   storeRowDeleted.disconnect();
   storeAddVMToTeam.disconnect();

   ASSERT(hostActionGroup);
   for (sigc::connection &c : hostCommands) {
      c.disconnect();
   }
   hostCommands.clear();
   RemoveActionGroup(hostActionGroup);
   hostActionGroup.reset();
   uiManager->ensure_update();

   ASSERT(hostIndicator != nullptr);
   statusBar->remove(*hostIndicator);
   hostIndicator = nullptr;

   ASSERT(hostDestroyed.connected());
   hostDestroyed.disconnect();
   hostVMOpened.disconnect();
   hostTeamOpened.disconnect();

   ASSERT(currentHost != nullptr);
   if (release) {
      hostMgr->ReleaseHost(currentHost);
   }
   currentHost = nullptr;
   UpdateHostDialogTitle();
}

void App::OnHostGone()
{
   UnsetHost(false);
   UpdateFavouritesActions();
   if (ZELITarn_AppSetCurrentHost(mainCtx, nullptr) < 0) {
      NOT_IMPLEMENTED();
   }
}

void App::UpdateHostDialogTitle()
{
   if (hostDialog != nullptr) {
      hostDialog->set_title(currentHost != nullptr ? "Switch Host" : "Connect to Host");
   }
}

} // namespace ui

/*
 * The VM client, and the one current host: connecting to the local
 * machine's server or a remote one through the host manager, making a
 * connected host current (its inventory in the side panel, its actions in
 * the menus, its indicator in the status bar, its tab the home tab) and
 * taking it out again.  A connection attempt leaves the current host in
 * place until it succeeds; several may run at once.
 *
 * While an attempt waits for the server the main loop runs (the connection
 * code waits through it), so the attempt starts from the main loop, not
 * inside the dialog answer or the start-up step that asked for it; once it
 * has taken a moment a modal "Connecting to ..." window says so, and its
 * Cancel gives the attempt up.
 */
#include "zeliLinux/shell/app.h"

#include <algorithm>
#include <memory>

#include "connect/cnx.h"
#include "cui/host.h"
#include "cui/vm.h"
#include "lui/dlgMgr.h"
#include "lui/dlgProgress.h"
#include "lui/inputHold.h"
#include "misc/panic.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/loopWait.h"
#include "view/actionGroup.h"
#include "zeliLinux/inventory/chgHostDlg.h"
#include "zeliLinux/inventory/favouritesList.h"
#include "zeliLinux/inventory/favouritesTypes.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/inventory/hostMgr.h"
#include "zeliLinux/views/hostTab.h"
#include "zeliLinux/inventory/prefs.h"
#include "zeliLinux/views/tabManager.h"
#include "zeliLinux/views/vm.h"
#include "zeliLinux/views/vmNotes.h"
#include "zeliLinux/views/vmSummary.h"
#include "zeliLinux/views/vmTab.h"
#include "zeliLinux/shell/window.h"
#include "zeliLinux/settings/vmSettingsDlg.h"
#include "zeliLinux/settings/zeliTarn.h"

namespace ui {

namespace {

/* The server as the user knows it: its name, and where the console reached it; "" when neither is known. */
std::string ServerName(Host *host)
{
   std::string name;
   try {
      name = host->GetHostname();
   } catch (const cui::Error &) {
   }
   std::string address;
   if (tarnLayout::Cnx *cnx = host->GetCnx()) {
      const tarnLayout::Cnx::Target &t = cnx->GetTarget();
      if (t.remote) {
         address = t.port != 0 ? cui::Format("%s:%u", t.host.c_str(), t.port) : t.host;
      }
   }
   if (name.empty() || name == address) {
      return address;
   }
   return address.empty() ? name : name + " (" + address + ")";
}

/* A power operation as the VM's power buttons name it, soft or hard. */
const char *PendingPowerText(const cui::VM::UnconfirmedPower &power)
{
   switch (power.op) {
   case cui::VM::POWER_ON:
      return "Powering on";
   case cui::VM::POWER_OFF:
      return power.soft ? "Shutting down" : "Powering off";
   case cui::VM::SUSPEND:
      return "Suspending";
   case cui::VM::RESUME:
      return "Resuming";
   default:
      return power.soft ? "Restarting" : "Resetting";
   }
}

/* What of the user's the server did not confirm for one VM: its Settings window, notes and power command. */
std::string UnconfirmedOfVM(VMTab *tab, VM *vm, const std::string &name)
{
   std::string details;
   if (vmSettings::Dlg *dlg = vm->GetSettingsDlg()) {
      bool sent = false;
      std::vector<std::string> changed = dlg->GetUnsavedChanges(&sent);
      // A line each: the page, the field and its value, as the window shows them.
      std::string lines;
      for (const std::string &c : changed) {
         lines += "\n" + c;
      }
      if (sent) {
         details += changed.empty()
                       ? cui::Format("\n\nThe settings saved for %s by OK were sent and not confirmed.", name.c_str())
                       : cui::Format("\n\nThe settings saved for %s by OK were sent and not confirmed:%s",
                                     name.c_str(), lines.c_str());
      } else if (!changed.empty()) {
         details += cui::Format("\n\nThe settings changed for %s in its Settings window were not saved:%s",
                                name.c_str(), lines.c_str());
      }
   }
   Glib::ustring notes;
   bool scheduled = false;
   if (tab->GetSummary() != nullptr && tab->GetSummary()->GetNotes()->TakeUnsaved(&notes, &scheduled)) {
      details += cui::Format(scheduled ? "\n\nThe notes typed for %s were not saved:\n%s"
                                       : "\n\nThe notes typed for %s may not have been saved:\n%s",
                             name.c_str(), notes.c_str());
   }
   cui::VM::UnconfirmedPower power;
   if (vm->GetUnconfirmedPower(&power)) {
      details += cui::Format(power.sent ? "\n\n%s %s was sent and not confirmed: whether the server carried it "
                                          "out is not known."
                                        : "\n\n%s %s was not sent: the server did not carry it out.",
                             PendingPowerText(power), name.c_str());
   }
   return details;
}

/*
 * The one message of a lost connection: the server, its tabs that close,
 * and what of the user's went unconfirmed with them (settings typed in an
 * open Settings window, notes not saved, with their text, and power
 * commands sent and not answered or not sent at all).
 */
std::string LostConnectionText(Host *host, TabManager *tabs)
{
   std::string server = ServerName(host);
   std::string text = server.empty() ? "The connection to the server was lost."
                                     : cui::Format("The connection to the server %s was lost.", server.c_str());
   std::string details;
   int closing = 0;
   for (int i = 0; i < tabs->get_n_pages(); i++) {
      VMTab *tab = dynamic_cast<VMTab *>(tabs->get_nth_page(i));
      VM *vm = tab != nullptr ? tab->GetVM() : nullptr;
      if (vm == nullptr || vm->GetHost() != static_cast<cui::Host *>(host)) {
         continue;
      }
      closing++;
      std::string name;
      try {
         name = vm->GetName();
      } catch (const cui::Error &) {
      }
      if (name.empty()) {
         name = vm->GetCfgPath();
      }
      details += UnconfirmedOfVM(tab, vm, name);
   }
   if (closing > 0) {
      text += closing == 1 ? " The tab of its virtual machine was closed."
                           : " The tabs of its virtual machines were closed.";
   }
   return text + details;
}

/* An attempt that answers at once needs no window: only a wait this long shows one. */
const unsigned kConnectingShowMs = 500;
const unsigned kConnectingPulseMs = 100;

} // namespace

struct App::ConnectAttempt : sigc::trackable {
   ConnectAttempt(App *app, const std::string &text) : app(app), text(text)
   {
      showLater = Glib::signal_timeout().connect(
         [this] {
            Show();
            return false;
         },
         kConnectingShowMs);
   }

   ~ConnectAttempt()
   {
      showLater.disconnect();
      pulse.disconnect();
      if (dlg != nullptr) {
         dlgGone.disconnect();
         delete dlg;
      }
   }

   void Show()
   {
      dlg = new lui::DlgProgress(text);
      dlg->set_title("Connecting");
      dlg->Pulse();
      // Cancel (or Escape, or the close box) gives up; the window stays, insensitive, until the attempt ends.
      dlg->answered.connect([this] {
         cancel.emit();
         return (int)cui::Dlg::BUSY;
      });
      dlgGone = dlg->destroyed.connect([this] { dlg = nullptr; });
      lui::InputHold::Allow(dlg);
      app->mainWindow->Add(dlg);
      // Nothing else of the console is used while it waits: the wait is a turn of its loop.
      dlg->set_modal(true);
      pulse = Glib::signal_timeout().connect(
         [this] {
            if (dlg != nullptr) {
               dlg->Pulse();
            }
            return dlg != nullptr;
         },
         kConnectingPulseMs);
   }

   App *app;
   std::string text;
   sigc::signal<void> cancel;
   lui::DlgProgress *dlg = nullptr;
   sigc::connection showLater, pulse, dlgGone;
   /* From the attempt's start: its window, which takes its own input, comes only after a moment. */
   lui::InputHold hold;
};

App::ConnectAttempt *App::StartAttempt(const std::string &text)
{
   ConnectAttempt *a = new ConnectAttempt(this, text);
   connectAttempts.push_back(a);
   return a;
}

void App::EndAttempt(ConnectAttempt *attempt)
{
   connectAttempts.erase(std::find(connectAttempts.begin(), connectAttempts.end(), attempt));
   delete attempt;
}

void App::DropConnectAttempts()
{
   while (!connectAttempts.empty()) {
      EndAttempt(connectAttempts.back());
   }
}

std::string App::GetServerNameOfCnx(const std::string &cnxPath) const
{
   tarnLayout::Cnx *wanted = tarnLayout::Cnx::FindByCnxPath(cnxPath);
   if (wanted == nullptr) {
      return "";
   }
   auto ofCnx = [wanted](Host *host) { return host != nullptr && host->GetCnx() == wanted; };
   if (ofCnx(currentHost)) {
      return ServerName(currentHost);
   }
   for (int i = 0; tabManager != nullptr && i < tabManager->get_n_pages(); i++) {
      VMTab *tab = dynamic_cast<VMTab *>(tabManager->get_nth_page(i));
      VM *vm = tab != nullptr ? tab->GetVM() : nullptr;
      Host *host = vm != nullptr ? dynamic_cast<Host *>(vm->GetHost()) : nullptr;
      if (ofCnx(host)) {
         return ServerName(host);
      }
   }
   return "";
}

std::string App::GetVMNameOfProgramCnx(const std::string &cnxPath) const
{
   // A server's connection serves its VMs' trees too: only local VMs run a program of their own.
   if (!ctx || localHost == nullptr || tarnLayout::Cnx::FindByCnxPath(cnxPath) != nullptr) {
      return "";
   }
   TarnDb *db = Tarn_GetDb(ctx.GetTarnCtx());
   for (int i = 0; tabManager != nullptr && i < tabManager->get_n_pages(); i++) {
      VMTab *tab = dynamic_cast<VMTab *>(tabManager->get_nth_page(i));
      VM *vm = tab != nullptr ? tab->GetVM() : nullptr;
      char cnx[TARN_PATH_SIZE];
      // The VM's own tree comes from its program through that connection.
      if (vm != nullptr && vm->GetHost() == localHost &&
          Tarn_GetPubConnection(db, (vm->GetPath() + "ryx/").c_str(), cnx) == TARN_S_OK && cnxPath == cnx) {
         try {
            return vm->GetName();
         } catch (const cui::Error &) {
            return vm->GetPath();
         }
      }
   }
   return "";
}

std::string App::GetCurrentServerName() const
{
   return currentHost != nullptr ? ServerName(currentHost) : "";
}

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
   auto target = std::make_shared<ChgHostDlg::Values>();
   ConnectLater(target, done);
}

void App::ConnectRemoteHost(const std::string &host, const std::string &user,
                            const std::string &password, const sigc::slot<void> &done)
{
   ASSERT(hostMgr != nullptr);
   auto target = std::make_shared<ChgHostDlg::Values>();
   target->remote = true;
   target->host = host;
   target->user = user;
   target->password = password;
   ConnectLater(target, done);
}

void App::ConnectLater(const std::shared_ptr<ChgHostDlg::Values> &target, const sigc::slot<void> &done)
{
   // The record wipes the password when the last copy goes.  Never inside a command's wait:
   // another connection's set-up would wait on it.
   tarnLayout::CommandWait::WhenIdle(sigc::track_obj(
      [this, target, done] {
         // One line, not broken in two by the message window's shape (no-break spaces).
         ConnectAttempt *a = StartAttempt(
            target->remote ? cui::Format("Connecting\u00a0to\u00a0%s...", target->host.c_str())
                           : std::string("Connecting\u00a0to\u00a0the\u00a0local\u00a0host..."));
         sigc::slot<void, cui::Host *, bool> connected = sigc::bind(sigc::mem_fun(*this, &App::OnHostConnected), done);
         cui::ErrorSlot failed = sigc::bind(sigc::mem_fun(*this, &App::OnHostConnectError), target->remote, done);
         // The attempt's window goes before the outcome is shown; these slots go with it, so
         // what they call next is copied out first.
         cui::HostMgr::DoneSlot onDone = sigc::track_obj(
            [this, a, connected](cui::Host *host, bool first) {
               sigc::slot<void, cui::Host *, bool> next = connected;
               EndAttempt(a);
               next(host, first);
            },
            *a);
         cui::ErrorSlot onError = sigc::track_obj(
            [this, a, failed](bool cancelled, const cui::Error &e) {
               cui::ErrorSlot next = failed;
               EndAttempt(a);
               next(cancelled, e);
            },
            *a);
         if (target->remote) {
            hostMgr->ConnectRemote(target->host, target->user, target->password, onDone, onError, a->cancel);
         } else {
            hostMgr->ConnectLocal(onDone, onError, a->cancel);
         }
      },
      *this));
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
   // The application hears first: it connected when the host became
   // current, before any of the host's VMs was opened, so their tabs still
   // hold what the user typed.
   std::string lost = LostConnectionText(currentHost, tabManager);
   UnsetHost(false);
   UpdateFavouritesActions();
   if (ZELITarn_AppSetCurrentHost(mainCtx, nullptr) < 0) {
      NOT_IMPLEMENTED();
   }
   mainWindow->NewError(lost, "");
}

void App::UpdateHostDialogTitle()
{
   if (hostDialog != nullptr) {
      hostDialog->set_title(currentHost != nullptr ? "Switch Host" : "Connect to Host");
   }
}

} // namespace ui

/*
 * The VM's power operations with their confirmations, the users connected
 * to it, the screenshot kept at suspend, and the guest tools installation
 * and hardware upgrade.
 *
 * Every operation here ends in exactly one of its caller's slots, later,
 * on the main loop: the error slot when the user declined a confirmation
 * (cancelled), when building or sending failed, or when the host refused;
 * the done slot when the host carried it out.  The refused upgrade alone
 * calls neither (it only logs), because the views offer the action only
 * when CanUpgradeHardware allows it.
 *
 * Slots that continue an operation later (a confirmation's answer, a
 * movie capture's end) are bound to the VM through sigc++, so they fall
 * away with it instead of running on a deleted VM.
 */
#include "cui/vm.h"

#include <glib.h>

#include "cui/confirm.h"
#include "cui/dlg.h"
#include "cui/movieRecorder.h"
#include "cui/team.h"
#include "dict/preference.h"
#include "misc/panic.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/loopWait.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"

namespace cui {

namespace {

/* The product name of the guest tools, as the tools texts show it. */
const char kToolsName[] = "Qarsen Tools";

/* The name of the command that carries a power operation. */
const char *
PowerCommandName(int op, bool suspended)
{
   switch (op) {
   case VM::POWER_ON:
      return suspended ? "resume" : "powerOn";
   case VM::POWER_OFF:
      return "powerOff";
   case VM::SUSPEND:
      return "suspend";
   case VM::RESUME:
      return "resume";
   case VM::RESET:
      return "reset";
   default:
      NOT_IMPLEMENTED();
   }
}

/* What a power operation is, as a wait for the server says it. */
const char *
PowerActivity(int op, bool suspended, bool soft)
{
   switch (op) {
   case VM::POWER_ON:
      return suspended ? "resuming %s" : "powering on %s";
   case VM::POWER_OFF:
      return soft ? "shutting down %s" : "powering off %s";
   case VM::SUSPEND:
      return "suspending %s";
   case VM::RESUME:
      return "resuming %s";
   default:
      return soft ? "restarting %s" : "resetting %s";
   }
}

bool
IsValidPowerOp(int op)
{
   return op >= VM::POWER_ON && op <= VM::RESET;
}

/* The wait for a host to take a power command up, in seconds: 1 to a day, less taken as 1. */
unsigned
PowerOpWait()
{
   int32_t s = Preference_GetLong(VM::kPowerOpWaitDefault, VM::kPowerOpWaitPref);
   return s < 1 ? 1 : s > 86400 ? 86400 : (unsigned)s;
}

/* The VM's host reached it through a server connection that has failed since. */
bool
HostCnxLost(VM *vm)
{
   Host *host = vm->GetHost();
   tarnLayout::Cnx *cnx = host != nullptr ? host->GetCnx() : nullptr;
   return cnx != nullptr && cnx->IsLost();
}

}  // namespace

const char VM::kPowerOpWaitPref[] = "ui.powerOpTimeout";

namespace {

/* A power command whose wait ran out inside another command's wait looks again this much later. */
const guint kPowerOpRetryMs = 100;

}  // namespace

VM::PendingPower::PendingPower(int o, const std::string &e, VM *v, const ErrorSlot &err)
   : op(o), entry(e), vm(v), error(err)
{
}

VM::PendingPower::~PendingPower()
{
   Detach();
}

void
VM::PendingPower::StopWait()
{
   if (wait != 0) {
      g_source_remove(wait);
      wait = 0;
   }
}

void
VM::PendingPower::Detach()
{
   StopWait();
   if (shown != 0) {
      g_source_remove(shown);
      shown = 0;
   }
   cmd = tarn::RefPtr<tarnLayout::rpc::CmdImpl>();
}

bool
VM::PendingPower::End()
{
   if (over) {
      return false;
   }
   over = true;
   Detach();
   if (VM *v = vm) {
      vm = nullptr;
      v->EndPendingPower(this);
   }
   return true;
}

int
VM::GetPendingPowerOp() const
{
   return pendingPower ? pendingPower->op : -1;
}

bool
VM::GetUnconfirmedPower(UnconfirmedPower *power) const
{
   if (!pendingPower) {
      return false;
   }
   power->op = pendingPower->op;
   power->soft = pendingPower->soft;
   power->sent = pendingPower->cmd.Get() != nullptr && pendingPower->cmd->IsSent();
   return true;
}

void
VM::DropPendingPower()
{
   if (pendingPower) {
      pendingPower->vm = nullptr;
      pendingPower->Detach();
      pendingPower.reset();
   }
}

void
VM::EndPendingPower(PendingPower *pending)
{
   if (pendingPower.get() != pending) {
      return;
   }
   pendingPower.reset();
   UpdatePowerButtonStates();
}

int
VM::OnPowerOpSent(void *self)
{
   VM *vm = static_cast<VM *>(self);
   if (vm->pendingPower) {
      vm->pendingPower->shown = 0;   // the source ends with this call
      vm->UpdatePowerButtonStates();
   }
   return FALSE;
}

int
VM::OnPowerOpWaitOver(void *self)
{
   VM *vm = static_cast<VM *>(self);
   std::shared_ptr<PendingPower> pending = vm->pendingPower;
   if (!pending) {
      return FALSE;
   }
   pending->wait = 0;   // the source ends with this call
   if (tarnLayout::CommandWait::IsWaiting()) {
      // Its cancel is a write to the server: not from inside another command's wait.
      pending->wait = g_timeout_add(kPowerOpRetryMs, &VM::OnPowerOpWaitOver, vm);
      return FALSE;
   }
   try {
      // The host may still take it up: it should not.
      vm->ctx[pending->entry + "cancel/"] = "1";
   } catch (const tarn::Error &e) {
      Log("VM %s: the unanswered power command cannot be cancelled: %s\n", vm->path.c_str(), e.what());
   }
   ErrorSlot error = pending->error;
   if (!pending->End()) {
      return FALSE;
   }
   ReportError(error, false, cui::Error(vm->NoAnswerText(PowerOpWait())));
   return FALSE;
}

/*
 * The host set it when the VM's program ended or its connection broke
 * while the VM ran: the tab only turns powered off, so the user is told.
 * A value left from before the VM was opened is old news: only a change
 * to true while it is open says so.
 */
void
VM::OnProgramLost()
{
   try {
      if (!static_cast<bool>(ctx["ryxDisconnectError/"])) {
         return;
      }
      std::string name = GetName();
      dlgMgr->NewError(Format(Localize("@&!*@*@(msg.cui.VM.stoppedUnexpectedly)The virtual machine "
                                       "\"%s\" stopped unexpectedly: its program ended or the "
                                       "connection to it was lost.").c_str(),
                              name.empty() ? path.c_str() : name.c_str()),
                       "");
   } catch (const cui::Error &e) {
      Log("VM %s: its program went, and the message cannot be made: %s\n", path.c_str(), e.what());
   }
}

std::string
VM::NoAnswerText(unsigned seconds) const
{
   std::string name = host->GetName();
   try {
      name = host->GetHostname();
   } catch (const tarn::Error &) {
   }
   return seconds == 1
             ? Format(Localize("@&!*@*@(msg.cui.VM.powerOpNoAnswerOne)The host %s did not answer within 1 second")
                         .c_str(),
                      name.c_str())
             : Format(Localize("@&!*@*@(msg.cui.VM.powerOpNoAnswer)The host %s did not answer within %u seconds")
                         .c_str(),
                      name.c_str(), seconds);
}

void
VM::ChangePowerState(int op, int mode, const ErrorSlot &error, const sigc::slot<void> &done)
{
   if (!IsValidPowerOp(op)) {
      NOT_IMPLEMENTED();
   }
   try {
      switch (op) {
      case POWER_OFF:
         PowerOff(mode, true, error, done);
         break;
      case SUSPEND:
         SendPowerCommand(op, mode, error, done);
         break;
      case RESET: {
         sigc::slot<void> send =
            sigc::bind(sigc::mem_fun(*this, &VM::SendPowerCommand), op, mode, error, done);
         Confirm *confirm;
         if (movieCapture != nullptr) {
            confirm = new Confirm("zeli.reset", dlgMgr,
                                  Localize("@&!*@*@(msg.cui.VM.stateChange.resetWithMovie)Are you "
                                           "sure that you want to restart the guest operating "
                                           "system and stop the current movie capture?"),
                                  Confirm::okCancel, 0);
            confirm->accepted.connect(
               sigc::bind(sigc::mem_fun(*this, &VM::StopMovieCaptureThen), send));
         } else {
            confirm = new Confirm("zeli.reset", dlgMgr,
                                  Localize("@&!*@*@(msg.cui.VM.stateChange.reset)Are you sure "
                                           "that you want to restart the guest operating system?"),
                                  Confirm::okCancel, 0);
            confirm->accepted.connect(send);
         }
         confirm->declined.connect(AdaptCancel(error));
         ShowPowerConfirm(confirm);
         break;
      }
      default: {
         /* Power on and resume. */
         sigc::slot<void> send =
            sigc::bind(sigc::mem_fun(*this, &VM::SendPowerCommand), op, mode, error, done);
         if (IsInTeam()) {
            /* A team member must not start again on its own at the next start-up. */
            ClearStartupOptions(error, send);
         } else {
            send();
         }
         break;
      }
      }
   } catch (const tarn::Error &e) {
      ReportError(error, false, e);
   }
}

void
VM::PowerOff(int mode, bool ask, const ErrorSlot &error, const sigc::slot<void> &done)
{
   try {
      sigc::slot<void> users =
         sigc::bind(sigc::mem_fun(*this, &VM::ConfirmConnectedUsers), (int)POWER_OFF, mode, error,
                    done);
      sigc::slot<void> stopMovie = sigc::bind(sigc::mem_fun(*this, &VM::StopMovieCaptureThen), users);
      Confirm *confirm;
      if (movieCapture != nullptr) {
         if (!ask) {
            stopMovie();
            return;
         }
         confirm = new Confirm("", dlgMgr,
                               Format(Localize("@&!*@*@(msg.cui.VM.stateChange."
                                               "powerOffGuestOSAndMovie)Stop the movie capture "
                                               "and power off the virtual machine \"%s\"?")
                                         .c_str(),
                                      GetName().c_str()),
                               Confirm::okCancel, 0);
         confirm->accepted.connect(stopMovie);
      } else {
         if (!ask) {
            users();
            return;
         }
         confirm = new Confirm("zeli.poweroff", dlgMgr,
                               Format(Localize("@&!*@*@(msg.cui.VM.stateChange.powerOffGuestOS)"
                                               "Please check that you have shut down your guest "
                                               "operating system before powering off.\n\nAre you "
                                               "sure you want to power off the virtual machine "
                                               "\"%s\"?")
                                         .c_str(),
                                      GetName().c_str()),
                               Confirm::okCancel, 0);
         confirm->accepted.connect(users);
      }
      confirm->declined.connect(AdaptCancel(error));
      ShowPowerConfirm(confirm);
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

/*
 * Also the continuation of an accepted power-off confirmation, so a
 * failure to read the list ends the operation here rather than escaping
 * into the dialog's answer.
 */
void
VM::ConfirmConnectedUsers(int op, int mode, const ErrorSlot &error, const sigc::slot<void> &done)
{
   try {
      ConnectedUsers users = GetConnectedUsers();
      if (users.size() <= 1) {
         SendPowerCommand(op, mode, error, done);
         return;
      }
      std::string list = "Connected users:\n";
      for (const ConnectedUser &u : users) {
         list += Format("    %s (%s)\n", u.first.c_str(), u.second.c_str());
      }
      std::string text =
         Format(Localize("@&!*@*@(msg.cui.VM.stateChange.powerOffConnectedUsers)There are "
                         "currently %u users using the virtual machine \"%s\". The virtual machine "
                         "sessions for these users will be closed if you choose to power off this "
                         "virtual machine.\n\n%s\nClick OK to power off this virtual machine. "
                         "Click Cancel to cancel this operation.")
                   .c_str(),
                (unsigned)users.size(), GetName().c_str(), list.c_str());
      Confirm *confirm = new Confirm("", dlgMgr, text, Confirm::okCancel, 0);
      confirm->declined.connect(AdaptCancel(error));
      confirm->accepted.connect(
         sigc::bind(sigc::mem_fun(*this, &VM::SendPowerCommand), op, mode, error, done));
      confirm->Show();
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

void
VM::SendPowerCommand(int op, int mode, const ErrorSlot &error, const sigc::slot<void> &done)
{
   if (!IsValidPowerOp(op)) {
      NOT_IMPLEMENTED();
   }
   if (pendingPower) {
      ReportError(error, false,
                  cui::Error(Localize(
                     "@&!*@*@(msg.cui.VM.powerOpInProgress)A power operation is already in progress")));
      return;
   }
   try {
      bool suspended = op == POWER_ON && ctx["ryx/execState/val/"] == "suspended";
      const char *name = PowerCommandName(op, suspended);
      bool soft;
      switch (mode) {
      case MODE_HARD:
         soft = false;
         break;
      case MODE_SOFT:
         soft = true;
         break;
      case MODE_CONFIGURED:
         soft = IsSoftPowerType(op);
         break;
      case MODE_OPPOSITE:
         soft = !IsSoftPowerType(op);
         break;
      case 4:
         NOT_REACHED();
      default:
         NOT_IMPLEMENTED();
      }

      tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "cmd/##/", name);
      cmd.In("softOption/") = tarn::Value(soft ? "soft" : "hard");
      sigc::slot<void> finish = done;
      if ((op == POWER_ON || op == RESUME) && IsInTeam()) {
         Team *team = GetTeamMgr()->FindTeamOfVM(path);
         if (team != nullptr) {
            /* The team finishes the operation once its member is running. */
            std::shared_ptr<bool> live = alive;
            VM *self = this;
            finish = sigc::bind(
               sigc::mem_fun(*team, &Team::OnMemberPoweredOn), self, done, done);
            finish = [live, finish]() {
               if (*live) {
                  finish();
               }
            };
         } else {
            /*
             * The VM's configuration says it is a team member, but no team
             * holds it (teams have no members here): finish as for any VM
             * rather than leave the caller waiting.
             */
            Log("VM::SendPowerCommand: no team holds the team member %s; completing %s "
                "without it\n",
                path.c_str(), name);
         }
      }
      std::shared_ptr<PendingPower> pending = std::make_shared<PendingPower>(op, cmd->GetPath(), this, error);
      pending->soft = soft;
      pending->cmd = tarn::RefPtr<tarnLayout::rpc::CmdImpl>::Share(cmd.Get());
      cmd->progressSignal.connect([pending](const tarnLayout::rpc::Cmd &, int) { pending->StopWait(); });
      cmd->doneSignal.connect([pending, finish](const tarnLayout::rpc::Cmd &) {
         if (pending->End() && !finish.empty()) {
            finish();
         }
      });
      cmd->errorSignal.connect([pending](const tarn::Error &e) {
         VM *vm = pending->vm;
         if (vm != nullptr && !pending->over && HostCnxLost(vm)) {
            /*
             * The message of the loss names it, sent or not: the VM keeps
             * it till then, and the caller hears no second message.
             */
            pending->over = true;
            pending->lost = true;
            pending->StopWait();
            ReportError(pending->error, true, e);
            return;
         }
         if (pending->End()) {
            AdaptTarnError(pending->error)(e);
         }
      });
      pendingPower = pending;
      pending->wait = g_timeout_add_seconds(PowerOpWait(), &VM::OnPowerOpWaitOver, this);
      /*
       * The buttons learn of it from the main loop, as of every change of
       * state: the caller may be the activation of one of their actions.
       */
      pending->shown = g_idle_add(&VM::OnPowerOpSent, this);
      cmd->SetActivity(Doing(PowerActivity(op, suspended, soft)));
      cmd->Invoke();
   } catch (const tarn::Error &e) {
      DropPendingPower();
      ReportError(error, false, e);
   }
}

void
VM::ClearStartupOptions(const ErrorSlot &error, const sigc::slot<void> &done)
{
   SendCfgChange({{"opt/powerOnAtStartup/", tarn::Value(0u)},
                  {"opt/fullScreenAtPowerOn/", tarn::Value(0u)},
                  {"opt/exitAtPowerOff/", tarn::Value(0u)}},
                 error, done);
}

/* Without a capture there is nothing to wait for. */
void
VM::StopMovieCaptureThen(const sigc::slot<void> &then)
{
   if (movieCapture == nullptr) {
      if (!then.empty()) {
         then();
      }
      return;
   }
   MovieRecorder *capture = movieCapture;
   if (!then.empty()) {
      capture->stopped.connect(then);
   }
   /* The capture may be gone when Stop returns: its end deletes it. */
   capture->Stop(ErrorSlot());
}

VM::ConnectedUsers
VM::GetConnectedUsers()
{
   ConnectedUsers users;
   for (tarn::ArrayIterator c(ctx, "ryx/connections/#/"); c; ++c) {
      users.push_back(ConnectedUser((std::string)ctx[*c + "username/"],
                                    (std::string)ctx[*c + "ipAddress/"]));
   }
   if (ctx["ryx/localMksOwner/"].IsSet()) {
      users.push_back(ConnectedUser(Localize("@&!*@*@(msg.cui.VM.localUser)Local user"),
                                    Localize("@&!*@*@(msg.cui.VM.localHost)Localhost")));
   }
   return users;
}

void
VM::GetScreenshot(const ErrorSlot &error, const ScreenshotSlot &done)
{
   ASSERT(IsValid());
   tarnLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd(path + "cmd/##/", "getScreenshot");
   cmd.In("type/") = tarn::Value("suspend");
   cmd->doneSignal.connect(sigc::bind(sigc::ptr_fun(&VM::OnScreenshotDone), done));
   cmd->errorSignal.connect(AdaptTarnError(error));
   cmd->Invoke();
}

void
VM::OnScreenshotDone(const tarnLayout::rpc::Cmd &cmd, const ScreenshotSlot &done)
{
   std::string image = cmd.Out("data/").GetBinary();
   if (!done.empty()) {
      done(image);
   }
}

/* Guest tools installation and hardware upgrade. */

void
VM::ToggleToolsInstall()
{
   try {
      tarnLayout::rpc::Req req = GetRpcMgr()->NewReq(path + "ryx/guestTools/installState/req/#/");
      bool none = ctx["ryx/guestTools/installState/val/"] == "none";
      req["val/"] = tarn::Value(none ? "initiated" : "none");
      req->errorSignal.connect(AdaptTarnError(sigc::mem_fun(*this, &VM::OnToolsInstallError)));
      req->Invoke();
   } catch (const tarn::Error &e) {
      dlgMgr->NewError(Format("Error toggling %s Install: %s.", kToolsName, e.what()), "");
   }
}

bool
VM::IsToolsInstallInitiated()
{
   return ctx["ryx/guestTools/installState/val/"] == "initiated";
}

void
VM::OnToolsInstallError(bool cancelled, const cui::Error &error)
{
   if (!cancelled) {
      dlgMgr->NewError(Format("Error toggling %s Install: %s.", kToolsName, error.what()), "");
   }
}

void
VM::UpgradeHardware(const ErrorSlot &error, const sigc::slot<void> &done)
{
   ErrorSlot onError = error;
   if (onError.empty()) {
      onError = sigc::mem_fun(*this, &VM::OnUpgradeError);
   }
   try {
      if (GetExecState() != POWERED_OFF) {
         Warning("VM::UpgradeHardware: Can only upgrade when powered off\n");
         return;
      }
      if (ctx["ryx/upgradeJob/#/"].Begin()) {
         Warning("Another client has already initiated the hardware upgrade operation.\n");
         return;
      }
      tarnLayout::rpc::Job job = GetRpcMgr()->NewJob(path + "ryx/upgradeJob/#/");
      job->errorSignal.connect(AdaptTarnError(onError));
      if (!done.empty()) {
         job->doneSignal.connect(sigc::hide(done));
      }
      job->Run();
   } catch (const tarn::Error &e) {
      ReportError(onError, false, e);
   }
}

void
VM::OnUpgradeError(bool cancelled, const cui::Error &error)
{
   if (!cancelled && error.what()[0] != '\0') {
      dlgMgr->NewError(Format("Unable to upgrade virtual machine: %s.\n", error.what()), "");
   }
}

/*
 * The views enable their action by it: a value that cannot be read (a
 * host without a product version) disables it rather than fail the view.
 */
bool
VM::CanUpgradeHardware()
{
   try {
      return !IsBusy(BUSY_STATUS | BUSY_NONE | BUSY_POWER) && GetExecState() == POWERED_OFF &&
             !ctx["ryx/upgradeJob/#/"].Begin() &&
             (int)ctx[host->GetName() + "setup/product/uiVersion/"] >= 5;
   } catch (const tarn::Error &) {
      return false;
   }
}

}  // namespace cui

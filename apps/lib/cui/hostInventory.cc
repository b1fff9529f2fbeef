/*
 * Which VMs a host knows: registering and unregistering a configuration
 * file, deleting a VM, reading the inventory (vms/registeredvms/#/,
 * elements that refer to the host's vms/list/#/ entries), a VM's
 * private-access flag, and deleting a team.  Every continuation is bound
 * to the host, so one that outlives the host calls none of the caller's
 * slots.
 */
#include <memory>

#include <sigc++/adaptors/track_obj.h>

#include "cui/confirm.h"
#include "cui/dlg.h"
#include "cui/host.h"
#include "cui/hostCmdInt.h"
#include "cui/team.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "misc/panic.h"
#include "user/log.h"

namespace cui {

namespace {

const char kVmsCmds[] = "vms/cmd/##/";
const char kAccessCmds[] = "util/access/cmd/##/";
const char kVmCmds[] = "util/vm/cmd/##/";

const char kRegisterFailed[] =
   "@&!*@*@(msg.cui.Host.RegisterVM.error)Unable to add virtual machine \"%s\" to the inventory: %s\n";
const char kUnregisterPoweredOn[] =
   "@&!*@*@(msg.cui.Host.UnregisterVM.notPoweredOff)The virtual machine %s (%s) cannot be removed from "
   "the inventory because it is still powered on.";
const char kUnregisterFailed[] =
   "@&!*@*@(msg.cui.Host.UnregisterVM.error)Unable to remove virtual machine \"%s\" from the inventory: "
   "%s\n";
const char kDeleteVMConfirm[] =
   "@&!*@*@(msg.cui.Host.DeleteVM.confirm)Warning! This action is irreversible!\nAre you sure you want "
   "to delete the virtual machine \"%s\" permanently?";
const char kDeleteVMCloned[] =
   "@&!*@*@(msg.cui.Host.DeleteVM.cloned.confirm)Warning! The virtual machine %s (%s) has linked clones "
   "dependent on it.  Deleting this virtual machine will destroy the linked virtual machines, and you "
   "will no longer be able to use them.\n\nThis action is irreversible!\nAre you sure you want to delete "
   "this virtual machine permanently?";
const char kDeleteVMPoweredOn[] =
   "@&!*@*@(msg.cui.Host.DeleteVM.poweredOn)The virtual machine %s (%s) cannot be deleted because it is "
   "still powered on.";
const char kDeleteVMNotOpen[] =
   "@&!*@*@(msg.cui.Host.DeleteVM.notOpen)The virtual machine %s is not open in the console.";
const char kDeleteVMInTeam[] =
   "@&!*@*@(msg.cui.Host.DeleteVM.inTeam)The virtual machine %s (%s) belongs to a team and is deleted "
   "only with its team.";
const char kDeleteTeamCloned[] =
   "@&!*@*@(msg.cui.Host.DeleteTeam.cloned.confirm)Warning! The virtual machine %s (%s) has linked clones "
   "dependent on it.  Deleting the member virtual machines of this team will destroy the linked virtual "
   "machines, and you will no longer be able to use them.\n\nThis action is irreversible!\nAre you sure "
   "you want to delete the team \"%s\" permanently?";
const char kDeleteTeamConfirm[] =
   "@&!*@*@(msg.cui.Host.DeleteTeam.confirm)Warning! This action is irreversible!\nAre you sure you "
   "want to delete the team \"%s\" permanently?";
const char kTeamPoweredOn[] =
   "@&!*@*@(msg.cui.Host.DeleteTeam.poweredOn)The team %s (%s) cannot be deleted because it is still "
   "powered on.";
const char kTeamNotPoweredOff[] =
   "@&!*@*@(msg.cui.Host.DeleteTeam.notPoweredOff)The team %s (%s) cannot be deleted unless all member "
   "virtual machines are powered off.";
const char kTeamNotFound[] =
   "@&!*@*@(msg.cui.Host.DeleteTeam.notFound)The team %s is not open in the console.";
const char kTeamNoHandle[] =
   "@&!*@*@(msg.cui.Host.DeleteTeam.noHandle)The team %s (%s) cannot be deleted: the console holds no "
   "handle of it.";
const char kTeamDeletionMissing[] =
   "@&!*@*@(msg.cui.Host.DeleteTeam.unavailable)The team %s (%s) cannot be deleted from this console.";

/*
 * The error handler of an inventory command: the code the host answers
 * when the inventory already is as asked counts as done; any other failure
 * reaches error in msg's words (configuration path, error text).
 */
void
InventoryCmdFailed(bool cancelled, const cui::Error &e, int doneCode, const char *msg,
                   const std::string &cfgPath, const ErrorSlot &error, const Host::DoneSlot &done)
{
   const tarn::Error *te = dynamic_cast<const tarn::Error *>(&e);
   if (te != nullptr && te->GetCode() == doneCode) {
      done();
      return;
   }
   ReportError(error, cancelled, cui::Error(Format(Localize(msg).c_str(), cfgPath.c_str(), e.what())));
}

/* One inventory command on vms/cmd/ with its inputs, done and the failure handler above. */
void
SendInventoryCmd(Host *host, const char *op, const std::string &cfgPath, int doneCode, const char *msg,
                 const ErrorSlot &error, const Host::DoneSlot &done)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(host->GetName(), kVmsCmds, op);
   c.In("cfgPath/") = tarn::Value(cfgPath);
   c.In("inVmList/") = tarn::Value(1u);
   c->doneSignal.connect(sigc::hide(done));
   hostcmd::Send(c, sigc::track_obj(sigc::bind(sigc::ptr_fun(&InventoryCmdFailed), doneCode, msg, cfgPath,
                                               error, done),
                                    *host));
}

/* A message naming something by its display name and then its path. */
std::string
NamePathText(const char *msg, const std::string &displayName, const std::string &path)
{
   return Format(Localize(msg).c_str(), displayName.c_str(), path.c_str());
}

std::string
VMText(const char *msg, VM *vm, const std::string &cfgPath)
{
   return NamePathText(msg, vm->GetName(), cfgPath);
}

/*
 * The open VM with configuration path cfgPath that may be deleted on its
 * own, or null after reporting why not.  Both are the caller's duty, but
 * the path comes from a view and the VM may have been closed meanwhile.
 */
VM *
FindDeletableVM(const std::string &cfgPath, const ErrorSlot &error)
{
   VM *vm = GetVMMgr()->FindVMByCanonicalPath(cfgPath);
   if (vm == nullptr) {
      ReportError(error, false, cui::Error(Format(Localize(kDeleteVMNotOpen).c_str(), cfgPath.c_str())));
   } else if (vm->IsInTeam()) {
      ReportError(error, false, cui::Error(VMText(kDeleteVMInTeam, vm, cfgPath)));
      vm = nullptr;
   }
   return vm;
}

/* Choices of the team question, in this order. */
enum { TEAM_DELETE = 0, TEAM_CANCEL = 1, TEAM_DELETE_ALL = 2 };

/* Action-state codes of a team's power summaries. */
enum { ACTION_AVAILABLE = 1, ACTION_CURRENT = 3 };
const int kExecPoweredOn = 0;
const int kExecPoweredOff = 1;

bool
TeamIsOff(const Team *team)
{
   return team->GetPoweredOffState() != ACTION_AVAILABLE && team->GetPowerState() != kExecPoweredOn;
}

std::string
TeamText(const char *msg, const Team *team, const std::string &teamPath)
{
   return NamePathText(msg, team->GetDisplayName(), teamPath);
}

/*
 * The team the manager knows by teamPath, or null after reporting it: the
 * path comes from a view, so an unknown one is reported, never trusted.
 */
Team *
FindTeamOrReport(const std::string &teamPath, const ErrorSlot &error)
{
   Team *team = GetTeamMgr()->FindTeam(teamPath);
   if (team == nullptr) {
      ReportError(error, false, cui::Error(Format(Localize(kTeamNotFound).c_str(), teamPath.c_str())));
   }
   return team;
}

/*
 * The deletion itself goes through Kilnor on the team's handle, and the
 * team model holds none: such a team is refused with nothing deleted and
 * the team object kept.  With a handle the Kilnor deletion is still to
 * come, and is refused the same way rather than reported as done.
 */
void
StartTeamDeletion(Team *team, const std::string &teamPath, const ErrorSlot &error)
{
   if (team->GetHandle() == 0) {
      ReportError(error, false, cui::Error(TeamText(kTeamNoHandle, team, teamPath)));
      return;
   }
   ReportError(error, false, cui::Error(TeamText(kTeamDeletionMissing, team, teamPath)));
}

}  // namespace

/* A VM registered already is answered as stale. */
void
Host::RegisterVM(const std::string &cfgPath, const ErrorSlot &error, const DoneSlot &done)
{
   try {
      SendInventoryCmd(this, "register", cfgPath, TARN_E_STALE, kRegisterFailed, error, done);
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

/* A VM no longer in the inventory is answered with a type mismatch. */
void
Host::UnregisterVM(VM *vm, const ErrorSlot &error, const DoneSlot &done)
{
   ASSERT(vm != nullptr);
   try {
      std::string cfgPath = vm->GetCfgPath();
      if (vm->GetExecState() == VM::POWERED_ON) {
         ReportError(error, false, cui::Error(VMText(kUnregisterPoweredOn, vm, cfgPath)));
         return;
      }
      SendInventoryCmd(this, "unregister", cfgPath, TARN_E_TYPE_MISMATCH, kUnregisterFailed, error, done);
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

void
Host::DeleteVM(const std::string &cfgPath, DlgMgr *dlgMgr, const ErrorSlot &error, const DoneSlot &done)
{
   try {
      std::string question = Format(Localize(kDeleteVMConfirm).c_str(), cfgPath.c_str());
      VM *vm = FindDeletableVM(cfgPath, error);
      if (vm == nullptr) {
         return;
      }
      if (vm->GetExecState() == VM::POWERED_ON) {
         ReportError(error, false, cui::Error(VMText(kDeleteVMPoweredOn, vm, cfgPath)));
         return;
      }
      if (vm->HasLinkedClones()) {
         question = VMText(kDeleteVMCloned, vm, cfgPath);
      }
      Confirm *confirm = new Confirm("", dlgMgr, question, Confirm::yesNo, 0);
      confirm->declined.connect(sigc::track_obj(AdaptCancel(error), *this));
      confirm->accepted.connect(
         sigc::bind(sigc::mem_fun(*this, &Host::OnDeleteVMConfirmed), cfgPath, error, done));
      confirm->Show();
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

/*
 * The VM goes from the console first: the deletion is sent once its last
 * use is closed.  The manager does not destroy VM objects, so when this
 * close is the last use the deletion follows its end (the VM released,
 * its object still its owner's); otherwise it waits for the VM object to
 * be destroyed, which its owner does after the last close.  A failed
 * release sends nothing.  The wait is dropped when the host goes first;
 * the watch on the host runs before the VM's own (which deletes the VM),
 * or the deletion would be sent from the host's destructor.
 */
void
Host::OnDeleteVMConfirmed(const std::string &cfgPath, const ErrorSlot &error, const DoneSlot &done)
{
   try {
      VM *vm = FindDeletableVM(cfgPath, error);
      if (vm == nullptr) {
         return;
      }
      if (vm->GetExecState() == VM::POWERED_ON) {
         ReportError(error, false, cui::Error(VMText(kDeleteVMPoweredOn, vm, cfgPath)));
         return;
      }
      if (GetVMMgr()->GetUseCount(vm) == 1) {
         GetVMMgr()->CloseVM(vm,
                             sigc::track_obj(
                                [this, cfgPath, error, done]() { SendDeleteVM(cfgPath, error, done); }, *this),
                             sigc::track_obj(error, *this));
         return;
      }
      auto waits = std::make_shared<std::pair<sigc::connection, sigc::connection>>();
      waits->first = vm->destroyedSignal.connect(sigc::track_obj(
         [this, waits, cfgPath, error, done]() {
            waits->second.disconnect();
            SendDeleteVM(cfgPath, error, done);
         },
         *this));
      auto hostSlots = destroyedSignal.slots();
      waits->second = hostSlots.insert(hostSlots.begin(), sigc::slot<void>([waits]() {
         waits->first.disconnect();
      }));
      GetVMMgr()->CloseVM(vm, sigc::slot<void>(), ErrorSlot());
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

void
Host::SendDeleteVM(const std::string &cfgPath, const ErrorSlot &error, const DoneSlot &done)
{
   try {
      Log("Deleting %s on %s\n", cfgPath.c_str(), name.c_str());
      tarnLayout::rpc::Cmd c = hostcmd::New(name, kVmCmds, "deleteVM");
      c.In("cfgPath/") = tarn::Value(cfgPath);
      c.In("flags/") = tarn::Value(0);
      c->doneSignal.connect(sigc::track_obj(
         [this, cfgPath, done](tarnLayout::rpc::Cmd) {
            vmDeletedSignal.emit(cfgPath);
            done();
         },
         *this));
      hostcmd::Send(c, sigc::track_obj(error, *this));
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

/* A value outside the schema's three reads as powered off. */
std::vector<Host::RegisteredVM>
Host::GetRegisteredVMs() const
{
   std::vector<RegisteredVM> vms;
   for (tarn::ArrayIterator el(ctx, "vms/registeredvms/#/"); el; ++el) {
      RegisteredVM vm;
      vm.name = (std::string)ctx[*el + "name/"];
      vm.cfgPath = (std::string)ctx[*el + "cfgPath/"];
      vm.vm = (std::string)ctx[*el + "vm/"];
      std::string state = ctx[*el + "execState/"];
      if (state == "poweredOn") {
         vm.execState = kExecPoweredOn;
      } else if (state == "suspended") {
         vm.execState = 2;
      } else {
         if (state != "poweredOff") {
            Warning("Host::GetRegisteredVMs: unknown execution state '%s' of %s\n", state.c_str(),
                    vm.cfgPath.c_str());
         }
         vm.execState = kExecPoweredOff;
      }
      vms.push_back(vm);
   }
   return vms;
}

std::string
Host::FindRegisteredVM(const std::string &cfgPath) const
{
   for (tarn::ArrayIterator el(ctx, "vms/registeredvms/#/"); el; ++el) {
      if (PathsEqual(ctx[*el + "cfgPath/"], cfgPath)) {
         return ctx[*el + "vm/"];
      }
   }
   return "";
}

void
Host::GetVmAccess(const std::string &cfgPath, const ErrorSlot &error, const VmAccessSlot &done)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kAccessCmds, "getVmAccess");
   c.In("cfgPath/") = tarn::Value(cfgPath);
   c->doneSignal.connect([done](tarnLayout::rpc::Cmd cmd) {
      bool isPrivate = cmd.Out("access/private");
      done(isPrivate);
   });
   hostcmd::Send(c, error);
}

void
Host::SetVmAccess(const std::string &cfgPath, bool isPrivate, const ErrorSlot &error, const DoneSlot &done)
{
   tarnLayout::rpc::Cmd c = hostcmd::New(name, kAccessCmds, "setVmAccess");
   c.In("cfgPath/") = tarn::Value(cfgPath);
   c.In("access/private/") = tarn::Value(isPrivate ? 1u : 0u);
   c->doneSignal.connect(sigc::hide(done));
   hostcmd::Send(c, error);
}

void
Host::DeleteTeam(const std::string &teamPath, DlgMgr *dlgMgr, const ErrorSlot &error, const DoneSlot &done)
{
   try {
      std::string question = Format(Localize(kDeleteTeamConfirm).c_str(), teamPath.c_str());
      Team *team = FindTeamOrReport(teamPath, error);
      if (team == nullptr) {
         return;
      }
      if (!TeamIsOff(team)) {
         ReportError(error, false, cui::Error(TeamText(kTeamPoweredOn, team, teamPath)));
         return;
      }
      for (VM *vm : team->GetVMs()) {
         if (vm->HasLinkedClones()) {
            question = Format(Localize(kDeleteTeamCloned).c_str(), vm->GetName().c_str(),
                              vm->GetCfgPath().c_str(), team->GetDisplayName().c_str());
            break;
         }
      }
      ChoiceList choices{Localize("@&!*@*@(button.cui.team.delete)_Delete"), "Cancel",
                         Localize("@&!*@*@(button.cui.team.deleteAll)Delete Team and _VMs")};
      DlgQuestion *dlg = dlgMgr->NewQuestion(question, choices, TEAM_CANCEL, TEAM_DELETE, "");
      dlg->answered.connect(
         sigc::bind(sigc::mem_fun(*this, &Host::OnDeleteTeamAnswered), dlg, teamPath, error, done));
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

/* The question stays open (STAY_OPEN) after a refused answer, so another may follow. */
int
Host::OnDeleteTeamAnswered(DlgQuestion *question, const std::string &teamPath, const ErrorSlot &error,
                           const DoneSlot &)
{
   int choice = question->GetChoice();
   if (choice != TEAM_DELETE && choice != TEAM_DELETE_ALL) {
      return Dlg::CLOSE;
   }
   Team *team = FindTeamOrReport(teamPath, error);
   if (team == nullptr) {
      return Dlg::CLOSE;
   }
   if (!TeamIsOff(team)) {
      ReportError(error, false, cui::Error(TeamText(kTeamPoweredOn, team, teamPath)));
      return Dlg::STAY_OPEN;
   }
   if (choice == TEAM_DELETE && team->GetPoweredOffState() != ACTION_CURRENT) {
      ReportError(error, false, cui::Error(TeamText(kTeamNotPoweredOff, team, teamPath)));
      return Dlg::STAY_OPEN;
   }
   StartTeamDeletion(team, teamPath, error);
   return Dlg::CLOSE;
}

}  // namespace cui

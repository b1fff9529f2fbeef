/*
 * Which VMs a host knows: registering a configuration file, reading the
 * inventory (vms/registeredvms/#/, elements that refer to the host's
 * vms/list/#/ entries), a VM's private-access flag, and deleting a team.
 * Every continuation is bound to the host, so one that outlives the host
 * calls none of the caller's slots.
 */
#include "cui/dlg.h"
#include "cui/host.h"
#include "cui/hostCmdInt.h"
#include "cui/team.h"
#include "user/log.h"

namespace cui {

namespace {

const char kVmsCmds[] = "vms/cmd/##/";
const char kAccessCmds[] = "util/access/cmd/##/";

const char kRegisterFailed[] =
   "@&!*@*@(msg.cui.Host.RegisterVM.error)Unable to add virtual machine \"%s\" to the inventory: %s\n";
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
   return Format(Localize(msg).c_str(), team->GetDisplayName().c_str(), teamPath.c_str());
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

void
Host::RegisterVM(const std::string &cfgPath, const ErrorSlot &error, const DoneSlot &done)
{
   try {
      tarnLayout::rpc::Cmd c = hostcmd::New(name, kVmsCmds, "register");
      c.In("cfgPath/") = tarn::Value(cfgPath);
      c.In("inVmList/") = tarn::Value(1u);
      c->doneSignal.connect(sigc::hide(done));
      hostcmd::Send(c, sigc::bind(sigc::mem_fun(*this, &Host::OnRegisterFailed), cfgPath, error, done));
   } catch (const cui::Error &e) {
      ReportError(error, false, e);
   }
}

void
Host::OnRegisterFailed(bool cancelled, const cui::Error &e, const std::string &cfgPath,
                       const ErrorSlot &error, const DoneSlot &done)
{
   const tarn::Error *te = dynamic_cast<const tarn::Error *>(&e);
   if (te != nullptr && te->GetCode() == TARN_E_STALE) {
      done();
      return;
   }
   ReportError(error, cancelled,
               cui::Error(Format(Localize(kRegisterFailed).c_str(), cfgPath.c_str(), e.what())));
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

/* Linked clones of members would change the question; the VM model reports none. */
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

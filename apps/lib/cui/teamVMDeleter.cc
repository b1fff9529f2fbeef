/*
 * Runs one deletion as a chain of callbacks: Start checks the VM and shows the question,
 * OnConfirmed starts the team edit, OnRemoved passes the configuration path to the host and
 * OnDeleted reports done. Refusals, a declined question and errors of the later steps end in Fail
 * instead. Each ending deletes the object, so no member may be touched after it.
 */
#include "cui/teamVMDeleter.h"

#include <algorithm>
#include <list>

#include "cui/confirm.h"
#include "cui/host.h"
#include "cui/team.h"
#include "cui/teamEditable.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "kilnorxx/kilnor.h"
#include "misc/panic.h"

namespace cui {

namespace {

const char kBusy[] = "@&!*@*@(msg.cui.team.removeVM.busy)The virtual machine cannot be removed while it is busy";
const char kPoweredOn[] = "@&!*@*@(msg.cui.Host.DeleteVM.poweredOn)The virtual machine %s (%s) cannot be "
                          "deleted because it is still powered on.";
const char kConfirm[] = "@&!*@*@(msg.cui.Host.DeleteVM.confirm)Warning! This action is irreversible!\nAre you "
                        "sure you want to delete the virtual machine \"%s\" permanently?";
const char kConfirmCloned[] =
   "@&!*@*@(msg.cui.Host.DeleteVM.cloned.confirm)Warning! The virtual machine %s (%s) has linked clones "
   "dependent on it.  Deleting it will destroy the linked virtual machines as well.\nAre you sure you want "
   "to delete the virtual machine permanently?";

/* Both of the busy conditions a deletion waits for. */
const unsigned kBusyMask = 3;

}  // namespace

void
TeamVMDeleter::DeleteVM(Team *team, VM *vm, const ErrorSlot &error, const sigc::slot<void> &done)
{
   (new TeamVMDeleter(team, vm, error, done))->Start();
}

// The parameters hide the members of the same names, so the body needs this->vm: the member holds
// the current VM even when the parameter is null.
TeamVMDeleter::TeamVMDeleter(Team *team, VM *vm, const ErrorSlot &error, const sigc::slot<void> &done)
   : team(team), vm(vm != nullptr ? vm : team->GetCurrentVM()), error(error), done(done)
{
   ASSERT(this->vm != nullptr);
   teamConnection = team->destroyed.connect(sigc::mem_fun(*this, &TeamVMDeleter::OnTeamDestroyed));
   vmConnection = this->vm->destroyedSignal.connect(sigc::mem_fun(*this, &TeamVMDeleter::OnVMDestroyed));
}

TeamVMDeleter::~TeamVMDeleter()
{
   teamConnection.disconnect();
   vmConnection.disconnect();
}

void
TeamVMDeleter::Start()
{
   GetVMMgr()->RetainVM(vm);
   try {
      // The handle only serves to prove membership: zero means the team has no such VM. After the
      // release just its number is compared.
      int handle = team->GetVMHandle(vm);
      Kilnor_ReleaseHandle(handle);
      if (handle == 0) {
         Fail(false, cui::Error(kilnor::GetErrorText(KILNOR_VM_NOT_FOUND)));
         return;
      }
      if (vm->IsBusy(kBusyMask)) {
         Fail(false, cui::Error(Localize(kBusy)));
         return;
      }
      std::string name = vm->GetName();
      std::string cfgPath = vm->GetCfgPath();
      if (vm->GetExecState() == VM::POWERED_ON) {
         Fail(false, cui::Error(Format(Localize(kPoweredOn).c_str(), name.c_str(), cfgPath.c_str())));
         return;
      }
      // The arguments must match the conversions in each text: the linked-clone question takes two
      // strings, the plain one takes one.
      std::string question = vm->HasLinkedClones()
                                ? Format(Localize(kConfirmCloned).c_str(), name.c_str(), cfgPath.c_str())
                                : Format(Localize(kConfirm).c_str(), cfgPath.c_str());
      Confirm *confirm = new Confirm("", team->GetDlgMgr(), question, Confirm::yesNo, 0);
      confirm->accepted.connect(sigc::mem_fun(*this, &TeamVMDeleter::OnConfirmed));
      // The adapted slot no longer shows sigc++ which object it calls, so track_obj ties it to
      // this one and it is dropped when the deleter goes.
      confirm->declined.connect(
         sigc::track_obj(AdaptCancel(sigc::mem_fun(*this, &TeamVMDeleter::Fail)), *this));
      confirm->Show();
   } catch (const cui::Error &e) {
      // A VM whose state cannot be read is not deleted.
      Fail(false, e);
   }
}

void
TeamVMDeleter::OnConfirmed()
{
   try {
      // The question may have stood open for a while, so the busy state read in Start can be out
      // of date.
      if (vm->IsBusy(kBusyMask)) {
         Fail(false, cui::Error(Localize(kBusy)));
         return;
      }
   } catch (const cui::Error &e) {
      Fail(false, e);
      return;
   }
   // RemoveFromTeam makes the change and OnRemoved follows the save. If the edit's load never
   // reports, this object waits until the team or the VM is destroyed.
   Team::Edit(team, sigc::mem_fun(*this, &TeamVMDeleter::RemoveFromTeam),
              sigc::mem_fun(*this, &TeamVMDeleter::Fail), sigc::mem_fun(*this, &TeamVMDeleter::OnRemoved));
}

void
TeamVMDeleter::RemoveFromTeam(TeamEditable *editable)
{
   editable->RemoveVM(vm);
}

void
TeamVMDeleter::OnRemoved()
{
   // The VM object is expected to go from here on.
   teamConnection.disconnect();
   // Left connected, a VM destroyed by the deletion would report a cancellation and delete this
   // object before OnDeleted could report done.
   vmConnection.disconnect();
   Host *host = team->GetHost();
   ASSERT(host != nullptr);
   host->DeleteConfirmedVM(vm->GetCfgPath(), sigc::mem_fun(*this, &TeamVMDeleter::Fail),
                           sigc::mem_fun(*this, &TeamVMDeleter::OnDeleted));
}

void
TeamVMDeleter::OnDeleted()
{
   if (done) {
      done();
   }
   delete this;
}

void
TeamVMDeleter::GiveBackUse()
{
   // The pointer is only compared with the manager's list, not followed, so a VM object that is
   // already gone is simply not found.
   std::list<VM *> vms = GetVMMgr()->GetVMs();
   if (std::find(vms.begin(), vms.end(), vm) != vms.end()) {
      GetVMMgr()->CloseVM(vm, sigc::slot<void>(), ErrorSlot());
   }
}

void
TeamVMDeleter::Fail(bool cancelled, const cui::Error &e)
{
   GiveBackUse();
   ReportError(error, cancelled, e);
   delete this;
}

void
TeamVMDeleter::OnTeamDestroyed()
{
   GiveBackUse();
   ReportCancelled(error);
   delete this;
}

// Unlike the other failure paths, this one gives back no use, as the VM object it was taken on is
// itself going away.
void
TeamVMDeleter::OnVMDestroyed()
{
   ReportCancelled(error);
   delete this;
}

}  // namespace cui

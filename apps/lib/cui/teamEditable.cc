#include "cui/teamEditable.h"

#include <algorithm>

#include "cui/vm.h"
#include "cui/vmEditable.h"
#include "cui/vmMgr.h"
#include "kilnor/kilnorInit.h"
#include "kilnorxx/kilnor.h"
#include "misc/panic.h"
#include "user/log.h"

namespace cui {

namespace {

const char kSegmentNotFound[] = "@&!*@*@(msg.cui.removeNetByID.notFound)The LAN segment could not be found";
const char kAlreadyEditing[] =
   "@&!*@*@(msg.cui.teamEditableSimple.alreadyEditing)This team is already being edited";

}  // namespace

TeamEditable::TeamEditable(Team *team) : team(team) {}

TeamEditable::~TeamEditable()
{
   Clear();
   for (sigc::connection &c : connections) {
      c.disconnect();
   }
}

Team *
TeamEditable::CreateTeam(int handle)
{
   ASSERT(team != nullptr);
   DlgMgr *mgr = dlgMgr != nullptr ? dlgMgr : team->GetDlgMgr();
   return new Team(team->GetHost(), handle, team->GetConfigPath(), mgr);
}

void
TeamEditable::SetDlgMgr(DlgMgr *mgr)
{
   ASSERT(mgr != nullptr);
   dlgMgr = mgr;
}

void
TeamEditable::SetTeam(Team *t)
{
   ASSERT(t != nullptr);
   team = t;
}

void
TeamEditable::Load(const ErrorSlot &, const sigc::slot<void> &)
{
}

void
TeamEditable::Save(const ErrorSlot &, const sigc::slot<void> &)
{
}

std::string
TeamEditable::GetDisplayName() const
{
   return workingTeam != nullptr ? workingTeam->GetDisplayName() : "";
}

std::string
TeamEditable::GetConfigPath() const
{
   return workingTeam != nullptr ? workingTeam->GetConfigPath() : "";
}

std::string
TeamEditable::GetNotes() const
{
   return workingTeam != nullptr ? workingTeam->GetNotes() : "";
}

std::string
TeamEditable::GetNewLanSegmentName() const
{
   ASSERT(workingTeam != nullptr);
   return workingTeam->GetNewLanSegmentName();
}

void
TeamEditable::GetVMConnections(VM *member, int *group, int *completion, int *startDelay) const
{
   ASSERT(workingTeam != nullptr);
   workingTeam->GetVMConnections(member, group, completion, startDelay);
}

std::vector<VMEditable *>
TeamEditable::GetMembers() const
{
   std::vector<VMEditable *> list;
   for (const Member &m : members) {
      list.push_back(m.editable);
   }
   return list;
}

VM *
TeamEditable::GetMemberVM(const VMEditable *editable) const
{
   for (const Member &m : members) {
      if (m.editable == editable) {
         return m.vm;
      }
   }
   return nullptr;
}

std::vector<TeamNetRef>
TeamEditable::GetLanSegments() const
{
   return workingTeam != nullptr ? workingTeam->GetLanSegments() : std::vector<TeamNetRef>();
}

TeamNetRef
TeamEditable::AddLanSegment(const std::string &, int, int)
{
   return TeamNetRef();
}

void
TeamEditable::RemoveVM(VM *vm)
{
   for (const Member &m : members) {
      if (m.vm == vm) {
         return;   // the removal itself is kept by no team here
      }
   }
   throw kilnor::Error(KILNOR_VM_NOT_FOUND);
}

void
TeamEditable::RemoveLanSegment(const std::string &pvnID)
{
   std::vector<TeamNetRef> segments;
   if (workingTeam != nullptr) {
      segments = workingTeam->GetLanSegments();
   }
   for (const TeamNetRef &s : segments) {
      if (s->GetPvnID() == pvnID) {
         TeamNetRef held = s;   // kept through the removal step, which has no effect here
         return;
      }
   }
   throw cui::Error(Localize(kSegmentNotFound));
}

void
TeamEditable::DetachStaleAdapters(VMEditable *editable, const std::vector<std::string> &pvnIDs)
{
   ASSERT(editable != nullptr);
   for (vmdevice::Device *d : editable->nic.GetDevices()) {
      vmdevice::NIC *nic = dynamic_cast<vmdevice::NIC *>(d);
      if (nic == nullptr || nic->GetConnectionType() != vmdevice::NIC::PVN ||
          std::find(pvnIDs.begin(), pvnIDs.end(), nic->GetPvnID()) != pvnIDs.end()) {
         continue;
      }
      /* Left on a network that no longer exists the adapter could not connect at all. */
      nic->SetConnectionType(vmdevice::NIC::BRIDGED);
      nic->SetStartConnected(false);
      nic->SetConnected(false);
   }
}

void
TeamEditable::Clear()
{
   for (Member &m : members) {
      delete m.editable;
   }
   members.clear();
   std::vector<VM *> opened;
   opened.swap(openedVMs);
   for (VM *vm : opened) {
      vm->EndEdit();
      GetVMMgr()->CloseVM(vm, sigc::slot<void>(), ErrorSlot());
   }
   for (Member &m : moreMembers) {
      delete m.editable;
   }
   moreMembers.clear();
   if (workingTeam != nullptr) {
      int handle = workingTeam->GetHandle();
      if (handle != 0) {
         KilnorError err = KilnorHandle_AbortEdit(handle);
         if (err != KILNOR_OK) {
            // The copy is dropped with the working team either way.
            Log("TeamEditable: discarding the team's editing copy failed: %s\n",
                kilnor::GetErrorText(err).c_str());
         }
      }
      Team *working = workingTeam;
      workingTeam = nullptr;
      delete working;
      if (team != nullptr) {
         for (VM *vm : team->GetVMs()) {
            vm->EndEdit();
         }
      }
   }
}

TeamEditableSimple::TeamEditableSimple(Team *team, const Team::EditSlot &edit, const ErrorSlot &error,
                                       const sigc::slot<void> &done)
   : team(team), edit(edit), error(error), done(done)
{   WatchTeam();
}

TeamEditableSimple::TeamEditableSimple(Team *team, const Team::EditAsyncSlot &edit, const ErrorSlot &error,
                                       const sigc::slot<void> &done)
   : team(team), editAsync(edit), error(error), done(done)
{   WatchTeam();
}

TeamEditableSimple::~TeamEditableSimple()
{
   teamGone.disconnect();
   delete editable;
}

/*
 * An edit whose load never reports (every edit of this system's plain
 * editable) would otherwise stay for the rest of the process: it ends,
 * as cancelled, when its team goes.
 */
void
TeamEditableSimple::WatchTeam()
{
   if (team != nullptr) {
      teamGone = team->destroyed.connect(sigc::mem_fun(*this, &TeamEditableSimple::OnTeamDestroyed));
   }
}

void
TeamEditableSimple::OnTeamDestroyed()
{
   if (finished) {
      return;
   }
   finished = true;
   ReportCancelled(error);
   Finish();
}

void
TeamEditableSimple::SetEditable(TeamEditable *e)
{
   delete editable;
   editable = e;
}

/*
 * Runs one call into the editable or the caller's edit, turning a
 * cui::Error it throws into the report.  The editor may report (and so
 * end) from inside the call; it is deleted only once the outermost call
 * has returned, so neither this frame nor the editable's own runs on
 * freed memory.
 */
template <class F>
void
TeamEditableSimple::Call(F f)
{
   depth++;
   try {
      f();
   } catch (const cui::Error &e) {
      if (!finished) {
         OnError(false, e);
      }
   }
   if (--depth == 0 && finished) {
      delete this;
   }
}

void
TeamEditableSimple::Finish()
{
   finished = true;
   if (depth == 0) {
      delete this;
   }
}

void
TeamEditableSimple::Start()
{
   ASSERT(editable != nullptr);
   Call([this]() {
      editable->Load(sigc::mem_fun(*this, &TeamEditableSimple::OnError),
                     sigc::mem_fun(*this, &TeamEditableSimple::OnLoaded));
   });
}

void
TeamEditableSimple::OnLoaded()
{
   if (finished) {
      return;
   }
   ASSERT(edit || editAsync);
   sigc::slot<void> save = sigc::mem_fun(*this, &TeamEditableSimple::RunSave);
   Call([this, save]() {
      if (editAsync) {
         editAsync(editable, sigc::mem_fun(*this, &TeamEditableSimple::OnError), save);
      } else {
         edit(editable);
         RunSave();
      }
   });
}

void
TeamEditableSimple::RunSave()
{
   if (finished) {
      return;
   }
   Call([this]() {
      editable->Save(sigc::mem_fun(*this, &TeamEditableSimple::OnError),
                     sigc::mem_fun(*this, &TeamEditableSimple::OnSaved));
   });
}

void
TeamEditableSimple::OnSaved()
{
   if (finished) {
      return;
   }
   finished = true;
   if (done) {
      done();
   }
   Finish();
}

void
TeamEditableSimple::OnError(bool cancelled, const cui::Error &e)
{
   if (finished) {
      return;
   }
   finished = true;
   const kilnor::Error *k = dynamic_cast<const kilnor::Error *>(&e);
   if (k != nullptr && k->GetCode() == KILNOR_HANDLE_WORKING_COPY_EXISTS) {
      ReportError(error, cancelled, cui::Error(Localize(kAlreadyEditing)));
   } else {
      ReportError(error, cancelled, e);
   }
   Finish();
}

namespace {

template <class EditSlot>
void
StartEditor(Team *team, const EditSlot &edit, const ErrorSlot &error, const sigc::slot<void> &done)
{
   TeamEditableSimple *editor = new TeamEditableSimple(team, edit, error, done);
   editor->SetEditable(new TeamEditable(team));
   editor->Start();
}

}  // namespace

void
Team::Edit(Team *team, const EditSlot &edit, const ErrorSlot &error, const sigc::slot<void> &done)
{
   StartEditor(team, edit, error, done);
}

void
Team::EditAsync(Team *team, const EditAsyncSlot &edit, const ErrorSlot &error, const sigc::slot<void> &done)
{
   StartEditor(team, edit, error, done);
}

}  // namespace cui

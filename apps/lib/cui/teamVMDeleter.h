/*
 * Deleting a member VM of a team from disk: check that the VM may go, ask
 * the user, remove the VM from the team through a one-shot team edit,
 * then have the team's host delete the VM's files.  The deleter keeps one
 * VM-manager use of the VM while it works (the host's deletion closes
 * it), gives it back on every failure while the manager still holds the
 * VM, and gives up as cancelled when the team or the VM object goes
 * before the removal is done.  Self-owned: it ends itself once it has
 * reported, exactly once.
 */
#ifndef QARSEN_CUI_TEAMVMDELETER_H
#define QARSEN_CUI_TEAMVMDELETER_H

#include <sigc++/sigc++.h>

#include "cui/cui.h"

namespace cui {

class Team;
class TeamEditable;
class VM;

class TeamVMDeleter : public sigc::trackable {
public:
   /* A null vm is the team's current member, which must exist. */
   static void DeleteVM(Team *team, VM *vm, const ErrorSlot &error, const sigc::slot<void> &done);

private:
   TeamVMDeleter(Team *team, VM *vm, const ErrorSlot &error, const sigc::slot<void> &done);
   ~TeamVMDeleter();
   TeamVMDeleter(const TeamVMDeleter &) = delete;
   TeamVMDeleter &operator=(const TeamVMDeleter &) = delete;

   void Start();
   void OnConfirmed();
   void RemoveFromTeam(TeamEditable *editable);
   void OnRemoved();
   void OnDeleted();
   void Fail(bool cancelled, const cui::Error &error);
   void OnTeamDestroyed();
   void OnVMDestroyed();
   void GiveBackUse();

   Team *team;
   VM *vm;
   ErrorSlot error;
   sigc::slot<void> done;
   sigc::connection teamConnection;
   sigc::connection vmConnection;
};

}  // namespace cui

#endif

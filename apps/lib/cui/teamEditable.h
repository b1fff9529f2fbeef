/*
 * Team editing: an editable copy of a team's settings, loaded from the
 * team, changed, and saved back; and the one-shot editor that runs one
 * such load, change and save for a caller with a single change to make
 * (rename, add or remove a member or a LAN segment, store the notes) and
 * reports once through an error slot or a done slot.
 *
 * In this system the editable keeps nothing: Load and Save report
 * neither success nor failure, the changes have no effect and the lists
 * stay empty, so a one-shot edit starts its load and goes no further.
 * Load and Save are virtual so that an editable that does hold a team's
 * settings (the console's, a test's) can report.
 *
 * The editable owns its member editables and its working team (the team
 * object over the Kilnor editing copy) and holds a VM-manager use and an
 * open settings edit of every VM it opened; Clear, run by the
 * destructor, gives all of them back.
 */
#ifndef QARSEN_CUI_TEAMEDITABLE_H
#define QARSEN_CUI_TEAMEDITABLE_H

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/team.h"

namespace cui {

class VMEditable;

class TeamEditable : public virtual sigc::trackable {
public:
   /* team may be null: the team wizard attaches its new team later. */
   explicit TeamEditable(Team *team);
   virtual ~TeamEditable();
   TeamEditable(const TeamEditable &) = delete;
   TeamEditable &operator=(const TeamEditable &) = delete;

   /* The factory of the working team over the editing copy handle. */
   virtual Team *CreateTeam(int handle);

   DlgMgr *GetDlgMgr() const { return dlgMgr; }
   void SetDlgMgr(DlgMgr *mgr);
   Team *GetTeam() const { return team; }
   void SetTeam(Team *t);

   /* Exactly one of the slots is called by an editable that loads; here neither. */
   virtual void Load(const ErrorSlot &error, const sigc::slot<void> &done);
   virtual void Save(const ErrorSlot &error, const sigc::slot<void> &done);

   /*
    * Members are named by their VM (a VM configuration editable does not
    * know which VM it edits).
    *
    * From the working team; "" without one.
    */
   std::string GetDisplayName() const;
   std::string GetConfigPath() const;
   std::string GetNotes() const;
   /* Only with a working team. */
   std::string GetNewLanSegmentName() const;
   void GetVMConnections(VM *member, int *group, int *completion, int *startDelay) const;

   /* There is a working team: the load is done. */
   bool IsLoaded() const { return workingTeam != nullptr; }
   /* The member editables in the team's order (a copy). */
   std::vector<VMEditable *> GetMembers() const;
   /* The VM a member editable edits; null for none of this editable's. */
   VM *GetMemberVM(const VMEditable *editable) const;
   /* The working team's LAN segments; none without one. */
   std::vector<TeamNetRef> GetLanSegments() const;

   /*
    * Changes; none has an effect here, and none calls its slots.  Virtual
    * so that an editable that keeps a team's settings can hold them.
    */
   virtual void SetName(const std::string &) {}
   virtual void SetNotes(const std::string &) {}
   /* Done once the VM is a member: it is then the last of GetMembers. */
   virtual void AddVM(VM *, const ErrorSlot &, const sigc::slot<void> &) {}
   virtual void AddClone(VM *, const ErrorSlot &, const sigc::slot<void> &) {}
   /* Records a VM the clone wizard made for this team. */
   virtual void NoteClonedVM(VM *) {}
   virtual void SetVMConnections(VM *, int, bool, int) {}
   /* A null reference here. */
   virtual TeamNetRef AddLanSegment(const std::string &name, int bandwidth, int packetLoss);
   /* kilnor::Error 4000 when vm is no member. */
   virtual void RemoveVM(VM *vm);
   /* cui::Error "The LAN segment could not be found" when no segment has that id. */
   virtual void RemoveLanSegment(const std::string &pvnID);
   /*
    * Moves every adapter of editable that is on a private network none of
    * pvnIDs names (a segment that is gone) to bridged, disconnected now and
    * at power on; adapters of other kinds are left alone.
    */
   void DetachStaleAdapters(VMEditable *editable, const std::vector<std::string> &pvnIDs);
   /* Gives back every member editable, VM use, settings edit and the working team. */
   void Clear();

   sigc::signal<void> changed;

protected:
   /* A member's configuration editable, with the VM it edits. */
   struct Member {
      VM *vm;
      VMEditable *editable;   /* owned */
   };

   Team *workingTeam = nullptr;   /* owned */
   Team *team;
   DlgMgr *dlgMgr = nullptr;
   std::vector<Member> members;
   /* Each holds one VM-manager use and one open settings edit. */
   std::vector<VM *> openedVMs;
   std::vector<Member> moreMembers;
   sigc::connection connections[2];
};

/*
 * Made with new (through Team::Edit or Team::EditAsync); destroys itself
 * once it has reported.  One whose load never reports stays until its
 * team is destroyed, and then reports a cancellation.
 */
class TeamEditableSimple : public sigc::trackable {
public:
   TeamEditableSimple(Team *team, const Team::EditSlot &edit, const ErrorSlot &error,
                      const sigc::slot<void> &done);
   TeamEditableSimple(Team *team, const Team::EditAsyncSlot &edit, const ErrorSlot &error,
                      const sigc::slot<void> &done);
   virtual ~TeamEditableSimple();
   TeamEditableSimple(const TeamEditableSimple &) = delete;
   TeamEditableSimple &operator=(const TeamEditableSimple &) = delete;

   /* Takes ownership; before Start. */
   void SetEditable(TeamEditable *e);
   TeamEditable *GetEditable() const { return editable; }
   void Start();

private:
   void OnLoaded();
   void RunSave();
   void OnSaved();
   void OnError(bool cancelled, const cui::Error &error);
   void WatchTeam();
   void OnTeamDestroyed();
   /* Deletes the editor, or marks it so when a call into the editable is still running. */
   void Finish();
   template <class F> void Call(F f);

   TeamEditable *editable = nullptr;
   Team *team;
   Team::EditSlot edit;
   Team::EditAsyncSlot editAsync;
   ErrorSlot error;
   sigc::slot<void> done;
   sigc::connection teamGone;
   int depth = 0;
   bool finished = false;
};

}  // namespace cui

#endif

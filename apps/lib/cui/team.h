/*
 * The team model and the team manager.
 *
 * A team is a group of member VMs on one host, stored in a team file
 * (.rytm), with private LAN segments between the members.  Teams keep no
 * server data in this system: no members, no LAN segments, powered off,
 * and every operation that would change a team leaves it as it is and
 * calls none of its slots.  Open, the members (GetVMs), a member's Kilnor
 * handle, validity, the active member and a member's connections are
 * virtual, so that a team class that does hold a team file (the
 * console's, a test's) can give them; such a class emits membersChanged
 * when its member list changes.  The plain accessors read protected
 * fields that keep their empty values here and that such a class fills.
 *
 * The manager keeps the open teams under their file path and unique
 * identifier, shares one open among the requests for the same path,
 * refuses a second team with an open team's identifier, and forgets a
 * team when its object is destroyed.  It never frees a team it was given
 * except through DestroyTeam, and must be empty when it goes.
 */
#ifndef QARSEN_CUI_TEAM_H
#define QARSEN_CUI_TEAM_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"
#include "cui/teamNet.h"

namespace cui {

class DlgMgr;
class Host;
class TeamEditable;
class VM;

class Team : public virtual sigc::trackable {
public:
   /* The team manager's form. */
   Team(Host *host, const std::string &configPath, DlgMgr *dlgMgr, bool create);
   /* The team editor's form, over the Kilnor handle of an editing copy. */
   Team(Host *host, int editHandle, const std::string &configPath, DlgMgr *dlgMgr);
   virtual ~Team();

   virtual bool IsValid() { return false; }

   /*
    * Loads or creates the team; exactly one of the slots is called.  Teams
    * cannot be opened in this system: the error slot hears so at once.
    */
   virtual void Open(const ErrorSlot &error, const sigc::slot<void> &done);

   Host *GetHost() const { return host; }
   DlgMgr *GetDlgMgr() const { return dlgMgr; }
   /* Only of a valid team. */
   std::string GetConfigPath();
   std::string GetFileBaseName();
   std::string GetUUID() const { return uuid; }
   int GetHandle() const { return 0; }
   std::string GetDisplayName() const { return displayName; }
   std::string GetNotes() const { return notes; }
   std::string GetNewLanSegmentName() const { return newLanSegmentName; }
   /* A new list each call; empty here. */
   virtual std::vector<VM *> GetVMs() { return std::vector<VM *>(); }
   std::vector<TeamNetRef> GetLanSegments() const { return lanSegments; }
   /* The Kilnor handle of a member, with one reference the caller drops; 0 for a VM that is none. */
   virtual int GetVMHandle(VM *) { return 0; }
   /* The position of the active member in GetVMs; -1 for none. */
   virtual int GetActiveVMIndex() const { return 0; }
   /* VM execution-state codes: 0 on, 1 off, 2 suspended. */
   int GetPowerState() const { return powerState; }
   /* Action states: 0 unavailable, 1 available, 2 in progress, 3 current. */
   int GetPoweredOnState() const { return powerOnState; }
   int GetPoweredOffState() const { return powerOffState; }
   int GetSuspendedState() const { return suspendState; }
   int GetResetState() const { return resetState; }
   /*
    * A member's start-up order value and delays; leaves the outputs as
    * they are here: the team keeps no start-up settings.
    */
   virtual void GetVMConnections(VM *, int *, int *, int *) const {}

   /* Keeps the current member while listed, else the first listed, else none. */
   VM *GetCurrentVM();
   bool IsIdle() const;
   bool CanEditSettings() const { return IsIdle(); }
   bool CanEditMembers() const { return IsIdle(); }
   bool CanDelete() const { return IsIdle() && GetPowerState() == 1; }
   bool CanDeleteVM(VM *vm);
   bool CanDeleteCurrentVM();
   /* A member records a movie. */
   bool IsRecording();
   /* The names of the recording members, each followed by "\n". */
   std::string GetRecordingVMNames();
   static bool ValidateLanSegment(const std::string &name, const std::string &bandwidth,
                                  const std::string &packetLoss, std::string *error)
   {
      return TeamNet::Validate(name, bandwidth, packetLoss, error);
   }

   void SetDlgMgr(DlgMgr *) {}
   void SetConfigPath(const std::string &) {}
   /* Asks for another active member; the team tells of it with changed or membersChanged. */
   virtual void SetActiveVMIndex(int) {}
   void ChangePowerState(int, int, const sigc::slot<void> &) {}
   void Delete(const ErrorSlot &) {}
   void PrepareMemberVM(VM *, const sigc::slot<void> &, const sigc::slot<void> &) {}
   void ConnectNIC(VM *, const ErrorSlot &, const sigc::slot<void> &) {}
   void OnMemberPoweredOn(VM *, const sigc::slot<void> &, const sigc::slot<void> &) {}

   /*
    * One load, change and save of the team's settings, reported once
    * through error or done (Part of the team editor, teamEditable.h).
    */
   typedef sigc::slot<void, TeamEditable *> EditSlot;
   typedef sigc::slot<void, TeamEditable *, const ErrorSlot &, const sigc::slot<void> &> EditAsyncSlot;
   static void Edit(Team *team, const EditSlot &edit, const ErrorSlot &error, const sigc::slot<void> &done);
   static void EditAsync(Team *team, const EditAsyncSlot &edit, const ErrorSlot &error,
                         const sigc::slot<void> &done);

   sigc::signal<void> changed;
   /* A VM that left the team while an edit was saved; never emitted here. */
   sigc::signal<void, VM *> vmRemoved;
   sigc::signal<void> powerStateChanged;
   /* The member list or the active member changed. */
   sigc::signal<void> membersChanged;
   /* Emitted once, first thing in the destructor. */
   sigc::signal<void> destroyed;

private:
   DlgMgr *dlgMgr;

protected:
   /* Empty here; a team class that opens team files sets them. */
   std::string configPath;
   std::string uuid;
   std::string displayName;
   std::string notes;
   std::string newLanSegmentName;
   std::vector<TeamNetRef> lanSegments;
   int powerState = 1;
   int powerOnState = 0;
   int powerOffState = 0;
   int suspendState = 0;
   int resetState = 0;

private:
   Host *host;
   VM *current = nullptr;
};

class TeamMgr : public sigc::trackable {
public:
   /* (cancelled, error) and (team, first): first for the request that opened it. */
   typedef sigc::slot<void, Team *, bool> OpenDoneSlot;

   explicit TeamMgr(DlgMgr *dlgMgr) : dlgMgr(dlgMgr) {}
   /* Every known team must have gone first. */
   virtual ~TeamMgr();
   TeamMgr(const TeamMgr &) = delete;
   TeamMgr &operator=(const TeamMgr &) = delete;

   /* The factory; the console makes its own team class.  May throw cui::Error. */
   virtual Team *CreateTeam(const std::string &configPath, Host *host, bool create);

   /*
    * Opens (or, with create, creates) the team of a file.  A known team is
    * handed out at once (first false); with create it is refused.  Requests
    * for a path already being opened wait for that open: on success the
    * first hears first true, the others false; on failure the first hears
    * the real cancelled flag, the others cancelled.
    */
   void OpenTeam(Host *host, const std::string &configPath, const ErrorSlot &error,
                 const OpenDoneSlot &done, bool create);
   /* A new team without a file, not entered here: the caller enters it with AddTeam. */
   void CreateNewTeam(Host *host, const ErrorSlot &error, const OpenDoneSlot &done);
   /* A team with a file path and an identifier no known team has (both checked). */
   void AddTeam(Team *team);
   /* Null allowed. */
   void DestroyTeam(Team *team) { delete team; }

   DlgMgr *GetDlgMgr() const { return dlgMgr; }
   /* Virtual so that a test's manager can answer for teams it holds. */
   virtual Team *FindTeam(const std::string &configPath);
   Team *FindTeamByUUID(const std::string &uuid);
   /* The first known team with a member of that Tarn path, or null. */
   Team *FindTeamOfVM(const std::string &vmPath);

   sigc::signal<void, Team *> teamAdded;

private:
   struct Pending {
      sigc::signal<void, bool, const cui::Error &> error;
      sigc::signal<void, Team *, bool> done;
   };

   void OnTeamOpened(Team *team, std::string path);
   void OnTeamOpenError(bool cancelled, const cui::Error &error, Team *team, std::string path);
   void OnNewTeamError(bool cancelled, const cui::Error &error, Team *team, ErrorSlot slot);
   void OnTeamDestroyed(Team *team);
   Pending TakePending(const std::string &path);
   std::string ConflictText(const std::string &path, Team *other);

   std::list<Team *> teams;
   std::map<std::string, Team *> byUUID;
   std::map<std::string, Team *> byPath;
   std::map<std::string, Pending> pending;
   DlgMgr *dlgMgr;
};

}  // namespace cui

#endif

/*
 * The team model as the VM and host models see it.  Teams keep no server
 * data in this system: no members, no LAN segments, powered off, and every
 * operation that would change a team leaves it as it is and calls none of
 * its slots.
 */
#ifndef QARSEN_CUI_TEAM_H
#define QARSEN_CUI_TEAM_H

#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "cui/cui.h"

namespace cui {

class DlgMgr;
class Host;
class VM;

/* A private LAN segment between the members of a team. */
class TeamNet {
public:
   /* Compared with a network adapter's hostif/pvn/pvnID/. */
   std::string GetPvnID() const { return pvnID; }

private:
   std::string pvnID;
};

class Team : public virtual sigc::trackable {
public:
   Team(Host *host, const std::string &configPath, DlgMgr *dlgMgr, bool create);
   Team(Host *host, int editHandle, const std::string &configPath, DlgMgr *dlgMgr);
   virtual ~Team();

   virtual bool IsValid() { return false; }

   Host *GetHost() const { return host; }
   DlgMgr *GetDlgMgr() const { return dlgMgr; }
   /* Only of a valid team. */
   std::string GetConfigPath();
   std::string GetFileBaseName();
   std::string GetUUID() const { return ""; }
   int GetHandle() const { return 0; }
   std::string GetDisplayName() const { return ""; }
   std::string GetNotes() const { return ""; }
   std::string GetNewLanSegmentName() const { return ""; }
   std::vector<VM *> GetVMs() const { return std::vector<VM *>(); }
   std::vector<TeamNet *> GetLanSegments() const { return std::vector<TeamNet *>(); }
   int GetActiveVMIndex() const { return 0; }
   /* VM execution-state codes: 0 on, 1 off, 2 suspended. */
   int GetPowerState() const { return 1; }
   /* Action states: 0 unavailable, 1 available, 2 in progress, 3 current. */
   int GetPoweredOnState() const { return powerOnState; }
   int GetPoweredOffState() const { return powerOffState; }
   int GetSuspendedState() const { return suspendState; }
   int GetResetState() const { return resetState; }
   VM *GetCurrentVM();
   bool IsIdle() const;
   bool CanEditSettings() const { return IsIdle(); }
   bool CanDelete() const { return IsIdle() && GetPowerState() == 1; }
   bool CanDeleteCurrentVM();

   void SetDlgMgr(DlgMgr *) {}
   void SetConfigPath(const std::string &) {}
   void SetActiveVMIndex(int) {}
   void ChangePowerState(int, int, const sigc::slot<void> &) {}
   void Delete(const ErrorSlot &) {}
   void PrepareMemberVM(VM *, const sigc::slot<void> &, const sigc::slot<void> &) {}
   void ConnectNIC(VM *, const ErrorSlot &, const sigc::slot<void> &) {}
   void OnMemberPoweredOn(VM *, const sigc::slot<void> &, const sigc::slot<void> &) {}

   sigc::signal<void> changed;
   sigc::signal<void> powerStateChanged;
   sigc::signal<void> destroyed;

private:
   DlgMgr *dlgMgr;
   std::string configPath;
   Host *host;
   VM *current = nullptr;
   int powerOnState = 0;
   int powerOffState = 0;
   int suspendState = 0;
   int resetState = 0;
};

/* The teams known to the console; none has members here. */
class TeamMgr {
public:
   explicit TeamMgr(DlgMgr *dlgMgr) : dlgMgr(dlgMgr) {}
   virtual ~TeamMgr() = default;

   DlgMgr *GetDlgMgr() const { return dlgMgr; }
   /* Null here; virtual so that a test's manager can hold teams. */
   virtual Team *FindTeam(const std::string &configPath);
   /* The team with a member VM of that Tarn path, or null. */
   Team *FindTeamOfVM(const std::string &vmPath);
   /* Null allowed. */
   void DestroyTeam(Team *team) { delete team; }

private:
   DlgMgr *dlgMgr;
};

}  // namespace cui

#endif

/*
 * Pieces of the team tests: a team that holds what a team file would
 * give (path, identifier, members, member handles) and whose open the
 * test completes, a manager that makes such teams, and a team editable
 * whose load and save the test completes or lets report at once.
 */
#ifndef QARSEN_CUI_TESTS_TEAMTEST_H
#define QARSEN_CUI_TESTS_TEAMTEST_H

#include <map>
#include <string>
#include <vector>

#include "cuiTest.h"
#include "cui/team.h"
#include "cui/teamEditable.h"

namespace teamtest {

struct FileTeam : cui::Team {
   std::vector<cui::VM *> members;
   int vmHandle = 0;
   int opens = 0;
   cui::ErrorSlot openError;
   sigc::slot<void> openDone;

   FileTeam(cui::Host *host, const std::string &path, const std::string &id, cui::DlgMgr *dlgs)
      : cui::Team(host, path, dlgs, false)
   {
      configPath = path;
      uuid = id;
   }
   void SetUUIDForTest(const std::string &id) { uuid = id; }
   bool IsValid() override { return true; }
   void Open(const cui::ErrorSlot &error, const sigc::slot<void> &done) override
   {
      opens++;
      openError = error;
      openDone = done;
   }
   std::vector<cui::VM *> GetVMs() override { return members; }
   int GetVMHandle(cui::VM *) override { return vmHandle; }
};

/* Makes FileTeams whose identifier is ids[path] (the path itself when unset). */
struct FileTeamMgr : cui::TeamMgr {
   std::map<std::string, std::string> ids;
   std::vector<FileTeam *> made;

   explicit FileTeamMgr(cui::DlgMgr *dlgs) : cui::TeamMgr(dlgs) {}
   cui::Team *CreateTeam(const std::string &path, cui::Host *host, bool) override
   {
      if (path == "/bad/") {
         throw cui::Error("no such team file");
      }
      auto it = ids.find(path);
      FileTeam *t = new FileTeam(host, path, it == ids.end() ? path : it->second, GetDlgMgr());
      made.push_back(t);
      return t;
   }
};

/* An editable whose load and save report when the test says, or at once when told to. */
struct ReportingEditable : cui::TeamEditable {
   int loads = 0;
   int saves = 0;
   bool loadAtOnce = false;
   bool saveAtOnce = false;
   cui::ErrorSlot loadError, saveError;
   sigc::slot<void> loadDone, saveDone;

   explicit ReportingEditable(cui::Team *team) : cui::TeamEditable(team) {}
   void Load(const cui::ErrorSlot &error, const sigc::slot<void> &done) override
   {
      loads++;
      loadError = error;
      loadDone = done;
      if (loadAtOnce) {
         done();
      }
   }
   void Save(const cui::ErrorSlot &error, const sigc::slot<void> &done) override
   {
      saves++;
      saveError = error;
      saveDone = done;
      if (saveAtOnce) {
         done();
      }
   }
   void AddMember(cui::VM *vm) { members.push_back({vm, nullptr}); }
};

}  // namespace teamtest

#endif

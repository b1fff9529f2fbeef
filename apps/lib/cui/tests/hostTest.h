/*
 * The console of the host-model tests, one per process as the shell makes
 * it: a database set up by the local host services (lib/vmhostsvcs, on
 * the console's main loop, with a HOME of their own), the application
 * context, and the RPC manager, preferences, VM manager and team manager
 * published once (the managers' dialogs go to a recording dialog manager).
 * Each test joins a scripted server to this database; what the server
 * mounted goes with it.  A global environment takes the console down at
 * the end.
 */
#ifndef QARSEN_CUI_TESTS_HOSTTEST_H
#define QARSEN_CUI_TESTS_HOSTTEST_H

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "../../../../tests/peers/scriptedConnector.h"
#include "cuiTest.h"
#include "cui/host.h"
#include "cui/hostSettings.h"
#include "cui/prefs.h"
#include "cui/team.h"
#include "cui/vmMgr.h"
#include "tarnLayout/rpcMgr.h"
#include "vmhostsvcs/vmhostsvcs.h"

namespace hosttest {

/* The team manager stand-in, finding the teams a test puts into it. */
struct TeamMgrWithTeams : cui::TeamMgr {
   std::map<std::string, cui::Team *> teams;

   explicit TeamMgrWithTeams(cui::DlgMgr *dlgs) : cui::TeamMgr(dlgs) {}
   cui::Team *FindTeam(const std::string &path) override
   {
      auto it = teams.find(path);
      return it == teams.end() ? nullptr : it->second;
   }
};

/*
 * What makes the console's VM manager.  A view layer's tests put their
 * own manager here before the console is first used.
 */
inline std::function<cui::VMMgr *(cui::DlgMgr *)> &
VMMgrFactory()
{
   static std::function<cui::VMMgr *(cui::DlgMgr *)> make = [](cui::DlgMgr *dlgs) {
      return new cui::VMMgr(nullptr, dlgs);
   };
   return make;
}

struct Console {
   peers::TempDir home;
   std::string oldHome;
   TarnDb *db = nullptr;
   VMHS *vmhs = nullptr;
   std::string localRoot;   /* the local host services' host path */
   tarn::CtxRef ctx;
   tarnLayout::rpc::Mgr *mgr = nullptr;
   cui::Prefs *prefs = nullptr;
   peers::RecordingDlgMgr dlgs;
   cui::VMMgr *vmMgr = nullptr;
   TeamMgrWithTeams *teams = nullptr;

   Console()
   {
      const char *h = getenv("HOME");
      oldHome = h != nullptr ? h : "";
      setenv("HOME", home.path.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (home / "host-config").c_str(), 1);
      Log_SetQuietWarnings(TRUE);
      char root[TARN_PATH_SIZE] = "";
      if (Tarn_AllocDb(&db) != 0 ||
          VMHS_Init(db, peers::GtkPoll(), nullptr, nullptr, VMHS_FLAG_SINGLE_USER, &vmhs, nullptr) != 0 ||
          VMHS_GetRootPath(vmhs, root) != 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/", "zeli", 1, TARN_TYPE_NONE, nullptr) != 0 ||
          _TarndeclTuple(db, "/appdata/Qarsen/zeli/", "mode", 1, TARN_TYPE_STR, nullptr) != 0) {
         ADD_FAILURE() << "the console's host services did not start";
      }
      localRoot = root;
      ctx = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), nullptr));
      cuitest::AppCtx() = ctx;
      mgr = new tarnLayout::rpc::Mgr(ctx);
      cui::SetRpcMgr(mgr);
      prefs = new cui::Prefs;
      cui::SetPrefs(prefs);
      vmMgr = VMMgrFactory()(&dlgs);
      cui::SetVMMgr(vmMgr);
      teams = new TeamMgrWithTeams(&dlgs);
      cui::SetTeamMgr(teams);
      cuitest::AppCtx() = tarn::CtxRef();
   }

   ~Console()
   {
      /* A death test's child leaving through exit(): the services' threads are not its own. */
      if (getpid() != home.owner) {
         return;
      }
      delete teams;
      delete vmMgr;
      delete prefs;
      delete mgr;
      ctx = tarn::CtxRef();
      VMHS_Exit(vmhs);
      peers::PumpMainIdle();
      Tarn_ReleaseDb(db);
      setenv("HOME", oldHome.c_str(), 1);
      unsetenv("QARSEN_HOST_CONFIG");
   }

   /* The console's own write, committed at once. */
   void Set(const std::string &path, const std::string &value) { ctx[path] = value; }
};

inline std::unique_ptr<Console> &
ConsoleSlot()
{
   static std::unique_ptr<Console> console;
   return console;
}

inline Console &
TheConsole()
{
   if (!ConsoleSlot()) {
      ConsoleSlot().reset(new Console);
   }
   return *ConsoleSlot();
}

struct ConsoleEnvironment : ::testing::Environment {
   void TearDown() override { ConsoleSlot().reset(); }
};

inline ::testing::Environment *const kConsoleEnvironment =
   ::testing::AddGlobalTestEnvironment(new ConsoleEnvironment);

/* A listing's rows for Script::Done: (type, path) in array order. */
inline peers::ValueList
ListingRows(const std::vector<std::pair<std::string, std::string>> &items)
{
   peers::ValueList rows;
   int i = 0;
   for (const auto &it : items) {
      std::string el = "item/#" + std::to_string(++i) + "/";
      rows.push_back({el + "type/", it.first});
      rows.push_back({el + "path/", it.second});
   }
   return rows;
}

/* A scripted server with two detailed hosts and their owners, joined to the console. */
struct HostWorld : ::testing::Test {
   peers::LogCapture log;
   std::unique_ptr<peers::ScriptedServer> server;

   virtual peers::ScriptedServerOptions Options()
   {
      peers::ScriptedServerOptions o;
      o.trees.hosts = 2;
      o.trees.vms = 1;
      o.hostDetails = true;
      o.hostOwners = true;
      o.consoleDb = TheConsole().db;
      return o;
   }

   void SetUp() override
   {
      cuitest::AppCtx() = TheConsole().ctx;
      server.reset(new peers::ScriptedServer(Options()));
   }

   void TearDown() override
   {
      server.reset();
      cuitest::AppCtx() = tarn::CtxRef();
   }

   std::unique_ptr<cui::Host> NewHost(const std::string &path = "/host2/#1/")
   {
      return std::unique_ptr<cui::Host>(new cui::Host(nullptr, TheConsole().ctx, path));
   }

   /* The console's view of a node ("<error>" when it cannot be read). */
   std::string Read(const std::string &path)
   {
      try {
         return TheConsole().ctx[path];
      } catch (const tarn::Error &) {
         return "<error>";
      }
   }

   /* A write of the server, waited for until the console has it. */
   void ServerSet(const std::string &path, const std::string &value)
   {
      server->Set(path, value);
      EXPECT_TRUE(server->PumpUntil([&] { return Read(path) == value; })) << path;
   }

   bool PumpUntil(const std::function<bool()> &done) { return server->PumpUntil(done, 5000); }
};

}  // namespace hosttest

#endif

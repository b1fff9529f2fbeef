/*
 * The local host: mode names, the opened-objects list as the console's own
 * host services keep it in the preferences file, and the help table.
 */
#include <stdlib.h>

#include <vector>

#include "../../../../tests/peers/recordingDlgMgr.h"
#include "hostTest.h"
#include "cui/localHost.h"
#include "cui/team.h"
#include "misc/url.h"
#include "tarnschema/vmhsSchema.h"
#include "tarnvmcfg/tarnvmcfg.h"

namespace {

using hosttest::HostWorld;
using hosttest::TheConsole;

/* A malloc'ed text, freed with the holder. */
struct OwnedText {
   char *s;
   explicit OwnedText(char *s) : s(s) {}
   ~OwnedText() { free(s); }
   OwnedText(const OwnedText &) = delete;
   OwnedText &operator=(const OwnedText &) = delete;
};

/* What the local host reads of a VM. */
struct PinnableVM {
   std::string path, cfgPath;
   cui::Host *host;

   std::string GetPath() const { return path; }
   std::string GetCfgPath() const { return cfgPath; }
   cui::Host *GetHost() const { return host; }
};

/* One element of an opened-objects list. */
struct OpenedRow {
   std::string element, type, path, file, dest;
   bool present;
};

std::vector<OpenedRow>
OpenedRows(const tarn::CtxRef &ctx, const std::string &mode)
{
   std::vector<OpenedRow> rows;
   for (tarn::ArrayIterator e(ctx, "/user/prefState/val/zeli/" + mode + "/openedObj/#/"); e; ++e) {
      rows.push_back({ctx->GetAbsPath(*e), (std::string)ctx[*e + "type/"], (std::string)ctx[*e + "path/"],
                      (std::string)ctx[*e + "file/"], (std::string)ctx[*e + "dest/"],
                      (bool)ctx[*e + "present/"]});
   }
   return rows;
}

/* The rows of the console's "console" list whose path (or, for teams, file) is key. */
std::vector<OpenedRow>
OpenedRowsOf(const std::string &key)
{
   std::vector<OpenedRow> out;
   for (const OpenedRow &r : OpenedRows(TheConsole().ctx, "console")) {
      if (r.path == key || (r.type == "team" && r.file == key)) {
         out.push_back(r);
      }
   }
   return out;
}

struct LocalHostWorld : HostWorld {
   peers::RecordingDlgMgr dlgs;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.helpUrls = {{"index", "http://help/first"}, {"support", "http://help/support"},
                    {"index", "http://help/second"}};
      return o;
   }

   /* The console's own machine: its product type gives the "console" mode. */
   std::unique_ptr<cui::LocalHost> NewLocal()
   {
      return std::unique_ptr<cui::LocalHost>(new cui::LocalHost(TheConsole().ctx, TheConsole().localRoot));
   }

   PinnableVM VM(cui::Host *host, const std::string &name)
   {
      return PinnableVM{"/vm/#" + name + "/", "/vms/" + name + "/" + name + ".ryx", host};
   }

   /* Until every request was applied by the preference state. */
   bool Settle()
   {
      return PumpUntil([] { return cui::GetRpcMgr()->GetNumPendingReqs() == 0; });
   }

   /* The "console" list as a later start-up reads it: the preferences file loaded into a new database. */
   std::vector<OpenedRow> RowsOfTheFile()
   {
      std::vector<OpenedRow> rows;
      OwnedText file(TarnVmCfg_GetFilePath(TARNVMCFG_FILE_PREF));
      EXPECT_NE(file.s, nullptr);
      if (file.s == nullptr) {
         return rows;
      }
      EXPECT_EQ(std::string(file.s).compare(0, TheConsole().home.path.size(), TheConsole().home.path), 0)
         << file.s;
      TarnDb *db = nullptr;
      int level = 0;
      EXPECT_EQ(Tarn_AllocDb(&db), 0);
      EXPECT_EQ(VmhsSchema_DeclProvider(db, &level), 0);
      {
         tarn::CtxRef fresh(new tarn::Context(db, peers::GtkPoll(), nullptr));
         char *err = nullptr;
         EXPECT_GE(TarnVmCfg_LoadUserFileEx(fresh.GetTarnCtx(), "/user/prefState/val", nullptr, nullptr,
                                            TARNVMCFG_FILE_PREF, file.s, &err), 0)
            << (err != nullptr ? err : "");
         free(err);
         rows = OpenedRows(fresh, "console");
      }
      Tarn_ReleaseDb(db);
      return rows;
   }
};

TEST_F(LocalHostWorld, ModeNamesByProductTypeAndTheListUnderTheMode)
{
   cui::LocalHost host(TheConsole().ctx, "/host2/#1/");
   struct {
      const char *type, *mode;
   } modes[] = {{"dravel", "dv"}, {"pnrd", "client"}, {"ktv-server", "console"},
                {"hbz-server", "console"}, {"other", "dv"}};
   for (const auto &m : modes) {
      ServerSet("/host2/#1/setup/product/type", m.type);
      EXPECT_EQ(host.GetModeName(), m.mode) << m.type;
   }
   EXPECT_EQ(NewLocal()->GetModeName(), "console");

   /* The search looks in the list of the current mode only. */
   const std::string dvElement = "/user/prefState/val/zeli/dv/openedObj/#7e1/";
   TheConsole().Set(dvElement + "type/", "vm");
   TheConsole().Set(dvElement + "path/", "/vm/#modal/");
   ServerSet("/host2/#1/setup/product/type", "dravel");
   EXPECT_EQ(host.FindOpenedVM("/vm/#modal/"), dvElement);
   ServerSet("/host2/#1/setup/product/type", "pnrd");
   EXPECT_EQ(host.FindOpenedVM("/vm/#modal/"), "");
   TheConsole().ctx[dvElement].Unset();
}

TEST_F(LocalHostWorld, PinningTwiceMakesOneElement)
{
   std::unique_ptr<cui::LocalHost> local = NewLocal();
   PinnableVM a = VM(local.get(), "twiceA");
   local->AddOpenedVM(&a, &dlgs);
   ASSERT_TRUE(Settle());
   std::vector<OpenedRow> rows = OpenedRowsOf(a.path);
   ASSERT_EQ(rows.size(), 1u);
   EXPECT_EQ(rows[0].type, "vm");
   EXPECT_EQ(rows[0].file, a.cfgPath);
   EXPECT_EQ(rows[0].dest, TheConsole().localRoot);
   EXPECT_TRUE(rows[0].present);
   EXPECT_EQ(local->FindOpenedVM(a.path), rows[0].element);

   local->AddOpenedVM(&a, &dlgs);
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 0u) << "a pinned VM sends nothing";
   ASSERT_TRUE(Settle());
   EXPECT_EQ(OpenedRowsOf(a.path).size(), 1u);

   /* Twice before the first add has been applied: the second waits, searches again and finds it. */
   PinnableVM b = VM(local.get(), "twiceB");
   local->AddOpenedVM(&b, &dlgs);
   local->AddOpenedVM(&b, &dlgs);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(OpenedRowsOf(b.path).size(), 1u);

   /* A team with the VM's file is another object: teams are matched by file, VMs by path. */
   local->AddOpenedObject("team", "", a.cfgPath, TheConsole().localRoot, &dlgs);
   ASSERT_TRUE(Settle());
   std::string team = local->FindOpenedTeam(a.cfgPath);
   ASSERT_NE(team, "");
   EXPECT_NE(team, local->FindOpenedVM(a.path));
   EXPECT_EQ(local->FindOpenedTeam(a.path), "");
   EXPECT_EQ(local->FindOpenedVM(a.cfgPath), "");
   EXPECT_EQ(dlgs.Count(), 0u);
}

TEST_F(LocalHostWorld, PinnedObjectsSurviveASaveAndReloadUnpinnedOnesDoNot)
{
   std::unique_ptr<cui::LocalHost> local = NewLocal();
   std::vector<PinnableVM> vms;
   for (const char *n : {"keepA", "dropB", "keepC", "dropD", "keepE", "dropF"}) {
      vms.push_back(VM(local.get(), n));
   }
   /* Back to back: each add that finds the state busy waits and runs again. */
   for (PinnableVM &v : vms) {
      local->AddOpenedVM(&v, &dlgs);
   }
   ASSERT_TRUE(Settle());
   for (const PinnableVM &v : vms) {
      EXPECT_EQ(OpenedRowsOf(v.path).size(), 1u) << v.path;
   }
   /*
    * Removals back to back too: applying each rewrites the file, whose
    * reload renumbers the elements, so a waiting removal must search again
    * rather than mark the element it found first.
    */
   for (size_t i : {1, 3, 5}) {
      local->RemoveOpenedVM(&vms[i], &dlgs);
   }
   ASSERT_TRUE(Settle());

   /* A later start-up: the file read into a new database. */
   std::vector<OpenedRow> rows = RowsOfTheFile();
   for (size_t i = 0; i < vms.size(); i++) {
      int n = 0;
      for (const OpenedRow &r : rows) {
         if (r.path != vms[i].path) {
            continue;
         }
         n++;
         EXPECT_EQ(r.type, "vm");
         EXPECT_EQ(r.file, vms[i].cfgPath);
         EXPECT_EQ(r.dest, TheConsole().localRoot);
         EXPECT_TRUE(r.present);
      }
      EXPECT_EQ(n, i % 2 == 0 ? 1 : 0) << vms[i].path;
   }
}

TEST_F(LocalHostWorld, ReplacingTheListKeepsTheGivenOrderAndTheOtherHostsRecords)
{
   std::unique_ptr<cui::LocalHost> local = NewLocal();
   const std::string here = TheConsole().localRoot;
   auto object = [&](const char *name) {
      PinnableVM v = VM(local.get(), name);
      return cui::LocalHost::OpenedObject{"vm", v.path, v.cfgPath, here};
   };
   auto paths = [&](const std::vector<OpenedRow> &rows, const std::string &dest) {
      std::string out;
      for (const OpenedRow &r : rows) {
         if (r.present && r.dest == dest) {
            out += r.path + " ";
         }
      }
      return out;
   };
   /* No host named: every host's records go, those the other tests left too. */
   int cleared = 0;
   local->ReplaceOpenedObjects({}, "", [&cleared] { cleared++; });
   ASSERT_TRUE(Settle());
   EXPECT_EQ(cleared, 1);
   for (const OpenedRow &r : RowsOfTheFile()) {
      EXPECT_FALSE(r.present) << r.path;
   }
   /* One by one: adds back to back are applied in the order their waits end. */
   for (const char *n : {"orderA", "orderB", "orderC"}) {
      PinnableVM v = VM(local.get(), n);
      local->AddOpenedVM(&v, &dlgs);
      ASSERT_TRUE(Settle());
   }
   local->AddOpenedObject("vm", "/vm/#elsewhere/", "/vms/e.ryx", "/host2/#other/", &dlgs);
   ASSERT_TRUE(Settle());
   const std::string a = object("orderA").path, b = object("orderB").path, c = object("orderC").path;
   ASSERT_EQ(paths(RowsOfTheFile(), here), a + " " + b + " " + c + " ");

   const struct {
      std::vector<cui::LocalHost::OpenedObject> objects;
      std::string expected;
   } cases[] = {
      {{object("orderA"), object("orderC"), object("orderB")}, a + " " + c + " " + b + " "},
      {{object("orderC"), object("orderA")}, c + " " + a + " "},
      {{object("orderC"), object("orderA"), object("orderD")}, c + " " + a + " " + object("orderD").path + " "},
      {{}, ""},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(k.expected);
      int done = 0;
      local->ReplaceOpenedObjects(k.objects, here, [&done] { done++; });
      ASSERT_TRUE(Settle());
      EXPECT_EQ(done, 1);
      std::vector<OpenedRow> rows = RowsOfTheFile();
      EXPECT_EQ(paths(rows, here), k.expected);
      EXPECT_EQ(paths(rows, "/host2/#other/"), "/vm/#elsewhere/ ");
      EXPECT_EQ(paths(OpenedRows(TheConsole().ctx, "console"), here), k.expected);
   }

   /* The list as it stands: nothing is sent, and done runs at once. */
   int done = 0;
   local->ReplaceOpenedObjects({}, here, [&done] { done++; });
   EXPECT_EQ(done, 1);
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 0u);
   EXPECT_EQ(dlgs.Count(), 0u);
}

TEST_F(LocalHostWorld, AnAddNeverLandsOnAnElementTheListHolds)
{
   std::unique_ptr<cui::LocalHost> local = NewLocal();
   /* The elements the next array indices would name, already in the list. */
   std::string probe = TheConsole().ctx->NewArrayIndex("/user/prefState/req/#/");
   unsigned long next = strtoul(probe.substr(probe.rfind('#') + 1).c_str(), nullptr, 16);
   const std::string list = "/user/prefState/val/zeli/console/openedObj/";
   std::vector<std::string> held;
   for (unsigned long k = next + 1; k <= next + 8; k++) {
      char key[32];
      snprintf(key, sizeof key, "#%lx/", k);
      std::string path = "/vm/#held" + std::to_string(k) + "/";
      TheConsole().Set(list + key + "type/", "vm");
      TheConsole().Set(list + key + "path/", path);
      TheConsole().Set(list + key + "file/", "/vms/held.ryx");
      held.push_back(path);
   }
   PinnableVM v = VM(local.get(), "newcomer");
   local->AddOpenedVM(&v, &dlgs);
   ASSERT_TRUE(Settle());
   EXPECT_EQ(OpenedRowsOf(v.path).size(), 1u);
   for (const std::string &h : held) {
      EXPECT_EQ(OpenedRowsOf(h).size(), 1u) << h << " was overwritten";
   }
   for (const std::string &h : held) {
      PinnableVM gone{h, "", local.get()};
      local->RemoveOpenedVM(&gone, &dlgs);
   }
   ASSERT_TRUE(Settle());
}

TEST_F(LocalHostWorld, AClosedElementComesBackWhenPinnedAgain)
{
   std::unique_ptr<cui::LocalHost> local = NewLocal();
   PinnableVM v = VM(local.get(), "again");
   local->AddOpenedVM(&v, &dlgs);
   ASSERT_TRUE(Settle());
   std::string element = local->FindOpenedVM(v.path);
   ASSERT_NE(element, "");
   /* As a preference state that keeps closed elements until the next start-up has it. */
   TheConsole().Set(element + "present/", "0");
   local->AddOpenedVM(&v, &dlgs);
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 1u);
   ASSERT_TRUE(Settle());
   std::vector<OpenedRow> rows = OpenedRowsOf(v.path);
   ASSERT_EQ(rows.size(), 1u);
   EXPECT_TRUE(rows[0].present);
   /* And it stays through the next rewrite of the file. */
   PinnableVM other = VM(local.get(), "againOther");
   local->AddOpenedVM(&other, &dlgs);
   ASSERT_TRUE(Settle());
   rows = OpenedRowsOf(v.path);
   ASSERT_EQ(rows.size(), 1u);
   EXPECT_TRUE(rows[0].present);
}

TEST_F(LocalHostWorld, RemovalsThatFindNothingSendNothing)
{
   std::unique_ptr<cui::LocalHost> local = NewLocal();
   PinnableVM never = VM(local.get(), "neverPinned");
   local->RemoveOpenedVM(&never, &dlgs);
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 0u);

   /* Paths outside the preference state are ignored, a shorter one included. */
   for (const char *p : {"", "/", "/user/", "/user/prefState/", "/user/prefStat", "/vm/#1/present/",
                         "/host2/#1/openedObj/#1/"}) {
      EXPECT_NO_THROW(local->RemoveOpenedObject(p, &dlgs)) << p;
   }
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 0u);

   /* Teams of this system's team model are never valid: they have no file to pin. */
   cui::Team team(local.get(), "/vms/t.rytm", &dlgs, false);
   local->AddOpenedTeam(&team, &dlgs);
   local->RemoveOpenedTeam(&team, &dlgs);
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 0u);

}

TEST_F(LocalHostWorld, HelpAddressesTakeTheFirstMatch)
{
   cui::LocalHost host(TheConsole().ctx, "/host2/#1/");
   EXPECT_EQ(host.GetHelpURL("index", false), "http://help/first");
   EXPECT_EQ(host.GetHelpURL("support", false), "http://help/support");
   /* The tables of this system declare no second form: the main address, and no read of what is not there. */
   EXPECT_EQ(host.GetHelpURL("index", true), "http://help/first");
   EXPECT_EQ(log.Count("Failed to get"), 0) << log.Text();
   EXPECT_EQ("", host.GetHelpURL("noSuchTopic", false));

   std::unique_ptr<cui::LocalHost> local = NewLocal();
   struct {
      const char *name;
      int id;
   } topics[] = {{"support", 2}, {"contactSupport", 2}, {"cloning", 176}, {"deployment", 153}};
   for (const auto &t : topics) {
      OwnedText expected(URL_Get(t.id, FALSE));
      ASSERT_NE(expected.s, nullptr);
      EXPECT_EQ(local->GetHelpURL(t.name, false), expected.s) << t.name;
   }
}

}  // namespace

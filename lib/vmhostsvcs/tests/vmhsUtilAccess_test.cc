/*
 * Access, memory, tip, project and settings commands, and the preference
 * and hint requests: results, refusals, and what reaches the files.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "misc/util.h"
#include "tarnsecure/zirSecPolicy.h"
#include "user/msg.h"
#include "vmhsTestUtil.h"

namespace {

std::string
ReadFile(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

struct UtilAccessTest : vmhstest::VmhsFixture {
   std::string dir;   /* a fresh directory for the test's files */

   void SetUp() override
   {
      VmhsFixture::SetUp();
      dir = home + "/files";
      std::filesystem::create_directories(dir);
   }

   /* Posts, runs to the end, and gives the status ("done" or "error <code> <text>"). */
   std::string Run(const std::string &array, const std::string &op,
                   const std::vector<std::pair<std::string, std::string>> &in, std::string *e = nullptr)
   {
      std::string entry = PostCmd(array, op, in);
      EXPECT_TRUE(WaitStatus(entry)) << op;
      if (e != nullptr) {
         *e = entry;
      }
      std::string s = Get(entry + "status");
      if (s == "error") {
         s += " " + Get(entry + "status/error/errCode") + " " + Get(entry + "status/error/errMsg");
      }
      return s;
   }

   std::string Out(const std::string &entry, const std::string &op, const std::string &key)
   {
      return Get(entry + "op/" + op + "/" + key);
   }

   /* A VM configuration in dir with the given mode, managed by the instance. */
   std::string Managed(const std::string &name, mode_t mode)
   {
      std::string cfg = dir + "/" + name;
      std::ofstream(cfg) << "config.version = \"8\"\n";
      EXPECT_EQ(chmod(cfg.c_str(), mode), 0);
      char vmPath[TARN_PATH_SIZE];
      EXPECT_GE(VMHS_ManageVM(vmhs, cfg.c_str(), 0, 0, vmPath), 0) << cfg;
      return cfg;
   }

   /* Posts setVmAccess from a peer acting for user; the status as Run gives it. */
   std::string SetAccessAs(const std::string &user, const std::string &cfg, const char *priv)
   {
      vmhstest::Peer peer(this, user, { root + "util/access/" });
      std::string e = peer.PostCmd("util/access/cmd/", "setVmAccess",
                                   { { "in/cfgPath", cfg }, { "in/access/private", priv } });
      return e.empty() ? "refused" : peer.Status(e);
   }

   /* A per-user policy on the database that knows the VM of cfg. */
   ITarnSecPolicy *InstallPolicy(const std::string &cfg)
   {
      ITarnSecPolicy *sp = Zir_SPAlloc(db, NULL, NULL);
      EXPECT_NE(sp, nullptr);
      sp->AddRef(sp);
      EXPECT_EQ(Tarn_SetSecPolicy(db, sp), TARN_S_OK);
      sp->Release(sp);
      Zir_SPSetHostId(sp, root.c_str());
      char *canon = Util_GetCanonicalPath(cfg.c_str());
      EXPECT_NE(canon, nullptr);
      EXPECT_EQ(Zir_SPAddVM(sp, canon, "/vm/#1234", NULL, NULL), TARN_S_OK);
      free(canon);
      return sp;
   }
};

TEST(VmMaxMb, Table)
{
   struct {
      int32_t mem, pct, max;
   } cases[] = {
      { 1000, 50, 2000 },
      { 3000, 50, 3600 },
      { 999, 33, 3024 },
      { 1000, 0, 3600 },
      { 1000, -5, 3600 },
      /* M x 25 beyond 32 bits must not wrap into a small or negative size. */
      { INT32_MAX, 50, 3600 },
      { 100000000, 1000, 3600 },
      { 90000000, 999999, 3600 },
      { 100, 100, 100 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(VMHSUtilVmMaxMb(c.mem, c.pct), c.max) << c.mem << " " << c.pct;
   }
}

TEST_F(UtilAccessTest, GetVmMaxMbAndHasAdminPriv)
{
   std::string e;
   ASSERT_EQ(Run("util/memory/cmd/", "getVmMaxMb",
                 { { "in/hostMemForVms", "999" }, { "in/minVmMemPct", "33" } }, &e), "done");
   EXPECT_EQ(Out(e, "getVmMaxMb", "out/vmMaxMb"), "3024");
   ASSERT_EQ(Run("util/memory/cmd/", "getVmMaxMb",
                 { { "in/hostMemForVms", "2147483647" }, { "in/minVmMemPct", "50" } }, &e),
             "done");
   EXPECT_EQ(Out(e, "getVmMaxMb", "out/vmMaxMb"), "3600");

   ASSERT_EQ(Run("util/access/cmd/", "hasAdminPriv", {}, &e), "done");
   EXPECT_EQ(Out(e, "hasAdminPriv", "out/admin"), geteuid() == 0 ? "1" : "0");
}

TEST_F(UtilAccessTest, GetNextTipWrapsToTipZero)
{
   std::string msgs = dir + "/tips.qmsg";
   std::ofstream(msgs) << "tip.0 = \"First tip\"\ntip.6 = \"Sixth tip\"\ntip.7 = \"\"\n";
   ASSERT_TRUE(Msg_LoadMessageDictionary("en", msgs.c_str()));
   struct {
      const char *index, *next, *text;
   } cases[] = {
      { "5", "6", "Sixth tip" },
      { "6", "0", "First tip" },    /* tip.7 is empty */
      { "40", "0", "First tip" },   /* tip.41 does not exist */
      { "-1", "0", "First tip" },
   };
   for (const auto &c : cases) {
      std::string e;
      ASSERT_EQ(Run("util/tip/cmd/", "getNextTip", { { "in/index", c.index } }, &e), "done");
      EXPECT_EQ(Out(e, "getNextTip", "out/index"), c.next) << c.index;
      EXPECT_EQ(Out(e, "getNextTip", "out/text"), c.text) << c.index;
   }
   Msg_SetLocale(NULL, NULL);
}

TEST_F(UtilAccessTest, AccessWithoutPolicy)
{
   std::string cfg = dir + "/a.ryx";
   std::ofstream(cfg) << "config.version = \"8\"\n";
   std::string e;
   ASSERT_EQ(Run("util/access/cmd/", "getVmAccess", { { "in/cfgPath", cfg } }, &e), "done");
   EXPECT_EQ(Out(e, "getVmAccess", "out/access/private"), "0");

   EXPECT_EQ(Run("util/access/cmd/", "getVmAccess", { { "in/cfgPath", dir + "/no/such/a.ryx" } }),
             "error -6 Invalid argument");
   EXPECT_EQ(Run("util/access/cmd/", "getVmAccess", {}), "error -6 Invalid argument");
   /*
    * Changing access needs the requester, which a local command does not
    * name, and without a policy no requester can be told.
    */
   for (const char *priv : { "0", "1" }) {
      EXPECT_EQ(Run("util/access/cmd/", "setVmAccess",
                    { { "in/cfgPath", cfg }, { "in/access/private", priv } }),
                "error -6 Invalid argument");
   }
}

TEST_F(UtilAccessTest, PrivateUserReadAndClearedThroughThePolicy)
{
   std::string cfg = Managed("b.ryx", 0644);
   ITarnSecPolicy *sp = InstallPolicy(cfg);
   char *canon = Util_GetCanonicalPath(cfg.c_str());
   ASSERT_TRUE(Zir_SPSetVMPrivateUser(sp, canon, "alice"));

   std::string e;
   ASSERT_EQ(Run("util/access/cmd/", "getVmAccess", { { "in/cfgPath", cfg } }, &e), "done");
   EXPECT_EQ(Out(e, "getVmAccess", "out/access/private"), "1");

   /* The host's privileged user; the path as the client spelled it reaches the same VM. */
   std::string spelled = dir + "/./b.ryx";
   EXPECT_EQ(SetAccessAs("root", spelled, "0"), "done");
   char *user = Zir_SPGetVMPrivateUser(sp, canon);
   EXPECT_EQ(user, nullptr);
   free(user);
   ASSERT_EQ(Run("util/access/cmd/", "getVmAccess", { { "in/cfgPath", cfg } }, &e), "done");
   EXPECT_EQ(Out(e, "getVmAccess", "out/access/private"), "0");

   /* A refused request leaves the recorded user alone. */
   ASSERT_TRUE(Zir_SPSetVMPrivateUser(sp, canon, "alice"));
   EXPECT_EQ(Run("util/access/cmd/", "setVmAccess",
                 { { "in/cfgPath", cfg }, { "in/access/private", "1" } }),
             "error -6 Invalid argument");
   user = Zir_SPGetVMPrivateUser(sp, canon);
   EXPECT_STREQ(user, "alice");
   free(user);
   free(canon);
}

/*
 * Another user may change a VM's access only with the right to configure
 * it (here: write access to its file), and only for a VM the host manages.
 */
TEST_F(UtilAccessTest, SetVmAccessNeedsTheRightToConfigure)
{
   /* Other users reach the files through the test's directories. */
   ASSERT_EQ(chmod(home.c_str(), 0755), 0);
   ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
   std::string readable = Managed("r.ryx", 0644);
   std::string writable = Managed("w.ryx", 0666);
   std::string unmanaged = dir + "/u.ryx";
   std::ofstream(unmanaged) << "config.version = \"8\"\n";
   ITarnSecPolicy *sp = InstallPolicy(readable);
   for (const auto &vm : { std::make_pair(writable, "/vm/#1235"), std::make_pair(unmanaged, "/vm/#1236") }) {
      char *canon = Util_GetCanonicalPath(vm.first.c_str());
      EXPECT_EQ(Zir_SPAddVM(sp, canon, vm.second, NULL, NULL), TARN_S_OK);
      free(canon);
   }
   struct {
      std::string cfg;
      const char *before;   /* the private user first */
      const char *priv;
      std::string expected;
      const char *after;    /* the private user then */
   } cases[] = {
      /* Read access only: no right to configure. */
      { readable, nullptr, "1", std::string("error -37 ") + Tarn_GetErrorText(TARN_E_PERMISSION), nullptr },
      /* Someone else's private VM: no rights at all, so its privacy stays. */
      { writable, "alice", "0", std::string("error -37 ") + Tarn_GetErrorText(TARN_E_PERMISSION), "alice" },
      { unmanaged, nullptr, "1", "error -6 Invalid argument", nullptr },
      { writable, nullptr, "1", "done", "nobody" },
      { writable, "nobody", "0", "done", nullptr },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.cfg + " private=" + c.priv);
      char *canon = Util_GetCanonicalPath(c.cfg.c_str());
      ASSERT_TRUE(Zir_SPSetVMPrivateUser(sp, canon, c.before));
      EXPECT_EQ(SetAccessAs("nobody", c.cfg, c.priv), c.expected);
      char *user = Zir_SPGetVMPrivateUser(sp, canon);
      EXPECT_STREQ(user, c.after);
      free(user);
      free(canon);
   }
}

/* A failed createProj takes away what it made: directories, the project file, the policy. */
TEST_F(UtilAccessTest, FailedCreateProjLeavesNothing)
{
   std::string proj = dir + "/new/deeper/team.rytm";
   std::string e;
   EXPECT_EQ(Run("util/proj/cmd/", "createProj",
                 { { "in/file", proj }, { "in/createDir", "1" }, { "in/createContentsDir", "1" },
                   { "in/createObfuscationKey", "0" } }, &e),
             "error -1 createProj.invalidAppPolicy");
   EXPECT_FALSE(Out(e, "createProj", "in/projVal/projid").empty());
   EXPECT_FALSE(std::filesystem::exists(dir + "/new"));

   EXPECT_EQ(Run("util/proj/cmd/", "createProj", { { "in/file", "" } }),
             "error -1 createProj.invalidProjFile");

   /* Names beside the project stay below its directory. */
   struct {
      const char *key, *name;
   } bad[] = {
      { "in/projVal/app/policyFile", "/tmp/outside.rypol" },
      { "in/projVal/app/policyFile", "../outside.rypol" },
      { "in/projVal/app/prefFile", "sub/../../outside.rypref" },
      { "in/projVal/host/settingsFile", "/etc/outside.ryset" },
   };
   for (const auto &b : bad) {
      SCOPED_TRACE(b.name);
      std::vector<std::pair<std::string, std::string>> in = {
         { "in/file", dir + "/p/team.rytm" }, { "in/createDir", "1" },
         { "in/projVal/app/policyFile", "team.rypol" }, { "in/projVal/app/prefFile", "team.rypref" },
         { "in/projVal/host/settingsFile", "team.ryset" },
      };
      for (auto &kv : in) {
         if (kv.first == b.key) {
            kv.second = b.name;
         }
      }
      EXPECT_EQ(Run("util/proj/cmd/", "createProj", in), "error -6 Invalid argument");
      EXPECT_FALSE(std::filesystem::exists(dir + "/p"));
      EXPECT_FALSE(std::filesystem::exists(home + "/outside.rypol"));
   }
   EXPECT_FALSE(std::filesystem::exists("/tmp/outside.rypol"));
}

TEST_F(UtilAccessTest, CreateProjWithEveryFile)
{
   std::string proj = dir + "/team.rytm";
   std::string e;
   /* The settings carry the host's generation, as a client copies them from the host. */
   std::string gen = Get(root + "settingsState/val/generationNo");
   ASSERT_EQ(Run("util/proj/cmd/", "createProj",
                 { { "in/file", proj }, { "in/createDir", "0" }, { "in/createContentsDir", "0" },
                   { "in/createObfuscationKey", "1" },
                   { "in/projVal/host/settingsState/val/generationNo", gen },
                   { "in/projVal/app/policyFile", "team.rypol" },
                   { "in/projVal/app/prefFile", "team.rypref" },
                   { "in/projVal/host/settingsFile", "team.ryset" } }, &e),
             "done");
   std::string id = Out(e, "createProj", "in/projVal/projid");
   for (const char *f : { "/team.rytm", "/team.rypol" }) {
      EXPECT_NE(ReadFile(dir + f).find(id), std::string::npos) << f;
   }
   std::string policy = ReadFile(dir + "/team.rypol");
   EXPECT_NE(policy.find("configProtectKey"), std::string::npos) << policy;
   /* The project's own subtrees stay out of the project file. */
   EXPECT_EQ(ReadFile(proj).find("configProtectKey"), std::string::npos);
   EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/team.rypref"));
   EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/team.ryset"));
   EXPECT_FALSE(std::filesystem::exists(dir + "/Project contents"));

   /* Missing names are found only after the first files were written, which then go. */
   EXPECT_EQ(Run("util/proj/cmd/", "createProj",
                 { { "in/file", dir + "/t2.rytm" }, { "in/projVal/app/policyFile", "t2.rypol" } }),
             "error -1 createProj.invalidAppPrefs");
   EXPECT_FALSE(std::filesystem::exists(dir + "/t2.rypol"));
   EXPECT_FALSE(std::filesystem::exists(dir + "/t2.rytm"));
   /* An existing project file is the user's: a failure does not delete it. */
   EXPECT_EQ(Run("util/proj/cmd/", "createProj", { { "in/file", proj } }),
             "error -1 createProj.invalidAppPolicy");
   EXPECT_TRUE(std::filesystem::is_regular_file(proj));
}

/* A multi-user instance would write the files with its own rights: refused first. */
struct MultiUserUtilAccessTest : UtilAccessTest {
   uint32_t Flags() const override { return 0; }
};

TEST_F(MultiUserUtilAccessTest, CreateProjIsRefusedBeforeAnythingIsWritten)
{
   std::string proj = dir + "/new/team.rytm";
   EXPECT_EQ(Run("util/proj/cmd/", "createProj",
                 { { "in/file", proj }, { "in/createDir", "1" }, { "in/createContentsDir", "1" },
                   { "in/projVal/app/policyFile", "team.rypol" },
                   { "in/projVal/app/prefFile", "team.rypref" },
                   { "in/projVal/host/settingsFile", "team.ryset" } }),
             std::string("error -37 ") + Tarn_GetErrorText(TARN_E_PERMISSION));
   EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
}

/* The client's side of a state request: a new element of req/#, its values, then "new". */
struct StateReq {
   vmhstest::VmhsFixture *f;
   std::string req;

   StateReq(vmhstest::VmhsFixture *fx, const std::string &state,
            const std::vector<std::pair<std::string, std::string>> &vals, std::string target = "")
      : f(fx)
   {
      char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_SetCurrentPath(f->client, "/"), TARN_S_OK);
      EXPECT_EQ(Tarn_NewArrayIndex(f->client, (state + "req/#").c_str(), idx), TARN_S_OK);
      EXPECT_EQ(Tarn_GetAbsPath(f->client, idx, abs), TARN_S_OK);
      req = abs;
      if (req.back() != '/') {
         req += "/";
      }
      EXPECT_EQ(Tarn_BeginTransaction(f->client), TARN_S_OK);
      EXPECT_EQ(Tarn_SetBool(f->client, (req + "allowCancel").c_str(), FALSE), TARN_S_OK);
      for (const auto &v : vals) {
         EXPECT_EQ(Tarn_Set(f->client, (req + "val/" + v.first).c_str(), v.second.c_str()),
                   TARN_S_OK) << v.first;
      }
      EXPECT_EQ(Tarn_EndTransaction(f->client, TRUE), TARN_S_OK);
      EXPECT_EQ(Tarn_Set(f->client, (state + "new").c_str(),
                         (target.empty() ? req : target).c_str()), TARN_S_OK) << target;
   }
};

TEST_F(UtilAccessTest, PreferenceAndHintRequestsWriteAndReload)
{
   struct {
      const char *state, *key, *value, *fileKey;
   } cases[] = {
      { "/user/prefState/", "mks/grabOnMouseClick", "0", "pref.grabOnMouseClick" },
      { "/user/hintsState/", "hideAll", "1", "hints.hideAll" },
   };
   std::string prefs = home + "/.qarsen/preferences";
   for (const auto &c : cases) {
      SCOPED_TRACE(c.state);
      StateReq r(this, c.state, { { c.key, c.value } });
      ASSERT_TRUE(RunUntil([&] { return Get(r.req + "status") == "done"; }))
         << Get(r.req + "status") << " " << Get(r.req + "status/error/text");
      EXPECT_NE(Tarn_IsSet(client, (std::string(c.state) + "new").c_str()), TARN_S_OK);
      EXPECT_NE(ReadFile(prefs).find(c.fileKey), std::string::npos) << ReadFile(prefs);
      EXPECT_EQ(Get(std::string(c.state) + "val/" + c.key), c.value);
   }
}

/*
 * "new" naming no request of its state is dropped and released (the
 * database itself refuses references outside the state's req/#).
 */
TEST_F(UtilAccessTest, StateRequestThatIsNotThereIsReleased)
{
   StateReq first(this, "/user/prefState/", {});
   ASSERT_TRUE(RunUntil([&] { return Get(first.req + "status") == "done"; }));
   std::string prefs = home + "/.qarsen/preferences";
   std::string before = ReadFile(prefs);

   for (const char *state : { "/user/prefState/", "/user/hintsState/" }) {
      SCOPED_TRACE(state);
      std::string missing = std::string(state) + "req/#77/";
      ASSERT_EQ(Tarn_Set(client, (std::string(state) + "new").c_str(), missing.c_str()),
                TARN_S_OK);
      ASSERT_TRUE(RunUntil([&] {
         return Tarn_IsSet(client, (std::string(state) + "new").c_str()) != TARN_S_OK;
      }));
      EXPECT_NE(Tarn_IsSet(client, (missing + "status").c_str()), TARN_S_OK);
   }
   EXPECT_EQ(ReadFile(prefs), before);

   /* The watch goes on serving. */
   StateReq next(this, "/user/hintsState/", { { "hideAll", "1" } });
   ASSERT_TRUE(RunUntil([&] { return Get(next.req + "status") == "done"; }));
}

}  // namespace

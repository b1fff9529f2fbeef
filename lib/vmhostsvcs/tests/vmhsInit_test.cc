/*
 * The instance's start-up and its small operations: what a single-user,
 * multi-user and daemon instance publish and load, the security policy
 * file, identity checks and connecting to a VM through the authentication
 * daemon.  (The VM-process argument limit is checked with the command
 * framework's tests.)
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "connect/cnx.h"
#include "tarn/tarnCnx.h"
#include "tarnpoll/tarnpoll.h"
#include "user/log.h"
#include "uuid/uuid.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhostsvcs/vmhsVMInt.h"

namespace {

long NoSmbios(void *, const char *, uint64_t, void *, size_t) { return -1; }

/* Instances started by each test on a fresh database, with a fresh HOME. */
struct InitTest : ::testing::Test {
   peers::TempDir tmp;
   std::string savedHome;
   TarnDb *db = nullptr;
   ITarnPoll *poll = nullptr;
   TarnCtx *client = nullptr;
   VMHS *vmhs = nullptr;
   std::string root;

   void SetUp() override
   {
      Log_SetQuietWarnings(getenv("VMHS_TEST_VERBOSE") == nullptr);
      savedHome = getenv("HOME");
      ASSERT_EQ(mkdir((tmp / "home").c_str(), 0700), 0);
      setenv("HOME", (tmp / "home").c_str(), 1);
      UUID_SetSmbiosReader(NoSmbios, nullptr);
      Open();
   }

   void TearDown() override
   {
      Close();
      UUID_SetSmbiosReader(nullptr, nullptr);
      setenv("HOME", savedHome.c_str(), 1);
      Log_SetQuietWarnings(FALSE);
   }

   void Open()
   {
      ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
      poll = TarnPollPlain_Create();
      ASSERT_EQ(Tarn_AllocCtx(db, &client), TARN_S_OK);
   }

   void Close()
   {
      VMHS_Exit(vmhs);
      vmhs = nullptr;
      Tarn_FreeCtx(client);
      Pump();
      poll->Release(poll);
      EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
   }

   /* Another instance on a database of its own. */
   void Reopen()
   {
      Close();
      Open();
   }

   void Pump()
   {
      while (TarnPollPlain_RunOnce(poll, 0) > 0) {
      }
   }

   bool RunUntil(const std::function<bool()> &done, int timeoutMs = 10000)
   {
      int64_t end = peers::NowMs() + timeoutMs;
      while (!done()) {
         if (peers::NowMs() > end) {
            return false;
         }
         TarnPollPlain_RunOnce(poll, 10);
      }
      return true;
   }

   void Write(const std::string &path, const std::string &text)
   {
      mkdir((tmp / "home/.qarsen").c_str(), 0755);
      std::ofstream(path) << text;
   }

   /* The host configuration is the home's ~/.qarsen/config. */
   TarnRet Start(uint32_t flags, const std::string &config = "", char **errText = nullptr,
                 const char *user = nullptr)
   {
      if (!config.empty()) {
         Write(tmp / "home/.qarsen/config", config);
      }
      TarnRet r = VMHS_Init(db, poll, NULL, user, flags, &vmhs, errText);
      if (r == TARN_S_OK) {
         char buf[TARN_PATH_SIZE];
         EXPECT_EQ(VMHS_GetRootPath(vmhs, buf), TARN_S_OK);
         root = buf;
      } else {
         EXPECT_EQ(vmhs, nullptr);
      }
      return r;
   }

   std::string Get(const std::string &path)
   {
      char buf[4096] = "";
      TarnRet r = Tarn_Get(client, path.c_str(), buf, sizeof buf);
      return r >= 0 ? std::string(buf) : "<" + std::to_string(r) + ">";
   }

   bool IsSet(const std::string &path) { return Tarn_IsSet(client, path.c_str()) == TARN_S_OK; }

   /* A single-user instance whose policy file lets alice write below /vm/. */
   TarnRet StartWithPolicy()
   {
      std::string policy = tmp / "policy";
      std::ofstream(policy) << "admins = \"U:alice\"\nvms = \"/vm/\"\nallow = \"admins, vms, W\"\n";
      return Start(VMHS_FLAG_SINGLE_USER, "secpolicy.fileName = \"" + policy + "\"\n");
   }

   /* A new entry of a command array below the root, with its op written; its path. */
   std::string Post(const std::string &array, const std::string &op)
   {
      char idx[TARN_PATH_SIZE], entry[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
      EXPECT_EQ(Tarn_NewArrayIndex(client, (root + array + "##").c_str(), idx), TARN_S_OK);
      EXPECT_EQ(Tarn_GetAbsPath(client, idx, entry), TARN_S_OK);
      std::string e = std::string(entry) + (entry[strlen(entry) - 1] == '/' ? "" : "/");
      EXPECT_EQ(Tarn_Set(client, (e + "op").c_str(), op.c_str()), TARN_S_OK);
      return e;
   }

   bool IsDir(const std::string &path)
   {
      struct stat st;
      return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
   }

   void ExpectCaps(bool singleUser)
   {
      EXPECT_EQ(Get("/appdata/Qarsen/VMHS/singleUser"), singleUser ? "1" : "0");
      for (const char *cap : { "editSettings", "newVM", "snapshot", "remoteCDROM",
                               "defaultCDROMRaw", "deleteVM" }) {
         EXPECT_EQ(Get(root + "remoteCaps/" + cap), "1") << cap;
      }
   }
};

TEST_F(InitTest, SingleUserPublishesCapsAndDefaultFolder)
{
   ASSERT_EQ(Start(VMHS_FLAG_SINGLE_USER), TARN_S_OK);
   ExpectCaps(true);
   std::string folder = tmp / "home/qarsen";
   EXPECT_EQ(Get("/user/prefState/val/zeli/defaultVMPath"), "default");
   EXPECT_EQ(Get("/user/prefState/val/zeli/defaultVMPath/default"), folder);
   EXPECT_TRUE(IsDir(folder));
   EXPECT_TRUE(IsDir(tmp / "home/.qarsen"));
   EXPECT_EQ(Tarn_IsValidSchemaPath(client, "/proj/#a/"), TARN_S_OK);
   EXPECT_EQ(Tarn_IsValidSchemaPath(client, "/hotfix/#a/"), TARN_S_OK);

   EXPECT_EQ(vmhs->launcher, VMHSLaunchVM);
   EXPECT_NE(vmhs->cmdMod, nullptr);
   EXPECT_EQ(vmhs->maxWorkers, 10);
   EXPECT_GE(vmhs->wakeFd, 0);
   EXPECT_STREQ(vmhs->userRoot, "/user/");
   EXPECT_STREQ(vmhs->appdataRoot, "/appdata/");
   char *id = VMHS_GetHostId(vmhs);
   ASSERT_NE(id, nullptr);
   EXPECT_STREQ(id, vmhs->hostId);
   EXPECT_NE(id, vmhs->hostId);
   free(id);
   EXPECT_EQ(VMHS_GetLastErrorMsg(vmhs), nullptr);
   EXPECT_EQ(VMHS_HotFixOp(vmhs, "/hotfix/#1/", "apply"), -1);
   /* The populations run again on demand. */
   EXPECT_EQ(VMHS_PopulateHostInfo(vmhs), TARN_S_OK);
   EXPECT_EQ(VMHS_PopulateSetup(vmhs), TARN_S_OK);
}

/*
 * The schema declared ahead on a thread of its own is the one the start
 * needs; the daemon's leaves out the team and hot-fix trees.
 */
TEST_F(InitTest, SchemaDeclaredAheadServesTheStart)
{
   TarnRet declared = TARN_E_FAIL;
   std::thread([&] { declared = VMHS_DeclareSchema(db, VMHS_FLAG_SINGLE_USER); }).join();
   ASSERT_EQ(declared, TARN_S_OK);
   EXPECT_EQ(Tarn_IsValidSchemaPath(client, "/hotfix/#a/"), TARN_S_OK);
   ASSERT_EQ(Start(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_SCHEMA_DECLARED), TARN_S_OK);
   ExpectCaps(true);
   EXPECT_EQ(Get("/user/prefState/val/zeli/defaultVMPath"), "default");

   Reopen();
   ASSERT_EQ(VMHS_DeclareSchema(db, VMHS_FLAG_DAEMON), TARN_S_OK);
   EXPECT_NE(Tarn_IsValidSchemaPath(client, "/proj/#a/"), TARN_S_OK);
   EXPECT_EQ(Tarn_IsValidSchemaPath(client, "/appdata/Qarsen/vmhs/vm/#a/"), TARN_S_OK);
   ASSERT_EQ(Start(VMHS_FLAG_DAEMON | VMHS_FLAG_SCHEMA_DECLARED), TARN_S_OK);
   ExpectCaps(false);
   EXPECT_EQ(VMHS_DeclareSchema(nullptr, 0), TARN_E_INVALID_POINTER);
}

/* A preference naming a folder keeps it (and makes it). */
TEST_F(InitTest, AFolderPreferenceIsKept)
{
   std::string folder = tmp / "home/my vms";
   Write(tmp / "home/.qarsen/preferences", "prefryx.defaultVMPath = \"" + folder + "\"\n");
   ASSERT_EQ(Start(VMHS_FLAG_SINGLE_USER), TARN_S_OK);
   EXPECT_EQ(Get("/user/prefState/val/zeli/defaultVMPath"), "path");
   EXPECT_EQ(Get("/user/prefState/val/zeli/defaultVMPath/path"), folder);
   EXPECT_TRUE(IsDir(folder));
   EXPECT_FALSE(IsDir(tmp / "home/qarsen"));
}

/* A user file that does not load stops start-up with its text. */
TEST_F(InitTest, UnreadablePreferencesFailWithTheirText)
{
   Write(tmp / "home/.qarsen/preferences", "pref.autoFit = \"TRUE\"\nnot an assignment\n");
   char *err = nullptr;
   EXPECT_EQ(Start(VMHS_FLAG_SINGLE_USER, "", &err), TARN_E_MESSAGE);
   ASSERT_NE(err, nullptr);
   EXPECT_NE(std::string(err).find("line 2"), std::string::npos) << err;
   free(err);
}

/* A home that cannot hold "~/.qarsen" costs a warning, not the start. */
TEST_F(InitTest, UserFolderThatCannotBeMadeOnlyWarns)
{
   std::ofstream(tmp / "file") << "x";
   setenv("HOME", (tmp / "file").c_str(), 1);
   ASSERT_EQ(Start(VMHS_FLAG_SINGLE_USER), TARN_S_OK);
   ExpectCaps(true);
   EXPECT_EQ(Get("/user/prefState/val/zeli/defaultVMPath/default"), tmp / "file/qarsen");
}

/* Daemon mode: no user folder, files, team or hot-fix trees, file commands; still the caps. */
TEST_F(InitTest, DaemonModeServesNoUserState)
{
   ASSERT_EQ(Start(VMHS_FLAG_DAEMON), TARN_S_OK);
   EXPECT_FALSE(IsDir(tmp / "home/.qarsen"));
   Reopen();
   Write(tmp / "home/.qarsen/preferences", "prefryx.defaultVMPath = \"/vms\"\n");
   ASSERT_EQ(Start(VMHS_FLAG_DAEMON), TARN_S_OK);
   ExpectCaps(false);
   EXPECT_FALSE(IsSet("/user/prefState/val/zeli/defaultVMPath"));
   EXPECT_FALSE(IsSet(root + "info/"));
   EXPECT_EQ(vmhs->hostDevs, nullptr);
   EXPECT_NE(Tarn_IsValidSchemaPath(client, "/proj/#a/"), TARN_S_OK);
   EXPECT_NE(Tarn_IsValidSchemaPath(client, "/hotfix/#a/"), TARN_S_OK);
   EXPECT_EQ(Tarn_IsValidSchemaPath(client, "/appdata/Qarsen/vmhs/vm/#a/"), TARN_S_OK);

   /* A file command gets no answer; a util command does. */
   std::string file = Post("util/file/cmd/", "ls");
   std::string printer = Post("util/printer/cmd/", "enumPrinters");
   ASSERT_TRUE(RunUntil([&] { return Get(printer + "status") == "error"; }));
   Pump();
   EXPECT_EQ(Get(file + "status"), "");
}

TEST_F(InitTest, MultiUserWritesNoPreferenceFolder)
{
   ASSERT_EQ(Start(0), TARN_S_OK);
   ExpectCaps(false);
   EXPECT_FALSE(IsSet("/user/prefState/val/zeli/defaultVMPath/default"));
   EXPECT_FALSE(IsDir(tmp / "home/qarsen"));
   /* The host settings have no default folder on this platform. */
   EXPECT_FALSE(IsSet(root + "settingsState/val/defaultVMPath"));
}

TEST_F(InitTest, PolicyFileFillsTheAccessTree)
{
   ASSERT_EQ(StartWithPolicy(), TARN_S_OK);
   EXPECT_NE(Tarn_GetSecPolicy(db), nullptr);
   EXPECT_EQ(Get("/access/rules/#admins/#vms/access"), "W");
   std::vector<std::string> groups;
   char at[TARN_PATH_SIZE] = "/access/secgroups/#/";
   char next[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_SetCurrentPath(client, "/"), TARN_S_OK);
   while (Tarn_GetNextSibling(client, at, next) == TARN_S_OK) {
      strcpy(at, next);
      groups.push_back(Get(std::string(at) + "group") + "=" + Get(std::string(at) + "rule"));
   }
   std::sort(groups.begin(), groups.end());
   EXPECT_EQ(groups, (std::vector<std::string>{ "admins=U:alice", "vms=/vm/" }));
}

/*
 * One database takes one policy: a second instance that names a policy file
 * fails with a text saying so, and the first keeps its policy and serves on.
 */
TEST_F(InitTest, SecondInstanceWithAPolicyIsRefused)
{
   ASSERT_EQ(StartWithPolicy(), TARN_S_OK);
   ITarnSecPolicy *first = Tarn_GetSecPolicy(db);
   ASSERT_NE(first, nullptr);

   VMHS *second = nullptr;
   char *err = nullptr;
   EXPECT_EQ(VMHS_Init(db, poll, NULL, NULL, VMHS_FLAG_SINGLE_USER, &second, &err),
             TARN_E_MESSAGE);
   EXPECT_EQ(second, nullptr);
   ASSERT_NE(err, nullptr);
   EXPECT_NE(std::string(err).find("already has a security policy"), std::string::npos) << err;
   free(err);

   EXPECT_EQ(Tarn_GetSecPolicy(db), first);
   EXPECT_EQ(Get("/access/rules/#admins/#vms/access"), "W");
   std::string printer = Post("util/printer/cmd/", "enumPrinters");
   EXPECT_TRUE(RunUntil([&] {
      std::string st = Get(printer + "status");
      return st == "done" || st == "error";
   }));
}

TEST_F(InitTest, PolicyFailuresStopStartUp)
{
   /* Named but unreadable. */
   EXPECT_EQ(Start(VMHS_FLAG_SINGLE_USER, "secpolicy.fileName = \"" + tmp / "none" + "\"\n"),
             TARN_E_FAIL);

   /* SELinux without a policy file: an error text, not a stop. */
   unlink((tmp / "home/.qarsen/config").c_str());
   Reopen();
   char *err = nullptr;
   EXPECT_EQ(Start(VMHS_FLAG_SINGLE_USER | VMHS_FLAG_SELINUX, "", &err), TARN_E_MESSAGE);
   ASSERT_NE(err, nullptr);
   EXPECT_NE(std::string(err).find("we need a security file on SELinux"), std::string::npos);
   free(err);

   /* Without SELinux no file means no policy. */
   Reopen();
   ASSERT_EQ(Start(VMHS_FLAG_SINGLE_USER), TARN_S_OK);
   EXPECT_EQ(Tarn_GetSecPolicy(db), nullptr);
}

TEST_F(InitTest, RootPathNeedsARoot)
{
   ASSERT_EQ(Start(VMHS_FLAG_SINGLE_USER), TARN_S_OK);
   char buf[TARN_PATH_SIZE];
   char *saved = vmhs->rootPath;
   vmhs->rootPath = NULL;
   EXPECT_EQ(VMHS_GetRootPath(vmhs, buf), TARN_E_INVALID_POINTER);
   vmhs->rootPath = saved;
}

/* Work for a configuration another user owns is refused on a multi-user instance. */
TEST_F(InitTest, ImpersonationServesOnlyTheOwnUser)
{
   std::string own = tmp / "own.ryx";
   std::ofstream(own) << "config.version = \"8\"\n";
   std::string other = tmp / "other.ryx";
   std::ofstream(other) << "config.version = \"8\"\n";
   bool haveOther = geteuid() == 0 ? chown(other.c_str(), 65534, 65534) == 0 : true;
   if (geteuid() != 0) {
      other = "/";   /* owned by root */
   }
   ASSERT_TRUE(haveOther);

   ASSERT_EQ(Start(0), TARN_S_OK);
   EXPECT_TRUE(VMHSImpersonate(vmhs, own.c_str()));
   VMHSUnimpersonate(vmhs);
   EXPECT_FALSE(VMHSImpersonate(vmhs, other.c_str()));
   EXPECT_FALSE(VMHSImpersonate(vmhs, (tmp / "missing.ryx").c_str()));
   Reopen();

   ASSERT_EQ(Start(VMHS_FLAG_SINGLE_USER), TARN_S_OK);
   EXPECT_TRUE(VMHSImpersonate(vmhs, other.c_str()));
   VMHSUnimpersonate(vmhs);
}

/* The local authentication daemon is the stand-in, started per connection. */
struct AuthdTest : InitTest {
   void SetUp() override
   {
      InitTest::SetUp();
      Cnx_SetAuthdPath(peers::StubPath().c_str());
   }
   void TearDown() override
   {
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
      InitTest::TearDown();
   }
   static void Opts(const std::vector<std::string> &o)
   {
      std::string s;
      for (const std::string &x : o) {
         s += x + "\x1f";
      }
      setenv("QARSEN_AUTHD_STUB_OPTS", s.c_str(), 1);
   }
};

TEST_F(AuthdTest, ConnectsToTheVMService)
{
   std::string cfg = tmp / "vm.ryx";
   Opts({ "--record", tmp / "rec", "--serve",
          cfg + " ryx-tarn=" + peers::BinDir() + "/tests/peers/authdStubServer" });
   ASSERT_EQ(Start(VMHS_FLAG_SINGLE_USER), TARN_S_OK);
   ITarnPipe *pipe = nullptr;
   TarnRet r = VMHS_ConnectVMThroughAuthd(vmhs, cfg.c_str(), &pipe);
   std::string rec = peers::ReadFile(tmp / "rec");
   EXPECT_NE(rec.find("CONNECT " + cfg + " ryx-tarn"), std::string::npos) << rec;
   const char *err = VMHS_GetLastErrorMsg(vmhs);
   if (r == TARN_E_MESSAGE && err != nullptr && strstr(err, "Not logged in") != nullptr) {
      GTEST_SKIP() << "the daemon stand-in does not serve a local caller without credentials";
   }
   ASSERT_EQ(r, TARN_S_OK) << (VMHS_GetLastErrorMsg(vmhs) ? VMHS_GetLastErrorMsg(vmhs) : "");
   ASSERT_NE(pipe, nullptr);

   /* A Tarn connection over the pipe reaches the service's database. */
   char cnx[TARN_PATH_SIZE];
   TarnRet added = Tarn_AddConnection(db, TARN_CNX_SUB, pipe, poll, cnx);
   pipe->Release(pipe);
   ASSERT_EQ(added, TARN_S_OK);
   ASSERT_EQ(TarnCnx_Subscribe(db, cnx, "/host2/#1/", "/host2/#1/"), TARN_S_OK);
   EXPECT_TRUE(RunUntil([&] { return Get("/host2/#1/info/hostname") == "host1"; }));
   EXPECT_EQ(Tarn_RemoveConnection(db, cnx), TARN_S_OK);
}

TEST_F(AuthdTest, RefusedConnectionGivesTheDaemonsText)
{
   Opts({ "--reply", "CONNECT=550 No such VM here" });
   ASSERT_EQ(Start(VMHS_FLAG_SINGLE_USER), TARN_S_OK);
   ITarnPipe *pipe = nullptr;
   EXPECT_EQ(VMHS_ConnectVMThroughAuthd(vmhs, (tmp / "vm.ryx").c_str(), &pipe), TARN_E_MESSAGE);
   EXPECT_EQ(pipe, nullptr);
   ASSERT_NE(VMHS_GetLastErrorMsg(vmhs), nullptr);
   EXPECT_NE(std::string(VMHS_GetLastErrorMsg(vmhs)).find("No such VM here"), std::string::npos)
      << VMHS_GetLastErrorMsg(vmhs);
   EXPECT_EQ(VMHS_ConnectVMThroughAuthd(vmhs, "", &pipe), TARN_E_INVALID_ARG);
}

}  // namespace

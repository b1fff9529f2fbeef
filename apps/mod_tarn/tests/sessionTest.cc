/*
 * Web sessions in the shared database.  The sessions' server is the
 * persistent child (ModTarn_Main, forked over the shared database) against
 * the server daemon's Tarn service stand-in with an account table; the test
 * process plays a request child, and a second request child is forked
 * where two processes matter.  The sessions' clock is the test's, shared
 * by both processes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "connect/cnx.h"
#include "dict/preference.h"
#include "mempool/mempool.h"
#include "misc/commonState.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/modTarnMain.h"
#include "mod_tarn/session.h"
#include "mod_tarn/sharedArea.h"
#include "poll/poll.h"
#include "sync/sync.h"
#include "tarn/tarnCnxInt.h"
#include "tarn/tarnDb.h"
#include "tarn/tarnInt.h"
#include "tarnsecure/zirSecPolicy.h"
#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/support/webServerLog.h"
#include "sharedDbRoot.h"

namespace {

const int32_t kMapSize = 4 * 1024 * 1024;
const char kScrambleKey[] = "QwErTyUiOpAs";
const int64_t kStart = 1700000000;

int64_t *sharedNow;
int64_t SharedClock() { return __atomic_load_n(sharedNow, __ATOMIC_SEQ_CST); }
void Advance(int64_t s) { __atomic_add_fetch(sharedNow, s, __ATOMIC_SEQ_CST); }

std::string
Take(char *s)
{
   std::string r = s != nullptr ? s : "";
   free(s);
   return r;
}

/* Waits for cond, looking every few milliseconds, at most limitMs. */
bool
WaitFor(const std::function<bool()> &cond, int limitMs = 4000)
{
   for (int waited = 0; waited < limitMs; waited += 5) {
      if (cond()) {
         return true;
      }
      struct timespec t = { 0, 5 * 1000 * 1000 };
      nanosleep(&t, nullptr);
   }
   return cond();
}

using modtarntest::LogCount;

/* Whether a call of another process waits for its connection's home. */
bool
CallHandedOver(TarnDb *db)
{
   TarnDbLock(db);
   Rbtree cnxs;
   TarnInitTree(&cnxs, &db->mp, db->_db->cnxsH, NULL);
   bool waiting = false;
   for (RbtNode *n = RBT_First(&cnxs); n != NULL && !waiting; n = RBT_Next(&cnxs, n)) {
      TarnCnx *rec = MEMPOOL_H2P(&db->mp, TarnCnx, n->val);
      waiting = __atomic_load_n(&rec->rpcPending, __ATOMIC_SEQ_CST) == 1;
   }
   TarnDbUnlock(db);
   return waiting;
}

/* The shared database, the area, the policy and this process's sessions. */
class SessionDb : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(shared.Make(kMapSize));
      root = shared.root;
      dir = shared.dir;
      ASSERT_TRUE(shared.WriteScrambleKey(kScrambleKey));
      void *m = mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                     -1, 0);
      ASSERT_NE(m, MAP_FAILED);
      sharedNow = (int64_t *)m;
      *sharedNow = kStart;
      ModTarnSessionSetClock(SharedClock);
      ASSERT_TRUE(ModTarnInstallSecPolicy(MMDB_GetDB(), dir));
      ASSERT_TRUE(SharedAreaInit(dir));
      ASSERT_EQ(Tarn_AllocCtx(MMDB_GetDB(), &plain), TARN_S_OK);
   }

   void TearDown() override
   {
      ModTarnSession_Exit();
      StopServer();
      if (plain != nullptr) {
         Tarn_FreeCtx(plain);
      }
      SharedAreaExit();
      ModTarnSessionSetClock(nullptr);
      if (sharedNow != nullptr) {
         munmap(sharedNow, sizeof(int64_t));
         sharedNow = nullptr;
      }
      shared.Remove();
   }

   virtual void StopServer() {}

   int32_t Stored()
   {
      int32_t n = 0;
      if (Tarn_GetArraySize(plain, "/sessionMgr/sessions/#", &n) < 0) {
         n = 0;
      }
      return n;
   }

   int LocksInUse()
   {
      int n = 0;
      for (int i = 1; i < SHARED_AREA_NUM_LOCKS; i++) {
         n += sharedArea->locks[i].inUse != 0;
      }
      return n;
   }

   modtarntest::SharedDbRoot shared;
   std::string root;
   char *dir = nullptr;
   TarnCtx *plain = nullptr;
};

/* With the persistent child serving the stand-in's sessions. */
class WebSessions : public SessionDb {
protected:
   void SetUp() override
   {
      SessionDb::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      modtarntest::Serve(ServeArgs());
      fflush(nullptr);
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
         _exit(ModTarn_Main(dir));
      }
      ASSERT_TRUE(ModTarnSession_Init(MMDB_GetDB(), dir));
      /* The last tree of the sequence is mounted: the policy follows the server from here. */
      ASSERT_TRUE(WaitFor([&] {
         char v[32];
         return Tarn_Get(plain, "/ziriviro/info/version", v, sizeof v) >= 0;
      })) << "the persistent child never mounted the server's trees";
   }

   virtual std::vector<std::string> ServeArgs()
   {
      return { "--account", "alice:secret", "--account", "bob:", "--munge-key", kScrambleKey,
               "--vms", "1", "--register" };
   }

   void StopServer() override
   {
      if (child <= 0) {
         return;
      }
      (void)Tarn_SetBool(plain, MODTARN_SHUTDOWN_PATH, TRUE);
      int status = 0;
      if (!WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; })) {
         kill(child, SIGKILL);
         waitpid(child, &status, 0);
         ADD_FAILURE() << "the persistent child did not end";
      }
      child = -1;
   }

   /* The session's user context may act once the policy mirrors the session. */
   static bool PolicyKnows(const std::string &id)
   {
      return WaitFor([&] {
         TarnCtx *u = ModTarnSession_GetTempContext(id.c_str());
         char v[64];
         bool ok = u != nullptr && Tarn_Get(u, "/host2/#_wbc/productinfo/id", v, sizeof v) >= 0;
         Tarn_FreeCtx(u);
         return ok;
      });
   }

   pid_t child = -1;
};

/* Logins that wait a short time. */
class ShortLoginWait : public WebSessions {
protected:
   virtual int WaitMs() const { return 200; }
   void SetUp() override
   {
      WebSessions::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      /* This process's settings only: the persistent child is running already. */
      ASSERT_TRUE(prefs.made);
      const char *h = getenv("HOME");
      home = h != nullptr ? h : "";
      setenv("HOME", prefs.path.c_str(), 1);
      SetLoginWait(WaitMs());
   }
   /* The wait of the logins from here on. */
   void SetLoginWait(int ms)
   {
      Preference_Exit();
      std::ofstream(prefs.path + "/config") << MODTARN_LOGIN_WAIT_MS_PREF " = \"" << ms << "\"\n";
      Preference_SetHostDefaultsFile((prefs.path + "/config").c_str());
      Preference_IDontWantPoll();
      ASSERT_TRUE(Preference_Init());
   }
   void TearDown() override
   {
      Preference_Exit();
      Preference_SetHostDefaultsFile(nullptr);
      if (!home.empty()) {
         setenv("HOME", home.c_str(), 1);
      }
      WebSessions::TearDown();
   }
   peers::TempDir prefs;
   std::string home;
};

/* A server daemon that takes the login commands and never answers them. */
class HungLogins : public ShortLoginWait {
protected:
   std::vector<std::string> ServeArgs() override
   {
      return { "--account", "alice:secret", "--munge-key", kScrambleKey, "--session-never" };
   }
};

/* Logins that wait long enough for a loaded machine, and no longer. */
class PersistentChildStalls : public ShortLoginWait {
protected:
   static constexpr int kWaitMs = 1000;
   static constexpr int kLongWaitMs = 30000;
   int WaitMs() const override { return kWaitMs; }
};

}  // namespace

TEST_F(SessionDb, MalformedIdentifiersAreRefused)
{
   ASSERT_TRUE(ModTarnSession_Init(MMDB_GetDB(), dir));
   const struct {
      const char *id;
      const char *logged;
   } cases[] = {
      /* The key part is logged only as its length, the rest escaped. */
      { "nocolon", "Invalid session key (1) <[7 characters]>." },
      { "", "Invalid session key (1) <[0 characters]>." },
      { "one:colon", "Invalid session key (2) <[3 characters]:colon>." },
      { "alice1:1700000000:4294967295", nullptr },   /* well formed, no such session */
      { "a\x1b]0;x\r\n:\r\n[error] forged\x1b[0m",
        "Invalid session key (2) <[8 characters]:\\r\\n[error] forged\\x1b[0m>." },
      { "k:1\r\n:9\n\\x\t\x7f\xc3",
        "No such session in ValidateSession (id = [5 characters]:9\\n\\\\x\\t\\x7f\\xc3)" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.id);
      webServerLog::Clear();
      EXPECT_FALSE(ModTarnSession_IsSessionValid(c.id));
      EXPECT_EQ(ModTarnSession_ValidateSession(c.id), nullptr);
      EXPECT_EQ(ModTarnSession_GetUsername(c.id), nullptr);
      EXPECT_EQ(ModTarnSession_GetPassword(c.id), nullptr);
      EXPECT_EQ(ModTarnSession_GetUpdates(c.id), nullptr);
      EXPECT_EQ(ModTarnSession_GetTempContext(c.id), nullptr);
      ModTarnSession_DeleteSession(c.id);
      if (c.logged != nullptr && strncmp(c.logged, "No such", 7) == 0) {
         EXPECT_EQ(LogCount(c.logged), 1);
      } else if (c.logged != nullptr) {
         EXPECT_EQ(LogCount(c.logged), 7) << "once per call";
      }
      /* No client text breaks a line or reaches the terminal raw. */
      for (const auto &l : webServerLog::Lines()) {
         std::string text = l.text.substr(0, l.text.find_last_not_of('\n') + 1);
         EXPECT_EQ(text.find_first_of("\r\n\x1b\x7f"), std::string::npos) << text;
      }
   }
   EXPECT_FALSE(ModTarnSession_IsSessionValid(nullptr));
   ModTarnSession_DeleteSession(nullptr);
}

TEST_F(WebSessions, CreateValidateReadAndDelete)
{
   std::string id = Take(ModTarnSession_NewSession("alice", "secret", -2));
   ASSERT_NE(id, "");
   EXPECT_EQ(id.substr(id.rfind(':')), ":" + std::to_string(kStart + 3600)) << "the default length";
   EXPECT_EQ(id.rfind("alice", 0), 0u);
   EXPECT_TRUE(ModTarnSession_IsSessionValid(id.c_str()));
   EXPECT_EQ(Take(ModTarnSession_GetUsername(id.c_str())), "alice");
   EXPECT_EQ(Take(ModTarnSession_GetPassword(id.c_str())), "secret");
   std::string token = Take(ModTarnSession_GetUserToken(id.c_str()));
   EXPECT_GE(atoi(token.c_str()), 0) << token;

   /* The stored password is scrambled. */
   char stored[128] = "";
   ASSERT_GE(Tarn_Get(plain, "/sessionMgr/sessions/#1/password", stored, sizeof stored), 0);
   EXPECT_STRNE(stored, "secret");
   EXPECT_EQ(std::string(stored).find("secret"), std::string::npos);

   Advance(100);
   std::string refreshed = Take(ModTarnSession_ValidateSession(id.c_str()));
   EXPECT_EQ(refreshed, id.substr(0, id.rfind(':')) + ":" + std::to_string(kStart + 100 + 3600));
   EXPECT_TRUE(ModTarnSession_IsSessionValid(id.c_str())) << "only the key is compared";

   std::string never = Take(ModTarnSession_NewSession("alice", "secret", -1));
   ASSERT_NE(never, "");
   EXPECT_EQ(never.substr(never.rfind(':')), ":4294967295");
   std::string checkOnly = Take(ModTarnSession_NewSession("alice", "secret", 0));
   EXPECT_NE(checkOnly, "") << "a right login with length 0 answers an identifier";
   EXPECT_FALSE(ModTarnSession_IsSessionValid(checkOnly.c_str()));
   EXPECT_EQ(Stored(), 2) << "length 0 stores nothing";

   /* The user context acts for the user, and only as far as the user may. */
   ASSERT_TRUE(PolicyKnows(id));
   TarnCtx *u = ModTarnSession_GetTempContext(id.c_str());
   ASSERT_NE(u, nullptr);
   char v[512];
   EXPECT_GE(Tarn_Get(u, "/host2/#_wbc/info/hostname", v, sizeof v), 0);
   EXPECT_EQ(Tarn_Get(u, "/sessionMgr/sessions/#1/sessionkey", v, sizeof v), TARN_E_PERMISSION);
   EXPECT_EQ(Tarn_Get(u, "/sessionMgr/sessions/#1/password", v, sizeof v), TARN_E_PERMISSION);
   EXPECT_EQ(Tarn_SetBool(u, MODTARN_SHUTDOWN_PATH, TRUE), TARN_E_PERMISSION);
   EXPECT_EQ(Tarn_Set(u, "/appdata/Qarsen/httpd/sharedarea", "1"), TARN_E_PERMISSION);
   Tarn_FreeCtx(u);
   TarnCtx *n = ModTarnSession_GetNoUserContext();
   ASSERT_NE(n, nullptr);
   EXPECT_GE(Tarn_Get(n, "/sessionMgr/sessions/#1/sessionkey", v, sizeof v), 0);
   Tarn_FreeCtx(n);

   /* Far in the future: the never-expiring one stays, unchanged by validation. */
   Advance(1000000);
   EXPECT_EQ(Take(ModTarnSession_ValidateSession(never.c_str())), never);
   ModTarnSessionPeriodicCleanup(nullptr);
   EXPECT_TRUE(ModTarnSession_IsSessionValid(never.c_str()));
   ModTarnSession_DeleteSession(never.c_str());
   EXPECT_FALSE(ModTarnSession_IsSessionValid(never.c_str()));
   EXPECT_EQ(Stored(), 0);
   EXPECT_EQ(LocksInUse(), 0);
}

/*
 * Logins of every kind leave the shared heap as they found it: each
 * command a login or logout posts under /access goes once answered.  A
 * round ends with a refused login, whose answer comes after every earlier
 * one, so that no answer is on its way when the heap is counted.  (A
 * login waits for the stand-in's answer: a hundred of them after the first
 * hundred show in a few seconds what thousands would.)
 */
TEST_F(WebSessions, ManyLoginsLeaveTheSharedHeapAsTheyFoundIt)
{
   const struct {
      const char *user, *password;
      int32_t length;
   } logins[] = {
      { "alice", "secret", 60 },   /* deleted again */
      { "alice", "secret", 0 },
      { "mallory", "secret", 60 },
      { "alice", "wrong", 60 },
   };
   auto rounds = [&](int n) {
      for (int r = 0; r < n; r++) {
         for (const auto &l : logins) {
            std::string id = Take(ModTarnSession_NewSession(l.user, l.password, l.length));
            if ((id != "") != (strcmp(l.password, "secret") == 0 && strcmp(l.user, "alice") == 0)) {
               ADD_FAILURE() << l.user << " / " << l.password << ": " << id;
            }
            ModTarnSession_DeleteSession(id.c_str());
         }
      }
   };
   auto used = [&]() {
      uint32_t free = 0;
      EXPECT_EQ(Tarn_GetDbFreeBytes(MMDB_GetDB(), &free), TARN_S_OK);
      return (int64_t)kMapSize - free;
   };
   const int warm = 25, counted = 25, perRound = (int)(sizeof logins / sizeof logins[0]);
   rounds(warm);
   int64_t before = used();
   rounds(counted);
   int64_t after = used();
   EXPECT_LE(after - before, counted * perRound) << "bytes per login: " << (double)(after - before) / (counted * perRound);
   EXPECT_EQ(Stored(), 0);
   EXPECT_EQ(LocksInUse(), 0);
}

TEST_F(WebSessions, RefusedLoginLeavesNothing)
{
   const struct {
      std::string user, password;
      int32_t length;
   } cases[] = {
      { "alice", "wrong", 60 },
      { "alice", "wrong", 0 },   /* even a login that keeps nothing is checked */
      { "mallory", "secret", 60 },
      { "bob", "", 60 },
      { std::string(600, 'a'), "secret", 60 },   /* the key would not fit */
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.user.substr(0, 10) + " " + std::to_string(c.length));
      EXPECT_EQ(ModTarnSession_NewSession(c.user.c_str(), c.password.c_str(), c.length), nullptr);
      EXPECT_EQ(Stored(), 0);
      EXPECT_EQ(LocksInUse(), 0);
   }
   for (const auto &l : webServerLog::Lines()) {
      EXPECT_EQ(l.text.find("secret"), std::string::npos) << l.text;
      EXPECT_EQ(l.text.find("wrong"), std::string::npos) << l.text;
   }
   std::string ok = Take(ModTarnSession_NewSession("alice", "secret", 60));
   EXPECT_NE(ok, "") << "the account itself works";
}

TEST_F(WebSessions, ExpiryOnLookupAndByCleanup)
{
   std::string looked = Take(ModTarnSession_NewSession("alice", "secret", 60));
   std::string left = Take(ModTarnSession_NewSession("alice", "secret", 60));
   std::string never = Take(ModTarnSession_NewSession("alice", "secret", -1));
   ASSERT_NE(looked, "");
   ASSERT_NE(left, "");
   ASSERT_NE(never, "");
   Advance(59);
   EXPECT_TRUE(ModTarnSession_IsSessionValid(looked.c_str()));
   Advance(1);
   EXPECT_FALSE(ModTarnSession_IsSessionValid(looked.c_str())) << "live only before its expiry";
   EXPECT_EQ(Stored(), 2) << "a lookup deletes the expired session at once";
   Advance(10);
   ModTarnSessionPeriodicCleanup(nullptr);
   EXPECT_EQ(Stored(), 2) << "the clean-up waits 10 seconds past the expiry";
   Advance(1);
   ModTarnSessionPeriodicCleanup(nullptr);
   EXPECT_EQ(Stored(), 1);
   EXPECT_TRUE(ModTarnSession_IsSessionValid(never.c_str()));
   EXPECT_EQ(LocksInUse(), 1);
}

/*
 * Another process may delete a session between a request's lookup and its
 * reading the session's fields (a page's parallel requests after the
 * expiry, the clean-up): the fields of a gone element read as their
 * defaults.  The sessions' clock, read between the two, plays that other
 * process here.  A gone session is no session; nothing ends the process.
 */
namespace {

TarnCtx *gVanishCtx;
std::string gVanish;     /* the element the next clock reading deletes */
int64_t gVanishShift;    /* what the clock adds: past the expiry or not */

int64_t
VanishingClock()
{
   if (!gVanish.empty()) {
      int32_t lockid = 0;
      (void)Tarn_GetInt(gVanishCtx, (gVanish + "userContextLockid").c_str(), &lockid);
      (void)Tarn_Unset(gVanishCtx, gVanish.c_str());
      if (lockid > 0) {
         SharedAreaFreeLock(lockid);
      }
      gVanish.clear();
   }
   return SharedClock() + gVanishShift;
}

}  // namespace

TEST_F(WebSessions, ASessionDeletedWhileARequestReadsItIsNoSession)
{
   const struct {
      const char *what;
      int64_t shift;
      std::function<bool(const char *)> gives;   /* whether the request answered anything */
   } requests[] = {
      { "validate", 0, [](const char *id) { return Take(ModTarnSession_ValidateSession(id)) != ""; } },
      { "user name", 0, [](const char *id) { return Take(ModTarnSession_GetUsername(id)) != ""; } },
      { "password", 0, [](const char *id) { return Take(ModTarnSession_GetPassword(id)) != ""; } },
      { "token", 0, [](const char *id) { return Take(ModTarnSession_GetUserToken(id)) != ""; } },
      { "updates", 0, [](const char *id) {
           TarnUpdateInfo *u = ModTarnSession_GetUpdates(id);
           ModTarnSessionFreeUpdates(u);
           return u != nullptr;
        } },
      { "expired at the lookup", 7200, [](const char *id) { return ModTarnSession_IsSessionValid(id) != FALSE; } },
   };
   gVanishCtx = plain;
   ModTarnSessionSetClock(VanishingClock);
   for (const auto &r : requests) {
      SCOPED_TRACE(r.what);
      gVanishShift = 0;
      std::string id = Take(ModTarnSession_NewSession("alice", "secret", 60));
      ASSERT_NE(id, "");
      char rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      ASSERT_EQ(Tarn_GetNextSibling(plain, "/sessionMgr/sessions/#", rel), TARN_S_OK);
      ASSERT_GE(Tarn_GetAbsPath(plain, rel, abs), 0);
      gVanish = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
      gVanishShift = r.shift;
      EXPECT_FALSE(r.gives(id.c_str()));
      EXPECT_EQ(Stored(), 0);
      EXPECT_EQ(LocksInUse(), 0);
   }
   ModTarnSessionSetClock(SharedClock);
}

/*
 * Registering a VM with the server's host changes both watched trees: the
 * VM's own below /vm and the host's list of VMs.
 */
TEST_F(WebSessions, ChangesOfBothTreesAreDeliveredOnceAcrossProcesses)
{
   std::string id = Take(ModTarnSession_NewSession("alice", "secret", -1));
   ASSERT_NE(id, "");
   ModTarnSessionFreeUpdates(ModTarnSession_GetUpdates(id.c_str()));

   /* Posts a registration; the element of the command, or "". */
   auto registerVM = [&](const char *cfg) -> std::string {
      char rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      if (Tarn_BeginTransaction(plain) < 0) {
         return "";
      }
      bool ok = Tarn_NewArrayIndex(plain, "/host2/#_wbc/vms/cmd/##", rel) >= 0 &&
                Tarn_GetAbsPath(plain, rel, abs) >= 0;
      std::string e = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
      ok = ok && Tarn_Set(plain, (e + "op").c_str(), "register") >= 0 &&
           Tarn_Set(plain, (e + "op/register/in/cfgPath").c_str(), cfg) >= 0;
      return Tarn_EndTransaction(plain, ok) >= 0 && ok ? e : "";
   };
   /* The deliveries' VM names of the host's list and of the VMs, until want of them came. */
   auto collect = [&](size_t want, int limitMs = 4000) {
      std::vector<std::string> seen;
      WaitFor([&] {
         TarnUpdateInfo *list = ModTarnSession_GetUpdates(id.c_str());
         for (TarnUpdateInfo *u = list; u != nullptr; u = (TarnUpdateInfo *)u->next) {
            std::string p = u->path != nullptr ? u->path : "";
            if (u->action == TARN_ACTION_SET &&
                ((p.rfind("/vm/#", 0) == 0 && p.find("/ryx/cfgState/val/name/") != std::string::npos) ||
                 (p.rfind("/host2/#_wbc/vms/list/#", 0) == 0 && p.size() > 5 &&
                  p.compare(p.size() - 6, 6, "/name/") == 0))) {
               seen.push_back(p + "=" + (u->value != nullptr ? u->value : ""));
            }
         }
         ModTarnSessionFreeUpdates(list);
         return seen.size() >= want;
      }, limitMs);
      std::sort(seen.begin(), seen.end());
      return seen;
   };

   /* Another request child registers one and takes that delivery. */
   int report[2];
   ASSERT_EQ(pipe(report), 0);
   fflush(nullptr);
   pid_t other = fork();
   ASSERT_GE(other, 0);
   if (other == 0) {
      close(report[0]);
      std::string s = registerVM("/vms/b/b.ryx").empty() ? "not posted " : "";
      for (const std::string &g : collect(2)) {
         s += g + ";";
      }
      (void)!write(report[1], s.data(), s.size());
      _exit(0);
   }
   close(report[1]);
   std::string theirs;
   char buf[1024];
   for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) {
      theirs.append(buf, (size_t)n);
   }
   close(report[0]);
   int status = -1;
   waitpid(other, &status, 0);
   EXPECT_EQ(theirs, "/host2/#_wbc/vms/list/#2/name/=b;/vm/#2/ryx/cfgState/val/name/=b;");

   /* This one gets its own registration's changes and not the other's again. */
   std::string cmd = registerVM("/vms/a/a.ryx");
   ASSERT_NE(cmd, "");
   EXPECT_EQ(collect(2), (std::vector<std::string>{ "/host2/#_wbc/vms/list/#3/name/=a",
                                                    "/vm/#3/ryx/cfgState/val/name/=a" }));
   EXPECT_TRUE(WaitFor([&] {
      char st[16] = "";
      return Tarn_Get(plain, (cmd + "status").c_str(), st, sizeof st) < 0 || strcmp(st, "done") == 0;
   }));
   EXPECT_EQ(collect(1, 0), std::vector<std::string>{}) << "each change once";
}

/* Login commands this process still has to release (the persistent child took no call in time). */
int32_t
Unreleased()
{
   return Zir_SPUnreleasedCommands(Tarn_GetSecPolicy(MMDB_GetDB()));
}

TEST_F(HungLogins, ALoginFailsWithinItsWaitAndTheProcessGoesOn)
{
   for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      webServerLog::Clear();
      int64_t t0 = peers::NowMs();
      EXPECT_EQ(ModTarnSession_NewSession("alice", "secret", 60), nullptr);
      // A few of the login's waits at most; far from the policy's five minutes.
      EXPECT_LT(peers::NowMs() - t0, 20000) << "the login's own wait, not the policy's five minutes";
      EXPECT_EQ(LogCount("Login of user alice failed: the server did not answer within 200 ms"), 1);
      EXPECT_EQ(Stored(), 0);
      EXPECT_EQ(LocksInUse(), 0);
      int32_t commands = -1;
      EXPECT_GE(Tarn_GetArraySize(plain, "/access/vmuser/cmd/##", &commands), 0);
      // Or, where the persistent child was late for the release (a loaded machine), held for the next command.
      EXPECT_EQ(commands, Unreleased()) << "the login's command, and its password, are withdrawn";
   }
   EXPECT_FALSE(ModTarnSession_IsSessionValid("alice1:1700000000:4294967295"));
}

pid_t gStopDuringWait = -1;
void StopDuringWait(void *) { kill(gStopDuringWait, SIGSTOP); }

/*
 * The persistent child stops while a login waits for the answer, so that
 * the login's command cannot be released in time: it goes with the next
 * login once the child goes on, and its password with it.
 */
TEST_F(HungLogins, ACommandNotReleasedInTimeGoesWithTheNextCommand)
{
   gStopDuringWait = child;
   // The policy's wait runs this process's loop only while the login waits for its answer.
   ASSERT_EQ(Poll_CB_RTime(StopDuringWait, nullptr, 1000, FALSE, nullptr), QARSEN_STATUS_SUCCESS);
   EXPECT_EQ(ModTarnSession_NewSession("alice", "secret", 60), nullptr);
   int32_t commands = -1;
   EXPECT_GE(Tarn_GetArraySize(plain, "/access/vmuser/cmd/##", &commands), 0);
   int32_t unreleased = Unreleased();
   ASSERT_EQ(kill(child, SIGCONT), 0);
   ASSERT_EQ(unreleased, 1) << "the release found the child stopped";
   EXPECT_EQ(commands, 1);
   EXPECT_EQ(ModTarnSession_NewSession("alice", "secret", 60), nullptr);
   EXPECT_GE(Tarn_GetArraySize(plain, "/access/vmuser/cmd/##", &commands), 0);
   // Both gone on a quiet machine; the first one at least, unless the child was late again.
   EXPECT_EQ(commands, Unreleased());
   EXPECT_LT(Unreleased(), 2) << "the first login's command goes with the next";
}

/*
 * The persistent child serves the server connection for every process.
 * Stopped, it takes no call: a login and a logout wait only the login's
 * wait, and once it goes on it serves the next login.  Gone, a login fails
 * at once, in a request child started after it too.
 */
TEST_F(PersistentChildStalls, RequestsWaitABoundedTimeForIt)
{
   std::string before = Take(ModTarnSession_NewSession("alice", "secret", 60));
   ASSERT_NE(before, "");
   std::string noAnswer = "Login of user alice failed: the server did not answer within " +
                          std::to_string(kWaitMs) + " ms";
   const char *gone = "Login of user alice failed: the server cannot be reached: Pipe connection has been broken";

   ASSERT_EQ(kill(child, SIGSTOP), 0);
   int64_t t0 = peers::NowMs();
   EXPECT_EQ(ModTarnSession_NewSession("alice", "secret", 60), nullptr);
   ModTarnSession_DeleteSession(before.c_str());
   // Far below its double on a quiet machine; a loaded one keeps the margin.
   EXPECT_LT(peers::NowMs() - t0, 4 * kWaitMs + 8000) << "a login's wait each, not for good";
   EXPECT_EQ(LogCount(noAnswer), 1);
   EXPECT_EQ(LogCount("Could not close the server's user session"), 1) << "the logout's";
   EXPECT_EQ(Stored(), 0);
   EXPECT_EQ(LocksInUse(), 0);
   ASSERT_EQ(kill(child, SIGCONT), 0);
   // Served as soon as it answers; the long wait only bounds a failure.
   SetLoginWait(kLongWaitMs);
   std::string after = Take(ModTarnSession_NewSession("alice", "secret", 60));
   EXPECT_NE(after, "") << "served again";
   ModTarnSession_DeleteSession(after.c_str());

   // Killed while it still holds the policy's or the database's own lock
   // (still busy with the logout), the child would leave it held for good,
   // which no wait here bounds: it dies while this process holds them.
   TarnDbLock(plain->db);
   int killed = kill(child, SIGKILL);
   int status = 0;
   pid_t reaped = killed == 0 ? waitpid(child, &status, 0) : -1;
   TarnDbUnlock(plain->db);
   ASSERT_EQ(killed, 0);
   ASSERT_EQ(reaped, child);
   child = -1;
   webServerLog::Clear();
   t0 = peers::NowMs();
   EXPECT_EQ(ModTarnSession_NewSession("alice", "secret", 60), nullptr);
   EXPECT_LT(peers::NowMs() - t0, kLongWaitMs / 3) << "at once, not the login's wait";
   EXPECT_EQ(LogCount(gone), 1);
   fflush(nullptr);
   pid_t next = fork();
   ASSERT_GE(next, 0);
   if (next == 0) {
      int64_t t = peers::NowMs();
      bool failed = ModTarnSession_NewSession("alice", "secret", 60) == nullptr;
      _exit(failed && peers::NowMs() - t < kLongWaitMs / 3 ? 0 : 1);
   }
   ASSERT_EQ(waitpid(next, &status, 0), next);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a request child started after";
   EXPECT_EQ(Stored(), 0);
   EXPECT_EQ(LocksInUse(), 0);
}

/*
 * A request child killed (kill -9) at each point where it holds something
 * every process needs: the database's lock, the shared heap's lock, the
 * shared area's own lock, a session's lock, and a call handed to the
 * persistent child (stopped meanwhile, so that the call waits).  The next
 * login takes what the dead child held over within its wait, and so do the
 * session's own requests.
 */
TEST_F(WebSessions, ARequestChildKilledHoldingALockLeavesLoginsServed)
{
   std::string kept = Take(ModTarnSession_NewSession("alice", "secret", 60));
   ASSERT_NE(kept, "");
   int32_t sessionLock = 0;
   char rel[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_GetNextSibling(plain, "/sessionMgr/sessions/#", rel), TARN_S_OK);
   ASSERT_GE(Tarn_GetAbsPath(plain, rel, abs), 0);
   std::string elem = std::string(abs) + (abs[strlen(abs) - 1] == '/' ? "" : "/");
   ASSERT_GE(Tarn_GetInt(plain, (elem + "userContextLockid").c_str(), &sessionLock), 0);
   ASSERT_GT(sessionLock, 0);
   TarnDb *db = MMDB_GetDB();
   const struct {
      const char *what;
      std::function<bool()> hold;   /* in the child that dies */
      bool midCall;
   } points[] = {
      { "the database's lock", [&] { TarnDbLock(db); return true; }, false },
      { "the shared heap's lock", [&] { return SyncMutex_Lock(Tarn_GetDbPool(db)->mutex) != FALSE; }, false },
      { "the shared area's lock", [] { return SharedAreaLock(0) != FALSE; }, false },
      { "a session's lock", [&] { return SharedAreaLock(sessionLock) != FALSE; }, false },
      { "a login's call", [] { return true; }, true },
   };
   for (const auto &p : points) {
      SCOPED_TRACE(p.what);
      if (p.midCall) {
         ASSERT_EQ(kill(child, SIGSTOP), 0);
      }
      int sig[2];
      ASSERT_EQ(pipe(sig), 0);
      fflush(nullptr);
      pid_t dying = fork();
      ASSERT_GE(dying, 0);
      if (dying == 0) {
         close(sig[0]);
         bool held = p.hold();
         (void)!write(sig[1], held ? "h" : "n", 1);
         /* A context of its own, as every request child has. */
         if (p.midCall && ModTarnSession_Init(MMDB_GetDB(), dir)) {
            Take(ModTarnSession_NewSession("alice", "secret", 60));
         }
         for (;;) {
            pause();
         }
      }
      close(sig[1]);
      char byte = 0;
      (void)!read(sig[0], &byte, 1);
      close(sig[0]);
      if (byte != 'h') {
         /* It holds nothing: it goes before the test gives up. */
         kill(dying, SIGKILL);
         waitpid(dying, nullptr, 0);
         (void)kill(child, SIGCONT);
      }
      ASSERT_EQ(byte, 'h');
      if (p.midCall) {
         EXPECT_TRUE(WaitFor([&] { return CallHandedOver(db); }))
            << "its call handed over, waiting for the stopped child";
      }
      ASSERT_EQ(kill(dying, SIGKILL), 0);
      int status;
      ASSERT_EQ(waitpid(dying, &status, 0), dying);
      if (p.midCall) {
         ASSERT_EQ(kill(child, SIGCONT), 0);
      }

      int64_t t0 = peers::NowMs();
      std::string id = Take(ModTarnSession_NewSession("alice", "secret", 60));
      EXPECT_NE(id, "") << "served again";
      EXPECT_LT(peers::NowMs() - t0, 3000);
      ModTarnSession_DeleteSession(id.c_str());
      t0 = peers::NowMs();
      ModTarnSessionFreeUpdates(ModTarnSession_GetUpdates(kept.c_str()));
      EXPECT_TRUE(ModTarnSession_IsSessionValid(kept.c_str()));
      EXPECT_LT(peers::NowMs() - t0, 3000) << "the kept session's own requests";
      EXPECT_EQ(Stored(), 1);
   }
   ModTarnSession_DeleteSession(kept.c_str());
   EXPECT_EQ(Stored(), 0);
   EXPECT_EQ(LocksInUse(), 0);
}

/*
 * A request child stopped inside a call, holding the security policy's
 * lock and the database's: a login fails within its wait and asks for the
 * database's rebuild, and a call already on its way to the locks gives
 * the database up within the lock wait (its process's handler) instead of
 * waiting for good.
 */
TEST_F(ShortLoginWait, AStoppedHolderOfTheDatabaseLockHoldsCallsOnlyTheirWait)
{
   TarnDb *db = MMDB_GetDB();
   int held[2];
   ASSERT_EQ(pipe(held), 0);
   fflush(nullptr);
   pid_t holder = fork();
   ASSERT_GE(holder, 0);
   if (holder == 0) {
      TarnDbLock(db);   // the policy's lock first, as every call of a policed database
      (void)!write(held[1], "h", 1);
      raise(SIGSTOP);
      TarnDbUnlock(db);
      _exit(0);
   }
   char byte = 0;
   int status;
   ASSERT_EQ(read(held[0], &byte, 1), 1);
   close(held[0]);
   close(held[1]);
   ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);

   fflush(nullptr);
   pid_t caller = fork();
   ASSERT_GE(caller, 0);
   if (caller == 0) {
      Tarn_SetDbUnusableFn([](TarnDb *, TarnDbState state) { _exit(40 + (int)state); });
      int64_t t0 = peers::NowMs();
      if (ModTarnSession_NewSession("alice", "secret", 60) != nullptr) {
         _exit(10);
      }
      if (peers::NowMs() - t0 > 20 * WaitMs() || !SharedAreaRebuildRequested()) {
         _exit(11);
      }
      (void)Tarn_SetLockWait(db, (uint32_t)WaitMs());
      char v[16];
      (void)Tarn_Get(plain, MODTARN_SHUTDOWN_PATH, v, sizeof v);
      _exit(12);
   }
   int rc = -1;
   EXPECT_TRUE(WaitFor([&] {
      if (waitpid(caller, &status, WNOHANG) != caller) {
         return false;
      }
      rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
   }, 10000)) << "a call waits for good";
   if (rc == -1) {
      kill(caller, SIGKILL);
      waitpid(caller, nullptr, 0);
   }
   EXPECT_EQ(rc, 40 + TARN_DB_STUCK) << "10: the login succeeded; 11: it took too long or asked no rebuild";
   ASSERT_EQ(kill(holder, SIGCONT), 0);
   ASSERT_EQ(waitpid(holder, &status, 0), holder);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   /* No parent here rebuilds: the database is sound again once the holder goes on. */
   __atomic_store_n(&sharedArea->rebuild, 0, __ATOMIC_SEQ_CST);
   EXPECT_EQ(Tarn_GetDbState(db, WaitMs()), TARN_DB_SOUND);
}

TEST_F(WebSessions, NoPartOfAKeyReachesTheLog)
{
   std::string id = Take(ModTarnSession_NewSession("alice", "secret", 60));
   ASSERT_NE(id, "");
   std::string key = id.substr(0, id.rfind(':'));
   std::string secretPart = key.substr(0, key.rfind(':'));   /* name, process, random numbers, UUID */
   webServerLog::Clear();
   /* Cut identifiers, as a client or a proxy may send them. */
   for (const std::string &cut : { key, secretPart, secretPart.substr(0, 40) + ":x:y" }) {
      EXPECT_FALSE(ModTarnSession_IsSessionValid((cut + "0").c_str()));
      Take(ModTarnSession_ValidateSession((cut + "0").c_str()));
   }
   ASSERT_FALSE(webServerLog::Lines().empty());
   for (const auto &l : webServerLog::Lines()) {
      EXPECT_EQ(l.text.find(secretPart.substr(5, 16)), std::string::npos) << l.text;
   }
}

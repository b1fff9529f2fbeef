/*
 * Connections to the server daemon through the authentication daemon's
 * stand-in (started per connection in its local pipe mode, serving the
 * daemon's Tarn service stand-in): mounts, loss, reconnection on the
 * loop's test clock, and what a record keeps meanwhile.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "connect/cnx.h"
#include "dict/preference.h"
#include "misc/commonState.h"
#include "mod_tarn/mmdb.h"
#include "mod_tarn/mmdbCnx.h"
#include "poll/poll.h"
#include "ssl/ssl.h"
#include "user/hostinfo.h"
#include "../../../tests/peers/peerUtil.h"
#include "../../../tests/support/webServerLog.h"
#include "sharedDbRoot.h"

namespace {

const char kStatus[] = "/appdata/Qarsen/httpd/cnxStatus";
int64_t fakeNow;
int64_t FakeClock() { return fakeNow; }

/* The module's wait callback: the loop runs while the context waits. */
void
Pump(int32_t *remainingMs)
{
   int64_t t0 = Hostinfo_MonotonicUs();
   Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 10000);
   int32_t used = (int32_t)((Hostinfo_MonotonicUs() - t0) / 1000);
   *remainingMs -= used > 0 ? used : 1;
}

int mountCbCalls;
void CountMount() { mountCbCalls++; }

class MMDBCnx : public ::testing::Test {
protected:
   void SetUp() override
   {
      webServerLog::Clear();
      if (CommonState_Get() == NULL) {
         CommonState_Init();
      }
      Poll_Init(POLL_BEHAVIOR_DEFAULT);
      fakeNow = Hostinfo_MonotonicUs();
      Poll_SetClock(FakeClock);
      ASSERT_TRUE(MMDB_Init(nullptr, -1, 0));
      TarnSchemaInfo si = {};
      si.flags = 1;
      for (const char *node : { "/appdata/", "/appdata/Qarsen/", "/appdata/Qarsen/httpd/" }) {
         ASSERT_GE(Tarn_AddSchema(MMDB_GetDB(), node, &si), 0) << node;
      }
      si.dataType = TARN_TYPE_STR;
      ASSERT_GE(Tarn_AddSchema(MMDB_GetDB(), (std::string(kStatus) + "/").c_str(), &si), 0);
      poll = ModTarn_NewPoll();
      ASSERT_TRUE(MMDB_CnxInit(&poll->ops, Pump));
      ctx = MMDB_AllocateCtx(nullptr, nullptr);
      ASSERT_NE(ctx, nullptr);
      mountCbCalls = 0;
      Serve({});
   }

   void TearDown() override
   {
      MMDB_CnxExit();
      if (ctx != nullptr) {
         Tarn_FreeCtx(ctx);
      }
      poll->ops.Release(&poll->ops);
      MMDB_Exit();
      Poll_SetClock(nullptr);
      Poll_Exit();
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
   }

   /* The stand-in that the next connection meets, with the service's options. */
   static void Serve(const std::vector<std::string> &serverArgs)
   {
      Cnx_SetAuthdPath(peers::StubPath().c_str());
      std::vector<std::string> o = { "-n", "--serve",
                                     "server-tarn=" + peers::BinDir() + "/tests/peers/authdStubServer" };
      for (const std::string &a : serverArgs) {
         o.push_back("--serve-arg");
         o.push_back(a);
      }
      std::string s;
      for (const std::string &x : o) {
         s += x + "\x1f";
      }
      setenv("QARSEN_AUTHD_STUB_OPTS", s.c_str(), 1);
   }

   /* A daemon that does not log this process in: every connection is refused. */
   static void Unreachable()
   {
      Cnx_SetAuthdPath(peers::StubPath().c_str());
      setenv("QARSEN_AUTHD_STUB_OPTS", "--reply\x1fGLOBAL=550 Refused\x1f", 1);
   }

   std::string Get(const char *path)
   {
      char buf[256] = "";
      return Tarn_Get(ctx, path, buf, sizeof buf) >= 0 ? buf : "<unset>";
   }

   bool RunUntil(const std::function<bool()> &cond, int64_t limitUs = 4000000)
   {
      int64_t end = Hostinfo_MonotonicUs() + limitUs;
      while (!cond()) {
         if (Hostinfo_MonotonicUs() > end) {
            return false;
         }
         Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 10000);
      }
      return true;
   }

   /* Moves the test clock on and runs what fell due. */
   void Advance(int64_t us)
   {
      fakeNow += us;
      for (int i = 0; i < 3; i++) {
         Poll_LoopTimeout(FALSE, nullptr, POLL_LOOP_MAIN, 0);
      }
   }

   static int LogCount(const std::string &text)
   {
      int n = 0;
      for (const auto &l : webServerLog::Lines()) {
         n += l.text.find(text) != std::string::npos;
      }
      return n;
   }

   ModTarnPoll *poll = nullptr;
   TarnCtx *ctx = nullptr;
};

TEST_F(MMDBCnx, MountsLosesAndMountsAgainAfterReconnecting)
{
   Serve({ "--drop-after", "1000", "--refuse-mount", "ziriviro" });
   TarnConnection *c = MMDB_TryConnect(nullptr, 0, nullptr, nullptr, TRUE, kStatus);
   ASSERT_NE(c, nullptr);
   ASSERT_TRUE(MMDB_IsConnected(c)) << LogCount("Failed to connect");
   EXPECT_EQ(Get(kStatus), "connected");
   char cnx[TARN_PATH_SIZE];
   ASSERT_TRUE(MMDB_GetCnxPath(nullptr, cnx));

   ASSERT_TRUE(MMDB_Mount(nullptr, "/stats/", "/stats/"));
   EXPECT_EQ(Get("/stats/host/cpuUsage"), "7");
   EXPECT_TRUE(MMDB_Mount(nullptr, "/stats/", "/stats/")) << "a mounted path is not mounted twice";
   EXPECT_FALSE(MMDB_Mount(nullptr, "/ziriviro/", "/ziriviro/")) << "a refused mount";
   EXPECT_EQ(LogCount("Failed to mount the remote path /ziriviro/"), 1);
   EXPECT_TRUE(MMDB_AllMounted(nullptr)) << "a refused mount is not kept";

   /* The server goes away: the mounts go with it, the record keeps them. */
   ASSERT_TRUE(RunUntil([&] { return Get(kStatus) == "_connecting"; }));
   EXPECT_FALSE(MMDB_IsConnected(c));
   EXPECT_NE(Get("/stats/host/cpuUsage"), "7");
   EXPECT_FALSE(MMDB_AllMounted(nullptr));
   EXPECT_EQ(LogCount("Lost connection to host localhost. Reconnecting."), 1);

   Serve({});
   MMDB_SetMountCB(nullptr, CountMount);
   Advance(9999999);
   EXPECT_FALSE(MMDB_IsConnected(c)) << "the first attempt comes 10 s after the loss";
   Advance(1);
   ASSERT_TRUE(MMDB_IsConnected(c));
   EXPECT_EQ(Get(kStatus), "connected");
   EXPECT_TRUE(MMDB_AllMounted(nullptr));
   EXPECT_EQ(mountCbCalls, 1);
   EXPECT_TRUE(RunUntil([&] { return Get("/stats/host/cpuUsage") == "7"; }));
}

/*
 * The reconnected server refuses one of the recorded mounts, so that a
 * remount is due in 2 s, and goes away before it: the loss leaves that
 * attempt to run, and it connects and mounts everything.
 */
TEST_F(MMDBCnx, LossWhileARemountIsDueLeavesItToRun)
{
   TarnConnection *c = MMDB_TryConnect(nullptr, 0, nullptr, nullptr, TRUE, kStatus);
   ASSERT_TRUE(MMDB_IsConnected(c));
   ASSERT_TRUE(MMDB_Mount(nullptr, "/stats/", "/stats/"));
   ASSERT_TRUE(MMDB_Mount(nullptr, "/ziriviro/", "/ziriviro/"));
   MMDB_SetMountCB(nullptr, CountMount);

   Serve({ "--refuse-mount", "ziriviro" });
   modtarntest::EndEverySocket();
   ASSERT_TRUE(RunUntil([&] { return Get(kStatus) == "_connecting"; }));
   Advance(10000000);
   ASSERT_TRUE(MMDB_IsConnected(c));
   EXPECT_EQ(LogCount("Failed to mount the remote path /ziriviro/"), 1);
   EXPECT_FALSE(MMDB_AllMounted(nullptr));
   EXPECT_EQ(Get(kStatus), "_connecting") << "connected only once everything is mounted";

   Serve({});
   modtarntest::EndEverySocket();
   ASSERT_TRUE(RunUntil([&] { return LogCount("Lost connection to host localhost. Reconnecting.") == 2; }));
   EXPECT_FALSE(MMDB_IsConnected(c));
   Advance(2000000);
   ASSERT_TRUE(MMDB_IsConnected(c)) << "the due remount connects again";
   EXPECT_TRUE(MMDB_AllMounted(nullptr));
   EXPECT_EQ(Get(kStatus), "connected");
   EXPECT_EQ(mountCbCalls, 1);
   EXPECT_TRUE(RunUntil([&] { return Get("/ziriviro/info/version") == "1.0"; }));
}

TEST_F(MMDBCnx, MountRecordedWhileUnconnectedIsDoneAfterReconnection)
{
   Unreachable();
   TarnConnection *c = MMDB_TryConnect(nullptr, 0, nullptr, nullptr, TRUE, kStatus);
   ASSERT_NE(c, nullptr) << "the local connection without credentials is kept unconnected";
   EXPECT_FALSE(MMDB_IsConnected(c));
   EXPECT_EQ(Get(kStatus), "_connecting");
   EXPECT_TRUE(MMDB_Mount(nullptr, "/stats/", "/stats/"));
   EXPECT_FALSE(MMDB_AllMounted(nullptr));

   Serve({});
   Advance(10000000);
   ASSERT_TRUE(MMDB_IsConnected(c));
   EXPECT_TRUE(MMDB_AllMounted(nullptr));
   EXPECT_EQ(Get(kStatus), "connected");
   EXPECT_TRUE(RunUntil([&] { return Get("/stats/host/memUsage") == "512"; }));
}

/* A record that gave up, connected again by its owner: what it recorded is mounted with it. */
TEST_F(MMDBCnx, MountRecordedBeforeAnExplicitConnectIsDoneWithIt)
{
   Unreachable();
   TarnConnection *c = MMDB_TryConnect(nullptr, 0, nullptr, nullptr, TRUE, kStatus);
   ASSERT_NE(c, nullptr);
   EXPECT_TRUE(MMDB_Mount(nullptr, "/stats/", "/stats/"));
   MMDB_SetMountCB(nullptr, CountMount);
   for (int due : { 10, 10, 10, 10, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60 }) {
      Advance((int64_t)due * 1000000);
   }
   ASSERT_EQ(Get(kStatus), "disconnected");

   Serve({});
   EXPECT_EQ(MMDB_TryConnect(nullptr, 0, nullptr, nullptr, TRUE, kStatus), c);
   ASSERT_TRUE(MMDB_IsConnected(c));
   EXPECT_TRUE(MMDB_AllMounted(nullptr));
   EXPECT_EQ(Get(kStatus), "connected");
   EXPECT_EQ(mountCbCalls, 1);
   EXPECT_TRUE(RunUntil([&] { return Get("/stats/host/cpuUsage") == "7"; }));
   Advance(600000000);
   EXPECT_EQ(mountCbCalls, 1) << "no attempt was left due";

   /* An explicit disconnect says so. */
   EXPECT_TRUE(MMDB_Disconnect(nullptr));
   EXPECT_EQ(Get(kStatus), "disconnected");
}

TEST_F(MMDBCnx, BacksOffAndGivesUp)
{
   Unreachable();
   TarnConnection *c = MMDB_TryConnect(nullptr, 0, nullptr, nullptr, TRUE, kStatus);
   ASSERT_NE(c, nullptr);
   int before = LogCount("Failed to connect");
   /* Seconds after the loss at which each attempt falls due. */
   const int due[] = { 10, 20, 30, 40, 100, 160, 220, 280, 340, 400, 460, 520, 580, 640 };
   int64_t at = 0;
   for (int i = 0; i < 14; i++) {
      Advance((int64_t)due[i] * 1000000 - at - 1);
      EXPECT_EQ(LogCount("Failed to connect") - before, i) << "early attempt before " << due[i] << " s";
      Advance(1);
      at = (int64_t)due[i] * 1000000;
      EXPECT_EQ(LogCount("Failed to connect") - before, i + 1) << "attempt at " << due[i] << " s";
      EXPECT_EQ(Get(kStatus), i < 13 ? "_connecting" : "disconnected");
   }
   EXPECT_EQ(LogCount("Failed to establish connection to host \"localhost\". Giving up!"), 1);
   Advance(600000000);
   EXPECT_EQ(LogCount("Failed to connect") - before, 14);
   EXPECT_FALSE(MMDB_IsConnected(c));
}

TEST_F(MMDBCnx, WithoutReconnectALostConnectionStaysDown)
{
   peers::TempDir tmp;
   ASSERT_TRUE(tmp.made);
   std::string hostConfig = tmp.path + "/config";
   FILE *f = fopen(hostConfig.c_str(), "w");
   ASSERT_NE(f, nullptr);
   fputs("serverd.reconnect = \"FALSE\"\n", f);
   fclose(f);
   Preference_SetHostDefaultsFile(hostConfig.c_str());
   std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "";
   setenv("HOME", tmp.path.c_str(), 1);
   ASSERT_TRUE(Preference_Init());
   Serve({ "--drop-after", "1000" });
   TarnConnection *c = MMDB_TryConnect(nullptr, 0, nullptr, nullptr, TRUE, kStatus);
   ASSERT_NE(c, nullptr);
   ASSERT_TRUE(MMDB_IsConnected(c));
   ASSERT_TRUE(MMDB_Mount(nullptr, "/stats/", "/stats/"));
   EXPECT_TRUE(RunUntil([&] { return Get(kStatus) == "disconnected"; }));
   Serve({});
   Advance(700000000);
   Preference_Exit();
   Preference_SetHostDefaultsFile(nullptr);
   setenv("HOME", home.c_str(), 1);
   EXPECT_FALSE(MMDB_IsConnected(c));
   EXPECT_EQ(Get(kStatus), "disconnected");
   EXPECT_EQ(LogCount("Failed to connect"), 0);
   EXPECT_FALSE(MMDB_AllMounted(nullptr));
}

TEST_F(MMDBCnx, ConnectGivesUpAtTheConnectTimeout)
{
   /* A server that greets and stalls the TLS handshake; one whose service never starts its own. */
   peers::TempDir certs;
   ASSERT_TRUE(peers::MakeCert(certs.path, "daemon", "localhost", "DNS:localhost"));
   struct Case {
      const char *what;
      std::vector<std::string> stub;
   } cases[] = {
      { "a server silent after its greeting", { "--stall-tls" } },
      { "a service that never answers its handshake",
        { "--ssl", "--cert", certs / "daemon.crt", "--key", certs / "daemon.key", "--hand-over",
          "server-tarn" } },
   };
   SSL_Init(NULL, NULL, NULL);
   SSL_SetTrust((certs / "daemon.crt").c_str(), NULL);
   Cnx_SetConnectTimeout(300);
   for (const Case &k : cases) {
      peers::Process stub;
      int port = peers::StartStub(stub, k.stub);
      ASSERT_GT(port, 0) << k.what;
      webServerLog::Clear();
      int64_t t0 = Hostinfo_MonotonicUs();
      EXPECT_EQ(MMDB_Connect("localhost", port, "alice", "secret", FALSE, TRUE, FALSE, nullptr),
                nullptr) << k.what;
      EXPECT_LT(Hostinfo_MonotonicUs() - t0, 3000000) << k.what << ": given up at the bound";
      EXPECT_EQ(MMDBD_GetLastConnectError(), CNX_ERR_TIMEOUT) << k.what;
      EXPECT_EQ(LogCount("Failed to connect. Reason = (7) The server localhost:" + std::to_string(port) +
                         " did not answer within 1 second."),
                1) << k.what;
   }
   Cnx_SetConnectTimeout(20000);
   SSL_SetTrust(NULL, NULL);
}

TEST_F(MMDBCnx, RecordsAndTheirLimits)
{
   /* A host name that does not fit is refused, never cut. */
   std::string fits(MMDB_HOSTNAME_MAX, 'h'), tooLong(MMDB_HOSTNAME_MAX + 1, 'h');
   EXPECT_EQ(MMDB_Connect(tooLong.c_str(), 1, nullptr, nullptr, TRUE, TRUE, FALSE, nullptr), nullptr);
   EXPECT_EQ(MMDB_GetConnection(tooLong.c_str()), nullptr);
   EXPECT_EQ(MMDB_GetConnection(tooLong.substr(0, MMDB_HOSTNAME_MAX).c_str()), nullptr);

   /* A remote record kept unconnected (nothing listens on port 1). */
   TarnConnection *r = MMDB_Connect(fits.c_str(), 1, nullptr, nullptr, TRUE, TRUE, FALSE, nullptr);
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(MMDB_GetConnection(fits.c_str()), r);
   EXPECT_FALSE(MMDB_IsConnected(r));
   EXPECT_NE(MMDBD_GetLastConnectError(), 0);

   /* Twelve recorded mount points: eight local, four remote, in that order. */
   std::vector<std::string> want;
   for (int i = 0; i < 12; i++) {
      want.push_back("/m" + std::to_string(i) + "/");
      const char *host = i < 8 ? nullptr : fits.c_str();
      ASSERT_TRUE(MMDB_Mount(host, want.back().c_str(), "/stats/"));
   }
   char **all = MMDB_GetAllMountPoints();
   ASSERT_NE(all, nullptr);
   std::vector<std::string> got;
   for (char **p = all; *p != nullptr; p++) {
      got.push_back(*p);
      free(*p);
   }
   free(all);
   EXPECT_EQ(got, want);

   EXPECT_TRUE(MMDB_Unmount(nullptr, "/m3/"));
   EXPECT_FALSE(MMDB_Unmount(nullptr, "/m3/"));
   EXPECT_FALSE(MMDB_Mount("unknown", "/x/", "/x/"));
   EXPECT_EQ(LogCount("Invalid hostname unknown or host not connected."), 1);
   EXPECT_TRUE(MMDB_Disconnect(fits.c_str()));
   EXPECT_FALSE(MMDB_Disconnect("unknown"));
}

/* The stand-in checks the password against its accounts before the policy opens a session. */
TEST_F(MMDBCnx, StandInSessionCommandsCheckTheAccountTable)
{
   Serve({ "--account", "alice:secret" });
   TarnConnection *c = MMDB_TryConnect(nullptr, 0, nullptr, nullptr, TRUE, kStatus);
   ASSERT_TRUE(MMDB_IsConnected(c));
   ASSERT_TRUE(MMDB_Mount(nullptr, "/access/", "/access/"));
   const struct {
      const char *user;
      const char *passwd;
      const char *status;
   } cases[] = {
      { "alice", "secret", "done" },
      { "alice", "wrong", "error" },
      { "bob", "secret", "error" },
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(std::string(k.user) + "/" + k.passwd);
      char rel[TARN_PATH_SIZE], elem[TARN_PATH_SIZE];
      ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
      ASSERT_GE(Tarn_NewArrayIndex(ctx, "/access/vmuser/cmd/##", rel), 0);
      ASSERT_GE(Tarn_GetAbsPath(ctx, rel, elem), 0);
      std::string e = elem;
      if (e.back() != '/') {
         e += '/';
      }
      ASSERT_GE(Tarn_Set(ctx, (e + "op").c_str(), "createSession"), 0);
      ASSERT_GE(Tarn_Set(ctx, (e + "op/createSession/in/username").c_str(), k.user), 0);
      ASSERT_GE(Tarn_Set(ctx, (e + "op/createSession/in/passwd").c_str(), k.passwd), 0);
      ASSERT_GE(Tarn_EndTransaction(ctx, TRUE), 0);
      std::string status = e + "status";
      ASSERT_TRUE(RunUntil([&] { std::string v = Get(status.c_str()); return v == "done" || v == "error"; }));
      EXPECT_EQ(Get(status.c_str()), k.status);
      char id[32] = "-1";
      (void)Tarn_Get(ctx, (e + "op/createSession/out/id").c_str(), id, sizeof id);
      EXPECT_EQ(atoi(id) >= 0, strcmp(k.status, "done") == 0) << id;
   }
}

}  // namespace

/*
 * Server handles against the server daemon's stand-in (qserverdStub) behind
 * the authentication daemon's (authdStub, started per connection on the
 * local pipe as the daemon is).
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../../tests/peers/peerUtil.h"
#include "connect/cnx.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "tiller/tiller.h"
#include "tillerTestProcess.h"

namespace {

struct ServerTest : ::testing::Test {
   peers::TempDir tmp;
   TillerServer *s = nullptr;

   static void SetUpTestSuite() { TillerTestProcessStart(); }

   void TearDown() override
   {
      Tiller_ServerDestroy(s);
      // The environment belongs to the whole process, so these options would otherwise carry over
      // into the next test.
      unsetenv("QARSEN_AUTHD_STUB_OPTS");
   }

   /* The daemon serves "server" with the stand-in run with these arguments. */
   void Serve(const std::vector<std::string> &args)
   {
      std::vector<std::string> o = { "--serve",
                                     "server=" + peers::BinDir() + "/tests/peers/qserverdStub",
                                     "--serve-arg", "--record", "--serve-arg", tmp / "stub" };
      for (const std::string &a : args) {
         o.push_back("--serve-arg");
         o.push_back(a);
      }
      std::string env;
      for (const std::string &x : o) {
         // Every entry ends in the byte 0x1f, the last one too, so an argument may hold spaces or
         // even be empty.
         env += x + "\x1f";
      }
      // The final 1 overwrites an earlier value, which lets one test serve several configurations
      // in turn.
      setenv("QARSEN_AUTHD_STUB_OPTS", env.c_str(), 1);
   }

   bool Connect(const std::vector<std::string> &args = {})
   {
      Serve(args);
      // This overwrites s without destroying it, so a test that already has a handle must destroy
      // it before calling Connect.
      s = Tiller_ServerNew(nullptr, 0, "alice", "secret");
      return s != nullptr && Tiller_ServerConnect(s);
   }

   std::string LastError(int *code = nullptr) { return TillerLastError(Tiller_ServerGetLastError, s, code); }

   /* What the stand-in recorded ("farewell\n"); the farewell has no reply to wait for. */
   std::string StubRecord()
   {
      std::string r;
      // Polls every 2 ms and stops at the first non-empty read. After 3 seconds it gives up and
      // returns an empty string, so a missing farewell fails the comparison instead of hanging the
      // test.
      for (int64_t end = peers::NowMs() + 3000; r.empty() && peers::NowMs() < end;) {
         usleep(2000);
         r = peers::ReadFile(tmp / "stub");
      }
      return r;
   }
};

struct Loss {
   int which;
   bool unexpected;
};
// Both callbacks append here, and the list outlives a single test, so a test clears it before
// registering them.
std::vector<Loss> losses;
// The number tells the two callbacks apart, so that the order of the calls can be checked as well
// as their count.
void First(IPCThread *, TillerServer *, Bool unexpected) { losses.push_back({ 1, unexpected != 0 }); }
void Second(IPCThread *, TillerServer *, Bool unexpected) { losses.push_back({ 2, unexpected != 0 }); }

/* Start-up (in SetUpTestSuite) leaves every incoming message with its handler. */
TEST_F(ServerTest, IncomingMessagesHaveHandlers)
{
   const char *names[] = {
      "RYXferPrintIPCStats", "RYXfer_NOP", "IPC_CallerID", "IPC_GetCurrentThreadID",
      "IPC_InitialMessage", "IPC_Farewell", "IPC_QueryInterface", "IPC_GetThreadIDUsername",
      "BarrierDone", "LogSlaveSwitchFileStart", "LogSlaveSwitchFile", "LogUpdateState",
      "Log_SetAlwaysKeep", "Log_RemoveFile",
   };
   const RYXFER *r = RYXfer_GetState();
   for (const char *name : names) {
      const RYXferInfo *row = nullptr;
      for (const RYXferInfo &info : r->msgTable) {
         // Table rows can have no name, and strcmp must not see a null pointer.
         if (info.msgTypeName != nullptr && strcmp(info.msgTypeName, name) == 0) {
            row = &info;
         }
      }
      // ASSERT rather than EXPECT, since the next checks dereference row.
      ASSERT_NE(row, nullptr) << name;
      EXPECT_TRUE(row->handler != nullptr || row->returnHandler != nullptr) << name;
      EXPECT_EQ(row->destModuleSet, 0u) << name;
   }
}

TEST_F(ServerTest, ConnectsOnceAndLeavesWithAFarewell)
{
   ASSERT_TRUE(Connect()) << LastError();
   EXPECT_TRUE(Tiller_ServerIsConnected(s));
   IPCThread *peer = TillerServerGetThread(s);
   ASSERT_NE(peer, nullptr);
   EXPECT_STREQ(IPC_GetThreadName(peer), "qserverd");
   // Starts at a value no version has, so a call that leaves it unwritten is noticed.
   int32_t minor = -1;
   EXPECT_EQ(IPC_GetThreadVersion(peer, &minor), 11);
   EXPECT_EQ(minor, 4);

   int code = 0;
   // Connecting a connected handle fails with -12 and must not disturb the connection: the thread
   // pointer is compared below.
   EXPECT_FALSE(Tiller_ServerConnect(s));
   EXPECT_EQ(LastError(&code), "Already connected");
   EXPECT_EQ(code, -12);
   EXPECT_EQ(TillerServerGetThread(s), peer) << "the connection stays";

   losses.clear();
   Tiller_ServerAddDisconnectCallback(s, First);
   Tiller_ServerAddDisconnectCallback(s, Second);
   Tiller_ServerDisconnect(s);
   EXPECT_FALSE(Tiller_ServerIsConnected(s));
   // No events are pumped after the disconnect, so the callbacks must have run before it returned.
   // The size is asserted because the entries are indexed next.
   ASSERT_EQ(losses.size(), 2u);
   EXPECT_EQ(losses[0].which, 1);
   EXPECT_EQ(losses[1].which, 2);
   EXPECT_FALSE(losses[0].unexpected || losses[1].unexpected);
   EXPECT_EQ(StubRecord(), "farewell\n");

   /* A disconnected handle connects again. */
   unlink((tmp / "stub").c_str());
   EXPECT_TRUE(Tiller_ServerConnect(s)) << LastError();
}

TEST_F(ServerTest, VersionMismatchesSayWhoIsBehind)
{
   const struct {
      std::vector<std::string> args;
      const char *detail;
   } rows[] = {
      { { "--version", "12.0" },
        "This Qarsen Tiller API is older than the server with which you are trying to connect "
        "(interface mismatch).  You may want to update the Qarsen Tiller API.\n" },
      { { "--version", "10.9" },
        "This Qarsen Tiller API is newer than the server with which you are trying to connect "
        "(interface mismatch).  You may want to update the Qarsen server.\n" },
      { { "--none" },
        "This Qarsen Tiller API is older than the server with which you are trying to connect "
        "(protocol mismatch).  You may to update your Tiller API.\n" },
   };
   for (const auto &r : rows) {
      // Removes the previous row's record; otherwise StubRecord would return that farewell at once
      // and prove nothing about this row.
      unlink((tmp / "stub").c_str());
      Tiller_ServerDestroy(s);
      EXPECT_FALSE(Connect(r.args)) << r.args[0];
      int code = 0;
      EXPECT_EQ(LastError(&code), std::string("Version mismatch: ") + r.detail);
      EXPECT_EQ(code, -6);
      EXPECT_FALSE(Tiller_ServerIsConnected(s));
      // A refused peer is still told farewell, although the handle never counted as connected.
      EXPECT_EQ(StubRecord(), "farewell\n") << r.args[0];
   }
}

TEST_F(ServerTest, AnOlderTableVersionIsAgreed)
{
   // 9.11 is accepted while 10.9 is refused above, so agreement is not a plain "not below some
   // version" comparison.
   ASSERT_TRUE(Connect({ "--version", "9.11" })) << LastError();
   int32_t minor = -1;
   EXPECT_EQ(IPC_GetThreadVersion(TillerServerGetThread(s), &minor), 9);
   EXPECT_EQ(minor, 11);
}

TEST_F(ServerTest, ALostPeerCallsTheCallbacksAsUnexpected)
{
   ASSERT_TRUE(Connect()) << LastError();
   losses.clear();
   Tiller_ServerAddDisconnectCallback(s, First);
   Tiller_ServerAddDisconnectCallback(s, Second);
   RYXfer_SendMsg(200, TillerServerGetThread(s));   /* the stand-in drops at once */
   // The loss is noticed only while events are processed, so the test pumps them until a callback
   // has run or 3 seconds have passed.
   for (int64_t end = peers::NowMs() + 3000; losses.empty() && peers::NowMs() < end;) {
      RYXfer_DoOneEventTimeout(TRUE, TRUE);   /* waits for the descriptor */
   }
   ASSERT_EQ(losses.size(), 2u);
   EXPECT_EQ(losses[0].which, 1);
   EXPECT_TRUE(losses[0].unexpected && losses[1].unexpected);
   EXPECT_FALSE(Tiller_ServerIsConnected(s));
   Tiller_ServerDisconnect(s);   /* nothing left to leave */
   EXPECT_FALSE(Tiller_ServerIsConnected(s));
}

TEST_F(ServerTest, TimeoutReachesThePeerInFullMicroseconds)
{
   s = Tiller_ServerNewEx();
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(Tiller_ServerGetTimeout(s), 120000);
   // The setter returns the previous timeout, and -1 is stored as INT_MAX.
   EXPECT_EQ(Tiller_ServerSetTimeout(s, -1), 120000);
   EXPECT_EQ(Tiller_ServerGetTimeout(s), INT_MAX);
   Tiller_ServerDestroy(s);

   ASSERT_TRUE(Connect()) << LastError();
   EXPECT_EQ(Tiller_ServerSetTimeout(s, -1), 120000);
   // The handle counts milliseconds and the thread microseconds. 2147483647 * 1000 does not fit in
   // 32 bits, hence the cast before the multiplication.
   EXPECT_EQ(TillerServerGetThread(s)->callTimeout, (int64_t)INT_MAX * 1000);
   EXPECT_EQ(Tiller_ServerSetTimeout(s, 250), INT_MAX);
   EXPECT_EQ(TillerServerGetThread(s)->callTimeout, 250000);
}

TEST_F(ServerTest, ParametersAreCheckedAndReplacedOnlyOnSuccess)
{
   s = Tiller_ServerNew("remote.example", 0, nullptr, nullptr);
   ASSERT_NE(s, nullptr);
   int code = 0;
   EXPECT_FALSE(Tiller_ServerConnect(s));
   EXPECT_EQ(LastError(&code), "Invalid arguments: Must specify a username and password");
   EXPECT_EQ(code, -3);

   Serve({});
   TillerConnectParams *bad = Tiller_ConnectParamsNew("remote.example", 0, nullptr, nullptr);
   EXPECT_FALSE(Tiller_ServerConnectEx(s, bad));
   TillerConnectParams *good = Tiller_ConnectParamsNew(nullptr, 0, "alice", "secret");
   EXPECT_FALSE(Tiller_ServerConnect(s)) << "the handle kept its own parameters";
   EXPECT_TRUE(Tiller_ServerConnectEx(s, good)) << LastError();
   // The successful connect also clears the error that the failed attempts left.
   EXPECT_EQ(Tiller_ServerGetLastError(s, nullptr), 0);
   Tiller_ServerDisconnect(s);
   // The parameters the handle was created with lack a user name and would fail here, so success
   // shows that ConnectEx stored the new ones.
   EXPECT_TRUE(Tiller_ServerConnect(s)) << "now with the new ones: " << LastError();
   Tiller_ConnectParamsDestroy(bad);
   Tiller_ConnectParamsDestroy(good);
}

TEST_F(ServerTest, ARefusedLoginKeepsTheDaemonsText)
{
   Serve({});
   s = Tiller_ServerNew(nullptr, 0, "alice", "wrong");
   int code = 0;
   EXPECT_FALSE(Tiller_ServerConnect(s));
   std::string text = LastError(&code);
   EXPECT_NE(code, 0);
   EXPECT_NE(text.find(": "), std::string::npos) << text;
   EXPECT_EQ(text.find("wrong"), std::string::npos) << "no password in the text";
   EXPECT_FALSE(Tiller_ServerIsConnected(s));
}

}  // namespace

namespace {

TEST_F(ServerTest, VMConnectionsHandOverTheDaemonsSocket)
{
   /* The daemon takes alice with an empty password. */
   setenv("QARSEN_AUTHD_STUB_OPTS", ("--pass\x1f\x1f--record\x1f" + tmp / "authd" + "\x1f").c_str(), 1);
   TillerConnectParams *cp = Tiller_ConnectParamsNew(nullptr, 0, "alice", nullptr);
   TillerConnectParams *remote = Tiller_ConnectParamsNew("remote.example", 0, nullptr, nullptr);
   TillerConnection *c = Tiller_NewConnection();
   EXPECT_EQ(Tiller_GetFD(c), -1);
   EXPECT_EQ(Tiller_ConnectionGetIPCType(c), 999);

   const struct {
      TillerConnectParams *cp;
      const char *config, *service, *text;
   } refused[] = {
      { cp, nullptr, "ryx-tarn", "Invalid arguments: Must specify a config pathname" },
      { cp, "/vm/a.ryx", nullptr, "Invalid arguments: Must specify a socket name" },
      { remote, "/vm/a.ryx", "ryx-tarn", "Invalid arguments: Must specify a username and password" },
   };
   for (const auto &r : refused) {
      // Each row lacks one required argument. The same connection object is used throughout, so a
      // refusal must leave it usable for the real connect below.
      EXPECT_EQ(TillerAuthConnectToVM(r.cp, c, r.config, r.service, FALSE), -1);
      char *text = nullptr;
      EXPECT_EQ(Tiller_ConnectionGetLastError(c, &text), -3);
      EXPECT_STREQ(text, r.text);
      Tiller_Free(text);
   }

   /* The stand-in echoes a service it does not serve otherwise. */
   int fd = TillerAuthConnectToVM(cp, c, "/vm/a.ryx", "ryx-tarn", FALSE);
   // The text is fetched before the assertion so that a failure can show it; it may be null, which
   // becomes an empty string.
   char *err = nullptr;
   Tiller_ConnectionGetLastError(c, &err);
   std::string errText = err != nullptr ? err : "";
   Tiller_Free(err);
   ASSERT_GE(fd, 0) << errText;
   EXPECT_EQ(Tiller_GetFD(c), fd);
   EXPECT_EQ(Tiller_ConnectionGetIPCType(c), 999);
   // The round trip shows that the returned descriptor really leads to the service, not just that
   // it is a valid number.
   ASSERT_EQ(write(fd, "ping", 4), 4);
   char buf[4];
   ASSERT_EQ(read(fd, buf, 4), 4);
   EXPECT_EQ(std::string(buf, 4), "ping");
   std::string rec = peers::ReadFile(tmp / "authd");
   EXPECT_NE(rec.find("CONNECT_NOSTART /vm/a.ryx ryx-tarn\n"), std::string::npos) << rec;
   EXPECT_NE(rec.find("XPAS \n"), std::string::npos) << "an empty password is sent: " << rec;

   // The connection already holds a socket, so a second connect is refused with -12, as for a
   // server handle.
   EXPECT_EQ(TillerAuthConnectToVM(cp, c, "/vm/a.ryx", "ryx-tarn", FALSE), -1);
   EXPECT_EQ(Tiller_ConnectionGetLastError(c, nullptr), -12);
   // Closing records the code and text it is given as the connection's last error, and resets the
   // descriptor to -1.
   EXPECT_TRUE(TillerCloseConnection(c, -13, "gone"));
   EXPECT_EQ(Tiller_GetFD(c), -1);
   EXPECT_EQ(Tiller_ConnectionGetLastError(c, nullptr), -13);

   // The error text hangs off the connection, so it has to be freed before c itself.
   free(c->e.vm_errmsg);
   free(c);
   Tiller_ConnectParamsDestroy(cp);
   Tiller_ConnectParamsDestroy(remote);
}

}  // namespace

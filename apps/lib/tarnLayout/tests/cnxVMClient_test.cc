/*
 * Server connections through the real VM client: the daemon stand-in
 * (authdStub, TLS with a fresh certificate for 127.0.0.1) hands
 * "server-tarn" to authdStubServer, and a VM's display is the display
 * stand-in installed as qarsen-remotemks, which records its starts.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../tests/peers/mainLoop.h"
#include "ssl/ssl.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/rpcMgr.h"
#include "tarnpoll/tarnpoll.h"
#include "tarnschema/vmhsSchema.h"
#include "vmclient/vmclient.h"

namespace {

using tarnLayout::Cnx;

/* The children of this process, zombies included. */
std::set<int>
RealClientChildren()
{
   std::string self = std::to_string(getpid());
   std::ifstream in("/proc/" + self + "/task/" + self + "/children");
   std::set<int> out;
   int pid;
   while (in >> pid) {
      out.insert(pid);
   }
   return out;
}

struct RealClientCnx : ::testing::Test {
   peers::LogCapture log;
   peers::TempDir tmp;
   peers::Process stub;
   int port = -1;
   TarnDb *db = nullptr;
   tarn::CtxRef ctx;
   std::unique_ptr<tarnLayout::rpc::Mgr> mgr;
   int done = 0;
   std::vector<tarn::Error> errors;
   std::vector<std::string> paths;

   void SetUp() override
   {
      ASSERT_TRUE(peers::MakeCert(tmp.path, "srv", "localhost", "DNS:localhost,IP:127.0.0.1"));
      /* As the console's VM client does when it starts. */
      if (!SSL_IsInitialized()) {
         SSL_Init(nullptr, nullptr, nullptr);
      }
      SSL_SetTrust((tmp / "srv.crt").c_str(), nullptr);
      ASSERT_EQ(Tarn_AllocDb(&db), 0);
      int level = 0;
      ASSERT_EQ(VmhsSchema_DeclProvider(db, &level), 0);
      ctx = tarn::CtxRef(new tarn::Context(db, peers::GtkPoll(), "alice"));
      mgr.reset(new tarnLayout::rpc::Mgr(ctx));
   }

   void TearDown() override
   {
      mgr.reset();
      ctx = tarn::CtxRef();
      peers::PumpMainIdle();
      stub.Stop();
      SSL_SetTrust(nullptr, nullptr);
      if (db != nullptr) {
         EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
      }
   }

   void StartServer(const std::vector<std::string> &serverArgs, const std::vector<std::string> &stubArgs)
   {
      std::vector<std::string> a = {"--ssl", "--cert", tmp / "srv.crt", "--key", tmp / "srv.key",
                                    "--serve", "server-tarn=" + peers::BinDir() + "/tests/peers/authdStubServer"};
      for (const std::string &x : serverArgs) {
         a.push_back("--serve-arg");
         a.push_back(x);
      }
      a.insert(a.end(), stubArgs.begin(), stubArgs.end());
      port = peers::StartStub(stub, a);
      ASSERT_GT(port, 0);
   }

   /* The display stand-in installed under the display program's name; "" when it cannot be. */
   std::string DisplayProgram()
   {
      std::string bin = tmp / "bin";
      std::string program = bin + "/qarsen-remotemks";
      if (mkdir(bin.c_str(), 0700) != 0 || symlink(VMCLIENT_STUB_PATH, program.c_str()) != 0) {
         return "";
      }
      setenv("QARSEN_VMCSTUB_DIR", tmp.path.c_str(), 1);
      unsetenv("QARSEN_VMCSTUB_MODE");
      return program;
   }

   /* connect() with tick() run every 50 ms meanwhile; the time it took. */
   static int64_t Ticking(const std::function<void()> &connect, std::function<void()> tick)
   {
      guint timer = g_timeout_add(50, [](gpointer d) -> gboolean {
         (*static_cast<std::function<void()> *>(d))();
         return G_SOURCE_CONTINUE;
      }, &tick);
      int64_t start = peers::NowMs();
      connect();
      int64_t took = peers::NowMs() - start;
      g_source_remove(timer);
      return took;
   }

   /* c->Connect to the stand-in, ticking. */
   int64_t ConnectTicking(Cnx *c, std::function<void()> tick)
   {
      c->SetTarget("127.0.0.1:" + std::to_string(port), "alice", "secret");
      return Ticking([&] { c->Connect(Done(), Error()); }, tick);
   }

   /*
    * connect(c) on a new connection to the stand-in, a 50 ms timer ticking
    * meanwhile that gives up at tick cancelAt (0: never): the loop ran, and
    * the connect ended within seconds without a connection, with code and text.
    */
   void ExpectWaitOnTheLoop(const std::function<void(Cnx *)> &connect, int cancelAt, int code, const char *text)
   {
      errors.clear();
      Cnx *c = new Cnx(mgr.get(), ctx);
      c->SetTarget("127.0.0.1:" + std::to_string(port), "alice", "secret");
      int n = 0;
      int64_t took = Ticking([&] { connect(c); }, [&] {
         if (++n == cancelAt) {
            c->CancelConnect();
         }
      });
      EXPECT_GE(n, 4) << "the main loop ran while the connect waited";
      EXPECT_LT(took, 3000);
      ExpectConnectFailed(c, code, text);
      delete c;
   }

   /* A connect that ended without a connection, with one error: code and text (%d: the port). */
   void ExpectConnectFailed(Cnx *c, int code, const char *text)
   {
      EXPECT_FALSE(c->IsConnecting());
      EXPECT_FALSE(c->IsConnected());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].GetCode(), code);
      char want[256];
      snprintf(want, sizeof want, text, port);
      EXPECT_STREQ(errors[0].what(), want);
   }

   Cnx::DoneSlot Done()
   {
      return [this] { done++; };
   }
   Cnx::ErrorSlot Error()
   {
      return [this](const tarn::Error &e) { errors.push_back(e); };
   }
   bool Wait(int want)
   {
      return peers::PumpMainUntil([&] { return done >= want || !errors.empty(); }, 10000);
   }
   std::string Read(const std::string &path)
   {
      try {
         return ctx[path];
      } catch (const tarn::Error &e) {
         return std::string("<") + e.what() + ">";
      }
   }
};

TEST_F(RealClientCnx, ConnectsQueriesAndMountsThroughTheDaemon)
{
   StartServer({"--hosts", "2"}, {});
   Cnx *c = new Cnx(mgr.get(), ctx);
   c->SetTarget("127.0.0.1:" + std::to_string(port), "alice", "secret");
   c->Connect(Done(), Error());
   ASSERT_TRUE(Wait(1));
   ASSERT_TRUE(errors.empty()) << errors[0].GetCode() << " " << errors[0].what();
   EXPECT_TRUE(c->IsSecure());
   EXPECT_EQ(Read(c->GetRmtDbPath() + "info/cmdEnabled/"), "1");

   c->QueryHostPaths([this](const std::vector<std::string> &p) { done++, paths = p; }, Error());
   ASSERT_TRUE(Wait(2));
   EXPECT_TRUE(errors.empty());
   EXPECT_EQ(paths, (std::vector<std::string>{"/host2/#1/", "/host2/#2/"}));

   c->MountSamePath("/host2/#2/", Done(), Error());
   ASSERT_TRUE(Wait(3));
   EXPECT_EQ(Read("/host2/#2/info/hostname/"), "host2");
   std::string rmtDb = c->GetRmtDbPath();
   delete c;
   EXPECT_EQ(Read("/host2/#2/info/hostname/"), "");
   EXPECT_EQ(ctx->IsSet(rmtDb), false);
   EXPECT_EQ(log.Count("secret"), 0);
}

TEST_F(RealClientCnx, ConnectKeepsTheMainLoopRunningUntilTheServerAnswersOrTheUserGivesUp)
{
   /* A daemon that accepts and never says a word. */
   port = peers::StartStub(stub, {"--silent"});
   ASSERT_GT(port, 0);
   struct Case {
      const char *what;
      int connectMs;
      int cancelAtTick;   /* of a 50 ms timer; 0: never */
      int code;
      const char *text;
   } cases[] = {
      {"the user gives up", 20000, 4, TARN_E_CANCELLED, "Connect cancelled"},
      {"the server's first answer does not come", 600, 0, TARN_E_MESSAGE,
       "The server 127.0.0.1:%d did not answer within 1 second"},
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      Cnx_SetConnectTimeout(k.connectMs);
      ExpectWaitOnTheLoop([this](Cnx *c) { c->Connect(Done(), Error()); }, k.cancelAtTick, k.code, k.text);
   }
   EXPECT_EQ(done, 0);
   Cnx_SetConnectTimeout(20000);
}

TEST_F(RealClientCnx, TheTarnHandshakeRunsTheMainLoopButNoTarnCallback)
{
   /* The daemon logs in at once; the server's Tarn service answers only long after. */
   StartServer({"--delay", "30000"}, {});
   struct Case {
      const char *what;
      int connectMs;
      int cancelAtHeldTick;   /* of a 50 ms timer, counting the ticks in the handshake; 0: never */
      int code;
      const char *text;
   } cases[] = {
      {"the user gives up", 20000, 3, TARN_E_CANCELLED, "Connect cancelled"},
      {"the server's version answer does not come", 600, 0, TARN_E_MESSAGE,
       "The server 127.0.0.1:%d did not answer within 1 second"},
   };
   const std::string watched = "/host2/#1/info/hostname/";
   for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      Cnx_SetConnectTimeout(k.connectMs);
      errors.clear();
      /* A change of the console's own tree, made while the handshake waits. */
      struct Seen {
         int calls = 0;
         int whileHeld = 0;
      } seen;
      tarn::CtxRef watcher = ctx->Clone(9);
      watcher->RegisterCallback(watched, [&seen] {
         seen.calls++;
         seen.whileHeld += TarnPollOnGtk_IsHeld();
      }, false);
      Cnx *c = new Cnx(mgr.get(), ctx);
      int held = 0;
      int64_t took = ConnectTicking(c, [&] {
         if (TarnPollOnGtk_IsHeld()) {
            ctx[watched] = tarn::Value(std::to_string(++held));
            if (held == k.cancelAtHeldTick) {
               c->CancelConnect();
            }
         }
      });
      EXPECT_FALSE(TarnPollOnGtk_IsHeld());
      EXPECT_GE(held, k.cancelAtHeldTick > 0 ? k.cancelAtHeldTick : 4)
         << "the main loop ran while the handshake waited";
      EXPECT_LT(took, 3000);
      ExpectConnectFailed(c, k.code, k.text);
      delete c;
      /* What changed meanwhile is heard once the handshake is over, not inside it. */
      EXPECT_TRUE(peers::PumpMainUntil([&seen] { return seen.calls > 0; }));
      EXPECT_EQ(seen.whileHeld, 0);
      watcher->UnregisterCallback(watched, nullptr);
   }
   EXPECT_EQ(done, 0);
   Cnx_SetConnectTimeout(20000);
}

TEST_F(RealClientCnx, TargetsTheClientRefusesFailWithInvalidArgument)
{
   /* Refused before any connection is tried: no server is needed. */
   for (const char *target : {"::1", "[::1]:903", "fe80::1", "127.0.0.1:70000", "bad host:903"}) {
      SCOPED_TRACE(target);
      errors.clear();
      Cnx c(mgr.get(), ctx);
      c.SetTarget(target, "alice", "secret");
      c.Connect(Done(), Error());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].GetCode(), TARN_E_INVALID_ARG);
      EXPECT_FALSE(c.IsConnected());
   }
   EXPECT_EQ(done, 0);
}

TEST_F(RealClientCnx, ConnectMksKeepsTheMainLoopRunningUntilTheServerAnswersOrTheUserGivesUp)
{
   struct Case {
      const char *what;
      std::vector<std::string> stub;   /* the daemon stand-in alone when set, else one with the server */
      int connectMs;
      int cancelAtTick;   /* of a 50 ms timer; 0: never */
      int code;
      const char *text;
   } cases[] = {
      {"a daemon that never greets, given up on", {"--silent"}, 20000, 4, TARN_E_CANCELLED, "Connect cancelled"},
      {"a daemon that never greets", {"--silent"}, 600, 0, TARN_E_MESSAGE,
       "The server 127.0.0.1:%d did not answer within 1 second"},
      {"a daemon that does not answer for the screen's service, given up on", {}, 20000, 4, TARN_E_CANCELLED,
       "Connect cancelled"},
   };
   std::string program = DisplayProgram();
   ASSERT_NE(program, "");
   for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      stub.Stop();
      if (k.stub.empty()) {
         StartServer({"--vms", "1"}, {"--no-reply", "CONNECT"});
      } else {
         port = peers::StartStub(stub, k.stub);
         ASSERT_GT(port, 0);
      }
      Cnx_SetConnectTimeout(k.connectMs);
      ExpectWaitOnTheLoop(
         [&](Cnx *c) {
            try {
               c->ConnectMks(program, false, "/vms/vm1/vm1.ryx", "/vm/#1/");
            } catch (const tarn::Error &e) {
               errors.push_back(e);
            }
         },
         k.cancelAtTick, k.code, k.text);
   }
   Cnx_SetConnectTimeout(20000);
   unsetenv("QARSEN_VMCSTUB_DIR");
}

/*
 * The screen's connection is made while the user goes on with the
 * console: what the console's other contexts hear meanwhile (another
 * command's answer) is not kept for the end of the screen's handshake.
 */
TEST_F(RealClientCnx, TheScreensHandshakeLeavesTheConsolesCallbacksRunning)
{
   StartServer({"--vms", "1"}, {"--hand-over", "mks"});
   std::string program = DisplayProgram();
   ASSERT_NE(program, "");
   setenv("QARSEN_VMCSTUB_MODE", "slow=1000", 1);
   const std::string watched = "/host2/#1/info/hostname/";
   int calls = 0, written = 0;
   tarn::CtxRef watcher = ctx->Clone(9);
   watcher->RegisterCallback(watched, [&calls] { calls++; }, false);
   Cnx *c = new Cnx(mgr.get(), ctx);
   c->SetTarget("127.0.0.1:" + std::to_string(port), "alice", "secret");
   int heardDuring = -1;
   int64_t took = Ticking([&] { c->ConnectMks(program, false, "/vms/vm1/vm1.ryx", "/vm/#1/"); }, [&] {
      ctx[watched] = tarn::Value(std::to_string(++written));
      heardDuring = calls;
   });
   EXPECT_GE(took, 900) << "the handshake waited for the server";
   EXPECT_GE(written, 4);
   EXPECT_GE(heardDuring, 2) << "the callbacks ran while the screen's handshake waited";
   EXPECT_TRUE(c->IsConnected());
   delete c;
   watcher->UnregisterCallback(watched, nullptr);
   unsetenv("QARSEN_VMCSTUB_MODE");
   unsetenv("QARSEN_VMCSTUB_DIR");
}

TEST_F(RealClientCnx, ConnectMksStartsTheDisplayProgramAndServesItsSubtree)
{
   StartServer({"--vms", "1"}, {"--hand-over", "mks"});
   std::string program = DisplayProgram();
   ASSERT_NE(program, "");
   std::set<int> before = RealClientChildren();

   Cnx *c = new Cnx(mgr.get(), ctx);
   c->SetTarget("127.0.0.1:" + std::to_string(port), "alice", "secret");
   c->ConnectMks(program, false, "/vms/vm1/vm1.ryx", "/vm/#1/");
   EXPECT_TRUE(c->IsSecure());
   std::set<int> after = RealClientChildren();
   std::vector<int> started;
   for (int p : after) {
      if (before.count(p) == 0) {
         started.push_back(p);
      }
   }
   ASSERT_EQ(started.size(), 1u);

   std::istringstream starts(peers::ReadFile(tmp / "starts"));
   std::string line;
   ASSERT_TRUE(std::getline(starts, line));
   EXPECT_EQ(line.substr(0, line.find('\t')), "qarsen-remotemks");
   EXPECT_NE(line.find("vm=1; gui=true"), std::string::npos) << line;
   EXPECT_NE(line.find("\t" + std::to_string(port)), std::string::npos) << line;   /* its daemon connection */
   EXPECT_FALSE(std::getline(starts, line));

   c->MountMks("/vm/#1/", Done(), Error());
   ASSERT_TRUE(Wait(1));
   ASSERT_TRUE(errors.empty()) << errors[0].what();
   EXPECT_EQ(Read("/vm/#1/mks/vtNumber/"), "7");
   c->UnmountMks("/vm/#1/", Done(), Error());
   ASSERT_TRUE(Wait(2));
   EXPECT_EQ(Read("/vm/#1/mks/vtNumber/"), "0");

   /* Its pipe goes with the object; the program ends and the main loop reaps it. */
   delete c;
   bool reaped = peers::PumpMainUntil([&] { return RealClientChildren().count(started[0]) == 0; }, 5000);
   EXPECT_TRUE(reaped);
   if (!reaped) {
      kill(started[0], SIGKILL);
   }
   unsetenv("QARSEN_VMCSTUB_DIR");
}

}  // namespace

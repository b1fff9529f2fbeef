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
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../tests/peers/mainLoop.h"
#include "ssl/ssl.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/rpcMgr.h"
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
      errors.clear();
      Cnx *c = new Cnx(mgr.get(), ctx);
      c->SetTarget("127.0.0.1:" + std::to_string(port), "alice", "secret");
      struct Ticks {
         Cnx *cnx;
         int cancelAt;
         int n = 0;
      } ticks{c, k.cancelAtTick};
      guint timer = g_timeout_add(50, [](gpointer d) -> gboolean {
         Ticks *t = static_cast<Ticks *>(d);
         if (++t->n == t->cancelAt) {
            t->cnx->CancelConnect();
         }
         return G_SOURCE_CONTINUE;
      }, &ticks);
      int64_t start = peers::NowMs();
      c->Connect(Done(), Error());
      int64_t took = peers::NowMs() - start;
      g_source_remove(timer);
      EXPECT_GE(ticks.n, 4) << "the main loop ran while the connect waited";
      EXPECT_LT(took, 3000);
      EXPECT_FALSE(c->IsConnecting());
      EXPECT_FALSE(c->IsConnected());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].GetCode(), k.code);
      char want[256];
      snprintf(want, sizeof want, k.text, port);
      EXPECT_STREQ(errors[0].what(), want);
      delete c;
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

TEST_F(RealClientCnx, ConnectMksStartsTheDisplayProgramAndServesItsSubtree)
{
   StartServer({"--vms", "1"}, {"--hand-over", "mks"});
   std::string bin = tmp / "bin";
   ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
   std::string program = bin + "/qarsen-remotemks";
   ASSERT_EQ(symlink(VMCLIENT_STUB_PATH, program.c_str()), 0);
   setenv("QARSEN_VMCSTUB_DIR", tmp.path.c_str(), 1);
   unsetenv("QARSEN_VMCSTUB_MODE");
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

/*
 * The host manager against the scripted server, each request over a
 * connection of its own as the VM client would add it.  The server's
 * host queries are scripted: two requests started together get their
 * answers in one step, so the second meets the first while its host is
 * still being mounted; a request started after the first has its host
 * gets it at once.  A connection is lost the way the connection layer
 * reports it, through its lastError/, at the moment a test chooses: a
 * callback on the console's copies of the host queries catches the
 * moment an answer arrives, before the mount it starts has completed.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostTest.h"
#include "cui/hostMgr.h"
#include "tarn/tarnCnx.h"
#include "tarnLayout/cnx.h"
#include "vmclient/vmclient.h"

namespace {

using hosttest::TheConsole;

const char kHostPath[] = "/host2/#1/";

/* The tests' connector, also noting the console path of each connection it adds. */
struct CnxNotingConnector : peers::ScriptedConnector {
   using peers::ScriptedConnector::ScriptedConnector;
   std::vector<std::string> cnxPaths;

   int ConnectServerDb(TarnCtx *ctx, ITarnPoll *poll, const char *target, const char *user,
                       const char *password, std::string *cnxPath, bool *secure,
                       std::string *errText) override
   {
      int r = ScriptedConnector::ConnectServerDb(ctx, poll, target, user, password, cnxPath, secure,
                                                 errText);
      if (r >= 0) {
         cnxPaths.push_back(*cnxPath);
      }
      return r;
   }
};

/*
 * The default factory, noting what it was asked for, and whether a host
 * handed out came from the mount that created it: set when the host is
 * made, cleared before anything else the next time the main loop runs.
 */
struct NotingHostMgr : cui::HostMgr {
   std::vector<std::pair<tarnLayout::Cnx *, std::string>> created;
   bool inMountDispatch = false;
   guint idle = 0;

   ~NotingHostMgr() override
   {
      if (idle != 0) {
         g_source_remove(idle);
      }
   }

   cui::Host *CreateHost(tarnLayout::Cnx *cnx, const std::string &hostPath) override
   {
      created.emplace_back(cnx, hostPath);
      inMountDispatch = true;
      if (idle == 0) {
         idle = g_idle_add_full(G_PRIORITY_HIGH, &NotingHostMgr::EndDispatch, this, nullptr);
      }
      return cui::HostMgr::CreateHost(cnx, hostPath);
   }

   static gboolean EndDispatch(gpointer p)
   {
      NotingHostMgr *m = static_cast<NotingHostMgr *>(p);
      m->inMountDispatch = false;
      m->idle = 0;
      return G_SOURCE_REMOVE;
   }
};

/* What one requester heard. */
struct HostHeard : sigc::trackable {
   struct Done {
      cui::Host *host;
      bool first;
      bool fromMount;   /* handed out by the mount that created the host, in its dispatch */
   };
   const NotingHostMgr *mgr = nullptr;
   std::vector<Done> done;
   cuitest::ErrorLog error;
   std::function<void(cui::Host *)> onDone;
   std::function<void()> onError;

   void OnDone(cui::Host *h, bool first)
   {
      done.push_back({h, first, mgr->inMountDispatch});
      if (onDone) {
         onDone(h);
      }
   }
   void OnError(bool cancelled, const cui::Error &e)
   {
      error.On(cancelled, e);
      if (onError) {
         onError();
      }
   }
   cui::HostMgr::DoneSlot DoneSlot() { return sigc::mem_fun(*this, &HostHeard::OnDone); }
   cui::ErrorSlot ErrorSlot() { return sigc::mem_fun(*this, &HostHeard::OnError); }
   bool Over() const { return !done.empty() || error.calls > 0; }
   size_t Calls() const { return done.size() + (size_t)error.calls; }
};

struct HostMgrTest : hosttest::HostWorld {
   int hosts = 1;
   bool scriptedQueries = true;
   std::unique_ptr<CnxNotingConnector> connector;
   std::unique_ptr<tarnLayout::ScopedConnector> scope;
   std::unique_ptr<NotingHostMgr> mgr;
   tarn::CtxRef watch;
   bool broken = false;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.trees.hosts = hosts;
      o.trees.vms = 0;
      o.hostOwners = false;
      o.mountTrees = false;
      o.commandModule = !scriptedQueries;
      return o;
   }

   void SetUp() override
   {
      HostWorld::SetUp();
      Attach();
   }

   void TearDown() override
   {
      // The console's RPC manager is shared with the other tests: nothing may be left in it.
      server->PumpIdle();
      EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingCmds(), 0u);
      EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 0u);
      Detach();
      HostWorld::TearDown();
   }

   void Attach()
   {
      connector.reset(new CnxNotingConnector(server.get()));
      scope.reset(new tarnLayout::ScopedConnector(connector.get()));
      mgr.reset(new NotingHostMgr);
      broken = false;
   }

   void Detach()
   {
      watch = tarn::CtxRef();
      mgr.reset();
      scope.reset();
      connector.reset();
   }

   /* A server of another shape. */
   void Restart(int hostCount, bool scripted)
   {
      Detach();
      server.reset();
      hosts = hostCount;
      scriptedQueries = scripted;
      server.reset(new peers::ScriptedServer(Options()));
      Attach();
   }

   /* The next host query answers after one progress step, with count hosts. */
   void ScriptQuery(int count = 1)
   {
      peers::ValueList matches;
      for (int i = 1; i <= count; i++) {
         matches.push_back({"match/#" + std::to_string(i) + "/path/", "/host2/#" + std::to_string(i) + "/"});
      }
      server->ScriptCommands("/db/info/cmd/", peers::Script().Progress(50).Done(matches));
   }

   void Connect(HostHeard &h)
   {
      h.mgr = mgr.get();
      mgr->ConnectRemote("server.example:903", "alice", "pw-4d1a", h.DoneSlot(), h.ErrorSlot());
   }

   /* One request, run until it ends in a failure that is no cancellation; the failure's text. */
   std::string ConnectToFailure()
   {
      HostHeard h;
      Connect(h);
      EXPECT_TRUE(PumpUntil([&] { return h.Over(); }));
      server->PumpIdle();
      EXPECT_TRUE(h.done.empty());
      EXPECT_EQ(h.error.calls, 1);
      EXPECT_FALSE(h.error.cancelled);
      return h.error.text;
   }

   /* Two requests whose host queries are answered together: the second waits on the first. */
   void ConnectTogether(HostHeard &one, HostHeard &two)
   {
      ScriptQuery();
      ScriptQuery();
      Connect(one);
      Connect(two);
      ASSERT_TRUE(PumpUntil([&] { return server->Seen().size() == 2; }));
   }

   /* The connection layer's report of a broken connection. */
   void Break(size_t cnx)
   {
      TheConsole().Set(connector->cnxPaths.at(cnx) + "lastError/", std::to_string(TARN_E_PIPE_BROKEN));
   }

   /*
    * Breaks connection victim as soon as the console has the answer of a
    * host query: before the mount that the answer starts can complete.
    */
   void BreakOnAnswer(size_t victim)
   {
      OnAnswer([this, victim] { Break(victim); });
   }

   /* Runs what once, as soon as the console has the answer of a host query. */
   void OnAnswer(const std::function<void()> &what)
   {
      watch = cui::NewCtx();
      watch["/rmtDb/"].RegisterCallback(
         [this, what] {
            if (!broken && AQueryIsAnswered()) {
               broken = true;
               what();
            }
         },
         true);
   }

   /* Whether a host query under some /rmtDb/#/ element is answered in the console. */
   bool AQueryIsAnswered()
   {
      TarnCtx *ctx = server->ConsoleCtx();
      for (const std::string &db : Elements(ctx, "/rmtDb/#/")) {
         for (const std::string &cmd : Elements(ctx, db + "info/cmd/##/")) {
            char status[32] = "";
            if (Tarn_Get(ctx, (cmd + "status/").c_str(), status, sizeof status) == TARN_S_OK &&
                strcmp(status, "done") == 0) {
               return true;
            }
         }
      }
      return false;
   }

   /* The elements of an array, absolute and ending in "/". */
   static std::vector<std::string> Elements(TarnCtx *ctx, const std::string &array)
   {
      std::vector<std::string> out;
      char next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      std::string cur = array;
      while (Tarn_GetNextSibling(ctx, cur.c_str(), next) == TARN_S_OK &&
             Tarn_GetAbsPath(ctx, next, abs) == TARN_S_OK) {
         cur = next;
         std::string a = abs;
         out.push_back(a.back() == '/' ? a : a + "/");
      }
      return out;
   }

   bool CnxAlive(size_t cnx)
   {
      return Tarn_IsSet(server->ConsoleCtx(), connector->cnxPaths.at(cnx).c_str()) == TARN_S_OK;
   }
   std::string Hostname() { return Read(std::string(kHostPath) + "info/hostname/"); }
};

struct HostGone {
   int destroyed = 0;
   explicit HostGone(cui::Host *h)
   {
      h->destroyedSignal.connect([this] { destroyed++; });
   }
};

TEST_F(HostMgrTest, TwoConnectsShareOneHostUntilTheLastRelease)
{
   for (bool during : {false, true}) {
      SCOPED_TRACE(during ? "second answered during the first mount" : "second answered after it");
      Restart(1, true);
      HostHeard one, two;
      if (during) {
         ConnectTogether(one, two);
         ASSERT_TRUE(PumpUntil([&] { return one.Over() && two.Over(); }));
      } else {
         ScriptQuery();
         Connect(one);
         ASSERT_TRUE(PumpUntil([&] { return one.Over(); }));
         ScriptQuery();
         Connect(two);
         ASSERT_TRUE(PumpUntil([&] { return two.Over(); }));
      }
      server->PumpIdle();
      EXPECT_EQ(one.error.calls + two.error.calls, 0) << one.error.text << two.error.text;
      ASSERT_EQ(one.done.size(), 1u);
      ASSERT_EQ(two.done.size(), 1u);
      cui::Host *host = one.done[0].host;
      ASSERT_NE(host, nullptr);
      EXPECT_TRUE(one.done[0].first);
      EXPECT_EQ(two.done[0].host, host);
      EXPECT_FALSE(two.done[0].first);
      // During: the second waited and was handed the host by the first's mount.
      EXPECT_EQ(two.done[0].fromMount, during);
      // One host, made over the first connection; the second's connection is gone.
      ASSERT_EQ(mgr->created.size(), 1u);
      EXPECT_EQ(mgr->created[0].first, host->GetCnx());
      EXPECT_EQ(mgr->created[0].second, kHostPath);
      EXPECT_EQ(host->GetName(), kHostPath);
      EXPECT_EQ(host->GetHostname(), "host1");
      EXPECT_TRUE(CnxAlive(0));
      EXPECT_FALSE(CnxAlive(1));

      HostGone gone(host);
      mgr->ReleaseHost(host);
      EXPECT_EQ(gone.destroyed, 0);
      EXPECT_EQ(Hostname(), "host1");
      mgr->ReleaseHost(host);
      EXPECT_EQ(gone.destroyed, 1);
      EXPECT_FALSE(CnxAlive(0));
      EXPECT_EQ(Hostname(), "");
      EXPECT_EQ(one.Calls() + two.Calls(), 2u);
   }
}

TEST_F(HostMgrTest, TheFirstFailingWhileMountingLetsTheWaitingOneGoOn)
{
   // The host path is taken in the console when the first mounts; its caller frees it on hearing.
   server->Mount(kHostPath, kHostPath);
   HostHeard one, two;
   one.onError = [&] {
      EXPECT_EQ(TarnCnx_Unsubscribe(server->ConsoleDb(), server->ConsoleCnxPath().c_str(), kHostPath,
                                    TRUE),
                TARN_S_OK);
   };
   ConnectTogether(one, two);
   ASSERT_TRUE(PumpUntil([&] { return one.Over() && two.Over(); }));
   server->PumpIdle();
   EXPECT_EQ(one.Calls(), 1u);
   EXPECT_EQ(one.error.calls, 1);
   EXPECT_FALSE(one.error.cancelled);
   EXPECT_FALSE(CnxAlive(0));

   // The second mounted the host over its own connection.
   EXPECT_EQ(two.error.calls, 0) << two.error.text;
   ASSERT_EQ(two.done.size(), 1u);
   EXPECT_TRUE(two.done[0].first);
   ASSERT_EQ(mgr->created.size(), 1u);
   EXPECT_EQ(two.done[0].host->GetCnx(), mgr->created[0].first);
   EXPECT_EQ(Hostname(), "host1");
   EXPECT_TRUE(CnxAlive(1));
   mgr->ReleaseHost(two.done[0].host);
   EXPECT_FALSE(CnxAlive(1));
   EXPECT_EQ(Hostname(), "");
}

TEST_F(HostMgrTest, AFirstRequesterReleasingAtOnceLeavesTheWaitingOneItsOwnHost)
{
   HostHeard one, two;
   int firstGone = 0;
   // The first gives its host back from its done slot, before the waiting one is told.
   one.onDone = [&](cui::Host *h) {
      h->destroyedSignal.connect([&firstGone] { firstGone++; });
      mgr->ReleaseHost(h);
   };
   ConnectTogether(one, two);
   ASSERT_TRUE(PumpUntil([&] { return one.Over() && two.Over(); }));
   server->PumpIdle();
   EXPECT_EQ(firstGone, 1);
   ASSERT_EQ(one.done.size(), 1u);
   EXPECT_TRUE(one.done[0].first);
   EXPECT_FALSE(CnxAlive(0));
   // The waiting one looked again, found no host and mounted it over its own connection.
   ASSERT_EQ(two.done.size(), 1u) << two.error.text;
   EXPECT_TRUE(two.done[0].first);
   EXPECT_EQ(mgr->created.size(), 2u);
   EXPECT_TRUE(CnxAlive(1));
   EXPECT_EQ(Hostname(), "host1");
   mgr->ReleaseHost(two.done[0].host);
   EXPECT_EQ(Hostname(), "");
}

TEST_F(HostMgrTest, AServerWithoutExactlyOneHostFailsWithTheCount)
{
   for (int count : {0, 2}) {
      SCOPED_TRACE(count);
      Restart(count, false);
      EXPECT_EQ(ConnectToFailure(), "The number of hosts available through this connection is " +
                                       std::to_string(count) + " instead of 1");
      EXPECT_TRUE(mgr->created.empty());
      EXPECT_FALSE(CnxAlive(0));
   }
}

TEST_F(HostMgrTest, AHostTheConsoleCannotModelFailsTheRequest)
{
   // The host object refuses from its constructor; the refusal reaches the caller, not the main loop.
   server->Set(std::string(kHostPath) + "info/os/type", "quellos");
   ScriptQuery();
   std::string text = ConnectToFailure();
   EXPECT_NE(text.find("'quellos'"), std::string::npos) << text;
   EXPECT_EQ(mgr->created.size(), 1u);
   EXPECT_FALSE(CnxAlive(0));
   EXPECT_EQ(Hostname(), "");
}

TEST_F(HostMgrTest, AConnectionThatFailsAtOnceReportsBeforeTheCallReturns)
{
   struct {
      bool remote;
      peers::ScriptedConnector::Mode mode;
      const char *text;
      const char *target;
   } const cases[] = {
      {false, peers::ScriptedConnector::kPipeFails, "Failed to create a TARN pipe", ""},
      {true, peers::ScriptedConnector::kSslFails, "Failed to do SSL handshake", "server.example:903"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      Restart(1, false);
      connector->mode = c.mode;
      HostHeard h;
      h.mgr = mgr.get();
      if (c.remote) {
         Connect(h);
      } else {
         mgr->ConnectLocal(h.DoneSlot(), h.ErrorSlot());
      }
      EXPECT_EQ(h.error.calls, 1);
      EXPECT_FALSE(h.error.cancelled);
      EXPECT_EQ(h.error.text, c.text);
      ASSERT_EQ(connector->calls.size(), 1u);
      EXPECT_EQ(connector->calls[0].local, !c.remote);
      EXPECT_EQ(connector->calls[0].target, c.target);
      EXPECT_EQ(connector->calls[0].user, c.remote ? "alice" : "");
      EXPECT_EQ(connector->calls[0].password, c.remote ? "pw-4d1a" : "");
      server->PumpIdle();
      EXPECT_EQ(h.Calls(), 1u);
   }
}

TEST_F(HostMgrTest, ALostConnectionTakesTheHostWithoutAWord)
{
   Restart(1, false);
   HostHeard h;
   Connect(h);
   ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
   ASSERT_EQ(h.done.size(), 1u);
   HostGone gone(h.done[0].host);
   server->Drop(connector->cnxPaths[0]);
   ASSERT_TRUE(PumpUntil([&] { return gone.destroyed == 1; }));
   server->PumpIdle();
   EXPECT_EQ(h.Calls(), 1u);
   EXPECT_EQ(Hostname(), "");
   // The entry left the map: the next connect makes a host of its own.
   HostHeard again;
   Connect(again);
   ASSERT_TRUE(PumpUntil([&] { return again.Over(); }));
   ASSERT_EQ(again.done.size(), 1u) << again.error.text;
   EXPECT_TRUE(again.done[0].first);
   EXPECT_EQ(mgr->created.size(), 2u);
   EXPECT_EQ(Hostname(), "host1");
   mgr->ReleaseHost(again.done[0].host);
   EXPECT_EQ(Hostname(), "");
}

TEST_F(HostMgrTest, ALossBeforeTheHostIsHandedOutCancels)
{
   const char *const kCancelled = "Operation cancelled.";
   auto expectCancelled = [&](const HostHeard &h) {
      EXPECT_EQ(h.Calls(), 1u);
      EXPECT_TRUE(h.error.cancelled);
      EXPECT_EQ(h.error.text, kCancelled);
   };

   {
      SCOPED_TRACE("connecting: the database information is being mounted");
      HostHeard h;
      Connect(h);
      Break(0);
      ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
      server->PumpIdle();
      expectCancelled(h);
      EXPECT_FALSE(CnxAlive(0));
      EXPECT_TRUE(server->Seen().empty());
   }
   {
      SCOPED_TRACE("pending with a request waiting on it: both end, the waiting one's connection too");
      Restart(1, true);
      HostHeard one, two;
      ConnectTogether(one, two);
      BreakOnAnswer(0);
      ASSERT_TRUE(PumpUntil([&] { return one.Over() && two.Over(); }));
      server->PumpIdle();
      EXPECT_TRUE(broken);
      expectCancelled(one);
      expectCancelled(two);
      EXPECT_FALSE(CnxAlive(0));
      EXPECT_FALSE(CnxAlive(1));
      EXPECT_TRUE(mgr->created.empty());
   }
   {
      SCOPED_TRACE("waiting: only the waiting request ends, the pending one goes on");
      Restart(1, true);
      HostHeard one, two;
      ConnectTogether(one, two);
      BreakOnAnswer(1);
      ASSERT_TRUE(PumpUntil([&] { return one.Over() && two.Over(); }));
      server->PumpIdle();
      EXPECT_TRUE(broken);
      expectCancelled(two);
      EXPECT_FALSE(CnxAlive(1));
      ASSERT_EQ(one.done.size(), 1u) << one.error.text;
      EXPECT_TRUE(one.done[0].first);
      EXPECT_EQ(one.Calls(), 1u);
      mgr->ReleaseHost(one.done[0].host);
      EXPECT_FALSE(CnxAlive(0));
   }
}

/* A connector whose server never answers: it waits on the network through the caller until it gives up. */
struct SilentConnector : CnxNotingConnector {
   using CnxNotingConnector::CnxNotingConnector;

   int ConnectServerDbWaiting(TarnCtx *, ITarnPoll *, const char *, const char *, const char *,
                              const VMClientWait *wait, std::string *, bool *,
                              std::string *errText) override
   {
      int sv[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
      int r = 0;
      for (int64_t end = peers::NowMs() + 3000; r == 0 && peers::NowMs() < end;) {
         r = wait != nullptr ? wait->fn(wait->data, sv[0], POLLIN, 100) : 0;
      }
      close(sv[0]);
      close(sv[1]);
      *errText = r < 0 ? "Connect cancelled" : "The server did not answer";
      return r < 0 ? TARN_E_CANCELLED : TARN_E_MESSAGE;
   }
};

TEST_F(HostMgrTest, ARequestGivenUpOnEndsCancelledWhereverItIs)
{
   auto expectCancelled = [&](const HostHeard &h) {
      EXPECT_EQ(h.Calls(), 1u);
      EXPECT_TRUE(h.error.cancelled) << h.error.text;
   };
   {
      SCOPED_TRACE("its connection waiting on the network: the main loop runs, and the wait ends");
      SilentConnector silent(server.get());
      tarnLayout::ScopedConnector use(&silent);
      sigc::signal<void> cancel;
      HostHeard h;
      h.mgr = mgr.get();
      guint timer = g_timeout_add(100, [](gpointer c) -> gboolean {
         static_cast<sigc::signal<void> *>(c)->emit();
         return G_SOURCE_REMOVE;
      }, &cancel);
      int64_t start = peers::NowMs();
      mgr->ConnectRemote("server.example:903", "alice", "pw-4d1a", h.DoneSlot(), h.ErrorSlot(), cancel);
      EXPECT_LT(peers::NowMs() - start, 2000) << "ended when given up on, not at the server's time-out";
      expectCancelled(h);
      if (h.error.calls == 0) {
         g_source_remove(timer);
      }
   }
   {
      SCOPED_TRACE("connecting: the database information is being mounted");
      sigc::signal<void> cancel;
      HostHeard h;
      h.mgr = mgr.get();
      mgr->ConnectRemote("server.example:903", "alice", "pw-4d1a", h.DoneSlot(), h.ErrorSlot(), cancel);
      EXPECT_EQ(h.Calls(), 0u);
      cancel.emit();
      expectCancelled(h);
      // The connection goes once the mount under way has answered.
      ASSERT_TRUE(PumpUntil([&] { return !CnxAlive(0); }));
      server->PumpIdle();
      EXPECT_EQ(h.Calls(), 1u);
      EXPECT_TRUE(mgr->created.empty());
   }
   {
      SCOPED_TRACE("pending with a request waiting on it: the waiting one goes on with a host of its own");
      Restart(1, true);
      HostHeard one, two;
      sigc::signal<void> cancel;
      ScriptQuery();
      ScriptQuery();
      one.mgr = two.mgr = mgr.get();
      mgr->ConnectRemote("server.example:903", "alice", "pw-4d1a", one.DoneSlot(), one.ErrorSlot(), cancel);
      Connect(two);
      ASSERT_TRUE(PumpUntil([&] { return server->Seen().size() == 2; }));
      OnAnswer([&] { cancel.emit(); });
      ASSERT_TRUE(PumpUntil([&] { return one.Over() && two.Over(); }));
      server->PumpIdle();
      EXPECT_TRUE(broken);
      expectCancelled(one);
      EXPECT_FALSE(CnxAlive(0));
      ASSERT_EQ(two.done.size(), 1u) << two.error.text;
      EXPECT_EQ(two.Calls(), 1u);
      EXPECT_EQ(mgr->created.size(), 1u);
      mgr->ReleaseHost(two.done[0].host);
   }
   {
      SCOPED_TRACE("waiting on a pending one: it alone ends, the pending one goes on");
      Restart(1, true);
      HostHeard one, two;
      sigc::signal<void> cancel;
      ScriptQuery();
      ScriptQuery();
      Connect(one);
      two.mgr = mgr.get();
      mgr->ConnectRemote("server.example:903", "alice", "pw-4d1a", two.DoneSlot(), two.ErrorSlot(), cancel);
      ASSERT_TRUE(PumpUntil([&] { return server->Seen().size() == 2; }));
      // Once the answers are taken in, before the first's mount has answered.
      guint idle = 0;
      OnAnswer([&] {
         idle = g_idle_add_full(G_PRIORITY_HIGH, [](gpointer c) -> gboolean {
            static_cast<sigc::signal<void> *>(c)->emit();
            return G_SOURCE_REMOVE;
         }, &cancel, nullptr);
      });
      ASSERT_TRUE(PumpUntil([&] { return one.Over() && two.Over(); }));
      ASSERT_TRUE(PumpUntil([&] { return !CnxAlive(1); }));
      server->PumpIdle();
      EXPECT_NE(idle, 0u);
      expectCancelled(two);
      ASSERT_EQ(one.done.size(), 1u) << one.error.text;
      EXPECT_TRUE(one.done[0].first);
      EXPECT_EQ(one.Calls(), 1u);
      mgr->ReleaseHost(one.done[0].host);
      EXPECT_FALSE(CnxAlive(0));
   }
   {
      SCOPED_TRACE("handed out: a late cancel changes nothing");
      Restart(1, false);
      sigc::signal<void> cancel;
      HostHeard h;
      h.mgr = mgr.get();
      mgr->ConnectRemote("server.example:903", "alice", "pw-4d1a", h.DoneSlot(), h.ErrorSlot(), cancel);
      ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
      ASSERT_EQ(h.done.size(), 1u) << h.error.text;
      cancel.emit();
      server->PumpIdle();
      EXPECT_EQ(h.Calls(), 1u);
      EXPECT_TRUE(CnxAlive(0));
      EXPECT_EQ(Hostname(), "host1");
      mgr->ReleaseHost(h.done[0].host);
   }
}

/*
 * A server whose one host path is no new element of /host2/#/ is refused
 * before anything is mounted: the console's own trees read back as they
 * were.
 */
TEST_F(HostMgrTest, AHostPathThatIsNotTheServersOwnIsRefusedAndChangesNothing)
{
   hosttest::Console &console = TheConsole();
   const std::string browserKey = "/user/prefState/val/zeli/webBrowser";
   console.Set(browserKey, "mybrowser %s");
   // A tree another connection of the console mounted, not a host of this manager.
   const std::string elsewhere = "/host2/#elsewhere/";
   server->Mount(kHostPath, elsewhere);
   ASSERT_TRUE(PumpUntil([&] { return Read(elsewhere + "info/hostname/") == "host1"; }));
   const std::vector<std::string> watched = {
      browserKey,
      console.localRoot + "setup/ryxFilePath/",
      console.localRoot + "info/hostname/",
      elsewhere + "info/hostname/",
   };
   std::vector<std::string> before;
   for (const std::string &w : watched) {
      before.push_back(Read(w));
   }
   ASSERT_EQ(before[0], "mybrowser %s");

   const std::vector<std::string> paths = {
      "/user/prefState/", "/user/", console.localRoot, elsewhere,
      // Not one element of /host2/#/.
      "/host2/", "/host2/#/", "/host2/#1/info/", "/host2/#1", "host2/#1/", "/vm/#1/", "/rmtDb/#1/",
      "/host2/#a b/", "/host2/#../", "/",
   };
   for (const std::string &path : paths) {
      SCOPED_TRACE(path);
      server->ScriptCommands("/db/info/cmd/",
                             peers::Script().Progress(50).Done({{"match/#1/path/", path}}));
      EXPECT_EQ(ConnectToFailure(), "The server named a path that is not its own for its host: " + path);
      EXPECT_TRUE(mgr->created.empty());
      EXPECT_FALSE(CnxAlive(connector->cnxPaths.size() - 1));
      for (size_t i = 0; i < watched.size(); i++) {
         EXPECT_EQ(Read(watched[i]), before[i]) << watched[i];
      }
   }
   // A path the server may name is still taken after all of it.
   ScriptQuery();
   HostHeard h;
   Connect(h);
   ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
   ASSERT_EQ(h.done.size(), 1u) << h.error.text;
   EXPECT_EQ(h.done[0].host->GetName(), kHostPath);
   mgr->ReleaseHost(h.done[0].host);
   EXPECT_TRUE(PumpUntil([&] { return Read(elsewhere + "info/hostname/") == "host1"; }));
}

/* The connector of two servers: each target reaches the server named for it. */
struct TwoServerConnector : CnxNotingConnector {
   std::map<std::string, peers::ScriptedServer *> servers;
   using CnxNotingConnector::CnxNotingConnector;

   int ConnectServerDb(TarnCtx *ctx, ITarnPoll *poll, const char *target, const char *user,
                       const char *password, std::string *cnxPath, bool *secure,
                       std::string *errText) override
   {
      auto it = servers.find(target != nullptr ? target : "");
      if (it == servers.end()) {
         *errText = "no such server";
         return TARN_E_FAIL;
      }
      server = it->second;
      return CnxNotingConnector::ConnectServerDb(ctx, poll, target, user, password, cnxPath,
                                                 secure, errText);
   }
};

TEST_F(HostMgrTest, TwoServersNamingTheSameHostPathGetTwoHosts)
{
   Restart(1, false);
   std::unique_ptr<peers::ScriptedServer> other(new peers::ScriptedServer(Options()));
   other->Set(std::string(kHostPath) + "info/hostname", "other1");
   TwoServerConnector two(server.get());
   two.servers["a.example:903"] = server.get();
   two.servers["b.example:903"] = other.get();
   tarnLayout::ScopedConnector scoped(&two);

   // Each server answers only while it is pumped.
   auto connect = [&](const char *target, const char *user, HostHeard &h) {
      h.mgr = mgr.get();
      mgr->ConnectRemote(target, user, "pw", h.DoneSlot(), h.ErrorSlot());
      peers::ScriptedServer *s = two.servers[target];
      EXPECT_TRUE(s->PumpUntil([&] { return h.Over(); }, 5000)) << target;
   };
   HostHeard a, b, aAgain, bAgain;
   connect("a.example:903", "alice", a);
   connect("b.example:903", "alice", b);
   ASSERT_EQ(a.done.size(), 1u) << a.error.text;
   ASSERT_EQ(b.done.size(), 1u) << b.error.text;
   cui::Host *ha = a.done[0].host, *hb = b.done[0].host;
   EXPECT_NE(ha, hb);
   EXPECT_TRUE(a.done[0].first);
   EXPECT_TRUE(b.done[0].first);
   // The first keeps the path; the second is put at a new element of the same array.
   EXPECT_EQ(ha->GetName(), kHostPath);
   EXPECT_NE(hb->GetName(), kHostPath);
   EXPECT_TRUE(cui::IsArrayElement(hb->GetName(), "/host2/")) << hb->GetName();
   EXPECT_NE(ha->GetCnx(), hb->GetCnx());
   EXPECT_EQ(ha->GetHostname(), "host1");
   EXPECT_EQ(hb->GetHostname(), "other1");

   // Each server again finds its own host; the same server as another user does not.
   connect("a.example:903", "alice", aAgain);
   connect("b.example:903", "alice", bAgain);
   ASSERT_EQ(aAgain.done.size(), 1u) << aAgain.error.text;
   ASSERT_EQ(bAgain.done.size(), 1u) << bAgain.error.text;
   EXPECT_EQ(aAgain.done[0].host, ha);
   EXPECT_FALSE(aAgain.done[0].first);
   EXPECT_EQ(bAgain.done[0].host, hb);
   EXPECT_FALSE(bAgain.done[0].first);
   HostHeard asBob;
   connect("a.example:903", "bob", asBob);
   ASSERT_EQ(asBob.done.size(), 1u) << asBob.error.text;
   cui::Host *hBob = asBob.done[0].host;
   EXPECT_NE(hBob, ha);
   EXPECT_EQ(hBob->GetHostname(), "host1");

   const std::string bPath = hb->GetName();
   for (cui::Host *h : {ha, ha, hb, hb, hBob}) {
      mgr->ReleaseHost(h);
   }
   EXPECT_EQ(Hostname(), "");
   EXPECT_EQ(mgr->created.size(), 3u);
   EXPECT_EQ(Read(bPath + "info/hostname/"), "");
   server->PumpIdle();
   other->PumpIdle();
}

TEST_F(HostMgrTest, ReleasingAHostTheManagerDidNotHandOutIsRefused)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   ScriptQuery();
   HostHeard h;
   Connect(h);
   ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
   ASSERT_EQ(h.done.size(), 1u);
   // Another object for the same host path: the entry under that path holds another host.
   std::unique_ptr<cui::Host> stranger(new cui::Host(nullptr, TheConsole().ctx, kHostPath));
   EXPECT_DEATH(mgr->ReleaseHost(stranger.get()), "ASSERT .*hostMgr.cc");
   stranger.reset();
   mgr->ReleaseHost(h.done[0].host);
}

TEST(HostMgrDeathTest, ReleasingNoHostIsRefused)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   cui::HostMgr mgr;
   EXPECT_DEATH(mgr.ReleaseHost(nullptr), "ASSERT .*hostMgr.cc");
}

}  // namespace

/*
 * Server connections and their mounts against the scripted server, joined
 * through the tests' connector: the target text, connecting and the
 * database information's mount, copies, busy mount states, unmounting by
 * present/ alone, a connection that fails, the host query.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../../../tests/peers/scriptedConnector.h"
#include "tarn/tarnCnx.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/rpcMgr.h"

namespace {

using peers::ScriptedConnector;
using tarnLayout::Cnx;

/* What the caller of one operation heard. */
struct CnxHeard : sigc::trackable {
   // Counts plain completions and delivered path lists alike, so a check for exactly 1 also
   // catches a completion that is reported twice.
   int done = 0;
   std::vector<tarn::Error> errors;
   std::vector<std::string> paths;

   void OnDone() { done++; }
   void OnError(const tarn::Error &e) { errors.push_back(e); }
   void OnPaths(const std::vector<std::string> &p)
   {
      done++;
      paths = p;
   }
   // The slot is bound to this object. Because the struct is a sigc::trackable, sigc++ empties the
   // slot when the object goes, so a connection that outlives a local CnxHeard cannot call into a
   // dead one.
   Cnx::DoneSlot Done() { return sigc::mem_fun(*this, &CnxHeard::OnDone); }
   Cnx::ErrorSlot Error() { return sigc::mem_fun(*this, &CnxHeard::OnError); }
   Cnx::PathsSlot Paths() { return sigc::mem_fun(*this, &CnxHeard::OnPaths); }
   // An error alone ends the wait, since a failed operation may never report done. Both can also
   // be heard for one operation, as when a query fails part of the way through its answer.
   bool Over() const { return done > 0 || !errors.empty(); }
};

// The fixture owns the whole chain: server, connector, the scope that installs the connector,
// context, manager. A Cnx gets the manager as a raw pointer, so it has to be gone before Stop()
// runs; the tests keep theirs in locals, which end before TearDown.
struct CnxTest : ::testing::Test {
   peers::LogCapture log;
   std::unique_ptr<peers::ScriptedServer> server;
   std::unique_ptr<ScriptedConnector> connector;
   std::unique_ptr<tarnLayout::ScopedConnector> scope;
   tarn::CtxRef ctx;
   std::unique_ptr<tarnLayout::rpc::Mgr> mgr;

   // Options for a server with the given number of hosts. With 0 hosts there is no VM either, and
   // the trees are left unmounted so that what appears under /host2/ or /vm/ on the console comes
   // from the mounts a test makes itself.
   static peers::ScriptedServerOptions Hosts(int hosts)
   {
      peers::ScriptedServerOptions o;
      o.trees.hosts = hosts;
      o.trees.vms = hosts > 0 ? 1 : 0;   /* a VM names its host */
      o.mountTrees = false;
      return o;
   }

   void SetUp() override { Start(Hosts(2)); }

   /* A fresh server; the manager's context acts for alice, as the console's user. */
   void Start(const peers::ScriptedServerOptions &o)
   {
      // Makes Start() repeatable: a test may call it again after SetUp for a server with other
      // options. The old manager, context and connector scope are released before the server they
      // were built on is replaced.
      Stop();
      server.reset(new peers::ScriptedServer(o));
      connector.reset(new ScriptedConnector(server.get()));
      scope.reset(new tarnLayout::ScopedConnector(connector.get()));
      ctx = tarn::CtxRef(new tarn::Context(server->ConsoleDb(), peers::GtkPoll(), "alice"));
      mgr.reset(new tarnLayout::rpc::Mgr(ctx));
   }

   // Releases in the reverse order of Start(), users before what they use. It also works on
   // members that are still empty, as on the first Start().
   void Stop()
   {
      mgr.reset();
      ctx = tarn::CtxRef();
      scope.reset();
      connector.reset();
      server.reset();
   }

   void TearDown() override { Stop(); }

   bool PumpUntil(const std::function<bool()> &done) { return server->PumpUntil(done, 5000); }

   /* A remote connection, connected; null after a failure. */
   Cnx *Connected(const std::string &target = "server.example:903")
   {
      // Passes to the caller as a raw pointer. Most tests put it in a unique_ptr; the destruction
      // test deletes it by hand, and the test of a dropped connection leaves the closing to the
      // connection.
      Cnx *c = new Cnx(mgr.get(), ctx);
      c->SetTarget(target, "alice", "pw-9c1e");
      CnxHeard h;
      c->Connect(h.Done(), h.Error());
      EXPECT_TRUE(PumpUntil([&] { return h.Over(); }));
      EXPECT_EQ(h.done, 1);
      EXPECT_TRUE(h.errors.empty()) << (h.errors.empty() ? "" : h.errors[0].what());
      return c;
   }

   /* Runs one operation to its end; what the caller heard. */
   template <class Op>
   CnxHeard Run(Op op)
   {
      // Pumping stops once Over() holds, so the result covers what was heard up to then. A test
      // that has to notice a later, second callback keeps its own CnxHeard and pumps on with
      // PumpIdle.
      CnxHeard h;
      op(h);
      EXPECT_TRUE(PumpUntil([&] { return h.Over(); }));
      return h;
   }

   // Keeps three outcomes apart: a failed read gives "<unreadable>", a path without a value gives
   // "", anything else is the value. The returned string is allocated for the caller and freed
   // here after it is copied.
   std::string Read(const std::string &path)
   {
      char *v = nullptr;
      if (Tarn_AllocGet(server->ConsoleCtx(), nullptr, path.c_str(), &v) < 0) {
         return "<unreadable>";
      }
      std::string s = v != nullptr ? v : "";
      free(v);
      return s;
   }
   // Any result other than 0 counts as absent, an error included.
   bool Has(const std::string &path) { return Tarn_IsSet(server->ConsoleCtx(), path.c_str()) == 0; }

   /* The elements of an array path, absolute and ending in "/". */
   std::vector<std::string> Elements(const std::string &array)
   {
      std::vector<std::string> out;
      char next[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      // The walk starts from the array path itself, ending in "#/", and each element found becomes
      // the start of the next step. The first call that does not return 0 ends it, so an empty or
      // missing array gives an empty list.
      std::string cur = array;
      while (Tarn_GetNextSibling(server->ConsoleCtx(), cur.c_str(), next) == 0) {
         cur = next;
         Tarn_GetAbsPath(server->ConsoleCtx(), next, abs);
         std::string a = abs;
         // With the slash ensured, callers can append "local/" or "present/" directly.
         out.push_back(a.back() == '/' ? a : a + "/");
      }
      return out;
   }

   // The local paths of the connection's current mounts, in element order. Comparing the whole
   // list therefore also shows that no further mount is left over.
   std::vector<std::string> MountedLocals(Cnx *c)
   {
      std::vector<std::string> locals;
      for (const std::string &e : Elements(c->GetCnxPath() + "type/sub/mountState/val/path/#/")) {
         locals.push_back(Read(e + "local/"));
      }
      return locals;
   }
};

TEST_F(CnxTest, SetTargetTakesOnlyAPlainPort)
{
   // The text is split only when its single colon is followed by digits alone, with a value from 1
   // to 65535. Otherwise the whole text stays the host and the port is 902. So "server:0903" gives
   // server and 903, while "server:65536" stays one host name, and so does "a:b:903" with its two
   // colons.
   struct {
      const char *text;
      const char *host;
      unsigned port;
   } cases[] = {
      {"server", "server", 902},
      {"server.example.com:903", "server.example.com", 903},
      {"server:1", "server", 1},
      {"server:65535", "server", 65535},
      {"server:0903", "server", 903},
      {"server:abc", "server:abc", 902},
      {"server:903x", "server:903x", 902},
      {"server:", "server:", 902},
      {"server:-1", "server:-1", 902},      /* once 4294967295 */
      {"server:0", "server:0", 902},
      {"server:65536", "server:65536", 902},
      {"server:123456", "server:123456", 902},
      {"server: 903", "server: 903", 902},
      {"server:+903", "server:+903", 902},
      {"::1", "::1", 902},            /* IPv6 literals are hosts whole */
      {"fe80::1:903", "fe80::1:903", 902},
      {"[::1]:903", "[::1]:903", 902},
      {"a:b:903", "a:b:903", 902},
   };
   // One object serves all rows: until it connects, SetTarget may be called again, and each call
   // has to replace host and port completely, with nothing left from the row before.
   Cnx c(mgr.get(), ctx);
   // Without a SetTarget the target is the local server.
   EXPECT_FALSE(c.GetTarget().remote);
   for (const auto &t : cases) {
      SCOPED_TRACE(t.text);
      c.SetTarget(t.text, "bob", "pw");
      EXPECT_TRUE(c.GetTarget().remote);
      EXPECT_EQ(c.GetTarget().host, t.host);
      EXPECT_EQ(c.GetTarget().port, t.port);
      EXPECT_EQ(c.GetTarget().user, "bob");
      EXPECT_EQ(c.GetTarget().password, "pw");
   }
}

TEST_F(CnxTest, TargetRecordWipesThePasswordWhenItGoes)
{
   // Raw storage that outlives the record, so its bytes can still be searched after the destructor
   // has run. A password long enough for the heap would be out of reach of this search.
   alignas(Cnx::Target) unsigned char storage[sizeof(Cnx::Target)];
   const char kShort[] = "pw-4f2a";   /* kept inside the record's own bytes */
   auto *t = new (storage) Cnx::Target;
   t->password = kShort;
   t->~Target();
   // The length leaves out the terminating zero, so the characters alone are looked for. A result
   // equal to the end of the storage means they were not found.
   EXPECT_EQ(std::search(storage, storage + sizeof storage, kShort, kShort + sizeof kShort - 1),
             storage + sizeof storage);

   // The copy has a password of its own: overwriting b must clear b's and leave a's as it was.
   Cnx::Target a;
   a.password = "first-secret";
   Cnx::Target b(a);
   b = Cnx::Target();
   EXPECT_EQ(b.password, "");
   EXPECT_EQ(a.password, "first-secret");
}

TEST_F(CnxTest, ConnectMountsTheDatabaseInformationAtANewRmtDbElement)
{
   // reported is what the connector says about the connection, secure what the Cnx must answer.
   // The local row reports false and still expects true; the remote rows expect the reported
   // value.
   struct {
      const char *target;   /* null: the local server */
      bool reported;
      bool secure;
   } cases[] = {
      {nullptr, false, true},   /* local is always secure */
      {"server.example:903", false, false},
      {"server.example", true, true},
   };
   std::vector<std::string> rmtDbs;
   // Holds the connections open until their paths are compared. Closing one removes its /rmtDb/
   // element, and the comparison is meant for elements that exist side by side.
   std::vector<std::unique_ptr<Cnx>> keep;
   for (const auto &t : cases) {
      SCOPED_TRACE(t.target != nullptr ? t.target : "local");
      connector->reportSecure = t.reported;
      // Cleared for each row, so the size of 1 below means one connector call for this Connect.
      connector->calls.clear();
      std::unique_ptr<Cnx> c(new Cnx(mgr.get(), ctx));
      if (t.target != nullptr) {
         c->SetTarget(t.target, "alice", "pw-77");
      }
      CnxHeard h = Run([&](CnxHeard &heard) { c->Connect(heard.Done(), heard.Error()); });
      ASSERT_EQ(h.done, 1);
      ASSERT_TRUE(h.errors.empty());
      ASSERT_EQ(connector->calls.size(), 1u);
      const ScriptedConnector::Call &call = connector->calls[0];
      EXPECT_EQ(call.local, t.target == nullptr);
      if (t.target != nullptr) {
         // The row that reports secure is the one without a port in its text, so the connector
         // must receive the default: "server.example" becomes "server.example:902".
         EXPECT_EQ(call.target, std::string("server.example:") + (t.reported ? "902" : "903"));
         EXPECT_EQ(call.user, "alice");
         EXPECT_EQ(call.password, "pw-77");
      }
      EXPECT_EQ(c->IsSecure(), t.secure);
      const std::string &rmtDb = c->GetRmtDbPath();
      // Compares the first 8 characters, the length of "/rmtDb/#". It is an ASSERT because the
      // paths read below are built from this one.
      ASSERT_EQ(rmtDb.compare(0, 8, "/rmtDb/#"), 0) << rmtDb;
      EXPECT_EQ(Read(rmtDb + "info/cmdEnabled/"), "1");
      char pub[TARN_PATH_SIZE] = "";
      // Asks the database which connection the mounted path belongs to; it must be this Cnx's own,
      // not one opened by an earlier row.
      EXPECT_EQ(Tarn_GetPubConnection(server->ConsoleDb(), (rmtDb + "info/").c_str(), pub), 0);
      EXPECT_EQ(pub, c->GetCnxPath());
      EXPECT_EQ(MountedLocals(c.get()), (std::vector<std::string>{rmtDb + "info/"}));
      rmtDbs.push_back(rmtDb);
      keep.push_back(std::move(c));
   }
   // Reached only when all three rows got through, since a failed ASSERT leaves the test; the
   // indices therefore exist.
   EXPECT_NE(rmtDbs[0], rmtDbs[1]);
   EXPECT_NE(rmtDbs[1], rmtDbs[2]);
   EXPECT_EQ(log.Count("pw-77"), 0);
}

TEST_F(CnxTest, FailedConnectionsReportTheClientsCodeAndText)
{
   struct {
      ScriptedConnector::Mode mode;
      int code;
      const char *text;
   } cases[] = {
      {ScriptedConnector::kSslFails, TARN_E_MESSAGE, "Failed to do SSL handshake"},
      {ScriptedConnector::kPipeFails, TARN_E_NO_MEMORY, "Failed to create a TARN pipe"},
   };
   for (const auto &t : cases) {
      SCOPED_TRACE(t.text);
      connector->mode = t.mode;
      Cnx c(mgr.get(), ctx);
      c.SetTarget("server.example", "alice", "pw-3b");
      CnxHeard h;
      c.Connect(h.Done(), h.Error());
      // No turn of the loop is run after Connect: in both modes the error is heard before the call
      // returns.
      ASSERT_EQ(h.errors.size(), 1u);
      EXPECT_EQ(h.errors[0].GetCode(), t.code);
      EXPECT_STREQ(h.errors[0].what(), t.text);
      EXPECT_EQ(h.done, 0);
      EXPECT_FALSE(c.IsConnected());
      // After a failure there is no connection to describe, so these accessors throw instead of
      // returning an empty path or false.
      EXPECT_THROW(c.GetCnxPath(), tarn::Error);
      EXPECT_THROW(c.IsSecure(), tarn::Error);
   }
   EXPECT_EQ(log.Count("pw-3b"), 0);
}

TEST_F(CnxTest, ACopyIsUnconnectedAndConnectsOnItsOwn)
{
   std::unique_ptr<Cnx> first(Connected("server.example:903"));
   ASSERT_TRUE(first->IsConnected());
   // Copying takes over the target, password included, but neither the connection nor its /rmtDb/
   // element.
   std::unique_ptr<Cnx> copy(new Cnx(*first));
   EXPECT_FALSE(copy->IsConnected());
   EXPECT_FALSE(copy->IsClosing());
   EXPECT_EQ(copy->GetRmtDbPath(), "");
   EXPECT_TRUE(copy->GetTarget().remote);
   EXPECT_EQ(copy->GetTarget().host, "server.example");
   EXPECT_EQ(copy->GetTarget().port, 903u);
   EXPECT_EQ(copy->GetTarget().user, "alice");
   EXPECT_EQ(copy->GetTarget().password, "pw-9c1e");

   CnxHeard h = Run([&](CnxHeard &heard) { copy->Connect(heard.Done(), heard.Error()); });
   ASSERT_EQ(h.done, 1);
   EXPECT_NE(copy->GetCnxPath(), first->GetCnxPath());
   EXPECT_NE(copy->GetRmtDbPath(), first->GetRmtDbPath());
   // Built before the copy is destroyed. Closing the copy's connection must leave the first one's
   // mount readable.
   std::string firstInfo = first->GetRmtDbPath() + "info/cmdEnabled/";
   copy.reset();
   EXPECT_EQ(Read(firstInfo), "1");
   // The target is fixed once connected; changing it then throws.
   EXPECT_THROW(first->SetTarget("other", "x", "y"), tarn::Error);
}

TEST_F(CnxTest, AMountMeetingABusyMountStateIsRepeatedAndHeardOnce)
{
   std::unique_ptr<Cnx> c(Connected());
   CnxHeard one, two;
   c->MountSamePath("/host2/#1/", one.Done(), one.Error());
   std::string state = c->GetCnxPath() + "type/sub/mountState/";
   // A value in new/ marks a request under way. The loop has not turned since the first call, so
   // the second mount is sure to meet the busy state.
   EXPECT_NE(Read(state + "new/"), "");   /* the first is in process */
   c->MountSamePath("/host2/#2/", two.Done(), two.Error());
   ASSERT_TRUE(PumpUntil([&] { return one.Over() && two.Over(); }));
   // Runs the loop on after both have ended, so that a repeated callback would raise a count above
   // 1.
   server->PumpIdle();
   EXPECT_EQ(one.done, 1);
   EXPECT_EQ(two.done, 1);
   EXPECT_TRUE(one.errors.empty());
   EXPECT_TRUE(two.errors.empty());
   EXPECT_EQ(Read("/host2/#1/info/hostname/"), "host1");
   EXPECT_EQ(Read("/host2/#2/info/hostname/"), "host2");
   EXPECT_EQ(mgr->GetNumPendingReqs(), 0u);
   /* Both requests went, and the waiting one's first entry went with its retry. */
   EXPECT_TRUE(Elements(state + "req/#/").empty());
}

TEST_F(CnxTest, MountListsMustMatch)
{
   std::unique_ptr<Cnx> c(Connected());
   CnxHeard h;
   // Two paths against one: the lists are paired by position, so the call is refused before it
   // returns and no request element is created.
   c->Mount(std::vector<std::string>{"/host2/#1/", "/host2/#2/"}, std::vector<std::string>{"/host2/#1/"},
            h.Done(), h.Error());
   ASSERT_EQ(h.errors.size(), 1u);
   EXPECT_EQ(h.errors[0].GetCode(), TARN_E_INVALID_ARG);
   EXPECT_TRUE(Elements(c->GetCnxPath() + "type/sub/mountState/req/#/").empty());
}

TEST_F(CnxTest, UnmountSendsOnlyPresentForItsElements)
{
   std::unique_ptr<Cnx> c(Connected());
   CnxHeard m = Run([&](CnxHeard &h) {
      c->Mount(std::vector<std::string>{"/host2/#1/", "/host2/#2/"},
               std::vector<std::string>{"/host2/#1/", "/host2/#2/"}, h.Done(), h.Error());
   });
   ASSERT_EQ(m.done, 1);
   std::string state = c->GetCnxPath() + "type/sub/mountState/";
   std::vector<std::string> before = Elements(state + "val/path/#/");
   ASSERT_EQ(before.size(), 3u);   /* the database information and the two hosts */
   // Gives the path of the mount's element, to which "local/" can be appended. A path that is not
   // mounted gives "", as checked for /host2/#9/.
   std::string target = c->FindMountEntry("/host2/#2/");
   ASSERT_NE(target, "");
   EXPECT_EQ(Read(target + "local/"), "/host2/#2/");
   EXPECT_EQ(c->FindMountEntry("/host2/#9/"), "");

   CnxHeard u;
   // The request is read right after this call, with no turn of the loop between, because it can
   // be inspected only while it is still in process.
   c->Unmount(std::vector<std::string>{"/host2/#2/"}, u.Done(), u.Error());
   /* The request as sent: the mounts as they are, but present/ 0 for the one element. */
   std::string req = Read(state + "new/");
   ASSERT_NE(req, "");
   if (req.back() != '/') {
      req += '/';
   }
   std::vector<std::string> sent = Elements(req + "val/path/#/");
   ASSERT_EQ(sent.size(), before.size());
   for (size_t i = 0; i < sent.size(); i++) {
      // The part after the request's own path, of the form "val/path/#N/". Cutting the state's
      // path from the earlier element gives the same form, so the two can be compared: the request
      // must use the same element names as the current mounts.
      std::string key = sent[i].substr(req.size());
      SCOPED_TRACE(key);
      EXPECT_EQ(key, before[i].substr(state.size()));
      EXPECT_EQ(Read(sent[i] + "local/"), Read(before[i] + "local/"));
      EXPECT_EQ(Read(sent[i] + "remote/"), Read(before[i] + "remote/"));
      // Only the element found for /host2/#2/ may carry 0; the database information and /host2/#1/
      // must be sent as 1 to stay mounted.
      EXPECT_EQ(Read(sent[i] + "present/"), before[i] == target ? "0" : "1");
   }
   ASSERT_TRUE(PumpUntil([&] { return u.Over(); }));
   EXPECT_EQ(u.done, 1);
   EXPECT_FALSE(Has("/host2/#2/info/hostname/"));
   EXPECT_EQ(Read("/host2/#1/info/hostname/"), "host1");
   EXPECT_EQ(MountedLocals(c.get()), (std::vector<std::string>{c->GetRmtDbPath() + "info/", "/host2/#1/"}));

   /* A path that is not mounted sends nothing. */
   CnxHeard bad;
   // One path is mounted and the other no longer is. The call is refused as a whole, before it
   // returns, and the error's text names the path at fault.
   c->Unmount(std::vector<std::string>{"/host2/#1/", "/host2/#2/"}, bad.Done(), bad.Error());
   ASSERT_EQ(bad.errors.size(), 1u);
   EXPECT_EQ(bad.errors[0].GetCode(), TARN_E_INVALID_ARG);
   EXPECT_NE(std::string(bad.errors[0].what()).find("/host2/#2/"), std::string::npos);
   EXPECT_TRUE(Elements(state + "req/#/").empty());
}

TEST_F(CnxTest, VMSubtreesMountAndUnmountTogether)
{
   std::unique_ptr<Cnx> c(Connected());
   std::vector<std::string> paths = Cnx::GetVMSubtreePaths("/vm/#1/");
   EXPECT_EQ(paths, (std::vector<std::string>{"/vm/#1/cfgPath/", "/vm/#1/ryx/", "/vm/#1/msg/",
                                              "/vm/#1/led/", "/vm/#1/guest/", "/vm/#1/status/",
                                              "/vm/#1/user/", "/vm/#1/cmd/", "/vm/#1/snapshot/"}));
   // Mounting the nine subtrees is one operation for the caller, with a single done.
   CnxHeard m = Run([&](CnxHeard &h) { c->MountVM("/vm/#1/", h.Done(), h.Error()); });
   ASSERT_EQ(m.done, 1);
   EXPECT_EQ(Read("/vm/#1/cfgPath/"), "/vms/vm1/vm1.ryx");
   EXPECT_EQ(Read("/vm/#1/ryx/cfgState/val/name/"), "vm1");
   // One entry for each path, in the order asked for; the loop below relies on that when it
   // compares by index.
   std::vector<std::string> entries = c->FindMountEntries(paths);
   ASSERT_EQ(entries.size(), paths.size());
   for (size_t i = 0; i < paths.size(); i++) {
      EXPECT_EQ(Read(entries[i] + "local/"), paths[i]);
   }
   CnxHeard u = Run([&](CnxHeard &h) { c->UnmountVM("/vm/#1/", h.Done(), h.Error()); });
   ASSERT_EQ(u.done, 1);
   EXPECT_FALSE(Has("/vm/#1/cfgPath/"));
   EXPECT_EQ(MountedLocals(c.get()), (std::vector<std::string>{c->GetRmtDbPath() + "info/"}));
}

TEST_F(CnxTest, DestructionAnnouncesFirstThenRemovesTheConnectionAndItsCopies)
{
   // Held as a raw pointer because the test itself deletes it, to observe what happens during the
   // delete.
   Cnx *c = Connected();
   ASSERT_EQ(Run([&](CnxHeard &h) { c->MountSamePath("/host2/#1/", h.Done(), h.Error()); }).done, 1);
   std::string cnx = c->GetCnxPath();
   // A copy of the path, since it is still needed after the connection has been deleted.
   std::string rmtDb = c->GetRmtDbPath();
   int closed = 0;
   // The handler runs inside the delete, while the object can still be asked about its state.
   // Owners can therefore read the mounted values one last time here.
   c->closedSignal.connect([&] {
      closed++;
      EXPECT_TRUE(c->IsClosing());
      /* Nothing is gone yet when owners hear it. */
      EXPECT_EQ(Read("/host2/#1/info/hostname/"), "host1");
      EXPECT_EQ(Read(rmtDb + "info/cmdEnabled/"), "1");
   });
   delete c;
   EXPECT_EQ(closed, 1);
   EXPECT_FALSE(Has("/host2/#1/info/hostname/"));
   EXPECT_FALSE(Has(rmtDb));
   char pub[TARN_PATH_SIZE] = "";
   // A result other than 0 means that no connection is found for the path any more: the mount
   // itself is gone, not just its values.
   EXPECT_NE(Tarn_GetPubConnection(server->ConsoleDb(), "/host2/#1/", pub), 0);
   server->PumpIdle();
}

TEST_F(CnxTest, AFailingConnectionClosesItself)
{
   // Nothing in this test deletes c. The drop below sets off the closing, and c is not used after
   // that.
   Cnx *c = Connected();
   ASSERT_EQ(Run([&](CnxHeard &h) { c->MountSamePath("/host2/#1/", h.Done(), h.Error()); }).done, 1);
   std::string rmtDb = c->GetRmtDbPath();
   std::vector<std::string> events;
   c->closedSignal.connect([&] {
      // Records what was there at the moment of the signal; looking after the pumping would be too
      // late, as the copies are removed by then.
      events.push_back(Has("/host2/#1/info/hostname/") ? "closed, copies there" : "closed, copies gone");
   });
   sigc::trackable owner;
   server->Drop(c->GetCnxPath());
   ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
   // Lets the closing run to its end. The check for exactly one event then also rules out a second
   // signal.
   server->PumpIdle();
   EXPECT_EQ(events, (std::vector<std::string>{"closed, copies there"}));
   EXPECT_FALSE(Has("/host2/#1/info/hostname/"));
   EXPECT_FALSE(Has(rmtDb));
}

TEST_F(CnxTest, QueryHostPathsListsTheServersHosts)
{
   // With 0 hosts the query must still end with done, once, and with an empty list rather than an
   // error.
   for (int hosts : {0, 1, 2}) {
      SCOPED_TRACE(hosts);
      Start(Hosts(hosts));
      // Declared inside the loop, so each round's connection is gone before the next Start() takes
      // down the manager and server it uses.
      std::unique_ptr<Cnx> c(Connected());
      CnxHeard q = Run([&](CnxHeard &h) { c->QueryHostPaths(h.Paths(), h.Error()); });
      EXPECT_TRUE(q.errors.empty());
      ASSERT_EQ(q.done, 1);
      std::vector<std::string> want;
      for (int i = 1; i <= hosts; i++) {
         // Elements count from 1: two hosts give "/host2/#1/" and "/host2/#2/", in that order.
         want.push_back("/host2/#" + std::to_string(i) + "/");
      }
      EXPECT_EQ(q.paths, want);
      EXPECT_EQ(mgr->GetNumPendingCmds(), 0u);
   }
}

TEST_F(CnxTest, AFailingQueryReportsItsError)
{
   peers::ScriptedServerOptions o = Hosts(1);
   o.commandModule = false;
   Start(o);
   // With the command module off, the answer to the query comes from this script.
   server->ScriptCommands("/db/info/cmd/", peers::Script().Error(TARN_E_NOT_FOUND, "no such search path"));
   std::unique_ptr<Cnx> c(Connected());
   CnxHeard q = Run([&](CnxHeard &h) { c->QueryHostPaths(h.Paths(), h.Error()); });
   ASSERT_EQ(q.errors.size(), 1u);
   EXPECT_EQ(q.errors[0].GetCode(), TARN_E_NOT_FOUND);
   EXPECT_STREQ(q.errors[0].what(), "no such search path");
   EXPECT_EQ(q.done, 0);
   // The query was sent once and not repeated after its error.
   ASSERT_EQ(server->Seen().size(), 1u);
   EXPECT_EQ(server->Seen()[0].op, "query");
   EXPECT_EQ(server->Seen()[0].values.at("op/query/in/searchPath/"), "/host2/#/");
}

TEST_F(CnxTest, AFailureWhileReadingTheAnswerStillDeliversWhatWasRead)
{
   Start(Hosts(3));
   // The second of three matches cannot be read. Reading stops there: the first path is delivered,
   // and the third is left out although its own read is not denied.
   server->DenyConsoleRead("/out/match/#2/path");
   std::unique_ptr<Cnx> c(Connected());
   CnxHeard q = Run([&](CnxHeard &h) { c->QueryHostPaths(h.Paths(), h.Error()); });
   // Both callbacks are heard here. A caller must not take an error to mean that no paths will
   // come, nor a list of paths to mean that it is complete.
   ASSERT_EQ(q.errors.size(), 1u);
   EXPECT_EQ(q.errors[0].GetCode(), TARN_E_PERMISSION);
   ASSERT_EQ(q.done, 1);
   EXPECT_EQ(q.paths, (std::vector<std::string>{"/host2/#1/"}));
}

TEST_F(CnxTest, OperationsNeedAConnection)
{
   Cnx c(mgr.get(), ctx);
   // One listener for three calls. The errors are counted without a turn of the loop, so each call
   // has to refuse before it returns.
   CnxHeard h;
   c.MountSamePath("/host2/#1/", h.Done(), h.Error());
   c.QueryHostPaths(h.Paths(), h.Error());
   c.Unmount(std::vector<std::string>{"/host2/#1/"}, h.Done(), h.Error());
   ASSERT_EQ(h.errors.size(), 3u);
   for (const tarn::Error &e : h.errors) {
      EXPECT_EQ(e.GetCode(), TARN_E_BAD_STATE);
   }
   EXPECT_EQ(h.done, 0);
   /* A context without a poll registration is refused. */
   TarnCtx *plain = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(server->ConsoleDb(), &plain), 0);
   {
      // The inner block ends this wrapper's life before the plain context it was made from is
      // freed below.
      tarn::CtxRef bare(new tarn::Context(plain, false, 0, true));
      EXPECT_THROW(Cnx(mgr.get(), bare), tarn::Error);
   }
   Tarn_FreeCtx(plain);
}

/* A console without a VM client cannot attach a display through it, and has none to detach. */
TEST(VMClientConnector, WithoutAClientTheAttachFailsWithATextAndTheDetachHasNothingToDo)
{
   std::string text;
   EXPECT_EQ(TARN_E_MESSAGE,
             tarnLayout::GetConnector()->AttachMKS(nullptr, "/vm/#1/", nullptr, nullptr, &text));
   EXPECT_FALSE(text.empty());
   // Emptied so that the attach's text cannot be mistaken for one set by the detach, which must
   // return 0 and leave the text alone.
   text.clear();
   EXPECT_EQ(0, tarnLayout::GetConnector()->DetachMKS(nullptr, "/vm/#1/", &text));
   EXPECT_TRUE(text.empty());
}

}  // namespace

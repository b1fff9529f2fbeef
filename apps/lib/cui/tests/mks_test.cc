/*
 * The model of a VM's console screen against a scripted server's VM: the
 * window size, the grab requests with their words and failures, and the
 * cooperating state announced only when it changes.
 *
 * MksScreen plays the display side on the server's VM with the VM's mks/
 * mounted only by the model: over the host's local connection (the first
 * screen's claim), over separate connections the tests' connector joins
 * as the display program's pipe would be, or through the VM client's
 * attach (the connector's records).
 */
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "vmTest.h"

#include "cui/localHost.h"
#include "cui/mks.h"
#include "misc/panic.h"

namespace {

using vmtest::kVM1;
using vmtest::kHost1;
using vmtest::VMHolder;
using vmtest::VMWorld;

// Models here are built from a VM alone, and these tests call neither SetAttached() nor Detach().
// S() turns a path relative to the VM into a full one: "mks/present" is looked up directly below
// kVM1.
struct MksModel : VMWorld {
   static std::string S(const std::string &rel) { return kVM1 + rel; }
};

TEST_F(MksModel, WindowSizeAndGrabRequests)
{
   VMHolder vm(NewVM());
   cui::MKS mks(vm.vm);
   EXPECT_EQ(std::string(kVM1) + "mks/", mks.GetPath());
   // Both sides are written before the read. The int form of GetWindowSize() used here is not the
   // unsigned one, which falls back on the cache for a side that is not written.
   ServerSet(S("mks/windowSize/width"), "1024");
   ServerSet(S("mks/windowSize/height"), "768");
   int w = 0, h = 0;
   mks.GetWindowSize(w, h);
   EXPECT_EQ(1024, w);
   EXPECT_EQ(768, h);

   // The words stand in the numeric order of the grab states, because the loop index itself is
   // passed as the state: 2 must put "grabbed" into grabState/val. Reordering the list breaks the
   // pairing.
   const char *const words[] = {"ungrabbedHard", "ungrabbedSoft", "grabbed", "grabbedMotion"};
   for (int state = 0; state < 4; state++) {
      SCOPED_TRACE(words[state]);
      // The answer is scripted before the request goes out. The done slot must then run once, and
      // the word must already be in the server's tree by that time.
      server->ScriptRequests(S("mks/grabState/"), peers::Script().Done());
      cuitest::OpLog op;
      mks.SetGrabState(state, op.Done(), op.Slot());
      ASSERT_TRUE(PumpUntil([&] { return op.Over(); }));
      EXPECT_EQ(1, op.done);
      EXPECT_EQ(words[state], server->Get(S("mks/grabState/val")));
   }
   EXPECT_EQ(0u, dlgs.Count());
   // In the "fast" style the death test forks and runs just the statement in the child, so the
   // parent's model and server stay usable. State 4 is one past the last word.
   GTEST_FLAG_SET(death_test_style, "fast");
   Bool core = Panic_GetCoreDumpOnPanic();
   // The core dump setting belongs to the process, so the old value is kept and put back after the
   // death check. With dumps off, the expected panic in the child leaves no core file.
   Panic_SetCoreDumpOnPanic(FALSE);
   EXPECT_DEATH(mks.SetGrabState(4, sigc::slot<void>(), cui::ErrorSlot()), "NOT_IMPLEMENTED .*mks");
   Panic_SetCoreDumpOnPanic(core);
}

TEST_F(MksModel, AFailedGrabIsShownAndReported)
{
   VMHolder vm(NewVM());
   cui::MKS mks(vm.vm);
   // One refused request has two outcomes that are checked apart: the failure slot gets the
   // server's bare text "no display", and the dialog wraps the same text in a sentence with a full
   // stop.
   server->ScriptRequests(S("mks/grabState/"), peers::Script().Error("no display"));
   cuitest::OpLog op;
   mks.SetGrabState(cui::MKS::GRABBED, op.Done(), op.Slot());
   ASSERT_TRUE(PumpUntil([&] { return op.Over(); }));
   EXPECT_EQ(1, op.calls);
   EXPECT_FALSE(op.cancelled);
   EXPECT_EQ("no display", op.text);
   ASSERT_EQ(1u, dlgs.Count());
   EXPECT_EQ(peers::RecordedDlg::ERROR, dlgs.Get(0)->kind);
   EXPECT_EQ("Failed to set the grab state: no display.", dlgs.Get(0)->text);

   // Without slots the user still learns of it.
   server->ScriptRequests(S("mks/grabState/"), peers::Script().Error("still none"));
   // Empty slots are legal arguments here. The wait is for a second dialog because the first one
   // is still counted from the request above.
   mks.SetGrabState(cui::MKS::UNGRABBED_SOFT, sigc::slot<void>(), cui::ErrorSlot());
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 2; }));
}

TEST_F(MksModel, CooperatingIsAnnouncedOnlyWhenItChanges)
{
   VMHolder vm(NewVM());
   cui::MKS mks(vm.vm);
   int changes = 0;
   mks.signal_cooperatingChanged().connect([&] { changes++; });
   EXPECT_FALSE(mks.IsCooperating());
   // From the initial false, the reports false, true, true, false, true differ from the state
   // before them at the second, fourth and fifth, which makes the 3 signals expected below.
   // IsCooperating() must follow after every report, changed or not.
   const bool reports[] = {false, true, true, false, true};
   for (bool r : reports) {
      mks.OnCooperatingChanged(r);
      EXPECT_EQ(r, mks.IsCooperating());
   }
   EXPECT_EQ(3, changes);

   // The VM going first leaves the model without one.
   delete vm.vm;
   EXPECT_EQ(nullptr, mks.GetVM());
}

// Handed to SetRemoteDisplayProgram() in SetUp() and expected back unchanged in the connector's
// record of each start.
const char kProgram[] = "/opt/qarsen/bin/qarsen-remotemks";

// Fixture for attaching and detaching. The host runs over link's connection and mks/ is left
// unmounted at the start, so a mount found there later is a model's doing. The models of one test
// share the single VM held in vm.
struct MksScreen : VMWorld {
   vmtest::ServerLink link;
   std::unique_ptr<cui::LocalHost> local;
   std::unique_ptr<VMHolder> vm;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = VMWorld::Options();
      // A second mount at a place already mounted fails, as the two-screen test below shows. Trees
      // mounted beforehand would therefore make a model's own mount of mks/ fail.
      o.mountTrees = false;
      return o;
   }

   void SetUp() override
   {
      // HostWorld's set-up is called directly, passing over VMWorld's level; the VM's name, the
      // link, the mounts and the host are made here by hand. TearDown() still goes through
      // VMWorld.
      hosttest::HostWorld::SetUp();
      server->Set(S("ryx/cfgState/val/name"), "Mail");
      link.Open(*this);
      ASSERT_NE(link.cnx, nullptr);
      // The VM's subtrees but its screen's, which only the models mount.
      for (const std::string &p : tarnLayout::Cnx::GetVMSubtreePaths(kVM1)) {
         server->Mount(p, p);
      }
      server->Mount("/host2/#2/", "/host2/#2/");
      local.reset(new cui::LocalHost(hosttest::TheConsole().ctx, "/host2/#2/"));
      // The console is given a bare pointer while local keeps the ownership. TearDown() has to
      // clear the pointer before it destroys the object.
      cui::SetLocalHost(local.get());
      cui::SetRemoteDisplayProgram(kProgram);
      host.reset(new cui::Host(link.cnx, hosttest::TheConsole().ctx, kHost1));
      // Read() gives "<error>" as long as cfgPath cannot be read, so this holds the test back
      // until the VM's subtrees answer.
      ASSERT_TRUE(PumpUntil([&] { return Read(S("cfgPath/")) != "<error>"; }));
   }

   void TearDown() override
   {
      // The VM goes first, while its host still exists. Resetting is also fine when a test made no
      // VM or has already dropped it. The two console-wide settings are then undone so that the
      // next test starts without them.
      vm.reset();
      cui::SetRemoteDisplayProgram("");
      cui::SetLocalHost(nullptr);
      local.reset();
      VMWorld::TearDown();
   }

   static std::string S(const std::string &rel) { return kVM1 + rel; }

   cui::VM *VM()
   {
      // Made on first use and then kept, so two models in a test watch the same VM object and hear
      // the same notices. Tests that replace host do so before their first call of VM().
      if (!vm) {
         vm.reset(new VMHolder(NewVM()));
      }
      return vm->vm;
   }

   /* The server's power state, as the VM's host changes it. */
   void Power(const char *state) { ServerSetIdle(S("ryx/execState/val"), state); }

   /* Waits till the model's operations are through. */
   void Settle(cui::MKS &m) { EXPECT_TRUE(PumpUntil([&] { return !m.IsBusy(); })); }

   /* Powers the VM on (from off) and waits for the attach. */
   void PowerOn(cui::MKS &m)
   {
      // No attach is requested: the model acts on the power notice by itself. Settle() tells only
      // that the work has ended, not how, so callers check IsAttached() when they depend on it.
      Power("poweredOn");
      Settle(m);
   }

   /* The display side comes (1) or goes (0). */
   void Present(const char *v) { ServerSetIdle(S("mks/present"), v); }

   // Who holds the VM's local screen: a model's GetOwnerId() while it has the claim, "" once it is
   // given back, or another console's id.
   std::string Owner() { return Read(S("ryx/localMksOwner/")); }
   /* The texts shown, for the failure messages. */
   std::string Shown()
   {
      std::string all;
      for (size_t i = 0; i < dlgs.Count(); i++) {
         all += dlgs.Get(i)->text + "\n";
      }
      return all;
   }
   // True while the given connection itself carries the VM's mks/. A screen on a separate
   // connection leaves this false for link.cnx even though it is attached.
   bool MksMountedThrough(tarnLayout::Cnx *c) { return !c->FindMountEntry(S("mks/")).empty(); }
   // Tells whether a separate connection still has its node in the console's tree; the tests use
   // it to see that a model gave its connection back.
   bool CnxExists(const std::string &cnxPath) { return hosttest::TheConsole().ctx[cnxPath].IsSet(); }

};

TEST_F(MksScreen, SizesAreCachedAndAnnouncedOncePerRealChange)
{
   cui::MKS mks(nullptr, VM());
   int window = 0, screen = 0;
   mks.windowSizeChanged.connect([&] { window++; });
   mks.virtualScreenChanged.connect([&] { screen++; });
   unsigned w = 0, h = 0;
   // Before any attach the cache answers, with 640 by 480 for both sizes.
   mks.GetWindowSize(w, h);
   EXPECT_EQ(640u, w);
   EXPECT_EQ(480u, h);
   mks.GetVirtualScreen(w, h);
   EXPECT_EQ(640u, w);
   EXPECT_EQ(480u, h);

   PowerOn(mks);
   ASSERT_TRUE(mks.IsAttached());
   // The signal columns are running totals, not counts per step. Writing "600" a second time keeps
   // the window total at 2, and writing width 0 counts as a real change and takes it to 3.
   struct Step {
      const char *path;
      const char *value;
      unsigned width, height;
      int windowSignals, screenSignals;
   } const steps[] = {
      {"windowSize/width", "800", 800, 480, 1, 0},    // the height stays cached
      {"windowSize/height", "600", 800, 600, 2, 0},
      {"windowSize/height", "600", 800, 600, 2, 0},   // no change, no signal
      {"virtualScreen/width", "1024", 800, 600, 2, 1},
      {"virtualScreen/height", "768", 800, 600, 2, 2},
      {"windowSize/width", "0", 0, 600, 3, 2},
   };
   for (const Step &s : steps) {
      SCOPED_TRACE(std::string(s.path) + "=" + s.value);
      ServerSetIdle(S("mks/") + s.path, s.value);
      mks.GetWindowSize(w, h);
      EXPECT_EQ(s.width, w);
      EXPECT_EQ(s.height, h);
      EXPECT_EQ(s.windowSignals, window);
      EXPECT_EQ(s.screenSignals, screen);
   }
   mks.GetVirtualScreen(w, h);
   EXPECT_EQ(1024u, w);
   EXPECT_EQ(768u, h);
   // A value going is a change too (the frame learns the size is unknown); the cache keeps it.
   ServerUnset(S("mks/windowSize/width"));
   // The removal is the fourth window signal, after the three from the table. The unsigned form
   // still answers 0 by 600, which is what the cache held before the width went.
   EXPECT_EQ(4, window);
   mks.GetWindowSize(w, h);
   EXPECT_EQ(0u, w);
   EXPECT_EQ(600u, h);
   // Starting from -1 shows that the call really wrote its results: a form that left its arguments
   // alone would fail the next check.
   int iw = -1, ih = -1;
   mks.GetWindowSize(iw, ih);
   EXPECT_EQ(0, iw) << "the frame's form reads no size";
   // After Detach() a later power-on no longer attaches the model. The work it starts may outlast
   // the call, hence the Settle() before the model goes out of scope.
   mks.Detach();
   Settle(mks);
}


// A negative side read as four thousand million pixels, which the frame handed to the widget.
TEST_F(MksScreen, ASizeThatIsNoScreensSideIsRefusedAndTheCacheStays)
{
   cui::MKS mks(nullptr, VM());
   int screen = 0;
   mks.virtualScreenChanged.connect([&] { screen++; });
   PowerOn(mks);
   ASSERT_TRUE(mks.IsAttached());
   ServerSetIdle(S("mks/virtualScreen/width"), "1024");
   ServerSetIdle(S("mks/virtualScreen/height"), "768");
   ASSERT_EQ(2, screen);
   unsigned w = 0, h = 0;
   // A side must lie in 0 .. 2147483647. The list takes values just outside and far outside at
   // both ends: -1 and -2147483648 below, 2147483648 and 4294967295 above. Each read throws, and
   // no signal is raised for a refused value.
   for (const char *side : {"-1", "-2147483648", "2147483648", "4294967295"}) {
      SCOPED_TRACE(side);
      ServerSetIdle(S("mks/virtualScreen/width"), side);
      EXPECT_THROW(mks.GetVirtualScreen(w, h), tarn::Error);
      EXPECT_EQ(2, screen);
   }
   // Both halves at once, one of them no side: neither is taken.
   server->Set(S("mks/virtualScreen/width"), "1280");
   server->Set(S("mks/virtualScreen/height"), "-5");
   // Both writes above are delivered by this one pump, so the model meets 1280 and -5 together.
   // The size is read all or nothing: the good width must not be taken, or announced, on its own.
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_EQ(2, screen);
   // With a valid height the pending width is accepted too. 1280 by 1024 arrives as one change, so
   // the total goes from 2 to 3 and not to 4.
   ServerSetIdle(S("mks/virtualScreen/height"), "1024");
   mks.GetVirtualScreen(w, h);
   EXPECT_EQ(1280u, w);
   EXPECT_EQ(1024u, h);
   EXPECT_EQ(3, screen);
   mks.Detach();
   Settle(mks);
}

TEST_F(MksScreen, TheFirstScreenClaimsTheLocalOneAndOthersGetConnectionsOfTheirOwn)
{
   peers::ScriptedConnector &seam = *link.connector;
   cui::MKS first(nullptr, VM());
   cui::MKS second(nullptr, VM());
   EXPECT_NE(first.GetOwnerId(), second.GetOwnerId());
   // A token, not an address of this process.
   EXPECT_EQ(std::string::npos, first.GetOwnerId().find("0x"));
   // One power notice starts both attaches. The model made first is expected to win the claim, so
   // the order of the two declarations matters to the checks below.
   Power("poweredOn");
   Settle(first);
   Settle(second);
   ASSERT_TRUE(first.IsAttached()) << Shown();
   EXPECT_EQ(first.GetOwnerId(), Owner());
   EXPECT_TRUE(MksMountedThrough(link.cnx));
   // The second found the claim and started its own display program; its
   // mount at the same place fails, and its connection goes with it.
   ASSERT_EQ(1u, seam.mksStarts.size());
   const peers::ScriptedConnector::MksStart start = seam.mksStarts[0];
   EXPECT_TRUE(start.local);
   EXPECT_EQ(kProgram, start.program);
   EXPECT_FALSE(start.withM);
   EXPECT_EQ(VM()->GetCfgPath(), start.cfgPath);
   EXPECT_EQ(kVM1, start.vmPath);
   EXPECT_FALSE(second.IsAttached());
   EXPECT_FALSE(CnxExists(start.cnxPath));
   ASSERT_EQ(1u, dlgs.Count());
   // Position 0 means the dialog starts with this sentence; the reason that follows is not pinned
   // down.
   EXPECT_EQ(0u, dlgs.Get(0)->text.find("The virtual machine's screen could not be shown: ")) << Shown();
   EXPECT_EQ(first.GetOwnerId(), Owner()) << "the second's failure leaves the first's claim";

   // Releasing has two halves, the claim and the mount, and both are checked. A claim left behind
   // would send the next screen to a separate connection.
   first.Detach();
   Settle(first);
   EXPECT_FALSE(first.IsAttached());
   EXPECT_NE(first.GetOwnerId(), Owner()) << "released";
   EXPECT_FALSE(MksMountedThrough(link.cnx));
}

TEST_F(MksScreen, AModelDestroyedAttachedGivesBackItsClaimAndMount)
{
   {
      cui::MKS mks(nullptr, VM());
      PowerOn(mks);
      ASSERT_TRUE(mks.IsAttached());
      ASSERT_EQ(mks.GetOwnerId(), Owner());
   }
   // The claim is checked with no wait after the destructor, while the removal of the mount is
   // given turns of the main loop.
   EXPECT_EQ("", Owner());
   EXPECT_TRUE(PumpUntil([&] { return !MksMountedThrough(link.cnx); }));
}

TEST_F(MksScreen, AClaimAnotherConsoleHoldsLeadsToASeparateConnection)
{
   peers::ScriptedConnector &seam = *link.connector;
   // Any non-empty id that is not the model's own counts as a claim held elsewhere. The model must
   // leave it in place and start the display program on a connection of its own, so link.cnx never
   // gets the mount.
   ServerSetIdle(S("ryx/localMksOwner"), "1f2e.other");
   cui::MKS own(nullptr, VM());
   PowerOn(own);
   ASSERT_TRUE(own.IsAttached()) << Shown();
   ASSERT_EQ(1u, seam.mksStarts.size());
   EXPECT_TRUE(CnxExists(seam.mksStarts[0].cnxPath));
   EXPECT_FALSE(MksMountedThrough(link.cnx));
   EXPECT_EQ("1f2e.other", Owner());

   // The claim is free again, but mks/ is taken: a claiming screen's
   // failed mount gives its claim back.
   ServerSetIdle(S("ryx/localMksOwner"), "");
   cui::MKS claimer(nullptr, VM());
   // The VM is already powered on, so no further notice will come and the attach is requested
   // directly. The claim succeeds, the mount on the shared connection fails, and the claim has to
   // be undone: one dialog, and an owner of "".
   claimer.SetAttached(true);
   Settle(claimer);
   EXPECT_FALSE(claimer.IsAttached());
   EXPECT_EQ(1u, dlgs.Count()) << Shown();
   EXPECT_EQ("", Owner());

   own.Detach();
   Settle(own);
   EXPECT_FALSE(CnxExists(seam.mksStarts[0].cnxPath));
   EXPECT_EQ("", Owner()) << "never ours";
}

TEST_F(MksScreen, AScreenOfARemoteServerAlwaysHasItsOwnConnection)
{
   peers::ScriptedConnector &seam = *link.connector;
   // Owned by the test. It is deleted at the end only after the VM and then the host that use it
   // are gone.
   tarnLayout::Cnx *remote = new tarnLayout::Cnx(cui::GetRpcMgr(), hosttest::TheConsole().ctx);
   // The target is taken apart for the display program: "host-a.example:903" has to come back in
   // each recorded start as host "host-a.example" and port 903, with the same user and password.
   remote->SetTarget("host-a.example:903", "alice", "secret");
   bool connected = false;
   remote->Connect([&] { connected = true; }, [](const tarn::Error &e) { ADD_FAILURE() << e.what(); });
   ASSERT_TRUE(PumpUntil([&] { return connected; }));
   host.reset(new cui::Host(remote, hosttest::TheConsole().ctx, kHost1));
   {
      cui::MKS a(nullptr, VM());
      PowerOn(a);
      ASSERT_TRUE(a.IsAttached()) << Shown();
      // mks/ can be mounted once at a time, so the first screen has to let go before the second
      // attaches. That also gives two recorded starts to compare.
      a.Detach();
      Settle(a);
      cui::MKS b(nullptr, VM());
      b.SetAttached(true);
      Settle(b);
      ASSERT_TRUE(b.IsAttached()) << Shown();
      ASSERT_EQ(2u, seam.mksStarts.size());
      for (const auto &start : seam.mksStarts) {
         EXPECT_FALSE(start.local);
         EXPECT_EQ("host-a.example", start.host);
         EXPECT_EQ(903, start.port);
         EXPECT_EQ("alice", start.user);
         EXPECT_EQ("secret", start.password);
         EXPECT_EQ(kProgram, start.program);
      }
      // On a remote server the claim on the local screen is not used at all: neither model's id
      // appears as the owner, attached or not.
      EXPECT_NE(a.GetOwnerId(), Owner());
      EXPECT_NE(b.GetOwnerId(), Owner());
      EXPECT_FALSE(CnxExists(seam.mksStarts[0].cnxPath));
      EXPECT_TRUE(CnxExists(seam.mksStarts[1].cnxPath));
      // b is destroyed attached: it still gives its connection back.
   }
   EXPECT_FALSE(CnxExists(seam.mksStarts[1].cnxPath));
   vm.reset();
   host.reset();
   delete remote;
   EXPECT_EQ(0u, dlgs.Count()) << Shown();
}

TEST_F(MksScreen, TheDisplaySideGoingOrItsConnectionClosingDetaches)
{
   peers::ScriptedConnector &seam = *link.connector;
   cui::MKS mks(nullptr, VM());
   PowerOn(mks);
   ASSERT_TRUE(mks.IsAttached());
   // The arrival of the display side changes only IsPresent(), as the model is attached already.
   // It is the change back to "0" that makes the model detach by itself and release both claim and
   // mount.
   Present("1");
   EXPECT_TRUE(mks.IsPresent());
   EXPECT_TRUE(mks.IsAttached());
   Present("0");
   Settle(mks);
   EXPECT_FALSE(mks.IsAttached());
   EXPECT_FALSE(MksMountedThrough(link.cnx));
   EXPECT_NE(mks.GetOwnerId(), Owner());
   // The model is detached by now; calling Detach() again is allowed.
   mks.Detach();

   // A separate connection the server drops.
   ServerSetIdle(S("ryx/localMksOwner"), "1f2e.other");
   cui::MKS other(nullptr, VM());
   other.SetAttached(true);
   Settle(other);
   ASSERT_TRUE(other.IsAttached()) << Shown();
   ASSERT_EQ(1u, seam.mksStarts.size());
   // The separate connection is closed from the server's end. The model has to notice, finish as
   // detached and remove the connection's node. Losing a screen this way is not reported as a
   // failure, so no dialog appears.
   server->Drop(seam.mksStarts[0].cnxPath);
   EXPECT_TRUE(PumpUntil([&] { return !other.IsAttached() && !other.IsBusy(); }));
   EXPECT_FALSE(CnxExists(seam.mksStarts[0].cnxPath));
   EXPECT_EQ(0u, dlgs.Count()) << Shown();
}

TEST_F(MksScreen, AScreenWhoseServerDoesNotAnswerKeepsTheLoopRunningAndIsGivenUpWithTheScreen)
{
   peers::ScriptedConnector &seam = *link.connector;
   ServerSetIdle(S("ryx/localMksOwner"), "1f2e.other");
   // Makes the connector's connect for a display program wait and count its turns in mksWaitTurns.
   // The count is set back for each round, so "at least 3" refers to that round alone.
   seam.mksWaits = true;
   for (bool destroy : {false, true}) {
      SCOPED_TRACE(destroy ? "the model destroyed" : "the screen detached");
      seam.mksWaitTurns = 0;
      // On the heap, because in the second round the timer callback deletes the model in the
      // middle of its own attach.
      cui::MKS *mks = new cui::MKS(nullptr, VM());
      mks->SetAttached(true);
      // While the connect waits, a timer of the main loop gives the screen up.
      struct Ticker {
         peers::ScriptedConnector *seam;
         cui::MKS *mks;
         bool destroy;
         bool done = false;
      } t{&seam, mks, destroy};
      // The callback acts once, after three waiting turns, and done guards against a second delete
      // on later ticks. It keeps returning G_SOURCE_CONTINUE so that the id is still valid for
      // g_source_remove() below. The source must be removed before t leaves scope, since it holds
      // t's address.
      guint timer = g_timeout_add(20, [](gpointer d) -> gboolean {
         Ticker *t = static_cast<Ticker *>(d);
         if (!t->done && t->seam->mksWaitTurns >= 3) {
            t->done = true;
            if (t->destroy) {
               delete t->mks;
            } else {
               t->mks->SetAttached(false);
            }
         }
         return G_SOURCE_CONTINUE;
      }, &t);
      // destroy is tested before mks is touched: in that round the pointer is dangling once t.done
      // is set, and the short circuit keeps IsBusy() from being called on it.
      EXPECT_TRUE(PumpUntil([&] { return t.done && (destroy || !mks->IsBusy()); }));
      g_source_remove(timer);
      EXPECT_GE(seam.mksWaitTurns, 3) << "the main loop ran while the connect waited";
      EXPECT_EQ(0u, dlgs.Count()) << "given up, not failed: " << Shown();
      if (!destroy) {
         EXPECT_FALSE(mks->IsAttached());
         // The model is free for the next attach.
         seam.mksWaits = false;
         mks->SetAttached(true);
         Settle(*mks);
         EXPECT_TRUE(mks->IsAttached()) << Shown();
         mks->Detach();
         Settle(*mks);
         // Waiting is switched on again for the destroying round, which relies on the connect
         // hanging.
         seam.mksWaits = true;
         delete mks;
      }
   }
   // Given up before its connection began: none is made.
   seam.mksWaitTurns = 0;
   cui::MKS mks(nullptr, VM());
   // Both calls come without a turn of the main loop between them. The connection would be made
   // from that loop, so the request is withdrawn before the connector is asked, and the turn count
   // stays 0.
   mks.SetAttached(true);
   mks.SetAttached(false);
   Settle(mks);
   EXPECT_EQ(0, seam.mksWaitTurns);
   EXPECT_FALSE(mks.IsAttached());
   EXPECT_EQ(0u, dlgs.Count()) << Shown();
}

TEST_F(MksScreen, AConnectionLostWhileItsMountRunsEndsTheOperation)
{
   peers::ScriptedConnector &seam = *link.connector;
   ServerSetIdle(S("ryx/localMksOwner"), "1f2e.other");
   cui::MKS mks(nullptr, VM());
   mks.SetAttached(true);
   ASSERT_TRUE(mks.IsBusy());
   // The separate connection is made from the main loop; its mount is sent then.
   ASSERT_TRUE(PumpUntil([&] { return seam.mksStarts.size() == 1; }));
   // The start has been recorded but the attach has not been seen to finish, so the drop hits an
   // operation under way. The model must leave the busy state even though its connection has gone;
   // otherwise later requests would wait forever.
   server->Drop(seam.mksStarts[0].cnxPath);
   EXPECT_TRUE(PumpUntil([&] { return !mks.IsBusy() && !mks.IsAttached(); }));
   EXPECT_FALSE(CnxExists(seam.mksStarts[0].cnxPath));
   // The model is free for the next attach.
   mks.SetAttached(true);
   Settle(mks);
   EXPECT_TRUE(mks.IsAttached()) << Shown();
   mks.Detach();
   Settle(mks);
}

TEST_F(MksScreen, HookedKeysAreWrittenWhileAttachedAndTheWatermarkOnlyWhileCooperating)
{
   cui::MKS mks(nullptr, VM());
   const std::string keys = "0x1c,0xffff";
   // Set before there is a screen to write to: the model keeps the list and writes it once
   // attached. A list set while attached is sent without a new attach.
   mks.SetHookedKeys(keys);
   std::vector<std::string> pressed;
   mks.hookedKeyPressed.connect([&](std::string k) { pressed.push_back(k); });
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_FALSE(server->IsSet(S("mks/uiHookedKeys/keylist"))) << "not while detached";
   PowerOn(mks);
   ASSERT_TRUE(mks.IsAttached());
   EXPECT_TRUE(PumpUntil([&] { return server->Get(S("mks/uiHookedKeys/keylist")) == keys; }));
   mks.SetHookedKeys("0x2a,0xffff");
   EXPECT_TRUE(PumpUntil([&] { return server->Get(S("mks/uiHookedKeys/keylist")) == "0x2a,0xffff"; }));

   // Three writes, two reports: the empty value between them clears the key and is not passed on,
   // so pressed holds just the two key texts.
   ServerSetIdle(S("mks/uiHookedKeys/pressed"), "0x2a,0xffff");
   ServerSetIdle(S("mks/uiHookedKeys/pressed"), "");
   ServerSetIdle(S("mks/uiHookedKeys/pressed"), keys);
   EXPECT_EQ((std::vector<std::string>{"0x2a,0xffff", keys}), pressed);

   // Commands are recorded but not answered from here on, which is why the test later sets the
   // status itself. The first StartWatermark() comes while not cooperating and must leave nothing
   // below mks/cmd/.
   server->WatchCommands(S("mks/cmd/"));
   mks.StartWatermark(0);
   EXPECT_TRUE(server->PumpIdle());
   EXPECT_TRUE(SeenBelowPath(S("mks/cmd/")).empty());
   mks.OnCooperatingChanged(true);
   mks.StartWatermark(3);
   ASSERT_TRUE(PumpUntil([&] { return !SeenBelowPath(S("mks/cmd/")).empty(); }));
   peers::SeenOp seen = SeenBelowPath(S("mks/cmd/"))[0];
   EXPECT_EQ("startWatermark", seen.op);
   EXPECT_EQ("3", seen.values["op/startWatermark/in/delay/"]);
   // Answered, so nothing waits for it at the end.
   ServerSetIdle(seen.entry + "status", "done");
   mks.Detach();
   Settle(mks);
}

TEST_F(MksScreen, ScaleCommandsAndTheirFailures)
{
   cui::MKS mks(nullptr, VM());
   PowerOn(mks);
   ASSERT_TRUE(mks.IsAttached());
   // What a stream prints by default in the classic locale: a point for decimals and six
   // significant digits. The factor sent must match it, so 2.0 / 3 becomes "0.666667" and
   // 1234567.0 becomes "1.23457e+06".
   auto reference = [](double f) {
      std::ostringstream o;
      o.imbue(std::locale::classic());
      o << f;
      return o.str();
   };
   // One scale call with the mode and the text it must produce. The mode is also the name of the
   // node that holds the value, so a width of 800 ends up in
   // op/setScale/in/mode/targetWidth/value/. Negative sizes are passed on as they are.
   struct Case {
      std::function<void(const sigc::slot<void> &)> send;
      const char *mode;
      std::string value;
   } const cases[] = {
      {[&](const sigc::slot<void> &d) { mks.ScaleToWidth(800, d); }, "targetWidth", "800"},
      {[&](const sigc::slot<void> &d) { mks.ScaleToHeight(-600, d); }, "targetHeight", "-600"},
      {[&](const sigc::slot<void> &d) { mks.ScaleByFactor(0.5, d); }, "scaleFactor", "0.5"},
      {[&](const sigc::slot<void> &d) { mks.ScaleByFactor(2, d); }, "scaleFactor", "2"},
      {[&](const sigc::slot<void> &d) { mks.ScaleByFactor(2.0 / 3, d); }, "scaleFactor", reference(2.0 / 3)},
      {[&](const sigc::slot<void> &d) { mks.ScaleByFactor(1234567.0, d); }, "scaleFactor",
       reference(1234567.0)},
   };
   EXPECT_EQ("0.666667", reference(2.0 / 3));
   EXPECT_EQ("1.23457e+06", reference(1234567.0));
   size_t n = 0;
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.mode) + " " + c.value);
      server->ScriptCommands(S("mks/cmd/"), peers::Script().Done());
      int done = 0;
      c.send([&] { done++; });
      ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
      std::vector<peers::SeenOp> seen = SeenBelowPath(S("mks/cmd/"));
      // The list of seen commands grows over the loop, so n counts along: exactly one new command
      // per call, with the latest at the back.
      ASSERT_EQ(++n, seen.size());
      EXPECT_EQ("setScale", seen.back().op);
      EXPECT_EQ(c.mode, seen.back().values["op/setScale/in/mode/"]);
      EXPECT_EQ(c.value, seen.back().values[std::string("op/setScale/in/mode/") + c.mode + "/value/"]);
   }
   EXPECT_EQ(0u, dlgs.Count());

   // A refusal is shown and done never runs; a cancellation is not shown.
   // Both reach the failure slot, so a caller's step ends either way.
   int done = 0;
   cuitest::OpLog refused, cancelled;
   server->ScriptCommands(S("mks/cmd/"), peers::Script().Error(-3, "no scaler"));
   // done is shared by the three calls that follow and must still be 0 at the end, for the refusal
   // as well as both cancellations.
   mks.ScaleByFactor(1.5, [&] { done++; }, refused.Slot());
   ASSERT_TRUE(PumpUntil([&] { return dlgs.Count() == 1; }));
   EXPECT_EQ("Unable to scale the virtual screen: no scaler.", dlgs.Get(0)->text);
   EXPECT_EQ(1, refused.calls);
   EXPECT_FALSE(refused.cancelled);
   EXPECT_EQ("no scaler", refused.text);
   server->ScriptCommands(S("mks/cmd/"), peers::Script().Error(TARN_E_CANCELLED, "Operation cancelled"));
   mks.ScaleToWidth(320, [&] { done++; });
   // This call has no failure slot to watch. Its end is recognised by the server running nothing
   // and the RPC manager having no pending command; only then is the next answer scripted.
   EXPECT_TRUE(PumpUntil([&] { return server->NumRunning() == 0 && cui::GetRpcMgr()->GetNumPendingCmds() == 0; }));
   server->ScriptCommands(S("mks/cmd/"), peers::Script().Error(TARN_E_CANCELLED, "Operation cancelled"));
   mks.ScaleToHeight(240, [&] { done++; }, cancelled.Slot());
   EXPECT_TRUE(PumpUntil([&] { return cancelled.calls == 1; }));
   EXPECT_TRUE(cancelled.cancelled);
   EXPECT_EQ(1u, dlgs.Count());
   EXPECT_EQ(0, done);

   GTEST_FLAG_SET(death_test_style, "fast");
   Bool core = Panic_GetCoreDumpOnPanic();
   Panic_SetCoreDumpOnPanic(FALSE);
   // Zero is the one argument shown to be rejected by all three calls, with an assertion rather
   // than an error. The checks run in forked children with core dumps off, and the old setting is
   // restored afterwards.
   EXPECT_DEATH(mks.ScaleToWidth(0, sigc::slot<void>()), "ASSERT .*mks.cc:[0-9]+ bugNr=56163");
   EXPECT_DEATH(mks.ScaleToHeight(0, sigc::slot<void>()), "bugNr=56163");
   EXPECT_DEATH(mks.ScaleByFactor(0, sigc::slot<void>()), "bugNr=56163");
   Panic_SetCoreDumpOnPanic(core);
   mks.Detach();
   Settle(mks);
}

TEST_F(MksScreen, GrabStateIsReadByItsWordsAndEveryChangeIsAnnounced)
{
   cui::MKS mks(nullptr, VM());
   PowerOn(mks);
   int changes = 0;
   // Connected after the attach, so changes during it are not counted.
   mks.grabStateChanged.connect([&] { changes++; });
   struct {
      const char *text;
      cui::MKS::GrabState state;
   } const cases[] = {
      {"grabbed", cui::MKS::GRABBED},
      {"ungrabbedSoft", cui::MKS::UNGRABBED_SOFT},
      {"grabbedMotion", cui::MKS::GRABBED_MOTION},
      {"ungrabbedHard", cui::MKS::UNGRABBED_HARD},
      {"grabbed", cui::MKS::GRABBED},
   };
   int n = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(c.text);
      ServerSetIdle(S("mks/grabState/val"), c.text);
      EXPECT_EQ(c.state, mks.GetGrabState());
      // Each of the five words differs from the one before it, so every step adds one signal.
      // "grabbed" occurs twice, but not in a row.
      EXPECT_EQ(++n, changes);
   }
   mks.Detach();
   Settle(mks);
}

TEST_F(MksScreen, RequestsWhileAnAttachRunsWaitAndRunInTurn)
{
   // Each claim and release of the local screen, as the console sees them.
   std::vector<std::string> owners;
   tarn::CtxRef watcher = hosttest::TheConsole().ctx->Clone(9);
   // Notes the owner at each change of the claim, seen from a context separate from the model's.
   // This gives the history of the claim, where Owner() gives only its present value.
   watcher[S("ryx/localMksOwner/")].RegisterCallback([&] { owners.push_back(Owner()); }, false);
   cui::MKS mks(nullptr, VM());
   mks.SetAttached(true);
   ASSERT_TRUE(mks.IsBusy()) << "the mount is under way";
   // The first attach is still running, so these three requests queue up. They run as detach,
   // attach, and an attach that finds nothing to do. The owner history is therefore the model's
   // id, "", and the id again: three entries, not more.
   mks.SetAttached(false);
   mks.SetAttached(true);
   mks.SetAttached(true);
   Settle(mks);
   EXPECT_TRUE(mks.IsAttached());
   EXPECT_TRUE(MksMountedThrough(link.cnx));
   EXPECT_EQ((std::vector<std::string>{mks.GetOwnerId(), "", mks.GetOwnerId()}), owners);
   EXPECT_EQ(0u, dlgs.Count()) << Shown();
   mks.Detach();
   Settle(mks);
}

TEST_F(MksScreen, ARefusedClaimIsShownAndTheNextAttachRuns)
{
   // The server refuses the write of the claim, the step that comes before the mount. The attach
   // has to end there: one dialog, nothing mounted, and IsBusy() false again.
   server->Deny(TARN_ACTION_SET, S("ryx/localMksOwner"));
   cui::MKS mks(nullptr, VM());
   PowerOn(mks);
   EXPECT_FALSE(mks.IsAttached());
   EXPECT_FALSE(mks.IsBusy());
   ASSERT_EQ(1u, dlgs.Count());
   EXPECT_EQ(0u, dlgs.Get(0)->text.find("The virtual machine's screen could not be shown: ")) << dlgs.Get(0)->text;
   EXPECT_NE(mks.GetOwnerId(), Owner());
   EXPECT_FALSE(MksMountedThrough(link.cnx));
}

/* A host reached without a connection: the VM client attaches, through the tests' connector. */
struct MksThroughClient : MksScreen {
   // A stand-alone handle that is the address of clientToken. The tests only pass it along and
   // compare it in Calls(); nothing here reads through it. Taking the address before the member is
   // initialised is allowed.
   VMClient *client = reinterpret_cast<VMClient *>(&clientToken);
   char clientToken = 0;

   void SetUp() override
   {
      MksScreen::SetUp();
      // Replaces the host the base set-up made with one that has no connection. No VM exists yet,
      // so VM() will build on this host.
      host.reset(new cui::Host(nullptr, hosttest::TheConsole().ctx, kHost1));
   }

   peers::ScriptedConnector &Seam() { return *link.connector; }

   /* The connector's calls as "A" (attach) and "D" (detach). */
   std::string Calls()
   {
      // Built from all calls since the test began, so the expected strings grow from check to
      // check. Each look also verifies that every call named this client and this VM.
      std::string out;
      for (const auto &c : Seam().mksCalls) {
         EXPECT_EQ(client, c.client);
         EXPECT_EQ(kVM1, c.vmPath);
         out += c.attach ? "A" : "D";
      }
      return out;
   }
};

TEST_F(MksThroughClient, PowerNotificationsDetachThenAttachInOrder)
{
   cui::MKS mks(client, VM());
   cui::MKS played(VM());   // a frame without a display program: the power state is not its
   Power("suspended");
   EXPECT_EQ("", Calls()) << "nothing while not powered on";
   Power("poweredOn");
   EXPECT_EQ("A", Calls()) << "the first detach finds nothing to do";
   EXPECT_TRUE(mks.IsAttached());
   // Every notice while powered on means detach, then attach. The first gave just "A", as there
   // was nothing to detach; these two add "DA" each, giving "ADADA". The model without a display
   // program adds no letters.
   VM()->execStateChangedSignal.emit();
   VM()->execStateChangedSignal.emit();
   EXPECT_EQ("ADADA", Calls());
   mks.SetAttached(true);
   EXPECT_EQ("ADADA", Calls()) << "the current state completes at once";

   // The client reports the display as lost, and the model answers with a detach of its own, the
   // last "D". Without it the model would go on claiming to be attached.
   Seam().LoseDisplay();
   EXPECT_EQ("ADADAD", Calls());
   EXPECT_FALSE(mks.IsAttached());
   mks.Detach();
   Power("poweredOff");
   Power("poweredOn");
   EXPECT_EQ("ADADAD", Calls()) << "after Detach nothing attaches";
   EXPECT_EQ(0u, dlgs.Count());
}

TEST_F(MksThroughClient, AttachAndDetachFailuresAreShownAndEndTheirOperation)
{
   cui::MKS mks(client, VM());
   // With TARN_E_MESSAGE the reason shown is the client's error text. With TARN_E_IN_PROGRESS
   // further down, mksErrText is still set but must not appear; the text of the code itself does.
   Seam().attachResult = TARN_E_MESSAGE;
   Seam().mksErrText = "The display program is missing";
   Power("poweredOn");
   EXPECT_FALSE(mks.IsAttached());
   EXPECT_FALSE(mks.IsBusy());
   ASSERT_EQ(1u, dlgs.Count());
   EXPECT_EQ("The virtual machine's screen could not be shown: The display program is missing.", dlgs.Get(0)->text);

   // Under way elsewhere: the code's own text, not the client's last one.
   Seam().attachResult = TARN_E_IN_PROGRESS;
   mks.SetAttached(true);
   EXPECT_FALSE(mks.IsBusy());
   ASSERT_EQ(2u, dlgs.Count());
   EXPECT_EQ("The virtual machine's screen could not be shown: " + std::string(tarn::Error(TARN_E_IN_PROGRESS).what()) + ".",
             dlgs.Get(1)->text);

   Seam().attachResult = 0;
   mks.SetAttached(true);
   EXPECT_TRUE(mks.IsAttached());
   // Failed attempts count as calls too. No "D" stands between them because the model was not
   // attached after either failure.
   EXPECT_EQ("AAA", Calls());

   Seam().detachResult = TARN_E_MESSAGE;
   mks.SetAttached(false);
   EXPECT_TRUE(mks.IsAttached()) << "a failed detach leaves it attached";
   ASSERT_EQ(3u, dlgs.Count());
   EXPECT_EQ("Failed to disconnect from the MKS: The display program is missing.", dlgs.Get(2)->text);
   // A detach that met stale data says nothing and stays attached.
   Seam().detachResult = TARN_E_STALE;
   // The dialog count stays at 3 while the model stays attached, which sets this apart from the
   // failed detach above, and the operation still ends.
   mks.SetAttached(false);
   EXPECT_TRUE(mks.IsAttached());
   EXPECT_FALSE(mks.IsBusy());
   EXPECT_EQ(3u, dlgs.Count());
   // Put back so that the detach made when mks goes out of scope succeeds.
   Seam().detachResult = 0;
   // Destroyed attached: the client is told, so it never calls back into a dead model.
}

TEST_F(MksThroughClient, ADestroyedModelDetachesFromTheClient)
{
   {
      cui::MKS mks(client, VM());
      Power("poweredOn");
      EXPECT_TRUE(mks.IsAttached());
   }
   // Nobody asks for the "D": it comes from the destructor, at the end of the inner block.
   EXPECT_EQ("AD", Calls());
   EXPECT_EQ(nullptr, Seam().lost);
}

}  // namespace

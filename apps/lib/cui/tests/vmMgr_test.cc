/*
 * The VM manager.  Server VMs: a manager of the test's over a connection
 * of its own to the scripted server, whose host and VM subtrees nothing
 * else mounts, so every mount the test sees is the manager's; the server
 * answers only while the test pumps, so a second open made before that
 * meets the first one's mount in progress.  Local VMs: a console of its
 * own in a child process (the application objects are published once per
 * process), with the VM client and its host services on small ".ryx"
 * files under a temporary HOME.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "localConsoleTest.h"
#include "vmTest.h"
#include "cui/localHost.h"
#include "tarnLayout/cnx.h"
#include "tarnLayout/connector.h"

namespace {

using hosttest::TheConsole;
using vmtest::kHost1;
using vmtest::kVM1;
using vmtest::kVM2;
using vmtest::VMHolder;

/* What one opener heard, and the order of everything heard in the test. */
struct MgrOpener : cuitest::ErrorLog {
   std::string name;
   std::vector<std::string> *events;
   cui::VM *vm = nullptr;
   int opens = 0;
   bool first = false;

   MgrOpener(const std::string &n, std::vector<std::string> *e) : name(n), events(e) {}
   void OnOpen(cui::VM *v, bool f)
   {
      opens++;
      vm = v;
      first = f;
      events->push_back(name + (f ? " first" : " again"));
   }
   void OnError(bool c, const cui::Error &e)
   {
      On(c, e);
      events->push_back(name + " failed");
   }
   cui::VMMgr::OpenDoneSlot Done() { return sigc::mem_fun(*this, &MgrOpener::OnOpen); }
   cui::ErrorSlot Error() { return sigc::mem_fun(*this, &MgrOpener::OnError); }
   bool Over() const { return opens > 0 || calls > 0; }
};

struct VMMgrOverCnx : hosttest::HostWorld {
   vmtest::ServerLink link;
   tarnLayout::Cnx *cnx = nullptr;
   cui::Host *host = nullptr;
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<cui::VMMgr> mgr;
   std::vector<std::string> events;

   peers::ScriptedServerOptions Options() override
   {
      peers::ScriptedServerOptions o = HostWorld::Options();
      o.mountTrees = false;
      o.trees.vms = 2;
      o.vmDetails = true;
      o.vmOwners = true;
      return o;
   }

   void SetUp() override
   {
      HostWorld::SetUp();
      link.Open(*this);
      cnx = link.cnx;
      ASSERT_NE(cnx, nullptr);
      host = new cui::Host(cnx, TheConsole().ctx, kHost1);
      host->destroyedSignal.connect([this] { host = nullptr; });
      mgr.reset(new cui::VMMgr(nullptr, &dlgs));
      mgr->vmCreatedSignal.connect([this](cui::VM *) { events.push_back("created"); });
   }

   void TearDown() override
   {
      mgr.reset();
      link.Close();   /* the host goes with it */
      EXPECT_EQ(host, nullptr);
      HostWorld::TearDown();
   }

   /* How many of the connection's mounts put something at local. */
   int MountsAt(const std::string &local)
   {
      int n = 0;
      tarn::CtxRef &ctx = TheConsole().ctx;
      for (tarn::ArrayIterator it = ctx[cnx->GetCnxPath() + "type/sub/mountState/val/path/#/"].Begin(); it; ++it) {
         n += Read(ctx->GetAbsPath(*it) + "local/") == local;
      }
      return n;
   }

   /* A server VM opened and its mount waited for. */
   cui::VM *Open(MgrOpener &o, const std::string &vmPath = kVM1)
   {
      mgr->OpenVM(host, vmPath, o.Done(), o.Error());
      EXPECT_TRUE(PumpUntil([&] { return o.Over(); }));
      EXPECT_EQ(o.calls, 0) << o.text;
      return o.vm;
   }

   /* A close heard to its end. */
   void Close(cui::VM *vm)
   {
      cuitest::OpLog heard;
      mgr->CloseVM(vm, heard.Done(), heard.Slot());
      ASSERT_TRUE(PumpUntil([&] { return heard.Over(); }));
      EXPECT_EQ(heard.done, 1);
      EXPECT_EQ(heard.calls, 0) << heard.text;
   }
};

TEST_F(VMMgrOverCnx, TwoOpensDuringTheMountShareOneMountAndOneVM)
{
   MgrOpener a("a", &events), b("b", &events);
   mgr->OpenVM(host, kVM1, a.Done(), a.Error());
   mgr->OpenVM(host, kVM1, b.Done(), b.Error());
   EXPECT_EQ(mgr->FindVM(kVM1), nullptr);   /* still opening */
   EXPECT_TRUE(events.empty());
   ASSERT_TRUE(PumpUntil([&] { return a.Over() && b.Over(); }));
   server->PumpIdle();

   EXPECT_EQ(events, (std::vector<std::string>{"created", "a first", "b again"}));
   ASSERT_NE(a.vm, nullptr);
   EXPECT_EQ(b.vm, a.vm);
   VMHolder vm(a.vm);
   EXPECT_EQ(mgr->GetUseCount(vm.vm), 2u);
   EXPECT_EQ(MountsAt(std::string(kVM1) + "ryx/"), 1);
   EXPECT_EQ(Read(std::string(kVM1) + "host/"), kHost1);
   EXPECT_EQ(mgr->FindVM(kVM1), vm.vm);
   EXPECT_EQ(mgr->GetVMs(), std::list<cui::VM *>{vm.vm});

   /* Found by its file too, with a word in the log: a server VM's file names nothing here. */
   EXPECT_EQ(mgr->FindVMByCanonicalPath("/vms/vm1/vm1.ryx"), vm.vm);
   EXPECT_EQ(log.Count("VMMgr: Server VM /vm/#1/ looked up by canonical configuration file path!"), 1);
   EXPECT_EQ(mgr->FindVMByCanonicalPath("/vms/vm2/vm2.ryx"), nullptr);

   /* An open of the open VM is one more use, heard at once. */
   MgrOpener c("c", &events);
   mgr->OpenVM(host, kVM1, c.Done(), c.Error());
   EXPECT_EQ(c.vm, vm.vm);
   EXPECT_FALSE(c.first);
   mgr->RetainVM(vm.vm);
   EXPECT_EQ(mgr->GetUseCount(vm.vm), 4u);

   /* Every close but the last only counts down, at once. */
   for (unsigned left = 3; left > 0; left--) {
      cuitest::OpLog heard;
      mgr->CloseVM(vm.vm, heard.Done(), heard.Slot());
      EXPECT_EQ(heard.done, 1);
      EXPECT_EQ(mgr->GetUseCount(vm.vm), left);
   }
   EXPECT_EQ(MountsAt(std::string(kVM1) + "ryx/"), 1);

   /* The last unmounts; the VM object is its owner's, and goes when its tree does. */
   Close(vm.vm);
   EXPECT_EQ(mgr->FindVM(kVM1), nullptr);
   EXPECT_TRUE(mgr->GetVMs().empty());
   EXPECT_EQ(MountsAt(std::string(kVM1) + "ryx/"), 0);
   EXPECT_EQ(Read(std::string(kVM1) + "cfgPath/"), "");
   EXPECT_EQ(Read(std::string(kVM1) + "host/"), "");
   EXPECT_EQ(a.calls + b.calls + c.calls, 0);
}

TEST_F(VMMgrOverCnx, AVMNotInTheInventoryIsUnmountedAndEveryWaiterHearsIt)
{
   server->Unset(std::string(kVM2) + "ryx/cfgVersion/");
   MgrOpener a("a", &events), b("b", &events);
   mgr->OpenVM(host, kVM2, a.Done(), a.Error());
   mgr->OpenVM(host, kVM2, b.Done(), b.Error());
   ASSERT_TRUE(PumpUntil([&] { return a.Over() && b.Over(); }));
   server->PumpIdle();
   for (MgrOpener *o : {&a, &b}) {
      SCOPED_TRACE(o->name);
      EXPECT_EQ(o->opens, 0);
      EXPECT_EQ(o->calls, 1);
      EXPECT_FALSE(o->cancelled);
      EXPECT_EQ(o->text, "The virtual machine is not in the inventory");
   }
   EXPECT_EQ(MountsAt(std::string(kVM2) + "ryx/"), 0);
   EXPECT_EQ(Read(std::string(kVM2) + "cfgPath/"), "");
   EXPECT_EQ(std::count(events.begin(), events.end(), "created"), 0);
   EXPECT_TRUE(mgr->GetVMs().empty());

   /* Nothing is left behind: the VM next to it opens as usual. */
   MgrOpener c("c", &events);
   VMHolder vm(Open(c));
   ASSERT_NE(vm.vm, nullptr);
   EXPECT_TRUE(c.first);
   Close(vm.vm);
}

TEST_F(VMMgrOverCnx, AHostGoneWhileARequestWaitsFailsBoth)
{
   MgrOpener a("a", &events), b("b", &events);
   mgr->OpenVM(host, kVM1, a.Done(), a.Error());
   mgr->OpenVM(host, kVM1, b.Done(), b.Error());
   delete host;
   ASSERT_TRUE(PumpUntil([&] { return a.Over() && b.Over(); }));
   for (MgrOpener *o : {&a, &b}) {
      SCOPED_TRACE(o->name);
      EXPECT_EQ(o->opens, 0);
      EXPECT_EQ(o->calls, 1);
      EXPECT_FALSE(o->cancelled);
      EXPECT_EQ(o->text, "The host of the virtual machine is gone");
   }
   EXPECT_EQ(events, (std::vector<std::string>{"a failed", "b failed"}));
   EXPECT_EQ(mgr->FindVM(kVM1), nullptr);
   EXPECT_TRUE(mgr->GetVMs().empty());
}

TEST_F(VMMgrOverCnx, AnOwnerDestroyingAnOpenVMDropsItAndItOpensAfresh)
{
   MgrOpener a("a", &events);
   cui::VM *vm = Open(a);
   ASSERT_NE(vm, nullptr);
   mgr->RetainVM(vm);
   delete vm;
   EXPECT_EQ(mgr->FindVM(kVM1), nullptr);
   EXPECT_EQ(mgr->FindVMByCanonicalPath("/vms/vm1/vm1.ryx"), nullptr);
   EXPECT_TRUE(mgr->GetVMs().empty());
   ASSERT_TRUE(PumpUntil([&] { return MountsAt(std::string(kVM1) + "ryx/") == 0; }));
   EXPECT_EQ(Read(std::string(kVM1) + "host/"), "");

   MgrOpener b("b", &events);
   VMHolder again(Open(b));
   ASSERT_NE(again.vm, nullptr);
   EXPECT_TRUE(b.first);
   EXPECT_EQ(mgr->GetUseCount(again.vm), 1u);
   EXPECT_EQ(std::count(events.begin(), events.end(), "created"), 2);
   Close(again.vm);
}

TEST_F(VMMgrOverCnx, AVMThatGoesByItselfIsForgottenAndAnOpenWaitsForItsUnmount)
{
   MgrOpener a("a", &events);
   VMHolder vm(Open(a, kVM2));
   ASSERT_NE(vm.vm, nullptr);
   server->Unset(std::string(kVM2) + "ryx/cfgVersion/");
   ASSERT_TRUE(PumpUntil([&] { return vm.destroyed == 1; }));
   EXPECT_EQ(mgr->FindVM(kVM2), nullptr);

   /* Met while the unmount is under way: it waits, then finds the VM gone from the inventory. */
   MgrOpener b("b", &events);
   mgr->OpenVM(host, kVM2, b.Done(), b.Error());
   ASSERT_TRUE(PumpUntil([&] { return b.Over(); }));
   EXPECT_EQ(b.calls, 1);
   EXPECT_EQ(b.text, "The virtual machine is not in the inventory");
   server->PumpIdle();
   EXPECT_EQ(MountsAt(std::string(kVM2) + "ryx/"), 0);
}

TEST_F(VMMgrOverCnx, TheConnectionGoingTakesTheVMAndItsItem)
{
   MgrOpener a("a", &events);
   VMHolder vm(Open(a));
   ASSERT_NE(vm.vm, nullptr);
   link.Close();
   cnx = nullptr;
   EXPECT_EQ(host, nullptr);
   EXPECT_EQ(vm.destroyed, 1);
   EXPECT_EQ(mgr->FindVM(kVM1), nullptr);
   EXPECT_TRUE(mgr->GetVMs().empty());
}

TEST_F(VMMgrOverCnx, TwoVMsOfOneFileAreBothOpenAndEitherCloseForgetsTheFile)
{
   server->Set(std::string(kVM2) + "cfgPath/", "/vms/vm1/vm1.ryx");   /* not mounted yet */
   MgrOpener a("a", &events), b("b", &events);
   VMHolder one(Open(a, kVM1));
   VMHolder two(Open(b, kVM2));
   ASSERT_NE(one.vm, nullptr);
   ASSERT_NE(two.vm, nullptr);
   EXPECT_NE(one.vm, two.vm);
   EXPECT_EQ(mgr->GetVMs(), (std::list<cui::VM *>{one.vm, two.vm}));
   EXPECT_EQ(mgr->FindVMByCanonicalPath("/vms/vm1/vm1.ryx"), two.vm);   /* the later one */
   Close(one.vm);
   EXPECT_EQ(mgr->FindVMByCanonicalPath("/vms/vm1/vm1.ryx"), nullptr);
   EXPECT_EQ(mgr->FindVM(kVM2), two.vm);
   Close(two.vm);
   EXPECT_TRUE(mgr->GetVMs().empty());
}

/*
 * A VM path from a server's inventory is mounted as given: one the console
 * holds already (its own VM, or another host's) or no element of /vm/#/ is
 * refused before anything is mounted.
 */
TEST_F(VMMgrOverCnx, AVMPathThatIsNotTheServersOwnIsRefusedAndChangesNothing)
{
   const std::string local = "/vm/#localkey/";
   TheConsole().Set(local + "cfgPath/", "/home/user/vms/own.ryx");
   ASSERT_EQ(Read(local + "cfgPath/"), "/home/user/vms/own.ryx");
   MgrOpener a("a", &events);
   VMHolder open(Open(a, kVM1));
   ASSERT_NE(open.vm, nullptr);
   // Another host over a connection of its own, naming the VM the first one has open.
   tarnLayout::Cnx *cnx2 = new tarnLayout::Cnx(cui::GetRpcMgr(), TheConsole().ctx);
   bool connected = false;
   cnx2->Connect([&] { connected = true; }, [](const tarn::Error &e) { ADD_FAILURE() << e.what(); });
   ASSERT_TRUE(PumpUntil([&] { return connected; }));
   cui::Host *other = new cui::Host(cnx2, TheConsole().ctx, kHost1);

   struct {
      const char *what;
      cui::Host *by;
      std::string path;
   } const cases[] = {
      {"the console's own VM", host, local},
      {"another host's VM", other, kVM1},
      {"the array", host, "/vm/"},
      {"below a VM", host, std::string(kVM1) + "ryx/"},
      {"no trailing slash", host, "/vm/#2"},
      {"the user's tree", host, "/user/"},
      {"a host", host, kHost1},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      MgrOpener o("refused", &events);
      mgr->OpenVM(c.by, c.path, o.Done(), o.Error());
      EXPECT_EQ(o.calls, 1) << "before the call returns";
      EXPECT_FALSE(o.cancelled);
      EXPECT_EQ(o.text, "The server named a path that is not its own for a virtual machine: " + c.path);
      EXPECT_EQ(o.opens, 0);
   }
   server->PumpIdle();
   EXPECT_EQ(Read(local + "cfgPath/"), "/home/user/vms/own.ryx");
   EXPECT_EQ(MountsAt(local + "cfgPath/"), 0);
   EXPECT_EQ(mgr->FindVM(local), nullptr);
   EXPECT_EQ(mgr->GetUseCount(open.vm), 1u);
   EXPECT_EQ(open->GetCfgPath(), "/vms/vm1/vm1.ryx");
   delete cnx2;   // the other host goes with it
   Close(open.vm);
}

TEST_F(VMMgrOverCnx, DestroyingTheManagerWithAVMInUseWarnsAndFails)
{
   /* The child starts afresh: a forked one would lack the host services' threads. */
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(
      {
         MgrOpener a("a", &events);
         cui::VM *vm = Open(a);
         mgr->RetainVM(vm);
         Log_SetQuietWarnings(FALSE);
         mgr.reset();
      },
      "VMMgr: Item /vm/#1/ has a positive open count \\(2\\)(.|\n)*ASSERT .*vmMgr.cc");
}

/* A manager whose ValidateVM refuses every VM. */
struct RefusingVMMgr : cui::VMMgr {
   using cui::VMMgr::VMMgr;
   void ValidateVM(const std::string &) override { throw tarn::Error(TARN_E_FAIL, "refused by the test"); }
};

/*
 * The console of the local-VM cases, in the child process: its database,
 * the VM client with its host services, the application context, RPC
 * manager and local host published, and a manager on the client.  Checks
 * collect what went wrong; Report prints it.
 */
class LocalMgrConsole {
public:
   ~LocalMgrConsole()
   {
      mgr.reset();
      cui::SetLocalHost(nullptr);
      delete local;
      core.Stop();
   }

   bool Start()
   {
      Log_Exit();
      Log_Init((tmp / "local.log").c_str(), nullptr, nullptr);
      Log_SetQuietWarnings(TRUE);
      mkdir((tmp / "home").c_str(), 0700);
      setenv("HOME", (tmp / "home").c_str(), 1);
      std::ofstream(tmp / "host-config") << "prefvmx.minVmMemPct = \"50\"\n";
      setenv("QARSEN_HOST_CONFIG", (tmp / "host-config").c_str(), 1);
      for (const char *name : {"a", "b"}) {
         std::ofstream(Cfg(name)) << "config.version = \"8\"\nvirtualHW.version = \"4\"\n"
                                  << "displayName = \"" << name << "\"\nguestOS = \"otherlinux\"\n"
                                  << "memsize = \"64\"\n";
      }
      std::string failed = core.Start();
      if (!failed.empty()) {
         return Check(false, failed);
      }
      client = core.client;
      try {
         local = new cui::LocalHost(core.app, core.root);
      } catch (const cui::Error &e) {
         return Check(false, std::string("no local host: ") + e.what());
      }
      cui::SetLocalHost(local);
      mgr.reset(new cui::VMMgr(client, &dlgs));
      mgr->vmCreatedSignal.connect([this](cui::VM *) { created++; });
      return true;
   }

   std::string Cfg(const char *name) { return tmp / (std::string(name) + ".ryx"); }

   std::string Read(const std::string &path) { return core.Read(path); }

   bool Check(bool ok, const std::string &what)
   {
      if (!ok) {
         failures.push_back(what);
      }
      return ok;
   }

   /* Whether the VM client still holds the VM: releasing it again says so. */
   bool ClientHolds(const std::string &vmPath)
   {
      return VMClient_DisconnectVM(client, vmPath.c_str(), 1) == TARN_S_OK;
   }

   cui::VM *OpenByPath(const std::string &cfg, bool *created)
   {
      try {
         return mgr->OpenVMByPath(cfg, created);
      } catch (const tarn::Error &e) {
         Check(false, "open of " + cfg + " failed: " + e.what());
         return nullptr;
      }
   }

   /* A close that must be heard at once (local releases need no server). */
   void CloseNow(cui::VM *vm, const std::string &what)
   {
      cuitest::OpLog heard;
      mgr->CloseVM(vm, heard.Done(), heard.Slot());
      Check(heard.done == 1 && heard.calls == 0, what + ": close heard " + std::to_string(heard.done) +
                                                     " done, " + heard.text);
   }

   int Report()
   {
      for (const std::string &f : failures) {
         fprintf(stderr, "local VM manager: %s\n", f.c_str());
      }
      fprintf(stderr, failures.empty() ? "local VMs as expected\n" : "local VMs failed\n");
      return failures.empty() ? 0 : 1;
   }

   peers::TempDir tmp;
   cuitest::LocalConsoleCore core;
   VMClient *client = nullptr;
   cui::LocalHost *local = nullptr;
   peers::RecordingDlgMgr dlgs;
   std::unique_ptr<cui::VMMgr> mgr;
   int created = 0;
   std::vector<std::string> failures;
};

void
RunLocalVMCases(LocalMgrConsole &c)
{
   /* Opened twice by its file: one object, two uses. */
   bool created = false;
   cui::VM *vm = c.OpenByPath(c.Cfg("a"), &created);
   if (!c.Check(vm != nullptr, "no VM")) {
      return;
   }
   VMHolder first(vm);
   std::string vmPath = vm->GetPath();
   c.Check(created && c.created == 1, "the first open did not create the VM");
   c.Check(vm->GetCfgPath() == c.Cfg("a"), "another VM: " + vm->GetCfgPath());
   c.Check(c.OpenByPath(c.Cfg("a"), &created) == vm && !created, "the second open made another VM");
   c.Check(c.created == 1 && c.mgr->GetUseCount(vm) == 2, "not one VM with two uses");
   c.Check(c.mgr->FindVM(vmPath) == vm && c.mgr->FindVMByCanonicalPath(c.Cfg("a")) == vm,
           "the VM is not found by its paths");
   /* Another form of the same file reaches the same VM: one more use of it, not a second item. */
   c.Check(c.OpenByPath(c.tmp.path + "/./a.ryx", &created) == vm && !created && c.mgr->GetUseCount(vm) == 3,
           "another form of the path made another VM");
   c.CloseNow(vm, "the other form's close");

   /* The first close only counts down; the second releases it from the VM client. */
   c.CloseNow(vm, "first close");
   c.Check(c.mgr->GetUseCount(vm) == 1 && c.mgr->FindVM(vmPath) == vm, "the first close released the VM");
   c.CloseNow(vm, "second close");
   c.Check(c.mgr->FindVM(vmPath) == nullptr && c.mgr->GetVMs().empty(), "the VM is still open");
   c.Check(!c.ClientHolds(vmPath), "the VM client still holds the VM");
   peers::PumpMainUntil([&] { return first.vm == nullptr; }, 2000);
   delete first.vm;

   /* Opened again at once: a new object, and its tree stays. */
   cui::VM *again = c.OpenByPath(c.Cfg("a"), &created);
   if (!c.Check(again != nullptr, "no VM the second time")) {
      return;
   }
   VMHolder second(again);
   c.Check(created && c.created == 2, "the reopen did not create a new VM");
   peers::PumpMainIdle();
   c.Check(second.vm != nullptr, "the reopened VM went by itself");
   c.Check(c.Read(vmPath + "ryx/cfgVersion/") == "8", "the reopened VM's tree: " + c.Read(vmPath + "ryx/cfgVersion/"));

   /* The owner deleting it: forgotten, and left to the VM client. */
   delete second.vm;
   c.Check(c.mgr->FindVM(vmPath) == nullptr && c.mgr->GetVMs().empty(), "a deleted VM is still open");
   c.Check(c.ClientHolds(vmPath), "the VM client let the deleted VM go");

   /* A file the host services cannot take: thrown, nothing entered. */
   try {
      c.mgr->OpenVMByPath(c.tmp / "missing.ryx", &created);
      c.Check(false, "a missing file opened");
   } catch (const tarn::Error &) {
   }
   c.Check(c.mgr->GetVMs().empty() && c.created == 2, "the failed open left something");

   /* Refused by the hook: released from the VM client again. */
   RefusingVMMgr refusing(c.client, &c.dlgs);
   try {
      refusing.OpenVMByPath(c.Cfg("b"), &created);
      c.Check(false, "a refused VM opened");
   } catch (const tarn::Error &e) {
      c.Check(std::string(e.what()) == "refused by the test", std::string("refused with ") + e.what());
   }
   char buf[TARN_PATH_SIZE] = "";
   c.Check(VMClient_GetLocalVMPath(c.client, c.Cfg("b").c_str(), buf) >= 0 && !c.ClientHolds(buf),
           "the refused VM is still held");
   c.Check(refusing.GetVMs().empty(), "the refused VM was entered");
}

TEST(VMMgrLocal, OpensByPathShareOneVMAndTheLastCloseReleasesIt)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
      {
         int rc;
         {
            LocalMgrConsole console;
            if (console.Start()) {
               RunLocalVMCases(console);
            }
            rc = console.Report();
         }
         exit(rc);
      },
      ::testing::ExitedWithCode(0), "local VMs as expected");
}

}  // namespace

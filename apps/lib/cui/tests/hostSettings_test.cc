/*
 * Host settings against a scripted server whose hosts own their settings
 * state: the default limit kept as "useDefault", a request that meets
 * another, which changes tell, failures that reach the caller, and the
 * default VM folder in and out of console mode.
 */
#include "hostTest.h"

namespace {

using hosttest::HostWorld;
using hosttest::TheConsole;

const char kSettingsHost[] = "/host2/#1/";
const char kState[] = "/host2/#1/settingsState/";

/* What the caller of one settings request heard. */
typedef cuitest::OpLog SettingsHeard;

struct SettingsTest : HostWorld {
   std::unique_ptr<cui::Host> host;

   void SetUp() override
   {
      HostWorld::SetUp();
      host = NewHost(kSettingsHost);
   }
   void TearDown() override
   {
      host.reset();
      HostWorld::TearDown();
   }
   cui::HostSettings *S() { return host->GetSettings(); }

   int AllVMLimit()
   {
      int limit = -1;
      S()->GetMemorySettings(nullptr, &limit, nullptr, nullptr, nullptr);
      return limit;
   }
};

TEST_F(SettingsTest, TheHostsDefaultLimitIsKeptAsUseDefault)
{
   int mem = 0, limit = 0, pct = 0, hostLimit = 0, perVM = 0;
   S()->GetMemorySettings(&mem, &limit, &pct, &hostLimit, &perVM);
   EXPECT_EQ((std::vector<int>{mem, limit, pct, hostLimit, perVM}), (std::vector<int>{4096, 1024, 50, 3072, 3600}));

   SettingsHeard h;
   S()->SetMemorySettings(2048, 40, h.Slot(), h.Done());
   ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
   EXPECT_EQ(h.done, 1);
   EXPECT_EQ(h.calls, 0);
   ASSERT_EQ(server->Seen().size(), 1u);
   const auto &sent = server->Seen()[0].values;
   EXPECT_EQ(sent.at("val/allVMMemoryLimit/"), "useDefault");
   EXPECT_EQ(sent.count("val/allVMMemoryLimit/sizeMb/"), 0u);
   EXPECT_EQ(sent.at("val/minVmMemPct/"), "40");
   EXPECT_EQ(server->Get(std::string(kState) + "val/allVMMemoryLimit"), "useDefault");
   EXPECT_FALSE(server->IsSet(std::string(kState) + "val/allVMMemoryLimit/sizeMb"));
   ASSERT_TRUE(PumpUntil([&] { return Read(std::string(kState) + "val/minVmMemPct/") == "40"; }));
   EXPECT_EQ(AllVMLimit(), 2048);
   /* It follows the host's default. */
   ServerSet(std::string(kSettingsHost) + "cfgLimits/allVMMemoryLimit/defaultMb", "1536");
   EXPECT_EQ(AllVMLimit(), 1536);
   /* Any other selection than a size is the default too. */
   ServerSet(std::string(kState) + "val/allVMMemoryLimit", "");
   EXPECT_EQ(AllVMLimit(), 1536);

   SettingsHeard s;
   S()->SetMemorySettings(1000, 30, s.Slot(), s.Done());
   ASSERT_TRUE(PumpUntil([&] { return s.Over(); }));
   EXPECT_EQ(s.done, 1);
   ASSERT_EQ(server->Seen().size(), 2u);
   EXPECT_EQ(server->Seen()[1].values.at("val/allVMMemoryLimit/"), "sizeMb");
   EXPECT_EQ(server->Seen()[1].values.at("val/allVMMemoryLimit/sizeMb/"), "1000");
   ASSERT_TRUE(PumpUntil([&] { return AllVMLimit() == 1000; }));
}

TEST_F(SettingsTest, ARequestMeetingAnotherGoesOnceLaterAndReportsOnce)
{
   server->OccupyNew(kState);
   ASSERT_TRUE(PumpUntil([&] { return Read(std::string(kState) + "new/") != ""; }));
   SettingsHeard h;
   S()->SetSnapshotSettings(false, true, h.Slot(), h.Done());
   server->PumpIdle();
   EXPECT_FALSE(h.Over());
   EXPECT_TRUE(server->Seen().empty());
   server->ReleaseNew(kState);
   ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
   server->PumpIdle();
   EXPECT_EQ(h.done, 1);
   EXPECT_EQ(h.calls, 0);
   ASSERT_EQ(server->Seen().size(), 1u);
   EXPECT_EQ(server->Seen()[0].values.at("val/ryx/snapshot/lazySave/"), "0");
   EXPECT_EQ(server->Seen()[0].values.at("val/ryx/snapshot/lazyRestore/"), "1");
   EXPECT_EQ(server->Get(std::string(kState) + "val/ryx/snapshot/lazySave"), "0");
   EXPECT_EQ(server->Get(std::string(kState) + "val/ryx/snapshot/lazyRestore"), "1");
   ASSERT_TRUE(PumpUntil([&] { return !S()->GetSnapshotLazySave() && S()->GetSnapshotLazyRestore(); }));
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 0u);
}

TEST_F(SettingsTest, ChangedSignalTellsOfEachSnapshotNode)
{
   int changed = 0;
   S()->changedSignal.connect([&] { changed++; });
   ServerSet(std::string(kState) + "val/ryx/snapshot/lazySave", "0");
   server->PumpIdle();
   EXPECT_EQ(changed, 1);
   ServerSet(std::string(kState) + "val/minVmMemPct", "20");
   ServerSet(std::string(kState) + "val/autoStartEnabled", "1");
   server->PumpIdle();
   EXPECT_EQ(changed, 1);
   EXPECT_TRUE(S()->IsAutoStartEnabled());
   /* One answer that changes both nodes: once for each. */
   SettingsHeard h;
   S()->SetSnapshotSettings(true, true, h.Slot(), h.Done());
   ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
   server->PumpIdle();
   EXPECT_EQ(changed, 3);
   EXPECT_TRUE(S()->GetSnapshotLazySave());
   EXPECT_TRUE(S()->GetSnapshotLazyRestore());
}

TEST_F(SettingsTest, ServerDataThatDoesNotConvertReachesTheCaller)
{
   /* A number Tarn takes but an int does not: from a server, not a reason to stop. */
   ServerSet(std::string(kState) + "val/minVmMemPct", "99999999999");
   int mem = -7, pct = -7;
   EXPECT_THROW(S()->GetMemorySettings(&mem, nullptr, &pct, nullptr, nullptr), tarn::Error);
   EXPECT_EQ(mem, -7);
   EXPECT_EQ(pct, -7);
   EXPECT_NO_THROW(S()->GetMemorySettings(&mem, nullptr, nullptr, nullptr, nullptr));
   EXPECT_EQ(mem, 4096);
   EXPECT_THROW(host->GetVmMaxMb([](int) {}, cui::ErrorSlot()), tarn::Error);

   /* A request the server refuses goes to the error slot. */
   server->Deny(TARN_ACTION_SET, kState);
   SettingsHeard h;
   S()->SetSnapshotSettings(false, false, h.Slot(), h.Done());
   ASSERT_TRUE(PumpUntil([&] { return h.Over(); }));
   EXPECT_EQ(h.done, 0);
   EXPECT_EQ(h.calls, 1);
   EXPECT_FALSE(h.cancelled);
   EXPECT_EQ(cui::GetRpcMgr()->GetNumPendingReqs(), 0u);
}

TEST_F(SettingsTest, DefaultVMPathInBothModes)
{
   hosttest::Console &console = TheConsole();
   ServerSet(std::string(kSettingsHost).replace(8, 1, "2") + "info/os/type", "win32");
   std::unique_ptr<cui::Host> win = NewHost("/host2/#2/");
   const std::string mode = "/appdata/Qarsen/zeli/mode/";
   const std::string pref = "/user/prefState/val/zeli/defaultVMPath/";

   console.Set(mode, "console");
   EXPECT_TRUE(cui::GetPrefs()->IsConsoleMode());
   EXPECT_EQ(S()->GetDefaultVMPath(), "/");
   EXPECT_EQ(win->GetSettings()->GetDefaultVMPath(), "C:\\");
   ServerSet(std::string(kState) + "val/defaultVMPath", "/srv/vms");
   EXPECT_EQ(S()->GetDefaultVMPath(), "/srv/vms");
   /* The server console writes its own host's state directly; a server refuses that of a peer. */
   std::unique_ptr<cui::Host> local = NewHost(console.localRoot);
   std::string localValue = console.localRoot + "settingsState/val/defaultVMPath/";
   std::string before = Read(localValue);
   local->GetSettings()->SetDefaultVMPath("/vms/shared");
   EXPECT_EQ(Read(localValue), "/vms/shared");
   EXPECT_EQ(local->GetSettings()->GetDefaultVMPath(), "/vms/shared");
   EXPECT_THROW(S()->SetDefaultVMPath("/vms/elsewhere"), tarn::Error);
   EXPECT_TRUE(server->Seen().empty());   /* written, never requested */
   console.Set(localValue, before);

   console.Set(mode, "desktop");
   EXPECT_FALSE(cui::GetPrefs()->IsConsoleMode());
   /* The host services made the built-in default their user's folder. */
   std::string builtIn = console.home / "qarsen";
   EXPECT_EQ(Read(pref), "default");
   EXPECT_EQ(S()->GetDefaultVMPath(), builtIn);
   S()->SetDefaultVMPath("/home/me/vms");
   /* A request of the preferences, which their owner keeps. */
   ASSERT_TRUE(PumpUntil([&] { return Read(pref) == "path"; }));
   EXPECT_EQ(S()->GetDefaultVMPath(), "/home/me/vms");
   S()->SetDefaultVMPath("default");
   ASSERT_TRUE(PumpUntil([&] { return Read(pref) == "default"; }));
   /* The choice keeps one branch: the built-in folder is back when the host services write it again. */
   EXPECT_EQ(S()->GetDefaultVMPath(), "/");
   console.Set(pref + "default/", builtIn);
   EXPECT_EQ(S()->GetDefaultVMPath(), builtIn);
   console.Set(mode, "");
}

}  // namespace

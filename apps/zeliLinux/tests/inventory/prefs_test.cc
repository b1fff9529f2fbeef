/*
 * The console's toolbar preferences through the local host services'
 * preference owner: the defaults, each change requested and announced once
 * the owner applied it, and the style texts both ways; a request for the
 * stored value, and one that finds the state's new/ held and is made
 * again once it is free.
 */
#include "zeliLinux/tests/hostsTest.h"
#include "tarnLayout/rpcMgr.h"
#include "zeliLinux/inventory/prefs.h"

namespace {

using hosttest::TheConsole;

struct ToolbarPrefs : ::testing::Test {
   void SetUp() override { cuitest::AppCtx() = TheConsole().ctx; }
   void TearDown() override { cuitest::AppCtx() = tarn::CtxRef(); }

   bool PumpUntil(const std::function<bool()> &done) { return uitest::PumpUntil(done, 5000); }
};

TEST_F(ToolbarPrefs, VisibilityChangesThroughARequestAndIsAnnouncedOnce)
{
   ui::Prefs prefs;
   for (int t = 0; t < 3; t++) {
      EXPECT_TRUE(prefs.IsToolbarVisible(t)) << t;
   }
   int changes = 0;
   prefs.toolbarsChanged.connect([&] { changes++; });

   prefs.SetToolbarVisible(ui::Prefs::TOOLBAR_SNAPSHOT, false);
   // The value itself is left to the owner: the request is there first.
   EXPECT_TRUE(prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_SNAPSHOT));
   ASSERT_TRUE(PumpUntil([&] { return changes > 0; }));
   EXPECT_EQ(changes, 1);
   EXPECT_FALSE(prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_SNAPSHOT));
   EXPECT_TRUE(prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_POWER));
   EXPECT_TRUE(prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_VIEW));

   // Two requests at once: the second finds the state busy and is sent again.
   prefs.SetToolbarVisible(ui::Prefs::TOOLBAR_SNAPSHOT, true);
   prefs.SetToolbarVisible(ui::Prefs::TOOLBAR_VIEW, false);
   ASSERT_TRUE(PumpUntil([&] {
      return prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_SNAPSHOT) && !prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_VIEW);
   }));
   // The two changes may reach the watch as one notification.
   EXPECT_GE(changes, 2);

   prefs.SetToolbarVisible(ui::Prefs::TOOLBAR_VIEW, true);
   ASSERT_TRUE(PumpUntil([&] { return prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_VIEW); }));
}

TEST_F(ToolbarPrefs, StyleTextsBothWays)
{
   ui::Prefs prefs;
   EXPECT_EQ(prefs.GetToolbarStyle(), ui::Prefs::TOOLBAR_DEFAULT);
   int changes = 0;
   prefs.toolbarStyleChanged.connect([&] { changes++; });
   const struct {
      int style;
      const char *text;
   } cases[] = {{0, "icons"}, {1, "text"}, {2, "both"}, {3, "selectiveText"}, {4, "default"}};
   for (const auto &c : cases) {
      int before = changes;
      prefs.SetToolbarStyle(c.style);
      ASSERT_TRUE(PumpUntil([&] { return changes > before; })) << c.text;
      EXPECT_EQ(TheConsole().ctx["/user/prefState/val/zeli/view/toolbars/style/"], c.text);
      EXPECT_EQ(prefs.GetToolbarStyle(), c.style) << c.text;
   }
   // A change made by another writer is announced too.
   int before = changes;
   TheConsole().ctx["/user/prefState/val/zeli/view/toolbars/style/"] = "both";
   ASSERT_TRUE(PumpUntil([&] { return changes > before; }));
   EXPECT_EQ(prefs.GetToolbarStyle(), ui::Prefs::TOOLBAR_BOTH);
   prefs.SetToolbarStyle(ui::Prefs::TOOLBAR_DEFAULT);
   ASSERT_TRUE(PumpUntil([&] { return prefs.GetToolbarStyle() == ui::Prefs::TOOLBAR_DEFAULT; }));
}

TEST_F(ToolbarPrefs, TheStoredValueIsRequestedToo)
{
   ui::Prefs prefs;
   ASSERT_TRUE(prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_POWER));
   int changes = 0;
   prefs.toolbarsChanged.connect([&] { changes++; });
   tarn::CtxRef &ctx = TheConsole().ctx;
   tarnLayout::rpc::Mgr *rpc = cui::GetRpcMgr();
   size_t before = rpc->GetNumPendingReqs();
   prefs.SetToolbarVisible(ui::Prefs::TOOLBAR_POWER, true);
   EXPECT_EQ(rpc->GetNumPendingReqs(), before + 1) << "a request although nothing changes";
   std::string named = ctx["/user/prefState/new/"];
   EXPECT_NE(named, "") << "and it is handed to the owner";
   ASSERT_TRUE(PumpUntil([&] { return (std::string)ctx["/user/prefState/new/"] == ""; }));
   uitest::Drain();
   EXPECT_EQ(changes, 0);
   EXPECT_TRUE(prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_POWER));
}

TEST_F(ToolbarPrefs, ARequestThatMeetsAHeldNewIsMadeAgainOnceItIsFree)
{
   ui::Prefs prefs;
   tarn::CtxRef &ctx = TheConsole().ctx;
   tarnLayout::rpc::Mgr *rpc = cui::GetRpcMgr();
   size_t before = rpc->GetNumPendingReqs();
   // Another writer's request is being processed: new/ names it.
   const std::string held = "/user/prefState/req/#held/";
   ctx["/user/prefState/new/"] = held;
   prefs.SetToolbarVisible(ui::Prefs::TOOLBAR_VIEW, false);
   EXPECT_EQ(rpc->GetNumPendingReqs(), before + 1) << "waiting";
   EXPECT_EQ((std::string)ctx["/user/prefState/new/"], held) << "nothing written while new/ is held";
   EXPECT_TRUE(prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_VIEW));
   ctx["/user/prefState/new/"].Unset();
   ASSERT_TRUE(PumpUntil([&] { return !prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_VIEW); }))
      << "made again with the same value";
   prefs.SetToolbarVisible(ui::Prefs::TOOLBAR_VIEW, true);
   ASSERT_TRUE(PumpUntil([&] { return prefs.IsToolbarVisible(ui::Prefs::TOOLBAR_VIEW); }));
}

TEST_F(ToolbarPrefs, ToolbarNames)
{
   EXPECT_STREQ(ui::Prefs::GetToolbarName(0), "power/");
   EXPECT_STREQ(ui::Prefs::GetToolbarName(1), "snapshot/");
   EXPECT_STREQ(ui::Prefs::GetToolbarName(2), "view/");
   EXPECT_DEATH(ui::Prefs::GetToolbarName(3), "NOT_IMPLEMENTED");
}

} // namespace

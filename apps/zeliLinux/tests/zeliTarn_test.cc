/*
 * The procedural helpers over the console's application state, on the
 * host-model tests' database: the current host, and the main window's
 * placement written through the preference owner and read back.
 */
#include "hostsTest.h"
#include "zeliLinux/zeliGtkTarn.h"
#include "zeliLinux/zeliTarn.h"

namespace {

using hosttest::TheConsole;

struct AppState : ::testing::Test {
   TarnCtx *ctx = nullptr;

   void SetUp() override
   {
      TarnDb *db = TheConsole().db;
      static bool declared = false;
      if (!declared) {
         // The shell declares its application state; the helpers only use it.
         ASSERT_EQ(_TarndeclTuple(db, "/appdata/Qarsen/zeli/", "currentHost", 1, TARN_TYPE_STR, nullptr), 0);
         declared = true;
      }
      ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
      ASSERT_EQ(Tarn_PollRegister(ctx, peers::GtkPoll()), 0);
   }
   void TearDown() override { Tarn_FreeCtx(ctx); }

   std::string Get(const char *path)
   {
      char buf[TARN_PATH_SIZE] = "";
      TarnRet r = Tarn_Get(ctx, path, buf, sizeof buf);
      return r < 0 ? "<" + std::to_string(r) + ">" : buf;
   }
};

TEST_F(AppState, CurrentHostIsSetAndCleared)
{
   EXPECT_EQ(ZELITarn_AppSetCurrentHost(ctx, "/host2/#3/"), 0);
   EXPECT_EQ(Get("/appdata/Qarsen/zeli/currentHost/"), "/host2/#3/");
   EXPECT_EQ(ZELITarn_AppSetCurrentHost(ctx, nullptr), 0);
   EXPECT_EQ(Get("/appdata/Qarsen/zeli/currentHost/"), "");
   Tarn_SetCurrentPath(ctx, "/nowhere/");
   EXPECT_EQ(ZELITarn_AppSetCurrentHost(ctx, "/host2/#1/"), 0) << "absolute, whatever the current path";
}

TEST_F(AppState, PlacementIsSavedThroughTheOwnerAndReadBack)
{
   int x = -1, y = -1, w = -1, h = -1;
   // The declared zeros are no placement.
   EXPECT_FALSE(ZELITarn_GetWindowPlacement(ctx, &x, &y, &w, &h));
   EXPECT_EQ(x, -1);

   ASSERT_TRUE(ZELIGtkTarn_SetWindowPlacement(ctx, 40, 30, 800, 600));
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/left/"), "40");
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/right/"), "840");
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/top/"), "30");
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/bottom/"), "630");
   ASSERT_TRUE(ZELITarn_GetWindowPlacement(ctx, &x, &y, &w, &h));
   EXPECT_EQ(x, 40);
   EXPECT_EQ(y, 30);
   EXPECT_EQ(w, 800);
   EXPECT_EQ(h, 600);

   // An empty rectangle (a window the user shrank to nothing) is no placement either.
   ASSERT_TRUE(ZELIGtkTarn_SetWindowPlacement(ctx, 10, 10, 0, 50));
   x = -1;
   EXPECT_FALSE(ZELITarn_GetWindowPlacement(ctx, &x, &y, &w, &h));
   EXPECT_EQ(x, -1);
}

/* A request of another writer holding the state: the placement waits for it instead of replacing it. */
TEST_F(AppState, PlacementWaitsForARequestInProcess)
{
   char other[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_NewArrayIndex(ctx, "/user/prefState/req/#/", other), 0);
   char abs[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_GetAbsPath(ctx, other, abs), 0);
   std::string req = abs;
   if (req.back() != '/') {
      req += '/';
   }
   ASSERT_EQ(Tarn_BeginTransaction(ctx), 0);
   ASSERT_EQ(Tarn_Set(ctx, (req + "val/zeli/view/navBar/").c_str(), "0"), 0);
   ASSERT_EQ(Tarn_Set(ctx, "/user/prefState/new/", req.c_str()), 0);
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), 0);

   ASSERT_TRUE(ZELIGtkTarn_SetWindowPlacement(ctx, 5, 6, 70, 80));
   EXPECT_EQ(Get((req + "status/").c_str()), "done") << "the earlier request was applied, not lost";
   EXPECT_EQ(Get("/user/prefState/val/zeli/view/navBar/"), "0");
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/bottom/"), "86");
}

} // namespace

/*
 * The procedural helpers over the console's application state, on the
 * host-model tests' database: the current host, and the main window's
 * placement written through the preference owner and read back.
 */
#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/settings/zeliTarnTest.h"
#include "zeliLinux/settings/zeliGtkTarn.h"
#include "zeliLinux/settings/zeliTarn.h"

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
   EXPECT_FALSE(ZELITarn_GetPlacement(ctx, &x, &y, &w, &h));
   EXPECT_EQ(x, -1);

   ASSERT_TRUE(ZELIGtkTarn_SetWindowPlacement(ctx, 40, 30, 800, 600));
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/left/"), "40");
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/right/"), "840");
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/top/"), "30");
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/bottom/"), "630");
   ASSERT_TRUE(ZELITarn_GetPlacement(ctx, &x, &y, &w, &h));
   EXPECT_EQ(x, 40);
   EXPECT_EQ(y, 30);
   EXPECT_EQ(w, 800);
   EXPECT_EQ(h, 600);

   // An empty rectangle (a window the user shrank to nothing) is no placement either.
   ASSERT_TRUE(ZELIGtkTarn_SetWindowPlacement(ctx, 10, 10, 0, 50));
   x = -1;
   EXPECT_FALSE(ZELITarn_GetPlacement(ctx, &x, &y, &w, &h));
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

namespace zelitarntest {

using FormattedPath = TarnDbTest;

TEST_F(FormattedPath, ValuesGoThroughTheFormattedPath)
{
   const char *pre = "/user/prefState/val/zeli/";
   EXPECT_EQ(ZELITarn_SetIntF(ctx, -7, "%s%s/", pre, "placement/left"), 0);
   int32_t i = 0;
   EXPECT_EQ(ZELITarn_GetIntF(ctx, &i, "%splacement/%s/", pre, "left"), 0);
   EXPECT_EQ(i, -7);
   EXPECT_EQ(Get("/user/prefState/val/zeli/placement/left/"), "-7");

   // The branches of the one-of keys first.
   std::string dev = std::string(kVal) + "dev/#3/";
   Set({{dev + "class/", "ideDev"},
        {dev + "class/ideDev/subclass/", "disk"},
        {dev + "class/ideDev/subclass/disk/hostif/", "file"},
        {dev + "media/", "removable"}});
   std::string vm = kVM;
   EXPECT_EQ(ZELITarn_SetInt64F(ctx, INT64_C(5000000000), "%sryx/cfgState/val/dev/#%d/class/ideDev/subclass/disk/hostif/file/size/", vm.c_str(), 3), 0);
   int64_t big = 0;
   EXPECT_EQ(ZELITarn_GetInt64F(ctx, &big, "%sryx/cfgState/val/dev/#3/class/ideDev/subclass/disk/hostif/file/size/", vm.c_str()), 0);
   EXPECT_EQ(big, INT64_C(5000000000));

   EXPECT_EQ(ZELITarn_SetBoolF(ctx, TRUE, "%sdev/#3/media/removable/startConnected/", kVal), 0);
   Bool b = FALSE;
   EXPECT_EQ(ZELITarn_GetBoolF(ctx, &b, "%sdev/#3/media/removable/startConnected/", kVal), 0);
   EXPECT_TRUE(b);

   // Text from outside goes in as an argument: its % signs are text.
   EXPECT_EQ(ZELITarn_SetF(ctx, "/vms/100%d/a.rydk", "%sdev/#3/class/ideDev/subclass/disk/file/", kVal), 0);
   char buf[TARN_PATH_SIZE] = "";
   EXPECT_EQ(ZELITarn_GetF(ctx, buf, sizeof buf, "%sdev/#3/class/ideDev/subclass/disk/file/", kVal), 0);
   EXPECT_STREQ(buf, "/vms/100%d/a.rydk");
   char small[4];
   EXPECT_EQ(ZELITarn_GetF(ctx, small, sizeof small, "%sdev/#3/class/ideDev/subclass/disk/file/", kVal),
             TARN_E_BUFFER_TOO_SMALL);
   char *s = nullptr;
   EXPECT_EQ(ZELITarn_AllocGetF(ctx, nullptr, &s, "%sdev/#3/class/ideDev/subclass/disk/file/", kVal), 0);
   EXPECT_STREQ(s, "/vms/100%d/a.rydk");
   free(s);

   EXPECT_EQ(ZELITarn_IsSetF(ctx, "%sdev/#3/", kVal), 0);
   EXPECT_EQ(ZELITarn_UnsetF(ctx, "%sdev/#%d/", kVal, 3), 0);
   EXPECT_EQ(ZELITarn_IsSetF(ctx, "%sdev/#3/", kVal), 1) << "not set is no error";
   EXPECT_EQ(ZELITarn_GetF(ctx, buf, sizeof buf, "%snotAKey/", kVal), TARN_E_NOT_FOUND);
}

TEST_F(FormattedPath, ArraysAreMadeAndWalkedInKeyOrder)
{
   char path[TARN_PATH_SIZE] = "untouched";
   EXPECT_EQ(ZELITarn_GetNextSiblingF(ctx, path, "%sdev/#/", kVal), 1);
   EXPECT_STREQ(path, "untouched") << "an empty array";

   std::vector<std::string> made;
   for (int i = 0; i < 3; i++) {
      ASSERT_EQ(ZELITarn_NewArrayIndexF(ctx, path, "%sdev/#", kVal), 0);
      std::string elem = path;
      if (elem.back() != '/') {
         elem += '/';
      }
      made.push_back(elem);
      Set(elem + "class/", "serial");
   }
   std::sort(made.begin(), made.end());
   std::vector<std::string> walked;
   std::string at = std::string(kVal) + "dev/#/";
   while (ZELITarn_GetNextSiblingF(ctx, path, "%s", at.c_str()) == 0) {
      walked.push_back(path);
      at = path;
   }
   EXPECT_EQ(walked, made);

   char local[TARN_PATH_SIZE];
   EXPECT_EQ(ZELITarn_NewArrayIndexF(ctx, local, "%scmd/##", kVM), 0);
   EXPECT_TRUE(TarnUtil_IsPathLocalArrayIndex(local)) << local;
}

void CountChange(void *, void *cbData, TarnUpdate *)
{
   (*static_cast<int *>(cbData))++;
}

TEST_F(FormattedPath, CallbacksAndWaits)
{
   int changes = 0;
   Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)CountChange);
   EXPECT_EQ(ZELITarn_RegisterCallbackF(ctx, TARN_CB_RECURSIVE, &changes, "%sryx/", kVM), 0);
   TarnCtx *other = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(db, &other), 0);
   ASSERT_EQ(Tarn_Set(other, "/vm/#1/ryx/execState/val/", "poweredOn"), 0);
   Tarn_ProcessCallbacks(ctx);
   EXPECT_EQ(changes, 1);
   Tarn_FreeCtx(other);

   // No wait callback on the context: Tarn refuses at once.
   EXPECT_EQ(ZELITarn_WaitForChangeF(ctx, "poweredOff", TRUE, -1, "%sryx/execState/val/", kVM), TARN_E_CALLBACK);
}

/*
 * A path of 254 characters or more is refused.  Cut to the buffer, this
 * one would name another key, of exactly 253 characters: the get would
 * read it and the unset remove it.
 */
TEST_F(FormattedPath, AnOverLongPathNeverReachesTarn)
{
   std::string prefix = std::string(kVal) + "dev/#";
   const std::string entry = prefix + std::string(253 - prefix.size() - 5, 'a') + "/";
   const std::string key = entry + "key/";
   ASSERT_EQ(key.size(), 253u);
   Set(key, "serial0");
   char buf[TARN_PATH_SIZE] = "";
   EXPECT_EQ(ZELITarn_GetF(ctx, buf, sizeof buf, "%skey/", entry.c_str()), 0) << "253 characters still fit";
   EXPECT_STREQ(buf, "serial0");

   const std::string longer = entry + "key/name/";
   ASSERT_EQ(longer.substr(0, 253), key) << "what the cut path would name";
   buf[0] = '\0';
   EXPECT_EQ(ZELITarn_GetF(ctx, buf, sizeof buf, "%skey/name/", entry.c_str()), TARN_E_INVALID_PATH);
   EXPECT_STREQ(buf, "");
   EXPECT_EQ(ZELITarn_UnsetF(ctx, "%s%s", entry.c_str(), "key/name/"), TARN_E_INVALID_PATH);
   EXPECT_EQ(ZELITarn_SetF(ctx, "0", "%skey/x", entry.c_str()), TARN_E_INVALID_PATH) << "exactly 254";
   EXPECT_EQ(Get(key), "serial0");

   EXPECT_EQ(ZELITarn_FormatPath(buf, "%skey/x", entry.c_str()), TARN_E_INVALID_PATH);
   EXPECT_STREQ(buf, "");
   EXPECT_EQ(ZELITarn_FormatPath(buf, "%skey/", entry.c_str()), 0);
   EXPECT_EQ(std::string(buf), key);
}

TEST(ZeliTarnFree, StringsAndContexts)
{
   char *none = nullptr;
   char *some = g_strdup("x");
   ZELITarn_FreeStrs(2, &none, &some);
   EXPECT_EQ(none, nullptr);
   EXPECT_EQ(some, nullptr);
   some = g_strdup("kept");
   ZELITarn_FreeStrs(0, &some);
   EXPECT_STREQ(some, "kept");
   g_free(some);
   ZELITarn_FreeCtx(nullptr);
}

} // namespace zelitarntest

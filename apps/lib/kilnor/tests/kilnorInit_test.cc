/*
 * Library start and shut-down, threaded and embedded, with HOME and the
 * host defaults pointed at a temporary directory.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dict/preference.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorBacking.h"
#include "kilnor/kilnorBatch.h"
#include "kilnor/kilnorDevice.h"
#include "kilnor/kilnorGuest.h"
#include "kilnor/kilnorHostDisk.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorLan.h"
#include "kilnor/kilnorMetadata.h"
#include "kilnor/kilnorScript.h"
#include "kilnor/kilnorSnapshot.h"
#include "kilnor/kilnorTeam.h"
#include "kilnor/kilnorVMMsg.h"
#include "kilnor/kilnorVMOpen.h"
#include "misc/commonState.h"
#include "mksinterface/mksinterface.h"
#include "pollGtk/poll.h"
#include "ssl/ssl.h"
#include "tarn/tarnDb.h"
#include "tarnpoll/tarnpoll.h"
#include "user/msg.h"

namespace {

class KilnorInitTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      char tmpl[] = "/tmp/kilnorInitXXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      dir_ = tmpl;
      const char *home = getenv("HOME");
      savedHome_ = home != nullptr ? home : "";
      setenv("HOME", dir_.c_str(), 1);
      setenv("QARSEN_HOST_CONFIG", (dir_ + "/hostconfig").c_str(), 1);
      mkdir((dir_ + "/.qarsen").c_str(), 0700);
      hadCommonState_ = CommonState_Get() != NULL;
   }
   void TearDown() override
   {
      EXPECT_EQ(Kilnor_GetLibrary(), nullptr);
      /* The library keeps the process state it made; later tests expect none. */
      if (!hadCommonState_ && CommonState_Get() != NULL) {
         Msg_Exit();
         Poll_ExitGtk();
         CommonState_Exit();
      }
      setenv("HOME", savedHome_.c_str(), 1);
      unsetenv("QARSEN_HOST_CONFIG");
      system(("rm -rf '" + dir_ + "'").c_str());
   }
   void WriteUserConfig(const std::string &text)
   {
      FILE *f = fopen((dir_ + "/.qarsen/config").c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs(text.c_str(), f);
      fclose(f);
   }
   bool Exists(const std::string &name) { return access((dir_ + "/" + name).c_str(), F_OK) == 0; }

   std::string dir_, savedHome_;
   bool hadCommonState_ = false;
};

TEST_F(KilnorInitTest, StartTwiceSharesHostHandleAndExitFreesOnce)
{
   /* Second round: the leak report goes where the preference says. */
   for (bool report : {false, true}) {
      SCOPED_TRACE(report);
      if (report) {
         WriteUserConfig("KilnorHandleLeakReportFile = \"" + dir_ + "/leaks.txt\"\n");
      }
      KilnorHandle h1 = 0, h2 = 0;
      ASSERT_EQ(Kilnor_Init(0, &h1), KILNOR_OK);
      ASSERT_NE(h1, 0);
      KilnorLibrary *lib = Kilnor_GetLibrary();
      ASSERT_NE(lib, nullptr);
      EXPECT_EQ(lib->hostHandle, h1);
      EXPECT_NE(lib->hostServices, nullptr);
      EXPECT_FALSE(KilnorAsyncOps_RunsInline());
      EXPECT_EQ(KilnorHandle_GetRefCount(h1), 2);   /* the record's own and the caller's */

      ASSERT_EQ(Kilnor_Init(0, &h2), KILNOR_OK);
      EXPECT_EQ(h2, h1);
      EXPECT_EQ(KilnorHandle_GetRefCount(h1), 3);
      KilnorHandle h3 = Kilnor_GetHostHandle();
      EXPECT_EQ(h3, h1);
      Kilnor_ReleaseHandle(h3);

      EXPECT_EQ(Kilnor_SetInstallDir("/opt/kilnor"), lib);
      EXPECT_STREQ(lib->installDir, "/opt/kilnor");
      EXPECT_EQ(Kilnor_InitEx(0, NULL, NULL, 0, NULL), KILNOR_INVALID_ARG);

      Kilnor_Exit(h1);
      EXPECT_EQ(Kilnor_GetLibrary(), nullptr);
      EXPECT_EQ(Kilnor_GetHostHandle(), 0);
      EXPECT_EQ(Kilnor_SetInstallDir("/x"), nullptr);
      Kilnor_Exit(h1);   /* a second exit finds no state */
      EXPECT_EQ(KilnorHandle_GetRefCount(h1), 2);
      Kilnor_ReleaseHandle(h1);
      Kilnor_ReleaseHandle(h2);
      EXPECT_FALSE(KilnorHandle_IsValid(h1));
      EXPECT_EQ(Exists("leaks.txt"), report);
   }
}

TEST_F(KilnorInitTest, FlagsChooseHostServices)
{
   struct Case {
      int flags;
      bool hostServices;
   } cases[] = {{KILNOR_INITFLAG_NO_HOST_SERVICES, false},
                {KILNOR_INITFLAG_NO_PREF_RELOAD, true}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.flags);
      KilnorHandle h = 0;
      ASSERT_EQ(Kilnor_Init(c.flags, &h), KILNOR_OK);
      EXPECT_EQ(Kilnor_GetLibrary()->initFlags, c.flags);
      EXPECT_EQ(Kilnor_GetLibrary()->hostServices != nullptr, c.hostServices);
      Kilnor_Exit(h);
      Kilnor_ReleaseHandle(h);
   }
}

int screenInits, screenExits;
bool screenAnswer;
Bool ScreenInit(TarnDb *db, ITarnPoll *poll)
{
   EXPECT_NE(db, nullptr);
   EXPECT_NE(poll, nullptr);
   screenInits++;
   return screenAnswer;
}
void ScreenExit(void)
{
   screenExits++;
}

TEST_F(KilnorInitTest, ScreenHookBindsOrFailsCleanly)
{
   const KilnorScreenHooks bound = kilnorScreenHooks;
   kilnorScreenHooks = {ScreenInit, ScreenExit};
   for (bool answer : {true, false}) {
      SCOPED_TRACE(answer);
      screenInits = screenExits = 0;
      screenAnswer = answer;
      KilnorHandle h = 0;
      KilnorError err = Kilnor_Init(KILNOR_INITFLAG_NO_HOST_SERVICES, &h);
      EXPECT_EQ(screenInits, 1);
      if (answer) {
         ASSERT_EQ(err, KILNOR_OK);
         Kilnor_Exit(h);
         Kilnor_ReleaseHandle(h);
         EXPECT_EQ(screenExits, 1);
      } else {
         /* Nothing is left behind: a later start works. */
         EXPECT_EQ(err, KILNOR_TARN_ERROR);
         EXPECT_EQ(h, 0);
         EXPECT_EQ(Kilnor_GetLibrary(), nullptr);
         EXPECT_EQ(screenExits, 0);
      }
   }
   kilnorScreenHooks = bound;
}

/*
 * The screen interface library is what start-up binds: it works on
 * Kilnor's database until shut-down, which lets the database go.
 */
TEST_F(KilnorInitTest, StartUpBindsTheScreenInterface)
{
   KilnorHandle h = 0;
   ASSERT_EQ(Kilnor_Init(0, &h), KILNOR_OK);
   TarnDb *db = Kilnor_GetLibrary()->tarnDb;
   Tarn_AddRefDb(db);   /* ours, to see that nobody else keeps one past the shut-down */
   TarnCtx *ctx = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/vm/#1/mks/virtualScreen/width", "800"), TARN_S_OK);
   const MKSInterfaceCallbacks none = {};
   MKSInterface *mksif = MKSInterface_Create("/vm/#1/", &none, 0);
   ASSERT_NE(mksif, nullptr);
   EXPECT_EQ(MKSInterface_GetVirtualScreenWidth(mksif), 800);
   MKSInterface_Destroy(mksif);
   Tarn_FreeCtx(ctx);
   Kilnor_Exit(h);
   Kilnor_ReleaseHandle(h);
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
}

TEST_F(KilnorInitTest, EmbeddedRunsInlineAndLeavesHostLibrariesAlone)
{
   if (CommonState_Get() == NULL) {
      CommonState_Init();
   }
   Preference_IDontWantPoll();   /* the host program here runs no poll layer */
   ASSERT_TRUE(Preference_Init());
   Preference_SetString("kept", "embedded.probe");
   SSL_Init(NULL, NULL, NULL);
   TarnDb *db = nullptr;
   ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   ITarnPoll *poll = TarnPollPlain_Create();

   EXPECT_EQ(Kilnor_InitEx(KILNOR_INITFLAG_EMBEDDED, NULL, db, 0, NULL), KILNOR_INVALID_ARG);
   KilnorHandle h = 0;
   ASSERT_EQ(Kilnor_InitEx(KILNOR_INITFLAG_EMBEDDED, poll, db, 0, &h), KILNOR_OK);
   KilnorLibrary *lib = Kilnor_GetLibrary();
   EXPECT_EQ(lib->poll, poll);
   EXPECT_EQ(lib->tarnDb, db);
   EXPECT_NE(lib->hostServices, nullptr);
   EXPECT_TRUE(Kilnor_IsEmbedded());
   EXPECT_TRUE(KilnorAsyncOps_RunsInline());

   /* Job completion runs in this thread. */
   KilnorHandle job = 0;
   ASSERT_EQ(Kilnor_CreateHandle(KILNOR_HANDLETYPE_CALLBACK, &job), KILNOR_OK);
   KilnorJob_Finish(job, 0, KILNOR_OK);
   Bool done = FALSE;
   EXPECT_EQ(KilnorJob_IsDone(job, &done), KILNOR_OK);
   EXPECT_TRUE(done);
   Kilnor_ReleaseHandle(job);

   Kilnor_Exit(h);
   Kilnor_ReleaseHandle(h);
   EXPECT_TRUE(SSL_IsInitialized());
   char *kept = Preference_GetString(NULL, "embedded.probe");
   EXPECT_STREQ(kept, "kept");
   free(kept);
   /* The caller's references are all that is left. */
   EXPECT_EQ(TarnPollPlain_GetNumRegistrations(poll), 0);
   poll->Release(poll);
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
   SSL_Exit();
   Preference_Exit();
}

/*
 * Starts the library and asks a property list for one id of every table;
 * 0, or the position (from 1) of the first id no table knew.
 */
int
FirstUnknownTableId(const std::string &dir)
{
   static const int kIds[] = {
      KILNOR_PROPERTY_HOST_DISK_TYPE, KILNOR_BATCH_PROPERTY_RUN_WITHOUT_UI,
      KILNOR_PROPERTY_SCRIPT_LANGUAGE, KILNOR_PROPERTY_LAN_BANDWIDTH,
      KILNOR_PROPERTY_CLIENT_METADATA_MAX_EVENTS, KILNOR_PROPERTY_TEAM_NAME,
      KILNOR_PROPERTY_MSG_TEXT, KILNOR_PROPERTY_GUEST_RESULT_FIRST_STRING,
      KILNOR_SNAPSHOT_PROPERTY_DISPLAYNAME, KILNOR_VM_PROPERTY_NAME, KILNOR_PROPERTY_JOB_ERROR,
      KILNOR_PROPERTY_SCSI_CONTROLLER_INDEX, KILNOR_PROPERTY_BACKING_RAW,
   };
   KilnorHandle host = 0;
   KilnorHandle list = 0;
   int failed = Kilnor_Init(KILNOR_INITFLAG_NO_HOST_SERVICES, &host) != KILNOR_OK ? 100 : 0;
   /* A new disk's description, the first thing a caller may make. */
   if (failed == 0 &&
       KilnorPropertyList_CreateWithValues(&list, KILNOR_PROPERTY_HOST_DISK_PATH, "/d/new.rydk",
                                           KILNOR_PROPERTY_HOST_DISK_TYPE,
                                           KILNOR_DISKTYPE_MONOLITHIC_SPARSE,
                                           KILNOR_PROPERTY_HOST_DISK_CAPACITY, (int64_t)1048576,
                                           0) != KILNOR_OK) {
      failed = 99;
   }
   for (size_t i = 0; failed == 0 && i < sizeof kIds / sizeof kIds[0]; i++) {
      int64_t untouched[2];   /* none of the ids is in the list */
      if (KilnorPropertyList_GetValues(list, kIds[i], untouched, 0) != KILNOR_OK) {
         failed = 1 + (int)i;
      }
   }
   Kilnor_ReleaseHandle(list);
   if (host != 0) {
      Kilnor_Exit(host);
      Kilnor_ReleaseHandle(host);
   }
   /* This run's fixture made the directory; its TearDown does not run. */
   system(("rm -rf '" + dir + "'").c_str());
   return failed;
}

/*
 * In a process of its own (this binary run again for this test alone), so no
 * earlier call has registered a table: right after the start every table's
 * ids are known to a property list.  The exit code names the id that was not.
 */
TEST_F(KilnorInitTest, EveryPropertyTableIsKnownRightAfterStart)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(_exit(FirstUnknownTableId(dir_)), ::testing::ExitedWithCode(0), "");
}

TEST(KilnorLibraryCalls, CreateHandleAndNormalizePath)
{
   ASSERT_EQ(KilnorHandles_Init(), KILNOR_OK);
   KilnorJob_Setup();
   KilnorHandle h = 77;
   EXPECT_EQ(Kilnor_CreateHandle(KILNOR_HANDLETYPE_VM, &h), KILNOR_FAIL);
   EXPECT_EQ(h, 77);
   EXPECT_EQ(Kilnor_CreateHandle(KILNOR_HANDLETYPE_PROPERTY_LIST, NULL), KILNOR_INVALID_ARG);
   for (int type : {KILNOR_HANDLETYPE_CALLBACK, KILNOR_HANDLETYPE_PROPERTY_LIST}) {
      ASSERT_EQ(Kilnor_CreateHandle(type, &h), KILNOR_OK);
      EXPECT_EQ(KilnorHandle_GetType(h), type);
      Kilnor_ReleaseHandle(h);
   }

   struct Case {
      const char *in, *out;
      int ret;
   } cases[] = {{"/a//b/", "/a/b", 5}, {"///", "/", 2},  {"a////b", "a//b", 4},
                {"/", "/", 1},         {"a/", "a", 2},   {"", "", 0}};
   for (const Case &c : cases) {
      std::string s = c.in;
      EXPECT_EQ(Kilnor_NormalizePath(&s[0]), c.ret) << c.in;
      EXPECT_STREQ(s.c_str(), c.out) << c.in;
   }
   EXPECT_EQ(Kilnor_NormalizePath(NULL), 0);
}

}  // namespace

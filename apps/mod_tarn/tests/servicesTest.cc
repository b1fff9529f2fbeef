/*
 * The web module's services: its panic routine and the configuration stubs.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "mod_tarn/services.h"
#include "user/appState.h"
#include "misc/panic.h"

TEST(WebPanicDeathTest, FormatsLogsAndExits)
{
   EXPECT_EXIT(Panic("ASSERT %s:%d\n", "web.cc", 3), ::testing::ExitedWithCode(255),
               "^ASSERT web.cc:3\n$");
   EXPECT_DEATH(ASSERT(0 > 1), "ASSERT .*servicesTest.cc:[0-9]+\n");
   EXPECT_EXIT(Config_GetPathName(NULL, "log.filename"), ::testing::ExitedWithCode(255),
               "NOT_IMPLEMENTED .*services.cc:[0-9]+\n");
}

TEST(WebConfig, AnswersDefaults)
{
   EXPECT_TRUE(Config_GetBool(TRUE, "msg.autoAnswer"));
   EXPECT_FALSE(Config_GetBool(FALSE, "fileIO.useFsync"));
   EXPECT_EQ(16384, Config_GetLong(16384, "filePosix.coalesce.size"));
}

TEST(WebStubs, AnswerWhatTheirCallersFallBackOn)
{
   char *s = Config_GetString("dflt", "log.%s", "x");
   EXPECT_STREQ("dflt", s);
   free(s);
   EXPECT_EQ(nullptr, Config_GetString(NULL, "x"));
   EXPECT_TRUE(Config_NotSet("x"));
   Config_SetLong(3, "x");
   Config_SetBool(TRUE, "x");
   Config_SetString("v", "x");
   EXPECT_TRUE(Config_NotSet("x"));

   EXPECT_EQ(APPSTATE_UNDEFINED, AppState_QueryState(APPVAR_VM));
   AppState_ChangeStateCallback(APPVAR_VM, APPSTATE_VM_CHECKPOINTED);
   EXPECT_EQ(APPSTATE_VM_CHECKPOINTED, AppState_QueryState(APPVAR_VM));
   EXPECT_EQ(APPSTATE_UNDEFINED, AppState_QueryState(APPVAR_NUM_VARS));
   EXPECT_EQ(APPSTATE_UNDEFINED, AppState_QueryState(-1));
   AppState_Destroy();
}

/*
 * The web module's services: its panic routine and the configuration stubs.
 */
#include <gtest/gtest.h>

#include "misc/config.h"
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

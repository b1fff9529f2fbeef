/*
 * The web flavour's BRASK manager: offered at initialisation, refused by
 * its own Init, and so never found by name.
 */
#include <gtest/gtest.h>

#ifdef QARSEN_WEB

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "aiomgr/aioMgr.h"
#include "aiomgr/aioMgrBrask.h"
#include "file/fileIO.h"

namespace {

// Checks that the Brask manager can be neither enabled nor opened by name while the other managers
// keep working, and that its stubs refuse use. The first test calls AIOMgr_Init and AIOMgr_Cleanup
// itself, whereas the second calls the stubs directly with no initialisation of its own.
TEST(BraskAIOMgr, NeverJoinsTheRegistry)
{
   ASSERT_TRUE(AIOMgr_Init());
   EXPECT_EQ(AIOMgr_EnableMgr(TRUE, &gBraskAIOMgr), nullptr);
   EXPECT_NE(AIOMgr_EnableMgr(TRUE, &aioMgrSimpleInterface), nullptr);
   EXPECT_STREQ(gBraskAIOMgr.name, "Brask");

   char path[] = "/tmp/braskAioXXXXXX";
   int fd = mkstemp(path);
   ASSERT_GE(fd, 0);
   close(fd);
   AIOHandle h = (AIOHandle)0x1;
   for (const char *name : { "Brask", "brask" }) {
      EXPECT_EQ(AIOMgr_Open(&h, path, FILEIO_OPEN_ACCESS_READ, AIO_OPEN, name),
                AIOMgr_MakeError(AIOERR_INVALIDMGRTYPE, 0)) << name;
      // The handle starts as a non-null marker, so this shows that a failed open leaves the
      // caller's variable as it was.
      EXPECT_EQ(h, (AIOHandle)0x1);
   }
   /* The others still open the file. */
   ASSERT_TRUE(AIOMgr_IsSuccess(AIOMgr_Open(&h, path, FILEIO_OPEN_ACCESS_READ, AIO_OPEN, NULL)));
   AIOMgr_Close(h);
   unlink(path);
   AIOMgr_Cleanup();
}

TEST(BraskAIOMgr, StubsRefuse)
{
   int32_t mgrSize = 0, handleSize = 0;
   BraskAIOMgrStubGetParameters(&mgrSize, &handleSize);
   EXPECT_EQ(mgrSize, 1);
   EXPECT_EQ(handleSize, 1);
   // Adding the manager directly fails too, so skipping the enable step is no way round its
   // refusal.
   EXPECT_FALSE(AIOMgr_AddMgr(&gBraskAIOMgr));
   EXPECT_EQ(AIOMgr_EnableMgr(TRUE, &gBraskAIOMgr), nullptr);
   EXPECT_EQ(gBraskAIOMgr.ForceSyncMode, nullptr);
   EXPECT_DEATH(gBraskAIOMgr.Sync(NULL), "NOT_IMPLEMENTED");
   EXPECT_DEATH(BraskAIOMgrStubInit(NULL), "ASSERT");
}

}  // namespace

#endif

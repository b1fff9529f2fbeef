/*
 * Connection tests: a subscriber and a publisher database joined by an
 * in-memory pipe pair, the publisher run whenever the subscriber waits.
 */

#include <gtest/gtest.h>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tests/tarnCtxFixture.h"

namespace {

struct CnxFixture : ::testing::Test {
   TarnDb *pubDb = nullptr, *subDb = nullptr;
   TarnCtx *pubCtx = nullptr, *subCtx = nullptr;
   ITarnPipe2 *subEnd = nullptr, *pubEnd = nullptr;
   char pubPath[TARN_PATH_SIZE] = "", subPath[TARN_PATH_SIZE] = "";

   static void Pump(void *data)
   {
      CnxFixture *f = (CnxFixture *)data;
      (void)TarnCnx_Drain(f->pubDb, f->pubPath);
   }

   void SetUp() override
   {
      Log_SetQuietWarnings(TRUE);
      ASSERT_EQ(Tarn_AllocDb(&pubDb), 0);
      ASSERT_EQ(Tarn_AllocDb(&subDb), 0);
      tarnctxtest::DeclareSchema(pubDb);
      ASSERT_EQ(Tarn_AllocCtx(pubDb, &pubCtx), 0);
      ASSERT_EQ(Tarn_AllocCtx(subDb, &subCtx), 0);
      TarnWire_AllocMemPipePair(&subEnd, &pubEnd);
      TarnWire_MemPipeSetPump(subEnd, Pump, this);
      ASSERT_EQ(TarnCnx_AddOnPipe2(pubDb, TARN_CNX_PUB, pubEnd, NULL, NULL, 0, pubPath), 0);
   }
   void Connect() { ASSERT_EQ(TarnCnx_AddOnPipe2(subDb, TARN_CNX_SUB, subEnd, NULL, NULL, 0, subPath), 0); }
   void TearDown() override
   {
      (void)Tarn_RemoveConnection(subDb, NULL);
      (void)Tarn_RemoveConnection(pubDb, NULL);
      if (subEnd) subEnd->Release(subEnd);
      if (pubEnd) pubEnd->Release(pubEnd);
      Tarn_FreeCtx(pubCtx);
      Tarn_FreeCtx(subCtx);
      Tarn_ReleaseDb(pubDb);
      Tarn_ReleaseDb(subDb);
      Log_SetQuietWarnings(FALSE);
   }
   std::string Get(TarnCtx *ctx, const char *path)
   {
      char buf[256];
      return Tarn_Get(ctx, path, buf, sizeof buf) >= 0 ? buf : "<none>";
   }
};

TEST_F(CnxFixture, ConnectMountAndFollowChanges)
{
   Connect();
   EXPECT_STREQ(pubPath, "/db/connection/#1/");
   EXPECT_STREQ(subPath, "/db/connection/#1/");
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "hello"), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "hello");
   char found[TARN_PATH_SIZE];
   EXPECT_EQ(Tarn_GetPubConnection(subDb, "/a/s/", found), 0);
   EXPECT_STREQ(found, subPath);
   EXPECT_EQ(Tarn_GetPubConnection(subDb, "/arr/", found), 1);

   /* A later change on the publisher reaches the subscriber. */
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "again"), 0);
   (void)TarnCnx_Drain(pubDb, pubPath);
   (void)TarnCnx_Drain(subDb, subPath);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "again");

   /* Overlapping mounts are refused. */
   EXPECT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/s/"), TARN_E_ALREADY_SUBSCRIBED);
   /* A path without schema on the publisher is answered with its error. */
   EXPECT_EQ(TarnCnx_Subscribe(subDb, subPath, "/nope/", "/nope/"), TARN_E_NOT_FOUND);

   /* Unmounting ends the publisher's pushes and, with doUnset, the local copy. */
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/arr/", "/arr/"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/arr/#1/name/", "n1"), 0);
   (void)TarnCnx_Drain(pubDb, pubPath);
   (void)TarnCnx_Drain(subDb, subPath);
   EXPECT_EQ(Get(subCtx, "/arr/#1/name/"), "n1");
   EXPECT_EQ(TarnCnx_Unsubscribe(subDb, subPath, "/arr/", TRUE), 0);
   (void)TarnCnx_Drain(pubDb, pubPath);
   EXPECT_EQ(Tarn_IsSet(subCtx, "/arr/#1/name/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_GetDbNodeCount(subDb, "/arr/#1/", FALSE), 0);
   EXPECT_EQ(Tarn_GetPubConnection(subDb, "/arr/#1/", found), 1);
   EXPECT_EQ(TarnCnx_Unsubscribe(subDb, subPath, "/arr/", TRUE), 0);
   /* Mounting again after the unmount works. */
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/arr/", "/arr/"), 0);
   EXPECT_EQ(Get(subCtx, "/arr/#1/name/"), "n1");

   /* Removing the connection clears the local copy. */
   EXPECT_EQ(Tarn_RemoveConnection(subDb, subPath), 0);
   EXPECT_EQ(Tarn_IsSet(subCtx, "/a/s/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_RemoveConnection(subDb, "/db/connection/#9/"), 0);
}

TEST_F(CnxFixture, WritesUnderAMountGoToThePublisher)
{
   Connect();
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/arr/", "/arr/"), 0);
   ASSERT_EQ(Tarn_Set(subCtx, "/a/s/", "from sub"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/s/"), "from sub");
   EXPECT_EQ(Get(subCtx, "/a/s/"), "from sub");
   /* The publisher's schema applies: a bad integer is refused there. */
   EXPECT_LT(Tarn_Set(subCtx, "/a/i/", "notanumber"), 0);

   /* One transaction may not span two mounts. */
   ASSERT_EQ(Tarn_BeginTransaction(subCtx), 0);
   ASSERT_EQ(Tarn_Set(subCtx, "/a/s/", "x"), 0);
   ASSERT_EQ(Tarn_Set(subCtx, "/arr/#1/name/", "y"), 0);
   EXPECT_EQ(Tarn_EndTransaction(subCtx, TRUE), TARN_E_DISTRIBUTED_COMMIT);
   EXPECT_EQ(Get(pubCtx, "/a/s/"), "from sub");

   /* A change made on the publisher comes back to a watcher on the subscriber. */
   static int calls;
   calls = 0;
   TarnCtx *watch;
   ASSERT_EQ(Tarn_AllocCtx(subDb, &watch), 0);
   ASSERT_EQ(Tarn_SetCtxParam(watch, TARN_P_CALLBACK_FN,
                              (uintptr_t)(TarnCbFn)[](void *, void *, TarnUpdate *) { calls++; }), 0);
   ASSERT_EQ(Tarn_RegisterCallback(watch, "/a/", TARN_CB_RECURSIVE | TARN_CB_UPDATES, NULL), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "pushed"), 0);
   (void)TarnCnx_Drain(pubDb, pubPath);
   (void)TarnCnx_Drain(subDb, subPath);
   (void)Tarn_ProcessCallbacks(watch);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "pushed");
   EXPECT_GE(calls, 1);
   Tarn_FreeCtx(watch);
}

TEST_F(CnxFixture, OnlyPeerReadableNodesArePublished)
{
   /* "secret" grants a peer nothing, "ro" only reading. */
   TarnSchemaInfo si;
   memset(&si, 0, sizeof si);
   si.dataType = TARN_TYPE_STR;
   si.flags = 0;
   ASSERT_GE(Tarn_AddSchema(pubDb, "/a/secret/", &si), 0);
   si.flags = TARN_PROT_READ;
   ASSERT_GE(Tarn_AddSchema(pubDb, "/a/ro/", &si), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/secret/", "pw1"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/ro/", "r1"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "s1"), 0);

   Connect();
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   EXPECT_EQ(Get(subCtx, "/a/ro/"), "r1");
   EXPECT_EQ(Get(subCtx, "/a/s/"), "s1");
   EXPECT_FALSE(TarnDbHasSchema(subDb, "/a/secret/"));
   EXPECT_NE(Get(subCtx, "/a/secret/"), "pw1");

   /* Later pushes leave the secret out too, even when sent in one list. */
   ASSERT_EQ(Tarn_BeginTransaction(pubCtx), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/secret/", "pw2"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/ro/", "r2"), 0);
   ASSERT_EQ(Tarn_EndTransaction(pubCtx, TRUE), 0);
   (void)TarnCnx_Drain(pubDb, pubPath);
   (void)TarnCnx_Drain(subDb, subPath);
   EXPECT_EQ(Get(subCtx, "/a/ro/"), "r2");
   EXPECT_FALSE(TarnDbHasSchema(subDb, "/a/secret/"));
   EXPECT_NE(Get(subCtx, "/a/secret/"), "pw2");

   /* The subscriber may read "ro" but neither set nor unset it. */
   EXPECT_EQ(Tarn_Set(subCtx, "/a/ro/", "from sub"), TARN_E_PERMISSION);
   EXPECT_EQ(Tarn_Unset(subCtx, "/a/ro/"), TARN_E_PERMISSION);
   EXPECT_EQ(Get(pubCtx, "/a/ro/"), "r2");
   /* A node granting everything is still writable. */
   EXPECT_EQ(Tarn_Set(subCtx, "/a/s/", "s2"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/s/"), "s2");
   /* The secret has no schema here, so a write to it stays local and fails. */
   EXPECT_LT(Tarn_Set(subCtx, "/a/secret/", "x"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/secret/"), "pw2");
}

CnxFixture *gWaitFixture;

void
WaitPump(int32_t *remaining)
{
   (void)TarnCnx_Drain(gWaitFixture->subDb, gWaitFixture->subPath);
   *remaining = *remaining > 10 ? *remaining - 10 : 0;
}

TEST_F(CnxFixture, MountRequestsThroughTheTree)
{
   Connect();
   gWaitFixture = this;
   ASSERT_EQ(Tarn_SetCtxParam(subCtx, TARN_P_WAIT_CB_FN, (uintptr_t)WaitPump), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "m"), 0);
   ASSERT_EQ(Tarn_Mount(subCtx, subPath, "/a/", "/a/", 1000), 0);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "m");
   std::string val = std::string(subPath) + "type/sub/mountState/val/path/#1/";
   EXPECT_EQ(Get(subCtx, (val + "local/").c_str()), "/a/");
   EXPECT_EQ(Get(subCtx, (val + "remote/").c_str()), "/a/");
   /* The same remote twice is refused at once. */
   EXPECT_EQ(Tarn_Mount(subCtx, subPath, "/a/", "/b/", 1000), TARN_E_FAIL);
   /* Overlapping a mount: -8 through the request status. */
   EXPECT_EQ(Tarn_Mount(subCtx, subPath, "/arr/", "/a/s/", 1000), TARN_E_ALREADY_SUBSCRIBED);
   EXPECT_EQ(Tarn_Unmount(subCtx, subPath, "/a/", TRUE), 0);
   EXPECT_EQ(Tarn_IsSet(subCtx, "/a/s/"), TARN_S_FALSE);
}

TEST_F(CnxFixture, VersionMismatchAnsweredAndDisconnected)
{
   /* A raw peer offering 1.2: the publisher answers VERSION 1 3 and STATUS -28. */
   TarnWire_MemPipeFeed(pubEnd, { "VERSION", "\n", "1", "2", "\n", "\n" });
   EXPECT_LT(TarnCnx_Drain(pubDb, pubPath), 0);
   TarnWireSection s;
   ASSERT_EQ(TarnWire_RecvSection(subEnd, 0xFF, &s), 0);
   EXPECT_EQ(s.which, (uint32_t)TARN_SECT_VERSION);
   EXPECT_EQ(s.version.minor, 3u);
   ASSERT_EQ(TarnWire_RecvSection(subEnd, 0xFF, &s), 0);
   EXPECT_EQ(s.status, TARN_E_PIPE_BAD_VERSION);
   /* The publisher's node is gone with it. */
   EXPECT_EQ(Tarn_IsSet(pubCtx, "/db/connection/#1/type/"), 1);
}

TEST_F(CnxFixture, MalformedSectionsDisconnectOnly)
{
   std::vector<std::vector<std::string>> bad = {
      { "SCHEMA", "/a/", "\n", "\n" },
      { "TUPLES", "/a/", "\n", "1", "0", "../db/x", "1", "v", "\n", "\n" },
      { "TUPLES", "/arr/", "\n", "\n" },
      { "TUPLES", "/a/", "\n", "7", "0", "s", "1", "v", "\n", "\n" },
      { "BOGUS", "\n", "\n" },
   };
   for (auto &toks : bad) {
      TearDown();
      SetUp();
      Connect();
      ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
      TarnWire_MemPipeFeed(pubEnd, toks);
      EXPECT_LT(TarnCnx_Drain(pubDb, pubPath), 0) << toks[0];
      EXPECT_NE(Get(pubCtx, "/a/s/"), "v");
   }
}

TEST_F(CnxFixture, PeerGoneGivesLastError)
{
   Connect();
   pubEnd->Release(pubEnd);
   pubEnd = nullptr;
   (void)Tarn_RemoveConnection(pubDb, NULL);
   EXPECT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), TARN_E_PIPE_BROKEN);
   int32_t last = 0;
   EXPECT_EQ(Tarn_GetInt(subCtx, (std::string(subPath) + "lastError/").c_str(), &last), 0);
   EXPECT_LT(last, 0);
}

TEST_F(CnxFixture, PublisherShowsItsUserOnceItServes)
{
   /* Serve the same pipe again, this time acting for a user. */
   ASSERT_EQ(Tarn_RemoveConnection(pubDb, pubPath), 0);
   ASSERT_EQ(TarnCnx_AddOnPipe2(pubDb, TARN_CNX_PUB, pubEnd, NULL, "alice", 0, pubPath), 0);
   Connect();
   std::string userNode = std::string(pubPath) + "user/";
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "pushed"), 0);
   (void)TarnCnx_Drain(pubDb, pubPath);
   (void)TarnCnx_Drain(subDb, subPath);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "pushed");
   EXPECT_EQ(Get(pubCtx, userNode.c_str()), "alice");
}

/* Field unsets go before the unset of their element, whatever the order sent. */
TEST_F(CnxFixture, ElementUnsetsAppliedAfterTheirFields)
{
   Connect();
   ASSERT_EQ(Tarn_Set(pubCtx, "/arr/#1/name/", "n1"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/arr/#2/name/", "n2"), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/arr/", "/arr/"), 0);
   ASSERT_EQ(Get(subCtx, "/arr/#1/name/"), "n1");
   TarnWire_MemPipeFeed(subEnd, { "TUPLES", "/arr/", "\n",
                                  "1", "0", "#2/name/", "9", "n3", "\n",
                                  "2", "0", "#1/", "a", "", "\n",
                                  "2", "0", "#1/name/", "b", "", "\n", "\n" });
   EXPECT_GE(TarnCnx_Drain(subDb, subPath), 0);
   EXPECT_EQ(Tarn_IsSet(subCtx, "/arr/#1/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_IsSet(subCtx, "/arr/#1/name/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_GetDbNodeCount(subDb, "/arr/#1/", FALSE), 0);
   EXPECT_EQ(Get(subCtx, "/arr/#2/name/"), "n3");
   int32_t last = 0;
   EXPECT_EQ(Tarn_GetInt(subCtx, (std::string(subPath) + "lastError/").c_str(), &last), 0);
   EXPECT_EQ(last, 0);
}

/* The wait callback of the test below: the publisher goes away while waiting. */
CnxFixture *gDyingFixture;
int gWaitCalls;

void
PeerDiesWait(int32_t *timeout)
{
   CnxFixture *f = gDyingFixture;
   if (gWaitCalls++ == 0) {
      f->pubEnd->Release(f->pubEnd);
      f->pubEnd = nullptr;
      (void)Tarn_RemoveConnection(f->pubDb, NULL);
      (void)TarnCnx_Drain(f->subDb, f->subPath);
   }
   *timeout = *timeout > 10 ? *timeout - 10 : 0;
}

TEST_F(CnxFixture, WaitUnderAMountEndsWhenTheConnectionFails)
{
   Connect();
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "x"), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   Tarn_SetCtxParam(subCtx, TARN_P_WAIT_CB_FN, (uintptr_t)PeerDiesWait);
   gDyingFixture = this;

   /* A healthy connection lets the wait run to its timeout. */
   gWaitCalls = 1;
   EXPECT_EQ(Tarn_WaitForChange(subCtx, "/a/s/", "y", TRUE, 30), TARN_S_FALSE);
   EXPECT_EQ(gWaitCalls, 4);

   /* A local path is not tied to the connection. */
   gWaitCalls = 1;
   EXPECT_EQ(Tarn_WaitForChange(subCtx, (std::string(subPath) + "lastError/").c_str(), "5", TRUE, 20),
             TARN_S_FALSE);

   gWaitCalls = 0;
   EXPECT_EQ(Tarn_WaitForChange(subCtx, "/a/s/", "y", TRUE, 1000), TARN_E_PIPE_BROKEN);
   EXPECT_EQ(gWaitCalls, 1);
}

} // namespace

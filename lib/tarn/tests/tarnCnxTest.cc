/*
 * Connection tests: a subscriber and a publisher database joined by an
 * in-memory pipe pair, the publisher run whenever the subscriber waits.
 */

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tarn/tarn.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCnxInt.h"
#include "tarn/tarnInt.h"
#include "tarn/tests/cnxFuzzBody.h"
#include "tarn/tests/tarnCtxFixture.h"

namespace {

struct CnxFixture : ::testing::Test {
   TarnDb *pubDb = nullptr, *subDb = nullptr;
   TarnCtx *pubCtx = nullptr, *subCtx = nullptr;
   ITarnPipe2 *subEnd = nullptr, *pubEnd = nullptr;
   char pubPath[TARN_PATH_SIZE] = "", subPath[TARN_PATH_SIZE] = "";
   int pumps = 0;   /* the subscriber's waits that had to run the publisher: its round trips */

   static void Pump(void *data)
   {
      CnxFixture *f = (CnxFixture *)data;
      f->pumps++;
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

/*
 * A mount that ends with its local copy is heard below it: a watcher of
 * one value (a view of a VM process's display side) learns that the value
 * went, whether this side ends the mount or the publisher does.  A copy
 * kept on purpose stays, and nothing is said of it; the copies of a
 * connection being removed go without a word (its users follow the
 * connection itself).
 */
TEST_F(CnxFixture, WatchersBelowAMountHearItsLocalCopyGo)
{
   static std::vector<std::string> heard;
   TarnCtx *watch;
   ASSERT_EQ(Tarn_AllocCtx(subDb, &watch), 0);
   ASSERT_EQ(Tarn_SetCtxParam(watch, TARN_P_CALLBACK_FN,
                              (uintptr_t)(TarnCbFn)[](void *, void *, TarnUpdate *u) {
                                 for (; u != NULL; u = u->next) {
                                    heard.push_back(std::string(u->action == TARN_ACTION_UNSET ? "unset " : "set ") +
                                                    u->path);
                                 }
                              }), 0);
   Connect();
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "shown"), 0);
   struct Case {
      const char *name;
      std::function<TarnRet(CnxFixture *)> end;
      bool gone, told;
   } cases[] = {
      { "unmount keeping the copy",
        [](CnxFixture *f) { return TarnCnx_Unsubscribe(f->subDb, f->subPath, "/a/", FALSE); }, false,
        false },
      { "unmount", [](CnxFixture *f) { return TarnCnx_Unsubscribe(f->subDb, f->subPath, "/a/", TRUE); },
        true, true },
      { "publisher ends it",
        [](CnxFixture *f) {
           TarnRet r = TarnWire_SendPaths(f->pubEnd, "END", { "/a/" });
           if (r >= 0) {
              r = f->pubEnd->FlushWait(f->pubEnd, 1000);
           }
           return r < 0 ? r : TarnCnx_Drain(f->subDb, f->subPath) < 0 ? -1 : 0;
        },
        true, true },
      { "connection removed", [](CnxFixture *f) { return Tarn_RemoveConnection(f->subDb, f->subPath); },
        true, false },
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.name);
      ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
      /* The schema comes with the first mount. */
      if (&k == cases) {
         ASSERT_EQ(Tarn_RegisterCallback(watch, "/a/s/", TARN_CB_UPDATES, NULL), 0);
      }
      (void)Tarn_ProcessCallbacks(watch);
      ASSERT_EQ(Get(subCtx, "/a/s/"), "shown");
      heard.clear();
      EXPECT_EQ(k.end(this), 0);
      (void)TarnCnx_Drain(pubDb, pubPath);
      (void)Tarn_ProcessCallbacks(watch);
      EXPECT_EQ(heard, k.told ? std::vector<std::string>{ "unset /a/s/" } : std::vector<std::string>{});
      EXPECT_EQ(Tarn_IsSet(subCtx, "/a/s/"), k.gone ? TARN_S_FALSE : TARN_S_OK);
   }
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

/* "pw" is write-only: a peer may set and unset it, not read it. */
struct WriteOnly : CnxFixture {
   static void Decl(TarnDb *db, const char *path, uint32_t flags, const char *def = NULL)
   {
      TarnSchemaInfo si;
      memset(&si, 0, sizeof si);
      si.dataType = TARN_TYPE_STR;
      si.flags = flags;
      si.defaultValue = const_cast<char *>(def);
      ASSERT_GE(Tarn_AddSchema(db, path, &si), 0) << path;
   }
   void SetUp() override
   {
      CnxFixture::SetUp();
      Decl(pubDb, "/a/pw/", TARN_PROT_SET | TARN_PROT_UNSET, "dflt");
   }
   void Sync()
   {
      (void)TarnCnx_Drain(pubDb, pubPath);
      (void)TarnCnx_Drain(subDb, subPath);
   }
};

TEST_F(WriteOnly, PeerWritesButNeverReceives)
{
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/pw/", "pub1"), 0);
   Connect();
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   /* The peer knows the key and its rights, not its value or default. */
   TarnSchemaInfo si;
   ASSERT_EQ(Tarn_GetSchema(subDb, "/a/pw/", &si), 0);
   EXPECT_EQ(si.flags, TARN_PROT_SET | TARN_PROT_UNSET);
   EXPECT_EQ(si.defaultValue, nullptr);
   Tarn_FreeSchemaInfoMembers(subDb, &si);
   EXPECT_EQ(Tarn_IsSet(subCtx, "/a/pw/"), TARN_S_FALSE);

   /* Writes are accepted, also after the publisher changed the value unseen. */
   EXPECT_EQ(Tarn_Set(subCtx, "/a/pw/", "mine"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/pw/"), "mine");
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/pw/", "pub2"), 0);
   Sync();
   EXPECT_EQ(Get(subCtx, "/a/pw/"), "mine");
   EXPECT_EQ(Tarn_Set(subCtx, "/a/pw/", "mine2"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/pw/"), "mine2");
   EXPECT_EQ(Tarn_Unset(subCtx, "/a/pw/"), 0);
   EXPECT_EQ(Tarn_IsSet(pubCtx, "/a/pw/"), TARN_S_FALSE);

   /* A fresh mount brings neither the value nor the default. */
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/pw/", "pub3"), 0);
   Sync();
   ASSERT_EQ(TarnCnx_Unsubscribe(subDb, subPath, "/a/", TRUE), 0);
   Sync();
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   EXPECT_EQ(Tarn_IsSet(subCtx, "/a/pw/"), TARN_S_FALSE);
   EXPECT_EQ(Get(subCtx, "/a/pw/"), "");

   /* A write-only entry declared after the mount follows without its default. */
   Decl(pubDb, "/a/pw2/", TARN_PROT_SET, "dflt2");
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/pw2/", "pub4"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "after"), 0);
   Sync();
   EXPECT_EQ(Get(subCtx, "/a/s/"), "after");
   ASSERT_EQ(Tarn_GetSchema(subDb, "/a/pw2/", &si), 0);
   EXPECT_EQ(si.defaultValue, nullptr);
   Tarn_FreeSchemaInfoMembers(subDb, &si);
   EXPECT_EQ(Tarn_IsSet(subCtx, "/a/pw2/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_Set(subCtx, "/a/pw2/", "mine"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/pw2/"), "mine");
}

/* A peer that declared the same tree itself keeps its default: no mismatch. */
TEST_F(WriteOnly, LocalDeclarationWithItsDefaultStillMounts)
{
   tarnctxtest::DeclareSchema(subDb);
   Decl(subDb, "/a/pw/", TARN_PROT_SET | TARN_PROT_UNSET, "dflt");
   Connect();
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   EXPECT_EQ(Tarn_Set(subCtx, "/a/pw/", "mine"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/pw/"), "mine");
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

/*
 * The mounts of one list: their SUBSCRIBEs go out together and cost one
 * round trip, each mount with its own outcome, a path refused here or by
 * the publisher failing alone.
 */
TEST_F(CnxFixture, MountsOfAListGoOutTogether)
{
   Connect();
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "m"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/", "x"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/x/v/", "v"), 0);
   struct Case {
      const char *name;
      std::vector<std::string> paths;
      std::vector<TarnRet> results;
   } cases[] = {
      { "all answered", { "/a/", "/sel/", "/arr/" }, { 0, 0, 0 } },
      { "refused by the publisher in the middle", { "/a/", "/zz/", "/sel/" }, { 0, TARN_E_NOT_FOUND, 0 } },
      { "overlapping an earlier one of the list", { "/a/", "/a/s/", "/sel/" },
        { 0, TARN_E_ALREADY_SUBSCRIBED, 0 } },
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.name);
      pumps = 0;
      std::vector<TarnRet> results;
      TarnRet first = TARN_S_OK;
      for (TarnRet r : k.results) {
         first = first < 0 ? first : r;
      }
      EXPECT_EQ(TarnCnx_SubscribeList(subDb, subPath, k.paths, k.paths, &results), first);
      EXPECT_EQ(results, k.results);
      EXPECT_EQ(pumps, 1);
      EXPECT_EQ(Get(subCtx, "/a/s/"), "m");
      EXPECT_EQ(Get(subCtx, "/sel/x/v/"), "v");
      char pub[TARN_PATH_SIZE];
      for (size_t i = 0; i < k.paths.size(); i++) {
         SCOPED_TRACE(k.paths[i]);
         /* A mount inside another of the list is not one of its own: the other holds it. */
         bool own = k.results[i] != TARN_E_ALREADY_SUBSCRIBED;
         if (own) {
            EXPECT_EQ(Tarn_GetPubConnection(subDb, k.paths[i].c_str(), pub),
                      k.results[i] == 0 ? TARN_S_OK : TARN_S_FALSE);
         }
         EXPECT_EQ(TarnCnx_Unsubscribe(subDb, subPath, k.paths[i].c_str(), TRUE), 0);
      }
      EXPECT_EQ(Tarn_IsSet(subCtx, "/a/s/"), TARN_S_FALSE);
   }
   /* The connection carries on. */
   EXPECT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "m");
}

/*
 * An asynchronous commit in flight when a list is mounted: its STATUS comes
 * before the mounts' answers and is the commit's, each mount still gets
 * its own answer.
 */
TEST_F(CnxFixture, MountsAfterAnAsyncCommitInFlightGetTheirOwnAnswers)
{
   Connect();
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "init"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/", "x"), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   ASSERT_EQ(Tarn_SetAsync(subCtx, "/a/s/", "v1"), 0);
   std::vector<TarnRet> results;
   const std::vector<std::string> paths = { "/sel/", "/arr/" };
   EXPECT_EQ(TarnCnx_SubscribeList(subDb, subPath, paths, paths, &results), 0);
   EXPECT_EQ(results, std::vector<TarnRet>(2, 0));
   EXPECT_EQ(Get(subCtx, "/a/s/"), "v1");
   EXPECT_EQ(Get(pubCtx, "/a/s/"), "v1");
   EXPECT_EQ(Get(subCtx, "/sel/"), "x");
   /* Nothing of the answers is left over to break the connection. */
   EXPECT_GE(TarnCnx_Drain(subDb, subPath), 0);
   EXPECT_EQ(Tarn_Set(subCtx, "/a/s/", "sync"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/s/"), "sync");
}

/*
 * A mount request naming several paths, as a VM's subtrees are asked for:
 * one round trip, the refused path named in the request's error, the
 * others mounted and listed.
 */
TEST_F(CnxFixture, MountRequestOfSeveralPathsIsOneRoundTrip)
{
   Connect();
   gWaitFixture = this;
   ASSERT_EQ(Tarn_SetCtxParam(subCtx, TARN_P_WAIT_CB_FN, (uintptr_t)WaitPump), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "m"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/", "x"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/x/v/", "v"), 0);
   std::string st = std::string(subPath) + "type/sub/mountState/";
   auto newElement = [this](const std::string &array) {
      char idx[TARN_PATH_SIZE], abs[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_NewArrayIndex(subCtx, array.c_str(), idx), 0);
      EXPECT_EQ(Tarn_GetAbsPath(subCtx, idx, abs), 0);
      std::string e = abs;
      return e.back() == '/' ? e : e + "/";
   };
   std::string rq = newElement(st + "req/#/");
   for (const char *p : { "/a/", "/zz/", "/sel/" }) {
      std::string item = newElement(rq + "val/path/#/");
      ASSERT_EQ(Tarn_Set(subCtx, (item + "local/").c_str(), p), 0);
      ASSERT_EQ(Tarn_Set(subCtx, (item + "remote/").c_str(), p), 0);
   }
   pumps = 0;
   ASSERT_EQ(Tarn_Set(subCtx, (st + "new/").c_str(), rq.c_str()), 0);
   ASSERT_EQ(Tarn_WaitForChange(subCtx, (rq + "status/").c_str(), "", FALSE, 1000), TARN_S_OK);
   EXPECT_EQ(pumps, 1);
   EXPECT_EQ(Get(subCtx, (rq + "status/").c_str()), "error");
   EXPECT_EQ(Get(subCtx, (rq + "status/error/").c_str()), std::to_string(TARN_E_NOT_FOUND));
   EXPECT_EQ(Get(subCtx, (st + "val/path/#1/local/").c_str()), "/a/");
   EXPECT_EQ(Get(subCtx, (st + "val/path/#2/local/").c_str()), "/sel/");
   EXPECT_EQ(Tarn_IsSet(subCtx, (st + "val/path/#3/").c_str()), TARN_S_FALSE);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "m");
   EXPECT_EQ(Get(subCtx, "/sel/x/v/"), "v");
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
   /* A watcher hears the whole section, its groups linked in their order. */
   static std::vector<std::string> heard;
   heard.clear();
   TarnCtx *watch;
   ASSERT_EQ(Tarn_AllocCtx(subDb, &watch), 0);
   ASSERT_EQ(Tarn_SetCtxParam(watch, TARN_P_CALLBACK_FN,
                              (uintptr_t)(TarnCbFn)[](void *, void *, TarnUpdate *u) {
                                 for (; u != NULL; u = u->next) {
                                    heard.push_back(u->path);
                                 }
                              }), 0);
   ASSERT_EQ(Tarn_RegisterCallback(watch, "/arr/", TARN_CB_RECURSIVE | TARN_CB_UPDATES, NULL), 0);
   TarnWire_MemPipeFeed(subEnd, { "TUPLES", "/arr/", "\n",
                                  "1", "0", "#2/name/", "9", "n3", "\n",
                                  "2", "0", "#1/", "a", "", "\n",
                                  "2", "0", "#1/name/", "b", "", "\n", "\n" });
   EXPECT_GE(TarnCnx_Drain(subDb, subPath), 0);
   (void)Tarn_ProcessCallbacks(watch);
   std::sort(heard.begin(), heard.end());
   EXPECT_EQ(heard, (std::vector<std::string>{ "/arr/#1/", "/arr/#1/name/", "/arr/#2/name/" }));
   Tarn_FreeCtx(watch);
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

/*
 * A program whose waits run its own loop may come back to a connection
 * from inside a call on it (a timer, a user's action): a second call on
 * it is refused at once, a removal or disconnection returns and takes
 * effect as the call ends, and a context freed while its commit waits is
 * freed once the commit is over.
 */
struct InsideAWait : CnxFixture {
   std::function<void()> during;   /* once, inside the next wait that finds nothing to read */
   ITarnPipe2 *subEnd2 = nullptr, *pubEnd2 = nullptr;
   char pubPath2[TARN_PATH_SIZE] = "";
   const char *serving = pubPath;  /* the publisher's end the waits run */

   static void PumpInside(void *data)
   {
      InsideAWait *f = (InsideAWait *)data;
      if (f->during) {
         std::function<void()> d = std::move(f->during);
         f->during = nullptr;
         d();
      }
      (void)TarnCnx_Drain(f->pubDb, f->serving);
   }
};

TEST_F(InsideAWait, ACallOnTheWaitingConnectionIsRefusedOrTakesEffectAfterIt)
{
   Connect();
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   TarnWire_MemPipeSetPump(subEnd, PumpInside, this);
   char pub[TARN_PATH_SIZE];

   TarnRet nested = TARN_S_FALSE;
   during = [&] { nested = Tarn_Set(subCtx, "/a/i/", "5"); };
   TarnCtx *writer = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(subDb, &writer), 0);
   EXPECT_EQ(Tarn_Set(writer, "/a/s/", "first"), 0);
   EXPECT_EQ(nested, TARN_E_IN_PROGRESS) << "a second write inside the first's wait";
   EXPECT_EQ(Get(pubCtx, "/a/s/"), "first");

   /* Freed while its commit waits: the commit ends, then it goes (the sanitizer watches). */
   during = [&] { EXPECT_EQ(Tarn_FreeCtx(writer), 0); };
   EXPECT_EQ(Tarn_Set(writer, "/a/s/", "second"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/s/"), "second");

   /* Disconnected from inside: the write fails, and the connection says why. */
   ASSERT_EQ(Tarn_AllocCtx(subDb, &writer), 0);
   during = [&] { nested = Tarn_DisconnectConnection(subDb, subPath, TARN_E_PIPE_BROKEN); };
   EXPECT_LT(Tarn_Set(writer, "/a/s/", "third"), 0);
   EXPECT_EQ(nested, TARN_S_OK);
   int32_t lastError = 0;
   EXPECT_EQ(Tarn_GetInt(subCtx, (std::string(subPath) + "lastError/").c_str(), &lastError), 0);
   EXPECT_EQ(lastError, TARN_E_PIPE_BROKEN);
   EXPECT_EQ(Tarn_DisconnectConnection(subDb, "/db/connection/#9/", TARN_E_PIPE_BROKEN), TARN_S_FALSE);
   EXPECT_EQ(Tarn_RemoveConnection(subDb, subPath), TARN_S_OK);

   /* Removed from inside: the removal returns, and is done once the call is over. */
   TarnWire_AllocMemPipePair(&subEnd2, &pubEnd2);
   TarnWire_MemPipeSetPump(subEnd2, PumpInside, this);
   serving = pubPath2;
   ASSERT_EQ(TarnCnx_AddOnPipe2(pubDb, TARN_CNX_PUB, pubEnd2, NULL, NULL, 0, pubPath2), 0);
   ASSERT_EQ(TarnCnx_AddOnPipe2(subDb, TARN_CNX_SUB, subEnd2, NULL, NULL, 0, subPath), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   nested = TARN_S_FALSE;
   during = [&] { nested = Tarn_RemoveConnection(subDb, subPath); };
   (void)Tarn_Set(writer, "/a/s/", "fourth");
   EXPECT_EQ(nested, TARN_S_OK);
   EXPECT_EQ(Tarn_GetPubConnection(subDb, "/a/s/", pub), TARN_S_FALSE);
   EXPECT_EQ(Tarn_IsSet(subCtx, "/a/s/"), TARN_S_FALSE) << "the removal cleared the mounted copy";
   Tarn_FreeCtx(writer);
   subEnd2->Release(subEnd2);
   pubEnd2->Release(pubEnd2);
}

#if !QARSEN_WEB
/* The publisher's end read by hand: the next TUPLES the subscriber sent. */
TarnWireTuple
NextSent(ITarnPipe2 *pubEnd)
{
   TarnWireSection s;
   EXPECT_NE(pubEnd->GetState(pubEnd) & TARN_PIPE_READ_READY, 0u);
   EXPECT_EQ(TarnWire_RecvSection(pubEnd, TARN_SECT_MASK_PUB, &s), 0);
   EXPECT_EQ(s.which, (uint32_t)TARN_SECT_TUPLES);
   EXPECT_EQ(s.tuples.size(), 1u);
   return s.tuples.empty() ? TarnWireTuple() : s.tuples[0];
}

void
Answer(ITarnPipe2 *pubEnd, TarnRet status)
{
   ASSERT_EQ(TarnWire_SendStatus(pubEnd, status), 0);
   ASSERT_EQ(pubEnd->FlushWait(pubEnd, 0), 0);
}

struct AfterSeen {
   int calls = 0;
   void *data = nullptr;
   TarnRet result = 0;
};

void
RecordAfter(void *cbCtx, void *, void *asyncData, TarnRet asyncResult)
{
   AfterSeen *seen = (AfterSeen *)cbCtx;
   seen->calls++;
   seen->data = asyncData;
   seen->result = asyncResult;
}

/*
 * Asynchronous commits are queued: one TUPLES section at a time, each after
 * the previous STATUS, with sequence numbers carried on; a synchronous
 * commit meanwhile is refused.  The test plays the publisher.
 */
TEST_F(CnxFixture, AsyncCommitsGoOutOneAtATime)
{
   Connect();
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "init"), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   ASSERT_EQ(Tarn_SetAsync(subCtx, "/a/s/", "v1"), 0);
   ASSERT_EQ(Tarn_SetAsync(subCtx, "/a/s/", "v2"), 0);
   ASSERT_EQ(Tarn_SetAsync(subCtx, "/a/s/", "v3"), 0);
   EXPECT_EQ(Tarn_Set(subCtx, "/a/s/", "sync"), TARN_E_COMMIT_PENDING);

   std::vector<uint64_t> seqs;
   for (int i = 1; i <= 3; i++) {
      TarnWireTuple t = NextSent(pubEnd);
      EXPECT_EQ(t.value, "v" + std::to_string(i));
      seqs.push_back(t.seq);
      EXPECT_EQ(pubEnd->GetState(pubEnd) & TARN_PIPE_READ_READY, 0u) << "sent before its turn";
      /* Nothing is applied locally before the publisher's answer. */
      EXPECT_EQ(Get(subCtx, "/a/s/"), i == 1 ? "init" : "v" + std::to_string(i - 1));
      Answer(pubEnd, 0);
      ASSERT_GE(TarnCnx_Drain(subDb, subPath), 0);
      EXPECT_EQ(Get(subCtx, "/a/s/"), "v" + std::to_string(i));
   }
   EXPECT_EQ(seqs[1], seqs[0] + 1);
   EXPECT_EQ(seqs[2], seqs[1] + 1);
   /* The answers above applied nothing on the real publisher: give it the same value and number. */
   for (const char *v : { "v1", "v2", "v3" }) {
      ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", v), 0);
   }
   /* With the queue empty, synchronous commits work again. */
   EXPECT_EQ(Tarn_Set(subCtx, "/a/s/", "sync"), 0);
   EXPECT_EQ(Get(pubCtx, "/a/s/"), "sync");
}

/* A refused asynchronous commit reaches its writer; one nobody waits for is logged. */
TEST_F(CnxFixture, AsyncFailureReachesTheWriter)
{
   Connect();
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "init"), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   AfterSeen seen;
   TarnCtx *w;
   ASSERT_EQ(Tarn_AllocCtx(subDb, &w), 0);
   ASSERT_EQ(Tarn_SetCtxParam(w, TARN_P_CALLBACK_CTX, (uintptr_t)&seen), 0);
   ASSERT_EQ(Tarn_SetCtxParam(w, TARN_P_AFTER_CALLBACK_FN, (uintptr_t)RecordAfter), 0);
   ASSERT_EQ(Tarn_RegisterAfterCallback(w, "/a/", TARN_CB_RECURSIVE, NULL), 0);

   int token = 0;
   ASSERT_EQ(Tarn_BeginTransaction(w), 0);
   ASSERT_EQ(Tarn_Set(w, "/a/s/", "refused"), 0);
   ASSERT_EQ(Tarn_EndTransactionAsync(w, TRUE, &token), 0);
   (void)NextSent(pubEnd);
   Answer(pubEnd, TARN_E_PERMISSION);
   Log_SetQuietWarnings(FALSE);
   testing::internal::CaptureStderr();
   ASSERT_GE(TarnCnx_Drain(subDb, subPath), 0);
   std::string logged = testing::internal::GetCapturedStderr();
   (void)Tarn_ProcessCallbacks(w);
   EXPECT_EQ(seen.calls, 1);
   EXPECT_EQ(seen.data, &token);
   EXPECT_EQ(seen.result, TARN_E_PERMISSION);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "init");
   EXPECT_EQ(logged.find("Unhandled async"), std::string::npos) << "its writer handles it";

   /* Without completion data the failure block is printed once. */
   ASSERT_EQ(Tarn_SetAsync(subCtx, "/a/s/", "also refused"), 0);
   (void)NextSent(pubEnd);
   Answer(pubEnd, TARN_E_PERMISSION);
   testing::internal::CaptureStderr();
   ASSERT_GE(TarnCnx_Drain(subDb, subPath), 0);
   logged = testing::internal::GetCapturedStderr();
   Log_SetQuietWarnings(TRUE);
   size_t at = logged.find("Unhandled async transaction failure. -37");
   EXPECT_NE(at, std::string::npos) << logged;
   EXPECT_EQ(logged.find("Unhandled async", at + 1), std::string::npos);
   EXPECT_NE(logged.find("BUG FILING INSTRUCTIONS:"), std::string::npos);

   /* A commit still queued when the peer goes fails with the connection. */
   seen = AfterSeen();
   ASSERT_EQ(Tarn_BeginTransaction(w), 0);
   ASSERT_EQ(Tarn_Set(w, "/a/s/", "lost"), 0);
   ASSERT_EQ(Tarn_EndTransactionAsync(w, TRUE, &token), 0);
   pubEnd->Release(pubEnd);
   pubEnd = nullptr;
   (void)TarnCnx_Drain(subDb, subPath);
   (void)Tarn_ProcessCallbacks(w);
   EXPECT_EQ(seen.calls, 1);
   EXPECT_LT(seen.result, 0);
   Tarn_FreeCtx(w);
}
#endif

/* One publisher serving two subscribers, each on its own connection. */
struct TwoWriters : ::testing::Test {
   struct Sub {
      TarnDb *pubDb = nullptr, *db = nullptr;
      TarnCtx *ctx = nullptr;
      ITarnPipe2 *end = nullptr, *pubEnd = nullptr;
      char path[TARN_PATH_SIZE] = "", pubPath[TARN_PATH_SIZE] = "";
      /* Only this subscriber's publisher side runs while it waits. */
      static void Pump(void *data)
      {
         Sub *s = (Sub *)data;
         (void)TarnCnx_Drain(s->pubDb, s->pubPath);
      }
   };
   TarnDb *pubDb = nullptr;
   TarnCtx *pubCtx = nullptr;
   Sub subs[2];

   void SetUp() override
   {
      Log_SetQuietWarnings(TRUE);
      ASSERT_EQ(Tarn_AllocDb(&pubDb), 0);
      tarnctxtest::DeclareSchema(pubDb);
      ASSERT_EQ(Tarn_AllocCtx(pubDb, &pubCtx), 0);
      for (Sub &s : subs) {
         s.pubDb = pubDb;
         ASSERT_EQ(Tarn_AllocDb(&s.db), 0);
         ASSERT_EQ(Tarn_AllocCtx(s.db, &s.ctx), 0);
         TarnWire_AllocMemPipePair(&s.end, &s.pubEnd);
         TarnWire_MemPipeSetPump(s.end, Sub::Pump, &s);
         ASSERT_EQ(TarnCnx_AddOnPipe2(pubDb, TARN_CNX_PUB, s.pubEnd, NULL, NULL, 0, s.pubPath), 0);
         ASSERT_EQ(TarnCnx_AddOnPipe2(s.db, TARN_CNX_SUB, s.end, NULL, NULL, 0, s.path), 0);
      }
   }
   void TearDown() override
   {
      for (Sub &s : subs) {
         (void)Tarn_RemoveConnection(s.db, NULL);
      }
      (void)Tarn_RemoveConnection(pubDb, NULL);
      for (Sub &s : subs) {
         s.end->Release(s.end);
         s.pubEnd->Release(s.pubEnd);
         Tarn_FreeCtx(s.ctx);
         Tarn_ReleaseDb(s.db);
      }
      Tarn_FreeCtx(pubCtx);
      Tarn_ReleaseDb(pubDb);
      Log_SetQuietWarnings(FALSE);
   }
   void Mount(Sub &s, const char *path) { ASSERT_EQ(TarnCnx_Subscribe(s.db, s.path, path, path), 0); }
   /* Delivers every pending push. */
   void Sync()
   {
      for (Sub &s : subs) {
         (void)TarnCnx_Drain(pubDb, s.pubPath);
         (void)TarnCnx_Drain(s.db, s.path);
      }
   }
   static std::string Get(TarnCtx *ctx, const char *path)
   {
      char buf[256];
      return Tarn_Get(ctx, path, buf, sizeof buf) >= 0 ? buf : "<none>";
   }
};

/* Reads /a/i/ and writes it plus one in one transaction. */
TarnRet
Increment(TarnCtx *ctx)
{
   int32_t v = -1;
   EXPECT_EQ(Tarn_BeginTransaction(ctx), 0);
   EXPECT_EQ(Tarn_GetInt(ctx, "/a/i/", &v), 0);
   EXPECT_EQ(Tarn_SetInt(ctx, "/a/i/", v + 1), 0);
   return Tarn_EndTransaction(ctx, TRUE);
}

/*
 * Both subscribers have read /a/i/ = 0; the first write wins, the second,
 * based on the value the first replaced, is refused at the publisher and
 * succeeds once the writer has seen the new value.
 */
TEST_F(TwoWriters, WriteBasedOnAReplacedValueIsRefused)
{
   struct Case {
      const char *name;
      TarnRet (*write)(TarnCtx *);
      const char *logged;
      const char *after;   /* the publisher's value once the second writer retried */
   } cases[] = {
      { "test-and-set", Increment, "[Tarn_Set] Stale data for path: /a/i/ (current value '1' -> new value '1') [2->2]", "2" },
      { "set", [](TarnCtx *c) { return Tarn_Set(c, "/a/i/", "7"); },
        "[Tarn_Set] Stale data for path: /a/i/ (current value '1' -> new value '7') [2->2]", "7" },
      { "unset", [](TarnCtx *c) { return Tarn_Unset(c, "/a/i/"); },
        "[Tarn_Unset] Stale data for path: /a/i/ (current value '1') [2->2]", "0" },
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.name);
      TearDown();
      SetUp();
      ASSERT_EQ(Tarn_SetInt(pubCtx, "/a/i/", 0), 0);
      Mount(subs[0], "/a/");
      Mount(subs[1], "/a/");

      ASSERT_EQ(Increment(subs[0].ctx), 0);
      EXPECT_EQ(Get(pubCtx, "/a/i/"), "1");
      Log_SetQuietWarnings(FALSE);
      testing::internal::CaptureStderr();
      EXPECT_EQ(k.write(subs[1].ctx), TARN_E_STALE);
      std::string logged = testing::internal::GetCapturedStderr();
      Log_SetQuietWarnings(TRUE);
      EXPECT_NE(logged.find(k.logged), std::string::npos) << logged;
      EXPECT_EQ(Get(pubCtx, "/a/i/"), "1");
      Sync();
      EXPECT_EQ(Get(subs[1].ctx, "/a/i/"), "1");
      ASSERT_EQ(k.write(subs[1].ctx), 0);
      Sync();
      EXPECT_EQ(Get(pubCtx, "/a/i/"), k.after);
      EXPECT_EQ(Get(subs[0].ctx, "/a/i/"), k.after);
   }
}

#if !QARSEN_WEB
/*
 * An asynchronous test-and-set keeps the number it read, so it is refused
 * alike; issued without completion data, its failure is logged.
 */
TEST_F(TwoWriters, AsyncTestAndSetBasedOnAReplacedValueIsRefused)
{
   ASSERT_EQ(Tarn_SetInt(pubCtx, "/a/i/", 0), 0);
   Mount(subs[0], "/a/");
   Mount(subs[1], "/a/");
   ASSERT_EQ(Increment(subs[0].ctx), 0);

   /* The refusal reaches the writer although the winning value arrives with it. */
   AfterSeen seen;
   TarnCtx *w;
   ASSERT_EQ(Tarn_AllocCtx(subs[1].db, &w), 0);
   ASSERT_EQ(Tarn_SetCtxParam(w, TARN_P_CALLBACK_CTX, (uintptr_t)&seen), 0);
   ASSERT_EQ(Tarn_SetCtxParam(w, TARN_P_AFTER_CALLBACK_FN, (uintptr_t)RecordAfter), 0);
   ASSERT_EQ(Tarn_RegisterAfterCallback(w, "/a/", TARN_CB_RECURSIVE, NULL), 0);
   int token = 0;
   int32_t v = -1;
   ASSERT_EQ(Tarn_BeginTransaction(w), 0);
   ASSERT_EQ(Tarn_GetInt(w, "/a/i/", &v), 0);
   ASSERT_EQ(Tarn_SetInt(w, "/a/i/", v + 1), 0);
   Log_SetQuietWarnings(FALSE);
   testing::internal::CaptureStderr();
   ASSERT_EQ(Tarn_EndTransactionAsync(w, TRUE, &token), 0);
   Sync();
   std::string logged = testing::internal::GetCapturedStderr();
   Log_SetQuietWarnings(TRUE);
   (void)Tarn_ProcessCallbacks(w);
   EXPECT_NE(logged.find("[Tarn_Set] Stale data for path: /a/i/"), std::string::npos) << logged;
   EXPECT_EQ(seen.data, &token);
   EXPECT_EQ(seen.result, -20);
   EXPECT_EQ(Get(pubCtx, "/a/i/"), "1");
   EXPECT_EQ(Get(w, "/a/i/"), "1");
   Tarn_FreeCtx(w);

   /* Without completion data the refusal is logged. */
   ASSERT_EQ(Tarn_BeginTransaction(subs[1].ctx), 0);
   ASSERT_EQ(Tarn_SetInt(subs[1].ctx, "/a/i/", 5), 0);
   ASSERT_EQ(Increment(subs[0].ctx), 0);
   Log_SetQuietWarnings(FALSE);
   testing::internal::CaptureStderr();
   ASSERT_EQ(Tarn_EndTransactionAsync(subs[1].ctx, TRUE, NULL), 0);
   Sync();
   logged = testing::internal::GetCapturedStderr();
   Log_SetQuietWarnings(TRUE);
   EXPECT_NE(logged.find("Unhandled async transaction failure. -20"), std::string::npos) << logged;
   EXPECT_EQ(Get(pubCtx, "/a/i/"), "2");
}
#endif

/* Every record the publisher holds, with its number and whether it is set. */
std::map<std::string, std::pair<TarnSeq, Bool>>
Records(TarnDb *db, const char *path)
{
   std::map<std::string, std::pair<TarnSeq, Bool>> out;
   (void)TarnDbEnumSubtree(db, path, FALSE, [](void *data, const char *, const char *p, void *entry) {
      const TarnTuple *t = (const TarnTuple *)entry;
      (*(std::map<std::string, std::pair<TarnSeq, Bool>> *)data)[p] = { t->seq, t->isSet };
      return (TarnRet)TARN_S_OK;
   }, &out);
   return out;
}

/*
 * The copy a mount receives carries the publisher's numbers, also of
 * values kept only as unset (plain unsets, the branch of a choice not
 * taken), so writes based on it are accepted.
 */
TEST_F(TwoWriters, MountedCopyCarriesThePublishersNumbers)
{
   for (const char *v : { "1", "2", "3" }) {
      ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", v), 0);
   }
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/e/", "x"), 0);
   ASSERT_EQ(Tarn_Unset(pubCtx, "/a/e/"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/arr/#1/name/", "n"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/arr/#1/name/", "m"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/", "x"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/x/v/", "old"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/", "y"), 0);
   Sub &s = subs[0];
   for (const char *p : { "/a/", "/arr/", "/sel/" }) {
      Mount(s, p);
      auto pub = Records(pubDb, p), sub = Records(s.db, p);
      ASSERT_FALSE(pub.empty()) << p;
      for (const auto &kv : pub) {
         EXPECT_EQ(sub.count(kv.first), 1u) << kv.first;
         EXPECT_EQ(sub[kv.first], kv.second) << kv.first;
      }
   }
   EXPECT_EQ(Records(s.db, "/a/e/")["/a/e/"].first, 2u);

   EXPECT_EQ(Tarn_Set(s.ctx, "/a/s/", "4"), 0);
   EXPECT_EQ(Tarn_Set(s.ctx, "/a/e/", "y"), 0);
   EXPECT_EQ(Tarn_Set(s.ctx, "/arr/#1/name/", "o"), 0);
   ASSERT_EQ(Tarn_BeginTransaction(s.ctx), 0);
   ASSERT_EQ(Tarn_Set(s.ctx, "/sel/", "x"), 0);
   ASSERT_EQ(Tarn_Set(s.ctx, "/sel/x/v/", "new"), 0);
   EXPECT_EQ(Tarn_EndTransaction(s.ctx, TRUE), 0);
   EXPECT_EQ(Get(pubCtx, "/a/s/"), "4");
   EXPECT_EQ(Get(pubCtx, "/a/e/"), "y");
   EXPECT_EQ(Get(pubCtx, "/arr/#1/name/"), "o");
   EXPECT_EQ(Get(pubCtx, "/sel/x/v/"), "new");
}

/* Schema the publisher adds after the mount goes out before the values that need it. */
TEST_F(CnxFixture, SchemaAddedAfterTheMountFollows)
{
   Connect();
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/a/", "/a/"), 0);
   tarnctxtest::Decl(pubDb, "/a/late/", TARN_TYPE_NONE);
   tarnctxtest::Decl(pubDb, "/a/late/v/", TARN_TYPE_INT);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/late/v/", "7"), 0);
   (void)TarnCnx_Drain(pubDb, pubPath);
   (void)TarnCnx_Drain(subDb, subPath);
   int32_t v = 0;
   EXPECT_EQ(Tarn_GetInt(subCtx, "/a/late/v/", &v), 0);
   EXPECT_EQ(v, 7);
   TarnSchemaInfo si;
   ASSERT_EQ(Tarn_GetSchema(subDb, "/a/late/v/", &si), 0);
   EXPECT_EQ(si.dataType, TARN_TYPE_INT);
   Tarn_FreeSchemaInfoMembers(subDb, &si);
   /* Outside every served path a schema change is not sent. */
   tarnctxtest::Decl(pubDb, "/other/", TARN_TYPE_NONE);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "z"), 0);
   (void)TarnCnx_Drain(pubDb, pubPath);
   (void)TarnCnx_Drain(subDb, subPath);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "z");
   EXPECT_EQ(Tarn_GetSchema(subDb, "/other/", &si), TARN_E_NOT_FOUND);
}

/* A server that refuses the version offered: the web module tries 1.2 once more. */
struct OldServer {
   ITarnPipe2 *end;
   std::vector<TarnPipeVersion> offers;
   static void Pump(void *data)
   {
      OldServer *s = (OldServer *)data;
      TarnWireSection sect;
      if ((s->end->GetState(s->end) & TARN_PIPE_READ_READY) == 0 ||
          TarnWire_RecvSection(s->end, TARN_SECT_VERSION, &sect) != 0) {
         return;
      }
      s->offers.push_back(sect.version);
      (void)TarnWire_SendVersion(s->end);
      (void)TarnWire_SendStatus(s->end, sect.version.minor == 2 ? 0 : TARN_E_PIPE_BAD_VERSION);
      (void)s->end->FlushWait(s->end, 0);
   }
};

TEST(CnxVersion, RefusedOfferEndsOrFallsBack)
{
   Log_SetQuietWarnings(TRUE);
   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDb(&db), 0);
   ITarnPipe2 *mine, *theirs;
   TarnWire_AllocMemPipePair(&mine, &theirs);
   OldServer server{ theirs, {} };
   TarnWire_MemPipeSetPump(mine, OldServer::Pump, &server);
   char path[TARN_PATH_SIZE];
   TarnRet r = TarnCnx_AddOnPipe2(db, TARN_CNX_SUB, mine, NULL, NULL, 0, path);
#if QARSEN_WEB
   EXPECT_EQ(r, 0);
   ASSERT_EQ(server.offers.size(), 2u);
   EXPECT_EQ(server.offers[1].minor, 2u);
#else
   EXPECT_EQ(r, TARN_E_PIPE_BAD_VERSION);
   ASSERT_EQ(server.offers.size(), 1u);
#endif
   EXPECT_EQ(server.offers[0].major, 1u);
   EXPECT_EQ(server.offers[0].minor, 3u);
   (void)Tarn_RemoveConnection(db, NULL);
   mine->Release(mine);
   theirs->Release(theirs);
   Tarn_ReleaseDb(db);
   Log_SetQuietWarnings(FALSE);
}

/* The waits of a test with an offer made without waiting: the publisher reads, then the subscriber. */
void
WaitPumpBoth(int32_t *remaining)
{
   (void)TarnCnx_Drain(gWaitFixture->pubDb, gWaitFixture->pubPath);
   WaitPump(remaining);
}

/*
 * A version offer made without waiting: the set-up returns before the
 * publisher has read it, a mount request posted meanwhile runs once the
 * answer is in, and a refused offer ends the connection with lastError.
 */
TEST_F(CnxFixture, OfferWithoutWaitingMountsOnceAnswered)
{
   ASSERT_EQ(TarnCnx_AddOnPipe2(subDb, TARN_CNX_SUB, subEnd, NULL, NULL, TARN_CNX_FLAG_ASYNC_VERSION,
                                subPath), 0);
   EXPECT_EQ(pumps, 0) << "the set-up waited for the publisher's answer";
   gWaitFixture = this;
   ASSERT_EQ(Tarn_SetCtxParam(subCtx, TARN_P_WAIT_CB_FN, (uintptr_t)WaitPumpBoth), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/a/s/", "m"), 0);
   ASSERT_EQ(Tarn_Mount(subCtx, subPath, "/a/", "/a/", 1000), 0);
   EXPECT_EQ(Get(subCtx, "/a/s/"), "m");

   TarnDb *db;
   ASSERT_EQ(Tarn_AllocDb(&db), 0);
   ITarnPipe2 *mine, *theirs;
   TarnWire_AllocMemPipePair(&mine, &theirs);
   OldServer server{ theirs, {} };
   char path[TARN_PATH_SIZE];
   ASSERT_EQ(TarnCnx_AddOnPipe2(db, TARN_CNX_SUB, mine, NULL, NULL, TARN_CNX_FLAG_ASYNC_VERSION, path), 0);
   OldServer::Pump(&server);
   ASSERT_EQ(server.offers.size(), 1u);
   (void)TarnCnx_Drain(db, path);
   TarnCtx *ctx;
   ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
   int32_t last = 0;
   EXPECT_EQ(Tarn_GetInt(ctx, (std::string(path) + "lastError/").c_str(), &last), 0);
   EXPECT_EQ(last, TARN_E_PIPE_BAD_VERSION);
   Tarn_FreeCtx(ctx);
   (void)Tarn_RemoveConnection(db, NULL);
   mine->Release(mine);
   theirs->Release(theirs);
   Tarn_ReleaseDb(db);
}

/*
 * Serving a subtree: the ordered pass over the values must send what the
 * node walk sends, byte for byte, including where it hands over to the walk.
 */
struct ServeWalk : ::testing::Test {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;

   static void Decl(TarnDb *d, const char *path, TarnDataType type, uint32_t flags,
                    const char *def = NULL)
   {
      TarnSchemaInfo si;
      memset(&si, 0, sizeof si);
      si.flags = flags;
      si.dataType = type;
      si.defaultValue = const_cast<char *>(def);
      ASSERT_GE(Tarn_AddSchema(d, path, &si), 0) << path;
   }
   void SetUp() override
   {
      Log_SetQuietWarnings(TRUE);
      ASSERT_EQ(Tarn_AllocDb(&db), 0);
      tarnctxtest::DeclareSchema(db);
      const uint32_t all = TARN_PROT_READ | TARN_PROT_SET | TARN_PROT_UNSET;
      Decl(db, "/t/", TARN_TYPE_NONE, all);
      /* "b-c/" sorts before "b/": the walk's order is the byte order of whole paths. */
      Decl(db, "/t/b/", TARN_TYPE_STR, all);
      Decl(db, "/t/b-c/", TARN_TYPE_STR, all);
      Decl(db, "/t/hid/", TARN_TYPE_STR, TARN_PROT_SET);
      Decl(db, "/t/arr/", TARN_TYPE_NONE, all);
      /* Elements with a value type: one without its own value reads as the default. */
      Decl(db, "/t/arr/#/", TARN_TYPE_STR, all, "dflt");
      Decl(db, "/t/arr/#/name/", TARN_TYPE_STR, all);
      Decl(db, "/t/arr/#/hid/", TARN_TYPE_STR, TARN_PROT_SET);
      /* As long as "name", and no peer's to read: a path of the same shape but another entry. */
      Decl(db, "/t/arr/#/secr/", TARN_TYPE_STR, TARN_PROT_SET);
      Decl(db, "/t/arr/#/sub/", TARN_TYPE_NONE, all);
      Decl(db, "/t/arr/#/sub/#/", TARN_TYPE_NONE, all);
      Decl(db, "/t/arr/#/sub/#/v/", TARN_TYPE_STR, all);
      ASSERT_EQ(Tarn_AllocCtx(db, &ctx), 0);
      struct { const char *path, *value; } sets[] = {
         { "/t/b/", "b" }, { "/t/b-c/", "bc" }, { "/t/hid/", "h" },
         { "/t/arr/#1/name/", "one" },
         { "/t/arr/#2/", "own" }, { "/t/arr/#2/name/", "two" },
         /* Set only below a field the peer may not read: the element still goes out. */
         { "/t/arr/#3/hid/", "x" },
         { "/t/arr/#4/sub/#1/v/", "deep" }, { "/t/arr/#4/sub/#2/v/", "deeper" },
         { "/t/arr/#5/name/", "gone" },
         { "/t/arr/#6/name/", "six" }, { "/t/arr/#6/secr/", "s6" }, { "/t/arr/#7/secr/", "s7" },
         { "/arr/#1/name/", "n1" }, { "/arr/#2/n/", "7" },
         { "/a/s/", "s" }, { "/a/x/", "/arr/#1/" }, { "/sel/", "x" }, { "/sel/x/v/", "v" },
         /* Local elements: the peer (id "2") sees its own, with the id taken out. */
         { "/loc/##2_4/cmd/", "ls" }, { "/loc/##3_1/cmd/", "rm" },
      };
      for (const auto &e : sets) {
         ASSERT_EQ(Tarn_Set(ctx, e.path, e.value), 0) << e.path;
      }
      /* Records kept for their numbers: a whole element's only value, a plain field. */
      ASSERT_EQ(Tarn_Unset(ctx, "/t/arr/#5/name/"), 0);
      ASSERT_EQ(Tarn_Unset(ctx, "/t/b/"), 0);
      ASSERT_EQ(Tarn_Set(ctx, "/t/arr/#2/name/", "two again"), 0);
   }
   void TearDown() override
   {
      Tarn_FreeCtx(ctx);
      Tarn_ReleaseDb(db);
      Log_SetQuietWarnings(FALSE);
   }
   /* The tokens of the TUPLES section sent for path. */
   std::vector<std::string> Sent(const char *path, Bool nodeWalk)
   {
      ITarnPipe2 *a, *b;
      TarnWire_AllocMemPipePair(&a, &b);
      std::vector<std::string> tokens;
      TarnRet r = TarnCnxSendServedTuples(ctx, "2", path, a, nodeWalk);
      tokens.push_back("ret " + std::to_string(r));
      if (r >= 0 && a->FlushWait(a, 0) >= 0) {
         char buf[512];
         while ((r = b->ReadStr(b, buf, sizeof buf)) >= 0) {
            tokens.push_back(buf);
            if (r == 1) {
               break;
            }
         }
      }
      a->Release(a);
      b->Release(b);
      return tokens;
   }
};

TEST_F(ServeWalk, OrderedPassSendsWhatTheNodeWalkSends)
{
   /* Plain subtrees, elements and nested arrays; then a cross reference and a choice. */
   for (const char *path : { "/t/", "/t/arr/", "/t/arr/#2/", "/t/arr/#3/", "/t/arr/#5/", "/t/b/",
                             "/arr/", "/a/", "/sel/", "/loc/" }) {
      std::vector<std::string> walk = Sent(path, TRUE);
      EXPECT_GT(walk.size(), 4u) << path;
      EXPECT_EQ(Sent(path, FALSE), walk) << path;
   }
   /* A served path holding the peer's own local index: both answer alike, whatever the walk makes of it. */
   EXPECT_EQ(Sent("/loc/##2_4/", FALSE), Sent("/loc/##2_4/", TRUE));
   std::vector<std::string> t = Sent("/t/", FALSE);
   std::string all;
   for (const std::string &s : t) {
      all += s + "|";
   }
   /*
    * The hidden field stays here, its element goes out (read as the default);
    * #5 only as the record of its field (entry paths are prefix-compressed).
    */
   EXPECT_EQ(all.find("|h|"), std::string::npos) << all;
   EXPECT_EQ(all.find("|s6|"), std::string::npos) << all;
   EXPECT_NE(all.find("|six|"), std::string::npos) << all;
   EXPECT_NE(all.find("|3/|0|dflt|"), std::string::npos) << all;
   EXPECT_EQ(all.find("|5/|"), std::string::npos) << all;
   EXPECT_NE(all.find("|arr/#5/name/|2||"), std::string::npos) << all;
}

/*
 * The fuzz target's inputs: sessions made by the section writers and one
 * recorded from a real publisher, then mutations that break, repeat and
 * move tokens and messages.
 */
TEST(CnxFuzz, SeededPeerMutations)
{
   std::mt19937 rng(0xc0c0);
   for (const auto &seed : TarnCnxFuzzSeeds()) {
      TarnCnxFuzzOne((const uint8_t *)seed.second.data(), seed.second.size());
      for (int i = 0; i < 40; i++) {
         std::string m = seed.second;
         int edits = 1 + (int)(rng() % 4);
         for (int e = 0; e < edits; e++) {
            size_t pos = 1 + rng() % (m.size() - 1);
            switch (rng() % 5) {
            case 0: m[pos] = (char)rng(); break;
            case 1: m.insert(pos, 1, std::string("\0\xff/#.\n1", 8)[rng() % 8]); break;
            case 2: if (m.size() > 2) m.erase(pos, 1 + rng() % 4); break;
            case 3: m.insert(pos, m.substr(pos, rng() % 24)); break;
            default: m[pos] = (char)('0' + rng() % 10); break;
            }
         }
         TarnCnxFuzzOne((const uint8_t *)m.data(), m.size());
      }
   }
}

/*
 * The process's databases, put back after every input, serve each input as
 * databases made for it alone do: the same words on the wire, input after
 * input, whatever the inputs before it did.
 */
TEST(CnxFuzz, ReusedDatabasesActAsFreshOnes)
{
   std::mt19937 rng(0x5eed);
   for (const auto &seed : TarnCnxFuzzSeeds()) {
      for (int i = 0; i < 12; i++) {
         std::string m = seed.second;
         for (int e = 1 + (int)(rng() % 3); e > 0; e--) {
            size_t pos = 1 + rng() % (m.size() - 1);
            if (rng() % 2 == 0) {
               m[pos] = (char)('0' + rng() % 10);
            } else {
               m.erase(pos, 1 + rng() % 4);
            }
         }
         std::vector<cnxfuzz::Message> reused, fresh;
         TarnCnxFuzzOne((const uint8_t *)m.data(), m.size(), &reused);
         TarnCnxFuzzOne((const uint8_t *)m.data(), m.size(), &fresh, true);
         ASSERT_EQ(fresh, reused) << seed.first << " mutation " << i;
      }
   }
}

} // namespace

namespace {

/*
 * The road of a command through a mount: the subscriber takes an element of
 * a local array, the publisher answers and releases its side in one commit,
 * and the subscriber still sees the answer.  Then the subscriber removes
 * its copy itself; the publisher takes the removal of a peer's own element
 * whole, the field only it may write (as a command's status is) included,
 * whether it has let its side go already or not.
 */
TEST_F(CnxFixture, AnswerAndReleaseOfALocalElementReachTheSubscriber)
{
   Connect();
   tarnctxtest::DeclareSchema(subDb);
   ASSERT_EQ(Tarn_SetSchemaFlags(pubDb, "/loc/##/user/", TARN_PROT_READ), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/loc/", "/loc/"), 0);
   char idx[TARN_PATH_SIZE];
   ASSERT_EQ(Tarn_NewArrayIndex(subCtx, "/loc/##/", idx), 0);
   std::string e = idx;
   ASSERT_EQ(Tarn_Set(subCtx, (e + "cmd/").c_str(), "ask"), 0);
   std::string id = std::string(pubPath).substr(strlen("/db/connection/#"));
   id.back() = '_';
   std::string theirs = "/loc/##" + id + e.substr(strlen("/loc/##"));
   ASSERT_EQ(Get(pubCtx, (theirs + "cmd/").c_str()), "ask");
   ASSERT_EQ(Tarn_BeginTransaction(pubCtx), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, (theirs + "user/").c_str(), "answered"), 0);
   ASSERT_EQ(Tarn_LocalArrayUnset(pubCtx, theirs.c_str(), FALSE), 0);
   ASSERT_EQ(Tarn_EndTransaction(pubCtx, TRUE), 0);
   EXPECT_EQ(Tarn_IsSet(pubCtx, (theirs + "cmd/").c_str()), TARN_S_FALSE);
   EXPECT_EQ(Tarn_IsSet(pubCtx, theirs.c_str()), TARN_S_FALSE);
   for (int i = 0; i < 3; i++) {
      (void)TarnCnx_Drain(pubDb, pubPath);
      (void)TarnCnx_Drain(subDb, subPath);
   }
   EXPECT_EQ(Get(subCtx, (e + "user/").c_str()), "answered");
   EXPECT_EQ(Get(subCtx, (e + "cmd/").c_str()), "ask");

   EXPECT_EQ(Tarn_LocalArrayUnset(subCtx, e.c_str(), TRUE), 0);
   EXPECT_EQ(Tarn_IsSet(subCtx, e.c_str()), TARN_S_FALSE);
   EXPECT_EQ(Tarn_IsSet(subCtx, (e + "user/").c_str()), TARN_S_FALSE);

   ASSERT_EQ(Tarn_NewArrayIndex(subCtx, "/loc/##/", idx), 0);
   std::string e2 = idx;
   ASSERT_EQ(Tarn_Set(subCtx, (e2 + "cmd/").c_str(), "again"), 0);
   std::string theirs2 = "/loc/##" + id + e2.substr(strlen("/loc/##"));
   ASSERT_EQ(Tarn_Set(pubCtx, (theirs2 + "user/").c_str(), "kept"), 0);
   for (int i = 0; i < 3; i++) {
      (void)TarnCnx_Drain(pubDb, pubPath);
      (void)TarnCnx_Drain(subDb, subPath);
   }
   ASSERT_EQ(Get(subCtx, (e2 + "user/").c_str()), "kept");
   EXPECT_EQ(Tarn_LocalArrayUnset(subCtx, e2.c_str(), TRUE), 0);
   EXPECT_EQ(Tarn_IsSet(subCtx, e2.c_str()), TARN_S_FALSE);
   EXPECT_EQ(Tarn_IsSet(pubCtx, theirs2.c_str()), TARN_S_FALSE);
   /* Fields the peer may not write stay refused outside such a removal. */
   ASSERT_EQ(Tarn_NewArrayIndex(subCtx, "/loc/##/", idx), 0);
   EXPECT_EQ(Tarn_Set(subCtx, (std::string(idx) + "user/").c_str(), "mine"), TARN_E_PERMISSION);
}

/*
 * A peer that removes a subtree also sends the records it keeps of values a
 * change of choice removed (here /sel/x/v/ after /sel/ went from x to y);
 * the publisher has nothing to remove there and takes the rest.
 */
TEST_F(CnxFixture, PeerUnsetOverABranchNotTakenIsApplied)
{
   Connect();
   tarnctxtest::DeclareSchema(subDb);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/", "x"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/x/v/", "1"), 0);
   ASSERT_EQ(TarnCnx_Subscribe(subDb, subPath, "/sel/", "/sel/"), 0);
   ASSERT_EQ(Tarn_BeginTransaction(pubCtx), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/", "y"), 0);
   ASSERT_EQ(Tarn_Set(pubCtx, "/sel/y/w/", "2"), 0);
   ASSERT_EQ(Tarn_EndTransaction(pubCtx, TRUE), 0);
   for (int i = 0; i < 3; i++) {
      (void)TarnCnx_Drain(pubDb, pubPath);
      (void)TarnCnx_Drain(subDb, subPath);
   }
   ASSERT_EQ(Get(subCtx, "/sel/y/w/"), "2");
   EXPECT_EQ(Tarn_Unset(subCtx, "/sel/"), 0);
   EXPECT_EQ(Tarn_IsSet(pubCtx, "/sel/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_IsSet(pubCtx, "/sel/y/w/"), TARN_S_FALSE);
}


}  // namespace

namespace {

/* A peer may hold only so many elements it made; one that goes makes room again. */
TEST(CnxPeerElements, BoundedAndFreedWhenTheyGo)
{
   Log_SetQuietWarnings(TRUE);
   struct Pair {
      TarnDb *pubDb = nullptr, *subDb = nullptr;
      char pubPath[TARN_PATH_SIZE] = "", subPath[TARN_PATH_SIZE] = "";
   } p;
   ASSERT_EQ(Tarn_AllocDb(&p.pubDb), 0);
   ASSERT_EQ(Tarn_AllocDb(&p.subDb), 0);
   tarnctxtest::DeclareSchema(p.pubDb);
   tarnctxtest::DeclareSchema(p.subDb);
   TarnCnxPeerLimits limits = { 0, 0, 3 };
   Tarn_SetPeerLimits(p.pubDb, &limits);
   ITarnPipe2 *subEnd = nullptr, *pubEnd = nullptr;
   TarnWire_AllocMemPipePair(&subEnd, &pubEnd);
   TarnWire_MemPipeSetPump(subEnd, [](void *data) {
      Pair *q = (Pair *)data;
      (void)TarnCnx_Drain(q->pubDb, q->pubPath);
   }, &p);
   ASSERT_EQ(TarnCnx_AddOnPipe2(p.pubDb, TARN_CNX_PUB, pubEnd, NULL, NULL, 0, p.pubPath), 0);
   ASSERT_EQ(TarnCnx_AddOnPipe2(p.subDb, TARN_CNX_SUB, subEnd, NULL, NULL, 0, p.subPath), 0);
   ASSERT_EQ(TarnCnx_Subscribe(p.subDb, p.subPath, "/loc/", "/loc/"), 0);
   TarnCtx *sub = nullptr, *pub = nullptr;
   ASSERT_EQ(Tarn_AllocCtx(p.subDb, &sub), 0);
   ASSERT_EQ(Tarn_AllocCtx(p.pubDb, &pub), 0);
   auto post = [&](std::string *elem) {
      char idx[TARN_PATH_SIZE];
      EXPECT_EQ(Tarn_NewArrayIndex(sub, "/loc/##/", idx), 0);
      *elem = idx;
      return Tarn_Set(sub, (*elem + "cmd/").c_str(), "ask");
   };
   std::string e[4];
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(post(&e[i]), 0) << i;
   }
   EXPECT_EQ(post(&e[3]), TARN_E_NO_MEMORY);
   /* The publisher lets one go (as it answers a command): room for the next. */
   std::string id = std::string(p.pubPath).substr(strlen("/db/connection/#"));
   id.back() = '_';
   std::string theirs = "/loc/##" + id + e[0].substr(strlen("/loc/##"));
   ASSERT_EQ(Tarn_LocalArrayUnset(pub, theirs.c_str(), FALSE), 0);
   EXPECT_EQ(post(&e[3]), 0);
   /* Writes into an element the peer already holds are not new elements. */
   EXPECT_EQ(Tarn_Set(sub, (e[1] + "user/").c_str(), "again"), 0);

   Tarn_FreeCtx(sub);
   Tarn_FreeCtx(pub);
   (void)Tarn_RemoveConnection(p.subDb, NULL);
   (void)Tarn_RemoveConnection(p.pubDb, NULL);
   subEnd->Release(subEnd);
   pubEnd->Release(pubEnd);
   Tarn_ReleaseDb(p.pubDb);
   Tarn_ReleaseDb(p.subDb);
   Log_SetQuietWarnings(FALSE);
}

}  // namespace

namespace {

/* What a writer sends, as one message of tokens. */
cnxfuzz::Message
Said(const std::function<void(ITarnPipe2 *)> &send)
{
   ITarnPipe2 *a, *b;
   TarnWire_AllocMemPipePair(&a, &b);
   send(a);
   (void)a->FlushWait(a, 0);
   cnxfuzz::Message m = cnxfuzz::TakeAll(b);
   a->Release(a);
   b->Release(b);
   return m;
}

/*
 * A publisher played by hand ends a mount (END of its path) while it
 * answers the SUBSCRIBE, or later: the mount goes whole, its records and
 * its subscription alike, and whatever ends the answer the subscribe does
 * not leave a mount it no longer holds.  Once the connection is removed no
 * subscription refers to it.
 */
TEST(CnxEndFromPublisher, EndsTheMountWholeDuringOrAfterTheAnswer)
{
   using cnxfuzz::Message;
   const Message publish = Said([](ITarnPipe2 *p) { TarnWire_SendPublish(p); });
   const Message refused = Said([](ITarnPipe2 *p) { TarnWire_SendStatus(p, TARN_E_NOT_FOUND); });
   const Message endA = Said([](ITarnPipe2 *p) { TarnWire_SendPaths(p, "END", { "/a/" }); });
   const Message endB = Said([](ITarnPipe2 *p) { TarnWire_SendPaths(p, "END", { "/b/" }); });
   struct Case {
      const char *name, *local;
      std::vector<Message> answer, later;
      TarnRet subscribed;   /* 1: below 0, whatever the failure */
      bool mountedAfter;
   } cases[] = {
      { "end-then-refusal", "/a/", { endA, refused }, {}, TARN_E_NOT_FOUND, false },
      { "end-then-nothing", "/a/", { endA }, {}, 1, false },
      { "end-then-publish", "/a/", { endA, publish }, {}, TARN_E_SUB, false },
      { "end-elsewhere-mounted", "/m/", { endA, publish }, {}, TARN_E_SUB, false },
      { "refusal", "/a/", { refused }, {}, TARN_E_NOT_FOUND, false },
      { "other-end-then-publish", "/a/", { endB, publish }, {}, 0, true },
      { "end-after-mount", "/a/", { publish }, { endA }, 0, false },
      { "end-after-mount-elsewhere", "/m/", { publish }, { endA }, 0, false },
      { "other-end-after-mount", "/a/", { publish }, { endB }, 0, true },
   };
   Log_SetQuietWarnings(TRUE);
   for (const Case &k : cases) {
      SCOPED_TRACE(k.name);
      TarnDb *db = nullptr;
      ASSERT_EQ(Tarn_AllocDb(&db), 0);
      ITarnPipe2 *subEnd, *peerEnd;
      TarnWire_AllocMemPipePair(&subEnd, &peerEnd);
      std::vector<Message> script = { Said([](ITarnPipe2 *p) {
         TarnWire_SendVersion(p);
         TarnWire_SendStatus(p, TARN_S_OK);
      }) };
      script.insert(script.end(), k.answer.begin(), k.answer.end());
      cnxfuzz::Peer peer(subEnd, script);
      TarnWire_MemPipeSetPump(subEnd, cnxfuzz::Peer::Pump, &peer);
      char path[TARN_PATH_SIZE] = "", pub[TARN_PATH_SIZE];
      ASSERT_EQ(TarnCnx_AddOnPipe2(db, TARN_CNX_SUB, subEnd, NULL, NULL, 0, path), 0);
      TarnRet r = TarnCnx_Subscribe(db, path, "/a/", k.local);
      if (k.subscribed == 1) {
         EXPECT_LT(r, 0);
      } else {
         EXPECT_EQ(r, k.subscribed);
      }
      peer.msgs.insert(peer.msgs.end(), k.later.begin(), k.later.end());
      while (peer.Feed()) {
         (void)TarnCnx_Drain(db, path);
      }
      EXPECT_EQ(Tarn_GetPubConnection(db, k.local, pub), k.mountedAfter ? TARN_S_OK : TARN_S_FALSE);
      if (k.mountedAfter) {
         EXPECT_STREQ(pub, path);
      }
      EXPECT_EQ(Tarn_RemoveConnection(db, path), TARN_S_OK);
      EXPECT_EQ(Tarn_GetPubConnection(db, k.local, pub), TARN_S_FALSE);
      subEnd->Release(subEnd);
      peerEnd->Release(peerEnd);
      Tarn_ReleaseDb(db);
   }
   Log_SetQuietWarnings(FALSE);
}

/*
 * A publisher played by hand answers the first SUBSCRIBE of a list and then
 * goes, falls silent, or the wait for it is given up on: every mount of the
 * list fails, the answered one too (its copy gone, no subscription left),
 * the connection ends, and while the list waits another mount on the same
 * connection is refused as in progress.
 */
struct ListCut {
   static ListCut *current;
   ITarnPipe2 *subEnd = nullptr, *peerEnd = nullptr;
   TarnDb *db = nullptr;
   char path[TARN_PATH_SIZE] = "";
   std::vector<std::function<void()>> steps;   /* one per wait that finds nothing to read */
   size_t next = 0;
   bool cancelled = false;
   TarnRet nested = TARN_S_OK;
   TarnRet (*memWaitRecv)(ITarnPipe2 *, uint32_t) = nullptr;

   static void Pump(void *)
   {
      if (current->next < current->steps.size()) {
         current->steps[current->next++]();
      }
   }
   /* The memory pipe's wait, given up on once the step says so. */
   static TarnRet WaitRecv(ITarnPipe2 *p, uint32_t ms)
   {
      TarnRet r = current->memWaitRecv(p, ms);
      return r < 0 && current->cancelled ? TARN_E_CANCELLED : r;
   }
};
ListCut *ListCut::current;

TEST(CnxListCut, EveryMountOfTheListFailsAndTheConnectionEnds)
{
   const cnxfuzz::Message answerA = Said([](ITarnPipe2 *p) {
      TarnWire_SendTuples(p, "/a/", { { TARN_WIRE_ACTION_SET, "/a/s/", 1, "x" } });
      TarnWire_SendPublish(p);
   });
   enum Cut { GONE, SILENT, CANCELLED };
   const struct {
      const char *name;
      Cut cut;
      TarnRet failure, lastError;
   } cases[] = {
      { "connection lost", GONE, TARN_E_PIPE_BROKEN, TARN_E_PIPE_BROKEN },
      { "publisher silent", SILENT, TARN_E_TIMEOUT, TARN_E_PIPE_BROKEN },
      { "wait given up on", CANCELLED, TARN_E_CANCELLED, TARN_E_PIPE_BROKEN },
   };
   Log_SetQuietWarnings(TRUE);
   for (const auto &k : cases) {
      SCOPED_TRACE(k.name);
      ListCut lc;
      ListCut::current = &lc;
      ASSERT_EQ(Tarn_AllocDb(&lc.db), 0);
      tarnctxtest::DeclareSchema(lc.db);
      TarnWire_AllocMemPipePair(&lc.subEnd, &lc.peerEnd);
      lc.memWaitRecv = lc.subEnd->WaitRecv;
      lc.subEnd->WaitRecv = ListCut::WaitRecv;
      TarnWire_MemPipeSetPump(lc.subEnd, ListCut::Pump, nullptr);
      lc.steps.push_back([&lc] {
         TarnWire_MemPipeFeed(lc.subEnd, Said([](ITarnPipe2 *p) {
            TarnWire_SendVersion(p);
            TarnWire_SendStatus(p, TARN_S_OK);
         }));
      });
      lc.steps.push_back([&lc, &answerA] { TarnWire_MemPipeFeed(lc.subEnd, answerA); });
      lc.steps.push_back([&lc, &k] {
         lc.nested = TarnCnx_Subscribe(lc.db, lc.path, "/arr/", "/arr/");
         if (k.cut == GONE) {
            lc.peerEnd->Release(lc.peerEnd);
            lc.peerEnd = nullptr;
         }
         lc.cancelled = k.cut == CANCELLED;
      });
      ASSERT_EQ(TarnCnx_AddOnPipe2(lc.db, TARN_CNX_SUB, lc.subEnd, NULL, NULL, 0, lc.path), 0);
      std::vector<TarnRet> results;
      const std::vector<std::string> paths = { "/a/", "/sel/" };
      EXPECT_EQ(TarnCnx_SubscribeList(lc.db, lc.path, paths, paths, &results), k.failure);
      EXPECT_EQ(results, std::vector<TarnRet>(2, k.failure));
      EXPECT_EQ(lc.nested, TARN_E_IN_PROGRESS);
      TarnCtx *ctx = nullptr;
      ASSERT_EQ(Tarn_AllocCtx(lc.db, &ctx), 0);
      EXPECT_EQ(Tarn_IsSet(ctx, "/a/s/"), TARN_S_FALSE);
      int32_t lastError = 0;
      EXPECT_EQ(Tarn_GetInt(ctx, (std::string(lc.path) + "lastError/").c_str(), &lastError), 0);
      EXPECT_EQ(lastError, k.lastError);
      char pub[TARN_PATH_SIZE];
      for (const std::string &p : paths) {
         EXPECT_EQ(Tarn_GetPubConnection(lc.db, p.c_str(), pub), TARN_S_FALSE) << p;
      }
      Tarn_FreeCtx(ctx);
      EXPECT_EQ(Tarn_RemoveConnection(lc.db, lc.path), TARN_S_OK);
      lc.subEnd->Release(lc.subEnd);
      if (lc.peerEnd != nullptr) {
         lc.peerEnd->Release(lc.peerEnd);
      }
      Tarn_ReleaseDb(lc.db);
   }
   Log_SetQuietWarnings(FALSE);
}

}  // namespace

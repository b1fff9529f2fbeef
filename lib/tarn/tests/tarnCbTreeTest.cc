/*
 * Callback tree and the database records it works on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mempool/mempoolInt.h"
#include "tarn/tarnCbTreeInt.h"
#include "tarn/tarnInt.h"

namespace {

// Registers callbacks in a path-keyed tree, queues updates against it, and reads the outcome
// straight from the callback records. Register links an entry into a context's list and inserts
// the same entry into the tree; Queue then walks the tree for one update and leaves its marks in
// change, in the per-callback update tree and in the context's hasUpdates. The context list and
// the tree have to agree when TearDown runs, as it takes registrations out of the tree by walking
// each list. The plain TEST cases use pools of their own to check how records are built, matched
// and freed.
struct TarnCbTree : public ::testing::Test {
   MemPool mp;
   _TarnDb *db = NULL;
   std::vector<_TarnCtx *> ctxs;

   void SetUp() override
   {
      MemPool_InitOnStdHeap(&mp);
      db = TarnAllocDbData(&mp, NULL);
      ASSERT_NE(db, nullptr);
   }
   void TearDown() override
   {
      // Registrations leave the tree while the context's list still exists to name them, and the
      // database goes last because its callbacksH is the tree being emptied. Freeing a context
      // first would lose the list head needed here.
      for (_TarnCtx *c : ctxs) {
         TarnCbTreeRemoveCallbacks(db->callbacksH, &mp, c->cbListHeadH);
         TarnFreeCtxData(&mp, c);
      }
      TarnFreeDbData(&mp, db);
   }

   _TarnCtx *NewCtx()
   {
      _TarnCtx *c = TarnAllocCtxData(&mp, 0, "alice");
      EXPECT_NE(c, nullptr);
      ctxs.push_back(c);
      return c;
   }

   /* Registers a callback the way a context does: list entry plus tree node. */
   TarnCb *Register(_TarnCtx *ctx, const char *path, uint32_t flags)
   {
      // The callback record is reachable through the entry's cbH, so the returned pointer stays
      // usable for checks as long as the context keeps the entry.
      TarnCb *cb = TarnAllocCb(&mp, NULL, flags, FALSE);
      VmCallbackList *e = (VmCallbackList *)mp.Calloc(&mp, 1, sizeof *e);
      e->cbH = TARN_P2H(&mp, cb);
      e->pathH = TARN_P2H(&mp, TarnAllocStr(&mp, path));
      e->pathLength = (int32_t)strlen(path);
      // New entries go to the front of the list, so after two calls the second registration is the
      // head.
      e->nextH = ctx->cbListHeadH;
      ctx->cbListHeadH = TARN_P2H(&mp, e);
      EXPECT_TRUE(TarnCbTreeInsert(db->callbacksH, &mp, path, e, ctx));
      return cb;
   }

   // A NULL from means no committing context, so noCbFeedback excludes nobody. asyncData left at
   // NULL marks an update that carries no commit outcome of its own.
   TarnRet Queue(const char *path, const char *value, TarnSeq seq, _TarnCtx *from,
                 int32_t asyncResult = 0, void *asyncData = NULL)
   {
      TarnUpdate *u = TarnAllocUpdate(&mp, TARN_ACTION_SET, path, value, seq, asyncResult,
                                      asyncData);
      TarnRet ret = TarnCbQueueUpdate(db->callbacksH, &mp, u, TARN_P2H(&mp, from));
      // The update is freed before any check runs, yet tests read its value afterwards through
      // cbUpdatesH. Queueing therefore has to keep its own copy of whatever it stores.
      TarnFreeUpdate(&mp, u);
      return ret;
   }

   // Opens a view on the callback's update tree by handle and counts its nodes. Since there is one
   // node per path, two updates to the same path count once.
   int NumUpdates(TarnCb *cb)
   {
      Rbtree t;
      TarnInitTree(&t, &mp, cb->cbUpdatesH, NULL);
      return RBT_GetSize(&t);
   }
};

}  // namespace


TEST_F(TarnCbTree, RecursiveAndExactMatches)
{
   _TarnCtx *c = NewCtx();
   TarnCb *exact = Register(c, "/a/", 0);
   TarnCb *rec = Register(c, "/a/", TARN_CB_RECURSIVE);
   // The path lies one level below /a/, so it reaches the recursive registration and not the exact
   // one, although both sit at the same tree path.
   ASSERT_EQ(Queue("/a/b/", "1", 1, NULL), 0);
   EXPECT_FALSE(exact->change);
   EXPECT_TRUE(rec->change);
   EXPECT_TRUE(c->hasUpdates);
   // Nothing in the tree code resets change between queued updates here, so it is cleared by hand;
   // otherwise the second check would pass on the first update's mark.
   rec->change = FALSE;
   ASSERT_EQ(Queue("/a/", "1", 2, NULL), 0);
   EXPECT_TRUE(exact->change);
   EXPECT_TRUE(rec->change);
}


TEST_F(TarnCbTree, ArrayWildcardsAndFeedback)
{
   _TarnCtx *self = NewCtx();
   _TarnCtx *other = NewCtx();
   self->noCbFeedback = TRUE;
   TarnCb *mine = Register(self, "/vm/#/cfg/", TARN_CB_RECURSIVE);
   TarnCb *theirs = Register(other, "/vm/#/cfg/", TARN_CB_RECURSIVE);
   // The # in the registered path accepts the key #1f, and the recursive flag covers the extra x/
   // component. With self as committer, its own registration is skipped while the other context's
   // still fires.
   ASSERT_EQ(Queue("/vm/#1f/cfg/x/", "v", 1, self), 0);
   EXPECT_FALSE(mine->change);
   EXPECT_TRUE(theirs->change);
   // The same path from the other context does reach mine: noCbFeedback silences a context's own
   // commits, not those of others.
   ASSERT_EQ(Queue("/vm/#1f/cfg/x/", "v", 2, other), 0);
   EXPECT_TRUE(mine->change);
   theirs->change = FALSE;
   // This path agrees through /vm/#1f/ and then leaves the registered path at other/ instead of
   // cfg/, so a shared prefix alone is not enough to fire.
   ASSERT_EQ(Queue("/vm/#1f/other/", "v", 3, NULL), 0);
   EXPECT_FALSE(theirs->change);
}


TEST_F(TarnCbTree, LatestUpdatePerPath)
{
   _TarnCtx *c = NewCtx();
   TarnCb *cb = Register(c, "/a/", TARN_CB_RECURSIVE | TARN_CB_UPDATES);
   ASSERT_EQ(Queue("/a/x/", "first", 1, NULL), 0);
   ASSERT_EQ(Queue("/a/x/", "second", 2, NULL), 0);
   ASSERT_EQ(Queue("/a/y/", NULL, 5, NULL), 0);
   // Three updates give two nodes: the second write to /a/x/ replaced the first, and /a/y/ added
   // one.
   ASSERT_EQ(NumUpdates(cb), 2);
   Rbtree t;
   // The same view later finds /a/z/, which is queued further down, so it reads the live tree
   // through the handle and is no snapshot.
   TarnInitTree(&t, &mp, cb->cbUpdatesH, NULL);
   TarnCbUpdate *cu = TARN_H2P(&mp, TarnCbUpdate, RBT_Find(&t, "/a/x/")->val);
   EXPECT_STREQ(TarnStrFromH(&mp, cu->valueH), "second");
   EXPECT_EQ(cu->seq, 2u);
   TarnCbUpdate *cy = TARN_H2P(&mp, TarnCbUpdate, RBT_Find(&t, "/a/y/")->val);
   // A NULL value is kept as an entry with handle 0, so the path is still reported even though it
   // has no value.
   EXPECT_EQ(cy->valueH, 0u);

   /* A refused async commit's outcome survives the later push of the winning value. */
   int tag1, tag2;
   ASSERT_EQ(Queue("/a/z/", "mine", 3, NULL, -20, &tag1), 0);
   ASSERT_EQ(Queue("/a/z/", "theirs", 4, NULL), 0);
   TarnCbUpdate *cz = TARN_H2P(&mp, TarnCbUpdate, RBT_Find(&t, "/a/z/")->val);
   EXPECT_STREQ(TarnStrFromH(&mp, cz->valueH), "theirs");
   EXPECT_EQ(cz->asyncData, &tag1);
   EXPECT_EQ(cz->asyncResult, -20);
   /* A later commit's own outcome replaces it. */
   ASSERT_EQ(Queue("/a/z/", "again", 5, NULL, 0, &tag2), 0);
   // cz was looked up before this last update, so the check also relies on the record being
   // changed in place rather than replaced by a new one.
   EXPECT_EQ(cz->asyncData, &tag2);
   EXPECT_EQ(cz->asyncResult, 0);
}


/*
 * A pass shares one memo of where walks stopped short: a path that begins
 * with a stop goes to the same node, any other path is walked.
 */
TEST_F(TarnCbTree, OnePassRemembersWhereWalksStopped)
{
   _TarnCtx *c = NewCtx();
   const uint32_t rec = TARN_CB_RECURSIVE | TARN_CB_UPDATES;
   TarnCb *all = Register(c, "/s/", rec);
   TarnCb *status = Register(c, "/s/req/#/status/", TARN_CB_UPDATES);
   TarnCb *type = Register(c, "/s/req/#/val/item/#/type/", rec);
   TarnCb *other = Register(c, "/s/other/", rec);
   const char *paths[] = {
      "/s/req/#4/val/item/#1/present/",
      "/s/req/#4/val/item/#1/type/",           /* past the stop before, not in it */
      "/s/req/#4/val/item/#1/type/vm/name/",
      "/s/req/#4/val/item/#1/type/vm/cfgPath/",  /* in the stop before */
      "/s/req/#4/status/",
      "/s/req/#4/statusx/",
      "/s/oth",                                 /* no separator: nothing kept */
      "/s/other/x/",
   };
   // Declared outside the loop so that all eight updates share it. The order of paths matters,
   // because each one is tried against stops left by those before it.
   TarnCbWalkMemo memo;
   TarnSeq seq = 1;
   for (const char *path : paths) {
      TarnUpdate *u = TarnAllocUpdate(&mp, TARN_ACTION_SET, path, "v", seq++, 0, NULL);
      ASSERT_EQ(TarnCbQueueUpdate(db->callbacksH, &mp, u, 0, NULL, &memo), 0) << path;
      TarnFreeUpdate(&mp, u);
   }
   // The recursive registration at /s/ hears all eight paths, including /s/oth, which has no
   // trailing separator.
   EXPECT_EQ(NumUpdates(all), (int)ARRAYSIZE(paths));
   // The three are type/ itself and the two paths below it; present/ is a sibling and must not
   // count.
   EXPECT_EQ(NumUpdates(type), 3);
   // The registration is exact, and statusx/ shares its leading letters without being the same
   // component, so one update arrives.
   EXPECT_EQ(NumUpdates(status), 1);
   EXPECT_EQ(NumUpdates(other), 1);
}


TEST_F(TarnCbTree, RemoveRegistration)
{
   _TarnCtx *c = NewCtx();
   TarnCb *cb = Register(c, "/a/#/", TARN_CB_RECURSIVE);
   // The context has a single registration, so the list head is the entry that Register just made.
   VmCallbackList *e = TARN_H2P(&mp, VmCallbackList, c->cbListHeadH);
   // Removal takes the entry out of the tree but leaves the entry and its callback allocated,
   // which is why cb can be read and e inserted again below.
   EXPECT_TRUE(TarnCbTreeRemove(db->callbacksH, &mp, "/a/#/", e));
   ASSERT_EQ(Queue("/a/#3/", "v", 1, NULL), 0);
   EXPECT_FALSE(cb->change);
   EXPECT_TRUE(TarnCbTreeInsert(db->callbacksH, &mp, "/a/#/", e, c));   /* for TearDown */
}


TEST_F(TarnCbTree, CloneReversesList)
{
   uint32_t list = 0;
   for (MemHandle id = 1; id <= 3; id++) {
      TarnCbNode *n = TarnCbAllocCbNode(&mp, id, 0);
      ASSERT_TRUE(TarnCbAddCb(&mp, list, TARN_P2H(&mp, n), &list));
      // The node is freed right after being added, so TarnCbAddCb must put a copy in the list.
      // Each copy goes to the front, giving 3, 2, 1.
      mp.Free(&mp, n);
   }
   uint32_t clone;
   ASSERT_TRUE(TarnCbCloneCb(&mp, list, &clone));
   std::vector<MemHandle> order;
   for (uint32_t h = clone; h != 0; h = TARN_H2P(&mp, TarnCbNode, h)->nextH) {
      order.push_back(TARN_H2P(&mp, TarnCbNode, h)->cbListH);
   }
   EXPECT_EQ(order, (std::vector<MemHandle>{ 1, 2, 3 }));   /* list was 3, 2, 1 */
   uint32_t after;
   EXPECT_TRUE(TarnCbRemoveCb(&mp, clone, 2, &after));
   // Removing 2 left 1 and 3, so a second attempt finds nothing. A failed removal must still leave
   // the list head in after, since that handle is used again and then freed.
   EXPECT_FALSE(TarnCbRemoveCb(&mp, after, 2, &after));
   EXPECT_FALSE(TarnCbRemoveCb(&mp, after, 0, &after));
   // After the removal, after is the handle for what remains of the clone, so clone itself is not
   // freed again. The original list has separate nodes and needs its own call.
   TarnCbFreeCbNodeList(&mp, after);
   TarnCbFreeCbNodeList(&mp, list);
}


TEST(TarnRecords, ConstructorsAndMatching)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);

   TarnTuple *t = TarnAllocTuple(&mp, "", 3, TRUE);
   EXPECT_EQ(t->valueH, 0u);   /* empty stored as none */
   TarnFreeTuple(&mp, t);
   t = TarnAllocTuple(&mp, "v", 3, TRUE);
   EXPECT_STREQ(TarnStrFromH(&mp, t->valueH), "v");
   TarnFreeTupleH(&mp, TARN_P2H(&mp, t));

   const char *tags[] = { "x", "y" };
   TarnSchemaInfo info = {};
   info.flags = 7;
   info.dataType = TARN_TYPE_ENUM;
   info.defaultValue = (char *)"x";
   info.enumTags = (char **)tags;
   info.enumTagsSize = 2;
   TarnSchema *s = TarnAllocSchema(&mp, &info, "../rel");
   ASSERT_NE(s, nullptr);
   TarnSchemaInfo copy;
   // The copy gets members of its own, released by their own call. Members that were not set, such
   // as baseRoot, come back as NULL.
   ASSERT_EQ(TarnAllocSchemaInfoMembers(&mp, s, &copy), 0);
   EXPECT_EQ(copy.flags, 7u);
   EXPECT_STREQ(copy.defaultValue, "x");
   EXPECT_STREQ(copy.xrefPath, "../rel");
   EXPECT_EQ(copy.baseRoot, nullptr);
   ASSERT_EQ(copy.enumTagsSize, 2);
   EXPECT_STREQ(copy.enumTags[1], "y");
   TarnFreeSchemaInfoMembers(&mp, &copy);
   EXPECT_EQ(copy.defaultValue, nullptr);
   TarnFreeSchema(&mp, s);

   TarnUpdate *u = TarnAllocUpdate(&mp, TARN_ACTION_SET, "/a/", "v", 9, -3, &mp);
   EXPECT_STREQ(u->path, "/a/");
   EXPECT_STREQ(u->value, "v");
   EXPECT_EQ(u->asyncData, &mp);
   // Reading the path through this cast holds only while both structs keep path at the same
   // offset.
   TarnUpdateInfo *ui = (TarnUpdateInfo *)u;
   EXPECT_STREQ(ui->path, "/a/");
   TarnFreeUpdate(&mp, u);

   TarnCb *cb = TarnAllocCb(&mp, NULL, 0, TRUE);
   // The flags passed were 0; the final TRUE alone turns on TARN_CB_UPDATES and creates the update
   // tree.
   EXPECT_EQ(cb->cbFlags, TARN_CB_UPDATES);
   EXPECT_NE(cb->cbUpdatesH, 0u);
   TarnFreeCb(&mp, cb);

   _TarnCtx *ctx = TarnAllocCtxData(&mp, TARN_CTX_NOLOCK, NULL);
   EXPECT_STREQ(TarnStrFromH(&mp, ctx->curPathH), "/");
   EXPECT_EQ(ctx->userH, 0u);
   EXPECT_EQ(ctx->acFlags, TARN_CTX_NOLOCK);
   TarnFreeCtxData(&mp, ctx);

   _TarnDb *db = TarnAllocDbData(&mp, NULL);
   EXPECT_EQ(db->namedPipeDirH, 0u);
   EXPECT_EQ(db->commitMode, 1);
   EXPECT_NE(db->wqpH, 0u);
   TarnFreeDbData(&mp, db);

   // match accepts a schema that covers just the front of the path, and full tells whether it
   // covers the whole. With x/ left over after /vm/#/cfg/, the result is a match that is not full.
   static const struct {
      const char *path, *schema;
      bool match, full;
   } cases[] = {
      { "/vm/#12/cfg/x/", "/vm/#/cfg/", true, false },
      { "/vm/#12/cfg/", "/vm/#/cfg/", true, true },
      { "/vm/a/", "/vm/#/", false, false },
      { "/vm/##3_1/", "/vm/##/", true, true },
   };
   for (const auto &c : cases) {
      Bool full = FALSE;
      EXPECT_EQ(!!TarnMatchSchemas(c.path, c.schema, &full), c.match) << c.path;
      // full is compared only for matches, so its value after a failed match is left open.
      if (c.match) {
         EXPECT_EQ(!!full, c.full) << c.path;
      }
   }
}


/*
 * Records keep their first strings in their own block; strings given to
 * them later, and those of records made elsewhere, are blocks of their
 * own.  Every mix frees to the last byte and never frees a string that
 * lies inside a record.
 */
TEST(TarnRecords, StringsInsideAndBesideRecordsAllFree)
{
   // 16384 words of 8 bytes give a 128 KiB heap, and the uint64_t type keeps it 8-byte aligned.
   static uint64_t region[1 << 14];
   MemPool mp;
   ASSERT_TRUE(MemPool_InitOnSharedHeap(&mp, region, sizeof region, NULL));
   uint32_t freeBefore = 0;
   ASSERT_TRUE(SHCheck(region, &freeBefore, NULL));
   std::string longStr(300, 'x');
   const char *strs[] = { NULL, "", "v", "/a/b/", longStr.c_str() };
   // Allocates a string as a block of its own, in contrast to the strings that a record's
   // constructor stores.
   auto own = [&](const char *s) { return TARN_P2H(&mp, TarnAllocStr(&mp, s)); };

   for (const char *path : strs) {
      for (const char *value : strs) {
         TarnUpdate *u = TarnAllocUpdate(&mp, TARN_ACTION_SET, path, value, 1, 0, NULL);
         ASSERT_NE(u, nullptr);
         EXPECT_TRUE(path == NULL ? u->path == NULL : strcmp(u->path, path) == 0);
         EXPECT_TRUE(value == NULL ? u->value == NULL : strcmp(u->value, value) == 0);
         TarnFreeUpdate(&mp, u);
         // Built by hand so that both strings are separate blocks, where the constructor's update
         // above may hold them inside. The same TarnFreeUpdate has to cope with both layouts.
         TarnUpdate *h = (TarnUpdate *)mp.Calloc(&mp, 1, sizeof *h);
         h->pathH = own(path);
         h->valueH = own(value);
         TarnFreeUpdate(&mp, h);
      }
      TarnTuple *t = TarnAllocTuple(&mp, path, 1, TRUE);
      // The first call drops the constructor's value, the second a separately allocated one, and
      // the last replacement is left for TarnFreeTuple to release.
      TarnFreeTupleValue(&mp, t);
      t->valueH = own("replaced");
      TarnFreeTupleValue(&mp, t);
      t->valueH = own("again");
      TarnFreeTuple(&mp, t);
      TarnStmt *st = TarnAllocStmt(&mp, TARN_ACTION_SET, path, 1, TRUE, FALSE);
      // Only NULL has to yield handle 0 here; an empty string must read back as an empty string.
      EXPECT_TRUE(path == NULL ? st->valueH == 0 : strcmp(TarnStrFromH(&mp, st->valueH), path) == 0);
      TarnFreeStmtValue(&mp, st);
      st->valueH = own("replaced");
      TarnFreeStmt(&mp, st);
   }

   // The NULL in the middle must survive as a gap: the copy still has three tags, with "ccc" at
   // index 2.
   const char *tags[] = { "a", NULL, "ccc" };
   TarnSchemaInfo info = {};
   info.dataType = TARN_TYPE_ENUM;
   info.defaultValue = (char *)"ccc";
   info.baseRoot = (char *)"../b/";
   info.subRoot = (char *)"";
   info.enumTags = (char **)tags;
   info.enumTagsSize = 3;
   TarnSchema *s = TarnAllocSchema(&mp, &info, longStr.c_str());
   ASSERT_NE(s, nullptr);
   TarnSchemaInfo copy;
   ASSERT_EQ(TarnAllocSchemaInfoMembers(&mp, s, &copy), 0);
   EXPECT_STREQ(copy.xrefPath, longStr.c_str());
   EXPECT_STREQ(copy.baseRoot, "../b/");
   EXPECT_STREQ(copy.subRoot, "");
   EXPECT_STREQ(copy.defaultValue, "ccc");
   ASSERT_EQ(copy.enumTagsSize, 3);
   EXPECT_STREQ(copy.enumTags[0], "a");
   EXPECT_EQ(copy.enumTags[1], nullptr);
   EXPECT_STREQ(copy.enumTags[2], "ccc");
   TarnFreeSchemaInfoMembers(&mp, &copy);
   TarnFreeSchema(&mp, s);

   uint32_t freeAfter = 0;
   ASSERT_TRUE(SHCheck(region, &freeAfter, NULL));
   // Equality to the byte catches a leaked block.
   EXPECT_EQ(freeAfter, freeBefore);
}


/*
 * A pass of updates sharing one walk takes each to the registrations the
 * walk of each alone reaches: recursive ones above the stop but not the
 * committer's own when it hears none of its commits, exact ones nowhere
 * below the stop, and after a pass that reached none, the next pass's.
 */
TEST_F(TarnCbTree, UpdatesOfAPassReachWhatEachAloneWould)
{
   _TarnCtx *self = NewCtx();
   _TarnCtx *other = NewCtx();
   self->noCbFeedback = TRUE;
   TarnCb *mine = Register(self, "/p/", TARN_CB_RECURSIVE);
   TarnCb *exact = Register(other, "/p/", 0);
   TarnCb *deep = Register(other, "/p/q/r/", TARN_CB_RECURSIVE);
   // Each call is one pass with a fresh memo. A failing ASSERT_EQ returns from the lambda alone,
   // which has to return void for it, and the test then carries on.
   auto pass = [&](_TarnCtx *from, std::initializer_list<const char *> paths) {
      TarnCbWalkMemo memo;
      for (const char *path : paths) {
         TarnUpdate *u = TarnAllocUpdate(&mp, TARN_ACTION_SET, path, "v", 1, 0, NULL);
         ASSERT_EQ(TarnCbQueueUpdate(db->callbacksH, &mp, u, TARN_P2H(&mp, from), NULL, &memo), 0);
         TarnFreeUpdate(&mp, u);
      }
   };
   // None of the three goes deeper than the node at /p/. There mine is skipped as the committer's
   // own and exact does not cover children, so the pass reaches nobody.
   pass(self, { "/p/x/a/", "/p/x/b/", "/p/x/c/d/" });
   EXPECT_FALSE(mine->change);
   EXPECT_FALSE(exact->change);
   EXPECT_FALSE(deep->change);
   pass(other, { "/p/x/a/", "/p/x/b/" });
   EXPECT_TRUE(mine->change);
   EXPECT_FALSE(exact->change);
   mine->change = FALSE;
   // The middle path shares /p/ with its neighbours but continues to /p/q/r/, so a stop remembered
   // for /p/x/ must not be applied to it, or deep would stay silent.
   pass(self, { "/p/x/a/", "/p/q/r/s/", "/p/x/b/" });
   EXPECT_FALSE(mine->change);
   EXPECT_TRUE(deep->change);
   // The first path ends exactly at /p/ and fires exact; mine stays quiet because self is the
   // committer.
   pass(self, { "/p/", "/p/x/a/" });
   EXPECT_TRUE(exact->change);
   EXPECT_FALSE(mine->change);
}

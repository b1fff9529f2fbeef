/*
 * Transactions and commit: nesting, discarding, reading one's own pending
 * writes, stale writes, refusing a whole transaction, update order, and the
 * security policy's part in reads and commits.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "tarn/tarnCtxInt.h"
#include "tarnCtxFixture.h"

using tarnctxtest::CtxFixture;

TEST_F(CtxFixture, BeginEndAndDiscard)
{
   EXPECT_EQ(Tarn_EndTransactionEx(ctx, TARN_END_DISCARD, NULL), TARN_S_FALSE);
   EXPECT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_E_NOT_IN_TRANSACTION);
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   EXPECT_EQ(Tarn_BeginTransaction(ctx), TARN_E_IN_TRANSACTION);
   EXPECT_EQ(Tarn_InTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "pending"), TARN_S_OK);
   EXPECT_EQ(Tarn_Unset(ctx, "/a/e/"), TARN_S_OK);
   /* The context reads its own pending write; another context does not. */
   EXPECT_EQ(Get("/a/s/"), "pending");
   TarnCtx *other;
   ASSERT_EQ(Tarn_AllocCtx(db, &other), TARN_S_OK);
   EXPECT_EQ(Get(other, "/a/s/"), "");
   ASSERT_EQ(Tarn_EndTransaction(ctx, FALSE), TARN_S_OK);
   EXPECT_EQ(Tarn_InTransaction(ctx), TARN_S_FALSE);
   EXPECT_EQ(Get("/a/s/"), "");
   EXPECT_EQ(Tarn_GetDbNodeCount(db, "/a/", FALSE), 0);

   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "one"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "two"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/i/", "3"), TARN_S_OK);
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   EXPECT_EQ(Get(other, "/a/s/"), "two");
   EXPECT_EQ(Get(other, "/a/i/"), "3");
   Tarn_FreeCtx(other);
}


TEST_F(CtxFixture, StaleWriteAndReadOnlyTransactions)
{
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "v1"), TARN_S_OK);
   TarnCtx *other;
   ASSERT_EQ(Tarn_AllocCtx(db, &other), TARN_S_OK);

   /* Read, change elsewhere, then set the same path: stale. */
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   EXPECT_EQ(Get("/a/s/"), "v1");
   ASSERT_EQ(Tarn_Set(other, "/a/s/", "v2"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "mine"), TARN_S_OK);
   EXPECT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_E_STALE);
   EXPECT_EQ(Tarn_InTransaction(ctx), TARN_S_FALSE);
   EXPECT_EQ(Get("/a/s/"), "v2");

   /* A transaction of reads commits nothing and succeeds even when the values changed. */
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   EXPECT_EQ(Get("/a/s/"), "v2");
   ASSERT_EQ(Tarn_Set(other, "/a/s/", "v3"), TARN_S_OK);
   EXPECT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);

   /* A new value created by two transactions at once: the second is stale. */
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_BeginTransaction(other), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "a"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(other, "/arr/#1/name/", "b"), TARN_S_OK);
   EXPECT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   EXPECT_EQ(Tarn_EndTransaction(other, TRUE), TARN_E_STALE);
   EXPECT_EQ(Get("/arr/#1/name/"), "a");
   Tarn_FreeCtx(other);
}


/* A transaction with one bad update changes nothing. */
TEST_F(CtxFixture, TransactionIsRefusedWhole)
{
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "before"), TARN_S_OK);
   TarnCtx *other;
   ASSERT_EQ(Tarn_AllocCtx(db, &other), TARN_S_OK);
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "after"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "new"), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/a/s/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "again"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/i/", "7"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(other, "/a/i/", "8"), TARN_S_OK);
   EXPECT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_E_STALE);
   EXPECT_EQ(Get("/a/s/"), "before");
   EXPECT_EQ(Tarn_IsSet(ctx, "/arr/#1/"), TARN_S_FALSE);
   EXPECT_EQ(Get("/a/i/"), "8");
   Tarn_FreeCtx(other);
}


namespace {

/* One database the way a side of the comparison below sees it. */
struct Side {
   TarnDb *db = nullptr;
   TarnCtx *ctx = nullptr;
   TarnCtx *watcher = nullptr;
   std::vector<std::string> seen;   /* "path=value@seq", as callbacks got them */

   static void Record(void *cbCtx, void *, TarnUpdate *updates)
   {
      Side *s = static_cast<Side *>(cbCtx);
      for (TarnUpdate *u = updates; u != NULL; u = u->next) {
         s->seen.push_back(std::string(u->path) + "=" + (u->value != NULL ? u->value : "(null)") +
                           (u->action == TARN_ACTION_UNSET ? "(unset)" : ""));
      }
   }

   void Open()
   {
      ASSERT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
      tarnctxtest::DeclareSchema(db);
      tarnctxtest::Decl(db, "/nest/", TARN_TYPE_ONEOF);
      tarnctxtest::Decl(db, "/nest/in/", TARN_TYPE_NONE);
      tarnctxtest::Decl(db, "/nest/in/sub/", TARN_TYPE_ONEOF);
      tarnctxtest::Decl(db, "/nest/in/sub/p/", TARN_TYPE_NONE);
      tarnctxtest::Decl(db, "/nest/in/sub/p/val/", TARN_TYPE_STR);
      tarnctxtest::Decl(db, "/nest/in/sub/q/", TARN_TYPE_NONE);
      tarnctxtest::Decl(db, "/nest/in/sub/q/val/", TARN_TYPE_STR);
      tarnctxtest::Decl(db, "/nest/out/", TARN_TYPE_NONE);
      ASSERT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
      ASSERT_EQ(Tarn_AllocCtx(db, &watcher), TARN_S_OK);
      Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_FN, (uintptr_t)Record);
      Tarn_SetCtxParam(watcher, TARN_P_CALLBACK_CTX, (uintptr_t)this);
   }

   void Close()
   {
      Tarn_FreeCtx(watcher);
      Tarn_FreeCtx(ctx);
      EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
   }

   /* The value, whether it is set, and the stored sequence number and state. */
   std::string State(const char *path)
   {
      char buf[TARN_PATH_SIZE] = "";
      TarnRet r = Tarn_Get(ctx, path, buf, sizeof buf);
      std::string st =
         std::to_string(r) + ":" + buf + " set " + std::to_string(Tarn_IsSet(ctx, path));
      char abs[TARN_PATH_SIZE];
      if (Tarn_GetAbsPath(ctx, path, abs) == TARN_S_OK) {
         TarnTuple *t = TarnDbFindTuple(db, abs);
         if (t != NULL) {
            st += " seq " + std::to_string(t->seq) + (t->isSet ? "" : " kept");
         }
      }
      return st;
   }
};

}  // namespace


/*
 * A set outside a transaction ends as the same set inside one of its own:
 * result, value, sequence number and what callbacks see, watched or not,
 * for new and existing values, type and one-of refusals, cross
 * references, nested one-ofs and selector changes.
 */
TEST(TarnLoneSet, AgreesWithASetInItsOwnTransaction)
{
   Log_SetQuietWarnings(TRUE);
   Side lone, wrapped;
   lone.Open();
   wrapped.Open();
   struct Op {
      const char *path;
      const char *value;
   };
   const Op ops[] = {
      { "/a/s/", "one" }, { "/a/s/", "two" }, { "/a/s/", "" }, { "/a/s/", NULL },
      { "a/s/", "relative" }, { "/a/i/", "x" }, { "/a/i/", "7" }, { "/a/e/", "z" },
      { "/a/e/", "y" }, { "/a/b/", "1" }, { "/nope/", "1" }, { "/arr/#3/name/", "n3" },
      { "/a/x/", "/arr/#3/" }, { "/a/x/name/", "through" }, { "/sel/x/v/", "v" },
      { "/sel/", "x" }, { "/sel/x/v/", "v" }, { "/sel/x/v/", "v2" }, { "/sel/", "y" },
      { "/sel/x/v/", "again" }, { "/sel/y/w/", "w" }, { "/nest/in/sub/p/val/", "early" },
      { "/nest/", "in" }, { "/nest/in/sub/p/val/", "early" }, { "/nest/in/sub/", "p" },
      { "/nest/in/sub/p/val/", "deep" }, { "/nest/in/sub/q/val/", "no" },
      { "/nest/", "out" }, { "/nest/in/sub/p/val/", "gone" },
   };
   for (int watched = 0; watched < 2; watched++) {
      if (watched == 1) {
         for (Side *s : { &lone, &wrapped }) {
            ASSERT_EQ(Tarn_RegisterCallback(s->watcher, "/", TARN_CB_RECURSIVE | TARN_CB_UPDATES,
                                            NULL), TARN_S_OK);
         }
      }
      for (const Op &op : ops) {
         SCOPED_TRACE(std::string(op.path) + " = " + (op.value != NULL ? op.value : "(null)") +
                      (watched ? ", watched" : ""));
         TarnRet a = Tarn_Set(lone.ctx, op.path, op.value);
         ASSERT_EQ(Tarn_BeginTransaction(wrapped.ctx), TARN_S_OK);
         TarnRet b = Tarn_Set(wrapped.ctx, op.path, op.value);
         if (b >= 0) {
            b = Tarn_EndTransaction(wrapped.ctx, TRUE);
         } else {
            Tarn_EndTransaction(wrapped.ctx, FALSE);
         }
         EXPECT_EQ(a, b);
         for (const char *p : { op.path, "/sel/x/v/", "/sel/y/w/", "/nest/in/sub/p/val/" }) {
            EXPECT_EQ(lone.State(p), wrapped.State(p)) << p;
         }
         Tarn_ProcessCallbacks(lone.watcher);
         Tarn_ProcessCallbacks(wrapped.watcher);
         EXPECT_EQ(lone.seen, wrapped.seen);
      }
   }
   EXPECT_FALSE(lone.seen.empty());
   lone.Close();
   wrapped.Close();
   Log_SetQuietWarnings(FALSE);
}


namespace {

/* What callbacks see of an update: action, path, value and sequence number. */
void
RecordUpdates(void *cbCtx, void *, TarnUpdate *updates)
{
   std::vector<std::string> *seen = static_cast<std::vector<std::string> *>(cbCtx);
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      seen->push_back(std::string(TarnActionName(u->action, u->isLocalArrayUnset)) + " " + u->path +
                      "=" + (u->value != NULL ? "\"" + std::string(u->value) + "\"" : "(null)") +
                      " seq " + std::to_string(u->seq));
   }
}

}  // namespace


/*
 * Tarn_SetEach ends as its sets in one transaction of their own (or in the
 * open one): result, values, sequence numbers and what callbacks see, for
 * batches in and out of key order, new and existing values, empty ones,
 * selectors with their branches (new, kept, changed over nothing or over
 * stored values, nested), branches before their selectors, under a stored
 * one or cleared by a change of it, and the refusals (types, unknown paths, one-of rules, a path
 * twice, relative paths, cross references).
 */
TEST(TarnSetEach, AgreesWithItsSetsInOneTransaction)
{
   Log_SetQuietWarnings(TRUE);
   Side each, wrapped;
   each.Open();
   wrapped.Open();
   std::vector<std::string> eachSeen, wrappedSeen;
   for (Side *s : { &each, &wrapped }) {
      tarnctxtest::Decl(s->db, "/sel/y/u/", TARN_TYPE_STR);
      tarnctxtest::Decl(s->db, "/sel/y/t/", TARN_TYPE_STR);
      Tarn_SetCtxParam(s->watcher, TARN_P_CALLBACK_FN, (uintptr_t)RecordUpdates);
      Tarn_SetCtxParam(s->watcher, TARN_P_CALLBACK_CTX, (uintptr_t)(s == &each ? &eachSeen : &wrappedSeen));
   }
   typedef std::vector<TarnSetPair> Batch;
   const Batch batches[] = {
      { { "/a/s/", "one" }, { "/a/i/", "7" }, { "/arr/#1/name/", "n1" }, { "/arr/#1/n/", "1" } },
      { { "/arr/#1/n/", "2" }, { "/arr/#1/name/", "n2" }, { "/arr/#2/name/", "new" } },
      { { "/a/s/", "" }, { "/arr/#2/name/", NULL }, { "/a/b/", "1" } },
      { { "/sel/", "x" }, { "/sel/x/v/", "v" } },
      { { "/sel/y/w/", "w" }, { "/sel/", "y" } },
      { { "/sel/", "y" }, { "/sel/y/w/", "w" }, { "/a/e/", "x" } },
      { { "/sel/", "y" }, { "/sel/y/u/", "kept" } },
      { { "/sel/y/w/", "again" } },
      { { "/sel/y/t/", "new below a stored selector" } },
      { { "/sel/x/v/", "in the branch cleared" } },
      { { "/nest/in/sub/p/val/", "early" }, { "/nest/", "in" }, { "/nest/in/sub/", "p" } },
      { { "/nest/", "in" }, { "/nest/in/sub/", "p" }, { "/nest/in/sub/p/val/", "deep" } },
      { { "/nest/in/sub/", "q" }, { "/nest/in/sub/q/val/", "other" } },
      { { "/nest/", "out" } },
      { { "/nest/", "in" }, { "/nest/in/sub/p/val/", "no selector" } },
      { { "/nest/", "in" }, { "/nest/in/sub/", "q" }, { "/nest/in/sub/q/val/", "fresh" } },
      { { "/a/i/", "8" }, { "/a/i/", "x" } },
      { { "/a/s/", "kept" }, { "/a/i/", "x" } },
      { { "/a/s/", "kept" }, { "/nope/", "1" } },
      { { "/a/e/", "z" } },
      { { "/a/s/", "1" }, { "/a/s/", "2" } },
      { { "a/s/", "relative" }, { "/a/i/", "9" } },
      { { "/a/s", "no slash" } },
      { { "/a/x/", "/arr/#3/" }, { "/a/x/name/", "through" } },
      { { "/arr/#3/", "" }, { "/arr/#4/n/", "4" }, { "/arr/#4/name/", "four" } },
      {},
   };
   for (int watched = 0; watched < 2; watched++) {
      if (watched == 1) {
         for (Side *s : { &each, &wrapped }) {
            ASSERT_EQ(Tarn_RegisterCallback(s->watcher, "/", TARN_CB_RECURSIVE | TARN_CB_UPDATES,
                                            NULL), TARN_S_OK);
         }
      }
      for (int inside = 0; inside < 2; inside++) {
         for (const Batch &b : batches) {
            std::string trace = std::string(watched ? "watched" : "unwatched") +
                                (inside ? ", in a transaction:" : ":");
            for (const TarnSetPair &p : b) {
               trace += std::string(" ") + p.path + "=" + (p.value != NULL ? p.value : "(null)");
            }
            SCOPED_TRACE(trace);
            if (inside) {
               ASSERT_EQ(Tarn_BeginTransaction(each.ctx), TARN_S_OK);
            }
            TarnRet a = Tarn_SetEach(each.ctx, b.data(), b.size());
            if (inside) {
               a = a < 0 ? (Tarn_EndTransaction(each.ctx, FALSE), a) : Tarn_EndTransaction(each.ctx, TRUE);
            }
            ASSERT_EQ(Tarn_BeginTransaction(wrapped.ctx), TARN_S_OK);
            TarnRet r = TARN_S_OK;
            for (size_t i = 0; i < b.size() && r >= 0; i++) {
               r = Tarn_Set(wrapped.ctx, b[i].path, b[i].value);
            }
            r = r < 0 ? (Tarn_EndTransaction(wrapped.ctx, FALSE), r) : Tarn_EndTransaction(wrapped.ctx, TRUE);
            EXPECT_EQ(a, r);
            EXPECT_EQ(Tarn_InTransaction(each.ctx), TARN_S_FALSE);
            for (const char *p : { "/a/s/", "/a/i/", "/a/b/", "/a/e/", "/a/x/", "/arr/#1/name/",
                                   "/arr/#1/n/", "/arr/#2/name/", "/arr/#3/", "/arr/#3/name/",
                                   "/arr/#4/n/", "/sel/", "/sel/x/v/", "/sel/y/w/", "/sel/y/u/",
                                   "/sel/y/t/",
                                   "/nest/", "/nest/in/sub/", "/nest/in/sub/p/val/",
                                   "/nest/in/sub/q/val/" }) {
               EXPECT_EQ(each.State(p), wrapped.State(p)) << p;
            }
            Tarn_ProcessCallbacks(each.watcher);
            Tarn_ProcessCallbacks(wrapped.watcher);
            EXPECT_EQ(eachSeen, wrappedSeen);
         }
      }
   }
   EXPECT_GT(eachSeen.size(), 20u);
   each.Close();
   wrapped.Close();
   Log_SetQuietWarnings(FALSE);
}


/*
 * Changing a selector clears the old branch whether its values are stored
 * or only pending in the same transaction, and an empty old branch leaves
 * nothing behind.
 */
TEST_F(CtxFixture, SelectorChangeClearsStoredAndPendingBranches)
{
   ASSERT_EQ(Tarn_Set(ctx, "/sel/", "x"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/sel/", "y"), TARN_S_OK);
   EXPECT_EQ(Tarn_GetDbNodeCount(db, "/sel/", FALSE), 1);

   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/sel/", "x"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/sel/x/v/", "pending"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/sel/", "y"), TARN_S_OK);
   EXPECT_EQ(Tarn_IsSet(ctx, "/sel/x/v/"), TARN_S_FALSE);
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   EXPECT_EQ(Tarn_IsSet(ctx, "/sel/x/v/"), TARN_S_FALSE);
   EXPECT_EQ(Get("/sel/"), "y");

   ASSERT_EQ(Tarn_Set(ctx, "/sel/y/w/", "stored"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/sel/", "x"), TARN_S_OK);
   EXPECT_EQ(Tarn_IsSet(ctx, "/sel/y/w/"), TARN_S_FALSE);
}


/*
 * Plain unsets among sets in one list, one of a key set and unset in the
 * same transaction (no tuple to find yet): each is applied where it
 * belongs, and the keys take values again afterwards.
 */
TEST_F(CtxFixture, PlainUnsetsAmongSetsApplyInKeyOrder)
{
   ASSERT_EQ(Tarn_Set(ctx, "/a/b/", "1"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/i/", "7"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "text"), TARN_S_OK);
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/a/b/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/e/", "x"), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/a/e/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/a/i/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/x/", "/arr/#1/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/a/s/"), TARN_S_OK);
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   for (const char *path : {"/a/b/", "/a/e/", "/a/i/", "/a/s/"}) {
      EXPECT_EQ(Tarn_IsSet(ctx, path), TARN_S_FALSE) << path;
   }
   EXPECT_EQ(Get("/a/i/"), "0");
   EXPECT_EQ(Tarn_IsSet(ctx, "/a/x/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/s/", "again"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/a/e/", "y"), TARN_S_OK);
   EXPECT_EQ(Get("/a/s/"), "again");
   EXPECT_EQ(Get("/a/e/"), "y");
}


TEST_F(CtxFixture, ElementUnsetRemovesSubtreeInOrder)
{
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#3/name/", "x"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#3/n/", "1"), TARN_S_OK);
   /* Unset of a path without value and without array index creates no statement. */
   ASSERT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   ASSERT_EQ(Tarn_Unset(ctx, "/a/s/"), TARN_S_OK);
   EXPECT_EQ(ctx->_ctx->hasSetStmt, FALSE);
   ASSERT_EQ(Tarn_Unset(ctx, "/arr/#3/"), TARN_S_OK);
   /* Sets of the same transaction come after the element's removal. */
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#3/name/", "reborn"), TARN_S_OK);
   ASSERT_EQ(Tarn_EndTransaction(ctx, TRUE), TARN_S_OK);
   EXPECT_EQ(Get("/arr/#3/name/"), "reborn");
   EXPECT_EQ(Tarn_GetDbNodeCount(db, "/arr/#3/", FALSE), 1);
   ASSERT_EQ(Tarn_Unset(ctx, "/arr/#3/"), TARN_S_OK);
   EXPECT_EQ(Tarn_GetDbNodeCount(db, "/arr/", FALSE), 0);

   /* Local-array removals: only elements that came through a connection. */
   ASSERT_EQ(Tarn_Set(ctx, "/loc/##4/cmd/", "own"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/loc/##2_5/cmd/", "peer"), TARN_S_OK);
   EXPECT_EQ(Tarn_LocalArrayUnset(ctx, "/loc/##4/", FALSE), TARN_S_OK);
   EXPECT_EQ(Tarn_IsSet(ctx, "/loc/##4/"), TARN_S_OK);
   EXPECT_EQ(Tarn_LocalArrayUnset(ctx, "/loc/##2_5/", FALSE), TARN_S_OK);
   EXPECT_EQ(Tarn_IsSet(ctx, "/loc/##2_5/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_LocalArrayUnset(ctx, "/loc/##4/", TRUE), TARN_S_OK);
   EXPECT_EQ(Tarn_IsSet(ctx, "/loc/##4/"), TARN_S_FALSE);
   EXPECT_EQ(Tarn_LocalArrayUnset(ctx, "/loc/", TRUE), TARN_E_INVALID_PATH);
}


TEST_F(CtxFixture, CopyTuplesIntoATransaction)
{
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/name/", "a"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(ctx, "/arr/#1/n/", "2"), TARN_S_OK);
   TarnCtx *to;
   ASSERT_EQ(Tarn_AllocCtx(db, &to), TARN_S_OK);
   ASSERT_EQ(Tarn_BeginTransaction(to), TARN_S_OK);
   ASSERT_EQ(TarnUtil_CopyTuples(ctx, to, "/arr/#1/", "/arr/#2/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(to, "/a/s/", "marker"), TARN_S_OK);
   ASSERT_EQ(Tarn_EndTransaction(to, TRUE), TARN_S_OK);
   EXPECT_EQ(Get("/arr/#2/name/"), "a");
   EXPECT_EQ(Get("/arr/#2/n/"), "2");
   /* Sequence number 1 against existing values is stale. */
   ASSERT_EQ(Tarn_BeginTransaction(to), TARN_S_OK);
   ASSERT_EQ(TarnUtil_CopyTuples(ctx, to, "/arr/#1/", "/arr/#2/"), TARN_S_OK);
   ASSERT_EQ(Tarn_Set(to, "/a/s/", "again"), TARN_S_OK);
   EXPECT_EQ(Tarn_EndTransaction(to, TRUE), TARN_E_STALE);
   Tarn_FreeCtx(to);
}


namespace {

/* Refuses sets of /a/s/ to user "eve"; counts the calls. */
struct EvePolicy {
   ITarnSecPolicy iface;
   int refs = 1;
   int lockDepth = 0;
   int accessCalls = 0;
   int transCalls = 0;
   bool withTrans = false;
};

EvePolicy *
EveSelf(ITarnSecPolicy *p)
{
   return reinterpret_cast<EvePolicy *>(p);
}

void PolicyAddRef(ITarnSecPolicy *p) { EveSelf(p)->refs++; }
void PolicyRelease(ITarnSecPolicy *p) { EveSelf(p)->refs--; }
void PolicyLock(ITarnSecPolicy *p, Bool lock) { EveSelf(p)->lockDepth += lock ? 1 : -1; }

TarnRet
PolicyAccess(ITarnSecPolicy *p, const char *user, const char *path, TarnAction action,
             const char *, TarnSecId *subject, TarnSecId *)
{
   EveSelf(p)->accessCalls++;
   *subject = 42;
   if (user != NULL && strcmp(user, "eve") == 0 && strcmp(path, "/a/s/") == 0) {
      return action == TARN_ACTION_GET ? TARN_S_OK : TARN_E_PERMISSION;
   }
   if (user != NULL && strcmp(user, "eve") == 0 && strcmp(path, "/a/i/") == 0) {
      return TARN_E_PERMISSION;
   }
   return TARN_S_OK;
}

TarnRet
PolicyTrans(ITarnSecPolicy *p, const char *, TarnSecId *, TarnUpdateInfo *first)
{
   EveSelf(p)->transCalls++;
   for (TarnUpdateInfo *u = first; u != NULL; u = (TarnUpdateInfo *)u->next) {
      if (strcmp(u->path, "/a/b/") == 0) {
         return TARN_E_PERMISSION;
      }
   }
   return TARN_S_FALSE;
}

}  // namespace


TEST_F(CtxFixture, PolicyDecidesReadsAndCommits)
{
   EvePolicy policy;
   policy.iface = { PolicyAddRef, PolicyRelease, PolicyLock, PolicyAccess, NULL };
   ASSERT_EQ(Tarn_SetSecPolicy(db, &policy.iface), TARN_S_OK);
   TarnCtx *eve;
   ASSERT_EQ(Tarn_AllocCtx_Secure(db, "eve", &eve), TARN_S_OK);

   /* Without a transaction slot every update is checked on its own. */
   EXPECT_EQ(Tarn_Set(eve, "/a/s/", "x"), TARN_E_PERMISSION);
   EXPECT_EQ(Tarn_Set(eve, "/a/e/", "x"), TARN_S_OK);
   EXPECT_EQ(eve->_ctx->userSecId, 42u);
   TarnRet ret;
   Get(eve, "/a/i/", &ret);
   EXPECT_EQ(ret, TARN_E_PERMISSION);
   EXPECT_EQ(Tarn_CheckAccess(eve, "/a/s/", TARN_ACTION_SET), TARN_E_PERMISSION);
   EXPECT_EQ(Tarn_CheckAccess(eve, "/a/s/", TARN_ACTION_GET), TARN_S_OK);

   /* A privileged context never asks. */
   ASSERT_EQ(Tarn_SetCtxParam(eve, TARN_P_PRIV, 1), TARN_S_OK);
   int before = policy.accessCalls;
   EXPECT_EQ(Tarn_Set(eve, "/a/s/", "x"), TARN_S_OK);
   Get(eve, "/a/i/", &ret);
   EXPECT_EQ(ret, TARN_S_FALSE);
   EXPECT_EQ(policy.accessCalls, before);
   ASSERT_EQ(Tarn_SetCtxParam(eve, TARN_P_PRIV, 0), TARN_S_OK);

   /* With a transaction slot it judges the list; 1 asks per update. */
   policy.iface.GetTransSecAccess = PolicyTrans;
   EXPECT_EQ(Tarn_Set(eve, "/a/b/", "1"), TARN_E_PERMISSION);
   EXPECT_EQ(Tarn_Set(eve, "/a/s/", "y"), TARN_E_PERMISSION);
   EXPECT_EQ(Tarn_Set(eve, "/a/e/", "y"), TARN_S_OK);
   EXPECT_EQ(policy.transCalls, 3);
   EXPECT_EQ(policy.lockDepth, 0);
   Tarn_FreeCtx(eve);
   Tarn_FreeCtx(ctx);
   ctx = nullptr;
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
   db = nullptr;
   EXPECT_EQ(policy.refs, 1);
}


namespace {

/*
 * Three subtrees for the unset comparison below, each with a plain key
 * "aaa/dummy/" whose value makes an unset of the subtree walk it:
 *   /t/  a placeholder p/#/, a plain pair q/ and q/r/, a derived plain key e/x/
 *   /u/  d/#/, a placeholder derived from /base/#/, whose elements are elsewhere
 *   /w/  m/#/ with a fixed key m/z/ after it
 */
void
DeclUnsetSubtrees(TarnDb *db)
{
   using tarnctxtest::Decl;
   for (const char *root : { "/t/", "/u/", "/w/" }) {
      std::string r = root;
      Decl(db, root, TARN_TYPE_NONE);
      Decl(db, (r + "aaa/").c_str(), TARN_TYPE_NONE);
      Decl(db, (r + "aaa/dummy/").c_str(), TARN_TYPE_STR);
   }
   Decl(db, "/t/p/", TARN_TYPE_NONE);
   Decl(db, "/t/p/#/", TARN_TYPE_NONE);
   Decl(db, "/t/p/#/v/", TARN_TYPE_STR);
   Decl(db, "/t/q/", TARN_TYPE_STR);
   Decl(db, "/t/q/r/", TARN_TYPE_INT, "0");
   Decl(db, "/b2/", TARN_TYPE_NONE);
   Decl(db, "/b2/x/", TARN_TYPE_STR);
   ASSERT_EQ(Tarn_DeriveSchemaTree(db, "/t/e/", "/b2/"), TARN_S_OK);
   Decl(db, "/base/", TARN_TYPE_NONE);
   Decl(db, "/base/#/", TARN_TYPE_NONE);
   Decl(db, "/base/#/w/", TARN_TYPE_STR);
   ASSERT_EQ(Tarn_DeriveSchemaTree(db, "/u/d/", "/base/"), TARN_S_OK);
   Decl(db, "/w/m/", TARN_TYPE_NONE);
   Decl(db, "/w/m/#/", TARN_TYPE_NONE);
   Decl(db, "/w/m/z/", TARN_TYPE_STR);
}

/* One statement of a transaction, as the unset comparisons below print it. */
std::string
StmtText(TarnDb *db, const std::string &path, const TarnStmt *s)
{
   return path + " " + TarnActionName(s->action, FALSE) + " set=" + std::to_string(s->isSet) +
          " test=" + std::to_string(s->testAndSet) + " local=" + std::to_string(s->isLocalArrayUnset) +
          " seq=" + std::to_string(s->seq) + " v=" + TarnStrForPrint(&db->mp, s->valueH);
}

struct UnsetCase {
   const char *root;
   const char *committed[2];   /* path, value set before the transaction, or NULL */
   const char *setInTx[2];     /* path, value set in the transaction, or NULL */
   const char *readInTx;       /* path read in the transaction, or NULL */
   const char *expect;         /* a statement the unset leaves */
};

/* The statements of ctx after unsetting c.root in a transaction, the dummy's left out. */
std::vector<std::string>
UnsetStatements(const UnsetCase &c, Bool withDummy)
{
   std::vector<std::string> out;
   TarnDb *db;
   TarnCtx *ctx;
   EXPECT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   DeclUnsetSubtrees(db);
   EXPECT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   std::string dummy = std::string(c.root) + "aaa/dummy/";
   if (c.committed[0] != NULL) {
      EXPECT_EQ(Tarn_Set(ctx, c.committed[0], c.committed[1]), TARN_S_OK);
   }
   if (withDummy) {
      EXPECT_EQ(Tarn_Set(ctx, dummy.c_str(), "d"), TARN_S_OK);
   }
   EXPECT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   if (c.setInTx[0] != NULL) {
      EXPECT_EQ(Tarn_Set(ctx, c.setInTx[0], c.setInTx[1]), TARN_S_OK);
   }
   if (c.readInTx != NULL) {
      char buf[64];
      EXPECT_GE(Tarn_Get(ctx, c.readInTx, buf, sizeof buf), 0);
   }
   EXPECT_EQ(Tarn_Unset(ctx, c.root), TARN_S_OK);
   Rbtree stmts;
   TarnInitTree(&stmts, &db->mp, ctx->_ctx->stmtsH, NULL);
   for (RbtNode *n = RBT_First(&stmts); n != NULL; n = RBT_Next(&stmts, n)) {
      const TarnStmt *s = MEMPOOL_H2P(&db->mp, TarnStmt, n->val);
      if (dummy != RBT_GetKey(&stmts, n)) {
         out.push_back(StmtText(db, RBT_GetKey(&stmts, n), s));
      }
   }
   EXPECT_EQ(Tarn_EndTransaction(ctx, FALSE), TARN_S_OK);
   Tarn_FreeCtx(ctx);
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
   return out;
}


/*
 * Twin subtrees for the unset comparison below: /v/ has only plain keys
 * below its root, its array elements and its local elements, and /vw/ the
 * same keys and a derived placeholder zz/#/ beside them (its base /empty/
 * holds nothing), which makes every unset there walk the schema.
 */
void
DeclPlainTwins(TarnDb *db)
{
   using tarnctxtest::Decl;
   Decl(db, "/empty/", TARN_TYPE_NONE);
   Decl(db, "/empty/#/", TARN_TYPE_NONE);
   Decl(db, "/empty/#/w/", TARN_TYPE_STR);
   const std::pair<const char *, TarnDataType> keys[] = {
      { "", TARN_TYPE_NONE },         { "s/", TARN_TYPE_STR },       { "n/", TARN_TYPE_INT },
      { "sel/", TARN_TYPE_ONEOF },    { "sel/x/", TARN_TYPE_NONE },  { "sel/x/k/", TARN_TYPE_STR },
      { "sel/y/", TARN_TYPE_NONE },   { "sel/y/k/", TARN_TYPE_STR }, { "deep/", TARN_TYPE_NONE },
      { "deep/a/", TARN_TYPE_NONE },  { "deep/a/b/", TARN_TYPE_STR }, { "p/", TARN_TYPE_NONE },
      { "p/#/", TARN_TYPE_NONE },     { "p/#/u/", TARN_TYPE_STR },   { "p/#/v/", TARN_TYPE_STR },
      { "loc/", TARN_TYPE_NONE },     { "loc/##/", TARN_TYPE_NONE }, { "loc/##/c/", TARN_TYPE_STR },
      { "loc/##/d/", TARN_TYPE_STR },
   };
   for (const char *root : { "/v/", "/vw/" }) {
      std::string r = root;
      for (const auto &k : keys) {
         Decl(db, (r + k.first).c_str(), k.second, k.second == TARN_TYPE_INT ? "0" : NULL);
      }
      if (r == "/vw/") {
         for (const char *k : { "zz/", "p/#/zz/", "loc/##/zz/" }) {
            ASSERT_EQ(Tarn_DeriveSchemaTree(db, (r + k).c_str(), "/empty/"), TARN_S_OK);
         }
      }
   }
}

struct PlainUnsetCase {
   std::vector<std::pair<const char *, const char *>> committed;   /* below the root */
   const char *setInTx[2];   /* below the root, or NULL */
   const char *readInTx;     /* below the root, or NULL */
   const char *unset;        /* below the root; "loc/..." is a local element's release, by its
                                subscriber unless it came through a connection ("_") */
};

/* The statements an unset leaves below root ("/v/" or "/vw/"), written below "<r>/". */
std::vector<std::string>
PlainUnsetStatements(const PlainUnsetCase &c, const std::string &root)
{
   std::vector<std::string> out;
   TarnDb *db;
   TarnCtx *ctx;
   EXPECT_EQ(Tarn_AllocDb(&db), TARN_S_OK);
   DeclPlainTwins(db);
   EXPECT_EQ(Tarn_AllocCtx(db, &ctx), TARN_S_OK);
   for (const auto &v : c.committed) {
      EXPECT_EQ(Tarn_Set(ctx, (root + v.first).c_str(), v.second), TARN_S_OK) << v.first;
   }
   EXPECT_EQ(Tarn_BeginTransaction(ctx), TARN_S_OK);
   if (c.setInTx[0] != NULL) {
      EXPECT_EQ(Tarn_Set(ctx, (root + c.setInTx[0]).c_str(), c.setInTx[1]), TARN_S_OK);
   }
   if (c.readInTx != NULL) {
      char buf[64];
      EXPECT_GE(Tarn_Get(ctx, (root + c.readInTx).c_str(), buf, sizeof buf), 0);
   }
   std::string target = root + c.unset;
   if (strncmp(c.unset, "loc/", 4) == 0) {
      Bool subscriber = strchr(c.unset, '_') == NULL;
      EXPECT_EQ(Tarn_LocalArrayUnset(ctx, target.c_str(), subscriber), TARN_S_OK);
   } else {
      EXPECT_EQ(Tarn_Unset(ctx, target.c_str()), TARN_S_OK);
   }
   Rbtree stmts;
   TarnInitTree(&stmts, &db->mp, ctx->_ctx->stmtsH, NULL);
   for (RbtNode *n = RBT_First(&stmts); n != NULL; n = RBT_Next(&stmts, n)) {
      const TarnStmt *s = MEMPOOL_H2P(&db->mp, TarnStmt, n->val);
      out.push_back(StmtText(db, "<r>/" + std::string(RBT_GetKey(&stmts, n) + root.size()), s));
   }
   EXPECT_EQ(Tarn_EndTransaction(ctx, FALSE), TARN_S_OK);
   Tarn_FreeCtx(ctx);
   EXPECT_EQ(Tarn_ReleaseDb(db), 0u);
   return out;
}

}  // namespace


/*
 * An unset of a subtree with no values below it skips the node-by-node
 * walk where it can; it must leave the statements the walk leaves.  A
 * value at the dummy key forces the walk, so each case runs both ways.
 */
TEST(TarnUnsetSubtree, LeavesTheStatementsOfTheWalk)
{
   const UnsetCase cases[] = {
      { "/t/", { NULL, NULL }, { NULL, NULL }, NULL, NULL },
      { "/t/", { NULL, NULL }, { NULL, NULL }, "/t/q/r/", "/t/q/r/" },
      { "/t/", { NULL, NULL }, { "/t/q/", "v" }, NULL, "/t/q/" },
      { "/t/", { NULL, NULL }, { NULL, NULL }, "/t/e/x/", "/t/e/x/" },
      { "/t/", { NULL, NULL }, { "/t/p/#3/v/", "e" }, NULL, "/t/p/#3/v/" },
      { "/t/", { "/t/q/r/", "4" }, { NULL, NULL }, NULL, "/t/q/r/" },
      { "/u/", { "/base/#5/w/", "b" }, { NULL, NULL }, NULL, "/u/d/#5/" },
      { "/w/", { NULL, NULL }, { "/w/m/z/", "z" }, NULL, "/w/m/z/" },
   };
   Log_SetQuietWarnings(TRUE);
   for (const UnsetCase &c : cases) {
      std::string what = std::string(c.root) + " " + (c.expect != NULL ? c.expect : "-");
      std::vector<std::string> fast = UnsetStatements(c, FALSE);
      std::vector<std::string> walked = UnsetStatements(c, TRUE);
      EXPECT_EQ(fast, walked) << what;
      bool found = c.expect == NULL && fast.empty();
      for (const std::string &s : fast) {
         found = found || (c.expect != NULL && s.compare(0, strlen(c.expect), c.expect) == 0);
      }
      EXPECT_TRUE(found) << what;
   }
   Log_SetQuietWarnings(FALSE);
}


/*
 * An unset of a subtree with values below it and only plain keys in its
 * schema makes a statement per value without walking the schema; it must
 * leave the statements the walk leaves.  Each case runs on both twins.
 */
TEST(TarnUnsetSubtree, PlainKeysBelowLeaveTheStatementsOfTheWalk)
{
   const std::vector<std::pair<const char *, const char *>> values = {
      { "s/", "a" }, { "n/", "3" }, { "sel/", "x" }, { "sel/x/k/", "k" }, { "deep/a/b/", "b" }
   };
   std::vector<std::pair<const char *, const char *>> withElements = values;
   withElements.insert(withElements.end(), { { "p/#1/v/", "e" }, { "p/#1/u/", "" }, { "p/#2/v/", "f" } });
   const PlainUnsetCase cases[] = {
      { values, { NULL, NULL }, NULL, "" },
      { values, { NULL, NULL }, NULL, "deep/" },
      { withElements, { NULL, NULL }, NULL, "" },
      { withElements, { NULL, NULL }, NULL, "p/#1/" },
      { values, { "s/", "z" }, NULL, "" },
      { values, { NULL, NULL }, "n/", "" },
      { withElements, { "p/#2/u/", "g" }, NULL, "p/#2/" },
      { { { "loc/##4/c/", "c" }, { "loc/##4/d/", "d" } }, { NULL, NULL }, NULL, "loc/##4/" },
      { { { "loc/##2_5/c/", "c" }, { "loc/##2_5/d/", "" } }, { NULL, NULL }, NULL, "loc/##2_5/" },
   };
   Log_SetQuietWarnings(TRUE);
   for (const PlainUnsetCase &c : cases) {
      std::string what = std::string(c.unset) + (c.setInTx[0] != NULL ? " set in tx" : "") +
                         (c.readInTx != NULL ? " read in tx" : "");
      std::vector<std::string> plain = PlainUnsetStatements(c, "/v/");
      EXPECT_EQ(plain, PlainUnsetStatements(c, "/vw/")) << what;
      EXPECT_FALSE(plain.empty()) << what;
   }
   Log_SetQuietWarnings(FALSE);
}

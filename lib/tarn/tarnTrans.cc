/*
 * Transactions and commit.  A transaction's statements become an ordered
 * update list; the commit checks it whole (mount, sequence numbers, schema
 * and types, policy) before applying any of it, then queues the changes to
 * the change callbacks.  Concurrency is optimistic: a statement carries the
 * sequence number its value will get, and a value changed in between makes
 * the commit fail with stale data.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"
#include "tarn/tarnCtxInt.h"
#include "tarn/tarnCnxInt.h"
#include "user/log.h"


TarnRet
Tarn_BeginTransaction(TarnCtx *ctx)
{
   if (ctx->committing) {
      return TARN_E_IN_PROGRESS;
   }
   TarnCtxLock lock(ctx);
   if (ctx->_ctx->inTransaction) {
      return TARN_E_IN_TRANSACTION;
   }
   ctx->_ctx->inTransaction = TRUE;
   return TARN_S_OK;
}


TarnRet
Tarn_InTransaction(TarnCtx *ctx)
{
   return ctx->_ctx->inTransaction ? TARN_S_OK : TARN_S_FALSE;
}


void
TarnCtxResetTransaction(TarnCtx *ctx)
{
   TarnCtxLock lock(ctx);
   Rbtree stmts;
   TarnInitTree(&stmts, &ctx->db->mp, ctx->_ctx->stmtsH, TarnFreeStmtH);
   RBT_Clear(&stmts);
   ctx->_ctx->inTransaction = FALSE;
   ctx->_ctx->hasSetStmt = FALSE;
}


TarnRet
Tarn_EndTransactionEx(TarnCtx *ctx, int mode, void *data)
{
   if (ctx->committing) {
      return TARN_E_IN_PROGRESS;
   }
   if (!ctx->_ctx->inTransaction) {
      return mode == TARN_END_DISCARD ? TARN_S_FALSE : TARN_E_NOT_IN_TRANSACTION;
   }
   TarnRet ret = TARN_S_OK;
   if (mode != TARN_END_DISCARD) {
      ctx->committing = TRUE;
      ret = TarnCtxCommitTransaction(ctx, mode == TARN_END_ASYNC, data);
      ctx->committing = FALSE;
   }
   TarnCtxResetTransaction(ctx);
   if (ctx->freeAfterCommit) {
      (void)Tarn_FreeCtx(ctx);
   }
   return ret;
}


TarnRet
Tarn_EndTransaction(TarnCtx *ctx, Bool commit)
{
   if (ctx->db->_db->commitMode == 1) {
      return Tarn_EndTransactionEx(ctx, commit ? TARN_END_COMMIT : TARN_END_DISCARD, NULL);
   }
   return Tarn_EndTransactionAsync(ctx, commit, NULL);
}


TarnRet
Tarn_EndTransactionAsync(TarnCtx *ctx, Bool commit, void *data)
{
   return Tarn_EndTransactionEx(ctx, commit ? TARN_END_ASYNC : TARN_END_DISCARD, data);
}


void
Tarn_SetDbCommitMode(TarnDb *db, int32_t mode)
{
   ASSERT(db->_db != NULL);
   db->_db->commitMode = mode;
}


void
TarnFreeUpdateList(MemPool *mp, TarnUpdate *first)
{
   while (first != NULL) {
      TarnUpdate *next = first->next;
      TarnFreeUpdate(mp, first);
      first = next;
   }
}


/* Appends to a singly linked list kept with its tail. */
struct UpdateChain {
   TarnUpdate *first = NULL;
   TarnUpdate *last = NULL;

   void Append(MemPool *mp, TarnUpdate *u)
   {
      u->next = NULL;
      u->nextH = 0;
      if (last == NULL) {
         first = u;
      } else {
         last->next = u;
         last->nextH = MEMPOOL_P2H(mp, u);
      }
      last = u;
   }

   void Concat(MemPool *mp, UpdateChain &other)
   {
      if (other.first == NULL) {
         return;
      }
      if (last == NULL) {
         first = other.first;
      } else {
         last->next = other.first;
         last->nextH = MEMPOOL_P2H(mp, other.first);
      }
      last = other.last;
      other.first = other.last = NULL;
   }
};


TarnRet
TarnCtxCommitTransaction(TarnCtx *ctx, Bool async, void *data)
{
   if (!ctx->_ctx->hasSetStmt) {
      return TARN_S_OK;
   }
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   /* Unsets of plain paths, unsets of elements, sets and reads, local unsets. */
   UpdateChain groups[4];
   TarnUpdate *block = NULL;
   TarnRet ret = TARN_S_OK;
   {
      TarnCtxLock lock(ctx);
      Rbtree stmts;
      TarnInitTree(&stmts, mp, ctx->_ctx->stmtsH, NULL);
      /*
       * A synchronous list lives no longer than the statements: one block
       * holds it, and its updates share the statements' strings.
       */
      /*
       * A statement set and then released makes two updates, so the block
       * has room for two per statement; only the entries used are cleared.
       */
      size_t count = 2 * (size_t)RBT_GetSize(&stmts);
      if (!async && count > 0) {
         block = (TarnUpdate *)mp->Malloc(mp, count * sizeof *block);
         if (block == NULL) {
            ret = TARN_E_NO_MEMORY;
         }
      }
      size_t used = 0;
      for (RbtNode *n = RBT_First(&stmts); n != NULL && ret == TARN_S_OK;
           n = RBT_Next(&stmts, n)) {
         const char *path = RBT_GetKey(&stmts, n);
         const TarnStmt *s = MEMPOOL_H2P(mp, TarnStmt, n->val);
         Bool setThenReleased = s->isLocalArrayUnset && s->action == TARN_ACTION_SET;
         for (int part = setThenReleased ? 0 : 1; part < 2; part++) {
            /* part 0: the set of an element released later in the list (part 1). */
            int32_t action = part == 0 ? TARN_ACTION_SET
                             : setThenReleased ? TARN_ACTION_UNSET : s->action;
            Bool localUnset = part == 1 && s->isLocalArrayUnset;
            const char *value = action == TARN_ACTION_UNSET && setThenReleased
                                   ? NULL : TarnStrFromH(mp, s->valueH);
            TarnUpdate *u;
            if (async) {
               u = TarnAllocUpdate(mp, action, path, value, s->seq, 0, data);
            } else {
               u = used < count ? &block[used++] : NULL;
               if (u != NULL) {
                  memset(u, 0, sizeof *u);
                  u->action = action;
                  u->seq = s->seq;
                  u->pathH = n->keyH;
                  u->valueH = value != NULL ? s->valueH : 0;
                  u->path = path;
                  u->value = value;
               }
            }
            if (u == NULL) {
               ret = TARN_E_NO_MEMORY;
               break;
            }
            u->isLocalArrayUnset = localUnset;
            u->testAndSet = s->testAndSet;
            int g;
            if (localUnset) {
               g = 3;
            } else if (action == TARN_ACTION_UNSET) {
               g = TarnIsPathArrayIndex(path) ? 1 : 0;
            } else {
               g = 2;
            }
            groups[g].Append(mp, u);
         }
      }
   }
   UpdateChain all;
   for (auto &g : groups) {
      all.Concat(mp, g);
   }
   Bool local = FALSE;
   if (ret == TARN_S_OK && all.first != NULL) {
      ret = TarnDbCommitUpdates(db, all.first, ctx, NULL, async, &local);
   } else {
      local = TRUE;
   }
   if (async) {
      /* Queued on a connection, the list is the connection's now. */
      Bool queued = ret >= 0 && all.first != NULL && !local;
      if (!queued) {
         TarnFreeUpdateList(mp, all.first);
      }
   } else {
      mp->Free(mp, block);
   }
   return ret;
}


/* Where a lone set's value was found while its sequence was checked. */
struct TupleHint {
   RbtNode *node = NULL;
   /*
    * The tuple tree's size then.  Only the schema and policy checks run in
    * between, under the lock, and neither removes tuples; a removal (not
    * offset by insertions) would show here all the same.
    */
   int treeSize = 0;
};


static int
TupleCount(TarnDb *db)
{
   Rbtree tuples;
   TarnInitTree(&tuples, &db->mp, db->_db->tuplesH, NULL);
   return RBT_GetSize(&tuples);
}


/* The stored value of an existing tuple node replaced (v NULL for none). */
static TarnRet
UpdateTuple(TarnDb *db, RbtNode *node, TarnSeq seq, Bool isSet, const char *v)
{
   MemPool *mp = &db->mp;
   TarnTuple *t = MEMPOOL_H2P(mp, TarnTuple, node->val);
   if (!TarnStrEqual(TarnStrFromH(mp, t->valueH), v)) {
      char *copy = TarnAllocStr(mp, v);
      if (v != NULL && copy == NULL) {
         return TARN_E_NO_MEMORY;
      }
      TarnFreeTupleValue(mp, t);
      t->valueH = MEMPOOL_P2H(mp, copy);
      TarnDbChangeStep();
   }
   t->seq = seq;
   t->isSet = isSet;
   return TARN_S_OK;
}


/* TarnDbExec of a set on the tuple at node. */
static TarnRet
SetTuple(TarnDb *db, RbtNode *node, TarnSeq seq, const char *value)
{
   return UpdateTuple(db, node, seq, TRUE, value != NULL && value[0] != '\0' ? value : NULL);
}


static TarnRet CommitLocally(TarnDb *db, TarnUpdate *first, MemHandle fromCtxH,
                             const TupleHint *hint);


static const char *
OrUnset(const char *value)
{
   return value != NULL ? value : "";
}


/*
 * *node, when not NULL, becomes the tuple tree's node of u's path (NULL for
 * none).  *after is TarnFindFromHint's hint, kept over the list, which
 * comes in key order.
 */
static TarnRet
CheckSequence(TarnDb *db, TarnUpdate *first, TarnUpdate *u, RbtNode **node, RbtNode **after)
{
   MemPool *mp = &db->mp;
   const char *path = TarnStrFromH(mp, u->pathH);
   const char *value = OrUnset(TarnStrFromH(mp, u->valueH));
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   RbtSlot slot;
   RbtNode *n = tuples._tree != NULL ? TarnFindFromHint(&tuples, after, path, &slot) : NULL;
   if (node != NULL) {
      *node = n;
   }
   const TarnTuple *t = n != NULL ? MEMPOOL_H2P(mp, TarnTuple, n->val) : NULL;
   if (t != NULL) {
      if (u->seq == t->seq + 1) {
         return TARN_S_OK;
      }
      const char *cur = t->isSet ? OrUnset(TarnStrFromH(mp, t->valueH)) : "_UNSET_";
      int oldSeq = (int)(uint32_t)t->seq;
      int newSeq = (int)(uint32_t)u->seq;
      switch (u->action) {
      case TARN_ACTION_SET:
         Warning("[Tarn_Set] Stale data for path: %s (current value '%s' -> new value '%s') "
                 "[%d->%d]\n", path, cur, value, oldSeq, newSeq);
         break;
      case TARN_ACTION_UNSET:
         Warning("[Tarn_Unset] Stale data for path: %s (current value '%s') [%d->%d]\n", path,
                 cur, oldSeq, newSeq);
         break;
      default:
         Warning("[Tarn_Get] Stale data for path: %s (current value '%s' -> new value '%s') "
                 "[%d->%d]\n", path, cur, value, oldSeq, newSeq);
         break;
      }
      return TARN_E_STALE;
   }
   if (u->seq == 1) {
      return TARN_S_OK;
   }
   for (TarnUpdate *v = first; v != NULL; v = v->next) {
      Warning("%d %s = %s [%d]\n", v->action, TarnStrFromH(mp, v->pathH),
              OrUnset(TarnStrFromH(mp, v->valueH)), (int)(uint32_t)v->seq);
   }
   int newSeq = (int)(uint32_t)u->seq;
   switch (u->action) {
   case TARN_ACTION_SET:
      Warning("[Tarn_Set] Stale data for path: %s (current value is unset -> new value '%s') "
              "[0->%d]\n", path, value, newSeq);
      break;
   case TARN_ACTION_UNSET:
      Warning("[Tarn_Unset] Stale data for path: %s (current value unset) [0->%d]\n", path,
              newSeq);
      break;
   default:
      Warning("[Tarn_Get] Stale data for path: %s (current value is unset -> new value '%s') "
              "[0->%d]\n", path, value, newSeq);
      break;
   }
   return TARN_E_STALE;
}


static TarnRet
CheckSchema(TarnDb *db, TarnUpdate *u, TarnSchemaMemo *memo)
{
   MemPool *mp = &db->mp;
   const char *path = TarnStrFromH(mp, u->pathH);
   const char *value = TarnStrFromH(mp, u->valueH);
   /* TarnDbGetSchema, with the entries of the list's neighbours at hand. */
   TarnSchema *schema = memo->FindForPath(db, path);
   if (schema != NULL) {
      if (u->action == TARN_ACTION_SET) {
         return TarnDbCheckDataType(db, schema, path, value);
      }
      return TARN_S_OK;
   }
   switch (u->action) {
   case TARN_ACTION_SET:
      Warning("[Tarn_Set] Setting unknown path: %s to %s\n", path, OrUnset(value));
      break;
   case TARN_ACTION_UNSET:
      Warning("[Tarn_Unset] Unsetting unknown path: %s\n", path);
      break;
   default:
      Warning("[Tarn_Get] Reading unknown path: %s\n", path);
      break;
   }
   return TARN_E_NOT_FOUND;
}


TarnRet
TarnDbCommitUpdates(TarnDb *db, TarnUpdate *first, TarnCtx *fromCtx, struct TarnCnx *fromCnx,
                    Bool async, Bool *committedLocally)
{
   MemPool *mp = &db->mp;
   /* Released before a commit goes to another database, which may answer through this one. */
   TarnDbLockGuard lock(db);
   if (first == NULL) {
      *committedLocally = TRUE;
      return TARN_S_OK;
   }

   RbtPFP subs;
   TarnInitTree(&subs, mp, db->_db->subsH, NULL);
   const char *firstPath = TarnStrFromH(mp, first->pathH);
   RbtPFPNode *mount = TarnFindPrefixPath(&subs, firstPath);
   /*
    * Mount paths never lie one under another: a path under the first's
    * mount has that mount, found without a search.
    */
   const char *mountKey = mount != NULL ? RBTPFP_GetKey(&subs, mount) : NULL;
   size_t mountLen = mountKey != NULL ? strlen(mountKey) : 0;
   Bool mountDir = mountLen > 0 && mountKey[mountLen - 1] == '/';
   for (TarnUpdate *u = first->next; u != NULL; u = u->next) {
      const char *path = TarnStrFromH(mp, u->pathH);
      if (mountDir && strncmp(path, mountKey, mountLen) == 0) {
         continue;
      }
      if (TarnFindPrefixPath(&subs, path) != mount) {
         Warning("Distributed commit between %s and %s\n", firstPath, path);
         return TARN_E_DISTRIBUTED_COMMIT;
      }
   }
   /* What a connection received is committed here, never sent back. */
   Bool remote = mount != NULL && fromCnx == NULL;

   /*
    * Numbers are checked where the value lives: a list for a remote target
    * is checked there, and a subscriber takes what its publisher committed.
    * A publisher checks what its peers write, so no update is lost.
    */
   Bool fromSub = fromCnx != NULL && fromCnx->cnxType == TARN_CNX_SUB;
   TarnRet ret;
   /* A lone set applies where its check found the value, unless the tree changed in between. */
   TupleHint hint;
   if (!remote && !fromSub) {
      RbtNode *after = NULL;
      for (TarnUpdate *u = first; u != NULL; u = u->next) {
         Bool lone = u == first && u->next == NULL && u->action == TARN_ACTION_SET;
         ret = CheckSequence(db, first, u, lone ? &hint.node : NULL, &after);
         if (ret < 0) {
            return ret;
         }
         if (lone && hint.node != NULL) {
            hint.treeSize = TupleCount(db);
         }
      }
   }
   TarnSchemaMemo memo;
   for (TarnUpdate *u = first; u != NULL; u = u->next) {
      ret = CheckSchema(db, u, &memo);
      if (ret < 0) {
         return ret;
      }
   }

   if (fromCtx != NULL) {
      ret = TarnAuthorizeTrans(fromCtx, first);
      if (ret == TARN_E_PERMISSION) {
         return ret;
      }
      if (ret == TARN_S_FALSE) {
         for (TarnUpdate *u = first; u != NULL; u = u->next) {
            TarnRet r = TarnAuthorize(fromCtx, NULL, TarnStrFromH(mp, u->pathH), u->action,
                                      TarnStrFromH(mp, u->valueH));
            if (r < 0) {
               return r;
            }
         }
      } else if (ret < 0) {
         return ret;
      }
   }

   if (!remote || first->isLocalArrayUnset) {
      MemHandle fromCtxH = fromCtx != NULL ? MEMPOOL_P2H(mp, fromCtx->_ctx) : 0;
      ret = CommitLocally(db, first, fromCtxH, &hint);
      if (ret == TARN_S_OK) {
         *committedLocally = TRUE;
      }
      return ret;
   }
   /* The list goes to the database that owns the mount, through its connection. */
   TarnCnx *cnx = MEMPOOL_H2P(mp, TarnCnx, mount->val);
   if (!TarnCnxSafeAddRef(cnx)) {
      return TARN_E_PIPE_BROKEN;
   }
   char *mountPath = TarnAllocStr(mp, RBTPFP_GetKey(&subs, mount));
   if (mountPath == NULL) {
      lock.Release();
      TarnCnxSafeRelease(cnx, db);
      return TARN_E_NO_MEMORY;
   }
   MemHandle fromCtxH = fromCtx != NULL ? MEMPOOL_P2H(mp, fromCtx->_ctx) : 0;
#if QARSEN_WEB
   async = FALSE;
#endif
   lock.Release();
   ret = TarnCnxSafeCommitUpdates(cnx, db, MEMPOOL_P2H(mp, mountPath), first, fromCtxH, async);
   TarnCnxSafeRelease(cnx, db);
   if (!async || ret < 0) {
      TarnFreeStr(mp, mountPath);
   }
   /* A synchronous commit applied the list here once the owner took it. */
   if (!async && ret >= 0) {
      *committedLocally = TRUE;
   }
   return ret == TARN_E_SUB ? TARN_E_STALE : ret;
}


namespace {

/*
 * The blocks of a new tuple node and its tuple, for the sets that follow in
 * a list, taken from the pool in one call: a list that adds many keys (a
 * received subtree) takes the heap's lock and a free block once a run
 * instead of twice a value.  A run is made when a set needs a new node, for
 * the sets after it too; blocks a set does not use (its key was there) go
 * back at once, and the run shrinks when that happens, grows while the keys
 * keep being new.
 */
class NewTupleRuns {
public:
   explicit NewTupleRuns(MemPool *mp) : mp_(mp) {}
   ~NewTupleRuns() { Drop(); }

   /* The pair made for u, if the current run holds one; called for every update in order. */
   Bool Pass(const TarnUpdate *u, void **node, size_t *nodeSize, void **tuple, size_t *tupleSize)
   {
      if (next_ == n_ || upd_[next_] != u) {
         return FALSE;
      }
      *node = blocks_[2 * next_];
      *nodeSize = sizes_[2 * next_];
      *tuple = blocks_[2 * next_ + 1];
      *tupleSize = sizes_[2 * next_ + 1];
      next_++;
      if (next_ == n_ && len_ < kMax) {
         len_ *= 2;
      }
      return TRUE;
   }

   /* Blocks of a pair Pass gave that its update did not use. */
   void Unused(void *node, void *tuple)
   {
      mp_->Free(mp_, node);
      mp_->Free(mp_, tuple);
      if (len_ > 1) {
         len_ /= 2;
      }
   }

   /* A run for u and the sets after it; u's pair is then Pass's. */
   void Make(const TarnUpdate *u)
   {
      Drop();
      for (; u != NULL && n_ < len_; u = u->next) {
         if (u->action != TARN_ACTION_SET || u->ignore) {
            continue;
         }
         const char *path = TarnStrFromH(mp_, u->pathH);
         upd_[n_] = u;
         sizes_[2 * n_] = RBT_NodeBlockSize(path);
         sizes_[2 * n_ + 1] = TarnTupleBlockSize(TarnStrFromH(mp_, u->valueH));
         n_++;
      }
      MemPool_MallocRun(mp_, sizes_, 2 * n_, blocks_);
   }

private:
   enum { kMax = 128 };

   void Drop()
   {
      for (; next_ < n_; next_++) {
         mp_->Free(mp_, blocks_[2 * next_]);
         mp_->Free(mp_, blocks_[2 * next_ + 1]);
      }
      n_ = next_ = 0;
   }

   MemPool *mp_;
   int len_ = 8, n_ = 0, next_ = 0;
   const TarnUpdate *upd_[kMax];
   size_t sizes_[2 * kMax];
   void *blocks_[2 * kMax];
};

} // namespace


static TarnRet
CommitLocally(TarnDb *db, TarnUpdate *first, MemHandle fromCtxH, const TupleHint *hint)
{
   MemPool *mp = &db->mp;
   TarnDbChangeGuard change(db);
   NewTupleRuns runs(mp);
   /*
    * The tuple node of the set or plain unset applied last, while nothing
    * was removed: the list comes in key order, so each one's place is
    * found next to the one before instead of by a descent.
    */
   RbtNode *last = NULL;
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   for (TarnUpdate *u = first; u != NULL; u = u->next) {
      TarnDbChangeStep();
      void *nodeBlock = NULL, *tupleBlock = NULL;
      size_t nodeSize = 0, tupleSize = 0;
      Bool made = runs.Pass(u, &nodeBlock, &nodeSize, &tupleBlock, &tupleSize);
      if (u->action == TARN_ACTION_GET || u->ignore) {
         continue;
      }
      const char *path = TarnStrFromH(mp, u->pathH);
      const char *value = TarnStrFromH(mp, u->valueH);
      TarnRet ret;
      if (u == first && hint != NULL && hint->node != NULL && hint->treeSize == TupleCount(db)) {
         if (made) {
            runs.Unused(nodeBlock, tupleBlock);
         }
         ret = SetTuple(db, hint->node, u->seq, value);
      } else if (u->action == TARN_ACTION_SET) {
         RbtSlot slot;
         RbtNode *node = last != NULL ? RBT_FindSlotAfter(&tuples, last, path, &slot)
                                      : RBT_FindSlot(&tuples, path, &slot);
         if (node != NULL) {
            if (made) {
               runs.Unused(nodeBlock, tupleBlock);
            }
            ret = TarnDbSetTupleAt(db, path, node, &slot, u->seq, value, &last);
         } else {
            if (!made) {
               runs.Make(u);
               made = runs.Pass(u, &nodeBlock, &nodeSize, &tupleBlock, &tupleSize);
               ASSERT(made);
            }
            TarnTuple *t = TarnPlaceTuple(mp, tupleBlock, tupleSize, value, u->seq, TRUE);
            last = RBT_InsertAtSlotInBlock(&tuples, path, MEMPOOL_P2H(mp, t), &slot, nodeBlock,
                                           nodeSize);
            ret = TARN_S_OK;
         }
      } else if (u->action == TARN_ACTION_UNSET && u->seq != 0 && !TarnIsPathArrayIndex(path)) {
         /* TarnDbExec's unset of a key that keeps its tuple, found from the last node. */
         RbtSlot slot;
         RbtNode *node = last != NULL ? RBT_FindSlotAfter(&tuples, last, path, &slot)
                                      : RBT_FindSlot(&tuples, path, &slot);
         if (node != NULL) {
            ret = UpdateTuple(db, node, u->seq, FALSE, NULL);
            last = node;
         } else {
            ret = TarnDbExec(db, u->action, path, u->seq, value);
            last = NULL;
         }
      } else {
         ret = TarnDbExec(db, u->action, path, u->seq, value);
         last = NULL;
      }
      if (ret < 0) {
         return ret;
      }
   }
   TarnDbChangeStep();
   return TarnDbQueueCallbacks(db, first, fromCtxH);
}


TarnRet
TarnDbCommitUpdatesLocally(TarnDb *db, TarnUpdate *first, MemHandle fromCtxH)
{
   return CommitLocally(db, first, fromCtxH, NULL);
}


TarnRet
TarnDbExec(TarnDb *db, int32_t action, const char *path, TarnSeq seq, const char *value)
{
   MemPool *mp = &db->mp;
   if (action == TARN_ACTION_GET) {
      return TARN_S_FALSE;
   }
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, TarnFreeTupleH);
   if (action == TARN_ACTION_UNSET && seq != 0 && TarnIsPathArrayIndex(path)) {
      TarnDbRemoveSubtree(db, path);
      return TARN_S_OK;
   }
   if (action == TARN_ACTION_UNSET && seq == 0) {
      char omega[TARN_PATH_SIZE];
      if (TarnGetPathOmega(path, omega) == NULL) {
         return TARN_E_INVALID_PATH;
      }
      RbtNode *n = RBT_LowerBound(&tuples, path);
      while (n != NULL && strcmp(RBT_GetKey(&tuples, n), omega) < 0) {
         RbtNode *next = RBT_Next(&tuples, n);
         TarnTuple *t = MEMPOOL_H2P(mp, TarnTuple, n->val);
         if (t->isSet) {
            t->seq = 0;
         } else {
            RBT_Remove(&tuples, n);
         }
         n = next;
      }
      return TARN_S_OK;
   }
   Bool isSet = action != TARN_ACTION_UNSET;
   const char *v = isSet && value != NULL && value[0] != '\0' ? value : NULL;
   RbtSlot slot;
   RbtNode *node = RBT_FindSlot(&tuples, path, &slot);
   Bool found = node != NULL;
   if (!found && (node = RBT_InsertAtSlot(&tuples, path, 0, &slot)) == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (!found) {
      TarnTuple *t = TarnAllocTuple(mp, v, seq, isSet);
      if (t == NULL) {
         /* The new node holds no tuple yet: take it out without freeing one. */
         Rbtree bare;
         TarnInitTree(&bare, mp, db->_db->tuplesH, NULL);
         RBT_Remove(&bare, node);
         return TARN_E_NO_MEMORY;
      }
      node->val = MEMPOOL_P2H(mp, t);
      return TARN_S_OK;
   }
   return UpdateTuple(db, node, seq, isSet, v);
}


TarnRet
TarnDbSetTupleAt(TarnDb *db, const char *path, RbtNode *node, const RbtSlot *slot, TarnSeq seq,
                 const char *value, RbtNode **placed)
{
   if (node != NULL) {
      *placed = node;
      return SetTuple(db, node, seq, value);
   }
   MemPool *mp = &db->mp;
   TarnTuple *t = TarnAllocTuple(mp, value, seq, TRUE);
   if (t == NULL) {
      return TARN_E_NO_MEMORY;
   }
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   *placed = RBT_InsertAtSlot(&tuples, path, MEMPOOL_P2H(mp, t), slot);
   if (*placed == NULL) {
      TarnFreeTuple(mp, t);
      return TARN_E_NO_MEMORY;
   }
   return TARN_S_OK;
}


/* a and b equal when a trailing "/" on either is ignored. */
static Bool
EqualIgnoringSlash(const char *a, const char *b)
{
   size_t la = strlen(a);
   size_t lb = strlen(b);
   if (la > 0 && a[la - 1] == '/') {
      la--;
   }
   if (lb > 0 && b[lb - 1] == '/') {
      lb--;
   }
   return la == lb && memcmp(a, b, la) == 0;
}


static TarnRet
CheckValue(TarnDb *db, const TarnSchema *schema, const char *path, const char *value)
{
   MemPool *mp = &db->mp;
   Bool none = value == NULL || value[0] == '\0';
   switch (schema->dataType) {
   case TARN_TYPE_NONE:
      return none ? TARN_S_OK : TARN_E_TYPE_MISMATCH;
   case TARN_TYPE_STR:
      return TARN_S_OK;
   case TARN_TYPE_INT:
      return !none && TarnScanInt64(value, NULL) ? TARN_S_OK : TARN_E_TYPE_MISMATCH;
   case TARN_TYPE_BOOL:
      return !none && (strcmp(value, "1") == 0 || strcmp(value, "0") == 0)
                ? TARN_S_OK : TARN_E_TYPE_MISMATCH;
   case TARN_TYPE_ENUM: {
      if (value == NULL) {
         return TARN_E_TYPE_MISMATCH;
      }
      const MemHandle *tags = MEMPOOL_H2P(mp, const MemHandle, schema->enumTagsH);
      for (int32_t i = 0; i < schema->enumTagsSize; i++) {
         const char *tag = TarnStrFromH(mp, tags[i]);
         if (tag != NULL && strcmp(tag, value) == 0) {
            return TARN_S_OK;
         }
      }
      return TARN_E_TYPE_MISMATCH;
   }
   case TARN_TYPE_XREF: {
      const char *xref = TarnStrFromH(mp, schema->xrefPathH);
      if (xref == NULL) {
         return TARN_E_TYPE_MISMATCH;
      }
      if (none) {
         return TARN_S_OK;
      }
      char buf[TARN_PATH_SIZE];
      const char *sp = TarnGetSchemaPath(value, buf);
      return sp != NULL && EqualIgnoringSlash(sp, xref) ? TARN_S_OK : TARN_E_TYPE_MISMATCH;
   }
   case TARN_TYPE_ONEOF: {
      if (none) {
         return TARN_S_OK;
      }
      if (strchr(value, '/') != NULL) {
         return TARN_E_TYPE_MISMATCH;
      }
      char branch[TARN_PATH_SIZE];
      if (TarnJoinPath(path, value, branch) < 0) {
         return TARN_E_TYPE_MISMATCH;
      }
      return TarnDbHasSchema(db, branch) ? TARN_S_OK : TARN_E_TYPE_MISMATCH;
   }
   case TARN_TYPE_BINARY:
      return none || TarnBase64_ValidEncoding(value, strlen(value)) ? TARN_S_OK
                                                                    : TARN_E_TYPE_MISMATCH;
   default:
      return TARN_E_INVALID_TYPE;
   }
}


TarnRet
TarnDbCheckValue(TarnDb *db, const TarnSchema *schema, const char *path, const char *value)
{
   return CheckValue(db, schema, path, value);
}


TarnRet
TarnDbCheckDataType(TarnDb *db, const TarnSchema *schema, const char *path, const char *value)
{
   TarnRet ret = CheckValue(db, schema, path, value);
   if (ret < 0) {
      Warning("TarnDbCheckDataType failed for path=%s and value=%s: (%d) %s\n",
              path != NULL ? path : "(null)", value != NULL ? value : "(null)", ret,
              Tarn_GetErrorText(ret));
   }
   return ret;
}


TarnRet
TarnValidateFieldProtection(TarnDb *db, const char *path, uint32_t protectionBits)
{
   TarnSchema *schema;
   TarnRet ret = TarnDbGetSchema(db, path, &schema);
   if (ret < 0) {
      return ret;
   }
   return (schema->flags & protectionBits) != 0 ? TARN_S_OK : TARN_E_PERMISSION;
}

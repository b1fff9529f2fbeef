/*
 * Contexts: creation, cloning and freeing, parameters, the current path,
 * and the path helpers every context operation starts with.
 */
#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"
#include "tarn/tarnCtxInt.h"
#include "tarn/wqpool.h"
#include "user/log.h"


// Copies a path only when it fits in TARN_PATH_MAX_LEN characters, so dst needs room for that plus
// the terminator. A longer src leaves dst untouched and gives TARN_E_INVALID_PATH.
TarnRet
TarnCopyPath(char *dst, const char *src)
{
   size_t n = strlen(src);
   if (n > TARN_PATH_MAX_LEN) {
      return TARN_E_INVALID_PATH;
   }
   // TarnJoinPath may hand in a result that already sits in dst, and the two buffers may overlap.
   // Hence the identity test, and memmove instead of memcpy.
   if (dst != src) {
      memmove(dst, src, n + 1);
   }
   return TARN_S_OK;
}


TarnRet
TarnJoinPath(const char *a, const char *b, char *dst)
{
   const char *r = TarnGetAbsPath(a, b, dst);
   return r == NULL ? TARN_E_INVALID_PATH : TarnCopyPath(dst, r);
}


// Turns a caller's path into an absolute one in abs, which must hold TARN_PATH_SIZE bytes. A
// relative path is joined to the context's current path. Whether the node exists is not checked
// here; Tarn_SetCurrentPath does that itself.
TarnRet
TarnCtxAbsPath(TarnCtx *ctx, const char *path, char *abs)
{
   if (path == NULL) {
      return TARN_E_INVALID_PATH;
   }
   const char *cur = TarnStrFromH(&ctx->db->mp, ctx->_ctx->curPathH);
   if (path[0] == '/') {
      /* Already in absolute form, as most callers give it: a plain copy. */
      size_t n = strnlen(path, TARN_PATH_SIZE);
      // The leading '/' makes n at least 1, so path[n - 1] is valid. "/a/b/" has n = 5 and is
      // copied as 6 bytes with its terminator; "/a/b" lacks the closing slash and takes the join
      // below, as does an overlong path.
      if (n <= TARN_PATH_MAX_LEN && path[n - 1] == '/') {
         memmove(abs, path, n + 1);
         return TARN_S_OK;
      }
      return TarnJoinPath(NULL, path, abs);
   }
   /* The current path may change under a lock; copy it first. */
   char base[TARN_PATH_SIZE];
   if (TarnCopyPath(base, cur) < 0) {
      return TARN_E_INVALID_PATH;
   }
   return TarnJoinPath(base, path, abs);
}


// The hook runs only when the level is strictly above minLevel: with minLevel 0 a debugLevel of 1
// is enough, 0 is not.
void
TarnDbCallDebugFn(TarnDb *db, int32_t minLevel)
{
   if (db->_db != NULL && db->_db->debugLevel > minLevel && db->debugFn != NULL) {
      db->debugFn();
   }
}


// A context has two halves: the TarnCtx in process memory and the _TarnCtx in the database pool,
// which is linked into the database's context list. On failure *ctxOut is NULL and nothing stays
// allocated. A context made here is ended with Tarn_FreeCtx.
TarnRet
Tarn_AllocCtxEx(TarnDb *db, uint32_t acFlags, const char *user, TarnCtx **ctxOut)
{
   ASSERT(db != NULL && db->_db != NULL);
   *ctxOut = NULL;
   /* Process memory: it holds this process's function pointers. */
   TarnCtx *ctx = (TarnCtx *)calloc(1, sizeof *ctx);
   if (ctx == NULL) {
      return TARN_E_NO_MEMORY;
   }
   Tarn_InitCtxInterface(ctx, db, 0, NULL, NULL, TRUE);
   _TarnCtx *data = TarnAllocCtxData(&db->mp, acFlags, user);
   if (data == NULL) {
      // The context is not linked yet and holds no database reference, so freeing the process half
      // undoes everything.
      free(ctx);
      return TARN_E_NO_MEMORY;
   }
   ctx->_ctx = data;
   // Balanced by Tarn_ReleaseDb at the end of TarnCtxDoFree.
   Tarn_AddRefDb(db);
   {
      // The list is changed under the guard and linked by pool handles, 0 ending it. The new
      // context goes in front: with A first, C gets nextH = A and prevH = 0, A gets prevH = C, and
      // firstCtxH becomes C.
      TarnDbChangeGuard change(db);
      MemHandle self = MEMPOOL_P2H(&db->mp, data);
      data->nextH = db->_db->firstCtxH;
      data->prevH = 0;
      if (data->nextH != 0) {
         MEMPOOL_H2P(&db->mp, _TarnCtx, data->nextH)->prevH = self;
      }
      db->_db->firstCtxH = self;
   }
   *ctxOut = ctx;
   return TARN_S_OK;
}


TarnRet
Tarn_AllocCtx(TarnDb *db, TarnCtx **ctx)
{
   return Tarn_AllocCtxEx(db, 0, NULL, ctx);
}


TarnRet
Tarn_AllocCtx_Secure(TarnDb *db, const char *user, TarnCtx **ctx)
{
   return Tarn_AllocCtxEx(db, 0, user, ctx);
}


// Makes a new context with src's acFlags and copies only what flags ask for; without
// TARN_CLONE_USER it is allocated with a NULL user. *cloneOut is set only once every requested
// step that can end the call has succeeded.
TarnRet
Tarn_CloneCtx(TarnCtx *src, uint32_t flags, TarnCtx **cloneOut)
{
   *cloneOut = NULL;
   TarnDb *db = src->db;
   char *user = NULL;
   if (flags & TARN_CLONE_USER) {
      // For a context without a user this succeeds and leaves user alone, so the NULL set above is
      // what reaches the allocation.
      TarnRet ret = Tarn_GetUser(src, NULL, &user);
      if (ret < 0) {
         return ret;
      }
   }
   TarnCtx *clone;
   TarnRet ret = Tarn_AllocCtxEx(db, src->_ctx->acFlags, user, &clone);
   free(user);
   if (ret < 0) {
      return ret;
   }
   if (flags & TARN_CLONE_CALLBACKS) {
      clone->cbFn = src->cbFn;
      clone->cbCtx = src->cbCtx;
      clone->waitCbFn = src->waitCbFn;
      // The function pointers above belong to the process half; these two fields are in the pool
      // and are read under src's lock. rcFlags includes TARN_RC_PRIV, so that setting travels with
      // the callbacks.
      TarnCtxLock lock(src);
      clone->_ctx->noCbFeedback = src->_ctx->noCbFeedback;
      clone->_ctx->rcFlags = src->_ctx->rcFlags;
   }
   if (flags & TARN_CLONE_CURPATH) {
      char cur[TARN_PATH_SIZE];
      // Going through a local buffer lets each call take its own context's lock in turn, never
      // both at once.
      Tarn_GetCurrentPath(src, cur);
      Tarn_SetCurrentPath(clone, cur);
   }
   if (flags & TARN_CLONE_POLL) {
      clone->waitCbFn = src->waitCbFn;
      ITarnPoll *poll = Tarn_GetPoll(src);
      if (poll != NULL) {
         ret = Tarn_PollRegister(clone, poll);
         // Drops the reference Tarn_GetPoll gave, whether or not the registration worked.
         poll->Release(poll);
         if (ret < 0) {
            // By now the clone is in the context list and holds a database reference, so it needs
            // the full free.
            Tarn_FreeCtx(clone);
            return ret;
         }
      }
   }
   *cloneOut = clone;
   return TARN_S_OK;
}


// The actual teardown, reached once no commit or callback delivery is using the context. Returns
// what Tarn_ReleaseDb returns.
int32_t
TarnCtxDoFree(TarnCtx *ctx)
{
   // Kept in locals because ctx may be wiped and freed before the database is released.
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   {
      // The guard's scope closes before Tarn_ReleaseDb, which gives up this context's hold on the
      // database.
      TarnDbChangeGuard change(db);
      TarnCtxRemoveAllCallbacks(ctx);
      /* Doubly linked: a database with thousands of contexts frees each without a walk. */
      MemHandle self = MEMPOOL_P2H(mp, ctx->_ctx);
      MemHandle prev = ctx->_ctx->prevH;
      MemHandle next = ctx->_ctx->nextH;
      // Unlinks self: in A, S, B, freeing S sets A's nextH to B and B's prevH to A. Without a
      // predecessor the list head moves to next instead.
      if (prev != 0) {
         ASSERT(MEMPOOL_H2P(mp, _TarnCtx, prev)->nextH == self);
         MEMPOOL_H2P(mp, _TarnCtx, prev)->nextH = next;
      } else {
         ASSERT(db->_db->firstCtxH == self);
         db->_db->firstCtxH = next;
      }
      if (next != 0) {
         ASSERT(MEMPOOL_H2P(mp, _TarnCtx, next)->prevH == self);
         MEMPOOL_H2P(mp, _TarnCtx, next)->prevH = prev;
      }
      // Keeps the database's count in step with its contexts; the flag must be read before the
      // data is freed.
      if (ctx->_ctx->alwaysSignal) {
         db->_db->alwaysSignalCount--;
      }
      TarnFreeCtxData(mp, ctx->_ctx);
   }
   ctx->_ctx = NULL;
   // An interface that does not own its memory stays with its holder, left with _ctx NULL.
   if (ctx->ownInterface) {
      memset(ctx, 0, sizeof *ctx);
      free(ctx);
   }
   return (int32_t)Tarn_ReleaseDb(db);
}


// Frees now or leaves the free to whoever is using the context. A result of 0 therefore does not
// prove it is gone: NULL, a running commit and a running delivery give 0 too. The caller must not
// use ctx afterwards in any case.
int32_t
Tarn_FreeCtx(TarnCtx *ctx)
{
   if (ctx == NULL) {
      return 0;
   }
   ASSERT(ctx->_ctx != NULL && ctx->db != NULL && ctx->db->_db != NULL);
   if (ctx->committing) {
      /* Its commit waits further up the stack and uses it when the wait ends. */
      ctx->freeAfterCommit = TRUE;
      return 0;
   }
   if (__atomic_load_n(&ctx->_ctx->cbState, __ATOMIC_SEQ_CST) != TARN_CB_STATE_FREED) {
      Tarn_PollUnregister(ctx, NULL);
   }
   // Marking the context freed and learning the previous state is one atomic step, so a delivery
   // cannot begin or end unnoticed between the two.
   uint32_t old = __atomic_exchange_n(&ctx->_ctx->cbState, (uint32_t)TARN_CB_STATE_FREED,
                                      __ATOMIC_SEQ_CST);
   if (old == TARN_CB_STATE_DELIVERING) {
      /* Tarn_ProcessCallbacks completes the free when delivery returns. */
      return 0;
   }
   return TarnCtxDoFree(ctx);
}


/*
 * Only a handle of one of the database's live contexts is bound: a stored
 * handle that went stale or was damaged is refused, never followed.
 */
TarnRet
Tarn_BindCtx(TarnDb *db, uint32_t handle, TarnCbFn cbFn, void *cbCtx, TarnCtx **ctxOut)
{
   ASSERT(db != NULL && db->_db != NULL);
   *ctxOut = NULL;
   if (handle == 0 || handle > INT32_MAX) {
      return TARN_E_INVALID_ARG;
   }
   Bool live = FALSE;
   {
      // The lock covers just the walk, which looks at each context until the handle matches.
      TarnDbLockGuard lock(db);
      for (MemHandle h = db->_db->firstCtxH; h != 0 && !live;
           h = MEMPOOL_H2P(&db->mp, _TarnCtx, h)->nextH) {
         live = h == handle;
      }
   }
   if (!live) {
      return TARN_E_INVALID_ARG;
   }
   TarnCtx *ctx = (TarnCtx *)calloc(1, sizeof *ctx);
   if (ctx == NULL) {
      return TARN_E_NO_MEMORY;
   }
   Tarn_InitCtxInterface(ctx, db, handle, cbFn, cbCtx, TRUE);
   *ctxOut = ctx;
   return TARN_S_OK;
}


// Counterpart of Tarn_BindCtx: drops only the process half. The context itself stays in the
// database, and no reference is released because binding took none.
void
Tarn_UnbindCtx(TarnCtx *ctx)
{
   if (ctx != NULL) {
      memset(ctx, 0, sizeof *ctx);
      free(ctx);
   }
}


TarnDb *
Tarn_GetDb(TarnCtx *ctx)
{
   return ctx->db;
}


// Hands out a copy made under the lock, from clientMp when given, else from the heap for the
// caller to free(). With no user set it returns TARN_S_OK without writing *user, so callers should
// initialise it to NULL.
TarnRet
Tarn_GetUser(TarnCtx *ctx, MemPool *clientMp, char **user)
{
   TarnCtxLock lock(ctx);
   const char *u = TarnStrFromH(&ctx->db->mp, ctx->_ctx->userH);
   if (u == NULL) {
      return TARN_S_OK;
   }
   char *copy = clientMp != NULL ? MemPool_StrDup(clientMp, u) : strdup(u);
   if (copy == NULL) {
      return TARN_E_NO_MEMORY;
   }
   *user = copy;
   return TARN_S_OK;
}


TarnRet
Tarn_GetCtxParam(TarnCtx *ctx, TarnCtxParam param, uintptr_t *value)
{
   switch (param) {
   case TARN_P_CALLBACK_FN:
      *value = (uintptr_t)ctx->cbFn;
      return TARN_S_OK;
   case TARN_P_CALLBACK_CTX:
      *value = (uintptr_t)ctx->cbCtx;
      return TARN_S_OK;
   case TARN_P_NO_CB_FEEDBACK:
      *value = (uintptr_t)ctx->_ctx->noCbFeedback;
      return TARN_S_OK;
   case TARN_P_WAIT_CB_FN:
      *value = (uintptr_t)ctx->waitCbFn;
      return TARN_S_OK;
   case TARN_P_CTX_NAME: {
      // The value is the pool's own string, not a copy; setting TARN_P_CTX_NAME again frees it.
      TarnCtxLock lock(ctx);
      *value = (uintptr_t)TarnStrFromH(&ctx->db->mp, ctx->_ctx->nameH);
      return TARN_S_OK;
   }
   // Yields the masked bit, not 0 or 1, so test it against zero.
   case TARN_P_PRIV:
      *value = ctx->_ctx->rcFlags & TARN_RC_PRIV;
      return TARN_S_OK;
   case TARN_P_AFTER_CALLBACK_FN:
      *value = (uintptr_t)ctx->afterCbFn;
      return TARN_S_OK;
   }
   return TARN_E_INVALID_ARG;
}


// The callback parameters are stored in this process's interface; the name, the feedback switch
// and the privilege bit go to the pool data, which other interfaces bound to the same context
// share.
TarnRet
Tarn_SetCtxParam(TarnCtx *ctx, TarnCtxParam param, uintptr_t value)
{
   switch (param) {
   case TARN_P_CALLBACK_FN:
      ctx->cbFn = (TarnCbFn)value;
      return TARN_S_OK;
   case TARN_P_CALLBACK_CTX:
      ctx->cbCtx = (void *)value;
      return TARN_S_OK;
   case TARN_P_NO_CB_FEEDBACK: {
      TarnCtxLock lock(ctx);
      ctx->_ctx->noCbFeedback = value != 0;
      return TARN_S_OK;
   }
   case TARN_P_WAIT_CB_FN:
      ctx->waitCbFn = (TarnWaitCbFn)value;
      return TARN_S_OK;
   case TARN_P_CTX_NAME: {
      TarnCtxLock lock(ctx);
      MemPool *mp = &ctx->db->mp;
      TarnFreeStrH(mp, ctx->_ctx->nameH);
      ctx->_ctx->nameH = MEMPOOL_P2H(mp, TarnAllocStr(mp, (const char *)value));
      return TARN_S_OK;
   }
   case TARN_P_PRIV:
      if (value != 0) {
         ctx->_ctx->rcFlags |= TARN_RC_PRIV;
      } else {
         ctx->_ctx->rcFlags &= ~TARN_RC_PRIV;
      }
      return TARN_S_OK;
   case TARN_P_AFTER_CALLBACK_FN:
      ctx->afterCbFn = (TarnAfterCbFn)value;
      return TARN_S_OK;
   }
   return TARN_E_INVALID_ARG;
}


TarnRet
Tarn_GetCurrentPath(TarnCtx *ctx, char *buffer)
{
   TarnCtxLock lock(ctx);
   const char *cur = TarnStrFromH(&ctx->db->mp, ctx->_ctx->curPathH);
   memcpy(buffer, cur, strlen(cur) + 1);
   return TARN_S_OK;
}


// Moves the context to path, which may be relative to the current one. The node must have schema;
// on any failure the old current path stays in force.
TarnRet
Tarn_SetCurrentPath(TarnCtx *ctx, const char *path)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret == TARN_S_OK) {
      TarnCtxLock lock(ctx);
      // Works on abs in place, so the schema check and the stored copy below use the path as
      // resolved.
      ret = TarnCtxResolveXref(ctx, abs);
      if (ret == TARN_S_OK && !TarnDbHasSchema(ctx->db, abs)) {
         ret = TARN_E_NOT_FOUND;
      }
      if (ret == TARN_S_OK) {
         MemPool *mp = &ctx->db->mp;
         // Allocated before the old string is freed, so running out of memory leaves curPathH
         // valid.
         char *copy = TarnAllocStr(mp, abs);
         if (copy == NULL) {
            ret = TARN_E_NO_MEMORY;
         } else {
            TarnFreeStrH(mp, ctx->_ctx->curPathH);
            ctx->_ctx->curPathH = MEMPOOL_P2H(mp, copy);
         }
      }
   }
   // Reported after the lock's scope has closed, so the debug hook and the log run without the
   // context lock taken above.
   if (ret < 0) {
      TarnDbCallDebugFn(ctx->db, 0);
      Warning("Tarn_SetCurrentPath Failed: %s (%s)\n", path != NULL ? path : "(null)",
              Tarn_GetErrorText(ret));
   }
   return ret;
}

/*
 * Internals shared by the context, value, navigation, transaction, callback
 * and query sources.  Functions whose names end in "Locked" or that take a
 * TarnTupleCache run with the context's database lock held.
 */
#ifndef QARSEN_TARN_TARNCTXINT_H
#define QARSEN_TARN_TARNCTXINT_H

#include "tarn/tarnInt.h"

/* Holds a context's database lock for a scope. */
struct TarnCtxLock {
   TarnCtx *ctx;
   explicit TarnCtxLock(TarnCtx *c) : ctx(c) { TarnCtxDbLock(ctx); }
   ~TarnCtxLock() { TarnCtxDbUnlock(ctx); }
   TarnCtxLock(const TarnCtxLock &) = delete;
   TarnCtxLock &operator=(const TarnCtxLock &) = delete;
};

struct TarnDbLockGuard {
   TarnDb *db;
   Bool held = TRUE;
   explicit TarnDbLockGuard(TarnDb *d) : db(d) { TarnDbLock(db); }
   /* Lets go early, before work that must not hold the lock. */
   void Release()
   {
      if (held) {
         held = FALSE;
         TarnDbUnlock(db);
      }
   }
   ~TarnDbLockGuard() { Release(); }
   TarnDbLockGuard(const TarnDbLockGuard &) = delete;
   TarnDbLockGuard &operator=(const TarnDbLockGuard &) = delete;
};

/* The lock, held for a change of the records (TarnDbBeginChange). */
struct TarnDbChangeGuard {
   TarnDbLockGuard lock;
   explicit TarnDbChangeGuard(TarnDb *d) : lock(d) { TarnDbBeginChange(d); }
   ~TarnDbChangeGuard() { TarnDbEndChange(lock.db); }
   TarnDbChangeGuard(const TarnDbChangeGuard &) = delete;
   TarnDbChangeGuard &operator=(const TarnDbChangeGuard &) = delete;
};

/* A change with a context's lock held; nothing for a context that never takes the lock. */
inline void
TarnCtxBeginChange(TarnCtx *ctx)
{
   if ((ctx->_ctx->acFlags & TARN_CTX_NOLOCK) == 0) {
      TarnDbBeginChange(ctx->db);
   }
}

inline void
TarnCtxEndChange(TarnCtx *ctx)
{
   if ((ctx->_ctx->acFlags & TARN_CTX_NOLOCK) == 0) {
      TarnDbEndChange(ctx->db);
   }
}

/* TarnCtxLock for a change. */
struct TarnCtxChangeLock {
   TarnCtx *ctx;
   explicit TarnCtxChangeLock(TarnCtx *c) : ctx(c)
   {
      TarnCtxDbLock(ctx);
      TarnCtxBeginChange(ctx);
   }
   ~TarnCtxChangeLock()
   {
      TarnCtxEndChange(ctx);
      TarnCtxDbUnlock(ctx);
   }
   TarnCtxChangeLock(const TarnCtxChangeLock &) = delete;
   TarnCtxChangeLock &operator=(const TarnCtxChangeLock &) = delete;
};

/* path resolved against the current path into abs (TARN_PATH_SIZE). */
TarnRet TarnCtxAbsPath(TarnCtx *ctx, const char *path, char *abs);
/* Copies src (a path) into a TARN_PATH_SIZE buffer; TARN_E_INVALID_PATH when too long. */
TarnRet TarnCopyPath(char *dst, const char *src);
/* Absolute dst = a + b (b relative). */
TarnRet TarnJoinPath(const char *a, const char *b, char *dst);
/* Decimal 64-bit scan as "%Ld" reads it, except that overflow is refused; out may be NULL. */
Bool TarnScanInt64(const char *text, int64_t *out);

/* Lookups of one operation. */
TarnRet TarnCacheGetSchema(TarnDb *db, const char *path, TarnTupleCache *cache);
TarnTuple *TarnCacheGetTuple(TarnDb *db, const char *path, TarnTupleCache *cache);
TarnStmt *TarnCacheGetStmt(TarnCtx *ctx, const char *path, TarnTupleCache *cache);
TarnTuple *TarnDbFindTuple(TarnDb *db, const char *path);
TarnStmt *TarnCtxFindStmt(TarnCtx *ctx, const char *path);

/* Cross references of path resolved in place. */
TarnRet TarnCtxResolveXref(TarnCtx *ctx, char *path);
/*
 * What a run of resolutions under one lock learnt of the cross references
 * below its base: the schema paths of those inside the base's subtree, when
 * none lies at or above the base and they are few (a path below the base
 * then needs a search of them alone), and else subtrees known to hold none
 * (a path below one of them needs no search).  The schema paths point into
 * the database's tree, which the lock keeps as it is.
 */
struct TarnXrefFreeMemo {
   static const int kSlots = 4;
   static const int kInside = 32;
   char prefix[kSlots][TARN_PATH_SIZE];
   size_t len[kSlots] = { 0, 0, 0, 0 };
   int next = 0;
   /* 0: not looked for yet; 1: inside[] holds them all; -1: not known. */
   int insideKnown = 0;
   char baseSchema[TARN_PATH_SIZE];   /* while insideKnown is 1 */
   size_t baseSchemaLen = 0;
   int numInside = 0;
   /* Without the base's schema path, in strcmp order, none a prefix of another. */
   const char *inside[kInside];
   size_t insideLen[kInside];
   Bool insideStored[kInside];   /* its target a stored value, not the schema's */
};
/*
 * TarnCtxResolveXref of an absolute path, with memo filled from below base
 * (absolute, may be NULL).  schemaPath (TARN_PATH_SIZE, may be NULL) gets
 * the resolved path's schema form where the memo tells it on the way, else "".
 */
TarnRet TarnCtxResolveXrefMemo(TarnCtx *ctx, char *path, const char *base, TarnXrefFreeMemo *memo,
                               char *schemaPath);
TarnRet TarnCtxCheckOneof(TarnCtx *ctx, const char *path, TarnTupleCache *cache);
/* Resolve against the current path, then cross references (under the lock). */
TarnRet TarnCtxResolve(TarnCtx *ctx, const char *path, char *abs);

/*
 * Each of paths[0..n) resolved as TarnCtxResolve resolves it, in turn under
 * the lock the caller holds, and handed to fn(index, abs, schemaPath) with
 * its schema form where the resolution told it on the way, else "".  A
 * path's error, or fn's negative result, ends it and is returned.
 */
template <class Fn>
TarnRet
TarnCtxResolveEach(TarnCtx *ctx, const char *const *paths, size_t n, Fn fn)
{
   TarnXrefFreeMemo memo;
   char base[TARN_PATH_SIZE];
   if (TarnCopyPath(base, TarnStrFromH(&ctx->db->mp, ctx->_ctx->curPathH)) < 0) {
      return TARN_E_INVALID_PATH;
   }
   for (size_t i = 0; i < n; i++) {
      char abs[TARN_PATH_SIZE];
      char schemaPath[TARN_PATH_SIZE];
      /* A relative path joins the current path copied once: the lock keeps it. */
      const char *p = paths[i];
      TarnRet ret = p != NULL && p[0] != '/' ? TarnJoinPath(base, p, abs) : TarnCtxAbsPath(ctx, p, abs);
      if (ret == TARN_S_OK) {
         ret = TarnCtxResolveXrefMemo(ctx, abs, base, &memo, schemaPath);
      }
      if (ret == TARN_S_OK) {
         ret = fn(i, (const char *)abs, (const char *)schemaPath);
      }
      if (ret < 0) {
         return ret;
      }
   }
   return TARN_S_OK;
}

/*
 * One statement on an absolute, cross-reference-free path.  For a read,
 * *value receives the value (pool string, the default, or xrefBuf for a
 * cross reference) and the result is 1 when that is a default.
 */
TarnRet TarnCtxExec(TarnCtx *ctx, int32_t action, Bool isLocalArrayUnset, const char *path,
                    TarnTupleCache *cache, const char **value, char *xrefBuf);
/* The common read of Tarn_Get and friends; *value as for TarnCtxExec. */
TarnRet TarnCtxGetLocked(TarnCtx *ctx, const char *abs, const char **value, char *xrefBuf);
/* Element existence, statements included. */
TarnRet TarnCtxIsSetLocked(TarnCtx *ctx, const char *abs);
TarnRet TarnCtxUnsetLocked(TarnCtx *ctx, const char *abs, Bool isLocalArrayUnset);

/* Navigation on resolved paths (lock held). */
TarnRet TarnCtxGetFirstChild(TarnCtx *ctx, const char *abs, char *child);
TarnRet TarnCtxGetNextSibling(TarnCtx *ctx, const char *abs, char *sibling);
/* out = base + the first key below prefix of the schema entry node, or TARN_S_FALSE outside prefix. */
TarnRet TarnSchemaKeyUnder(const Rbtree *schema, const RbtNode *node, const char *prefix,
                           const char *base, char *out);
Bool TarnTraverseIgnore(TarnCtx *ctx, const char *path);

/* Transactions and commit. */
TarnRet TarnCtxCommitTransaction(TarnCtx *ctx, Bool async, void *data);
void TarnCtxResetTransaction(TarnCtx *ctx);
/*
 * Checks and applies an update list (linked by next and nextH).  fromCnx is
 * the connection a list arrived through, NULL for a local commit.
 */
struct TarnCnx;
TarnRet TarnDbCommitUpdates(TarnDb *db, TarnUpdate *first, TarnCtx *fromCtx,
                            struct TarnCnx *fromCnx, Bool async, Bool *committedLocally);
TarnRet TarnDbCommitUpdatesLocally(TarnDb *db, TarnUpdate *first, MemHandle fromCtxH);
TarnRet TarnDbExec(TarnDb *db, int32_t action, const char *path, TarnSeq seq, const char *value);
/*
 * TarnDbExec of a set on a path that RBT_FindSlot looked up in the tuple
 * tree, found at node or (node NULL) not found and to go at slot; *placed
 * becomes the path's node.  Nothing changes on failure (TARN_E_NO_MEMORY).
 */
TarnRet TarnDbSetTupleAt(TarnDb *db, const char *path, RbtNode *node, const RbtSlot *slot,
                         TarnSeq seq, const char *value, RbtNode **placed);
TarnRet TarnValidateFieldProtection(TarnDb *db, const char *path, uint32_t protectionBits);
void TarnFreeUpdateList(MemPool *mp, TarnUpdate *first);

/* Access checks. */
TarnRet TarnAuthorize(TarnCtx *ctx, TarnTuple *tuple, const char *path, int32_t action,
                      const char *value);
TarnRet TarnAuthorizeTrans(TarnCtx *ctx, TarnUpdate *first);
/*
 * Gives a connection and its context a new user: both pool copies are made
 * before the old strings go, so a failure (TARN_E_NO_MEMORY) leaves the
 * old user in place.  The context's cached user identifier is cleared.
 */
TarnRet TarnReplaceUserPair(MemPool *mp, MemHandle *cnxUserH, _TarnCtx *cnxCtx, const char *user);

/* Callbacks. */
TarnRet TarnDbQueueCallbacks(TarnDb *db, TarnUpdate *first, MemHandle fromCtxH);
/* Changes queued for the context's registrations and not yet delivered. */
uint32_t TarnCtxQueuedUpdates(TarnCtx *ctx);
void TarnDbSignalCallbacks(TarnDb *db, _TarnCtx *ctx);
/*
 * The signals ending TarnDbQueueCallbacks: the contexts news names and
 * those always signalled (lock held).  news may be NULL.
 */
struct TarnCtxNews;
void TarnDbSignalContexts(TarnDb *db, const TarnCtxNews *news);
/* Sets the context's alwaysSignal, keeping the database's count of them. */
void TarnCtxSetAlwaysSignal(TarnCtx *ctx, Bool on);
/* Drops every registration of a context (lock held). */
void TarnCtxRemoveAllCallbacks(TarnCtx *ctx);

/* Debug hooks of the database. */
void TarnDbCallDebugFn(TarnDb *db, int32_t minLevel);

/* Context teardown once no delivery runs on it. */
int32_t TarnCtxDoFree(TarnCtx *ctx);

/* Tarn_ExecuteQuery with a budget of maxVisits node visits, so tests need not spend a million. */
TarnRet TarnQueryExecuteBounded(Tarn_Query *query, TarnCtx *ctx, Tarn_ExecuteError *error,
                                uint64_t maxVisits);

#endif

/*
 * Change callbacks: registration, queueing inside commits, delivery in the
 * watching context's own poll loop, suppression, poll registration and
 * waiting for a value.
 *
 * Queueing runs in the committing process under the database lock; a
 * woken context delivers later from its poll loop, taking the lock only
 * around queue work and never while a callback runs.  cbState guards the
 * context against being freed from inside its own callback: Tarn_FreeCtx
 * then only marks it and delivery completes the free.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "misc/panic.h"
#include "tarn/tarnCbTreeInt.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCtxInt.h"
#include "tarn/wqpool.h"
#include "user/hostinfo.h"
#include "user/log.h"


// Links each registration into its context's list and into the database-wide callback tree. A
// commit runs its updates through the tree, which queues them on registrations, and then wakes
// contexts through their work-queue entries. The woken context runs Tarn_ProcessCallbacks, which
// walks its list, hands over queued batches and finally unlinks what was unregistered meanwhile.
// hasUpdates and signalPending merge the wake-ups of several commits, while cbState and
// inProcessCallbacksCount keep the context and its entries in place during callbacks. Waiting for
// a value tests it between turns of a wait function supplied by the program.
static void
InitWqp(TarnDb *db, WQPool *wqp)
{
   WQPool_InitInterface(wqp, &db->mp, db->interfaceId,
                        MEMPOOL_H2P(&db->mp, _WQPool, db->_db->wqpH));
}


// On success the entry is both at the head of the context's list and in the callback tree; on
// failure it is in neither, and cb remains the caller's to free. A batch passes the same memo to
// successive insertions made under one lock.
static Bool
TarnCallbackListInsert(TarnCtx *ctx, TarnCb *cb, const char *path, TarnCbInsertMemo *memo = NULL)
{
   MemPool *mp = &ctx->db->mp;
   _TarnCtx *c = ctx->_ctx;
   VmCallbackList *entry = (VmCallbackList *)mp->Calloc(mp, 1, sizeof *entry);
   char *copy = TarnAllocStr(mp, path);
   if (entry == NULL || copy == NULL) {
      mp->Free(mp, entry);
      TarnFreeStr(mp, copy);
      return FALSE;
   }
   entry->cbH = MEMPOOL_P2H(mp, cb);
   entry->pathH = MEMPOOL_P2H(mp, copy);
   entry->pathLength = (int32_t)strlen(path);
   entry->nextH = c->cbListHeadH;
   c->cbListHeadH = MEMPOOL_P2H(mp, entry);
   if (!TarnCbTreeInsert(ctx->db->_db->callbacksH, mp, copy, entry, c, memo)) {
      Log("FAILED : CbtreeInsert for %s\n", path);
      // The entry was linked before the tree insertion, so the old head is restored before the
      // entry is freed.
      c->cbListHeadH = entry->nextH;
      TarnFreeStr(mp, copy);
      mp->Free(mp, entry);
      return FALSE;
   }
   return TRUE;
}


// prev must be the list neighbour before entry, or NULL when entry is the head. A deferred removal
// only sets a mark, because a delivery further up the stack may still hold pointers to the entry
// and its cb.
static Bool
TarnCallbackListRemove(TarnCtx *ctx, VmCallbackList *prev, VmCallbackList *entry, Bool deferred)
{
   MemPool *mp = &ctx->db->mp;
   TarnCb *cb = MEMPOOL_H2P(mp, TarnCb, entry->cbH);
   if (deferred) {
      cb->toBeRemoved = TRUE;
      return TRUE;
   }
   const char *path = TarnStrFromH(mp, entry->pathH);
   // The tree is searched by path, so this comes before the path string is freed. On failure the
   // entry stays linked and nothing is released.
   if (!TarnCbTreeRemove(ctx->db->_db->callbacksH, mp, path, entry)) {
      Log("FAILED : cbtree remove failed for %s\n", path);
      return FALSE;
   }
   TarnFreeStrH(mp, entry->pathH);
   TarnFreeCb(mp, cb);
   if (prev != NULL) {
      prev->nextH = entry->nextH;
   } else {
      ctx->_ctx->cbListHeadH = entry->nextH;
   }
   mp->Free(mp, entry);
   return TRUE;
}


void
TarnCtxRemoveAllCallbacks(TarnCtx *ctx)
{
   TarnCbTreeRemoveCallbacks(ctx->db->_db->callbacksH, &ctx->db->mp, ctx->_ctx->cbListHeadH);
}


/*
 * One registration of an absolute path; the caller holds the lock.
 * schemaPath is abs's schema form where the caller has it, else NULL.
 */
static TarnRet
RegisterLocked(TarnCtx *ctx, const char *abs, uint32_t cbFlags, void *cbData, Bool isAfterCb,
               TarnCbInsertMemo *memo, const char *schemaPath)
{
   // With the schema form at hand the schema is looked up directly; otherwise the check starts
   // from the absolute path.
   if (schemaPath != NULL ? TarnDbFindSchema(ctx->db, schemaPath) == NULL
                          : !TarnDbHasSchema(ctx->db, abs)) {
      return TARN_E_NOT_FOUND;
   }
   MemPool *mp = &ctx->db->mp;
   TarnCb *cb = TarnAllocCb(mp, cbData, cbFlags, isAfterCb);
   if (cb == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (!TarnCallbackListInsert(ctx, cb, abs, memo)) {
      // The list did not take cb, so it is freed here. Any insertion failure is reported as lack
      // of memory.
      TarnFreeCb(mp, cb);
      return TARN_E_NO_MEMORY;
   }
   return TARN_S_OK;
}


static void
WarnRegisterFailed(const char *path, TarnRet ret)
{
   Warning("Tarn_RegisterCallback failed: %s (%s)\n", path != NULL ? path : "(null)",
           Tarn_GetErrorText(ret));
}


static TarnRet
TarnCtxRegisterCallback(TarnCtx *ctx, const char *path, uint32_t cbFlags, void *cbData,
                        Bool isAfterCb)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret == TARN_S_OK) {
      // The lock ends with this block, so the warning below is logged without holding it.
      TarnCtxChangeLock lock(ctx);
      ret = RegisterLocked(ctx, abs, cbFlags, cbData, isAfterCb, NULL, NULL);
   }
   if (ret < 0) {
      WarnRegisterFailed(path, ret);
   }
   return ret;
}


// Registers a batch under one lock and stops at the first failure. Registrations already made are
// kept: if the third of five fails, done is 2 and the result is that entry's error. The caller
// must unregister those two if it wants all or nothing.
TarnRet
Tarn_RegisterCallbacks(TarnCtx *ctx, const TarnCbRegistration *regs, size_t n, size_t *done)
{
   *done = 0;
   TarnRet ret = TARN_S_OK;
   const char *failed = NULL;
   {
      TarnCbInsertMemo memo;
      TarnCtxChangeLock lock(ctx);
      for (size_t i = 0; i < n; i++) {
         char abs[TARN_PATH_SIZE];
         ret = TarnCtxAbsPath(ctx, regs[i].path, abs);
         if (ret == TARN_S_OK) {
            ret = RegisterLocked(ctx, abs, regs[i].cbFlags, regs[i].cbData, FALSE, &memo, NULL);
         }
         if (ret < 0) {
            failed = regs[i].path;
            break;
         }
         *done = i + 1;
      }
   }
   if (ret < 0) {
      WarnRegisterFailed(failed, ret);
   }
   return ret;
}


// Resolves paths and registers each result under one change lock, asking fn for the flags and data
// of every one. As in the plain batch, done counts what was registered, and earlier registrations
// survive a later failure.
TarnRet
Tarn_ResolveAndRegisterCallbacks(TarnCtx *ctx, const char *const *paths, size_t n,
                                 TarnCbRegisterFn fn, void *data, size_t *done)
{
   *done = 0;
   if (ctx == NULL || (paths == NULL && n != 0) || fn == NULL) {
      return TARN_E_INVALID_ARG;
   }
   TarnRet ret;
   char failed[TARN_PATH_SIZE] = "";
   {
      TarnCbInsertMemo memo;
      TarnCtxChangeLock lock(ctx);
      auto each = [&](size_t i, const char *abs, const char *schemaPath) -> TarnRet {
         uint32_t cbFlags = 0;
         void *cbData = NULL;
         // fn runs with the change lock held and before its path is registered; a negative result
         // refuses the path and is passed on unchanged.
         TarnRet r = fn(data, i, abs, &cbFlags, &cbData);
         if (r < 0) {
            return r;
         }
         /* The schema form the resolution found serves the registration's check. */
         r = RegisterLocked(ctx, abs, cbFlags, cbData, FALSE, &memo,
                            schemaPath[0] != '\0' ? schemaPath : NULL);
         if (r < 0) {
            // The path is copied because the warning is written after the resolution has ended and
            // the lock is released.
            memcpy(failed, abs, strlen(abs) + 1);
            return r;
         }
         *done = i + 1;
         return TARN_S_OK;
      };
      ret = TarnCtxResolveEach(ctx, paths, n, each);
   }
   // Only a failed registration fills this buffer, so resolution errors and refusals by fn return
   // without a warning.
   if (failed[0] != '\0') {
      WarnRegisterFailed(failed, ret);
   }
   return ret;
}


TarnRet
Tarn_RegisterCallback(TarnCtx *ctx, const char *path, uint32_t cbFlags, void *cbData)
{
   return TarnCtxRegisterCallback(ctx, path, cbFlags, cbData, FALSE);
}


TarnRet
Tarn_RegisterAfterCallback(TarnCtx *ctx, const char *path, uint32_t cbFlags, void *cbData)
{
   // The updates flag is forced because the completion data and result are read from a queued
   // update; Tarn_ProcessCallbacks asserts that an after-callback never takes the branch without
   // updates.
   return TarnCtxRegisterCallback(ctx, path, cbFlags | TARN_CB_UPDATES, cbData, TRUE);
}


// Removes one registration matching path, data and kind, or returns TARN_S_FALSE when there is
// none. New entries go to the head of the list, so among duplicates the latest goes first. Entries
// already marked are passed over, so a second call during a callback reaches the next duplicate.
static TarnRet
UnregisterCallback(TarnCtx *ctx, const char *path, void *cbData, Bool isAfterCb)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   MemPool *mp = &ctx->db->mp;
   TarnCtxChangeLock lock(ctx);
   VmCallbackList *prev = NULL;
   for (MemHandle h = ctx->_ctx->cbListHeadH; h != 0;) {
      VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, h);
      TarnCb *cb = MEMPOOL_H2P(mp, TarnCb, entry->cbH);
      if (!cb->toBeRemoved && cb->cbData == cbData && cb->isAfterCb == isAfterCb &&
          strcmp(TarnStrFromH(mp, entry->pathH), abs) == 0) {
         // While a delivery is running the entry is only marked, and the outermost
         // Tarn_ProcessCallbacks unlinks it.
         TarnCallbackListRemove(ctx, prev, entry, ctx->_ctx->inProcessCallbacksCount > 0);
         return TARN_S_OK;
      }
      prev = entry;
      h = entry->nextH;
   }
   return TARN_S_FALSE;
}


uint32_t
TarnCtxQueuedUpdates(TarnCtx *ctx)
{
   MemPool *mp = &ctx->db->mp;
   TarnCtxLock lock(ctx);
   // The sum is kept in 64 bits and capped on return, so a huge total reads as UINT32_MAX and does
   // not wrap to a small number.
   uint64_t n = 0;
   for (MemHandle h = ctx->_ctx->cbListHeadH; h != 0;) {
      VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, h);
      TarnCb *cb = MEMPOOL_H2P(mp, TarnCb, entry->cbH);
      if (cb->cbUpdatesH != 0) {
         Rbtree queue;
         TarnInitTree(&queue, mp, cb->cbUpdatesH, NULL);
         n += (uint64_t)RBT_GetSize(&queue);
      }
      h = entry->nextH;
   }
   return n > UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}


TarnRet
Tarn_UnregisterCallback(TarnCtx *ctx, const char *path, void *cbData)
{
   return UnregisterCallback(ctx, path, cbData, FALSE);
}


TarnRet
Tarn_UnregisterAfterCallback(TarnCtx *ctx, const char *path, void *cbData)
{
   return UnregisterCallback(ctx, path, cbData, TRUE);
}


void
TarnDbSignalCallbacks(TarnDb *db, _TarnCtx *ctx)
{
   // Without a poll registration there is nothing to wake; the updates stay queued until the
   // context processes callbacks itself.
   if (ctx->cbWqpeH == 0) {
      return;
   }
   WQPool wqp;
   InitWqp(db, &wqp);
   WQPool_WakeUp(&wqp, MEMPOOL_H2P(&db->mp, WQPEntry, ctx->cbWqpeH));
}


TarnRet
TarnDbQueueCallbacks(TarnDb *db, TarnUpdate *first, MemHandle fromCtxH)
{
   MemPool *mp = &db->mp;
   TarnDbChangeGuard change(db);
   /* With no registration no update is queued; only the signals below remain. */
   Bool none = TarnCbTreeIsEmpty(db->_db->callbacksH, mp);
   TarnCtxNews news;
   TarnCbWalkMemo memo;
   TarnRet ret = TARN_S_OK;
   // The list is followed by handle, because the next pointers are filled only while a list is
   // being shown. The first negative result ends the walk.
   for (TarnUpdate *u = none ? NULL : first; u != NULL && ret >= 0;
        u = MEMPOOL_H2P(mp, TarnUpdate, u->nextH)) {
      if (u->action == TARN_ACTION_GET) {
         continue;
      }
      // Unsetting a local array element or anything below it queues nothing.
      if (u->action == TARN_ACTION_UNSET &&
          TarnUtilFindLocalArrayPos(TarnStrFromH(mp, u->pathH)) != NULL) {
         continue;
      }
      TarnDbChangeStep();
      ret = TarnCbQueueUpdate(db->_db->callbacksH, mp, u, fromCtxH, &news, &memo);
   }
   /* What was queued before a failure is delivered all the same. */
   TarnDbSignalContexts(db, &news);
   return ret < 0 ? ret : TARN_S_OK;
}


static void
SignalContext(TarnDb *db, _TarnCtx *c)
{
   // While a signal is pending, hasUpdates simply stays set, and Tarn_ProcessCallbacks turns it
   // into a new signal when it finishes. Ten commits before the context wakes thus cost one
   // wake-up.
   if (!c->signalPending && (c->hasUpdates || c->alwaysSignal)) {
      c->hasUpdates = FALSE;
      c->signalPending = TRUE;
      TarnDbSignalCallbacks(db, c);
   }
}


/*
 * Only the contexts given news and those always signalled can need a
 * signal: the others are left alone without walking the list of every
 * context, which grows with every managed VM.
 */
void
TarnDbSignalContexts(TarnDb *db, const TarnCtxNews *news)
{
   MemPool *mp = &db->mp;
   // The short list is enough only if it did not overflow and no context asks to be signalled
   // always; otherwise every context has to be visited.
   if (db->_db->alwaysSignalCount == 0 && (news == NULL || !news->overflow)) {
      for (int i = 0; news != NULL && i < news->n; i++) {
         SignalContext(db, news->ctx[i]);
      }
      return;
   }
   for (MemHandle h = db->_db->firstCtxH; h != 0;) {
      _TarnCtx *c = MEMPOOL_H2P(mp, _TarnCtx, h);
      h = c->nextH;
      SignalContext(db, c);
   }
}


void
TarnCtxSetAlwaysSignal(TarnCtx *ctx, Bool on)
{
   TarnCtxChangeLock lock(ctx);
   _TarnCtx *c = ctx->_ctx;
   // Only a real change of the flag moves the database-wide count, so repeating the same setting
   // does not skew it.
   if (c->alwaysSignal != on) {
      c->alwaysSignal = on;
      if (on) {
         ctx->db->_db->alwaysSignalCount++;
      } else {
         ASSERT(ctx->db->_db->alwaysSignalCount > 0);
         ctx->db->_db->alwaysSignalCount--;
      }
   }
}


static Bool
Freed(const _TarnCtx *c)
{
   return __atomic_load_n(&c->cbState, __ATOMIC_SEQ_CST) == TARN_CB_STATE_FREED;
}


// A registration held back keeps its change flag and its queue, so its updates are delayed and not
// lost.
static Bool
HeldBack(const _TarnCtx *c, const TarnCb *cb)
{
   return c->suppressCallbacksCount > 0 && (cb->cbFlags & TARN_CB_SUPPRESSIBLE);
}


/*
 * Delivers one registration's queued updates, one batch per instance of
 * its path.  FALSE when the context was freed by a callback.
 */
static Bool
DeliverUpdates(TarnCtx *ctx, VmCallbackList *entry, TarnCb *cb)
{
   MemPool *mp = &ctx->db->mp;
   _TarnCtx *c = ctx->_ctx;
   const char *regPath = TarnStrFromH(mp, entry->pathH);
   int d = 0;
   // The number of slashes gives the depth of the registered path, used below to cut queued paths
   // down to one instance.
   for (const char *s = regPath; *s != '\0'; s++) {
      d += *s == '/';
   }
   TarnCtxDbLock(ctx);
   TarnCtxBeginChange(ctx);
   cb->change = FALSE;
   for (;;) {
      // The tree view is set up afresh in each turn, since the lock was dropped for the callback
      // and the queue may have changed.
      Rbtree queue;
      TarnInitTree(&queue, mp, cb->cbUpdatesH, TarnFreeCbUpdateH);
      RbtNode *firstNode = RBT_First(&queue);
      // The callback may have unregistered this very entry, in which case the rest of its queue is
      // not delivered.
      if (firstNode == NULL || cb->toBeRemoved) {
         break;
      }
      const char *firstPath = RBT_GetKey(&queue, firstNode);
      char key[256];
      size_t n = 0;
      for (int slashes = 0; firstPath[n] != '\0'; n++) {
         if (firstPath[n] == '/' && ++slashes == d) {
            break;
         }
      }
      ASSERT(n + 2 <= sizeof key);
      memcpy(key, firstPath, n);
      // Registered at "/vm/#/" the depth is 3, so a first path "/vm/#1/name/" gives the prefix
      // "/vm/#1" and the bound "/vm/#10". As "0" directly follows "/" in ASCII, everything below
      // "/vm/#1/" sorts under the bound, while "/vm/#10/" and "/vm/#2/" do not and wait for a
      // later turn.
      key[n] = '0';
      key[n + 1] = '\0';
      RbtNode *end = RBT_LowerBound(&queue, key);

      TarnUpdate *list = NULL;
      TarnUpdate *last = NULL;
      for (RbtNode *q = firstNode; q != end; q = RBT_Next(&queue, q)) {
         const TarnCbUpdate *cu = MEMPOOL_H2P(mp, TarnCbUpdate, q->val);
         // The callback gets a list built for it, since it runs without the lock and the queue's
         // own nodes are about to be removed.
         TarnUpdate *u = TarnAllocUpdate(mp, cu->action, RBT_GetKey(&queue, q),
                                         TarnStrFromH(mp, cu->valueH), cu->seq, cu->asyncResult,
                                         cu->asyncData);
         if (u == NULL) {
            NOT_IMPLEMENTED();
         }
         if (last == NULL) {
            list = u;
         } else {
            last->next = u;
            last->nextH = MEMPOOL_P2H(mp, u);
         }
         last = u;
      }
      ASSERT(list != NULL);
      // The batch leaves the queue before the lock is dropped. Updates queued during the callback
      // are therefore new ones, and nothing is delivered twice.
      RBT_RemoveRange(&queue, firstNode, end);
      TarnCtxEndChange(ctx);
      TarnCtxDbUnlock(ctx);

      if (cb->isAfterCb) {
         if (ctx->afterCbFn != NULL) {
            ctx->afterCbFn(ctx->cbCtx, cb->cbData, list->asyncData, list->asyncResult);
         }
      } else if (ctx->cbFn != NULL) {
         ctx->cbFn(ctx->cbCtx, cb->cbData, list);
      }
      // The list lives only as long as the call, so a callback must copy what it wants to keep.
      TarnFreeUpdateList(mp, list);
      // Checked before the context is locked again, because a context marked freed is to be
      // finished off and not used further.
      if (Freed(c)) {
         return FALSE;
      }
      TarnCtxDbLock(ctx);
      TarnCtxBeginChange(ctx);
      // The callback may have turned suppression on. Setting change again lets a later
      // Tarn_ProcessCallbacks find what is still queued.
      if (HeldBack(c, cb)) {
         cb->change = TRUE;
         break;
      }
   }
   TarnCtxEndChange(ctx);
   TarnCtxDbUnlock(ctx);
   return TRUE;
}


// Delivers what is queued for this context. FALSE means the context has been freed and ctx must
// not be used again. A callback may call in here again; the nested call delivers too but leaves
// unlinking and the state change to the outermost one.
Bool
Tarn_ProcessCallbacks(TarnCtx *ctx)
{
   _TarnCtx *c = ctx->_ctx;
   MemPool *mp = &ctx->db->mp;
   {
      TarnCtxLock lock(ctx);
      // Cleared before the list is walked, so news arriving from here on sets it again and is
      // noticed at the end.
      c->hasUpdates = FALSE;
   }
   uint32_t expected = TARN_CB_STATE_IDLE;
   // Finding the state already at delivering is the nested case and is fine; the outer call will
   // set it back to idle.
   if (!__atomic_compare_exchange_n(&c->cbState, &expected, (uint32_t)TARN_CB_STATE_DELIVERING,
                                    FALSE, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      if (expected == TARN_CB_STATE_FREED) {
         TarnCtxDoFree(ctx);
         return FALSE;
      }
      ASSERT(expected == TARN_CB_STATE_DELIVERING);
   }
   // From here until the count is back to 0, unregistering only marks entries, which keeps the
   // pointers used in this loop valid.
   c->inProcessCallbacksCount++;

   for (MemHandle h = c->cbListHeadH; h != 0;) {
      VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, h);
      TarnCb *cb = MEMPOOL_H2P(mp, TarnCb, entry->cbH);
      if (!cb->change || cb->toBeRemoved || HeldBack(c, cb)) {
         h = entry->nextH;
         continue;
      }
      if ((cb->cbFlags & TARN_CB_UPDATES) == 0) {
         ASSERT(!cb->isAfterCb);
         // Cleared before the call, so a change made during the callback sets it anew and is not
         // wiped out.
         cb->change = FALSE;
         if (ctx->cbFn != NULL) {
            ctx->cbFn(ctx->cbCtx, cb->cbData, NULL);
         }
         if (Freed(c)) {
            break;
         }
      } else if (!DeliverUpdates(ctx, entry, cb)) {
         break;
      }
      /* Entries are only marked while delivering, so this one is still linked. */
      h = entry->nextH;
   }

   // An outer delivery is still walking the list, so marked entries must stay until it is done.
   if (--c->inProcessCallbacksCount > 0) {
      return TRUE;
   }
   {
      TarnCtxChangeLock lock(ctx);
      VmCallbackList *prev = NULL;
      for (MemHandle h = c->cbListHeadH; h != 0;) {
         VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, h);
         // Read first, because a successful removal frees the entry.
         h = entry->nextH;
         if (MEMPOOL_H2P(mp, TarnCb, entry->cbH)->toBeRemoved &&
             TarnCallbackListRemove(ctx, prev, entry, FALSE)) {
            continue;
         }
         // prev moves only past entries that stay linked, including one whose removal failed.
         prev = entry;
      }
   }
   expected = TARN_CB_STATE_DELIVERING;
   // The exchange fails only if a callback freed the context meanwhile. This is the last point
   // where that can be noticed, so the postponed free is completed here.
   if (!__atomic_compare_exchange_n(&c->cbState, &expected, (uint32_t)TARN_CB_STATE_IDLE, FALSE,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      ASSERT(expected == TARN_CB_STATE_FREED);
      TarnCtxDoFree(ctx);
      return FALSE;
   }
   TarnCtxLock lock(ctx);
   // Commits made during delivery saw a pending signal and raised none. Their hasUpdates is turned
   // into one now, or those updates would wait for some later commit.
   c->signalPending = FALSE;
   if (c->hasUpdates) {
      c->hasUpdates = FALSE;
      c->signalPending = TRUE;
      TarnDbSignalCallbacks(ctx->db, c);
   }
   return TRUE;
}


// Calls nest: after two suppressions, delivery resumes with the second release.
void
Tarn_SuppressCallbacks(TarnCtx *ctx, Bool suppress)
{
   TarnCtxLock lock(ctx);
   _TarnCtx *c = ctx->_ctx;
   if (suppress) {
      c->suppressCallbacksCount++;
   } else {
      ASSERT(c->suppressCallbacksCount > 0);
      c->suppressCallbacksCount--;
   }
   // The wake-up bypasses hasUpdates, which an earlier Tarn_ProcessCallbacks may have cleared
   // while passing over registrations held back.
   if (c->suppressCallbacksCount == 0) {
      TarnDbSignalCallbacks(ctx->db, c);
   }
}


static void
TarnCtxPollCb(void *data)
{
   TarnCtx *ctx = (TarnCtx *)data;
   ASSERT(ctx->_ctx->cbWqpeH != 0);
   Tarn_ProcessCallbacks(ctx);
}


TarnRet
Tarn_PollRegister(TarnCtx *ctx, ITarnPoll *poll)
{
   return Tarn_PollRegisterCb(ctx, poll, TarnCtxPollCb, ctx);
}


TarnRet
Tarn_PollRegisterCb(TarnCtx *ctx, ITarnPoll *poll, TarnPollCbFn fn, void *data)
{
   // An earlier registration is dropped first, so a context has one entry at most; if the new
   // registration fails, it is left with none.
   Tarn_PollUnregister(ctx, NULL);
   WQPool wqp;
   InitWqp(ctx->db, &wqp);
   WQPEntry *entry = NULL;
   TarnRet ret = WQPool_Register(&wqp, poll, fn, data, &entry);
   if (ret < 0) {
      return ret;
   }
   // Committers read this handle when signalling, so it is published under the lock.
   TarnCtxLock lock(ctx);
   ctx->_ctx->cbWqpeH = MEMPOOL_P2H(&ctx->db->mp, entry);
   return TARN_S_OK;
}


TarnRet
Tarn_PollUnregister(TarnCtx *ctx, void *ignored)
{
   (void)ignored;
   if (ctx->_ctx->cbWqpeH == 0) {
      return TARN_S_OK;
   }
   ctx->pollData = NULL;
   ctx->pollData2 = NULL;
   MemHandle h;
   {
      // The handle is taken out under the lock before the entry is unregistered, so that a commit
      // signalling this context finds 0 and not an entry that is going away.
      TarnCtxLock lock(ctx);
      h = ctx->_ctx->cbWqpeH;
      ctx->_ctx->cbWqpeH = 0;
   }
   WQPool wqp;
   InitWqp(ctx->db, &wqp);
   return WQPool_Unregister(&wqp, MEMPOOL_H2P(&ctx->db->mp, WQPEntry, h));
}


ITarnPoll *
Tarn_GetPoll(TarnCtx *ctx)
{
   if (ctx->_ctx->cbWqpeH == 0) {
      return NULL;
   }
   WQPool wqp;
   InitWqp(ctx->db, &wqp);
   ITarnPoll *poll = NULL;
   if (WQPool_GetPoll(&wqp, MEMPOOL_H2P(&ctx->db->mp, WQPEntry, ctx->_ctx->cbWqpeH), &poll) < 0 ||
       poll == NULL) {
      NOT_IMPLEMENTED();
   }
   return poll;
}


namespace {

// Points into the buffer of the running wait on this thread, and is empty outside a wait callback
// or when the path is under no connection.
thread_local const char *tWaitCnx = "";

/* The connection a wait callback waits on, for the callback to tell its user. */
struct WaitingOn {
   // Restoring the saved value lets a wait started from inside a wait callback end without hiding
   // the outer connection.
   explicit WaitingOn(const char *cnxPath) : saved(tWaitCnx) { tWaitCnx = cnxPath; }
   ~WaitingOn() { tWaitCnx = saved; }
   WaitingOn(const WaitingOn &) = delete;
   WaitingOn &operator=(const WaitingOn &) = delete;
   const char *saved;
};

}  // namespace


// The text is the waiter's own buffer, so copy it if it must outlive the wait callback.
const char *
Tarn_GetWaitConnection(void)
{
   return tWaitCnx;
}


// Returns TARN_S_OK once the value equals testValue, or differs from it when waitEqual is FALSE,
// TARN_S_FALSE when time runs out, or an error. timeout is in milliseconds; a negative one sets no
// deadline.
TarnRet
Tarn_WaitForChange(TarnCtx *ctx, const char *path, const char *testValue, Bool waitEqual,
                   int32_t timeout)
{
   if (ctx->waitCbFn == NULL) {
      return TARN_E_CALLBACK;
   }
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   /* Under a mount the value can only change while its connection lives. */
   char cnxPath[TARN_PATH_SIZE];
   ret = Tarn_GetPubConnection(ctx->db, abs, cnxPath);
   if (ret < 0) {
      return ret;
   }
   char lastErr[TARN_PATH_SIZE] = "";
   if (cnxPath[0] != '\0') {
      int n = snprintf(lastErr, sizeof lastErr, "%slastError/", cnxPath);
      ASSERT(n > 0 && (size_t)n < sizeof lastErr);
   }
   char saved[TARN_PATH_SIZE];
   // The wait callback may move the current path, so it is saved here and restored at the end. The
   // tests use the absolute path and do not depend on it.
   Tarn_GetCurrentPath(ctx, saved);
   // The wait registers no callback on the path, so without this flag a commit would bring no news
   // for the context and not wake it.
   TarnCtxSetAlwaysSignal(ctx, TRUE);
   /*
    * The callback counts the time down; the clock bounds it too, for a
    * callback whose turns are each too short for its own count.
    */
   int64_t deadlineUs = timeout >= 0 ? Hostinfo_MonotonicUs() + (int64_t)timeout * 1000 : -1;
   for (;;) {
      ret = Tarn_TestEqual(ctx, abs, testValue);
      if (ret < 0) {
         break;
      }
      if ((ret == TARN_S_OK) == (waitEqual != FALSE)) {
         ret = TARN_S_OK;
         break;
      }
      {
         WaitingOn on(cnxPath);
         ctx->waitCbFn(&timeout);
      }
      if (deadlineUs >= 0 && timeout > 0) {
         // Rounded up: a part of a millisecond left is still time to wait.
         int64_t leftUs = deadlineUs - Hostinfo_MonotonicUs();
         // With 1500 us left this gives 2 ms, with 1 us it gives 1, and 0 only once the deadline
         // has passed. The result can lower the callback's own count but never raise it.
         int64_t leftMs = leftUs > 0 ? (leftUs + 999) / 1000 : 0;
         if (leftMs < timeout) {
            timeout = leftMs > 0 ? (int32_t)leftMs : 0;
         }
      }
      if (lastErr[0] != '\0') {
         int32_t err = 0;
         // A connection whose error value is negative or no longer readable ends the wait at once,
         // ahead of the timeout check.
         if (Tarn_GetInt(ctx, lastErr, &err) < 0 || err < 0) {
            ret = TARN_E_PIPE_BROKEN;
            break;
         }
      }
      // A timeout of 0 on entry still gets one test and one turn of the callback before ending
      // here.
      if (timeout == 0) {
         ret = TARN_S_FALSE;
         break;
      }
   }
   TarnCtxSetAlwaysSignal(ctx, FALSE);
   Tarn_SetCurrentPath(ctx, saved);
   return ret;
}

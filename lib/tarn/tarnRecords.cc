/*
 * Constructors and destructors of the database's pool records, pool
 * strings, update and callback records, and the schema-path matcher.
 */
#include <string.h>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnCbTreeInt.h"
#include "tarn/tarnInt.h"
#include "tarn/wqpool.h"


// Sets up a tree interface over the data at dataH, with 0 for a tree that has no data yet. freeFn
// releases the values when the tree is freed; without one, no such function is set.
void
TarnInitTree(Rbtree *tree, const MemPool *mp, MemHandle dataH, RbtMpFreeValFn freeFn)
{
   RBT_InitTreeRecord(tree, mp, dataH);
   if (freeFn != NULL) {
      RBT_SetMpFreeValFn(tree, freeFn);
   }
}


// Creates an empty tree in the pool and returns its handle, or 0 on failure. The Rbtree is only a
// local interface; the data in the pool outlives it.
static MemHandle
NewTree(MemPool *mp)
{
   Rbtree t;
   RBT_InitTreeRecord(&t, mp, 0);
   return RBT_CreateTreeData(&t) ? RBT_GetTreeDataHandle(&t) : 0;
}


// Does nothing for handle 0 and sets the handle to 0 afterwards, so it can be used on records that
// were only partly built and does not free a tree twice.
static void
FreeTree(MemPool *mp, MemHandle *dataH, RbtMpFreeValFn freeFn)
{
   if (*dataH == 0) {
      return;
   }
   Rbtree t;
   TarnInitTree(&t, mp, *dataH, freeFn);
   RBT_FreeTree(&t);
   *dataH = 0;
}


char *
TarnAllocStr(MemPool *mp, const char *str)
{
   return MemPool_StrDup(mp, str);
}


void
TarnFreeStr(MemPool *mp, char *str)
{
   mp->Free(mp, str);
}


void
TarnFreeStrH(MemPool *mp, uint32_t strH)
{
   mp->Free(mp, MemPool_HandleToPtr(mp, strH));
}


// Treats NULL and the empty string as equal: NULL matches NULL or "", but not "a". Other strings
// are compared byte by byte.
Bool
TarnStrEqual(const char *str1, const char *str2)
{
   if (str1 == NULL || str2 == NULL) {
      const char *other = str1 == NULL ? str2 : str1;
      return other == NULL || other[0] == '\0';
   }
   return strcmp(str1, str2) == 0;
}


/* Copies str (length n with its NUL) to dst and returns dst's handle. */
static MemHandle
PlaceStr(MemPool *mp, char *dst, const char *str, size_t n)
{
   // n counts the terminating NUL, so the copy is a complete string. dst must lie inside a pool
   // block, since the result is a handle into the pool.
   memcpy(dst, str, n);
   return MEMPOOL_P2H(mp, dst);
}


/* Pool copy as a handle; FALSE only when a non-NULL source could not be copied. */
static Bool
CopyStrH(MemPool *mp, const char *str, MemHandle *h)
{
   // A NULL copy is normal for a NULL source, so the result is judged from both pointers and not
   // from the handle alone.
   char *copy = TarnAllocStr(mp, str);
   *h = MEMPOOL_P2H(mp, copy);
   return str == NULL || copy != NULL;
}


_TarnDb *
TarnAllocDbData(MemPool *mp, const char *namedPipeDir)
{
   // Zeroed, so that after a failure the handles not yet filled in are 0 and TarnFreeDbData can
   // skip their trees and the pool.
   _TarnDb *db = (_TarnDb *)mp->Calloc(mp, 1, sizeof *db);
   if (db == NULL) {
      return NULL;
   }
   // Each step runs only if all earlier ones succeeded, and one exit at the end handles every
   // failure.
   bool ok = true;
   ok = ok && (db->tuplesH = NewTree(mp)) != 0;
   ok = ok && (db->schemaH = NewTree(mp)) != 0;
   if (ok) {
      // Unlike the trees made by NewTree, this one and subs are created through the RBTPFP
      // functions, so NewTree cannot be used for them.
      RbtPFP t;
      RBT_InitTreeRecord(&t, mp, 0);
      ok = RBTPFP_CreateTreeData(&t);
      db->xrefsH = RBT_GetTreeDataHandle(&t);
   }
   if (ok) {
      RbtPFP t;
      RBT_InitTreeRecord(&t, mp, 0);
      ok = RBTPFP_CreateTreeData(&t);
      db->subsH = RBT_GetTreeDataHandle(&t);
   }
   ok = ok && (db->cnxsH = NewTree(mp)) != 0;
   ok = ok && TarnCbCreateCbTree(mp, db);
   if (ok) {
      WQPool wqp;
      WQPool_InitInterface(&wqp, mp, 0, NULL);
      ok = WQPool_CreatePoolData(&wqp, namedPipeDir) == TARN_S_OK;
      // Stored before ok is looked at, so that a failure from here on lets TarnFreeDbData find the
      // pool through its handle.
      db->wqpH = MEMPOOL_P2H(mp, wqp._wqp);
   }
   ok = ok && CopyStrH(mp, namedPipeDir, &db->namedPipeDirH);
   if (!ok) {
      TarnFreeDbData(mp, db);
      return NULL;
   }
   db->commitMode = 1;
   return db;
}


void
TarnFreeDbData(MemPool *mp, _TarnDb *db)
{
   if (db == NULL) {
      return;
   }
   TarnCbFreeCbTree(mp, db);
   FreeTree(mp, &db->tuplesH, TarnFreeTupleH);
   // The entries are freed by TarnFreeSchemaH, which relies on each schema entry being a single
   // block.
   FreeTree(mp, &db->schemaH, TarnFreeSchemaH);
   FreeTree(mp, &db->xrefsH, TarnFreeStrH);
   // No function to free values is passed for subs and cnxs, unlike the three trees above, whose
   // values are pool blocks or strings that go with the tree.
   FreeTree(mp, &db->subsH, NULL);
   FreeTree(mp, &db->cnxsH, NULL);
   if (db->wqpH != 0) {
      WQPool wqp;
      // A local interface is built around the existing pool data, because the record holds only
      // its handle.
      WQPool_InitInterface(&wqp, mp, 0, MEMPOOL_H2P(mp, _WQPool, db->wqpH));
      WQPool_FreePool(&wqp);
      db->wqpH = 0;
   }
   TarnFreeStrH(mp, db->namedPipeDirH);
   SyncRecMutex_Destroy(&db->mutex);
   mp->Free(mp, db);
}


_TarnCtx *
TarnAllocCtxData(MemPool *mp, uint32_t acFlags, const char *user)
{
   _TarnCtx *ctx = (_TarnCtx *)mp->Calloc(mp, 1, sizeof *ctx);
   if (ctx == NULL) {
      return NULL;
   }
   // Stops at the first failure; the zeroed record lets TarnFreeCtxData release whatever was made.
   // The current path starts at the root, and user may be NULL, which CopyStrH does not treat as a
   // failure.
   if ((ctx->stmtsH = NewTree(mp)) == 0 || !CopyStrH(mp, "/", &ctx->curPathH) ||
       !CopyStrH(mp, user, &ctx->userH)) {
      TarnFreeCtxData(mp, ctx);
      return NULL;
   }
   ctx->acFlags = acFlags;
   return ctx;
}


void
TarnFreeCtxData(MemPool *mp, _TarnCtx *ctx)
{
   if (ctx == NULL) {
      return;
   }
   TarnFreeStrH(mp, ctx->nameH);
   TarnFreeStrH(mp, ctx->curPathH);
   TarnFreeStrH(mp, ctx->userH);
   FreeTree(mp, &ctx->stmtsH, TarnFreeStmtH);
   for (MemHandle h = ctx->cbListHeadH; h != 0;) {
      VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, h);
      // Read before the entry is freed below. Each entry owns its path string and its callback, so
      // both go before the entry itself.
      h = entry->nextH;
      TarnFreeStrH(mp, entry->pathH);
      TarnFreeCb(mp, MEMPOOL_H2P(mp, TarnCb, entry->cbH));
      mp->Free(mp, entry);
   }
   mp->Free(mp, ctx);
}


/* A statement's first value lives behind it in its block, as a tuple's does. */
TarnStmt *
TarnAllocStmt(MemPool *mp, int32_t action, const char *value, TarnSeq seq, Bool isSet,
              Bool isLocalArrayUnset)
{
   // Zero only for NULL. An empty value still takes one byte for its NUL, so a statement keeps ""
   // apart from no value, which leaves valueH at 0.
   size_t n = value != NULL ? strlen(value) + 1 : 0;
   TarnStmt *stmt = (TarnStmt *)mp->Malloc(mp, sizeof *stmt + n);
   if (stmt == NULL) {
      return NULL;
   }
   memset(stmt, 0, sizeof *stmt);
   if (n > 0) {
      stmt->valueH = PlaceStr(mp, (char *)(stmt + 1), value, n);
   }
   stmt->action = action;
   stmt->seq = seq;
   stmt->isSet = isSet;
   stmt->isLocalArrayUnset = isLocalArrayUnset;
   return stmt;
}


void
TarnFreeStmtValue(MemPool *mp, TarnStmt *stmt)
{
   // A value that still sits directly behind the statement is part of its block and must not be
   // freed on its own; any other handle is a separate string.
   if (stmt->valueH != MEMPOOL_P2H(mp, stmt) + (MemHandle)sizeof *stmt) {
      TarnFreeStrH(mp, stmt->valueH);
   }
   stmt->valueH = 0;
}


void
TarnFreeStmt(MemPool *mp, TarnStmt *stmt)
{
   if (stmt != NULL) {
      TarnFreeStmtValue(mp, stmt);
      mp->Free(mp, stmt);
   }
}


// Has the form a tree needs to free its values by handle; TarnFreeCtxData passes it for the
// statements tree.
void
TarnFreeStmtH(MemPool *mp, uint32_t stmtH)
{
   TarnFreeStmt(mp, MEMPOOL_H2P(mp, TarnStmt, stmtH));
}


/*
 * An entry and everything it owns (tag handles, then its strings) are one
 * block: an entry is made once, never changes but for its flags, and goes
 * with the schema, so a schema of thousands of entries is as many
 * allocations and frees.
 */
TarnSchema *
TarnAllocSchema(MemPool *mp, const TarnSchemaInfo *info, const char *xrefPath)
{
   // An xrefPath argument takes precedence over the one in info.
   const char *xref = xrefPath != NULL ? xrefPath : info->xrefPath;
   const char *strs[4] = { info->defaultValue, info->baseRoot, info->subRoot, xref };
   int32_t ntags = info->enumTagsSize > 0 ? info->enumTagsSize : 0;
   // Rounds the tag table up to a multiple of 8. With 4-byte handles, 3 tags take 12 bytes and the
   // strings begin 16 bytes behind the entry.
   size_t tagsSize = ((size_t)ntags * sizeof(MemHandle) + 7) & ~(size_t)7;
   size_t size = sizeof(TarnSchema) + tagsSize;
   // This pass must count exactly the strings that are copied below, each with its NUL, or the
   // copies would run past the block.
   for (const char *str : strs) {
      size += str != NULL ? strlen(str) + 1 : 0;
   }
   for (int32_t i = 0; i < ntags; i++) {
      size += info->enumTags[i] != NULL ? strlen(info->enumTags[i]) + 1 : 0;
   }
   TarnSchema *s = (TarnSchema *)mp->Malloc(mp, size);
   if (s == NULL) {
      return NULL;
   }
   // Clears the entry and the tag table, so missing strings and NULL tags keep handle 0. The
   // string area is left alone, as it is overwritten.
   memset(s, 0, sizeof *s + tagsSize);
   s->flags = info->flags;
   s->dataType = info->dataType;
   char *d = (char *)(s + 1) + tagsSize;
   // Runs parallel to strs: the k-th string goes to the k-th handle, so both lists must keep the
   // same order.
   MemHandle *handles[4] = { &s->defaultValueH, &s->baseRootH, &s->subRootH, &s->xrefPathH };
   for (int k = 0; k < 4; k++) {
      if (strs[k] != NULL) {
         size_t n = strlen(strs[k]) + 1;
         *handles[k] = PlaceStr(mp, d, strs[k], n);
         d += n;
      }
   }
   if (ntags > 0) {
      MemHandle *tags = (MemHandle *)(s + 1);
      s->enumTagsH = MEMPOOL_P2H(mp, tags);
      s->enumTagsSize = ntags;
      for (int32_t i = 0; i < ntags; i++) {
         // A NULL tag keeps its slot with handle 0, so the other tags stay at their index.
         if (info->enumTags[i] != NULL) {
            size_t n = strlen(info->enumTags[i]) + 1;
            tags[i] = PlaceStr(mp, d, info->enumTags[i], n);
            d += n;
         }
      }
   }
   return s;
}


// One free is enough, since the tags and strings lie in the entry's own block. They must therefore
// never be freed singly.
void
TarnFreeSchema(MemPool *mp, TarnSchema *s)
{
   mp->Free(mp, s);
}


void
TarnFreeSchemaH(MemPool *mp, uint32_t schemaH)
{
   TarnFreeSchema(mp, MEMPOOL_H2P(mp, TarnSchema, schemaH));
}


/*
 * A tuple's first value lives right behind it in its block (one
 * allocation per value, and next to the record a read looks at); a value
 * that replaces it later is a string of its own.
 */
size_t
TarnTupleBlockSize(const char *value)
{
   // NULL and "" need no space behind the tuple, so both are stored as handle 0. The value "ab"
   // adds 3 bytes, with its NUL.
   return sizeof(TarnTuple) + (value != NULL && value[0] != '\0' ? strlen(value) + 1 : 0);
}


TarnTuple *
TarnAllocTuple(MemPool *mp, const char *value, TarnSeq seq, Bool isSet)
{
   size_t size = TarnTupleBlockSize(value);
   void *block = mp->Malloc(mp, size);
   return block != NULL ? TarnPlaceTuple(mp, block, size, value, seq, isSet) : NULL;
}


// Builds a tuple in memory the caller supplies. size must be TarnTupleBlockSize of the same value,
// because the number of bytes to copy is derived from it. For TarnFreeTuple to work later, block
// must be a pool allocation of its own.
TarnTuple *
TarnPlaceTuple(MemPool *mp, void *block, size_t size, const char *value, TarnSeq seq, Bool isSet)
{
   size_t n = size - sizeof(TarnTuple);
   TarnTuple *t = (TarnTuple *)block;
   memset(t, 0, sizeof *t);
   if (n > 0) {
      t->valueH = PlaceStr(mp, (char *)(t + 1), value, n);
   }
   t->seq = seq;
   t->isSet = isSet;
   return t;
}


void
TarnFreeTupleValue(MemPool *mp, TarnTuple *tuple)
{
   // Only a value that has replaced the first one is a string of its own. The first one lies right
   // behind the tuple and goes with its block.
   if (tuple->valueH != MEMPOOL_P2H(mp, tuple) + (MemHandle)sizeof *tuple) {
      TarnFreeStrH(mp, tuple->valueH);
   }
   tuple->valueH = 0;
}


void
TarnFreeTuple(MemPool *mp, TarnTuple *tuple)
{
   if (tuple != NULL) {
      TarnFreeTupleValue(mp, tuple);
      mp->Free(mp, tuple);
   }
}


void
TarnFreeTupleH(MemPool *mp, uint32_t tupleH)
{
   TarnFreeTuple(mp, MEMPOOL_H2P(mp, TarnTuple, tupleH));
}


// Fills in a caller's ctx as a view of the context record ctxH in the database's pool. Nothing is
// allocated; previous contents of ctx are overwritten without being released.
void
Tarn_InitCtxInterface(TarnCtx *ctx, TarnDb *db, MemHandle ctxH, TarnCbFn cbFn, void *cbCtx,
                      Bool ownInterface)
{
   memset(ctx, 0, sizeof *ctx);
   ctx->db = db;
   ctx->cbFn = cbFn;
   ctx->cbCtx = cbCtx;
   ctx->ownInterface = ownInterface;
   ctx->_ctx = MEMPOOL_H2P(&db->mp, _TarnCtx, ctxH);
}


// The inverse of the lookup in Tarn_InitCtxInterface: the handle returned here can be used to set
// up another interface to the same record.
uint32_t
Tarn_GetCtxDataHandle(const TarnCtx *ctx)
{
   return MEMPOOL_P2H(&ctx->db->mp, ctx->_ctx);
}


MemHandle
Tarn_GetDbDataHandle(const TarnDb *db)
{
   return MEMPOOL_P2H(&db->mp, db->_db);
}


// Copies a pool entry into separately allocated members. On TARN_E_NO_MEMORY the copies made so
// far stay in si, to be released with TarnFreeSchemaInfoMembers.
TarnRet
TarnAllocSchemaInfoMembers(MemPool *mp, const TarnSchema *tsch, TarnSchemaInfo *si)
{
   si->flags = tsch->flags;
   si->dataType = (TarnDataType)tsch->dataType;
   si->defaultValue = TarnAllocStr(mp, TarnStrFromH(mp, tsch->defaultValueH));
   si->baseRoot = TarnAllocStr(mp, TarnStrFromH(mp, tsch->baseRootH));
   si->subRoot = TarnAllocStr(mp, TarnStrFromH(mp, tsch->subRootH));
   si->xrefPath = TarnAllocStr(mp, TarnStrFromH(mp, tsch->xrefPathH));
   si->enumTagsSize = tsch->enumTagsSize;
   si->enumTags = NULL;
   // Checks the handles as well, because a string the entry does not have also gives NULL and is
   // no failure.
   if ((tsch->defaultValueH != 0 && si->defaultValue == NULL) ||
       (tsch->baseRootH != 0 && si->baseRoot == NULL) ||
       (tsch->subRootH != 0 && si->subRoot == NULL) ||
       (tsch->xrefPathH != 0 && si->xrefPath == NULL)) {
      return TARN_E_NO_MEMORY;
   }
   if (tsch->enumTagsSize != 0) {
      // Zeroed, so that if a later tag cannot be copied the remaining slots are NULL and not stray
      // pointers.
      si->enumTags = (char **)mp->Calloc(mp, (size_t)tsch->enumTagsSize, sizeof(char *));
      if (si->enumTags == NULL) {
         si->enumTagsSize = 0;
         return TARN_E_NO_MEMORY;
      }
      const MemHandle *tags = MEMPOOL_H2P(mp, const MemHandle, tsch->enumTagsH);
      for (int32_t i = 0; i < tsch->enumTagsSize; i++) {
         si->enumTags[i] = TarnAllocStr(mp, TarnStrFromH(mp, tags[i]));
         if (tags[i] != 0 && si->enumTags[i] == NULL) {
            return TARN_E_NO_MEMORY;
         }
      }
   }
   return TARN_S_OK;
}


// Frees the members but not si itself, which belongs to the caller. Both the size and the array
// are tested, since a failed copy can leave a size without an array.
void
TarnFreeSchemaInfoMembers(MemPool *mp, TarnSchemaInfo *si)
{
   mp->Free(mp, si->defaultValue);
   mp->Free(mp, si->baseRoot);
   mp->Free(mp, si->subRoot);
   mp->Free(mp, si->xrefPath);
   if (si->enumTagsSize != 0 && si->enumTags != NULL) {
      for (int32_t i = 0; i < si->enumTagsSize; i++) {
         mp->Free(mp, si->enumTags[i]);
      }
      mp->Free(mp, si->enumTags);
   }
   // Leaves no dangling pointers, and si can be filled again.
   memset(si, 0, sizeof *si);
}


/*
 * The path and value copies live right behind the update in its block:
 * one allocation and one free per update.
 */
TarnUpdate *
TarnAllocUpdate(MemPool *mp, int32_t action, const char *path, const char *value, TarnSeq seq,
                int32_t asyncResult, void *asyncData)
{
   size_t np = path != NULL ? strlen(path) + 1 : 0;
   size_t nv = value != NULL ? strlen(value) + 1 : 0;
   TarnUpdate *u = (TarnUpdate *)mp->Malloc(mp, sizeof *u + np + nv);
   if (u == NULL) {
      return NULL;
   }
   memset(u, 0, sizeof *u);
   char *strs = (char *)(u + 1);
   if (np > 0) {
      u->pathH = PlaceStr(mp, strs, path, np);
   }
   if (nv > 0) {
      // The value follows the path directly: with path "/a" it starts 3 bytes behind the update's
      // end, and without a path right at its end. TarnFreeUpdate recomputes these places, so the
      // layouts must change together.
      u->valueH = PlaceStr(mp, strs + np, value, nv);
   }
   u->action = action;
   u->seq = seq;
   u->asyncResult = asyncResult;
   u->asyncData = asyncData;
   // Plain pointers to the same two strings, kept beside the handles; they own nothing.
   u->path = TarnStrFromH(mp, u->pathH);
   u->value = TarnStrFromH(mp, u->valueH);
   return u;
}


/*
 * Updates made elsewhere hold strings of their own.  A string of its own
 * can never start where TarnAllocUpdate puts one (inside or at the end of
 * the update's block, where at least the next block's header sits), so
 * the places tell the two apart.
 */
void
TarnFreeUpdate(MemPool *mp, TarnUpdate *update)
{
   if (update != NULL) {
      MemHandle behind = MEMPOOL_P2H(mp, update) + (MemHandle)sizeof *update;
      Bool pathInside = update->pathH == behind;
      if (update->pathH != 0 && !pathInside) {
         TarnFreeStrH(mp, update->pathH);
      }
      // Where an inside value would have to start: after an inside path "/a" that is behind + 3,
      // without a path it is behind, and with a separate path 0, so the value is freed as a
      // separate string. strlen runs only on an inside path, which has not been freed.
      MemHandle valueAt = pathInside ? behind + (MemHandle)strlen(TarnStrFromH(mp, update->pathH)) + 1
                          : update->pathH == 0 ? behind : 0;
      if (update->valueH != 0 && update->valueH != valueAt) {
         TarnFreeStrH(mp, update->valueH);
      }
      mp->Free(mp, update);
   }
}


TarnCbUpdate *
TarnAllocCbUpdate(MemPool *mp, int32_t action, const char *value, TarnSeq seq,
                  int32_t asyncResult, void *asyncData)
{
   TarnCbUpdate *cu = (TarnCbUpdate *)mp->Calloc(mp, 1, sizeof *cu);
   if (cu == NULL) {
      return NULL;
   }
   // Unlike in TarnAllocUpdate, the value is a separate string, so TarnFreeCbUpdate frees it
   // before the record.
   if (!CopyStrH(mp, value, &cu->valueH)) {
      mp->Free(mp, cu);
      return NULL;
   }
   cu->action = action;
   cu->seq = seq;
   cu->asyncData = asyncData;
   cu->asyncResult = asyncResult;
   return cu;
}


void
TarnFreeCbUpdate(MemPool *mp, TarnCbUpdate *cbUpdate)
{
   if (cbUpdate != NULL) {
      TarnFreeStrH(mp, cbUpdate->valueH);
      mp->Free(mp, cbUpdate);
   }
}


void
TarnFreeCbUpdateH(MemPool *mp, uint32_t cbUpdateH)
{
   TarnFreeCbUpdate(mp, MEMPOOL_H2P(mp, TarnCbUpdate, cbUpdateH));
}


TarnCb *
TarnAllocCb(MemPool *mp, void *cbData, uint32_t cbFlags, Bool isAfterCb)
{
   TarnCb *cb = (TarnCb *)mp->Calloc(mp, 1, sizeof *cb);
   if (cb == NULL) {
      return NULL;
   }
   cb->cbData = cbData;
   // An after-callback gets TARN_CB_UPDATES whatever the caller passed, so it is sure to have a
   // tree to collect its updates in. Other callbacks have one only if they ask for it.
   cb->cbFlags = cbFlags | (isAfterCb ? TARN_CB_UPDATES : 0);
   cb->isAfterCb = isAfterCb;
   if (cb->cbFlags & TARN_CB_UPDATES) {
      cb->cbUpdatesH = NewTree(mp);
      if (cb->cbUpdatesH == 0) {
         mp->Free(mp, cb);
         return NULL;
      }
   }
   return cb;
}


// Frees the collected updates along with their tree; without a tree the handle is 0 and FreeTree
// returns at once. cbData is not freed here and stays the caller's business.
void
TarnFreeCb(MemPool *mp, TarnCb *cb)
{
   if (cb != NULL) {
      FreeTree(mp, &cb->cbUpdatesH, TarnFreeCbUpdateH);
      mp->Free(mp, cb);
   }
}


Bool
TarnMatchSchemas(const char *path, const char *schemaPath, Bool *fullMatch)
{
   ASSERT(schemaPath != NULL && schemaPath[0] == '/');
   const char *p = path;
   const char *s = schemaPath;
   // Matching "/a/#7/b" against "/a/#/b", "#" meets "#", then the schema's "/" meets "7"; the path
   // skips to its next "/" and both go on together. The test that the path has not ended is
   // needed: with nothing left to skip, neither pointer would move and the loop would not end.
   while (*s != '\0') {
      if (*p == *s) {
         p++;
         s++;
      } else if (*s == '/' && s > schemaPath && s[-1] == '#' && *p != '\0') {
         /* the path's array index stands where the schema has "#" */
         while (*p != '\0' && *p != '/') {
            p++;
         }
      } else {
         return FALSE;
      }
   }
   // The schema path is used up here, which is enough for TRUE; fullMatch tells whether the path
   // ended at the same point or has more behind it. It may be NULL if the caller does not care.
   if (fullMatch != NULL) {
      *fullMatch = *p == '\0';
   }
   return TRUE;
}

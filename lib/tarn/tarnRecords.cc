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


void
TarnInitTree(Rbtree *tree, const MemPool *mp, MemHandle dataH, RbtMpFreeValFn freeFn)
{
   RBT_InitTreeRecord(tree, mp, dataH);
   if (freeFn != NULL) {
      RBT_SetMpFreeValFn(tree, freeFn);
   }
}


static MemHandle
NewTree(MemPool *mp)
{
   Rbtree t;
   RBT_InitTreeRecord(&t, mp, 0);
   return RBT_CreateTreeData(&t) ? RBT_GetTreeDataHandle(&t) : 0;
}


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


Bool
TarnStrEqual(const char *str1, const char *str2)
{
   if (str1 == NULL || str2 == NULL) {
      const char *other = str1 == NULL ? str2 : str1;
      return other == NULL || other[0] == '\0';
   }
   return strcmp(str1, str2) == 0;
}


/* Pool copy as a handle; FALSE only when a non-NULL source could not be copied. */
static Bool
CopyStrH(MemPool *mp, const char *str, MemHandle *h)
{
   char *copy = TarnAllocStr(mp, str);
   *h = MEMPOOL_P2H(mp, copy);
   return str == NULL || copy != NULL;
}


_TarnDb *
TarnAllocDbData(MemPool *mp, const char *namedPipeDir)
{
   _TarnDb *db = (_TarnDb *)mp->Calloc(mp, 1, sizeof *db);
   if (db == NULL) {
      return NULL;
   }
   bool ok = true;
   ok = ok && (db->tuplesH = NewTree(mp)) != 0;
   ok = ok && (db->schemaH = NewTree(mp)) != 0;
   if (ok) {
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
   FreeTree(mp, &db->schemaH, TarnFreeSchemaH);
   FreeTree(mp, &db->xrefsH, TarnFreeStrH);
   FreeTree(mp, &db->subsH, NULL);
   FreeTree(mp, &db->cnxsH, NULL);
   if (db->wqpH != 0) {
      WQPool wqp;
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
      h = entry->nextH;
      TarnFreeStrH(mp, entry->pathH);
      TarnFreeCb(mp, MEMPOOL_H2P(mp, TarnCb, entry->cbH));
      mp->Free(mp, entry);
   }
   mp->Free(mp, ctx);
}


TarnStmt *
TarnAllocStmt(MemPool *mp, int32_t action, const char *value, TarnSeq seq, Bool isSet,
              Bool isLocalArrayUnset)
{
   TarnStmt *stmt = (TarnStmt *)mp->Calloc(mp, 1, sizeof *stmt);
   if (stmt == NULL) {
      return NULL;
   }
   if (!CopyStrH(mp, value, &stmt->valueH)) {
      mp->Free(mp, stmt);
      return NULL;
   }
   stmt->action = action;
   stmt->seq = seq;
   stmt->isSet = isSet;
   stmt->isLocalArrayUnset = isLocalArrayUnset;
   return stmt;
}


void
TarnFreeStmt(MemPool *mp, TarnStmt *stmt)
{
   if (stmt != NULL) {
      TarnFreeStrH(mp, stmt->valueH);
      mp->Free(mp, stmt);
   }
}


void
TarnFreeStmtH(MemPool *mp, uint32_t stmtH)
{
   TarnFreeStmt(mp, MEMPOOL_H2P(mp, TarnStmt, stmtH));
}


TarnSchema *
TarnAllocSchema(MemPool *mp, const TarnSchemaInfo *info, const char *xrefPath)
{
   TarnSchema *s = (TarnSchema *)mp->Calloc(mp, 1, sizeof *s);
   if (s == NULL) {
      return NULL;
   }
   s->flags = info->flags;
   s->dataType = info->dataType;
   bool ok = CopyStrH(mp, info->defaultValue, &s->defaultValueH) &&
             CopyStrH(mp, info->baseRoot, &s->baseRootH) &&
             CopyStrH(mp, info->subRoot, &s->subRootH) &&
             CopyStrH(mp, xrefPath != NULL ? xrefPath : info->xrefPath, &s->xrefPathH);
   if (ok && info->enumTagsSize > 0) {
      MemHandle *tags = (MemHandle *)mp->Calloc(mp, (size_t)info->enumTagsSize, sizeof *tags);
      ok = tags != NULL;
      if (ok) {
         s->enumTagsH = MEMPOOL_P2H(mp, tags);
         s->enumTagsSize = info->enumTagsSize;
         for (int32_t i = 0; ok && i < info->enumTagsSize; i++) {
            ok = CopyStrH(mp, info->enumTags[i], &tags[i]);
         }
      }
   }
   if (!ok) {
      TarnFreeSchema(mp, s);
      return NULL;
   }
   return s;
}


void
TarnFreeSchema(MemPool *mp, TarnSchema *s)
{
   if (s == NULL) {
      return;
   }
   TarnFreeStrH(mp, s->defaultValueH);
   TarnFreeStrH(mp, s->xrefPathH);
   TarnFreeStrH(mp, s->baseRootH);
   TarnFreeStrH(mp, s->subRootH);
   if (s->enumTagsH != 0) {
      MemHandle *tags = MEMPOOL_H2P(mp, MemHandle, s->enumTagsH);
      for (int32_t i = 0; i < s->enumTagsSize; i++) {
         TarnFreeStrH(mp, tags[i]);
      }
      mp->Free(mp, tags);
   }
   mp->Free(mp, s);
}


void
TarnFreeSchemaH(MemPool *mp, uint32_t schemaH)
{
   TarnFreeSchema(mp, MEMPOOL_H2P(mp, TarnSchema, schemaH));
}


TarnTuple *
TarnAllocTuple(MemPool *mp, const char *value, TarnSeq seq, Bool isSet)
{
   TarnTuple *t = (TarnTuple *)mp->Calloc(mp, 1, sizeof *t);
   if (t == NULL) {
      return NULL;
   }
   if (value != NULL && value[0] != '\0' && !CopyStrH(mp, value, &t->valueH)) {
      mp->Free(mp, t);
      return NULL;
   }
   t->seq = seq;
   t->isSet = isSet;
   return t;
}


void
TarnFreeTuple(MemPool *mp, TarnTuple *tuple)
{
   if (tuple != NULL) {
      TarnFreeStrH(mp, tuple->valueH);
      mp->Free(mp, tuple);
   }
}


void
TarnFreeTupleH(MemPool *mp, uint32_t tupleH)
{
   TarnFreeTuple(mp, MEMPOOL_H2P(mp, TarnTuple, tupleH));
}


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


MemHandle
Tarn_GetCtxDataHandle(const TarnCtx *ctx)
{
   return MEMPOOL_P2H(&ctx->db->mp, ctx->_ctx);
}


MemHandle
Tarn_GetDbDataHandle(const TarnDb *db)
{
   return MEMPOOL_P2H(&db->mp, db->_db);
}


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
   if ((tsch->defaultValueH != 0 && si->defaultValue == NULL) ||
       (tsch->baseRootH != 0 && si->baseRoot == NULL) ||
       (tsch->subRootH != 0 && si->subRoot == NULL) ||
       (tsch->xrefPathH != 0 && si->xrefPath == NULL)) {
      return TARN_E_NO_MEMORY;
   }
   if (tsch->enumTagsSize != 0) {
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
   memset(si, 0, sizeof *si);
}


TarnUpdate *
TarnAllocUpdate(MemPool *mp, int32_t action, const char *path, const char *value, TarnSeq seq,
                int32_t asyncResult, void *asyncData)
{
   TarnUpdate *u = (TarnUpdate *)mp->Calloc(mp, 1, sizeof *u);
   if (u == NULL) {
      return NULL;
   }
   if (!CopyStrH(mp, path, &u->pathH) || !CopyStrH(mp, value, &u->valueH)) {
      TarnFreeUpdate(mp, u);
      return NULL;
   }
   u->action = action;
   u->seq = seq;
   u->asyncResult = asyncResult;
   u->asyncData = asyncData;
   u->path = TarnStrFromH(mp, u->pathH);
   u->value = TarnStrFromH(mp, u->valueH);
   return u;
}


void
TarnFreeUpdate(MemPool *mp, TarnUpdate *update)
{
   if (update != NULL) {
      TarnFreeStrH(mp, update->pathH);
      TarnFreeStrH(mp, update->valueH);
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
   if (fullMatch != NULL) {
      *fullMatch = *p == '\0';
   }
   return TRUE;
}

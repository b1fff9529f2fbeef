/*
 * Values through a context: the execution step every read, set and unset
 * goes through, cross-reference and one-of rules, and the value operations
 * (typed reads and writes, byte strings, unset, tests, new array elements).
 */
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "misc/panic.h"
#include "tarn/tarnCbTreeInt.h"
#include "tarn/tarnCtxInt.h"
#include "user/log.h"

#define TARN_MAX_XREF_PASSES 1000
#define TARN_INT_TEXT_SIZE 40


TarnRet
TarnCacheGetSchema(TarnDb *db, const char *path, TarnTupleCache *cache)
{
   if (cache->schema != NULL) {
      return TARN_S_OK;
   }
   return TarnDbGetSchema(db, path, &cache->schema);
}


TarnTuple *
TarnDbFindTuple(TarnDb *db, const char *path)
{
   Rbtree t;
   TarnInitTree(&t, &db->mp, db->_db->tuplesH, NULL);
   RbtNode *node = RBT_Find(&t, path);
   return node != NULL ? MEMPOOL_H2P(&db->mp, TarnTuple, node->val) : NULL;
}


TarnTuple *
TarnCacheGetTuple(TarnDb *db, const char *path, TarnTupleCache *cache)
{
   if (cache->tuple == NULL && !cache->tupleLooked) {
      cache->tuple = TarnDbFindTuple(db, path);
      cache->tupleLooked = TRUE;
   }
   return cache->tuple;
}


TarnStmt *
TarnCtxFindStmt(TarnCtx *ctx, const char *path)
{
   Rbtree t;
   TarnInitTree(&t, &ctx->db->mp, ctx->_ctx->stmtsH, NULL);
   RbtNode *node = RBT_Find(&t, path);
   return node != NULL ? MEMPOOL_H2P(&ctx->db->mp, TarnStmt, node->val) : NULL;
}


TarnStmt *
TarnCacheGetStmt(TarnCtx *ctx, const char *path, TarnTupleCache *cache)
{
   if (cache->stmt == NULL && !cache->stmtLooked && ctx->_ctx->inTransaction) {
      Rbtree t;
      TarnInitTree(&t, &ctx->db->mp, ctx->_ctx->stmtsH, NULL);
      RbtNode *node = RBT_FindSlot(&t, path, &cache->stmtSlot);
      cache->stmt = node != NULL ? MEMPOOL_H2P(&ctx->db->mp, TarnStmt, node->val) : NULL;
      cache->stmtSlotSet = node == NULL;
      cache->stmtLooked = TRUE;
   }
   return cache->stmt;
}


TarnRet
TarnCtxExec(TarnCtx *ctx, int32_t action, Bool isLocalArrayUnset, const char *path,
            TarnTupleCache *cache, const char **value, char *xrefBuf)
{
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   if (ctx->committing && action != TARN_ACTION_GET) {
      return TARN_E_IN_PROGRESS;
   }
   TarnRet ret = TarnCacheGetSchema(db, path, cache);
   if (ret < 0) {
      return ret;
   }
   const TarnSchema *schema = cache->schema;

   const char *newValue = NULL;
   char xrefRel[TARN_PATH_SIZE];
   if (action == TARN_ACTION_SET) {
      newValue = *value;
      if (schema->dataType == TARN_TYPE_XREF && newValue != NULL && newValue[0] == '/') {
         const char *r = TarnGetXrefPath(newValue, path, xrefRel);
         if (r == NULL || TarnCopyPath(xrefRel, r) < 0) {
            return TARN_E_INVALID_PATH;
         }
         newValue = xrefRel;
      }
      ret = TarnDbCheckDataType(db, schema, path, newValue);
      if (ret < 0) {
         return ret;
      }
   }

   _TarnCtx *c = ctx->_ctx;
   Bool inTx = c->inTransaction;
   ASSERT(action == TARN_ACTION_GET || inTx);

   TarnSeq seq = 1;
   Bool exists = action == TARN_ACTION_SET;
   const char *cur = NULL;
   TarnStmt *stmt = inTx ? TarnCacheGetStmt(ctx, path, cache) : NULL;
   if (stmt == NULL) {
      TarnTuple *tuple = TarnCacheGetTuple(db, path, cache);
      if (tuple != NULL) {
         if (action != TARN_ACTION_SET) {
            cur = TarnStrFromH(mp, tuple->valueH);
            exists = action == TARN_ACTION_GET ? tuple->isSet : FALSE;
         }
         seq = tuple->seq + 1;
      } else if (action == TARN_ACTION_UNSET && !TarnIsPathArrayIndex(path)) {
         return TARN_S_OK;
      }
   }

   if (action == TARN_ACTION_GET) {
      ret = TarnAuthorize(ctx, cache->tuple, path, TARN_ACTION_GET,
                          cache->tuple != NULL ? TarnStrFromH(mp, cache->tuple->valueH) : NULL);
      if (ret < 0) {
         return ret;
      }
   }

   if (inTx) {
      if (stmt != NULL) {
         if (action != TARN_ACTION_SET) {
            cur = TarnStrFromH(mp, stmt->valueH);
            exists = action == TARN_ACTION_GET ? stmt->isSet : FALSE;
         }
         if (action != TARN_ACTION_GET) {
            const char *v = action == TARN_ACTION_SET ? newValue : cur;
            if (!TarnStrEqual(TarnStrFromH(mp, stmt->valueH), v)) {
               char *copy = TarnAllocStr(mp, v);
               if (v != NULL && copy == NULL) {
                  return TARN_E_NO_MEMORY;
               }
               TarnFreeStmtValue(mp, stmt);
               stmt->valueH = MEMPOOL_P2H(mp, copy);
               cur = copy;
            }
            if (stmt->action == TARN_ACTION_GET) {
               stmt->testAndSet = TRUE;
            }
            /*
             * An element set and then released in one transaction keeps the
             * set (action SET with isLocalArrayUnset): the commit applies it
             * and then the release, so watchers and peers still hear what
             * was written before the element went.
             */
            Bool setThenReleased = isLocalArrayUnset && stmt->action == TARN_ACTION_SET &&
                                   stmt->isSet;
            stmt->action = setThenReleased ? TARN_ACTION_SET : action;
            stmt->isSet = exists;
            stmt->isLocalArrayUnset = isLocalArrayUnset;
         }
      } else {
         const char *v = action == TARN_ACTION_SET ? newValue : cur;
         stmt = TarnAllocStmt(mp, action, v, seq, exists, isLocalArrayUnset);
         if (stmt == NULL) {
            return TARN_E_NO_MEMORY;
         }
         Rbtree t;
         TarnInitTree(&t, mp, c->stmtsH, NULL);
         /* Statements leave the tree only when the transaction ends, so the slot holds. */
         RbtNode *node = cache->stmtLooked && cache->stmtSlotSet
                            ? RBT_InsertAtSlot(&t, path, MEMPOOL_P2H(mp, stmt), &cache->stmtSlot)
                            : RBT_Insert(&t, path, MEMPOOL_P2H(mp, stmt));
         if (node == NULL) {
            TarnFreeStmt(mp, stmt);
            return TARN_E_NO_MEMORY;
         }
         cache->stmt = stmt;
         cache->stmtSlotSet = FALSE;
         /* Reads by the caller must see the statement's copy from now on. */
         if (action != TARN_ACTION_GET) {
            cur = TarnStrFromH(mp, stmt->valueH);
         }
      }
   }

   if (action != TARN_ACTION_GET) {
      c->hasSetStmt = TRUE;
      return TARN_S_OK;
   }

   ret = TARN_S_OK;
   if (!exists && schema->dataType != TARN_TYPE_NONE) {
      if (schema->baseRootH != 0) {
         char basePath[TARN_PATH_SIZE];
         if (TarnGetBasePath(TarnStrFromH(mp, schema->baseRootH),
                             TarnStrFromH(mp, schema->subRootH), path, basePath) == NULL) {
            return TARN_E_INVALID_PATH;
         }
         TarnTupleCache baseCache = { NULL, NULL, NULL, FALSE, FALSE, FALSE, { 0, 0, 0 } };
         ret = TarnCtxExec(ctx, TARN_ACTION_GET, FALSE, basePath, &baseCache, value, xrefBuf);
         return ret < 0 ? ret : TARN_S_FALSE;
      }
      cur = TarnStrFromH(mp, schema->defaultValueH);
      ret = TARN_S_FALSE;
   }
   if (schema->dataType == TARN_TYPE_XREF && cur != NULL && cur[0] != '\0') {
      if (TarnJoinPath(path, cur, xrefBuf) < 0) {
         return TARN_E_INVALID_PATH;
      }
      cur = xrefBuf;
   }
   *value = cur;
   return ret;
}


/* Number of "/" in s. */
static int
CountSlashes(const char *s)
{
   int n = 0;
   for (; *s != '\0'; s++) {
      n += *s == '/';
   }
   return n;
}


TarnRet
TarnCtxResolveXref(TarnCtx *ctx, char *path)
{
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   for (int pass = 0; pass < TARN_MAX_XREF_PASSES; pass++) {
      char sbuf[TARN_PATH_SIZE];
      const char *schemaPath = TarnGetSchemaPath(path, sbuf);
      if (schemaPath == NULL) {
         return TARN_E_INVALID_PATH;
      }
      RbtPFP xrefs;
      TarnInitTree(&xrefs, mp, db->_db->xrefsH, NULL);
      RbtPFPNode *node = TarnFindPrefixPath(&xrefs, schemaPath);
      if (node == NULL) {
         return TARN_S_OK;
      }
      const char *key = RBTPFP_GetKey(&xrefs, node);
      int slashes = CountSlashes(key);
      const char *rest = path;
      for (int n = 0; n < slashes && *rest != '\0'; rest++) {
         n += *rest == '/';
      }
      char nodePath[TARN_PATH_SIZE];
      char remainder[TARN_PATH_SIZE];
      size_t nodeLen = (size_t)(rest - path);
      memcpy(nodePath, path, nodeLen);
      nodePath[nodeLen] = '\0';
      memcpy(remainder, rest, strlen(rest) + 1);

      char target[TARN_PATH_SIZE];
      if (node->val != 0) {
         if (TarnJoinPath(nodePath, TarnStrFromH(mp, node->val), target) < 0) {
            return TARN_E_INVALID_PATH;
         }
      } else {
         if (remainder[0] == '\0') {
            return TARN_S_OK;
         }
         TarnTupleCache cache = { NULL, NULL, NULL, FALSE, FALSE, FALSE, { 0, 0, 0 } };
         const char *value = NULL;
         TarnRet ret = TarnCtxExec(ctx, TARN_ACTION_GET, FALSE, nodePath, &cache, &value, target);
         if (ret < 0) {
            return ret;
         }
         if (value == NULL || value[0] == '\0') {
            return TARN_E_NULL_XREF;
         }
         if (value != target && TarnCopyPath(target, value) < 0) {
            return TARN_E_INVALID_PATH;
         }
      }
      if (TarnJoinPath(target, remainder, path) < 0) {
         return TARN_E_INVALID_PATH;
      }
   }
   return TARN_E_CIRCULAR_XREF;
}



/*
 * The cross references inside base's subtree into memo (base absolute, '/'
 * at its end).  Known only when none lies at or above base: a path below
 * base then meets one only where one of them is a prefix of its schema
 * path, and every other path below base resolves to itself.
 */
static void
FindXrefsInside(TarnCtx *ctx, const char *base, TarnXrefFreeMemo *memo)
{
   memo->insideKnown = -1;
   char sbuf[TARN_PATH_SIZE];
   const char *sb = TarnGetSchemaPath(base, sbuf);
   if (sb == NULL) {
      return;
   }
   RbtPFP xrefs;
   TarnInitTree(&xrefs, &ctx->db->mp, ctx->db->_db->xrefsH, NULL);
   int n = 0;
   if (xrefs._tree != NULL) {
      if (TarnFindPrefixPath(&xrefs, sb) != NULL) {
         return;
      }
      size_t sbLen = strlen(sb);
      for (RbtPFPNode *node = RBTPFP_LowerBound(&xrefs, sb); node != NULL;
           node = RBTPFP_Next(&xrefs, node)) {
         const char *key = RBTPFP_GetKey(&xrefs, node);
         if (strncmp(key, sb, sbLen) != 0) {
            if (RbtPFPCmp(key, sb) == 0) {
               return;   /* one above base after all */
            }
            break;
         }
         const char *rest = key + sbLen;
         /* The search below needs them ordered and apart. */
         if (n == TarnXrefFreeMemo::kInside ||
             (n > 0 && (strcmp(memo->inside[n - 1], rest) >= 0 ||
                        strncmp(rest, memo->inside[n - 1], memo->insideLen[n - 1]) == 0))) {
            return;
         }
         memo->inside[n] = rest;
         memo->insideLen[n] = strlen(rest);
         memo->insideStored[n] = node->val == 0;
         n++;
      }
   }
   memo->baseSchemaLen = strlen(sb);
   memcpy(memo->baseSchema, sb, memo->baseSchemaLen + 1);
   memo->numInside = n;
   memo->insideKnown = 1;
}


/*
 * Whether path, of the form tail below memo's base, resolves to itself: no
 * reference inside the base's subtree is a prefix of tail, or path is a
 * reference stored as a value, which names itself.  Of keys in order none
 * a prefix of another, a prefix of tail is the last key not after it.
 */
static Bool
ResolvesToItself(const TarnXrefFreeMemo *memo, const char *tail)
{
   int lo = 0, hi = memo->numInside;
   while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (strcmp(memo->inside[mid], tail) <= 0) {
         lo = mid + 1;
      } else {
         hi = mid;
      }
   }
   if (lo == 0) {
      return TRUE;
   }
   int i = lo - 1;
   size_t n = memo->insideLen[i];
   if (strncmp(tail, memo->inside[i], n) != 0) {
      return TRUE;
   }
   return tail[n] == '\0' && memo->insideStored[i];
}


/*
 * Stored cross references never nest, and the tree's compare makes a key
 * equal to any path it lies above or below: a search for a subtree's schema
 * path that finds nothing proves no reference above it or inside it, so
 * the search for a path below it would find nothing either.  The subtree
 * tried is that of the component right below base; it serves where the
 * references inside base's subtree are not known.
 */
TarnRet
TarnCtxResolveXrefMemo(TarnCtx *ctx, char *path, const char *base, TarnXrefFreeMemo *memo,
                       char *schemaPath)
{
   if (schemaPath != NULL) {
      schemaPath[0] = '\0';
   }
   size_t baseLen = base != NULL ? strlen(base) : 0;
   Bool below = baseLen != 0 && base[baseLen - 1] == '/' && strncmp(path, base, baseLen) == 0;
   if (below && memo->insideKnown == 0) {
      FindXrefsInside(ctx, base, memo);
   }
   if (below && memo->insideKnown > 0) {
      char tbuf[TARN_PATH_SIZE];
      const char *tail = TarnGetSchemaPath(path + baseLen, tbuf);
      if (tail == NULL || !ResolvesToItself(memo, tail)) {
         return TarnCtxResolveXref(ctx, path);
      }
      /* The base's form and the tail's, no longer than the path. */
      if (schemaPath != NULL) {
         memcpy(schemaPath, memo->baseSchema, memo->baseSchemaLen);
         memcpy(schemaPath + memo->baseSchemaLen, tail, strlen(tail) + 1);
      }
      return TARN_S_OK;
   }
   for (int i = 0; i < TarnXrefFreeMemo::kSlots; i++) {
      if (memo->len[i] != 0 && strncmp(path, memo->prefix[i], memo->len[i]) == 0) {
         return TARN_S_OK;
      }
   }
   if (below) {
      const char *end = strchr(path + baseLen, '/');
      if (end != NULL) {
         size_t len = (size_t)(end + 1 - path);
         char sbuf[TARN_PATH_SIZE];
         memcpy(sbuf, path, len);
         sbuf[len] = '\0';
         const char *schemaPath = TarnGetSchemaPath(sbuf, sbuf);
         RbtPFP xrefs;
         TarnInitTree(&xrefs, &ctx->db->mp, ctx->db->_db->xrefsH, NULL);
         if (schemaPath != NULL && (xrefs._tree == NULL || RBTPFP_Find(&xrefs, schemaPath) == NULL)) {
            memcpy(memo->prefix[memo->next], path, len);
            memo->prefix[memo->next][len] = '\0';
            memo->len[memo->next] = len;
            memo->next = (memo->next + 1) % TarnXrefFreeMemo::kSlots;
            return TARN_S_OK;
         }
      }
   }
   return TarnCtxResolveXref(ctx, path);
}

TarnSchemaFacts *
TarnDbSchemaFacts(TarnDb *db)
{
   if (db->schemaFacts == NULL) {
      db->schemaFacts = new (std::nothrow) TarnSchemaFacts;
   }
   return db->schemaFacts;
}


void
TarnDbFreeSchemaFacts(TarnDb *db)
{
   delete db->schemaFacts;
   db->schemaFacts = NULL;
}


/* The bit of the ancestor level steps up (1: the parent); the top bit is for all from 64 up. */
static uint64_t
LevelBit(int level)
{
   return level < 64 ? (uint64_t)1 << (level - 1) : (uint64_t)1 << 63;
}


/*
 * The levels at which path's schema entry has one-of ancestors, as
 * LevelBit bits: 0 when no value needs checking, every bit when it cannot
 * be told.  An entry's ancestors are declared before it and keep their
 * types, so the answer is kept for good.
 */
static uint64_t
TarnOneofLevels(TarnDb *db, const char *path, TarnTupleCache *cache)
{
   const uint64_t unknown = ~(uint64_t)0;
   if (TarnCacheGetSchema(db, path, cache) != TARN_S_OK) {
      return unknown;
   }
   TarnDbLockGuard guard(db);
   TarnSchemaFacts *sf = TarnDbSchemaFacts(db);
   if (sf == NULL) {
      return unknown;
   }
   MemHandle h = MEMPOOL_P2H(&db->mp, cache->schema);
   auto &facts = sf->oneofLevels;
   auto it = facts.find(h);
   if (it != facts.end()) {
      return it->second;
   }
   char child[TARN_PATH_SIZE];
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   if (TarnCopyPath(child, path) < 0) {
      return unknown;
   }
   uint64_t levels = 0;
   for (int level = 1; strcmp(child, "/") != 0; level++) {
      TarnSchema *ps;
      if (!TarnSplitPath(child, parent, key) || TarnDbGetSchema(db, parent, &ps) != TARN_S_OK) {
         return unknown;
      }
      if (ps->dataType == TARN_TYPE_ONEOF) {
         levels |= LevelBit(level);
      }
      memcpy(child, parent, strlen(parent) + 1);
   }
   try {
      facts.emplace(h, levels);
   } catch (...) {
   }
   return levels;
}


TarnRet
TarnCtxCheckOneof(TarnCtx *ctx, const char *path, TarnTupleCache *cache)
{
   TarnDb *db = ctx->db;
   TarnStmt *stmt = TarnCacheGetStmt(ctx, path, cache);
   if (stmt != NULL && stmt->action == TARN_ACTION_SET && stmt->isSet) {
      return TARN_S_OK;
   }
   TarnTuple *tuple = TarnCacheGetTuple(db, path, cache);
   if (tuple != NULL && tuple->isSet) {
      return TARN_S_OK;
   }
   uint64_t levels = TarnOneofLevels(db, path, cache);
   if (levels == 0) {
      return TARN_S_OK;
   }
   char child[TARN_PATH_SIZE];
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   if (TarnCopyPath(child, path) < 0) {
      return TARN_E_INVALID_PATH;
   }
   for (int level = 1; strcmp(child, "/") != 0; level++) {
      /* The parents of an absolute path split to the root: none is left to check. */
      if ((level < 64 ? levels >> (level - 1) : levels >> 63) == 0) {
         break;
      }
      if (!TarnSplitPath(child, parent, key)) {
         return TARN_E_INVALID_PATH;
      }
      TarnSchema *ps;
      if ((levels & LevelBit(level)) != 0 && TarnDbGetSchema(db, parent, &ps) == TARN_S_OK &&
          ps->dataType == TARN_TYPE_ONEOF) {
         TarnTupleCache pc = { NULL, NULL, ps, FALSE, FALSE, FALSE, { 0, 0, 0 } };
         const char *value = NULL;
         char xbuf[TARN_PATH_SIZE];
         TarnRet ret = TarnCtxExec(ctx, TARN_ACTION_GET, FALSE, parent, &pc, &value, xbuf);
         if (ret < 0) {
            return ret;
         }
         if (!TarnStrEqual(value, key) || value == NULL) {
            return TARN_E_ONEOF;
         }
      }
      memcpy(child, parent, strlen(parent) + 1);
   }
   return TARN_S_OK;
}


TarnRet
TarnCtxResolve(TarnCtx *ctx, const char *path, char *abs)
{
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   TarnCtxLock lock(ctx);
   return TarnCtxResolveXref(ctx, abs);
}


TarnRet
TarnCtxGetLocked(TarnCtx *ctx, const char *abs, const char **value, char *xrefBuf)
{
   TarnTupleCache cache = { NULL, NULL, NULL, FALSE, FALSE, FALSE, { 0, 0, 0 } };
   TarnRet ret = TarnCacheGetSchema(ctx->db, abs, &cache);
   if (ret == TARN_S_OK) {
      ret = TarnCtxCheckOneof(ctx, abs, &cache);
   }
   if (ret == TARN_S_OK) {
      ret = TarnCtxExec(ctx, TARN_ACTION_GET, FALSE, abs, &cache, value, xrefBuf);
   }
   return ret;
}


/*
 * The common read: resolves, reads under the lock and hands the value to
 * use(value) while the lock is still held.
 */
template <typename Use>
static TarnRet
CtxGet(TarnCtx *ctx, const char *path, Use use)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   {
      TarnCtxLock lock(ctx);
      ret = TarnCtxResolveXref(ctx, abs);
      const char *value = NULL;
      char xrefBuf[TARN_PATH_SIZE];
      if (ret == TARN_S_OK) {
         ret = TarnCtxGetLocked(ctx, abs, &value, xrefBuf);
      }
      if (ret >= 0) {
         TarnRet r = use(value);
         if (r < 0) {
            ret = r;
         }
      }
   }
   if (ret < 0 && ret != TARN_E_ONEOF) {
      Warning("TarnCtxGet: Failed to get %s (%s)\n", abs, Tarn_GetErrorText(ret));
   }
   return ret;
}


TarnRet
Tarn_Get(TarnCtx *ctx, const char *path, char *buffer, int32_t size)
{
   if (size == -1 || size < 0) {
      return TARN_E_INVALID_ARG;
   }
   return CtxGet(ctx, path, [&](const char *value) -> TarnRet {
      if (size == 0) {
         return TARN_S_OK;
      }
      const char *v = value != NULL ? value : "";
      size_t n = strlen(v);
      if (n + 1 > (size_t)size) {
         TarnDbCallDebugFn(ctx->db, 1);
         return TARN_E_BUFFER_TOO_SMALL;
      }
      memcpy(buffer, v, n + 1);
      return TARN_S_OK;
   });
}


TarnRet
Tarn_AllocGet(TarnCtx *ctx, MemPool *mp, const char *path, char **valueOut)
{
   *valueOut = NULL;
   return CtxGet(ctx, path, [&](const char *value) -> TarnRet {
      if (value == NULL || value[0] == '\0') {
         return TARN_S_OK;
      }
      *valueOut = mp != NULL ? MemPool_StrDup(mp, value) : strdup(value);
      return *valueOut != NULL ? TARN_S_OK : TARN_E_NO_MEMORY;
   });
}


Bool
TarnScanInt64(const char *text, int64_t *out)
{
   /* A plain decimal of up to 18 digits, as most are, cannot overflow: no strtoll for it. */
   const char *d = text + (text[0] == '-');
   size_t digits = 0;
   int64_t n = 0;
   while (digits < 18 && d[digits] >= '0' && d[digits] <= '9') {
      n = n * 10 + (d[digits] - '0');
      digits++;
   }
   if (digits > 0 && d[digits] == '\0') {
      if (out != NULL) {
         *out = text[0] == '-' ? -n : n;
      }
      return TRUE;
   }
   errno = 0;
   char *end;
   long long v = strtoll(text, &end, 10);
   if (end == text || errno == ERANGE) {
      return FALSE;
   }
   if (out != NULL) {
      *out = v;
   }
   return TRUE;
}


TarnRet
Tarn_GetInt64(TarnCtx *ctx, const char *path, int64_t *value)
{
   char buf[TARN_INT_TEXT_SIZE];
   TarnRet ret = Tarn_Get(ctx, path, buf, sizeof buf);
   if (ret < 0) {
      return ret;
   }
   return TarnScanInt64(buf, value) ? TARN_S_OK : TARN_E_TYPE_MISMATCH;
}


TarnRet
Tarn_GetInt(TarnCtx *ctx, const char *path, int32_t *value)
{
   int64_t v;
   TarnRet ret = Tarn_GetInt64(ctx, path, &v);
   if (ret < 0) {
      return ret;
   }
   if (v < INT32_MIN || v > INT32_MAX) {
      return TARN_E_TYPE_MISMATCH;
   }
   *value = (int32_t)v;
   return TARN_S_OK;
}


TarnRet
Tarn_GetBool(TarnCtx *ctx, const char *path, Bool *value)
{
   int32_t v;
   TarnRet ret = Tarn_GetInt(ctx, path, &v);
   if (ret == TARN_S_OK) {
      *value = v != 0;
   }
   return ret;
}


TarnRet
Tarn_GetBinary(TarnCtx *ctx, const char *path, uint8_t *buffer, size_t *length)
{
   ASSERT(length != NULL);
   char *text = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, path, &text);
   if (ret >= 0) {
      if (text == NULL) {
         *length = 0;
      } else {
         size_t n = strlen(text);
         if (!TarnBase64_ValidEncoding(text, n)) {
            ret = TARN_E_TYPE_MISMATCH;
         } else {
            size_t need = TarnBase64_DecodedLength(text, n);
            if (need > *length) {
               *length = need;
               ret = TARN_E_BUFFER_TOO_SMALL;
            } else {
               int got = TarnBase64_Decode(text, buffer, *length);
               if (got < 0) {
                  ret = TARN_E_TYPE_MISMATCH;
               } else {
                  *length = (size_t)got;
               }
            }
         }
         free(text);
      }
   }
   if (ret < 0 && ret != TARN_E_BUFFER_TOO_SMALL) {
      Warning("Tarn_GetBinary: Failed to get %s (%s)\n", path, Tarn_GetErrorText(ret));
   }
   return ret;
}


/*
 * Runs op inside the open transaction, or inside one of its own:
 * committed when op succeeds, discarded when it fails.
 */
template <typename Op>
static TarnRet
InTransaction(TarnCtx *ctx, Bool async, Op op)
{
   if (ctx->_ctx->inTransaction) {
      return op();
   }
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret < 0) {
      return ret;
   }
   ret = op();
   if (ret < 0) {
      Tarn_EndTransactionEx(ctx, TARN_END_DISCARD, NULL);
      return ret;
   }
   return async ? Tarn_EndTransactionAsync(ctx, TRUE, NULL) : Tarn_EndTransaction(ctx, TRUE);
}


static TarnRet
SetInTransaction(TarnCtx *ctx, const char *path, const char *value)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret == TARN_S_OK) {
      TarnCtxLock lock(ctx);
      ret = TarnCtxResolveXref(ctx, abs);
      TarnTupleCache cache = { NULL, NULL, NULL, FALSE, FALSE, FALSE, { 0, 0, 0 } };
      if (ret == TARN_S_OK) {
         ret = TarnCtxCheckOneof(ctx, abs, &cache);
      }
      if (ret == TARN_S_OK) {
         ret = TarnCacheGetSchema(ctx->db, abs, &cache);
      }
      if (ret == TARN_S_OK && cache.schema->dataType == TARN_TYPE_ONEOF) {
         const char *old = NULL;
         char xbuf[TARN_PATH_SIZE];
         ret = TarnCtxExec(ctx, TARN_ACTION_GET, FALSE, abs, &cache, &old, xbuf);
         if (ret >= 0 && !TarnStrEqual(old, value)) {
            /* Changing the selector removes the old branch in the same transaction. */
            ret = TarnCtxUnsetLocked(ctx, abs, FALSE);
            cache.tuple = NULL;
            cache.stmt = NULL;
            cache.tupleLooked = FALSE;
            cache.stmtLooked = FALSE;
            cache.stmtSlotSet = FALSE;
         }
         ret = ret < 0 ? ret : TARN_S_OK;
      }
      if (ret == TARN_S_OK) {
         const char *v = value;
         ret = TarnCtxExec(ctx, TARN_ACTION_SET, FALSE, abs, &cache, &v, NULL);
      }
   }
   if (ret < 0) {
      TarnDbCallDebugFn(ctx->db, 1);
      Warning("Tarn_Set: Failed to set %s to %s (%s)\n", path != NULL ? path : "(null)",
              value != NULL ? value : "(null)", Tarn_GetErrorText(ret));
   }
   return ret;
}


/*
 * A lone set outside a transaction that needs nothing a transaction adds:
 * no mount, no cross reference, no one-of selector to change or branch to
 * check, no policy.  It is checked and applied under one hold of the lock,
 * without statements or an update list; the outcome is the transaction's,
 * as nothing can change the value between the check and the write.
 * TARN_S_FALSE, with nothing changed, when the set takes the transaction
 * (failures of the checks included, so that they are reported as ever).
 */
static TarnRet
SetDirect(TarnCtx *ctx, const char *path, const char *value)
{
   _TarnCtx *c = ctx->_ctx;
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   if (c->inTransaction || (c->acFlags & TARN_CTX_NOLOCK) != 0 ||
       (db->secPolicy != NULL && (c->rcFlags & TARN_RC_PRIV) == 0)) {
      return TARN_S_FALSE;
   }
   char abs[TARN_PATH_SIZE];
   if (TarnCtxAbsPath(ctx, path, abs) < 0) {
      return TARN_S_FALSE;
   }
   TarnDbLockGuard lock(db);
   RbtPFP prefixes;
   TarnInitTree(&prefixes, mp, db->_db->subsH, NULL);
   if (TarnFindPrefixPath(&prefixes, abs) != NULL) {
      return TARN_S_FALSE;
   }
   char sbuf[TARN_PATH_SIZE];
   const char *schemaPath = TarnGetSchemaPath(abs, sbuf);
   TarnInitTree(&prefixes, mp, db->_db->xrefsH, NULL);
   if (schemaPath == NULL || TarnFindPrefixPath(&prefixes, schemaPath) != NULL) {
      return TARN_S_FALSE;
   }
   /* The schema path is at hand: TarnDbGetSchema's lookup, less its last-path memo. */
   TarnTupleCache cache = { NULL, NULL, NULL, FALSE, FALSE, FALSE, { 0, 0, 0 } };
   cache.schema = TarnDbFindSchema(db, schemaPath);
   if (cache.schema == NULL) {
      return TARN_S_FALSE;
   }
   int32_t type = cache.schema->dataType;
   if (type == TARN_TYPE_ONEOF || type == TARN_TYPE_XREF ||
       TarnDbCheckValue(db, cache.schema, abs, value) < 0) {
      return TARN_S_FALSE;
   }
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   RbtSlot slot;
   RbtNode *node = RBT_FindSlot(&tuples, abs, &slot);
   cache.tuple = node != NULL ? MEMPOOL_H2P(mp, TarnTuple, node->val) : NULL;
   cache.tupleLooked = TRUE;
   if ((cache.tuple == NULL || !cache.tuple->isSet) && TarnOneofLevels(db, abs, &cache) != 0) {
      return TARN_S_FALSE;
   }

   /* The update the callbacks see, as a commit would hand it over. */
   TarnUpdate u;
   memset(&u, 0, sizeof u);
   u.action = TARN_ACTION_SET;
   u.seq = cache.tuple != NULL ? cache.tuple->seq + 1 : 1;
   char *pathCopy = NULL;
   char *valueCopy = NULL;
   Bool watched = !TarnCbTreeIsEmpty(db->_db->callbacksH, mp);
   if (watched) {
      pathCopy = TarnAllocStr(mp, abs);
      valueCopy = TarnAllocStr(mp, value);
      if (pathCopy == NULL || (value != NULL && valueCopy == NULL)) {
         TarnFreeStr(mp, pathCopy);
         TarnFreeStr(mp, valueCopy);
         return TARN_S_FALSE;
      }
      u.path = pathCopy;
      u.value = valueCopy;
      u.pathH = MEMPOOL_P2H(mp, pathCopy);
      u.valueH = MEMPOOL_P2H(mp, valueCopy);
   }
   RbtNode *placed;
   TarnDbBeginChange(db);
   TarnRet ret = TarnDbSetTupleAt(db, abs, node, &slot, u.seq, value, &placed);
   if (ret == TARN_S_OK && watched) {
      TarnDbChangeStep();
      ret = TarnDbQueueCallbacks(db, &u, MEMPOOL_P2H(mp, c));
   } else if (ret == TARN_S_OK) {
      /* No registration to queue for: what is left of the queueing is the signals. */
      TarnDbSignalContexts(db, NULL);
   } else {
      ret = TARN_S_FALSE;
   }
   TarnDbEndChange(db);
   TarnFreeStr(mp, pathCopy);
   TarnFreeStr(mp, valueCopy);
   return ret;
}


TarnRet
Tarn_Set(TarnCtx *ctx, const char *path, const char *value)
{
   TarnRet ret = SetDirect(ctx, path, value);
   if (ret != TARN_S_FALSE) {
      return ret;
   }
   return InTransaction(ctx, FALSE, [&] { return SetInTransaction(ctx, path, value); });
}


TarnRet
Tarn_SetAsync(TarnCtx *ctx, const char *path, const char *value)
{
   return InTransaction(ctx, TRUE, [&] { return SetInTransaction(ctx, path, value); });
}


TarnRet
Tarn_SetIfModified(TarnCtx *ctx, const char *path, const char *newValue, Bool *modified)
{
   if (modified != NULL) {
      *modified = FALSE;
   }
   TarnRet ret = Tarn_TestEqual(ctx, path, newValue);
   if (ret != TARN_S_FALSE) {
      return ret;
   }
   ret = Tarn_Set(ctx, path, newValue);
   if (ret >= 0 && modified != NULL) {
      *modified = TRUE;
   }
   return ret;
}


TarnRet
Tarn_SetInt64(TarnCtx *ctx, const char *path, int64_t value)
{
   char buf[TARN_INT_TEXT_SIZE];
   snprintf(buf, sizeof buf, "%" PRId64, value);
   return Tarn_Set(ctx, path, buf);
}


TarnRet
Tarn_SetInt(TarnCtx *ctx, const char *path, int32_t value)
{
   return Tarn_SetInt64(ctx, path, value);
}


TarnRet
Tarn_SetIntIfModified(TarnCtx *ctx, const char *path, int32_t value, Bool *modified)
{
   char buf[TARN_INT_TEXT_SIZE];
   snprintf(buf, sizeof buf, "%" PRId64, (int64_t)value);
   return Tarn_SetIfModified(ctx, path, buf, modified);
}


TarnRet
Tarn_SetBool(TarnCtx *ctx, const char *path, Bool value)
{
   return Tarn_Set(ctx, path, value ? "1" : "0");
}


TarnRet
Tarn_SetBoolIfModified(TarnCtx *ctx, const char *path, Bool value, Bool *modified)
{
   return Tarn_SetIfModified(ctx, path, value ? "1" : "0", modified);
}


TarnRet
Tarn_SetBinary(TarnCtx *ctx, const char *path, const uint8_t *data, size_t length)
{
   size_t n = TarnBase64_EncodedLength(data, length);
   char *text = (char *)calloc(1, n + 1);
   if (text == NULL) {
      return TARN_E_NO_MEMORY;
   }
   int r = TarnBase64_Encode(data, length, text, n + 1);
   ASSERT(r >= 0);
   TarnRet ret = Tarn_Set(ctx, path, text);
   free(text);
   return ret;
}


/* Placeholder key "#" or "##" at the end of an absolute path. */
static Bool
IsPlaceholder(const char *abs)
{
   size_t n = strlen(abs);
   return (n >= 3 && strcmp(abs + n - 3, "/#/") == 0) ||
          (n >= 4 && strcmp(abs + n - 4, "/##/") == 0);
}


/*
 * The nodes of the tuple and statement trees at or just before the path an
 * unset walk looked at last (NULL: before every node).  The walk meets
 * paths in key order, so each lookup starts next to the one before
 * instead of descending; a path out of order still finds its place by a
 * descent.  Nodes never leave either tree during the walk.
 */
struct UnsetHints {
   RbtNode *tuple = NULL;
   RbtNode *stmt = NULL;
};


RbtNode *
TarnFindFromHint(const Rbtree *tree, RbtNode **hint, const char *key, RbtSlot *slot)
{
   RbtNode *n = RBT_FindSlotAfter(tree, *hint, key, slot);
   if (n != NULL) {
      *hint = n;
   } else if (slot->parentH != tree->_tree->nilH) {
      RbtNode *parent = MEMPOOL_H2P(&tree->mp, RbtNode, slot->parentH);
      *hint = slot->cmp > 0 ? parent : RBT_Prev(tree, parent);
   }
   return n;
}


/* A node of tree after hint (the last node at or before path) that lies below path. */
static Bool
AnyBelowAfter(const Rbtree *tree, RbtNode *hint, const char *path, size_t pathLen)
{
   if (tree->_tree == NULL) {
      return FALSE;
   }
   RbtNode *next = hint != NULL ? RBT_Next(tree, hint) : RBT_First(tree);
   return next != NULL && strncmp(RBT_GetKey(tree, next), path, pathLen) == 0;
}


static Bool SchemaPlainBelow(TarnDb *db, const char *sp, TarnSchema *entry, size_t room);


/*
 * The rest of an unset walk of abs (its own statement made, the hints at
 * or after it) when the schema below abs gives only plain keys with room
 * to spare, no statement lies below abs and no value below it is in an
 * array: the walk would then make a statement exactly where a value lies,
 * and nowhere else.  One step per value in key order does that, instead
 * of a visit per key of the schema.  FALSE (nothing done) when the values
 * below do not allow it.
 */
static Bool
UnsetValuesBelow(TarnCtx *ctx, const char *abs, Bool isLocalArrayUnset, UnsetHints &hints,
                 TarnRet *ret)
{
   MemPool *mp = &ctx->db->mp;
   Rbtree tuples;
   TarnInitTree(&tuples, mp, ctx->db->_db->tuplesH, NULL);
   Rbtree stmts;
   TarnInitTree(&stmts, mp, ctx->_ctx->stmtsH, NULL);
   size_t absLen = strlen(abs);
   if (tuples._tree == NULL || (stmts._tree != NULL && AnyBelowAfter(&stmts, hints.stmt, abs, absLen))) {
      return FALSE;
   }
   RbtNode *first = hints.tuple != NULL ? RBT_Next(&tuples, hints.tuple) : RBT_First(&tuples);
   for (RbtNode *n = first; n != NULL; n = RBT_Next(&tuples, n)) {
      const char *key = RBT_GetKey(&tuples, n);
      if (strncmp(key, abs, absLen) != 0) {
         break;
      }
      if (strchr(key + absLen, '#') != NULL) {
         return FALSE;
      }
   }
   *ret = TARN_S_OK;
   for (RbtNode *n = first; n != NULL && *ret >= 0; n = RBT_Next(&tuples, n)) {
      const char *key = RBT_GetKey(&tuples, n);
      if (strncmp(key, abs, absLen) != 0) {
         break;
      }
      hints.tuple = n;
      TarnTupleCache cache = { MEMPOOL_H2P(mp, TarnTuple, n->val), NULL, NULL, TRUE, FALSE, FALSE,
                               { 0, 0, 0 } };
      if (stmts._tree != NULL) {
         RbtNode *sn = TarnFindFromHint(&stmts, &hints.stmt, key, &cache.stmtSlot);
         cache.stmt = sn != NULL ? MEMPOOL_H2P(mp, TarnStmt, sn->val) : NULL;
         cache.stmtSlotSet = sn == NULL;
         cache.stmtLooked = TRUE;
      }
      *ret = TarnCtxExec(ctx, TARN_ACTION_UNSET, isLocalArrayUnset, key, &cache, NULL, NULL);
      if (*ret >= 0) {
         /* The statement made just now sits right after the hint. */
         TarnInitTree(&stmts, mp, ctx->_ctx->stmtsH, NULL);
         RbtSlot unused;
         TarnFindFromHint(&stmts, &hints.stmt, key, &unused);
      }
   }
   return TRUE;
}


/*
 * Depth-first unset of abs and everything the schema and values put below
 * it.  allLocal marks the whole walk as a local-array release (a provider
 * releasing its side of an element a peer made): what the transaction set
 * below it still reaches watchers and peers, and nothing else goes out.
 * entryH is abs's own entry in the schema tree, or 0 when not known.  The
 * walk meets every node of the subtree, so it steps through fixed keys in
 * the schema tree from entry to entry, as TarnCtxGetFirstChild and
 * TarnCtxGetNextSibling would find them, and gives each child its schema;
 * array elements and keys without an entry of their own take the general
 * sibling step.  A fixed key with no value or statement at or below it,
 * and only plain keys in the schema below, is passed over: the walk would
 * change nothing there.  The walk only adds statements, so the schema and
 * tuple trees hold.
 */
static TarnRet
UnsetWalk(TarnCtx *ctx, const char *abs, Bool isLocalArrayUnset, Bool allLocal,
          MemHandle entryH, UnsetHints &hints)
{
   MemPool *mp = &ctx->db->mp;
   Rbtree schema;
   TarnInitTree(&schema, mp, ctx->db->_db->schemaH, NULL);
   Rbtree tuples;
   TarnInitTree(&tuples, mp, ctx->db->_db->tuplesH, NULL);
   Rbtree stmts;
   TarnInitTree(&stmts, mp, ctx->_ctx->stmtsH, NULL);
   TarnTupleCache cache = { NULL, NULL, NULL, FALSE, FALSE, FALSE, { 0, 0, 0 } };
   if (entryH != 0) {
      cache.schema = MEMPOOL_H2P(mp, TarnSchema, MEMPOOL_H2P(mp, RbtNode, entryH)->val);
   }
   /* The lookups TarnCtxExec would make, from the hints. */
   RbtSlot tslot;
   RbtNode *tn = tuples._tree != NULL ? TarnFindFromHint(&tuples, &hints.tuple, abs, &tslot) : NULL;
   cache.tuple = tn != NULL ? MEMPOOL_H2P(mp, TarnTuple, tn->val) : NULL;
   cache.tupleLooked = tuples._tree != NULL;
   if (stmts._tree != NULL) {
      RbtNode *sn = TarnFindFromHint(&stmts, &hints.stmt, abs, &cache.stmtSlot);
      cache.stmt = sn != NULL ? MEMPOOL_H2P(mp, TarnStmt, sn->val) : NULL;
      cache.stmtSlotSet = sn == NULL;
      cache.stmtLooked = TRUE;
   }
   TarnRet ret = TarnCtxExec(ctx, TARN_ACTION_UNSET, isLocalArrayUnset, abs, &cache, NULL, NULL);
   if (ret < 0) {
      return ret;
   }
   if (stmts._tree == NULL) {
      TarnInitTree(&stmts, mp, ctx->_ctx->stmtsH, NULL);
   }
   if (stmts._tree != NULL && cache.stmt != NULL) {
      /* The statement made just now sits right after the hint. */
      RbtSlot unused;
      TarnFindFromHint(&stmts, &hints.stmt, abs, &unused);
   }
   char sbuf[TARN_PATH_SIZE];
   const char *sp;
   RbtNode *n;
   if (entryH != 0) {
      RbtNode *entry = MEMPOOL_H2P(mp, RbtNode, entryH);
      sp = RBT_GetKey(&schema, entry);
      n = RBT_Next(&schema, entry);
   } else {
      sp = TarnGetSchemaPath(abs, sbuf);
      if (sp == NULL) {
         return TARN_E_INVALID_PATH;
      }
      n = RBT_UpperBound(&schema, sp);
   }
   size_t spLen = strlen(sp);
   size_t absLen = strlen(abs);
   if (cache.schema != NULL &&
       SchemaPlainBelow(ctx->db, sp, cache.schema, TARN_PATH_MAX_LEN - absLen) &&
       UnsetValuesBelow(ctx, abs, allLocal, hints, &ret)) {
      return ret < 0 ? ret : TARN_S_OK;
   }
   char child[TARN_PATH_SIZE];
   ret = TarnSchemaKeyUnder(&schema, n, sp, abs, child);
   while (ret == TARN_S_OK) {
      /* n is the child's own entry when it names a fixed key and nothing deeper. */
      const char *key = child + absLen;
      size_t keyLen = strlen(key);
      Bool fixed = n != NULL && memchr(key, '#', keyLen) == NULL &&
                   strncmp(RBT_GetKey(&schema, n), sp, spLen) == 0 &&
                   strcmp(RBT_GetKey(&schema, n) + spLen, key) == 0;
      MemHandle childH = fixed ? MEMPOOL_P2H(mp, n) : 0;
      if (!IsPlaceholder(child)) {
         Bool idle = FALSE;
         if (fixed) {
            /* The hints stand at or before child: what follows them tells what lies at or below it. */
            size_t childLen = absLen + keyLen;
            RbtSlot unused;
            idle = (tuples._tree == NULL ||
                    (TarnFindFromHint(&tuples, &hints.tuple, child, &unused) == NULL &&
                     !AnyBelowAfter(&tuples, hints.tuple, child, childLen))) &&
                   (stmts._tree == NULL ||
                    (TarnFindFromHint(&stmts, &hints.stmt, child, &unused) == NULL &&
                     !AnyBelowAfter(&stmts, hints.stmt, child, childLen))) &&
                   SchemaPlainBelow(ctx->db, RBT_GetKey(&schema, n),
                                    MEMPOOL_H2P(mp, TarnSchema, n->val),
                                    TARN_PATH_MAX_LEN - childLen);
         }
         if (!idle) {
            ret = UnsetWalk(ctx, child, allLocal, allLocal, childH, hints);
            if (ret < 0) {
               return ret;
            }
         }
      }
      if (fixed) {
         /* The next entry past the child's subtree, as its omega would find it. */
         RbtNode *entry = MEMPOOL_H2P(mp, RbtNode, childH);
         const char *ck = RBT_GetKey(&schema, entry);
         size_t ckLen = strlen(ck);
         n = RBT_Next(&schema, entry);
         if (n != NULL && strncmp(RBT_GetKey(&schema, n), ck, ckLen) == 0) {
            char omega[TARN_PATH_SIZE];
            if (TarnGetPathOmega(ck, omega) == NULL) {
               return TARN_E_INVALID_PATH;
            }
            n = RBT_LowerBound(&schema, omega);
         }
         ret = TarnSchemaKeyUnder(&schema, n, sp, abs, child);
         continue;
      }
      n = NULL;
      char next[TARN_PATH_SIZE];
      ret = TarnCtxGetNextSibling(ctx, child, next);
      if (ret == TARN_S_OK) {
         memcpy(child, next, strlen(next) + 1);
      }
   }
   return ret < 0 ? ret : TARN_S_OK;
}


static TarnRet
UnsetWalk(TarnCtx *ctx, const char *abs, Bool isLocalArrayUnset, Bool allLocal = FALSE)
{
   UnsetHints hints;
   return UnsetWalk(ctx, abs, isLocalArrayUnset, allLocal, 0, hints);
}


/* A key of tree strictly between lo and hi. */
static Bool
AnyKeyBetween(const Rbtree *tree, const char *lo, const char *hi)
{
   RbtNode *n = RBT_UpperBound(tree, lo);
   return n != NULL && strcmp(RBT_GetKey(tree, n), hi) < 0;
}


/* Placeholder key ("#" or "##") of len bytes at k. */
static Bool
IsPlaceholderKey(const char *k, size_t len)
{
   return k[0] == '#' && (len == 1 || (len == 2 && k[1] == '#'));
}


/*
 * What an unset walk from an instance of the schema node sp without values
 * below it would meet in the schema: *plain FALSE when it could reach
 * anything but plain keys, *maxRest the longest key path it would build
 * below sp.  The walk steps over placeholders without entering them, and
 * an element below a placeholder comes only from values under the walked
 * node, with one exception: a derived placeholder takes its elements from
 * its base, which may lie elsewhere.  So the entries below a placeholder
 * are skipped, a derived placeholder the walk can reach makes the walk
 * necessary, and a derived plain key is harmless (its own subtree is
 * looked at the same way).
 */
static void
SchemaBelow(TarnDb *db, const char *sp, Bool *plain, size_t *maxRest)
{
   MemPool *mp = &db->mp;
   char somega[TARN_PATH_SIZE];
   *plain = FALSE;
   *maxRest = 0;
   if (TarnGetPathOmega(sp, somega) == NULL) {
      return;
   }
   size_t spLen = strlen(sp);
   Rbtree t;
   TarnInitTree(&t, mp, db->_db->schemaH, NULL);
   for (RbtNode *n = RBT_UpperBound(&t, sp); n != NULL;) {
      const char *key = RBT_GetKey(&t, n);
      if (strcmp(key, somega) >= 0) {
         break;
      }
      const char *rest = key + spLen;
      size_t restLen = strlen(rest);
      if (restLen > *maxRest) {
         *maxRest = restLen;
      }
      /*
       * Every key above the last one has an entry of its own, met before
       * this one: a plain key, or the loop would have stopped or skipped.
       */
      size_t end = restLen > 0 && rest[restLen - 1] == '/' ? restLen - 1 : restLen;
      size_t start = end;
      while (start > 0 && rest[start - 1] != '/') {
         start--;
      }
      const char *last = rest + start;
      size_t lastLen = end - start;
      if (IsPlaceholderKey(last, lastLen)) {
         if (MEMPOOL_H2P(mp, TarnSchema, n->val)->baseRootH != 0) {
            return;
         }
         char omega[TARN_PATH_SIZE];
         if (TarnGetPathOmega(key, omega) == NULL) {
            return;
         }
         n = RBT_LowerBound(&t, omega);
         /*
          * After a placeholder the walk takes siblings from values only:
          * a key after it would be missed, and only the walk itself
          * knows what it then does.
          */
         size_t parentLen = (size_t)(last - key);
         if (n != NULL && strncmp(RBT_GetKey(&t, n), key, parentLen) == 0) {
            return;
         }
         continue;
      }
      if (memchr(last, '#', lastLen) != NULL) {
         return;
      }
      n = RBT_Next(&t, n);
   }
   *plain = TRUE;
}


/*
 * TRUE when the walk below abs could touch nothing but statements: no
 * value lies below it, and the schema below it, as far as the walk reaches
 * it, only gives plain keys that all fit in a path.  With stmtsBelow NULL
 * no statement may lie below abs either; else statements on paths without
 * array keys below abs are allowed (*stmtsBelow tells whether there are
 * any): the walk would meet exactly those, as the nodes it visits.
 * Clearing an unset subtree then costs a range look per tree and a step
 * per statement instead of a visit per node of the schema.
 */
static Bool
NothingBelow(TarnCtx *ctx, const char *abs, Bool *stmtsBelow = NULL)
{
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   char omega[TARN_PATH_SIZE];
   if (TarnGetPathOmega(abs, omega) == NULL) {
      return FALSE;
   }
   Rbtree t;
   TarnInitTree(&t, mp, db->_db->tuplesH, NULL);
   if (AnyKeyBetween(&t, abs, omega)) {
      return FALSE;
   }
   if (stmtsBelow != NULL) {
      *stmtsBelow = FALSE;
   }
   if (ctx->_ctx->inTransaction) {
      TarnInitTree(&t, mp, ctx->_ctx->stmtsH, NULL);
      size_t absLen = strlen(abs);
      for (RbtNode *n = RBT_UpperBound(&t, abs); n != NULL; n = RBT_Next(&t, n)) {
         const char *key = RBT_GetKey(&t, n);
         if (strcmp(key, omega) >= 0) {
            break;
         }
         if (stmtsBelow == NULL || strchr(key + absLen, '#') != NULL) {
            return FALSE;
         }
         *stmtsBelow = TRUE;
      }
   }
   char sbuf[TARN_PATH_SIZE];
   const char *sp = TarnGetSchemaPath(abs, sbuf);
   if (sp == NULL) {
      return FALSE;
   }
   return SchemaPlainBelow(db, sp, TarnDbFindSchema(db, sp), TARN_PATH_MAX_LEN - strlen(abs));
}


/*
 * SchemaBelow's answer for the schema node sp (entry its record, or NULL),
 * kept per entry while the schema keeps its size: entries are only ever
 * added, so the same size is the same schema.  TRUE when plain with room
 * for the longest key path below.
 */
static Bool
SchemaPlainBelow(TarnDb *db, const char *sp, TarnSchema *entry, size_t room)
{
   MemPool *mp = &db->mp;
   Rbtree t;
   TarnSchemaFacts *sf = TarnDbSchemaFacts(db);
   TarnInitTree(&t, mp, db->_db->schemaH, NULL);
   int32_t size = RBT_GetSize(&t);
   if (entry != NULL && sf != NULL) {
      auto it = sf->below.find(MEMPOOL_P2H(mp, entry));
      if (it != sf->below.end() && it->second.schemaSize == size) {
         return it->second.plain && it->second.maxRest <= room;
      }
   }
   Bool plain;
   size_t maxRest;
   SchemaBelow(db, sp, &plain, &maxRest);
   if (entry != NULL && sf != NULL) {
      try {
         sf->below[MEMPOOL_P2H(mp, entry)] = TarnSchemaFacts::Below{ size, plain, maxRest };
      } catch (...) {
      }
   }
   return plain && maxRest <= room;
}


TarnRet
TarnCtxUnsetLocked(TarnCtx *ctx, const char *abs, Bool isLocalArrayUnset)
{
   Bool stmtsBelow;
   if (!NothingBelow(ctx, abs, &stmtsBelow)) {
      return UnsetWalk(ctx, abs, isLocalArrayUnset);
   }
   TarnTupleCache cache = { NULL, NULL, NULL, FALSE, FALSE, FALSE, { 0, 0, 0 } };
   TarnRet ret = TarnCtxExec(ctx, TARN_ACTION_UNSET, isLocalArrayUnset, abs, &cache, NULL, NULL);
   if (ret < 0 || !stmtsBelow) {
      return ret < 0 ? ret : TARN_S_OK;
   }
   /* The walk's visits that change anything: each statement below, in key order. */
   char omega[TARN_PATH_SIZE];
   TarnGetPathOmega(abs, omega);
   MemPool *mp = &ctx->db->mp;
   Rbtree stmts;
   TarnInitTree(&stmts, mp, ctx->_ctx->stmtsH, NULL);
   char path[TARN_PATH_SIZE];
   memcpy(path, abs, strlen(abs) + 1);
   for (;;) {
      RbtNode *n = RBT_UpperBound(&stmts, path);
      if (n == NULL || strcmp(RBT_GetKey(&stmts, n), omega) >= 0) {
         return TARN_S_OK;
      }
      if (TarnCopyPath(path, RBT_GetKey(&stmts, n)) < 0) {
         return TARN_E_INVALID_PATH;
      }
      TarnTupleCache sc = { NULL, NULL, NULL, FALSE, FALSE, FALSE, { 0, 0, 0 } };
      ret = TarnCtxExec(ctx, TARN_ACTION_UNSET, FALSE, path, &sc, NULL, NULL);
      if (ret < 0) {
         return ret;
      }
   }
}


TarnRet
Tarn_Unset(TarnCtx *ctx, const char *path)
{
   TarnRet ret = InTransaction(ctx, FALSE, [&]() -> TarnRet {
      char abs[TARN_PATH_SIZE];
      TarnRet r = TarnCtxAbsPath(ctx, path, abs);
      if (r < 0) {
         return r;
      }
      TarnCtxLock lock(ctx);
      r = TarnCtxResolveXref(ctx, abs);
      if (r == TARN_S_OK) {
         TarnTupleCache cache = { NULL, NULL, NULL, FALSE, FALSE, FALSE, { 0, 0, 0 } };
         r = TarnCtxCheckOneof(ctx, abs, &cache);
      }
      if (r == TARN_S_OK) {
         r = TarnCtxUnsetLocked(ctx, abs, FALSE);
      }
      return r;
   });
   if (ret < 0) {
      TarnDbCallDebugFn(ctx->db, 1);
      Warning("Tarn_Unset failed: %s (%s)\n", path != NULL ? path : "(null)",
              Tarn_GetErrorText(ret));
   }
   return ret;
}


TarnRet
Tarn_LocalArrayUnset(TarnCtx *ctx, const char *path, Bool isSubscriber)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret == TARN_S_OK && !TarnIsPathLocalArrayIndex(abs)) {
      ret = TARN_E_INVALID_PATH;
   }
   if (ret == TARN_S_OK && !isSubscriber) {
      /* Only elements that came through a connection carry "_". */
      size_t n = strlen(abs);
      const char *key = abs + n - 2;
      while (key > abs && key[-1] != '/') {
         key--;
      }
      if (strchr(key, '_') == NULL) {
         return TARN_S_OK;
      }
   }
   if (ret == TARN_S_OK) {
      ret = InTransaction(ctx, FALSE, [&]() -> TarnRet {
         TarnCtxLock lock(ctx);
         if (isSubscriber || NothingBelow(ctx, abs)) {
            return TarnCtxUnsetLocked(ctx, abs, TRUE);
         }
         return UnsetWalk(ctx, abs, TRUE, TRUE);
      });
   }
   if (ret < 0) {
      Warning("Tarn_LocalArrayUnset failed: %s (%s)\n", path != NULL ? path : "(null)",
              Tarn_GetErrorText(ret));
   }
   return ret;
}


TarnRet
TarnCtxIsSetLocked(TarnCtx *ctx, const char *abs)
{
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   TarnSchema *schema;
   TarnRet ret = TarnDbGetSchema(db, abs, &schema);
   if (ret < 0) {
      return ret;
   }
   size_t len = strlen(abs);
   if (!TarnIsPathArrayIndex(abs)) {
      TarnStmt *stmt = ctx->_ctx->inTransaction ? TarnCtxFindStmt(ctx, abs) : NULL;
      if (stmt != NULL) {
         return stmt->isSet ? TARN_S_OK : TARN_S_FALSE;
      }
      TarnTuple *tuple = TarnDbFindTuple(db, abs);
      return tuple != NULL && tuple->isSet ? TARN_S_OK : TARN_S_FALSE;
   }
   if (ctx->_ctx->inTransaction) {
      Rbtree stmts;
      TarnInitTree(&stmts, mp, ctx->_ctx->stmtsH, NULL);
      for (RbtNode *n = RBT_LowerBound(&stmts, abs); n != NULL; n = RBT_Next(&stmts, n)) {
         if (strncmp(RBT_GetKey(&stmts, n), abs, len) != 0) {
            break;
         }
         const TarnStmt *s = MEMPOOL_H2P(mp, TarnStmt, n->val);
         if (s->action == TARN_ACTION_SET && s->isSet) {
            return TARN_S_OK;
         }
      }
      TarnStmt *stmt = TarnCtxFindStmt(ctx, abs);
      if (stmt != NULL && stmt->action == TARN_ACTION_UNSET) {
         return TARN_S_FALSE;
      }
   }
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   for (RbtNode *n = RBT_LowerBound(&tuples, abs); n != NULL; n = RBT_Next(&tuples, n)) {
      if (strncmp(RBT_GetKey(&tuples, n), abs, len) != 0) {
         break;
      }
      if (MEMPOOL_H2P(mp, TarnTuple, n->val)->isSet) {
         return TARN_S_OK;
      }
   }
   return TARN_S_FALSE;
}


TarnRet
Tarn_IsSet(TarnCtx *ctx, const char *path)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   TarnCtxLock lock(ctx);
   ret = TarnCtxResolveXref(ctx, abs);
   return ret < 0 ? ret : TarnCtxIsSetLocked(ctx, abs);
}


TarnRet
Tarn_TestEqual(TarnCtx *ctx, const char *path, const char *testValue)
{
   Bool equal = FALSE;
   TarnRet ret = CtxGet(ctx, path, [&](const char *value) -> TarnRet {
      equal = TarnStrEqual(value, testValue);
      return TARN_S_OK;
   });
   if (ret < 0) {
      Warning("Tarn_TestEqual failed: %s (%s)\n", path != NULL ? path : "(null)",
              Tarn_GetErrorText(ret));
      return ret;
   }
   return equal ? TARN_S_OK : TARN_S_FALSE;
}


TarnRet
Tarn_NewArrayIndex(TarnCtx *ctx, const char *path, char *indexPath)
{
   char abs[TARN_PATH_SIZE];
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE] = "";
   parent[0] = '\0';
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret == TARN_S_OK && !TarnSplitPath(abs, parent, key)) {
      ret = TARN_E_INVALID_PATH;
   }
   Bool local = strcmp(key, "##") == 0;
   if (ret == TARN_S_OK && !local && strcmp(key, "#") != 0) {
      ret = TARN_E_INVALID_PATH;
   }
   if (ret == TARN_S_OK) {
      TarnCtxLock lock(ctx);
      ret = TarnCtxResolveXref(ctx, parent);
      for (int tries = 0; ret == TARN_S_OK; tries++) {
         TarnSeq n = __atomic_add_fetch(&ctx->db->_db->lastArrayIndex, 1, __ATOMIC_SEQ_CST);
         char elemKey[TARN_PATH_SIZE];
         snprintf(elemKey, sizeof elemKey, "%s%" PRIx64, local ? "##" : "#", n);
         char elem[TARN_PATH_SIZE];
         ret = TarnJoinPath(parent, elemKey, elem);
         if (ret < 0) {
            break;
         }
         ret = TarnCtxIsSetLocked(ctx, elem);
         if (ret == TARN_S_FALSE) {
            ret = Tarn_GetRelPath(ctx, elem, indexPath);
            break;
         }
         if (ret == TARN_S_OK && tries > 1000000) {
            ret = TARN_E_FAIL;
         }
      }
   }
   if (ret < 0) {
      Warning("Tarn_NewArrayIndex failed: %s (%s)\n", parent, Tarn_GetErrorText(ret));
   }
   return ret;
}


namespace {

struct EachSet {
   const char *abs;     /* the caller's path: already absolute */
   const char *value;
   size_t index;        /* in the caller's order */
   size_t len;          /* of abs */
   TarnSchema *schema;
   uint64_t levels;     /* TarnOneofLevels of the entry */
   RbtNode *tuple;      /* the value's node, NULL for none */
   Bool next;           /* the set before is below the same parent, where no value lies */
   size_t valueLen;     /* of value, when the callbacks' list needs it */
};

/*
 * What the checks found for the values below one schema path (the schema
 * form of their parent): whether any cross reference lies at, above or
 * below it, and its children's entries by key.  The values of one load
 * share a few such parents, one per kind of node, element after element.
 */
struct EachSchemaParent {
   std::string path;
   Bool xrefFree;
   struct Child {
      std::string key;   /* schema form of the key, with its "/" */
      TarnSchema *schema;
      uint64_t levels;
      std::string branch;   /* for a selector, a value found to name a branch */
   };
   std::vector<Child> children;
   size_t last;   /* the child found last */
};

}  // namespace


/* Whether the set at k (in key order) keeps to its one-of ancestors, as the transaction would check. */
static Bool
EachKeepsOneofs(TarnDb *db, const std::vector<EachSet> &sets, size_t k,
                const std::vector<size_t> &chain)
{
   const EachSet &s = sets[k];
   const TarnTuple *t = s.tuple != NULL ? MEMPOOL_H2P(&db->mp, TarnTuple, s.tuple->val) : NULL;
   uint64_t levels = s.levels;
   if (levels == 0 || (t != NULL && t->isSet)) {
      return TRUE;
   }
   if ((levels >> 63) != 0) {
      return FALSE;
   }
   /* end: just past the key of the level below, which the selector at that level must name */
   size_t end = s.len - 1;
   for (int level = 1; levels >> (level - 1) != 0; level++) {
      size_t start = end;
      while (start > 0 && s.abs[start - 1] != '/') {
         start--;
      }
      if (start == 0) {
         return FALSE;
      }
      if ((levels & LevelBit(level)) != 0) {
         /* The selector is the path up to start: a set before this one, on the chain. */
         const EachSet *sel = NULL;
         for (size_t a : chain) {
            if (sets[a].len == start) {
               sel = &sets[a];
            }
         }
         if (sel == NULL || sel->index > s.index || sel->value == NULL ||
             strlen(sel->value) != end - start ||
             memcmp(sel->value, s.abs + start, end - start) != 0) {
            return FALSE;
         }
      }
      end = start - 1;
   }
   return TRUE;
}


/*
 * Whether setting the selector at k (in key order) leaves the rest as it
 * is: it keeps its value, or nothing is stored below it, set below it
 * before it, or reachable from it in the schema but plain keys.
 */
static Bool
EachSelectorClears(TarnDb *db, const Rbtree *tuples, const std::vector<EachSet> &sets, size_t k)
{
   MemPool *mp = &db->mp;
   const EachSet &s = sets[k];
   const TarnTuple *t = s.tuple != NULL ? MEMPOOL_H2P(mp, TarnTuple, s.tuple->val) : NULL;
   const char *old;
   if (t != NULL && t->isSet) {
      old = TarnStrFromH(mp, t->valueH);
   } else if (s.schema->baseRootH != 0) {
      return FALSE;
   } else {
      old = TarnStrFromH(mp, s.schema->defaultValueH);
   }
   if (TarnStrEqual(old, s.value)) {
      return TRUE;
   }
   for (size_t j = k + 1; j < sets.size() && sets[j].len >= s.len && memcmp(sets[j].abs, s.abs, s.len) == 0;
        j++) {
      if (sets[j].index < s.index) {
         return FALSE;
      }
   }
   char omega[TARN_PATH_SIZE];
   char sbuf[TARN_PATH_SIZE];
   const char *sp = TarnGetSchemaPath(s.abs, sbuf);
   if (sp == NULL || TarnGetPathOmega(s.abs, omega) == NULL ||
       (tuples->_tree != NULL && AnyKeyBetween(tuples, s.abs, omega))) {
      return FALSE;
   }
   return SchemaPlainBelow(db, sp, s.schema, TARN_PATH_MAX_LEN - s.len);
}


/*
 * The entry of the child key (len bytes with its "/") below the schema
 * parent sp, found once per call; NULL when the check fails: no entry, or
 * a cross reference at or above it.
 */
static EachSchemaParent::Child *
EachChild(TarnDb *db, const RbtPFP *xrefs, EachSchemaParent &sp, const char *key, size_t len,
          const char *abs)
{
   /* The schema form of the key: an index ("#5", "##c_5") as its placeholder. */
   char buf[TARN_PATH_SIZE];
   const char *form = TarnGetSchemaPath(key, buf);   /* key runs to abs's end */
   if (form == NULL) {
      return NULL;
   }
   size_t n = form == key ? len : strlen(form);
   /* Siblings come in key order, so the one after the last found is the likeliest. */
   size_t count = sp.children.size();
   for (size_t j = 0; j < count; j++) {
      size_t at = (sp.last + 1 + j) % count;
      EachSchemaParent::Child &c = sp.children[at];
      if (c.key.size() == n && memcmp(c.key.data(), form, n) == 0) {
         sp.last = at;
         return &c;
      }
   }
   std::string path = sp.path;
   path.append(form, n);
   if (path.size() > TARN_PATH_MAX_LEN ||
       (!sp.xrefFree && TarnFindPrefixPath(xrefs, path.c_str()) != NULL)) {
      return NULL;
   }
   TarnSchema *schema = TarnDbFindSchema(db, path.c_str());
   if (schema == NULL) {
      return NULL;
   }
   TarnTupleCache cache = { NULL, NULL, schema, FALSE, FALSE, FALSE, { 0, 0, 0 } };
   sp.children.push_back({ std::string(form, n), schema, TarnOneofLevels(db, abs, &cache), std::string() });
   sp.last = sp.children.size() - 1;
   return &sp.children.back();
}


/*
 * Tarn_SetEach's commit without a transaction, for sets that need nothing
 * one adds: SetDirect's case for each of them (absolute paths, no mount, no
 * cross reference, no policy, known entries, values of their types), and
 * one-of rules the sets settle themselves: a value below a selector that
 * holds no value of its own follows an earlier set of the selector to its
 * branch, and a selector that changes has nothing stored or set below it
 * yet, so that clearing its old branch changes nothing.  The commit's list
 * is then the sets in key order, each with the sequence number after its
 * value's, and a selector's marked as read first (its old value was).
 * Anything else, and any failure of the checks, takes the transaction,
 * with nothing changed: it then fails as it always did.
 *
 * Sets come in runs below one parent path, and those below one schema
 * path are alike: mounts and stored values are looked for once per
 * parent, cross references and entries once per schema parent and key.
 */
static TarnRet
SetEachDirect(TarnCtx *ctx, const TarnSetPair *pairs, size_t n)
{
   _TarnCtx *c = ctx->_ctx;
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   if (n == 0 || c->inTransaction || (c->acFlags & TARN_CTX_NOLOCK) != 0 ||
       (db->secPolicy != NULL && (c->rcFlags & TARN_RC_PRIV) == 0)) {
      return TARN_S_FALSE;
   }
   std::vector<EachSet> sets;
   std::vector<size_t> chain;
   std::vector<EachSchemaParent> parents;
   try {
      sets.resize(n);
      chain.reserve(16);
      parents.reserve(8);
   } catch (...) {
      return TARN_S_FALSE;
   }
   for (size_t i = 0; i < n; i++) {
      /* TarnCtxAbsPath's plain copy: the path is its own absolute form. */
      const char *p = pairs[i].path;
      size_t len = p != NULL ? strnlen(p, TARN_PATH_SIZE) : 0;
      if (len < 2 || p[0] != '/' || len > TARN_PATH_MAX_LEN || p[len - 1] != '/') {
         return TARN_S_FALSE;
      }
      sets[i] = EachSet{ p, pairs[i].value, i, len, NULL, 0, NULL, FALSE, 0 };
   }
   auto before = [](const EachSet &a, const EachSet &b) { return strcmp(a.abs, b.abs) < 0; };
   if (!std::is_sorted(sets.begin(), sets.end(), before)) {
      std::stable_sort(sets.begin(), sets.end(), before);
   }
   for (size_t k = 1; k < n; k++) {
      if (sets[k - 1].len == sets[k].len && memcmp(sets[k - 1].abs, sets[k].abs, sets[k].len) == 0) {
         return TARN_S_FALSE;   /* a path set twice: its statement keeps the last value */
      }
   }

   TarnDbLockGuard lock(db);
   RbtPFP subs;
   TarnInitTree(&subs, mp, db->_db->subsH, NULL);
   RbtPFP xrefs;
   TarnInitTree(&xrefs, mp, db->_db->xrefsH, NULL);
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   RbtNode *hint = NULL;
   /* The parent path of the set before: its length, whether mounts and values may lie below it. */
   const char *parent = NULL;
   size_t parentLen = 0;
   Bool mountFree = FALSE;
   Bool valueFree = FALSE;
   EachSchemaParent *sparent = NULL;
   for (size_t k = 0; k < n; k++) {
      EachSet &s = sets[k];
      size_t keyAt = s.len - 1;
      while (s.abs[keyAt - 1] != '/') {
         keyAt--;
      }
      s.next = parent != NULL && valueFree;
      if (parent == NULL || keyAt != parentLen || memcmp(s.abs, parent, keyAt) != 0) {
         s.next = FALSE;
         char p[TARN_PATH_SIZE];
         memcpy(p, s.abs, keyAt);
         p[keyAt] = '\0';
         parent = s.abs;
         parentLen = keyAt;
         /* The prefix trees find a key at, above or below a path in one search. */
         mountFree = subs._tree == NULL || RBTPFP_Find(&subs, p) == NULL;
         valueFree = tuples._tree == NULL;
         if (!valueFree) {
            RbtSlot slot;
            TarnFindFromHint(&tuples, &hint, p, &slot);
            valueFree = !AnyBelowAfter(&tuples, hint, p, keyAt);
         }
         char sbuf[TARN_PATH_SIZE];
         const char *sp = TarnGetSchemaPath(p, sbuf);
         if (sp == NULL) {
            return TARN_S_FALSE;
         }
         sparent = NULL;
         size_t spLen = strlen(sp);
         for (EachSchemaParent &e : parents) {
            if (e.path.size() == spLen && memcmp(e.path.data(), sp, spLen) == 0) {
               sparent = &e;
            }
         }
         if (sparent == NULL) {
            try {
               parents.push_back({ sp, xrefs._tree == NULL || RBTPFP_Find(&xrefs, sp) == NULL, {}, 0 });
            } catch (...) {
               return TARN_S_FALSE;
            }
            sparent = &parents.back();
         }
      }
      if (!mountFree && TarnFindPrefixPath(&subs, s.abs) != NULL) {
         return TARN_S_FALSE;
      }
      EachSchemaParent::Child *child;
      try {
         child = EachChild(db, &xrefs, *sparent, s.abs + keyAt, s.len - keyAt, s.abs);
      } catch (...) {
         return TARN_S_FALSE;
      }
      if (child == NULL || child->schema->dataType == TARN_TYPE_XREF) {
         return TARN_S_FALSE;
      }
      /* A selector's value names the same branch below every parent of one schema. */
      Bool known = child->schema->dataType == TARN_TYPE_ONEOF && s.value != NULL && s.value[0] != '\0' &&
                   child->branch == s.value;
      if (!known && TarnDbCheckValue(db, child->schema, s.abs, s.value) < 0) {
         return TARN_S_FALSE;
      }
      if (!known && child->schema->dataType == TARN_TYPE_ONEOF && s.value != NULL) {
         try {
            child->branch = s.value;
         } catch (...) {
            child->branch.clear();
         }
      }
      s.schema = child->schema;
      s.levels = child->levels;
      RbtSlot slot;
      s.tuple = valueFree ? NULL : TarnFindFromHint(&tuples, &hint, s.abs, &slot);
      /* The sets before this one in key order whose paths lead to it. */
      while (!chain.empty() && (s.len < sets[chain.back()].len ||
                                memcmp(s.abs, sets[chain.back()].abs, sets[chain.back()].len) != 0)) {
         chain.pop_back();
      }
      if (!EachKeepsOneofs(db, sets, k, chain) ||
          (s.schema->dataType == TARN_TYPE_ONEOF && !EachSelectorClears(db, &tuples, sets, k))) {
         return TARN_S_FALSE;
      }
      /* Only a set the next one lies below can lead to any later set: the rest stay off the chain. */
      if (k + 1 < n && sets[k + 1].len >= s.len && memcmp(sets[k + 1].abs, s.abs, s.len) == 0) {
         try {
            chain.push_back(k);
         } catch (...) {
            return TARN_S_FALSE;
         }
      }
   }

   /* The list the commit would hand the callbacks, in one block, its strings in another. */
   Bool watched = !TarnCbTreeIsEmpty(db->_db->callbacksH, mp);
   TarnUpdate *block = NULL;
   char *text = NULL;
   if (watched) {
      size_t bytes = 0;
      for (EachSet &s : sets) {
         s.valueLen = s.value != NULL ? strlen(s.value) : 0;
         bytes += s.len + 1 + (s.value != NULL ? s.valueLen + 1 : 0);
      }
      block = (TarnUpdate *)mp->Malloc(mp, n * sizeof *block);
      text = (char *)mp->Malloc(mp, bytes);
      if (block == NULL || text == NULL) {
         mp->Free(mp, block);
         mp->Free(mp, text);
         return TARN_S_FALSE;
      }
   }
   TarnRet ret = TARN_S_OK;
   RbtNode *last = NULL;
   char *at = text;
   TarnDbBeginChange(db);
   for (size_t k = 0; k < n && ret == TARN_S_OK; k++) {
      TarnDbChangeStep();
      const EachSet &s = sets[k];
      const TarnTuple *t = s.tuple != NULL ? MEMPOOL_H2P(mp, TarnTuple, s.tuple->val) : NULL;
      TarnSeq seq = t != NULL ? t->seq + 1 : 1;
      if (watched) {
         TarnUpdate *u = &block[k];
         memset(u, 0, sizeof *u);
         u->action = TARN_ACTION_SET;
         u->seq = seq;
         u->testAndSet = s.schema->dataType == TARN_TYPE_ONEOF;
         memcpy(at, s.abs, s.len + 1);
         u->path = at;
         u->pathH = MEMPOOL_P2H(mp, at);
         at += s.len + 1;
         if (s.value != NULL) {
            size_t len = s.valueLen + 1;
            memcpy(at, s.value, len);
            u->value = at;
            u->valueH = MEMPOOL_P2H(mp, at);
            at += len;
         }
         if (k > 0) {
            block[k - 1].next = u;
            block[k - 1].nextH = MEMPOOL_P2H(mp, u);
         }
      }
      /* CommitLocally's placing: next to the set before, the list being in key order. */
      if (tuples._tree == NULL) {
         TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
      }
      RbtSlot slot;
      RbtNode *node = s.tuple;
      if (s.next && last != NULL) {
         /* Nothing lies between the set before and this one: the slot is next to it. */
         RBT_SlotAfter(&tuples, last, &slot);
      } else if (node == NULL) {
         node = last != NULL ? RBT_FindSlotAfter(&tuples, last, s.abs, &slot)
                             : RBT_FindSlot(&tuples, s.abs, &slot);
      }
      ret = TarnDbSetTupleAt(db, s.abs, node, &slot, seq, s.value, &last);
   }
   if (ret == TARN_S_OK && watched) {
      TarnDbChangeStep();
      ret = TarnDbQueueCallbacks(db, block, MEMPOOL_P2H(mp, c));
   } else if (ret == TARN_S_OK) {
      TarnDbSignalContexts(db, NULL);
   }
   TarnDbEndChange(db);
   mp->Free(mp, block);
   mp->Free(mp, text);
   return ret;
}


TarnRet
Tarn_SetEach(TarnCtx *ctx, const TarnSetPair *pairs, size_t n)
{
   TarnRet ret = SetEachDirect(ctx, pairs, n);
   if (ret != TARN_S_FALSE) {
      return ret;
   }
   return InTransaction(ctx, FALSE, [&]() -> TarnRet {
      for (size_t i = 0; i < n; i++) {
         TarnRet r = SetInTransaction(ctx, pairs[i].path, pairs[i].value);
         if (r < 0) {
            return r;
         }
      }
      return TARN_S_OK;
   });
}

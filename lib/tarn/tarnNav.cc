/*
 * Tree navigation: first child, next sibling and parent of a node, array
 * tests, depth-first traversal, one-walk reads of a subtree's values, node
 * counts and subtree copies.
 *
 * The value, schema and statement trees are in byte order of their keys, so
 * a node sorts just before everything below it, and the node's path with
 * its final "/" replaced by "0" (its omega) is the first key after its
 * subtree: the search key for the next sibling.  Fixed keys come from the
 * schema, array elements from the values and the context's statements.
 * Internal forms take and give absolute paths; the public ones give paths
 * relative to the current path.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "misc/panic.h"
#include "tarn/tarnCtxInt.h"
#include "user/log.h"


static Bool
StartsWith(const char *s, const char *prefix, size_t prefixLen)
{
   return strncmp(s, prefix, prefixLen) == 0;
}


/* out = base + the first key of rest (up to and including its "/"). */
static TarnRet
AppendFirstKey(const char *base, const char *rest, char *out)
{
   const char *slash = strchr(rest, '/');
   size_t keyLen = slash != NULL ? (size_t)(slash - rest) + 1 : strlen(rest);
   size_t baseLen = strlen(base);
   if (baseLen + keyLen > TARN_PATH_MAX_LEN) {
      return TARN_E_INVALID_PATH;
   }
   memmove(out, base, baseLen);
   memcpy(out + baseLen, rest, keyLen);
   out[baseLen + keyLen] = '\0';
   return TARN_S_OK;
}


/* base may be out. */
TarnRet
TarnSchemaKeyUnder(const Rbtree *schema, const RbtNode *node, const char *prefix,
                   const char *base, char *out)
{
   size_t len = strlen(prefix);
   if (node == NULL || !StartsWith(RBT_GetKey(schema, node), prefix, len)) {
      return TARN_S_FALSE;
   }
   char copy[TARN_PATH_SIZE];
   memcpy(copy, base, strlen(base) + 1);
   return AppendFirstKey(copy, RBT_GetKey(schema, node) + len, out);
}


TarnRet
TarnCtxGetFirstChild(TarnCtx *ctx, const char *abs, char *child)
{
   TarnDb *db = ctx->db;
   char sbuf[TARN_PATH_SIZE];
   const char *sp = TarnGetSchemaPath(abs, sbuf);
   if (sp == NULL) {
      return TARN_E_INVALID_PATH;
   }
   Rbtree schema;
   TarnInitTree(&schema, &db->mp, db->_db->schemaH, NULL);
   return TarnSchemaKeyUnder(&schema, RBT_UpperBound(&schema, sp), sp, abs, child);
}


static TarnRet
SiblingFromSchema(TarnCtx *ctx, const char *abs, const char *parent, char *sibling)
{
   TarnDb *db = ctx->db;
   char sbuf[TARN_PATH_SIZE];
   char pbuf[TARN_PATH_SIZE];
   char omega[TARN_PATH_SIZE];
   const char *sp = TarnGetSchemaPath(abs, sbuf);
   const char *spp = TarnGetSchemaPath(parent, pbuf);
   if (sp == NULL || spp == NULL || TarnGetPathOmega(sp, omega) == NULL) {
      return TARN_E_INVALID_PATH;
   }
   Rbtree schema;
   TarnInitTree(&schema, &db->mp, db->_db->schemaH, NULL);
   return TarnSchemaKeyUnder(&schema, RBT_LowerBound(&schema, omega), spp, parent, sibling);
}


static TarnRet
SiblingFromTuples(TarnCtx *ctx, const char *abs, const char *parent, char *sibling)
{
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   char omega[TARN_PATH_SIZE];
   if (TarnGetPathOmega(abs, omega) == NULL) {
      return TARN_E_INVALID_PATH;
   }
   size_t plen = strlen(parent);
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   std::string cand;
   if (!ctx->_ctx->inTransaction) {
      RbtNode *node = RBT_LowerBound(&tuples, omega);
      if (node != NULL) {
         cand = RBT_GetKey(&tuples, node);
      }
   } else {
      std::string candA;
      Rbtree stmts;
      TarnInitTree(&stmts, mp, ctx->_ctx->stmtsH, NULL);
      /*
       * Every element after abs sorts at or after its omega: with no
       * statement there, none of them has one to look up.
       */
      RbtNode *firstStmt = RBT_LowerBound(&stmts, omega);
      for (RbtNode *n = firstStmt; n != NULL; n = RBT_Next(&stmts, n)) {
         const char *key = RBT_GetKey(&stmts, n);
         if (!StartsWith(key, parent, plen)) {
            break;
         }
         if (MEMPOOL_H2P(mp, TarnStmt, n->val)->isSet) {
            candA = key;
            break;
         }
      }
      std::string candB;
      RbtNode *n = RBT_LowerBound(&tuples, omega);
      while (n != NULL) {
         const char *key = RBT_GetKey(&tuples, n);
         if (!StartsWith(key, parent, plen)) {
            break;
         }
         char elem[TARN_PATH_SIZE];
         if (AppendFirstKey(parent, key + plen, elem) < 0) {
            return TARN_E_INVALID_PATH;
         }
         TarnStmt *stmt = firstStmt != NULL ? TarnCtxFindStmt(ctx, elem) : NULL;
         if (stmt == NULL || stmt->isSet) {
            candB = key;
            break;
         }
         /* The element is unset in this transaction: skip its subtree. */
         char elemOmega[TARN_PATH_SIZE];
         TarnGetPathOmega(elem, elemOmega);
         n = RBT_LowerBound(&tuples, elemOmega);
      }
      if (candA.empty()) {
         cand = candB;
      } else if (candB.empty()) {
         cand = candA;
      } else {
         cand = candA < candB ? candA : candB;
      }
   }
   if (cand.empty() || !StartsWith(cand.c_str(), parent, plen)) {
      return TARN_S_FALSE;
   }
   return AppendFirstKey(parent, cand.c_str() + plen, sibling);
}


TarnRet
TarnCtxGetNextSibling(TarnCtx *ctx, const char *abs, char *sibling)
{
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   if (!TarnSplitPath(abs, parent, key)) {
      return TARN_E_INVALID_PATH;
   }
   if (key[0] != '#') {
      return SiblingFromSchema(ctx, abs, parent, sibling);
   }
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   TarnSchema *schema;
   if (TarnDbGetSchema(db, abs, &schema) == TARN_S_OK && schema->baseRootH != 0) {
      const char *baseRoot = TarnStrFromH(mp, schema->baseRootH);
      const char *subRoot = TarnStrFromH(mp, schema->subRootH);
      char basePath[TARN_PATH_SIZE];
      char baseInst[TARN_PATH_SIZE];
      char subInst[TARN_PATH_SIZE];
      if (TarnGetBasePath(baseRoot, subRoot, abs, basePath) == NULL ||
          TarnJoinPath(abs, baseRoot, baseInst) < 0 || TarnJoinPath(abs, subRoot, subInst) < 0) {
         return TARN_E_INVALID_PATH;
      }
      char baseSib[TARN_PATH_SIZE];
      TarnRet ret = TarnCtxGetNextSibling(ctx, basePath, baseSib);
      if (ret < 0) {
         return ret;
      }
      if (ret == TARN_S_OK) {
         size_t bl = strlen(baseInst);
         if (!StartsWith(baseSib, baseInst, bl)) {
            return TARN_E_INVALID_PATH;
         }
         char translated[TARN_PATH_SIZE];
         if (TarnJoinPath(subInst, baseSib + bl, translated) < 0) {
            return TARN_E_INVALID_PATH;
         }
         char own[TARN_PATH_SIZE];
         ret = SiblingFromTuples(ctx, abs, parent, own);
         if (ret < 0) {
            return ret;
         }
         const char *pick = ret == TARN_S_OK && strcmp(own, translated) < 0 ? own : translated;
         memcpy(sibling, pick, strlen(pick) + 1);
         return TARN_S_OK;
      }
   }
   return SiblingFromTuples(ctx, abs, parent, sibling);
}


/* Result of an internal step made relative to the current path. */
static TarnRet
ToRel(TarnCtx *ctx, TarnRet ret, const char *abs, char *out)
{
   if (ret != TARN_S_OK) {
      return ret;
   }
   char cur[TARN_PATH_SIZE];
   const char *c = TarnStrFromH(&ctx->db->mp, ctx->_ctx->curPathH);
   if (strcmp(c, "/") == 0) {
      /* At the root the caller sees absolute paths. */
      return TarnCopyPath(out, abs);
   }
   memcpy(cur, c, strlen(c) + 1);
   char buf[TARN_PATH_SIZE];
   const char *rel = TarnGetRelPath(abs, cur, buf);
   if (rel == NULL || TarnCopyPath(out, rel) < 0) {
      return TARN_E_INVALID_PATH;
   }
   return TARN_S_OK;
}


/* Runs an internal step on the node at path (cross-references followed). */
static TarnRet
NavStep(TarnCtx *ctx, const char *path,
        TarnRet (*step)(TarnCtx *, const char *, char *), char *result)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   TarnCtxLock lock(ctx);
   ret = TarnCtxResolveXref(ctx, abs);
   char out[TARN_PATH_SIZE];
   if (ret == TARN_S_OK) {
      ret = step(ctx, abs, out);
   }
   return ToRel(ctx, ret, out, result);
}


TarnRet
Tarn_GetFirstChild(TarnCtx *ctx, const char *path, char *child)
{
   return NavStep(ctx, path, TarnCtxGetFirstChild, child);
}


TarnRet
Tarn_GetNextSibling(TarnCtx *ctx, const char *path, char *sibling)
{
   return NavStep(ctx, path, TarnCtxGetNextSibling, sibling);
}


/*
 * The state of a walk over the elements below one parent that steps as
 * SiblingFromTuples does without a search from the root each time: the
 * element after one is the first value key past the run of keys below it,
 * a step or a few from its first key.
 */
namespace {
struct SiblingWalk {
   /* The parent the facts below hold for ("" when none yet). */
   char parent[TARN_PATH_SIZE] = "";
   size_t parentLen = 0;
   /* For the element forms "#..." and "##...": known, and whether a step goes this way. */
   Bool known[2] = { FALSE, FALSE };
   Bool plain[2] = { FALSE, FALSE };
   /* The first value key of the element last found; NULL when it came another way. */
   RbtNode *run = NULL;
};
}


/*
 * Whether TarnCtxGetNextSibling(abs) is SiblingFromTuples(abs) with a
 * ResolveXref that changes nothing: outside a transaction, an element key
 * ("#...") with its "/", no cross reference at or above its schema node and
 * no base array to merge.
 */
static Bool
WalkStepsPlain(TarnCtx *ctx, SiblingWalk &w, const char *abs, size_t len)
{
   if (ctx->_ctx->inTransaction || len < 3 || abs[len - 1] != '/') {
      return FALSE;
   }
   size_t keyAt = len - 1;
   while (keyAt > 0 && abs[keyAt - 1] != '/') {
      keyAt--;
   }
   if (keyAt == 0 || abs[keyAt] != '#') {
      return FALSE;
   }
   if (keyAt != w.parentLen || memcmp(abs, w.parent, keyAt) != 0) {
      memcpy(w.parent, abs, keyAt);
      w.parent[keyAt] = '\0';
      w.parentLen = keyAt;
      w.known[0] = w.known[1] = FALSE;
      w.run = NULL;
   }
   int form = abs[keyAt + 1] == '#';
   if (!w.known[form]) {
      TarnDb *db = ctx->db;
      char sbuf[TARN_PATH_SIZE];
      const char *sp = TarnGetSchemaPath(abs, sbuf);
      RbtPFP xrefs;
      TarnInitTree(&xrefs, &db->mp, db->_db->xrefsH, NULL);
      TarnSchema *schema;
      w.plain[form] = sp != NULL && (xrefs._tree == NULL || TarnFindPrefixPath(&xrefs, sp) == NULL) &&
                      !(TarnDbGetSchema(db, abs, &schema) == TARN_S_OK && schema->baseRootH != 0);
      w.known[form] = TRUE;
   }
   return w.plain[form];
}


/* SiblingFromTuples outside a transaction, from the element's first key when known. */
static TarnRet
WalkSibling(TarnCtx *ctx, SiblingWalk &w, const char *abs, size_t len, char *sibling)
{
   TarnDb *db = ctx->db;
   Rbtree tuples;
   TarnInitTree(&tuples, &db->mp, db->_db->tuplesH, NULL);
   RbtNode *n = w.run;
   if (n != NULL) {
      /* Every key from abs up to its omega lies below abs. */
      for (int steps = 0; n != NULL && StartsWith(RBT_GetKey(&tuples, n), abs, len); steps++) {
         if (steps == 32) {
            n = NULL;
            break;
         }
         n = RBT_Next(&tuples, n);
      }
   }
   if (n == NULL || w.run == NULL) {
      char omega[TARN_PATH_SIZE];
      if (TarnGetPathOmega(abs, omega) == NULL) {
         return TARN_E_INVALID_PATH;
      }
      n = RBT_LowerBound(&tuples, omega);
   }
   w.run = NULL;
   if (n == NULL || !StartsWith(RBT_GetKey(&tuples, n), w.parent, w.parentLen)) {
      return TARN_S_FALSE;
   }
   TarnRet ret = AppendFirstKey(w.parent, RBT_GetKey(&tuples, n) + w.parentLen, sibling);
   if (ret == TARN_S_OK) {
      w.run = n;
   }
   return ret;
}


/*
 * Repeated Tarn_GetNextSibling calls, each from the sibling the one before
 * gave.  Where a step cannot differ from SiblingFromTuples (WalkStepsPlain)
 * it continues from the keys the step before found, and a sibling below
 * the current path is given relative to it without a general conversion,
 * and taken back without one; every other step goes the general way.
 */
TarnRet
Tarn_ForEachNextSibling(TarnCtx *ctx, const char *path, TarnSiblingFn fn, void *data)
{
   if (ctx == NULL || path == NULL || fn == NULL) {
      return TARN_E_INVALID_ARG;
   }
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   TarnCtxLock lock(ctx);
   SiblingWalk walk;
   for (;;) {
      char out[TARN_PATH_SIZE];
      size_t len = strlen(abs);
      if (WalkStepsPlain(ctx, walk, abs, len)) {
         ret = WalkSibling(ctx, walk, abs, len, out);
      } else {
         walk.run = NULL;
         ret = TarnCtxResolveXref(ctx, abs);
         if (ret == TARN_S_OK) {
            ret = TarnCtxGetNextSibling(ctx, abs, out);
         }
      }
      if (ret != TARN_S_OK) {
         return ret < 0 ? ret : TARN_S_OK;
      }
      /*
       * At the root ToRel copies; below the current path it cuts that off,
       * and TarnCtxAbsPath puts it back: the next step's node is out.
       */
      const char *cur = TarnStrFromH(&ctx->db->mp, ctx->_ctx->curPathH);
      size_t curLen = strlen(cur);
      size_t outLen = strlen(out);
      size_t skip = SIZE_MAX;
      if (out[outLen - 1] == '/') {
         if (strcmp(cur, "/") == 0) {
            skip = 0;
         } else if (curLen > 0 && cur[curLen - 1] == '/' && curLen < outLen && StartsWith(out, cur, curLen) &&
                    out[curLen] != '/' && strncmp(out + curLen, "../", 3) != 0) {
            skip = curLen;
         }
      }
      char rel[TARN_PATH_SIZE];
      if (skip != SIZE_MAX) {
         memcpy(rel, out + skip, outLen - skip + 1);
         ret = fn(data, rel);
         memcpy(abs, out, outLen + 1);
      } else {
         walk.run = NULL;
         ret = ToRel(ctx, TARN_S_OK, out, rel);
         if (ret < 0) {
            return ret;
         }
         ret = fn(data, rel);
         if (ret >= 0) {
            ret = TarnCtxAbsPath(ctx, rel, abs);
         }
      }
      if (ret < 0) {
         return ret;
      }
   }
}


TarnRet
Tarn_GetParent(TarnCtx *ctx, const char *path, char *parent)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxResolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   char out[TARN_PATH_SIZE];
   const char *p = TarnGetParentPath(abs, out);
   if (p == NULL || TarnCopyPath(out, p) < 0) {
      return TARN_E_INVALID_PATH;
   }
   return ToRel(ctx, TARN_S_OK, out, parent);
}


TarnRet
Tarn_GetAbsPath(TarnCtx *ctx, const char *path, char *absPath)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxResolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   memcpy(absPath, abs, strlen(abs) + 1);
   return TARN_S_OK;
}


TarnRet
Tarn_GetAbsPaths(TarnCtx *ctx, const char *const *paths, size_t n, TarnAbsPathFn fn, void *data)
{
   if (ctx == NULL || (paths == NULL && n != 0) || fn == NULL) {
      return TARN_E_INVALID_ARG;
   }
   TarnCtxLock lock(ctx);
   auto each = [fn, data](size_t i, const char *abs, const char *) -> TarnRet {
      return fn(data, i, abs);
   };
   return TarnCtxResolveEach(ctx, paths, n, each);
}


TarnRet
Tarn_GetRelPath(TarnCtx *ctx, const char *path, char *relPath)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   return ret < 0 ? ret : ToRel(ctx, TARN_S_OK, abs, relPath);
}


static Bool
LastKeyIsArray(const char *path)
{
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   return TarnSplitPath(path, parent, key) && key[0] == '#';
}


TarnRet
Tarn_IsEmptyArray(TarnCtx *ctx, const char *path, Bool *isEmpty)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   if (!LastKeyIsArray(abs)) {
      return TARN_E_INVALID_ARG;
   }
   char sib[TARN_PATH_SIZE];
   ret = Tarn_GetNextSibling(ctx, abs, sib);
   if (ret < 0) {
      return ret;
   }
   *isEmpty = ret == TARN_S_FALSE;
   return TARN_S_OK;
}


TarnRet
Tarn_GetArraySize(TarnCtx *ctx, const char *path, int32_t *count)
{
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxAbsPath(ctx, path, abs);
   *count = 0;
   if (ret < 0) {
      return ret;
   }
   if (!LastKeyIsArray(abs)) {
      return TARN_E_INVALID_ARG;
   }
   TarnCtxLock lock(ctx);
   ret = TarnCtxResolveXref(ctx, abs);
   char cur[TARN_PATH_SIZE];
   memcpy(cur, abs, sizeof cur);
   while (ret == TARN_S_OK) {
      char next[TARN_PATH_SIZE];
      ret = TarnCtxGetNextSibling(ctx, cur, next);
      if (ret != TARN_S_OK || !LastKeyIsArray(next)) {
         break;
      }
      (*count)++;
      memcpy(cur, next, sizeof cur);
   }
   return ret < 0 ? ret : TARN_S_OK;
}


Bool
TarnTraverseIgnore(TarnCtx *ctx, const char *path)
{
   size_t n = strlen(path);
   if ((n >= 3 && strcmp(path + n - 3, "/#/") == 0) ||
       (n >= 4 && strcmp(path + n - 4, "/##/") == 0)) {
      return TRUE;
   }
   char parent[TARN_PATH_SIZE];
   char key[TARN_PATH_SIZE];
   if (!TarnSplitPath(path, parent, key)) {
      return FALSE;
   }
   TarnCtxLock lock(ctx);
   TarnSchema *ps;
   if (TarnDbGetSchema(ctx->db, parent, &ps) != TARN_S_OK) {
      NOT_IMPLEMENTED();
   }
   if (ps->dataType != TARN_TYPE_ONEOF) {
      return FALSE;
   }
   TarnTupleCache cache = { NULL, NULL, ps, FALSE, FALSE, FALSE, { 0, 0, 0 } };
   const char *value = NULL;
   char xbuf[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxExec(ctx, TARN_ACTION_GET, FALSE, parent, &cache, &value, xbuf);
   if (ret == TARN_E_PERMISSION) {
      /* The walk may run as a peer's user: no branch of a choice it may not read. */
      return TRUE;
   }
   if (ret < 0) {
      NOT_IMPLEMENTED();
   }
   return value == NULL || strcmp(value, key) != 0;
}


TarnRet
Tarn_Traverse(TarnCtx *ctx, const char *path, TarnTraverseCbFn cbFn, void *clientData,
              int traversal)
{
   if (ctx == NULL || path == NULL || cbFn == NULL) {
      return TARN_E_INVALID_ARG;
   }
   char buf[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxResolve(ctx, path, buf);
   if (ret < 0) {
      return ret;
   }
   if (!TarnDbHasSchema(ctx->db, buf)) {
      return TARN_E_INVALID_ARG;
   }
   Bool pre = traversal == TARN_TRAVERSE_PREORDER;
   int depth = 0;
   for (;;) {
      Bool ignored = TarnTraverseIgnore(ctx, buf);
      if (!ignored && pre) {
         ret = cbFn(ctx, buf, clientData);
         if (ret < 0) {
            return ret;
         }
      }
      char next[TARN_PATH_SIZE];
      if (!ignored) {
         TarnCtxLock lock(ctx);
         ret = TarnCtxGetFirstChild(ctx, buf, next);
      } else {
         ret = TARN_S_FALSE;
      }
      if (ret < 0) {
         return ret;
      }
      if (ret == TARN_S_OK) {
         memcpy(buf, next, sizeof buf);
         depth++;
         continue;
      }
      for (;;) {
         if (!pre && !ignored) {
            ret = cbFn(ctx, buf, clientData);
            if (ret < 0) {
               return ret;
            }
         }
         if (depth == 0) {
            return TARN_S_OK;
         }
         {
            TarnCtxLock lock(ctx);
            ret = TarnCtxGetNextSibling(ctx, buf, next);
         }
         if (ret < 0) {
            return ret;
         }
         if (ret == TARN_S_OK) {
            memcpy(buf, next, sizeof buf);
            break;
         }
         if (TarnGetParentPath(buf, buf) == NULL) {
            return TARN_E_INVALID_PATH;
         }
         depth--;
         ignored = TarnTraverseIgnore(ctx, buf);
      }
   }
}



TarnRet
Tarn_ReadSubtree(TarnCtx *ctx, const char *path, TarnSubtreeValueFn fn, void *data)
{
   if (ctx == NULL || path == NULL || fn == NULL) {
      return TARN_E_INVALID_ARG;
   }
   if (ctx->_ctx->inTransaction) {
      return TARN_E_IN_TRANSACTION;
   }
   char abs[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxResolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   char omega[TARN_PATH_SIZE];
   char sbuf[TARN_PATH_SIZE];
   const char *sp = TarnGetSchemaPath(abs, sbuf);
   if (sp == NULL || TarnGetPathOmega(abs, omega) == NULL) {
      return TARN_E_INVALID_PATH;
   }
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   TarnCtxLock lock(ctx);
   TarnSchema *schema;
   ret = TarnDbGetSchema(db, abs, &schema);
   if (ret < 0) {
      return ret;
   }
   /*
    * Every cross-reference entry is in the prefix tree, which finds one at
    * or below sp in one search: without one no value needs its schema.
    */
   RbtPFP xrefs;
   TarnInitTree(&xrefs, mp, db->_db->xrefsH, NULL);
   Bool xrefsBelow = xrefs._tree != NULL && RBTPFP_Find(&xrefs, sp) != NULL;
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   if (tuples._tree == NULL) {
      return TARN_S_OK;
   }
   size_t absLen = strlen(abs);
   for (RbtNode *n = RBT_LowerBound(&tuples, abs); n != NULL; n = RBT_Next(&tuples, n)) {
      const char *key = RBT_GetKey(&tuples, n);
      if (strcmp(key, omega) >= 0) {
         break;
      }
      TarnTuple *t = MEMPOOL_H2P(mp, TarnTuple, n->val);
      const char *value = TarnStrFromH(mp, t->valueH);
      if (!t->isSet || TarnAuthorize(ctx, t, key, TARN_ACTION_GET, value) < 0) {
         continue;
      }
      char xbuf[TARN_PATH_SIZE];
      if (xrefsBelow && value != NULL && value[0] != '\0' &&
          TarnDbGetSchema(db, key, &schema) == TARN_S_OK && schema->dataType == TARN_TYPE_XREF) {
         if (TarnJoinPath(key, value, xbuf) < 0) {
            return TARN_E_INVALID_PATH;
         }
         value = xbuf;
      }
      ret = fn(data, key + absLen, value != NULL ? value : "");
      if (ret < 0) {
         return ret;
      }
   }
   return TARN_S_OK;
}

int32_t
Tarn_GetDbNodeCount(TarnDb *db, const char *path, Bool enumSchema)
{
   char omega[TARN_PATH_SIZE];
   if (path == NULL || TarnGetPathOmega(path, omega) == NULL) {
      return 0;
   }
   TarnDbLockGuard lock(db);
   Rbtree t;
   TarnInitTree(&t, &db->mp, enumSchema ? db->_db->schemaH : db->_db->tuplesH, NULL);
   if (strcmp(path, "/") == 0) {
      return RBT_GetSize(&t);
   }
   int32_t n = 0;
   for (RbtNode *node = RBT_LowerBound(&t, path); node != NULL; node = RBT_Next(&t, node)) {
      if (strcmp(RBT_GetKey(&t, node), omega) >= 0) {
         break;
      }
      n++;
   }
   return n;
}


TarnRet
Tarn_CopyTree(TarnCtx *ctx, const char *fromRoot, const char *toRoot)
{
   if (ctx->_ctx->inTransaction) {
      return TARN_E_IN_TRANSACTION;
   }
   char from[TARN_PATH_SIZE];
   char to[TARN_PATH_SIZE];
   char omega[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxResolve(ctx, fromRoot, from);
   if (ret == TARN_S_OK) {
      ret = TarnCtxResolve(ctx, toRoot, to);
   }
   if (ret < 0) {
      return ret;
   }
   TarnGetPathOmega(from, omega);
   TarnDb *db = ctx->db;
   MemPool *mp = &db->mp;
   TarnCtxLock lock(ctx);
   Rbtree tuples;
   TarnInitTree(&tuples, mp, db->_db->tuplesH, NULL);
   size_t fromLen = strlen(from);
   TarnUpdate *first = NULL;
   for (RbtNode *n = RBT_LowerBound(&tuples, from); n != NULL; n = RBT_Next(&tuples, n)) {
      const char *key = RBT_GetKey(&tuples, n);
      if (strcmp(key, omega) >= 0) {
         break;
      }
      char dest[TARN_PATH_SIZE];
      ret = TarnJoinPath(to, key + fromLen, dest);
      if (ret < 0) {
         break;
      }
      const TarnTuple *src = MEMPOOL_H2P(mp, TarnTuple, n->val);
      const TarnTuple *dst = TarnDbFindTuple(db, dest);
      /*
       * A source record that is not set only carries a sequence number;
       * copying it as an unset keeps typed destinations valid.
       */
      TarnUpdate *u = TarnAllocUpdate(mp, src->isSet ? TARN_ACTION_SET : TARN_ACTION_UNSET, dest,
                                      src->isSet ? TarnStrFromH(mp, src->valueH) : NULL,
                                      dst != NULL ? dst->seq + 1 : 1, 0, NULL);
      if (u == NULL) {
         ret = TARN_E_NO_MEMORY;
         break;
      }
      u->next = first;
      u->nextH = MEMPOOL_P2H(mp, first);
      first = u;
   }
   if (ret == TARN_S_OK && first != NULL) {
      Bool local = FALSE;
      ret = TarnDbCommitUpdates(db, first, ctx, NULL, FALSE, &local);
   }
   TarnFreeUpdateList(mp, first);
   return ret;
}


TarnRet
TarnUtil_CopyTuples(TarnCtx *fromCtx, TarnCtx *toCtx, const char *fromRoot, const char *toRoot)
{
   ASSERT(toCtx->_ctx->inTransaction);
   char from[TARN_PATH_SIZE];
   char to[TARN_PATH_SIZE];
   char omega[TARN_PATH_SIZE];
   TarnRet ret = TarnCtxResolve(fromCtx, fromRoot, from);
   if (ret == TARN_S_OK) {
      ret = TarnCtxResolve(toCtx, toRoot, to);
   }
   if (ret < 0) {
      return ret;
   }
   TarnGetPathOmega(from, omega);
   std::vector<std::pair<std::string, std::string>> copies;
   {
      TarnDb *db = fromCtx->db;
      TarnCtxLock lock(fromCtx);
      Rbtree tuples;
      TarnInitTree(&tuples, &db->mp, db->_db->tuplesH, NULL);
      size_t fromLen = strlen(from);
      for (RbtNode *n = RBT_LowerBound(&tuples, from); n != NULL; n = RBT_Next(&tuples, n)) {
         const char *key = RBT_GetKey(&tuples, n);
         if (strcmp(key, omega) >= 0) {
            break;
         }
         ASSERT(strncmp(key, from, fromLen) == 0);
         const TarnTuple *t = MEMPOOL_H2P(&db->mp, TarnTuple, n->val);
         if (!t->isSet) {
            continue;
         }
         std::string dest = std::string(to) + (key + fromLen);
         if (dest.size() > TARN_PATH_MAX_LEN) {
            return TARN_E_INVALID_PATH;
         }
         const char *v = TarnStrFromH(&db->mp, t->valueH);
         copies.emplace_back(dest, v != NULL ? v : "");
      }
   }
   MemPool *mp = &toCtx->db->mp;
   TarnCtxLock lock(toCtx);
   Rbtree stmts;
   TarnInitTree(&stmts, mp, toCtx->_ctx->stmtsH, TarnFreeStmtH);
   for (const auto &c : copies) {
      TarnStmt *stmt = TarnAllocStmt(mp, TARN_ACTION_SET, c.second.c_str(), 1, TRUE, FALSE);
      if (stmt == NULL) {
         return TARN_E_NO_MEMORY;
      }
      RbtNode *old = RBT_Find(&stmts, c.first.c_str());
      if (old != NULL) {
         RBT_Remove(&stmts, old);
      }
      if (RBT_Insert(&stmts, c.first.c_str(), MEMPOOL_P2H(mp, stmt)) == NULL) {
         TarnFreeStmt(mp, stmt);
         return TARN_E_NO_MEMORY;
      }
   }
   return TARN_S_OK;
}

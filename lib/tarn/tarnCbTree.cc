/*
 * Tarn callback tree (see tarnCbTreeInt.h).
 */
#include <string.h>

#include "misc/panic.h"
#include "tarn/tarnCbTreeInt.h"
#include "user/log.h"


// Keeps callback registrations in a tree of paths inside a memory pool and hands updates to the
// registrations that take them. A tree node's value is the handle of a linked list of TarnCbNode,
// 0 being the empty list, and TarnCbInitTree plugs the list functions into the generic tree. The
// tree data stays in the pool, so the entry points wrap callbacksH in a short-lived HSTAAtree on
// the stack. TarnCbQueueUpdate climbs from the node found for a path to the root, merging the
// update into callbacks and flagging their contexts. Two kinds of memo let runs of similar paths
// skip part of the walk.
TarnCbNode *
TarnCbAllocCbNode(MemPool *mp, MemHandle valH, MemHandle ctxH)
{
   TarnCbNode *node = (TarnCbNode *)mp->Malloc(mp, sizeof *node);
   if (node != NULL) {
      node->cbListH = valH;
      node->ctxH = ctxH;
      node->nextH = 0;
   }
   return node;
}


void
TarnCbFreeCbNodeList(MemPool *mp, uint32_t val)
{
   while (val != 0) {
      TarnCbNode *node = MEMPOOL_H2P(mp, TarnCbNode, val);
      // The next handle has to be read before the node that holds it is freed.
      val = node->nextH;
      mp->Free(mp, node);
   }
}


// Here item is the handle of a TarnCbNode. That one node is copied, without following its nextH,
// so the caller still owns the original. On failure *newVal is left untouched, which TarnCbCloneCb
// relies on.
Bool
TarnCbAddCb(MemPool *mp, uint32_t oldVal, uint32_t item, uint32_t *newVal)
{
   if (item == 0) {
      *newVal = oldVal;
      return TRUE;
   }
   const TarnCbNode *src = MEMPOOL_H2P(mp, TarnCbNode, item);
   TarnCbNode *copy = TarnCbAllocCbNode(mp, src->cbListH, src->ctxH);
   if (copy == NULL) {
      return FALSE;
   }
   // Prepending needs no walk of the list: adding C to B, A gives C, B, A.
   copy->nextH = oldVal;
   *newVal = MEMPOOL_P2H(mp, copy);
   return TRUE;
}


// Unlike in TarnCbAddCb, item is here a callback list handle, compared with cbListH. The first
// match is unlinked and freed, and FALSE means nothing was removed and *newVal equals oldVal.
Bool
TarnCbRemoveCb(MemPool *mp, uint32_t oldVal, uint32_t item, uint32_t *newVal)
{
   *newVal = oldVal;
   if (item == 0) {
      return FALSE;
   }
   // link points at the handle that leads to the current node, first *newVal and then some nextH,
   // so removing the head needs no special case.
   MemHandle *link = newVal;
   while (*link != 0) {
      TarnCbNode *node = MEMPOOL_H2P(mp, TarnCbNode, *link);
      if (node->cbListH == item) {
         *link = node->nextH;
         mp->Free(mp, node);
         return TRUE;
      }
      link = &node->nextH;
   }
   return FALSE;
}


// Copies the list node by node. Since each copy is prepended, the clone runs in reverse: A, B, C
// becomes C, B, A. *cloneValPtr is written only on success.
Bool
TarnCbCloneCb(MemPool *mp, uint32_t val, uint32_t *cloneValPtr)
{
   uint32_t clone = 0;
   for (uint32_t h = val; h != 0;) {
      const TarnCbNode *node = MEMPOOL_H2P(mp, TarnCbNode, h);
      if (!TarnCbAddCb(mp, clone, h, &clone)) {
         // A failed add leaves clone at the part built so far, which is released here.
         TarnCbFreeCbNodeList(mp, clone);
         return FALSE;
      }
      h = node->nextH;
   }
   *cloneValPtr = clone;
   return TRUE;
}


// Sets up the record around existing tree data, or around none when callbacksH is 0. The list
// functions are set in the record, so this must run on each new HSTAAtree before the tree is used.
void
TarnCbInitTree(HSTAAtree *aaTree, MemPool *mp, MemHandle callbacksH)
{
   HST_InitTreeRecord(&aaTree->tree, mp, callbacksH);
   HST_SetMpFreeValFn(&aaTree->tree, TarnCbFreeCbNodeList);
   aaTree->cloneValFn = TarnCbCloneCb;
   aaTree->addItemFn = TarnCbAddCb;
   aaTree->removeItemFn = TarnCbRemoveCb;
}


Bool
TarnCbCreateCbTree(MemPool *mp, _TarnDb *db)
{
   HSTAAtree t;
   TarnCbInitTree(&t, mp, 0);
   if (!HST_CreateTreeData(&t.tree, '/', 0, 10, 10)) {
      return FALSE;
   }
   // The stack record goes away on return; this handle is what later calls use to reach the tree.
   db->callbacksH = HST_GetTreeDataHandle(&t.tree);
   return TRUE;
}


void
TarnCbFreeCbTree(MemPool *mp, _TarnDb *db)
{
   if (db->callbacksH == 0) {
      return;
   }
   HSTAAtree t;
   TarnCbInitTree(&t, mp, db->callbacksH);
   HST_FreeTree(&t.tree);
   // Clearing the handle makes a second call return at the check above.
   db->callbacksH = 0;
}


/*
 * HSTAA_Insert of path (absolute, each component ending in "/"), resumed
 * where memo's walk shares it; memo then describes path.
 */
static HstNode *
InsertWithMemo(HSTAAtree *t, const char *path, uint32_t item, TarnCbInsertMemo *memo)
{
   // Without a usable memo the walk starts at the root, and restAt 1 skips the leading slash.
   HstNode *from = HST_GetRoot(&t->tree);
   size_t restAt = 1;
   int common = 0;
   if (memo->nodeH != 0) {
      const char *prev = memo->path;
      // Counts whole components in common, capped at memo->shared. With memo path "/a/b/#/" (depth
      // 3, shared 2) and new path "/a/b/c/", common ends at 2 and restAt at 5, so one step up from
      // the memo's node leads to "/a/b/" and only "c/" is inserted.
      for (size_t i = 1; common < memo->shared && path[i] != '\0' && path[i] == prev[i]; i++) {
         if (path[i] == '/') {
            common++;
            restAt = i + 1;
         }
      }
      // The handle is used unchecked, so the node must still exist in this same tree when the memo
      // is passed in again.
      from = MEMPOOL_H2P(&t->tree.mp, HstNode, memo->nodeH);
      for (int d = memo->depth; d > common; d--) {
         from = HST_GetParent(&t->tree, from);
      }
   }
   const char *rest = path + restAt;
   HstNode *at = HSTAA_InsertBelow(t, from, rest, item);
   // Dropped before the outcome is known, so a failed insert or an unsuitable path makes the next
   // call start at the root.
   memo->nodeH = 0;
   if (at == NULL) {
      return at;
   }
   /* The shared components are no representatives: only the rest's are looked at. */
   int depth = common;
   int shared = -1;
   size_t i = 0;
   for (size_t start = 0; rest[i] != '\0'; i++) {
      if (rest[i] != '/') {
         continue;
      }
      // Sharing ends before the first component that is exactly "#" or "##"; a later path is
      // walked afresh from there. A name such as "#x" does not count.
      if (shared < 0 && rest[start] == '#' &&
          (i - start == 1 || (i - start == 2 && rest[start + 1] == '#'))) {
         shared = depth;
      }
      depth++;
      start = i + 1;
   }
   size_t len = restAt + i;
   if ((i > 0 && rest[i - 1] != '/') || len >= sizeof memo->path) {
      return at;   /* a last component without its separator: no memo */
   }
   // The first restAt bytes already agree with the old path, apart from the leading slash, which
   // is never compared. The extra byte is the terminator, and the length check above left room for
   // it.
   memcpy(memo->path + restAt, rest, i + 1);
   memo->depth = depth;
   memo->shared = shared < 0 ? depth : shared;
   memo->nodeH = MEMPOOL_P2H(&t->tree.mp, at);
   return at;
}


Bool
TarnCbTreeInsert(MemHandle callbacksH, MemPool *mp, const char *path, VmCallbackList *cb,
                 _TarnCtx *ctx, TarnCbInsertMemo *memo)
{
   ASSERT(callbacksH != 0);
   // The tree takes its items as handles, so the registration travels in a temporary node that
   // TarnCbAddCb copies.
   TarnCbNode *node = TarnCbAllocCbNode(mp, MEMPOOL_P2H(mp, cb), MEMPOOL_P2H(mp, ctx));
   if (node == NULL) {
      return FALSE;
   }
   HSTAAtree t;
   TarnCbInitTree(&t, mp, callbacksH);
   HstNode *at;
   if (memo == NULL) {
      at = HSTAA_Insert(&t, path, MEMPOOL_P2H(mp, node));
   } else {
      at = InsertWithMemo(&t, path, MEMPOOL_P2H(mp, node), memo);
   }
   mp->Free(mp, node);   /* the tree keeps its own copy */
   return at != NULL;
}


Bool
TarnCbTreeRemove(MemHandle callbacksH, MemPool *mp, const char *path, VmCallbackList *cb)
{
   ASSERT(callbacksH != 0);
   HSTAAtree t;
   TarnCbInitTree(&t, mp, callbacksH);
   // The item is the handle of cb itself, matching what TarnCbTreeInsert stored in cbListH.
   return HSTAA_Remove(&t, path, MEMPOOL_P2H(mp, cb));
}


void
TarnCbTreeRemoveCallbacks(MemHandle callbacksH, MemPool *mp, MemHandle cbListH)
{
   ASSERT(callbacksH != 0);
   for (MemHandle h = cbListH; h != 0;) {
      VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, h);
      TarnCbTreeRemove(callbacksH, mp, TarnStrFromH(mp, entry->pathH), entry);
      // Removal frees the tree's node and not the entry, so entry->nextH can still be read. The
      // result is ignored: an entry missing from the tree does not stop the loop.
      h = entry->nextH;
   }
}


// Folds an update into what cb has pending, keeping one record per path. Callbacks without
// TARN_CB_UPDATES get just the change flag.
TarnRet
TarnCbMergeUpdate(MemPool *mp, TarnCb *cb, const char *cbPath, const TarnUpdate *update)
{
   (void)cbPath;
   cb->change = TRUE;
   if ((cb->cbFlags & TARN_CB_UPDATES) == 0) {
      return TARN_S_OK;
   }
   const char *path = TarnStrFromH(mp, update->pathH);
   const char *value = TarnStrFromH(mp, update->valueH);
   Rbtree updates;
   TarnInitTree(&updates, mp, cb->cbUpdatesH, TarnFreeCbUpdateH);
   RbtNode *node = RBT_Find(&updates, path);
   if (node != NULL) {
      TarnCbUpdate *cu = MEMPOOL_H2P(mp, TarnCbUpdate, node->val);
      // The new value is copied before the old one is freed, so running out of memory leaves the
      // pending update as it was. A null value is legal and is not taken for a failed allocation.
      char *copy = TarnAllocStr(mp, value);
      if (value != NULL && copy == NULL) {
         return TARN_E_NO_MEMORY;
      }
      TarnFreeStrH(mp, cu->valueH);
      cu->valueH = MEMPOOL_P2H(mp, copy);
      cu->action = update->action;
      cu->seq = update->seq;
      /*
       * The later value wins, but an async commit's outcome held by the
       * older update stays unless the later one brings its own: else the
       * winning push that follows a refused commit would report it as done.
       */
      if (update->asyncData != NULL || cu->asyncData == NULL) {
         cu->asyncData = update->asyncData;
         cu->asyncResult = update->asyncResult;
      }
      return TARN_S_OK;
   }
   TarnCbUpdate *cu = TarnAllocCbUpdate(mp, update->action, value, update->seq,
                                        update->asyncResult, update->asyncData);
   if (cu == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (RBT_Insert(&updates, path, MEMPOOL_P2H(mp, cu)) == NULL) {
      // The record did not make it into the tree, so it is still owned here.
      TarnFreeCbUpdate(mp, cu);
      return TARN_E_NO_MEMORY;
   }
   return TARN_S_OK;
}


Bool
TarnCbTreeIsEmpty(MemHandle callbacksH, MemPool *mp)
{
   ASSERT(callbacksH != 0);
   HSTAAtree t;
   TarnCbInitTree(&t, mp, callbacksH);
   return HSTAA_GetSubtreeValCount(&t, HST_GetRoot(&t.tree)) == 0;
}


/*
 * Whether the registration at cbNode takes an update of a commit by the
 * context at fromCtxH: a registration on the path itself (exact) or a
 * recursive one above it, unless the committer hears none of its own.
 */
static bool
TakesUpdate(MemPool *mp, const TarnCbNode *cbNode, bool exact, MemHandle fromCtxH)
{
   const VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, cbNode->cbListH);
   const TarnCb *cb = MEMPOOL_H2P(mp, TarnCb, entry->cbH);
   if (!exact && (cb->cbFlags & TARN_CB_RECURSIVE) == 0) {
      return false;
   }
   const _TarnCtx *ctx = MEMPOOL_H2P(mp, _TarnCtx, cbNode->ctxH);
   // Feedback is suppressed only if both hold: the registration belongs to the committing context
   // and that context set noCbFeedback.
   return !(cbNode->ctxH == fromCtxH && ctx->noCbFeedback);
}


/*
 * Keeps where the walk of path stopped: node, depth components down, did
 * not have the next one.  Only a component ended by its separator makes a
 * prefix that no longer path can extend into another name.
 */
static void
RememberWalk(HSTAAtree *t, const char *path, HstNode *node, Bool fullMatch, MemHandle fromCtxH,
             TarnCbWalkMemo *memo)
{
   // Cleared first, so the early returns below leave a memo that TarnCbQueueUpdate will not use.
   memo->node = NULL;
   memo->idle = false;
   if (fullMatch || node == NULL || path[0] != '/') {
      return;
   }
   HstNode *root = HST_GetRoot(&t->tree);
   size_t depth = 0;
   for (HstNode *n = node; n != root && n != NULL; n = HST_GetParent(&t->tree, n)) {
      depth++;
   }
   // Finds the end of the component after node, the one that was missing. For "/a/b/c" stopped at
   // "/a", depth is 1 and two separators are passed, giving stop "/a/b/" of length 5. Later
   // "/a/b/d" matches it and "/a/bc" does not. For "/a/b" the second search fails and nothing is
   // remembered.
   const char *end = path + 1;
   for (size_t i = 0; i <= depth; i++) {
      end = strchr(end, '/');
      if (end == NULL) {
         return;
      }
      end++;
   }
   size_t len = (size_t)(end - path);
   if (len >= sizeof memo->stop) {
      return;
   }
   memcpy(memo->stop, path, len);
   memo->stop[len] = '\0';
   memo->stopLen = len;
   memo->node = node;
   /* Below the stop nothing is an exact match: only recursive registrations take updates. */
   MemPool *mp = &t->tree.mp;
   // Stays true if no registration from node up to the root would take an update from fromCtxH, so
   // paths under the stop can be skipped outright.
   memo->idle = true;
   for (HstNode *n = node; n != NULL && memo->idle; n = HST_GetParent(&t->tree, n)) {
      for (MemHandle h = HST_GetVal(&t->tree, n); h != 0 && memo->idle;) {
         const TarnCbNode *cbNode = MEMPOOL_H2P(mp, TarnCbNode, h);
         h = cbNode->nextH;
         memo->idle = !TakesUpdate(mp, cbNode, false, fromCtxH);
      }
   }
}


// Merges the update into the callbacks registered on its path or recursively above it. A negative
// result ends the walk at once; callbacks handled before it keep the update.
TarnRet
TarnCbQueueUpdate(MemHandle callbacksH, MemPool *mp, const TarnUpdate *update, MemHandle fromCtxH,
                  TarnCtxNews *news, TarnCbWalkMemo *memo)
{
   ASSERT(callbacksH != 0);
   HSTAAtree t;
   TarnCbInitTree(&t, mp, callbacksH);
   /* The root counts every registration: with none, no path needs walking. */
   if (HSTAA_GetSubtreeValCount(&t, HST_GetRoot(&t.tree)) == 0) {
      return TARN_S_OK;
   }
   const char *path = TarnStrFromH(mp, update->pathH);
   Bool fullMatch = FALSE;
   HstNode *node;
   // Neither the node nor idle is checked again, so a memo is valid for one tree and one fromCtxH
   // while the registrations stay unchanged. On a hit fullMatch stays FALSE, as the path lies
   // below the stop.
   if (memo != NULL && memo->node != NULL && strncmp(path, memo->stop, memo->stopLen) == 0) {
      if (memo->idle) {
         return TARN_S_OK;
      }
      node = memo->node;
   } else {
      node = HSTAA_FindPrefix(&t, path, &fullMatch);
      if (memo != NULL) {
         RememberWalk(&t, path, node, fullMatch, fromCtxH, memo);
      }
   }
   // Only the node where the search ended can be an exact match; its ancestors are reached with
   // first false and need TARN_CB_RECURSIVE.
   for (bool first = true; node != NULL; node = HST_GetParent(&t.tree, node), first = false) {
      for (MemHandle h = HST_GetVal(&t.tree, node); h != 0;) {
         const TarnCbNode *cbNode = MEMPOOL_H2P(mp, TarnCbNode, h);
         h = cbNode->nextH;
         VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, cbNode->cbListH);
         TarnCb *cb = MEMPOOL_H2P(mp, TarnCb, entry->cbH);
         if (!TakesUpdate(mp, cbNode, first && fullMatch, fromCtxH)) {
            continue;
         }
         _TarnCtx *ctx = MEMPOOL_H2P(mp, _TarnCtx, cbNode->ctxH);
         TarnRet ret = TarnCbMergeUpdate(mp, cb, TarnStrFromH(mp, entry->pathH), update);
         if (ret < 0) {
            return ret;
         }
         // A context is reported when it goes from idle to having updates. Setting hasUpdates
         // below keeps a second registration of the same context from listing it twice. Once the
         // array is full, overflow tells the caller the list is incomplete.
         if (!ctx->hasUpdates && !ctx->signalPending && news != NULL) {
            if (news->n < TarnCtxNews::kMax) {
               news->ctx[news->n++] = ctx;
            } else {
               news->overflow = true;
            }
         }
         ctx->hasUpdates = TRUE;
      }
   }
   return TARN_S_OK;
}


void
TarnCbPrintCbNodeList(MemPool *mp, MemHandle cbNodeH)
{
   for (MemHandle h = cbNodeH; h != 0;) {
      const TarnCbNode *node = MEMPOOL_H2P(mp, TarnCbNode, h);
      const VmCallbackList *entry = MEMPOOL_H2P(mp, VmCallbackList, node->cbListH);
      Warning(" [ %s,%p ]", TarnStrForPrint(mp, entry->pathH),
              MemPool_HandleToPtr(mp, entry->cbH));
      h = node->nextH;
   }
}


// Prints a node before its children and recurses once per tree level. The number in parentheses
// counts the values in the whole subtree, not just those on this node.
void
TarnCbPrintSubtree(HSTAAtree *aaTree, HstNode *node, int level)
{
   MemPool *mp = &aaTree->tree.mp;
   Warning("%*s%s(%d) ", level * 2, "", HST_GetKey(&aaTree->tree, node),
           HSTAA_GetSubtreeValCount(aaTree, node));
   TarnCbPrintCbNodeList(mp, HST_GetVal(&aaTree->tree, node));
   Warning("\n");
   int n = HST_GetNumChildren(&aaTree->tree, node);
   for (int i = 0; i < n; i++) {
      TarnCbPrintSubtree(aaTree, HST_GetChild(&aaTree->tree, node, i), level + 1);
   }
}


void
TarnCbPrintTree(HSTAAtree *aaTree)
{
   TarnCbPrintSubtree(aaTree, HST_GetRoot(&aaTree->tree), 0);
   Warning("Size = %d\n", HST_GetSize(&aaTree->tree));
}

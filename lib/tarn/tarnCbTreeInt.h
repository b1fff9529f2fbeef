/*
 * The callback tree: one array-aware path tree per database, in its pool,
 * keyed by registered callback paths; a node's value is the handle of a list
 * of TarnCbNode, one per registration there.  Queueing an update walks from
 * the deepest node matching its path up to the root and merges the update
 * into every callback that wants it.  Callers hold the database lock.
 */
#ifndef QARSEN_TARN_TARNCBTREEINT_H
#define QARSEN_TARN_TARNCBTREEINT_H

#include "hstree/hstree.h"
#include "tarn/tarnInt.h"

typedef struct TarnCbNode {
   MemHandle cbListH;    /* the context's VmCallbackList entry */
   MemHandle ctxH;       /* the registering _TarnCtx */
   MemHandle nextH;
} TarnCbNode;

static_assert(sizeof(TarnCbNode) == 12, "TarnCbNode layout");

TarnCbNode *TarnCbAllocCbNode(MemPool *mp, MemHandle valH, MemHandle ctxH);
void TarnCbFreeCbNodeList(MemPool *mp, uint32_t val);
/* Tree hooks (the pool is the tree record). */
Bool TarnCbAddCb(MemPool *mp, uint32_t oldVal, uint32_t item, uint32_t *newVal);
Bool TarnCbRemoveCb(MemPool *mp, uint32_t oldVal, uint32_t item, uint32_t *newVal);
Bool TarnCbCloneCb(MemPool *mp, uint32_t val, uint32_t *cloneValPtr);

Bool TarnCbCreateCbTree(MemPool *mp, _TarnDb *db);
void TarnCbFreeCbTree(MemPool *mp, _TarnDb *db);
/*
 * What one insertion left for the next of a batch made under one lock: the
 * node its path reached.  A later path sharing its leading components
 * starts from that node's ancestor at their depth instead of the root, so
 * a context's registrations under one element walk to it once.  Only
 * components before the first representative ("#", "##") are shared: an
 * insertion under one adds to every index beside it by the rest of its
 * path.  Valid while nothing but the batch changes the tree.
 */
struct TarnCbInsertMemo {
   char path[TARN_PATH_SIZE];
   MemHandle nodeH = 0;
   int depth = 0;      /* components of path, the depth of nodeH */
   int shared = 0;     /* leading components a later path may skip */
};

Bool TarnCbTreeInsert(MemHandle callbacksH, MemPool *mp, const char *path, VmCallbackList *cb,
                      _TarnCtx *ctx, TarnCbInsertMemo *memo = NULL);
Bool TarnCbTreeRemove(MemHandle callbacksH, MemPool *mp, const char *path, VmCallbackList *cb);
void TarnCbTreeRemoveCallbacks(MemHandle callbacksH, MemPool *mp, MemHandle cbListH);
/* No registration anywhere in the tree, so no update needs queueing. */
Bool TarnCbTreeIsEmpty(MemHandle callbacksH, MemPool *mp);
/*
 * Contexts a queueing pass gave news to and that wait for no signal yet:
 * the ones to signal when it ends.  Past kMax the pass falls back to
 * looking at every context.
 */
struct TarnCtxNews {
   enum { kMax = 32 };
   _TarnCtx *ctx[kMax];
   int n = 0;
   bool overflow = false;
};

/*
 * What one queueing pass learnt from a walk that stopped short: every path
 * beginning with stop (the walked components and the one not found, each
 * with its separator) stops at node too.  A commit's updates come in path
 * order, thousands under one element, so most of them skip the walk.  Valid
 * while the tree is unchanged: for one pass under the lock.
 */
struct TarnCbWalkMemo {
   char stop[TARN_PATH_SIZE];
   size_t stopLen = 0;
   HstNode *node = NULL;
   /* No registration on the walk up from node takes an update of the pass. */
   bool idle = false;
};

/*
 * 0, or the first negative merge result; news (may be NULL) gets the
 * contexts flagged; memo (may be NULL) is shared by the updates of a pass.
 */
TarnRet TarnCbQueueUpdate(MemHandle callbacksH, MemPool *mp, const TarnUpdate *update,
                          MemHandle fromCtxH, TarnCtxNews *news = NULL,
                          TarnCbWalkMemo *memo = NULL);
TarnRet TarnCbMergeUpdate(MemPool *mp, TarnCb *cb, const char *cbPath, const TarnUpdate *update);

/* Builds the tree record used by the operations above. */
void TarnCbInitTree(HSTAAtree *aaTree, MemPool *mp, MemHandle callbacksH);
void TarnCbPrintTree(HSTAAtree *aaTree);
void TarnCbPrintSubtree(HSTAAtree *aaTree, HstNode *node, int level);
void TarnCbPrintCbNodeList(MemPool *mp, MemHandle cbNodeH);

#endif

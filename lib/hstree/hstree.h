/*
 * Hierarchical string tree: nodes named by string keys, addressed by
 * separator-delimited full keys such as /vm/#/cfg/.  Each node holds a 32-bit
 * value and its children in a sorted array (esArray.h) mapping the child's
 * key to its node handle.  Everything lives in a MemPool and is linked by
 * pool handles, so a tree can sit in a shared map.
 *
 * The array-aware tree (HSTAA_) treats Tarn array components specially: "#"
 * or "##" (the representative) stands for every element, "#5" or "##12" (an
 * index) names one.  Items registered under a representative apply to every
 * element: index nodes start as clones of their representative, additions
 * and removals under the representative propagate to the index siblings, and
 * an index node that holds nothing beyond its representative is pruned.
 * A node's auxInt counts the items stored in its subtree.
 *
 * Full keys: start with the separator; split at each separator; a trailing
 * separator adds nothing; two in a row give an empty component (a child
 * with key ""); the separator alone is the root.
 */
#ifndef QARSEN_HSTREE_HSTREE_H
#define QARSEN_HSTREE_HSTREE_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "mempool/mempool.h"

/* Node, in pool memory. */
typedef struct HstNode {
   MemHandle parentH;    /* 0 for the root */
   MemHandle childrenH;  /* _ESArray of the children, 0 until the first child */
   MemHandle keyH;       /* pool copy of the key component */
   uint32_t val;
   int32_t auxInt;       /* array-aware tree: items in this subtree; 0 otherwise */
} HstNode;

/* Tree data, in pool memory; a shared record stores its handle. */
typedef struct _Hstree {
   MemHandle rootH;              /* key "", value defaultVal at creation */
   int32_t size;                 /* nodes, root included */
   char separator;
   uint8_t pad[3];
   uint32_t defaultVal;          /* value of nodes made along a path; shared, never cloned */
   int32_t initialChildCapacity; /* > 0 */
   int32_t childCapacityIncrement; /* > 0 */
} _Hstree;

static_assert(sizeof(HstNode) == 20, "HstNode is a shared-memory layout");
static_assert(sizeof(_Hstree) == 24, "_Hstree is a shared-memory layout");

typedef void (*HstFreeValFn)(uint32_t val);
/* pool is the tree record (its first field is the MemPool). */
typedef void (*HstMpFreeValFn)(MemPool *pool, uint32_t val);

/* Per-process record; mp first, so the record is also a pool. */
typedef struct Hstree {
   MemPool mp;
   HstFreeValFn freeValFn;
   HstMpFreeValFn mpFreeValFn;
   Bool ownInterface;    /* the record came from mp and goes with the tree */
   _Hstree *_tree;       /* NULL until the data is created */
} Hstree;

/*
 * Hooks of the array-aware tree.  pool is the tree record (an HSTAAtree
 * whose embedded tree's MemPool comes first).  Each returns FALSE on
 * failure, leaving *out unset.
 */
typedef Bool (*HSTCloneValFn)(MemPool *pool, uint32_t val, uint32_t *clone);
typedef Bool (*HSTAddItemFn)(MemPool *pool, uint32_t curVal, uint32_t item, uint32_t *newVal);
typedef Bool (*HSTRemoveItemFn)(MemPool *pool, uint32_t curVal, uint32_t item, uint32_t *newVal);

typedef struct HSTAAtree {
   Hstree tree;
   HSTCloneValFn cloneValFn;
   HSTAddItemFn addItemFn;
   HSTRemoveItemFn removeItemFn;
} HSTAAtree;

/* Plain tree. */
Hstree *HST_AllocTree(char separator, uint32_t defaultVal,
                      int initialChildCapacity, int childCapacityIncrement);
Hstree *HST_AllocTreeEx(MemPool *mp, char separator, uint32_t defaultVal,
                        int initialChildCapacity, int childCapacityIncrement);
Bool HST_CreateTreeData(Hstree *tree, char separator, uint32_t defaultVal,
                        int initialChildCapacity, int childCapacityIncrement);
/* NULL allowed: clears, frees root and data, and the record when ownInterface. */
void HST_FreeTree(Hstree *tree);
/* Frees everything below the root and the root's value; root count 0. */
void HST_Clear(Hstree *tree);

/* Builds a record over tree data kept elsewhere (free functions NULL,
 * ownInterface FALSE); 0 gives a record without data. */
void HST_InitTreeRecord(Hstree *tree, const MemPool *mp, MemHandle treeDataH);
MemHandle HST_GetTreeDataHandle(const Hstree *tree);

int HST_GetSize(const Hstree *tree);
HstFreeValFn HST_SetFreeValFn(Hstree *tree, HstFreeValFn fn);
HstMpFreeValFn HST_SetMpFreeValFn(Hstree *tree, HstMpFreeValFn fn);

HstNode *HST_GetRoot(const Hstree *tree);
HstNode *HST_GetParent(const Hstree *tree, const HstNode *node);
const char *HST_GetKey(const Hstree *tree, const HstNode *node);
uint32_t HST_GetVal(const Hstree *tree, const HstNode *node);
/* Overwrites the value; the old one is not freed. */
void HST_SetVal(Hstree *tree, HstNode *node, uint32_t val);
int HST_GetNumChildren(const Hstree *tree, const HstNode *node);
/* The child at position childNum (>= 0) in key order; NULL out of range. */
HstNode *HST_GetChild(const Hstree *tree, const HstNode *node, int childNum);
HstNode *HST_FindChild(const Hstree *tree, const HstNode *parent, const char *key);
/* Creates a child without looking for an existing one; NULL on failure. */
HstNode *HST_InsertChild(Hstree *tree, HstNode *parent, const char *key, uint32_t val);

/* Finds or creates the node of a full key (missing nodes get defaultVal)
 * and sets its value, without freeing the old one. */
HstNode *HST_Insert(Hstree *tree, const char *key, uint32_t val);
HstNode *HST_Find(const Hstree *tree, const char *key);

/* Unlinks node from its parent and frees its subtree, values included. */
void HST_RemoveSubtree(Hstree *tree, HstNode *node);
/*
 * Deep copy of node's subtree (values equal to defaultVal shared, others
 * through cloneFn, which receives tree as its pool), renamed to targetKey
 * when not NULL, and inserted under targetParent.  NULL on failure with
 * nothing left behind.
 */
HstNode *HST_CloneSubtree(Hstree *tree, HstNode *node, HSTCloneValFn cloneFn,
                          const char *targetKey, HstNode *targetParent);

/* Array-aware tree. */
HstNode *HSTAA_Insert(HSTAAtree *aaTree, const char *key, uint32_t item);
/*
 * HSTAA_Insert of a key whose leading components lead to node: rest is the
 * key after them, without its leading separator.  Valid only when node is
 * where HSTAA_Insert's walk of those components would arrive and none of
 * them is a representative (whose additions depend on the rest of the key).
 */
HstNode *HSTAA_InsertBelow(HSTAAtree *aaTree, HstNode *node, const char *rest, uint32_t item);
Bool HSTAA_Remove(HSTAAtree *aaTree, const char *key, uint32_t item);
/* Deepest node matching a prefix of key (an index also matches its
 * representative); *isFullMatch TRUE when the whole key matched. */
HstNode *HSTAA_FindPrefix(HSTAAtree *aaTree, const char *key, Bool *isFullMatch);
int HSTAA_GetSubtreeValCount(const HSTAAtree *aaTree, const HstNode *node);

/* "#" or "##". */
Bool HSTAA_IsArrayRep(const char *str);
/* HSTAA_GetArrayRep(str) != NULL. */
Bool HSTAA_IsArrayIndex(const char *str);
/* "##" for "##<more>", "#" for "#<more>", NULL otherwise (also for "#", "##"). */
const char *HSTAA_GetArrayRep(const char *str);

#endif

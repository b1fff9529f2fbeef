/*
 * String red-black tree: an ordered multimap from NUL-terminated strings to
 * 32-bit values whose every byte (tree data, nodes, key copies) lives in a
 * MemPool and is linked by pool handles, so a tree can sit in a shared map
 * used by processes that map it at different addresses.
 *
 * Equal keys are allowed; a new key goes after the equal ones already there.
 * Deletion moves nodes instead of copying their contents, so a node address
 * a caller holds stays valid for that node until the node itself is removed.
 * Values are 32-bit numbers (pool handles or table identifiers), never
 * pointers.
 *
 * The balancing lives once in rbtreeGeneric.h, instantiated per key type;
 * this is the string instance (strcmp order, unsigned bytes).
 */
#ifndef QARSEN_RBTREE_RBTREE_H
#define QARSEN_RBTREE_RBTREE_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "mempool/mempool.h"

#define RBT_BLACK 0u
#define RBT_RED   1u

/* Node, in pool memory.  Missing links are the sentinel's handle, never 0. */
typedef struct RbtNode {
   MemHandle parentH;
   MemHandle leftH;
   MemHandle rightH;
   uint32_t color;       /* RBT_BLACK or RBT_RED */
   MemHandle keyH;       /* key copy (string tree) or the key itself (integer tree) */
   uint32_t val;         /* the caller's value; may be changed in place */
} RbtNode;

/* Tree data, in pool memory; a shared record stores its handle. */
typedef struct _Rbtree {
   MemHandle rootH;      /* the sentinel's handle when empty */
   MemHandle nilH;       /* the sentinel */
   int32_t size;         /* nodes, sentinel not counted */
} _Rbtree;

static_assert(sizeof(RbtNode) == 24, "RbtNode is a shared-memory layout");
static_assert(sizeof(_Rbtree) == 12, "_Rbtree is a shared-memory layout");

typedef void (*RbtFreeValFn)(uint32_t val);
/* pool is the tree record (its first field is the MemPool). */
typedef void (*RbtMpFreeValFn)(MemPool *pool, uint32_t val);

/*
 * Per-process record.  mp comes first, so the record is passed wherever a
 * pool is expected.  At most one of the two free functions is set.
 */
typedef struct Rbtree {
   MemPool mp;
   RbtFreeValFn freeValFn;
   RbtMpFreeValFn mpFreeValFn;
   Bool ownInterface;    /* the record came from mp and goes with the tree */
   _Rbtree *_tree;       /* NULL until the data is created */
} Rbtree;

/* A tree on the process heap; NULL when memory runs out. */
Rbtree *RBT_AllocTree(void);
/* A tree whose record, data and nodes come from mp; NULL on failure. */
Rbtree *RBT_AllocTreeEx(MemPool *mp);
/* Creates the data of a record that has none (assertion failure otherwise). */
Bool RBT_CreateTreeData(Rbtree *tree);
/* Removes every node (values released), frees data and sentinel, and the
 * record when ownInterface.  NULL does nothing. */
void RBT_FreeTree(Rbtree *tree);

/*
 * Builds a record (on the caller's stack or heap) over tree data another
 * record or process created: pool copied, free functions NULL,
 * ownInterface FALSE, _tree from treeDataH (0 gives a record without data).
 */
void RBT_InitTreeRecord(Rbtree *tree, const MemPool *mp, MemHandle treeDataH);
/* Handle of the tree data, for storing in pool records. */
MemHandle RBT_GetTreeDataHandle(const Rbtree *tree);

int RBT_GetSize(const Rbtree *tree);
RbtFreeValFn RBT_SetFreeValFn(Rbtree *tree, RbtFreeValFn fn);
RbtMpFreeValFn RBT_SetMpFreeValFn(Rbtree *tree, RbtMpFreeValFn fn);

/* Adds (key, val) even when key is present; NULL for a NULL key or no memory. */
RbtNode *RBT_Insert(Rbtree *tree, const char *key, uint32_t val);
/*
 * The node with key (*found TRUE), or a new node (key, val) (*found
 * FALSE), in one descent; NULL for no memory.
 */
RbtNode *RBT_InsertUnique(Rbtree *tree, const char *key, uint32_t val, Bool *found);
/* Releases the value, unlinks the node, frees its key copy and the node. */
void RBT_Remove(Rbtree *tree, RbtNode *node);
/*
 * Where a key the tree lacks would be inserted (process memory, never
 * stored).  It stays usable while the tree only grows; removing a node
 * invalidates it.
 */
typedef struct RbtSlot {
   MemHandle parentH;
   int32_t cmp;          /* side of the parent: negative left, positive right */
   int32_t size;         /* tree size when taken, to tell later insertions */
} RbtSlot;

/* Some node with key; NULL when none, with *slot where RBT_Insert would put it. */
RbtNode *RBT_FindSlot(const Rbtree *tree, const char *key, RbtSlot *slot);
/*
 * RBT_FindSlot for a key that may sort just after hint (a node of tree, or
 * NULL for a plain RBT_FindSlot):
 * no descent when it does, as for keys taken in order.
 */
RbtNode *RBT_FindSlotAfter(const Rbtree *tree, RbtNode *hint, const char *key, RbtSlot *slot);
/*
 * The slot of a key the tree lacks that the caller knows to sort between
 * node and node's successor (the tree holds no key between them), with no
 * comparison: a run of new keys in order, where nothing else lies.
 */
void RBT_SlotAfter(const Rbtree *tree, RbtNode *node, RbtSlot *slot);
/*
 * RBT_Insert for the key of a slot RBT_FindSlot gave, without descending
 * again; a slot taken before other insertions costs a fresh descent.
 */
RbtNode *RBT_InsertAtSlot(Rbtree *tree, const char *key, uint32_t val, const RbtSlot *slot);
/*
 * For nodes whose blocks are taken together (MemPool_MallocRun): the bytes
 * of a node block for key, and RBT_InsertAtSlot into such a block of the
 * tree's pool (size being that block size), which the node owns from then
 * on.  The slot must be current (no insertion since it was found).
 */
size_t RBT_NodeBlockSize(const char *key);
RbtNode *RBT_InsertAtSlotInBlock(Rbtree *tree, const char *key, uint32_t val,
                                 const RbtSlot *slot, void *block, size_t size);
/* Removes first up to, not including, last (NULL: to the end). */
void RBT_RemoveRange(Rbtree *tree, RbtNode *first, RbtNode *last);
void RBT_Clear(Rbtree *tree);

/* Some node with an equal key (with duplicates not necessarily the first). */
RbtNode *RBT_Find(const Rbtree *tree, const char *key);
/* First node whose key is not less than key. */
RbtNode *RBT_LowerBound(const Rbtree *tree, const char *key);
/* First node whose key is greater than key. */
RbtNode *RBT_UpperBound(const Rbtree *tree, const char *key);

RbtNode *RBT_First(const Rbtree *tree);
RbtNode *RBT_Next(const Rbtree *tree, RbtNode *node);
/* node NULL gives the last node, so backward iteration can start at the end. */
RbtNode *RBT_Prev(const Rbtree *tree, RbtNode *node);

/* The node's key (string tree). */
static inline const char *
RBT_GetKey(const Rbtree *tree, const RbtNode *node)
{
   return (const char *)MemPool_HandleToPtr(&tree->mp, node->keyH);
}

#endif

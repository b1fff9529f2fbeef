/*
 * Pointer-keyed red-black tree (RbtVoidPtr_), the web module's export: the
 * string tree's balancing (rbtreeGeneric.h) over keys that are untyped
 * pointer values, ordered as unsigned machine words and never dereferenced.
 *
 * Key and value are pointer-sized, wider than a node's 32-bit fields, so
 * both live in a 16-byte cell right behind the node in the node's own block:
 * one allocation per node, and a node's keyH and val are that cell's handle.
 * As with every pool container the tree may sit in a shared pool; a pointer
 * value then means what the callers agree it means.
 */
#ifndef QARSEN_RBTREE_RBTVOIDPTR_H
#define QARSEN_RBTREE_RBTVOIDPTR_H

#include <stdint.h>

#include "mempool/mempool.h"
#include "rbtree/rbtree.h"

typedef void *RbtVoidPtrKey;

typedef void (*RbtVoidPtrFreeValFn)(void *val);
typedef void (*RbtVoidPtrMpFreeValFn)(MemPool *pool, void *val);

/* rbt comes first, so the record is also a MemPool. */
typedef struct RbtVoidPtr {
   Rbtree rbt;
   RbtVoidPtrFreeValFn freeValFn;
   RbtVoidPtrMpFreeValFn mpFreeValFn;
} RbtVoidPtr;

typedef RbtNode RbtVoidPtrNode;

/* The cell behind each node. */
typedef struct RbtVoidPtrCell {
   uint64_t key;
   uint64_t val;
} RbtVoidPtrCell;
static_assert(sizeof(RbtVoidPtrCell) == 16, "RbtVoidPtrCell is a pool layout");

RbtVoidPtr *RbtVoidPtr_AllocTree(void);
/* NULL when the pool cannot hold the record or its data (nothing left allocated). */
RbtVoidPtr *RbtVoidPtr_AllocTreeEx(MemPool *mp);
/* For a record built by the caller (pool copied, rbt._tree NULL). */
Bool RbtVoidPtr_CreateTreeData(RbtVoidPtr *tree);
void RbtVoidPtr_FreeTree(RbtVoidPtr *tree);
int RbtVoidPtr_GetSize(const RbtVoidPtr *tree);
RbtVoidPtrFreeValFn RbtVoidPtr_SetFreeValFn(RbtVoidPtr *tree, RbtVoidPtrFreeValFn fn);
RbtVoidPtrMpFreeValFn RbtVoidPtr_SetMpFreeValFn(RbtVoidPtr *tree, RbtVoidPtrMpFreeValFn fn);
/* Adds (key, val) after any equal keys; NULL (tree unchanged) for no memory. */
RbtVoidPtrNode *RbtVoidPtr_Insert(RbtVoidPtr *tree, RbtVoidPtrKey key, void *val);
void RbtVoidPtr_Remove(RbtVoidPtr *tree, RbtVoidPtrNode *node);
/* Removes first up to, not including, end (NULL: through the last node). */
void RbtVoidPtr_RemoveRange(RbtVoidPtr *tree, RbtVoidPtrNode *first, RbtVoidPtrNode *end);
void RbtVoidPtr_Clear(RbtVoidPtr *tree);
RbtVoidPtrNode *RbtVoidPtr_Find(const RbtVoidPtr *tree, RbtVoidPtrKey key);
RbtVoidPtrNode *RbtVoidPtr_LowerBound(const RbtVoidPtr *tree, RbtVoidPtrKey key);
RbtVoidPtrNode *RbtVoidPtr_UpperBound(const RbtVoidPtr *tree, RbtVoidPtrKey key);
RbtVoidPtrNode *RbtVoidPtr_First(const RbtVoidPtr *tree);
RbtVoidPtrNode *RbtVoidPtr_Next(const RbtVoidPtr *tree, RbtVoidPtrNode *node);
/* node NULL gives the last node. */
RbtVoidPtrNode *RbtVoidPtr_Prev(const RbtVoidPtr *tree, RbtVoidPtrNode *node);

RbtVoidPtrKey RbtVoidPtr_GetKey(const RbtVoidPtr *tree, const RbtVoidPtrNode *node);
void *RbtVoidPtr_GetVal(const RbtVoidPtr *tree, const RbtVoidPtrNode *node);
/* Overwrites the value; the old one is not released. */
void RbtVoidPtr_SetVal(RbtVoidPtr *tree, RbtVoidPtrNode *node, void *val);

#endif

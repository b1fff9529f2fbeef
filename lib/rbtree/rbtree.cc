/*
 * The string instance of the generic red-black tree.
 */
#include "rbtree/rbtree.h"
#include "rbtree/rbtreeGeneric.h"

// Binds the generic tree to string keys and exposes it as plain functions. Nearly all of them
// forward to StrTree, which works on the shared data behind tree->_tree; creating records over
// existing data, handle conversion and the free functions go through the pool instead. Apart from
// allocation, creation and freeing, the tree operations need that data to exist already.
typedef RbtGeneric<RbtStringKey> StrTree;

Rbtree *
RBT_AllocTree(void)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   return StrTree::AllocTreeEx(&mp);
}

Rbtree *
RBT_AllocTreeEx(MemPool *mp)
{
   return StrTree::AllocTreeEx(mp);
}

Bool
RBT_CreateTreeData(Rbtree *tree)
{
   return StrTree::CreateTreeData(tree);
}

void
RBT_FreeTree(Rbtree *tree)
{
   StrTree::FreeTree(tree);
}

void
RBT_InitTreeRecord(Rbtree *tree, const MemPool *mp, MemHandle treeDataH)
{
   MemPool_InitRecord(tree, mp, FALSE);
   // Records over the same data share its root and size, but each keeps its own free functions.
   tree->_tree = MEMPOOL_H2P(mp, _Rbtree, treeDataH);
}

MemHandle
RBT_GetTreeDataHandle(const Rbtree *tree)
{
   return MemPool_PtrToHandle(&tree->mp, tree->_tree);
}

int
RBT_GetSize(const Rbtree *tree)
{
   return tree->_tree->size;
}

RbtFreeValFn
RBT_SetFreeValFn(Rbtree *tree, RbtFreeValFn fn)
{
   return MemPool_SetRecordFreeValFn(tree, fn);
}

RbtMpFreeValFn
RBT_SetMpFreeValFn(Rbtree *tree, RbtMpFreeValFn fn)
{
   return MemPool_SetRecordMpFreeValFn(tree, fn);
}

RbtNode *
RBT_Insert(Rbtree *tree, const char *key, uint32_t val)
{
   // NULL is stopped here because the descent would read the key before MakeKey could refuse it.
   return key != NULL ? StrTree::Insert(tree, key, val) : NULL;
}

RbtNode *
RBT_InsertUnique(Rbtree *tree, const char *key, uint32_t val, Bool *found)
{
   *found = FALSE;
   return key != NULL ? StrTree::InsertUnique(tree, key, val, found) : NULL;
}

RbtNode *
RBT_FindSlot(const Rbtree *tree, const char *key, RbtSlot *slot)
{
   // On a match *slot is left unwritten, so use it only after a NULL result.
   return StrTree::FindSlot(tree, key, slot);
}

RbtNode *
RBT_FindSlotAfter(const Rbtree *tree, RbtNode *hint, const char *key, RbtSlot *slot)
{
   return StrTree::FindSlotAfter(tree, hint, key, slot);
}

void
RBT_SlotAfter(const Rbtree *tree, RbtNode *node, RbtSlot *slot)
{
   StrTree::SlotAfter(tree, node, slot);
}

size_t
RBT_NodeBlockSize(const char *key)
{
   // "abc" gives 24 + 3 + 1 = 28; a NULL key gives 0.
   return StrTree::NodeBlockSize(key);
}

RbtNode *
RBT_InsertAtSlotInBlock(Rbtree *tree, const char *key, uint32_t val, const RbtSlot *slot,
                        void *block, size_t size)
{
   // The key copy's length is size minus the node's 24 bytes, so size must come from this same
   // key.
   return StrTree::InsertAtSlotInBlock(tree, key, val, slot, block, size);
}

RbtNode *
RBT_InsertAtSlot(Rbtree *tree, const char *key, uint32_t val, const RbtSlot *slot)
{
   return key != NULL ? StrTree::InsertAtSlot(tree, key, val, slot) : NULL;
}

void
RBT_Remove(Rbtree *tree, RbtNode *node)
{
   StrTree::Remove(tree, node);
}

void
RBT_RemoveRange(Rbtree *tree, RbtNode *first, RbtNode *last)
{
   // Each successor is fetched before its predecessor goes. If last does not follow first, removal
   // runs to the end.
   StrTree::RemoveRange(tree, first, last);
}

void
RBT_Clear(Rbtree *tree)
{
   // Root and size are reset before any value is released; data and sentinel remain for reuse.
   StrTree::Clear(tree);
}

RbtNode *
RBT_Find(const Rbtree *tree, const char *key)
{
   return StrTree::Find(tree, key);
}

RbtNode *
RBT_LowerBound(const Rbtree *tree, const char *key)
{
   return StrTree::LowerBound(tree, key);
}

RbtNode *
RBT_UpperBound(const Rbtree *tree, const char *key)
{
   // With keys a, b, b, c, the bound for b is c, reached by stepping over the duplicates one by
   // one.
   return StrTree::UpperBound(tree, key);
}

RbtNode *
RBT_First(const Rbtree *tree)
{
   return StrTree::First(tree);
}

RbtNode *
RBT_Next(const Rbtree *tree, RbtNode *node)
{
   return StrTree::Next(tree, node);
}

RbtNode *
RBT_Prev(const Rbtree *tree, RbtNode *node)
{
   return StrTree::Prev(tree, node);
}

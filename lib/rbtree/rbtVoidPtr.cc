/*
 * The pointer instance of the generic red-black tree (web flavour only).
 */
#include "rbtree/rbtVoidPtr.h"

#ifdef QARSEN_WEB

#include "rbtree/rbtreeGeneric.h"

namespace {

/* Keys compare as whole machine words: 32 bits would make distinct pointers equal. */
struct VoidPtrKeyPolicy {
   // An unsigned type of pointer width gives one total order over all keys, including those with
   // the top bit set.
   typedef uintptr_t Key;
   static constexpr bool kInlineKeys = true;

   static size_t InlineSize(Key) { return sizeof(RbtVoidPtrCell); }
   // val is zeroed so that the cell holds a defined value until RbtVoidPtr_Insert stores the real
   // one.
   static void StoreInline(char *dst, Key key, size_t)
   {
      RbtVoidPtrCell *cell = (RbtVoidPtrCell *)dst;
      cell->key = key;
      cell->val = 0;
   }
   static Bool MakeKey(MemPool *, Key, MemHandle *) { return FALSE; }   /* always inline */
   static void FreeKey(MemPool *, MemHandle) {}
   // nodeKeyH is an offset from the pool's heap base. The result comes from comparisons, since the
   // difference of two words need not fit an int: 0x100000000 minus 0 would be cut to 0 and read
   // as equal.
   static int Cmp(const MemPool *mp, Key key, MemHandle nodeKeyH)
   {
      uintptr_t k = (uintptr_t)((const RbtVoidPtrCell *)((const char *)mp->heap + nodeKeyH))->key;
      return key < k ? -1 : key > k ? 1 : 0;
   }
   // Whole words are compared in one step, so there is no partial match to carry on from and the
   // last argument is ignored.
   static int CmpFrom(const MemPool *mp, Key key, MemHandle nodeKeyH, size_t *)
   {
      return Cmp(mp, key, nodeKeyH);
   }
};

typedef RbtGeneric<VoidPtrKeyPolicy> Ptr;

RbtVoidPtrCell *
CellOf(const RbtVoidPtr *tree, const RbtVoidPtrNode *node)
{
   return MEMPOOL_H2P(&tree->rbt.mp, RbtVoidPtrCell, node->keyH);
}

/* The generic tree's release hook: the node's val is its cell's handle. */
void
VoidPtrRelease(MemPool *pool, uint32_t cellH)
{
   /* pool is the record's first field */
   RbtReleaseEmbeddingVal((RbtVoidPtr *)pool,
                          (void *)(uintptr_t)MEMPOOL_H2P(pool, RbtVoidPtrCell, cellH)->val);
}

}  // namespace


// mp lives in this stack frame, so the finished tree cannot keep a pointer to it.
RbtVoidPtr *
RbtVoidPtr_AllocTree(void)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   return RbtVoidPtr_AllocTreeEx(&mp);
}


RbtVoidPtr *
RbtVoidPtr_AllocTreeEx(MemPool *mp)
{
   return RbtAllocEmbeddingRecord(mp, RbtVoidPtr_CreateTreeData);
}


Bool
RbtVoidPtr_CreateTreeData(RbtVoidPtr *tree)
{
   // The inner tree's val is a cell handle, not the caller's pointer, so a plain release function
   // there would be given the wrong thing. The hook translates the handle first; the caller's own
   // functions sit in the outer record.
   tree->rbt.freeValFn = NULL;
   tree->rbt.mpFreeValFn = VoidPtrRelease;
   return Ptr::CreateTreeData(&tree->rbt);
}


void
RbtVoidPtr_FreeTree(RbtVoidPtr *tree)
{
   if (tree != NULL) {
      Ptr::FreeTree(&tree->rbt);
   }
}


int
RbtVoidPtr_GetSize(const RbtVoidPtr *tree)
{
   return RBT_GetSize(&tree->rbt);
}


RbtVoidPtrFreeValFn
RbtVoidPtr_SetFreeValFn(RbtVoidPtr *tree, RbtVoidPtrFreeValFn fn)
{
   return MemPool_SetRecordFreeValFn(tree, fn);
}


RbtVoidPtrMpFreeValFn
RbtVoidPtr_SetMpFreeValFn(RbtVoidPtr *tree, RbtVoidPtrMpFreeValFn fn)
{
   return MemPool_SetRecordMpFreeValFn(tree, fn);
}


RbtVoidPtrNode *
RbtVoidPtr_Insert(RbtVoidPtr *tree, RbtVoidPtrKey key, void *val)
{
   // The node goes in with val 0 and is completed below; on NULL there is no cell to fill.
   RbtVoidPtrNode *node = Ptr::Insert(&tree->rbt, (uintptr_t)key, 0);
   if (node != NULL) {
      // VoidPtrRelease receives this field and finds the cell through it, so it must stay equal to
      // keyH.
      node->val = node->keyH;
      CellOf(tree, node)->val = (uint64_t)(uintptr_t)val;
   }
   return node;
}

void RbtVoidPtr_Remove(RbtVoidPtr *tree, RbtVoidPtrNode *node) { Ptr::Remove(&tree->rbt, node); }
void RbtVoidPtr_RemoveRange(RbtVoidPtr *tree, RbtVoidPtrNode *first, RbtVoidPtrNode *end) { Ptr::RemoveRange(&tree->rbt, first, end); }
void RbtVoidPtr_Clear(RbtVoidPtr *tree) { Ptr::Clear(&tree->rbt); }
// The lookups turn the pointer into the same integer form that Insert stores, so both sides
// compare alike.
RbtVoidPtrNode *RbtVoidPtr_Find(const RbtVoidPtr *tree, RbtVoidPtrKey key) { return Ptr::Find(&tree->rbt, (uintptr_t)key); }
RbtVoidPtrNode *RbtVoidPtr_LowerBound(const RbtVoidPtr *tree, RbtVoidPtrKey key) { return Ptr::LowerBound(&tree->rbt, (uintptr_t)key); }
RbtVoidPtrNode *RbtVoidPtr_UpperBound(const RbtVoidPtr *tree, RbtVoidPtrKey key) { return Ptr::UpperBound(&tree->rbt, (uintptr_t)key); }
RbtVoidPtrNode *RbtVoidPtr_First(const RbtVoidPtr *tree) { return Ptr::First(&tree->rbt); }
RbtVoidPtrNode *RbtVoidPtr_Next(const RbtVoidPtr *tree, RbtVoidPtrNode *node) { return Ptr::Next(&tree->rbt, node); }
RbtVoidPtrNode *RbtVoidPtr_Prev(const RbtVoidPtr *tree, RbtVoidPtrNode *node) { return Ptr::Prev(&tree->rbt, node); }


RbtVoidPtrKey
RbtVoidPtr_GetKey(const RbtVoidPtr *tree, const RbtVoidPtrNode *node)
{
   return (RbtVoidPtrKey)(uintptr_t)CellOf(tree, node)->key;
}


void *
RbtVoidPtr_GetVal(const RbtVoidPtr *tree, const RbtVoidPtrNode *node)
{
   // node->val would give the cell's handle; the caller's pointer is in the cell.
   return (void *)(uintptr_t)CellOf(tree, node)->val;
}


void
RbtVoidPtr_SetVal(RbtVoidPtr *tree, RbtVoidPtrNode *node, void *val)
{
   // Only the cell changes: writing the pointer to node->val would cut it to 32 bits and lose the
   // handle that the release hook needs.
   CellOf(tree, node)->val = (uint64_t)(uintptr_t)val;
}

#endif

/*
 * Path-prefix and integer instances of the generic red-black tree.
 */
#include <string.h>

#include "misc/panic.h"
#include "rbtree/rbtreeGeneric.h"
#include "tarn/rbtpfp.h"

// Instantiates the generic red-black tree twice, for path strings under a prefix order and for
// integers, and wraps each instance in plain functions. A key policy tells the tree how to store,
// free and compare its keys. Path nodes carry their 32-bit value directly, while integer nodes
// carry the handle of a pool cell, so inserting allocates a cell and releasing a value frees it.
// The comparison below decides which paths the first tree treats as equal.
int
RbtPFPCmp(const char *str1, const char *str2)
{
   size_t i = 0;
   // The end of str2 stops the loop too, because str1[i] is not the terminator there and so
   // differs.
   while (str1[i] != '\0' && str1[i] == str2[i]) {
      i++;
   }
   // As signed values, bytes from 0x80 up sort before ASCII; stored keys and searches must agree
   // on this.
   signed char c1 = (signed char)str1[i];
   signed char c2 = (signed char)str2[i];
   if (c1 == c2) {
      return 0;
   }
   // Both strings agree before i, so looking at str1 alone is enough. "/a/" against "/a/b" stops
   // at i = 3 after a "/" and is equal; "/a" against "/a/b" stops at i = 2 after "a" and is less.
   if ((c1 == '\0' || c2 == '\0') && i > 0 && str1[i - 1] == '/') {
      return 0;
   }
   return c1 - c2;
}

namespace {

// Keys are copied with their terminator, so the caller's string need not outlive the insertion.
struct PfpKeyPolicy {
   typedef const char *Key;
   static constexpr bool kInlineKeys = true;

   // A NULL key needs no bytes here, and MakeKey refuses it.
   static size_t InlineSize(Key key) { return key != NULL ? strlen(key) + 1 : 0; }
   static void StoreInline(char *dst, Key key, size_t size) { memcpy(dst, key, size); }

   static Bool MakeKey(MemPool *mp, Key key, MemHandle *keyH)
   {
      if (key == NULL) {
         return FALSE;
      }
      size_t n = strlen(key) + 1;
      char *copy = (char *)mp->Malloc(mp, n);
      if (copy == NULL) {
         return FALSE;
      }
      memcpy(copy, key, n);
      *keyH = MemPool_PtrToHandle(mp, copy);
      return TRUE;
   }
   static void FreeKey(MemPool *mp, MemHandle keyH)
   {
      mp->Free(mp, MemPool_HandleToPtr(mp, keyH));
   }
   static int Cmp(const MemPool *mp, Key key, MemHandle nodeKeyH)
   {
      return RbtPFPCmp(key, (const char *)MemPool_HandleToPtr(mp, nodeKeyH));
   }
   // Compares from the first character each time and leaves the last argument untouched.
   static int CmpFrom(const MemPool *mp, Key key, MemHandle nodeKeyH, size_t *)
   {
      return Cmp(mp, key, nodeKeyH);
   }
};

// The key sits in the handle field itself, so nothing is allocated and FreeKey has nothing to
// release.
struct Int32KeyPolicy {
   typedef int32_t Key;
   static constexpr bool kInlineKeys = false;

   static size_t InlineSize(Key) { return 0; }
   static void StoreInline(char *, Key, size_t) {}

   static Bool MakeKey(MemPool *, Key key, MemHandle *keyH)
   {
      *keyH = (MemHandle)key;
      return TRUE;
   }
   static void FreeKey(MemPool *, MemHandle) {}
   static int Cmp(const MemPool *, Key key, MemHandle nodeKeyH)
   {
      /*
       * Signed order over the whole range: the sign of a wrapped difference
       * is no total order for keys 2^31 or more apart, and the descents
       * would then miss stored keys.
       */
      int32_t k = (int32_t)nodeKeyH;
      // For key -2147483648 against 1, a 32-bit difference would wrap to 2147483647 and make the
      // smaller key look greater.
      return key < k ? -1 : key > k ? 1 : 0;
   }
   static int CmpFrom(const MemPool *mp, Key key, MemHandle nodeKeyH, size_t *)
   {
      return Cmp(mp, key, nodeKeyH);
   }
};

typedef RbtGeneric<PfpKeyPolicy> Pfp;
typedef RbtGeneric<Int32KeyPolicy> Int;

}  // namespace


RbtPFP *
RBTPFP_AllocTree(void)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   return Pfp::AllocTreeEx(&mp);
}

RbtPFP *RBTPFP_AllocTreeEx(MemPool *mp) { return Pfp::AllocTreeEx(mp); }
Bool RBTPFP_CreateTreeData(RbtPFP *tree) { return Pfp::CreateTreeData(tree); }
void RBTPFP_FreeTree(RbtPFP *tree) { Pfp::FreeTree(tree); }
// The size and the free functions do not depend on the key type, so these go to the plain RBT_
// calls and not through the policy.
int RBTPFP_GetSize(const RbtPFP *tree) { return RBT_GetSize(tree); }
RbtFreeValFn RBTPFP_SetFreeValFn(RbtPFP *tree, RbtFreeValFn fn) { return RBT_SetFreeValFn(tree, fn); }
RbtMpFreeValFn RBTPFP_SetMpFreeValFn(RbtPFP *tree, RbtMpFreeValFn fn) { return RBT_SetMpFreeValFn(tree, fn); }
RbtPFPNode *RBTPFP_Insert(RbtPFP *tree, const char *key, uint32_t val) { return Pfp::Insert(tree, key, val); }
void RBTPFP_Remove(RbtPFP *tree, RbtPFPNode *node) { Pfp::Remove(tree, node); }
void RBTPFP_RemoveRange(RbtPFP *tree, RbtPFPNode *first, RbtPFPNode *last) { Pfp::RemoveRange(tree, first, last); }
void RBTPFP_Clear(RbtPFP *tree) { Pfp::Clear(tree); }
// The comparison dereferences the key, so NULL is answered before the search.
RbtPFPNode *RBTPFP_Find(const RbtPFP *tree, const char *key) { return key != NULL ? Pfp::Find(tree, key) : NULL; }
RbtPFPNode *RBTPFP_LowerBound(const RbtPFP *tree, const char *key) { return Pfp::LowerBound(tree, key); }
RbtPFPNode *RBTPFP_UpperBound(const RbtPFP *tree, const char *key) { return Pfp::UpperBound(tree, key); }
RbtPFPNode *RBTPFP_First(const RbtPFP *tree) { return Pfp::First(tree); }
RbtPFPNode *RBTPFP_Next(const RbtPFP *tree, RbtPFPNode *node) { return Pfp::Next(tree, node); }
RbtPFPNode *RBTPFP_Prev(const RbtPFP *tree, RbtPFPNode *node) { return Pfp::Prev(tree, node); }


RbtPFPNode *
TarnFindPrefixPath(const RbtPFP *tree, const char *path)
{
   if (tree == NULL || tree->_tree == NULL || path == NULL) {
      return NULL;
   }
   RbtPFPNode *node = Pfp::Find(tree, path);
   // The order is symmetric, so the search may also hit a key below path. Looking for "/a/" can
   // find "/a/b/", whose length 5 exceeds 3 and is rejected; looking for "/a/b/" finds "/a/",
   // which covers it.
   if (node == NULL || strlen(RBTPFP_GetKey(tree, node)) > strlen(path)) {
      return NULL;
   }
   return node;
}


/*
 * Integer tree.  The generic tree's values are 32-bit, so each node's value
 * is the handle of a pool cell holding the pointer-sized value; the
 * generic tree's pool free function releases the cell and hands the value
 * to the caller's free function.
 */
static void
Int32ReleaseCell(MemPool *pool, uint32_t cellH)
{
   uintptr_t *cell = MEMPOOL_H2P(pool, uintptr_t, cellH);
   // The value is read out before its cell is freed, and the caller's function sees it only
   // afterwards.
   uintptr_t val = *cell;
   pool->Free(pool, cell);
   RbtReleaseEmbeddingVal((RbtInt32 *)pool, val);   /* pool is the record's first field */
}


RbtInt32 *
RbtInt32_AllocTree(void)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   return RbtInt32_AllocTreeEx(&mp);
}


RbtInt32 *
RbtInt32_AllocTreeEx(MemPool *mp)
{
   return RbtAllocEmbeddingRecord(mp, RbtInt32_CreateTreeData);
}


Bool
RbtInt32_CreateTreeData(RbtInt32 *tree)
{
   tree->rbt.freeValFn = NULL;
   // This slot belongs to the cell release; a caller's free function goes in the record's own
   // fields, or the cells would leak.
   tree->rbt.mpFreeValFn = Int32ReleaseCell;
   return Int::CreateTreeData(&tree->rbt);
}


void
RbtInt32_FreeTree(RbtInt32 *tree)
{
   if (tree != NULL) {
      Int::FreeTree(&tree->rbt);
   }
}


int
RbtInt32_GetSize(const RbtInt32 *tree)
{
   return RBT_GetSize(&tree->rbt);
}


RbtInt32FreeValFn
RbtInt32_SetFreeValFn(RbtInt32 *tree, RbtInt32FreeValFn fn)
{
   return MemPool_SetRecordFreeValFn(tree, fn);
}


RbtInt32MpFreeValFn
RbtInt32_SetMpFreeValFn(RbtInt32 *tree, RbtInt32MpFreeValFn fn)
{
   return MemPool_SetRecordMpFreeValFn(tree, fn);
}


RbtInt32Node *
RbtInt32_Insert(RbtInt32 *tree, int32_t key, uintptr_t val)
{
   MemPool *mp = &tree->rbt.mp;
   uintptr_t *cell = (uintptr_t *)mp->Malloc(mp, sizeof *cell);
   if (cell == NULL) {
      return NULL;
   }
   *cell = val;
   // The node gets the cell's handle, not the value, since a node has room for only 32 bits.
   RbtInt32Node *node = Int::Insert(&tree->rbt, key, MemPool_PtrToHandle(mp, cell));
   if (node == NULL) {
      // Without a node nothing refers to the cell, so it is given back here.
      mp->Free(mp, cell);
   }
   return node;
}

void RbtInt32_Remove(RbtInt32 *tree, RbtInt32Node *node) { Int::Remove(&tree->rbt, node); }
void RbtInt32_RemoveRange(RbtInt32 *tree, RbtInt32Node *first, RbtInt32Node *last) { Int::RemoveRange(&tree->rbt, first, last); }
void RbtInt32_Clear(RbtInt32 *tree) { Int::Clear(&tree->rbt); }
RbtInt32Node *RbtInt32_Find(const RbtInt32 *tree, int32_t key) { return Int::Find(&tree->rbt, key); }
RbtInt32Node *RbtInt32_LowerBound(const RbtInt32 *tree, int32_t key) { return Int::LowerBound(&tree->rbt, key); }
RbtInt32Node *RbtInt32_UpperBound(const RbtInt32 *tree, int32_t key) { return Int::UpperBound(&tree->rbt, key); }
RbtInt32Node *RbtInt32_First(const RbtInt32 *tree) { return Int::First(&tree->rbt); }
RbtInt32Node *RbtInt32_Next(const RbtInt32 *tree, RbtInt32Node *node) { return Int::Next(&tree->rbt, node); }
RbtInt32Node *RbtInt32_Prev(const RbtInt32 *tree, RbtInt32Node *node) { return Int::Prev(&tree->rbt, node); }

int32_t
RbtInt32_GetKey(const RbtInt32Node *node)
{
   // Casting back restores negative keys, the reverse of the policy's MakeKey.
   return (int32_t)node->keyH;
}


uintptr_t
RbtInt32_GetVal(const RbtInt32 *tree, const RbtInt32Node *node)
{
   // The cell handle is resolved against this tree's pool, so node must belong to tree.
   return *MEMPOOL_H2P(&tree->rbt.mp, uintptr_t, node->val);
}


// Writes into the node's existing cell; nothing is allocated, so this cannot fail for lack of
// memory.
void
RbtInt32_SetVal(RbtInt32 *tree, RbtInt32Node *node, uintptr_t val)
{
   *MEMPOOL_H2P(&tree->rbt.mp, uintptr_t, node->val) = val;
}

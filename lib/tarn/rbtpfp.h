/*
 * The two red-black trees of the database besides the string tree:
 *
 *  - the path-prefix tree (RBTPFP_), keyed by Tarn paths under an order in
 *    which a path ending with "/" equals every path below it, so one search
 *    finds the cross reference or mount that covers a path.  The order is
 *    not transitive; callers keep no stored key a "/"-terminated prefix of
 *    another where they need unambiguous answers.  Values are 32-bit (pool
 *    handles), so the tree may sit in a shared database.
 *  - the integer tree (RbtInt32_), keyed by signed 32-bit integers in
 *    signed order.  Its values are pointer-sized, because the
 *    object table keeps process addresses in it; each value lives in a pool
 *    cell beside its node, so read and write it with the accessors.
 *
 * Both share the balancing of the string tree (rbtree/rbtreeGeneric.h).
 */
#ifndef QARSEN_TARN_RBTPFP_H
#define QARSEN_TARN_RBTPFP_H

#include <stdint.h>

#include "mempool/mempool.h"
#include "rbtree/rbtree.h"

typedef Rbtree RbtPFP;
typedef RbtNode RbtPFPNode;

RbtPFP *RBTPFP_AllocTree(void);
RbtPFP *RBTPFP_AllocTreeEx(MemPool *mp);
Bool RBTPFP_CreateTreeData(RbtPFP *tree);
void RBTPFP_FreeTree(RbtPFP *tree);
int RBTPFP_GetSize(const RbtPFP *tree);
RbtFreeValFn RBTPFP_SetFreeValFn(RbtPFP *tree, RbtFreeValFn fn);
RbtMpFreeValFn RBTPFP_SetMpFreeValFn(RbtPFP *tree, RbtMpFreeValFn fn);
RbtPFPNode *RBTPFP_Insert(RbtPFP *tree, const char *key, uint32_t val);
void RBTPFP_Remove(RbtPFP *tree, RbtPFPNode *node);
void RBTPFP_RemoveRange(RbtPFP *tree, RbtPFPNode *first, RbtPFPNode *last);
void RBTPFP_Clear(RbtPFP *tree);
RbtPFPNode *RBTPFP_Find(const RbtPFP *tree, const char *key);
RbtPFPNode *RBTPFP_LowerBound(const RbtPFP *tree, const char *key);
RbtPFPNode *RBTPFP_UpperBound(const RbtPFP *tree, const char *key);
RbtPFPNode *RBTPFP_First(const RbtPFP *tree);
RbtPFPNode *RBTPFP_Next(const RbtPFP *tree, RbtPFPNode *node);
RbtPFPNode *RBTPFP_Prev(const RbtPFP *tree, RbtPFPNode *node);

static inline const char *
RBTPFP_GetKey(const RbtPFP *tree, const RbtPFPNode *node)
{
   return RBT_GetKey(tree, node);
}

/* The path-prefix order: 0 when either is a "/"-terminated prefix of the other. */
int RbtPFPCmp(const char *str1, const char *str2);

/* The node whose key is path or a "/"-terminated prefix of it, or NULL. */
RbtPFPNode *TarnFindPrefixPath(const RbtPFP *tree, const char *path);


typedef void (*RbtInt32FreeValFn)(uintptr_t val);
typedef void (*RbtInt32MpFreeValFn)(MemPool *pool, uintptr_t val);

/* rbt comes first, so the record is also a MemPool. */
typedef struct RbtInt32 {
   Rbtree rbt;
   RbtInt32FreeValFn freeValFn;
   RbtInt32MpFreeValFn mpFreeValFn;
} RbtInt32;

/* keyH holds the key itself; val the handle of the value cell. */
typedef RbtNode RbtInt32Node;

RbtInt32 *RbtInt32_AllocTree(void);
RbtInt32 *RbtInt32_AllocTreeEx(MemPool *mp);
/* For a record built by the caller (pool copied, rbt._tree NULL). */
Bool RbtInt32_CreateTreeData(RbtInt32 *tree);
void RbtInt32_FreeTree(RbtInt32 *tree);
int RbtInt32_GetSize(const RbtInt32 *tree);
RbtInt32FreeValFn RbtInt32_SetFreeValFn(RbtInt32 *tree, RbtInt32FreeValFn fn);
RbtInt32MpFreeValFn RbtInt32_SetMpFreeValFn(RbtInt32 *tree, RbtInt32MpFreeValFn fn);
RbtInt32Node *RbtInt32_Insert(RbtInt32 *tree, int32_t key, uintptr_t val);
void RbtInt32_Remove(RbtInt32 *tree, RbtInt32Node *node);
void RbtInt32_RemoveRange(RbtInt32 *tree, RbtInt32Node *first, RbtInt32Node *last);
void RbtInt32_Clear(RbtInt32 *tree);
RbtInt32Node *RbtInt32_Find(const RbtInt32 *tree, int32_t key);
RbtInt32Node *RbtInt32_LowerBound(const RbtInt32 *tree, int32_t key);
RbtInt32Node *RbtInt32_UpperBound(const RbtInt32 *tree, int32_t key);
RbtInt32Node *RbtInt32_First(const RbtInt32 *tree);
RbtInt32Node *RbtInt32_Next(const RbtInt32 *tree, RbtInt32Node *node);
RbtInt32Node *RbtInt32_Prev(const RbtInt32 *tree, RbtInt32Node *node);

int32_t RbtInt32_GetKey(const RbtInt32Node *node);
uintptr_t RbtInt32_GetVal(const RbtInt32 *tree, const RbtInt32Node *node);
/* Overwrites the value; the old one is not released. */
void RbtInt32_SetVal(RbtInt32 *tree, RbtInt32Node *node, uintptr_t val);

#endif

/*
 * The red-black tree of rbtree.h, written once over a key policy and
 * instantiated per key type (string, path prefix, 32-bit integer).
 *
 * Classic red-black tree with one black sentinel per tree: a missing child or
 * parent is the sentinel's handle, never 0, and the root's parent is the
 * sentinel.  The sentinel's parent link is scratch space for deletion.
 * Equal keys go to the right of the stored ones, so they iterate in
 * insertion order.  Deletion relinks the successor node into the removed
 * node's place instead of copying key and value, so node addresses stay
 * valid until their own removal.
 *
 * A key policy KP supplies:
 *   typedef ... Key;                                     the caller's key
 *   static Bool MakeKey(MemPool *mp, Key key, MemHandle *keyH);
 *       the value stored in a node's keyH (a pool copy, or the key itself);
 *       FALSE for an unusable key or no memory, nothing left allocated
 *   static void FreeKey(MemPool *mp, MemHandle keyH);
 *   static size_t InlineSize(Key key);
 *   static void StoreInline(char *dst, Key key, size_t size);
 *       bytes of a copy kept right behind the node in the node's own block
 *       (0: none, MakeKey makes the key), and writing those size bytes
 *       there; a policy whose keyH is no handle sets kInlineKeys FALSE and
 *       never inlines
 *   static int Cmp(const MemPool *mp, Key key, MemHandle nodeKeyH);
 *       key against a stored key: negative, 0 or positive
 *   static int CmpFrom(const MemPool *mp, Key key, MemHandle nodeKeyH, size_t *common);
 *       Cmp for keys equal in their first *common bytes (a count the policy
 *       gave before), setting *common to what it learnt; a policy without
 *       prefixes leaves it alone
 *
 * Every function takes the tree record (an Rbtree, or a record type laid out
 * the same way) and works on its _tree data.
 */
#ifndef QARSEN_RBTREE_RBTREEGENERIC_H
#define QARSEN_RBTREE_RBTREEGENERIC_H

#include <string.h>

#include "misc/asan.h"
#include "misc/panic.h"
#include "mempool/mempool.h"
#include "rbtree/rbtree.h"

template <class KP>
class RbtGeneric {
public:
   typedef typename KP::Key Key;

   static Rbtree *AllocTreeEx(MemPool *mp)
   {
      Rbtree *tree = (Rbtree *)mp->Calloc(mp, 1, sizeof *tree);
      if (tree == NULL) {
         return NULL;
      }
      MemPool_InitRecord(tree, mp, TRUE);
      tree->_tree = NULL;
      if (!CreateTreeData(tree)) {
         mp->Free(mp, tree);
         return NULL;
      }
      return tree;
   }

   static Bool CreateTreeData(Rbtree *tree)
   {
      ASSERT(tree->_tree == NULL);
      MemPool *mp = &tree->mp;
      _Rbtree *data = (_Rbtree *)mp->Calloc(mp, 1, sizeof *data);
      if (data == NULL) {
         return FALSE;
      }
      RbtNode *nil = (RbtNode *)mp->Calloc(mp, 1, sizeof *nil);
      if (nil == NULL) {
         mp->Free(mp, data);
         return FALSE;
      }
      MemHandle nilH = MemPool_PtrToHandle(mp, nil);
      nil->parentH = nil->leftH = nil->rightH = nilH;
      nil->color = RBT_BLACK;
      data->rootH = nilH;
      data->nilH = nilH;
      data->size = 0;
      tree->_tree = data;
      return TRUE;
   }

   static void FreeTree(Rbtree *tree)
   {
      if (tree == NULL) {
         return;
      }
      if (tree->_tree != NULL) {
         Clear(tree);
         MemPool *mp = &tree->mp;
         mp->Free(mp, MemPool_HandleToPtr(mp, tree->_tree->nilH));
         mp->Free(mp, tree->_tree);
         tree->_tree = NULL;
      }
      MemPool_FreeRecord(tree);
   }

   static RbtNode *Insert(Rbtree *tree, Key key, uint32_t val)
   {
      MemHandle yH;
      int cmp = 0;
      {
         View v(tree);
         Bounds b;
         yH = v.nilH;
         MemHandle xH = v.d->rootH;
         while (xH != v.nilH) {
            RbtNode *x = v.N(xH);
            yH = xH;
            cmp = b.Cmp(tree, key, x->keyH);
            xH = cmp < 0 ? x->leftH : x->rightH;
         }
      }
      return Attach(tree, key, val, yH, cmp);
   }

   /*
    * Some node with key, or NULL with *slot set to where Insert would put
    * it: the parent's handle (the sentinel's for the root) and the side.
    */
   static RbtNode *FindSlot(const Rbtree *tree, Key key, RbtSlot *slot)
   {
      View v(tree);
      Bounds b;
      MemHandle yH = v.nilH;
      MemHandle xH = v.d->rootH;
      int cmp = 0;
      while (xH != v.nilH) {
         RbtNode *x = v.N(xH);
         cmp = b.Cmp(tree, key, x->keyH);
         if (cmp == 0) {
            return x;
         }
         yH = xH;
         xH = cmp < 0 ? x->leftH : x->rightH;
      }
      slot->parentH = yH;
      slot->cmp = cmp < 0 ? -1 : 1;
      slot->size = v.d->size;
      return NULL;
   }

   /*
    * FindSlot for a key that may come just after hint, a node of the tree:
    * when hint's key < key <= its successor's, two comparisons replace the
    * descent.  The slot is the one the descent would give, since a key
    * between two neighbours has one place: the first one's right child
    * when it has none, else the second one's left child.
    */
   static RbtNode *FindSlotAfter(const Rbtree *tree, RbtNode *hint, Key key, RbtSlot *slot)
   {
      if (hint == NULL) {
         return FindSlot(tree, key, slot);
      }
      View v(tree);
      int c = KP::Cmp(&tree->mp, key, hint->keyH);
      if (c == 0) {
         return hint;
      }
      if (c > 0) {
         MemHandle hH = v.H(hint);
         MemHandle sH = Succ(v, hH);
         int cs = sH == v.nilH ? -1 : KP::Cmp(&tree->mp, key, v.N(sH)->keyH);
         if (cs == 0) {
            return v.N(sH);
         }
         if (cs < 0) {
            SlotAfter(tree, hint, slot);
            return NULL;
         }
      }
      return FindSlot(tree, key, slot);
   }

   /*
    * The slot of a key the caller knows to sort after node and before its
    * successor, with no key of the tree between: FindSlotAfter's, without
    * a comparison.
    */
   static void SlotAfter(const Rbtree *tree, RbtNode *node, RbtSlot *slot)
   {
      View v(tree);
      if (node->rightH == v.nilH) {
         slot->parentH = v.H(node);
         slot->cmp = 1;
      } else {
         slot->parentH = Min(v, node->rightH);
         slot->cmp = -1;
      }
      slot->size = v.d->size;
   }

   /*
    * Insert at a slot FindSlot gave for key.  A slot from before an
    * insertion (the size differs) falls back to a fresh descent.
    */
   static RbtNode *InsertAtSlot(Rbtree *tree, Key key, uint32_t val, const RbtSlot *slot)
   {
      if (slot->size != tree->_tree->size) {
         return Insert(tree, key, val);
      }
      return Attach(tree, key, val, slot->parentH, slot->cmp);
   }

   /*
    * Bytes of the one block a node for key takes (its key inline), or 0
    * where the policy keeps keys apart.
    */
   static size_t NodeBlockSize(Key key)
   {
      size_t inlineSize = KP::kInlineKeys ? KP::InlineSize(key) : 0;
      return inlineSize > 0 ? sizeof(RbtNode) + inlineSize : 0;
   }

   /* InsertAtSlot into a block of size NodeBlockSize(key) the caller took from the pool. */
   static RbtNode *InsertAtSlotInBlock(Rbtree *tree, Key key, uint32_t val, const RbtSlot *slot,
                                       void *block, size_t size)
   {
      ASSERT(slot->size == tree->_tree->size && size > sizeof(RbtNode));
      return Attach(tree, key, val, slot->parentH, slot->cmp, block, size);
   }

   /*
    * The node with key, or a new one holding val: one descent for both.
    * *found tells which; NULL (nothing changed) when no memory.
    */
   static RbtNode *InsertUnique(Rbtree *tree, Key key, uint32_t val, Bool *found)
   {
      RbtSlot slot;
      RbtNode *x = FindSlot(tree, key, &slot);
      *found = x != NULL;
      return x != NULL ? x : Attach(tree, key, val, slot.parentH, slot.cmp);
   }

   /*
    * A new node (key, val) as the cmp side's child of yH (nil: the root);
    * NULL for no memory.  A key copy goes in the node's own block where
    * the policy allows: one allocation, and a descent finds the key in
    * the cache line of its node.
    */
   static RbtNode *Attach(Rbtree *tree, Key key, uint32_t val, MemHandle yH, int cmp,
                          void *block = NULL, size_t blockSize = 0)
   {
      MemPool *mp = &tree->mp;
      MemHandle keyH;
      RbtNode *z;
      size_t inlineSize = block != NULL ? blockSize - sizeof *z
                          : KP::kInlineKeys ? KP::InlineSize(key) : 0;
      if (inlineSize > 0) {
         z = (RbtNode *)(block != NULL ? block : mp->Malloc(mp, sizeof *z + inlineSize));
         if (z == NULL) {
            return NULL;
         }
         KP::StoreInline((char *)(z + 1), key, inlineSize);
         keyH = MemPool_PtrToHandle(mp, z + 1);
      } else {
         if (!KP::MakeKey(mp, key, &keyH)) {
            return NULL;
         }
         z = (RbtNode *)mp->Malloc(mp, sizeof *z);
         if (z == NULL) {
            KP::FreeKey(mp, keyH);
            return NULL;
         }
      }
      View v(tree);
      MemHandle zH = v.H(z);
      z->parentH = yH;
      z->leftH = z->rightH = v.nilH;
      z->color = RBT_RED;
      z->keyH = keyH;
      z->val = val;
      if (yH == v.nilH) {
         v.d->rootH = zH;
      } else if (cmp < 0) {
         v.N(yH)->leftH = zH;
      } else {
         v.N(yH)->rightH = zH;
      }
      InsertFixup(v, zH);
      v.d->size++;
      return z;
   }

   static void Remove(Rbtree *tree, RbtNode *z)
   {
      MemPool_ReleaseRecordVal(tree, z->val);
      View v(tree);
      MemHandle zH = v.H(z);
      MemHandle yH = (z->leftH == v.nilH || z->rightH == v.nilH) ? zH : Succ(v, zH);
      RbtNode *y = v.N(yH);
      MemHandle xH = y->leftH != v.nilH ? y->leftH : y->rightH;
      RbtNode *x = v.N(xH);

      x->parentH = y->parentH;
      if (y->parentH == v.nilH) {
         v.d->rootH = xH;
      } else if (v.N(y->parentH)->leftH == yH) {
         v.N(y->parentH)->leftH = xH;
      } else {
         v.N(y->parentH)->rightH = xH;
      }
      if (y->color == RBT_BLACK) {
         DeleteFixup(v, xH);
      }
      if (yH != zH) {
         y->parentH = z->parentH;
         if (z->parentH == v.nilH) {
            v.d->rootH = yH;
         } else if (v.N(z->parentH)->leftH == zH) {
            v.N(z->parentH)->leftH = yH;
         } else {
            v.N(z->parentH)->rightH = yH;
         }
         y->leftH = z->leftH;
         y->rightH = z->rightH;
         y->color = z->color;
         v.N(z->leftH)->parentH = yH;
         v.N(z->rightH)->parentH = yH;
      }
      FreeNode(v, &tree->mp, z);
      v.d->size--;
   }

   static void RemoveRange(Rbtree *tree, RbtNode *first, RbtNode *last)
   {
      RbtNode *n = first;
      while (n != NULL && n != last) {
         RbtNode *m = Next(tree, n);
         Remove(tree, n);
         n = m;
      }
   }

   /*
    * Every node goes, values released in key order.  No rebalancing: the
    * tree is emptied first, then each leftmost node is rotated to the top
    * and freed, which visits the nodes in order without a stack.
    */
   static void Clear(Rbtree *tree)
   {
      View v(tree);
      MemPool *mp = &tree->mp;
      MemHandle xH = v.d->rootH;
      v.d->rootH = v.nilH;
      v.d->size = 0;
      while (xH != v.nilH) {
         RbtNode *x = v.N(xH);
         if (x->leftH != v.nilH) {
            MemHandle lH = x->leftH;
            RbtNode *l = v.N(lH);
            x->leftH = l->rightH;
            l->rightH = xH;
            xH = lH;
            continue;
         }
         MemHandle next = x->rightH;
         MemPool_ReleaseRecordVal(tree, x->val);
         FreeNode(v, mp, x);
         xH = next;
      }
      RbtNode *nil = v.N(v.nilH);
      nil->parentH = nil->leftH = nil->rightH = v.nilH;
   }

   static RbtNode *Find(const Rbtree *tree, Key key)
   {
      View v(tree);
      Bounds b;
      MemHandle nH = v.d->rootH;
      while (nH != v.nilH) {
         RbtNode *n = v.N(nH);
         int cmp = b.Cmp(tree, key, n->keyH);
         if (cmp == 0) {
            return n;
         }
         nH = cmp < 0 ? n->leftH : n->rightH;
      }
      return NULL;
   }

   static RbtNode *LowerBound(const Rbtree *tree, Key key)
   {
      View v(tree);
      if (v.d->size == 0) {
         return NULL;
      }
      MemHandle nH;
      RbtNode *above = Descend(v, tree, key, &nH);
      if (nH == v.nilH) {
         return above;
      }
      for (;;) {
         MemHandle pH = Pred(v, nH);
         if (pH == v.nilH || KP::Cmp(&tree->mp, key, v.N(pH)->keyH) != 0) {
            return v.N(nH);
         }
         nH = pH;
      }
   }

   static RbtNode *UpperBound(const Rbtree *tree, Key key)
   {
      View v(tree);
      if (v.d->size == 0) {
         return NULL;
      }
      MemHandle sH;
      RbtNode *above = Descend(v, tree, key, &sH);
      if (sH == v.nilH) {
         return above;
      }
      do {
         sH = Succ(v, sH);
      } while (sH != v.nilH && KP::Cmp(&tree->mp, key, v.N(sH)->keyH) == 0);
      return v.NodeOrNull(sH);
   }

   static RbtNode *First(const Rbtree *tree)
   {
      View v(tree);
      if (v.d->size == 0) {
         return NULL;
      }
      return v.N(Min(v, v.d->rootH));
   }

   static RbtNode *Last(const Rbtree *tree)
   {
      View v(tree);
      if (v.d->size == 0) {
         return NULL;
      }
      return v.N(Max(v, v.d->rootH));
   }

   static RbtNode *Next(const Rbtree *tree, RbtNode *node)
   {
      View v(tree);
      return v.NodeOrNull(Succ(v, v.H(node)));
   }

   static RbtNode *Prev(const Rbtree *tree, RbtNode *node)
   {
      if (node == NULL) {
         return Last(tree);
      }
      View v(tree);
      return v.NodeOrNull(Pred(v, v.H(node)));
   }

private:
   /*
    * Key bytes a descent may skip.  Every node below the current one lies
    * between the last nodes the descent passed on either side, so it shares
    * with key at least the shorter of their common prefixes with key.
    */
   struct Bounds {
      size_t lo = 0;   /* common prefix with the nearest node below key */
      size_t hi = 0;   /* with the nearest node above key */
      int Cmp(const Rbtree *tree, Key key, MemHandle nodeKeyH)
      {
         size_t m = lo < hi ? lo : hi;
         int c = KP::CmpFrom(&tree->mp, key, nodeKeyH, &m);
         if (c < 0) {
            hi = m;
         } else {
            lo = m;
         }
         return c;
      }
   };

   /* Handle arithmetic of one tree, with the data and sentinel at hand. */
   struct View {
      char *base;
      _Rbtree *d;
      MemHandle nilH;

      explicit View(const Rbtree *tree)
         : base((char *)tree->mp.heap), d(tree->_tree), nilH(tree->_tree->nilH) {}
      RbtNode *N(MemHandle h) const { return (RbtNode *)(base + h); }
      MemHandle H(const RbtNode *n) const { return (MemHandle)((const char *)n - base); }
      RbtNode *NodeOrNull(MemHandle h) const { return h == nilH ? NULL : N(h); }
   };

   /* Frees a node and its key; a key kept behind the node goes with its block. */
   static void FreeNode(const View &v, MemPool *mp, RbtNode *n)
   {
      if (!KP::kInlineKeys || n->keyH != v.H(n) + (MemHandle)sizeof *n) {
         KP::FreeKey(mp, n->keyH);
      }
      mp->Free(mp, n);
   }

   static MemHandle Min(const View &v, MemHandle h)
   {
      for (MemHandle l; (l = v.N(h)->leftH) != v.nilH; h = l) {
      }
      return h;
   }

   static MemHandle Max(const View &v, MemHandle h)
   {
      for (MemHandle r; (r = v.N(h)->rightH) != v.nilH; h = r) {
      }
      return h;
   }

   static MemHandle Succ(const View &v, MemHandle xH)
   {
      RbtNode *x = v.N(xH);
      if (x->rightH != v.nilH) {
         return Min(v, x->rightH);
      }
      MemHandle pH = x->parentH;
      while (pH != v.nilH && v.N(pH)->rightH == xH) {
         xH = pH;
         pH = v.N(pH)->parentH;
      }
      return pH;
   }

   static MemHandle Pred(const View &v, MemHandle xH)
   {
      RbtNode *x = v.N(xH);
      if (x->leftH != v.nilH) {
         return Max(v, x->leftH);
      }
      MemHandle pH = x->parentH;
      while (pH != v.nilH && v.N(pH)->leftH == xH) {
         xH = pH;
         pH = v.N(pH)->parentH;
      }
      return pH;
   }

   /*
    * The descent both bounds share: stops at a node equal to key (its handle
    * in *eqH) or, when none is met, gives the first node above key (NULL for
    * none) with *eqH the sentinel.
    */
   static RbtNode *Descend(const View &v, const Rbtree *tree, Key key, MemHandle *eqH)
   {
      Bounds b;
      MemHandle nH = v.d->rootH;
      for (;;) {
         RbtNode *n = v.N(nH);
         int cmp = b.Cmp(tree, key, n->keyH);
         if (cmp < 0) {
            if (n->leftH == v.nilH) {
               *eqH = v.nilH;
               return n;
            }
            nH = n->leftH;
         } else if (cmp > 0) {
            if (n->rightH == v.nilH) {
               *eqH = v.nilH;
               return v.NodeOrNull(Succ(v, nH));
            }
            nH = n->rightH;
         } else {
            *eqH = nH;
            return NULL;
         }
      }
   }

   /*
    * The rebalancing steps come in mirrored pairs; each is written once over
    * a side (near) and its opposite (far): near = leftH gives the textbook
    * left-hand case, near = rightH its mirror.
    */
   typedef MemHandle RbtNode::*Side;

   /* Rotates x towards near: its far child takes its place. */
   static void Rotate(const View &v, MemHandle xH, Side near, Side far)
   {
      RbtNode *x = v.N(xH);
      MemHandle yH = x->*far;
      RbtNode *y = v.N(yH);
      x->*far = y->*near;
      if (y->*near != v.nilH) {
         v.N(y->*near)->parentH = xH;
      }
      y->parentH = x->parentH;
      if (x->parentH == v.nilH) {
         v.d->rootH = yH;
      } else if (v.N(x->parentH)->*near == xH) {
         v.N(x->parentH)->*near = yH;
      } else {
         v.N(x->parentH)->*far = yH;
      }
      y->*near = xH;
      x->parentH = yH;
   }

   static void InsertFixup(const View &v, MemHandle zH)
   {
      while (zH != v.d->rootH && v.N(v.N(zH)->parentH)->color == RBT_RED) {
         MemHandle pH = v.N(zH)->parentH;
         MemHandle gH = v.N(pH)->parentH;
         Side near = pH == v.N(gH)->leftH ? &RbtNode::leftH : &RbtNode::rightH;
         Side far = near == &RbtNode::leftH ? &RbtNode::rightH : &RbtNode::leftH;
         RbtNode *u = v.N(v.N(gH)->*far);
         if (u->color == RBT_RED) {
            v.N(pH)->color = RBT_BLACK;
            u->color = RBT_BLACK;
            v.N(gH)->color = RBT_RED;
            zH = gH;
         } else {
            if (zH == v.N(pH)->*far) {
               zH = pH;
               Rotate(v, zH, near, far);
            }
            pH = v.N(zH)->parentH;
            gH = v.N(pH)->parentH;
            v.N(pH)->color = RBT_BLACK;
            v.N(gH)->color = RBT_RED;
            Rotate(v, gH, far, near);
         }
      }
      v.N(v.d->rootH)->color = RBT_BLACK;
   }

   static void DeleteFixup(const View &v, MemHandle xH)
   {
      while (xH != v.d->rootH && v.N(xH)->color == RBT_BLACK) {
         MemHandle pH = v.N(xH)->parentH;
         Side near = xH == v.N(pH)->leftH ? &RbtNode::leftH : &RbtNode::rightH;
         Side far = near == &RbtNode::leftH ? &RbtNode::rightH : &RbtNode::leftH;
         MemHandle wH = v.N(pH)->*far;
         if (v.N(wH)->color == RBT_RED) {
            v.N(wH)->color = RBT_BLACK;
            v.N(pH)->color = RBT_RED;
            Rotate(v, pH, near, far);
            wH = v.N(pH)->*far;
         }
         RbtNode *w = v.N(wH);
         if (v.N(w->*near)->color == RBT_BLACK && v.N(w->*far)->color == RBT_BLACK) {
            w->color = RBT_RED;
            xH = pH;
         } else {
            if (v.N(w->*far)->color == RBT_BLACK) {
               v.N(w->*near)->color = RBT_BLACK;
               w->color = RBT_RED;
               Rotate(v, wH, far, near);
               wH = v.N(pH)->*far;
               w = v.N(wH);
            }
            w->color = v.N(pH)->color;
            v.N(pH)->color = RBT_BLACK;
            v.N(w->*far)->color = RBT_BLACK;
            Rotate(v, pH, near, far);
            xH = v.d->rootH;
         }
      }
      v.N(xH)->color = RBT_BLACK;
   }
};

/*
 * Records that embed an Rbtree first and keep wider value hooks of their
 * own behind it (the integer and pointer trees): fields rbt, freeValFn,
 * mpFreeValFn.  createData makes the tree data and installs the generic
 * tree's release hook.
 */
template <class Rec>
Rec *
RbtAllocEmbeddingRecord(MemPool *mp, Bool (*createData)(Rec *))
{
   Rec *tree = (Rec *)mp->Calloc(mp, 1, sizeof *tree);
   if (tree == NULL) {
      return NULL;
   }
   MemPool_InitRecord(&tree->rbt, mp, TRUE);
   tree->rbt._tree = NULL;
   if (!createData(tree)) {
      mp->Free(mp, tree);
      return NULL;
   }
   return tree;
}

/* Hands a value of such a record to whichever of its own hooks is set. */
template <class Rec, class Val>
void
RbtReleaseEmbeddingVal(Rec *tree, Val val)
{
   if (tree->freeValFn != NULL) {
      tree->freeValFn(val);
   } else if (tree->mpFreeValFn != NULL) {
      tree->mpFreeValFn(&tree->rbt.mp, val);
   }
}

#if QARSEN_ASAN
#define RBT_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define RBT_NO_ASAN
#endif

/*
 * The first index from i on where the key a and the stored key b differ or
 * both end (they agree before i).  Eight bytes a step: b is a pool string,
 * 8-aligned in a block rounded up to 8 bytes, so an aligned word that
 * starts at or before its NUL lies in its block; a word of a is read only
 * when it stays inside one page, so no read can fault.  The bytes past a
 * NUL that such words cover never decide the result, but the address
 * sanitizer would see them, hence its exemption.
 */
RBT_NO_ASAN static inline size_t
RbtStringSame(const unsigned char *a, const unsigned char *b, size_t i)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
   const uint64_t ones = 0x0101010101010101ull;
   const uint64_t highs = 0x8080808080808080ull;
   for (;;) {
      if ((i & 7) != 0 || ((uintptr_t)(a + i) & 4095) > 4096 - 8) {
         if (a[i] != b[i] || a[i] == '\0') {
            return i;
         }
         i++;
         continue;
      }
      uint64_t wa, wb;
      memcpy(&wa, a + i, 8);
      memcpy(&wb, b + i, 8);
      /* Differing bytes, and a's NUL bytes (exact up to the first one). */
      uint64_t events = (wa ^ wb) | ((wa - ones) & ~wa & highs);
      if (events != 0) {
         return i + (size_t)(__builtin_ctzll(events) >> 3);
      }
      i += 8;
   }
#else
   while (a[i] == b[i] && a[i] != '\0') {
      i++;
   }
   return i;
#endif
}

/* Key policy of the string instance: a pool copy of the key, strcmp order. */
struct RbtStringKey {
   typedef const char *Key;
   static constexpr bool kInlineKeys = true;

   static size_t InlineSize(const char *key) { return key != NULL ? strlen(key) + 1 : 0; }
   static void StoreInline(char *dst, const char *key, size_t size) { memcpy(dst, key, size); }

   static Bool MakeKey(MemPool *mp, const char *key, MemHandle *keyH)
   {
      if (key == NULL) {
         return FALSE;
      }
      char *copy = MemPool_StrDup(mp, key);
      if (copy == NULL) {
         return FALSE;
      }
      *keyH = MemPool_PtrToHandle(mp, copy);
      return TRUE;
   }

   static void FreeKey(MemPool *mp, MemHandle keyH)
   {
      mp->Free(mp, MemPool_HandleToPtr(mp, keyH));
   }

   static int Cmp(const MemPool *mp, const char *key, MemHandle nodeKeyH)
   {
      return strcmp(key, (const char *)mp->heap + nodeKeyH);
   }

   /*
    * Cmp for keys known to share their first *common bytes; *common becomes
    * the full common prefix.  Paths share long prefixes (tens of bytes for
    * schema paths), so the compare runs eight bytes a step.
    */
   static int CmpFrom(const MemPool *mp, const char *key, MemHandle nodeKeyH, size_t *common)
   {
      const unsigned char *a = (const unsigned char *)key;
      const unsigned char *b = (const unsigned char *)mp->heap + nodeKeyH;
      size_t i = RbtStringSame(a, b, *common);
      *common = i;
      return (int)a[i] - (int)b[i];
   }
};

#endif

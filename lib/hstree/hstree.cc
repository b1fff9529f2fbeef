/*
 * Hierarchical string tree and its array-aware layer.
 *
 * Invariant of the array-aware tree: a node's auxInt is the number of items
 * stored in its subtree, and an index node (#5) exists only while it holds
 * more than its representative (#) does; everything added under the
 * representative is also in each index sibling.
 */
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "hstree/hstree.h"
#include "esArray/esArray.h"
#include "misc/panic.h"

// Splits full keys at the separator and walks one child lookup per component, through pool memory
// linked by handles. An Hstree record is one process's view of the _Hstree data, so that data must
// be created or attached before a node function is called. The plain layer owns node memory,
// values and child arrays, but leaves ancestor counts alone. The array-aware layer builds on it:
// insertion clones representatives and passes items to index siblings, removal takes them back and
// prunes on the way up, and both keep auxInt right through AddCount.
enum PropagateOp { PROP_ADD, PROP_REMOVE };

static inline _Hstree *
Data(const Hstree *tree)
{
   return tree->_tree;
}

static inline HstNode *
Node(const Hstree *tree, MemHandle h)
{
   return MEMPOOL_H2P(&tree->mp, HstNode, h);
}

static inline MemHandle
Handle(const Hstree *tree, const HstNode *node)
{
   return MemPool_PtrToHandle(&tree->mp, node);
}

static inline void
Children(const Hstree *tree, const HstNode *node, ESArray *rec)
{
   // For a node that has had no child, childrenH is 0 and the record comes back with _array NULL,
   // which AttachChild and HST_RemoveSubtree test.
   ESA_InitArrayRecord(rec, &tree->mp, node->childrenH);
}

/* Values equal to defaultVal are shared by many nodes and never released. */
static void
ReleaseVal(Hstree *tree, uint32_t val)
{
   if (val != Data(tree)->defaultVal) {
      MemPool_ReleaseRecordVal(tree, val);
   }
}

// Adds d to node and to each ancestor. One item stored at /vm/#/x/ raises x, #, vm and the root by
// 1.
static void
AddCount(Hstree *tree, HstNode *node, int32_t d)
{
   if (d == 0) {
      return;
   }
   // The root's parentH is 0, which Node turns into NULL, and that ends the walk.
   for (HstNode *n = node; n != NULL; n = Node(tree, n->parentH)) {
      n->auxInt += d;
   }
}

/*
 * A copy of a key for NextComponent to split, freed with its scope: on the
 * stack when it is short (every lookup of a queued change makes one), on
 * the heap otherwise.  Tests false when the heap copy could not be made.
 */
class KeyCopy {
public:
   explicit KeyCopy(const char *key)
   {
      size_t n = strlen(key) + 1;
      // The terminator is counted, so a key of 255 characters still fits in local_ and one of 256
      // goes to the heap.
      if (n <= sizeof local_) {
         p_ = local_;
      } else {
         heap_ = (char *)malloc(n);
         p_ = heap_;
      }
      if (p_ != NULL) {
         memcpy(p_, key, n);
      }
   }
   ~KeyCopy() { free(heap_); }
   // A copied object would hold a p_ into the other object's local_, or free the same heap_ twice.
   KeyCopy(const KeyCopy &) = delete;
   KeyCopy &operator=(const KeyCopy &) = delete;
   explicit operator bool() const { return p_ != NULL; }
   char *get() const { return p_; }

private:
   char local_[256];
   char *heap_ = NULL;
   char *p_ = NULL;
};

/* The next component of a key being split in place; NULL at the end. */
static char *
NextComponent(char **cursor, char sep)
{
   // "vm/#/x/" gives "vm", "#" and "x", then NULL. Between calls the cursor points at the part not
   // yet split, which the array-aware walks pass on as the rest of the key.
   char *p = *cursor;
   // The end is judged by the cursor, not by the component, so "a//x" yields an empty string in
   // the middle while a trailing separator yields nothing more.
   if (*p == '\0') {
      return NULL;
   }
   // The separator found is overwritten with a terminator, so the text must be a scratch copy and
   // cannot be split a second time.
   char *q = strchr(p, sep);
   if (q != NULL) {
      *q = '\0';
      *cursor = q + 1;
   } else {
      *cursor = p + strlen(p);
   }
   return p;
}

// Makes a node with no parent and no children, already counted in size. When it returns NULL the
// caller still owns val.
static HstNode *
NewNode(Hstree *tree, const char *key, uint32_t val)
{
   if (key == NULL) {
      return NULL;
   }
   MemPool *mp = &tree->mp;
   char *copy = MemPool_StrDup(mp, key);
   HstNode *node = (HstNode *)mp->Calloc(mp, 1, sizeof *node);
   // Either allocation can fail alone, so both results are handed back before giving up.
   if (copy == NULL || node == NULL) {
      mp->Free(mp, copy);
      mp->Free(mp, node);
      return NULL;
   }
   // A handle rather than a pointer is stored, because another process may map the pool at a
   // different address.
   node->keyH = MemPool_PtrToHandle(mp, copy);
   node->val = val;
   Data(tree)->size++;
   return node;
}

static void FreeSubtree(Hstree *tree, HstNode *node);

/* Frees every node below node, and its child array. */
static void
FreeChildren(Hstree *tree, HstNode *node)
{
   if (node->childrenH != 0) {
      ESArray rec;
      Children(tree, node, &rec);
      // The entries stay in the array while their nodes are freed, so nothing may look up a child
      // of this node until the loop and ESA_FreeArray are done.
      for (int i = 0; i < ESA_GetSize(&rec); i++) {
         FreeSubtree(tree, Node(tree, ESA_GetVal(&rec, i)));
      }
      ESA_FreeArray(&rec);
      // A node that outlives its children, such as the root in HST_Clear, must not keep the freed
      // array; with 0 the next AttachChild makes a new one.
      node->childrenH = 0;
   }
}

/* Frees node and everything below it without unlinking it from its parent. */
static void
FreeSubtree(Hstree *tree, HstNode *node)
{
   MemPool *mp = &tree->mp;
   // Children go first, since their array is reached through node.
   FreeChildren(tree, node);
   ReleaseVal(tree, node->val);
   mp->Free(mp, MemPool_HandleToPtr(mp, node->keyH));
   mp->Free(mp, node);
   Data(tree)->size--;
}

/* Links a detached node under parent (its key already set). */
static Bool
AttachChild(Hstree *tree, HstNode *parent, HstNode *child)
{
   ESArray rec;
   Children(tree, parent, &rec);
   // The child array is made on first use, so leaves cost no array.
   if (rec._array == NULL) {
      if (!ESA_CreateArrayData(&rec, Data(tree)->initialChildCapacity,
                               Data(tree)->childCapacityIncrement)) {
         return FALSE;
      }
      // rec is a local view; without this store the new array would be unreachable once the
      // function returns.
      parent->childrenH = ESA_GetArrayDataHandle(&rec);
   }
   // The array is ordered by key, so the child's key must be final before this call.
   if (!ESA_Insert(&rec, HST_GetKey(tree, child), Handle(tree, child))) {
      return FALSE;
   }
   // Set after the entry is in place: on failure the child is still detached, and the caller
   // disposes of it with FreeSubtree.
   child->parentH = Handle(tree, parent);
   return TRUE;
}

Hstree *
HST_AllocTree(char separator, uint32_t defaultVal,
              int initialChildCapacity, int childCapacityIncrement)
{
   // This descriptor lives on the stack; once the call returns, the tree works through its own mp
   // field.
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   return HST_AllocTreeEx(&mp, separator, defaultVal, initialChildCapacity,
                          childCapacityIncrement);
}

Hstree *
HST_AllocTreeEx(MemPool *mp, char separator, uint32_t defaultVal,
                int initialChildCapacity, int childCapacityIncrement)
{
   Hstree *tree = (Hstree *)mp->Calloc(mp, 1, sizeof *tree);
   if (tree == NULL) {
      return NULL;
   }
   // The record has to be a working pool before HST_CreateTreeData, which allocates through
   // tree->mp.
   MemPool_InitRecord(tree, mp, TRUE);
   if (!HST_CreateTreeData(tree, separator, defaultVal, initialChildCapacity,
                           childCapacityIncrement)) {
      mp->Free(mp, tree);
      return NULL;
   }
   return tree;
}

Bool
HST_CreateTreeData(Hstree *tree, char separator, uint32_t defaultVal,
                   int initialChildCapacity, int childCapacityIncrement)
{
   // A second call would lose the existing tree data. Records start with _tree NULL, from Calloc
   // or from HST_InitTreeRecord with handle 0.
   ASSERT(tree->_tree == NULL);
   ASSERT(initialChildCapacity > 0 && childCapacityIncrement > 0);
   MemPool *mp = &tree->mp;
   _Hstree *data = (_Hstree *)mp->Calloc(mp, 1, sizeof *data);
   if (data == NULL) {
      return FALSE;
   }
   data->separator = separator;
   data->defaultVal = defaultVal;
   data->initialChildCapacity = initialChildCapacity;
   data->childCapacityIncrement = childCapacityIncrement;
   // Must precede NewNode, which increments size through tree->_tree.
   tree->_tree = data;
   HstNode *root = NewNode(tree, "", defaultVal);
   if (root == NULL) {
      // Puts the record back to having no data, so that HST_FreeTree skips it and creation can be
      // tried again.
      tree->_tree = NULL;
      mp->Free(mp, data);
      return FALSE;
   }
   data->rootH = Handle(tree, root);
   return TRUE;
}

void
HST_Clear(Hstree *tree)
{
   HstNode *root = HST_GetRoot(tree);
   // FreeSubtree lowers size for each node it frees, which brings it back to 1, the root.
   FreeChildren(tree, root);
   ReleaseVal(tree, root->val);
   /* The root stays, so it must not keep a released value. */
   root->val = Data(tree)->defaultVal;
   root->auxInt = 0;
}

void
HST_FreeTree(Hstree *tree)
{
   if (tree == NULL) {
      return;
   }
   MemPool *mp = &tree->mp;
   // A record that never got its data is accepted; then there is just the record to give up.
   if (tree->_tree != NULL) {
      // After this the root holds the default value, so the root itself needs no ReleaseVal below.
      HST_Clear(tree);
      HstNode *root = HST_GetRoot(tree);
      // The key is reached through root, so it goes before the node.
      mp->Free(mp, MemPool_HandleToPtr(mp, root->keyH));
      mp->Free(mp, root);
      mp->Free(mp, tree->_tree);
      tree->_tree = NULL;
   }
   MemPool_FreeRecord(tree);
}

void
HST_InitTreeRecord(Hstree *tree, const MemPool *mp, MemHandle treeDataH)
{
   // This resets the free functions, so callers install theirs afterwards.
   MemPool_InitRecord(tree, mp, FALSE);
   tree->_tree = MEMPOOL_H2P(mp, _Hstree, treeDataH);
}

MemHandle
HST_GetTreeDataHandle(const Hstree *tree)
{
   // Another process passes this handle to HST_InitTreeRecord to open the same tree through its
   // own mapping.
   return MemPool_PtrToHandle(&tree->mp, tree->_tree);
}

int
HST_GetSize(const Hstree *tree)
{
   return Data(tree)->size;
}

HstFreeValFn
HST_SetFreeValFn(Hstree *tree, HstFreeValFn fn)
{
   return MemPool_SetRecordFreeValFn(tree, fn);
}

HstMpFreeValFn
HST_SetMpFreeValFn(Hstree *tree, HstMpFreeValFn fn)
{
   return MemPool_SetRecordMpFreeValFn(tree, fn);
}

HstNode *
HST_GetRoot(const Hstree *tree)
{
   return Node(tree, Data(tree)->rootH);
}

HstNode *
HST_GetParent(const Hstree *tree, const HstNode *node)
{
   return Node(tree, node->parentH);
}

const char *
HST_GetKey(const Hstree *tree, const HstNode *node)
{
   return MEMPOOL_H2P(&tree->mp, const char, node->keyH);
}

uint32_t
HST_GetVal(const Hstree *tree, const HstNode *node)
{
   (void)tree;
   return node->val;
}

void
HST_SetVal(Hstree *tree, HstNode *node, uint32_t val)
{
   (void)tree;
   node->val = val;
}

int
HST_GetNumChildren(const Hstree *tree, const HstNode *node)
{
   if (node->childrenH == 0) {
      return 0;
   }
   ESArray rec;
   Children(tree, node, &rec);
   return ESA_GetSize(&rec);
}

HstNode *
HST_GetChild(const Hstree *tree, const HstNode *node, int childNum)
{
   ASSERT(childNum >= 0);
   if (node->childrenH == 0) {
      return NULL;
   }
   ESArray rec;
   Children(tree, node, &rec);
   ESANode *entry = ESA_Get(&rec, childNum);
   return entry == NULL ? NULL : Node(tree, entry->val);
}

HstNode *
HST_FindChild(const Hstree *tree, const HstNode *parent, const char *key)
{
   // A leaf without an array and a NULL key both count as not found.
   if (parent->childrenH == 0 || key == NULL) {
      return NULL;
   }
   ESArray rec;
   Children(tree, parent, &rec);
   int index;
   if (!ESA_Find(&rec, key, &index)) {
      return NULL;
   }
   return Node(tree, ESA_GetVal(&rec, index));
}

HstNode *
HST_InsertChild(Hstree *tree, HstNode *parent, const char *key, uint32_t val)
{
   HstNode *child = NewNode(tree, key, val);
   if (child == NULL) {
      return NULL;
   }
   if (!AttachChild(tree, parent, child)) {
      // The child was not linked, so FreeSubtree is enough to undo NewNode, including its count.
      FreeSubtree(tree, child);
      return NULL;
   }
   return child;
}

HstNode *
HST_Insert(Hstree *tree, const char *key, uint32_t val)
{
   ASSERT(key != NULL && key[0] == Data(tree)->separator);
   // The leading separator is skipped; left in, it would produce an empty first component.
   KeyCopy buf(key + 1);
   if (!buf) {
      return NULL;
   }
   HstNode *n = HST_GetRoot(tree);
   char *cursor = buf.get();
   for (char *k; (k = NextComponent(&cursor, Data(tree)->separator)) != NULL; ) {
      HstNode *child = HST_FindChild(tree, n, k);
      if (child == NULL) {
         // Nodes passed on the way get the default value. With default 7, inserting 5 at /a/b/
         // into an empty tree leaves 7 in a and 5 in b.
         child = HST_InsertChild(tree, n, k, Data(tree)->defaultVal);
         if (child == NULL) {
            return NULL;
         }
      }
      n = child;
   }
   // For the separator alone the loop does not run, so this sets the root's value.
   n->val = val;
   return n;
}

HstNode *
HST_Find(const Hstree *tree, const char *key)
{
   ASSERT(key != NULL && key[0] == Data(tree)->separator);
   KeyCopy buf(key + 1);
   if (!buf) {
      return NULL;
   }
   HstNode *n = HST_GetRoot(tree);
   char *cursor = buf.get();
   // n is tested first, so the walk stops at the first missing component and returns NULL.
   for (char *k; n != NULL && (k = NextComponent(&cursor, Data(tree)->separator)) != NULL; ) {
      n = HST_FindChild(tree, n, k);
   }
   return n;
}

void
HST_RemoveSubtree(Hstree *tree, HstNode *node)
{
   // The ancestors' auxInt is not adjusted here. An array-aware caller must have taken the
   // subtree's items out of the counts before, unless its count is 0.
   ASSERT(node->parentH != 0);   /* the root lives as long as the tree */
   HstNode *parent = Node(tree, node->parentH);
   ESArray rec;
   Children(tree, parent, &rec);
   int index;
   if (rec._array != NULL && ESA_Find(&rec, HST_GetKey(tree, node), &index)) {
      /* HST_InsertChild allows equal keys: drop this node's own entry. */
      MemHandle h = Handle(tree, node);
      const char *key = HST_GetKey(tree, node);
      // ESA_Find may land anywhere in a run of equal keys. With three entries "a", a hit on index
      // 1 and the third being wanted, this steps back to 0 and the next loop goes forward to 2.
      while (index > 0 && strcmp(ESA_GetKey(&rec, index - 1), key) == 0) {
         index--;
      }
      while (index < ESA_GetSize(&rec) && ESA_GetVal(&rec, index) != h &&
             strcmp(ESA_GetKey(&rec, index), key) == 0) {
         index++;
      }
      if (ESA_GetVal(&rec, index) == h) {
         ESA_Remove(&rec, index);
      }
   }
   // Comes after the unlinking, which still needs the node's key and handle.
   FreeSubtree(tree, node);
}

/* A detached deep copy of node, or NULL with nothing left behind. */
static HstNode *
CloneDetached(Hstree *tree, HstNode *node, HSTCloneValFn cloneFn)
{
   uint32_t val = node->val;
   Bool cloned = FALSE;
   // The default value is shared as it stands. Another value needs cloneFn, so with a NULL cloneFn
   // the copy fails at the first such value.
   if (val != Data(tree)->defaultVal) {
      if (cloneFn == NULL || !cloneFn(&tree->mp, node->val, &val)) {
         return NULL;
      }
      cloned = TRUE;
   }
   HstNode *copy = NewNode(tree, HST_GetKey(tree, node), val);
   if (copy == NULL) {
      // No node took over the cloned value, so it is released here.
      if (cloned) {
         ReleaseVal(tree, val);
      }
      return NULL;
   }
   // The copied subtree holds the same number of items, so the count is carried over rather than
   // computed again.
   copy->auxInt = node->auxInt;
   int n = HST_GetNumChildren(tree, node);
   for (int i = 0; i < n; i++) {
      HstNode *child = CloneDetached(tree, HST_GetChild(tree, node, i), cloneFn);
      if (child == NULL) {
         // The partial copy owns the values cloned so far, and freeing it releases them.
         FreeSubtree(tree, copy);
         return NULL;
      }
      if (!AttachChild(tree, copy, child)) {
         FreeSubtree(tree, child);
         FreeSubtree(tree, copy);
         return NULL;
      }
   }
   return copy;
}

HstNode *
HST_CloneSubtree(Hstree *tree, HstNode *node, HSTCloneValFn cloneFn,
                 const char *targetKey, HstNode *targetParent)
{
   // The copy is built apart from the tree, so targetParent does not change until the very last
   // step succeeds.
   HstNode *copy = CloneDetached(tree, node, cloneFn);
   if (copy == NULL) {
      return NULL;
   }
   if (targetKey != NULL) {
      MemPool *mp = &tree->mp;
      char *key = MemPool_StrDup(mp, targetKey);
      if (key == NULL) {
         FreeSubtree(tree, copy);
         return NULL;
      }
      // The old key is freed after the new one exists, so a failed StrDup leaves a complete copy
      // for FreeSubtree. Renaming also has to come before AttachChild, which files the copy by
      // key.
      mp->Free(mp, MemPool_HandleToPtr(mp, copy->keyH));
      copy->keyH = MemPool_PtrToHandle(mp, key);
   }
   if (targetParent == NULL || !AttachChild(tree, targetParent, copy)) {
      FreeSubtree(tree, copy);
      return NULL;
   }
   return copy;
}

const char *
HSTAA_GetArrayRep(const char *str)
{
   if (str == NULL || str[0] != '#') {
      return NULL;
   }
   // Tested before the single "#" case, because "##12" also starts with "#" and must give "##".
   // The results are string literals, so callers do not free them.
   if (str[1] == '#') {
      return str[2] != '\0' ? "##" : NULL;
   }
   return str[1] != '\0' ? "#" : NULL;
}

Bool
HSTAA_IsArrayRep(const char *str)
{
   return str != NULL && (strcmp(str, "#") == 0 || strcmp(str, "##") == 0);
}

Bool
HSTAA_IsArrayIndex(const char *str)
{
   return HSTAA_GetArrayRep(str) != NULL;
}

int
HSTAA_GetSubtreeValCount(const HSTAAtree *aaTree, const HstNode *node)
{
   (void)aaTree;
   return node->auxInt;
}

// Insertion, removal and AAPropagate call one another: a sibling takes the rest of the key through
// the same walk, and that rest can hold further representatives.
static HstNode *AAInsertFrom(HSTAAtree *aa, HstNode *n, const char *rest, uint32_t item);
static void AARemoveFrom(HSTAAtree *aa, HstNode *n, char *rest, uint32_t item);

/* Applies an addition or removal made under representative rep to its index siblings. */
static Bool
AAPropagate(HSTAAtree *aa, HstNode *parent, HstNode *rep, PropagateOp op,
            const char *rest, uint32_t item)
{
   Hstree *tree = &aa->tree;
   const char *repKey = HST_GetKey(tree, rep);
   if (!HSTAA_IsArrayRep(repKey) || parent->childrenH == 0) {
      return TRUE;
   }
   ESArray rec;
   Children(tree, parent, &rec);
   int index;
   if (!ESA_Find(&rec, repKey, &index)) {
      return TRUE;
   }
   // Children are in byte order, so the scan begins right behind the representative and ends at
   // the first key with another representative or none. Among "#", "#1", "#2" and "x" it visits
   // "#1" and "#2" and stops at "x".
   int i = index + 1;
   while (i < ESA_GetSize(&rec)) {
      const char *rep2 = HSTAA_GetArrayRep(ESA_GetKey(&rec, i));
      if (rep2 == NULL || strcmp(rep2, repKey) != 0) {
         break;
      }
      HstNode *sib = Node(tree, ESA_GetVal(&rec, i));
      if (op == PROP_ADD) {
         // With an empty rest the item belongs to the sibling itself; otherwise the walk goes on
         // below it.
         if (rest[0] != '\0') {
            if (AAInsertFrom(aa, sib, rest, item) == NULL) {
               return FALSE;
            }
         } else {
            uint32_t newVal;
            if (!aa->addItemFn(&tree->mp, sib->val, item, &newVal)) {
               return FALSE;
            }
            sib->val = newVal;
            // Each sibling's copy counts separately: adding one item at /vm/#/ beside #1 and #2
            // raises the count of vm by 3 in all.
            AddCount(tree, sib, 1);
         }
         i++;
      } else {
         // Made anew for each sibling, since AARemoveFrom splits the text in place.
         KeyCopy buf(rest);
         if (!buf) {
            return FALSE;
         }
         AARemoveFrom(aa, sib, buf.get(), item);
         // A sibling with count 0 adds nothing to its ancestors, so it can go without a call to
         // AddCount.
         if (sib->auxInt == 0) {
            HST_RemoveSubtree(tree, sib);   /* the next sibling moves to i */
         } else {
            i++;
         }
      }
   }
   return TRUE;
}

static HstNode *
AAInsertFrom(HSTAAtree *aa, HstNode *n, const char *rest, uint32_t item)
{
   Hstree *tree = &aa->tree;
   char sep = Data(tree)->separator;
   KeyCopy buf(rest);
   if (!buf) {
      return NULL;
   }
   char *cursor = buf.get();
   for (char *k; (k = NextComponent(&cursor, sep)) != NULL; ) {
      HstNode *child = HST_FindChild(tree, n, k);
      if (child == NULL) {
         // A missing index starts as a clone of its representative. If /vm/#/x/ holds item 1,
         // adding 2 at /vm/#7/x/ first clones # as #7, and x below #7 then holds both 1 and 2.
         const char *repKey = HSTAA_GetArrayRep(k);
         HstNode *rep = repKey != NULL ? HST_FindChild(tree, n, repKey) : NULL;
         if (rep != NULL) {
            child = HST_CloneSubtree(tree, rep, aa->cloneValFn, k, n);
            if (child == NULL) {
               return NULL;
            }
            // The clone brings its own count but HST_CloneSubtree leaves the ancestors alone, so
            // the addition starts at n and not at the child.
            AddCount(tree, n, child->auxInt);
         }
      }
      if (child == NULL) {
         child = HST_InsertChild(tree, n, k, Data(tree)->defaultVal);
         if (child == NULL) {
            return NULL;
         }
      }
      if (HSTAA_IsArrayRep(k)) {
         AAPropagate(aa, n, child, PROP_ADD, cursor, item);
      }
      n = child;
   }

   uint32_t newVal;
   // The old value is replaced without ReleaseVal, so the hook has to reuse it in newVal or
   // dispose of it.
   if (!aa->addItemFn(&tree->mp, n->val, item, &newVal)) {
      /* Only a node that holds nothing goes, so no other item is lost. */
      if (n->parentH != 0 && n->auxInt == 0) {
         HST_RemoveSubtree(tree, n);
      }
      return NULL;
   }
   n->val = newVal;
   AddCount(tree, n, 1);
   return n;
}

HstNode *
HSTAA_Insert(HSTAAtree *aaTree, const char *key, uint32_t item)
{
   Hstree *tree = &aaTree->tree;
   ASSERT(key != NULL && key[0] == Data(tree)->separator);
   return AAInsertFrom(aaTree, HST_GetRoot(tree), key + 1, item);
}

HstNode *
HSTAA_InsertBelow(HSTAAtree *aaTree, HstNode *node, const char *rest, uint32_t item)
{
   ASSERT(node != NULL && rest != NULL);
   // The walk starts at node, yet the counts above it are still updated because AddCount follows
   // parentH up to the root.
   return AAInsertFrom(aaTree, node, rest, item);
}

/* rest is a scratch copy of the remaining key, split in place. */
static void
AARemoveFrom(HSTAAtree *aa, HstNode *n, char *rest, uint32_t item)
{
   // Descends one component per call, takes the item out at the end of the key, and prunes while
   // the calls return.
   Hstree *tree = &aa->tree;
   char *cursor = rest;
   char *k = NextComponent(&cursor, Data(tree)->separator);
   if (k == NULL) {
      uint32_t newVal;
      // When the hook refuses, for instance because the item is not there, value and counts stay
      // as they are.
      if (aa->removeItemFn(&tree->mp, n->val, item, &newVal)) {
         n->val = newVal;
         AddCount(tree, n, -1);
      }
      return;
   }
   HstNode *child = HST_FindChild(tree, n, k);
   if (child == NULL) {
      return;
   }
   // Runs before the descent, because AAPropagate locates the siblings through the representative,
   // which may be removed below.
   if (HSTAA_IsArrayRep(k)) {
      AAPropagate(aa, n, child, PROP_REMOVE, cursor, item);
   }
   AARemoveFrom(aa, child, cursor, item);

   // Read after the recursive call, which may have lowered it.
   int32_t s = child->auxInt;
   if (s == 0) {
      HST_RemoveSubtree(tree, child);
      return;
   }
   const char *repKey = HSTAA_GetArrayRep(k);
   HstNode *rep = repKey != NULL ? HST_FindChild(tree, n, repKey) : NULL;
   // An index holds everything its representative holds, so equal counts mean that it has nothing
   // of its own. With 1 item in # and 2 in #7, removing the extra one makes both 1; vm then drops
   // from 2 to 1 and #7 goes.
   if (rep != NULL && rep->auxInt == s) {
      // HST_RemoveSubtree does not touch counts, so the child's items are taken off the ancestors
      // first.
      AddCount(tree, n, -s);
      HST_RemoveSubtree(tree, child);
   }
}

Bool
HSTAA_Remove(HSTAAtree *aaTree, const char *key, uint32_t item)
{
   Hstree *tree = &aaTree->tree;
   ASSERT(key != NULL && key[0] == Data(tree)->separator);
   KeyCopy buf(key + 1);
   if (!buf) {
      return FALSE;
   }
   AARemoveFrom(aaTree, HST_GetRoot(tree), buf.get(), item);
   // TRUE does not mean that the item was found: a missing path or item gives it too.
   return TRUE;
}

HstNode *
HSTAA_FindPrefix(HSTAAtree *aaTree, const char *key, Bool *isFullMatch)
{
   Hstree *tree = &aaTree->tree;
   ASSERT(key != NULL && key[0] == Data(tree)->separator);
   KeyCopy buf(key + 1);
   if (!buf) {
      return NULL;
   }
   HstNode *n = HST_GetRoot(tree);
   char *cursor = buf.get();
   for (char *k; (k = NextComponent(&cursor, Data(tree)->separator)) != NULL; ) {
      // The exact child wins over the representative. Nothing is missed by this, since an index
      // node already contains the representative's items.
      HstNode *child = HST_FindChild(tree, n, k);
      if (child == NULL) {
         const char *repKey = HSTAA_GetArrayRep(k);
         if (repKey != NULL) {
            child = HST_FindChild(tree, n, repKey);
         }
      }
      if (child == NULL) {
         *isFullMatch = FALSE;
         return n;
      }
      n = child;
   }
   *isFullMatch = TRUE;
   return n;
}

/*
 * Object table over an integer red-black tree on the process heap.
 */
#include <stdlib.h>

#include "misc/panic.h"
#include "sync/sync.h"
#include "tarn/objectTable.h"
#include "tarn/rbtpfp.h"

// Keeps object addresses in an integer tree under numbers drawn from a counter. Adding advances
// the counter and stores the address; lookup and removal search the tree by that number. No free
// function is set on the tree, so removing an entry or freeing the table leaves the object itself
// alone.
struct ObjectTable {
   SyncMutex mutex;      /* unnamed: this process only */
   RbtInt32 *tree;       /* identifier -> object address */
   uint32_t lastId;
};


ObjectTable *
ObjectTable_Alloc(void)
{
   // Zeroed memory starts lastId at 0, so Add's first increment gives 1.
   ObjectTable *table = (ObjectTable *)calloc(1, sizeof *table);
   if (table == NULL) {
      return NULL;
   }
   table->tree = RbtInt32_AllocTree();
   if (table->tree == NULL) {
      free(table);
      return NULL;
   }
   if (!SyncMutex_Init(&table->mutex, NULL)) {
      RbtInt32_FreeTree(table->tree);
      free(table);
      return NULL;
   }
   return table;
}


void
ObjectTable_Free(ObjectTable *table)
{
   if (table == NULL) {
      return;
   }
   SyncMutex_Destroy(&table->mutex);
   RbtInt32_FreeTree(table->tree);
   free(table);
}


void
ObjectTable_Lock(ObjectTable *table)
{
   ASSERT(table != NULL);
   Bool ok = SyncMutex_Lock(&table->mutex);
   ASSERT(ok);
}


void
ObjectTable_Unlock(ObjectTable *table)
{
   ASSERT(table != NULL);
   SyncMutex_Unlock(&table->mutex);
}


Bool
ObjectTable_Add(ObjectTable *table, void *obj, uint32_t *id)
{
   if (table == NULL) {
      return FALSE;
   }
   uint32_t start = table->lastId;
   do {
      // After 4294967295 the unsigned counter wraps to 0, which the loop condition skips.
      table->lastId++;
      ASSERT(table->lastId != start);   /* every identifier in use */
   } while (table->lastId == 0 || RbtInt32_Find(table->tree, (int32_t)table->lastId) != NULL);
   *id = table->lastId;
   // When the insertion fails, id has already been written and lastId stays advanced, so only the
   // return value tells.
   return RbtInt32_Insert(table->tree, (int32_t)table->lastId, (uintptr_t)obj) != NULL;
}


Bool
ObjectTable_Remove(ObjectTable *table, uint32_t id)
{
   ASSERT(table != NULL);
   // The cast is one to one: 4294967295 becomes key -1, as it did in Add.
   RbtInt32Node *node = RbtInt32_Find(table->tree, (int32_t)id);
   if (node == NULL) {
      return FALSE;
   }
   RbtInt32_Remove(table->tree, node);
   return TRUE;
}


void *
ObjectTable_Lookup(ObjectTable *table, uint32_t id)
{
   if (table == NULL) {
      return NULL;
   }
   RbtInt32Node *node = RbtInt32_Find(table->tree, (int32_t)id);
   return node != NULL ? (void *)RbtInt32_GetVal(table->tree, node) : NULL;
}

/*
 * Sorted array of (string key, value) pairs in one pool block.
 */
#include <string.h>

#include "esArray/esArray.h"
#include "misc/panic.h"

static inline ESANode *
Nodes(const ESArray *array)
{
   return MEMPOOL_H2P(&array->mp, ESANode, array->_array->nodesH);
}

static inline const char *
KeyOf(const ESArray *array, const ESANode *node)
{
   return (const char *)array->mp.heap + node->keyH;
}

/* Resizes the node block to n entries; FALSE (block unchanged) on failure. */
static Bool
ESAReallocNodes(ESArray *array, int32_t n)
{
   MemPool *mp = &array->mp;
   _ESArray *a = array->_array;
   size_t bytes;
   if (n < 0 || __builtin_mul_overflow((size_t)n, sizeof(ESANode), &bytes)) {
      return FALSE;
   }
   void *block = mp->Realloc(mp, MemPool_HandleToPtr(mp, a->nodesH), bytes);
   if (block == NULL && n > 0) {
      return FALSE;
   }
   a->nodesH = MemPool_PtrToHandle(mp, block);
   a->capacity = n;
   return TRUE;
}

ESArray *
ESA_AllocArray(int initialCapacity, int capacityIncrement)
{
   MemPool mp;
   MemPool_InitOnStdHeap(&mp);
   return ESA_AllocArrayEx(&mp, initialCapacity, capacityIncrement);
}

ESArray *
ESA_AllocArrayEx(MemPool *mp, int initialCapacity, int capacityIncrement)
{
   ESArray *array = (ESArray *)mp->Calloc(mp, 1, sizeof *array);
   if (array == NULL) {
      return NULL;
   }
   MemPool_InitRecord(array, mp, TRUE);
   if (!ESA_CreateArrayData(array, initialCapacity, capacityIncrement)) {
      mp->Free(mp, array);
      return NULL;
   }
   return array;
}

Bool
ESA_CreateArrayData(ESArray *array, int initialCapacity, int capacityIncrement)
{
   ASSERT(array->_array == NULL);
   ASSERT(initialCapacity > 0 && capacityIncrement > 0);
   MemPool *mp = &array->mp;
   _ESArray *a = (_ESArray *)mp->Calloc(mp, 1, sizeof *a);
   if (a == NULL) {
      return FALSE;
   }
   ESANode *nodes = (ESANode *)mp->Calloc(mp, (size_t)initialCapacity, sizeof *nodes);
   if (nodes == NULL) {
      mp->Free(mp, a);
      return FALSE;
   }
   a->nodesH = MemPool_PtrToHandle(mp, nodes);
   a->size = 0;
   a->capacity = initialCapacity;
   a->capacityIncrement = capacityIncrement;
   array->_array = a;
   return TRUE;
}

void
ESA_FreeArray(ESArray *array)
{
   if (array == NULL) {
      return;
   }
   MemPool *mp = &array->mp;
   if (array->_array != NULL) {
      ESA_Clear(array);
      mp->Free(mp, MemPool_HandleToPtr(mp, array->_array->nodesH));
      mp->Free(mp, array->_array);
      array->_array = NULL;
   }
   MemPool_FreeRecord(array);
}

void
ESA_InitArrayRecord(ESArray *array, const MemPool *mp, MemHandle arrayDataH)
{
   MemPool_InitRecord(array, mp, FALSE);
   array->_array = MEMPOOL_H2P(mp, _ESArray, arrayDataH);
}

MemHandle
ESA_GetArrayDataHandle(const ESArray *array)
{
   return MemPool_PtrToHandle(&array->mp, array->_array);
}

int
ESA_GetSize(const ESArray *array)
{
   return array->_array->size;
}

int
ESA_GetCapacity(const ESArray *array)
{
   return array->_array->capacity;
}

void
ESA_SetCapacityIncrement(ESArray *array, int capacityIncrement)
{
   ASSERT(capacityIncrement > 0);
   array->_array->capacityIncrement = capacityIncrement;
}

ESAFreeValFn
ESA_SetFreeValFn(ESArray *array, ESAFreeValFn fn)
{
   return MemPool_SetRecordFreeValFn(array, fn);
}

ESAMpFreeValFn
ESA_SetMpFreeValFn(ESArray *array, ESAMpFreeValFn fn)
{
   return MemPool_SetRecordMpFreeValFn(array, fn);
}

ESANode *
ESA_Get(const ESArray *array, int index)
{
   ASSERT(index >= 0);
   if (index >= array->_array->size) {
      return NULL;
   }
   return Nodes(array) + index;
}

const char *
ESA_GetKey(const ESArray *array, int index)
{
   ESANode *node = ESA_Get(array, index);
   return node == NULL ? NULL : KeyOf(array, node);
}

uint32_t
ESA_GetVal(const ESArray *array, int index)
{
   if (index < 0 || index >= array->_array->size) {
      return 0;
   }
   return Nodes(array)[index].val;
}

Bool
ESA_SetVal(ESArray *array, int index, uint32_t val)
{
   if (index < 0 || index >= array->_array->size) {
      return FALSE;
   }
   Nodes(array)[index].val = val;
   return TRUE;
}

Bool
ESA_Insert(ESArray *array, const char *key, uint32_t val)
{
   ASSERT(key != NULL);
   _ESArray *a = array->_array;
   if (a->size == a->capacity) {
      int32_t newCap;
      if (__builtin_add_overflow(a->capacity, a->capacityIncrement, &newCap) ||
          !ESAReallocNodes(array, newCap)) {
         return FALSE;
      }
   }
   ESANode *nodes = Nodes(array);
   int lo = 0;
   int hi = a->size - 1;
   while (hi >= lo) {
      int mid = lo + (hi - lo) / 2;
      if (strcmp(key, KeyOf(array, &nodes[mid])) < 0) {
         hi = mid - 1;
      } else {
         lo = mid + 1;
      }
   }
   char *copy = MemPool_StrDup(&array->mp, key);
   if (copy == NULL) {
      return FALSE;
   }
   memmove(&nodes[lo + 1], &nodes[lo], (size_t)(a->size - lo) * sizeof *nodes);
   nodes[lo].keyH = MemPool_PtrToHandle(&array->mp, copy);
   nodes[lo].val = val;
   a->size++;
   return TRUE;
}

Bool
ESA_Find(const ESArray *array, const char *key, int *index)
{
   ASSERT(key != NULL && index != NULL);
   const ESANode *nodes = Nodes(array);
   int lo = 0;
   int hi = array->_array->size - 1;
   while (hi >= lo) {
      int mid = lo + (hi - lo) / 2;
      int cmp = strcmp(key, KeyOf(array, &nodes[mid]));
      if (cmp == 0) {
         *index = mid;
         return TRUE;
      }
      if (cmp < 0) {
         hi = mid - 1;
      } else {
         lo = mid + 1;
      }
   }
   return FALSE;
}

Bool
ESA_Remove(ESArray *array, int index)
{
   if (index < 0 || index >= array->_array->size) {
      return FALSE;
   }
   return ESA_RemoveRange(array, index, index + 1);
}

Bool
ESA_RemoveRange(ESArray *array, int start, int end)
{
   _ESArray *a = array->_array;
   if (start >= end || start < 0 || end > a->size) {
      return FALSE;
   }
   MemPool *mp = &array->mp;
   for (int i = start; i < end; i++) {
      ESANode *node = Nodes(array) + i;
      MemPool_ReleaseRecordVal(array, node->val);
      mp->Free(mp, MemPool_HandleToPtr(mp, node->keyH));
   }
   ESANode *nodes = Nodes(array);
   memmove(&nodes[start], &nodes[end], (size_t)(a->size - end) * sizeof *nodes);
   a->size -= end - start;
   if (a->capacity - a->size >= a->capacityIncrement) {
      ESAReallocNodes(array, a->size);   /* a failed shrink keeps the larger block */
   }
   return TRUE;
}

void
ESA_Clear(ESArray *array)
{
   ESA_RemoveRange(array, 0, array->_array->size);
}

/*
 * Lookup table: slots addressed by a stable index.  Slots below currSize may
 * be free; a free slot holds data 0 and isValid FALSE, and so does every slot
 * from currSize to maxSize.
 */
#include <string.h>

#include "misc/panic.h"
#include "tarnsecure/pathInfo.h"

static LookupData *
Slots(LookupTable *table, MemPool *mp)
{
   return MEMPOOL_H2P(mp, LookupData, table->lkDataH);
}

void
LookupTableAlloc(LookupTable *table, int32_t initialSize, MemPool *mp)
{
   ASSERT(table != NULL && initialSize > 0);
   LookupData *d = (LookupData *)mp->Calloc(mp, (size_t)initialSize, sizeof *d);
   ASSERT_MEM_ALLOC(d);
   table->currSize = 0;
   table->maxSize = initialSize;
   table->currPos = 0;
   table->lkDataH = MEMPOOL_P2H(mp, d);
}

void
LookupTableFree(LookupTable *table, MemPool *mp)
{
   mp->Free(mp, Slots(table, mp));
   memset(table, 0, sizeof *table);
}

void
LookupTableGrow(LookupTable *table, MemPool *mp)
{
   int32_t newMax = table->maxSize + table->maxSize / 4 + 1;
   LookupData *d = (LookupData *)mp->Realloc(mp, Slots(table, mp), (size_t)newMax * sizeof *d);
   ASSERT_MEM_ALLOC(d);
   memset(d + table->maxSize, 0, (size_t)(newMax - table->maxSize) * sizeof *d);
   table->maxSize = newMax;
   table->lkDataH = MEMPOOL_P2H(mp, d);
}

int32_t
LookupTableInsert(LookupTable *table, uint32_t data, MemPool *mp)
{
   LookupData *d = Slots(table, mp);
   int32_t index = 0;
   while (index < table->currSize && d[index].isValid) {
      index++;
   }
   if (index == table->currSize) {
      if (table->currSize == table->maxSize) {
         LookupTableGrow(table, mp);
         d = Slots(table, mp);
      }
      table->currSize++;
   }
   d[index].data = data;
   d[index].isValid = TRUE;
   return index;
}

void
LookupTableInsertLoc(LookupTable *table, int32_t index, uint32_t data, MemPool *mp)
{
   ASSERT(index >= 0);
   if (index >= table->currSize) {
      table->currSize = index + 1;
      while (table->maxSize <= table->currSize) {
         LookupTableGrow(table, mp);
      }
   }
   LookupData *d = Slots(table, mp);
   ASSERT(!d[index].isValid);
   d[index].data = data;
   d[index].isValid = TRUE;
}

void
LookupTableDelete(LookupTable *table, int32_t index, MemPool *mp)
{
   ASSERT(index >= 0 && index < table->currSize);
   LookupData *d = Slots(table, mp);
   d[index].data = 0;
   d[index].isValid = FALSE;
}

LookupData *
LookupTableGet(LookupTable *table, int32_t index, MemPool *mp)
{
   ASSERT(index >= 0 && index < table->currSize);
   LookupData *d = &Slots(table, mp)[index];
   ASSERT(d->isValid);
   return d;
}

Bool
LookupTableIsValidLoc(LookupTable *table, int32_t index, MemPool *mp)
{
   ASSERT(index >= 0);
   return index < table->currSize && Slots(table, mp)[index].isValid;
}

void
LookupTableStartIter(LookupTable *table)
{
   table->currPos = 0;
}

LookupData *
LookupTableGetNext(LookupTable *table, int32_t *index, MemPool *mp)
{
   ASSERT(index != NULL);
   LookupData *d = Slots(table, mp);
   while (table->currPos < table->currSize) {
      int32_t i = table->currPos++;
      if (d[i].isValid) {
         *index = i;
         return &d[i];
      }
   }
   *index = -1;
   return NULL;
}

int32_t
LookupTableGetSize(LookupTable *table)
{
   return table->currSize;
}

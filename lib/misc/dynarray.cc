/*
 * Array of fixed-width elements over a DynBuf.
 */
#include "misc/dynarray.h"

#include <stdlib.h>

#include "misc/panic.h"

// Treats the bytes of a DynBuf as equal-width elements and stores no count of its own: count and
// capacity are worked out from the byte sizes on each call. The initial size goes through the same
// code as later resizing, so the buffer and width must be set before it. Growing or trimming can
// move the block, so an element's address may not be kept across either.
Bool DynArray_Init(DynArray *a, unsigned int count, size_t width)
{
   ASSERT(a != NULL);
   DynBuf_Init(&a->buf);
   a->width = width;
   return DynArray_SetCount(a, count);
}

void DynArray_Destroy(DynArray *a)
{
   ASSERT(a != NULL);
   DynBuf_Destroy(&a->buf);
}

void *DynArray_AddressOf(const DynArray *a, unsigned int i)
{
   ASSERT(a != NULL);
   if (i >= DynArray_Count(a)) {
      return NULL;
   }
   return (char *)DynBuf_Get(&a->buf) + (size_t)i * a->width;
}

unsigned int DynArray_Count(const DynArray *a)
{
   ASSERT(a != NULL);
   return a->width == 0 ? 0 : (unsigned int)(DynBuf_GetSize(&a->buf) / a->width);
}

Bool DynArray_SetCount(DynArray *a, unsigned int count)
{
   ASSERT(a != NULL);
   // Dividing keeps the check itself from overflowing: with width 8 the largest count accepted is
   // 536870911, which is 4294967288 bytes.
   if (a->width != 0 && count > UINT32_MAX / a->width) {
      return FALSE;
   }
   size_t needed = (size_t)count * a->width;
   // Room comes first, because DynBuf_SetSize asserts that the size fits the allocation.
   if (DynBuf_GetAllocatedSize(&a->buf) < needed && !DynBuf_Enlarge(&a->buf, needed)) {
      return FALSE;
   }
   DynBuf_SetSize(&a->buf, needed);
   return TRUE;
}

unsigned int DynArray_AllocCount(const DynArray *a)
{
   ASSERT(a != NULL);
   return a->width == 0 ? 0 : (unsigned int)(DynBuf_GetAllocatedSize(&a->buf) / a->width);
}

Bool DynArray_Trim(DynArray *a)
{
   ASSERT(a != NULL);
   return DynBuf_Trim(&a->buf);
}

void DynArray_Sort(DynArray *a, DynArrayCmp compare)
{
   ASSERT(a != NULL);
   ASSERT(compare != NULL);
   unsigned int count = DynArray_Count(a);
   if (count > 1) {
      qsort(DynBuf_Get(&a->buf), count, a->width, compare);
   }
}

Bool DynArray_Copy(const DynArray *src, DynArray *dest)
{
   ASSERT(src != NULL);
   ASSERT(dest != NULL);
   ASSERT(src->width != 0);
   // The copy moves only the buffer, so dest keeps its own width and must already agree.
   ASSERT(src->width == dest->width);
   ASSERT(DynArray_AllocCount(dest) == 0);
   return DynBuf_Copy(&src->buf, &dest->buf);
}

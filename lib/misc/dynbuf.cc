/*
 * Growable byte buffer.  Sizes are 32-bit; any request that would exceed
 * that is refused with FALSE rather than wrapped.
 */
#include "misc/dynbuf.h"

#include <stdlib.h>
#include <string.h>

#include "misc/panic.h"

void DynBuf_Init(DynBuf *b)
{
   ASSERT(b != NULL);
   b->data = NULL;
   b->size = 0;
   b->allocated = 0;
}

void DynBuf_Destroy(DynBuf *b)
{
   ASSERT(b != NULL);
   free(b->data);
   b->data = NULL;
}

void *DynBuf_Get(const DynBuf *b)
{
   ASSERT(b != NULL);
   return b->data;
}

void *DynBuf_AllocGet(const DynBuf *b)
{
   ASSERT(b != NULL);
   /* At least one byte so an empty buffer still yields a valid block. */
   void *p = malloc(b->size > 0 ? b->size : 1);
   if (p != NULL && b->size > 0) {
      memcpy(p, b->data, b->size);
   }
   return p;
}

void DynBuf_Attach(DynBuf *b, size_t size, void *data)
{
   ASSERT(b != NULL);
   ASSERT(size <= UINT32_MAX);
   free(b->data);
   b->data = (char *)data;
   b->size = (uint32_t)size;
   b->allocated = (uint32_t)size;
}

void *DynBuf_Detach(DynBuf *b)
{
   ASSERT(b != NULL);
   void *data = b->data;
   b->data = NULL;
   return data;
}

/* Resizes the block to newSize bytes; FALSE leaves the buffer as it was. */
static Bool DynBufRealloc(DynBuf *b, size_t newSize)
{
   if (newSize == 0) {
      /* realloc(p, 0) may free and report failure: do it explicitly. */
      free(b->data);
      b->data = NULL;
      b->allocated = 0;
      return TRUE;
   }
   void *p = realloc(b->data, newSize);
   if (p == NULL) {
      return FALSE;
   }
   b->data = (char *)p;
   b->allocated = (uint32_t)newSize;
   return TRUE;
}

Bool DynBuf_Enlarge(DynBuf *b, size_t min_size)
{
   ASSERT(b != NULL);
   if (min_size > UINT32_MAX) {
      return FALSE;
   }
   size_t newSize = b->allocated > 0 ? (size_t)b->allocated * 2 : 1024;
   if (newSize > UINT32_MAX) {
      newSize = UINT32_MAX;
   }
   if (newSize < min_size) {
      newSize = min_size;
   }
   if (newSize <= b->allocated) {
      return FALSE;   /* already at the limit: no room to give */
   }
   return DynBufRealloc(b, newSize);
}

Bool DynBuf_Append(DynBuf *b, const void *data, size_t size)
{
   ASSERT(b != NULL);
   if (size == 0) {
      return TRUE;
   }
   ASSERT(data != NULL);
   if (size > UINT32_MAX - b->size) {
      return FALSE;
   }
   size_t newSize = (size_t)b->size + size;
   if (newSize > b->allocated && !DynBuf_Enlarge(b, newSize)) {
      return FALSE;
   }
   memcpy(b->data + b->size, data, size);
   b->size = (uint32_t)newSize;
   return TRUE;
}

Bool DynBuf_Trim(DynBuf *b)
{
   ASSERT(b != NULL);
   return DynBufRealloc(b, b->size);
}

size_t DynBuf_GetSize(const DynBuf *b)
{
   ASSERT(b != NULL);
   return b->size;
}

void DynBuf_SetSize(DynBuf *b, size_t size)
{
   ASSERT(b != NULL);
   ASSERT(size <= b->allocated);
   b->size = (uint32_t)size;
}

size_t DynBuf_GetAllocatedSize(const DynBuf *b)
{
   ASSERT(b != NULL);
   return b->allocated;
}

Bool DynBuf_Copy(const DynBuf *src, DynBuf *dest)
{
   ASSERT(src != NULL);
   ASSERT(dest != NULL);
   ASSERT(dest->data == NULL);
   if (src->allocated == 0) {
      DynBuf_Init(dest);
      return TRUE;
   }
   dest->data = (char *)malloc(src->allocated);
   if (dest->data == NULL) {
      DynBuf_Init(dest);
      return FALSE;
   }
   dest->size = src->size;
   dest->allocated = src->allocated;
   if (src->size > 0) {
      memcpy(dest->data, src->data, src->size);
   }
   return TRUE;
}

/*
 * Growable byte buffer, owned by its caller (usually on the stack or inside
 * another structure).  Contents are raw bytes: callers building a string
 * append the NUL themselves.  Invariant: size <= allocated.  Growth is
 * geometric from a first block of 1024 bytes; every size computation is
 * checked, and one that would exceed 32 bits fails with FALSE.
 * One thread at a time; nothing is locked.
 */
#ifndef QARSEN_MISC_DYNBUF_H
#define QARSEN_MISC_DYNBUF_H

#include "misc/basicTypes.h"

typedef struct DynBuf {
   char *data;          /* NULL while nothing is allocated */
   uint32_t size;       /* bytes in use */
   uint32_t allocated;  /* size of the block */
} DynBuf;

void DynBuf_Init(DynBuf *b);
/* Frees the block; size and allocated keep their values (Init before reuse). */
void DynBuf_Destroy(DynBuf *b);
void *DynBuf_Get(const DynBuf *b);
/* New copy of the first size bytes (a valid block even when size is 0). */
void *DynBuf_AllocGet(const DynBuf *b);
/* Frees the current block and adopts data (size == allocated == size). */
void DynBuf_Attach(DynBuf *b, size_t size, void *data);
/* Hands the block to the caller; data becomes NULL. */
void *DynBuf_Detach(DynBuf *b);
/* Grows to max(2 x allocated or 1024, min_size); FALSE (b unchanged) when the
   reallocation fails or the block is already at the 32-bit limit. */
Bool DynBuf_Enlarge(DynBuf *b, size_t min_size);
/* Appends size bytes; FALSE (b unchanged) on allocation failure or overflow. */
Bool DynBuf_Append(DynBuf *b, const void *data, size_t size);
/* Reallocates the block to exactly size bytes. */
Bool DynBuf_Trim(DynBuf *b);
size_t DynBuf_GetSize(const DynBuf *b);
/* size must not exceed allocated. */
void DynBuf_SetSize(DynBuf *b, size_t size);
size_t DynBuf_GetAllocatedSize(const DynBuf *b);
/* dest must hold no block; on failure dest is left empty. */
Bool DynBuf_Copy(const DynBuf *src, DynBuf *dest);

/* Appends a NUL-terminated string without its terminator. */
static inline Bool DynBuf_AppendString(DynBuf *b, const char *s)
{
   size_t n = 0;
   while (s[n] != '\0') {
      n++;
   }
   return DynBuf_Append(b, s, n);
}

#endif

/*
 * Array of fixed-width elements laid over a DynBuf.  Count and capacity are
 * the buffer's size and allocation divided by the width.
 */
#ifndef QARSEN_MISC_DYNARRAY_H
#define QARSEN_MISC_DYNARRAY_H

#include "misc/dynbuf.h"

typedef struct DynArray {
   DynBuf buf;
   size_t width;   /* bytes per element */
} DynArray;

typedef int (*DynArrayCmp)(const void *a, const void *b);

/* FALSE when the initial count cannot be allocated (or count x width overflows). */
Bool DynArray_Init(DynArray *a, unsigned int count, size_t width);
void DynArray_Destroy(DynArray *a);
/* NULL when i >= count. */
void *DynArray_AddressOf(const DynArray *a, unsigned int i);
unsigned int DynArray_Count(const DynArray *a);
/* Grows as needed; shrinking keeps the block. */
Bool DynArray_SetCount(DynArray *a, unsigned int count);
unsigned int DynArray_AllocCount(const DynArray *a);
Bool DynArray_Trim(DynArray *a);
void DynArray_Sort(DynArray *a, DynArrayCmp compare);
/* Equal non-zero widths; dest must have capacity 0. */
Bool DynArray_Copy(const DynArray *src, DynArray *dest);

#endif

/*
 * Item pools: a free list of fixed-size items so that records of one kind are
 * reused instead of going back to the heap.  Each item carries two header
 * words (next free item, owning pool) just before the data the caller sees.
 * Nothing here locks; one thread uses a pool at a time.
 */
#ifndef QARSEN_MISC_POOLCTX_H
#define QARSEN_MISC_POOLCTX_H

#include "misc/basicTypes.h"

typedef struct PoolCtxItem PoolCtxItem;

typedef struct PoolCtx {
   int size;            /* item data size in bytes */
   PoolCtxItem *free;   /* first free item, NULL when empty */
} PoolCtx;

struct PoolCtxItem {
   PoolCtxItem *next;   /* next free item */
   PoolCtx *ctx;        /* the pool the item belongs to */
   /* then size bytes of data, 16-byte aligned */
};

void PoolCtx_Init(PoolCtx *ctx, int size);

/* An item's data, reused (last released first) or new; not cleared. */
void *PoolCtx_Get(PoolCtx *ctx);

/* Puts an item back on the free list of the pool it came from. */
void PoolCtx_Release(void *ptr);

/* Clears and frees every item on the free list; items handed out stay. */
void PoolCtx_FreeAll(PoolCtx *ctx);

#endif

/*
 * Item pools: per-kind free lists of fixed-size items.
 *
 * The header is two pointers, so on this machine the data starts 16 bytes
 * into the block and keeps malloc's alignment.
 */
#include <stdlib.h>
#include <string.h>

#include "misc/poolCtx.h"
#include "misc/panic.h"

static_assert(sizeof(PoolCtxItem) % 16 == 0, "item data must stay 16-byte aligned");

static PoolCtxItem *ItemOf(void *ptr)
{
   return (PoolCtxItem *)((char *)ptr - sizeof(PoolCtxItem));
}

static void *DataOf(PoolCtxItem *item)
{
   return (char *)item + sizeof(PoolCtxItem);
}

void PoolCtx_Init(PoolCtx *ctx, int size)
{
   ASSERT(ctx);
   ASSERT(size >= 0);
   ctx->size = size;
   ctx->free = NULL;
}

void *PoolCtx_Get(PoolCtx *ctx)
{
   ASSERT(ctx);
   PoolCtxItem *item = ctx->free;
   if (item != NULL) {
      ASSERT(item->ctx == ctx);
      ctx->free = item->next;
      item->next = NULL;
      return DataOf(item);
   }
   item = (PoolCtxItem *)malloc(sizeof(PoolCtxItem) + (size_t)ctx->size);
   if (item == NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__);
   }
   item->next = NULL;
   item->ctx = ctx;
   return DataOf(item);
}

void PoolCtx_Release(void *ptr)
{
   ASSERT(ptr);
   PoolCtxItem *item = ItemOf(ptr);
   PoolCtx *ctx = item->ctx;
   ASSERT(ctx);
   item->next = ctx->free;
   ctx->free = item;
}

void PoolCtx_FreeAll(PoolCtx *ctx)
{
   ASSERT(ctx);
   PoolCtxItem *item = ctx->free;
   while (item != NULL) {
      PoolCtxItem *next = item->next;
      memset(DataOf(item), 0, (size_t)ctx->size);
      /* Items may have held secrets: keep the clearing from being dropped before free. */
      __asm__ __volatile__("" : : "r"(item) : "memory");
      free(item);
      item = next;
   }
   ctx->free = NULL;
}

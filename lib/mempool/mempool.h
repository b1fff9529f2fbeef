/*
 * Memory pools: the allocator table through which every pool-resident
 * structure (Tarn records, red-black trees, sorted arrays, path trees)
 * allocates, and the region allocator that serves it.
 *
 * Every pool is an offset-addressed region and objects inside it name each
 * other by handles: the object's address minus the pool's heap base, as a
 * 32-bit number, 0 meaning none.  Two kinds of pool exist:
 *
 *  - the process heap (MemPool_InitOnStdHeap): one region per process,
 *    address space reserved once and committed as it grows, shared by every
 *    std-heap pool of the process, so handles from any of them are
 *    interchangeable within the process;
 *  - a shared heap (MemPool_InitOnSharedHeap): a region in a memory map used
 *    by several processes, each mapping it wherever it likes; its operations
 *    are serialised by a cross-process SyncMutex held for one allocator call.
 *
 * Both run the same allocator (SH_*: segregated free lists by size class,
 * constant-time allocation and free), whose bookkeeping lives in the region.
 * Payloads are 8-byte aligned relative to the region base, and the base must
 * itself be 8-byte aligned, so 64-bit fields and their atomics in pool records
 * are never split.
 *
 * The pool operations never return NULL for a non-zero request: running out
 * of memory ends the process with "Out of memory trying to allocate %d bytes."
 * (a shared heap's call goes to the process's handler first, see
 * MemPool_SetSharedHeapDamagedFn).
 */
#ifndef QARSEN_MEMPOOL_MEMPOOL_H
#define QARSEN_MEMPOOL_MEMPOOL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "misc/basicTypes.h"
#include "misc/panic.h"

struct SyncMutex;

/* Offset of an object from its pool's heap base; 0 is no object. */
typedef uint32_t MemHandle;

typedef struct MemPool MemPool;

typedef void *(*MemPoolMallocFn)(MemPool *mp, size_t size);
typedef void *(*MemPoolCallocFn)(MemPool *mp, size_t num, size_t size);
typedef void *(*MemPoolReallocFn)(MemPool *mp, void *ptr, size_t size);
typedef void (*MemPoolFreeFn)(MemPool *mp, void *ptr);

/*
 * Lives in each process's own memory (the function addresses are per
 * process); only the region it points at may be shared.  Containers embed a
 * copy as their first field, so a container record is itself a MemPool.
 */
struct MemPool {
   MemPoolMallocFn Malloc;      /* size bytes; never NULL for size > 0 */
   MemPoolCallocFn Calloc;      /* num * size bytes, zeroed */
   MemPoolReallocFn Realloc;    /* NULL only when size is 0 (block freed) */
   MemPoolFreeFn Free;          /* NULL ptr allowed */
   void *heap;                  /* region base; handles are offsets from it */
   struct SyncMutex *mutex;     /* lock of a shared heap; NULL for the process heap */
};

/* A pool over the process heap; returns TRUE. */
Bool MemPool_InitOnStdHeap(MemPool *mp);
/*
 * The same, but a block's whole payload is zeroed before it goes back
 * (Free, and Realloc when it moves the data): for a pool that holds
 * secrets.  Its blocks are ordinary process-heap blocks.  Returns TRUE.
 */
Bool MemPool_InitOnStdHeapZeroing(MemPool *mp);

/*
 * A pool over a shared region at heap (8-byte aligned).  heapSize non-zero:
 * the creator formats the region first (SH_Reset); 0: attach to a region
 * another process formatted.  mutex serialises the allocator between
 * processes (NULL: no locking, for a region only one thread uses).  FALSE
 * only when a region to format is too small to hold anything.
 */
Bool MemPool_InitOnSharedHeap(MemPool *mp, void *heap, size_t heapSize,
                              struct SyncMutex *mutex);

/* TRUE when mp was set up by MemPool_InitOnStdHeap. */
Bool MemPool_IsStdHeap(const MemPool *mp);

/* The operations installed by the two initialisers. */
void *MemPoolStdHeap_Malloc(MemPool *mp, size_t size);
void *MemPoolStdHeap_Calloc(MemPool *mp, size_t num, size_t size);
void *MemPoolStdHeap_Realloc(MemPool *mp, void *ptr, size_t size);
void MemPoolStdHeap_Free(MemPool *mp, void *ptr);
void *MemPoolStdHeap_ZeroingRealloc(MemPool *mp, void *ptr, size_t size);
void MemPoolStdHeap_ZeroingFree(MemPool *mp, void *ptr);
/*
 * For tests: TRUE when the len bytes occur in the process heap: anywhere
 * in it, or with freeOnly within one of its free blocks (what was let go
 * of and not cleared).
 */
Bool MemPool_StdHeapHolds(const void *bytes, size_t len, Bool freeOnly);

/*
 * Images of the process heap, so that a process can start with what another
 * built there (a database's schema, say) instead of building it again.  The
 * image holds every block of the region, in use or free; handles into it
 * stay valid.  at is a page multiple in both.
 *
 * MemPool_StdHeapWriteImage writes the process heap's image to fd at at
 * (the caller keeps the heap's users still); FALSE on a write error.
 * MemPool_StdHeapStartFromImage maps such an image copy-on-write as the
 * process heap: only as the heap's first use.  FALSE when the heap is in use
 * already or the image is not one (the heap then starts empty, as usual).
 */
Bool MemPool_StdHeapWriteImage(int fd, off_t at);
Bool MemPool_StdHeapStartFromImage(int fd, off_t at);

/*
 * The free bytes of a shared-heap pool, counted under its lock by a walk of
 * the whole region (for tests and diagnostics).  FALSE for a pool on the
 * process heap, or a region whose bookkeeping is inconsistent.
 */
Bool MemPool_SharedHeapFreeBytes(MemPool *mp, uint32_t *freeBytes);

/*
 * A shared heap whose lock was taken from a process that ended holding it
 * may have been left damaged (a block list half changed).  Such a heap is
 * marked in its header, so every later user sees it too, and is never used
 * again.
 *
 * MemPool_SetSharedHeapDamagedFn installs, for this process, what an
 * allocator call does that meets a damaged heap, or finds no room for its
 * request in one (MEMPOOL_HEAP_FULL: the heap is left as it was, for the
 * requests that fit), with the lock given back first: it must not return,
 * since the call cannot be served.  Without one, or when it returns, the
 * process panics (for no room, with the out-of-memory report).
 *
 * MemPool_SharedHeapDamaged takes the heap's lock once (taking over a dead
 * holder's) and tells whether the heap is damaged, marking it when the
 * holder's death left it so: for a caller that checks before it starts
 * work it cannot abandon midway.  FALSE for the process heap.
 *
 * MemPool_SharedHeapSoundHeld is for a caller that took the heap's lock
 * itself: whether the heap is sound.  holderDied (the lock was taken over
 * from a process that ended holding it): the heap is checked, and marked
 * when damaged; otherwise only the mark is read.
 */
typedef enum MemPoolHeapTrouble {
   MEMPOOL_HEAP_DAMAGED = 1,
   MEMPOOL_HEAP_FULL = 2,
} MemPoolHeapTrouble;
typedef void (*MemPoolDamagedFn)(MemPool *mp, MemPoolHeapTrouble trouble);
void MemPool_SetSharedHeapDamagedFn(MemPoolDamagedFn fn);
Bool MemPool_SharedHeapDamaged(MemPool *mp);
Bool MemPool_SharedHeapSoundHeld(MemPool *mp, Bool holderDied);

void *MemPoolSharedHeap_Malloc(MemPool *mp, size_t size);
void *MemPoolSharedHeap_Calloc(MemPool *mp, size_t num, size_t size);
void *MemPoolSharedHeap_Realloc(MemPool *mp, void *ptr, size_t size);
void MemPoolSharedHeap_Free(MemPool *mp, void *ptr);

/*
 * n blocks of mp, of payloads sizes[0..n-1], their addresses to out, each
 * freed on its own with mp->Free: as n Malloc calls, but the process heap
 * and shared heaps take the lock once and carve them from one free block.
 * Never fails, as Malloc (every size must be non-zero).
 */
void MemPool_MallocRun(MemPool *mp, const size_t *sizes, size_t n, void **out);

/* Ends the process with "Out of memory trying to allocate %d bytes.". */
NORETURN void MemPoolOutOfMemoryError(size_t size);

/* A pool copy of str (length + 1 bytes), or NULL for a NULL str. */
char *MemPool_StrDup(MemPool *mp, const char *str);

/*
 * Handle conversions.  A non-null pointer must lie inside the pool's region
 * (assertion failure otherwise): a handle never stands for an address of
 * another pool or of the C heap.
 */
static inline void *
MemPool_HandleToPtr(const MemPool *mp, MemHandle h)
{
   return h == 0 ? NULL : (char *)mp->heap + h;
}

static inline MemHandle
MemPool_PtrToHandle(const MemPool *mp, const void *ptr)
{
   if (ptr == NULL) {
      return 0;
   }
   uintptr_t off = (uintptr_t)ptr - (uintptr_t)mp->heap;
   ASSERT(off != 0 && off <= UINT32_MAX);
   return (MemHandle)off;
}

#define MEMPOOL_H2P(mp, type, h) ((type *)MemPool_HandleToPtr((mp), (h)))
#define MEMPOOL_P2H(mp, ptr) MemPool_PtrToHandle((mp), (ptr))

/*
 * The per-process records of the pool containers (Rbtree, Hstree, ESArray)
 * share one layout: mp, the value hooks freeValFn and mpFreeValFn (at most
 * one of them set), ownInterface, then the data pointer.  These serve any of
 * them.
 */

/* A record on mp with no hooks set; the caller sets the data pointer. */
template <class Rec>
inline void
MemPool_InitRecord(Rec *rec, const MemPool *mp, Bool ownInterface)
{
   rec->mp = *mp;
   rec->freeValFn = NULL;
   rec->mpFreeValFn = NULL;
   rec->ownInterface = ownInterface;
}

/* Sets one hook, clears the other; returns the hook it replaced. */
template <class Rec>
inline auto
MemPool_SetRecordFreeValFn(Rec *rec, decltype(rec->freeValFn) fn) -> decltype(rec->freeValFn)
{
   auto old = rec->freeValFn;
   rec->freeValFn = fn;
   rec->mpFreeValFn = NULL;
   return old;
}

template <class Rec>
inline auto
MemPool_SetRecordMpFreeValFn(Rec *rec, decltype(rec->mpFreeValFn) fn)
   -> decltype(rec->mpFreeValFn)
{
   auto old = rec->mpFreeValFn;
   rec->mpFreeValFn = fn;
   rec->freeValFn = NULL;
   return old;
}

/* Hands a value the container lets go of to whichever hook is set. */
template <class Rec, class Val>
inline void
MemPool_ReleaseRecordVal(Rec *rec, Val val)
{
   if (rec->freeValFn != NULL) {
      rec->freeValFn(val);
   } else if (rec->mpFreeValFn != NULL) {
      rec->mpFreeValFn(&rec->mp, val);
   }
}

/* Frees the record itself when it came from its pool (ownInterface). */
template <class Rec>
inline void
MemPool_FreeRecord(Rec *rec)
{
   if (rec->ownInterface) {
      MemPool pool = rec->mp;   /* the record is about to go */
      pool.Free(&pool, rec);
   }
}

/*
 * The allocator on a region at heap (see mempoolInt.h for the layout).
 * These never panic: a request that does not fit gives NULL and leaves the
 * region unchanged.  Regions hold at most 4 GiB - 8 bytes.
 */

/* Formats a region of size bytes (rounded down to 8); -1 (nothing written)
 * when it cannot hold the allocator's header and one block. */
int SH_Reset(void *heap, size_t size);
/* Payload of at least size bytes (rounded up to 8), or NULL. */
void *SH_Alloc(void *heap, size_t size);
/*
 * n blocks of payloads sizes[0..n-1] in one run, their addresses to out:
 * each is freed on its own as any block.  FALSE (region unchanged) when no
 * free block holds the whole run.
 */
Bool SH_AllocRun(void *heap, const size_t *sizes, size_t n, void **out);
/*
 * ptr NULL: SH_Alloc.  size 0: frees ptr, NULL.  size equal to the current
 * payload size: ptr.  Otherwise moves the data to a new block (also when
 * shrinking); NULL with the old block intact when none fits.
 */
void *SH_Realloc(void *heap, void *ptr, size_t size);
/* NULL does nothing. */
void SH_Free(void *heap, void *ptr);

/* Usable payload bytes of an allocated block. */
size_t SH_PayloadSize(const void *heap, const void *ptr);

#endif

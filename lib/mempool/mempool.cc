/*
 * The two kinds of pool: the process heap and shared heaps.
 *
 * The process heap is one region per process, so that its handles are
 * 32-bit offsets like a shared heap's: address space for up to 4 GiB is
 * reserved once (inaccessible, no swap reserved) and committed from the
 * front as the region grows; growing moves the fence block at the end, so
 * addresses never change.  The region starts on a huge-page boundary, is
 * committed in whole huge pages and asks for them: the console's start
 * fills several megabytes of it with the database's schema, which as
 * single pages was two thousand page faults.  It is used by several threads and locked by a
 * process-local mutex, which fork hands over consistently.  Under the
 * address sanitizer everything but the payloads handed out is marked
 * unaddressable, so use after free and overruns into the next block show.
 *
 * A shared heap's operations hold the pool's SyncMutex for one allocator
 * call only; clearing memory and the out-of-memory report run unlocked.
 */
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "misc/asan.h"
#include "mempool/mempool.h"
#include "mempool/mempoolInt.h"
#include "sync/sync.h"

#if QARSEN_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

/* The largest region a 32-bit size field and 32-bit handles can describe. */
#define MAX_REGION ((size_t)0xFFFFFFFFu & ~(size_t)(SH_ALIGN - 1))
/* A huge page: each commit is whole ones, so the region can be backed by them. */
#define COMMIT_STEP ((size_t)2 << 20)

static struct {
   pthread_once_t once;
   pthread_mutex_t lock;
   char *base;
   size_t reserved;    /* address space held */
   size_t committed;   /* accessible prefix, equal to the region's size */
} gProc = { PTHREAD_ONCE_INIT, PTHREAD_MUTEX_INITIALIZER, NULL, 0, 0 };

static void ProcLock(void) { pthread_mutex_lock(&gProc.lock); }
static void ProcUnlock(void) { pthread_mutex_unlock(&gProc.lock); }

static void
ProcInit(void)
{
   /* Less address space is fine where the system will not give 4 GiB. */
   static const size_t sizes[] = { MAX_REGION, (size_t)1 << 30, (size_t)1 << 28, (size_t)1 << 26 };
   for (size_t i = 0; i < ARRAYSIZE(sizes); i++) {
      /* One step more than needed, so that a step-aligned start fits; the ends are given back. */
      size_t pageMask = (size_t)sysconf(_SC_PAGESIZE) - 1;
      size_t mapped = (sizes[i] + COMMIT_STEP + pageMask) & ~pageMask;
      char *raw = (char *)mmap(NULL, mapped, PROT_NONE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (raw == MAP_FAILED) {
         continue;
      }
      char *p = (char *)(((uintptr_t)raw + COMMIT_STEP - 1) & ~(uintptr_t)(COMMIT_STEP - 1));
      char *end = (char *)(((uintptr_t)p + sizes[i] + pageMask) & ~(uintptr_t)pageMask);
      if (p > raw) {
         munmap(raw, (size_t)(p - raw));
      }
      if (raw + mapped > end) {
         munmap(end, (size_t)(raw + mapped - end));
      }
#ifdef MADV_HUGEPAGE
      /* Only advice: where huge pages are off the region is as before. */
      madvise(p, (size_t)(end - p), MADV_HUGEPAGE);
#endif
      if (mprotect(p, COMMIT_STEP, PROT_READ | PROT_WRITE) != 0) {
         munmap(p, (size_t)(end - p));
         continue;
      }
      gProc.base = p;
      gProc.reserved = sizes[i];
      gProc.committed = COMMIT_STEP;
      SHResetGrowable(p, (uint32_t)COMMIT_STEP);
      /* Block headers too: only the allocator, which opts out of the checks, reads them. */
      POISON(gProc.base + SH_FIRST_BLOCK, COMMIT_STEP - SH_FIRST_BLOCK);
      pthread_atfork(ProcLock, ProcUnlock, ProcUnlock);
      return;
   }
}

static char *
ProcBase(void)
{
   pthread_once(&gProc.once, ProcInit);
   if (gProc.base == NULL) {
      MemPoolOutOfMemoryError(COMMIT_STEP);
   }
   return gProc.base;
}

/* Commits more of the reservation so that a request of size bytes can fit. */
static Bool
ProcGrow(size_t size)
{
   size_t pageMask = (size_t)sysconf(_SC_PAGESIZE) - 1;
   if (size > MAX_REGION) {
      return FALSE;
   }
   size_t want = size + 2 * SH_BLOCK_HDR + SH_ALIGN;
   size_t extra = gProc.committed / 4 > want ? gProc.committed / 4 : want;
   extra = (extra + COMMIT_STEP - 1) & ~(COMMIT_STEP - 1);
   size_t limit = gProc.reserved < MAX_REGION ? gProc.reserved : (MAX_REGION & ~pageMask);
   if (gProc.committed + extra > limit) {
      extra = limit - gProc.committed;
      if (extra < want) {
         return FALSE;
      }
   }
   if (mprotect(gProc.base + gProc.committed, extra, PROT_READ | PROT_WRITE) != 0) {
      return FALSE;
   }
   size_t oldEnd = gProc.committed;
   gProc.committed += extra;
   SHExtend(gProc.base, (uint32_t)extra);
   POISON(gProc.base + oldEnd - SH_BLOCK_HDR, extra);
   return TRUE;
}

/* Caller holds the lock. */
static void *
ProcAlloc(size_t size)
{
   void *p;
   while ((p = SH_Alloc(gProc.base, size)) == NULL) {
      if (!ProcGrow(size)) {
         return NULL;
      }
   }
   UNPOISON(p, size);
   return p;
}

static void
ProcFree(void *ptr)
{
   POISON((char *)ptr - SH_BLOCK_HDR, SH_PayloadSize(gProc.base, ptr) + SH_BLOCK_HDR);
   SH_Free(gProc.base, ptr);
}

NORETURN void
MemPoolOutOfMemoryError(size_t size)
{
   Panic("Out of memory trying to allocate %d bytes.",
         size > INT_MAX ? INT_MAX : (int)size);
}

/* num * size, or the out-of-memory report when the product does not exist. */
static size_t
CheckedProduct(size_t num, size_t size)
{
   size_t total;
   if (__builtin_mul_overflow(num, size, &total)) {
      MemPoolOutOfMemoryError(SIZE_MAX);
   }
   return total;
}

void *
MemPoolStdHeap_Malloc(MemPool *mp, size_t size)
{
   (void)mp;
   ProcLock();
   void *p = ProcAlloc(size);
   ProcUnlock();
   if (p == NULL) {
      MemPoolOutOfMemoryError(size);
   }
   return p;
}

void *
MemPoolStdHeap_Calloc(MemPool *mp, size_t num, size_t size)
{
   size_t total = CheckedProduct(num, size);
   void *p = MemPoolStdHeap_Malloc(mp, total);
   memset(p, 0, total);
   return p;
}

/*
 * Caller holds the lock.  zero: the whole payload is cleared first, also
 * the slack past what was asked for.
 */
static void
ProcRelease(void *ptr, Bool zero)
{
   if (zero) {
      size_t n = SH_PayloadSize(gProc.base, ptr);
      UNPOISON(ptr, n);
      explicit_bzero(ptr, n);
   }
   ProcFree(ptr);
}

static void
StdHeapFree(void *ptr, Bool zero)
{
   if (ptr == NULL) {
      return;
   }
   ProcLock();
   ProcRelease(ptr, zero);
   ProcUnlock();
}

static void *
StdHeapRealloc(MemPool *mp, void *ptr, size_t size, Bool zero)
{
   if (ptr == NULL) {
      return MemPoolStdHeap_Malloc(mp, size);
   }
   if (size == 0) {
      StdHeapFree(ptr, zero);
      return NULL;
   }
   ProcLock();
   size_t old = SH_PayloadSize(gProc.base, ptr);
   UNPOISON(ptr, old);
   if (size == old) {
      ProcUnlock();
      return ptr;
   }
   void *p = ProcAlloc(size);
   if (p != NULL) {
      memcpy(p, ptr, old < size ? old : size);
      ProcRelease(ptr, zero);
   }
   ProcUnlock();
   if (p == NULL) {
      MemPoolOutOfMemoryError(size);
   }
   return p;
}

void *
MemPoolStdHeap_Realloc(MemPool *mp, void *ptr, size_t size)
{
   return StdHeapRealloc(mp, ptr, size, FALSE);
}

void
MemPoolStdHeap_Free(MemPool *mp, void *ptr)
{
   (void)mp;
   StdHeapFree(ptr, FALSE);
}

void *
MemPoolStdHeap_ZeroingRealloc(MemPool *mp, void *ptr, size_t size)
{
   return StdHeapRealloc(mp, ptr, size, TRUE);
}

void
MemPoolStdHeap_ZeroingFree(MemPool *mp, void *ptr)
{
   (void)mp;
   StdHeapFree(ptr, TRUE);
}

static void
SharedLock(MemPool *mp)
{
   if (mp->mutex != NULL && !SyncMutex_Lock(mp->mutex)) {
      PANIC();
   }
}

static void
SharedUnlock(MemPool *mp)
{
   if (mp->mutex != NULL) {
      SyncMutex_Unlock(mp->mutex);
   }
}

void *
MemPoolSharedHeap_Malloc(MemPool *mp, size_t size)
{
   SharedLock(mp);
   void *p = SH_Alloc(mp->heap, size);
   SharedUnlock(mp);
   if (p == NULL && size != 0) {
      MemPoolOutOfMemoryError(size);
   }
   return p;
}

void *
MemPoolSharedHeap_Calloc(MemPool *mp, size_t num, size_t size)
{
   size_t total = CheckedProduct(num, size);
   void *p = MemPoolSharedHeap_Malloc(mp, total);
   if (p != NULL) {
      memset(p, 0, total);
   }
   return p;
}

void *
MemPoolSharedHeap_Realloc(MemPool *mp, void *ptr, size_t size)
{
   SharedLock(mp);
   void *p = SH_Realloc(mp->heap, ptr, size);
   SharedUnlock(mp);
   if (p == NULL && size != 0) {
      MemPoolOutOfMemoryError(size);
   }
   return p;
}

void
MemPoolSharedHeap_Free(MemPool *mp, void *ptr)
{
   if (ptr == NULL) {
      return;
   }
   SharedLock(mp);
   SH_Free(mp->heap, ptr);
   SharedUnlock(mp);
}

Bool
MemPool_InitOnStdHeap(MemPool *mp)
{
   memset(mp, 0, sizeof *mp);
   mp->Malloc = MemPoolStdHeap_Malloc;
   mp->Calloc = MemPoolStdHeap_Calloc;
   mp->Realloc = MemPoolStdHeap_Realloc;
   mp->Free = MemPoolStdHeap_Free;
   mp->heap = ProcBase();
   return TRUE;
}

Bool
MemPool_InitOnStdHeapZeroing(MemPool *mp)
{
   MemPool_InitOnStdHeap(mp);
   mp->Realloc = MemPoolStdHeap_ZeroingRealloc;
   mp->Free = MemPoolStdHeap_ZeroingFree;
   return TRUE;
}

/* Whether bytes occur in n bytes at p. */
#if QARSEN_ASAN
__attribute__((no_sanitize("address")))
#endif
static Bool
RangeHolds(const unsigned char *p, size_t n, const unsigned char *bytes, size_t len)
{
   for (size_t i = 0; i + len <= n; i++) {
      size_t k = 0;
      while (k < len && p[i + k] == bytes[k]) {
         k++;
      }
      if (k == len) {
         return TRUE;
      }
   }
   return FALSE;
}

/* Reads free blocks and headers too, which the sanitizer keeps marked. */
#if QARSEN_ASAN
__attribute__((no_sanitize("address")))
#endif
static Bool
ProcHolds(const unsigned char *bytes, size_t len, Bool freeOnly)
{
   const unsigned char *base = (const unsigned char *)gProc.base;
   if (!freeOnly) {
      return RangeHolds(base, gProc.committed, bytes, len);
   }
   for (size_t off = SH_FIRST_BLOCK; off + SH_BLOCK_HDR <= gProc.committed;) {
      const BlockHdr *b = (const BlockHdr *)(base + off);
      if (b->size == 0) {
         break;
      }
      if ((b->next_free != 0 || b->prev_free != 0) &&
          RangeHolds(base + off + SH_BLOCK_HDR, b->size - SH_BLOCK_HDR, bytes, len)) {
         return TRUE;
      }
      off += b->size;
   }
   return FALSE;
}

Bool
MemPool_StdHeapHolds(const void *bytes, size_t len, Bool freeOnly)
{
   ASSERT(len > 0);
   ProcBase();
   ProcLock();
   Bool found = ProcHolds((const unsigned char *)bytes, len, freeOnly);
   ProcUnlock();
   return found;
}

Bool
MemPool_InitOnSharedHeap(MemPool *mp, void *heap, size_t heapSize, SyncMutex *mutex)
{
   ASSERT(((uintptr_t)heap & (SH_ALIGN - 1)) == 0);
   memset(mp, 0, sizeof *mp);
   mp->Malloc = MemPoolSharedHeap_Malloc;
   mp->Calloc = MemPoolSharedHeap_Calloc;
   mp->Realloc = MemPoolSharedHeap_Realloc;
   mp->Free = MemPoolSharedHeap_Free;
   mp->heap = heap;
   mp->mutex = mutex;
   /* An unformatted region would hand out whatever its bytes say. */
   return heapSize == 0 || SH_Reset(heap, heapSize) == 0;
}

Bool
MemPool_IsStdHeap(const MemPool *mp)
{
   return mp->Malloc == MemPoolStdHeap_Malloc;
}

char *
MemPool_StrDup(MemPool *mp, const char *str)
{
   if (str == NULL) {
      return NULL;
   }
   size_t n = strlen(str) + 1;
   char *copy = (char *)mp->Malloc(mp, n);
   if (copy != NULL) {
      memcpy(copy, str, n);
   }
   return copy;
}

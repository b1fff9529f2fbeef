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
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "misc/asan.h"
#include "mempool/mempool.h"
#include "mempool/mempoolInt.h"
#include "sync/sync.h"

#if QARSEN_ASAN
#define SH_NO_ASAN __attribute__((no_sanitize("address")))
#else
#define SH_NO_ASAN
#endif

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

/*
 * An image of the process heap: a page holding an ImageHdr, then the
 * region's first `used` bytes (a page multiple).  When they stop short of
 * the region's end, what lies past them is the rest of the last block, which
 * is free: a start from the image makes that space accessible again and
 * puts the fence back at the end.
 */
#define IMAGE_MAGIC "QHEAPIMG"
#define IMAGE_VERSION 1u

typedef struct ImageHdr {
   char magic[8];
   uint32_t version;
   uint32_t size;          /* the region's size */
   uint32_t used;          /* bytes of the region that follow the header page */
   uint32_t lastFree;      /* offset of the free last block when used < size, else 0 */
   uint32_t heapHdrSize;   /* the layout the image was made with */
   uint32_t blockHdrSize;
} ImageHdr;

/* The image the process heap is to start from, set before its first use. */
static struct {
   int fd;
   off_t at;
   Bool wanted;
   Bool started;
} gImage = { -1, 0, FALSE, FALSE };

static size_t
PageSize(void)
{
   return (size_t)sysconf(_SC_PAGESIZE);
}

#if QARSEN_ASAN
/* Marks the payloads in use addressable and the rest not, as the allocator would have. */
SH_NO_ASAN static void
PoisonFromChain(char *base, uint32_t size)
{
   POISON(base + SH_FIRST_BLOCK, size - SH_FIRST_BLOCK);
   for (uint32_t off = SH_FIRST_BLOCK; off < size;) {
      const BlockHdr *b = (const BlockHdr *)(base + off);
      if (b->next_free == 0 && b->prev_free == 0 && b->size > SH_BLOCK_HDR) {
         UNPOISON(base + off + SH_BLOCK_HDR, b->size - SH_BLOCK_HDR);
      }
      off += b->size;
   }
}
#endif

/*
 * Maps the wanted image at p, with room up to end.  FALSE leaves the
 * reservation as it was (the region then starts empty).
 */
SH_NO_ASAN static Bool
ProcMapImage(char *p, char *end)
{
   size_t page = PageSize();
   ImageHdr h;
   if (gImage.at % (off_t)page != 0 ||
       pread(gImage.fd, &h, sizeof h, gImage.at) != (ssize_t)sizeof h ||
       memcmp(h.magic, IMAGE_MAGIC, sizeof h.magic) != 0 || h.version != IMAGE_VERSION ||
       h.heapHdrSize != sizeof(HeapHdr) || h.blockHdrSize != sizeof(BlockHdr) ||
       h.size > (size_t)(end - p) || h.size < SH_MIN_REGION + SH_BLOCK_HDR ||
       h.size % SH_ALIGN != 0 || h.used % page != 0 || h.used == 0 || h.used > h.size ||
       (h.used < h.size && (h.lastFree < SH_FIRST_BLOCK || h.lastFree % SH_ALIGN != 0 ||
                            h.lastFree + SH_BLOCK_HDR > h.used))) {
      return FALSE;
   }
   /* A file cut short would fault where the mapping runs past its end. */
   struct stat st;
   if (fstat(gImage.fd, &st) != 0 || st.st_size < gImage.at + (off_t)page + (off_t)h.used) {
      return FALSE;
   }
   if (mmap(p, h.used, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, gImage.fd,
            gImage.at + (off_t)page) == MAP_FAILED) {
      mmap(p, h.used, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
      return FALSE;
   }
   Bool ok = ((const HeapHdr *)p)->size == h.size;
   if (ok && h.used < h.size) {
      BlockHdr *last = (BlockHdr *)(p + h.lastFree);
      ok = last->size == h.size - SH_BLOCK_HDR - h.lastFree && last->next_free != 0 &&
           last->prev_free != 0 &&
           mprotect(p + h.used, h.size - h.used, PROT_READ | PROT_WRITE) == 0;
      if (ok) {
         BlockHdr *fence = (BlockHdr *)(p + h.size - SH_BLOCK_HDR);
         fence->size = SH_BLOCK_HDR;
         fence->prev_size = last->size;
         fence->next_free = 0;
         fence->prev_free = 0;
      }
   }
   if (!ok) {
      mmap(p, h.size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
      return FALSE;
   }
#if QARSEN_ASAN
   PoisonFromChain(p, h.size);
#endif
   gProc.committed = h.size;
   return TRUE;
}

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
      gProc.base = p;
      gProc.reserved = sizes[i];
      if (gImage.wanted && ProcMapImage(p, end)) {
         gImage.started = TRUE;
         pthread_atfork(ProcLock, ProcUnlock, ProcUnlock);
         return;
      }
      if (mprotect(p, COMMIT_STEP, PROT_READ | PROT_WRITE) != 0) {
         munmap(p, (size_t)(end - p));
         gProc.base = NULL;
         continue;
      }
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

static MemPoolDamagedFn gDamagedFn;

void
MemPool_SetSharedHeapDamagedFn(MemPoolDamagedFn fn)
{
   gDamagedFn = fn;
}

Bool
MemPool_SharedHeapSoundHeld(MemPool *mp, Bool holderDied)
{
   HeapHdr *h = (HeapHdr *)mp->heap;
   if (__atomic_load_n(&h->damaged, __ATOMIC_SEQ_CST) != 0) {
      return FALSE;
   }
   if (!holderDied || SHCheck(mp->heap, NULL, NULL)) {
      return TRUE;
   }
   __atomic_store_n(&h->damaged, 1u, __ATOMIC_SEQ_CST);
   return FALSE;
}

/*
 * Takes the heap's lock: TRUE when the heap may be used.  A process that
 * ended holding it may have left a block list half changed: the heap is
 * used on only when it checks sound, and once found damaged it stays so.
 */
static Bool
SharedLockChecked(MemPool *mp)
{
   int got = SyncMutex_LockRobust(mp->mutex, -1);
   if (got < SYNC_LOCK_TAKEN) {
      PANIC();
   }
   return MemPool_SharedHeapSoundHeld(mp, got == SYNC_LOCK_HOLDER_DIED);
}

static void
SharedLock(MemPool *mp)
{
   if (mp->mutex == NULL) {
      return;
   }
   if (!SharedLockChecked(mp)) {
      /* Given back first: whatever comes next may look at this heap again. */
      SyncMutex_Unlock(mp->mutex);
      if (gDamagedFn != NULL) {
         gDamagedFn(mp, MEMPOOL_HEAP_DAMAGED);
      }
      Panic("MemPool: a process ended while changing the shared heap at %p and left it damaged\n",
            mp->heap);
   }
}

Bool
MemPool_SharedHeapDamaged(MemPool *mp)
{
   if (mp->Malloc != MemPoolSharedHeap_Malloc || mp->mutex == NULL) {
      return FALSE;
   }
   Bool sound = SharedLockChecked(mp);
   SyncMutex_Unlock(mp->mutex);
   return !sound;
}

static void
SharedUnlock(MemPool *mp)
{
   if (mp->mutex != NULL) {
      SyncMutex_Unlock(mp->mutex);
   }
}

/*
 * No free block fits size bytes: the call cannot be served.  The heap is
 * left as it was, for the requests that fit.
 */
static NORETURN void
SharedOutOfRoom(MemPool *mp, size_t size)
{
   if (gDamagedFn != NULL) {
      gDamagedFn(mp, MEMPOOL_HEAP_FULL);
   }
   MemPoolOutOfMemoryError(size);
}

void *
MemPoolSharedHeap_Malloc(MemPool *mp, size_t size)
{
   SharedLock(mp);
   void *p = SH_Alloc(mp->heap, size);
   SharedUnlock(mp);
   if (p == NULL && size != 0) {
      SharedOutOfRoom(mp, size);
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
      SharedOutOfRoom(mp, size);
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
MemPool_SharedHeapFreeBytes(MemPool *mp, uint32_t *freeBytes)
{
   if (mp->Malloc != MemPoolSharedHeap_Malloc) {
      return FALSE;
   }
   SharedLock(mp);
   Bool ok = SHCheck(mp->heap, freeBytes, NULL);
   SharedUnlock(mp);
   return ok;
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

/* write(2) of region bytes, which under the address sanitizer are partly marked unaddressable. */
SH_NO_ASAN static Bool
WriteRegion(int fd, off_t at, const char *from, size_t n)
{
   char buf[65536];
   while (n > 0) {
      size_t chunk = n < sizeof buf ? n : sizeof buf;
      for (size_t i = 0; i < chunk; i++) {
         buf[i] = from[i];
      }
      for (size_t done = 0; done < chunk;) {
         /* Not through the library: its write is checked by the sanitizer too. */
         long w = syscall(SYS_pwrite64, fd, buf + done, chunk - done, at + (off_t)done);
         if (w < 0 && errno == EINTR) {
            continue;
         }
         if (w <= 0) {
            return FALSE;
         }
         done += (size_t)w;
      }
      from += chunk;
      at += (off_t)chunk;
      n -= chunk;
   }
   return TRUE;
}

SH_NO_ASAN Bool
MemPool_StdHeapWriteImage(int fd, off_t at)
{
   size_t page = PageSize();
   if (at % (off_t)page != 0) {
      return FALSE;
   }
   char *base = ProcBase();
   ProcLock();
   uint32_t size = (uint32_t)gProc.committed;
   const BlockHdr *fence = (const BlockHdr *)(base + size - SH_BLOCK_HDR);
   uint32_t lastOff = size - SH_BLOCK_HDR - fence->prev_size;
   const BlockHdr *last = (const BlockHdr *)(base + lastOff);
   ImageHdr h;
   memset(&h, 0, sizeof h);
   memcpy(h.magic, IMAGE_MAGIC, sizeof h.magic);
   h.version = IMAGE_VERSION;
   h.size = size;
   h.heapHdrSize = sizeof(HeapHdr);
   h.blockHdrSize = sizeof(BlockHdr);
   h.used = size;
   if (last->next_free != 0 && last->prev_free != 0) {
      /* The free space at the end stays out; its header goes in. */
      size_t used = ((size_t)lastOff + SH_BLOCK_HDR + page - 1) & ~(page - 1);
      if (used < size) {
         h.used = (uint32_t)used;
         h.lastFree = lastOff;
      }
   }
   char *hdrPage = (char *)calloc(1, page);
   Bool ok = hdrPage != NULL;
   if (ok) {
      memcpy(hdrPage, &h, sizeof h);
      ok = WriteRegion(fd, at, hdrPage, page) && WriteRegion(fd, at + (off_t)page, base, h.used);
      free(hdrPage);
   }
   ProcUnlock();
   return ok;
}

Bool
MemPool_StdHeapStartFromImage(int fd, off_t at)
{
   gImage.fd = fd;
   gImage.at = at;
   gImage.wanted = TRUE;
   pthread_once(&gProc.once, ProcInit);
   gImage.wanted = FALSE;
   return gImage.started;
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

void
MemPool_MallocRun(MemPool *mp, const size_t *sizes, size_t n, void **out)
{
   size_t total = 0;
   for (size_t i = 0; i < n; i++) {
      total += sizes[i] + SH_ALIGN + SH_BLOCK_HDR;
   }
   if (mp->Malloc == MemPoolStdHeap_Malloc) {
      ProcLock();
      Bool got;
      while (!(got = SH_AllocRun(gProc.base, sizes, n, out)) && ProcGrow(total)) {
      }
      if (got) {
         for (size_t i = 0; i < n; i++) {
            UNPOISON(out[i], sizes[i]);
         }
      }
      ProcUnlock();
      if (got) {
         return;
      }
   } else if (mp->Malloc == MemPoolSharedHeap_Malloc) {
      SharedLock(mp);
      Bool got = SH_AllocRun(mp->heap, sizes, n, out);
      SharedUnlock(mp);
      if (got) {
         return;
      }
   }
   /* Another allocator, or no room for the run in one piece: one at a time. */
   for (size_t i = 0; i < n; i++) {
      out[i] = mp->Malloc(mp, sizes[i]);
   }
}

/*
 * The data cache's pages, wait items and request paths (see dataCache.h).
 *
 * A read request registers a wait item on every page it touches that is
 * not yet valid, copies what valid pages hold at once, and issues the
 * missing pages as runs of consecutive pages, one vectored read per run
 * over the page buffers.  A write is passed to the chain unchanged; pages
 * it overlaps take its data at once (valid pages) or keep a copy to lay
 * over the page when the page's read in flight completes (busy pages), so
 * a page never goes back to older data than the disk holds.
 */
#include "disklib/dataCache.h"

#include <inttypes.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

// Bounds both free lists, so at most 64 idle wait items and 64 idle full-size pages are kept for
// reuse. Further ones are freed at once.
#define DATACACHE_FREE_LIST_MAX 64
// posix_memalign needs a power of two that is a multiple of the pointer size, which 4096 is. Page
// buffers and saved write copies share this alignment because LayWriteOverPage can turn a copy
// into the page's buffer.
#define DATACACHE_BUFFER_ALIGN 4096

static const ChainInterface *
ChainOps(const DataCache *dc)
{
   return (const ChainInterface *)dc->handle->hdr->iface;
}

/* List primitives. */

void
DataCacheLinkInit(DataCacheListLink *li)
{
   // A link that points at itself is the off-list state, and for a head the empty list. Zeroed
   // memory from calloc is not a valid link, so each new link has to pass through here before use.
   li->next = li;
   li->prev = li;
}

// Answers two questions with one test: whether a head has no elements, and whether an element is
// on no list.
Bool
DataCacheLinkIsEmpty(const DataCacheListLink *li)
{
   return li->next == li;
}

// Passing the list head as at appends at the tail, and passing head->next inserts at the front.
// Wait queues use the first form, page lists the second.
void
DataCacheLinkInsertBefore(DataCacheListLink *at, DataCacheListLink *li)
{
   // A link still on another list would leave its old neighbours pointing at it, so callers must
   // remove it first.
   ASSERT(DataCacheLinkIsEmpty(li));
   li->next = at;
   li->prev = at->prev;
   at->prev->next = li;
   at->prev = li;
}

// Leaves the link pointing at itself, so it can go straight onto another list and the emptiness
// test holds for it.
void
DataCacheLinkRemove(DataCacheListLink *li)
{
   ASSERT(li->next->prev == li && li->prev->next == li);
   li->prev->next = li->next;
   li->next->prev = li->prev;
   DataCacheLinkInit(li);
}

// The limit is just stored here. DataCacheAddList does not enforce it; callers compare pageCnt
// with maxPageCnt themselves, for example before parking an item or when evicting.
void
DataCacheListInit(DataCacheList *list, int64_t maxPageCnt)
{
   DataCacheLinkInit(&list->pageList);
   list->maxPageCnt = maxPageCnt;
   list->pageCnt = 0;
}

// Inserts at the front, so a list runs from newest to oldest and DataCacheDelEntries finds its
// eviction candidates at the tail.
void
DataCacheAddList(DataCacheList *list, DataCacheListLink *li)
{
   DataCacheLinkInsertBefore(list->pageList.next, li);
   list->pageCnt++;
}

// The link must be on this very list. Removal would work for a link on another list too, but both
// page counts would then be wrong.
void
DataCacheDelList(DataCacheList *list, DataCacheListLink *li)
{
   ASSERT(list->pageCnt > 0);
   DataCacheLinkRemove(li);
   list->pageCnt--;
}

// Steps back from an embedded link to the structure that holds it. The member named must be the
// one the link really is, since an entry carries several links and nothing checks the choice.
#define DATACACHE_CONTAINER(ptr, type, member) \
   ((type *)(void *)((char *)(ptr) - offsetof(type, member)))

DataCacheEntry *
DataCacheEntryOfCacheLink(DataCacheListLink *li)
{
   return DATACACHE_CONTAINER(li, DataCacheEntry, cacheList);
}

DataCacheEntry *
DataCacheEntryOfReadLink(DataCacheListLink *li)
{
   return DATACACHE_CONTAINER(li, DataCacheEntry, readList);
}

static DataCacheEntry *
EntryOfHashLink(DataCacheListLink *li)
{
   return DATACACHE_CONTAINER(li, DataCacheEntry, hashList);
}

// One link serves a page's wait queue, a done list and the free item list, so an item is on at
// most one of them at a time.
static DataCacheWaitItem *
ItemOf(DataCacheListLink *li)
{
   return DATACACHE_CONTAINER(li, DataCacheWaitItem, waitList);
}

// An item with no iov is a write whose request has already finished while the page was still being
// read (see DataCacheWriteDone). It counts as a write.
static Bool
ItemIsRead(const DataCacheWaitItem *item)
{
   return item->iov != NULL && item->iov->read;
}

// Recognises a request that carries a marker in place of a buffer. The marker must not be used as
// an address, so copying code has to ask this first.
static Bool
IovHasNoData(const VMIOVec *iov)
{
   return iov->numEntries >= 1 && iov->entries[0].iov_base == DISKLIB_NODATA_BASE &&
          iov->entries[0].iov_len == 0;
}

static uint64_t
FirstPage(const DataCache *dc, const VMIOVec *iov)
{
   return iov->startSector >> dc->pageSizeShift;
}

// Inclusive. With 8-sector pages (shift 3), a request for 4 sectors from sector 6 ends at sector 9
// and so in page 1. A count of zero would give a wrong page; DataCache_RWv asserts against it.
static uint64_t
LastPage(const DataCache *dc, const VMIOVec *iov)
{
   return (iov->startSector + iov->numSectors - 1) >> dc->pageSizeShift;
}

// Size of a full page. The last page of a disk may be shorter, so comparing an entry's numBytes
// with this tells whether its buffer can be reused for another page.
static uint64_t
PageBytes(const DataCache *dc)
{
   return (uint64_t)DISKLIB_SECTOR_SIZE << dc->pageSizeShift;
}

// Panics when memory runs out, so callers do not test for NULL. The buffer is released with plain
// free().
static void *
AlignedZeroBuffer(size_t size)
{
   void *p = NULL;
   if (posix_memalign(&p, DATACACHE_BUFFER_ALIGN, size) != 0) {
      Panic("MEM_ALLOC %s:%d\n", __FILE__, __LINE__);
   }
   memset(p, 0, size);
   return p;
}

/* Hash table. */

static void
DataCacheAddHash(DataCache *dc, DataCacheEntry *entry)
{
   // Buckets are list heads inside the table. The page number alone picks the bucket, so
   // entry->page must be set before this and stay unchanged until DataCacheDelHash.
   DataCacheListLink *bucket = &dc->hashTable[entry->page % dc->hashTableSize];
   DataCacheLinkInsertBefore(bucket->next, &entry->hashList);
   entry->flags |= DATACACHE_HASH;
}

static void
DataCacheDelHash(DataCache *dc, DataCacheEntry *entry)
{
   ASSERT((entry->flags & DATACACHE_HASH) != 0);
   dc->entryGen++;   // what read-ahead walked may have lost this entry
   DataCacheLinkRemove(&entry->hashList);
   entry->flags &= ~DATACACHE_HASH;
}

static void
CheckInvariants(const DataCacheEntry *e)
{
   uint32_t f = e->flags;
   Bool onCache = (f & DATACACHE_CACHE) != 0;
   Bool onRA = (f & DATACACHE_RA) != 0;
   // A hashed entry is on exactly one of the cache and read-ahead lists, is not busy and valid at
   // once, and while queued is neither. Code that changes these flags has to restore this before
   // the next lookup walks over the entry.
   if ((f & DATACACHE_HASH) == 0 || onCache == onRA ||
       (f & (DATACACHE_BUSY | DATACACHE_VALID)) == (DATACACHE_BUSY | DATACACHE_VALID) ||
       ((f & DATACACHE_QUEUED) != 0 && (f & (DATACACHE_BUSY | DATACACHE_VALID)) != 0)) {
      Panic("DISKLIB-CACHE : page %" PRIu64 " flags 0x%x inconsistent at %s:%d\n", e->page, f,
            __FILE__, __LINE__);
   }
}

// An entry that is neither busy, valid nor queued is passed over. DataCacheDiscardEntry depends on
// this state while it drains a page: the entry is still hashed, but lookups no longer return it.
DataCacheEntry *
DataCacheFindEntry(DataCache *dc, uint64_t page)
{
   DataCacheListLink *bucket = &dc->hashTable[page % dc->hashTableSize];
   for (DataCacheListLink *li = bucket->next; li != bucket; li = li->next) {
      DataCacheEntry *e = EntryOfHashLink(li);
      CheckInvariants(e);
      if (e->page == page &&
          (e->flags & (DATACACHE_BUSY | DATACACHE_VALID | DATACACHE_QUEUED)) != 0) {
         return e;
      }
   }
   return NULL;
}

/* Entries. */

static DataCacheEntry *
DataCacheAllocEntry(uint64_t numSectors)
{
   DataCacheEntry *e = (DataCacheEntry *)Util_SafeCalloc(1, sizeof *e);
   // numSectors is less than a full page for the short last page of a disk, and every copy or read
   // of the entry is bounded by this size.
   e->numBytes = (uint32_t)(numSectors * DISKLIB_SECTOR_SIZE);
   e->pageData.iov_base = AlignedZeroBuffer(e->numBytes);
   e->pageData.iov_len = e->numBytes;
   // pageIov is a one-entry vector over the page buffer. It serves as the request for a
   // single-page read and as source or target of copies. Its numBytes is set again before each
   // use.
   e->pageIov.read = TRUE;
   e->pageIov.numSectors = numSectors;
   e->pageIov.numBytes = e->numBytes;
   e->pageIov.numEntries = 1;
   // Points at pageData rather than at the buffer, so replacing pageData.iov_base is enough to
   // give the page another buffer.
   e->pageIov.entries = &e->pageData;
   e->pageIov.allocEntries = NULL;
   DataCacheLinkInit(&e->cacheList);
   DataCacheLinkInit(&e->hashList);
   DataCacheLinkInit(&e->readList);
   DataCacheLinkInit(&e->waitQueue);
   return e;
}

// The entry must be off all lists and out of the hash table, since nothing is unlinked here.
static void
ReleaseEntry(DataCacheEntry *e)
{
   free(e->pageData.iov_base);
   free(e);
}

// Any entry not flagged as cached is taken to be on the read-ahead list. Callers therefore ask
// before they clear or change the flags.
static DataCacheList *
ListOfFlag(DataCache *dc, uint32_t flags)
{
   return (flags & DATACACHE_CACHE) != 0 ? &dc->cacheList : &dc->readAheadInfo.raList;
}

// Returns a page that is on its list, hashed and busy, though no read has been issued yet. The
// caller has to see to that, as DataCacheStartRead does through its read list; a busy page cannot
// be evicted.
DataCacheEntry *
DataCacheCreateEntry(DataCache *dc, uint64_t page, uint32_t flags)
{
   ASSERT(flags == DATACACHE_CACHE || flags == DATACACHE_RA);
   uint64_t start = page << dc->pageSizeShift;
   ASSERT(start < dc->diskCapacity);
   uint64_t pageSize = 1ull << dc->pageSizeShift;
   DataCacheEntry *e;
   // Short last page: with 16-sector pages and a capacity of 1000, page 62 starts at sector 992
   // and has 8 sectors left. It gets its own smaller buffer, because those on the free list are
   // full size.
   if (dc->diskCapacity - start < pageSize) {
      e = DataCacheAllocEntry(dc->diskCapacity - start);
      // Together with other flags this bit does not mean the entry is on the free list.
      // DataCacheClearEntry tests for DATACACHE_FREE alone.
      flags |= DATACACHE_FREE;
   } else if (dc->freeEntries.pageCnt > 0) {
      DataCacheListLink *li = dc->freeEntries.pageList.next;
      e = DataCacheEntryOfCacheLink(li);
      // A reused buffer still holds the bytes of its former page. The busy flag set below keeps
      // requests from copying them before the new read has filled the buffer.
      ASSERT(e->flags == DATACACHE_FREE && e->numBytes == PageBytes(dc));
      DataCacheDelList(&dc->freeEntries, li);
   } else {
      e = DataCacheAllocEntry(pageSize);
   }
   e->page = page;
   e->pageIov.startSector = start;
   e->flags = flags | DATACACHE_BUSY;
   DataCacheAddList(ListOfFlag(dc, flags), &e->cacheList);
   DataCacheAddHash(dc, e);
   return e;
}

// Moves the entry to the front of the chosen list, which makes it the last candidate for eviction.
// It also moves a read-ahead page to the cache list once a request wants it.
void
DataCacheTouchEntry(DataCache *dc, DataCacheEntry *entry, uint32_t flags)
{
   ASSERT(flags == DATACACHE_CACHE || flags == DATACACHE_RA);
   // Must come before the flags change, because they tell which list the entry is on now.
   DataCacheDelList(ListOfFlag(dc, entry->flags), &entry->cacheList);
   entry->flags &= ~(DATACACHE_CACHE | DATACACHE_RA);
   entry->flags |= flags;
   DataCacheAddList(ListOfFlag(dc, flags), &entry->cacheList);
}

/* Wait items. */

static DataCacheWaitItem *
DataCacheNewWaitItem(DataCache *dc, VMIOVec *iov, CompletionRecord *cr,
                     DataCacheListLink *headp, uint64_t numBytes)
{
   // Reused items come off the free list with their link already reset, so both branches deliver
   // an item that can be inserted at once. All other fields are set below.
   DataCacheWaitItem *item;
   if (dc->freeItems.pageCnt > 0) {
      DataCacheListLink *li = dc->freeItems.pageList.next;
      DataCacheDelList(&dc->freeItems, li);
      item = ItemOf(li);
   } else {
      item = (DataCacheWaitItem *)Util_SafeCalloc(1, sizeof *item);
      DataCacheLinkInit(&item->waitList);
   }
   item->iov = iov;
   item->cr = cr;
   // The size of the whole request as it arrived. iov->numBytes cannot stand in for it later,
   // since it counts down as pages deliver.
   item->numBytes = numBytes;
   item->dataLen = 0;
   item->allocIov = NULL;
   // DISKLIBERR_ASYNC stands for a request whose outcome is not yet known.
   // DataCacheReadEntrySuccess and DataCacheWriteDone tell pending writes from finished ones by
   // it.
   item->error = DISKLIBERR_ASYNC;
   // Appending keeps the queue in order of arrival. DataCacheCheckWriteOverlap and the walk in
   // DataCacheReadEntrySuccess rely on that order to decide which writes a read must see.
   DataCacheLinkInsertBefore(headp, &item->waitList);
   return item;
}

static void
FreeAllocIov(DataCacheWaitItem *item)
{
   if (item->allocIov != NULL) {
      // The buffer pointer is NULL after LayWriteOverPage has handed the buffer to the page;
      // free() accepts that.
      free(item->allocIov->entries[0].iov_base);
      IOV_Free(item->allocIov);
      item->allocIov = NULL;
   }
}

// Takes an item that is on a queue or already unlinked. Afterwards the item may have been freed,
// so a caller walking a queue must fetch the next link beforehand.
static void
DataCacheDelWaitItem(DataCache *dc, DataCacheWaitItem *item)
{
   FreeAllocIov(item);
   if (!DataCacheLinkIsEmpty(&item->waitList)) {
      DataCacheLinkRemove(&item->waitList);
   }
   item->iov = NULL;
   item->cr = NULL;
   if (dc->freeItems.pageCnt < dc->freeItems.maxPageCnt) {
      DataCacheAddList(&dc->freeItems, &item->waitList);
   } else {
      free(item);
   }
}

/* Finishes the request when every byte was delivered or it failed. */
static void
DataCacheCompleteRWv(VMIOVec *iov, CompletionRecord *cr, DiskLibError err)
{
   // Success with bytes still missing does nothing: other pages of the request will bring it here
   // again. If a two-page read of 16384 bytes has one valid page, 8192 bytes remain after the
   // first pass, and the other page's completion finishes it.
   if (iov->numBytes == 0 || (err != DISKLIBERR_ASYNC && !DiskLib_IsSuccess(err))) {
      DiskLinkCompletionRecordUpdate(cr, cr->numBytes, err);
   }
}

/* Requests to finish once the cache is done with its own records. */
typedef struct DataCacheCompletion {
   VMIOVec *iov;
   CompletionRecord *cr;
   DiskLibError err;
} DataCacheCompletion;

/*
 * Releases the finished items first: a caller's callback may issue the next
 * request or close the disk, so nothing of the cache is touched after it.
 */
static void
DataCacheFinish(DataCache *dc, DataCacheListLink *done, Bool splitIO, Bool mergedIO,
                const DataCacheCompletion *own)
{
   std::vector<DataCacheCompletion> list;
   // The write's own request goes first, so its callback runs before those of the reads that
   // waited for it.
   if (own != NULL) {
      list.push_back(*own);
   }
   while (!DataCacheLinkIsEmpty(done)) {
      DataCacheWaitItem *item = ItemOf(done->next);
      DataCacheLinkRemove(&item->waitList);
      // Copied out because DataCacheDelWaitItem clears these fields and may free the item.
      list.push_back({item->iov, item->cr, item->error});
      if (splitIO) {
         // Set but not cleared, so a request served by several reads keeps the mark if any one of
         // them was split. It has to happen before the callbacks below, after which cr may be
         // gone.
         item->cr->splitIO = TRUE;
      }
      if (mergedIO) {
         item->cr->mergedIO = TRUE;
      }
      DataCacheDelWaitItem(dc, item);
   }
   for (const DataCacheCompletion &c : list) {
      DataCacheCompleteRWv(c.iov, c.cr, c.err);
   }
}

void
DataCacheDoCompleteRWv(DataCache *dc, DataCacheListLink *done, Bool splitIO, Bool mergedIO)
{
   DataCacheFinish(dc, done, splitIO, mergedIO, NULL);
}

/* Withdraws the request's items from its pages other than errPage. */
static void
DataCacheCancelWaitItems(DataCache *dc, VMIOVec *iov, uint64_t errPage)
{
   for (uint64_t page = FirstPage(dc, iov); page <= LastPage(dc, iov); page++) {
      // The caller is draining this page's queue itself and has already taken the item off it.
      if (page == errPage) {
         continue;
      }
      DataCacheEntry *e = DataCacheFindEntry(dc, page);
      if (e == NULL) {
         continue;
      }
      for (DataCacheListLink *li = e->waitQueue.next; li != &e->waitQueue; li = li->next) {
         DataCacheWaitItem *item = ItemOf(li);
         if (item->iov == iov) {
            DataCacheDelWaitItem(dc, item);
            // The item may be freed by now, so the loop must not step on from it. A read has at
            // most one item per page, so nothing is left to find.
            break;
         }
      }
   }
}

/* Fails the read waiters of an idle entry (moved to done) and drops its write items. */
static void
DataCacheClearWaitQueue(DataCache *dc, DataCacheEntry *entry, DiskLibError err,
                        DataCacheListLink *done)
{
   // While the page is busy its waiters still expect the read, so the caller clears the flag
   // first.
   ASSERT((entry->flags & DATACACHE_BUSY) == 0);
   while (!DataCacheLinkIsEmpty(&entry->waitQueue)) {
      DataCacheWaitItem *item = ItemOf(entry->waitQueue.next);
      if (ItemIsRead(item)) {
         // Reads wait on cached pages alone, because DataCacheStartRead moves a page to the cache
         // list before it adds an item.
         ASSERT((entry->flags & DATACACHE_CACHE) != 0);
         item->error = err;
         DataCacheLinkRemove(&item->waitList);
         DataCacheLinkInsertBefore(done, &item->waitList);
         // Without this the request would stay queued on its other pages, which would later copy
         // into a request already finished and could complete it a second time.
         DataCacheCancelWaitItems(dc, item->iov, entry->page);
      } else {
         // The write itself goes on. When it ends, DataCacheWriteDone finds no item on the page
         // and skips it.
         DataCacheDelWaitItem(dc, item);
      }
   }
}

static Bool
ReadWaiterPresent(const DataCacheEntry *entry)
{
   for (const DataCacheListLink *li = entry->waitQueue.next; li != &entry->waitQueue;
        li = li->next) {
      if (ItemIsRead(ItemOf((DataCacheListLink *)li))) {
         return TRUE;
      }
   }
   return FALSE;
}

/* FALSE when the entry must stay (its waiters still need it). */
static Bool
DataCacheClearEntry(DataCache *dc, DataCacheEntry *entry)
{
   // An idle entry is neither hashed nor waited for, so taking it off the free list is all there
   // is to do.
   if (entry->flags == DATACACHE_FREE) {
      DataCacheDelList(&dc->freeEntries, &entry->cacheList);
      entry->flags = 0;
      return TRUE;
   }
   ASSERT(DataCacheLinkIsEmpty(&entry->readList));
   // A reader on a valid page has its bytes but waits for an overlapping write to end, so the page
   // stays until then. Write items alone do not hold a page.
   if (!DataCacheLinkIsEmpty(&entry->waitQueue) && (entry->flags & DATACACHE_CACHE) != 0 &&
       (entry->flags & DATACACHE_VALID) != 0 && ReadWaiterPresent(entry)) {
      return FALSE;
   }
   entry->flags &= ~DATACACHE_VALID;
   DataCacheListLink none;
   DataCacheLinkInit(&none);
   DataCacheClearWaitQueue(dc, entry, DISKLIBERR_INVAL, &none);
   ASSERT(DataCacheLinkIsEmpty(&none));
   DataCacheDelHash(dc, entry);
   // Uses the flags to find the list, so they are zeroed after this and not before.
   DataCacheDelList(ListOfFlag(dc, entry->flags), &entry->cacheList);
   entry->flags = 0;
   return TRUE;
}

// Returns TRUE when the entry is gone, either parked for reuse or freed, and the caller must then
// drop its pointer. A busy page is refused because a read is filling its buffer, a queued one
// because the dispatch list still refers to it.
static Bool
DataCacheFreeEntry(DataCache *dc, DataCacheEntry *entry)
{
   if ((entry->flags & (DATACACHE_BUSY | DATACACHE_QUEUED)) != 0) {
      return FALSE;
   }
   if (!DataCacheClearEntry(dc, entry)) {
      return FALSE;
   }
   // Parks full-size pages while there is room. A short last page is released, since it could not
   // hold another page.
   if (entry->numBytes == PageBytes(dc) &&
       dc->freeEntries.pageCnt < dc->freeEntries.maxPageCnt) {
      entry->flags = DATACACHE_FREE;
      DataCacheAddList(&dc->freeEntries, &entry->cacheList);
   } else {
      ReleaseEntry(entry);
   }
   return TRUE;
}

// Drops a page in whatever state it is, unlike DataCacheFreeEntry, which may refuse. For a busy
// page its read must have ended, because the buffer goes away. Its readers fail with err and are
// gathered on done, which the caller has to finish.
void
DataCacheDiscardEntry(DataCache *dc, DataCacheEntry *entry, DiskLibError err,
                      DataCacheListLink *done)
{
   ASSERT(!DiskLib_IsSuccess(err) && err != DISKLIBERR_ASYNC);
   if ((entry->flags & DATACACHE_QUEUED) != 0) {
      DataCacheDispatchQueueDelEntry(dc, entry, 0);
      ASSERT(DataCacheLinkIsEmpty(&entry->waitQueue) &&
             (entry->flags & (DATACACHE_BUSY | DATACACHE_VALID)) == 0);
   } else {
      // Clearing both flags first meets the idle condition of DataCacheClearWaitQueue and keeps
      // DataCacheFreeEntry from refusing the page as busy or still waited for.
      entry->flags &= ~(DATACACHE_BUSY | DATACACHE_VALID);
      DataCacheClearWaitQueue(dc, entry, err, done);
   }
   Bool freed = DataCacheFreeEntry(dc, entry);
   ASSERT(freed);
}

/* Evicts the oldest entries that may go until the list is within its limit. */
static void
DataCacheDelEntries(DataCache *dc, DataCacheList *list)
{
   const DataCacheRAInfo *ra = &dc->readAheadInfo;
   // While read-ahead is active, pages inside its current window are spared below; they were
   // fetched for requests still expected.
   Bool raOn = DataCacheReadAheadOn(dc) && ra->maxNumRAPages != 0;
   DataCacheListLink *li = list->pageList.prev;
   // Runs from the oldest page to the newest. A page that has to stay is skipped, so the list can
   // remain above its limit until a later request evicts again. With limit 4, six pages and the
   // oldest one busy, the second and third oldest go.
   while (list->pageCnt > list->maxPageCnt && li != &list->pageList) {
      // Fetched first because the entry may be freed in this round.
      DataCacheListLink *newer = li->prev;
      DataCacheEntry *e = DataCacheEntryOfCacheLink(li);
      if (!raOn || e->page < ra->firstRAPage || e->page > ra->lastRAPage) {
         (void)DataCacheFreeEntry(dc, e);
      }
      li = newer;
   }
}

static void
DataCacheFreeEntries(DataCache *dc)
{
   // With both limits at zero, the pages and items discarded below are released at once and not
   // parked. What was parked earlier is freed by the last two loops.
   dc->freeEntries.maxPageCnt = 0;
   dc->freeItems.maxPageCnt = 0;
   DataCacheList *lists[2] = {&dc->readAheadInfo.raList, &dc->cacheList};
   uint32_t own[2] = {DATACACHE_RA, DATACACHE_CACHE};
   for (int i = 0; i < 2; i++) {
      while (lists[i]->pageCnt > 0) {
         DataCacheEntry *e = DataCacheEntryOfCacheLink(lists[i]->pageList.next);
         uint32_t other = own[i] ^ (DATACACHE_CACHE | DATACACHE_RA);
         // Holds because DataCache_Free has waited for the chain: no read is in flight any more,
         // so each remaining page is valid and idle.
         ASSERT((e->flags & (own[i] | DATACACHE_VALID | DATACACHE_HASH)) ==
                (own[i] | DATACACHE_VALID | DATACACHE_HASH));
         ASSERT((e->flags & (other | DATACACHE_BUSY | DATACACHE_QUEUED)) == 0);
         e->flags |= DATACACHE_FREE;
         DataCacheListLink none;
         DataCacheLinkInit(&none);
         DataCacheDiscardEntry(dc, e, DISKLIBERR_INVAL, &none);
         ASSERT(DataCacheLinkIsEmpty(&none));
      }
   }
   while (dc->freeEntries.pageCnt > 0) {
      DataCacheEntry *e = DataCacheEntryOfCacheLink(dc->freeEntries.pageList.next);
      DataCacheDelList(&dc->freeEntries, &e->cacheList);
      ReleaseEntry(e);
   }
   while (dc->freeItems.pageCnt > 0) {
      DataCacheListLink *li = dc->freeItems.pageList.next;
      DataCacheDelList(&dc->freeItems, li);
      free(ItemOf(li));
   }
}

/* Issuing I/O to the chain. */

static void DataCacheReadDone(void *data, DiskLibError err);
static void DataCacheWriteDone(void *data, DiskLibError err);

// Issues a request under a completion record of the cache's own, so rwdone can settle the pages
// before the caller's record is touched. The parameter block belongs to rwdone, which returns it
// to the pool.
static void
DataCacheDoRWv(DataCache *dc, VMIOVec *iov, CompletionRecord *cr, DiskLibCompletionCB rwdone)
{
   DataCacheParams *p = (DataCacheParams *)PoolCtx_Get(&dc->freeDataCacheParams);
   p->iov = iov;
   p->dataCache = dc;
   p->cr = cr;
   memset(&p->tmpCompletionRecord, 0, sizeof p->tmpCompletionRecord);
   // Size, direction and range are saved before the call because the completion may run inside
   // RWv, and DataCacheReadDone frees the vector of a run.
   uint64_t numBytes = iov->numBytes;
   p->tmpCompletionRecord.numBytes = numBytes;
   p->tmpCompletionRecord.currentError = DISKLIBERR_SUCCESS;
   p->tmpCompletionRecord.cb = rwdone;
   p->tmpCompletionRecord.cbData = p;
   Bool read = iov->read;
   uint64_t start = iov->startSector;
   uint64_t count = iov->numSectors;
   DiskLibError err = ChainOps(dc)->RWv(dc->handle->hdr, iov, &p->tmpCompletionRecord);
   if (err != DISKLIBERR_ASYNC) {
      Log("DISKLIB-CACHE :DoRWv: '%s' %s(%" PRIu64 ":%" PRIu64 ") error %d\n", dc->fileName,
          read ? "R" : "W", start, count, (int)err);
      // A result returned directly is fed into the temporary record, so callers handle every
      // outcome in rwdone. The completion can therefore run before this function returns.
      DiskLinkCompletionRecordUpdate(&p->tmpCompletionRecord, numBytes, err);
   }
}

/*
 * The demand form: run starts where pages stop following each other, and
 * after as many pages as one vector transfer of the system takes (a run
 * is one read with an entry per page, which the file kinds pass on whole).
 */
static void
DataCachePreProcessRead(DataCacheListLink *readList)
{
   // Expects the pages in ascending order, as DataCacheStartRead adds them.
   const DataCacheEntry *prev = NULL;
   uint32_t runLen = 0;
   for (DataCacheListLink *li = readList->next; li != readList; li = li->next) {
      DataCacheEntry *e = DataCacheEntryOfReadLink(li);
      ASSERT((e->flags & (DATACACHE_CACHE | DATACACHE_BUSY)) ==
             (DATACACHE_CACHE | DATACACHE_BUSY));
      ASSERT((e->flags & (DATACACHE_VALID | DATACACHE_RUNSTART)) == 0);
      // Pages 4, 5, 6 and 9 give starts at 4 and 9. The length test matters for long requests: a
      // run of exactly IOV_MAX pages ends there and the next page begins another, even though it
      // follows on.
      if (prev == NULL || e->page != prev->page + 1 || runLen == IOV_MAX) {
         e->flags |= DATACACHE_RUNSTART;
         runLen = 0;
      }
      runLen++;
      prev = e;
   }
}

// Issues one read per run and leaves readList empty. With raRuns the caller must have marked the
// run starts already; otherwise they are worked out here.
void
DataCacheGenerateRead(DataCache *dc, DataCacheListLink *readList, Bool raRuns)
{
   if (!raRuns) {
      DataCachePreProcessRead(readList);
   }
   while (!DataCacheLinkIsEmpty(readList)) {
      DataCacheEntry *head = DataCacheEntryOfReadLink(readList->next);
      ASSERT((head->flags & DATACACHE_RUNSTART) != 0);
      // On a read-ahead run the mark stays on its first page, so that DataCacheReadDone knows to
      // count numBusyRAs down again. On a demand run it is cleared here and the counter is left
      // alone.
      if (raRuns) {
         dc->stats.numBusyRAs++;
      } else {
         head->flags &= ~DATACACHE_RUNSTART;
      }
      int n = 1;
      uint64_t sectors = head->pageIov.numSectors;
      for (DataCacheListLink *li = head->readList.next; li != readList; li = li->next) {
         DataCacheEntry *e = DataCacheEntryOfReadLink(li);
         if ((e->flags & DATACACHE_RUNSTART) != 0) {
            break;
         }
         // The vector describes one unbroken range of sectors. A gap would put the data of one
         // page into the buffer of another.
         ASSERT(e->page == head->page + (uint64_t)n);
         sectors += e->pageIov.numSectors;
         n++;
      }
      VMIOVec *v;
      if (n == 1) {
         // A single page is read through its own vector. DataCacheReadDone recognises it by
         // address and does not free it.
         v = &head->pageIov;
         v->numBytes = head->numBytes;
         DataCacheLinkRemove(&head->readList);
      } else {
         v = IOV_Allocate(n);
         v->read = TRUE;
         v->startSector = head->pageIov.startSector;
         v->numSectors = sectors;
         // The sum of the pages' own sizes, so a run that ends in the short last page does not
         // reach past the end of the disk.
         v->numBytes = sectors * DISKLIB_SECTOR_SIZE;
         for (int i = 0; i < n; i++) {
            DataCacheEntry *e = DataCacheEntryOfReadLink(readList->next);
            // Copies the buffer's address and length, not its content, so the chain reads straight
            // into the page.
            v->entries[i] = e->pageData;
            // Pages leave the list before the read is issued. The completion may come at once and
            // drop the entry, and DataCacheClearEntry asserts that readList is unlinked.
            DataCacheLinkRemove(&e->readList);
         }
      }
      // The inclusive last page: a run of 4 from page 10 gives 13. It is stored before the call
      // because head may be gone afterwards.
      dc->lastPageRead = head->page + (uint64_t)n - 1;
      DataCacheDoRWv(dc, v, NULL, DataCacheReadDone);
   }
}

/* Completion of a page's read. */

static void
CopyWriteData(const VMIOVec *writeIov, VMIOVec *dst, size_t expect)
{
   // Copies the part of the write that falls on dst. The two must overlap. An expect of 0 means
   // the caller does not know the size in advance.
   size_t copied;
   if (IovHasNoData(writeIov)) {
      /* A write without data stores zeros. */
      uint64_t wStart = writeIov->startSector * DISKLIB_SECTOR_SIZE;
      uint64_t dStart = dst->startSector * DISKLIB_SECTOR_SIZE;
      // Clips the write to dst. With 512-byte sectors, a write of sectors 10 to 13 on a page
      // starting at sector 8 gives start 5120, end 7168 and offset 1024, so 2048 bytes are
      // cleared.
      uint64_t start = std::max(wStart, dStart);
      uint64_t end = std::min(wStart + writeIov->numBytes, dStart + dst->numBytes);
      ASSERT(end > start && dst->numEntries == 1);
      memset((uint8_t *)dst->entries[0].iov_base + (start - dStart), 0, end - start);
      copied = end - start;
   } else {
      copied = IOV_WriteIovToIov((VMIOVec *)writeIov, dst, DISKLIB_SECTOR_SHIFT);
   }
   ASSERT(copied != 0 && copied <= writeIov->numBytes);
   ASSERT(expect == 0 || copied == expect);
}

/* Subtracts what the page delivered; the item that delivers the last byte goes to done. */
static void
DataCacheUpdateReadItem(DataCache *dc, DataCacheWaitItem *item, DataCacheListLink *done)
{
   // dataLen must have been set when the page was copied into the request, be it on arrival or on
   // completion of the page's read.
   ASSERT(ItemIsRead(item) && item->dataLen != 0 && item->dataLen <= item->iov->numBytes);
   item->iov->numBytes -= item->dataLen;
   // Other pages still owe data and have items of their own, so this one is finished with. With
   // two pages of 8192 bytes, the first takes this branch and the second brings the count to 0.
   if (item->iov->numBytes > 0) {
      DataCacheDelWaitItem(dc, item);
   } else {
      item->error = DISKLIBERR_SUCCESS;
      DataCacheLinkRemove(&item->waitList);
      DataCacheLinkInsertBefore(done, &item->waitList);
   }
}

// Gives the bytes a queued write covers. While the request is alive this is its whole range, taken
// from the saved size. Afterwards just the copy clipped to the page is left.
static void
WriteRange(const DataCacheWaitItem *w, uint64_t *start, uint64_t *end)
{
   if (w->iov != NULL) {
      *start = w->iov->startSector * DISKLIB_SECTOR_SIZE;
      *end = *start + w->numBytes;
   } else {
      *start = w->allocIov->startSector * DISKLIB_SECTOR_SIZE;
      *end = *start + w->allocIov->numBytes;
   }
}

/* TRUE when a write queued before the read's own item (or anywhere, without one) overlaps it. */
static Bool
DataCacheCheckWriteOverlap(DataCacheListLink *head, const VMIOVec *iov, uint64_t readBytes)
{
   // Ranges are half open, so a write ending exactly where the read starts does not overlap. A
   // pending write is compared in full and not clipped to this page.
   uint64_t rStart = iov->startSector * DISKLIB_SECTOR_SIZE;
   uint64_t rEnd = rStart + readBytes;
   for (DataCacheListLink *li = head->next; li != head; li = li->next) {
      DataCacheWaitItem *item = ItemOf(li);
      // Writes behind the read's own item arrived later and do not hold it back. A read with no
      // item yet, as on a valid page in DataCacheStartRead, is checked against the whole queue.
      if (item->iov == iov) {
         break;
      }
      if (ItemIsRead(item)) {
         continue;
      }
      uint64_t wStart;
      uint64_t wEnd;
      WriteRange(item, &wStart, &wEnd);
      if (wStart < rEnd && rStart < wEnd) {
         return TRUE;
      }
   }
   return FALSE;
}

/* Copies the page into a read item's request; the bytes copied. */
static uint64_t
CopyPageToRequest(DataCacheEntry *e, VMIOVec *iov, uint64_t initialBytes)
{
   // numBytes serves as the countdown of missing bytes, but the copy needs the request's full
   // size. With 8192 of 16384 bytes missing it is raised to 16384 for the copy and then put back.
   // The caller does the subtraction.
   uint64_t countdown = iov->numBytes;
   iov->numBytes = initialBytes;
   e->pageIov.numBytes = e->numBytes;
   size_t copied = IOV_WriteIovToIov(&e->pageIov, iov, DISKLIB_SECTOR_SHIFT);
   iov->numBytes = countdown;
   ASSERT(copied != 0 && copied <= countdown);
   return copied;
}

/* Lays the saved bytes of a write over the page. */
static void
LayWriteOverPage(DataCacheEntry *e, DataCacheWaitItem *item)
{
   VMIOVec *a = item->allocIov;
   ASSERT(a != NULL && a != item->iov && a->numEntries == 1 && a->entries[0].iov_len != 0 &&
          a->entries[0].iov_len <= e->numBytes && a->numBytes == a->entries[0].iov_len);
   // A write that covers the full page replaces the buffer instead of being copied. The page then
   // no longer matches the vector it was read with, so DataCacheReadDone compares the two before
   // it gets here.
   if (a->numBytes == e->numBytes) {
      free(e->pageData.iov_base);
      e->pageData.iov_base = a->entries[0].iov_base;
      // Ownership has passed to the page; without this FreeAllocIov would free the buffer under
      // it.
      a->entries[0].iov_base = NULL;
   } else {
      e->pageIov.numBytes = e->numBytes;
      size_t copied = IOV_WriteIovToIov(a, &e->pageIov, DISKLIB_SECTOR_SHIFT);
      ASSERT(copied == a->numBytes);
   }
   FreeAllocIov(item);
}

// Replays the queue in order of arrival over the fresh disk data. A read ahead of a write gets the
// bytes from before it, a read behind it gets the new ones. The page becomes valid at the end.
static void
DataCacheReadEntrySuccess(DataCache *dc, DataCacheEntry *entry, DataCacheListLink *done)
{
   DataCacheListLink *li = entry->waitQueue.next;
   while (li != &entry->waitQueue) {
      DataCacheListLink *next = li->next;
      DataCacheWaitItem *item = ItemOf(li);
      if (ItemIsRead(item)) {
         item->dataLen = CopyPageToRequest(entry, item->iov, item->numBytes);
         // The bytes are in the request, but a write ahead of it is still pending. The item stays
         // uncounted until DataCacheWriteEntrySuccess finds the overlap gone.
         if (!DataCacheCheckWriteOverlap(&entry->waitQueue, item->iov, item->numBytes)) {
            DataCacheUpdateReadItem(dc, item, done);
         }
      } else if (item->error != DISKLIBERR_ASYNC && !DiskLib_IsSuccess(item->error)) {
         // The write failed while the page was being read. The page is dropped, and the readers
         // still queued fail with the write's error. The entry is gone after this, so the walk
         // must end.
         DataCacheDiscardEntry(dc, entry, item->error, done);
         return;
      } else {
         LayWriteOverPage(entry, item);
         // The write has already reached the disk, so its item is done. A pending one stays queued
         // on the page, now valid, until DataCacheWriteDone comes for it.
         if (item->error == DISKLIBERR_SUCCESS) {
            DataCacheDelWaitItem(dc, item);
         }
      }
      li = next;
   }
   ASSERT((entry->flags & DATACACHE_BUSY) != 0);
   // Both flags change together, since a lookup that sees the entry busy and valid panics.
   entry->flags &= ~DATACACHE_BUSY;
   entry->flags |= DATACACHE_VALID;
}

static void
DataCacheReadDone(void *data, DiskLibError err)
{
   DataCacheParams *p = (DataCacheParams *)data;
   ASSERT(err != DISKLIBERR_ASYNC);
   DataCache *dc = p->dataCache;
   VMIOVec *iov = p->iov;
   Bool splitIO = p->tmpCompletionRecord.splitIO;
   Bool mergedIO = p->tmpCompletionRecord.mergedIO;
   // Released before anything else is issued, because the read-ahead dispatched below may take a
   // block from the same pool. The fields needed later were copied out above.
   PoolCtx_Release(p);

   uint64_t first = FirstPage(dc, iov);
   uint64_t last = LastPage(dc, iov);
   DataCacheEntry *head = DataCacheFindEntry(dc, first);
   ASSERT(head != NULL && (head->flags & DATACACHE_BUSY) != 0);
   // The mark is still set on read-ahead runs alone; demand runs lost it when they were issued.
   if ((head->flags & DATACACHE_RUNSTART) != 0) {
      ASSERT(dc->stats.numBusyRAs > 0);
      dc->stats.numBusyRAs--;
      head->flags &= ~DATACACHE_RUNSTART;
   }
   // Checks that the entry found is the one the read was issued for. Busy pages are not evicted,
   // so its buffer is still in place.
   ASSERT(head->pageData.iov_base == iov->entries[0].iov_base);
   Bool single = iov == &head->pageIov;
   ASSERT(single == (first == last));
   if (DataCacheReadAheadOn(dc)) {
      DataCacheExtraReadAhead(dc);
      DataCacheDispatchRA(dc, DATACACHE_READ_RA_STAT);
   }
   DataCacheListLink done;
   DataCacheLinkInit(&done);
   for (uint64_t page = first; page <= last; page++) {
      DataCacheEntry *e = DataCacheFindEntry(dc, page);
      ASSERT(e != NULL && (e->flags & DATACACHE_BUSY) != 0);
      ASSERT(single || e->pageData.iov_base == iov->entries[page - first].iov_base);
      ASSERT(page == first || (e->flags & DATACACHE_RUNSTART) == 0);
      e->pageIov.numBytes = e->numBytes;
      if (!DiskLib_IsSuccess(err)) {
         // An error fails all pages of the run, whichever of them caused it. A request waiting on
         // several of them reaches done once, because its other items are withdrawn.
         DataCacheDiscardEntry(dc, e, err, &done);
      } else {
         DataCacheReadEntrySuccess(dc, e, &done);
      }
   }
   if (!single) {
      IOV_Free(iov);
   }
   // Comes last because the callbacks may close the disk and free dc.
   DataCacheDoCompleteRWv(dc, &done, splitIO, mergedIO);
}

/* Requests. */

static void
DataCacheStartRead(DataCache *dc, VMIOVec *iov, CompletionRecord *cr)
{
   // The original size, kept because numBytes shrinks in the loop as valid pages deliver. Wait
   // items and copies need the full figure.
   uint64_t b0 = iov->numBytes;
   uint64_t first = FirstPage(dc, iov);
   uint64_t last = LastPage(dc, iov);
   uint32_t numRA = 0;
   if (DataCacheReadAheadOn(dc)) {
      dc->readAheadInfo.useExtraRA = dc->readAheadInfo.raConfig.useExtraRA;
      numRA = DataCacheMaxReadAhead(dc, first, last, iov, b0);
   }
   dc->stats.numReads++;

   DataCacheListLink readList;
   DataCacheLinkInit(&readList);
   for (uint64_t page = first; page <= last; page++) {
      DataCacheEntry *e = DataCacheFindEntry(dc, page);
      if (e == NULL) {
         e = DataCacheCreateEntry(dc, page, DATACACHE_CACHE);
         DataCacheLinkInsertBefore(&readList, &e->readList);
         DataCacheNewWaitItem(dc, iov, cr, &e->waitQueue, b0);
         continue;
      }
      // Keeps the state from before the page is moved, on which the branches below decide.
      uint32_t old = e->flags;
      DataCacheTouchEntry(dc, e, DATACACHE_CACHE);
      if ((old & DATACACHE_QUEUED) != 0) {
         // The page was waiting for read-ahead to be dispatched. It is taken out of that queue,
         // made busy and read with this request instead.
         DataCacheDispatchQueueDelEntry(dc, e, DATACACHE_BUSY);
         DataCacheLinkInsertBefore(&readList, &e->readList);
         DataCacheNewWaitItem(dc, iov, cr, &e->waitQueue, b0);
      } else if ((old & DATACACHE_BUSY) != 0) {
         // A read already in flight will fill the page, so the request just joins the queue and
         // issues nothing for it.
         DataCacheNewWaitItem(dc, iov, cr, &e->waitQueue, b0);
      } else {
         ASSERT((old & DATACACHE_VALID) != 0 && (old & DATACACHE_RUNSTART) == 0);
         uint64_t copied = CopyPageToRequest(e, iov, b0);
         // The page already holds the bytes of a write that has not reached the disk. The copy is
         // made, but the request waits for the outcome, because a failing write discards the page
         // and fails its readers too.
         if (DataCacheCheckWriteOverlap(&e->waitQueue, iov, b0)) {
            DataCacheWaitItem *item = DataCacheNewWaitItem(dc, iov, cr, &e->waitQueue, b0);
            // Remembered for the subtraction made when the write succeeds.
            item->dataLen = copied;
            DataCachePrintEntry(__LINE__, "Write active", dc->fileName, e, item);
         } else {
            iov->numBytes -= copied;
         }
      }
   }
   if (numRA != 0) {
      DataCacheQueueReadAhead(dc, DATACACHE_READ_RA_STAT, last, numRA);
   }
   Bool issue = !DataCacheLinkIsEmpty(&readList);
   // With no demand read to issue and no read-ahead in flight, no read completion is due that
   // would dispatch the queue, so it has to be started here.
   if (!issue && DataCacheReadAheadOn(dc) && dc->stats.numBusyRAs == 0 &&
       DataCacheReadAheadDue(dc, last)) {
      DataCacheDispatchRA(dc, DATACACHE_READ_RA_STAT);
   }
   /*
    * Evicting before the request may complete: the pages being read are busy
    * and stay, and nothing of the cache is touched after the caller's callback.
    */
   DataCacheDelEntries(dc, &dc->readAheadInfo.raList);
   DataCacheDelEntries(dc, &dc->cacheList);
   if (issue) {
      DataCacheGenerateRead(dc, &readList, FALSE);
   } else {
      // Finishes the request if valid pages supplied all of it. If some bytes hang on busy pages
      // or pending writes, this does nothing and their completion finishes it.
      DataCacheCompleteRWv(iov, cr, DISKLIBERR_SUCCESS);
   }
}

// Makes a zeroed buffer for the part of a write that falls on one page. A write of sectors 6 to 13
// on a page of sectors 8 to 15 gives start sector 8 and 6 sectors. The caller fills it and the
// wait item owns it.
static VMIOVec *
DataCacheAllocOvlpIov(uint64_t srcStartSector, uint64_t srcNumBytes, uint64_t dstStartSector,
                      uint64_t dstNumBytes)
{
   uint64_t srcStart = srcStartSector * DISKLIB_SECTOR_SIZE;
   uint64_t dstStart = dstStartSector * DISKLIB_SECTOR_SIZE;
   uint64_t start = std::max(srcStart, dstStart);
   uint64_t end = std::min(srcStart + srcNumBytes, dstStart + dstNumBytes);
   // Ranges that do not meet would make the subtraction wrap around, so they count as zero bytes.
   uint64_t bytes = end > start ? end - start : 0;
   VMIOVec *v = IOV_Allocate(1);
   v->read = FALSE;
   v->startSector = start / DISKLIB_SECTOR_SIZE;
   v->numBytes = bytes;
   v->numSectors = (bytes + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE;
   v->entries[0].iov_base = AlignedZeroBuffer(bytes == 0 ? 1 : bytes);
   v->entries[0].iov_len = bytes;
   return v;
}

// Either passes the request on under the caller's own record and returns the chain's result, or
// tracks it on the pages it touches and returns DISKLIBERR_ASYNC with the result going to cr.
static DiskLibError
DataCacheStartWrite(DataCache *dc, VMIOVec *iov, CompletionRecord *cr)
{
   if (dc->cacheList.pageCnt == 0 && dc->readAheadInfo.raList.pageCnt == 0) {
      return ChainOps(dc)->RWv(dc->handle->hdr, iov, cr);
   }
   if (DataCacheReadAheadOn(dc)) {
      DataCacheDispatchRA(dc, DATACACHE_WRITE_RA_STAT);
   }
   Bool anyItem = FALSE;
   for (uint64_t page = FirstPage(dc, iov); page <= LastPage(dc, iov); page++) {
      DataCacheEntry *e = DataCacheFindEntry(dc, page);
      if (e == NULL) {
         continue;
      }
      // An idle read-ahead page, queued or valid, is dropped rather than updated. No request waits
      // on it, so the list of failed readers stays empty.
      if ((e->flags & DATACACHE_RA) != 0 && (e->flags & DATACACHE_BUSY) == 0) {
         DataCacheListLink none;
         DataCacheLinkInit(&none);
         DataCacheDiscardEntry(dc, e, DISKLIBERR_INVAL, &none);
         ASSERT(DataCacheLinkIsEmpty(&none));
         continue;
      }
      ASSERT((e->flags & DATACACHE_QUEUED) == 0);
      DataCacheWaitItem *item = DataCacheNewWaitItem(dc, iov, cr, &e->waitQueue, iov->numBytes);
      anyItem = TRUE;
      if ((e->flags & DATACACHE_BUSY) != 0) {
         // The read in flight may still overwrite the page buffer, so the bytes are kept aside
         // until it ends. They must be a copy, because the write may finish first and its caller
         // may then reuse the buffers.
         item->allocIov = DataCacheAllocOvlpIov(iov->startSector, iov->numBytes,
                                                e->pageIov.startSector, e->numBytes);
         CopyWriteData(iov, item->allocIov, item->allocIov->numBytes);
      } else if ((e->flags & DATACACHE_VALID) != 0) {
         e->pageIov.numBytes = e->numBytes;
         // The page takes the new data before the write is issued. Later reads copy it from here
         // but are held by the wait item until the write has ended.
         CopyWriteData(iov, &e->pageIov, 0);
      } else {
         Panic("DISKLIB-CACHE : page %" PRIu64 " neither busy nor valid at %s:%d\n", e->page,
               __FILE__, __LINE__);
      }
   }
   // No page needs settling afterwards, so the request does not need the cache's completion.
   if (!anyItem) {
      return ChainOps(dc)->RWv(dc->handle->hdr, iov, cr);
   }
   DataCacheDoRWv(dc, iov, cr, DataCacheWriteDone);
   return DISKLIBERR_ASYNC;
}

/* Read items after first whose request no longer overlaps an earlier write. */
static void
DataCacheWriteEntrySuccess(DataCache *dc, DataCacheEntry *entry, DataCacheListLink *first,
                           DataCacheListLink *done)
{
   // Starts behind the finished write, whose item has been removed already. Reads ahead of it were
   // not held by it. A read that overlaps another pending write goes on waiting.
   DataCacheListLink *li = first;
   while (li != &entry->waitQueue) {
      DataCacheListLink *next = li->next;
      DataCacheWaitItem *item = ItemOf(li);
      if (ItemIsRead(item) &&
          !DataCacheCheckWriteOverlap(&entry->waitQueue, item->iov, item->numBytes)) {
         DataCacheUpdateReadItem(dc, item, done);
      }
      li = next;
   }
}

static void
DataCacheWriteDone(void *data, DiskLibError err)
{
   DataCacheParams *p = (DataCacheParams *)data;
   ASSERT(err != DISKLIBERR_ASYNC);
   ASSERT(p->dataCache != NULL && p->cr != NULL && p->iov != NULL && !p->iov->read);
   DataCache *dc = p->dataCache;
   VMIOVec *iov = p->iov;
   CompletionRecord *cr = p->cr;
   Bool splitIO = p->tmpCompletionRecord.splitIO;
   Bool mergedIO = p->tmpCompletionRecord.mergedIO;
   PoolCtx_Release(p);
   if (DiskLib_IsSuccess(err)) {
      // Marks all bytes as delivered, so that DataCacheCompleteRWv finishes the request. On
      // failure the error does that by itself.
      iov->numBytes = 0;
   }
   if (DataCacheReadAheadOn(dc)) {
      DataCacheDispatchRA(dc, DATACACHE_WRITE_RA_STAT);
   }
   DataCacheListLink done;
   DataCacheLinkInit(&done);
   for (uint64_t page = FirstPage(dc, iov); page <= LastPage(dc, iov); page++) {
      DataCacheEntry *e = DataCacheFindEntry(dc, page);
      if (e == NULL) {
         continue;
      }
      DataCacheWaitItem *item = NULL;
      for (DataCacheListLink *li = e->waitQueue.next; li != &e->waitQueue; li = li->next) {
         // Both pointers are compared, so the item found belongs to this very request.
         if (ItemOf(li)->iov == iov && ItemOf(li)->cr == cr) {
            item = ItemOf(li);
            break;
         }
      }
      if (item == NULL) {
         /* The page was dropped and read again since the write arrived. */
         continue;
      }
      ASSERT(item->error == DISKLIBERR_ASYNC);
      if ((e->flags & DATACACHE_BUSY) == 0) {
         if (!DiskLib_IsSuccess(err)) {
            // The page already holds data that the write failed to store, so it is dropped, and
            // reads that took those bytes fail with the same error.
            DataCacheDiscardEntry(dc, e, err, &done);
         } else {
            // Fetched before the item is deleted; its link is reused or freed by that.
            DataCacheListLink *next = item->waitList.next;
            DataCacheDelWaitItem(dc, item);
            DataCacheWriteEntrySuccess(dc, e, next, &done);
         }
      } else {
         ASSERT(item->allocIov != NULL);
         // The caller's vector is not to be touched after its callback. The item lives on with its
         // copy and the outcome, which DataCacheReadEntrySuccess evaluates when the page's read
         // ends.
         item->iov = NULL;
         item->error = err;
      }
   }
   DataCacheCompletion own = {iov, cr, err};
   DataCacheFinish(dc, &done, splitIO, mergedIO, &own);
}

DiskLibError
DataCache_RWv(Handle *handle, VMIOVec *iov, CompletionRecord *cr)
{
   DataCache *dc = handle->dataCache;
   ASSERT(dc != NULL && iov != NULL && cr != NULL && iov->numSectors != 0);
   // Written without adding start and count, which could wrap around. With capacity 100 and 4
   // sectors, start 96 passes and 98 fails. The first test keeps the subtraction from going below
   // zero.
   if (iov->numSectors > dc->diskCapacity ||
       iov->startSector > dc->diskCapacity - iov->numSectors) {
      // The error is delivered through the record, so DISKLIBERR_ASYNC is returned here too. A
      // caller must not report it a second time.
      DiskLinkCompletionRecordUpdate(cr, cr->numBytes, DISKLIBERR_OUTOFRANGE);
      return DISKLIBERR_ASYNC;
   }
   if (iov->read) {
      if (IovHasNoData(iov)) {
         /* Nothing to deliver, nothing to cache. */
         return ChainOps(dc)->RWv(handle->hdr, iov, cr);
      }
      DataCacheStartRead(dc, iov, cr);
      return DISKLIBERR_ASYNC;
   }
   return DataCacheStartWrite(dc, iov, cr);
}

/* Set-up and shut-down. */

void
DataCacheConfigFromOptions(const DiskLibMiscOptions *o, DataCacheConfigParams *out)
{
   memset(out, 0, sizeof *out);
   out->dataCacheMaxSize = o->dataCacheMaxSize;
   out->dataCachePageSize = o->dataCachePageSize;
   out->dataCacheMinReadAheadSize = o->dataCacheMinReadAheadSize;
   out->dataCacheMaxReadAheadSize = o->dataCacheMaxReadAheadSize;
   out->dataCacheMaxSeqRA = o->dataCacheMaxSeqRA;
   out->dataCacheMaxRABusyCnt = o->dataCacheMaxRABusyCnt;
   out->dataCacheSeqThreshold = o->dataCacheSeqThreshold;
   out->dataCacheUseExtraRA = o->dataCacheUseExtraRA;
   out->dataCacheUpdateFrequency = o->dataCacheUpdateFrequency;
}

// A power of two has a single bit set, so 64 & 63 is 0 while 48 & 47 is 32. Zero would pass that
// test and is excluded separately.
static Bool
IsPowerOfTwo(uint64_t v)
{
   return v != 0 && (v & (v - 1)) == 0;
}

static DiskLibError
ValidatePageSize(uint32_t pageSize)
{
   /* A one-sector page leaves no shift to tell pages from sectors. */
   if (!IsPowerOfTwo(pageSize) || pageSize < 2 || pageSize > 128) {
      Log("DISKLIB-CACHE :Init: invalid page size %d\n", (int)pageSize);
      return DISKLIBERR_INVAL;
   }
   return DISKLIBERR_SUCCESS;
}

static DiskLibError
ValidateSizes(const DataCacheConfigParams *p)
{
   DiskLibError err = ValidatePageSize(p->dataCachePageSize);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   // Sizes are in sectors. This guarantees a cache limit of at least one page.
   if (p->dataCacheMaxSize < p->dataCachePageSize) {
      Log("DISKLIB-CACHE :Init: max cache size %" PRId64 " must be at least page size %d or 0\n",
          (int64_t)p->dataCacheMaxSize, (int)p->dataCachePageSize);
      return DISKLIBERR_INVAL;
   }
   uint32_t maxRA = p->dataCacheMaxReadAheadSize;
   // Zero is accepted; any other value must hold a page and fit in the cache.
   if (maxRA != 0 && (maxRA < p->dataCachePageSize || maxRA > p->dataCacheMaxSize)) {
      Log("DISKLIB-CACHE :Init: max read ahead size %d must be at least page size %d, at most "
          "cache size %" PRId64 " - or 0\n",
          (int)maxRA, (int)p->dataCachePageSize, (int64_t)p->dataCacheMaxSize);
      return DISKLIBERR_INVAL;
   }
   uint32_t minRA = p->dataCacheMinReadAheadSize;
   // When the maximum is 0, any minimum other than 0 is refused here, since it is greater than the
   // maximum.
   if (minRA != 0 && (minRA < p->dataCachePageSize || minRA > maxRA)) {
      Log("DISKLIB-CACHE :Init: min read ahead size %d must be at least page size %d, at most "
          "max read ahead size %d - or 0\n",
          (int)minRA, (int)p->dataCachePageSize, (int)maxRA);
      return DISKLIBERR_INVAL;
   }
   return DISKLIBERR_SUCCESS;
}

// Works out page size and grain from the chain and attaches a new cache to the handle. On an error
// the handle keeps no cache and params is unchanged. On success params receives the page size and
// busy count really used, which may differ from those asked for.
DiskLibError
DataCache_Init(Handle *handle, DataCacheConfigParams *params)
{
   ASSERT(handle != NULL && params != NULL && handle->dataCache == NULL);
   DiskChainCheckObj(handle->hdr);
   ASSERT(params->dataCacheMaxSize != 0);
   DiskLibError err = ValidateSizes(params);
   if (!DiskLib_IsSuccess(err)) {
      return err;
   }
   const ChainInterface *ops = (const ChainInterface *)handle->hdr->iface;
   DiskChainInfo *info = NULL;
   err = ops->GetInfo(handle->hdr, &info);
   if (!DiskLib_IsSuccess(err)) {
      Log("DISKLIB-CACHE :Init: GetInfo error %d\n", (int)err);
      // GetInfo may have filled in something before it failed, so the result is released in that
      // case as well.
      if (info != NULL) {
         ops->FreeInfo(info);
      }
      return err;
   }
   ASSERT(info->numLinks > 0);
   const DiskLinkInfo *top = info->linkInfo[0];
   uint64_t capacity = top->capacity;
   // Copied because the name belongs to info, which is freed below.
   std::string fileName = top->descriptorFileName != NULL ? top->descriptorFileName : "";
   uint64_t grain = top->numExtents > 0 ? top->extentInfo[0]->grainSize : 0;
   DiskLibCreateType createType = top->createType;
   for (int i = 1; i < info->numLinks; i++) {
      const DiskLinkInfo *li = info->linkInfo[i];
      uint64_t g = li->numExtents > 0 ? li->extentInfo[0]->grainSize : 0;
      // Looks for the smallest grain among the first extents of all links and takes the create
      // type from the same link. With 128 at the top and 64 in a parent, 64 and the parent's type
      // win. On a tie the earlier link stays.
      if (g != 0 && (grain == 0 || g < grain)) {
         grain = g;
         createType = li->createType;
      }
   }
   ops->FreeInfo(info);

   DataCacheConfigParams accepted = *params;
   if (createType == CREATETYPE_MONOLITHICSPARSE || createType == CREATETYPE_2GBMAXEXTENTSPARSE ||
       createType == CREATETYPE_LEGACYSPARSE) {
      if (grain == 0) {
         grain = createType == CREATETYPE_LEGACYSPARSE ? 64 : 128;
      }
      if (!IsPowerOfTwo(grain)) {
         Log("DISKLIB-CACHE :Init: grain size %" PRIu64 " is not a power of two\n", grain);
         return DISKLIBERR_INVAL;
      }
      if (accepted.dataCachePageSize > grain) {
         // Keeps a page from spanning two grains. Both sizes are powers of two, so the smaller
         // divides the larger. The result is checked again because a grain of one sector is no
         // valid page size.
         accepted.dataCachePageSize = (uint32_t)grain;
         err = ValidatePageSize(accepted.dataCachePageSize);
         if (!DiskLib_IsSuccess(err)) {
            return err;
         }
      }
   } else {
      /* Runs are cut at grains only for the grain-sparse create types. */
      grain = 0;
   }
   if (capacity == 0) {
      Log("DISKLIB-CACHE :Init: '%s' has no capacity\n", fileName.c_str());
      return DISKLIBERR_INVAL;
   }
   // A limit of 0 is taken as 1.
   if (accepted.dataCacheMaxRABusyCnt == 0) {
      accepted.dataCacheMaxRABusyCnt = 1;
   }
   params->dataCachePageSize = accepted.dataCachePageSize;
   params->dataCacheMaxRABusyCnt = accepted.dataCacheMaxRABusyCnt;

   DataCache *dc = (DataCache *)Util_SafeCalloc(1, sizeof *dc);
   PoolCtx_Init(&dc->freeDataCacheParams, (int)sizeof(DataCacheParams));
   dc->fileName = Util_SafeStrdup(fileName.c_str());
   dc->handle = handle;
   dc->diskCapacity = capacity;
   dc->stats.confParams = accepted;
   uint32_t shift = 0;
   // Turns the page size into a shift: 16 sectors give 4. This is exact because the size was
   // checked to be a power of two.
   while ((1u << shift) < accepted.dataCachePageSize) {
      shift++;
   }
   ASSERT(shift != 0);
   dc->pageSizeShift = shift;
   DataCacheListInit(&dc->freeItems, DATACACHE_FREE_LIST_MAX);
   // The limit in pages: 2048 sectors with shift 4 give 128.
   DataCacheListInit(&dc->cacheList, (int64_t)(accepted.dataCacheMaxSize >> shift));
   DataCacheListInit(&dc->freeEntries, DATACACHE_FREE_LIST_MAX);
   DataCacheListInit(&dc->dispatchList, 0);
   DataCacheListInit(&dc->readAheadInfo.raList, 0);
   // Two buckets per cached page plus one, so 128 pages give 257. It also keeps the modulus from
   // being zero.
   dc->hashTableSize = 2 * (uint32_t)dc->cacheList.maxPageCnt + 1;
   dc->hashTable =
      (DataCacheListLink *)Util_SafeCalloc(dc->hashTableSize, sizeof *dc->hashTable);
   for (uint32_t i = 0; i < dc->hashTableSize; i++) {
      DataCacheLinkInit(&dc->hashTable[i]);
   }
   // A 128-sector grain with 16-sector pages gives 8. Zero stands for a disk whose runs are not
   // cut at grains.
   dc->numPagesInGrain = (uint32_t)(grain >> shift);
   if (DataCacheReadAheadOn(dc)) {
      DataCacheSetupReadAhead(dc);
   }
   // Rounds up so that a partial last page counts: 1000 sectors in pages of 16 make 63 pages,
   // numbered 0 to 62.
   dc->pageCapacity = (capacity + (1ull << shift) - 1) >> shift;
   handle->dataCache = dc;
   return DISKLIBERR_SUCCESS;
}

void
DataCache_StatsQuery(Handle *handle, LogStatType statType, void *statsOut)
{
   (void)handle;
   (void)statType;
   (void)statsOut;
}

// The order matters. Read-ahead is discarded first, then the chain is waited for, since
// completions still use the cache. After that pages and memory can go. The handle ends without a
// cache, as DataCache_Init expects to find it.
void
DataCache_Free(Handle *handle)
{
   DataCache *dc = handle->dataCache;
   ASSERT(dc != NULL);
   DataCacheDiscardRA(dc, UINT64_MAX, 0);
   (void)ChainOps(dc)->Wait(handle->hdr);
   ASSERT(dc->dispatchList.pageCnt == 0 && dc->stats.numBusyRAs == 0);
   DataCacheFreeEntries(dc);
   DataCache_StatsQuery(handle, DATACACHE_STAT_FINAL, NULL);
   PoolCtx_FreeAll(&dc->freeDataCacheParams);
   free(dc->fileName);
   free(dc->hashTable);
   free(dc);
   handle->dataCache = NULL;
}

/* Debug dumps. */

static std::string
EntryText(const DataCacheEntry *e, const DataCacheWaitItem *in_li)
{
   // Builds text such as "12:CHV[ W:192:16 ]" for page 12, cached, hashed and valid, with one
   // write waiting for 16 sectors from sector 192. Queued and run-start flags have no letter.
   char buf[64];
   snprintf(buf, sizeof buf, "%" PRIu64 ":", e->page);
   std::string s = buf;
   static const struct {
      uint32_t bit;
      char letter;
   } letters[] = {{DATACACHE_CACHE, 'C'}, {DATACACHE_HASH, 'H'}, {DATACACHE_BUSY, 'B'},
                  {DATACACHE_VALID, 'V'}, {DATACACHE_RA, 'R'},   {DATACACHE_FREE, 'F'}};
   for (const auto &l : letters) {
      if ((e->flags & l.bit) != 0) {
         s += l.letter;
      }
   }
   s += "[";
   for (const DataCacheListLink *li = e->waitQueue.next; li != &e->waitQueue; li = li->next) {
      const DataCacheWaitItem *item = ItemOf((DataCacheListLink *)li);
      s += ItemIsRead(item) ? " R" : " W";
      if (item == in_li) {
         s += "*";
      }
      // A write whose request has ended shows the range of its saved copy, which covers this
      // page's part alone.
      uint64_t start = item->iov != NULL ? item->iov->startSector
                                         : (item->allocIov != NULL ? item->allocIov->startSector : 0);
      uint64_t count = item->iov != NULL ? item->iov->numSectors
                                         : (item->allocIov != NULL ? item->allocIov->numSectors : 0);
      snprintf(buf, sizeof buf, ":%" PRIu64 ":%" PRIu64, start, count);
      s += buf;
   }
   s += " ]";
   return s;
}

void
DataCachePrintEntry(int ln, const char *msg, const char *cacheName, const DataCacheEntry *entry,
                    const DataCacheWaitItem *in_li)
{
   Log("DISKLIB-CACHE :%d: %s: %s: %s\n", ln, msg, cacheName, EntryText(entry, in_li).c_str());
}

static void
PrintList(const DataCacheList *list)
{
   const size_t maxLine = 4136;
   std::string line;
   for (const DataCacheListLink *li = list->pageList.next; li != &list->pageList; li = li->next) {
      std::string e = EntryText(DataCacheEntryOfCacheLink((DataCacheListLink *)li), NULL);
      // Counts the four separating spaces as well. A single entry longer than the limit is still
      // logged whole, on a line of its own.
      if (!line.empty() && line.size() + 4 + e.size() > maxLine) {
         Log("DISKLIB-CACHE :%s\n", line.c_str());
         line.clear();
      }
      line += line.empty() ? e : "    " + e;
   }
   if (!line.empty()) {
      Log("DISKLIB-CACHE :%s\n", line.c_str());
   }
}

void
DataCachePrint(int ln, Handle *handle)
{
   DataCache *dc = handle->dataCache;
   if (dc == NULL) {
      return;
   }
   Log("\n");
   Log("DISKLIB-CACHE :%d: Page cache %s\n", ln, dc->fileName);
   Log("DISKLIB-CACHE :Page cache list\n");
   PrintList(&dc->cacheList);
   Log("DISKLIB-CACHE :Page read ahead list\n");
   PrintList(&dc->readAheadInfo.raList);
}

/*
 * Read-ahead of the data cache (see dataCache.h).
 *
 * The window [firstRAPage, lastRAPage] is where the next sequential read
 * is expected; a sequential reader doubles the amount read ahead up to the
 * maximum, a jump resets it to the minimum and drops what was queued.
 * Pages read ahead wait on the dispatch queue, in strictly ascending page
 * order, neither busy nor valid and without waiters, until a dispatch
 * issues them in runs of at most maxDispatchRAPages pages that never cross
 * a grain, with at most dataCacheMaxRABusyCnt runs in flight.
 */
#include "disklib/dataCache.h"

#include <inttypes.h>

#include <algorithm>

#include "misc/panic.h"
#include "user/log.h"

// Loads the working limits from raConfig and puts the read-ahead list back at its lower page
// limit. A numRAPages of 0 starts at the configured minimum; another value keeps the amount a
// running reader has already reached. The window, the walk record and the queue are left alone, so
// this can run in the middle of a stream.
void
DataCacheInitReadAhead(DataCache *dc, DataCacheRAInfo *ra, uint32_t numRAPages)
{
   (void)dc;
   const DataCacheRAConfig *cfg = &ra->raConfig;
   ra->useExtraRA = cfg->useExtraRA;
   ra->seqThreshold = cfg->seqThreshold;
   ra->numRAPages = numRAPages != 0 ? numRAPages : cfg->minNumRAPages;
   ra->raList.maxPageCnt = cfg->maxPageLowerLimit;
   ra->maxNumRAPages = cfg->maxNumRAPages;
   ra->minNumRAPages = cfg->minNumRAPages;
   ra->maxDispatchRAPages = std::min(cfg->maxDispatchRAPages, ra->maxNumRAPages);
}

// Derives the page-based configuration from the sector-based parameters, then loads it as the
// working state. It reads pageSizeShift and the cache list's maxPageCnt, so both must be set
// beforehand. With 16-sector pages (shift 4) and a maximum of 1024 sectors, maxNumRAPages is 64, a
// run holds 128 >> 4 = 8 pages, and minReqNumSectors is 64.
void
DataCacheSetupReadAhead(DataCache *dc)
{
   const DataCacheConfigParams *p = &dc->stats.confParams;
   DataCacheRAInfo *ra = &dc->readAheadInfo;
   DataCacheRAConfig *cfg = &ra->raConfig;
   uint32_t shift = dc->pageSizeShift;
   int64_t cachePages = dc->cacheList.maxPageCnt;

   cfg->useExtraRA = p->dataCacheUseExtraRA;
   // The shift can give 0, and the floor of 1 keeps the assertion in DataCacheMaxReadAhead true.
   cfg->maxNumRAPages = std::max<uint32_t>(p->dataCacheMaxReadAheadSize >> shift, 1);
   cfg->maxPageLowerLimit = std::max<int64_t>(cachePages / 4, 1);
   cfg->maxPageIncr = cfg->maxPageLowerLimit;
   cfg->maxPageUpperLimit = std::max<int64_t>(cachePages, 4 * (int64_t)cfg->maxNumRAPages);
   cfg->maxDispatchRAPages = std::min<uint32_t>(128u >> shift, cfg->maxNumRAPages);
   cfg->minNumRAPages = p->dataCacheMinReadAheadSize >> shift;
   cfg->minReqNumSectors = p->dataCacheMaxReadAheadSize / 16;
   cfg->seqThreshold = p->dataCacheSeqThreshold >> shift;
   // A configured minimum must fit: the list has to hold four such amounts, and the run length is
   // raised so that the minimum can go out as one run where no grain boundary cuts it.
   if (cfg->minNumRAPages != 0) {
      cfg->maxPageIncr = std::max<int64_t>(cfg->maxPageIncr, cfg->minNumRAPages);
      cfg->maxPageLowerLimit =
         std::max<int64_t>(cfg->maxPageLowerLimit, 4 * (int64_t)cfg->minNumRAPages);
      cfg->maxDispatchRAPages = std::max(cfg->maxDispatchRAPages, cfg->minNumRAPages);
   }
   DataCacheInitReadAhead(dc, ra, 0);
}

// Scales the limits to the request size, so that small requests don't cause the full read-ahead.
// Below minReqNumSectors the limit is 16 requests' worth of pages: with 16-sector pages, 8-sector
// requests give (16 * 8) >> 4 = 8 pages and runs of at most 4. Call it before lastNumSectors is
// overwritten, as the assertions compare the new size with the old one.
void
DataCacheAdjustReadAhead(DataCache *dc, uint64_t numSectors)
{
   DataCacheRAInfo *ra = &dc->readAheadInfo;
   const DataCacheRAConfig *cfg = &ra->raConfig;
   ASSERT(numSectors != 0 && numSectors != ra->lastNumSectors);
   if (numSectors < cfg->minReqNumSectors) {
      uint64_t l = std::min<uint64_t>((16 * numSectors) >> dc->pageSizeShift, cfg->maxNumRAPages);
      // The floor of 2 keeps limit / 2 below at least 1; a run length of 0 would make each page
      // its own run and would never count as a full one.
      uint32_t limit = (uint32_t)std::max<uint64_t>(l, 2);
      if (limit == ra->maxNumRAPages) {
         return;
      }
      if (limit != cfg->maxNumRAPages) {
         ra->maxNumRAPages = limit;
         ra->minNumRAPages = std::min(cfg->minNumRAPages, limit);
         ra->numRAPages = std::min(ra->numRAPages, limit);
         ra->maxDispatchRAPages = std::min(cfg->maxDispatchRAPages, limit / 2);
         int64_t cnt = 2 * (int64_t)limit;
         cnt = std::max(cnt, cfg->maxPageLowerLimit);
         ra->raList.maxPageCnt = std::min(cnt, cfg->maxPageUpperLimit);
      } else {
         // The limit is back at the configured maximum, so the full configuration is reloaded, but
         // the amount reached so far is kept.
         DataCacheInitReadAhead(dc, ra, ra->numRAPages);
      }
   } else {
      // The caller gets here only if the smaller of the two sizes is under the threshold; the new
      // one is not, so the old one must be.
      ASSERT(ra->lastNumSectors < cfg->minReqNumSectors);
      DataCacheInitReadAhead(dc, ra, ra->numRAPages);
   }
}

// The lowest queued page, as the queue ascends. Check pageCnt first: on an empty queue the link is
// the sentinel, which is not part of an entry.
static DataCacheEntry *
QueueHead(DataCache *dc)
{
   return DataCacheEntryOfReadLink(dc->dispatchList.pageList.next);
}

// Decides how many pages to read ahead after lastPage and moves the window; it queues nothing
// itself, but may drop queued pages. The result is 0 for a request inside the previous one and at
// the end of the disk. Such a 0 must not be passed on to the queueing functions, which assert a
// nonzero count.
uint32_t
DataCacheMaxReadAhead(DataCache *dc, uint64_t firstPage, uint64_t lastPage, const VMIOVec *iov,
                      uint64_t numBytes)
{
   DataCacheRAInfo *ra = &dc->readAheadInfo;
   const DataCacheRAConfig *cfg = &ra->raConfig;
   uint64_t next = lastPage + 1;
   ASSERT(next > firstPage && next <= dc->pageCapacity);
   uint64_t pages = next - firstPage;
   uint64_t remaining = dc->pageCapacity - next;
   ASSERT(ra->maxNumRAPages != 0);
   uint64_t numSectors = iov->numSectors;
   Bool seenBefore = dc->stats.numReads != 0;

   if (seenBefore) {
      uint64_t s = iov->startSector * DISKLIB_SECTOR_SIZE;
      uint64_t ls = ra->lastStartSector * DISKLIB_SECTOR_SIZE;
      uint64_t lo = std::max(s, ls);
      uint64_t hi = std::min(s + numBytes, ls + ra->lastNumBytes);
      // The overlap is as long as the request, so the request lies wholly inside the previous one.
      // For example, after bytes 0 to 32768, a read of 4096 to 8192 has lo 4096, hi 8192 and an
      // overlap of 4096. Such a reread says nothing about direction, so window and amount stay as
      // they are.
      if (hi > lo && hi - lo == numBytes) {
         ra->lastStartSector = iov->startSector;
         ra->lastNumSectors = numSectors;
         ra->lastNumBytes = numBytes;
         return 0;
      }
   }
   // If both sizes reach the threshold, they call for the same limits and there is nothing to
   // adjust.
   if (numSectors != ra->lastNumSectors &&
       std::min(numSectors, ra->lastNumSectors) < cfg->minReqNumSectors) {
      DataCacheAdjustReadAhead(dc, numSectors);
   }
   Bool sequential = FALSE;
   if (seenBefore && remaining > 0) {
      uint64_t dist = firstPage > ra->firstRAPage ? firstPage - ra->firstRAPage
                                                  : ra->firstRAPage - firstPage;
      // A request also counts as sequential when it starts near the window's start on either side,
      // which tolerates requests arriving slightly out of order. With firstRAPage 100 and a
      // threshold of 8, first pages 92 to 108 qualify even if the window is shorter.
      sequential = (firstPage >= ra->firstRAPage && firstPage <= ra->lastRAPage) ||
                   dist <= ra->seqThreshold;
   }
   uint64_t windowStart;
   uint64_t windowEnd;
   if (sequential) {
      // From here on the tolerance follows the reader: it is the length of its latest sequential
      // request in pages.
      ra->seqThreshold = (uint32_t)std::min<uint64_t>(pages, UINT32_MAX);
      // The first step up from the minimum is a single page for requests shorter than a run;
      // doubling starts with the next sequential request.
      if (ra->numRAPages == cfg->minNumRAPages && pages < ra->maxDispatchRAPages) {
         ra->numRAPages = cfg->minNumRAPages + 1;
      } else if (ra->numRAPages < ra->maxNumRAPages) {
         uint64_t n = ra->numRAPages;
         // Doubling 0 would never end the loop when the configured minimum is 0, hence the extra
         // page first.
         if (n == cfg->minNumRAPages) {
            n++;
         }
         uint64_t target = std::min<uint64_t>(pages, ra->maxNumRAPages);
         // Doubles at least once and goes on until the amount covers the request. From a minimum
         // of 4 with a 20-page request and a maximum of 64, n goes 5, 10, 20. Each round also
         // raises the list's page limit until that reaches its upper limit. The loop ends because
         // target is no larger than the maximum n is clamped to.
         do {
            n = std::min<uint64_t>(2 * n, ra->maxNumRAPages);
            if (ra->raList.maxPageCnt < cfg->maxPageUpperLimit) {
               ra->raList.maxPageCnt += cfg->maxPageIncr;
            }
         } while (n < target);
         ra->numRAPages = (uint32_t)n;
      }
      uint64_t n = ra->numRAPages;
      windowEnd = std::max(lastPage + n, ra->lastRAPage);
      if (dc->dispatchList.pageCnt > 0) {
         // Queued pages a run or more behind the reader are no longer worth reading. With
         // firstPage 100 and runs of 8, behind is 93 and pages below 93 are dropped. The
         // arithmetic is signed because the result can be negative near page 0. Passing
         // pageCapacity leaves the queue's tail untouched.
         int64_t behind = (int64_t)firstPage - (int64_t)ra->maxDispatchRAPages + 1;
         if (behind > 0 && (uint64_t)behind > QueueHead(dc)->page) {
            DataCacheDiscardRA(dc, (uint64_t)behind, dc->pageCapacity);
         }
      }
      // The count is tested again because the discard may have emptied the queue. While pages are
      // queued, the window reaches back towards them, so a reader that returns there still counts
      // as sequential.
      if (dc->dispatchList.pageCnt > 0) {
         windowStart = std::min(QueueHead(dc)->page + 1, next);
      } else {
         windowStart = next;
      }
   } else {
      ra->maxNumRAPages = cfg->maxNumRAPages;
      // At the minimum already, a jump leaves the queue alone. Otherwise only queued pages within
      // reach of the new position survive: after a jump to pages 500 to 507 with a maximum of 64,
      // those from 500 to 571 stay.
      if (ra->numRAPages > cfg->minNumRAPages) {
         ra->numRAPages = cfg->minNumRAPages;
         DataCacheDiscardRA(dc, firstPage, next + cfg->maxNumRAPages);
      }
      windowStart = next;
      windowEnd = next + ra->numRAPages;
   }
   ra->firstRAPage = windowStart;
   ra->lastRAPage = std::min(windowEnd, dc->pageCapacity);
   ra->lastStartSector = iov->startSector;
   ra->lastNumSectors = numSectors;
   ra->lastNumBytes = numBytes;
   // Limiting the count to the pages left keeps the walk below pageCapacity, which ReadAheadWalk
   // asserts.
   return (uint32_t)std::min<uint64_t>(ra->numRAPages, remaining);
}

/* Queues the busy read-ahead entries of list (linked by their read link). */
static void
DataCacheDispatchQueueAddList(DataCache *dc, DataCacheStatIndex index,
                              DataCacheListLink *readListPtr, int64_t *pageCntp)
{
   (void)index;
   DataCacheList *q = &dc->dispatchList;
   DataCacheListLink *li = readListPtr->next;
   while (li != readListPtr) {
      // Saved first, since the link moves to another list below.
      DataCacheListLink *next = li->next;
      DataCacheEntry *e = DataCacheEntryOfReadLink(li);
      ASSERT((e->flags & DATACACHE_BUSY) != 0 &&
             (e->flags & (DATACACHE_VALID | DATACACHE_QUEUED)) == 0);
      // Entries not on the read-ahead list stay behind on the caller's list, still busy, and are
      // only counted.
      if ((e->flags & DATACACHE_RA) == 0) {
         (*pageCntp)++;
         li = next;
         continue;
      }
      ASSERT(DataCacheLinkIsEmpty(&e->waitQueue));
      // A queued page is not busy; DataCacheDispatchQueueVerify panics on one that is. It becomes
      // busy again when a dispatch takes it.
      e->flags &= ~DATACACHE_BUSY;
      e->flags |= DATACACHE_QUEUED;
      DataCacheLinkRemove(li);
      /* Usually behind the last queued page: walk from the tail. */
      DataCacheListLink *at = q->pageList.prev;
      // Stops at the last queued page that is not above the new one, or at the sentinel. Inserting
      // 15 into 10, 11, 20 stops at 11 and places it before 20.
      while (at != &q->pageList && DataCacheEntryOfReadLink(at)->page > e->page) {
         at = at->prev;
      }
      if (at != &q->pageList && DataCacheEntryOfReadLink(at)->page == e->page) {
         Panic("DISKLIB-CACHE : %s: page %" PRIu64 " queued twice at %s:%d\n", dc->fileName,
               e->page, __FILE__, __LINE__);
      }
      // Must be worked out before the insertion changes the tail. It also holds for an empty
      // queue, where both sides are the sentinel.
      Bool appended = at == q->pageList.prev;
      DataCacheLinkInsertBefore(at->next, li);
      q->pageCnt++;
      // Only a new tail can lie past the window's end; moving the end along keeps the queued page
      // inside the window.
      if (appended && e->page > dc->readAheadInfo.lastRAPage) {
         dc->readAheadInfo.lastRAPage = e->page;
      }
      li = next;
   }
   if (q->pageCnt > 0) {
      DataCacheDispatchQueueVerify(dc, QueueHead(dc),
                                   DataCacheEntryOfReadLink(q->pageList.prev),
                                   "QueueAddList exit");
   }
}

/*
 * The walk of the queueing: pages [from, to) in ascending order, each made
 * (and queued) when absent or, on the read-ahead list, touched to its head.
 * Counts into *n what is made or found queued; the first of those is the
 * result.
 */
static DataCacheEntry *
ReadAheadWalk(DataCache *dc, DataCacheStatIndex index, uint64_t from, uint64_t to,
              uint32_t *n)
{
   // New entries are gathered here and queued together after the walk, so the queue is verified
   // once per walk and not once per page.
   DataCacheListLink local;
   DataCacheLinkInit(&local);
   DataCacheEntry *first = NULL;
   for (uint64_t page = from; page < to; page++) {
      ASSERT(page < dc->pageCapacity);
      DataCacheEntry *e = DataCacheFindEntry(dc, page);
      if (e == NULL) {
         e = DataCacheCreateEntry(dc, page, DATACACHE_RA);
         DataCacheLinkInsertBefore(&local, &e->readList);
         (*n)++;
         if (first == NULL) {
            first = e;
         }
      } else if ((e->flags & DATACACHE_RA) != 0) {
         DataCacheTouchEntry(dc, e, DATACACHE_RA);
         if ((e->flags & DATACACHE_QUEUED) != 0) {
            (*n)++;
            if (first == NULL) {
               first = e;
            }
         }
      }
   }
   if (!DataCacheLinkIsEmpty(&local)) {
      int64_t kept = 0;
      DataCacheDispatchQueueAddList(dc, index, &local, &kept);
      ASSERT(kept == 0 && DataCacheLinkIsEmpty(&local));
   }
   return first;
}

/*
 * Whether the window [from, to) starts within the pages walked before and
 * reaches at least their end, with no entry gone since: then walking its
 * part below walkedEnd again would touch read-ahead pages that already lead
 * the list in the order the walk leaves them, and make nothing.
 */
static Bool
ExtendsTheWalk(const DataCache *dc, uint64_t from, uint64_t to)
{
   const DataCacheRAInfo *ra = &dc->readAheadInfo;
   // Having walked [100, 108), a window [104, 112) qualifies and so does [108, 116), which starts
   // right at the end. [110, 118) does not, as it leaves a gap, and neither does [102, 106), which
   // ends too early.
   return ra->walkedGen == dc->entryGen && ra->walkedFirst <= from && from <= ra->walkedEnd &&
          ra->walkedEnd <= to;
}

/* Records the walk of [from, to); walked pages below it still lead when it extends them. */
static void
RecordWalk(DataCache *dc, uint64_t from, uint64_t to, Bool extends)
{
   DataCacheRAInfo *ra = &dc->readAheadInfo;
   // Extending [100, 108) by [104, 112) records [100, 112).
   ra->walkedFirst = extends ? ra->walkedFirst : from;
   ra->walkedEnd = to;
   // Taken after the walk, so that an entry leaving the hash later makes the numbers differ and
   // the next walk a full one.
   ra->walkedGen = dc->entryGen;
}

// Walks the whole window even where it extends the last walk, since the count and the first entry
// depend on each page. On return *numRAPagesp holds the pages made or found queued instead of
// those asked for. It may be 0; the result is then NULL and *firstRAPagep is not written.
DataCacheEntry *
DataCacheReadAhead(DataCache *dc, DataCacheStatIndex index, uint64_t lastPage,
                   uint32_t *numRAPagesp, uint64_t *firstRAPagep)
{
   uint32_t count = *numRAPagesp;
   ASSERT(count != 0);
   uint64_t from = lastPage + 1, to = lastPage + 1 + count;
   Bool extends = ExtendsTheWalk(dc, from, to);
   uint32_t n = 0;
   DataCacheEntry *first = ReadAheadWalk(dc, index, from, to, &n);
   RecordWalk(dc, from, to, extends);
   *numRAPagesp = n;
   if (firstRAPagep != NULL && first != NULL) {
      *firstRAPagep = first->page;
   }
   return first;
}

// Where the window extends the last walk, only [walkedEnd, to) is walked: after [100, 108), a
// request for [104, 112) walks 108 to 111. If the window ends where the last walk did, nothing is
// walked.
void
DataCacheQueueReadAhead(DataCache *dc, DataCacheStatIndex index, uint64_t lastPage,
                        uint32_t count)
{
   ASSERT(count != 0);
   uint64_t from = lastPage + 1, to = lastPage + 1 + count;
   Bool extends = ExtendsTheWalk(dc, from, to);
   uint32_t n = 0;
   (void)ReadAheadWalk(dc, index, extends ? dc->readAheadInfo.walkedEnd : from, to, &n);
   RecordWalk(dc, from, to, extends);
}

// Takes a waiting entry off the queue and replaces QUEUED by flags, such as BUSY for a page about
// to be read. Its read link is then free for a read list.
void
DataCacheDispatchQueueDelEntry(DataCache *dc, DataCacheEntry *entry, uint32_t flags)
{
   ASSERT((entry->flags & DATACACHE_QUEUED) != 0);
   DataCacheDelList(&dc->dispatchList, &entry->readList);
   entry->flags &= ~DATACACHE_QUEUED;
   entry->flags |= flags;
}

/* Moves the queued entries from firstLi up to nextLi onto readListPtr, giving them flags. */
static void
DataCacheDispatchQueueDelList(DataCache *dc, DataCacheListLink *firstLi,
                              DataCacheListLink *nextLi, uint32_t flags,
                              DataCacheListLink *readListPtr)
{
   DataCacheList *q = &dc->dispatchList;
   // Run before anything moves, so that a first entry that isn't queued panics while the queue is
   // still intact.
   DataCacheDispatchQueueVerify(dc, DataCacheEntryOfReadLink(firstLi),
                                DataCacheEntryOfReadLink(q->pageList.prev), "QueueDelList");
   int moved = 0;
   DataCacheListLink *li = firstLi;
   while (li != nextLi) {
      DataCacheListLink *next = li->next;
      DataCacheEntry *e = DataCacheEntryOfReadLink(li);
      DataCacheDispatchQueueDelEntry(dc, e, flags);
      // Inserting before the list's head appends, which keeps the ascending page order
      // DataCacheGenerateRead works in.
      DataCacheLinkInsertBefore(readListPtr, li);
      moved++;
      li = next;
   }
   ASSERT(moved > 0);
}

// Trims the queue from both ends to the pages in [firstPage, nextPage). With 5, 6, 9, 12 queued
// and the range [6, 12), pages 5 and 12 go. The ascending order lets each loop stop at the first
// page to keep. Both loops rely on DataCacheDiscardEntry taking the entry off the queue.
static void
DataCacheDispatchQueueDiscard(DataCache *dc, uint64_t firstPage, uint64_t nextPage)
{
   DataCacheList *q = &dc->dispatchList;
   DataCacheListLink none;
   DataCacheLinkInit(&none);
   if (firstPage != 0) {
      while (q->pageCnt > 0 && QueueHead(dc)->page < firstPage) {
         DataCacheDiscardEntry(dc, QueueHead(dc), DISKLIBERR_INVAL, &none);
      }
   }
   if (nextPage < dc->pageCapacity) {
      while (q->pageCnt > 0 && DataCacheEntryOfReadLink(q->pageList.prev)->page >= nextPage) {
         DataCacheDiscardEntry(dc, DataCacheEntryOfReadLink(q->pageList.prev),
                               DISKLIBERR_INVAL, &none);
      }
   }
   // Queued pages have no waiters, so discarding them must leave no request to complete.
   ASSERT(DataCacheLinkIsEmpty(&none));
   if (q->pageCnt > 0) {
      DataCacheDispatchQueueVerify(dc, QueueHead(dc),
                                   DataCacheEntryOfReadLink(q->pageList.prev),
                                   "QueueDiscard exit");
   }
}

// Affects waiting pages only; those already in flight or valid are not on the queue and stay
// cached.
void
DataCacheDiscardRA(DataCache *dc, uint64_t firstPage, uint64_t nextPage)
{
   if (dc->dispatchList.pageCnt > 0) {
      DataCacheDispatchQueueDiscard(dc, firstPage, nextPage);
   }
}

Bool
DataCacheReadAheadDue(DataCache *dc, uint64_t lastPage)
{
   /*
    * With completions arriving inside the call, dispatching after every hit
    * would read the one page each request adds to the window on its own;
    * waiting for a run's worth keeps chain reads to one per run.
    */
   const DataCacheRAInfo *ra = &dc->readAheadInfo;
   if (dc->dispatchList.pageCnt == 0) {
      return FALSE;
   }
   // With runs of 8 and lastPage 100, a dispatch is due once 8 pages are queued or the first
   // queued page is 108 or lower.
   return dc->dispatchList.pageCnt >= (int64_t)ra->maxDispatchRAPages ||
          QueueHead(dc)->page <= lastPage + ra->maxDispatchRAPages;
}

// Takes a stretch from the head of the queue, marks where each chain read starts, and hands the
// entries over in page order. The selection only sets RUNSTART; nothing leaves the queue until its
// end is known. Does nothing when the queue is empty or the busy limit is reached.
void
DataCacheDispatchRA(DataCache *dc, DataCacheStatIndex index)
{
   (void)index;
   DataCacheList *q = &dc->dispatchList;
   if (q->pageCnt == 0) {
      return;
   }
   const DataCacheRAInfo *ra = &dc->readAheadInfo;
   uint32_t maxBusy = dc->stats.confParams.dataCacheMaxRABusyCnt;
   if (dc->stats.numBusyRAs >= maxBusy) {
      return;
   }
   // The first run is taken without asking, so this counts the further ones: with a limit of 4 and
   // 1 in flight, 2 more may follow it. The test above keeps the subtraction from wrapping.
   uint32_t slots = maxBusy - dc->stats.numBusyRAs - 1;
   uint32_t maxSeq = dc->stats.confParams.dataCacheMaxSeqRA;
   uint32_t seqLeft = maxSeq;
   int64_t limit = q->pageCnt;

   DataCacheListLink *head = q->pageList.next;
   DataCacheEntry *prev = DataCacheEntryOfReadLink(head);
   ASSERT((prev->flags & (DATACACHE_QUEUED | DATACACHE_RA)) == (DATACACHE_QUEUED | DATACACHE_RA));
   prev->flags |= DATACACHE_RUNSTART;
   uint32_t runLen = 1;
   int64_t taken = 1;
   DataCacheListLink *li = head->next;
   while (taken < limit && li != &q->pageList) {
      DataCacheEntry *e = DataCacheEntryOfReadLink(li);
      ASSERT((e->flags & (DATACACHE_QUEUED | DATACACHE_RA)) == (DATACACHE_QUEUED | DATACACHE_RA));
      ASSERT((e->flags & (DATACACHE_VALID | DATACACHE_RUNSTART)) == 0);
      if (e->page == prev->page + 1) {
         // A run ends when it is full or when the next page opens a new grain. With runs of 8 and
         // 16 pages to a grain, queued pages 10 to 20 become 10 to 15 and 16 to 20. The zero test
         // also guards the modulo.
         Bool cut = runLen >= ra->maxDispatchRAPages ||
                    (dc->numPagesInGrain != 0 && e->page % dc->numPagesInGrain == 0);
         if (!cut) {
            runLen++;
            taken++;
            prev = e;
            li = li->next;
            continue;
         }
         if (maxSeq != 0) {
            // A limit of 1 stops at the first cut, and a limit of 2 lets one cut pass and stops at
            // the second. With a limit of 0 this is skipped.
            if (seqLeft == 1) {
               break;
            }
            seqLeft--;
         }
      }
      // Each new run costs a slot, whether it follows a cut or a gap in the page numbers. On
      // break, e is not taken: li still points to it and marks the end of the selection.
      if (slots == 0) {
         break;
      }
      slots--;
      e->flags |= DATACACHE_RUNSTART;
      runLen = 1;
      taken++;
      prev = e;
      li = li->next;
   }
   DataCacheListLink readList;
   DataCacheLinkInit(&readList);
   // The entries must be off the queue and busy before the reads are issued, because completions
   // may arrive inside that call and look at the queue.
   DataCacheDispatchQueueDelList(dc, head, li, DATACACHE_BUSY, &readList);
   DataCacheGenerateRead(dc, &readList, TRUE);
}

// Extends the window by up to one run when read-ahead has gone idle, with nothing queued or in
// flight. Each extension uses up one unit of useExtraRA, which DataCacheInitReadAhead refills. The
// pages are only queued here, not dispatched.
void
DataCacheExtraReadAhead(DataCache *dc)
{
   DataCacheRAInfo *ra = &dc->readAheadInfo;
   const DataCacheRAConfig *cfg = &ra->raConfig;
   if (ra->useExtraRA <= 0 || dc->dispatchList.pageCnt != 0 || dc->stats.numBusyRAs != 0 ||
       ra->numRAPages == 0) {
      return;
   }
   uint32_t shift = dc->pageSizeShift;
   if (ra->lastRAPage < ra->firstRAPage) {
      return;
   }
   uint64_t windowSectors = (ra->lastRAPage - ra->firstRAPage + 1) << shift;
   // Extends only for requests at least a run long, while the window is shorter than 16 of them
   // and the read-ahead list has room. With 16-sector pages, runs of 8 and 128-sector requests,
   // the window must be under 128 pages.
   if (16 * ra->lastNumSectors <= windowSectors ||
       ra->raList.pageCnt >= ra->raList.maxPageCnt ||
       ra->lastNumSectors < ((uint64_t)cfg->maxDispatchRAPages << shift)) {
      return;
   }
   int64_t f = (int64_t)std::min<uint64_t>(cfg->maxDispatchRAPages, ra->lastNumSectors >> shift);
   // Cuts the extension at the end of the disk: with a capacity of 1000 and lastRAPage 995, 8
   // pages become 4, namely 996 to 999. The value is signed because it can drop below 0, which the
   // next test filters out.
   if (ra->lastRAPage + (uint64_t)f >= dc->pageCapacity) {
      f = (int64_t)dc->pageCapacity - (int64_t)ra->lastRAPage - 1;
   }
   if (f > 0) {
      uint32_t n = (uint32_t)f;
      (void)DataCacheReadAhead(dc, DATACACHE_READ_RA_STAT, ra->lastRAPage, &n, NULL);
      ra->lastRAPage += n;
      ra->useExtraRA--;
   }
}

// Checks the whole queue and panics, after logging the details, on the first broken rule. first
// and last may be NULL to skip their checks; otherwise both must be on the queue, in order. The
// cost grows with the queue's length on each call.
void
DataCacheDispatchQueueVerify(DataCache *dc, const DataCacheEntry *first,
                             const DataCacheEntry *last, const char *msg)
{
   const DataCacheList *q = &dc->dispatchList;
   const char *name = dc->fileName;
   if (q->pageCnt < 0) {
      Log("DISKLIB-CACHE : %s: Verify: %s: cnt %" PRId64 ", list %p\n", name, msg, q->pageCnt,
          (const void *)&q->pageList);
      Panic("DISKLIB-CACHE : dispatch queue broken at %s:%d\n", __FILE__, __LINE__);
   }
   if (q->pageCnt == 0 && !DataCacheLinkIsEmpty(&q->pageList)) {
      Log("DISKLIB-CACHE : %s: Verify: %s: cnt zero but list non-null\n", name, msg);
      Panic("DISKLIB-CACHE : dispatch queue broken at %s:%d\n", __FILE__, __LINE__);
   }
   if (first != NULL && last != NULL && last->page < first->page) {
      Log("DISKLIB-CACHE : %s: Verify: %s: cnt %" PRId64 ", last %" PRId64 ":0x%x,", name, msg,
          q->pageCnt, (int64_t)last->page, last->flags);
      Log("DISKLIB-CACHE : first %" PRId64 ":0x%x.\n", (int64_t)first->page, first->flags);
      Panic("DISKLIB-CACHE : dispatch queue broken at %s:%d\n", __FILE__, __LINE__);
   }
   int64_t found = 0;
   Bool sawFirst = first == NULL;
   Bool sawLast = last == NULL;
   // Starts below page 0, so that page 0 passes the strictly ascending test.
   int64_t prevPage = -1;
   for (const DataCacheListLink *li = q->pageList.next; li != &q->pageList; li = li->next) {
      const DataCacheEntry *e = DataCacheEntryOfReadLink((DataCacheListLink *)li);
      if ((e->flags & DATACACHE_QUEUED) == 0 ||
          (e->flags & (DATACACHE_BUSY | DATACACHE_VALID)) != 0 ||
          !DataCacheLinkIsEmpty(&e->waitQueue) || (int64_t)e->page <= prevPage) {
         Log("DISKLIB-CACHE : %s: Verify: %s: cnt %" PRId64 ", entry %" PRId64 ": page %" PRId64
             " (prev %" PRId64 "), flags 0x%x, waitQueue %p.\n",
             name, msg, q->pageCnt, found, (int64_t)e->page, prevPage, e->flags,
             (const void *)e->waitQueue.next);
         Panic("DISKLIB-CACHE : dispatch queue broken at %s:%d\n", __FILE__, __LINE__);
      }
      sawFirst = sawFirst || e == first;
      sawLast = sawLast || e == last;
      prevPage = (int64_t)e->page;
      found++;
   }
   // A mismatch means that an entry was linked or unlinked without the count following.
   if (found != q->pageCnt) {
      Log("DISKLIB-CACHE : %s: Verify: %s: cnt %" PRId64 ", found %" PRId64 "\n", name, msg,
          q->pageCnt, found);
      Panic("DISKLIB-CACHE : dispatch queue broken at %s:%d\n", __FILE__, __LINE__);
   }
   if (!sawFirst) {
      Log("DISKLIB-CACHE : %s: Verify: %s: %" PRId64 ", first %" PRId64 ":0x%x not queued\n", name,
          msg, q->pageCnt, (int64_t)first->page, first->flags);
      Panic("DISKLIB-CACHE : dispatch queue broken at %s:%d\n", __FILE__, __LINE__);
   }
   if (!sawLast) {
      Log("DISKLIB-CACHE : %s: Verify: %s: %" PRId64 ", last %" PRId64 ":0x%x not queued\n", name,
          msg, q->pageCnt, (int64_t)last->page, last->flags);
      Panic("DISKLIB-CACHE : dispatch queue broken at %s:%d\n", __FILE__, __LINE__);
   }
}

/*
 * The data cache: an optional page cache between a disk handle and its
 * chain.  Pages are a power-of-two number of sectors (at least 2); reads
 * are served from valid pages, misses are read from the chain in page
 * aligned runs, and writes always go to the chain at once, updating the
 * cached pages they overlap.  Read-ahead (dataCacheReadAhead.cc) guesses
 * the next pages of a sequential reader and reads them in runs that never
 * cross a grain.
 *
 * Every entry is in the hash table and on exactly one of the cache list
 * (demand pages) and the read-ahead list; it is never busy and valid at
 * once, and a page waiting on the dispatch queue is neither.  A request
 * waiting on a page sits in the page's wait queue; a read request's byte
 * count counts down the bytes still owed, and the request completes when
 * it reaches 0, exactly once.
 *
 * No locks: requests, completions and DataCache_Free of one handle run one
 * at a time; completions may arrive inside the call that issued the I/O.
 */
#ifndef QARSEN_DISKLIB_DATACACHE_H
#define QARSEN_DISKLIB_DATACACHE_H

#include "disklib/diskLibInt.h"

/* What DataCache_Init takes; sizes in sectors. */
typedef struct DataCacheConfigParams {
   uint64_t dataCacheMaxSize;            /* 0: no cache */
   uint32_t dataCachePageSize;           /* power of two, 2 to 128 */
   uint32_t dataCacheMinReadAheadSize;   /* 0, or page size to the maximum */
   uint32_t dataCacheMaxReadAheadSize;   /* 0: no read-ahead */
   uint32_t dataCacheMaxSeqRA;           /* cuts of one stretch per dispatch; 0: no limit */
   uint32_t dataCacheMaxRABusyCnt;       /* read-ahead reads in flight; 0 taken as 1 */
   uint32_t dataCacheSeqThreshold;
   int32_t dataCacheUseExtraRA;
   uint32_t dataCacheUpdateFrequency;    /* kept only */
} DataCacheConfigParams;

typedef struct DataCacheListLink {
   struct DataCacheListLink *next;
   struct DataCacheListLink *prev;
} DataCacheListLink;

/* A circular list around a sentinel; the newest element follows the sentinel. */
typedef struct DataCacheList {
   DataCacheListLink pageList;
   int64_t maxPageCnt;
   int64_t pageCnt;
} DataCacheList;

/* Entry flags. */
#define DATACACHE_CACHE    0x01u   /* on the cache list */
#define DATACACHE_HASH     0x02u
#define DATACACHE_BUSY     0x04u   /* read queued or in flight */
#define DATACACHE_VALID    0x08u
#define DATACACHE_RA       0x10u   /* on the read-ahead list */
#define DATACACHE_FREE     0x20u   /* alone: on the free list; else a short last page */
#define DATACACHE_QUEUED   0x40u   /* on the dispatch queue */
#define DATACACHE_RUNSTART 0x80u   /* first page of one read; on read-ahead, one busy unit */

typedef struct DataCacheEntry {
   uint64_t page;
   uint32_t numBytes;
   uint32_t flags;
   VMIOVec pageIov;                /* the page as a one-entry read */
   struct iovec pageData;          /* 4096-aligned buffer */
   DataCacheListLink cacheList;    /* cache, read-ahead or free list */
   DataCacheListLink hashList;
   DataCacheListLink readList;     /* a read list or the dispatch queue */
   DataCacheListLink waitQueue;    /* DataCacheWaitItem, oldest first */
} DataCacheEntry;

typedef struct DataCacheWaitItem {
   VMIOVec *iov;                   /* NULL for a write detached from its request */
   VMIOVec *allocIov;              /* write data to lay over the page once read */
   CompletionRecord *cr;
   uint64_t numBytes;              /* the request's byte count on arrival */
   uint64_t dataLen;               /* bytes this page copied into the request */
   DiskLibError error;             /* ASYNC while pending */
   DataCacheListLink waitList;
} DataCacheWaitItem;

typedef struct DataCacheRAConfig {
   int64_t maxPageLowerLimit;
   int64_t maxPageUpperLimit;
   int64_t maxPageIncr;
   uint32_t minNumRAPages;
   uint32_t maxNumRAPages;
   uint32_t seqThreshold;
   uint32_t maxDispatchRAPages;
   int32_t useExtraRA;
   uint32_t minReqNumSectors;
} DataCacheRAConfig;

typedef struct DataCacheRAInfo {
   uint64_t firstRAPage;
   uint64_t lastRAPage;
   uint64_t lastStartSector;
   uint64_t lastNumSectors;
   uint64_t lastNumBytes;
   uint32_t numRAPages;
   uint32_t minNumRAPages;
   uint32_t maxNumRAPages;
   uint32_t seqThreshold;
   uint32_t maxDispatchRAPages;
   int32_t useExtraRA;
   DataCacheRAConfig raConfig;
   DataCacheList raList;
   /*
    * Pages [walkedFirst, walkedEnd) were all walked by read-ahead queueing
    * and found or made; those on raList lead it in descending page order.
    * True while entryGen is still walkedGen, as only an entry leaving the
    * hash, or the walk itself, changes either.
    */
   uint64_t walkedFirst;
   uint64_t walkedEnd;
   uint64_t walkedGen;
} DataCacheRAInfo;

typedef struct DataCacheStats {
   DataCacheConfigParams confParams;
   int64_t numReads;
   uint32_t numBusyRAs;
} DataCacheStats;

typedef struct DataCache {
   char *fileName;
   Handle *handle;
   DataCacheList cacheList;
   DataCacheList dispatchList;
   DataCacheList freeEntries;
   DataCacheList freeItems;
   DataCacheListLink *hashTable;
   uint32_t hashTableSize;
   uint64_t entryGen;           /* counts the entries that left the hash */
   uint32_t pageSizeShift;
   uint32_t numPagesInGrain;
   uint64_t diskCapacity;
   uint64_t pageCapacity;
   uint64_t lastPageRead;
   DataCacheRAInfo readAheadInfo;
   DataCacheStats stats;
   PoolCtx freeDataCacheParams;
} DataCache;

/* One I/O the cache issues to the chain. */
typedef struct DataCacheParams {
   VMIOVec *iov;
   DataCache *dataCache;
   CompletionRecord *cr;           /* the write's request; NULL for a cache read */
   CompletionRecord tmpCompletionRecord;
} DataCacheParams;

typedef enum DataCacheStatIndex {
   DATACACHE_READ_STAT = 0,
   DATACACHE_WRITE_STAT = 1,
   DATACACHE_READ_RA_STAT = 2,
   DATACACHE_WRITE_RA_STAT = 3,
   DATACACHE_READ_CACHE_STAT = 4,
   DATACACHE_READ_RA_CACHE_STAT = 5,
   DATACACHE_MAX_STAT = 6,
} DataCacheStatIndex;

typedef enum LogStatType {
   DATACACHE_STAT_PERIODIC = 0,
   DATACACHE_STAT_FINAL = 1,
   DATACACHE_STAT_DEBUG = 2,
} LogStatType;

/* The cache options of the live options record. */
void DataCacheConfigFromOptions(const DiskLibMiscOptions *options, DataCacheConfigParams *out);
/*
 * Creates the handle's cache.  INVAL (logged) for a page size that is not
 * a power of two from 2 to 128 (also after lowering to the grain), a cache
 * smaller than a page, or read-ahead sizes outside page size to cache
 * size; nothing is allocated then.  May lower the page size and raise the
 * busy count in params.
 */
DiskLibError DataCache_Init(Handle *handle, DataCacheConfigParams *params);
/* ASYNC; a write touching no cached page answers what the chain answers. */
DiskLibError DataCache_RWv(Handle *handle, VMIOVec *iov, CompletionRecord *cr);
/* Waits for the chain's I/O, frees the cache and clears the handle's pointer. */
void DataCache_Free(Handle *handle);
void DataCache_StatsQuery(Handle *handle, LogStatType statType, void *statsOut);
void DataCachePrint(int ln, Handle *handle);
void DataCachePrintEntry(int ln, const char *msg, const char *cacheName,
                         const DataCacheEntry *entry, const DataCacheWaitItem *in_li);

/* Shared between the cache and its read-ahead. */
static inline Bool
DataCacheReadAheadOn(const DataCache *dc)
{
   return dc->stats.confParams.dataCacheMaxReadAheadSize != 0;
}
void DataCacheListInit(DataCacheList *list, int64_t maxPageCnt);
void DataCacheAddList(DataCacheList *list, DataCacheListLink *li);
void DataCacheDelList(DataCacheList *list, DataCacheListLink *li);
void DataCacheLinkInit(DataCacheListLink *li);
Bool DataCacheLinkIsEmpty(const DataCacheListLink *li);
void DataCacheLinkInsertBefore(DataCacheListLink *at, DataCacheListLink *li);
void DataCacheLinkRemove(DataCacheListLink *li);
DataCacheEntry *DataCacheEntryOfCacheLink(DataCacheListLink *li);
DataCacheEntry *DataCacheEntryOfReadLink(DataCacheListLink *li);
DataCacheEntry *DataCacheFindEntry(DataCache *dc, uint64_t page);
DataCacheEntry *DataCacheCreateEntry(DataCache *dc, uint64_t page, uint32_t flags);
void DataCacheTouchEntry(DataCache *dc, DataCacheEntry *entry, uint32_t flags);
/* The waiters to complete, on a local list the caller hands to DataCacheDoCompleteRWv. */
void DataCacheDiscardEntry(DataCache *dc, DataCacheEntry *entry, DiskLibError err,
                           DataCacheListLink *done);
void DataCacheDoCompleteRWv(DataCache *dc, DataCacheListLink *done, Bool splitIO,
                            Bool mergedIO);
/* Issues the runs of a read list in ascending page order (read-ahead form: raRuns). */
void DataCacheGenerateRead(DataCache *dc, DataCacheListLink *readList, Bool raRuns);

/* Read-ahead (dataCacheReadAhead.cc). */
void DataCacheSetupReadAhead(DataCache *dc);
void DataCacheInitReadAhead(DataCache *dc, DataCacheRAInfo *readAheadInfo, uint32_t numRAPages);
uint32_t DataCacheMaxReadAhead(DataCache *dc, uint64_t firstPage, uint64_t lastPage,
                               const VMIOVec *iov, uint64_t numBytes);
void DataCacheAdjustReadAhead(DataCache *dc, uint64_t numSectors);
DataCacheEntry *DataCacheReadAhead(DataCache *dc, DataCacheStatIndex index, uint64_t lastPage,
                                   uint32_t *numRAPagesp, uint64_t *firstRAPagep);
/*
 * DataCacheReadAhead for a caller that needs neither count nor first entry:
 * where the window only moves on from the pages walked before, it walks
 * just the new ones (a sequential reader's window is walked once, not once
 * per request), with the same entries made and the same list order.
 */
void DataCacheQueueReadAhead(DataCache *dc, DataCacheStatIndex index, uint64_t lastPage,
                             uint32_t count);
void DataCacheDispatchRA(DataCache *dc, DataCacheStatIndex index);
void DataCacheDiscardRA(DataCache *dc, uint64_t firstPage, uint64_t nextPage);
/*
 * Whether a read that found all its pages should dispatch now: once a whole
 * run is queued, or when the reader is within a run of the first queued page.
 */
Bool DataCacheReadAheadDue(DataCache *dc, uint64_t lastPage);
/* The extra step of a read completion. */
void DataCacheExtraReadAhead(DataCache *dc);
void DataCacheDispatchQueueDelEntry(DataCache *dc, DataCacheEntry *entry, uint32_t flags);
void DataCacheDispatchQueueVerify(DataCache *dc, const DataCacheEntry *first,
                                  const DataCacheEntry *last, const char *msg);

#endif

/*
 * The library frame: reference-counted start and stop, the list of open
 * handles, the request entry with its argument checks and completion
 * accounting, tracing, and the shared zero and failed-file buffers.
 *
 * The frame never touches a link or an extent: it hands each request to
 * the handle's chain and gets exactly one completion back per request.  A
 * request's record comes from the handle's pool and its vector copy uses
 * the record's static entries, so the common request allocates nothing.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "disklib/dataCache.h"
#include "disklib/diskLibInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "sync/sync.h"
#include "user/log.h"

#define DISKLIB_STATIC_ENTRIES 128
#define DISKLIB_STATS_EVERY 50000

/* One outstanding DiskLib_RWv, taken from the handle's pool. */
typedef struct DiskLibRWvCompletionParams {
   DiskLibCompletionCB cb;
   void *cbData;
   VMIOVec iov;
   // Vector copies of up to 128 entries are meant to fit here, and iov.entries then points into
   // this same record. The record must therefore stay where it is until the request completes.
   struct iovec entries[DISKLIB_STATIC_ENTRIES];
   DiskLibError *err;           /* where a synchronous caller waits */
   uint32_t ioId;
   CompletionRecord cr;
   Handle *handle;
} DiskLibRWvCompletionParams;

// Counts DiskLib_Init calls not yet matched by DiskLib_Exit. The mutex exists only while the
// library is started, which is why the handle check tests this count before it locks.
static int initCount;
static Handle *handleList;
static SyncMutex diskLibLock;
// Raised on entry to DiskLib_RWv, before any check, and also used as the request's number in the
// log.
static uint32_t ioCount;
// Raised in DiskLibRWvCompleted only. A request refused by the argument checks, or one of zero
// sectors, raises ioCount but not this, so the difference between the two is not the number of
// requests in flight.
static uint32_t ioReported;
static char failedFileName[4096];

/* Never written: the zero buffer lives at its first 4096-byte boundary. */
alignas(4096) static const uint8_t zeroArea[DISKLIB_ZERO_BUFFER_SIZE] = { 0 };

// Fetches the operation table of the handle's chain after checking the chain object. The handle
// itself is dereferenced here, so callers that get one from outside run DiskLibHandleIsValid
// first.
static const ChainInterface *
ChainIface(const Handle *handle)
{
   DiskChainCheckObj(handle->hdr);
   return (const ChainInterface *)handle->hdr->iface;
}

Bool
DiskLibIsInitialized(void)
{
   return initCount > 0;
}

const uint8_t *
DiskLib_ZeroBuffer(void)
{
   return zeroArea;
}

Bool
DiskLib_Init(void)
{
   // Only the first call starts anything; nested calls just raise the count, and each needs its
   // own DiskLib_Exit.
   if (initCount++ > 0) {
      return TRUE;
   }
   // The first start resets the live options, so DiskLib_LoadOptions has to run after it; values
   // loaded earlier would be overwritten here.
   diskLibMiscOptions = defaultDiskLibMiscOptions;
   if (!SyncMutex_Init(&diskLibLock, NULL)) {
      /* Nothing was started: the next call starts again. */
      initCount = 0;
      return FALSE;
   }
   Bool aioOk = AIOMgr_Init();
   ASSERT(((uintptr_t)zeroArea & 4095) == 0);
   return aioOk;
}

void
DiskLib_Exit(void)
{
   if (initCount == 0) {
      Warning("DiskLib_Exit called on uninitialized DiskLib\n");
      return;
   }
   // The count reaches 0 before the handles are closed, so during the teardown below DiskLib_RWv
   // already answers NOINIT and DiskLibHandleIsValid answers FALSE.
   if (--initCount > 0) {
      return;
   }
   // The head is read afresh on each turn and unlinked before its chain is closed, so the loop
   // ends even when a close fails; such a failure is only logged.
   while (handleList != NULL) {
      Handle *handle = handleList;
      // The table and the chain object are picked up first because the handle is not used again
      // once it has been released.
      const ChainInterface *iface = ChainIface(handle);
      DiskLibObject *chainObj = handle->hdr;
      DiskLibRemoveDiskHandle(handle);
      DiskLibHandleRelease(handle);
      DiskLibError err = iface->Close(chainObj);
      if (!DiskLib_IsSuccess(err)) {
         Log("DISKLIB-LIB   : Failed to close a disk: %s (%d).\n",
             DiskLib_Err2StringEnglish(err), (int)err);
      }
   }
   AIOMgr_Cleanup();
   // The mutex goes last, since DiskLibRemoveDiskHandle takes it for every handle closed above.
   SyncMutex_Destroy(&diskLibLock);
}

void
DiskLibLock(void)
{
   if (!SyncMutex_Lock(&diskLibLock)) {
      NOT_IMPLEMENTED();
   }
}

void
DiskLibUnlock(void)
{
   SyncMutex_Unlock(&diskLibLock);
}

// Searches the list for this exact pointer and does not dereference the argument, so NULL or the
// address of a closed handle can be passed. A match proves only that an open handle lives at that
// address now.
Bool
DiskLibHandleIsValid(DiskHandle handle)
{
   if (!DiskLibIsInitialized()) {
      return FALSE;
   }
   DiskLibLock();
   for (Handle *h = handleList; h != NULL; h = h->next) {
      if (h == handle) {
         DiskChainCheckObj(h->hdr);
         DiskLibUnlock();
         return TRUE;
      }
   }
   DiskLibUnlock();
   return FALSE;
}

// Puts the handle at the head of the list, from which point requests on it are accepted. It must
// not be on the list already: adding the current head again would make its next point at itself,
// and a search for any other handle would never end.
void
DiskLibAddHandleToList(Handle *handle)
{
   ASSERT(handle != NULL);
   DiskChainCheckObj(handle->hdr);
   DiskLibLock();
   handle->next = handleList;
   handleList = handle;
   DiskLibUnlock();
}

void
DiskLibRemoveDiskHandle(Handle *handle)
{
   ASSERT(handle != NULL);
   ASSERT(handleList != NULL);
   DiskLibLock();
   // p points at the link that leads to the current node, first handleList itself and then some
   // next field, so removing the head needs no separate case.
   Handle **p = &handleList;
   while (*p != NULL && *p != handle) {
      p = &(*p)->next;
   }
   // A handle that is not on the list stops the program, so a handle can be removed only once.
   if (*p == NULL) {
      NOT_REACHED();
   }
   *p = handle->next;
   handle->next = NULL;
   DiskLibUnlock();
}

// Sets the record size of the handle's pool. It has to run before the first DiskLib_RWv on the
// handle, which casts whatever PoolCtx_Get returns to this record type.
void
DiskLibHandleInitPoolCtx(Handle *handle)
{
   PoolCtx_Init(&handle->freeRWvCompletionParams, (int)sizeof(DiskLibRWvCompletionParams));
}

// Gives up what the frame attached to the handle: the data cache, then the pool of request
// records. No request may still be outstanding, because its record would vanish under the
// completion handler. The chain is not closed here; DiskLib_Exit does that right afterwards.
void
DiskLibHandleRelease(Handle *handle)
{
   if (handle->dataCache != NULL) {
      DataCache_Free(handle);
   }
   // DataCache_Free is relied on to clear the field itself.
   ASSERT(handle->dataCache == NULL);
   PoolCtx_FreeAll(&handle->freeRWvCompletionParams);
}

static void
DiskLibDumpIOV(const VMIOVec *iov)
{
   if (iov == NULL) {
      Warning("###### iov is NULL!! ######\n");
      return;
   }
   const char *name = "iov";
   Warning("###### dumping %s ######\n", name);
   Warning(" %s : %s\n", name, iov->read ? "READ" : "WRITE");
   Warning(" %s : startSector = %" PRIu64 "\n", name, iov->startSector);
   Warning(" %s : numSectors = %" PRIu64 "\n", name, iov->numSectors);
   Warning(" %s : numBytes = %" PRIu64 "\n", name, iov->numBytes);
   Warning(" %s : numEntries = %d\n", name, iov->numEntries);
   for (int i = 0; i < iov->numEntries; i++) {
      Warning(" %s : entries[%d].iov_base = %p\n", name, i, iov->entries[i].iov_base);
      Warning(" %s : entries[%d].iov_len  = %zu\n", name, i, iov->entries[i].iov_len);
   }
   Warning("###### end of dump ######\n");
}

Bool
DiskLibIOVIsValid(const VMIOVec *iov)
{
   Bool valid = FALSE;
   if (iov != NULL && iov->numEntries > 0 && iov->entries != NULL) {
      Bool noData = FALSE;
      Bool nullBase = FALSE;
      uint64_t total = 0;
      // Sorts the entries into three groups: the no-data marker with length 0, a NULL base, and
      // real data whose lengths are added up. One NULL base spoils the vector even if its length
      // is 0.
      for (int i = 0; i < iov->numEntries; i++) {
         const struct iovec *e = &iov->entries[i];
         if (e->iov_base == DISKLIB_NODATA_BASE && e->iov_len == 0) {
            noData = TRUE;
         } else if (e->iov_base == NULL) {
            nullBase = TRUE;
         } else {
            total += e->iov_len;
         }
      }
      if (!nullBase) {
         // The sector count must be the byte count rounded up. With 1000 bytes, (1000 + 511) / 512
         // gives 2, so numSectors has to be 2. A no-data entry waives both comparisons, which is
         // why DiskLib_RWv also calls NoDataFormIsSound: a marker next to a data entry passes here
         // and is refused there.
         valid = noData || (total == iov->numBytes &&
                            (iov->numBytes + DISKLIB_SECTOR_SIZE - 1) / DISKLIB_SECTOR_SIZE ==
                               iov->numSectors);
      }
   }
   if (!valid) {
      Log("DISKLIB-LIB   : iov not valid:\n");
      DiskLibDumpIOV(iov);
   }
   return valid;
}

int
DiskLibEffectiveTraceLevel(Bool encrypted)
{
   int level = diskLibMiscOptions.traceLevel;
   // Values outside 1 to 5 switch tracing off instead of being clamped: 6 gives 0, not 5.
   if (level < 1 || level > 5) {
      return 0;
   }
   /* The byte dump would put the plaintext of an encrypted disk in the log. */
   return (level == 5 && encrypted) ? 4 : level;
}

/* TRUE when some link of the handle's chain holds a cipher context. */
static Bool
DiskLibHandleIsEncrypted(Handle *handle)
{
   const ChainInterface *iface = ChainIface(handle);
   DiskChainInfo *info = NULL;
   if (!DiskLib_IsSuccess(iface->GetInfo(handle->hdr, &info))) {
      return TRUE;   /* cannot tell: never dump */
   }
   Bool encrypted = FALSE;
   for (int i = 0; i < info->numLinks; i++) {
      encrypted = encrypted || info->linkInfo[i]->cipherCtx != NULL ||
                  info->linkInfo[i]->isEncrypted;
   }
   iface->FreeInfo(info);
   return encrypted;
}

// Logs one request, each level adding to those below it: 1 the summary line, 2 the entries, 3 a
// checksum of the whole data, 4 a checksum per sector, 5 the bytes. It does not look at
// encryption; the caller must pass a level already lowered by DiskLibEffectiveTraceLevel.
static void
DiskLibTraceLevel(const VMIOVec *iov, int level)
{
   ASSERT(iov != NULL);
   // Leaves before the copy below, so an untraced request pays for no allocation.
   if (level == 0) {
      return;
   }
   size_t size = (size_t)iov->numSectors * DISKLIB_SECTOR_SIZE;
   // The data is gathered into one flat buffer so that checksums and dump need not follow entry
   // boundaries. It starts zeroed, so a no-data request, for which nothing is copied, is traced as
   // zeros.
   uint8_t *buf = (uint8_t *)Util_SafeCalloc(1, size == 0 ? 1 : size);
   if (iov->entries[0].iov_base != DISKLIB_NODATA_BASE) {
      IOV_WriteIovToBuf(iov->entries, iov->numEntries, buf, size);
   }
   const char *dir = iov->read ? "read " : "write";
   Log("DISKLIB-LIB   : TRACE: %s s: %" PRIu64 "    n: %" PRIu64 " : %d\n", dir,
       iov->startSector, iov->numSectors, iov->numEntries);
   if (level >= 2) {
      for (int i = 0; i < iov->numEntries; i++) {
         Log("DISKLIB-LIB   : TRACE: [%d]: %p:%zu\n", i, iov->entries[i].iov_base,
             iov->entries[i].iov_len);
      }
   }
   if (level >= 3) {
      Log("DISKLIB-LIB   : CHECKSUM: %s s: %" PRIu64 "    n: %" PRIu64 " : %#08x\n", dir,
          iov->startSector, iov->numSectors, Util_Checksum(buf, size));
   }
   if (level >= 4) {
      for (uint64_t s = 0; s < iov->numSectors; s++) {
         Log("DISKLIB-LIB   : CHECKSUM:  sector: %" PRIu64 "     :     %#08x\n",
             iov->startSector + s,
             Util_Checksum(buf + s * DISKLIB_SECTOR_SIZE, DISKLIB_SECTOR_SIZE));
      }
   }
   if (level >= 5) {
      // size is a multiple of 512, so the rows of 16 bytes come out even, 32 per sector, and
      // buf[off + i] stays inside the buffer.
      for (size_t off = 0; off < size; off += 16) {
         char hex[16 * 3 + 1];
         char chars[17];
         for (int i = 0; i < 16; i++) {
            uint8_t c = buf[off + i];
            // Each call writes two digits, a space and a NUL that the next call overwrites. The
            // last one starts at 45 and puts its NUL at 48, the final byte of hex.
            snprintf(hex + i * 3, 4, "%02x ", c);
            chars[i] = (c >= 32 && c <= 126) ? (char)c : '.';
         }
         chars[16] = '\0';
         Log("DISKLIB-LIB   : %s%s\n", hex, chars);
      }
   }
   free(buf);
}

void
DiskLibTrace(const VMIOVec *iov)
{
   /* Without a handle nothing tells whether the bytes are plaintext: no dump. */
   DiskLibTraceLevel(iov, DiskLibEffectiveTraceLevel(TRUE));
}

// The accounting shared by both ways a request can end: DiskLibRWvCompletionHandler calls it for
// asynchronous completions, DiskLib_RWv for results returned directly. It frees the allocated
// entry array but leaves the record itself to the caller.
static void
DiskLibRWvCompleted(Handle *handle, DiskLibError err, VMIOVec *iov, uint32_t id,
                    const char *detail)
{
   ASSERT(iov != NULL && iov->entries != NULL);
   int level = DiskLibEffectiveTraceLevel(FALSE);
   // Only level 5 depends on encryption, so the chain's information is fetched just for that level
   // and not on every completion.
   if (level == 5) {
      level = DiskLibEffectiveTraceLevel(DiskLibHandleIsEncrypted(handle));
   }
   // Tracing has to come before the free below, because iov->entries may point into allocEntries.
   DiskLibTraceLevel(iov, level);
   ioReported++;
   if (iov->allocEntries != NULL) {
      free(iov->allocEntries);
      iov->allocEntries = NULL;
   }
   if (!DiskLib_IsSuccess(err)) {
      // Prints the whole error word and then its category. NOSPACE (13) with sub-code 2 is 13 + 2
      // * 256, logged as (525) (13).
      Log("DISKLIB-LIB   : RWv failed ioId: #%u (%u) (%u) %s.\n", id, err, err & 0xFF,
          detail != NULL ? detail : "");
   }
}

// Called through the completion record once all bytes of a request are accounted for. It does the
// accounting, updates the handle's counters, and then either calls the caller's callback or stores
// the result for the synchronous caller. The record goes back to the pool on both paths.
static void
DiskLibRWvCompletionHandler(void *data, DiskLibError err)
{
   DiskLibRWvCompletionParams *params = (DiskLibRWvCompletionParams *)data;
   Handle *handle = params->handle;

   DiskLibRWvCompleted(handle, err, &params->iov, params->ioId, NULL);
   handle->numIOs++;
   // A request marked both split and merged is counted as split only.
   if (params->cr.splitIO) {
      handle->numSplitIOs++;
   } else if (params->cr.mergedIO) {
      handle->numMergedIOs++;
   }
   if (handle->numIOs % DISKLIB_STATS_EVERY == 0) {
      Log("DISKLIB-LIB   :numIOs = %u numMergedIOs = %u numSplitIOs = %u\n", handle->numIOs,
          handle->numMergedIOs, handle->numSplitIOs);
   }
   if (params->cb != NULL) {
      // The callback and its argument are copied out because the record is released first. The
      // callback may then issue a new request, which can take this same record from the pool.
      DiskLibCompletionCB cb = params->cb;
      void *cbData = params->cbData;
      PoolCtx_Release(params);
      cb(cbData, err);
   } else {
      // Without a callback, err points at the local result of a DiskLib_RWv call that has not
      // returned yet, so the target is still alive.
      ASSERT(params->err != NULL);
      *params->err = err;
      PoolCtx_Release(params);
   }
}

/*
 * The layers below know the no-data entry only as the sole entry of its
 * vector; in any other place its counts could not be trusted.
 */
static Bool
NoDataFormIsSound(const VMIOVec *iov)
{
   for (int i = 0; i < iov->numEntries; i++) {
      if (iov->entries[i].iov_base == DISKLIB_NODATA_BASE && iov->entries[i].iov_len == 0 &&
          iov->numEntries != 1) {
         return FALSE;
      }
   }
   return TRUE;
}

// Checks the arguments, fills a pool record and passes the request to the data cache, or straight
// to the chain when there is none. The local result starts as ASYNC, which here means "no answer
// yet". Refused requests and results returned directly fall through to the common end, where they
// are returned or handed to cb.
DiskLibError
DiskLib_RWv(DiskHandle handle, VMIOVec *iov, DiskLibCompletionCB cb, void *cbData)
{
   DiskLibError result = DISKLIBERR_ASYNC;
   ioCount++;

   if (!DiskLibIsInitialized()) {
      result = DISKLIBERR_NOINIT;
   } else if (!DiskLibIOVIsValid(iov) || !NoDataFormIsSound(iov)) {
      result = DISKLIBERR_INVAL;
   } else if (iov->numSectors == 0) {
      result = DISKLIBERR_SUCCESS;
   } else if (!DiskLibHandleIsValid(handle)) {
      result = DISKLIBERR_INVAL;
   } else {
      DiskLibRWvCompletionParams *params =
         (DiskLibRWvCompletionParams *)PoolCtx_Get(&handle->freeRWvCompletionParams);
      params->cb = cb;
      params->cbData = cbData;
      // Read by the handler only when cb is NULL. With a callback this function may return first,
      // and the pointer must then not be followed.
      params->err = &result;
      params->ioId = ioCount;
      params->handle = handle;
      // The copied vector lets the caller's iov and entry array go away once ASYNC is returned;
      // DiskLibReadWrite depends on this, as it keeps both on its stack.
      IOV_DuplicateStatic(iov, DISKLIB_STATIC_ENTRIES, params->entries, &params->iov);
      // For a no-data entry the byte count is derived from the sectors: 8 sectors become 4096
      // bytes. The completion record must start from the same figure, or the amounts subtracted
      // below would not bring it to exactly 0.
      if (params->iov.entries[0].iov_base == DISKLIB_NODATA_BASE) {
         /* Its counts are not compared: the layers below count whole sectors. */
         params->iov.numBytes = params->iov.numSectors * DISKLIB_SECTOR_SIZE;
      }
      // Pool records are reused, so the error and the split and merged flags of an earlier request
      // must be cleared. alloced stays FALSE because cr is part of the record and must not be
      // freed separately.
      memset(&params->cr, 0, sizeof params->cr);
      params->cr.cb = DiskLibRWvCompletionHandler;
      params->cr.cbData = params;
      params->cr.numBytes = params->iov.numBytes;

      DiskLibError err =
         handle->dataCache != NULL
            ? DataCache_RWv(handle, &params->iov, &params->cr)
            : ChainIface(handle)->RWv(handle->hdr, &params->iov, &params->cr);
      // After ASYNC the record belongs to the completion handler, which may already have run and
      // released it, so params is not touched again on this path.
      if (err == DISKLIBERR_ASYNC) {
         if (cb != NULL) {
            return DISKLIBERR_ASYNC;
         }
         // The wait covers the whole handle and not just this request, so callbacks of other
         // outstanding requests can run before a synchronous call returns.
         DiskLibError waitErr = DiskLib_Wait(handle);
         ASSERT(DiskLib_IsSuccess(waitErr));
         // The handler has replaced ASYNC through params->err, possibly even before the layer
         // below returned.
         if (result != DISKLIBERR_ASYNC) {
            return result;
         }
         Log("DISKLIB-LIB   : no answer. numBytes didn't reach 0. Dumping iov.\n");
         DiskLibDumpIOV(iov);
         // Returning here would leave the handler with a pointer into a dead stack frame, so the
         // program stops.
         NOT_REACHED();
      }
      // Any value but ASYNC is taken to mean that the handler will not be called, so the
      // accounting and the release happen here. A layer that did both would have the record
      // released twice. These requests do not enter the handle's numIOs.
      DiskLibRWvCompleted(handle, err, &params->iov, ioCount, NULL);
      PoolCtx_Release(params);
      result = err;
   }

   // The callback runs inside this call, before ASYNC is returned, so whatever cbData refers to
   // must be ready when the request is issued.
   if (cb != NULL) {
      cb(cbData, result);
      return DISKLIBERR_ASYNC;
   }
   return result;
}

// Wraps a plain buffer in a one-entry vector for DiskLib_RWv. Errors found here keep the same
// contract: with a callback they go through it and ASYNC is returned, otherwise they are returned
// directly. The handle is checked further down, in DiskLib_RWv.
static DiskLibError
DiskLibReadWrite(Bool read, DiskHandle handle, SectorType startSector, SectorType numSectors,
                 uint8_t *buffer, DiskLibCompletionCB cb, void *cbData)
{
   DiskLibError err = DISKLIBERR_SUCCESS;
   if (!DiskLibIsInitialized()) {
      err = DISKLIBERR_NOINIT;
   } else if (buffer == NULL) {
      err = DISKLIBERR_INVAL;
   }
   if (!DiskLib_IsSuccess(err)) {
      if (cb != NULL) {
         cb(cbData, err);
         return DISKLIBERR_ASYNC;
      }
      return err;
   }
   VMIOVec v;
   struct iovec entry;
   IOV_MakeSingleIOV(&v, &entry, startSector, numSectors, DISKLIB_SECTOR_SIZE, buffer, read);
   /* The entry is on the stack: the copy made by DiskLib_RWv must not free it. */
   v.allocEntries = NULL;
   return DiskLib_RWv(handle, &v, cb, cbData);
}

DiskLibError
DiskLib_Read(DiskHandle handle, SectorType startSector, SectorType numSectors,
             uint8_t *buffer, DiskLibCompletionCB cb, void *cbData)
{
   return DiskLibReadWrite(TRUE, handle, startSector, numSectors, buffer, cb, cbData);
}

DiskLibError
DiskLib_Write(DiskHandle handle, SectorType startSector, SectorType numSectors,
              uint8_t *buffer, DiskLibCompletionCB cb, void *cbData)
{
   return DiskLibReadWrite(FALSE, handle, startSector, numSectors, buffer, cb, cbData);
}

DiskLibError
DiskLib_Wait(DiskHandle handle)
{
   if (!DiskLibHandleIsValid(handle)) {
      return DISKLIBERR_INVAL;
   }
   ChainIface(handle)->Wait(handle->hdr);
   return DISKLIBERR_SUCCESS;
}

DiskLibError
DiskLib_SetPerformanceHint(DiskHandle handle, DiskLibPerformanceHint hint)
{
   if (!DiskLibIsInitialized()) {
      return DISKLIBERR_NOINIT;
   }
   // The unsigned cast lets one comparison catch negative values too: -1 becomes 4294967295, which
   // is above DISKLIB_SYNC (3).
   if (!DiskLibHandleIsValid(handle) || (unsigned)hint > DISKLIB_SYNC) {
      return DISKLIBERR_INVAL;
   }
   return ChainIface(handle)->SetPerformanceHint(handle->hdr, hint);
}

void
DiskLib_FlushAllMetadata(void)
{
   if (!DiskLibIsInitialized()) {
      return;
   }
   // The next pointer is read after the flush, so FlushMetadata must not take the handle off the
   // list.
   for (Handle *h = handleList; h != NULL; h = h->next) {
      ChainIface(h)->FlushMetadata(h->hdr);
   }
}

void
DiskLibAsyncDone(void *cbData, DiskLibError err)
{
   *(DiskLibError *)cbData = err;
}

// Stores the result as DiskLibAsyncDone does, but insists on a target. The variable behind cbData
// has to outlive the operation.
void
DiskLibDefragmentDone(void *cbData, DiskLibError err)
{
   ASSERT(cbData != NULL);
   *(DiskLibError *)cbData = err;
}

const char *
DiskLib_GetFailedFileName(void)
{
   // Hands out the static buffer itself: the next DiskLibSetFailedFileName changes the text under
   // the caller, who must copy it to keep it.
   return failedFileName;
}

void
DiskLibSetFailedFileName(const char *name)
{
   ASSERT(name != NULL);
   Str_Strcpy(failedFileName, name, sizeof failedFileName);
}

void
DiskLibGetIOCounts(uint32_t *issued, uint32_t *reported)
{
   *issued = ioCount;
   *reported = ioReported;
}

// Turns a configuration word into a policy, ignoring case; "delayToGT" and "delayToGTChange" mean
// the same. An unknown word is logged with label and gives the policy that writes on every change.
static DiskLibMetaDataWritePolicyType
ParsePolicy(const char *label, const char *word)
{
   static const struct {
      const char *word;
      DiskLibMetaDataWritePolicyType policy;
   } words[] = {
      { "noDelay", DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE },
      { "delayToFlush", DISKLIB_WRITE_METADATA_ON_FLUSH },
      { "delayToGTChange", DISKLIB_WRITE_METADATA_ON_GT_CHANGE },
      { "delayToGT", DISKLIB_WRITE_METADATA_ON_GT_CHANGE },
      { "delayToNChanges", DISKLIB_WRITE_METADATA_ON_N_CHANGES },
      { "periodic", DISKLIB_WRITE_METADATA_PERIODIC },
   };
   for (size_t i = 0; i < ARRAYSIZE(words); i++) {
      if (strcasecmp(word, words[i].word) == 0) {
         return words[i].policy;
      }
   }
   Log("RYX Config: %s metadata write policy '%s' unknown, assume 'noDelay'\n", label, word);
   return DISKLIB_WRITE_METADATA_ON_EVERY_CHANGE;
}

// Asks the reader for each key, offering the compiled-in default and not the current value, so
// loading again returns a removed key to its default. The write policies differ: without a key
// they keep their current value.
void
DiskLib_LoadOptions(const DiskLibOptionsReader *reader)
{
   ASSERT(reader != NULL);
   const DiskLibMiscOptions &d = defaultDiskLibMiscOptions;
   DiskLibMiscOptions &o = diskLibMiscOptions;
   void *ctx = reader->context;
   auto getInt = [&](int def, const char *key) { return reader->getInt(ctx, def, key); };
   /* 64-bit fields take the 32-bit answer sign-extended. */
   auto get64 = [&](uint64_t def, const char *key) {
      // An answer of -1 thus becomes the largest 64-bit value.
      return (uint64_t)(int64_t)reader->getInt(ctx, (int)def, key);
   };
   auto getBool = [&](Bool def, const char *key) { return reader->getBool(ctx, def, key); };
   auto getPolicy = [&](DiskLibMetaDataWritePolicyType *field, const char *label,
                        const char *key) {
      // The NULL default tells an absent key from a present one, and it means that a non-NULL word
      // is a new string to be freed here.
      char *word = reader->getString(ctx, NULL, key);
      if (word != NULL) {
         *field = ParsePolicy(label, word);
         free(word);
      }
   };

   o.flatAllocWriteSize = get64(d.flatAllocWriteSize, "diskLib.flatAllocWriteSize");
   o.createSpaceSafetyMargin =
      get64(d.createSpaceSafetyMargin, "diskLib.createSpaceSafetyMargin");
   o.defaultEmbeddedDescSize =
      get64(d.defaultEmbeddedDescSize, "diskLib.defaultEmbeddedDescSize");
   o.twoGBSparseExtentSize = get64(d.twoGBSparseExtentSize, "diskLib.twoGBSparseExtentSize");
   o.twoGBFlatExtentSize = get64(d.twoGBFlatExtentSize, "diskLib.twoGBFlatExtentSize");
   o.defaultGTEsPerGT = (uint32_t)getInt((int)d.defaultGTEsPerGT, "diskLib.defaultGTEsPerGT");
   o.gtCacheMode = (DiskLibGTCacheMode)getInt(d.gtCacheMode, "diskLib.gtCacheMode");
   o.gtCacheSize = getInt(d.gtCacheSize, "diskLib.gtCacheSize");
   // These keys start with "disklib.sparse.", with a small l, unlike the "diskLib." keys above;
   // the strings reach the reader exactly as written.
   getPolicy(&o.gtWritePolicy, "GT", "disklib.sparse.gtWritePolicy");
   getPolicy(&o.rgtWritePolicy, "RGT", "disklib.sparse.rgtWritePolicy");
   o.maxChangesBeforeFlush =
      getInt(d.maxChangesBeforeFlush, "disklib.sparse.maxChangesBeforeFlush");
   getPolicy(&o.bigJobGTWritePolicy, "bigJobGT", "disklib.sparse.bigJobGTWritePolicy");
   getPolicy(&o.bigJobRGTWritePolicy, "bigJobRGT", "disklib.sparse.bigJobRGTWritePolicy");
   o.bigJobMaxChangesBeforeFlush =
      getInt(d.bigJobMaxChangesBeforeFlush, "disklib.sparse.bigJobMaxChangesBeforeFlush");
   o.bigJobMaxDirtyGTEs = getInt(d.bigJobMaxDirtyGTEs, "disklib.sparse.bigJobMaxDirtyGTEs");

   char *ext = reader->getString(ctx, d.tmpShrinkDefragExtension,
                                 "diskLib.tmpShrinkDefragExtension");
   // The reader returns either a new string or the default pointer itself. The old value is freed
   // only if it came from an earlier load: the compiled-in default is not heap memory, and a
   // pointer just returned again is still in use.
   if (o.tmpShrinkDefragExtension != d.tmpShrinkDefragExtension &&
       o.tmpShrinkDefragExtension != ext) {
      free(o.tmpShrinkDefragExtension);
   }
   o.tmpShrinkDefragExtension = ext;

   o.diskLocking = getBool(d.diskLocking, "disk.locking");
   o.redundantGrainMetadata = getBool(d.redundantGrainMetadata, "diskLib.redundantGrainMetadata");
   o.maxUnsyncedWrites = getInt(d.maxUnsyncedWrites, "diskLib.maxUnsyncedWrites");
   o.disableSparseChecker = getBool(d.disableSparseChecker, "diskLib.disableSparseChecker");
   o.ignorePermissions = getBool(d.ignorePermissions, "diskLib.ignorePermissions");
   // Stored without a range check; DiskLibEffectiveTraceLevel treats values outside 1 to 5 as off.
   o.traceLevel = getInt(d.traceLevel, "diskLib.traceLevel");
   o.dataCachePageSize = (uint32_t)getInt((int)d.dataCachePageSize, "diskLib.dataCachePageSize");
   o.dataCacheMinReadAheadSize =
      (uint32_t)getInt((int)d.dataCacheMinReadAheadSize, "diskLib.dataCacheMinReadAheadSize");
   o.dataCacheMaxReadAheadSize =
      (uint32_t)getInt((int)d.dataCacheMaxReadAheadSize, "diskLib.dataCacheMaxReadAheadSize");
   o.dataCacheMaxSeqRA = (uint32_t)getInt((int)d.dataCacheMaxSeqRA, "diskLib.dataCacheMaxSeqRA");
   o.dataCacheMaxRABusyCnt =
      (uint32_t)getInt((int)d.dataCacheMaxRABusyCnt, "diskLib.dataCacheMaxRABusyCnt");
   o.dataCacheSeqThreshold =
      (uint32_t)getInt((int)d.dataCacheSeqThreshold, "diskLib.dataCacheSeqThreshold");
   o.dataCacheUseExtraRA = getInt(d.dataCacheUseExtraRA, "diskLib.dataCacheUseExtraRA");
   o.dataCacheMaxSize = get64(d.dataCacheMaxSize, "diskLib.dataCacheMaxSize");
   o.dataCacheUpdateFrequency =
      (uint32_t)getInt((int)d.dataCacheUpdateFrequency, "diskLib.dataCacheUpdateFrequency");
   o.bufferedMigrate = getInt(d.bufferedMigrate, "diskLib.bufferedMigrate");
   o.grainCoalescing = getBool(d.grainCoalescing, "diskLib.grainCoalescing");
   o.maxNumGrainsCoalesced = getInt(d.maxNumGrainsCoalesced, "diskLib.maxNumGrainsCoalesced");
   o.sparseRFPWriteSizeThreshold =
      getInt(d.sparseRFPWriteSizeThreshold, "diskLib.sparseRFPWriteSizeThreshold");
   o.sparseSplitStress = (uint32_t)getInt((int)d.sparseSplitStress, "diskLib.sparseSplitStress");
   o.legacyCheckerTolerateHoles =
      getBool(d.legacyCheckerTolerateHoles, "diskLib.legacyCheckerTolerateHoles");
   o.redoGrainSize = getInt(d.redoGrainSize, "diskLib.redoGrainSize");
   o.sparseOpenForceCheck = getBool(d.sparseOpenForceCheck, "diskLib.sparseOpenForceCheck");
}

/*
 * Work-queue pool (see wqpool.h).
 *
 * A poll record's life is counted in refCount: one reference while it is on
 * the pool's list, one per running poll callback; whoever drops the last
 * frees it.  Entries unregistered while their record's callback runs are
 * only marked, and freed when the outermost callback ends.
 */
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/objectTable.h"
#include "tarn/wqpool.h"

namespace {

std::atomic<ObjectTable *> processTable{nullptr};

ObjectTable *
GetObjectTable()
{
   ObjectTable *table = processTable.load(std::memory_order_acquire);
   if (table != NULL) {
      return table;
   }
   ObjectTable *fresh = ObjectTable_Alloc();
   if (fresh == NULL) {
      NOT_IMPLEMENTED();
   }
   if (processTable.compare_exchange_strong(table, fresh, std::memory_order_acq_rel)) {
      return fresh;
   }
   ObjectTable_Free(fresh);   /* another thread won; use its table */
   return table;
}

struct PoolLock {
   _WQPool *wqp;
   explicit PoolLock(_WQPool *w) : wqp(w)
   {
      Bool ok = SyncRecMutex_Lock(&wqp->mutex);
      ASSERT(ok);
   }
   ~PoolLock()
   {
      Bool ok = SyncRecMutex_Unlock(&wqp->mutex);
      ASSERT(ok);
   }
};

struct TableLock {
   ObjectTable *table;
   TableLock() : table(GetObjectTable()) { ObjectTable_Lock(table); }
   ~TableLock() { ObjectTable_Unlock(table); }
};

void *
CbData(uint32_t objId)
{
   return (void *)(uintptr_t)objId;
}

void WQPoolPollCb(void *cbData);

void
FreePollRecord(WQPPoll *rec)
{
   {
      TableLock tl;
      ObjectTable_Remove(tl.table, rec->objId);
   }
   ITarnPoll *poll = rec->poll;
   poll->Unregister(poll, TARN_POLL_READ, WQPoolPollCb, CbData(rec->objId));
   poll->Release(poll);
   if (rec->signalHandle >= 0) {
      SyncWaitQ_Remove(&rec->wq, rec->signalHandle);
      rec->signalHandle = -1;
   }
   MemPool mp = rec->mp;
   for (WQPEntry *e = rec->firstEntry; e != NULL;) {
      WQPEntry *next = e->next;
      mp.Free(&mp, e);
      e = next;
   }
   SyncWaitQ_Destroy(&rec->wq);
   mp.Free(&mp, rec);
}

void
DropRef(WQPPoll *rec)
{
   if (__atomic_sub_fetch(&rec->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
      FreePollRecord(rec);
   }
}

/* Takes rec off the pool's list (pool lock held) and drops the list's reference. */
void
RetireRecord(MemPool *mp, _WQPool *wqp, WQPPoll *rec)
{
   MemHandle recH = MEMPOOL_P2H(mp, rec);
   MemHandle *link = &wqp->firstPollH;
   while (*link != 0 && *link != recH) {
      link = &MEMPOOL_H2P(mp, WQPPoll, *link)->nextH;
   }
   ASSERT(*link == recH);
   *link = rec->nextH;
   rec->nextH = 0;
   {
      TableLock tl;
      ObjectTable_Remove(tl.table, rec->objId);
   }
   DropRef(rec);
}

void
UnlinkEntry(WQPPoll *rec, WQPEntry *entry)
{
   if (entry->prev != NULL) {
      entry->prev->next = entry->next;
   } else {
      rec->firstEntry = entry->next;
   }
   if (entry->next != NULL) {
      entry->next->prev = entry->prev;
   }
}

WQPPoll *
CreatePollRecord(WQPool *wqp, ITarnPoll *poll, TarnRet *err)
{
   MemPool *mp = &wqp->mp;
   WQPPoll *rec = (WQPPoll *)mp->Calloc(mp, 1, sizeof *rec);
   if (rec == NULL) {
      *err = TARN_E_NO_MEMORY;
      return NULL;
   }
   rec->id = wqp->id;
   rec->signalHandle = -1;
   const char *dir = (const char *)MemPool_HandleToPtr(mp, wqp->_wqp->namedPipeDirH);
   char name[SYNC_WAITQ_PATH_SIZE];
   if (dir != NULL &&
       Str_Snprintf(name, sizeof name, "%s/wqppollWQ%d.%p", dir, (int)rec->id, (void *)&rec->wq) < 0) {
      mp->Free(mp, rec);
      *err = TARN_E_INVALID_PATH;
      return NULL;
   }
   if (!SyncWaitQ_Init(&rec->wq, dir != NULL ? name : NULL)) {
      NOT_IMPLEMENTED();
   }
   rec->poll = poll;
   poll->AddRef(poll);
   rec->signalHandle = SyncWaitQ_Add(&rec->wq);
   if (rec->signalHandle < 0) {
      NOT_IMPLEMENTED();
   }
   {
      TableLock tl;
      if (!ObjectTable_Add(tl.table, rec, &rec->objId)) {
         NOT_IMPLEMENTED();
      }
      rec->refCount = 1;
   }
   rec->mp = *mp;
   rec->wqpH = MEMPOOL_P2H(mp, wqp->_wqp);
   if (poll->Register(poll, TARN_POLL_READ, WQPoolPollCb, CbData(rec->objId), rec->signalHandle) < 0) {
      NOT_IMPLEMENTED();
   }
   return rec;
}

void
WQPoolPollCb(void *cbData)
{
   uint32_t objId = (uint32_t)(uintptr_t)cbData;
   WQPPoll *rec;
   {
      TableLock tl;
      rec = (WQPPoll *)ObjectTable_Lookup(tl.table, objId);
      if (rec == NULL) {
         return;   /* the record is gone */
      }
      __atomic_add_fetch(&rec->refCount, 1, __ATOMIC_ACQ_REL);
   }
   MemPool mp = rec->mp;
   _WQPool *wqp = MEMPOOL_H2P(&mp, _WQPool, rec->wqpH);
   {
      PoolLock pl(wqp);
      rec->inPollCbCount++;
   }

   /* Re-arm before running entries, so a wake-up during them is not lost. */
   ITarnPoll *poll = rec->poll;
   poll->Unregister(poll, TARN_POLL_READ, WQPoolPollCb, cbData);
   SyncWaitQ_Remove(&rec->wq, rec->signalHandle);
   rec->signalHandle = SyncWaitQ_Add(&rec->wq);
   if (rec->signalHandle < 0 ||
       poll->Register(poll, TARN_POLL_READ, WQPoolPollCb, cbData, rec->signalHandle) < 0) {
      NOT_IMPLEMENTED();
   }

   for (WQPEntry *e = rec->firstEntry; e != NULL;) {
      WQPEntry *next = e->next;
      if (!e->toBeFreed && __atomic_exchange_n(&e->wokenUp, 0, __ATOMIC_ACQ_REL) != 0) {
         e->cbFn(e->cbData);
      }
      e = next;
   }

   Bool freePending;
   {
      PoolLock pl(wqp);
      if (--rec->inPollCbCount == 0) {
         for (WQPEntry *e = rec->firstEntry; e != NULL;) {
            WQPEntry *next = e->next;
            if (e->toBeFreed) {
               UnlinkEntry(rec, e);
               mp.Free(&mp, e);
            }
            e = next;
         }
         if (rec->firstEntry == NULL) {
            RetireRecord(&mp, wqp, rec);   /* our own reference keeps it until DropRef */
         }
      }
      freePending = wqp->freePending;
   }
   DropRef(rec);
   if (freePending && wqp->firstPollH == 0) {
      WQPool pool;
      WQPool_InitInterface(&pool, &mp, -1, wqp);
      WQPool_FreePool(&pool);
   }
}

}  // namespace


void
WQPool_InitInterface(WQPool *wqp, const MemPool *mp, int32_t id, _WQPool *data)
{
   wqp->mp = *mp;
   wqp->ownInterface = FALSE;
   wqp->id = id;
   wqp->_wqp = data;
}


TarnRet
WQPool_CreatePoolData(WQPool *wqp, const char *namedPipeDir)
{
   ASSERT(wqp->_wqp == NULL);
   MemPool *mp = &wqp->mp;
   _WQPool *data = (_WQPool *)mp->Calloc(mp, 1, sizeof *data);
   if (data == NULL) {
      return TARN_E_NO_MEMORY;
   }
   char name[SYNC_WAITQ_PATH_SIZE];
   if (namedPipeDir != NULL) {
      char *dir = MemPool_StrDup(mp, namedPipeDir);
      if (dir == NULL) {
         mp->Free(mp, data);
         return TARN_E_NO_MEMORY;
      }
      data->namedPipeDirH = MEMPOOL_P2H(mp, dir);
      if (Str_Snprintf(name, sizeof name, "%s/wqpoolMx%d.%p", namedPipeDir, (int)wqp->id,
                       (void *)&data->mutex) < 0) {
         mp->Free(mp, dir);
         mp->Free(mp, data);
         return TARN_E_INVALID_PATH;
      }
   }
   if (!SyncRecMutex_Init(&data->mutex, namedPipeDir != NULL ? name : NULL)) {
      mp->Free(mp, MemPool_HandleToPtr(mp, data->namedPipeDirH));
      mp->Free(mp, data);
      return TARN_E_FAIL;
   }
   wqp->_wqp = data;
   return TARN_S_OK;
}


TarnRet
WQPool_AllocPool(MemPool *mp, const char *namedPipeDir, WQPool **wqpOut)
{
   WQPool *wqp = (WQPool *)mp->Calloc(mp, 1, sizeof *wqp);
   if (wqp == NULL) {
      return TARN_E_NO_MEMORY;
   }
   WQPool_InitInterface(wqp, mp, -1, NULL);
   wqp->ownInterface = TRUE;
   TarnRet ret = WQPool_CreatePoolData(wqp, namedPipeDir);
   if (ret < 0) {
      mp->Free(mp, wqp);
      return ret;
   }
   *wqpOut = wqp;
   return TARN_S_OK;
}


void
WQPool_FreePool(WQPool *wqp)
{
   if (wqp == NULL) {
      return;
   }
   MemPool mp = wqp->mp;
   _WQPool *data = wqp->_wqp;
   if (data != NULL) {
      if (data->firstPollH != 0) {
         data->freePending = TRUE;   /* the last poll callback completes the free */
      } else {
         SyncRecMutex_Destroy(&data->mutex);
         mp.Free(&mp, MemPool_HandleToPtr(&mp, data->namedPipeDirH));
         mp.Free(&mp, data);
      }
      wqp->_wqp = NULL;
   }
   if (wqp->ownInterface) {
      mp.Free(&mp, wqp);
   }
}


TarnRet
WQPool_Register(WQPool *wqp, ITarnPoll *poll, WQPoolCbFn cbFn, void *cbData, WQPEntry **entryOut)
{
   if (wqp == NULL || wqp->_wqp == NULL || poll == NULL || cbFn == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   MemPool *mp = &wqp->mp;
   _WQPool *data = wqp->_wqp;
   PoolLock pl(data);

   WQPPoll *rec = NULL;
   for (MemHandle h = data->firstPollH; h != 0;) {
      WQPPoll *r = MEMPOOL_H2P(mp, WQPPoll, h);
      if (r->id == wqp->id && r->poll == poll) {
         rec = r;
         break;
      }
      h = r->nextH;
   }
   if (rec == NULL) {
      TarnRet err = TARN_S_OK;
      rec = CreatePollRecord(wqp, poll, &err);
      if (rec == NULL) {
         return err;
      }
      rec->nextH = data->firstPollH;
      data->firstPollH = MEMPOOL_P2H(mp, rec);
   }

   WQPEntry *entry = (WQPEntry *)mp->Calloc(mp, 1, sizeof *entry);
   if (entry == NULL) {
      if (rec->firstEntry == NULL) {
         RetireRecord(mp, data, rec);
      }
      return TARN_E_NO_MEMORY;
   }
   entry->wqppollH = MEMPOOL_P2H(mp, rec);
   entry->cbFn = cbFn;
   entry->cbData = cbData;
   entry->next = rec->firstEntry;
   if (entry->next != NULL) {
      entry->next->prev = entry;
   }
   rec->firstEntry = entry;
   *entryOut = entry;
   return TARN_S_OK;
}


TarnRet
WQPool_Unregister(WQPool *wqp, WQPEntry *entry)
{
   if (wqp == NULL || wqp->_wqp == NULL || entry == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   MemPool *mp = &wqp->mp;
   PoolLock pl(wqp->_wqp);
   WQPPoll *rec = MEMPOOL_H2P(mp, WQPPoll, entry->wqppollH);
   if (rec->id != wqp->id) {
      return TARN_E_WRONG_PROCESS;
   }
   if (rec->inPollCbCount > 0) {
      entry->toBeFreed = TRUE;
      return TARN_S_OK;
   }
   UnlinkEntry(rec, entry);
   mp->Free(mp, entry);
   if (rec->firstEntry == NULL) {
      RetireRecord(mp, wqp->_wqp, rec);
   }
   return TARN_S_OK;
}


TarnRet
WQPool_WakeUp(WQPool *wqp, WQPEntry *entry)
{
   if (wqp == NULL || entry == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   __atomic_store_n(&entry->wokenUp, 1, __ATOMIC_RELEASE);
   WQPPoll *rec = MEMPOOL_H2P(&wqp->mp, WQPPoll, entry->wqppollH);
   return SyncWaitQ_WakeUp(&rec->wq) ? TARN_S_OK : TARN_E_FAIL;
}


TarnRet
WQPool_GetPoll(WQPool *wqp, WQPEntry *entry, ITarnPoll **pollOut)
{
   if (wqp == NULL || wqp->_wqp == NULL || entry == NULL || pollOut == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   PoolLock pl(wqp->_wqp);
   WQPPoll *rec = MEMPOOL_H2P(&wqp->mp, WQPPoll, entry->wqppollH);
   if (rec->id != wqp->id) {
      return TARN_E_WRONG_PROCESS;
   }
   rec->poll->AddRef(rec->poll);
   *pollOut = rec->poll;
   return TARN_S_OK;
}

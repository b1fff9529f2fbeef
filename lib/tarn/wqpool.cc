/*
 * Work-queue pool (see wqpool.h).
 *
 * The shared part of a poll record (its list link, owner and wait queue)
 * lives in the pool; its process-side state (poll object, descriptor,
 * callbacks, counts) lives on the owner's heap and is found through the
 * record's object-table identifier.  That state's life is counted in
 * refCount: one reference while the record is on the pool's list, one per
 * running poll callback; whoever drops the last frees both halves.  Entries
 * unregistered while their record's callback runs are only marked, and
 * freed when the outermost callback ends.
 */
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <unordered_map>
#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/objectTable.h"
#include "tarn/wqpool.h"

namespace {

struct LocalEntry;
typedef std::list<LocalEntry *> EntryList;

struct LocalEntry {
   WQPEntry *entry;            /* shared half */
   WQPoolCbFn cbFn;
   void *cbData;
   bool toBeFreed;
   EntryList::iterator pos;    /* own place in PollState::entries */
};

struct PollState {
   WQPPoll *rec;               /* shared half, in this process's mapping */
   _WQPool *wqp;
   MemPool mp;                 /* the owner's pool, to free the record from its callback */
   ITarnPoll *poll;            /* one reference held */
   int signalHandle;           /* -1 when none */
   uint32_t objId;
   std::atomic<uint32_t> refCount;
   uint32_t inPollCbCount;
   /*
    * Newest first.  A list, so that adding at the front while a poll
    * callback walks it leaves the walk valid, and removal by stored
    * position stays constant with thousands of contexts registered.
    */
   EntryList entries;
   std::unordered_map<const WQPEntry *, LocalEntry *> byEntry;
   std::vector<LocalEntry *> toFree;    /* unregistered during a poll callback */
};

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

/* The process-side state of a record this opening owns in this process, or NULL. */
PollState *
OwnState(const WQPool *wqp, WQPPoll *rec)
{
   if (rec->id != wqp->id || rec->ownerPid != (uint32_t)getpid()) {
      return NULL;
   }
   TableLock tl;
   PollState *st = (PollState *)ObjectTable_Lookup(tl.table, rec->objId);
   return st != NULL && st->rec == rec ? st : NULL;
}

void
FreeState(PollState *st)
{
   {
      TableLock tl;
      ObjectTable_Remove(tl.table, st->objId);
   }
   st->poll->Unregister(st->poll, TARN_POLL_READ, WQPoolPollCb, CbData(st->objId));
   st->poll->Release(st->poll);
   if (st->signalHandle >= 0) {
      SyncWaitQ_Remove(&st->rec->wq, st->signalHandle);
   }
   MemPool mp = st->mp;
   for (LocalEntry *le : st->entries) {
      mp.Free(&mp, le->entry);
      delete le;
   }
   SyncWaitQ_Destroy(&st->rec->wq);
   mp.Free(&mp, st->rec);
   delete st;
}

void
DropRef(PollState *st)
{
   if (st->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      FreeState(st);
   }
}

/* Takes the record off the pool's list (pool lock held) and drops the list's reference. */
void
Retire(PollState *st)
{
   MemPool *mp = &st->mp;
   MemHandle recH = MEMPOOL_P2H(mp, st->rec);
   MemHandle *link = &st->wqp->firstPollH;
   while (*link != 0 && *link != recH) {
      link = &MEMPOOL_H2P(mp, WQPPoll, *link)->nextH;
   }
   ASSERT(*link == recH);
   *link = st->rec->nextH;
   st->rec->nextH = 0;
   {
      TableLock tl;
      ObjectTable_Remove(tl.table, st->objId);
   }
   DropRef(st);
}

void
FreeEntry(PollState *st, LocalEntry *le)
{
   st->entries.erase(le->pos);
   st->byEntry.erase(le->entry);
   st->mp.Free(&st->mp, le->entry);
   delete le;
}

PollState *
CreatePollRecord(WQPool *wqp, ITarnPoll *poll, TarnRet *err)
{
   MemPool *mp = &wqp->mp;
   WQPPoll *rec = (WQPPoll *)mp->Calloc(mp, 1, sizeof *rec);
   if (rec == NULL) {
      *err = TARN_E_NO_MEMORY;
      return NULL;
   }
   rec->id = wqp->id;
   rec->ownerPid = (uint32_t)getpid();
   rec->wqpH = MEMPOOL_P2H(mp, wqp->_wqp);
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

   PollState *st = new PollState();
   st->rec = rec;
   st->wqp = wqp->_wqp;
   st->mp = *mp;
   st->poll = poll;
   poll->AddRef(poll);
   st->signalHandle = SyncWaitQ_Add(&rec->wq);
   if (st->signalHandle < 0) {
      NOT_IMPLEMENTED();
   }
   {
      TableLock tl;
      if (!ObjectTable_Add(tl.table, st, &st->objId)) {
         NOT_IMPLEMENTED();
      }
      st->refCount = 1;
   }
   rec->objId = st->objId;
   if (poll->Register(poll, TARN_POLL_READ, WQPoolPollCb, CbData(st->objId), st->signalHandle) < 0) {
      NOT_IMPLEMENTED();
   }
   return st;
}

void
WQPoolPollCb(void *cbData)
{
   uint32_t objId = (uint32_t)(uintptr_t)cbData;
   PollState *st;
   {
      TableLock tl;
      st = (PollState *)ObjectTable_Lookup(tl.table, objId);
      if (st == NULL) {
         return;   /* the record is gone */
      }
      st->refCount.fetch_add(1, std::memory_order_acq_rel);
   }
   _WQPool *wqp = st->wqp;
   MemPool mp = st->mp;
   EntryList::iterator first;
   {
      PoolLock pl(wqp);
      st->inPollCbCount++;
      first = st->entries.begin();
   }

   /* Re-arm before running entries, so a wake-up during them is not lost. */
   ITarnPoll *poll = st->poll;
   poll->Unregister(poll, TARN_POLL_READ, WQPoolPollCb, cbData);
   SyncWaitQ_Remove(&st->rec->wq, st->signalHandle);
   st->signalHandle = SyncWaitQ_Add(&st->rec->wq);
   if (st->signalHandle < 0 ||
       poll->Register(poll, TARN_POLL_READ, WQPoolPollCb, cbData, st->signalHandle) < 0) {
      NOT_IMPLEMENTED();
   }

   /*
    * Entries stay allocated while the callback runs; new ones go in front
    * of `first` and wait for the next pass.  The flag is read before it is
    * cleared so that the idle entries' lines are not written.
    */
   for (EntryList::iterator it = first; it != st->entries.end(); ++it) {
      LocalEntry *le = *it;
      if (!le->toBeFreed && __atomic_load_n(&le->entry->wokenUp, __ATOMIC_ACQUIRE) != 0 &&
          __atomic_exchange_n(&le->entry->wokenUp, 0, __ATOMIC_ACQ_REL) != 0) {
         le->cbFn(le->cbData);
      }
   }

   Bool freePending;
   {
      PoolLock pl(wqp);
      if (--st->inPollCbCount == 0) {
         std::vector<LocalEntry *> doomed;
         doomed.swap(st->toFree);
         for (LocalEntry *le : doomed) {
            FreeEntry(st, le);
         }
         if (st->entries.empty()) {
            Retire(st);   /* our own reference keeps it until DropRef */
         }
      }
      freePending = wqp->freePending;
   }
   DropRef(st);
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

   PollState *st = NULL;
   for (MemHandle h = data->firstPollH; h != 0 && st == NULL;) {
      WQPPoll *r = MEMPOOL_H2P(mp, WQPPoll, h);
      PollState *own = OwnState(wqp, r);
      if (own != NULL && own->poll == poll) {
         st = own;
      }
      h = r->nextH;
   }
   if (st == NULL) {
      TarnRet err = TARN_S_OK;
      st = CreatePollRecord(wqp, poll, &err);
      if (st == NULL) {
         return err;
      }
      st->rec->nextH = data->firstPollH;
      data->firstPollH = MEMPOOL_P2H(mp, st->rec);
   }

   WQPEntry *entry = (WQPEntry *)mp->Calloc(mp, 1, sizeof *entry);
   if (entry == NULL) {
      if (st->entries.empty()) {
         Retire(st);
      }
      return TARN_E_NO_MEMORY;
   }
   entry->wqppollH = MEMPOOL_P2H(mp, st->rec);
   LocalEntry *le = new LocalEntry{ entry, cbFn, cbData, false, {} };
   st->entries.push_front(le);
   le->pos = st->entries.begin();
   st->byEntry.emplace(entry, le);
   *entryOut = entry;
   return TARN_S_OK;
}


TarnRet
WQPool_Unregister(WQPool *wqp, WQPEntry *entry)
{
   if (wqp == NULL || wqp->_wqp == NULL || entry == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   PoolLock pl(wqp->_wqp);
   PollState *st = OwnState(wqp, MEMPOOL_H2P(&wqp->mp, WQPPoll, entry->wqppollH));
   if (st == NULL) {
      return TARN_E_WRONG_PROCESS;
   }
   auto it = st->byEntry.find(entry);
   if (it == st->byEntry.end() || it->second->toBeFreed) {
      return TARN_E_INVALID_POINTER;
   }
   LocalEntry *le = it->second;
   if (st->inPollCbCount > 0) {
      le->toBeFreed = true;
      st->toFree.push_back(le);
      return TARN_S_OK;
   }
   FreeEntry(st, le);
   if (st->entries.empty()) {
      Retire(st);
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
   PollState *st = OwnState(wqp, MEMPOOL_H2P(&wqp->mp, WQPPoll, entry->wqppollH));
   if (st == NULL) {
      return TARN_E_WRONG_PROCESS;
   }
   st->poll->AddRef(st->poll);
   *pollOut = st->poll;
   return TARN_S_OK;
}

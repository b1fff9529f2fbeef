/*
 * Work-queue pool: wakes contexts of a database across processes.
 *
 * Every (database opening, poll object) pair that registers gets one wait
 * queue (named FIFOs in the database's named-pipe directory when it has
 * one) whose read descriptor is registered with that poll object.  Contexts
 * register entries on it; a waker in any process marks an entry and wakes
 * its queue; the owner's poll callback runs the marked entries' callbacks
 * and re-arms itself with a fresh descriptor.
 *
 * The shared records live in the database pool.  Poll callbacks carry the
 * record's object-table identifier, never its address, so a callback that
 * fires after its record was freed does nothing.  Lock order: the pool lock
 * before the object table's.
 */
#ifndef QARSEN_TARN_WQPOOL_H
#define QARSEN_TARN_WQPOOL_H

#include <stdint.h>

#include "mempool/mempool.h"
#include "sync/sync.h"
#include "tarn/tarn.h"

typedef void (*WQPoolCbFn)(void *cbData);

/* Shared pool record. */
typedef struct _WQPool {
   MemHandle namedPipeDirH;    /* 0: process-local waits */
   MemHandle firstPollH;       /* WQPPoll list */
   SyncRecMutex mutex;         /* guards the lists and inPollCbCount */
   Bool freePending;           /* freed while poll records remained */
   uint8_t pad[7];
} _WQPool;

typedef struct WQPEntry WQPEntry;

/* One per (opening, poll object); in the pool, walked only by its owner. */
typedef struct WQPPoll {
   MemHandle nextH;
   int32_t id;                 /* interface number of the owning opening */
   SyncWaitQ wq;
   ITarnPoll *poll;            /* owner's poll object, one reference held */
   int32_t signalHandle;       /* readable after a wake-up; -1 when none */
   WQPEntry *firstEntry;
   uint32_t inPollCbCount;
   uint32_t objId;             /* object-table identifier, the poll's client data */
   uint32_t refCount;          /* atomic: 1 on the list + 1 per running callback */
   MemPool mp;                 /* owner's pool, so the callback can free the record */
   MemHandle wqpH;
} WQPPoll;

/* One registered callback, in the pool. */
struct WQPEntry {
   MemHandle wqppollH;
   uint32_t wokenUp;           /* atomic flag */
   WQPEntry *next;             /* owner's list */
   WQPEntry *prev;
   WQPoolCbFn cbFn;
   void *cbData;
   Bool toBeFreed;             /* unregistered while the poll callback ran */
};

/* Process-side object; database code builds one on the stack. */
typedef struct WQPool {
   MemPool mp;
   Bool ownInterface;
   int32_t id;                 /* opening's interface number; -1 from WQPool_AllocPool */
   _WQPool *_wqp;
} WQPool;

/* Stack object over existing shared data. */
void WQPool_InitInterface(WQPool *wqp, const MemPool *mp, int32_t id, _WQPool *data);

TarnRet WQPool_AllocPool(MemPool *mp, const char *namedPipeDir, WQPool **wqpOut);
TarnRet WQPool_CreatePoolData(WQPool *wqp, const char *namedPipeDir);
void WQPool_FreePool(WQPool *wqp);
TarnRet WQPool_Register(WQPool *wqp, ITarnPoll *poll, WQPoolCbFn cbFn, void *cbData,
                        WQPEntry **entryOut);
TarnRet WQPool_Unregister(WQPool *wqp, WQPEntry *entry);
/* Any process, no lock: 0, or -1 when the wake-up could not be written. */
TarnRet WQPool_WakeUp(WQPool *wqp, WQPEntry *entry);
TarnRet WQPool_GetPoll(WQPool *wqp, WQPEntry *entry, ITarnPoll **pollOut);

#endif

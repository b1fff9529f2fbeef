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

#include <stddef.h>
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

/*
 * One per (opening, poll object), in the pool: what a waker in any process
 * needs.  The owner's poll object, descriptor, callbacks and reference
 * counts are process-side state reached through objId in the owner's
 * object table; nothing in the pool holds a function or process pointer.
 */
typedef struct WQPPoll {
   MemHandle nextH;
   int32_t id;                 /* interface number of the owning opening */
   SyncWaitQ wq;               /* woken to signal the owner */
   uint32_t objId;             /* owner's object-table identifier of its process-side state */
   uint32_t ownerPid;          /* process of the owning opening */
   MemHandle wqpH;
} WQPPoll;

/* One registered callback, in the pool; the callback itself is process-side. */
typedef struct WQPEntry {
   MemHandle wqppollH;
   uint32_t wokenUp;           /* atomic flag */
} WQPEntry;

static_assert(sizeof(WQPEntry) == 8, "WQPEntry layout");
static_assert(offsetof(WQPPoll, wq) == 8, "WQPPoll layout");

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

/*
 * The asynchronous queue: every long Kilnor operation, and the library's own
 * deferred work, is a KilnorAsyncOp put on one process-wide queue.  An
 * operation is created, started (appended to the pending list), run (body
 * called, moved to the running list) and completed (removed and freed)
 * exactly once.  Worker threads drive the poll loop that runs the queue; in
 * embedded mode, or while no queue is started, the queue runs inline in the
 * thread that starts an operation.
 *
 * Lock order: an owner's record lock, then the queue lock, which is never
 * held while a body or completion function runs.  The wait lock serialises
 * poll-loop passes of the workers and of the Tarn wait callback.
 */
#ifndef QARSEN_KILNOR_KILNORASYNC_H
#define QARSEN_KILNOR_KILNORASYNC_H

#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>

#include "kilnor/kilnorInt.h"
#include "misc/commonState.h"
#include "tarn/tarn.h"

typedef struct AsyncSocket AsyncSocket;

/* A signalling event on a non-blocking pipe; at most one byte is in it per signal. */
typedef struct KilnorSyncEvent {
   Bool initialised;
   int32_t signalled;   /* changed only by atomic exchange */
   int readFd;
   int writeFd;
} KilnorSyncEvent;

Bool KilnorSyncEvent_Init(KilnorSyncEvent *event);
void KilnorSyncEvent_Destroy(KilnorSyncEvent *event);
void KilnorSyncEvent_Signal(KilnorSyncEvent *event);
/* Drains the event; TRUE when it was signalled. */
Bool KilnorSyncEvent_TryWait(KilnorSyncEvent *event);
/* Waits at most timeoutMs for a signal and drains it; FALSE when the time passed first. */
Bool KilnorSyncEvent_Wait(KilnorSyncEvent *event, int32_t timeoutMs);
int KilnorSyncEvent_GetDescriptor(KilnorSyncEvent *event);

/*
 * What an operation works on (a VM's state embeds one).  FREEING refuses new
 * operations and completes queued ones with 1 when the queue reaches them.
 */
#define KILNOR_ASYNCOWNER_FREEING 0x1
typedef struct KilnorAsyncOwner {
   KilnorHandleRecord *record;   /* its handle record; bodies run under its lock */
   uint32_t flags;
   void *connection;             /* the control connection, for CancelForConnection */
} KilnorAsyncOwner;

/* Operation types the queue itself treats specially. */
#define KILNOR_ASYNCOP_POWER_OFF 1
#define KILNOR_ASYNCOP_SUSPEND 3
#define KILNOR_ASYNCOP_INTERNAL 21

#define KILNOR_ASYNCOP_STARTED 0x1
#define KILNOR_ASYNCOP_NOT_CANCELLABLE 0x2

struct KilnorAsyncOp;
typedef int (*KilnorAsyncRunFn)(struct KilnorAsyncOp *op);
typedef void (*KilnorAsyncCompleteFn)(KilnorError code, struct KilnorAsyncOp *op,
                                      KilnorHandle job);

typedef struct KilnorAsyncOp {
   int32_t type;
   KilnorAsyncRunFn run;
   KilnorAsyncCompleteFn complete;
   uint32_t flags;                 /* KILNOR_ASYNCOP_*, guarded by the queue lock */
   TarnCtx *tarnCtx;               /* freed with the operation */
   char *name;                     /* command entry path (relative to tarnCtx) or a name */
   struct timeval startTime;
   KilnorHandle handle;            /* the owner's, referenced */
   KilnorAsyncOwner *owner;
   KilnorHandle job;               /* the caller's job, referenced; 0 for none */
   KilnorHandle innerJob;          /* referenced */
   Bool entryIsSchemaArray;        /* entry removed with Tarn_Unset, else as local array */
   void *buffer;
   size_t bufferSize;
   char *text;
   intptr_t words[6];              /* the operation type's own values */
   char *strings[4];               /* the operation type's own strings, freed with it */
   struct KilnorAsyncOp *next;
} KilnorAsyncOp;

/* embedded: no worker threads, the queue runs inline.  2 on a failed start. */
KilnorError KilnorAsyncOps_Init(int threads, Bool embedded);
void KilnorAsyncOps_Exit(void);
/* TRUE in embedded mode and whenever no threaded queue is running. */
Bool KilnorAsyncOps_RunsInline(void);
int KilnorAsyncOps_GetThreadCount(void);

/* NULL when the owner refuses new operations. */
KilnorAsyncOp *KilnorAsyncOp_Create(int type, KilnorAsyncRunFn run,
                                    KilnorAsyncCompleteFn complete, KilnorAsyncOwner *owner,
                                    KilnorHandle job);
void KilnorAsyncOp_Start(KilnorAsyncOp *op);
void KilnorAsyncOps_RunQueue(void);
/* Removes and frees op; only a started one reaches its completion function. */
void KilnorAsyncOp_Complete(KilnorError code, KilnorAsyncOp *op);
void KilnorAsyncOp_Free(KilnorAsyncOp *op);
void KilnorAsyncOp_CompleteJob(KilnorError code, KilnorAsyncOp *op, KilnorHandle job);
/* Tarn change callback on a command entry's "status" (cbData is the op). */
void KilnorAsyncOp_OnStatus(void *cbCtx, void *op, TarnUpdate *updates);
void KilnorAsyncOp_OnSocketError(AsyncSocket *asock, KilnorAsyncOp *op);
/* type -1 and name NULL match any. */
KilnorAsyncOp *KilnorAsyncOp_FindRunning(KilnorAsyncOwner *owner, int type, const char *name);
Bool KilnorAsyncOp_IsRunning(KilnorAsyncOp *op);

/*
 * Cancellation.  A cancelled operation that never started still finishes
 * its job (3006), so no KilnorJob_Wait stays blocked.
 */
void KilnorAsyncOps_CancelForHandle(KilnorHandle handle, KilnorAsyncOp *exceptOp);
void KilnorAsyncOps_CancelForConnection(void *connection);
void KilnorAsyncOps_CancelForOwner(KilnorAsyncOwner *owner);
/*
 * Waits at most timeoutMs for the queue to be idle; FALSE (logged, with what
 * is left) when it is not.  KilnorAsyncOps_Exit finishes what is left with 1.
 */
Bool KilnorAsyncOps_WaitIdle(int32_t timeoutMs);
/* The exit's wait for the queue: operations answer well within it, a silent peer never. */
#define KILNOR_EXIT_IDLE_WAIT_MS 30000

/* Threads with 512 KiB stacks. */
typedef struct KilnorThread KilnorThread;
typedef void (*KilnorThreadFn)(KilnorThread *thread);
struct KilnorThread {
   pthread_t id;
   KilnorThreadFn function;
   volatile Bool stop;        /* read with atomic loads */
   void *arg;
   CommonState *commonState;  /* made current in the thread; NULL: none */
};
KilnorThread *KilnorThread_Create(KilnorThreadFn function, void *arg);
void KilnorThread_Stop(KilnorThread *thread);

/* The poll hook given to Tarn contexts; created with one reference. */
typedef struct KilnorPoll {
   ITarnPoll ops;
   int32_t refCount;
} KilnorPoll;
ITarnPoll *KilnorPoll_Create(void);

/* Tarn's wait callback: one bounded poll pass; -1 (no limit) stays -1. */
void KilnorAsyncOps_TarnWait(int32_t *remainingMs);

/*
 * Keeps the workers off the poll loop until the matching unlock: no
 * descriptor or timer callback runs meanwhile, so what those callbacks use
 * may be closed and freed.  Recursive; taken before any record's lock,
 * since the callbacks take records' locks inside it.
 */
void KilnorAsyncOps_LockPoll(void);
void KilnorAsyncOps_UnlockPoll(void);

#endif

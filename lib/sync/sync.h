/*
 * Locks that work between threads and between processes.
 *
 * A lock is a word changed by compare-and-swap; a contended locker sleeps on
 * a wait queue, which is a pipe (anonymous queue, one process) or a family of
 * named FIFOs (named queue, any process that maps the record and uses the
 * same path).  An unlocker wakes every sleeper by writing one byte.  The
 * records hold no pointers and no process-local handles except in the
 * anonymous case, so a named SyncMutex may sit in a shared memory map that
 * processes map at different addresses.
 *
 * The records are a shared-memory layout: fixed-width fields in native byte
 * order, 64-bit fields 8-byte aligned so their atomics are never split.
 *
 * A held mutex names its holder's process (its pid and the low 32 bits of
 * its start time, so that a reused pid is not taken for the holder; 0
 * where /proc does not show it, and then only the pid counts).  A waiter
 * that has waited SYNC_HOLDER_CHECK_MS without a wake-up, or whose time
 * ran out, looks whether that process still runs; when it ended (a
 * kill -9, a crash) the lock passes to one such waiter, which is told so
 * and must bring what the lock guarded back to a sound state.  Threads of
 * one process share the process's identity: a lock held by a thread of the
 * waiter's own process is never taken over.
 */
#ifndef QARSEN_SYNC_SYNC_H
#define QARSEN_SYNC_SYNC_H

#include <stdint.h>

#include "misc/basicTypes.h"

/* Longest path a named queue accepts, terminator included. */
#define SYNC_WAITQ_PATH_SIZE 256

/* FIFO name buffer: path, '.', up to 16 hex digits of the generation, NUL. */
#define SYNC_WAITQ_FIFO_NAME_SIZE 296

typedef struct SyncWaitQ {
   Bool initialized;                 /* TRUE between init and destroy */
   uint8_t pad0[7];
   uint64_t seq;                     /* generation, +1 per wake-up; atomic only */
   uint32_t waiters;                 /* 1 when someone registered since the last wake-up */
   char path[SYNC_WAITQ_PATH_SIZE];  /* FIFO base name; empty for an anonymous queue */
   uint8_t pad1[4];
   uint64_t rwHandles;               /* anonymous: read fd low 32 bits, write fd high 32 bits */
} SyncWaitQ;

typedef struct SyncMutex {
   SyncWaitQ wq;
   uint64_t holder;                  /* 0 free; else the holder's process (see above); CAS only */
} SyncMutex;

typedef struct SyncRecMutex {
   SyncMutex mutex;
   uint32_t ownerId;                 /* thread id of the holder, 0xFFFFFFFF when free */
   uint32_t refCount;                /* recursion depth, 0 when free */
} SyncRecMutex;

#define SYNC_REC_MUTEX_NO_OWNER 0xFFFFFFFFu

static_assert(sizeof(SyncWaitQ) == 288, "SyncWaitQ is a shared-memory layout");
static_assert(offsetof(SyncWaitQ, seq) == 8, "SyncWaitQ.seq must be 8-aligned");
static_assert(offsetof(SyncWaitQ, waiters) == 16, "SyncWaitQ layout");
static_assert(offsetof(SyncWaitQ, path) == 20, "SyncWaitQ layout");
static_assert(offsetof(SyncWaitQ, rwHandles) == 280, "SyncWaitQ.rwHandles must be 8-aligned");
static_assert(sizeof(SyncMutex) == 296, "SyncMutex is a shared-memory layout");
static_assert(offsetof(SyncMutex, holder) == 288, "SyncMutex.holder must be 8-aligned");
static_assert(sizeof(SyncRecMutex) == 304, "SyncRecMutex is a shared-memory layout");
static_assert(offsetof(SyncRecMutex, ownerId) == 296, "SyncRecMutex layout");
static_assert(offsetof(SyncRecMutex, refCount) == 300, "SyncRecMutex layout");

/*
 * Wait queues.  path NULL: anonymous (a pipe, this process only).  Otherwise
 * a non-empty path shorter than SYNC_WAITQ_PATH_SIZE; FIFOs named
 * "<path>.<generation in hex>" are made beside it.  Init returns FALSE for a
 * path that does not fit or when the pipe cannot be made.
 */
Bool SyncWaitQ_Init(SyncWaitQ *wq, const char *path);
void SyncWaitQ_Destroy(SyncWaitQ *wq);

/*
 * Registers the caller as a waiter: returns a descriptor (close-on-exec)
 * that becomes readable at the next wake-up, or -1.  Hand it back with
 * SyncWaitQ_Remove.
 */
int SyncWaitQ_Add(SyncWaitQ *wq);
Bool SyncWaitQ_Remove(SyncWaitQ *wq, int fd);

/* Wakes every waiter registered since the last wake-up. */
Bool SyncWaitQ_WakeUp(SyncWaitQ *wq);

/* Builds the FIFO name of generation gen; FALSE if it does not fit. */
Bool SyncWaitQ_FifoName(const SyncWaitQ *wq, uint64_t gen, char *buf, size_t bufSize);

/* How long a waiter sleeps before it looks whether the holder still runs. */
#define SYNC_HOLDER_CHECK_MS 250

/* Results of the waits that take over a dead holder's lock. */
#define SYNC_LOCK_FAILED (-1)       /* a wait-queue failure: not taken */
#define SYNC_LOCK_TIMED_OUT 0       /* still held by a live process when the time ran out */
#define SYNC_LOCK_TAKEN 1
#define SYNC_LOCK_HOLDER_DIED 2     /* taken from a process that ended holding it */

/*
 * Plain mutex: Lock sleeps while held and takes over the lock of a holder
 * that died (logged); FALSE only on a wait-queue failure.
 */
Bool SyncMutex_Init(SyncMutex *mutex, const char *path);
void SyncMutex_Destroy(SyncMutex *mutex);
Bool SyncMutex_Lock(SyncMutex *mutex);
/*
 * Waits for the mutex, at most timeoutMs when it is not negative, and takes
 * it over from a holder that died: one of the SYNC_LOCK_ results.  For
 * callers that repair what the lock guards after a death.
 */
int SyncMutex_LockRobust(SyncMutex *mutex, int64_t timeoutMs);
/*
 * Waits at most timeoutMs for the mutex and never takes it over: 1 taken, 0
 * still held when the time ran out, -1 a wait-queue failure.  For a mutex
 * used as a semaphore, which one process takes and another gives back.
 */
int SyncMutex_LockWithin(SyncMutex *mutex, uint32_t timeoutMs);
/* Takes the mutex only when it is free; never waits. */
Bool SyncMutex_TryLock(SyncMutex *mutex);
/*
 * Takes the mutex when its holder's process has ended (logged): TRUE, and
 * the caller holds it.  For callers that poll with TryLock.
 */
Bool SyncMutex_TakeFromDeadHolder(SyncMutex *mutex);
/* Frees the mutex, whoever took it. */
Bool SyncMutex_Unlock(SyncMutex *mutex);

/*
 * The identity a running process pid holds a mutex with; 0 when no such
 * process runs (also when it has ended and awaits its reaping).
 */
uint64_t SyncMutex_ProcessIdentity(int pid);

/*
 * Whether the process of an identity (SyncMutex_ProcessIdentity's) still
 * runs: FALSE once it ended, also when another process has its pid since.
 * A start time unknown on either side counts as running.
 */
Bool SyncMutex_IdentityRuns(uint64_t identity);

/*
 * Whether the process of an identity is stopped (by a signal or under a
 * debugger): one that holds a lock then keeps it until something else lets
 * it go on, however long its waiters wait.  FALSE when it runs, has ended,
 * is this process, or /proc does not show it.
 */
Bool SyncMutex_IdentityStopped(uint64_t identity);

/*
 * Recursive mutex keyed by the kernel thread id (unique across processes
 * while the thread runs; the holder's process identity tells a reused id
 * apart).  Lock takes over a dead holder's lock as SyncMutex_Lock does,
 * with its count reset; LockRobust as SyncMutex_LockRobust.
 */
Bool SyncRecMutex_Init(SyncRecMutex *rm, const char *path);
void SyncRecMutex_Destroy(SyncRecMutex *rm);
Bool SyncRecMutex_Lock(SyncRecMutex *rm);
int SyncRecMutex_LockRobust(SyncRecMutex *rm, int64_t timeoutMs);
Bool SyncRecMutex_Unlock(SyncRecMutex *rm);

/* Overwrites the holder's id (hand-over of a held lock); returns the old id. */
uint32_t SyncRecMutex_SetOwnerId(SyncRecMutex *rm, uint32_t id);

#endif

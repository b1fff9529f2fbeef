/*
 * Thread identities: every registered thread of the process has a small
 * number 0..63 with a name and a slot of bookkeeping (creator, whether its
 * death is watched, priority, kernel thread id, start time).  The log and
 * the panic code print the current thread's name.
 *
 * IDs 0-3 are fixed (0 is the main thread), IDs 4 .. vthreadMaxVCPUID-1 are
 * reserved for virtual-CPU threads, the rest are handed out on demand.
 * The table has no lock: a slot is written by its own thread or by the
 * thread that creates or destroys it.
 *
 * The web module's build (QARSEN_WEB) is single-threaded: the watchdog does
 * nothing and VThread_ExitThread ends the process.
 */
#ifndef QARSEN_THREAD_VTHREAD_H
#define QARSEN_THREAD_VTHREAD_H

#include <pthread.h>
#include <stdint.h>

#include "misc/basicTypes.h"
#include "misc/panic.h"

typedef uint32_t VThreadID;

#define VTHREAD_INVALID_ID ((VThreadID)0xFFFFFFFF)
#define VTHREAD_MAX_THREADS 64
#define VTHREAD_MAIN_ID 0
#define VTHREAD_FIRST_VCPU_ID 4
#define VTHREAD_NAME_SIZE 32
#define VTHREAD_INVALID_KEY ((pthread_key_t)-1)

typedef void (*VThreadExitHook)(int);
typedef void (*VThreadFunc)(void *clientData);

typedef struct VThreadInfo {
   char name[VTHREAD_NAME_SIZE];  /* at most 31 characters, always terminated */
   Bool used;
   Bool watched;                  /* the watchdog reports this thread's death */
   Bool freeOnDestroy;            /* ID allocated by VThread_CreateThread */
   VThreadID parent;              /* VTHREAD_INVALID_ID for none */
   int32_t exitCount;             /* entries into VThread_ExitThread */
   VThreadExitHook exitHook;
   Bool exiting;
   int32_t boostRequests;
   int32_t midBoostRequests;
   int32_t topBoostRequests;
   int32_t priority;              /* nice value relative to the base priority */
   int32_t pid;                   /* kernel thread id */
   pthread_t pthread;             /* 0 when not a known POSIX thread */
   uint32_t createTime;           /* wall-clock milliseconds, truncated */
} VThreadInfo;

extern VThreadInfo vthreadInfo[VTHREAD_MAX_THREADS];
extern pthread_key_t vthreadCurIDKey;   /* VTHREAD_INVALID_KEY until VThread_Init */
extern VThreadID vthreadMaxVCPUID;

/*
 * The calling thread's ID.  A thread that was never registered reads as the
 * main thread; a process without thread identities is an assertion failure.
 */
static inline VThreadID VThread_CurID(void)
{
   ASSERT(vthreadCurIDKey != VTHREAD_INVALID_KEY);
   return (VThreadID)(uintptr_t)pthread_getspecific(vthreadCurIDKey);
}

static inline const char *VThread_CurName(void)
{
   VThreadID id = VThread_CurID();
   ASSERT(id < VTHREAD_MAX_THREADS);
   return vthreadInfo[id].name;
}

/* Like VThread_CurName, but NULL (no assertion) before VThread_Init. */
static inline const char *VThread_CurNameOrNull(void)
{
   if (vthreadCurIDKey == VTHREAD_INVALID_KEY) {
      return NULL;
   }
   return VThread_CurName();
}

/* Registers the calling thread as id with name (cut to 31 characters). */
void VThread_Init(VThreadID id, const char *name);

/* Thread 0 only: reserves IDs 4 .. 4+n-1 for virtual CPUs (4 + n < 64). */
void VThread_SetNumVCPUs(uint32_t n);

/* First free dynamic ID, marked used with no parent; assertion failure when none. */
VThreadID VThread_AllocID(void);
/* Releases a used slot other than the caller's and clears it. */
void VThread_FreeID(VThreadID id);

/*
 * Starts fn(clientData) on a new thread under id (VTHREAD_INVALID_ID: a new
 * ID, freed again by VThread_DestroyThread).  With fn NULL the slot of an
 * existing thread (pid already set with VThread_SetTid) is started.
 * Returns the ID, or VTHREAD_INVALID_ID with a pending message on failure.
 */
VThreadID VThread_CreateThread(VThreadFunc fn, void *clientData, VThreadID id,
                               const char *name);

/* Joins the thread (unless it is the caller) and clears its slot. */
void VThread_DestroyThread(VThreadID id);

void VThread_SetParent(VThreadID id, VThreadID parent);
void VThread_SetWatched(VThreadID id, Bool watched);
/* The caller's exit hook; replacing a set hook is not supported (NULL clears). */
void VThread_SetExitHook(VThreadExitHook fn);

/* Records and applies a nice value relative to the base priority. */
Bool VThread_SetPriority(VThreadID id, int32_t priority);
/* Adds to the three boost counters and applies the resulting priority. */
void VThread_AdjustPriority(VThreadID id, int32_t d1, int32_t d2, int32_t d3);

int VThread_GetTid(VThreadID id);
/* Sets the kernel thread id of a slot that has none yet. */
void VThread_SetTid(VThreadID id, int tid);

/* SIGCONT to the thread; pthread_kill's result. */
int VThread_WakeThread(VThreadID id);
/* SIGTERM to the thread, then joins it; FALSE when the signal fails. */
Bool VThread_KillThread(VThreadID id);

/* Process CPU times and the time since the caller's slot started, in ms. */
Bool VThread_GetTimes(uint32_t *sysMs, uint32_t *userMs, uint32_t *elapsedMs);

/*
 * Ends the caller (VThread_ExitThread(FALSE)) when a watched parent or
 * child of it has died.  Returns clientData.
 */
void *VThread_WatchDogPoll(void *clientData);

/*
 * Ends the calling thread with status 0 when clean, 1 otherwise.  The
 * process's main thread ends the process with that status.
 * The web module's build always ends the process with clean as the status.
 */
NORETURN void VThread_ExitThread(int clean);

#endif

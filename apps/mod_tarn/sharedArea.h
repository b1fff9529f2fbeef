/*
 * The small area every process of the server shares besides the database:
 * 128 cross-process locks and the count of attached request children.
 * Lock 0 guards the area (the slot table and the count); locks 1 to 127
 * are handed out one per web session.
 *
 * The area is a file mapped by processes of one machine and one build:
 * native byte order, fixed offsets.
 */
#ifndef QARSEN_MOD_TARN_SHAREDAREA_H
#define QARSEN_MOD_TARN_SHAREDAREA_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"
#include "sync/sync.h"

#define SHARED_AREA_NUM_LOCKS 128
#define SHARED_AREA_FILE_NAME "sharedarea_file"

typedef struct ModTarnLock {
   uint8_t inUse;        /* 1 while the slot holds an initialised lock */
   uint8_t reserved[7];  /* zero; keeps the mutex's 64-bit fields aligned */
   SyncMutex mutex;
} ModTarnLock;

typedef struct ModTarnSharedArea {
   ModTarnLock locks[SHARED_AREA_NUM_LOCKS];
   int32_t numProcesses;  /* attached request children */
} ModTarnSharedArea;

static_assert(offsetof(ModTarnLock, mutex) == 8, "ModTarnLock layout");
static_assert(sizeof(ModTarnLock) == 304, "ModTarnLock is a shared layout");
static_assert(offsetof(ModTarnSharedArea, numProcesses) == 304 * SHARED_AREA_NUM_LOCKS,
              "ModTarnSharedArea layout");
#define SHARED_AREA_SIZE ((int32_t)(offsetof(ModTarnSharedArea, numProcesses) + sizeof(int32_t)))
static_assert(SHARED_AREA_SIZE == 38916, "ModTarnSharedArea layout");

/* This process's mapping (NULL when none) and its descriptor (-1). */
extern ModTarnSharedArea *sharedArea;
extern int sharedAreaHandle;

/* Creates, maps and zeroes the area in namedPipeDir; lock 0 is made there. */
Bool SharedAreaInit(const char *namedPipeDir);
void SharedAreaExit(void);

/* The lock must be in use (fatal otherwise); the mutex operation's result. */
Bool SharedAreaLock(int lockid);
Bool SharedAreaUnlock(int lockid);

/*
 * Takes a lock another process may have freed meanwhile: FALSE, and nothing
 * taken, when it is not in use (or not a session lock) or cannot be taken.
 */
Bool SharedAreaLockIfInUse(int lockid);

/* The lowest free lock 1..127 as a named mutex on name, or -1. */
int SharedAreaAllocLock(const char *name);
/* Frees a lock in use, held or not; FALSE when lock 0 cannot be taken. */
Bool SharedAreaFreeLock(int lockid);

Bool SharedAreaGetNumProcesses(int32_t *count);
Bool SharedAreaIncNumProcesses(void);
Bool SharedAreaDecNumProcesses(void);

#endif

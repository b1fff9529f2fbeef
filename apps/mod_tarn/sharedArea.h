/*
 * The small area every process of the server shares besides the database:
 * 128 cross-process locks, the attached request children and their count,
 * and the database's generation.  Lock 0 guards the area (the slot table,
 * the attached children and the count); locks 1 to 127 are handed out one
 * per web session.
 *
 * An attached child is recorded by its process's identity (pid and start
 * time, as a lock's holder): one that ended without its detach (killed)
 * is dropped whenever the children are counted, so the count is of those
 * that live.
 *
 * The area outlives a rebuild of the database (modTarnMain.h): the parent
 * then publishes the new database's generation and its policy's record,
 * and each process moves over at its next use.  A session lock belongs to
 * the generation that handed it out: one of an older generation is free
 * again once no process holds it, since its session went with its database.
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
/* Far more request children than a server runs at once. */
#define SHARED_AREA_MAX_ATTACHED 1024
#define SHARED_AREA_FILE_NAME "sharedarea_file"

typedef struct ModTarnLock {
   uint8_t inUse;        /* 1 while the slot holds an initialised lock */
   uint8_t reserved[3];  /* zero */
   int32_t generation;   /* the database generation that handed the lock out */
   SyncMutex mutex;
} ModTarnLock;

typedef struct ModTarnSharedArea {
   ModTarnLock locks[SHARED_AREA_NUM_LOCKS];
   int32_t numProcesses;  /* attached request children that lived when last counted */
   int32_t generation;    /* of the database in use; 0 for the first */
   int32_t rebuild;       /* atomic: non-zero once the database must be rebuilt */
   uint32_t policyH;      /* the security policy's record in the current database */
   uint64_t attached[SHARED_AREA_MAX_ATTACHED];  /* their identities; 0 a free slot */
} ModTarnSharedArea;

static_assert(offsetof(ModTarnLock, generation) == 4, "ModTarnLock layout");
static_assert(offsetof(ModTarnLock, mutex) == 8, "ModTarnLock layout");
static_assert(sizeof(ModTarnLock) == 304, "ModTarnLock is a shared layout");
static_assert(offsetof(ModTarnSharedArea, numProcesses) == 304 * SHARED_AREA_NUM_LOCKS,
              "ModTarnSharedArea layout");
static_assert(offsetof(ModTarnSharedArea, attached) == 38928, "ModTarnSharedArea layout");
#define SHARED_AREA_SIZE ((int32_t)sizeof(ModTarnSharedArea))
static_assert(SHARED_AREA_SIZE == 38928 + 8 * SHARED_AREA_MAX_ATTACHED, "ModTarnSharedArea layout");

/* This process's mapping (NULL when none) and its descriptor (-1). */
extern ModTarnSharedArea *sharedArea;
extern int sharedAreaHandle;
/* The database generation this process uses (children inherit the parent's). */
extern int32_t sharedAreaGeneration;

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

/*
 * The lowest free lock 1..127 as a named mutex on name, or -1: a slot of
 * an older generation counts as free when no live process holds it.
 */
int SharedAreaAllocLock(const char *name);
/*
 * Frees a lock in use, held or not; FALSE when lock 0 cannot be taken.
 * A slot another generation has handed out meanwhile is not this
 * process's to free: left as it is (TRUE).
 */
Bool SharedAreaFreeLock(int lockid);

/*
 * The count of attached children that live; this process attaches or
 * detaches.  FALSE when lock 0 cannot be taken.  An attach beyond
 * SHARED_AREA_MAX_ATTACHED living children is not counted (logged).
 */
Bool SharedAreaGetNumProcesses(int32_t *count);
Bool SharedAreaIncNumProcesses(void);
Bool SharedAreaDecNumProcesses(void);

/*
 * The generation the area publishes; -1 without an area.  Publishing a
 * new one (with its policy record) also clears the rebuild request and
 * moves this process to it.
 */
int32_t SharedAreaGetGeneration(void);
uint32_t SharedAreaGetPolicyHandle(void);
void SharedAreaPublishGeneration(int32_t generation, uint32_t policyH);
/* Asks for a rebuild (safe from any process, any time); whether one is asked. */
void SharedAreaRequestRebuild(void);
Bool SharedAreaRebuildRequested(void);

#endif

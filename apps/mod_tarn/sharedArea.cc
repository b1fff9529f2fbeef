/*
 * The shared area: a file in the named-pipe directory, mapped by the parent
 * and inherited by every child through fork.  Every change of the slot
 * table or of the count happens under lock 0.
 */
#include "mod_tarn/sharedArea.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dict/preference.h"
#include "misc/panic.h"
#include "mod_tarn/mmdb.h"
#include "string/str.h"

ModTarnSharedArea *sharedArea;
int sharedAreaHandle = -1;
int32_t sharedAreaGeneration;

static ModTarnLock *Slot(int lockid)
{
   if (sharedArea == NULL || lockid < 0 || lockid >= SHARED_AREA_NUM_LOCKS ||
       sharedArea->locks[lockid].inUse == 0) {
      Panic("Shared area lock %d is not in use\n", lockid);
   }
   return &sharedArea->locks[lockid];
}


Bool SharedAreaInit(const char *namedPipeDir)
{
   Bool deleteFile = Preference_GetBool(TRUE, "wbc.tarn.deleteMmap");
   sharedAreaHandle = ModTarnInitializeSharedMemory(namedPipeDir, SHARED_AREA_FILE_NAME,
                                                    SHARED_AREA_SIZE, deleteFile);
   if (sharedAreaHandle == -1) {
      ModTarn_Log(3, "Failed to create shared area. Reason: %s", strerror(errno));
      return FALSE;
   }
   void *p = mmap(NULL, SHARED_AREA_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, sharedAreaHandle, 0);
   if (p == MAP_FAILED) {
      ModTarn_Log(3, "Failed to mmap shared area. Reason: %s\n", strerror(errno));
      ModTarnDestroySharedMemory(sharedAreaHandle);
      sharedAreaHandle = -1;
      return FALSE;
   }
   sharedArea = (ModTarnSharedArea *)p;
   memset(sharedArea, 0, SHARED_AREA_SIZE);
   sharedAreaGeneration = 0;

   char name[SYNC_WAITQ_PATH_SIZE];
   if (Str_Snprintf(name, sizeof name, "%s%s%s", namedPipeDir, "/", "httpd") < 0 ||
       !SyncMutex_Init(&sharedArea->locks[0].mutex, name)) {
      ModTarn_Log(3, "Failed to initialize shared area lock.");
      SharedAreaExit();
      return FALSE;
   }
   sharedArea->locks[0].inUse = 1;
   return TRUE;
}


void SharedAreaExit(void)
{
   if (sharedArea != NULL) {
      if (sharedArea->locks[0].inUse) {
         SyncMutex_Destroy(&sharedArea->locks[0].mutex);
         sharedArea->locks[0].inUse = 0;
      }
      munmap(sharedArea, SHARED_AREA_SIZE);
      sharedArea = NULL;
   }
   ModTarnDestroySharedMemory(sharedAreaHandle);
   sharedAreaHandle = -1;
}


Bool SharedAreaLock(int lockid)
{
   return SyncMutex_Lock(&Slot(lockid)->mutex);
}


Bool SharedAreaUnlock(int lockid)
{
   return SyncMutex_Unlock(&Slot(lockid)->mutex);
}


Bool SharedAreaLockIfInUse(int lockid)
{
   if (sharedArea == NULL || lockid <= 0 || lockid >= SHARED_AREA_NUM_LOCKS ||
       __atomic_load_n(&sharedArea->locks[lockid].inUse, __ATOMIC_SEQ_CST) == 0) {
      return FALSE;
   }
   return SyncMutex_Lock(&sharedArea->locks[lockid].mutex);
}


int SharedAreaAllocLock(const char *name)
{
   if (!SharedAreaLock(0)) {
      return -1;
   }
   int lockid = -1;
   for (int i = 1; i < SHARED_AREA_NUM_LOCKS; i++) {
      ModTarnLock *l = &sharedArea->locks[i];
      if (l->inUse == 0) {
         l->inUse = 1;
      } else if (l->generation == sharedAreaGeneration) {
         continue;
      } else if (SyncMutex_TryLock(&l->mutex) || SyncMutex_TakeFromDeadHolder(&l->mutex)) {
         /*
          * Its session went with an older database.  Held now, so no process
          * of that generation is inside it; one that looks it up later only
          * orders itself behind the new session's users.
          */
         SyncMutex_Unlock(&l->mutex);
         SyncMutex_Destroy(&l->mutex);
      } else {
         continue;
      }
      l->generation = sharedAreaGeneration;
      lockid = i;
      break;
   }
   SharedAreaUnlock(0);
   if (lockid == -1) {
      return -1;
   }
   /* The slot is reserved, so the mutex is made outside lock 0. */
   if (!SyncMutex_Init(&sharedArea->locks[lockid].mutex, name)) {
      SharedAreaLock(0);
      sharedArea->locks[lockid].inUse = 0;
      SharedAreaUnlock(0);
      return -1;
   }
   return lockid;
}


Bool SharedAreaFreeLock(int lockid)
{
   if (lockid <= 0 || lockid >= SHARED_AREA_NUM_LOCKS) {
      Panic("SharedAreaFreeLock: bad lock %d\n", lockid);
   }
   if (!SharedAreaLock(0)) {
      return FALSE;
   }
   Bool wasInUse = sharedArea->locks[lockid].inUse != 0;
   if (wasInUse && sharedArea->locks[lockid].generation != sharedAreaGeneration) {
      SharedAreaUnlock(0);
      return TRUE;
   }
   if (wasInUse) {
      SyncMutex_Destroy(&sharedArea->locks[lockid].mutex);
      memset(&sharedArea->locks[lockid], 0, sizeof sharedArea->locks[lockid]);
   }
   SharedAreaUnlock(0);
   if (!wasInUse) {
      Panic("SharedAreaFreeLock: lock %d is not in use\n", lockid);
   }
   return TRUE;
}


/*
 * Under lock 0: records this process (delta 1) or drops it (-1), drops the
 * children that ended without their detach, and counts those left.
 */
static Bool NumProcesses(int32_t delta, int32_t *count)
{
   uint64_t self = SyncMutex_ProcessIdentity((int)getpid());
   if (!SharedAreaLock(0)) {
      return FALSE;
   }
   int32_t live = 0;
   Bool done = delta == 0;
   for (uint64_t &slot : sharedArea->attached) {
      if (slot != 0 && delta < 0 && !done && slot == self) {
         slot = 0;
         done = TRUE;
      } else if (slot != 0 && !SyncMutex_IdentityRuns(slot)) {
         slot = 0;
      }
      if (slot == 0 && delta > 0 && !done) {
         slot = self;
         done = TRUE;
      }
      live += slot != 0;
   }
   sharedArea->numProcesses = live;
   if (count != NULL) {
      *count = live;
   }
   SharedAreaUnlock(0);
   if (!done && delta > 0) {
      ModTarn_Log(2, "More than %d request children attached: process %d is not counted\n",
                  SHARED_AREA_MAX_ATTACHED, (int)getpid());
   }
   return TRUE;
}


Bool SharedAreaGetNumProcesses(int32_t *count)
{
   return NumProcesses(0, count);
}


Bool SharedAreaIncNumProcesses(void)
{
   return NumProcesses(1, NULL);
}


Bool SharedAreaDecNumProcesses(void)
{
   return NumProcesses(-1, NULL);
}


int32_t SharedAreaGetGeneration(void)
{
   return sharedArea != NULL ? __atomic_load_n(&sharedArea->generation, __ATOMIC_SEQ_CST) : -1;
}


uint32_t SharedAreaGetPolicyHandle(void)
{
   return sharedArea != NULL ? __atomic_load_n(&sharedArea->policyH, __ATOMIC_SEQ_CST) : 0;
}


void SharedAreaPublishGeneration(int32_t generation, uint32_t policyH)
{
   /* The handle first: a process that sees the generation reads it next. */
   __atomic_store_n(&sharedArea->policyH, policyH, __ATOMIC_SEQ_CST);
   __atomic_store_n(&sharedArea->generation, generation, __ATOMIC_SEQ_CST);
   __atomic_store_n(&sharedArea->rebuild, 0, __ATOMIC_SEQ_CST);
   sharedAreaGeneration = generation;
}


void SharedAreaRequestRebuild(void)
{
   if (sharedArea != NULL) {
      __atomic_store_n(&sharedArea->rebuild, 1, __ATOMIC_SEQ_CST);
   }
}


Bool SharedAreaRebuildRequested(void)
{
   return sharedArea != NULL && __atomic_load_n(&sharedArea->rebuild, __ATOMIC_SEQ_CST) != 0;
}

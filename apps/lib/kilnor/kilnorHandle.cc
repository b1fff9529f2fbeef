/*
 * The handle table: records in blocks of 64 that are never returned to the
 * system, a LIFO free list, the handle types, reference counting with
 * destruction deferred to the last unlock, the per-record operation log and
 * the leak report.
 *
 * Invariant: handle h is the record at blocks[h / 64][h % 64] and its id is
 * h; record 0 is never handed out.  A record is free (type 0), live
 * (refCount > 0), deleted (live with KILNOR_HANDLEFLAG_DELETED) or being
 * destroyed (KILNOR_HANDLEFLAG_DESTROYING).
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "file/file.h"
#include "file/fileIO.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInt.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"

KilnorHandleHooks kilnorHandleHooks;
KilnorHandleTypeDesc kilnorHandleTypes[KILNOR_NUM_HANDLE_TYPES];

typedef struct HandleTable {
   std::recursive_mutex lock;
   std::vector<KilnorHandleRecord *> blocks;
   int32_t allocated;               /* blocks * 64 */
   KilnorHandleRecord *freeList;
   int32_t active;
} HandleTable;

/* Never destroyed: handles live until the process ends, whatever ends first. */
static HandleTable &table = *new HandleTable;

typedef struct TypeRegistration {
   const KilnorTypeOps *ops;
   const KilnorPropertyDesc *properties;
} TypeRegistration;

static TypeRegistration registrations[KILNOR_NUM_HANDLE_TYPES];

static const struct {
   int id;
   const char *name;
   int base;
   uint32_t flags;
} handleTypes[] = {
   {KILNOR_HANDLETYPE_NONE, "Deleted", 0, 0x3},
   {KILNOR_HANDLETYPE_ANY, "Deleted", 0, 0x3},
   {KILNOR_HANDLETYPE_HOST, "Host", 0, 0x3},
   {KILNOR_HANDLETYPE_CLIENT_METADATA, "ClientMetadata", 0, 0x3},
   {KILNOR_HANDLETYPE_VM, "VM", 0, 0x7},
   {KILNOR_HANDLETYPE_VMTEAM, "VMTeam", 0, 0x7},
   {KILNOR_HANDLETYPE_LAN_SEGMENT, "LAN Segment", 0, 0x3},
   {KILNOR_HANDLETYPE_SCRIPT, "KilnorScript", 0, 0x7},
   {KILNOR_HANDLETYPE_CALLBACK, "Callback", 0, 0x3},
   {KILNOR_HANDLETYPE_BATCH, "Batch", 0, 0x7},
   {KILNOR_HANDLETYPE_PROPERTY_LIST, "PropertyList", 0, 0x3},
   {KILNOR_HANDLETYPE_SNAPSHOT, "Snapshot", 0, 0x3},
   {KILNOR_HANDLETYPE_HOST_DISK, "HostDisk", 0, 0x3},
   {KILNOR_HANDLETYPE_VD_BACKING, "VDBacking", 0, 0xd},
   {KILNOR_HANDLETYPE_VD_DEVICE_BACKING, "VDDeviceBacking", 30, 0xf},
   {KILNOR_HANDLETYPE_VD_REMOTE_DEVICE_BACKING, "VDRemoteDeviceBacking", 30, 0xf},
   {KILNOR_HANDLETYPE_VD_FILE_BACKING, "VDFileBacking", 30, 0xf},
   {KILNOR_HANDLETYPE_VD_PIPE_BACKING, "VDPipeBacking", 30, 0xf},
   {KILNOR_HANDLETYPE_VD_SWITCH_BACKING, "VDSwitchBacking", 30, 0xf},
   {KILNOR_HANDLETYPE_VD_LEGACY_SWITCH_BACKING, "VDLegacySwitchBacking", 30, 0xf},
   {KILNOR_HANDLETYPE_VM_DEVICE, "VMDevice", 0, 0xd},
   {KILNOR_HANDLETYPE_SCSI_CONTROLLER, "SCSI Controller", 70, 0xf},
   {KILNOR_HANDLETYPE_USB_CONTROLLER, "USB Controller", 70, 0xf},
   {KILNOR_HANDLETYPE_DISK, "Disk", 70, 0xf},
   {KILNOR_HANDLETYPE_CDROM, "CD-ROM", 70, 0xf},
   {KILNOR_HANDLETYPE_FLOPPY, "Floppy", 70, 0xf},
   {KILNOR_HANDLETYPE_SCSI_GENERIC, "SCSI-Generic", 70, 0xf},
   {KILNOR_HANDLETYPE_NIC, "NIC", 70, 0xf},
   {KILNOR_HANDLETYPE_SERIAL_PORT, "SerialPort", 70, 0xf},
   {KILNOR_HANDLETYPE_PARALLEL_PORT, "ParallelPort", 70, 0xf},
   {KILNOR_HANDLETYPE_SOUND, "Sound", 70, 0xd},
   {KILNOR_HANDLETYPE_SOUND_ES1371, "Sound Ensoniq 1371", 107, 0xf},
   {KILNOR_HANDLETYPE_SOUND_SB16, "Sound SB16", 107, 0xf},
};

static void
ApplyRegistration(int type)
{
   KilnorHandleTypeDesc *d = &kilnorHandleTypes[type];
   if (registrations[type].ops != NULL) {
      d->ops = *registrations[type].ops;
   } else {
      memset(&d->ops, 0, sizeof d->ops);
   }
   d->properties = registrations[type].properties;
}

KilnorError
KilnorHandles_Init(void)
{
   std::lock_guard<std::recursive_mutex> guard(table.lock);
   for (KilnorHandleRecord *block : table.blocks) {
      delete[] block;
   }
   table.blocks.clear();
   table.allocated = 0;
   table.freeList = NULL;
   table.active = 0;
   for (int i = 0; i < KILNOR_NUM_HANDLE_TYPES; i++) {
      KilnorHandleTypeDesc *d = &kilnorHandleTypes[i];
      memset(d, 0, sizeof *d);
      d->name = "Unnamed";
      d->typeId = i;
   }
   for (size_t i = 0; i < ARRAYSIZE(handleTypes); i++) {
      KilnorHandleTypeDesc *d = &kilnorHandleTypes[handleTypes[i].id];
      d->name = handleTypes[i].name;
      d->flags = handleTypes[i].flags;
      d->baseType = handleTypes[i].base;
   }
   for (int i = 0; i < KILNOR_NUM_HANDLE_TYPES; i++) {
      ApplyRegistration(i);
   }
   if (registrations[KILNOR_HANDLETYPE_PROPERTY_LIST].ops == NULL) {
      kilnorHandleTypes[KILNOR_HANDLETYPE_PROPERTY_LIST].ops.FreeObject = KilnorPropertyList_Free;
   }
   return KILNOR_OK;
}

void
KilnorHandleType_Register(int type, const KilnorTypeOps *ops,
                          const KilnorPropertyDesc *properties)
{
   ASSERT(type >= 0 && type < KILNOR_NUM_HANDLE_TYPES);
   std::lock_guard<std::recursive_mutex> guard(table.lock);
   registrations[type].ops = ops;
   registrations[type].properties = properties;
   ApplyRegistration(type);
}

int
KilnorHandles_GetActiveCount(void)
{
   std::lock_guard<std::recursive_mutex> guard(table.lock);
   return table.active;
}

Bool
KilnorHandleType_IsA(int type, int baseType)
{
   /* The chain is at most three deep; the bound guards a bad table. */
   for (int depth = 0; type > 0 && type < KILNOR_NUM_HANDLE_TYPES &&
                       depth < KILNOR_NUM_HANDLE_TYPES; depth++) {
      if (type == baseType) {
         return TRUE;
      }
      type = kilnorHandleTypes[type].baseType;
   }
   return FALSE;
}

int
KilnorHandleType_Root(int type)
{
   for (int depth = 0; type > 0 && type < KILNOR_NUM_HANDLE_TYPES &&
                       depth < KILNOR_NUM_HANDLE_TYPES; depth++) {
      int base = kilnorHandleTypes[type].baseType;
      if (base == 0) {
         break;
      }
      type = base;
   }
   return type;
}

static void
GrowTable(void)
{
   int32_t base = table.allocated;
   KilnorHandleRecord *block = new (std::nothrow) KilnorHandleRecord[KILNOR_HANDLE_BLOCK_SIZE]();
   if (block == NULL) {
      UtilAllocPanic(-1, __FILE__, __LINE__);
   }
   table.blocks.push_back(block);
   table.allocated += KILNOR_HANDLE_BLOCK_SIZE;
   /* Pushed in ascending order: the block's highest id is handed out first. */
   for (int i = 0; i < KILNOR_HANDLE_BLOCK_SIZE; i++) {
      KilnorHandleRecord *rec = &block[i];
      rec->id = base + i;
      if (rec->id == 0) {
         continue;
      }
      rec->nextFree = table.freeList;
      table.freeList = rec;
   }
}

static inline KilnorHandleRecord *
RecordAt(KilnorHandle handle)
{
   return &table.blocks[handle / KILNOR_HANDLE_BLOCK_SIZE][handle % KILNOR_HANDLE_BLOCK_SIZE];
}

static inline int32_t
LoadInt(const int32_t *p)
{
   return __atomic_load_n(p, __ATOMIC_SEQ_CST);
}

KilnorHandleRecord *
KilnorHandle_Create(int type, KilnorFile *objectFile, KilnorHandleRecord *parent,
                    KilnorHandle *outHandle)
{
   ASSERT(type >= 1 && type < KILNOR_NUM_HANDLE_TYPES &&
          (kilnorHandleTypes[type].flags & KILNOR_TYPEFLAG_CREATABLE));
   KilnorHandleRecord *rec;
   {
      std::lock_guard<std::recursive_mutex> guard(table.lock);
      if (table.freeList == NULL) {
         GrowTable();
      }
      rec = table.freeList;
      ASSERT(rec->id != 0);
      table.freeList = rec->nextFree;
      table.active++;
   }

   const KilnorHandleTypeDesc *desc = &kilnorHandleTypes[type];
   rec->object = NULL;
   rec->flags = 0;
   rec->editBits = 0;
   rec->lockDepth = 0;
   rec->opLogCount = 0;     /* entries past the count are never read */
   rec->objectFile = objectFile;
   KilnorFile_AddRef(objectFile);
   rec->fileGroup = NULL;
   rec->tarnPath = NULL;
   rec->tarnCtx = NULL;
   rec->tarnSetPath = NULL;
   rec->typeOps = &desc->ops;
   rec->propertyTable = desc->properties;
   rec->parent = NULL;
   rec->isWorkingCopy = FALSE;
   rec->editState = 0;
   rec->commitRequested = FALSE;
   rec->commitWatcher = 0;
   rec->commitJob = 0;
   rec->original = NULL;
   rec->workingCopy = NULL;
   rec->eventCallbacks = NULL;
   rec->heldHandle = 0;
   rec->nextFree = NULL;
   rec->ownLock.owner = 0;
   rec->ownLock.depth = 0;
   __atomic_store_n(&rec->refCount, 1, __ATOMIC_SEQ_CST);

   if (parent != NULL) {
      rec->lock = parent->lock;
      rec->parent = parent;
      KILNOR_LOCK(parent);
      if (outHandle != NULL) {
         *outHandle = rec->id;
      }
      KILNOR_UNLOCK(parent);
   } else {
      rec->lock = &rec->ownLock;
      rec->flags |= KILNOR_HANDLEFLAG_OWNS_LOCK;
   }
   /* Published last: lookups see the record only once it is complete. */
   __atomic_store_n(&rec->type, type, __ATOMIC_SEQ_CST);
   return rec;
}

KilnorHandleRecord *
KilnorHandle_Find(KilnorHandle handle, int selector, void **outObject)
{
   std::lock_guard<std::recursive_mutex> guard(table.lock);
   if (handle < 1 || handle >= table.allocated) {
      return NULL;
   }
   KilnorHandleRecord *rec = RecordAt(handle);
   int type = LoadInt(&rec->type);
   if (type == 0 || LoadInt(&rec->refCount) == 0) {
      return NULL;
   }
   if ((rec->flags & KILNOR_HANDLEFLAG_DELETED) && selector != KILNOR_HANDLETYPE_ANY) {
      return NULL;
   }
   if (selector >= 2 && !KilnorHandleType_IsA(type, selector)) {
      return NULL;
   }
   if (outObject != NULL) {
      if (rec->object == NULL) {
         return NULL;
      }
      *outObject = rec->object;
   }
   return rec;
}

KilnorHandleRecord *
KilnorHandle_FindOriginal(KilnorHandle handle, int selector, void **outObject)
{
   std::lock_guard<std::recursive_mutex> guard(table.lock);
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, selector, outObject);
   if (rec != NULL && rec->isWorkingCopy && rec->original != NULL) {
      rec = rec->original;
      if (outObject != NULL) {
         *outObject = rec->object;
      }
   }
   return rec;
}

void
KilnorHandleRecordOp(KilnorHandleRecord *rec, const char *name, const char *file, int line)
{
   std::lock_guard<std::recursive_mutex> guard(table.lock);
   int n = rec->opLogCount;
   rec->opLogCount++;
   if (n >= KILNOR_OPLOG_SIZE) {
      return;
   }
   KilnorHandleOpLogEntry *log = rec->opLog;
   log[n].name = name;
   log[n].file = file;
   log[n].line = line;
   log[n].count = 1;
   log[n].refCount = LoadInt(&rec->refCount);

   if (n < 1 || strcasecmp(name, "Release") != 0 || strcasecmp(log[n - 1].name, "AddRef") != 0) {
      return;
   }
   auto sameSite = [](const KilnorHandleOpLogEntry *a, const KilnorHandleOpLogEntry *b) {
      return a->line == b->line &&
             (a->file == b->file || (a->file && b->file && strcmp(a->file, b->file) == 0));
   };
   for (int j = 0; j + 1 < n - 1; j++) {
      if (sameSite(&log[j], &log[n - 1]) && sameSite(&log[j + 1], &log[n])) {
         log[j].count++;
         log[j + 1].count++;
         log[n - 1].name = "Removed";
         log[n].name = "Removed";
         rec->opLogCount = n - 1;
         return;
      }
   }
}

void
KilnorHandle_Lock(KilnorHandleRecord *rec, const char *file, int line)
{
   (void)file;
   (void)line;
   ASSERT(rec != NULL);
   rec->lock->mutex.lock();
   /* Checked once held: only the owner's depth means anything. */
   ASSERT(rec->lockDepth < KILNOR_MAX_LOCK_DEPTH);
   rec->lock->owner = Util_GetCurrentThreadId();
   rec->lock->depth++;
   __atomic_add_fetch(&rec->lockDepth, 1, __ATOMIC_SEQ_CST);
}

void
KilnorHandle_Unlock(KilnorHandleRecord *rec, const char *file, int line)
{
   (void)file;
   (void)line;
   ASSERT(rec != NULL && rec->id != 0);
   KilnorHandleLock *lock = rec->lock;
   ASSERT(lock->owner == Util_GetCurrentThreadId() && rec->lockDepth > 0);
   int32_t depth = __atomic_sub_fetch(&rec->lockDepth, 1, __ATOMIC_SEQ_CST);
   Bool destroy = depth == 0 && LoadInt(&rec->refCount) == 0;
   if (--lock->depth == 0) {
      lock->owner = 0;
   }
   lock->mutex.unlock();
   if (destroy) {
      KilnorHandle_Destroy(rec);
   }
}

void
Kilnor_AddRefHandle(KilnorHandle handle, const char *file, int line)
{
   if (handle == 0) {
      return;
   }
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_ANY, NULL);
   if (rec == NULL) {
      return;
   }
   KilnorHandle_Lock(rec, file, line);
   __atomic_add_fetch(&rec->refCount, 1, __ATOMIC_SEQ_CST);
   KilnorHandleRecordOp(rec, "AddRef", file, line);
   KilnorHandle_Unlock(rec, file, line);
}

void
KilnorHandle_Release(KilnorHandle handle, const char *file, int line)
{
   if (handle == 0) {
      return;
   }
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_ANY, NULL);
   if (rec == NULL) {
      return;
   }
   int32_t count = __atomic_sub_fetch(&rec->refCount, 1, __ATOMIC_SEQ_CST);
   KilnorHandleRecordOp(rec, "Release", file, line);
   if (count == 0 && LoadInt(&rec->lockDepth) == 0) {
      KilnorHandle_Destroy(rec);
   }
}

void
Kilnor_ReleaseHandle(KilnorHandle handle)
{
   KilnorHandle_Release(handle, "Public Kilnor_ReleaseHandle", 0);
}

void
KilnorHandle_Destroy(KilnorHandleRecord *rec)
{
   ASSERT(rec != NULL && rec->id != 0);
   if (rec->flags & KILNOR_HANDLEFLAG_ASYNC_DESTROY) {
      rec->flags &= ~KILNOR_HANDLEFLAG_ASYNC_DESTROY;
      if (kilnorHandleHooks.queueDestroy != NULL) {
         kilnorHandleHooks.queueDestroy(rec);
         return;
      }
   }
   KilnorHandle_DestroyNow(rec);
}

void
KilnorHandle_DestroyNow(KilnorHandleRecord *rec)
{
   {
      std::lock_guard<std::recursive_mutex> guard(table.lock);
      if (rec->type == 0 || (rec->flags & KILNOR_HANDLEFLAG_DESTROYING)) {
         return;
      }
      rec->flags |= KILNOR_HANDLEFLAG_DESTROYING;
   }

   KilnorHandle held = rec->heldHandle;
   rec->heldHandle = 0;
   KILNOR_RELEASE(held);
   if (rec->object != NULL && rec->typeOps->FreeObject != NULL) {
      rec->typeOps->FreeObject(rec->object);
   }
   rec->object = NULL;
   KilnorFile_Release(rec->objectFile);
   rec->objectFile = NULL;
   KILNOR_RELEASE(rec->commitWatcher);
   KILNOR_RELEASE(rec->commitJob);
   rec->commitWatcher = 0;
   rec->commitJob = 0;

   if ((rec->flags & KILNOR_HANDLEFLAG_OWNS_LOCK) && rec->tarnCtx != NULL) {
      Tarn_FreeCtx(rec->tarnCtx);
   }
   rec->tarnCtx = NULL;
   free(rec->tarnPath);
   free(rec->tarnSetPath);
   rec->tarnPath = NULL;
   rec->tarnSetPath = NULL;
   if (rec->eventCallbacks != NULL && kilnorHandleHooks.freeEventCallbacks != NULL) {
      kilnorHandleHooks.freeEventCallbacks(rec);
   }
   rec->eventCallbacks = NULL;

   if (rec->isWorkingCopy && rec->original != NULL) {
      KilnorHandleRecord *original = rec->original;
      KILNOR_LOCK(original);
      original->workingCopy = NULL;
      KILNOR_UNLOCK(original);
      rec->original = NULL;
   }
   if (rec->workingCopy != NULL) {
      KilnorHandle copy = rec->workingCopy->id;
      KilnorHandle_MarkDeleted(copy);
   }

   std::lock_guard<std::recursive_mutex> guard(table.lock);
   __atomic_store_n(&rec->type, 0, __ATOMIC_SEQ_CST);
   rec->parent = NULL;
   rec->lock = &rec->ownLock;
   rec->nextFree = table.freeList;
   table.freeList = rec;
   if (table.active > 0) {
      table.active--;
   }
}

static KilnorHandleRecord *
FindOrPanic(KilnorHandle handle)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_ANY, NULL);
   ASSERT(rec != NULL);
   return rec;
}

void
KilnorHandle_MarkDeleted(KilnorHandle handle)
{
   if (handle == 0) {
      return;
   }
   KilnorHandleRecord *rec = FindOrPanic(handle);
   KilnorHandle releaseA = 0;
   KilnorHandle releaseB = 0;

   KILNOR_LOCK(rec);
   if (rec->object != NULL && rec->typeOps->FreeObject != NULL) {
      rec->typeOps->FreeObject(rec->object);
   }
   rec->object = NULL;
   rec->flags |= KILNOR_HANDLEFLAG_DELETED;
   rec->parent = NULL;
   if (rec->workingCopy != NULL) {
      KilnorHandleRecord *copy = rec->workingCopy;
      rec->workingCopy = NULL;
      copy->original = NULL;
      releaseA = copy->id;
      releaseB = rec->id;
   } else if (rec->isWorkingCopy && rec->original != NULL) {
      KilnorHandleRecord *original = rec->original;
      rec->original = NULL;
      original->workingCopy = NULL;
      releaseA = rec->id;
      releaseB = original->id;
   }
   /* Released while locked: a last reference is destroyed by the unlock. */
   KILNOR_RELEASE(releaseA);
   KILNOR_RELEASE(releaseB);
   KILNOR_UNLOCK(rec);
}

void
KilnorHandle_SetStale(KilnorHandle handle, Bool stale)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return;
   }
   KILNOR_LOCK(rec);
   if (stale) {
      rec->flags |= KILNOR_HANDLEFLAG_STALE;
   } else {
      rec->flags &= ~KILNOR_HANDLEFLAG_STALE;
   }
   KILNOR_UNLOCK(rec);
}

Bool
KilnorHandle_IsStale(KilnorHandle handle)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   return rec != NULL && (rec->flags & KILNOR_HANDLEFLAG_STALE) != 0;
}

Bool
KilnorHandle_IsDeleted(KilnorHandle handle)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_ANY, NULL);
   return rec == NULL || (rec->flags & KILNOR_HANDLEFLAG_DELETED) != 0;
}

int32_t
KilnorHandle_GetRefCount(KilnorHandle handle)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_ANY, NULL);
   return rec == NULL ? 0 : LoadInt(&rec->refCount);
}

Bool
KilnorHandle_IsValid(KilnorHandle handle)
{
   return KilnorHandle_Find(handle, KILNOR_HANDLETYPE_ANY, NULL) != NULL;
}

int
KilnorHandle_GetType(KilnorHandle handle)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_ANY, NULL);
   if (rec == NULL) {
      return KILNOR_HANDLETYPE_NONE;
   }
   KILNOR_LOCK(rec);
   int type = rec->type;
   KILNOR_UNLOCK(rec);
   return type;
}

Bool
KilnorHandle_IsInMemoryOnly(KilnorHandle handle)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   return rec == NULL || rec->objectFile == NULL || KilnorFile_GetPath(rec->objectFile) == NULL;
}

const char *
KilnorHandle_GetFilePath(KilnorHandleRecord *rec)
{
   if (rec->isWorkingCopy && rec->original != NULL) {
      rec = rec->original;
   }
   return rec->objectFile == NULL ? NULL : KilnorFile_GetPath(rec->objectFile);
}

KilnorError
KilnorHandle_SaveAs(KilnorHandle handle, const char *path)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   KILNOR_LOCK(rec);
   KilnorError err = KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE;
   if ((kilnorHandleTypes[rec->type].flags & KILNOR_TYPEFLAG_EDITABLE) && rec->objectFile) {
      err = KilnorFile_SetPath(rec->objectFile, path);
      if (err == KILNOR_OK && rec->typeOps->BeforeSave != NULL) {
         err = rec->typeOps->BeforeSave(rec);
      }
      if (err == KILNOR_OK) {
         err = KilnorFile_Save(rec->objectFile);
      }
   }
   KILNOR_UNLOCK(rec);
   return err;
}

/* op 0 lock, 1 unlock, 2 is-locked (answer in *locked). */
static KilnorError
FileLockOp(KilnorHandle handle, Bool readLock, int op, Bool *locked)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   KilnorError err = KILNOR_OK;
   KILNOR_LOCK(rec);
   if (rec->objectFile != NULL) {
      switch (op) {
      case 0:
         err = KilnorFile_Lock(rec->objectFile, readLock);
         break;
      case 1:
         err = KilnorFile_Unlock(rec->objectFile, readLock);
         break;
      default:
         *locked = KilnorFile_IsLocked(rec->objectFile, readLock);
         break;
      }
   }
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
KilnorHandle_LockFile(KilnorHandle handle, Bool readLock)
{
   return FileLockOp(handle, readLock, 0, NULL);
}

KilnorError
KilnorHandle_UnlockFile(KilnorHandle handle, Bool readLock)
{
   return FileLockOp(handle, readLock, 1, NULL);
}

Bool
KilnorHandle_IsFileLocked(KilnorHandle handle, Bool readLock)
{
   Bool locked = FALSE;
   FileLockOp(handle, readLock, 2, &locked);
   return locked;
}

KilnorError
KilnorHandle_GetTarnInfo(KilnorHandle handle, TarnCtx **outCtx, char **outPath,
                         char **outSetPath)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   KILNOR_LOCK(rec);
   if (outCtx != NULL) {
      *outCtx = rec->tarnCtx;
      rec->flags |= KILNOR_HANDLEFLAG_TARN_HANDED;
   }
   if (outPath != NULL) {
      *outPath = Util_SafeStrdup(rec->tarnPath);
   }
   if (outSetPath != NULL) {
      *outSetPath = Util_SafeStrdup(rec->tarnSetPath);
   }
   KILNOR_UNLOCK(rec);
   return KILNOR_OK;
}

KilnorError
Kilnor_GetClientMetadataHandle(KilnorHandle handle, KilnorHandle *outHandle)
{
   if (outHandle == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outHandle = 0;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   if (rec->typeOps->GetClientMetadata == NULL) {
      return KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE;
   }
   KILNOR_LOCK(rec);
   KilnorError err = rec->typeOps->GetClientMetadata(rec, outHandle);
   KILNOR_UNLOCK(rec);
   return err;
}

Bool
KilnorHandle_FindByPath(const char *path, int mode, int type, KilnorHandle *outHandle)
{
   /* Candidates are gathered first: matching takes record locks, which come before the table lock. */
   std::vector<KilnorHandle> candidates;
   {
      std::lock_guard<std::recursive_mutex> guard(table.lock);
      for (KilnorHandle h = 1; h < table.allocated; h++) {
         KilnorHandleRecord *rec = RecordAt(h);
         if (rec->type == type && !(rec->flags & KILNOR_HANDLEFLAG_DELETED) &&
             !rec->isWorkingCopy && LoadInt(&rec->refCount) > 0 && rec->objectFile != NULL) {
            candidates.push_back(h);
         }
      }
   }
   for (KilnorHandle h : candidates) {
      KilnorHandleRecord *rec = KilnorHandle_Find(h, type, NULL);
      if (rec == NULL || rec->type != type) {
         continue;
      }
      Bool match = FALSE;
      Bool gone = FALSE;
      KILNOR_LOCK(rec);
      if (mode == 0) {
         const char *filePath = rec->objectFile ? KilnorFile_GetPath(rec->objectFile) : NULL;
         match = filePath != NULL && File_IsSameFile(filePath, path);
         gone = match && FileIO_Access(filePath, FILEIO_ACCESS_MODE_EXISTS) != FILEIO_SUCCESS;
      } else if (mode == 1) {
         match = rec->tarnPath != NULL && strcmp(rec->tarnPath, path) == 0;
      } else if (mode == 2 && type == KILNOR_HANDLETYPE_VM) {
         char *vmPath = NULL;
         match = Kilnor_GetPathProperty(h, 60003, &vmPath) == KILNOR_OK && vmPath != NULL &&
                 strcmp(vmPath, path) == 0;
         free(vmPath);
      }
      if (match && !gone) {
         /*
          * Its last reference may have gone since it was gathered: then it
          * is being destroyed (or is, once this lock goes) and no match.
          */
         int32_t count = LoadInt(&rec->refCount);
         while (count > 0 && !__atomic_compare_exchange_n(&rec->refCount, &count, count + 1, FALSE,
                                                          __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
         }
         if (count > 0) {
            KilnorHandleRecordOp(rec, "AddRef", __FILE__, __LINE__);
            if (outHandle != NULL) {
               *outHandle = h;
            }
         } else {
            match = FALSE;
         }
      }
      KILNOR_UNLOCK(rec);
      if (gone) {
         KilnorHandle_MarkDeleted(h);
         return FALSE;
      }
      if (match) {
         return TRUE;
      }
   }
   return FALSE;
}

void
KilnorHandles_Check(void)
{
   std::lock_guard<std::recursive_mutex> guard(table.lock);
   for (size_t b = 0; b < table.blocks.size(); b++) {
      for (int i = 0; i < KILNOR_HANDLE_BLOCK_SIZE; i++) {
         if (table.blocks[b][i].id != (KilnorHandle)(b * KILNOR_HANDLE_BLOCK_SIZE + i)) {
            Panic("ASSERT %s:%d\n", __FILE__, __LINE__);
         }
      }
   }
}

static void PRINTF_DECL(2, 3)
ReportWrite(FileIODescriptor *fd, const char *fmt, ...)
{
   char buf[2048];
   va_list ap;
   va_start(ap, fmt);
   int n = vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   if (n < 0) {
      return;
   }
   size_t len = (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1;
   size_t written;
   FileIO_Write(fd, buf, len, &written);
}

static const char *
LastComponent(const char *path)
{
   if (path == NULL) {
      return "";
   }
   const char *slash = strrchr(path, '/');
   return slash != NULL ? slash + 1 : path;
}

KilnorError
KilnorHandles_WriteLeakReport(const char *path)
{
   if (kilnorHandleHooks.waitQueueEmpty != NULL) {
      kilnorHandleHooks.waitQueueEmpty();
   }
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, path, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY) !=
       FILEIO_SUCCESS) {
      return KILNOR_FILE_ERROR;
   }
   std::lock_guard<std::recursive_mutex> guard(table.lock);
   ReportWrite(&fd, "\n==================================================================\n"
                    "Kilnor suspected handle leaks\n\nNum Active Handles: %d\n"
                    "==================================================================\n\n\n\n",
               table.active - 1);
   for (KilnorHandle h = 1; h < table.allocated; h++) {
      KilnorHandleRecord *rec = RecordAt(h);
      if (rec->type == 0 || rec->type == KILNOR_HANDLETYPE_HOST || LoadInt(&rec->refCount) <= 0) {
         continue;
      }
      ReportWrite(&fd, "\n\n\n=====================================\n"
                       "%s, handleId = %d, refCount = %d, numDebugRecords = %d",
                  kilnorHandleTypes[rec->type].name, rec->id, LoadInt(&rec->refCount),
                  rec->opLogCount);
      if (rec->flags & KILNOR_HANDLEFLAG_DELETED) {
         ReportWrite(&fd, "\nDeleted handle");
      }
      if (rec->isWorkingCopy) {
         if (rec->original != NULL) {
            ReportWrite(&fd, "\nTemporary handle. Original handle = %d", rec->original->id);
         } else {
            ReportWrite(&fd, "\nTemporary handle.");
         }
      }
      int stored = rec->opLogCount < KILNOR_OPLOG_SIZE ? rec->opLogCount : KILNOR_OPLOG_SIZE;
      for (int i = 0; i < stored; i++) {
         const KilnorHandleOpLogEntry *e = &rec->opLog[i];
         ReportWrite(&fd, "\n  - %s, (%d times) (ref=%d) %s, %d", e->name, e->count,
                     e->refCount, LastComponent(e->file), e->line);
      }
      if (rec->opLogCount >= KILNOR_OPLOG_SIZE) {
         ReportWrite(&fd, "\nWarning. Some ops were not recorded! Real number of ops: %d",
                     rec->opLogCount);
      }
   }
   ReportWrite(&fd, "\n\n\n\n\n");
   FileIO_Close(&fd);
   return KILNOR_OK;
}

/*
 * Kilnor internals: the handle table, handle types and property tables.
 *
 * A KilnorHandle is the index of its record: handle h lives in block h / 64
 * at position h % 64.  Blocks are never returned to the system; records are
 * reused through a LIFO free list, so a stale handle value may name a later
 * object of any type.  Lock order: record lock (shared with the parent; an
 * original before its working copy, a parent before its child), then the
 * table lock.
 */
#ifndef QARSEN_KILNOR_KILNORINT_H
#define QARSEN_KILNOR_KILNORINT_H

#include <stdint.h>

#include <mutex>

#include "kilnor/kilnor.h"

typedef struct TarnCtx TarnCtx;
struct KilnorFile;
struct KilnorFileEnum;
struct KilnorHandleRecord;

#define KILNOR_NUM_HANDLE_TYPES 200
#define KILNOR_HANDLE_BLOCK_SIZE 64
#define KILNOR_OPLOG_SIZE 100
#define KILNOR_MAX_LOCK_DEPTH 10

/* Type flags. */
#define KILNOR_TYPEFLAG_IN_USE     0x1
#define KILNOR_TYPEFLAG_CREATABLE  0x2
#define KILNOR_TYPEFLAG_EDITABLE   0x4
#define KILNOR_TYPEFLAG_SUBOBJECT  0x8

/* Record flags. */
#define KILNOR_HANDLEFLAG_DELETED        0x10
#define KILNOR_HANDLEFLAG_DESTROYING     0x20
#define KILNOR_HANDLEFLAG_STALE          0x40
#define KILNOR_HANDLEFLAG_ASYNC_DESTROY  0x80
#define KILNOR_HANDLEFLAG_CLOSING        0x100
#define KILNOR_HANDLEFLAG_TARN_HANDED    0x200
#define KILNOR_HANDLEFLAG_OWNS_LOCK      0x400

/* Property storage kinds. */
#define KILNOR_STORAGE_FILE     0
#define KILNOR_STORAGE_TARN     1
#define KILNOR_STORAGE_COMPUTED 2
#define KILNOR_STORAGE_NONE     3

typedef struct KilnorPropertyDesc {
   int32_t id;                  /* 0 ends a table */
   int32_t valueType;           /* KilnorPropertyType */
   int32_t storage;             /* KILNOR_STORAGE_* */
   int32_t flags;               /* carried, not consulted */
   const char *name;            /* file: element name; Tarn: path read */
   const char *setPath;         /* Tarn: path written below tarnSetPath */
   const char *defaultString;
   int32_t defaultInt;
   Bool defaultBool;
   const char *writeMap;        /* "[from=to]..." for strings written to Tarn */
   const char *readMap;         /* for strings read from Tarn */
   const struct KilnorFileEnum *enumTable;
} KilnorPropertyDesc;

/* One value; the list owns strings, blobs and one reference per handle. */
typedef struct KilnorPropertyValue {
   int32_t id;
   int32_t type;
   union {
      int32_t intValue;
      char *strValue;
      Bool boolValue;
      KilnorHandle handleValue;
      int64_t int64Value;
      struct {
         void *bytes;
         int32_t size;
      } blob;
   } u;
} KilnorPropertyValue;

typedef struct KilnorPropertyEntry {
   KilnorPropertyValue value;
   Bool modified;
   struct KilnorPropertyEntry *next;
} KilnorPropertyEntry;

typedef struct KilnorPropertyList {
   KilnorPropertyEntry *first;
} KilnorPropertyList;

typedef struct KilnorTypeOps {
   KilnorError (*GetStringProperty)(KilnorHandleRecord *rec, int id, char **out);
   KilnorError (*SetStringProperty)(KilnorHandleRecord *rec, int id, const char *value);
   KilnorError (*GetIntProperty)(KilnorHandleRecord *rec, int id, int32_t *out);
   KilnorError (*SetIntProperty)(KilnorHandleRecord *rec, int id, int32_t value);
   KilnorError (*GetBoolProperty)(KilnorHandleRecord *rec, int id, Bool *out);
   KilnorError (*SetBoolProperty)(KilnorHandleRecord *rec, int id, Bool value);
   KilnorError (*GetHandleProperty)(KilnorHandleRecord *rec, int id, KilnorHandle *out);
   KilnorError (*SetHandleProperty)(KilnorHandleRecord *rec, int id, KilnorHandle value);
   KilnorError (*GetInt64Property)(KilnorHandleRecord *rec, int id, int64_t *out);
   KilnorError (*SetInt64Property)(KilnorHandleRecord *rec, int id, int64_t value);
   KilnorError (*GetBlobProperty)(KilnorHandleRecord *rec, int id, int32_t *outSize,
                                  void **outBytes);
   KilnorError (*SetBlobProperty)(KilnorHandleRecord *rec, int id, int32_t size,
                                  const void *bytes);
   KilnorError (*CommitToOriginal)(KilnorHandleRecord *original, KilnorHandle *outExtra);
   KilnorError (*InitWorkingCopy)(KilnorHandleRecord *original, KilnorHandleRecord *copy);
   KilnorError (*DiscardWorkingCopy)(KilnorHandleRecord *copy);
   KilnorError (*BeforeSave)(KilnorHandleRecord *rec);
   void (*FreeObject)(void *object);
   KilnorError (*PrepareCommit)(KilnorHandleRecord *copy, Bool commit, Bool *outPending);
   KilnorError (*FinishCommit)(KilnorHandleRecord *copy);
   KilnorError (*GetClientMetadata)(KilnorHandleRecord *rec, KilnorHandle *out);
} KilnorTypeOps;

typedef struct KilnorHandleTypeDesc {
   const char *name;                       /* "Unnamed" for unused ids */
   int32_t typeId;
   uint32_t flags;                         /* KILNOR_TYPEFLAG_* */
   int32_t baseType;                       /* 0: none */
   KilnorTypeOps ops;
   const KilnorPropertyDesc *properties;   /* may be null */
} KilnorHandleTypeDesc;

typedef struct KilnorHandleOpLogEntry {
   const char *name;     /* static strings only */
   const char *file;
   int32_t line;
   int32_t count;
   int32_t refCount;     /* after the operation */
} KilnorHandleOpLogEntry;

/* The recursive lock of a record; shared by a parent with its sub-objects. */
typedef struct KilnorHandleLock {
   std::recursive_mutex mutex;
   int32_t owner;        /* kernel thread id of the holder, 0 when free */
   int32_t depth;        /* total nesting over the records sharing it */
} KilnorHandleLock;

typedef struct KilnorHandleRecord {
   KilnorHandle id;                 /* fixed for the life of the slot */
   int32_t type;                    /* 0 while free */
   int32_t refCount;                /* changed atomically */
   void *object;                    /* the type's state, freed by FreeObject */
   uint32_t flags;                  /* KILNOR_HANDLEFLAG_* */
   uint32_t editBits;               /* bit 0: a commit is in progress */
   KilnorHandleLock *lock;          /* ownLock or the parent's */
   int32_t lockDepth;               /* nesting by the owner thread */
   KilnorHandleOpLogEntry opLog[KILNOR_OPLOG_SIZE];
   int32_t opLogCount;              /* keeps counting past the log's size */
   struct KilnorFile *objectFile;   /* referenced; editable types */
   void *fileGroup;                 /* the object file's group element, null: root */
   char *tarnPath;                  /* read path, relative to the parent's */
   TarnCtx *tarnCtx;
   char *tarnSetPath;               /* write path of the properties */
   const KilnorTypeOps *typeOps;
   const KilnorPropertyDesc *propertyTable;
   struct KilnorHandleRecord *parent;
   Bool isWorkingCopy;
   int32_t editState;
   Bool commitRequested;
   KilnorHandle commitWatcher;
   KilnorHandle commitJob;
   struct KilnorHandleRecord *original;
   struct KilnorHandleRecord *workingCopy;
   void *eventCallbacks;            /* event entries, freed by the event hook */
   KilnorHandle heldHandle;         /* referenced, released at destruction */
   struct KilnorHandleRecord *nextFree;
   KilnorHandleLock ownLock;
} KilnorHandleRecord;

/*
 * The repair state of a VM or team (kept in its object's record, zero when
 * reset): pending is set by a check that found something; checks counts the
 * checks since the last reset (only the first does work); cursor is where a
 * team's check goes on (a member index).  Used under the handle's lock.
 */
typedef struct KilnorRepairState {
   Bool pending;
   int32_t cursor;
   int32_t checks;
} KilnorRepairState;

/*
 * Hooks filled by the parts built on the handle table; null slots keep the
 * defaults noted.
 */
typedef struct KilnorHandleHooks {
   /* Event delivery on a record (default: none). */
   void (*fireEvent)(KilnorHandleRecord *rec, int eventType);
   /* Frees rec->eventCallbacks (default: nothing to free). */
   void (*freeEventCallbacks)(KilnorHandleRecord *rec);
   /* Queues the destruction of rec on the asynchronous queue (default: at once). */
   void (*queueDestroy)(KilnorHandleRecord *rec);
   /* Blocks until the asynchronous queue is empty (default: returns). */
   void (*waitQueueEmpty)(void);
   /* A sub-object's property write; non-zero stops the write (default: 1). */
   KilnorError (*deviceWrite)(KilnorHandleRecord *rec, int propertyId);
} KilnorHandleHooks;

extern KilnorHandleHooks kilnorHandleHooks;
extern KilnorHandleTypeDesc kilnorHandleTypes[KILNOR_NUM_HANDLE_TYPES];

/* Handle table. */
KilnorError KilnorHandles_Init(void);
void KilnorHandles_Check(void);
KilnorError KilnorHandles_WriteLeakReport(const char *path);
int KilnorHandles_GetActiveCount(void);
/* Slot implementations and the property table of a type; kept across Init. */
void KilnorHandleType_Register(int type, const KilnorTypeOps *ops,
                               const KilnorPropertyDesc *properties);
Bool KilnorHandleType_IsA(int type, int baseType);
int KilnorHandleType_Root(int type);

KilnorHandleRecord *KilnorHandle_Create(int type, struct KilnorFile *objectFile,
                                        KilnorHandleRecord *parent, KilnorHandle *outHandle);
KilnorHandleRecord *KilnorHandle_Find(KilnorHandle handle, int selector, void **outObject);
KilnorHandleRecord *KilnorHandle_FindOriginal(KilnorHandle handle, int selector,
                                              void **outObject);
void KilnorHandle_Release(KilnorHandle handle, const char *file, int line);
void KilnorHandle_Lock(KilnorHandleRecord *rec, const char *file, int line);
void KilnorHandle_Unlock(KilnorHandleRecord *rec, const char *file, int line);
void KilnorHandle_Destroy(KilnorHandleRecord *rec);
/* The steps of destruction after the asynchronous hand-off (queue type 21). */
void KilnorHandle_DestroyNow(KilnorHandleRecord *rec);
void KilnorHandle_MarkDeleted(KilnorHandle handle);
void KilnorHandle_SetStale(KilnorHandle handle, Bool stale);
Bool KilnorHandle_IsStale(KilnorHandle handle);
Bool KilnorHandle_IsDeleted(KilnorHandle handle);
int32_t KilnorHandle_GetRefCount(KilnorHandle handle);
Bool KilnorHandle_IsValid(KilnorHandle handle);
int KilnorHandle_GetType(KilnorHandle handle);
void KilnorHandleRecordOp(KilnorHandleRecord *rec, const char *name, const char *file,
                          int line);
KilnorError KilnorHandle_GetTarnInfo(KilnorHandle handle, TarnCtx **outCtx, char **outPath,
                                     char **outSetPath);

/* Object-file services of a handle. */
Bool KilnorHandle_IsInMemoryOnly(KilnorHandle handle);
const char *KilnorHandle_GetFilePath(KilnorHandleRecord *rec);
KilnorError KilnorHandle_SaveAs(KilnorHandle handle, const char *path);
KilnorError KilnorHandle_LockFile(KilnorHandle handle, Bool readLock);
KilnorError KilnorHandle_UnlockFile(KilnorHandle handle, Bool readLock);
Bool KilnorHandle_IsFileLocked(KilnorHandle handle, Bool readLock);
/* mode 0: same file, 1: tarnPath, 2: VM path property 60003. */
Bool KilnorHandle_FindByPath(const char *path, int mode, int type, KilnorHandle *outHandle);

#define KILNOR_ADDREF(h) Kilnor_AddRefHandle((h), __FILE__, __LINE__)
#define KILNOR_RELEASE(h) KilnorHandle_Release((h), __FILE__, __LINE__)

/* The GetClientMetadata slot of a type whose record keeps its metadata handle in clientMetadata. */
template <typename T>
KilnorError
KilnorHandle_GetOwnClientMetadata(KilnorHandleRecord *rec, KilnorHandle *out)
{
   T *object = static_cast<T *>(rec->object);
   if (out == NULL || object == NULL || object->clientMetadata == 0) {
      return KILNOR_INVALID_ARG;
   }
   KILNOR_ADDREF(object->clientMetadata);
   *out = object->clientMetadata;
   return KILNOR_OK;
}
#define KILNOR_LOCK(rec) KilnorHandle_Lock((rec), __FILE__, __LINE__)
#define KILNOR_UNLOCK(rec) KilnorHandle_Unlock((rec), __FILE__, __LINE__)

/*
 * Property tables searched, in this order, for the type of an id in a
 * property list: team, job results, batch, script, VM, LAN segment, client
 * metadata, the 12 device tables, host disk, snapshot, the 18 backing tables,
 * message values, guest results.
 */
#define KILNOR_PROPTABLE_TEAM       0
#define KILNOR_PROPTABLE_JOB        1
#define KILNOR_PROPTABLE_BATCH      2
#define KILNOR_PROPTABLE_SCRIPT     3
#define KILNOR_PROPTABLE_VM         4
#define KILNOR_PROPTABLE_LAN        5
#define KILNOR_PROPTABLE_METADATA   6
#define KILNOR_PROPTABLE_DEVICE0    7    /* 7..18 */
#define KILNOR_PROPTABLE_HOST_DISK  19
#define KILNOR_PROPTABLE_SNAPSHOT   20
#define KILNOR_PROPTABLE_BACKING0   21   /* 21..38 */
#define KILNOR_PROPTABLE_MESSAGE    39
/* Result values of guest requests kept out of the job's own table (Kilnor_GetProperties: 6000). */
#define KILNOR_PROPTABLE_GUEST      40
#define KILNOR_NUM_PROPTABLES       41
void KilnorPropertyTables_Set(int position, const KilnorPropertyDesc *table);
const KilnorPropertyDesc *KilnorPropertyTables_Get(int position);
const KilnorPropertyDesc *KilnorPropertyTables_Find(int id);

/* Properties of records. */
KilnorError KilnorHandle_FindPropertyDesc(KilnorHandleRecord *rec, int id, int expectedType,
                                          const KilnorPropertyDesc **outDesc);
KilnorError KilnorHandle_GetStringProperty(KilnorHandleRecord *rec, int id, char **out);
KilnorError KilnorHandle_GetIntProperty(KilnorHandleRecord *rec, int id, int32_t *out);
KilnorError KilnorHandle_GetBoolProperty(KilnorHandleRecord *rec, int id, Bool *out);
KilnorError KilnorHandle_GetHandleProperty(KilnorHandleRecord *rec, int id, KilnorHandle *out);
KilnorError KilnorHandle_GetInt64Property(KilnorHandleRecord *rec, int id, int64_t *out);
KilnorError KilnorHandle_GetBlobProperty(KilnorHandleRecord *rec, int id, int32_t *outSize,
                                         void **outBytes);
/* The caller holds the record lock. */
KilnorError KilnorHandle_SetProperty(KilnorHandleRecord *rec, const KilnorPropertyDesc *desc,
                                     const KilnorPropertyValue *value, Bool fireEvent);
KilnorError KilnorHandle_SetStringProperty(KilnorHandleRecord *rec,
                                           const KilnorPropertyDesc *desc, int id,
                                           const char *value);
KilnorError KilnorHandle_SetIntProperty(KilnorHandleRecord *rec,
                                        const KilnorPropertyDesc *desc, int id, int32_t value);
KilnorError KilnorHandle_SetBoolProperty(KilnorHandleRecord *rec,
                                         const KilnorPropertyDesc *desc, int id, Bool value);
KilnorError KilnorHandle_SetHandleProperty(KilnorHandleRecord *rec,
                                           const KilnorPropertyDesc *desc, int id,
                                           KilnorHandle value);
KilnorError KilnorHandle_SetInt64Property(KilnorHandleRecord *rec,
                                          const KilnorPropertyDesc *desc, int id,
                                          int64_t value);
KilnorError KilnorHandle_SetBlobProperty(KilnorHandleRecord *rec,
                                         const KilnorPropertyDesc *desc, int id,
                                         int32_t size, const void *bytes);
KilnorError KilnorHandle_ApplyPropertyList(KilnorHandle handle, KilnorHandle list);
KilnorError KilnorHandle_GetAllProperties(KilnorHandleRecord *rec, KilnorHandle *outList);
KilnorError KilnorHandle_CopyProperties(KilnorHandleRecord *from, KilnorHandleRecord *to);
/* Slot 16 of the property-list type. */
void KilnorPropertyList_Free(void *object);
/* A new copy of value mapped through map ("[from=to]..."). */
char *KilnorProperty_MapValue(const char *map, const char *value);

/* Holds a handle record's lock for a scope. */
struct KilnorRecordLock {
   KilnorHandleRecord *rec;
   explicit KilnorRecordLock(KilnorHandleRecord *r) : rec(r) { KILNOR_LOCK(rec); }
   ~KilnorRecordLock() { KILNOR_UNLOCK(rec); }
   KilnorRecordLock(const KilnorRecordLock &) = delete;
   KilnorRecordLock &operator=(const KilnorRecordLock &) = delete;
};

#endif

/*
 * Records of a Tarn database and their constructors.
 *
 * Two layers.  The shared layer is every record reachable from the
 * database: it lives in the database's memory pool, which may be a shared
 * heap mapped by several processes at different addresses, so shared
 * records name each other by 32-bit pool handles (fields ending in H, 0 for
 * none) and never by address.  The process layer (TarnDb, TarnCtx) holds
 * pointers into the pool, the pool's operation table and the process's own
 * function pointers; it is allocated from the process heap, never from the
 * pool, and nothing in the pool points at it.
 *
 * Pointer-sized fields that remain in pool records (a callback's data, an
 * update's process pointers) are read only by the process that wrote them.
 * Layouts are fixed-width with 64-bit fields 8-aligned; sizes are checked
 * below.  Every record is allocated from and freed to the database's pool;
 * constructors return NULL with nothing left allocated when memory runs out.
 */
#ifndef QARSEN_TARN_TARNINT_H
#define QARSEN_TARN_TARNINT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "mempool/mempool.h"
#include "rbtree/rbtree.h"
#include "sync/sync.h"
#include "tarn/rbtpfp.h"
#include "tarn/tarn.h"
#include "tarn/tarnPathInt.h"

struct ITarnSecPolicy;

/* The shared database record. */
typedef struct _TarnDb {
   MemHandle tuplesH;          /* string tree: instance path -> TarnTuple */
   MemHandle schemaH;          /* string tree: schema path -> TarnSchema */
   MemHandle xrefsH;           /* path-prefix tree: xref schema path -> target string or 0 */
   MemHandle subsH;            /* path-prefix tree: mount path -> connection record */
   MemHandle cnxsH;            /* string tree: connection path -> connection record */
   MemHandle callbacksH;       /* callback tree */
   MemHandle firstCtxH;        /* list of _TarnCtx */
   MemHandle wqpH;             /* work-queue pool */
   TarnSeq lastArrayIndex;     /* last array index handed out */
   SyncRecMutex mutex;         /* guards every record of the database */
   MemHandle namedPipeDirH;    /* directory of named locks and wake-ups, or 0 */
   uint32_t refCount;          /* atomic: openings and contexts holding the database */
   uint32_t nextInterfaceId;   /* atomic: numbers of TarnDb openings */
   int32_t debugLevel;
   uint32_t alwaysSignalCount; /* contexts with alwaysSignal set; guarded by mutex */
   int32_t commitMode;         /* 1: ordinary commits are synchronous */
   /*
    * The lock holder's changes of the records in progress (TarnDbBeginChange):
    * 0 whenever the lock is free, unless a holder ended inside one.
    */
   uint32_t changing;
   uint32_t reserved;
} _TarnDb;

static_assert(offsetof(_TarnDb, lastArrayIndex) == 32, "_TarnDb layout");
static_assert(offsetof(_TarnDb, mutex) == 40, "_TarnDb layout");
static_assert(offsetof(_TarnDb, namedPipeDirH) == 40 + sizeof(SyncRecMutex), "_TarnDb layout");
static_assert(offsetof(_TarnDb, changing) == 40 + sizeof(SyncRecMutex) + 24, "_TarnDb layout");
static_assert(sizeof(_TarnDb) == 40 + sizeof(SyncRecMutex) + 32, "_TarnDb layout");

/* cbState values. */
enum {
   TARN_CB_STATE_IDLE = 0,
   TARN_CB_STATE_DELIVERING = 1,
   TARN_CB_STATE_FREED = 2,
};

/* The shared context record. */
typedef struct _TarnCtx {
   MemHandle nameH;
   MemHandle curPathH;              /* "/" at creation */
   int8_t suppressCallbacksCount;
   uint8_t pad0[3];
   uint32_t inProcessCallbacksCount;
   uint32_t cbState;                /* atomic: TARN_CB_STATE_* */
   MemHandle nextH;                 /* next context of the database */
   Bool inTransaction;
   Bool hasSetStmt;
   uint8_t pad1[2];
   MemHandle stmtsH;                /* string tree: absolute path -> TarnStmt */
   MemHandle cbListHeadH;           /* VmCallbackList */
   Bool noCbFeedback;
   Bool alwaysSignal;
   Bool signalPending;
   uint8_t pad2;
   MemHandle cbWqpeH;               /* work-queue entry, 0 when not registered with a poll */
   uint32_t acFlags;                /* TARN_CTX_NOLOCK */
   uint32_t rcFlags;                /* bit 0: privileged */
   Bool hasUpdates;
   uint8_t pad3[3];
   TarnSecId userSecId;
   MemHandle userH;
   MemHandle prevH;                 /* previous context of the database, 0 for the first */
} _TarnCtx;

static_assert(offsetof(_TarnCtx, stmtsH) == 28, "_TarnCtx layout");
static_assert(offsetof(_TarnCtx, userSecId) == 56, "_TarnCtx layout");
static_assert(offsetof(_TarnCtx, prevH) == 68, "_TarnCtx layout");
static_assert(sizeof(_TarnCtx) == 72, "_TarnCtx layout");

#define TARN_RC_PRIV 0x1u

/* One value. */
typedef struct TarnTuple {
   MemHandle valueH;     /* an empty string is stored as 0 */
   uint8_t pad0[4];
   TarnSeq seq;
   Bool isSet;           /* FALSE: kept only for its sequence number */
   uint8_t pad1[7];
   TarnSecId secId;
} TarnTuple;

static_assert(sizeof(TarnTuple) == 32, "TarnTuple layout");

/* One schema entry. */
typedef struct TarnSchema {
   uint32_t flags;
   int32_t dataType;
   MemHandle defaultValueH;
   MemHandle xrefPathH;        /* XREF: target schema path relative to the entry */
   MemHandle enumTagsH;        /* array of enumTagsSize string handles */
   int32_t enumTagsSize;
   MemHandle baseRootH;        /* derived entries: relative to the entry */
   MemHandle subRootH;
} TarnSchema;

static_assert(sizeof(TarnSchema) == 32, "TarnSchema layout");

/* One statement of an open transaction. */
typedef struct TarnStmt {
   int32_t action;             /* TarnAction */
   MemHandle valueH;
   TarnSeq seq;                /* the sequence number the value will get */
   Bool isSet;
   Bool isLocalArrayUnset;
   Bool testAndSet;            /* read in this transaction before first written */
   uint8_t pad[5];
} TarnStmt;

static_assert(sizeof(TarnStmt) == 24, "TarnStmt layout");

/* One callback registration. */
typedef struct TarnCb {
   void *cbData;               /* the registering process's data */
   uint32_t cbFlags;           /* TARN_CB_* */
   Bool isAfterCb;
   Bool change;                /* something is pending for delivery */
   uint8_t pad0[2];
   MemHandle cbUpdatesH;       /* string tree: path -> TarnCbUpdate (with TARN_CB_UPDATES) */
   Bool toBeRemoved;
   uint8_t pad1[3];
} TarnCb;

static_assert(sizeof(TarnCb) == 24, "TarnCb layout");

/* One queued change of a callback; a later change of the path overwrites it. */
typedef struct TarnCbUpdate {
   int32_t action;
   MemHandle valueH;
   TarnSeq seq;
   void *asyncData;
   int32_t asyncResult;
   uint8_t pad[4];
} TarnCbUpdate;

static_assert(sizeof(TarnCbUpdate) == 32, "TarnCbUpdate layout");

/* One entry of a context's callback list. */
typedef struct VmCallbackList {
   MemHandle cbH;              /* TarnCb */
   MemHandle pathH;            /* registered absolute path, may hold "#" and "##" */
   int32_t pathLength;
   MemHandle nextH;
} VmCallbackList;

static_assert(sizeof(VmCallbackList) == 16, "VmCallbackList layout");

/* Per-operation cache of looked-up records (process stack). */
typedef struct TarnTupleCache {
   TarnTuple *tuple;
   TarnStmt *stmt;
   TarnSchema *schema;
   /* A NULL tuple or stmt above was looked up and not found. */
   Bool tupleLooked;
   Bool stmtLooked;
   /* With stmtLooked and no stmt: where the statement tree would take it. */
   Bool stmtSlotSet;
   RbtSlot stmtSlot;
} TarnTupleCache;

/* Process side of one opening of a database. */
struct TarnDb {
   MemPool mp;
   struct ITarnSecPolicy *secPolicy;
   Bool ownInterface;
   int32_t interfaceId;        /* names the opening in lock and pipe names */
   _TarnDb *_db;
   TarnDebugFn debugFn;        /* kept per process: it is this process's code */
   /*
    * Facts this process learnt about schema entries, keyed by handle.
    * Entries are only ever added and never change type, so the facts
    * never go stale; guarded by the database lock.
    */
   struct TarnSchemaFacts *schemaFacts;
   /* A publisher's bounds on a peer that stops reading (Tarn_SetPeerLimits); 0: default. */
   uint32_t peerMaxQueued;
   uint32_t peerStallMs;
   uint32_t peerMaxElements;
   /* Tarn_SetCallWait: how long a call waits for another process's connection; 0 no limit. */
   uint32_t callWaitMs;
   /* Tarn_SetLockWait: how long the lock is waited for while its holder is stopped; 0 no limit. */
   uint32_t lockWaitMs;
};

struct TarnSchemaFacts {
   /* Schema path -> entry: a positive lookup never goes stale. */
   std::unordered_map<std::string, MemHandle> byPath;
   /*
    * Entry -> the levels above it that are one-ofs: bit L-1 for L levels up,
    * the top bit for any from 64 up; 0 when it has none.
    */
   std::unordered_map<MemHandle, uint64_t> oneofLevels;
   /*
    * The schema path looked up last, the key of byPath lookups (kept, so
    * that a lookup allocates nothing), and its entry when found, else 0:
    * runs of sets often share one schema path.
    */
   std::string lastSchemaPath;
   MemHandle lastSchemaH = 0;
   /*
    * The last path (with its indices) found and its entry: a set looks up
    * the same path again when it commits.
    */
   std::string lastPath;
   MemHandle lastH = 0;
   /* By depth (keys below the root), the schema path added last there. */
   std::vector<std::string> addedAtDepth;
   /*
    * Entry -> what an unset walk would meet in the schema below it
    * (tarnValue.cc), valid while the schema tree has schemaSize entries.
    */
   struct Below {
      int32_t schemaSize;
      Bool plain;
      size_t maxRest;
   };
   std::unordered_map<MemHandle, Below> below;
};

/* The process-side schema facts of db (made on first use), or NULL. */
TarnSchemaFacts *TarnDbSchemaFacts(TarnDb *db);
/* Frees the process-side schema facts of db. */
void TarnDbFreeSchemaFacts(TarnDb *db);

/* Process side of a context. */
struct TarnCtx {
   TarnDb *db;
   TarnCbFn cbFn;
   TarnAfterCbFn afterCbFn;
   void *cbCtx;
   TarnWaitCbFn waitCbFn;
   void *pollData;
   void *pollData2;
   Bool ownInterface;
   /*
    * Its transaction is being committed: a commit whose wait runs the
    * program's loop may meet the same context again inside it, where its
    * statements, which the update list in flight shares, must stay put.
    */
   Bool committing;
   /* Freed while committing: the commit's end frees it. */
   Bool freeAfterCommit;
   _TarnCtx *_ctx;
};

typedef TarnRet (*TarnDbEnumSubtreeCb)(void *data, const char *rootPath,
                                       const char *entryPath, void *entry);

/* Handle helpers over a database's pool. */
#define TARN_H2P(mp, type, h) MEMPOOL_H2P((mp), type, (h))
#define TARN_P2H(mp, ptr) MEMPOOL_P2H((mp), (ptr))

static inline const char *
TarnStrFromH(const MemPool *mp, MemHandle h)
{
   return (const char *)MemPool_HandleToPtr(mp, h);
}

/* Value of a hex digit of either case, -1 for any other character. */
static inline int
TarnHexDigit(int c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

/* For dumps: a string handle as text, "(null)" for none. */
static inline const char *
TarnStrForPrint(const MemPool *mp, MemHandle h)
{
   const char *s = TarnStrFromH(mp, h);
   return s != NULL ? s : "(null)";
}

/*
 * A temporary tree record over tree data stored in a shared record: pool
 * copied, the given value free function, ownInterface FALSE.
 */
void TarnInitTree(Rbtree *tree, const MemPool *mp, MemHandle dataH, RbtMpFreeValFn freeFn);
/*
 * RBT_FindSlotAfter from *hint (NULL: a plain RBT_FindSlot); *hint becomes
 * the last node at or before key, so that keys taken in order are found
 * without a descent each while the tree does not change.
 */
RbtNode *TarnFindFromHint(const Rbtree *tree, RbtNode **hint, const char *key, RbtSlot *slot);

/* Database records. */
_TarnDb *TarnAllocDbData(MemPool *mp, const char *namedPipeDir);
void TarnFreeDbData(MemPool *mp, _TarnDb *db);
_TarnCtx *TarnAllocCtxData(MemPool *mp, uint32_t acFlags, const char *user);
void TarnFreeCtxData(MemPool *mp, _TarnCtx *ctx);

TarnStmt *TarnAllocStmt(MemPool *mp, int32_t action, const char *value, TarnSeq seq,
                        Bool isSet, Bool isLocalArrayUnset);
void TarnFreeStmt(MemPool *mp, TarnStmt *stmt);
/* Frees the statement's value string (the one in its own block stays) and clears valueH. */
void TarnFreeStmtValue(MemPool *mp, TarnStmt *stmt);
void TarnFreeStmtH(MemPool *mp, uint32_t stmtH);

TarnSchema *TarnAllocSchema(MemPool *mp, const TarnSchemaInfo *info, const char *xrefPath);
void TarnFreeSchema(MemPool *mp, TarnSchema *schema);
void TarnFreeSchemaH(MemPool *mp, uint32_t schemaH);

TarnTuple *TarnAllocTuple(MemPool *mp, const char *value, TarnSeq seq, Bool isSet);
/*
 * TarnAllocTuple in two steps, for tuples whose blocks are taken together:
 * the size of a tuple's block for value, and the tuple made in such a block
 * of mp (size being that block size).
 */
size_t TarnTupleBlockSize(const char *value);
TarnTuple *TarnPlaceTuple(MemPool *mp, void *block, size_t size, const char *value, TarnSeq seq,
                          Bool isSet);
/* Frees the tuple's value string (the one in its own block stays) and clears valueH. */
void TarnFreeTupleValue(MemPool *mp, TarnTuple *tuple);
void TarnFreeTuple(MemPool *mp, TarnTuple *tuple);
void TarnFreeTupleH(MemPool *mp, uint32_t tupleH);

/* Binds a process context object; _ctx from the handle (NULL for 0). */
void Tarn_InitCtxInterface(TarnCtx *ctx, TarnDb *db, MemHandle ctxH, TarnCbFn cbFn,
                           void *cbCtx, Bool ownInterface);
MemHandle Tarn_GetDbDataHandle(const TarnDb *db);

/* Pool strings. */
char *TarnAllocStr(MemPool *mp, const char *str);
void TarnFreeStr(MemPool *mp, char *str);
void TarnFreeStrH(MemPool *mp, uint32_t strH);
/* NULL equals "". */
Bool TarnStrEqual(const char *str1, const char *str2);

/* Process-side copy of a pool schema entry; strings from mp. */
TarnRet TarnAllocSchemaInfoMembers(MemPool *mp, const TarnSchema *tsch, TarnSchemaInfo *si);
void TarnFreeSchemaInfoMembers(MemPool *mp, TarnSchemaInfo *si);

/* Update records; their path and value process pointers point at the pool copies. */
TarnUpdate *TarnAllocUpdate(MemPool *mp, int32_t action, const char *path, const char *value,
                            TarnSeq seq, int32_t asyncResult, void *asyncData);
void TarnFreeUpdate(MemPool *mp, TarnUpdate *update);

TarnCbUpdate *TarnAllocCbUpdate(MemPool *mp, int32_t action, const char *value, TarnSeq seq,
                                int32_t asyncResult, void *asyncData);
void TarnFreeCbUpdate(MemPool *mp, TarnCbUpdate *cbUpdate);
void TarnFreeCbUpdateH(MemPool *mp, uint32_t cbUpdateH);

/* isAfterCb adds TARN_CB_UPDATES; with it the record gets its update tree. */
TarnCb *TarnAllocCb(MemPool *mp, void *cbData, uint32_t cbFlags, Bool isAfterCb);
void TarnFreeCb(MemPool *mp, TarnCb *cb);

/*
 * path against an absolute schema path whose "#" keys match any index;
 * TRUE when the schema path is used up, *fullMatch when path is too.
 */
Bool TarnMatchSchemas(const char *path, const char *schemaPath, Bool *fullMatch);

/* Names used in dumps. */
const char *TarnDataTypeName(int32_t dataType);
const char *TarnActionName(int32_t action, Bool isLocalArrayUnset);

/* Trace log of connection commands ($TMPDIR/tarn-<thread>.log). */
void TarnTraceLog(const char *format, ...) PRINTF_DECL(1, 2);
void TarnTraceLogCmd(const char *cnxPath, Bool recvPkt, const char *cmd);

/* Registered callbacks over all contexts, and on one. */
int TarnGetNumDbCallbacks(TarnDb *db);
int TarnGetNumCallbacksOnCtx(MemPool *mp, _TarnCtx *ctx);

/*
 * Operations of the database and its contexts that the debug dumps and
 * subtree utilities build on.
 */
TarnRet Tarn_GetAbsPath(TarnCtx *ctx, const char *path, char *absPath);
TarnRet Tarn_SetCurrentPath(TarnCtx *ctx, const char *path);
TarnRet Tarn_GetCurrentPath(TarnCtx *ctx, char *buffer);
TarnRet Tarn_GetFirstChild(TarnCtx *ctx, const char *path, char *child);
TarnRet Tarn_GetNextSibling(TarnCtx *ctx, const char *path, char *sibling);
TarnRet Tarn_GetParent(TarnCtx *ctx, const char *path, char *parent);
TarnRet Tarn_Get(TarnCtx *ctx, const char *path, char *buffer, int32_t size);
TarnRet Tarn_GetInt(TarnCtx *ctx, const char *path, int32_t *value);
TarnRet Tarn_IsSet(TarnCtx *ctx, const char *path);
TarnRet Tarn_TestEqual(TarnCtx *ctx, const char *path, const char *testValue);
TarnRet Tarn_SetIfModified(TarnCtx *ctx, const char *path, const char *newValue, Bool *modified);
TarnRet Tarn_GetSchema(TarnDb *db, const char *path, TarnSchemaInfo *info);
void Tarn_FreeSchemaInfoMembers(TarnDb *db, TarnSchemaInfo *info);
TarnRet Tarn_Traverse(TarnCtx *ctx, const char *path, TarnTraverseCbFn cbFn, void *clientData,
                      int traversal);
TarnRet TarnDbEnumSubtree(TarnDb *db, const char *path, Bool enumSchema,
                          TarnDbEnumSubtreeCb fn, void *data);
void TarnDbLock(TarnDb *db);
void TarnDbUnlock(TarnDb *db);

/*
 * Every change of records other processes use (values, schema, the list of
 * contexts, callbacks and their queues, connections and mounts) is made
 * between TarnDbBeginChange and TarnDbEndChange, with the lock held.  A
 * process that then takes the lock and finds a change begun knows its
 * holder ended in the middle of it: the records are half made, and the
 * database is never used again (TarnDbLock).  TarnDbChangeStep marks a
 * point between two writes of a change, for Tarn_SetChangeStepFn.
 */
void TarnDbBeginChange(TarnDb *db);
void TarnDbEndChange(TarnDb *db);
void TarnDbChangeStep(void);

/*
 * Database internals (tarnDb*.cc, tarnSchema*.cc, tarnMmap*.cc).
 * Locking: the policy's lock before the database's, always; the lock is
 * recursive.  The ctx forms do nothing for a TARN_CTX_NOLOCK context.
 */
TarnRet Tarn_CreateDbData(TarnDb *db, const char *namedPipeDir);
void Tarn_InitDbInterface(TarnDb *db, const MemPool *mp, struct ITarnSecPolicy *policy,
                          MemHandle dbH, Bool ownInterface);
void Tarn_DestroyDbInterface(TarnDb *db);
void TarnAssignInterfaceId(TarnDb *db);
TarnRet TarnDbInitLock(TarnDb *db, const char *namedPipeDir);
void TarnCtxDbLock(TarnCtx *ctx);
void TarnCtxDbUnlock(TarnCtx *ctx);
void TarnReleaseSecPolicy(TarnDb *db);
void TarnDbSetDebugLevel(TarnDb *db, int32_t level);

TarnRet TarnAddSchema(TarnDb *db, const char *path, const TarnSchemaInfo *info, Bool validateOnly);
/* The entry of a path's schema form: TARN_E_INVALID_PATH, TARN_E_NOT_FOUND. */
TarnRet TarnDbGetSchema(TarnDb *db, const char *path, TarnSchema **schema);
/* The entry of a schema path as given, or NULL; caller holds the lock. */
TarnSchema *TarnDbFindSchema(TarnDb *db, const char *schemaPath);

/*
 * TarnDbFindSchema remembering the last few schema paths found: the values
 * of one subtree, met in order, alternate between few entries.  Valid
 * while the lock is held and the schema unchanged.
 */
struct TarnSchemaMemo {
   enum { kSlots = 4 };
   char path[kSlots][TARN_PATH_SIZE];
   TarnSchema *schema[kSlots] = {};
   int next = 0;

   TarnSchema *Find(TarnDb *db, const char *schemaPath)
   {
      for (int i = 0; i < kSlots; i++) {
         if (schema[i] != NULL && strcmp(path[i], schemaPath) == 0) {
            return schema[i];
         }
      }
      TarnSchema *s = TarnDbFindSchema(db, schemaPath);
      size_t n = strlen(schemaPath);
      if (s != NULL && n < TARN_PATH_SIZE) {
         memcpy(path[next], schemaPath, n + 1);
         schema[next] = s;
         next = (next + 1) % kSlots;
      }
      return s;
   }

   /*
    * The entry of a value's path: that of one of the last few paths looked
    * up here when the two share their schema form (they differ only inside
    * index keys, as an array's elements and their values alternate), found
    * by a compare instead of forming the schema path.  The paths must stay
    * in place while the memo is used.
    */
   TarnSchema *FindForPath(TarnDb *db, const char *p)
   {
      for (int i = 0; i < kSlots; i++) {
         int k = (nextShape + kSlots - 1 - i) % kSlots;
         if (shapeSchema[k] != NULL && SameSchemaForm(shapePath[k], p)) {
            return shapeSchema[k];
         }
      }
      char buf[TARN_PATH_SIZE];
      const char *sp = TarnGetSchemaPath(p, buf);
      TarnSchema *s = sp != NULL ? Find(db, sp) : NULL;
      if (s != NULL) {
         shapePath[nextShape] = p;
         shapeSchema[nextShape] = s;
         nextShape = (nextShape + 1) % kSlots;
      }
      return s;
   }

   /* TRUE when a and b have the same schema form (TarnGetSchemaPath's). */
   static Bool SameSchemaForm(const char *a, const char *b)
   {
      for (;;) {
         if (*a != *b) {
            return FALSE;
         }
         if (*a == '\0') {
            return TRUE;
         }
         if (*a++ != '#') {
            b++;
            continue;
         }
         b++;
         if ((*a == '#') != (*b == '#')) {
            return FALSE;
         }
         while (*a != '\0' && *a != '/') {
            a++;
         }
         while (*b != '\0' && *b != '/') {
            b++;
         }
      }
   }

   const char *shapePath[kSlots] = {};
   TarnSchema *shapeSchema[kSlots] = {};
   int nextShape = 0;
};
Bool TarnDbHasSchema(TarnDb *db, const char *path);
Bool TarnDbAreSchemasEqual(TarnDb *db, const TarnSchema *entry, const TarnSchemaInfo *info,
                           const char *xrefPath);
TarnRet TarnDbAddRootSchema(TarnDb *db);
void TarnQueueSchemaChanges(TarnDb *db, const char *path);
/* Every value record from path up to its omega. */
void TarnDbRemoveSubtree(TarnDb *db, const char *path);
/* Declares /db and /rmtDb (tarnDbTree.cc). */
TarnRet TarnDbDeclSchema(TarnDb *db);

/* Value type check of a schema entry (transactions): 0, -11 or -10. */
TarnRet TarnDbCheckDataType(TarnDb *db, const TarnSchema *schema, const char *path,
                            const char *value);
/* TarnDbCheckDataType without the warning on a mismatch. */
TarnRet TarnDbCheckValue(TarnDb *db, const TarnSchema *schema, const char *path,
                         const char *value);

#define TARN_TRAVERSE_PREORDER 0
#define TARN_TRAVERSE_POSTORDER 1

/*
 * The user slot and context of the connection at cnxPath, for the command
 * connection data; FALSE when no connection serves the path.
 */
Bool TarnCnxFindUserSlots(TarnDb *db, const char *cnxPath, MemHandle **userH, _TarnCtx **cnxCtx);

#endif

/*
 * Tarn databases: creation and references, the security-policy slot,
 * the schema, the declaration chains generated schema code is made of,
 * and databases in a memory-mapped file shared by several processes.
 * Included by tarn/tarn.h.
 */
#ifndef QARSEN_TARN_TARNDB_H
#define QARSEN_TARN_TARNDB_H

#include <stdint.h>
#include <sys/types.h>

#include "tarn/tarn.h"

struct MemPool;

/*
 * Security policy: a table of five operations; an implementation starts
 * its object with it.  Every access of a context that acts for a user is
 * put to GetSecAccess (0 allowed, TARN_E_PERMISSION refused, other negative
 * codes errors); the policy may fill the subject's and the object's cached
 * identifiers.  GetTransSecAccess (may be NULL) judges a whole commit:
 * 0 all allowed, 1 ask GetSecAccess per update, TARN_E_PERMISSION refused.
 * Lock(TRUE) takes, Lock(FALSE) releases the policy's own recursive lock;
 * the database takes it before its own lock, always.
 */
typedef struct ITarnSecPolicy ITarnSecPolicy;
struct ITarnSecPolicy {
   void (*AddRef)(ITarnSecPolicy *policy);
   void (*Release)(ITarnSecPolicy *policy);
   void (*Lock)(ITarnSecPolicy *policy, Bool lock);
   TarnRet (*GetSecAccess)(ITarnSecPolicy *policy, const char *user, const char *absPath,
                           TarnAction action, const char *value, TarnSecId *subjectSid,
                           TarnSecId *objectSid);
   TarnRet (*GetTransSecAccess)(ITarnSecPolicy *policy, const char *user, TarnSecId *subjectSid,
                                TarnUpdateInfo *updates);
};

/* Access levels inside policies. */
typedef enum TarnSecAccessInternal {
   TARN_SEC_NONE = 0,
   TARN_SEC_READ = 1,
   TARN_SEC_READ_WRITE = 2,
} TarnSecAccessInternal;

/*
 * Databases.  Tarn_AllocDb makes a database private to the process (a pool
 * on the process heap, process-local locks).  Tarn_AllocDbEx makes one in
 * the given pool; with a named-pipe directory its locks and wake-ups work
 * across processes.  Both start with one reference; *db is NULL on failure.
 * A fresh database holds the root entry "/" and the /db and /rmtDb trees.
 */
TarnRet Tarn_AllocDb(TarnDb **db);
TarnRet Tarn_AllocDbEx(struct MemPool *pool, const char *namedPipeDir, TarnDb **db);
/*
 * Images of a database on the process heap (the pool of Tarn_AllocDb), so
 * that a later process can open what this one built instead of building it
 * again: the image holds the whole process heap (MemPool_StdHeapWriteImage).
 * Tarn_WriteDbImage wants a database with no context, connection, mount,
 * callback or policy; it writes at offset 0 of fd.  Tarn_OpenDbImage opens
 * the database of the image at offset at of fd (a page multiple) as the
 * process heap's first use, with one reference and this process's locks;
 * TARN_E_INVALID_ARG for something that is not such an image, TARN_E_FAIL
 * when the process heap is in use already (nothing changed then).
 */
TarnRet Tarn_WriteDbImage(TarnDb *db, int fd);
TarnRet Tarn_OpenDbImage(int fd, off_t at, TarnDb **db);
/* References: the new count.  The last release tears the database down
 * (no context or connection may remain) and frees a self-owned object. */
uint32_t Tarn_AddRefDb(TarnDb *db);
uint32_t Tarn_ReleaseDb(TarnDb *db);

/*
 * Security policy: one per database opening, for its lifetime.  A second
 * one is refused with TARN_E_EXISTS (the first stays, no reference is
 * taken); NULL is fatal.  Tarn_GetSecPolicy adds no reference.
 */
TarnRet Tarn_SetSecPolicy(TarnDb *db, ITarnSecPolicy *policy);
ITarnSecPolicy *Tarn_GetSecPolicy(TarnDb *db);
/* The pool the database's records live in (shared with the map's users). */
struct MemPool *Tarn_GetDbPool(TarnDb *db);

/*
 * Schema.  Paths are absolute schema paths ending with "/" ("#", "##" for
 * array elements).  Tarn_AddSchema: 0 added, 1 an equal entry exists
 * (flags are not compared), TARN_E_SCHEMA_MISMATCH a different one,
 * TARN_E_NOT_FOUND the parent has no entry, TARN_E_INVALID_ARG a bad path or
 * an XREF without a target, the type check's error for a bad default.  An
 * absolute XREF target is stored relative to the entry.
 * Tarn_ValidateSchema: 0 when an equal entry exists, TARN_E_NOT_FOUND when
 * none, TARN_E_SCHEMA_MISMATCH when a different one.
 */
TarnRet Tarn_AddSchema(TarnDb *db, const char *path, const TarnSchemaInfo *info);
TarnRet Tarn_ValidateSchema(TarnDb *db, const char *path, const TarnSchemaInfo *info);
/* Copies the schema at and below baseRoot (relative to subRoot) to subRoot. */
TarnRet Tarn_DeriveSchemaTree(TarnDb *db, const char *subRoot, const char *baseRoot);
/* Every entry at and below path gets exactly these flags. */
TarnRet Tarn_SetSchemaFlags(TarnDb *db, const char *path, uint32_t flags);
/*
 * The entry of an instance or schema path, its strings allocated from the
 * database's pool: free them with Tarn_FreeSchemaInfoMembers.
 * TARN_E_INVALID_PATH, TARN_E_NOT_FOUND, TARN_E_NO_MEMORY.
 */
TarnRet Tarn_GetSchema(TarnDb *db, const char *path, TarnSchemaInfo *info);
void Tarn_FreeSchemaInfoMembers(TarnDb *db, TarnSchemaInfo *info);

/*
 * A database that several processes share (in a memory map) can become
 * unusable for all of them:
 *  - TARN_DB_DAMAGED: a process ended in the middle of a change of its
 *    records, which are half made, or of the heap they live in;
 *  - TARN_DB_STUCK: a process that is stopped has held its lock for longer
 *    than the lock wait (Tarn_SetLockWait) of the opening waiting for it.
 * Such a database is never used on; its users build a new one.
 *
 * Tarn_GetDbState tells which, taking the lock once (waiting at most
 * waitMs, 0 for no limit, while a stopped process holds it): for a caller
 * that looks before it starts work.  Tarn_SetDbUnusableFn installs, for
 * this process, what a call that meets such a database at its lock does
 * (holding none of the database's locks): it must not return, since the
 * call can be neither finished nor unwound.  Without one, or when it
 * returns, the process panics.  An allocator call that meets a damaged
 * heap, or finds no room in it, goes to MemPool_SetSharedHeapDamagedFn's
 * instead.
 *
 * Tarn_SetLockWait: per opening, how long a wait for the lock goes on
 * while a stopped process holds it (0, the default: for as long as it
 * takes); a holder that runs is waited for.  Returns the previous setting.
 */
typedef enum TarnDbState {
   TARN_DB_SOUND = 0,
   TARN_DB_DAMAGED = 1,
   TARN_DB_STUCK = 2,
} TarnDbState;
typedef void (*TarnDbUnusableFn)(TarnDb *db, TarnDbState state);
void Tarn_SetDbUnusableFn(TarnDbUnusableFn fn);
TarnDbState Tarn_GetDbState(TarnDb *db, uint32_t waitMs);
uint32_t Tarn_SetLockWait(TarnDb *db, uint32_t ms);
/*
 * Takes a recursive mutex in the database's pool that guards records of its
 * own (a security policy's) as the database's lock is taken: waiting at
 * most the lock wait while a stopped process holds it, then giving the
 * database up.  The SYNC_LOCK_ result: a holder's death is taken over.
 */
struct SyncRecMutex;
int Tarn_LockDbRecMutex(TarnDb *db, struct SyncRecMutex *mutex);
/* Test seam: fn runs at every step of a change of a database's records, between two writes. */
void Tarn_SetChangeStepFn(void (*fn)(void));

/* Debugging and statistics. */
void Tarn_SetDebugLevel(TarnCtx *ctx, int32_t level);
void Tarn_SetDebugFunction(TarnCtx *ctx, TarnDebugFn fn);
void Tarn_PrintDbStats(TarnDb *db, Bool printNullUpdates);
/*
 * The free bytes of the shared pool a database in a memory map lives in
 * (a walk of the whole pool); TARN_E_INVALID_ARG for a database on the
 * process heap.
 */
TarnRet Tarn_GetDbFreeBytes(TarnDb *db, uint32_t *freeBytes);

/*
 * Schema declaration chains.  Generated code keeps one block per chain,
 * declares keys at the block's path with the flags of its level, descends
 * into the last key and ascends again, testing ret after every call and
 * reporting the first failure with _TarndeclError(__FILE__, __LINE__, ret).
 * Start state: path "/" (or the subtree's root), level 0, flags[0] 1,
 * ret 0, lastKey NULL, enumTags[0] NULL.
 */
#define TARN_DECL_MAX_LEVELS 256
#define TARN_DECL_MAX_ENUM_TAGS 256

typedef struct _TarnDeclBlock {
   const char *lastKey;                          /* the key a descent enters */
   const char *enumTags[TARN_DECL_MAX_ENUM_TAGS]; /* NULL-ended tags of the next ENUM */
   uint32_t flags[TARN_DECL_MAX_LEVELS];          /* per nesting level */
   char path[TARN_PATH_SIZE];                    /* absolute, ends with "/" */
   TarnDb *db;
   TarnRet ret;                                  /* negative stops the chain */
   int32_t level;
} _TarnDeclBlock;

/*
 * Type argument of _TarndeclTuple: a TarnDataType, or the address of a
 * NULL-terminated tag list (any value with upper 16 bits set), which makes
 * the entry an ENUM with those tags in order.
 */
typedef uintptr_t TarnDeclType;

#define TARN_DECL_ENUM(tags) ((TarnDeclType)(tags))

/* path becomes newPath resolved against it; TARN_E_INVALID_PATH when it cannot. */
TarnRet _TarndeclSetCurPath(char *path, const char *newPath);
TarnRet _TarndeclPushKey(char *path, const char *key);
/* TARN_E_INVALID_PATH at the root. */
TarnRet _TarndeclPopKey(char *path);
/* The entry curPath + key (key may hold "/" and "../"); Tarn_AddSchema's result. */
TarnRet _TarndeclTuple(TarnDb *db, const char *curPath, const char *key, uint32_t flags,
                       TarnDeclType type, const char *defaultValue);
TarnRet _TarndeclXref(TarnDb *db, const char *curPath, const char *key, uint32_t flags,
                      const char *xrefPath);
/* basePath may be relative to the new entry. */
TarnRet _TarndeclDerive(TarnDb *db, const char *curPath, const char *key, const char *basePath);
TarnRet _TarndeclSetSchemaFlags(TarnDb *db, const char *curPath, const char *key, uint32_t flags);
/* Reports a negative ret with the file and line through Warning; returns ret. */
TarnRet _TarndeclError(const char *fname, int line, TarnRet ret);

/*
 * Memory map: a file mapped by several processes, holding a header and the
 * shared heap the database lives in.  Tarn_AllocSimpleMemMap creates the
 * file (0600, never through a symbolic link) or opens it, taking the size
 * stored in an existing file's header; the directory of the file holds the
 * database's named locks and pipes; the last detach deletes the file.
 * TARN_E_FORMAT for a file that is not a formatted map of this layout.
 */
#define TARN_MEMMAP_DEFAULT_SIZE (16u * 1024 * 1024)

typedef struct TarnMemMap TarnMemMap;

TarnRet Tarn_AllocSimpleMemMap(const char *memMapName, uint32_t size, TarnMemMap **memMapOut);
/* Maps size bytes of fd; formats the header when format, else checks it.
 * On success the map owns fd: Tarn_FreeMemMap closes it. */
TarnRet Tarn_AllocMemMap(int fd, Bool format, uint32_t size, const char *namedPipeDir,
                         TarnMemMap **memMapOut);
/*
 * As Tarn_AllocMemMap, mapped at at and over whatever this process maps
 * there (MAP_FIXED): a map that replaces another keeps its address, so
 * pointers into it that every process holds stay good.  On failure the
 * range is left unmapped.
 */
TarnRet Tarn_AllocMemMapAt(int fd, Bool format, uint32_t size, const char *namedPipeDir,
                           void *at, TarnMemMap **memMapOut);
/* NULL does nothing. */
void Tarn_FreeMemMap(TarnMemMap *memMap);
/*
 * Lets go of a map another one replaced at its address: closes its
 * descriptor and frees the object, and touches neither the mapping (now
 * the other's) nor the file's header (whose count is left as it was: the
 * file is given up, not detached).
 */
void Tarn_ForgetMemMap(TarnMemMap *memMap);
uint32_t Tarn_MemMapGetSize(const TarnMemMap *memMap);
int Tarn_MemMapGetHandle(const TarnMemMap *memMap);
/* Where this process maps the map. */
void *Tarn_MemMapGetAddress(const TarnMemMap *memMap);
/*
 * A database opening (process heap) on the map's database, which is made
 * on first use: 0 created, 1 it existed; negative on failure (*db NULL).
 * Tarn_FreeDbFromMemMap releases the opening (its contexts freed first)
 * and frees the object; the database itself lives as long as the map.
 */
TarnRet Tarn_AllocDbFromMemMap(TarnMemMap *memMap, TarnDb **db);
/* Binds a caller's zeroed object (never freed by a release) the same way. */
TarnRet Tarn_InitDbInterfaceFromMemMap(TarnDb *db, TarnMemMap *memMap);
void Tarn_FreeDbFromMemMap(TarnDb *db);

#endif

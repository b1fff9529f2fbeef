/*
 * Tarn contexts: values, navigation, transactions, change callbacks, command
 * connection data, access checks and queries.  Included by tarn/tarn.h.
 *
 * Every operation resolves its path against the context's current path;
 * results are TarnRet (0 also "yes", 1 "no" for yes/no queries).  Output
 * path buffers are TARN_PATH_SIZE bytes and, except Tarn_GetAbsPath, hold
 * paths relative to the current path.
 */
#ifndef QARSEN_TARN_TARNCTX_H
#define QARSEN_TARN_TARNCTX_H

#include <stdint.h>

#include "tarn/tarn.h"

struct MemPool;

/* Context parameters; values travel as one pointer-sized word. */
typedef enum TarnCtxParam {
   TARN_P_CALLBACK_FN = 1,
   TARN_P_CALLBACK_CTX = 2,
   TARN_P_NO_CB_FEEDBACK = 3,
   TARN_P_WAIT_CB_FN = 4,
   TARN_P_CTX_NAME = 5,
   TARN_P_PRIV = 6,
   TARN_P_AFTER_CALLBACK_FN = 7,
} TarnCtxParam;

/* Tarn_CloneCtx flags. */
#define TARN_CLONE_USER      0x1u
#define TARN_CLONE_CALLBACKS 0x2u
#define TARN_CLONE_CURPATH   0x4u
#define TARN_CLONE_POLL      0x8u

/* Tarn_EndTransactionEx modes. */
#define TARN_END_DISCARD 0
#define TARN_END_COMMIT  1
#define TARN_END_ASYNC   2

/* Contexts. */
TarnRet Tarn_AllocCtxEx(TarnDb *db, uint32_t acFlags, const char *user, TarnCtx **ctx);
TarnRet Tarn_AllocCtx(TarnDb *db, TarnCtx **ctx);
TarnRet Tarn_AllocCtx_Secure(TarnDb *db, const char *user, TarnCtx **ctx);
TarnRet Tarn_CloneCtx(TarnCtx *ctx, uint32_t flags, TarnCtx **clone);
/*
 * The database's reference count after the release; 0 when the free is
 * deferred: to the end of a callback delivery, or of the context's commit
 * under way (its wait ran the loop), which then frees it before returning.
 */
int32_t Tarn_FreeCtx(TarnCtx *ctx);
TarnDb *Tarn_GetDb(TarnCtx *ctx);
/* Copy from clientMp (process heap when NULL); *user untouched without a user. */
TarnRet Tarn_GetUser(TarnCtx *ctx, struct MemPool *clientMp, char **user);
TarnRet Tarn_GetCtxParam(TarnCtx *ctx, TarnCtxParam param, uintptr_t *value);
TarnRet Tarn_SetCtxParam(TarnCtx *ctx, TarnCtxParam param, uintptr_t value);
TarnRet Tarn_GetCurrentPath(TarnCtx *ctx, char *buffer);

/*
 * Contexts kept across processes of a shared database: the handle of a
 * context's data (a pool offset below 2^31, 0 for none) stands for it, and
 * any process binds an object of its own to the handle.  Tarn_FreeCtx on a
 * bound object frees the data too; Tarn_UnbindCtx frees the object alone.
 */
uint32_t Tarn_GetCtxDataHandle(const TarnCtx *ctx);
TarnRet Tarn_BindCtx(TarnDb *db, uint32_t handle, TarnCbFn cbFn, void *cbCtx, TarnCtx **ctx);
void Tarn_UnbindCtx(TarnCtx *ctx);
TarnRet Tarn_SetCurrentPath(TarnCtx *ctx, const char *path);

/*
 * Reading.  0: the node holds a value; 1: the value is the schema's default
 * (or the base node's) because the node is not set.
 */
TarnRet Tarn_Get(TarnCtx *ctx, const char *path, char *buffer, int32_t size);
/* NULL for a missing or empty value; copy from mp (heap when NULL). */
TarnRet Tarn_AllocGet(TarnCtx *ctx, struct MemPool *mp, const char *path, char **value);
TarnRet Tarn_GetInt64(TarnCtx *ctx, const char *path, int64_t *value);
/* TARN_E_TYPE_MISMATCH for a number outside int32_t. */
TarnRet Tarn_GetInt(TarnCtx *ctx, const char *path, int32_t *value);
TarnRet Tarn_GetBool(TarnCtx *ctx, const char *path, Bool *value);
/* *length: buffer size in, decoded length out (needed length with -23). */
TarnRet Tarn_GetBinary(TarnCtx *ctx, const char *path, uint8_t *buffer, size_t *length);

/* Writing; outside a transaction each is a transaction of its own. */
TarnRet Tarn_Set(TarnCtx *ctx, const char *path, const char *value);
TarnRet Tarn_SetAsync(TarnCtx *ctx, const char *path, const char *value);
TarnRet Tarn_SetIfModified(TarnCtx *ctx, const char *path, const char *newValue, Bool *modified);
TarnRet Tarn_SetInt64(TarnCtx *ctx, const char *path, int64_t value);
TarnRet Tarn_SetInt(TarnCtx *ctx, const char *path, int32_t value);
TarnRet Tarn_SetIntIfModified(TarnCtx *ctx, const char *path, int32_t value, Bool *modified);
TarnRet Tarn_SetBool(TarnCtx *ctx, const char *path, Bool value);
TarnRet Tarn_SetBoolIfModified(TarnCtx *ctx, const char *path, Bool value, Bool *modified);
TarnRet Tarn_SetBinary(TarnCtx *ctx, const char *path, const uint8_t *data, size_t length);
/*
 * Tarn_Set of each pair in order, as one transaction: inside an open one
 * the sets join it; outside, they are committed together (as
 * Tarn_BeginTransaction, the sets and Tarn_EndTransaction would), or, at
 * the first pair that fails its checks, none is (memory running out while
 * the values are written can leave those before it written, as in any
 * commit).  A load of many values, given in key order, goes cheapest.
 */
typedef struct TarnSetPair {
   const char *path;
   const char *value;
} TarnSetPair;
TarnRet Tarn_SetEach(TarnCtx *ctx, const TarnSetPair *pairs, size_t n);
/* Removes the node and everything below it. */
TarnRet Tarn_Unset(TarnCtx *ctx, const char *path);
TarnRet Tarn_LocalArrayUnset(TarnCtx *ctx, const char *path, Bool isSubscriber);

/* Tests: 0 yes, 1 no. */
TarnRet Tarn_IsSet(TarnCtx *ctx, const char *path);
TarnRet Tarn_TestEqual(TarnCtx *ctx, const char *path, const char *testValue);
TarnRet Tarn_InTransaction(TarnCtx *ctx);

/* path names the placeholder ("#" or "##"); indexPath gets a free element. */
TarnRet Tarn_NewArrayIndex(TarnCtx *ctx, const char *path, char *indexPath);

/* Transactions. */
TarnRet Tarn_BeginTransaction(TarnCtx *ctx);
TarnRet Tarn_EndTransaction(TarnCtx *ctx, Bool commit);
TarnRet Tarn_EndTransactionAsync(TarnCtx *ctx, Bool commit, void *data);
TarnRet Tarn_EndTransactionEx(TarnCtx *ctx, int mode, void *data);
void Tarn_SetDbCommitMode(TarnDb *db, int32_t mode);

/* Navigation and copying. */
TarnRet Tarn_GetFirstChild(TarnCtx *ctx, const char *path, char *child);
TarnRet Tarn_GetNextSibling(TarnCtx *ctx, const char *path, char *sibling);
/*
 * fn gets each sibling after path in turn: what Tarn_GetNextSibling gives
 * for path, then for that sibling, and so on, ending with TARN_S_OK where
 * it would give TARN_S_FALSE; an array's elements at a cost of a step or a
 * few each instead of a search from the root.  A step's error, or fn's
 * negative result, ends it and is returned.  fn runs under the database's
 * lock, may read but must not change the database.
 */
TarnRet Tarn_ForEachNextSibling(TarnCtx *ctx, const char *path, TarnSiblingFn fn, void *data);
TarnRet Tarn_GetParent(TarnCtx *ctx, const char *path, char *parent);
TarnRet Tarn_GetAbsPath(TarnCtx *ctx, const char *path, char *absPath);
/*
 * Tarn_GetAbsPath of paths[0..n) in turn under one lock, each result handed
 * to fn with its index; paths below the current path in a part of the tree
 * without cross references are resolved without a search each.  A path's
 * error, or fn's negative result, ends it and is returned.  fn runs under
 * the database's lock and must not call into it.
 */
TarnRet Tarn_GetAbsPaths(TarnCtx *ctx, const char *const *paths, size_t n, TarnAbsPathFn fn, void *data);
TarnRet Tarn_GetRelPath(TarnCtx *ctx, const char *path, char *relPath);
TarnRet Tarn_IsEmptyArray(TarnCtx *ctx, const char *path, Bool *isEmpty);
TarnRet Tarn_GetArraySize(TarnCtx *ctx, const char *path, int32_t *count);
TarnRet Tarn_Traverse(TarnCtx *ctx, const char *path, TarnTraverseCbFn cbFn, void *clientData,
                      int traversal);
/*
 * The values stored at and below path in one walk, in key order, as reads
 * give them (cross-references made absolute): a read per value costs a
 * lookup from the root each.  Unset nodes, defaults and a derived node's
 * base values are not stored there, nor are values the context may not
 * read: a read of such a node tells what it holds.  Outside a transaction
 * only; fn runs under the database's lock, may read but must not change
 * the database, and stops the walk with a negative result, which is
 * returned.
 */
TarnRet Tarn_ReadSubtree(TarnCtx *ctx, const char *path, TarnSubtreeValueFn fn, void *data);
int32_t Tarn_GetDbNodeCount(TarnDb *db, const char *path, Bool enumSchema);
TarnRet Tarn_CopyTree(TarnCtx *ctx, const char *fromRoot, const char *toRoot);
/* Adds set statements to toCtx's open transaction. */
TarnRet TarnUtil_CopyTuples(TarnCtx *fromCtx, TarnCtx *toCtx, const char *fromRoot,
                            const char *toRoot);

/* Command connection data. */
typedef struct TarnAuthInfo {
   char *user;      /* user of the connection the command came through */
   char *cmdUser;   /* user named by the command itself */
} TarnAuthInfo;

/* id is TARN_PATH_SIZE bytes. */
TarnRet Tarn_GetConnectionID(const char *cmdPath, char *id);
TarnRet Tarn_HasConnection(const char *cmdPath);
TarnRet Tarn_SetConnectionTag(TarnCtx *ctx, const char *cmdPath, const char *tag);
TarnRet Tarn_GetConnectionTag(TarnCtx *ctx, const char *cmdPath, char **tag);
/* 2 with a NULL user when the connection is gone. */
TarnRet Tarn_GetCmdAuthInfo(TarnCtx *ctx, struct MemPool *clientMp, const char *cmdPath,
                            TarnAuthInfo *info);
TarnRet Tarn_SetCmdAuthInfo(TarnCtx *ctx, const char *cmdPath, const TarnAuthInfo *info);

/* Access and validity checks. */
TarnRet Tarn_CheckAccess(TarnCtx *ctx, const char *path, TarnAction action);
TarnRet Tarn_IsValidSchemaPath(TarnCtx *ctx, const char *path);
TarnRet Tarn_IsValidCommandEntity(TarnCtx *ctx, const char *path);

/* Change callbacks. */
TarnRet Tarn_RegisterCallback(TarnCtx *ctx, const char *path, uint32_t cbFlags, void *cbData);
TarnRet Tarn_RegisterAfterCallback(TarnCtx *ctx, const char *path, uint32_t cbFlags, void *cbData);
TarnRet Tarn_UnregisterCallback(TarnCtx *ctx, const char *path, void *cbData);
/*
 * A batch of Tarn_RegisterCallback calls, made in order under one lock; a
 * context's registrations under one element find it once.  Stops at the
 * first failure and returns its code; *done counts the registrations made.
 */
typedef struct TarnCbRegistration {
   const char *path;
   uint32_t cbFlags;
   void *cbData;
} TarnCbRegistration;
TarnRet Tarn_RegisterCallbacks(TarnCtx *ctx, const TarnCbRegistration *regs, size_t n, size_t *done);
/*
 * Tarn_GetAbsPaths and Tarn_RegisterCallbacks in one: each of paths[0..n)
 * resolved as Tarn_GetAbsPath resolves it, fn given its index and absolute
 * path to fill in the registration's flags and data, and the absolute path
 * registered as Tarn_RegisterCallback registers it, in order under one
 * lock; the schema form the resolution finds serves the registration too.
 * Stops at the first failure (a path's, fn's or a registration's) and
 * returns its code; *done counts the registrations made.  fn runs under the
 * database's lock and must not call into it.
 */
typedef TarnRet (*TarnCbRegisterFn)(void *data, size_t index, const char *absPath,
                                    uint32_t *cbFlags, void **cbData);
TarnRet Tarn_ResolveAndRegisterCallbacks(TarnCtx *ctx, const char *const *paths, size_t n,
                                         TarnCbRegisterFn fn, void *data, size_t *done);
TarnRet Tarn_UnregisterAfterCallback(TarnCtx *ctx, const char *path, void *cbData);
/* FALSE when the context was freed meanwhile (the free is done here). */
Bool Tarn_ProcessCallbacks(TarnCtx *ctx);
void Tarn_SuppressCallbacks(TarnCtx *ctx, Bool suppress);
TarnRet Tarn_PollRegister(TarnCtx *ctx, ITarnPoll *poll);
TarnRet Tarn_PollRegisterCb(TarnCtx *ctx, ITarnPoll *poll, TarnPollCbFn fn, void *data);
TarnRet Tarn_PollUnregister(TarnCtx *ctx, void *ignored);
/* With a reference the caller releases; NULL when not registered. */
ITarnPoll *Tarn_GetPoll(TarnCtx *ctx);
/* 0 condition met, 1 timeout ran out. */
TarnRet Tarn_WaitForChange(TarnCtx *ctx, const char *path, const char *testValue, Bool waitEqual,
                           int32_t timeout);
/*
 * Inside a wait callback of Tarn_WaitForChange on this thread: the
 * connection whose mount holds the value waited for, "" for a local value
 * or outside such a wait.
 */
const char *Tarn_GetWaitConnection(void);

/* Queries: SELECT FROM $<array> WHERE <condition>. */
typedef enum TarnExpressionType { CompoundExp = 0, TermExp = 1, IteratorExp = 2 } TarnExpressionType;
typedef enum TarnBooleanOperator { And = 0, Or = 1, Not = 2, InvalidOp = 3 } TarnBooleanOperator;
typedef enum TarnRelationType {
   EqualTo = 0, LessThan = 1, GreaterThan = 2, DifferentFrom = 3, InvalidRelation = 4
} TarnRelationType;
typedef enum TarnTermType { ConstantTerm = 0, KeyTerm = 1 } TarnTermType;

typedef struct TarnExpression TarnExpression;

typedef struct TarnIterator {
   char *basePath;        /* the array in wildcard form */
   TarnExpression *exp;   /* may be NULL */
} TarnIterator;

typedef struct TarnCompoundExpression {
   TarnExpression *exp1;
   TarnExpression *exp2;
   TarnBooleanOperator boolOp;
} TarnCompoundExpression;

typedef struct TarnTerm {
   TarnTermType type;
   char *value;           /* the constant, or the key path without "$" */
} TarnTerm;

typedef struct TarnTermExpression {
   TarnRelationType rel;
   TarnTerm *term1;
   TarnTerm *term2;
} TarnTermExpression;

struct TarnExpression {
   TarnExpressionType type;
   Bool not_;             /* the result is inverted */
   void *expValue;        /* TarnIterator, TarnCompoundExpression or TarnTermExpression */
};

typedef struct TarnResultSetEntry {
   char *value;
   struct TarnResultSetEntry *next;
} TarnResultSetEntry;

typedef struct TarnResultSet {
   TarnResultSetEntry *firstResult;
   TarnResultSetEntry *currentResult;
} TarnResultSet;

typedef struct Tarn_Query {
   TarnResultSet *rs;
   TarnIterator *it;
} Tarn_Query;

typedef enum Tarn_ParseErrorCode {
   Tarn_UnmatchedQuote = 0,
   Tarn_InvalidEscapeSequence = 1,
   Tarn_UnmatchedOpenParen = 2,
   Tarn_UnmatchedCloseParen = 3,
   Tarn_ExpectingRelation = 4,
   Tarn_InvalidRelation = 5,
   Tarn_ExpectingKey = 6,
   Tarn_ExpectingKeyword = 7,
   Tarn_InvalidKeyword = 8,
   Tarn_UnexpectedToken = 9,
   Tarn_ExpectingBoolOp = 10,
   Tarn_InvalidBoolOp = 11,
   Tarn_NoError = 12,
} Tarn_ParseErrorCode;

typedef struct Tarn_ParseError {
   Tarn_ParseErrorCode errorCode;
   int32_t errorPos;      /* byte offset in the query text */
} Tarn_ParseError;

typedef enum Tarn_ExecuteErrorCode {
   Tarn_InvalidPath = 0,
   Tarn_InvalidKey = 1,
   Tarn_InvalidCurrentPath = 2,
} Tarn_ExecuteErrorCode;

typedef struct Tarn_ExecuteError {
   Tarn_ExecuteErrorCode errorCode;
   const char *errorStr;  /* the path or key concerned, not a copy */
} Tarn_ExecuteError;

Tarn_Query *Tarn_AllocQuery(void);
/* 0, or -1 with parseError filled when the failing step recorded one. */
int Tarn_ParseQuery(Tarn_Query *query, const char *queryStr, Tarn_ParseError *parseError);
TarnRet Tarn_ExecuteQuery(Tarn_Query *query, TarnCtx *ctx, Tarn_ExecuteError *error);
/* result is TARN_PATH_SIZE bytes; 1 and "" when there is none. */
TarnRet Tarn_NextResult(Tarn_Query *query, char *result);
void Tarn_FreeQuery(Tarn_Query *query);
void DebugExpression(const TarnExpression *exp);

#endif

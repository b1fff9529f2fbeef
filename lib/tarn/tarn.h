/*
 * Tarn: the hierarchical, typed, transactional tree database.
 *
 * This header holds what callers outside the database core see: result
 * codes, the scalar types of values and schema, the update record handed to
 * change callbacks, the poll interface a program supplies, path operations,
 * Base64 text of binary values and the debugging aids.  Contexts and
 * databases are opaque here; their operations come with the database.
 *
 * Paths: absolute paths start with "/", node paths end with "/", a key
 * "#<hex>" is an array element, "##<hex>" (or "##<cnxId>_<hex>") a local
 * array element; "#" and "##" are the wildcards of schema paths.  A path
 * holds at most TARN_PATH_MAX_LEN characters; buffers are TARN_PATH_SIZE.
 */
#ifndef QARSEN_TARN_TARN_H
#define QARSEN_TARN_TARN_H

#include <stdint.h>
#include <stdio.h>

#include "misc/basicTypes.h"

typedef int32_t TarnRet;

enum {
   TARN_S_OK = 0,
   TARN_S_FALSE = 1,
   TARN_S_NOT_FOUND = 2,
   TARN_S_MASTER_CHANGED = 3,

   TARN_E_FAIL = -1,
   TARN_E_NOT_FOUND = -2,
   TARN_E_NOT_IMPLEMENTED = -3,
   TARN_E_ROOT_OPERATION = -4,
   TARN_E_EXISTS = -5,
   TARN_E_INVALID_ARG = -6,
   TARN_E_NO_MEMORY = -7,
   TARN_E_ALREADY_SUBSCRIBED = -8,
   TARN_E_INVALID_POINTER = -9,
   TARN_E_INVALID_TYPE = -10,
   TARN_E_TYPE_MISMATCH = -11,
   TARN_E_MASTER_CHANGED = -12,
   TARN_E_SCHEMA_MISMATCH = -13,
   TARN_E_PIPE_BROKEN = -14,
   TARN_E_NOT_LOCAL_PATH = -15,
   TARN_E_INVALID_PATH = -16,
   TARN_E_NESTED_XREF = -17,
   TARN_E_NULL_XREF = -18,
   TARN_E_ONEOF = -19,
   TARN_E_STALE = -20,
   TARN_E_IN_TRANSACTION = -21,
   TARN_E_CIRCULAR_XREF = -22,
   TARN_E_BUFFER_TOO_SMALL = -23,
   TARN_E_NOT_IN_TRANSACTION = -24,
   /* -25 has no name */
   TARN_E_PIPE_WOULD_BLOCK = -26,
   TARN_E_PIPE_END_OF_MESSAGE = -27,
   TARN_E_PIPE_BAD_VERSION = -28,
   TARN_E_PIPE_BAD_TOKEN = -29,
   TARN_E_DISTRIBUTED_COMMIT = -30,
   TARN_E_PIPE_WRITE_FAILED = -31,
   TARN_E_PIPE_READ_FAILED = -32,
   TARN_E_PIPE_READ_ERROR = -33,
   TARN_E_NULL_POLL = -34,
   TARN_E_NULL = -35,
   TARN_E_NOT_NULL = -36,
   TARN_E_PERMISSION = -37,
   TARN_E_INVALID_SUBJECT_SID = -38,
   TARN_E_INVALID_OBJECT_SID = -39,
   TARN_E_CALLBACK = -40,
   TARN_E_TIMEOUT = -41,
   TARN_E_FORMAT = -42,
   TARN_E_BAD_STATE = -43,
   TARN_E_MESSAGE = -44,
   TARN_E_CANNOT_CONNECT_TO_PEER = -45,
   TARN_E_LAUNCH_PEER_FAILED = -46,
   TARN_E_POLICY_NOT_FOUND = -47,
   TARN_E_CANCELLED = -48,
   TARN_E_WRONG_PROCESS = -49,
   TARN_E_IN_PROGRESS = -50,
   TARN_E_NO_PEER = -51,
   TARN_E_SUB = -52,
   TARN_E_HOST_ONLY_DEVICE = -53,
   TARN_E_KEY_NEEDED = -54,
   TARN_E_FILE_NOT_FOUND = -55,
   TARN_E_COMMIT_PENDING = -56,
   TARN_E_MESSAGE_DISPLAYED = -57,
   TARN_E_RYX_CORRUPT = -58,
};

/* Path buffer size and the longest path, its final "/" included. */
#define TARN_PATH_SIZE 254
#define TARN_PATH_MAX_LEN 253

/* Text form of a sequence number: up to 16 hex digits and the NUL. */
#define TARN_SEQ_TEXT_SIZE 17

typedef uint64_t TarnSeq;
typedef uint64_t TarnSecId;

typedef enum TarnDataType {
   TARN_TYPE_NONE = 0,    /* interior node, no value */
   TARN_TYPE_STR = 1,
   TARN_TYPE_INT = 2,     /* decimal 64-bit */
   TARN_TYPE_BOOL = 3,    /* "1" or "0" */
   TARN_TYPE_ENUM = 4,
   TARN_TYPE_XREF = 5,
   TARN_TYPE_ONEOF = 6,
   TARN_TYPE_BINARY = 7,  /* Base64 text */
} TarnDataType;

typedef enum TarnAction {
   TARN_ACTION_GET = 0,
   TARN_ACTION_SET = 1,
   TARN_ACTION_UNSET = 2,
} TarnAction;

/* Schema protection bits. */
#define TARN_PROT_READ  0x1u
#define TARN_PROT_SET   0x2u
#define TARN_PROT_UNSET 0x4u

/* Callback registration flags. */
#define TARN_CB_RECURSIVE    0x1u
#define TARN_CB_UPDATES      0x2u
#define TARN_CB_SUPPRESSIBLE 0x4u

/* Context access flags: never locks, never checked. */
#define TARN_CTX_NOLOCK 0x1u

typedef struct TarnDb TarnDb;
typedef struct TarnCtx TarnCtx;

/*
 * The part of an update shown to security policies and change callbacks.
 * The process pointers are filled only while the list is being shown.
 */
typedef struct TarnUpdateInfo {
   struct TarnUpdate *next;
   int32_t action;               /* TarnAction */
   Bool isLocalArrayUnset;
   Bool testAndSet;
   const char *path;
   const char *value;
} TarnUpdateInfo;

/*
 * One element of an update list, in the database pool; the leading fields
 * are TarnUpdateInfo.  The H fields are pool handles.
 */
typedef struct TarnUpdate {
   struct TarnUpdate *next;
   int32_t action;
   Bool isLocalArrayUnset;
   Bool testAndSet;
   const char *path;
   const char *value;
   uint32_t nextH;
   uint32_t pathH;               /* absolute path */
   uint32_t valueH;              /* 0 for none */
   TarnSeq seq;
   Bool ignore;                  /* skip when applying */
   int32_t asyncResult;
   void *asyncData;              /* completion data of an asynchronous commit */
} TarnUpdate;

/* Caller-side description of a schema entry; strings NULL for none. */
typedef struct TarnSchemaInfo {
   uint32_t flags;
   TarnDataType dataType;
   char *defaultValue;
   char *xrefPath;
   char **enumTags;
   int32_t enumTagsSize;
   char *baseRoot;
   char *subRoot;
} TarnSchemaInfo;

typedef void (*TarnCbFn)(void *cbCtx, void *cbData, TarnUpdate *updates);
typedef void (*TarnAfterCbFn)(void *cbCtx, void *cbData, void *asyncData, TarnRet asyncResult);
typedef void (*TarnWaitCbFn)(int32_t *remainingTimeout);
typedef TarnRet (*TarnTraverseCbFn)(TarnCtx *ctx, const char *absPath, void *clientData);
/* relPath below the walked node ("" for the node itself); value "" for an empty one. */
typedef TarnRet (*TarnSubtreeValueFn)(void *data, const char *relPath, const char *value);
/* path as Tarn_GetNextSibling gives it. */
typedef TarnRet (*TarnSiblingFn)(void *data, const char *path);
typedef TarnRet (*TarnAbsPathFn)(void *data, size_t index, const char *absPath);
typedef void (*TarnDebugFn)(void);

/*
 * The poll interface a program supplies.  Every poll object starts with
 * this table and is passed to its own operations first.  Register asks for
 * cb(cbData) each time fd shows a condition of flags, until the same
 * (flags, cb, cbData) is unregistered.  Timer slots may be NULL.
 */
#define TARN_POLL_READ   0x1
#define TARN_POLL_WRITE  0x2
#define TARN_POLL_EXCEPT 0x4

typedef void (*TarnPollCbFn)(void *cbData);

typedef struct ITarnPoll ITarnPoll;
struct ITarnPoll {
   void (*AddRef)(ITarnPoll *poll);
   void (*Release)(ITarnPoll *poll);
   TarnRet (*Register)(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData, int fd);
   void (*Unregister)(ITarnPoll *poll, int flags, TarnPollCbFn cb, void *cbData);
   TarnRet (*RegisterTimer)(ITarnPoll *poll, TarnPollCbFn cb, void *cbData, uint32_t us);
   void (*UnregisterTimer)(ITarnPoll *poll, TarnPollCbFn cb, void *cbData);
};

/* Result codes and checks. */
const char *Tarn_GetErrorText(TarnRet ret);

/*
 * Paths.  0 on success, TARN_E_INVALID_PATH when the result cannot be
 * formed or would be longer than TARN_PATH_MAX_LEN; output buffers are
 * TARN_PATH_SIZE bytes and may alias an input.
 */
TarnRet TarnUtil_GetAbsPath(const char *rootPath, const char *relPath, char *absPath);
TarnRet TarnUtil_GetRelPath(const char *absPath, const char *rootPath, char *relPath);
TarnRet TarnUtil_GetParentPath(const char *path, char *parentPath);
TarnRet TarnUtil_GetTupleKey(const char *path, char *tupleKey);
TarnRet TarnUtil_GetSchemaPath(const char *path, char *schemaPath);
/* TARN_E_INVALID_ARG when path is not an instance of schemaPath's prefix. */
TarnRet TarnUtil_GetPrefixPath(const char *path, const char *schemaPath, char *prefixPath);
Bool TarnUtil_IsPathArrayIndex(const char *path);
Bool TarnUtil_IsPathLocalArrayIndex(const char *path);

/*
 * Tarn Base64: standard alphabet, "=" padding, no line breaks.
 * Encode needs 4 * ceil(n / 3) + 1 bytes; both return -1 on a short
 * buffer, Decode also on a character outside the alphabet.
 */
int TarnBase64_Encode(const uint8_t *src, size_t srclength, char *target, size_t targsize);
int TarnBase64_Decode(const char *in, uint8_t *out, size_t outSize);
Bool TarnBase64_ValidEncoding(const char *src, size_t srclength);
size_t TarnBase64_EncodedLength(const uint8_t *src, size_t srclength);
size_t TarnBase64_DecodedLength(const char *src, size_t srclength);

/* Sequence numbers as lowercase hex text (TARN_SEQ_TEXT_SIZE bytes). */
void TarnUnparseSeq(char *buf, TarnSeq seq);
TarnSeq TarnParseSeq(const char *buf);

/*
 * Debugging aids over contexts (need the database's navigation).
 * Tarn_CheckPath: givenPath, made absolute through ctx (unchanged when ctx
 * is NULL) and in schema form, equals expectedPath.
 */
Bool Tarn_CheckPath(TarnCtx *ctx, const char *givenPath, const char *expectedPath);
Bool Tarn_IsValidPath(TarnCtx *ctx, const char *path);
void Tarn_Print(TarnCtx *ctx, const char *path, Bool printSchema);
TarnRet Tarn_PrintTuples(TarnCtx *ctx, const char *path);
void Tarn_PrintDbCallbacks(TarnDb *db);
void Tarn_PrintDbSubscriptions(FILE *fout, TarnDb *db);
void Tarn_PrintDbTuples(FILE *fout, const char *path, TarnDb *db);
void Tarn_PrintUpdates(FILE *fout, TarnUpdate *update, TarnDb *db);

/*
 * Subtree utilities across two contexts: 0 all equal (copied), 1 some
 * differ, or the first negative result.
 */
TarnRet TarnUtil_IsCongruentSubset(TarnCtx *fromCtx, TarnCtx *toCtx,
                                   const char *fromRoot, const char *toRoot);
TarnRet TarnUtil_CopyTree(TarnCtx *fromCtx, TarnCtx *toCtx,
                          const char *fromRoot, const char *toRoot);
/* Text of the answer given to the message node at ctx's current path. */
TarnRet TarnUtil_GetMsgChoiceText(TarnCtx *ctx, char **choiceName);

/* The database, its schema and the memory map; contexts, values and callbacks. */
#include "tarn/tarnDb.h"
#include "tarn/tarnCtx.h"
#include "tarn/tarnPipe.h"
#include "tarn/tarnCnx.h"

#endif

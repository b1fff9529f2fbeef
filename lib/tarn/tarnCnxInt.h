/*
 * The shared side of a connection, for the database core.
 *
 * A connection's pipe, poll and context live in its home process; what any
 * process sharing the database needs to reach it lives in this record in
 * the database pool: the connection and subscription tables hold its
 * handle.  Other processes call into the home through the RPC fields: the
 * caller takes the barrier mutex, wakes the home's work-queue entry and
 * takes the barrier again, which the home releases when the call is done.
 * A caller with a call wait (Tarn_SetCallWait) withdraws a call the home
 * has not taken in time by clearing rpcPending itself, and frees the
 * barrier; so it does when the home's process is gone.  A caller that
 * takes the serialiser over from a caller whose process ended mid-call
 * withdraws that call first (see ReclaimDeadCall).
 */

#ifndef TARN_CNX_INT_H
#define TARN_CNX_INT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "mempool/mempool.h"
#include "sync/sync.h"
#include "tarn/tarn.h"

typedef struct TarnDb TarnDb;

typedef struct TarnCnx {
   int32_t handle;              /* in the home's handle table */
   int32_t homeInterfaceId;     /* database opening that created it */
   MemHandle cnxPathH;          /* pool string: the connection node path */
   MemHandle schemaPathsH;      /* string tree: schema paths changed since the last send */
   MemHandle servedH;           /* string tree: schema forms of the served paths (pub) */
   uint32_t flags;              /* TarnCnxFlags */
   int32_t registered;          /* in the connection table */
   int32_t cnxType;             /* TarnCnxType */
   int32_t refCount;            /* atomic */
   int32_t toBeFreed;           /* freed by the RPC caller once the call ends */
   int32_t rpcFun;              /* TarnCnxRpcFun in progress */
   int32_t rpcRet;
   int32_t rpcPending;          /* atomic: 1 a call waits for the home, 2 the home runs it */
   MemHandle rpcWqpeH;          /* home's work-queue entry, 0 without a poll */
   uint64_t homeThreadId;       /* the web module's home is a thread */
   uint64_t rpcArg[3];          /* path handle, update-list handle, commit flags */
   SyncMutex rpcBarrierMutex;
   SyncMutex rpcSerialMutex;
   uint64_t homeIdentity;       /* the home's process identity: a pid taken by another since is not it */
} TarnCnx;

static_assert(offsetof(TarnCnx, homeThreadId) == 56, "TarnCnx layout");
static_assert(offsetof(TarnCnx, rpcBarrierMutex) == 88, "TarnCnx layout");
static_assert(offsetof(TarnCnx, homeIdentity) == 88 + 2 * sizeof(SyncMutex), "TarnCnx layout");
static_assert(sizeof(TarnCnx) == 96 + 2 * sizeof(SyncMutex), "TarnCnx layout");

/* Under the database lock: a reference, unless the connection is going away. */
Bool TarnCnxSafeAddRef(TarnCnx *cnx);
/* The last reference removes the connection in its home. */
void TarnCnxSafeRelease(TarnCnx *cnx, TarnDb *db);

/*
 * Commits an update list under the mount at pathH (a pool string) through
 * the connection, in any process.  Synchronous: the publisher's result, the
 * list committed locally on success.  Asynchronous: 0 once queued; the list
 * then belongs to the connection.  flags travel to the local commit.
 */
TarnRet TarnCnxSafeCommitUpdates(TarnCnx *cnx, TarnDb *db, MemHandle pathH,
                                 struct TarnUpdate *first, uint64_t flags, Bool async);

/* Points an update list's process pointers at this process's view of the pool. */
void TarnRebaseUpdateList(MemPool *mp, struct TarnUpdate *first);

/*
 * One TUPLES entry by reference: path's first pathLen characters (a
 * longer path's head will do); value is terminated ("" for none).  Both
 * stay the caller's, typically database strings read under the database
 * lock.
 */
typedef struct TarnWireTupleRef {
   int32_t action;
   const char *path;
   size_t pathLen;
   uint64_t seq;
   const char *value;
} TarnWireTupleRef;

/* TarnWire_SendTuples of references: the same bytes without copies of the entries. */
TarnRet TarnWire_SendTupleRefs(ITarnPipe2 *pipe, const char *sectPath, const TarnWireTupleRef *refs,
                               size_t n);

/*
 * The same section written entry by entry, for a sender that finds its
 * entries in order.  An entry's path must stay in place until the next one
 * is added (it is the compression register).  Add gives -16, writing
 * nothing, for a path outside the section; the first pipe failure sticks.
 */
typedef struct TarnWireTupleWriter {
   ITarnPipe2 *pipe;
   const char *sectPath;
   size_t sectLen;
   std::string dir;
   const char *prev;
   size_t prevLen;
   TarnRet ret;
} TarnWireTupleWriter;

void TarnWire_TupleWriterBegin(TarnWireTupleWriter *w, ITarnPipe2 *pipe, const char *sectPath);
TarnRet TarnWire_TupleWriterAdd(TarnWireTupleWriter *w, const TarnWireTupleRef *ref);
TarnRet TarnWire_TupleWriterEnd(TarnWireTupleWriter *w);

/*
 * TUPLES entries as they are read, in order (absPath under the section
 * path, of absLen characters; value "" for none); a failure ends the read
 * with it.
 */
typedef struct TarnWireTupleSink {
   TarnRet (*fn)(void *data, int32_t action, const char *absPath, size_t absLen, uint64_t seq,
                 const char *value);
   void *data;
} TarnWireTupleSink;

/*
 * TarnWire_RecvSection handing TUPLES entries to sink instead of
 * sect->tuples (sect->arg is set before the first).  For a subscriber:
 * a publisher's checks of TarnWire_RecvSectionEx do not apply.
 */
TarnRet TarnWire_RecvSectionSink(ITarnPipe2 *pipe, uint32_t mask, TarnWireSection *sect,
                                 const TarnWireTupleSink *sink);

/*
 * Publisher: the TUPLES section of the served subtree at path as ctx's
 * user sees it (cnxId contracts local indices).  nodeWalk: node by node
 * through the context; else in one ordered pass over the stored values
 * where the subtree's schema lets that see the same nodes (no choices,
 * cross references or derived arrays, no security policy, no open
 * transaction), the node walk otherwise.  Both send the same bytes.
 */
TarnRet TarnCnxSendServedTuples(TarnCtx *ctx, const char *cnxId, const char *path, ITarnPipe2 *pipe,
                                Bool nodeWalk);

#endif

/*
 * Tarn connections, mounts and the sections they exchange.
 *
 * A connection joins the local database to a peer database over a pipe.
 * A subscriber ("sub") mounts subtrees of the peer and sends its writes
 * under them to the peer; a publisher ("pub") serves local subtrees and
 * pushes their changes.  Everything the peer sends is untrusted: every
 * reader below refuses what it cannot store safely and the connection is
 * then dropped, never the process.
 *
 * The section codec (TarnWire_*) works on an ITarnPipe2 alone so that it
 * can be exercised without a database.
 */

#ifndef TARN_CNX_H
#define TARN_CNX_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "misc/basicTypes.h"
#include "tarn/tarnPipe.h"

typedef struct TarnDb TarnDb;
typedef struct TarnCtx TarnCtx;

typedef enum TarnCnxType {
   TARN_CNX_SUB = 0,
   TARN_CNX_PUB = 1,
} TarnCnxType;

/*
 * Bit 0: a subscriber validates received schema instead of adding it.
 * Bit 1: a subscriber's set-up sends its version offer and returns without
 * waiting for the answer, which the poll layer reads; a mount request
 * posted meanwhile waits for it.  A refused or missing answer ends the
 * connection ("lastError"); how long to wait for it is the caller's to
 * bound (by removing the connection).
 */
typedef uint32_t TarnCnxFlags;
#define TARN_CNX_FLAG_VALIDATE_SCHEMA 0x1
#define TARN_CNX_FLAG_ASYNC_VERSION 0x2

typedef enum TarnCnxRpcFun {
   TARN_CNX_RPC_NONE = 0,
   TARN_CNX_RPC_COMMIT_UPDATES = 1,
   TARN_CNX_RPC_REMOVE_CONNECTION = 2,
   TARN_CNX_RPC_FLUSH_CONNECTION = 3,
   TARN_CNX_RPC_COMMIT_UPDATES_ASYNC = 4,
} TarnCnxRpcFun;

/* Connections.  cnxPath receives the connection's node path (TARN_PATH_SIZE). */
TarnRet Tarn_AddConnection(TarnDb *db, TarnCnxType type, ITarnPipe *pipe, ITarnPoll *poll,
                           char *cnxPath);
TarnRet Tarn_AddConnection_Secure(TarnDb *db, TarnCnxType type, ITarnPipe *pipe,
                                  ITarnPoll *poll, const char *user, char *cnxPath);
TarnRet Tarn_AddConnectionEx(TarnDb *db, TarnCnxType type, ITarnPipe *pipe, ITarnPoll *poll,
                             const char *user, TarnCnxFlags flags, char *cnxPath);
/* Path: 0 flushed, 1 no such publisher.  NULL: every connection. */
TarnRet Tarn_FlushConnection(TarnDb *db, const char *cnxPath);
/*
 * 0 also when not found; NULL removes every connection.  Returns once the
 * connection is torn down: calls in progress on it ended, its mounted
 * copies cleared.
 */
TarnRet Tarn_RemoveConnection(TarnDb *db, const char *cnxPath);
/*
 * Ends the connection as a broken pipe does, from its home: its lastError/
 * becomes why (-14 when why is not an error), what waits on it fails, its
 * record stays until removed.  0 done, 1 no such connection.
 */
TarnRet Tarn_DisconnectConnection(TarnDb *db, const char *cnxPath, TarnRet why);
/* 0 found, 1 path not mounted (cnxPath set to ""). */
TarnRet Tarn_GetPubConnection(TarnDb *db, const char *path, char *cnxPath);

/*
 * How long a call on a connection from outside its home process waits for
 * the home to take it (the connection's serialiser, then the hand-over):
 * per database opening, 0 (the default) for as long as it takes.  A call
 * the home has not taken by then is withdrawn and fails with
 * TARN_E_TIMEOUT; one whose home process is gone fails with
 * TARN_E_PIPE_BROKEN, at once when the home was gone before.  A call the
 * home has taken is waited for while the home runs: it works on the
 * caller's data.  Returns the previous setting.
 */
uint32_t Tarn_SetCallWait(TarnDb *db, uint32_t ms);

/*
 * What a publisher allows a peer: the changes that may wait for it while a
 * write to it is still in progress and how long such a write may stay
 * unfinished (past either the connection is ended, with a line in the log
 * naming it; the publisher's loop never waits on one peer), and how many
 * array elements the peer may hold that it made itself (past that its
 * writes are refused with -7).  Per database, taken when a connection is
 * added; 0 keeps a default.
 */
#define TARN_PEER_DEFAULT_MAX_QUEUED (1u << 20)
#define TARN_PEER_DEFAULT_STALL_MS 360000u
#define TARN_PEER_DEFAULT_MAX_ELEMENTS 65536u
typedef struct TarnCnxPeerLimits {
   uint32_t maxQueued;
   uint32_t stallMs;
   uint32_t maxElements;
} TarnCnxPeerLimits;
void Tarn_SetPeerLimits(TarnDb *db, const TarnCnxPeerLimits *limits);
/* The limits in force, defaults filled in. */
void Tarn_GetPeerLimits(const TarnDb *db, TarnCnxPeerLimits *limits);

/*
 * For pipes that already speak ITarnPipe2 (the in-memory pair): the set-up
 * of Tarn_AddConnectionEx without the adapter.
 */
TarnRet TarnCnx_AddOnPipe2(TarnDb *db, TarnCnxType type, ITarnPipe2 *pipe, ITarnPoll *poll,
                           const char *user, TarnCnxFlags flags, char *cnxPath);
/*
 * In the connection's home: mounts remotePath of the peer at localPath
 * (-8 when it overlaps a mount of the database, -14 without a pipe, or the
 * error the publisher reports).
 */
TarnRet TarnCnx_Subscribe(TarnDb *db, const char *cnxPath, const char *remotePath,
                          const char *localPath);
/*
 * In the connection's home: mounts remotePaths[i] at localPaths[i], the
 * SUBSCRIBEs sent in one write and their answers read in order; results[i]
 * is each mount's outcome, as TarnCnx_Subscribe's.  A failed wait or read
 * fails every mount of the list and ends the connection.  The result is the
 * first failure in list order, or 0.
 */
TarnRet TarnCnx_SubscribeList(TarnDb *db, const char *cnxPath, const std::vector<std::string> &remotePaths,
                              const std::vector<std::string> &localPaths, std::vector<TarnRet> *results);
/*
 * In the connection's home: ends the mount at localPath (END to the peer),
 * dropping the local copy when doUnset.  A path not mounted is 0.
 */
TarnRet TarnCnx_Unsubscribe(TarnDb *db, const char *cnxPath, const char *localPath, Bool doUnset);
/* Reads and handles what the peer sent; a failure disconnects. */
TarnRet TarnCnx_Drain(TarnDb *db, const char *cnxPath);
/*
 * Reads what the peer has sent, without waiting, and handles it as the
 * connection's read callback does: for a caller that holds the poll's
 * callbacks while it waits for a value of the peer's.  0 done, 1 no such
 * connection, negative when the connection failed (it is ended).
 */
TarnRet TarnCnx_Pump(TarnDb *db, const char *cnxPath);

/* Mounts, requested through the connection's mount-state nodes. */
TarnRet Tarn_Mount(TarnCtx *ctx, const char *cnxPath, const char *remotePath,
                   const char *localPath, uint32_t timeoutMs);
TarnRet Tarn_Unmount(TarnCtx *ctx, const char *cnxPath, const char *localPath, Bool doUnset);


/* Section codec. */

/* Mask bits of the sections a reader accepts. */
#define TARN_SECT_PUBLISH   0x01
#define TARN_SECT_SUBSCRIBE 0x02
#define TARN_SECT_SCHEMA    0x04
#define TARN_SECT_TUPLES    0x08
#define TARN_SECT_STATUS    0x10
#define TARN_SECT_END       0x20
#define TARN_SECT_VERSION   0x80

#define TARN_SECT_MASK_PUB  0xAE
#define TARN_SECT_MASK_SUB  0x3C

#define TARN_WIRE_VERSION_MAJOR 1u
#define TARN_WIRE_VERSION_MINOR 3u

/* TUPLES actions on the wire. */
#define TARN_WIRE_ACTION_SET   1
#define TARN_WIRE_ACTION_UNSET 2

/* One TUPLES entry, path made absolute under the section path. */
typedef struct TarnWireTuple {
   int32_t action;
   std::string path;
   uint64_t seq;
   std::string value;           /* empty for none */
} TarnWireTuple;

/* One SCHEMA entry, path absolute under the section's schema path. */
typedef struct TarnWireSchema {
   std::string path;
   uint32_t flags;
   int32_t type;
   std::string defaultValue, baseRoot, subRoot, xrefPath;
   std::vector<std::string> tags;
} TarnWireSchema;

/* One section as read. */
typedef struct TarnWireSection {
   uint32_t which;              /* its mask bit */
   std::string arg;             /* argument token, "" for none */
   int32_t status;              /* STATUS */
   TarnPipeVersion version;     /* VERSION; an unparsable number is 0xFFFFFFFF */
   Bool versionOk;
   std::vector<std::string> paths;          /* SUBSCRIBE, END */
   std::vector<TarnWireTuple> tuples;       /* TUPLES */
   std::vector<TarnWireSchema> schema;      /* SCHEMA */
} TarnWireSection;

/*
 * Reads one whole section accepted by mask.  -29 for a name outside the
 * mask or a malformed token, -23 for an overlong token, -16 for an entry
 * path that is absolute, holds "." or ".." keys or leaves its section.
 * SCHEMA is never accepted by a publisher (its mask lacks the bit).
 */
TarnRet TarnWire_RecvSection(ITarnPipe2 *pipe, uint32_t mask, TarnWireSection *sect);

/*
 * As a connection reads: a publisher never accepts SCHEMA, STATUS or
 * PUBLISH (-29), accepts TUPLES only under its served paths (-52) and
 * expands the local-array indices of their entries with cnxId (-16 when a
 * path would grow past the limit).
 */
typedef struct TarnWireRecvOpts {
   Bool asPublisher;
   const char *cnxId;
   const std::vector<std::string> *servedPaths;
} TarnWireRecvOpts;

TarnRet TarnWire_RecvSectionEx(ITarnPipe2 *pipe, uint32_t mask, const TarnWireRecvOpts *opts,
                               TarnWireSection *sect);

/* Strict decimal int32 (optional '-') and unsigned numbers: no spaces, no sign for unsigned. */
Bool TarnWire_ParseInt32(const char *s, int32_t *out);
Bool TarnWire_ParseUint32(const char *s, uint32_t *out);
/* Strict lower/upper-case hexadecimal 64-bit sequence number, 1-16 digits. */
Bool TarnWire_ParseSeq(const char *s, uint64_t *out);

/*
 * Joins an entry's relative path to its section path: -16 when rel is
 * absolute, empty, has an empty, "." or ".." key, or the result is too long.
 */
TarnRet TarnWire_JoinEntryPath(const char *sectPath, const char *rel, char *absPath);

/*
 * Publisher-side local-array indices ("##" positions): Expand inserts the
 * connection id after each position (-16 when the path would exceed the
 * limit); Contract removes it and is FALSE when a position does not start
 * with this connection's id.
 */
TarnRet TarnWire_ExpandLocalIndices(const char *path, const char *cnxId, char *out);
Bool TarnWire_ContractLocalIndices(const char *path, const char *cnxId, char *out);

/* Writers; each ends with the section's closing break. */
TarnRet TarnWire_SendVersion(ITarnPipe2 *pipe);
/* Offers another version (an older server's). */
TarnRet TarnWire_SendVersionEx(ITarnPipe2 *pipe, const TarnPipeVersion *version);
TarnRet TarnWire_SendStatus(ITarnPipe2 *pipe, TarnRet code);
TarnRet TarnWire_SendPublish(ITarnPipe2 *pipe);
TarnRet TarnWire_SendPaths(ITarnPipe2 *pipe, const char *name,
                           const std::vector<std::string> &paths);
/* Entry paths must lie under sectPath. */
TarnRet TarnWire_SendTuples(ITarnPipe2 *pipe, const char *sectPath,
                            const std::vector<TarnWireTuple> &tuples);
TarnRet TarnWire_SendSchema(ITarnPipe2 *pipe, const char *sectPath, const char *schemaPath,
                            const std::vector<TarnWireSchema> &entries);

/* An in-memory pipe pair (for tests and fuzzing): what one writes the other reads. */
void TarnWire_AllocMemPipePair(ITarnPipe2 **a, ITarnPipe2 **b);
/* Feeds raw tokens into a memory pipe's read side as one message. */
void TarnWire_MemPipeFeed(ITarnPipe2 *pipe, const std::vector<std::string> &tokens);
/* WaitRecv on this end runs pump(data) once when nothing is readable. */
void TarnWire_MemPipeSetPump(ITarnPipe2 *pipe, void (*pump)(void *), void *data);

#endif

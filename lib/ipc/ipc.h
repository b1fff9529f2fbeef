/*
 * IPC between processes: the wire header and message buffers, the peers
 * ("IPC threads") of this process and their connections, the socket
 * transport and version negotiation.  The typed-message layer on top of it
 * is ryxfer.h.
 *
 * Everything here runs on the thread of the poll loop; there are no locks.
 * The two programs' builds differ in the pool sizes and in how long a send
 * waits for version negotiation (QARSEN_WEB).
 */
#ifndef QARSEN_IPC_IPC_H
#define QARSEN_IPC_IPC_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the wire header is read and written as little-endian memory");

#define IPC_MSG_MAGIC 0x12911776u
#define IPC_MSG_FREE_MAGIC 0xED6EE889u
#define IPC_MAX_MSG_LENGTH (1024u * 1024u)
#define IPC_MSG_REPLY 0x8000u
#define IPC_MSG_TYPE_MASK 0x7fffu
#define IPC_NUM_BUCKETS 7
#define IPC_BUCKET0_SIZE 16384u
#define IPC_HDR_SIZE 24u

/* The wire header: 24 bytes, little-endian, no conversion. */
typedef struct IPCMessageHdr {
   uint32_t magic;       /* IPC_MSG_MAGIC */
   uint32_t length;      /* payload bytes after the header, at most 1 MiB */
   uint32_t sequence;    /* sender's counter; a reply carries its request's */
   uint16_t type;        /* bits 0-14 the type in the negotiated numbering; 0x8000 reply */
   uint16_t priority;    /* low 16 bits of the sender's module priority */
   uint64_t timestamp;   /* carried unchanged; a reply echoes it */
} IPCMessageHdr;

static_assert(sizeof(IPCMessageHdr) == 24, "wire header is 24 bytes");
static_assert(offsetof(IPCMessageHdr, length) == 4, "wire header layout");
static_assert(offsetof(IPCMessageHdr, sequence) == 8, "wire header layout");
static_assert(offsetof(IPCMessageHdr, type) == 12, "wire header layout");
static_assert(offsetof(IPCMessageHdr, priority) == 14, "wire header layout");
static_assert(offsetof(IPCMessageHdr, timestamp) == 16, "wire header layout");

struct IPCThread;
struct IPCConnection;
struct IPCListener;
struct RYXferMsgTypesMap;

/*
 * A message buffer: bookkeeping, then the header and the payload in one
 * block, so the wire image is the 24 + hdr.length bytes at &hdr.
 * Invariant: hdr.length <= maxLength.
 */
typedef struct IPCMessage {
   struct IPCMessage *next;     /* free list, write queue, receive queue or active list */
   struct IPCThread *thread;    /* peer it came from or goes to */
   int32_t bucket;              /* size class 0 to 6 */
   uint32_t maxLength;          /* 16384 << bucket */
   uint32_t rwp;                /* header + payload bytes read or written so far */
   IPCMessageHdr hdr;
   uint8_t payload[];           /* maxLength bytes */
} IPCMessage;

static_assert(offsetof(IPCMessage, payload) == offsetof(IPCMessage, hdr) + IPC_HDR_SIZE,
              "header and payload are contiguous");

typedef struct IPCMessageFreeList {
   IPCMessage *msgFreeLists[IPC_NUM_BUCKETS];   /* LIFO per bucket */
} IPCMessageFreeList;

typedef uint32_t IPCModule;

/* Results of a transport's read (besides a message) and write. */
#define IPC_MSG_QUEUE_EMPTY (-3)
#define IPC_MSG_RESCHEDULE (-2)
#define IPC_MSG_ERROR (-1)
#define IPC_MSG_EOF 0

typedef enum IPCTRANSPORT {
   SOCKETS = 999,
   SHARED_MEMORY = 1000,
   SSL_ACCEPT = 1001,
   SSL_CONNECT = 1002,
} IPCTRANSPORT;

/* Slots in this order; dummy's address names the transport kind. */
typedef struct IPCTransport {
   void (*dummy)(void);
   struct IPCConnection *(*clone)(struct IPCConnection *connection);
   int (*selectable)(struct IPCConnection *connection);
   /* A complete message, or NULL with *result one of the IPC_MSG_ codes. */
   IPCMessage *(*read)(struct IPCThread *thread, int *result);
   int (*write)(struct IPCThread *thread);
   void (*disconnect)(struct IPCThread *thread);
   void (*destroy)(struct IPCConnection *connection);
   IPCTRANSPORT type;
} IPCTransport;

typedef struct IPCConnection {
   IPCTransport *transport;
   void *clientData;           /* the transport's connection object */
   char *username;             /* owned, or NULL */
   char *ipAddress;            /* owned, or NULL */
   int64_t connectTime;        /* microseconds; 0 when not recorded */
   int64_t idleSinceTime;      /* last message received; 0 = not tracked */
   Bool trusted;               /* skips version negotiation */
} IPCConnection;

typedef void (*IPCDisconnectHandler)(struct IPCThread *thread, void *data, Bool unexpected);
typedef void (*IPCCanDisposeHandler)(struct IPCThread *thread, void *data);

typedef struct IPCThread {
   char *threadName;                 /* owned */
   IPCModule ipcModule;              /* modules this peer belongs to: routing */
   uint32_t ipcRoleSet;              /* roles it plays: checked on receive */
   int32_t priority;                 /* RYXfer_ModulePriority(threadName) */
   int32_t id;                       /* unique in this process, counter from 1 */
   int32_t logicalID;                /* myThread: id of the peer whose unsafe call runs */
   Bool vanished;
   Bool disposed;
   int32_t pid;
   IPCConnection *connection;        /* owned; NULL for myThread */
   IPCMessage *activeMsgs;           /* messages from this peer whose handler runs */
   IPCMessage *rbuf;                 /* partially read message */
   IPCMessage *whead, *wtail;        /* write queue, oldest first */
   Bool hasWritePoll;
   uint32_t numBufferedPackets;
   uint32_t numBufferedBytes;
   IPCDisconnectHandler disconnectCallback;
   void *disconnectData;
   IPCCanDisposeHandler canDispose;
   void *canDisposeData;
   Bool inUse;
   Bool departing;                   /* its loss is expected */
   int32_t numQueuedMessages;        /* in the RYXfer receive queue */
   int32_t usage;                    /* sends to it in progress */
   uint32_t permissions;
   int64_t callTimeout;              /* microseconds; <= 0 waits forever */
   char *threadIFName;               /* owned */
   const struct RYXferMsgTypesMap *threadMap;   /* NULL until negotiated */
   Bool established;
   Bool client;
   Bool yieldAfterMessageWrite;
   uint32_t generation;              /* bumped each time the record is freed */
} IPCThread;

#ifdef QARSEN_WEB
#define IPC_THREAD_POOL_SIZE 128
#define IPC_MAX_THREAD_HANDLES 1024
#else
#define IPC_THREAD_POOL_SIZE 64
#define IPC_MAX_THREAD_HANDLES 512
#endif
#define IPC_MAX_PEERS (IPC_THREAD_POOL_SIZE - 1)

/* Messages a peer may have queued before its version is known. */
#define IPC_MAX_EARLY_MESSAGES 256

typedef struct IPCState {
   Bool initialized;
   IPCThread *myThread;
   struct IPCListener *listeners;
   uint32_t sequence;
   int32_t numThreads;                       /* myThread included */
   IPCThread pool[IPC_THREAD_POOL_SIZE];
   Bool ownsMsgFreeList;
   IPCMessageFreeList *msgFreeList;
   IPCThread *threads[IPC_MAX_PEERS];        /* packed from 0: numThreads - 1 set */
   IPCThread *caller;                        /* peer whose message is handled */
   uint32_t callerPermissions;               /* 7 when nothing is handled */
   int32_t numLastRXThreads;                 /* vanished, not yet disposed */
   int8_t oneAtATime;
   int32_t numThreadHandles;
   IPCThread **threadHandles[IPC_MAX_THREAD_HANDLES];
   Bool onlyExplicitThread;
   uint32_t maxBufferedPackets;              /* 0 = unlimited */
   uint32_t maxBufferedBytes;                /* 0 = unlimited */
   uint32_t stickyRoleSet;
#ifndef QARSEN_WEB
   int64_t versionNegotiationTimeout;        /* microseconds */
#endif
} IPCState;

typedef struct IPCThreadParams {
   const char *name;
   IPCModule ipcModule;
   uint32_t ipcRoleSet;
   Bool client;
} IPCThreadParams;

typedef struct IPCInitParams {
   IPCMessageFreeList *msgFreeList;
   Bool onlyExplicitThread;
} IPCInitParams;

typedef struct IPCObject {
   struct IPCObject *backptr;   /* itself while valid */
   char *name;                  /* owned */
} IPCObject;

/* Type-number maps of one message-table version. */
typedef struct RYXferMsgTypesMap {
   int32_t ipcMajor;
   int32_t ipcMinor;
   const int32_t *msgTypeMap;          /* current type -> that version's */
   int32_t mapSize;
   const int32_t *reverseMsgTypeMap;   /* that version's type -> current */
   int32_t reverseMapSize;
} RYXferMsgTypesMap;

/* Rows 11.4, 10.34, 9.11, 8.10, 6.20, 4.2, 2.0, then an end row (ipcMajor 0). */
extern const RYXferMsgTypesMap ryxferMsgTypeTable[8];

#define IPC_MAJOR 2
#define IPC_MINOR 1
#define RYXFER_MAJOR 11
#define RYXFER_MINOR 4

/* Message buffers. */
IPCMessage *IPCAllocMessage(uint32_t minLength);
IPCMessage *IPCReallocMessage(IPCMessage *oldMsg, uint32_t newLength, uint32_t bytesToCopy);
void IPCFreeMessage(IPCMessage *msg);
/* Releases a buffer that may still carry the free magic (stamps it live first). */
void IPCFreeAnyMessage(IPCMessage *msg);
void IPC_DestroyFreeList(void);
void IPCDumpBuffer(IPCThread *thread, IPCMessage *msg, uint32_t size);
/* Bucket for a payload of minLength bytes; above 6 when it cannot be carried. */
int IPCMessageBucket(uint32_t minLength);

/* State. */
IPCState *IPC_GetState(void);
void IPC_InitInitParams(IPCInitParams *params, IPCMessageFreeList *msgFreeList,
                        Bool onlyExplicitThread);
void IPC_InitParams(IPCThreadParams *params, const char *name, IPCModule ipcModule,
                    uint32_t ipcRoleSet, Bool client);
Bool IPC_Init(void *ipcClientData);
Bool IPC_Initialized(void);
void IPC_RemoteInit(IPCThreadParams *params);
void IPC_Exit(void);
void IPC_Destroy(void);
void IPC_CleanUp(void);
void IPC_EmergencyDisconnectAll(IPCThread *excludeThisThread);

/* Threads. */
IPCThread *IPC_DeclareThread(IPCThreadParams *params, IPCConnection *connection);
void IPC_DestroyThread(IPCThread *thread);
void IPC_Disconnect(IPCThread *thread);
void IPC_SetDisconnectHandler(IPCThread *thread, IPCDisconnectHandler disconnectHandler,
                              void *disconnectData);
void IPC_GetDisconnectHandler(IPCThread *thread, IPCDisconnectHandler *disconnectHandler,
                              void **disconnectData);
void IPC_SetCanDisposeHandler(IPCThread *thread, IPCCanDisposeHandler canDispose,
                              void *canDisposeData);
void IPC_GetCanDisposeHandler(IPCThread *thread, IPCCanDisposeHandler *canDispose,
                              void **canDisposeData);
void IPC_ThreadFarewell(IPCThread *exiter);
void IPC_Farewell(void);
void IPC_SetThreadTimeout(IPCThread *thread, int64_t timeout);
void IPC_SetThreadPermissions(IPCThread *thread, uint32_t p);
uint32_t IPC_GetThreadPermissions(IPCThread *thread);
uint32_t IPC_GetCallerPermissions(void);
void IPC_SetYieldAfterMessageWrite(IPCThread *thread, Bool yieldAfterMessageWrite);
void IPC_SetMaxWriteBuffer(uint32_t maxBufferedPackets, uint32_t maxBufferedBytes);
void IPC_GetThreadBuffered(IPCThread *thread, uint32_t *numBufferedPackets,
                           uint32_t *numBufferedBytes);
int32_t IPC_ThreadIncrementUsage(IPCThread *thread);
int32_t IPC_ThreadDecrementUsage(IPCThread *thread);
#ifndef QARSEN_WEB
void IPC_SetVersionNegotiationTimeout(int64_t timeout);
int64_t IPC_GetVersionNegotiationTimeout(void);
#endif
void IPC_OneAtATime(Bool start);

IPCThread *IPC_FindThreadByID(int32_t id);
IPCThread *IPC_FindThreadByName(const char *name);
IPCThread *IPC_FindThreadByModule(IPCModule ipcModule);
int IPC_CountThreadsByModule(IPCModule ipcModule);
int IPC_CountThreadByRole(uint32_t roleSet);
IPCThread *IPC_GetThread(int num);

IPCThread *IPC_GetCurrentThread(void);
const char *IPC_GetCurrentThreadName(void);
IPCModule IPC_GetCurrentModule(void);
uint32_t IPC_GetCurrentRoleSet(void);
int32_t IPC_GetCurrentThreadID(void);

IPCThread *IPC_CallerThread(void);
int32_t IPC_CallerID(void);
IPCModule IPC_GetCallerModule(void);

const char *IPC_GetThreadName(IPCThread *thread);
int32_t IPC_GetThreadID(IPCThread *thread);
int32_t IPC_GetThreadVersion(IPCThread *thread, int32_t *minor);
const char *IPC_GetThreadUsername(IPCThread *thread);
const char *IPC_GetThreadIpAddress(IPCThread *thread);
int64_t IPC_GetThreadConnectTime(IPCThread *thread);
int64_t IPC_GetThreadIdleSinceTime(IPCThread *thread);
Bool IPC_HasVanished(IPCThread *thread);
void IPC_GetThreadParams(IPCThread *thread, IPCThreadParams *params);
uint32_t IPC_GetStickyRoleSet(void);
/* Handler of message 203: the user name (owned by the connection), or NULL. */
const char *IPC_GetThreadIDUsername(int32_t threadID);
void IPC_SetMyThreadID(IPCThread *ryx);

IPCObject *IPC_AllocateObject(size_t size, const char *name);
void IPC_FreeObject(IPCObject *object);

/* Internal to the IPC layer but shared with the RYXfer code. */
Bool IPCThreadCheck(const IPCThread *thread);
void IPCPushThreadHandle(IPCThread **handle);
void IPCPopThreadHandle(IPCThread **handle);
void IPCDisconnect(IPCThread *thread);
void IPC_LastRX(IPCThread *callerThread);
void IPCDefaultDisconnectHandler(IPCThread *thread, void *data, Bool unexpected);
void IPCDefaultCanDisposeHandler(IPCThread *thread, void *data);

/* Connections and the socket transport. */
IPCConnection *IPC_CreateConnection(IPCTRANSPORT transportType, int socketFD, Bool trusted);
void IPC_DestroyConnection(IPCConnection *connection);
int IPC_Connect(IPCThread *thread);
Bool IPCQueueWrite(IPCMessage *msg);
void IPCRead(IPCThread *thread);
void IPCWrite(IPCThread *thread);
void IPCReadPoll(void *thread);
void IPCWritePoll(void *thread);
/* The socket descriptor of a socket-transport connection, else -1. */
int IPC_GetConnectionSocket(IPCConnection *connection);
/* Records the peer's user name and address (copies; NULL clears). */
void IPC_SetConnectionPeer(IPCConnection *connection, const char *username,
                           const char *ipAddress);

/*
 * One pass of the IPC class of the poll loop: runs the read and write
 * callbacks of the peers that are ready, waiting at most timeoutUs
 * (0: do not wait).  The web module's loop does this itself; the console's
 * GLib loop cannot run a nested pass of one class, so the IPC layer polls
 * its own descriptors there.
 */
void IPC_PollIPCLoop(int64_t timeoutUs);

/* Version negotiation. */
Bool IPC_CheckInitial(IPCThread *thread);
Bool IPC_VersionNegotiateThread(IPCThread *thread, const char *ifName, int32_t *ipcMajor,
                                int32_t *ipcMinor);
int IPC_VersionCmp(int32_t ipcMajor1, int32_t ipcMinor1, int32_t ipcMajor2, int32_t ipcMinor2);
int32_t IPC_InitialMessage(int32_t *calleeMinor);
int32_t IPC_QueryInterface(const char *ifName, int32_t queryCalleeMajor,
                           int32_t queryCalleeMinor, int32_t *highestCalleeMajor,
                           int32_t *highestCalleeMinor, int32_t *info);
/* Registers the IPC core's handlers (types 1-3, 180, 200-203). */
void IPC_RegisterCoreHandlers(void);

#endif

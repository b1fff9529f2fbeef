/*
 * The remote proxy: hosts and VMs of another machine driven through a
 * proxy service that speaks Kilnor messages over TCP.
 *
 * A proxy host is a host handle (type 2) whose record carries one
 * connection to the proxy, made once and never written to.  A VM opened
 * through it is a VM handle without object file; it gets its own
 * connection per open, on which request 46 opens the VM and the power
 * requests 0 to 3 drive it.  Replies name their operation by cookie; the
 * cookies of one connection are numbered from 1 and only ever match that
 * connection's operations.
 *
 * The receive loop never trusts a length it reads: a message whose header
 * plus body exceeds KILNOR_PROXY_MAX_MESSAGE (computed without 32-bit
 * wrap-around) closes the connection, and every operation waiting on it
 * ends with KILNOR_ERROR_CANNOT_CONNECT_TO_VM.
 *
 * Sockets are only touched on the poll loop: connects run as queued
 * operations, receives and sends are socket callbacks, and the VM's record
 * lock guards its proxy state.
 */
#ifndef QARSEN_KILNOR_KILNORPROXY_H
#define QARSEN_KILNOR_KILNORPROXY_H

#include <stdint.h>

#include "kilnor/kilnor.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMPower.h"
#include "kilnorMsg/kilnorMsg.h"

struct KilnorAsyncOp;
struct KilnorAsyncOwner;

/* Job result property: the proxy host handle of a connect. */
#define KILNOR_PROPERTY_JOB_PROXY_HOST 63026

/* Request 46, open a VM: header, u32 open options, object-file path, NUL, config path, NUL. */
#define KILNOR_PROXY_OPEN_VM 46
#define KILNOR_PROXY_OPEN_OFF_OPTIONS 35
#define KILNOR_PROXY_OPEN_OFF_PATHS 39
#define KILNOR_PROXY_OPEN_FIXED_SIZE 41     /* without the path bytes */
/* Its reply: header, then the VM's u32 state word. */
#define KILNOR_PROXY_REPLY_OFF_STATE 43
#define KILNOR_PROXY_OPEN_REPLY_SIZE 47

static_assert(KILNOR_PROXY_OPEN_OFF_OPTIONS == KILNOR_MSG_REQUEST_HEADER_SIZE,
              "open options follow the request header");
static_assert(KILNOR_PROXY_OPEN_OFF_PATHS == KILNOR_PROXY_OPEN_OFF_OPTIONS + 4,
              "paths follow the options");
static_assert(KILNOR_PROXY_OPEN_FIXED_SIZE == KILNOR_PROXY_OPEN_OFF_PATHS + 2,
              "two NULs end the paths");
static_assert(KILNOR_PROXY_REPLY_OFF_STATE == KILNOR_MSG_REPLY_HEADER_SIZE,
              "the state word follows the reply header");
static_assert(KILNOR_PROXY_OPEN_REPLY_SIZE == KILNOR_PROXY_REPLY_OFF_STATE + 4,
              "open reply is 47 bytes");
static_assert(KILNOR_VMPOWER_REQUEST_SIZE == KILNOR_MSG_REQUEST_HEADER_SIZE + 4,
              "power request is the header and one u32");

/* Largest message (header plus body) the receive loop takes. */
#define KILNOR_PROXY_MAX_MESSAGE (16u * 1024 * 1024)

/* The proxy connection of a host handle. */
typedef struct KilnorProxyHost {
   KilnorHandleRecord *host;
   char *hostName;
   uint16_t port;
   KilnorHandle connectJob;       /* referenced; 0 once reported */
   AsyncSocket *socket;
} KilnorProxyHost;

/* The VM operation table of a proxied VM (KilnorVM.proxyOps). */
typedef struct KilnorVMProxyOps {
   KilnorError (*powerOn)(KilnorHandle handle, KilnorHandleRecord *rec, uint32_t options,
                          int32_t extra, int mode, int32_t modeArgument, KilnorHandle job);
   void *unused[3];
   void (*free)(KilnorVM *vm);
} KilnorVMProxyOps;

/* The proxy connection of one VM (KilnorVM.proxy); defined in kilnorProxy.cc. */
typedef struct KilnorVMProxy KilnorProxyVM;

/* Registers the open hook of VM handles; idempotent.  Call at library start-up. */
void KilnorProxy_Setup(void);

/* Creates a proxy host handle and connects; the job gets 63026 = the host handle. */
KilnorError Kilnor_ConnectRemoteProxy(const char *hostName, uint16_t port, KilnorHandle job);

/* The host's open operation; the job gets 63009 = the VM handle. */
KilnorError KilnorProxy_OpenVM(KilnorHandleRecord *hostRecord, const char *objectFilePath,
                               const char *configPath, uint32_t options, KilnorHandle job);

/* The VM's power-on operation; mode and modeArgument are not used. */
KilnorError KilnorProxy_PowerOnVM(KilnorHandle handle, KilnorHandleRecord *record,
                                  uint32_t options, int32_t extra, int mode,
                                  int32_t modeArgument, KilnorHandle job);

/*
 * Sends operation op (types 0 to 3, options in words[0]) on its VM's
 * connection; the reply completes it.  Called with the VM's lock held, as
 * the body of a power operation.  A VM without a connection, or a send
 * that cannot start, completes op with KILNOR_ERROR_CANNOT_CONNECT_TO_VM.
 */
KilnorError KilnorProxy_SendPowerOp(struct KilnorAsyncOp *op);

void KilnorProxy_FreeHost(void *object);
void KilnorProxy_FreeVM(KilnorVM *vm);

/*
 * Enters op in its VM's cookie table (op->owner->record is the VM); the
 * cookie, 0 when the VM has no proxy connection.  The caller holds the VM's
 * lock.
 */
uint32_t KilnorProxy_TrackOperation(struct KilnorAsyncOp *op);

/*
 * Makes vm (no object file, not yet proxied) a proxied VM on an existing
 * connection: fd (closed on failure) becomes its socket and the receive
 * loop starts.  3008 when the socket cannot be used.
 */
KilnorError KilnorProxy_AttachVM(KilnorHandle vm, int fd);
/* The VM still has its proxy connection. */
Bool KilnorProxy_IsConnected(KilnorHandle vm);

/*
 * The receive callback of a proxied VM's socket (clientData the
 * KilnorProxyVM, null to drain a socket no VM reads).
 */
void KilnorProxy_OnReceive(void *buf, int len, AsyncSocket *socket, void *clientData);
/*
 * A whole reply (length bytes, header checked) on pvm's connection: the
 * operation its cookie names is completed with the reply's error code; a
 * cookie of no waiting operation is ignored.  KILNOR_UNRECOGNIZED_COMMAND
 * for an operation of another type, which is left waiting.  The caller
 * holds the VM's lock.
 */
KilnorError KilnorProxy_DispatchReply(KilnorProxyVM *pvm, const uint8_t *msg, uint32_t length);

/*
 * The length of the message a prefix announces.  0: *outTotal is header
 * plus body; 1: not a message prefix (skip it); 2: too long (close).
 */
#define KILNOR_PROXY_PREFIX_OK 0
#define KILNOR_PROXY_PREFIX_MALFORMED 1
#define KILNOR_PROXY_PREFIX_TOO_LONG 2
int KilnorProxy_MessageLength(const uint8_t *prefix, uint32_t *outTotal);

#endif

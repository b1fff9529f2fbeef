/*
 * The remote proxy: proxy host handles, VMs opened through them and the
 * receive loop of a VM's proxy connection.
 *
 * A proxy host record is a host handle whose typeOps are proxyHostOps, so
 * the open hook and the teardown tell it from the library's own host.  A
 * proxied VM keeps the VM type's operations but frees its proxy state
 * first (proxyVMOps), so the state never outlives the record.
 *
 * Receive loop invariant: expectPrefix set means prefix is armed for the
 * next 15 bytes and message is null; clear means message holds
 * messageLength bytes of which the last rest are being received.  Every
 * callback runs under the VM's record lock, which defers the record's
 * destruction until the callback has let go of it.
 */
#include "kilnor/kilnorProxy.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "asyncsocket/asyncsocket.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorJob.h"
#include "misc/util.h"
#include "user/log.h"

#define PROXY_POLL_CLASSES 0x80000001u
/* Operation word holding the cookie a proxy request carries (0 to 3 belong to the power side). */
#define PROXY_OPW_COOKIE 5
#define PROXY_OPW_OPTIONS 0
#define PROXY_OPW_EXTRA 1

struct KilnorVMProxy {
   KilnorProxyHost *hostProxy;      /* null for a VM attached to a connection of its own */
   KilnorHandle hostHandle;         /* referenced while the VM lives */
   KilnorVM *vm;
   KilnorHandleRecord *rec;
   char *objectFilePath;
   char *configPath;
   AsyncSocket *socket;
   uint8_t prefix[KILNOR_MSG_PREFIX_SIZE];
   Bool expectPrefix;
   uint8_t *message;
   uint32_t messageLength;
   uint32_t rest;
   KilnorAsyncOwner owner;          /* of the open and the proxied power-on */
   uint32_t nextCookie;
   uint32_t openCookie;
   std::map<uint32_t, KilnorAsyncOp *> waiting;   /* by cookie */
};

namespace {

struct ProxyHostRecord {
   KilnorHandle id;
   KilnorProxyHost proxy;
   KilnorAsyncOwner owner;          /* of the connect */
};

}  // namespace

static uint8_t drainBuffer[2];

static KilnorError ProxyOpenHook(KilnorHandleRecord *host, const char *objectFilePath,
                                 const char *configPath, uint32_t options, KilnorHandle job,
                                 Bool *outHandled);

static const KilnorTypeOps proxyHostOps = [] {
   KilnorTypeOps ops = {};
   ops.FreeObject = KilnorProxy_FreeHost;
   return ops;
}();

static const KilnorVMProxyOps proxyOps = {KilnorProxy_PowerOnVM, {NULL, NULL, NULL},
                                          KilnorProxy_FreeVM};

/* The VM type's operations with a FreeObject that drops the proxy state first. */
static KilnorTypeOps proxyVMOps;
static void (*vmFreeObject)(void *object);

static void
ProxyVMFreeObject(void *object)
{
   KilnorProxy_FreeVM((KilnorVM *)object);
   if (vmFreeObject != NULL) {
      vmFreeObject(object);
   }
}

void
KilnorProxy_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorVM_Setup();
      proxyVMOps = kilnorHandleTypes[KILNOR_HANDLETYPE_VM].ops;
      vmFreeObject = proxyVMOps.FreeObject;
      proxyVMOps.FreeObject = ProxyVMFreeObject;
      kilnorVMHooks.proxyOpen = ProxyOpenHook;
   });
}

static KilnorVM *
VMOf(KilnorHandleRecord *rec)
{
   return rec != NULL && rec->type == KILNOR_HANDLETYPE_VM ? (KilnorVM *)rec->object : NULL;
}

static KilnorProxyVM *
ProxyOf(KilnorAsyncOp *op)
{
   KilnorVM *vm = op->owner != NULL ? VMOf(op->owner->record) : NULL;
   return vm != NULL ? vm->proxy : NULL;
}

static void
SetState(KilnorHandleRecord *rec, KilnorVM *vm, uint32_t state)
{
   if (vm->state != state) {
      vm->state = state;
      KilnorHandle_FireEvent(rec, KILNOR_EVENT_VM_STATE_CHANGED, 0);
   }
}

static void
FreeSent(void *buf, int len, AsyncSocket *socket, void *clientData)
{
   (void)len;
   (void)socket;
   (void)clientData;
   free(buf);
}

/* Cookie table: guarded by the VM's record lock. */

uint32_t
KilnorProxy_TrackOperation(KilnorAsyncOp *op)
{
   KilnorProxyVM *pvm = ProxyOf(op);
   if (pvm == NULL) {
      return 0;
   }
   uint32_t cookie;
   do {
      cookie = pvm->nextCookie++;
   } while (cookie == 0 || pvm->waiting.count(cookie) != 0);
   pvm->waiting[cookie] = op;
   op->words[PROXY_OPW_COOKIE] = (intptr_t)cookie;
   return cookie;
}

static void
Untrack(KilnorProxyVM *pvm, KilnorAsyncOp *op)
{
   if (pvm == NULL) {
      return;
   }
   auto it = pvm->waiting.find((uint32_t)op->words[PROXY_OPW_COOKIE]);
   if (it != pvm->waiting.end() && it->second == op) {
      pvm->waiting.erase(it);
   }
}

/*
 * The running operation of this VM that cookie names.  An entry whose
 * operation ended elsewhere (a power operation completes through its own
 * side) is dropped; it is compared by address before it is read.
 */
static KilnorAsyncOp *
FindWaiting(KilnorProxyVM *pvm, uint32_t cookie)
{
   auto it = pvm->waiting.find(cookie);
   if (it == pvm->waiting.end()) {
      return NULL;
   }
   KilnorAsyncOp *op = it->second;
   if (!KilnorAsyncOp_IsRunning(op) || (uint32_t)op->words[PROXY_OPW_COOKIE] != cookie ||
       op->handle != pvm->rec->id) {
      pvm->waiting.erase(it);
      return NULL;
   }
   return op;
}

/* Ends every operation still waiting for a reply on this connection. */
static void
FailWaiting(KilnorProxyVM *pvm, KilnorError code)
{
   std::vector<KilnorAsyncOp *> ops;
   for (auto &kv : pvm->waiting) {
      if (KilnorAsyncOp_IsRunning(kv.second) &&
          (uint32_t)kv.second->words[PROXY_OPW_COOKIE] == kv.first &&
          kv.second->handle == pvm->rec->id) {
         ops.push_back(kv.second);
      }
   }
   pvm->waiting.clear();
   for (KilnorAsyncOp *op : ops) {
      KilnorAsyncOp_Complete(code, op);
   }
}

/* Receive loop. */

int
KilnorProxy_MessageLength(const uint8_t *prefix, uint32_t *outTotal)
{
   *outTotal = 0;
   if (KilnorMsg_CheckHeader(prefix, KILNOR_MSG_PREFIX_SIZE) != KILNOR_OK) {
      return KILNOR_PROXY_PREFIX_MALFORMED;
   }
   uint64_t total = (uint64_t)KilnorMsg_Get32(prefix, KILNOR_MSG_OFF_HEADER_LENGTH) +
                    KilnorMsg_Get32(prefix, KILNOR_MSG_OFF_BODY_LENGTH);
   if (total > KILNOR_PROXY_MAX_MESSAGE) {
      return KILNOR_PROXY_PREFIX_TOO_LONG;
   }
   *outTotal = (uint32_t)total;
   return KILNOR_PROXY_PREFIX_OK;
}

static void
Drain(AsyncSocket *socket)
{
   if (AsyncSocket_GetState(socket) != ASOCK_STATE_CLOSED) {
      AsyncSocket_Recv(socket, drainBuffer, sizeof drainBuffer, KilnorProxy_OnReceive,
                       NULL);
   }
}

/* Closes the VM's connection; what waited on it ends with code. */
static void
Disconnect(KilnorProxyVM *pvm, KilnorError code)
{
   AsyncSocket *socket = pvm->socket;
   pvm->socket = NULL;
   free(pvm->message);
   pvm->message = NULL;
   pvm->expectPrefix = FALSE;
   if (socket != NULL && AsyncSocket_GetState(socket) != ASOCK_STATE_CLOSED) {
      AsyncSocket_Close(socket);
   }
   FailWaiting(pvm, code);
}

static void
AskPrefix(KilnorProxyVM *pvm)
{
   free(pvm->message);
   pvm->message = NULL;
   pvm->messageLength = 0;
   pvm->rest = 0;
   pvm->expectPrefix = TRUE;
   if (AsyncSocket_Recv(pvm->socket, pvm->prefix, KILNOR_MSG_PREFIX_SIZE, KilnorProxy_OnReceive,
                        pvm) != ASOCKERR_SUCCESS) {
      Disconnect(pvm, KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
   }
}

KilnorError
KilnorProxy_DispatchReply(KilnorProxyVM *pvm, const uint8_t *msg, uint32_t length)
{
   KilnorAsyncOp *op = FindWaiting(pvm, KilnorMsg_Get32(msg, KILNOR_MSG_REP_OFF_COOKIE));
   if (op == NULL) {
      return KILNOR_OK;
   }
   KilnorError code = (KilnorError)KilnorMsg_Get32(msg, KILNOR_MSG_REP_OFF_ERROR);
   switch (op->type) {
   case KILNOR_VMPOWER_ON:
   case KILNOR_VMPOWER_OFF:
   case KILNOR_VMPOWER_RESET:
   case KILNOR_VMPOWER_SUSPEND: {
      /* The proxy keeps its own connection to the VM: a request to close ours means nothing. */
      Bool close = FALSE;
      KilnorVM_OnReply(pvm->rec, pvm->vm, op, msg, &close);
      break;
   }
   case KILNOR_PROXY_OPEN_VM:
      if (code == KILNOR_OK) {
         if (length < KILNOR_PROXY_OPEN_REPLY_SIZE) {
            code = KILNOR_INVALID_MESSAGE_BODY;
         } else {
            SetState(pvm->rec, pvm->vm, KilnorMsg_Get32(msg, KILNOR_PROXY_REPLY_OFF_STATE));
         }
      }
      break;
   default:
      return KILNOR_UNRECOGNIZED_COMMAND;
   }
   Untrack(pvm, op);
   KilnorAsyncOp_Complete(code, op);
   return KILNOR_OK;
}

static void
HandleMessage(KilnorProxyVM *pvm)
{
   const uint8_t *msg = pvm->message;
   uint32_t length = pvm->messageLength;
   if ((msg[KILNOR_MSG_OFF_FLAGS] & KILNOR_MSG_FLAG_REQUEST) != 0) {
      /* The proxy asks nothing of us: a request is read whole and dropped. */
      (void)KilnorMsg_CheckRequest(msg, length);
      return;
   }
   if (KilnorMsg_CheckReply(msg, length) == KILNOR_OK) {
      KilnorProxy_DispatchReply(pvm, msg, length);
   }
}

/* One step of the loop; the caller holds the VM's lock. */
static void
ReceiveStep(KilnorProxyVM *pvm, AsyncSocket *socket)
{
   if (pvm->expectPrefix) {
      uint32_t total = 0;
      switch (KilnorProxy_MessageLength(pvm->prefix, &total)) {
      case KILNOR_PROXY_PREFIX_MALFORMED:
         AskPrefix(pvm);
         return;
      case KILNOR_PROXY_PREFIX_TOO_LONG:
         Log("Kilnor: proxy message of more than %u bytes; closing the connection\n",
             KILNOR_PROXY_MAX_MESSAGE);
         Disconnect(pvm, KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
         return;
      default:
         break;
      }
      pvm->message = (uint8_t *)Util_SafeMalloc(total);
      memcpy(pvm->message, pvm->prefix, KILNOR_MSG_PREFIX_SIZE);
      pvm->messageLength = total;
      pvm->rest = total - KILNOR_MSG_PREFIX_SIZE;
      if (pvm->rest > 0) {
         pvm->expectPrefix = FALSE;
         if (AsyncSocket_Recv(socket, pvm->message + KILNOR_MSG_PREFIX_SIZE, (int)pvm->rest,
                              KilnorProxy_OnReceive, pvm) != ASOCKERR_SUCCESS) {
            Disconnect(pvm, KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
         }
         return;
      }
   }
   pvm->rest = 0;
   HandleMessage(pvm);
   if (pvm->socket == socket) {
      AskPrefix(pvm);
   }
}

void
KilnorProxy_OnReceive(void *buf, int len, AsyncSocket *socket, void *clientData)
{
   (void)len;
   KilnorProxyVM *pvm = (KilnorProxyVM *)clientData;
   if (pvm == NULL || buf == drainBuffer || pvm->rec == NULL) {
      Drain(socket);
      return;
   }
   KilnorHandleRecord *rec = pvm->rec;
   KILNOR_LOCK(rec);
   if (pvm->socket == socket) {
      ReceiveStep(pvm, socket);
   } else {
      Drain(socket);
   }
   /* A completion may have dropped the last reference: pvm is not used past here. */
   KILNOR_UNLOCK(rec);
}

static void
OnVMSocketError(int error, AsyncSocket *socket, void *clientData)
{
   (void)error;
   KilnorProxyVM *pvm = (KilnorProxyVM *)clientData;
   if (pvm == NULL || pvm->rec == NULL || pvm->socket != socket) {
      if (AsyncSocket_GetState(socket) != ASOCK_STATE_CLOSED) {
         AsyncSocket_Close(socket);
      }
      return;
   }
   KilnorHandleRecord *rec = pvm->rec;
   KILNOR_LOCK(rec);
   Disconnect(pvm, KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
   KILNOR_UNLOCK(rec);
}

/* Proxy VM state. */

static KilnorProxyVM *
NewProxyVM(KilnorHandleRecord *rec, KilnorVM *vm)
{
   KilnorProxyVM *pvm = new KilnorVMProxy();
   pvm->vm = vm;
   pvm->rec = rec;
   pvm->owner.record = rec;
   pvm->nextCookie = 1;
   vm->proxy = pvm;
   vm->proxyOps = &proxyOps;
   rec->typeOps = &proxyVMOps;
   return pvm;
}

/* Starts the receive loop on a connected socket. */
static Bool
StartReceiving(KilnorProxyVM *pvm, AsyncSocket *socket)
{
   pvm->socket = socket;
   AsyncSocket_SetErrorFn(socket, OnVMSocketError, pvm);
   AskPrefix(pvm);
   return pvm->socket != NULL;
}

void
KilnorProxy_FreeVM(KilnorVM *vm)
{
   KilnorProxyVM *pvm = vm != NULL ? vm->proxy : NULL;
   if (pvm == NULL) {
      return;
   }
   vm->proxy = NULL;
   vm->proxyOps = NULL;
   /* Every operation held a reference on the VM, so none waits any more. */
   pvm->owner.flags |= KILNOR_ASYNCOWNER_FREEING;
   pvm->waiting.clear();
   if (pvm->socket != NULL && AsyncSocket_GetState(pvm->socket) != ASOCK_STATE_CLOSED) {
      AsyncSocket_Close(pvm->socket);
   }
   pvm->socket = NULL;
   pvm->vm = NULL;
   pvm->rec = NULL;
   free(pvm->message);
   free(pvm->objectFilePath);
   free(pvm->configPath);
   KilnorHandle host = pvm->hostHandle;
   delete pvm;
   KILNOR_RELEASE(host);
}

KilnorError
KilnorProxy_AttachVM(KilnorHandle handle, int fd)
{
   KilnorProxy_Setup();
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL || vm == NULL || rec->objectFile != NULL || vm->proxy != NULL) {
      close(fd);
      return KILNOR_INVALID_ARG;
   }
   AsyncSocketPollParams params = {PROXY_POLL_CLASSES, 0, NULL};
   AsyncSocket *socket = AsyncSocket_AttachToFd(fd, &params, NULL);
   if (socket == NULL) {
      close(fd);
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   KILNOR_LOCK(rec);
   KilnorProxyVM *pvm = NewProxyVM(rec, vm);
   Bool ok = StartReceiving(pvm, socket);
   KILNOR_UNLOCK(rec);
   return ok ? KILNOR_OK : KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
}

Bool
KilnorProxy_IsConnected(KilnorHandle handle)
{
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL || vm == NULL) {
      return FALSE;
   }
   KilnorRecordLock lock(rec);
   return vm->proxy != NULL && vm->proxy->socket != NULL;
}

/* Proxy host. */

void
KilnorProxy_FreeHost(void *object)
{
   ProxyHostRecord *h = (ProxyHostRecord *)object;
   if (h == NULL) {
      return;
   }
   if (h->proxy.socket != NULL && AsyncSocket_GetState(h->proxy.socket) != ASOCK_STATE_CLOSED) {
      AsyncSocket_Close(h->proxy.socket);
   }
   if (h->proxy.connectJob != 0) {
      KILNOR_RELEASE(h->proxy.connectJob);
   }
   free(h->proxy.hostName);
   delete h;
}

/* Reports the connect once: the host handle on success; the creation reference goes either way. */
static void
ReportConnect(ProxyHostRecord *h, KilnorError code)
{
   KilnorHandle job = h->proxy.connectJob;
   h->proxy.connectJob = 0;
   if (job != 0) {
      if (code == KILNOR_OK) {
         KilnorJob_FinishWithHandle(job, h->id, KILNOR_OK, KILNOR_PROPERTY_JOB_PROXY_HOST, h->id);
      } else {
         KilnorJob_Finish(job, 0, code);
      }
      KILNOR_RELEASE(job);
   }
   KILNOR_RELEASE(h->id);
}

static void
OnHostConnected(AsyncSocket *socket, void *clientData)
{
   ProxyHostRecord *h = (ProxyHostRecord *)clientData;
   KilnorHandleRecord *rec = h->proxy.host;
   KILNOR_LOCK(rec);
   if (h->proxy.socket == socket && h->proxy.connectJob != 0) {
      ReportConnect(h, KILNOR_OK);
   }
   KILNOR_UNLOCK(rec);
}

static void
OnHostSocketError(int error, AsyncSocket *socket, void *clientData)
{
   (void)error;
   ProxyHostRecord *h = (ProxyHostRecord *)clientData;
   KilnorHandleRecord *rec = h->proxy.host;
   KILNOR_LOCK(rec);
   if (h->proxy.socket == socket) {
      h->proxy.socket = NULL;
   }
   if (AsyncSocket_GetState(socket) != ASOCK_STATE_CLOSED) {
      AsyncSocket_Close(socket);
   }
   /* Still connecting: the connect failed.  Nothing is ever sent on a connected host. */
   if (h->proxy.connectJob != 0) {
      ReportConnect(h, KILNOR_ERROR_CANNOT_CONNECT_TO_HOST);
   }
   KILNOR_UNLOCK(rec);
}

static int
HostConnectRun(KilnorAsyncOp *op)
{
   KilnorHandleRecord *rec = op->owner->record;
   ProxyHostRecord *h = (ProxyHostRecord *)rec->object;
   AsyncSocketPollParams params = {PROXY_POLL_CLASSES, 0, NULL};
   AsyncSocket *socket = AsyncSocket_Connect(h->proxy.hostName, h->proxy.port, OnHostConnected,
                                             h, &params, NULL);
   if (socket == NULL) {
      ReportConnect(h, KILNOR_ERROR_CANNOT_CONNECT_TO_HOST);
   } else {
      h->proxy.socket = socket;
      AsyncSocket_SetErrorFn(socket, OnHostSocketError, h);
   }
   KilnorAsyncOp_Complete(KILNOR_OK, op);
   return 0;
}

static void
NoCompletion(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   (void)code;
   (void)op;
   (void)job;
}

KilnorError
Kilnor_ConnectRemoteProxy(const char *hostName, uint16_t port, KilnorHandle job)
{
   KilnorProxy_Setup();
   if (hostName == NULL) {
      if (job != 0) {
         KilnorJob_Finish(job, 0, KILNOR_INVALID_ARG);
      }
      return KILNOR_INVALID_ARG;
   }
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorHandle handle = 0;
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_HOST, NULL, NULL, &handle);
   if (rec == NULL) {
      if (job != 0) {
         KilnorJob_Finish(job, 0, KILNOR_TOO_MANY_HANDLES);
      }
      return KILNOR_TOO_MANY_HANDLES;
   }
   ProxyHostRecord *h = new ProxyHostRecord();
   h->id = rec->id;
   h->proxy.host = rec;
   h->proxy.hostName = Util_SafeStrdup(hostName);
   h->proxy.port = port;
   h->proxy.connectJob = job;
   if (job != 0) {
      KILNOR_ADDREF(job);
   }
   h->owner.record = rec;
   KILNOR_LOCK(rec);
   rec->typeOps = &proxyHostOps;
   rec->object = h;
   KILNOR_UNLOCK(rec);
   /* The connect runs on the poll loop, where every later callback of its socket runs. */
   KilnorAsyncOp *op =
      KilnorAsyncOp_Create(KILNOR_ASYNCOP_INTERNAL, HostConnectRun, NoCompletion, &h->owner, 0);
   if (op == NULL) {
      KILNOR_LOCK(rec);
      ReportConnect(h, KILNOR_OUT_OF_MEMORY);
      KILNOR_UNLOCK(rec);
      return KILNOR_OUT_OF_MEMORY;
   }
   KilnorAsyncOp_Start(op);
   return KILNOR_OK;
}

/* Opening a VM through the proxy. */

static void
OnVMConnected(AsyncSocket *socket, void *clientData)
{
   KilnorProxyVM *pvm = (KilnorProxyVM *)clientData;
   KilnorHandleRecord *rec = pvm->rec;
   if (rec == NULL) {
      return;
   }
   KILNOR_LOCK(rec);
   if (pvm->socket == socket && StartReceiving(pvm, socket)) {
      const char *objectPath = pvm->objectFilePath != NULL ? pvm->objectFilePath : "";
      const char *configPath = pvm->configPath != NULL ? pvm->configPath : "";
      size_t objectLen = strlen(objectPath);
      size_t configLen = strlen(configPath);
      uint32_t total = (uint32_t)(KILNOR_PROXY_OPEN_FIXED_SIZE + objectLen + configLen);
      uint8_t *request = KilnorMsg_NewRequest(total, KILNOR_PROXY_OPEN_VM, pvm->openCookie, 0);
      KilnorMsg_Put32(request, KILNOR_PROXY_OPEN_OFF_OPTIONS, pvm->vm->openOptions);
      /* The buffer is zero-filled: each path is followed by its NUL. */
      memcpy(request + KILNOR_PROXY_OPEN_OFF_PATHS, objectPath, objectLen);
      memcpy(request + KILNOR_PROXY_OPEN_OFF_PATHS + objectLen + 1, configPath, configLen);
      free(pvm->objectFilePath);
      free(pvm->configPath);
      pvm->objectFilePath = NULL;
      pvm->configPath = NULL;
      if (AsyncSocket_Send(socket, request, (int)total, FreeSent, NULL) != ASOCKERR_SUCCESS) {
         free(request);
         Disconnect(pvm, KILNOR_ERROR_CANNOT_CONNECT_TO_VM);
      }
   }
   KILNOR_UNLOCK(rec);
}

static int
OpenRun(KilnorAsyncOp *op)
{
   KilnorProxyVM *pvm = ProxyOf(op);
   if (pvm == NULL || pvm->hostProxy == NULL) {
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
      return 0;
   }
   pvm->openCookie = KilnorProxy_TrackOperation(op);
   AsyncSocketPollParams params = {PROXY_POLL_CLASSES, 0, NULL};
   AsyncSocket *socket = AsyncSocket_Connect(pvm->hostProxy->hostName, pvm->hostProxy->port,
                                             OnVMConnected, pvm, &params, NULL);
   if (socket == NULL) {
      Untrack(pvm, op);
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
      return 0;
   }
   pvm->socket = socket;
   AsyncSocket_SetErrorFn(socket, OnVMSocketError, pvm);
   return 0;
}

static void
OpenDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   Untrack(ProxyOf(op), op);
   if (job == 0) {
      return;
   }
   if (code == KILNOR_OK) {
      KilnorJob_FinishWithHandle(job, op->handle, KILNOR_OK, KILNOR_PROPERTY_JOB_RESULT_HANDLE,
                                 op->handle);
   } else if (op->text != NULL) {
      KilnorJob_FinishWithString(job, 0, code, KILNOR_PROPERTY_JOB_ERROR_TEXT, op->text);
   } else {
      KilnorJob_Finish(job, 0, code);
   }
}

KilnorError
KilnorProxy_OpenVM(KilnorHandleRecord *hostRecord, const char *objectFilePath,
                   const char *configPath, uint32_t options, KilnorHandle job)
{
   KilnorProxy_Setup();
   ProxyHostRecord *h = hostRecord != NULL && hostRecord->typeOps == &proxyHostOps
                           ? (ProxyHostRecord *)hostRecord->object
                           : NULL;
   size_t pathBytes = (objectFilePath != NULL ? strlen(objectFilePath) : 0) +
                      (configPath != NULL ? strlen(configPath) : 0);
   if (h == NULL || pathBytes > KILNOR_PROXY_MAX_MESSAGE - KILNOR_PROXY_OPEN_FIXED_SIZE) {
      if (job != 0) {
         KilnorJob_Finish(job, 0, KILNOR_INVALID_ARG);
      }
      return KILNOR_INVALID_ARG;
   }
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorHandle handle = 0;
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorVM_New(NULL, NULL, &handle, &vm);
   if (rec == NULL) {
      if (job != 0) {
         KilnorJob_Finish(job, 0, KILNOR_TOO_MANY_HANDLES);
      }
      return KILNOR_TOO_MANY_HANDLES;
   }
   KILNOR_LOCK(rec);
   vm->openOptions = options;
   KilnorProxyVM *pvm = NewProxyVM(rec, vm);
   pvm->hostProxy = &h->proxy;
   pvm->hostHandle = h->id;
   KILNOR_ADDREF(h->id);
   pvm->objectFilePath = objectFilePath != NULL ? Util_SafeStrdup(objectFilePath) : NULL;
   pvm->configPath = configPath != NULL ? Util_SafeStrdup(configPath) : NULL;
   KilnorAsyncOp *op = KilnorAsyncOp_Create(KILNOR_PROXY_OPEN_VM, OpenRun, OpenDone, &pvm->owner,
                                            job);
   KilnorError err = KILNOR_OK;
   if (op == NULL) {
      err = KILNOR_OUT_OF_MEMORY;
      if (job != 0) {
         KilnorJob_Finish(job, 0, err);
      }
   } else {
      KilnorAsyncOp_Start(op);
   }
   KILNOR_UNLOCK(rec);
   /* The operation holds the VM from here on. */
   KILNOR_RELEASE(handle);
   return err;
}

static KilnorError
ProxyOpenHook(KilnorHandleRecord *host, const char *objectFilePath, const char *configPath,
              uint32_t options, KilnorHandle job, Bool *outHandled)
{
   *outHandled = host != NULL && host->typeOps == &proxyHostOps;
   if (!*outHandled) {
      return KILNOR_OK;
   }
   return KilnorProxy_OpenVM(host, objectFilePath, configPath, options, job);
}

/* Power operations through the proxy. */

KilnorError
KilnorProxy_SendPowerOp(KilnorAsyncOp *op)
{
   KilnorHandleRecord *rec = op->owner != NULL ? op->owner->record : NULL;
   KilnorProxyVM *pvm = ProxyOf(op);
   if (pvm == NULL || pvm->socket == NULL || op->type < KILNOR_VMPOWER_ON ||
       op->type > KILNOR_VMPOWER_SUSPEND) {
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   KilnorHandle_FireEvent(rec, KILNOR_EVENT_VM_STATE_CHANGED, 0);
   uint32_t cookie = KilnorProxy_TrackOperation(op);
   uint8_t *request =
      KilnorMsg_NewRequest(KILNOR_VMPOWER_REQUEST_SIZE, (uint32_t)op->type, cookie, 0);
   KilnorMsg_Put32(request, KILNOR_MSG_REQUEST_HEADER_SIZE,
                   (uint32_t)op->words[PROXY_OPW_OPTIONS]);
   if (AsyncSocket_Send(pvm->socket, request, KILNOR_VMPOWER_REQUEST_SIZE, FreeSent, NULL) !=
       ASOCKERR_SUCCESS) {
      free(request);
      Untrack(pvm, op);
      KilnorAsyncOp_Complete(KILNOR_ERROR_CANNOT_CONNECT_TO_VM, op);
      return KILNOR_ERROR_CANNOT_CONNECT_TO_VM;
   }
   return KILNOR_OK;
}

static int
PowerOnRun(KilnorAsyncOp *op)
{
   KilnorProxy_SendPowerOp(op);
   return 0;
}

/* The power-on's end: the pending bit goes whatever the result, then the job hears of it. */
static void
PowerOnDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   KilnorProxyVM *pvm = ProxyOf(op);
   Untrack(pvm, op);
   KilnorHandleRecord *rec = op->owner->record;
   KilnorVM *vm = VMOf(rec);
   if (vm != NULL) {
      SetState(rec, vm, vm->state & ~(uint32_t)KILNOR_VMSTATE_POWERING_ON);
   }
   KilnorVM_ReportOp(code, op, job);
}

KilnorError
KilnorProxy_PowerOnVM(KilnorHandle handle, KilnorHandleRecord *record, uint32_t options,
                      int32_t extra, int mode, int32_t modeArgument, KilnorHandle job)
{
   (void)mode;
   (void)modeArgument;
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorVM *vm = VMOf(record);
   if (vm == NULL || record->id != handle) {
      if (job != 0) {
         KilnorJob_Finish(job, handle, KILNOR_INVALID_ARG);
      }
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(record);
   KilnorProxyVM *pvm = vm->proxy;
   KilnorAsyncOp *op =
      pvm != NULL ? KilnorAsyncOp_Create(KILNOR_VMPOWER_ON, PowerOnRun, PowerOnDone,
                                         &pvm->owner, job)
                  : NULL;
   if (op == NULL) {
      KilnorError err = pvm == NULL ? KILNOR_INVALID_ARG : KILNOR_OUT_OF_MEMORY;
      if (job != 0) {
         KilnorJob_Finish(job, handle, err);
      }
      return err;
   }
   op->words[PROXY_OPW_OPTIONS] = (intptr_t)options;
   /* Kept with the operation, not sent: the request carries only the options. */
   op->words[PROXY_OPW_EXTRA] = extra;
   vm->powerOnOptions = options;
   SetState(record, vm, vm->state | KILNOR_VMSTATE_POWERING_ON);
   KilnorAsyncOps_CancelForHandle(handle, op);
   KilnorAsyncOp_Start(op);
   return KILNOR_OK;
}

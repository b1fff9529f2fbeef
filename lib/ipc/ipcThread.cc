/*
 * IPC state and peers: the per-process state, the fixed pool of thread
 * records, the packed table of peers, their life from declaration through
 * vanishing and disposal, and the thread-handle stack that turns pointers
 * held across handler calls and nested loops into NULL when the record is
 * freed under them.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>

#include "ipc/ipcInt.h"
#include "misc/commonState.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "thread/vthread.h"
#include "user/log.h"

/* Process-wide: IDs stay unique across IPC_Reset. */
static int32_t nextThreadID = 1;

IPCState *IPCGetStateOrNull(void)
{
   CommonState *cs = CommonState_Get();
   return cs != NULL ? (IPCState *)cs->ipc : NULL;
}

IPCState *IPCState_(void)
{
   IPCState *st = IPCGetStateOrNull();
   ASSERT(st != NULL);
   return st;
}

IPCState *IPC_GetState(void)
{
   return IPCGetStateOrNull();
}

Bool IPCThreadCheck(const IPCThread *thread)
{
   IPCState *st = IPCGetStateOrNull();
   if (st != NULL && thread != NULL) {
      const char *base = (const char *)st->pool;
      const char *p = (const char *)thread;
      if (p >= base && p < base + sizeof st->pool &&
          (size_t)(p - base) % sizeof(IPCThread) == 0 && thread->inUse) {
         return TRUE;
      }
   }
   Warning("ThreadCheck failed!\n");
   if (thread != NULL && st != NULL) {
      const char *base = (const char *)st->pool;
      const char *p = (const char *)thread;
      if (p >= base && p < base + sizeof st->pool) {
         Warning("  thread = {threadName=%s, id=%d, vanished=%s, disposed=%s, inUse=%s}\n",
                 thread->threadName != NULL ? thread->threadName : "(null)", thread->id,
                 thread->vanished ? "TRUE" : "FALSE", thread->disposed ? "TRUE" : "FALSE",
                 thread->inUse ? "TRUE" : "FALSE");
      }
      Warning("  offset = %d\n  pool size = %d\n", (int)(p - base), (int)sizeof(IPCThread));
   } else {
      Warning("  thread = NULL\n");
   }
   Util_Backtrace(0);
   return FALSE;
}

#define CHECK_THREAD(t) ASSERT(IPCThreadCheck(t))

void IPC_InitInitParams(IPCInitParams *params, IPCMessageFreeList *msgFreeList,
                        Bool onlyExplicitThread)
{
   params->msgFreeList = msgFreeList;
   params->onlyExplicitThread = onlyExplicitThread;
}

void IPC_InitParams(IPCThreadParams *params, const char *name, IPCModule ipcModule,
                    uint32_t ipcRoleSet, Bool client)
{
   params->name = name;
   params->ipcModule = ipcModule;
   params->ipcRoleSet = ipcRoleSet;
   params->client = client;
}

Bool IPC_Init(void *ipcClientData)
{
   IPCInitParams *params = (IPCInitParams *)ipcClientData;
   CommonState *cs = CommonState_Get();
   ASSERT(cs != NULL);
   if (cs->ipc == NULL) {
      cs->ipc = Util_SafeCalloc(1, sizeof(IPCState));
   }
   IPCState *st = (IPCState *)cs->ipc;
   ASSERT(!st->initialized);
   ASSERT(st->msgFreeList == NULL);

   RYXfer_CreateState();
   if (params != NULL && params->msgFreeList != NULL) {
      st->msgFreeList = params->msgFreeList;
      st->ownsMsgFreeList = FALSE;
   } else {
      st->msgFreeList = (IPCMessageFreeList *)Util_SafeCalloc(1, sizeof(IPCMessageFreeList));
      st->ownsMsgFreeList = TRUE;
   }
   /*
    * A peer that closes its end while we write must cost an error on that
    * connection, not the process: leave a handler the program set alone.
    */
   struct sigaction old;
   if (sigaction(SIGPIPE, NULL, &old) == 0 && old.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
   }
   st->onlyExplicitThread = params != NULL ? params->onlyExplicitThread : FALSE;
   st->callerPermissions = 7;
#ifndef QARSEN_WEB
   st->versionNegotiationTimeout = 15000000;
#endif
   st->initialized = TRUE;
   return TRUE;
}

Bool IPC_Initialized(void)
{
   IPCState *st = IPCGetStateOrNull();
   return st != NULL && st->initialized;
}

void IPC_RemoteInit(IPCThreadParams *params)
{
   if (IPC_DeclareThread(params, NULL) == NULL) {
      PANIC();
   }
   if (!RYXfer_IDLInit()) {
      PANIC();
   }
   IPC_RegisterCoreHandlers();
}

/* Messages may outlive the free list during tear-down. */
static void ReleaseMessage(IPCMessage *msg)
{
   IPCState *st = IPCGetStateOrNull();
   if (st == NULL || st->msgFreeList == NULL) {
      free(msg);
      return;
   }
   IPCFreeAnyMessage(msg);
}

static void ReleaseWriteQueue(IPCThread *thread)
{
   IPCMessage *m = thread->whead;
   while (m != NULL) {
      IPCMessage *next = m->next;
      ReleaseMessage(m);
      m = next;
   }
   thread->whead = thread->wtail = NULL;
   thread->numBufferedPackets = 0;
   thread->numBufferedBytes = 0;
}

static IPCThread *ThreadAllocate(void)
{
   IPCState *st = IPCState_();
   for (int i = 0; i < IPC_THREAD_POOL_SIZE; i++) {
      IPCThread *t = &st->pool[i];
      if (!t->inUse) {
         uint32_t generation = t->generation;
         memset(t, 0, sizeof *t);
         t->generation = generation;
         t->inUse = TRUE;
         return t;
      }
   }
   Warning("Not enough IPCThread objects in the pool.\n");
   return NULL;
}

static void ThreadFree(IPCThread *thread)
{
   IPCState *st = IPCState_();

   IPC_DestroyConnection(thread->connection);
   thread->connection = NULL;
   /* Active requests belong to the frames handling them; only detach them. */
   for (IPCMessage *m = thread->activeMsgs; m != NULL; m = m->next) {
      m->thread = NULL;
   }
   if (thread->rbuf != NULL) {
      ReleaseMessage(thread->rbuf);
   }
   ReleaseWriteQueue(thread);
   RYXferDropThreadMessages(thread);
   free(thread->threadName);
   free(thread->threadIFName);

   uint32_t generation = thread->generation;
   memset(thread, 0, sizeof *thread);
   thread->generation = generation + 1;

   for (int i = 0; i < st->numThreadHandles; i++) {
      if (*st->threadHandles[i] == thread) {
         *st->threadHandles[i] = NULL;
      }
   }
   if (st->myThread == thread) {
      Log("%s:%d destroying myThread -- bug 5775?\n", __FILE__, __LINE__);
      Util_Backtrace(5775);
      st->myThread = NULL;
   }
}

static Bool RegisterThread(IPCThread *thread)
{
   IPCState *st = IPCState_();
   if (st->numThreads > IPC_MAX_PEERS) {
      return FALSE;
   }
   thread->id = thread->logicalID = nextThreadID++;
   thread->priority = RYXfer_ModulePriority(thread->threadName);

   if (thread->connection == NULL) {
      ASSERT(st->myThread == NULL);
      ASSERT(!thread->client);
      st->myThread = thread;
   } else {
      ASSERT(st->myThread != NULL);
      ASSERT(st->numThreads >= 1);
      st->threads[st->numThreads - 1] = thread;
      int fd = thread->connection->transport->selectable(thread->connection);
      int flags = fcntl(fd, F_GETFL);
      if (flags < 0) {
         int e = errno;
         Log("Bug 5646: fd=%d retval=%d errno=%d (%s)\n", fd, flags, e, strerror(e));
         Util_Backtrace(5646);
         PANIC();
      }
      if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
         PANIC();
      }
   }
   st->numThreads++;
   st->stickyRoleSet |= thread->ipcRoleSet;
   return TRUE;
}

static void UnregisterThread(IPCThread *thread)
{
   IPCState *st = IPCState_();
   if (st->myThread == thread) {
      st->myThread = NULL;
      st->numThreads--;
      return;
   }
   for (int i = 0; i < st->numThreads - 1; i++) {
      if (st->threads[i] == thread) {
         memmove(&st->threads[i], &st->threads[i + 1],
                 (size_t)(st->numThreads - 2 - i) * sizeof st->threads[0]);
         st->threads[st->numThreads - 2] = NULL;
         st->numThreads--;
         return;
      }
   }
}

IPCThread *IPC_DeclareThread(IPCThreadParams *params, IPCConnection *connection)
{
   IPCThread *t = ThreadAllocate();
   if (t == NULL) {
      Warning("IPC_DeclareThread failed (null) (was bug 5615)\n");
      return NULL;
   }
   t->threadName = Util_SafeStrdup(params->name != NULL ? params->name : "");
   t->ipcModule = params->ipcModule;
   t->ipcRoleSet = params->ipcRoleSet;
   t->client = params->client;
   t->connection = connection;
   t->permissions = 0;
   t->disconnectCallback = IPCDefaultDisconnectHandler;
   t->canDispose = IPCDefaultCanDisposeHandler;
   t->threadIFName = Util_SafeStrdup("trusted");
   if (!t->client || (connection != NULL && connection->trusted)) {
      t->threadMap = &ryxferMsgTypeTable[0];
   }
   if (!RegisterThread(t)) {
#ifdef QARSEN_WEB
      Log("NOT_TESTED (warning) %s:%d\n", __FILE__, __LINE__);
#else
      Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
#endif
      t->connection = NULL;
      ThreadFree(t);
      return NULL;
   }
   return t;
}

void IPC_DestroyThread(IPCThread *thread)
{
   CHECK_THREAD(thread);
   UnregisterThread(thread);
   ThreadFree(thread);
}

void IPCDisconnect(IPCThread *thread)
{
   ASSERT_BUG(5598, IPCThreadCheck(thread));
   ASSERT_BUG(5874, !thread->vanished);
   IPCState *st = IPCState_();

   thread->vanished = TRUE;
   st->numLastRXThreads++;
   if (thread->connection != NULL) {
      thread->connection->transport->disconnect(thread);
   }
   Log("%s IPC closed the connection with thread %s (%p)\n", IPC_GetCurrentThreadName(),
       thread->threadName, (void *)thread);
   if (thread->rbuf != NULL) {
      ReleaseMessage(thread->rbuf);
      thread->rbuf = NULL;
   }
   ReleaseWriteQueue(thread);
   RYXferScheduleDrain();
   thread->disconnectCallback(thread, thread->disconnectData, !thread->departing);
}

void IPC_Disconnect(IPCThread *thread)
{
   CHECK_THREAD(thread);
   thread->departing = TRUE;
   IPCDisconnect(thread);
}

void IPCDefaultDisconnectHandler(IPCThread *thread, void *data, Bool unexpected)
{
   (void)data;
   if (!unexpected) {
      Log("%s IPC The \"%s\" thread exited cleanly.\n", IPC_GetCurrentThreadName(),
          thread->threadName);
      return;
   }
   Log("%s IPC Exiting because the \"%s\" thread is unexpectedly gone.\n",
       IPC_GetCurrentThreadName(), thread->threadName);
   IPC_EmergencyDisconnectAll(thread);
#ifdef QARSEN_WEB
   VThread_ExitThread(1);
#else
   VThread_ExitThread(FALSE);
#endif
}

void IPCDefaultCanDisposeHandler(IPCThread *thread, void *data)
{
   (void)data;
   IPC_DestroyThread(thread);
}

void IPC_SetDisconnectHandler(IPCThread *thread, IPCDisconnectHandler disconnectHandler,
                              void *disconnectData)
{
   CHECK_THREAD(thread);
   if (disconnectHandler == NULL) {
      ASSERT(disconnectData == NULL);
      disconnectHandler = IPCDefaultDisconnectHandler;
   }
   thread->disconnectCallback = disconnectHandler;
   thread->disconnectData = disconnectData;
}

void IPC_GetDisconnectHandler(IPCThread *thread, IPCDisconnectHandler *disconnectHandler,
                              void **disconnectData)
{
   CHECK_THREAD(thread);
   *disconnectHandler = thread->disconnectCallback;
   *disconnectData = thread->disconnectData;
}

void IPC_SetCanDisposeHandler(IPCThread *thread, IPCCanDisposeHandler canDispose,
                              void *canDisposeData)
{
   CHECK_THREAD(thread);
   if (canDispose == NULL) {
      ASSERT(canDisposeData == NULL);
      canDispose = IPCDefaultCanDisposeHandler;
   }
   thread->canDispose = canDispose;
   thread->canDisposeData = canDisposeData;
}

void IPC_GetCanDisposeHandler(IPCThread *thread, IPCCanDisposeHandler *canDispose,
                              void **canDisposeData)
{
   CHECK_THREAD(thread);
   *canDispose = thread->canDispose;
   *canDisposeData = thread->canDisposeData;
}

void IPC_LastRX(IPCThread *callerThread)
{
   CHECK_THREAD(callerThread);
   ASSERT(callerThread->usage == 0);
   ASSERT(!callerThread->disposed);
   IPCState *st = IPCState_();
   callerThread->disposed = TRUE;
   ASSERT(st->numLastRXThreads > 0);
   st->numLastRXThreads--;
   ASSERT(callerThread->canDispose != NULL);
   IPCCanDisposeHandler canDispose = callerThread->canDispose;
   IPCThread *handle = callerThread;
   IPCPushThreadHandle(&handle);
   canDispose(handle, callerThread->canDisposeData);
   IPCPopThreadHandle(&handle);
   if (handle != NULL) {
      Warning("%s:%d Thread %s not deallocated canDisp=%p\n", __FILE__, __LINE__,
              handle->threadName, (void *)canDispose);
   }
}

void IPC_Exit(void)
{
   IPCState *st = IPCGetStateOrNull();
   if (st == NULL || !st->initialized) {
      return;
   }
   Log("IPC_exit: disconnecting all threads\n");
   for (int i = 0; i < st->numThreads - 1;) {
      IPCThread *t = st->threads[i];
      if (t != NULL && !t->vanished) {
         t->departing = TRUE;
         t->disconnectCallback = IPCDefaultDisconnectHandler;
         t->disconnectData = NULL;
         IPCDisconnect(t);
      }
      if (i < st->numThreads - 1 && st->threads[i] == t) {
         i++;
      }
   }
   /* The records stay in the pool until IPC_Destroy. */
   st->myThread = NULL;
   st->initialized = FALSE;
   st->stickyRoleSet = 0;
}

void IPC_Destroy(void)
{
   IPCState *st = IPCGetStateOrNull();
   if (st == NULL) {
      return;
   }
   for (int i = st->numThreads - 2; i >= 0; i--) {
      IPCThread *t = st->threads[i];
      if (t == NULL) {
         continue;
      }
      if (!t->vanished) {
         t->departing = TRUE;
         t->disconnectCallback = IPCDefaultDisconnectHandler;
         t->disconnectData = NULL;
         IPCDisconnect(t);
      }
      if (i < st->numThreads - 1 && st->threads[i] == t) {
         IPC_DestroyThread(t);
      }
   }
   memset(st->threads, 0, sizeof st->threads);
   if (st->myThread != NULL) {
      IPCThread *me = st->myThread;
      UnregisterThread(me);
      ThreadFree(me);
   }
   /* Records left over (e.g. myThread after IPC_Exit) go too. */
   for (int i = 0; i < IPC_THREAD_POOL_SIZE; i++) {
      if (st->pool[i].inUse) {
         ThreadFree(&st->pool[i]);
      }
   }
   st->numThreads = 0;
   st->myThread = NULL;
   st->numLastRXThreads = 0;
}

void IPC_CleanUp(void)
{
   CommonState *cs = CommonState_Get();
   if (cs == NULL || cs->ipc == NULL) {
      return;
   }
   IPC_Exit();
   RYXfer_Exit();
   IPC_Destroy();
   IPC_DestroyFreeList();
   free(cs->ipc);
   cs->ipc = NULL;
}

void IPC_EmergencyDisconnectAll(IPCThread *excludeThisThread)
{
   IPCState *st = IPCGetStateOrNull();
   if (st == NULL || !st->initialized) {
      return;
   }
   for (int i = 0; i < st->numThreads - 1;) {
      IPCThread *t = st->threads[i];
      if (t != NULL && t != excludeThisThread && !t->vanished) {
         t->vanished = TRUE;
         if (t->connection != NULL) {
            t->connection->transport->disconnect(t);
         }
         UnregisterThread(t);
         continue;
      }
      i++;
   }
   st->myThread = NULL;
   st->initialized = FALSE;
}

void IPC_ThreadFarewell(IPCThread *exiter)
{
   CHECK_THREAD(exiter);
   if (exiter->departing) {
      Warning("Thread %s (%p) has already said goodbye.\n", exiter->threadName,
              (void *)exiter);
   }
   exiter->departing = TRUE;
}

void IPC_Farewell(void)
{
   IPC_ThreadFarewell(IPC_CallerThread());
}

void IPC_SetThreadTimeout(IPCThread *thread, int64_t timeout)
{
   CHECK_THREAD(thread);
   thread->callTimeout = timeout;
}

void IPC_SetThreadPermissions(IPCThread *thread, uint32_t p)
{
   CHECK_THREAD(thread);
   thread->permissions = p;
}

uint32_t IPC_GetThreadPermissions(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return thread->permissions;
}

uint32_t IPC_GetCallerPermissions(void)
{
   return IPCState_()->callerPermissions;
}

void IPC_SetYieldAfterMessageWrite(IPCThread *thread, Bool yieldAfterMessageWrite)
{
   CHECK_THREAD(thread);
   thread->yieldAfterMessageWrite = yieldAfterMessageWrite;
}

void IPC_SetMaxWriteBuffer(uint32_t maxBufferedPackets, uint32_t maxBufferedBytes)
{
   IPCState *st = IPCState_();
   st->maxBufferedPackets = maxBufferedPackets;
   st->maxBufferedBytes = maxBufferedBytes;
}

void IPC_GetThreadBuffered(IPCThread *thread, uint32_t *numBufferedPackets,
                           uint32_t *numBufferedBytes)
{
   CHECK_THREAD(thread);
   *numBufferedPackets = thread->numBufferedPackets;
   *numBufferedBytes = thread->numBufferedBytes;
}

int32_t IPC_ThreadIncrementUsage(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return ++thread->usage;
}

int32_t IPC_ThreadDecrementUsage(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return --thread->usage;
}

#ifndef QARSEN_WEB
void IPC_SetVersionNegotiationTimeout(int64_t timeout)
{
   IPCState_()->versionNegotiationTimeout = timeout;
}

int64_t IPC_GetVersionNegotiationTimeout(void)
{
   return IPCState_()->versionNegotiationTimeout;
}
#endif

void IPC_OneAtATime(Bool start)
{
   IPCState *st = IPCState_();
   if (start) {
      st->oneAtATime++;
   } else {
      ASSERT(st->oneAtATime > 0);
      st->oneAtATime--;
   }
}

void IPCPushThreadHandle(IPCThread **handle)
{
   IPCState *st = IPCState_();
   ASSERT(st->numThreadHandles < IPC_MAX_THREAD_HANDLES);
   st->threadHandles[st->numThreadHandles++] = handle;
}

void IPCPopThreadHandle(IPCThread **handle)
{
   IPCState *st = IPCState_();
   ASSERT(st->numThreadHandles > 0);
   ASSERT(st->threadHandles[st->numThreadHandles - 1] == handle);
   st->numThreadHandles--;
}

/* Calls f on myThread, then on each peer, until f answers TRUE. */
template <typename F>
static IPCThread *ScanThreads(F f)
{
   IPCState *st = IPCGetStateOrNull();
   if (st == NULL) {
      return NULL;
   }
   if (st->myThread != NULL && f(st->myThread)) {
      return st->myThread;
   }
   for (int i = 0; i < st->numThreads - 1; i++) {
      IPCThread *t = st->threads[i];
      ASSERT(t != NULL);
      if (f(t)) {
         return t;
      }
   }
   return NULL;
}

IPCThread *IPC_FindThreadByID(int32_t id)
{
   return ScanThreads([id](IPCThread *t) { return t->id == id; });
}

IPCThread *IPC_FindThreadByName(const char *name)
{
   return ScanThreads([name](IPCThread *t) { return strcmp(t->threadName, name) == 0; });
}

IPCThread *IPC_FindThreadByModule(IPCModule ipcModule)
{
   return ScanThreads([ipcModule](IPCThread *t) {
      return (t->ipcModule & ipcModule) == ipcModule;
   });
}

int IPC_CountThreadsByModule(IPCModule ipcModule)
{
   int n = 0;
   ScanThreads([&n, ipcModule](IPCThread *t) {
      if ((t->ipcModule & ipcModule) == ipcModule) {
         n++;
      }
      return false;
   });
   return n;
}

int IPC_CountThreadByRole(uint32_t roleSet)
{
   IPCState *st = IPCGetStateOrNull();
   if (st == NULL) {
      return 0;
   }
   int n = 0;
   if (st->myThread != NULL && (st->myThread->ipcRoleSet & roleSet) != 0) {
      n++;
   }
   for (int i = 0; i < IPC_MAX_PEERS && st->threads[i] != NULL; i++) {
      if ((st->threads[i]->ipcRoleSet & roleSet) != 0) {
         n++;
      }
   }
   return n;
}

IPCThread *IPC_GetThread(int num)
{
   IPCState *st = IPCState_();
   if (num < 0 || num >= st->numThreads - 1) {
      return NULL;
   }
   return st->threads[num];
}

static IPCState *CurrentState(void)
{
#ifdef QARSEN_WEB
   return IPCGetStateOrNull();
#else
   return IPCState_();
#endif
}

IPCThread *IPC_GetCurrentThread(void)
{
   IPCState *st = CurrentState();
   if (st == NULL || st->myThread == NULL) {
      Warning("%s:%d no thread\n", __FILE__, __LINE__);
      Util_Backtrace(0);
      return NULL;
   }
   return st->myThread;
}

const char *IPC_GetCurrentThreadName(void)
{
   IPCState *st = IPCGetStateOrNull();
   if (st == NULL || st->myThread == NULL) {
      return "";
   }
   return st->myThread->threadName;
}

IPCModule IPC_GetCurrentModule(void)
{
   IPCState *st = CurrentState();
   return st != NULL && st->myThread != NULL ? st->myThread->ipcModule : 0;
}

uint32_t IPC_GetCurrentRoleSet(void)
{
   IPCState *st = CurrentState();
   return st != NULL && st->myThread != NULL ? st->myThread->ipcRoleSet : 0;
}

int32_t IPC_GetCurrentThreadID(void)
{
   IPCState *st = CurrentState();
   return st != NULL && st->myThread != NULL ? st->myThread->id : 0;
}

IPCThread *IPC_CallerThread(void)
{
   return IPCState_()->caller;
}

int32_t IPC_CallerID(void)
{
   IPCThread *caller = IPCState_()->caller;
   ASSERT(caller != NULL);
   return caller->id;
}

IPCModule IPC_GetCallerModule(void)
{
   IPCThread *caller = IPCState_()->caller;
   return caller != NULL ? caller->ipcModule : 0;
}

const char *IPC_GetThreadName(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return thread->threadName;
}

int32_t IPC_GetThreadID(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return thread->id;
}

int32_t IPC_GetThreadVersion(IPCThread *thread, int32_t *minor)
{
   CHECK_THREAD(thread);
   ASSERT(thread->threadMap != NULL);
   *minor = thread->threadMap->ipcMinor;
   return thread->threadMap->ipcMajor;
}

const char *IPC_GetThreadUsername(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return thread->connection != NULL ? thread->connection->username : NULL;
}

const char *IPC_GetThreadIpAddress(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return thread->connection != NULL ? thread->connection->ipAddress : NULL;
}

int64_t IPC_GetThreadConnectTime(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return thread->connection != NULL ? thread->connection->connectTime : 0;
}

int64_t IPC_GetThreadIdleSinceTime(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return thread->connection != NULL ? thread->connection->idleSinceTime : 0;
}

Bool IPC_HasVanished(IPCThread *thread)
{
   CHECK_THREAD(thread);
   return thread->vanished;
}

void IPC_GetThreadParams(IPCThread *thread, IPCThreadParams *params)
{
   CHECK_THREAD(thread);
   params->name = thread->threadName;
   params->ipcModule = thread->ipcModule;
   params->ipcRoleSet = thread->ipcRoleSet;
   params->client = thread->client;
}

uint32_t IPC_GetStickyRoleSet(void)
{
   return IPCState_()->stickyRoleSet;
}

const char *IPC_GetThreadIDUsername(int32_t threadID)
{
   IPCThread *t = IPC_FindThreadByID(threadID);
   return t != NULL ? IPC_GetThreadUsername(t) : NULL;
}

void IPC_SetMyThreadID(IPCThread *ryx)
{
   int32_t id = 0;
   RYXfer_SendMsg(201, ryx, &id);
   IPCState *st = IPCState_();
   ASSERT(st->myThread != NULL);
   for (int i = 0; i < st->numThreads - 1; i++) {
      if (st->threads[i]->id == id) {
         Warning("Duplicate ID %d for myThread and thread %s\n", id,
                 st->threads[i]->threadName);
      }
   }
   st->myThread->id = id;
   st->myThread->logicalID = id;
}

IPCObject *IPC_AllocateObject(size_t size, const char *name)
{
   ASSERT(size >= sizeof(IPCObject));
   IPCObject *obj = (IPCObject *)calloc(1, size);
   if (obj == NULL) {
      return NULL;
   }
   obj->name = name != NULL ? strdup(name) : NULL;
   if (name != NULL && obj->name == NULL) {
      free(obj);
      return NULL;
   }
   obj->backptr = obj;
   return obj;
}

void IPC_FreeObject(IPCObject *object)
{
   ASSERT(object->backptr == object);
   free(object->name);
   object->backptr = NULL;
   free(object);
}

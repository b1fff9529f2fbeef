/*
 * Server handles: the caller's connection to the server daemon, reached
 * through the authentication daemon, which hands over a socket on which the
 * daemon is declared as the IPC peer "qserverd" and the interface version
 * is negotiated.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "connect/cnx.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/panic.h"
#include "tiller/tiller.h"
#include "tiller/tillerInt.h"
#include "user/log.h"

#define TILLER_IF_MAJOR 11
#define TILLER_IF_MINOR 4
#define TILLER_DEFAULT_TIMEOUT_US 120000000LL

namespace {

struct DisconnectEntry {
   TillerServerDisconnectCallback callback;
   DisconnectEntry *next;
};

}  // namespace

struct TillerServer {
   TillerConnectParams *cp;
   IPCThread *thread;
   TillerError e;
   int64_t timeout;                       /* microseconds */
   DisconnectEntry *disconnectHandlers;   /* in order of addition */
};

void TillerServerSetError(TillerServer *s, int code, const char *detail)
{
   TillerSetError(&s->e, code, detail);
}

static void ResetError(TillerServer *s)
{
   TillerServerSetError(s, TILLER_E_SUCCESS, NULL);
}

int Tiller_ServerGetLastError(TillerServer *s, char **text)
{
   return TillerGetLastError(&s->e, text);
}

TillerServer *Tiller_ServerNewEx(void)
{
   TillerServer *s = (TillerServer *)calloc(1, sizeof *s);
   if (s != NULL) {
      s->timeout = TILLER_DEFAULT_TIMEOUT_US;
   }
   return s;
}

TillerServer *Tiller_ServerNew(const char *hostname, int port, const char *username,
                               const char *password)
{
   TillerServer *s = Tiller_ServerNewEx();
   if (s == NULL) {
      return NULL;
   }
   s->cp = Tiller_ConnectParamsNew(hostname, port, username, password);
   if (s->cp == NULL) {
      free(s);
      return NULL;
   }
   return s;
}

IPCThread *TillerServerGetThread(TillerServer *s)
{
   return s->thread;
}

TillerConnectParams *TillerServerGetConnectParams(TillerServer *s)
{
   return s->cp;
}

static void ServerdDisconnect(IPCThread *peer, void *data, Bool unexpected)
{
   TillerServer *s = (TillerServer *)data;
   if (unexpected) {
      Warning("Lost connection to %s\n", IPC_GetThreadName(peer));
   }
   ASSERT(s->thread == peer);
   s->thread = NULL;
   for (DisconnectEntry *d = s->disconnectHandlers; d != NULL; d = d->next) {
      d->callback(peer, s, unexpected);
   }
}

static Bool Gone(IPCThread *handle)
{
   return handle == NULL || IPC_HasVanished(handle);
}

void TillerLeave(IPCThread *peer)
{
   IPCThread *handle = peer;
   IPCPushThreadHandle(&handle);
   RYXfer_SendMsg(3, handle);
   if (!Gone(handle)) {
      IPC_Disconnect(handle);
   }
   IPCPopThreadHandle(&handle);
}

Bool TillerNegotiate(IPCThread *peer, Bool *lost, char *detail, size_t size,
                     const char *interfaceEnd)
{
   IPCThread *handle = peer;
   IPCPushThreadHandle(&handle);
   Bool initialOk = IPC_CheckInitial(handle);
   int32_t major = 0, minor = 0;
   Bool agreed = FALSE;
   *lost = Gone(handle);
   if (!*lost && initialOk) {
      agreed = IPC_VersionNegotiateThread(handle, "tiller-temp", &major, &minor);
      *lost = Gone(handle);
   }
   IPCPopThreadHandle(&handle);
   if (*lost || agreed) {
      return agreed && !*lost;
   }
   if (major != 0 || minor != 0) {
      Bool older = IPC_VersionCmp(TILLER_IF_MAJOR, TILLER_IF_MINOR, major, minor) < 0;
      snprintf(detail, size,
               "This Qarsen Tiller API is %s than the server with which you are trying to "
               "connect (interface mismatch).  You may want to update the Qarsen %s.%s",
               older ? "older" : "newer", older ? "Tiller API" : "server", interfaceEnd);
   } else {
      snprintf(detail, size,
               "This Qarsen Tiller API is older than the server with which you are trying to "
               "connect (protocol mismatch).  You may to update your Tiller API.\n");
   }
   return FALSE;
}

static Bool StartServerd(TillerServer *s, int fd, IPCTRANSPORT transport)
{
   IPCConnection *connection = IPC_CreateConnection(transport, fd, FALSE);
   IPCThreadParams params;
   IPC_InitParams(&params, "qserverd", 34, 0x800000, IPC_GetCurrentModule() != 1);
   IPCThread *peer = IPC_DeclareThread(&params, connection);
   if (peer == NULL) {
      Panic("Unable to declare the \"%s\" thread.\n", "qserverd");
   }
   s->thread = peer;
   IPC_SetDisconnectHandler(peer, ServerdDisconnect, s);
   if (IPC_Connect(peer) != 0) {
      NOT_IMPLEMENTED();
   }
   IPC_SetThreadTimeout(peer, s->timeout);

   Bool lost = FALSE;
   char detail[1024];
   if (TillerNegotiate(peer, &lost, detail, sizeof detail, "\n")) {
      return TRUE;
   }
   if (lost) {
      TillerServerSetError(s, TILLER_E_DISCONNECT, NULL);
      return FALSE;
   }
   TillerServerSetError(s, TILLER_E_BADVERSION, detail);
   TillerLeave(peer);
   return FALSE;
}

Bool TillerServerStart(TillerServer *s, int fd)
{
   if (s->thread != NULL) {
      TillerServerSetError(s, TILLER_E_ALREADYCONNECTED, NULL);
      return FALSE;
   }
   return StartServerd(s, fd, SOCKETS);
}

static Bool Connect(TillerServer *s, TillerConnectParams *cp, const char *service)
{
   if (s->thread != NULL) {
      TillerServerSetError(s, TILLER_E_ALREADYCONNECTED, NULL);
      return FALSE;
   }
   ASSERT(cp != NULL);
   if (cp->hostname != NULL && cp->username == NULL) {
      TillerServerSetError(s, TILLER_E_INVALIDARGS, "Must specify a username and password");
      return FALSE;
   }
   if (cp->username != NULL && cp->password == NULL) {
      cp->password = strdup("");
      if (cp->password == NULL) {
         TillerServerSetError(s, TILLER_E_NOMEM, NULL);
         return FALSE;
      }
   }
   ConnectParams *params = TillerSetCnxParams(cp, NULL, service, TRUE);
   if (params == NULL) {
      TillerServerSetError(s, TILLER_E_NOMEM, NULL);
      return FALSE;
   }
   Connection *cnx = Cnx_NewConnection();
   Bool ok = FALSE;
   if (cnx == NULL) {
      TillerServerSetError(s, TILLER_E_NOMEM, NULL);
   } else if (!Cnx_Connect(params, cnx)) {
      TillerSetErrorFromCnx(&s->e, cnx);
   } else {
      IPCTRANSPORT transport = Cnx_IsSSLRequired(cnx) ? SSL_CONNECT : SOCKETS;
      ok = StartServerd(s, Cnx_GetConnectionFD(cnx, TRUE), transport);
   }
   if (cnx != NULL) {
      Cnx_FreeConnection(cnx);
   }
   Cnx_FreeConnectParams(params);
   return ok;
}

Bool Tiller_ServerConnect(TillerServer *s)
{
   ResetError(s);
   return Connect(s, s->cp, "server");
}

Bool Tiller_ServerConnectEx(TillerServer *s, const TillerConnectParams *cp)
{
   ResetError(s);
   TillerConnectParams *copy = TillerAuthCloneConnectParams(cp);
   if (copy == NULL) {
      TillerServerSetError(s, TILLER_E_NOMEM, NULL);
      return FALSE;
   }
   if (!Connect(s, copy, "server")) {
      Tiller_ConnectParamsDestroy(copy);
      return FALSE;
   }
   Tiller_ConnectParamsDestroy(s->cp);
   s->cp = copy;
   return TRUE;
}

Bool Tiller_ServerConnectRYX(TillerServer *s)
{
   ResetError(s);
   if (!Connect(s, s->cp, "ryx")) {
      return FALSE;
   }
   IPC_SetThreadPermissions(s->thread, 7);
   return TRUE;
}

Bool Tiller_ServerIsConnected(TillerServer *s)
{
   ResetError(s);
   return s->thread != NULL;
}

void Tiller_ServerDisconnect(TillerServer *s)
{
   ResetError(s);
   if (s->thread != NULL && !IPC_HasVanished(s->thread)) {
      TillerLeave(s->thread);
   }
   s->thread = NULL;
}

void Tiller_ServerDestroy(TillerServer *s)
{
   if (s == NULL) {
      return;
   }
   Tiller_ServerDisconnect(s);
   Tiller_ConnectParamsDestroy(s->cp);
   free(s->e.vm_errmsg);
   for (DisconnectEntry *d = s->disconnectHandlers; d != NULL;) {
      DisconnectEntry *next = d->next;
      free(d);
      d = next;
   }
   free(s);
}

int Tiller_ServerAddDisconnectCallback(TillerServer *s, TillerServerDisconnectCallback cb)
{
   ResetError(s);
   DisconnectEntry *d = (DisconnectEntry *)calloc(1, sizeof *d);
   ASSERT_MEM_ALLOC(d);
   d->callback = cb;
   DisconnectEntry **tail = &s->disconnectHandlers;
   while (*tail != NULL) {
      tail = &(*tail)->next;
   }
   *tail = d;
   return 0;
}

int Tiller_ServerGetTimeout(TillerServer *s)
{
   ResetError(s);
   return (int)(s->timeout / 1000);
}

int Tiller_ServerSetTimeout(TillerServer *s, int ms)
{
   ResetError(s);
   int old = (int)(s->timeout / 1000);
   s->timeout = (int64_t)(ms < 0 ? INT_MAX : ms) * 1000;
   if (s->thread != NULL) {
      IPC_SetThreadTimeout(s->thread, s->timeout);
   }
   return old;
}

Bool Tiller_ServerInit(void)
{
   return TRUE;
}

Bool Tiller_ServerTest(void)
{
   return TRUE;
}

void TillerIPCProcessReceiveQueue(void)
{
   RYXfer_DoOneEventTimeout(TRUE, FALSE);
}

/* Reads the decimal number at s (0 when there is none). */
static int Number(const char *s)
{
   return s != NULL ? atoi(s) : 0;
}

int TillerProdStringToEnum(int type, const char *product, char *version, const char *build,
                           int platform, int *out)
{
   ASSERT(product != NULL && version != NULL && build != NULL && out != NULL);
   switch (type) {
   case TILLER_INFO_PRODUCT:
      *out = strstr(product, "HBZ") != NULL   ? 3
             : strstr(product, "KTV") != NULL ? 2
             : strstr(product, "ravel") != NULL ? 1
                                                 : 4;
      break;
   case TILLER_INFO_PLATFORM:
      *out = platform == 1 ? (strstr(product, "HBZ") != NULL ? 3 : 2) : platform == 2 ? 1 : 4;
      break;
   case TILLER_INFO_BUILD: {
      const char *b = strstr(build, "build-");
      *out = b != NULL ? Number(b + 6) : 0;
      break;
   }
   case TILLER_INFO_MAJOR:
   case TILLER_INFO_MINOR:
   case TILLER_INFO_REVISION: {
      /* major "." minor "." revision " ": split in place. */
      char *parts[3] = { version, NULL, NULL };
      char *dot = strchr(version, '.');
      if (dot != NULL) {
         *dot = '\0';
         parts[1] = dot + 1;
         dot = strchr(parts[1], '.');
         if (dot != NULL) {
            *dot = '\0';
            char *space = strchr(dot + 1, ' ');
            if (space != NULL) {
               *space = '\0';
               parts[2] = dot + 1;
            }
         }
      }
      *out = Number(parts[type - TILLER_INFO_MAJOR]);
      break;
   }
   default:
      *out = 0;
      break;
   }
   return *out;
}

TillerConnection *Tiller_NewConnection(void)
{
   TillerConnection *c = (TillerConnection *)malloc(sizeof *c);
   ASSERT_MEM_ALLOC(c);
   *c = TLRC_INITIAL_VALUE;
   return c;
}

int Tiller_GetFD(TillerConnection *c)
{
   return c->fd;
}

int Tiller_ConnectionGetIPCType(TillerConnection *c)
{
   return c->ipcType;
}

int Tiller_ConnectionGetLastError(TillerConnection *c, char **text)
{
   return TillerGetLastError(&c->e, text);
}

void TillerConnectionSetError(TillerConnection *c, int code, const char *detail)
{
   TillerSetError(&c->e, code, detail);
}

Bool TillerCloseConnection(TillerConnection *c, int code, const char *detail)
{
   ASSERT(c->fd >= 0);
   close(c->fd);
   c->fd = -1;
   TillerConnectionSetError(c, code, detail);
   return TRUE;
}

int TillerAuthConnectToVM(TillerConnectParams *cp, TillerConnection *c, const char *config,
                          const char *service, Bool okToStart)
{
   if (config == NULL) {
      TillerConnectionSetError(c, TILLER_E_INVALIDARGS, "Must specify a config pathname");
      return -1;
   }
   if (service == NULL) {
      TillerConnectionSetError(c, TILLER_E_INVALIDARGS, "Must specify a socket name");
      return -1;
   }
   if (c->fd >= 0) {
      TillerConnectionSetError(c, TILLER_E_ALREADYCONNECTED, NULL);
      return -1;
   }
   if (cp->hostname != NULL && cp->username == NULL) {
      TillerConnectionSetError(c, TILLER_E_INVALIDARGS, "Must specify a username and password");
      return -1;
   }
   if (cp->username != NULL && cp->password == NULL) {
      cp->password = strdup("");
      ASSERT_MEM_ALLOC(cp->password);
   }
   ConnectParams *params = TillerSetCnxParams(cp, config, service, okToStart);
   if (params == NULL) {
      TillerConnectionSetError(c, TILLER_E_NOMEM, NULL);
      return -1;
   }
   Connection *cnx = Cnx_NewConnection();
   if (cnx == NULL) {
      TillerConnectionSetError(c, TILLER_E_NOMEM, NULL);
   } else if (Cnx_Connect(params, cnx)) {
      c->fd = Cnx_GetConnectionFD(cnx, TRUE);
      c->ipcType = Cnx_IsSSLRequired(cnx) ? SSL_CONNECT : SOCKETS;
      c->mksDisplayProto = Cnx_GetMKSDisplayProtocol(cnx);
   } else {
      TillerSetErrorFromCnx(&c->e, cnx);
   }
   if (cnx != NULL) {
      Cnx_FreeConnection(cnx);
   }
   Cnx_FreeConnectParams(params);
   return c->fd;
}

int Tiller_ServerVMConnect(TillerServer *s, TillerConnection *c, const char *config,
                           const char *service, Bool okToStart)
{
   return TillerAuthConnectToVM(s->cp, c, config, service, okToStart);
}

const TillerError *TillerServerGetError(TillerServer *s)
{
   return &s->e;
}

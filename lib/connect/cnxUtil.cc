/*
 * Top-level connect sequences (connect with one ticket reconnect, process
 * start, local-daemon probe) and the one-call connect functions that hand
 * the caller a ready SSLSock.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "connect/cnxInt.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"

static Bool
CnxConnectWithTicket(VMConnectParams vmparams, VMConnection c)
{
   for (;;) {
      if (!CnxAuthdConnect(vmparams, c)) {
         return FALSE;
      }
      ConnecteeType t = vmparams->connecteeType;
      if (t == CONNECTEE_TYPE_KROD || t == CONNECTEE_TYPE_AUTHD || t == CONNECTEE_TYPE_RAW) {
         CnxAuthdConnectionDone(c, FALSE);
         return TRUE;
      }
      if (!CnxAuthdProtoAuthenticate(vmparams, c) || !CnxAuthdProtoConnect(vmparams, c)) {
         return FALSE;
      }
      if (!c->hasTicket) {
         CnxAuthdConnectionDone(c, FALSE);
         return TRUE;
      }
      CnxTicket *ticket = c->ticket;
      c->ticket = NULL;
      c->hasTicket = FALSE;
      /* A daemon that keeps answering with tickets would send us around forever. */
      if (c->ticketsUsed >= 1) {
         Util_ZeroFree(ticket->ticket, strlen(ticket->ticket));
         free(ticket->hostname);
         free(ticket);
         CnxAuthdCloseConnection(c, CNX_ERR_UNEXPECTED_REPLY,
                                 "qarsen-authd sent a second reconnect ticket");
         return FALSE;
      }
      c->ticketsUsed++;
      Log("Connection has ticket.  Reconnecting\n");
      CnxAuthdCloseConnection(c, 0, NULL);

      /* The reconnect goes the same way as the first connection, proxy included. */
      Bool useProxy = FALSE;
      std::string proxyHost, proxyExclude;
      Bool hasProxyHost = FALSE, hasExclude = FALSE;
      int proxyPort = 0;
      if (vmparams->connectionType == CONNECTION_TYPE_INET &&
          vmparams->connection.inetsock.useProxy) {
         useProxy = TRUE;
         hasProxyHost = vmparams->connection.inetsock.proxyHost != NULL;
         proxyHost = hasProxyHost ? vmparams->connection.inetsock.proxyHost : "";
         hasExclude = vmparams->connection.inetsock.proxyExclude != NULL;
         proxyExclude = hasExclude ? vmparams->connection.inetsock.proxyExclude : "";
         proxyPort = vmparams->connection.inetsock.proxyPort;
      }
      Bool requireTLS = vmparams->requireTLS;
      CnxResetConnectParams(vmparams);
      Cnx_SetRemoteConnectionParams(vmparams, ticket->hostname, ticket->port, ticket->ticket,
                                    ticket->ticket);
      vmparams->requireTLS = vmparams->requireTLS || requireTLS;
      if (useProxy) {
         Cnx_SetProxyParams(vmparams, hasProxyHost ? proxyHost.c_str() : NULL, proxyPort,
                            hasExclude ? proxyExclude.c_str() : NULL);
      }
      Util_ZeroFree(ticket->ticket, strlen(ticket->ticket));
      free(ticket->hostname);
      free(ticket);
   }
}

Bool
Cnx_Connect(VMConnectParams vmparams, VMConnection c)
{
   ASSERT(vmparams != NULL && c != NULL);
   if (vmparams->connectionType == CONNECTION_TYPE_UNIX) {
      if (vmparams->connecteeType == CONNECTEE_TYPE_SERVERD) {
         return CnxConnectServerdUnix(vmparams, c);
      }
      return FALSE;
   }
   c->ticketsUsed = 0;
   c->cancelled = FALSE;
   if (!CnxConnectWithTicket(vmparams, c)) {
      /* Whichever step gave up (a proxy's or the handshake's has its own message), the caller did. */
      if (c->cancelled) {
         CnxSetError(c, CNX_ERR_CANCELLED, "Connect cancelled");
      }
      return FALSE;
   }
   if (vmparams->connectionType == CONNECTION_TYPE_INET) {
      free(c->hostId);
      c->hostId = vmparams->connection.inetsock.hostname != NULL
                  ? Util_SafeStrdup(vmparams->connection.inetsock.hostname) : NULL;
   }
   return TRUE;
}

Bool
Cnx_StartProcess(VMConnectParams vmparams, Bool waitForCompletion, VMConnection c)
{
   ASSERT(vmparams != NULL && c != NULL);
   if (vmparams->connectionType == CONNECTION_TYPE_INET) {
      CnxSetError(c, CNX_ERR_PERMISSION, "Starting a VM on remote machine is not supported");
      return FALSE;
   }
   if (!CnxAuthdConnect(vmparams, c) || !CnxAuthdProtoAuthenticate(vmparams, c) ||
       !CnxAuthdProtoStartProcess(vmparams, waitForCompletion, c)) {
      return FALSE;
   }
   if (!waitForCompletion) {
      c->completionFunc = CnxAuthdProtoStartComplete;
   }
   return TRUE;
}

Bool
Cnx_CompleteAsyncOperation(VMConnection c, VMConnection newCnx)
{
   ASSERT(c != NULL && c->completionFunc != NULL);
   return c->completionFunc(c, newCnx);
}

Bool
Cnx_CanConnectLocally(void)
{
   VMConnectParams params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, NULL, NULL);
   VMConnection c = Cnx_NewConnection();
   Bool result = FALSE;
   if (params != NULL && c != NULL) {
      if (CnxAuthdConnectUnix(params, c)) {
         CnxAuthdCloseConnection(c, 0, NULL);
         result = TRUE;
      } else {
         ASSERT(c->fd < 0 && c->connectionfd < 0);
      }
   }
   Cnx_FreeConnectParams(params);
   Cnx_FreeConnection(c);
   return result;
}

Bool
Cnx_IsServerdSOAP(VMConnectParams vmparams, VMConnection c)
{
   if (!Cnx_Connect(vmparams, c)) {
      return FALSE;
   }
   Bool soap = c->serverdSOAP;
   if (c->fd >= 0 || c->connectionfd >= 0) {
      CnxAuthdCloseConnection(c, 0, NULL);
   }
   return soap;
}

VMConnectParams
CnxUtil_NewAuthParams(const char *hostname, int port, const char *username,
                      const char *password, const char *vmname, const char *sockname)
{
   VMConnectParams p = Cnx_NewConnectParams();
   if (p == NULL) {
      return NULL;
   }
   if (hostname != NULL) {
      Cnx_SetRemoteConnectionParams(p, hostname, port != 0 ? port : CNX_DEFAULT_AUTHD_PORT,
                                    username, password);
   } else {
      Cnx_SetLocalConnectionParams(p, NULL, username, password, TRUE);
   }
   const char *service = sockname != NULL ? sockname
                         : vmname != NULL ? CNX_DEFAULT_RYX_SERVICE : CNX_DEFAULT_SERVERD_SERVICE;
   if (vmname != NULL) {
      Cnx_SetRyxConnectParams(p, vmname, service, TRUE, FALSE);
   } else {
      Cnx_SetServerdConnectParams(p, service);
   }
   return p;
}

VMConnectParams
CnxUtil_NewKrodParams(const char *hostname, int port)
{
   VMConnectParams p = Cnx_NewConnectParams();
   if (p == NULL) {
      return NULL;
   }
   if (hostname != NULL) {
      Cnx_SetRemoteConnectionParams(p, hostname, port != 0 ? port : CNX_DEFAULT_KROD_PORT, "", "");
   } else {
      Cnx_SetLocalConnectionParams(p, NULL, NULL, NULL, TRUE);
   }
   Cnx_SetKrodConnectParams(p);
   return p;
}

VMConnectParams
CnxUtil_NewUnixServerdParams(const char *socketName)
{
   VMConnectParams p = Cnx_NewConnectParams();
   if (p == NULL) {
      return NULL;
   }
   Cnx_SetUnixConnectionParams(p);
   Cnx_SetServerdConnectParams(p, socketName);
   return p;
}

int
CnxUtil_Connect(VMConnectParams params, VMConnection cnx, SSLSock *sock)
{
   ASSERT(sock != NULL);
   if (!Cnx_Connect(params, cnx)) {
      char *msg = NULL;
      int code = Cnx_GetLastError(cnx, &msg);
      Warning("Error %d: %s\n", code, msg != NULL ? msg : "");
      free(msg);
      return code;
   }
   int fd = Cnx_GetConnectionFD(cnx, TRUE);
   SSLSock s = SSL_New(fd, TRUE);
   int fl = fcntl(fd, F_GETFL);
   if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
      SSL_Shutdown(s);
      return CNX_ERR_OTHER;
   }
   if (Cnx_IsSSLRequired(cnx)) {
      /* The service's own handshake is checked like the daemon's. */
      if (params->connectionType == CONNECTION_TYPE_INET) {
         SSL_SetPeerVerify(s, TRUE, Cnx_GetHostId(cnx));
      } else {
         SSL_SetPeerVerify(s, FALSE, NULL);
      }
      /* The service's first answer, bounded as the daemon's is. */
      int limit = Cnx_GetConnectTimeout();
      SSL_SetHandshakeLimit(s, limit);
      if (!SSL_Connect(s)) {
         int cause = errno;
         SSL_Shutdown(s);
         if (cause != ETIMEDOUT) {
            return CNX_ERR_NETWORK;
         }
         Bool inet = params->connectionType == CONNECTION_TYPE_INET;
         CnxSetNoAnswer(cnx, inet ? params->connection.inetsock.hostname : NULL,
                        inet ? params->connection.inetsock.port : 0, limit);
         return CNX_ERR_TIMEOUT;
      }
   }
   *sock = s;
   return 0;
}

static int
CnxUtilConnectWith(VMConnectParams params, SSLSock *sock)
{
   VMConnection c = Cnx_NewConnection();
   int r;
   if (params == NULL || c == NULL) {
      r = CNX_ERR_NO_MEMORY;
   } else {
      r = CnxUtil_Connect(params, c, sock);
   }
   Cnx_FreeConnectParams(params);
   Cnx_FreeConnection(c);
   return r;
}

int
CnxUtil_ConnectAuth(const char *hostname, int port, const char *username, const char *password,
                    const char *vmname, const char *sockname, SSLSock *sock)
{
   if (sock == NULL) {
      return CNX_ERR_INVALID_ARGS;
   }
   return CnxUtilConnectWith(
      CnxUtil_NewAuthParams(hostname, port, username, password, vmname, sockname), sock);
}

int
CnxUtil_ConnectKrod(const char *hostname, int port, SSLSock *sock)
{
   if (sock == NULL) {
      return CNX_ERR_INVALID_ARGS;
   }
   return CnxUtilConnectWith(CnxUtil_NewKrodParams(hostname, port), sock);
}

int
CnxUtil_ConnectUnixServerd(const char *socketName, SSLSock *sock)
{
   if (sock == NULL) {
      return CNX_ERR_INVALID_ARGS;
   }
   return CnxUtilConnectWith(CnxUtil_NewUnixServerdParams(socketName), sock);
}

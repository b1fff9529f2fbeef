/*
 * Connecting a database to a server: an authentication-daemon connection
 * is opened, its descriptor wrapped in an SSL socket and a stream pipe, and
 * the pipe added to the database as a subscriber acting for the context's
 * user.
 */

#include <stdlib.h>
#include <string.h>

#include "connect/cnx.h"
#include "misc/panic.h"
#include "ssl/ssl.h"
#include "tarn/tarnCnx.h"
#include "tarncnx/tarncnx.h"

// Turns a local or remote server address and login data into a live database connection. The local
// and the stream connect calls each fill a parameter object and hand it to TarnCnxConnectWith,
// which opens the pipe, adds it to the database and frees the parameters whatever the result. A
// new pipe has no owner, so a temporary reference around the add step decides whether it survives.
// Error text comes only from the step that opens the pipe; a failure while adding it shows just in
// the return code.
#define SERVERD_TARN_SERVICE "server-tarn"
#define SERVERD_DEFAULT_PORT 902
#define KROD_DEFAULT_PORT 905

// Puts the fixed texts on the heap, because whoever receives *errMsg releases it with free and so
// must not be given a literal.
static char *
CnxDupErr(const char *text)
{
   char *s = strdup(text);
   ASSERT_MEM_ALLOC(s);
   return s;
}

/*
 * The connect library's one-call connect, so the service's handshake is
 * checked as the daemon's is: by host name when remote, not at all on the
 * local socket pair.
 */
static TarnRet
TarnCnxCreateCnxPipe(VMConnectParams params, Bool forceSSL, ITarnPipe **pipe, char **errMsg)
{
   VMConnection cnx = Cnx_NewConnection();
   if (cnx == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (forceSSL) {
      Cnx_SetSSLRequired(cnx, TRUE);
   }
   SSLSock sock = NULL;
   int code = CnxUtil_Connect(params, cnx, &sock);
   TarnRet ret = 0;
   if (code != 0) {
      // A text from the connect library is passed on as it is. Only when there is none does the
      // code choose one, so CNX_ERR_NETWORK without a message gives the handshake text.
      char *msg = NULL;
      Cnx_GetLastError(cnx, &msg);   /* none when the daemon's part went well */
      *errMsg = msg != NULL ? msg
                : CnxDupErr(code == CNX_ERR_NETWORK ? "Failed to do SSL handshake"
                                                    : "Failed to connect");
      ret = TARN_E_MESSAGE;
   } else {
      *pipe = TarnPipe_AllocOnStreams(sock, TRUE);
      if (*pipe == NULL) {
         *errMsg = CnxDupErr("Failed to create a TARN pipe");
         // The pipe takes over the socket only if it was created, so at this point the socket
         // still has to be shut down here.
         SSL_Shutdown(sock);
         ret = TARN_E_NO_MEMORY;
      }
   }
   // Released on both outcomes; after a success the socket lives on in the pipe without the
   // connection object.
   Cnx_FreeConnection(cnx);
   return ret;
}

static TarnRet
TarnCnxAddConnection(TarnCtx *ctx, ITarnPipe *pipe, ITarnPoll *poll, char *cnxPath)
{
   ASSERT(ctx != NULL && poll != NULL && pipe != NULL);
   // Raises the count from 0 to 1 for the length of this call. If the user lookup or the add step
   // fails, the Release below returns it to 0 and frees the pipe with its socket. After a success
   // the pipe lives on through the reference the database holds.
   pipe->AddRef(pipe);
   char *user = NULL;
   TarnRet ret = Tarn_GetUser(ctx, NULL, &user);
   if (ret >= 0) {
      ret = Tarn_AddConnection_Secure(Tarn_GetDb(ctx), TARN_CNX_SUB, pipe, poll, user, cnxPath);
   }
   pipe->Release(pipe);
   // Still NULL if the lookup failed without setting it, which free accepts.
   free(user);
   return ret;
}

static TarnRet
TarnCnxConnectWith(TarnCtx *ctx, ITarnPoll *poll, VMConnectParams params, Bool forceSSL,
                   char *cnxPath, char **errMsg)
{
   ITarnPipe *pipe = NULL;
   TarnRet ret = TarnCnxCreateCnxPipe(params, forceSSL, &pipe, errMsg);
   if (ret == 0) {
      ret = TarnCnxAddConnection(ctx, pipe, poll, cnxPath);
   }
   // This function owns the parameters from the moment it is called, so callers must not use or
   // free them afterwards.
   Cnx_FreeConnectParams(params);
   return ret;
}

TarnRet
TarnCnx_ConnectLocal(TarnCtx *ctx, ITarnPoll *poll, TarnCnxEntity entity,
                     const char *entityPath, char *cnxPath, char **errMsg)
{
   ASSERT(errMsg != NULL);
   *errMsg = NULL;
   VMConnectParams params = Cnx_NewConnectParams();
   if (params == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (entity != TARNCNX_ENTITY_RYSD) {
      NOT_IMPLEMENTED();
   }
   ASSERT(entityPath == NULL);
   Cnx_SetLocalConnectionParams(params, NULL, NULL, NULL);
   Cnx_SetServerdConnectParams(params, SERVERD_TARN_SERVICE);
   return TarnCnxConnectWith(ctx, poll, params, FALSE, cnxPath, errMsg);
}

TarnRet
TarnCnx_ConnectStreams(TarnCtx *ctx, ITarnPoll *poll, const char *hostName, int port,
                       TarnCnxEntity entity, const char *entityPath, const char *userName,
                       const char *password, Bool requireSSL, char *cnxPath, char **errMsg)
{
   ASSERT(errMsg != NULL);
   *errMsg = NULL;
   VMConnectParams params = Cnx_NewConnectParams();
   if (params == NULL) {
      return TARN_E_NO_MEMORY;
   }
   Bool forceSSL = FALSE;
   switch (entity) {
   case TARNCNX_ENTITY_RYSD:
      ASSERT(hostName != NULL && entityPath == NULL);
      // Port 0 selects the default of the chosen daemon, 902 in this case and 905 in the next one.
      Cnx_SetRemoteConnectionParams(params, hostName, port != 0 ? port : SERVERD_DEFAULT_PORT,
                                    userName, password);
      Cnx_SetServerdConnectParams(params, SERVERD_TARN_SERVICE);
      break;
   case TARNCNX_ENTITY_KROD:
      ASSERT(hostName != NULL && entityPath == NULL);
      Cnx_SetRemoteConnectionParams(params, hostName, port != 0 ? port : KROD_DEFAULT_PORT,
                                    userName, password);
      Cnx_SetKrodConnectParams(params);
      forceSSL = requireSSL != 0;
      break;
   default:
      NOT_IMPLEMENTED();
   }
   return TarnCnxConnectWith(ctx, poll, params, forceSSL, cnxPath, errMsg);
}

TarnRet
TarnCnx_ConnectHttp(TarnCtx *ctx, ITarnPoll *poll, const char *hostName, int port,
                    TarnCnxEntity entity, const char *entityPath, char *cnxPath, char **errMsg)
{
   (void)ctx;
   (void)poll;
   (void)hostName;
   (void)port;
   (void)entity;
   (void)entityPath;
   (void)cnxPath;
   (void)errMsg;
   NOT_IMPLEMENTED();
}

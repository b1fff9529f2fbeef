/*
 * Connections of the shared database to server daemons, their mounts and
 * their reconnection.  A record keeps its mount points across connections,
 * so that a reconnect mounts again what was mounted.
 */
#include "mod_tarn/mmdbCnx.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "connect/cnx.h"
#include "dict/preference.h"
#include "misc/panic.h"
#include "mod_tarn/mmdb.h"
#include "pollGtk/poll.h"
#include "tarn/tarnCnx.h"
#include "tarncnx/tarncnx.h"

namespace {

TarnConnection *localConnection;
TarnConnection *remoteConnections;
ITarnPoll *myPoll;
TarnCtx *myCtx;
int mmdbCnxLastError;

const int64_t kRetryShortUs = 10000000;
const int64_t kRetryLongUs = 60000000;
const int64_t kRemountUs = 2000000;
const int kShortRetries = 3;
const int kMaxRetries = 14;
const uint32_t kMountTimeoutMs = 600000;

char *
Dup(const char *s)
{
   if (s == NULL) {
      return NULL;
   }
   char *d = strdup(s);
   ASSERT(d != NULL);
   return d;
}

void
FreeSecret(char *s)
{
   if (s != NULL) {
      explicit_bzero(s, strlen(s));
      free(s);
   }
}

const char *
HostText(const TarnConnection *c)
{
   return c->hostname != NULL ? c->hostname : "localhost";
}

void
SetStatus(TarnConnection *c, const char *status)
{
   if (c->cnxStatusPath == NULL) {
      return;
   }
   Bool modified;
   TarnRet r = Tarn_SetIfModified(myCtx, c->cnxStatusPath, status, &modified);
   ASSERT(r >= 0);
}

TarnConnection *
FindByHost(const char *hostname)
{
   if (hostname == NULL) {
      return localConnection;
   }
   for (TarnConnection *c = remoteConnections; c != NULL; c = c->next) {
      if (strcmp(c->hostname, hostname) == 0) {
         return c;
      }
   }
   return NULL;
}

TarnConnection *
FindByCnxPath(const char *cnxPath)
{
   if (localConnection->cnxPath != NULL && strcmp(localConnection->cnxPath, cnxPath) == 0) {
      return localConnection;
   }
   for (TarnConnection *c = remoteConnections; c != NULL; c = c->next) {
      if (c->cnxPath != NULL && strcmp(c->cnxPath, cnxPath) == 0) {
         return c;
      }
   }
   return NULL;
}

bool
AllRecordedMounted(const TarnConnection *c)
{
   for (const MountPoint &m : c->mountPoints) {
      if (m.localPath != NULL && !m.mounted) {
         return false;
      }
   }
   return true;
}

void MMDBConnectionErrorCB(TarnCtx *ctx, TarnUpdate *updates);
void MMDBReconnect(TarnConnection *c);

std::string
LastErrorPath(const TarnConnection *c)
{
   return std::string(c->cnxPath) + "lastError";
}

/* Drops the connection's node and pipe; the record keeps its mount points. */
void
DropConnection(TarnConnection *c)
{
   if (c->cnxPath != NULL) {
      /* Removing the connection also drops its node. */
      (void)Tarn_RemoveConnection(MMDB_GetDB(), c->cnxPath);
      free(c->cnxPath);
      c->cnxPath = NULL;
   }
   if (c->pipe != NULL) {
      c->pipe->Release(c->pipe);
      c->pipe = NULL;
   }
}

void
ListRecord(TarnConnection *c)
{
   if (c != localConnection) {
      c->next = remoteConnections;
      remoteConnections = c;
   }
}

TarnConnection *
ConnectRecord(TarnConnection *c, bool isNew, Bool ignoreFailure)
{
   SSLSock sock = NULL;
   if (!MMDBSocket_Connect(c->hostname, c->portnum, c->username, c->password, &sock)) {
      if (isNew) {
         MMDB_FreeConnection(c);
      }
      return NULL;
   }
   ITarnPipe *pipe = NULL;
   char cnxPath[TARN_PATH_SIZE] = "";
   bool added = false;
   if (sock != NULL) {
      pipe = TarnPipe_AllocOnStreams(sock, TRUE);
      if (pipe == NULL) {
         ModTarn_Log(3, "Failed to create tarn pipe \n");
      } else {
         pipe->AddRef(pipe);   /* made without references; the record holds this one */
         TarnRet r = Tarn_AddConnectionEx(MMDB_GetDB(), TARN_CNX_SUB, pipe, myPoll, NULL,
                                          c->unsetMounts ? 0 : 1, cnxPath);
         if (r == TARN_E_PIPE_BAD_VERSION) {
            ModTarn_Log(3, "Version mismatch in TARN pipe protocol. \n");
         } else if (r < 0) {
            ModTarn_Log(3, "Failed to add TARN connection. ret = %d\n", r);
         } else {
            added = true;
         }
      }
   } else {
      ModTarn_Log(2, "Could not connect to %s\n", HostText(c));
   }
   if (added) {
      ASSERT(c->pipe == NULL && c->cnxPath == NULL);
      c->pipe = pipe;
      c->cnxPath = Dup(cnxPath);
      std::string watch = LastErrorPath(c);
      TarnRet r = Tarn_RegisterCallback(myCtx, watch.c_str(), 6, (void *)MMDBConnectionErrorCB);
      if (r >= 0) {
         if (c->cnxCb != NULL) {
            c->cnxCb();
         }
         if (isNew) {
            ListRecord(c);
         }
         return c;
      }
      ModTarn_Log(3, "Failed to register callback on %s. Ret = %d \n", watch.c_str(), r);
      DropConnection(c);   /* the record took the pipe and the path */
      pipe = NULL;
      sock = NULL;
      cnxPath[0] = '\0';
   }
   if (cnxPath[0] != '\0') {
      (void)Tarn_RemoveConnection(MMDB_GetDB(), cnxPath);
   }
   if (pipe != NULL) {
      pipe->Release(pipe);
   } else if (sock != NULL) {
      SSL_Shutdown(sock);
   }
   if (ignoreFailure) {
      if (isNew) {
         ListRecord(c);
      }
      return c;
   }
   if (isNew) {
      MMDB_FreeConnection(c);
   }
   return NULL;
}

/* Mounts slot m over the record's connection; FALSE clears the slot. */
bool
MountSlot(TarnConnection *c, MountPoint *m)
{
   TarnRet r = Tarn_Mount(myCtx, c->cnxPath, m->remotePath, m->localPath, kMountTimeoutMs);
   if (r < 0) {
      ModTarn_Log(3, "Failed to mount the remote path %s. ret = %d\n", m->remotePath, r);
      return false;
   }
   m->mounted = TRUE;
   return true;
}

void
ClearSlot(MountPoint *m)
{
   free(m->localPath);
   free(m->remotePath);
   m->localPath = NULL;
   m->remotePath = NULL;
   m->mounted = FALSE;
}

/*
 * One attempt.  doReconnect stays set until the attempt has mounted
 * everything: a loss inside it (in cnxCb or while a mount waits) leaves the
 * reconnect to this attempt, which finds the connection gone at its end and
 * schedules the next.
 */
void
MMDBReconnectCB(void *data)
{
   TarnConnection *c = (TarnConnection *)data;
   if (!c->doReconnect) {
      return;
   }
   if (!MMDB_IsConnected(c)) {
      if (ConnectRecord(c, false, FALSE) == NULL) {
         c->numRetries++;
         if (c->numRetries >= kMaxRetries) {
            if (c->hostname != NULL) {
               ModTarn_Log(3, "Failed to establish connection to host %s. Giving up! \n", c->hostname);
            } else {
               ModTarn_Log(3, "Failed to establish connection to host %s. Giving up! \n", "\"localhost\"");
            }
            c->doReconnect = FALSE;
            SetStatus(c, "disconnected");
            return;
         }
         Poll_CB_RTime(MMDBReconnectCB, c, c->numRetries <= kShortRetries ? kRetryShortUs : kRetryLongUs,
                       FALSE, NULL);
         return;
      }
   }
   bool failed = false, remounted = false;
   for (MountPoint &m : c->mountPoints) {
      if (m.localPath != NULL && !m.mounted && MMDB_IsConnected(c)) {
         bool ok = MountSlot(c, &m);
         failed = failed || !ok;
         remounted = remounted || ok;
      }
   }
   if (!c->doReconnect) {
      return;   /* disconnected meanwhile */
   }
   if (!MMDB_IsConnected(c)) {
      /* Lost again during this attempt; the loss reset the count. */
      Poll_CB_RTime(MMDBReconnectCB, c, kRetryShortUs, FALSE, NULL);
      return;
   }
   if (failed) {
      Poll_CB_RTime(MMDBReconnectCB, c, kRemountUs, FALSE, NULL);
      return;
   }
   c->doReconnect = FALSE;
   SetStatus(c, "connected");
   if (remounted && AllRecordedMounted(c) && c->mountCb != NULL) {
      c->mountCb();
   }
}

void
MMDBReconnect(TarnConnection *c)
{
   ASSERT(c != NULL && !c->doReconnect && c->pipe == NULL);
   if (!Preference_GetBool(TRUE, "serverd.reconnect")) {
      SetStatus(c, "disconnected");
      return;
   }
   c->doReconnect = TRUE;
   c->numRetries = 0;
   Poll_CB_RTime(MMDBReconnectCB, c, kRetryShortUs, FALSE, NULL);
}

void
MMDBConnectionErrorCB(TarnCtx *ctx, TarnUpdate *updates)
{
   (void)ctx;
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      const char *at = u->path != NULL ? strstr(u->path, "/lastError/") : NULL;
      if (at == NULL) {
         continue;
      }
      std::string cnxPath(u->path, (size_t)(at - u->path) + 1);
      TarnConnection *c = FindByCnxPath(cnxPath.c_str());
      if (c == NULL) {
         continue;
      }
      std::string watch = LastErrorPath(c);
      (void)Tarn_UnregisterCallback(myCtx, watch.c_str(), (void *)MMDBConnectionErrorCB);
      (void)Tarn_Unmount(myCtx, c->cnxPath, NULL, c->unsetMounts);
      for (MountPoint &m : c->mountPoints) {
         m.mounted = FALSE;
      }
      DropConnection(c);
      if (c->cnxCb != NULL) {
         c->cnxCb();
      }
      if (c->autoReconnect) {
         ModTarn_Log(2, "[MMDB] Lost connection to host %s. Reconnecting.\n", HostText(c));
         SetStatus(c, "_connecting");
         if (c->doReconnect) {
            /* An attempt is due or running (a remount retry, or this loss came inside it). */
            c->numRetries = 0;
         } else {
            MMDBReconnect(c);
         }
      } else {
         ModTarn_Log(2, "[MMDB] Lost connection to host %s\n", HostText(c));
         SetStatus(c, "disconnected");
      }
      return;
   }
}

}  // namespace

Bool
MMDB_CnxInit(ITarnPoll *poll, TarnWaitCbFn waitFunc)
{
   ASSERT(poll != NULL && localConnection == NULL && remoteConnections == NULL);
   myCtx = MMDB_AllocateCtx(poll, waitFunc);
   if (myCtx == NULL) {
      return FALSE;
   }
   localConnection = (TarnConnection *)calloc(1, sizeof *localConnection);
   if (localConnection == NULL) {
      Tarn_FreeCtx(myCtx);
      myCtx = NULL;
      return FALSE;
   }
   poll->AddRef(poll);
   myPoll = poll;
   return TRUE;
}

void
MMDB_CnxExit(void)
{
   if (localConnection != NULL) {
      MMDB_Disconnect(NULL);
      MMDB_FreeConnection(localConnection);
      localConnection = NULL;
   }
   while (remoteConnections != NULL) {
      TarnConnection *c = remoteConnections;
      MMDB_Disconnect(c->hostname);
      remoteConnections = c->next;
      MMDB_FreeConnection(c);
   }
   if (myPoll != NULL) {
      myPoll->Release(myPoll);
      myPoll = NULL;
   }
   if (myCtx != NULL) {
      Tarn_FreeCtx(myCtx);
      myCtx = NULL;
   }
}

TarnConnection *
MMDB_NewConnection(const char *hostname, int32_t portnum, const char *username,
                   const char *password, const char *cnxStatusPath)
{
   if (cnxStatusPath != NULL && cnxStatusPath[0] == '\0') {
      cnxStatusPath = NULL;
   }
   if (hostname == NULL) {
      ASSERT(localConnection != NULL);
      if (cnxStatusPath != NULL) {
         ASSERT(localConnection->cnxStatusPath == NULL);
         localConnection->cnxStatusPath = Dup(cnxStatusPath);
      }
      return localConnection;
   }
   if (strlen(hostname) > MMDB_HOSTNAME_MAX) {
      ModTarn_Log(3, "Host name too long: %.64s...\n", hostname);
      return NULL;
   }
   ASSERT(username == NULL || password != NULL);
   TarnConnection *c = (TarnConnection *)calloc(1, sizeof *c);
   ASSERT(c != NULL);
   c->hostname = Dup(hostname);
   c->portnum = portnum;
   c->username = Dup(username);
   c->password = Dup(password);
   c->cnxStatusPath = Dup(cnxStatusPath);
   return c;
}

void
MMDB_FreeConnection(TarnConnection *c)
{
   if (c == NULL) {
      return;
   }
   free(c->hostname);
   free(c->username);
   FreeSecret(c->password);
   free(c->cnxStatusPath);
   free(c->cnxPath);
   for (MountPoint &m : c->mountPoints) {
      ClearSlot(&m);
   }
   free(c);
}

TarnConnection *
MMDB_GetConnection(const char *hostname)
{
   ASSERT(localConnection != NULL);
   return FindByHost(hostname);
}

Bool
MMDB_IsConnected(TarnConnection *c)
{
   if (c == NULL || c->cnxPath == NULL) {
      return FALSE;
   }
   ASSERT(c->pipe != NULL);
   return TRUE;
}

void
MMDB_SetConnectionCB(TarnConnection *c, MMDBCnxCallback cb)
{
   c->cnxCb = cb;
}

Bool
MMDB_SetMountCB(const char *hostname, MMDBCnxCallback cb)
{
   TarnConnection *c = FindByHost(hostname);
   if (c == NULL) {
      return FALSE;
   }
   c->mountCb = cb;
   return TRUE;
}

TarnConnection *
MMDB_Connect(const char *hostname, int32_t portnum, const char *username, const char *password,
             Bool ignoreFailure, Bool unsetMounts, Bool autoReconnect, const char *cnxStatusPath)
{
   ASSERT(localConnection != NULL && myCtx != NULL && myPoll != NULL);
   TarnConnection *c = FindByHost(hostname);
   bool isNew = false;
   if (c == NULL) {
      ASSERT(hostname != NULL);
      c = MMDB_NewConnection(hostname, portnum, username, password, cnxStatusPath);
      if (c == NULL) {
         return NULL;
      }
      isNew = true;
   } else if (MMDB_IsConnected(c)) {
      return c;
   } else if (hostname == NULL && localConnection->cnxStatusPath == NULL) {
      (void)MMDB_NewConnection(NULL, 0, NULL, NULL, cnxStatusPath);
   }
   c->unsetMounts = unsetMounts;
   c->autoReconnect = autoReconnect;
   return ConnectRecord(c, isNew, ignoreFailure);
}

TarnConnection *
MMDB_TryConnect(const char *hostname, int32_t portnum, const char *username, const char *password,
                Bool unsetMounts, const char *cnxStatusPath)
{
   Bool ignore = hostname == NULL && username == NULL && password == NULL;
   TarnConnection *c = MMDB_Connect(hostname, portnum, username, password, ignore, unsetMounts,
                                    TRUE, cnxStatusPath);
   if (c != NULL && !MMDB_IsConnected(c)) {
      SetStatus(c, "_connecting");
      if (!c->doReconnect) {
         MMDBReconnect(c);
      }
   } else if (c != NULL && !AllRecordedMounted(c)) {
      /*
       * Mounts recorded while the record was unconnected wait for a
       * connection: this one takes them now, as an attempt of the
       * reconnection does (a due attempt gives way to it).
       */
      if (c->doReconnect) {
         (void)Poll_CB_RTimeRemove(MMDBReconnectCB, c, FALSE);
      }
      c->doReconnect = TRUE;
      c->numRetries = 0;
      SetStatus(c, "_connecting");
      MMDBReconnectCB(c);
   } else if (c != NULL) {
      SetStatus(c, "connected");
   }
   return c;
}

void
MMDB_Reconnect(TarnConnection *c)
{
   ASSERT(c != NULL && !MMDB_IsConnected(c) && !c->doReconnect);
   MMDBReconnect(c);
}

Bool
MMDB_Disconnect(const char *hostname)
{
   TarnConnection *c = FindByHost(hostname);
   if (c == NULL) {
      return FALSE;
   }
   while (MMDB_Unmount(hostname, NULL)) {
   }
   if (c->doReconnect) {
      (void)Poll_CB_RTimeRemove(MMDBReconnectCB, c, FALSE);
      c->doReconnect = FALSE;
   }
   if (c->cnxPath != NULL) {
      std::string watch = LastErrorPath(c);
      (void)Tarn_UnregisterCallback(myCtx, watch.c_str(), (void *)MMDBConnectionErrorCB);
   }
   DropConnection(c);
   /* The status says so: a connected or connecting one left behind would be wrong for good. */
   SetStatus(c, "disconnected");
   return TRUE;
}

Bool
MMDB_GetCnxPath(const char *hostname, char *path)
{
   TarnConnection *c = FindByHost(hostname);
   if (!MMDB_IsConnected(c) || strlen(c->cnxPath) >= TARN_PATH_SIZE) {
      return FALSE;
   }
   strcpy(path, c->cnxPath);
   return TRUE;
}

int
MMDBD_GetLastConnectError(void)
{
   return mmdbCnxLastError;
}

Bool
MMDB_Mount(const char *hostname, const char *localPath, const char *remotePath)
{
   TarnConnection *c = FindByHost(hostname);
   if (c == NULL) {
      ModTarn_Log(3, "Invalid hostname %s or host not connected.\n", hostname != NULL ? hostname : "localhost");
      return FALSE;
   }
   ASSERT(myCtx != NULL);
   if (localPath == NULL || remotePath == NULL) {
      ModTarn_Log(3, "Invalid arguments to Connect\n");
      return FALSE;
   }
   MountPoint *slot = NULL;
   for (MountPoint &m : c->mountPoints) {
      if (m.localPath != NULL && strcmp(m.localPath, localPath) == 0) {
         slot = &m;
         break;
      }
   }
   for (int i = 0; slot == NULL && i < MMDB_MAX_MOUNT_POINTS; i++) {
      if (c->mountPoints[i].localPath == NULL) {
         slot = &c->mountPoints[i];
      }
   }
   ASSERT(slot != NULL);
   if (slot->mounted) {
      return TRUE;
   }
   char cur[TARN_PATH_SIZE];
   if (Tarn_GetCurrentPath(myCtx, cur) < 0) {
      ModTarn_Log(3, "TarnMnt_Mount: Could not get current path.\n");
      return FALSE;
   }
   if (slot->localPath == NULL) {
      slot->localPath = Dup(localPath);
      slot->remotePath = Dup(remotePath);
   }
   Bool ok = TRUE;
   if (MMDB_IsConnected(c)) {
      if (!MountSlot(c, slot)) {
         ClearSlot(slot);
         ok = FALSE;
      } else if (AllRecordedMounted(c) && c->mountCb != NULL) {
         c->mountCb();
      }
   }
   if (Tarn_SetCurrentPath(myCtx, cur) < 0) {
      ModTarn_Log(3, "SetCurrentPath failed\n");
   }
   return ok;
}

Bool
MMDB_Unmount(const char *hostname, const char *localPath)
{
   TarnConnection *c = FindByHost(hostname);
   if (c == NULL) {
      ModTarn_Log(3, "Invalid hostname %s\n", hostname != NULL ? hostname : "localhost");
      return FALSE;
   }
   ASSERT(myCtx != NULL);
   for (MountPoint &m : c->mountPoints) {
      if (m.localPath == NULL || (localPath != NULL && strcmp(m.localPath, localPath) != 0)) {
         continue;
      }
      if (m.mounted && c->cnxPath != NULL) {
         (void)Tarn_Unmount(myCtx, c->cnxPath, m.localPath, c->unsetMounts);
      }
      ClearSlot(&m);
      return TRUE;
   }
   return FALSE;
}

Bool
MMDB_AllMounted(const char *hostname)
{
   TarnConnection *c = FindByHost(hostname);
   if (c == NULL) {
      ModTarn_Log(3, "Invalid hostname %s or host not connected.\n", hostname != NULL ? hostname : "localhost");
      return FALSE;
   }
   return AllRecordedMounted(c);
}

char **
MMDB_GetAllMountPoints(void)
{
   ASSERT(localConnection != NULL);
   static size_t size = 9;
   char **out = (char **)calloc(size, sizeof *out);
   ASSERT(out != NULL);
   size_t n = 0;
   std::vector<TarnConnection *> records = {localConnection};
   for (TarnConnection *c = remoteConnections; c != NULL; c = c->next) {
      records.push_back(c);
   }
   for (TarnConnection *c : records) {
      for (const MountPoint &m : c->mountPoints) {
         if (m.localPath == NULL) {
            continue;
         }
         if (n + 1 >= size) {
            char **grown = (char **)realloc(out, 2 * size * sizeof *out);
            if (grown == NULL) {
               ModTarn_Log(3, "realloc failed. Out of memory.\n");
               return out;
            }
            memset(grown + size, 0, size * sizeof *out);
            out = grown;
            size *= 2;
         }
         out[n++] = Dup(m.localPath);
      }
   }
   return out;
}

namespace {
MMDBSocketConnectFn connectFn;
}

void
MMDBSocket_SetConnectFn(MMDBSocketConnectFn fn)
{
   connectFn = fn;
}

Bool
MMDBSocket_Connect(const char *hostname, int32_t portnum, const char *username,
                   const char *password, SSLSock *sslSocket)
{
   *sslSocket = NULL;
   if (connectFn != NULL) {
      return connectFn(hostname, portnum, username, password, sslSocket);
   }
   VMConnectParams params = Cnx_NewConnectParams();
   if (params == NULL) {
      ModTarn_Log(3, "Failed to get VMConnectParams object \n");
      return FALSE;
   }
   if (hostname != NULL) {
      int port = portnum != 0 ? portnum : Preference_GetLong(902, "authd.client.port");
      ASSERT(port > 0);
      if (strlen(hostname) > MMDB_HOSTNAME_MAX) {
         ModTarn_Log(3, "Host name too long: %.64s...\n", hostname);
         Cnx_FreeConnectParams(params);
         return TRUE;
      }
      char host[MMDB_HOSTNAME_MAX + 1];
      strcpy(host, hostname);
      Cnx_SetRemoteConnectionParams(params, host, port, username, password);
      if (Preference_GetBool(FALSE, "proxy.use")) {
         char *proxyHost = Preference_GetString(NULL, "proxy.host");
         char *exclude = Preference_GetString(NULL, "proxy.exclude");
         Cnx_SetProxyParams(params, proxyHost, Preference_GetLong(0, "proxy.port"), exclude);
         free(proxyHost);
         free(exclude);
      }
   } else {
      Cnx_SetLocalConnectionParams(params, NULL, NULL, NULL);
   }
   Cnx_SetServerdConnectParams(params, "server-tarn");
   VMConnection cnx = Cnx_NewConnection();
   if (cnx == NULL) {
      ModTarn_Log(3, "Failed to get VMConnection object \n");
      Cnx_FreeConnectParams(params);
      return FALSE;
   }
   SSLSock sock = NULL;
   int code = CnxUtil_Connect(params, cnx, &sock);
   if (code != 0) {
      char *text = NULL;
      int last = Cnx_GetLastError(cnx, &text);
      mmdbCnxLastError = last != 0 ? last : code;
      ModTarn_Log(2, "Failed to connect. Reason = (%d) %s.\n", mmdbCnxLastError, text != NULL ? text : "");
      free(text);
      sock = NULL;
   }
   Cnx_FreeConnection(cnx);
   Cnx_FreeConnectParams(params);
   *sslSocket = sock;
   return TRUE;
}

/*
 * The shared database's connections to server daemons: the local one
 * (through the authentication daemon's local socket) and remote ones by
 * host name, each with up to eight mount points.  A lost connection is
 * reconnected with a fixed back-off and what was mounted is mounted again.
 * Runs in the persistent child, on the module's poll loop.
 */
#ifndef QARSEN_MOD_TARN_MMDBCNX_H
#define QARSEN_MOD_TARN_MMDBCNX_H

#include <stdint.h>

#include "misc/basicTypes.h"
#include "ssl/ssl.h"
#include "tarn/tarn.h"

#define MMDB_MAX_MOUNT_POINTS 8
/* Host names longer than this are refused. */
#define MMDB_HOSTNAME_MAX 64

typedef void (*MMDBCnxCallback)(void);

typedef struct MountPoint {
   char *localPath;   /* NULL: the slot is free */
   char *remotePath;
   Bool mounted;
} MountPoint;

typedef struct TarnConnection {
   struct TarnConnection *next;
   char *hostname;    /* NULL for the local connection */
   int32_t portnum;   /* 0: authd.client.port */
   char *username;
   char *password;
   char *cnxStatusPath;
   Bool unsetMounts;
   Bool autoReconnect;
   MMDBCnxCallback cnxCb;
   MMDBCnxCallback mountCb;
   MountPoint mountPoints[MMDB_MAX_MOUNT_POINTS];
   ITarnPipe *pipe;
   char *cnxPath;
   int32_t numRetries;
   Bool doReconnect;
} TarnConnection;

Bool MMDB_CnxInit(ITarnPoll *poll, TarnWaitCbFn waitFunc);
void MMDB_CnxExit(void);

/* NULL for a host name that does not fit MMDB_HOSTNAME_MAX characters. */
TarnConnection *MMDB_NewConnection(const char *hostname, int32_t portnum, const char *username,
                                   const char *password, const char *cnxStatusPath);
void MMDB_FreeConnection(TarnConnection *c);
TarnConnection *MMDB_GetConnection(const char *hostname);
Bool MMDB_IsConnected(TarnConnection *c);
void MMDB_SetConnectionCB(TarnConnection *c, MMDBCnxCallback cb);
Bool MMDB_SetMountCB(const char *hostname, MMDBCnxCallback cb);

TarnConnection *MMDB_Connect(const char *hostname, int32_t portnum, const char *username,
                             const char *password, Bool ignoreFailure, Bool unsetMounts,
                             Bool autoReconnect, const char *cnxStatusPath);
TarnConnection *MMDB_TryConnect(const char *hostname, int32_t portnum, const char *username,
                                const char *password, Bool unsetMounts, const char *cnxStatusPath);
void MMDB_Reconnect(TarnConnection *c);
Bool MMDB_Disconnect(const char *hostname);
Bool MMDB_GetCnxPath(const char *hostname, char *path);
int MMDBD_GetLastConnectError(void);

Bool MMDB_Mount(const char *hostname, const char *localPath, const char *remotePath);
Bool MMDB_Unmount(const char *hostname, const char *localPath);
Bool MMDB_AllMounted(const char *hostname);
/* NULL-terminated copies of every recorded local path; the caller frees all. */
char **MMDB_GetAllMountPoints(void);

/*
 * FALSE only when no parameters or connection object could be made.  The
 * connect is bounded as the console's, by the setting authd.connectTimeout
 * (seconds, default 20): a server that does not answer the connect, its
 * greeting or a TLS handshake in time is logged by name and the time waited,
 * and MMDBD_GetLastConnectError gives CNX_ERR_TIMEOUT.
 */
Bool MMDBSocket_Connect(const char *hostname, int32_t portnum, const char *username,
                        const char *password, SSLSock *sslSocket);
/* Test seam: what MMDBSocket_Connect does instead (NULL: the connection library). */
typedef Bool (*MMDBSocketConnectFn)(const char *hostname, int32_t portnum, const char *username,
                                    const char *password, SSLSock *sslSocket);
void MMDBSocket_SetConnectFn(MMDBSocketConnectFn fn);

#endif

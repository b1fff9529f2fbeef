/*
 * Connections to the server's authentication daemon qarsen-authd, and
 * through it to the service behind it (server daemon, VM process, a named
 * service); the local daemon and Unix-socket connections; and the listening
 * side that receives descriptors handed over by the daemon.
 *
 * A caller fills a ConnectParams, hands it with a fresh Connection to
 * Cnx_Connect and on success takes the descriptor (Cnx_GetConnectionFD),
 * whether it must run a client TLS handshake on it (Cnx_IsSSLRequired) and
 * the display protocols offered.  On failure Cnx_GetLastError gives one of
 * the codes below and a message.  Everything blocks the calling thread,
 * unless the caller gives the connection a wait function (Cnx_SetWaitFunc):
 * every wait on the network then goes through it, so that a program with a
 * main loop keeps it running, and can give up.
 */
#ifndef QARSEN_CONNECT_CNX_H
#define QARSEN_CONNECT_CNX_H

#include <sys/types.h>

#include "misc/basicTypes.h"
#include "ssl/ssl.h"

typedef enum ConnectionType {
   CONNECTION_TYPE_UNKNOWN = 0,
   CONNECTION_TYPE_INET = 1,
   CONNECTION_TYPE_PIPE = 2,
   CONNECTION_TYPE_UNIX = 3,
} ConnectionType;

typedef enum ConnecteeType {
   CONNECTEE_TYPE_UNKNOWN = 0,
   CONNECTEE_TYPE_SERVERD = 1,
   CONNECTEE_TYPE_RYX = 2,
   CONNECTEE_TYPE_KROD = 3,
   CONNECTEE_TYPE_KROA = 4,
   CONNECTEE_TYPE_AUTHD = 5,
   CONNECTEE_TYPE_PROXY = 6,
   CONNECTEE_TYPE_RAW = 7,    /* no setter; handled like KROD */
} ConnecteeType;

typedef enum CredentialsType {
   CRED_TYPE_UNKNOWN = 0,
   CRED_TYPE_USERPASSWORD = 1,
   CRED_TYPE_SELF = 2,
   CRED_TYPE_NONE = 3,
} CredentialsType;

typedef int MKSDisplayProtocol;
#define MKS_DISPLAY_IPC 1
#define MKS_DISPLAY_VNC 2

#define CNX_ERR_NONE 0
#define CNX_ERR_NO_MEMORY 1
#define CNX_ERR_NETWORK 2
#define CNX_ERR_INVALID_ARGS 3
#define CNX_ERR_PERMISSION 4
#define CNX_ERR_NOT_CONNECTED 5
#define CNX_ERR_VERSION 6
#define CNX_ERR_TIMEOUT 7
#define CNX_ERR_AUTHD_EXEC 8
#define CNX_ERR_NO_SUCH_VM 9
#define CNX_ERR_CONNECTION_LOST 10
#define CNX_ERR_UNEXPECTED_REPLY 11
#define CNX_ERR_PROTOCOL 12
#define CNX_ERR_VM_UNAVAILABLE 13
#define CNX_ERR_PROXY 14
#define CNX_ERR_OTHER 15
/* Only with a wait function, when it gives up (Cnx_SetWaitFunc). */
#define CNX_ERR_CANCELLED 16

#define CNX_DEFAULT_AUTHD_PORT 902
#define CNX_DEFAULT_KROD_PORT 905
#define CNX_DEFAULT_RYX_SERVICE "ryx-tarn"
#define CNX_DEFAULT_SERVERD_SERVICE "server-tarn"
#define CNX_DEFAULT_AUTHD_PATH "/usr/sbin/qarsen-authd"
#define CNX_DEFAULT_RUN_DIR "/var/run/qarsen"
#define CNX_DEFAULT_LOCK_DIR "/var/log/qarsen"

/* Shared with the daemon: XOR key of the XPAS password munging. */
#define CNX_DEFAULT_MUNGE_KEY "KoTaRiMe"

typedef struct ConnectParams {
   CredentialsType credentialsType;
   struct {
      struct {
         char *username;
         char *password;   /* zeroed before it is freed */
         Bool munged;
      } userpass;
   } credentials;
   ConnectionType connectionType;
   union {
      struct {
         char *hostname;
         int port;
         Bool useProxy;
         char *proxyHost;
         int proxyPort;
         char *proxyExclude;
      } inetsock;
      struct {
         char *pipeName;
         Bool pipeFlag;
      } pipe;
   } connection;
   ConnecteeType connecteeType;
   char *config;
   char *socketName;
   Bool autoStart;
   Bool useDebug;
   /*
    * No credentials leave before TLS: when set, a daemon that does not offer
    * SSL is refused before USER.  On for remote parameters (setting
    * "authd.requireTLS", default TRUE), off for the local socket pair.
    */
   Bool requireTLS;
} ConnectParams;

typedef ConnectParams *VMConnectParams;

typedef struct CnxTicket {
   char *ticket;
   char *hostname;
   int port;
} CnxTicket;

struct Connection;
typedef struct Connection *VMConnection;
typedef Bool (*CnxCompletionFunc)(VMConnection cnx, VMConnection other);

/*
 * A caller's wait on the socket of a connect in progress: until fd is ready
 * for events (POLLIN or POLLOUT), at most timeoutMs.  1 ready, 0 timed out,
 * -1 to give up: the connect then fails with CNX_ERR_CANCELLED.
 */
typedef SSLWaitFn CnxWaitFunc;

typedef struct Connection {
   int connectionfd;           /* handed-over descriptor, -1 when none */
   int fd;                     /* working socket / listener, -1 when none */
   int errorCode;
   char *errorMessage;
   MKSDisplayProtocol mksDisplayProto;
   Bool serverdSOAP;
   SSLSock ssl;
   Bool useSSL;
   Bool viaProxy;              /* accepted side: the daemon says it came through a proxy */
   char *username;
   char *ipAddress;
   char *extra;                /* accepted side: the hand-over's fifth string */
   char *hostId;
   CnxCompletionFunc completionFunc;
   long waitTimeout;
   Bool hasTicket;
   CnxTicket *ticket;
   int ticketsUsed;            /* reconnects made in this connect; at most one */
   CnxWaitFunc waitFn;         /* the caller's wait; NULL: poll(2) */
   void *waitData;
   Bool cancelled;             /* the wait function gave up */
   int64_t deadlineMs;         /* the opening phase's end (monotonic ms); 0: none */
   Bool timedOut;              /* the last wait ended on its limit */
} Connection;

/* Library start and stop (nothing to do). */
Bool Cnx_Init(void);
Bool Cnx_Exit(void);

VMConnection Cnx_NewConnection(void);
void Cnx_FreeConnection(VMConnection vmcnx);
VMConnectParams Cnx_NewConnectParams(void);
void Cnx_FreeConnectParams(VMConnectParams vmparams);

void Cnx_SetRemoteConnectionParams(VMConnectParams vmparams, const char *hostname, int port,
                                   const char *username, const char *password);
void Cnx_SetLocalConnectionParams(VMConnectParams vmparams, const char *socketname,
                                  const char *username, const char *password, Bool pipeFlag);
/* The same with pipeFlag FALSE, for callers that never pass it. */
void Cnx_SetLocalConnectionParams(VMConnectParams vmparams, const char *socketname,
                                  const char *username, const char *password);
void Cnx_SetUnixConnectionParams(VMConnectParams vmparams);
void Cnx_SetProxyParams(VMConnectParams vmparams, const char *proxyHost, int proxyPort,
                        const char *proxyExclude);
void Cnx_SetRyxConnectParams(VMConnectParams vmparams, const char *config,
                             const char *socketName, Bool autoStart, Bool useDebug);
void Cnx_SetServerdConnectParams(VMConnectParams vmparams, const char *socketName);
void Cnx_SetKrodConnectParams(VMConnectParams vmparams);
void Cnx_SetKroaConnectParams(VMConnectParams vmparams, const char *argument);
void Cnx_SetAuthdConnectParams(VMConnectParams vmparams);
void Cnx_SetProxyServiceConnectParams(VMConnectParams vmparams, const char *service);
void Cnx_SetTLSRequired(VMConnectParams vmparams, Bool required);

/* Before Cnx_Connect: every wait of the attempt goes through fn (NULL: poll(2)). */
void Cnx_SetWaitFunc(VMConnection c, CnxWaitFunc fn, void *data);
int Cnx_GetConnectionFD(VMConnection c, Bool callerManage);
int Cnx_GetWaitFD(VMConnection c, Bool callerManage);
Bool Cnx_IsReadReady(VMConnection c);
long Cnx_GetWaitTimeout(VMConnection c);
void Cnx_SetSSLRequired(VMConnection c, Bool isSSLRequired);
Bool Cnx_IsSSLRequired(VMConnection c);
Bool Cnx_IsViaProxy(VMConnection c);
MKSDisplayProtocol Cnx_GetMKSDisplayProtocol(VMConnection c);
const char *Cnx_GetUsername(VMConnection c);
const char *Cnx_GetIPAddress(VMConnection c);
const char *Cnx_GetExtra(VMConnection c);
const char *Cnx_GetHostId(VMConnection c);
int Cnx_GetLastError(VMConnection c, char **errorMessage);

/* Error recording (also used by the listening side). */
void CnxSetError(VMConnection cnx, int errorCode, const char *fmt, ...) PRINTF_DECL(3, 4);
int CnxGetLastErrorCode(VMConnection cnx);
const char *CnxGetLastErrorMsg(VMConnection cnx);

/* Top-level sequences. */
Bool Cnx_Connect(VMConnectParams vmparams, VMConnection c);
Bool Cnx_StartProcess(VMConnectParams vmparams, Bool waitForCompletion, VMConnection c);
Bool Cnx_CompleteAsyncOperation(VMConnection c, VMConnection newCnx);
Bool Cnx_CanConnectLocally(void);
Bool Cnx_IsServerdSOAP(VMConnectParams vmparams, VMConnection c);

/* Parameter builders and one-call connects (results: 0 or an error code). */
VMConnectParams CnxUtil_NewAuthParams(const char *hostname, int port, const char *username,
                                      const char *password, const char *vmname,
                                      const char *sockname);
VMConnectParams CnxUtil_NewKrodParams(const char *hostname, int port);
VMConnectParams CnxUtil_NewUnixServerdParams(const char *socketName);
int CnxUtil_Connect(VMConnectParams params, VMConnection cnx, SSLSock *sock);
int CnxUtil_ConnectAuth(const char *hostname, int port, const char *username,
                        const char *password, const char *vmname, const char *sockname,
                        SSLSock *sock);
int CnxUtil_ConnectKrod(const char *hostname, int port, SSLSock *sock);
int CnxUtil_ConnectUnixServerd(const char *socketName, SSLSock *sock);

MKSDisplayProtocol CnxUtil_StringToMKSDisplayProtocol(const char *buf);
void CnxUtil_MKSDisplayProtocolToString(MKSDisplayProtocol cap, char *buf, size_t maxsize);
char *CnxUtil_MungePassword(const char *pass, const char *key);
char *CnxUtil_UnmungePassword(const char *passEncoded, const char *key);

/* Local daemon and Unix sockets. */
void Cnx_SetAuthdPath(const char *path);
char *QsnAuthdHashCfg(const char *cfg);
char *QsnAuthdConfigLockPath(const char *cfg);
Bool QsnAuthdLockConfig(const char *cfg, int timeoutSec);
Bool QsnAuthdUnlockConfig(const char *cfg);
int CnxUnix_ConnectToVMSocket(const char *cfg, const char *name, int timeoutSec);
int CnxUnix_StartConnectToVMSocket(const char *cfg, const char *name);
int CnxUnix_PassFd(int sock, int fd, const char *peerName, Bool useSSL, Bool useProxy,
                   const char *extra);
Bool CnxUnix_NonBlockingSocketPair(int *fd1, int *fd2);

/* Listening side: sockets the daemon hands client descriptors over. */
Bool Cnx_ListenInit(pid_t pid);
Bool Cnx_ListenExit(void);
Bool Cnx_PrepareToListen(VMConnectParams param, VMConnection cnx);
char *Cnx_CreateSocketDir(const char *name);
Bool Cnx_RemoveSocketDir(const char *name);
Bool Cnx_UseConfigFile(const char *path, Bool reg, const char *socketName, Bool unused);

/*
 * Settings.  Each reads its preference on first use unless set here first:
 *   run directory      "authd.runDir"      default /var/run/qarsen
 *   lock directory     "authd.lockDir"     default /var/log/qarsen
 *   hand-over sender   "authd.senderUid"   default 0 (root): the only user
 *                      whose descriptors a listener accepts
 *   munging key        "authd.mungeKey"    default CNX_DEFAULT_MUNGE_KEY
 *   reply time-out     "authd.replyTimeout" seconds of silence, default 600
 *   connect time-out   "authd.connectTimeout" seconds, default 20: one bound,
 *                      from the start of an attempt, of the TCP connect, a
 *                      proxy's tunnel, the daemon's greeting (the server's
 *                      first answer) and the TLS handshake it asks for; and
 *                      of the service's own handshake on the descriptor
 *                      CnxUtil_Connect takes over.  A silent, busy or slow
 *                      server fails with CNX_ERR_TIMEOUT, naming the server
 *                      and the time waited; raise it for a slow link
 */
void Cnx_SetRunDir(const char *dir);
const char *Cnx_GetRunDir(void);
void Cnx_SetLockDir(const char *dir);
const char *Cnx_GetLockDir(void);
void Cnx_SetHandOverSenderUid(uid_t uid);
uid_t Cnx_GetHandOverSenderUid(void);
void Cnx_SetMungeKey(const char *key);
const char *Cnx_GetMungeKey(void);
void Cnx_SetReplyTimeout(int ms);
int Cnx_GetReplyTimeout(void);
void Cnx_SetConnectTimeout(int ms);
int Cnx_GetConnectTimeout(void);
/*
 * The text of a server that did not answer within ms, naming it as the
 * user does ("host:port"; hostname NULL: the local daemon); malloc'd, NULL
 * when memory is short.
 */
char *Cnx_NoAnswerText(const char *hostname, int port, int ms);

#endif

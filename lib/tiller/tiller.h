/*
 * Tiller: the flat VM control interface exported from the web module.
 * Entry points work on opaque handles; each first resets its handle's last
 * error to 0, returns FALSE or NULL on failure and leaves a code (0 to -23,
 * or -999) and an optional detail text in the handle.  Strings and arrays
 * handed out come from the caller-replaceable memory routines and are freed
 * with Tiller_Free.
 *
 * Single-threaded: nothing here starts a thread or takes a lock; waits pump
 * the IPC and RYXfer loop in the caller's thread.
 */
#ifndef QARSEN_TILLER_TILLER_H
#define QARSEN_TILLER_TILLER_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"

struct IPCThread;

#define TILLER_E_SUCCESS 0
#define TILLER_E_NOMEM (-1)
#define TILLER_E_NETWORK (-2)
#define TILLER_E_INVALIDARGS (-3)
#define TILLER_E_NOACCESS (-4)
#define TILLER_E_NOTCONNECTED (-5)
#define TILLER_E_BADVERSION (-6)
#define TILLER_E_TIMEOUT (-7)
#define TILLER_E_BADSTATE (-8)
#define TILLER_E_NOEXECQSNAUTHD (-9)
#define TILLER_E_BADPROP (-10)
#define TILLER_E_NOSUCHVM (-11)
#define TILLER_E_ALREADYCONNECTED (-12)
#define TILLER_E_DISCONNECT (-13)
#define TILLER_E_BADRESPONSE (-14)
#define TILLER_E_PROTOCOL (-15)
#define TILLER_E_NEEDINPUT (-16)
#define TILLER_E_NOTSUPPORTED (-17)
#define TILLER_E_BADCONFIG (-18)
#define TILLER_E_VMINITFAILED (-19)
#define TILLER_E_VMEXISTS (-20)
#define TILLER_E_VMBUSY (-21)
#define TILLER_E_INSUFFICIENT_RESOURCES (-22)
#define TILLER_E_PROXY (-23)
#define TILLER_E_UNSPECIFIED (-999)

typedef struct TillerInitParameters {
   void *(*mallocFunction)(size_t size);
   void *(*callocFunction)(size_t count, size_t size);
   void (*freeFunction)(void *ptr);
} TillerInitParameters;

typedef struct TillerError {
   int vm_errno;     /* a Tiller code */
   char *vm_errmsg;  /* owned detail, or NULL */
} TillerError;

typedef struct TillerConnectParams {
   char *hostname;   /* NULL: the local machine */
   int port;
   char *username;
   char *password;   /* zeroed before it is freed */
} TillerConnectParams;

typedef struct TillerServer TillerServer;

/* The result of an authentication-daemon connect to a VM. */
typedef struct TillerConnection {
   int fd;                /* the connected socket, -1 when none */
   TillerError e;
   int ipcType;           /* IPCTRANSPORT: SOCKETS or SSL_CONNECT */
   int mksDisplayProto;   /* what the daemon announced */
} TillerConnection;

#define TLRC_INITIAL_VALUE (TillerConnection{ -1, { 0, NULL }, 999, 0 })

/* Requests to the server daemon. */
#include "tiller/tillerRequests.h"
/* VM operations over the server's Tarn tree. */
#include "tiller/tillerTarn.h"

/* Product-information types and values. */
#define TILLER_INFO_PRODUCT 1
#define TILLER_INFO_PLATFORM 2
#define TILLER_INFO_BUILD 3
#define TILLER_INFO_MAJOR 4
#define TILLER_INFO_MINOR 5
#define TILLER_INFO_REVISION 6

/* Process and memory. */
Bool Tiller_Init(void);
Bool Tiller_SetMemoryRoutines(TillerInitParameters *params);
void Tiller_Free(void *ptr);
const char *Tiller_Version(void);
int64_t Tiller_ProfilerGetTime(void);
extern TillerInitParameters tlr;
char *TillerExportString(char *src, TillerError *e);
char **TillerExportStringArray(char **src, int n, TillerError *e);

/* Connect parameters. */
TillerConnectParams *Tiller_ConnectParamsNew(const char *hostname, int port,
                                             const char *username, const char *password);
void Tiller_ConnectParamsDestroy(TillerConnectParams *cp);
TillerConnectParams *TillerAuthNewConnectParams(const char *hostname, int port,
                                                const char *username, const char *password);
void TillerAuthDestroyConnectParams(TillerConnectParams *cp);
TillerConnectParams *TillerAuthCloneConnectParams(const TillerConnectParams *cp);
int Tiller_GetDefaultTCPPort(void);
/* Connection-library parameters (lib/connect's ConnectParams), or NULL. */
struct ConnectParams *TillerSetCnxParams(const TillerConnectParams *cp, const char *config,
                                         const char *service, Bool autoStart);

/* Errors. */
const char *Tiller_GetErrorMessage(int code);
int TillerGetLastError(const TillerError *e, char **text);
void TillerSetError(TillerError *e, int code, const char *detail);
/*
 * The incoming RYXfer handlers beside the IPC core's; the web module's
 * processes register the same table.
 */
void TillerIDLInitRegister(void);
void TillerSetErrorFromCnx(TillerError *e, struct Connection *connection);
int TillerTarnErrTranslate(int tarnRet);
extern const int Cnx2TillerError[16];
extern const int Tarn2TillerError[52];
/* Strips the four-character status prefix of each line of a daemon reply. */
void TillerClipQsnAuthdString(char *text);

/* Server handles. */
typedef void (*TillerServerDisconnectCallback)(struct IPCThread *peer, TillerServer *s,
                                               Bool unexpected);
TillerServer *Tiller_ServerNewEx(void);
TillerServer *Tiller_ServerNew(const char *hostname, int port, const char *username,
                               const char *password);
Bool Tiller_ServerConnect(TillerServer *s);
Bool Tiller_ServerConnectEx(TillerServer *s, const TillerConnectParams *cp);
Bool Tiller_ServerConnectRYX(TillerServer *s);
Bool Tiller_ServerIsConnected(TillerServer *s);
void Tiller_ServerDisconnect(TillerServer *s);
void Tiller_ServerDestroy(TillerServer *s);
int Tiller_ServerAddDisconnectCallback(TillerServer *s, TillerServerDisconnectCallback cb);
int Tiller_ServerGetTimeout(TillerServer *s);
int Tiller_ServerSetTimeout(TillerServer *s, int ms);
int Tiller_ServerGetLastError(TillerServer *s, char **text);
void TillerServerSetError(TillerServer *s, int code, const char *detail);
/* The daemon's IPC peer, NULL when not connected. */
struct IPCThread *TillerServerGetThread(TillerServer *s);
/* The handle's last error as it is kept (code and detail). */
const TillerError *TillerServerGetError(TillerServer *s);
Bool Tiller_ServerInit(void);
Bool Tiller_ServerTest(void);
void TillerIPCProcessReceiveQueue(void);

/* Connections to VMs through the authentication daemon. */
TillerConnection *Tiller_NewConnection(void);
int Tiller_GetFD(TillerConnection *c);
int Tiller_ConnectionGetIPCType(TillerConnection *c);
int Tiller_ConnectionGetLastError(TillerConnection *c, char **text);
void TillerConnectionSetError(TillerConnection *c, int code, const char *detail);
/* Closes the open descriptor and records the error; TRUE. */
Bool TillerCloseConnection(TillerConnection *c, int code, const char *detail);
/* The connected descriptor (also in c), or -1 with c's error set. */
int TillerAuthConnectToVM(TillerConnectParams *cp, TillerConnection *c, const char *config,
                          const char *service, Bool okToStart);
int Tiller_ServerVMConnect(TillerServer *s, TillerConnection *c, const char *config,
                           const char *service, Bool okToStart);

/*
 * A product-information value (TILLER_INFO_*) from the daemon's product,
 * version and build texts and platform number; version is split in place.
 */
int TillerProdStringToEnum(int type, const char *product, char *version, const char *build,
                           int platform, int *out);

/* VM handles. */
#include "tiller/tillerVM.h"

#endif

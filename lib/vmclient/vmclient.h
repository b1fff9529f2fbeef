/*
 * The VM client: binds the console's Tarn database to VM hosts.  It starts
 * the console's host services for the local machine, opens Tarn
 * connections to servers through the authentication daemon (service
 * "server-tarn"), keeps one record per server connection with the server's
 * host and VM lists, and mounts a server's host subtrees into the console's
 * tree at the paths they have on the server.
 *
 * One client per console, used from the main loop only.  Every call returns
 * TarnRet (0 success, 1 not found or nothing to do where stated, negative
 * errors); a call that can fail first clears the last error text, and -44
 * means a user-readable text is there (VMClient_GetLastError).
 *
 * Waits for a server (database-information mount, queries, mount requests)
 * run the context's wait callback and are bounded (VMCLIENT_WAIT_MS): a
 * server that does not answer in time fails the call with -44 and a text
 * naming the server, instead of freezing the console.
 */
#ifndef QARSEN_VMCLIENT_VMCLIENT_H
#define QARSEN_VMCLIENT_VMCLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "connect/cnx.h"
#include "tarn/tarn.h"

typedef struct VMClient VMClient;

/* Option bits of VMClient_AllocVMClient. */
#define VMCLIENT_FLAG_SELINUX    0x4u         /* host services in SELinux mode */
#define VMCLIENT_FLAG_COMPAT_U   0x10u        /* compatibility program gets "-U" */
#define VMCLIENT_FLAG_MKS_M      0x20u        /* display program gets "-M" */
#define VMCLIENT_FLAG_HOSTSVC    0x40u        /* set by the console */
#define VMCLIENT_FLAG_SCHEMA_DECLARED 0x80u   /* the host services' schema is on the database already */
#define VMCLIENT_FLAG_LIMITS_APART 0x100u     /* the caller fills the guest limits (VMClient_PopulateLimits) */
#define VMCLIENT_FLAG_DEVICES_APART 0x200u    /* the caller fills the host devices (VMClient_PopulateDevices) */
#define VMCLIENT_FLAG_HARDWARE_APART 0x400u   /* the caller fills board, memory, CPUs (VMClient_PopulateHardware) */
#define VMCLIENT_FLAG_MKS_COMPAT 0x80000000u  /* the older display program */

/* The program whose message dictionary the console loads. */
#define VMCLIENT_MSG_PROGRAM "qarsen-console"

/* Default bound of every wait for a server, in milliseconds. */
#define VMCLIENT_WAIT_MS 60000

/* One host of a server: its host path (an element of "/host2/#"). */
typedef struct VMClientHostItem {
   struct VMClientHostItem *next;
   char *path;
   char *hostname;
} VMClientHostItem;

/* One VM of a server; every string may be NULL. */
typedef struct VMClientVMItem {
   struct VMClientVMItem *next;
   char *hostPath;
   char *hostName;
   char *vmPath;
   char *displayName;
   char *cfgPath;
   char *execState;   /* only from the hosts' registered-VM lists */
} VMClientVMItem;

/*
 * Creates the client on a clone of ctx (which must have a wait callback:
 * -40 otherwise; -9 without ctx or poll) and starts the host services.
 * *errText (optional) receives an owned message or NULL.
 */
TarnRet VMClient_AllocVMClient(TarnCtx *ctx, ITarnPoll *poll, uint32_t flags, char **errText,
                               VMClient **client);
/* Disconnects every server, stops the host services and frees the client. NULL is allowed. */
void VMClient_FreeVMClient(VMClient *client);
/* The last error text or NULL; not a copy. */
const char *VMClient_GetLastError(VMClient *client);
/* Bound of the waits for a server (default VMCLIENT_WAIT_MS). */
void VMClient_SetWaitLimit(VMClient *client, uint32_t ms);

/*
 * Connects to the server named by host (NULL or "" for the local one) as
 * user, or reuses a live connection to the same URL and user (both
 * compared ignoring case); cnxPath gets the connection path.
 */
TarnRet VMClient_Connect(VMClient *client, const char *host, const char *user,
                         const char *password, char *cnxPath);
/* 1 when cnxPath is not a connection of the client. */
TarnRet VMClient_Disconnect(VMClient *client, const char *cnxPath);
/*
 * The connection step alone: authenticates with the daemon for
 * "server-tarn", wraps the descriptor in a (possibly encrypted) Tarn pipe
 * and adds it to ctx's database as a subscriber for ctx's user.  -51 when a
 * remote daemon's service reply was unexpected or malformed (an older
 * server).  *errText (optional) gets an owned text on failure.
 */
TarnRet VMClient_ConnectServer(TarnCtx *ctx, ITarnPoll *poll, const char *url, const char *user,
                               const char *password, char *cnxPath, Bool *ssl, char **errText);

/*
 * A caller's wait on the network while a connection is made (Cnx_SetWaitFunc):
 * the daemon's login, both TLS handshakes and the Tarn version handshake
 * wait through fn, so that a caller with a main loop keeps it running, and
 * gives up by returning -1.  The Tarn handshake holds the new connection's
 * lock, under which no Tarn callback may run: it waits through fn only
 * between holdFn(data, TRUE) and holdFn(data, FALSE), where the caller
 * keeps its loop from running Tarn callbacks (without holdFn that wait is
 * on the descriptor alone, the same bound but not given up).
 */
typedef struct VMClientWait {
   CnxWaitFunc fn;
   void *data;
   void (*holdFn)(void *data, Bool hold);
} VMClientWait;

/*
 * A caller's wait for a server once its connection is made: every wait of
 * a command on a connection the client made (a commit, a mount, an
 * unmount) goes through fn(data, cnxPath, fd, events), which returns when
 * fd may show events (1, or 0: call again) or gives up on the server
 * (-1: the command fails with -48 and the connection is lost).  The Tarn
 * core's own limit does not apply then: fn decides how long, with the
 * user.  fn is called with the connection's lock held, on the thread that
 * waits: it must keep Tarn callbacks and commands on that connection out
 * of whatever loop it runs.  NULL (the default): the pipe polls, within
 * the core's limit.  Process-wide; the object must outlive its use.
 */
typedef struct VMClientCommandWait {
   int (*fn)(void *data, const char *cnxPath, int fd, short events);
   void *data;
} VMClientCommandWait;

void VMClient_SetCommandWait(const VMClientCommandWait *wait);
const VMClientCommandWait *VMClient_GetCommandWait(void);

/*
 * VMClient_ConnectServer waiting through wait (NULL: blocking).  -48 when
 * the wait gave up; a server that does not answer the login or the Tarn
 * version handshake within Cnx_GetConnectTimeout, the server's first
 * answers, fails with -44 and a text naming it and the time waited.
 */
TarnRet VMClient_ConnectServerWaiting(TarnCtx *ctx, ITarnPoll *poll, const char *url,
                                      const char *user, const char *password,
                                      const VMClientWait *wait, char *cnxPath, Bool *ssl,
                                      char **errText);

/* 1 when the local server daemon cannot be reached through its socket, else 0. */
TarnRet VMClient_CannotConnectLocally(VMClient *client);
/* 1 without SSL, 0 with it, -6 for a path that is not a connection of the client. */
TarnRet VMClient_IsHostInsecure(VMClient *client, const char *cnxPath);
/* The canonical URL or the host text given, "" when absent; -6 for an unknown path. */
TarnRet VMClient_GetHostName(VMClient *client, const char *cnxPath, Bool canonical, char *buf,
                             size_t bufSize);

/* Copies of a connection's lists (reverse of the stored order); 1 and NULL for an unknown path. */
TarnRet VMClient_ListHosts(VMClient *client, const char *cnxPath, VMClientHostItem **list);
void VMClient_FreeHostList(VMClientHostItem *list);
/* Refreshes the registered VMs of every host of the connection first. */
TarnRet VMClient_ListVMs(VMClient *client, const char *cnxPath, VMClientVMItem **list);
void VMClient_FreeVMList(VMClientVMItem *list);

/* Look-ups in a fresh VMClient_ListVMs result; not found: -44. */
TarnRet VMClient_GetVMPathByCfgPath(VMClient *client, const char *cnxPath, const char *hostPath,
                                    const char *cfgPath, char *vmPath);
TarnRet VMClient_GetCfgPathByVMPath(VMClient *client, const char *cnxPath, const char *hostPath,
                                    const char *vmPath, char **cfgPath);
TarnRet VMClient_GetVMName(VMClient *client, const char *cnxPath, const char *hostPath,
                           const char *vmPath, char **name);
/* 0 when the VM is in the connection's VM list, 1 when not, or the listing's error. */
TarnRet VMCCbIsVMConnected(VMClient *client, const char *cnxPath, const char *vmPath);
/* 1 when the VM's "host" differs from the local host root, else 0. */
TarnRet VMClient_IsVMRemote(VMClient *client, const char *vmPath);

/* Forwarded to the host services. */
TarnRet VMClient_GetHostRootPath(VMClient *client, char *buf);
/* The host services' VMHS_PopulateLimits, for a client made with VMCLIENT_FLAG_LIMITS_APART. */
TarnRet VMClient_PopulateLimits(VMClient *client);
/* The host services' VMHS_PopulateDevices, for a client made with VMCLIENT_FLAG_DEVICES_APART. */
TarnRet VMClient_PopulateDevices(VMClient *client);
/* The host services' VMHS_PopulateHardware, for a client made with VMCLIENT_FLAG_HARDWARE_APART. */
TarnRet VMClient_PopulateHardware(VMClient *client);
TarnRet VMClient_SetRyxArgs(VMClient *client, char **args);
/*
 * Selects the message locale (NULL: English) and reloads the tips of the
 * day for it; -1 when the locale's dictionary cannot be loaded.
 */
TarnRet VMClient_SetLocale(VMClient *client, const char *locale);
TarnRet VMClient_GetLocalVMPath(VMClient *client, const char *cfgPath, char *vmPath);

/*
 * Binding a server's VM: its host's subtree is mounted, then the VM's
 * subtrees.  0 when bound (also when it already was), -50 while an earlier
 * bind or release is under way, -6 for an unknown connection or VM (also a
 * VM the server lists without a host), -7 out of memory.
 */
TarnRet VMClient_ConnectVM(VMClient *client, const char *cnxPath, const char *vmPath);
/* Releases a bound VM; 1 when it is not bound. */
TarnRet VMClient_DisconnectVM(VMClient *client, const char *vmPath, int reason);
/* The connection a host is mounted from, or a bound VM's; 1 when none. */
TarnRet VMClient_GetHostMountCnx(VMClient *client, const char *hostPath, char *buf);
TarnRet VMClient_GetVMCnx(VMClient *client, const char *vmPath, char *buf);

/*
 * Local VMs: hands cfgPath to the host services (flags masked to bits 0 and
 * 31 for them, kept whole in the record) and gives its VM path; a failure's
 * text is copied into the last error.
 */
TarnRet VMClient_ManageVM(VMClient *client, const char *cfgPath, uint32_t flags, int arg,
                          char *vmPath);
/* Releases a VM and waits (bounded) until its "cfgStatus" is "unmanaged". */
TarnRet VMClient_UnmanageVMAndWait(VMClient *client, const char *vmPath);
/* Manages an unmanaged VM's configuration again; -6 without "cfgPath". */
TarnRet VMClient_RemanageVM(VMClient *client, const char *vmPath);
/* Unlocks a bound VM's locked configuration; 1 when the VM is not bound. */
TarnRet VMClient_UnlockVM(VMClient *client, const char *vmPath, const char *password, void *a,
                          void *b);
/* Teams and hot fixes managed through the host services; path buffers TARN_PATH_SIZE. */
TarnRet VMClient_ManageProj(VMClient *client, const char *cfgPath, int value, char *path);
TarnRet VMClient_UnmanageProj(VMClient *client, const char *path);
TarnRet VMClient_ManageHotFix(VMClient *client, const char *cfgPath, int value, char *path);
TarnRet VMClient_UnmanageHotFix(VMClient *client, const char *path);
/* 1 when the hot fix is not managed, else the host services' answer. */
TarnRet VMClient_HotFixOp(VMClient *client, const char *path, const char *value);

/*
 * Remote displays.  The display program ("qarsen-remotemks", or
 * "qarsen-mksCompat" with VMCLIENT_FLAG_MKS_COMPAT) is found beside the
 * local VM program unless VMClient_SetRemoteMKSPath overrides it.  It gets
 * its own daemon connection to the VM's "mks" service, handed over a socket
 * pair, and serves the VM's "mks" subtree on a second pair.
 */
typedef void (*VMClientMKSDisconnectFn)(void *data);
/* 0 also when nothing is to be done; -50 while an attach or detach is under way. */
TarnRet VMClient_AttachMKS(VMClient *client, const char *vmPath, VMClientMKSDisconnectFn cb,
                           void *cbData);
/* 0 also when the VM has no display. */
TarnRet VMClient_DetachMKS(VMClient *client, const char *vmPath);
/*
 * Starts the display program for the VM and adds its pipe to ctx's
 * database; sock (optional) receives the console's end of the hand-over
 * pair, closed otherwise.  *errText (optional) gets an owned text.  The
 * daemon connection and the program's Tarn handshake wait through wait
 * (NULL: blocking), -48 when it gave up.
 */
TarnRet VMClient_ExecRemoteMKS(const char *host, int port, const char *cfgPath, const char *user,
                               const char *password, const char *programPath,
                               const char *vmPath, char *cnxPath, pid_t *pid, int *sock,
                               Bool withM, TarnCtx *ctx, ITarnPoll *poll,
                               const VMClientWait *wait, char **errText);
/* Hands a fresh "mks" daemon connection to the VM's running display program. */
TarnRet VMClient_ReconnectMKS(VMClient *client, const char *host, int port, const char *cfgPath,
                              const char *user, const char *password, const char *vmPath);
void VMClient_SetRemoteMKSPath(VMClient *client, const char *path);

/*
 * Remote devices: serves a device of this machine (RemoteDevice_Open's
 * description) to the VM over the daemon's "remoteDevice" service.  The
 * daemon connection and the service's TLS handshake wait through wait
 * (NULL: blocking), the handshake at most Cnx_GetConnectTimeout (-44
 * naming the server); -48 when the wait gave up.
 */
struct RemoteDeviceDesc;
TarnRet VMClient_AttachRemoteDevice(const char *host, int port, const char *cfgPath,
                                    const char *user, const char *password, const char *vmPath,
                                    const char *deviceName, const struct RemoteDeviceDesc *info,
                                    const VMClientWait *wait, char **errText);
/* -43 unless the VM is powered on. */
TarnRet VMClient_ConnectRemoteDevice(VMClient *client, const char *vmPath,
                                     const char *deviceName, const struct RemoteDeviceDesc *info);

#endif

/*
 * Private state of the VM client, shared by its files.
 *
 * Tables are keyed by absolute Tarn paths; std::map keeps them in key
 * order, which is the order connections are searched for reuse.
 * Record states: 0 under way (binding, mounting), 1 done, 2 releasing; a
 * record in 0 or 2 makes a second bind or mount answer -50.
 */
#ifndef QARSEN_VMCLIENT_VMCLIENTINT_H
#define QARSEN_VMCLIENT_VMCLIENTINT_H

#include <string.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "ssl/ssl.h"
#include "vmclient/vmclient.h"
#include "vmhostsvcs/vmhostsvcs.h"

/* One server connection, keyed by its Tarn connection path. */
struct VMClientHost {
   std::string cnxPath;
   bool hasUrl = false;          /* false for the local server */
   std::string url;
   std::string hostArg;
   bool hasUser = false;
   std::string user;
   std::string password;         /* wiped when the record goes */
   VMClientHostItem *hostList = nullptr;
   VMClientVMItem *vmList = nullptr;
   bool legacy = false;
   bool ssl = false;
   std::string carrierVM;        /* legacy: the VM whose compatibility connection carries it */
   ~VMClientHost();
};

struct VMClientVM {
   int state = 0;
   uint32_t flags = 0;
   std::string hostCnxPath;      /* "" for a local VM */
   std::string vmCnxPath;        /* legacy: the compatibility connection carrying it */
};

/* An attached display, keyed by VM path. */
struct VMClientMKS {
   int state = 0;                /* 0 attaching, 1 attached, 2 detached */
   std::string mksCnxPath;       /* "" when the console owns the display locally */
   pid_t pid = 0;
   int handOverSock = -1;
   VMClientMKSDisconnectFn disconnectCb = nullptr;
   void *disconnectData = nullptr;
};

/* A managed team or hot fix. */
struct VMClientManaged {
   int state = 0;
   int value = 0;
};

struct VMClientHostMount {
   int state = 0;
   std::string cnxPath;
};

struct VMClient {
   uint32_t flags = 0;
   ITarnPoll *poll = nullptr;
   TarnCtx *ctx = nullptr;
   VMHS *hostSvc = nullptr;
   char *lastError = nullptr;
   uint32_t waitMs = VMCLIENT_WAIT_MS;
   std::string rootPath;         /* the local host-services root */
   std::map<std::string, VMClientHost *> hosts;
   std::map<std::string, VMClientHostMount> hostMounts;
   std::map<std::string, VMClientVM> vms;
   std::map<std::string, VMClientMKS> mks;
   std::map<std::string, VMClientManaged> projects;
   std::map<std::string, VMClientManaged> hotFixes;
   std::string mksProgramPath;   /* override; "" for the one beside the VM program */
};

/* The canonical URL of a host text; -6 bad or missing host, -44 other protocol (*errText). */
TarnRet VMClientCanonURL(const char *text, char *url, size_t urlSize, char **errText);

void VMClientSetError(VMClient *client, const char *fmt, ...) PRINTF_DECL(2, 3);
void VMClientClearError(VMClient *client);
/* The text naming a server in messages: its URL, or "the local server". */
std::string VMClientServerName(const VMClientHost *host);
/* A bounded wait's time-out (1 or -41) as -44 with a text naming the server; else ret. */
TarnRet VMClientWaitFailed(VMClient *client, const VMClientHost *host, TarnRet ret);
/* Joins a directory path ending with "/" and a key into "dir/key/". */
std::string VMClientJoin(const std::string &dir, const std::string &key);
/* A clone of the client's context (user and callback parameters); NULL when out of memory. */
TarnCtx *VMClientCloneCtx(VMClient *client);
/* The connection record, or NULL. */
VMClientHost *VMClientFindHost(VMClient *client, const char *cnxPath);
void VMClientFreeVMItems(VMClientVMItem *list);

/*
 * Calls fn with the absolute path of every element below dir, in key order
 * (schema placeholders skipped); stops at fn's first negative result.
 */
template <typename Fn>
inline TarnRet
VMClientWalk(TarnCtx *ctx, const std::string &dir, Fn fn)
{
   char child[TARN_PATH_SIZE], next[TARN_PATH_SIZE];
   TarnRet ret = Tarn_SetCurrentPath(ctx, "/");
   if (ret >= 0) {
      ret = Tarn_GetFirstChild(ctx, dir.c_str(), child);
   }
   while (ret == TARN_S_OK) {
      std::string abs = VMClientJoin(child, "");
      size_t n = abs.size();
      bool placeholder = abs.compare(n - 3, 3, "/#/") == 0 ||
                         (n >= 4 && abs.compare(n - 4, 4, "/##/") == 0);
      if (!placeholder && (ret = fn(abs)) < 0) {
         return ret;
      }
      ret = Tarn_GetNextSibling(ctx, abs.c_str(), next);
      memcpy(child, next, sizeof child);
   }
   return ret < 0 && ret != TARN_E_NOT_FOUND ? ret : TARN_S_OK;
}

/* Mounts (vmclientMount.cc). */
TarnRet VMClientMountHost(VMClient *client, const char *cnxPath, const char *hostPath);
TarnRet VMClientUnmountHost(VMClient *client, const char *hostPath);
TarnRet VMClientReadRegisteredVMs(VMClient *client, VMClientHost *host, const char *hostPath);
TarnRet VMClientRequestUnmount(VMClient *client, const char *cnxPath, const char *prefix,
                               Bool unsetLocal);
TarnRet VMClientRemoveHost(VMClient *client, const char *cnxPath);
/* Requests the mounts of the keys below vmPath over cnxPath (same path on both sides). */
TarnRet VMClientRequestMounts(VMClient *client, const char *cnxPath, const std::string &vmPath,
                              const char *const *keys, size_t count);

/*
 * Logs in with the daemon for service (the VM of cfgPath when given, else
 * the server) and hands back the connected descriptor, untouched: whoever
 * gets it runs the TLS handshake when *ssl says so.  -51 when a remote
 * daemon's service reply was unexpected or malformed, else -44 with the
 * daemon's text in *errText; -7 without memory.
 */
TarnRet VMClientCnxConnect(const char *host, int port, const char *service, const char *cfgPath,
                           const char *user, const char *password, int *fd, Bool *ssl,
                           int *mksProto, std::string *hostId, char **errText,
                           const VMClientWait *wait = NULL);
/* Splits a canonical or plain server address into host and port. */
TarnRet VMClientSplitHostPort(const char *url, std::string *host, int *port);
/* The last key of a VM path without its "#": letters and digits only, else -6. */
TarnRet VMClientVMKey(const std::string &vmPath, std::string *key);
/* The directory of the local VM program ("setup/ryxFilePath/release") plus name; -1 without "/". */
TarnRet VMClientProgramBeside(VMClient *client, const char *name, std::string *path);
void VMClientTakeError(VMClient *client, char *text);

/*
 * Starts program with args (argv[0] included) as a child that keeps only
 * 0..2 and the descriptors in keep; everything is prepared before fork, so
 * the child makes only async-signal-safe calls.  -44 with *errText.
 */
TarnRet VMClientSpawn(const std::vector<std::string> &args, const std::vector<int> &keep,
                      pid_t *pid, char **errText);
/* A malloc'd copy (NULL for NULL). */
char *VMClientDup(const char *s);
/* The monotonic clock in microseconds. */
int64_t VMClientNowUs();
/* Waits at most ms for the child to exit, then kills and reaps it. */
void VMClientReap(pid_t pid, uint32_t ms, const char *what);
/* A socket pair with both ends close-on-exec (non-blocking when asked); -44 with *errText. */
TarnRet VMClientSocketPair(int sv[2], bool nonBlocking, char **errText);
/* Adds a pipe on fd (which it takes over) as a subscriber connection for ctx's user. */
/* A timed-out handshake is -44 with "<what> did not answer within N seconds". */
/* With wait, the handshake ends at waitMs by the clock and waits through it (-48: given up). */
TarnRet VMClientAddPipe(TarnCtx *ctx, ITarnPoll *poll, int fd, uint32_t waitMs, const char *what,
                        char *cnxPath, char **errText, const VMClientWait *wait = NULL);
/*
 * A VM process's connection for the host services (VMHSAddConnectionFn):
 * once made, the waits of commands on it go through the process's command
 * wait, as a server's do.
 */
TarnRet VMClientAddPeerConnection(TarnDb *db, ITarnPipe *pipe, ITarnPoll *poll, const char *user,
                                  uint32_t flags, char *cnxPath);
/* Adds pipe as a subscriber connection whose version handshake waits at most waitMs. */
TarnRet VMClientAddBoundedConnection(TarnCtx *ctx, ITarnPipe *pipe, ITarnPoll *poll,
                                     uint32_t waitMs, char *cnxPath);
/*
 * The same, the whole handshake ending at limitMs by the clock (-41), its
 * waits through wait inside wait's hold (vmclient.h; NULL, or no holdFn:
 * poll(2)); -48 when the wait gave up.
 */
TarnRet VMClientAddWaitedConnection(TarnCtx *ctx, ITarnPipe *pipe, ITarnPoll *poll,
                                    uint32_t limitMs, const VMClientWait *wait, char *cnxPath);
/*
 * The descriptor of a daemon connection (VMClientCnxConnect) in a new SSL
 * socket, non-blocking; with ssl its client handshake, the server checked
 * by hostId where host is given, waiting through wait (NULL: poll(2)) at
 * most Cnx_GetConnectTimeout: -44 naming the server when it did not
 * answer, -48 when the wait gave up.
 */
TarnRet VMClientSSLHandshake(const char *host, int port, int fd, Bool ssl, const std::string &hostId,
                             const VMClientWait *wait, SSLSock *sock, char **errText);
TarnRet VMClientConnectServer(TarnCtx *ctx, ITarnPoll *poll, const char *url, const char *user,
                              const char *password, uint32_t waitMs, char *cnxPath, Bool *ssl,
                              char **errText, const VMClientWait *wait = NULL);
/*
 * Test seam: what opens the stream to a server's Tarn service for
 * VMClientConnectServer (host NULL: the local server) instead of the
 * daemon's login and TLS: the stream in *sock and whether it is secure, or
 * a failure with *errText (a new string or NULL).  NULL: the daemon.
 */
typedef TarnRet (*VMClientServerStreamFn)(const char *host, int port, const char *user,
                                          SSLSock *sock, Bool *ssl, char **errText);
void VMClientSetServerStreamFn(VMClientServerStreamFn fn);
TarnRet VMClientExecRemoteMKS(const char *host, int port, const char *cfgPath, const char *user,
                              const char *password, const char *programPath, const char *vmPath,
                              char *cnxPath, pid_t *pid, int *sock, Bool withM, TarnCtx *ctx,
                              ITarnPoll *poll, uint32_t waitMs, char **errText,
                              const VMClientWait *wait = NULL);

enum VMClientQueryKind { VMCLIENT_QUERY_HOSTS, VMCLIENT_QUERY_VMS };
TarnRet VMClientMountRmtDbInfo(VMClient *client, const VMClientHost *host);
/* The server's query command into the record's list; 1 for the older schema (hosts). */
TarnRet VMClientQuery(VMClient *client, VMClientHost *host, VMClientQueryKind kind);

/* Displays (vmclientMks.cc). */
TarnRet VMClientNoMksRegister(VMClient *client);
/* Legacy servers (vmclientLegacy.cc). */
TarnRet VMClientConnectLegacy(VMClient *client, const char *host, const char *user,
                              const char *password, char *cnxPath);
TarnRet VMClientConnectLegacyVM(VMClient *client, VMClientHost *host, const std::string &vmPath);
/* "%.16Lx" of the first eight bytes of SHA-1(url), read little-endian. */
std::string VMClientHostUUID(const char *url);

#endif

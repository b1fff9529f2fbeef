/*
 * The VM client object, server addresses, server connections and the
 * server's host and VM lists.
 *
 * A connection is: a daemon login for "server-tarn", an SSL socket (the
 * handshake only when the daemon asks for it), a Tarn pipe on it, and a
 * subscriber connection of the console's database.  The server's
 * "/db/info/" is mounted below a new "/rmtDb/#" element that the
 * connection's "rmtDb" points at; the server's query command is reached
 * through it.
 */

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "connect/cnx.h"
#include "crypto/crypto.h"
#include "dict/preference.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "ssl/ssl.h"
#include "tarncnx/tarncnx.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmclient/vmclientInt.h"

// Keeps one VMClientHost record for each server connection in client->hosts, keyed by connection
// path, and answers names, lists and lookups from it. VMClient_Connect turns the address into a
// canonical URL, looks for a live record to reuse, and otherwise logs in, mounts the server's info
// tree and queries its hosts. VMClient_ListVMs then mounts or rereads each of those hosts and
// hands out copies. Negative results are failures, while 0 and 1 answer yes and no; where a
// failure has a text, it is kept in client->lastError. Questions about the local host go straight
// to the host services.
#define VMCLIENT_PROTOCOL "vmcnx"
// Used when the address names no port, so "myhost" and "myhost:902" become the same URL and can
// share one connection.
#define VMCLIENT_DEFAULT_PORT 902
#define VMCLIENT_SERVICE "server-tarn"

// Frees what the record owns. The password is overwritten first, while its memory still belongs to
// the string; the test for empty avoids taking the address of a character that is not there.
VMClientHost::~VMClientHost()
{
   if (!password.empty()) {
      Crypto_Zero(&password[0], password.size());
   }
   VMClient_FreeHostList(hostList);
   VMClientFreeVMItems(vmList);
}


// Formats the new text before freeing the old one, so the arguments may point into the current
// last error.
void
VMClientSetError(VMClient *client, const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   char *text = NULL;
   // vasprintf leaves the pointer undefined when it fails, so it is set to NULL; the client then
   // has no error text.
   if (vasprintf(&text, fmt, ap) < 0) {
      text = NULL;
   }
   va_end(ap);
   free(client->lastError);
   client->lastError = text;
}


// Called at the start of connect, disconnect and VM listing, so that a text found afterwards does
// not stem from an earlier call.
void
VMClientClearError(VMClient *client)
{
   free(client->lastError);
   client->lastError = NULL;
}


/* Takes over an owned text as the last error (NULL leaves none). */
void
VMClientTakeError(VMClient *client, char *text)
{
   // The text must come from malloc, since the next change of the error frees it.
   free(client->lastError);
   client->lastError = text;
}


// The name used in messages and logs. A record without a URL, or no record at all, stands for the
// local login.
std::string
VMClientServerName(const VMClientHost *host)
{
   return host != NULL && host->hasUrl ? host->url : std::string("the local server");
}


// Joins two path parts and makes sure that the result ends in a slash. "/rmtDb/#1" with an empty
// key gives "/rmtDb/#1/", and an empty dir gives "/". Two spellings of a path that differ in the
// last slash become equal this way, which the comparisons with rootPath rely on.
std::string
VMClientJoin(const std::string &dir, const std::string &key)
{
   std::string out = dir;
   if (out.empty() || out.back() != '/') {
      out += '/';
   }
   out += key;
   if (out.back() != '/') {
      out += '/';
   }
   return out;
}


// Gives the caller a context of its own, so that it can change the current path without moving
// client->ctx, which stays at the local host's root. The caller frees it, and has to handle NULL.
TarnCtx *
VMClientCloneCtx(VMClient *client)
{
   TarnCtx *clone = NULL;
   if (Tarn_CloneCtx(client->ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS, &clone) < 0) {
      return NULL;
   }
   return clone;
}


// The path must be spelled as the key in client->hosts, last slash included. NULL and unknown
// paths both give NULL.
VMClientHost *
VMClientFindHost(VMClient *client, const char *cnxPath)
{
   if (cnxPath == NULL) {
      return NULL;
   }
   auto it = client->hosts.find(cnxPath);
   return it == client->hosts.end() ? NULL : it->second;
}


// NULL stays NULL, so optional fields can be copied without a test; running out of memory trips
// the assertion instead of looking like a missing field.
char *
VMClientDup(const char *s)
{
   if (s == NULL) {
      return NULL;
   }
   char *d = strdup(s);
   ASSERT_MEM_ALLOC(d);
   return d;
}


void
VMClientFreeVMItems(VMClientVMItem *list)
{
   while (list != NULL) {
      // The successor is read before the item is freed.
      VMClientVMItem *next = list->next;
      free(list->hostPath);
      free(list->hostName);
      free(list->vmPath);
      free(list->displayName);
      free(list->cfgPath);
      free(list->execState);
      free(list);
      list = next;
   }
}


/* Server addresses. */

/* Host names go into start strings and daemon commands: no separators. */
static bool
VMClientIsHostChar(char c)
{
   // The cast matters because isalnum is undefined for negative values, which a plain char can
   // hold.
   return isalnum((unsigned char)c) || c == '.' || c == '-' || c == '_';
}


/*
 * Splits "[proto://]host[:port][/path]"; -6 for a missing or malformed host
 * or port, -44 with *errText for another protocol.
 */
static TarnRet
VMClientSplitURL(const char *text, std::string *host, int *port, std::string *path,
                 char **errText)
{
   std::string s = text;
   // The scheme is optional, but if "://" occurs, the text before it must equal "vmcnx" exactly,
   // case included.
   size_t sep = s.find("://");
   if (sep != std::string::npos) {
      std::string proto = s.substr(0, sep);
      if (proto != VMCLIENT_PROTOCOL) {
         if (errText != NULL && asprintf(errText, "Invalid protocol '%s'\n", proto.c_str()) < 0) {
            *errText = NULL;
         }
         return TARN_E_MESSAGE;
      }
      s = s.substr(sep + 3);
   }
   // The path is kept without its leading slash: "h.example-1_x/some/path" gives "some/path". With
   // no slash found, the substr below takes the whole text as the host part.
   size_t slash = s.find('/');
   *path = slash == std::string::npos ? "" : s.substr(slash + 1);
   std::string hostPart = s.substr(0, slash);
   // The first colon splits off the port, so "a:1:2" leaves "1:2", which fails the digit test.
   size_t colon = hostPart.find(':');
   *host = hostPart.substr(0, colon);
   *port = VMCLIENT_DEFAULT_PORT;
   if (colon != std::string::npos) {
      std::string p = hostPart.substr(colon + 1);
      // At most five digits keeps atoi far from overflow; the empty case is "a:" with nothing
      // behind the colon.
      if (p.empty() || p.size() > 5 ||
          p.find_first_not_of("0123456789") != std::string::npos) {
         return TARN_E_INVALID_ARG;
      }
      *port = atoi(p.c_str());
      // Five digits still allow up to 99999, and "0" passes the digit test, so the range is
      // checked on the number.
      if (*port < 1 || *port > 65535) {
         return TARN_E_INVALID_ARG;
      }
   }
   if (host->empty()) {
      return TARN_E_INVALID_ARG;
   }
   for (char c : *host) {
      if (!VMClientIsHostChar(c)) {
         return TARN_E_INVALID_ARG;
      }
   }
   return TARN_S_OK;
}


TarnRet
VMClientCanonURL(const char *text, char *url, size_t urlSize, char **errText)
{
   if (errText != NULL) {
      *errText = NULL;
   }
   std::string host, path;
   int port;
   TarnRet ret = VMClientSplitURL(text, &host, &port, &path, errText);
   if (ret < 0) {
      return ret;
   }
   int n = snprintf(url, urlSize, "%s://%s:%d/%s", VMCLIENT_PROTOCOL, host.c_str(), port,
                    path.c_str());
   // snprintf returns the length it wanted to write, so a result that does not fit is refused
   // instead of being cut short.
   return n < 0 || (size_t)n >= urlSize ? TARN_E_INVALID_ARG : TARN_S_OK;
}


// The path is dropped and no error text is made, so a foreign scheme shows in the return code
// alone.
TarnRet
VMClientSplitHostPort(const char *url, std::string *host, int *port)
{
   std::string path;
   return VMClientSplitURL(url, host, port, &path, NULL);
}


/* VM keys go into start strings: no separators. */
TarnRet
VMClientVMKey(const std::string &vmPath, std::string *key)
{
   // Takes the key from the last path element: "/vm/#12/" loses its slash, the last element is
   // "#12" and the key is "12".
   std::string p = vmPath;
   while (!p.empty() && p.back() == '/') {
      p.pop_back();
   }
   size_t slash = p.rfind('/');
   std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
   // Needs the '#' and at least one character behind it, so "/vm/#" and "/vm/x" are both refused.
   if (last.size() < 2 || last[0] != '#') {
      return TARN_E_INVALID_ARG;
   }
   *key = last.substr(1);
   for (char c : *key) {
      if (!isalnum((unsigned char)c)) {
         return TARN_E_INVALID_ARG;
      }
   }
   return TARN_S_OK;
}


// Builds the path of a program in the same directory as the release program named in the local
// host's setup. If that were "/opt/bin/ryx", the name "tool" would give "/opt/bin/tool". It fails
// when the value cannot be read or has no slash.
TarnRet
VMClientProgramBeside(VMClient *client, const char *name, std::string *path)
{
   TarnCtx *ctx = VMClientCloneCtx(client);
   ASSERT_MEM_ALLOC(ctx);
   char *ryx = NULL;
   // rootPath is absolute, so the clone is moved to the top before the lookup.
   TarnRet ret = Tarn_SetCurrentPath(ctx, "/");
   if (ret >= 0) {
      ret = Tarn_AllocGet(ctx, NULL, (client->rootPath + "setup/ryxFilePath/release").c_str(),
                          &ryx);
   }
   Tarn_FreeCtx(ctx);
   const char *slash = ret >= 0 && ryx != NULL ? strrchr(ryx, '/') : NULL;
   if (slash == NULL) {
      free(ryx);
      return TARN_E_FAIL;
   }
   *path = std::string(ryx, slash + 1 - ryx) + name;
   free(ryx);
   return TARN_S_OK;
}


/* Allocation and release. */

static void
VMClientDispatch(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   /* Every registration passes its handler as the registration data. */
   typedef void (*Handler)(VMClient *, TarnUpdate *);
   // The data is called as a function, so each registration must pass a handler of exactly this
   // signature, or NULL to have its updates dropped.
   if (cbData != NULL) {
      ((Handler)cbData)((VMClient *)cbCtx, updates);
   }
}


// Fills a new client step by step and returns at the first failure without undoing anything.
// VMClient_AllocVMClient hands the partly filled client to VMClient_FreeVMClient, which releases
// what exists.
static TarnRet
VMClientStart(VMClient *client, TarnCtx *ctx, char **msg)
{
   TarnRet ret = Tarn_CloneCtx(ctx, TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_POLL,
                               &client->ctx);
   if (ret < 0) {
      return ret;
   }
   /* The client's own callbacks (display loss, answers without a display) run on its loop. */
   if ((ret = Tarn_PollRegister(client->ctx, client->poll)) < 0) {
      return ret;
   }
   char *user = NULL;
   // The three calls are chained, so user may already be set when a later one fails; this is why
   // the error path frees it. The dispatcher must be in place before handlers are registered
   // further down.
   if ((ret = Tarn_GetUser(client->ctx, NULL, &user)) < 0 ||
       (ret = Tarn_SetCtxParam(client->ctx, TARN_P_CALLBACK_FN, (uintptr_t)VMClientDispatch)) < 0 ||
       (ret = Tarn_SetCtxParam(client->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)client)) < 0) {
      free(user);
      return ret;
   }
   // The client's flags are translated one at a time, because the host services have flag values
   // of their own. A new client flag has no effect there until it gets a line here.
   uint32_t vmhsFlags = VMHS_FLAG_SINGLE_USER;
   if (client->flags & VMCLIENT_FLAG_SELINUX) {
      vmhsFlags |= VMHS_FLAG_SELINUX;
   }
   if (client->flags & VMCLIENT_FLAG_SCHEMA_DECLARED) {
      vmhsFlags |= VMHS_FLAG_SCHEMA_DECLARED;
   }
   if (client->flags & VMCLIENT_FLAG_LIMITS_APART) {
      vmhsFlags |= VMHS_FLAG_LIMITS_APART;
   }
   if (client->flags & VMCLIENT_FLAG_DEVICES_APART) {
      vmhsFlags |= VMHS_FLAG_DEVICES_APART;
   }
   if (client->flags & VMCLIENT_FLAG_HARDWARE_APART) {
      vmhsFlags |= VMHS_FLAG_HARDWARE_APART;
   }
   ret = VMHS_Init(Tarn_GetDb(client->ctx), client->poll, NULL, user, vmhsFlags,
                   &client->hostSvc, msg);
   free(user);
   if (ret < 0) {
      return ret;
   }
   VMHS_SetAddConnection(client->hostSvc, VMClientAddPeerConnection);
   char root[TARN_PATH_SIZE];
   // The current path is moved to the local host's root, which is what lets the relative
   // "setup/libdirPath" below be found.
   if ((ret = VMHS_GetRootPath(client->hostSvc, root)) < 0 ||
       (ret = Tarn_SetCurrentPath(client->ctx, root)) < 0) {
      return ret;
   }
   client->rootPath = root;
   char *libdir = NULL;
   if ((ret = Tarn_AllocGet(client->ctx, NULL, "setup/libdirPath", &libdir)) < 0) {
      return ret;
   }
   VMClientNoMksRegister(client);
   // SSL needs the library directory, so it comes after the host services and the read of their
   // setup. A fixed directory serves when the value is empty.
   SSL_Init(NULL, libdir != NULL ? libdir : "/usr/lib/qarsen-console", NULL);
   free(libdir);
   return TARN_S_OK;
}


// Checks the arguments, then builds the client and starts it. *out is set to NULL before the first
// check, so a failing call never leaves an old pointer there. On success the caller owns the
// client and ends it with VMClient_FreeVMClient.
TarnRet
VMClient_AllocVMClient(TarnCtx *ctx, ITarnPoll *poll, uint32_t flags, char **errText,
                       VMClient **out)
{
   if (errText != NULL) {
      *errText = NULL;
   }
   *out = NULL;
   if (ctx == NULL || poll == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   uintptr_t waitCb = 0;
   // The client waits for server answers through the context, so one without a wait callback is
   // refused before anything is built.
   if (Tarn_GetCtxParam(ctx, TARN_P_WAIT_CB_FN, &waitCb) < 0 || waitCb == 0) {
      return TARN_E_CALLBACK;
   }
   VMClient *client = new VMClient;
   client->flags = flags;
   client->poll = poll;
   // This reference is given back by the Release at the end of VMClient_FreeVMClient.
   poll->AddRef(poll);
   char *msg = NULL;
   TarnRet ret = VMClientStart(client, ctx, &msg);
   if (ret < 0) {
      // The text from the start is kept only when the code says that there is one. For other
      // codes, or an empty text, a general message takes its place.
      if (ret != TARN_E_MESSAGE || msg == NULL || msg[0] == '\0') {
         free(msg);
         msg = Msg_GetString("@&!*@*@(msg.vmclient.initFailure)Failed to initialize virtual "
                             "machine.");
      }
      Warning("VMClient_AllocVMClient failed: %s, %s\n", Tarn_GetErrorText(ret), msg);
      VMClient_FreeVMClient(client);
      client = NULL;
   }
   if (errText != NULL) {
      *errText = msg;
   } else {
      free(msg);
   }
   *out = client;
   return ret;
}


// Takes the client down in the reverse order of its making: server connections first, since
// releasing them still uses the context and the host services, then the display records, the
// context, the services and last the poll loop they ran on. NULL is accepted.
void
VMClient_FreeVMClient(VMClient *client)
{
   if (client == NULL) {
      return;
   }
   while (!client->hosts.empty()) {
      // The key is copied because removing the host also removes the map entry that holds it.
      std::string cnx = client->hosts.begin()->first;
      VMClientRemoveHost(client, cnx.c_str());
   }
   while (!client->mks.empty()) {
      std::string vm = client->mks.begin()->first;
      // An entry in state 1 is detached in the regular way. One in another state, or whose detach
      // fails, is just erased, so that the loop can move on.
      if (client->mks.begin()->second.state != 1 || VMClient_DetachMKS(client, vm.c_str()) < 0) {
         client->mks.erase(vm);
      }
   }
   // The context is missing when the start failed at its very first step.
   if (client->ctx != NULL) {
      Tarn_FreeCtx(client->ctx);
   }
   VMHS_Exit(client->hostSvc);
   free(client->lastError);
   client->poll->Release(client->poll);
   delete client;
}


const char *
VMClient_GetLastError(VMClient *client)
{
   return client->lastError;
}


// Applies to waits that begin after the call, since the limit is read anew for each of them.
// VMClient_ConnectServer takes no client and uses VMCLIENT_WAIT_MS instead.
void
VMClient_SetWaitLimit(VMClient *client, uint32_t ms)
{
   client->waitMs = ms;
}


/* Server connections. */

TarnRet
VMClientCnxConnect(const char *host, int port, const char *service, const char *cfgPath,
                   const char *user, const char *password, int *fd, Bool *ssl, int *mksProto,
                   std::string *hostId, char **errText, const VMClientWait *wait)
{
   *fd = -1;
   *errText = NULL;
   // For a remote host a missing user or password becomes an empty string. For the local login
   // both are passed on as they are, so NULL stays distinct from an empty name.
   VMConnectParams params = host != NULL
      ? CnxUtil_NewAuthParams(host, port, user != NULL ? user : "",
                              password != NULL ? password : "", cfgPath, service)
      : CnxUtil_NewAuthParams(NULL, 0, user, password, cfgPath, service);
   VMConnection cnx = Cnx_NewConnection();
   TarnRet ret = TARN_S_OK;
   // The wait function must be set before Cnx_Connect, which does the waiting.
   if (cnx != NULL && wait != NULL) {
      Cnx_SetWaitFunc(cnx, wait->fn, wait->data);
   }
   if (params == NULL || cnx == NULL) {
      ret = TARN_E_NO_MEMORY;
   } else if (!Cnx_Connect(params, cnx)) {
      char *msg = NULL;
      int daemonCode = Cnx_GetLastError(cnx, &msg);
      *errText = msg != NULL ? msg : VMClientDup("Failed to connect");
      // The code steers what the caller does next. A cancel is passed on as such. A daemon that
      // answers in an unexpected way gives TARN_E_NO_PEER, on which VMClient_Connect tries the
      // legacy way; this is kept to named hosts. The rest is TARN_E_MESSAGE with the text in
      // *errText.
      ret = daemonCode == CNX_ERR_CANCELLED ? TARN_E_CANCELLED
            : host != NULL && (daemonCode == CNX_ERR_UNEXPECTED_REPLY ||
                               daemonCode == CNX_ERR_PROTOCOL)
            ? TARN_E_NO_PEER : TARN_E_MESSAGE;
   } else {
      *fd = Cnx_GetConnectionFD(cnx, TRUE);
      *ssl = Cnx_IsSSLRequired(cnx);
      // The display protocol and the host id are optional outputs; the server login, for one,
      // passes NULL for the protocol.
      if (mksProto != NULL) {
         *mksProto = Cnx_GetMKSDisplayProtocol(cnx);
      }
      // An absent id becomes an empty string, which the handshake code reads as no id to check
      // against.
      if (hostId != NULL) {
         const char *id = Cnx_GetHostId(cnx);
         *hostId = id != NULL ? id : "";
      }
      /* Only the programs it is handed to may inherit it. */
      int fl = fcntl(*fd, F_GETFD);
      ASSERT(fl >= 0 && fcntl(*fd, F_SETFD, fl | FD_CLOEXEC) == 0);
   }
   Cnx_FreeConnectParams(params);
   if (cnx != NULL) {
      Cnx_FreeConnection(cnx);
   }
   return ret;
}


// Wraps the descriptor in an SSLSock and does the handshake if the daemon asked for one. Without
// SSL the socket is wrapped all the same, so the pipe code above deals with one type. *sock is set
// on success alone; on failure the socket has been shut down and the caller must not use fd again.
TarnRet
VMClientSSLHandshake(const char *host, int port, int fd, Bool ssl, const std::string &hostId,
                     const VMClientWait *wait, SSLSock *sock, char **errText)
{
   SSLSock s = SSL_New(fd, TRUE);
   // The socket is made non-blocking in both cases, with its other status flags kept.
   int fl = fcntl(fd, F_GETFL);
   if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
      SSL_Shutdown(s);
      *errText = VMClientDup("Failed to connect");
      return TARN_E_MESSAGE;
   }
   if (ssl) {
      // Peer checking is on for a named host and off for the local login. The id the daemon
      // reported is passed along if there is one.
      SSL_SetPeerVerify(s, host != NULL, host != NULL && !hostId.empty() ? hostId.c_str() : NULL);
      /* The service's first answer on the handed-over connection. */
      int limit = Cnx_GetConnectTimeout();
      // The handshake has the same limit as the connect before it, but counted anew, so the two
      // together may take up to twice that time.
      SSL_SetHandshakeLimit(s, limit);
      if (wait != NULL && wait->fn != NULL) {
         SSL_SetWaitFn(s, wait->fn, wait->data);
      }
      Bool shaken = SSL_Connect(s);
      // errno is saved at once, because the next call may overwrite it and the cause decides
      // between cancel, timeout and plain failure.
      int cause = errno;
      /* The socket may outlive the caller's wait. */
      SSL_SetWaitFn(s, NULL, NULL);
      if (!shaken) {
         SSL_Shutdown(s);
         if (cause == ECANCELED) {
            *errText = VMClientDup("Connect cancelled");
            return TARN_E_CANCELLED;
         }
         if (cause == ETIMEDOUT) {
            *errText = Cnx_NoAnswerText(host, port, limit);
            // TARN_E_MESSAGE promises a text, so without one the bare timeout code is returned.
            return *errText != NULL ? TARN_E_MESSAGE : TARN_E_TIMEOUT;
         }
         *errText = VMClientDup("Failed to do SSL handshake");
         return TARN_E_MESSAGE;
      }
   }
   *sock = s;
   return TARN_S_OK;
}


/* The server login: the descriptor in an SSL socket, the handshake checked by host name. */
static TarnRet
VMClientCnxConnectSSL(const char *host, int port, const char *user, const char *password,
                      const VMClientWait *wait, SSLSock *sock, Bool *ssl, char **errText)
{
   int fd;
   std::string hostId;
   TarnRet ret = VMClientCnxConnect(host, port, VMCLIENT_SERVICE, NULL, user, password, &fd,
                                    ssl, NULL, &hostId, errText, wait);
   // On failure there is no descriptor to wrap, and *errText is already filled.
   if (ret < 0) {
      return ret;
   }
   return VMClientSSLHandshake(host, port, fd, *ssl, hostId, wait, sock, errText);
}


// When set, this function takes the place of the whole login and handshake in
// VMClientConnectServer. It is shared by all clients in the process.
static VMClientServerStreamFn gServerStreamFn;


void
VMClientSetServerStreamFn(VMClientServerStreamFn fn)
{
   gServerStreamFn = fn;
}


// Has no wait of the caller's, so the connection is added with the fixed VMCLIENT_WAIT_MS bound.
TarnRet
VMClient_ConnectServer(TarnCtx *ctx, ITarnPoll *poll, const char *url, const char *user,
                       const char *password, char *cnxPath, Bool *ssl, char **errText)
{
   return VMClientConnectServer(ctx, poll, url, user, password, VMCLIENT_WAIT_MS, cnxPath, ssl,
                                errText);
}


TarnRet
VMClient_ConnectServerWaiting(TarnCtx *ctx, ITarnPoll *poll, const char *url, const char *user,
                              const char *password, const VMClientWait *wait, char *cnxPath,
                              Bool *ssl, char **errText)
{
   /* Without the caller's wait the connect blocks, bounded the same. */
   static const VMClientWait blocking = { NULL, NULL, NULL };
   // A non-null wait is passed even when the caller gave none. It selects the branch that uses the
   // connect timeout and makes its own timeout text.
   return VMClientConnectServer(ctx, poll, url, user, password, VMCLIENT_WAIT_MS, cnxPath, ssl,
                                errText, wait != NULL ? wait : &blocking);
}


// Makes the login, puts a pipe on the socket and adds the connection to the database, in that
// order. A NULL url means the local server. The result is a bare connection: no client record is
// made and nothing is mounted, which VMClient_Connect does on top.
TarnRet
VMClientConnectServer(TarnCtx *ctx, ITarnPoll *poll, const char *url, const char *user,
                      const char *password, uint32_t waitMs, char *cnxPath, Bool *ssl,
                      char **errText, const VMClientWait *wait)
{
   char *text = NULL;
   std::string host, path;
   int port = 0;
   TarnRet ret = TARN_S_OK;
   if (url != NULL) {
      ret = VMClientSplitURL(url, &host, &port, &path, &text);
   }
   SSLSock sock = NULL;
   Bool useSSL = FALSE;
   if (ret >= 0) {
      ret = gServerStreamFn != NULL
         ? gServerStreamFn(url != NULL ? host.c_str() : NULL, port, user, &sock, &useSSL, &text)
         : VMClientCnxConnectSSL(url != NULL ? host.c_str() : NULL, port, user, password, wait,
                                 &sock, &useSSL, &text);
   }
   if (ret >= 0) {
      ITarnPipe *pipe = TarnPipe_AllocOnStreams(sock, TRUE);
      if (pipe == NULL) {
         // No pipe took the socket over, so it is shut down here.
         SSL_Shutdown(sock);
         text = VMClientDup("Failed to create a TARN pipe");
         ret = TARN_E_NO_MEMORY;
      } else {
         // A reference of our own keeps the pipe alive during the add call, whatever that does
         // with it; the Release below gives it back.
         pipe->AddRef(pipe);
         if (wait == NULL) {
            // A timeout in this branch comes back as TARN_E_TIMEOUT without a text, and
            // VMClient_Connect words it with the client's own limit.
            ret = VMClientAddBoundedConnection(ctx, pipe, poll, waitMs, cnxPath);
         } else {
            /* The version answer is still the server's first on this connection. */
            int limit = Cnx_GetConnectTimeout();
            ret = VMClientAddWaitedConnection(ctx, pipe, poll, (uint32_t)limit, wait, cnxPath);
            if (ret == TARN_E_TIMEOUT) {
               text = Cnx_NoAnswerText(url != NULL ? host.c_str() : NULL, port, limit);
               ret = text != NULL ? TARN_E_MESSAGE : TARN_E_TIMEOUT;
            } else if (ret == TARN_E_CANCELLED) {
               text = VMClientDup("Connect cancelled");
            }
         }
         pipe->Release(pipe);
      }
   }
   if (ssl != NULL) {
      *ssl = useSSL;
   }
   // text may be NULL here, on failure too, so callers must not count on having one. Whoever
   // passes errText frees it.
   if (errText != NULL) {
      *errText = text;
   } else {
      free(text);
   }
   return ret;
}


// Turns both signs of a wait that ran out into one error with a text. Other results pass through,
// so it can be wrapped around any waiting call whose 1 means "not in time".
TarnRet
VMClientWaitFailed(VMClient *client, const VMClientHost *host, TarnRet ret)
{
   if (ret == TARN_S_FALSE || ret == TARN_E_TIMEOUT) {
      // Rounds up to whole seconds: 500 ms gives (500 + 999) / 1000 = 1 and 1500 ms gives 2, so a
      // short limit is never reported as 0.
      VMClientSetError(client, "The server %s did not answer within %u seconds",
                       VMClientServerName(host).c_str(), (client->waitMs + 999) / 1000);
      return TARN_E_MESSAGE;
   }
   return ret;
}


/*
 * Mounts the server's "/db/info/" at a new "/rmtDb/#" element and points
 * the connection's "rmtDb" at it.
 */
TarnRet
VMClientMountRmtDbInfo(VMClient *client, const VMClientHost *host)
{
   TarnCtx *ctx = VMClientCloneCtx(client);
   if (ctx == NULL) {
      return TARN_E_NO_MEMORY;
   }
   char idx[TARN_PATH_SIZE], elem[TARN_PATH_SIZE];
   TarnRet ret = Tarn_SetCurrentPath(ctx, "/");
   if (ret >= 0) {
      // Each connection gets an element of its own, so the info trees of several servers stand
      // side by side.
      ret = Tarn_NewArrayIndex(ctx, "/rmtDb/#", idx);
   }
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(ctx, idx, elem);
   }
   std::string el = VMClientJoin(elem, "");
   if (ret >= 0) {
      ret = Tarn_Mount(ctx, host->cnxPath.c_str(), "/db/info/", (el + "info/").c_str(),
                       client->waitMs);
      if (ret == TARN_E_NOT_FOUND) {
         ret = TARN_S_OK;   /* "Schema path not found": the server has no info tree */
      }
      ret = VMClientWaitFailed(client, host, ret);
   }
   if (ret >= 0) {
      // Set after the mount, so "rmtDb" does not point at an element whose mount failed.
      ret = Tarn_Set(ctx, (host->cnxPath + "rmtDb").c_str(), el.c_str());
   }
   Tarn_FreeCtx(ctx);
   return ret;
}


// Folds every read failure into NULL, for optional values. The caller frees the result.
static char *
VMClientGetStr(TarnCtx *ctx, const std::string &path)
{
   char *v = NULL;
   if (Tarn_AllocGet(ctx, NULL, path.c_str(), &v) < 0) {
      return NULL;
   }
   return v;
}


/*
 * A listed host is mounted at the path the server names, and unset there
 * when it goes: only a host element ("/host2/#key"), and of a remote
 * server never the local host's, whose rows are the console's own.
 */
static bool
VMClientIsServerHost(const VMClient *client, const VMClientHost *host, const char *path)
{
   static const char prefix[] = "/host2/#";
   // The comparison leaves out the closing zero of the prefix, so it covers the 8 characters
   // "/host2/#".
   if (path == NULL || strncmp(path, prefix, sizeof prefix - 1) != 0) {
      return false;
   }
   // "/host2/#1/" gives "1". A deeper path such as "/host2/#1/info" leaves "1/info", and the slash
   // in it fails the character test.
   std::string key = path + sizeof prefix - 1;
   if (!key.empty() && key.back() == '/') {
      key.pop_back();
   }
   if (key.empty() || key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789_-") != std::string::npos) {
      return false;
   }
   // For the local login the host in question is the local one, so there rootPath is allowed.
   return !host->hasUrl || VMClientJoin(path, "") != client->rootPath;
}


/* Puts one query match at the head of the record's list. */
static void
VMClientPushMatch(VMClient *client, TarnCtx *ctx, VMClientHost *host, VMClientQueryKind kind,
                  const std::string &match)
{
   std::string tv = match + "tupleValue/";
   if (kind == VMCLIENT_QUERY_HOSTS) {
      char *path = VMClientGetStr(ctx, match + "path");
      // The path decides where things will be mounted and unset later, so it is checked before an
      // item is made. A rejected host is logged and skipped, and the rest of the query still
      // counts.
      if (!VMClientIsServerHost(client, host, path)) {
         Log("VMClient: %s lists a host at %s, left out\n", VMClientServerName(host).c_str(),
             path != NULL ? path : "no path");
         free(path);
         return;
      }
      VMClientHostItem *it = (VMClientHostItem *)calloc(1, sizeof *it);
      ASSERT_MEM_ALLOC(it);
      // The item takes over the string, which is why it is freed on the rejecting path alone.
      it->path = path;
      it->hostname = VMClientGetStr(ctx, tv + "#1");
      it->next = host->hostList;
      host->hostList = it;
   } else {
      VMClientVMItem *it = (VMClientVMItem *)calloc(1, sizeof *it);
      ASSERT_MEM_ALLOC(it);
      // The value numbers follow the order of vmTuples in VMClientQuery: #1 name, #2 configuration
      // path, #3 host, #4 host name. A change there needs the same change here.
      it->vmPath = VMClientGetStr(ctx, match + "path");
      it->displayName = VMClientGetStr(ctx, tv + "#1");
      it->cfgPath = VMClientGetStr(ctx, tv + "#2");
      it->hostPath = VMClientGetStr(ctx, tv + "#3");
      it->hostName = VMClientGetStr(ctx, tv + "#4");
      it->next = host->vmList;
      host->vmList = it;
   }
}


/*
 * Runs the server's query command for hosts or VMs into the record's list.
 * 1 when the host query finds the older schema (error code -2).
 */
TarnRet
VMClientQuery(VMClient *client, VMClientHost *host, VMClientQueryKind kind)
{
   // Paths relative to each match. The first is sent as tuplePath/#1 and its answer is read back
   // from tupleValue/#1.
   static const char *const hostTuples[] = { "info/hostname", NULL };
   static const char *const vmTuples[] = { "ryx/cfgState/val/name", "cfgPath", "host",
                                           "host/info/hostname", NULL };
   const char *const *tuples = kind == VMCLIENT_QUERY_HOSTS ? hostTuples : vmTuples;
   if (kind == VMCLIENT_QUERY_HOSTS) {
      // Hosts are queried once per record, right after the connect, so a filled list would mean a
      // second run. The VM list may be refreshed and is emptied first.
      ASSERT(host->hostList == NULL);
   } else {
      VMClientFreeVMItems(host->vmList);
      host->vmList = NULL;
   }
   TarnCtx *ctx = VMClientCloneCtx(client);
   if (ctx == NULL) {
      return TARN_E_NO_MEMORY;
   }
   char idx[TARN_PATH_SIZE], elem[TARN_PATH_SIZE] = "";
   TarnRet ret = Tarn_SetCurrentPath(ctx, host->cnxPath.c_str());
   if (ret >= 0) {
      ret = Tarn_NewArrayIndex(ctx, "rmtDb/info/cmd/##", idx);
   }
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(ctx, idx, elem);
   }
   std::string e = VMClientJoin(elem, "");
   // The command name and its inputs are sent as one transaction, so the server does not see a
   // query with half its inputs. When a set fails the transaction is ended without success, and
   // the first error is kept over the result of the end call.
   if (ret >= 0 && (ret = Tarn_BeginTransaction(ctx)) >= 0) {
      std::string in = e + "op/query/in/";
      ret = Tarn_Set(ctx, (e + "op").c_str(), "query");
      if (ret >= 0) {
         ret = Tarn_Set(ctx, (in + "searchPath").c_str(),
                        kind == VMCLIENT_QUERY_HOSTS ? "/host2/#" : "/vm/#");
      }
      // The elements count from 1, the array from 0. The loop stops at the first failing set.
      for (int i = 0; ret >= 0 && tuples[i] != NULL; i++) {
         ret = Tarn_Set(ctx, (in + "tuplePath/#" + std::to_string(i + 1)).c_str(), tuples[i]);
      }
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      ret = ret < 0 ? ret : end;
   }
   if (ret >= 0) {
      ret = Tarn_WaitForChange(ctx, (e + "status").c_str(), "", FALSE, (int32_t)client->waitMs);
      // A server that does not answer in time gets the "did not answer" text here, and the status
      // is then not read.
      ret = VMClientWaitFailed(client, host, ret);
   }
   char status[32] = "";
   if (ret >= 0) {
      ret = Tarn_Get(ctx, (e + "status").c_str(), status, sizeof status);
   }
   if (ret >= 0 && strcmp(status, "error") == 0) {
      // Stands in when the server reports an error but its code cannot be read.
      int32_t code = TARN_E_FAIL;
      (void)Tarn_GetInt(ctx, (e + "status/error/errCode").c_str(), &code);
      // Only the host query, which runs first on a connection, treats this code as the older
      // schema. The result 1 is not a failure, so the caller has to test for it by name.
      if (kind == VMCLIENT_QUERY_HOSTS && code == TARN_E_NOT_FOUND) {
         ret = TARN_S_FALSE;
      } else {
         VMClientSetError(client, kind == VMCLIENT_QUERY_HOSTS
                          ? "Failed to query for the list of hosts. errCode = %s"
                          : "Failed to query for the list of VMs. errCode = %s",
                          Tarn_GetErrorText(code));
         ret = TARN_E_MESSAGE;
      }
   } else if (ret >= 0) {
      ret = VMClientWalk(ctx, e + "op/query/out/match/", [&](const std::string &m) {
         VMClientPushMatch(client, ctx, host, kind, m);
         return TARN_S_OK;
      });
   }
   // The command element is removed after success and failure alike; an empty elem means that none
   // was made.
   if (elem[0] != '\0') {
      (void)Tarn_LocalArrayUnset(ctx, e.c_str(), TRUE);
   }
   Tarn_FreeCtx(ctx);
   return ret;
}


/* A connection to reuse for url and user, stale ones removed on the way; NULL when none. */
static VMClientHost *
VMClientFindReusable(VMClient *client, const char *url, const char *user)
{
   TarnCtx *ctx = VMClientCloneCtx(client);
   ASSERT_MEM_ALLOC(ctx);
   VMClientHost *found = NULL;
   for (auto it = client->hosts.begin(); found == NULL && it != client->hosts.end();) {
      VMClientHost *h = it->second;
      // A record with a URL must agree in URL and user, both ignoring case, and in whether a user
      // was given at all. A local record matches any request without a URL, whatever the user.
      bool match = h->hasUrl
         ? url != NULL && strcasecmp(h->url.c_str(), url) == 0 &&
           (user != NULL) == h->hasUser && (user == NULL || strcasecmp(h->user.c_str(), user) == 0)
         : url == NULL;
      if (!match) {
         ++it;
         continue;
      }
      int32_t lastError = 0;
      // Live means that the connection is still in the database and its last error can be read and
      // is 0. A failed read counts as dead.
      bool live = Tarn_IsSet(ctx, h->cnxPath.c_str()) == TARN_S_OK &&
                  Tarn_GetInt(ctx, (h->cnxPath + "lastError").c_str(), &lastError) >= 0 &&
                  lastError == 0;
      if (live) {
         found = h;
      } else {
         // Removing the host erases its map entry, which makes the iterator invalid. The copied
         // key lets the search go on with the next greater one.
         std::string key = it->first;
         VMClientRemoveHost(client, key.c_str());
         it = client->hosts.upper_bound(key);
      }
   }
   Tarn_FreeCtx(ctx);
   return found;
}


// Connects to a server and stores the connection path, or hands back an existing connection. Until
// the record is in client->hosts it is cleaned up by hand; from then on every failure goes through
// VMClientRemoveHost. cnxPath must hold TARN_PATH_SIZE bytes and is written on success.
TarnRet
VMClient_Connect(VMClient *client, const char *host, const char *user, const char *password,
                 char *cnxPath)
{
   VMClientClearError(client);
   // Empty strings count as not given, so "" as host means the local server.
   host = host != NULL && host[0] != '\0' ? host : NULL;
   user = user != NULL && user[0] != '\0' ? user : NULL;
   char url[TARN_PATH_SIZE];
   if (host != NULL) {
      char *text = NULL;
      TarnRet ret = VMClientCanonURL(host, url, sizeof url, &text);
      if (ret < 0) {
         VMClientTakeError(client, text);
         return ret;
      }
   }
   // This comes before the login, so a match costs no traffic for a new one.
   VMClientHost *reuse = VMClientFindReusable(client, host != NULL ? url : NULL, user);
   if (reuse != NULL) {
      snprintf(cnxPath, TARN_PATH_SIZE, "%s", reuse->cnxPath.c_str());
      return TARN_S_OK;
   }

   char path[TARN_PATH_SIZE];
   char *text = NULL;
   Bool ssl = FALSE;
   TarnRet ret = VMClientConnectServer(client->ctx, client->poll, host != NULL ? url : NULL,
                                       user, password, client->waitMs, path, &ssl, &text);
   VMClientTakeError(client, text);
   if (ret == TARN_E_TIMEOUT) {
      // There is no record yet, so a temporary one lends its URL to the message.
      VMClientHost named;
      named.hasUrl = host != NULL;
      named.url = host != NULL ? url : "";
      return VMClientWaitFailed(client, &named, ret);
   }
   // The daemon answered, but not as expected for this service, so the legacy way is tried. The
   // local login has no such fallback.
   if (ret == TARN_E_NO_PEER && host != NULL) {
      return VMClientConnectLegacy(client, host, user, password, cnxPath);
   }
   if (ret < 0) {
      return ret;
   }
   VMClientHost *h = new VMClientHost;
   h->cnxPath = path;
   h->hasUrl = host != NULL;
   h->url = host != NULL ? url : "";
   h->hostArg = host != NULL ? host : "";
   h->hasUser = user != NULL;
   h->user = user != NULL ? user : "";
   h->password = password != NULL ? password : "";
   h->ssl = ssl;
   // The record is not in the map yet, so a failure deletes it and removes the database connection
   // directly.
   if ((ret = VMClientMountRmtDbInfo(client, h)) < 0) {
      delete h;
      Tarn_RemoveConnection(Tarn_GetDb(client->ctx), path);
      return ret;
   }
   // From here on the map holds the record, and its key equals h->cnxPath.
   client->hosts[path] = h;

   TarnCtx *ctx = VMClientCloneCtx(client);
   ASSERT_MEM_ALLOC(ctx);
   Bool enabled = FALSE;
   ret = Tarn_GetBool(ctx, (h->cnxPath + "rmtDb/info/cmdEnabled").c_str(), &enabled);
   Tarn_FreeCtx(ctx);
   // A flag that reads as false is reported with a text; one that cannot be read keeps its own
   // error code and fails below.
   if (ret >= 0 && !enabled) {
      VMClientSetError(client, "The remote server is not properly configured or is in a bad "
                       "state");
      ret = TARN_E_MESSAGE;
   }
   if (ret >= 0) {
      ret = VMClientQuery(client, h, VMCLIENT_QUERY_HOSTS);
   }
   if (ret == TARN_S_FALSE) {
      Log("VMClient: The remote host supports TARN connections, but uses legacy schema."
          "Switching to IPC connection...\n");
      // The connection works but its schema is too old, so it is given up before the legacy login.
      // Clearing the error keeps a leftover of the removal from being taken for the result.
      VMClientRemoveHost(client, path);
      VMClientClearError(client);
      return VMClientConnectLegacy(client, url, user, password, cnxPath);
   }
   if (ret < 0) {
      VMClientRemoveHost(client, path);
      return ret;
   }
   snprintf(cnxPath, TARN_PATH_SIZE, "%s", path);
   return TARN_S_OK;
}


TarnRet
VMClient_Disconnect(VMClient *client, const char *cnxPath)
{
   VMClientClearError(client);
   return VMClientRemoveHost(client, cnxPath);
}


// The answer is 0 when a local connection is possible and 1 when it is not.
TarnRet
VMClient_CannotConnectLocally(VMClient *client)
{
   (void)client;
   return Cnx_CanConnectLocally() ? 0 : 1;
}


// 0 for a connection with SSL, 1 for one without, negative for an unknown path. A caller that
// tests for non-zero would mix up the last two.
TarnRet
VMClient_IsHostInsecure(VMClient *client, const char *cnxPath)
{
   VMClientHost *h = VMClientFindHost(client, cnxPath);
   if (h == NULL) {
      return TARN_E_INVALID_ARG;
   }
   return h->ssl ? 0 : 1;
}


TarnRet
VMClient_GetHostName(VMClient *client, const char *cnxPath, Bool canonical, char *buf,
                     size_t bufSize)
{
   VMClientHost *h = VMClientFindHost(client, cnxPath);
   if (h == NULL) {
      return TARN_E_INVALID_ARG;
   }
   // hostArg is the address as the user gave it, url the canonical form. Both are empty for the
   // local server, and a text too long for buf is cut off.
   snprintf(buf, bufSize, "%s", canonical ? h->url.c_str() : h->hostArg.c_str());
   return TARN_S_OK;
}


/* Lists. */

TarnRet
VMClient_ListHosts(VMClient *client, const char *cnxPath, VMClientHostItem **list)
{
   *list = NULL;
   VMClientHost *h = VMClientFindHost(client, cnxPath);
   if (h == NULL) {
      return TARN_S_FALSE;
   }
   // The copy is built by putting each item at the head, which turns the order round. The record
   // was built the same way, so matches A, B are stored as B, A and come out as A, B again.
   for (VMClientHostItem *it = h->hostList; it != NULL; it = it->next) {
      VMClientHostItem *c = (VMClientHostItem *)calloc(1, sizeof *c);
      ASSERT_MEM_ALLOC(c);
      c->path = VMClientDup(it->path);
      c->hostname = VMClientDup(it->hostname);
      c->next = *list;
      *list = c;
   }
   return TARN_S_OK;
}


void
VMClient_FreeHostList(VMClientHostItem *list)
{
   while (list != NULL) {
      VMClientHostItem *next = list->next;
      free(list->path);
      free(list->hostname);
      free(list);
      list = next;
   }
}


// Brings the record's VM list up to date and returns a copy of it for the caller to free with
// VMClient_FreeVMList. An unknown connection gives 1 and an empty list, not a failure.
TarnRet
VMClient_ListVMs(VMClient *client, const char *cnxPath, VMClientVMItem **list)
{
   VMClientClearError(client);
   *list = NULL;
   VMClientHost *h = VMClientFindHost(client, cnxPath);
   if (h == NULL) {
      return TARN_S_FALSE;
   }
   for (VMClientHostItem *it = h->hostList; it != NULL; it = it->next) {
      if (it->path == NULL) {
         continue;
      }
      auto m = client->hostMounts.find(it->path);
      // The first listing mounts a host; later ones find it in hostMounts and just reread its
      // registered VMs.
      TarnRet ret = m == client->hostMounts.end()
                    ? VMClientMountHost(client, cnxPath, it->path)
                    : VMClientReadRegisteredVMs(client, h, it->path);
      // One failing host ends the whole listing, and *list is still NULL then. The caller gets no
      // partial result.
      if (ret < 0) {
         return ret;
      }
   }
   for (VMClientVMItem *it = h->vmList; it != NULL; it = it->next) {
      // The items are deep copies, so they stay valid when the record is refreshed or removed.
      VMClientVMItem *c = (VMClientVMItem *)calloc(1, sizeof *c);
      ASSERT_MEM_ALLOC(c);
      c->hostPath = VMClientDup(it->hostPath);
      c->hostName = VMClientDup(it->hostName);
      c->vmPath = VMClientDup(it->vmPath);
      c->displayName = VMClientDup(it->displayName);
      c->cfgPath = VMClientDup(it->cfgPath);
      c->execState = VMClientDup(it->execState);
      c->next = *list;
      *list = c;
   }
   return TARN_S_OK;
}


void
VMClient_FreeVMList(VMClientVMItem *list)
{
   VMClientFreeVMItems(list);
}


static bool
VMClientStrEq(const char *a, const char *b, bool ignoreCase)
{
   // Two missing strings do not count as equal, so an item without a path cannot match a search
   // for nothing.
   return a != NULL && b != NULL && (ignoreCase ? strcasecmp(a, b) : strcmp(a, b)) == 0;
}


/* The item of a fresh listing on hostPath whose cfgPath (or vmPath) matches. */
static TarnRet
VMClientLookUp(VMClient *client, const char *cnxPath, const char *hostPath, const char *cfgPath,
               const char *vmPath, VMClientVMItem **list, VMClientVMItem **found)
{
   *found = NULL;
   // The listing sets *list to NULL before anything can fail, so callers free it on every path.
   TarnRet ret = VMClient_ListVMs(client, cnxPath, list);
   if (ret < 0) {
      return ret;
   }
   for (VMClientVMItem *it = *list; it != NULL && *found == NULL; it = it->next) {
      // The host path must match exactly in both searches. A given cfgPath takes precedence and
      // ignores case; vmPath is compared with case. The first match wins.
      if (VMClientStrEq(it->hostPath, hostPath, false) &&
          (cfgPath != NULL ? VMClientStrEq(it->cfgPath, cfgPath, true)
                           : VMClientStrEq(it->vmPath, vmPath, false))) {
         *found = it;
      }
   }
   return TARN_S_OK;
}


// Makes a fresh listing for each call, which may talk to the server. An unknown connection ends in
// the same "unable to find" error as an unknown file, because its listing is empty. vmPath must
// hold TARN_PATH_SIZE bytes.
TarnRet
VMClient_GetVMPathByCfgPath(VMClient *client, const char *cnxPath, const char *hostPath,
                            const char *cfgPath, char *vmPath)
{
   VMClientVMItem *list = NULL, *it;
   TarnRet ret = VMClientLookUp(client, cnxPath, hostPath, cfgPath, NULL, &list, &it);
   if (ret >= 0 && it == NULL) {
      VMClientSetError(client, "unable to find config file %s on host %s", cfgPath, hostPath);
      ret = TARN_E_MESSAGE;
   } else if (ret >= 0) {
      snprintf(vmPath, TARN_PATH_SIZE, "%s", it->vmPath != NULL ? it->vmPath : "");
   }
   VMClientFreeVMItems(list);
   return ret;
}


/* The owned copy of one field of the VM's item in a fresh listing. */
static TarnRet
VMClientGetField(VMClient *client, const char *cnxPath, const char *hostPath, const char *vmPath,
                 char *VMClientVMItem::*field, const char *notFound, char **out)
{
   *out = NULL;
   VMClientVMItem *list = NULL, *it;
   TarnRet ret = VMClientLookUp(client, cnxPath, hostPath, NULL, vmPath, &list, &it);
   // A VM that is listed without the wanted field is treated like one that is not listed.
   if (ret >= 0 && (it == NULL || it->*field == NULL)) {
      // notFound serves as the format, so it must take exactly two strings, the VM path first and
      // the host path second.
      VMClientSetError(client, notFound, vmPath, hostPath);
      ret = TARN_E_MESSAGE;
   } else if (ret >= 0) {
      *out = VMClientDup(it->*field);
   }
   VMClientFreeVMItems(list);
   return ret;
}


TarnRet
VMClient_GetCfgPathByVMPath(VMClient *client, const char *cnxPath, const char *hostPath,
                            const char *vmPath, char **cfgPath)
{
   return VMClientGetField(client, cnxPath, hostPath, vmPath, &VMClientVMItem::cfgPath,
                           "unable to find config file for %s on host %s", cfgPath);
}


TarnRet
VMClient_GetVMName(VMClient *client, const char *cnxPath, const char *hostPath,
                   const char *vmPath, char **name)
{
   return VMClientGetField(client, cnxPath, hostPath, vmPath, &VMClientVMItem::displayName,
                           "unable to find name for %s on host %s", name);
}


// Answers 0 when the VM is in a fresh listing of the connection and 1 when it is not, which
// includes an unknown connection. A failed listing is passed on as a negative code.
TarnRet
VMCCbIsVMConnected(VMClient *client, const char *cnxPath, const char *vmPath)
{
   VMClientVMItem *list = NULL;
   TarnRet ret = VMClient_ListVMs(client, cnxPath, &list);
   if (ret < 0) {
      Warning("VMCCbIsVMCOnnected failed: ret = %s\n", Tarn_GetErrorText(ret));
      return ret;
   }
   ret = TARN_S_FALSE;
   for (VMClientVMItem *it = list; it != NULL; it = it->next) {
      if (VMClientStrEq(it->vmPath, vmPath, false)) {
         ret = TARN_S_OK;
      }
   }
   VMClientFreeVMItems(list);
   return ret;
}


// Compares the host that the VM's "host" value names with the local root: 1 for remote, 0 for
// local. There is no error result.
TarnRet
VMClient_IsVMRemote(VMClient *client, const char *vmPath)
{
   TarnCtx *ctx = VMClientCloneCtx(client);
   ASSERT_MEM_ALLOC(ctx);
   char host[TARN_PATH_SIZE] = "";
   std::string vm = VMClientJoin(vmPath, "");
   (void)Tarn_SetCurrentPath(ctx, "/");
   if (Tarn_Get(ctx, (vm + "host").c_str(), host, sizeof host) < 0) {
      // An unreadable host is treated as empty, which joins to "/" and differs from the local
      // root, so a VM without a host counts as remote.
      host[0] = '\0';
   }
   Tarn_FreeCtx(ctx);
   // Joining with an empty key adds a missing last slash, so "/host2/#1" and "/host2/#1/" compare
   // alike.
   return VMClientJoin(host, "") != client->rootPath ? 1 : 0;
}


// buf must hold TARN_PATH_SIZE bytes, as in the call made at the start of the client.
TarnRet
VMClient_GetHostRootPath(VMClient *client, char *buf)
{
   return VMHS_GetRootPath(client->hostSvc, buf);
}


TarnRet
VMClient_PopulateLimits(VMClient *client)
{
   return VMHS_PopulateLimits(client->hostSvc);
}


TarnRet
VMClient_PopulateDevices(VMClient *client)
{
   return VMHS_PopulateDevices(client->hostSvc);
}


TarnRet
VMClient_PopulateHardware(VMClient *client)
{
   return VMHS_PopulateHardware(client->hostSvc);
}


TarnRet
VMClient_SetRyxArgs(VMClient *client, char **args)
{
   return VMHS_SetRyxArgs(client->hostSvc, args);
}


TarnRet
VMClient_SetLocale(VMClient *client, const char *locale)
{
   (void)client;
   /* A dictionary that cannot be loaded leaves the English texts. */
   Bool ok = Msg_SetLocale(locale, VMCLIENT_MSG_PROGRAM);
   // The tips need a language even when no locale is given, and then fall back to "en".
   const char *tipsLocale = locale != NULL ? locale : "en";
   // A file named in the configuration goes first; the standard place for the language is looked
   // up when there is none.
   char *tips = LocalConfig_GetPathName(NULL, "tips.fileName");
   if (tips == NULL) {
      tips = Msg_GetMessageFilePath(tipsLocale, "tip_list", "rodo");
   }
   if (tips != NULL) {
      (void)Msg_LoadMessageDictionary(tipsLocale, tips);
   }
   free(tips);
   // The result speaks for the program's messages alone. Missing tips do not make the call fail.
   return ok ? TARN_S_OK : TARN_E_FAIL;
}


// Asks the local host services; no server connection or listing is involved.
TarnRet
VMClient_GetLocalVMPath(VMClient *client, const char *cfgPath, char *vmPath)
{
   return VMHS_GetVMPath(client->hostSvc, cfgPath, vmPath);
}

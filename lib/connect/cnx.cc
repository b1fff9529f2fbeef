/*
 * Connection records, connect parameters, their setters and getters, the
 * recording of errors, and the library's settings.
 */
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "connect/cnxInt.h"
#include "dict/preference.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "user/log.h"

// Creates, fills, reads and frees the two records a connect works with, ConnectParams and
// Connection, and keeps the library's process-wide settings. Setters copy the strings they are
// given, so each record owns its strings; the getters lend the record's own pointers, except for
// the message copy made by Cnx_GetLastError. In ConnectParams the type fields say which strings
// are live, so a setter must change type and contents together. In Connection a descriptor of -1
// means none. Settings are static, filled on first read and then kept, so a preference changed
// later is not noticed.
static char *
CnxStrdup(const char *s)
{
   return s != NULL ? Util_SafeStrdup(s) : NULL;
}

// Takes the place of free for passwords and tickets, so that their bytes are overwritten before
// the memory is released. The length comes from strlen, so the string must be NUL-terminated; NULL
// is accepted.
static void
CnxFreeSecret(char *s)
{
   if (s != NULL) {
      Util_ZeroFree(s, strlen(s));
   }
}

Bool
Cnx_Init(void)
{
   return TRUE;
}

Bool
Cnx_Exit(void)
{
   return TRUE;
}

VMConnection
Cnx_NewConnection(void)
{
   Connection *c = (Connection *)calloc(1, sizeof *c);
   if (c == NULL) {
      return NULL;
   }
   // Zero is a valid descriptor, so the zeroes from calloc cannot mean none. Without these two
   // lines Cnx_FreeConnection would close descriptor 0 on a record that was never connected.
   c->connectionfd = -1;
   c->fd = -1;
   return c;
}

void
Cnx_FreeConnection(VMConnection vmcnx)
{
   if (vmcnx == NULL) {
      return;
   }
   if (vmcnx->ssl != NULL) {
      SSL_Shutdown(vmcnx->ssl);
   }
   free(vmcnx->errorMessage);
   free(vmcnx->ipAddress);
   free(vmcnx->username);
   free(vmcnx->extra);
   free(vmcnx->hostId);
   if (vmcnx->ticket != NULL) {
      CnxFreeSecret(vmcnx->ticket->ticket);
      free(vmcnx->ticket->hostname);
      free(vmcnx->ticket);
   }
   // Only descriptors still owned by the record are closed. One taken with callerManage set was
   // replaced by -1 and stays open for its new owner.
   if (vmcnx->fd != -1) {
      close(vmcnx->fd);
   }
   if (vmcnx->connectionfd != -1) {
      close(vmcnx->connectionfd);
   }
   memset(vmcnx, 0, sizeof *vmcnx);
   free(vmcnx);
}

VMConnectParams
Cnx_NewConnectParams(void)
{
   // Zero is the UNKNOWN value of all three type fields, so a fresh record can go straight to
   // Cnx_FreeConnectParams. The result is NULL when memory is short.
   return (ConnectParams *)calloc(1, sizeof(ConnectParams));
}

// Releases credentials and connection strings according to the two type fields, which keep their
// values. The freed pointers end up NULL, so a second call finds nothing left to free. The target
// strings config and socketName are not touched; Cnx_FreeConnectParams releases those.
void
CnxResetConnectParams(VMConnectParams vmparams)
{
   ASSERT(vmparams != NULL);
   switch (vmparams->credentialsType) {
   case CRED_TYPE_USERPASSWORD:
      free(vmparams->credentials.userpass.username);
      vmparams->credentials.userpass.username = NULL;
      CnxFreeSecret(vmparams->credentials.userpass.password);
      vmparams->credentials.userpass.password = NULL;
      break;
   case CRED_TYPE_UNKNOWN:
   case CRED_TYPE_SELF:
   case CRED_TYPE_NONE:
      break;
   default:
      NOT_IMPLEMENTED();
   }
   // inetsock and pipe are members of one union, and hostname and pipeName occupy the same bytes.
   // The type must therefore match what was stored: freeing under both cases would release one
   // string twice.
   switch (vmparams->connectionType) {
   case CONNECTION_TYPE_INET:
      free(vmparams->connection.inetsock.hostname);
      free(vmparams->connection.inetsock.proxyHost);
      free(vmparams->connection.inetsock.proxyExclude);
      break;
   case CONNECTION_TYPE_PIPE:
      free(vmparams->connection.pipe.pipeName);
      break;
   case CONNECTION_TYPE_UNKNOWN:
   case CONNECTION_TYPE_UNIX:
      break;
   default:
      NOT_IMPLEMENTED();
   }
   memset(&vmparams->connection, 0, sizeof vmparams->connection);
}

void
Cnx_FreeConnectParams(VMConnectParams vmparams)
{
   if (vmparams == NULL) {
      return;
   }
   // This has to run before the memset below, which erases the type fields it switches on.
   CnxResetConnectParams(vmparams);
   if (vmparams->connecteeType > CONNECTEE_TYPE_RAW) {
      NOT_IMPLEMENTED();
   }
   free(vmparams->config);
   free(vmparams->socketName);
   memset(vmparams, 0, sizeof *vmparams);
   free(vmparams);
}

// Replaces the stored name and password, freeing the old pair only when the type says there is
// one. Callers pass a non-NULL username; a NULL password becomes an empty string, so the password
// pointer is set afterwards. The password is stored as passed: munged is only a flag here, and no
// encoding happens.
static void
CnxSetCredentials(VMConnectParams vmparams, const char *username, const char *password)
{
   if (vmparams->credentialsType == CRED_TYPE_USERPASSWORD) {
      free(vmparams->credentials.userpass.username);
      CnxFreeSecret(vmparams->credentials.userpass.password);
   }
   vmparams->credentialsType = CRED_TYPE_USERPASSWORD;
   vmparams->credentials.userpass.username = Util_SafeStrdup(username);
   vmparams->credentials.userpass.password = Util_SafeStrdup(password != NULL ? password : "");
   vmparams->credentials.userpass.munged = TRUE;
}

void
Cnx_SetRemoteConnectionParams(VMConnectParams vmparams, const char *hostname, int port,
                              const char *username, const char *password)
{
   ASSERT(vmparams != NULL);
   vmparams->connectionType = CONNECTION_TYPE_INET;
   vmparams->connection.inetsock.hostname = CnxStrdup(hostname);
   vmparams->connection.inetsock.port = port;
   // Without a username the credentials and their type stay as they were.
   if (username != NULL) {
      CnxSetCredentials(vmparams, username, password);
   }
   // This overwrites the result of an earlier Cnx_SetTLSRequired, so a caller wanting a different
   // value must set it after this call.
   vmparams->requireTLS = Preference_GetBool(TRUE, "authd.requireTLS");
}

void
CnxSetPipeConnectionParams(VMConnectParams vmparams, const char *socketname,
                           const char *username, const char *password)
{
   ASSERT(vmparams != NULL);
   vmparams->connectionType = CONNECTION_TYPE_PIPE;
   vmparams->connection.pipe.pipeName = CnxStrdup(socketname);
   if (username != NULL) {
      CnxSetCredentials(vmparams, username, password);
   } else {
      // Here a missing username selects a credentials type of its own, while
      // Cnx_SetRemoteConnectionParams leaves the type alone.
      vmparams->credentialsType = CRED_TYPE_SELF;
   }
   /* A socket pair to a daemon this process starts: nobody in between. */
   vmparams->requireTLS = FALSE;
}

void
Cnx_SetLocalConnectionParams(VMConnectParams vmparams, const char *socketname,
                             const char *username, const char *password, Bool pipeFlag)
{
   CnxSetPipeConnectionParams(vmparams, socketname, username, password);
   vmparams->connection.pipe.pipeFlag = pipeFlag;
}

void
Cnx_SetLocalConnectionParams(VMConnectParams vmparams, const char *socketname,
                             const char *username, const char *password)
{
   Cnx_SetLocalConnectionParams(vmparams, socketname, username, password, FALSE);
}

void
Cnx_SetUnixConnectionParams(VMConnectParams vmparams)
{
   ASSERT(vmparams != NULL);
   vmparams->connectionType = CONNECTION_TYPE_UNIX;
   vmparams->credentialsType = CRED_TYPE_UNKNOWN;
   vmparams->requireTLS = FALSE;
}

void
Cnx_SetProxyParams(VMConnectParams vmparams, const char *proxyHost, int proxyPort,
                   const char *proxyExclude)
{
   ASSERT(vmparams != NULL);
   // The proxy fields exist only in the inetsock member of the union, and writing them for another
   // type would overwrite pipe data. Cnx_SetRemoteConnectionParams must therefore come first;
   // otherwise the call silently does nothing.
   if (vmparams->connectionType != CONNECTION_TYPE_INET) {
      return;
   }
   free(vmparams->connection.inetsock.proxyHost);
   free(vmparams->connection.inetsock.proxyExclude);
   vmparams->connection.inetsock.useProxy = TRUE;
   vmparams->connection.inetsock.proxyHost = CnxStrdup(proxyHost);
   vmparams->connection.inetsock.proxyPort = proxyPort;
   vmparams->connection.inetsock.proxyExclude = CnxStrdup(proxyExclude);
}

void
Cnx_SetRyxConnectParams(VMConnectParams vmparams, const char *config, const char *socketName,
                        Bool autoStart, Bool useDebug)
{
   ASSERT(vmparams != NULL && config != NULL && socketName != NULL);
   vmparams->connecteeType = CONNECTEE_TYPE_RYX;
   // The old strings are freed before the new ones are copied, so neither argument may point into
   // this record.
   free(vmparams->config);
   free(vmparams->socketName);
   vmparams->config = Util_SafeStrdup(config);
   vmparams->socketName = Util_SafeStrdup(socketName);
   vmparams->autoStart = autoStart;
   vmparams->useDebug = useDebug;
}

// Shared by the setters whose target is a single string. Whatever that string means to the target,
// a socket name, an argument or a service, it is kept in socketName.
static void
CnxSetTarget(VMConnectParams vmparams, ConnecteeType type, const char *socketName)
{
   ASSERT(vmparams != NULL);
   vmparams->connecteeType = type;
   free(vmparams->socketName);
   vmparams->socketName = CnxStrdup(socketName);
}

void
Cnx_SetServerdConnectParams(VMConnectParams vmparams, const char *socketName)
{
   ASSERT(socketName != NULL);
   CnxSetTarget(vmparams, CONNECTEE_TYPE_SERVERD, socketName);
}

void
Cnx_SetKrodConnectParams(VMConnectParams vmparams)
{
   ASSERT(vmparams != NULL);
   vmparams->connecteeType = CONNECTEE_TYPE_KROD;
}

void
Cnx_SetKroaConnectParams(VMConnectParams vmparams, const char *argument)
{
   ASSERT(argument != NULL);
   CnxSetTarget(vmparams, CONNECTEE_TYPE_KROA, argument);
}

void
Cnx_SetAuthdConnectParams(VMConnectParams vmparams)
{
   ASSERT(vmparams != NULL);
   vmparams->connecteeType = CONNECTEE_TYPE_AUTHD;
}

void
Cnx_SetProxyServiceConnectParams(VMConnectParams vmparams, const char *service)
{
   ASSERT(service != NULL);
   CnxSetTarget(vmparams, CONNECTEE_TYPE_PROXY, service);
   // Once the type is CRED_TYPE_NONE, CnxResetConnectParams no longer looks at the name and
   // password, so they must be released here. Call this after the connection setter: one that is
   // given a username would switch the type back to CRED_TYPE_USERPASSWORD.
   if (vmparams->credentialsType == CRED_TYPE_USERPASSWORD) {
      free(vmparams->credentials.userpass.username);
      vmparams->credentials.userpass.username = NULL;
      CnxFreeSecret(vmparams->credentials.userpass.password);
      vmparams->credentials.userpass.password = NULL;
   }
   vmparams->credentialsType = CRED_TYPE_NONE;
}

void
Cnx_SetTLSRequired(VMConnectParams vmparams, Bool required)
{
   ASSERT(vmparams != NULL);
   vmparams->requireTLS = required;
}

void
Cnx_SetWaitFunc(VMConnection c, CnxWaitFunc fn, void *data)
{
   ASSERT(c != NULL);
   c->waitFn = fn;
   c->waitData = data;
}

// With callerManage set, ownership moves to the caller, who must close the descriptor, and a
// second call returns -1. Otherwise the descriptor is only lent and Cnx_FreeConnection will close
// it.
int
Cnx_GetConnectionFD(VMConnection c, Bool callerManage)
{
   ASSERT(c != NULL);
   int fd = c->connectionfd;
   if (callerManage) {
      c->connectionfd = -1;
   }
   return fd;
}

int
Cnx_GetWaitFD(VMConnection c, Bool callerManage)
{
   ASSERT(c != NULL);
   int fd = c->fd;
   if (fd == -1) {
      Log("NOT_TESTED (warning) %s:%d\n", __FILE__, __LINE__);
   }
   if (callerManage) {
      c->fd = -1;
   }
   return fd;
}

Bool
Cnx_IsReadReady(VMConnection c)
{
   ASSERT(c != NULL && c->fd >= 0);
   /* poll, not select: a busy process may well hold descriptors above FD_SETSIZE. */
   struct pollfd pfd = { c->fd, POLLIN, 0 };
   int r;
   // A time-out of 0 makes this a check that does not wait. A hang-up or socket error also gives a
   // count above zero, so TRUE can mean that the next read reports the end or an error instead of
   // data.
   while ((r = poll(&pfd, 1, 0)) < 0 && errno == EINTR) {
   }
   ASSERT(r >= 0);
   return r > 0;
}

long
Cnx_GetWaitTimeout(VMConnection c)
{
   ASSERT(c != NULL);
   return c->waitTimeout;
}

void
Cnx_SetSSLRequired(VMConnection c, Bool isSSLRequired)
{
   ASSERT(c != NULL);
   c->useSSL = isSSLRequired;
}

Bool
Cnx_IsSSLRequired(VMConnection c)
{
   ASSERT(c != NULL);
   return c->useSSL;
}

Bool
Cnx_IsViaProxy(VMConnection c)
{
   ASSERT(c != NULL);
   return c->viaProxy;
}

MKSDisplayProtocol
Cnx_GetMKSDisplayProtocol(VMConnection c)
{
   ASSERT(c != NULL);
   return c->mksDisplayProto;
}

const char *
Cnx_GetUsername(VMConnection c)
{
   ASSERT(c != NULL);
   return c->username;
}

const char *
Cnx_GetIPAddress(VMConnection c)
{
   ASSERT(c != NULL);
   return c->ipAddress;
}

const char *
Cnx_GetExtra(VMConnection c)
{
   ASSERT(c != NULL);
   return c->extra;
}

const char *
Cnx_GetHostId(VMConnection c)
{
   ASSERT(c != NULL);
   return c->hostId;
}

int
Cnx_GetLastError(VMConnection c, char **errorMessage)
{
   ASSERT(c != NULL);
   // The caller's pointer is written only when there is both an error and a text, so it should be
   // NULL beforehand. The copy belongs to the caller.
   if (errorMessage != NULL && c->errorCode != 0 && c->errorMessage != NULL) {
      *errorMessage = Util_SafeStrdup(c->errorMessage);
   }
   return c->errorCode;
}

void
CnxSetError(VMConnection cnx, int errorCode, const char *fmt, ...)
{
   if (cnx == NULL) {
      return;
   }
   char buf[1024];
   buf[0] = '\0';
   if (fmt != NULL) {
      va_list ap;
      va_start(ap, fmt);
      vsnprintf(buf, sizeof buf, fmt, ap);   /* cut at 1023 characters */
      va_end(ap);
   }
   // The old message is released only after formatting, so the arguments may include the text from
   // CnxGetLastErrorMsg. An empty result is stored as NULL.
   free(cnx->errorMessage);
   cnx->errorMessage = buf[0] != '\0' ? Util_SafeStrdup(buf) : NULL;
   cnx->errorCode = errorCode;
}

int
CnxGetLastErrorCode(VMConnection cnx)
{
   ASSERT(cnx != NULL);
   return cnx->errorCode;
}

// The text is lent, not copied: it is valid until the next CnxSetError on the record or until the
// record is freed. It is NULL when no text was recorded.
const char *
CnxGetLastErrorMsg(VMConnection cnx)
{
   if (cnx == NULL) {
      return "NULL connection handle";
   }
   return cnx->errorMessage;
}

/* Settings: a value set here wins; otherwise the preference, read on first use. */

struct CnxStringSetting {
   const char *name;
   const char *defaultValue;
   // TRUE once value is final, whether it came from a setter or from the preference.
   Bool set;
   std::string value;
};

static CnxStringSetting runDir = { "authd.runDir", CNX_DEFAULT_RUN_DIR, FALSE, "" };
static CnxStringSetting lockDir = { "authd.lockDir", CNX_DEFAULT_LOCK_DIR, FALSE, "" };
static CnxStringSetting mungeKey = { "authd.mungeKey", CNX_DEFAULT_MUNGE_KEY, FALSE, "" };
// A separate flag is needed because uid 0 is a real setting, root, and cannot double as a mark for
// unset.
static Bool senderUidSet;
static uid_t senderUid;

/* A time-out set in seconds, kept in milliseconds. */
struct CnxTimeoutSetting {
   const char *name;
   int32_t defaultSec;
   Bool set;
   int ms;
};

static CnxTimeoutSetting replyTimeout = { "authd.replyTimeout", 600, FALSE, 0 };
static CnxTimeoutSetting connectTimeout = { "authd.connectTimeout", 20, FALSE, 0 };

// The pointer returned is the inside of the stored std::string, so it must not be used after the
// same setting is set again.
static const char *
CnxGetStringSetting(CnxStringSetting *s)
{
   if (!s->set) {
      char *v = Preference_GetString(s->defaultValue, s->name);
      // An empty preference counts as missing. The assignment copies the text, so v can be freed
      // right after.
      s->value = v != NULL && *v != '\0' ? v : s->defaultValue;
      free(v);
      s->set = TRUE;
   }
   return s->value.c_str();
}

static void
CnxSetStringSetting(CnxStringSetting *s, const char *value)
{
   // NULL selects the built-in default, and since the setting is then marked as set, the
   // preference is not consulted any more.
   s->value = value != NULL ? value : s->defaultValue;
   s->set = TRUE;
}

void
Cnx_SetRunDir(const char *dir)
{
   CnxSetStringSetting(&runDir, dir);
}

const char *
Cnx_GetRunDir(void)
{
   return CnxGetStringSetting(&runDir);
}

void
Cnx_SetLockDir(const char *dir)
{
   CnxSetStringSetting(&lockDir, dir);
}

const char *
Cnx_GetLockDir(void)
{
   return CnxGetStringSetting(&lockDir);
}

void
Cnx_SetMungeKey(const char *key)
{
   CnxSetStringSetting(&mungeKey, key);
}

const char *
Cnx_GetMungeKey(void)
{
   return CnxGetStringSetting(&mungeKey);
}

void
Cnx_SetHandOverSenderUid(uid_t uid)
{
   senderUid = uid;
   senderUidSet = TRUE;
}

uid_t
Cnx_GetHandOverSenderUid(void)
{
   if (!senderUidSet) {
      senderUid = (uid_t)Preference_GetLong(0, "authd.senderUid");
      senderUidSet = TRUE;
   }
   return senderUid;
}

/* A value set here, or the preference: its default when missing or out of range. */
static int
CnxGetTimeout(CnxTimeoutSetting *t)
{
   if (!t->set) {
      int32_t sec = Preference_GetLong(t->defaultSec, t->name);
      // For example 600 gives 600000 ms, while 0, a negative value or 86400 falls back to the
      // default. The largest accepted value, 86399 seconds, becomes 86399000, which still fits an
      // int.
      t->ms = (sec > 0 && sec < 24 * 3600 ? sec : t->defaultSec) * 1000;
      t->set = TRUE;
   }
   return t->ms;
}

// Takes milliseconds, unlike the preference, which is in seconds, and stores the value unchanged.
void
Cnx_SetReplyTimeout(int ms)
{
   replyTimeout.ms = ms;
   replyTimeout.set = TRUE;
}

int
Cnx_GetReplyTimeout(void)
{
   return CnxGetTimeout(&replyTimeout);
}

void
Cnx_SetConnectTimeout(int ms)
{
   connectTimeout.ms = ms;
   connectTimeout.set = TRUE;
}

int
Cnx_GetConnectTimeout(void)
{
   return CnxGetTimeout(&connectTimeout);
}

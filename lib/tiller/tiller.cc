/*
 * The Tiller frame: process start-up, the memory routines behind every
 * string handed out, connect parameters and the error model with its texts
 * and its translations from the connection library and from Tarn.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "connect/cnx.h"
#include "dict/preference.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/commonState.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "mod_tarn/services.h"
#include "pollGtk/poll.h"
#include "ssl/ssl.h"
#include "string/str.h"
#include "tiller/tiller.h"
#include "user/hostinfo.h"
#include "user/log.h"
#include "user/msg.h"

// These routines back what the export functions hand out and what Tiller_Free releases. Memory
// that stays inside, such as error details and connect parameters, uses plain malloc and free, so
// the two kinds must not be mixed.
TillerInitParameters tlr = { malloc, calloc, free };

// Indexed by the negated Tiller code: -7 reads entry 7, "Timeout". The order must follow the
// TILLER_E_ values 0 to -23. TILLER_E_UNSPECIFIED has no entry.
static const char *const vm_sys_errlist[] = {
   "Success",
   "Out of memory",
   "Network failure",
   "Invalid arguments",
   "Permission denied",
   "Not connected",
   "Version mismatch",
   "Timeout",
   "Invalid operation for virtual machine's current state",
   "Could not exec qarsen-authd",
   "The specified property or variable is invalid or undefined",
   "No such virtual machine",
   "Already connected",
   "Connection lost",
   "Unexpected response from qarsen-authd",
   "Protocol error",
   "Virtual machine requires user input to continue",
   "Operation not supported",
   "Configuration file is invalid",
   "Virtual machine failed to initialize",
   "Virtual machine already exists",
   "Virtual machine is unavailable",
   "Insufficient resources to complete operation",
   "Proxy failure",
};

// Pins both ends of the range to the table's 16 entries; the order in between has to be kept by
// hand.
static_assert(CNX_ERR_NONE == 0 && CNX_ERR_OTHER == 15, "Cnx2TillerError is indexed by these");

// The two numberings part after 7, so a code cannot simply be negated: 8 becomes -9 and 9 becomes
// -11.
const int Cnx2TillerError[16] = {
   TILLER_E_SUCCESS,        TILLER_E_NOMEM,         TILLER_E_NETWORK,
   TILLER_E_INVALIDARGS,    TILLER_E_NOACCESS,      TILLER_E_NOTCONNECTED,
   TILLER_E_BADVERSION,     TILLER_E_TIMEOUT,       TILLER_E_NOEXECQSNAUTHD,
   TILLER_E_NOSUCHVM,       TILLER_E_DISCONNECT,    TILLER_E_BADRESPONSE,
   TILLER_E_PROTOCOL,       TILLER_E_VMBUSY,        TILLER_E_PROXY,
   TILLER_E_UNSPECIFIED,
};

/* Indexed by -ret - 1 for the TarnRet values -1 to -52. */
#define U TILLER_E_UNSPECIFIED
// Example: -41 reads index 40, a timeout. Result -25 is the one entry that translates to success.
const int Tarn2TillerError[52] = {
   U, U, TILLER_E_NOTSUPPORTED, U, U, TILLER_E_INVALIDARGS, TILLER_E_NOMEM, U, U, U,   /* -1..-10 */
   U, U, U, TILLER_E_DISCONNECT, U, U, U, U, U, U,                                    /* -11..-20 */
   U, U, U, U, TILLER_E_SUCCESS, U, U, U, U, U,                                       /* -21..-30 */
   TILLER_E_DISCONNECT, TILLER_E_DISCONNECT, TILLER_E_DISCONNECT, U, U, U,            /* -31..-36 */
   TILLER_E_NOACCESS, U, U, U, TILLER_E_TIMEOUT, U,                                   /* -37..-42 */
   U, U, U, U, U, U, U, U, U, U,                                                      /* -43..-52 */
};
#undef U

/* A debugger releases the start-up wait with "set spin=0". */
static volatile int spin = 1;

// Set once the lookup is done. After that hostThreadName is never NULL: empty means no thread name
// was found, anything else means there is nothing left to set up.
static Bool threadNameLooked;
static char *hostThreadName;

// Called after IPC_RemoteInit and before RYXfer_Init. The same table is registered by other
// processes, so a number must keep its function in all of them.
void TillerIDLInitRegister(void)
{
   /*
    * IPC_RemoteInit has registered the IPC core's handlers (the statistics
    * printer, no-operation, caller and thread identifiers, initial message,
    * farewell, interface query and thread user name); these are the rest.
    */
   RYXfer_RegisterHandler(414, 0, RYXFER_HANDLER(BarrierDone));
   RYXfer_RegisterHandler(630, 0, RYXFER_HANDLER(LogSlaveSwitchFileStart));
   RYXfer_RegisterHandler(631, 0, RYXFER_HANDLER(LogSlaveSwitchFile));
   RYXfer_RegisterHandler(632, 0, RYXFER_HANDLER(LogUpdateState));
   RYXfer_RegisterHandler(633, 0, RYXFER_HANDLER(Log_SetAlwaysKeep));
   RYXfer_RegisterReturnHandler(634, 0, RYXFER_RETURN_HANDLER(Log_RemoveFile));
   TillerVMIDLInitRegister();
}

// Serves two cases: in a process whose IPC thread already has a name it leaves everything as it
// is, otherwise it brings up the libraries itself. Repeated calls are harmless and return TRUE.
Bool Tiller_Init(void)
{
   if (getenv("TILLER_DEBUG") != NULL) {
      fprintf(stderr, "Waiting for 'set spin=0' in gdb for tiller pid=%d.\n", (int)getpid());
      // The flag is volatile, so each pass rereads what the debugger wrote. It stays 0 afterwards,
      // and later calls do not wait again.
      while (spin) {
         usleep(100000);
      }
   }

   // The name is read before this function starts IPC, so it can only come from the host. A
   // missing name is stored as an empty string.
   if (!threadNameLooked) {
      threadNameLooked = TRUE;
      const char *name = IPC_GetCurrentThreadName();
      hostThreadName = Util_SafeStrdup(name != NULL ? name : "");
   }
   if (hostThreadName[0] != '\0') {
      return TRUE;
   }
   /* From here on this process is Tiller's own: a later call takes the early return. */
   free(hostThreadName);
   // Set before the libraries start, so a call made during start-up also returns early.
   hostThreadName = Util_SafeStrdup("Tiller");

   CommonState_Init();
   MsgSetPostStderrBlock(FALSE);
   Poll_Init(POLL_BEHAVIOR_DEFAULT);

   IPCInitParams initParams;
   IPC_InitInitParams(&initParams, NULL, TRUE);
   IPC_Init(&initParams);
   IPCThreadParams params;
   IPC_InitParams(&params, "Tiller", 2, 0x400000, FALSE);
   IPC_RemoteInit(&params);

   TillerIDLInitRegister();
   ASSERT(RYXfer_Init());

   ASSERT(Preference_Init());
   // Logging is off unless the preference turns it on, so preferences have to be loaded first.
   if (Preference_GetBool(FALSE, "tiller.logEnabled")) {
      Log_Init(NULL, "log.tillerFileName", "tiller");
   }

   SSL_Init(LocalConfig_GetPathName, "/usr/lib/qarsen", "libdir");
   // Its connections to hosts are mostly encrypted: the libraries load with the
   // interface, as they always did, not in its first connection.
   SSL_Preload();
   ASSERT(Cnx_Init());
   return TRUE;
}

Bool Tiller_SetMemoryRoutines(TillerInitParameters *params)
{
   ASSERT(params != NULL);
   // The struct is copied, so the caller need not keep it. Call this before anything is handed
   // out: a string from the old allocator would otherwise reach the new freeFunction.
   tlr = *params;
   return TRUE;
}

void Tiller_Free(void *ptr)
{
   tlr.freeFunction(ptr);
}

const char *Tiller_Version(void)
{
   return "1.01";
}

int64_t Tiller_ProfilerGetTime(void)
{
   return Hostinfo_ReadRealTime();
}

// Judged by mallocFunction alone, so mallocFunction and freeFunction must be replaced as a pair.
static Bool SystemMalloc(void)
{
   return tlr.mallocFunction == malloc;
}

// Takes over src in every case: it is returned as it is, or copied and freed, or freed on failure.
// A NULL src gives NULL without setting an error.
char *TillerExportString(char *src, TillerError *e)
{
   if (src == NULL || SystemMalloc()) {
      return src;
   }
   size_t n = strlen(src) + 1;
   char *copy = (char *)tlr.mallocFunction(n);
   if (copy == NULL) {
      TillerSetError(e, TILLER_E_NOMEM, NULL);
      free(src);
      return NULL;
   }
   memcpy(copy, src, n);
   free(src);
   return copy;
}

// Takes over the array and its strings, also on failure. A negative n means the array ends with
// NULL and is counted here.
char **TillerExportStringArray(char **src, int n, TillerError *e)
{
   if (src == NULL || SystemMalloc()) {
      return src;
   }
   if (n < 0) {
      for (n = 0; src[n] != NULL; n++) {
      }
   }
   // One slot more than n for the closing NULL: n = 2 allocates three pointers.
   char **out = (char **)tlr.mallocFunction(((size_t)n + 1) * sizeof *out);
   if (out == NULL) {
      Log("NOT_TESTED (warning) %s:%d\n", __FILE__, __LINE__);
      TillerSetError(e, TILLER_E_NOMEM, NULL);
      for (int i = 0; i < n; i++) {
         free(src[i]);
      }
      free(src);
      return NULL;
   }
   Bool failed = FALSE;
   for (int i = 0; i < n; i++) {
      out[i] = TillerExportString(src[i], e);
      // A NULL element stays NULL and is no failure. The loop goes on after a failed copy because
      // each call also frees its source string.
      failed = failed || (src[i] != NULL && out[i] == NULL);
   }
   out[n] = NULL;
   free(src);
   if (failed) {
      /* A half-copied array would be read as shorter: hand out nothing. */
      for (int i = 0; i < n; i++) {
         // The caller's freeFunction is not relied on to accept NULL.
         if (out[i] != NULL) {
            tlr.freeFunction(out[i]);
         }
      }
      tlr.freeFunction(out);
      return NULL;
   }
   return out;
}

static void ZeroAndFree(char *secret)
{
   if (secret != NULL) {
      // A plain memset just before free could be optimised away; explicit_bzero is not.
      explicit_bzero(secret, strlen(secret));
      free(secret);
   }
}

TillerConnectParams *Tiller_ConnectParamsNew(const char *hostname, int port,
                                             const char *username, const char *password)
{
   // Zeroed fields let the destroy function clean up a half-filled struct when a strdup fails.
   TillerConnectParams *cp = (TillerConnectParams *)calloc(1, sizeof *cp);
   if (cp == NULL) {
      return NULL;
   }
   const char *in[3] = { hostname, username, password };
   char **out[3] = { &cp->hostname, &cp->username, &cp->password };
   for (int i = 0; i < 3; i++) {
      // An empty string counts as absent, so hostname "" selects the local machine just as NULL
      // does.
      if (in[i] != NULL && in[i][0] != '\0') {
         *out[i] = strdup(in[i]);
         if (*out[i] == NULL) {
            Tiller_ConnectParamsDestroy(cp);
            return NULL;
         }
      }
   }
   // Zero and negative ports both mean the default port.
   cp->port = port > 0 ? port : Tiller_GetDefaultTCPPort();
   return cp;
}

void Tiller_ConnectParamsDestroy(TillerConnectParams *cp)
{
   if (cp == NULL) {
      return;
   }
   free(cp->hostname);
   free(cp->username);
   ZeroAndFree(cp->password);
   free(cp);
}

TillerConnectParams *TillerAuthNewConnectParams(const char *hostname, int port,
                                                const char *username, const char *password)
{
   return Tiller_ConnectParamsNew(hostname, port, username, password);
}

void TillerAuthDestroyConnectParams(TillerConnectParams *cp)
{
   Tiller_ConnectParamsDestroy(cp);
}

// A deep copy, to be destroyed separately; cp must not be NULL.
TillerConnectParams *TillerAuthCloneConnectParams(const TillerConnectParams *cp)
{
   return Tiller_ConnectParamsNew(cp->hostname, cp->port, cp->username, cp->password);
}

int Tiller_GetDefaultTCPPort(void)
{
   int port = Preference_GetLong(CNX_DEFAULT_AUTHD_PORT, "authd.client.port");
   // A preference of 0 also falls back to the built-in port.
   return port != 0 ? port : CNX_DEFAULT_AUTHD_PORT;
}

ConnectParams *TillerSetCnxParams(const TillerConnectParams *cp, const char *config,
                                  const char *service, Bool autoStart)
{
   ASSERT(cp != NULL);
   ConnectParams *p = Cnx_NewConnectParams();
   if (p == NULL) {
      return NULL;
   }
   // The port matters only for a remote host; the local form does not pass it on.
   if (cp->hostname != NULL) {
      Cnx_SetRemoteConnectionParams(p, cp->hostname, cp->port, cp->username, cp->password);
   } else {
      Cnx_SetLocalConnectionParams(p, NULL, cp->username, cp->password);
   }
   if (Preference_GetBool(FALSE, "proxy.use")) {
      char *host = Preference_GetString(NULL, "proxy.host");
      char *exclude = Preference_GetString(NULL, "proxy.exclude");
      Cnx_SetProxyParams(p, host, Preference_GetLong(0, "proxy.port"), exclude);
      free(host);
      free(exclude);
   }
   // With a config path the target is that VM, and autoStart applies; without one it is the server
   // daemon, and autoStart is ignored.
   if (config != NULL) {
      Cnx_SetRyxConnectParams(p, config, service, autoStart, 0);
   } else {
      Cnx_SetServerdConnectParams(p, service);
   }
   return p;
}

const char *Tiller_GetErrorMessage(int code)
{
   // With 24 texts the last accepted code is -23; -24, -999 and positive codes fall through. The
   // returned text is static and must not be freed.
   if (code <= 0 && code > -(int)ARRAYSIZE(vm_sys_errlist)) {
      return vm_sys_errlist[-code];
   }
   return "Unknown error";
}

void TillerSetError(TillerError *e, int code, const char *detail)
{
   // The old detail goes first, so e must have been initialised and detail must not point to e's
   // own vm_errmsg. Code 0 with a NULL detail clears the error.
   free(e->vm_errmsg);
   e->vm_errno = code;
   e->vm_errmsg = detail != NULL ? Util_SafeStrdup(detail) : NULL;
   if (code != 0 && detail != NULL) {
      Log("Tiller: %s (%s)\n", Tiller_GetErrorMessage(code), detail);
   }
}

void TillerSetErrorFromCnx(TillerError *e, Connection *connection)
{
   char *text = NULL;
   int code = Cnx_GetLastError(connection, &text);
   // Guards the table index below, which has no other range check.
   ASSERT(code >= CNX_ERR_NONE && code <= CNX_ERR_OTHER);
   TillerSetError(e, Cnx2TillerError[code], text);
   free(text);
}

// Code -7 with detail "host1" gives "Timeout: host1". The text belongs to the caller and is
// released with Tiller_Free.
int TillerGetLastError(const TillerError *e, char **text)
{
   if (text != NULL) {
      const char *msg = Tiller_GetErrorMessage(e->vm_errno);
      char *s = e->vm_errmsg != NULL ? Str_Asprintf(NULL, "%1$s: %2$s", msg, e->vm_errmsg)
                                     : strdup(msg);
      /* The error stays the handle's; a failed copy only loses the text. */
      TillerError scratch = { 0, NULL };
      *text = s != NULL ? TillerExportString(s, &scratch) : NULL;
      free(scratch.vm_errmsg);
   }
   return e->vm_errno;
}

int TillerTarnErrTranslate(int tarnRet)
{
   // Maps -1 to index 0 and -52 to index 51. Zero and positive results yield TILLER_E_UNSPECIFIED,
   // so test for success before calling.
   if (tarnRet < 0 && tarnRet >= -52) {
      return Tarn2TillerError[-tarnRet - 1];
   }
   return TILLER_E_UNSPECIFIED;
}

// Works in place: "200-one\n200 two" becomes "one\ntwo".
void TillerClipQsnAuthdString(char *text)
{
   ASSERT(text != NULL);
   char *line = text;
   while (*line != '\0') {
      char *end = strchr(line, '\n');
      size_t len = end != NULL ? (size_t)(end - line) : strlen(line);
      // Too short to hold a prefix: this line and all after it stay unchanged.
      if (len < 4) {
         break;
      }
      // The whole remaining text moves down by four, terminator included; the ranges overlap,
      // hence memmove.
      memmove(line, line + 4, strlen(line + 4) + 1);
      // The newline has moved too, so the earlier end pointer is stale.
      end = strchr(line, '\n');
      if (end == NULL) {
         break;
      }
      line = end + 1;
   }
}

/*
 * Server requests: each is one synchronous RYXfer call to the daemon's peer
 * "qserverd".  A peer that goes away during a call leaves its outputs as
 * they were, so every output starts out empty and is freed whatever
 * happened.  The daemon's negotiated interface major version (only 2, 4, 6,
 * 8, 9, 10 and 11 exist) decides which messages exist; the oldest daemons
 * are served by emulation.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tiller/tiller.h"
#include "tiller/tillerVMInt.h"

namespace {

enum {
   MSG_GET = 110,
   MSG_SET = 111,
   MSG_ENUMERATE = 112,
   MSG_EXEC = 113,
   MSG_REGISTER = 114,
   MSG_UNREGISTER = 115,
   MSG_SHUTDOWN = 116,
   MSG_VMQUERY = 117,
   MSG_ISREGISTERED = 118,
   MSG_PRODUCTINFO = 119,
};

/* IPC clears a pushed handle when the peer is freed during the call. */
struct PeerCall {
   IPCThread *h;
   explicit PeerCall(IPCThread *t) : h(t) { IPCPushThreadHandle(&h); }
   ~PeerCall() { IPCPopThreadHandle(&h); }
   PeerCall(const PeerCall &) = delete;
   PeerCall &operator=(const PeerCall &) = delete;
   bool Gone() const { return h == NULL || IPC_HasVanished(h); }
};

const char kNoServerd[] = "Couldn't connect to serverd";

}  // namespace

static void SetError(TillerServer *s, int code, const char *detail = NULL)
{
   TillerServerSetError(s, code, detail);
}

static bool Connected(TillerServer *s)
{
   IPCThread *t = TillerServerGetThread(s);
   return t != NULL && !IPC_HasVanished(t);
}

/* Resets the error; -5 (with detail) when the handle has no live peer. */
static bool Begin(TillerServer *s, const char *detail = NULL)
{
   SetError(s, TILLER_E_SUCCESS);
   if (!Connected(s)) {
      SetError(s, TILLER_E_NOTCONNECTED, detail);
      return false;
   }
   return true;
}

static int Version(TillerServer *s)
{
   int32_t minor = 0;
   return IPC_GetThreadVersion(TillerServerGetThread(s), &minor);
}

static void FreeStrings(char **array, int32_t count)
{
   if (array == NULL) {
      return;
   }
   for (int32_t i = 0; i < count; i++) {
      free(array[i]);
   }
   free(array);
}

/* An array handed out through the caller's routines, with its values. */
static void FreeValues(char **values, size_t n)
{
   for (size_t i = 0; i < n; i++) {
      if (values[i] != NULL) {
         Tiller_Free(values[i]);
      }
   }
   Tiller_Free(values);
}

/* TillerExportString with the handle's error. */
static char *Export(TillerServer *s, char *value)
{
   TillerError e = { 0, NULL };
   char *out = TillerExportString(value, &e);
   if (e.vm_errno != 0) {
      SetError(s, e.vm_errno, e.vm_errmsg);
   }
   free(e.vm_errmsg);
   return out;
}

static char **ExportArray(TillerServer *s, char **array, int n)
{
   TillerError e = { 0, NULL };
   char **out = TillerExportStringArray(array, n, &e);
   if (e.vm_errno != 0) {
      SetError(s, e.vm_errno, e.vm_errmsg);
   }
   free(e.vm_errmsg);
   return out;
}

char **Tiller_ServerEnumerate(TillerServer *s)
{
   if (!Begin(s)) {
      return NULL;
   }
   char **paths = NULL;
   int32_t count = 0;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(MSG_ENUMERATE, c.h, &paths, &count);
      lost = c.Gone();
   }
   if (lost) {
      FreeStrings(paths, count);
      SetError(s, TILLER_E_NOTCONNECTED);
      return NULL;
   }
   /* The list ends at its NULL, which the daemon sends within the count. */
   int32_t n = 0;
   while (n < count && paths[n] != NULL) {
      n++;
   }
   if (n == count) {
      FreeStrings(paths, count);
      SetError(s, TILLER_E_PROTOCOL, "The VM list is not terminated");
      return NULL;
   }
   for (int32_t i = n + 1; i < count; i++) {
      free(paths[i]);
      paths[i] = NULL;
   }
   return ExportArray(s, paths, n);
}

/* Old daemons: registered when the path is one of the enumerated paths exactly. */
static Bool IsRegisteredByEnumeration(TillerServer *s, const char *config, Bool *isRegistered)
{
   if (config[0] != '/') {
      SetError(s, TILLER_E_INVALIDARGS);
      return FALSE;
   }
   char **paths = Tiller_ServerEnumerate(s);
   if (paths == NULL) {
      char *text = NULL;
      Tiller_ServerGetLastError(s, &text);
      SetError(s, TILLER_E_UNSPECIFIED, text);
      Tiller_Free(text);
      return FALSE;
   }
   Bool found = FALSE;
   for (char **p = paths; *p != NULL; p++) {
      found = found || strcmp(*p, config) == 0;
      Tiller_Free(*p);
   }
   Tiller_Free(paths);
   *isRegistered = found;
   return TRUE;
}

Bool Tiller_ServerIsRegistered(TillerServer *s, const char *config, Bool *isRegistered)
{
   SetError(s, TILLER_E_SUCCESS);
   if (config == NULL || isRegistered == NULL) {
      return FALSE;
   }
   if (!Begin(s)) {
      return FALSE;
   }
   if (Version(s) <= 5) {
      return IsRegisteredByEnumeration(s, config, isRegistered);
   }
   Bool registered = FALSE, ok = FALSE;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(MSG_ISREGISTERED, c.h, config, &registered, &ok);
      lost = c.Gone();
   }
   if (lost) {
      SetError(s, TILLER_E_NOTCONNECTED);
      return FALSE;
   }
   if (!ok) {
      SetError(s, TILLER_E_INVALIDARGS);
      return FALSE;
   }
   *isRegistered = registered != FALSE;
   return TRUE;
}

char *Tiller_ServerExec(TillerServer *s, const char *xmlargs)
{
   if (!Begin(s)) {
      return NULL;
   }
   char *result = NULL;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(MSG_EXEC, c.h, xmlargs, &result);
      lost = c.Gone();
   }
   if (lost) {
      free(result);
      SetError(s, TILLER_E_NOTCONNECTED);
      return NULL;
   }
   return result;
}

Bool Tiller_ServerShutdown(TillerServer *s)
{
   if (!Begin(s)) {
      return FALSE;
   }
   if (Version(s) < 6) {
      SetError(s, TILLER_E_NOTSUPPORTED);
      return FALSE;
   }
   Bool accepted = FALSE;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(MSG_SHUTDOWN, c.h, &accepted);
      /* A daemon that accepted may be gone by now: its answer arrived. */
      lost = c.Gone() && !accepted;
   }
   if (lost) {
      SetError(s, TILLER_E_NOTCONNECTED);
      return FALSE;
   }
   if (!accepted) {
      SetError(s, TILLER_E_NOACCESS);
      return FALSE;
   }
   return TRUE;
}

/* Above version 8 the reply is a Tiller code, before it a Boolean. */
static Bool Registration(TillerServer *s, int msg, const char *config)
{
   if (!Begin(s)) {
      return FALSE;
   }
   if (config == NULL) {
      SetError(s, TILLER_E_INVALIDARGS, "Config file not specified.");
      return FALSE;
   }
   int version = Version(s);
   if (msg == MSG_UNREGISTER && version < 4) {
      SetError(s, TILLER_E_NOTSUPPORTED);
      return FALSE;
   }
   int32_t result = version > 8 ? TILLER_E_UNSPECIFIED : 0;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(msg, c.h, config, &result);
      lost = c.Gone();
   }
   if (lost) {
      SetError(s, TILLER_E_NOTCONNECTED);
      return FALSE;
   }
   if (version > 8) {
      if (result != 0) {
         SetError(s, result);
         return FALSE;
      }
      return TRUE;
   }
   if (result == 0) {
      SetError(s, TILLER_E_UNSPECIFIED);
      return FALSE;
   }
   return TRUE;
}

Bool Tiller_ServerRegister(TillerServer *s, const char *config)
{
   return Registration(s, MSG_REGISTER, config);
}

Bool Tiller_ServerUnregister(TillerServer *s, const char *config)
{
   return Registration(s, MSG_UNREGISTER, config);
}

char *Tiller_ServerGetAsString(TillerServer *s, const char *key)
{
   if (!Begin(s, kNoServerd)) {
      return NULL;
   }
   char *value = NULL;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(MSG_GET, c.h, (const char *)NULL, key, &value);
      lost = c.Gone();
   }
   if (lost) {
      free(value);
      SetError(s, TILLER_E_NOTCONNECTED, kNoServerd);
      return NULL;
   }
   if (value == NULL) {
      SetError(s, TILLER_E_BADPROP);
      return NULL;
   }
   return Export(s, value);
}

/* A refused write keeps the daemon's code, with its text or else the code's own. */
static void SetRefused(TillerError *e, int32_t code, const char *text)
{
   TillerSetError(e, code, text != NULL ? text : Tiller_GetErrorMessage(code));
}

Bool Tiller_ServerSetAsString(TillerServer *s, const char *key, const char *value)
{
   if (!Begin(s, kNoServerd)) {
      return FALSE;
   }
   if (Version(s) <= 7) {
      SetError(s, TILLER_E_NOTSUPPORTED);
      return FALSE;
   }
   char *text = NULL;
   int32_t code = TILLER_E_UNSPECIFIED;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(MSG_SET, c.h, (const char *)NULL, key, value, &text, &code);
      lost = c.Gone();
   }
   Bool ok = FALSE;
   if (lost) {
      SetError(s, TILLER_E_NOTCONNECTED, kNoServerd);
   } else if (code != 0) {
      TillerError e = { 0, NULL };
      SetRefused(&e, code, text);
      SetError(s, e.vm_errno, e.vm_errmsg);
      free(e.vm_errmsg);
   } else {
      ok = TRUE;
   }
   free(text);
   return ok;
}

/*
 * A connected server handle of its own on the VM handle's parameters, or
 * NULL with the server's error copied into the VM handle.
 */
static TillerServer *ServerFor(TillerVM *vm)
{
   TillerServer *s = Tiller_ServerNewEx();
   if (s == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOMEM, NULL);
      return NULL;
   }
   if (!Tiller_ServerConnectEx(s, vm->cp)) {
      const TillerError *e = TillerServerGetError(s);
      Tiller_VMSetError(vm, e->vm_errno, e->vm_errmsg);
      Tiller_ServerDestroy(s);
      return NULL;
   }
   return s;
}

char *Tiller_VMGetAsStringServerd(TillerVM *vm, const char *key)
{
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   if (vm->thread == NULL || IPC_HasVanished(vm->thread)) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return NULL;
   }
   TillerServer *s = ServerFor(vm);
   if (s == NULL) {
      return NULL;
   }
   char *value = NULL;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(MSG_GET, c.h, vm->config, key, &value);
      lost = c.Gone();
   }
   Tiller_ServerDestroy(s);
   if (lost) {
      free(value);
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return NULL;
   }
   if (value == NULL) {
      Tiller_VMSetError(vm, TILLER_E_BADPROP, NULL);
      return NULL;
   }
   return TillerExportString(value, &vm->e);
}

Bool Tiller_VMSetAsStringServerd(TillerVM *vm, const char *key, const char *value)
{
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   if (vm->thread == NULL || IPC_HasVanished(vm->thread)) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   TillerServer *s = ServerFor(vm);
   if (s == NULL) {
      return FALSE;
   }
   Bool ok = FALSE;
   if (Version(s) < 8) {
      Tiller_VMSetError(vm, TILLER_E_NOTSUPPORTED, NULL);
   } else {
      char *text = NULL;
      int32_t code = TILLER_E_UNSPECIFIED;
      bool lost;
      {
         PeerCall c(TillerServerGetThread(s));
         RYXfer_SendMsg(MSG_SET, c.h, vm->config, key, value, &text, &code);
         lost = c.Gone();
      }
      if (lost) {
         Tiller_VMSetError(vm, TILLER_E_DISCONNECT, "Disconnected from serverd");
      } else if (code != 0) {
         SetRefused(&vm->e, code, text);
      } else {
         ok = TRUE;
      }
      free(text);
   }
   Tiller_ServerDestroy(s);
   return ok;
}

/* "Resource." followed by key, or NULL with the handle's error set. */
static char *ResourceKey(TillerServer *s, const char *key)
{
   if (key == NULL) {
      SetError(s, TILLER_E_INVALIDARGS);
      return NULL;
   }
   char *full = Str_Asprintf(NULL, "Resource.%s", key);
   if (full == NULL) {
      SetError(s, TILLER_E_NOMEM);
   }
   return full;
}

char *Tiller_ServerGetResource(TillerServer *s, const char *key)
{
   SetError(s, TILLER_E_SUCCESS);
   char *full = ResourceKey(s, key);
   if (full == NULL) {
      return NULL;
   }
   char *value = Tiller_ServerGetAsString(s, full);
   free(full);
   return value;
}

Bool Tiller_ServerSetResource(TillerServer *s, const char *key, const char *value)
{
   SetError(s, TILLER_E_SUCCESS);
   char *full = ResourceKey(s, key);
   if (full == NULL) {
      return FALSE;
   }
   Bool ok = Tiller_ServerSetAsString(s, full, value);
   free(full);
   return ok;
}

/* Old daemons: each VM is asked itself, through a VM handle of its own. */
static Bool VMQueryByHandles(TillerServer *s, const char **vmList, int n, const char **queries,
                             int m, char ***results, int *count)
{
   size_t slots = (size_t)n * (size_t)m;
   char **values = (char **)tlr.callocFunction(slots > 0 ? slots : 1, sizeof *values);
   ASSERT_MEM_ALLOC(values);
   for (int i = 0; i < n; i++) {
      if (vmList[i] == NULL) {
         SetError(s, TILLER_E_INVALIDARGS, "Invalid virtual machine name");
         continue;
      }
      TillerVM *vm = Tiller_VMNew(s, vmList[i]);
      if (vm == NULL) {
         SetError(s, TILLER_E_NOMEM);
         FreeValues(values, slots);
         return FALSE;
      }
      Tiller_VMConnect(vm, FALSE);
      for (int j = 0; j < m; j++) {
         if (queries[j] == NULL) {
            SetError(s, TILLER_E_INVALIDARGS, "Invalid query.");
            break;
         }
         values[(size_t)i * m + j] = Tiller_VMGetAsString(vm, queries[j]);
      }
      Bool connected = Tiller_VMIsConnected(vm);
      if (connected) {
         Tiller_VMDisconnect(vm);
      }
      Tiller_VMDestroy(vm);
      if (!connected) {
         SetError(s, TILLER_E_NOTCONNECTED);
         FreeValues(values, slots);
         return FALSE;
      }
   }
   *results = values;
   *count = (int)slots;
   return TRUE;
}

Bool Tiller_ServerVMQuery(TillerServer *s, const char **vmList, int n, const char **queries,
                          int m, char ***results, int *count)
{
   if (!Begin(s, "Not connected to server")) {
      return FALSE;
   }
   if (results == NULL || count == NULL || n < 0 || m < 0 || (n > 0 && vmList == NULL) ||
       (m > 0 && queries == NULL)) {
      SetError(s, TILLER_E_INVALIDARGS);
      return FALSE;
   }
   *results = NULL;
   *count = 0;
   int64_t expected = (int64_t)n * m;
   if (expected > INT32_MAX) {
      SetError(s, TILLER_E_INVALIDARGS);   /* the count of values could not be handed out */
      return FALSE;
   }
   if (Version(s) < 6) {
      return VMQueryByHandles(s, vmList, n, queries, m, results, count);
   }
   char **values = NULL;
   int32_t got = 0;
   Bool ok = FALSE;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(MSG_VMQUERY, c.h, vmList, (int32_t)n, queries, (int32_t)m, &values, &got,
                     &ok);
      lost = c.Gone();
   }
   if (lost) {
      FreeStrings(values, got);
      SetError(s, TILLER_E_NOTCONNECTED);
      return FALSE;
   }
   if (!ok) {
      FreeStrings(values, got);
      SetError(s, TILLER_E_UNSPECIFIED);
      return FALSE;
   }
   /* A reply of another size cannot be read as n VMs by m keys. */
   if (got != expected) {
      FreeStrings(values, got);
      SetError(s, TILLER_E_PROTOCOL, "The query reply does not hold a value per VM and key");
      return FALSE;
   }
   *results = ExportArray(s, values, got);
   if (*results == NULL && got != 0) {
      return FALSE;
   }
   *count = got;
   return TRUE;
}

Bool Tiller_ServerSingleVMQuery(TillerServer *s, const char *config, const char *query,
                                char **result)
{
   SetError(s, TILLER_E_SUCCESS);
   if (result == NULL) {
      SetError(s, TILLER_E_INVALIDARGS);
      return FALSE;
   }
   char **values = NULL;
   int count = 0;
   if (!Tiller_ServerVMQuery(s, &config, 1, &query, 1, &values, &count)) {
      return FALSE;
   }
   *result = values[0];
   Tiller_Free(values);
   return TRUE;
}

Bool Tiller_ServerMultipleVMQuery(TillerServer *s, const char **vmList, int n,
                                  const char *query, char ***results)
{
   int count = 0;
   return Tiller_ServerVMQuery(s, vmList, n, &query, 1, results, &count);
}

namespace {

/* What daemons without the product request are. */
struct FixedProduct {
   int version;
   const char *product, *text, *build;
   int platform;
};

const FixedProduct kFixedProducts[] = {
   { 2, "Qarsen KTV Server", "1.0.0", "build-000", 1 },
   { 4, "Qarsen HBZ Server", "1.0.0", "build-000", 1 },
   { 6, "Qarsen KTV Server", "1.0.0", "build-000", 2 },
   { 8, "Qarsen HBZ Server", "1.5.0", "build-000", 1 },
};

}  // namespace

Bool TillerServerVersion(TillerServer *s, char **product, char **version, char **build,
                         int *platform)
{
   *product = *version = *build = NULL;
   *platform = 0;
   if (!Connected(s)) {
      SetError(s, TILLER_E_NOTCONNECTED, kNoServerd);
      return FALSE;
   }
   int v = Version(s);
   if (v <= 8) {
      for (const FixedProduct &f : kFixedProducts) {
         if (f.version == v) {
            *product = Util_SafeStrdup(f.product);
            *version = Util_SafeStrdup(f.text);
            *build = Util_SafeStrdup(f.build);
            *platform = f.platform;
            return TRUE;
         }
      }
      return FALSE;
   }
   int32_t plat = 0;
   bool lost;
   {
      PeerCall c(TillerServerGetThread(s));
      RYXfer_SendMsg(MSG_PRODUCTINFO, c.h, product, version, build, &plat);
      lost = c.Gone();
   }
   if (lost) {
      free(*product);
      free(*version);
      free(*build);
      *product = *version = *build = NULL;
      SetError(s, TILLER_E_NOTCONNECTED);
      return FALSE;
   }
   *platform = plat;
   return TRUE;
}

Bool Tiller_ServerGetProductInfo(TillerServer *s, int type, int *value)
{
   SetError(s, TILLER_E_SUCCESS);
   if (type < TILLER_INFO_PRODUCT || type > TILLER_INFO_REVISION || value == NULL) {
      SetError(s, TILLER_E_INVALIDARGS, "Invalid product information type");
      return FALSE;
   }
   char *product, *version, *build;
   int platform;
   if (!TillerServerVersion(s, &product, &version, &build, &platform)) {
      return FALSE;
   }
   /* The daemon may leave any text empty: it then reads as not recognised. */
   char empty[1] = "";
   TillerProdStringToEnum(type, product != NULL ? product : empty,
                          version != NULL ? version : empty, build != NULL ? build : empty,
                          platform, value);
   free(product);
   free(version);
   free(build);
   return TRUE;
}

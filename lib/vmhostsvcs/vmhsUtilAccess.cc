/*
 * Access, memory, tip, project and settings commands of the host, and the
 * watches that write the preference, hint and host settings files when a
 * client names a request in a state's "new".
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "err/err.h"
#include "impersonate/impersonate.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "obfuskey/obfuskey.h"
#include "string/str.h"
#include "tarnsecure/zirSecPolicy.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "tarnvmcfg/tarnvmcfgUtil.h"
#include "user/log.h"
#include "user/msg.h"
#include "uuid/uuid.h"
#include "vmhostsvcs/vmhsInt.h"
#include "vmhostsvcs/vmhsVMInt.h"

/* Largest memory a VM may be given, MB. */
#define VMHS_VM_MAX_MB 3600

/* The tip message buffer: the marker, "(tip.%d)" and no default text. */
#define VMHS_TIP_ID_SIZE 4096


/* Logs and reports a failure with the given text, or the Tarn text of ret. */
static void
VMHSUtilFail(TarnCtx *ctx, const char *opPath, TarnRet code, const char *text)
{
   if (text == NULL || text[0] == '\0') {
      text = Tarn_GetErrorText(code);
   }
   Log("Cmd %s failed: %s\n", opPath, text);
   VMHSCmd_SetError(ctx, opPath, code, "%s", text);
}


/* Ends the command: done, or failed with ret and text (NULL: the Tarn text). */
static void
VMHSUtilFinish(TarnCtx *ctx, const char *opPath, TarnRet ret, const char *text)
{
   if (ret < 0) {
      VMHSUtilFail(ctx, opPath, ret, text);
   } else {
      VMHSCmd_SetDone(ctx, opPath);
   }
}


/* Reads a required string input: -6 when absent or empty. */
static TarnRet
VMHSUtilGetRequired(TarnCtx *ctx, const char *path, char **value)
{
   *value = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, path, value);
   if (ret >= 0 && (*value == NULL || (*value)[0] == '\0')) {
      free(*value);
      *value = NULL;
      ret = TARN_E_INVALID_ARG;
   }
   return ret;
}


/* Checks an access operation's path and reads its required in/cfgPath. */
static TarnRet
VMHSAccessBegin(TarnCtx *ctx, const char *opPath, const char *op, char **cfgPath)
{
   ASSERT(Tarn_CheckPath(NULL, opPath,
                         (std::string("/host2/#/util/access/cmd/##/op/") + op + "/").c_str()));
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   return ret < 0 ? ret : VMHSUtilGetRequired(ctx, "in/cfgPath", cfgPath);
}


void
VMHSCbUtilAccessGetVmAccess(TarnCtx *ctx, const char *opPath)
{
   char *cfgPath = NULL;
   char *canon = NULL;
   TarnRet ret = VMHSAccessBegin(ctx, opPath, "getVmAccess", &cfgPath);
   if (ret >= 0) {
      ITarnSecPolicy *sp = Tarn_GetSecPolicy(Tarn_GetDb(ctx));
      canon = Util_GetCanonicalPath(cfgPath);
      if (canon == NULL) {
         ret = TARN_E_INVALID_ARG;
      } else {
         char *user = sp != NULL ? Zir_SPGetVMPrivateUser(sp, canon) : NULL;
         ret = Tarn_SetBool(ctx, "out/access/private", user != NULL);
         free(user);
      }
   }
   VMHSUtilFinish(ctx, opPath, ret, NULL);
   free(cfgPath);
   free(canon);
}


/* The canonical path of cfgPath as its owner sees it (newly allocated), or NULL. */
static char *
VMHSOwnersCanonicalPath(const char *cfgPath)
{
   Impersonate_Owner(cfgPath);
   char *canon = Util_GetCanonicalPath(cfgPath);
   Impersonate_Undo();
   return canon;
}


/* TRUE when the instance manages the VM whose configuration file is canon. */
static Bool
VMHSManagesCfg(VMHS *vmhs, const char *canon)
{
   std::lock_guard<std::recursive_mutex> lock(vmhs->vmLock);
   for (const auto &kv : vmhs->vms) {
      if (kv.second->cfgPath == NULL) {
         continue;
      }
      char *c = Util_GetCanonicalPath(kv.second->cfgPath);
      Bool same = c != NULL && strcmp(c, canon) == 0;
      free(c);
      if (same) {
         return TRUE;
      }
   }
   return FALSE;
}


/*
 * setVmAccess changes who may use a VM: only the requester, with the right
 * to configure that VM (or the host's privileged user), on a VM this
 * instance manages.
 */
void
VMHSCbUtilAccessSetVmAccess(TarnCtx *ctx, const char *opPath, void *data)
{
   VMHS *vmhs = static_cast<VMHS *>(data);
   char *cfgPath = NULL;
   char *user = NULL;
   char *canon = NULL;
   Bool priv = FALSE;
   const char *errText = NULL;
   TarnRet ret = VMHSAccessBegin(ctx, opPath, "setVmAccess", &cfgPath);
   if (ret >= 0) {
      ret = Tarn_GetBool(ctx, "in/access/private", &priv);
   }
   /* A command that names no requester is refused. */
   if (ret >= 0 && (ret = VMHSCmd_GetCmdUser(ctx, opPath, &user)) >= 0 && user == NULL) {
      ret = TARN_E_INVALID_ARG;
   }
   ITarnSecPolicy *sp = Tarn_GetSecPolicy(Tarn_GetDb(ctx));
   if (ret >= 0 && sp == NULL) {
      errText = "Failed to set the private user";
      ret = TARN_E_FAIL;
   }
   if (ret >= 0 && (canon = VMHSOwnersCanonicalPath(cfgPath)) == NULL) {
      errText = "Could not determine the canonical path";
      ret = TARN_E_FAIL;
   }
   if (ret >= 0 && (vmhs == NULL || !VMHSManagesCfg(vmhs, canon))) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0 && !Zir_SPIsPrivUser(sp, user, NULL) &&
       (Zir_SPGetVMRights(sp, user, canon) & ZIR_VM_RIGHT_CONFIGURE) == 0) {
      Log("VMHS: setVmAccess of %s by %s refused: no right to configure it\n", canon, user);
      ret = TARN_E_PERMISSION;
   }
   if (ret >= 0 && !Zir_SPSetVMPrivateUser(sp, canon, priv ? user : NULL)) {
      errText = "Failed to set the private user for specified vm";
      ret = TARN_E_FAIL;
   }
   VMHSUtilFinish(ctx, opPath, ret, errText);
   free(cfgPath);
   free(canon);
   free(user);
}


void
VMHSCbUtilAccessHasAdminPriv(TarnCtx *ctx, const char *opPath)
{
   ASSERT(Tarn_CheckPath(NULL, opPath, "/host2/#/util/access/cmd/##/op/hasAdminPriv/"));
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0) {
      ret = Tarn_SetBool(ctx, "out/admin", geteuid() == 0);
   }
   VMHSUtilFinish(ctx, opPath, ret, NULL);
}


int32_t
VMHSUtilVmMaxMb(int32_t hostMemForVms, int32_t minVmMemPct)
{
   if (minVmMemPct <= 0) {
      return VMHS_VM_MAX_MB;
   }
   /* 64 bits: M x 25 overflows 32 for large host memory sizes. */
   int64_t max = 4 * (((int64_t)hostMemForVms * 25) / minVmMemPct);
   return max > VMHS_VM_MAX_MB ? VMHS_VM_MAX_MB : (int32_t)max;
}


void
VMHSCbUtilMemoryGetVmMaxMb(TarnCtx *ctx, const char *opPath)
{
   int32_t mem = 0;
   int32_t pct = 0;
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0) {
      ret = Tarn_GetInt(ctx, "in/hostMemForVms", &mem);
   }
   if (ret >= 0) {
      ret = Tarn_GetInt(ctx, "in/minVmMemPct", &pct);
   }
   if (ret >= 0) {
      ret = Tarn_SetInt(ctx, "out/vmMaxMb", VMHSUtilVmMaxMb(mem, pct));
   }
   VMHSUtilFinish(ctx, opPath, ret, NULL);
}


/* The text of tip.<n> (newly allocated), or NULL when it has none. */
static char *
VMHSGetTip(int32_t n)
{
   char id[VMHS_TIP_ID_SIZE];
   Str_Sprintf(id, sizeof id, "%s(tip.%d)", MSG_MAGIC, n);
   char *text = Msg_GetString(id);
   if (text != NULL && text[0] == '\0') {
      free(text);
      text = NULL;
   }
   return text;
}


void
VMHSCbUtilTipGetNextTip(TarnCtx *ctx, const char *opPath)
{
   int32_t index = 0;
   char *text = NULL;
   TarnRet ret = Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0) {
      ret = Tarn_GetInt(ctx, "in/index", &index);
   }
   if (ret >= 0) {
      int32_t n = index == INT32_MAX ? 0 : index + 1;
      text = VMHSGetTip(n);
      if (text == NULL) {
         n = 0;
         text = VMHSGetTip(n);
      }
      if ((ret = Tarn_Set(ctx, "out/text", text != NULL ? text : "")) >= 0) {
         ret = Tarn_SetInt(ctx, "out/index", n);
      }
   }
   VMHSUtilFinish(ctx, opPath, ret, NULL);
   free(text);
}


/* A new random configuration-protection key as text (caller zeroes and frees), or NULL. */
static char *
VMHSCreateObfuscationKey(void)
{
   CryptoKey *key = NULL;
   if (!ObfusKey_GenerateKey(&key)) {
      return NULL;
   }
   char *text = NULL;
   size_t size = 0;
   CryptoError err = CryptoKey_Export(key, NULL, &text, &size);
   CryptoKey_Free(key);
   if (err != CRYPTO_ERROR_SUCCESS) {
      return NULL;
   }
   return text;
}


/*
 * Makes a new element of <state>req/#, points <state>new at it and returns
 * its absolute path with a trailing "/" in req (TARN_PATH_SIZE).
 */
static TarnRet
VMHSNewStateReq(TarnCtx *ctx, const std::string &state, char *req)
{
   char idx[TARN_PATH_SIZE];
   TarnRet ret = Tarn_NewArrayIndex(ctx, (state + "req/#").c_str(), idx);
   if (ret >= 0) {
      ret = Tarn_GetAbsPath(ctx, idx, req);
   }
   if (ret >= 0) {
      size_t len = strlen(req);
      if (len == 0 || req[len - 1] != '/') {
         if (len + 1 >= TARN_PATH_SIZE) {
            return TARN_E_INVALID_ARG;
         }
         req[len] = '/';
         req[len + 1] = '\0';
      }
      ret = Tarn_Set(ctx, (state + "new").c_str(), req);
   }
   return ret;
}


/*
 * The path of the file named by the input at key, beside projFile: 1 when
 * the input is absent or empty, -6 when the name is absolute or has a ".."
 * component (it must stay below the project's directory).
 */
static TarnRet
VMHSProjFile(TarnCtx *ctx, const char *projFile, const char *key, char **path)
{
   char *name = NULL;
   *path = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, key, &name);
   if (ret >= 0 && (name == NULL || name[0] == '\0')) {
      ret = TARN_S_FALSE;
   } else if (ret >= 0 && !VMHSProjNameOk(name, FALSE)) {
      ret = TARN_E_INVALID_ARG;
   } else if (ret >= 0) {
      *path = Util_DeriveFileName(projFile, name, NULL);
      ret = *path != NULL ? TARN_S_OK : TARN_E_NO_MEMORY;
   }
   free(name);
   return ret;
}


/*
 * What a createProj made, so that a failed one takes it away again: files
 * that did not exist before it wrote them, and the directories it made.
 */
struct VMHSProjMade {
   std::vector<std::string> files;
   std::vector<std::string> dirs;   /* outermost first */

   /* Call before writing path. */
   void Writing(const char *path)
   {
      int err = errno;   /* the command reports the errno of its own steps */
      if (path != NULL && access(path, F_OK) != 0) {
         files.push_back(path);
      }
      errno = err;
   }

   void Undo() const
   {
      for (const std::string &f : files) {
         (void)unlink(f.c_str());
      }
      for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) {
         (void)rmdir(d->c_str());
      }
   }
};


void
VMHSCbUtilProjCreateProj(TarnCtx *ctx, const char *opPath, void *data)
{
   static const char *const projExcludes[] = {
      "app/policyState/", "app/prefState/", "host/settingsState/", "mvm/#/policyState/", NULL,
   };
   VMHS *vmhs = static_cast<VMHS *>(data);
   std::string op = opPath;
   char *file = NULL;
   char *keyText = NULL;
   char *id = NULL;
   char *derived = NULL;
   const char *invalid = NULL;   /* a message key for the client */
   Bool createDir = FALSE;
   Bool createContents = FALSE;
   Bool createKey = FALSE;
   char req[TARN_PATH_SIZE];
   VMHSProjMade made;
   /* The files would be written with the service's rights, not the requester's. */
   TarnRet ret = vmhs != NULL && (vmhs->flags & VMHS_FLAG_SINGLE_USER) == 0
                    ? TARN_E_PERMISSION
                    : Tarn_SetCurrentPath(ctx, opPath);
   if (ret >= 0 && VMHSUtilGetRequired(ctx, "in/file", &file) < 0) {
      invalid = "createProj.invalidProjFile";
      ret = TARN_E_FAIL;
   }
   if (ret >= 0 && (ret = Tarn_GetBool(ctx, "in/createDir", &createDir)) >= 0 &&
       (ret = Tarn_GetBool(ctx, "in/createContentsDir", &createContents)) >= 0) {
      ret = Tarn_GetBool(ctx, "in/createObfuscationKey", &createKey);
   }
   errno = 0;
   if (ret >= 0 && createDir) {
      ret = VMHSUtilFileMkdirForFileEx(file, &made.dirs);
   }
   if (ret >= 0 && createContents) {
      char *contents = Util_DeriveFileName(file, "Project contents", NULL);
      ret = contents != NULL ? VMHSUtilFileMkdirParentsEx(contents, &made.dirs) : TARN_E_NO_MEMORY;
      free(contents);
   }
   if (ret >= 0 && createKey && (keyText = VMHSCreateObfuscationKey()) == NULL) {
      ret = TARN_E_FAIL;
   }
   if (ret >= 0 && (id = UUID_CreateRandom()) == NULL) {
      ret = TARN_E_NO_MEMORY;
   }
   if (ret >= 0 && (ret = Tarn_Set(ctx, "in/projVal/projid", id)) >= 0) {
      made.Writing(file);
      ret = TarnVmCfgUtil_WriteFile(ctx, (op + "in/projVal").c_str(), file, FALSE, NULL, NULL,
                                    TRUE, const_cast<const char **>(projExcludes));
   }

   if (ret >= 0 && (ret = VMHSProjFile(ctx, file, "in/projVal/app/policyFile", &derived)) == 1) {
      invalid = "createProj.invalidAppPolicy";
      ret = TARN_E_FAIL;
   }
   if (ret >= 0 && keyText != NULL) {
      ret = Tarn_Set(ctx, "in/projVal/app/policyState/val/uiExpose/keys/configProtectKey",
                     keyText);
   }
   if (ret >= 0 &&
       (ret = Tarn_Set(ctx, "in/projVal/app/policyState/val/uiExpose/support/projid", id)) >= 0) {
      made.Writing(derived);
      ret = TarnVmCfgUtil_WriteFile(ctx, (op + "in/projVal/app/policyState/val").c_str(),
                                    derived, FALSE, NULL, NULL, TRUE, NULL);
   }
   free(derived);
   derived = NULL;

   char *errMsg = NULL;
   if (ret >= 0 && (ret = VMHSProjFile(ctx, file, "in/projVal/app/prefFile", &derived)) == 1) {
      invalid = "createProj.invalidAppPrefs";
      ret = TARN_E_FAIL;
   }
   /*
    * "new" names the request; its values are written at the request itself.
    * The id goes in only where the preference tree declares it.
    */
   if (ret >= 0 && (ret = VMHSNewStateReq(ctx, op + "in/projVal/app/prefState/", req)) >= 0) {
      std::string projid = std::string(req) + "val/support/projid";
      if (Tarn_IsValidSchemaPath(ctx, projid.c_str()) == TARN_S_OK) {
         ret = Tarn_Set(ctx, projid.c_str(), id);
      }
   }
   if (ret >= 0 && derived != NULL) {
      made.Writing(derived);
      ret = TarnVmCfg_UpdateUserFileEx(ctx, (op + "in/projVal/app/prefState/val").c_str(), NULL,
                                       NULL, TARNVMCFG_FILE_PREF, derived, &errMsg);
   }
   free(derived);
   derived = NULL;

   if (ret >= 0 &&
       (ret = VMHSProjFile(ctx, file, "in/projVal/host/settingsFile", &derived)) == 1) {
      invalid = "createProj.invalidHostSettings";
      ret = TARN_E_FAIL;
   }
   if (ret >= 0 &&
       (ret = VMHSNewStateReq(ctx, op + "in/projVal/host/settingsState/", req)) >= 0 &&
       (ret = Tarn_Set(ctx, "in/projVal/host/settingsState/val/allVMMemoryLimit",
                       "useDefault")) >= 0) {
      made.Writing(derived);
      ret = TarnVmCfg_UpdateUserFileEx(ctx, (op + "in/projVal/host/settingsState/val").c_str(),
                                       NULL, NULL, TARNVMCFG_FILE_SETTINGS, derived, &errMsg);
   }
   free(derived);

   /* A refused input is the client's fault, whatever a step left in errno. */
   int err = ret == TARN_E_INVALID_ARG ? 0 : errno;
   if (invalid != NULL || ret < 0) {
      made.Undo();
   }
   if (invalid != NULL) {
      VMHSUtilFail(ctx, opPath, TARN_E_FAIL, invalid);
   } else if (ret < 0) {
      errno = err;
      VMHSUtilFail(ctx, opPath, ret, err != 0 ? Err_ErrString() : NULL);
   } else {
      VMHSCmd_SetDone(ctx, opPath);
   }
   free(errMsg);
   free(file);
   free(id);
   if (keyText != NULL) {
      Util_ZeroFree(keyText, strlen(keyText));
   }
}


void
VMHSCbSetHostSettings(TarnCtx *ctx, const char *opPath, void *data)
{
   VMHS *vmhs = static_cast<VMHS *>(data);
   char host[TARN_PATH_SIZE];
   char *errMsg = NULL;
   TarnRet ret = TarnUtil_GetPrefixPath(opPath, "/host2/#/", host);
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(ctx, opPath)) >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, "in")) >= 0 &&
       (ret = TarnVmCfg_UpdateUserFileCmd(ctx, host, vmhs->keyLocator, NULL,
                                          TARNVMCFG_FILE_SETTINGS, &errMsg)) >= 0) {
      std::string val = std::string(host) + "settingsState/val/";
      ret = TarnVmCfg_LoadUserFile(ctx, val.c_str(), vmhs->keyLocator, NULL,
                                   TARNVMCFG_FILE_SETTINGS, &errMsg);
   }
   VMHSUtilFinish(ctx, opPath, ret, errMsg);
   free(errMsg);
}


/*
 * The request a state's "new" names (first change, a write), checked to be
 * an element of that state's own "req/#" array below stateRoot: 1 and the
 * state ("<stateRoot>prefState/") and request path on success, else 0.
 * Anything else is ignored and "new" released, so the watch goes on.
 */
static Bool
VMHSStateRequest(VMHS *vmhs, TarnUpdate *updates, const char *stateRoot,
                 const char *const *states, std::string *state, std::string *req)
{
   if (updates == NULL || updates->action != TARN_ACTION_SET || updates->value == NULL ||
       updates->value[0] == '\0') {
      return FALSE;
   }
   char r[TARN_PATH_SIZE];
   char reqArray[TARN_PATH_SIZE];
   char owner[TARN_PATH_SIZE];
   char expected[TARN_PATH_SIZE];
   Bool ok = TarnUtil_GetAbsPath(updates->path, updates->value, r) >= 0 &&
             TarnUtil_GetAbsPath(r, "..", reqArray) >= 0 &&
             TarnUtil_GetAbsPath(r, "../..", owner) >= 0 &&
             TarnUtil_GetAbsPath(updates->path, "..", expected) >= 0 &&
             strcmp(owner, expected) == 0 &&
             std::string(reqArray) == std::string(owner) + "req/";
   Bool known = FALSE;
   for (size_t i = 0; ok && states[i] != NULL; i++) {
      known = known || std::string(owner) == std::string(stateRoot) + states[i];
   }
   if (!ok || !known || Tarn_IsSet(vmhs->ctx, r) != TARN_S_OK) {
      Log("VMHS: ignored request %s on %s\n", updates->value, updates->path);
      if (Tarn_Unset(vmhs->ctx, updates->path) < 0) {
         Log("VMHS: could not release %s\n", updates->path);
      }
      return FALSE;
   }
   *state = owner;
   *req = r;
   if (req->back() != '/') {
      *req += "/";
   }
   return TRUE;
}


void
VMHSCbUserStateNew(VMHS *vmhs, TarnUpdate *updates)
{
   static const char *const states[] = { "prefState/", "hintsState/", NULL };
   std::string state, req;
   if (!VMHSStateRequest(vmhs, updates, vmhs->userRoot, states, &state, &req)) {
      return;
   }
   std::string val = state + "val";
   char *errMsg = NULL;
   TarnRet ret;
   if (state == std::string(vmhs->userRoot) + "prefState/") {
      ret = TarnVmCfg_UpdateUserFileEx(vmhs->ctx, val.c_str(), vmhs->keyLocator, NULL,
                                       TARNVMCFG_FILE_PREF, NULL, &errMsg);
      if (ret >= 0) {
         free(errMsg);
         errMsg = NULL;
         ret = TarnVmCfg_LoadUserFileEx(vmhs->ctx, val.c_str(), vmhs->keyLocator, NULL,
                                        TARNVMCFG_FILE_PREF, NULL, &errMsg);
      }
   } else {
      ret = TarnVmCfg_UpdateUserFile(vmhs->ctx, val.c_str(), NULL, NULL, TARNVMCFG_FILE_HINTS,
                                     &errMsg);
      if (ret >= 0) {
         free(errMsg);
         errMsg = NULL;
         ret = TarnVmCfg_LoadUserFile(vmhs->ctx, val.c_str(), NULL, NULL, TARNVMCFG_FILE_HINTS,
                                      &errMsg);
      }
   }
   VMHSCompleteStateReq(vmhs->ctx, req.c_str(), ret,
                        errMsg != NULL ? errMsg : Tarn_GetErrorText(ret));
   free(errMsg);
}


void
VMHSCbHostSettingsNew(VMHS *vmhs, TarnUpdate *updates)
{
   static const char *const states[] = { "settingsState/", NULL };
   std::string state, req;
   if (!VMHSStateRequest(vmhs, updates, vmhs->rootPath, states, &state, &req)) {
      return;
   }
   char *errMsg = NULL;
   TarnRet ret = TarnVmCfg_UpdateSettingsFile(vmhs->ctx, vmhs->rootPath, vmhs->keyLocator, NULL,
                                              &errMsg);
   if (ret >= 0) {
      free(errMsg);
      errMsg = NULL;
      ret = TarnVmCfg_LoadSettingsFile(vmhs->ctx, vmhs->rootPath, vmhs->keyLocator, NULL,
                                       &errMsg);
   }
   VMHSCompleteStateReq(vmhs->ctx, req.c_str(), ret,
                        errMsg != NULL ? errMsg : Tarn_GetErrorText(ret));
   free(errMsg);
}

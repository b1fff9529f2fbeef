/*
 * Managed projects: a project file and the files it names beside it
 * (application preferences and policy, host settings, one policy per
 * managed VM), loaded into the project's node "/proj/#<hash>/", written
 * back when a client names a request in one of the four states' "new",
 * and the project's commands addMVM and createRecoveryKey.
 *
 * Every file name the project holds is relative to the project file and
 * stays below its directory: absolute names and ".." components are
 * refused, so a project file or a client cannot make the provider read or
 * write elsewhere.  The directory-service account and the per-VM states
 * live only in the tree, never in the project file.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "cryptoFile/cryptoFile.h"
#include "err/err.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "tarnvmcfg/tarnvmcfgUtil.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsVMInt.h"

#define VMHSPROJ_CLONE_FLAGS (TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH)
/* Request watches: the changes themselves, held while callbacks are suppressed. */
#define VMHSPROJ_WATCH_FLAGS (TARN_CB_UPDATES | TARN_CB_SUPPRESSIBLE)
#define VMHSPROJ_INVALID_POLICY "@&!*@*@(msg.vmhsproj.invalidPolicyFile)Invalid policy file"
#define VMHSPROJ_INVALID_PREF_FILE \
   "@&!*@*@(msg.vmhsproj.invalidPrefFile)Invalid preferences file"

namespace {

/* What the project file never holds (relative to projState/val). */
const char *kProjExcludes[] = {
   "app/policyState/", "app/prefState/", "host/settingsState/", "mvm/#/policyState/",
   "activeDirectory/username/", "activeDirectory/password/", "mvm/#/ldapDirty/", NULL,
};


/* A heap string freed (and zeroed when secret) on every exit. */
struct Str {
   char *s = NULL;
   bool secret = false;
   Str() = default;
   explicit Str(bool isSecret) : secret(isSecret) {}
   Str(const Str &) = delete;
   Str &operator=(const Str &) = delete;
   ~Str() { Reset(NULL); }
   // Takes ownership of v, which must come from the malloc family or be NULL. The old string is
   // released first, and Reset(NULL) leaves s NULL, so a second Reset or the destructor finds
   // nothing to free. The secret flag stays set, so a later string in the same object is also
   // cleared.
   void Reset(char *v)
   {
      if (s != NULL && secret) {
         memset(s, 0, strlen(s));
      }
      free(s);
      s = v;
   }
   // A missing value and an empty one count as the same here; a caller that must tell them apart
   // tests s itself, as VMHSProjAddOneMVM does for dirName.
   bool Empty() const { return s == NULL || s[0] == '\0'; }
};

// On success out owns the string, and on failure it is left NULL, so whatever out held before is
// gone either way. Success does not promise a value: callers still test Empty() or s before using
// it.
TarnRet
GetStr(TarnCtx *ctx, const std::string &path, Str *out)
{
   char *v = NULL;
   TarnRet ret = Tarn_AllocGet(ctx, NULL, path.c_str(), &v);
   out->Reset(ret >= 0 ? v : NULL);
   if (ret < 0) {
      free(v);
   }
   return ret;
}

/* The state's value subtree of a request entry (".../req/#N/" -> ".../val"). */
std::string
StateVal(const char *req)
{
   char abs[TARN_PATH_SIZE];
   return TarnUtil_GetAbsPath(req, "../../val", abs) >= 0 ? abs : "";
}

/* Sets path to text, or writes it without a value when text is NULL. */
TarnRet
SetModTime(TarnCtx *ctx, const std::string &path, const char *file)
{
   char *t = File_GetModTimeString(file);
   TarnRet ret = Tarn_Set(ctx, path.c_str(), t);
   free(t);
   return ret;
}

}  // namespace


// With oneComponent the name must be a single directory entry, so any slash, "." and ".." are
// refused. Otherwise the name is walked component by component and only a component that is
// exactly ".." is refused: "a/../b" fails, while "a..b", "..." and "./a" pass. NULL, empty and
// absolute names fail in both modes.
Bool
VMHSProjNameOk(const char *name, Bool oneComponent)
{
   if (name == NULL || name[0] == '\0' || name[0] == '/') {
      return FALSE;
   }
   std::string n = name;
   if (oneComponent) {
      return n.find('/') == std::string::npos && n != "." && n != "..";
   }
   size_t pos = 0;
   // The bound includes n.size() so that the empty component after a trailing slash is visited
   // too. For "a/" the second round starts at 2, finds nothing, and pos becomes 3, which ends the
   // loop.
   while (pos <= n.size()) {
      size_t slash = n.find('/', pos);
      size_t end = slash == std::string::npos ? n.size() : slash;
      // The length test keeps a shorter component from being taken for a match; only the two
      // characters ".." themselves count.
      if (n.compare(pos, end - pos, "..") == 0 && end - pos == 2) {
         return FALSE;
      }
      pos = end + 1;
   }
   return TRUE;
}


// The check comes before any path is built, so a refused name gives TARN_E_INVALID_ARG and leaves
// *path as it was. Callers rely on that code to choose their "invalid file" message; a failed
// derivation gives TARN_E_FAIL instead.
TarnRet
VMHSProjDeriveName(const char *cfgPath, const char *name, Bool oneComponent, std::string *path)
{
   if (!VMHSProjNameOk(name, oneComponent)) {
      return TARN_E_INVALID_ARG;
   }
   char *p = Util_DeriveFileName(cfgPath, name, NULL);
   if (p == NULL) {
      return TARN_E_FAIL;
   }
   *path = p;
   free(p);
   return TARN_S_OK;
}


// Each update's value names a request entry, resolved against the path that changed. The handler
// fn runs with the request as current path, may open a transaction on ctx and leaves it open: this
// function commits it together with the request's status, or rolls it back. A handler may also set
// *text to a heap message, which is freed here.
void
VMHSProjServeRequests(VMHSManagedProj *proj, TarnUpdate *updates, VMHSProjReqFn fn,
                      const char *what)
{
   if (proj == NULL || updates == NULL) {
      Log("%s: no entry or no changes\n", what);
      return;
   }
   /* One delivery may carry several requests: each gets its own status. */
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      // Writes that clear "new" carry no request, and neither do actions other than a set, so they
      // are passed over without a status.
      if (u->action != TARN_ACTION_SET || u->value == NULL || u->value[0] == '\0') {
         continue;
      }
      char abs[TARN_PATH_SIZE];
      if (TarnUtil_GetAbsPath(u->path, u->value, abs) < 0) {
         Log("%s: no request at %s\n", what, u->value);
         continue;
      }
      std::string req = abs;
      // Handlers append relative names such as "val" straight to this string, so it has to end in
      // a slash.
      if (req.back() != '/') {
         req += '/';
      }
      TarnCtx *ctx = NULL;
      char *text = NULL;
      // A fresh clone per request keeps the handler's transaction and current path away from
      // proj->ctx and from the next request in the same delivery.
      TarnRet ret = Tarn_CloneCtx(proj->ctx, VMHSPROJ_CLONE_FLAGS, &ctx);
      if (ret >= 0 && (ret = Tarn_SetCurrentPath(ctx, req.c_str())) >= 0) {
         ret = fn(proj, ctx, req.c_str(), &text);
      }
      /* The tree changes only with a successful request's status. */
      if (ctx != NULL && ret < 0 && Tarn_InTransaction(ctx) == TARN_S_OK) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      if (ret < 0) {
         Log("%s %s failed: %s\n", what, req.c_str(),
             text != NULL ? text : Tarn_GetErrorText(ret));
      }
      // If no clone could be made, the project's own context still reports the failure, so the
      // client is not left waiting.
      TarnCtx *use = ctx != NULL ? ctx : proj->ctx;
      VMHSCompleteStateReq(use, req.c_str(), ret, text);
      // After a success the handler's transaction is still open here, so its changes and the
      // status become visible in one commit. After a failure it has already been ended above, and
      // the status was written on its own.
      if (ctx != NULL && Tarn_InTransaction(ctx) == TARN_S_OK) {
         TarnRet end = Tarn_EndTransaction(ctx, TRUE);
         if (end < 0) {
            Log("%s %s failed: %s\n", what, req.c_str(), Tarn_GetErrorText(end));
         }
      }
      free(text);
      if (ctx != NULL) {
         Tarn_FreeCtx(ctx);
      }
   }
}


/* The project file's name of key (below the current path) as a path beside it. */
static TarnRet
VMHSProjFileOf(VMHSManagedProj *proj, TarnCtx *ctx, const char *key, Bool pref,
               std::string *path, char **text)
{
   Str name;
   TarnRet ret = GetStr(ctx, key, &name);
   if (ret >= 0 && name.Empty()) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0) {
      ret = VMHSProjDeriveName(proj->cfgPath, name.s, FALSE, path);
   }
   if (ret == TARN_E_INVALID_ARG) {
      *text = pref ? Msg_Format(VMHSPROJ_INVALID_PREF_FILE) : Msg_Format(VMHSPROJ_INVALID_POLICY);
   }
   return ret;
}


/* "projState/new": the project's own values written to the project file. */
static TarnRet
VMHSPROJProjectRequest(VMHSManagedProj *proj, TarnCtx *ctx, const char *req, char **)
{
   // The request's values go to the file first and the state's val is then loaded from that file,
   // so the tree shows what the file really holds. The file is written before the transaction
   // begins, because a rollback undoes only tree changes: a failure after the write leaves the new
   // file in place.
   std::string p = proj->tarnPath;
   std::string r = req;
   Str user, password(true);
   TarnRet ret;
   // The account is fetched up front because kProjExcludes keeps it out of the file. Reading the
   // file back therefore cannot supply it, and it is copied from the request into the state by
   // hand further down.
   if ((ret = GetStr(ctx, r + "val/activeDirectory/username", &user)) < 0 ||
       (ret = GetStr(ctx, r + "val/activeDirectory/password", &password)) < 0 ||
       (ret = TarnVmCfgUtil_WriteFile(ctx, (r + "val").c_str(), proj->cfgPath, FALSE, NULL,
                                      NULL, FALSE, kProjExcludes)) < 0 ||
       (ret = Tarn_BeginTransaction(ctx)) < 0 ||
       (ret = TarnVmCfgUtil_ReadFile(ctx, StateVal(req).c_str(), proj->cfgPath, NULL, NULL,
                                     FALSE)) < 0 ||
       (ret = SetModTime(ctx, p + "lastModified", proj->cfgPath)) < 0 ||
       (ret = Tarn_Set(ctx, (p + "projState/val/activeDirectory/username").c_str(), user.s)) < 0 ||
       (ret = Tarn_Set(ctx, (p + "projState/val/activeDirectory/password").c_str(),
                       password.s)) < 0) {
      return ret;
   }
   std::vector<std::string> mvms;
   if ((ret = VMHSArrayElements(ctx, r + "val/mvm/#", &mvms)) < 0) {
      return ret;
   }
   // ldapDirty is excluded from the file as well, so each managed VM's flag is carried over from
   // the request separately.
   for (const std::string &e : mvms) {
      Bool dirty = FALSE;
      // Cuts the element key off the end of the path, starting the search before the trailing
      // slash. From ".../val/mvm/#7/" it takes "#7/", which gives "projState/val/mvm/#7/ldapDirty"
      // below the project's node.
      std::string key = e.substr(e.rfind('#', e.size() - 2));
      if ((ret = Tarn_GetBool(ctx, (e + "ldapDirty").c_str(), &dirty)) < 0 ||
          (ret = Tarn_SetBool(ctx, (p + "projState/val/mvm/" + key + "ldapDirty").c_str(),
                              dirty)) < 0) {
         return ret;
      }
   }
   return TARN_S_OK;
}


/* A managed VM's "policyState/new": its policy file's time; the file is not written. */
static TarnRet
VMHSPROJVmPolicyRequest(VMHSManagedProj *proj, TarnCtx *ctx, const char *, char **text)
{
   std::string path;
   // The current path is the request, ".../mvm/#/policyState/req/#N/", so three steps up lead to
   // the managed VM's own node, where policyFile and ldapDirty live.
   TarnRet ret = VMHSProjFileOf(proj, ctx, "../../../policyFile", FALSE, &path, text);
   // ldapDirty is cleared in the same transaction as the new time, so observers see both change
   // together or neither.
   if (ret >= 0 && (ret = Tarn_BeginTransaction(ctx)) >= 0 &&
       (ret = Tarn_SetBool(ctx, "../../../ldapDirty", FALSE)) >= 0) {
      ret = SetModTime(ctx, std::string(proj->tarnPath) + "lastModified", path.c_str());
   }
   return ret;
}


/* "app/policyState/new": the application policy file rewritten and read back. */
static TarnRet
VMHSPROJAppPolicyRequest(VMHSManagedProj *proj, TarnCtx *ctx, const char *req, char **text)
{
   std::string r = req;
   std::string path;
   TarnRet ret = VMHSProjFileOf(proj, ctx, "../../../policyFile", FALSE, &path, text);
   if (ret < 0) {
      return ret;
   }
   // The write is done outside the transaction and its failure returns before one is opened, so
   // the tree keeps its old policy when the file could not be written.
   ret = TarnVmCfgUtil_WriteFile(ctx, (r + "val").c_str(), path.c_str(), TRUE, NULL, NULL, TRUE,
                                 NULL);
   if (ret < 0) {
      *text = Msg_Format("@&!*@*@(msg.vmhsproj.policyWriteFailed)Could not write policy file");
      return ret;
   }
   // Loads the file just written into the state's val, so what clients read afterwards is the
   // file's content and not the request's copy. The transaction is left open for
   // VMHSProjServeRequests to commit or roll back.
   if ((ret = Tarn_BeginTransaction(ctx)) >= 0 &&
       (ret = TarnVmCfgUtil_ReadFile(ctx, StateVal(req).c_str(), path.c_str(), NULL, NULL,
                                     FALSE)) >= 0) {
      ret = SetModTime(ctx, std::string(proj->tarnPath) + "lastModified", path.c_str());
   }
   return ret;
}


/* "app/prefState/new": the application preferences file written and read back. */
static TarnRet
VMHSPROJPrefsRequest(VMHSManagedProj *proj, TarnCtx *ctx, const char *, char **text)
{
   std::string path;
   TarnRet ret = VMHSProjFileOf(proj, ctx, "../../../prefFile", TRUE, &path, text);
   if (ret < 0) {
      return ret;
   }
   std::string p = proj->tarnPath;
   std::string val = p + "projState/val/app/prefState/val";
   // The file is updated from the state's val, the same subtree it is loaded into afterwards; the
   // request entry itself supplies no values here.
   ret = TarnVmCfg_UpdateUserFileEx(ctx, val.c_str(), NULL, NULL, TARNVMCFG_FILE_PREF,
                                    path.c_str(), text);
   if (ret >= 0) {
      // The update may have left a message even though it succeeded. It is released and cleared so
      // that the load below starts with an empty *text, and so that the old message is neither
      // leaked nor reported for a later error.
      free(*text);
      *text = NULL;
      if ((ret = Tarn_BeginTransaction(ctx)) >= 0 &&
          (ret = TarnVmCfg_LoadUserFileEx(ctx, val.c_str(), NULL, NULL, TARNVMCFG_FILE_PREF,
                                          path.c_str(), text)) >= 0) {
         ret = SetModTime(ctx, p + "lastModified", proj->cfgPath);
      }
   }
   return ret;
}


/* The watch callback serving one kind of request. */
template <VMHSProjReqFn Fn>
static void
VMHSProjRequestCb(VMHSManagedProj *proj, TarnUpdate *updates)
{
   VMHSProjServeRequests(proj, updates, Fn, "VMHSPROJ request");
}


/* Ends a project command: done, or failed with the message (or the code's Tarn text). */
static void
VMHSProjCmdFinish(TarnCtx *ctx, const char *opPath, TarnRet ret, const char *text)
{
   if (ret >= 0) {
      VMHSCmd_SetDone(ctx, opPath);
      return;
   }
   // Callers may pass NULL when they have no message of their own, so every failed command still
   // ends with some text.
   if (text == NULL || text[0] == '\0') {
      text = Tarn_GetErrorText(ret);
   }
   Log("Cmd %s failed: %s\n", opPath, text);
   VMHSCmd_SetError(ctx, opPath, ret, "%s", text);
}


/*
 * The directory for an added managed VM beside the project file: dirName,
 * else "dirName 2" ... "dirName 98" as the first that does not exist, else
 * "dirName 99" unchecked.
 */
static TarnRet
VMHSProjChooseDir(const char *cfgPath, const char *dirName, std::string *name, std::string *path)
{
   *name = dirName;
   TarnRet ret = VMHSProjDeriveName(cfgPath, name->c_str(), TRUE, path);
   // Both name and path are replaced on each round, so they always describe the same candidate.
   // With "vm" and "vm 2" present, the loop sets "vm 3", finds it free and stops. A refused name
   // ends the loop through ret.
   for (int n = 2; ret >= 0 && File_Exists(path->c_str()) && n <= 99; n++) {
      *name = std::string(dirName) + " " + std::to_string(n);
      ret = VMHSProjDeriveName(cfgPath, name->c_str(), TRUE, path);
   }
   return ret;
}


/* One element of addMVM's "in/mvm/#" (e, absolute) added below projState (pctx). */
static TarnRet
VMHSProjAddOneMVM(VMHSManagedProj *proj, TarnCtx *ctx, TarnCtx *pctx, const std::string &e,
                  char **text)
{
   Str dirName, policy;
   TarnRet ret = GetStr(ctx, e + "dirName", &dirName);
   // An absent dirName gets its own message. One that is present but empty passes here and is
   // refused by the name check in VMHSProjChooseDir.
   if (ret >= 0 && dirName.s == NULL) {
      *text = Msg_Format("@&!*@*@(msg.vmhsproj.noMVMDir)No directory specified for added MVM");
      return TARN_E_INVALID_ARG;
   }
   std::string dir, dirPath;
   // The directory is made before the policy name is looked at, so an element refused further down
   // leaves its new directory behind.
   if (ret < 0 || (ret = VMHSProjChooseDir(proj->cfgPath, dirName.s, &dir, &dirPath)) < 0 ||
       (ret = VMHSUtilFileMkdirParents(dirPath.c_str())) < 0 ||
       (ret = GetStr(ctx, e + "val/policyFile", &policy)) < 0) {
      return ret;
   }
   /* Without a name of its own the policy would be written onto the directory. */
   if (policy.Empty()) {
      *text = Msg_Format(VMHSPROJ_INVALID_POLICY);
      return TARN_E_INVALID_ARG;
   }
   // The stored name is relative to the project file and so must include the chosen directory:
   // dirName "vm" with "vm" already taken and policyFile "p.rypl" gives "vm 2/p.rypl". Checking
   // the joined name also catches ".." inside the client's part.
   std::string policyFile = dir + "/" + policy.s;
   std::string policyPath, element;
   if ((ret = VMHSProjDeriveName(proj->cfgPath, policyFile.c_str(), FALSE, &policyPath)) < 0) {
      *text = Msg_Format(VMHSPROJ_INVALID_POLICY);
      return ret;
   }
   // The rewritten name is put into the command's input before the copy, so the new element below
   // projState receives the joined name together with the rest of "val/".
   if ((ret = Tarn_Set(ctx, (e + "val/policyFile").c_str(), policyFile.c_str())) < 0 ||
       (ret = VMHSNewElement(pctx, std::string(proj->tarnPath) + "projState/val/mvm/#",
                             &element)) < 0 ||
       (ret = TarnUtil_CopyTree(ctx, pctx, (e + "val/").c_str(), element.c_str())) < 0) {
      return ret;
   }
   // The policy's content is written to its own file because kProjExcludes leaves
   // "mvm/#/policyState/" out of the project file, which keeps just the policy's name.
   return TarnVmCfgUtil_WriteFile(ctx, (e + "val/policyState/val").c_str(), policyPath.c_str(),
                                  FALSE, NULL, NULL, FALSE, NULL);
}


// Two contexts are in play: ctx reads the command's input and reports its result, while pctx, a
// clone placed at projState, changes the project. Elements are handled in order and the first
// failure stops the loop, in which case the project file is not rewritten.
void
VMHSPROJAddMVMCmd(TarnCtx *ctx, const char *opPath, void *data)
{
   VMHSManagedProj *proj = static_cast<VMHSManagedProj *>(data);
   ASSERT(proj != NULL);
   std::string val = std::string(proj->tarnPath) + "projState/val";
   char *text = NULL;
   TarnCtx *pctx = NULL;
   std::vector<std::string> elements;
   TarnRet ret = Tarn_CloneCtx(ctx, VMHSPROJ_CLONE_FLAGS, &pctx);
   if (ret >= 0 &&
       (ret = Tarn_SetCurrentPath(pctx, (std::string(proj->tarnPath) + "projState").c_str())) >= 0) {
      ret = VMHSArrayElements(ctx, std::string(opPath) + "in/mvm/#", &elements);
   }
   for (size_t i = 0; ret >= 0 && i < elements.size(); i++) {
      ret = VMHSProjAddOneMVM(proj, ctx, pctx, elements[i], &text);
   }
   // One write after the loop covers all added elements; reading the file back then brings the
   // state's val in line with it.
   if (ret >= 0 &&
       (ret = TarnVmCfgUtil_WriteFile(pctx, val.c_str(), proj->cfgPath, FALSE, NULL, NULL, FALSE,
                                      kProjExcludes)) >= 0) {
      ret = TarnVmCfgUtil_ReadFile(pctx, val.c_str(), proj->cfgPath, NULL, NULL, FALSE);
   }
   VMHSProjCmdFinish(ctx, opPath, ret, text);
   free(text);
   if (pctx != NULL) {
      Tarn_FreeCtx(pctx);
   }
}


/* The last system error's text, or the code's Tarn text when there is none. */
static const char *
VMHSProjSysText(int err, TarnRet code)
{
   // errno is put back before asking for the text, since Err_ErrString takes no argument and works
   // from the last error.
   if (err == 0) {
      return Tarn_GetErrorText(code);
   }
   errno = err;
   return Err_ErrString();
}


/*
 * Makes the key pair; *text a static or Err text.  The private file is
 * protected by the password; it is the only place the password goes.
 */
static TarnRet
VMHSProjMakeKeyPair(const char *password, const std::string &privPath,
                    const std::string &pubPath, const char **text)
{
   const CryptoCipher *cipher = NULL;
   CryptoKey *priv = NULL;
   CryptoKey *pub = NULL;
   TarnRet ret = TARN_E_FAIL;
   // Cleared so that a failure in the crypto calls that sets no system error is reported by its
   // Tarn code, not by a stale errno from earlier work.
   errno = 0;
   if (CryptoCipher_FromString("RSA-2048", &cipher) == CRYPTO_ERROR_SUCCESS &&
       CryptoKey_Generate(cipher, &priv) == CRYPTO_ERROR_SUCCESS &&
       CryptoKey_GetPublicKey(priv, &pub) == CRYPTO_ERROR_SUCCESS &&
       CryptoFile_ExportKey(priv, password, privPath.c_str()) == CRYPTO_ERROR_SUCCESS) {
      // The private file is written first. If the public one then fails, the private file is
      // removed, so a failed command does not leave half a pair behind.
      if (CryptoFile_ExportKey(pub, NULL, pubPath.c_str()) == CRYPTO_ERROR_SUCCESS) {
         ret = TARN_S_OK;
      } else {
         // Removing the file may change errno, so the value that explains the failed export is
         // saved across the call.
         int err = errno;
         File_Unlink(privPath.c_str());
         errno = err;
      }
   }
   // The text is fetched before the keys are freed, as freeing them could overwrite errno.
   if (ret < 0) {
      *text = VMHSProjSysText(errno, ret);
   }
   CryptoKey_Free(pub);
   CryptoKey_Free(priv);
   return ret;
}


void
VMHSPROJCreateRecoveryKeyCmd(TarnCtx *ctx, const char *opPath, void *data)
{
   VMHSManagedProj *proj = static_cast<VMHSManagedProj *>(data);
   ASSERT(proj != NULL);
   std::string op = opPath;
   Str keyName, keyDir, password(true);
   char *msg = NULL;
   const char *text = NULL;
   TarnRet ret;
   /* The files would be written with the provider's rights, not the requester's. */
   if ((proj->owner->flags & VMHS_FLAG_SINGLE_USER) == 0) {
      ret = TARN_E_PERMISSION;
   } else if ((ret = GetStr(ctx, op + "in/keyName", &keyName)) >= 0 &&
              (ret = GetStr(ctx, op + "in/keyDir", &keyDir)) >= 0 &&
              (ret = GetStr(ctx, op + "in/password", &password)) >= 0 &&
              (keyName.Empty() || keyDir.Empty() || password.Empty())) {
      msg = Msg_Format("@&!*@*@(msg.vmhsproj.errRecoveryKeyArgs)Invalid arguments to create "
                       "recovery key.");
      ret = TARN_E_INVALID_ARG;
   }
   // The name is appended to keyDir with no separator, so keyDir has to bring its own trailing
   // slash: "/k/" and "proj" give "/k/proj.priv".
   std::string privPath = std::string(keyDir.s != NULL ? keyDir.s : "") +
                          (keyName.s != NULL ? keyName.s : "") + ".priv";
   // Drops the five characters of ".priv" and adds ".pub". The suffix is always present, even when
   // both arguments are missing, so the subtraction cannot go below zero.
   std::string pubPath = privPath.substr(0, privPath.size() - 5) + ".pub";
   if (ret >= 0) {
      ret = VMHSProjMakeKeyPair(password.s, privPath, pubPath, &text);
   }
   // The password is not needed once the key pair has been made, so it is wiped now and not at the
   // end of the function.
   password.Reset(NULL);
   /* The password leaves the tree in the commit that ends the command. */
   Bool began = Tarn_BeginTransaction(ctx) >= 0;
   // Done on every outcome, including refused arguments and a failed key. A password that was
   // never set is no error, and another failure is logged without changing the command's result.
   TarnRet unset = Tarn_Unset(ctx, (op + "in/password").c_str());
   if (unset < 0 && unset != TARN_E_NOT_FOUND) {
      Log("Cmd %s: could not clear the password: %s\n", opPath, Tarn_GetErrorText(unset));
   }
   // If the public key's path cannot be published the command fails, so both files are removed
   // again. text is reset so that the error is described by the code of this failure.
   if (ret >= 0 && (ret = Tarn_Set(ctx, (op + "out/publicKey").c_str(), pubPath.c_str())) < 0) {
      File_Unlink(privPath.c_str());
      File_Unlink(pubPath.c_str());
      text = NULL;
   }
   VMHSProjCmdFinish(ctx, opPath, ret, msg != NULL ? msg : text);
   if (began) {
      TarnRet end = Tarn_EndTransaction(ctx, TRUE);
      if (end < 0) {
         Log("Cmd %s failed: %s\n", opPath, Tarn_GetErrorText(end));
      }
   }
   free(msg);
}


// Installs the watches that lead to VMHSProjServeRequests and the two commands. The commands keep
// proj as their data pointer, so proj must outlive proj->cmds; VMHSProj_Free keeps to this by
// freeing cmds before proj itself.
TarnRet
VMHSPROJCb_RegisterCallbacks(VMHSManagedProj *proj)
{
   static const struct {
      const char *path;
      VMHSProjCbFn fn;
   } watches[] = {
      { "projState/new", VMHSProjRequestCb<VMHSPROJProjectRequest> },
      { "projState/val/mvm/#/policyState/new", VMHSProjRequestCb<VMHSPROJVmPolicyRequest> },
      { "projState/val/app/policyState/new", VMHSProjRequestCb<VMHSPROJAppPolicyRequest> },
      { "projState/val/app/prefState/new", VMHSProjRequestCb<VMHSPROJPrefsRequest> },
   };
   std::string p = proj->tarnPath;
   // Outside single-user mode the provider serves several users, so both commands are registered
   // as needing the requester's identity.
   Bool needsIdentity = (proj->owner->flags & VMHS_FLAG_SINGLE_USER) == 0;
   TarnRet ret = Tarn_SetCurrentPath(proj->ctx, p.c_str());
   for (size_t i = 0; ret >= 0 && i < ARRAYSIZE(watches); i++) {
      ret = Tarn_RegisterCallback(proj->ctx, (p + watches[i].path).c_str(), VMHSPROJ_WATCH_FLAGS,
                                  reinterpret_cast<void *>(watches[i].fn));
   }
   // The path is set in two steps: first the project's node, then the relative command pattern
   // below it.
   if (ret >= 0 && (ret = VMHSCmd_SetCurrentPath(proj->cmds, p.c_str())) >= 0 &&
       (ret = VMHSCmd_SetCurrentPath(proj->cmds, "cmd/##/op")) >= 0 &&
       (ret = VMHSCmd_RegisterDataCb(proj->cmds, "addMVM", VMHSPROJAddMVMCmd, needsIdentity,
                                     proj)) >= 0) {
      ret = VMHSCmd_RegisterDataCb(proj->cmds, "createRecoveryKey", VMHSPROJCreateRecoveryKeyCmd,
                                   needsIdentity, proj);
   }
   if (ret < 0) {
      Log("VMHSPROJCb_RegisterCallbacks failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}


/* A name of the project file (key below the current path) or its default when unset. */
static TarnRet
VMHSProjNameOrDefault(TarnCtx *ctx, const char *key, const char *def, const char *cfgPath,
                      std::string *path)
{
   // Callers reuse one string for several files, so it is emptied first. An empty path after
   // success means the default name was just stored and there is no file to load yet; without the
   // clear, the previous file's path would be loaded into the wrong subtree.
   path->clear();
   Str name;
   TarnRet ret = GetStr(ctx, key, &name);
   if (ret >= 0 && name.Empty()) {
      return Tarn_Set(ctx, key, def);
   }
   return ret < 0 ? ret : VMHSProjDeriveName(cfgPath, name.s, FALSE, path);
}


/*
 * The host settings file, or a new one with the default memory limit.  A
 * file that cannot be loaded or written is logged; the project goes on
 * without it.
 */
static TarnRet
VMHSProjLoadSettings(TarnCtx *ctx, const std::string &path)
{
   char *msg = NULL;
   TarnRet ret;
   const char *what;
   if (File_Exists(path.c_str())) {
      what = "load";
      ret = TarnVmCfg_LoadUserFileEx(ctx, "host/settingsState/val", NULL, NULL,
                                     TARNVMCFG_FILE_SETTINGS, path.c_str(), &msg);
   } else {
      std::string req;
      char abs[TARN_PATH_SIZE];
      what = "create";
      // A new file starts with a request entry that "new" points to, plus the default limit, and
      // is then written from val. Errors in these tree steps are returned and stop the load,
      // unlike file errors, which are only logged.
      if ((ret = VMHSNewElement(ctx, "host/settingsState/req/#", &req)) < 0 ||
          (ret = Tarn_GetAbsPath(ctx, req.c_str(), abs)) < 0 ||
          (ret = Tarn_Set(ctx, "host/settingsState/new", abs)) < 0 ||
          (ret = Tarn_Set(ctx, "host/settingsState/val/allVMMemoryLimit", "useDefault")) < 0) {
         return ret;
      }
      ret = TarnVmCfg_UpdateUserFileEx(ctx, "host/settingsState/val", NULL, NULL,
                                       TARNVMCFG_FILE_SETTINGS, path.c_str(), &msg);
   }
   if (ret < 0) {
      Warning("VMHSPROJLoadConfig: Could not %s host settings file %s: %s\n", what,
              path.c_str(), msg != NULL ? msg : Tarn_GetErrorText(ret));
   }
   free(msg);
   return TARN_S_OK;
}


/* Steps below "projState/val" (ctx there); *text a message for -44. */
static TarnRet
VMHSProjLoadFiles(VMHSManagedProj *proj, TarnCtx *ctx, char **text)
{
   const char *cfg = proj->cfgPath;
   std::string path;
   TarnRet ret = VMHSProjDeriveName(cfg, "Project Resources", FALSE, &path);
   // The resources directory is created on first load, so later code can count on it; failure to
   // create it fails the whole load.
   if (ret >= 0 && !File_IsDirectory(path.c_str())) {
      ret = VMHSUtilFileMkdirParents(path.c_str());
   }
   if (ret >= 0 && (ret = VMHSProjNameOrDefault(ctx, "app/prefFile", "preferences.ini", cfg,
                                                &path)) >= 0 && !path.empty()) {
      char *msg = NULL;
      // Preferences are optional: a file that cannot be loaded gives a warning and leaves ret
      // untouched, so the project still opens.
      if (TarnVmCfg_LoadUserFileEx(ctx, "app/prefState/val", NULL, NULL, TARNVMCFG_FILE_PREF,
                                   path.c_str(), &msg) < 0) {
         Warning("VMHSPROJLoadConfig: Could not load application preferences file %s.\n",
                 path.c_str());
      }
      free(msg);
   }
   if (ret >= 0 && (ret = VMHSProjNameOrDefault(ctx, "app/policyFile", "app.rypl", cfg,
                                                &path)) >= 0 && !path.empty()) {
      // A policy file that is missing is only logged, but one that exists and cannot be read fails
      // the load, with a message that names it.
      if (!File_Exists(path.c_str())) {
         Log("VMHSPROJLoadConfig: App policy file not found %s\n", path.c_str());
      } else if ((ret = TarnVmCfgUtil_ReadFile(ctx, "app/policyState/val", path.c_str(), NULL,
                                               NULL, FALSE)) < 0) {
         *text = Msg_Format("@&!*@*@(msg.vmhsproj.loadAppPolicyFail)Could not load application "
                            "policy file %s.\n", path.c_str());
         ret = TARN_E_MESSAGE;
      }
   }
   if (ret >= 0 && (ret = VMHSProjNameOrDefault(ctx, "host/settingsFile", "config.ini", cfg,
                                                &path)) >= 0 && !path.empty()) {
      ret = VMHSProjLoadSettings(ctx, path);
   }
   std::vector<std::string> mvms;
   if (ret >= 0) {
      ret = VMHSArrayElements(ctx, "mvm/#", &mvms);
   }
   // Counts only the managed VMs that lack a policy name, not their position. With three present
   // VMs of which the second is named, the others get "vmPolicy 1.rypl" and "vmPolicy 2.rypl".
   int counter = 1;
   for (size_t i = 0; ret >= 0 && i < mvms.size(); i++) {
      const std::string &e = mvms[i];
      Bool present = FALSE;
      Str name;
      // Two cases share this continue: an element that is not present is skipped, while an error
      // ends the loop because its condition tests ret.
      if ((ret = Tarn_GetBool(ctx, (e + "present").c_str(), &present)) < 0 || !present ||
          (ret = GetStr(ctx, e + "policyFile", &name)) < 0) {
         continue;
      }
      if (name.Empty()) {
         std::string def = "vmPolicy " + std::to_string(counter++) + ".rypl";
         ret = Tarn_Set(ctx, (e + "policyFile").c_str(), def.c_str());
         continue;
      }
      if ((ret = VMHSProjDeriveName(cfg, name.s, FALSE, &path)) < 0) {
         continue;
      }
      if (!File_Exists(path.c_str())) {
         Log("VMHSPROJLoadConfig: VM policy file not found %s\n", path.c_str());
      } else if ((ret = TarnVmCfgUtil_ReadFile(ctx, (e + "policyState/val").c_str(),
                                               path.c_str(), NULL, NULL, FALSE)) < 0) {
         *text = Msg_Format("@&!*@*@(msg.vmhsproj.loadVmPolicyFail)Could not load virtual "
                            "machine policy file %s.\n", path.c_str());
         ret = TARN_E_MESSAGE;
      }
   }
   return ret;
}


// Loads the project through a context opened for the project's user. Everything read from files is
// gathered in one transaction, so a failure at any step before the commit leaves none of it in the
// tree. The caller owns *errText and must free it; it is set only when the result is
// TARN_E_MESSAGE and is NULL otherwise.
TarnRet
VMHSPROJLoadConfig(VMHSManagedProj *proj, char **errText)
{
   ASSERT(proj != NULL);
   if (errText != NULL) {
      *errText = NULL;
   }
   VMHS *vmhs = proj->owner;
   std::string p = proj->tarnPath;
   char *text = NULL;
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_AllocCtx_Secure(Tarn_GetDb(vmhs->ctx), proj->userName, &ctx);
   // The order matters: VMHSProjLoadFiles needs the file names that the project file has just
   // supplied, and it uses paths relative to "projState/val". "present" is set last, after the
   // commit, so whoever waits for it finds a fully loaded project.
   if (ret >= 0 && (ret = Tarn_BeginTransaction(ctx)) >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, p.c_str())) >= 0 &&
       (ret = Tarn_Set(ctx, "host", vmhs->rootPath)) >= 0 &&
       (ret = Tarn_Set(ctx, "projPath", proj->cfgPath)) >= 0 &&
       (ret = TarnVmCfgUtil_ReadFile(ctx, "projState/val", proj->cfgPath, NULL, NULL,
                                     TRUE)) >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, "projState/val")) >= 0 &&
       (ret = VMHSProjLoadFiles(proj, ctx, &text)) >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, "../../")) >= 0 &&
       (ret = Tarn_EndTransaction(ctx, TRUE)) >= 0 &&
       (ret = SetModTime(ctx, p + "lastModified", proj->cfgPath)) >= 0) {
      ret = Tarn_SetBool(ctx, (p + "present").c_str(), TRUE);
   }
   if (ret < 0) {
      Warning("VMHSPROJLoadProj failed: %s\n",
              ret == TARN_E_MESSAGE && text != NULL ? text : Tarn_GetErrorText(ret));
   }
   if (ctx != NULL) {
      // After a failure the transaction may still be open; it is rolled back here before the
      // context is freed.
      if (Tarn_InTransaction(ctx) == TARN_S_OK) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      Tarn_FreeCtx(ctx);
   }
   // Ownership of the message moves to the caller, and text is cleared so that the free below does
   // not release it.
   if (errText != NULL && ret == TARN_E_MESSAGE) {
      *errText = text;
      text = NULL;
   }
   free(text);
   return ret;
}


// Accepts NULL. The commands and the context go first, because they were registered with this
// project and its paths, and the structure itself goes last.
void
VMHSProj_Free(VMHSManagedProj *proj)
{
   if (proj == NULL) {
      return;
   }
   VMHSCmd_Free(proj->cmds);
   if (proj->ctx != NULL) {
      Tarn_FreeCtx(proj->ctx);
   }
   free(proj->tarnPath);
   free(proj->cfgPath);
   free(proj->userName);
   free(proj->connPath);
   if (proj->unlockKey != NULL) {
      // The unlock key is overwritten up to its terminator before its memory is released, as Str
      // does for secret strings.
      memset(proj->unlockKey, 0, strlen(proj->unlockKey));
      free(proj->unlockKey);
   }
   free(proj);
}

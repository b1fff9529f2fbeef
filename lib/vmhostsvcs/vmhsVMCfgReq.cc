/*
 * Configuration, upgrade-job and migration requests of a managed VM.
 *
 * The "setCfgState" and "setRawCfgState" commands become requests of the
 * VM's edited or raw configuration state.  While the VM process runs it
 * serves them through the mount; while it does not, the request is
 * written straight into the configuration file here, guarded by the
 * edited state's generation number so that concurrent editors cannot
 * overwrite each other, and by the digest of the file as the tree was
 * read from it, so that another program's edit is never written over.
 * Upgrade jobs and incoming migrations need the VM process: they start it
 * and let it do the work once mounted.
 */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnCtx.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "undopoint/undopoint.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsCryptoInt.h"
#include "vmhostsvcs/vmhsVMInt.h"

#define VMHSCFG_CLONE_FLAGS (TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH)

static const char kCfgStateInProgress[] =
   "@&!*@*@(msg.vmhsvm.cfgStateChangeInProgress)A configuration state change operation is "
   "already in progress.\nYour changes will not be saved.";
static const char kCfgUpdateSnapshot[] =
   "@&!*@*@(msg.vmhsvm.cfgUpdateSnapshot)Taking snapshot after setting configuration.";


Bool
VMHSPathEndsWith(const char *suffix, const char *path)
{
   size_t n = strlen(suffix);
   size_t len = strlen(path);
   return len >= n && strcmp(path + len - n, suffix) == 0;
}


TarnRet
VMHSVMCmdSetError(TarnCtx *ctx, const char *cmdPath, Bool ownTransaction, TarnRet code,
                  const char *fmt, ...)
{
   char msg[VMHSCMD_ERRMSG_SIZE];
   va_list args;
   va_start(args, fmt);
   Str_Vsnprintf(msg, sizeof msg, fmt, args);
   va_end(args);

   char cur[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, cur);
   if (ret < 0) {
      return ret;
   }
   if (ownTransaction) {
      ret = Tarn_InTransaction(ctx) == TARN_S_OK ? TARN_E_IN_TRANSACTION
                                                 : Tarn_BeginTransaction(ctx);
   }
   if (ret >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, cmdPath)) >= 0 &&
       (ret = Tarn_Set(ctx, "status/", "error")) >= 0 &&
       (ret = Tarn_SetInt(ctx, "status/error/errCode/", code)) >= 0 &&
       (ret = Tarn_Set(ctx, "status/error/errMsg/", msg)) >= 0) {
      ret = Tarn_LocalArrayUnset(ctx, "", FALSE);
   }
   if (ownTransaction && Tarn_InTransaction(ctx) == TARN_S_OK) {
      TarnRet end = Tarn_EndTransaction(ctx, ret >= 0);
      ret = ret >= 0 ? end : ret;
   }
   if (Tarn_SetCurrentPath(ctx, cur) < 0) {
      Panic("VMHSVMCmdSetError: cannot return to %s\n", cur);
   }
   return ret;
}


void
VMHSVMCmdFailId(TarnCtx *ctx, const char *opPath, TarnRet code, const char *msgId)
{
   char *msg = msgId != NULL ? Msg_GetString(msgId) : NULL;
   VMHSSnapshotFinish(ctx, opPath, code, msg);
   free(msg);
}


/* Writes the request of a configuration command through dst (src reads the command). */
static TarnRet
VMHSCfgWriteRequest(TarnCtx *src, TarnCtx *dst, const char *opPath, const char *entry,
                    const char *vmPath, Bool raw, const char **msgId)
{
   std::string op = opPath;
   std::string req;
   TarnRet ret;
   if ((ret = Tarn_BeginTransaction(dst)) < 0 ||
       (ret = Tarn_SetCurrentPath(dst, vmPath)) < 0 ||
       (ret = VMHSNewElement(dst, std::string(vmPath) +
                             (raw ? "ryx/rawCfgState/req/#" : "ryx/cfgState/req/#"), &req)) < 0 ||
       (ret = Tarn_SetCurrentPath(dst, req.c_str())) < 0 ||
       (ret = Tarn_Set(dst, "param/cmdPath", entry)) < 0 ||
       (ret = TarnUtil_CopyTuples(src, dst, (op + "in/val/").c_str(),
                                  (req + "val/").c_str())) < 0 ||
       (ret = TarnUtil_CopyTree(src, dst, (op + "in/updateChkpt/").c_str(),
                                (req + "param/updateChkpt/").c_str())) < 0) {
      return ret;
   }
   if (!raw) {
      /* The raw state carries no generation number: it is never checked. */
      int64_t gen = 0;
      if ((ret = Tarn_GetInt64(src, (op + "in/val/generationNo").c_str(), &gen)) < 0 ||
          (ret = Tarn_SetInt64(dst, "val/generationNo", gen)) < 0 ||
          (ret = TarnUtil_CopyTree(src, dst, (op + "in/remDev/").c_str(),
                                   (req + "param/remDev/").c_str())) < 0) {
         return ret;
      }
   }
   ret = Tarn_IsSet(dst, "../../new");
   if (ret == TARN_S_OK) {
      *msgId = kCfgStateInProgress;
      return TARN_E_BAD_STATE;
   }
   if (ret < 0 || (ret = Tarn_Set(dst, "../../new", req.c_str())) < 0) {
      return ret;
   }
   return Tarn_EndTransaction(dst, TRUE);
}


void
VMHSVMCbSetCfgState(TarnCtx *ctx, const char *opPath)
{
   char entry[TARN_PATH_SIZE];
   char vmPath[TARN_PATH_SIZE];
   char op[TARN_PATH_SIZE];
   TarnRet ret;
   if ((ret = Tarn_SetCurrentPath(ctx, opPath)) < 0 ||
       (ret = TarnUtil_GetAbsPath(opPath, "../../", entry)) < 0 ||
       (ret = TarnUtil_GetPrefixPath(opPath, "/vm/#/", vmPath)) < 0 ||
       (ret = TarnUtil_GetTupleKey(opPath, op)) < 0) {
      VMHSVMCmdFailId(ctx, opPath, ret, NULL);
      return;
   }
   Bool raw = strcmp(op, "setRawCfgState") == 0;
   if (!raw && strcmp(op, "setCfgState") != 0) {
      VMHSVMCmdFailId(ctx, opPath, TARN_E_NOT_IMPLEMENTED, NULL);
      return;
   }
   Bool single = FALSE;
   char *user = NULL;
   if ((ret = Tarn_GetBool(ctx, "/appdata/Qarsen/VMHS/singleUser", &single)) >= 0 && !single) {
      /* Without authentication information nobody can be acted for: refuse (-6). */
      if (GetCmdSession(ctx, opPath, &user) < 0) {
         ret = TARN_E_INVALID_ARG;
      }
   }
   TarnCtx *src = NULL;
   TarnCtx *dst = NULL;
   const char *msgId = NULL;
   TarnDb *db = Tarn_GetDb(ctx);
   if (ret >= 0 && (ret = Tarn_AllocCtxEx(db, 0, user, &src)) >= 0 &&
       (ret = Tarn_AllocCtxEx(db, 0, user, &dst)) >= 0) {
      ret = VMHSCfgWriteRequest(src, dst, opPath, entry, vmPath, raw, &msgId);
   }
   if (dst != NULL && Tarn_InTransaction(dst) == TARN_S_OK) {
      Tarn_EndTransaction(dst, FALSE);
   }
   if (ret < 0) {
      VMHSVMCmdFailId(ctx, opPath, ret, msgId);
   }
   if (src != NULL) {
      Tarn_FreeCtx(src);
   }
   if (dst != NULL) {
      Tarn_FreeCtx(dst);
   }
   free(user);
}


/* Takes the undo point a configuration request asked for, in the clone's transaction. */
static void
VMHSCfgTakeUndopoint(VMHSManagedVM *vm, const char *reqPath)
{
   UndopointInfo *info = Undopoint_Init(vm->cfgPath, vm->keyLocator);
   char *text = Msg_GetString(kCfgUpdateSnapshot);
   ASSERT(vm->snapshotReq == NULL);
   vm->snapshotReq = strdup(reqPath);
   ASSERT_MEM_ALLOC(vm->snapshotReq);
   if (info != NULL) {
      VMHSUndopointProgress progress = { vm, text };
      if (!Undopoint_Take(info, TRUE, VMHSVMUndopointProgressFunc, &progress)) {
         Log("VMHSVMCbCfgStateNew: taking the undo point of %s failed\n", vm->cfgPath);
      }
      Undopoint_Free(info);
   }
   free(vm->snapshotReq);
   vm->snapshotReq = NULL;
   free(text);
}


/* Loads the file into the tree through ctx, *digest what was loaded (see VMHSVMLoadConfig). */
static TarnRet
VMHSCfgLoad(VMHSManagedVM *vm, TarnCtx *ctx, unsigned char *digest, Bool *digestKnown,
            char **errText)
{
   *digestKnown = TarnVmCfg_FileDigest(vm->cfgPath, digest);
   return TarnVmCfg_LoadConfigFile(ctx, vm->vmPath, vm->cfgPath, vm->keyLocator, NULL, errText);
}


/*
 * The file was changed by someone else since the tree was read from it: the
 * tree takes the file's values, and the generation moves on so that every
 * copy made before (an open settings dialog's) is refused as stale too.
 */
static TarnRet
VMHSCfgReloadChanged(VMHSManagedVM *vm, TarnCtx *ctx, int64_t gen, char **errText)
{
   std::string vmp = vm->vmPath;
   unsigned char digest[VMHS_CFG_DIGEST_LEN] = { 0 };
   Bool digestKnown = FALSE;
   TarnRet ret;
   Warning("[VMHS] %s was changed on disk since it was read: read again, the request not "
           "written\n", vm->cfgPath);
   if ((ret = Tarn_Unset(ctx, (vmp + "ryx/cfgState/val").c_str())) < 0 ||
       (ret = Tarn_Unset(ctx, (vmp + "ryx/rawCfgState/val").c_str())) < 0 ||
       (ret = VMHSCfgLoad(vm, ctx, digest, &digestKnown, errText)) < 0 ||
       (ret = Tarn_SetInt64(ctx, (vmp + "ryx/cfgState/val/generationNo").c_str(), gen + 1)) < 0 ||
       (ret = Tarn_EndTransaction(ctx, TRUE)) < 0) {
      return ret;
   }
   vm->cfgDigestKnown = digestKnown;
   memcpy(vm->cfgDigest, digest, sizeof digest);
   return TARN_E_STALE;
}


/* Writes a configuration request into the file, ctx in a transaction at the request. */
static TarnRet
VMHSCfgWriteFile(VMHSManagedVM *vm, TarnCtx *ctx, const char *changed, const char *req,
                 char **errText)
{
   std::string vmp = vm->vmPath;
   int64_t gen = 0;
   TarnRet ret = Tarn_GetInt64(ctx, (vmp + "ryx/cfgState/val/generationNo").c_str(), &gen);
   if (ret < 0 || (ret = Tarn_SetCurrentPath(ctx, req)) < 0) {
      return ret;
   }
   /*
    * The request is the whole state as the tree showed it: written over a
    * file changed since, it would undo that change without a word.  Refused
    * rather than merged, the file only ever holds a state somebody saw
    * whole.  The update compares the very bytes it merges into, under the
    * file's lock, and puts the new file in place only while the old one
    * still holds them.  A file gone or unreadable is the update's to say.
    */
   const unsigned char *expect = NULL;
   if (VMHSPathEndsWith("ryx/cfgState/new/", changed)) {
      int64_t reqGen = 0;
      if ((ret = Tarn_GetInt64(ctx, "val/generationNo", &reqGen)) < 0) {
         return ret;
      }
      if (reqGen != -1 && reqGen != gen) {
         Warning("[VMHS] CfgState has been concurrently updated\n");
         return TARN_E_STALE;
      }
      expect = reqGen != -1 && vm->cfgDigestKnown ? vm->cfgDigest : NULL;
   }
   ret = TarnVmCfg_UpdateConfigFileChecked(ctx, vm->vmPath, vm->cfgPath, TRUE, vm->fileLocked,
                                           vm->keyLocator, NULL, changed, expect, errText);
   if (ret == TARN_E_STALE) {
      return VMHSCfgReloadChanged(vm, ctx, gen, errText);
   }
   unsigned char digest[VMHS_CFG_DIGEST_LEN] = { 0 };
   Bool digestKnown = FALSE;
   if (ret < 0 || (ret = VMHSCfgLoad(vm, ctx, digest, &digestKnown, errText)) < 0) {
      return ret;
   }
   if (VMHSCryptoSaveKeyCache(ctx, vm->vmPath, vm->keyLocator) < 0) {
      Warning("VMHSVMCbCfgStateNew: could not keep the key cache of %s\n", vm->cfgPath);
   }
   Bool updateChkpt = FALSE;
   if ((ret = Tarn_SetCurrentPath(ctx, req)) < 0 ||
       (ret = Tarn_GetBool(ctx, "param/updateChkpt", &updateChkpt)) < 0) {
      return ret;
   }
   if (updateChkpt) {
      /* The undo point writes the file too: the tree reads it again after. */
      VMHSCfgTakeUndopoint(vm, req);
      if ((ret = VMHSCfgLoad(vm, ctx, digest, &digestKnown, errText)) < 0) {
         return ret;
      }
   }
   if ((ret = Tarn_SetInt64(ctx, (vmp + "ryx/cfgState/val/generationNo").c_str(), gen + 1)) < 0 ||
       (ret = Tarn_Set(ctx, (vmp + "status").c_str(), "running")) < 0 ||
       (ret = Tarn_EndTransaction(ctx, TRUE)) < 0) {
      return ret;
   }
   vm->cfgDigestKnown = digestKnown;
   memcpy(vm->cfgDigest, digest, sizeof digest);
   return ret;
}


Bool
VMHSVMStateRequestToServe(VMHSManagedVM *vm, const TarnUpdate *updates, char *req)
{
   if (vm->state == VMHSVM_MOUNTED) {
      return FALSE;
   }
   ASSERT(vm->state == VMHSVM_IDLE);
   ASSERT(updates != NULL && updates->next == NULL);
   if (updates->action != TARN_ACTION_SET || updates->value == NULL ||
       updates->value[0] == '\0') {
      return FALSE;
   }
   if (TarnUtil_GetAbsPath(updates->path, updates->value, req) < 0) {
      Warning("VMHS: no request at %s\n", updates->value);
      return FALSE;
   }
   return TRUE;
}


void
VMHSVMCbCfgStateNew(VMHSManagedVM *vm, TarnUpdate *updates)
{
   char req[TARN_PATH_SIZE];
   if (!VMHSVMStateRequestToServe(vm, updates, req)) {
      return;
   }
   VMHS *vmhs = vm->owner;
   TarnCtx *ctx = NULL;
   char *errText = NULL;
   Bool asOwner = FALSE;
   TarnRet ret = Tarn_CloneCtx(vm->ctx, VMHSCFG_CLONE_FLAGS, &ctx);
   if (ret >= 0 && (ret = Tarn_BeginTransaction(ctx)) >= 0) {
      /* The file is written as its owner; another user's file is refused. */
      asOwner = VMHSImpersonate(vmhs, vm->cfgPath);
      ret = asOwner ? VMHSCfgWriteFile(vm, ctx, updates->path, req, &errText)
                    : TARN_E_PERMISSION;
   }
   if (ctx != NULL && Tarn_InTransaction(ctx) == TARN_S_OK) {
      Tarn_EndTransaction(ctx, FALSE);
   }
   if (asOwner) {
      VMHSUnimpersonate(vmhs);
   }
   if (ret < 0) {
      Log("VMHSVMCbCfgStateNew %s failed: %s\n", req,
          errText != NULL ? errText : Tarn_GetErrorText(ret));
   }
   VMHSCompleteStateReq(ctx != NULL ? ctx : vm->ctx, req, ret, errText);
   free(errText);
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
}


/* Completes the job of the entry (if still kept) with result and forgets it. */
static void
VMHSUpgradeJobEnd(VMHSManagedVM *vm, TarnRet result, const char *errText)
{
   if (vm->jobPath == NULL) {
      return;
   }
   TarnCtx *ctx = NULL;
   if (Tarn_CloneCtx(vm->ctx, TARN_CLONE_USER, &ctx) >= 0) {
      VMHSCompleteJob(ctx, vm->jobPath, result, errText);
      Tarn_FreeCtx(ctx);
   }
   free(vm->jobPath);
   vm->jobPath = NULL;
}


/*
 * A launch that fails after the launcher returned ends power-ons only: the
 * job must end too, or it stays open and blocks the next one.
 */
static void
VMHSUpgradeLaunched(VMHSManagedVM *vm, Bool success, const char *errText, void *)
{
   if (!success) {
      VMHSUpgradeJobEnd(vm, TARN_E_FAIL, errText);
   }
}


TarnRet
VMHSVMStartUpgradeJob(VMHSManagedVM *vm, const char *jobPath)
{
   ASSERT(vm->state == VMHSVM_IDLE && vm->jobPath == NULL);
   VMHS *vmhs = vm->owner;
   TarnRet ret = TARN_S_OK;
   if ((vm->jobPath = strdup(jobPath)) == NULL) {
      ret = TARN_E_NO_MEMORY;
   } else if ((ret = VMHSVMAddLaunchCallback(vm, VMHSUpgradeLaunched, NULL)) >= 0) {
      vm->state = VMHSVM_LAUNCHING;
      VMHSVMSuppressCallbacks(vm, TRUE);
      VMHSClearLastError(vmhs);
      ret = VMHSVMLaunchAsOwner(vm);
   }
   if (ret < 0) {
      if (vm->state == VMHSVM_LAUNCHING) {
         vm->state = VMHSVM_IDLE;
         VMHSVMSuppressCallbacks(vm, FALSE);
      }
      if (vm->jobPath == NULL) {
         TarnCtx *ctx = NULL;
         if (Tarn_CloneCtx(vm->ctx, TARN_CLONE_USER, &ctx) >= 0) {
            VMHSCompleteJob(ctx, jobPath, ret, NULL);
            Tarn_FreeCtx(ctx);
         }
      }
      VMHSUpgradeJobEnd(vm, ret, NULL);
      /* The launch never began: its callbacks (ours included) end with it. */
      VMHSVMRunLaunchCallbacks(vm, FALSE, Tarn_GetErrorText(ret));
   }
   return ret;
}


void
VMHSVMCbUpgradeJobRun(VMHSManagedVM *vm, TarnUpdate *updates)
{
   if (vm->state == VMHSVM_MOUNTED) {
      return;
   }
   ASSERT(vm->state == VMHSVM_IDLE);
   const TarnUpdate *u = updates;
   for (; u != NULL; u = u->next) {
      if (u->action == TARN_ACTION_SET && u->value != NULL && strcmp(u->value, "1") == 0) {
         break;
      }
   }
   if (u == NULL) {
      return;
   }
   char job[TARN_PATH_SIZE];
   if (TarnUtil_GetAbsPath(u->path, "../", job) >= 0) {
      VMHSVMStartUpgradeJob(vm, job);
   }
   /* One launch serves one job; the others of the same list are refused. */
   TarnCtx *ctx = NULL;
   for (const TarnUpdate *o = u->next; o != NULL && vm->state != VMHSVM_MOUNTED; o = o->next) {
      if (o->action != TARN_ACTION_SET || o->value == NULL || strcmp(o->value, "1") != 0 ||
          TarnUtil_GetAbsPath(o->path, "../", job) < 0) {
         continue;
      }
      if (ctx == NULL && Tarn_CloneCtx(vm->ctx, TARN_CLONE_USER, &ctx) < 0) {
         ctx = NULL;
         break;
      }
      VMHSCompleteJob(ctx, job, TARN_E_BAD_STATE, NULL);
   }
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
}


/* The staged copy of a migration command: the op path below the schema mirror. */
static std::string
VMHSMigrateStaged(const char *opPath)
{
   char staged[TARN_PATH_SIZE];
   Str_Sprintf(staged, sizeof staged, "/appdata/Qarsen/vmhs%s", opPath);
   return staged;
}


/* Removes the staged command (the element holding the staged op path). */
static void
VMHSMigrateUnstage(TarnCtx *ctx, const char *opPath)
{
   char staged[TARN_PATH_SIZE];
   if (TarnUtil_GetAbsPath(VMHSMigrateStaged(opPath).c_str(), "../", staged) < 0 ||
       Tarn_Unset(ctx, staged) < 0) {
      Log("VMHS: could not remove the staged migration of %s\n", opPath);
   }
}


static void
VMHSVMMigrateLaunched(VMHSManagedVM *vm, Bool success, const char *errText, void *data)
{
   char *opPath = static_cast<char *>(data);
   char cmd[TARN_PATH_SIZE];
   TarnCtx *clone = NULL;
   TarnRet ret = TarnUtil_GetAbsPath(opPath, "../", cmd);
   if (ret >= 0) {
      ret = Tarn_CloneCtx(vm->ctx, TARN_CLONE_USER | TARN_CLONE_CURPATH, &clone);
   }
   if (ret < 0) {
      Warning("VMHSVMMigrateLaunched %s failed: %s\n", opPath, Tarn_GetErrorText(ret));
   } else if (!success) {
      VMHSVMCmdSetError(clone, cmd, TRUE, TARN_E_FAIL,
                        "Failed to launch virtual machine process.  %s.",
                        errText != NULL ? errText : "");
   } else {
      /* The op path now lies in the VM process's tree: the copy hands it the command. */
      std::string staged = VMHSMigrateStaged(opPath);
      if ((ret = Tarn_BeginTransaction(vm->ctx)) >= 0 &&
          (ret = Tarn_Unset(vm->ctx, opPath)) >= 0 &&
          (ret = TarnUtil_CopyTree(clone, vm->ctx, staged.c_str(), opPath)) >= 0) {
         ret = Tarn_EndTransaction(vm->ctx, TRUE);
      }
      if (Tarn_InTransaction(vm->ctx) == TARN_S_OK) {
         Tarn_EndTransaction(vm->ctx, FALSE);
      }
      if (ret < 0) {
         VMHSVMCmdSetError(clone, cmd, TRUE, ret,
                           "Failed to launch virtual machine process.  Error %d: %s.", ret,
                           Tarn_GetErrorText(ret));
      }
   }
   if (clone != NULL) {
      VMHSMigrateUnstage(clone, opPath);
      Tarn_FreeCtx(clone);
   }
   free(opPath);
}


/* Stages an incoming migration and starts the VM process that performs it. */
static TarnRet
VMHSVMMigrateFrom(VMHSManagedVM *vm, TarnCtx *ctx, const char *opPath)
{
   std::string staged = VMHSMigrateStaged(opPath);
   TarnRet ret;
   if ((ret = Tarn_BeginTransaction(ctx)) < 0) {
      return ret;
   }
   if ((ret = TarnUtil_CopyTree(ctx, ctx, opPath, staged.c_str())) < 0) {
      Tarn_EndTransaction(ctx, FALSE);
      return ret;
   }
   if ((ret = Tarn_EndTransaction(ctx, TRUE)) < 0) {
      return ret;
   }
   char *data = strdup(opPath);
   if (data == NULL) {
      VMHSMigrateUnstage(ctx, opPath);
      return TARN_E_NO_MEMORY;
   }
   if ((ret = VMHSVMAddLaunchCallback(vm, VMHSVMMigrateLaunched, data)) < 0) {
      free(data);
      VMHSMigrateUnstage(ctx, opPath);
      return ret;
   }
   VMHS *vmhs = vm->owner;
   vm->state = VMHSVM_LAUNCHING;
   VMHSVMSuppressCallbacks(vm, TRUE);
   VMHSClearLastError(vmhs);
   ret = VMHSVMLaunchAsOwner(vm);
   if (ret < 0) {
      /* Runs the callback with failure, which fails the command and unstages it. */
      VMHSVMLaunchFailed(vmhs, vm->vmPath, ret, Tarn_GetErrorText(ret));
   }
   return TARN_S_OK;
}


void
VMHSVMCbMigrateCmd(VMHSManagedVM *vm, TarnUpdate *updates)
{
   if (vm->state == VMHSVM_MOUNTED) {
      return;
   }
   ASSERT(vm->state == VMHSVM_IDLE);
   TarnCtx *ctx = NULL;
   if (Tarn_CloneCtx(vm->ctx, TARN_CLONE_USER, &ctx) < 0) {
      Warning("VMHSVMCbMigrateCmd: no context for %s\n", vm->cfgPath);
      return;
   }
   for (const TarnUpdate *u = updates; u != NULL && vm->state == VMHSVM_IDLE; u = u->next) {
      if (u->action != TARN_ACTION_SET || u->value == NULL || u->value[0] == '\0') {
         continue;
      }
      char cmd[TARN_PATH_SIZE];
      TarnRet ret = TarnUtil_GetAbsPath(u->path, "../", cmd);
      if (ret >= 0 && strcmp(u->value, "from") == 0) {
         ret = VMHSVMMigrateFrom(vm, ctx, u->path);
         if (ret < 0) {
            /* A command the VM process never got must not stay open. */
            VMHSVMCmdSetError(ctx, cmd, TRUE, ret, "%s", Tarn_GetErrorText(ret));
         }
      } else if (ret >= 0) {
         VMHSVMCmdSetError(ctx, cmd, TRUE, TARN_E_FAIL,
                           "Virtual machine must be running in order to be migrated.");
      }
      if (ret < 0) {
         Warning("VMHSVMCbMigrateCmd failed: %s\n", Tarn_GetErrorText(ret));
      }
   }
   Tarn_FreeCtx(ctx);
}

/*
 * The managed-VM record: its context and registry, the busy marker,
 * loading the configuration (with its undo points or snapshot tree and
 * its owner) into the VM tree, and the two per-VM commands that lead into
 * the snapshot module (the snapshot operations and "reloadCfgState").
 */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file/file.h"
#include "keyLocator/keyLocator.h"
#include "misc/panic.h"
#include "snapshot/snapshot.h"
#include "string/str.h"
#include "tarn/tarnCtx.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "undopoint/undopoint.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsCryptoInt.h"
#include "vmhostsvcs/vmhsVMInt.h"

/* Routes a change on a VM context to the VMHSVMCbFn given as callback data. */
static void
VMHSVMCtxCallback(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   // VMHSVM_Alloc sets the entry itself as the callback context, so cbCtx is a VMHSManagedVM; the
   // function differs per registration and travels as the callback data.
   VMHSVMCbFn fn = reinterpret_cast<VMHSVMCbFn>(cbData);
   if (fn != NULL) {
      fn(static_cast<VMHSManagedVM *>(cbCtx), updates);
   }
}


/*
 * The host resolver takes a VMHSKeyLocatorCbData, not the entry: this
 * keeps the kind of key a locked configuration needs in the entry.
 */
static Bool
VMHSVMKeyLocatorResolve(KeyLocatorState *state, void *data, const KeyLocatorIndirect *record,
                        char **buffer, size_t *size)
{
   // data is the entry that VMHSVM_Alloc passed to KeyLocator_AllocState.
   VMHSManagedVM *vm = static_cast<VMHSManagedVM *>(data);
   VMHSKeyLocatorCbData needed = { NULL };
   Bool ok = VMHSKeyLocatorCallback(state, &needed, record, buffer, size);
   // The kind is kept only when the lookup failed and named one, so a failure without a kind
   // leaves an earlier reason in place. The pointer is stored uncopied, and VMHSVM_Free does not
   // free it.
   if (!ok && needed.neededKind != NULL) {
      vm->lockReason = needed.neededKind;
   }
   return ok;
}


// Builds an entry that is not yet in the table. cfgPath is copied through File_FullPath, so the
// caller still owns its string. On failure *out stays NULL and the partly built entry has already
// been freed.
TarnRet
VMHSVM_Alloc(VMHS *vmhs, const char *cfgPath, uint32_t manageFlags, VMHSManagedVM **out)
{
   *out = NULL;
   // The zeroed record is what lets VMHSVM_Free run after a failure at any later step: pointers
   // not reached yet are NULL.
   VMHSManagedVM *vm = static_cast<VMHSManagedVM *>(calloc(1, sizeof *vm));
   if (vm == NULL) {
      return TARN_E_NO_MEMORY;
   }
   vm->owner = vmhs;
   vm->manageFlags = manageFlags;
   vm->state = VMHSVM_IDLE;
   // 0 is a valid descriptor and VMHSVM_Free closes anything from 0 up, so "none" has to be -1.
   vm->ryxPidFd = -1;
   char path[TARN_PATH_SIZE];
   TarnRet ret = TARN_S_OK;
   // Each branch is reached only if the ones before it succeeded. When TarnVmCfg_GetVmPath fails,
   // the last condition is false and its error simply stays in ret.
   if (vmhs->userName != NULL && (vm->userName = strdup(vmhs->userName)) == NULL) {
      ret = TARN_E_NO_MEMORY;
   } else if ((vm->cfgPath = File_FullPath(cfgPath)) == NULL) {
      ret = TARN_E_INVALID_ARG;
   } else if ((ret = TarnVmCfg_GetVmPath(vm->cfgPath, vmhs->hostId, path)) >= 0 &&
              (vm->vmPath = strdup(path)) == NULL) {
      ret = TARN_E_NO_MEMORY;
   }
   if (ret >= 0 && !KeyLocator_AllocState(VMHSVMKeyLocatorResolve, vm, &vm->keyLocator)) {
      ret = TARN_E_NO_MEMORY;
   }
   if (ret >= 0) {
      KeyLocatorCache_Enable(vm->keyLocator);
      /* The keys an unlock finds open the configuration for the snapshot library too. */
      Snapshot_AddKeyLocator(vm->cfgPath, vm->keyLocator);
      // From here the first failing step leaves its code in ret and skips the rest. The callback
      // function and context are set before the context is registered with the poll loop, and the
      // command registry comes last because it is built on the finished context.
      TarnDb *db = Tarn_GetDb(vmhs->ctx);
      if ((ret = Tarn_AllocCtx_Secure(db, vm->userName, &vm->ctx)) >= 0 &&
          (ret = Tarn_SetCtxParam(vm->ctx, TARN_P_CALLBACK_FN,
                                  (uintptr_t)VMHSVMCtxCallback)) >= 0 &&
          (ret = Tarn_SetCtxParam(vm->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)vm)) >= 0 &&
          (ret = Tarn_SetCtxParam(vm->ctx, TARN_P_NO_CB_FEEDBACK, 1)) >= 0 &&
          (ret = Tarn_PollRegister(vm->ctx, vmhs->poll)) >= 0 &&
          (ret = Tarn_SetCurrentPath(vm->ctx, vm->vmPath)) >= 0) {
         ret = VMHSCmd_Alloc(vm->ctx, vmhs, &vm->cmds);
      }
   }
   if (ret < 0) {
      VMHSVM_Free(vm);
      return ret;
   }
   *out = vm;
   return TARN_S_OK;
}


// Frees the record and what it owns, also when only partly built. It does not erase the table
// entry or release the configuration file's lock: callers take a published entry out of the table
// first, and unlock the file themselves.
void
VMHSVM_Free(VMHSManagedVM *vm)
{
   if (vm == NULL) {
      return;
   }
   VMHSVM_EndLaunch(vm);
   if (vm->ryxPidFd >= 0) {
      close(vm->ryxPidFd);
   }
   // The registry was allocated on vm->ctx, so it goes before the context does.
   VMHSCmd_Free(vm->cmds);
   if (vm->ctx != NULL) {
      // A snapshot request still being waited for has its callback on this context; it is taken
      // off while both the context and the request path exist. The path string is freed further
      // down.
      if (vm->pendingSnapReq != NULL) {
         Tarn_UnregisterCallback(vm->ctx, vm->pendingSnapReq, (void *)vm->pendingSnapFn);
      }
      Tarn_FreeCtx(vm->ctx);
   }
   if (vm->keyLocator != NULL) {
      // Undoes the Snapshot_AddKeyLocator of VMHSVM_Alloc. It needs cfgPath, and must come before
      // the state is freed so that the snapshot library is not left with a dangling pointer.
      Snapshot_RemoveKeyLocator(vm->cfgPath, vm->keyLocator);
      KeyLocator_FreeState(vm->keyLocator);
   }
   /* Launch callbacks that never ran die with the entry. */
   while (vm->launchCbs != NULL) {
      VMHSLaunchCb *cb = vm->launchCbs;
      vm->launchCbs = cb->next;
      free(cb);
   }
   free(vm->pendingSnapCmd);
   free(vm->pendingSnapReq);
   free(vm->connPath);
   free(vm->mountReqPath);
   free(vm->pendingReq);
   free(vm->softOption);
   free(vm->snapshotReq);
   free(vm->snapshotCmd);
   free(vm->jobPath);
   free(vm->userName);
   free(vm->cfgPath);
   free(vm->vmPath);
   free(vm);
}


// Returns the entry even when it is marked for removal. The lock taken here is released on return,
// and the removal worker frees entries under that same lock, so a caller that goes on using the
// pointer needs to hold vmLock around both the lookup and the use; the mutex is recursive, which
// permits that.
VMHSManagedVM *
VMHSFindVM(VMHS *vmhs, const char *vmPath)
{
   ASSERT(vmhs != NULL);
   if (vmPath == NULL) {
      return NULL;
   }
   std::lock_guard<std::recursive_mutex> lock(vmhs->vmLock);
   auto it = vmhs->vms.find(vmPath);
   return it == vmhs->vms.end() ? NULL : it->second;
}


// Sets or clears one mark per command below root, in the array that VMHSIsBusy lists. The
// element's key is a hash of cmdPath, so different commands keep separate marks, while setting the
// same command twice leaves one mark that a single clear removes.
TarnRet
VMHSSetBusy(TarnCtx *ctx, const char *root, const char *cmdPath, Bool busy)
{
   char name[TARN_PATH_SIZE];
   char node[TARN_PATH_SIZE];
   TarnRet ret = TarnUtil_GetTupleKey(cmdPath, name);
   char *key = TarnVmCfg_HashPath(cmdPath, NULL);
   if (key == NULL) {
      ret = TARN_E_NO_MEMORY;
   }
   Bool began = FALSE;
   if (ret >= 0) {
      // began stays FALSE if a step before this failed or the caller's transaction is already
      // open, and VMHSEndIfBegun is told so below.
      ret = VMHSBeginUnlessOpen(ctx, &began);
   }
   if (ret >= 0) {
      Str_Sprintf(node, sizeof node, "%svmhsBusy/#%s/", root, key);
      // Clearing drops the whole element, not just cmdName, since VMHSIsBusy counts elements.
      ret = busy ? Tarn_Set(ctx, (std::string(node) + "cmdName").c_str(), name)
                 : Tarn_Unset(ctx, node);
   }
   ret = VMHSEndIfBegun(ctx, began, ret);
   if (ret < 0) {
      Warning("VMHSSetBusy failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   free(key);
   return ret;
}


// Busy is TARN_S_OK and idle is TARN_S_FALSE. Neither is an error, so a caller has to compare with
// the exact code; testing for ret >= 0 would take an idle VM for a busy one.
TarnRet
VMHSIsBusy(TarnCtx *ctx, const char *root)
{
   std::vector<std::string> marks;
   TarnRet ret = VMHSArrayElements(ctx, std::string(root) + "vmhsBusy/#", &marks);
   return ret < 0 ? ret : marks.empty() ? TARN_S_FALSE : TARN_S_OK;
}


/* The configuration file cannot be written by this process. */
static Bool
VMHSVMCfgReadOnly(const char *cfgPath)
{
   // Opened without O_CREAT or O_TRUNC, so the probe changes nothing. Any failure counts as
   // read-only, a missing file included.
   int fd = open(cfgPath, O_WRONLY | O_CLOEXEC);
   if (fd < 0) {
      return TRUE;
   }
   close(fd);
   return FALSE;
}


/*
 * What every VM tree shows without a running process, ctx at the VM path:
 * no "ryx" subtree yet, stopped, the host and the configuration path.
 */
static TarnRet
VMHSVMSetBaseTree(TarnCtx *ctx, VMHSManagedVM *vm)
{
   TarnRet ret;
   // Dropping "ryx" also drops its generation number and flags, so whatever must survive is read
   // before this call, and whatever belongs below "ryx" is written after it.
   if ((ret = Tarn_Unset(ctx, "ryx")) >= 0 &&
       (ret = Tarn_Set(ctx, "host", vm->owner->rootPath)) >= 0 &&
       (ret = Tarn_SetBool(ctx, "present", TRUE)) >= 0 &&
       (ret = Tarn_SetBool(ctx, "ryxMounted", FALSE)) >= 0 &&
       (ret = Tarn_Set(ctx, "cfgPath", vm->cfgPath)) >= 0) {
      ret = Tarn_Set(ctx, "status", "stopped");
   }
   return ret;
}


/* A context acting for the entry's user, in a transaction at the VM path. */
static TarnRet
VMHSVMBeginLoad(VMHSManagedVM *vm, TarnCtx **ctx)
{
   // Pair this with VMHSVMEndLoad whatever the result: a context that was allocated is handed out
   // even when a later step fails, and is NULL only when the allocation itself failed.
   TarnRet ret = Tarn_AllocCtx_Secure(Tarn_GetDb(vm->owner->ctx), vm->userName, ctx);
   if (ret < 0) {
      *ctx = NULL;
      return ret;
   }
   if ((ret = Tarn_BeginTransaction(*ctx)) >= 0) {
      ret = Tarn_SetCurrentPath(*ctx, vm->vmPath);
   }
   return ret;
}


/* Commits a load that went well, else drops it; frees the context. */
static TarnRet
VMHSVMEndLoad(TarnCtx *ctx, TarnRet ret)
{
   if (ctx == NULL) {
      return ret;
   }
   // The result of the commit replaces ret, so a load whose commit fails is reported as failed.
   // When dropping, the transaction is checked for first because beginning it may be what failed,
   // and the original error is kept.
   if (ret >= 0) {
      ret = Tarn_EndTransaction(ctx, TRUE);
   } else if (Tarn_InTransaction(ctx) == TARN_S_OK) {
      Tarn_EndTransaction(ctx, FALSE);
   }
   Tarn_FreeCtx(ctx);
   return ret;
}


// Rebuilds the VM's tree from its configuration file in one transaction, so a failed load leaves
// the earlier tree standing. ring may be NULL when there are no extra keys to offer. Text handed
// out through errText belongs to the caller, who frees it after success as well as failure.
TarnRet
VMHSVMLoadConfig(VMHSManagedVM *vm, struct KeySafeUserRing *ring, char **errText)
{
   VMHS *vmhs = vm->owner;
   TarnCtx *ctx = NULL;
   char *text = NULL;
   int64_t generationNo = 0;
   char exec[32];
   // Cleared first, so that a reason found afterwards comes from this load.
   vm->lockReason = NULL;
   TarnRet ret = VMHSVMBeginLoad(vm, &ctx);
   // The generation number is read before VMHSVMSetBaseTree wipes "ryx" and put back after the
   // file is loaded, so a reload does not reset it.
   if (ret >= 0 &&
       (ret = Tarn_GetInt64(ctx, "ryx/cfgState/val/generationNo", &generationNo)) >= 0 &&
       (ret = VMHSVMSetBaseTree(ctx, vm)) >= 0 &&
       (vmhs->flags & VMHS_FLAG_SINGLE_USER) != 0 && VMHSVMCfgReadOnly(vm->cfgPath)) {
      ret = Tarn_SetBool(ctx, "ryx/readOnlyCfg", TRUE);
   }
   /* Read before the load: a change between the two shows as one, never the reverse. */
   unsigned char digest[VMHS_CFG_DIGEST_LEN] = { 0 };
   Bool digestKnown = ret >= 0 && TarnVmCfg_FileDigest(vm->cfgPath, digest);
   if (ret >= 0 &&
       (ret = TarnVmCfg_LoadConfigFile(ctx, vm->vmPath, vm->cfgPath, vm->keyLocator, ring,
                                       &text)) >= 0) {
      /* Keys found for this load open the disks later without asking again. */
      if (VMHSCryptoSaveKeyCache(ctx, vm->vmPath, vm->keyLocator) < 0) {
         // Not fatal: the load goes on without the saved keys.
         Warning("VMHSVMLoadConfig: could not keep the key cache of %s\n", vm->cfgPath);
      }
      if ((ret = Tarn_SetCurrentPath(ctx, vm->vmPath)) >= 0) {
         ret = Tarn_SetInt64(ctx, "ryx/cfgState/val/generationNo", generationNo);
      }
   }
   if (ret >= 0) {
      // text is offered only while it is still NULL; a message from the file load would otherwise
      // be overwritten and leaked.
      ret = VMHSSnapshotCfgVersionOk(ctx, vm->vmPath)
               ? VMHSVMLoadSnapshot(ctx, vm, text == NULL ? &text : NULL)
               : VMHSVMLoadChkptState(ctx, vm);
   }
   if (ret >= 0 && (vmhs->flags & VMHS_FLAG_SINGLE_USER) == 0) {
      ret = VMHSVMLoadVmuser(ctx, vm->vmPath);
   }
   // The steps above move the current path, for instance to "user" or "ryx/chkptState/val", so it
   // is set back before relative names are used.
   if (ret >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, vm->vmPath)) >= 0 &&
       (ret = Tarn_Set(ctx, "cfgStatus", "ok")) >= 0 &&
       (ret = Tarn_Get(ctx, "ryx/execState/val", exec, sizeof exec)) >= 0) {
      /* Without its process a VM cannot be running. */
      if (vm->state == VMHSVM_IDLE && strcmp(exec, "poweredOn") == 0) {
         // Only "poweredOn" is rewritten; a "suspended" set by VMHSVMLoadChkptState stays.
         ret = Tarn_Set(ctx, "ryx/execState/val", "poweredOff");
      }
   }
   if (ret < 0) {
      Warning("VMHSVMLoadConfig failed: %s\n", text != NULL ? text : Tarn_GetErrorText(ret));
   }
   ret = VMHSVMEndLoad(ctx, ret);
   // Stored only after the commit, so the digest describes the file behind the tree now in place;
   // a failed load keeps the previous one.
   if (ret >= 0) {
      vm->cfgDigestKnown = digestKnown;
      memcpy(vm->cfgDigest, digest, sizeof digest);
   }
   if (errText != NULL) {
      *errText = text;
   } else {
      free(text);
   }
   return ret;
}


// The fallback when a key is missing. It leaves cfgStatus alone, so the "locked" set by
// VMHSPublishVM remains.
TarnRet
VMHSVMLoadConfigDefaults(VMHSManagedVM *vm)
{
   TarnCtx *ctx = NULL;
   TarnRet ret = VMHSVMBeginLoad(vm, &ctx);
   if (ret >= 0) {
      ret = VMHSVMSetBaseTree(ctx, vm);
   }
   if (ret < 0) {
      Warning("VMHSVMLoadConfigDefaults failed: %s\n", Tarn_GetErrorText(ret));
   }
   return VMHSVMEndLoad(ctx, ret);
}


// Publishes the owner of the configuration file as the VM's user. It leaves ctx at "user", and a
// failure here fails the whole load: a file whose uid has no account cannot be loaded in a console
// that is not single-user.
TarnRet
VMHSVMLoadVmuser(TarnCtx *ctx, const char *vmPath)
{
   char schema[TARN_PATH_SIZE];
   ASSERT(TarnUtil_GetSchemaPath(vmPath, schema) >= 0 && strcmp(schema, "/vm/#/") == 0);
   char *cfgPath = NULL;
   TarnRet ret = Tarn_SetCurrentPath(ctx, vmPath);
   // Reading can succeed and still yield no value, which is turned into an error before stat needs
   // the path.
   if (ret >= 0 && (ret = Tarn_AllocGet(ctx, NULL, "cfgPath", &cfgPath)) >= 0 &&
       cfgPath == NULL) {
      ret = TARN_E_INVALID_ARG;
   }
   if (ret >= 0) {
      ret = Tarn_SetCurrentPath(ctx, "user");
   }
   struct stat st;
   if (ret >= 0 && stat(cfgPath, &st) != 0) {
      Log("Failed to lookup owner for : %s. Reason: %s\n", cfgPath, strerror(errno));
      ret = TARN_E_FAIL;
   }
   if (ret >= 0) {
      std::vector<char> buf(8192);
      struct passwd pw;
      struct passwd *found = NULL;
      int err = getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &found);
      // getpwuid_r returns 0 with a NULL result for an unknown uid, so both have to be checked.
      // pw_name points into buf and is used while buf is alive.
      if (err != 0 || found == NULL) {
         Log("Failed to lookup user with uid: %d. Reason: %s\n", (int)st.st_uid,
             err != 0 ? strerror(err) : "no such user");
         ret = TARN_E_FAIL;
      } else {
         ret = Tarn_Set(ctx, "username", pw.pw_name);
      }
   }
   if (ret < 0) {
      Log("VMHSVMLoadVmuser: Failed to populate VM user info.  Error %d: %s.\n", ret,
          Tarn_GetErrorText(ret));
   }
   free(cfgPath);
   return ret;
}


// On success the caller owns *indexes and frees it. status may be NULL; otherwise its query field
// must be filled in beforehand. The result depends on the listing alone.
TarnRet
VMHSVMGetUndopoints(VMHSManagedVM *vm, int **indexes, int *count, UndopointStatus *status)
{
   *indexes = NULL;
   *count = 0;
   UndopointInfo *info = Undopoint_Init(vm->cfgPath, vm->keyLocator);
   if (info == NULL) {
      return TARN_E_FAIL;
   }
   // Done before the listing, so the list reflects the renamed state.
   Undopoint_RenameOutdatedCheckpoint(info);
   Bool listed = Undopoint_GetUndopoints(info, indexes, count);
   if (status != NULL) {
      Undopoint_GetStatus(info, status);
   }
   Undopoint_Free(info);
   return listed ? TARN_S_OK : TARN_E_FAIL;
}


/* Everything the undo-point state shows: checkpoint, redo logs, disk kinds, revert, backup time. */
#define VMHS_UNDOPOINT_QUERY                                                          \
   (UNDOPOINT_STATUS_CHECKPOINT | UNDOPOINT_STATUS_REDO_PRESENT |                    \
    UNDOPOINT_STATUS_INDEPENDENT | UNDOPOINT_STATUS_AUTOREVERT | UNDOPOINT_STATUS_BACKUP_TIME)

TarnRet
VMHSVMLoadChkptState(TarnCtx *ctx, VMHSManagedVM *vm)
{
   TarnRet ret;
   // The old items are dropped first so that deleted undo points disappear. ctx then stays at
   // ryx/chkptState/val, which makes "../../caps" below mean ryx/caps and "../../execState/val"
   // mean ryx/execState/val.
   if ((ret = Tarn_SetCurrentPath(ctx, vm->vmPath)) < 0 ||
       (ret = Tarn_SetCurrentPath(ctx, "ryx/chkptState/val")) < 0 ||
       (ret = Tarn_Unset(ctx, "item")) < 0) {
      return ret;
   }
   int *indexes = NULL;
   int count = 0;
   UndopointStatus status;
   memset(&status, 0, sizeof status);
   status.query = VMHS_UNDOPOINT_QUERY;
   ret = VMHSVMGetUndopoints(vm, &indexes, &count, &status);
   if (ret >= 0 &&
       (ret = Tarn_SetBool(ctx, "../../caps/forceAutoRevert", status.autoRevert)) >= 0 &&
       (ret = Tarn_SetBool(ctx, "../../caps/hasIndependentDisks",
                           status.hasIndependentDisks)) >= 0 &&
       (ret = Tarn_SetBool(ctx, "../../caps/runningDiskState", status.redoLogsPresent)) >= 0 &&
       (ret = Tarn_Set(ctx, "lastSnapshotTime", status.backupTime)) >= 0 &&
       status.checkpointState != 0) {
      ret = Tarn_Set(ctx, "../../execState/val", "suspended");
   }
   for (int i = 0; ret >= 0 && i < count; i++) {
      char item[TARN_PATH_SIZE];
      // Keys are eight hex digits: index 10 gives "item/#0000000a/ix".
      Str_Sprintf(item, sizeof item, "item/#%.8x/ix", (unsigned)indexes[i]);
      ret = Tarn_SetInt(ctx, item, indexes[i]);
   }
   free(indexes);
   return ret;
}


/* Ends a command, logging a failure. */
void
VMHSSnapshotFinish(TarnCtx *ctx, const char *opPath, TarnRet code, const char *text)
{
   // Any non-negative code ends the command as done, TARN_S_FALSE included.
   if (code >= 0) {
      VMHSCmd_SetDone(ctx, opPath);
      return;
   }
   const char *t = text != NULL ? text : Tarn_GetErrorText(code);
   Warning("Cmd %s failed: %s\n", opPath, t);
   // Passed through "%s" because the text may itself contain percent signs.
   VMHSCmd_SetError(ctx, opPath, code, "%s", t);
}


void VMHSSnapshotDispatch(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm);

// Chooses how a snapshot command runs: refused when snapshots are disabled, sent to the snapshot
// tree when the configuration version supports it, else handled as undo points. If the flag cannot
// be read, the command fails rather than falling through to undo points.
void
VMHSVMCbSnapshot(TarnCtx *ctx, const char *opPath, void *data)
{
   VMHSManagedVM *vm = static_cast<VMHSManagedVM *>(data);
   Bool disabled = FALSE;
   TarnRet ret = Tarn_GetBool(ctx, (std::string(vm->vmPath) +
                                    "ryx/cfgState/val/undopoint/disabled").c_str(), &disabled);
   if (ret >= 0 && disabled) {
      char *msg = Msg_GetString("@&!*@*@(msg.vmhsvm.snapshotDisabled)"
                                "Snapshots are currently disabled.");
      VMHSSnapshotFinish(ctx, opPath, TARN_E_BAD_STATE, msg);
      free(msg);
      return;
   }
   if (ret >= 0 && VMHSSnapshotCfgVersionOk(ctx, vm->vmPath)) {
      VMHSSnapshotDispatch(ctx, opPath, vm);
      return;
   }
   /* Older VMs keep undo points. */
   if (ret < 0) {
      VMHSSnapshotFinish(ctx, opPath, ret, NULL);
      return;
   }
   VMHSVMCbSnapshotUndo(ctx, opPath, vm);
}


// Reloads the configuration and completes two commands: this one, and the one named in "in/cmd",
// whose own outcome arrives in "in/cmdRet" and "in/cmdErrText".
void
VMHSVMCbReloadCfgState(TarnCtx *ctx, const char *opPath, void *data)
{
   VMHSManagedVM *vm = static_cast<VMHSManagedVM *>(data);
   char *cmd = NULL;
   char *cmdErrText = NULL;
   int32_t cmdRet = 0;
   TarnRet ret;
   if ((ret = Tarn_AllocGet(ctx, NULL, "in/cmd", &cmd)) < 0 ||
       (ret = Tarn_GetInt(ctx, "in/cmdRet", &cmdRet)) < 0 ||
       (ret = Tarn_AllocGet(ctx, NULL, "in/cmdErrText", &cmdErrText)) < 0) {
      VMHSSnapshotFinish(ctx, opPath, ret, NULL);
      free(cmd);
      return;
   }
   char *text = NULL;
   ret = VMHSVMLoadConfig(vm, NULL, &text);
   VMHSSnapshotFinish(ctx, opPath, ret, text);
   /* "in/cmd" names the other command by its entry or by its operation. */
   std::string other;
   if (cmd != NULL && cmd[0] != '\0') {
      char parent[TARN_PATH_SIZE];
      char key[TARN_PATH_SIZE];
      other = cmd;
      // A parent named "op" means cmd is already an operation path, such as /c/#1/op/foo/, and is
      // used as it is. An entry such as /c/#1 gets its slash, then the value of its "op" node:
      // with "foo" it becomes /c/#1/op/foo/.
      if (TarnUtil_GetAbsPath(cmd, "../", parent) < 0 ||
          TarnUtil_GetTupleKey(parent, key) < 0 || strcmp(key, "op") != 0) {
         char op[TARN_PATH_SIZE];
         if (other.back() != '/') {
            other += '/';
         }
         if (Tarn_Get(ctx, (other + "op").c_str(), op, sizeof op) >= 0 && op[0] != '\0') {
            other += std::string("op/") + op + "/";
         } else {
            Log("VMHSVMCbReloadCfgState: no command at %s\n", cmd);
            // Emptied so that no command is completed at a path that names none.
            other.clear();
         }
      }
   }
   if (!other.empty()) {
      // A failed reload overrides the other command's own result. Otherwise a negative cmdRet is
      // passed on and anything else becomes TARN_S_OK; an empty text becomes NULL, so
      // VMHSSnapshotFinish falls back on the text of the code.
      if (ret < 0) {
         VMHSSnapshotFinish(ctx, other.c_str(), ret, text);
      } else {
         VMHSSnapshotFinish(ctx, other.c_str(), cmdRet < 0 ? cmdRet : TARN_S_OK,
                            cmdErrText != NULL && cmdErrText[0] != '\0' ? cmdErrText : NULL);
      }
   }
   char entry[TARN_PATH_SIZE];
   // Two levels up from /c/#1/op/foo/ is the entry /c/#1/. It is removed last, after the result
   // has been set below it.
   if (TarnUtil_GetAbsPath(opPath, "../../", entry) >= 0) {
      Tarn_LocalArrayUnset(ctx, entry, TRUE);
   }
   free(text);
   free(cmd);
   free(cmdErrText);
}

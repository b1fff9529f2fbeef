/*
 * Snapshot commands of VMs below configuration version 8, which keep at
 * most one legacy undo point.
 *
 * The commands become requests of the VM's checkpoint state
 * ("ryx/chkptState/req/#"): an element of "val/item/#" with "ix" -1 is a
 * snapshot to make, one with "present" FALSE a snapshot to delete, and
 * "param/revertToChkptIx" names the undo point to go back to.  While the
 * VM process does not run the requests are performed here on the undo
 * points, with progress written into the VM's and the request's status;
 * the undo-point library runs inside the Tarn callback, so the progress
 * function also lets the instance's idle function serve meanwhile.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnCtx.h"
#include "undopoint/undopoint.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsVMInt.h"

#define VMHSUNDO_CLONE_FLAGS (TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH)
#define VMHSUNDO_VALUE_SIZE 255

static const char kCantCreateWhileOn[] =
   "@&!*@*@(msg.vmhsvm.snapshotCantCreateWhilePoweredOn)Can't create snapshot while powered "
   "on for this virtual machine.";
static const char kNoSnapshot[] = "@&!*@*@(msg.vmhsvm.noSnapshot)No snapshot";
static const char kSnapshotInProgress[] =
   "@&!*@*@(msg.vmhsvm.snapshotInProgress)A snapshot operation is already in progress.";
static const char kPowerOpInProgress[] =
   "@&!*@*@(msg.vmhsvm.snapshotCantTakeWhilePowerOpInProgress)Can't take a snapshot while a "
   "power operation is in progress.";


int
VMHSVMIxCompare(const void *a, const void *b)
{
   return *static_cast<const int *>(a) - *static_cast<const int *>(b);
}


/* Writes the checkpoint request of one snapshot command; *msgId names a refusal. */
static TarnRet
VMHSUndoWriteRequest(TarnCtx *ctx, const char *vmPath, const char *entry, const char *op,
                     Bool hadSnapshots, const char **msgId)
{
   std::string vmp = vmPath;
   std::string req;
   TarnRet ret;
   if ((ret = Tarn_BeginTransaction(ctx)) < 0 || (ret = Tarn_SetCurrentPath(ctx, vmPath)) < 0) {
      return ret;
   }
   if ((ret = Tarn_IsSet(ctx, "ryx/chkptState/new")) == TARN_S_OK) {
      *msgId = kSnapshotInProgress;
      return TARN_E_BAD_STATE;
   }
   if (ret < 0 || (ret = Tarn_IsSet(ctx, "ryx/execState/new")) == TARN_S_OK) {
      *msgId = ret < 0 ? NULL : kPowerOpInProgress;
      return ret < 0 ? ret : TARN_E_BAD_STATE;
   }
   if ((ret = VMHSNewElement(ctx, vmp + "ryx/chkptState/req/#", &req)) < 0 ||
       (ret = Tarn_SetCurrentPath(ctx, req.c_str())) < 0 ||
       (ret = Tarn_Set(ctx, "param/cmdPath", entry)) < 0) {
      return ret;
   }
   Bool create = strcmp(op, "createSnapshot") == 0;
   if (create) {
      std::string item;
      if ((ret = VMHSNewElement(ctx, req + "val/item/#", &item)) < 0 ||
          (ret = Tarn_SetBool(ctx, (item + "present").c_str(), TRUE)) < 0) {
         return ret;
      }
   }
   if (hadSnapshots) {
      std::vector<std::string> items;
      if ((ret = VMHSArrayElements(ctx, req + "val/item/#", &items)) < 0) {
         return ret;
      }
      int32_t newest = -1;
      std::string newestItem;
      for (const std::string &it : items) {
         int32_t ix = -1;
         if ((ret = Tarn_GetInt(ctx, (it + "ix").c_str(), &ix)) < 0) {
            return ret;
         }
         if (ix > newest) {
            newest = ix;
            newestItem = it;
         }
      }
      if (strcmp(op, "revertToSnapshot") == 0) {
         ret = Tarn_SetInt(ctx, "param/revertToChkptIx", newest);
      } else if (create || strcmp(op, "removeSnapshot") == 0) {
         /* One undo point at most: a new one replaces the newest. */
         ret = newestItem.empty() ? TARN_S_OK
                                  : Tarn_SetBool(ctx, (newestItem + "present").c_str(), FALSE);
      } else {
         ret = TARN_E_NOT_IMPLEMENTED;
      }
      if (ret < 0) {
         return ret;
      }
   }
   if ((ret = Tarn_Set(ctx, "../../new", req.c_str())) < 0) {
      return ret;
   }
   return Tarn_EndTransaction(ctx, TRUE);
}


void
VMHSVMCbSnapshotUndo(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm)
{
   char entry[TARN_PATH_SIZE];
   char vmPath[TARN_PATH_SIZE];
   char op[TARN_PATH_SIZE];
   char exec[32];
   const char *msgId = NULL;
   int32_t cfgVersion = 0;
   Bool independent = FALSE;
   Bool isEmpty = TRUE;
   TarnRet ret;
   if ((ret = Tarn_SetCurrentPath(ctx, opPath)) >= 0 &&
       (ret = TarnUtil_GetAbsPath(opPath, "../../", entry)) >= 0 &&
       (ret = TarnUtil_GetPrefixPath(opPath, "/vm/#/", vmPath)) >= 0 &&
       (ret = TarnUtil_GetTupleKey(opPath, op)) >= 0 &&
       (ret = Tarn_SetCurrentPath(ctx, vmPath)) >= 0 &&
       (ret = Tarn_GetInt(ctx, "ryx/cfgVersion", &cfgVersion)) >= 0 &&
       (ret = Tarn_GetBool(ctx, "ryx/caps/hasIndependentDisks", &independent)) >= 0 &&
       (ret = Tarn_Get(ctx, "ryx/execState/val", exec, sizeof exec)) >= 0 &&
       (ret = Tarn_IsEmptyArray(ctx, "ryx/chkptState/val/item/#", &isEmpty)) >= 0) {
      if ((cfgVersion < 7 || independent) && strcmp(op, "createSnapshot") == 0 &&
          strcmp(exec, "poweredOff") != 0) {
         msgId = kCantCreateWhileOn;
         ret = TARN_E_BAD_STATE;
      } else if (isEmpty && strcmp(op, "createSnapshot") != 0) {
         msgId = kNoSnapshot;
         ret = TARN_E_BAD_STATE;
      } else {
         ret = VMHSUndoWriteRequest(ctx, vmPath, entry, op, !isEmpty, &msgId);
      }
   }
   if (Tarn_InTransaction(ctx) == TARN_S_OK) {
      Tarn_EndTransaction(ctx, FALSE);
   }
   Tarn_SetCurrentPath(ctx, opPath);
   if (ret < 0) {
      VMHSVMCmdFailId(ctx, opPath, ret, msgId);
   }
   (void)vm;
}


void
VMHSVMCbChkptStateNew(VMHSManagedVM *vm, TarnUpdate *updates)
{
   char req[TARN_PATH_SIZE];
   if (VMHSVMStateRequestToServe(vm, updates, req)) {
      VMHSVMCbRyxChkptState(vm, req);
   }
}


Bool
VMHSVMUndopointProgressFunc(void *data, int percent)
{
   VMHSUndopointProgress *p = static_cast<VMHSUndopointProgress *>(data);
   VMHSManagedVM *vm = p->vm;
   ASSERT(p->text != NULL && vm->snapshotReq != NULL);
   std::string vmp = vm->vmPath;
   std::string req = vm->snapshotReq;
   if (req.back() != '/') {
      req += '/';
   }
   TarnCtx *ctx = NULL;
   char status[32];
   TarnRet ret = Tarn_CloneCtx(vm->ctx, VMHSUNDO_CLONE_FLAGS, &ctx);
   if (ret >= 0 && (ret = Tarn_BeginTransaction(ctx)) >= 0 &&
       (ret = Tarn_Get(ctx, (vmp + "status").c_str(), status, sizeof status)) >= 0 &&
       strcmp(status, "busy") != 0 &&
       (ret = Tarn_Set(ctx, (vmp + "status").c_str(), "busy")) >= 0 &&
       (ret = Tarn_Set(ctx, (vmp + "status/busy/op").c_str(), vm->snapshotReq)) >= 0) {
      ret = Tarn_Set(ctx, (vmp + "status/busy/text").c_str(), p->text);
   }
   if (ret >= 0 &&
       (ret = Tarn_SetInt(ctx, (vmp + "status/busy/progress").c_str(), percent)) >= 0 &&
       (ret = Tarn_Get(ctx, (req + "status").c_str(), status, sizeof status)) >= 0 &&
       strcmp(status, "progress") != 0) {
      ret = Tarn_Set(ctx, (req + "status").c_str(), "progress");
   }
   if (ret >= 0 && (ret = Tarn_SetInt(ctx, (req + "status/progress").c_str(), percent)) >= 0) {
      ret = Tarn_EndTransaction(ctx, TRUE);
   }
   if (ctx != NULL) {
      if (Tarn_InTransaction(ctx) == TARN_S_OK) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      Tarn_FreeCtx(ctx);
   }
   if (ret < 0) {
      Log("VMHSVMUndopointProgressFunc failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   VMHS *vmhs = vm->owner;
   if (vmhs->idleFn != NULL) {
      Bool held = vm->callbacksSuppressed;
      if (!held) {
         VMHSVMSuppressCallbacks(vm, TRUE);
      }
      vmhs->idleFn();
      if (!held) {
         VMHSVMSuppressCallbacks(vm, FALSE);
      }
   }
   return TRUE;
}


TarnRet
VMHSVMRevertUndopoint(VMHSManagedVM *vm, int ix, Bool *takenWhileRunning)
{
   UndopointInfo *info = Undopoint_Init(vm->cfgPath, vm->keyLocator);
   if (info == NULL) {
      return TARN_E_FAIL;
   }
   Bool ok = Undopoint_Revert(info, ix);
   Undopoint_Free(info);
   if (ok && takenWhileRunning != NULL) {
      info = Undopoint_Init(vm->cfgPath, vm->keyLocator);
      if (info == NULL) {
         ok = FALSE;
      } else {
         *takenWhileRunning = Undopoint_IsCheckpointedOnline(info);
         Undopoint_Free(info);
      }
   }
   return ok ? TARN_S_OK : TARN_E_FAIL;
}


TarnRet
VMHSVMModifyCheckpoints(VMHSManagedVM *vm, const int *toDelete, int deleteCount,
                        int createCount, const char *reqPath)
{
   if (deleteCount > 1 || createCount > 1) {
      return TARN_E_NOT_IMPLEMENTED;
   }
   UndopointInfo *info = Undopoint_Init(vm->cfgPath, vm->keyLocator);
   if (info == NULL) {
      /* Nothing could be done, which must not read as done. */
      Log("VMHSVMModifyCheckpoints: no undo-point information for %s\n", vm->cfgPath);
      return TARN_E_FAIL;
   }
   if (deleteCount > 0 && !Undopoint_HasUndoState(info)) {
      Undopoint_Free(info);
      return TARN_E_FAIL;
   }
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_CloneCtx(vm->ctx, VMHSUNDO_CLONE_FLAGS, &ctx);
   if (ret < 0) {
      Undopoint_Free(info);
      return ret;
   }
   char *text = Msg_GetString(createCount > 0
                                 ? "@&!*@*@(msg.vmhsvm.undopointCreate)Creating snapshot."
                                 : "@&!*@*@(msg.vmhsvm.undopointDelete)Deleting snapshot.");
   ASSERT(vm->snapshotReq == NULL);
   vm->snapshotReq = strdup(reqPath);
   ASSERT_MEM_ALLOC(vm->snapshotReq);
   VMHSUndopointProgress progress = { vm, text };
   /* Taking a new undo point commits the old one, so it covers the deletion too. */
   Bool ok = createCount > 0
                ? Undopoint_Take(info, TRUE, VMHSVMUndopointProgressFunc, &progress)
                : Undopoint_Delete(info, 1, VMHSVMUndopointProgressFunc, &progress);
   (void)toDelete;
   ret = Tarn_Set(ctx, (std::string(vm->vmPath) + "status").c_str(), ok ? "running" : "stopped");
   if (!ok) {
      ret = TARN_E_FAIL;
      Log("VMHSVMModifyCheckpoints failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   free(vm->snapshotReq);
   vm->snapshotReq = NULL;
   free(text);
   Undopoint_Free(info);
   Tarn_FreeCtx(ctx);
   return ret;
}


static void VMHSUndoEndCmd(TarnCtx *ctx, const char *cmdPath, TarnRet result, const char *text);


/*
 * Ends the wait for a power-on started after a revert: the checkpoint
 * request and the command that asked for the revert take its result.  The
 * mount replaces the local power request, so the command is kept aside.
 */
static void
VMHSVMCbRevertPowerOnStatus(VMHSManagedVM *vm, TarnUpdate *updates)
{
   if (updates == NULL || updates->action != TARN_ACTION_SET || vm->snapshotReq == NULL) {
      return;
   }
   char powerReq[TARN_PATH_SIZE];
   char status[VMHSUNDO_VALUE_SIZE];
   char id[VMHSUNDO_VALUE_SIZE] = "";
   char text[VMHSUNDO_VALUE_SIZE] = "";
   char event[VMHSUNDO_VALUE_SIZE] = "";
   std::string statusPath = updates->path;
   TarnCtx *ctx = NULL;
   TarnRet ret = TarnUtil_GetAbsPath(updates->path, "../", powerReq);
   if (ret >= 0) {
      ret = Tarn_CloneCtx(vm->ctx, VMHSUNDO_CLONE_FLAGS, &ctx);
   }
   /* The status travels with the change: the request may be gone by now. */
   Str_Strcpy(status, updates->value != NULL ? updates->value : "", sizeof status);
   if (ret < 0 || strcmp(status, "progress") == 0 || status[0] == '\0') {
      if (ctx != NULL) {
         Tarn_FreeCtx(ctx);
      }
      return;
   }
   Bool error = strcmp(status, "error") == 0;
   std::string sp = std::string(powerReq) + "status/error/";
   if (error && ((ret = Tarn_Get(ctx, (sp + "id").c_str(), id, sizeof id)) < 0 ||
                 (ret = Tarn_Get(ctx, (sp + "text").c_str(), text, sizeof text)) < 0 ||
                 (ret = Tarn_Get(ctx, (sp + "event").c_str(), event, sizeof event)) < 0)) {
      Log("VMHSVMCbRevertPowerOnStatus: %s\n", Tarn_GetErrorText(ret));
   }
   std::string req = vm->snapshotReq;
   if (req.back() != '/') {
      req += '/';
   }
   /* The reload after the revert usually took the request away; the command ends anyway. */
   if (Tarn_IsSet(ctx, req.c_str()) == TARN_S_OK && (ret = Tarn_BeginTransaction(ctx)) >= 0) {
      if (!error) {
         ret = Tarn_Set(ctx, (req + "status").c_str(), "done");
      } else if ((ret = Tarn_Set(ctx, (req + "status").c_str(), "error")) >= 0 &&
                 (ret = Tarn_Set(ctx, (req + "status/error/id").c_str(), id)) >= 0 &&
                 (ret = Tarn_Set(ctx, (req + "status/error/text").c_str(), text)) >= 0) {
         ret = Tarn_Set(ctx, (req + "status/error/event").c_str(), event);
      }
      ret = ret >= 0 ? Tarn_EndTransaction(ctx, TRUE) : (Tarn_EndTransaction(ctx, FALSE), ret);
   }
   if (ret >= 0) {
      ret = Tarn_Unset(ctx, powerReq);
   }
   if (ret < 0) {
      Log("VMHSVMCbRevertPowerOnStatus failed: %s\n", Tarn_GetErrorText(ret));
   }
   std::string cmdStatus = vm->snapshotCmd != NULL ? vm->snapshotCmd : "";
   if (!cmdStatus.empty()) {
      cmdStatus += cmdStatus.back() == '/' ? "status" : "/status";
   }
   char ended[VMHSUNDO_VALUE_SIZE] = "";
   /* A launch that failed before the mount has ended the command already; one in progress has not. */
   if (vm->snapshotCmd != NULL &&
       (Tarn_Get(ctx, cmdStatus.c_str(), ended, sizeof ended) < 0 || ended[0] == '\0' ||
        strcmp(ended, "inProgress") == 0)) {
      TarnRet result = TARN_S_OK;
      if (error) {
         result = id[0] != '\0' ? (TarnRet)atoi(id) : TARN_E_FAIL;
         result = result < 0 ? result : TARN_E_FAIL;
      }
      VMHSUndoEndCmd(ctx, vm->snapshotCmd, result, error && text[0] != '\0' ? text : NULL);
   }
   Tarn_UnregisterCallback(vm->ctx, statusPath.c_str(),
                           reinterpret_cast<void *>(VMHSVMCbRevertPowerOnStatus));
   free(vm->snapshotReq);
   vm->snapshotReq = NULL;
   free(vm->snapshotCmd);
   vm->snapshotCmd = NULL;
   Tarn_FreeCtx(ctx);
}


void
VMHSVMUndoPowerOnFailed(VMHSManagedVM *vm, const char *powerReq)
{
   std::string status = powerReq;
   status += status.empty() || status.back() != '/' ? "/status" : "status";
   if (vm->snapshotReq == NULL ||
       Tarn_UnregisterCallback(vm->ctx, status.c_str(),
                               reinterpret_cast<void *>(VMHSVMCbRevertPowerOnStatus)) !=
          TARN_S_OK) {
      return;
   }
   free(vm->snapshotReq);
   vm->snapshotReq = NULL;
   free(vm->snapshotCmd);
   vm->snapshotCmd = NULL;
}


/* Starts the power-on after reverting to an undo point taken while the VM ran. */
static TarnRet
VMHSUndoPowerOnAfterRevert(VMHSManagedVM *vm, TarnCtx *ctx, const char *reqPath,
                           const char *cmdPath)
{
   char state[TARN_PATH_SIZE];
   std::string power;
   TarnRet ret;
   if ((ret = TarnUtil_GetAbsPath(reqPath, "../../../execState/", state)) < 0 ||
       (ret = VMHSNewElement(ctx, std::string(state) + "req/#", &power)) < 0 ||
       (ret = Tarn_Set(ctx, (power + "val").c_str(), "poweredOn")) < 0 ||
       (ret = Tarn_Set(ctx, (power + "param/cmdPath").c_str(), cmdPath)) < 0 ||
       (ret = Tarn_RegisterCallback(vm->ctx, (power + "status").c_str(), TARN_CB_UPDATES,
                                    reinterpret_cast<void *>(VMHSVMCbRevertPowerOnStatus))) < 0) {
      return ret;
   }
   ASSERT(vm->snapshotReq == NULL && vm->snapshotCmd == NULL);
   vm->snapshotReq = strdup(reqPath);
   ASSERT_MEM_ALLOC(vm->snapshotReq);
   if (cmdPath[0] != '\0') {
      vm->snapshotCmd = strdup(cmdPath);
      ASSERT_MEM_ALLOC(vm->snapshotCmd);
   }
   char chkptNew[TARN_PATH_SIZE];
   if ((ret = Tarn_Set(ctx, (std::string(state) + "new").c_str(), power.c_str())) >= 0 &&
       (ret = TarnUtil_GetAbsPath(reqPath, "../../new", chkptNew)) >= 0 &&
       Tarn_IsSet(ctx, chkptNew) == TARN_S_OK) {
      /* Usually gone with the reload already. */
      ret = Tarn_Unset(ctx, chkptNew);
   }
   if (ret >= 0) {
      ret = Tarn_EndTransaction(ctx, TRUE);
   }
   if (ret < 0) {
      Tarn_UnregisterCallback(vm->ctx, (power + "status").c_str(),
                              reinterpret_cast<void *>(VMHSVMCbRevertPowerOnStatus));
      free(vm->snapshotReq);
      vm->snapshotReq = NULL;
      free(vm->snapshotCmd);
      vm->snapshotCmd = NULL;
   }
   return ret;
}


/* The undo points a request creates (ix -1, present) and deletes (listed, not present). */
static TarnRet
VMHSUndoListChanges(TarnCtx *ctx, VMHSManagedVM *vm, const char *reqPath,
                    std::vector<int> *toDelete, int *createCount)
{
   int *current = NULL;
   int count = 0;
   TarnRet ret = VMHSVMGetUndopoints(vm, &current, &count, NULL);
   std::vector<std::string> items;
   if (ret >= 0) {
      ret = VMHSArrayElements(ctx, std::string(reqPath) + "val/item/#", &items);
   }
   for (size_t i = 0; ret >= 0 && i < items.size(); i++) {
      int32_t ix = -1;
      Bool present = TRUE;
      if ((ret = Tarn_GetInt(ctx, (items[i] + "ix").c_str(), &ix)) < 0 ||
          (ret = Tarn_GetBool(ctx, (items[i] + "present").c_str(), &present)) < 0) {
         break;
      }
      int key = ix;
      if (ix != -1 && !present && count > 0 &&
          bsearch(&key, current, count, sizeof *current, VMHSVMIxCompare) != NULL) {
         toDelete->push_back(ix);
      } else if (ix == -1 && present) {
         (*createCount)++;
      }
   }
   free(current);
   return ret;
}


/*
 * Ends the command a checkpoint request was written for.  The request
 * itself does not survive the reload that follows every undo-point
 * operation, so it cannot carry the result to the command.
 */
static void
VMHSUndoEndCmd(TarnCtx *ctx, const char *cmdPath, TarnRet result, const char *text)
{
   if (cmdPath[0] == '\0') {
      return;
   }
   std::string entry = cmdPath;
   if (entry.back() != '/') {
      entry += '/';
   }
   char op[TARN_PATH_SIZE];
   if (Tarn_Get(ctx, (entry + "op").c_str(), op, sizeof op) < 0 || op[0] == '\0') {
      Log("VMHSVMCbRyxChkptState: no command at %s\n", cmdPath);
      return;
   }
   VMHSCompleteCmd(ctx, (entry + "op/" + op + "/").c_str(), result,
                   result < 0 && text == NULL ? Tarn_GetErrorText(result) : text);
}


void
VMHSVMCbRyxChkptState(VMHSManagedVM *vm, const char *reqPath)
{
   VMHS *vmhs = vm->owner;
   std::string req = reqPath;
   if (req.back() != '/') {
      req += '/';
   }
   TarnCtx *ctx = NULL;
   int32_t revertIx = -1;
   char cmdPath[VMHSUNDO_VALUE_SIZE] = "";
   char *errText = NULL;
   Bool asOwner = FALSE;
   Bool poweringOn = FALSE;
   TarnRet ret = Tarn_CloneCtx(vm->ctx, VMHSUNDO_CLONE_FLAGS, &ctx);
   if (ret >= 0 && (ret = Tarn_SetCurrentPath(ctx, req.c_str())) >= 0 &&
       (ret = Tarn_GetInt(ctx, "param/revertToChkptIx", &revertIx)) >= 0 &&
       (ret = Tarn_Get(ctx, "param/cmdPath", cmdPath, sizeof cmdPath)) >= 0 &&
       (cmdPath[0] == '\0' || (ret = Tarn_Set(ctx, "param/cmdPath", "")) >= 0)) {
      /*
       * The command is ended here (or by the power-on after a revert): an
       * empty "param/cmdPath" keeps the request's watchers off it when the
       * reload takes the request away.
       */
      /* The undo points are the file owner's; another user's are refused. */
      asOwner = VMHSImpersonate(vmhs, vm->cfgPath);
      if (!asOwner) {
         ret = TARN_E_PERMISSION;
      }
   }
   Bool takenWhileRunning = FALSE;
   if (ret >= 0) {
      if (revertIx != -1) {
         ret = VMHSVMRevertUndopoint(vm, revertIx, &takenWhileRunning);
      } else {
         std::vector<int> toDelete;
         int createCount = 0;
         ret = VMHSUndoListChanges(ctx, vm, req.c_str(), &toDelete, &createCount);
         if (ret >= 0 && (createCount > 0 || !toDelete.empty())) {
            ret = VMHSVMModifyCheckpoints(vm, toDelete.data(), (int)toDelete.size(), createCount,
                                          req.c_str());
         }
      }
   }
   if (ret >= 0 && (ret = VMHSVMLoadConfig(vm, NULL, &errText)) >= 0 &&
       (ret = Tarn_BeginTransaction(ctx)) >= 0) {
      if (takenWhileRunning) {
         ret = VMHSUndoPowerOnAfterRevert(vm, ctx, req.c_str(), cmdPath);
         poweringOn = ret >= 0;
      } else {
         ret = Tarn_EndTransaction(ctx, TRUE);
      }
   }
   if (ctx != NULL && Tarn_InTransaction(ctx) == TARN_S_OK) {
      Tarn_EndTransaction(ctx, FALSE);
   }
   if (asOwner) {
      VMHSUnimpersonate(vmhs);
   }
   if (ret < 0) {
      Log("VMHSVMCbRyxChkptState failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   if (!poweringOn) {
      TarnCtx *use = ctx != NULL ? ctx : vm->ctx;
      VMHSCompleteStateReq(use, req.c_str(), ret, errText);
      VMHSUndoEndCmd(use, cmdPath, ret, errText);
   }
   free(errText);
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
}

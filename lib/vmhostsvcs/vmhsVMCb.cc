/*
 * Per-VM callbacks: the registration of every watch and command of a
 * managed VM, the power commands, the power-on of a VM that does not run,
 * the request-status to command mapping and the answer to a VM's question.
 *
 * Power, configuration and snapshot commands become state requests
 * ("ryx/<state>/req/#" with "param/cmdPath" naming the command entry).
 * Whoever serves the state (this module while the VM does not run, the VM
 * process once mounted) writes the request's status; VMHSVMCbReqStatus
 * carries it to the command and VMHSVMCbReqUnset fails a command whose
 * request vanished unanswered.  The command stays in progress in between,
 * marked busy below the VM path.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "misc/panic.h"
#include "string/str.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsVMInt.h"

/* Entry-context watches that wait while the VM process is being started or unmounted. */
#define VMHSVMCB_HELD_FLAGS (TARN_CB_UPDATES | TARN_CB_SUPPRESSIBLE)
/* Request watches that stay active in every state. */
#define VMHSVMCB_REQ_FLAGS TARN_CB_UPDATES

#define VMHSVM_SOFT_OPTION_SIZE 65
#define VMHSVM_STATUS_SIZE 65

static const char kPowerOpInProgress[] =
   "@&!*@*@(msg.vmhsvm.powerOpInProgress)A power operation is already in progress";
static const char kPowerOpAlreadyOn[] =
   "@&!*@*@(msg.vmhsvm.powerOpAlreadyOn)The virtual machine is already powered on";
static const char kPowerOpNotOn[] =
   "@&!*@*@(msg.vmhsvm.powerOpNotOn)The virtual machine is not powered on";
static const char kPowerOnNoConfig[] =
   "@&!*@*@(msg.vmhsvm.powerOnNoConfig)The virtual machine cannot be powered on: its configuration "
   "file \"%s\" does not exist. It may have been moved or deleted.";
static const char kPowerOnNotOwner[] =
   "@&!*@*@(msg.vmhsvm.powerOnNotOwner)You do not have permission to power on this virtual "
   "machine: its configuration file belongs to another user";


TarnRet
VMHSVMLaunchAsOwner(VMHSManagedVM *vm)
{
   VMHS *vmhs = vm->owner;
   if (!VMHSImpersonate(vmhs, vm->cfgPath)) {
      Warning("VMHS: %s belongs to another user: its VM process is not started\n", vm->cfgPath);
      return TARN_E_PERMISSION;
   }
   TarnRet ret = vmhs->launcher(vmhs, vm->vmPath, vm->cfgPath, vm->value);
   VMHSUnimpersonate(vmhs);
   return ret;
}


static inline Bool
VMHSVMMultiUser(const VMHSManagedVM *vm)
{
   return (vm->owner->flags & VMHS_FLAG_SINGLE_USER) == 0;
}


/* The first change of a list when it is a new, non-empty value; else NULL. */
static const TarnUpdate *
VMHSVMNewValue(const TarnUpdate *updates)
{
   if (updates == NULL || updates->action != TARN_ACTION_SET || updates->value == NULL ||
       updates->value[0] == '\0') {
      return NULL;
   }
   return updates;
}


/* The request a changed "new" points at: cross references travel relative to "new". */
static TarnRet
VMHSVMRequestOf(const TarnUpdate *u, char *reqPath)
{
   return TarnUtil_GetAbsPath(u->path, u->value, reqPath);
}


/* A context for a handler: the entry context's user, nothing else. */
static TarnRet
VMHSVMCloneCtx(VMHSManagedVM *vm, TarnCtx **ctx)
{
   TarnRet ret = Tarn_CloneCtx(vm->ctx, TARN_CLONE_USER, ctx);
   if (ret < 0) {
      *ctx = NULL;
   }
   return ret;
}


/* The operation path of a command entry: entry + "op/" + its op's value + "/". */
static TarnRet
VMHSVMCmdOpPath(TarnCtx *ctx, const char *cmdPath, std::string *opPath)
{
   char op[TARN_PATH_SIZE];
   TarnRet ret = Tarn_Get(ctx, (std::string(cmdPath) + "op").c_str(), op, sizeof op);
   if (ret >= 0 && op[0] == '\0') {
      ret = TARN_E_NOT_FOUND;
   }
   if (ret >= 0) {
      *opPath = std::string(cmdPath) + "op/" + op + "/";
   }
   return ret;
}


/*
 * Whether a command entry still waits for its end: it exists and its
 * status is unset or "inProgress".  0 yes, 1 no, or a Tarn failure.
 */
static TarnRet
VMHSVMCmdOpen(TarnCtx *ctx, const char *cmdPath)
{
   char status[VMHSVM_STATUS_SIZE];
   TarnRet ret = Tarn_IsSet(ctx, cmdPath);
   if (ret != TARN_S_OK) {
      return ret;
   }
   if ((ret = Tarn_Get(ctx, (std::string(cmdPath) + "status").c_str(), status,
                       sizeof status)) < 0) {
      return ret;
   }
   return status[0] == '\0' || strcmp(status, "inProgress") == 0 ? TARN_S_OK : TARN_S_FALSE;
}


/* Ends a command with a failure: logs and writes the text (a message ID is looked up). */
static void
VMHSVMCmdFail(TarnCtx *ctx, const char *opPath, TarnRet code, const char *text)
{
   char *msg = text != NULL ? Msg_GetString(text) : NULL;
   const char *t = msg != NULL ? msg : Tarn_GetErrorText(code);
   Warning("Cmd %s failed: %s\n", opPath, t);
   VMHSCmd_SetError(ctx, opPath, code, "%s", t);
   free(msg);
}


/*
 * Writes the power request of one command in one transaction; *text is a
 * message ID for the refusals.
 */
static TarnRet
VMHSVMPowerRequest(TarnCtx *ctx, const char *vmPath, const char *entry, const char *op,
                   const char *softOption, const char **text)
{
   char action[32];
   TarnRet ret;
   if ((ret = Tarn_BeginTransaction(ctx)) < 0) {
      return ret;
   }
   if ((ret = Tarn_SetCurrentPath(ctx, vmPath)) < 0 ||
       (ret = Tarn_Get(ctx, "ryx/cfgState/val/undopoint/action", action, sizeof action)) < 0) {
      return ret;
   }
   Bool autoRevert = strcmp(action, "autoRevert") == 0;
   int exec = VMHSVMGetExecState(ctx, vmPath);

   std::string req;
   if ((ret = VMHSNewElement(ctx, std::string(vmPath) + "ryx/execState/req/#", &req)) < 0 ||
       (ret = Tarn_SetCurrentPath(ctx, req.c_str())) < 0) {
      return ret;
   }
   ret = Tarn_IsSet(ctx, "../../new");
   if (ret == TARN_S_OK) {
      *text = kPowerOpInProgress;
      return TARN_E_BAD_STATE;
   }
   if (ret < 0) {
      return ret;
   }
   Log("VMHSVMCbPower: Setting state of VM %s to %s with option %s\n", vmPath, op, softOption);
   if ((ret = Tarn_Set(ctx, "param/softOption", softOption)) < 0 ||
       (ret = Tarn_Set(ctx, "param/cmdPath", entry)) < 0) {
      return ret;
   }

   const char *val;
   Bool reset = FALSE;
   if (strcmp(op, "powerOn") == 0 || strcmp(op, "resume") == 0) {
      if (exec == 1) {
         *text = kPowerOpAlreadyOn;
         return TARN_E_BAD_STATE;
      }
      val = "poweredOn";
   } else if (strcmp(op, "powerOff") == 0 || strcmp(op, "reset") == 0 ||
              strcmp(op, "suspend") == 0) {
      if (exec != 1) {
         *text = kPowerOpNotOn;
         return TARN_E_BAD_STATE;
      }
      reset = strcmp(op, "reset") == 0;
      val = strcmp(op, "suspend") == 0 ? "suspended" : "poweredOff";
      /* Reverting on power-off discards the guest's state anyway: no need to ask it. */
      if (strcmp(op, "powerOff") == 0 && autoRevert && VMHSSnapshot_HasCurrent(ctx, vmPath) &&
          (ret = Tarn_Set(ctx, "param/softOption", "hard")) < 0) {
         return ret;
      }
   } else {
      return TARN_E_NOT_IMPLEMENTED;
   }
   if ((ret = Tarn_Set(ctx, "val", val)) < 0 ||
       (ret = Tarn_SetBool(ctx, "param/reset", reset)) < 0 ||
       (ret = Tarn_Set(ctx, "../../new", req.c_str())) < 0) {
      return ret;
   }
   return Tarn_EndTransaction(ctx, TRUE);
}


/* "powerOn", "powerOff", "reset", "suspend" and "resume" of a VM's "cmd/##". */
static void
VMHSVMCbPower(TarnCtx *ctx, const char *opPath)
{
   char entry[TARN_PATH_SIZE];
   char vmPath[TARN_PATH_SIZE];
   char op[TARN_PATH_SIZE];
   char softOption[VMHSVM_SOFT_OPTION_SIZE];
   const char *text = NULL;
   TarnRet ret;
   if ((ret = Tarn_SetCurrentPath(ctx, opPath)) >= 0 &&
       (ret = TarnUtil_GetAbsPath(opPath, "../../", entry)) >= 0 &&
       (ret = TarnUtil_GetPrefixPath(opPath, "/vm/#/", vmPath)) >= 0 &&
       (ret = TarnUtil_GetTupleKey(opPath, op)) >= 0 &&
       (ret = Tarn_Get(ctx, "in/softOption", softOption, sizeof softOption)) >= 0) {
      ret = VMHSVMPowerRequest(ctx, vmPath, entry, op, softOption, &text);
   }
   if (Tarn_InTransaction(ctx) == TARN_S_OK) {
      Tarn_EndTransaction(ctx, FALSE);
   }
   if (ret < 0) {
      VMHSVMCmdFail(ctx, opPath, ret, text);
      return;
   }
   VMHSSetBusy(ctx, vmPath, entry, TRUE);
}


/*
 * Ends a power-on of a VM that does not run before or after the launch:
 * the request (and through it the command) fails.
 */
static void
VMHSVMPowerOnFailed(VMHSManagedVM *vm, const char *reqPath, TarnRet code, const char *text)
{
   VMHS *vmhs = vm->owner;
   std::string t = text != NULL ? text
                 : code == TARN_E_MESSAGE && vmhs->lastError != NULL ? vmhs->lastError
                 : Tarn_GetErrorText(code);
   if (vm->pendingReq == NULL) {
      /* The launch-failure path fails the kept request and its command. */
      vm->pendingReq = strdup(reqPath);
      if (vm->pendingReq == NULL) {
         Panic("VMHSVMCbExecStateNew: out of memory\n");
      }
   }
   VMHSVMLaunchFailed(vmhs, vm->vmPath, code, t.c_str());
}


/* The configuration file, or a folder on its way, is gone (moved, deleted). */
static Bool
VMHSVMCfgMissing(const char *cfgPath)
{
   struct stat st;
   return cfgPath != NULL && stat(cfgPath, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}


/* "ryx/execState/new" while the VM process does not run: start it for a power-on. */
static void
VMHSVMCbExecStateNew(VMHSManagedVM *vm, TarnUpdate *updates)
{
   if (vm->state == VMHSVM_MOUNTED) {
      return;
   }
   ASSERT(vm->state == VMHSVM_IDLE);
   ASSERT(updates != NULL && updates->next == NULL);
   const TarnUpdate *u = VMHSVMNewValue(updates);
   if (u == NULL) {
      return;
   }
   VMHS *vmhs = vm->owner;
   char req[TARN_PATH_SIZE];
   TarnCtx *ctx = NULL;
   Bool lockOut = FALSE;
   char val[32];
   TarnRet ret = VMHSVMRequestOf(u, req);
   if (ret < 0) {
      Warning("VMHSVMCbExecStateNew: no request at %s\n", u->value);
      return;
   }
   if ((ret = VMHSVMCloneCtx(vm, &ctx)) < 0 || (ret = Tarn_SetCurrentPath(ctx, req)) < 0 ||
       (ret = Tarn_GetBool(ctx, "param/lockOut", &lockOut)) < 0) {
      Warning("VMHSVMCbExecStateNew failed: %s\n", Tarn_GetErrorText(ret));
      VMHSVMPowerOnFailed(vm, req, ret, NULL);
   } else if (lockOut) {
      /* Someone else serves this request. */
   } else if (VMHSVMCfgMissing(vm->cfgPath)) {
      /* The VM program would end at once without it: nothing is started, and the user is told why. */
      char *msg = Msg_Format(kPowerOnNoConfig, vm->cfgPath);
      Log("VMHSVMCbExecStateNew: no configuration file %s\n", vm->cfgPath);
      VMHSVMPowerOnFailed(vm, req, TARN_E_MESSAGE, msg);
      free(msg);
   } else if (!VMHSImpersonate(vmhs, vm->cfgPath)) {
      char *msg = Msg_GetString(kPowerOnNotOwner);
      VMHSVMPowerOnFailed(vm, req, TARN_E_MESSAGE, msg);
      free(msg);
   } else {
      if ((ret = Tarn_Get(ctx, "val", val, sizeof val)) >= 0 && strcmp(val, "poweredOn") != 0) {
         ret = TARN_E_INVALID_ARG;
      }
      if (ret >= 0) {
         ASSERT(vm->pendingReq == NULL);
         free(vm->softOption);
         vm->softOption = NULL;
         if ((vm->pendingReq = strdup(req)) == NULL ||
             (ret = Tarn_AllocGet(ctx, NULL, "param/softOption", &vm->softOption)) < 0) {
            ret = ret < 0 ? ret : TARN_E_NO_MEMORY;
         }
      }
      if (ret >= 0) {
         vm->state = VMHSVM_LAUNCHING;
         VMHSVMSuppressCallbacks(vm, TRUE);
         VMHSClearLastError(vmhs);
         ret = vmhs->launcher(vmhs, vm->vmPath, vm->cfgPath, vm->value);
      }
      VMHSUnimpersonate(vmhs);
      if (ret < 0) {
         VMHSVMPowerOnFailed(vm, req, ret, NULL);
      }
   }
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
}


/* A request's "status" → its command's status. */
static void
VMHSVMCbReqStatus(VMHSManagedVM *vm, TarnUpdate *updates)
{
   const TarnUpdate *u = VMHSVMNewValue(updates);
   if (u == NULL) {
      return;
   }
   TarnCtx *ctx = NULL;
   char req[TARN_PATH_SIZE];
   char cmdPath[TARN_PATH_SIZE];
   char status[VMHSVM_STATUS_SIZE];
   char vmPath[TARN_PATH_SIZE];
   std::string opPath;
   TarnRet ret;
   if ((ret = VMHSVMCloneCtx(vm, &ctx)) < 0 ||
       (ret = TarnUtil_GetAbsPath(u->path, "../", req)) < 0 ||
       (ret = Tarn_SetCurrentPath(ctx, req)) < 0 ||
       (ret = Tarn_Get(ctx, "param/cmdPath", cmdPath, sizeof cmdPath)) < 0 ||
       (ret = Tarn_Get(ctx, "status", status, sizeof status)) < 0) {
      goto out;
   }
   if (cmdPath[0] == '\0') {
      /* Written directly, not for a command: nobody else reads the outcome. */
      if (strcmp(status, "progress") != 0) {
         ret = Tarn_Unset(ctx, req);
      }
      goto out;
   }
   if (strcmp(status, "progress") != 0 &&
       (ret = TarnUtil_GetPrefixPath(cmdPath, "/vm/#/", vmPath)) >= 0) {
      VMHSSetBusy(ctx, vmPath, cmdPath, FALSE);
   }
   if (ret < 0 || (ret = VMHSVMCmdOpen(ctx, cmdPath)) < 0) {
      goto out;
   }
   if (ret == TARN_S_FALSE) {
      /* Ended or gone (a failed launch ends its command itself): end it only once. */
      ret = TARN_S_OK;
      if (strcmp(status, "progress") != 0) {
         ret = Tarn_Unset(ctx, req);
      }
      goto out;
   }
   if ((ret = VMHSVMCmdOpPath(ctx, cmdPath, &opPath)) < 0) {
      goto out;
   }
   if (strcmp(status, "done") == 0 || strcmp(status, "canceled") == 0) {
      if (status[0] == 'c') {
         char op[TARN_PATH_SIZE];
         TarnUtil_GetTupleKey(opPath.c_str(), op);
         Log("VMHSVMCbReqStatus cancelled: %s\n", op);
      }
      VMHSCmd_SetDone(ctx, opPath.c_str());
      ret = Tarn_Unset(ctx, req);
   } else if (strcmp(status, "error") == 0) {
      char id[TARN_PATH_SIZE];
      char *text = NULL;
      if ((ret = Tarn_Get(ctx, "status/error/id", id, sizeof id)) >= 0 &&
          (ret = Tarn_AllocGet(ctx, NULL, "status/error/text", &text)) >= 0) {
         /* "errorText" and other non-numbers carry their meaning in the text. */
         TarnRet code = (TarnRet)strtol(id, NULL, 10);
         if (code == 0) {
            code = TARN_E_FAIL;
         }
         VMHSCmd_SetError(ctx, opPath.c_str(), code, "%s",
                          text != NULL ? text : Tarn_GetErrorText(code));
         ret = Tarn_Unset(ctx, req);
      }
      free(text);
   } else if (strcmp(status, "progress") == 0) {
      int32_t percent = 0;
      if ((ret = Tarn_GetInt(ctx, "status/progress", &percent)) >= 0) {
         ret = VMHSCmd_SetProgress(ctx, opPath.c_str(), percent);
      }
   } else {
      Log("VMHSVMCbReqStatus: ignoring status %s of %s\n", status, req);
   }
out:
   if (ret < 0) {
      Warning("VMHSVMCbReqStatus failed: %s\n", Tarn_GetErrorText(ret));
   }
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
}


/* A request's "param/cmdPath" unset: its command, still open, can no longer end. */
static void
VMHSVMCbReqUnset(VMHSManagedVM *vm, TarnUpdate *updates)
{
   TarnCtx *ctx = NULL;
   TarnRet ret = VMHSVMCloneCtx(vm, &ctx);
   for (const TarnUpdate *u = updates; ret >= 0 && u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_UNSET || u->value == NULL || u->value[0] == '\0') {
         continue;
      }
      /* A command that reported progress is still waiting for its end too. */
      const char *cmdPath = u->value;
      if ((ret = VMHSVMCmdOpen(ctx, cmdPath)) != TARN_S_OK) {
         continue;
      }
      std::string opPath;
      VMHSSetBusy(ctx, vm->vmPath, cmdPath, FALSE);
      if ((ret = VMHSVMCmdOpPath(ctx, cmdPath, &opPath)) >= 0) {
         ret = VMHSCmd_SetError(ctx, opPath.c_str(), TARN_E_NO_PEER, "%s",
                                Tarn_GetErrorText(TARN_E_NO_PEER));
      }
   }
   if (ret < 0) {
      Warning("VMHSVMCbReqUnset failed: %s\n", Tarn_GetErrorText(ret));
   }
   if (ctx != NULL) {
      Tarn_FreeCtx(ctx);
   }
}


/* Writes the answer into the question; nothing is written unless every write succeeds. */
static TarnRet
VMHSVMWriteAnswer(TarnCtx *ctx, const char *msgPath, const char *choice, const char *data,
                  Bool suppress, Bool password)
{
   TarnRet ret;
   if ((ret = Tarn_SetCurrentPath(ctx, msgPath)) < 0 || (ret = Tarn_BeginTransaction(ctx)) < 0) {
      return ret;
   }
   if ((ret = Tarn_Set(ctx, "input/choice", choice)) < 0 ||
       (ret = Tarn_SetBool(ctx, "input/suppress", suppress)) < 0 ||
       (ret = Tarn_Set(ctx, "input/data", data)) < 0 ||
       (ret = Tarn_SetBool(ctx, "input/password", password)) < 0) {
      TarnRet drop = Tarn_EndTransaction(ctx, FALSE);
      if (drop < 0) {
         Warning("VMHSVMCbAnswerMsg: dropping the answer failed: %s\n", Tarn_GetErrorText(drop));
      }
      return ret;
   }
   /* The question may live in the VM process's tree, which can vanish under the commit. */
   return Tarn_EndTransaction(ctx, TRUE);
}


/*
 * TRUE when msgPath names an element of the "msg/event/#" array of the VM
 * whose command opPath is: an answer never reaches another VM's question.
 */
static Bool
VMHSVMOwnQuestion(const char *opPath, const char *msgPath)
{
   char vm[TARN_PATH_SIZE];
   if (TarnUtil_GetPrefixPath(opPath, "/vm/#/", vm) < 0) {
      return FALSE;
   }
   std::string prefix = std::string(vm) + "msg/event/#";
   std::string m = msgPath;
   if (m.empty() || m.back() != '/') {
      m += '/';
   }
   if (m.size() <= prefix.size() + 1 || m.compare(0, prefix.size(), prefix) != 0) {
      return FALSE;
   }
   std::string key = m.substr(prefix.size(), m.size() - prefix.size() - 1);
   return key.find('/') == std::string::npos && key.find('#') == std::string::npos &&
          key != "." && key != "..";
}


/* "answerMsg" of a VM's "cmd/##": the answer to a question in "msg/event/#". */
static void
VMHSVMCbAnswerMsg(TarnCtx *ctx, const char *opPath)
{
   ASSERT(Tarn_CheckPath(NULL, opPath, "/vm/#/cmd/##/op/answerMsg/"));
   char *choice = NULL;
   char *data = NULL;
   Bool suppress = FALSE;
   Bool password = FALSE;
   char msgPath[TARN_PATH_SIZE];
   TarnRet ret;
   if ((ret = Tarn_SetCurrentPath(ctx, opPath)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, "in/choice", &choice)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, "in/data", &data)) >= 0 &&
       (ret = Tarn_GetBool(ctx, "in/suppress", &suppress)) >= 0 &&
       (ret = Tarn_GetBool(ctx, "in/password", &password)) >= 0 &&
       (ret = Tarn_Get(ctx, "in/msgPath", msgPath, sizeof msgPath)) >= 0) {
      if (!VMHSVMOwnQuestion(opPath, msgPath)) {
         Log("VMHSVMCbAnswerMsg: %s is no question of this VM\n", msgPath);
         ret = TARN_E_INVALID_ARG;
      } else {
         ret = VMHSVMWriteAnswer(ctx, msgPath, choice, data, suppress, password);
      }
   }
   if (ret >= 0) {
      /* A password does not stay in the command once it is answered. */
      Bool inTx = password && Tarn_SetCurrentPath(ctx, opPath) >= 0 &&
                  Tarn_BeginTransaction(ctx) >= 0;
      if (inTx && Tarn_IsSet(ctx, "in/data") == TARN_S_OK) {
         (void)Tarn_Unset(ctx, "in/data");
      }
      VMHSCmd_SetDone(ctx, opPath);
      if (inTx) {
         (void)Tarn_EndTransaction(ctx, TRUE);
      }
   } else {
      if (password && Tarn_SetCurrentPath(ctx, opPath) >= 0 &&
          Tarn_IsSet(ctx, "in/data") == TARN_S_OK) {
         (void)Tarn_Unset(ctx, "in/data");
      }
      VMHSVMCmdFail(ctx, opPath, ret, NULL);
   }
   if (data != NULL) {
      /* The data of a password question is the password. */
      memset(data, 0, strlen(data));
   }
   free(choice);
   free(data);
}


static void
VMHSVMCbIgnore(VMHSManagedVM *, TarnUpdate *)
{
}


Bool
VMHSSnapshot_HasCurrent(TarnCtx *ctx, const char *vmPath)
{
   char current[TARN_PATH_SIZE];
   current[0] = '\0';
   TarnRet ret = Tarn_Get(ctx, (std::string(vmPath) + "snapshot/current").c_str(), current,
                          sizeof current);
   return ret == TARN_S_OK && current[0] != '\0';
}


/* Registers a watch of the entry context (path relative to the VM path). */
static TarnRet
VMHSVMWatch(VMHSManagedVM *vm, const char *path, uint32_t flags, VMHSVMCbFn fn)
{
   return Tarn_RegisterCallback(vm->ctx, path, flags, (void *)fn);
}


/* The status and vanished-request watches of one state's requests ("ryx/<state>/req/#/"). */
static TarnRet
VMHSVMWatchRequests(VMHSManagedVM *vm, const char *reqs)
{
   TarnRet ret = VMHSVMWatch(vm, (std::string(reqs) + "status").c_str(), VMHSVMCB_REQ_FLAGS,
                             VMHSVMCbReqStatus);
   if (ret >= 0) {
      ret = VMHSVMWatch(vm, (std::string(reqs) + "param/cmdPath").c_str(), VMHSVMCB_REQ_FLAGS,
                        VMHSVMCbReqUnset);
   }
   return ret;
}


static TarnRet
VMHSVMRegisterAll(VMHSManagedVM *vm)
{
   static const struct {
      const char *path;
      VMHSVMCbFn fn;
   } kWatches[] = {
      { "ryx/execState/new", VMHSVMCbExecStateNew },
      { "ryx/guestTools/installState/new", VMHSVMCbIgnore },
      { "ryx/cfgState/new", VMHSVMCbCfgStateNew },
      { "ryx/rawCfgState/new", VMHSVMCbCfgStateNew },
      { "ryx/remDev/#/connectState/new", VMHSVMCbIgnore },
      { "ryx/chkptState/new", VMHSVMCbChkptStateNew },
      { "ryx/upgradeJob/#/run", VMHSVMCbUpgradeJobRun },
      { "ryx/migrateState/cmd/##/op", VMHSVMCbMigrateCmd },
   };
   static const char *const kPowerOps[] = { "powerOn", "powerOff", "reset", "suspend",
                                            "resume" };
   static const char *const kSnapshotOps[] = {
      "createSnapshot", "beginCreateSnapshot", "cancelCreateSnapshot", "revertToSnapshot",
      "removeSnapshot", "snapshotSetInfo", "snapshotConsolidate", "snapshotFork",
   };
   Bool multi = VMHSVMMultiUser(vm);
   VMHSCmd *cmds = vm->cmds;
   TarnRet ret = Tarn_SetCurrentPath(vm->ctx, vm->vmPath);
   for (const auto &w : kWatches) {
      if (ret >= 0) {
         ret = VMHSVMWatch(vm, w.path, VMHSVMCB_HELD_FLAGS, w.fn);
      }
   }
   if (ret < 0 || (ret = VMHSCmd_SetCurrentPath(cmds, vm->vmPath)) < 0 ||
       (ret = VMHSCmd_SetCurrentPath(cmds, "cmd/##/op")) < 0) {
      return ret;
   }
   /* Several users may share a multi-user host: it does not power VMs on for them. */
   if (!multi) {
      for (const char *op : kPowerOps) {
         if ((ret = VMHSCmd_RegisterCb(cmds, op, VMHSVMCbPower, FALSE, FALSE)) < 0) {
            return ret;
         }
      }
      if ((ret = VMHSVMWatchRequests(vm, "ryx/execState/req/#/")) < 0) {
         return ret;
      }
   }
   if ((ret = VMHSCmd_RegisterCb(cmds, "answerMsg", VMHSVMCbAnswerMsg, FALSE, FALSE)) < 0 ||
       (ret = VMHSCmd_RegisterCb(cmds, "setCfgState", VMHSVMCbSetCfgState, multi, FALSE)) < 0 ||
       (ret = VMHSVMWatchRequests(vm, "ryx/cfgState/req/#/")) < 0 ||
       (ret = VMHSCmd_RegisterDataCb(cmds, "reloadCfgState", VMHSVMCbReloadCfgState, multi,
                                     vm)) < 0 ||
       (ret = VMHSCmd_RegisterCb(cmds, "setRawCfgState", VMHSVMCbSetCfgState, multi,
                                 FALSE)) < 0 ||
       (ret = VMHSVMWatchRequests(vm, "ryx/rawCfgState/req/#/")) < 0) {
      return ret;
   }
   for (const char *op : kSnapshotOps) {
      if ((ret = VMHSCmd_RegisterDataCb(cmds, op, VMHSVMCbSnapshot, multi, vm)) < 0) {
         return ret;
      }
   }
   if ((ret = VMHSVMWatchRequests(vm, "ryx/chkptState/req/#/")) < 0 ||
       (ret = VMHSSnapshot_RegisterCallbacks(vm)) < 0 ||
       (ret = VMHSCmd_SetCurrentPath(cmds, vm->vmPath)) < 0 ||
       (ret = VMHSCmd_SetCurrentPath(cmds, "user/cmd/##/op")) < 0 ||
       (ret = VMHSCmd_RegisterCb(cmds, "set", VMHSCbNotImplemented, multi, FALSE)) < 0 ||
       (ret = VMHSCmd_RegisterCb(cmds, "unset", VMHSCbNotImplemented, FALSE, FALSE)) < 0) {
      return ret;
   }
   return VMHSCmd_RegisterCb(cmds, "check", VMHSCbNotImplemented, FALSE, FALSE);
}


TarnRet
VMHSVMCb_RegisterCallbacks(VMHSManagedVM *vm)
{
   TarnRet ret = VMHSVMRegisterAll(vm);
   if (ret < 0) {
      Warning("VMHSVMCb_RegisterCallbacks failed: ret = %s\n", Tarn_GetErrorText(ret));
   }
   return ret;
}

/*
 * The eight snapshot operations of a managed VM.  A VM that is not running
 * is served here through the snapshot library; for a running VM the
 * operation is forwarded into the VM process's "ryx/snapshot/cmd/##" (or,
 * for a revert, turned into power commands in the VM's own "cmd/##") and
 * the client's command is ended from a watch on the written entry's status.
 *
 * Invariant: vm->pendingSnapCmd is set exactly while the VM's busy marker
 * for it exists; both are taken in VMHSSnapshotBeginCmd and released only
 * in VMHSSnapshotEndCmd, which every path of every handler and watch
 * reaches, so the slot can never stay held after its command has ended.
 */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <functional>
#include <string>
#include <vector>

#include "misc/panic.h"
#include "string/str.h"
#include "tarn/tarnCtx.h"
#include "user/log.h"
#include "user/msg.h"
#include "vmhostsvcs/vmhsVMInt.h"

// A clone made with these flags keeps the current path of its source, so relative paths such as
// "in/clones/#" still resolve against the client's command in VMHSSnapshotCbFork.
#define CLONE_ALL (TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL)

#define MSG_TAKE_POWERING_ON "@&!*@*@(msg.snapshot.take.poweringOn)Please wait until the " \
   "virtual machine is fully powered on to take a snapshot."
#define MSG_REVERT_POWERING_ON "@&!*@*@(msg.snapshot.revert.poweringOn)Please wait until " \
   "the virtual machine is fully powered on to revert to a snapshot."
#define MSG_CONSOLIDATE_BUSY "@&!*@*@(msg.snapshot.consolidate.poweringOn)Please wait " \
   "until the virtual machine is fully powered on or powered off to consolidate."
#define MSG_FORK_NOT_RUNNING "@&!*@*@(msg.snapshot.fork.notRunning)You can only fork " \
   "running virtual machines"
#define MSG_TAKE_FAIL_POWER_ON "@&!*@*@(msg.snapshot.take.failPowerOn)Error taking " \
   "snapshot: The virtual machine powered off before the snapshot could be taken."
#define MSG_REVERT_FAIL_POWER_ON "@&!*@*@(msg.snapshot.revert.failPowerOn)The virtual " \
   "machine was unable to power on after restoring the snapshot.  The virtual machine " \
   "will be left in a suspended state ready to resume from the snapshot."
// The prefixes end in a colon and a space because ErrorMsgCore joins the library's text directly
// behind them and adds only the closing full stop.
#define PREFIX_TAKE "@&!*@*@(msg.snapshot.error.take)Error taking snapshot: "
#define PREFIX_REVERT "@&!*@*@(msg.snapshot.error.revert)Error restoring snapshot: "
#define PREFIX_REMOVE "@&!*@*@(msg.snapshot.error.remove)Error deleting snapshot: "
#define PREFIX_SETINFO "@&!*@*@(msg.snapshot.error.setinfo)Error setting snapshot " \
   "information: "
#define PREFIX_CONSOLIDATE "@&!*@*@(msg.snapshot.error.consolidate)Unable to clean up " \
   "deleted files: "
#define PREFIX_FORK "@&!*@*@(msg.snapshot.error.fork)Error forking: "

/* Disk-library category of a full file system; the sub-code counts 64 KiB units. */
#define DISKLIB_CATEGORY_NOSPACE 13

static void VMHSSnapshotResultCb(VMHSManagedVM *vm, TarnUpdate *updates);
static void VMHSSnapshotProgressCb(VMHSManagedVM *vm, TarnUpdate *updates);
static void VMHSSnapshotPowerOffCb(VMHSManagedVM *vm, TarnUpdate *updates);
static void VMHSSnapshotPowerOnCb(VMHSManagedVM *vm, TarnUpdate *updates);
void VMHSSnapshotDispatch(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm);


// Returns a heap string that the caller frees. GB is tried before MB, and the number of decimals
// shrinks as the value grows, which keeps about three significant digits: 1610612736 bytes give
// "1.50 GB", ten times as much gives "15.0 GB". Anything below 1 MB is shown in whole KB, so 65536
// gives "64 KB", and anything below 1024 in plain bytes.
char *
VMHSSnapshotFormatSize(uint64_t bytes)
{
   static const struct {
      double unit;
      const char *name;
   } kUnits[] = { { 1073741824.0, "GB" }, { 1048576.0, "MB" } };
   char buf[256];
   double b = (double)bytes;
   for (const auto &u : kUnits) {
      double v = b / u.unit;
      if (v >= 1) {
         Str_Sprintf(buf, sizeof buf, v >= 100 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s",
                     v, u.name);
         return strdup(buf);
      }
   }
   if (b >= 1024) {
      Str_Sprintf(buf, sizeof buf, "%.0f KB", b / 1024);
   } else {
      Str_Sprintf(buf, sizeof buf, "%.0f B", b);
   }
   return strdup(buf);
}


/* Folds err into code with the localised prefix (taken over, may be NULL). */
static TarnRet
ErrorMsgCore(SnapshotError err, TarnRet code, char **msg, char *prefix)
{
   // TARN_E_MESSAGE means that *msg already holds a finished text from an earlier step, so it is
   // kept as it is and no prefix is put before it.
   if (code == TARN_E_MESSAGE) {
      free(prefix);
      return code;
   }
   // The old text is released here, so *msg must be NULL or a heap string on entry, never an
   // uninitialised pointer.
   free(*msg);
   *msg = NULL;
   // A negative code outranks the library result and is passed on without text. With a
   // non-negative code the library result decides: success becomes TARN_S_OK even if code was some
   // other positive value, and a cancelled operation becomes TARN_E_CANCELLED, also without text.
   if (code < 0 || Snapshot_IsSuccess(err) || Snapshot_IsCancelled(err)) {
      free(prefix);
      return code < 0 ? code : Snapshot_IsSuccess(err) ? TARN_S_OK : TARN_E_CANCELLED;
   }
   char *text;
   // The low byte of the error code is the category and the bits above it are the sub-code. A code
   // of 0x30D splits into category 13 and sub-code 3, which is 3 * 65536 = 196608 bytes, so the
   // message asks for 192 KB. The multiplication is done in 64 bits because a sub-code of 65536 or
   // more would overflow 32. A sub-code of 0 carries no amount, so it takes the general text
   // below.
   uint32_t sub = err.code >> 8;
   if (err.type == SSTERR_DISKLIB && (err.code & 0xff) == DISKLIB_CATEGORY_NOSPACE && sub != 0) {
      char *size = VMHSSnapshotFormatSize((uint64_t)sub * 65536);
      text = Msg_Format("@&!*@*@(msg.snapshot.nospace)There is not enough space on the file "
                        "system for the selected operation, free %s on the file system and "
                        "try again", size);
      free(size);
   } else {
      text = Msg_GetStringOrCopy(Snapshot_Err2String(err));
   }
   *msg = Str_Asprintf(NULL, "%s%s.", prefix != NULL ? prefix : "", text != NULL ? text : "");
   free(prefix);
   free(text);
   return TARN_E_MESSAGE;
}


// The prefix is a format with arguments, built before the outcome is known; ErrorMsgCore frees it
// on the paths that need no text. *msg follows the same rule as there: NULL or heap on entry,
// owned by the caller on return.
TarnRet
VMHSSnapshotErrorMsg(SnapshotError err, TarnRet code, char **msg, const char *prefixFmt, ...)
{
   va_list args;
   va_start(args, prefixFmt);
   char *prefix = Msg_VFormat(prefixFmt, args);
   va_end(args);
   return ErrorMsgCore(err, code, msg, prefix);
}


// Variant for a fixed message without arguments, looked up by Msg_GetString; the handlers reach it
// through VMHSSnapshotEndWithResult.
TarnRet
VMHSSnapshotErrorMsgId(SnapshotError err, TarnRet code, char **msg, const char *prefixId)
{
   return ErrorMsgCore(err, code, msg, Msg_GetString(prefixId));
}


// Variant for a prefix that is used as given, with no message lookup. It is duplicated because
// ErrorMsgCore frees the prefix it receives, while the caller keeps its own string.
TarnRet
VMHSSnapshotErrorMsgText(SnapshotError err, TarnRet code, char **msg, const char *prefix)
{
   return ErrorMsgCore(err, code, msg, Util_SafeStrdup(prefix));
}


// A version that cannot be read counts as too old, the same as 7 or less; only a successful read
// of 8 or more gives TRUE.
Bool
VMHSSnapshotCfgVersionOk(TarnCtx *ctx, const char *vmRoot)
{
   int32_t version = 0;
   return Tarn_GetInt(ctx, (std::string(vmRoot) + "ryx/cfgVersion").c_str(), &version) >= 0 &&
          version >= 8;
}


// The structure is zeroed before anything can fail, so VMHSSnapshotFreeVMInfo may be called on it
// after any outcome. It is needed after errors too: execState may already be allocated when
// reading cfgPath fails.
TarnRet
VMHSSnapshotGetVMInfo(TarnCtx *ctx, const char *opPath, VMHSSnapshotVMInfo *info)
{
   memset(info, 0, sizeof *info);
   TarnRet ret = TarnUtil_GetPrefixPath(opPath, "/vm/#/", info->vmRoot);
   if (ret < 0) {
      return ret;
   }
   if (!VMHSSnapshotCfgVersionOk(ctx, info->vmRoot)) {
      return TARN_E_NOT_IMPLEMENTED;
   }
   std::string root = info->vmRoot;
   // The reads form a chain in which the first failure skips the rest and becomes the result.
   if ((ret = Tarn_GetBool(ctx, (root + "ryx/cfgState/val/undopoint/disabled").c_str(),
                           &info->snapshotsDisabled)) >= 0 &&
       (ret = Tarn_GetBool(ctx, (root + "ryx/readOnlyCfg").c_str(), &info->readOnlyCfg)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, (root + "ryx/execState/val").c_str(),
                            &info->execState)) >= 0) {
      ret = Tarn_AllocGet(ctx, NULL, (root + "cfgPath").c_str(), &info->cfgPath);
   }
   // On success cfgPath is never NULL, since an absent path becomes an empty string. execState
   // gets no such treatment and may still be NULL.
   if (ret >= 0 && info->cfgPath == NULL && (info->cfgPath = strdup("")) == NULL) {
      ret = TARN_E_NO_MEMORY;
   }
   return ret;
}


// The pointers are cleared after the release, so a second call on the same structure does nothing.
void
VMHSSnapshotFreeVMInfo(VMHSSnapshotVMInfo *info)
{
   free(info->execState);
   free(info->cfgPath);
   info->execState = NULL;
   info->cfgPath = NULL;
}


// Reads the stored number and writes it back one higher, so 41 becomes 42. If the read fails,
// nothing is written and the read's code is returned. The offline create and revert call this
// before they reload the configuration.
TarnRet
VMHSSnapshotBumpGenerationNo(TarnCtx *ctx, const char *vmRoot)
{
   std::string path = std::string(vmRoot) + "ryx/cfgState/val/generationNo";
   int64_t n = 0;
   TarnRet ret = Tarn_GetInt64(ctx, path.c_str(), &n);
   return ret < 0 ? ret : Tarn_SetInt64(ctx, path.c_str(), n + 1);
}


// Creates an array element from a placeholder path ending in "#" or "##" and returns its path with
// a closing "/", so that callers can append names such as "op" directly. curPath, when given, is
// joined to a relative index without a separator and so must end in "/" itself. On failure
// *element is left unchanged.
TarnRet
VMHSNewElement(TarnCtx *ctx, const std::string &placeholder, std::string *element,
               const char *curPath)
{
   char idx[TARN_PATH_SIZE];
   char abs[TARN_PATH_SIZE];
   TarnRet ret = Tarn_NewArrayIndex(ctx, placeholder.c_str(), idx);
   if (ret >= 0 && curPath != NULL && idx[0] != '.' && idx[0] != '/') {
      /* An element below the current path: no second resolution. */
      *element = std::string(curPath) + idx;
   } else if (ret >= 0 && (ret = Tarn_GetAbsPath(ctx, idx, abs)) >= 0) {
      *element = abs;
   }
   if (ret >= 0) {
      if (element->back() != '/') {
         *element += '/';
      }
   }
   return ret;
}


// Hands the end of the client's command over to a reloadCfgState command in the VM's own "cmd/##",
// whose inputs carry the client's path, result code and optional text. When this succeeds, the
// client's command is not finished here; that happens directly only if the hand-over could not be
// written.
void
VMHSSnapshotReloadCfgAndEnd(TarnCtx *ctx, const char *opPath, TarnRet code, const char *text)
{
   char root[TARN_PATH_SIZE];
   TarnRet ret = TarnUtil_GetPrefixPath(opPath, "/vm/#/", root);
   if (ret >= 0 && (ret = Tarn_BeginTransaction(ctx)) >= 0) {
      std::string entry;
      if ((ret = VMHSNewElement(ctx, std::string(root) + "cmd/##", &entry)) >= 0) {
         std::string in = entry + "op/reloadCfgState/in/";
         // The text is tested last, so a NULL text ends the chain with ret still non-negative and
         // the transaction is committed without cmdErrText.
         if ((ret = Tarn_Set(ctx, (entry + "op").c_str(), "reloadCfgState")) >= 0 &&
             (ret = Tarn_Set(ctx, (in + "cmd").c_str(), opPath)) >= 0 &&
             (ret = Tarn_SetInt(ctx, (in + "cmdRet").c_str(), code)) >= 0 && text != NULL) {
            ret = Tarn_Set(ctx, (in + "cmdErrText").c_str(), text);
         }
      }
      // On failure the comma expression rolls back and still yields the first error, because the
      // rollback's own result is dropped.
      ret = ret < 0 ? (Tarn_EndTransaction(ctx, FALSE), ret) : Tarn_EndTransaction(ctx, TRUE);
   }
   if (ret < 0) {
      // If the operation itself had failed, the client gets that code and text rather than the
      // posting error. The posting error is reported only when it would otherwise hide behind a
      // success.
      if (code < 0) {
         VMHSSnapshotFinish(ctx, opPath, code, text);
      } else {
         VMHSSnapshotFinish(ctx, opPath, ret, NULL);
      }
   }
}


/* Claims the VM's snapshot slot for opPath; FALSE when it is taken or the VM is busy. */
static Bool
VMHSSnapshotBeginCmd(const char *opPath, VMHSManagedVM *vm)
{
   // This test covers snapshot commands of this VM; the busy marker tested next also covers
   // whatever else has marked the VM as busy.
   if (vm->pendingSnapCmd != NULL) {
      Log("Snapshot cmd %s in progress\n", vm->pendingSnapCmd);
      return FALSE;
   }
   if (VMHSIsBusy(vm->ctx, vm->vmPath) == TARN_S_OK) {
      return FALSE;
   }
   // The path is copied before the marker is set, so running out of memory leaves no marker
   // behind. pendingSnapCmd is then assigned only once the marker exists, which keeps the two in
   // step.
   char *copy = strdup(opPath);
   if (copy == NULL || VMHSSetBusy(vm->ctx, vm->vmPath, opPath, TRUE) < 0) {
      free(copy);
      return FALSE;
   }
   vm->pendingSnapCmd = copy;
   return TRUE;
}


static void
VMHSSnapshotUnwatchStatus(VMHSManagedVM *vm)
{
   // The callback is unregistered with the same path and function it was registered with, so both
   // must stay in the VM until this point. Without a watch the call does nothing, and
   // VMHSSnapshotEndCmd can therefore use it on every path.
   if (vm->pendingSnapReq != NULL) {
      Tarn_UnregisterCallback(vm->ctx, vm->pendingSnapReq, (void *)vm->pendingSnapFn);
      free(vm->pendingSnapReq);
   }
   vm->pendingSnapReq = NULL;
   vm->pendingSnapFn = NULL;
}


// Watches the "status" node of a written entry, whose path must end in "/". A VM holds one watch
// at a time, so a handler that posts a second command must first drop the old watch. The path and
// function are stored only after registration succeeds; a failure leaves the VM's fields
// untouched.
static TarnRet
VMHSSnapshotWatchStatus(VMHSManagedVM *vm, const std::string &entry, VMHSVMCbFn fn)
{
   ASSERT(vm->pendingSnapCmd != NULL && vm->pendingSnapReq == NULL);
   std::string status = entry + "status";
   char *copy = strdup(status.c_str());
   if (copy == NULL) {
      return TARN_E_NO_MEMORY;
   }
   TarnRet ret = Tarn_RegisterCallback(vm->ctx, copy, TARN_CB_UPDATES, (void *)fn);
   if (ret < 0) {
      free(copy);
      return ret;
   }
   vm->pendingSnapReq = copy;
   vm->pendingSnapFn = fn;
   return TARN_S_OK;
}


// Finishes the client's command and releases the slot. Without a pending command it returns at
// once, so a late second call is harmless. The client's result is written through ctx, while the
// marker and the watch are handled through the VM's own context.
static void
VMHSSnapshotEndCmd(TarnCtx *ctx, VMHSManagedVM *vm, TarnRet code, const char *text)
{
   if (vm->pendingSnapCmd == NULL) {
      return;
   }
   // The pending path is still needed to finish the command and to clear the busy marker, so it is
   // freed last. Callers that need the path or the watched entry afterwards must have taken their
   // own copy before this call.
   VMHSSnapshotFinish(ctx, vm->pendingSnapCmd, code, text);
   VMHSSetBusy(vm->ctx, vm->vmPath, vm->pendingSnapCmd, FALSE);
   VMHSSnapshotUnwatchStatus(vm);
   free(vm->pendingSnapCmd);
   vm->pendingSnapCmd = NULL;
}


// Folds a library result into code and text, then ends the command. With a vm the pending command
// is ended and opPath is ignored, so it may be NULL; without a vm opPath names the command and no
// slot is released.
void
VMHSSnapshotEndWithResult(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm,
                          SnapshotError err, TarnRet code, const char *prefixId)
{
   char *msg = NULL;
   code = VMHSSnapshotErrorMsgId(err, code, &msg, prefixId);
   if (vm != NULL) {
      VMHSSnapshotEndCmd(ctx, vm, code, msg);
   } else {
      VMHSSnapshotFinish(ctx, opPath, code, msg);
   }
   free(msg);
}


/* Ends the pending command with a library result folded into code. */
static void
EndWithResult(TarnCtx *ctx, VMHSManagedVM *vm, SnapshotError err, TarnRet code,
              const char *prefix)
{
   VMHSSnapshotEndWithResult(ctx, NULL, vm, err, code, prefix);
}


// Ends the pending command with a localised text and no library error involved. TARN_E_MESSAGE
// goes with the text to tell the client that the text is the error.
static void
EndWithMessage(TarnCtx *ctx, VMHSManagedVM *vm, const char *msgId)
{
   char *msg = Msg_GetString(msgId);
   VMHSSnapshotEndCmd(ctx, vm, TARN_E_MESSAGE, msg);
   free(msg);
}


/*
 * Writes a command into a new element of array (absolute, ending "cmd/"),
 * the inputs through fill (given the operation node), and watches it, in
 * one transaction.  On failure the pending command ends with the code.
 */
static void
PostAndWatch(TarnCtx *ctx, VMHSManagedVM *vm, const std::string &array, const char *op,
             const std::function<TarnRet(const std::string &opNode)> &fill, VMHSVMCbFn fn)
{
   // Nothing has been written at this point, so a failed start needs no rollback, only the end of
   // the client's command.
   TarnRet ret = Tarn_BeginTransaction(ctx);
   if (ret < 0) {
      VMHSSnapshotEndCmd(ctx, vm, ret, NULL);
      return;
   }
   std::string entry;
   if ((ret = VMHSNewElement(ctx, array + "##", &entry)) >= 0) {
      // With op "take" the fill function receives a path ending in "op/take/". The watch is
      // registered before the commit, so it is in place by the time the command becomes visible
      // and an early status change is not missed.
      if ((ret = Tarn_Set(ctx, (entry + "op").c_str(), op)) >= 0 &&
          (!fill || (ret = fill(entry + "op/" + op + "/")) >= 0) &&
          (ret = VMHSSnapshotWatchStatus(vm, entry, fn)) >= 0 &&
          (ret = Tarn_EndTransaction(ctx, TRUE)) < 0) {
         // A failed commit means that the watched entry does not exist, so its watch is taken back
         // before the command ends.
         VMHSSnapshotUnwatchStatus(vm);
      }
   }
   if (ret < 0) {
      // The error may come from the commit itself, after which the transaction may already be
      // over, so a rollback is attempted only while one is still open.
      if (Tarn_InTransaction(ctx) == TARN_S_OK) {
         Tarn_EndTransaction(ctx, FALSE);
      }
      VMHSSnapshotEndCmd(ctx, vm, ret, NULL);
   }
}


/* The VM's execution state and configuration path, read below its root. */
struct VMState {
   std::string exec;
   std::string cfgPath;
   // Taken from the published execution state, compared without regard to case. An unset state
   // counts as not running.
   Bool running = FALSE;
   // Taken from the manager's own view of the VM and independent of running; both can be TRUE. The
   // handlers let running win, so this one matters only for a VM that is not yet "poweredOn".
   Bool starting = FALSE;
};

// Fills st only if both reads succeed; on failure it keeps its defaults, and callers must go by
// the returned code first. The paths are built directly on vm->vmPath, which therefore has to end
// in "/".
static TarnRet
ReadVMState(TarnCtx *ctx, VMHSManagedVM *vm, VMState *st)
{
   std::string root = vm->vmPath;
   char *exec = NULL;
   char *cfg = NULL;
   TarnRet ret;
   if ((ret = Tarn_AllocGet(ctx, NULL, (root + "ryx/execState/val").c_str(), &exec)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, (root + "cfgPath").c_str(), &cfg)) >= 0) {
      st->exec = exec != NULL ? exec : "";
      st->cfgPath = cfg != NULL ? cfg : "";
      st->running = strcasecmp(st->exec.c_str(), "poweredOn") == 0;
      st->starting = vm->state == VMHSVM_LAUNCHING || vm->state == VMHSVM_MOUNTING ||
                     vm->state == VMHSVM_UNMOUNTING;
   }
   free(exec);
   free(cfg);
   return ret;
}


static std::string
ForwardArray(VMHSManagedVM *vm)
{
   return std::string(vm->vmPath) + "ryx/snapshot/cmd/";
}


static std::string
OwnArray(VMHSManagedVM *vm)
{
   return std::string(vm->vmPath) + "cmd/";
}


/* Reloads the tree after a library change; the command's own result wins. */
static TarnRet
Reload(VMHSManagedVM *vm, TarnRet ret, char **msg)
{
   // After an earlier failure the reload is skipped and that error returned. When the load itself
   // fails with TARN_E_MESSAGE, its text is in *msg, and the callers pass both on unchanged.
   if (ret < 0) {
      return ret;
   }
   TarnRet r = VMHSVMLoadConfig(vm, NULL, msg);
   return r < 0 ? r : ret;
}


// The inputs are read relative to the current path, which must be the operation node of the
// client's command. saveDeviceState is used only in the command forwarded to a running VM; the
// offline library call does not take it.
static void
VMHSSnapshotCbCreate(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm)
{
   (void)opPath;
   char *name = NULL;
   char *desc = NULL;
   Bool saveState = FALSE;
   VMState st;
   TarnRet ret;
   if ((ret = Tarn_AllocGet(ctx, NULL, "in/displayName", &name)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, "in/description", &desc)) >= 0 &&
       (ret = Tarn_GetBool(ctx, "in/saveDeviceState", &saveState)) >= 0) {
      ret = ReadVMState(ctx, vm, &st);
   }
   // The values move into strings and the buffers are freed before the branches, so no later path
   // has to release them. An unset name or description becomes an empty string.
   std::string n = name != NULL ? name : "";
   std::string d = desc != NULL ? desc : "";
   free(name);
   free(desc);
   if (ret < 0) {
      VMHSSnapshotEndCmd(ctx, vm, ret, NULL);
   } else if (st.running) {
      // Capturing by reference is sound because PostAndWatch calls the function before it returns
      // and does not keep it.
      PostAndWatch(ctx, vm, ForwardArray(vm), "take", [&](const std::string &op) {
         TarnRet r;
         if ((r = Tarn_Set(ctx, (op + "in/displayName").c_str(), n.c_str())) >= 0 &&
             (r = Tarn_Set(ctx, (op + "in/description").c_str(), d.c_str())) >= 0) {
            r = Tarn_SetBool(ctx, (op + "in/saveDeviceState").c_str(), saveState);
         }
         return r;
      }, VMHSSnapshotResultCb);
   } else if (st.starting) {
      EndWithMessage(ctx, vm, MSG_TAKE_POWERING_ON);
   } else {
      uint32_t uid = 0;
      char *msg = NULL;
      SnapshotError err = Snapshot_Take(st.cfgPath.c_str(), n.c_str(), d.c_str(), &uid);
      // ret is still non-negative if the library call failed, so that err can supply the message.
      // After a successful snapshot each further step runs only if the one before it worked, and a
      // failure there is reported although the snapshot itself exists.
      if (Snapshot_IsSuccess(err) &&
          (ret = Tarn_SetInt64(ctx, "out/snapshotUID", uid)) >= 0 &&
          (ret = VMHSSnapshotBumpGenerationNo(ctx, vm->vmPath)) >= 0) {
         ret = Reload(vm, ret, &msg);
      }
      // A message from the reload has to go out with its own text. EndWithResult starts with an
      // empty message and would lose it.
      if (ret == TARN_E_MESSAGE) {
         VMHSSnapshotEndCmd(ctx, vm, ret, msg);
      } else {
         EndWithResult(ctx, vm, err, ret, PREFIX_TAKE);
      }
      free(msg);
   }
}


// Common body of the begin and cancel operations; wanted is the state the guest should end up in.
// A command is posted only if the running VM is not already in that state, so beginning on a
// stunned guest ends at once with TARN_S_OK, as does either operation on a VM that is off.
static void
VMHSSnapshotCbStun(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm, Bool wanted)
{
   (void)opPath;
   VMState st;
   TarnRet ret = ReadVMState(ctx, vm, &st);
   Bool stunned = FALSE;
   if (ret >= 0 && st.running &&
       (ret = Tarn_GetBool(ctx, (std::string(vm->vmPath) + "ryx/snapshot/stunned").c_str(),
                           &stunned)) >= 0 &&
       stunned != wanted) {
      PostAndWatch(ctx, vm, ForwardArray(vm), wanted ? "stun" : "unstun", nullptr,
                   VMHSSnapshotProgressCb);
   } else if (ret >= 0 && !st.running && st.starting) {
      EndWithMessage(ctx, vm, MSG_TAKE_POWERING_ON);
   } else {
      // Also reached when one of the reads failed. The success value passed here lets the negative
      // ret through as the result.
      EndWithResult(ctx, vm, SnapshotMakeError(SSTERR_SUCCESS, 0), ret, PREFIX_TAKE);
   }
}


static void
VMHSSnapshotCbBeginCreate(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm)
{
   VMHSSnapshotCbStun(ctx, opPath, vm, TRUE);
}


static void
VMHSSnapshotCbCancelCreate(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm)
{
   VMHSSnapshotCbStun(ctx, opPath, vm, FALSE);
}


// Gives the name published as "out/snapshotType". NULL marks a type without a name, which the
// revert handler turns into TARN_E_FAIL.
static const char *
RevertTypeName(SnapshotType type)
{
   switch (type) {
   case SNAPSHOT_POWEREDON: return "poweredOn";
   case SNAPSHOT_POWEREDOFF: return "poweredOff";
   case SNAPSHOT_SUSPENDED: return "suspended";
   default: return NULL;
   }
}


// For a running VM this handler runs twice for one client command. The first pass checks the
// target and posts a hard power-off; VMHSSnapshotOnVMStopped then calls it again, and the second
// pass reads the inputs anew, finds the VM stopped and does the revert in the library. A third
// stage, powering on, may follow under the same pending command.
static void
VMHSSnapshotCbRevert(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm)
{
   (void)opPath;
   int64_t uid = 0;
   Bool suppressPowerOn = FALSE;
   VMState st;
   TarnRet ret;
   if ((ret = Tarn_GetInt64(ctx, "in/snapshotUID", &uid)) >= 0 &&
       (ret = Tarn_GetBool(ctx, "in/suppressPowerOn", &suppressPowerOn)) >= 0) {
      ret = ReadVMState(ctx, vm, &st);
   }
   if (ret < 0) {
      VMHSSnapshotEndCmd(ctx, vm, ret, NULL);
      return;
   }
   /*
    * No uid: the snapshot the VM runs from.  Checked before the VM's power is
    * touched, so that a revert that cannot succeed leaves a running guest be.
    */
   uint32_t target = (uint32_t)uid;
   // The target is passed by address, and the revert further down uses the value it has after this
   // check.
   SnapshotError check = Snapshot_CheckRevert(st.cfgPath.c_str(), &target);
   if (!Snapshot_IsSuccess(check)) {
      // The code is passed as TARN_S_OK because any negative code would hide the library error
      // that is to be reported.
      EndWithResult(ctx, vm, check, TARN_S_OK, PREFIX_REVERT);
      return;
   }
   if (st.running) {
      /* The VM's own power-off snapshot action must not run for this power-off. */
      ret = Tarn_SetBool(ctx, (std::string(vm->vmPath) +
                               "ryx/snapshot/powerOffActionEnabled").c_str(), FALSE);
      if (ret < 0) {
         VMHSSnapshotEndCmd(ctx, vm, ret, NULL);
         return;
      }
      PostAndWatch(ctx, vm, OwnArray(vm), "powerOff", [&](const std::string &op) {
         return Tarn_Set(ctx, (op + "in/softOption").c_str(), "hard");
      }, VMHSSnapshotPowerOffCb);
      // The client's command stays pending here and keeps the slot until the VM has stopped or the
      // power-off has failed.
      return;
   }
   if (st.starting) {
      EndWithMessage(ctx, vm, MSG_REVERT_POWERING_ON);
      return;
   }
   SnapshotType type = SNAPSHOT_POWEREDOFF;
   char *msg = NULL;
   SnapshotError err = Snapshot_RevertToSnapshot(st.cfgPath.c_str(), target, &type);
   const char *typeName = RevertTypeName(type);
   if (Snapshot_IsSuccess(err)) {
      if (typeName == NULL) {
         Warning("Snapshot %u has an unknown type %d\n", (unsigned)target, (int)type);
         ret = TARN_E_FAIL;
      } else if ((ret = Tarn_Set(ctx, "out/snapshotType", typeName)) >= 0 &&
                 (ret = VMHSSnapshotBumpGenerationNo(ctx, vm->vmPath)) >= 0) {
         ret = Reload(vm, ret, &msg);
      }
   }
   // Only a snapshot of a running machine is powered on again, and only if the client did not
   // suppress it. In that case the revert is already complete in the library, but the client's
   // command stays open until the power-on ends.
   if (ret >= 0 && Snapshot_IsSuccess(err) && type == SNAPSHOT_POWEREDON && !suppressPowerOn) {
      PostAndWatch(ctx, vm, OwnArray(vm), "powerOn", nullptr, VMHSSnapshotPowerOnCb);
   } else if (ret == TARN_E_MESSAGE) {
      VMHSSnapshotEndCmd(ctx, vm, ret, msg);
   } else {
      EndWithResult(ctx, vm, err, ret, PREFIX_REVERT);
   }
   free(msg);
}


// Appends the absolute path of each element, with a closing "/", by stepping from the placeholder
// to sibling after sibling. On an error the elements found so far remain in out, so callers must
// check the result before using the list.
TarnRet
VMHSArrayElements(TarnCtx *ctx, const std::string &placeholder,
                  std::vector<std::string> *out)
{
   char saved[TARN_PATH_SIZE];
   char at[TARN_PATH_SIZE];
   char next[TARN_PATH_SIZE];
   TarnRet ret = Tarn_GetCurrentPath(ctx, saved);
   if (ret < 0 || (ret = Tarn_GetAbsPath(ctx, placeholder.c_str(), at)) < 0) {
      return ret;
   }
   /* At the root, navigation answers with absolute paths. */
   if ((ret = Tarn_SetCurrentPath(ctx, "/")) < 0) {
      return ret;
   }
   // The loop stops at the first answer other than TARN_S_OK; a negative one is an error, any
   // other is the normal end of the list.
   while ((ret = Tarn_GetNextSibling(ctx, at, next)) == TARN_S_OK) {
      memcpy(at, next, sizeof at);
      std::string e = at;
      out->push_back(e.back() == '/' ? e : e + "/");
   }
   // The caller's current path is put back even after a failed walk, since the handlers go on
   // reading relative paths. An error of the walk takes precedence over one from this call.
   TarnRet r = Tarn_SetCurrentPath(ctx, saved);
   return ret < 0 ? ret : r;
}


// Unlike create, this is not forwarded to a running VM: the library is called here in either case
// and is told through st.running whether the VM runs.
static void
VMHSSnapshotCbRemove(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm)
{
   (void)opPath;
   Bool withChildren = FALSE;
   std::vector<std::string> items;
   std::vector<uint32_t> uids;
   VMState st;
   SnapshotError err = SnapshotMakeError(SSTERR_SUCCESS, 0);
   TarnRet ret;
   // An empty list is refused as an invalid argument instead of being passed to the library as a
   // deletion of nothing.
   if ((ret = Tarn_GetBool(ctx, "in/removeChildren", &withChildren)) >= 0 &&
       (ret = VMHSArrayElements(ctx, "in/list/#", &items)) >= 0 && items.empty()) {
      ret = TARN_E_INVALID_ARG;
   }
   for (size_t i = 0; ret >= 0 && i < items.size(); i++) {
      int64_t uid = 0;
      ret = Tarn_GetInt64(ctx, (items[i] + "snapshotUID").c_str(), &uid);
      uids.push_back((uint32_t)uid);
   }
   if (ret >= 0 && (ret = ReadVMState(ctx, vm, &st)) >= 0) {
      err = Snapshot_Delete(st.cfgPath.c_str(), uids.data(), (int)uids.size(), withChildren,
                            st.running);
      // The tree is published even if the deletion failed, so that clients see whatever state it
      // left. A publishing error counts only after a successful deletion; otherwise its negative
      // code would outrank the library error in ErrorMsgCore and hide it.
      TarnRet r = VMHSSnapshotPublishTree(ctx, vm->vmPath, NULL);
      ret = r < 0 && Snapshot_IsSuccess(err) ? r : ret;
   }
   EndWithResult(ctx, vm, err, ret, PREFIX_REMOVE);
}


// Calls the library directly whether or not the VM runs. Name and description are always written
// together, so one that comes back as NULL is set to an empty string rather than left as it was.
static void
VMHSSnapshotCbSetInfo(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm)
{
   (void)opPath;
   int64_t uid = 0;
   char *name = NULL;
   char *desc = NULL;
   VMState st;
   SnapshotError err = SnapshotMakeError(SSTERR_SUCCESS, 0);
   TarnRet ret;
   if ((ret = Tarn_GetInt64(ctx, "in/snapshotUID", &uid)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, "in/displayName", &name)) >= 0 &&
       (ret = Tarn_AllocGet(ctx, NULL, "in/description", &desc)) >= 0 &&
       (ret = ReadVMState(ctx, vm, &st)) >= 0) {
      err = Snapshot_SetInfo(st.cfgPath.c_str(), (uint32_t)uid, name != NULL ? name : "",
                             desc != NULL ? desc : "");
      TarnRet r = VMHSSnapshotPublishTree(ctx, vm->vmPath, NULL);
      ret = r < 0 && Snapshot_IsSuccess(err) ? r : ret;
   }
   free(name);
   free(desc);
   EndWithResult(ctx, vm, err, ret, PREFIX_SETINFO);
}


static void
VMHSSnapshotCbConsolidate(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm)
{
   (void)opPath;
   VMState st;
   char status[32] = "";
   TarnRet ret;
   // The current path is the operation node, so "../../" leads to the command entry. The flag is
   // set before the work is posted, and VMHSSnapshotProgressCb later looks for "cancel" in that
   // same entry.
   if ((ret = Tarn_SetBool(ctx, "../../allowCancel", TRUE)) < 0 ||
       (ret = ReadVMState(ctx, vm, &st)) < 0 ||
       (st.running && (ret = Tarn_Get(ctx, (std::string(vm->vmPath) + "status").c_str(),
                                      status, sizeof status)) < 0)) {
      EndWithResult(ctx, vm, SnapshotMakeError(SSTERR_SUCCESS, 0), ret, PREFIX_CONSOLIDATE);
   } else if ((st.running && strcmp(status, "busy") == 0) || (!st.running && st.starting)) {
      EndWithMessage(ctx, vm, MSG_CONSOLIDATE_BUSY);
   } else if (st.running) {
      PostAndWatch(ctx, vm, ForwardArray(vm), "consolidate", nullptr, VMHSSnapshotProgressCb);
   } else {
      // Without a VM process to forward to, the work is posted as a command in the VM's own array.
      // Both variants report through the same callback, so progress and cancelling work alike.
      PostAndWatch(ctx, vm, OwnArray(vm), "poweredOffConsolidate", nullptr,
                   VMHSSnapshotProgressCb);
   }
}


// Works on a clone of the caller's context, which is freed at the one exit below; the parent is
// used to end the command only if cloning fails.
static void
VMHSSnapshotCbFork(TarnCtx *parent, const char *opPath, VMHSManagedVM *vm)
{
   (void)opPath;
   TarnCtx *ctx = NULL;
   TarnRet ret = Tarn_CloneCtx(parent, CLONE_ALL, &ctx);
   if (ret < 0) {
      VMHSSnapshotEndCmd(parent, vm, ret, NULL);
      return;
   }
   VMState st;
   Bool disconnect = FALSE;
   std::vector<std::string> clones;
   if ((ret = ReadVMState(ctx, vm, &st)) < 0) {
      VMHSSnapshotEndCmd(ctx, vm, ret, NULL);
   } else if (!st.running) {
      EndWithMessage(ctx, vm, MSG_FORK_NOT_RUNNING);
   } else if ((ret = Tarn_GetBool(ctx, "in/disconnectRemovable", &disconnect)) < 0 ||
              (ret = VMHSArrayElements(ctx, "in/clones/#", &clones)) < 0) {
      EndWithResult(ctx, vm, SnapshotMakeError(SSTERR_SUCCESS, 0), ret, PREFIX_FORK);
   } else {
      Log("vmhsSnapshot: preparing to fork off %d VMs\n", (int)clones.size());
      // A fork needs at least one clone, so an empty list ends the command as an invalid argument
      // before anything is posted.
      if (clones.empty()) {
         VMHSSnapshotEndCmd(ctx, vm, TARN_E_INVALID_ARG, NULL);
      } else {
         PostAndWatch(ctx, vm, ForwardArray(vm), "fork", [&](const std::string &op) {
            TarnRet r = Tarn_SetBool(ctx, (op + "in/disconnectRemovable").c_str(), disconnect);
            // Each requested clone is copied into a new element of the forwarded command, in list
            // order. The first failure stops the loop, and PostAndWatch then rolls back the whole
            // command, so the VM never sees a partial list.
            for (size_t i = 0; r >= 0 && i < clones.size(); i++) {
               char *cfg = NULL;
               char *name = NULL;
               std::string elem;
               if ((r = Tarn_AllocGet(ctx, NULL, (clones[i] + "cfgFile").c_str(), &cfg)) >= 0 &&
                   (r = Tarn_AllocGet(ctx, NULL, (clones[i] + "displayName").c_str(),
                                      &name)) >= 0 &&
                   (r = VMHSNewElement(ctx, op + "in/clones/#", &elem)) >= 0 &&
                   (r = Tarn_Set(ctx, (elem + "cfgFile").c_str(), cfg != NULL ? cfg : "")) >=
                      0) {
                  r = Tarn_Set(ctx, (elem + "displayName").c_str(), name != NULL ? name : "");
               }
               // Both buffers are released in each round, also after a failed read, because they
               // start as NULL.
               free(cfg);
               free(name);
            }
            return r;
         }, VMHSSnapshotResultCb);
      }
   }
   Tarn_FreeCtx(ctx);
}


typedef void (*VMHSSnapshotHandler)(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm);

// Maps the operation name at the end of the command path to its handler. A handler is entered with
// the slot held and must either end the command or leave a watch that will end it later.
static const struct {
   const char *name;
   VMHSSnapshotHandler fn;
} kSnapshotOps[] = {
   { "beginCreateSnapshot", VMHSSnapshotCbBeginCreate },
   { "cancelCreateSnapshot", VMHSSnapshotCbCancelCreate },
   { "createSnapshot", VMHSSnapshotCbCreate },
   { "revertToSnapshot", VMHSSnapshotCbRevert },
   { "removeSnapshot", VMHSSnapshotCbRemove },
   { "snapshotSetInfo", VMHSSnapshotCbSetInfo },
   { "snapshotConsolidate", VMHSSnapshotCbConsolidate },
   { "snapshotFork", VMHSSnapshotCbFork },
};


// The current path of ctx must already be opPath, since the handlers read "in/..." and write
// "out/..." relative to it.
void
VMHSSnapshotDispatch(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm)
{
   if (!VMHSSnapshotBeginCmd(opPath, vm)) {
      const char *text = "An operation is already in progress.";
      Warning("Cmd %s failed: %s\n", opPath, text);
      // The refused command is ended directly. VMHSSnapshotEndCmd would end the command that holds
      // the slot and release it, not this one.
      VMHSCmd_SetError(ctx, opPath, TARN_E_MESSAGE, "%s", text);
      return;
   }
   char name[TARN_PATH_SIZE] = "";
   TarnUtil_GetTupleKey(opPath, name);
   for (const auto &op : kSnapshotOps) {
      if (strcasecmp(op.name, name) == 0) {
         op.fn(ctx, opPath, vm);
         return;
      }
   }
   Log("No handler for %s.\n", name);
   // The slot was taken before the name was looked up, so an unknown operation has to release it
   // through the normal end.
   VMHSSnapshotEndCmd(ctx, vm, TARN_E_NOT_IMPLEMENTED, NULL);
}


/*
 * The value the watched status took in this change list, or "" when the
 * list holds no new value for it.
 */
static std::string
WatchedStatus(VMHSManagedVM *vm, TarnUpdate *updates)
{
   std::string value;
   std::string watched = vm->pendingSnapReq;
   // The whole list is scanned and the last match wins: if "inProgress" and "done" arrive
   // together, the result is "done". Changes to nodes below the status, such as its percentDone,
   // do not match.
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      if (u->action != TARN_ACTION_SET || u->path == NULL) {
         continue;
      }
      std::string p = u->path;
      if (p.back() == '/') {
         p.pop_back();
      }
      if (p == watched || p + "/" == watched) {
         value = u->value != NULL ? u->value : "";
      }
   }
   return value;
}


/* Shared frame of the watch callbacks: a clone of the VM context at the written entry. */
struct WatchCall {
   VMHSManagedVM *vm;
   TarnCtx *ctx = NULL;
   std::string entry;     /* the written entry, ending "/" */
   std::string status;    /* the new status value */

   WatchCall(VMHSManagedVM *v) : vm(v) {}
   // The destructor frees the clone, so the callbacks can return from any point once Start has
   // been called.
   ~WatchCall() { if (ctx != NULL) Tarn_FreeCtx(ctx); }

   /* FALSE when there is nothing to do for this change. */
   Bool Start(TarnUpdate *updates)
   {
      // A change may still be delivered after the command has ended or its watch was dropped, and
      // is then ignored.
      if (vm->pendingSnapCmd == NULL || vm->pendingSnapReq == NULL) {
         return FALSE;
      }
      status = WatchedStatus(vm, updates);
      if (status.empty()) {
         return FALSE;
      }
      std::string s = vm->pendingSnapReq;
      // A watched path ending in "cmd/5/status" gives an entry ending in "cmd/5/". It is kept as a
      // separate copy because ending the command frees the watched path, while RemoveEntry still
      // needs the entry.
      entry = s.substr(0, s.size() - strlen("status"));
      if (Tarn_CloneCtx(vm->ctx, CLONE_ALL, &ctx) < 0) {
         // With ctx reset the destructor has nothing to free, and the command is ended through the
         // VM's own context instead.
         ctx = NULL;
         VMHSSnapshotEndCmd(vm->ctx, vm, TARN_E_NO_MEMORY, NULL);
         return FALSE;
      }
      return TRUE;
   }

   /* The forwarded command's error. */
   void EndWithForwardedError()
   {
      int32_t code = TARN_E_FAIL;
      char *text = NULL;
      TarnRet ret = Tarn_GetInt(ctx, (entry + "status/error/errCode").c_str(), &code);
      if (ret >= 0) {
         ret = Tarn_AllocGet(ctx, NULL, (entry + "status/error/errMsg").c_str(), &text);
      }
      // An errCode of 0 or above would end the client's command as a success despite the "error"
      // status, so it is replaced by TARN_E_FAIL. If the code or text cannot be read, the read
      // error is reported instead.
      if (ret >= 0 && code >= 0) {
         code = TARN_E_FAIL;   /* an error status always fails the command */
      }
      VMHSSnapshotEndCmd(ctx, vm, ret < 0 ? ret : code,
                         ret >= 0 && text != NULL && text[0] != '\0' ? text : NULL);
      free(text);
   }

   // Must come after the last read of the entry, since its result and its error are stored below
   // it.
   void RemoveEntry() { Tarn_LocalArrayUnset(ctx, entry.c_str(), TRUE); }

   /* On "done" or "error" ends the pending command as the forwarded one ended. */
   Bool EndOnFinal()
   {
      if (status == "done") {
         VMHSSnapshotEndCmd(ctx, vm, TARN_S_OK, NULL);
      } else if (status == "error") {
         EndWithForwardedError();
      }
      return Final();
   }

   // Any other status, such as one reporting progress, leaves the entry and its watch in place for
   // the next change.
   Bool Final() const { return status == "done" || status == "error"; }
};


// Ends a forwarded "take" or "fork", the commands that return a snapshot uid.
static void
VMHSSnapshotResultCb(VMHSManagedVM *vm, TarnUpdate *updates)
{
   WatchCall w(vm);
   if (!w.Start(updates)) {
      return;
   }
   // Done before the client's command ends, so the published tree is refreshed by the time the
   // client sees the result. A failure here does not change that result.
   VMHSSnapshotPublishTree(w.ctx, vm->vmPath, NULL);
   if (w.status == "done") {
      char op[64] = "";
      int64_t uid = 0;
      std::string pending = vm->pendingSnapCmd;
      TarnRet ret;
      // The operation name is read back from the entry because this callback serves two
      // operations: a "take" yields the path "op/take/out/snapshotUID". If the uid cannot be
      // copied to the client's command, that command ends with the error.
      if ((ret = Tarn_Get(w.ctx, (w.entry + "op").c_str(), op, sizeof op)) >= 0 &&
          (ret = Tarn_GetInt64(w.ctx, (w.entry + "op/" + op + "/out/snapshotUID").c_str(),
                               &uid)) >= 0) {
         ret = Tarn_SetInt64(w.ctx, (pending + "out/snapshotUID").c_str(), uid);
      }
      VMHSSnapshotEndCmd(w.ctx, vm, ret, NULL);
   } else if (w.status == "error") {
      w.EndWithForwardedError();
   }
   if (w.Final()) {
      w.RemoveEntry();
   }
}


/* A value of the command entry two levels above an operation path. */
static std::string
CmdEntryValue(const std::string &opPath, const char *name)
{
   char entry[TARN_PATH_SIZE];
   // From an operation path ending in "cmd/3/op/snapshotConsolidate/" this leads to "cmd/3/" plus
   // the name. If the path cannot be resolved, the bare name is returned and is then taken
   // relative to the current path.
   return TarnUtil_GetAbsPath(opPath.c_str(), "../../", entry) >= 0 ? entry + std::string(name)
                                                                     : name;
}


// Serves the forwarded commands without a result to copy: stun, unstun and both forms of
// consolidate.
static void
VMHSSnapshotProgressCb(VMHSManagedVM *vm, TarnUpdate *updates)
{
   WatchCall w(vm);
   if (!w.Start(updates)) {
      return;
   }
   if (w.EndOnFinal()) {
      w.RemoveEntry();
   } else {
      std::string pending = vm->pendingSnapCmd;
      int32_t percent = 0;
      Bool cancel = FALSE;
      TarnRet ret;
      // Progress flows from the forwarded command to the client and a cancel request flows the
      // other way. The request is looked at only when a status change arrives, and the client's
      // command stays open until the forwarded one ends. An error in any of these steps ends the
      // client's command at once.
      if ((ret = Tarn_GetInt(w.ctx, (w.entry + "status/inProgress/percentDone").c_str(),
                             &percent)) >= 0 &&
          (ret = VMHSCmd_SetProgress(w.ctx, pending.c_str(), percent)) >= 0 &&
          (ret = Tarn_GetBool(w.ctx, CmdEntryValue(pending, "cancel").c_str(), &cancel)) >= 0 &&
          cancel) {
         ret = Tarn_SetBool(w.ctx, (w.entry + "cancel").c_str(), TRUE);
      }
      if (ret < 0) {
         VMHSSnapshotEndCmd(w.ctx, vm, ret, NULL);
      }
   }
}


static void
VMHSSnapshotPowerOffCb(VMHSManagedVM *vm, TarnUpdate *updates)
{
   WatchCall w(vm);
   // On "done" the entry and the watch are left as they are: pendingSnapFn still pointing here is
   // how VMHSSnapshotOnVMStopped recognises that a revert is waiting.
   if (!w.Start(updates) || w.status != "error") {
      /* After "done" the revert goes on once the VM process has stopped. */
      return;
   }
   w.EndWithForwardedError();
   w.RemoveEntry();
}


// Last stage of a revert. The configuration was reloaded before the power-on was posted, so only
// the outcome of the power-on is passed on.
static void
VMHSSnapshotPowerOnCb(VMHSManagedVM *vm, TarnUpdate *updates)
{
   WatchCall w(vm);
   if (!w.Start(updates)) {
      return;
   }
   if (w.EndOnFinal()) {
      w.RemoveEntry();
   }
}


// Called once the VM process is gone. The callback of the current watch tells which stage the
// pending command had reached, and so whether the stop is a failure or the awaited step of a
// revert.
void
VMHSSnapshotOnVMStopped(VMHSManagedVM *vm)
{
   if (vm->pendingSnapCmd == NULL || vm->pendingSnapReq == NULL) {
      return;
   }
   // An idle VM is neither launching nor mounting, so the second pass of the revert is not turned
   // away as still starting.
   ASSERT(vm->state == VMHSVM_IDLE);
   TarnCtx *ctx = NULL;
   if (Tarn_CloneCtx(vm->ctx, CLONE_ALL, &ctx) < 0) {
      VMHSSnapshotEndCmd(vm->ctx, vm, TARN_E_NO_MEMORY, NULL);
      return;
   }
   VMHSVMCbFn fn = vm->pendingSnapFn;
   // A take or fork was waiting for an answer that the stopped process can no longer give.
   if (fn == VMHSSnapshotResultCb) {
      EndWithMessage(ctx, vm, MSG_TAKE_FAIL_POWER_ON);
   } else if (fn == VMHSSnapshotPowerOffCb) {
      // The entry's path is derived from the watched path and must be taken before the unwatch
      // call frees it.
      std::string s = vm->pendingSnapReq;
      Tarn_LocalArrayUnset(ctx, s.substr(0, s.size() - strlen("status")).c_str(), TRUE);
      // The old watch has to go first, because the second pass may post a power-on and
      // VMHSSnapshotWatchStatus asserts that no watch is set.
      VMHSSnapshotUnwatchStatus(vm);
      // The copy outlives pendingSnapCmd, which is freed when the handler ends the command.
      std::string pending = vm->pendingSnapCmd;
      // The clone starts at the VM context's path, so it is moved to the client's operation node,
      // where the revert handler finds its inputs.
      if (Tarn_SetCurrentPath(ctx, pending.c_str()) < 0) {
         VMHSSnapshotEndCmd(ctx, vm, TARN_E_INVALID_PATH, NULL);
      } else {
         VMHSSnapshotCbRevert(ctx, pending.c_str(), vm);
      }
   } else if (fn == VMHSSnapshotPowerOnCb) {
      // The snapshot has been restored, but the VM stopped again before its power-on was reported
      // as finished.
      EndWithMessage(ctx, vm, MSG_REVERT_FAIL_POWER_ON);
   }
   Tarn_FreeCtx(ctx);
}

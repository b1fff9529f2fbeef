/*
 * VM creation, configuration commits and the clone fix-up (see
 * kilnorVMCommit.h).
 *
 * A VM working copy owns its configuration entry from the start of the
 * edit: the copy's command path (tarnSetPath) is the entry's
 * "op/setCfgState/" node, and the copy's context, a clone of the
 * original's in an open transaction, carries the copy's handle id so that
 * the entry's "status" reaches the copy.  The entry is removed when its
 * status has been read, when an uncommitted copy is discarded and when the
 * copy's record goes.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "dict/dictionary.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMCommit.h"
#include "kilnor/kilnorVMOpen.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"
#include "user/log.h"
#include "uuid/uuid.h"
#include "vmhostsvcs/vmhostsvcs.h"

/* Registration data of the status watch; its address tells the watch from the VM's own. */
static const char cfgStatusWatch = 0;

/* Longest default VM path read, and the status word of an entry. */
#define DEFAULT_VM_PATH_SIZE 255
#define STATUS_SIZE 257

// The result points into path and lives only as long as it does. "/vm/a.ryx" gives "a.ryx", a path
// without a slash comes back whole, and one that ends in a slash gives "", which
// KilnorVM_FixUpClone tests for.
static const char *
BaseName(const char *path)
{
   const char *slash = strrchr(path, '/');
   return slash != NULL ? slash + 1 : path;
}

/* A path with its extension (of the file name only) replaced by ext. */
static std::string
WithExtension(const char *path, const char *ext)
{
   std::string s(path);
   size_t slash = s.rfind('/');
   size_t dot = s.rfind('.');
   // Only a dot after the last slash starts an extension. With ".ryxf", "/vm.d/a.ryx" becomes
   // "/vm.d/a.ryxf" and "/vm.d/a" becomes "/vm.d/a.ryxf"; without the test the second would be cut
   // inside its directory name.
   if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      s.erase(dot);
   }
   return s + ext;
}

// "a.ryx" gives ".", "/a.ryx" gives "/" and "/vm/a.ryx" gives "/vm", so the caller can add "/" and
// a file name in each case.
static std::string
DirectoryOf(const char *path)
{
   const char *slash = strrchr(path, '/');
   if (slash == NULL) {
      return ".";
   }
   return slash == path ? std::string("/") : std::string(path, (size_t)(slash - path));
}

/* The entry of a command path ("…/cmd/#N/op/setCfgState/" gives "…/cmd/#N/"). */
static Bool
EntryOfCommand(const char *commandPath, char *entry)
{
   // "../../" climbs over "op/setCfgState/". The length check refuses a result that is no shorter
   // than the command path and so cannot be a node above it. A null command path, meaning that no
   // command is open, gives FALSE.
   return commandPath != NULL && TarnUtil_GetAbsPath(commandPath, "../../", entry) >= 0 &&
          strlen(entry) < strlen(commandPath);
}


/* Creation. */

static void
CreateProgress(void *, int percent)
{
   // The host's percentage is scaled to nine tenths and cut to an integer: 55 is logged as 49, and
   // 100 as 90.
   Log("CreateVm Progress %d %%\n", (int)(percent * 0.9));
}

/* A context of our own on the library's database, at the host-services root. */
static TarnCtx *
HostRootContext(char *root)
{
   // The clone is made last in the chain, so a failure before it leaves nothing to free. root must
   // hold TARN_PATH_SIZE bytes; on success it keeps the root path, and the caller frees the
   // returned context.
   KilnorLibrary *lib = Kilnor_GetLibrary();
   TarnCtx *ctx = NULL;
   if (lib == NULL || lib->tarnCtx == NULL || lib->hostServices == NULL ||
       VMHS_GetRootPath(lib->hostServices, root) < 0 ||
       Tarn_CloneCtx(lib->tarnCtx, TARN_CLONE_USER, &ctx) < 0) {
      return NULL;
   }
   if (Tarn_SetCurrentPath(ctx, root) < 0) {
      Tarn_FreeCtx(ctx);
      return NULL;
   }
   return ctx;
}

// Works in two steps: a transaction writes the whole createVM command under a new entry, then
// VMHS_CreateVM runs it by its path. The entry is removed afterwards whether or not the creation
// succeeded.
KilnorError
KilnorHostAgent_CreateVM(const char *configPath, int32_t cfgVersion, int32_t hwVersion)
{
   if (configPath == NULL || configPath[0] == '\0') {
      return KILNOR_INVALID_ARG;
   }
   char root[TARN_PATH_SIZE];
   TarnCtx *ctx = HostRootContext(root);
   if (ctx == NULL) {
      return KILNOR_TARN_ERROR;
   }
   char rel[TARN_PATH_SIZE];
   char entry[TARN_PATH_SIZE];
   Bool ok = Tarn_BeginTransaction(ctx) >= 0;
   if (ok) {
      // The order matters, as each change of the current path changes what the next relative name
      // means. The new element's path is made absolute first; "op" is then set on the entry
      // itself, and the "in/" values land below its "op/createVM/" node.
      ok = Tarn_NewArrayIndex(ctx, "util/vm/cmd/##", rel) >= 0 &&
           Tarn_GetAbsPath(ctx, rel, entry) >= 0 && Tarn_SetCurrentPath(ctx, entry) >= 0 &&
           Tarn_Set(ctx, "op", "createVM") >= 0 &&
           Tarn_SetCurrentPath(ctx, "op/createVM/") >= 0 &&
           Tarn_SetBool(ctx, "in/createDir", TRUE) >= 0 &&
           Tarn_Set(ctx, "in/file", configPath) >= 0 &&
           Tarn_SetInt(ctx, "in/cfgVal/cfgVersion", cfgVersion) >= 0 &&
           Tarn_SetInt(ctx, "in/cfgVal/hwVersion", hwVersion) >= 0;
      // The call stands left of && so that the transaction is ended on failure too, with ok
      // telling whether its writes are kept. A failed commit also turns ok to FALSE, and the
      // command is then not run.
      ok = Tarn_EndTransaction(ctx, ok) >= 0 && ok;
   }
   TarnRet ret = -1;
   if (ok) {
      std::string opPath = std::string(entry) + "op/createVM/";
      ret = VMHS_CreateVM(ctx, opPath.c_str(), CreateProgress, NULL);
      if (ret < 0) {
         Log("Kilnor: createVM of %s failed: %s\n", configPath, Tarn_GetErrorText(ret));
      }
      // The context leaves the entry's subtree before the entry is removed; entry is absolute, so
      // the removal does not depend on the current path.
      Tarn_SetCurrentPath(ctx, root);
      Tarn_Unset(ctx, entry);
   }
   Tarn_FreeCtx(ctx);
   return ok && ret >= 0 ? KILNOR_OK : KILNOR_TARN_ERROR;
}

// On success the caller owns the string and frees it. Once outPath has passed the null check, each
// failure leaves it NULL.
KilnorError
KilnorHostAgent_GetDefaultVMPath(char **outPath)
{
   if (outPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outPath = NULL;
   char root[TARN_PATH_SIZE];
   TarnCtx *ctx = HostRootContext(root);
   if (ctx == NULL) {
      return KILNOR_TARN_ERROR;
   }
   char path[DEFAULT_VM_PATH_SIZE];
   TarnRet ret = Tarn_Get(ctx, "settingsState/val/defaultVMPath", path, sizeof path);
   Tarn_FreeCtx(ctx);
   if (ret < 0) {
      return KILNOR_TARN_ERROR;
   }
   *outPath = Util_SafeStrdup(path);
   return KILNOR_OK;
}

// Ends the job with no handle, so that whoever waits on it learns of a failure that came before
// any open was started. A job of 0 means the caller gave none.
static KilnorError
FinishWithoutHandle(KilnorHandle job, KilnorError err)
{
   if (job != 0) {
      KilnorJob_Finish(job, 0, err);
   }
   return err;
}

// Each failure up to the creation check finishes the job here. From KilnorVM_Open on, the job is
// in the hands of the open, and finishing it here as well would complete it twice.
KilnorError
Kilnor_CreateVMFromProperties(KilnorHandle host, KilnorHandle properties, uint32_t options,
                              KilnorHandle job)
{
   KilnorVM_Setup();
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   if (KilnorHandle_Find(properties, KILNOR_HANDLETYPE_PROPERTY_LIST, NULL) == NULL) {
      return FinishWithoutHandle(job, KILNOR_INVALID_ARG);
   }
   if (KilnorPropertyList_Count(properties, KILNOR_VM_PROPERTY_RYX_PATH_NAME) == 0) {
      return FinishWithoutHandle(job, KILNOR_MISSING_REQUIRED_PROPERTY);
   }
   char *configPath = NULL;
   int32_t cfgVersion = KILNOR_CREATEVM_DEFAULT_CFG_VERSION;
   int32_t hwVersion = KILNOR_CREATEVM_DEFAULT_HW_VERSION;
   KilnorError err = KilnorPropertyList_GetValues(properties, KILNOR_VM_PROPERTY_RYX_PATH_NAME,
                                                  &configPath, KILNOR_VM_PROPERTY_CFG_VERSION,
                                                  &cfgVersion, KILNOR_VM_PROPERTY_HW_VERSION,
                                                  &hwVersion, 0);
   if (err == KILNOR_OK) {
      err = KilnorHostAgent_CreateVM(configPath, cfgVersion, hwVersion);
   }
   /* The host reported success: a configuration that is still missing is no VM. */
   if (err == KILNOR_OK &&
       FileIO_Access(configPath, FILEIO_ACCESS_MODE_EXISTS) != FILEIO_SUCCESS) {
      err = KILNOR_VM_NOT_FOUND;
   }
   if (err != KILNOR_OK) {
      free(configPath);
      return FinishWithoutHandle(job, err);
   }
   // The new VM goes through the ordinary open, marked by KILNOR_VMOPEN_CREATED on top of the
   // caller's options. No object file path is given, only the configuration path.
   err = KilnorVM_Open(host, NULL, configPath, options | KILNOR_VMOPEN_CREATED, NULL, job);
   free(configPath);
   return err;
}

KilnorError
Kilnor_CreateVM(KilnorHandle host, const char *configPath, KilnorHandle job)
{
   KilnorVM_Setup();
   KilnorHandle list = 0;
   // A null path is not refused here. It makes an empty list, for which
   // Kilnor_CreateVMFromProperties finds a count of 0 and finishes the job with
   // KILNOR_MISSING_REQUIRED_PROPERTY.
   KilnorError err = configPath != NULL
      ? KilnorPropertyList_CreateWithValues(&list, KILNOR_VM_PROPERTY_RYX_PATH_NAME, configPath, 0)
      : KilnorPropertyList_CreateWithValues(&list, 0);
   if (err != KILNOR_OK) {
      return FinishWithoutHandle(job, err);
   }
   err = Kilnor_CreateVMFromProperties(host, list, 0, job);
   Kilnor_ReleaseHandle(list);
   return err;
}


/* The configuration entry of a working copy. */

/* Unregisters the status watch and removes the entry when it reached the database. */
static KilnorError
EndCfgCommandLocked(KilnorHandleRecord *rec)
{
   // tarnSetPath doubles as the mark that an entry is open. It is cleared at the end, so the
   // status callback, the discard and the teardown hook may each call this, and a later call finds
   // nothing to do and returns KILNOR_OK.
   if (rec->tarnCtx == NULL || rec->tarnSetPath == NULL) {
      return KILNOR_OK;
   }
   char entry[TARN_PATH_SIZE];
   if (!EntryOfCommand(rec->tarnSetPath, entry)) {
      return KILNOR_INVALID_ARG;
   }
   TarnCtx *ctx = rec->tarnCtx;
   // The path and the registration data must be the same pair that OpenCfgCommand registered, or
   // the watch would not be matched.
   std::string status = std::string(entry) + "status";
   Tarn_UnregisterCallback(ctx, status.c_str(), (void *)&cfgStatusWatch);
   /* Still inside the copy's transaction, or discarded with it, the entry never was. */
   if (Tarn_InTransaction(ctx) != TARN_S_OK && Tarn_IsSet(ctx, entry) == TARN_S_OK) {
      Tarn_LocalArrayUnset(ctx, entry, TRUE);
   }
   free(rec->tarnSetPath);
   rec->tarnSetPath = NULL;
   return KILNOR_OK;
}

/* The teardown hook: a copy that goes takes its entry with it. */
static void
EndConfigCommandHook(KilnorHandleRecord *rec, KilnorVM *)
{
   // The hook also gets records that are not working copies; their tarnSetPath is not a command
   // entry of this kind and is left alone.
   if (rec->isWorkingCopy) {
      EndCfgCommandLocked(rec);
   }
}

static KilnorError DropEditCopies(KilnorVM *vm);

/* "done" or "error" in the entry's status finishes the commit; other words wait. */
static void
OnCfgCommandStatus(KilnorHandle handle, TarnUpdate *updates)
{
   // The callback carries only a handle id, so a copy that has gone in the meantime is not found
   // and the status is dropped.
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL) {
      return;
   }
   // An empty change list counts as a set. A list in which no change is a set, for instance one
   // that only reports a removal, is ignored.
   Bool set = updates == NULL;
   for (TarnUpdate *u = updates; u != NULL; u = u->next) {
      set = set || u->action == TARN_ACTION_SET;
   }
   if (!set) {
      return;
   }
   // Keeps rec alive past the end of the locked block, since the commit step still uses it;
   // balanced by the release at the end.
   KILNOR_ADDREF(handle);
   Bool finished = FALSE;
   KilnorError result = KILNOR_OK;
   {
      KilnorRecordLock lock(rec);
      char entry[TARN_PATH_SIZE];
      char status[STATUS_SIZE] = "";
      // The record was looked up without its lock, so its object is compared again under it. When
      // the entry has already been ended, tarnSetPath is null, EntryOfCommand gives FALSE and a
      // repeated status changes nothing.
      if (rec->object == vm && rec->isWorkingCopy && rec->tarnCtx != NULL &&
          EntryOfCommand(rec->tarnSetPath, entry) &&
          Tarn_SetCurrentPath(rec->tarnCtx, entry) >= 0 &&
          Tarn_Get(rec->tarnCtx, "status", status, sizeof status) >= 0) {
         if (strcmp(status, "done") == 0) {
            finished = TRUE;
         } else if (strcmp(status, "error") == 0) {
            finished = TRUE;
            result = KILNOR_TARN_ERROR;
         }
      }
      if (finished) {
         // Must happen before the lock is dropped: clearing tarnSetPath here is what keeps a
         // second "done" from running the commit step again.
         EndCfgCommandLocked(rec);
      }
      /* A failed commit ends without a discard: its edits must not hold the originals. */
      if (finished && result != KILNOR_OK) {
         DropEditCopies(vm);
      }
   }
   /* Without the copy's lock: the commit step locks the original first. */
   if (finished) {
      KilnorHandle_CommitStep(rec, result);
   }
   KILNOR_RELEASE(handle);
}

/* The copy context's callback: its own status watch, else the VM's watch table. */
static void
CopyContextCallback(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   // Registration data is compared by address, not by content. The context value is the copy's
   // handle id, stored as a pointer-sized integer by KilnorVM_InitWorkingCopy.
   if (cbData == (void *)&cfgStatusWatch) {
      OnCfgCommandStatus((KilnorHandle)(intptr_t)cbCtx, updates);
   } else {
      KilnorVM_DispatchCallback(cbCtx, cbData, updates);
   }
}

/* Opens the copy's entry inside its transaction; its command path becomes tarnSetPath. */
static KilnorError
OpenCfgCommand(KilnorHandleRecord *copy, KilnorVM *vm)
{
   TarnCtx *ctx = copy->tarnCtx;
   TarnCtx *reader = NULL;
   int32_t generation = 0;
   // The generation number is read through a short-lived clone, so the copy's own context, which
   // carries the transaction, keeps its current path.
   if (Tarn_CloneCtx(ctx, TARN_CLONE_USER, &reader) < 0) {
      return KILNOR_TARN_ERROR;
   }
   TarnRet ret = Tarn_SetCurrentPath(reader, copy->tarnPath);
   if (ret >= 0) {
      ret = Tarn_GetInt(reader, "ryx/cfgState/val/generationNo", &generation);
   }
   Tarn_FreeCtx(reader);
   if (ret < 0) {
      return KILNOR_TARN_ERROR;
   }
   vm->generationNo = generation;
   char rel[TARN_PATH_SIZE];
   char entry[TARN_PATH_SIZE];
   char command[TARN_PATH_SIZE];
   // For a copy at ".../" this makes ".../cmd/#N/" and leaves the context standing on
   // ".../cmd/#N/op/setCfgState/". The relative "in/val/" write below depends on that last step.
   if (Tarn_SetCurrentPath(ctx, copy->tarnPath) < 0 ||
       Tarn_NewArrayIndex(ctx, "cmd/##", rel) < 0 || Tarn_GetAbsPath(ctx, rel, entry) < 0 ||
       Tarn_SetCurrentPath(ctx, entry) < 0 || Tarn_Set(ctx, "op", "setCfgState") < 0 ||
       Tarn_GetAbsPath(ctx, "op/setCfgState/", command) < 0 ||
       Tarn_SetCurrentPath(ctx, command) < 0) {
      return KILNOR_TARN_ERROR;
   }
   std::string status = std::string(entry) + "status";
   // The watch is set while the transaction is still open, so it is in place before
   // KilnorVM_PrepareCommit submits the command and a status can come back.
   if (Tarn_RegisterCallback(ctx, status.c_str(), TARN_CB_RECURSIVE | TARN_CB_UPDATES,
                             (void *)&cfgStatusWatch) < 0) {
      return KILNOR_TARN_ERROR;
   }
   free(copy->tarnSetPath);
   // From here on the copy counts as having an open command. A failure of the write below is still
   // cleaned up, because EndCfgCommandLocked finds the entry through this path.
   copy->tarnSetPath = Util_SafeStrdup(command);
   // The command carries the generation number the edit started from, the same value that is kept
   // in vm->generationNo.
   return Tarn_SetInt(ctx, "in/val/generationNo", generation) < 0 ? KILNOR_TARN_ERROR : KILNOR_OK;
}


/* Working copies. */

KilnorError
KilnorVM_InitWorkingCopy(KilnorHandleRecord *original, KilnorHandleRecord *copy)
{
   // The original must have its record and the copy must not have one yet. An error return undoes
   // nothing: the partly filled record stays attached to the copy.
   KilnorVM *from = (KilnorVM *)original->object;
   if (from == NULL || copy->object != NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorVM *vm = KilnorVM_AttachRecord(copy);
   vm->openOptions = from->openOptions;
   vm->state = from->state;
   /* The connection and mount are the original's to give back; the copy has neither. */
   vm->recordFlags =
      from->recordFlags & ~(uint32_t)(KILNOR_VMRECORD_OWN_CONNECTION | KILNOR_VMRECORD_MOUNTED);
   vm->powerOnMode = from->powerOnMode;
   vm->allowHeadless = from->allowHeadless;
   // The socket is the very object the original uses, not a second connection, while the strings
   // are duplicated so that each record has its own.
   vm->controlSocket = from->controlSocket;
   vm->upgradeMessageId = from->upgradeMessageId != NULL ? Util_SafeStrdup(from->upgradeMessageId)
                                                         : NULL;
   vm->upgradeMessageText =
      from->upgradeMessageText != NULL ? Util_SafeStrdup(from->upgradeMessageText) : NULL;
   vm->configPath = from->configPath != NULL ? Util_SafeStrdup(from->configPath) : NULL;
   KilnorError err = KilnorScriptList_MakeWorkingCopies(&from->scripts, &vm->scripts);
   if (err != KILNOR_OK) {
      return err;
   }

   // Must come before OpenCfgCommand: the status watch registered there is answered through this
   // function, with the copy's id as its context.
   if (copy->tarnCtx != NULL &&
       (Tarn_SetCtxParam(copy->tarnCtx, TARN_P_CALLBACK_FN, (uintptr_t)CopyContextCallback) < 0 ||
        Tarn_SetCtxParam(copy->tarnCtx, TARN_P_CALLBACK_CTX, (uintptr_t)copy->id) < 0)) {
      return KILNOR_TARN_ERROR;
   }
   oru::NodeLib::Node *element = NULL;
   if (KilnorFile_FindGroup(copy->objectFile, NULL, "VM", 0, &element) == KILNOR_OK) {
      copy->fileGroup = element;
   }
   /* A record never bound to its object file (no metadata) has nothing to copy here. */
   if (from->clientMetadata != 0) {
      // A missing "VM" element is tolerated only for a VM without metadata; with metadata there
      // would be no owner element to open it under.
      if (element == NULL) {
         return KILNOR_INVALID_ARG;
      }
      err = KilnorClientMetadata_Open(copy->objectFile, element, copy, &vm->clientMetadata);
      if (err == KILNOR_OK) {
         // Linking the two makes the new handle a working copy of the original's metadata.
         // DropEditCopies tests for this link to choose between aborting the edit and marking the
         // handle deleted.
         err = KilnorHandle_AttachWorkingCopy(from->clientMetadata, vm->clientMetadata);
      }
      if (err != KILNOR_OK) {
         return err;
      }
   }

   // A VM without a Tarn binding gets no command. tarnSetPath then stays unset, and
   // KilnorVM_PrepareCommit finishes without anything pending.
   if (copy->tarnCtx != NULL && copy->tarnPath != NULL) {
      err = OpenCfgCommand(copy, vm);
      if (err != KILNOR_OK) {
         return err;
      }
   }
   /* A device that cannot be edited is left out; the edit goes on without it. */
   if (KilnorVM_CopyDevices(original, from, copy, vm) != KILNOR_OK) {
      Log("Kilnor: not every device of %s could be edited\n",
          copy->tarnPath != NULL ? copy->tarnPath : "a VM");
   }
   return KILNOR_OK;
}

/* Ends the edits the copy holds of devices, metadata and scripts. */
static KilnorError
DropEditCopies(KilnorVM *vm)
{
   // Returns the first error of a device abort but goes on through the whole list, so one failure
   // does not leave other edits open. The lists are emptied on the way, and a second call finds no
   // devices and no metadata.
   KilnorError first = KILNOR_OK;
   for (int32_t i = 0; i < vm->deviceCount; i++) {
      KilnorHandle device = vm->deviceHandles[i];
      if (KilnorHandle_IsWorkingCopy(device)) {
         KilnorError err = KilnorHandle_AbortEdit(device);
         if (first == KILNOR_OK) {
            first = err;
         }
      } else if (KilnorHandle_IsValid(device)) {
         KilnorHandle_MarkDeleted(device);
      }
      KILNOR_RELEASE(device);
   }
   free(vm->deviceHandles);
   vm->deviceHandles = NULL;
   vm->deviceCount = 0;
   if (vm->clientMetadata != 0) {
      KilnorHandle metadata = vm->clientMetadata;
      // The field is cleared before the abort and the release, so the record no longer names a
      // handle that is on its way out.
      vm->clientMetadata = 0;
      if (KilnorHandle_IsWorkingCopy(metadata)) {
         KilnorHandle_AbortEdit(metadata);
      } else {
         KilnorHandle_MarkDeleted(metadata);
      }
      KILNOR_RELEASE(metadata);
   }
   KilnorScriptList_ReleaseCopies(&vm->scripts);
   return first;
}

KilnorError
KilnorVM_DiscardWorkingCopy(KilnorHandleRecord *copy)
{
   KilnorVM *vm = (KilnorVM *)copy->object;
   if (vm == NULL) {
      return KILNOR_INVALID_ARG;
   }
   // The order matters: the transaction is rolled back before EndCfgCommandLocked asks whether the
   // entry is set. An uncommitted entry is gone by then, and only the watch and the path remain to
   // be dropped. A copy with a parent keeps its transaction open here, and the removal of the
   // entry is skipped for that reason.
   KilnorError err = DropEditCopies(vm);
   if (copy->tarnCtx != NULL && copy->parent == NULL &&
       Tarn_InTransaction(copy->tarnCtx) == TARN_S_OK) {
      Tarn_EndTransaction(copy->tarnCtx, FALSE);
   }
   EndCfgCommandLocked(copy);
   return err;
}

KilnorError
KilnorVM_PrepareCommit(KilnorHandleRecord *copy, Bool commit, Bool *outPending)
{
   *outPending = FALSE;
   KilnorVM *vm = (KilnorVM *)copy->object;
   if (vm == NULL) {
      return KILNOR_INVALID_ARG;
   }
   // Scripts go first because their result decides about the configuration: if one fails, submit
   // becomes FALSE below and the open transaction is rolled back instead of sent.
   KilnorError err = commit ? KilnorScriptList_CommitAll(&vm->scripts) : KILNOR_OK;
   TarnCtx *ctx = copy->tarnCtx;
   // Without an open command there is nothing to wait for, so the result of the scripts is final
   // and *outPending stays FALSE.
   if (ctx == NULL || copy->tarnSetPath == NULL || Tarn_InTransaction(ctx) != TARN_S_OK) {
      return err;
   }
   Bool submit = commit && err == KILNOR_OK;
   if (Tarn_EndTransaction(ctx, submit) < 0) {
      DropEditCopies(vm);
      return KILNOR_TARN_ERROR;
   }
   // A command that was not submitted will never get a status, so the entry and the edits are
   // ended here. With commit FALSE this returns KILNOR_OK, with failed scripts their error.
   if (!submit) {
      EndCfgCommandLocked(copy);
      DropEditCopies(vm);
      return err;
   }
   *outPending = TRUE;
   // The entry and the edit copies stay as they are; OnCfgCommandStatus goes on once the host has
   // written "done" or "error".
   return KILNOR_OK;
}

KilnorError
KilnorVM_CommitToOriginal(KilnorHandleRecord *original, KilnorHandle *)
{
   KilnorVM *vm = (KilnorVM *)original->object;
   if (vm == NULL) {
      return KILNOR_INVALID_ARG;
   }
   /* The configuration path is read again from the object file just copied in. */
   KilnorError err = KilnorVM_LoadObjectFile(original, vm, NULL);
   // Devices are read from Tarn, so a VM without a binding has none to reload.
   if (err == KILNOR_OK && original->tarnCtx != NULL && original->tarnPath != NULL) {
      err = KilnorVM_LoadDevices(original, vm);
   }
   KilnorHandleRecord *copy = original->workingCopy;
   // As with a failed status, the copy's edits are ended so that the original's devices, metadata
   // and scripts are not left with open working copies.
   if (err != KILNOR_OK && copy != NULL && copy->object != NULL) {
      DropEditCopies((KilnorVM *)copy->object);
   }
   return err;
}


/* Recording a new object file in the configuration. */

static void
OnObjectFileRecorded(KilnorHandle job, int, KilnorHandle, void *clientData)
{
   // The client data is the handle id and not a pointer, so a VM closed while the commit ran is
   // simply not found. Otherwise the open that waited for the recording is completed here, with
   // the commit's error if there was one.
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec =
      KilnorHandle_Find((KilnorHandle)(intptr_t)clientData, KILNOR_HANDLETYPE_VM, (void **)&vm);
   KilnorError err = KilnorJob_GetCurrentResultIndex(job) >= 0 ? KilnorCallback_GetError(job)
                                                               : KILNOR_OK;
   if (rec != NULL) {
      KilnorVM_CompleteOpen(vm, rec, err);
   }
}

// TRUE in *outRecorded means that a commit is under way and OnObjectFileRecorded will complete the
// open later, so the caller must not complete it too. KILNOR_OK with FALSE means there was nothing
// to record.
KilnorError
KilnorVM_RecordObjectFile(KilnorHandleRecord *rec, KilnorVM *vm, Bool *outRecorded)
{
   *outRecorded = FALSE;
   const char *path = KilnorHandle_GetFilePath(rec);
   /*
    * Only the host services answer a configuration command: a tree the
    * caller handed in (maybe another VM's) is never written to.
    */
   if (path == NULL || !vm->managedByHost || (rec->flags & KILNOR_HANDLEFLAG_TARN_HANDED)) {
      return KILNOR_OK;
   }
   // Only the file name is written: for "/vm/a.ryxf" the configuration gets "a.ryxf".
   // KilnorVM_FixUpClone likewise looks for it in the configuration's own directory.
   std::string name = BaseName(path);
   KilnorHandle copy = 0;
   KilnorError err = KilnorHandle_BeginEdit(rec->id, 0, &copy);
   if (err != KILNOR_OK) {
      return err;
   }
   err = Kilnor_SetProperties(copy, KILNOR_VM_PROPERTY_EXTENDED_CONFIG_FILE, name.c_str(), 0);
   KilnorHandle job = 0;
   if (err == KILNOR_OK) {
      err = KilnorJob_Create(&job);
   }
   if (err == KILNOR_OK) {
      // Registered before the commit starts, so that even a commit that finishes at once reaches
      // the callback.
      err = Kilnor_RegisterEventCallback(job, KILNOR_EVENT_JOB_COMPLETED, OnObjectFileRecorded,
                                         (void *)(intptr_t)rec->id);
   }
   if (err != KILNOR_OK) {
      KILNOR_RELEASE(job);
      KilnorHandle_AbortEdit(copy);
      KILNOR_RELEASE(copy);
      return err;
   }
   /* The copy keeps the job until it goes, after the job's completion. */
   KilnorHandleRecord *copyRec = KilnorHandle_Find(copy, KILNOR_HANDLETYPE_VM, NULL);
   copyRec->heldHandle = job;
   // The result is not looked at here because the job delivers it to OnObjectFileRecorded.
   KilnorHandle_CommitEdit(copy, 0, job);
   KILNOR_RELEASE(copy);
   *outRecorded = TRUE;
   return KILNOR_OK;
}


/* Clones. */

/* Whatever went wrong after the copy: no half-made clone stays behind. */
static KilnorError
DropClone(const std::string &objectFile, const char *cloneConfig, KilnorError err)
{
   // The object file is removed by name, as it is made apart from the snapshot code;
   // Snapshot_DeleteVM then takes the clone itself. A failed removal is only logged, so the caller
   // still gets the error that led here.
   File_Unlink(objectFile.c_str());
   char *parent = NULL;
   SnapshotError e = Snapshot_DeleteVM(cloneConfig, &parent);
   if (!Snapshot_IsSuccess(e)) {
      Log("Kilnor: could not remove the clone %s\n", cloneConfig);
   }
   free(parent);
   return err;
}

/* The clone's object file: new id, no team, its own configuration's name. */
static KilnorError
FixUpObjectFile(const std::string &path, const char *cloneConfig, KilnorFile **outFile)
{
   // Changes are made in memory only. On success the caller owns the file and must save and
   // release it; on failure it is released here and *outFile is not written.
   KilnorFile *file = NULL;
   int kind = 0;
   KilnorError err = KilnorFile_Open(NULL, path.c_str(), &file, &kind);
   if (err != KILNOR_OK) {
      return err == KILNOR_FILE_ERROR ? KILNOR_VM_NOT_FOUND : err;
   }
   oru::NodeLib::Node *element = NULL;
   err = kind != KILNOR_HANDLETYPE_VM ? KILNOR_ERROR_INCORRECT_FILE_TYPE
                                      : KilnorFile_FindGroup(file, NULL, "VM", 0, &element);
   if (err == KILNOR_OK) {
      for (const char *key : {"VMTeamId", "ParentVMTeamPathName"}) {
         // Removing index 0 until none is left also clears repeated entries. The loop stops when a
         // removal fails, as the count would otherwise never reach zero.
         while (KilnorFile_CountChildren(file, element, key) > 0 &&
                KilnorFile_RemoveChild(file, element, key, 0) == KILNOR_OK) {
         }
      }
      char *id = UUID_CreateRandom();
      // Copied from the source, the file still holds the source's VMId; without a new one both VMs
      // would carry the same id.
      err = id != NULL ? KilnorFile_SetString(file, element, "VMId", 0, id) : KILNOR_FAIL;
      free(id);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_SetString(file, element, "ryxPathName", 0, BaseName(cloneConfig));
   }
   if (err != KILNOR_OK) {
      KilnorFile_Release(file);
      return err;
   }
   *outFile = file;
   return KILNOR_OK;
}

/* Adapters on a private network of the source's team are bridged and start unplugged. */
static void
BridgePrivateNetworkAdapters(Dictionary *dict)
{
   // Looks at adapters 0 to 3. If ethernet1 is present with type "pvn" in any letter case, its
   // type becomes "bridged", "ethernet1.pvnId" is removed and "ethernet1.startConnected" is set to
   // FALSE. Adapters of other types stay as they are.
   for (int n = 0; n < 4; n++) {
      if (!Dict_GetBool(dict, FALSE, "ethernet%d.present", n)) {
         continue;
      }
      char *type = Dict_GetString(dict, "", "ethernet%d.connectionType", n);
      Bool pvn = type != NULL && strcasecmp(type, "pvn") == 0;
      free(type);
      if (!pvn) {
         continue;
      }
      Dict_SetString(dict, "bridged", "ethernet%d.connectionType", n);
      std::string pvnId = "ethernet" + std::to_string(n) + ".pvnId";
      if (Dictionary_IsDefined(dict, pvnId.c_str())) {
         Dictionary_Unset(dict, pvnId.c_str());
      }
      Dict_SetBool(dict, FALSE, "ethernet%d.startConnected", n);
   }
}

KilnorError
KilnorVM_FixUpClone(const char *sourceConfig, const char *cloneConfig)
{
   if (sourceConfig == NULL || cloneConfig == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (!File_Exists(sourceConfig) || !File_Exists(cloneConfig)) {
      return KILNOR_FILE_NOT_FOUND;
   }
   Dictionary *source = Dictionary_Create();
   Dictionary *clone = Dictionary_Create();
   KilnorError err = KILNOR_OK;
   std::string sourceObject;
   if (!Dictionary_Load(source, sourceConfig, 0) || !Dictionary_Load(clone, cloneConfig, 0)) {
      err = KILNOR_CANNOT_READ_VM_CONFIG;
   } else {
      // "extendedConfigFile" wins when both keys are defined; "kilnorFile" is read only in its
      // absence.
      const char *key = Dictionary_IsDefined(source, "extendedConfigFile") ? "extendedConfigFile"
                        : Dictionary_IsDefined(source, "kilnorFile")     ? "kilnorFile"
                                                                         : NULL;
      char *name = key != NULL ? Dict_GetString(source, "", "%s", key) : NULL;
      // Any directory in the stored name is dropped: "/x/b.ryxf" in the configuration "/vm/a.ryx"
      // gives "/vm/b.ryxf". An empty name leaves sourceObject empty, which counts as having no
      // object file.
      if (name != NULL && BaseName(name)[0] != '\0') {
         sourceObject = DirectoryOf(sourceConfig) + "/" + BaseName(name);
      }
      free(name);
   }
   std::string cloneObject = WithExtension(cloneConfig, ".ryxf");
   // A source that names no object file needs no fix-up, and the clone is returned as it is with
   // KILNOR_OK. Nothing has been written up to this point.
   if (err != KILNOR_OK || sourceObject.empty()) {
      Dictionary_Free(source);
      Dictionary_Free(clone);
      return err;
   }
   /* A clone without its object file is no clone of this VM. */
   if (!File_CopyFromNameToName(sourceObject.c_str(), cloneObject.c_str(), 1)) {
      Dictionary_Free(source);
      Dictionary_Free(clone);
      return DropClone(cloneObject, cloneConfig, KILNOR_FILE_ERROR);
   }

   // Changes only the dictionary in memory; the clone's configuration file is untouched until
   // Dictionary_Write below.
   Dict_SetString(clone, BaseName(cloneObject.c_str()), "extendedConfigFile");
   KilnorFile *file = NULL;
   err = FixUpObjectFile(cloneObject, cloneConfig, &file);
   if (err == KILNOR_OK) {
      Dict_SetBool(clone, FALSE, "inVMTeam");
      BridgePrivateNetworkAdapters(clone);
      // The object file is saved only after the configuration has been written. If either fails,
      // the clone is removed at the end, so the two files are never left disagreeing on purpose of
      // a partial success.
      err = Dictionary_Write(clone, cloneConfig) ? KilnorFile_Save(file) : KILNOR_FILE_ERROR;
      KilnorFile_Release(file);
   }
   Dictionary_Free(source);
   Dictionary_Free(clone);
   return err == KILNOR_OK ? KILNOR_OK : DropClone(cloneObject, cloneConfig, err);
}

// *outError is written only when Snapshot_Clone itself fails, together with KILNOR_FAIL. An error
// of the fix-up comes back as the return value alone.
KilnorError
KilnorVM_CloneWithObjectFile(const char *sourceConfig, uint32_t uid, Bool linked,
                             const char *cloneConfig, const char *displayName,
                             SnapshotProgressFn progressFn, void *clientData,
                             SnapshotError *outError)
{
   SnapshotError e = Snapshot_Clone(sourceConfig, uid, linked, cloneConfig, displayName,
                                    progressFn, clientData);
   if (!Snapshot_IsSuccess(e)) {
      if (outError != NULL) {
         *outError = e;
      }
      return KILNOR_FAIL;
   }
   return KilnorVM_FixUpClone(sourceConfig, cloneConfig);
}

static Bool
SnapshotCloneHook(const char *cfgPath, uint32_t uid, Bool linked, const char *newCfgPath,
                  const char *displayName, SnapshotProgressFn progressFn, void *clientData,
                  SnapshotError *snapErr)
{
   // The snapshot code expects a Bool, so the Kilnor error is reduced to success or failure.
   return KilnorVM_CloneWithObjectFile(cfgPath, uid, linked, newCfgPath, displayName, progressFn,
                                       clientData, snapErr) == KILNOR_OK;
}

void
KilnorVM_RegisterSnapshotClone(void)
{
   VMHSSnapshot_SetCloneFn(SnapshotCloneHook);
}

// Until this has run, the two hooks keep the defaults noted at KilnorVMHooks: an open completes
// without recording its object file, and a teardown ends no pending command.
void
KilnorVMCommit_Setup(void)
{
   kilnorVMHooks.recordObjectFile = KilnorVM_RecordObjectFile;
   kilnorVMHooks.endConfigCommand = EndConfigCommandHook;
   KilnorVM_RegisterSnapshotClone();
}

/*
 * VM deletion, repair of a VM's file links, legacy VM file lists and the
 * discovery of running VMs.
 *
 * A deletion is one queued operation per VM handle, kept in a table by
 * handle: whoever takes it from the table (the run body when the host
 * services had nothing to remove, or the node-removed hook once the VM's
 * tree is gone) finishes it, so it ends exactly once.
 *
 * Files named by a configuration are outside input: a legacy deletion
 * removes only what lies in the VM's own directory once links and ".." are
 * resolved, and the collectors list anything else with the keep flag.
 */
#include <dirent.h>
#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "connect/cnx.h"
#include "dict/dictionary.h"
#include "disklib/diskLib.h"
#include "file/file.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMDelete.h"
#include "kilnor/kilnorVMOpen.h"
#include "kilnor/kilnorVMPower.h"
#include "misc/escape.h"
#include "misc/util.h"
#include "snapshot/snapshot.h"
#include "string/str.h"
#include "tarn/tarn.h"
#include "tarn/tarnCtx.h"
#include "undopoint/undopoint.h"
#include "user/log.h"
#include "vmhostsvcs/vmhostsvcs.h"

KilnorTeamRepairHooks kilnorTeamRepairHooks;

/* Powering off or on, on, suspending, resetting: a VM in these states is not deleted. */
#define KILNOR_VMSTATE_RUNNING_MASK                                                   \
   (KILNOR_VMSTATE_POWERING_OFF | KILNOR_VMSTATE_POWERING_ON | KILNOR_VMSTATE_POWERED_ON | \
    KILNOR_VMSTATE_SUSPENDING | KILNOR_VMSTATE_RESETTING)

#define OPW_OPTIONS 0

/* The first configuration version the snapshot library deletes. */
#define DELETE_MIN_CFG_VERSION 8

/* Numbered log copies a legacy VM may have. */
#define LEGACY_LOG_COPIES 1000

static std::mutex deleteLock;
static std::unordered_map<KilnorHandle, KilnorAsyncOp *> &deleteOps =
   *new std::unordered_map<KilnorHandle, KilnorAsyncOp *>;

/* The running deletion of handle, taken off the table; NULL when there is none. */
static KilnorAsyncOp *
TakeDeleteOp(KilnorHandle handle)
{
   std::lock_guard<std::mutex> guard(deleteLock);
   auto it = deleteOps.find(handle);
   if (it == deleteOps.end()) {
      return NULL;
   }
   KilnorAsyncOp *op = it->second;
   deleteOps.erase(it);
   return op;
}

static Bool
HasDeleteOp(KilnorHandle handle)
{
   std::lock_guard<std::mutex> guard(deleteLock);
   return deleteOps.count(handle) != 0;
}

static std::string
WithSlash(const char *path)
{
   std::string p = path != NULL ? path : "";
   if (p.empty() || p.back() != '/') {
      p += '/';
   }
   return p;
}

/* The host services have taken the VM's tree away (every managed VM has a "cfgPath"). */
static Bool
NodeGone(KilnorHandleRecord *rec)
{
   if (rec->tarnCtx == NULL || rec->tarnPath == NULL) {
      return TRUE;
   }
   return Tarn_IsSet(rec->tarnCtx, (WithSlash(rec->tarnPath) + "cfgPath").c_str()) != TARN_S_OK;
}

/* "config.version" of the configuration; FALSE when it cannot be loaded. */
static Bool
ReadConfigVersion(const char *configPath, long *outVersion)
{
   if (configPath == NULL) {
      return FALSE;
   }
   Dictionary *dict = Dictionary_Create();
   Bool loaded = Dictionary_Load(dict, configPath, 0);
   if (loaded) {
      const char *v = Dictionary_GetAsString(dict, "config.version");
      *outVersion = strtol(v != NULL ? v : "1", NULL, 10);
   }
   Dictionary_Free(dict);
   return loaded;
}

static void
DeleteDone(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   /* Completed by the queue itself (library exit): the table must not keep it. */
   {
      std::lock_guard<std::mutex> guard(deleteLock);
      auto it = deleteOps.find(op->handle);
      if (it != deleteOps.end() && it->second == op) {
         deleteOps.erase(it);
      }
   }
   KilnorAsyncOp_CompleteJob(code, op, job);
}

/* The files of the VM once the host services let go of it; rec is locked, op taken. */
static void
FinishDelete(KilnorHandleRecord *rec, KilnorVM *vm, KilnorAsyncOp *op)
{
   uint32_t options = (uint32_t)op->words[OPW_OPTIONS];
   long version = 1;
   KilnorError err = KILNOR_OK;
   if (!ReadConfigVersion(vm->configPath, &version)) {
      err = KILNOR_FAIL;
   } else if ((options & KILNOR_DELETE_FILES) && version < DELETE_MIN_CFG_VERSION) {
      err = KILNOR_NOT_SUPPORTED_FOR_VM_VERSION;
   } else if (rec->objectFile != NULL) {
      err = KilnorFile_Delete(rec->objectFile);
   }
   if (err == KILNOR_OK && (options & KILNOR_DELETE_FILES)) {
      char *parent = NULL;
      SnapshotError serr = Snapshot_DeleteVM(vm->configPath, &parent);
      if (!Snapshot_IsSuccess(serr)) {
         err = Kilnor_ErrorFromSnapshot(serr.type);
      }
      free(parent);
   }
   if (err == KILNOR_OK) {
      vm->deleted = TRUE;
      free(vm->configPath);
      vm->configPath = NULL;
      /* Frees vm with the rest of the handle's object. */
      KilnorHandle_MarkDeleted(rec->id);
   } else {
      /* The handle stays as it was: its events flow again. */
      rec->flags &= ~(uint32_t)KILNOR_HANDLEFLAG_CLOSING;
   }
   KilnorAsyncOp_Complete(err, op);
}

static int
DeleteRun(KilnorAsyncOp *op)
{
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(op->handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL) {
      if (TakeDeleteOp(op->handle) == op) {
         KilnorAsyncOp_Complete(KILNOR_INVALID_ARG, op);
      }
      return 0;
   }
   KilnorRecordLock lock(rec);
   rec->flags |= KILNOR_HANDLEFLAG_CLOSING;
   KilnorLibrary *lib = Kilnor_GetLibrary();
   Bool wait = FALSE;
   if (lib != NULL && lib->hostServices != NULL && vm->managedByHost && !rec->isWorkingCopy &&
       rec->tarnPath != NULL && rec->tarnCtx != NULL) {
      if (VMHS_UnmanageVM(lib->hostServices, rec->tarnPath, TRUE) != TARN_S_OK) {
         /* Still managed: its files stay. */
         if (TakeDeleteOp(op->handle) == op) {
            rec->flags &= ~(uint32_t)KILNOR_HANDLEFLAG_CLOSING;
            KilnorAsyncOp_Complete(KILNOR_FAIL, op);
         }
         return 0;
      }
      vm->managedByHost = FALSE;
      wait = !NodeGone(rec);
   }
   if (!wait && TakeDeleteOp(op->handle) == op) {
      FinishDelete(rec, vm, op);
   }
   return 0;
}

/* The VM's node changed; a deletion waiting for its removal ends here (rec locked). */
static void
OnNodeRemoved(KilnorHandleRecord *rec, KilnorVM *vm)
{
   if (!NodeGone(rec)) {
      return;
   }
   KilnorAsyncOp *op = TakeDeleteOp(rec->id);
   if (op == NULL) {
      Log("Kilnor: Tarn node of VM %s removed\n", rec->tarnPath);
      return;
   }
   FinishDelete(rec, vm, op);
}

static KilnorError
FinishAtOnce(KilnorHandle job, KilnorHandle handle, KilnorError err)
{
   if (job != 0) {
      KilnorJob_Finish(job, handle, err);
   }
   return err;
}

KilnorError
Kilnor_DeleteVM(KilnorHandle handle, uint32_t options, KilnorHandle job)
{
   KilnorVMDelete_Setup();
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL) {
      return FinishAtOnce(job, 0, KILNOR_INVALID_ARG);
   }
   KilnorRecordLock lock(rec);
   long version = 1;
   KilnorError err = KILNOR_OK;
   if ((vm->state & KILNOR_VMSTATE_RUNNING_MASK) != 0) {
      err = KILNOR_VM_IS_RUNNING;
   } else if (HasDeleteOp(handle)) {
      err = KILNOR_ERROR_OBJECT_IS_BUSY;
   } else if (!ReadConfigVersion(vm->configPath, &version)) {
      /* Checked before anything changes: a refused deletion leaves the VM managed. */
      err = KILNOR_FAIL;
   } else if ((options & KILNOR_DELETE_FILES) && version < DELETE_MIN_CFG_VERSION) {
      err = KILNOR_NOT_SUPPORTED_FOR_VM_VERSION;
   }
   if (err != KILNOR_OK) {
      return FinishAtOnce(job, handle, err);
   }
   KilnorAsyncOp *op = KilnorAsyncOp_Create(KILNOR_ASYNCOP_DELETE_VM, DeleteRun, DeleteDone,
                                            NULL, job);
   op->handle = handle;
   KILNOR_ADDREF(handle);
   op->words[OPW_OPTIONS] = (intptr_t)options;
   {
      std::lock_guard<std::mutex> guard(deleteLock);
      deleteOps[handle] = op;
   }
   KilnorAsyncOp_Start(op);
   return KILNOR_OK;
}

/* Repair. */

KilnorRepairState *
KilnorHandle_GetRepairState(KilnorHandleRecord *rec)
{
   if (rec == NULL || rec->object == NULL) {
      return NULL;
   }
   if (rec->type == KILNOR_HANDLETYPE_VM) {
      return &((KilnorVM *)rec->object)->repair;
   }
   if (rec->type == KILNOR_HANDLETYPE_VMTEAM && kilnorTeamRepairHooks.state != NULL) {
      return kilnorTeamRepairHooks.state(rec);
   }
   return NULL;
}

KilnorError
KilnorHandle_FinishRepair(KilnorHandle handle, KilnorError error, KilnorHandle job)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec != NULL) {
      KilnorRecordLock lock(rec);
      if (error == KILNOR_OK && rec->objectFile != NULL) {
         error = KilnorFile_Save(rec->objectFile);
      }
      KilnorRepairState *state = KilnorHandle_GetRepairState(rec);
      if (state != NULL) {
         state->pending = FALSE;
      }
   }
   return FinishAtOnce(job, 0, error);
}

static Bool
SameText(const char *a, const char *b)
{
   return a != NULL && b != NULL && strcmp(a, b) == 0;
}

/* The team file's verdict on the VM whose "VMTeamId" and "VMId" are given. */
static KilnorError
CheckTeamFile(KilnorHandleRecord *owner, const char *teamPath, const char *teamId,
              const char *vmId, Bool *outTeamIdMatches, Bool *outListed)
{
   *outTeamIdMatches = FALSE;
   *outListed = FALSE;
   if (teamPath == NULL || *teamPath == '\0') {
      return KILNOR_FILE_NOT_FOUND;
   }
   KilnorFile *file = NULL;
   int kind = 0;
   KilnorError err = KilnorFile_Open(owner, teamPath, &file, &kind);
   if (err != KILNOR_OK) {
      return err;
   }
   oru::NodeLib::Node *team = NULL;
   char *id = NULL;
   if (kind != KILNOR_HANDLETYPE_VMTEAM) {
      err = KILNOR_ERROR_INCORRECT_FILE_TYPE;
   } else if ((err = KilnorFile_FindGroup(file, NULL, "VMTeam", 0, &team)) == KILNOR_OK &&
              (err = KilnorFile_GetString(file, team, "VMTeamId", 0, &id)) == KILNOR_OK) {
      *outTeamIdMatches = SameText(id, teamId);
      oru::NodeLib::Node *list = NULL;
      if (KilnorFile_FindGroup(file, team, "VMList", 0, &list) == KILNOR_OK) {
         int n = KilnorFile_CountChildren(file, list, "VM");
         for (int i = 0; i < n && !*outListed; i++) {
            oru::NodeLib::Node *member = NULL;
            char *memberId = NULL;
            if (KilnorFile_FindGroup(file, list, "VM", i, &member) == KILNOR_OK &&
                KilnorFile_GetString(file, member, "VMId", 0, &memberId) == KILNOR_OK) {
               *outListed = SameText(memberId, vmId);
            }
            free(memberId);
         }
      }
   }
   free(id);
   KilnorFile_Release(file);
   return err;
}

/* A string property as a new copy; NULL when unset. */
static char *
StringProperty(KilnorHandleRecord *rec, int id)
{
   char *value = NULL;
   if (KilnorHandle_GetStringProperty(rec, id, &value) != KILNOR_OK) {
      free(value);
      return NULL;
   }
   return value;
}

KilnorError
KilnorVM_CheckTeamFile(KilnorHandle handle, const char *teamPath, Bool *outTeamIdMatches,
                       Bool *outListed)
{
   if (outTeamIdMatches == NULL || outListed == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outTeamIdMatches = FALSE;
   *outListed = FALSE;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   KilnorRecordLock lock(rec);
   char *teamId = StringProperty(rec, KILNOR_VM_PROPERTY_TEAM_ID);
   char *vmId = StringProperty(rec, KILNOR_VM_PROPERTY_VM_ID);
   KilnorHandleRecord *owner = rec->objectFile != NULL ? KilnorFile_GetOwner(rec->objectFile)
                                                       : NULL;
   KilnorError err = CheckTeamFile(owner, teamPath, teamId, vmId, outTeamIdMatches, outListed);
   free(teamId);
   free(vmId);
   return err;
}

/* The check proper; rec locked.  *outPath gets a new string or stays NULL. */
static int32_t
CheckVM(KilnorHandleRecord *rec, char **outPath)
{
   char *config = NULL;
   Kilnor_GetPathProperty(rec->id, KILNOR_VM_PROPERTY_RYX_PATH_NAME, &config);
   if (config == NULL || !File_Exists(config)) {
      *outPath = config;
      return KILNOR_REPAIRCHECK_CONFIG_MISSING;
   }
   free(config);
   Bool inTeam = FALSE;
   if (rec->tarnCtx != NULL) {
      KilnorError err = KilnorHandle_GetBoolProperty(rec, KILNOR_VM_PROPERTY_IN_VMTEAM, &inTeam);
      if (err == KILNOR_NOT_FOUND) {
         return KILNOR_REPAIRCHECK_NONE;
      }
      if (err != KILNOR_OK) {
         return KILNOR_REPAIRCHECK_READ_ERROR;
      }
   }
   char *team = NULL;
   Kilnor_GetPathProperty(rec->id, KILNOR_VM_PROPERTY_PARENT_TEAM_PATH_NAME, &team);
   if (team == NULL || *team == '\0') {
      free(team);
      return rec->tarnCtx != NULL && inTeam ? KILNOR_REPAIRCHECK_TEAM_FILE
                                            : KILNOR_REPAIRCHECK_NONE;
   }
   Bool idMatches = FALSE;
   Bool listed = FALSE;
   KilnorError err = KilnorVM_CheckTeamFile(rec->id, team, &idMatches, &listed);
   int32_t check = KILNOR_REPAIRCHECK_NONE;
   if (err == KILNOR_FILE_NOT_FOUND || (err == KILNOR_OK && !idMatches)) {
      check = KILNOR_REPAIRCHECK_TEAM_FILE;
   } else if (err != KILNOR_OK) {
      check = KILNOR_REPAIRCHECK_READ_ERROR;
   } else if (!listed) {
      check = KILNOR_REPAIRCHECK_NOT_IN_TEAM;
   }
   if (check == KILNOR_REPAIRCHECK_TEAM_FILE || check == KILNOR_REPAIRCHECK_NOT_IN_TEAM) {
      *outPath = team;
   } else {
      free(team);
   }
   return check;
}

KilnorError
KilnorVM_CheckRepair(KilnorHandle handle, char **outPath, int32_t *outCheck)
{
   if (outCheck == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outCheck = KILNOR_REPAIRCHECK_NONE;
   if (outPath != NULL) {
      *outPath = NULL;
   }
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   KilnorRecordLock lock(rec);
   if (vm->repair.checks++ > 0) {
      return KILNOR_OK;
   }
   char *path = NULL;
   *outCheck = CheckVM(rec, &path);
   vm->repair.pending = *outCheck != KILNOR_REPAIRCHECK_NONE;
   if (outPath != NULL) {
      *outPath = path;
   } else {
      free(path);
   }
   return KILNOR_OK;
}

KilnorError
Kilnor_CheckRepair(KilnorHandle handle, Bool keepState, int32_t *argument, char **outPath,
                   int32_t *outCheck)
{
   if (outCheck == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outCheck = KILNOR_REPAIRCHECK_NONE;
   if (outPath != NULL) {
      *outPath = NULL;
   }
   if (argument != NULL) {
      *argument = -1;
   }
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   int type;
   {
      KilnorRecordLock lock(rec);
      type = rec->type;
      KilnorRepairState *state = KilnorHandle_GetRepairState(rec);
      if (state != NULL && !keepState) {
         *state = KilnorRepairState{};
      }
   }
   if (type == KILNOR_HANDLETYPE_VM) {
      return KilnorVM_CheckRepair(handle, outPath, outCheck);
   }
   if (type != KILNOR_HANDLETYPE_VMTEAM || kilnorTeamRepairHooks.check == NULL) {
      return KILNOR_OK;
   }
   char *path = NULL;
   int32_t index = -1;
   KilnorError err = kilnorTeamRepairHooks.check(handle, &path, &index, outCheck);
   {
      KilnorRecordLock lock(rec);
      KilnorRepairState *state = KilnorHandle_GetRepairState(rec);
      if (state != NULL && err == KILNOR_OK) {
         state->pending = *outCheck != KILNOR_REPAIRCHECK_NONE;
      }
   }
   if (argument != NULL) {
      *argument = index;
   }
   if (outPath != NULL) {
      *outPath = path;
   } else {
      free(path);
   }
   return err;
}

/* Sets (value non-NULL) or removes a string of the VM's element; rec locked. */
static KilnorError
SetFileString(KilnorHandleRecord *rec, const char *name, const char *value)
{
   oru::NodeLib::Node *group = static_cast<oru::NodeLib::Node *>(rec->fileGroup);
   if (value != NULL) {
      return KilnorFile_SetString(rec->objectFile, group, name, 0, value);
   }
   KilnorError err = KilnorFile_RemoveAllChildren(rec->objectFile, group, name);
   return err == KILNOR_NOT_FOUND ? KILNOR_OK : err;
}

/* Leaving the team: the file first, then "inVMTeam" through a commit on job. */
static KilnorError
LeaveTeam(KilnorHandleRecord *rec, KilnorVM *vm, KilnorHandle job, Bool *outHanded)
{
   KilnorError err = SetFileString(rec, "VMTeamId", NULL);
   if (err == KILNOR_OK) {
      err = SetFileString(rec, "ParentVMTeamPathName", NULL);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_Save(rec->objectFile);
   }
   if (err != KILNOR_OK || rec->tarnCtx == NULL) {
      return err;
   }
   KilnorHandle copy = 0;
   err = KilnorHandle_BeginEdit(rec->id, 0, &copy);
   if (err == KILNOR_OK) {
      err = Kilnor_SetProperties(copy, KILNOR_VM_PROPERTY_IN_VMTEAM, (int)FALSE, 0);
      if (err == KILNOR_OK) {
         vm->repair.pending = FALSE;
         *outHanded = TRUE;
         /* The commit reports on job, also when it fails. */
         KilnorHandle_CommitEdit(copy, 0, job);
      } else {
         KilnorHandle_AbortEdit(copy);
      }
      KILNOR_RELEASE(copy);
   }
   return err;
}

KilnorError
KilnorVM_Repair(KilnorHandle handle, int repairType, uint32_t options, const char *path,
                KilnorHandle job)
{
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL) {
      return (options & KILNOR_REPAIR_NO_REPORT) ? KILNOR_INVALID_HANDLE
                                                 : FinishAtOnce(job, 0, KILNOR_INVALID_HANDLE);
   }
   KilnorError err = KILNOR_OK;
   Bool handed = FALSE;
   {
      KilnorRecordLock lock(rec);
      if (rec->objectFile == NULL) {
         err = KILNOR_FAIL;
      } else if (repairType == KILNOR_REPAIR_ADOPT_TEAM_FILE) {
         Bool idMatches = FALSE;
         Bool listed = FALSE;
         if (path == NULL || KilnorVM_CheckTeamFile(handle, path, &idMatches, &listed) !=
                                KILNOR_OK || !idMatches || !listed) {
            err = KILNOR_NEED_DIFFERENT_REPAIR;
         } else if ((err = SetFileString(rec, "ParentVMTeamPathName", path)) == KILNOR_OK) {
            err = KilnorFile_Save(rec->objectFile);
         }
      } else if (repairType == KILNOR_REPAIR_ADOPT_CONFIG_FILE) {
         if (path == NULL || !File_Exists(path)) {
            err = KILNOR_NEED_DIFFERENT_REPAIR;
         } else if ((err = SetFileString(rec, "ryxPathName", path)) == KILNOR_OK) {
            free(vm->configPath);
            vm->configPath = Util_SafeStrdup(path);
            err = KilnorFile_Save(rec->objectFile);
         }
      } else if (repairType == KILNOR_REPAIR_LEAVE_TEAM) {
         err = LeaveTeam(rec, vm, job, &handed);
      } else {
         err = KILNOR_NEED_DIFFERENT_REPAIR;
      }
   }
   if (handed || (options & KILNOR_REPAIR_NO_REPORT)) {
      return err;
   }
   if (err != KILNOR_OK) {
      return FinishAtOnce(job, 0, err);
   }
   return KilnorHandle_FinishRepair(handle, KILNOR_OK, job);
}

KilnorError
Kilnor_Repair(KilnorHandle handle, int repairType, uint32_t options, const char *path,
              KilnorHandle job)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return FinishAtOnce(job, 0, KILNOR_INVALID_HANDLE);
   }
   int type;
   Bool pending;
   {
      KilnorRecordLock lock(rec);
      type = rec->type;
      KilnorRepairState *state = KilnorHandle_GetRepairState(rec);
      pending = state != NULL && state->pending;
   }
   if (!pending) {
      return FinishAtOnce(job, 0, KILNOR_NOTHING_TO_REPAIR);
   }
   if (type == KILNOR_HANDLETYPE_VM) {
      return KilnorVM_Repair(handle, repairType, options, path, job);
   }
   if (type == KILNOR_HANDLETYPE_VMTEAM && kilnorTeamRepairHooks.repair != NULL) {
      return kilnorTeamRepairHooks.repair(handle, repairType, options, path, job);
   }
   return FinishAtOnce(job, 0, KILNOR_OK);
}

/* Legacy VM files. */

/* path's directory part ("." when it has none) and its last component. */
static void
SplitPath(const std::string &path, std::string *dir, std::string *base)
{
   size_t slash = path.rfind('/');
   if (slash == std::string::npos) {
      *dir = ".";
      *base = path;
   } else {
      *dir = slash == 0 ? "/" : path.substr(0, slash);
      *base = path.substr(slash + 1);
   }
}

static std::string
Canonical(const std::string &path)
{
   char *c = realpath(path.c_str(), NULL);
   std::string out = c != NULL ? c : "";
   free(c);
   return out;
}

/*
 * path names an entry of directory or of a directory below it, with links
 * and ".." in its directory part resolved.  The entry itself is not
 * followed: deleting a link removes the link.
 */
static Bool
LiesIn(const std::string &directory, const std::string &path)
{
   std::string dir, base;
   SplitPath(path, &dir, &base);
   if (base.empty() || base == "." || base == "..") {
      return FALSE;
   }
   std::string top = Canonical(directory);
   std::string where = Canonical(dir);
   if (top.empty() || where.empty()) {
      return FALSE;
   }
   if (top == "/") {
      return TRUE;
   }
   return where == top || (where.size() > top.size() && where.compare(0, top.size(), top) == 0 &&
                           where[top.size()] == '/');
}

static void
AddItem(KilnorLegacyVMFileList *list, const std::string &path, int32_t flags, const char *name)
{
   list->items = (KilnorLegacyVMFile *)Util_SafeRealloc(
      list->items, (size_t)(list->count + 1) * sizeof *list->items);
   KilnorLegacyVMFile *item = &list->items[list->count++];
   item->path = Util_SafeStrdup(path.c_str());
   item->flags = flags;
   item->name = name != NULL ? Util_SafeStrdup(name) : NULL;
}

/* Adds path, kept (listed, never deleted) when it lies outside vmDirectory. */
static void
AddChecked(KilnorLegacyVMFileList *list, const std::string &path, const char *vmDirectory,
           const char *name)
{
   int32_t flags = 0;
   if (vmDirectory == NULL || !LiesIn(vmDirectory, path)) {
      Warning("KilnorLegacyVM: keeping %s: not in the VM's directory\n", path.c_str());
      flags = KILNOR_LEGACYFILE_KEEP;
   }
   AddItem(list, path, flags, name);
}

/* The configuration value key of the VM at vmPath; "" when unset or unreadable. */
static std::string
ConfigValue(TarnCtx *ctx, const char *vmPath, const char *key)
{
   char *value = NULL;
   std::string path = WithSlash(vmPath) + "ryx/cfgState/val/" + key;
   if (ctx == NULL || Tarn_AllocGet(ctx, NULL, path.c_str(), &value) < 0) {
      free(value);
      return "";
   }
   std::string out = value != NULL ? value : "";
   free(value);
   return out;
}

static std::string
JoinToDirectory(const char *directory, const std::string &value)
{
   if (value.empty() || value[0] == '/') {
      return value;
   }
   return std::string(directory != NULL ? directory : ".") + "/" + value;
}

/* The extension of path: after the last "." of its last component (npos: none). */
static size_t
ExtensionDot(const std::string &path)
{
   size_t dot = path.rfind('.');
   size_t slash = path.rfind('/');
   if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
      return std::string::npos;
   }
   return dot;
}

static std::string
ReplaceExtension(const std::string &path, const char *extension)
{
   size_t dot = ExtensionDot(path);
   return (dot == std::string::npos ? path : path.substr(0, dot)) + "." + extension;
}

char *
KilnorLegacyVM_ReplaceExtension(const char *path, const char *extension)
{
   if (path == NULL || extension == NULL) {
      return NULL;
   }
   return Util_SafeStrdup(ReplaceExtension(path, extension).c_str());
}

void
KilnorLegacyVM_AddLogFiles(TarnCtx *ctx, const char *vmPath, const char *vmDirectory,
                           KilnorLegacyVMFileList *list)
{
   std::string name = ConfigValue(ctx, vmPath, "logFileName");
   std::string log = JoinToDirectory(vmDirectory, name.empty() ? "qarsen.log" : name);
   AddChecked(list, log, vmDirectory, "logFileName");
   size_t dot = ExtensionDot(log);
   std::string stem = dot == std::string::npos ? log : log.substr(0, dot);
   std::string ext = dot == std::string::npos ? "" : log.substr(dot);
   for (int i = 0; i < LEGACY_LOG_COPIES; i++) {
      std::string copy = stem + "-" + std::to_string(i) + ext;
      struct stat st;
      if (lstat(copy.c_str(), &st) == 0) {
         AddChecked(list, copy, vmDirectory, NULL);
      }
   }
}

void
KilnorLegacyVM_AddNvramFiles(TarnCtx *ctx, const char *vmPath, const char *vmDirectory,
                             KilnorLegacyVMFileList *list)
{
   std::string name = ConfigValue(ctx, vmPath, "nvramFileName");
   if (name.empty()) {
      return;
   }
   std::string nvram = JoinToDirectory(vmDirectory, name);
   AddChecked(list, nvram, vmDirectory, "nvramFileName");
   AddChecked(list, nvram + ".sav", vmDirectory, NULL);
}

void
KilnorLegacyVM_AddMigrateLog(TarnCtx *ctx, const char *vmPath, const char *vmDirectory,
                             KilnorLegacyVMFileList *list)
{
   std::string name = ConfigValue(ctx, vmPath, "migrateHostlog");
   if (!name.empty()) {
      AddChecked(list, JoinToDirectory(vmDirectory, name), vmDirectory, "migrateHostlog");
   }
}

void
KilnorLegacyVM_AddScreenshotFiles(const char *path, const char *vmDirectory,
                                  KilnorLegacyVMFileList *list)
{
   if (path == NULL || *path == '\0') {
      return;
   }
   std::string png = ReplaceExtension(path, "png");
   AddChecked(list, png, vmDirectory, NULL);
   AddChecked(list, png + ".sav", vmDirectory, NULL);
}

void
KilnorLegacyVM_AddSnapshotFiles(const char *path, const char *vmDirectory,
                                KilnorLegacyVMFileList *list)
{
   if (path == NULL || *path == '\0') {
      return;
   }
   AddChecked(list, ReplaceExtension(path, "rysn"), vmDirectory, NULL);
   AddChecked(list, ReplaceExtension(path, "ryss"), vmDirectory, NULL);
}

void
KilnorLegacyVM_AddProfileFiles(const char *directory, KilnorLegacyVMFileList *list)
{
   if (directory == NULL) {
      return;
   }
   for (const char *name : {"gmon.kstats", "gmon.perf", "gmon.monitor", "gmon.perf_kstats"}) {
      AddItem(list, std::string(directory) + "/" + name, 0, NULL);
   }
}

void
KilnorLegacyVM_AddCoreFiles(const char *directory, KilnorLegacyVMFileList *list)
{
   static const char *const patterns[] = {
      "core", "qarsen-core", "qarsen-core.gz", "core.*", "qarsen-core?", "qarsen-core?.gz",
   };
   if (directory == NULL) {
      return;
   }
   /* Matched against the entries' names: the directory's own text is never a pattern. */
   std::vector<std::string> names;
   DIR *dir = opendir(directory);
   if (dir == NULL) {
      return;
   }
   for (struct dirent *e = readdir(dir); e != NULL; e = readdir(dir)) {
      names.push_back(e->d_name);
   }
   closedir(dir);
   std::sort(names.begin(), names.end());
   std::vector<bool> taken(names.size(), false);
   for (const char *pattern : patterns) {
      for (size_t i = 0; i < names.size(); i++) {
         if (!taken[i] && fnmatch(pattern, names[i].c_str(), FNM_PERIOD) == 0) {
            taken[i] = true;
            AddItem(list, std::string(directory) + "/" + names[i], 0, NULL);
         }
      }
   }
}

int
KilnorLegacyVM_DeleteFile(const char *path, char **outError)
{
   struct stat st;
   if (path == NULL || lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) {
      return 0;
   }
   Log("KilnorLegacyVM: Deleting file: %s\n", path);
   if (unlink(path) != 0 && errno != ENOENT) {
      Warning("KilnorLegacyVM: Couldnt delete file: %s\n", path);
      if (outError != NULL) {
         *outError = Str_Asprintf(NULL, "Could not delete file '%s'", path);
      }
      return -1;
   }
   return 0;
}

/*
 * With outError the first failure ends the walk (-1, *outError its text);
 * without, failures are skipped and the answer is 0.
 */
int
KilnorLegacyVM_DeleteFiles(const KilnorLegacyVMFileList *list, char **outError)
{
   if (list == NULL) {
      return 0;
   }
   for (int32_t i = 0; i < list->count; i++) {
      const KilnorLegacyVMFile &item = list->items[i];
      if ((item.flags & KILNOR_LEGACYFILE_KEEP) == 0 &&
          KilnorLegacyVM_DeleteFile(item.path, outError) != 0 && outError != NULL) {
         return -1;
      }
   }
   return 0;
}

void
KilnorLegacyVM_FreeFileList(KilnorLegacyVMFileList *list)
{
   if (list == NULL) {
      return;
   }
   for (int32_t i = 0; i < list->count; i++) {
      free(list->items[i].path);
      free(list->items[i].name);
   }
   free(list->items);
   list->items = NULL;
   list->count = 0;
}

int
KilnorLegacyVMDeleteDisk(const char *path, KeySafeUserRing *userRing)
{
   if (path == NULL || *path == '\0') {
      return -6;
   }
   DiskLibError err = DiskLib_UnlinkIfThere(path, userRing);
   if (DiskLib_IsSuccess(err)) {
      return 0;
   }
   Warning("KilnorLegacyVMDeleteDisk: Failed to remove disk: '%s'. Reason: %s.\n", path,
           DiskLib_Err2StringEnglish(err));
   return -1;
}

/* A Tarn value as text; FALSE when unreadable. */
static Bool
TarnText(TarnCtx *ctx, const std::string &path, std::string *out)
{
   char *value = NULL;
   if (Tarn_AllocGet(ctx, NULL, path.c_str(), &value) < 0) {
      free(value);
      return FALSE;
   }
   *out = value != NULL ? value : "";
   free(value);
   return TRUE;
}

/* The hard disk file of a device element (absolute path with "/"), or FALSE. */
static Bool
DiskOfDevice(TarnCtx *ctx, const std::string &element, std::string *file)
{
   Bool present = FALSE;
   if (Tarn_GetBool(ctx, (element + "present").c_str(), &present) < 0 || !present) {
      return FALSE;
   }
   std::string cls, subclass;
   if (!TarnText(ctx, element + "class", &cls) || (cls != "ideDev" && cls != "scsiDev")) {
      return FALSE;
   }
   std::string base = element + "class/" + cls + "/subclass";
   return TarnText(ctx, base, &subclass) && subclass == "disk" &&
          TarnText(ctx, base + "/disk/file", file) && !file->empty();
}

/* The absolute paths (ending in "/") of the elements of array (relative to vmPath). */
static TarnRet
ArrayElements(TarnCtx *ctx, const std::string &vmPath, const char *array,
              std::vector<std::string> *out)
{
   std::string cur = array;
   for (;;) {
      char next[TARN_PATH_SIZE];
      char abs[TARN_PATH_SIZE];
      TarnRet ret = Tarn_SetCurrentPath(ctx, vmPath.c_str());
      if (ret < 0) {
         return ret;
      }
      ret = Tarn_GetNextSibling(ctx, cur.c_str(), next);
      if (ret == TARN_S_FALSE) {
         return TARN_S_OK;
      }
      if (ret < 0) {
         return ret;
      }
      if ((ret = Tarn_GetAbsPath(ctx, next, abs)) < 0) {
         return ret;
      }
      cur = next;
      out->push_back(WithSlash(abs));
   }
}

int
KilnorLegacyVM_DeleteDisks(TarnCtx *ctx, const char *vmPath)
{
   if (ctx == NULL || vmPath == NULL) {
      return TARN_E_INVALID_ARG;
   }
   std::string vm = WithSlash(vmPath);
   TarnRet ret = Tarn_SetCurrentPath(ctx, vm.c_str());
   std::string cfgPath;
   if (ret < 0) {
      return ret;
   }
   char *value = NULL;
   if ((ret = Tarn_AllocGet(ctx, NULL, "cfgPath", &value)) < 0) {
      free(value);
      return ret;
   }
   cfgPath = value != NULL ? value : "";
   free(value);
   if (cfgPath.empty()) {
      return TARN_E_INVALID_ARG;
   }
   std::string dir, base;
   SplitPath(cfgPath, &dir, &base);
   UndopointInfo *undo = Undopoint_Init(cfgPath.c_str(), NULL);
   if (undo == NULL) {
      Log("Unable to initialize undopoint info for %s\n", cfgPath.c_str());
   }
   std::vector<std::string> devices;
   int result = ArrayElements(ctx, vm, "ryx/cfgState/val/dev/#", &devices);
   for (size_t i = 0; result >= 0 && i < devices.size(); i++) {
      std::string file;
      if (!DiskOfDevice(ctx, devices[i], &file)) {
         continue;
      }
      Bool asIs = file[0] == '/' || file.find(':') != std::string::npos;
      std::string disk = asIs ? file : dir + "/" + file;
      if (!LiesIn(dir, disk)) {
         Warning("KilnorLegacyVM: not deleting disk %s: not in %s\n", disk.c_str(), dir.c_str());
         continue;
      }
      std::string key;
      char *redo = NULL;
      if (undo != NULL && TarnText(ctx, devices[i] + "key", &key) && !key.empty() &&
          Undopoint_GetDiskParameters(undo, key.c_str(), NULL, &redo, NULL, NULL) &&
          redo != NULL) {
         if (LiesIn(dir, redo)) {
            Log("Deleting disk file: %s\n", redo);
            KilnorLegacyVMDeleteDisk(redo, NULL);
         } else {
            Warning("KilnorLegacyVM: not deleting disk %s: not in %s\n", redo, dir.c_str());
         }
      }
      free(redo);
      KilnorLegacyVM_DeleteFile(ReplaceExtension(disk, "ryss").c_str(), NULL);
      Log("Deleting disk file: %s\n", disk.c_str());
      int r = KilnorLegacyVMDeleteDisk(disk.c_str(), NULL);
      if (r < 0) {
         result = r;
      }
   }
   Undopoint_Free(undo);
   return result;
}

/* Discovery. */

static std::string
ControlSocketName(void)
{
   return std::string(KILNOR_VM_CONTROL_SOCKET) + "-fd";
}

Bool
KilnorVM_IsRunning(const char *configPath)
{
   if (configPath == NULL) {
      return FALSE;
   }
   int fd = CnxUnix_StartConnectToVMSocket(configPath, ControlSocketName().c_str());
   if (fd < 0) {
      return FALSE;
   }
   close(fd);
   return TRUE;
}

Bool
KilnorVM_ProbeControlSocket(const char *configPath)
{
   if (configPath == NULL) {
      return FALSE;
   }
   int fd = CnxUnix_ConnectToVMSocket(configPath, ControlSocketName().c_str(), 1);
   if (fd < 0) {
      return FALSE;
   }
   close(fd);
   return TRUE;
}

KilnorError
Kilnor_FindRunningVMs(int reserved, int32_t first, int32_t last, char **outPaths,
                      int32_t *outCount)
{
   (void)reserved;
   if (outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outCount = 0;
   /* The caller's array has room for last - first + 1 paths: "all" gives no bound. */
   if (outPaths != NULL && (last < 0 || first < 0 || first > last)) {
      return KILNOR_INVALID_ARG;
   }
   const char *runDir = Cnx_GetRunDir();
   DIR *dir = runDir != NULL ? opendir(runDir) : NULL;
   if (dir == NULL) {
      return KILNOR_OK;
   }
   int32_t number = 0;
   for (struct dirent *e = readdir(dir); e != NULL; e = readdir(dir)) {
      std::string link = std::string(runDir) + "/" + e->d_name;
      struct stat st;
      if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
         continue;
      }
      size_t length = 0;
      char *path = (char *)Escape_Undo('%', e->d_name, strlen(e->d_name), &length);
      /* A name that decodes to an embedded NUL names no configuration. */
      if (path == NULL || strlen(path) != length || !KilnorVM_IsRunning(path)) {
         free(path);
         continue;
      }
      int32_t n = number++;
      if (last == -1 || (n >= first && n <= last)) {
         if (outPaths != NULL) {
            outPaths[*outCount] = path;
            path = NULL;
         }
         (*outCount)++;
      }
      free(path);
   }
   closedir(dir);
   return KILNOR_OK;
}

KilnorError
Kilnor_GetNumRunningVMs(int reserved, int32_t *outCount)
{
   return Kilnor_FindRunningVMs(reserved, 0, -1, NULL, outCount);
}

static Bool
VMIsRunning(KilnorVM *vm)
{
   return KilnorVM_IsRunning(vm->configPath);
}

void
KilnorVMDelete_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      kilnorVMHooks.nodeRemoved = OnNodeRemoved;
      kilnorVMHooks.isRunning = VMIsRunning;
   });
}

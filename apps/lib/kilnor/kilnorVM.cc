/*
 * VM handles (type 4).  A VM handle holds one KilnorVM record: the VM's
 * configuration path, its object file (the .ryxf beside the .ryx) and, once
 * opened against a host, its subtree in the console's Tarn database.
 *
 * The record is reached from the handle (rec->object); FreeObject only gets
 * the record, so a registry maps each record back to its handle record for
 * the teardown.  Everything in a record is used under its handle's lock.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fcntl.h>

#include "connect/cnx.h"
#include "dict/dictionary.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "file/fileLock.h"
#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMCommit.h"
#include "kilnor/kilnorVMOpen.h"
#include "misc/util.h"
#include "tarn/tarnCnx.h"
#include "tarn/tarnCtx.h"
#include "tarncnx/tarncnx.h"
#include "user/log.h"
#include "uuid/uuid.h"
#include "vmhostsvcs/vmhostsvcs.h"

KilnorVMHooks kilnorVMHooks;

#define STR KILNOR_PROPERTYTYPE_STRING
#define INT KILNOR_PROPERTYTYPE_INTEGER
#define BOOL_ KILNOR_PROPERTYTYPE_BOOL
#define FILE_ KILNOR_STORAGE_FILE
#define TARN KILNOR_STORAGE_TARN
#define COMP KILNOR_STORAGE_COMPUTED
#define VMPROP(id, type, storage, flags, name, setPath, defaultInt) \
   {id, type, storage, flags, name, setPath, NULL, defaultInt, FALSE, NULL, NULL, NULL}

static const KilnorPropertyDesc vmProperties[] = {
   VMPROP(60000, STR, COMP, 1, "url", NULL, 0),
   VMPROP(60001, INT, TARN, 4,
          "ryx/cfgState/val/dev/#_vcpu/class/vcpu/num", "in/val/dev/#_vcpu/class/vcpu/num", 1),
   VMPROP(60002, INT, FILE_, 0, "VMType", NULL, 1),
   VMPROP(60003, STR, FILE_, 0, "ryxPathName", NULL, 0),
   VMPROP(60004, STR, FILE_, 0, "BaseRYXPathName", NULL, 0),
   VMPROP(60005, STR, FILE_, 0, "ParentVMTeamPathName", NULL, 0),
   VMPROP(60006, INT, TARN, 4,
          "ryx/cfgState/val/dev/#_memory/class/memory/sizeMb",
          "in/val/dev/#_memory/class/memory/sizeMb", 256),
   VMPROP(60007, BOOL_, FILE_, 0, "ReadOnlyVM", NULL, 0),
   VMPROP(60008, STR, TARN, 4, "ryx/cfgState/val/name", "in/val/name", 0),
   VMPROP(60009, STR, TARN, 4, "ryx/cfgState/val/guestOS", "in/val/guestOS", 0),
   VMPROP(60010, STR, TARN, 4, "ryx/cfgState/val/annotation", "in/val/annotation", 0),
   VMPROP(60011, INT, TARN, 0, "ryx/cfgVersion", NULL, 1),
   VMPROP(60012, INT, TARN, 0, "ryx/hwVersion", NULL, 1),
   VMPROP(60013, STR, TARN, 4, "ryx/cfgState/val/logFileName", "in/val/logFileName", 0),
   VMPROP(60014, STR, TARN, 1, "ryx/cfgState/val/nvramFileName", NULL, 0),
   VMPROP(60015, STR, TARN, 1, "ryx/cfgState/val/migrateHostlog", NULL, 0),
   VMPROP(60016, STR, TARN, 0, "ryx/cfgState/val/uuid/location", "in/val/uuid/location", 0),
   VMPROP(60017, STR, TARN, 0, "ryx/cfgState/val/uuid/bios", "in/val/uuid/bios", 0),
   VMPROP(60018, STR, TARN, 4, "ryx/cfgState/val/opt/redoLogDir", "in/val/opt/redoLogDir", 0),
   VMPROP(60019, STR, TARN, 4,
          "ryx/cfgState/val/opt/suspendDirectory", "in/val/opt/suspendDirectory", 0),
   VMPROP(60020, STR, TARN, 4,
          "ryx/cfgState/val/opt/checkpointCptConfigName", "in/val/opt/checkpointCptConfigName", 0),
   VMPROP(60021, BOOL_, TARN, 4, "ryx/cfgState/val/useToe", "in/val/useToe", 0),
   VMPROP(60022, BOOL_, TARN, 4,
          "ryx/cfgState/val/opt/runWithDebugInfo", "in/val/opt/runWithDebugInfo", 0),
   VMPROP(60023, BOOL_, TARN, 4,
          "ryx/cfgState/val/opt/enableLogging", "in/val/opt/enableLogging", 0),
   VMPROP(60024, BOOL_, TARN, 4,
          "ryx/cfgState/val/opt/disableAcceleration", "in/val/opt/disableAcceleration", 0),
   VMPROP(60025, STR, FILE_, 0, "VMId", NULL, 0),
   VMPROP(60026, STR, FILE_, 0, "VMTeamId", NULL, 0),
   VMPROP(60027, STR, TARN, 4,
          "ryx/cfgState/val/extendedConfigFile", "in/val/extendedConfigFile", 0),
   VMPROP(60028, BOOL_, TARN, 4, "ryx/cfgState/val/inVMTeam", "in/val/inVMTeam", 0),
   VMPROP(60029, INT, COMP, 1, NULL, NULL, 0),
   VMPROP(60030, STR, COMP, 0, "upgradeVmLastMessageId", NULL, 0),
   VMPROP(60031, STR, COMP, 0, "upgradeVmLastMessageText", NULL, 0),
   VMPROP(60032, BOOL_, TARN, 4,
          "ryx/cfgState/val/toolScripts/afterPowerOn", "in/val/toolScripts/afterPowerOn", 0),
   VMPROP(60033, BOOL_, TARN, 4,
          "ryx/cfgState/val/toolScripts/afterResume", "in/val/toolScripts/afterResume", 0),
   VMPROP(60034, BOOL_, TARN, 4,
          "ryx/cfgState/val/toolScripts/beforeSuspend", "in/val/toolScripts/beforeSuspend", 0),
   VMPROP(60035, BOOL_, TARN, 4,
          "ryx/cfgState/val/toolScripts/beforePowerOff", "in/val/toolScripts/beforePowerOff", 0),
   VMPROP(60036, INT, TARN, 0, "ryx/cfgState/val/sched/cpu/min", "in/val/sched/cpu/min", 0),
   VMPROP(60037, STR, TARN, 0, "ryx/cfgState/val/sched/cpu/max", "in/val/sched/cpu/max", 0),
   VMPROP(60038, STR, TARN, 0, "ryx/cfgState/val/sched/cpu/units", "in/val/sched/cpu/units", 0),
   VMPROP(60039, STR, TARN, 0, "ryx/cfgState/val/sched/cpu/shares", "in/val/sched/cpu/shares", 0),
   VMPROP(60040, INT, TARN, 0, "ryx/cfgState/val/sched/mem/min", "in/val/sched/mem/min", 0),
   VMPROP(60041, STR, TARN, 0, "ryx/cfgState/val/sched/mem/shares", "in/val/sched/mem/shares", 0),
   VMPROP(60042, STR, TARN, 0, "ryx/cfgState/val/sched/group", "in/val/sched/group", 0),
   VMPROP(60043, INT, TARN, 5, "ryx/id", NULL, 0),
   VMPROP(60044, STR, TARN, 0,
          "ryx/cfgState/val/powerType/powerOff", "in/val/powerType/powerOff", 0),
   VMPROP(60045, STR, TARN, 0, "ryx/cfgState/val/powerType/suspend", "in/val/powerType/suspend", 0),
   VMPROP(60046, STR, TARN, 0, "ryx/cfgState/val/powerType/reset", "in/val/powerType/reset", 0),
   VMPROP(60047, STR, TARN, 4,
          "ryx/cfgState/val/opt/fileSearchPath", "in/val/opt/fileSearchPath", 0),
   {0, 0, 0, 0, NULL, NULL, NULL, 0, FALSE, NULL, NULL, NULL},
};

#undef STR
#undef INT
#undef BOOL_
#undef FILE_
#undef TARN
#undef COMP
#undef VMPROP

static std::once_flag vmSetupOnce;

/* The last VM handle made by an open. */
static std::atomic<KilnorHandle> lastOpenedVM{0};

/* Everything the handle needs to undo at teardown that the record has no field for. */
struct VMExtra {
   KilnorHandleRecord *rec;
   std::string connectionPath;   /* the VM database's connection, when added */
};

static std::mutex vmRegistryLock;
static std::unordered_map<KilnorVM *, VMExtra> &vmRegistry =
   *new std::unordered_map<KilnorVM *, VMExtra>;

static const char *
BaseName(const char *path)
{
   const char *slash = strrchr(path, '/');
   return slash != NULL ? slash + 1 : path;
}

static KilnorError
VMGetStringProperty(KilnorHandleRecord *rec, int id, char **out)
{
   KilnorVM *vm = (KilnorVM *)rec->object;
   const char *value = NULL;
   switch (id) {
   case KILNOR_VM_PROPERTY_URL:
      value = KilnorHandle_GetFilePath(rec);
      break;
   case KILNOR_VM_PROPERTY_RYX_PATH_NAME:
      value = vm->configPath;
      if (value != NULL && rec->objectFile != NULL) {
         value = BaseName(value);
      }
      break;
   case KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_ID:
      value = vm->upgradeMessageId;
      break;
   case KILNOR_VM_PROPERTY_UPGRADE_MESSAGE_TEXT:
      value = vm->upgradeMessageText;
      break;
   default:
      return KILNOR_INVALID_ARG;
   }
   *out = value != NULL ? Util_SafeStrdup(value) : NULL;
   return KILNOR_OK;
}

static KilnorError
VMGetIntProperty(KilnorHandleRecord *rec, int id, int32_t *out)
{
   if (id != KILNOR_VM_PROPERTY_STATE) {
      return KILNOR_INVALID_ARG;
   }
   *out = (int32_t)((KilnorVM *)rec->object)->state;
   return KILNOR_OK;
}

static KilnorError
VMGetClientMetadata(KilnorHandleRecord *rec, KilnorHandle *out)
{
   KilnorHandle metadata = ((KilnorVM *)rec->object)->clientMetadata;
   if (metadata != 0) {
      KILNOR_ADDREF(metadata);
   }
   *out = metadata;
   return KILNOR_OK;
}

static void VMFree(void *object);

static const KilnorTypeOps vmOps = [] {
   KilnorTypeOps ops = {};
   ops.GetStringProperty = VMGetStringProperty;
   ops.GetIntProperty = VMGetIntProperty;
   ops.FreeObject = VMFree;
   ops.GetClientMetadata = VMGetClientMetadata;
   ops.InitWorkingCopy = KilnorVM_InitWorkingCopy;
   ops.PrepareCommit = KilnorVM_PrepareCommit;
   ops.CommitToOriginal = KilnorVM_CommitToOriginal;
   ops.DiscardWorkingCopy = KilnorVM_DiscardWorkingCopy;
   return ops;
}();

void
KilnorVM_Setup(void)
{
   std::call_once(vmSetupOnce, [] {
      KilnorHandleType_Register(KILNOR_HANDLETYPE_VM, &vmOps, vmProperties);
      KilnorPropertyTables_Set(KILNOR_PROPTABLE_VM, vmProperties);
      KilnorVMCommit_Setup();
   });
}

KilnorHandleRecord *
KilnorVM_New(KilnorFile *objectFile, KilnorHandleRecord *parent, KilnorHandle *outHandle,
             KilnorVM **outRecord)
{
   KilnorVM_Setup();
   KilnorHandle handle = 0;
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_VM, objectFile, parent, &handle);
   if (rec == NULL) {
      return NULL;
   }
   KilnorVM *vm = (KilnorVM *)Util_SafeCalloc(1, sizeof *vm);
   {
      std::lock_guard<std::mutex> guard(vmRegistryLock);
      vmRegistry[vm] = VMExtra{rec, std::string()};
   }
   KILNOR_LOCK(rec);
   rec->object = vm;
   KILNOR_UNLOCK(rec);
   if (outHandle != NULL) {
      *outHandle = rec->id;
   }
   if (outRecord != NULL) {
      *outRecord = vm;
   }
   return rec;
}

KilnorScriptList *
KilnorVM_GetScriptList(KilnorHandleRecord *rec)
{
   if (rec == NULL || rec->object == NULL || !KilnorHandleType_IsA(rec->type, KILNOR_HANDLETYPE_VM)) {
      return NULL;
   }
   return &((KilnorVM *)rec->object)->scripts;
}

void
KilnorVM_CompleteOpen(KilnorVM *vm, KilnorHandleRecord *rec, KilnorError error)
{
   KilnorHandle job;
   KILNOR_LOCK(rec);
   job = vm->openJob;
   vm->openJob = 0;
   KILNOR_UNLOCK(rec);
   if (job == 0) {
      return;
   }
   KilnorJob_FinishWithHandle(job, rec->id, error, KILNOR_PROPERTY_JOB_RESULT_HANDLE, rec->id);
   KILNOR_RELEASE(job);
   KILNOR_RELEASE(rec->id);
}

KilnorHandle
KilnorVM_GetLastOpened(void)
{
   return lastOpenedVM.load();
}

/* Bounds of the waits on the VM's tree; a peer that never answers must not hang us. */
static const int32_t kMountWaitMs = 30000;
static const int32_t kUnmanageWaitMs = 30000;

/* The watch table: Tarn paths relative to the VM path and what a change there calls. */
enum WatchKind { WATCH_NODE, WATCH_EXEC_STATE, WATCH_MSG_POSTED, WATCH_MSG_LIST };

struct WatchRow {
   const char *path;
   uint32_t cbFlags;
   WatchKind kind;
   Bool mks;
};

static const WatchRow watchTable[] = {
   {"", TARN_CB_UPDATES, WATCH_NODE, FALSE},
   {"ryx/execState/val", TARN_CB_UPDATES | TARN_CB_RECURSIVE, WATCH_EXEC_STATE, FALSE},
   {"ryx/guestTools", TARN_CB_UPDATES | TARN_CB_RECURSIVE, WATCH_EXEC_STATE, FALSE},
   {"msg/event/#/type", TARN_CB_UPDATES | TARN_CB_RECURSIVE, WATCH_MSG_POSTED, FALSE},
   {"msg", TARN_CB_UPDATES | TARN_CB_RECURSIVE, WATCH_MSG_LIST, FALSE},
   {"mks/msg/event/#/type", TARN_CB_UPDATES | TARN_CB_RECURSIVE, WATCH_MSG_POSTED, TRUE},
   {"mks/msg", TARN_CB_UPDATES | TARN_CB_RECURSIVE, WATCH_MSG_LIST, TRUE},
};

/* The registration path of a row: the VM node itself is named by its absolute path. */
static std::string
WatchPath(const KilnorHandleRecord *rec, const WatchRow &row)
{
   return row.path[0] == '\0' ? std::string(rec->tarnPath) : std::string(row.path);
}

void
KilnorVM_DispatchCallback(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   KilnorHandle handle = (KilnorHandle)(intptr_t)cbCtx;
   const WatchRow *row = (const WatchRow *)cbData;
   if (row < watchTable || row >= watchTable + ARRAYSIZE(watchTable)) {
      return;
   }
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL) {
      return;
   }
   KILNOR_ADDREF(handle);
   KILNOR_LOCK(rec);
   /* The id may have been reused by another VM since the context was made. */
   if (rec->object == vm && rec->tarnCtx != NULL) {
      switch (row->kind) {
      case WATCH_NODE:
         if (kilnorVMHooks.nodeRemoved != NULL) {
            kilnorVMHooks.nodeRemoved(rec, vm);
         } else {
            Log("Kilnor: Tarn node of VM %s changed or removed\n",
                rec->tarnPath != NULL ? rec->tarnPath : "(none)");
         }
         break;
      case WATCH_EXEC_STATE:
         KilnorVM_OnExecState(rec, vm);
         break;
      case WATCH_MSG_POSTED:
         KilnorVM_OnMessagePosted(rec, vm, updates);
         break;
      case WATCH_MSG_LIST:
         KilnorVM_OnMessageListChanged(rec, vm, row->mks);
         break;
      }
   }
   KILNOR_UNLOCK(rec);
   KILNOR_RELEASE(handle);
}

static void
UnregisterWatch(KilnorHandleRecord *rec)
{
   if (rec->tarnCtx == NULL || rec->tarnPath == NULL) {
      return;
   }
   Tarn_SetCurrentPath(rec->tarnCtx, rec->tarnPath);
   for (const WatchRow &row : watchTable) {
      Tarn_UnregisterCallback(rec->tarnCtx, WatchPath(rec, row).c_str(), (void *)&row);
   }
}

KilnorError
KilnorVM_GetObjectFilePath(const char *configPath, const char *objectFilePath, char **outPath)
{
   *outPath = NULL;
   if (configPath != NULL) {
      Dictionary *dict = Dictionary_Create();
      if (!Dictionary_Load(dict, configPath, 0)) {
         Dictionary_Free(dict);
         return KILNOR_VM_NOT_FOUND;
      }
      char *extended = Dictionary_IsDefined(dict, "extendedConfigFile")
                          ? Dict_GetString(dict, NULL, "extendedConfigFile")
                          : NULL;
      Dictionary_Free(dict);
      if (extended != NULL && BaseName(extended)[0] != '\0') {
         const char *slash = strrchr(configPath, '/');
         std::string path = slash != NULL ? std::string(configPath, slash + 1 - configPath)
                                          : std::string();
         path += BaseName(extended);
         free(extended);
         *outPath = Util_SafeStrdup(path.c_str());
         return KILNOR_OK;
      }
      free(extended);
   }
   if (objectFilePath != NULL) {
      *outPath = Util_SafeStrdup(objectFilePath);
      return KILNOR_OK;
   }
   /* The extension is the file name's: a dot in a directory name is not one. */
   std::string path(configPath);
   size_t slash = path.rfind('/');
   size_t dot = path.rfind('.');
   if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      path.erase(dot);
   }
   path += ".ryxf";
   *outPath = Util_SafeStrdup(path.c_str());
   return KILNOR_OK;
}

static KilnorError
FinishJob(KilnorHandle job, KilnorHandle handle, KilnorError error)
{
   if (job != 0) {
      if (handle != 0) {
         KilnorJob_FinishWithHandle(job, handle, error, KILNOR_PROPERTY_JOB_RESULT_HANDLE, handle);
      } else {
         KilnorJob_Finish(job, 0, error);
      }
   }
   return error;
}

/* An existing object file: its "VM" element, metadata, scripts and configuration path. */
static KilnorError
LoadObjectFile(KilnorHandleRecord *rec, KilnorVM *vm, const char *callerConfigPath)
{
   oru::NodeLib::Node *element = NULL;
   KilnorError err = KilnorFile_FindGroup(rec->objectFile, NULL, "VM", 0, &element);
   if (err != KILNOR_OK) {
      return err;
   }
   rec->fileGroup = element;
   if (vm->clientMetadata != 0) {
      err = KilnorClientMetadata_Rebind(vm->clientMetadata, rec->objectFile, element);
   } else {
      err = KilnorClientMetadata_Open(rec->objectFile, element, rec, &vm->clientMetadata);
   }
   if (err == KILNOR_OK) {
      err = KilnorScriptList_Load(rec, &vm->scripts);
   }
   if (err != KILNOR_OK) {
      return err;
   }
   free(vm->configPath);
   vm->configPath = NULL;
   if (callerConfigPath != NULL) {
      vm->configPath = Util_SafeStrdup(callerConfigPath);
      return KILNOR_OK;
   }
   char *path = NULL;
   Kilnor_GetPathProperty(rec->id, KILNOR_VM_PROPERTY_RYX_PATH_NAME, &path);
   if (path == NULL || FileIO_Access(path, FILEIO_ACCESS_MODE_EXISTS) != FILEIO_SUCCESS) {
      free(path);
      return KILNOR_VM_NOT_FOUND;
   }
   vm->configPath = path;
   return KILNOR_OK;
}

/* A new object file: its "VM" element with a new id, metadata, scripts, the configuration's name. */
static KilnorError
InitObjectFile(KilnorHandleRecord *rec, KilnorVM *vm, const char *configPath)
{
   if (configPath == NULL) {
      return KILNOR_VM_NOT_FOUND;
   }
   KilnorFile *file = rec->objectFile;
   oru::NodeLib::Node *element = NULL;
   KilnorError err = KilnorFile_AddGroup(file, NULL, "VM", -1, &element);
   if (err != KILNOR_OK) {
      return err;
   }
   rec->fileGroup = element;
   char *id = UUID_CreateRandom();
   err = KilnorFile_SetString(file, element, "VMId", 0, id != NULL ? id : "");
   free(id);
   if (err == KILNOR_OK) {
      err = KilnorClientMetadata_Create(file, element, rec, &vm->clientMetadata);
   }
   if (err == KILNOR_OK) {
      err = KilnorScriptList_Load(rec, &vm->scripts);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_SetString(file, element, "ryxPathName", 0, BaseName(configPath));
   }
   if (err == KILNOR_OK) {
      free(vm->configPath);
      vm->configPath = Util_SafeStrdup(configPath);
      err = KilnorFile_Save(file);
   }
   return err;
}

KilnorError
Kilnor_OpenVM(KilnorHandle host, const char *objectFilePath, const char *configPath,
              KilnorHandle job)
{
   return KilnorVM_Open(host, objectFilePath, configPath, 0, NULL, job);
}

KilnorError
KilnorVM_Open(KilnorHandle host, const char *objectFilePath, const char *configPath,
              uint32_t options, const char *tarnPathHint, KilnorHandle job)
{
   KilnorVM_Setup();
   KilnorHandleRecord *hostRec = KilnorHandle_Find(host, KILNOR_HANDLETYPE_HOST, NULL);
   if ((objectFilePath == NULL && configPath == NULL) || hostRec == NULL) {
      return FinishJob(job, 0, KILNOR_INVALID_ARG);
   }
   if (kilnorVMHooks.proxyOpen != NULL) {
      Bool handled = FALSE;
      KilnorError err =
         kilnorVMHooks.proxyOpen(hostRec, objectFilePath, configPath, options, job, &handled);
      if (handled) {
         return err;
      }
   }
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   options &= ~(uint32_t)KILNOR_VMOPEN_NEW_OBJECT_FILE;

   char *path = NULL;
   KilnorError err = KilnorVM_GetObjectFilePath(configPath, objectFilePath, &path);
   if (err != KILNOR_OK) {
      return FinishJob(job, 0, err);
   }

   /* One handle per object file: a second open names the first handle. */
   KilnorHandle existing = 0;
   if (KilnorHandle_FindByPath(path, 0, KILNOR_HANDLETYPE_VM, &existing)) {
      free(path);
      err = (options & KILNOR_VMOPEN_EXCLUSIVE) ? KILNOR_VM_ALREADY_OPEN : KILNOR_OK;
      FinishJob(job, existing, err);
      KILNOR_RELEASE(existing);
      return err;
   }

   KilnorFile *file = NULL;
   int kind = 0;
   err = KilnorFile_Open(hostRec, path, &file, &kind);
   if (err == KILNOR_OK && kind != KILNOR_HANDLETYPE_VM) {
      KilnorFile_Release(file);
      file = NULL;
      err = KILNOR_ERROR_INCORRECT_FILE_TYPE;
   } else if (err != KILNOR_OK) {
      /*
       * Only a missing file is made anew: one that cannot be read is never
       * overwritten.  A new one describes the configuration given, beside
       * it; without one (a team's member) there is no VM.  An open makes
       * no folders.
       */
      if (FileIO_Access(path, FILEIO_ACCESS_MODE_EXISTS) != FILEIO_SUCCESS) {
         if (configPath == NULL) {
            err = KILNOR_VM_NOT_FOUND;
         } else {
            err = KilnorFile_Create(hostRec, path, KILNOR_HANDLETYPE_VM, &file, false);
            options |= KILNOR_VMOPEN_NEW_OBJECT_FILE;
         }
      }
   }
   free(path);
   if (err != KILNOR_OK) {
      return FinishJob(job, 0, err);
   }

   KilnorHandle handle = 0;
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorVM_New(file, NULL, &handle, &vm);
   KilnorFile_Release(file);
   if (rec == NULL) {
      if (options & KILNOR_VMOPEN_NEW_OBJECT_FILE) {
         KilnorFile_Delete(file);
      }
      return FinishJob(job, 0, KILNOR_TOO_MANY_HANDLES);
   }
   KILNOR_LOCK(rec);
   vm->openOptions = options;
   vm->openJob = job;
   if (job != 0) {
      KILNOR_ADDREF(job);
   }
   vm->tarnPathHint = tarnPathHint != NULL ? Util_SafeStrdup(tarnPathHint) : NULL;
   lastOpenedVM.store(handle);

   if (options & KILNOR_VMOPEN_NEW_OBJECT_FILE) {
      err = InitObjectFile(rec, vm, configPath);
   } else {
      err = LoadObjectFile(rec, vm, configPath);
   }
   if (err != KILNOR_OK) {
      if (options & KILNOR_VMOPEN_NEW_OBJECT_FILE) {
         KilnorFile_Delete(rec->objectFile);
      }
      KILNOR_UNLOCK(rec);
      KilnorVM_CompleteOpen(vm, rec, err);
      return err;
   }
   vm->state |= KILNOR_VMSTATE_POWERED_OFF;
   if (options & KILNOR_VMOPEN_CREATED) {
      KilnorVM_ContinueOpen(rec, vm);
   } else {
      /*
       * Asked to continue, the attempt does so itself, also when it cannot
       * start; without waiting the open goes on here, once.
       */
      Bool wait = (options & KILNOR_VMOPEN_NO_WAIT_CONNECT) == 0;
      KilnorVM_StartControlConnect(rec, vm, wait);
      if (!wait) {
         KilnorVM_ContinueOpen(rec, vm);
      }
   }
   KILNOR_UNLOCK(rec);
   return KILNOR_OK;
}

/* Writes the object file's name into the configuration's "extendedConfigFile". */
static KilnorError
WriteExtendedConfigFile(KilnorHandleRecord *rec, KilnorVM *vm)
{
   const char *objectPath = KilnorHandle_GetFilePath(rec);
   if (vm->configPath == NULL || objectPath == NULL) {
      return KILNOR_CANNOT_READ_VM_CONFIG;
   }
   Dictionary *dict = Dictionary_Create();
   KilnorError err = KILNOR_OK;
   if (!Dictionary_Load(dict, vm->configPath, 0)) {
      err = KILNOR_CANNOT_READ_VM_CONFIG;
   } else {
      Dict_SetString(dict, BaseName(objectPath), "extendedConfigFile");
      if (!Dictionary_Write(dict, vm->configPath)) {
         err = KILNOR_FILE_ERROR;
      }
   }
   Dictionary_Free(dict);
   return err;
}

static int ManageOpRun(KilnorAsyncOp *op);

static void
ManageOpDone(KilnorError, KilnorAsyncOp *, KilnorHandle)
{
}

void
KilnorVM_ContinueOpen(KilnorHandleRecord *rec, KilnorVM *vm)
{
   KilnorRecordLock lock(rec);
   KilnorError err = KILNOR_OK;
   if (!(vm->openOptions & KILNOR_VMOPEN_NO_HOST)) {
      KilnorLibrary *lib = Kilnor_GetLibrary();
      /* A library started without host services cannot manage VMs: an error, not a crash. */
      if (lib == NULL || lib->hostServices == NULL) {
         err = KILNOR_ERROR_NOT_SUPPORTED;
      } else {
         KilnorAsyncOp *op =
            KilnorAsyncOp_Create(KILNOR_ASYNCOP_INTERNAL, ManageOpRun, ManageOpDone, NULL, 0);
         op->handle = rec->id;
         KILNOR_ADDREF(rec->id);
         KilnorAsyncOp_Start(op);
         return;
      }
   } else if (vm->tarnPathHint != NULL) {
      rec->flags |= KILNOR_HANDLEFLAG_TARN_HANDED;
      Bool recorded = FALSE;
      err = KilnorVM_BindContext(rec, vm, vm->tarnPathHint);
      if (err == KILNOR_OK) {
         err = KilnorVM_Watch(rec, vm, &recorded);
      }
      if (recorded) {
         return;
      }
   } else if (vm->openOptions & KILNOR_VMOPEN_NEW_OBJECT_FILE) {
      err = WriteExtendedConfigFile(rec, vm);
   }
   KilnorVM_CompleteOpen(vm, rec, err);
}

static KilnorError
ManageVM(KilnorHandleRecord *rec, KilnorVM *vm, KilnorLibrary *lib, Bool *outRecorded)
{
   char vmPath[TARN_PATH_SIZE];
   uint32_t flags = (vm->openOptions & KILNOR_VMOPEN_MANAGE_FLAG) ? 0x80000000u : 0;
   TarnRet ret = VMHS_ManageVM(lib->hostServices, vm->configPath, flags, 0, vmPath);
   if (ret < 0) {
      if (ret == -44 || ret == -57) {
         if (FileLock_Lock(vm->configPath, FALSE) != 1) {
            return KILNOR_FILE_ALREADY_LOCKED;
         }
         FileLock_Unlock(vm->configPath, FALSE);
      }
      return Kilnor_ErrorFromTarn(ret);
   }
   vm->managedByHost = TRUE;
   Bool connected = FALSE;
   if ((vm->openOptions & KILNOR_VMOPEN_CONNECT_VM_DATABASE) &&
       kilnorVMHooks.isRunning != NULL && kilnorVMHooks.isRunning(vm)) {
      vm->vmDatabaseUnavailable = FALSE;
      vm->powerOnMode = 0;
      free(rec->tarnPath);
      rec->tarnPath = Util_SafeStrdup(vmPath);
      if (KilnorVM_ConnectVMDatabase(rec, vm) != 0) {
         vm->vmDatabaseUnavailable = TRUE;
      } else {
         connected = TRUE;
      }
   }
   KilnorError err = KilnorVM_BindContext(rec, vm, vmPath);
   if (err == KILNOR_OK && connected &&
       Tarn_WaitForChange(rec->tarnCtx, "ryxMounted", "1", TRUE, kMountWaitMs) != 0) {
      Warning("Kilnor: VM database of %s not mounted in time\n", vmPath);
      err = KILNOR_TARN_ERROR;
   }
   if (err == KILNOR_OK) {
      err = KilnorVM_Watch(rec, vm, outRecorded);
   }
   return err;
}

static int
ManageOpRun(KilnorAsyncOp *op)
{
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(op->handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec != NULL) {
      KILNOR_LOCK(rec);
      KilnorLibrary *lib = Kilnor_GetLibrary();
      Bool recorded = FALSE;
      KilnorError err = KILNOR_ERROR_NOT_SUPPORTED;
      if (lib != NULL && lib->hostServices != NULL) {
         /* The teardown waits on the tree: it runs on the queue, never in a caller's release. */
         if (!KilnorAsyncOps_RunsInline()) {
            rec->flags |= KILNOR_HANDLEFLAG_ASYNC_DESTROY;
         }
         err = ManageVM(rec, vm, lib, &recorded);
      }
      KILNOR_UNLOCK(rec);
      if (!recorded) {
         KilnorVM_CompleteOpen(vm, rec, err);
      }
   }
   KilnorAsyncOp_Complete(KILNOR_OK, op);
   return 0;
}

KilnorError
KilnorVM_BindContext(KilnorHandleRecord *rec, KilnorVM *, const char *path)
{
   KilnorLibrary *lib = Kilnor_GetLibrary();
   if (lib == NULL || lib->tarnCtx == NULL || path == NULL) {
      return KILNOR_TARN_ERROR;
   }
   KilnorRecordLock lock(rec);
   /*
    * A handle bound again keeps its own context: its device and backing
    * handles share that pointer, so it must outlive them.
    */
   TarnCtx *ctx = NULL;
   if (rec->tarnCtx != NULL && (rec->flags & KILNOR_HANDLEFLAG_OWNS_LOCK)) {
      UnregisterWatch(rec);
      ctx = rec->tarnCtx;
   } else {
      rec->tarnCtx = NULL;
   }
   free(rec->tarnPath);
   rec->tarnPath = Util_SafeStrdup(path);
   Bool fresh = ctx == NULL;
   if (fresh && Tarn_CloneCtx(lib->tarnCtx, TARN_CLONE_USER | TARN_CLONE_POLL, &ctx) < 0) {
      return KILNOR_TARN_ERROR;
   }
   if (Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_FN, (uintptr_t)KilnorVM_DispatchCallback) < 0 ||
       Tarn_SetCtxParam(ctx, TARN_P_CALLBACK_CTX, (uintptr_t)rec->id) < 0 ||
       Tarn_SetCurrentPath(ctx, path) < 0) {
      if (fresh) {
         Tarn_FreeCtx(ctx);
      }
      return KILNOR_TARN_ERROR;
   }
   rec->tarnCtx = ctx;
   return KILNOR_OK;
}

/* Reads an execution-state word into the state bits; other words leave them. */
static void
ApplyExecState(KilnorVM *vm, const char *value)
{
   uint32_t bit = 0;
   if (strcasecmp(value, "poweredOn") == 0) {
      bit = KILNOR_VMSTATE_POWERED_ON;
   } else if (strcasecmp(value, "poweredOff") == 0) {
      bit = KILNOR_VMSTATE_POWERED_OFF;
   } else if (strcasecmp(value, "suspended") == 0) {
      bit = KILNOR_VMSTATE_SUSPENDED;
   }
   if (bit != 0) {
      vm->state = (vm->state & KILNOR_VMSTATE_KEPT_BITS) | bit;
   }
}

KilnorError
KilnorVM_Watch(KilnorHandleRecord *rec, KilnorVM *vm, Bool *outRecorded)
{
   *outRecorded = FALSE;
   if (vm->vmDatabaseUnavailable) {
      return KILNOR_OK;
   }
   KilnorRecordLock lock(rec);
   TarnCtx *ctx = rec->tarnCtx;
   if (ctx == NULL || rec->tarnPath == NULL || Tarn_SetCurrentPath(ctx, rec->tarnPath) < 0) {
      return KILNOR_TARN_ERROR;
   }
   for (const WatchRow &row : watchTable) {
      if (Tarn_RegisterCallback(ctx, WatchPath(rec, row).c_str(), row.cbFlags, (void *)&row) < 0) {
         return KILNOR_TARN_ERROR;
      }
   }
   if (!(vm->openOptions & KILNOR_VMOPEN_ANY_VERSION)) {
      int32_t version = 0;
      if (Tarn_GetInt(ctx, "ryx/cfgVersion", &version) < 0) {
         return KILNOR_TARN_ERROR;
      }
      if (version <= 7) {
         /* Only an object file this open made goes: the user's own stays. */
         if ((vm->openOptions & KILNOR_VMOPEN_NEW_OBJECT_FILE) && rec->objectFile != NULL) {
            KilnorFile_Delete(rec->objectFile);
         }
         return KILNOR_NOT_SUPPORTED_FOR_VM_VERSION;
      }
   }
   char execState[256];
   if (Tarn_Get(ctx, "ryx/execState/val", execState, sizeof execState) >= 0) {
      ApplyExecState(vm, execState);
   }
   KilnorError err = KilnorVM_LoadDevices(rec, vm);
   if (err == KILNOR_OK && (vm->openOptions & KILNOR_VMOPEN_NEW_OBJECT_FILE) &&
       kilnorVMHooks.recordObjectFile != NULL) {
      err = kilnorVMHooks.recordObjectFile(rec, vm, outRecorded);
   }
   return err;
}

KilnorError
Kilnor_AttachVM(KilnorHandle handle, const char *tarnPath)
{
   KilnorVM *vm = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_VM, (void **)&vm);
   if (rec == NULL || tarnPath == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   KilnorError err = KilnorVM_BindContext(rec, vm, tarnPath);
   Bool recorded = FALSE;
   if (err == KILNOR_OK) {
      err = KilnorVM_Watch(rec, vm, &recorded);
   }
   return err;
}

static void
SetConnectionPath(KilnorVM *vm, const char *path)
{
   std::lock_guard<std::mutex> guard(vmRegistryLock);
   auto it = vmRegistry.find(vm);
   if (it != vmRegistry.end()) {
      it->second.connectionPath = path;
   }
}

/* Takes the connection's descriptor over: plain, non-blocking; -1 when it cannot be. */
static int
TakePlainDescriptor(VMConnection cnx, const char *configPath)
{
   int fd = Cnx_GetConnectionFD(cnx, TRUE);
   if (fd < 0) {
      return -1;
   }
   /* The VM database speaks plain Tarn here; a connection that wants SSL is refused. */
   if (Cnx_IsSSLRequired(cnx)) {
      Warning("Kilnor: VM database of %s requires SSL; not connected\n", configPath);
      close(fd);
      return -1;
   }
   int flags = fcntl(fd, F_GETFL);
   if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
      Warning("Kilnor: cannot make the VM database socket of %s non-blocking\n", configPath);
      close(fd);
      return -1;
   }
   return fd;
}

int
KilnorVM_ConnectVMDatabase(KilnorHandleRecord *rec, KilnorVM *vm)
{
   KilnorLibrary *lib = Kilnor_GetLibrary();
   if (lib == NULL || lib->hostServices == NULL || vm->configPath == NULL ||
       rec->tarnPath == NULL) {
      return 1;
   }
   VMConnectParams params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, vm->configPath,
                                                  CNX_DEFAULT_RYX_SERVICE);
   VMConnection cnx = Cnx_NewConnection();
   int result = 1;
   int fd = -1;
   if (params != NULL && cnx != NULL && Cnx_Connect(params, cnx)) {
      fd = TakePlainDescriptor(cnx, vm->configPath);
   }
   ITarnPipe *pipe = fd >= 0 ? TarnPipe_AllocOnStreams((void *)(intptr_t)fd, FALSE) : NULL;
   if (pipe == NULL && fd >= 0) {
      close(fd);
   }
   char cnxPath[TARN_PATH_SIZE] = "";
   if (pipe != NULL) {
      pipe->AddRef(pipe);
      TarnRet added = Tarn_AddConnection(lib->tarnDb, TARN_CNX_SUB, pipe, lib->poll, cnxPath);
      pipe->Release(pipe);
      if (added >= 0) {
         vm->recordFlags |= KILNOR_VMRECORD_OWN_CONNECTION;
         SetConnectionPath(vm, cnxPath);
         static const char *const subtrees[] = {"status", "mks", "guest", "msg", "led", NULL};
         if (VMHS_MountVM(lib->hostServices, rec->tarnPath, cnxPath, subtrees) >= 0) {
            vm->recordFlags |= KILNOR_VMRECORD_MOUNTED;
            result = 0;
         } else if (Tarn_RemoveConnection(lib->tarnDb, cnxPath) >= 0) {
            vm->recordFlags &= ~KILNOR_VMRECORD_OWN_CONNECTION;
         }
      }
   }
   if (result != 0) {
      Warning("Kilnor: no direct connection to the VM database of %s\n", vm->configPath);
   }
   Cnx_FreeConnectParams(params);
   if (cnx != NULL) {
      Cnx_FreeConnection(cnx);
   }
   return result;
}

/*
 * Gives the VM back to the host services and waits (bounded) until they have
 * removed its tree.  The wait is on "cfgPath", which every managed VM has and
 * whose schema gives no default: a value with a default (such as
 * "ryx/cfgVersion", default 1) reads that default once the node is gone, so a
 * VM that held the default would never be seen to change.  A VM the host
 * services no longer list has nothing removed, and nothing is waited for.
 */
static void
UnmanageVM(KilnorHandleRecord *rec, KilnorLibrary *lib)
{
   std::string marker = rec->tarnPath;
   if (marker.empty() || marker.back() != '/') {
      marker += '/';
   }
   marker += "cfgPath";
   char *cfgPath = NULL;
   Bool published = Tarn_AllocGet(rec->tarnCtx, NULL, marker.c_str(), &cfgPath) == TARN_S_OK &&
                    cfgPath != NULL && cfgPath[0] != '\0';
   if (VMHS_UnmanageVM(lib->hostServices, rec->tarnPath, TRUE) == TARN_S_OK && published &&
       Tarn_WaitForChange(rec->tarnCtx, marker.c_str(), cfgPath, FALSE, kUnmanageWaitMs) !=
          TARN_S_OK &&
       Tarn_IsSet(rec->tarnCtx, marker.c_str()) == TARN_S_OK) {
      Log("Kilnor: host services kept the tree of %s; going on\n", rec->tarnPath);
   }
   free(cfgPath);
}

/*
 * The type's FreeObject.  The handle is dead by now (no lookup finds it), so
 * nothing else reaches the record: no lock is taken.
 */
static void
VMFree(void *object)
{
   KilnorVM *vm = (KilnorVM *)object;
   KilnorHandleRecord *rec = NULL;
   std::string connectionPath;
   {
      std::lock_guard<std::mutex> guard(vmRegistryLock);
      auto it = vmRegistry.find(vm);
      if (it != vmRegistry.end()) {
         rec = it->second.rec;
         connectionPath = it->second.connectionPath;
         vmRegistry.erase(it);
      }
   }
   KilnorLibrary *lib = Kilnor_GetLibrary();
   if (rec != NULL) {
      UnregisterWatch(rec);
      if (!vm->deleted && rec->tarnPath != NULL && rec->tarnCtx != NULL && !rec->isWorkingCopy &&
          lib != NULL && lib->hostServices != NULL && !(vm->openOptions & KILNOR_VMOPEN_NO_HOST) &&
          vm->managedByHost) {
         UnmanageVM(rec, lib);
      }
      if (kilnorVMHooks.endConfigCommand != NULL) {
         kilnorVMHooks.endConfigCommand(rec, vm);
      }
      if (!rec->isWorkingCopy) {
         KilnorVM_CloseControlSocket(rec, vm);
         vm->state &= ~KILNOR_VMSTATE_POWERED_ON;
      }
      /* Whatever power operations kept for this record goes with it. */
      KilnorVM_FreePowerState(vm);
      if ((vm->recordFlags & KILNOR_VMRECORD_MOUNTED) && rec->tarnCtx != NULL &&
          Tarn_Unmount(rec->tarnCtx, connectionPath.c_str(), rec->tarnPath, FALSE) >= 0) {
         vm->recordFlags &= ~KILNOR_VMRECORD_MOUNTED;
      }
      if ((vm->recordFlags & KILNOR_VMRECORD_OWN_CONNECTION) && lib != NULL &&
          Tarn_RemoveConnection(lib->tarnDb, connectionPath.c_str()) >= 0) {
         vm->recordFlags &= ~KILNOR_VMRECORD_OWN_CONNECTION;
      }
   }
   if (vm->clientMetadata != 0) {
      KilnorHandle_MarkDeleted(vm->clientMetadata);
      KILNOR_RELEASE(vm->clientMetadata);
      vm->clientMetadata = 0;
   }
   KilnorScriptList_Destroy(&vm->scripts);
   KilnorVM_FreeDevices(vm);
   KilnorVM_FreeMessages(vm);
   if (vm->openJob != 0) {
      KILNOR_RELEASE(vm->openJob);
   }
   free(vm->tarnPathHint);
   free(vm->replyBuffer);
   free(vm->configPath);
   free(vm->upgradeMessageId);
   free(vm->upgradeMessageText);
   free(vm);
}

KilnorVM *
KilnorVM_AttachRecord(KilnorHandleRecord *rec)
{
   KilnorVM *vm = (KilnorVM *)Util_SafeCalloc(1, sizeof *vm);
   {
      std::lock_guard<std::mutex> guard(vmRegistryLock);
      vmRegistry[vm] = VMExtra{rec, std::string()};
   }
   rec->object = vm;
   return vm;
}

KilnorError
KilnorVM_LoadObjectFile(KilnorHandleRecord *rec, KilnorVM *vm, const char *configPath)
{
   return LoadObjectFile(rec, vm, configPath);
}

/*
 * Team links of VM handles and the usability check.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "file/fileIO.h"
#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorJob.h"
#include "kilnor/kilnorTeam.h"
#include "kilnor/kilnorVM.h"
#include "kilnor/kilnorVMDelete.h"
#include "kilnor/kilnorVMOpen.h"
#include "kilnor/kilnorVMTeam.h"
#include "misc/util.h"
#include "tarn/tarnCtx.h"

namespace {

const char kTeamId[] = "VMTeamId";
const char kParentPath[] = "ParentVMTeamPathName";
const char kNoTeam[] = "NONE";

/* The "VM" element of the VM's object file; the record is locked. */
KilnorError
VMElement(KilnorHandleRecord *rec, oru::NodeLib::Node **outElement)
{
   if (rec->objectFile == NULL) {
      return KILNOR_NOT_FOUND;
   }
   return KilnorFile_FindGroup(rec->objectFile, NULL, "VM", 0, outElement);
}

/* A string of the VM element; a missing one reads as empty. */
std::string
ElementString(KilnorHandleRecord *rec, oru::NodeLib::Node *element, const char *name)
{
   char *text = NULL;
   std::string value;
   if (KilnorFile_GetString(rec->objectFile, element, name, 0, &text) == KILNOR_OK &&
       text != NULL) {
      value = text;
   }
   free(text);
   return value;
}

KilnorError
CheckFile(const char *path)
{
   if (path == NULL || FileIO_Access(path, FILEIO_ACCESS_MODE_EXISTS) != FILEIO_SUCCESS) {
      return KILNOR_FILE_NOT_FOUND;
   }
   if (FileIO_Access(path, FILEIO_ACCESS_MODE_WRITE) != FILEIO_SUCCESS) {
      return KILNOR_FILE_ACCESS_ERROR;
   }
   return KILNOR_OK;
}

}  // namespace

KilnorError
Kilnor_GetVMTeam(KilnorHandle vm, KilnorHandle *outTeam)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL);
   if (rec == NULL || outTeam == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outTeam = 0;
   char *path = NULL;
   KilnorError err;
   {
      KilnorRecordLock lock(rec);
      err = KilnorHandle_GetStringProperty(rec, KILNOR_VM_PROPERTY_PARENT_TEAM_PATH_NAME, &path);
   }
   if (err == KILNOR_NOT_FOUND || (err == KILNOR_OK && (path == NULL || path[0] == '\0'))) {
      free(path);
      return KILNOR_OK;
   }
   if (err != KILNOR_OK) {
      free(path);
      return err;
   }
   KilnorHandle host = Kilnor_GetHostHandle();
   err = Kilnor_OpenTeam(host, path, outTeam);
   KILNOR_RELEASE(host);
   free(path);
   return err;
}

KilnorError
KilnorVM_SetTeamMembership(KilnorHandle vm, Bool inTeam, const char *teamPath,
                           const char *teamId)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL);
   if (rec == NULL || (inTeam && teamId == NULL)) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   if (!rec->isWorkingCopy) {
      return KILNOR_EDIT_WRONG_STATE;
   }
   oru::NodeLib::Node *element = NULL;
   KilnorError err = VMElement(rec, &element);
   if (err == KILNOR_OK) {
      err = KilnorFile_SetString(rec->objectFile, element, kTeamId, 0, inTeam ? teamId : kNoTeam);
   }
   if (err == KILNOR_OK) {
      if (teamPath != NULL) {
         err = KilnorFile_SetString(rec->objectFile, element, kParentPath, 0, teamPath);
      } else if (KilnorFile_CountChildren(rec->objectFile, element, kParentPath) > 0) {
         err = KilnorFile_RemoveChild(rec->objectFile, element, kParentPath, 0);
      }
   }
   if (err != KILNOR_OK) {
      return err;
   }
   /* The configuration side needs the copy's command; a VM without a Tarn tree has none. */
   if (rec->tarnCtx != NULL && rec->tarnSetPath != NULL) {
      const KilnorPropertyDesc *desc = NULL;
      err = KilnorHandle_FindPropertyDesc(rec, KILNOR_VM_PROPERTY_IN_VMTEAM,
                                          KILNOR_PROPERTYTYPE_BOOL, &desc);
      if (err == KILNOR_OK) {
         err = KilnorHandle_SetBoolProperty(rec, desc, KILNOR_VM_PROPERTY_IN_VMTEAM, inTeam);
      }
      if (err == KILNOR_OK && !inTeam) {
         err = KilnorVM_BridgePrivateNetworkNics(vm);
      }
   }
   return err;
}

KilnorError
KilnorVM_SetParentTeamPath(KilnorHandle vm, const char *teamPath, const char *teamId,
                           const char *vmId, Bool *outMatched)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, NULL);
   if (rec == NULL || outMatched == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outMatched = FALSE;
   KilnorRecordLock lock(rec);
   KilnorHandleRecord *target = rec->workingCopy != NULL ? rec->workingCopy : rec;
   KilnorRecordLock targetLock(target);
   oru::NodeLib::Node *element = NULL;
   KilnorError err = VMElement(target, &element);
   if (err != KILNOR_OK) {
      return err;
   }
   if ((vmId != NULL && ElementString(target, element, "VMId") != vmId) ||
       (teamId != NULL && ElementString(target, element, kTeamId) != teamId)) {
      return KILNOR_OK;
   }
   *outMatched = TRUE;
   Bool present = KilnorFile_CountChildren(target->objectFile, element, kParentPath) > 0;
   std::string current = ElementString(target, element, kParentPath);
   if (teamPath != NULL ? present && current == teamPath : !present) {
      return KILNOR_OK;
   }
   if (present) {
      err = KilnorFile_RemoveChild(target->objectFile, element, kParentPath, 0);
   }
   if (err == KILNOR_OK && teamPath != NULL) {
      err = KilnorFile_SetString(target->objectFile, element, kParentPath, -1, teamPath);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_Save(target->objectFile);
   }
   return err;
}

KilnorError
KilnorVM_CheckUsable(KilnorHandle vm, uint32_t flags)
{
   KilnorVM *record = NULL;
   KilnorHandleRecord *rec = KilnorHandle_Find(vm, KILNOR_HANDLETYPE_VM, (void **)&record);
   if (rec == NULL || record == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   const uint32_t running =
      KILNOR_VMSTATE_POWERING_OFF | KILNOR_VMSTATE_POWERING_ON | KILNOR_VMSTATE_POWERED_ON;
   if ((flags & (KILNOR_VMCHECK_CHANGE_CONFIG | KILNOR_VMCHECK_POWERED_OFF)) &&
       (record->state & (running | KILNOR_VMSTATE_BLOCKED_ON_MSG)) != 0) {
      return KILNOR_VM_IS_RUNNING;
   }
   if (flags & (KILNOR_VMCHECK_CHANGE_CONFIG | KILNOR_VMCHECK_POWERED_OFF | KILNOR_VMCHECK_FILES)) {
      /* A working copy may not carry the path: the VM it was made from does. */
      const char *configPath = record->configPath;
      if (configPath == NULL && rec->original != NULL && rec->original->object != NULL) {
         configPath = static_cast<KilnorVM *>(rec->original->object)->configPath;
      }
      KilnorError err = CheckFile(configPath);
      const char *objectPath = KilnorHandle_GetFilePath(rec);
      if (err == KILNOR_OK && objectPath != NULL) {
         err = CheckFile(objectPath);
      }
      if (err != KILNOR_OK) {
         return err;
      }
   }
   if (flags & KILNOR_VMCHECK_CHANGE_CONFIG) {
      int32_t cfgVersion = 0, hwVersion = 0;
      TarnCtx *ctx = rec->tarnCtx;
      if (ctx == NULL || rec->tarnPath == NULL || Tarn_SetCurrentPath(ctx, rec->tarnPath) < 0 ||
          Tarn_GetInt(ctx, "ryx/cfgVersion", &cfgVersion) < 0 ||
          Tarn_GetInt(ctx, "ryx/hwVersion", &hwVersion) < 0) {
         return KILNOR_TARN_ERROR;
      }
      if (hwVersion < 4 || cfgVersion < 8) {
         return KILNOR_NOT_SUPPORTED_FOR_VM_VERSION;
      }
   }
   return KILNOR_OK;
}

KilnorError
KilnorTeam_DeleteMemberVM(KilnorHandle vm, uint32_t options, KilnorHandle job)
{
   /* A working copy names no VM of its own: its edit ends and the VM it came from goes. */
   KilnorHandle original = KilnorHandle_GetOriginal(vm);
   if (original == 0) {
      return Kilnor_DeleteVM(vm, options, job);
   }
   KilnorHandle_AbortEdit(vm);
   KilnorError err = Kilnor_DeleteVM(original, options, job);
   KILNOR_RELEASE(original);
   return err;
}

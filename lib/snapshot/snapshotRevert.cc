/*
 * Reverting to a snapshot: the snapshot's configuration and nvram are
 * extracted into temporary files beside the VM's, given new child disks,
 * and moved over the VM's own; then the abandoned current state's disks
 * (those the new one does not build on) and suspended state go, and the
 * snapshot becomes the current one.
 *
 * Up to the moment the configuration file is replaced a failure leaves the
 * VM as it was (the temporaries are removed); after it, the failure is
 * reported and nothing is undone, since no copy of the old file is kept.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotOps.h"
#include "string/str.h"
#include "user/log.h"

/* The directory of path must be writable, and path itself when it exists. */
static SnapshotError
CheckWritable(const char *path)
{
   char *dir = NULL;
   File_GetPathName(path, &dir, NULL);
   Bool ok = FileIO_Access(dir != NULL && *dir != '\0' ? dir : ".", FILEIO_ACCESS_MODE_WRITE) ==
             FILEIO_SUCCESS;
   if (!ok) {
      Log("SNAPSHOT:SnapshotExtract: can't write to directory `%s'.\n", dir);
   } else if (File_Exists(path) &&
              FileIO_Access(path, FILEIO_ACCESS_MODE_WRITE) != FILEIO_SUCCESS) {
      Log("SNAPSHOT:SnapshotExtract: can't write to file `%s'.\n", path);
      ok = FALSE;
   }
   free(dir);
   return SnapshotErr(ok ? SSTERR_SUCCESS : SSTERR_NOPERM);
}

/*
 * Makes the extracted record a ready-to-use configuration of this VM on
 * snapshot snap (whose state file is statePath) and writes it.
 */
static SnapshotError
WriteExtracted(SnapshotConfigInfo *info, SnapshotConfigInfo *ext, const SnapshotTreeNode *snap,
               const char *statePath)
{
   free(ext->fileSearchPath);
   ext->fileSearchPath = info->fileSearchPath != NULL ? Util_SafeStrdup(info->fileSearchPath)
                                                      : NULL;
   free(ext->workingDir);
   ext->workingDir = info->workingDir != NULL ? Util_SafeStrdup(info->workingDir) : NULL;
   free(ext->vmState);
   ext->vmState = NULL;
   ext->vmStateReadOnly = FALSE;
   ext->templateVM = info->templateVM;
   SnapshotUseSnapshotDisks(ext, snap);

   SnapshotError err = SnapshotConfigInfoExpand(ext);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   if (snap->type != SNAPSHOT_POWEREDOFF) {   /* resumes from the snapshot's own saved state */
      ext->vmState = Util_SafeStrdup(statePath);
      ext->vmStateReadOnly = TRUE;
   }
   err = SnapshotConfig_CopySettings(info, ext);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotBranch(ext, FALSE, NULL);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfig_Write(ext);
   }
   return err;
}

SnapshotError
SnapshotExtract(SnapshotConfigInfo *info, uint32_t uid, const char *cfgOut,
                const char *nvramOut, SnapshotType *type, SnapshotTreeNode **current)
{
   ASSERT(info != NULL && uid != 0 && type != NULL && cfgOut != NULL && nvramOut != NULL);
   SnapshotError err = CheckWritable(cfgOut);
   if (Snapshot_IsSuccess(err)) {
      err = CheckWritable(nvramOut);
   }
   SnapshotTreeNode *snap = NULL;
   if (Snapshot_IsSuccess(err)) {
      snap = SnapshotTree_Find(info->tree, uid);
      if (snap == NULL || snap->fileName == NULL) {
         err = SnapshotErr(SSTERR_NOTFOUND);
      }
   }
   char *statePath = NULL;
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotWriteConfigFiles(info, snap, cfgOut, nvramOut, &statePath);
   }

   SnapshotConfigInfo *ext = NULL;
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigInfoReadDerived(cfgOut, SNAPSHOT_LOCK_WRITE, info, &ext);
   }
   if (Snapshot_IsSuccess(err)) {
      err = WriteExtracted(info, ext, snap, statePath);
   }
   if (Snapshot_IsSuccess(err) && current != NULL) {
      *current = ext->currentState;
      ext->currentState = SnapshotTreeNodeNew();
   }
   /* The extracted record's descriptor is a by-product: the VM keeps its own. */
   char *extDescriptor = ext != NULL ? Util_SafeStrdup(ext->rysdFilename) : NULL;
   SnapshotConfig_Free(ext);
   if (extDescriptor != NULL) {
      File_UnlinkIfExists(extDescriptor);
      free(extDescriptor);
   }
   free(statePath);
   if (Snapshot_IsSuccess(err)) {
      *type = (SnapshotType)snap->type;
   } else {
      Log("SNAPSHOT:SnapshotExtract failed %d\n", err.type);
   }
   return err;
}

void
SnapshotRevertCleanup(SnapshotConfigInfo *info, SnapshotTreeNode *current)
{
   ASSERT(info != NULL && current != NULL);
   SnapshotDeleteDisks(info, info->currentState, current);
   /* The VM's own saved state, not a snapshot's state file: its memory goes with it. */
   if (info->vmState != NULL && !info->vmStateReadOnly) {
      SnapshotError err = SnapshotDeleteStateFiles(info->vmState);
      if (!Snapshot_IsSuccess(err)) {
         Log("SNAPSHOT: Could not delete the abandoned saved state %s: %d.\n", info->vmState,
             err.type);
      }
   }
}

/* Moves the extracted nvram over the VM's, or removes the VM's when the snapshot has none. */
static SnapshotError
ReplaceNvram(const SnapshotConfigInfo *info, const char *tmpNvram)
{
   if (info->nvramFile == NULL) {
      return SnapshotErr(File_Exists(tmpNvram) && File_Unlink(tmpNvram) != 0 ? SSTERR_NOPERM
                                                                             : SSTERR_SUCCESS);
   }
   if (!File_Exists(tmpNvram)) {
      return SnapshotErr(File_UnlinkIfExists(info->nvramFile) != 0 ? SSTERR_NOPERM
                                                                  : SSTERR_SUCCESS);
   }
   return SnapshotErr(File_Rename(tmpNvram, info->nvramFile) ? SSTERR_SUCCESS : SSTERR_NOPERM);
}

/* Moves the extracted configuration over the VM's, keeping its owner, group and mode. */
static SnapshotError
ReplaceConfig(const char *cfgFilename, const char *tmpCfg, Bool *replaced)
{
   struct stat st;
   Bool examined = stat(cfgFilename, &st) == 0;
   mode_t mode = examined ? (st.st_mode & 07777) : 0755;
   if (!File_Rename(tmpCfg, cfgFilename)) {
      return SnapshotErr(SSTERR_NOPERM);
   }
   *replaced = TRUE;
   if (examined && chown(cfgFilename, st.st_uid, st.st_gid) != 0) {
      return SnapshotErr(SSTERR_NOPERM);
   }
   return SnapshotErr(chmod(cfgFilename, mode) == 0 ? SSTERR_SUCCESS : SSTERR_NOPERM);
}

/* Makes uid the current snapshot of the freshly written configuration. */
static SnapshotError
SetCurrent(const char *cfgPath, uint32_t uid)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfigInfoRead(cfgPath, FALSE, SNAPSHOT_LOCK_WRITE, &info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   err = SnapshotConfigInfoExpand(info);
   if (Snapshot_IsSuccess(err)) {
      info->currentSnapshot = SnapshotTree_Find(info->tree, uid);
      err = info->currentSnapshot != NULL ? SnapshotConfig_Write(info)
                                          : SnapshotErr(SSTERR_NOTFOUND);
   }
   SnapshotConfig_Free(info);
   return err;
}

SnapshotError
Snapshot_CheckRevert(const char *cfgPath, uint32_t *uid)
{
   SnapshotLock lock;
   if (cfgPath == NULL || uid == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   /* The read finds every disk the record names, or fails: a revert would. */
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   const SnapshotTreeNode *snap = *uid == 0 ? info->currentSnapshot
                                            : SnapshotTree_Find(info->tree, *uid);
   char *state = NULL;
   if (snap == NULL || snap->fileName == NULL ||
       !SnapshotUtil_FindFile(info, snap->fileName, &state)) {
      err = SnapshotErr(SSTERR_NOTFOUND);
   }
   if (Snapshot_IsSuccess(err)) {
      char *tmpCfg = Str_Asprintf(NULL, "%s/%s.tmpRevert", info->vmPath, info->vmName);
      err = CheckWritable(tmpCfg);
      free(tmpCfg);
   }
   if (Snapshot_IsSuccess(err)) {
      *uid = snap->uid;
   }
   free(state);
   SnapshotConfig_Free(info);
   return err;
}

SnapshotError
Snapshot_RevertToSnapshot(const char *cfgPath, uint32_t uid, SnapshotType *snapshotType)
{
   SnapshotLock lock;
   if (cfgPath == NULL || uid == 0 || snapshotType == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:RevertToSnapshot failed %d\n", err.type);
      return err;
   }
   char *tmpCfg = Str_Asprintf(NULL, "%s/%s.tmpRevert", info->vmPath, info->vmName);
   char *tmpNvram = Str_Asprintf(NULL, "%s/%s.tmpRevert.nvram", info->vmPath, info->vmName);
   Bool replaced = FALSE;
   SnapshotTreeNode *current = NULL;
   err = SnapshotExtract(info, uid, tmpCfg, tmpNvram, snapshotType, &current);
   if (Snapshot_IsSuccess(err)) {
      err = ReplaceNvram(info, tmpNvram);
   }
   if (Snapshot_IsSuccess(err)) {
      err = ReplaceConfig(info->cfgFilename, tmpCfg, &replaced);
   }
   if (Snapshot_IsSuccess(err)) {
      SnapshotRevertCleanup(info, current);
   } else if (!replaced) {
      File_UnlinkIfExists(tmpCfg);
      File_UnlinkIfExists(tmpNvram);
   }
   SnapshotTree_Free(current);
   SnapshotConfig_Free(info);
   free(tmpCfg);
   free(tmpNvram);
   if (Snapshot_IsSuccess(err)) {
      err = SetCurrent(cfgPath, uid);
   }
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:RevertToSnapshot failed %d\n", err.type);
   }
   return err;
}

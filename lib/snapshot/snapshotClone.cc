/*
 * Cloning a VM from its current state or from one of its snapshots.  A
 * full clone copies every disk into the new VM's directory; a linked clone
 * gives each persistent disk a child there, so the new VM shares the
 * snapshot's files, and is recorded on both sides: the clone's cloneOf
 * names the source, the snapshot's clone list names the clone.
 *
 * Nothing is written before the pre-checks pass, and an existing file is
 * never overwritten.  A failure after that, including a failed write of a
 * record at the end, deletes everything the clone made: its configuration,
 * nvram and descriptor, and its disk copies or children.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotOps.h"
#include "user/log.h"

/* Open flags of the disk copy and of its space estimate. */
#define CLONE_OPEN_FLAGS (DISKLIB_OPEN_PARENTS | DISKLIB_OPEN_RDONLY | DISKLIB_OPEN_LOCKED)
#define SPACE_OPEN_FLAGS (CLONE_OPEN_FLAGS | DISKLIB_OPEN_BUFFERED)

/* The ';' list with each relative entry made absolute against base ("." is base itself). */
static char *
SnapshotMakeSearchPathAbsolute(const char *list, const char *base)
{
   ASSERT(base != NULL && File_IsFullPath(base));
   std::string in = list != NULL ? list : "";
   std::string out;
   size_t pos = 0;
   while (pos <= in.size()) {
      size_t end = in.find(';', pos);
      if (end == std::string::npos) {
         end = in.size();
      }
      std::string entry = in.substr(pos, end - pos);
      pos = end + 1;
      if (entry.empty()) {
         continue;
      }
      if (!out.empty()) {
         out += ";";
      }
      out += File_IsFullPath(entry.c_str()) ? entry
             : entry == "."                ? std::string(base)
                                           : std::string(base) + "/" + entry;
   }
   return Util_SafeStrdup(out.c_str());
}

static SnapshotError
SnapshotGetSpaceNeededForDisk(const SnapshotDiskEntry *entry, uint64_t *bytes)
{
   DiskHandle disk = NULL;
   DiskLibError derr = DiskLib_Open(entry->fileName, SPACE_OPEN_FLAGS, NULL, &disk);
   if (!DiskLib_IsSuccess(derr)) {
      Log("SNAPSHOT: Failed to open disk '%s': %s (%d).\n", entry->fileName,
          DiskLib_Err2StringEnglish(derr), (int)derr);
   } else {
      derr = DiskLib_GetCloneSpaceRequired(disk, bytes);
      if (!DiskLib_IsSuccess(derr)) {
         Log("SNAPSHOT: Failed to get clonedSize for '%s': %s (%d).", entry->fileName,
             DiskLib_Err2StringEnglish(derr), (int)derr);
      }
      DiskLib_Close(disk);
   }
   if (!DiskLib_IsSuccess(derr)) {
      Log("SNAPSHOT:SnapshotGetSpaceNeededForDisk failed: %s.\n",
          DiskLib_Err2StringEnglish(derr));
      return SnapshotMakeError(SSTERR_DISKLIB, derr);
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

/* Room for a full copy of node's disks on the file system of newPath. */
static SnapshotError
CheckSpace(const SnapshotTreeNode *node, const char *newPath)
{
   uint64_t needed = 0;
   for (int i = 0; i < node->numDisks; i++) {
      uint64_t bytes = 0;
      SnapshotError err = SnapshotGetSpaceNeededForDisk(&node->disks[i], &bytes);
      if (!Snapshot_IsSuccess(err)) {
         return err;
      }
      needed += bytes;
   }
   int64_t avail = File_GetFreeSpace(newPath);
   if (avail == -1) {
      return SnapshotErr(SSTERR_NOTPATH);
   }
   if ((uint64_t)avail < needed) {
      uint64_t units = (needed + 65535) / 65536;
      Log("SNAPSHOT:SnapshotClone: %llu bytes needed, %lld free.\n", (unsigned long long)needed,
          (long long)avail);
      return SnapshotMakeError(SSTERR_DISKLIB,
                               DiskLib_MakeError(DISKLIBERR_NOSPACE, (uint32_t)units));
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

static SnapshotError
SnapshotCloneDisk(SnapshotConfigInfo *info, SnapshotDiskEntry *entry, SnapshotProgress *progress)
{
   ASSERT(info != NULL && entry != NULL && progress != NULL);
   DiskHandle disk = NULL;
   DiskLibError derr = DiskLib_Open(entry->fileName, CLONE_OPEN_FLAGS, NULL, &disk);
   if (!DiskLib_IsSuccess(derr)) {
      Log("SNAPSHOT: Failed to open disk '%s': %s (%d).\n", entry->fileName,
          DiskLib_Err2StringEnglish(derr), (int)derr);
      Log("SNAPSHOT:SnapshotCloneDisk failed: %s.\n", DiskLib_Err2StringEnglish(derr));
      return SnapshotMakeError(SSTERR_DISKLIB, derr);
   }
   char *path = NULL;
   SnapshotError err = SnapshotNewDiskName(info, entry, disk, TRUE, &path);
   if (!Snapshot_IsSuccess(err)) {
      DiskLib_Close(disk);
      return err.type == SSTERR_DISKLIB ? err : SnapshotErr(SSTERR_NAMETOOLONG);
   }
   DiskLibCreateParam cp;
   derr = SnapshotUtil_GetCloneCreateParam(disk, path, &cp);
   if (!DiskLib_IsSuccess(derr)) {
      Log("SNAPSHOT: Failed to get createParam for '%s': %s (%d).", path,
          DiskLib_Err2StringEnglish(derr), (int)derr);
   } else {
      if (DiskLib_GetCipher(disk) != NULL) {
         cp.cryptoType = DiskLibCryptoCreateParam_Create(FALSE);
      }
      derr = DiskLib_Clone(disk, &cp, SnapshotProgressCallback, progress);
      DiskLibCryptoCreateParam_Destroy(cp.cryptoType);
      if (!DiskLib_IsSuccess(derr)) {
         DiskLib_Unlink(path, NULL);
      }
   }
   DiskLib_Close(disk);
   if (!DiskLib_IsSuccess(derr)) {
      Log("SNAPSHOT:SnapshotCloneDisk failed: %s.\n", DiskLib_Err2StringEnglish(derr));
      free(path);
      return SnapshotMakeError(SSTERR_DISKLIB, derr);
   }
   free(entry->fileName);
   entry->fileName = path;
   return SnapshotErr(SSTERR_SUCCESS);
}

/* Deletes the copies of the first count current disks, newest first. */
static void
UnlinkCopies(SnapshotConfigInfo *info, int count)
{
   for (int j = count - 1; j >= 0; j--) {
      DiskLib_Unlink(info->currentState->disks[j].fileName, NULL);
   }
}

static SnapshotError
SnapshotCloneDisks(SnapshotConfigInfo *info, SnapshotProgress *progress)
{
   SnapshotTreeNode *cur = info->currentState;
   progress->numItems = cur->numDisks > 0 ? (uint32_t)cur->numDisks : 1;
   for (int i = 0; i < cur->numDisks; i++) {
      progress->itemIndex = (uint32_t)i;
      SnapshotError err = SnapshotCloneDisk(info, &cur->disks[i], progress);
      if (!Snapshot_IsSuccess(err)) {
         UnlinkCopies(info, i);
         Log("SNAPSHOT:SnapshotCloneDisks failed %d\n", err.type);
         return err;
      }
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

SnapshotError
SnapshotWriteConfigFiles(SnapshotConfigInfo *info, const SnapshotTreeNode *snap,
                         const char *cfgOut, const char *nvramOut, char **statePath)
{
   ASSERT(info != NULL && snap != NULL && snap->fileName != NULL);
   char *path = NULL;
   if (!SnapshotUtil_FindFile(info, snap->fileName, &path)) {
      return SnapshotErr(SSTERR_NOTFOUND);
   }
   SnapshotConfigData data = { NULL, 0, NULL, SNAPSHOT_NO_SIZE };
   SnapshotError err = SnapshotConfigDataIO(NULL, path, &data, SNAPSHOT_IO_READ);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotUtil_WriteFile(nvramOut, data.nvramData, data.nvramSize);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotUtil_WriteFile(cfgOut, data.cfgData, data.cfgSize);
   }
   free(data.cfgData);
   free(data.nvramData);
   if (statePath != NULL) {
      *statePath = path;
   } else {
      free(path);
   }
   return err;
}

void
SnapshotUseSnapshotDisks(SnapshotConfigInfo *info, const SnapshotTreeNode *snap)
{
   SnapshotTreeNode *cur = info->currentState;
   for (int i = 0; i < cur->numDisks; i++) {
      for (int j = 0; j < snap->numDisks; j++) {
         if (cur->disks[i].node != NULL && snap->disks[j].node != NULL &&
             strcasecmp(cur->disks[i].node, snap->disks[j].node) == 0) {
            free(cur->disks[i].fileName);
            cur->disks[i].fileName = Util_SafeStrdup(snap->disks[j].fileName);
         }
      }
   }
}

static SnapshotError
CopyCurrentConfig(SnapshotConfigInfo *src, const char *cfgOut, const char *nvramOut)
{
   struct { const char *from, *to; } copies[] = { { src->cfgFilename, cfgOut },
                                                  { src->nvramFile, nvramOut } };
   for (const auto &c : copies) {
      if (c.to == nvramOut && (c.from == NULL || !File_Exists(c.from))) {
         continue;
      }
      if (!File_CopyFromNameToName(c.from, c.to, 2)) {
         Log("SNAPSHOT:SnapshotClone: couldn't copy `%s' to `%s'.\n", c.from, c.to);
         return SnapshotErr(SSTERR_NOPERM);
      }
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

/* The clone's record as its own VM: names, search path, identity, state and disks. */
static SnapshotError
FixCloneRecord(SnapshotConfigInfo *src, SnapshotConfigInfo *clone, const SnapshotTreeNode *snap,
               Bool linked, const char *nvramName, const char *displayName)
{
   free(clone->nvram);
   clone->nvram = Util_SafeStrdup(nvramName);
   free(clone->workingDir);
   clone->workingDir = NULL;
   char *abs = SnapshotMakeSearchPathAbsolute(src->fileSearchPath, src->vmPath);
   free(clone->fileSearchPath);
   clone->fileSearchPath = *abs != '\0' ? SnapshotUtil_PathListPrepend(abs, ".")
                                        : Util_SafeStrdup(".");
   free(abs);
   free(clone->displayName);
   clone->displayName = displayName != NULL ? Util_SafeStrdup(displayName) : NULL;
   clone->templateVM = FALSE;

   SnapshotStringList_Free(clone->cloneOf);
   clone->cloneOf = NULL;
   if (linked) {
      SnapshotStringListAppend(&clone->cloneOf, src->cfgFilename);
   }

   free(clone->vmState);
   clone->vmState = NULL;
   clone->vmStateReadOnly = FALSE;

   if (snap != NULL) {
      SnapshotUseSnapshotDisks(clone, snap);
   }

   SnapshotError err = SnapshotConfigInfoExpand(clone);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotConfigInfoExpand failed\n");
      return err;
   }
   /* A snapshot taken running or suspended resumes from its own state file, never changed. */
   if (snap != NULL && snap->type != SNAPSHOT_POWEREDOFF &&
       SnapshotUtil_FindFile(src, snap->fileName, &clone->vmState)) {
      clone->vmStateReadOnly = TRUE;
   }
   err = SnapshotConfig_CopySettings(src, clone);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   /* A fresh BIOS identity, and out of the team the source is in. */
   SnapshotDictSetString(&clone->cfgDict, "", NULL, "uuid.bios");
   if (SnapshotDictGetBool(&clone->cfgDict, FALSE, "inVMTeam")) {
      SnapshotDictSetBool(&clone->cfgDict, FALSE, FALSE, "inVMTeam");
   }
   return err;
}

/*
 * Children for the linked clone, then the records: the source's first (its
 * snapshot lists the clone) unless it is a template, then the clone's.  A
 * failed clone write takes the clone back out of the source's list.
 */
static SnapshotError
FinishLinkedClone(SnapshotConfigInfo *src, SnapshotConfigInfo *clone, SnapshotTreeNode *snap)
{
   SnapshotStringList *children = NULL;
   SnapshotError err = SnapshotBranch(clone, TRUE, &children);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotBranch (for clone) failed\n");
      return err;
   }
   Bool listed = FALSE;
   if (!src->templateVM) {
      SnapshotStringListAppend(&snap->clones, clone->cfgFilename);
      err = SnapshotConfig_Write(src);
      listed = Snapshot_IsSuccess(err);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfig_Write(clone);
   }
   if (!Snapshot_IsSuccess(err)) {
      SnapshotUnlinkDisks(children);
      SnapshotStringList_Remove(&snap->clones, clone->cfgFilename);
      if (listed && !Snapshot_IsSuccess(SnapshotConfig_Write(src))) {
         Log("SNAPSHOT:SnapshotClone: `%s' stays in the clone list of snapshot %u.\n",
             clone->cfgFilename, snap->uid);
      }
   }
   SnapshotStringList_Free(children);
   return err;
}

static SnapshotError
FinishFullClone(SnapshotConfigInfo *clone, SnapshotProgressFn progressFn, void *clientData)
{
   SnapshotProgress progress = { progressFn, clientData, 1, 0 };
   SnapshotError err = SnapshotCloneDisks(clone, &progress);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotCloneDisks failed\n");
      return err;
   }
   /*
    * The record keeps only the base name of the saved state, which stays in
    * the source VM: its directory must stay searchable or the state is lost.
    */
   char *stateDir = NULL;
   if (clone->vmState != NULL) {
      File_GetPathName(clone->vmState, &stateDir, NULL);
   }
   free(clone->fileSearchPath);
   clone->fileSearchPath = stateDir != NULL && *stateDir != '\0'
                              ? SnapshotUtil_PathListPrepend(stateDir, ".")
                              : Util_SafeStrdup(".");
   free(stateDir);
   err = SnapshotConfig_Write(clone);
   if (!Snapshot_IsSuccess(err)) {
      UnlinkCopies(clone, clone->currentState->numDisks);
   }
   return err;
}

/* NOPERM when the clone's directory cannot be written or one of its files exists. */
static SnapshotError
CheckTarget(const char *dir, const char *const *paths, int count)
{
   if (FileIO_Access(dir, FILEIO_ACCESS_MODE_WRITE) != FILEIO_SUCCESS) {
      Log("SNAPSHOT:SnapshotClone: can't write to directory `%s':%d.\n", dir, errno);
      return SnapshotErr(SSTERR_NOPERM);
   }
   SnapshotError err = SnapshotErr(SSTERR_SUCCESS);
   for (int i = 0; i < count; i++) {
      if (File_Exists(paths[i])) {
         Log("SNAPSHOT:SnapshotClone: won't overwrite existing file `%s'.\n", paths[i]);
         err = SnapshotErr(SSTERR_NOPERM);
      }
   }
   return err;
}

static SnapshotError
SnapshotClone(SnapshotConfigInfo *src, uint32_t uid, Bool linked, const char *newPath,
              const char *displayName, SnapshotProgressFn progressFn, void *clientData)
{
   char *dir = NULL;
   char *name = NULL;
   File_GetPathName(newPath, &dir, &name);
   if (*dir == '\0') {
      free(dir);
      dir = Util_SafeStrdup(".");
   }
   SnapshotUtil_StripConfigExtension(name);
   std::string nvramName = std::string(name) + ".nvram";
   std::string nvramPath = std::string(dir) + "/" + nvramName;
   std::string descPath = std::string(dir) + "/" + name + ".rysd";
   const char *targets[] = { newPath, nvramPath.c_str(), descPath.c_str() };

   SnapshotError err = CheckTarget(dir, targets, ARRAYSIZE(targets));
   free(dir);
   free(name);
   if (!Snapshot_IsSuccess(err)) {
      return err;   /* nothing of ours to remove: the names may be someone else's */
   }

   SnapshotTreeNode *snap = NULL;
   if (uid != 0) {
      snap = SnapshotTree_Find(src->tree, uid);
      if (snap == NULL || snap->fileName == NULL) {
         err = SnapshotErr(SSTERR_NOTFOUND);
      }
   }
   if (Snapshot_IsSuccess(err) && !linked) {
      err = CheckSpace(snap != NULL ? snap : src->currentState, newPath);
   }
   if (Snapshot_IsSuccess(err)) {
      err = snap != NULL ? SnapshotWriteConfigFiles(src, snap, newPath, nvramPath.c_str(), NULL)
                         : CopyCurrentConfig(src, newPath, nvramPath.c_str());
   }
   SnapshotConfigInfo *clone = NULL;
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigInfoReadDerived(newPath, SNAPSHOT_LOCK_WRITE, src, &clone);
      if (!Snapshot_IsSuccess(err)) {
         Log("SNAPSHOT:ConfigInfoRead failed\n");
      }
   }
   if (Snapshot_IsSuccess(err)) {
      err = FixCloneRecord(src, clone, snap, linked, nvramName.c_str(), displayName);
   }
   if (Snapshot_IsSuccess(err)) {
      err = linked ? FinishLinkedClone(src, clone, snap)
                   : FinishFullClone(clone, progressFn, clientData);
   }
   SnapshotConfig_Free(clone);
   if (!Snapshot_IsSuccess(err)) {
      for (const char *path : targets) {
         File_UnlinkIfExists(path);
      }
      Log("SNAPSHOT:SnapshotClone failed %d\n", err.type);
   }
   return err;
}

SnapshotError
Snapshot_Clone(const char *cfgPath, uint32_t uid, Bool linked, const char *newCfgPath,
               const char *displayName, SnapshotProgressFn progressFn, void *clientData)
{
   SnapshotLock lock;
   if (cfgPath == NULL || newCfgPath == NULL || progressFn == NULL || (linked && uid == 0)) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *src = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &src);
   if (Snapshot_IsSuccess(err) && src->templateVM && uid == 0) {
      err = SnapshotErr(SSTERR_TEMPLATE);   /* a template's current state is not cloned */
   }
   /* The source is written (its snapshot lists the clone) or must hold still while copied. */
   if (Snapshot_IsSuccess(err) && !src->templateVM && (linked || uid == 0)) {
      SnapshotConfig_Free(src);
      src = NULL;
      err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &src);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotClone(src, uid, linked, newCfgPath, displayName, progressFn, clientData);
   }
   SnapshotConfig_Free(src);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:Snapshot_Clone failed %d\n", err.type);
   }
   return err;
}

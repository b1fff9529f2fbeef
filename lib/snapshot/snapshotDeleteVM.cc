/*
 * Deleting a whole VM that is not running: its state files, the disks in
 * its directory, statistics, logs, scripts, nvram, descriptor and
 * configuration, then the directory when it is empty.  A linked clone also
 * leaves the clone list of its source's snapshot.
 *
 * The names deleted come from the VM's own files (keys such as
 * "log.filename", search paths, disk names), which a VM copied from
 * elsewhere controls.  So a file is deleted only when the canonical form of
 * its directory is the VM directory (or its "scripts" folder), and always
 * as a name: a link goes, what it points at stays.
 *
 * Nothing is deleted until the configuration and every disk proved free.
 * The disks go first: one of the VM directory that stays fails the
 * deletion, named, with the rest of the VM kept; after the disks, single
 * failures are only logged.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "file/file.h"
#include "file/fileLock.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotOps.h"
#include "user/log.h"

/* Where deletion may act: the VM directory as named and in canonical form. */
typedef struct DeleteVMDirs {
   std::string vmPath;      /* as the record names it */
   std::string canonical;   /* realpath of vmPath; empty when it cannot be made */
} DeleteVMDirs;

static std::string
RealPath(const std::string &path)
{
   char resolved[PATH_MAX];
   return realpath(path.c_str(), resolved) != NULL ? std::string(resolved) : std::string();
}

/*
 * The canonical directory holding the name path (the last component is not
 * followed); empty when there is none or the name is not a plain entry.
 */
static std::string
CanonicalDirOf(const char *path)
{
   char *dir = NULL;
   char *base = NULL;
   File_GetPathName(path, &dir, &base);
   std::string result;
   if (base != NULL && *base != '\0' && strcmp(base, ".") != 0 && strcmp(base, "..") != 0) {
      result = RealPath(dir != NULL && *dir != '\0' ? dir : "/");
   }
   free(dir);
   free(base);
   return result;
}

static Bool
IsInVMDir(const DeleteVMDirs *dirs, const char *path, Bool scriptsToo)
{
   if (dirs->canonical.empty()) {
      return FALSE;
   }
   std::string dir = CanonicalDirOf(path);
   return dir == dirs->canonical || (scriptsToo && dir == dirs->canonical + "/scripts");
}

/* Deletes the file name (relative to the VM directory unless absolute) when it exists and is the VM's. */
static void
SnapshotDeleteFile(const DeleteVMDirs *dirs, const char *name)
{
   std::string path = File_IsFullPath(name) ? std::string(name) : dirs->vmPath + "/" + name;
   struct stat st;
   if (lstat(path.c_str(), &st) != 0) {
      return;
   }
   if (!IsInVMDir(dirs, path.c_str(), TRUE)) {
      Warning("Not deleting file %s because it's outside %s.\n", path.c_str(),
              dirs->vmPath.c_str());
      return;
   }
   if (File_Unlink(path.c_str()) == 0) {
      Log("SNAPSHOT: Deleting file: `%s'\n", path.c_str());
   } else {
      Log("SNAPSHOT: Couldn't delete file `%s'.\n", path.c_str());
   }
}

/* A state file and its memory file. */
static void
DeleteStateAndMemory(const DeleteVMDirs *dirs, const char *statePath)
{
   SnapshotDeleteFile(dirs, statePath);
   char *mem = SnapshotUtil_GetMemoryFileName(statePath);
   SnapshotDeleteFile(dirs, mem);
   free(mem);
}

static SnapshotError
SnapshotRemoveCloneCB(SnapshotTreeNode *node, void *data)
{
   if (SnapshotStringList_Remove(&node->clones, (const char *)data)) {
      return SnapshotErr(SSTERR_INVAL);   /* found: stops the walk */
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

static void
SnapshotRemoveCloneFromParent(const char *parentCfg, const char *cloneCfg)
{
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(parentCfg, SNAPSHOT_LOCK_READ, &info);
   Bool isTemplate = Snapshot_IsSuccess(err) && info->templateVM;
   SnapshotConfig_Free(info);
   info = NULL;
   if (Snapshot_IsSuccess(err) && !isTemplate) {
      err = SnapshotConfig_Read(parentCfg, SNAPSHOT_LOCK_WRITE, &info);
   }
   if (!Snapshot_IsSuccess(err)) {
      Warning("Couldn't open the parent virtual machine when deleting %s.  Error ignored, but "
              "the linked clone will still be listed in the snapshot.\n",
              parentCfg);
      return;
   }
   if (isTemplate) {
      return;   /* a template keeps no clone lists */
   }
   err = SnapshotTree_Walk(info->tree, SnapshotRemoveCloneCB, (void *)cloneCfg);
   if (err.type == SSTERR_INVAL) {
      SnapshotConfig_Write(info);
   } else {
      Warning("We couldn't find a refence to '%s' in the snapshots of '%s'.\n", cloneCfg,
              parentCfg);
   }
   SnapshotConfig_Free(info);
}

typedef struct StateFilesWalk {
   const SnapshotConfigInfo *info;
   const DeleteVMDirs *dirs;
} StateFilesWalk;

static SnapshotError
SnapshotDeleteStateFilesCB(SnapshotTreeNode *node, void *data)
{
   const StateFilesWalk *st = (const StateFilesWalk *)data;
   char *path = NULL;
   if (node->fileName != NULL && SnapshotUtil_FindFile(st->info, node->fileName, &path)) {
      DeleteStateAndMemory(st->dirs, path);
   }
   free(path);
   return SnapshotErr(SSTERR_SUCCESS);
}

static Bool
LockDisk(const char *fileName)
{
   return FileLock_Lock(fileName, FALSE) == 1;
}

/* data: a std::string that gets the name of the disk that is locked. */
static SnapshotError
SnapshotCheckDiskLockCB(SnapshotDiskTreeNode *node, void *data)
{
   if (node->fileName == NULL) {
      return SnapshotErr(SSTERR_SUCCESS);
   }
   if (!LockDisk(node->fileName)) {
      Log("Disk `%s' is locked, aborting deletion.\n", node->fileName);
      *(std::string *)data = node->fileName;
      return SnapshotErr(SSTERR_DISKLOCKED);
   }
   FileLock_Unlock(node->fileName, FALSE);
   return SnapshotErr(SSTERR_SUCCESS);
}

/* Nothing at all by that name, not even a link: the disk is gone. */
static Bool
NameIsGone(const char *path)
{
   struct stat st;
   return lstat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

/* The disk walks: the first disk of the VM directory that stays (empty while none has). */
typedef struct DeleteDisksWalk {
   const DeleteVMDirs *dirs;
   std::string left;
} DeleteDisksWalk;

/*
 * Deletes the disk at fileName with what is there of its extents, when it
 * is the VM's; one outside the VM directory is kept.  A disk of the VM
 * directory that stays stops the walk with its name in the walk's record.
 */
static SnapshotError
DeleteOneDisk(DeleteDisksWalk *w, const char *fileName)
{
   if (!IsInVMDir(w->dirs, fileName, FALSE)) {
      Warning("Not deleting disk %s because it's outside %s.\n", fileName,
              w->dirs->vmPath.c_str());
      return SnapshotErr(SSTERR_SUCCESS);
   }
   if (NameIsGone(fileName)) {
      return SnapshotErr(SSTERR_SUCCESS);
   }
   SnapshotError why = SnapshotErr(SSTERR_SUCCESS);
   if (!LockDisk(fileName)) {
      Warning("Disk `%s' is locked, aborting deletion.\n", fileName);
      why = SnapshotErr(SSTERR_DISKLOCKED);
   } else {
      DiskLibError err = DiskLib_UnlinkIfThere(fileName, NULL);
      FileLock_Unlock(fileName, FALSE);
      if (!DiskLib_IsSuccess(err)) {
         Warning("Couldn't delete disk `%s'.\n", fileName);
         why = SnapshotMakeError(SSTERR_DISKLIB, err);
      }
   }
   if (!Snapshot_IsSuccess(why)) {
      w->left = fileName;
   }
   return why;
}

static SnapshotError
SnapshotDeleteDiskCB(SnapshotDiskTreeNode *node, void *data)
{
   if (node->fileName == NULL) {
      return SnapshotErr(SSTERR_SUCCESS);
   }
   return DeleteOneDisk((DeleteDisksWalk *)data, node->fileName);
}

/*
 * The disks of a record's entries that are not in the disk tree: those the
 * search path did not find (their name as stored, taken in the VM
 * directory) or that did not open.  What is there of them goes too.
 */
static SnapshotError
DeleteUntreedDisksCB(SnapshotTreeNode *node, void *data)
{
   DeleteDisksWalk *w = (DeleteDisksWalk *)data;
   for (int i = 0; i < node->numDisks; i++) {
      const SnapshotDiskEntry *e = &node->disks[i];
      if (e->diskLink != NULL || e->fileName == NULL || *e->fileName == '\0') {
         continue;
      }
      std::string path = File_IsFullPath(e->fileName) ? std::string(e->fileName)
                                                      : w->dirs->vmPath + "/" + e->fileName;
      SnapshotError err = DeleteOneDisk(w, path.c_str());
      if (!Snapshot_IsSuccess(err)) {
         return err;
      }
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

/*
 * Deletes the VM's disks, those that did not open first; the first disk of
 * the VM directory that stays ends it with its error and *left its name.
 */
static SnapshotError
DeleteVMDisks(SnapshotConfigInfo *info, SnapshotDiskTreeNode *root, const DeleteVMDirs *dirs,
              std::string *left)
{
   DeleteDisksWalk w = { dirs, std::string() };
   SnapshotError err = DeleteUntreedDisksCB(info->currentState, &w);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotTree_Walk(info->tree, DeleteUntreedDisksCB, &w);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotDiskTree_Walk(root, SnapshotDeleteDiskCB, &w);
   }
   *left = w.left;
   return err;
}

static Bool
IsScriptFile(const char *name)
{
   const char *dot = strrchr(name, '.');
   return dot != NULL && (strcasecmp(dot, ".xml") == 0 || strcasecmp(dot, ".ryac") == 0);
}

static void
SnapshotDeleteScripts(const DeleteVMDirs *dirs)
{
   std::string scripts = dirs->vmPath + "/scripts";
   char **ids = NULL;
   int n = File_ListDirectory(scripts.c_str(), &ids);
   if (n < 0) {
      return;
   }
   for (int i = 0; i < n; i++) {
      if (IsScriptFile(ids[i])) {
         SnapshotDeleteFile(dirs, (scripts + "/" + ids[i]).c_str());
      }
      free(ids[i]);
   }
   free(ids);
   if (!File_DeleteEmptyDirectory(scripts.c_str())) {
      Warning("Couldn't remove directory `%s'.\n", scripts.c_str());
   }
}

/* The files of the VM past its disks: from here on nothing fails. */
static void
DeleteVMFiles(SnapshotConfigInfo *info, const DeleteVMDirs *dirs)
{
   StateFilesWalk st = { info, dirs };
   SnapshotTree_Walk(info->tree, SnapshotDeleteStateFilesCB, &st);
   if (info->vmState != NULL) {
      DeleteStateAndMemory(dirs, info->vmState);
   }

   static const char *const stats[] = {
      "gmon.kstats",  "gmon.kstats32", "gmon.kstats64",    "gmon.monitor",     "gmon.monitor32",
      "gmon.monitor64", "gmon.perf",   "gmon.perf_kstats", "gmon.monitor32.0",
   };
   for (const char *s : stats) {
      SnapshotDeleteFile(dirs, s);
   }
   char *log = SnapshotDictGetString(&info->cfgDict, "qarsen.log", "log.filename");
   SnapshotDeleteFile(dirs, log);
   free(log);
   for (int i = 0; i <= 9; i++) {
      std::string rotated = "qarsen-" + std::to_string(i) + ".log";
      SnapshotDeleteFile(dirs, rotated.c_str());
   }
   for (const char *key : { "kilnorFile", "extendedConfigFile" }) {
      char *name = SnapshotDictGetString(&info->cfgDict, NULL, "%s", key);
      if (name != NULL) {
         SnapshotDeleteFile(dirs, name);
      }
      free(name);
   }
   SnapshotDeleteScripts(dirs);
   if (info->nvramFile != NULL) {
      SnapshotDeleteFile(dirs, info->nvramFile);
   }
}

SnapshotError
Snapshot_DeleteVM(const char *cfgPath, char **parentOut, char **leftOut)
{
   SnapshotLock lock;
   if (leftOut != NULL) {
      *leftOut = NULL;
   }
   if (cfgPath == NULL || parentOut == NULL || *parentOut != NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   char *absPath = File_FullPath(cfgPath);
   if (absPath == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   int locked = FileLock_Lock(absPath, FALSE);
   if (locked != 1) {
      SnapshotError err = SnapshotErr(locked == 0 ? SSTERR_LOCKED : SSTERR_NOPERM);
      Log("SNAPSHOT:DeleteVM failed %d\n", err.type);
      free(absPath);
      return err;
   }

   SnapshotConfigInfo *info = NULL;
   SnapshotDiskTreeNode *root = NULL;
   std::string left;   /* the disk that stays */
   SnapshotError err =
      SnapshotConfigInfoRead(absPath, SnapshotIsVMProcessMode(), SNAPSHOT_LOCK_WRITE, &info);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigInfoExpandFiles(info);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigInfoExpandDisks(info, TRUE, NULL);
   }
   if (Snapshot_IsSuccess(err) && info->templateVM) {
      err = SnapshotErr(SSTERR_TEMPLATE);
   }
   if (Snapshot_IsSuccess(err)) {
      SnapshotDiskTreeOptions opts = {};
      opts.useSentinels = TRUE;
      opts.checkWriteAccess = TRUE;
      opts.tolerateErrors = TRUE;
      err = SnapshotDiskTree_Build(info, &opts, &root);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotDiskTree_Walk(root, SnapshotCheckDiskLockCB, &left);
   }
   /*
    * With the rest of the VM kept after a disk that stays (its source still
    * listing a linked clone), it can be deleted again once the disk is
    * dealt with.
    */
   DeleteVMDirs dirs;
   if (Snapshot_IsSuccess(err)) {
      dirs.vmPath = info->vmPath;
      dirs.canonical = RealPath(info->vmPath);
      err = DeleteVMDisks(info, root, &dirs, &left);
   }
   if (!Snapshot_IsSuccess(err)) {
      if (leftOut != NULL && !left.empty()) {
         *leftOut = Util_SafeStrdup(left.c_str());
      }
      SnapshotDiskTree_Free(root);
      SnapshotConfig_Free(info);
      FileLock_Unlock(absPath, FALSE);
      free(absPath);
      if (err.type == SSTERR_NOTFOUND) {
         err = SnapshotErr(SSTERR_INCONSISTENT);
      }
      Log("SNAPSHOT:DeleteVM failed %d\n", err.type);
      return err;
   }
   if (info->cloneOf != NULL && info->cloneOf->string != NULL) {
      SnapshotRemoveCloneFromParent(info->cloneOf->string, absPath);
      *parentOut = Util_SafeStrdup(info->cloneOf->string);
   }
   DeleteVMFiles(info, &dirs);

   std::string rysd = info->rysdFilename;
   std::string cfg = info->cfgFilename;
   SnapshotDiskTree_Free(root);
   SnapshotConfig_Free(info);
   FileLock_Unlock(absPath, FALSE);
   free(absPath);
   SnapshotDeleteFile(&dirs, rysd.c_str());
   SnapshotDeleteFile(&dirs, cfg.c_str());
   if (!File_DeleteEmptyDirectory(dirs.vmPath.c_str())) {
      Warning("Couldn't remove directory `%s'.\n", dirs.vmPath.c_str());
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

/*
 * Taking a snapshot: a new node with the next uid and a copy of the
 * current disk list, a state file (the configuration of a powered-off VM,
 * or the VM's own suspended state moved into place), then a new child for
 * every persistent disk so the snapshot's files stay unchanged.
 *
 * Nothing reaches the VM's configuration or descriptor unless every step
 * succeeded; a failed take removes the children and state file it made and
 * moves a suspended state back, unless the configuration file was already
 * written and names them.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotOps.h"
#include "string/str.h"
#include "user/hostinfo.h"
#include "user/log.h"

// Runs a take in one call through Snapshot_Take, or in two through Snapshot_BeginTake and
// Snapshot_EndTake, so the VM process can write its state file in between. Both routes use
// SnapshotNodeCreate, end in FinishTake and share one SnapshotConfigInfo in memory. The new node
// copies the disk names of currentState before SnapshotBranch replaces them there with children.
// Changes to the info last only once SnapshotConfig_Write has saved them, so a failed take drops
// the info and has just files to undo. Snapshot_BranchDisks reuses the branch and write steps
// without a node.
#define STATE_NAME_TRIES  10000
// The largest number that fits the six digits of "%06d"; a longer one would give names that
// StripChildSuffix no longer recognises.
#define DISK_NAME_MAX     999999
#define BRANCH_ATTEMPTS   5

/* Held between Snapshot_BeginTake and Snapshot_EndTake. */
struct SnapshotTakeHandle {
   SnapshotConfigInfo *info;
   // Points into the tree held by info, so it is valid only as long as info is; Snapshot_EndTake
   // releases info and the handle together.
   SnapshotTreeNode *node;
};

// Changes memory only: the state file gets its name here but is not created. On SSTERR_EXISTS the
// node is already in the tree and lastUID is raised while *out stays NULL, so the caller has to
// drop info instead of writing it.
SnapshotError
SnapshotNodeCreate(SnapshotConfigInfo *info, const char *displayName, const char *description,
                   int type, SnapshotTreeNode **out)
{
   ASSERT(info != NULL && out != NULL);
   *out = NULL;
   // With no current snapshot the new node hangs directly under the root of the tree.
   SnapshotTreeNode *parent = info->currentSnapshot != NULL ? info->currentSnapshot : info->tree;
   SnapshotTreeNode *node = SnapshotTree_AddChild(parent);
   node->uid = ++info->lastUID;

   const SnapshotTreeNode *cur = info->currentState;
   int i = 0;
   if (cur->numDisks > 0) {
      // The strings are duplicated because SnapshotBranchDisk later frees and replaces the
      // fileName of the current entry; a shared pointer would leave the snapshot naming freed
      // memory.
      node->disks = (SnapshotDiskEntry *)Util_SafeCalloc(cur->numDisks, sizeof *node->disks);
      for (; i < cur->numDisks; i++) {
         node->disks[i].node = Util_SafeStrdup(cur->disks[i].node);
         node->disks[i].fileName = Util_SafeStrdup(cur->disks[i].fileName);
         node->disks[i].mode = cur->disks[i].mode;
      }
   }
   node->numDisks = cur->numDisks;

   /* Alternatives count on from the number of disks, as state files always were named. */
   char *name = Str_Asprintf(NULL, "%s-Snapshot%u.%s", info->vmName, node->uid, "rysn");
   // i leaves the copy loop holding the number of disks and is raised before use. With uid 5 and
   // two disks, "-Snapshot5.rysn" is tried first and "-Snapshot5-3.rysn" next.
   while (SnapshotUtil_FindFile(info, name, NULL)) {
      free(name);
      if (++i > STATE_NAME_TRIES) {
         Log("SNAPSHOT: No free state-file name for snapshot %u.\n", node->uid);
         return SnapshotErr(SSTERR_EXISTS);
      }
      name = Str_Asprintf(NULL, "%s-Snapshot%u-%d.%s", info->vmName, node->uid, i, "rysn");
   }
   node->fileName = name;
   node->displayName = displayName != NULL ? Util_SafeStrdup(displayName) : NULL;
   node->description = description != NULL ? Util_SafeStrdup(description) : NULL;
   Hostinfo_GetTimeOfDay(&node->createTime);
   node->type = type;
   // The next take reads this to find its parent, which chains successive snapshots one below the
   // other.
   info->currentSnapshot = node;
   ASSERT(SnapshotTree_Find(info->tree, node->uid) == node);
   *out = node;
   return SnapshotErr(SSTERR_SUCCESS);
}

/* Renames a state file's memory file along with it, when it has one. */
static Bool
MoveMemoryFile(const char *fromState, const char *toState)
{
   char *from = SnapshotUtil_GetMemoryFileName(fromState);
   char *to = SnapshotUtil_GetMemoryFileName(toState);
   // A missing memory file counts as success; only a rename that was tried and failed gives FALSE.
   Bool ok = !File_Exists(from) || File_Rename(from, to);
   free(from);
   free(to);
   return ok;
}

// A NULL info->vmState means there is no suspended state, so the configuration is written to the
// node's path; otherwise the suspended state file is renamed to it. *movedFrom gets the old path
// only when that move succeeded, and the caller then owns the string.
SnapshotError
SnapshotCreate(SnapshotConfigInfo *info, SnapshotTreeNode *node, char **movedFrom)
{
   ASSERT(info != NULL && node != NULL && node->fileName != NULL);
   if (movedFrom != NULL) {
      *movedFrom = NULL;
   }
   SnapshotError err = SnapshotErr(SSTERR_SUCCESS);
   char *path = SnapshotUtil_MakePath(info->workingDir, info->vmPath, node->fileName);
   if (path == NULL) {
      err = SnapshotErr(SSTERR_NAMETOOLONG);
   } else if (info->vmState == NULL) {
      // Noted before writing, so that a failed write deletes only a file that this call brought
      // into being.
      Bool existed = File_Exists(path);
      SnapshotConfigData *data = NULL;
      err = SnapshotConfigDataGet(info, &data);
      if (Snapshot_IsSuccess(err)) {
         err = SnapshotConfigDataIO(NULL, path, data, SNAPSHOT_IO_WRITE);
         if (!Snapshot_IsSuccess(err) && !existed) {
            File_UnlinkIfExists(path);
         }
      }
      SnapshotConfigDataFree(data);
      node->type = SNAPSHOT_POWEREDOFF;
   } else if (info->vmStateReadOnly) {
      err = SnapshotErr(SSTERR_NOCHANGE);   /* still on a snapshot's own state file */
   } else if (!File_Rename(info->vmState, path)) {
      err = SnapshotErr(SSTERR_NOTFOUND);
   } else if (!MoveMemoryFile(info->vmState, path)) {
      // The memory file's name is derived from the state file's, so the two must move together.
      // info->vmState still holds the old path here, which lets the first rename be reversed.
      File_Rename(path, info->vmState);
      err = SnapshotErr(SSTERR_NOPERM);
   } else {
      if (movedFrom != NULL) {
         *movedFrom = info->vmState;
      } else {
         free(info->vmState);
      }
      // The string now belongs to info; clearing path keeps the common free below from releasing
      // it.
      info->vmState = path;
      path = NULL;
      // From now on the file belongs to the snapshot. While the flag is set, a further
      // SnapshotCreate stops with SSTERR_NOCHANGE instead of moving this snapshot's file to the
      // next one.
      info->vmStateReadOnly = TRUE;
      node->type = SNAPSHOT_SUSPENDED;
   }
   free(path);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotCreate failed %d\n", err.type);
   }
   return err;
}

// A NULL movedFrom means that no suspended state was moved, so there is at most a written
// configuration to delete. Otherwise the function takes over movedFrom, which becomes
// info->vmState again; the caller must not free it.
void
SnapshotUndoCreate(SnapshotConfigInfo *info, SnapshotTreeNode *node, char *movedFrom)
{
   ASSERT(info != NULL && node != NULL);
   if (movedFrom == NULL) {
      char *path = SnapshotUtil_MakePath(info->workingDir, info->vmPath, node->fileName);
      if (path != NULL && node->type == SNAPSHOT_POWEREDOFF) {
         File_UnlinkIfExists(path);
      }
      free(path);
      return;
   }
   // Same order as in SnapshotCreate: the memory file is tried only after the state file is back
   // under its old name.
   if (!File_Rename(info->vmState, movedFrom) || !MoveMemoryFile(info->vmState, movedFrom)) {
      Log("SNAPSHOT: Could not move %s back to %s.\n", info->vmState, movedFrom);
   }
   free(info->vmState);
   info->vmState = movedFrom;
   info->vmStateReadOnly = FALSE;
}

// Results of DiskLib_Unlink are not looked at, so one disk that cannot be removed does not keep
// the others. The list itself stays with the caller.
void
SnapshotUnlinkDisks(SnapshotStringList *disks)
{
   for (SnapshotStringList *l = disks; l != NULL; l = l->next) {
      Log("SNAPSHOT:SnapshotBranch: Unlinking '%s'.\n", l->string);
      DiskLib_Unlink(l->string, NULL);
   }
}

// A dictionary that is still dirty after a failed SnapshotConfig_Write is taken to mean that the
// configuration on disk does not name the new children, so the callers may delete them. On FALSE
// they keep the children.
Bool
SnapshotConfigNotWritten(const SnapshotConfigInfo *info)
{
   return info->cfgDict.dict != NULL && info->cfgDict.dirty;
}

/* A base name's trailing "-" and six digits, the mark of a child disk. */
static void
StripChildSuffix(char *base)
{
   size_t len = strlen(base);
   // "disk-000003" has 11 characters and its '-' at index 4, so it becomes "disk"; "disk-03" is
   // left alone.
   if (len < 7 || base[len - 7] != '-') {
      return;
   }
   for (size_t i = len - 6; i < len; i++) {
      // The cast matters for bytes above 127: where char is signed they would be negative, and
      // isdigit is undefined for such values.
      if (!isdigit((unsigned char)base[i])) {
         return;
      }
   }
   base[len - 7] = '\0';
}

/* Removes a trailing "-cl" and digits; returns their number, 0 when there is none. */
static long
StripCloneSuffix(char *base)
{
   char *mark = NULL;
   // Keeps the last match, so "a-cl2-cl7" loses just "-cl7" and gives 7.
   for (char *p = strstr(base, "-cl"); p != NULL; p = strstr(p + 1, "-cl")) {
      mark = p;
   }
   // Everything after the mark must be digits, which leaves a name such as "vm-clean" whole. At
   // most nine digits are accepted, so the value fits a 32-bit long and the caller can add one
   // without overflow.
   if (mark == NULL || mark[3] == '\0' || strspn(mark + 3, "0123456789") != strlen(mark + 3) ||
       strlen(mark + 3) > 9) {
      return 0;
   }
   long n = strtol(mark + 3, NULL, 10);
   *mark = '\0';
   return n;
}

// Looks for a free name but creates nothing, so the name is not reserved. The disk must be open,
// since its parent link decides how the old name is read. On success the caller frees *path.
SnapshotError
SnapshotNewDiskName(SnapshotConfigInfo *info, const SnapshotDiskEntry *entry, DiskHandle disk,
                    Bool clone, char **path)
{
   ASSERT(info != NULL && entry != NULL && entry->fileName != NULL && path != NULL);
   *path = NULL;
   DiskLibInfo *dinfo = NULL;
   DiskLibError derr = DiskLib_GetInfo(disk, &dinfo);
   if (!DiskLib_IsSuccess(derr)) {
      return SnapshotMakeError(SSTERR_DISKLIB, derr);
   }
   // Six digits at the end mark a child only when the disk has a parent. A base disk called
   // "data-123456" keeps them, and its first child is "data-123456-000001.rydk".
   Bool hasParent = dinfo->parentCID != DISKLIB_CID_NOPARENT;
   DiskLib_FreeInfo(dinfo);

   char *base = NULL;
   File_GetPathName(entry->fileName, NULL, &base);
   SnapshotUtil_StripDiskExtension(base);
   if (hasParent) {
      StripChildSuffix(base);
   }
   char *name = NULL;
   if (clone) {
      // Counts on from the number in the source name: "vm-cl2" gives base "vm" and starts at
      // "vm-cl3.rydk", while plain "vm" starts at "vm-cl1.rydk".
      for (long n = StripCloneSuffix(base) + 1; n <= INT32_MAX && name == NULL; n++) {
         name = Str_Asprintf(NULL, "%s-cl%ld.%s", base, n, "rydk");
         if (SnapshotUtil_FindFile(info, name, NULL)) {
            free(name);
            name = NULL;
         }
      }
   } else {
      // Starts at 1 each time and so takes the lowest free number: with 000001 and 000003 present,
      // the child becomes 000002.
      for (int i = 1; i <= DISK_NAME_MAX && name == NULL; i++) {
         name = Str_Asprintf(NULL, "%s-%06d.%s", base, i, "rydk");
         if (SnapshotUtil_FindFile(info, name, NULL)) {
            free(name);
            name = NULL;
         }
      }
   }
   free(base);
   if (name == NULL) {
      Log("SNAPSHOT: No free disk name for %s.\n", entry->fileName);
      return SnapshotErr(SSTERR_EXISTS);
   }
   *path = SnapshotUtil_MakePath(info->workingDir, info->vmPath, name);
   free(name);
   return SnapshotErr(*path != NULL ? SSTERR_SUCCESS : SSTERR_NAMETOOLONG);
}

// On success entry->fileName is replaced by the path of the child; on failure the entry is left as
// it was.
SnapshotError
SnapshotBranchDisk(SnapshotConfigInfo *info, SnapshotDiskEntry *entry, Bool linked)
{
   ASSERT(info != NULL && entry != NULL);
   DiskHandle disk = NULL;
   DiskLibError derr =
      DiskLib_Open(entry->fileName, DISKLIB_OPEN_NOIO | DISKLIB_OPEN_RDONLY, NULL, &disk);
   if (!DiskLib_IsSuccess(derr)) {
      Log("SNAPSHOT: Failed to open disk '%s' : %s (%d).\n", entry->fileName,
          DiskLib_Err2StringEnglish(derr), (int)derr);
      return SnapshotMakeError(SSTERR_DISKLIB, derr);
   }
   SnapshotError err = SnapshotErr(SSTERR_SUCCESS);
   // Only a name collision leads to another round. If every attempt collides, err still holds the
   // last disk library error and is returned.
   for (int attempt = 1; attempt <= BRANCH_ATTEMPTS; attempt++) {
      char *path = NULL;
      err = SnapshotNewDiskName(info, entry, disk, linked, &path);
      if (!Snapshot_IsSuccess(err)) {
         break;
      }
      DiskLibCreateParam cp;
      memset(&cp, 0, sizeof cp);
      derr = DiskLib_CreateCreateParam(disk, path, &cp);
      if (!DiskLib_IsSuccess(derr)) {
         Log("SNAPSHOT: Failed to get createParam for '%s' : %s (%d).", path,
             DiskLib_Err2StringEnglish(derr), (int)derr);
         free(path);
         err = SnapshotMakeError(SSTERR_DISKLIB, derr);
         break;
      }
      // Crypto parameters are made only when the parent has a cipher; otherwise the field stays as
      // memset left it. They are released right after the creation, whatever its result.
      if (DiskLib_GetCipher(disk) != NULL) {
         cp.cryptoType = DiskLibCryptoCreateParam_Create(FALSE);
      }
      derr = DiskLib_CreateChild(disk, &cp);
      DiskLibCryptoCreateParam_Destroy(cp.cryptoType);
      if (DiskLib_IsSuccess(derr)) {
         // The entry takes ownership of path. After a take the snapshot's node still names, say,
         // "vm.rydk", while the current state runs on "vm-000001.rydk".
         free(entry->fileName);
         entry->fileName = path;
         err = SnapshotErr(SSTERR_SUCCESS);
         break;
      }
      free(path);
      Log("SNAPSHOT:SnapshotBranchDisk failed %s.\n", DiskLib_Err2StringEnglish(derr));
      err = SnapshotMakeError(SSTERR_DISKLIB, derr);
      /* A file made between the name search and the creation: pick another name. */
      if (DiskLib_ErrorType(derr) != DISKLIBERR_FILEEXISTS) {
         break;
      }
   }
   // Success and failure both leave the loop rather than the function, so the handle is closed
   // once for either.
   DiskLib_Close(disk);
   return err;
}

// Gives each persistent disk of the current state a child, or none at all: a failure removes those
// already made. On success the caller owns *created and needs it to undo the children if a later
// step fails; on failure it is NULL.
SnapshotError
SnapshotBranch(SnapshotConfigInfo *info, Bool linked, SnapshotStringList **created)
{
   ASSERT(info != NULL);
   SnapshotStringList *made = NULL;
   SnapshotError err = SnapshotErr(SSTERR_SUCCESS);
   SnapshotTreeNode *cur = info->currentState;
   for (int i = 0; i < cur->numDisks && Snapshot_IsSuccess(err); i++) {
      SnapshotDiskEntry *e = &cur->disks[i];
      if (e->mode == SNAPSHOT_DISK_PERSISTENT) {
         err = SnapshotBranchDisk(info, e, linked);
         if (Snapshot_IsSuccess(err)) {
            // Added at the head, so an undo unlinks the newest child first.
            SnapshotStringList_Add(&made, e->fileName);
            if (linked) {
               char *base = NULL;
               File_GetPathName(e->fileName, NULL, &base);
               SnapshotStringListAppend(&info->sentinels, base);
               free(base);
            }
         }
      } else if ((e->mode == SNAPSHOT_DISK_INDEPENDENT_PERSISTENT ||
                  e->mode == SNAPSHOT_DISK_INDEPENDENT_NONPERSISTENT) && linked) {
         // Earlier disks may already have children by now; setting err ends the loop and the block
         // below removes them. Without linked, independent disks are simply passed over and get no
         // child.
         Log("SNAPSHOT:SnapshotBranch: No linked clone of VMs with independent disks\n");
         err = SnapshotErr(SSTERR_INVAL);
      }
   }
   if (!Snapshot_IsSuccess(err)) {
      // The entries of currentState still name the removed children afterwards, so info must not
      // be written after this failure.
      SnapshotUnlinkDisks(made);
      SnapshotStringList_Free(made);
      made = NULL;
      Log("SNAPSHOT:SnapshotBranch failed: %s (%d).\n", Snapshot_Err2StringEnglish(err),
          err.type);
   }
   if (created != NULL) {
      *created = made;
   } else {
      SnapshotStringList_Free(made);
   }
   return err;
}

/*
 * Branches, then writes; on failure undoes what no written file names (the
 * state file only when ownState: the VM process deletes its own).
 */
static SnapshotError
FinishTake(SnapshotConfigInfo *info, SnapshotTreeNode *node, Bool ownState, char *movedFrom,
           uint32_t *uid)
{
   SnapshotStringList *children = NULL;
   SnapshotError err = SnapshotBranch(info, FALSE, &children);
   // Kept apart from err because a write can fail after the configuration file is out; err then
   // reports the failure while the files stay.
   Bool undo = !Snapshot_IsSuccess(err);
   if (!undo) {
      err = SnapshotConfig_Write(info);
      undo = !Snapshot_IsSuccess(err) && SnapshotConfigNotWritten(info);
      // A failed SnapshotBranch has already removed its own children, so this is needed for a
      // failed write only.
      if (undo) {
         SnapshotUnlinkDisks(children);
      }
   }
   // Either branch settles who owns movedFrom: SnapshotUndoCreate stores it in info, the other
   // releases it.
   if (undo && ownState) {
      SnapshotUndoCreate(info, node, movedFrom);
   } else {
      free(movedFrom);
   }
   SnapshotStringList_Free(children);
   if (Snapshot_IsSuccess(err) && uid != NULL) {
      *uid = node->uid;
   }
   return err;
}

SnapshotError
Snapshot_Take(const char *cfgPath, const char *displayName, const char *description,
              uint32_t *uid)
{
   SnapshotLock lock;
   if (cfgPath == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   SnapshotTreeNode *node = NULL;
   // The type is provisional; SnapshotCreate sets it to suspended when it moves a state file.
   err = SnapshotNodeCreate(info, displayName, description, SNAPSHOT_POWEREDOFF, &node);
   char *movedFrom = NULL;
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotCreate(info, node, &movedFrom);
   }
   // When SnapshotCreate failed, movedFrom is still NULL and nothing is left to free.
   if (Snapshot_IsSuccess(err)) {
      err = FinishTake(info, node, TRUE, movedFrom, uid);
   }
   SnapshotConfig_Free(info);
   return err;
}

// First half of a take by the VM process: picks the uid and the state file's path but writes
// nothing. The caller frees *stateFilePath and passes the handle to Snapshot_EndTake; info stays
// in use between the calls.
SnapshotError
Snapshot_BeginTake(const char *cfgPath, const char *displayName, const char *description,
                   SnapshotType type, char **stateFilePath, SnapshotTakeHandle **handle)
{
   SnapshotLock lock;
   if (cfgPath == NULL || stateFilePath == NULL || handle == NULL ||
       !SnapshotIsVMProcessMode()) {
      return SnapshotErr(SSTERR_INVAL);
   }
   *stateFilePath = NULL;
   *handle = NULL;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   SnapshotTreeNode *node = NULL;
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotNodeCreate(info, displayName, description, type, &node);
   }
   char *path = NULL;
   if (Snapshot_IsSuccess(err)) {
      path = SnapshotUtil_MakePath(info->workingDir, info->vmPath, node->fileName);
      if (path == NULL) {
         err = SnapshotErr(SSTERR_NAMETOOLONG);
      }
   }
   // Dropping info also drops the new node, so a failed start leaves no trace in the
   // configuration.
   if (!Snapshot_IsSuccess(err)) {
      SnapshotConfig_Free(info);
      return err;
   }
   SnapshotTakeHandle *h = (SnapshotTakeHandle *)Util_SafeCalloc(1, sizeof *h);
   h->info = info;
   h->node = node;
   *stateFilePath = path;
   *handle = h;
   return err;
}

// With commit, branches the disks and writes the configuration. Without it, info is discarded
// unwritten, no disk is touched and uid is not set. After success the handle is freed and must not
// be used again.
SnapshotError
Snapshot_EndTake(SnapshotTakeHandle *handle, Bool commit, uint32_t *uid)
{
   SnapshotLock lock;
   if (handle == NULL || handle->info == NULL || !SnapshotIsVMProcessMode()) {
      return SnapshotErr(SSTERR_INVAL);
   }
   if (commit) {
      SnapshotError err = FinishTake(handle->info, handle->node, FALSE, NULL, uid);
      if (!Snapshot_IsSuccess(err)) {
         return err;   /* still valid: the caller ends it again without commit */
      }
   }
   SnapshotConfig_Free(handle->info);
   free(handle);
   return SnapshotErr(SSTERR_SUCCESS);
}

// Moves the VM onto new child disks without recording a snapshot. As in FinishTake, children are
// removed after a failed write only if the configuration was not written.
SnapshotError
Snapshot_BranchDisks(const char *cfgPath)
{
   SnapshotLock lock;
   if (cfgPath == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   if (Snapshot_IsSuccess(err)) {
      SnapshotStringList *children = NULL;
      err = SnapshotBranch(info, FALSE, &children);
      if (Snapshot_IsSuccess(err)) {
         err = SnapshotConfig_Write(info);
         if (!Snapshot_IsSuccess(err) && SnapshotConfigNotWritten(info)) {
            SnapshotUnlinkDisks(children);
         }
      }
      SnapshotStringList_Free(children);
   }
   SnapshotConfig_Free(info);
   return err;
}

// Records a new suspended state path, or clears it when stateFilePath is NULL, without touching
// the file itself. readOnly decides whether a later SnapshotCreate may move that file.
SnapshotError
Snapshot_SetVMState(const char *cfgPath, const char *stateFilePath, Bool readOnly)
{
   SnapshotLock lock;
   if (cfgPath == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   if (Snapshot_IsSuccess(err)) {
      free(info->vmState);
      info->vmState = stateFilePath != NULL ? Util_SafeStrdup(stateFilePath) : NULL;
      info->vmStateReadOnly = readOnly;
      err = SnapshotConfig_Write(info);
   }
   SnapshotConfig_Free(info);
   return err;
}

// Both outputs are set only on success. *stateFilePath is then a copy for the caller to free, or
// NULL when the VM has no suspended state.
SnapshotError
Snapshot_GetVMState(const char *cfgPath, char **stateFilePath, Bool *readOnly)
{
   SnapshotLock lock;
   if (cfgPath == NULL || stateFilePath == NULL || readOnly == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfigInfoReadForQuery(cfgPath, &info);
   if (Snapshot_IsSuccess(err)) {
      *stateFilePath = info->vmState != NULL ? Util_SafeStrdup(info->vmState) : NULL;
      *readOnly = info->vmStateReadOnly;
   }
   SnapshotConfig_Free(info);
   return err;
}

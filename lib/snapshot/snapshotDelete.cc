/*
 * Deleting snapshots: the node leaves the tree and its state file goes; its
 * disks go only when no snapshot, current state or child disk still needs
 * them, together with the unowned single-child links above them.  Links
 * left without an owner are merged away later by consolidation.  Also the
 * snapshots' display names and descriptions, and the MRU list.
 */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "file/file.h"
#include "file/fileLock.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotOps.h"
#include "user/log.h"

SnapshotError
SnapshotDeleteStateFiles(const char *statePath)
{
   char *mem = SnapshotUtil_GetMemoryFileName(statePath);
   SnapshotError err = SnapshotErr(SSTERR_SUCCESS);
   int locked = FileLock_Lock(mem, FALSE);
   if (locked == 0) {
      err = SnapshotErr(SSTERR_LOCKED);
   } else if (locked < 0) {
      err = SnapshotErr(SSTERR_NOPERM);
   } else {
      if (File_Unlink(statePath) != 0) {
         err = SnapshotErr(SSTERR_NOPERM);
      } else if (File_UnlinkIfExists(mem) != 0) {
         Log("SNAPSHOT:Failed to delete mainMem file %s\n", mem);
      }
      FileLock_Unlock(mem, FALSE);
   }
   free(mem);
   return err;
}

SnapshotError
SnapshotDelete(SnapshotTreeNode *node, SnapshotConfigInfo *info, Bool vmPoweredOn)
{
   ASSERT(node != NULL && info != NULL && node != info->tree);
   if (node->clones != NULL) {
      Warning("Deleting a snapshot with these depending clones:\n");
      for (SnapshotStringList *c = node->clones; c != NULL; c = c->next) {
         Warning("%s\n", c->string != NULL ? c->string : "");
      }
   }
   char *statePath = NULL;
   if (node->fileName != NULL && SnapshotUtil_FindFile(info, node->fileName, &statePath)) {
      if (!vmPoweredOn && info->vmState != NULL && File_IsSameFile(info->vmState, statePath)) {
         info->vmStateReadOnly = FALSE;   /* the VM's saved state now, its own alone */
      } else {
         SnapshotError err = SnapshotDeleteStateFiles(statePath);
         if (!Snapshot_IsSuccess(err)) {
            Log("SNAPSHOT:SnapshotDelete failed %d\n", err.type);
            free(statePath);
            return err;
         }
      }
   }
   free(statePath);
   if (node->firstChild == NULL && node != info->currentSnapshot) {
      SnapshotDeleteDisks(info, node, NULL);
   }
   if (node == info->currentSnapshot) {
      info->currentSnapshot = node->parent;
   }
   SnapshotTree_Remove(node);
   return SnapshotConfig_Write(info);
}

static SnapshotError
ClearLinksCB(SnapshotTreeNode *node, void *)
{
   for (int i = 0; i < node->numDisks; i++) {
      node->disks[i].diskLink = NULL;
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

/* Disk entries must not point into a freed disk tree. */
static void
ClearDiskLinks(SnapshotConfigInfo *info, SnapshotTreeNode *successor)
{
   ClearLinksCB(info->currentState, NULL);
   SnapshotTree_Walk(info->tree, ClearLinksCB, NULL);
   if (successor != NULL) {
      ClearLinksCB(successor, NULL);
   }
}

static Bool
StopsWalkUp(const SnapshotDiskTreeNode *n)
{
   return n->fileName == NULL || n->owner != NULL || n->parent == NULL ||
          (n->firstChild != NULL && n->firstChild->nextSibling != NULL);
}

void
SnapshotDeleteDisks(SnapshotConfigInfo *info, SnapshotTreeNode *owner,
                    SnapshotTreeNode *successor)
{
   ASSERT(info != NULL && owner != NULL);
   if (info->vmProcessMode) {
      /* A parent of the running VM's disks would look like a leaf here. */
      Log("SNAPSHOT: Keeping the disks of %s: the current disks are not known.\n",
          owner->fileName != NULL ? owner->fileName : "(null)");
      return;
   }
   /*
    * The successor's files are its own and their parents have a child: a
    * snapshot that names no disks (taken in VM-process mode) no longer
    * leaves the disks a revert branched from looking unowned.
    */
   SnapshotDiskTreeOptions opts = SnapshotDiskTree_DefaultOptions();
   opts.firstOwner = successor;
   SnapshotDiskTreeNode *root = NULL;
   if (!Snapshot_IsSuccess(SnapshotDiskTree_Build(info, &opts, &root))) {
      ClearDiskLinks(info, successor);
      return;   /* nothing is deleted when the disks cannot all be seen */
   }
   for (int i = 0; i < owner->numDisks; i++) {
      SnapshotDiskEntry *e = &owner->disks[i];
      SnapshotDiskTreeNode *dn = e->diskLink;
      if (dn == NULL || dn->firstChild != NULL) {
         continue;   /* independent (not in the tree) or still a parent */
      }
      ASSERT(dn->parent != NULL && dn->owner == owner && dn->fileName != NULL);
      if (successor != NULL && dn->parent->fileName == NULL) {
         /* No snapshot made this disk: it joined the VM on its own. */
         Log("Keeping %s\n", dn->fileName);
         continue;
      }
      e->diskLink = NULL;
      Log("Deleting %s\n", dn->fileName);
      DiskLib_Unlink(dn->fileName, NULL);
      for (SnapshotDiskTreeNode *up = dn->parent; !StopsWalkUp(up); up = up->parent) {
         Log("Deleting %s\n", up->fileName);
         DiskLib_Unlink(up->fileName, NULL);
      }
   }
   SnapshotDiskTree_Free(root);
   ClearDiskLinks(info, successor);
}

/* The uids of every node below node, in tree walk order. */
static SnapshotError
CollectCB(SnapshotTreeNode *n, void *data)
{
   ((std::vector<uint32_t> *)data)->push_back(n->uid);
   return SnapshotErr(SSTERR_SUCCESS);
}

SnapshotError
Snapshot_Delete(const char *cfgPath, const uint32_t *uids, int count, Bool withDescendants,
                Bool vmPoweredOn)
{
   SnapshotLock lock;
   if (cfgPath == NULL || uids == NULL || count <= 0) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   if (Snapshot_IsSuccess(err) && info->templateVM) {
      err = SnapshotErr(SSTERR_TEMPLATE);
   }
   for (int i = 0; i < count && Snapshot_IsSuccess(err); i++) {
      if (uids[i] == 0) {
         err = SnapshotErr(SSTERR_INVAL);
      } else if (SnapshotTree_Find(info->tree, uids[i]) == NULL) {
         err = SnapshotErr(SSTERR_NOTFOUND);
      }
   }
   for (int i = 0; i < count && Snapshot_IsSuccess(err); i++) {
      SnapshotTreeNode *node = SnapshotTree_Find(info->tree, uids[i]);
      if (node == NULL) {
         continue;   /* went as a descendant of an earlier uid */
      }
      std::vector<uint32_t> below;
      if (withDescendants && node->firstChild != NULL) {
         SnapshotTree_Walk(node->firstChild, CollectCB, &below);
      }
      below.push_back(node->uid);
      for (size_t j = 0; j < below.size() && Snapshot_IsSuccess(err); j++) {
         err = SnapshotDelete(SnapshotTree_Find(info->tree, below[j]), info, vmPoweredOn);
      }
   }
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:Delete failed %d\n", err.type);
   }
   return err;
}

SnapshotError
SnapshotSetInfo(SnapshotConfigInfo *info, uint32_t uid, const char *displayName,
                const char *description)
{
   SnapshotTreeNode *node = uid != 0 ? SnapshotTree_Find(info->tree, uid) : NULL;
   if (node == NULL) {
      return SnapshotErr(SSTERR_NOTFOUND);
   }
   free(node->displayName);
   free(node->description);
   node->displayName = displayName != NULL ? Util_SafeStrdup(displayName) : NULL;
   node->description = description != NULL ? Util_SafeStrdup(description) : NULL;
   return SnapshotErr(SSTERR_SUCCESS);
}

SnapshotError
Snapshot_SetInfo(const char *cfgPath, uint32_t uid, const char *displayName,
                 const char *description)
{
   SnapshotLock lock;
   if (cfgPath == NULL || uid == 0) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotSetInfo(info, uid, displayName, description);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfig_Write(info);
   }
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SetInfo failed %d\n", err.type);
   }
   return err;
}

void
SnapshotValidateMRU(SnapshotConfigInfo *info, int count, uint32_t *uids)
{
   int kept = 0;
   for (int i = 0; i < count; i++) {
      if (SnapshotTree_Find(info->tree, uids[i]) != NULL) {   /* 0 finds the root */
         uids[kept++] = uids[i];
      }
   }
   for (int i = kept; i < count; i++) {
      uids[i] = 0;
   }
}

SnapshotError
Snapshot_SetMRU(const char *cfgPath, int count, uint32_t *uids)
{
   SnapshotLock lock;
   /* A longer list would make a descriptor the reader refuses. */
   if (cfgPath == NULL || count < 0 || count > SNAPSHOT_MAX_MRU || (count > 0 && uids == NULL)) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   if (Snapshot_IsSuccess(err)) {
      free(info->mru);
      info->mru = NULL;
      info->mruCount = count;
      if (count > 0) {
         SnapshotValidateMRU(info, count, uids);
         info->mru = (uint32_t *)Util_SafeMalloc(count * sizeof *info->mru);
         memcpy(info->mru, uids, count * sizeof *info->mru);
      }
      err = SnapshotConfig_Write(info);
   }
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SetMRU failed %d\n", err.type);
   }
   return err;
}

/*
 * Read-only views of a VM's snapshots: the tree as a flat array with index
 * links, the disks of one snapshot or of the current state, whether a disk
 * file is in use, and the first file of the VM that cannot be found, with
 * the repair that records where it lives now.
 *
 * Nothing here changes the VM's files except Snapshot_SupplyMissingFile.
 */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotOps.h"
#include "user/log.h"

// Answers questions about a VM's snapshots by reading its record into a SnapshotConfigInfo,
// building a result the caller owns and freeing the record again. Snapshot_GetTree counts the
// snapshots, allocates one block for them and fills it by a stack walk, moving some lists out of
// the record instead of copying them. The disk queries read one node's disks or run a callback
// over the tree. Snapshot_FindMissingFile and Snapshot_SupplyMissingFile are a pair: the second
// takes the first's answer with a new path and writes the record back. Functions that read the
// record hold a SnapshotLock throughout.
static Bool
HasIndependentDisks(const SnapshotTreeNode *node)
{
   for (int i = 0; i < node->numDisks; i++) {
      if (node->disks[i].mode != SNAPSHOT_DISK_PERSISTENT) {
         return TRUE;
      }
   }
   return FALSE;
}

// Counts by the same test that SnapshotTreeInfoFill uses to hand out entries, a non-null fileName.
// The two must agree, because this count sizes the array the fill writes into.
static SnapshotError
CountCB(SnapshotTreeNode *node, void *data)
{
   if (node->fileName != NULL) {
      (*(int *)data)++;
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

static int
SnapshotCountSnapshots(SnapshotTreeNode *tree)
{
   int n = 0;
   SnapshotTree_Walk(tree, CountCB, &n);
   return n;
}

/*
 * Fills the entries in pre-order.  Each pending node carries the index of
 * its parent's entry and of its previous sibling's (-1 for none); the stack
 * keeps deep chains off the call stack.
 */
static int
SnapshotTreeInfoFill(SnapshotConfigInfo *info, SnapshotTreeInfo *out)
{
   struct Pending {
      SnapshotTreeNode *node;
      int parent;
      int prevSibling;
   };
   // For a nameless root with children A and D, where A has children B and C, the nodes are popped
   // as root, A, B, C, D. A, B, C and D get the indexes 0, 1, 2 and 3; A ends with firstChild 1
   // and nextSibling 3, and B with nextSibling 2.
   std::vector<Pending> stack = { { info->tree, -1, -1 } };
   int next = 0;
   while (!stack.empty()) {
      Pending p = stack.back();
      stack.pop_back();
      SnapshotTreeNode *n = p.node;
      int index = -1;
      // A node without a file name gets no entry and keeps index -1, so its children are recorded
      // with parent -1, as top-level snapshots.
      if (n->fileName != NULL) {
         index = next++;
         ASSERT(index < out->numSnapshots);
         SnapshotTreeEntry *e = &out->entries[index];
         e->uid = n->uid;
         e->fileName = Util_SafeStrdup(n->fileName);
         e->displayName = n->displayName != NULL ? Util_SafeStrdup(n->displayName) : NULL;
         e->description = n->description != NULL ? Util_SafeStrdup(n->description) : NULL;
         // The list is moved, not copied. Clearing the node's pointer keeps SnapshotConfig_Free
         // from releasing what the entry now owns; Snapshot_FreeTree releases it instead.
         e->clones = n->clones;
         n->clones = NULL;
         e->type = n->type;
         e->createTime = n->createTime;
         e->hasIndependentDisks = HasIndependentDisks(n);
         e->parent = p.parent;
         // Both links start at -1 and are set when the child or sibling is popped. Those come
         // later in pre-order, so the entry they write to is already filled.
         e->nextSibling = -1;
         e->firstChild = -1;
         if (n == info->currentSnapshot) {
            out->current = index;
         }
         // Only the first child to be popped sets this link. Later children find it set and are
         // reached through nextSibling.
         if (p.parent >= 0 && out->entries[p.parent].firstChild == -1) {
            out->entries[p.parent].firstChild = index;
         }
         if (p.prevSibling >= 0) {
            out->entries[p.prevSibling].nextSibling = index;
         }
      }
      /* The sibling goes below the children, so the whole subtree comes first. */
      if (n->nextSibling != NULL) {
         stack.push_back({ n->nextSibling, p.parent, index });
      }
      if (n->firstChild != NULL) {
         stack.push_back({ n->firstChild, index, -1 });
      }
   }
   return next;
}

static SnapshotTreeInfo *
SnapshotTreeInfoBuild(SnapshotConfigInfo *info)
{
   int count = SnapshotCountSnapshots(info->tree);
   // The header and its entries share one zeroed block, with the array starting right behind the
   // header. With a count of 0 the block is just the header.
   SnapshotTreeInfo *out = (SnapshotTreeInfo *)Util_SafeCalloc(
      1, sizeof *out + (size_t)count * sizeof(SnapshotTreeEntry));
   out->entries = (SnapshotTreeEntry *)(out + 1);
   out->current = -1;
   out->numSnapshots = count;
   // Ownership of cloneOf passes to the result, so the record's pointer is cleared before the
   // record is freed.
   out->cloneOf = info->cloneOf;
   info->cloneOf = NULL;
   out->isSuspended = info->vmState != NULL;
   out->hasIndependentDisks = HasIndependentDisks(info->currentState);

   // The validation works on the record's own list, so it has to run before the list and its count
   // are moved out below.
   SnapshotValidateMRU(info, info->mruCount, info->mru);
   out->mruCount = info->mruCount;
   out->mru = info->mru;
   info->mruCount = 0;
   info->mru = NULL;

   int filled = SnapshotTreeInfoFill(info, out);
   ASSERT(filled == count);
   return out;
}

// On failure *out is NULL; on success the caller releases it with Snapshot_FreeTree. The record is
// freed either way, which is why SnapshotTreeInfoBuild must clear each pointer it takes over.
SnapshotError
Snapshot_GetTree(const char *cfgPath, SnapshotTreeInfo **out)
{
   SnapshotLock lock;
   if (cfgPath == NULL || out == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   *out = NULL;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfigInfoReadForQuery(cfgPath, &info);
   if (Snapshot_IsSuccess(err)) {
      *out = SnapshotTreeInfoBuild(info);
   } else {
      Log("SNAPSHOT:GetTree failed %d\n", err.type);
   }
   SnapshotConfig_Free(info);
   return err;
}

// The entries array is not freed by itself, because it lies inside the block that info points to.
// Everything the entries point to has to go first, while the array is still readable.
void
Snapshot_FreeTree(SnapshotTreeInfo *info)
{
   if (info == NULL) {
      return;
   }
   for (int i = 0; i < info->numSnapshots; i++) {
      SnapshotTreeEntry *e = &info->entries[i];
      free(e->fileName);
      free(e->displayName);
      free(e->description);
      SnapshotStringList_Free(e->clones);
   }
   SnapshotStringList_Free(info->cloneOf);
   free(info->mru);
   free(info);
}

// Gives two parallel lists, where the nth node name belongs to the nth file name. Both are added
// to as they stand and are freed and cleared on failure, so they must come in as NULL or as valid
// lists the caller can afford to lose.
SnapshotError
Snapshot_GetDisks(const char *cfgPath, uint32_t uid, SnapshotStringList **nodes,
                  SnapshotStringList **files)
{
   SnapshotLock lock;
   ASSERT(cfgPath != NULL && nodes != NULL && files != NULL);
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_NONE, &info);
   if (Snapshot_IsSuccess(err)) {
      /* uid 0 is the root, which is no snapshot. */
      SnapshotTreeNode *snap = uid != 0 ? SnapshotTree_Find(info->tree, uid) : NULL;
      if (snap == NULL) {
         err = SnapshotErr(SSTERR_INVAL);
      } else {
         for (int i = 0; i < snap->numDisks; i++) {
            const SnapshotDiskEntry *e = &snap->disks[i];
            // An absent name is added as an empty string and not skipped; otherwise the two lists
            // would fall out of step.
            SnapshotStringList_Add(nodes, e->node != NULL ? e->node : "");
            SnapshotStringList_Add(files, e->fileName != NULL ? e->fileName : "");
         }
      }
   }
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      SnapshotStringList_Free(*nodes);
      SnapshotStringList_Free(*files);
      *nodes = NULL;
      *files = NULL;
   }
   return err;
}

SnapshotError
Snapshot_GetCurrentDiskFiles(const char *cfgPath, char ***files, int *count)
{
   SnapshotLock lock;
   ASSERT(cfgPath != NULL && files != NULL && count != NULL);
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_NONE, &info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   const SnapshotTreeNode *cur = info->currentState;
   // At least one element is allocated, so a state without disks still yields an array the caller
   // can free, with a count of 0.
   char **out = (char **)Util_SafeCalloc(cur->numDisks > 0 ? cur->numDisks : 1, sizeof *out);
   for (int i = 0; i < cur->numDisks; i++) {
      out[i] = Util_SafeStrdup(cur->disks[i].fileName != NULL ? cur->disks[i].fileName : "");
   }
   *files = out;
   *count = cur->numDisks;
   SnapshotConfig_Free(info);
   return err;
}

// Carries the question into the tree walk and the running answer out of it. The pointers are
// borrowed, and found points into the record, so it must not be used after SnapshotConfig_Free.
typedef struct DiskUser {
   const char *diskPath;
   SnapshotTreeNode *currentState;
   int visited;
   SnapshotTreeNode *found;
   Bool byCurrentState;
} DiskUser;

/*
 * An independent disk is named by every snapshot taken while it was
 * attached; when the current state is one of its users it is the one
 * reported, since that is the use that blocks changing the file.
 */
static SnapshotError
SnapshotFindDiskUserCB(SnapshotTreeNode *node, void *data)
{
   DiskUser *u = (DiskUser *)data;
   u->visited++;
   for (int i = 0; i < node->numDisks; i++) {
      const char *f = node->disks[i].fileName;
      if (f != NULL && File_IsSameFile(f, u->diskPath)) {
         // The first user found is kept, and only the current state may replace it. It is visited
         // last, so this matters when a snapshot has already matched.
         if (u->found == NULL || node == u->currentState) {
            u->found = node;
         }
         if (node == u->currentState) {
            u->byCurrentState = TRUE;
         }
         break;
      }
   }
   // A match is not reported as an error, so the walk is not ended by it and visited goes on
   // counting.
   return SnapshotErr(SSTERR_SUCCESS);
}

SnapshotError
Snapshot_GetDiskUse(const char *cfgPath, const char *diskPath, Bool *used,
                    Bool *usedByCurrentState, int *count)
{
   SnapshotLock lock;
   ASSERT(cfgPath != NULL && diskPath != NULL && used != NULL && usedByCurrentState != NULL &&
          count != NULL);
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_NONE, &info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   DiskUser u = { diskPath, info->currentState, 0, NULL, FALSE };
   SnapshotTree_Walk(info->tree, SnapshotFindDiskUserCB, &u);
   // The current state is held apart from the tree, so the callback is run on it by hand, with the
   // same counters.
   SnapshotFindDiskUserCB(info->currentState, &u);
   *used = u.found != NULL;
   *usedByCurrentState = u.byCurrentState;
   *count = u.visited - 1;
   SnapshotConfig_Free(info);
   return err;
}

static void
SetMissingFile(SnapshotMissingFile *missing, int kind, const char *name)
{
   // The name is copied because callers pass strings owned by the record, which is freed before
   // the result is handed out. A name set earlier is released first.
   missing->kind = kind;
   free(missing->fileName);
   missing->fileName = Util_SafeStrdup(name);
}

static SnapshotError
SnapshotFindMissingStateCB(SnapshotTreeNode *node, void *data)
{
   // The array holds the record first and the result second, in the order Snapshot_FindMissingFile
   // builds it; the casts would hide a mismatch.
   SnapshotConfigInfo *info = (SnapshotConfigInfo *)((void **)data)[0];
   SnapshotMissingFile *missing = (SnapshotMissingFile *)((void **)data)[1];
   if (node->fileName != NULL && !SnapshotUtil_FindFile(info, node->fileName, NULL)) {
      SetMissingFile(missing, SNAPSHOT_MISSING_STATE, node->fileName);
      return SnapshotErr(SSTERR_NOTFOUND);
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

/* The errors that name a file the caller can supply. */
static Bool
IsMissingFileError(SnapshotError err)
{
   switch (err.type) {
   case SSTERR_NOTFOUND:
   case SSTERR_NOPERM:
   case SSTERR_DUPLICATEDISK:
      return TRUE;
   // Disk library failures share one snapshot error type, so the library's own code inside it
   // decides.
   case SSTERR_DISKLIB:
      return DiskLib_ErrorType(err.code) == DISKLIBERR_FILENOTFOUND ||
             DiskLib_ErrorType(err.code) == DISKLIBERR_FILENOPERMISSION;
   default:
      return FALSE;
   }
}

// The searches run in a fixed order, each only while none before it has failed: clone sources, the
// record's disks, state files, then the whole disk tree. The error is returned even when *out is
// set, so a failure with a non-null *out means a file was named. The caller frees that with
// Snapshot_FreeMissingFile.
SnapshotError
Snapshot_FindMissingFile(const char *cfgPath, Bool disksRW, SnapshotMissingFile **out)
{
   SnapshotLock lock;
   if (cfgPath == NULL || out == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   *out = NULL;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err =
      SnapshotConfigInfoRead(cfgPath, SnapshotIsVMProcessMode(), SNAPSHOT_LOCK_READ, &info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   SnapshotMissingFile *missing = (SnapshotMissingFile *)Util_SafeCalloc(1, sizeof *missing);

   for (const SnapshotStringList *l = info->cloneOf; l != NULL; l = l->next) {
      if (l->string != NULL && !File_Exists(l->string)) {
         SetMissingFile(missing, SNAPSHOT_MISSING_CLONEOF, l->string);
         err = SnapshotErr(SSTERR_NOTFOUND);
         break;
      }
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigInfoExpandDisks(info, FALSE, missing);
   }
   if (Snapshot_IsSuccess(err)) {
      void *walk[2] = { info, missing };
      err = SnapshotTree_Walk(info->tree, SnapshotFindMissingStateCB, walk);
   }
   if (Snapshot_IsSuccess(err)) {
      /* Every disk, through sentinels into the source VMs of linked clones. */
      SnapshotDiskTreeOptions opts = {};
      opts.checkWriteAccess = disksRW;
      opts.missingFile = missing;
      SnapshotDiskTreeNode *root = NULL;
      err = SnapshotDiskTree_Build(info, &opts, &root);
      SnapshotDiskTree_Free(root);
   }
   SnapshotConfig_Free(info);
   // Both tests are needed: a fitting error may come without a recorded name, and a recorded name
   // may come with an error that supplying a file would not cure.
   if (IsMissingFileError(err) && missing->fileName != NULL) {
      *out = missing;
   } else {
      Snapshot_FreeMissingFile(missing);
   }
   return err;
}

SnapshotError
Snapshot_SupplyMissingFile(const char *cfgPath, const SnapshotMissingFile *missing,
                           const char *newPath)
{
   SnapshotLock lock;
   if (cfgPath == NULL || missing == NULL || missing->fileName == NULL || newPath == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   // Checked before the record is opened for writing, so a bad path leaves it untouched.
   if (!File_IsFullPath(newPath) || !File_Exists(newPath)) {
      return SnapshotErr(SSTERR_NOTPATH);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err =
      SnapshotConfigInfoRead(cfgPath, SnapshotIsVMProcessMode(), SNAPSHOT_LOCK_WRITE, &info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   // A clone source is stored by its path, so the string itself is replaced. The loop does not
   // stop at the first match, so repeated entries all change.
   if (missing->kind == SNAPSHOT_MISSING_CLONEOF) {
      for (SnapshotStringList *l = info->cloneOf; l != NULL; l = l->next) {
         if (l->string != NULL && strcmp(l->string, missing->fileName) == 0) {
            free(l->string);
            l->string = Util_SafeStrdup(newPath);
         }
      }
   }
   // For every kind, the new file's directory goes to the front of the search path: /vms/b/x.dat
   // adds /vms/b. A file directly under the root gives an empty directory, and "/" is added for
   // it.
   char *dir = NULL;
   File_GetPathName(newPath, &dir, NULL);
   char *searchPath = SnapshotUtil_PathListPrepend(
      info->fileSearchPath != NULL ? info->fileSearchPath : ".", *dir != '\0' ? dir : "/");
   free(dir);
   // The old search path is an input to the new one, so it can be freed only after the new string
   // is built.
   free(info->fileSearchPath);
   info->fileSearchPath = searchPath;
   err = SnapshotConfig_Write(info);
   SnapshotConfig_Free(info);
   return err;
}

void
Snapshot_FreeMissingFile(SnapshotMissingFile *missing)
{
   if (missing != NULL) {
      free(missing->fileName);
      free(missing);
   }
}

/*
 * Consolidation: deleting snapshots leaves links that no snapshot and no
 * current state own but that still sit inside chains.  Each run of such
 * links, each the single child of the one before, is merged together with
 * the first link below it (the descendant) into the run's oldest link (the
 * ancestor); the descendant's owner and children then name the ancestor and
 * the merged-away files go.  Runs never overlap, so one disk tree serves a
 * whole consolidation.
 *
 * A running VM combines on its own open disks: the library names one run as
 * a work item of file names (not tree pointers, since the descriptor is not
 * locked while the VM works) and finds the links again by name when the VM
 * reports it done.
 *
 * Also defragmentation of the fragmented links of one current disk.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "disklib/diskLib.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotOps.h"
#include "user/log.h"

/* A run's (descendant, ancestor). */
typedef std::pair<SnapshotDiskTreeNode *, SnapshotDiskTreeNode *> ConsolidatePair;
typedef std::vector<ConsolidatePair> ConsolidatePairs;

// A link can be folded into its child only if it has a file, belongs to nobody and has exactly one
// child: with two children its data is shared, so merging one child into it would change what the
// other reads. The child matters too, since a merge may delete that child's file.
static Bool
IsCollapsible(const SnapshotConfigInfo *info, const SnapshotDiskTreeNode *n)
{
   const SnapshotDiskTreeNode *child = n->firstChild;
   // The test for a missing child has to come before the look at its sibling. A leaf stops here,
   // as there is nothing below it to merge.
   if (n->fileName == NULL || n->owner != NULL || child == NULL || child->nextSibling != NULL) {
      return FALSE;
   }
   /* Linked clones name the snapshot's file as their parent. */
   return child->owner == NULL || child->owner == info->currentState ||
          child->owner->clones == NULL;
}

/*
 * Collects the pairs below node.  Iterative, so that long chains stay off
 * the call stack: each entry is a node to visit and the run it continues.
 */
static SnapshotError
SnapshotConsolidateFillArray(SnapshotConfigInfo *info, SnapshotDiskTreeNode *node,
                             SnapshotDiskTreeNode *runStart, ConsolidatePairs *pairs)
{
   // Take a chain A, B, C, D where A is owned, B and C are not, and D is the current state. A
   // passes no run on, B starts one, C carries B along, and D cannot collapse, so the pair
   // recorded is (D, B).
   std::vector<ConsolidatePair> stack;
   stack.emplace_back(node, runStart);
   while (!stack.empty()) {
      SnapshotDiskTreeNode *n = stack.back().first;
      SnapshotDiskTreeNode *run = stack.back().second;
      stack.pop_back();
      if (n == NULL) {
         continue;
      }
      // The sibling goes on the stack first, so the subtree under n is finished before it. It
      // starts without a run, because a link that continues a run is an only child.
      stack.emplace_back(n->nextSibling, (SnapshotDiskTreeNode *)NULL);
      if (IsCollapsible(info, n)) {
         // The run keeps its first link as it goes down, so the ancestor stays the oldest link
         // however long the run gets.
         stack.emplace_back(n->firstChild, run != NULL ? run : n);
         continue;
      }
      // n ends the run and is merged as well, though it is not collapsible itself. It may be
      // owned, or be an unowned link with several children. Without a run there is nothing to
      // record.
      if (run != NULL) {
         pairs->emplace_back(n, run);
      }
      stack.emplace_back(n->firstChild, (SnapshotDiskTreeNode *)NULL);
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

/* An open failing because another process holds the file's lock. */
static Bool
IsLockFailure(DiskLibError derr)
{
   // The file error sits in bits 12 to 15 of the code and is read only once the type says that
   // this is a file error.
   return DiskLib_ErrorType(derr) == DISKLIBERR_FILEIO &&
          ((derr >> 12) & 0xF) == FILEIO_LOCK_FAILED;
}

// Opens the run's links one by one from the ancestor down, attaches them into one chain and
// combines that whole chain. Following firstChild is enough to reach the descendant, since every
// link above it in the run has a single child. No file is deleted and no descriptor changed here;
// SnapshotFixDisksAfterCombine must follow a success.
static SnapshotError
SnapshotCombineDisks(SnapshotDiskTreeNode *descendant, SnapshotDiskTreeNode *ancestor,
                     SnapshotProgress *progress)
{
   Log("Consolidating from %s to %s\n", descendant->fileName, ancestor->fileName);
   DiskHandle chain = NULL;
   uint32_t numLinks = 0;
   SnapshotError err = SnapshotErr(SSTERR_SUCCESS);
   for (SnapshotDiskTreeNode *n = ancestor; n != NULL; n = n->firstChild) {
      DiskHandle h = NULL;
      DiskLibError derr =
         DiskLib_Open(n->fileName, DISKLIB_OPEN_LOCKED | DISKLIB_OPEN_BUFFERED, NULL, &h);
      if (!DiskLib_IsSuccess(derr)) {
         // A locked file gets its own error type, so that a caller can tell a disk in use from a
         // disk that fails.
         err = IsLockFailure(derr) ? SnapshotErr(SSTERR_DISKLOCKED)
                                   : SnapshotMakeError(SSTERR_DISKLIB, derr);
         break;
      }
      if (chain != NULL) {
         // The older links are the parent side and h the child. After a success h stands for the
         // whole chain, so a single close at the end releases all of it.
         derr = DiskLib_Attach(chain, h);
         if (!DiskLib_IsSuccess(derr)) {
            chain = NULL;   /* closed by the failed attach */
            DiskLib_Close(h);
            err = SnapshotMakeError(SSTERR_DISKLIB, derr);
            break;
         }
      }
      chain = h;
      numLinks++;
      if (n == descendant) {
         break;
      }
   }
   if (Snapshot_IsSuccess(err)) {
      // The chain holds nothing but the run, so the range starts at 0 and covers every link
      // opened. For the run B, C, D numLinks is 3.
      DiskLibError derr =
         DiskLib_Combine(chain, 0, numLinks, progress != NULL ? SnapshotProgressCallback : NULL,
                         progress, NULL, NULL);
      if (!DiskLib_IsSuccess(derr)) {
         Log("Combine error: %s.\n", DiskLib_Err2StringEnglish(derr));
         err = SnapshotMakeError(SSTERR_DISKLIB, derr);
      }
   }
   if (chain != NULL) {
      DiskLib_Close(chain);
   }
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotCombineDisks failed %d\n", err.type);
   }
   return err;
}

// Moves all references from the descendant's file to the ancestor's, then deletes the merged
// files. The order matters: owner entry and children first, then the descriptor on disk, and the
// deletions last, so a failure on the way returns before any file is removed.
static SnapshotError
SnapshotFixDisksAfterCombine(SnapshotConfigInfo *info, SnapshotDiskTreeNode *descendant,
                             SnapshotDiskTreeNode *ancestor)
{
   // The owner is NULL when the descendant is itself an unowned branching point. Then just its
   // children need a new parent.
   SnapshotTreeNode *owner = descendant->owner;
   for (int i = 0; owner != NULL && i < owner->numDisks; i++) {
      SnapshotDiskEntry *e = &owner->disks[i];
      if (e->fileName != NULL && File_IsSameFile(e->fileName, descendant->fileName)) {
         // The entry gets a copy of its own, because it frees its string separately from the tree
         // node's.
         free(e->fileName);
         e->fileName = Util_SafeStrdup(ancestor->fileName);
      }
   }
   // The children's files still name the descendant as their parent, and that file is about to go.
   // The tree nodes themselves are left as they were, which the deletion loop below relies on.
   for (SnapshotDiskTreeNode *c = descendant->firstChild; c != NULL; c = c->nextSibling) {
      DiskLibError derr = DiskLib_Reparent(c->fileName, ancestor->fileName, NULL);
      if (!DiskLib_IsSuccess(derr)) {
         SnapshotError err = SnapshotMakeError(SSTERR_DISKLIB, derr);
         Log("SNAPSHOT:SnapshotFixDisksAfterCombine failed %d\n", err.type);
         return err;
      }
   }
   SnapshotError err = SnapshotConfig_Write(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotFixDisksAfterCombine failed %d\n", err.type);
      return err;
   }
   // Starts one link below the ancestor, whose file now holds the merged data, and includes the
   // descendant. The result of an unlink does not affect the return value, which is that of the
   // descriptor write.
   for (SnapshotDiskTreeNode *n = ancestor->firstChild; n != NULL; n = n->firstChild) {
      Log("Deleting %s\n", n->fileName);
      DiskLib_Unlink(n->fileName, NULL);
      if (n == descendant) {
         break;
      }
   }
   return err;
}

/* The pairs of the record's disk tree; *root is freed by the caller. */
static SnapshotError
CollectPairs(SnapshotConfigInfo *info, SnapshotDiskTreeNode **root, ConsolidatePairs *pairs)
{
   *root = NULL;
   SnapshotError err = SnapshotDiskTree_BuildDefault(info, root);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConsolidateFillArray(info, *root, NULL, pairs);
   }
   return err;
}

// Finishes each run, descriptor write and deletions included, before it starts the next. An error
// stops the loop, and the runs completed before it stay merged. The record must have been read
// with the write lock, as it is written once per run.
static SnapshotError
SnapshotConsolidate(SnapshotConfigInfo *info, SnapshotProgressFn progressFn, void *clientData)
{
   // The pairs point into this tree, so it has to live until the last of them is handled.
   SnapshotDiskTreeNode *root = NULL;
   ConsolidatePairs pairs;
   SnapshotError err = CollectPairs(info, &root, &pairs);
   SnapshotProgress progress = { progressFn, clientData, (uint32_t)pairs.size(), 0 };
   SnapshotProgress *prog = progressFn != NULL && !pairs.empty() ? &progress : NULL;
   for (size_t i = 0; i < pairs.size() && Snapshot_IsSuccess(err); i++) {
      err = SnapshotCombineDisks(pairs[i].first, pairs[i].second, prog);
      if (Snapshot_IsSuccess(err)) {
         err = SnapshotFixDisksAfterCombine(info, pairs[i].first, pairs[i].second);
      }
      // The index moves on only after the run's references are fixed. With two runs, progress
      // during the second combine is therefore reported with index 1 of 2.
      if (Snapshot_IsSuccess(err)) {
         progress.itemIndex++;
      }
   }
   SnapshotDiskTree_Free(root);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotConsolidate failed %d\n", err.type);
   }
   return err;
}

// Consolidates all runs offline, opening the disks itself. The write lock is taken when the
// descriptor is read, because the work rewrites it.
SnapshotError
Snapshot_Consolidate(const char *cfgPath, SnapshotProgressFn progressFn, void *clientData)
{
   SnapshotLock lock;
   if (cfgPath == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConsolidate(info, progressFn, clientData);
   }
   SnapshotConfig_Free(info);
   return err;
}

// Also takes an item that was never filled: such an item comes zeroed from Util_SafeCalloc, so the
// loop does not run and the frees get NULL.
void
Snapshot_FreeConsolidateWorkItem(SnapshotConsolidateWorkItem *item)
{
   if (item == NULL) {
      return;
   }
   for (int i = 0; i < item->numFileNames; i++) {
      free(item->fileNames[i]);
   }
   free(item->fileNames);
   free(item->cfgPath);
   free(item->deviceNode);
   free(item);
}

/* Fills a valid item for the pair: where the VM has the descendant open, and the names. */
static void
FillWorkItem(SnapshotConfigInfo *info, const char *cfgPath, SnapshotDiskTreeNode *descendant,
             SnapshotDiskTreeNode *ancestor, SnapshotConsolidateWorkItem *item)
{
   // The item must arrive zeroed, because inUse, firstIndex and numLinks are set or counted up
   // from zero here.
   item->valid = TRUE;
   item->cfgPath = Util_SafeStrdup(cfgPath);
   // If no current disk has the descendant in its chain, the names begin at the descendant and
   // firstIndex stays 0.
   SnapshotDiskTreeNode *start = descendant;
   SnapshotTreeNode *cur = info->currentState;
   for (int i = 0; i < cur->numDisks && !item->inUse; i++) {
      int steps = 0;
      // Walks from the disk's newest link towards the oldest, so steps is the descendant's
      // position in the chain as the VM has it open. If E is current on top of D, C and B, and the
      // run is (D, B), firstIndex becomes 1.
      for (SnapshotDiskTreeNode *n = cur->disks[i].diskLink; n != NULL && n->fileName != NULL;
           n = n->parent, steps++) {
         if (n == descendant) {
            item->inUse = TRUE;
            item->deviceNode = Util_SafeStrdup(cur->disks[i].node);
            item->firstIndex = steps;
            start = cur->disks[i].diskLink;
            break;
         }
      }
   }
   std::vector<char *> names;
   Bool counting = FALSE;
   // Names are listed newest first and end with the ancestor. In the example they are E, D, C, B:
   // four names, but numLinks is 3, as E lies above the run and is not counted.
   for (SnapshotDiskTreeNode *n = start; n != NULL && n->fileName != NULL; n = n->parent) {
      names.push_back(Util_SafeStrdup(n->fileName));
      counting = counting || n == descendant;
      if (counting) {
         item->numLinks++;
      }
      if (n == ancestor) {
         break;
      }
   }
   item->numFileNames = (int)names.size();
   item->fileNames = (char **)Util_SafeCalloc(names.size(), sizeof *item->fileNames);
   // Only the pointers are copied. The strings now belong to the item, and the vector releases
   // just its own array.
   memcpy(item->fileNames, names.data(), names.size() * sizeof *item->fileNames);
}

// Hands out one run per call, the first found; the next one shows up once this one has been
// reported done. With nothing to consolidate it still succeeds and returns an item whose valid is
// FALSE. The caller frees the item with Snapshot_FreeConsolidateWorkItem; on failure *out stays
// NULL.
SnapshotError
Snapshot_GetConsolidateList(const char *cfgPath, SnapshotConsolidateWorkItem **out)
{
   SnapshotLock lock;
   ASSERT(out != NULL);
   *out = NULL;
   SnapshotConsolidateWorkItem *item =
      (SnapshotConsolidateWorkItem *)Util_SafeCalloc(1, sizeof *item);
   SnapshotConfigInfo *info = NULL;
   SnapshotDiskTreeNode *root = NULL;
   SnapshotError err = cfgPath == NULL ? SnapshotErr(SSTERR_INVAL)
                                       : SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   ConsolidatePairs pairs;
   if (Snapshot_IsSuccess(err)) {
      err = CollectPairs(info, &root, &pairs);
   }
   if (Snapshot_IsSuccess(err) && !pairs.empty()) {
      FillWorkItem(info, cfgPath, pairs[0].first, pairs[0].second, item);
   }
   // The item holds copies of the names, so tree and record can go before it is returned.
   SnapshotDiskTree_Free(root);
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:GetConsolidateList failed %d\n", err.type);
      Snapshot_FreeConsolidateWorkItem(item);
      return err;
   }
   *out = item;
   return err;
}

// Opens the item's files as one chain, from the newest name to the oldest, attaching each older
// link beneath what is already open. The caller closes the one handle in *out. An item without
// names yields success and a NULL handle.
DiskLibError
SnapshotConsolidateOpenDisks(const SnapshotConsolidateWorkItem *item, uint32_t flags,
                             DiskHandle *out)
{
   SnapshotLock lock;
   ASSERT(item != NULL && out != NULL);
   *out = NULL;
   // Each link is opened alone and attached by hand, so a caller's request to bring in parents
   // would open the same links twice.
   if ((flags & DISKLIB_OPEN_PARENTS) != 0) {
      return DiskLib_MakeError(DISKLIBERR_INVAL, 0);
   }
   DiskHandle chain = NULL;
   DiskLibError derr = DISKLIBERR_SUCCESS;
   for (int i = 0; i < item->numFileNames; i++) {
      // With four names, the first keeps the caller's flags, the second and third become
      // read-only, and the fourth is made writable even if the caller asked for read-only.
      uint32_t f = flags;
      if (i > 0) {
         f |= DISKLIB_OPEN_RDONLY;
      }
      if (i == item->numFileNames - 1) {
         /* The oldest is written to, and brings the links below it. */
         f = (f & ~DISKLIB_OPEN_RDONLY) | DISKLIB_OPEN_PARENTS;
      }
      DiskHandle h = NULL;
      derr = DiskLib_Open(item->fileNames[i], f, NULL, &h);
      if (!DiskLib_IsSuccess(derr)) {
         break;
      }
      if (chain == NULL) {
         chain = h;
         continue;
      }
      /* The chain covers h from now on; on failure h is closed and the chain stays. */
      derr = DiskLib_Attach(h, chain);
      if (!DiskLib_IsSuccess(derr)) {
         break;
      }
   }
   // Reached from a failed open as well as a failed attach. In both cases chain covers the links
   // joined so far, so one close releases them.
   if (!DiskLib_IsSuccess(derr)) {
      Log("SnapshotConsolidateOpenDisks failed: %s.\n", DiskLib_Err2StringEnglish(derr));
      if (chain != NULL) {
         DiskLib_Close(chain);
      }
      return derr;
   }
   *out = chain;
   return derr;
}

// To be called after the VM has combined the item's links, since it goes straight to fixing
// references and deleting files. If either end of the run is no longer in the tree, it returns
// SSTERR_NOTFOUND and changes nothing.
SnapshotError
Snapshot_ConsolidateWorkItemDone(const SnapshotConsolidateWorkItem *item)
{
   SnapshotLock lock;
   if (item == NULL || item->cfgPath == NULL || item->numFileNames == 0) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotDiskTreeNode *root = NULL;
   SnapshotError err = SnapshotConfig_Read(item->cfgPath, SNAPSHOT_LOCK_WRITE, &info);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotDiskTree_BuildDefault(info, &root);
   }
   if (Snapshot_IsSuccess(err)) {
      // The descendant is the first name unless the VM had newer links open above it. The index
      // comes from the caller's item, so it is checked against the name count before use.
      int first = item->inUse ? item->firstIndex : 0;
      SnapshotDiskTreeNode *descendant = first >= 0 && first < item->numFileNames
                                            ? SnapshotDiskTree_Find(root, item->fileNames[first])
                                            : NULL;
      SnapshotDiskTreeNode *ancestor =
         SnapshotDiskTree_Find(root, item->fileNames[item->numFileNames - 1]);
      err = descendant == NULL || ancestor == NULL
               ? SnapshotErr(SSTERR_NOTFOUND)
               : SnapshotFixDisksAfterCombine(info, descendant, ancestor);
   }
   SnapshotDiskTree_Free(root);
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:ConsolidateWorkItemDone failed %d\n", err.type);
   }
   return err;
}

/* The directory temporary defragmentation files go to: the working directory, else the VM's. */
static char *
WorkingDirectory(const SnapshotConfigInfo *info)
{
   // The result is a fresh string in all three cases, so the caller can free it without asking
   // which applied. A relative "tmp" under "/vms/a" gives "/vms/a/tmp".
   const char *wd = info->workingDir;
   if (wd == NULL || *wd == '\0' || strcmp(wd, ".") == 0) {
      return Util_SafeStrdup(info->vmPath);
   }
   if (File_IsFullPath(wd)) {
      return Util_SafeStrdup(wd);
   }
   return Util_SafeStrdup((std::string(info->vmPath) + "/" + wd).c_str());
}

/* Opens the links of the chain from link up, keeping those fragmented above threshold. */
static SnapshotError
OpenFragmented(SnapshotDiskTreeNode *link, uint32_t threshold, std::vector<DiskHandle> *kept)
{
   // On an error the handles already in kept stay open and are the caller's to close. The
   // comparison is strict: with a threshold of 20, a link at 20 percent is closed again and one at
   // 21 is kept.
   for (SnapshotDiskTreeNode *n = link; n != NULL && n->fileName != NULL; n = n->parent) {
      DiskHandle h = NULL;
      DiskLibError derr = DiskLib_Open(n->fileName, DISKLIB_OPEN_LOCKED, NULL, &h);
      uint32_t percent = 0;
      if (DiskLib_IsSuccess(derr)) {
         derr = DiskLib_GetFragmentation(h, &percent);
         // This handle is not in kept yet, so nobody else would close it.
         if (!DiskLib_IsSuccess(derr)) {
            DiskLib_Close(h);
         }
      }
      if (!DiskLib_IsSuccess(derr)) {
         return SnapshotMakeError(SSTERR_DISKLIB, derr);
      }
      if (percent > threshold) {
         kept->push_back(h);
      } else {
         DiskLib_Close(h);
      }
   }
   return SnapshotErr(SSTERR_SUCCESS);
}

// Defragments the links of one device's current chain that exceed the threshold. The descriptor is
// only read, hence the read lock. All links are opened and measured before the first is changed,
// which gives progress its total.
SnapshotError
Snapshot_Defragment(const char *cfgPath, const char *deviceNode, uint32_t threshold,
                    SnapshotProgressFn progressFn, void *clientData)
{
   SnapshotLock lock;
   if (cfgPath == NULL || deviceNode == NULL) {
      return SnapshotErr(SSTERR_INVAL);
   }
   SnapshotConfigInfo *info = NULL;
   SnapshotDiskTreeNode *root = NULL;
   std::vector<DiskHandle> kept;
   SnapshotError err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   if (Snapshot_IsSuccess(err)) {
      SnapshotDiskTreeOptions opts = {};
      opts.useSentinels = TRUE;
      opts.checkWriteAccess = TRUE;
      err = SnapshotDiskTree_Build(info, &opts, &root);
   }
   if (Snapshot_IsSuccess(err)) {
      SnapshotDiskTreeNode *link = NULL;
      SnapshotTreeNode *cur = info->currentState;
      for (int i = 0; i < cur->numDisks && link == NULL; i++) {
         // The first entry with this device node decides. If it has no link, the search ends there
         // and the result is SSTERR_NOTFOUND.
         if (cur->disks[i].node != NULL && strcasecmp(cur->disks[i].node, deviceNode) == 0) {
            link = cur->disks[i].diskLink;
            if (link == NULL) {
               break;
            }
         }
      }
      err = link == NULL ? SnapshotErr(SSTERR_NOTFOUND) : OpenFragmented(link, threshold, &kept);
   }
   if (Snapshot_IsSuccess(err) && !kept.empty()) {
      SnapshotProgress progress = { progressFn, clientData, (uint32_t)kept.size(), 0 };
      // This option is global to the disk library, so the old value is put back after the loop. An
      // error therefore leaves the loop by break, not by return.
      char *saved = diskLibMiscOptions.altShrinkDefragDirectory;
      char *dir = WorkingDirectory(info);
      diskLibMiscOptions.altShrinkDefragDirectory = dir;
      for (size_t i = 0; i < kept.size(); i++) {
         progress.itemIndex = (uint32_t)i;
         DiskLibError derr =
            DiskLib_Defragment(kept[i], progressFn != NULL ? SnapshotProgressCallback : NULL,
                               progressFn != NULL ? &progress : NULL);
         if (!DiskLib_IsSuccess(derr)) {
            Warning("Defragment error: %s.\n", DiskLib_Err2StringEnglish(derr));
            err = SnapshotMakeError(SSTERR_DISKLIB, derr);
            break;
         }
      }
      // Restored before dir is freed, or the global would point to released memory.
      diskLibMiscOptions.altShrinkDefragDirectory = saved;
      free(dir);
   }
   // Runs on every path past the argument check, and so also closes what OpenFragmented had kept
   // before it failed.
   for (DiskHandle h : kept) {
      DiskLib_Close(h);
   }
   SnapshotDiskTree_Free(root);
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:Defragment failed %d\n", err.type);
   }
   return err;
}

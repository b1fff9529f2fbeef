/*
 * The library frame: the error record and its texts, the progress adapter
 * handed to the disk library, the lock every operation holds, the
 * VM-process mode and the key-locator states of encrypted VMs, and the two
 * small query and debugging operations.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "disklib/diskLib.h"
#include "file/file.h"
#include "file/fileIO.h"
#include "misc/dynbuf.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotInt.h"
#include "user/log.h"

// Guards the state the snapshot library keeps for the process with one recursive lock, and builds
// and words its error results. Setters store a dictionary or key-locator state under the full path
// of a VM's configuration, and finders compare that path character by character, so lookups need
// the same full form. An error travels as type and code from SnapshotMakeError and becomes text in
// Snapshot_Err2String. The two operations at the end take the lock, read the record in read mode,
// use it, and free it on a common exit that logs failures.
static Bool vmProcessMode = FALSE;

/* Full configuration path and the running VM's dictionary of it; under the lock. */
static std::pair<std::string, Dictionary *> vmProcessConfig;

/* Full configuration path and the state that opens it, latest last; under the lock. */
static std::vector<std::pair<std::string, KeyLocatorState *>> keyLocators;

// Recursive so that a thread already holding a SnapshotLock can call helpers such as
// SnapshotFindKeyLocator, which take it again; a plain mutex would deadlock there. The
// function-local static is built once, on first use, even when several threads arrive together.
static std::recursive_mutex &
LibraryMutex(void)
{
   static std::recursive_mutex m;
   return m;
}

// Holds the lock for the scope of the object. Declared as the first local of an operation, it is
// released only after the clean-up at the function's end.
SnapshotLock::SnapshotLock()
{
   LibraryMutex().lock();
}

SnapshotLock::~SnapshotLock()
{
   LibraryMutex().unlock();
}

// Indexed by SnapshotErrorType, so the order must follow the enum; the assertion below checks only
// the count. The FILEIO and DISKLIB texts just hold their places, because Snapshot_Err2String
// takes those messages from the other libraries.
static const char *const errorTexts[] = {
   "@&!*@*@(msg.snapshot.\"SUCCESS\")The operation completed successfully",
   "@&!*@*@(msg.snapshot.\"INVAL\")One of the parameters supplied is invalid",
   "@&!*@*@(msg.snapshot.\"MEM\")Out of memory",
   "@&!*@*@(msg.snapshot.\"FILEIO\")File IO problem",
   "@&!*@*@(msg.snapshot.\"DUMPER\")Unable to open snapshot file",
   "@&!*@*@(msg.snapshot.\"DISKLIB\")Disk problem",
   "@&!*@*@(msg.snapshot.\"DICTIONARY\")Dictionary problem",
   "@&!*@*@(msg.snapshot.\"NOTFOUND\")A needed file was not found",
   "@&!*@*@(msg.snapshot.\"EXISTS\")A file by that name already exists",
   "@&!*@*@(msg.snapshot.\"VERSION\")Snapshots are not allowed on this virtual machine",
   "@&!*@*@(msg.snapshot.\"NOPERM\")Insufficient permissions",
   "@&!*@*@(msg.snapshot.\"CONFIG\")Something is wrong with the configuration file",
   "@&!*@*@(msg.snapshot.\"NOCHANGE\")The state of the virtual machine has not changed "
   "since the last snapshot operation",
   "@&!*@*@(msg.snapshot.\"CHECKPOINT\")Unable to save snapshot file",
   "@&!*@*@(msg.snapshot.\"LOCKED\")A snapshot operation is already in progress",
   "@&!*@*@(msg.snapshot.\"INCONSISTENT\")The snapshot files are in an inconsistent state",
   "@&!*@*@(msg.snapshot.\"NAMETOOLONG\")The filename is too long",
   "@&!*@*@(msg.snapshot.\"NOTPATH\")The filename provided is incorrect",
   "@&!*@*@(msg.snapshot.\"KILNORFILE\")Cannot snapshot all metadata files",
   "@&!*@*@(msg.snapshot.\"TEMPLATE\")The virtual machine is a template",
   "@&!*@*@(msg.snapshot.\"DISKLOCKED\")One or more of the disks are busy",
   "@&!*@*@(msg.snapshot.\"DUPLICATEDISK\")One of the disks in this virtual machine is "
   "already in use by a virtual machine or by a snapshot",
};
static_assert(ARRAYSIZE(errorTexts) == SSTERR_LAST + 1, "one text per error type");

static const char invalidErrorText[] =
   "@&!*@*@(msg.snapshot.error.invalid)Invalid snapshot error";

SnapshotError
SnapshotMakeError(SnapshotErrorType type, uint32_t code)
{
   SnapshotError err;
   err.type = type;
   err.code = 0;
   if (type == SSTERR_FILEIO) {
      err.code = code;
   } else if (type == SSTERR_DISKLIB) {
      // Lets a caller pass on a disk-library result untested: a successful one becomes SUCCESS
      // with code 0. FILEIO has no such step, so that type is a failure whatever its code.
      if (DiskLib_IsSuccess(code)) {
         err.type = SSTERR_SUCCESS;
      } else {
         err.code = code;
      }
   }
   return err;
}

const char *
Snapshot_Err2String(SnapshotError err)
{
   // The type is a plain int32_t and may hold a value outside the enum, so this test must come
   // before the table is indexed.
   if (err.type < 0 || err.type > SSTERR_LAST) {
      return invalidErrorText;
   }
   if (err.type == SSTERR_DISKLIB) {
      return DiskLib_Err2String(err.code);
   }
   if (err.type == SSTERR_FILEIO) {
      return FileIO_MsgError((FileIOResult)err.code);
   }
   return errorTexts[err.type];
}

// The result points into the string from Snapshot_Err2String, not to a copy, so the caller must
// not free it.
const char *
Snapshot_Err2StringEnglish(SnapshotError err)
{
   const char *s = Snapshot_Err2String(err);
   // The marker is seven characters long and the ID after it ends at the first ')', so an ID
   // cannot contain one. The MEM entry, for example, yields "Out of memory". Text lacking the
   // marker or the parenthesis is returned whole.
   if (strncmp(s, "@&!*@*@", 7) == 0) {
      const char *close = strchr(s + 7, ')');
      if (close != NULL) {
         return close + 1;
      }
   }
   return s;
}

Bool
Snapshot_IsCancelled(SnapshotError err)
{
   // The type is tested along with the code because the code's meaning depends on it.
   return (err.type == SSTERR_DISKLIB && err.code == DISKLIBERR_CANCELLED) ||
          (err.type == SSTERR_FILEIO && err.code == FILEIO_CANCELLED);
}

Bool
Snapshot_SetVMProcessMode(Bool mode)
{
   SnapshotLock lock;
   vmProcessMode = mode;
   return vmProcessMode;
}

Bool
SnapshotIsVMProcessMode(void)
{
   SnapshotLock lock;
   return vmProcessMode;
}

void
Snapshot_SetVMProcessConfig(const char *cfgPath, Dictionary *cfg)
{
   // A NULL argument and a path that cannot be resolved both end in the empty pair, which drops
   // the previous dictionary.
   char *full = cfgPath != NULL && cfg != NULL ? File_FullPath(cfgPath) : NULL;
   SnapshotLock lock;
   vmProcessConfig = full != NULL ? std::make_pair(std::string(full), cfg)
                                  : std::make_pair(std::string(), (Dictionary *)NULL);
   free(full);
}

// The lock taken here ends on return, so a caller must hold its own SnapshotLock for as long as it
// uses the borrowed dictionary. fullPath must not be NULL.
Dictionary *
SnapshotFindVMProcessConfig(const char *fullPath)
{
   SnapshotLock lock;
   return vmProcessConfig.second != NULL && vmProcessConfig.first == fullPath
             ? vmProcessConfig.second
             : NULL;
}

void
Snapshot_AddKeyLocator(const char *cfgPath, KeyLocatorState *state)
{
   ASSERT(cfgPath != NULL && state != NULL);
   char *full = File_FullPath(cfgPath);
   if (full == NULL) {
      return;
   }
   SnapshotLock lock;
   keyLocators.emplace_back(full, state);
   free(full);
}

/* Taking the lock also waits for an operation that may be using the state. */
void
Snapshot_RemoveKeyLocator(const char *cfgPath, KeyLocatorState *state)
{
   ASSERT(cfgPath != NULL);
   char *full = File_FullPath(cfgPath);
   SnapshotLock lock;
   for (auto it = keyLocators.begin(); it != keyLocators.end(); ++it) {
      // Path and state must both match, and one entry goes per call, so a state added twice has to
      // be removed twice. The loop ends after the erase, which invalidates the iterator.
      if (it->second == state && full != NULL && it->first == full) {
         keyLocators.erase(it);
         break;
      }
   }
   free(full);
}

KeyLocatorState *
SnapshotFindKeyLocator(const char *fullPath)
{
   SnapshotLock lock;
   // Searching from the back makes the latest state win; once that is removed, an earlier one for
   // the same path applies again.
   for (auto it = keyLocators.rbegin(); it != keyLocators.rend(); ++it) {
      if (it->first == fullPath) {
         return it->second;
      }
   }
   return NULL;
}

/*
 * Percent over the whole operation.  A total of 0 (an empty disk) reports
 * the start of the item instead of dividing by it.
 */
Bool
SnapshotProgressCallback(void *progData, uint64_t done, uint64_t total)
{
   SnapshotProgress *p = (SnapshotProgress *)progData;
   ASSERT(p != NULL && p->progressFn != NULL && p->numItems > 0);
   uint64_t inner = total == 0 ? 0 : done * 100 / total;
   // Items weigh the same whatever their size. With numItems 4, itemIndex 1 and 30 of 60 done,
   // inner is 50 and the result is (100 + 50) / 4 = 37. It stays within 100 as long as itemIndex
   // is below numItems and done does not exceed total.
   uint64_t percent = ((uint64_t)p->itemIndex * 100 + inner) / p->numItems;
   ASSERT(percent <= 100);
   return p->progressFn(p->clientData, (int)percent);
}

static void
AppendCell(DynBuf *b, const char *text)
{
   char cell[16];
   // Pads to eight characters and cuts longer text there, which keeps the columns aligned; empty
   // text gives a blank cell.
   snprintf(cell, sizeof cell, "%-8.8s", text);
   DynBuf_AppendString(b, cell);
}

/*
 * One line: the first-child chain from node, then the younger siblings of
 * each node of the chain, deepest first, each starting a line in its
 * parent's column.
 */
static void
SnapshotPrintTree(DynBuf *b, const SnapshotTreeNode *node, int depth)
{
   // The arrow fills the column left of node's own: depth 3 gives two blank cells and then the
   // arrow, while depth 0 or -1 gives neither.
   if (depth > 0) {
      for (int i = 0; i < depth - 1; i++) {
         AppendCell(b, "");
      }
      AppendCell(b, "+------>");
   }
   const SnapshotTreeNode *last = node;
   for (const SnapshotTreeNode *n = node; n != NULL; n = n->firstChild) {
      // A node without a fileName prints no cell but still counts as one level in lastDepth.
      if (n->fileName != NULL) {
         char uid[16];
         snprintf(uid, sizeof uid, "%u", n->uid);
         AppendCell(b, uid);
      }
      last = n;
   }
   DynBuf_AppendString(b, "\n");

   int lastDepth = depth;
   for (const SnapshotTreeNode *n = node; n != last; n = n->firstChild) {
      lastDepth++;
   }
   // Climbs by parent, which must mirror the firstChild links for the loop to reach node. Take an
   // unnamed root whose child 1 has children 2 and 3: the first line shows 1 and 2, last is 2 at
   // depth -1 + 2 = 1, and 3 starts a new line at depth 1, directly under 2.
   for (const SnapshotTreeNode *n = last;; n = n->parent, lastDepth--) {
      if (n->nextSibling != NULL) {
         SnapshotPrintTree(b, n->nextSibling, lastDepth);
      }
      // Tested after the sibling step, so node's own younger siblings are printed too; that is how
      // a recursive call works through the rest of a sibling list.
      if (n == node) {
         break;
      }
   }
}

char *
SnapshotTreeToString(const SnapshotTreeNode *root)
{
   DynBuf b;
   DynBuf_Init(&b);
   // Depth -1 makes up for a root that prints no cell, putting its first child in column 0.
   SnapshotPrintTree(&b, root, -1);
   // Adds the terminating zero byte; the detached block then belongs to the caller, who frees it.
   DynBuf_Append(&b, "", 1);
   char *s = (char *)DynBuf_Detach(&b);
   DynBuf_Destroy(&b);
   return s;
}

SnapshotError
Snapshot_GetWorkingDirectory(const char *cfgPath, char **dir)
{
   SnapshotLock lock;
   SnapshotConfigInfo *info = NULL;
   SnapshotError err;

   if (cfgPath == NULL || dir == NULL) {
      err = SnapshotMakeError(SSTERR_INVAL, 0);
   } else {
      *dir = NULL;
      err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
      if (Snapshot_IsSuccess(err) && info->workingDir != NULL) {
         *dir = Util_SafeStrdup(info->workingDir);
      }
   }
   // Also reached with info still NULL after a refused argument. The string in *dir is a copy, so
   // it outlives the record.
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Warning("Snapshot_GetWorkingDirectory: %d\n", err.type);
   }
   return err;
}

static const char *
ModeText(int mode)
{
   switch (mode) {
   case SNAPSHOT_DISK_PERSISTENT: return "persistent";
   case SNAPSHOT_DISK_INDEPENDENT_PERSISTENT: return "ind-persistent";
   // Values outside SnapshotDiskMode end up here as well.
   default: return "ind-nonpersistent";
   }
}

// Formatting NULL with %s is undefined, and fields of the record can be unset.
static const char *
Str(const char *s)
{
   return s != NULL ? s : "(null)";
}

SnapshotError
Snapshot_PrintInfo(const char *cfgPath)
{
   SnapshotLock lock;
   SnapshotConfigInfo *info = NULL;
   SnapshotDiskTreeNode *diskTree = NULL;
   SnapshotError err;

   if (cfgPath == NULL) {
      err = SnapshotMakeError(SSTERR_INVAL, 0);
      goto done;
   }
   err = SnapshotConfig_Read(cfgPath, SNAPSHOT_LOCK_READ, &info);
   if (!Snapshot_IsSuccess(err)) {
      goto done;
   }
   Warning("Info for %s\n", cfgPath);
   Warning("cfgFilename = %s\n", Str(info->cfgFilename));
   Warning("vmName = %s\n", Str(info->vmName));
   Warning("vmPath = %s\n", Str(info->vmPath));
   Warning("nvramFile = %s\n", Str(info->nvramFile));
   Warning("currentSnapshot = %s\n",
           Str(info->currentSnapshot != NULL ? info->currentSnapshot->fileName : NULL));
   Warning("fileSearchPath = %s\n", Str(info->fileSearchPath));
   Warning("workingDir = %s\n", Str(info->workingDir));
   Warning("vmState = %s\n", Str(info->vmState));
   Warning("vmState.readOnly = %d\n", info->vmStateReadOnly);
   Warning("cfgDict = %p\n", (void *)info->cfgDict.dict);
   Warning("rysdDict = %p\n", (void *)info->rysdDict.dict);
   Warning("numDisks = %d\n", info->currentState->numDisks);
   for (int i = 0; i < info->currentState->numDisks; i++) {
      const SnapshotDiskEntry *e = &info->currentState->disks[i];
      Warning("Disk #%d\n", i);
      Warning("\tnode = %s\n", Str(e->node));
      Warning("\tfilename = %s\n", Str(e->fileName));
      Warning("\tmode = %s\n", ModeText(e->mode));
   }
   {
      // The braces keep tree and opts out of scope at done, since C++ forbids a goto that jumps
      // past an initialisation into its scope.
      char *tree = SnapshotTreeToString(info->tree);
      Warning("Tree\n%s\n", tree);
      free(tree);
   }
   {
      SnapshotDiskTreeOptions opts = {};
      err = SnapshotDiskTree_Build(info, &opts, &diskTree);
   }
   // A failed build becomes the function's result even though the record is already printed.
   if (Snapshot_IsSuccess(err)) {
      SnapshotDiskTree_Dump(diskTree);
      SnapshotDiskTree_Free(diskTree);
      Warning("\n");
   }

done:
   SnapshotConfig_Free(info);
   if (!Snapshot_IsSuccess(err)) {
      Warning("Snapshot_PrintInfo: %d\n", err.type);
   }
   return err;
}

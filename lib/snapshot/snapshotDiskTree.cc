/*
 * The disk tree: one node per disk file of a VM, under the node of its
 * parent file, each owned by the snapshot (or the current state) whose disk
 * list names it.
 *
 * A build keeps an index of its nodes by device and inode, so the same file
 * reached by two names gets one node and a lookup costs no stat per node.
 * The files whose parents are being added are tracked the same way: a chain
 * whose parent hints lead back into itself fails with INCONSISTENT instead
 * of recursing without end.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "disklib/diskLib.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotInt.h"
#include "user/log.h"

typedef std::pair<dev_t, ino_t> FileId;

typedef struct DiskTreeBuild {
   SnapshotConfigInfo *info;
   const SnapshotDiskTreeOptions *opts;
   SnapshotDiskTreeNode *root;
   std::map<FileId, SnapshotDiskTreeNode *> byId;
   std::map<std::string, SnapshotDiskTreeNode *> byName;
   std::set<FileId> adding;
} DiskTreeBuild;

static SnapshotError
Ok(void)
{
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

static void
SetMissing(const SnapshotDiskTreeOptions *opts, const char *name)
{
   if (opts->missingFile != NULL) {
      opts->missingFile->kind = SNAPSHOT_MISSING_DISK;
      free(opts->missingFile->fileName);
      opts->missingFile->fileName = Util_SafeStrdup(name);
   }
}

static Bool
GetFileId(const char *path, FileId *id)
{
   struct stat st;
   if (stat(path, &st) != 0) {
      return FALSE;
   }
   *id = FileId(st.st_dev, st.st_ino);
   return TRUE;
}

SnapshotDiskTreeNode *
SnapshotDiskTree_AddChild(SnapshotDiskTreeNode *parent)
{
   ASSERT(parent != NULL);
   SnapshotDiskTreeNode *n = (SnapshotDiskTreeNode *)Util_SafeCalloc(1, sizeof *n);
   return SnapshotTreeLinkChild(parent, n);
}

SnapshotError
SnapshotDiskTree_Walk(SnapshotDiskTreeNode *node, SnapshotDiskTreeWalkFn fn, void *data)
{
   ASSERT(fn != NULL);
   return SnapshotTreeWalkNodes(node, [&](SnapshotDiskTreeNode *n) { return fn(n, data); });
}

typedef struct FindState {
   const char *path;
   SnapshotDiskTreeNode *found;
} FindState;

static SnapshotError
FindCB(SnapshotDiskTreeNode *node, void *data)
{
   FindState *st = (FindState *)data;
   if (node->fileName != NULL &&
       (node->fileName == st->path || File_IsSameFile(node->fileName, st->path))) {
      st->found = node;
      return SnapshotMakeError(SSTERR_EXISTS, 0);   /* stops the walk */
   }
   return Ok();
}

SnapshotDiskTreeNode *
SnapshotDiskTree_Find(SnapshotDiskTreeNode *node, const char *path)
{
   ASSERT(path != NULL);
   FindState st = { path, NULL };
   SnapshotDiskTree_Walk(node, FindCB, &st);
   return st.found;
}

void
SnapshotDiskTree_Free(SnapshotDiskTreeNode *node)
{
   SnapshotTreeWalkNodes(node, [](SnapshotDiskTreeNode *n) {
      free(n->fileName);
      free(n);
      return Ok();
   });
}

static SnapshotDiskTreeNode *
Lookup(DiskTreeBuild *b, const char *path, const FileId *id)
{
   if (id != NULL) {
      auto it = b->byId.find(*id);
      if (it != b->byId.end()) {
         return it->second;
      }
   }
   auto it = b->byName.find(path);
   return it != b->byName.end() ? it->second : NULL;
}

/* The parent file-name hint of the disk at path, or NULL for none. */
static SnapshotError
ReadParentHint(DiskTreeBuild *b, const char *path, Bool needWrite, char **hint)
{
   *hint = NULL;
   if (b->opts->useSentinels) {
      char *base = NULL;
      File_GetPathName(path, NULL, &base);
      Bool sentinel = SnapshotStringList_Contains(b->info->sentinels, base);
      free(base);
      if (sentinel) {
         return Ok();
      }
   }
   DiskHandle disk = NULL;
   uint32_t flags = DISKLIB_OPEN_NOIO | DISKLIB_OPEN_BUFFERED;
   if (!needWrite) {
      flags |= DISKLIB_OPEN_RDONLY;
   }
   DiskLibError derr = DiskLib_Open(path, flags, NULL, &disk);
   if (!DiskLib_IsSuccess(derr)) {
      const char *failed = DiskLib_GetFailedFileName();
      SetMissing(b->opts, failed != NULL ? failed : path);
      return SnapshotMakeError(SSTERR_DISKLIB, derr);
   }
   DiskLibInfo *dinfo = NULL;
   derr = DiskLib_GetInfo(disk, &dinfo);
   if (DiskLib_IsSuccess(derr)) {
      if (dinfo->parentFileNameHint != NULL && *dinfo->parentFileNameHint != '\0') {
         *hint = Util_SafeStrdup(dinfo->parentFileNameHint);
      }
      DiskLib_FreeInfo(dinfo);
   }
   DiskLib_Close(disk);
   return SnapshotMakeError(SSTERR_DISKLIB, derr);
}

/*
 * Where the parent of path is: *parentPath the file, or NULL when there is
 * none (or, tolerating errors, it cannot be found).  A hint written on
 * another system is stripped to its base name, looked for through the
 * search path and, when found, rewritten into the child.
 */
static SnapshotError
ResolveParent(DiskTreeBuild *b, const char *path, const char *hint, char **parentPath)
{
   *parentPath = NULL;
   std::string cand;
   if (File_IsFullPath(hint)) {
      cand = hint;
   } else {
      char *dir = NULL;
      File_GetPathName(path, &dir, NULL);
      cand = std::string(dir != NULL ? dir : "") + "/" + hint;
      free(dir);
   }
   if (File_Exists(cand.c_str())) {
      *parentPath = Util_SafeStrdup(cand.c_str());
      return Ok();
   }

   size_t len = strlen(hint);
   char sep = len >= 2 && (hint[1] == ':' || (hint[0] == '\\' && hint[1] == '\\')) ? '\\' : '/';
   const char *last = strrchr(hint, sep);
   const char *base = last != NULL ? last + 1 : hint;
   if (last != NULL) {
      Log("SNAPSHOT: filename %s parentFilename = %s stripped to %s.\n", path, hint, base);
   }
   char *found = NULL;
   if (*base != '\0' && SnapshotUtil_FindFile(b->info, base, &found)) {
      DiskLibError derr = DiskLib_Reparent(path, found, NULL);
      if (!DiskLib_IsSuccess(derr)) {
         free(found);
         return SnapshotMakeError(SSTERR_DISKLIB, derr);
      }
      *parentPath = found;
      return Ok();
   }
   SetMissing(b->opts, base);
   if (!b->opts->tolerateErrors) {
      return SnapshotMakeError(SSTERR_NOTFOUND, 0);
   }
   Log("SNAPSHOT: Couldn't find %s, parent of %s, ignoring.\n", base, path);
   return Ok();
}

/* The node of the file at path, adding it (and its parents first) when new. */
static SnapshotError
AddFile(DiskTreeBuild *b, const char *path, Bool needWrite, SnapshotDiskTreeNode **out)
{
   FileId id;
   Bool haveId = GetFileId(path, &id);
   SnapshotDiskTreeNode *node = Lookup(b, path, haveId ? &id : NULL);
   if (node != NULL) {
      *out = node;
      return Ok();
   }
   if (haveId && b->adding.count(id) != 0) {
      Log("SNAPSHOT: the parents of %s lead back to it.\n", path);
      SetMissing(b->opts, path);
      return SnapshotMakeError(SSTERR_INCONSISTENT, 0);
   }
   int mode = FILEIO_ACCESS_MODE_READ | (needWrite ? FILEIO_ACCESS_MODE_WRITE : 0);
   if (FileIO_Access(path, mode) != FILEIO_SUCCESS) {
      SetMissing(b->opts, path);
      return SnapshotMakeError(SSTERR_NOPERM, 0);
   }

   char *hint = NULL;
   SnapshotError err = ReadParentHint(b, path, needWrite, &hint);
   char *parentPath = NULL;
   if (Snapshot_IsSuccess(err) && hint != NULL) {
      err = ResolveParent(b, path, hint, &parentPath);
   }
   free(hint);
   SnapshotDiskTreeNode *parentNode = b->root;
   if (Snapshot_IsSuccess(err) && parentPath != NULL) {
      if (haveId) {
         b->adding.insert(id);
      }
      err = AddFile(b, parentPath, FALSE, &parentNode);
      if (haveId) {
         b->adding.erase(id);
      }
   }
   free(parentPath);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }

   node = SnapshotDiskTree_AddChild(parentNode);
   node->fileName = Util_SafeStrdup(path);
   if (haveId) {
      b->byId[id] = node;
   }
   b->byName[path] = node;
   *out = node;
   return Ok();
}

static SnapshotError
AddNodeDisks(DiskTreeBuild *b, SnapshotTreeNode *owner)
{
   const SnapshotDiskTreeOptions *opts = b->opts;
   Bool isCurrent = owner == b->info->currentState;
   for (int i = 0; i < owner->numDisks; i++) {
      SnapshotDiskEntry *e = &owner->disks[i];
      if (opts->skipIndependent && e->mode != SNAPSHOT_DISK_PERSISTENT) {
         continue;
      }
      Bool needWrite = opts->checkWriteAccess && isCurrent && e->mode == SNAPSHOT_DISK_PERSISTENT;
      SnapshotDiskTreeNode *node = NULL;
      SnapshotError err = e->fileName != NULL ? AddFile(b, e->fileName, needWrite, &node)
                                              : SnapshotMakeError(SSTERR_NOTFOUND, 0);
      if (!Snapshot_IsSuccess(err)) {
         if (opts->tolerateErrors) {
            Log("SNAPSHOT: Couldn't add %s\n", e->fileName != NULL ? e->fileName : "(null)");
            continue;
         }
         return err;
      }
      if (node->owner != NULL && e->mode == SNAPSHOT_DISK_PERSISTENT) {
         Log("SNAPSHOT:Trying to add snapshot %s to disk %s which already has snapshot %s.\n",
             owner->fileName != NULL ? owner->fileName : "(null)", e->fileName,
             node->owner->fileName != NULL ? node->owner->fileName : "(null)");
         SetMissing(opts, e->fileName);
         return SnapshotMakeError(SSTERR_DUPLICATEDISK, 0);
      }
      if (node->owner == NULL) {
         node->owner = owner;
      }
      e->diskLink = node;
   }
   return Ok();
}

static SnapshotError
AddSnapshotDisksCB(SnapshotTreeNode *node, void *data)
{
   if (node->fileName == NULL) {
      return Ok();
   }
   return AddNodeDisks((DiskTreeBuild *)data, node);
}

static SnapshotError
UnlinkNodeDisksCB(SnapshotTreeNode *node, void *)
{
   for (int i = 0; i < node->numDisks; i++) {
      node->disks[i].diskLink = NULL;
   }
   return Ok();
}

SnapshotError
SnapshotDiskTree_Build(SnapshotConfigInfo *info, const SnapshotDiskTreeOptions *options,
                       SnapshotDiskTreeNode **root)
{
   ASSERT(info != NULL && options != NULL && root != NULL);
   DiskTreeBuild b;
   b.info = info;
   b.opts = options;
   b.root = (SnapshotDiskTreeNode *)Util_SafeCalloc(1, sizeof *b.root);

   /* A first owner claims its files, so a record's entry naming one too is a duplicate. */
   SnapshotError err =
      options->firstOwner != NULL ? AddNodeDisks(&b, options->firstOwner) : Ok();
   if (Snapshot_IsSuccess(err)) {
      err = AddNodeDisks(&b, info->currentState);
   }
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotTree_Walk(info->tree, AddSnapshotDisksCB, &b);
   }
   if (!Snapshot_IsSuccess(err)) {
      /* No entry may keep a link into the freed nodes. */
      UnlinkNodeDisksCB(info->currentState, NULL);
      if (options->firstOwner != NULL) {
         UnlinkNodeDisksCB(options->firstOwner, NULL);
      }
      SnapshotTree_Walk(info->tree, UnlinkNodeDisksCB, NULL);
      SnapshotDiskTree_Free(b.root);
      return err;
   }
   *root = b.root;
   return err;
}

SnapshotDiskTreeOptions
SnapshotDiskTree_DefaultOptions(void)
{
   SnapshotDiskTreeOptions opts = {};
   opts.skipIndependent = TRUE;
   opts.useSentinels = TRUE;
   return opts;
}

SnapshotError
SnapshotDiskTree_BuildDefault(SnapshotConfigInfo *info, SnapshotDiskTreeNode **root)
{
   SnapshotDiskTreeOptions opts = SnapshotDiskTree_DefaultOptions();
   return SnapshotDiskTree_Build(info, &opts, root);
}

static const char *
Name(const char *s)
{
   return s != NULL ? s : "(null)";
}

static SnapshotError
DumpCB(SnapshotDiskTreeNode *n, void *)
{
   if (n->fileName != NULL) {
      Warning("%-30.30s\t%-20.20s\t%-30.30s\t%-30.30s\n", n->fileName,
              n->owner != NULL ? Name(n->owner->fileName) : "None",
              Name(n->firstChild != NULL ? n->firstChild->fileName : NULL),
              Name(n->parent != NULL ? n->parent->fileName : NULL));
   }
   return Ok();
}

void
SnapshotDiskTree_Dump(const SnapshotDiskTreeNode *root)
{
   Warning("%-30.30s\t%-20.20s\t%-30.30s\t%-30.30s\n", "Filename", "Snapshot", "child", "parent");
   SnapshotDiskTree_Walk((SnapshotDiskTreeNode *)root, DumpCB, NULL);
}

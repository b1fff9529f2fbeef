/*
 * The snapshot configuration record: reading the VM configuration file and
 * the snapshot descriptor into a SnapshotConfigInfo (taking the descriptor's
 * file lock), expanding its file names, writing it back and freeing it,
 * plus the snapshot tree it holds.
 *
 * Every value is written through a set-if-different rule, so writing an
 * unchanged record touches neither file.  Counts read from the descriptor
 * are bounded before they size anything, and a record whose parent is not
 * defined before it, or that names no state file, is refused rather than
 * guessed at.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "dict/dictionary.h"
#include "file/file.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "snapshot/snapshotInt.h"
#include "user/log.h"

// The writer raises an older config.version to this number but stores it as the text "8", and the
// gate in OpenFiles compares with that same text. A change here has to be carried to both
// literals.
#define SNAPSHOT_CONFIG_VERSION 8

/* Formats the key into buf; FALSE when it does not fit. */
static Bool
FormatKey(char *buf, const char *fmt, va_list ap)
{
   // The buffer holds SNAPSHOT_MAX_KEY characters plus the terminator, and vsnprintf returns the
   // length the whole key would have needed. A result above SNAPSHOT_MAX_KEY therefore means the
   // key was cut short, and a cut key could name a different entry.
   int n = vsnprintf(buf, SNAPSHOT_MAX_KEY + 1, fmt, ap);
   if (n < 0 || n > SNAPSHOT_MAX_KEY) {
      Log("SNAPSHOT: key too long: %.64s...\n", buf);
      return FALSE;
   }
   return TRUE;
}

// A macro rather than a function because va_start must run in the variadic function itself. It
// declares buf in the caller's scope, so the key stays usable after the macro, and it calls va_end
// before onFail, which may be a return statement.
#define SNAPSHOT_KEY(buf, fmt, onFail)           \
   char buf[SNAPSHOT_MAX_KEY + 1];               \
   do {                                          \
      va_list ap_;                               \
      va_start(ap_, fmt);                        \
      Bool ok_ = FormatKey(buf, fmt, ap_);       \
      va_end(ap_);                               \
      if (!ok_) {                                \
         onFail;                                 \
      }                                          \
   } while (0)

// Takes a finished key, where the public getters build theirs from a format. A record without a
// dictionary reads as one with no keys, so the default comes back in both cases. The key is passed
// through "%s" so that a percent sign in it is not taken as a format.
static int32_t
DictLong(SnapshotDict *d, int32_t def, const char *key)
{
   if (d->dict == NULL || !Dictionary_IsDefined(d->dict, key)) {
      return def;
   }
   return Dict_GetLong(d->dict, def, "%s", key);
}

static Bool
DictBool(SnapshotDict *d, Bool def, const char *key)
{
   if (d->dict == NULL || !Dictionary_IsDefined(d->dict, key)) {
      return def;
   }
   return Dict_GetBool(d->dict, def, "%s", key);
}

/* Borrowed: the value, or NULL when absent. */
static const char *
DictStringRef(SnapshotDict *d, const char *key)
{
   // The pointer belongs to the dictionary, so a caller that keeps the text beyond the next change
   // to the dictionary has to copy it, as DictString does.
   if (d->dict == NULL || !Dictionary_IsDefined(d->dict, key)) {
      return NULL;
   }
   return Dictionary_Get(d->dict, NULL, DICT_STRING, key)->stringValue;
}

// Treats an empty value as absent and an empty default as no default: with a default of ".", a
// stored "" reads as "." and not as an empty string. The caller frees the result.
static char *
DictString(SnapshotDict *d, const char *def, const char *key)
{
   const char *v = DictStringRef(d, key);
   if (v == NULL || *v == '\0') {
      v = def != NULL && *def != '\0' ? def : NULL;
   }
   return Util_SafeStrdup(v);
}

int32_t
SnapshotDictGetLong(SnapshotDict *d, int32_t def, const char *fmt, ...)
{
   SNAPSHOT_KEY(key, fmt, return def);
   return DictLong(d, def, key);
}

Bool
SnapshotDictGetBool(SnapshotDict *d, Bool def, const char *fmt, ...)
{
   SNAPSHOT_KEY(key, fmt, return def);
   return DictBool(d, def, key);
}

char *
SnapshotDictGetString(SnapshotDict *d, const char *def, const char *fmt, ...)
{
   // A key that does not fit yields a copy of the default, so the caller owns the result here just
   // as on the normal path.
   SNAPSHOT_KEY(key, fmt, return Util_SafeStrdup(def));
   return DictString(d, def, key);
}

// Compares with what a read would return, default included, so a value equal to the default is not
// added to a dictionary that lacks the key. With the default 4 and no key, setting 4 changes
// nothing, while setting 5 stores it and marks the dictionary dirty.
static void
SetLong(SnapshotDict *d, int32_t value, int32_t def, const char *key)
{
   if (d->dict != NULL && DictLong(d, def, key) != value) {
      Dict_SetLong(d->dict, value, "%s", key);
      d->dirty = TRUE;
   }
}

static void
SetBool(SnapshotDict *d, Bool value, Bool def, const char *key)
{
   // Both sides are reduced to zero or nonzero first, so two different nonzero values count as the
   // same TRUE and do not dirty the dictionary.
   if (d->dict != NULL && (DictBool(d, def, key) != 0) != (value != 0)) {
      Dict_SetBool(d->dict, value, "%s", key);
      d->dirty = TRUE;
   }
}

static void
SetString(SnapshotDict *d, const char *value, const char *def, const char *key)
{
   if (d->dict == NULL) {
      return;
   }
   // Reading through DictString makes a stored empty string look absent, so setting NULL over it
   // counts as no change. The copy is private to this comparison and is freed before the
   // dictionary is touched.
   char *cur = DictString(d, def, key);
   Bool same = (cur == NULL && value == NULL) ||
               (cur != NULL && value != NULL && strcmp(cur, value) == 0);
   free(cur);
   if (!same) {
      Dict_SetString(d->dict, value, "%s", key);
      d->dirty = TRUE;
   }
}

void
SnapshotDictSetLong(SnapshotDict *d, int32_t value, int32_t def, const char *fmt, ...)
{
   SNAPSHOT_KEY(key, fmt, return);
   SetLong(d, value, def, key);
}

void
SnapshotDictSetBool(SnapshotDict *d, Bool value, Bool def, const char *fmt, ...)
{
   SNAPSHOT_KEY(key, fmt, return);
   SetBool(d, value, def, key);
}

void
SnapshotDictSetString(SnapshotDict *d, const char *value, const char *def, const char *fmt, ...)
{
   SNAPSHOT_KEY(key, fmt, return);
   SetString(d, value, def, key);
}

// Carries the search for surplus keys through Dictionary_Iterate: the family prefix and count go
// in, and the names to remove come out in beyond.
typedef struct IndexedKeys {
   const char *prefix;
   size_t prefixLen;
   int32_t count;
   std::vector<std::string> beyond;
} IndexedKeys;

static void
CollectBeyondCB(const char *name, const char *, int, void *data)
{
   // With prefix "snapshot0.disk" and count 2, "snapshot0.disk12.mode" yields index 12 and is
   // collected, while "snapshot0.disk1.mode" stays. Names with no digit straight after the prefix,
   // such as "snapshot.current" under "snapshot", are left alone. Indexes of ten or more digits
   // are skipped, which keeps atoi within the range of an int.
   IndexedKeys *k = (IndexedKeys *)data;
   if (strncasecmp(name, k->prefix, k->prefixLen) != 0) {
      return;
   }
   const char *digits = name + k->prefixLen;
   const char *end = digits;
   while (*end >= '0' && *end <= '9') {
      end++;
   }
   /* "snapshot1" stands in "snapshot12." too: the index ends at the next non-digit. */
   if (end != digits && end - digits < 10 && (*end == '.' || *end == '\0') &&
       atoi(digits) >= k->count) {
      k->beyond.push_back(name);
   }
}

/*
 * Removes the keys of the items numbered count and up of an indexed family
 * (prefix "snapshot" for the records' "snapshot<N>.*", "snapshot0.disk" for a
 * record's disks): what a shorter list than the one read left behind.
 */
static void
UnsetBeyond(SnapshotDict *d, int32_t count, const char *fmt, ...) PRINTF_DECL(3, 4);

static void
UnsetBeyond(SnapshotDict *d, int32_t count, const char *fmt, ...)
{
   SNAPSHOT_KEY(prefix, fmt, return);
   if (d->dict == NULL) {
      return;
   }
   // Names are gathered first and unset after the iteration ends, so the dictionary does not
   // change while it is being walked. The names are copied into strings, since unsetting a key may
   // release the dictionary's own text.
   IndexedKeys k = { prefix, strlen(prefix), count, {} };
   Dictionary_Iterate(d->dict, CollectBeyondCB, &k, TRUE);
   for (const std::string &name : k.beyond) {
      Dictionary_Unset(d->dict, name.c_str());
      d->dirty = TRUE;
   }
}

/* A dictionary list in file order; FALSE when its count is beyond the bound. */
static Bool
GetList(SnapshotDict *d, const char *countKey, const char *itemPrefix, SnapshotStringList **list)
{
   // A zero or negative count reads as an empty list, because the loop below does not run. The
   // bound is checked before the first append, so a refused list leaves the caller's list as it
   // was.
   int32_t n = DictLong(d, 0, countKey);
   if (n > SNAPSHOT_MAX_LIST) {
      Log("SNAPSHOT: %s = %d is beyond %d.\n", countKey, n, SNAPSHOT_MAX_LIST);
      return FALSE;
   }
   for (int32_t i = 0; i < n; i++) {
      char key[SNAPSHOT_MAX_KEY + 1];
      snprintf(key, sizeof key, "%s%d", itemPrefix, i);
      char *s = DictString(d, NULL, key);
      SnapshotStringListAppend(list, s);
      free(s);
   }
   return TRUE;
}

// Writes the items from index 0, then the count, then drops the leftovers. Shrinking cloneOf from
// three items to one stores cloneOf0 and the count 1 and removes cloneOf1 and cloneOf2. The count
// key survives the cleanup because its name does not start with the item prefix.
static void
SetList(SnapshotDict *d, const SnapshotStringList *list, const char *countKey,
        const char *itemPrefix)
{
   int32_t n = 0;
   for (; list != NULL; list = list->next, n++) {
      char key[SNAPSHOT_MAX_KEY + 1];
      snprintf(key, sizeof key, "%s%d", itemPrefix, n);
      SetString(d, list->string, NULL, key);
   }
   SetLong(d, n, 0, countKey);
   UnsetBeyond(d, n, "%s", itemPrefix);
}

/* Snapshot tree. */

SnapshotTreeNode *
SnapshotTreeNodeNew(void)
{
   // Zeroed memory is a valid empty node: uid 0, no links, no disks and no file name. The root of
   // the snapshot tree stays in this state, and the writer recognises it by the missing file name.
   return (SnapshotTreeNode *)Util_SafeCalloc(1, sizeof(SnapshotTreeNode));
}

SnapshotTreeNode *
SnapshotTree_AddChild(SnapshotTreeNode *parent)
{
   // The new node is linked before its fields are filled, so from here on the tree owns it and
   // freeing the tree frees it too.
   ASSERT(parent != NULL);
   return SnapshotTreeLinkChild(parent, SnapshotTreeNodeNew());
}

// Adapts a plain function pointer with a data argument to the callable that SnapshotTreeWalkNodes
// takes. A callback ends the walk early by returning something other than success, as FindCB does.
SnapshotError
SnapshotTree_Walk(SnapshotTreeNode *start, SnapshotTreeWalkFn fn, void *data)
{
   ASSERT(fn != NULL);
   return SnapshotTreeWalkNodes(start, [&](SnapshotTreeNode *n) { return fn(n, data); });
}

static SnapshotError
FindCB(SnapshotTreeNode *node, void *data)
{
   // The pair is both question and answer: first holds the uid sought, and second receives the
   // node.
   std::pair<uint32_t, SnapshotTreeNode *> *q = (std::pair<uint32_t, SnapshotTreeNode *> *)data;
   if (node->uid == q->first) {
      q->second = node;
      return SnapshotMakeError(SSTERR_EXISTS, 0);   /* stops the walk */
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

// The error of the walk is ignored because it only signals that FindCB stopped it. The result is
// NULL when no node has the uid, and uid 0 matches a root, whose uid is left at zero.
SnapshotTreeNode *
SnapshotTree_Find(SnapshotTreeNode *start, uint32_t uid)
{
   std::pair<uint32_t, SnapshotTreeNode *> q(uid, NULL);
   SnapshotTree_Walk(start, FindCB, &q);
   return q.second;
}

// Releases what the entry holds but not the entry itself, which sits inside the node's disks
// array. diskLink is dropped without being freed. Resetting the pointers makes a second clear
// harmless.
void
SnapshotDiskEntryClear(SnapshotDiskEntry *e)
{
   free(e->node);
   free(e->fileName);
   e->node = NULL;
   e->fileName = NULL;
   e->diskLink = NULL;
}

// Frees the node as well as its fields, so the caller must have read or rewired its links
// beforehand and must not use the node afterwards.
static void
FreeNodeFields(SnapshotTreeNode *n)
{
   free(n->fileName);
   free(n->displayName);
   free(n->description);
   for (int i = 0; i < n->numDisks; i++) {
      SnapshotDiskEntryClear(&n->disks[i]);
   }
   free(n->disks);
   SnapshotStringList_Free(n->clones);
   free(n);
}

// Takes one node out and puts its children in its place, in order: removing N from the siblings A,
// N, B, where N has children x and y, leaves A, x, y, B. The root cannot be removed since it has
// no parent. Pointers held elsewhere, such as currentSnapshot, are not adjusted, so a caller has
// to move them first.
void
SnapshotTree_Remove(SnapshotTreeNode *node)
{
   ASSERT(node != NULL && node->parent != NULL);
   SnapshotTreeNode *parent = node->parent;
   // link points at the pointer that leads to node, either the parent's firstChild or an earlier
   // sibling's nextSibling, so the first child needs no special case when it is replaced below.
   SnapshotTreeNode **link = &parent->firstChild;
   while (*link != node) {
      ASSERT(*link != NULL);
      link = &(*link)->nextSibling;
   }
   if (node->firstChild != NULL) {
      SnapshotTreeNode *last = NULL;
      for (SnapshotTreeNode *c = node->firstChild; c != NULL; c = c->nextSibling) {
         c->parent = parent;
         last = c;
      }
      // The last child takes over the node's following siblings. This has to happen while the node
      // still exists, because its nextSibling is read here.
      last->nextSibling = node->nextSibling;
      *link = node->firstChild;
   } else {
      *link = node->nextSibling;
   }
   FreeNodeFields(node);
}

void
SnapshotTree_Free(SnapshotTreeNode *node)
{
   // The callback frees the node it is given, so this relies on SnapshotTreeWalkNodes having
   // fetched a node's links before it calls back.
   SnapshotTreeWalkNodes(node, [](SnapshotTreeNode *n) {
      FreeNodeFields(n);
      return SnapshotMakeError(SSTERR_SUCCESS, 0);
   });
}

/* Reading. */

static Bool
IsHardDiskType(const char *type)
{
   // Other device types, such as a CD-ROM, have no place among the disks of a snapshot, and
   // ReadCurrentDisks skips them. The comparison ignores case.
   static const char *const types[] = { "disk", "scsi-hardDisk", "ata-hardDisk", "plaindisk",
                                        "rawdisk" };
   for (const char *t : types) {
      if (strcasecmp(type, t) == 0) {
         return TRUE;
      }
   }
   return FALSE;
}

static void
AddDisk(SnapshotTreeNode *n, const char *node, const char *fileName, int mode)
{
   // Growing the array may move it, so a pointer to an earlier entry is no longer valid after this
   // call. Both strings are copied, and the caller keeps its own.
   n->disks = (SnapshotDiskEntry *)Util_SafeRealloc(n->disks,
                                                    (n->numDisks + 1) * sizeof *n->disks);
   SnapshotDiskEntry *e = &n->disks[n->numDisks++];
   e->node = Util_SafeStrdup(node);
   e->fileName = Util_SafeStrdup(fileName);
   e->mode = mode;
   e->diskLink = NULL;
}

/* The current disks from the device nodes, in their fixed order. */
static SnapshotError
ReadCurrentDisks(SnapshotConfigInfo *info)
{
   // The four IDE nodes are looked at in any case, while the 16 units of a SCSI controller are
   // added only when that controller is present. With four controllers present that makes 4 + 64 =
   // 68 candidates. The order here decides the order of currentState's disks.
   std::vector<std::string> nodes = { "ide0:0", "ide0:1", "ide1:0", "ide1:1" };
   for (int c = 0; c < 4; c++) {
      if (SnapshotDictGetBool(&info->cfgDict, FALSE, "scsi%d.present", c)) {
         for (int u = 0; u < 16; u++) {
            nodes.push_back("scsi" + std::to_string(c) + ":" + std::to_string(u));
         }
      }
   }
   for (const std::string &node : nodes) {
      const char *n = node.c_str();
      if (!SnapshotDictGetBool(&info->cfgDict, FALSE, "%s.present", n)) {
         continue;
      }
      // A present device without a deviceType counts as a disk.
      char *type = SnapshotDictGetString(&info->cfgDict, "disk", "%s.deviceType", n);
      Bool isDisk = type != NULL && IsHardDiskType(type);
      free(type);
      char *file = isDisk ? SnapshotDictGetString(&info->cfgDict, NULL, "%s.fileName", n) : NULL;
      // Covers both a device that is not a hard disk and a disk with no or an empty file name.
      // Neither is an error; the node is left out of the current state.
      if (file == NULL) {
         continue;
      }
      // The default guarantees a string to compare, so an absent or empty mode means persistent.
      // An unknown mode fails the whole read, since it leaves open how the disk should be treated.
      char *modeText = SnapshotDictGetString(&info->cfgDict, "persistent", "%s.mode", n);
      int mode = -1;
      if (strcasecmp(modeText, "persistent") == 0) {
         mode = SNAPSHOT_DISK_PERSISTENT;
      } else if (strcasecmp(modeText, "independent-persistent") == 0) {
         mode = SNAPSHOT_DISK_INDEPENDENT_PERSISTENT;
      } else if (strcasecmp(modeText, "independent-nonpersistent") == 0) {
         mode = SNAPSHOT_DISK_INDEPENDENT_NONPERSISTENT;
      }
      if (mode < 0) {
         Log("SNAPSHOT: Illegal mode for '%s': %s.\n", file, modeText);
         free(modeText);
         free(file);
         return SnapshotMakeError(SSTERR_CONFIG, 0);
      }
      free(modeText);
      AddDisk(info->currentState, n, file, mode);
      free(file);
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

/*
 * The snapshot records.  Parents are looked up in an index of the records
 * read so far, so a parent must be defined before its children: a record
 * naming any other parent cannot be placed and the descriptor is refused.
 */
static SnapshotError
ReadSnapshots(SnapshotConfigInfo *info)
{
   SnapshotDict *d = &info->rysdDict;
   // A missing or negative count gives a tree with just its root, because the loop below does not
   // run. This is also what a newly created, empty descriptor reads as.
   int32_t num = SnapshotDictGetLong(d, 0, "snapshot.numSnapshots");
   if (num > SNAPSHOT_MAX_SNAPSHOTS) {
      Log("SNAPSHOT: snapshot.numSnapshots = %d is beyond %d.\n", num, SNAPSHOT_MAX_SNAPSHOTS);
      return SnapshotMakeError(SSTERR_CONFIG, 0);
   }
   std::unordered_map<uint32_t, SnapshotTreeNode *> byUid;
   for (int32_t n = 0; n < num; n++) {
      // Parent 0 stands for the root. If snapshot0 has uid 1 and parent 0, snapshot1 may name
      // parent 1; with the two records swapped, the child would come first and be refused. A
      // record naming its own uid fails too, unless an earlier record has that uid, because it is
      // indexed only after it is read.
      uint32_t parentUid = (uint32_t)SnapshotDictGetLong(d, 0, "snapshot%d.parent", n);
      SnapshotTreeNode *parent = info->tree;
      if (parentUid != 0) {
         auto it = byUid.find(parentUid);
         if (it == byUid.end()) {
            Log("SNAPSHOT: snapshot%d names parent %u, which no earlier record defines.\n", n,
                parentUid);
            return SnapshotMakeError(SSTERR_INCONSISTENT, 0);
         }
         parent = it->second;
      }
      int32_t numClones = SnapshotDictGetLong(d, 0, "snapshot%d.numClones", n);
      int32_t numDisks = SnapshotDictGetLong(d, 0, "snapshot%d.numDisks", n);
      // Checked before the node is created, so a refused record leaves nothing half built in the
      // tree and no oversized array is allocated.
      if (numClones > SNAPSHOT_MAX_CLONES || numDisks > SNAPSHOT_MAX_DISKS) {
         Log("SNAPSHOT: snapshot%d has %d clones and %d disks, beyond %d and %d.\n", n,
             numClones, numDisks, SNAPSHOT_MAX_CLONES, SNAPSHOT_MAX_DISKS);
         return SnapshotMakeError(SSTERR_CONFIG, 0);
      }

      /* Only the tree's root has no state file: the writer would take the record for it. */
      char *fileName = SnapshotDictGetString(d, NULL, "snapshot%d.filename", n);
      if (fileName == NULL) {
         Log("SNAPSHOT: snapshot%d names no state file.\n", n);
         return SnapshotMakeError(SSTERR_CONFIG, 0);
      }

      SnapshotTreeNode *node = SnapshotTree_AddChild(parent);
      node->uid = (uint32_t)SnapshotDictGetLong(d, 0, "snapshot%d.uid", n);
      // Ownership of the string passes to the node. It was read before the node was added so that
      // a record without a state file fails before it joins the tree.
      node->fileName = fileName;
      node->displayName = SnapshotDictGetString(d, NULL, "snapshot%d.displayName", n);
      node->description = SnapshotDictGetString(d, NULL, "snapshot%d.description", n);
      uint32_t high = (uint32_t)SnapshotDictGetLong(d, 0, "snapshot%d.createTimeHigh", n);
      uint32_t low = (uint32_t)SnapshotDictGetLong(d, 0, "snapshot%d.createTimeLow", n);
      // The halves are stored as signed 32-bit numbers, so both go through uint32_t before they
      // are joined; otherwise a negative low half would be sign-extended over the high one. High 1
      // and low -1 give 4294967296 + 4294967295 = 8589934591.
      node->createTime = (int64_t)(((uint64_t)high << 32) | low);
      node->type = SnapshotDictGetLong(d, 0, "snapshot%d.type", n);
      for (int32_t i = 0; i < numClones; i++) {
         char *s = SnapshotDictGetString(d, NULL, "snapshot%d.clone%d", n, i);
         SnapshotStringListAppend(&node->clones, s);
         free(s);
      }
      if (numDisks > 0) {
         // The entries start zeroed, so numDisks can be set before they are filled and diskLink is
         // already NULL.
         node->disks = (SnapshotDiskEntry *)Util_SafeCalloc(numDisks, sizeof *node->disks);
         node->numDisks = numDisks;
         for (int32_t i = 0; i < numDisks; i++) {
            SnapshotDiskEntry *e = &node->disks[i];
            e->fileName = SnapshotDictGetString(d, NULL, "snapshot%d.disk%d.fileName", n, i);
            e->node = SnapshotDictGetString(d, NULL, "snapshot%d.disk%d.node", n, i);
            e->mode = SnapshotDictGetLong(d, 0, "snapshot%d.disk%d.mode", n, i);
         }
      }
      // Uid 0 is reserved for the root, so a record without a uid stays in the tree but cannot be
      // named as a parent.
      if (node->uid != 0) {
         byUid.emplace(node->uid, node);   /* the first record of a uid wins, as a find would */
      }
   }

   uint32_t current = (uint32_t)SnapshotDictGetLong(d, 0, "snapshot.current");
   if (current == 0) {
      info->currentSnapshot = info->tree;
   } else {
      auto it = byUid.find(current);
      // An unknown uid is not an error here. currentSnapshot becomes NULL, distinct from the root,
      // and code that uses it has to expect that.
      info->currentSnapshot = it != byUid.end() ? it->second : NULL;
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

// Fills the record step by step and returns at the first failure without undoing anything;
// ReadRecord then hands the partial record to SnapshotConfig_Free. The descriptor is locked before
// it is loaded, so its contents are read under the lock.
static SnapshotError
OpenFiles(SnapshotConfigInfo *info, const char *cfgPath, Bool vmProcessMode, int lockMode)
{
   if (!File_Exists(cfgPath)) {
      Log("SNAPSHOT:ConfigInfoRead: File %s doesn't exist.\n", cfgPath);
      return SnapshotMakeError(SSTERR_NOTFOUND, 0);
   }
   // Opening for writing tests the permission before any work is done. The handle stays in the
   // record until SnapshotConfig_Free closes it.
   if (lockMode == SNAPSHOT_LOCK_WRITE &&
       FileIO_Open(&info->cfgFileIO, cfgPath, FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN) !=
          FILEIO_SUCCESS) {
      Log("SNAPSHOT:ConfigInfoRead: No write access to `%s'.\n", cfgPath);
      return SnapshotMakeError(SSTERR_NOPERM, 0);
   }
   if (!vmProcessMode) {
      info->cfgDict.dict = Dictionary_Create();
      if (!Dictionary_Load(info->cfgDict.dict, cfgPath, 18)) {
         Warning("SNAPSHOT: Unable to load dict from '%s'.\n", cfgPath);
         return SnapshotMakeError(SSTERR_DICTIONARY, 0);
      }
      /* Unlocked, an encrypted dictionary is written back encrypted with its own key. */
      if (Dictionary_IsEncrypted(info->cfgDict.dict) &&
          (info->keyLocator == NULL ||
           !Dictionary_Unlock(info->cfgDict.dict, info->keyLocator, NULL, 18))) {
         Log("SNAPSHOT:ConfigInfoRead: No key opens `%s'.\n", cfgPath);
         return SnapshotMakeError(SSTERR_NOPERM, 0);
      }
   } else {
      char *full = File_FullPath(cfgPath);
      // This dictionary is borrowed from the running VM. runningCfg records that, so the writer
      // does not flush it and SnapshotConfig_Free does not release it. When none is found, the
      // dictionary stays NULL and the configuration getters return their defaults.
      info->cfgDict.dict = full != NULL ? SnapshotFindVMProcessConfig(full) : NULL;
      info->runningCfg = info->cfgDict.dict != NULL;
      free(full);
   }

   /*
    * The VM process holds its configuration itself and runs only VMs it
    * accepted; its defaults would fail the gate on every read.
    */
   if (!vmProcessMode) {
      char *version = SnapshotDictGetString(&info->cfgDict, "1", "config.version");
      // Either condition is enough. Version "7" with snapshot.version 2 passes, while "7" with no
      // snapshot.version falls back to 1 and is refused. The version is compared as text, so "8"
      // is the one value that passes by itself.
      Bool ok = strcasecmp(version, "8") == 0 ||
                SnapshotDictGetLong(&info->cfgDict, 1, "snapshot.version") > 1;
      if (!ok) {
         Log("Snapshot failed due to version error: %s\n", version);
      }
      free(version);
      if (!ok) {
         return SnapshotMakeError(SSTERR_VERSION, 0);
      }
   }

   info->cfgFilename = File_FullPath(cfgPath);
   if (info->cfgFilename == NULL) {
      return SnapshotMakeError(SSTERR_NOTFOUND, 0);
   }
   File_GetPathName(info->cfgFilename, &info->vmPath, &info->vmName);
   SnapshotUtil_StripConfigExtension(info->vmName);
   // The 7 covers the slash, the five characters of ".rysd" and the terminator. For "/vms/a" and
   // "a" that is 6 + 1 + 7 = 14 bytes, which "/vms/a/a.rysd" fills exactly.
   size_t len = strlen(info->vmPath) + strlen(info->vmName) + 7;
   info->rysdFilename = (char *)Util_SafeMalloc(len);
   snprintf(info->rysdFilename, len, "%s/%s.rysd", info->vmPath, info->vmName);
   info->rysdDict.dict = Dictionary_Create();

   if (lockMode != SNAPSHOT_LOCK_NONE) {
      int access = FILEIO_OPEN_ACCESS_READ | FILEIO_ACCESS_LOCK;
      if (lockMode == SNAPSHOT_LOCK_WRITE) {
         access |= FILEIO_OPEN_ACCESS_WRITE;
      }
      // FILEIO_OPEN_CREATE makes the descriptor when it is absent, so a VM without snapshots also
      // has a file to lock, and even a read lock can leave a new file behind.
      FileIOResult r = FileIO_Open(&info->rysdFileIO, info->rysdFilename, access,
                                   FILEIO_OPEN_CREATE);
      if (r != FILEIO_SUCCESS) {
         Log("SNAPSHOT: Unable to open and lock file '%s'.\n", info->rysdFilename);
         return r == FILEIO_ERROR ? SnapshotMakeError(SSTERR_NOPERM, 0)
                                  : SnapshotMakeError(SSTERR_FILEIO, r);
      }
   }
   info->lockMode = lockMode;
   // With SNAPSHOT_LOCK_NONE nothing creates the descriptor, so it may be missing. The empty
   // dictionary then stays in place and the record reads as having no snapshots.
   if (File_Exists(info->rysdFilename) &&
       !Dictionary_Load(info->rysdDict.dict, info->rysdFilename, 18)) {
      Warning("SNAPSHOT: Unable to load dict from '%s'.\n", info->rysdFilename);
      return SnapshotMakeError(SSTERR_DICTIONARY, 0);
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

static SnapshotError
ReadValues(SnapshotConfigInfo *info)
{
   SnapshotDict *cfg = &info->cfgDict;
   SnapshotDict *sd = &info->rysdDict;

   // The last uid is held as unsigned but stored as a signed number, and the cast restores it.
   info->lastUID = (uint32_t)SnapshotDictGetLong(sd, 0, "snapshot.lastUID");
   info->workingDir = SnapshotDictGetString(cfg, NULL, "workingDir");
   info->vmStateReadOnly = SnapshotDictGetBool(cfg, FALSE, "checkpoint.vmState.readOnly");
   info->fileSearchPath = SnapshotDictGetString(cfg, ".", "fileSearchPath");
   info->nvram = SnapshotDictGetString(cfg, "nvram", "nvram");
   info->templateVM = SnapshotDictGetBool(cfg, FALSE, "templateVM");
   if (!GetList(sd, "numCloneOf", "cloneOf", &info->cloneOf)) {
      return SnapshotMakeError(SSTERR_CONFIG, 0);
   }
   // The descriptor's list takes precedence, and the configuration file is consulted only when
   // that list is empty.
   if (info->cloneOf == NULL) {
      if (!GetList(cfg, "numCloneOf", "cloneOf", &info->cloneOf)) {
         return SnapshotMakeError(SSTERR_CONFIG, 0);
      }
      /* The list moves to the descriptor with the next write. */
      if (info->cloneOf != NULL && info->lockMode == SNAPSHOT_LOCK_WRITE) {
         SetList(sd, info->cloneOf, "numCloneOf", "cloneOf");
      }
   }
   if (!GetList(sd, "numSentinels", "sentinel", &info->sentinels)) {
      return SnapshotMakeError(SSTERR_CONFIG, 0);
   }
   info->displayName = SnapshotDictGetString(cfg, NULL, "displayName");

   int32_t mru = SnapshotDictGetLong(sd, 4, "snapshot.mru.maxNum");
   if (mru > SNAPSHOT_MAX_MRU) {
      Log("SNAPSHOT: snapshot.mru.maxNum = %d is beyond %d.\n", mru, SNAPSHOT_MAX_MRU);
      return SnapshotMakeError(SSTERR_CONFIG, 0);
   }
   // A negative count becomes 0 and no array is allocated, so code that walks mru must go by
   // mruCount. An absent key means four slots, and slots without a stored uid read as 0.
   info->mruCount = mru > 0 ? mru : 0;
   if (info->mruCount > 0) {
      info->mru = (uint32_t *)Util_SafeCalloc(info->mruCount, sizeof *info->mru);
      for (int i = 0; i < info->mruCount; i++) {
         info->mru[i] = (uint32_t)SnapshotDictGetLong(sd, 0, "snapshot.mru%d.uid", i);
      }
   }

   // The working directory goes to the front of the search path, so later lookups through that
   // path can use it. The old path is freed only after the new one has been built from it.
   if (info->workingDir != NULL) {
      char *p = SnapshotUtil_PathListPrepend(info->fileSearchPath, info->workingDir);
      free(info->fileSearchPath);
      info->fileSearchPath = p;
   }
   info->vmState = SnapshotDictGetString(cfg, NULL, "checkpoint.vmState");
   info->tree = SnapshotTreeNodeNew();
   // The current state is a node of its own outside the tree, so walks of info->tree do not reach
   // it. Code that handles the disks of both must visit it separately, as
   // SnapshotConfigInfoExpandDisks does.
   info->currentState = SnapshotTreeNodeNew();
   info->currentState->fileName = Util_SafeStrdup("currentState");

   SnapshotError err = ReadSnapshots(info);
   if (!Snapshot_IsSuccess(err)) {
      return err;
   }
   return ReadCurrentDisks(info);
}

// The common reader behind both public ones. The caller gets either a complete record, which it
// must free, or NULL in *out with the error. keyLocator is borrowed and is not released with the
// record.
static SnapshotError
ReadRecord(const char *cfgPath, Bool vmProcessMode, int lockMode, KeyLocatorState *keyLocator,
           SnapshotConfigInfo **out)
{
   ASSERT(cfgPath != NULL && out != NULL);
   ASSERT(lockMode >= SNAPSHOT_LOCK_NONE && lockMode <= SNAPSHOT_LOCK_WRITE);
   *out = NULL;
   SnapshotConfigInfo *info = (SnapshotConfigInfo *)Util_SafeCalloc(1, sizeof *info);
   // A zeroed handle is not necessarily an invalid one. Marking both invalid at once lets
   // SnapshotConfig_Free tell which were opened when OpenFiles fails early.
   FileIO_Invalidate(&info->cfgFileIO);
   FileIO_Invalidate(&info->rysdFileIO);
   info->vmProcessMode = vmProcessMode;
   info->keyLocator = keyLocator;

   SnapshotError err = OpenFiles(info, cfgPath, vmProcessMode, lockMode);
   if (Snapshot_IsSuccess(err)) {
      err = ReadValues(info);
   }
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotConfigInfoRead: Error %d\n", err.type);
      SnapshotConfig_Free(info);
      return err;
   }
   *out = info;
   return err;
}

SnapshotError
SnapshotConfigInfoRead(const char *cfgPath, Bool vmProcessMode, int lockMode,
                       SnapshotConfigInfo **out)
{
   ASSERT(cfgPath != NULL);
   char *full = File_FullPath(cfgPath);
   // The key locator is looked up by full path, and finding none is not yet a failure: it matters
   // in OpenFiles only when the dictionary proves to be encrypted.
   KeyLocatorState *keyLocator = full != NULL ? SnapshotFindKeyLocator(full) : NULL;
   free(full);
   return ReadRecord(cfgPath, vmProcessMode, lockMode, keyLocator, out);
}

// Reads a configuration with the key locator of a record already read instead of looking one up by
// path. It goes to the file itself even inside the VM process. The new record shares from's
// locator, which must outlive the read.
SnapshotError
SnapshotConfigInfoReadDerived(const char *cfgPath, int lockMode, const SnapshotConfigInfo *from,
                              SnapshotConfigInfo **out)
{
   ASSERT(from != NULL);
   return ReadRecord(cfgPath, FALSE, lockMode, from->keyLocator, out);
}

/* Expansion. */

SnapshotError
SnapshotConfigInfoReadForQuery(const char *cfgPath, SnapshotConfigInfo **info)
{
   // Leaves the disk names as stored, so a missing disk does not fail a query. The record keeps
   // its read lock until the caller frees it.
   SnapshotError err =
      SnapshotConfigInfoRead(cfgPath, SnapshotIsVMProcessMode(), SNAPSHOT_LOCK_READ, info);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigInfoExpandFiles(*info);
   }
   return err;
}

SnapshotError
SnapshotConfigInfoExpandFiles(SnapshotConfigInfo *info)
{
   ASSERT(info != NULL);
   // A state file that cannot be found clears vmState instead of failing the call, and a write of
   // this record then stores no state name either.
   if (info->vmState != NULL) {
      char *full = NULL;
      if (SnapshotUtil_FindFile(info, info->vmState, &full)) {
         free(info->vmState);
         info->vmState = full;
      } else {
         Log("Unable to find %s.  Setting vmState to NULL.\n", info->vmState);
         free(info->vmState);
         info->vmState = NULL;
      }
   }
   if (info->nvram != NULL) {
      // The old path is freed first, so a second expansion does not leak. nvram itself keeps the
      // name as configured, because that is what the writer stores; the 2 extra bytes are for the
      // slash and the terminator.
      free(info->nvramFile);
      size_t len = strlen(info->vmPath) + strlen(info->nvram) + 2;
      info->nvramFile = (char *)Util_SafeMalloc(len);
      snprintf(info->nvramFile, len, "%s/%s", info->vmPath, info->nvram);
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

// Passes the arguments of SnapshotConfigInfoExpandDisks through the tree walk. missing is the
// caller's and may be NULL.
typedef struct ExpandState {
   SnapshotConfigInfo *info;
   Bool allowMissing;
   SnapshotMissingFile *missing;
} ExpandState;

static SnapshotError
ExpandNodeDisks(SnapshotTreeNode *node, void *data)
{
   ExpandState *st = (ExpandState *)data;
   for (int i = 0; i < node->numDisks; i++) {
      SnapshotDiskEntry *e = &node->disks[i];
      char *full = NULL;
      if (e->fileName != NULL && SnapshotUtil_FindFile(st->info, e->fileName, &full)) {
         // The stored name is replaced only once the full one is known, so a disk that is not
         // found keeps its name as read. Disks expanded before a failure stay expanded.
         free(e->fileName);
         e->fileName = full;
         continue;
      }
      Log("SNAPSHOT:Unable to find file %s\n", e->fileName != NULL ? e->fileName : "(null)");
      if (st->allowMissing) {
         continue;   /* the others are still expanded */
      }
      if (st->missing != NULL) {
         st->missing->kind = SNAPSHOT_MISSING_DISK;
         // An earlier name is freed first, so the caller can reuse the structure but has to start
         // with fileName NULL or an allocated string.
         free(st->missing->fileName);
         st->missing->fileName = Util_SafeStrdup(e->fileName);
      }
      return SnapshotMakeError(SSTERR_NOTFOUND, 0);
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

SnapshotError
SnapshotConfigInfoExpandDisks(SnapshotConfigInfo *info, Bool allowMissing,
                              SnapshotMissingFile *missing)
{
   // With allowMissing no missing file is reported, so asking for both is a caller's mistake.
   ASSERT(info != NULL && !(allowMissing && missing != NULL));
   ExpandState st = { info, allowMissing, missing };
   // The current state goes first, and if one of its disks is missing the tree is not walked at
   // all.
   SnapshotError err = ExpandNodeDisks(info->currentState, &st);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotTree_Walk(info->tree, ExpandNodeDisks, &st);
   }
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotConfigInfoExpandDisks: Error %d\n", err.type);
   }
   return err;
}

// The strict form: a single missing disk fails it. It leaves the record to the caller on failure,
// unlike SnapshotConfig_Read, which frees it.
SnapshotError
SnapshotConfigInfoExpand(SnapshotConfigInfo *info)
{
   SnapshotError err = SnapshotConfigInfoExpandFiles(info);
   if (Snapshot_IsSuccess(err)) {
      err = SnapshotConfigInfoExpandDisks(info, FALSE, NULL);
   }
   if (!Snapshot_IsSuccess(err)) {
      Log("SNAPSHOT:SnapshotConfigInfoExpand: Error %d\n", err.type);
   }
   return err;
}

SnapshotError
SnapshotConfig_Read(const char *cfgPath, int lockMode, SnapshotConfigInfo **out)
{
   ASSERT(out != NULL);
   SnapshotError err = SnapshotConfigInfoRead(cfgPath, SnapshotIsVMProcessMode(), lockMode,
                                              out);
   if (Snapshot_IsSuccess(err)) {
      // An expansion error releases the record and with it the descriptor lock, so a caller that
      // gets an error has nothing to free.
      err = SnapshotConfigInfoExpand(*out);
      if (!Snapshot_IsSuccess(err)) {
         SnapshotConfig_Free(*out);
         *out = NULL;
      }
   }
   return err;
}

/* Writing. */

/* The base name when a file of that base name is found through the search path. */
static char *
StoredDiskName(const SnapshotConfigInfo *info, const char *fileName)
{
   if (fileName == NULL) {
      return NULL;
   }
   // Undoes the expansion of ExpandNodeDisks: "/vms/a/d.vmdk" is stored as "d.vmdk" if the search
   // path finds that name, and in full otherwise, so the stored name can still be resolved. The
   // caller frees the result.
   char *base = NULL;
   File_GetPathName(fileName, NULL, &base);
   if (base != NULL && *base != '\0' && SnapshotUtil_FindFile(info, base, NULL)) {
      return base;
   }
   free(base);
   return Util_SafeStrdup(fileName);
}

// n is the number of the next record during the walk and the total once it is over, which
// SnapshotConfig_Write stores as snapshot.numSnapshots.
typedef struct WriteState {
   SnapshotConfigInfo *info;
   int32_t n;
} WriteState;

static SnapshotError
WriteRecordCB(SnapshotTreeNode *node, void *data)
{
   WriteState *st = (WriteState *)data;
   // The root is passed over without using up a number, so the first real snapshot becomes
   // snapshot0.
   if (node->fileName == NULL) {
      return SnapshotMakeError(SSTERR_SUCCESS, 0);
   }
   SnapshotDict *d = &st->info->rysdDict;
   // Records are numbered afresh in walk order on each write. ReadSnapshots accepts a parent only
   // from a lower number, so the walk has to reach parents before their children.
   int32_t n = st->n++;
   char prefix[64];
   snprintf(prefix, sizeof prefix, "snapshot%d.", n);

   // Uids above the signed range are stored as negative numbers: 3000000000 becomes -1294967296,
   // and the reader's cast turns it back.
   SnapshotDictSetLong(d, (int32_t)node->uid, 0, "%suid", prefix);
   SnapshotDictSetString(d, node->fileName, NULL, "%sfilename", prefix);
   // A child of the root stores parent 0, since the root's uid is 0, and the reader takes 0 to
   // mean the root again.
   SnapshotDictSetLong(d, node->parent != NULL ? (int32_t)node->parent->uid : 0, 0, "%sparent",
                       prefix);
   SnapshotDictSetString(d, node->displayName, NULL, "%sdisplayName", prefix);
   SnapshotDictSetString(d, node->description, NULL, "%sdescription", prefix);
   SnapshotDictSetLong(d, node->type, 0, "%stype", prefix);
   SnapshotDictSetLong(d, (int32_t)(uint32_t)((uint64_t)node->createTime >> 32), 0,
                       "%screateTimeHigh", prefix);
   SnapshotDictSetLong(d, (int32_t)(uint32_t)((uint64_t)node->createTime & 0xFFFFFFFFu), 0,
                       "%screateTimeLow", prefix);
   char countKey[80], itemPrefix[80];
   snprintf(countKey, sizeof countKey, "%snumClones", prefix);
   snprintf(itemPrefix, sizeof itemPrefix, "%sclone", prefix);
   SetList(d, node->clones, countKey, itemPrefix);
   SnapshotDictSetLong(d, node->numDisks, 0, "%snumDisks", prefix);
   for (int i = 0; i < node->numDisks; i++) {
      const SnapshotDiskEntry *e = &node->disks[i];
      char *stored = StoredDiskName(st->info, e->fileName);
      SnapshotDictSetString(d, stored, NULL, "%sdisk%d.fileName", prefix, i);
      free(stored);
      SnapshotDictSetString(d, e->node, NULL, "%sdisk%d.node", prefix, i);
      SnapshotDictSetLong(d, e->mode, 0, "%sdisk%d.mode", prefix, i);
   }
   // The trailing "disk" limits the cleanup to this record's disk keys; its other keys do not
   // match the prefix.
   UnsetBeyond(d, node->numDisks, "%sdisk", prefix);
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

static Bool
FlushDict(SnapshotDict *d, const char *path)
{
   if (d->dict == NULL || !d->dirty) {
      return TRUE;
   }
   if (!Dictionary_Write(d->dict, path)) {
      Log("SNAPSHOT: Unable to write '%s'.\n", path);
      return FALSE;
   }
   // Cleared only after a successful write, so a failed one can be tried again with the changes
   // still pending.
   d->dirty = FALSE;
   return TRUE;
}

// Brings both dictionaries in line with the record in memory first and writes the files at the
// end. A record read under the shared read lock must not come here.
SnapshotError
SnapshotConfig_Write(SnapshotConfigInfo *info)
{
   ASSERT(info != NULL && info->lockMode != SNAPSHOT_LOCK_READ);
   SnapshotDict *cfg = &info->cfgDict;
   SnapshotDict *sd = &info->rysdDict;

   char *version = SnapshotDictGetString(cfg, "1", "config.version");
   // An absent version counts as 1. Anything below 8 is raised, so the file passes the gate in
   // OpenFiles next time, and a higher number is left as it is.
   if (atoi(version) < SNAPSHOT_CONFIG_VERSION) {
      SnapshotDictSetString(cfg, "8", "1", "config.version");
   }
   free(version);

   SnapshotDictSetLong(sd, (int32_t)info->lastUID, 0, "snapshot.lastUID");
   SnapshotDictSetString(cfg, info->workingDir, NULL, "workingDir");
   /* No node of that uid: stored as none, so the next read is based on the root. */
   SnapshotDictSetLong(sd, info->currentSnapshot != NULL ? (int32_t)info->currentSnapshot->uid : 0,
                       0, "snapshot.current");
   SnapshotDictSetBool(cfg, info->vmStateReadOnly, FALSE, "checkpoint.vmState.readOnly");
   SnapshotDictSetString(cfg, info->fileSearchPath, ".", "fileSearchPath");

   SnapshotDictSetLong(sd, info->mruCount, 4, "snapshot.mru.maxNum");
   for (int i = 0; i < info->mruCount; i++) {
      SnapshotDictSetLong(sd, (int32_t)info->mru[i], 0, "snapshot.mru%d.uid", i);
   }
   // snapshot.mru.maxNum starts with the same prefix but has a dot where the index would be, so it
   // is kept.
   UnsetBeyond(sd, info->mruCount, "snapshot.mru");

   WriteState st = { info, 0 };
   // The result can be ignored because WriteRecordCB returns success on each of its paths.
   SnapshotTree_Walk(info->tree, WriteRecordCB, &st);
   SnapshotDictSetLong(sd, st.n, 0, "snapshot.numSnapshots");
   /* Readers stop at the count; a removed snapshot's block must not outlive it either. */
   UnsetBeyond(sd, st.n, "snapshot");

   char *stateBase = NULL;
   if (info->vmState != NULL) {
      // Only the base name is stored; the directory is found again by
      // SnapshotConfigInfoExpandFiles on a later read.
      File_GetPathName(info->vmState, NULL, &stateBase);
   }
   SnapshotDictSetString(cfg, stateBase, NULL, "checkpoint.vmState");
   free(stateBase);
   SnapshotDictSetString(cfg, info->nvram, "nvram", "nvram");
   SnapshotDictSetBool(cfg, info->templateVM, FALSE, "templateVM");

   SetList(sd, info->cloneOf, "numCloneOf", "cloneOf");
   SetList(sd, info->sentinels, "numSentinels", "sentinel");
   SnapshotDictSetString(cfg, info->displayName, "", "displayName");

   // Of the current disks only the file names are written back. Their modes and device types in
   // the configuration stay as they were read.
   for (int i = 0; i < info->currentState->numDisks; i++) {
      const SnapshotDiskEntry *e = &info->currentState->disks[i];
      char *stored = StoredDiskName(info, e->fileName);
      SnapshotDictSetString(cfg, stored, NULL, "%s.fileName", e->node);
      free(stored);
   }

   /*
    * Each file is replaced whole or not at all; the descriptor only after the
    * configuration.  The running VM's own configuration keeps the changes for
    * the VM process to save.
    */
   if (info->runningCfg) {
      cfg->dirty = FALSE;
   }
   if (!FlushDict(cfg, info->cfgFilename) || !FlushDict(sd, info->rysdFilename)) {
      return SnapshotMakeError(SSTERR_DICTIONARY, 0);
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

// Accepts NULL and also a record that ReadRecord abandoned halfway. currentSnapshot points into
// the tree and keyLocator is borrowed, so neither is freed here.
void
SnapshotConfig_Free(SnapshotConfigInfo *info)
{
   if (info == NULL) {
      return;
   }
   if (info->cfgDict.dict != NULL && !info->runningCfg) {
      Dictionary_Free(info->cfgDict.dict);
   }
   if (info->rysdDict.dict != NULL) {
      Dictionary_Free(info->rysdDict.dict);
   }
   if (FileIO_IsValid(&info->cfgFileIO)) {
      FileIO_Close(&info->cfgFileIO);
   }
   if (FileIO_IsValid(&info->rysdFileIO)) {
      FileIO_Close(&info->rysdFileIO);   /* releases the descriptor lock */
   }
   free(info->cfgFilename);
   free(info->rysdFilename);
   free(info->vmName);
   free(info->vmPath);
   SnapshotTree_Free(info->tree);
   SnapshotTree_Free(info->currentState);
   free(info->mru);
   free(info->workingDir);
   free(info->fileSearchPath);
   free(info->vmState);
   free(info->nvram);
   free(info->nvramFile);
   SnapshotStringList_Free(info->cloneOf);
   free(info->displayName);
   SnapshotStringList_Free(info->sentinels);
   free(info);
}

// Copies a fixed set of settings between the configuration dictionaries in memory. The target file
// changes only when the caller writes dst.
SnapshotError
SnapshotConfig_CopySettings(SnapshotConfigInfo *src, SnapshotConfigInfo *dst)
{
   ASSERT(src != NULL && dst != NULL);
   static const char *const strings[] = { "snapshot.action", "priority.grabbed",
                                          "priority.ungrabbed", "kilnorFile",
                                          "extendedConfigFile", "uuid.bios", "uuid.location",
                                          "uuid.action" };
   static const struct { const char *key; Bool def; } bools[] = {
      { "inVMTeam", FALSE },
      { "mainMem.partialLazySave", FALSE },
      { "mainMem.partialLazyRestore", FALSE },
      { "mainMem.pageFileSave", FALSE },
      { "mainMem.traceSave", TRUE },
   };
   static const struct { const char *key; int32_t def; } longs[] = {
      { "mainMem.ioBlockPages", 32 },
      { "mainMem.ioWait", 25 },
      { "mainMem.prefetchMB", -1 },
   };
   for (const char *key : strings) {
      // A string absent from the source is passed on as NULL, so a value that dst had under that
      // key does not survive.
      char *v = DictString(&src->cfgDict, NULL, key);
      SetString(&dst->cfgDict, v, NULL, key);
      free(v);
   }
   for (const auto &b : bools) {
      // The same default serves for reading and comparing. If mainMem.traceSave is absent in src
      // but FALSE in dst, it reads as TRUE and dst is changed to TRUE; if it is absent in both,
      // nothing is written.
      SetBool(&dst->cfgDict, DictBool(&src->cfgDict, b.def, b.key), b.def, b.key);
   }
   for (const auto &l : longs) {
      SetLong(&dst->cfgDict, DictLong(&src->cfgDict, l.def, l.key), l.def, l.key);
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

/*
 * Inside the snapshot library: the in-memory snapshot configuration of one
 * VM (SnapshotConfigInfo, holding the VM configuration file and the snapshot
 * descriptor while an operation works), its snapshot tree, the disk tree
 * that joins the VM's disk files, and the small utilities every operation
 * shares.
 *
 * Tree walk order, used for numbering descriptor records and for every walk
 * here: from node N take the chain N, N.firstChild, N.firstChild.firstChild
 * ...; for each node X of that chain process X, then walk from
 * X.nextSibling.  Every snapshot thus comes after its parent.
 */
#ifndef QARSEN_SNAPSHOT_SNAPSHOTINT_H
#define QARSEN_SNAPSHOT_SNAPSHOTINT_H

#include <stdint.h>

#include <vector>

#include "dict/dictionary.h"
#include "disklib/diskLib.h"
#include "file/fileIO.h"
#include "misc/basicTypes.h"
#include "snapshot/snapshot.h"

struct Dumper;
struct KeyLocatorState;

/*
 * Held by every public operation for its whole run (see snapshot.h);
 * recursive, as operations call one another.
 */
class SnapshotLock {
public:
   SnapshotLock();
   ~SnapshotLock();
   SnapshotLock(const SnapshotLock &) = delete;
   SnapshotLock &operator=(const SnapshotLock &) = delete;
};

/* Access modes of the reader. */
#define SNAPSHOT_LOCK_NONE  0   /* nothing locked; may still write */
#define SNAPSHOT_LOCK_READ  1   /* descriptor locked shared */
#define SNAPSHOT_LOCK_WRITE 2   /* configuration writable, descriptor locked exclusive */

/*
 * Bounds on counts read from the descriptor before they size anything.  A
 * VM has at most 68 device nodes (4 IDE, 4 x 16 SCSI), so a snapshot has at
 * most that many disks; the others are far above any real VM.
 */
#define SNAPSHOT_MAX_DISKS      68
#define SNAPSHOT_MAX_SNAPSHOTS  100000
#define SNAPSHOT_MAX_CLONES     10000
#define SNAPSHOT_MAX_MRU        1024
#define SNAPSHOT_MAX_LIST       10000   /* clone-of and sentinel lists */

/* Longest formatted dictionary key. */
#define SNAPSHOT_MAX_KEY 1024

/* An absent file or size. */
#define SNAPSHOT_NO_SIZE UINT64_MAX

/* Singly linked string list; a node's string may be NULL (read from a file). */
typedef struct SnapshotStringList {
   char *string;
   struct SnapshotStringList *next;
} SnapshotStringList;

/* A dictionary and whether it changed; dict is NULL for the configuration in VM-process mode. */
typedef struct SnapshotDict {
   Dictionary *dict;
   Bool dirty;
} SnapshotDict;

struct SnapshotDiskTreeNode;

typedef struct SnapshotDiskEntry {
   char *node;                             /* device node, such as scsi0:1 */
   char *fileName;                         /* after expansion the full path */
   int mode;                               /* SnapshotDiskMode */
   struct SnapshotDiskTreeNode *diskLink;  /* while a disk tree is built */
} SnapshotDiskEntry;

typedef struct SnapshotTreeNode {
   struct SnapshotTreeNode *parent;
   struct SnapshotTreeNode *nextSibling;
   struct SnapshotTreeNode *firstChild;   /* children in insertion order */
   uint32_t uid;                          /* 0 for the root and currentState */
   char *fileName;                        /* state file as stored; NULL for the root */
   char *displayName;
   char *description;
   int type;                              /* SnapshotType */
   int numDisks;
   SnapshotDiskEntry *disks;
   int64_t createTime;                    /* microseconds since 1970 */
   SnapshotStringList *clones;            /* linked clones made from this snapshot */
} SnapshotTreeNode;

typedef struct SnapshotConfigInfo {
   char *cfgFilename;                     /* full, normalised */
   char *rysdFilename;
   SnapshotDict cfgDict;
   SnapshotDict rysdDict;
   int lockMode;
   Bool vmProcessMode;                    /* the file is not loaded: see runningCfg */
   Bool runningCfg;                       /* cfgDict is the running VM's own (borrowed); else
                                             in VM-process mode values read as defaults */
   struct KeyLocatorState *keyLocator;    /* opens an encrypted configuration; borrowed */
   FileIODescriptor cfgFileIO;            /* held open in mode 2 */
   FileIODescriptor rysdFileIO;           /* open and locked in modes 1 and 2 */
   char *vmName;
   char *vmPath;
   SnapshotTreeNode *tree;                /* root: uid 0, no file name */
   SnapshotTreeNode *currentState;        /* outside the tree; the VM's current disks */
   SnapshotTreeNode *currentSnapshot;     /* NULL when snapshot.current names no node */
   uint32_t lastUID;
   int mruCount;
   uint32_t *mru;                         /* mruCount uids; NULL for 0 */
   char *workingDir;
   char *fileSearchPath;                  /* workingDir first when set */
   char *vmState;                         /* after expansion full path or NULL */
   Bool vmStateReadOnly;
   char *nvram;
   char *nvramFile;                       /* after expansion vmPath/nvram */
   Bool templateVM;
   SnapshotStringList *cloneOf;           /* file order */
   char *displayName;                     /* NULL when empty */
   SnapshotStringList *sentinels;         /* file order */
} SnapshotConfigInfo;

/* Disk tree: one node per disk file, its parent file above it. */
typedef struct SnapshotDiskTreeNode {
   struct SnapshotDiskTreeNode *parent;
   struct SnapshotDiskTreeNode *nextSibling;
   struct SnapshotDiskTreeNode *firstChild;
   char *fileName;                        /* full path; NULL for the root */
   SnapshotTreeNode *owner;               /* snapshot or currentState naming the file */
} SnapshotDiskTreeNode;

typedef struct SnapshotDiskTreeOptions {
   Bool skipIndependent;
   Bool useSentinels;
   Bool checkWriteAccess;
   Bool tolerateErrors;
   SnapshotMissingFile *missingFile;      /* or NULL */
   SnapshotTreeNode *firstOwner;          /* or NULL: added before the record's own */
} SnapshotDiskTreeOptions;

/* Progress record handed to the disk library with SnapshotProgressCallback. */
typedef struct SnapshotProgress {
   SnapshotProgressFn progressFn;
   void *clientData;
   uint32_t numItems;                     /* at least 1 */
   uint32_t itemIndex;                    /* from 0 */
} SnapshotProgress;

/*
 * Link operations shared by the snapshot tree and the disk tree, whose
 * nodes both have parent, nextSibling and firstChild.
 */
template <typename Node>
Node *
SnapshotTreeLinkChild(Node *parent, Node *child)
{
   child->parent = parent;
   Node **link = &parent->firstChild;
   while (*link != NULL) {
      link = &(*link)->nextSibling;
   }
   *link = child;
   return child;
}

/*
 * Tree walk order: walking from N processes N, then walks from N's next
 * sibling, then from its first child.  A stack keeps deep chains off the
 * call stack.  fn (Node *) returns a SnapshotError; the first failure stops
 * the walk.  fn may free the node it is given, but no other.
 */
template <typename Node, typename Fn>
SnapshotError
SnapshotTreeWalkNodes(Node *start, Fn fn)
{
   std::vector<Node *> stack;
   if (start != NULL) {
      stack.push_back(start);
   }
   while (!stack.empty()) {
      Node *n = stack.back();
      stack.pop_back();
      Node *child = n->firstChild;
      Node *next = n->nextSibling;
      SnapshotError err = fn(n);
      if (err.type != SSTERR_SUCCESS) {
         return err;
      }
      if (child != NULL) {
         stack.push_back(child);
      }
      if (next != NULL) {
         stack.push_back(next);
      }
   }
   return SnapshotMakeError(SSTERR_SUCCESS, 0);
}

/* Frame. */
Bool SnapshotIsVMProcessMode(void);
/* The state added for the configuration file at fullPath, or NULL. */
struct KeyLocatorState *SnapshotFindKeyLocator(const char *fullPath);
/* The running VM's configuration given for fullPath, or NULL. */
struct Dictionary *SnapshotFindVMProcessConfig(const char *fullPath);
/* A DiskLibProgressFunc; progData is a SnapshotProgress. */
Bool SnapshotProgressCallback(void *progData, uint64_t done, uint64_t total);
/* The tree drawing of Snapshot_PrintInfo, newly allocated. */
char *SnapshotTreeToString(const SnapshotTreeNode *root);

/* String lists. */
void SnapshotStringList_Add(SnapshotStringList **list, const char *string);   /* at the head */
void SnapshotStringList_Free(SnapshotStringList *list);
Bool SnapshotStringList_Contains(const SnapshotStringList *list, const char *string);
Bool SnapshotStringList_Remove(SnapshotStringList **list, const char *string);
/* At the tail, string may be NULL (file order of dictionary lists). */
void SnapshotStringListAppend(SnapshotStringList **list, const char *string);

/* Names and paths. */
void SnapshotUtil_StripConfigExtension(char *name);
/* Cuts at the first ".rydk"; returns that position or NULL. */
char *SnapshotUtil_StripDiskExtension(char *name);
char *SnapshotUtil_MakePath(const char *workingDir, const char *vmPath, const char *fileName);
char *SnapshotUtil_GetMemoryFileName(const char *stateFileName);
Bool SnapshotUtil_FindFile(const SnapshotConfigInfo *info, const char *name, char **fullPath);
Bool SnapshotUtil_PathListContains(const char *list, const char *name);
char *SnapshotUtil_PathListPrepend(const char *list, const char *name);

/* Whole files; size SNAPSHOT_NO_SIZE stands for an absent file. */
SnapshotError SnapshotUtil_WriteFile(const char *path, const void *data, uint64_t size);
SnapshotError SnapshotUtil_ReadFile(const char *path, void **data, uint64_t *size);

/* Block items of checkpoint files, without indices. */
Bool SnapshotUtil_DataItem(struct Dumper *dumper, Bool write, const char *name, void **data,
                           uint64_t *size, uint64_t reserve);
/* In place over an uncompressed item; FALSE (nothing written) when it is compressed or smaller. */
Bool SnapshotUtil_OverwriteDataItem(struct Dumper *dumper, const char *name, const void *data,
                                    uint64_t size);
Bool SnapshotUtil_Int32Item(struct Dumper *dumper, Bool write, const char *name,
                            int32_t *value);

/* Create parameter for a full copy of the open disk under destPath. */
DiskLibError SnapshotUtil_GetCloneCreateParam(DiskHandle disk, const char *destPath,
                                              DiskLibCreateParam *param);

/*
 * Dictionary access with printf-built keys (at most SNAPSHOT_MAX_KEY
 * characters).  Gets give the default when absent (strings: a copy of a
 * non-empty default, else NULL); sets change the value and mark the dict
 * dirty only when it differs.  A SnapshotDict without a Dictionary reads
 * defaults and drops sets.
 */
int32_t SnapshotDictGetLong(SnapshotDict *d, int32_t def, const char *fmt, ...)
   PRINTF_DECL(3, 4);
Bool SnapshotDictGetBool(SnapshotDict *d, Bool def, const char *fmt, ...) PRINTF_DECL(3, 4);
char *SnapshotDictGetString(SnapshotDict *d, const char *def, const char *fmt, ...)
   PRINTF_DECL(3, 4);
void SnapshotDictSetLong(SnapshotDict *d, int32_t value, int32_t def, const char *fmt, ...)
   PRINTF_DECL(4, 5);
void SnapshotDictSetBool(SnapshotDict *d, Bool value, Bool def, const char *fmt, ...)
   PRINTF_DECL(4, 5);
void SnapshotDictSetString(SnapshotDict *d, const char *value, const char *def,
                           const char *fmt, ...) PRINTF_DECL(4, 5);

/* Snapshot configuration record. */
SnapshotError SnapshotConfig_Read(const char *cfgPath, int lockMode, SnapshotConfigInfo **info);
SnapshotError SnapshotConfigInfoRead(const char *cfgPath, Bool vmProcessMode, int lockMode,
                                     SnapshotConfigInfo **info);
/*
 * Reads a configuration made from from's (an extracted snapshot, a clone):
 * never in VM-process mode, opened with from's key-locator state.
 */
SnapshotError SnapshotConfigInfoReadDerived(const char *cfgPath, int lockMode,
                                            const SnapshotConfigInfo *from,
                                            SnapshotConfigInfo **info);
SnapshotError SnapshotConfigInfoExpand(SnapshotConfigInfo *info);
SnapshotError SnapshotConfigInfoExpandFiles(SnapshotConfigInfo *info);
/* Read for a query: the mode's reader, shared lock, file names expanded. */
SnapshotError SnapshotConfigInfoReadForQuery(const char *cfgPath, SnapshotConfigInfo **info);
SnapshotError SnapshotConfigInfoExpandDisks(SnapshotConfigInfo *info, Bool allowMissing,
                                            SnapshotMissingFile *missing);
/* Writes both files; DICTIONARY when a file could not be written. */
SnapshotError SnapshotConfig_Write(SnapshotConfigInfo *info);
void SnapshotConfig_Free(SnapshotConfigInfo *info);
SnapshotError SnapshotConfig_CopySettings(SnapshotConfigInfo *src, SnapshotConfigInfo *dst);

/* Snapshot tree. */
SnapshotTreeNode *SnapshotTreeNodeNew(void);
SnapshotTreeNode *SnapshotTree_AddChild(SnapshotTreeNode *parent);
SnapshotTreeNode *SnapshotTree_Find(SnapshotTreeNode *start, uint32_t uid);
typedef SnapshotError (*SnapshotTreeWalkFn)(SnapshotTreeNode *node, void *data);
SnapshotError SnapshotTree_Walk(SnapshotTreeNode *start, SnapshotTreeWalkFn fn, void *data);
void SnapshotTree_Remove(SnapshotTreeNode *node);
/* The node, its later siblings and all their descendants. */
void SnapshotTree_Free(SnapshotTreeNode *node);
/* Frees one entry's strings (not the entry). */
void SnapshotDiskEntryClear(SnapshotDiskEntry *entry);

/* Disk tree. */
SnapshotError SnapshotDiskTree_Build(SnapshotConfigInfo *info,
                                     const SnapshotDiskTreeOptions *options,
                                     SnapshotDiskTreeNode **root);
/* skipIndependent and useSentinels, nothing else. */
SnapshotDiskTreeOptions SnapshotDiskTree_DefaultOptions(void);
SnapshotError SnapshotDiskTree_BuildDefault(SnapshotConfigInfo *info,
                                            SnapshotDiskTreeNode **root);
SnapshotDiskTreeNode *SnapshotDiskTree_Find(SnapshotDiskTreeNode *node, const char *path);
typedef SnapshotError (*SnapshotDiskTreeWalkFn)(SnapshotDiskTreeNode *node, void *data);
SnapshotError SnapshotDiskTree_Walk(SnapshotDiskTreeNode *node, SnapshotDiskTreeWalkFn fn,
                                    void *data);
SnapshotDiskTreeNode *SnapshotDiskTree_AddChild(SnapshotDiskTreeNode *parent);
void SnapshotDiskTree_Dump(const SnapshotDiskTreeNode *root);
void SnapshotDiskTree_Free(SnapshotDiskTreeNode *node);

/*
 * Consolidation on a running VM: the VM process opens the item's files as
 * one chain (flags must not hold DISKLIB_OPEN_PARENTS) and combines them.
 */
DiskLibError SnapshotConsolidateOpenDisks(const SnapshotConsolidateWorkItem *item,
                                          uint32_t flags, DiskHandle *handle);

/*
 * Shared by cloning and reverting.  SnapshotWriteConfigFiles writes the
 * configuration and nvram that snap's state file carries to cfgOut and
 * nvramOut (nvramOut is removed when the snapshot has no nvram); statePath,
 * when given, receives the state file's full path.  SnapshotUseSnapshotDisks
 * points each current disk of info at snap's file of the same device node.
 */
SnapshotError SnapshotWriteConfigFiles(SnapshotConfigInfo *info, const SnapshotTreeNode *snap,
                                       const char *cfgOut, const char *nvramOut,
                                       char **statePath);
void SnapshotUseSnapshotDisks(SnapshotConfigInfo *info, const SnapshotTreeNode *snap);

#endif

/*
 * The snapshot library: takes, reverts and deletes snapshots of one VM,
 * named by the path of its configuration file (cfgPath, the .ryx file), and
 * keeps the VM's snapshot descriptor (.rysd) beside it.
 *
 * Every operation reads the VM's snapshot configuration in the access mode
 * it needs (taking the descriptor's cross-process lock, shared for readers
 * and exclusive for writers), works on it, writes it back when it changed
 * something and succeeded, and frees it on every path.  Results are a
 * SnapshotError by value.  Strings and buffers handed out are newly
 * allocated and freed by the caller with free().
 *
 * The operations are serialised by one process-wide lock: the host
 * services call them on the poll loop and on worker threads at once, and
 * what the library keeps for the process (the VM-process mode, the
 * state-file key, the key-locator states below) and what it reads through
 * other modules on the caller's behalf is not safe for two threads.  A
 * progress callback runs with the lock held and must not wait for another
 * thread's snapshot operation.
 */
#ifndef QARSEN_SNAPSHOT_SNAPSHOT_H
#define QARSEN_SNAPSHOT_SNAPSHOT_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef enum SnapshotErrorType {
   SSTERR_SUCCESS = 0,
   SSTERR_INVAL = 1,
   SSTERR_MEM = 2,
   SSTERR_FILEIO = 3,
   SSTERR_DUMPER = 4,
   SSTERR_DISKLIB = 5,
   SSTERR_DICTIONARY = 6,
   SSTERR_NOTFOUND = 7,
   SSTERR_EXISTS = 8,
   SSTERR_VERSION = 9,
   SSTERR_NOPERM = 10,
   SSTERR_CONFIG = 11,
   SSTERR_NOCHANGE = 12,
   SSTERR_CHECKPOINT = 13,
   SSTERR_LOCKED = 14,
   SSTERR_INCONSISTENT = 15,
   SSTERR_NAMETOOLONG = 16,
   SSTERR_NOTPATH = 17,
   SSTERR_KILNORFILE = 18,
   SSTERR_TEMPLATE = 19,
   SSTERR_DISKLOCKED = 20,
   SSTERR_DUPLICATEDISK = 21,
   SSTERR_LAST = 21,
} SnapshotErrorType;

/*
 * code is the FileIOResult for FILEIO and the DiskLibError for DISKLIB, 0
 * for every other type.
 */
typedef struct SnapshotError {
   int32_t type;
   uint32_t code;
} SnapshotError;
static_assert(sizeof(SnapshotError) == 8, "SnapshotError is 8 bytes");

/*
 * Builds a result: the code is kept only for FILEIO and DISKLIB; a DISKLIB
 * code of a successful disk-library result gives SUCCESS.
 */
SnapshotError SnapshotMakeError(SnapshotErrorType type, uint32_t code);

static inline Bool
Snapshot_IsSuccess(SnapshotError err)
{
   return err.type == SSTERR_SUCCESS;
}

/* Message text with ID; DISKLIB and FILEIO give their own library's text. */
const char *Snapshot_Err2String(SnapshotError err);
/* The same text without its message-ID prefix. */
const char *Snapshot_Err2StringEnglish(SnapshotError err);
/* TRUE for a cancelled disk-library or file-I/O operation. */
Bool Snapshot_IsCancelled(SnapshotError err);

/* State of the VM when a snapshot was taken. */
typedef enum SnapshotType {
   SNAPSHOT_POWEREDOFF = 0,
   SNAPSHOT_POWEREDON = 1,
   SNAPSHOT_SUSPENDED = 2,
} SnapshotType;

/* Disk modes of the descriptor and of a disk entry. */
typedef enum SnapshotDiskMode {
   SNAPSHOT_DISK_PERSISTENT = 0,
   SNAPSHOT_DISK_INDEPENDENT_PERSISTENT = 1,
   SNAPSHOT_DISK_INDEPENDENT_NONPERSISTENT = 2,
} SnapshotDiskMode;

/* Kinds of a missing file. */
typedef enum SnapshotMissingFileKind {
   SNAPSHOT_MISSING_DISK = 0,
   SNAPSHOT_MISSING_STATE = 1,
   SNAPSHOT_MISSING_CLONEOF = 2,
} SnapshotMissingFileKind;

/* A file an operation could not find or open; fileName owned. */
typedef struct SnapshotMissingFile {
   int kind;
   char *fileName;
} SnapshotMissingFile;

/* Progress of a whole library operation, percent 0 to 100; FALSE cancels. */
typedef Bool (*SnapshotProgressFn)(void *clientData, int percent);

/* Running VM's side of taking a snapshot (held between Begin and End). */
typedef struct SnapshotTakeHandle SnapshotTakeHandle;

struct Dumper;
struct KeyLocatorState;

/*
 * The key-locator state that opens the VM's configuration when it is
 * encrypted (it also opens what a revert or a clone extracts from it).  The
 * caller keeps the state until it removes it; several may be added for one
 * VM, the latest is used.  Without one an encrypted configuration fails
 * with NOPERM.
 */
void Snapshot_AddKeyLocator(const char *cfgPath, struct KeyLocatorState *state);
void Snapshot_RemoveKeyLocator(const char *cfgPath, struct KeyLocatorState *state);

/* Taking (VM not running) and, for the VM process, taking in two steps. */
SnapshotError Snapshot_Take(const char *cfgPath, const char *displayName,
                            const char *description, uint32_t *uid);
SnapshotError Snapshot_BeginTake(const char *cfgPath, const char *displayName,
                                 const char *description, SnapshotType type,
                                 char **stateFilePath, SnapshotTakeHandle **handle);
SnapshotError Snapshot_EndTake(SnapshotTakeHandle *handle, Bool commit, uint32_t *uid);
SnapshotError Snapshot_SaveConfigData(const char *cfgPath, struct Dumper *dumper);
SnapshotError Snapshot_BranchDisks(const char *cfgPath);
SnapshotError Snapshot_SetVMState(const char *cfgPath, const char *stateFilePath,
                                  Bool readOnly);
SnapshotError Snapshot_GetVMState(const char *cfgPath, char **stateFilePath, Bool *readOnly);

/* Reverting, deleting, information and the MRU list. */
SnapshotError Snapshot_RevertToSnapshot(const char *cfgPath, uint32_t uid,
                                        SnapshotType *snapshotType);
/*
 * Whether a revert to *uid can succeed, without changing anything: the
 * snapshot exists, its state file and disks are there and the VM's
 * directory takes the files a revert writes.  *uid 0 stands for the
 * current snapshot (the one the VM runs from) and becomes its uid; with no
 * current snapshot the answer is NOTFOUND.
 */
SnapshotError Snapshot_CheckRevert(const char *cfgPath, uint32_t *uid);
SnapshotError Snapshot_Delete(const char *cfgPath, const uint32_t *uids, int count,
                              Bool withDescendants, Bool vmPoweredOn);
SnapshotError Snapshot_SetInfo(const char *cfgPath, uint32_t uid, const char *displayName,
                               const char *description);
/* uids is changed in place. */
SnapshotError Snapshot_SetMRU(const char *cfgPath, int count, uint32_t *uids);

/* Contents of state files. */
SnapshotError Snapshot_GetSnapshotScreenshot(const char *cfgPath, uint32_t uid, void **data,
                                             uint64_t *size);
SnapshotError Snapshot_GetSuspendedScreenshot(const char *cfgPath, void **data,
                                              uint64_t *size);
SnapshotError Snapshot_GetConfig(const char *cfgPath, uint32_t uid, char **config);
SnapshotError Snapshot_SetConfig(const char *cfgPath, uint32_t uid, const char *config);

/* Queries and debugging. */
/* *dir is NULL when the configuration names no working directory. */
SnapshotError Snapshot_GetWorkingDirectory(const char *cfgPath, char **dir);
/* Writes the record, its tree and its disk tree through Warning. */
SnapshotError Snapshot_PrintInfo(const char *cfgPath);

/*
 * In VM-process mode the reader takes no configuration file (the running VM
 * holds it); only the VM process sets it.  Returns the flag.
 */
Bool Snapshot_SetVMProcessMode(Bool vmProcessMode);

/*
 * The running VM's own configuration of cfgPath, which the reader uses in
 * VM-process mode instead of the file: its values are read from it and a
 * successful write leaves the changed ones in it (the new child disks of a
 * take), which the VM process then saves itself.  Borrowed and used under
 * the library's lock until it is replaced; NULL drops it, and without one
 * every value of the configuration reads as its default.
 */
struct Dictionary;
void Snapshot_SetVMProcessConfig(const char *cfgPath, struct Dictionary *cfg);

/*
 * Consolidation, defragmentation and deleting a whole VM.  A work item
 * names one run for the VM process of a running VM to combine on its open
 * disks: fileNames from the newest link down to the run's oldest link.
 */
typedef struct SnapshotConsolidateWorkItem {
   char *cfgPath;        /* NULL when there is nothing to do */
   Bool valid;           /* TRUE when the item names a run */
   int numFileNames;
   char **fileNames;
   int numLinks;         /* links from the descendant to the oldest, both included */
   Bool inUse;           /* the descendant lies in the chain of a current disk */
   int firstIndex;       /* index of the descendant in fileNames (0 when not inUse) */
   char *deviceNode;     /* that current disk's device node (when inUse) */
} SnapshotConsolidateWorkItem;

SnapshotError Snapshot_Consolidate(const char *cfgPath, SnapshotProgressFn progressFn,
                                   void *clientData);
/* On success *item is set, possibly with valid FALSE. */
SnapshotError Snapshot_GetConsolidateList(const char *cfgPath,
                                          SnapshotConsolidateWorkItem **item);
SnapshotError Snapshot_ConsolidateWorkItemDone(const SnapshotConsolidateWorkItem *item);
void Snapshot_FreeConsolidateWorkItem(SnapshotConsolidateWorkItem *item);
/* Defragments the links of the current disk deviceNode fragmented above threshold percent. */
SnapshotError Snapshot_Defragment(const char *cfgPath, const char *deviceNode,
                                  uint32_t threshold, SnapshotProgressFn progressFn,
                                  void *clientData);
/*
 * Deletes a VM that is not running.  *parentCfgPath must be NULL; a linked
 * clone gets its source VM's configuration path there.  A disk of the VM's
 * directory that stays (locked, or not deleted: DISKLIB with the disk
 * library's reason) fails the deletion with the rest of the VM kept, and
 * *leftDisk (when given; to free) names it; NULL otherwise.  Disks outside
 * the VM's directory are kept and do not fail it.
 */
SnapshotError Snapshot_DeleteVM(const char *cfgPath, char **parentCfgPath,
                                char **leftDisk = NULL);

/*
 * Cloning, the snapshot tree, disk queries, missing files and the files of
 * a VM.  The string lists are those of the library (head insertion); their
 * definition and SnapshotStringList_Free are in snapshotInt.h.
 */
typedef struct SnapshotStringList SnapshotStringList;

/* uid 0 clones the current state; a linked clone needs a snapshot. */
SnapshotError Snapshot_Clone(const char *cfgPath, uint32_t uid, Bool linked,
                             const char *newCfgPath, const char *displayName,
                             SnapshotProgressFn progressFn, void *clientData);

/* One snapshot of the flat tree; parent, nextSibling and firstChild are entry indices or -1. */
typedef struct SnapshotTreeEntry {
   uint32_t uid;
   char *fileName;
   char *displayName;
   char *description;
   SnapshotStringList *clones;   /* configuration paths of linked clones made from it */
   int type;                     /* SnapshotType */
   int64_t createTime;           /* microseconds since 1970 */
   Bool hasIndependentDisks;
   int parent;
   int nextSibling;
   int firstChild;
} SnapshotTreeEntry;

/* The whole tree, entries in pre-order (a snapshot, its subtree, its next sibling); one block. */
typedef struct SnapshotTreeInfo {
   Bool isSuspended;
   Bool hasIndependentDisks;     /* of the current state */
   SnapshotStringList *cloneOf;
   int current;                  /* entry of the current snapshot or -1 */
   int mruCount;
   uint32_t *mru;
   int numSnapshots;
   SnapshotTreeEntry *entries;
} SnapshotTreeInfo;

SnapshotError Snapshot_GetTree(const char *cfgPath, SnapshotTreeInfo **info);
void Snapshot_FreeTree(SnapshotTreeInfo *info);
/* Adds each disk's device node and file name of snapshot uid; on failure both lists are freed. */
SnapshotError Snapshot_GetDisks(const char *cfgPath, uint32_t uid, SnapshotStringList **nodes,
                                SnapshotStringList **files);
SnapshotError Snapshot_GetCurrentDiskFiles(const char *cfgPath, char ***files, int *count);
/* count is the number of snapshots plus one. */
SnapshotError Snapshot_GetDiskUse(const char *cfgPath, const char *diskPath, Bool *used,
                                  Bool *usedByCurrentState, int *count);
/* The first missing file (NULL when none or on other errors), freed with Snapshot_FreeMissingFile. */
SnapshotError Snapshot_FindMissingFile(const char *cfgPath, Bool disksRW,
                                       SnapshotMissingFile **missing);
/* Records where the missing file is now: newPath absolute and existing. */
SnapshotError Snapshot_SupplyMissingFile(const char *cfgPath, const SnapshotMissingFile *missing,
                                         const char *newPath);
void Snapshot_FreeMissingFile(SnapshotMissingFile *missing);

/* Full paths of a VM's files beside its configuration; count is the number found. */
SnapshotError SnapshotFileEnum_MetadataFiles(const char *cfgPath, SnapshotStringList **list,
                                             uint32_t *count);
SnapshotError SnapshotFileEnum_LogFiles(const char *cfgPath, SnapshotStringList **list,
                                        uint32_t *count);
SnapshotError SnapshotFileEnum_SuspendFiles(const char *cfgPath, SnapshotStringList **list,
                                            uint32_t *count);
SnapshotError SnapshotFileEnum_SnapshotFiles(const char *cfgPath, uint32_t uid,
                                             SnapshotStringList **list, uint32_t *count);

#endif

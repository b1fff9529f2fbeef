/*
 * Inside the snapshot library: the steps that take, revert and delete
 * snapshots, and the "Snapshot" group of state files that carries a VM's
 * configuration and nvram.  They work on a SnapshotConfigInfo read by the
 * public operation that calls them; none of them writes the record unless
 * it says so.
 */
#ifndef QARSEN_SNAPSHOT_SNAPSHOTOPS_H
#define QARSEN_SNAPSHOT_SNAPSHOTOPS_H

#include <stdint.h>

#include "crypto/crypto.h"
#include "snapshot/snapshotInt.h"

struct Dumper;

/* Zero bytes kept behind the configuration text so Snapshot_SetConfig can grow it in place. */
#define SNAPSHOT_CFG_RESERVE 8192

#define SNAPSHOT_IO_READ  0
#define SNAPSHOT_IO_WRITE 1

/* Host setting naming the 0600 file that holds the 16 state-file key bytes. */
#define SNAPSHOT_KEY_FILE_SETTING "snapshots.keyFile"

/* A result without a code. */
static inline SnapshotError
SnapshotErr(SnapshotErrorType type)
{
   return SnapshotMakeError(type, 0);
}

/* A VM's configuration as a state file carries it. */
typedef struct SnapshotConfigData {
   char *cfgData;        /* configuration text, not NUL-terminated */
   uint64_t cfgSize;
   void *nvramData;      /* NULL when absent */
   uint64_t nvramSize;   /* SNAPSHOT_NO_SIZE: the VM has no nvram */
} SnapshotConfigData;

void SnapshotConfigDataFree(SnapshotConfigData *data);
/*
 * The state-file key: TRUE with *key NULL when encryption is off, TRUE with
 * the process's key (owned by the library) when on, FALSE when it cannot be
 * made.
 */
Bool SnapshotGetKey(CryptoKey **key);
/* Forgets the process's key (tests that switch key files). */
void SnapshotStateKeyReset(void);
SnapshotError SnapshotConfigDataGet(SnapshotConfigInfo *info, SnapshotConfigData **data);
/*
 * Moves the "Snapshot" group between a state file and data.  With dumper
 * the items go into that open checkpoint (write only); without it the
 * state file at path is created or read whole.
 */
SnapshotError SnapshotConfigDataIO(struct Dumper *dumper, const char *path,
                                   SnapshotConfigData *data, int direction);
SnapshotError SnapshotReadScreenshot(const char *path, void **data, uint64_t *size);

/* Taking. */
SnapshotError SnapshotNodeCreate(SnapshotConfigInfo *info, const char *displayName,
                                 const char *description, int type, SnapshotTreeNode **node);
/*
 * Fills the node's state file.  When the VM's suspended state was moved
 * into it, *movedFrom (if given) gets the old suspended-state path so that
 * SnapshotUndoCreate can put it back.
 */
SnapshotError SnapshotCreate(SnapshotConfigInfo *info, SnapshotTreeNode *node,
                             char **movedFrom);
/* Removes the state file SnapshotCreate filled, or moves the suspended state back. */
void SnapshotUndoCreate(SnapshotConfigInfo *info, SnapshotTreeNode *node, char *movedFrom);
/*
 * Gives every persistent current disk a new child.  created (if given)
 * receives the children made, for the caller to delete should a later step
 * fail; on failure they are already deleted.
 */
SnapshotError SnapshotBranch(SnapshotConfigInfo *info, Bool linked,
                             SnapshotStringList **created);
SnapshotError SnapshotBranchDisk(SnapshotConfigInfo *info, SnapshotDiskEntry *entry,
                                 Bool linked);
/* A free child (or clone) name for the entry's disk: a full path in *path. */
SnapshotError SnapshotNewDiskName(SnapshotConfigInfo *info, const SnapshotDiskEntry *entry,
                                  DiskHandle disk, Bool clone, char **path);
/* Deletes the disks of a list SnapshotBranch made. */
void SnapshotUnlinkDisks(SnapshotStringList *disks);
/* TRUE when a failed SnapshotConfig_Write left the configuration file unwritten. */
Bool SnapshotConfigNotWritten(const SnapshotConfigInfo *info);

/*
 * Reverting.  SnapshotExtract hands the extracted configuration's current
 * state (its new child disks, full paths) to *current when given; the
 * caller frees it with SnapshotTree_Free.  SnapshotRevertCleanup removes
 * what of info's current state nothing needs once current replaces it.
 */
SnapshotError SnapshotExtract(SnapshotConfigInfo *info, uint32_t uid, const char *cfgOut,
                              const char *nvramOut, SnapshotType *type,
                              SnapshotTreeNode **current);
void SnapshotRevertCleanup(SnapshotConfigInfo *info, SnapshotTreeNode *current);

/* Deleting, information and the MRU list.  SnapshotDelete writes the configuration. */
SnapshotError SnapshotDelete(SnapshotTreeNode *node, SnapshotConfigInfo *info,
                             Bool vmPoweredOn);
/*
 * Deletes owner's disks that nothing else uses: no snapshot, no current
 * state and no child disk.  successor (reverting) is the current state
 * that replaces owner: its disks and their parents stay, and so do
 * owner's disks without a parent disk (no snapshot made them).  A record
 * read in VM-process mode does not know the current disks: nothing goes.
 */
void SnapshotDeleteDisks(SnapshotConfigInfo *info, SnapshotTreeNode *owner,
                         SnapshotTreeNode *successor);
/*
 * Deletes a state file and its memory file; LOCKED (nothing deleted) while
 * another process, a running VM, holds the memory file.
 */
SnapshotError SnapshotDeleteStateFiles(const char *statePath);
SnapshotError SnapshotSetInfo(SnapshotConfigInfo *info, uint32_t uid, const char *displayName,
                              const char *description);
void SnapshotValidateMRU(SnapshotConfigInfo *info, int count, uint32_t *uids);

#endif

/*
 * Snapshot handles (type 11) and the snapshot operations of a VM.
 *
 * A snapshot handle names one snapshot of one VM by its unique id; it is a
 * sub-object of the VM handle (sharing its lock, keeping it referenced)
 * and reads everything else from the VM's snapshot tree each time it is
 * asked, so it never goes stale while the tree changes underneath.
 *
 * Offline the VM operations run the snapshot library in-process on the
 * asynchronous queue; while the VM process runs (a control socket exists)
 * taking and consolidating are sent to it as Kilnor messages.  Every
 * operation reports one result on its job: its error code and the VM.
 */
#ifndef QARSEN_KILNOR_KILNORSNAPSHOT_H
#define QARSEN_KILNOR_KILNORSNAPSHOT_H

#include <stdint.h>

#include "kilnor/kilnor.h"
#include "kilnorMsg/kilnorMsg.h"

/* Properties of a snapshot handle, all read-only. */
enum {
   KILNOR_SNAPSHOT_PROPERTY_DISPLAYNAME = 66000,
   KILNOR_SNAPSHOT_PROPERTY_DESCRIPTION = 66001,
   KILNOR_SNAPSHOT_PROPERTY_UID = 66002,
   KILNOR_SNAPSHOT_PROPERTY_PARENT_INDEX = 66003,   /* -1 for a root */
   KILNOR_SNAPSHOT_PROPERTY_CREATE_TIME = 66004,    /* int64, as the descriptor stores it */
   KILNOR_SNAPSHOT_PROPERTY_POWER_STATE = 66005,    /* KILNOR_VMSTATE_* bit of its type */
   KILNOR_SNAPSHOT_PROPERTY_IS_CURRENT = 66006,
};

/* Job result of Kilnor_ListSnapshotNames: one string per snapshot. */
#define KILNOR_PROPERTY_JOB_SNAPSHOT_NAME 63035

/* Clone types (the console's clone wizard counts them alike). */
#define KILNOR_CLONETYPE_LINKED 0
#define KILNOR_CLONETYPE_FULL   1

/* Options. */
#define KILNOR_REMOVE_CHILDREN   0x1
#define KILNOR_REVERT_NO_POWERON 0x4

/* Operation types, and the request opcodes of the running-VM forms. */
#define KILNOR_ASYNCOP_SNAPSHOT_TAKE         14
#define KILNOR_ASYNCOP_SNAPSHOT_REMOVE       15
#define KILNOR_ASYNCOP_SNAPSHOT_REVERT       16
#define KILNOR_ASYNCOP_SNAPSHOT_CLONE        17
#define KILNOR_ASYNCOP_SNAPSHOT_CONSOLIDATE  24
#define KILNOR_ASYNCOP_SNAPSHOT_SEND_TAKE    38
#define KILNOR_ASYNCOP_SNAPSHOT_SEND_CONSOLIDATE 39

/*
 * Request bodies after the 35-byte header, little-endian, no gaps:
 *   take (38):        u32 options, u8 0, u8 1, u32 name length,
 *                     u32 description length, name NUL, description NUL
 *   consolidate (39): u32 options, u32 0
 */
#define KILNOR_SNAPSHOT_TAKE_OFF_OPTIONS     35
#define KILNOR_SNAPSHOT_TAKE_OFF_FLAG0       39
#define KILNOR_SNAPSHOT_TAKE_OFF_FLAG1       40
#define KILNOR_SNAPSHOT_TAKE_OFF_NAME_LENGTH 41
#define KILNOR_SNAPSHOT_TAKE_OFF_DESC_LENGTH 45
#define KILNOR_SNAPSHOT_TAKE_OFF_NAME        49
#define KILNOR_SNAPSHOT_TAKE_FIXED_SIZE      51   /* plus the two lengths */
#define KILNOR_SNAPSHOT_CONSOLIDATE_OFF_OPTIONS 35
#define KILNOR_SNAPSHOT_CONSOLIDATE_OFF_ZERO    39
#define KILNOR_SNAPSHOT_CONSOLIDATE_SIZE        43

static_assert(KILNOR_SNAPSHOT_TAKE_OFF_OPTIONS == KILNOR_MSG_REQUEST_HEADER_SIZE,
              "the take body follows the request header");
static_assert(KILNOR_SNAPSHOT_TAKE_OFF_NAME + 2 == KILNOR_SNAPSHOT_TAKE_FIXED_SIZE,
              "take request: 49 bytes before the name, two NULs");
static_assert(KILNOR_SNAPSHOT_CONSOLIDATE_OFF_ZERO + 4 == KILNOR_SNAPSHOT_CONSOLIDATE_SIZE,
              "consolidate request is 43 bytes");

/*
 * The requests as sent (cookie 0 until the send step sets it); NULL name or
 * description goes as an empty string.  malloc'ed; *outSize its length.
 * NULL when the strings make the message too large for its length fields.
 */
uint8_t *KilnorSnapshot_BuildTakeRequest(uint32_t options, const char *name,
                                         const char *description, uint32_t *outSize);
uint8_t *KilnorSnapshot_BuildConsolidateRequest(uint32_t options, uint32_t *outSize);

/* Registers the snapshot type and its property table; idempotent. */
void KilnorSnapshot_Setup(void);

/* Snapshot handle. */
KilnorError KilnorSnapshot_New(KilnorHandle vm, uint32_t uniqueId, KilnorHandle *outHandle);
/* An index past the end gives success and *outHandle 0. */
KilnorError Kilnor_GetNumChildSnapshots(KilnorHandle snapshot, int *outCount);
KilnorError Kilnor_GetChildSnapshot(KilnorHandle snapshot, int index, KilnorHandle *outHandle);
/* A root has no parent: success and *outHandle 0. */
KilnorError Kilnor_GetParentSnapshot(KilnorHandle snapshot, KilnorHandle *outHandle);
/* deviceType must be KILNOR_HANDLETYPE_DISK; the strings are new copies (NULL past the end). */
KilnorError Kilnor_GetSnapshotNumDisks(KilnorHandle snapshot, int deviceType, int *outCount);
KilnorError Kilnor_GetSnapshotDisk(KilnorHandle snapshot, int deviceType, int index,
                                   char **outFileName, char **outNode);
/* A new array of new strings (NULL when empty); the caller frees each and the array. */
KilnorError Kilnor_GetSnapshotFiles(KilnorHandle snapshot, char ***outNames, int *outCount);
/* Synchronous building blocks of the VM operations. */
KilnorError KilnorSnapshot_Delete(KilnorHandle snapshot, Bool removeChildren);
KilnorError KilnorSnapshot_Revert(KilnorHandle snapshot);

/* VM. */
KilnorError Kilnor_GetNumRootSnapshots(KilnorHandle vm, int *outCount);
KilnorError Kilnor_GetRootSnapshot(KilnorHandle vm, int index, KilnorHandle *outHandle);
/* A display name, or a path of them separated by "/" or "\"; 13003 none, 13017 several. */
KilnorError Kilnor_GetNamedSnapshot(KilnorHandle vm, const char *name, KilnorHandle *outHandle);
KilnorError Kilnor_ListSnapshotNames(KilnorHandle vm, KilnorHandle job);
KilnorError Kilnor_CreateSnapshot(KilnorHandle vm, const char *name, const char *description,
                                  uint32_t options, KilnorHandle job);
/* The unique id snapshot names is applied to vm (a team's members share their snapshots' ids). */
KilnorError Kilnor_RemoveSnapshot(KilnorHandle vm, KilnorHandle snapshot, uint32_t options,
                                  KilnorHandle job);
KilnorError Kilnor_RevertToSnapshot(KilnorHandle vm, KilnorHandle snapshot, uint32_t options,
                                    KilnorHandle job);
KilnorError Kilnor_ConsolidateSnapshots(KilnorHandle vm, uint32_t options, KilnorHandle job);
/*
 * Makes a new VM at destinationPath (a configuration file that must not
 * exist; its missing directories are made) from a VM that is not running:
 * a full clone copies its current state, a linked clone branches from its
 * current snapshot (13003 when it has none).  No options are defined (0).
 * The clone is opened as its source was; the job's result names vm and
 * carries the clone's handle as KILNOR_PROPERTY_JOB_RESULT_HANDLE.
 */
KilnorError Kilnor_CloneVM(KilnorHandle vm, int cloneType, uint32_t options,
                           const char *destinationPath, KilnorHandle job);

/* The running-VM forms: 3006 without a control socket; the reply completes the job. */
KilnorError KilnorVM_SendTakeSnapshot(KilnorHandle vm, uint32_t options, const char *name,
                                      const char *description, KilnorHandle job);
KilnorError KilnorVM_SendConsolidate(KilnorHandle vm, uint32_t options, KilnorHandle job);

#endif

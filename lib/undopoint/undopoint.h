/*
 * Undo points: the single-level snapshots of VMs whose configuration
 * predates the snapshot descriptor.
 *
 * Taking an undo point switches the VM's non-independent disks to
 * "undoable" (writes go to redo logs) and backs up the configuration, nvram
 * and screenshot to ".sav" copies; a suspended state becomes the undo
 * point's checkpoint <workingDir>/<base>.rysn.  Committing merges the redo
 * logs into the disks and makes them persistent again; reverting drops the
 * redo logs and restores the backups.  Older numbered undo points keep every
 * file under a "NN_" prefix of its base name.
 *
 * Each operation works on a freshly initialised UndopointInfo; callers
 * serialise the operations on one VM.  Nothing here locks.
 */
#ifndef QARSEN_UNDOPOINT_UNDOPOINT_H
#define QARSEN_UNDOPOINT_UNDOPOINT_H

#include <stddef.h>

#include "misc/basicTypes.h"

struct Dictionary;
struct KeyLocatorState;
struct KeySafeUserRing;

typedef enum UndopointDiskMode {
   UNDOPOINT_DISK_INVALID = 0,
   UNDOPOINT_DISK_PERSISTENT = 1,
   UNDOPOINT_DISK_NONPERSISTENT = 2,
   UNDOPOINT_DISK_UNDOABLE = 3,
   UNDOPOINT_DISK_INDEPENDENT_PERSISTENT = 4,
   UNDOPOINT_DISK_INDEPENDENT_NONPERSISTENT = 5,
} UndopointDiskMode;

typedef struct UndopointDisk {
   char *device;                     /* "ide%d:%d" or "scsi%d:%d" */
   char *fileName;                   /* as configured; may be relative */
   char *redoPath;                   /* absolute path of an existing redo log, or NULL */
   struct KeySafeUserRing *keyRing;  /* owned, or NULL for a plain disk */
   UndopointDiskMode mode;
} UndopointDisk;

/* IDE 2x2 and SCSI 4x16 give at most 68 disks. */
#define UNDOPOINT_MAX_DISKS 100

#define UNDOPOINT_FLAG_AUTOREVERT 0x2
#define UNDOPOINT_FLAG_PROTECTED  0x4

typedef struct UndopointInfo {
   char *cfgPath;
   char *cfgDir;                     /* directory of the configuration's full path */
   char *workingDir;
   struct Dictionary *dict;          /* NULL unless the configuration dictionary is used */
   int seqNum;                       /* "undopoints.seqNum" */
   int flags;                        /* UNDOPOINT_FLAG_* */
   int numDisks;
   UndopointDisk disks[UNDOPOINT_MAX_DISKS];
   struct KeyLocatorState *keyLocator;   /* borrowed */
} UndopointInfo;

/* Query bits of UndopointStatus. */
#define UNDOPOINT_STATUS_CHECKPOINT   0x01
#define UNDOPOINT_STATUS_CPT_OR_REDO  0x02
#define UNDOPOINT_STATUS_REDO_PRESENT 0x04
#define UNDOPOINT_STATUS_INDEPENDENT  0x08
#define UNDOPOINT_STATUS_AUTOREVERT   0x10
#define UNDOPOINT_STATUS_BACKUP_TIME  0x20

typedef struct UndopointStatus {
   int query;
   int checkpointState;       /* 0 none, 1 suspend file, 2 undo-point checkpoint to restore */
   Bool hasCheckpointOrRedo;  /* suspend file or some disk's redo log exists */
   Bool redoLogsPresent;      /* every undoable disk has an existing redo log */
   Bool hasIndependentDisks;
   Bool autoRevert;
   char backupTime[256];      /* modification time of the configuration backup, or "" */
} UndopointStatus;

/* Overall percentage 0..100 of a redo-log merge; the result is not consulted. */
typedef Bool (*UndopointProgressFunc)(void *data, int percent);

/*
 * TRUE: every configuration access goes to the VM's own configuration
 * file.  FALSE (the default): reads give their defaults and writes do
 * nothing.  Set once at start-up.
 */
void Undopoint_SetUseConfigDict(Bool use);

/* NULL when the configuration cannot be read or a disk has an unknown mode. */
UndopointInfo *Undopoint_Init(const char *cfgPath, struct KeyLocatorState *keyLocator);
void Undopoint_Free(UndopointInfo *info);
/* A new string; "." when nothing better is configured or info is NULL. */
char *Undopoint_GetWorkingDir(UndopointInfo *info);
/*
 * The configured disk of device: absolute file, absolute redo-log path (or
 * NULL), mode and a new key ring (or NULL).  Every output is optional and
 * the caller frees what it gets.  FALSE when the device has no file or an
 * unknown mode.
 */
Bool Undopoint_GetDiskParameters(UndopointInfo *info, const char *device, char **file,
                                 char **redoPath, UndopointDiskMode *mode,
                                 struct KeySafeUserRing **keyRing);
Bool Undopoint_IsCheckpointedOnline(UndopointInfo *info);

/* offline must be TRUE: undo points of running VMs are refused. */
Bool Undopoint_Take(UndopointInfo *info, Bool offline, UndopointProgressFunc progress,
                    void *data);
/* Commits the current undo point; count must be 1. */
Bool Undopoint_Delete(UndopointInfo *info, int count, UndopointProgressFunc progress,
                      void *data);
/* Goes back to undo point number (1 .. seqNum + 1). */
Bool Undopoint_Revert(UndopointInfo *info, int number);
/* *numbers is a new array (free()) of *count numbers, NULL when empty. */
Bool Undopoint_GetUndopoints(UndopointInfo *info, int **numbers, int *count);
/* Fills the fields status->query asks for; the value of the last Bool/int check. */
int Undopoint_GetStatus(UndopointInfo *info, UndopointStatus *status);
Bool Undopoint_HasUndoState(UndopointInfo *info);
/* Moves an outdated <base>.cpt checkpoint to the undo-point checkpoint. */
Bool Undopoint_RenameOutdatedCheckpoint(UndopointInfo *info);

/*
 * Finds the redo log of the disk diskFile in directory: an entry named
 * "<disk base name>.REDO..." whose parent content ID is the disk's.  path
 * (size bytes) gets its name and *found TRUE; FALSE when the disk or the
 * directory cannot be read.
 */
Bool DiskUtil_FindRedoLog(const char *diskFile, const char *directory, char *path,
                          size_t size, struct KeySafeUserRing *keyRing, Bool *found);

#endif

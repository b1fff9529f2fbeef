/*
 * Around a VM handle: deleting a VM (its registration with the host
 * services, its object file and optionally all its files), checking and
 * repairing the links between a VM's object file, configuration file and
 * team file, the file lists of legacy VMs (configuration version below 8),
 * and finding the VMs that run on this machine from the per-VM links in the
 * connection library's run directory.
 *
 * Deletion runs on the asynchronous queue and ends when the host services
 * have removed the VM's tree (the VM's node-removed hook).  The repair
 * calls and discovery run on the caller's thread.
 */
#ifndef QARSEN_KILNOR_KILNORVMDELETE_H
#define QARSEN_KILNOR_KILNORVMDELETE_H

#include <stdint.h>

#include "kilnor/kilnor.h"
#include "kilnor/kilnorInt.h"

typedef struct TarnCtx TarnCtx;
struct KeySafeUserRing;
struct KilnorHandleRecord;

/* Kilnor_DeleteVM options. */
#define KILNOR_DELETE_FILES 0x2

/* Queue type of a deletion. */
#define KILNOR_ASYNCOP_DELETE_VM 31

/* Repair check results. */
#define KILNOR_REPAIRCHECK_NONE           0
#define KILNOR_REPAIRCHECK_READ_ERROR     5
#define KILNOR_REPAIRCHECK_TEAM_FILE      6
#define KILNOR_REPAIRCHECK_CONFIG_MISSING 7
#define KILNOR_REPAIRCHECK_NOT_IN_TEAM    9

/* Repair types of a VM. */
#define KILNOR_REPAIR_ADOPT_TEAM_FILE   2
#define KILNOR_REPAIR_ADOPT_CONFIG_FILE 3
#define KILNOR_REPAIR_LEAVE_TEAM        5

/* Repair options: the caller reports the result itself. */
#define KILNOR_REPAIR_NO_REPORT 0x1

/*
 * The team's side of repair, filled by the team handle.  teamCheck answers a
 * check result with *outPath (new string or NULL) and *outIndex (member).
 */
typedef struct KilnorTeamRepairHooks {
   KilnorRepairState *(*state)(struct KilnorHandleRecord *team);
   KilnorError (*check)(KilnorHandle team, char **outPath, int32_t *outIndex,
                        int32_t *outCheck);
   KilnorError (*repair)(KilnorHandle team, int repairType, uint32_t options, const char *path,
                         KilnorHandle job);
} KilnorTeamRepairHooks;
extern KilnorTeamRepairHooks kilnorTeamRepairHooks;

/* Fills the VM hooks this part owns (node removed, running); idempotent. */
void KilnorVMDelete_Setup(void);

/*
 * Deletes the VM: refused with 3007 while it is powering on or off, on,
 * suspending or resetting.  With KILNOR_DELETE_FILES the VM's files go too
 * (configuration version 8 or later; older ones answer 4001 and nothing is
 * changed).  The result arrives on job.
 */
KilnorError Kilnor_DeleteVM(KilnorHandle vm, uint32_t options, KilnorHandle job);

/*
 * Repair.  The check answers through *outCheck (one of KILNOR_REPAIRCHECK_*
 * for a VM, the team's kinds for a team) and *outPath (new string or NULL);
 * *argument (may be NULL) gets a team's member index, -1 otherwise.
 * Without keepState the handle's repair state is reset first.
 */
KilnorError Kilnor_CheckRepair(KilnorHandle handle, Bool keepState, int32_t *argument,
                               char **outPath, int32_t *outCheck);
KilnorError Kilnor_Repair(KilnorHandle handle, int repairType, uint32_t options,
                          const char *path, KilnorHandle job);
/* Saves the object file when error is 0, clears the pending repair, reports (error, 0). */
KilnorError KilnorHandle_FinishRepair(KilnorHandle handle, KilnorError error, KilnorHandle job);
/* The repair state of a VM or team handle; NULL for other types.  Caller holds the lock. */
KilnorRepairState *KilnorHandle_GetRepairState(struct KilnorHandleRecord *rec);

KilnorError KilnorVM_CheckRepair(KilnorHandle vm, char **outPath, int32_t *outCheck);
KilnorError KilnorVM_Repair(KilnorHandle vm, int repairType, uint32_t options, const char *path,
                            KilnorHandle job);
/*
 * Opens teamPath as a team file and compares it with the VM: its "VMTeamId"
 * with the VM's, and whether its "VMList" lists the VM's "VMId".  6 when the
 * file is missing, 13 when it is no team file.
 */
KilnorError KilnorVM_CheckTeamFile(KilnorHandle vm, const char *teamPath,
                                   Bool *outTeamIdMatches, Bool *outListed);

/* Legacy VM files. */
#define KILNOR_LEGACYFILE_KEEP 0x2

typedef struct KilnorLegacyVMFile {
   char *path;
   int32_t flags;      /* KILNOR_LEGACYFILE_KEEP: listed, not deleted */
   char *name;         /* the configuration key the path came from, or NULL */
} KilnorLegacyVMFile;

typedef struct KilnorLegacyVMFileList {
   int32_t count;
   KilnorLegacyVMFile *items;
} KilnorLegacyVMFileList;

/*
 * The collectors append to list.  vmPath is the VM's Tarn path (its values
 * are read below "ryx/cfgState/val"); vmDirectory the directory of its
 * configuration file, to which relative values are joined.  A file that
 * does not lie in vmDirectory (after resolving links and "..") is listed
 * with the keep flag.
 */
void KilnorLegacyVM_AddLogFiles(TarnCtx *ctx, const char *vmPath, const char *vmDirectory,
                                KilnorLegacyVMFileList *list);
void KilnorLegacyVM_AddNvramFiles(TarnCtx *ctx, const char *vmPath, const char *vmDirectory,
                                  KilnorLegacyVMFileList *list);
void KilnorLegacyVM_AddMigrateLog(TarnCtx *ctx, const char *vmPath, const char *vmDirectory,
                                  KilnorLegacyVMFileList *list);
void KilnorLegacyVM_AddScreenshotFiles(const char *path, const char *vmDirectory,
                                       KilnorLegacyVMFileList *list);
void KilnorLegacyVM_AddSnapshotFiles(const char *path, const char *vmDirectory,
                                     KilnorLegacyVMFileList *list);
void KilnorLegacyVM_AddProfileFiles(const char *directory, KilnorLegacyVMFileList *list);
void KilnorLegacyVM_AddCoreFiles(const char *directory, KilnorLegacyVMFileList *list);
/* Deletes every item without the keep flag; see the .cc for errors. */
int KilnorLegacyVM_DeleteFiles(const KilnorLegacyVMFileList *list, char **outError);
void KilnorLegacyVM_FreeFileList(KilnorLegacyVMFileList *list);
/* 0 when deleted, missing or a directory; -1 (with *outError when given) on failure. */
int KilnorLegacyVM_DeleteFile(const char *path, char **outError);
/* 0 when nothing is left of the disk (also when it was gone), -6 without a path, else -1. */
int KilnorLegacyVMDeleteDisk(const char *path, struct KeySafeUserRing *userRing);
/* Deletes the hard disks of the VM at vmPath that lie in its directory; a Tarn error or -1. */
int KilnorLegacyVM_DeleteDisks(TarnCtx *ctx, const char *vmPath);
/* A new copy of path with the text after its last "." replaced (or extension appended). */
char *KilnorLegacyVM_ReplaceExtension(const char *path, const char *extension);

/* Discovery. */
KilnorError Kilnor_GetNumRunningVMs(int reserved, int32_t *outCount);
/*
 * The running VMs numbered first to last (last -1: all) in directory order;
 * outPaths (may be NULL) gets one new string per VM taken, at least as many
 * entries as can be taken.
 */
KilnorError Kilnor_FindRunningVMs(int reserved, int32_t first, int32_t last, char **outPaths,
                                  int32_t *outCount);
/* The VM's control socket accepts a connection (no wait for the peer). */
Bool KilnorVM_IsRunning(const char *configPath);
/* The same, waiting up to 1 s for the peer's process id. */
Bool KilnorVM_ProbeControlSocket(const char *configPath);

#endif

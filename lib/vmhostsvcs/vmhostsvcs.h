/*
 * Host services: serves one machine's host tree ("/host2/#<hash>/"), its
 * host commands and later its managed VMs in a Tarn database, on the
 * program's poll loop.
 *
 * Operations return TarnRet: 0 OK, 1 false, 2 not found, negative errors;
 * -44 means a user-readable text was stored as the instance's last error.
 */
#ifndef QARSEN_VMHOSTSVCS_VMHOSTSVCS_H
#define QARSEN_VMHOSTSVCS_VMHOSTSVCS_H

#include <stdint.h>

#include "snapshot/snapshot.h"
#include "tarn/tarn.h"

typedef struct VMHS VMHS;

/* Instance flags (VMHS_Init). */
#define VMHS_FLAG_SINGLE_USER 0x1u  /* one local user: no identity look-ups */
#define VMHS_FLAG_SELINUX     0x2u
#define VMHS_FLAG_DAEMON      0x4u  /* no per-user files, host information or file commands */
#define VMHS_FLAG_SCHEMA_DECLARED 0x8u  /* db has the schema already (VMHS_DeclareSchema) */
#define VMHS_FLAG_LIMITS_APART 0x10u    /* the caller fills the guest limits (VMHS_PopulateLimits) */
#define VMHS_FLAG_DEVICES_APART 0x20u   /* the caller fills the host devices (VMHS_PopulateDevices) */
#define VMHS_FLAG_HARDWARE_APART 0x40u  /* the caller fills board, memory, CPUs (VMHS_PopulateHardware) */

/* Most extra arguments a VM process takes. */
#define VMHS_MAX_RYX_ARGS 100

/*
 * Starts a VM process and binds its database to the VM's entry; value is
 * what VMHS_ManageVM was given.  Negative on failure (-44 with the last
 * error text set).
 */
typedef TarnRet (*VMHSLaunchFn)(VMHS *vmhs, const char *vmPath, const char *cfgPath, int value);

typedef void (*VMHSIdleFn)(void);

/*
 * Creates and starts an instance on db, its context registered with poll
 * (one reference held).  userName may be NULL (a context acting without a
 * user).  On failure *vmhs stays NULL and, for -44, *errText (when given)
 * gets a copy of the text to free.
 */
TarnRet VMHS_Init(TarnDb *db, ITarnPoll *poll, VMHSLaunchFn launcher, const char *userName,
                  uint32_t flags, VMHS **vmhs, char **errText);
/*
 * The trees an instance with these flags serves, declared on db as
 * VMHS_Init declares them first.  It touches db alone, so a program can
 * run it on a thread of its own while it starts (no other declaration
 * meanwhile, nothing else using db) and then give VMHS_Init
 * VMHS_FLAG_SCHEMA_DECLARED.
 */
TarnRet VMHS_DeclareSchema(TarnDb *db, uint32_t flags);
/*
 * Stops accepting asynchronous commands, waits until every running worker
 * thread has finished, and frees the instance.  NULL does nothing.
 */
void VMHS_Exit(VMHS *vmhs);

/*
 * Fills the host's cfgLimits/ tree (the guests' memory limits and the
 * devices' counts), which VMHS_Init leaves to its caller with
 * VMHS_FLAG_LIMITS_APART: through a context of the instance's user of its
 * own, in one transaction, so any thread may run it while the instance is
 * in use (readers see the whole tree or none of it).
 */
TarnRet VMHS_PopulateLimits(VMHS *vmhs);
/*
 * The same for the host's device lists (and the count of its network
 * cards), which VMHS_Init leaves to its caller with VMHS_FLAG_DEVICES_APART.
 */
TarnRet VMHS_PopulateDevices(VMHS *vmhs);
/*
 * The same for the host's board, memory and CPUs (info/system, info/memory,
 * info/cpu), which VMHS_Init leaves to its caller with
 * VMHS_FLAG_HARDWARE_APART.
 */
TarnRet VMHS_PopulateHardware(VMHS *vmhs);

/* Copies the host root into buf (TARN_PATH_SIZE); -9 when there is none. */
TarnRet VMHS_GetRootPath(VMHS *vmhs, char *buf);
/*
 * Replaces the extra VM-process arguments with copies of the NULL-ended
 * list; NULL or empty leaves none; more than VMHS_MAX_RYX_ARGS: -6, none.
 */
TarnRet VMHS_SetRyxArgs(VMHS *vmhs, char **args);
/* Called while a starting VM process is awaited. */
void VMHS_SetIdleCallback(VMHS *vmhs, VMHSIdleFn fn);
/*
 * How the connection to a started VM process is added, on the poll loop,
 * with the instance's poll and user and the Tarn connection flags to use
 * (NULL, the default: Tarn_AddConnectionEx).  A caller whose waits run its
 * own loop adds it so that the waits of commands on it go through that
 * loop, bounded as its other waits on a peer are.
 */
typedef TarnRet (*VMHSAddConnectionFn)(TarnDb *db, ITarnPipe *pipe, ITarnPoll *poll,
                                       const char *user, uint32_t flags, char *cnxPath);
void VMHS_SetAddConnection(VMHS *vmhs, VMHSAddConnectionFn fn);
/* Limit of concurrent asynchronous commands (10 at start). */
void VMHS_SetMaxWorkers(VMHS *vmhs, int count);

/* VMHS_Init without a user name. */
TarnRet VMHS_InitNoUser(TarnDb *db, ITarnPoll *poll, VMHSLaunchFn launcher, uint32_t flags,
                        VMHS **vmhs, char **errText);
/*
 * Shut-down: marks every managed entry for removal, requests the
 * instance's destruction and waits for running worker threads.  The
 * removal worker frees the instance on its next run on the poll loop; the
 * caller must not use it afterwards.  NULL does nothing.
 */
void VMHS_UnmanageAll(VMHS *vmhs);
/* A new copy of the host id, or NULL. */
char *VMHS_GetHostId(VMHS *vmhs);
/* The last error text (owned by the instance), or NULL. */
const char *VMHS_GetLastErrorMsg(VMHS *vmhs);
/* Runs a population of the host tree again on the instance context. */
TarnRet VMHS_PopulateSetup(VMHS *vmhs);
TarnRet VMHS_PopulateHostInfo(VMHS *vmhs);
TarnRet VMHS_PopulateHostDevices(VMHS *vmhs);
/*
 * A Tarn pipe (one reference for the caller) to the database of the VM of
 * cfgPath through the local authentication daemon's "ryx-tarn" service;
 * -44 with the connection's text when it cannot connect.
 */
struct ITarnPipe;
TarnRet VMHS_ConnectVMThroughAuthd(VMHS *vmhs, const char *cfgPath, struct ITarnPipe **pipe);
/* Operations on an active hot fix are not served: always -1. */
int VMHS_HotFixOp(VMHS *vmhs, const char *hotfixPath, const char *op);


/* Managed entries.  Path buffers hold TARN_PATH_SIZE characters. */

/* Manage flags. */
#define VMHS_MANAGE_LAUNCH 0x1u          /* start the VM process at once, keep it mounted */
#define VMHS_MANAGE_NO_MKS 0x80000000u   /* no "-G", no "mks" subtree */

/*
 * Puts the VM of cfgPath under management and gives its VM path: 0 newly
 * managed or a pending removal cancelled, 1 already managed; -6 no path,
 * -7 no memory, -44 with the last error text.
 */
TarnRet VMHS_ManageVM(VMHS *vmhs, const char *cfgPath, uint32_t manageFlags, int value,
                      char *vmPath);
/* 0 when found and marked for removal, 1 when not managed. */
TarnRet VMHS_UnmanageVM(VMHS *vmhs, const char *vmPath, Bool removeTree);
TarnRet VMHS_ManageProj(VMHS *vmhs, const char *cfgPath, int flags, char *projPath);
TarnRet VMHS_UnmanageProj(VMHS *vmhs, const char *projPath);
/*
 * unlockKey (may be NULL) is the hot fix's key in its exported text form,
 * kept (a copy) for its unlock requests; managing an entry again with a
 * key replaces the one it holds.
 */
TarnRet VMHS_ManageHotFix(VMHS *vmhs, const char *cfgPath, int flags, const char *unlockKey,
                          char *hotfixPath);
TarnRet VMHS_UnmanageHotFix(VMHS *vmhs, const char *hotfixPath);
/*
 * Loads a VM whose configuration is locked with password: 0 unlocked, 1
 * not locked, -6 not managed, -7 no key ring, else the load's result.  The
 * last two arguments are passed through by the VM client and not read.
 */
TarnRet VMHS_UnlockVM(VMHS *vmhs, const char *vmPath, const char *password, void *reserved1,
                      void *reserved2);
/* The VM path of a configuration, managed or not: 0; -6 no path; 1 no instance. */
TarnRet VMHS_GetVMPath(VMHS *vmhs, const char *cfgPath, char *vmPath);
/* Reloads an idle or launching VM's tree from its file; -6 when not managed. */
TarnRet VMHS_ReloadConfigState(VMHS *vmhs, const char *cfgPath);
/*
 * Mounts the VM process's "ryx" and the NULL-ended subtrees over the
 * connection at connPath below the VM path: -2 not managed, -43 when
 * already mounting, mounted or unmounting.
 */
TarnRet VMHS_MountVM(VMHS *vmhs, const char *vmPath, const char *connPath,
                     const char *const *subtrees);


/* Host files of a VM configuration (VMHS_EnumVmFilesForCfgFile). */

/* Attribute bits of a listed file. */
#define VMHS_FILE_PARENT    0x01  /* parent disk of one of the VM's disks */
#define VMHS_FILE_REMOVABLE 0x02  /* removable medium or host device: never deleted with the VM */
#define VMHS_FILE_IMAGE     0x04  /* CD-ROM or floppy image */
#define VMHS_FILE_DEVICE    0x08  /* host device or pipe: path kept as written */
#define VMHS_FILE_DISK      0x10  /* virtual disk descriptor */
#define VMHS_FILE_EXTENT    0x20  /* extent file of a virtual disk */
#define VMHS_FILE_OTHERDEV  0x40  /* file of a floppy, serial, parallel or sound device */

typedef struct VMHSFileListEntry {
   char *path;        /* owned */
   int attributes;    /* VMHS_FILE_* */
   char *name;        /* owned, may be NULL: configuration key below ryx/cfgState/val/ */
} VMHSFileListEntry;

/* Growable list in insertion order; zero-initialise, free with VMHSFileListClear. */
typedef struct VMHSFileList {
   int count;
   VMHSFileListEntry *entries;
} VMHSFileList;

void VMHSFileListClear(VMHSFileList *list);
/*
 * Every host file the configuration at cfgPath refers to that exists, with
 * attributes: 0, or -1 when the file is missing or the disks could not all
 * be walked.  The caller clears *list either way.
 */
int VMHS_EnumVmFilesForCfgFile(const char *cfgPath, VMHSFileList *list);


/* Progress of VMHS_CreateVM across all its disks, 0 to 100. */
typedef void (*VMHSCreateVMProgressFn)(void *clientData, int percent);
/*
 * Runs a "createVM" operation subtree (opPath ".../cmd/#N/op/createVM/",
 * committed by the caller): writes the configuration of in/file and, when
 * in/flags has bit 1 (value 2), creates every in/disks/# element's disk.
 * -6 for a missing, relative or over-long path, -5 when the file exists;
 * a failing disk removes the disks made before it and the configuration
 * and gives that disk's result.  The caller ends the command entry.
 */
TarnRet VMHS_CreateVM(TarnCtx *ctx, const char *opPath, VMHSCreateVMProgressFn progressFn,
                      void *clientData);

/*
 * The clone routine of the "snapshotClone" command, registered by the
 * client library.  FALSE on failure; *snapErr (success on entry) gets the
 * snapshot error when there is one.  Unset, cloning fails without a
 * snapshot error.
 */
typedef Bool (*VMHSSnapshotCloneFn)(const char *cfgPath, uint32_t uid, Bool linked,
                                    const char *newCfgPath, const char *displayName,
                                    SnapshotProgressFn progressFn, void *clientData,
                                    SnapshotError *snapErr);
void VMHSSnapshot_SetCloneFn(VMHSSnapshotCloneFn fn);

#endif

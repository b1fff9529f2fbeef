/*
 * Inside the host services: the instance record, the command framework
 * every host, VM, team and hot-fix command runs on, the worker threads of
 * asynchronous commands, and the population and launch entry points that
 * start-up and the managed VMs call.
 *
 * Command protocol, server side.  A client takes an element of a command
 * array (".../cmd/##5/") and writes "op" = NAME with the inputs below
 * "op/NAME/in/", usually in one transaction.  The registry watches each
 * array's "cmd/##/op/" once, however many operations it serves, and runs
 * the handler of NAME with a context whose current path is the operation
 * path ".../cmd/##5/op/NAME/".  The handler ends the command exactly once
 * with VMHSCmd_SetDone or VMHSCmd_SetError (before it returns or later),
 * which writes "status" and releases the provider's side of the entry in
 * one commit.
 */
#ifndef QARSEN_VMHOSTSVCS_VMHSINT_H
#define QARSEN_VMHOSTSVCS_VMHSINT_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/un.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sync/sync.h"
#include "tarn/tarn.h"
#include "vmhostsvcs/vmhostsvcs.h"

struct KeyLocatorState;
struct KeyLocatorIndirect;
struct HALCallbacks;
struct VMHSCmd;
struct VMHSManagedVM;
struct VMHSManagedProj;
struct TarnCmdMod;

/*
 * Function of a registration on the instance context (the callback data
 * given to Tarn_RegisterCallback on vmhs->ctx): called on the poll loop
 * with the instance and the changes.
 */
typedef void (*VMHSCbFn)(VMHS *vmhs, TarnUpdate *updates);

struct VMHS {
   TarnCtx *ctx;                   /* the instance's own context, on poll; callbacks VMHSCbFn */
   ITarnPoll *poll;                /* one reference held */
   VMHSLaunchFn launcher;          /* the given launcher, or NULL for the default one */
   char *hostId;                   /* set by the set-up population */
   char *rootPath;                 /* "/host2/#<hash>/", set by the set-up population */
   char *userName;                 /* NULL: the context acts without a user */
   uint32_t flags;                 /* VMHS_FLAG_* */
   char *lastError;                /* last user-readable error text, or NULL */
   struct VMHSCmd *cmds;           /* the host tree's command registry */
   struct HALCallbacks *hostDevs;  /* host-device event registration, or NULL */
   struct KeyLocatorState *keyLocator;
   char **ryxArgs;                 /* NULL-ended owned copies, or NULL */
   VMHSIdleFn idleFn;
   VMHSAddConnectionFn addConnection;   /* NULL: Tarn_AddConnectionEx */
   char *userRoot;                 /* "/user/" */
   char *appdataRoot;              /* "/appdata/" */
   struct TarnCmdMod *cmdMod;      /* NULL when the database had one already */
   uint8_t spareByte;              /* handed to the VM-process start, ignored */
   /*
    * The release [0] and debug [1] VM programs the set-up population
    * wrote, each with what names it: the environment variable or setting
    * of that name, or (for "libdir", set or not) the library directory.
    */
   struct { std::string path, namedBy; } ryxPrograms[2];

   /*
    * Managed entries, keyed by their Tarn path, each table under its own
    * lock (vmLock before workerLock where both are taken).  Entries are
    * removed and freed only by the removal worker (VMHSProcessRemovals)
    * on the poll loop, or by a manage operation that failed before
    * publishing its entry.
    */
   std::recursive_mutex vmLock, projLock, hotfixLock;
   std::map<std::string, struct VMHSManagedVM *> vms;
   std::map<std::string, struct VMHSManagedProj *> projs;
   std::map<std::string, struct VMHSManagedProj *> hotfixes;

   /*
    * VM processes started and connected, not yet reaped: collected without
    * waiting whenever one starts or stops, and at exit.
    */
   std::vector<int> children;
   std::mutex childLock;

   /* Wake-up of the removal worker: wakeFd is registered with poll, -1 when not. */
   SyncWaitQ wakeQ;
   Bool wakeQInit;
   int wakeFd;

   /*
    * Asynchronous commands.  workerLock guards workers, maxWorkers and
    * exitRequested; a finishing worker decrements workers and signals
    * workersIdle under it as the very last thing it does with the
    * instance, so VMHS_Exit may free the instance once it sees 0.
    */
   std::mutex workerLock;
   std::condition_variable workersIdle;
   int workers;                    /* running worker threads */
   int maxWorkers;                 /* 10 at start */
   /*
    * No new worker starts; set by VMHS_UnmanageAll, after which the
    * removal worker destroys the instance.
    */
   Bool exitRequested;
};

/* Sets lastError from a printf format (NULL clears it). */
void VMHSSetLastError(VMHS *vmhs, const char *fmt, ...) PRINTF_DECL(2, 3);
void VMHSClearLastError(VMHS *vmhs);
/* Routes a change on vmhs->ctx to the VMHSCbFn given as callback data. */
void VMHSCtxCallback(void *cbCtx, void *cbData, TarnUpdate *updates);


/* Command framework. */

/* Handlers run with ctx's current path at opPath (".../cmd/##N/op/NAME/"). */
typedef void (*VMHSCmdFn)(TarnCtx *ctx, const char *opPath);
typedef void (*VMHSCmdDataFn)(TarnCtx *ctx, const char *opPath, void *data);

/* Status kinds of VMHSCmdSetStatus. */
#define VMHSCMD_STATUS_ERROR    0
#define VMHSCMD_STATUS_DONE     1
#define VMHSCMD_STATUS_PROGRESS 2

/* Longest error text written to status/error/errMsg, NUL included. */
#define VMHSCMD_ERRMSG_SIZE 1024

/*
 * A registry on a clone of ctx (user, callbacks, current path, poll),
 * serving commands for vmhs (its worker limit governs asynchronous ones).
 * -7 when out of memory, or the failing context call's code.
 */
TarnRet VMHSCmd_Alloc(TarnCtx *ctx, VMHS *vmhs, struct VMHSCmd **cmd);
/* NULL allowed.  Stops every watch and frees the registrations. */
void VMHSCmd_Free(struct VMHSCmd *cmd);
/* Later names are resolved against this path.  -35 for a NULL registry. */
TarnRet VMHSCmd_SetCurrentPath(struct VMHSCmd *cmd, const char *path);
/*
 * Serves name (an operation name or path resolved against the current
 * path, ending below ".../cmd/##/op/") with exactly one of fn and dataFn.
 * async runs fn on a worker thread (never with a data handler);
 * needsIdentity runs it for the requester only (multi-user instances).
 * Registering a name again replaces its handler.
 */
TarnRet VMHSCmd_Register(struct VMHSCmd *cmd, const char *name, VMHSCmdFn fn,
                         VMHSCmdDataFn dataFn, Bool needsIdentity, Bool async, void *data);
TarnRet VMHSCmd_RegisterCb(struct VMHSCmd *cmd, const char *name, VMHSCmdFn fn,
                           Bool needsIdentity, Bool async);
TarnRet VMHSCmd_RegisterDataCb(struct VMHSCmd *cmd, const char *name, VMHSCmdDataFn dataFn,
                               Bool needsIdentity, void *data);
/* 1 when the name is not registered. */
TarnRet VMHSCmd_Unregister(struct VMHSCmd *cmd, const char *name);

/*
 * Writes the status of the entry two levels above opPath; joins ctx's
 * open transaction, else commits one of its own.  Returns the last result;
 * on failure the entry keeps its previous status.
 */
TarnRet VMHSCmdSetStatus(TarnCtx *ctx, const char *opPath, int kind, TarnRet errCode,
                         const char *errText, int percent);
TarnRet VMHSCmd_SetDone(TarnCtx *ctx, const char *opPath);
TarnRet VMHSCmd_SetError(TarnCtx *ctx, const char *opPath, TarnRet errCode, const char *fmt, ...)
   PRINTF_DECL(4, 5);
TarnRet VMHSCmd_SetProgress(TarnCtx *ctx, const char *opPath, int percent);
/* The user a command entry was written for (newly allocated). */
TarnRet VMHSCmd_GetCmdUser(TarnCtx *ctx, const char *opPath, char **user);
/* The session a command entry was written by (newly allocated). */
TarnRet GetCmdSession(TarnCtx *ctx, const char *opPath, char **session);


/* Worker threads. */

/*
 * Runs fn(clone of vmhs->ctx, opPath) on a detached thread with a 1 MiB
 * stack.  Takes over user (may be NULL).  0 when the thread runs; -43 when
 * the instance is exiting or at its limit; -1 when no thread could be made;
 * or the clone's code.  On failure user is freed.
 */
TarnRet VMHSWorker_StartCmd(VMHS *vmhs, const char *opPath, char *user, VMHSCmdFn fn);


/*
 * Entry points of the population, launch and auto-detection modules.
 * Until a module exists its entry point is a stub in vmhsStubs.cc that
 * succeeds and does nothing.
 */

/* Host identity and root (sets hostId and rootPath) and the setup/ values. */
TarnRet VmhsHostSetup_Populate(VMHS *vmhs);
/*
 * Where the path of the release (FALSE) or debug (TRUE) VM program comes
 * from, in words for a message ("the setting "libdir" of <file> followed
 * by /bin/qarsen-ryx"); the files are read now.  "" for a path the
 * population did not write.
 */
std::string VmhsHostSetup_RyxOrigin(VMHS *vmhs, Bool debug, const char *program);
/* These run with ctx's current path at the host root. */
TarnRet VmhsHostDev_Populate(TarnCtx *ctx);
TarnRet VmhsHostInfo_Populate(TarnCtx *ctx);
/* Its two halves: the host's name, operating system and NIC count; its board, memory and CPUs. */
TarnRet VmhsHostInfo_PopulateIdentity(TarnCtx *ctx);
TarnRet VmhsHostInfo_PopulateHardware(TarnCtx *ctx);
TarnRet VMHSCfgLimits_Populate(TarnCtx *ctx);
/* info/nic/nicHardwareCount from the NIC list again: through the instance context, or ctx. */
TarnRet VmhsHostInfo_CountNics(VMHS *vmhs);
TarnRet VmhsHostInfo_CountNicsAt(TarnCtx *ctx, const char *rootPath);
/* Host-device events; NULL when there is nothing to unregister. */
struct HALCallbacks *VmhsHostDev_RegisterHAL(TarnCtx *ctx, const char *rootPath);
void VmhsHostDev_UnregisterHAL(struct HALCallbacks *table);
/* The util/file/cmd/## operations on the host registry. */
TarnRet VMHSUtilFile_RegisterCallbacks(VMHS *vmhs);
/* mkdir -p of path, and of the directory that will hold filePath. */
TarnRet VMHSUtilFileMkdirParents(const char *path);
TarnRet VMHSUtilFileMkdirForFile(const char *filePath);
/* The same, adding each directory made to *made (outermost first) when given. */
TarnRet VMHSUtilFileMkdirParentsEx(const char *path, std::vector<std::string> *made);
TarnRet VMHSUtilFileMkdirForFileEx(const char *filePath, std::vector<std::string> *made);
/* Reaps the instance's VM processes that have ended, without waiting. */
void VMHSReapChildren(VMHS *vmhs);
/* Starts the VM process; *pipe holds one reference for the caller. */
/* The socket directory of daemon mode (newly allocated), or NULL. */
char *GetSafeTmpDirDaemon(void);
/* Source of the process's own SELinux context (getcon's contract); tests replace it. */
typedef int (*VMHSGetConFn)(char **context);
/* Installs fn (NULL: libselinux's getcon) and returns the previous one. */
VMHSGetConFn VMHSLaunch_SetGetConFn(VMHSGetConFn fn);
/* Whether the "#!" line of configuration file cfgPath names program (logged when not). */
Bool VMHS_CfgStartsProgram(const char *cfgPath, const char *program);
TarnRet VMHSVMExecRYX(VMHS *vmhs, const char *program, char **ryxArgs, const char *cfgPath,
                      Bool useSELinux, Bool topBit, ITarnPipe **pipe);

/*
 * The steps of VMHSVMExecRYX for a caller that does not wait: the process
 * started and the socket that is to reach it (StartRYX: -46, -45 or -7 with
 * no child left), one try to connect (ConnectRYX: 0 with *pipe holding one
 * reference, 1 not yet, or a failure with the process gone), and the end
 * of the record: the process killed and reaped (EndRYX), or left to run
 * and reaped once it ends (ReleaseRYX).
 */
struct VMHSRyxProcess {
   pid_t pid = -1;
   int pidFd = -1;               /* names the process safely once another may reap it; -1 none */
   int sock = -1;
   struct sockaddr_un addr;
};
TarnRet VMHSVMStartRYX(VMHS *vmhs, const char *program, char **ryxArgs, const char *cfgPath,
                       Bool useSELinux, Bool topBit, VMHSRyxProcess *proc);
TarnRet VMHSVMConnectRYX(VMHSRyxProcess *proc, ITarnPipe **pipe);
void VMHSVMEndRYX(VMHSRyxProcess *proc);
/* ReleaseRYX returns the process's pidfd (-1 when none), the caller's to close. */
int VMHSVMReleaseRYX(VMHSRyxProcess *proc);
/* Pause between tries to connect to a starting VM process, in ms. */
#define VMHS_RETRY_MS 20
/* vmhs.launchTimeout, in seconds. */
uint32_t VMHSLaunchLimitS(void);
int64_t VMHSNowMs(void);
/* Fills the VM's auto-detected device backings before power-on. */
TarnRet VMHSVMResolveAutodetectDeviceBackings(TarnCtx *ctx, const char *hostRoot,
                                              const char *vmPath);
/*
 * The removal worker (poll callback on wakeFd, data the instance): frees
 * every entry marked for removal and, once VMHS_UnmanageAll asked for it,
 * the instance.
 */
void VMHSProcessRemovals(void *vmhs);
/* Wakes the removal worker. */
void VMHSWakeRemovals(VMHS *vmhs);
/*
 * Frees every entry of the three tables at once as the removal worker
 * would (file locks, connections, subtrees); VMHS_Exit calls it.
 */
void VMHSRemoveAllEntries(VMHS *vmhs);

/*
 * Takes on, for this thread, the identity owning cfgPath (TRUE at once in
 * single-user mode; logs a failure).  VMHSUnimpersonate drops it.
 */
Bool VMHSImpersonate(VMHS *vmhs, const char *cfgPath);
void VMHSUnimpersonate(VMHS *vmhs);

/* The host util commands and the settings and user-state watches. */
TarnRet VMHSCb_RegisterCallbacks(VMHS *vmhs);
/* Fails any command as not implemented (-3). */
void VMHSCbNotImplemented(TarnCtx *ctx, const char *opPath);
void VMHSCbNotImplementedData(TarnCtx *ctx, const char *opPath, void *data);

/* The host util handlers (current path at the operation; data: the instance). */
void VMHSCbUtilDiskGetDiskInfo(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilDiskCreateDisk(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilDiskGetDiskPartitions(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilDiskDefragmentDisk(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilDiskReparentDisk(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilDiskDeleteDisk(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilVMDeleteVM(TarnCtx *ctx, const char *opPath, void *data);
void VMHSCbUtilVMCreateVMCfg(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilFloppyCreateFloppy(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilCdromGetRawSupport(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilTipGetNextTip(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilAccessGetVmAccess(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilAccessSetVmAccess(TarnCtx *ctx, const char *opPath, void *vmhs);
void VMHSCbUtilAccessHasAdminPriv(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilMemoryGetVmMaxMb(TarnCtx *ctx, const char *opPath);
void VMHSCbUtilProjCreateProj(TarnCtx *ctx, const char *opPath, void *vmhs);
void VMHSCbSetHostSettings(TarnCtx *ctx, const char *opPath, void *data);
/*
 * Progress of a cancellable disk-library operation; data is the handler's
 * context (current path at the operation).  FALSE once "../../cancel" is set.
 */
Bool VMHSDiskLibProgressFunc(void *data, uint64_t done, uint64_t total);

/* Key-locator resolver of the instance's state (owner data NULL). */
Bool VMHSKeyLocatorCallback(struct KeyLocatorState *state, void *resolverData,
                            const struct KeyLocatorIndirect *record, char **buffer,
                            size_t *size);

/*
 * Watches of the user's preference and hint requests and of the host
 * settings requests (callback data on vmhs->ctx).
 */
void VMHSCbUserStateNew(VMHS *vmhs, TarnUpdate *updates);
void VMHSCbHostSettingsNew(VMHS *vmhs, TarnUpdate *updates);

/*
 * Disk creation from a create-input node (inPath: <op>in/ or one
 * in/disks/#K/): the disk, its "virtualHWVersion" stamp and, for an
 * encrypted VM, the exported key in "../out/key".  progress (with
 * progressData) is used when the node's "progress" or forceProgress is
 * set.  0; -1 after a disk-library failure (*diskErr holds it); or a
 * negative Tarn code.  ctx's current path is restored on every exit.
 * Files made before a later step failed are left in place.
 */
TarnRet VMHSCreateDisk(TarnCtx *ctx, const char *inPath,
                       Bool (*progress)(void *data, uint64_t done, uint64_t total),
                       void *progressData, Bool forceProgress, uint32_t *diskErr);
/*
 * fileName looked up along the VM's configured search path (relative
 * entries against its configuration's directory); -55 and *fullPath NULL
 * when no candidate exists, else a newly allocated path.
 */
TarnRet VMHSResolveDiskPath(TarnCtx *ctx, const char *fileName, const char *vmPath,
                            char **fullPath);

/*
 * VM deletion.  VMHS_DeleteDisk deletes one virtual disk as far as it
 * exists (userRing may be NULL): 0, also when its descriptor is gone
 * already; -6 for no path; -1 when the disk is left, with *errText (when
 * given; to free) naming it and why.
 */
struct KeySafeUserRing;
TarnRet VMHS_DeleteDisk(const char *diskPath, struct KeySafeUserRing *userRing,
                        char **errText = NULL);

/*
 * VM creation.  VMHSCreateVMCfg writes the configuration file of opPath's
 * in/file from in/cfgVal (ctx's current path left at opPath); *errText
 * (when given) gets the writer's text, to free, only for -44.
 */
TarnRet VMHSCreateVMCfg(TarnCtx *ctx, const char *opPath, char **errText);
/* Progress of the disks of one VMHS_CreateVM: numDisks > 0. */
typedef struct VMHSCreateVMProgress {
   int numDisks;
   int curDisk;            /* index of the disk being created */
   VMHSCreateVMProgressFn clientFn;
   void *clientData;
} VMHSCreateVMProgress;
/* Disk-library progress (data: VMHSCreateVMProgress) scaled to the whole VM; always TRUE. */
Bool VMHSCreateVMProgressFunc(void *data, uint64_t done, uint64_t total);

/* getVmMaxMb: 4 x ((M x 25) / P) MB in 64 bits, at most 3600; 3600 when P <= 0. */
int32_t VMHSUtilVmMaxMb(int32_t hostMemForVms, int32_t minVmMemPct);

#endif

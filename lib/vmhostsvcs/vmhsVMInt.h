/*
 * Inside the host services: the managed-VM record and the snapshot
 * commands of VMs that keep their snapshots in files.
 *
 * A managed VM has its own context whose Tarn callbacks hand the
 * registration's function (VMHSVMCbFn, the callback data) the record and
 * the change, and its own command registry serving the VM's "cmd/##".
 * At most one snapshot command per VM is open: the record's slot
 * (pendingSnapCmd) and the VM tree's busy marker ("vmhsBusy/#") are taken
 * together and released together, only by VMHSSnapshotEndCmd.
 *
 * Everything here runs on the poll loop thread except the two worker
 * commands poweredOffConsolidate and snapshotClone, which touch only the
 * tree through their own contexts.
 */
#ifndef QARSEN_VMHOSTSVCS_VMHSVMINT_H
#define QARSEN_VMHOSTSVCS_VMHSVMINT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "snapshot/snapshot.h"
#include "tarn/tarn.h"
#include "tarnvmcfg/tarnvmcfg.h"
#include "vmhostsvcs/vmhsInt.h"

struct KeyLocatorState;
struct KeySafeUserRing;
struct UndopointStatus;
struct VMHSManagedVM;

#define VMHS_CFG_DIGEST_LEN TARNVMCFG_DIGEST_LEN

/*
 * Managed-VM states: "starting" for the snapshot commands is 1, 2 or 4.
 * The entry context's suppressible callbacks (flag 4) are held in 1, 2
 * and 4 and delivered in 0 and 3.
 */
enum VMHSVMState {
   VMHSVM_IDLE = 0,
   VMHSVM_LAUNCHING = 1,
   VMHSVM_MOUNTING = 2,
   VMHSVM_MOUNTED = 3,
   VMHSVM_UNMOUNTING = 4,
};

/* Function of a registration on a VM context (the callback data). */
typedef void (*VMHSVMCbFn)(struct VMHSManagedVM *vm, TarnUpdate *updates);

/* Run once when a launch completes (success) or fails. */
typedef void (*VMHSLaunchCbFn)(struct VMHSManagedVM *vm, Bool success, const char *errText,
                               void *data);
struct VMHSLaunchCb {
   struct VMHSLaunchCb *next;
   VMHSLaunchCbFn fn;
   void *data;
};

struct VMHSManagedVM {
   VMHS *owner;
   TarnCtx *ctx;                 /* the VM's context on the instance's poll; callbacks VMHSVMCbFn */
   char *vmPath;                 /* "/vm/#<hash>/", the table key */
   char *cfgPath;                /* absolute configuration file path */
   char *userName;               /* copy of the instance's, or NULL */
   int state;                    /* VMHSVMState */
   uint32_t manageFlags;         /* VMHS_MANAGE_* */
   int value;                    /* given to VMHS_ManageVM, handed to the launcher */
   Bool removePending;           /* the removal worker frees it */
   Bool removeTree;              /* on removal unset the subtree, else cfgStatus "unmanaged" */
   Bool fileLocked;              /* the configuration file's write lock is held */
   struct VMHSCmd *cmds;         /* serves the VM's "cmd/##" */
   struct KeyLocatorState *keyLocator;
   const char *lockReason;       /* static: the kind of key a locked configuration needs */

   /* The VM process (launch, mount and unmount). */
   char *connPath;               /* database connection to the VM process, or NULL */
   char *mountReqPath;           /* pending mount request, or NULL */
   char *pendingReq;             /* power-on request that started the launch, or NULL */
   char *softOption;             /* its soft option, or NULL */
   char *snapshotReq;            /* undo-point snapshot request in progress, or NULL */
   char *snapshotCmd;            /* the command a power-on after a revert ends, or NULL */
   char *jobPath;                /* upgrade job that started the launch, or NULL */
   struct VMHSVMLaunch *launch;  /* the default launcher's launch under way, or NULL */
   int ryxPidFd;                 /* the running VM process it started (a pidfd), or -1 */
   struct VMHSLaunchCb *launchCbs;
   Bool callbacksSuppressed;     /* the suppressible callbacks are held */
   /* The snapshot slot: owned copies, NULL when free / unwatched. */
   char *pendingSnapCmd;         /* operation path of the open snapshot command */
   char *pendingSnapReq;         /* "status" path of the command written for it */
   VMHSVMCbFn pendingSnapFn;     /* watch callback registered on pendingSnapReq */
   /* The configuration file as the tree was last loaded from it: another program's change shows. */
   Bool cfgDigestKnown;
   unsigned char cfgDigest[VMHS_CFG_DIGEST_LEN];
};
typedef struct VMHSManagedVM VMHSManagedVM;

/* A managed team or hot fix (no key locator, nothing launched). */
struct VMHSManagedProj {
   VMHS *owner;
   TarnCtx *ctx;                 /* callbacks as a VM context's, data the entry */
   char *tarnPath;               /* "/proj/#<hash>/" or "/hotfix/#<hash>/", the table key */
   char *cfgPath;                /* absolute configuration file path */
   char *userName;
   int flags;
   Bool removePending;
   Bool fileLocked;
   Bool isHotFix;
   char *connPath;               /* database connection, or NULL */
   struct VMHSCmd *cmds;
   char *unlockKey;              /* hot fixes: the key's export text, or NULL */
};
typedef struct VMHSManagedProj VMHSManagedProj;
/* Function of a registration on a team or hot-fix context. */
typedef void (*VMHSProjCbFn)(VMHSManagedProj *proj, TarnUpdate *updates);

/*
 * A record for cfgPath (made absolute) with its context and registry; the
 * VM path comes from the instance's host id.  Nothing is loaded and no
 * per-VM callback is registered (VMHS_ManageVM does that).
 */
TarnRet VMHSVM_Alloc(VMHS *vmhs, const char *cfgPath, uint32_t manageFlags,
                     VMHSManagedVM **vm);
/* NULL does nothing.  Drops a watch; an open snapshot command stays unended. */
void VMHSVM_Free(VMHSManagedVM *vm);
/* The managed entry of vmPath, or NULL; takes and releases vmLock. */
VMHSManagedVM *VMHSFindVM(VMHS *vmhs, const char *vmPath);

/* Team and hot-fix entries; the team and hot-fix modules fill these in. */
TarnRet VMHSPROJCb_RegisterCallbacks(VMHSManagedProj *proj);
TarnRet VMHSPROJLoadConfig(VMHSManagedProj *proj, char **errText);  /* -55 no file */
TarnRet VMHSHOTFIXCb_RegisterCallbacks(VMHSManagedProj *proj);
TarnRet VMHSHOTFIXLoadHotFix(VMHSManagedProj *proj, char **errText);
void VMHSProj_Free(VMHSManagedProj *proj);

/* The minimal tree of a VM whose configuration could not be loaded. */
TarnRet VMHSVMLoadConfigDefaults(VMHSManagedVM *vm);
/* "user/username" = the configuration file's owner; ctx at any path. */
TarnRet VMHSVMLoadVmuser(TarnCtx *ctx, const char *vmPath);
/* The undo-point state of a VM below configuration version 8. */
TarnRet VMHSVMLoadChkptState(TarnCtx *ctx, VMHSManagedVM *vm);
/*
 * The undo points of the VM (*indexes a new array, free()) and, when
 * status is given, the information its query asks for; -1 unreadable.
 */
TarnRet VMHSVMGetUndopoints(VMHSManagedVM *vm, int **indexes, int *count,
                            struct UndopointStatus *status);


/* VM process launch, mount and unmount. */

/*
 * The default launcher.  It returns once the process is started; the
 * connection, the mount and the power-on follow on the poll loop, within
 * vmhs.launchTimeout seconds of the start, or the launch fails (the
 * process ended) with a text naming the VM.
 */
TarnRet VMHSLaunchVM(VMHS *vmhs, const char *vmPath, const char *cfgPath, int value);
/* Ends the launch under way, if any: its process is killed and reaped. */
void VMHSVM_EndLaunch(VMHSManagedVM *vm);
/*
 * Starts vm's process as its configuration's owner: every road that starts
 * one goes through here.  In a multi-user instance a configuration another
 * user owns is refused with -37 and nothing starts.
 */
TarnRet VMHSVMLaunchAsOwner(VMHSManagedVM *vm);
/* The VM program for cfgPath (*program newly allocated); -1 when none is set. */
TarnRet VMHSGetRYX(VMHS *vmhs, const char *cfgPath, Bool *debug, char **spare, char **program);
/* Idle or launching entries only. */
TarnRet VMHSVMMount(VMHSManagedVM *vm, const char *connPath, const char *const *subtrees);
/* Mounted entries only. */
TarnRet VMHSVMUnmount(VMHSManagedVM *vm);
/* Ends a failed launch: fails the pending request and its command; 0. */
TarnRet VMHSVMLaunchFailed(VMHS *vmhs, const char *vmPath, TarnRet code, const char *errText);
/* -43 when the entry is mounting, mounted or unmounting. */
TarnRet VMHSVMAddLaunchCallback(VMHSManagedVM *vm, VMHSLaunchCbFn fn, void *data);
/*
 * A power-on request failed before its status was answered (the request
 * and its command are ended): a revert waiting for it forgets it.
 */
void VMHSVMUndoPowerOnFailed(VMHSManagedVM *vm, const char *powerReq);
void VMHSVMRunLaunchCallbacks(VMHSManagedVM *vm, Bool success, const char *errText);
/* Switches the entry context's suppressible callbacks (off = TRUE holds them). */
void VMHSVMSuppressCallbacks(VMHSManagedVM *vm, Bool off);
/* 0 powered off (also when unreadable or unknown), 1 powered on, 2 suspended. */
int VMHSVMGetExecState(TarnCtx *ctx, const char *vmPath);
/* Completes a command entry (two above opPath) still unset or "inProgress". */
void VMHSCompleteCmd(TarnCtx *ctx, const char *opPath, TarnRet code, const char *errText);
/* Completes an upgrade job still unset or "progress"; always unsets "run". */
void VMHSCompleteJob(TarnCtx *ctx, const char *jobPath, TarnRet result, const char *errText);
/* Completes a state request still empty or "progress" and unsets its state's "new". */
void VMHSCompleteStateReq(TarnCtx *ctx, const char *reqPath, TarnRet result,
                          const char *errText);
/* The first busy mark below root into path (TARN_PATH_SIZE); 1 when none. */
TarnRet VMHSGetFirstBusy(TarnCtx *ctx, const char *root, char *path);
/* Begins a transaction unless one is open; *began tells which. */
TarnRet VMHSBeginUnlessOpen(TarnCtx *ctx, Bool *began);
/* Ends a transaction begun here (commit when ret succeeded); the final result. */
TarnRet VMHSEndIfBegun(TarnCtx *ctx, Bool began, TarnRet ret);


/* Per-VM callbacks and commands. */

/* Registers every per-VM callback and command of a new entry. */
TarnRet VMHSVMCb_RegisterCallbacks(VMHSManagedVM *vm);
/* The configuration, upgrade-job, migration and undo-point handlers. */
void VMHSVMCbCfgStateNew(VMHSManagedVM *vm, TarnUpdate *updates);
void VMHSVMCbChkptStateNew(VMHSManagedVM *vm, TarnUpdate *updates);
void VMHSVMCbUpgradeJobRun(VMHSManagedVM *vm, TarnUpdate *updates);
void VMHSVMCbMigrateCmd(VMHSManagedVM *vm, TarnUpdate *updates);
void VMHSVMCbSetCfgState(TarnCtx *ctx, const char *opPath);
/* TRUE when "snapshot/current" is set below the VM path. */
Bool VMHSSnapshot_HasCurrent(TarnCtx *ctx, const char *vmPath);

/* Busy marker "vmhsBusy/#<hash of entry path>/cmdName" below root. */
TarnRet VMHSSetBusy(TarnCtx *ctx, const char *root, const char *cmdPath, Bool busy);
/* 0 when any busy marker exists below root, 1 when none. */
TarnRet VMHSIsBusy(TarnCtx *ctx, const char *root);

/*
 * Reloads the configuration into the VM tree and publishes the snapshot
 * tree; *errText (when given) gets a user-readable text to free.
 */
TarnRet VMHSVMLoadConfig(VMHSManagedVM *vm, struct KeySafeUserRing *ring, char **errText);
TarnRet VMHSVMLoadSnapshot(TarnCtx *ctx, VMHSManagedVM *vm, char **errText);

/* Per-VM command handlers (data: the record). */
void VMHSVMCbSnapshot(TarnCtx *ctx, const char *opPath, void *data);
void VMHSVMCbReloadCfgState(TarnCtx *ctx, const char *opPath, void *data);
/* The VM process's tree has gone (state back to idle, configuration reloaded). */
void VMHSSnapshotOnVMStopped(VMHSManagedVM *vm);

/* The six utility commands in vm->cmds (current path at the VM's "cmd/##/op"). */
TarnRet VMHSSnapshot_RegisterCallbacks(VMHSManagedVM *vm);

/*
 * The snapshot-aware part of the host's "defragmentDisk" command: FALSE
 * (command untouched) for a VM below configuration version 8, else TRUE
 * once the command has ended.
 */
Bool VMHSSnapshotDefragment(TarnCtx *ctx, const char *opPath);

/* Tree publication; VM root absolute. */
TarnRet VMHSSnapshotPublishTree(TarnCtx *ctx, const char *vmRoot, char **errText);
/*
 * The tree record's part of a publication: inside an open transaction,
 * with ctx's current path at vmRoot.
 */
TarnRet VMHSSnapshotPublishTreeInfo(TarnCtx *ctx, const char *vmRoot,
                                    const SnapshotTreeInfo *tree, Bool running);
TarnRet VMHSSnapshotPublishMRU(TarnCtx *ctx, const char *vmRoot, int capacity,
                               const uint32_t *uids);

/* Shared by the snapshot commands and the utility commands. */
struct VMHSSnapshotVMInfo {
   char vmRoot[TARN_PATH_SIZE];
   Bool snapshotsDisabled;
   Bool readOnlyCfg;
   char *execState;
   char *cfgPath;
};
TarnRet VMHSSnapshotGetVMInfo(TarnCtx *ctx, const char *opPath, VMHSSnapshotVMInfo *info);
void VMHSSnapshotFreeVMInfo(VMHSSnapshotVMInfo *info);
Bool VMHSSnapshotCfgVersionOk(TarnCtx *ctx, const char *vmRoot);
TarnRet VMHSSnapshotBumpGenerationNo(TarnCtx *ctx, const char *vmRoot);
void VMHSSnapshotReloadCfgAndEnd(TarnCtx *ctx, const char *opPath, TarnRet code,
                                 const char *text);
/* Folds a library result into the code to report; *msg owned (may be replaced). */
TarnRet VMHSSnapshotErrorMsg(SnapshotError err, TarnRet code, char **msg, const char *prefixFmt,
                             ...) PRINTF_DECL(4, 5);
/* The same with a prefix message ID that takes no arguments. */
TarnRet VMHSSnapshotErrorMsgId(SnapshotError err, TarnRet code, char **msg,
                               const char *prefixId);
/* The same with a prefix already localised (outside text in it stays as it is). */
TarnRet VMHSSnapshotErrorMsgText(SnapshotError err, TarnRet code, char **msg,
                                 const char *prefix);
char *VMHSSnapshotFormatSize(uint64_t bytes);
/* Creates the directory of filePath and its parents (util file commands). */
TarnRet VMHSUtilFileMkdirForFile(const char *filePath);
Bool VMHSSnapshotProgress(void *ctx, int percent);
/* The elements of an array by its placeholder (".../#" or ".../##"), in key order. */
TarnRet VMHSArrayElements(TarnCtx *ctx, const std::string &placeholder,
                          std::vector<std::string> *out);
/*
 * A new element of an array by its placeholder; *element absolute, ending
 * "/".  curPath, when given, is ctx's current path (absolute, ending "/").
 */
TarnRet VMHSNewElement(TarnCtx *ctx, const std::string &placeholder, std::string *element,
                       const char *curPath = NULL);
/*
 * Ends a command with a library result folded into code (prefix message
 * ID): the VM's pending snapshot command when vm is given, else opPath.
 */
void VMHSSnapshotEndWithResult(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm,
                               SnapshotError err, TarnRet code, const char *prefixId);
/* Ends a command: "done" for a non-negative code, else the text or the code's Tarn text. */
void VMHSSnapshotFinish(TarnCtx *ctx, const char *opPath, TarnRet code, const char *text);


/* Configuration, upgrade-job and migration requests. */
/* TRUE when path ends with suffix. */
Bool VMHSPathEndsWith(const char *suffix, const char *path);
/*
 * Fails the command entry cmdPath with code and the formatted text and
 * releases it (publisher side); with ownTransaction, -21 when one is open.
 * ctx's current path is kept.
 */
TarnRet VMHSVMCmdSetError(TarnCtx *ctx, const char *cmdPath, Bool ownTransaction, TarnRet code,
                          const char *fmt, ...) PRINTF_DECL(5, 6);
/*
 * The request a state's changed "new" points at (req, TARN_PATH_SIZE) when
 * this process serves it: the VM process does not run and the change is
 * one new value.
 */
Bool VMHSVMStateRequestToServe(VMHSManagedVM *vm, const TarnUpdate *updates, char *req);
/* Ends a command that failed, logged, with the text of msgId (may be NULL) or the Tarn text. */
void VMHSVMCmdFailId(TarnCtx *ctx, const char *opPath, TarnRet code, const char *msgId);
/* Launches the VM process for an idle entry's upgrade job; on failure the job fails. */
TarnRet VMHSVMStartUpgradeJob(VMHSManagedVM *vm, const char *jobPath);

/* Undo points of VMs below configuration version 8. */
struct VMHSUndopointProgress {
   VMHSManagedVM *vm;
   const char *text;             /* localized operation text */
};
/* Progress of undo-point operations (data a VMHSUndopointProgress); always TRUE. */
Bool VMHSVMUndopointProgressFunc(void *data, int percent);
/* The snapshot commands of an undo-point VM (ctx at the operation). */
void VMHSVMCbSnapshotUndo(TarnCtx *ctx, const char *opPath, VMHSManagedVM *vm);
/* Performs a checkpoint request on the undo points and completes it. */
void VMHSVMCbRyxChkptState(VMHSManagedVM *vm, const char *reqPath);
/* 0, or -1 when the revert fails; *takenWhileRunning when given. */
TarnRet VMHSVMRevertUndopoint(VMHSManagedVM *vm, int ix, Bool *takenWhileRunning);
/* One undo point created or deleted: -3 for more, -1 on failure (also unopenable). */
TarnRet VMHSVMModifyCheckpoints(VMHSManagedVM *vm, const int *toDelete, int deleteCount,
                                int createCount, const char *reqPath);
int VMHSVMIxCompare(const void *a, const void *b);


/* Projects and hot fixes (vmhsProj.cc, vmhsHotFix.cc). */
/*
 * Serves one request entry req (absolute, ending "/") on ctx, a clone of
 * the entry's context with its current path at req; *text (initially
 * NULL) may get a message for the status, freed by the caller.  A
 * transaction left open is committed with a successful status and
 * discarded on failure.
 */
typedef TarnRet (*VMHSProjReqFn)(VMHSManagedProj *proj, TarnCtx *ctx, const char *req,
                                 char **text);
/* Serves every written change of a delivery in turn, each with its own status. */
void VMHSProjServeRequests(VMHSManagedProj *proj, TarnUpdate *updates, VMHSProjReqFn fn,
                           const char *what);
/*
 * A name relative to an entry's file: not empty, not absolute, without
 * ".." components; with oneComponent, also without "/" and not ".".
 */
Bool VMHSProjNameOk(const char *name, Bool oneComponent);
/* name checked as above (-6) and made a path beside cfgPath (-1 when it cannot). */
TarnRet VMHSProjDeriveName(const char *cfgPath, const char *name, Bool oneComponent,
                           std::string *path);
/* The project commands addMVM and createRecoveryKey (data: the project record). */
void VMHSPROJAddMVMCmd(TarnCtx *ctx, const char *opPath, void *data);
void VMHSPROJCreateRecoveryKeyCmd(TarnCtx *ctx, const char *opPath, void *data);
/* The unlock request of a hot fix (watch on "hotfixState/new"). */
void VMHS_UnlockHotFix(VMHSManagedProj *proj, TarnUpdate *updates);

#endif

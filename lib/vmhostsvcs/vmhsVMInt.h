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
#include "vmhostsvcs/vmhsInt.h"

struct KeyLocatorState;
struct KeySafeUserRing;
struct VMHSManagedVM;

/* Managed-VM states: "starting" for the snapshot commands is 1, 2 or 4. */
enum VMHSVMState {
   VMHSVM_IDLE = 0,
   VMHSVM_LAUNCHING = 1,
   VMHSVM_MOUNTING = 2,
   VMHSVM_MOUNTED = 3,
   VMHSVM_UNMOUNTING = 4,
};

/* Function of a registration on a VM context (the callback data). */
typedef void (*VMHSVMCbFn)(struct VMHSManagedVM *vm, TarnUpdate *updates);

struct VMHSManagedVM {
   VMHS *owner;
   TarnCtx *ctx;                 /* the VM's context on the instance's poll; callbacks VMHSVMCbFn */
   char *vmPath;                 /* "/vm/#<hash>/" */
   char *cfgPath;                /* absolute configuration file path */
   int state;                    /* VMHSVMState */
   uint32_t manageFlags;
   struct VMHSCmd *cmds;         /* serves the VM's "cmd/##" */
   struct KeyLocatorState *keyLocator;
   /* The snapshot slot: owned copies, NULL when free / unwatched. */
   char *pendingSnapCmd;         /* operation path of the open snapshot command */
   char *pendingSnapReq;         /* "status" path of the command written for it */
   VMHSVMCbFn pendingSnapFn;     /* watch callback registered on pendingSnapReq */
};
typedef struct VMHSManagedVM VMHSManagedVM;

/*
 * A record for cfgPath (made absolute) with its context and registry; the
 * VM path comes from the instance's host id.  Nothing is loaded.
 */
TarnRet VMHSVM_Alloc(VMHS *vmhs, const char *cfgPath, uint32_t manageFlags,
                     VMHSManagedVM **vm);
/* NULL does nothing.  Drops a watch; an open snapshot command stays unended. */
void VMHSVM_Free(VMHSManagedVM *vm);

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

/*
 * The clone routine of the client library, set by its start-up.  FALSE on
 * failure; *snapErr (success on entry) gets the snapshot error when there
 * is one.  Unset, cloning fails without a snapshot error.
 */
typedef Bool (*VMHSSnapshotCloneFn)(const char *cfgPath, uint32_t uid, Bool linked,
                                    const char *newCfgPath, const char *displayName,
                                    SnapshotProgressFn progressFn, void *clientData,
                                    SnapshotError *snapErr);
void VMHSSnapshot_SetCloneFn(VMHSSnapshotCloneFn fn);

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

#endif

/*
 * Kilnor VM handles: the private record of a VM handle and the calls the
 * parts built on it share (open, power, questions, devices, scripts).
 */
#ifndef QARSEN_KILNOR_KILNORVM_H
#define QARSEN_KILNOR_KILNORVM_H

#include <stdint.h>

#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorVMOpen.h"

typedef struct AsyncSocket AsyncSocket;
struct KilnorAsyncOp;
struct KilnorVMProxy;
struct KilnorVMProxyOps;
struct KilnorVMMessage;
struct KilnorVMPendingConnect;

/* State bits; property 60029 returns the whole word. */
#define KILNOR_VMSTATE_POWERING_OFF  0x1
#define KILNOR_VMSTATE_POWERED_OFF   0x2
#define KILNOR_VMSTATE_POWERING_ON   0x4
#define KILNOR_VMSTATE_POWERED_ON    0x8
#define KILNOR_VMSTATE_SUSPENDING    0x10
#define KILNOR_VMSTATE_SUSPENDED     0x20
#define KILNOR_VMSTATE_TOOLS_RUNNING 0x40
#define KILNOR_VMSTATE_RESETTING     0x80
#define KILNOR_VMSTATE_BLOCKED_ON_MSG 0x100
/* A new execution state keeps only these. */
#define KILNOR_VMSTATE_KEPT_BITS     0x140

/* recordFlags */
#define KILNOR_VMRECORD_OWN_CONNECTION  0x2
#define KILNOR_VMRECORD_MOUNTED         0x4

#define KILNOR_VM_REPLY_HEADER_SIZE 43

/* The scripts of a VM or a team, embedded in the owner's record. */
typedef struct KilnorScriptList {
   char *directory;          /* null while the owner's object file has no path */
   int32_t count;
   KilnorHandle *scripts;    /* one reference each */
} KilnorScriptList;

typedef struct KilnorVM {
   char *configPath;
   KilnorHandle clientMetadata;
   KilnorScriptList scripts;
   uint32_t state;
   Bool vmDatabaseUnavailable;
   KilnorHandle openJob;
   uint32_t openOptions;
   uint32_t powerOnOptions;
   char *tarnPathHint;
   struct KilnorVMProxy *proxy;
   const struct KilnorVMProxyOps *proxyOps;
   AsyncSocket *controlSocket;
   int32_t powerOnMode;
   uint32_t recordFlags;
   Bool allowHeadless;
   struct KilnorVMPendingConnect *pendingConnect;
   int32_t generationNo;
   /* Receive area of the control socket. */
   uint8_t replyHeader[KILNOR_VM_REPLY_HEADER_SIZE];
   Bool expectHeader;
   uint8_t *replyBuffer;     /* a whole reply: header and body */
   uint32_t replyTotalSize;
   uint8_t *replyBody;       /* inside replyBuffer */
   uint32_t replyBodyLength;
   int32_t deviceCount;
   KilnorHandle *deviceHandles;
   char *upgradeMessageId;
   char *upgradeMessageText;
   struct KilnorVMMessage *messages;
   int32_t messageCounter;
   Bool deleted;
   /* The host services manage the VM for this handle: the teardown gives it back. */
   Bool managedByHost;
   KilnorRepairState repair;
} KilnorVM;

/*
 * Hooks the later VM parts fill; null slots keep the defaults noted.
 */
typedef struct KilnorVMHooks {
   /* Remote-proxy open (default: never taken). */
   KilnorError (*proxyOpen)(KilnorHandleRecord *host, const char *objectFilePath,
                            const char *configPath, uint32_t options, KilnorHandle job,
                            Bool *outHandled);
   /* Tarn node of the VM removed (default: logs). */
   void (*nodeRemoved)(KilnorHandleRecord *rec, KilnorVM *vm);
   /* The VM process answers on its control socket (default: false). */
   Bool (*isRunning)(KilnorVM *vm);
   /* Records the object file in the configuration (default: completes without). */
   KilnorError (*recordObjectFile)(KilnorHandleRecord *rec, KilnorVM *vm, Bool *outRecorded);
   /* Ends a pending configuration command at teardown (default: nothing). */
   void (*endConfigCommand)(KilnorHandleRecord *rec, KilnorVM *vm);
} KilnorVMHooks;

extern KilnorVMHooks kilnorVMHooks;

/* VM handle (kilnorVM.cc). */
KilnorHandleRecord *KilnorVM_New(struct KilnorFile *objectFile, KilnorHandleRecord *parent,
                                 KilnorHandle *outHandle, KilnorVM **outRecord);
KilnorError Kilnor_OpenVM(KilnorHandle host, const char *objectFilePath,
                          const char *configPath, KilnorHandle job);
KilnorError KilnorVM_Open(KilnorHandle host, const char *objectFilePath,
                          const char *configPath, uint32_t options,
                          const char *tarnPathHint, KilnorHandle job);
KilnorError Kilnor_AttachVM(KilnorHandle vm, const char *tarnPath);
KilnorScriptList *KilnorVM_GetScriptList(KilnorHandleRecord *rec);
void KilnorVM_CompleteOpen(KilnorVM *vm, KilnorHandleRecord *rec, KilnorError error);
/* Continues an open once the control-socket attempt has ended. */
void KilnorVM_ContinueOpen(KilnorHandleRecord *rec, KilnorVM *vm);

/* Power operations and the control socket (kilnorVMPower.cc). */
/* Starts the control-socket attempt; continueOpen: call KilnorVM_ContinueOpen after. */
KilnorError KilnorVM_StartControlConnect(KilnorHandleRecord *rec, KilnorVM *vm,
                                         Bool continueOpen);
void KilnorVM_CloseControlSocket(KilnorHandleRecord *rec, KilnorVM *vm);
/* Tarn callbacks of the watch table: "ryx/execState/val" and "ryx/guestTools". */
void KilnorVM_OnExecState(KilnorHandleRecord *rec, KilnorVM *vm);

/* Messages and questions (kilnorVMMsg.cc). */
void KilnorVM_OnMessagePosted(KilnorHandleRecord *rec, KilnorVM *vm, struct TarnUpdate *changes);
void KilnorVM_OnMessageListChanged(KilnorHandleRecord *rec, KilnorVM *vm, Bool mks);
void KilnorVM_FreeMessages(KilnorVM *vm);
/* Drops every open question; the caller holds the handle lock. */
void KilnorVM_ClearMessages(KilnorVM *vm);
Bool KilnorVM_HasBlockingMessage(KilnorHandleRecord *rec);

/* Device handles (kilnorDevice.cc). */
KilnorError KilnorVM_LoadDevices(KilnorHandleRecord *rec, KilnorVM *vm);
void KilnorVM_FreeDevices(KilnorVM *vm);

/* Scripts (kilnorScript.cc). */
KilnorError KilnorScriptList_Load(KilnorHandleRecord *owner, KilnorScriptList *list);
void KilnorScriptList_Destroy(KilnorScriptList *list);

/* Client metadata (kilnorMetadata.cc). */
KilnorError KilnorClientMetadata_Create(struct KilnorFile *file, oru::NodeLib::Node *ownerElement,
                                        KilnorHandleRecord *owner, KilnorHandle *outMetadata);
KilnorError KilnorClientMetadata_Open(struct KilnorFile *file, oru::NodeLib::Node *ownerElement,
                                      KilnorHandleRecord *owner, KilnorHandle *outMetadata);
KilnorError KilnorClientMetadata_Rebind(KilnorHandle metadata, struct KilnorFile *file,
                                        oru::NodeLib::Node *ownerElement);

/* Device handles and backings (kilnorDevice.cc, kilnorBacking.cc). */
typedef struct KilnorDevice {
   KilnorHandleRecord *handle;   /* the owning record */
   int32_t uniqueId;             /* -1 until computed */
   int32_t controllerIndex;      /* 0 without a controller; -1 until set */
   int32_t slot;                 /* as read or chosen by an add; -1 until set */
   int32_t adapterType;          /* KilnorAdapterType */
   KilnorHandle backing;         /* referenced; 0 for controllers */
} KilnorDevice;

typedef struct KilnorBacking {
   KilnorHandleRecord *handle;
} KilnorBacking;

/* A Tarn string as a new copy ("" for an empty value); 4 on a failed read. */
KilnorError KilnorDevice_GetTarnString(TarnCtx *ctx, const char *path, char **outValue);
/* Marks a device or backing handle deleted (when still live) and drops one reference. */
void KilnorDevice_DropHandle(KilnorHandle handle);
/* Registers the device and backing types, tables and the device write hook. */
void KilnorDevice_Setup(void);
void KilnorBacking_Setup(void);
/* Working copies of the original's devices into the VM copy's list (VM copy linked). */
KilnorError KilnorVM_CopyDevices(KilnorHandleRecord *original, KilnorVM *originalVm,
                                 KilnorHandleRecord *copy, KilnorVM *copyVm);
KilnorError KilnorVM_FindNicOnLanSegment(KilnorHandle vm, const char *segmentId,
                                         Bool *outFound, int32_t *outNicIndex);
KilnorError KilnorVM_BridgePrivateNetworkNics(KilnorHandle vm);
/* The context's current path is the handle's edit path; rec is a device or a backing. */
KilnorError KilnorDevice_PrepareWrite(KilnorHandleRecord *rec, int propertyId);
KilnorError KilnorDevice_HasBacking(int kind, Bool *outHas);
/*
 * From the record's kind, adapter type and controller index; the index is
 * read from Tarn.  An index outside the range below is INVALID_ARG.
 */
KilnorError KilnorDevice_ComputeUniqueId(KilnorHandleRecord *rec, KilnorDevice *dev);
/*
 * Controller and unit indexes of a device node go from 0 to this (a VM has
 * a handful of each); beyond, the VM process published no device, and a
 * UniqueID made from it would leave its integer.
 */
#define KILNOR_DEVICE_MAX_INDEX 255
Bool KilnorDevice_IndexInRange(int32_t index);
KilnorError KilnorDevice_CreateBacking(KilnorHandleRecord *device, int backingKind,
                                       KilnorHandle backingList, KilnorHandle *outBacking);
KilnorError KilnorDevice_LoadBacking(KilnorHandleRecord *device);
KilnorError KilnorDevice_BackingChanged(KilnorHandleRecord *device, Bool *outChanged);
KilnorError KilnorDevice_KeepBacking(KilnorHandleRecord *device);
KilnorError KilnorDevice_ReleaseBacking(KilnorHandleRecord *device);
KilnorError KilnorDevice_BackingKindFromTarn(KilnorHandleRecord *device, int *outKind);
/* A new string the caller frees. */
KilnorError KilnorDevice_GetBackingFilePath(KilnorHandleRecord *device, char **outPath);
KilnorError KilnorBacking_New(int backingKind, KilnorHandleRecord *device,
                              KilnorBacking **outRecord, KilnorHandle *outHandle);
KilnorError KilnorBacking_FindPropertyTable(int deviceKind, int backingKind,
                                            const KilnorPropertyDesc **outTable);
KilnorError KilnorBacking_CheckPropertyList(KilnorHandle list, const KilnorPropertyDesc *table);
KilnorError KilnorBacking_WriteConfig(KilnorHandleRecord *device, int backingKind,
                                      KilnorHandle list);
KilnorError KilnorBacking_InitWorkingCopy(KilnorHandleRecord *source, KilnorHandleRecord *copy);
/* The host interface a backing property write selects, relative to the current path. */
KilnorError KilnorBacking_SelectHostIf(TarnCtx *ctx, int deviceKind, int propertyId);

/* Script lists, continued (kilnorScript.cc). */
KilnorError KilnorScriptList_DeleteAll(KilnorScriptList *list);
KilnorError KilnorScriptList_CommitAll(KilnorScriptList *list);
/* outList gets a copy of the directory and a working copy of every script. */
KilnorError KilnorScriptList_MakeWorkingCopies(KilnorScriptList *list, KilnorScriptList *outList);
/* Ends the scripts' working copies of a working-copy list; the directory stays. */
void KilnorScriptList_ReleaseCopies(KilnorScriptList *list);
void KilnorScriptList_RemoveScriptFiles(const char *ownerDirectory);
/* The script list inside a team's record (set by the team handle; null: teams have none). */
extern KilnorScriptList *(*kilnorTeamScriptListHook)(KilnorHandleRecord *team);



/* VM handle, kvm section (kilnorVM.cc). */
struct TarnUpdate;
/* Registers the VM type and its property table; idempotent. */
void KilnorVM_Setup(void);
/* The Tarn context's callback: cbCtx the handle id, cbData a watch-table row. */
void KilnorVM_DispatchCallback(void *cbCtx, void *cbData, struct TarnUpdate *updates);
/* The object file of a VM: from "extendedConfigFile", the caller's path, or ".ryxf". */
KilnorError KilnorVM_GetObjectFilePath(const char *configPath, const char *objectFilePath,
                                       char **outPath);
/* Binds rec to the Tarn path (clone of the library's context); 4 on failure. */
KilnorError KilnorVM_BindContext(KilnorHandleRecord *rec, KilnorVM *vm, const char *path);
/* Registers the watch callbacks and reads version and state; see *outRecorded. */
KilnorError KilnorVM_Watch(KilnorHandleRecord *rec, KilnorVM *vm, Bool *outRecorded);
/* Connects the VM process's own database and mounts it; 0 on success. */
int KilnorVM_ConnectVMDatabase(KilnorHandleRecord *rec, KilnorVM *vm);
/* The VM handle made last by an open; 0 when none. */
KilnorHandle KilnorVM_GetLastOpened(void);

/* Power operations and the control socket, continued (kilnorVMPower.cc). */
struct TarnUpdate;
/* Internal twin of Kilnor_PowerOnVM (snapshot revert). */
KilnorError KilnorVM_PowerOn(KilnorHandle vm, uint32_t options, int32_t extra, int mode,
                             int32_t modeArgument, KilnorHandle job);
/* The execution-state callback with its change list (the watch's two paths). */
void KilnorVM_OnExecStateChanges(KilnorHandleRecord *rec, KilnorVM *vm,
                                 struct TarnUpdate *changes);
/* State update for a reply of operation op; *outClose asks to give the socket up. */
void KilnorVM_OnReply(KilnorHandleRecord *rec, KilnorVM *vm, struct KilnorAsyncOp *op,
                      const uint8_t *replyHeader, Bool *outClose);
/* Takes fd (closed on failure) as the VM's control socket; 3008 on failure. */
KilnorError KilnorVM_AttachControlSocket(KilnorHandleRecord *rec, KilnorVM *vm, int fd);
/* The control socket through the authentication daemon. */
KilnorError KilnorVM_ConnectViaAuthd(KilnorHandleRecord *rec, KilnorVM *vm, Bool interactive);
/* Ends an operation's job with (code, VM), with the host's text when it failed. */
void KilnorVM_ReportOp(KilnorError code, struct KilnorAsyncOp *op, KilnorHandle job);
/* Cancels every control-socket attempt and takes its result (library exit). */
void KilnorVM_EndConnectAttempts(void);
/* Drops the power side of vm: ends its operations and frees what they kept (KilnorVM_Free). */
void KilnorVM_FreePowerState(KilnorVM *vm);
/*
 * For requests of other parts on the control socket (kilnorGuest.cc sends
 * them): the VM's operation owner (cancelled when the socket goes), the
 * cookie a reply is matched by (kept in op->words[2]; dropped before op is
 * freed), and the body of the reply being dispatched to op, valid only in
 * op's completion on the reader's thread (FALSE otherwise).
 */
struct KilnorAsyncOwner *KilnorVM_GetAsyncOwner(KilnorHandleRecord *rec, KilnorVM *vm);
uint32_t KilnorVM_RegisterRequestCookie(struct KilnorAsyncOp *op);
void KilnorVM_DropRequestCookie(struct KilnorAsyncOp *op);
Bool KilnorVM_GetReplyBody(struct KilnorAsyncOp *op, const uint8_t **outBody,
                           uint32_t *outLength);

/* Messages, file search and batches, kmsg section (kilnorVMMsg.cc, kilnorBatch.cc). */

/* Working copies and commits, kcommit section (kilnorVM.cc, kilnorVMCommit.cc). */
/* A new zeroed record as rec's object (rec made by the handle table, e.g. a working copy). */
KilnorVM *KilnorVM_AttachRecord(KilnorHandleRecord *rec);
/* Binds rec to its object file's "VM" element: metadata, scripts, configuration path. */
KilnorError KilnorVM_LoadObjectFile(KilnorHandleRecord *rec, KilnorVM *vm, const char *configPath);

#endif

/*
 * The shared sub-schemas: command status, events, messages, state
 * requests, request status, creation parameters and statistics.
 * Paths are relative to where the including routine stands.
 */
#include "tarnschema/tarnSchema.h"

#include "tarnschema/declTableInt.h"
#include "tarnschema/vmSchema.h"

// Declares the shared subtrees from constant row tables: a short routine per table hands its rows
// to TarnSchemaRunTable together with the caller's block. Row paths are relative to the block's
// current path, so one table can be declared at many places in a larger tree. A table takes in
// another through a D_INCL row naming the other's routine, as VM creation does for the
// configuration and for its disks. Row order matters: a parent comes before its children, and a
// D_FLAGS row changes the flags of the rows after it. Path, level, flags and result live in the
// block; nothing is kept here.
static const char *const kMsgTypeTags[] = {
   "info", "warning", "error", "question", "hint", "hintQuestion", nullptr,
};
// The closing nullptr ends a tag list, which carries no count. The default in a D_ENUM row must be
// one of its tags, as "ide" is here.
static const char *const kCtlrTypeTags[] = {"ide", "scsi", nullptr};
static const char *const kScsiAdapterTags[] = {"buslogic", "lsilogic", nullptr};

/* Executor-owned status after the issuer's cancel and user. */
static const DeclRow kCmdStatus[] = {
   D_BOOL("cancel", "0"),
   D_STR("user"),
   D_FLAGS("", 1),
   D_BOOL("allowCancel", "0"),
   D_ONEOF("status"),
   D_NONE("status/done"),
   D_NONE("status/inProgress"),
   D_INT("status/inProgress/percentDone", "-1"),
   D_NONE("status/error"),
   D_INT("status/error/errCode", "-1"),
   D_STR("status/error/errMsg"),
};

// The include stands at event/#, so the message's D_FLAGS row works below the caller's level and
// the caller's flags stay as they were. With the block at /x/, a message's id becomes
// /x/event/#/id/.
static const DeclRow kEvent[] = {
   D_NONE("event"),
   D_NONE("event/#"),
   D_INCL("event/#", TarnSchema_DeclMsg),
};

/* The owner writes the message, a client answers through input. */
static const DeclRow kMsg[] = {
   D_STR("id"),
   D_ENUM("type", "info", kMsgTypeTags),
   D_STR("text"),
   D_STR("op"),
   D_INT("seq", "0"),
   D_BOOL("revoked", "0"),
   D_BOOL("prompt", "1"),
   D_ONEOF("choiceType"),
   D_NONE("choiceType/ok"),
   D_NONE("choiceType/yesNo"),
   D_NONE("choiceType/okCancel"),
   D_NONE("choiceType/retryCancel"),
   D_NONE("choiceType/retryAbort"),
   D_NONE("choiceType/custom"),
   D_NONE("choiceType/custom/choice"),
   D_NONE("choiceType/custom/choice/#"),
   D_INT("choiceType/custom/choice/#/id", "-1"),
   D_STR("choiceType/custom/choice/#/text"),
   D_INT("defaultChoice", "0"),
   D_INT("cancelChoice", "-1"),
   D_FLAGS("", 7),
   D_NONE("input"),
   D_STR("input/choice"),
   D_BOOL("input/suppress", "0"),
   D_SECRET(D_STR("input/data")),   /* may be a password: written, never read by peers */
   D_BOOL("input/password", "0"),
};

/* Stands at the state's own path; its val is declared beside req first. */
static const DeclRow kStateReq[] = {
   D_FLAGS("", 7),
   D_NONE("req"),
   D_NONE("req/#"),
   D_DERIVE("req/#/val", "../../../val"),
   D_SCHEMA_FLAGS("req/#", "val", 7),
   D_INCL("req/#", TarnSchema_DeclReqStatus),
   D_XREF("new", "../req/#"),
};

// There is no D_FLAGS row, so these keys take the flags in force where the table is included.
// Under a state's req/# that is 7, for cancel as well as for the status.
static const DeclRow kReqStatus[] = {
   D_BOOL("allowCancel", "0"),
   D_ONEOF("status"),
   D_INT("status/progress", "0"),
   D_NONE("status/done"),
   D_NONE("status/canceled"),
   D_NONE("status/error"),
   D_STR("status/error/id"),
   D_STR("status/error/text"),
   D_STR("status/error/event"),
   D_NONE("answer"),
   D_NONE("answer/#"),
   D_STR("answer/#/id"),
   D_INT("answer/#/choice", "-1"),
   D_BOOL("answer/#/suppress", "0"),
   D_BOOL("cancel", "0"),
};

// Two one-of choices are nested: hostif picks file or device, and below device accessType picks
// wholeDisk or partition. The rows under hostif/file must be finished before hostif/device starts,
// because a row that goes down into a key which is neither open nor just declared trips an
// assertion.
static const DeclRow kCreateDisk[] = {
   D_STR("file"),
   D_BOOL("createDir", "1"),
   D_ENUM("ctlrType", "ide", kCtlrTypeTags),
   D_ENUM("scsiAdapterType", "buslogic", kScsiAdapterTags),
   D_BOOL("legacy", "0"),
   D_BOOL("progress", "0"),
   D_STR("vmPath"),
   D_INT("hwVersion", "0"),
   D_ONEOF("hostif"),
   D_NONE("hostif/file"),
   D_INT("hostif/file/size", "0"),
   D_BOOL("hostif/file/hbzfs", "0"),
   D_BOOL("hostif/file/flat", "0"),
   D_BOOL("hostif/file/mono", "0"),
   D_NONE("hostif/device"),
   D_STR("hostif/device/hostdev"),
   D_ONEOF("hostif/device/accessType"),
   D_NONE("hostif/device/accessType/wholeDisk"),
   D_NONE("hostif/device/accessType/partition"),
   D_NONE("hostif/device/accessType/partition/#"),
   D_BOOL("hostif/device/accessType/partition/#/accessible", "0"),
   D_INT("hostif/device/accessType/partition/#/start", "0"),
   D_INT("hostif/device/accessType/partition/#/size", "0"),
   D_STR("hostif/device/accessType/partition/#/type"),
};

// Each disks/# element holds the whole disk table, so a disk's size is at
// disks/#/hostif/file/size. The createDir here defaults to 0, while the one inside a disk defaults
// to 1.
static const DeclRow kCreateVM[] = {
   D_STR("file"),
   D_BOOL("createDir", "0"),
   D_NONE("access"),
   D_BOOL("access/private", "1"),
   D_INT("flags", "0"),
   D_STR("user"),
   D_STR("runAsUser"),
   D_SECRET(D_STR("password")),
   D_NONE("cfgVal"),
   D_INCL("cfgVal", VmSchema_DeclCfg),
   D_NONE("disks"),
   D_NONE("disks/#"),
   D_INCL("disks/#", TarnSchema_DeclCreateDisk),
};

// disconnectRemovable stands beside clones, not under clones/#, so one value serves the whole
// list.
static const DeclRow kClones[] = {
   D_NONE("clones"),
   D_NONE("clones/#"),
   D_STR("clones/#/displayName"),
   D_STR("clones/#/cfgFile"),
   D_BOOL("disconnectRemovable", "0"),
};

// The counters default to -1, so a figure that was not set can be told from a measured 0.
static const DeclRow kHostStats[] = {
   D_NONE("cpu"),
   D_NONE("cpu/#"),
   D_INT("cpu/#/msUsage", "-1"),
   D_NONE("memory"),
   D_INT("memory/kbGranted", "-1"),
   D_INT("memory/kbActive", "-1"),
   D_INT("memory/kbUnreserved", "-1"),
   D_INT("memory/kbSwapUsed", "-1"),
   D_INT("memory/kbSwapUnreserved", "-1"),
   D_INT("memory/kbShared", "-1"),
   D_INT("memory/kbSharedCommon", "-1"),
   D_INT("memory/kbHeap", "-1"),
   D_INT("memory/kbHeapFree", "-1"),
   D_INT("memory/state", "-1"),
   D_NONE("disk"),
   D_NONE("disk/#"),
   D_INT("disk/#/numReads", "-1"),
   D_INT("disk/#/numWrites", "-1"),
   D_INT("disk/#/kbRead", "-1"),
   D_INT("disk/#/kbWritten", "-1"),
   D_NONE("network"),
   D_NONE("network/#"),
   D_INT("network/#/packetsRx", "-1"),
   D_INT("network/#/packetsTx", "-1"),
   D_INT("network/#/kbRx", "-1"),
   D_INT("network/#/kbTx", "-1"),
   D_NONE("misc"),
   D_INT("misc/secUptime", "-1"),
};

// The disk and network rows repeat those of the host table, but cpu and memory differ. A counter
// added to one table does not appear in the other.
static const DeclRow kGuestStats[] = {
   D_NONE("guest"),
   D_INT("guest/secHeartbeat", "-1"),
   D_INT("guest/secUptime", "-1"),
   D_NONE("cpu"),
   D_NONE("cpu/#"),
   D_INT("cpu/#/msUsage", "-1"),
   D_INT("cpu/#/msSystem", "-1"),
   D_INT("cpu/#/msWait", "-1"),
   D_INT("cpu/#/msReady", "-1"),
   D_INT("cpu/#/msExtra", "-1"),
   D_INT("cpu/#/milGuarantee", "-1"),
   D_NONE("memory"),
   D_INT("memory/kbGranted", "-1"),
   D_INT("memory/kbActive", "-1"),
   D_INT("memory/kbShared", "-1"),
   D_INT("memory/kbSwapped", "-1"),
   D_INT("memory/kbSwapTgt", "-1"),
   D_INT("memory/kbSwapIn", "-1"),
   D_INT("memory/kbSwapOut", "-1"),
   D_INT("memory/kbVmmemctl", "-1"),
   D_INT("memory/kbVmmemctlTgt", "-1"),
   D_INT("memory/kbOverhead", "-1"),
   D_NONE("disk"),
   D_NONE("disk/#"),
   D_INT("disk/#/numReads", "-1"),
   D_INT("disk/#/numWrites", "-1"),
   D_INT("disk/#/kbRead", "-1"),
   D_INT("disk/#/kbWritten", "-1"),
   D_NONE("network"),
   D_NONE("network/#"),
   D_INT("network/#/packetsRx", "-1"),
   D_INT("network/#/packetsTx", "-1"),
   D_INT("network/#/kbRx", "-1"),
   D_INT("network/#/kbTx", "-1"),
};

// Entered with flags 7, this declares cancel and user with 7 and the rest with 1. The empty path
// in the D_FLAGS row means the caller's own level, so a caller that adds siblings afterwards must
// set its flags again.
void TarnSchema_DeclCmdStatus(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kCmdStatus)); }
void TarnSchema_DeclEvent(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kEvent)); }
void TarnSchema_DeclMsg(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kMsg)); }
// The derive step copies what stands under val at that moment, hence the need to declare val
// first. Its base is resolved from the new key: from /s/req/#/val/ three steps up give /s/, then
// val. The flags step must follow, because it replaces the flags that came with the copy.
void TarnSchema_DeclStateReq(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kStateReq)); }
void TarnSchema_DeclReqStatus(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kReqStatus)); }
void TarnSchema_DeclCreateDisk(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kCreateDisk)); }
// The included routines work on this same block, so a failure inside the configuration or a disk
// leaves ret negative and stops the remaining rows here.
void TarnSchema_DeclCreateVM(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kCreateVM)); }
void TarnSchema_DeclClones(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kClones)); }
void TarnSchema_DeclHostStats(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kHostStats)); }
void TarnSchema_DeclGuestStats(_TarnDeclBlock *b) { TarnSchemaRunTable(b, DECL_TABLE(kGuestStats)); }

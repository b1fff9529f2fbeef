/*
 * Kilnor team handles (type 5): a set of member VMs with a start order, LAN
 * segments, client metadata and scripts, kept in a ".rytm" team file whose
 * object element is "VMTeam".  Every member VM keeps its own object file and
 * records the team in it.  Changes are made on a working copy of the team and
 * reach the team file and the member VMs when the copy is committed.
 *
 * All access to a KilnorTeam happens under its team handle's lock; a call
 * that also touches a member VM locks the VM handle after the team handle.
 * The record holds no lock of its own.
 */
#ifndef QARSEN_KILNOR_KILNORTEAM_H
#define QARSEN_KILNOR_KILNORTEAM_H

#include <stdint.h>

#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorVM.h"

namespace oru {
namespace NodeLib {
class Node;
}
}  // namespace oru

/* Properties of a team handle. */
#define KILNOR_PROPERTY_TEAM_URL      61000   /* string, computed: the team file's path */
#define KILNOR_PROPERTY_TEAM_NAME     61001   /* string "name" */
#define KILNOR_PROPERTY_TEAM_ID       61002   /* string "VMTeamId" */
#define KILNOR_PROPERTY_TEAM_STATE    61003   /* int, computed, read-only: state bits */

/* KilnorTeam_Open options; the other bits are VM open options for the members. */
#define KILNOR_TEAMOPEN_WAIT_MEMBERS  0x200
/* Kilnor_RemoveVMFromTeam / Kilnor_DeleteTeam options. */
#define KILNOR_TEAM_DELETE_VM         0x1

#define KILNOR_TEAM_MAX_START_DELAY   2147    /* seconds; x 1e6 still fits an int32 */

/* Repair check results of a team (with the member's index and URL). */
#define KILNOR_TEAMREPAIRCHECK_NO_VM    3     /* the member's VM could not be opened */
#define KILNOR_TEAMREPAIRCHECK_OTHER_VM 4     /* the VM at the member's URL is not that member */
/* Repair types of a team, applied to the member the check stopped at. */
#define KILNOR_TEAMREPAIR_ADOPT_VM      1     /* open the member's VM at the given path */
#define KILNOR_TEAMREPAIR_VM            3     /* the member VM's own configuration repair */
#define KILNOR_TEAMREPAIR_REMOVE_MEMBER 4

/* Team handle events (besides 1, properties changed). */
#define KILNOR_TEAMEVENT_STATE          4     /* state bits may have changed */
#define KILNOR_TEAMEVENT_MEMBERS        5     /* member list changed */
#define KILNOR_TEAMEVENT_MEMBER_REMOVED 6

struct KilnorTeam;
struct KilnorTeamPowerOp;   /* kilnorTeamPower.h */

/* One member VM. */
typedef struct KilnorTeamMember {
   char *url;                    /* owned: the member VM's object-file path (property 60000) */
   char *vmId;                   /* owned: its "VMId" */
   KilnorHandle vm;              /* one reference; 0 when the VM could not be opened */
   struct KilnorTeam *team;      /* back-pointer */
   int32_t startGroup;           /* start-order group */
   int32_t startCompletion;      /* 1: wait startDelay seconds after the member's power op */
   int32_t startDelay;           /* seconds, 0 to KILNOR_TEAM_MAX_START_DELAY */
   KilnorHandle completionJob;   /* owned by the record; used while waiting for completion */
   /* Progress of the running team power operation. */
   uint8_t delayElapsed;
   uint8_t completionReached;
   uint8_t started;
   uint8_t opDone;
   KilnorError error;            /* of the member's part in the running power operation */
   uint8_t matched;              /* scratch of the commit to the original */
} KilnorTeamMember;

/* A VM that left the team in a working copy; committed (or deleted) with the team. */
typedef struct KilnorTeamPendingVM {
   KilnorHandle vm;              /* a VM working copy, one reference */
   uint32_t options;             /* KILNOR_TEAM_DELETE_VM: delete the VM at commit */
} KilnorTeamPendingVM;

/* The private record of a team handle (zero-filled; freed by the type's FreeObject). */
typedef struct KilnorTeam {
   KilnorHandleRecord *handle;       /* the team handle this record belongs to */
   KilnorHandle host;                /* one reference */
   int32_t lanSegmentCount;
   KilnorHandle *lanSegments;        /* one per "Network", document order; one reference each */
   oru::NodeLib::Node *networkList;  /* "NetworkList" of the team element */
   oru::NodeLib::Node *vmList;       /* "VMList" */
   KilnorHandle clientMetadata;
   KilnorScriptList scripts;
   int32_t memberCount;
   KilnorTeamMember *members;        /* in the order of the "VM" entries */
   int32_t pendingCount;             /* working copies only */
   KilnorTeamPendingVM *pending;
   struct KilnorTeamPowerOp *powerOp; /* the running team power operation; null when none */
   KilnorRepairState repair;         /* cursor: member index where the repair check goes on */
} KilnorTeam;

/*
 * What the team power operations provide (kilnorTeamPower.cc fills these
 * from its Setup; null slots keep the defaults noted).
 */
typedef struct KilnorTeamPowerHooks {
   /* The state bit of the running operation (default: 0). */
   uint32_t (*powerOpStateBit)(const struct KilnorTeam *team);
   /* Ends and frees a leftover team->powerOp with its jobs; clears the field (default: free). */
   void (*endPowerOp)(struct KilnorTeam *team);
   /* Hands the LAN settings to the running members on job (default: nothing, 0). */
   KilnorError (*sendLanSettings)(KilnorHandleRecord *teamRec, KilnorHandle job);
} KilnorTeamPowerHooks;

extern KilnorTeamPowerHooks kilnorTeamPowerHooks;

/* Public operations; results are Kilnor error codes, handles out carry one reference. */
KilnorError Kilnor_CreateTeam(KilnorHandle host, const char *path, KilnorHandle *outTeam);
KilnorError Kilnor_OpenTeam(KilnorHandle host, const char *path, KilnorHandle *outTeam);
KilnorError KilnorTeam_Open(KilnorHandle host, const char *path, uint32_t options,
                            KilnorHandle *outTeam);
KilnorError Kilnor_GetTeamNumVMs(KilnorHandle team, int *outCount);
KilnorError Kilnor_GetTeamVM(KilnorHandle team, int index, KilnorHandle *outVM);
KilnorError Kilnor_GetTeamVMPath(KilnorHandle team, int index, char **outPath);
KilnorError Kilnor_FindTeamVMByPath(KilnorHandle team, const char *path, KilnorHandle *outVM);
KilnorError Kilnor_GetTeamVMStartInfo(KilnorHandle team, KilnorHandle vm, int *outGroup,
                                      int *outCompletion, int *outDelay);
KilnorError Kilnor_SetTeamVMStartInfo(KilnorHandle team, KilnorHandle vm, int group,
                                      int completion, int delay);
KilnorError Kilnor_AddVMToTeam(KilnorHandle team, KilnorHandle vm);
KilnorError Kilnor_RemoveVMFromTeam(KilnorHandle team, KilnorHandle vm, uint32_t options);
KilnorError Kilnor_GetTeamNumLanSegments(KilnorHandle team, int *outCount);
KilnorError Kilnor_GetTeamLanSegment(KilnorHandle team, int index, KilnorHandle *outSegment);
KilnorError Kilnor_FindTeamLanSegment(KilnorHandle team, const char *pvn,
                                      KilnorHandle *outSegment);
KilnorError Kilnor_AddTeamLanSegment(KilnorHandle team, KilnorHandle *outSegment);
KilnorError Kilnor_RemoveTeamLanSegment(KilnorHandle team, KilnorHandle segment);
KilnorError Kilnor_DeleteTeam(KilnorHandle team, uint32_t options, KilnorHandle job);

/*
 * Record access.  KilnorTeam_Find answers the live team record of handle
 * (null: not a team) and its handle record; the caller locks outRec before
 * touching the team.
 */
KilnorTeam *KilnorTeam_Find(KilnorHandle handle, KilnorHandleRecord **outRec);
/* A team power operation runs on this team or on the team it was copied from. */
Bool KilnorTeam_IsBusy(KilnorTeam *team);
/* Index of the member whose vm is that handle; -1 when none. */
int KilnorTeam_FindMemberIndex(const KilnorTeam *team, KilnorHandle vm);
/* The running operation's bit ORed with every member VM's state word (property 60029). */
uint32_t KilnorTeam_GetStateBits(KilnorTeam *team);
/* The team's LAN settings records back to back (*outData freed by the caller); team locked. */
KilnorError KilnorTeam_BuildLanSettings(KilnorTeam *team, int *outCount, uint8_t **outData,
                                        uint32_t *outSize);
/* The team file's path, or null for a team held in memory; team locked. */
const char *KilnorTeam_GetPath(KilnorTeam *team);

/* Member records. */
void KilnorTeamMember_Init(KilnorTeamMember *member);
/* Unregisters the member event callback, frees the texts, releases VM and completion job. */
void KilnorTeamMember_Clear(KilnorTeamMember *member);
/* Appends the VM (reference added) with the next start group; registers the member callback. */
KilnorError KilnorTeam_AddMember(KilnorTeam *team, KilnorHandle vm);
KilnorError KilnorTeam_RemoveMember(KilnorTeam *team, Bool byOriginal, uint32_t options,
                                    uint32_t stateBefore, KilnorHandle original,
                                    KilnorHandle copy);
/* Rewrites "VMList" from the members; with commitMembers commits them on the watcher. */
KilnorError KilnorTeam_PrepareCommit(KilnorHandleRecord *copy, Bool commitMembers,
                                     Bool *outPending);
KilnorScriptList *KilnorTeam_GetScriptList(KilnorHandleRecord *teamRec);

/* Registers the team handle type and fills the LAN and script hooks; idempotent. */
void KilnorTeam_Setup(void);

#endif

/*
 * Team power operations: a team is powered on, off, reset and suspended as a
 * whole by running its members' own power operations group by group in
 * start order (ascending start groups for power on and reset, descending for
 * power off and suspend).  The next group starts only when every member of
 * the current one has finished its part: its power operation and, for power
 * on and reset, the LAN-settings message to the running VM and its start
 * delay.  The caller's job gets one result (VM handle, error) per member
 * step and completes when no eligible member is left.
 *
 * At most one operation runs per team (team->powerOp); starting another
 * ends the old one first.  While one runs the team is busy: edits, delete
 * and working copies are refused.  A pending delay timer never outlives its
 * operation: ending the operation or freeing the team removes it.
 */
#ifndef QARSEN_KILNOR_KILNORTEAMPOWER_H
#define QARSEN_KILNOR_KILNORTEAMPOWER_H

#include <stdint.h>

#include <vector>

#include "kilnor/kilnor.h"
#include "kilnor/kilnorTeam.h"

/* Kinds of a team power operation. */
#define KILNOR_TEAMPOWER_ON      0
#define KILNOR_TEAMPOWER_OFF     1
#define KILNOR_TEAMPOWER_RESET   2
#define KILNOR_TEAMPOWER_SUSPEND 3

/* Power-on mode that starts the VM program on the team file instead. */
#define KILNOR_TEAMPOWER_MODE_LAUNCH_UI 1

/* The running team power operation (team->powerOp). */
typedef struct KilnorTeamPowerOp {
   int32_t kind;               /* KILNOR_TEAMPOWER_* */
   KilnorHandle callerJob;     /* one reference; receives the results */
   KilnorHandle opJob;         /* own job: the current group's member results */
   int32_t options;            /* power-on options (kind 0), power-op options (kind 2) */
   int32_t stopOptions;        /* power-op options of kinds 1 and 3 */
   int32_t powerOnExtra;
   int32_t powerOnMode;
   uint64_t serial;            /* unique per operation: stale timers and events are told apart */
   Bool startingGroup;         /* members of the group are being started */
   std::vector<uint64_t> *delays;   /* ids of the pending delay timers */
} KilnorTeamPowerOp;

KilnorError Kilnor_PowerOnTeam(KilnorHandle team, uint32_t options, int32_t extra, int mode,
                               KilnorHandle job);
KilnorError Kilnor_PowerOffTeam(KilnorHandle team, uint32_t options, KilnorHandle job);
KilnorError Kilnor_ResetTeam(KilnorHandle team, uint32_t options, KilnorHandle job);
KilnorError Kilnor_SuspendTeam(KilnorHandle team, uint32_t options, KilnorHandle job);
/* Sends the team's LAN settings to one powered-on member VM. */
KilnorError Kilnor_ApplyTeamLanSettings(KilnorHandle team, KilnorHandle vm, KilnorHandle job);

/*
 * Team snapshots: the VM's own snapshot call on every member that has a VM
 * handle, each reporting its result on job.  The root snapshots are those
 * of the first member's VM (none without members).
 */
KilnorError Kilnor_CreateTeamSnapshot(KilnorHandle team, const char *name, const char *description,
                                      uint32_t options, KilnorHandle job);
KilnorError Kilnor_RevertTeamToSnapshot(KilnorHandle team, KilnorHandle snapshot,
                                        uint32_t options, KilnorHandle job);
KilnorError Kilnor_RemoveTeamSnapshot(KilnorHandle team, KilnorHandle snapshot, uint32_t options,
                                      KilnorHandle job);
KilnorError Kilnor_ConsolidateTeamSnapshots(KilnorHandle team, uint32_t options, KilnorHandle job);
KilnorError Kilnor_GetTeamNumRootSnapshots(KilnorHandle team, int *outCount);
KilnorError Kilnor_GetTeamRootSnapshot(KilnorHandle team, int index, KilnorHandle *outSnapshot);

/* Hands the LAN settings to every member that is powering on or powered on. */
KilnorError KilnorTeam_SendLanSettings(KilnorHandleRecord *teamRec, KilnorHandle job);
/* Ends a running operation: timers removed, caller's job completed, jobs released. */
void KilnorTeam_EndPowerOp(KilnorTeam *team);

/* Delay timers registered and not yet fired or removed, over all teams. */
int KilnorTeamPower_CountPendingDelays(void);

/* Fills the team's power hooks; idempotent. */
void KilnorTeamPower_Setup(void);

#endif

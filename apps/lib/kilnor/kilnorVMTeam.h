/*
 * A VM's side of its team: the team recorded in the VM's object file
 * ("VMTeamId", "ParentVMTeamPathName") and configuration ("inVMTeam"), and
 * the check whether a VM may be changed.
 */
#ifndef QARSEN_KILNOR_KILNORVMTEAM_H
#define QARSEN_KILNOR_KILNORVMTEAM_H

#include <stdint.h>

#include "kilnor/kilnor.h"

/* KilnorVM_CheckUsable flags. */
#define KILNOR_VMCHECK_CHANGE_CONFIG 0x1   /* the configuration will be changed */
#define KILNOR_VMCHECK_POWERED_OFF   0x2   /* the VM must be off */
#define KILNOR_VMCHECK_FILES         0x4   /* the files must be writable */

/* The team file named by the VM's "ParentVMTeamPathName", opened; 0 without a team. */
KilnorError Kilnor_GetVMTeam(KilnorHandle vm, KilnorHandle *outTeam);

/*
 * Records joining (teamId required) or leaving a team in a VM working copy
 * (7004 for any other handle): "VMTeamId" ("NONE" when leaving),
 * "ParentVMTeamPathName" (removed without teamPath) and "inVMTeam".  A VM
 * leaving its team has its private-network adapters bridged.
 */
KilnorError KilnorVM_SetTeamMembership(KilnorHandle vm, Bool inTeam, const char *teamPath,
                                       const char *teamId);

/*
 * Makes the VM's "ParentVMTeamPathName" teamPath and saves the object file
 * when it differed; a VM being edited is changed in its working copy.  With
 * vmId / teamId given the VM's "VMId" / "VMTeamId" must equal them, else
 * *outMatched is FALSE and nothing changes.
 */
KilnorError KilnorVM_SetParentTeamPath(KilnorHandle vm, const char *teamPath, const char *teamId,
                                       const char *vmId, Bool *outMatched);

/*
 * 0 when the VM may be changed as flags say: 3007 while it runs or waits on
 * a question, 6 / 17 for a missing / unwritable configuration or object
 * file, 4 when its versions cannot be read, 4001 below configuration
 * version 8 or hardware version 4.
 */
KilnorError KilnorVM_CheckUsable(KilnorHandle vm, uint32_t flags);

/* Deletes a member VM for its team; the result arrives on job. */
KilnorError KilnorTeam_DeleteMemberVM(KilnorHandle vm, uint32_t options, KilnorHandle job);

#endif

/*
 * VM creation and configuration commits.
 *
 * A VM is created by the host services' "createVM" command, run in this
 * process, and then opened.  A VM handle's configuration is changed on a
 * working copy: beginning the edit opens one "setCfgState" entry below the
 * VM's "cmd/##" inside the copy's Tarn transaction; every property and
 * device change of the copy lands below that entry's "in/", and the commit
 * submits the whole entry at once.  The host answers in the entry's
 * "status" ("done" or "error"), which finishes the commit; the original
 * then reloads its object file and devices.
 *
 * A clone made by the host services' "snapshotClone" gets its own object
 * file here: a copy of the source's with a new VM id, no team and its
 * private-network adapters bridged.
 */
#ifndef QARSEN_KILNOR_KILNORVMCOMMIT_H
#define QARSEN_KILNOR_KILNORVMCOMMIT_H

#include <stdint.h>

#include "kilnor/kilnor.h"
#include "kilnor/kilnorInt.h"
#include "snapshot/snapshot.h"

struct KilnorVM;

/* Versions a new VM gets when its property list names none. */
#define KILNOR_CREATEVM_DEFAULT_CFG_VERSION 8
#define KILNOR_CREATEVM_DEFAULT_HW_VERSION 4

/*
 * Creates the VM of configPath and opens it: job gets one result (error,
 * 63009 the new VM handle).  The answer is the start's error.
 */
KilnorError Kilnor_CreateVM(KilnorHandle host, const char *configPath, KilnorHandle job);
/*
 * properties: 60003 the configuration path (required, 6003 without),
 * 60011 and 60012 the configuration and hardware versions (8 and 4 when
 * absent).  options are open options (KILNOR_VMOPEN_*).
 */
KilnorError Kilnor_CreateVMFromProperties(KilnorHandle host, KilnorHandle properties,
                                          uint32_t options, KilnorHandle job);
/*
 * Runs one "createVM" command on the library's context: 0, 3 without a
 * path, 4 for any Tarn or creation failure.  The entry is removed after.
 */
KilnorError KilnorHostAgent_CreateVM(const char *configPath, int32_t cfgVersion,
                                     int32_t hwVersion);
/* The host's default VM directory, a new string; 4 when it cannot be read. */
KilnorError KilnorHostAgent_GetDefaultVMPath(char **outPath);

/* The VM type's working-copy slots. */
KilnorError KilnorVM_InitWorkingCopy(KilnorHandleRecord *original, KilnorHandleRecord *copy);
KilnorError KilnorVM_PrepareCommit(KilnorHandleRecord *copy, Bool commit, Bool *outPending);
KilnorError KilnorVM_CommitToOriginal(KilnorHandleRecord *original, KilnorHandle *outExtra);
KilnorError KilnorVM_DiscardWorkingCopy(KilnorHandleRecord *copy);
/*
 * Records a new object file's name in the configuration through a working
 * copy; *outRecorded: the open completes when that commit ends.
 */
KilnorError KilnorVM_RecordObjectFile(KilnorHandleRecord *rec, struct KilnorVM *vm,
                                      Bool *outRecorded);

/*
 * The snapshot library's clone, then the clone's object-file fix-up.  1
 * with *outError set when the clone failed; else the fix-up's answer.
 */
KilnorError KilnorVM_CloneWithObjectFile(const char *sourceConfig, uint32_t uid, Bool linked,
                                         const char *cloneConfig, const char *displayName,
                                         SnapshotProgressFn progressFn, void *clientData,
                                         SnapshotError *outError);
/*
 * Gives the clone its own copy of the source's object file: new VM id, no
 * team, "pvn" adapters bridged and not connected at power-on.  A failure
 * after the copy removes the copy and the whole clone.
 */
KilnorError KilnorVM_FixUpClone(const char *sourceConfig, const char *cloneConfig);
/* Makes the host services' "snapshotClone" use the clone above; needs no library start. */
void KilnorVM_RegisterSnapshotClone(void);

/* Fills the VM hooks of this file; called by the VM type's setup. */
void KilnorVMCommit_Setup(void);

#endif

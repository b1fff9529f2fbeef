/*
 * Batches (handle type 9): a persistent, ordered list of entries, each an
 * action's URL and the URL of the VM or team it applies to, kept in an
 * object file of kind batch.  This library keeps batches; running one
 * belongs to the client that reads it.  Entries change only on a working
 * copy (KilnorHandle_BeginEdit) and reach the file at commit.
 */
#ifndef QARSEN_KILNOR_KILNORBATCH_H
#define QARSEN_KILNOR_KILNORBATCH_H

#include "kilnor/kilnor.h"

enum {
   KILNOR_BATCH_PROPERTY_RUN_WITHOUT_UI = 50000,   /* bool */
   KILNOR_BATCH_PROPERTY_ACTION_SEQUENCE = 50001,  /* int */
   KILNOR_BATCH_PROPERTY_ERROR_RESPONSE = 50002,   /* int */
   /* The URL an action handle gives its entry; no handle type serves it yet. */
   KILNOR_BATCH_PROPERTY_ACTION_URL = 50003,
};

/* Makes the file (its directories too); 16 when it exists. */
KilnorError Kilnor_CreateBatch(KilnorHandle host, const char *path, KilnorHandle *outBatch);
/* The handle already open on the same file, with a reference added, or a new one. */
KilnorError Kilnor_OpenBatch(KilnorHandle host, const char *path, KilnorHandle *outBatch);
/* Removes the file from disk and, when that worked, drops the caller's reference. */
KilnorError Kilnor_DeleteBatch(KilnorHandle batch);
/* Registers the batch type and its property table; idempotent. */
void KilnorBatch_Setup(void);

KilnorError Kilnor_GetNumBatchEntries(KilnorHandle batch, int *outCount);
/*
 * On a working copy only (7004 otherwise).  index -1 appends, else the entry
 * goes before the index-th one.  target must be a VM or a team; action and
 * target must have object files (3 otherwise).
 */
KilnorError Kilnor_InsertBatchEntry(KilnorHandle batch, int index, KilnorHandle action,
                                    KilnorHandle target);
KilnorError Kilnor_RemoveBatchEntry(KilnorHandle batch, int index);
KilnorError Kilnor_RemoveAllBatchEntries(KilnorHandle batch);
/*
 * The handles open on the entry's action and target files (each with a
 * reference the caller drops) and the target's handle type; 2000 when the
 * entry or a value is missing or no open handle has that file.
 */
KilnorError Kilnor_GetBatchEntry(KilnorHandle batch, int index, KilnorHandle *outAction,
                                 int *outTargetType, KilnorHandle *outTarget);

#endif

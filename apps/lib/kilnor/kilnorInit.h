/*
 * Kilnor library state, start-up and shut-down, and working copies.
 *
 * The library state is the object of the host handle's record.  Kilnor_Exit
 * takes it off the record before freeing it, so the host type's FreeObject
 * only frees a state that Kilnor_Exit never saw: it is freed exactly once.
 *
 * Editable objects are changed on a working copy: a second record of the
 * same type on a private copy of the object file (and, for objects with
 * their own Tarn context, a clone of it inside an open transaction).  A
 * commit copies the file back into the original, saves it and lets the
 * type's hooks push the change further; it may wait for asynchronous work
 * through the copy's commit watcher job and reports on the caller's job.
 */
#ifndef QARSEN_KILNOR_KILNORINIT_H
#define QARSEN_KILNOR_KILNORINIT_H

#include <stdint.h>

#include "kilnor/kilnor.h"
#include "kilnor/kilnorInt.h"
#include "kilnor/kilnorJob.h"
#include "tarn/tarn.h"

typedef struct VMHS VMHS;

/* Start flags. */
#define KILNOR_INITFLAG_EMBEDDED         0x1   /* caller's poll loop and database */
#define KILNOR_INITFLAG_NO_HOST_SERVICES 0x2
#define KILNOR_INITFLAG_NO_PREF_RELOAD   0x4   /* also host services in daemon mode */

/* Working-copy answers without a name of their own. */
#define KILNOR_EDIT_WRONG_STATE     7004   /* not a working copy in the right state */
#define KILNOR_EDIT_IS_WORKING_COPY 7005

/* Edit bit 0: a commit is in progress. */
#define KILNOR_EDITBIT_COMMITTING 0x1u

typedef struct KilnorLibrary {
   KilnorHandle hostHandle;
   uint8_t initFlags;
   ITarnPoll *poll;        /* one reference held */
   TarnDb *tarnDb;         /* one reference held */
   TarnCtx *tarnCtx;
   VMHS *hostServices;
   char *installDir;
} KilnorLibrary;

/*
 * The VM screen interface (lib/mksinterface unless replaced), bound at
 * start-up unless embedded; an unset init leaves the step successful.
 * init keeps its own references.
 */
typedef struct KilnorScreenHooks {
   Bool (*init)(TarnDb *db, ITarnPoll *poll);
   void (*exit)(void);
} KilnorScreenHooks;
extern KilnorScreenHooks kilnorScreenHooks;

KilnorError Kilnor_Init(int flags, KilnorHandle *outHostHandle);
KilnorError Kilnor_InitEx(int flags, ITarnPoll *poll, TarnDb *tarnDb, int threads,
                          KilnorHandle *outHostHandle);
void Kilnor_Exit(KilnorHandle hostHandle);
/* With a reference added; 0 when not started. */
KilnorHandle Kilnor_GetHostHandle(void);
/* Type 8 a job, 10 a property list; any other type answers 1. */
KilnorError Kilnor_CreateHandle(int type, KilnorHandle *outHandle);
KilnorLibrary *Kilnor_SetInstallDir(const char *path);
/* Folds "//" pairs and drops one trailing "/"; the length before that drop. */
int Kilnor_NormalizePath(char *path);

/* The current library state, null when not started. */
KilnorLibrary *Kilnor_GetLibrary(void);
Bool Kilnor_IsEmbedded(void);

/* Working copies. */
KilnorError KilnorHandle_BeginEdit(KilnorHandle handle, int reserved, KilnorHandle *outCopy);
/* original 0: a copy without original.  Both references are taken here. */
KilnorError KilnorHandle_AttachWorkingCopy(KilnorHandle original, KilnorHandle copy);
KilnorError KilnorHandle_AbortEdit(KilnorHandle copy);
KilnorError KilnorHandle_CommitEdit(KilnorHandle copy, int reserved, KilnorHandle job);
void KilnorHandle_CommitStep(KilnorHandleRecord *copy, KilnorError error);
KilnorError KilnorHandle_EnsureCommitWatcher(KilnorHandleRecord *rec);
KilnorHandle KilnorHandle_GetOriginal(KilnorHandle handle);
KilnorHandle KilnorHandle_GetWorkingCopy(KilnorHandle handle);
Bool KilnorHandle_IsWorkingCopy(KilnorHandle handle);
KilnorError KilnorHandle_GetEditBits(KilnorHandle handle, uint32_t *outBits);

#endif

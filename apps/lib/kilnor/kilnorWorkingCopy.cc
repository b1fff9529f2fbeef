/*
 * Working copies and commit.  An original and its working copy point at
 * each other and each link holds one reference on the other handle.  Edit
 * calls lock the original before its copy (a sub-object's copy shares the
 * lock of its parent's copy).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "misc/panic.h"
#include "tarn/tarnCtx.h"

/* Tarn_CloneCtx: user, callback parameters, current path and poll registration. */
#define KILNOR_EDIT_CLONE_FLAGS \
   (TARN_CLONE_USER | TARN_CLONE_CALLBACKS | TARN_CLONE_CURPATH | TARN_CLONE_POLL)

static Bool
IsEditable(const KilnorHandleRecord *rec)
{
   return (kilnorHandleTypes[rec->type].flags & KILNOR_TYPEFLAG_EDITABLE) != 0;
}

/* Links copy to original (may be null); each takes a reference on the other. */
static void
Link(KilnorHandleRecord *original, KilnorHandleRecord *copy)
{
   // Both fields are set even without an original. Such a copy can be aborted, but CommitEdit
   // refuses it because there is nothing to commit into.
   copy->isWorkingCopy = TRUE;
   copy->editState = 1;
   if (original != NULL) {
      copy->original = original;
      original->workingCopy = copy;
      KILNOR_ADDREF(original->id);
      KILNOR_ADDREF(copy->id);
   }
}

/* Both records locked; a last reference goes at the unlock. */
static void
Unlink(KilnorHandleRecord *original, KilnorHandleRecord *copy)
{
   // isWorkingCopy and editState are left alone here, so a copy whose link is gone still answers
   // as a working copy.
   original->workingCopy = NULL;
   KILNOR_RELEASE(copy->id);
   copy->original = NULL;
   KILNOR_RELEASE(original->id);
}

/* Locks the copy's original (when linked), then the copy; answers the original. */
static KilnorHandleRecord *
LockEdit(KilnorHandleRecord *copy)
{
   // CommitEdit already holds both locks when it calls CommitStep, which comes through here again,
   // so the locks must allow nesting by one thread.
   KilnorHandleRecord *original = copy->original;
   if (original != NULL) {
      KILNOR_LOCK(original);
   }
   KILNOR_LOCK(copy);
   return original;
}

// Takes the original as an argument because Unlink may have cleared copy->original since LockEdit;
// reading the field here would leave the original locked.
static void
UnlockEdit(KilnorHandleRecord *copy, KilnorHandleRecord *original)
{
   KILNOR_UNLOCK(copy);
   if (original != NULL) {
      KILNOR_UNLOCK(original);
   }
}

static KilnorHandleRecord *
FileOwner(void)
{
   KilnorLibrary *lib = Kilnor_GetLibrary();
   return lib != NULL ? KilnorHandle_Find(lib->hostHandle, KILNOR_HANDLETYPE_HOST, NULL) : NULL;
}

/* The original is locked. */
static KilnorError
BeginEditLocked(KilnorHandleRecord *rec, KilnorHandle *outCopy)
{
   // The checks run before anything is created, so a refusal up to the parent test needs no
   // cleanup.
   if (rec->isWorkingCopy) {
      return KILNOR_EDIT_IS_WORKING_COPY;
   }
   if (rec->workingCopy != NULL || rec->editState != 0) {
      return KILNOR_HANDLE_WORKING_COPY_EXISTS;
   }
   KilnorError err = KilnorFile_CheckAccess(rec->objectFile, 2);
   if (err != KILNOR_OK) {
      return err;
   }
   if (!IsEditable(rec)) {
      return KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE;
   }
   /* A sub-object is edited inside its parent's open working copy. */
   KilnorHandleRecord *parentCopy = NULL;
   // The parent must be in edit first: with parent P and no copy of P, editing its child fails
   // with KILNOR_EDIT_WRONG_STATE. Otherwise the new copy becomes a child of P's copy, not of P.
   if (rec->parent != NULL) {
      parentCopy = rec->parent->workingCopy;
      if (parentCopy == NULL) {
         return KILNOR_EDIT_WRONG_STATE;
      }
   }

   KilnorFile *file = NULL;
   err = KilnorFile_Create(FileOwner(), NULL, rec->type, &file);
   if (err == KILNOR_OK) {
      // The copy gets its own object file filled from the original's, so edits stay out of the
      // original until state 3 of the commit copies them back.
      err = KilnorFile_CopyContents(file, rec->objectFile);
   }
   KilnorHandleRecord *copy = NULL;
   if (err == KILNOR_OK) {
      KilnorHandle unused;
      copy = KilnorHandle_Create(rec->type, file, parentCopy, &unused);
      if (copy == NULL) {
         err = KILNOR_TOO_MANY_HANDLES;
      }
   }
   KilnorFile_Release(file);   /* the record holds its own */
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorHandle copyHandle = copy->id;

   // A sub-object's copy borrows the context of its parent's copy and so works in that copy's
   // transaction. Only a top-level copy clones a context and begins a transaction, which is why
   // AbortEdit ends one only when there is no parent.
   if (parentCopy != NULL) {
      copy->tarnCtx = parentCopy->tarnCtx;
   } else if (rec->tarnCtx != NULL) {
      if (Tarn_CloneCtx(rec->tarnCtx, KILNOR_EDIT_CLONE_FLAGS, &copy->tarnCtx) < 0) {
         copy->tarnCtx = NULL;
         err = KILNOR_TARN_ERROR;
      } else if (Tarn_BeginTransaction(copy->tarnCtx) < 0) {
         err = KILNOR_TARN_ERROR;
      }
   }
   if (err == KILNOR_OK && rec->tarnPath != NULL) {
      copy->tarnPath = strdup(rec->tarnPath);
      if (copy->tarnPath == NULL) {
         Panic("Unrecoverable memory allocation failure at %s:%d\n", __FILE__, __LINE__);
      }
   }
   if (err == KILNOR_OK) {
      KILNOR_LOCK(copy);
      // Linked before InitWorkingCopy runs, so the type's hook can already follow the links both
      // ways. If the hook fails, Unlink gives back both link references.
      Link(rec, copy);
      if (rec->typeOps->InitWorkingCopy != NULL) {
         err = rec->typeOps->InitWorkingCopy(rec, copy);
         if (err != KILNOR_OK) {
            Unlink(rec, copy);
         }
      }
      KILNOR_UNLOCK(copy);
   }
   // Failures after the record exists meet here: the copy is marked deleted and the reference from
   // its creation dropped. On success that reference passes to the caller with *outCopy, separate
   // from the one held by the link.
   if (err != KILNOR_OK) {
      KilnorHandle_MarkDeleted(copyHandle);
      KILNOR_RELEASE(copyHandle);
      return err;
   }
   *outCopy = copyHandle;
   return KILNOR_OK;
}

KilnorError
KilnorHandle_BeginEdit(KilnorHandle handle, int reserved, KilnorHandle *outCopy)
{
   (void)reserved;
   if (outCopy == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outCopy = 0;
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   KILNOR_LOCK(rec);
   KilnorError err = BeginEditLocked(rec, outCopy);
   KILNOR_UNLOCK(rec);
   return err;
}

// An original of 0 is allowed and makes a working copy with no original, while a nonzero handle
// that is not found is an error. An original takes one copy at a time; a second gets
// KILNOR_HANDLE_WORKING_COPY_EXISTS.
KilnorError
KilnorHandle_AttachWorkingCopy(KilnorHandle original, KilnorHandle copy)
{
   KilnorHandleRecord *copyRec = KilnorHandle_Find(copy, 0, NULL);
   KilnorHandleRecord *origRec = original != 0 ? KilnorHandle_Find(original, 0, NULL) : NULL;
   if (copyRec == NULL || (original != 0 && origRec == NULL)) {
      return KILNOR_INVALID_HANDLE;
   }
   if (origRec != NULL) {
      KILNOR_LOCK(origRec);
   }
   KILNOR_LOCK(copyRec);
   KilnorError err = KILNOR_OK;
   if (origRec != NULL && origRec->workingCopy != NULL) {
      err = KILNOR_HANDLE_WORKING_COPY_EXISTS;
   } else {
      Link(origRec, copyRec);
   }
   UnlockEdit(copyRec, origRec);
   return err;
}

KilnorError
KilnorHandle_AbortEdit(KilnorHandle copy)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(copy, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   KilnorHandleRecord *original = LockEdit(rec);
   if (!rec->isWorkingCopy) {
      UnlockEdit(rec, original);
      return KILNOR_EDIT_WRONG_STATE;
   }
   KilnorError err = KILNOR_OK;
   // The transaction is ended with FALSE only in state 1, before a commit has begun. A failure is
   // reported to the caller but does not stop the unlinking and discarding below.
   if (rec->tarnCtx != NULL && rec->parent == NULL && rec->editState == 1 &&
       Tarn_EndTransaction(rec->tarnCtx, FALSE) < 0) {
      err = KILNOR_TARN_ERROR;
   }
   if (original != NULL) {
      Unlink(original, rec);
   }
   if (rec->typeOps->DiscardWorkingCopy != NULL) {
      rec->typeOps->DiscardWorkingCopy(rec);
   }
   UnlockEdit(rec, original);
   KilnorHandle_MarkDeleted(copy);
   return err;
}

// A commit refused at the start reports its error both on job and as the return value. Once
// started, the call returns KILNOR_OK and the outcome arrives only on job, even if the commit has
// already failed by the time this returns.
KilnorError
KilnorHandle_CommitEdit(KilnorHandle copy, int reserved, KilnorHandle job)
{
   (void)reserved;
   if (job != 0) {
      KilnorJob_ResetIfCompleted(job);
   }
   KilnorHandleRecord *rec = KilnorHandle_Find(copy, 0, NULL);
   KilnorHandleRecord *original = NULL;
   KilnorError err = KILNOR_OK;
   if (rec == NULL) {
      err = KILNOR_INVALID_HANDLE;
   } else {
      original = LockEdit(rec);
      if (original == NULL || !rec->isWorkingCopy || rec->editState != 1) {
         // An access error is stored in err by the condition itself, so its branch has nothing
         // left to do.
         err = KILNOR_EDIT_WRONG_STATE;
      } else if ((err = KilnorFile_CheckAccess(original->objectFile, 2)) != KILNOR_OK) {
      } else if (!IsEditable(rec)) {
         err = KILNOR_NOT_SUPPORTED_ON_HANDLE_TYPE;
      }
   }
   if (err != KILNOR_OK) {
      if (rec != NULL) {
         UnlockEdit(rec, original);
      }
      if (job != 0) {
         KilnorJob_Finish(job, 0, err);
      }
      return err;
   }

   // The new job is referenced before the old one is released, so passing the same job again
   // cannot drop its last reference.
   KILNOR_ADDREF(job);
   KILNOR_RELEASE(rec->commitJob);
   rec->commitJob = job;
   rec->editBits |= KILNOR_EDITBIT_COMMITTING;
   original->editBits |= KILNOR_EDITBIT_COMMITTING;
   // State 2 must be set before CommitStep, which ignores copies outside states 2 to 4. It also
   // makes a second CommitEdit fail, since that needs state 1.
   rec->editState = 2;
   rec->commitRequested = TRUE;
   KilnorHandle_CommitStep(rec, KILNOR_OK);
   UnlockEdit(rec, original);
   return KILNOR_OK;
}

/* Both records locked (original may be null). */
static void
CommitEnd(KilnorHandleRecord *copy, KilnorHandleRecord *original, KilnorError err,
          KilnorHandle extra)
{
   // Bits and states are reset on both records before the events fire and the job finishes, so a
   // listener that looks at either handle no longer finds it committing.
   copy->editBits &= ~KILNOR_EDITBIT_COMMITTING;
   copy->editState = 0;
   KilnorHandle_FireEvent(copy, KILNOR_EVENT_PROPERTIES_CHANGED, 0);
   if (original != NULL) {
      original->editBits &= ~KILNOR_EDITBIT_COMMITTING;
      original->editState = 0;
      KilnorHandle_FireEvent(original, KILNOR_EVENT_PROPERTIES_CHANGED, 0);
   }
   // The field is cleared first and its reference kept in the local, to be released once the job
   // is finished.
   KilnorHandle job = copy->commitJob;
   copy->commitJob = 0;
   if (job != 0) {
      KilnorJob_FinishWithHandle(job, original != NULL ? original->id : 0, err,
                                 KILNOR_PROPERTY_JOB_COMMIT_RESULT, extra);
      KILNOR_RELEASE(job);
   }
   if (original != NULL) {
      Unlink(original, copy);
   }
   KILNOR_RELEASE(extra);
}

/* The commit watcher has work outstanding: the type will run the step again. */
static Bool
WatcherPending(const KilnorHandleRecord *copy)
{
   // No watcher, or a failed query, counts as nothing pending, so the commit goes on instead of
   // waiting for a completion that may not come.
   Bool done = TRUE;
   return copy->commitWatcher != 0 && KilnorJob_IsDone(copy->commitWatcher, &done) == KILNOR_OK &&
          !done;
}

/* Runs one state; FALSE when the commit waits or ended. */
static Bool
CommitAdvance(KilnorHandleRecord *copy, KilnorHandleRecord *original, KilnorError *err,
              KilnorHandle *extra)
{
   const KilnorTypeOps *ops = copy->typeOps;
   switch (copy->editState) {
   case 2: {
      // Advanced before PrepareCommit runs, so when pending work later calls CommitStep the commit
      // resumes at state 3 and does not prepare twice.
      copy->editState = 3;
      if (copy->commitRequested && ops->PrepareCommit != NULL) {
         Bool pending = FALSE;
         *err = ops->PrepareCommit(copy, TRUE, &pending);
         // Both cases stop the loop, and CommitStep tells them apart: an error ends the commit,
         // while KILNOR_OK with state 3 means it waits.
         if (*err != KILNOR_OK || pending) {
            return FALSE;
         }
      }
      return TRUE;
   }
   case 3:
      if (original == NULL) {
         *err = KILNOR_EDIT_WRONG_STATE;
         return FALSE;
      }
      *err = KilnorFile_CopyContents(original->objectFile, copy->objectFile);
      // The type's hook runs after the contents are copied and before the save, so what it changes
      // in the object file is saved too, and its failure leaves the file unsaved.
      if (*err == KILNOR_OK && original->typeOps->CommitToOriginal != NULL) {
         *err = original->typeOps->CommitToOriginal(original, extra);
      }
      if (*err == KILNOR_OK) {
         *err = KilnorFile_Save(original->objectFile);
      }
      if (*err != KILNOR_OK) {
         return FALSE;
      }
      // Set before FinishCommit so that work it starts resumes at state 4 and the original is not
      // written a second time.
      copy->editState = 4;
      if (ops->FinishCommit != NULL) {
         *err = ops->FinishCommit(copy);
         /* Work it started continues through the watcher; else go on now. */
         return *err == KILNOR_OK && !WatcherPending(copy);
      }
      return TRUE;
   case 4:
      if (ops->DiscardWorkingCopy != NULL) {
         ops->DiscardWorkingCopy(copy);
      }
      // State 0 with FALSE is how CommitStep recognises a completed commit rather than a waiting
      // one.
      copy->editState = 0;
      *err = KILNOR_OK;
      return FALSE;
   default:
      return FALSE;
   }
}

// Runs states until one waits or ends. With nothing pending, CommitAdvance is called three times:
// 2 to 3, 3 to 4, then 4 to 0, which returns FALSE. An error passed in skips the states and ends
// the commit at once. A call arriving after the end finds state 0 and does nothing.
void
KilnorHandle_CommitStep(KilnorHandleRecord *copy, KilnorError error)
{
   KilnorHandleRecord *original = LockEdit(copy);
   if (copy->editState < 2 || copy->editState > 4) {
      UnlockEdit(copy, original);
      return;
   }
   KilnorError err = error;
   KilnorHandle extra = 0;
   if (err == KILNOR_OK) {
      while (CommitAdvance(copy, original, &err, &extra)) {
      }
   }
   /* Ended: with an error, or state 4 done (state 0); else waiting. */
   if (err != KILNOR_OK || copy->editState == 0) {
      CommitEnd(copy, original, err, extra);
   }
   UnlockEdit(copy, original);
}

static void
CommitWatcherFired(KilnorHandle job, int eventType, KilnorHandle argHandle, void *clientData)
{
   (void)eventType;
   (void)argHandle;
   // The client data is the handle number, not a pointer, so a copy that has gone in the meantime
   // is simply not found.
   KilnorHandleRecord *rec = KilnorHandle_Find((KilnorHandle)(intptr_t)clientData, 0, NULL);
   if (rec == NULL) {
      return;
   }
   KilnorError err = KILNOR_OK;
   /* A watcher completed without results carries no error. */
   if (KilnorJob_GetCurrentResultIndex(job) >= 0) {
      err = KilnorCallback_GetError(job);
   }
   KilnorHandle_CommitStep(rec, err);
}

// Creates the watcher job once per copy and reuses it; each completion runs CommitStep. The field
// is stored only after the callback is registered, so a failure leaves it 0 and a later call tries
// again.
KilnorError
KilnorHandle_EnsureCommitWatcher(KilnorHandleRecord *rec)
{
   if (rec->commitWatcher != 0) {
      return KILNOR_OK;
   }
   KilnorHandle job = 0;
   KilnorError err = KilnorJob_Create(&job);
   if (err != KILNOR_OK) {
      return err;
   }
   err = Kilnor_RegisterEventCallback(job, KILNOR_EVENT_JOB_COMPLETED, CommitWatcherFired,
                                      (void *)(intptr_t)rec->id);
   if (err != KILNOR_OK) {
      KILNOR_RELEASE(job);
      return err;
   }
   rec->commitWatcher = job;
   return KILNOR_OK;
}

// The reference is taken under the record's lock, before an unlink can drop the link's own. The
// caller must release a nonzero result; 0 means an unknown handle or no link.
static KilnorHandle
LinkedHandle(KilnorHandle handle, Bool wantOriginal)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return 0;
   }
   KILNOR_LOCK(rec);
   KilnorHandleRecord *other = wantOriginal ? rec->original : rec->workingCopy;
   KilnorHandle h = other != NULL ? other->id : 0;
   KILNOR_ADDREF(h);
   KILNOR_UNLOCK(rec);
   return h;
}

KilnorHandle
KilnorHandle_GetOriginal(KilnorHandle handle)
{
   return LinkedHandle(handle, TRUE);
}

// Gives 0 again once the edit is aborted or its commit has ended, because both undo the link.
KilnorHandle
KilnorHandle_GetWorkingCopy(KilnorHandle handle)
{
   return LinkedHandle(handle, FALSE);
}

Bool
KilnorHandle_IsWorkingCopy(KilnorHandle handle)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   return rec != NULL && rec->isWorkingCopy;
}

// KILNOR_EDITBIT_COMMITTING is set on both records for the length of a commit, so either handle
// can be asked.
KilnorError
KilnorHandle_GetEditBits(KilnorHandle handle, uint32_t *outBits)
{
   if (outBits == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, 0, NULL);
   if (rec == NULL) {
      return KILNOR_INVALID_HANDLE;
   }
   *outBits = rec->editBits;
   return KILNOR_OK;
}

/*
 * Batches.  The record points into the handle's object file: the "Batch"
 * group is the handle's fileGroup (its properties are values there), and
 * the record keeps "BatchEntryList" and the ClientMetadata handle.  Element
 * pointers die with the document, so a commit, which replaces the
 * original's contents, finds them again.
 */
#include "kilnor/kilnorBatch.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "kilnor/kilnorFile.h"
#include "kilnor/kilnorInit.h"
#include "kilnor/kilnorVM.h"
#include "misc/util.h"

namespace {

const char kBatch[] = "Batch";
const char kEntryList[] = "BatchEntryList";
const char kEntry[] = "BatchEntry";
const char kActionURL[] = "ActionURL";
const char kTargetURL[] = "ActionTargetURL";

/* The URL property of each kind of target. */
const struct {
   int type;
   int urlProperty;
} targetKinds[] = {
   {KILNOR_HANDLETYPE_VM, 60000},
   {KILNOR_HANDLETYPE_VMTEAM, 61000},
};

/* Handle types whose objects an action URL can name. */
const int actionTypes[] = {KILNOR_HANDLETYPE_SCRIPT, KILNOR_HANDLETYPE_VM,
                           KILNOR_HANDLETYPE_VMTEAM};

typedef struct KilnorBatch {
   oru::NodeLib::Node *entryList;
   KilnorHandle clientMetadata;
} KilnorBatch;

KilnorHandleRecord *
FindBatch(KilnorHandle handle, KilnorBatch **outBatch)
{
   return KilnorHandle_Find(handle, KILNOR_HANDLETYPE_BATCH, (void **)outBatch);
}

/*
 * Points rec and batch at the groups of rec's file: "Batch" (index 0) and
 * its "BatchEntryList"; the metadata handle is opened, or rebound when the
 * record has one.  A missing group answers the file's error.
 */
KilnorError
BindGroups(KilnorHandleRecord *rec, KilnorBatch *batch)
{
   oru::NodeLib::Node *group = NULL, *list = NULL;
   KilnorError err = KilnorFile_FindGroup(rec->objectFile, NULL, kBatch, 0, &group);
   if (err == KILNOR_OK) {
      err = batch->clientMetadata != 0
               ? KilnorClientMetadata_Rebind(batch->clientMetadata, rec->objectFile, group)
               : KilnorClientMetadata_Open(rec->objectFile, group, rec,
                                           &batch->clientMetadata);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_FindGroup(rec->objectFile, group, kEntryList, 0, &list);
   }
   if (err != KILNOR_OK) {
      return err;
   }
   rec->fileGroup = group;
   batch->entryList = list;
   return KILNOR_OK;
}

KilnorError
BatchCommitToOriginal(KilnorHandleRecord *original, KilnorHandle *outExtra)
{
   (void)outExtra;
   KilnorBatch *batch = static_cast<KilnorBatch *>(original->object);
   return batch != NULL ? BindGroups(original, batch) : KILNOR_INVALID_ARG;
}

KilnorError
BatchInitWorkingCopy(KilnorHandleRecord *original, KilnorHandleRecord *copy)
{
   if (original->object == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorBatch *batch = (KilnorBatch *)Util_SafeCalloc(1, sizeof *batch);
   copy->object = batch;
   return BindGroups(copy, batch);
}

void
BatchFree(void *object)
{
   KilnorBatch *batch = static_cast<KilnorBatch *>(object);
   if (batch->clientMetadata != 0) {
      KilnorHandle_MarkDeleted(batch->clientMetadata);
      KILNOR_RELEASE(batch->clientMetadata);
   }
   free(batch);
}

const KilnorPropertyDesc batchProperties[] = {
   {KILNOR_BATCH_PROPERTY_RUN_WITHOUT_UI, KILNOR_PROPERTYTYPE_BOOL, KILNOR_STORAGE_FILE, 0,
    "RunWithoutUI", NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_BATCH_PROPERTY_ACTION_SEQUENCE, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_FILE, 0,
    "ActionSequence", NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {KILNOR_BATCH_PROPERTY_ERROR_RESPONSE, KILNOR_PROPERTYTYPE_INTEGER, KILNOR_STORAGE_FILE, 0,
    "ErrorResponse", NULL, NULL, 0, FALSE, NULL, NULL, NULL},
   {0, 0, 0, 0, NULL, NULL, NULL, 0, FALSE, NULL, NULL, NULL},
};

KilnorTypeOps
MakeBatchOps()
{
   KilnorTypeOps ops = {};
   ops.CommitToOriginal = BatchCommitToOriginal;
   ops.InitWorkingCopy = BatchInitWorkingCopy;
   ops.FreeObject = BatchFree;
   ops.GetClientMetadata = KilnorHandle_GetOwnClientMetadata<KilnorBatch>;
   return ops;
}

const KilnorTypeOps batchOps = MakeBatchOps();

/* The host's record for a create or open; null (and *outBatch 0) on bad arguments. */
KilnorHandleRecord *
BeginCreateOrOpen(KilnorHandle host, const char *path, KilnorHandle *outBatch)
{
   KilnorBatch_Setup();
   if (outBatch != NULL) {
      *outBatch = 0;
   }
   return outBatch != NULL && path != NULL
             ? KilnorHandle_Find(host, KILNOR_HANDLETYPE_HOST, NULL)
             : NULL;
}

/* Ends a create or open: the handle on success, else the half-made one goes. */
KilnorError
EndCreateOrOpen(KilnorHandleRecord *rec, KilnorError err, KilnorHandle *outBatch)
{
   if (err != KILNOR_OK) {
      KilnorHandle_MarkDeleted(rec->id);
      KILNOR_RELEASE(rec->id);
      return err;
   }
   *outBatch = rec->id;
   return KILNOR_OK;
}

/* A new batch handle over file with an empty record; null when no handle is left. */
KilnorHandleRecord *
NewBatchHandle(KilnorFile *file, KilnorBatch **outBatch)
{
   KilnorHandle unused;
   KilnorHandleRecord *rec = KilnorHandle_Create(KILNOR_HANDLETYPE_BATCH, file, NULL, &unused);
   if (rec == NULL) {
      return NULL;
   }
   *outBatch = (KilnorBatch *)Util_SafeCalloc(1, sizeof **outBatch);
   rec->object = *outBatch;
   return rec;
}

/* The batch's record locked for an edit of its entries; *outErr tells why not. */
KilnorHandleRecord *
LockForEdit(KilnorHandle handle, KilnorBatch **outBatch, KilnorError *outErr)
{
   KilnorHandleRecord *rec = FindBatch(handle, outBatch);
   if (rec == NULL) {
      *outErr = KILNOR_INVALID_ARG;
      return NULL;
   }
   KILNOR_LOCK(rec);
   if (!rec->isWorkingCopy) {
      KILNOR_UNLOCK(rec);
      *outErr = KILNOR_EDIT_WRONG_STATE;
      return NULL;
   }
   *outErr = KILNOR_OK;
   return rec;
}

/* A handle of one of types open on the object file at url, referenced; 0 for none. */
KilnorHandle
OpenHandleOn(const char *url, const int *types, size_t count, int *outType)
{
   for (size_t i = 0; i < count; i++) {
      KilnorHandle h = 0;
      if (KilnorHandle_FindByPath(url, 0, types[i], &h) && h != 0) {
         if (outType != NULL) {
            *outType = types[i];
         }
         return h;
      }
   }
   return 0;
}

}  // namespace

void
KilnorBatch_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorHandleType_Register(KILNOR_HANDLETYPE_BATCH, &batchOps, batchProperties);
      KilnorPropertyTables_Set(KILNOR_PROPTABLE_BATCH, batchProperties);
   });
}

KilnorError
Kilnor_CreateBatch(KilnorHandle host, const char *path, KilnorHandle *outBatch)
{
   KilnorHandleRecord *hostRec = BeginCreateOrOpen(host, path, outBatch);
   if (hostRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorFile *file = NULL;
   KilnorError err = KilnorFile_Create(hostRec, path, KILNOR_HANDLETYPE_BATCH, &file);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorBatch *batch = NULL;
   KilnorHandleRecord *rec = NewBatchHandle(file, &batch);
   if (rec == NULL) {
      /* A failed create leaves no empty file that a retry would trip over. */
      KilnorFile_Delete(file);
      KilnorFile_Release(file);
      return KILNOR_TOO_MANY_HANDLES;
   }
   KilnorFile_Release(file);   /* the record holds its own */
   {
      KilnorRecordLock lock(rec);
      oru::NodeLib::Node *group = NULL;
      err = KilnorFile_AddGroup(rec->objectFile, NULL, kBatch, -1, &group);
      if (err == KILNOR_OK) {
         err = KilnorClientMetadata_Create(rec->objectFile, group, rec, &batch->clientMetadata);
      }
      if (err == KILNOR_OK) {
         err = KilnorFile_AddGroup(rec->objectFile, group, kEntryList, -1, &batch->entryList);
      }
      if (err == KILNOR_OK) {
         rec->fileGroup = group;
         /* On disk at once, so that the file opens as a batch before any commit. */
         err = KilnorFile_Save(rec->objectFile);
      }
      if (err != KILNOR_OK) {
         KilnorFile_Delete(rec->objectFile);
      }
   }
   return EndCreateOrOpen(rec, err, outBatch);
}

KilnorError
Kilnor_OpenBatch(KilnorHandle host, const char *path, KilnorHandle *outBatch)
{
   KilnorHandleRecord *hostRec = BeginCreateOrOpen(host, path, outBatch);
   if (hostRec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandle existing = 0;
   if (KilnorHandle_FindByPath(path, 0, KILNOR_HANDLETYPE_BATCH, &existing) && existing != 0) {
      *outBatch = existing;
      return KILNOR_OK;
   }
   KilnorFile *file = NULL;
   int kind = 0;
   KilnorError err = KilnorFile_Open(hostRec, path, &file, &kind);
   if (err != KILNOR_OK) {
      return err;
   }
   if (kind != KILNOR_HANDLETYPE_BATCH) {
      KilnorFile_Release(file);
      return KILNOR_ERROR_INCORRECT_FILE_TYPE;
   }
   KilnorBatch *batch = NULL;
   KilnorHandleRecord *rec = NewBatchHandle(file, &batch);
   KilnorFile_Release(file);
   if (rec == NULL) {
      return KILNOR_TOO_MANY_HANDLES;
   }
   {
      KilnorRecordLock lock(rec);
      err = BindGroups(rec, batch);
   }
   return EndCreateOrOpen(rec, err, outBatch);
}

KilnorError
Kilnor_DeleteBatch(KilnorHandle handle)
{
   KilnorBatch *batch = NULL;
   KilnorHandleRecord *rec = FindBatch(handle, &batch);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorError err;
   {
      KilnorRecordLock lock(rec);
      err = rec->objectFile != NULL ? KilnorFile_Delete(rec->objectFile) : KILNOR_NOT_FOUND;
   }
   if (err == KILNOR_OK) {
      KILNOR_RELEASE(handle);
   }
   return err;
}

KilnorError
Kilnor_GetNumBatchEntries(KilnorHandle handle, int *outCount)
{
   KilnorBatch *batch = NULL;
   KilnorHandleRecord *rec = FindBatch(handle, &batch);
   if (rec == NULL || outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(rec);
   *outCount = KilnorFile_CountChildren(rec->objectFile, batch->entryList, kEntry);
   return KILNOR_OK;
}

KilnorError
Kilnor_InsertBatchEntry(KilnorHandle handle, int index, KilnorHandle action,
                        KilnorHandle target)
{
   KilnorBatch *batch = NULL;
   KilnorError err;
   KilnorHandleRecord *rec = LockForEdit(handle, &batch, &err);
   if (rec == NULL) {
      return err;
   }
   KilnorHandleRecord *actionRec = KilnorHandle_Find(action, KILNOR_HANDLETYPE_NONE, NULL);
   KilnorHandleRecord *targetRec = KilnorHandle_Find(target, KILNOR_HANDLETYPE_NONE, NULL);
   int urlProperty = 0;
   for (const auto &kind : targetKinds) {
      if (targetRec != NULL && targetRec->type == kind.type) {
         urlProperty = kind.urlProperty;
      }
   }
   if (actionRec == NULL || urlProperty == 0 || actionRec->objectFile == NULL ||
       targetRec->objectFile == NULL) {
      KILNOR_UNLOCK(rec);
      return KILNOR_INVALID_ARG;
   }
   oru::NodeLib::Node *entry = NULL;
   err = KilnorFile_AddGroup(rec->objectFile, batch->entryList, kEntry, index, &entry);
   char *url = NULL;
   if (err == KILNOR_OK) {
      err = KilnorHandle_GetStringProperty(actionRec, KILNOR_BATCH_PROPERTY_ACTION_URL, &url);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_SetString(rec->objectFile, entry, kActionURL, -1, url);
      free(url);
      url = NULL;
   }
   if (err == KILNOR_OK) {
      err = KilnorHandle_GetStringProperty(targetRec, urlProperty, &url);
   }
   if (err == KILNOR_OK) {
      err = KilnorFile_SetString(rec->objectFile, entry, kTargetURL, -1, url);
   }
   free(url);
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_RemoveBatchEntry(KilnorHandle handle, int index)
{
   KilnorBatch *batch = NULL;
   KilnorError err;
   KilnorHandleRecord *rec = LockForEdit(handle, &batch, &err);
   if (rec == NULL) {
      return err;
   }
   err = KilnorFile_RemoveChild(rec->objectFile, batch->entryList, kEntry, index);
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_RemoveAllBatchEntries(KilnorHandle handle)
{
   KilnorBatch *batch = NULL;
   KilnorError err;
   KilnorHandleRecord *rec = LockForEdit(handle, &batch, &err);
   if (rec == NULL) {
      return err;
   }
   err = KilnorFile_RemoveAllChildren(rec->objectFile, batch->entryList, kEntry);
   KILNOR_UNLOCK(rec);
   return err;
}

KilnorError
Kilnor_GetBatchEntry(KilnorHandle handle, int index, KilnorHandle *outAction,
                     int *outTargetType, KilnorHandle *outTarget)
{
   if (outAction == NULL || outTargetType == NULL || outTarget == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outAction = 0;
   *outTarget = 0;
   *outTargetType = KILNOR_HANDLETYPE_NONE;
   KilnorBatch *batch = NULL;
   KilnorHandleRecord *rec = FindBatch(handle, &batch);
   if (rec == NULL) {
      return KILNOR_INVALID_ARG;
   }
   char *actionURL = NULL, *targetURL = NULL;
   KilnorError err;
   {
      KilnorRecordLock lock(rec);
      oru::NodeLib::Node *entry = NULL;
      err = KilnorFile_FindGroup(rec->objectFile, batch->entryList, kEntry, index, &entry);
      if (err == KILNOR_OK) {
         err = KilnorFile_GetString(rec->objectFile, entry, kActionURL, 0, &actionURL);
      }
      if (err == KILNOR_OK) {
         err = KilnorFile_GetString(rec->objectFile, entry, kTargetURL, 0, &targetURL);
      }
   }
   /* Resolved outside the batch's lock: the lookups lock the candidates. */
   KilnorHandle action = 0, target = 0;
   int targetType = KILNOR_HANDLETYPE_NONE;
   if (err == KILNOR_OK) {
      action = OpenHandleOn(actionURL, actionTypes, ARRAYSIZE(actionTypes), NULL);
      const int targetTypes[] = {targetKinds[0].type, targetKinds[1].type};
      target = OpenHandleOn(targetURL, targetTypes, ARRAYSIZE(targetTypes), &targetType);
      if (action == 0 || target == 0) {
         KILNOR_RELEASE(action);
         KILNOR_RELEASE(target);
         err = KILNOR_NOT_FOUND;
      }
   }
   free(actionURL);
   free(targetURL);
   if (err == KILNOR_OK) {
      *outAction = action;
      *outTarget = target;
      *outTargetType = targetType;
   }
   return err;
}

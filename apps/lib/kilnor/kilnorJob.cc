/*
 * Event callbacks and job handles.  Results are property-list handles owned
 * by the job; the entries of one result are read and moved in place.
 */
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "kilnor/kilnorJob.h"
#include "dict/preference.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/hostinfo.h"
#include "user/log.h"

namespace {

struct EventEntry {
   int32_t eventType;
   KilnorEventProc function;
   void *clientData;
   EventEntry *next;
};

}  // namespace

static void Inconsistent(const char *what)
{
   Panic("apps/lib/kilnor/kilnorJob: consistency failure: %s\n", what);
}

static bool RecordClosed(const KilnorHandleRecord *rec)
{
   return (rec->flags & (KILNOR_HANDLEFLAG_DELETED | KILNOR_HANDLEFLAG_CLOSING)) != 0;
}

static void FreeEventCallbacks(KilnorHandleRecord *rec)
{
   EventEntry *e = (EventEntry *)rec->eventCallbacks;
   rec->eventCallbacks = NULL;
   while (e != NULL) {
      EventEntry *next = e->next;
      free(e);
      e = next;
   }
}

static void FireHook(KilnorHandleRecord *rec, int eventType)
{
   KilnorHandle_FireEvent(rec, eventType, 0);
}

KilnorError Kilnor_RegisterEventCallback(KilnorHandle handle, int eventType, KilnorEventProc fn,
                                         void *clientData)
{
   KilnorJob_Setup();
   if (fn == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_NONE, NULL);
   if (rec == NULL) {
      Inconsistent("registering a callback on a dead handle");
   }
   EventEntry *e = (EventEntry *)Util_SafeCalloc(1, sizeof *e);
   *e = EventEntry{eventType, fn, clientData, NULL};
   KilnorRecordLock lock(rec);
   e->next = (EventEntry *)rec->eventCallbacks;
   rec->eventCallbacks = e;
   return KILNOR_OK;
}

KilnorError Kilnor_UnregisterEventCallback(KilnorHandle handle, int eventType,
                                           KilnorEventProc fn, void *clientData)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(handle, KILNOR_HANDLETYPE_ANY, NULL);
   if (rec == NULL) {
      Inconsistent("unregistering a callback on a handle that does not exist");
   }
   KilnorRecordLock lock(rec);
   for (EventEntry **p = (EventEntry **)&rec->eventCallbacks; *p != NULL; p = &(*p)->next) {
      EventEntry *e = *p;
      if (e->eventType == eventType && e->function == fn && e->clientData == clientData) {
         *p = e->next;
         free(e);
         return KILNOR_OK;
      }
   }
   return KILNOR_NOT_FOUND;
}

int KilnorHandle_CountEventCallbacks(KilnorHandleRecord *rec, int eventType)
{
   KilnorRecordLock lock(rec);
   if (RecordClosed(rec)) {
      return 0;
   }
   int n = 0;
   for (EventEntry *e = (EventEntry *)rec->eventCallbacks; e != NULL; e = e->next) {
      n += e->eventType == eventType;
   }
   return n;
}

static void NoCompletion(KilnorError code, KilnorAsyncOp *op, KilnorHandle job)
{
   (void)code;
   (void)op;
   (void)job;
}

/* Deferred delivery: handle is the record's, innerJob the argument handle. */
static int DeliverBody(KilnorAsyncOp *op)
{
   KilnorHandleRecord *rec = KilnorHandle_Find(op->handle, KILNOR_HANDLETYPE_ANY, NULL);
   if (rec != NULL) {
      KilnorHandle_DeliverEvent(rec, (int)op->words[0], op->innerJob);
   }
   KilnorAsyncOp_Complete(KILNOR_OK, op);
   return 0;
}

KilnorError KilnorHandle_FireEvent(KilnorHandleRecord *rec, int eventType,
                                   KilnorHandle argHandle)
{
   {
      KilnorRecordLock lock(rec);
      if (RecordClosed(rec) || KilnorHandle_CountEventCallbacks(rec, eventType) == 0) {
         return KILNOR_OK;
      }
      if (!KilnorAsyncOps_RunsInline() && eventType != KILNOR_EVENT_VM_MESSAGE) {
         KilnorAsyncOp *op = KilnorAsyncOp_Create(KILNOR_ASYNCOP_INTERNAL, DeliverBody,
                                                  NoCompletion, NULL, 0);
         if (op == NULL) {
            return KILNOR_FAIL;
         }
         op->handle = rec->id;
         KILNOR_ADDREF(rec->id);
         op->words[0] = eventType;
         op->innerJob = argHandle;
         if (argHandle != 0) {
            KILNOR_ADDREF(argHandle);
         }
         KilnorAsyncOp_Start(op);
         return KILNOR_OK;
      }
   }
   KilnorHandle_DeliverEvent(rec, eventType, argHandle);
   return KILNOR_OK;
}

void KilnorHandle_DeliverEvent(KilnorHandleRecord *rec, int eventType, KilnorHandle argHandle)
{
   std::vector<EventEntry> calls;
   KilnorHandle handle;
   {
      KilnorRecordLock lock(rec);
      if (RecordClosed(rec)) {
         return;   /* closed since the event was queued */
      }
      handle = rec->id;
      for (EventEntry *e = (EventEntry *)rec->eventCallbacks; e != NULL; e = e->next) {
         if (e->eventType == eventType) {
            calls.push_back(*e);
         }
      }
   }
   /* Without the lock: a callback may register, unregister or release handles. */
   for (const EventEntry &e : calls) {
      e.function(handle, eventType, argHandle, e.clientData);
   }
}

/* Jobs. */

static KilnorJob *FindJob(KilnorHandle handle)
{
   KilnorJob *job = NULL;
   if (KilnorHandle_Find(handle, KILNOR_HANDLETYPE_CALLBACK, (void **)&job) == NULL) {
      return NULL;
   }
   return job;
}

static bool JobIsDone(const KilnorJob *job)
{
   return !job->openEnded && job->completed >= job->expected;
}

static void FreeResults(KilnorJob *job)
{
   KilnorJobResult *r = job->firstResult;
   job->firstResult = job->lastResult = job->currentResult = NULL;
   while (r != NULL) {
      KilnorJobResult *next = r->next;
      Kilnor_ReleaseHandle(r->list);
      free(r);
      r = next;
   }
}

static void FreeJob(void *object)
{
   KilnorJob *job = (KilnorJob *)object;
   if (job == NULL) {
      return;
   }
   FreeResults(job);
   if (job->hasWaitEvent) {
      KilnorSyncEvent_Destroy(&job->waitEvent);
   }
   free(job);
}

/* The slots read the current result. */
template <class Out, class Read>
static KilnorError ReadCurrent(KilnorHandleRecord *rec, Out *out, Read read)
{
   if (out == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorJob *job = (KilnorJob *)rec->object;
   KilnorRecordLock lock(rec);
   if (job == NULL || job->currentResult == NULL) {
      return KILNOR_ERROR_BAD_VM_INDEX;
   }
   return read(job->currentResult->list);
}

static KilnorError SlotGetString(KilnorHandleRecord *rec, int id, char **out)
{
   return ReadCurrent(rec, out, [&](KilnorHandle list) {
      return KilnorPropertyList_GetIndexedValues(list, 0, id, 0, out, 0);
   });
}

static KilnorError SlotGetInt(KilnorHandleRecord *rec, int id, int32_t *out)
{
   return ReadCurrent(rec, out, [&](KilnorHandle list) {
      return KilnorPropertyList_GetIndexedValues(list, 0, id, 0, out, 0);
   });
}

static KilnorError SlotGetBool(KilnorHandleRecord *rec, int id, Bool *out)
{
   return ReadCurrent(rec, out, [&](KilnorHandle list) {
      return KilnorPropertyList_GetIndexedValues(list, 0, id, 0, out, 0);
   });
}

/* The int64 results (a disk's capacity and use) would be unreadable without it. */
static KilnorError SlotGetInt64(KilnorHandleRecord *rec, int id, int64_t *out)
{
   return ReadCurrent(rec, out, [&](KilnorHandle list) {
      return KilnorPropertyList_GetIndexedValues(list, 0, id, 0, out, 0);
   });
}

static KilnorError SlotGetHandle(KilnorHandleRecord *rec, int id, KilnorHandle *out)
{
   return ReadCurrent(rec, out, [&](KilnorHandle list) {
      return KilnorPropertyList_GetIndexedValues(list, 0, id, 0, out, 0);
   });
}

#define JOB_ROW(id, type) {(id), (type), KILNOR_STORAGE_COMPUTED, 0, NULL, NULL, NULL, 0, FALSE, \
                           NULL, NULL, NULL}

static const KilnorPropertyDesc jobProperties[] = {
   JOB_ROW(KILNOR_PROPERTY_JOB_ERROR, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(KILNOR_PROPERTY_JOB_HANDLE, KILNOR_PROPERTYTYPE_HANDLE),
   JOB_ROW(KILNOR_PROPERTY_JOB_ERROR_TEXT, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(63003, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63004, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63005, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(KILNOR_PROPERTY_JOB_FOUND_PATH, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(63007, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(63008, KILNOR_PROPERTYTYPE_HANDLE),
   JOB_ROW(KILNOR_PROPERTY_JOB_RESULT_HANDLE, KILNOR_PROPERTYTYPE_HANDLE),
   JOB_ROW(63026, KILNOR_PROPERTYTYPE_HANDLE),
   JOB_ROW(63010, KILNOR_PROPERTYTYPE_BOOL),
   JOB_ROW(63011, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(63012, KILNOR_PROPERTYTYPE_BOOL),
   JOB_ROW(63013, KILNOR_PROPERTYTYPE_BOOL),
   JOB_ROW(63014, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63016, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63017, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63015, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63018, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63019, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63020, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63021, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63022, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63023, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63027, KILNOR_PROPERTYTYPE_INT64),
   JOB_ROW(63028, KILNOR_PROPERTYTYPE_INT64),
   JOB_ROW(63029, KILNOR_PROPERTYTYPE_INTEGER),
   JOB_ROW(63030, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(63031, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(63032, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(63033, KILNOR_PROPERTYTYPE_BOOL),
   JOB_ROW(63034, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(63035, KILNOR_PROPERTYTYPE_STRING),
   JOB_ROW(0, 0),
};

static KilnorTypeOps MakeJobOps()
{
   KilnorTypeOps ops = {};
   ops.GetStringProperty = SlotGetString;
   ops.GetIntProperty = SlotGetInt;
   ops.GetBoolProperty = SlotGetBool;
   ops.GetHandleProperty = SlotGetHandle;
   ops.GetInt64Property = SlotGetInt64;
   ops.FreeObject = FreeJob;
   return ops;
}

static const KilnorTypeOps jobOps = MakeJobOps();

void KilnorJob_Setup(void)
{
   static std::once_flag once;
   std::call_once(once, [] {
      KilnorHandleType_Register(KILNOR_HANDLETYPE_CALLBACK, &jobOps, jobProperties);
      KilnorPropertyTables_Set(KILNOR_PROPTABLE_JOB, jobProperties);
      kilnorHandleHooks.fireEvent = FireHook;
      kilnorHandleHooks.freeEventCallbacks = FreeEventCallbacks;
   });
}

KilnorError KilnorJob_Create(KilnorHandle *outHandle)
{
   if (outHandle == NULL) {
      return KILNOR_INVALID_ARG;
   }
   *outHandle = 0;
   KilnorJob_Setup();
   KilnorJob *job = (KilnorJob *)Util_SafeCalloc(1, sizeof *job);
   job->expected = 1;
   KilnorHandleRecord *rec =
      KilnorHandle_Create(KILNOR_HANDLETYPE_CALLBACK, NULL, NULL, outHandle);
   if (rec == NULL) {
      free(job);
      *outHandle = 0;
      return KILNOR_TOO_MANY_HANDLES;
   }
   job->record = rec;
   rec->object = job;
   *outHandle = rec->id;
   return KILNOR_OK;
}

static void MaybeComplete(KilnorJob *job, bool now);

/* Deferred done step; handle is the job's, referenced. */
static int CompleteBody(KilnorAsyncOp *op)
{
   KilnorJob *job = FindJob(op->handle);
   if (job != NULL) {
      KilnorRecordLock lock(job->record);
      MaybeComplete(job, true);
   }
   KilnorAsyncOp_Complete(KILNOR_OK, op);
   return 0;
}

/* The caller holds the job's record lock. */
static void MaybeComplete(KilnorJob *job, bool now)
{
   if (!JobIsDone(job)) {
      return;
   }
   if (!now && !KilnorAsyncOps_RunsInline()) {
      KilnorAsyncOp *op = KilnorAsyncOp_Create(KILNOR_ASYNCOP_INTERNAL, CompleteBody,
                                               NoCompletion, NULL, 0);
      op->handle = job->record->id;
      KILNOR_ADDREF(op->handle);
      KilnorAsyncOp_Start(op);
      return;
   }
   job->done = TRUE;
   KilnorHandle_FireEvent(job->record, KILNOR_EVENT_JOB_COMPLETED, 0);
   if (job->hasWaitEvent) {
      KilnorSyncEvent_Signal(&job->waitEvent);
   }
}

Bool KilnorJob_AbandonDeferred(KilnorAsyncOp *op)
{
   if (op == NULL || op->run != CompleteBody) {
      return FALSE;
   }
   KilnorJob *job = FindJob(op->handle);
   if (job != NULL) {
      KilnorRecordLock lock(job->record);
      MaybeComplete(job, true);
   }
   return TRUE;
}

/* Runs f(job) under the job's record lock; 3 for a handle that is not a job. */
template <class F>
static KilnorError WithJob(KilnorHandle handle, F f)
{
   KilnorJob *job = FindJob(handle);
   if (job == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(job->record);
   return f(job);
}

/* The caller holds the lock. */
static KilnorError AddResultLocked(KilnorJob *job, KilnorHandle handle, KilnorError code)
{
   KilnorHandle list = 0;
   KilnorError err = KilnorPropertyList_CreateWithValues(&list, KILNOR_PROPERTY_JOB_HANDLE,
                                                         handle, KILNOR_PROPERTY_JOB_ERROR,
                                                         (int32_t)code, 0);
   if (err != KILNOR_OK) {
      return err;
   }
   KilnorJobResult *r = (KilnorJobResult *)Util_SafeCalloc(1, sizeof *r);
   r->list = list;
   if (job->lastResult != NULL) {
      job->lastResult->next = r;
   } else {
      job->firstResult = r;
   }
   job->lastResult = r;
   if (job->currentResult == NULL) {
      job->currentResult = r;
   }
   return KILNOR_OK;
}

KilnorError KilnorJob_AddResult(KilnorHandle job, KilnorHandle handle, KilnorError code)
{
   return WithJob(job, [&](KilnorJob *j) { return AddResultLocked(j, handle, code); });
}

void KilnorJob_CompleteOne(KilnorHandle job)
{
   WithJob(job, [](KilnorJob *j) {
      j->completed++;
      MaybeComplete(j, false);
      return KILNOR_OK;
   });
}

void KilnorJob_CompleteAll(KilnorHandle job)
{
   WithJob(job, [](KilnorJob *j) {
      j->openEnded = FALSE;
      j->completed = j->expected;
      MaybeComplete(j, false);
      return KILNOR_OK;
   });
}

/* One result {handle, code, then what extra adds to its list}, then one completion. */
template <class Extra>
static KilnorError FinishWith(KilnorHandle job, KilnorHandle handle, KilnorError code,
                              Extra extra)
{
   return WithJob(job, [&](KilnorJob *j) {
      KilnorError err = AddResultLocked(j, handle, code);
      if (err == KILNOR_OK) {
         err = extra(j->lastResult->list);
      }
      j->completed++;
      MaybeComplete(j, false);
      return err;
   });
}

KilnorError KilnorJob_Finish(KilnorHandle job, KilnorHandle handle, KilnorError code)
{
   return FinishWith(job, handle, code, [](KilnorHandle) { return KILNOR_OK; });
}

KilnorError KilnorJob_FinishWithInt(KilnorHandle job, KilnorHandle handle, KilnorError code,
                                    int id, int32_t value)
{
   return FinishWith(job, handle, code, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, value, 0);
   });
}

KilnorError KilnorJob_FinishWithString(KilnorHandle job, KilnorHandle handle, KilnorError code,
                                       int id, const char *value)
{
   return FinishWith(job, handle, code, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, value, 0);
   });
}

KilnorError KilnorJob_FinishWithBool(KilnorHandle job, KilnorHandle handle, KilnorError code,
                                     int id, Bool value)
{
   return FinishWith(job, handle, code, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, (int)value, 0);
   });
}

KilnorError KilnorJob_FinishWithHandle(KilnorHandle job, KilnorHandle handle, KilnorError code,
                                       int id, KilnorHandle value)
{
   return FinishWith(job, handle, code, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, value, 0);
   });
}

/* add(list) on the last result; replace first drops the id's entries. */
template <class Add>
static KilnorError OnLastResult(KilnorHandle job, int id, bool replace, Add add)
{
   return WithJob(job, [&](KilnorJob *j) {
      if (j->lastResult == NULL) {
         Inconsistent("setting a result value on a job without results");
      }
      KilnorHandle list = j->lastResult->list;
      while (replace && KilnorPropertyList_Count(list, id) > 0) {
         KilnorPropertyList_Remove(list, id);
      }
      return add(list);
   });
}

KilnorError KilnorJob_SetResultInt(KilnorHandle job, int id, int32_t value)
{
   return OnLastResult(job, id, true, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, value, 0);
   });
}

KilnorError KilnorJob_SetResultString(KilnorHandle job, int id, const char *value)
{
   return OnLastResult(job, id, true, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, value, 0);
   });
}

KilnorError KilnorJob_AddResultString(KilnorHandle job, int id, const char *value)
{
   return OnLastResult(job, id, false, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, value, 0);
   });
}

KilnorError KilnorJob_SetResultBool(KilnorHandle job, int id, Bool value)
{
   return OnLastResult(job, id, true, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, (int)value, 0);
   });
}

KilnorError KilnorJob_SetResultHandle(KilnorHandle job, int id, KilnorHandle value)
{
   return OnLastResult(job, id, true, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, value, 0);
   });
}

KilnorError KilnorJob_SetResultInt64(KilnorHandle job, int id, int64_t value)
{
   return OnLastResult(job, id, true, [&](KilnorHandle list) {
      return KilnorPropertyList_AddValues(list, id, value, 0);
   });
}

KilnorError KilnorJob_SetResultBlob(KilnorHandle job, int id, const void *bytes, int32_t size)
{
   return OnLastResult(job, id, true, [&](KilnorHandle list) {
      /* The list takes over the buffer it is given. */
      void *copy = Util_SafeMalloc(size > 0 ? (size_t)size : 1);
      if (size > 0) {
         memcpy(copy, bytes, (size_t)size);
      }
      return KilnorPropertyList_AddValues(list, id, copy, size, 0);
   });
}

static void ResetLocked(KilnorJob *job)
{
   FreeResults(job);
   job->openEnded = FALSE;
   job->expected = 1;
   job->completed = 0;
   job->done = FALSE;
   /* A reused job starts its progress afresh, not at the last run's 100. */
   job->progressTotal = job->progressDone = job->progressMax = 0;
   if (job->hasWaitEvent) {
      KilnorSyncEvent_TryWait(&job->waitEvent);
   }
}

void KilnorJob_Reset(KilnorHandle job)
{
   WithJob(job, [](KilnorJob *j) {
      ResetLocked(j);
      return KILNOR_OK;
   });
}

void KilnorJob_ResetIfCompleted(KilnorHandle job)
{
   WithJob(job, [](KilnorJob *j) {
      if (j->done) {
         ResetLocked(j);
      }
      return KILNOR_OK;
   });
}

void KilnorJob_BeginOpenEnded(KilnorHandle job)
{
   WithJob(job, [](KilnorJob *j) {
      ResetLocked(j);
      j->openEnded = TRUE;
      j->expected = 0;
      j->completed = 0;
      return KILNOR_OK;
   });
}

void KilnorJob_ExpectOneMore(KilnorHandle job)
{
   WithJob(job, [](KilnorJob *j) {
      if (!j->openEnded) {
         Inconsistent("ExpectOneMore on a job that is not open-ended");
      }
      j->expected++;
      return KILNOR_OK;
   });
}

void KilnorJob_EndOpenEnded(KilnorHandle job)
{
   WithJob(job, [](KilnorJob *j) {
      if (!j->openEnded) {
         Inconsistent("EndOpenEnded on a job that is not open-ended");
      }
      j->openEnded = FALSE;
      MaybeComplete(j, false);
      return KILNOR_OK;
   });
}

/* The caller holds the lock; made on first use.  A done job's event is readable at once. */
static bool EnsureWaitEvent(KilnorJob *job)
{
   if (!job->hasWaitEvent) {
      if (!KilnorSyncEvent_Init(&job->waitEvent)) {
         return false;
      }
      job->hasWaitEvent = TRUE;
      if (job->done) {
         KilnorSyncEvent_Signal(&job->waitEvent);
      }
   }
   return true;
}

static KilnorError CurrentError(KilnorJob *job)
{
   if (job->currentResult == NULL) {
      return KILNOR_ERROR_BAD_VM_INDEX;
   }
   int32_t code = KILNOR_FAIL;
   KilnorPropertyList_GetIndexedValues(job->currentResult->list, 0, KILNOR_PROPERTY_JOB_ERROR,
                                       0, &code, 0);
   return code;
}

KilnorError KilnorJob_Wait(KilnorHandle handle)
{
   KilnorJob *job = FindJob(handle);
   if (job == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock lock(job->record);
   if (!EnsureWaitEvent(job)) {
      return KILNOR_FAIL;
   }
   int32_t limitS = Preference_GetLong(KILNOR_JOB_WAIT_DEFAULT_S, KILNOR_JOB_WAIT_PREF);
   limitS = limitS < 1 ? 1 : limitS > 86400 ? 86400 : limitS;
   int64_t deadlineUs = Hostinfo_MonotonicUs() + (int64_t)limitS * 1000000;
   while (!JobIsDone(job)) {
      KilnorSyncEvent_TryWait(&job->waitEvent);
      int64_t leftUs = deadlineUs - Hostinfo_MonotonicUs();
      KILNOR_UNLOCK(job->record);
      Bool signalled = leftUs > 0 && KilnorSyncEvent_Wait(&job->waitEvent, (int32_t)((leftUs + 999) / 1000));
      KILNOR_LOCK(job->record);
      if (!signalled && !JobIsDone(job)) {
         Log("KilnorJob_Wait: job %d not done within %d s; it goes on without this wait\n",
             (int)handle, (int)limitS);
         return KILNOR_FAIL;
      }
   }
   if (job->openEnded) {
      Inconsistent("a wait returned while the job is open-ended");
   }
   return CurrentError(job);
}

KilnorError KilnorJob_IsDone(KilnorHandle job, Bool *outDone)
{
   if (outDone == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return WithJob(job, [&](KilnorJob *j) {
      *outDone = JobIsDone(j);
      return KILNOR_OK;
   });
}

int KilnorJob_GetWaitDescriptor(KilnorHandle job)
{
   int fd = -1;
   WithJob(job, [&](KilnorJob *j) {
      if (EnsureWaitEvent(j)) {
         fd = KilnorSyncEvent_GetDescriptor(&j->waitEvent);
      }
      return KILNOR_OK;
   });
   return fd;
}

KilnorError KilnorCallback_GetClientData(KilnorHandle job, void **outData)
{
   if (outData == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return WithJob(job, [&](KilnorJob *j) {
      *outData = j->clientData;
      return KILNOR_OK;
   });
}

KilnorError KilnorCallback_SetClientData(KilnorHandle job, void *data)
{
   return WithJob(job, [&](KilnorJob *j) {
      j->clientData = data;
      return KILNOR_OK;
   });
}

KilnorError KilnorCallback_GetError(KilnorHandle job)
{
   return WithJob(job, CurrentError);
}

KilnorError KilnorCallback_GetNumResults(KilnorHandle job, int *outCount)
{
   if (outCount == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return WithJob(job, [&](KilnorJob *j) {
      *outCount = j->completed;
      return KILNOR_OK;
   });
}

KilnorError KilnorCallback_SelectResult(KilnorHandle job, int index)
{
   return WithJob(job, [&](KilnorJob *j) {
      KilnorJobResult *r = index < 0 ? NULL : j->firstResult;
      for (int i = 0; r != NULL && i < index; i++) {
         r = r->next;
      }
      if (r == NULL) {
         return (KilnorError)KILNOR_ERROR_BAD_VM_INDEX;
      }
      j->currentResult = r;
      return (KilnorError)KILNOR_OK;
   });
}

int KilnorJob_GetCurrentResultIndex(KilnorHandle job)
{
   int index = -1;
   WithJob(job, [&](KilnorJob *j) {
      int i = 0;
      for (KilnorJobResult *r = j->firstResult; r != NULL; r = r->next, i++) {
         if (r == j->currentResult) {
            index = i;
            break;
         }
      }
      return KILNOR_OK;
   });
   return index;
}

KilnorError KilnorJob_GetProgress(KilnorHandle job, int *outPercent)
{
   if (outPercent == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return WithJob(job, [&](KilnorJob *j) {
      int32_t percent = 0;
      if (JobIsDone(j)) {
         percent = 100;
      } else if (j->progressDone < j->progressTotal && j->progressTotal != 0) {
         percent = (int32_t)((int64_t)j->progressDone * 100 / j->progressTotal);
      }
      if (percent < j->progressMax) {
         percent = j->progressMax;
      }
      j->progressMax = percent;
      *outPercent = percent;
      return KILNOR_OK;
   });
}

void KilnorJob_SetProgressTotal(KilnorHandle job, int32_t total)
{
   WithJob(job, [&](KilnorJob *j) {
      j->progressTotal = total;
      return KILNOR_OK;
   });
}

void KilnorJob_SetProgressDone(KilnorHandle job, int32_t done)
{
   WithJob(job, [&](KilnorJob *j) {
      j->progressDone = done;
      return KILNOR_OK;
   });
}

static KilnorPropertyList *LastList(KilnorJob *job)
{
   KilnorPropertyList *list = NULL;
   if (job->lastResult == NULL ||
       KilnorHandle_Find(job->lastResult->list, KILNOR_HANDLETYPE_PROPERTY_LIST,
                         (void **)&list) == NULL) {
      return NULL;
   }
   return list;
}

KilnorError KilnorJob_MoveResultEntries(KilnorHandle fromJob, int id, KilnorHandle toJob)
{
   KilnorJob *from = FindJob(fromJob);
   KilnorJob *to = FindJob(toJob);
   if (from == NULL || to == NULL) {
      return KILNOR_INVALID_ARG;
   }
   KilnorRecordLock fromLock(from->record);
   KilnorRecordLock toLock(to->record);
   KilnorPropertyList *src = LastList(from);
   KilnorPropertyList *dst = LastList(to);
   if (src == NULL || dst == NULL) {
      return KILNOR_INVALID_ARG;
   }
   if (from->currentResult == NULL || to->currentResult == NULL) {
      Inconsistent("moving result entries without a current result");
   }
   if (src == dst) {
      return KILNOR_OK;
   }
   KilnorPropertyEntry **tail = &dst->first;
   while (*tail != NULL) {
      tail = &(*tail)->next;
   }
   for (KilnorPropertyEntry **p = &src->first; *p != NULL;) {
      KilnorPropertyEntry *e = *p;
      if (e->value.id == id) {
         *p = e->next;
         e->next = NULL;
         *tail = e;
         tail = &e->next;
      } else {
         p = &e->next;
      }
   }
   return KILNOR_OK;
}

int KilnorJob_CountResultValues(KilnorHandle job, int id)
{
   int n = 0;
   WithJob(job, [&](KilnorJob *j) {
      if (j->lastResult != NULL) {
         n = KilnorPropertyList_Count(j->lastResult->list, id);
      }
      return KILNOR_OK;
   });
   return n;
}

/* Read in place: the ids read here need not be in any property table. */
KilnorError KilnorJob_GetResultStringAt(KilnorHandle job, int id, int index, char **out)
{
   if (out == NULL) {
      return KILNOR_INVALID_ARG;
   }
   return WithJob(job, [&](KilnorJob *j) {
      KilnorPropertyList *list = LastList(j);
      if (list == NULL) {
         return (KilnorError)KILNOR_ERROR_BAD_VM_INDEX;
      }
      int i = 0;
      for (KilnorPropertyEntry *e = list->first; e != NULL; e = e->next) {
         if (e->value.id != id) {
            continue;
         }
         if (e->value.type != KILNOR_PROPERTYTYPE_STRING) {
            return (KilnorError)KILNOR_TYPE_MISMATCH;
         }
         if (i++ == index) {
            *out = Util_SafeStrdup(e->value.u.strValue != NULL ? e->value.u.strValue : "");
            return (KilnorError)KILNOR_OK;
         }
      }
      return (KilnorError)KILNOR_UNRECOGNIZED_PROPERTY;
   });
}

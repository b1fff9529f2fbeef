/*
 * Event callbacks on handles and job handles (type 8).
 *
 * A job collects results (property lists holding at least 63001, the
 * handle the result is about, and 63000, its error code) and counts
 * completions; it is done when it is not open-ended and completed >=
 * expected.  In threaded mode the done step (event 2, wait event) runs from
 * the asynchronous queue, never inside the code that completed the job.
 * Job fields and callback lists are guarded by the record lock.
 */
#ifndef QARSEN_KILNOR_KILNORJOB_H
#define QARSEN_KILNOR_KILNORJOB_H

#include <stdint.h>

#include "kilnor/kilnorAsync.h"
#include "kilnor/kilnorInt.h"

#define KILNOR_EVENT_PROPERTIES_CHANGED 1
#define KILNOR_EVENT_JOB_COMPLETED 2
#define KILNOR_EVENT_VM_MESSAGE 3

enum {
   KILNOR_PROPERTY_JOB_ERROR = 63000,
   KILNOR_PROPERTY_JOB_HANDLE = 63001,
   KILNOR_PROPERTY_JOB_ERROR_TEXT = 63002,
   KILNOR_PROPERTY_JOB_FOUND_PATH = 63006,
   KILNOR_PROPERTY_JOB_RESULT_HANDLE = 63009,
   KILNOR_PROPERTY_JOB_COMMIT_RESULT = 63025,
};

typedef void (*KilnorEventProc)(KilnorHandle handle, int eventType, KilnorHandle argHandle,
                                void *clientData);

typedef struct KilnorJobResult {
   KilnorHandle list;                 /* a property list, owned */
   struct KilnorJobResult *next;
} KilnorJobResult;

typedef struct KilnorJob {
   KilnorHandleRecord *record;
   KilnorJobResult *firstResult;
   KilnorJobResult *lastResult;
   KilnorJobResult *currentResult;
   Bool openEnded;
   int32_t expected;
   int32_t completed;
   void *clientData;
   Bool done;
   Bool hasWaitEvent;
   KilnorSyncEvent waitEvent;
   int32_t progressTotal;
   int32_t progressDone;
   int32_t progressMax;
} KilnorJob;

/* Registers the job type and the event hooks; idempotent. */
void KilnorJob_Setup(void);

/* Events. */
KilnorError Kilnor_RegisterEventCallback(KilnorHandle handle, int eventType, KilnorEventProc fn,
                                         void *clientData);
KilnorError Kilnor_UnregisterEventCallback(KilnorHandle handle, int eventType,
                                           KilnorEventProc fn, void *clientData);
int KilnorHandle_CountEventCallbacks(KilnorHandleRecord *rec, int eventType);
KilnorError KilnorHandle_FireEvent(KilnorHandleRecord *rec, int eventType,
                                   KilnorHandle argHandle);
void KilnorHandle_DeliverEvent(KilnorHandleRecord *rec, int eventType, KilnorHandle argHandle);

/* Jobs. */
KilnorError KilnorJob_Create(KilnorHandle *outHandle);
KilnorError KilnorJob_AddResult(KilnorHandle job, KilnorHandle handle, KilnorError code);
void KilnorJob_CompleteOne(KilnorHandle job);
void KilnorJob_CompleteAll(KilnorHandle job);
KilnorError KilnorJob_Finish(KilnorHandle job, KilnorHandle handle, KilnorError code);
KilnorError KilnorJob_FinishWithInt(KilnorHandle job, KilnorHandle handle, KilnorError code,
                                    int id, int32_t value);
KilnorError KilnorJob_FinishWithString(KilnorHandle job, KilnorHandle handle, KilnorError code,
                                       int id, const char *value);
KilnorError KilnorJob_FinishWithBool(KilnorHandle job, KilnorHandle handle, KilnorError code,
                                     int id, Bool value);
KilnorError KilnorJob_FinishWithHandle(KilnorHandle job, KilnorHandle handle, KilnorError code,
                                       int id, KilnorHandle value);

/* Setters on the last result. */
KilnorError KilnorJob_SetResultInt(KilnorHandle job, int id, int32_t value);
KilnorError KilnorJob_SetResultString(KilnorHandle job, int id, const char *value);
KilnorError KilnorJob_AddResultString(KilnorHandle job, int id, const char *value);
KilnorError KilnorJob_SetResultBool(KilnorHandle job, int id, Bool value);
KilnorError KilnorJob_SetResultHandle(KilnorHandle job, int id, KilnorHandle value);
KilnorError KilnorJob_SetResultInt64(KilnorHandle job, int id, int64_t value);
KilnorError KilnorJob_SetResultBlob(KilnorHandle job, int id, const void *bytes, int32_t size);

void KilnorJob_BeginOpenEnded(KilnorHandle job);
void KilnorJob_ExpectOneMore(KilnorHandle job);
void KilnorJob_EndOpenEnded(KilnorHandle job);

/*
 * Must not be called on the thread that runs the queue.  Waits at most the
 * preference KILNOR_JOB_WAIT_PREF (seconds, 1 to a day, default
 * KILNOR_JOB_WAIT_DEFAULT_S); a job not done by then answers 1 (logged)
 * and goes on by itself.
 */
KilnorError KilnorJob_Wait(KilnorHandle job);
#define KILNOR_JOB_WAIT_PREF "kilnor.jobWaitTimeout"
#define KILNOR_JOB_WAIT_DEFAULT_S 600
KilnorError KilnorJob_IsDone(KilnorHandle job, Bool *outDone);
int KilnorJob_GetWaitDescriptor(KilnorHandle job);
KilnorError KilnorCallback_GetClientData(KilnorHandle job, void **outData);
KilnorError KilnorCallback_SetClientData(KilnorHandle job, void *data);
KilnorError KilnorCallback_GetError(KilnorHandle job);
KilnorError KilnorCallback_GetNumResults(KilnorHandle job, int *outCount);
KilnorError KilnorCallback_SelectResult(KilnorHandle job, int index);
int KilnorJob_GetCurrentResultIndex(KilnorHandle job);
void KilnorJob_Reset(KilnorHandle job);
void KilnorJob_ResetIfCompleted(KilnorHandle job);
KilnorError KilnorJob_GetProgress(KilnorHandle job, int *outPercent);
void KilnorJob_SetProgressTotal(KilnorHandle job, int32_t total);
void KilnorJob_SetProgressDone(KilnorHandle job, int32_t done);
KilnorError KilnorJob_MoveResultEntries(KilnorHandle fromJob, int id, KilnorHandle toJob);
int KilnorJob_CountResultValues(KilnorHandle job, int id);
/* *out is a new copy. */
KilnorError KilnorJob_GetResultStringAt(KilnorHandle job, int id, int index, char **out);

/*
 * The queue's hook for a deferred job completion dropped before it ran:
 * marks the job done so its waiters return.  FALSE when op is not one.
 */
Bool KilnorJob_AbandonDeferred(KilnorAsyncOp *op);

#endif

/*
 * Worker threads of asynchronous commands: one detached thread per
 * command, at most vmhs->maxWorkers at once, each with a clone of the
 * instance context of its own.
 *
 * Nothing joins a worker.  A worker frees everything it owns first and
 * then, under workerLock, decrements the running count and signals
 * workersIdle; after that it never touches the instance again, so
 * VMHS_Exit may free the instance as soon as it sees the count at 0.
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "impersonate/impersonate.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"

#define VMHS_WORKER_STACK_SIZE (1024 * 1024)

struct VMHSWorkerJob {
   TarnCtx *ctx;
   char *opPath;
   VMHS *vmhs;                /* for its count, lock and condition only */
   VMHSCmdFn fn;
   char *user;                /* NULL: no identity needed */
};


static void
VMHSWorkerFreeJob(VMHSWorkerJob *job)
{
   if (job->ctx != NULL) {
      Tarn_FreeCtx(job->ctx);
   }
   free(job->opPath);
   free(job->user);
   free(job);
}


static void *
VMHSWorkerMain(void *arg)
{
   VMHSWorkerJob *job = static_cast<VMHSWorkerJob *>(arg);
   VMHS *vmhs = job->vmhs;
   int tid = (int)Util_GetCurrentThreadId();
   Warning("VMHSWorkerMain started : thread id = %d: Path: %s\n", tid, job->opPath);

   Bool impersonated = job->user != NULL && Impersonate_Do(job->user, NULL);
   if (Tarn_SetCurrentPath(job->ctx, job->opPath) >= 0) {
      job->fn(job->ctx, job->opPath);
   } else {
      VMHSCmd_SetError(job->ctx, job->opPath, TARN_E_INVALID_PATH, "%s",
                       Tarn_GetErrorText(TARN_E_INVALID_PATH));
   }
   if (impersonated) {
      Impersonate_Undo();
   }
   VMHSWorkerFreeJob(job);

   {
      std::lock_guard<std::mutex> lock(vmhs->workerLock);
      vmhs->workers--;
      vmhs->workersIdle.notify_all();
   }
   Warning("VMHSWorkerMain done : thread id = %d\n", tid);
   return NULL;
}


static Bool
VMHSWorkerCreateThread(VMHSWorkerJob *job)
{
   pthread_attr_t attr;
   if (pthread_attr_init(&attr) != 0) {
      Warning("Failed to initialize pthread_attr object.\n");
      return FALSE;
   }
   Bool ok = FALSE;
   pthread_t thread;
   if (pthread_attr_setstacksize(&attr, VMHS_WORKER_STACK_SIZE) != 0) {
      Warning("Failed to set stack size to %d KB.\n", VMHS_WORKER_STACK_SIZE / 1024);
   } else if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0 ||
              pthread_create(&thread, &attr, VMHSWorkerMain, job) != 0) {
      Warning("Failed to create pthread.\n");
   } else {
      ok = TRUE;
   }
   pthread_attr_destroy(&attr);
   return ok;
}


TarnRet
VMHSWorker_StartCmd(VMHS *vmhs, const char *opPath, char *user, VMHSCmdFn fn)
{
   VMHSWorkerJob *job = static_cast<VMHSWorkerJob *>(calloc(1, sizeof *job));
   ASSERT_MEM_ALLOC(job);
   job->user = user;

   /* Held across the check, the creation and the increment: two starts cannot both pass. */
   std::lock_guard<std::mutex> lock(vmhs->workerLock);
   TarnRet ret = Tarn_CloneCtx(vmhs->ctx, TARN_CLONE_USER, &job->ctx);
   if (ret < 0) {
      VMHSWorkerFreeJob(job);
      return ret;
   }
   if (vmhs->exitRequested || vmhs->workers >= vmhs->maxWorkers) {
      VMHSWorkerFreeJob(job);
      return TARN_E_BAD_STATE;
   }
   job->opPath = strdup(opPath);
   ASSERT_MEM_ALLOC(job->opPath);
   job->vmhs = vmhs;
   job->fn = fn;
   if (!VMHSWorkerCreateThread(job)) {
      VMHSWorkerFreeJob(job);
      return TARN_E_FAIL;
   }
   vmhs->workers++;
   return TARN_S_OK;
}

/*
 * The host-services instance: start-up in the order the host tree's
 * readers rely on (identity and set-up values first, the populations that
 * read them next, the command registry last), shut-down, and the small
 * accessors.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "keyLocator/keyLocator.h"
#include "tarnschema/tarnSchema.h"
#include "tarnschema/vmSchema.h"
#include "tarnschema/vmhsSchema.h"
#include "user/log.h"
#include "vmhostsvcs/vmhsInt.h"

#define VMHS_DEFAULT_MAX_WORKERS 10
#define VMHS_LAST_ERROR_SIZE 4096


void
VMHSCtxCallback(void *cbCtx, void *cbData, TarnUpdate *updates)
{
   VMHSCbFn fn = reinterpret_cast<VMHSCbFn>(cbData);
   if (fn != NULL) {
      fn(static_cast<VMHS *>(cbCtx), updates);
   }
}


void
VMHSClearLastError(VMHS *vmhs)
{
   free(vmhs->lastError);
   vmhs->lastError = NULL;
}


void
VMHSSetLastError(VMHS *vmhs, const char *fmt, ...)
{
   VMHSClearLastError(vmhs);
   if (fmt == NULL) {
      return;
   }
   char buf[VMHS_LAST_ERROR_SIZE];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   vmhs->lastError = strdup(buf);
}


/* The provider's trees, as its start-up declares them. */
static TarnRet
VMHSDeclareSchema(TarnDb *db)
{
   int level = 0;
   TarnRet ret = VmhsSchema_DeclProvider(db, &level);
   return ret < 0 ? ret : TARN_S_OK;
}


/* The populations of the host tree, with the context at the host root. */
static TarnRet
VMHSPopulateHost(VMHS *vmhs)
{
   TarnRet ret = VmhsHostDev_Populate(vmhs->ctx);
   if (ret >= 0) {
      ret = VmhsHostInfo_Populate(vmhs->ctx);
   }
   if (ret >= 0) {
      ret = VMHSCfgLimits_Populate(vmhs->ctx);
   }
   if (ret >= 0) {
      vmhs->hostDevs = VmhsHostDev_RegisterHAL(vmhs->ctx, vmhs->rootPath);
   }
   return ret;
}


static TarnRet
VMHSStart(VMHS *vmhs, TarnDb *db, ITarnPoll *poll, VMHSLaunchFn launcher, const char *userName,
          uint32_t flags)
{
   if (userName != NULL && (vmhs->userName = strdup(userName)) == NULL) {
      return TARN_E_NO_MEMORY;
   }
   if (!KeyLocator_AllocState(VMHSKeyLocatorCallback, NULL, &vmhs->keyLocator)) {
      return TARN_E_NO_MEMORY;
   }
   KeyLocatorCache_Enable(vmhs->keyLocator);
   poll->AddRef(poll);
   vmhs->poll = poll;
   vmhs->flags = flags;
   vmhs->launcher = launcher;

   TarnRet ret = VMHSDeclareSchema(db);
   if (ret < 0) {
      return ret;
   }
   ret = Tarn_AllocCtx_Secure(db, vmhs->userName, &vmhs->ctx);
   if (ret < 0) {
      return ret;
   }
   if ((ret = Tarn_SetCtxParam(vmhs->ctx, TARN_P_CALLBACK_FN, (uintptr_t)VMHSCtxCallback)) < 0 ||
       (ret = Tarn_SetCtxParam(vmhs->ctx, TARN_P_CALLBACK_CTX, (uintptr_t)vmhs)) < 0 ||
       (ret = Tarn_SetCtxParam(vmhs->ctx, TARN_P_NO_CB_FEEDBACK, 1)) < 0 ||
       (ret = Tarn_PollRegister(vmhs->ctx, poll)) < 0) {
      return ret;
   }

   if ((ret = VmhsHostSetup_Populate(vmhs)) < 0) {
      return ret;
   }
   if (vmhs->rootPath == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   if ((ret = Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath)) < 0) {
      return ret;
   }
   if ((flags & VMHS_FLAG_DAEMON) == 0 && (ret = VMHSPopulateHost(vmhs)) < 0) {
      return ret;
   }
   if ((ret = Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath)) < 0 ||
       (ret = VMHSCmd_Alloc(vmhs->ctx, vmhs, &vmhs->cmds)) < 0) {
      return ret;
   }
   if ((flags & VMHS_FLAG_DAEMON) == 0 && (ret = VMHSUtilFile_RegisterCallbacks(vmhs)) < 0) {
      return ret;
   }
   return Tarn_SetCurrentPath(vmhs->ctx, vmhs->rootPath);
}


TarnRet
VMHS_Init(TarnDb *db, ITarnPoll *poll, VMHSLaunchFn launcher, const char *userName,
          uint32_t flags, VMHS **out, char **errText)
{
   if (errText != NULL) {
      *errText = NULL;
   }
   if (out == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   *out = NULL;
   if (db == NULL || poll == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   VMHS *vmhs = new (std::nothrow) VMHS();
   if (vmhs == NULL) {
      return TARN_E_NO_MEMORY;
   }
   vmhs->maxWorkers = VMHS_DEFAULT_MAX_WORKERS;
   TarnRet ret = VMHSStart(vmhs, db, poll, launcher, userName, flags);
   if (ret < 0) {
      Warning("VMHS_Init: %s\n", Tarn_GetErrorText(ret));
      if (ret == TARN_E_MESSAGE && errText != NULL && vmhs->lastError != NULL) {
         *errText = strdup(vmhs->lastError);
      }
      VMHS_Exit(vmhs);
      return ret;
   }
   *out = vmhs;
   return TARN_S_OK;
}


void
VMHS_Exit(VMHS *vmhs)
{
   if (vmhs == NULL) {
      return;
   }
   {
      /* Workers are detached: their count reaching 0 is the only join. */
      std::unique_lock<std::mutex> lock(vmhs->workerLock);
      vmhs->exitRequested = TRUE;
      vmhs->workersIdle.wait(lock, [vmhs] { return vmhs->workers == 0; });
   }
   if (vmhs->hostDevs != NULL) {
      VmhsHostDev_UnregisterHAL(vmhs->hostDevs);
   }
   VMHSCmd_Free(vmhs->cmds);
   if (vmhs->ctx != NULL) {
      Tarn_FreeCtx(vmhs->ctx);
   }
   if (vmhs->poll != NULL) {
      vmhs->poll->Release(vmhs->poll);
   }
   VMHS_SetRyxArgs(vmhs, NULL);
   if (vmhs->keyLocator != NULL) {
      KeyLocator_FreeState(vmhs->keyLocator);
   }
   free(vmhs->hostId);
   free(vmhs->rootPath);
   free(vmhs->userName);
   free(vmhs->lastError);
   delete vmhs;
}


TarnRet
VMHS_GetRootPath(VMHS *vmhs, char *buf)
{
   if (vmhs == NULL || vmhs->rootPath == NULL || buf == NULL) {
      return TARN_E_INVALID_POINTER;
   }
   snprintf(buf, TARN_PATH_SIZE, "%s", vmhs->rootPath);
   return TARN_S_OK;
}


static void
VMHSFreeArgs(char **args)
{
   if (args != NULL) {
      for (char **a = args; *a != NULL; a++) {
         free(*a);
      }
      free(args);
   }
}


TarnRet
VMHS_SetRyxArgs(VMHS *vmhs, char **args)
{
   VMHSFreeArgs(vmhs->ryxArgs);
   vmhs->ryxArgs = NULL;
   size_t n = 0;
   while (args != NULL && args[n] != NULL) {
      if (++n > VMHS_MAX_RYX_ARGS) {
         return TARN_E_INVALID_ARG;
      }
   }
   if (n == 0) {
      return TARN_S_OK;
   }
   char **copy = static_cast<char **>(calloc(n + 1, sizeof *copy));
   if (copy == NULL) {
      return TARN_E_NO_MEMORY;
   }
   for (size_t i = 0; i < n; i++) {
      if ((copy[i] = strdup(args[i])) == NULL) {
         VMHSFreeArgs(copy);
         return TARN_E_NO_MEMORY;
      }
   }
   vmhs->ryxArgs = copy;
   return TARN_S_OK;
}


void
VMHS_SetIdleCallback(VMHS *vmhs, VMHSIdleFn fn)
{
   vmhs->idleFn = fn;
}


void
VMHS_SetMaxWorkers(VMHS *vmhs, int count)
{
   std::lock_guard<std::mutex> lock(vmhs->workerLock);
   vmhs->maxWorkers = count;
}

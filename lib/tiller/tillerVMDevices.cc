/*
 * The VM's removable devices (connected with a confirmation the VM sends
 * back), the guest-tools installation, redo-log commits, the users on the
 * VM and the two session queries.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "string/str.h"
#include "tiller/tiller.h"
#include "tiller/tillerVMInt.h"
#include "user/log.h"




/* The state with the question check must be "on"; else -8 with detail (or -13). */
static Bool MustBeOn(TillerVM *vm, const char *detail)
{
   const char *state = TillerVMGetState(vm, TRUE);
   if (state != NULL && strcmp(state, "on") == 0) {
      return TRUE;
   }
   if (!TillerVMLost(vm) && state != NULL) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, detail);
   }
   return FALSE;
}

/* While a device operation runs, a VM waiting on a question gives -10, any state but "on" -8. */
static Bool StillOn(TillerVM *vm)
{
   const char *state = TillerVMGetState(vm, TRUE);
   if (state == NULL) {
      TillerVMLost(vm);
   } else if (strcmp(state, "stuck") == 0) {
      Tiller_VMSetError(vm, TILLER_E_NEEDINPUT, NULL);
   } else if (strcmp(state, "on") != 0) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
   } else {
      return TRUE;
   }
   return FALSE;
}

static TillerConfigDevice *FindDevice(TillerVM *vm, const char *name)
{
   for (TillerConfigDeviceList *e = vm->configDevices; e != NULL; e = e->next) {
      if (strcmp(e->device->name, name) == 0) {
         return e->device;
      }
   }
   return NULL;
}

Bool TillerLookupConfigDeviceState(TillerVM *vm, const char *device, char **connection)
{
   ASSERT(device != NULL && connection != NULL);
   *connection = NULL;
   if (TillerVMNotConnected(vm)) {
      return FALSE;
   }
   const char *state = TillerVMGetState(vm, FALSE);
   if (state == NULL || strcmp(state, "on") != 0) {
      /* A state that is not "on" says so; a wait that failed left its own error. */
      if (!TillerVMLost(vm) && state != NULL) {
         Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
      }
      return FALSE;
   }
   if (vm->configDevices == NULL) {
      if (!TillerIPCWaitForMessage(vm, &vm->deviceRegistrations, vm->timeout)) {
         Warning("failed to receive configurable device information from the RYX\n");
         return FALSE;
      }
   }
   TillerConfigDevice *d = FindDevice(vm, device);
   if (d == NULL) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, "no such device");
      return FALSE;
   }
   ASSERT(!d->connected || d->connection != NULL);
   if (d->connected) {
      *connection = Util_SafeStrdup(d->connection);
   }
   return TRUE;
}

Bool Tiller_VMDeviceIsConnected(TillerVM *vm, const char *device, Bool *connected)
{
   TillerVMResetError(vm);
   if (device == NULL || connected == NULL) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, NULL);
      return FALSE;
   }
   char *connection = NULL;
   if (!TillerLookupConfigDeviceState(vm, device, &connection)) {
      return FALSE;
   }
   *connected = connection != NULL;
   free(connection);
   return TRUE;
}

Bool TillerVMDeviceConnect(TillerVM *vm, const char *device, Bool connect)
{
   if (device == NULL) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, NULL);
      return FALSE;
   }
   if (TillerVMNotConnected(vm) || !TillerVMCheckAccess(vm, 1, "connect or disconnect devices")) {
      return FALSE;
   }
   static const char *const mustBeOn =
      "The virtual machine must be \"on\" in order to connect or disconnect devices.";
   if (!MustBeOn(vm, mustBeOn)) {
      return FALSE;
   }
   char *connection = NULL;
   if (!TillerLookupConfigDeviceState(vm, device, &connection)) {
      return FALSE;
   }
   free(connection);
   RYXfer_SendMsg(TillerVMVersionMajor(vm) < 6 ? MSG_DEVICE_CONNECT
                                              : MSG_VUI_REQUEST_DEVICE_CONNECT,
                  vm->thread, device, connect ? 1 : 0);
   if (TillerVMLost(vm)) {
      return FALSE;
   }

   vm->autoAnswer = TRUE;
   vm->activeDevice = FindDevice(vm, device);
   /* The library's device callback clears activeDevice when the VM confirms. */
   Bool ok = StillOn(vm) &&
             TillerIPCWaitForMessageEx(vm, &vm->appState[APPVAR_EXEC], &vm->activeDeviceCleared,
                                       vm->timeout) &&
             StillOn(vm);
   if (ok) {
      Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   }
   vm->autoAnswer = FALSE;
   vm->activeDevice = NULL;
   return ok;
}

Bool Tiller_VMDeviceConnect(TillerVM *vm, const char *device)
{
   TillerVMResetError(vm);
   return TillerVMDeviceConnect(vm, device, TRUE);
}

Bool Tiller_VMDeviceDisconnect(TillerVM *vm, const char *device)
{
   TillerVMResetError(vm);
   return TillerVMDeviceConnect(vm, device, FALSE);
}

Bool Tiller_VMToolsInstallBegin(TillerVM *vm)
{
   TillerVMResetError(vm);
   if (TillerVMNotConnected(vm) || !TillerVMCheckAccess(vm, 1, "install Qarsen Tools") ||
       !MustBeOn(vm, "The virtual machine must be \"on\" in order to begin the tools install.")) {
      return FALSE;
   }
   RYXfer_SendMsg(MSG_TOOL_INSTALL_BEGIN, vm->thread);
   return !TillerVMLost(vm);
}

Bool Tiller_VMToolsInstallEnd(TillerVM *vm)
{
   TillerVMResetError(vm);
   if (TillerVMNotConnected(vm) || !TillerVMCheckAccess(vm, 1, "stop installation of Qarsen Tools")) {
      return FALSE;
   }
   RYXfer_SendMsg(MSG_TOOL_INSTALL_END, vm->thread);
   return !TillerVMLost(vm);
}

/* The checks before a commit or an added redo log; op is "commit" or "add_redo". */
static Bool RedoPreamble(TillerVM *vm, const char *op, const char *what)
{
   if (TillerVMNotConnected(vm)) {
      return FALSE;
   }
   char *product = NULL, *version = NULL;
   RYXfer_SendMsg(MSG_RYX_VERSION, vm->thread, &product, &version);
   if (TillerVMLost(vm)) {
      free(product);
      free(version);
      return FALSE;
   }
   Bool supported = product != NULL && version != NULL &&
                    strcmp(product, "Qarsen HBZ Server") == 0 &&
                    strcmp(version, "1.0.0") != 0 && strcmp(version, "1.0.1") != 0;
   if (!supported) {
      char detail[1024];
      snprintf(detail, sizeof detail,
               "The requested operation (\"%s\") could not be completed because it is not "
               "supported for %s %s\n",
               op, product != NULL ? product : "", version != NULL ? version : "");
      Tiller_VMSetError(vm, TILLER_E_BADVERSION, detail);
   }
   free(product);
   free(version);
   if (!supported || !TillerVMCheckAccess(vm, 1, what)) {
      return FALSE;
   }
   TillerVMProcessOne();
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   const char *state = TillerVMGetState(vm, FALSE);
   if (state == NULL || strcmp(state, "on") != 0) {
      if (!TillerVMLost(vm) && state != NULL) {
         TillerVMSetStateConflict(vm, op, state);
      }
      return FALSE;
   }
   if (vm->appState[APPVAR_COMMIT] == APPSTATE_COMMIT_ON) {
      char detail[1024];
      snprintf(detail, sizeof detail,
               "The requested operation (\"%s\") could not be completed because a commit "
               "operation was in progress\n",
               op);
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, detail);
      return FALSE;
   }
   if ((vm->appState[APPVAR_EXEC] & TILLER_QUESTION_BIT) != 0) {
      Tiller_VMSetError(vm, TILLER_E_NEEDINPUT, NULL);
      return FALSE;
   }
   return TRUE;
}

/* One commit wait: for a change of COMMIT or EXEC, then the outcome. */
static Bool CommitWait(TillerVM *vm, int64_t timeout, int32_t want)
{
   if (!TillerIPCWaitForMessageEx(vm, &vm->appState[APPVAR_COMMIT], &vm->appState[APPVAR_EXEC],
                                  timeout)) {
      if (vm->e.vm_errno != TILLER_E_DISCONNECT) {
         Tiller_VMSetError(vm, TILLER_E_TIMEOUT, NULL);
      }
      return FALSE;
   }
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   if ((vm->appState[APPVAR_EXEC] & TILLER_QUESTION_BIT) != 0) {
      Tiller_VMSetError(vm, TILLER_E_NEEDINPUT, NULL);
      return FALSE;
   }
   if (vm->appState[APPVAR_COMMIT] != want) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
      return FALSE;
   }
   return TRUE;
}

Bool Tiller_VMCommit(TillerVM *vm, const char *disk, int level, Bool freeze, Bool wait)
{
   TillerVMResetError(vm);
   if (!RedoPreamble(vm, "commit", "request commit of the virtual machine")) {
      return FALSE;
   }
   RYXfer_SendMsg(MSG_RYX_REQUEST_COMMIT, vm->thread, disk, level, freeze ? 1 : 0);
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   if (!wait) {
      return TRUE;
   }
   /* A state that changed meanwhile ends the wait as a failed commit, not a crash. */
   if (vm->appState[APPVAR_COMMIT] != APPSTATE_COMMIT_OFF) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
      return FALSE;
   }
   if ((vm->appState[APPVAR_EXEC] & TILLER_QUESTION_BIT) != 0) {
      Tiller_VMSetError(vm, TILLER_E_NEEDINPUT, NULL);
      return FALSE;
   }
   vm->autoAnswer = TRUE;
   Bool ok = CommitWait(vm, vm->timeout, APPSTATE_COMMIT_ON) &&
             CommitWait(vm, 2 * vm->timeout, APPSTATE_COMMIT_OFF);
   vm->autoAnswer = FALSE;
   if (ok) {
      Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   }
   return ok;
}

Bool Tiller_VMAddRedo(TillerVM *vm, const char *disk)
{
   TillerVMResetError(vm);
   if (!RedoPreamble(vm, "add_redo", "add a redo log")) {
      return FALSE;
   }
   RYXfer_SendMsg(MSG_RYX_ADD_REDO, vm->thread, disk);
   return !TillerVMLost(vm);
}

char **Tiller_VMWho(TillerVM *vm)
{
   TillerVMResetError(vm);
   if (TillerVMNotConnected(vm)) {
      return NULL;
   }
   int32_t number = 0;
   char **users = NULL;
   int32_t count = 0;
   RYXfer_SendMsg(MSG_VUI_WHO, vm->thread, &number, &users, &count);
   if (TillerVMLost(vm)) {
      for (int32_t i = 0; users != NULL && i < count; i++) {
         free(users[i]);
      }
      free(users);
      return NULL;
   }
   if (count < 0 || users == NULL) {
      count = 0;
   }
   char **out = (char **)Util_SafeCalloc((size_t)count + 2, sizeof *out);
   out[0] = Str_Asprintf(NULL, "%d", number);
   ASSERT_MEM_ALLOC(out[0]);
   for (int32_t i = 0; i < count; i++) {
      out[i + 1] = users[i] != NULL ? users[i] : Util_SafeStrdup("");
   }
   free(users);
   return out;
}

Bool Tiller_VMGetResumedSession(TillerVM *vm, Bool *resumed)
{
   TillerVMResetError(vm);
   if (TillerVMNotConnected(vm) || TillerVMLost(vm)) {
      return FALSE;
   }
   if (TillerVMVersionMajor(vm) <= 7) {
      Tiller_VMSetError(vm, TILLER_E_NOTSUPPORTED, NULL);
      return FALSE;
   }
   vm->suspendInfo.waiting = TRUE;
   RYXfer_SendMsg(MSG_VUI_GET_RESUMED_SESSION, vm->thread);
   if (vm->suspendInfo.waiting &&
       !TillerIPCWaitForMessageEx(vm, &vm->suspendInfo.waiting, &vm->suspendInfo.resumed_session,
                                  vm->timeout)) {
      Warning("Failed to get resumed session information from the RYX.");
      vm->suspendInfo.waiting = FALSE;
      return FALSE;
   }
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   *resumed = vm->suspendInfo.resumed_session != 0;
   return TRUE;
}

Bool Tiller_VMToolsLastActive(TillerVM *vm, int *value)
{
   TillerVMResetError(vm);
   if (TillerVMNotConnected(vm)) {
      return FALSE;
   }
   if (TillerVMVersionMajor(vm) <= 7) {
      Tiller_VMSetError(vm, TILLER_E_NOTSUPPORTED, NULL);
      return FALSE;
   }
   int32_t v = 0;
   RYXfer_SendMsg(MSG_TOOLS_LAST_ACTIVE, vm->thread, &v);
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   *value = v;
   return TRUE;
}

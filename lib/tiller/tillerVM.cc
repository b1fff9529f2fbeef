/*
 * VM handles: the life cycle, the power state text mirrored from the VM's
 * notifications, the waiting primitive every synchronous operation uses and
 * the power operations.
 *
 * A wait pumps the IPC loop in the caller's thread; each pass sleeps in
 * poll(2) for at most the time left, so a silent VM costs no CPU.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dict/dictionary.h"
#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/panic.h"
#include "tiller/tiller.h"
#include "tiller/tillerInt.h"
#include "tiller/tillerVMInt.h"
#include "user/hostinfo.h"
#include "user/log.h"


// Set once per process by Tiller_VMInit and not reset in this code, so the device callback is
// registered a single time.
static Bool vmInitDone;

// True both for a handle that was not connected and for one whose peer has vanished. Callers that
// must tell the two apart test vm->thread first.
Bool TillerVMGone(TillerVM *vm)
{
   return vm->thread == NULL || IPC_HasVanished(vm->thread);
}

void Tiller_VMSetError(TillerVM *vm, int code, const char *detail)
{
   TillerSetError(&vm->e, code, detail);
}

void TillerVMResetError(TillerVM *vm)
{
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
}

int Tiller_VMGetLastError(TillerVM *vm, char **text)
{
   return TillerGetLastError(&vm->e, text);
}

int TillerVMVersionMajor(TillerVM *vm)
{
   int32_t minor = 0;
   return vm->thread != NULL ? IPC_GetThreadVersion(vm->thread, &minor) : 0;
}

// Meant for right after a message: it turns a vanished peer into TILLER_E_DISCONNECT. While the
// peer is there, the handle's error is left as it was.
Bool TillerVMLost(TillerVM *vm)
{
   if (TillerVMGone(vm)) {
      Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
      return TRUE;
   }
   return FALSE;
}

Bool TillerVMKnows(TillerVM *vm, int msgType)
{
   const RYXferMsgTypesMap *map = vm->thread != NULL ? vm->thread->threadMap : NULL;
   // A type beyond the end of the peer's map counts as unknown, as does every type while there is
   // no thread or no map.
   return map != NULL && msgType < map->mapSize && map->msgTypeMap[msgType] > 0;
}

Bool TillerVMNotConnected(TillerVM *vm)
{
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return TRUE;
   }
   return FALSE;
}

void TillerVMProcessOne(void)
{
   // A wait of 0 handles what has already arrived without sleeping.
   RYXfer_DoOneEventWait(TRUE, 0);
}

IPCThread *TillerVMGetThread(TillerVM *vm)
{
   return vm->thread;
}

const char *TillerVMGetCanonicalConfig(TillerVM *vm)
{
   return vm->canonicalConfig;
}

TillerConnectParams *TillerVMGetConnectParams(TillerVM *vm)
{
   return vm->cp;
}

Bool TillerVMCheckAccess(TillerVM *vm, int kind, const char *what)
{
   // Starts as FALSE, so a check that brings no answer counts as refused. The lost peer is tested
   // first, so that it is reported as a disconnect and not as missing permission.
   Bool allowed = FALSE;
   RYXfer_SendMsg(MSG_ACL_ACCESS_CHECK_CALLER, vm->thread, kind, &allowed);
   if (TillerVMGone(vm)) {
      Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
      return FALSE;
   }
   if (!allowed) {
      /* Writing names the write permission everywhere; the rest depends on the platform. */
      const char *perm = kind == 2 || vm->serverPlatform == 1 ? "write" : "execute";
      char detail[1024];
      snprintf(detail, sizeof detail, "You need %s permission in order to %s", perm, what);
      Tiller_VMSetError(vm, TILLER_E_NOACCESS, detail);
      return FALSE;
   }
   return TRUE;
}

void TillerVMSetStateConflict(TillerVM *vm, const char *op, const char *state)
{
   char detail[1024];
   snprintf(detail, sizeof detail,
            "The requested operation (\"%s\") could not be completed because it conflicted "
            "with the state of the virtual machine (\"%s\") at the time the request was "
            "received.  This error often occurs because the state of the virtual machine "
            "changed before it received the request.",
            op, state);
   Tiller_VMSetError(vm, TILLER_E_BADSTATE, detail);
}

Bool Tiller_VMInit(void)
{
   if (!vmInitDone) {
      vmInitDone = TRUE;
      Tiller_VMRegisterCallback(TLR_CALLBACK_DEVICE, TillerVMDeviceCallback);
   }
   return TRUE;
}

TillerVM *Tiller_VMNewEx(void)
{
   TillerVM *vm = (TillerVM *)calloc(1, sizeof *vm);
   if (vm != NULL) {
      // Held in microseconds, while the public calls take and return milliseconds. The handle has
      // no connection parameters or config yet; Tiller_VMNew or Tiller_VMConnectEx supplies them.
      vm->timeout = TILLER_DEFAULT_VM_TIMEOUT_US;
   }
   return vm;
}

TillerVM *Tiller_VMNew(TillerServer *s, const char *config)
{
   if (config == NULL || config[0] == '\0' || s == NULL) {
      return NULL;
   }
   TillerConnectParams *scp = TillerServerGetConnectParams(s);
   if (scp == NULL) {
      return NULL;
   }
   TillerVM *vm = Tiller_VMNewEx();
   if (vm == NULL) {
      return NULL;
   }
   // The handle gets its own clone of the server's parameters and its own copy of the path, both
   // of which Tiller_VMDestroy frees.
   vm->cp = TillerAuthCloneConnectParams(scp);
   vm->config = strdup(config);
   if (vm->cp == NULL || vm->config == NULL) {
      // Destroying a half-built handle works because calloc left the fields that were not reached
      // at null.
      Tiller_VMDestroy(vm);
      return NULL;
   }
   return vm;
}

void Tiller_VMSetInteractive(TillerVM *vm, Bool interactive)
{
   // The setting may be changed only while the handle is not connected.
   ASSERT(vm->thread == NULL);
   TillerVMResetError(vm);
   vm->nonInteractive = !interactive;
}

/* Leaves a peer that failed a later connect step; the error stays. */
static void Abandon(TillerVM *vm)
{
   int code = vm->e.vm_errno;
   char *detail = vm->e.vm_errmsg;
   // The text is taken out of the handle first, because Tiller_VMDisconnect begins by resetting
   // the error and would otherwise discard the reason for the failed connect.
   vm->e.vm_errmsg = NULL;
   Tiller_VMDisconnect(vm);
   vm->e.vm_errno = code;
   vm->e.vm_errmsg = detail;
}

static Bool VMConnect(TillerVM *vm, Bool connectAsServerd, Bool okToStart, Bool mks)
{
   vm->mksConnectAtPowerOn = mks;
   if (vm->thread != NULL) {
      Tiller_VMSetError(vm, TILLER_E_ALREADYCONNECTED, NULL);
      return FALSE;
   }
   // A handle from Tiller_VMNewEx has no parameters, so it has to be connected through
   // Tiller_VMConnectEx, which sets them before it gets here.
   ASSERT(vm->cp != NULL);
   TillerConnection c = TLRC_INITIAL_VALUE;
   if (TillerAuthConnectToVM(vm->cp, &c, vm->config,
                             connectAsServerd ? "servercontrol" : "control", okToStart) < 0) {
      // The connection's error is passed on to the handle. Its text belongs to the local c and is
      // freed here on both outcomes.
      Tiller_VMSetError(vm, c.e.vm_errno, c.e.vm_errmsg);
      free(c.e.vm_errmsg);
      return FALSE;
   }
   Bool ok = TillerVMConnectOn(vm, &c);
   free(c.e.vm_errmsg);
   return ok;
}

// Runs the steps that follow an opened connection: set up IPC, read the version, then the
// canonical path. A failure in any of them leaves the peer through Abandon, so the handle ends up
// disconnected with the error of that step.
Bool TillerVMConnectOn(TillerVM *vm, TillerConnection *c)
{
   if (!TillerVMIPCInit(vm, c)) {
      Abandon(vm);
      return FALSE;
   }
   char *product = NULL, *version = NULL, *build = NULL;
   int platform = 0;
   if (!TillerVMVersion(vm, &product, &version, &build, &platform)) {
      Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
      Abandon(vm);
      return FALSE;
   }
   TillerProdStringToEnum(TILLER_INFO_PLATFORM, product, version, build, platform,
                          &vm->serverPlatform);
   free(product);
   free(version);
   free(build);

   char *full = NULL;
   RYXfer_SendMsg(MSG_CONFIGDB_FILE_GET_FULL_PATH, vm->thread, &full);
   free(vm->canonicalConfig);
   // Falls back to the path the handle was opened with when the VM gives none. TillerFindVMInTarn
   // compares this path with those of the registered VMs, so it decides whether snapshots and the
   // run-as user can be reached.
   vm->canonicalConfig = full != NULL ? full : strdup(vm->config);
   ASSERT_MEM_ALLOC(vm->canonicalConfig);
   if (TillerVMGone(vm)) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      Abandon(vm);
      return FALSE;
   }
   return TRUE;
}

Bool Tiller_VMConnect(TillerVM *vm, Bool mks)
{
   TillerVMResetError(vm);
   return VMConnect(vm, FALSE, TRUE, mks);
}

Bool Tiller_VMConnectNoStart(TillerVM *vm, Bool connectAsServerd)
{
   TillerVMResetError(vm);
   return VMConnect(vm, connectAsServerd, FALSE, FALSE);
}

Bool Tiller_VMConnectEx(TillerVM *vm, const TillerConnectParams *cp, const char *config,
                        Bool mks)
{
   TillerVMResetError(vm);
   if (config == NULL || config[0] == '\0') {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, NULL);
      return FALSE;
   }
   TillerConnectParams *cpCopy = TillerAuthCloneConnectParams(cp);
   char *configCopy = strdup(config);
   if (cpCopy == NULL || configCopy == NULL) {
      Tiller_ConnectParamsDestroy(cpCopy);
      free(configCopy);
      Tiller_VMSetError(vm, TILLER_E_NOMEM, NULL);
      return FALSE;
   }
   TillerConnectParams *oldCp = vm->cp;
   char *oldConfig = vm->config;
   // The new values are swapped in because VMConnect reads them from the handle. The old ones are
   // kept until it succeeds, so a failure, such as a handle that is already connected, puts the
   // handle back as it was.
   vm->cp = cpCopy;
   vm->config = configCopy;
   if (!VMConnect(vm, FALSE, TRUE, mks)) {
      vm->cp = oldCp;
      vm->config = oldConfig;
      Tiller_ConnectParamsDestroy(cpCopy);
      free(configCopy);
      return FALSE;
   }
   Tiller_ConnectParamsDestroy(oldCp);
   free(oldConfig);
   return TRUE;
}

// Tests only the stored pointer and also clears the handle's last error. A peer that vanished
// without a disconnect still counts as connected here.
Bool Tiller_VMIsConnected(TillerVM *vm)
{
   TillerVMResetError(vm);
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   return TRUE;
}

void Tiller_VMDisconnect(TillerVM *vm)
{
   TillerVMResetError(vm);
   if (!TillerVMGone(vm)) {
      RYXfer_DrainQueue();
   }
   // Asked a second time because draining the queue handles events, during which the peer can
   // vanish; TillerLeave is only for a peer that is still there.
   if (!TillerVMGone(vm)) {
      TillerLeave(vm->thread);
   }
   // Also runs for a vanished peer, so that the handle leaves the list and can be connected again.
   if (vm->thread != NULL) {
      TillerVMListRemove(vm);
      vm->thread = NULL;
   }
}

void Tiller_VMDestroy(TillerVM *vm)
{
   if (vm == NULL) {
      return;
   }
   // Comes first, while the handle's fields are still valid; the memory is given back only after
   // the handle has left the list.
   Tiller_VMDisconnect(vm);
   TillerVMFreeQuestions(vm);
   TillerVMFreeDevices(vm);
   Tiller_ConnectParamsDestroy(vm->cp);
   free(vm->e.vm_errmsg);
   free(vm->config);
   free(vm->canonicalConfig);
   free(vm);
}

char *Tiller_VMGetConfigFileName(TillerVM *vm)
{
   TillerVMResetError(vm);
   if (vm->config == NULL) {
      Tiller_VMSetError(vm, TILLER_E_BADPROP, NULL);
      return NULL;
   }
   char *copy = strdup(vm->config);
   if (copy == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOMEM, NULL);
      return NULL;
   }
   // The copy is handed over to TillerExportString, so it is not freed here.
   return TillerExportString(copy, &vm->e);
}

int Tiller_VMGetTimeout(TillerVM *vm)
{
   TillerVMResetError(vm);
   return (int)(vm->timeout / 1000);
}

int Tiller_VMSetTimeout(TillerVM *vm, int ms)
{
   TillerVMResetError(vm);
   int old = (int)(vm->timeout / 1000);
   // A negative time becomes the longest one: -1 is stored as 2147483647 ms, which is
   // 2147483647000 us. The cast comes before the multiplication because that product does not fit
   // an int.
   vm->timeout = (int64_t)(ms < 0 ? INT_MAX : ms) * 1000;
   if (vm->thread != NULL) {
      IPC_SetThreadTimeout(vm->thread, vm->timeout);
   }
   return old;
}

Bool Tiller_VMAccessTimeout(TillerVM *vm, int id, const int *in, int *out)
{
   TillerVMResetError(vm);
   if (id != 1) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, NULL);
      return FALSE;
   }
   // The old value is read before a new one is stored, so a call with both pointers swaps the
   // time-out, even when both point to the same int.
   if (out != NULL) {
      *out = (int)(vm->timeout / 1000);
   }
   if (in != NULL) {
      vm->timeout = (int64_t)(*in < 0 ? INT_MAX : *in) * 1000;
      if (vm->thread != NULL) {
         IPC_SetThreadTimeout(vm->thread, vm->timeout);
      }
   }
   return TRUE;
}

// On success the three strings belong to the caller, who frees them. On failure all three are
// null, so the caller has nothing to clean up.
Bool TillerVMVersion(TillerVM *vm, char **product, char **version, char **build, int *platform)
{
   *product = *version = *build = NULL;
   *platform = 0;
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   if (TillerVMVersionMajor(vm) < 6) {
      RYXfer_SendMsg(MSG_RYX_VERSION, vm->thread, product, version);
      *platform = 1;
      // Peers below version 6 put the build into the version text: "2.0 build-123" gives
      // "build-123", since b points at the space and b + 1 skips it. Without that part the build
      // is "build-000". The version string itself keeps its tail.
      const char *b = *version != NULL ? strstr(*version, " build-") : NULL;
      *build = strdup(b != NULL ? b + 1 : "build-000");
      ASSERT_MEM_ALLOC(*build);
   } else {
      RYXfer_SendMsg(MSG_RYX_VERSION_EXTENDED, vm->thread, product, version, build, platform);
   }
   // An incomplete answer is dropped as a whole. It is TILLER_E_PROTOCOL while the peer is there
   // and TILLER_E_DISCONNECT when it is gone.
   if (TillerVMGone(vm) || *product == NULL || *version == NULL || *build == NULL) {
      free(*product);
      free(*version);
      free(*build);
      *product = *version = *build = NULL;
      Tiller_VMSetError(vm, TillerVMGone(vm) ? TILLER_E_DISCONNECT : TILLER_E_PROTOCOL, NULL);
      return FALSE;
   }
   return TRUE;
}

Bool Tiller_VMGetProductInfo(TillerVM *vm, int type, int *value)
{
   TillerVMResetError(vm);
   if (type < TILLER_INFO_PRODUCT || type > TILLER_INFO_REVISION) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, "Invalid product information type");
      return FALSE;
   }
   char *product, *version, *build;
   int platform;
   if (!TillerVMVersion(vm, &product, &version, &build, &platform)) {
      return FALSE;
   }
   TillerProdStringToEnum(type, product, version, build, platform, value);
   free(product);
   free(version);
   free(build);
   return TRUE;
}

// Waits until one of the watched words differs from its value at entry. Any change ends the wait
// with success, so the caller must check whether the new value is the one it wants. The handle's
// error is overwritten on every outcome, with TILLER_E_SUCCESS too.
Bool TillerIPCWaitForMessageEx(TillerVM *vm, int32_t *word1, int32_t *word2, int64_t timeout)
{
   // Taken at entry, so a change that came before the call does not end the wait. A word that
   // changes and returns to its old value within one pass is not noticed either.
   const int32_t was1 = *word1;
   const int32_t was2 = word2 != NULL ? *word2 : 0;
   const int64_t deadline = Hostinfo_ReadRealTime() + timeout;
   int code;
   IPC_OneAtATime(TRUE);
   for (;;) {
      // The order decides what is reported: a lost peer comes before a changed word, and a changed
      // word before an expired time.
      if (TillerVMGone(vm)) {
         code = TILLER_E_DISCONNECT;
         break;
      }
      if (*word1 != was1 || (word2 != NULL && *word2 != was2)) {
         code = TILLER_E_SUCCESS;
         break;
      }
      int64_t left = deadline - Hostinfo_ReadRealTime();
      if (left <= 0) {
         code = TILLER_E_TIMEOUT;
         break;
      }
      RYXfer_DoOneEventWait(TRUE, left);
   }
   // Every way out of the loop is a break that leads here, so the mode switched on before the loop
   // is switched off again. A return inside the loop would leave it on.
   IPC_OneAtATime(FALSE);
   Tiller_VMSetError(vm, code, NULL);
   return code == TILLER_E_SUCCESS;
}

Bool TillerIPCWaitForMessage(TillerVM *vm, int32_t *word, int64_t timeout)
{
   return TillerIPCWaitForMessageEx(vm, word, NULL, timeout);
}

static int32_t Exec(TillerVM *vm)
{
   return vm->appState[APPVAR_EXEC] & ~TILLER_QUESTION_BIT;
}

static Bool Questioned(TillerVM *vm)
{
   return (vm->appState[APPVAR_EXEC] & TILLER_QUESTION_BIT) != 0;
}

// With checkStuck a pending question is reported as "stuck"; without it the question bit is masked
// and the state below it is returned. The result is a constant string that must not be freed, or
// NULL with the handle's error set.
const char *TillerVMGetState(TillerVM *vm, Bool checkStuck)
{
   ASSERT(vm->thread != NULL && vm->appStateInitialized);
   // The mirrored state is not usable until the configuration file state has arrived, so the first
   // caller waits for it up to the handle's time-out.
   if (vm->appState[APPVAR_CONFIGFILE] == APPSTATE_CONFIG_NO_FILE &&
       !TillerIPCWaitForMessage(vm, &vm->appState[APPVAR_CONFIGFILE], vm->timeout)) {
      Warning("failed to receive appState information from the RYX\n");
      return NULL;
   }
   if (checkStuck && !vm->nonInteractive) {
      Bool blocked = FALSE;
      RYXfer_SendMsg(MSG_VUI_IS_BLOCKED, vm->thread, &blocked);
      if (TillerVMGone(vm)) {
         Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
         return NULL;
      }
      if (blocked) {
         return "stuck";
      }
   }
   // With the question bit left in, a running VM with a question does not equal
   // APPSTATE_EXEC_RUNNING, passes the first test and is caught by the bit test after it.
   int32_t exec = checkStuck ? vm->appState[APPVAR_EXEC] : Exec(vm);
   if (exec == APPSTATE_EXEC_RUNNING) {
      return "on";
   }
   if ((exec & TILLER_QUESTION_BIT) != 0) {
      return "stuck";
   }
   // A VM that is still powering on counts as not yet on, so it reads as "off", or as "suspended"
   // if it was suspended.
   if (exec == APPSTATE_EXEC_POWERED_OFF || exec == APPSTATE_EXEC_POWERING_ON) {
      return vm->suspended ? "suspended" : "off";
   }
   /* A state the VM never reports: taken as neither on nor off. */
   return "unknown";
}

/*
 * The preamble of a power operation: connected, permitted, and (with a
 * required state) in it; op is the word of the conflict detail.
 */
static Bool Preamble(TillerVM *vm, const char *what, const char *op, const char *required1,
                     const char *required2, const char **stateOut)
{
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   if (!TillerVMCheckAccess(vm, 1, what)) {
      return FALSE;
   }
   // One pass without sleeping brings the mirrored state up to date before it is judged.
   TillerVMProcessOne();
   if (TillerVMGone(vm)) {
      Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
      return FALSE;
   }
   // Without a required state the preamble ends here and op is not used, which is why
   // Tiller_VMExit may pass null for it.
   if (required1 == NULL) {
      return TRUE;
   }
   // Questions are masked here, so a running VM with a pending question still passes as "on"; the
   // waits that follow deal with the question.
   const char *state = TillerVMGetState(vm, FALSE);
   if (state != NULL && (strcmp(state, required1) == 0 ||
                         (required2 != NULL && strcmp(state, required2) == 0))) {
      if (stateOut != NULL) {
         *stateOut = state;
      }
      return TRUE;
   }
   if (TillerVMGone(vm)) {
      Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
   } else if (state == NULL) {
      /* The wait for the configuration state ran out and left its error. */
   } else {
      TillerVMSetStateConflict(vm, op, state);
   }
   return FALSE;
}

static Bool BadMode(TillerVM *vm, int mode)
{
   // Relies on the mode constants being consecutive, with hard the lowest and try-soft the
   // highest.
   if (mode < TILLER_POWEROP_MODE_HARD || mode > TILLER_POWEROP_MODE_TRYSOFT) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, "Invalid power operation mode");
      return TRUE;
   }
   return FALSE;
}

/* VMs of interface version 8 and older have no soft mode: try-soft is hard there. */
static Bool ModeOfVersion(TillerVM *vm, int *mode)
{
   if (TillerVMVersionMajor(vm) <= 8) {
      if (*mode == TILLER_POWEROP_MODE_SOFT) {
         Tiller_VMSetError(vm, TILLER_E_NOTSUPPORTED, NULL);
         return FALSE;
      }
      if (*mode == TILLER_POWEROP_MODE_TRYSOFT) {
         *mode = TILLER_POWEROP_MODE_HARD;
      }
   }
   return TRUE;
}

static Bool WaitEntry(TillerVM *vm, Bool questionCheck)
{
   if (TillerVMGone(vm)) {
      Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
      return FALSE;
   }
   // A question that is already pending would hold up the operation, so the wait is not begun and
   // the caller is told that input is needed.
   if (questionCheck && Questioned(vm)) {
      Tiller_VMSetError(vm, TILLER_E_NEEDINPUT, NULL);
      return FALSE;
   }
   return TRUE;
}

/* The outcome after a wait for EXEC: reached, a question, or not. */
static Bool WaitOutcome(TillerVM *vm, Bool reached, Bool questionFirst)
{
   if (reached) {
      Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
      return TRUE;
   }
   if (questionFirst && Questioned(vm)) {
      Tiller_VMSetError(vm, TILLER_E_NEEDINPUT, NULL);
   } else if (vm->e.vm_errno == TILLER_E_SUCCESS) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
   }
   return FALSE;
}

/*
 * The EXEC wait of power-on, power-off and suspend, simple messages
 * answered meanwhile; a power-on that reports POWERING_ON is given 2T more.
 */
static Bool WaitForExec(TillerVM *vm, Bool questionEntry, int64_t timeout, Bool powerOn)
{
   if (!WaitEntry(vm, questionEntry)) {
      return FALSE;
   }
   // Switched on only for the length of the waits and cleared on success and failure alike, since
   // both come down to the single exit below.
   vm->autoAnswer = TRUE;
   Bool ok = TillerIPCWaitForMessage(vm, &vm->appState[APPVAR_EXEC], timeout);
   if (ok && powerOn && vm->appState[APPVAR_EXEC] == APPSTATE_EXEC_POWERING_ON) {
      // The first wait ended with the change to POWERING_ON, so this one watches for the change
      // away from it. With a time-out of 30 s a slow power-on may thus take up to 30 + 60 s.
      ok = TillerIPCWaitForMessage(vm, &vm->appState[APPVAR_EXEC], 2 * vm->timeout);
   }
   vm->autoAnswer = FALSE;
   return ok;
}

static Bool WaitPowerOn(TillerVM *vm)
{
   return WaitForExec(vm, TRUE, vm->timeout, TRUE) &&
          WaitOutcome(vm, vm->appState[APPVAR_EXEC] == APPSTATE_EXEC_RUNNING, TRUE);
}

static Bool WaitPowerOff(TillerVM *vm)
{
   // The raw word is compared: powered off with the question bit set does not match, and
   // WaitOutcome then reports TILLER_E_NEEDINPUT.
   return WaitForExec(vm, TRUE, 2 * vm->timeout, FALSE) &&
          WaitOutcome(vm, vm->appState[APPVAR_EXEC] == APPSTATE_EXEC_POWERED_OFF, TRUE);
}

static Bool WaitSuspend(TillerVM *vm)
{
   if (!WaitForExec(vm, FALSE, 2 * vm->timeout, FALSE)) {
      return FALSE;
   }
   /* A pending question keeps EXEC from reading as powered off. */
   Bool off = vm->appState[APPVAR_EXEC] == APPSTATE_EXEC_POWERED_OFF;
   // Powered off is not enough, as a VM that was simply switched off reads the same; the VM state
   // must also say suspended to disk. Off without that is a bad state, and a question is
   // considered only if EXEC is not off.
   return WaitOutcome(vm, off && vm->appState[APPVAR_VM] == APPSTATE_VM_DISK_SUSPENDED, !off);
}

// Follows the guest from RUNNING to HALTINGREBOOTING and back to RUNNING, while the VM itself
// stays powered on. The first wait is skipped if the guest is already going down. The two waits
// together may take three times the handle's time-out.
static Bool WaitGuestReboot(TillerVM *vm)
{
   if (!WaitEntry(vm, FALSE)) {
      return FALSE;
   }
   if (vm->appState[APPVAR_EXEC] != APPSTATE_EXEC_RUNNING) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
      return FALSE;
   }
   if (vm->guestState == GuestOsPhase_RUNNING) {
      if (!TillerIPCWaitForMessage(vm, &vm->guestState, vm->timeout)) {
         return FALSE;
      }
      if (vm->guestState != GuestOsPhase_HALTINGREBOOTING) {
         Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
         return FALSE;
      }
   } else if (vm->guestState != GuestOsPhase_HALTINGREBOOTING) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
      return FALSE;
   }
   if (!TillerIPCWaitForMessage(vm, &vm->guestState, 2 * vm->timeout)) {
      return FALSE;
   }
   if (vm->guestState != GuestOsPhase_RUNNING) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, NULL);
      return FALSE;
   }
   return TRUE;
}

static Bool WaitExit(TillerVM *vm)
{
   if (TillerVMGone(vm)) {
      Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
      return TRUE;
   }
   /* The watched word never changes: the wait ends with the peer or the time. */
   int32_t never = 0;
   // Only the peer's going is a success, so the time-out is overruled when the peer is gone by the
   // time it is checked.
   if (TillerIPCWaitForMessage(vm, &never, vm->timeout) || !TillerVMGone(vm)) {
      Tiller_VMSetError(vm, TILLER_E_TIMEOUT, NULL);
      return FALSE;
   }
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   return TRUE;
}


Bool Tiller_VMStart(TillerVM *vm, int mode)
{
   TillerVMResetError(vm);
   if (BadMode(vm, mode)) {
      return FALSE;
   }
   const char *state = NULL;
   // A success with a required state also sets state, so the comparison with "suspended" further
   // down does not see a null pointer.
   if (!Preamble(vm, "power on the virtual machine", "start", "off", "suspended", &state)) {
      return FALSE;
   }
   if (!ModeOfVersion(vm, &mode)) {
      return FALSE;
   }
   if (mode == TILLER_POWEROP_MODE_HARD) {
      RYXfer_SendMsg(MSG_RYX_REQUEST_POWER_ON, vm->thread);
   } else {
      Bool ok = FALSE;
      RYXfer_SendMsg(strcmp(state, "suspended") == 0 ? MSG_RYX_REQUEST_SOFT_RESUME
                                                     : MSG_RYX_REQUEST_SOFT_POWER_ON,
                     vm->thread, &ok);
      // A soft start that reports no success is only logged. Whether the call succeeds is decided
      // by WaitPowerOn, which looks at the state the VM reaches.
      if (!TillerVMLost(vm) && !ok) {
         Warning("Soft poweron / resume did not completely succeed. Tools script may not "
                 "have run.\n");
      }
   }
   return WaitPowerOn(vm);
}

static const char *const toolsNotRunning = "Make sure the Qarsen Host Tools are running";

/* The stop or reset request; reset chooses the messages. */
static Bool RequestStopOrReset(TillerVM *vm, Bool force, Bool reset)
{
   if (!Preamble(vm, reset ? "reset the virtual machine" : "power off the virtual machine",
                 reset ? "reset" : "stop", "on", NULL, NULL)) {
      return FALSE;
   }
   if (force) {
      RYXfer_SendMsg(reset ? MSG_RYX_REQUEST_RESET : MSG_RYX_REQUEST_POWER_OFF, vm->thread);
      // The forced messages bring back no result, so success means only that the request was sent
      // and the peer is still there. The state reached is for the caller to wait for.
      return !TillerVMLost(vm);
   }
   Bool ok = FALSE;
   if (TillerVMVersionMajor(vm) >= 9) {
      if (vm->toolsRunningState != TOOLSRUNNING_RUNNING) {
         Tiller_VMSetError(vm, TILLER_E_BADSTATE, toolsNotRunning);
      }
      RYXfer_SendMsg(reset ? MSG_RYX_REQUEST_SOFT_REBOOT : MSG_RYX_REQUEST_SOFT_HALT,
                     vm->thread, &ok);
   } else {
      // Peers older than version 9 have one message for both requests, told apart by the argument:
      // 1 reboots, 0 halts.
      RYXfer_SendMsg(MSG_TOOLS_GUEST_OS_HALT_REBOOT, vm->thread, reset ? 1 : 0, &ok);
   }
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   if (!ok) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, toolsNotRunning);
      return FALSE;
   }
   // Clears the tools error noted above when the VM accepted the request all the same.
   Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
   return TRUE;
}

Bool Tiller_VMRequestStop(TillerVM *vm, Bool force)
{
   TillerVMResetError(vm);
   return RequestStopOrReset(vm, force, FALSE);
}

Bool Tiller_VMRequestReset(TillerVM *vm, Bool force)
{
   TillerVMResetError(vm);
   return RequestStopOrReset(vm, force, TRUE);
}

/* "ConfigGetAsString" of one variable; NULL with -10 when it has no value. */
static char *ReadConfigVar(TillerVM *vm, const char *name)
{
   char *value = NULL;
   RYXfer_SendMsg(MSG_CONFIG_GET_AS_STRING, vm->thread, 11, name, &value);
   if (TillerVMLost(vm)) {
      free(value);
      return NULL;
   }
   if (value == NULL) {
      Tiller_VMSetError(vm, TILLER_E_BADPROP, NULL);
   }
   return value;
}

Bool Tiller_VMStop(TillerVM *vm, Bool force)
{
   static const char *const var = "gui.ExitOnCLIHLT";
   TillerVMResetError(vm);
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   char *old = NULL;
   Bool changed = FALSE;
   if (!force) {
      /* The guest's halt ends the VM process only with this set. */
      old = ReadConfigVar(vm, var);
      if (old == NULL) {
         if (vm->e.vm_errno != TILLER_E_BADPROP) {
            return FALSE;
         }
         // An unset variable is treated as "FALSE", so putting the old value back later writes
         // "FALSE" and does not remove the variable.
         old = strdup("FALSE");
         ASSERT_MEM_ALLOC(old);
      }
      Bool parseError = FALSE;
      // A value that already reads as true is left alone and needs no restoring. One that cannot
      // be parsed is replaced as if it were false.
      if (!Dictionary_StringToBool(old, &parseError) || parseError) {
         if (Tiller_VMSetConfig(vm, var, "TRUE")) {
            changed = TRUE;
         } else if (vm->e.vm_errno != TILLER_E_NOACCESS) {
            free(old);
            return FALSE;
         }
      }
      TillerVMResetError(vm);
   }
   Bool ok = RequestStopOrReset(vm, force, FALSE) && WaitPowerOff(vm);
   if (changed) {
      int code = vm->e.vm_errno;
      // Setting the variable back overwrites the handle's error, so the outcome of the stop is
      // copied first and put back afterwards. If the restore fails, its own error stands and the
      // call fails, even when the VM did power off.
      char *detail = vm->e.vm_errmsg != NULL ? strdup(vm->e.vm_errmsg) : NULL;
      if (Tiller_VMSetConfig(vm, var, old)) {
         Tiller_VMSetError(vm, code, detail);
      } else {
         ok = FALSE;
      }
      free(detail);
   }
   free(old);
   return ok;
}

Bool Tiller_VMReset(TillerVM *vm, Bool force)
{
   TillerVMResetError(vm);
   if (!RequestStopOrReset(vm, force, TRUE)) {
      return FALSE;
   }
   if (!force) {
      // A soft reset is a reboot inside the guest, so the guest's phase is watched here and not
      // EXEC.
      return WaitGuestReboot(vm);
   }
   // A forced reset shows as EXEC going to powered off and then to running, so the waits must come
   // in this order.
   return WaitPowerOff(vm) && WaitPowerOn(vm);
}

Bool Tiller_VMSuspendToDisk(TillerVM *vm, int mode)
{
   static const char *const latestTools =
      "Make sure the latest version of Qarsen Host Tools are running";
   TillerVMResetError(vm);
   if (BadMode(vm, mode)) {
      return FALSE;
   }
   if (!Preamble(vm, "suspend the virtual machine", "suspend", "on", NULL, NULL)) {
      return FALSE;
   }
   if (!ModeOfVersion(vm, &mode)) {
      return FALSE;
   }
   // Runs at most twice: a pass either returns or switches the mode to hard, and a hard pass
   // returns. The condition fails only when the peer has gone, which is the disconnect reported
   // below the loop.
   while (!TillerVMGone(vm)) {
      if (mode == TILLER_POWEROP_MODE_HARD) {
         RYXfer_SendMsg(MSG_APM_GUI_REQUEST_SUSPEND, vm->thread, 0);
         return WaitSuspend(vm);
      }
      // A soft suspend needs running tools that also support state changes. Otherwise soft mode
      // fails, and try-soft goes on to a hard suspend.
      if (vm->toolsRunningState == TOOLSRUNNING_RUNNING && vm->toolsStateChangesSupported) {
         Bool ok = FALSE;
         RYXfer_SendMsg(MSG_RYX_REQUEST_SOFT_SUSPEND, vm->thread, &ok);
         if (TillerVMLost(vm)) {
            return FALSE;
         }
         if (ok) {
            return WaitSuspend(vm);
         }
         if (mode == TILLER_POWEROP_MODE_TRYSOFT) {
            /* A hard suspend of a VM that went off meanwhile fails its wait with -8. */
            Warning("Retrying now with mode = %d\n", TILLER_POWEROP_MODE_HARD);
            mode = TILLER_POWEROP_MODE_HARD;
            continue;
         }
         Tiller_VMSetError(vm, TILLER_E_BADSTATE, latestTools);
         return FALSE;
      }
      if (mode == TILLER_POWEROP_MODE_SOFT) {
         Tiller_VMSetError(vm, TILLER_E_BADSTATE, latestTools);
         return FALSE;
      }
      mode = TILLER_POWEROP_MODE_HARD;
   }
   Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
   return FALSE;
}

Bool Tiller_VMStopOrReset(TillerVM *vm, Bool stop, int mode)
{
   TillerVMResetError(vm);
   if (BadMode(vm, mode)) {
      return FALSE;
   }
   if (mode != TILLER_POWEROP_MODE_HARD) {
      if (stop ? Tiller_VMStop(vm, FALSE) : Tiller_VMReset(vm, FALSE)) {
         return TRUE;
      }
      // Try-soft moves on to the hard operation only after TILLER_E_BADSTATE, for example when the
      // tools do not run. A time-out, a refused permission or a lost peer is returned as it is,
      // and the VM is not forced.
      if (mode == TILLER_POWEROP_MODE_SOFT || vm->e.vm_errno != TILLER_E_BADSTATE) {
         return FALSE;
      }
   }
   return stop ? Tiller_VMStop(vm, TRUE) : Tiller_VMReset(vm, TRUE);
}

Bool Tiller_VMExit(TillerVM *vm)
{
   TillerVMResetError(vm);
   // No power state is required, so the process can be asked to exit whether the VM is on, off or
   // suspended; being connected and permitted is enough.
   if (!Preamble(vm, "request the qarsen process to exit", NULL, NULL, NULL, NULL)) {
      return FALSE;
   }
   RYXfer_SendMsg(MSG_RYX_REQUEST_EXIT, vm->thread);
   /* The library's device callback stays: it confirms the devices of every other handle. */
   return WaitExit(vm);
}

/*
 * VM notifications: the start-up of a VM peer, the handlers that keep a
 * VM handle's mirror of the VM's state, its questions and its devices
 * current, the caller's process-wide callback lists, and answering.
 *
 * Handlers run inside the poll passes of Tiller's own waits, in the
 * caller's thread; they find their handle by the calling peer.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/panic.h"
#include "misc/util.h"
#include "tiller/tiller.h"
#include "tiller/tillerInt.h"
#include "tiller/tillerVMInt.h"
#include "user/log.h"


enum {
   UPDATE_DIALOG = 3,
   UPDATE_DIALOGNOTIFY = 4,
   UPDATE_APPSTATE = 5,
   UPDATE_DEVICES = 14,
   UPDATE_TOOLS = 16,
   UPDATE_GUESTSTATE = 23,
};

#define HINT_OKCANCEL 1

namespace {

struct TillerVMCallbackList {
   TillerVMCallback callback;
   TillerVMCallbackList *next;
};

}  // namespace

static TillerVMCallbackList *callbacks[4];
static TillerVM *connectedVMs;

static const char *const answeredElsewhere =
   "The requested operation (answering a question) could not be completed because it "
   "conflicted with the state of the virtual machine at the time the request was received.  "
   "This error often occurs because the state of the virtual machine changed before it "
   "received the request (for example, another user already answered the question).";

void TillerVMListAdd(TillerVM *vm)
{
   for (TillerVM *v = connectedVMs; v != NULL; v = v->next) {
      ASSERT(v != vm);
   }
   vm->next = connectedVMs;
   connectedVMs = vm;
}

void TillerVMListRemove(TillerVM *vm)
{
   for (TillerVM **p = &connectedVMs; *p != NULL; p = &(*p)->next) {
      if (*p == vm) {
         *p = vm->next;
         vm->next = NULL;
         return;
      }
   }
}

/* The handle whose peer sent the message being handled. */
static TillerVM *CallerVM(void)
{
   IPCThread *caller = IPC_CallerThread();
   for (TillerVM *v = connectedVMs; v != NULL; v = v->next) {
      ASSERT(v->thread != NULL);
      if (v->thread == caller) {
         return v;
      }
   }
   return NULL;
}

static const char *CallerName(void)
{
   IPCThread *caller = IPC_CallerThread();
   return caller != NULL ? IPC_GetThreadName(caller) : "";
}

void TillerVMFreeQuestion(TillerQuestion *q)
{
   if (q == NULL) {
      return;
   }
   free(q->type);
   free(q->text);
   for (char **c = q->choices; c != NULL && *c != NULL; c++) {
      free(*c);
   }
   free(q->choices);
   free(q);
}

void TillerVMFreeQuestions(TillerVM *vm)
{
   while (vm->questions != NULL) {
      TillerQuestionList *e = vm->questions;
      vm->questions = e->next;
      TillerVMFreeQuestion(e->q);
      free(e);
   }
}

static void FreeDevice(TillerConfigDevice *d)
{
   free(d->name);
   free(d->connection);
   free(d);
}

void TillerVMFreeDevices(TillerVM *vm)
{
   while (vm->configDevices != NULL) {
      TillerConfigDeviceList *e = vm->configDevices;
      vm->configDevices = e->next;
      if (vm->activeDevice == e->device) {
         vm->activeDevice = NULL;
      }
      FreeDevice(e->device);
      free(e);
   }
}

TillerQuestionList *TillerVMFindQuestion(TillerVM *vm, int sequence)
{
   for (TillerQuestionList *e = vm->questions; e != NULL; e = e->next) {
      if (e->q->sequence == sequence) {
         return e;
      }
   }
   return NULL;
}

/* Takes the entry out of the list (it stays the caller's). */
static void Unlink(TillerVM *vm, TillerQuestionList *entry)
{
   for (TillerQuestionList **p = &vm->questions; *p != NULL; p = &(*p)->next) {
      if (*p == entry) {
         *p = entry->next;
         entry->next = NULL;
         return;
      }
   }
}

/* Runs one callback list; stops when the handle's peer went away meanwhile. */
static void ExecuteCallbacks(TillerVM *vm, TillerVMCallbackType kind, void *data)
{
   for (TillerVMCallbackList *c = callbacks[kind]; c != NULL;) {
      TillerVMCallbackList *next = c->next;
      c->callback(vm, data);
      if (TillerVMGone(vm)) {
         Warning("Lost connection to ryx while issuing Tiller callbacks.\n");
         return;
      }
      c = next;
   }
}

Bool Tiller_VMRegisterCallback(TillerVMCallbackType kind, TillerVMCallback callback)
{
   if ((int)kind < 0 || (int)kind > TLR_CALLBACK_DEVICE) {
      Warning("Tiller_VMRegisterCallback: Invalid callback type\n");
      return FALSE;
   }
   TillerVMCallbackList **tail = &callbacks[kind];
   for (; *tail != NULL; tail = &(*tail)->next) {
      if ((*tail)->callback == callback) {
         Warning("Tiller_VMRegisterCallback: Callback already registered\n");
         return FALSE;
      }
   }
   TillerVMCallbackList *c = (TillerVMCallbackList *)Util_SafeCalloc(1, sizeof *c);
   c->callback = callback;
   *tail = c;
   return TRUE;
}

Bool Tiller_VMUnregisterCallback(TillerVMCallbackType kind, TillerVMCallback callback)
{
   if ((int)kind < 0 || (int)kind > TLR_CALLBACK_DEVICE) {
      Warning("Tiller_VMUnregisterCallback: Invalid callback type\n");
      return FALSE;
   }
   for (TillerVMCallbackList **p = &callbacks[kind]; *p != NULL; p = &(*p)->next) {
      if ((*p)->callback == callback) {
         TillerVMCallbackList *c = *p;
         *p = c->next;
         free(c);
         return TRUE;
      }
   }
   Warning("Tiller_VMUnregisterCallback: Callback not found.\n");
   return FALSE;
}

void TillerVMDeviceCallback(TillerVM *vm, void *data)
{
   TillerConfigDevice *d = (TillerConfigDevice *)data;
   if (vm->activeDevice != NULL && d->name != NULL &&
       strcmp(vm->activeDevice->name, d->name) == 0) {
      vm->activeDevice = NULL;
      vm->activeDeviceCleared++;
   }
}

static void VMDisconnect(IPCThread *peer, void *data, Bool unexpected)
{
   TillerVM *vm = (TillerVM *)data;
   if (unexpected) {
      Warning("Lost connection to %s (%s) unexpectedly.\n", IPC_GetThreadName(peer),
              vm->config != NULL ? vm->config : "");
   }
   ASSERT(vm->thread == peer);
   vm->thread = NULL;
   TillerVMListRemove(vm);
}


Bool TillerIPCVUIRegister(TillerVM *vm)
{
   RYXfer_SendMsg(MSG_VUI_REGISTER, vm->thread, UPDATE_APPSTATE);
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   for (int var = APPVAR_EXEC; var <= APPVAR_COMMIT; var++) {
      int32_t value = APPSTATE_UNDEFINED;
      RYXfer_SendMsg(MSG_APPSTATE_QUERY_STATE, vm->thread, var, &value);
      if (TillerVMLost(vm)) {
         return FALSE;
      }
      /* The question bit is the handle's own: no question is held yet. */
      vm->appState[var] = var == APPVAR_EXEC ? value & ~TILLER_QUESTION_BIT : value;
   }
   vm->appStateInitialized = TRUE;
   vm->suspended = vm->appState[APPVAR_EXEC] == APPSTATE_EXEC_POWERED_OFF &&
                   vm->appState[APPVAR_VM] != APPSTATE_VM_NONE;
   const int kinds[] = { UPDATE_DEVICES, UPDATE_GUESTSTATE, UPDATE_TOOLS };
   for (int kind : kinds) {
      RYXfer_SendMsg(MSG_VUI_REGISTER, vm->thread, kind);
      if (TillerVMLost(vm)) {
         return FALSE;
      }
   }
   int32_t phase = GuestOsPhase_UNKNOWN;
   RYXfer_SendMsg(MSG_TOOLS_GET_GUEST_OS_PHASE, vm->thread, &phase);
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   vm->guestState = phase;
   RYXfer_SendMsg(MSG_VUI_REGISTER, vm->thread,
                  vm->nonInteractive ? UPDATE_DIALOGNOTIFY : UPDATE_DIALOG);
   return !TillerVMLost(vm);
}

static Bool InitThread(TillerVM *vm, IPCThread *peer)
{
   ASSERT(vm->thread == NULL);
   vm->appStateInitialized = FALSE;
   vm->thread = peer;
   TillerVMFreeQuestions(vm);
   TillerVMFreeDevices(vm);
   ASSERT(vm->questions == NULL && vm->configDevices == NULL && !vm->autoAnswer);
   IPC_SetDisconnectHandler(peer, VMDisconnect, vm);
   IPC_SetThreadTimeout(peer, vm->timeout);

   /* A probe that the peer speaks: both texts must come back. */
   char *product = NULL, *version = NULL;
   RYXfer_SendMsg(MSG_RYX_VERSION, vm->thread, &product, &version);
   Bool probed = product != NULL && version != NULL;
   free(product);
   free(version);
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   if (!probed) {
      Tiller_VMSetError(vm, TILLER_E_PROTOCOL, NULL);
      return FALSE;
   }

   Bool lost = FALSE;
   char detail[1024];
   if (TillerNegotiate(peer, &lost, detail, sizeof detail, "\n\n")) {
      TillerVMListAdd(vm);
      return TillerIPCVUIRegister(vm);
   }
   if (lost) {
      Tiller_VMSetError(vm, TILLER_E_DISCONNECT, NULL);
      return FALSE;
   }
   Tiller_VMSetError(vm, TILLER_E_BADVERSION, detail);
   TillerLeave(peer);
   vm->thread = NULL;
   return FALSE;
}

Bool TillerVMIPCInitThread(TillerVM *vm, IPCThread *peer)
{
   return InitThread(vm, peer);
}

Bool Tiller_VMIPCInitThread(TillerVM *vm, IPCThread *peer)
{
   TillerVMResetError(vm);
   return InitThread(vm, peer);
}

Bool TillerVMIPCInit(TillerVM *vm, TillerConnection *c)
{
   IPCConnection *connection = IPC_CreateConnection((IPCTRANSPORT)c->ipcType, c->fd, FALSE);
   IPCThreadParams params;
   IPC_InitParams(&params, vm->config, 1, 0x10000, TRUE);
   IPCThread *peer = IPC_DeclareThread(&params, connection);
   if (peer == NULL) {
      Tiller_VMSetError(vm, TILLER_E_INSUFFICIENT_RESOURCES,
                        "Maximum number of connections reached");
      /* The IPC connection closes the descriptor with it. */
      IPC_DestroyConnection(connection);
      c->fd = -1;
      TillerConnectionSetError(c, TILLER_E_INSUFFICIENT_RESOURCES, NULL);
      return FALSE;
   }
   int ret = IPC_Connect(peer);
   if (ret != 0) {
      if (ret == 3) {
         Tiller_VMSetError(vm, TILLER_E_INSUFFICIENT_RESOURCES,
                           "Maximum number of connections reached");
      } else {
         Tiller_VMSetError(vm, TILLER_E_UNSPECIFIED, NULL);
      }
      IPC_DestroyThread(peer);
      c->fd = -1;
      TillerConnectionSetError(c, vm->e.vm_errno, NULL);
      return FALSE;
   }
   /* The IPC connection owns the descriptor from here on. */
   c->fd = -1;
   return TillerVMIPCInitThread(vm, peer);
}

/* Application state change: variable, value. */
static void AppStateChange(int32_t var, int32_t value)
{
   TillerVM *vm = CallerVM();
   if (vm == NULL) {
      Warning("Tiller: AppState message from unknown virtual machine %s: %d %d\n",
              CallerName(), var, value);
      return;
   }
   if (var < 0 || var > APPVAR_COMMIT) {
      return;
   }
   /* The question bit is the handle's own: a new EXEC keeps it. */
   if (var == APPVAR_EXEC) {
      value = (value & ~TILLER_QUESTION_BIT) | (vm->appState[APPVAR_EXEC] & TILLER_QUESTION_BIT);
   }
   if (!vm->appStateInitialized ||
       vm->appState[APPVAR_CONFIGFILE] == APPSTATE_CONFIG_NO_FILE) {
      vm->appState[var] = value;
      return;
   }
   const char *oldState = TillerVMGetState(vm, FALSE);
   if (vm->thread != NULL) {
      vm->appState[var] = value;
      if ((vm->appState[APPVAR_EXEC] & ~TILLER_QUESTION_BIT) != APPSTATE_EXEC_POWERING_ON) {
         vm->suspended =
            (vm->appState[APPVAR_EXEC] & ~TILLER_QUESTION_BIT) == APPSTATE_EXEC_POWERED_OFF &&
            vm->appState[APPVAR_VM] != APPSTATE_VM_NONE;
      }
   }
   const char *newState = vm->thread != NULL ? TillerVMGetState(vm, FALSE) : NULL;
   if (oldState != NULL && newState != NULL && strcmp(oldState, newState) != 0) {
      TillerPowerTransition t = { "unknown", oldState, newState };
      if (TillerVMVersionMajor(vm) <= 8 &&
          (strcmp(newState, "off") == 0 || strcmp(newState, "suspended") == 0)) {
         TillerVMFreeDevices(vm);
      }
      ExecuteCallbacks(vm, TLR_CALLBACK_POWER, &t);
   }
}

static void GuestStateChange(int32_t phase)
{
   TillerVM *vm = CallerVM();
   if (vm == NULL) {
      Warning("Tiller: GuestState message from unknown virtual machine %s: %d\n",
              CallerName(), phase);
      return;
   }
   vm->guestState = phase;
}

static void SetToolsRunningState(int32_t state)
{
   TillerVM *vm = CallerVM();
   if (vm == NULL) {
      Warning("Tiller: toolsRunningState message from unknown virtual machine %s: state %d\n",
              CallerName(), state);
      return;
   }
   vm->toolsRunningState = state;
}

static void SetToolsStateChangesSupported(int32_t value)
{
   TillerVM *vm = CallerVM();
   if (vm == NULL) {
      Warning("Tiller: toolsStateChangesSupported message from unknown virtual machine %s: "
              "value %d\n",
              CallerName(), value);
      return;
   }
   vm->toolsStateChangesSupported = value != 0;
}

static void NoEffect(int32_t)
{
}

static char *DupText(const char *s)
{
   return Util_SafeStrdup(s != NULL ? s : "");
}

static TillerQuestion *CopyQuestion(const TillerQuestion *q)
{
   TillerQuestion *c = (TillerQuestion *)Util_SafeCalloc(1, sizeof *c);
   c->sequence = q->sequence;
   c->type = DupText(q->type);
   c->text = DupText(q->text);
   int n = 0;
   while (q->choices[n] != NULL) {
      n++;
   }
   c->choices = (char **)Util_SafeCalloc((size_t)n + 1, sizeof *c->choices);
   for (int i = 0; i < n; i++) {
      c->choices[i] = DupText(q->choices[i]);
   }
   return c;
}

static void DialogRemote(int32_t type, int32_t severity, const char *text,
                         const char *const *choices, int32_t count, int32_t sequence)
{
   TillerVM *vm = CallerVM();
   if (vm == NULL || TillerVMGone(vm)) {
      return;
   }
   const char *typeText;
   Bool automatic;
   switch (type) {
   case 0:
      switch (severity) {
      case 0:
      case 1:
         typeText = "info";
         automatic = TRUE;
         break;
      case 2:
         typeText = "warning";
         automatic = TRUE;
         break;
      case 4:
         typeText = "warning";
         automatic = FALSE;
         break;
      case 3:
      case 5:
      case 6:
         typeText = "error";
         automatic = FALSE;
         break;
      default:
         typeText = "info";
         automatic = severity > 6;
         break;
      }
      break;
   case 1:
      typeText = "info";
      automatic = TRUE;
      break;
   case 2:
      typeText = "question";
      automatic = TRUE;
      break;
   default:
      /* Outside the protocol: the VM's dialog is dropped rather than crash the caller. */
      Warning("Tiller: dialog of unknown type %d from %s\n", type, CallerName());
      return;
   }
   if (choices != NULL && count <= 0) {
      choices = NULL;
   }
   TillerQuestion *q = (TillerQuestion *)Util_SafeCalloc(1, sizeof *q);
   q->sequence = sequence;
   q->type = DupText(typeText);
   q->text = DupText(text);
   int n = choices != NULL ? count : (type == 1 && severity == HINT_OKCANCEL ? 2 : 1);
   q->choices = (char **)Util_SafeCalloc((size_t)n + 1, sizeof *q->choices);
   for (int i = 0; i < n; i++) {
      q->choices[i] = DupText(choices != NULL ? choices[i] : i == 0 ? "OK" : "Cancel");
   }

   Bool answered = FALSE;
   /* A non-interactive handle never answers: its messages are queued instead. */
   if (automatic && vm->autoAnswer && n == 1 && !vm->nonInteractive) {
      RYXfer_SendMsg(MSG_VUI_DIALOG_REPLY, vm->thread, sequence, 0, 0);
      answered = TRUE;
      if (TillerVMGone(vm)) {
         TillerVMFreeQuestion(q);
         return;
      }
   } else {
      TillerQuestionList *e = (TillerQuestionList *)Util_SafeCalloc(1, sizeof *e);
      e->q = q;
      e->next = vm->questions;
      vm->questions = e;
      vm->appState[APPVAR_EXEC] |= TILLER_QUESTION_BIT;
   }
   TillerQuestion *copy = CopyQuestion(q);
   ExecuteCallbacks(vm, TLR_CALLBACK_DIALOG, copy);
   TillerVMFreeQuestion(copy);
   if (answered) {
      TillerVMFreeQuestion(q);
   }
}

static void DialogRevoke(int32_t sequence, int32_t thread, int32_t choice)
{
   TillerVM *vm = CallerVM();
   if (vm == NULL || TillerVMGone(vm)) {
      return;
   }
   TillerQuestionList *entry = TillerVMFindQuestion(vm, sequence);
   if (entry == NULL) {
      return;
   }
   Unlink(vm, entry);
   if (vm->questions == NULL) {
      vm->appState[APPVAR_EXEC] &= ~TILLER_QUESTION_BIT;
   }
   Bool ownedByAnswerer = entry->locallyAnswered;
   if (entry->locallyAnswered) {
      int32_t me = 0;
      RYXfer_SendMsg(MSG_IPC_CALLER_ID, vm->thread, &me);
      if (TillerVMGone(vm)) {
         /* The answering call ends on the lost peer and frees the entry. */
         entry->waitingForRevoke = FALSE;
         return;
      }
      if (thread != me) {
         entry->locallyAnswered = FALSE;
      }
      entry->waitingForRevoke = FALSE;
   } else {
      ASSERT(!entry->waitingForRevoke);
   }
   char *username = NULL;
   RYXfer_SendMsg(MSG_IPC_GET_THREAD_ID_USERNAME, vm->thread, thread, &username);
   if (TillerVMGone(vm)) {
      free(username);
      if (!ownedByAnswerer) {
         TillerVMFreeQuestion(entry->q);
         free(entry);
      }
      return;
   }
   TillerAnswer a = { entry->q, username != NULL ? username : (char *)"LOCAL-GUI", choice };
   ExecuteCallbacks(vm, TLR_CALLBACK_ANSWER, &a);
   free(username);
   if (!ownedByAnswerer) {
      TillerVMFreeQuestion(entry->q);
      free(entry);
   }
}

static void WarnCollision(void)
{
   Warning("Configuration changes rejected by the ryx %s\n", CallerName());
}

static TillerConfigDeviceList *FindDeviceEntry(TillerVM *vm, const char *name)
{
   for (TillerConfigDeviceList *e = vm->configDevices; e != NULL; e = e->next) {
      if (strcmp(e->device->name, name) == 0) {
         return e;
      }
   }
   return NULL;
}

static void RegisterConfigurableDevice(const char *name)
{
   TillerVM *vm = CallerVM();
   if (vm == NULL) {
      Warning("Tiller: Configurable device registration from unknown virtual machine %s: %s\n",
              CallerName(), name != NULL ? name : "");
      return;
   }
   if (name == NULL) {
      return;
   }
   if (FindDeviceEntry(vm, name) != NULL) {
      Warning("Tiller: Duplicate configurable device registration from %s: %s\n",
              CallerName(), name);
      return;
   }
   TillerConfigDevice *d = (TillerConfigDevice *)Util_SafeCalloc(1, sizeof *d);
   d->name = Util_SafeStrdup(name);
   TillerConfigDeviceList *e = (TillerConfigDeviceList *)Util_SafeCalloc(1, sizeof *e);
   e->device = d;
   e->next = vm->configDevices;
   vm->configDevices = e;
   vm->deviceRegistrations++;
}

static void ResetConfigurableDevices(void)
{
   TillerVM *vm = CallerVM();
   if (vm != NULL) {
      TillerVMFreeDevices(vm);
   }
}

static void DeviceConnect(const char *name, const char *connection)
{
   TillerVM *vm = CallerVM();
   if (vm == NULL) {
      Warning("Tiller: Configurable device connect from unknown virtual machine %s: %s (%s)\n",
              CallerName(), name != NULL ? name : "",
              connection != NULL ? connection : "disconnect");
      return;
   }
   if (name == NULL) {
      /* A name is required: a nameless connect is dropped. */
      Warning("Tiller: Config device connect from %s without a device name\n", CallerName());
      return;
   }
   TillerConfigDeviceList *e = FindDeviceEntry(vm, name);
   if (e == NULL) {
      Warning("Tiller: Config device connect from %s for unregistered device %s (%s)\n",
              CallerName(), name, connection != NULL ? connection : "disconnect");
      return;
   }
   char *previous = e->device->connection;
   e->device->connection = connection != NULL ? Util_SafeStrdup(connection) : NULL;
   e->device->connected = connection != NULL;
   TillerConfigDevice d = { Util_SafeStrdup(name),
                            connection != NULL ? Util_SafeStrdup(connection) : NULL,
                            connection != NULL };
   ExecuteCallbacks(vm, TLR_CALLBACK_DEVICE, &d);
   free(d.name);
   free(d.connection);
   free(previous);
}

static int32_t SetResumedSession(int32_t answer)
{
   TillerVM *vm = CallerVM();
   if (vm != NULL) {
      vm->suspendInfo.waiting = FALSE;
      vm->suspendInfo.resumed_session = answer;
   }
   return answer;
}

void Gui_EventPost(int32_t id, int32_t severity, const char *module, const char *user,
                   const char *msgId, const char *format, ...)
{
   Warning("Event(%d): Severity %d, Module %s, User %s, id %s\n", id, severity,
           module != NULL ? module : "", user != NULL ? user : "", msgId != NULL ? msgId : "");
   char english[1024] = "";
   if (format != NULL) {
      va_list args;
      va_start(args, format);
      vsnprintf(english, sizeof english, format, args);
      va_end(args);
   }
   Warning("Event (English): %s\n", english);
}

void Gui_EventAppend(int32_t id, int32_t type, const char *msgId, const char *english)
{
   Warning("EventAppend(%d): type %d, id %s, English: %s", id, type, msgId != NULL ? msgId : "",
           english != NULL ? english : "");
}

void TillerVMIDLInitRegister(void)
{
   RYXfer_RegisterHandler(270, 2, RYXFER_HANDLER(AppStateChange));
   RYXfer_RegisterHandler(271, 2, RYXFER_HANDLER(GuestStateChange));
   RYXfer_RegisterHandler(272, 2, RYXFER_HANDLER(DialogRemote));
   RYXfer_RegisterHandler(273, 2, RYXFER_HANDLER(DialogRevoke));
   RYXfer_RegisterHandler(274, 2, RYXFER_HANDLER(WarnCollision));
   RYXfer_RegisterHandler(275, 2, RYXFER_HANDLER(RegisterConfigurableDevice));
   RYXfer_RegisterHandler(276, 2, RYXFER_HANDLER(ResetConfigurableDevices));
   RYXfer_RegisterHandler(277, 2, RYXFER_HANDLER(DeviceConnect));
   RYXfer_RegisterReturnHandler(278, 2, RYXFER_RETURN_HANDLER(SetResumedSession));
   RYXfer_RegisterHandler(279, 2, RYXFER_HANDLER(SetToolsRunningState));
   RYXfer_RegisterHandler(280, 2, RYXFER_HANDLER(SetToolsStateChangesSupported));
   RYXfer_RegisterHandler(281, 2, RYXFER_HANDLER(NoEffect));
   RYXfer_RegisterHandler(282, 2, RYXFER_HANDLER(NoEffect));
}

Bool Tiller_VMAnswerQuestion(TillerVM *vm, int sequence, int choice)
{
   TillerVMResetError(vm);
   if (choice < 0) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, "Invalid choice number.");
      return FALSE;
   }
   if (vm->thread == NULL) {
      Tiller_VMSetError(vm, TILLER_E_NOTCONNECTED, NULL);
      return FALSE;
   }
   if (!TillerVMCheckAccess(vm, 1, "answer a question")) {
      return FALSE;
   }
   ASSERT(!vm->nonInteractive);
   TillerVMProcessOne();
   if (TillerVMLost(vm)) {
      return FALSE;
   }
   if (vm->questions == NULL) {
      const char *state = TillerVMGetState(vm, TRUE);
      if (state == NULL) {
         return FALSE;
      }
      /* A question is on its way: its arrival sets the question bit. */
      if (strcmp(state, "stuck") == 0 &&
          !TillerIPCWaitForMessage(vm, &vm->appState[APPVAR_EXEC], vm->timeout)) {
         return FALSE;
      }
   }
   TillerQuestionList *entry = TillerVMFindQuestion(vm, sequence);
   if (entry == NULL) {
      Tiller_VMSetError(vm, TILLER_E_BADSTATE, answeredElsewhere);
      return FALSE;
   }
   int n = 0;
   while (entry->q->choices[n] != NULL) {
      n++;
   }
   if (choice >= n) {
      Tiller_VMSetError(vm, TILLER_E_INVALIDARGS, "Invalid choice number.");
      return FALSE;
   }
   entry->locallyAnswered = TRUE;
   entry->waitingForRevoke = TRUE;
   vm->appState[APPVAR_EXEC] &= ~TILLER_QUESTION_BIT;
   vm->autoAnswer = TRUE;
   Bool ok = FALSE;
   RYXfer_SendMsg(MSG_VUI_DIALOG_REPLY, vm->thread, sequence, choice, 0);
   if (!TillerVMLost(vm)) {
      /* The revoke handler clears the flag (a lost peer ends the wait too). */
      if (!TillerIPCWaitForMessage(vm, &entry->waitingForRevoke, vm->timeout)) {
         /* The wait's error stands. */
      } else if (TillerVMLost(vm)) {
      } else if (entry->locallyAnswered) {
         if (vm->questions != NULL) {
            vm->appState[APPVAR_EXEC] |= TILLER_QUESTION_BIT;
         } else if (!TillerIPCWaitForMessage(vm, &vm->appState[APPVAR_EXEC], 500000) &&
                    vm->e.vm_errno == TILLER_E_DISCONNECT) {
            goto done;
         }
         if ((vm->appState[APPVAR_EXEC] & TILLER_QUESTION_BIT) == 0) {
            Tiller_VMSetError(vm, TILLER_E_SUCCESS, NULL);
            ok = TRUE;
         } else {
            Tiller_VMSetError(vm, TILLER_E_NEEDINPUT, NULL);
         }
      } else {
         Tiller_VMSetError(vm, TILLER_E_BADSTATE, answeredElsewhere);
      }
   }
done:
   vm->autoAnswer = FALSE;
   Unlink(vm, entry);
   TillerVMFreeQuestion(entry->q);
   free(entry);
   return ok;
}

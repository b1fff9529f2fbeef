/*
 * Tiller VM handles: a connection to one VM process (through the
 * authentication daemon, then as an IPC peer that notifies the handle of
 * its state), its power operations, questions, properties, devices, tools
 * and redo logs.  Included by tiller.h.
 */
#ifndef QARSEN_TILLER_TILLERVM_H
#define QARSEN_TILLER_TILLERVM_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef struct TillerVM TillerVM;

/* The server handle's connect parameters (the handle's own), or NULL. */
TillerConnectParams *TillerServerGetConnectParams(TillerServer *s);

/* Application state variables and values as the VM process reports them. */
typedef enum AppVar {
   APPVAR_EXEC = 0,
   APPVAR_VM = 1,
   APPVAR_CONFIGFILE = 2,
   APPVAR_COMMIT = 3,
} AppVar;

#define APPSTATE_UNDEFINED 0
#define APPSTATE_EXEC_POWERED_OFF 1870
#define APPSTATE_EXEC_POWERING_ON 1871
#define APPSTATE_EXEC_RUNNING 1872
#define APPSTATE_VM_NONE 1873
#define APPSTATE_VM_CHECKPOINTED 1874
#define APPSTATE_VM_DISK_SUSPENDED 1875
#define APPSTATE_VM_MEM_SUSPENDED 1876
#define APPSTATE_CONFIG_NO_FILE 1877
#define APPSTATE_CONFIG_SAVED 1878
#define APPSTATE_CONFIG_NEEDSSAVE 1879
#define APPSTATE_COMMIT_ON 1880
#define APPSTATE_COMMIT_OFF 1881
/* Set in the EXEC entry while a question waits for an answer. */
#define TILLER_QUESTION_BIT 0x1000000

#define GuestOsPhase_UNKNOWN 0
#define GuestOsPhase_RUNNING 1
#define GuestOsPhase_HALTINGREBOOTING 2
#define GuestOsPhase_STATECHANGING 3

#define TOOLSRUNNING_NOTRUNNING 0
#define TOOLSRUNNING_RUNNING 1
#define TOOLSRUNNING_SCRIPTEXECUTING 2

/* Power-operation modes. */
#define TILLER_POWEROP_MODE_HARD 1
#define TILLER_POWEROP_MODE_SOFT 2
#define TILLER_POWEROP_MODE_TRYSOFT 3

typedef struct TillerQuestion {
   int sequence;
   char *type;       /* "info", "warning", "error" or "question" */
   char *text;
   char **choices;   /* NULL-terminated, at least one */
} TillerQuestion;

typedef struct TillerAnswer {
   TillerQuestion *q;
   char *username;
   int choice;
} TillerAnswer;

typedef struct TillerPowerTransition {
   const char *username;
   const char *oldState;
   const char *newState;
} TillerPowerTransition;

typedef struct TillerConfigDevice {
   char *name;
   char *connection;   /* what it is connected to, NULL when disconnected */
   Bool connected;
} TillerConfigDevice;

typedef struct TillerExternalQuestion {
   int id;
   char *text;
   char **choices;   /* NULL-terminated */
} TillerExternalQuestion;

typedef enum TillerVMCallbackType {
   TLR_CALLBACK_POWER = 0,
   TLR_CALLBACK_DIALOG = 1,
   TLR_CALLBACK_ANSWER = 2,
   TLR_CALLBACK_DEVICE = 3,
} TillerVMCallbackType;

/* data: a TillerPowerTransition, TillerQuestion, TillerAnswer or TillerConfigDevice. */
typedef void (*TillerVMCallback)(TillerVM *vm, void *data);

/* Handles, state and power. */
Bool Tiller_VMInit(void);
TillerVM *Tiller_VMNewEx(void);
TillerVM *Tiller_VMNew(TillerServer *s, const char *config);
void Tiller_VMSetInteractive(TillerVM *vm, Bool interactive);
Bool Tiller_VMConnect(TillerVM *vm, Bool mks);
Bool Tiller_VMConnectNoStart(TillerVM *vm, Bool connectAsServerd);
Bool Tiller_VMConnectEx(TillerVM *vm, const TillerConnectParams *cp, const char *config,
                        Bool mks);
Bool Tiller_VMIsConnected(TillerVM *vm);
void Tiller_VMDisconnect(TillerVM *vm);
void Tiller_VMDestroy(TillerVM *vm);
char *Tiller_VMGetConfigFileName(TillerVM *vm);
int Tiller_VMGetTimeout(TillerVM *vm);
int Tiller_VMSetTimeout(TillerVM *vm, int ms);
Bool Tiller_VMAccessTimeout(TillerVM *vm, int id, const int *in, int *out);
int Tiller_VMGetLastError(TillerVM *vm, char **text);
void Tiller_VMSetError(TillerVM *vm, int code, const char *detail);
Bool Tiller_VMGetProductInfo(TillerVM *vm, int type, int *value);
/* The four texts are new system allocations the caller frees. */
Bool TillerVMVersion(TillerVM *vm, char **product, char **version, char **build, int *platform);
const char *TillerVMGetState(TillerVM *vm, Bool checkStuck);
Bool Tiller_VMStart(TillerVM *vm, int mode);
Bool Tiller_VMRequestStop(TillerVM *vm, Bool force);
Bool Tiller_VMStop(TillerVM *vm, Bool force);
Bool Tiller_VMRequestReset(TillerVM *vm, Bool force);
Bool Tiller_VMReset(TillerVM *vm, Bool force);
Bool Tiller_VMSuspendToDisk(TillerVM *vm, int mode);
Bool Tiller_VMStopOrReset(TillerVM *vm, Bool stop, int mode);
Bool Tiller_VMExit(TillerVM *vm);
/* Waits (microseconds) for a watched word to change; error 0, -7 or -13. */
Bool TillerIPCWaitForMessageEx(TillerVM *vm, int32_t *word1, int32_t *word2, int64_t timeout);
Bool TillerIPCWaitForMessage(TillerVM *vm, int32_t *word, int64_t timeout);
/* The VM process's IPC peer, NULL when not connected. */
struct IPCThread *TillerVMGetThread(TillerVM *vm);
/* The VM's full config path as it reports it (the handle's own). */
const char *TillerVMGetCanonicalConfig(TillerVM *vm);
/* The handle's connect parameters (the handle's own). */
TillerConnectParams *TillerVMGetConnectParams(TillerVM *vm);

/* Notifications, callbacks and questions. */
Bool TillerVMIPCInit(TillerVM *vm, TillerConnection *connection);
Bool Tiller_VMIPCInitThread(TillerVM *vm, struct IPCThread *peer);
Bool TillerVMIPCInitThread(TillerVM *vm, struct IPCThread *peer);
Bool TillerIPCVUIRegister(TillerVM *vm);
Bool Tiller_VMRegisterCallback(TillerVMCallbackType kind, TillerVMCallback callback);
Bool Tiller_VMUnregisterCallback(TillerVMCallbackType kind, TillerVMCallback callback);
Bool Tiller_VMAnswerQuestion(TillerVM *vm, int sequence, int choice);
void Gui_EventPost(int32_t id, int32_t severity, const char *module, const char *user,
                   const char *msgId, const char *format, ...);
void Gui_EventAppend(int32_t id, int32_t type, const char *msgId, const char *english);
/* Registers the VM notification handlers (the frame's incoming table). */
void TillerVMIDLInitRegister(void);

/* Devices, tools, redo logs and session queries. */
Bool Tiller_VMDeviceConnect(TillerVM *vm, const char *device);
Bool Tiller_VMDeviceDisconnect(TillerVM *vm, const char *device);
Bool TillerVMDeviceConnect(TillerVM *vm, const char *device, Bool connect);
Bool Tiller_VMDeviceIsConnected(TillerVM *vm, const char *device, Bool *connected);
Bool TillerLookupConfigDeviceState(TillerVM *vm, const char *device, char **connection);
Bool Tiller_VMToolsInstallBegin(TillerVM *vm);
Bool Tiller_VMToolsInstallEnd(TillerVM *vm);
Bool Tiller_VMCommit(TillerVM *vm, const char *disk, int level, Bool freeze, Bool wait);
Bool Tiller_VMAddRedo(TillerVM *vm, const char *disk);
char **Tiller_VMWho(TillerVM *vm);
Bool Tiller_VMGetResumedSession(TillerVM *vm, Bool *resumed);
Bool Tiller_VMToolsLastActive(TillerVM *vm, int *value);

/* Properties and configuration. */
typedef struct TillerVMInfoPair {
   char *name;
   char *value;
} TillerVMInfoPair;

char *Tiller_VMGetAsString(TillerVM *vm, const char *key);
Bool Tiller_VMSetAsString(TillerVM *vm, const char *key, const char *value);
char *Tiller_VMGetConfig(TillerVM *vm, const char *name);
Bool Tiller_VMSetConfig(TillerVM *vm, const char *name, const char *value);
char *Tiller_VMGetGuestInfo(TillerVM *vm, const char *name);
Bool Tiller_VMSetGuestInfo(TillerVM *vm, const char *name, const char *value);
char *Tiller_VMGetResource(TillerVM *vm, const char *name);
Bool Tiller_VMSetResource(TillerVM *vm, const char *name, const char *value);
Bool TillerVMAccessVariable(TillerVM *vm, const char *name, const char *value,
                            const char *prefix, char **out);
Bool Tiller_VMSetConfigChanges(TillerVM *vm, char **assignments);
Bool Tiller_VMReloadConfig(TillerVM *vm);
Bool Tiller_VMSaveConfig(TillerVM *vm);
TillerVMInfoPair *Tiller_VMInfo(TillerVM *vm);
Bool Tiller_VMGetHeartbeat(TillerVM *vm, int *value);
Bool Tiller_VMGetUptime(TillerVM *vm, int *value);
Bool Tiller_VMGetId(TillerVM *vm, int *value);
Bool Tiller_VMGetPid(TillerVM *vm, int *value);
Bool Tiller_VMGetCapabilities(TillerVM *vm, int *value);
Bool Tiller_VMGetRemoteConnections(TillerVM *vm, int *value);
Bool Tiller_VMGetExecutionState(TillerVM *vm, int *state);
TillerExternalQuestion *Tiller_VMGetExternalQuestion(TillerVM *vm);
void Tiller_VMDestroyExternalQuestion(TillerExternalQuestion *q);

#endif

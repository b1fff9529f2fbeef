/*
 * The VM handle's record, shared by the files of the VM side.  The
 * notification handlers keep appState, guestState, the tools fields,
 * questions and configDevices current while the waits pump IPC.
 */
#ifndef QARSEN_TILLER_TILLERVMINT_H
#define QARSEN_TILLER_TILLERVMINT_H

#include "ipc/ipc.h"
#include "tiller/tiller.h"

typedef struct TillerQuestionList {
   TillerQuestion *q;
   Bool locallyAnswered;
   int32_t waitingForRevoke;   /* a Boolean the answering wait watches */
   struct TillerQuestionList *next;
} TillerQuestionList;

typedef struct TillerConfigDeviceList {
   TillerConfigDevice *device;
   struct TillerConfigDeviceList *next;
} TillerConfigDeviceList;

struct TillerVM {
   TillerConnectParams *cp;
   char *config;
   char *canonicalConfig;
   int64_t timeout;            /* microseconds */
   IPCThread *thread;          /* NULL when not connected */
   TillerError e;
   void *currentState;         /* the private Tarn state of the Tarn operations */
   int32_t appState[4];        /* indexed by AppVar */
   Bool suspended;
   Bool appStateInitialized;
   int32_t guestState;
   int32_t toolsRunningState;
   Bool toolsStateChangesSupported;
   TillerQuestionList *questions;   /* newest first */
   Bool autoAnswer;
   Bool nonInteractive;
   TillerConfigDeviceList *configDevices;   /* newest first */
   TillerConfigDevice *activeDevice;
   int32_t deviceRegistrations;   /* counts registrations: the wait for the list watches it */
   int32_t activeDeviceCleared;   /* counts confirmations: the device wait watches it */
   struct {
      int32_t waiting;
      int32_t resumed_session;
   } suspendInfo;
   int serverPlatform;
   Bool mksConnectAtPowerOn;
   TillerVM *next;             /* in connectedVMs */
};

#define TILLER_DEFAULT_VM_TIMEOUT_US 120000000LL

/* Rows of the RYXfer message table that the VM side sends. */
enum {
   MSG_IPC_FAREWELL = 3,
   MSG_RYX_VERSION = 4,
   MSG_RYX_VERSION_EXTENDED = 5,
   MSG_RYX_REQUEST_COMMIT = 126,
   MSG_RYX_ADD_REDO = 127,
   MSG_IPC_CALLER_ID = 201,
   MSG_IPC_GET_THREAD_ID_USERNAME = 203,
   MSG_ACL_GET_CAPABILITIES = 380,
   MSG_ACL_ACCESS_CHECK_CALLER = 382,
   MSG_APM_GUI_REQUEST_SUSPEND = 390,
   MSG_APPSTATE_QUERY_STATE = 401,
   MSG_CONFIG_GET_AS_STRING = 432,
   MSG_CONFIG_FILE_WAS_MODIFIED = 446,
   MSG_CONFIGDB_ENUMERATE_DEVICES = 449,
   MSG_CONFIGDB_FILE_GET_FULL_PATH = 450,
   MSG_CONFIGDB_SET_FROM_STRING = 451,
   MSG_VUI_REQUEST_DEVICE_CONNECT = 460,
   MSG_DEVICE_CONNECT = 462,
   MSG_MAIN_OPEN_CONFIG = 492,
   MSG_MAIN_SAVE_CONFIG = 493,
   MSG_TOOL_INSTALL_BEGIN = 510,
   MSG_TOOL_INSTALL_END = 511,
   MSG_TOOLS_LAST_ACTIVE = 520,
   MSG_TOOLS_GUEST_OS_HALT_REBOOT = 522,
   MSG_TOOLS_GET_GUEST_OS_PHASE = 523,
   MSG_TOOLS_GET_STATE = 524,
   MSG_RYX_REQUEST_POWER_ON = 533,
   MSG_RYX_REQUEST_POWER_OFF = 534,
   MSG_RYX_REQUEST_RESET = 535,
   MSG_RYX_REQUEST_EXIT = 536,
   MSG_RYX_GET_VMID = 537,
   MSG_RYX_GET_RYXPID = 538,
   MSG_RYX_SET_CONFIG_CHANGES = 544,
   MSG_RYX_GET_CONFIG_GENERATION = 545,
   MSG_RYX_REQUEST_SOFT_POWER_ON = 546,
   MSG_RYX_REQUEST_SOFT_HALT = 547,
   MSG_RYX_REQUEST_SOFT_REBOOT = 548,
   MSG_RYX_REQUEST_SOFT_RESUME = 549,
   MSG_RYX_REQUEST_SOFT_SUSPEND = 550,
   MSG_VUI_DIALOG_REPLY = 570,
   MSG_VUI_REGISTER = 571,
   MSG_VUI_IS_BLOCKED = 573,
   MSG_VUI_NUMBER_OF_CLIENTS = 574,
   MSG_VUI_WHO = 575,
   MSG_VUI_GET_USERNAME = 578,
   MSG_VUI_GET_RESUMED_SESSION = 599,
   MSG_MSTAT_QUERY = 610,
};

/*
 * The steps of a connect once the authentication daemon handed over the VM's
 * connection: the VM's peer, the interface, the mirror's registrations, the
 * product and the configuration's full path.  FALSE with the error set and
 * the peer left.
 */
Bool TillerVMConnectOn(TillerVM *vm, TillerConnection *c);
/* Whether the peer's negotiated message table has the message (older ones lack some). */
Bool TillerVMKnows(TillerVM *vm, int msgType);
/* -13 recorded when the handle's peer is gone. */
Bool TillerVMLost(TillerVM *vm);
/* -5 recorded when the handle has no peer. */
Bool TillerVMNotConnected(TillerVM *vm);

/* TRUE when the handle has no usable peer. */
Bool TillerVMGone(TillerVM *vm);
void TillerVMResetError(TillerVM *vm);
/* The peer's negotiated interface major version. */
int TillerVMVersionMajor(TillerVM *vm);
/* Handles at most one pending incoming message without waiting. */
void TillerVMProcessOne(void);
/*
 * "ACL_AccessCheckCaller" with the access kind; -13 or -4 with "You need
 * <write|execute> permission in order to <what>" recorded on refusal.
 */
Bool TillerVMCheckAccess(TillerVM *vm, int kind, const char *what);
/* "The requested operation (\"W\") could not be completed because ..." with state. */
void TillerVMSetStateConflict(TillerVM *vm, const char *op, const char *state);
/* Question list and device list upkeep (tillerVMNotify.cc). */
void TillerVMFreeQuestion(TillerQuestion *q);
void TillerVMFreeQuestions(TillerVM *vm);
void TillerVMFreeDevices(TillerVM *vm);
/* The library's own device callback (registered by Tiller_VMInit). */
void TillerVMDeviceCallback(TillerVM *vm, void *data);
/* The process-wide list of connected handles. */
void TillerVMListRemove(TillerVM *vm);
void TillerVMListAdd(TillerVM *vm);
TillerQuestionList *TillerVMFindQuestion(TillerVM *vm, int sequence);

#endif

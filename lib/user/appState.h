/*
 * The web module's application-state registry: callbacks per state
 * variable, told the known state at once and every change after.  Web
 * flavour only.
 */
#ifndef QARSEN_USER_APPSTATE_H
#define QARSEN_USER_APPSTATE_H

#include <stdint.h>

#include "misc/basicTypes.h"

typedef enum AppVar {
   APPVAR_EXEC = 0,
   APPVAR_VM = 1,
   APPVAR_CONFIGFILE = 2,
   APPVAR_COMMIT = 3,
   APPVAR_NUM_VARS = 4,
} AppVar;

typedef enum AppState {
   APPSTATE_UNDEFINED = 0,
   APPSTATE_EXEC_POWERED_OFF = 1870,
   APPSTATE_EXEC_POWERING_ON = 1871,
   APPSTATE_EXEC_RUNNING = 1872,
   APPSTATE_VM_NONE = 1873,
   APPSTATE_VM_CHECKPOINTED = 1874,
   APPSTATE_VM_DISK_SUSPENDED = 1875,
   APPSTATE_VM_MEM_SUSPENDED = 1876,
   APPSTATE_CONFIG_NO_FILE = 1877,
   APPSTATE_CONFIG_SAVED = 1878,
   APPSTATE_CONFIG_NEEDSSAVE = 1879,
   APPSTATE_COMMIT_ON = 1880,
   APPSTATE_COMMIT_OFF = 1881,
} AppState;

typedef Bool (*AppStateFunc)(AppVar statevar, AppState oldState, AppState newState,
                             void *privateData);

typedef struct MainCallbackEntry {
   AppStateFunc f;
   void *privateData;
   struct MainCallbackEntry *next;
} MainCallbackEntry;

typedef struct AppStateRecord {
   int32_t stateUI;            /* last known AppState, 0 while unknown */
   MainCallbackEntry *first;   /* newest first */
} AppStateRecord;

extern AppStateRecord theAppStatesCB[APPVAR_NUM_VARS];

/*
 * Adds f for statevar and calls it at once with the known state; an
 * unknown state is first asked of the peer ("AppState_QueryState").
 * Returns what f returns.
 */
Bool AppState_Callback(AppVar statevar, AppState oldState, AppStateFunc f, void *privateData);
/* Stores value and tells every callback of statevar, newest first. */
void AppState_ChangeStateCallback(AppVar statevar, AppState value);
void AppState_Destroy(void);

#endif

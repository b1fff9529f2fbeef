/*
 * The web module's application-state registry.
 */
#include "user/appState.h"

#ifdef QARSEN_WEB

#include <stdlib.h>

#include "ipc/ipc.h"
#include "ipc/ryxfer.h"
#include "misc/panic.h"

#define APPSTATE_QUERY_MSG 401

AppStateRecord theAppStatesCB[APPVAR_NUM_VARS];

/* Change notifications now running (they may nest). */
static int changingState;

static AppStateRecord *
Record(AppVar statevar)
{
   ASSERT(statevar >= 0 && statevar < APPVAR_NUM_VARS);
   return &theAppStatesCB[statevar];
}

Bool
AppState_Callback(AppVar statevar, AppState oldState, AppStateFunc f, void *privateData)
{
   AppStateRecord *r = Record(statevar);
   ASSERT(f != NULL);
   MainCallbackEntry *e = (MainCallbackEntry *)calloc(1, sizeof *e);
   ASSERT_MEM_ALLOC(e);
   e->f = f;
   e->privateData = privateData;
   e->next = r->first;
   r->first = e;
   /*
    * Only a message layer with a default peer can ask: without one, or with
    * one whose every message names its peer (the web module's), the state
    * stays unknown rather than failing the process.
    */
   IPCState *ipc = IPC_GetState();
   if (r->stateUI == APPSTATE_UNDEFINED && IPC_Initialized() && ipc != NULL &&
       !ipc->onlyExplicitThread) {
      int32_t state = APPSTATE_UNDEFINED;
      RYXfer_SendMsg(APPSTATE_QUERY_MSG, NULL, (int32_t)statevar, &state);
      r->stateUI = state;
   }
   return f(statevar, oldState, (AppState)r->stateUI, privateData);
}

void
AppState_ChangeStateCallback(AppVar statevar, AppState value)
{
   AppStateRecord *r = Record(statevar);
   AppState old = (AppState)r->stateUI;
   r->stateUI = value;
   changingState++;
   for (MainCallbackEntry *e = r->first; e != NULL; e = e->next) {
      e->f(statevar, old, value, e->privateData);
   }
   changingState--;
}

void
AppState_Destroy(void)
{
   for (AppStateRecord &r : theAppStatesCB) {
      while (r.first != NULL) {
         MainCallbackEntry *e = r.first;
         r.first = e->next;
         free(e);
      }
      r.stateUI = APPSTATE_UNDEFINED;
   }
}

#endif

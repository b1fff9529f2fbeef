/*
 * The per-process common state: the slots in which the library modules keep
 * their per-process records.  One is current per process.
 */
#ifndef QARSEN_MISC_COMMONSTATE_H
#define QARSEN_MISC_COMMONSTATE_H

#include "misc/basicTypes.h"

typedef struct CommonState {
   void *poll;     /* 0: poll layer */
   void *ipc;      /* 1: IPC */
   void *ryxfer;   /* 2: RYXfer */
   void *msg;      /* 3: messages */
   void *slot4;    /* 4, 5: unused by these programs */
   void *slot5;
   void *pref;     /* 6: preferences */
   void *slot7;    /* 7-9: unused by these programs */
   void *slot8;
   void *slot9;
} CommonState;

/* The current common state, NULL before CommonState_Init. */
extern CommonState *commonState;

static inline CommonState *CommonState_Get(void) { return commonState; }

/* Allocates a new, empty common state (failure panics) and makes it current. */
void CommonState_Init(void);
/* Frees the current one and clears the pointer. */
void CommonState_Exit(void);
/* Makes sharedCS current, or a new one when it is NULL. */
void CommonState_InitThread(CommonState *sharedCS);

#endif

/*
 * Instances of the Tarn poll interface (ITarnPoll, tarn/tarn.h):
 *
 *  - the console's, one static object on the GLib main context (the loop
 *    GTK runs), watching descriptors only; call it from the main-loop
 *    thread;
 *  - a plain poll(2) instance for tests and programs without GTK, driven by
 *    TarnPollPlain_RunOnce, with periodic timers.
 */
#ifndef QARSEN_TARNPOLL_TARNPOLL_H
#define QARSEN_TARNPOLL_TARNPOLL_H

#include "tarn/tarn.h"

/* GDK input conditions, as the registration flags use them. */
#define TARN_GDK_INPUT_READ      1
#define TARN_GDK_INPUT_WRITE     2
#define TARN_GDK_INPUT_EXCEPTION 4

/* (Re)initialises the static instance and returns it. */
ITarnPoll *TarnPoll_GetGtkPoll(void);

void TarnPollOnGtk_AddRef(ITarnPoll *poll);
void TarnPollOnGtk_Release(ITarnPoll *poll);
TarnRet TarnPollOnGtk_Register(ITarnPoll *poll, int flags, TarnPollCbFn callback, void *cbData, int fd);
void TarnPollOnGtk_Unregister(ITarnPoll *poll, int flags, TarnPollCbFn callback, void *cbData);
/* The input handler; data is the registration. */
void TarnPollOnGtkInputCb(void *data, int fd, int condition);
/* Number of live registrations (diagnostics and tests). */
int TarnPollOnGtk_GetNumRegistrations(void);
/*
 * Holds (TRUE) or resumes (FALSE) every registration, nesting: while held,
 * the main loop runs no callback of the instance, also of registrations
 * made meanwhile; each runs again once its condition holds after the last
 * resume.  For a wait that turns the loop where Tarn must not be entered.
 */
void TarnPollOnGtk_Hold(Bool hold);
Bool TarnPollOnGtk_IsHeld(void);

/* A new plain instance with one reference; freed by its last Release. */
ITarnPoll *TarnPollPlain_Create(void);
/*
 * Waits at most timeoutMs (-1: no limit; 0: no wait) for a registered
 * descriptor or timer, then runs every ready callback once.  Returns the
 * number of callbacks run, or -1 when poll(2) failed.
 */
int TarnPollPlain_RunOnce(ITarnPoll *poll, int timeoutMs);
/* Live descriptor and timer registrations. */
int TarnPollPlain_GetNumRegistrations(ITarnPoll *poll);
#endif

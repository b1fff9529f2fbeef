/*
 * The console's signal layer: it owns every signal disposition of the
 * process.  Sig_Init puts one handler on every catchable signal that
 * matters; the application then gives single signals a callback, serial
 * (counted in the handler, run from the main loop one delivery at a time,
 * each ended by Sig_Continue) or immediate (run inside the handler).  Any
 * other delivery of a managed signal is a crash: logged with the registers
 * and the stack, then a core dump, a panic or a pause for a debugger
 * ("signal.coreDump", "signal.loop").  Hang-up, interrupt, terminate and
 * terminal stop are reported in one line and take their default action.
 *
 * Main thread only.  Immediate callbacks must do only what is safe in a
 * signal handler.
 */
#ifndef QARSEN_LUI_SIG_ZELI_H
#define QARSEN_LUI_SIG_ZELI_H

#include <sys/types.h>

#include "misc/basicTypes.h"

#define SIGMODE_NOHANDLER 1
#define SIGMODE_SERIAL    2
#define SIGMODE_IMMEDIATE 4
#define SIGMODE_IGNORE    5
#define SIGMODE_CHAIN     0x10   /* also call the handler Sig_Init found */

typedef void (*SigCallback)(int sig, void *clientData);

Bool Sig_Init(void);

/*
 * Gives a managed signal a callback (modes 2, 4, 5; the low four bits, with
 * SIGMODE_CHAIN), or removes it again (SIGMODE_NOHANDLER; queued serial
 * deliveries are dropped).  A callback is replaced only by removing it
 * first; a signal Sig_Init left alone never gets one.  Misuse panics.
 */
void Sig_SetCallback(int sig, unsigned int mode, SigCallback callback, void *clientData);

/* Ends the current serial delivery of sig: the next queued one may run. */
void Sig_Continue(int sig);

/* Removes the dispatch timer; queued deliveries are not run any more. */
void Sig_StopTimer(void);

/*
 * Fire-and-forget children.  SIGCHLD reaps only the children named here,
 * so the status of every other child still reaches whoever waits for it by
 * pid (g_spawn_sync, the host services, the VM client...).  Sig_WatchChild
 * reaps at once when the child has already ended.  The table holds 64.
 */
void Sig_WatchChild(pid_t pid);
void Sig_ReapWatchedChildren(void);   /* async-signal-safe */

#endif

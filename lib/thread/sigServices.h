/*
 * What the thread library needs of the console's signal layer.
 */
#ifndef QARSEN_THREAD_SIGSERVICES_H
#define QARSEN_THREAD_SIGSERVICES_H

#include <signal.h>

/*
 * Blocks, in the calling thread, the signals the process's signal layer
 * handles; the previous mask goes to oldMask when it is not NULL.  Without
 * a layer (the web module, library tests) that is every signal.
 */
void Sig_BlockSignals(sigset_t *oldMask);

/* The console's signal layer takes Sig_BlockSignals over with its own. */
typedef void (*SigBlockFn)(sigset_t *oldMask);
void Sig_SetBlockHook(SigBlockFn fn);

/* Per-thread preparation of the signal layer for a new thread. */
void Sig_ThreadInit(void);

#endif

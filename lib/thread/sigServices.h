/*
 * What the thread library needs of the console's signal layer.
 */
#ifndef QARSEN_THREAD_SIGSERVICES_H
#define QARSEN_THREAD_SIGSERVICES_H

#include <signal.h>

/*
 * Blocks, in the calling thread, the signals the console handles; the
 * previous mask goes to oldMask when it is not NULL.
 */
void Sig_BlockSignals(sigset_t *oldMask);

/* Per-thread preparation of the signal layer for a new thread. */
void Sig_ThreadInit(void);

#endif

/*
 * Private to the IPC module: the state accessors that assert, the poll
 * class sets and the shared helpers of the IPC and RYXfer sources.
 */
#ifndef QARSEN_IPC_IPCINT_H
#define QARSEN_IPC_IPCINT_H

#include "ipc/ipc.h"
#include "ipc/ryxfer.h"

#define IPC_CS_MAIN_AND_IPC 0x80000003u
#define IPC_CS_MAIN_ONLY 0x80000001u

/* The IPC state; NULL before IPC_Init. */
IPCState *IPCGetStateOrNull(void);
/* Asserts that the state exists. */
IPCState *IPCState_(void);

/* Unlinks and releases the receive-queue messages of a thread being freed. */
void RYXferDropThreadMessages(IPCThread *thread);

/* Asks the main loop to process the queue or dispose of vanished peers. */
void RYXferScheduleDrain(void);

/*
 * Reads one message of a peer whose bytes already sit in its staging
 * buffer (a one-at-a-time read leaves them there, where no poll wakes for
 * them); FALSE when no peer has any.
 */
Bool IPCReadStaged(void);

/* Monotonic microseconds. */
int64_t IPCNowUs(void);

#endif

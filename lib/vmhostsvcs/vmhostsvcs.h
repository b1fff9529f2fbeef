/*
 * Host services: serves one machine's host tree ("/host2/#<hash>/"), its
 * host commands and later its managed VMs in a Tarn database, on the
 * program's poll loop.
 *
 * Operations return TarnRet: 0 OK, 1 false, 2 not found, negative errors;
 * -44 means a user-readable text was stored as the instance's last error.
 */
#ifndef QARSEN_VMHOSTSVCS_VMHOSTSVCS_H
#define QARSEN_VMHOSTSVCS_VMHOSTSVCS_H

#include <stdint.h>

#include "tarn/tarn.h"

typedef struct VMHS VMHS;

/* Instance flags (VMHS_Init). */
#define VMHS_FLAG_SINGLE_USER 0x1u  /* one local user: no identity look-ups */
#define VMHS_FLAG_SELINUX     0x2u
#define VMHS_FLAG_DAEMON      0x4u  /* no per-user files, host information or file commands */

/* Most extra arguments a VM process takes. */
#define VMHS_MAX_RYX_ARGS 100

/*
 * Starts a VM process and binds its database to the VM's entry; value is
 * what VMHS_ManageVM was given.  Negative on failure (-44 with the last
 * error text set).
 */
typedef TarnRet (*VMHSLaunchFn)(VMHS *vmhs, const char *vmPath, const char *cfgPath, int value);

typedef void (*VMHSIdleFn)(void);

/*
 * Creates and starts an instance on db, its context registered with poll
 * (one reference held).  userName may be NULL (a context acting without a
 * user).  On failure *vmhs stays NULL and, for -44, *errText (when given)
 * gets a copy of the text to free.
 */
TarnRet VMHS_Init(TarnDb *db, ITarnPoll *poll, VMHSLaunchFn launcher, const char *userName,
                  uint32_t flags, VMHS **vmhs, char **errText);
/*
 * Stops accepting asynchronous commands, waits until every running worker
 * thread has finished, and frees the instance.  NULL does nothing.
 */
void VMHS_Exit(VMHS *vmhs);

/* Copies the host root into buf (TARN_PATH_SIZE); -9 when there is none. */
TarnRet VMHS_GetRootPath(VMHS *vmhs, char *buf);
/*
 * Replaces the extra VM-process arguments with copies of the NULL-ended
 * list; NULL or empty leaves none; more than VMHS_MAX_RYX_ARGS: -6, none.
 */
TarnRet VMHS_SetRyxArgs(VMHS *vmhs, char **args);
/* Called while a starting VM process is awaited. */
void VMHS_SetIdleCallback(VMHS *vmhs, VMHSIdleFn fn);
/* Limit of concurrent asynchronous commands (10 at start). */
void VMHS_SetMaxWorkers(VMHS *vmhs, int count);

#endif

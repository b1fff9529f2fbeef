/*
 * What the module does once the shared database exists: the start-up of the
 * libraries it links, the part of the tree it owns, and the persistent
 * child, which keeps the database connected to the local server daemon with
 * the server's trees mounted, cleans up web sessions and runs the poll loop
 * until the shutdown flag is set.
 *
 * When a process of the module dies: a lock it held is taken over by the
 * next process that waits for it.  A death in the middle of a change of
 * the database's records (a commit, say) or of the shared heap leaves the
 * database damaged.  A shared heap with no room left, and a database whose
 * lock a stopped process has held for longer than a login waits, cannot
 * be used either.  The first process to meet any of these asks for a
 * rebuild, and from then on every web-session call fails at once (the
 * caller's error page) instead of using the database.
 * The persistent child sees the request within MODTARN_REBUILD_CHECK_MS
 * and ends; the parent, on its death (from any cause but a clean stop or
 * a failed start), builds a new, empty database in a new map file at the
 * old one's address and starts a new persistent child, which connects to
 * the server daemon and mounts again.  The request children move to the
 * new database at their next call (a context of the old one that a caller
 * still holds acts on the old map, which stays mapped in that process until
 * it ends, never on the new one).  The web sessions that lived in the old
 * one are gone (their users log in again).  Logins are served again within
 * MODTARN_REBUILD_BOUND_S seconds of the death being found, as long as the
 * server daemon answers; the HTTP server keeps running.  A persistent child
 * that dies again and again (more than MODTARN_REBUILDS_MAX times within
 * MODTARN_REBUILD_WINDOW_S seconds) stops the server, as any death of it
 * did before.
 */
#ifndef QARSEN_MOD_TARN_MODTARNMAIN_H
#define QARSEN_MOD_TARN_MODTARNMAIN_H

#include <stdint.h>

#include "mempool/mempool.h"
#include "misc/basicTypes.h"
#include "tarn/tarn.h"

#define MODTARN_SHUTDOWN_PATH "/appdata/Qarsen/httpd/shutdownpending"
#define MODTARN_PRODUCT_SIZE 128

#define MODTARN_REBUILD_CHECK_MS 200
#define MODTARN_REBUILD_BOUND_S 5
#define MODTARN_REBUILDS_MAX 5
#define MODTARN_REBUILD_WINDOW_S 60
/* The persistent child's exit status when it ends for a rebuild. */
#define MODTARN_EXIT_REBUILD 3

/*
 * What a call of a module process does on a damaged shared heap or one
 * with no room for its request (an allocator call), or on a database it
 * cannot use (at the database's lock): asks for the rebuild and ends the process at once (the call can
 * be neither finished nor unwound); the HTTP server starts request
 * children again, the parent the persistent child.
 */
void ModTarn_DamagedHeap(MemPool *mp, MemPoolHeapTrouble trouble);
void ModTarn_UnusableDb(TarnDb *db, TarnDbState state);

Bool ModTarn_ModulesInit(void);
void ModTarn_ModulesExit(void);
Bool ModTarn_DeclareSchema(TarnDb *db);

/* The persistent child: 0 after a normal end, 1 when its start failed. */
int ModTarn_Main(const char *namedPipeDir);
void ModTarn_Terminate(void);
void ModTarn_Exit(void);

/* The server's product identifier; empty until its host tree is mounted. */
const char *ModTarn_GetProductType(void);

/* Runs the loop while a database call waits; *timeout is in milliseconds. */
void ModTarnWaitFunc(int32_t *timeout);

#endif

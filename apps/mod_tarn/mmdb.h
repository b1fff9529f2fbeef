/*
 * The module's one Tarn database, shared by every process of the HTTP
 * server: the parent builds it in a shared-memory file inside the
 * named-pipe directory, and the children inherit the mapping through fork.
 * Also the poll object that runs the database's work from the module's
 * poll loop, and the module's log routines (the server's error log).
 */
#ifndef QARSEN_MOD_TARN_MMDB_H
#define QARSEN_MOD_TARN_MMDB_H

#include <stddef.h>
#include <stdint.h>

#include "misc/basicTypes.h"
#include "tarn/tarn.h"
#include "mod_tarn/httpdModule.h"

/* The server record of the last hook call: every log line goes to it. */
extern server_rec *gServerRec;

/*
 * Where the module's run directory ("/var/run/qarsen") and configuration
 * ("/etc/qarsen/config") lie: both below prefix ("" for the real places).
 * Tests point it at a temporary root.
 */
void ModTarn_SetRootPrefix(const char *prefix);

/* tarn.disabled of the host's configuration file; FALSE when unreadable. */
Bool MMDB_TarnDisabled(void);

/*
 * Builds the database: on the process heap when fd is -1, else in a map of
 * size bytes of fd (which the database then owns, also on failure).
 */
Bool MMDB_Init(const char *namedPipeDir, int fd, int32_t size);
void MMDB_Exit(void);
TarnDb *MMDB_GetDB(void);

/*
 * Replaces the database in a map with the one in a map of fd (the same
 * size).  With format a new, empty one, mapped over the old one (the
 * parent's rebuild: the children it forks next inherit it where the old
 * one was).  Else the one another process built there (a child's move to
 * it, which also binds the security policy's record policyH), mapped
 * anywhere: the old map stays mapped, so that a context a caller still
 * holds of the old database acts on that one, never on the new.  The old
 * database's objects are dropped, never released: they live in the old
 * map, which may be damaged.  fd is the database's, also on failure;
 * FALSE leaves the process without a database.
 */
Bool MMDB_Replace(const char *namedPipeDir, int fd, Bool format, uint32_t policyH);
/* What a state says of the database, for the log ("left damaged", ...). */
const char *ModTarnDbStateText(TarnDbState state);
/* The size of the database's map; 0 on the process heap. */
uint32_t MMDB_MapSize(void);
/*
 * The name, in the named-pipe directory, of generation's map file:
 * "mmap_file" for the first database, "mmap_file.<generation>" for the
 * rebuilt ones (kept until the next rebuild, for the children to move).
 */
#define MMDB_MAP_FILE_NAME "mmap_file"
void MMDB_MapFileName(int32_t generation, char *name, size_t size);

/*
 * A context whose change callbacks go through the module's trampoline:
 * register a handler with Tarn_RegisterCallback(ctx, path, flags, handler).
 * With poll the callbacks run from its loop; NULL on failure.
 */
typedef void (*MMDBCallbackFn)(TarnCtx *ctx, TarnUpdate *updates);
TarnCtx *MMDB_AllocateCtx(ITarnPoll *poll, TarnWaitCbFn waitFunc);

/*
 * Installs the per-user security policy on the database: its records in
 * the database's shared pool, its lock in namedPipeDir, the host tree at
 * /host2/#_wbc/.  It mirrors the server daemon's access tree and asks the
 * daemon for user sessions.  FALSE when it cannot be made or installed.
 */
Bool ModTarnInstallSecPolicy(TarnDb *db, const char *namedPipeDir);

/* The database's poll interface on the module's poll loop. */
typedef struct ModTarnPoll {
   ITarnPoll ops;
   int32_t refCount;
} ModTarnPoll;

ModTarnPoll *ModTarn_NewPoll(void);

/*
 * The named-pipe directory "<run dir>/<name>/<pid>" (name starts with '/'):
 * a stale one is emptied and removed first.  A new string, or NULL.
 */
char *ModTarnInitializeNamedPipeDir(const char *name);
/* Removes path's plain entries and then path; NULL counts as done. */
Bool ModTarnDestroyNamedPipeDir(const char *path);

/*
 * Creates dir/fileName (0600, never an existing file), two bytes longer
 * than size; with deleteFile its name is removed before returning.
 * The open descriptor, or -1.
 */
int ModTarnInitializeSharedMemory(const char *dir, const char *fileName, int32_t size,
                                  Bool deleteFile);
void ModTarnDestroySharedMemory(int fd);

/* The server's error log: 1 debug, 2 warning, anything else error. */
void LogLevel(int level, const char *message);
void ModTarn_Log(int level, const char *fmt, ...) PRINTF_DECL(2, 3);

#endif

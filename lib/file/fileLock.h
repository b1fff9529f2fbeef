/*
 * Advisory read/write locks shared between processes and hosts, kept in lock
 * files beside the locked file: prefix.WRITELOCK (one writer), prefix.READLOCK
 * (one ID line per reader) and prefix.MULTILOCK (guard while the reader list
 * changes).  An ID line is "%10d %s\n" (pid, host name), or "%10d\n" when the
 * file is local.  Locks of dead processes on this host are broken.
 *
 * Lock files are created with O_CREAT|O_EXCL|O_NOFOLLOW (or by hard link on
 * file systems where that is atomic) and read with O_NOFOLLOW.
 */
#ifndef QARSEN_FILE_FILELOCK_H
#define QARSEN_FILE_FILELOCK_H

#include <stddef.h>

#include "misc/basicTypes.h"

#define FILELOCK_PREFIX_SIZE 1000

typedef struct FileLockOptions {
   Bool useFlock;
   int lockerPid;      /* recorded instead of our own pid when above 0 */
} FileLockOptions;

void FileLock_Init(Bool hostUseFlock, int lockerPid, Bool unused);

/*
 * 1 locked, 0 held by others, -1 error.  On -1 errno is why a lock file could
 * not be made (ENOSPC on a full disk), or 0 when the failure was another.
 */
int FileLock_Lock(const char *fileName, Bool readLock);
/* 1 released; 0 or -1 on failure. */
int FileLock_Unlock(const char *fileName, Bool readLock);

/*
 * The writer a file's .WRITELOCK names, read without touching it (for
 * telling the user what holds a file): 1 with its pid and whether it is a
 * process of this host that has ended (the lock then stale), 0 when there
 * is no such file or it names no process, -1 when it cannot be read.
 */
int FileLock_GetWriter(const char *fileName, int *pid, Bool *ended);

int FileLock_LockGeneric(const char *lockPrefix, const char *lockSuffix,
                         const char *tempPrefix, Bool isLocal, Bool suidRoot);
Bool FileLock_UnlockGeneric(const char *lockPrefix, const char *lockSuffix, Bool suidRoot);
Bool FileLock_LockFilePrefix(const char *filename, char *prefix, size_t l);
Bool FileLock_CleanTempRedoDir(const char *tempRedoLogDir);

/* Whether hard links are atomic and allowed on the directory of name. */
Bool FileHostPosixLinkingIsSupported(const char *name);

#endif

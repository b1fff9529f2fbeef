/* Floppy library internals shared by the core and its back ends. */
#ifndef QARSEN_FLOPPYLIB_FLOPPYLIBINT_H
#define QARSEN_FLOPPYLIB_FLOPPYLIBINT_H

#include "floppylib/floppyLib.h"

/* English text of the drive's last AIO failure, for log lines and messages. */
const char *FloppyLibErrorText(const FloppyDrive *drive);

/*
 * Track cache: allocated while connected with the cache enabled, filled at
 * connect with the medium's first bytes.  Reads of the back ends that fall
 * wholly inside the cached range are served from it (FloppyLibReadCached);
 * every write through the I/O engine updates the part it holds, and a write
 * that does not complete empties it, as do opening, closing, a medium
 * change and a raw command handed to a host drive.
 */
void FloppyLibTrackCacheAlloc(FloppyDrive *drive);
void FloppyLibTrackCacheEmpty(FloppyDrive *drive);
void FloppyLibTrackCacheFree(FloppyDrive *drive);
/* Reads length bytes at offset 0 into the allocated cache; the read's result. */
int32_t FloppyLibTrackCacheFill(FloppyDrive *drive, uint32_t length);
/* A synchronous FloppyLib_ReadWrite read, from the cache when it holds the range. */
int32_t FloppyLibReadCached(FloppyDrive *drive, uint8_t *buf, uint32_t length);

/* Clears busy, then hands the result to the operation's completion. */
void FloppyLibComplete(FloppyDrive *drive, FloppyCompletion cb, void *data, int32_t result);

/*
 * What the host back end asks of the system, replaceable by tests: the
 * kernel version (Hostinfo_OSVersion) and the device node check (stat).
 */
struct stat;
typedef struct FloppyLinuxHooks {
   int (*osVersion)(int i);
   int (*statPath)(const char *path, struct stat *st);
} FloppyLinuxHooks;
extern FloppyLinuxHooks floppyLinuxHooks;

extern const FloppyOps floppyLinuxOps;

/*
 * What the back ends share.  ConnectFailed closes and frees what a failed
 * connect left and sets the status; Refuse ends a transfer that is not
 * carried out (no address mark, status 2, result -1); TransferAllowed
 * checks the transfer mode, a length that fits the data buffer and the
 * position, sets the byte offset, and logs a refusal with the back end's
 * log prefix.
 */
void FloppyLibConnectFailed(FloppyController *fc, FloppyDrive *drive, uint32_t status);
void FloppyLibRefuse(FloppyController *fc, FloppyDrive *drive, FloppyCompletion cb, void *data);
Bool FloppyLibTransferAllowed(FloppyController *fc, FloppyDrive *drive, Bool write,
                              const char *logPrefix);

#endif

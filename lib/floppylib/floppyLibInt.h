/* Floppy library internals shared by the core and its back ends. */
#ifndef QARSEN_FLOPPYLIB_FLOPPYLIBINT_H
#define QARSEN_FLOPPYLIB_FLOPPYLIBINT_H

#include "floppylib/floppyLib.h"

/* English text of the drive's last AIO failure, for log lines and messages. */
const char *FloppyLibErrorText(const FloppyDrive *drive);

/* Track cache: allocated while connected with the cache enabled. */
void FloppyLibTrackCacheAlloc(FloppyDrive *drive);
void FloppyLibTrackCacheEmpty(FloppyDrive *drive);
void FloppyLibTrackCacheFree(FloppyDrive *drive);

/* Clears busy, then hands the result to the operation's completion. */
void FloppyLibComplete(FloppyDrive *drive, FloppyCompletion cb, void *data, int32_t result);

#endif

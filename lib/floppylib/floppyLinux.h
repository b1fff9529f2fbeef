/* Floppy host-drive back end. */
#ifndef QARSEN_FLOPPYLIB_FLOPPYLINUX_H
#define QARSEN_FLOPPYLIB_FLOPPYLINUX_H

#include "floppylib/floppyLib.h"

/*
 * Connects the current drive to the host floppy device at its path.  Host
 * drives are not served yet: the connect logs why and fails with status
 * 0x40, leaving the drive without medium.
 */
void FloppyLinux_Connect(FloppyController *fc);

#endif

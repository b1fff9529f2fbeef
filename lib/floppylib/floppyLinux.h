/* Floppy host-drive back end. */
#ifndef QARSEN_FLOPPYLIB_FLOPPYLINUX_H
#define QARSEN_FLOPPYLIB_FLOPPYLINUX_H

#include "floppylib/floppyLib.h"

/*
 * Connects the current drive (neither connected, open nor busy) to the host
 * floppy device at its path.  Status 0 on success, also without a medium;
 * 0x30 for a path that is no usable floppy drive, 0x40 when the device is
 * busy, 0x20 for other open failures.  None posts a user message.
 */
void FloppyLinux_Connect(FloppyController *fc);

#endif

/*
 * Floppy image back end: a plain file of 512-byte sectors in cylinder,
 * head, sector order, opened through the image AIO manager.
 */
#ifndef QARSEN_FLOPPYLIB_FLOPPYIMAGE_H
#define QARSEN_FLOPPYLIB_FLOPPYIMAGE_H

#include "floppylib/floppyLib.h"

extern const FloppyOps floppyImageOps;

/*
 * Connects the current drive (neither connected, open nor busy) to the image
 * at its path: read-write, else read-only.  Status 0 with disk change state
 * 1 on success; 0x20 (unusable file, illegal size) or 0x40 (cannot open) on
 * failure, with the reason appended to or posted as a user message.
 */
void FloppyImage_Connect(FloppyController *fc);

/* Writes a blank 1.44 MB image at path (created or overwritten); FALSE with a message. */
Bool FloppyImage_CreateBlank(const char *path);

#endif

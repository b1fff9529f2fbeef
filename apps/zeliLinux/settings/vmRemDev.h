/*
 * A removable device or network adapter saved while its VM runs: the
 * dialog connects it after the command is done when its element of the
 * setCfgState input's "remDev/#/" array says connected.
 */
#ifndef QARSEN_ZELILINUX_VMREMDEV_H
#define QARSEN_ZELILINUX_VMREMDEV_H

#include "tarn/tarn.h"
#include "zeliLinux/settings/zeliTarn.h"

/* One new element for the entry dev (below the command's val/): its key/ and connected/. */
TarnRet ZELITarn_DevAddRemDev(TarnCtx *ctx, const char *dev, gboolean connected);

#endif

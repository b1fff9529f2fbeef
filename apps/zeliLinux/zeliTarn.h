/*
 * The procedural code's Tarn helpers over the console's application state:
 * the current host and the saved placement of the main window.  Results
 * are Tarn codes, as Tarn returns them.
 */
#ifndef QARSEN_ZELILINUX_ZELITARN_H
#define QARSEN_ZELILINUX_ZELITARN_H

#include <glib.h>

#include "tarn/tarn.h"

/* Sets "/appdata/Qarsen/zeli/currentHost/" to the host path ("" for NULL). */
TarnRet ZELITarn_AppSetCurrentHost(TarnCtx *ctx, const char *host);

/*
 * The saved main-window placement ("/user/prefState/val/zeli/placement/"
 * left/, right/, top/, bottom/): TRUE with x = left, y = top,
 * width = right - left, height = bottom - top only when all four read
 * and left < right, top < bottom; else FALSE with the outputs untouched.
 */
gboolean ZELITarn_GetWindowPlacement(TarnCtx *ctx, int *x, int *y, int *width, int *height);

#endif

/*
 * Tarn helpers of the procedural code that wait on the GTK main loop.
 */
#ifndef QARSEN_ZELILINUX_ZELIGTKTARN_H
#define QARSEN_ZELILINUX_ZELIGTKTARN_H

#include <glib.h>

#include "tarn/tarn.h"

/*
 * Saves the main window's placement through one preference request
 * ("/user/prefState/req/#/"), left = x, right = x + width, top = y,
 * bottom = y + height, and waits (running the main loop) until the request
 * has a status.  TRUE when it is "done".  Works on ctx itself, whose wait
 * callback it sets to the main-loop wait.
 */
gboolean ZELIGtkTarn_SetWindowPlacement(TarnCtx *ctx, int x, int y, int width, int height);

#endif

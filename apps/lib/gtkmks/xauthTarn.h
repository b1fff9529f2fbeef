/*
 * The X authority records of the console's display, copied into a VM's
 * mks/view/auth/ so that the remote display program can open the display
 * the screen widget's window lives on.  Only the records of that display
 * (its number; its host or a wildcard address) are written, the best one
 * for it first.  The authority file is read once per process.  Main loop
 * only.
 */
#ifndef QARSEN_GTKMKS_XAUTHTARN_H
#define QARSEN_GTKMKS_XAUTHTARN_H

#include <glib.h>

#include "tarn/tarnCtx.h"

/* ctx's current path is the VM's mks/ node; false when view/auth/ cannot be replaced. */
gboolean XAuthTarn_Store(TarnCtx *ctx);
/* Unsets view/auth/ (errors are logged). */
void XAuthTarn_Withdraw(TarnCtx *ctx);

#endif

/*
 * The plain combo (GtkCombo with a text entry) of a host device class
 * that the device pages share: its list is the current host's devices of
 * the class ("Auto detect" first for the
 * classes that have it), its entry showing the first.  A listing failure
 * logs "<routine>: unable to list host <what> devices: <text>" and leaves
 * the list as it was.
 */
#ifndef QARSEN_ZELILINUX_VMDEVCOMBO_H
#define QARSEN_ZELILINUX_VMDEVCOMBO_H

#include <gtk/gtk.h>

#include "tarn/tarn.h"

G_BEGIN_DECLS

/* A shown combo; its entry editable or not. */
GtkWidget *VMDevCombo_New(TarnCtx *ctx, const char *cls, gboolean editable, const char *routine, const char *what);
/* Lists the class's devices again (an entry showing none of them then shows the first). */
void VMDevCombo_Fill(GtkWidget *combo, TarnCtx *ctx, const char *cls, const char *routine, const char *what);
/* Two new rows of the frame: the caption (aligned left) and, under it, a new editable combo. */
GtkWidget *VMDevCombo_AddToFrame(GtkWidget *frame, const char *caption, TarnCtx *ctx, const char *cls,
                                 const char *routine, const char *what);
const char *VMDevCombo_GetText(GtkWidget *combo);
void VMDevCombo_SetText(GtkWidget *combo, const char *text);

G_END_DECLS

#endif

/*
 * A GtkCombo whose entry cannot be edited, so that only its labels can
 * appear in it: what the settings pages offer a fixed choice with.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMFIXEDCOMBO_H
#define QARSEN_ZELILINUX_VMFIXEDCOMBO_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

/* The labels in order (copied); the first one shown. */
GtkWidget *VmFixedCombo_New(const char *const *labels, int n);
const char *VmFixedCombo_GetText(GtkWidget *combo);
void VmFixedCombo_SetText(GtkWidget *combo, const char *label);

G_END_DECLS

#endif

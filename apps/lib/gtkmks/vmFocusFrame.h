/*
 * VmFocusFrame: the frame around a VM's screen.  It keeps a margin of the
 * theme's focus size inside its border and paints the theme's focus
 * indicator there while its child has the keyboard focus; without the
 * indicator it has neither margin nor border.  GTK main loop only.
 */
#ifndef QARSEN_GTKMKS_VMFOCUSFRAME_H
#define QARSEN_GTKMKS_VMFOCUSFRAME_H

#include <gtk/gtk.h>

#define VM_TYPE_FOCUS_FRAME (VmFocusFrame_GetType())
#define VM_FOCUS_FRAME(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VM_TYPE_FOCUS_FRAME, VmFocusFrame))
#define VM_IS_FOCUS_FRAME(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VM_TYPE_FOCUS_FRAME))

typedef struct VmFocusFrame VmFocusFrame;

GType VmFocusFrame_GetType(void);
GtkWidget *VmFocusFrame_New(void);
/* The margin on each side: focus line width plus focus padding, or 0 without the indicator. */
void VmFocusFrame_GetFocusSize(GtkWidget *frame, int *x, int *y);
/* The indicator and the frame's border on or off. */
void VmFocusFrame_SetDrawFocus(GtkWidget *frame, gboolean on);
gboolean VmFocusFrame_GetDrawFocus(GtkWidget *frame);

#endif

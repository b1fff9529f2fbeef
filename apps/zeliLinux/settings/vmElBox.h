/*
 * VmElBox: a box for a text that may not fit, such as a pane title.  It
 * shows its content child while it gets the width the content asks for;
 * narrower, it shows the content cut and its ellipsis child (a "..."
 * label) at the right end.  The box asks only for the ellipsis's size, so
 * whatever holds it may make it as narrow as that.
 */
#ifndef QARSEN_ZELILINUX_VMELBOX_H
#define QARSEN_ZELILINUX_VMELBOX_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _VmElBox VmElBox;

#define VM_TYPE_EL_BOX (VmElBox_GetType())
#define VM_EL_BOX(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VM_TYPE_EL_BOX, VmElBox))
#define VM_IS_EL_BOX(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VM_TYPE_EL_BOX))

GType VmElBox_GetType(void);
/* A new, unshown box without children. */
GtkWidget *VmElBox_New(void);
/* Each setter replaces the child of its role; null removes it. */
void VmElBox_SetContent(VmElBox *box, GtkWidget *content);
void VmElBox_SetEllipsis(VmElBox *box, GtkWidget *ellipsis);

G_END_DECLS

#endif

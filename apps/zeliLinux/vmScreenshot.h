/*
 * VmScreenshot: a picture of a VM's screen in an event box.  Unscaled it
 * shows the picture at its natural size and asks for that size; scaled it
 * asks for no size of its own and fits the picture into what it is given,
 * keeping the aspect ratio.  A clickable one shows a hand cursor, and a
 * click of button 1 toggles the mode and emits "vm_scale_changed" (no
 * arguments) after the size has been asked for anew.
 */
#ifndef QARSEN_ZELILINUX_VMSCREENSHOT_H
#define QARSEN_ZELILINUX_VMSCREENSHOT_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef struct _VmScreenshot VmScreenshot;

#define VM_TYPE_SCREENSHOT (VmScreenshot_GetType())
#define VM_SCREENSHOT(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VM_TYPE_SCREENSHOT, VmScreenshot))
#define VM_IS_SCREENSHOT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VM_TYPE_SCREENSHOT))

GType VmScreenshot_GetType(void);
/* Takes over the caller's reference of pixbuf (not null). */
GtkWidget *VmScreenshot_New(GdkPixbuf *pixbuf, gboolean clickable, gboolean scaled);
gboolean VmScreenshot_IsScaled(GtkWidget *widget);
/* The picture as drawn now: the natural one unscaled, the fitted one scaled (null before a size). */
GdkPixbuf *VmScreenshot_GetShown(GtkWidget *widget);

G_END_DECLS

#endif

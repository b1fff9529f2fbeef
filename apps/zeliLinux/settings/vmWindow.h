/*
 * VmWindow: the console's top-level window that restores a saved position
 * and size.  The placement is given before the window is shown, with the
 * mask bits of XParseGeometry (XValue, YValue, WidthValue, HeightValue,
 * XNegative, YNegative): a size that is given becomes the default size
 * when the window is shown (never below what the window requests); a
 * position that is given is applied when the window is mapped, measured
 * from the right or bottom screen edge with the negative bits, and the
 * window manager is told it is the user's choice only until the window is
 * mapped.  Each part is applied once.  A focused entry or text view gets
 * its keys before the window's accelerators.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMWINDOW_H
#define QARSEN_ZELILINUX_VMWINDOW_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VM_TYPE_WINDOW (VmWindow_GetType())
#define VM_WINDOW(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), VM_TYPE_WINDOW, VmWindow))
#define VM_IS_WINDOW(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), VM_TYPE_WINDOW))

/* The mask bits, as XParseGeometry returns them. */
enum {
   VM_WINDOW_X = 0x01,
   VM_WINDOW_Y = 0x02,
   VM_WINDOW_WIDTH = 0x04,
   VM_WINDOW_HEIGHT = 0x08,
   VM_WINDOW_X_NEGATIVE = 0x10,
   VM_WINDOW_Y_NEGATIVE = 0x20,
};

typedef struct VmWindow {
   GtkWindow window;
   gint x;
   gint y;
   gint width;
   gint height;
   guint flags;
} VmWindow;

typedef struct VmWindowClass {
   GtkWindowClass parentClass;
} VmWindowClass;

GType VmWindow_GetType(void);
GtkWidget *VmWindow_New(GtkWindowType type);
/* Before the window is shown; mask as XParseGeometry's. */
void VmWindow_SetPlacement(VmWindow *window, gint x, gint y, gint width, gint height, guint flags);

/*
 * The window's X normal size hints: set user position and gravity with
 * the position, or clear the given hint flag bits.  A NULL window is a
 * GLib critical and changes nothing.
 */
void VmWindowSetHints(GdkWindow *window, gint x, gint y, gint gravity);
void VmWindowClearHints(GdkWindow *window, glong flags);

G_END_DECLS

#endif

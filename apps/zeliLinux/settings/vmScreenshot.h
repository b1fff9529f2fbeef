/*
 * VmScreenshot: a picture of a VM's screen in an event box.  Unscaled it
 * shows the picture at its natural size and asks for that size; scaled it
 * asks for no size of its own and fits the picture into what it is given,
 * keeping the aspect ratio, with a copy made once per fitted size.  A
 * clickable one shows a hand cursor, and a click of button 1 switches the
 * mode and emits "vm_scale_changed" (no arguments, run first) after the
 * size has been asked for anew; a clickable one consumes every button
 * event, another passes them on.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMSCREENSHOT_H
#define QARSEN_ZELILINUX_VMSCREENSHOT_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VM_SCREENSHOT(obj) GTK_CHECK_CAST((obj), VmScreenshot_GetType(), VmScreenshot)
#define VM_IS_SCREENSHOT(obj) GTK_CHECK_TYPE((obj), VmScreenshot_GetType())

typedef struct VmScreenshot {
   GtkEventBox box;
   GdkPixbuf *pixbuf;    /* one reference owned; NULL once destroyed */
   gint width;           /* the picture's size */
   gint height;
   gboolean clickable;
   gboolean scaled;      /* fit into the allocation, else natural size */
   GtkWidget *image;     /* the GtkImage shown, NULL until allocated */
} VmScreenshot;

typedef struct VmScreenshotClass {
   GtkEventBoxClass parentClass;
   void (*vm_scale_changed)(VmScreenshot *screenshot);
} VmScreenshotClass;

GtkType VmScreenshot_GetType(void);
/* Takes over the caller's reference of pixbuf (not null). */
GtkWidget *VmScreenshot_New(GdkPixbuf *pixbuf, gboolean clickable, gboolean scaled);
gboolean VmScreenshot_IsScaled(GtkWidget *widget);
/* The picture as shown now: natural or fitted; NULL before the first allocation. */
GdkPixbuf *VmScreenshot_GetShown(GtkWidget *widget);

G_END_DECLS

#endif

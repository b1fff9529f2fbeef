/*
 * VmImage: a picture stretched to whatever size its container gives it.
 * It asks for the picture's own size; on each allocation of a new size it
 * shows a copy scaled to exactly that size, so allocations of one size
 * scale once.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMIMAGE_H
#define QARSEN_ZELILINUX_VMIMAGE_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VM_IMAGE(obj) GTK_CHECK_CAST((obj), VmImage_GetType(), VmImage)
#define VM_IS_IMAGE(obj) GTK_CHECK_TYPE((obj), VmImage_GetType())

typedef struct VmImage {
   GtkBin bin;
   GdkPixbuf *pixbuf;   /* the source picture, one reference owned; NULL once destroyed */
   gint width;          /* the source's size, taken at creation */
   gint height;
   GtkWidget *image;    /* the GtkImage of the last size, NULL before the first allocation */
} VmImage;

typedef struct VmImageClass {
   GtkBinClass parentClass;
} VmImageClass;

GtkType VmImage_GetType(void);
/* Takes over the caller's reference of pixbuf; the widget is not shown. */
GtkWidget *VmImage_New(GdkPixbuf *pixbuf);

G_END_DECLS

#endif

/*
 * VmBorderImage: a picture framed by borders stretched from its own edge
 * pixels, as a 3 by 3 table.  The middle cell is the picture itself; the
 * edge cells stretch its first or last row or column, the corners its
 * corner pixels.  Each border is given a width (left, right) or height
 * (top, bottom): 0 leaves it out, -1 takes the natural size of its
 * slice; an expanding border takes the room the table is given beyond
 * its request.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMBORDERIMAGE_H
#define QARSEN_ZELILINUX_VMBORDERIMAGE_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VM_BORDER_IMAGE(obj) GTK_CHECK_CAST((obj), VmBorderImage_GetType(), VmBorderImage)
#define VM_IS_BORDER_IMAGE(obj) GTK_CHECK_TYPE((obj), VmBorderImage_GetType())

typedef struct VmBorderImage {
   GtkTable table;
} VmBorderImage;

typedef struct VmBorderImageClass {
   GtkTableClass parentClass;
} VmBorderImageClass;

GtkType VmBorderImage_GetType(void);
/* The caller keeps its reference of pixbuf; the table is not shown. */
GtkWidget *VmBorderImage_New(GdkPixbuf *pixbuf, gint leftWidth, gboolean leftExpand, gint rightWidth,
                             gboolean rightExpand, gint topHeight, gboolean topExpand, gint bottomHeight,
                             gboolean bottomExpand);

G_END_DECLS

#endif

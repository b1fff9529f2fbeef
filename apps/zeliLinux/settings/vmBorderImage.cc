#include "zeliLinux/settings/vmBorderImage.h"

#include "zeliLinux/settings/vmImage.h"

namespace {

struct Band {
   gint size;                 // width of a column, height of a row; -1 natural
   GtkAttachOptions options;
   gint first;                // the slice of the picture: first pixel, count
   gint count;
};

GtkAttachOptions Options(gboolean expand)
{
   return expand ? GtkAttachOptions(GTK_EXPAND | GTK_FILL) : GTK_FILL;
}

} // namespace

GtkType VmBorderImage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VmBorderImage"), sizeof(VmBorderImage),
                          sizeof(VmBorderImageClass), nullptr, nullptr, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_TABLE, &info);
   }
   return type;
}

GtkWidget *VmBorderImage_New(GdkPixbuf *pixbuf, gint leftWidth, gboolean leftExpand, gint rightWidth,
                             gboolean rightExpand, gint topHeight, gboolean topExpand, gint bottomHeight,
                             gboolean bottomExpand)
{
   g_return_val_if_fail(GDK_IS_PIXBUF(pixbuf), nullptr);
   GtkWidget *widget = gtk_widget_new(VmBorderImage_GetType(), "n-rows", 3, "n-columns", 3, nullptr);
   GtkTable *table = GTK_TABLE(widget);
   gint w = gdk_pixbuf_get_width(pixbuf);
   gint h = gdk_pixbuf_get_height(pixbuf);
   // The middle band of each direction is the whole picture at its own size.
   const Band columns[3] = {{leftWidth, Options(leftExpand), 0, 1},
                            {-1, GTK_FILL, 0, w},
                            {rightWidth, Options(rightExpand), w - 1, 1}};
   const Band rows[3] = {{topHeight, Options(topExpand), 0, 1},
                         {-1, GTK_FILL, 0, h},
                         {bottomHeight, Options(bottomExpand), h - 1, 1}};
   for (guint r = 0; r < 3; r++) {
      for (guint c = 0; c < 3; c++) {
         const Band &col = columns[c];
         const Band &row = rows[r];
         if (col.size == 0 || row.size == 0) {
            continue;
         }
         GtkWidget *piece;
         if (c == 1 && r == 1) {
            piece = gtk_image_new_from_pixbuf(pixbuf);
         } else {
            piece = VmImage_New(gdk_pixbuf_new_subpixbuf(pixbuf, col.first, row.first, col.count, row.count));
            gtk_widget_set_size_request(piece, col.size, row.size);
         }
         gtk_widget_show(piece);
         gtk_table_attach(table, piece, c, c + 1, r, r + 1, col.options, row.options, 0, 0);
      }
   }
   return widget;
}

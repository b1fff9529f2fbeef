/*
 * Reading a drawn VmSlider back from its window: where its slider would
 * sit at a value, whether a colour shows near a column, and whether a text
 * shows whole.  The slider has no window of its own: it draws on its
 * parent's, at its allocation.
 */
#ifndef QARSEN_LUI_TESTS_SLIDERPICTURE_H
#define QARSEN_LUI_TESTS_SLIDERPICTURE_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string.h>

#include "view/tests/uiTest.h"

namespace slidertest {

/* Where the middle of the slider would be at value v, in its window's coordinates. */
inline int SliderX(GtkWidget *slider, double v)
{
   GtkAdjustment *a = gtk_range_get_adjustment(GTK_RANGE(slider));
   double saved = a->value;
   a->value = v;
   gint start = 0, end = 0;
   gtk_range_get_slider_range(GTK_RANGE(slider), &start, &end);
   a->value = saved;
   gtk_range_get_slider_range(GTK_RANGE(slider), nullptr, nullptr);   // the layout of the real value again
   return slider->allocation.x + (start + end) / 2;
}

/* The slider's allocation as drawn, or null with a failure. */
inline GdkPixbuf *Picture(GtkWidget *slider)
{
   uitest::Drain();
   const GtkAllocation &al = slider->allocation;
   GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(nullptr, slider->window, nullptr, al.x, al.y, 0, 0, al.width,
                                                al.height);
   if (pb == nullptr) {
      ADD_FAILURE() << "no picture of the slider";
   }
   return pb;
}

/* Whether the slider shows the colour rgb within two pixels of column x (-1: anywhere). */
inline bool ColourNear(GtkWidget *slider, int x, guint32 rgb)
{
   GdkPixbuf *pb = Picture(slider);
   if (pb == nullptr) {
      return false;
   }
   const GtkAllocation &al = slider->allocation;
   int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
   const guchar *px = gdk_pixbuf_get_pixels(pb);
   int from = x < 0 ? 0 : MAX(0, x - al.x - 2), to = x < 0 ? al.width - 1 : MIN(al.width - 1, x - al.x + 2);
   bool found = false;
   for (int row = 0; row < al.height && !found; row++) {
      for (int col = from; col <= to && !found; col++) {
         const guchar *p = px + row * stride + col * n;
         found = (guint32)(p[0] << 16 | p[1] << 8 | p[2]) == rgb;
      }
   }
   g_object_unref(pb);
   return found;
}

/*
 * Whether the slider's picture holds text whole: the text painted as the
 * slider paints its bound labels, on the window's background, found pixel
 * for pixel somewhere.  A mark drawn over it spoils it.
 */
inline bool ShowsWhole(GtkWidget *slider, const char *text)
{
   GtkStyle *style = slider->style;
   PangoLayout *layout = gtk_widget_create_pango_layout(slider, text);
   int w = 0, h = 0;
   pango_layout_get_pixel_size(layout, &w, &h);
   GdkPixmap *pm = gdk_pixmap_new(slider->window, w, h, -1);
   gdk_draw_rectangle(pm, style->bg_gc[GTK_STATE_NORMAL], TRUE, 0, 0, w, h);
   gtk_paint_layout(style, pm, GtkStateType(GTK_WIDGET_STATE(slider)), FALSE, nullptr, slider, "hscale", 0, 0,
                    layout);
   g_object_unref(layout);
   GdkPixbuf *want = gdk_pixbuf_get_from_drawable(nullptr, pm, nullptr, 0, 0, 0, 0, w, h);
   g_object_unref(pm);
   GdkPixbuf *got = Picture(slider);
   bool found = false;
   if (want != nullptr && got != nullptr) {
      int gw = gdk_pixbuf_get_width(got), gh = gdk_pixbuf_get_height(got);
      int gn = gdk_pixbuf_get_n_channels(got), gs = gdk_pixbuf_get_rowstride(got);
      int wn = gdk_pixbuf_get_n_channels(want), ws = gdk_pixbuf_get_rowstride(want);
      const guchar *g = gdk_pixbuf_get_pixels(got), *p = gdk_pixbuf_get_pixels(want);
      for (int y = 0; y + h <= gh && !found; y++) {
         for (int x = 0; x + w <= gw && !found; x++) {
            bool same = true;
            for (int r = 0; r < h && same; r++) {
               for (int c = 0; c < w && same; c++) {
                  same = memcmp(g + (y + r) * gs + (x + c) * gn, p + r * ws + c * wn, 3) == 0;
               }
            }
            found = same;
         }
      }
   }
   if (want != nullptr) {
      g_object_unref(want);
   }
   if (got != nullptr) {
      g_object_unref(got);
   }
   return found;
}

} // namespace slidertest

#endif

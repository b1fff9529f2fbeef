/*
 * What the tests of the page and view widgets share: a shown toplevel
 * around the widget under test, resizing it, solid pictures and positions
 * of one widget in another.
 */
#ifndef QARSEN_ZELILINUX_TESTS_PAGEWIDGETSTEST_H
#define QARSEN_ZELILINUX_TESTS_PAGEWIDGETSTEST_H

#include "zeliLinux/tests/zeliTest.h"

namespace zelitest {

struct PageWidgets : ::testing::Test {
   GtkWidget *window = nullptr;

   void SetUp() override { UITEST_REQUIRE_DISPLAY(); }
   void TearDown() override
   {
      if (window != nullptr) {
         gtk_widget_destroy(window);
      }
   }

   /* A shown toplevel holding child. */
   void ShowIn(GtkWidget *child, int width = -1, int height = -1)
   {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_container_set_border_width(GTK_CONTAINER(window), 10);
      gtk_window_set_default_size(GTK_WINDOW(window), width, height);
      gtk_container_add(GTK_CONTAINER(window), child);
      uitest::ShowAndWait(window);
   }

   /* Resizes the window and waits until child has that allocation's width and height. */
   void Resize(GtkWidget *child, int width, int height)
   {
      gtk_window_resize(GTK_WINDOW(window), width + 20, height + 20);
      EXPECT_TRUE(uitest::PumpUntil(
         [&] { return child->allocation.width == width && child->allocation.height == height; }))
         << child->allocation.width << "x" << child->allocation.height;
      uitest::Drain();
   }
};

/* A solid picture of the colour (0xRRGGBBAA). */
inline GdkPixbuf *Solid(int width, int height, guint32 rgba)
{
   GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
   gdk_pixbuf_fill(pb, rgba);
   return pb;
}

/* The widget's position inside ancestor. */
inline void PositionIn(GtkWidget *widget, GtkWidget *ancestor, int *x, int *y)
{
   gtk_widget_translate_coordinates(widget, ancestor, 0, 0, x, y);
}

} // namespace zelitest

#endif

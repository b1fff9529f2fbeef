/*
 * The main window's type on the test display: a saved placement measured
 * from the right edge, its size against what the content needs, and the
 * window manager's hints once the window is mapped.
 */
#include "hostsTest.h"
#include "zeliLinux/vmWindow.h"

// Last, and their macros taken back: the test binary is built in batches.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace {

struct PlacedWindows : ::testing::Test {
   void SetUp() override { UITEST_REQUIRE_DISPLAY(); }
};

TEST_F(PlacedWindows, APlacementFromTheRightEdgeKeepsItsDistance)
{
   const struct {
      int requestW, requestH;   // what the content needs
      int wantW, wantH;
   } cases[] = {{50, 40, 300, 200}, {500, 400, 500, 400}};
   for (const auto &c : cases) {
      GtkWidget *w = VmWindow_New(GTK_WINDOW_TOPLEVEL);
      GtkWidget *content = gtk_label_new("");
      gtk_widget_set_size_request(content, c.requestW, c.requestH);
      gtk_container_add(GTK_CONTAINER(w), content);
      gtk_widget_show(content);
      // "300x200-20+30"
      VmWindow_SetPlacement(VM_WINDOW(w), -20, 30, 300, 200,
                            VM_WINDOW_X | VM_WINDOW_Y | VM_WINDOW_WIDTH | VM_WINDOW_HEIGHT | VM_WINDOW_X_NEGATIVE);
      gtk_widget_show(w);
      // Each part is applied once; the bits of the edges stay.
      ASSERT_TRUE(uitest::PumpUntil([w] { return GTK_WIDGET_MAPPED(w) && (VM_WINDOW(w)->flags & 0x0f) == 0; }));
      uitest::Drain();
      gint width, height, x, y;
      gtk_window_get_size(GTK_WINDOW(w), &width, &height);
      EXPECT_EQ(width, c.wantW);
      EXPECT_EQ(height, c.wantH);
      gdk_window_get_root_origin(w->window, &x, &y);
      EXPECT_EQ(x, gdk_screen_get_width(gtk_widget_get_screen(w)) - c.wantW - 20);
      EXPECT_EQ(y, 30);
      // Once mapped, the window manager is free again.
      XSizeHints hints = {};
      long supplied = 0;
      XGetWMNormalHints(GDK_WINDOW_XDISPLAY(w->window), GDK_WINDOW_XID(w->window), &hints, &supplied);
      EXPECT_EQ(hints.flags & (USPosition | PWinGravity), 0);
      gtk_widget_destroy(w);
   }
}

} // namespace

#undef Bool
#undef Status
#undef True
#undef False
#undef None
#undef Success

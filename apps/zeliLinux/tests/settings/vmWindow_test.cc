/*
 * The main window's type on the test display: a saved placement measured
 * from the right edge, its size against what the content needs, and the
 * window manager's hints while and once the window is mapped, as xprop
 * reads them.
 */
#include <regex>

#include "zeliLinux/tests/hostsTest.h"
#include "zeliLinux/tests/settings/programOutput.h"
#include "zeliLinux/settings/vmWindow.h"

// Last, and their macros taken back: the test binary is built in batches.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace {

struct PlacedWindows : ::testing::Test {
   void SetUp() override { UITEST_REQUIRE_DISPLAY(); }
};

TEST_F(PlacedWindows, APlacementFromTheRightEdgeKeepsItsDistance)
{
   // In the first case the content fits and the saved 300x200 holds. In the second the content
   // needs 500x400, which wins over the saved size.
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
      // Takes the events still queued after mapping, so that the size and origin read next are
      // settled.
      uitest::Drain();
      gint width, height, x, y;
      gtk_window_get_size(GTK_WINDOW(w), &width, &height);
      EXPECT_EQ(width, c.wantW);
      EXPECT_EQ(height, c.wantH);
      gdk_window_get_root_origin(w->window, &x, &y);
      // The distance is kept for the size the window really got. On a screen 1280 wide, 300 puts
      // the left edge at 1280 - 300 - 20 = 960, and 500 puts it at 760.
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

/* What xprop reads of the window's normal hints. */
struct NormalHints {
   // When this is false, x and y are just their initial 0 and say nothing about the window.
   bool userPosition = false;
   int x = 0, y = 0;
   std::string gravity;   // "" when not given
};

NormalHints XpropHints(GdkWindow *window)
{
   // xprop is another client with its own connection to the server. Requests still buffered here
   // have to be sent and processed first, or it would read older hints.
   gdk_flush();
   std::string text =
      zelitest::ProgramOutput({"xprop", "-id", std::to_string(GDK_WINDOW_XID(window)), "WM_NORMAL_HINTS"});
   NormalHints hints;
   std::smatch m;
   // The sign is optional because a location left of or above the screen's origin is negative.
   if (std::regex_search(text, m, std::regex("user specified location: (-?[0-9]+), (-?[0-9]+)"))) {
      hints.userPosition = true;
      hints.x = std::stoi(m[1]);
      hints.y = std::stoi(m[2]);
   }
   if (std::regex_search(text, m, std::regex("window gravity: ([A-Za-z]+)"))) {
      hints.gravity = m[1];
   }
   return hints;
}

TEST_F(PlacedWindows, APositionFromAnEdgeIsAUserPositionUntilMapped)
{
   // A negative x measures from the right and gives an East gravity, a negative y measures from
   // the bottom and gives a South one. With neither bit the gravity is NorthWest.
   const struct {
      guint edges;
      int x, y;
      const char *gravity;
   } cases[] = {
      {VM_WINDOW_X_NEGATIVE | VM_WINDOW_Y_NEGATIVE, -20, -30, "SouthEast"},
      {VM_WINDOW_X_NEGATIVE, -20, 30, "NorthEast"},
      {VM_WINDOW_Y_NEGATIVE, 20, -30, "SouthWest"},
      {0, 20, 30, "NorthWest"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.gravity);
      GtkWidget *w = VmWindow_New(GTK_WINDOW_TOPLEVEL);
      VmWindow_SetPlacement(VM_WINDOW(w), c.x, c.y, 300, 200,
                            VM_WINDOW_X | VM_WINDOW_Y | VM_WINDOW_WIDTH | VM_WINDOW_HEIGHT | c.edges);
      // Read when the window has asked to be mapped, before the server has mapped it.
      NormalHints atMap;
      // Connected after, so it runs once the widget's own map handler has made the request. The
      // handler writes to atMap, which lives in this round of the loop just as the window does.
      gulong id = g_signal_connect_after(w, "map", G_CALLBACK(+[](GtkWidget *widget, gpointer p) {
         *static_cast<NormalHints *>(p) = XpropHints(widget->window);
      }), &atMap);
      ASSERT_NE(id, 0u);
      gtk_widget_show(w);
      ASSERT_TRUE(uitest::PumpUntil([w] { return GTK_WIDGET_MAPPED(w) && (VM_WINDOW(w)->flags & 0x0f) == 0; }));
      uitest::Drain();

      GdkScreen *screen = gtk_widget_get_screen(w);
      // The hints carry the top left corner whatever the gravity. On a screen 1280 wide, x = -20
      // becomes 1280 - 300 - 20 = 960, while x = 20 stays 20.
      int wantX = c.edges & VM_WINDOW_X_NEGATIVE ? gdk_screen_get_width(screen) - 300 + c.x : c.x;
      int wantY = c.edges & VM_WINDOW_Y_NEGATIVE ? gdk_screen_get_height(screen) - 200 + c.y : c.y;
      EXPECT_TRUE(atMap.userPosition);
      EXPECT_EQ(atMap.x, wantX);
      EXPECT_EQ(atMap.y, wantY);
      EXPECT_EQ(atMap.gravity, c.gravity);
      gint x, y;
      gdk_window_get_root_origin(w->window, &x, &y);
      EXPECT_EQ(x, wantX);
      EXPECT_EQ(y, wantY);

      // The hints are there for the placement alone: once mapped, both the position and the
      // gravity must be gone again.
      NormalHints after = XpropHints(w->window);
      EXPECT_FALSE(after.userPosition);
      EXPECT_EQ(after.gravity, "");
      gtk_widget_destroy(w);
   }
}

TEST_F(PlacedWindows, ASizeAloneSetsNoHints)
{
   GtkWidget *w = VmWindow_New(GTK_WINDOW_TOPLEVEL);
   // The zeros are no position: without VM_WINDOW_X and VM_WINDOW_Y they have to be ignored, so no
   // user position may appear at map time.
   VmWindow_SetPlacement(VM_WINDOW(w), 0, 0, 320, 240, VM_WINDOW_WIDTH | VM_WINDOW_HEIGHT);
   NormalHints atMap;
   // Has to be connected before the window is shown, since the hints are read while it is being
   // mapped.
   g_signal_connect_after(w, "map", G_CALLBACK(+[](GtkWidget *widget, gpointer p) {
      *static_cast<NormalHints *>(p) = XpropHints(widget->window);
   }), &atMap);
   uitest::ShowAndWait(w);
   EXPECT_FALSE(atMap.userPosition);
   gint width, height;
   gtk_window_get_size(GTK_WINDOW(w), &width, &height);
   EXPECT_EQ(width, 320);
   EXPECT_EQ(height, 240);
   gtk_widget_destroy(w);
}

TEST_F(PlacedWindows, HintsOfNoWindowAreRefused)
{
   int criticals = 0;
   // Catches the criticals logged without a domain. Each must name the window, so that an
   // unrelated complaint does not pass for the expected one.
   guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, [](const gchar *, GLogLevelFlags,
                                                                       const gchar *message, gpointer p) {
      EXPECT_NE(strstr(message, "window"), nullptr) << message;
      ++*static_cast<int *>(p);
   }, &criticals);
   VmWindowSetHints(nullptr, 1, 2, 9);
   VmWindowClearHints(nullptr, 0x201);
   // Removed before the test returns, because the handler writes to a local variable.
   g_log_remove_handler(nullptr, handler);
   // One critical from each of the two calls, and neither goes on to use the null window.
   EXPECT_EQ(criticals, 2);
}

} // namespace

#include "../../../../tests/peers/x11Unmacro.h"

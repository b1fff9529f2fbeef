/*
 * Pointer events at world points of a canvas, as the X server would send
 * them to the window its items are drawn in, for the tests of the canvas
 * and of the views drawn on it.  The canvas's geometry is brought up to
 * date first, so the item under the point is the one picked.
 */
#ifndef QARSEN_CANVAS_TESTS_CANVASTEST_H
#define QARSEN_CANVAS_TESTS_CANVASTEST_H

#include <gtk/gtk.h>

#include "canvas/canvas.h"

namespace canvastest {

/* Whether the canvas (or an item on it) handled the event. */
inline bool
SendAt(Gnome::Canvas::Canvas &canvas, GdkEventType type, double wx, double wy, guint button = 1,
       guint state = 0)
{
   canvas.update_now();
   double x, y;
   canvas.world_to_window(wx, wy, x, y);
   GdkEvent *ev = gdk_event_new(type);
   GdkWindow *bin = GDK_WINDOW(g_object_ref(canvas.get_bin_window()->gobj()));
   if (type == GDK_MOTION_NOTIFY) {
      ev->motion.window = bin;
      ev->motion.x = x;
      ev->motion.y = y;
      ev->motion.state = state;
      ev->motion.time = GDK_CURRENT_TIME;
      ev->motion.device = gdk_device_get_core_pointer();
   } else {
      ev->button.window = bin;
      ev->button.x = x;
      ev->button.y = y;
      ev->button.button = button;
      ev->button.state = state;
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.device = gdk_device_get_core_pointer();
   }
   bool handled = gtk_widget_event(GTK_WIDGET(canvas.gobj()), ev);
   gdk_event_free(ev);
   return handled;
}

} // namespace canvastest

#endif

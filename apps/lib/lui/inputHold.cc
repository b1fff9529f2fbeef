#include "lui/inputHold.h"

#include <algorithm>
#include <deque>
#include <vector>

#include <gtkmm.h>

namespace lui {

namespace {

int gHolds = 0;
/* Events kept for the windows until the holds end; none once a window of the wait shows. */
std::deque<GdkEvent *> gKept;
bool gRefusing = false;
/* The windows of the wait, cleared by GLib as they go. */
std::vector<GtkWidget **> gAllowed;

void Busy(bool busy)
{
   for (Gtk::Window *top : Gtk::Window::list_toplevels()) {
      Glib::RefPtr<Gdk::Window> w = top->get_window();
      if (!w || !top->is_visible()) {
         continue;
      }
      if (busy) {
         w->set_cursor(Gdk::Cursor(Gdk::WATCH));
      } else {
         w->set_cursor();
      }
   }
}

bool IsInput(GdkEventType type)
{
   switch (type) {
   case GDK_BUTTON_PRESS:
   case GDK_2BUTTON_PRESS:
   case GDK_3BUTTON_PRESS:
   case GDK_BUTTON_RELEASE:
   case GDK_KEY_PRESS:
   case GDK_KEY_RELEASE:
   case GDK_MOTION_NOTIFY:
   case GDK_ENTER_NOTIFY:
   case GDK_LEAVE_NOTIFY:
   case GDK_SCROLL:
   case GDK_DELETE:
      return true;
   default:
      return false;
   }
}

bool IsAllowed(GdkWindow *window)
{
   if (window == nullptr) {
      return false;
   }
   GdkWindow *top = gdk_window_get_toplevel(window);
   for (GtkWidget **w : gAllowed) {
      if (*w != nullptr && gtk_widget_get_window(*w) == top) {
         return true;
      }
   }
   return false;
}

void DropKept()
{
   for (GdkEvent *e : gKept) {
      gdk_event_free(e);
   }
   gKept.clear();
}

/* GTK's own handler, as it is when nothing holds. */
void Plain(GdkEvent *event, gpointer)
{
   gtk_main_do_event(event);
}

void Filter(GdkEvent *event, gpointer)
{
   if (!IsInput(event->type) || (gHolds > 0 && IsAllowed(event->any.window)) || (gHolds == 0 && gKept.empty())) {
      gtk_main_do_event(event);
      return;
   }
   if (gHolds > 0 && gRefusing) {
      return;
   }
   // Also after the holds, while kept ones are still to go: the user's order stays.
   gKept.push_back(gdk_event_copy(event));
}

guint gGiveId = 0;

/* The kept events, in order, from a turn of their own once nothing holds; a hold that comes meanwhile keeps the rest. */
gboolean GiveKept(gpointer)
{
   gGiveId = 0;
   while (gHolds == 0 && !gKept.empty()) {
      GdkEvent *e = gKept.front();
      gKept.pop_front();
      // A window gone meanwhile takes nothing; one going may still be asked of (a motion hint's pointer).
      if (e->any.window != nullptr && !gdk_window_is_destroyed(e->any.window)) {
         gdk_error_trap_push();
         gtk_main_do_event(e);
         gdk_error_trap_pop();
      }
      gdk_event_free(e);
   }
   if (gHolds == 0) {
      gdk_event_handler_set(Plain, nullptr, nullptr);
   }
   return G_SOURCE_REMOVE;
}

} // namespace

InputHold::InputHold()
{
   if (gHolds++ > 0) {
      return;
   }
   gdk_event_handler_set(Filter, nullptr, nullptr);
   Busy(true);
}

InputHold::~InputHold()
{
   if (--gHolds > 0) {
      return;
   }
   for (GtkWidget **w : gAllowed) {
      if (*w != nullptr) {
         g_object_remove_weak_pointer(G_OBJECT(*w), reinterpret_cast<gpointer *>(w));
      }
      delete w;
   }
   gAllowed.clear();
   gRefusing = false;
   Busy(false);
   if (gGiveId == 0) {
      gGiveId = g_idle_add_full(G_PRIORITY_HIGH, GiveKept, nullptr, nullptr);
   }
}

bool InputHold::IsHeld()
{
   return gHolds > 0;
}

void InputHold::Allow(Gtk::Window *window)
{
   if (gHolds == 0) {
      return;
   }
   // The user sees that the console waits: what was done before it showed is not done later.
   gRefusing = true;
   DropKept();
   GtkWidget **slot = new GtkWidget *(GTK_WIDGET(window->gobj()));
   g_object_add_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer *>(slot));
   gAllowed.push_back(slot);
}

} // namespace lui

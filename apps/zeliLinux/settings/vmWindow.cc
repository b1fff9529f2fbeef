/*
 * VmWindow: a top-level window that restores a saved placement.
 */
#include "zeliLinux/settings/vmWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace {

GtkWindowClass *parentClass = nullptr;

const guint kBothSizes = VM_WINDOW_WIDTH | VM_WINDOW_HEIGHT;
const guint kBothPositions = VM_WINDOW_X | VM_WINDOW_Y;
const glong kPositionHints = USPosition | PWinGravity;

/* The size becomes the default size, never below what the window needs. */
void OnShow(GtkWidget *widget)
{
   VmWindow *window = VM_WINDOW(widget);
   if ((window->flags & kBothSizes) == kBothSizes) {
      window->flags &= ~kBothSizes;
      GtkRequisition req;
      gtk_widget_size_request(widget, &req);
      window->width = MAX(window->width, req.width);
      window->height = MAX(window->height, req.height);
      gtk_window_set_default_size(GTK_WINDOW(widget), window->width, window->height);
   }
   GTK_WIDGET_CLASS(parentClass)->show(widget);
}

gint Gravity(guint flags)
{
   bool right = (flags & VM_WINDOW_X_NEGATIVE) != 0;
   bool bottom = (flags & VM_WINDOW_Y_NEGATIVE) != 0;
   if (right && bottom) {
      return SouthEastGravity;
   }
   if (right) {
      return NorthEastGravity;
   }
   return bottom ? SouthWestGravity : NorthWestGravity;
}

/*
 * A position from the right or bottom edge keeps its distance from that
 * edge on a screen of another size.
 */
void OnMap(GtkWidget *widget)
{
   VmWindow *window = VM_WINDOW(widget);
   if ((window->flags & kBothPositions) == kBothPositions) {
      gint w, h;
      gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
      GdkScreen *screen = gtk_widget_get_screen(widget);
      if (window->flags & VM_WINDOW_X_NEGATIVE) {
         window->x += gdk_screen_get_width(screen) - w;
      }
      if (window->flags & VM_WINDOW_Y_NEGATIVE) {
         window->y += gdk_screen_get_height(screen) - h;
      }
      // GTK's own record, and the X window itself before it is mapped.
      gtk_window_move(GTK_WINDOW(widget), window->x, window->y);
      gdk_window_move(widget->window, window->x, window->y);
      VmWindowSetHints(widget->window, window->x, window->y, Gravity(window->flags));
   }
   GTK_WIDGET_CLASS(parentClass)->map(widget);
}

/* Once mapped, the window manager is free to place the window again. */
gboolean OnMapEvent(GtkWidget *widget, GdkEvent *, gpointer)
{
   VmWindow *window = VM_WINDOW(widget);
   if ((window->flags & kBothPositions) == kBothPositions) {
      window->flags &= ~kBothPositions;
      VmWindowClearHints(widget->window, kPositionHints);
   }
   return FALSE;
}

/*
 * A focused text widget gets its keys before the window's accelerators:
 * GTK's own order runs the accelerators first, so Ctrl+Z in a VM's notes
 * suspended the VM instead of undoing.  What the text widget leaves goes
 * on as before: accelerators and mnemonics, then the key bindings.
 */
gboolean OnKeyPress(GtkWidget *widget, GdkEventKey *event)
{
   GtkWindow *window = GTK_WINDOW(widget);
   GtkWidget *focus = gtk_window_get_focus(window);
   if (focus == nullptr || !(GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus))) {
      return GTK_WIDGET_CLASS(parentClass)->key_press_event(widget, event);
   }
   if (gtk_window_propagate_key_event(window, event) || gtk_window_activate_key(window, event)) {
      return TRUE;
   }
   // The window's own handler ends with its parent's: the bindings.
   GtkWidgetClass *bin = GTK_WIDGET_CLASS(g_type_class_peek_parent(parentClass));
   return bin->key_press_event != nullptr && bin->key_press_event(widget, event);
}

void ClassInit(gpointer klass, gpointer)
{
   parentClass = GTK_WINDOW_CLASS(g_type_class_peek_parent(klass));
   GtkWidgetClass *widgetClass = GTK_WIDGET_CLASS(klass);
   widgetClass->show = OnShow;
   widgetClass->map = OnMap;
   widgetClass->key_press_event = OnKeyPress;
}

void InstanceInit(GTypeInstance *instance, gpointer)
{
   VmWindow *window = reinterpret_cast<VmWindow *>(instance);
   window->x = window->y = window->width = window->height = 0;
   window->flags = 0;
   g_signal_connect(instance, "map_event", G_CALLBACK(OnMapEvent), nullptr);
}

/* The window's normal hints, changed by change and written back. */
template <class F>
void ChangeHints(GdkWindow *window, F change)
{
   Display *display = GDK_WINDOW_XDISPLAY(window);
   Window xid = GDK_WINDOW_XID(window);
   XSizeHints hints = {};
   long supplied = 0;
   if (!XGetWMNormalHints(display, xid, &hints, &supplied)) {
      hints.flags = 0;
   }
   change(hints);
   XSetWMNormalHints(display, xid, &hints);
}

} // namespace

GType VmWindow_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      GTypeInfo info = {};
      info.class_size = sizeof(VmWindowClass);
      info.class_init = ClassInit;
      info.instance_size = sizeof(VmWindow);
      info.instance_init = InstanceInit;
      type = g_type_register_static(GTK_TYPE_WINDOW, "VmWindow", &info, GTypeFlags(0));
   }
   return type;
}

GtkWidget *VmWindow_New(GtkWindowType type)
{
   return GTK_WIDGET(g_object_new(VM_TYPE_WINDOW, "type", type, nullptr));
}

void VmWindow_SetPlacement(VmWindow *window, gint x, gint y, gint width, gint height, guint flags)
{
   g_return_if_fail(VM_IS_WINDOW(window));
   window->x = x;
   window->y = y;
   window->width = width;
   window->height = height;
   window->flags = flags;
}

void VmWindowSetHints(GdkWindow *window, gint x, gint y, gint gravity)
{
   g_return_if_fail(window != nullptr);
   ChangeHints(window, [&](XSizeHints &hints) {
      hints.flags |= kPositionHints;
      hints.x = x;
      hints.y = y;
      hints.win_gravity = gravity;
   });
}

void VmWindowClearHints(GdkWindow *window, glong flags)
{
   g_return_if_fail(window != nullptr);
   ChangeHints(window, [&](XSizeHints &hints) { hints.flags &= ~flags; });
}

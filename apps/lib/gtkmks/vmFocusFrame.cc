/* The frame around a VM's screen; see vmFocusFrame.h. */
#include "gtkmks/vmFocusFrame.h"

#include "misc/panic.h"

// Draws a focus line around a GtkFrame's child while that child has the focus.
// VmFocusFrame_GetFocusSize gives the margin for the line: the size request adds it, the child
// allocation takes it away again, and the expose handler paints in it. Signal handlers on the
// child queue a redraw when its focus changes. Switching drawFocus off makes the margin zero and
// removes the frame's border too.
struct VmFocusFrame {
   // Must stay first: GObject casts the same pointer to the parent type and to this one.
   GtkFrame frame;
   // Zero while no child is connected; GObject clears a new instance.
   gulong focusInHandler;
   gulong focusOutHandler;
   int drawFocus;
};

struct VmFocusFrameClass {
   GtkFrameClass parent;
};

namespace {

GtkFrameClass *parentClass;

VmFocusFrame *VmFocusFrameCheck(GtkWidget *w)
{
   ASSERT(w != nullptr && VM_IS_FOCUS_FRAME(w));
   return VM_FOCUS_FRAME(w);
}

void VmFocusFrameSizeRequest(GtkWidget *widget, GtkRequisition *req)
{
   GTK_WIDGET_CLASS(parentClass)->size_request(widget, req);
   int x, y;
   VmFocusFrame_GetFocusSize(widget, &x, &y);
   // The margin lies on both sides: a line width of 1 and a padding of 1 give x = 2 and 4 more
   // pixels.
   req->width += 2 * x;
   req->height += 2 * y;
}

void VmFocusFrameChildAllocation(GtkFrame *frame, GtkAllocation *alloc)
{
   parentClass->compute_child_allocation(frame, alloc);
   int x, y;
   VmFocusFrame_GetFocusSize(GTK_WIDGET(frame), &x, &y);
   alloc->x += x;
   alloc->y += y;
   // A frame narrower than its margins would give a negative width: 3 - 2 * 2 is -1, raised to 1.
   alloc->width = MAX(1, alloc->width - 2 * x);
   alloc->height = MAX(1, alloc->height - 2 * y);
}

gboolean VmFocusFrameExpose(GtkWidget *widget, GdkEventExpose *ev)
{
   gboolean result = GTK_WIDGET_CLASS(parentClass)->expose_event(widget, ev);
   GtkWidget *child = GTK_BIN(widget)->child;
   // Painted after the parent's drawing so that it stays on top. Only the direct child's focus
   // counts, not that of a widget inside it.
   if (VM_FOCUS_FRAME(widget)->drawFocus && child != nullptr && gtk_widget_has_focus(child)) {
      gtk_paint_focus(widget->style, widget->window, GtkStateType(GTK_WIDGET_STATE(widget)), &ev->area,
                      widget, "button", widget->allocation.x, widget->allocation.y,
                      widget->allocation.width, widget->allocation.height);
   }
   return result;
}

gboolean VmFocusFrameOnChildFocus(GtkWidget *, GdkEventFocus *, gpointer frame)
{
   gtk_widget_queue_draw(GTK_WIDGET(frame));
   // FALSE lets the child's other focus handlers run.
   return FALSE;
}

void VmFocusFrameAdd(GtkContainer *container, GtkWidget *child)
{
   VmFocusFrame *f = VM_FOCUS_FRAME(container);
   GTK_CONTAINER_CLASS(parentClass)->add(container, child);
   f->focusInHandler =
      g_signal_connect(child, "focus_in_event", G_CALLBACK(VmFocusFrameOnChildFocus), f);
   f->focusOutHandler =
      g_signal_connect(child, "focus_out_event", G_CALLBACK(VmFocusFrameOnChildFocus), f);
}

void VmFocusFrameRemove(GtkContainer *container, GtkWidget *child)
{
   VmFocusFrame *f = VM_FOCUS_FRAME(container);
   // The handlers hold a bare pointer to this frame, so a child that outlives it must not keep
   // them. Disconnect before the parent's remove, which may drop the last reference to the child.
   if (f->focusInHandler != 0) {
      g_signal_handler_disconnect(child, f->focusInHandler);
      g_signal_handler_disconnect(child, f->focusOutHandler);
      f->focusInHandler = f->focusOutHandler = 0;
   }
   GTK_CONTAINER_CLASS(parentClass)->remove(container, child);
}

void VmFocusFrameInit(GTypeInstance *instance, gpointer)
{
   VM_FOCUS_FRAME(instance)->drawFocus = 1;
}

void VmFocusFrameClassInit(gpointer klass, gpointer)
{
   parentClass = GTK_FRAME_CLASS(g_type_class_peek_parent(klass));
   GTK_WIDGET_CLASS(klass)->size_request = VmFocusFrameSizeRequest;
   GTK_WIDGET_CLASS(klass)->expose_event = VmFocusFrameExpose;
   GTK_CONTAINER_CLASS(klass)->add = VmFocusFrameAdd;
   GTK_CONTAINER_CLASS(klass)->remove = VmFocusFrameRemove;
   GTK_FRAME_CLASS(klass)->compute_child_allocation = VmFocusFrameChildAllocation;
}

}  // namespace

GType VmFocusFrame_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      static const GTypeInfo info = {sizeof(VmFocusFrameClass), nullptr, nullptr, VmFocusFrameClassInit,
                                     nullptr, nullptr, sizeof(VmFocusFrame), 0, VmFocusFrameInit,
                                     nullptr};
      type = g_type_register_static(GTK_TYPE_FRAME, "VmFocusFrame", &info, GTypeFlags(0));
   }
   return type;
}

GtkWidget *VmFocusFrame_New(void)
{
   return GTK_WIDGET(g_object_new(VM_TYPE_FOCUS_FRAME, nullptr));
}

void VmFocusFrame_GetFocusSize(GtkWidget *w, int *x, int *y)
{
   VmFocusFrame *f = VmFocusFrameCheck(w);
   ASSERT(x != nullptr && y != nullptr);
   if (!f->drawFocus) {
      *x = *y = 0;
      return;
   }
   gint width = 0, padding = 0;
   // Read from the style at each call, so a theme change is followed.
   gtk_widget_style_get(w, "focus-line-width", &width, "focus-padding", &padding, nullptr);
   *x = *y = width + padding;
}

void VmFocusFrame_SetDrawFocus(GtkWidget *w, gboolean on)
{
   VmFocusFrame *f = VmFocusFrameCheck(w);
   // Compares truth values, so any nonzero argument means on, and an unchanged state causes no new
   // layout.
   if ((f->drawFocus != 0) == (on != FALSE)) {
      return;
   }
   f->drawFocus = on != FALSE;
   GtkRcStyle *rc = gtk_widget_get_modifier_style(w);
   // In an rc style -1 means unset, which gives the theme's thickness back; 0 overrides it and
   // leaves no border.
   rc->xthickness = on ? -1 : 0;
   rc->ythickness = on ? -1 : 0;
   // Changing the rc style has no effect on the widget until it is applied here.
   gtk_widget_modify_style(w, rc);
   // The margin changed with it.
   gtk_widget_queue_resize(w);
}

gboolean VmFocusFrame_GetDrawFocus(GtkWidget *w)
{
   return VmFocusFrameCheck(w)->drawFocus != 0;
}

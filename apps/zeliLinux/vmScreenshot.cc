/*
 * The widget draws the picture itself on the event box's window; the
 * fitted copy is made once per fitted size and dropped when the mode
 * changes.
 */
#include "zeliLinux/vmScreenshot.h"

struct _VmScreenshot {
   GtkEventBox box;
   GdkPixbuf *pixbuf;
   GdkPixbuf *fitted;
   gboolean clickable;
   gboolean scaled;
   gboolean pressed;
};

namespace {

struct VmScreenshotClass {
   GtkEventBoxClass parentClass;
};

GtkEventBoxClass *parentClass = nullptr;

void DropFitted(VmScreenshot *shot)
{
   if (shot->fitted != nullptr) {
      g_object_unref(shot->fitted);
      shot->fitted = nullptr;
   }
}

/* The picture's size fitted into width x height, the aspect ratio kept, at least 1 x 1. */
void FitSize(VmScreenshot *shot, int width, int height, int *w, int *h)
{
   int pw = gdk_pixbuf_get_width(shot->pixbuf);
   int ph = gdk_pixbuf_get_height(shot->pixbuf);
   if (static_cast<gint64>(width) * ph <= static_cast<gint64>(height) * pw) {
      *w = width;
      *h = static_cast<int>(static_cast<gint64>(width) * ph / pw);
   } else {
      *h = height;
      *w = static_cast<int>(static_cast<gint64>(height) * pw / ph);
   }
   *w = MAX(1, *w);
   *h = MAX(1, *h);
}

GdkPixbuf *Shown(VmScreenshot *shot)
{
   if (!shot->scaled) {
      return shot->pixbuf;
   }
   GtkAllocation *a = &GTK_WIDGET(shot)->allocation;
   int w, h;
   FitSize(shot, MAX(1, a->width), MAX(1, a->height), &w, &h);
   if (shot->fitted != nullptr &&
       (gdk_pixbuf_get_width(shot->fitted) != w || gdk_pixbuf_get_height(shot->fitted) != h)) {
      DropFitted(shot);
   }
   if (shot->fitted == nullptr) {
      shot->fitted = gdk_pixbuf_scale_simple(shot->pixbuf, w, h, GDK_INTERP_BILINEAR);
   }
   return shot->fitted;
}

void ScreenshotSizeRequest(GtkWidget *widget, GtkRequisition *req)
{
   VmScreenshot *shot = VM_SCREENSHOT(widget);
   req->width = shot->scaled ? 1 : gdk_pixbuf_get_width(shot->pixbuf);
   req->height = shot->scaled ? 1 : gdk_pixbuf_get_height(shot->pixbuf);
}

gboolean ScreenshotExpose(GtkWidget *widget, GdkEventExpose *event)
{
   GTK_WIDGET_CLASS(parentClass)->expose_event(widget, event);
   GdkPixbuf *pb = Shown(VM_SCREENSHOT(widget));
   if (pb != nullptr && event->window == widget->window) {
      gdk_draw_pixbuf(widget->window, widget->style->black_gc, pb, 0, 0, 0, 0, gdk_pixbuf_get_width(pb),
                      gdk_pixbuf_get_height(pb), GDK_RGB_DITHER_NORMAL, 0, 0);
   }
   return FALSE;
}

void ScreenshotRealize(GtkWidget *widget)
{
   GTK_WIDGET_CLASS(parentClass)->realize(widget);
   if (VM_SCREENSHOT(widget)->clickable) {
      GdkCursor *hand = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_HAND2);
      gdk_window_set_cursor(widget->window, hand);
      gdk_cursor_unref(hand);
   }
}

gboolean ScreenshotButtonPress(GtkWidget *widget, GdkEventButton *event)
{
   VmScreenshot *shot = VM_SCREENSHOT(widget);
   if (shot->clickable && event->button == 1 && event->type == GDK_BUTTON_PRESS) {
      shot->pressed = TRUE;
      return TRUE;
   }
   return FALSE;
}

gboolean ScreenshotButtonRelease(GtkWidget *widget, GdkEventButton *event)
{
   VmScreenshot *shot = VM_SCREENSHOT(widget);
   if (!shot->pressed || event->button != 1) {
      return FALSE;
   }
   shot->pressed = FALSE;
   shot->scaled = !shot->scaled;
   DropFitted(shot);
   gtk_widget_queue_resize(widget);
   g_signal_emit_by_name(widget, "vm_scale_changed");
   return TRUE;
}

void ScreenshotFinalize(GObject *object)
{
   VmScreenshot *shot = VM_SCREENSHOT(object);
   DropFitted(shot);
   if (shot->pixbuf != nullptr) {
      g_object_unref(shot->pixbuf);
      shot->pixbuf = nullptr;
   }
   G_OBJECT_CLASS(parentClass)->finalize(object);
}

void ScreenshotClassInit(gpointer klass, gpointer)
{
   parentClass = GTK_EVENT_BOX_CLASS(g_type_class_peek_parent(klass));
   G_OBJECT_CLASS(klass)->finalize = ScreenshotFinalize;
   GtkWidgetClass *widgetClass = GTK_WIDGET_CLASS(klass);
   widgetClass->size_request = ScreenshotSizeRequest;
   widgetClass->expose_event = ScreenshotExpose;
   widgetClass->realize = ScreenshotRealize;
   widgetClass->button_press_event = ScreenshotButtonPress;
   widgetClass->button_release_event = ScreenshotButtonRelease;
   g_signal_new("vm_scale_changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

void ScreenshotInit(GTypeInstance *instance, gpointer)
{
   VmScreenshot *shot = reinterpret_cast<VmScreenshot *>(instance);
   shot->pixbuf = nullptr;
   shot->fitted = nullptr;
   shot->clickable = FALSE;
   shot->scaled = FALSE;
   shot->pressed = FALSE;
   gtk_widget_add_events(GTK_WIDGET(shot), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
}

} // namespace

GType VmScreenshot_GetType(void)
{
   static GType type = 0;
   if (type == 0) {
      static const GTypeInfo info = {
         sizeof(VmScreenshotClass), nullptr, nullptr, ScreenshotClassInit, nullptr, nullptr,
         sizeof(VmScreenshot),      0,       ScreenshotInit, nullptr,
      };
      type = g_type_register_static(GTK_TYPE_EVENT_BOX, "VmScreenshot", &info, GTypeFlags(0));
   }
   return type;
}

GtkWidget *VmScreenshot_New(GdkPixbuf *pixbuf, gboolean clickable, gboolean scaled)
{
   g_return_val_if_fail(GDK_IS_PIXBUF(pixbuf), nullptr);
   VmScreenshot *shot = VM_SCREENSHOT(g_object_new(VM_TYPE_SCREENSHOT, nullptr));
   shot->pixbuf = pixbuf;
   shot->clickable = clickable;
   shot->scaled = scaled;
   return GTK_WIDGET(shot);
}

gboolean VmScreenshot_IsScaled(GtkWidget *widget)
{
   g_return_val_if_fail(VM_IS_SCREENSHOT(widget), FALSE);
   return VM_SCREENSHOT(widget)->scaled;
}

GdkPixbuf *VmScreenshot_GetShown(GtkWidget *widget)
{
   g_return_val_if_fail(VM_IS_SCREENSHOT(widget), nullptr);
   VmScreenshot *shot = VM_SCREENSHOT(widget);
   if (shot->scaled && (widget->allocation.width <= 1 && widget->allocation.height <= 1)) {
      return nullptr;
   }
   return Shown(shot);
}

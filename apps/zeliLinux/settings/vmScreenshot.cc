/*
 * The picture is a GtkImage child, made at allocation: fitted copies for
 * the scaled mode, the picture itself for the natural one.  The event
 * box's window is cut to the picture, so clicks beside it pass by.
 */
#include "zeliLinux/settings/vmScreenshot.h"

#include "lui/utils.h"

namespace {

GtkWidgetClass *parentClass = nullptr;
guint scaleChangedSignal = 0;

/* The picture's size fitted into width x height, the aspect ratio kept, at least 1 x 1. */
void FitSize(const VmScreenshot *shot, gint width, gint height, gint *w, gint *h)
{
   gint64 pw = shot->width, ph = shot->height;
   if (gint64(height) * pw < gint64(width) * ph) {
      *h = height;
      *w = gint(gint64(height) * pw / ph);
   } else {
      *w = width;
      *h = gint(gint64(width) * ph / pw);
   }
   *w = MAX(1, *w);
   *h = MAX(1, *h);
}

/* The size the picture takes in an allocation of width x height. */
void ShownSize(const VmScreenshot *shot, gint width, gint height, gint *w, gint *h)
{
   if (shot->scaled) {
      FitSize(shot, width, height, w, h);
   } else {
      *w = shot->width;
      *h = shot->height;
   }
}

void ReplaceImage(VmScreenshot *shot, GdkPixbuf *picture)
{
   GtkWidget *old = GTK_BIN(shot)->child;
   if (old != nullptr) {
      gtk_container_remove(GTK_CONTAINER(shot), old);
   }
   shot->image = gtk_image_new_from_pixbuf(picture);
   gtk_widget_show(shot->image);
   gtk_container_add(GTK_CONTAINER(shot), shot->image);
}

bool ImageIsOfSize(GtkWidget *image, gint w, gint h)
{
   GdkPixbuf *shown = gtk_image_get_pixbuf(GTK_IMAGE(image));
   return shown != nullptr && gdk_pixbuf_get_width(shown) == w && gdk_pixbuf_get_height(shown) == h;
}

void ScreenshotSizeRequest(GtkWidget *widget, GtkRequisition *req)
{
   VmScreenshot *shot = VM_SCREENSHOT(widget);
   req->width = shot->scaled ? 0 : shot->width;
   req->height = shot->scaled ? 0 : shot->height;
   GtkWidget *child = GTK_BIN(widget)->child;
   if (child != nullptr) {
      GtkRequisition ignored;
      gtk_widget_size_request(child, &ignored);
   }
}

void ScreenshotSizeAllocate(GtkWidget *widget, GtkAllocation *alloc)
{
   VmScreenshot *shot = VM_SCREENSHOT(widget);
   widget->allocation = *alloc;
   if (shot->pixbuf == nullptr) {
      return;
   }
   gint w, h;
   ShownSize(shot, MAX(1, alloc->width), MAX(1, alloc->height), &w, &h);
   if (shot->scaled) {
      if (shot->image == nullptr || !ImageIsOfSize(shot->image, w, h)) {
         GdkPixbuf *fitted = gdk_pixbuf_scale_simple(shot->pixbuf, w, h, Lui_GetInterpType(w, h));
         if (fitted != nullptr) {
            ReplaceImage(shot, fitted);
            g_object_unref(fitted);
         }
      }
   } else if (shot->image == nullptr) {
      ReplaceImage(shot, shot->pixbuf);
   }
   if (GTK_WIDGET_REALIZED(widget) && !GTK_WIDGET_NO_WINDOW(widget)) {
      gdk_window_move_resize(widget->window, alloc->x, alloc->y, w, h);
   }
   GtkWidget *child = GTK_BIN(widget)->child;
   if (child != nullptr) {
      GtkAllocation inner = {0, 0, w, h};
      gtk_widget_size_allocate(child, &inner);
   }
}

void ScreenshotRealize(GtkWidget *widget)
{
   parentClass->realize(widget);
   VmScreenshot *shot = VM_SCREENSHOT(widget);
   // Realized after its allocation: the window is cut to the picture here.
   GtkWidget *child = GTK_BIN(widget)->child;
   if (child != nullptr) {
      gdk_window_resize(widget->window, MAX(1, child->allocation.width), MAX(1, child->allocation.height));
   }
   if (shot->clickable) {
      GdkCursor *hand = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_HAND2);
      gdk_window_set_cursor(widget->window, hand);
      gdk_cursor_unref(hand);
   }
}

gboolean ScreenshotButtonPress(GtkWidget *widget, GdkEventButton *event)
{
   if (!VM_SCREENSHOT(widget)->clickable) {
      return FALSE;
   }
   // The release comes here even when the pointer has left the picture.
   if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
      gtk_grab_add(widget);
   }
   return TRUE;
}

gboolean ScreenshotButtonRelease(GtkWidget *widget, GdkEventButton *event)
{
   VmScreenshot *shot = VM_SCREENSHOT(widget);
   if (!shot->clickable) {
      return FALSE;
   }
   if (event->button == 1) {
      gtk_grab_remove(widget);
      shot->image = nullptr;   // the next allocation makes the picture of the new mode
      shot->scaled = !shot->scaled;
      gtk_widget_queue_resize(widget);
      g_signal_emit(widget, scaleChangedSignal, 0);
   }
   return TRUE;
}

// Destroy may run more than once: the picture goes on the first.
void ScreenshotDestroy(GtkObject *object)
{
   VmScreenshot *shot = VM_SCREENSHOT(object);
   if (shot->pixbuf != nullptr) {
      g_object_unref(shot->pixbuf);
      shot->pixbuf = nullptr;
   }
   shot->image = nullptr;
   GTK_OBJECT_CLASS(parentClass)->destroy(object);
}

void ScreenshotClassInit(gpointer klass)
{
   parentClass = GTK_WIDGET_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = ScreenshotDestroy;
   GtkWidgetClass *widgetClass = GTK_WIDGET_CLASS(klass);
   widgetClass->size_request = ScreenshotSizeRequest;
   widgetClass->size_allocate = ScreenshotSizeAllocate;
   widgetClass->realize = ScreenshotRealize;
   widgetClass->button_press_event = ScreenshotButtonPress;
   widgetClass->button_release_event = ScreenshotButtonRelease;
   scaleChangedSignal = g_signal_new("vm_scale_changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_FIRST,
                                     G_STRUCT_OFFSET(VmScreenshotClass, vm_scale_changed), nullptr, nullptr,
                                     g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

void ScreenshotInit(GTypeInstance *object, gpointer)
{
   VmScreenshot *shot = reinterpret_cast<VmScreenshot *>(object);
   shot->pixbuf = nullptr;
   shot->width = 0;
   shot->height = 0;
   shot->clickable = FALSE;
   shot->scaled = FALSE;
   shot->image = nullptr;
   gtk_widget_add_events(GTK_WIDGET(shot), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
}

} // namespace

GtkType VmScreenshot_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VmScreenshot"), sizeof(VmScreenshot), sizeof(VmScreenshotClass),
                          ScreenshotClassInit, ScreenshotInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_EVENT_BOX, &info);
   }
   return type;
}

GtkWidget *VmScreenshot_New(GdkPixbuf *pixbuf, gboolean clickable, gboolean scaled)
{
   g_return_val_if_fail(GDK_IS_PIXBUF(pixbuf), nullptr);
   GtkWidget *widget = gtk_widget_new(VmScreenshot_GetType(), nullptr);
   VmScreenshot *shot = VM_SCREENSHOT(widget);
   shot->pixbuf = pixbuf;
   shot->width = gdk_pixbuf_get_width(pixbuf);
   shot->height = gdk_pixbuf_get_height(pixbuf);
   shot->clickable = clickable;
   shot->scaled = scaled;
   return widget;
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
   return shot->image != nullptr ? gtk_image_get_pixbuf(GTK_IMAGE(shot->image)) : nullptr;
}

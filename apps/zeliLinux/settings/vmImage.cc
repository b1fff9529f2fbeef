#include "zeliLinux/settings/vmImage.h"

#include "lui/utils.h"

namespace {

GtkObjectClass *parentClass = nullptr;

void ImageSizeRequest(GtkWidget *widget, GtkRequisition *req)
{
   VmImage *self = VM_IMAGE(widget);
   req->width = self->width;
   req->height = self->height;
   GtkWidget *child = GTK_BIN(widget)->child;
   if (child != nullptr) {
      // Kept current for its own sake; the picture's size is what counts.
      GtkRequisition ignored;
      gtk_widget_size_request(child, &ignored);
   }
}

bool ShowsSize(GtkWidget *image, gint width, gint height)
{
   GdkPixbuf *shown = gtk_image_get_pixbuf(GTK_IMAGE(image));
   return shown != nullptr && gdk_pixbuf_get_width(shown) == width && gdk_pixbuf_get_height(shown) == height;
}

void ImageSizeAllocate(GtkWidget *widget, GtkAllocation *alloc)
{
   VmImage *self = VM_IMAGE(widget);
   widget->allocation = *alloc;
   gint width = MAX(1, alloc->width);
   gint height = MAX(1, alloc->height);
   if (self->pixbuf != nullptr && (self->image == nullptr || !ShowsSize(self->image, width, height))) {
      GdkPixbuf *scaled = gdk_pixbuf_scale_simple(self->pixbuf, width, height, Lui_GetInterpType(width, height));
      if (scaled != nullptr) {
         GtkWidget *image = gtk_image_new_from_pixbuf(scaled);
         g_object_unref(scaled);
         GtkWidget *old = GTK_BIN(widget)->child;
         if (old != nullptr) {
            gtk_container_remove(GTK_CONTAINER(widget), old);
         }
         self->image = image;
         gtk_widget_show(image);
         gtk_container_add(GTK_CONTAINER(widget), image);
      }
   }
   GtkWidget *child = GTK_BIN(widget)->child;
   if (child != nullptr) {
      gtk_widget_size_allocate(child, alloc);
   }
}

// Destroy may run more than once: the picture goes on the first.
void ImageDestroy(GtkObject *object)
{
   VmImage *self = VM_IMAGE(object);
   if (self->pixbuf != nullptr) {
      g_object_unref(self->pixbuf);
      self->pixbuf = nullptr;
   }
   self->image = nullptr;
   parentClass->destroy(object);
}

void ImageClassInit(gpointer klass)
{
   parentClass = GTK_OBJECT_CLASS(g_type_class_peek_parent(klass));
   GTK_OBJECT_CLASS(klass)->destroy = ImageDestroy;
   GtkWidgetClass *widgetClass = GTK_WIDGET_CLASS(klass);
   widgetClass->size_request = ImageSizeRequest;
   widgetClass->size_allocate = ImageSizeAllocate;
}

void ImageInit(GTypeInstance *object, gpointer)
{
   VmImage *self = reinterpret_cast<VmImage *>(object);
   GTK_WIDGET_SET_FLAGS(GTK_WIDGET(self), GTK_NO_WINDOW);
   self->pixbuf = nullptr;
   self->image = nullptr;
   self->width = 0;
   self->height = 0;
}

} // namespace

GtkType VmImage_GetType(void)
{
   static GtkType type = 0;
   if (type == 0) {
      GtkTypeInfo info = {const_cast<gchar *>("VmImage"), sizeof(VmImage), sizeof(VmImageClass),
                          ImageClassInit, ImageInit, nullptr, nullptr, nullptr};
      type = gtk_type_unique(GTK_TYPE_BIN, &info);
   }
   return type;
}

GtkWidget *VmImage_New(GdkPixbuf *pixbuf)
{
   g_return_val_if_fail(GDK_IS_PIXBUF(pixbuf), nullptr);
   GtkWidget *widget = gtk_widget_new(VmImage_GetType(), nullptr);
   VmImage *self = VM_IMAGE(widget);
   self->pixbuf = pixbuf;
   self->width = gdk_pixbuf_get_width(pixbuf);
   self->height = gdk_pixbuf_get_height(pixbuf);
   return widget;
}

/*
 * Sizes a one-child container by GTK's request and allocate passes, and signals when the driving
 * size changes so that a handler can answer with a new driven size.
 */
#include "view/widthHeight.h"

#include <algorithm>

namespace view {

WidthHeight::WidthHeight(Dimension d, int size)
   : driving(d), drivenSize(std::max(size, 0))
{
}

void
WidthHeight::SetDrivenSize(int size)
{
   size = std::max(size, 0);
   if (size != drivenSize) {
      drivenSize = size;
      queue_resize();
   }
}

void
WidthHeight::on_size_request(Gtk::Requisition *req)
{
   Gtk::Requisition child = {0, 0};
   Gtk::Widget *c = get_child();
   if (c != nullptr && c->is_visible()) {
      // The child is asked even though its driven extent is ignored, as GTK 2 expects a size
      // request before an allocation.
      child = c->size_request();
   }
   int border = 2 * static_cast<int>(get_border_width());
   if (driving == HEIGHT) {
      req->width = drivenSize + border;
      req->height = child.height + border;
   } else {
      req->width = child.width + border;
      req->height = drivenSize + border;
   }
}

void
WidthHeight::on_size_allocate(Gtk::Allocation &alloc)
{
   set_allocation(alloc);
   int border = static_cast<int>(get_border_width());
   int w = std::max(alloc.get_width() - 2 * border, 0);
   int h = std::max(alloc.get_height() - 2 * border, 0);
   Gtk::Widget *c = get_child();
   if (c != nullptr && c->is_visible()) {
      Gtk::Allocation inner(alloc.get_x() + border, alloc.get_y() + border, std::max(w, 1),
                            std::max(h, 1));
      c->size_allocate(inner);
   }
   int size = driving == HEIGHT ? h : w;
   // With HEIGHT driving, a border of 5 and an allocation of 100 by 60, size is 50. Storing it
   // before emitting lets a handler read it, and a relayout at the same size emits nothing, which
   // ends the cycle.
   if (size != drivingSize) {
      drivingSize = size;
      drivingSizeChanged.emit();
   }
}

} // namespace view

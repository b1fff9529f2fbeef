/*
 * view::WidthHeight is a one-child container whose size in one dimension
 * (the driving one) is whatever its parent allocates and whose size in the
 * other (the driven one) the program sets, typically from the driving size
 * and an aspect ratio.  It asks for the driven size set (plus its border)
 * whatever the child asks for there, and in the driving dimension for what
 * the child asks.  Each allocation that gives the child a new driving size
 * emits drivingSizeChanged, after the child was allocated; a handler may
 * set the driven size from there, and the new size is laid out next.
 */
#ifndef QARSEN_VIEW_WIDTHHEIGHT_H
#define QARSEN_VIEW_WIDTHHEIGHT_H

#include <gtkmm.h>

namespace view {

class WidthHeight : public Gtk::Bin {
public:
   enum Dimension {
      WIDTH = 0,
      HEIGHT = 1,
   };

   /* driving: the allocated dimension; drivenSize: what is asked for in the
    * other until SetDrivenSize changes it. */
   WidthHeight(Dimension driving, int drivenSize);

   /* The child's extent in the driving dimension at the last allocation;
    * 0 before the first. */
   int GetDrivingSize() const { return drivingSize; }
   /* Negative sizes count as 0; a change asks for a new size. */
   void SetDrivenSize(int size);

   sigc::signal<void> drivingSizeChanged;

protected:
   void on_size_request(Gtk::Requisition *req) override;
   void on_size_allocate(Gtk::Allocation &alloc) override;

private:
   Dimension driving;
   int drivenSize;
   int drivingSize = 0;
};

} // namespace view

#endif

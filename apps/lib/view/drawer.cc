#include "view/drawer.h"

#include <algorithm>

namespace view {

OvBox::OvBox()
{
   set_has_window(false);
   overFrame.set_parent(*this);
   overFrame.show();
}

void OvBox::SetOver(Gtk::Widget &w)
{
   if (over != nullptr) {
      overFrame.remove();
   }
   over = &w;
   overFrame.add(w);
   queue_resize();
}

void OvBox::SetUnder(Gtk::Widget &w)
{
   if (under != nullptr) {
      under->unparent();
   }
   under = &w;
   w.set_parent(*this);
   queue_resize();
}

void OvBox::SetFraction(double f)
{
   fraction = std::min(1.0, std::max(0.0, f));
   queue_resize();
}

void OvBox::SetOverlap(bool o)
{
   overlap = o;
   queue_resize();
}

void OvBox::SetMin(int pixels)
{
   minShown = pixels;
   queue_resize();
}

void OvBox::on_size_request(Gtk::Requisition *req)
{
   Gtk::Requisition u = {0, 0};
   if (under != nullptr && under->is_visible()) {
      u = under->size_request();
   }
   Gtk::Requisition o = overFrame.size_request();
   req->width = std::max(u.width, o.width);
   req->height = overlap ? std::max(u.height, o.height) : u.height + o.height;
}

void OvBox::on_size_allocate(Gtk::Allocation &alloc)
{
   set_allocation(alloc);
   Gtk::Requisition o = {0, 0};
   gtk_widget_get_child_requisition(GTK_WIDGET(overFrame.gobj()), &o);
   int shown = std::max(minShown, (int)(o.height * fraction + 0.5));
   shown = std::min(shown, o.height);
   if (under != nullptr) {
      Gtk::Allocation u = alloc;
      if (!overlap) {
         u.set_y(alloc.get_y() + shown);
         u.set_height(std::max(1, alloc.get_height() - shown));
      }
      under->size_allocate(u);
   }
   // Slid up out of sight by what is not shown.
   Gtk::Allocation a(alloc.get_x(), alloc.get_y() - (o.height - shown), alloc.get_width(),
                     std::max(1, o.height));
   overFrame.size_allocate(a);
}

void OvBox::on_add(Gtk::Widget *child)
{
   if (under == nullptr) {
      SetUnder(*child);
   } else {
      SetOver(*child);
   }
}

void OvBox::on_remove(Gtk::Widget *child)
{
   if (child == under) {
      under->unparent();
      under = nullptr;
      queue_resize();
   }
}

void OvBox::forall_vfunc(gboolean, GtkCallback callback, gpointer data)
{
   // Under first, so the over child draws on top of it.
   if (under != nullptr) {
      callback(GTK_WIDGET(under->gobj()), data);
   }
   callback(GTK_WIDGET(overFrame.gobj()), data);
}

GType OvBox::child_type_vfunc() const
{
   return under == nullptr || over == nullptr ? Gtk::Widget::get_type() : G_TYPE_NONE;
}

AutoDrawer::AutoDrawer()
{
   overFrame.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
   overFrame.signal_enter_notify_event().connect([this](GdkEventCrossing *) {
      PointerIn();
      return false;
   });
   overFrame.signal_leave_notify_event().connect([this](GdkEventCrossing *ev) {
      // Crossing into a child of the drawer is not leaving it.
      if (ev->detail != GDK_NOTIFY_INFERIOR) {
         PointerOut();
      }
      return false;
   });
   Refresh();
}

AutoDrawer::~AutoDrawer()
{
   timer.disconnect();
}

void AutoDrawer::SetActive(bool a)
{
   active = a;
   Refresh();
}

void AutoDrawer::SetSlideDelay(guint ms)
{
   delayMs = ms;
}

void AutoDrawer::SetOverlapPixels(int pixels)
{
   SetMin(pixels);
}

void AutoDrawer::SetNoOverlap(bool noOverlap)
{
   SetOverlap(!noOverlap);
}

void AutoDrawer::PointerIn()
{
   Schedule(true);
}

void AutoDrawer::PointerOut()
{
   Schedule(false);
}

void AutoDrawer::Schedule(bool open)
{
   wantOpen = open;
   timer.disconnect();
   if (!active) {
      return;
   }
   timer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &AutoDrawer::OnTimer), delayMs);
}

bool AutoDrawer::OnTimer()
{
   Refresh();
   return false;
}

void AutoDrawer::Refresh()
{
   SetFraction(!active || wantOpen ? 1.0 : 0.0);
}

} // namespace view

void ViewOvBox_SetOver(GtkWidget *ovBox, GtkWidget *over)
{
   auto *box = dynamic_cast<view::OvBox *>(Glib::wrap(ovBox));
   box->SetOver(*Glib::wrap(over));
}

void ViewOvBox_SetUnder(GtkWidget *ovBox, GtkWidget *under)
{
   auto *box = dynamic_cast<view::OvBox *>(Glib::wrap(ovBox));
   box->SetUnder(*Glib::wrap(under));
}

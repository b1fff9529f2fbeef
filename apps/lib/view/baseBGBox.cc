#include "view/baseBGBox.h"

namespace view {

BaseBGBox::BaseBGBox(Palette palette)
   : palette(palette)
{
   // The box paints itself instead of the event box's flat box.
   set_app_paintable(true);
   set_visible_window(true);
}

Gdk::Color
BaseBGBox::GetBackground() const
{
   Glib::RefPtr<const Gtk::Style> style = get_style();
   return palette == PALETTE_BASE ? style->get_base(Gtk::STATE_NORMAL)
                                  : style->get_bg(get_state());
}

/* The window's own background too, so what the server clears (a scroll,
 * a newly uncovered part) already has the right colour. */
void
BaseBGBox::UpdateWindow()
{
   if (is_realized()) {
      Gdk::Color c = GetBackground();
      get_window()->set_background(c);
      queue_draw();
   }
}

/*
 * An event box keeps its border outside its window; here the border is
 * part of the painted background (a lit light shows a margin around its
 * icon), so the window covers the whole allocation.
 */
void
BaseBGBox::FitWindow()
{
   if (!is_realized()) {
      return;
   }
   Gtk::Allocation a = get_allocation();
   get_window()->move_resize(a.get_x(), a.get_y(), std::max(a.get_width(), 1),
                             std::max(a.get_height(), 1));
   Gtk::Widget *child = get_child();
   if (child != nullptr && child->is_visible()) {
      int b = get_border_width();
      Gtk::Allocation c(b, b, std::max(a.get_width() - 2 * b, 1), std::max(a.get_height() - 2 * b, 1));
      child->size_allocate(c);
   }
}

void
BaseBGBox::on_size_allocate(Gtk::Allocation &alloc)
{
   Gtk::EventBox::on_size_allocate(alloc);
   FitWindow();
}

void
BaseBGBox::on_realize()
{
   Gtk::EventBox::on_realize();
   FitWindow();
   UpdateWindow();
}

void
BaseBGBox::on_style_changed(const Glib::RefPtr<Gtk::Style> &previous)
{
   Gtk::EventBox::on_style_changed(previous);
   UpdateWindow();
}

void
BaseBGBox::on_state_changed(Gtk::StateType previous)
{
   Gtk::EventBox::on_state_changed(previous);
   if (palette == PALETTE_STATE) {
      UpdateWindow();
   }
}

bool
BaseBGBox::on_expose_event(GdkEventExpose *event)
{
   if (is_drawable()) {
      GtkStyle *style = Gtk::Widget::gobj()->style;
      GdkGC *gc = palette == PALETTE_BASE ? style->base_gc[GTK_STATE_NORMAL]
                                          : style->bg_gc[Gtk::Widget::gobj()->state];
      gdk_draw_rectangle(event->window, gc, TRUE, event->area.x, event->area.y,
                         event->area.width, event->area.height);
   }
   return Gtk::EventBox::on_expose_event(event);
}

} // namespace view

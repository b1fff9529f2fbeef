#include "view/header.h"

namespace view {

Header::Header(const Glib::ustring &markup, Alignment alignment)
{
   set_app_paintable(true);
   label.set_markup(markup);
   label.set_alignment(alignment == ALIGN_LEFT ? 0.0 : alignment == ALIGN_CENTER ? 0.5 : 1.0,
                       0.5);
   label.set_justify(alignment == ALIGN_LEFT     ? Gtk::JUSTIFY_LEFT
                     : alignment == ALIGN_CENTER ? Gtk::JUSTIFY_CENTER
                                                 : Gtk::JUSTIFY_RIGHT);
   label.set_padding(6, 3);
   Pango::FontDescription bold;
   bold.set_weight(Pango::WEIGHT_BOLD);
   label.modify_font(bold);
   label.show();
   add(label);
}

void
Header::SetMarkup(const Glib::ustring &markup)
{
   label.set_markup(markup);
}

void
Header::on_realize()
{
   Gtk::EventBox::on_realize();
   get_window()->set_background(get_style()->get_bg(Gtk::STATE_SELECTED));
}

void
Header::on_style_changed(const Glib::RefPtr<Gtk::Style> &previous)
{
   Gtk::EventBox::on_style_changed(previous);
   // The text takes the selection's foreground to stand out on its band.
   label.modify_fg(Gtk::STATE_NORMAL, get_style()->get_fg(Gtk::STATE_SELECTED));
   if (is_realized()) {
      get_window()->set_background(get_style()->get_bg(Gtk::STATE_SELECTED));
   }
}

bool
Header::on_expose_event(GdkEventExpose *event)
{
   if (is_drawable()) {
      GtkStyle *style = Gtk::Widget::gobj()->style;
      gdk_draw_rectangle(event->window, style->bg_gc[GTK_STATE_SELECTED], TRUE, event->area.x,
                         event->area.y, event->area.width, event->area.height);
   }
   return Gtk::EventBox::on_expose_event(event);
}

} // namespace view

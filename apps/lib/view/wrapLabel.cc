#include "view/wrapLabel.h"

namespace view {

/*
 * The label's own line wrapping stays off: with it on, every size request
 * rebuilds the layout at a guessed width.  Pango wraps any layout that has
 * a width, so the width is put on the layout here before each use; the
 * label keeps a layout until its text or style changes, and each of those
 * asks for a new size, which puts the width back.
 */
WrapLabel::WrapLabel(const Glib::ustring &text)
   : Gtk::Label(text)
{
   set_line_wrap(false);
}

void
WrapLabel::ApplyWidth()
{
   int xpad, ypad;
   get_padding(xpad, ypad);
   Glib::RefPtr<Pango::Layout> layout = get_layout();
   layout->set_wrap(Pango::WRAP_WORD_CHAR);
   layout->set_width(wrapWidth < 0 ? -1 : std::max(wrapWidth - 2 * xpad, 1) * PANGO_SCALE);
}

void
WrapLabel::on_size_request(Gtk::Requisition *req)
{
   ApplyWidth();
   Gtk::Label::on_size_request(req);
   int xpad, ypad;
   get_padding(xpad, ypad);
   req->width = 2 * xpad;
}

void
WrapLabel::on_size_allocate(Gtk::Allocation &alloc)
{
   Gtk::Label::on_size_allocate(alloc);
   if (alloc.get_width() != wrapWidth) {
      wrapWidth = alloc.get_width();
      ApplyWidth();
      // The height at the new width; the same width again asks no more.
      queue_resize();
   }
}

void
WrapLabel::SetWrapWidth(int width)
{
   if (width != wrapWidth) {
      wrapWidth = width;
      ApplyWidth();
      queue_resize();
   }
}

/*
 * The label places its text by its requested width, which is none here; a
 * wrapped text is as wide as the allocation, so the label is made to see
 * that width while it draws or maps the pointer to the text.
 */
class WrapLabel::AsWide {
public:
   explicit AsWide(WrapLabel &l)
      : w(l.Gtk::Widget::gobj()), saved(w->requisition.width)
   {
      l.ApplyWidth();
      w->requisition.width = w->allocation.width;
   }
   ~AsWide() { w->requisition.width = saved; }

private:
   GtkWidget *w;
   int saved;
};

bool
WrapLabel::on_expose_event(GdkEventExpose *event)
{
   AsWide wide(*this);
   return Gtk::Label::on_expose_event(event);
}

bool
WrapLabel::on_button_press_event(GdkEventButton *event)
{
   AsWide wide(*this);
   return Gtk::Label::on_button_press_event(event);
}

bool
WrapLabel::on_motion_notify_event(GdkEventMotion *event)
{
   AsWide wide(*this);
   return Gtk::Label::on_motion_notify_event(event);
}

} // namespace view

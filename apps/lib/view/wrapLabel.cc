#include "view/wrapLabel.h"

namespace view {

WrapLabel::WrapLabel(const Glib::ustring &text) : Gtk::Label(text)
{
   set_line_wrap(true);
   set_alignment(0, 0);
}

void WrapLabel::SetText(const Glib::ustring &text)
{
   set_text(text);
   SetWrapWidth(wrapWidth);
}

void WrapLabel::SetMarkup(const Glib::ustring &markup)
{
   set_markup(markup);
   SetWrapWidth(wrapWidth);
}

void WrapLabel::on_size_request(Gtk::Requisition *req)
{
   // Any width will do; the height is that of the text at the last width.
   int w = 0, h = 0;
   get_layout()->get_pixel_size(w, h);
   int xpad = 0, ypad = 0;
   get_padding(xpad, ypad);
   req->width = 2 * xpad;
   req->height = h + 2 * ypad;
}

void WrapLabel::on_size_allocate(Gtk::Allocation &alloc)
{
   Gtk::Label::on_size_allocate(alloc);
   int xpad = 0, ypad = 0;
   get_padding(xpad, ypad);
   SetWrapWidth(alloc.get_width() - 2 * xpad);
}

void WrapLabel::SetWrapWidth(int width)
{
   if (width <= 0) {
      return;
   }
   get_layout()->set_width(width * PANGO_SCALE);
   if (width != wrapWidth) {
      wrapWidth = width;
      queue_resize();
   }
}

} // namespace view

#include "zeliLinux/flatCloseButton.h"

namespace ui {

void MakeFlatCloseButton(Gtk::Button &button)
{
   button.set_relief(Gtk::RELIEF_NONE);
   button.unset_flags(Gtk::CAN_FOCUS | Gtk::CAN_DEFAULT);
   Glib::RefPtr<Gtk::RcStyle> style = button.get_modifier_style();
   style->set_xthickness(0);
   style->set_ythickness(0);
   button.modify_style(style);
   Gtk::Image *image = Gtk::manage(new Gtk::Image(Gtk::Stock::CLOSE, Gtk::ICON_SIZE_MENU));
   Gtk::Requisition req = image->size_request();
   button.set_size_request(req.width, req.height);
   image->show();
   button.add(*image);
}

} // namespace ui

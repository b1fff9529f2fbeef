#include "zeliLinux/shell/flatCloseButton.h"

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
   // The image's size is its icon size's: measured without drawing the icon,
   // which would read the icon theme now.
   int width = 0, height = 0;
   gtk_icon_size_lookup_for_settings(gtk_widget_get_settings(GTK_WIDGET(button.gobj())),
                                     GTK_ICON_SIZE_MENU, &width, &height);
   int xpad = 0, ypad = 0;
   image->get_padding(xpad, ypad);
   button.set_size_request(width + 2 * xpad, height + 2 * ypad);
   image->show();
   button.add(*image);
}

} // namespace ui

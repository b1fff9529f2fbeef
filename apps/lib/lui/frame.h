/* A titled group: a bold title line with one content widget indented below it. */
#ifndef QARSEN_LUI_FRAME_H
#define QARSEN_LUI_FRAME_H

#include <gtkmm.h>

namespace lui {

class Frame : public Gtk::VBox {
public:
   explicit Frame(const Glib::ustring &title);
   void SetTitle(const Glib::ustring &text);
   /* Once per frame. */
   void SetContent(Gtk::Widget &widget);

protected:
   Gtk::HBox contentRow;
   Gtk::Widget *content = nullptr;
   Gtk::Label title;
};

} // namespace lui

#endif

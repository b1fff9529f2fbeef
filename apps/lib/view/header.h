/*
 * view::Header is the title band of a page, a section or a table column:
 * bold text on the style's selection colours, aligned left, centred or
 * right.  Its text is Pango markup.
 */
#ifndef QARSEN_VIEW_HEADER_H
#define QARSEN_VIEW_HEADER_H

#include <gtkmm.h>

namespace view {

class Header : public Gtk::EventBox {
public:
   enum Alignment {
      ALIGN_LEFT = 0,
      ALIGN_CENTER = 1,
      ALIGN_RIGHT = 2,
   };

   explicit Header(const Glib::ustring &markup = Glib::ustring(),
                   Alignment alignment = ALIGN_LEFT);

   void SetMarkup(const Glib::ustring &markup);
   /* The label that shows the text. */
   Gtk::Label &GetLabel() { return label; }

protected:
   void on_realize() override;
   void on_style_changed(const Glib::RefPtr<Gtk::Style> &previous) override;
   bool on_expose_event(GdkEventExpose *event) override;

private:
   Gtk::Label label;
};

} // namespace view

#endif

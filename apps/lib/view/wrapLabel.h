/*
 * A label that wraps its text to the width it is given instead of asking
 * for the width of its longest line.
 */
#ifndef QARSEN_VIEW_WRAPLABEL_H
#define QARSEN_VIEW_WRAPLABEL_H

#include <gtkmm.h>

namespace view {

class WrapLabel : public Gtk::Label {
public:
   explicit WrapLabel(const Glib::ustring &text = "");
   void SetText(const Glib::ustring &text);
   void SetMarkup(const Glib::ustring &markup);

protected:
   void on_size_request(Gtk::Requisition *req) override;
   void on_size_allocate(Gtk::Allocation &alloc) override;

private:
   void SetWrapWidth(int width);
   int wrapWidth = 0;
};

} // namespace view

#endif

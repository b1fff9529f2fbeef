/*
 * view::WrapLabel is a label that wraps its text at the width it is
 * allocated, not at a width guessed from the text.  It asks for no width of
 * its own (so a scrolled or packed parent can make it as narrow as it
 * likes) and for the height its text takes at its last allocated width;
 * a new width asks for a new size once.
 */
#ifndef QARSEN_VIEW_WRAPLABEL_H
#define QARSEN_VIEW_WRAPLABEL_H

#include <gtkmm.h>

namespace view {

class WrapLabel : public Gtk::Label {
public:
   explicit WrapLabel(const Glib::ustring &text = Glib::ustring());

   void SetText(const Glib::ustring &text) { set_text(text); }
   void SetMarkup(const Glib::ustring &markup) { set_markup(markup); }

   /* The width the text is wrapped at, in pixels; -1 before the first
    * allocation (the text is then laid out on its own lines unwrapped). */
   int GetWrapWidth() const { return wrapWidth; }
   /* Wraps at width pixels until its next allocation: a parent that is
    * about to give it that width learns the height it will take there. */
   void SetWrapWidth(int width);

protected:
   void on_size_request(Gtk::Requisition *req) override;
   void on_size_allocate(Gtk::Allocation &alloc) override;
   bool on_expose_event(GdkEventExpose *event) override;
   bool on_button_press_event(GdkEventButton *event) override;
   bool on_motion_notify_event(GdkEventMotion *event) override;

private:
   class AsWide;

   void ApplyWidth();

   int wrapWidth = -1;
};

} // namespace view

#endif

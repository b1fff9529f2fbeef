/*
 * view::DeadEntry shows a text the user may select and copy but not
 * change, such as a file path stored elsewhere: an entry that takes no
 * edits, drawn without the editable look so it does not invite typing.
 */
#ifndef QARSEN_VIEW_DEADENTRY_H
#define QARSEN_VIEW_DEADENTRY_H

#include <gtkmm.h>

namespace view {

class DeadEntry : public Gtk::Entry {
public:
   explicit DeadEntry(const Glib::ustring &text = Glib::ustring());

   void SetText(const Glib::ustring &text);
   Glib::ustring GetText() const { return get_text(); }
};

} // namespace view

#endif

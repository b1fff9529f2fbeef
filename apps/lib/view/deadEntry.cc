#include "view/deadEntry.h"

namespace view {

DeadEntry::DeadEntry(const Glib::ustring &text)
{
   set_editable(false);
   set_has_frame(false);
   // The window's background rather than the white of a field that can be typed in.
   Glib::RefPtr<Gtk::Style> style = get_style();
   modify_base(Gtk::STATE_NORMAL, style->get_bg(Gtk::STATE_NORMAL));
   SetText(text);
}

void DeadEntry::SetText(const Glib::ustring &text)
{
   set_text(text);
   // A long path shows its end, the file name.
   set_position(-1);
}

} // namespace view

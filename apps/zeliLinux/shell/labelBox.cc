/*
 * Holds one captioned widget at a time: SetWidget and RemoveWidget must alternate, which the
 * assertions on the widget pointer check.
 */
#include "zeliLinux/shell/labelBox.h"

#include "misc/panic.h"

namespace ui {

LabelBox::LabelBox(const Glib::ustring &text, bool v) : lui::CaptionBox(text, v ? 0 : 1), vertical(v)
{
}

void LabelBox::SetWidget(Gtk::Widget &w)
{
   ASSERT(widget == nullptr);
   widget = &w;
   lui::CaptionBox::SetWidget(w);
   if (vertical) {
      set_col_spacings(0);
   }
}

void LabelBox::RemoveWidget()
{
   ASSERT(widget != nullptr);
   remove(*widget);
   // Otherwise the label's mnemonic would still point at the widget just removed.
   gtk_label_set_mnemonic_widget(caption.gobj(), nullptr);
   widget = nullptr;
}

} // namespace ui

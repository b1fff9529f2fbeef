/*
 * ui::LabelBox: a mnemonic label with the one widget it names to its
 * right (10 pixels between) or directly below it.
 */
#ifndef QARSEN_ZELILINUX_LABELBOX_H
#define QARSEN_ZELILINUX_LABELBOX_H

#include <gtkmm.h>

#include "lui/captionBox.h"

namespace ui {

class LabelBox : public lui::CaptionBox {
public:
   /* text carries a mnemonic underscore. */
   LabelBox(const Glib::ustring &text, bool vertical);

   /* Only while the box holds no widget; the box does not own it. */
   void SetWidget(Gtk::Widget &widget);
   /* Only while it holds one. */
   void RemoveWidget();

   Gtk::Label &GetLabel() { return caption; }
   Gtk::Widget *GetWidget() const { return widget; }

private:
   bool vertical;
   Gtk::Widget *widget = nullptr;
};

} // namespace ui

#endif

/*
 * ui::TabLabel: the tab-strip entry of a tab: a small stock icon, the
 * object's name and a flat close button.  The name can be blanked (a tab
 * with waiting dialogs blinks it) without the entry changing its width.
 */
#ifndef QARSEN_ZELILINUX_TABLABEL_H
#define QARSEN_ZELILINUX_TABLABEL_H

#include <gtkmm.h>

namespace ui {

class TabLabel : public Gtk::HBox {
public:
   TabLabel();

   /* At the menu icon size. */
   void SetIcon(const Gtk::StockID &id);
   /* Emits textChanged, also when the text stays the same. */
   void SetText(const Glib::ustring &text);
   /* The full text, also while it is blanked. */
   Glib::ustring GetText() const { return text; }
   void SetTextShown(bool shown);
   bool IsTextShown() const { return textShown; }
   Gtk::Button &GetCloseButton() { return closeButton; }

   sigc::signal<void> textChanged;

private:
   void UpdateLabel();

   Gtk::Image icon;
   Gtk::Label label;
   Gtk::Button closeButton;
   Glib::ustring text;
   bool textShown = true;
};

} // namespace ui

#endif

/*
 * ui::TabLabel: the tab-strip entry of a tab: a small stock icon, the
 * object's name and a flat close button.  The name can be blanked (a tab
 * with waiting dialogs blinks it) without the entry changing its width.
 *
 * The labels of VM and team tabs follow their object through two model
 * signals, one for the icon and one for the name (Follow).
 */
#ifndef QARSEN_ZELILINUX_TABLABEL_H
#define QARSEN_ZELILINUX_TABLABEL_H

#include <gtkmm.h>

#include <functional>
#include <string>

namespace ui {

class TabLabel : public Gtk::HBox {
public:
   TabLabel();
   ~TabLabel() override;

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

protected:
   /*
    * Follows an object from now on: updateIcon on iconChanged, updateText
    * on textChanged, each also once at once (the model reports changes
    * only, so an object whose values have arrived would otherwise show
    * nothing).  Null signals stop following; what is shown stays.
    */
   void Follow(sigc::signal<void> *iconChanged, const sigc::slot<void> &updateIcon,
               sigc::signal<void> *textChanged, const sigc::slot<void> &updateText);
   /* SetText with what read returns; a name that cannot be read shows "Unknown", logged. */
   void SetTextRead(const std::function<std::string()> &read, const char *what);

private:
   void UpdateLabel();

   Gtk::Image icon;
   Gtk::Label label;
   Gtk::Button closeButton;
   Glib::ustring text;
   bool textShown = true;
   sigc::connection iconConnection;
   sigc::connection textConnection;
};

} // namespace ui

#endif

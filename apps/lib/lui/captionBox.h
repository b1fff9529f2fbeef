/*
 * A caption with a mnemonic above (position 0) or to the left of
 * (position 1) the widget it names; and an icon beside a wrapping,
 * selectable text.
 */
#ifndef QARSEN_LUI_CAPTIONBOX_H
#define QARSEN_LUI_CAPTIONBOX_H

#include <gtkmm.h>

#include "view/wrapLabel.h"

namespace lui {

class CaptionBox : public Gtk::Table {
public:
   CaptionBox(const Glib::ustring &caption, int position);
   void SetWidget(Gtk::Widget &widget);

protected:
   Gtk::Label caption;
   int position;
};

class IconLabelBox : public Gtk::HBox {
public:
   IconLabelBox();
   IconLabelBox(const Gtk::StockID &stockId, const Glib::ustring &markup);
   void SetIcon(const Gtk::StockID &stockId);
   void SetMarkup(const Glib::ustring &markup);

protected:
   void Layout();
   Gtk::Image icon;
   view::WrapLabel text;
};

namespace property {

/* The base of the pages of a property notebook. */
class Page : public Gtk::VBox {
public:
   virtual Glib::ustring GetTitle() = 0;
   virtual Gtk::StockID GetIcon() = 0;

   /* The page emits it when its title or icon may have changed; the notebook refreshes its row. */
   sigc::signal<void> changed;
};

} // namespace property

} // namespace lui

#endif

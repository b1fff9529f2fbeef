/*
 * Builds two small layouts: a mnemonic caption tied to one widget in a table, and an icon beside
 * markup text in a row. A caption box is finished only once SetWidget has run, since the
 * constructor places just the caption.
 */
#include "lui/captionBox.h"

#include "misc/panic.h"

namespace lui {

CaptionBox::CaptionBox(const Glib::ustring &text, int pos)
   : Gtk::Table(1, 1, false), caption(text, true), position(pos)
{
   caption.set_alignment(0, 0.5);
   caption.show();
   attach(caption, 0, 1, 0, 1, Gtk::FILL, Gtk::FILL, 0, 0);
}

void CaptionBox::SetWidget(Gtk::Widget &widget)
{
   // The table starts as one cell and grows on attach: position 0 uses the row below the caption,
   // position 1 the column to its right. Other values stop here.
   switch (position) {
   case 0:
      attach(widget, 0, 1, 1, 2, Gtk::EXPAND | Gtk::FILL, Gtk::FILL, 0, 0);
      break;
   case 1:
      attach(widget, 1, 2, 0, 1, Gtk::EXPAND | Gtk::FILL, Gtk::FILL, 0, 0);
      set_col_spacings(10);
      break;
   default:
      NOT_REACHED();
   }
   // The caption is only a label, so its mnemonic needs a widget to act on.
   caption.set_mnemonic_widget(widget);
}

IconLabelBox::IconLabelBox() : Gtk::HBox(false, 10)
{
   Layout();
}

IconLabelBox::IconLabelBox(const Gtk::StockID &stockId, const Glib::ustring &markup)
   : Gtk::HBox(false, 10)
{
   Layout();
   SetIcon(stockId);
   SetMarkup(markup);
}

void IconLabelBox::Layout()
{
   set_spacing(10);
   icon.show();
   pack_start(icon, false, false, 0);
   icon.set_alignment(0, 0);
   text.show();
   pack_start(text, true, true, 0);
   text.set_alignment(0, 0);
   // The WrapLabel wraps at its allocated width itself; GTK's own wrapping
   // would measure the height at a guessed width and cut the last lines off.
   text.set_selectable(true);
}

void IconLabelBox::SetIcon(const Gtk::StockID &stockId)
{
   icon.set(stockId, Gtk::ICON_SIZE_BUTTON);
}

void IconLabelBox::SetMarkup(const Glib::ustring &markup)
{
   text.SetMarkup(markup);
}

} // namespace lui

/*
 * A button whose content is a stock icon and a mnemonic label with fixed
 * gaps, in fifteen standard kinds; it shows its hover state as soon as it
 * becomes sensitive under a motionless pointer.
 */
#ifndef QARSEN_LUI_BUTTON_H
#define QARSEN_LUI_BUTTON_H

#include <gtkmm.h>

namespace lui {

class Button : public Gtk::Button {
public:
   enum Kind {
      OK, CANCEL, BACK, NEXT, HELP, ADD, REMOVE, SAVE, DISCARD, BROWSE, FINISH, PROPERTIES,
      ADVANCED_DIALOG, ADVANCED, DONE,
   };

   explicit Button(Kind kind);
   Button(const Gtk::StockID &stockId, const Glib::ustring &label, bool showLabel);
   explicit Button(const Glib::ustring &label);

protected:
   void Build(const Gtk::StockID *stockId, const Glib::ustring &label, bool showLabel);
   void OnStateChanged(Gtk::StateType previous);

   Gtk::HBox content;
   bool crossing = false;   // OnStateChanged is delivering its crossing
};

} // namespace lui

#endif

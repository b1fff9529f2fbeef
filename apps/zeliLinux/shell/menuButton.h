/*
 * ui::MenuButton: a push button with icon, mnemonic text and a down arrow
 * that opens its menu right below itself (above it when the monitor ends
 * first; aligned to its right edge in right-to-left text).  A click opens
 * the menu without the button going down; the keyboard (Space, Enter, the
 * mnemonic) opens it with its first item selected.
 */
#ifndef QARSEN_ZELILINUX_MENUBUTTON_H
#define QARSEN_ZELILINUX_MENUBUTTON_H

#include <gtkmm.h>

#include "lui/button.h"

namespace ui {

class MenuButton : public lui::Button {
public:
   /* menu may be null until SetMenu; the button holds a reference on it. */
   MenuButton(lui::Button::Kind kind, Gtk::Menu *menu);
   MenuButton(const Gtk::StockID &stockId, Gtk::Menu *menu, const Glib::ustring &label);
   MenuButton(const Glib::ustring &label, Gtk::Menu *menu);
   ~MenuButton() override;

   /*
    * Drops the old menu's reference and takes one on menu (or null).  A
    * floating (managed, unparented) menu becomes the button's to keep.
    */
   void SetMenu(Gtk::Menu *menu);
   Gtk::Menu *GetMenu() const;

protected:
   bool on_button_press_event(GdkEventButton *event) override;
   void on_activate() override;
   /* Pops the menu up where Position says (button 0: from the keyboard). */
   virtual void PopUp(guint button, guint32 time);
   /* The menu's position function; self is the button. */
   static void Position(GtkMenu *menu, gint *x, gint *y, gboolean *pushIn, gpointer self);

private:
   void AddArrow();

   /* The C object: the reference is on it, so it stays valid after its wrapper goes. */
   GtkMenu *menu = nullptr;
};

} // namespace ui

#endif

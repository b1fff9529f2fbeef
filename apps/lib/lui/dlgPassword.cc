#include "lui/dlgPassword.h"

#include "misc/panic.h"

namespace lui {

DlgPassword::DlgPassword(const Glib::ustring &text)
   : DlgText(text), table(2, 2, false), passwordLabel("Password:", false),
     confirmLabel("Confirm:", false)
{
   set_title("Password");
   SetIcon(Gtk::Stock::DIALOG_AUTHENTICATION);
   SetButtonLabel("OK");

   table.set_row_spacings(10);
   table.set_col_spacings(10);
   passwordLabel.set_alignment(1.0, 0.5);
   confirmLabel.set_alignment(1.0, 0.5);
   password.set_visibility(false);
   confirmation.set_visibility(false);
   const Gtk::AttachOptions fill = Gtk::FILL, grow = Gtk::EXPAND | Gtk::FILL;
   table.attach(passwordLabel, 0, 1, 0, 1, fill, fill, 0, 0);
   table.attach(password, 1, 2, 0, 1, grow, grow, 0, 0);
   table.attach(confirmLabel, 0, 1, 1, 2, fill, fill, 0, 0);
   table.attach(confirmation, 1, 2, 1, 2, grow, grow, 0, 0);
   table.show_all();
   textColumn.pack_start(table, false, false, 0);
   password.grab_focus();
}

std::string DlgPassword::GetPassword()
{
   ASSERT(IsAnswered());
   return password.get_text();
}

std::string DlgPassword::GetConfirmation()
{
   ASSERT(IsAnswered());
   return confirmation.get_text();
}

} // namespace lui

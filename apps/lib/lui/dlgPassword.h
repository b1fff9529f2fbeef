/*
 * A message with a password entry and a confirmation entry.  The two
 * texts are handed over as typed: comparing or checking them is the
 * caller's business.  The entries' buffers clear their memory as they
 * change and go.
 */
#ifndef QARSEN_LUI_DLGPASSWORD_H
#define QARSEN_LUI_DLGPASSWORD_H

#include <string>

#include "cui/dlg.h"
#include "lui/dlgText.h"

namespace lui {

class DlgPassword : public virtual cui::DlgPassword,
                    public virtual DlgNoChoice,
                    public virtual DlgText {
public:
   explicit DlgPassword(const Glib::ustring &text);

   /* Both only inside an answer. */
   std::string GetPassword() override;
   std::string GetConfirmation() override;

private:
   Gtk::Table table;
   Gtk::Label passwordLabel;
   Gtk::Entry password;
   Gtk::Label confirmLabel;
   Gtk::Entry confirmation;
};

} // namespace lui

#endif

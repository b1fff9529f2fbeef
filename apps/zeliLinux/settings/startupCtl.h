/*
 * ui::StartupCtl: the run-as account and the host start-up and shut-down
 * choices of a VM being created, for the new-VM wizard.  It reads the
 * host through the edited VM's cui::Host and saves nothing: the wizard
 * reads the chosen account and the numbers of the chosen rows.  Choice
 * numbers follow the order of the settings page's tables (start-up 0 to
 * 2, shut-down 0 to 3); a number that is not offered is listed only while
 * it is the current one.  On a host that cannot edit the run-as user the
 * account is the local system account and its frame stays hidden.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_STARTUPCTL_H
#define QARSEN_ZELILINUX_STARTUPCTL_H

#include <gtkmm.h>

#include <string>

#include "lui/frame.h"
#include "view/wrapLabel.h"

namespace cui {
class VMEditable;
}

namespace ui {

class StartupCtl : public Gtk::VBox {
public:
   struct Columns : Gtk::TreeModelColumnRecord {
      Gtk::TreeModelColumn<int> number;
      Gtk::TreeModelColumn<Glib::ustring> label;
      Columns()
      {
         add(number);
         add(label);
      }
   };

   /* vm must not be null and outlives the control. */
   explicit StartupCtl(cui::VMEditable *vm);
   ~StartupCtl() override;

   /* 0 interactive, 1 system, 2 user; nothing happens for the current type. */
   void SetAccountType(int type);
   int GetAccountType() const { return accountType; }
   std::string GetUserName() const;
   /* A copy the caller owns: clear it once used. */
   std::string GetPassword() const;
   std::string GetConfirm() const;
   bool GetPasswordChanged() const { return passwordChanged; }
   void SetStartup(int number);
   void SetShutdown(int number);
   /* The numbers of the active rows; -1 when none is active. */
   int GetStartup() const;
   int GetShutdown() const;

protected:
   void Update();
   void Select(Gtk::ComboBox &combo, const Glib::RefPtr<Gtk::ListStore> &store, int table, int number);

   Columns columns;
   Glib::RefPtr<Gtk::ListStore> startupStore;
   Glib::RefPtr<Gtk::ListStore> shutdownStore;
   cui::VMEditable *vm;
   int accountType = 0;
   lui::Frame accountFrame;
   Gtk::RadioButton interactive;
   Gtk::RadioButton system;
   Gtk::RadioButton user;
   Gtk::Entry userName;
   Gtk::Entry password;
   Gtk::Entry confirm;
   bool passwordChanged = false;
   view::WrapLabel hint;
   Gtk::ComboBox startup;
   Gtk::ComboBox shutdown;
   lui::Frame optionsFrame;
};

} // namespace ui

#endif

/*
 * ui::VMUsersDlg: the "Connected Users" window of one VM, the users
 * connected to its console by name and address, refilled on every change
 * of the VM's connections while it is open.  "OK" and closing the window
 * destroy it.  GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMUSERSDLG_H
#define QARSEN_ZELILINUX_VMUSERSDLG_H

#include <gtkmm.h>

#include "lui/dlg.h"

namespace ui {

class VM;

class VMUsersDlg : public lui::DlgNoChoice {
public:
   /* vm not null; the dialog stops reading it when it goes. */
   explicit VMUsersDlg(VM *vm);
   ~VMUsersDlg() override;

   void OnFirstShow() override;
   void Refresh();

   Gtk::TreeView &GetView() { return usersView; }

private:
   struct Columns : Gtk::TreeModelColumnRecord {
      Gtk::TreeModelColumn<Glib::ustring> userColumn;
      Gtk::TreeModelColumn<Glib::ustring> addressColumn;
      Columns()
      {
         add(userColumn);
         add(addressColumn);
      }
   };

   VM *vmView;
   Columns columns;
   Glib::RefPtr<Gtk::ListStore> usersStore;
   Gtk::ScrolledWindow scroll;
   Gtk::TreeView usersView;
   sigc::connection changes;
   sigc::connection gone;
};

} // namespace ui

#endif

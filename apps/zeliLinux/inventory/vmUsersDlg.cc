#include "zeliLinux/inventory/vmUsersDlg.h"

#include "user/log.h"
#include "zeliLinux/views/vm.h"

namespace ui {

VMUsersDlg::VMUsersDlg(VM *vm) : vmView(vm), usersStore(Gtk::ListStore::create(columns))
{
   set_title("Connected Users");
   SetButtonLabel("OK");
   scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
   scroll.set_shadow_type(Gtk::SHADOW_IN);
   usersView.set_model(usersStore);
   usersView.set_rules_hint(true);
   usersView.get_selection()->set_mode(Gtk::SELECTION_NONE);
   usersView.append_column("Username", columns.userColumn);
   usersView.append_column("IP Address", columns.addressColumn);
   for (int i = 0; i < 2; i++) {
      usersView.get_column(i)->set_expand(true);
   }
   scroll.add(usersView);
   scroll.show_all();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(scroll.gobj()), 10);
   changes = vm->connectionsChangedSignal.connect(sigc::mem_fun(*this, &VMUsersDlg::Refresh));
   gone = vm->destroyedSignal.connect([this] {
      changes.disconnect();
      vmView = nullptr;
   });
   Refresh();
}

VMUsersDlg::~VMUsersDlg()
{
   changes.disconnect();
   gone.disconnect();
}

void VMUsersDlg::OnFirstShow()
{
   set_default_size(-1, 200);
}

void VMUsersDlg::Refresh()
{
   if (vmView == nullptr) {
      return;
   }
   cui::VM::ConnectedUsers users;
   try {
      users = vmView->GetConnectedUsers();
   } catch (const cui::Error &e) {
      Warning("VMUsersDlg: cannot read the users of %s: %s\n", vmView->GetPath().c_str(), e.what());
      return;
   }
   usersStore->clear();
   for (const cui::VM::ConnectedUser &u : users) {
      Gtk::TreeModel::Row row = *usersStore->append();
      row[columns.userColumn] = u.first;
      row[columns.addressColumn] = u.second;
   }
   usersView.columns_autosize();
}

} // namespace ui

/*
 * A server host's registered VMs as an inventory store.
 */
#include "zeliLinux/inventory/registeredStore.h"

#include <vector>

#include "cui/host.h"
#include "user/log.h"
#include "zeliLinux/inventory/host.h"

namespace ui {

using favouritesTypes::VMRecord;

/*
 * The host reports changes only: the list is read once now, so that the
 * VMs registered before the connection show before the first change.
 */
RegisteredStore::RegisteredStore(Host *host)
   : favouritesTypes::BaseStore(host)
{
   host->registeredVMsChangedSignal.connect(sigc::mem_fun(*this, &RegisteredStore::ScheduleRefresh));
   Refresh();
}

RegisteredStore::~RegisteredStore()
{
   refreshIdle.disconnect();
}

Glib::RefPtr<RegisteredStore> RegisteredStore::create(Host *host)
{
   return Glib::RefPtr<RegisteredStore>(new RegisteredStore(host));
}

void RegisteredStore::ScheduleRefresh()
{
   if (!refreshIdle.connected()) {
      refreshIdle = Glib::signal_idle().connect(sigc::mem_fun(*this, &RegisteredStore::OnRefreshIdle));
   }
}

bool RegisteredStore::OnRefreshIdle()
{
   Refresh();
   return false;
}

/* A list the host cannot give (its tree going away) leaves the store empty. */
void RegisteredStore::Refresh()
{
   refreshIdle.disconnect();
   clear();
   std::vector<cui::Host::RegisteredVM> vms;
   try {
      if (host != nullptr) {
         vms = host->GetRegisteredVMs();
      }
   } catch (const tarn::Error &e) {
      Log("RegisteredStore: cannot read the inventory: %s\n", e.what());
   }
   for (const cui::Host::RegisteredVM &entry : vms) {
      Gtk::TreeIter row = append();
      Glib::RefPtr<VMRecord> record = VMRecord::create();
      record->SetFromInventory(entry.name, entry.cfgPath, entry.vm, entry.execState);
      (*row)[columns.record] = record;
      record->LookUpVM();
      record->SetIter(row);
   }
   reloaded.emit();
}

} // namespace ui

/*
 * ui::RegisteredStore: a server host's inventory, the flat, read-only list
 * of the VMs registered on the server, rebuilt from the host's tree after
 * changes below its vms/registeredvms/ (and read once when made).
 *
 * A rebuild reads every entry and makes a record per VM, so the changes of
 * one main-loop turn (a server reports each VM's power change on its own)
 * are coalesced into one rebuild from an idle callback.
 */
#ifndef QARSEN_ZELILINUX_REGISTEREDSTORE_H
#define QARSEN_ZELILINUX_REGISTEREDSTORE_H

#include "zeliLinux/inventory/favouritesTypes.h"

namespace ui {

class RegisteredStore : public favouritesTypes::BaseStore {
public:
   static Glib::RefPtr<RegisteredStore> create(Host *host);
   ~RegisteredStore() override;

   /* Rebuilds the rows from the host's inventory now (a pending rebuild is dropped), then emits reloaded. */
   void Refresh();

protected:
   explicit RegisteredStore(Host *host);

private:
   void ScheduleRefresh();
   bool OnRefreshIdle();

   sigc::connection refreshIdle;
};

} // namespace ui

#endif

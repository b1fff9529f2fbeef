/*
 * ui::RegisteredStore: a server host's inventory, the flat, read-only list
 * of the VMs registered on the server, rebuilt from the host's tree on
 * every change below its vms/registeredvms/ (and read once when made).
 */
#ifndef QARSEN_ZELILINUX_REGISTEREDSTORE_H
#define QARSEN_ZELILINUX_REGISTEREDSTORE_H

#include "zeliLinux/favouritesTypes.h"

namespace ui {

class RegisteredStore : public favouritesTypes::BaseStore {
public:
   static Glib::RefPtr<RegisteredStore> create(Host *host);
   ~RegisteredStore() override;

   /* Rebuilds the rows from the host's inventory, then emits reloaded. */
   void Refresh();

protected:
   explicit RegisteredStore(Host *host);
};

} // namespace ui

#endif

/*
 * ui::ServerHost: a host reached through a connection to a server's
 * daemon.  Only the VMs of the server's inventory open; its inventory
 * store lists them.  Made by ui::HostMgr for every host it connects to and
 * deleted with the connection it was made on.
 */
#ifndef QARSEN_ZELILINUX_SERVERHOST_H
#define QARSEN_ZELILINUX_SERVERHOST_H

#include <string>

#include "zeliLinux/host.h"

namespace ui {

class ServerHost : public ui::Host {
public:
   ServerHost(cui::DlgMgr *dlgMgr, tarnLayout::Cnx *cnx, const tarn::CtxRef &ctx, const std::string &name);
   ~ServerHost() override;

   /*
    * A non-empty cfgPath is looked up in the inventory and must be there
    * (else the error "Virtual machine \"%s\" is not in the inventory");
    * otherwise vmPath names the VM.
    */
   void OpenVM(const std::string &cfgPath, const std::string &vmPath, const cui::ErrorSlot &error,
               const VMSlot &vmDone, const TeamSlot &teamDone, const OpenOptions &options) override;
   void ShowOpenDlg() override;
};

} // namespace ui

#endif

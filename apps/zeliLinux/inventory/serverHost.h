/*
 * ui::ServerHost: a host reached through a connection to a server's
 * daemon.  Only the VMs of the server's inventory open; its inventory
 * store lists them.  Its open dialog lists them too and, through Browse,
 * registers a configuration file chosen on the server and opens it.  A
 * remote server's files are chosen in the server file browser; a server on
 * the console's own machine keeps them on the local file system, chosen
 * in the local chooser.  Made by ui::HostMgr for every host it connects to
 * and deleted with the connection it was made on; the host dialog manager
 * must be a lui::DlgMgr.
 */
#ifndef QARSEN_ZELILINUX_SERVERHOST_H
#define QARSEN_ZELILINUX_SERVERHOST_H

#include <string>

#include "lui/dlgMgr.h"
#include "zeliLinux/inventory/host.h"

namespace ui {

class ServerHostOpenDlg;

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
   /* At most one open dialog per host: a second call presents the first. */
   void ShowOpenDlg() override;
   /* The server file browser for a remote server, else the local chooser; filters only for the latter. */
   cui::DlgFileBrowser *NewFileBrowser(const std::string &title, const std::string &folder,
                                       const std::string &fileName, const Filters &filters, int selected,
                                       Gtk::FileChooserAction action) override;

   /* The open dialog while it exists. */
   ServerHostOpenDlg *GetOpenDlg() const { return openDlg; }

private:
   void OnVMChosen(const std::string &vmPath);
   void OnFileChosen(const std::string &cfgPath);
   void OnRegistered(const std::string &cfgPath);
   lui::DlgMgr *GuiDlgMgr() const;

   ServerHostOpenDlg *openDlg = nullptr;
   sigc::connection openDlgGone;
};

} // namespace ui

#endif

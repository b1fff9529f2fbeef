/*
 * ui::ClientHost: the machine the console runs on.  Its VMs are
 * configuration files of the local file system, opened through the VM
 * manager by path (a relative path against the working directory the
 * process had when the host was made); its open dialog is the local file
 * chooser; its inventory store is the user's favourites.  The shell owns
 * the one instance for the whole run.
 */
#ifndef QARSEN_ZELILINUX_CLIENTHOST_H
#define QARSEN_ZELILINUX_CLIENTHOST_H

#include <gtkmm.h>

#include <memory>
#include <string>

#include "cui/localHost.h"
#include "zeliLinux/inventory/host.h"

namespace ui {

class ClientHost : public cui::LocalHost, public ui::Host {
public:
   /* name: the host path of the local host services. */
   ClientHost(cui::DlgMgr *dlgMgr, const tarn::CtxRef &ctx, const std::string &name);
   ~ClientHost() override;

   void OpenVM(const std::string &cfgPath, const std::string &vmPath, const cui::ErrorSlot &error,
               const VMSlot &vmDone, const TeamSlot &teamDone, const OpenOptions &options) override;
   void ShowOpenDlg() override;

   const std::string &GetWorkingDir() const { return workingDir; }

private:
   void OnOpenDlgResponse(int response);
   void OnOpenDlgDone();
   void CloseOpenDlg();

   std::string workingDir;
   std::unique_ptr<Gtk::FileChooserDialog> openDlg;
};

} // namespace ui

#endif

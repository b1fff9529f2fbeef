/*
 * A server host of the console.
 */
#include "zeliLinux/serverHost.h"

#include "cui/cui.h"
#include "cui/vmMgr.h"
#include "zeliLinux/registeredStore.h"

namespace ui {

namespace {

const char kNotRegistered[] =
   "@&!*@*@(msg.ui.Host.error.notRegistered)Virtual machine \"%s\" is not in the inventory";

} // namespace

/* A server's VMs open from its inventory list: it offers no open dialog. */
ServerHost::ServerHost(cui::DlgMgr *dlgMgr, tarnLayout::Cnx *cnx, const tarn::CtxRef &ctx,
                       const std::string &name)
   : cui::Host(cnx, ctx, name),
     ui::Host(dlgMgr, cnx, ctx, name)
{
   GetActionGroup()->get_action("OpenAction")->set_sensitive(false);
   SetStore(RegisteredStore::create(this));
}

ServerHost::~ServerHost()
{
}

void ServerHost::OpenVM(const std::string &cfgPath, const std::string &vmPath, const cui::ErrorSlot &error,
                        const VMSlot &vmDone, const TeamSlot &, const OpenOptions &options)
{
   std::string path = vmPath;
   if (!cfgPath.empty()) {
      try {
         path = FindRegisteredVM(cfgPath);
      } catch (const tarn::Error &e) {
         cui::ReportError(error, false, e);
         return;
      }
      if (path.empty()) {
         cui::ReportError(error, false,
                          tarn::Error(cui::Format(cui::Localize(kNotRegistered).c_str(), cfgPath.c_str())));
         return;
      }
   }
   ASSERT(!path.empty());
   cui::GetVMMgr()->OpenVM(this, path,
                           sigc::bind(sigc::mem_fun(*this, &ServerHost::FinishVMOpen), error, vmDone, options),
                           error);
}

void ServerHost::ShowOpenDlg()
{
}

} // namespace ui

/*
 * A server host of the console.
 */
#include "zeliLinux/inventory/serverHost.h"

#include "cui/cui.h"
#include "cui/vmMgr.h"
#include "lui/dlgMgr.h"
#include "tarnLayout/cnx.h"
#include "zeliLinux/inventory/registeredStore.h"
#include "zeliLinux/inventory/serverHostFileDlg.h"
#include "zeliLinux/inventory/serverHostOpenDlg.h"

namespace ui {

namespace {

// Opens the VMs of a server's inventory, asked for by configuration path or by VM path. A choice
// in the open dialog comes back as a signal: a listed VM goes straight to OpenVM, while a
// configuration file goes through RegisterVM first and OnRegistered then hands its path to OpenVM,
// which finds it in the inventory. A lookup that fails ends in the caller's error slot, not in an
// exception. openDlg is set only while the dialog exists, because the dialog's own destroyed
// signal clears it.
const char kNotRegistered[] =
   "@&!*@*@(msg.ui.Host.error.notRegistered)Virtual machine \"%s\" is not in the inventory";

/* Every '%' doubled: the text stands for itself in a format that fills one "%s". */
std::string EscapePercent(const std::string &text)
{
   std::string out;
   out.reserve(text.size());
   for (char c : text) {
      out += c;
      // "50%.cfg" becomes "50%%.cfg", which formatting turns back into "50%.cfg".
      if (c == '%') {
         out += '%';
      }
   }
   return out;
}

// Shared by OnVMChosen and OnRegistered, so that a VM picked from the list and one just registered
// open alike.
OpenOptions ChosenOpenOptions()
{
   OpenOptions o;
   o.pin = true;
   o.replaceUnpinned = false;
   o.show = true;
   o.powerOn = false;
   return o;
}

} // namespace

// cui::Host is a virtual base, so this most derived class has to construct it itself. The store is
// made in the body because it reads the host's inventory at once and needs the bases complete.
ServerHost::ServerHost(cui::DlgMgr *dlgMgr, tarnLayout::Cnx *cnx, const tarn::CtxRef &ctx,
                       const std::string &name)
   : cui::Host(cnx, ctx, name),
     ui::Host(dlgMgr, cnx, ctx, name)
{
   SetStore(RegisteredStore::create(this));
}

// The disconnect comes first so that deleting the dialog cannot run the destroyed handler on a
// host that is being torn down.
ServerHost::~ServerHost()
{
   openDlgGone.disconnect();
   delete openDlg;
}

void ServerHost::OpenVM(const std::string &cfgPath, const std::string &vmPath, const cui::ErrorSlot &error,
                        const VMSlot &vmDone, const TeamSlot &, const OpenOptions &options)
{
   std::string path = vmPath;
   if (!cfgPath.empty()) {
      try {
         // A non-empty cfgPath wins: the vmPath passed with it is overwritten by the lookup's
         // result. An empty result means that the file is not registered.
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
   // With cfgPath empty the caller must supply vmPath; both empty is a programming error, not one
   // reported to the user.
   ASSERT(!path.empty());
   cui::GetVMMgr()->OpenVM(this, path,
                           sigc::bind(sigc::mem_fun(*this, &ServerHost::FinishVMOpen), error, vmDone, options),
                           error);
}

lui::DlgMgr *ServerHost::GuiDlgMgr() const
{
   lui::DlgMgr *mgr = dynamic_cast<lui::DlgMgr *>(GetDlgMgr());
   ASSERT(mgr != nullptr);
   return mgr;
}

void ServerHost::ShowOpenDlg()
{
   lui::DlgMgr *mgr = GuiDlgMgr();
   if (openDlg != nullptr) {
      mgr->Present(openDlg);
      return;
   }
   openDlg = new ServerHostOpenDlg(*this);
   // Clearing the pointer lets the next ShowOpenDlg make a new dialog instead of presenting a
   // deleted one.
   openDlgGone = openDlg->destroyed.connect([this] {
      openDlg = nullptr;
      openDlgGone.disconnect();
   });
   openDlg->fileChosen.connect(sigc::mem_fun(*this, &ServerHost::OnFileChosen));
   openDlg->vmChosen.connect(sigc::mem_fun(*this, &ServerHost::OnVMChosen));
   mgr->Add(openDlg);
}

void ServerHost::OnVMChosen(const std::string &vmPath)
{
   OpenVM("", vmPath, GuiDlgMgr()->MakeErrorSlot("Error opening virtual machine: %s."), VMSlot(), TeamSlot(),
          ChosenOpenOptions());
}

// Registration has to succeed before the open, since OpenVM refuses a configuration path that the
// inventory lacks. The path is bound to the slot so that OnRegistered still knows it.
void ServerHost::OnFileChosen(const std::string &cfgPath)
{
   RegisterVM(cfgPath, GuiDlgMgr()->MakeErrorSlot("%s"),
              sigc::bind(sigc::mem_fun(*this, &ServerHost::OnRegistered), cfgPath));
}

/* The path is the server's: a '%' in it is text, never a directive of the message. */
void ServerHost::OnRegistered(const std::string &cfgPath)
{
   // The one directive left in the format is the final "%s", kept for the error's text.
   std::string format = "Error opening virtual machine \"" + EscapePercent(cfgPath) + "\": %s.";
   OpenVM(cfgPath, "", GuiDlgMgr()->MakeErrorSlot(format), VMSlot(), TeamSlot(), ChosenOpenOptions());
}

cui::DlgFileBrowser *ServerHost::NewFileBrowser(const std::string &title, const std::string &folder,
                                                const std::string &fileName, const Filters &filters, int selected,
                                                Gtk::FileChooserAction action)
{
   // -1 stands for no selected filter; with three filters the valid values are -1 to 2, and with
   // none only -1.
   ASSERT(selected >= -1 && selected < static_cast<int>(filters.size()));
   tarnLayout::Cnx *cnx = GetCnx();
   if (cnx == nullptr || !cnx->GetTarget().remote) {
      return lui::Host::NewFileBrowser(title, folder, fileName, filters, selected, action);
   }
   ServerHostFileDlg *dlg = new ServerHostFileDlg(*this, folder, fileName, static_cast<int>(action));
   dlg->set_title(title);
   return dlg;
}

} // namespace ui

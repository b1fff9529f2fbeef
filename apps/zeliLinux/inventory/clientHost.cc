/*
 * The console's own machine as a host.
 */
#include "zeliLinux/inventory/clientHost.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "cui/cui.h"
#include "cui/hostSettings.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "file/file.h"
#include "lui/dlgMgr.h"
#include "lui/fileFilter.h"
#include "misc/panic.h"
#include "zeliLinux/inventory/favouritesStore.h"
#include "zeliLinux/settings/zeliUtil.h"

namespace ui {

namespace {

std::string WorkingDir()
{
   // The buffer belongs to this function. It is copied before the free, and a failed lookup (null)
   // becomes an empty string, which OpenVM takes as having no base for relative paths.
   char *cwd = File_Cwd(nullptr);
   std::string dir = cwd != nullptr ? cwd : "";
   free(cwd);
   return dir;
}

void AddFilter(Gtk::FileChooser &chooser, int kind)
{
   GtkFileFilter *filter = Lui_NewFileFilter(kind);
   if (filter != nullptr) {
      gtk_file_chooser_add_filter(chooser.gobj(), filter);
   }
}

} // namespace

// cui::Host is named here although it is no direct base: it is a virtual base, which the most
// derived class has to construct itself.
ClientHost::ClientHost(cui::DlgMgr *dlgMgr, const tarn::CtxRef &ctx, const std::string &name)
   : cui::Host(nullptr, ctx, name),
     cui::LocalHost(ctx, name),
     ui::Host(dlgMgr, nullptr, ctx, name),
     workingDir(WorkingDir())
{
   SetStore(FavouritesStore::create(this));
}

ClientHost::~ClientHost()
{
}

void ClientHost::OpenVM(const std::string &cfgPath, const std::string &, const cui::ErrorSlot &error,
                        const VMSlot &vmDone, const TeamSlot &, const OpenOptions &options)
{
   ASSERT(!cfgPath.empty());
   // With workingDir "/home/u", "vms/a.ryx" becomes "/home/u/vms/a.ryx"; an absolute path, or any
   // path when workingDir is empty, goes on unchanged.
   std::string path = cfgPath[0] != '/' && !workingDir.empty() ? workingDir + "/" + cfgPath : cfgPath;
   char *normal = nullptr;
   ZELIUtil_NormalizePath(path.c_str(), '/', &normal);
   path = normal;
   g_free(normal);
   size_t slash = path.rfind('/');
   // The slash is kept, so "/home/u/vms/a.ryx" gives "/home/u/vms/" and "/a.ryx" gives "/" rather
   // than an empty string, which ShowOpenDlg would read as no folder yet.
   lastDir = slash == std::string::npos ? path : path.substr(0, slash + 1);
   cui::VM *vm;
   bool created = false;
   try {
      vm = cui::GetVMMgr()->OpenVMByPath(path, &created);
   } catch (const tarn::Error &e) {
      // A failed open ends here through the error slot, with cancellation flagged apart from other
      // errors; vmDone is not called.
      cui::ReportError(error, e.GetCode() == TARN_E_CANCELLED, e);
      return;
   }
   FinishVMOpen(vm, created, error, vmDone, options);
}

void ClientHost::ShowOpenDlg()
{
   // One chooser at a time: a second request raises the visible one and keeps what the user has
   // selected in it.
   if (openDlg && openDlg->is_visible()) {
      openDlg->present();
      return;
   }
   openDlg.reset(new Gtk::FileChooserDialog("Open Virtual Machines or Teams", Gtk::FILE_CHOOSER_ACTION_OPEN));
   openDlg->add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
   openDlg->add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_ACCEPT);
   openDlg->set_default_response(Gtk::RESPONSE_ACCEPT);
   AddFilter(*openDlg, LUI_FILE_ALL);
   Gtk::FileFilter both;
   both.set_name("Virtual Machines and Teams");
   both.add_pattern("*.rytm");
   both.add_pattern("*.ryx");
   openDlg->add_filter(both);
   openDlg->set_filter(both);
   AddFilter(*openDlg, LUI_FILE_RYX);
   AddFilter(*openDlg, LUI_FILE_TEAM);
   AddFilter(*openDlg, LUI_FILE_CFG);
   std::string vmDir;
   try {
      // The default folder is only a convenience: if it cannot be read, vmDir stays empty and the
      // dialog opens without the shortcut.
      vmDir = GetSettings()->GetDefaultVMPath();
   } catch (const cui::Error &) {
   }
   if (!vmDir.empty()) {
      try {
         openDlg->add_shortcut_folder(vmDir);
      } catch (const Glib::Error &) {
      }
   }
   // The folder last used wins while it is still readable; otherwise the default VM folder is
   // used, and when that is empty too GTK picks the folder.
   const std::string &start = !lastDir.empty() && access(lastDir.c_str(), R_OK) == 0 ? lastDir : vmDir;
   if (!start.empty()) {
      openDlg->set_current_folder(start);
   }
   openDlg->signal_response().connect(sigc::mem_fun(*this, &ClientHost::OnOpenDlgResponse));
   lui::DlgMgr *mgr = dynamic_cast<lui::DlgMgr *>(GetDlgMgr());
   lui::PresentTransient(*openDlg, mgr != nullptr ? mgr->GetParentWindow() : nullptr, false);
}

/* The dialog stays, insensitive, until the open has succeeded or failed. */
void ClientHost::OnOpenDlgResponse(int response)
{
   if (response != Gtk::RESPONSE_ACCEPT) {
      // The dialog is still emitting its response signal, so it is only hidden now and destroyed
      // from the idle loop.
      Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ClientHost::CloseOpenDlg));
      openDlg->hide();
      return;
   }
   std::string file = openDlg->get_filename();
   // A selection without a local file name leaves the dialog open for another try.
   if (file.empty()) {
      return;
   }
   openDlg->set_sensitive(false);
   OpenOptions options;
   options.pin = true;
   options.show = true;
   // Bound on the base that declares it: called through a derived object, the sanitizer stops the console.
   OpenFile(file, sigc::bind(sigc::mem_fun(static_cast<Host &>(*this), &Host::OnOpenError), openDlg.get(), file),
            sigc::hide(sigc::hide(sigc::mem_fun(*this, &ClientHost::OnOpenDlgDone))),
            sigc::hide(sigc::hide(sigc::mem_fun(*this, &ClientHost::OnOpenDlgDone))), options);
}

void ClientHost::OnOpenDlgDone()
{
   // Read while the dialog still exists. It replaces the folder OpenVM derived from the file with
   // the one the user was browsing.
   lastDir = openDlg->get_current_folder();
   openDlg->hide();
   // Not from inside the dialog's own response.
   Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ClientHost::CloseOpenDlg));
}

void ClientHost::CloseOpenDlg()
{
   openDlg.reset();
}

} // namespace ui

/*
 * The open-VM-on-server dialog.
 */
#include "zeliLinux/inventory/serverHostOpenDlg.h"

#include "cui/cui.h"
#include "cui/hostSettings.h"
#include "lui/captionBox.h"
#include "lui/host.h"
#include "misc/panic.h"
#include "view/wrapLabel.h"
#include "zeliLinux/inventory/serverHost.h"
#include "zeliLinux/settings/zeliGtkTarn.h"

namespace ui {

namespace {

enum { kBrowse = 0, kCancel = 1, kOk = 2 };

} // namespace

ServerHostOpenDlg::ServerHostOpenDlg(ServerHost &host)
   : content(false, 10),
     host(&host)
{
   set_title(cui::Format("Open a Virtual Machine on %s", host.GetHostname().c_str()));
   SetButtons({"Browse...", "Cancel", "OK"}, kCancel, kOk);

   view::WrapLabel *intro = Gtk::manage(new view::WrapLabel(
      "To open a virtual machine in the console, select from the list below and click \"OK\"."));
   content.pack_start(*intro, false, false, 0);
   if (host.CanRegisterVM()) {
      view::WrapLabel *hint = Gtk::manage(new view::WrapLabel(
         "To open a virtual machine that is not in the list, click \"Browse...\" and select a virtual machine "
         "configuration file from a local or network drive."));
      content.pack_start(*hint, false, false, 0);
   } else {
      std::string product = cui::Format("%s %s", host.GetProductName().c_str(),
                                        host.GetProductVersion(false).c_str());
      std::string text = cui::Format("A %s host does not allow opening a virtual machine from the file system remotely.",
                                     product.c_str());
      lui::IconLabelBox *warning =
         Gtk::manage(new lui::IconLabelBox(Gtk::Stock::DIALOG_WARNING, Glib::Markup::escape_text(text)));
      warning->set_name("serverOpenWarning");
      content.pack_start(*warning, false, false, 0);
      buttons[kBrowse]->set_sensitive(false);
   }

   scroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
   scroll.set_shadow_type(Gtk::SHADOW_IN);
   scroll.add(view);
   content.pack_start(scroll, true, true, 0);

   Glib::RefPtr<favouritesTypes::BaseStore> store = host.GetStore();
   view.set_model(store);
   view.set_rules_hint(true);
   view.get_selection()->set_mode(Gtk::SELECTION_MULTIPLE);
   nameColumn.set_title("Name");
   nameColumn.pack_start(iconCell, false);
   nameColumn.add_attribute(iconCell.property_stock_id(), columns.icon);
   nameColumn.pack_start(nameCell, true);
   nameColumn.add_attribute(nameCell.property_text(), columns.name);
   pathColumn.set_title("Location");
   pathColumn.pack_start(pathCell, true);
   pathColumn.add_attribute(pathCell.property_text(), columns.path);
   for (Gtk::TreeViewColumn *c : {&nameColumn, &pathColumn}) {
      c->set_sizing(Gtk::TREE_VIEW_COLUMN_AUTOSIZE);
      view.append_column(*c);
   }
   view.set_name("serverOpenList");
   content.show_all();
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 10);

   view.signal_row_activated().connect(sigc::mem_fun(*this, &ServerHostOpenDlg::OnRowActivated));
   view.get_selection()->signal_changed().connect(sigc::mem_fun(*this, &ServerHostOpenDlg::UpdateOkButton));
   UpdateOkButton();
   answered.connect(sigc::mem_fun(*this, &ServerHostOpenDlg::OnAnswered));

   if (store->children().empty()) {
      (buttons[kBrowse]->is_sensitive() ? buttons[kBrowse] : buttons[kCancel])->grab_focus();
   } else {
      view.grab_focus();
   }
}

ServerHostOpenDlg::~ServerHostOpenDlg()
{
   browsing.browserConnection.disconnect();
}

void ServerHostOpenDlg::PlaceButtons(const std::vector<Gtk::Button *> &list, int cancel, int dflt, int help)
{
   buttons = list;
   buttons[kBrowse]->set_name("serverOpenBrowse");
   buttons[kCancel]->set_name("serverOpenCancel");
   buttons[kOk]->set_name("serverOpenOK");
   lui::DlgChoice::PlaceButtons(list, cancel, dflt, help);
}

void ServerHostOpenDlg::OnFirstShow()
{
   set_default_size(500, 300);
}

void ServerHostOpenDlg::UpdateOkButton()
{
   buttons[kOk]->set_sensitive(view.get_selection()->count_selected_rows() > 0);
}

/* The cursor row can be activated with nothing selected: then there is nothing to press OK for. */
void ServerHostOpenDlg::OnRowActivated(const Gtk::TreeModel::Path &, Gtk::TreeViewColumn *)
{
   if (buttons[kOk]->is_sensitive()) {
      buttons[kOk]->clicked();
   }
}

int ServerHostOpenDlg::OnAnswered()
{
   switch (GetChoice()) {
   case kBrowse:
      buttons[kOk]->set_sensitive(false);
      view.set_sensitive(false);
      Browse();
      return STAY_OPEN;
   case kOk:
      OpenSelected();
      return CLOSE;
   default:
      return CLOSE;
   }
}

void ServerHostOpenDlg::OpenSelected()
{
   Glib::RefPtr<favouritesTypes::BaseStore> store = host->GetStore();
   std::vector<std::string> chosen;
   for (const Gtk::TreeModel::Path &p : view.get_selection()->get_selected_rows()) {
      Gtk::TreeIter it = store->get_iter(p);
      Glib::RefPtr<favouritesTypes::VMRecord> record =
         Glib::RefPtr<favouritesTypes::VMRecord>::cast_dynamic(store->GetRecord(it));
      if (record) {
         chosen.push_back(record->GetVMPath());
      }
   }
   // Read first: an open may change the store under the selection.
   for (const std::string &vmPath : chosen) {
      vmChosen.emit(vmPath);
   }
}

void ServerHostOpenDlg::Browse()
{
   if (browsing.browser != nullptr) {
      Present(dynamic_cast<lui::ManageableDlg *>(browsing.browser));
      return;
   }
   std::string dir = host->GetSettings()->GetDefaultVMPath();
   cui::DlgFileBrowser *browser =
      host->NewFileBrowser("Browse for Virtual Machine", dir, "", {cui::filter::VMs, cui::filter::LegacyVMs}, 0,
                           Gtk::FILE_CHOOSER_ACTION_OPEN);
   browsing.browserConnection.disconnect();
   browsing.browser = browser;
   browsing.browserConnection =
      browser->destroyed.connect(sigc::mem_fun(browsing, &Browsing::Forget));
   if (Gtk::FileChooser *chooser = dynamic_cast<Gtk::FileChooser *>(browser)) {
      try {
         if (!dir.empty()) {
            chooser->add_shortcut_folder(dir);
         }
      } catch (const Glib::Error &) {
         // A folder that is not there is no shortcut; the chooser works without.
      }
   }
   browser->answered.connect(sigc::mem_fun(*this, &ServerHostOpenDlg::OnBrowserAnswered));
   lui::ManageableDlg *dlg = dynamic_cast<lui::ManageableDlg *>(browser);
   ASSERT(dlg != nullptr);
   Add(dlg);
   browser->Start();
}

int ServerHostOpenDlg::OnBrowserAnswered()
{
   cui::DlgFileBrowser *browser = browsing.browser;
   ASSERT(browser != nullptr);
   if (browser->IsCancelled()) {
      UpdateOkButton();
      view.set_sensitive(true);
      return CLOSE;
   }
   std::string file = browser->GetFileName();
   const cui::FilePath *fp = host->GetFilePath();
   if (fp->IsRoot(file)) {
      OnChosenListed({cui::Host::DirEntry{cui::Host::DirEntry::TYPE_DIR, file}}, file, file);
      return BUSY;
   }
   // The parent's listing holds the entry of that very name: the filter matches anywhere in a name.
   std::string name = fp->GetLastComponent(file);
   sigc::slot<void, const std::list<cui::Host::DirEntry> &> listed =
      sigc::bind(sigc::mem_fun(*this, &ServerHostOpenDlg::OnChosenListed), file, name);
   // A parent that cannot be listed holds no folder of that name: the server judges the file.
   sigc::slot<void> unlisted = sigc::bind(listed, std::list<cui::Host::DirEntry>());
   try {
      host->ListDirectory(fp->GetParent(file), name, listed, sigc::hide(sigc::hide(unlisted)));
   } catch (const cui::Error &) {
      TakeChosen(file);
      return CLOSE;
   }
   return BUSY;
}

void ServerHostOpenDlg::OnChosenListed(const std::list<cui::Host::DirEntry> &entries, const std::string &file,
                                       const std::string &name)
{
   lui::ManageableDlg *dlg = dynamic_cast<lui::ManageableDlg *>(browsing.browser);
   if (dlg == nullptr) {
      // The browser went meanwhile: nothing was chosen.
      UpdateOkButton();
      view.set_sensitive(true);
      return;
   }
   bool folder = false;
   for (const cui::Host::DirEntry &e : entries) {
      folder = folder || (e.type == cui::Host::DirEntry::TYPE_DIR && e.path == name);
   }
   if (!folder) {
      TakeChosen(file);
      return;
   }
   dlg->GetWindow()->set_sensitive(true);
   gchar *text = ZELIGtkTarn_FolderRefusalText(file.c_str(), ZELIGTKTARN_FILE_VM_CONFIG);
   dlg->NewError(text, "");
   g_free(text);
}

void ServerHostOpenDlg::TakeChosen(const std::string &file)
{
   fileChosen.emit(file);
   // The browser may still be delivering its answer: this dialog, which owns it, goes afterwards.
   Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ServerHostOpenDlg::Close));
}

void ServerHostOpenDlg::Close()
{
   delete this;
}

} // namespace ui

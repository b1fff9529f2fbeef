/* The GUI side of a host; see host.h. */
#include "lui/host.h"

#include "cui/cui.h"
#include "lui/dlgFileBrowser.h"
#include "lui/dlgMgr.h"
#include "lui/fileFilter.h"
#include "misc/panic.h"

namespace lui {

namespace {

const char kIdMark[] = "@&!*@*@(";

/* Filter names of the models carry a message ID; a plain name is shown as it is. */
Glib::ustring FilterName(const std::string &name)
{
   return name.compare(0, sizeof kIdMark - 1, kIdMark) == 0 ? cui::Localize(name.c_str()) : name;
}

cui::DlgFileBrowser *NewHostFileBrowser(DlgMgr &mgr, cui::Host *host, const std::string &title,
                                        const std::string &folder, const std::string &fileName,
                                        const Host::Filters &filters, int selected)
{
   ASSERT(host != nullptr);
   Host *guiHost = dynamic_cast<Host *>(host);
   ASSERT(guiHost != nullptr);
   cui::DlgFileBrowser *browser = guiHost->NewFileBrowser(title, folder, fileName, filters, selected,
                                                          Gtk::FILE_CHOOSER_ACTION_OPEN);
   ManageableDlg *dlg = dynamic_cast<ManageableDlg *>(browser);
   ASSERT(dlg != nullptr);
   mgr.Add(dlg);
   return browser;
}

/* From the moment this file is linked in: a host object cannot exist without it. */
const bool kFactoryInstalled = (Host::InstallFileBrowserFactory(), true);

} // namespace

Host::Host(tarnLayout::Cnx *cnx, const tarn::CtxRef &ctx, const std::string &name)
   : cui::Host(cnx, ctx, name)
{
}

/*
 * Only ever the base-object constructor: the most derived class
 * constructs the virtual cui::Host, so this initialiser never runs.
 */
Host::Host() : cui::Host(nullptr, tarn::CtxRef(), std::string())
{
}

Host::~Host() = default;

cui::DlgFileBrowser *Host::NewFileBrowser(const std::string &title, const std::string &folder,
                                          const std::string &, const Filters &filters, int selected,
                                          Gtk::FileChooserAction action)
{
   ASSERT(selected >= -1 && selected < static_cast<int>(filters.size()));
   DlgFileBrowser *browser = new DlgFileBrowser(title, action);
   if (!folder.empty()) {
      browser->set_current_folder(folder);
   }

   // The chooser takes the filters' floating references.
   GtkFileFilter *all = Lui_NewFileFilter(LUI_FILE_ALL);
   gtk_file_chooser_add_filter(browser->Gtk::FileChooser::gobj(), all);
   if (selected == -1) {
      gtk_file_chooser_set_filter(browser->Gtk::FileChooser::gobj(), all);
   }
   for (size_t i = 0; i < filters.size(); i++) {
      Gtk::FileFilter *filter = Gtk::manage(new Gtk::FileFilter);
      filter->set_name(FilterName(filters[i].name));
      for (const std::string &pattern : filters[i].patterns) {
         filter->add_pattern(pattern);
      }
      browser->add_filter(*filter);
      if (static_cast<int>(i) == selected) {
         browser->set_filter(*filter);
      }
   }
   browser->add_button(Gtk::Stock::OPEN, Gtk::RESPONSE_ACCEPT);
   return browser;
}

void Host::InstallFileBrowserFactory()
{
   DlgMgr::SetFileBrowserFactory(&NewHostFileBrowser);
}

} // namespace lui

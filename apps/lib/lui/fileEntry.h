/*
 * lui::FileEntry: a text entry for a path on one host with a Browse
 * button.  Browse opens the host's file browser (GTK's chooser for this
 * machine, a server's remote dialog) in the folder of the path, or in the
 * default folder when the path has none or the host's path syntax rejects
 * it; for save and create-folder choosers the proposed name is the path's
 * file name without its extension.  An entry has at most one browser open:
 * Browse raises it instead of opening another.  Accepting puts the chosen
 * path into the entry; cancelling changes nothing.  GTK main thread only.
 */
#ifndef QARSEN_LUI_FILEENTRY_H
#define QARSEN_LUI_FILEENTRY_H

#include <gtkmm.h>

#include <string>
#include <vector>

#include "cui/dlg.h"
#include "lui/button.h"

namespace cui {
class Host;
}

namespace lui {

class DlgMgr;
class Host;

class FileEntry : public Gtk::HBox {
public:
   typedef std::vector<cui::DlgFileBrowser::Filter> Filters;

   /*
    * host must be a lui::Host and dlgMgr a lui::DlgMgr, both outliving the
    * entry; action as GTK numbers it (open, save, select folder, create folder).
    */
   FileEntry(cui::Host *host, cui::DlgMgr *dlgMgr, const std::string &title,
             Gtk::FileChooserAction action);
   ~FileEntry() override;

   std::string GetText() const;
   /* Emits signal_changed through the entry's own change. */
   void SetText(const std::string &text);
   void SetDefaultFolder(const std::string &folder) { defaultFolder = folder; }
   /* selected: the filter chosen at first, -1 for "All Files". */
   void SetFilters(const Filters &filters, int selected);

   /* The text changed. */
   sigc::signal<void> &signal_changed() { return changed; }

   Gtk::Entry &GetEntry() { return entry; }
   Gtk::Button &GetBrowseButton() { return browse; }
   /* The browser this entry has open, or null. */
   cui::DlgFileBrowser *GetBrowser() const { return browser; }

private:
   void OnBrowse();
   /* The folder the browser starts in: the path's own, else the default one. */
   std::string BrowseFolder(const std::string &text) const;
   int OnBrowserAnswered();
   void OnBrowserDestroyed();

   sigc::signal<void> changed;
   cui::DlgFileBrowser *browser = nullptr;
   sigc::connection browserGone;
   std::string title;
   std::string defaultFolder;
   Gtk::FileChooserAction action;
   Button browse;
   Gtk::Entry entry;
   Filters filters;
   int selected = -1;
   Host *host;
   DlgMgr *dlgMgr;
};

} // namespace lui

#endif

/* A path entry with a Browse button; see fileEntry.h. */
#include "lui/fileEntry.h"

#include "cui/cui.h"
#include "cui/filePath.h"
#include "cui/host.h"
#include "lui/dlgFileBrowser.h"
#include "lui/dlgMgr.h"
#include "lui/host.h"
#include "misc/panic.h"

namespace lui {

FileEntry::FileEntry(cui::Host *host, cui::DlgMgr *dlgMgr, const std::string &title,
                     Gtk::FileChooserAction action)
   : Gtk::HBox(false, 10),
     title(title),
     action(action),
     browse(Button::BROWSE),
     host(dynamic_cast<Host *>(host)),
     dlgMgr(dynamic_cast<DlgMgr *>(dlgMgr))
{
   // A null argument and an object of the wrong type both end here, since the cast gives null for
   // either. The parameter of the same name hides the member, hence this->.
   ASSERT(this->host != nullptr);
   ASSERT(this->dlgMgr != nullptr);
   entry.show();
   pack_start(entry, true, true);
   browse.show();
   pack_start(browse, false, false);
   entry.signal_changed().connect([this] { changed.emit(); });
   browse.signal_clicked().connect(sigc::mem_fun(*this, &FileEntry::OnBrowse));
}

// An open browser stays: it belongs to its manager, and its answer no longer reaches us.
FileEntry::~FileEntry()
{
   browserGone.disconnect();
}

std::string FileEntry::GetText() const
{
   return entry.get_text();
}

void FileEntry::SetText(const std::string &text)
{
   entry.set_text(text);
}

void FileEntry::SetFilters(const Filters &newFilters, int newSelected)
{
   filters = newFilters;
   selected = newSelected;
}

/*
 * The path's own folder when the host's syntax gives one; a relative one
 * is taken below the default folder.  No folder part, or a path the
 * syntax rejects, starts in the default folder.
 */
std::string FileEntry::BrowseFolder(const std::string &text) const
{
   const cui::FilePath *syntax = host->GetFilePath();
   try {
      // The parent decides, not the text itself: for an absolute parent it is returned unchanged,
      // while a parent such as "images" is joined to the default folder.
      std::string parent = syntax->GetParent(text);
      if (syntax->GetPathType(parent) == cui::FilePath::PATH_ABSOLUTE) {
         return parent;
      }
      // Only an absolute default folder can anchor a relative parent; otherwise the parent is
      // dropped and the default folder is returned as it stands.
      if (syntax->GetPathType(defaultFolder) == cui::FilePath::PATH_ABSOLUTE) {
         return syntax->MakeAbsolute(defaultFolder, parent);
      }
   } catch (const cui::Error &) {
   }
   return defaultFolder;
}

void FileEntry::OnBrowse()
{
   // browser stays set until the dialog reports its destruction, so a second click raises the open
   // one.
   if (browser != nullptr) {
      dlgMgr->Present(dynamic_cast<ManageableDlg *>(browser));
      return;
   }
   std::string text = GetText();
   std::string folder = BrowseFolder(text);
   std::string name;
   // A path the syntax rejects leaves name empty, and the browser still opens.
   try {
      name = host->GetFilePath()->GetLastComponent(text);
   } catch (const cui::Error &) {
   }

   cui::DlgFileBrowser *opened = host->NewFileBrowser(title, folder, name, filters, selected, action);
   browserGone.disconnect();
   browser = opened;
   browserGone = opened->destroyed.connect(sigc::mem_fun(*this, &FileEntry::OnBrowserDestroyed));

   DlgFileBrowser *chooser = dynamic_cast<DlgFileBrowser *>(opened);
   // The cast gives null for a host's own remote dialog, which gets its name through
   // NewFileBrowser instead. GTK accepts a proposed name only in the save and create-folder modes.
   if (chooser != nullptr &&
       (action == Gtk::FILE_CHOOSER_ACTION_SAVE || action == Gtk::FILE_CHOOSER_ACTION_CREATE_FOLDER)) {
      std::string proposed = cui::GetBaseName(text, true);
      if (!proposed.empty()) {
         chooser->set_current_name(proposed);
      }
   }
   opened->answered.connect(sigc::mem_fun(*this, &FileEntry::OnBrowserAnswered));
   ManageableDlg *dlg = dynamic_cast<ManageableDlg *>(opened);
   ASSERT(dlg != nullptr);
   dlgMgr->Add(dlg);
}

int FileEntry::OnBrowserAnswered()
{
   // Relies on the answer coming before destroyed, whose handler clears browser.
   if (!browser->IsCancelled()) {
      SetText(browser->GetFileName());
      changed.emit();
   }
   return cui::Dlg::CLOSE;
}

void FileEntry::OnBrowserDestroyed()
{
   // Lets the next Browse open a new dialog instead of presenting a dead one.
   browser = nullptr;
   browserGone.disconnect();
}

} // namespace lui

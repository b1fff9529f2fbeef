/*
 * The server file browser.
 */
#include "zeliLinux/inventory/serverHostFileDlg.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "cui/cui.h"
#include "lui/captionBox.h"
#include "misc/panic.h"
#include "tarnLayout/cnx.h"
#include "user/log.h"
#include "zeliLinux/inventory/serverHost.h"

namespace ui {

namespace {

// Browses a server's folders and turns the text of the selection entry into a full path. Moves
// from the folder list and the hierarchy combo go through ChangeDirectory, whose listing ends in
// OnListDone or OnListError; a newer move replaces the ListToken and so drops the older answer.
// OnListDone refills both lists before it moves currentDir, the folder against which
// GetSelectedPath resolves relative text. The empty path is a level above the roots, used on
// Windows and when a folder is being chosen. The host can go before the dialog does, after which
// host is null and the window insensitive.
const char kFolderIcon[] = "zeli_small_folder";
const char kComputerIcon[] = "zeli_small_computer";
const char kGoUp[] = "Go up a level";
const char kListFailed[] = "Unable to enumerate names in directory \"%s\": %s";

/* One entry in the list store's default order of string columns (g_utf8_collate). */
struct SortedName {
   // The key is a copy, but name points into the caller's entries, which must outlive the sorted
   // list.
   std::string key;
   const std::string *name;
};

/* The names sorted as the store would sort them: one collation key each, then plain comparisons. */
std::vector<SortedName> SortNames(std::vector<const std::string *> &names)
{
   std::vector<SortedName> out;
   out.reserve(names.size());
   for (const std::string *n : names) {
      // The key costs one conversion per name, where g_utf8_collate would convert both names again
      // at each comparison. GLib allocates it, so it is freed once copied.
      gchar *key = g_utf8_collate_key(n->c_str(), -1);
      out.push_back({key, n});
      g_free(key);
   }
   // Names with equal keys stay in the order the host listed them.
   std::stable_sort(out.begin(), out.end(),
                    [](const SortedName &a, const SortedName &b) { return strcmp(a.key.c_str(), b.key.c_str()) < 0; });
   return out;
}

} // namespace

/* The callbacks of one listing, bound here so that they end with it. */
class ServerHostFileDlg::ListToken : public sigc::trackable {
public:
   // A slot made with mem_fun on a sigc::trackable goes empty when that object is destroyed, so
   // resetting the token is enough to silence a listing still in flight.
   explicit ListToken(ServerHostFileDlg *dlg) : dlg(dlg) {}

   // The dialog may replace this token from inside these; nothing of it is touched after.
   void Done(const std::list<cui::Host::DirEntry> &entries, std::string path) { dlg->OnListDone(entries, path); }
   // The path is taken by value because OnListError may start another listing, which destroys this
   // token and can take the slot's bound copy with it while the path is still being read.
   void Error(bool cancelled, const cui::Error &error, std::string path)
   {
      dlg->OnListError(cancelled, error, path);
   }

private:
   // Not owned: the dialog holds the token and resets it in its destructor, so this pointer stays
   // valid for the token's life.
   ServerHostFileDlg *dlg;
};

ServerHostFileDlg::ServerHostFileDlg(ServerHost &host, std::string initialDir, const std::string &initialName,
                                     int mode)
   : content(false, 10),
     lists(true, 10),
     host(&host),
     mode(mode),
     hierarchyStore(Gtk::ListStore::create(hierarchyColumns)),
     hierarchyCombo(hierarchyStore),
     dirStore(Gtk::ListStore::create(dirColumns)),
     dirView(dirStore),
     fileStore(Gtk::ListStore::create(fileColumns)),
     fileView(fileStore)
{
   // The values are those of Gtk::FileChooserAction, from 0 for open to 3 for create folder, as
   // NewFileBrowser casts them.
   ASSERT(mode >= 0 && mode <= 3);
   hostGone = host.destroyedSignal.connect(sigc::mem_fun(*this, &ServerHostFileDlg::OnHostGone));
   Pango::Attribute italic = Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC);
   italic.set_start_index(0);
   // An end of INT_MAX covers the whole text whatever its length; the list is given only to the
   // "Go up a level" row.
   italic.set_end_index(INT_MAX);
   italicAttributes.insert(italic);

   // The positions matter elsewhere: PlaceButtons takes OK from index 1, and IsCancelled compares
   // the choice with 0.
   SetButtons({"Cancel", "OK"}, 0, 1);

   hierarchyCombo.pack_start(hierarchyIcon, false);
   hierarchyCombo.add_attribute(hierarchyIcon.property_stock_id(), hierarchyColumns.icon);
   hierarchyCombo.pack_start(hierarchyLabel, true);
   hierarchyCombo.add_attribute(hierarchyLabel.property_text(), hierarchyColumns.label);
   content.pack_start(hierarchyCombo, false, false, 0);

   for (Gtk::ScrolledWindow *s : {&dirScroll, &fileScroll}) {
      s->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
      s->set_shadow_type(Gtk::SHADOW_IN);
      lists.pack_start(*s, true, true, 0);
   }
   dirScroll.add(dirView);
   fileScroll.add(fileView);
   content.pack_start(lists, true, true, 0);

   lui::CaptionBox *caption = Gtk::manage(new lui::CaptionBox("Selection:", 0));
   caption->SetWidget(selectionEntry);
   content.pack_start(*caption, false, false, 0);

   dirView.set_rules_hint(true);
   dirColumn.set_title("Directories");
   dirColumn.pack_start(dirIcon, false);
   dirColumn.add_attribute(dirIcon.property_stock_id(), dirColumns.icon);
   dirColumn.pack_start(dirName, true);
   dirColumn.add_attribute(dirName.property_text(), dirColumns.name);
   dirColumn.add_attribute(dirName.property_attributes(), dirColumns.attributes);
   dirView.append_column(dirColumn);
   fileView.set_rules_hint(true);
   fileColumn.set_title("Files");
   fileColumn.pack_start(fileName, true);
   fileColumn.add_attribute(fileName.property_text(), fileColumns.name);
   fileView.append_column(fileColumn);

   hierarchyCombo.set_name("serverFileHierarchy");
   dirView.set_name("serverFileDirs");
   fileView.set_name("serverFileFiles");
   selectionEntry.set_name("serverFileSelection");

   content.show_all();
   // This has to follow show_all, which would make the file list visible again.
   if (!IsFileMode()) {
      fileScroll.hide();
   }
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(content.gobj()), 10);

   // The first listing can start before the window exists, when UpdateCursor does nothing; running
   // it again on realize shows the busy cursor then.
   signal_realize().connect(sigc::mem_fun(*this, &ServerHostFileDlg::UpdateCursor));
   UpdateCursor();
   dirView.signal_row_activated().connect(sigc::mem_fun(*this, &ServerHostFileDlg::OnDirRowActivated));
   // Only one of the lists writes to the entry: files in file mode, directories otherwise.
   if (IsFileMode()) {
      fileView.get_selection()->signal_changed().connect(
         sigc::mem_fun(*this, &ServerHostFileDlg::OnFileSelectionChanged));
      OnFileSelectionChanged();
   } else {
      dirView.get_selection()->signal_changed().connect(
         sigc::mem_fun(*this, &ServerHostFileDlg::OnDirSelectionChanged));
      OnDirSelectionChanged();
   }
   selectionEntry.signal_changed().connect(sigc::mem_fun(*this, &ServerHostFileDlg::UpdateOkButton));
   UpdateOkButton();

   // Set before the first listing, because OnListDone reads the entry to find the row to select.
   selectionEntry.set_text(initialName);
   // Callers pass absolute paths; anything else (an unset default folder) starts at the top.
   const cui::FilePath *fp = host.GetFilePath();
   if (fp->GetPathType(initialDir) == cui::FilePath::PATH_ABSOLUTE) {
      ChangeDirectory(fp->Normalize(initialDir));
   } else {
      // On Windows, and when a folder is chosen, the start is the empty path above the roots; a
      // file on another system is looked for from the host's root directory.
      ChangeDirectory(IsWin32() || !IsFileMode() ? std::string() : host.GetRootDirectory());
   }
   dirView.grab_focus();
}

ServerHostFileDlg::~ServerHostFileDlg()
{
   listToken.reset();
   hostGone.disconnect();
   hierarchyConnection.disconnect();
   entryActivateConnection.disconnect();
   fileActivateConnection.disconnect();
}

/* A listing still in flight would reach a host that is no more. */
void ServerHostFileDlg::OnHostGone()
{
   listToken.reset();
   // From here on GetSelectedPath returns an empty string and ChangeDirectory does nothing.
   // IsWin32, IsTop and GetParent use host unchecked, so code that can run after this point must
   // test host before calling them.
   host = nullptr;
   busy = false;
   UpdateCursor();
   set_sensitive(false);
}

void ServerHostFileDlg::PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help)
{
   okButton = buttons[1];
   okButton->set_name("serverFileOK");
   lui::DlgChoice::PlaceButtons(buttons, cancel, dflt, help);
}

void ServerHostFileDlg::OnFirstShow()
{
   set_default_size(430, 350);
}

std::string ServerHostFileDlg::GetFileName()
{
   // The path is worked out from the entry's current text at each call, so it follows later typing
   // and is empty once the host is gone.
   CheckFileName();
   return GetSelectedPath();
}

bool ServerHostFileDlg::IsCancelled()
{
   return GetChoice() == 0;
}

bool ServerHostFileDlg::IsWin32() const
{
   return host->GetOSType() == cui::Host::OS_WIN32;
}

// Decides where climbing stops. When a file is chosen on a host other than Windows, "/" is already
// the top; when a folder is chosen, "/" still has the empty path above it.
bool ServerHostFileDlg::IsTop(const std::string &path) const
{
   if (IsWin32() || !IsFileMode()) {
      return path.empty();
   }
   return path.empty() || host->GetFilePath()->IsRoot(path);
}

// Together with IsTop this makes the climb end: in the modes where a root is not the top, its
// parent is the empty path, which is.
std::string ServerHostFileDlg::GetParent(const std::string &path) const
{
   if ((IsWin32() || !IsFileMode()) && host->GetFilePath()->IsRoot(path)) {
      return std::string();
   }
   return host->GetFilePath()->GetParent(path);
}

void ServerHostFileDlg::ChangeDirectory(const std::string &path)
{
   if (host == nullptr) {
      return;
   }
   busy = true;
   UpdateCursor();
   // The old token goes before the new request is made, so of several quick moves only the last
   // one fills the lists.
   listToken.reset(new ListToken(this));
   // No request is sent for this level; it is one made-up row, "/". It lets the user select the
   // root itself as a folder, which no listing of the root's contents would offer.
   if (!IsWin32() && path.empty()) {
      OnListDone({cui::Host::DirEntry{cui::Host::DirEntry::TYPE_DIR, "/"}}, path);
      return;
   }
   try {
      host->ListDirectory(path, "", sigc::bind(sigc::mem_fun(*listToken, &ListToken::Done), path),
                          sigc::bind(sigc::mem_fun(*listToken, &ListToken::Error), path));
   } catch (const cui::Error &e) {
      // A request that fails at once takes the same way as one that fails later, including the
      // retry with the parent folder.
      OnListError(false, e, path);
   }
}

void ServerHostFileDlg::OnListDone(const std::list<cui::Host::DirEntry> &entries, const std::string &path)
{
   busy = false;
   UpdateCursor();
   // Clearing and refilling the combo changes its active row; with the handler still connected,
   // that would start a new listing from inside this one.
   hierarchyConnection.disconnect();
   hierarchyStore->clear();
   // Taken before the lists are refilled, so that a name typed earlier or given to the constructor
   // selects its row in the new folder.
   const std::string wanted = selectionEntry.get_text();

   std::vector<const std::string *> dirs, files;
   for (const cui::Host::DirEntry &e : entries) {
      // Whatever is not a plain file counts as a directory here, except for the "." and ".."
      // entries.
      if (e.type == cui::Host::DirEntry::TYPE_FILE) {
         files.push_back(&e.path);
      } else if (e.path != "." && e.path != "..") {
         dirs.push_back(&e.path);
      }
   }

   // Filled sorted and away from the views: a view that follows each new row costs more than the rest.
   dirView.unset_model();
   fileView.unset_model();
   dirStore->clear();
   fileStore->clear();
   Gtk::TreeIter match;
   // This row is appended before the sorted ones and so stays first whatever the folder names are.
   if (!IsTop(path)) {
      Gtk::TreeRow up = *dirStore->append();
      up[dirColumns.icon] = Gtk::StockID(Gtk::Stock::GO_UP).get_string();
      up[dirColumns.name] = kGoUp;
      up[dirColumns.attributes] = italicAttributes;
   }
   for (const SortedName &d : SortNames(dirs)) {
      Gtk::TreeIter it = dirStore->append();
      (*it)[dirColumns.icon] = kFolderIcon;
      (*it)[dirColumns.name] = *d.name;
      // The first row with exactly the wanted name is kept; the match is case-sensitive and never
      // the "Go up a level" row.
      if (!IsFileMode() && !match && *d.name == wanted) {
         match = it;
      }
   }
   for (const SortedName &f : SortNames(files)) {
      Gtk::TreeIter it = fileStore->append();
      (*it)[fileColumns.name] = *f.name;
      if (IsFileMode() && !match && *f.name == wanted) {
         match = it;
      }
   }
   dirView.set_model(dirStore);
   fileView.set_model(fileStore);
   dirView.columns_autosize();
   fileView.columns_autosize();

   // Selecting and scrolling wait until the stores are back in the views, since a view without a
   // model has no rows to select.
   if (match) {
      Gtk::TreeView &view = IsFileMode() ? fileView : dirView;
      Glib::RefPtr<Gtk::ListStore> store = IsFileMode() ? fileStore : dirStore;
      view.get_selection()->select(match);
      view.scroll_to_row(store->get_path(match));
   }

   AddHierarchyRow(path);
   // Made active while it is the only row. The parents are then prepended above it and the combo
   // keeps following the row: for "/a/b" in file mode the rows end up as "/", "/a", "/a/b", with
   // the last one active.
   hierarchyCombo.set_active(0);
   for (std::string p = path; !IsTop(p);) {
      p = GetParent(p);
      AddHierarchyRow(p);
   }
   hierarchyConnection =
      hierarchyCombo.signal_changed().connect(sigc::mem_fun(*this, &ServerHostFileDlg::OnHierarchyChanged));
   // The accessibility layer would name the combo after its first text column, the icon's name.
   atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(hierarchyCombo.gobj())), HierarchyLabel(path).c_str());

   // The folder changes only after a listing succeeded; a failed move leaves the old lists and
   // currentDir in agreement. OK is then judged again, since relative text now resolves against
   // the new folder.
   currentDir = path;
   listed = true;
   UpdateOkButton();
}

void ServerHostFileDlg::OnListError(bool cancelled, const cui::Error &error, const std::string &path)
{
   busy = false;
   UpdateCursor();
   /*
    * A listing given up on (the server's wait, or its connection's end)
    * tries no other folder, and a lost connection's own message is the
    * one the user reads: this window goes with the host.
    */
   tarnLayout::Cnx *cnx = host != nullptr ? host->GetCnx() : nullptr;
   // The token is reset when the host goes, but host is tested first all the same, as IsTop and
   // GetParent below need it.
   if (cancelled || host == nullptr || (cnx != nullptr && cnx->IsLost())) {
      Log("ServerHostFileDlg: the listing of \"%s\" ended%s: %s\n", path.c_str(),
          cancelled ? " cancelled" : " with the connection", error.what());
      return;
   }
   // Until something has been listed, a folder that fails gives way to its parent: "/a/b" falls
   // back to "/a", then to "/". Only a failure at the top, or any failure after a first success,
   // is shown to the user.
   if (listed || IsTop(path)) {
      NewError(cui::Format(kListFailed, path.c_str(), cui::UserErrorText(error).c_str()), "");
      return;
   }
   ChangeDirectory(GetParent(path));
}

void ServerHostFileDlg::AddHierarchyRow(const std::string &path)
{
   // Prepending puts parents above their children when the caller goes from the current folder
   // upwards.
   Gtk::TreeRow row = *hierarchyStore->prepend();
   row[hierarchyColumns.path] = path;
   row[hierarchyColumns.icon] = path.empty() ? kComputerIcon : kFolderIcon;
   row[hierarchyColumns.label] = HierarchyLabel(path);
}

std::string ServerHostFileDlg::HierarchyLabel(const std::string &path) const
{
   if (path.empty()) {
      return IsWin32() ? "My Computer" : "Computer";
   }
   return path;
}

void ServerHostFileDlg::OnHierarchyChanged()
{
   Gtk::TreeIter active = hierarchyCombo.get_active();
   // The combo also signals a change when no row is active, which names no folder to go to.
   if (!hierarchyStore->children().empty() && active) {
      ChangeDirectory(Glib::ustring((*active)[hierarchyColumns.path]));
   }
}

/* "Go up a level" is told by its icon: a directory may bear that name. */
void ServerHostFileDlg::OnDirRowActivated(const Gtk::TreeModel::Path &rowPath, Gtk::TreeViewColumn *)
{
   Gtk::TreeIter it = dirStore->get_iter(rowPath);
   if (!it || host == nullptr) {
      return;
   }
   std::string name = Glib::ustring((*it)[dirColumns.name]);
   if (Glib::ustring((*it)[dirColumns.icon]) == Gtk::StockID(Gtk::Stock::GO_UP).get_string()) {
      ChangeDirectory(GetParent(currentDir));
   } else if (!currentDir.empty()) {
      // Below the top, rows hold names relative to currentDir. At the empty path there is nothing
      // to append to, so the row's name, such as "/", is used as the path itself.
      ChangeDirectory(host->GetFilePath()->Append(currentDir, name));
   } else {
      ChangeDirectory(name);
   }
}

void ServerHostFileDlg::OnFileSelectionChanged()
{
   Gtk::TreeIter it = fileView.get_selection()->get_selected();
   // Losing the selection, as when the lists are refilled, leaves the entry's text alone.
   if (it) {
      selectionEntry.set_text((*it)[fileColumns.name]);
   }
}

void ServerHostFileDlg::OnDirSelectionChanged()
{
   Gtk::TreeIter it = dirView.get_selection()->get_selected();
   // The "Go up a level" row is skipped, or its label would land in the entry as a folder name.
   if (it && Glib::ustring((*it)[dirColumns.icon]) != Gtk::StockID(Gtk::Stock::GO_UP).get_string()) {
      selectionEntry.set_text((*it)[dirColumns.name]);
   }
}

/* At the top level only an absolute text names something. */
std::string ServerHostFileDlg::GetSelectedPath() const
{
   if (host == nullptr) {
      return std::string();
   }
   const cui::FilePath *fp = host->GetFilePath();
   std::string text = selectionEntry.get_text();
   // Absolute text ignores the current folder: with "/a" open, "/b/c" gives "/b/c", while "c" is
   // resolved against "/a".
   if (fp->GetPathType(text) == cui::FilePath::PATH_ABSOLUTE) {
      return fp->Normalize(text);
   }
   if (!listed || currentDir.empty()) {
      return std::string();
   }
   try {
      return fp->MakeAbsolute(currentDir, text);
   } catch (const cui::Error &) {
      // Text that cannot be made into a path counts as no selection, which keeps OK insensitive.
      return std::string();
   }
}

void ServerHostFileDlg::UpdateOkButton()
{
   if (okButton == nullptr) {
      return;
   }
   // Disconnected on each call, as this runs at every keystroke; otherwise the handlers would pile
   // up and a single Enter would press OK several times.
   entryActivateConnection.disconnect();
   fileActivateConnection.disconnect();
   if (GetSelectedPath().empty()) {
      okButton->set_sensitive(false);
      return;
   }
   okButton->set_sensitive(true);
   // Enter in the entry and activating a file row act as OK only while there is a path to return.
   entryActivateConnection = selectionEntry.signal_activate().connect(sigc::mem_fun(*this, &ServerHostFileDlg::PressOk));
   fileActivateConnection = fileView.signal_row_activated().connect(
      sigc::hide(sigc::hide(sigc::mem_fun(*this, &ServerHostFileDlg::PressOk))));
}

void ServerHostFileDlg::PressOk()
{
   if (okButton != nullptr && okButton->is_sensitive()) {
      // Emitting the button's own click gives the keyboard and the file list the same way out as
      // the mouse.
      okButton->clicked();
   }
}

void ServerHostFileDlg::UpdateCursor()
{
   Glib::RefPtr<Gdk::Window> window = get_window();
   // Before the dialog is realized there is no window to carry a cursor; busy keeps the state
   // until the realize handler calls this again.
   if (!is_realized() || !window) {
      return;
   }
   if (busy) {
      window->set_cursor(Gdk::Cursor(Gdk::WATCH));
   } else {
      window->set_cursor();
   }
}

} // namespace ui

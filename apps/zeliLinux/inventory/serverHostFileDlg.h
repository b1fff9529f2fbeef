/*
 * ui::ServerHostFileDlg: the dialog in which the user chooses a file or a
 * folder on a remote server.  It lists directories through the host's
 * util file "ls" command, asynchronously, and works out paths with the
 * host's path syntax only; nothing is looked up on the server but the
 * listings, so a name that does not exist yet is a valid choice.
 *
 * The hierarchy ends at a root on a Linux host in the file modes; above
 * the roots, at a top level of its own ("Computer", "My Computer"), in the
 * directory modes and on a Windows host, where the server lists the drive
 * roots.  Hosts of another OS are browsed like Linux hosts.
 *
 * At most one listing's result reaches the dialog, the latest: each
 * navigation replaces the token its callbacks are bound to.  Until the
 * first listing has succeeded a failed one walks up to the parent, so an
 * unreadable initial directory ends at its nearest listable ancestor.
 * When the host goes first, the browser drops its listing and stays
 * insensitive until its owner closes it.  Main loop only.
 */
#ifndef QARSEN_ZELILINUX_SERVERHOSTFILEDLG_H
#define QARSEN_ZELILINUX_SERVERHOSTFILEDLG_H

#include <gtkmm.h>

#include <list>
#include <memory>
#include <string>

#include "cui/dlg.h"
#include "cui/host.h"
#include "lui/dlg.h"

namespace ui {

class ServerHost;

class ServerHostFileDlg : public cui::DlgFileBrowser, public lui::DlgChoice {
public:
   /*
    * initialDir: absolute in the host's syntax; mode: 0 open a file, 1 save
    * a file, 2 select a folder, 3 create a folder.  The title is the
    * creator's.
    */
   ServerHostFileDlg(ServerHost &host, std::string initialDir, const std::string &initialName, int mode);
   ~ServerHostFileDlg() override;

   /* The chosen absolute path, in the host's syntax; only inside an answer that was not a cancel. */
   std::string GetFileName() override;
   /* Only inside an answer. */
   bool IsCancelled() override;

   void OnFirstShow() override;
   void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help) override;

   const std::string &GetCurrentDir() const { return currentDir; }
   bool IsBusy() const { return busy; }

protected:
   /* A listing's result for path; also the bench's way in. */
   void OnListDone(const std::list<cui::Host::DirEntry> &entries, const std::string &path);

private:
   class ListToken;

   class HierarchyColumns : public Gtk::TreeModelColumnRecord {
   public:
      HierarchyColumns()
      {
         add(icon);
         add(label);
         add(path);
      }
      Gtk::TreeModelColumn<Glib::ustring> icon;
      Gtk::TreeModelColumn<Glib::ustring> label;
      Gtk::TreeModelColumn<Glib::ustring> path;
   };
   class DirColumns : public Gtk::TreeModelColumnRecord {
   public:
      DirColumns()
      {
         add(icon);
         add(name);
         add(attributes);
      }
      Gtk::TreeModelColumn<Glib::ustring> icon;
      Gtk::TreeModelColumn<Glib::ustring> name;
      Gtk::TreeModelColumn<Pango::AttrList> attributes;
   };
   class FileColumns : public Gtk::TreeModelColumnRecord {
   public:
      FileColumns() { add(name); }
      Gtk::TreeModelColumn<Glib::ustring> name;
   };

   bool IsFileMode() const { return mode < 2; }
   bool IsWin32() const;
   bool IsTop(const std::string &path) const;
   std::string GetParent(const std::string &path) const;
   void ChangeDirectory(const std::string &path);
   void OnListError(bool cancelled, const cui::Error &error, const std::string &path);
   void AddHierarchyRow(const std::string &path);
   std::string HierarchyLabel(const std::string &path) const;
   void OnHierarchyChanged();
   void OnDirRowActivated(const Gtk::TreeModel::Path &row, Gtk::TreeViewColumn *column);
   void OnFileSelectionChanged();
   void OnDirSelectionChanged();
   std::string GetSelectedPath() const;
   void UpdateOkButton();
   void UpdateCursor();
   void PressOk();
   void OnHostGone();

   // Containers, renderers and columns first, so that they outlive what they hold.
   Gtk::VBox content;
   Gtk::HBox lists;
   Gtk::ScrolledWindow dirScroll;
   Gtk::ScrolledWindow fileScroll;
   Gtk::CellRendererPixbuf dirIcon;
   Gtk::CellRendererText dirName;
   Gtk::CellRendererText fileName;
   Gtk::CellRendererPixbuf hierarchyIcon;
   Gtk::CellRendererText hierarchyLabel;
   Gtk::TreeViewColumn dirColumn;
   Gtk::TreeViewColumn fileColumn;

   ServerHost *host;
   bool listed = false;
   std::string currentDir;
   std::unique_ptr<ListToken> listToken;
   bool busy = false;
   int mode;
   Gtk::Button *okButton = nullptr;
   HierarchyColumns hierarchyColumns;
   Glib::RefPtr<Gtk::ListStore> hierarchyStore;
   Gtk::ComboBox hierarchyCombo;
   DirColumns dirColumns;
   Glib::RefPtr<Gtk::ListStore> dirStore;
   Gtk::TreeView dirView;
   FileColumns fileColumns;
   Glib::RefPtr<Gtk::ListStore> fileStore;
   Gtk::TreeView fileView;
   Gtk::Entry selectionEntry;
   sigc::connection hierarchyConnection;
   sigc::connection entryActivateConnection;
   sigc::connection fileActivateConnection;
   Pango::AttrList italicAttributes;
   sigc::connection hostGone;

};

} // namespace ui

#endif

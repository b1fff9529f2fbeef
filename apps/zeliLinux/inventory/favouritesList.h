/*
 * ui::FavouritesList: the inventory list of the main window's side panel.
 * It shows the store of the current host (the favourites tree, or a
 * server's registered VMs) and turns row events into folder operations,
 * renames, popup menus and four requests by which the shell opens VMs
 * and teams.
 *
 * A request carries a completion slot, which the handler calls once, with
 * the opened object, or null when it cannot be opened (it may call it
 * later, after an asynchronous open).  A null answer marks the row bad
 * (its broken icon), and the row's popup then offers removal only.  A
 * completion that arrives after its row has gone does nothing.
 *
 * Popups (the shell's layouts): /ListFolderPopup, /ListGoodVMPopup,
 * /ListGoodTeamPopup, /ListBadItemPopup and /ListEmptyPopup; a popup the
 * layouts do not define shows nothing.
 */
#ifndef QARSEN_ZELILINUX_FAVOURITESLIST_H
#define QARSEN_ZELILINUX_FAVOURITESLIST_H

#include <gtkmm.h>

#include <memory>
#include <string>

#include "view/actionGroup.h"
#include "zeliLinux/inventory/favouritesTypes.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/inventory/treeView.h"

namespace cui {
class DlgMgr;
}

namespace ui {

class FavouritesList : public TreeView {
public:
   typedef sigc::slot<void, Host::OpenedVM *> VMCompletion;
   typedef sigc::slot<void, Host::OpenedTeam *> TeamCompletion;

   /* Inserts its action group, "Favourites List Actions", into uiManager at position 0. */
   FavouritesList(const Glib::RefPtr<Gtk::UIManager> &uiManager, cui::DlgMgr *dlgMgr);
   ~FavouritesList() override;

   /*
    * (VM Tarn path, configuration path, completion): a VM row was clicked
    * or its popup asked for (preview), or it was activated (open).
    */
   sigc::signal<void, const std::string &, const std::string &, const VMCompletion &> vmSelected;
   sigc::signal<void, const std::string &, const std::string &, const VMCompletion &> vmActivated;
   /* (configuration path, completion) */
   sigc::signal<void, const std::string &, const TeamCompletion &> teamSelected;
   sigc::signal<void, const std::string &, const TeamCompletion &> teamActivated;

   /* Another store, or none (an empty reference). */
   void SetStore(const Glib::RefPtr<favouritesTypes::BaseStore> &store);
   Glib::RefPtr<favouritesTypes::BaseStore> GetStore() const { return store; }
   /* Clears the selection, then selects (revealed, as the cursor row) the first row with that path. */
   void SelectByPath(const std::string &cfgPath);
   Glib::RefPtr<view::ActionGroup> GetActionGroup() const { return actions; }

protected:
   bool OnRowEvent(RowEvent event, const Gtk::TreeIter &row, guint32 time, guint button) override;
   void OnRowNameEntered(const Gtk::TreeIter &row, const Glib::ustring &text) override;
   void OnSelectionChanged() override;

private:
   typedef std::shared_ptr<Gtk::TreeRowReference> RowRef;

   void CreateActions();
   void UpdateActions(const Gtk::TreeIter &row);
   void OnStoreRowAdded(const Gtk::TreeIter &row);
   /* Expands and collapses the folder rows as their records say, parents first. */
   void RestoreExpansion();
   void RestoreExpansionBelow(GtkTreeIter *parent);
   void OnRowExpandToggled(const Gtk::TreeIter &row, const Gtk::TreeModel::Path &path, bool expanded);
   void OnVMRowResult(Host::OpenedVM *vm, RowEvent event, const RowRef &row, guint32 time,
                      guint button);
   void OnTeamRowResult(Host::OpenedTeam *team, RowEvent event, const RowRef &row, guint32 time,
                        guint button);
   void OnRowResult(bool good, const char *goodPopup, RowEvent event, const RowRef &row,
                    guint32 time, guint button);
   bool IsBad(const Gtk::TreeIter &row);
   void ShowPopup(const char *path, guint32 time, guint button);
   Gtk::TreeIter GetSelected();
   RowRef RefOf(const Gtk::TreeIter &row);

   void OnExpand(bool all);
   void OnCollapse();
   void OnNewFolder(bool root);
   void OnRename();
   void OnRemove();

   favouritesTypes::Columns columns;
   Gtk::TreeViewColumn column;
   Gtk::CellRendererPixbuf iconRenderer;
   Gtk::CellRendererText nameRenderer;
   Glib::RefPtr<favouritesTypes::BaseStore> store;
   Glib::RefPtr<Gtk::UIManager> uiManager;
   Glib::RefPtr<view::ActionGroup> actions;
   cui::DlgMgr *dlgMgr;
   int restoring = 0;
   sigc::connection storeRowAdded;
   sigc::connection storeReloaded;
};

} // namespace ui

#endif

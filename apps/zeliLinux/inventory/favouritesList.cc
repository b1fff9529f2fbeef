/*
 * The inventory list of the side panel.
 */
#include "zeliLinux/inventory/favouritesList.h"

#include "cui/dlg.h"
#include "cui/team.h"
#include "cui/vm.h"
#include "misc/panic.h"

namespace ui {

using favouritesTypes::FolderRecord;
using favouritesTypes::PlaceholderRecord;
using favouritesTypes::Record;
using favouritesTypes::TeamRecord;
using favouritesTypes::VMRecord;

namespace {

// Paths of the context menus in the UI manager, which ShowPopup looks up. OnRowEvent and
// OnRowResult choose among them by the kind of row and by whether its VM or team could be opened.
const char kFolderPopup[] = "/ListFolderPopup";
const char kGoodVMPopup[] = "/ListGoodVMPopup";
const char kGoodTeamPopup[] = "/ListGoodTeamPopup";
const char kBadItemPopup[] = "/ListBadItemPopup";
const char kEmptyPopup[] = "/ListEmptyPopup";

} // namespace

FavouritesList::FavouritesList(const Glib::RefPtr<Gtk::UIManager> &uiManager, cui::DlgMgr *dlgMgr)
   : uiManager(uiManager),
     dlgMgr(dlgMgr)
{
   column.pack_start(iconRenderer, false);
   column.add_attribute(iconRenderer.property_stock_id(), columns.icon);
   column.pack_start(nameRenderer, true);
   column.add_attribute(nameRenderer.property_text(), columns.name);
   column.add_attribute(nameRenderer.property_attributes(), columns.attributes);
   append_column(column);
   set_headers_visible(false);
   set_enable_search(true);
   set_search_column(columns.name);
   get_selection()->set_mode(Gtk::SELECTION_SINGLE);
   // Both signals share one handler; the bound flag tells it whether the row was opened or closed.
   signal_row_expanded().connect(
      sigc::bind(sigc::mem_fun(*this, &FavouritesList::OnRowExpandToggled), true));
   signal_row_collapsed().connect(
      sigc::bind(sigc::mem_fun(*this, &FavouritesList::OnRowExpandToggled), false));
   SetNameColumn(&column, &nameRenderer);
   CreateActions();
}

FavouritesList::~FavouritesList()
{
   // The store is reference counted and can outlive the list. The reloaded handler is a lambda
   // holding a bare this, which sigc does not disconnect by itself.
   storeRowAdded.disconnect();
   storeReloaded.disconnect();
   uiManager->remove_action_group(actions);
}

void FavouritesList::CreateActions()
{
   actions = view::ActionGroup::create("Favourites List Actions", 0);
   // Creates an action and ties it to its handler in one step. The bound flags let one handler
   // serve two entries: OnExpand with or without subfolders, OnNewFolder at the top level or at
   // the selected row.
   auto add = [this](const char *name, const Gtk::StockID &stock, const char *label, const char *tooltip,
                     const sigc::slot<void> &run) {
      Glib::RefPtr<Gtk::Action> action = Gtk::Action::create(name, stock, label, tooltip);
      actions->add(action, run);
   };
   add("FolderExpandAction", Gtk::StockID(), "_Expand", "Expand this folder",
       sigc::bind(sigc::mem_fun(*this, &FavouritesList::OnExpand), false));
   add("FolderCollapseAction", Gtk::StockID(), "_Collapse", "Collapse this folder",
       sigc::mem_fun(*this, &FavouritesList::OnCollapse));
   add("FolderExpandSubAction", Gtk::StockID(), "Expand _Subfolders", "Expand this folder and its subfolders",
       sigc::bind(sigc::mem_fun(*this, &FavouritesList::OnExpand), true));
   add("FolderNewAction", Gtk::StockID("zeli_small_folder"), "_Folder", "Create a new folder",
       sigc::bind(sigc::mem_fun(*this, &FavouritesList::OnNewFolder), false));
   add("FolderNewRootAction", Gtk::StockID("zeli_small_folder"), "_Folder", "Create a new folder",
       sigc::bind(sigc::mem_fun(*this, &FavouritesList::OnNewFolder), true));
   add("ListRenameAction", Gtk::StockID(), "Re_name...", "Rename this item",
       sigc::mem_fun(*this, &FavouritesList::OnRename));
   add("ListRemoveAction", Gtk::Stock::REMOVE, "Remove from _Favorites", "Remove this item",
       sigc::mem_fun(*this, &FavouritesList::OnRemove));
   actions->InsertInto(uiManager);
}

// Fits the folder and item actions to the given row; an empty iterator means that no row is
// selected. The handlers that assert a selection rely on this having hidden or disabled their
// actions.
void FavouritesList::UpdateActions(const Gtk::TreeIter &row)
{
   Glib::RefPtr<FolderRecord> folder =
      row ? Glib::RefPtr<FolderRecord>::cast_dynamic(store->GetRecord(row)) : Glib::RefPtr<FolderRecord>();
   bool expandedFolder = folder && row_expanded(store->get_path(row));
   bool given = (bool)row;
   // With a row given, exactly one of Expand and Collapse shows; without one, neither does. A row
   // that is no folder gets Expand.
   actions->get_action("FolderExpandAction")->set_visible(given && !expandedFolder);
   actions->get_action("FolderCollapseAction")->set_visible(given && expandedFolder);
   actions->get_action("FolderExpandSubAction")->set_sensitive(given && !row->children().empty());
   actions->get_action("FolderNewAction")->set_sensitive(true);
   actions->get_action("ListRenameAction")->set_sensitive(given);
   actions->get_action("ListRemoveAction")->set_sensitive(given);
}

// Swaps the model under the view. The old store's signals and the drag setup go first, so nothing
// of the old store reaches the list once the new one is in place; a null store leaves the view
// empty.
void FavouritesList::SetStore(const Glib::RefPtr<favouritesTypes::BaseStore> &newStore)
{
   unset_rows_drag_source();
   unset_rows_drag_dest();
   storeRowAdded.disconnect();
   storeReloaded.disconnect();
   store = newStore;
   if (!store) {
      unset_model();
      return;
   }
   {
      // The view reads every row as it takes the store, through none of its overrides.
      favouritesTypes::BaseStore::PlainDispatch plain(*store.operator->());
      // The braces limit the guard's life to this call.
      set_model(store);
   }
   // Only an editable store takes part in drag and drop. Rows can be dragged only within this
   // widget, while a list of URIs carries no such limit and can come from other programs.
   if (store->IsEditable()) {
      std::list<Gtk::TargetEntry> targets;
      targets.push_back(Gtk::TargetEntry("GTK_TREE_MODEL_ROW", Gtk::TARGET_SAME_WIDGET, 0));
      targets.push_back(Gtk::TargetEntry("text/uri-list", Gtk::TargetFlags(0), 0));
      enable_model_drag_source(targets, Gdk::MODIFIER_MASK, Gdk::ACTION_MOVE);
      enable_model_drag_dest(targets, Gdk::ACTION_COPY | Gdk::ACTION_MOVE | Gdk::ACTION_LINK);
   }
   storeRowAdded = store->rowAdded.connect(sigc::mem_fun(*this, &FavouritesList::OnStoreRowAdded));
   storeReloaded = store->reloaded.connect([this] { RestoreExpansion(); });
   // The store may have been filled before the list connected to reloaded, so the first restore is
   // done by hand.
   RestoreExpansion();
}

void FavouritesList::OnStoreRowAdded(const Gtk::TreeIter &row)
{
   // A placeholder is no item of the user's, so its arrival leaves the selection alone.
   if (!Glib::RefPtr<PlaceholderRecord>::cast_dynamic(store->GetRecord(row))) {
      get_selection()->select(row);
   }
}

void FavouritesList::RestoreExpansion()
{
   // expand_row and collapse_row emit their signals before they return. While the count is above
   // zero OnRowExpandToggled ignores them, so restoring the saved state neither changes a record
   // nor schedules a commit.
   restoring++;
   RestoreExpansionBelow(nullptr);
   restoring--;
}

/*
 * Through the tree store's own model functions.  Only a row with rows
 * below it can be expanded or collapsed: in a long list most have none,
 * and are passed over.
 */
void FavouritesList::RestoreExpansionBelow(GtkTreeIter *parent)
{
   const GtkTreeModelIface *model = favouritesTypes::TreeStoreModel();
   GtkTreeModel *self = GTK_TREE_MODEL(store->gobj());
   GtkTreeIter row;
   // A null parent starts at the top level. A folder is handled before the rows below it, because
   // GTK can expand a row only when those above it are expanded.
   for (gboolean more = model->iter_children(self, &row, parent); more; more = model->iter_next(self, &row)) {
      GtkTreeIter child;
      if (!model->iter_children(self, &child, &row)) {
         continue;
      }
      // Left without a type: the model's get_value initialises it.
      Glib::Value<Glib::RefPtr<Record>> value;
      model->get_value(self, &row, store->GetColumns().record.index(), value.gobj());
      if (Glib::RefPtr<FolderRecord> folder = Glib::RefPtr<FolderRecord>::cast_dynamic(value.get())) {
         // The path is newly allocated, and passing false hands it over to the wrapper, which
         // frees it.
         Gtk::TreeModel::Path path(model->get_path(self, &row), false);
         if (folder->IsExpanded()) {
            expand_row(path, false);
         } else {
            collapse_row(path);
         }
      }
      RestoreExpansionBelow(&row);
   }
}

void FavouritesList::OnRowExpandToggled(const Gtk::TreeIter &row, const Gtk::TreeModel::Path &, bool expanded)
{
   if (restoring > 0) {
      return;
   }
   if (Glib::RefPtr<FolderRecord> folder = Glib::RefPtr<FolderRecord>::cast_dynamic(store->GetRecord(row))) {
      folder->SetExpanded(expanded);
   }
   UpdateActions(row);
   // Expansion is part of the stored tree, so a toggle by the user has to be written out as well.
   store->ScheduleCommit();
}

/* Shared: a completion slot may be copied after its row has gone. */
FavouritesList::RowRef FavouritesList::RefOf(const Gtk::TreeIter &row)
{
   // A row reference follows its row when others are inserted, removed or moved, and turns invalid
   // when the row is deleted; a saved path could come to mean another row.
   return std::make_shared<Gtk::TreeRowReference>(store, store->get_path(row));
}

// Folders, placeholders and empty space are dealt with at once. For a VM or team, activation,
// selection and most popups are sent out as a signal with a completion, and OnRowResult finishes
// the work when the result is known. Returns true when the event has been dealt with.
bool FavouritesList::OnRowEvent(RowEvent event, const Gtk::TreeIter &row, guint32 time, guint button)
{
   const char *popup = nullptr;
   // Outside the rows, or without a store, the selection is cleared, so that the menu acts on no
   // row.
   if (!row || !store) {
      popup = kEmptyPopup;
      get_selection()->unselect_all();
   } else {
      Glib::RefPtr<Record> record = store->GetRecord(row);
      Glib::RefPtr<VMRecord> vm = Glib::RefPtr<VMRecord>::cast_dynamic(record);
      Glib::RefPtr<TeamRecord> team = Glib::RefPtr<TeamRecord>::cast_dynamic(record);
      if (Glib::RefPtr<FolderRecord>::cast_dynamic(record)) {
         popup = kFolderPopup;
         if (event == ROW_ACTIVATE) {
            Gtk::TreeModel::Path path = store->get_path(row);
            if (row_expanded(path)) {
               collapse_row(path);
            } else {
               expand_row(path, false);
            }
            return true;
         }
      } else if (vm || team) {
         bool popupAsked = event == ROW_POPUP;
         // A row already marked broken gets its menu directly, without another attempt to open it;
         // it falls through to the popup code below.
         if (popupAsked && IsBad(row)) {
            popup = kBadItemPopup;
         } else if (event == ROW_ACTIVATE || event == ROW_SELECT || popupAsked) {
            if (popupAsked) {
               get_selection()->select(row);
            }
            // The completion may run after the tree has changed, so it carries a reference in
            // place of the iterator, along with the time and button the menu will need.
            RowRef ref = RefOf(row);
            if (vm) {
               VMCompletion done =
                  sigc::bind(sigc::mem_fun(*this, &FavouritesList::OnVMRowResult), event, ref, time, button);
               (event == ROW_ACTIVATE ? vmActivated : vmSelected).emit(vm->GetVMPath(), vm->GetCfgPath(), done);
            } else {
               TeamCompletion done =
                  sigc::bind(sigc::mem_fun(*this, &FavouritesList::OnTeamRowResult), event, ref, time, button);
               (event == ROW_ACTIVATE ? teamActivated : teamSelected).emit(team->GetCfgPath(), done);
            }
            // Only a plain selection returns false here.
            return event != ROW_SELECT;
         }
      } else if (Glib::RefPtr<PlaceholderRecord>::cast_dynamic(record)) {
         popup = kEmptyPopup;
      } else {
         NOT_IMPLEMENTED();
      }
   }
   // Reached for folders, placeholders, broken items and empty space; a VM or team not marked
   // broken has already returned and gets its menu from OnRowResult.
   if (event == ROW_POPUP) {
      if (row) {
         get_selection()->select(row);
      }
      ShowPopup(popup, time, button);
      return true;
   }
   if (event == ROW_RENAME) {
      if (row && store) {
         Glib::RefPtr<Record> record = store->GetRecord(row);
         Glib::RefPtr<VMRecord> vm = Glib::RefPtr<VMRecord>::cast_dynamic(record);
         Glib::RefPtr<TeamRecord> team = Glib::RefPtr<TeamRecord>::cast_dynamic(record);
         // A folder can be renamed at any time, a VM or team only while its record holds an open
         // object. The event counts as handled even when no edit starts.
         if (Glib::RefPtr<FolderRecord>::cast_dynamic(record) || (vm && vm->GetVM() != nullptr) ||
             (team && team->GetTeam() != nullptr)) {
            EditRowName(row);
         }
      }
      return true;
   }
   return false;
}

bool FavouritesList::IsBad(const Gtk::TreeIter &row)
{
   Glib::RefPtr<Record> record = store->GetRecord(row);
   Glib::ustring icon = (*row)[columns.icon];
   // The broken state is kept only in the icon column, where OnRowResult puts it. A record without
   // a broken icon is never bad; without the first test, a row with an empty icon would match it.
   return !record->GetBrokenIcon().empty() && icon == record->GetBrokenIcon();
}

void FavouritesList::OnVMRowResult(Host::OpenedVM *vm, RowEvent event, const RowRef &row, guint32 time,
                                   guint button)
{
   OnRowResult(vm != nullptr, kGoodVMPopup, event, row, time, button);
}

void FavouritesList::OnTeamRowResult(Host::OpenedTeam *team, RowEvent event, const RowRef &row,
                                     guint32 time, guint button)
{
   OnRowResult(team != nullptr, kGoodTeamPopup, event, row, time, button);
}

/* A row that went (or a store that was replaced) meanwhile is left alone. */
void FavouritesList::OnRowResult(bool good, const char *goodPopup, RowEvent event,
                                 const RowRef &ref, guint32 time, guint button)
{
   // The model is compared too, because a reference into a replaced store can still be valid, and
   // its path would then pick an unrelated row of the new one.
   if (!ref->is_valid() || !store || ref->get_model() != Glib::RefPtr<Gtk::TreeModel>(store)) {
      return;
   }
   Gtk::TreeIter row = store->get_iter(ref->get_path());
   const char *popup = goodPopup;
   // The mark is set for every kind of event, so a failed selection already makes the next popup
   // take the short way in OnRowEvent.
   if (!good) {
      (*row)[columns.icon] = store->GetRecord(row)->GetBrokenIcon();
      popup = kBadItemPopup;
   }
   // Activation and selection need nothing more here; only a popup was waiting for the result.
   if (event == ROW_POPUP) {
      ShowPopup(popup, time, button);
   }
}

void FavouritesList::ShowPopup(const char *path, guint32 time, guint button)
{
   // A path that names no menu gives null, and nothing is shown.
   Gtk::Menu *menu = dynamic_cast<Gtk::Menu *>(uiManager->get_widget(path));
   if (menu != nullptr) {
      menu->popup(button, time);
   }
}

Gtk::TreeIter FavouritesList::GetSelected()
{
   return get_selection()->get_selected();
}

namespace {

// Searches depth first, each row before those below it, and stops at the first match; a true
// result ends the search on every level above.
bool SelectIn(FavouritesList &list, const favouritesTypes::BaseStore &store, const Gtk::TreeNodeChildren &rows,
              const std::string &cfgPath)
{
   for (Gtk::TreeIter row = rows.begin(); row != rows.end(); ++row) {
      ASSERT(row);
      if (store.GetRecord(row)->GetCfgPath() == cfgPath) {
         Gtk::TreeModel::Path path = store.get_path(row);
         // The rows above must be open first, since GTK cannot select a row inside a collapsed
         // one. Rows this expands go through OnRowExpandToggled like a click by the user, so their
         // folders are recorded as expanded and a commit is scheduled.
         list.expand_to_path(path);
         list.get_selection()->select(row);
         list.set_cursor(path);
         return true;
      }
      if (SelectIn(list, store, row->children(), cfgPath)) {
         return true;
      }
   }
   return false;
}

} // namespace

void FavouritesList::SelectByPath(const std::string &cfgPath)
{
   // Cleared first, so that an empty or unknown path ends with nothing selected. An empty path is
   // allowed without a store, any other needs one.
   get_selection()->unselect_all();
   if (cfgPath.empty()) {
      return;
   }
   ASSERT(store);
   SelectIn(*this, *store.operator->(), store->children(), cfgPath);
}

void FavouritesList::OnRowNameEntered(const Gtk::TreeIter &row, const Glib::ustring &text)
{
   ASSERT(row);
   Glib::RefPtr<Record> record = store->GetRecord(row);
   // An edit that ends with the same text does not reach the record.
   if (record->GetName() == text) {
      return;
   }
   try {
      record->Rename(text);
   } catch (const cui::Error &e) {
      // A refused name is only reported; the list changes nothing itself.
      dlgMgr->NewError(cui::Format("%s: %s.", "Error renaming item in favorites", e.what()), "");
   }
}

void FavouritesList::OnSelectionChanged()
{
   TreeView::OnSelectionChanged();
   // The selection can also change while no store is set, when there is no record to ask.
   if (store) {
      UpdateActions(GetSelected());
   }
}

void FavouritesList::OnExpand(bool all)
{
   Gtk::TreeIter row = GetSelected();
   ASSERT(row);
   expand_row(store->get_path(row), all);
}

void FavouritesList::OnCollapse()
{
   Gtk::TreeIter row = GetSelected();
   ASSERT(row);
   collapse_row(store->get_path(row));
}

// With root the anchor stays empty and the folder is added at the top level; otherwise the
// selected row is the anchor.
void FavouritesList::OnNewFolder(bool root)
{
   Gtk::TreeIter anchor;
   if (!root) {
      anchor = GetSelected();
      ASSERT(anchor);
   }
   Gtk::TreeIter row = store->AddRecord(FolderRecord::create(""), anchor);
   // The store may add no row, and then there is nothing to select or rename.
   if (!row) {
      return;
   }
   if (anchor) {
      expand_row(store->get_path(anchor), false);
   }
   // OnRename takes its row from the selection, so the new folder must be selected before the
   // delayed call runs.
   get_selection()->select(row);
   // After the current event, so that the edit is not ended by it.
   Glib::signal_timeout().connect_once(sigc::mem_fun(*this, &FavouritesList::OnRename), 0, -100);
}

void FavouritesList::OnRename()
{
   // Tested rather than asserted: OnNewFolder calls this later from a timer, and the selection may
   // be gone by then.
   Gtk::TreeIter row = GetSelected();
   if (row) {
      EditRowName(row);
   }
}

void FavouritesList::OnRemove()
{
   Gtk::TreeIter row = GetSelected();
   ASSERT(row);
   // Removes the row from the tree at once; the stored favourites follow with the scheduled
   // commit. The iterator must not be used after this.
   store->erase(row);
   store->ScheduleCommit();
}

} // namespace ui

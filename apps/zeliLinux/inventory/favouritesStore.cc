/*
 * The favourites store of the local host.
 */
#include "zeliLinux/inventory/favouritesStore.h"

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cui/cui.h"
#include "cui/team.h"
#include "cui/vm.h"
#include "lui/utils.h"
#include "misc/panic.h"
#include "tarnLayout/rpcMgr.h"
#include "user/log.h"
#include "zeliLinux/inventory/host.h"

namespace ui {

using favouritesTypes::FolderRecord;
using favouritesTypes::PlaceholderRecord;
using favouritesTypes::Record;
using favouritesTypes::TeamRecord;
using favouritesTypes::VMRecord;

namespace {

const char kRoot[] = "/user/vmlistState/";
const char kItemArray[] = "val/item/";
const char kItems[] = "val/item/#/";
const char kReqArray[] = "/user/vmlistState/req/#/";
/* The main loop's high priority: commits and re-binds run before redraws. */
const int kPriority = -100;
/* After the toolkit's resizes and redraws. */
const int kIdlePriority = Glib::PRIORITY_DEFAULT_IDLE;

template <class T>
bool Is(const Glib::RefPtr<Record> &record)
{
   return Glib::RefPtr<T>::cast_dynamic(record) ? true : false;
}

/* The last name of a path: "#12" of ".../item/#12/". */
std::string LastName(const std::string &path)
{
   size_t end = path.find_last_not_of('/');
   if (end == std::string::npos) {
      return "";
   }
   size_t start = path.rfind('/', end);
   start = start == std::string::npos ? 0 : start + 1;
   return path.substr(start, end + 1 - start);
}

} // namespace

/*
 * No type of its own (no Glib::ObjectBase with a type id): the drag and
 * drop interfaces of the toolkit's tree store reach this class's overrides
 * only through the wrapper type that gtkmm made for the tree store.
 */
FavouritesStore::FavouritesStore(Host *host)
   : favouritesTypes::BaseStore(host),
     ctx(cui::NewCtx())
{
   ctx->SetCurrentPath(kRoot);
   host->vmDeletedSignal.connect(sigc::mem_fun(*this, &FavouritesStore::RemoveByPath));
   host->teamDeletedSignal.connect(sigc::mem_fun(*this, &FavouritesStore::RemoveByPath));
   Reload();
}

FavouritesStore::~FavouritesStore()
{
   commitTimer.disconnect();
}

Glib::RefPtr<FavouritesStore> FavouritesStore::create(Host *host)
{
   return Glib::RefPtr<FavouritesStore>(new FavouritesStore(host));
}

/* The stored items in array order, and the records of those a load shows. */
struct FavouritesStore::LoadState {
   std::vector<std::string> elements;
   std::vector<Glib::RefPtr<Record>> records;
   /* The items' values from one walk. */
   favouritesTypes::ItemArray values;

   favouritesTypes::ItemValues Item(const tarn::CtxRef &ctx, size_t i) const
   {
      return values.Item(ctx, elements[i], LastName(elements[i]));
   }
};

void FavouritesStore::Reload()
{
   loading = true;
   clear();
   kept.clear();
   LoadState state;
   state.values.Read(ctx, kItemArray);
   try {
      ctx->NextSiblings(kItems, state.elements);
   } catch (const tarn::Error &e) {
      Warning("FavouritesStore: cannot read the favourites: %s\n", e.what());
   }
   state.records.assign(state.elements.size(), Glib::RefPtr<Record>());
   favouritesPlan::Load plan = favouritesPlan::PlanLoad(
      state.elements.size(),
      [&](size_t i, int32_t *parent) {
         try {
            *parent = (int)state.Item(ctx, i).Get(favouritesTypes::kItemParentID);
            return true;
         } catch (const tarn::Error &e) {
            Log("FavouritesStore: item %s left out: %s\n", state.elements[i].c_str(), e.what());
            return false;
         }
      },
      [&](size_t i) { return Decide(i, state); },
      [&](size_t i, int32_t *id) {
         try {
            *id = (int)state.Item(ctx, i).Get(favouritesTypes::kItemId);
            return true;
         } catch (const tarn::Error &) {
            return false;
         }
      });
   /*
    * Nobody to see rows go in one by one: they go in filled, and in an
    * order that costs the least; else each change goes out as ever.
    */
   GObject *self = G_OBJECT(gobj());
   bool filled = rowAdded.empty();
   for (const char *signal : {"row-inserted", "row-changed"}) {
      guint id = g_signal_lookup(signal, GTK_TYPE_TREE_MODEL);
      filled = filled && !g_signal_has_handler_pending(self, id, 0, TRUE);
   }
   std::vector<Glib::RefPtr<Record>> byRow(plan.rows);
   if (filled) {
      std::vector<Placed> rows = Filled(plan.top, state, byRow);
      // The store's one C++ handler on the way, on_row_inserted, does nothing while it loads.
      PlainDispatch plain(*this);
      InsertPlaced(Gtk::TreeIter(), rows);
   } else {
      InsertRows(Gtk::TreeIter(), plan.top, state, byRow);
   }
   for (const favouritesPlan::Kept &k : plan.kept) {
      kept.push_back({LastName(state.elements[k.element]),
                      k.parentRow >= 0 ? byRow[(size_t)k.parentRow] : Glib::RefPtr<Record>(), k.parentKept, k.id});
   }
   // A write-back that would store what is stored (the file as the console
   // leaves it) is left out: with many favourites it is most of the loop's
   // work after the start, and its request rewrites the whole tree.
   if (kept.empty()) {
      std::unordered_map<std::string, size_t> byName;
      for (size_t i = 0; i < state.elements.size(); i++) {
         byName.emplace(LastName(state.elements[i]), i);
      }
      int32_t rows = 0;
      if (byName.size() == state.elements.size() && IsStoredAsShown(nullptr, 0, state, byName, rows) &&
          (size_t)rows == state.elements.size()) {
         commitTimer.disconnect();
      }
   }
   reloaded.emit();
   loading = false;
}

/*
 * Whether the rows below parent, numbered as a commit numbers them (from
 * next + 1, depth first), stand in the stored tree as the commit would
 * write them: each row's item "#id" holds what its record saves.
 */
bool FavouritesStore::IsStoredAsShown(GtkTreeIter *parent, int32_t parentId, const LoadState &state,
                                      const std::unordered_map<std::string, size_t> &byName, int32_t &next)
{
   return EachRecordBelow(parent, [&](GtkTreeIter &row, const Glib::RefPtr<Record> &record, int32_t ix) {
      int32_t id = ++next;
      auto element = byName.find(cui::Format("#%d", (int)id));
      if (!record || record->id != id || record->ix != ix || record->parentID != parentId ||
          element == byName.end()) {
         return false;
      }
      try {
         if (!record->IsSaved(state.Item(ctx, element->second))) {
            return false;
         }
      } catch (const tarn::Error &) {
         return false;
      }
      return IsStoredAsShown(&row, id, state, byName, next);
   });
}

/* A row a filled load decided on, and the rows below it. */
struct FavouritesStore::Placed {
   Glib::RefPtr<Record> record;
   std::vector<Placed> children;
};

/*
 * What a load makes of stored item i (favouritesPlan::PlanLoad): a row of
 * its record, kept without one (an unknown type, another host's item), or
 * left out (a value its record cannot read).
 */
favouritesPlan::Decision FavouritesStore::Decide(size_t i, LoadState &state)
{
   const std::string &el = state.elements[i];
   Glib::RefPtr<Record> record;
   try {
      favouritesTypes::ItemValues item = state.Item(ctx, i);
      std::string type = item.GetText(favouritesTypes::kItemType);
      if (type == "folder") {
         record = FolderRecord::create("");
      } else if (type == "vm") {
         record = VMRecord::create();
      } else if (type == "team") {
         record = TeamRecord::create();
      } else {
         Log("FavouritesStore: item %s of unknown type \"%s\" not shown\n", el.c_str(), type.c_str());
         return {favouritesPlan::Decision::kKept, 0, 0};
      }
      record->Load(item);
   } catch (const tarn::Error &e) {
      Log("FavouritesStore: item %s left out: %s\n", el.c_str(), e.what());
      return {favouritesPlan::Decision::kLeftOut, 0, 0};
   }
   std::string dest;
   if (Glib::RefPtr<VMRecord> vm = Glib::RefPtr<VMRecord>::cast_dynamic(record)) {
      dest = vm->GetDest();
   } else if (Glib::RefPtr<TeamRecord> team = Glib::RefPtr<TeamRecord>::cast_dynamic(record)) {
      dest = team->GetDest();
   }
   if (!dest.empty() && (host == nullptr || dest != host->GetName())) {
      return {favouritesPlan::Decision::kKept, 0, 0};
   }
   state.records[i] = record;
   return {favouritesPlan::Decision::kRow, record->id, record->ix};
}

/* A filled load's rows below one level, each level in its final order (by ix/, stable). */
std::vector<FavouritesStore::Placed> FavouritesStore::Filled(const std::vector<favouritesPlan::Node> &level,
                                                             LoadState &state,
                                                             std::vector<Glib::RefPtr<Record>> &byRow)
{
   std::vector<Placed> filled;
   for (const favouritesPlan::Node &node : level) {
      byRow[node.row] = state.records[node.element];
      filled.push_back({state.records[node.element], Filled(node.children, state, byRow)});
   }
   std::stable_sort(filled.begin(), filled.end(),
                    [](const Placed &a, const Placed &b) { return a.record->ix < b.record->ix; });
   return filled;
}

/*
 * The rows one at a time, in the order the load decided on them: a new row
 * goes before the first of its siblings with a greater ix/.
 */
void FavouritesStore::InsertRows(const Gtk::TreeIter &parent, const std::vector<favouritesPlan::Node> &level,
                                 LoadState &state, std::vector<Glib::RefPtr<Record>> &byRow)
{
   std::multimap<int32_t, Gtk::TreeIter> rowsByIx;
   for (const favouritesPlan::Node &node : level) {
      const Glib::RefPtr<Record> &record = state.records[node.element];
      byRow[node.row] = record;
      Gtk::TreeIter row;
      auto before = rowsByIx.upper_bound(record->ix);
      if (before != rowsByIx.end()) {
         row = insert(before->second);
      } else {
         row = parent ? append(parent->children()) : append();
      }
      rowsByIx.emplace(record->ix, row);
      AttachRecord(record, row);
      InsertRows(row, node.children, state, byRow);
   }
}

/*
 * The rows a filled load decided on, below parent: each level from its
 * last row, at the front, where a tree store neither walks its siblings
 * to place the row nor to tell its path.
 */
void FavouritesStore::InsertPlaced(const Gtk::TreeIter &parent, std::vector<Placed> &level)
{
   for (size_t k = level.size(); k-- > 0;) {
      Gtk::TreeIter row = InsertFilled(level[k].record, parent);
      AttachRecord(level[k].record, row, true);
      InsertPlaced(row, level[k].children);
   }
}

/* A new first row below parent holding the record and its shown columns, in one insert. */
Gtk::TreeIter FavouritesStore::InsertFilled(const Glib::RefPtr<Record> &record, const Gtk::TreeIter &parent)
{
   Record::RowValues shown;
   record->GetRowValues(shown);
   Glib::Value<Glib::RefPtr<Record>> recordValue;
   recordValue.init(columns.record.type());
   recordValue.set(record);
   gint cols[5];
   GValue values[5];
   for (gint k = 0; k < shown.n; k++) {
      cols[k] = shown.columns[k];
      values[k] = shown.values[k];
   }
   cols[shown.n] = columns.record.index();
   values[shown.n] = *recordValue.gobj();
   Gtk::TreeIter row(this);
   GtkTreeIter *under = parent ? const_cast<GtkTreeIter *>(parent.gobj()) : nullptr;
   gtk_tree_store_insert_with_valuesv(gobj(), row.gobj(), under, 0, cols, values, shown.n + 1);
   return row;
}

void FavouritesStore::AttachRecord(const Glib::RefPtr<Record> &record, const Gtk::TreeIter &row, bool filled)
{
   record->changed.connect(sigc::mem_fun(*this, &FavouritesStore::ScheduleCommit));
   if (Glib::RefPtr<VMRecord> vm = Glib::RefPtr<VMRecord>::cast_dynamic(record)) {
      vm->teamJoined.connect(sigc::bind(sigc::mem_fun(*this, &FavouritesStore::EraseRecordRow), record.operator->()));
   }
   if (filled) {
      record->BindFilled(row);
   } else {
      (*row)[columns.record] = record;
      record->SetIter(row);
   }
   rowAdded.emit(row);
   ScheduleCommit();
}

Gtk::TreeIter FavouritesStore::AddRecord(const Glib::RefPtr<Record> &record, const Gtk::TreeIter &at)
{
   Gtk::TreeIter row;
   Glib::RefPtr<Record> atRecord = at ? GetRecord(at) : Glib::RefPtr<Record>();
   if (!at) {
      row = append();
   } else if (Is<FolderRecord>(atRecord)) {
      row = append(at->children());
   } else if (Is<PlaceholderRecord>(atRecord) && !Is<PlaceholderRecord>(record)) {
      atRecord->SetIter(Gtk::TreeIter());
      row = at;
   } else {
      row = insert(at);
   }
   AttachRecord(record, row);
   return row;
}

void FavouritesStore::RemoveRecord(const Glib::RefPtr<Record> &record)
{
   Gtk::TreeIter row = record->GetIter();
   if (row) {
      erase(row);
      record->SetIter(Gtk::TreeIter());
   }
}

void FavouritesStore::RemoveByPath(const std::string &cfgPath)
{
   Gtk::TreeIter row = FindByPath(cfgPath);
   if (row) {
      EraseRow(row);
   }
}

namespace {

/* The records below an erased row keep no iterator into the store. */
void Unbind(const favouritesTypes::BaseStore &store, const Gtk::TreeIter &row)
{
   for (Gtk::TreeIter child = row->children().begin(); child != row->children().end(); ++child) {
      Unbind(store, child);
   }
   if (Glib::RefPtr<Record> record = store.GetRecord(row)) {
      record->SetIter(Gtk::TreeIter());
   }
}

} // namespace

void FavouritesStore::EraseRow(const Gtk::TreeIter &row)
{
   Unbind(*this, row);
   erase(row);
   ScheduleCommit();
}

void FavouritesStore::EraseRecordRow(Record *record)
{
   Gtk::TreeIter row = record->GetIter();
   if (row) {
      EraseRow(row);
   }
}

void FavouritesStore::ScheduleCommit()
{
   // The load's own write-back changes nothing the list shows: it waits
   // for an idle loop, so that a long list does not hold back the first
   // map and draw of the window.  A change after the load hurries it.
   bool deferred = loading;
   if (commitTimer.connected()) {
      if (deferred || !commitDeferred) {
         return;
      }
      commitTimer.disconnect();
   }
   commitDeferred = deferred;
   commitTimer = Glib::signal_timeout().connect(sigc::mem_fun(*this, &FavouritesStore::Commit), 0,
                                                deferred ? kIdlePriority : kPriority);
}

/* What one commit writes: the rows depth first (row k has id k + 1), and the ids they got. */
struct FavouritesStore::CommitState {
   std::vector<Glib::RefPtr<Record>> rows;
   std::unordered_map<const Record *, int32_t> ids;
   /* The element names written, by rows and kept items. */
   std::unordered_set<std::string> names;
   /* The elements of the stored tree. */
   std::unordered_set<std::string> stored;
};

/*
 * Replaces the stored tree by the rows in one request: the rows written
 * over the elements #1, #2 ... (a kept item's element is left to it, the
 * row goes to a free one), the kept items given their new numbers where
 * they stand, and every other element of the stored tree marked absent.
 * The list manager applies it to the tree and the favourites file in one
 * go, so the file is never without the favourites, whatever moment the
 * console is stopped at.  At most one request of the store is
 * outstanding; one that finds the state busy runs the commit again later.
 */
bool FavouritesStore::Commit()
{
   if (loading) {
      return false;
   }
   if (inFlight) {
      commitWanted = true;
      return false;
   }
   inFlight = true;
   try {
      tarnLayout::rpc::Req req = cui::GetRpcMgr()->NewReq(kReqArray);
      std::vector<std::string> items;
      CommitState state;
      // The request's array is derived from the stored one and holds nothing
      // of its own yet: it lists the stored elements, under the same relative
      // paths, at twice the lookups in its transaction.
      ctx->NextSiblings(kItems, items);
      for (const std::string &item : items) {
         state.stored.insert(LastName(item));
      }
      NumberRows(nullptr, 0, state);
      WriteKept(req, state);
      // Past every row's id and kept item: no row's own "#k" is among them.
      unsigned spare = (unsigned)(state.rows.size() + kept.size());
      for (size_t k = 0; k < state.rows.size(); k++) {
         const Glib::RefPtr<Record> &record = state.rows[k];
         if (Is<PlaceholderRecord>(record)) {
            continue;
         }
         std::string name = favouritesPlan::RowElement(k, &spare, state.names);
         /*
          * Save writes every key of its type, and a new type/ takes the
          * old type's keys with it: whatever stood there is replaced.
          */
         record->Save(req, kItemArray + name + "/");
      }
      for (const std::string &item : items) {
         if (state.names.count(LastName(item)) == 0) {
            req[item + "present/"] = 0;
         }
      }
      req->doneSignal.connect(sigc::mem_fun(*this, &FavouritesStore::OnWriteDone));
      req->errorSignal.connect(sigc::mem_fun(*this, &FavouritesStore::OnRequestError));
      req->retrySignal.connect(sigc::mem_fun(*this, &FavouritesStore::OnRetry));
      req->Invoke();
   } catch (const tarn::Error &e) {
      OnRequestError(e);
   }
   return false;
}

void FavouritesStore::OnRetry()
{
   inFlight = false;
   ScheduleCommit();
}

/*
 * Ids 1, 2, 3 ... depth first, ix counting siblings from 0; a placeholder
 * takes a number too.  The rows below parent (NULL: the top level).
 */
void FavouritesStore::NumberRows(GtkTreeIter *parent, int32_t parentId, CommitState &state)
{
   EachRecordBelow(parent, [&](GtkTreeIter &row, const Glib::RefPtr<Record> &record, int32_t ix) {
      ASSERT(record);
      state.rows.push_back(record);
      record->id = (int32_t)state.rows.size();
      record->ix = ix;
      record->parentID = parentId;
      state.ids[record.operator->()] = record->id;
      NumberRows(&row, record->id, state);
      return true;
   });
}

/* fn(row, its record, its index among its siblings) for each row below parent until it says false. */
bool FavouritesStore::EachRecordBelow(GtkTreeIter *parent, const RecordVisit &fn)
{
   const GtkTreeModelIface *model = favouritesTypes::TreeStoreModel();
   ASSERT(model != nullptr);
   GtkTreeModel *self = GTK_TREE_MODEL(gobj());
   GtkTreeIter row;
   int32_t ix = 0;
   for (gboolean more = model->iter_children(self, &row, parent); more;
        more = model->iter_next(self, &row), ++ix) {
      Glib::Value<Glib::RefPtr<Record>> value;
      model->get_value(self, &row, columns.record.index(), value.gobj());
      if (!fn(row, value.get(), ix)) {
         return false;
      }
   }
   return true;
}

/*
 * The kept items, in order, take the ids after the rows' and their
 * parents' new ids.  One whose parent row or kept item has gone goes
 * with it, as one no longer in the stored tree does.
 */
void FavouritesStore::WriteKept(tarnLayout::rpc::Req &req, CommitState &state)
{
   std::vector<favouritesPlan::KeptState> found(kept.size());
   for (size_t k = 0; k < kept.size(); k++) {
      const Kept &item = kept[k];
      auto parent = item.parentRecord ? state.ids.find(item.parentRecord.operator->()) : state.ids.end();
      found[k] = {state.stored.count(item.element) != 0, (bool)item.parentRecord, parent != state.ids.end(),
                  parent != state.ids.end() ? parent->second : 0, item.parentKept};
   }
   std::vector<Kept> still;
   for (const favouritesPlan::KeptWrite &w : favouritesPlan::PlanKeptWrite(found, (int32_t)state.rows.size())) {
      still.push_back(kept[w.index]);
      Kept &item = still.back();
      item.id = w.id;
      item.parentKept = w.parentKept;
      std::string el = kItemArray + item.element + "/";
      req[el + "id/"] = item.id;
      req[el + "parentID/"] = w.parentId;
      state.names.insert(item.element);
   }
   kept.swap(still);
}

void FavouritesStore::OnWriteDone()
{
   inFlight = false;
   if (commitWanted) {
      commitWanted = false;
      Commit();
   }
}

/*
 * The rows stay the master copy: the next change commits them again.  The
 * user is told that the change is not saved, and why.
 */
void FavouritesStore::OnRequestError(const tarn::Error &error)
{
   inFlight = false;
   Warning("FavouritesStore: the favorites were not saved: %s\n", error.what());
   if (host != nullptr && host->GetDlgMgr() != nullptr) {
      host->GetDlgMgr()->NewError(
         cui::Format("The change to the favorites could not be saved: %s", cui::EndSentence(error.what()).c_str()),
         "");
   }
}

Glib::RefPtr<Gtk::TreeModel> FavouritesStore::Self()
{
   reference();
   return Glib::RefPtr<Gtk::TreeModel>(this);
}

/*
 * A drag and drop copies the moved rows into new rows and erases the old
 * ones: once the main loop is back, each new row's record is bound to it
 * again and the move is stored.
 */
void FavouritesStore::on_row_inserted(const Gtk::TreeModel::Path &path, const Gtk::TreeModel::iterator &iter)
{
   Gtk::TreeStore::on_row_inserted(path, iter);
   if (!loading) {
      Glib::signal_timeout().connect_once(
         sigc::bind(sigc::mem_fun(*this, &FavouritesStore::RebindRow), std::make_shared<Gtk::TreeRowReference>(Self(), path)), 0,
         kPriority);
   }
}

void FavouritesStore::RebindRow(const std::shared_ptr<Gtk::TreeRowReference> &ref)
{
   if (!ref->is_valid()) {
      return;
   }
   Gtk::TreeIter row = get_iter(ref->get_path());
   Glib::RefPtr<Record> record = GetRecord(row);
   if (record) {
      record->SetIter(row);
      ScheduleCommit();
   }
}

bool FavouritesStore::row_drop_possible_vfunc(const Gtk::TreeModel::Path &dest,
                                              const Gtk::SelectionData &data) const
{
   if (!Gtk::TreeStore::row_drop_possible_vfunc(dest, data)) {
      return false;
   }
   Gtk::TreeModel::Path parent = dest;
   bool hasParent = parent.up();
   ASSERT(hasParent);
   if (parent.empty()) {
      return true;
   }
   Glib::RefPtr<Record> record = GetRecord(const_cast<FavouritesStore *>(this)->get_iter(parent));
   return !Is<VMRecord>(record) && !Is<PlaceholderRecord>(record);
}

bool FavouritesStore::drag_data_received_vfunc(const Gtk::TreeModel::Path &dest, const Gtk::SelectionData &data)
{
   if (data.get_target() == "text/uri-list") {
      std::list<std::string> uris;
      lui::SplitUriList(data.get_data_as_string(), uris);
      for (const std::string &uri : uris) {
         std::string path = lui::UriToPath(uri);
         if (!path.empty() && !ContainsPath(path)) {
            OpenDropped(path);
         }
      }
      return true;
   }
   Gtk::TreeModel::Path parent = dest;
   bool hasParent = parent.up();
   ASSERT(hasParent);
   if (!parent.empty()) {
      Glib::RefPtr<TeamRecord> team = Glib::RefPtr<TeamRecord>::cast_dynamic(GetRecord(get_iter(parent)));
      if (team) {
         GtkTreeModel *model = nullptr;
         GtkTreePath *src = nullptr;
         if (gtk_tree_get_row_drag_data(const_cast<GtkSelectionData *>(data.gobj()), &model, &src) &&
             model == GTK_TREE_MODEL(gobj())) {
            Glib::RefPtr<VMRecord> vm =
               Glib::RefPtr<VMRecord>::cast_dynamic(GetRecord(get_iter(Gtk::TreeModel::Path(src, true))));
            if (vm && vm->GetVM() != nullptr) {
               vmDroppedOnTeam.emit(team->GetCfgPath(), vm->GetVMPath(), vm->GetCfgPath());
            }
         }
         if (src != nullptr) {
            gtk_tree_path_free(src);
         }
         return false;
      }
   }
   return Gtk::TreeStore::drag_data_received_vfunc(dest, data);
}

/* A dropped file opens at the end of the top level, as the console's open dialog opens it. */
void FavouritesStore::OpenDropped(const std::string &path)
{
   if (host == nullptr) {
      return;
   }
   Glib::RefPtr<PlaceholderRecord> placeholder = PlaceholderRecord::create("", "");
   AddRecord(placeholder, Gtk::TreeIter());
   OpenOptions options;
   options.pin = true;
   options.show = true;
   host->Open(path, sigc::bind(sigc::mem_fun(*this, &FavouritesStore::OnOpenError), path, placeholder),
              sigc::hide(sigc::bind(sigc::mem_fun(*this, &FavouritesStore::OnVMOpened), placeholder)),
              sigc::hide(sigc::bind(sigc::mem_fun(*this, &FavouritesStore::OnTeamOpened), placeholder)), options);
}

void FavouritesStore::OnOpenError(bool cancelled, const cui::Error &error, const std::string &path,
                                  const Glib::RefPtr<PlaceholderRecord> &placeholder)
{
   if (host != nullptr) {
      host->OnOpenError(cancelled, error, nullptr, path);
   }
   RemoveRecord(placeholder);
}

void FavouritesStore::OnVMOpened(cui::VM *vm, const Glib::RefPtr<PlaceholderRecord> &placeholder)
{
   try {
      if (!ContainsPath(vm->GetCfgPath())) {
         AddRecord(VMRecord::create(vm, ""), placeholder->GetIter());
      } else {
         RemoveRecord(placeholder);
      }
   } catch (const cui::Error &e) {
      throw cui::Error(cui::Format("Unable to add %s to favorites: %s.", vm->GetName().c_str(), e.what()));
   }
}

void FavouritesStore::OnTeamOpened(cui::Team *team, const Glib::RefPtr<PlaceholderRecord> &placeholder)
{
   try {
      std::string cfgPath = team->IsValid() ? team->GetConfigPath() : "";
      if (!ContainsPath(cfgPath)) {
         AddRecord(TeamRecord::create(team, ""), placeholder->GetIter());
      } else {
         RemoveRecord(placeholder);
      }
   } catch (const cui::Error &e) {
      throw cui::Error(cui::Format("Unable to add %s to favorites: %s.", team->GetDisplayName().c_str(),
                                   e.what()));
   }
}

} // namespace ui

/*
 * ui::FavouritesStore: the local host's inventory, the user's favourites of
 * folders, VMs and teams, kept in step with the favourites tree below
 * /user/vmlistState/.  The store loads the tree once, when it is made;
 * from then on its rows are the master copy, and every change goes out as
 * a commit: one request that writes the rows back depth first (ids 1, 2,
 * 3 ..., a parent before its children, ix counting siblings from 0) at the
 * elements #1, #2 ... (one a kept item holds aside) and marks every other
 * stored item absent but the kept ones, so the stored tree is never empty
 * on the way.  Changes made before the commit
 * runs (a zero-delay high-priority timeout) make one commit; a change
 * while a commit is in flight makes exactly one more after it.  The
 * commit that follows a load waits for an idle main loop (the window is
 * drawn first); a change before it runs makes it high-priority again.  Rows moved
 * by drag and drop are bound to their records again and stored.  Files
 * dropped on the list open on the host, each in a placeholder row at the
 * end of the top level, and join the favourites once open; a file that is
 * listed already is left alone.
 *
 * Items of other hosts and items of a type the store does not know, with
 * what stands below them, are not shown but kept: each commit leaves them
 * at their elements, unchanged but for ids after the rows' and parent ids
 * mapped to the new numbering (they go with a parent row that has gone,
 * as everything below an erased row does).  Items whose parent is missing
 * are not shown, and leave the tree with the first commit.
 */
#ifndef QARSEN_ZELILINUX_FAVOURITESSTORE_H
#define QARSEN_ZELILINUX_FAVOURITESSTORE_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarnxx/tarn.h"
#include "zeliLinux/inventory/favouritesTypes.h"

namespace ui {

class FavouritesStore : public favouritesTypes::BaseStore {
public:
   /* Loaded before it returns. */
   static Glib::RefPtr<FavouritesStore> create(Host *host);
   ~FavouritesStore() override;

   void ScheduleCommit() override;
   bool IsEditable() const override { return true; }
   Gtk::TreeIter AddRecord(const Glib::RefPtr<favouritesTypes::Record> &record, const Gtk::TreeIter &at) override;
   void RemoveRecord(const Glib::RefPtr<favouritesTypes::Record> &record) override;
   void RemoveByPath(const std::string &cfgPath) override;

   /* Clears the store and loads the stored tree again. */
   void Reload();
   /* Erases a row with everything below it, and commits. */
   void EraseRow(const Gtk::TreeIter &row);

protected:
   explicit FavouritesStore(Host *host);

   void on_row_inserted(const Gtk::TreeModel::Path &path, const Gtk::TreeModel::iterator &iter) override;
   bool row_drop_possible_vfunc(const Gtk::TreeModel::Path &dest,
                                const Gtk::SelectionData &data) const override;
   bool drag_data_received_vfunc(const Gtk::TreeModel::Path &dest,
                                 const Gtk::SelectionData &data) override;

private:
   struct LoadState;
   struct CommitState;
   /* A stored item that has no row, and what it stands under. */
   struct Kept {
      std::string element;   /* "#12" */
      /* Its parent row's record; null at the top level or below another kept item. */
      Glib::RefPtr<favouritesTypes::Record> parentRecord;
      /* The index in kept of the kept item it stands under, or -1. */
      int parentKept;
      /* Its id in the stored tree. */
      int32_t id;
   };

   struct Placed;
   favouritesPlan::Decision Decide(size_t i, LoadState &state);
   std::vector<Placed> Filled(const std::vector<favouritesPlan::Node> &level, LoadState &state,
                              std::vector<Glib::RefPtr<favouritesTypes::Record>> &byRow);
   void InsertRows(const Gtk::TreeIter &parent, const std::vector<favouritesPlan::Node> &level, LoadState &state,
                   std::vector<Glib::RefPtr<favouritesTypes::Record>> &byRow);
   void InsertPlaced(const Gtk::TreeIter &parent, std::vector<Placed> &level);
   using RecordVisit =
      std::function<bool(GtkTreeIter &row, const Glib::RefPtr<favouritesTypes::Record> &record, int32_t ix)>;
   bool EachRecordBelow(GtkTreeIter *parent, const RecordVisit &fn);
   bool IsStoredAsShown(GtkTreeIter *parent, int32_t parentId, const LoadState &state,
                        const std::unordered_map<std::string, size_t> &byName, int32_t &next);
   Gtk::TreeIter InsertFilled(const Glib::RefPtr<favouritesTypes::Record> &record, const Gtk::TreeIter &parent);
   /* filled: the row holds the record and its columns already. */
   void AttachRecord(const Glib::RefPtr<favouritesTypes::Record> &record, const Gtk::TreeIter &row,
                     bool filled = false);
   void EraseRecordRow(favouritesTypes::Record *record);
   bool Commit();
   void NumberRows(GtkTreeIter *parent, int32_t parentId, CommitState &state);
   void WriteKept(tarnLayout::rpc::Req &req, CommitState &state);
   void OnWriteDone();
   void OnRetry();
   void OnRequestError(const tarn::Error &error);
   Glib::RefPtr<Gtk::TreeModel> Self();
   void RebindRow(const std::shared_ptr<Gtk::TreeRowReference> &row);
   void OpenDropped(const std::string &path);
   void OnOpenError(bool cancelled, const cui::Error &error, const std::string &path,
                    const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder);
   void OnVMOpened(cui::VM *vm, const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder);
   void OnTeamOpened(cui::Team *team, const Glib::RefPtr<favouritesTypes::PlaceholderRecord> &placeholder);

   tarn::CtxRef ctx;
   sigc::connection commitTimer;
   bool loading = false;
   /* The pending commit is the load's, at idle priority. */
   bool commitDeferred = false;
   bool inFlight = false;
   bool commitWanted = false;
   /* By id, so that the numbers a commit gives them keep their order. */
   std::vector<Kept> kept;
};

} // namespace ui

#endif

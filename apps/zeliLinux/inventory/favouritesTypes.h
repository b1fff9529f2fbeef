/*
 * The rows of the console's inventory trees.  Every row of an inventory
 * store holds exactly one record in its record column; the record fills
 * and refreshes the row's other columns, reads itself from one item of the
 * favourites tree (/user/vmlistState/val/item/#/), writes itself into a
 * request that replaces that tree, and renames what it stands for.
 * Folder, VM and team records are stored; a placeholder stands for an
 * operation in progress and is never stored.
 *
 * A record is unbound (GetIter invalid) until a store calls SetIter with
 * its row, and again after SetIter with an invalid iterator.  A VM or team
 * record follows its open model object while there is one, and binds
 * itself again when the VM or team manager announces it later.
 *
 * BaseStore is the tree store of one host's inventory; the favourites
 * store and the registered-VMs store derive from it.  Main loop only.
 */
#ifndef QARSEN_ZELILINUX_FAVOURITESTYPES_H
#define QARSEN_ZELILINUX_FAVOURITESTYPES_H

#include <gtkmm.h>

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "tarnLayout/req.h"
#include "tarnxx/tarn.h"
#include "zeliLinux/inventory/favouritesItems.h"

namespace cui {
class Team;
class VM;
}

namespace ui {

class Host;

namespace favouritesTypes {

class Record;

/*
 * The toolkit tree store's own model functions, for walks of a store's
 * rows.  Through the stores' type each step goes through gtkmm's
 * trampolines first, some four thousand instructions for each of the
 * three a row takes, and the stores override none of them.
 */
const GtkTreeModelIface *TreeStoreModel();

class Columns : public Gtk::TreeModelColumnRecord {
public:
   Columns();

   Gtk::TreeModelColumn<Glib::ustring> icon;        // stock id
   Gtk::TreeModelColumn<Glib::ustring> name;
   Gtk::TreeModelColumn<Pango::AttrList> attributes;
   Gtk::TreeModelColumn<Glib::ustring> path;        // configuration path, VM rows only
   Gtk::TreeModelColumn<Glib::RefPtr<Record>> record;

   /* The layout every record writes its row by: one for all (making one is some 1,600 instructions). */
   static const Columns &Shared();
};

class Record : public Glib::Object {
public:
   ~Record() override;

   /* Emitted when a stored value changed (the store then commits). */
   sigc::signal<void> changed;

   /* item: one element of val/item/#/ below /user/vmlistState/. tarn::Error passes. */
   virtual void Load(const ItemValues &item);
   /* itemPath relative to the request's entry. */
   virtual void Save(tarnLayout::rpc::Req &req, const std::string &itemPath);
   /* Whether Save would write item's values as they stand. */
   virtual bool IsSaved(const ItemValues &item) const;
   /* cui::Error with the refusal's text; nothing changes then. */
   virtual void Rename(const Glib::ustring &newName);
   /* Binds the record to a row (writes its columns) or, with an invalid iterator, unbinds it. */
   virtual void SetIter(const Gtk::TreeIter &rowIter);

   /* The shown columns SetIter writes, for a store that puts them into a new row itself. */
   /* The values lend the record's own strings: they last while it does. */
   struct RowValues {
      RowValues() = default;
      RowValues(const RowValues &) = delete;
      RowValues &operator=(const RowValues &) = delete;
      ~RowValues()
      {
         for (gint k = 0; k < n; k++) {
            g_value_unset(&values[k]);
         }
      }
      gint columns[4];
      GValue values[4] = {};
      gint n = 0;
   };
   void GetRowValues(RowValues &out) const;
   /* SetIter of a row that holds GetRowValues' values already: they are not written again. */
   void BindFilled(const Gtk::TreeIter &rowIter);

   Gtk::TreeIter GetIter() const { return iter; }
   const Glib::ustring &GetName() const { return name; }
   const std::string &GetCfgPath() const { return cfgPath; }
   const Glib::ustring &GetIcon() const { return icon; }
   const Glib::ustring &GetBrokenIcon() const { return brokenIcon; }

   int32_t id = 0;
   int32_t ix = 0;
   int32_t parentID = 0;

protected:
   Record();
   /* Sets a column of the bound row, if any. */
   template <class T>
   void SetColumn(const Gtk::TreeModelColumn<T> &column, const T &value)
   {
      if (iter) {
         (*iter)[column] = value;
      }
   }
   void SetIcon(const Glib::ustring &stockId);
   /* Whether SetIter writes the configuration path into the row. */
   virtual bool ShowsPath() const { return false; }

   Glib::ustring name;
   Glib::ustring icon;
   Glib::ustring brokenIcon;
   Pango::AttrList attributes;
   std::string cfgPath;
   Gtk::TreeIter iter;
   const Columns &columns;

private:
   /* Set for the SetIter of BindFilled. */
   bool rowFilled = false;
};

/* A temporary row (an open or a wizard in progress), in italics; never stored. */
class PlaceholderRecord : public Record {
public:
   static Glib::RefPtr<PlaceholderRecord> create(const Glib::ustring &label, const Glib::ustring &stockIcon);

   void Load(const ItemValues &) override {}
   void Save(tarnLayout::rpc::Req &, const std::string &) override {}
   bool IsSaved(const ItemValues &) const override { return false; }
   void Rename(const Glib::ustring &) override {}

private:
   PlaceholderRecord(const Glib::ustring &label, const Glib::ustring &stockIcon);
};

class FolderRecord : public Record {
public:
   /* An empty name becomes "New Folder". */
   static Glib::RefPtr<FolderRecord> create(const Glib::ustring &name);

   void Load(const ItemValues &item) override;
   void Save(tarnLayout::rpc::Req &req, const std::string &itemPath) override;
   bool IsSaved(const ItemValues &item) const override;
   /* Also refuses names of more than 253 characters. */
   void Rename(const Glib::ustring &newName) override;

   void SetExpanded(bool value);
   bool IsExpanded() const { return expanded; }

private:
   explicit FolderRecord(const Glib::ustring &name);
   void UpdateIcon();

   bool expanded = false;
};

class VMRecord : public Record {
public:
   /* From an open VM; cui::Error for a member of a team. */
   static Glib::RefPtr<VMRecord> create(cui::VM *vm, const std::string &user);
   /* Empty, to be filled by Load or by the registered-VMs store. */
   static Glib::RefPtr<VMRecord> create();

   /* The VM has joined a team (the favourites store drops the row). */
   sigc::signal<void> teamJoined;

   void Load(const ItemValues &item) override;
   void Save(tarnLayout::rpc::Req &req, const std::string &itemPath) override;
   bool IsSaved(const ItemValues &item) const override;
   /* Renames the VM itself (refused without an open VM); the row follows the VM's report. */
   void Rename(const Glib::ustring &newName) override;
   void SetIter(const Gtk::TreeIter &rowIter) override;
   bool ShowsPath() const override { return true; }

   /* Looks for the open VM with vmPath, and waits for it to open. */
   void LookUpVM();
   /* 0 no team member, 1 member of a team, 2 no open VM to ask. */
   int GetTeamState();

   cui::VM *GetVM() const { return vm; }
   const std::string &GetVMPath() const { return vmPath; }
   const std::string &GetDest() const { return dest; }

   /* The registered-VMs store's fill. */
   void SetFromInventory(const Glib::ustring &name, const std::string &cfgPath, const std::string &vmPath,
                         int execState);

private:
   VMRecord();
   void WatchVM(cui::VM *newVM);
   void OnVMAdded(cui::VM *newVM);
   void OnVMGone();
   void OnNameChanged();
   void OnIconChanged();
   void OnTeamChanged();
   void OnHWVersionChanged();

   cui::VM *vm = nullptr;
   std::string dest;
   std::string user;
   std::string vmPath;
   bool isClone = false;
   int32_t cfgVersion = 0;
   sigc::connection modelWatch;
   sigc::connection vmWatches[3];
   sigc::connection vmGone;
   sigc::connection vmAdded;
};

class TeamRecord : public Record {
public:
   static Glib::RefPtr<TeamRecord> create(cui::Team *team, const std::string &user);
   static Glib::RefPtr<TeamRecord> create();

   void Load(const ItemValues &item) override;
   void Save(tarnLayout::rpc::Req &req, const std::string &itemPath) override;
   bool IsSaved(const ItemValues &item) const override;
   /* Through one edit of the team; refused without an open team. */
   void Rename(const Glib::ustring &newName) override;
   void SetIter(const Gtk::TreeIter &rowIter) override;

   void LookUpTeam();
   cui::Team *GetTeam() const { return team; }
   const std::string &GetDest() const { return dest; }

private:
   TeamRecord();
   void WatchTeam(cui::Team *newTeam);
   void OnTeamAdded(cui::Team *newTeam);
   void OnTeamGone();
   void OnPowerStateChanged();
   void OnNameChanged();

   cui::Team *team = nullptr;
   std::string dest;
   std::string user;
   bool isClone = false;
   sigc::connection modelWatch;
   sigc::connection teamPower;
   sigc::connection teamGone;
   sigc::connection teamAdded;
};

/*
 * The tree store of one host's inventory.  The base stores nothing and
 * accepts no records (a server's registered VMs fill it themselves); the
 * favourites store overrides the editing operations.
 */
class BaseStore : public Gtk::TreeStore {
public:
   ~BaseStore() override;

   /* A record was put into a row. */
   sigc::signal<void, const Gtk::TreeIter &> rowAdded;
   /* The store was cleared and filled again. */
   sigc::signal<void> reloaded;
   /* A VM row was dropped on a team row: (team configuration path, VM Tarn path, VM configuration path). */
   sigc::signal<void, const std::string &, const std::string &, const std::string &> vmDroppedOnTeam;

   /*
    * While one lives, gtkmm runs the store's model functions and signal
    * handlers as a plain tree store's.  It hands them to C++ overrides
    * only for an object of a class derived from its own, and each call
    * on that path casts its way through the class tree, some four
    * thousand instructions, several times a row for a view taking the
    * store or a load filling it.  For work that needs none of the
    * overrides (the drop rules, and the store's own insert handler).
    */
   class PlainDispatch {
   public:
      explicit PlainDispatch(BaseStore &store) : store(store), saved(store.custom_type_name_)
      {
         store.custom_type_name_ = nullptr;
      }
      ~PlainDispatch() { store.custom_type_name_ = saved; }
      PlainDispatch(const PlainDispatch &) = delete;
      PlainDispatch &operator=(const PlainDispatch &) = delete;

   private:
      BaseStore &store;
      const char *saved;
   };

   virtual void ScheduleCommit() {}
   virtual bool IsEditable() const { return false; }
   /*
    * Puts a record at row at: into a folder row as its last child, over a
    * placeholder row (for a record that is no placeholder), else before
    * the row under the same parent; at the end of the top level for an
    * invalid row.  The record's row, or an invalid row when the store takes
    * no records.  May throw cui::Error.
    */
   virtual Gtk::TreeIter AddRecord(const Glib::RefPtr<Record> &record, const Gtk::TreeIter &at);
   /* Takes the record's row out (no commit: for placeholders). */
   virtual void RemoveRecord(const Glib::RefPtr<Record> &record);
   /* Erases the first row whose record has that configuration path, and commits. */
   virtual void RemoveByPath(const std::string &cfgPath);
   /* Some row, at any depth, holds a record with that configuration path. */
   bool ContainsPath(const std::string &cfgPath);

   Glib::RefPtr<Record> GetRecord(const Gtk::TreeIter &row) const;
   /* Null once the host is gone. */
   Host *GetHost() const { return host; }
   const Columns &GetColumns() const { return columns; }

protected:
   explicit BaseStore(Host *host);
   /* The first row, depth first, whose record has that configuration path; invalid when none. */
   Gtk::TreeIter FindByPath(const std::string &cfgPath);

   Host *host;

private:
   void OnHostGone();

protected:
   Columns columns;
};

} // namespace favouritesTypes
} // namespace ui

#endif

/*
 * The records of the inventory trees and the base of their stores.
 */
#include "zeliLinux/inventory/favouritesTypes.h"

#include <algorithm>

#include "cui/cui.h"
#include "cui/host.h"
#include "cui/team.h"
#include "cui/teamEditable.h"
#include "cui/vm.h"
#include "cui/vmMgr.h"
#include "lui/dlgMgr.h"
#include "misc/panic.h"
#include "zeliLinux/inventory/host.h"
#include "zeliLinux/team/team.h"

namespace ui {
namespace favouritesTypes {

namespace {

// Shared by the Rename methods, which each refuse an empty name with this text.
const char kEmptyName[] = "Please enter a new name";
const Glib::ustring::size_type kMaxFolderName = 253;
// Versions below this get the legacy icons in VMRecord::Load.
const int32_t kFirstCurrentVersion = 8;

/* The state icon of a VM by its execution state (0 on, 1 off, 2 suspended). */
const char *StateIcon(int execState)
{
   // An unlisted state, say 7, shows as off just as 1 does.
   switch (execState) {
   case 0: return "zeli_vmlist_on";
   case 2: return "zeli_vmlist_suspend";
   default: return "zeli_vm_off";
   }
}

/*
 * Runs a read of a live model object; one whose tree went meanwhile is
 * left to its manager, which forgets it.
 */
template <class F>
void Quietly(F f)
{
   // Only cui::Error is swallowed. When the call inside f throws, the variable it was to set keeps
   // its old value, so callers give it a usable value first.
   try {
      f();
   } catch (const cui::Error &) {
   }
}

} // namespace

// GtkTreeStore's own C implementation of the tree model interface, without a derived class's
// overrides. Peeking does not create the class, and the first result is cached for good, so the
// first call must come after a tree store has been made.
const GtkTreeModelIface *TreeStoreModel()
{
   static const GtkTreeModelIface *iface = static_cast<const GtkTreeModelIface *>(
      g_type_interface_peek(g_type_class_peek(GTK_TYPE_TREE_STORE), GTK_TYPE_TREE_MODEL));
   return iface;
}

Columns::Columns()
{
   add(icon);
   add(name);
   add(attributes);
   add(path);
   add(record);
}

const Columns &Columns::Shared()
{
   // Never freed: records may go after the toolkit's types at exit.
   static const Columns *shared = new Columns;
   return *shared;
}

Record::Record()
   : columns(Columns::Shared())
{
}

Record::~Record()
{
}

// Takes only the place in the tree; the derived Load methods call this first and then read their
// own fields. The item must be present: callers sort out the absent ones beforehand.
void Record::Load(const ItemValues &item)
{
   ASSERT(item.TestEqual(kItemPresent, 1));
   id = (int)item.Get(kItemId);
   ix = (int)item.Get(kItemIx);
   parentID = (int)item.Get(kItemParentID);
}

// itemPath must end in a slash, as the field names are appended directly.
void Record::Save(tarnLayout::rpc::Req &req, const std::string &itemPath)
{
   req[itemPath + "present/"] = 1;
   req[itemPath + "id/"] = id;
   req[itemPath + "ix/"] = ix;
   req[itemPath + "parentID/"] = parentID;
}

// The counterpart of Save: a field written there but not tested here would let a differing stored
// item pass as equal. The overrides follow the same rule.
bool Record::IsSaved(const ItemValues &item) const
{
   return item.TestEqual(kItemPresent, 1) && item.TestEqual(kItemId, id) && item.TestEqual(kItemIx, ix) &&
          item.TestEqual(kItemParentID, parentID);
}

// Throws before anything is touched, so a refused name leaves record and row as they were. The
// signal comes last, when its listeners can already read the new name.
void Record::Rename(const Glib::ustring &newName)
{
   if (newName.empty()) {
      throw cui::Error(kEmptyName);
   }
   name = newName;
   SetColumn(columns.name, name);
   changed.emit();
}

// The values borrow the record's own strings and attribute list instead of copying them, so they
// hold only until the record changes or goes. Each value is paired with its column index at the
// same position: three pairs, or four when the path is shown. The record column is not among them.
void Record::GetRowValues(RowValues &out) const
{
   auto text = [&out](const Gtk::TreeModelColumnBase &column, const char *value) {
      GValue *v = &out.values[out.n];
      g_value_init(v, column.type());
      g_value_set_static_string(v, value);
      out.columns[out.n++] = column.index();
   };
   text(columns.name, name.c_str());
   GValue *v = &out.values[out.n];
   g_value_init(v, columns.attributes.type());
   g_value_set_static_boxed(v, attributes.gobj());
   out.columns[out.n++] = columns.attributes.index();
   text(columns.icon, icon.c_str());
   if (ShowsPath()) {
      text(columns.path, cfgPath.c_str());
   }
}

void Record::SetIter(const Gtk::TreeIter &rowIter)
{
   iter = rowIter;
   if (!iter || rowFilled) {
      return;
   }
   // All the shown columns in one change of the row: each change makes the
   // store count the row's place among its siblings, so a list of a thousand
   // favourites loaded row by row walked the whole list once per column.
   RowValues values;
   // The borrowed pointers are good enough here, as the tree store copies what it is given.
   GetRowValues(values);
   // Rows are always a BaseStore's, a tree store.
   gtk_tree_store_set_valuesv(GTK_TREE_STORE(iter.get_model_gobject()),
                              const_cast<GtkTreeIter *>(iter.gobj()), values.columns, values.values,
                              values.n);
}

// For a row whose columns already hold this record's values. The flag is up for this one SetIter
// call only, so binding to another row later writes the columns again.
void Record::BindFilled(const Gtk::TreeIter &rowIter)
{
   rowFilled = true;
   SetIter(rowIter);
   rowFilled = false;
}

void Record::SetIcon(const Glib::ustring &stockId)
{
   // The member is set even when there is no row yet, as in FolderRecord's constructor;
   // GetRowValues hands it to the row later.
   icon = stockId;
   SetColumn(columns.icon, icon);
}

PlaceholderRecord::PlaceholderRecord(const Glib::ustring &label, const Glib::ustring &stockIcon)
{
   name = label;
   icon = stockIcon;
   Pango::Attribute italic = Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC);
   italic.set_start_index(0);
   // An end beyond any label, so the whole name is italic whatever its length.
   italic.set_end_index(G_MAXINT);
   attributes.insert(italic);
}

Glib::RefPtr<PlaceholderRecord> PlaceholderRecord::create(const Glib::ustring &label,
                                                          const Glib::ustring &stockIcon)
{
   return Glib::RefPtr<PlaceholderRecord>(new PlaceholderRecord(label, stockIcon));
}

FolderRecord::FolderRecord(const Glib::ustring &folderName)
{
   name = folderName.empty() ? Glib::ustring("New Folder") : folderName;
   // SetExpanded touches the icon only when the value changes, so the first icon has to be set
   // here.
   UpdateIcon();
}

Glib::RefPtr<FolderRecord> FolderRecord::create(const Glib::ustring &name)
{
   return Glib::RefPtr<FolderRecord>(new FolderRecord(name));
}

void FolderRecord::Load(const ItemValues &item)
{
   Record::Load(item);
   // Taken as stored: the "New Folder" default of the constructor does not apply to a loaded name.
   name = item.GetText(kFolderName);
   SetExpanded((bool)item.Get(kFolderExpanded));
}

void FolderRecord::Save(tarnLayout::rpc::Req &req, const std::string &itemPath)
{
   Record::Save(req, itemPath);
   req[itemPath + "type/"] = "folder";
   req[itemPath + "type/folder/name/"] = std::string(name);
   req[itemPath + "type/folder/expanded/"] = expanded;
}

bool FolderRecord::IsSaved(const ItemValues &item) const
{
   // The type is tested before the folder fields, so these are compared only on an item that is a
   // folder.
   return Record::IsSaved(item) && item.TestEqual(kItemType, "folder") &&
          item.TestEqual(kFolderName, std::string(name)) && item.TestEqual(kFolderExpanded, expanded);
}

void FolderRecord::Rename(const Glib::ustring &newName)
{
   // size() of a Glib::ustring counts characters, not bytes: 253 accented letters pass although
   // they take 506 bytes in UTF-8, and 254 plain ones do not.
   if (newName.size() > kMaxFolderName) {
      throw cui::Error("Please enter a new name that is no more than 253 characters long");
   }
   Record::Rename(newName);
}

void FolderRecord::SetExpanded(bool value)
{
   if (value != expanded) {
      expanded = value;
      UpdateIcon();
   }
}

void FolderRecord::UpdateIcon()
{
   SetIcon(expanded ? "zeli_small_folder_open" : "zeli_small_folder");
}

VMRecord::VMRecord()
{
   icon = "zeli_vm_off";
   brokenIcon = "zeli_vmlist_not";
}

Glib::RefPtr<VMRecord> VMRecord::create()
{
   return Glib::RefPtr<VMRecord>(new VMRecord());
}

// Makes a record for an open VM, and throws if that VM belongs to a team. The order matters:
// LookUpVM searches by vmPath, and GetTeamState asks the VM that LookUpVM found. If it finds none
// the state is 2, and the record is returned.
Glib::RefPtr<VMRecord> VMRecord::create(cui::VM *vm, const std::string &user)
{
   Glib::RefPtr<VMRecord> r(new VMRecord());
   r->dest = vm->GetHost()->GetName();
   r->user = user;
   r->vmPath = vm->GetPath();
   r->name = vm->GetName();
   r->cfgPath = vm->GetCfgPath();
   r->LookUpVM();
   if (r->GetTeamState() == 1) {
      throw cui::Error(cui::Format("Virtual Machine \"%s\" is a member of a Team and cannot be added to the "
                                   "favorites list",
                                   r->name.c_str()));
   }
   return r;
}

void VMRecord::Load(const ItemValues &item)
{
   Record::Load(item);
   name = item.GetText(kVmName);
   cfgPath = item.GetText(kVmCfgPath);
   dest = item.GetText(kVmDest);
   user = item.GetText(kVmUser);
   vmPath = item.GetText(kVmVmPath);
   isClone = (bool)item.Get(kVmIsClone);
   cfgVersion = (int)item.Get(kVmCfgVersion);
   // A stored -1 counts as version 8 and so not as legacy. IsSaved then fails for that item until
   // Save has written the 8.
   if (cfgVersion == -1) {
      cfgVersion = kFirstCurrentVersion;
   }
   // The version goes before the clone flag: a clone of version 7 gets the legacy icons, one of
   // version 8 the clone icons.
   if (cfgVersion < kFirstCurrentVersion) {
      icon = "zeli_vm_legacy";
      brokenIcon = "zeli_vm_legacy_broken";
   } else if (isClone) {
      icon = "zeli_vm_clone";
      brokenIcon = "zeli_vm_clone_broken";
   }
   // Last, because the search needs the vmPath read above.
   LookUpVM();
}

void VMRecord::Save(tarnLayout::rpc::Req &req, const std::string &itemPath)
{
   Record::Save(req, itemPath);
   std::string vm = itemPath + "type/vm/";
   req[itemPath + "type/"] = "vm";
   req[vm + "name/"] = std::string(name);
   req[vm + "cfgPath/"] = cfgPath;
   req[vm + "dest/"] = dest;
   req[vm + "user/"] = user;
   req[vm + "vmPath/"] = vmPath;
   req[vm + "isClone/"] = isClone;
   req[vm + "cfgVersion/"] = cfgVersion;
}

bool VMRecord::IsSaved(const ItemValues &item) const
{
   return Record::IsSaved(item) && item.TestEqual(kItemType, "vm") && item.TestEqual(kVmName, std::string(name)) &&
          item.TestEqual(kVmCfgPath, cfgPath) && item.TestEqual(kVmDest, dest) && item.TestEqual(kVmUser, user) &&
          item.TestEqual(kVmVmPath, vmPath) && item.TestEqual(kVmIsClone, isClone) &&
          item.TestEqual(kVmCfgVersion, cfgVersion);
}

// Only asks the VM for the new name. The record and its row follow when the VM reports the change
// and OnNameChanged runs, so until then they show the old name. Record::Rename is not used, hence
// the separate test for an empty name.
void VMRecord::Rename(const Glib::ustring &newName)
{
   if (vm == nullptr) {
      throw cui::Error("The virtual machine is not open");
   }
   if (newName.empty()) {
      throw cui::Error(kEmptyName);
   }
   vm->SetName(newName, cui::ErrorSlot(), sigc::slot<void>());
}

// Fills the members only and looks up no VM. A row that is bound already does not change, so this
// belongs before SetIter.
void VMRecord::SetFromInventory(const Glib::ustring &vmName, const std::string &path, const std::string &tarnPath,
                                int execState)
{
   name = vmName;
   cfgPath = path;
   vmPath = tarnPath;
   icon = StateIcon(execState);
}

void VMRecord::SetIter(const Gtk::TreeIter &rowIter)
{
   Record::SetIter(rowIter);
   if (!rowIter) {
      // Losing the row does not end the watches on the VM.
      return;
   }
   // modelWatch stands for the whole set of watches: while it is connected, binding to another
   // row, as after a drag, does not connect them a second time. Each handler is also called once
   // by hand, to catch up with what changed before its signal was connected. Record::SetIter has
   // run by then, so the handlers find the new row.
   if (vm != nullptr && !modelWatch.connected()) {
      Quietly([this] { isClone = vm->IsLinkedClone(); });
      modelWatch = vm->nameChangedSignal.connect(sigc::mem_fun(*this, &VMRecord::OnNameChanged));
      OnNameChanged();
      vmWatches[0] = vm->execStateChangedSignal.connect(sigc::mem_fun(*this, &VMRecord::OnIconChanged));
      OnIconChanged();
      vmWatches[1] = vm->inVMTeamChangedSignal.connect(sigc::mem_fun(*this, &VMRecord::OnTeamChanged));
      OnTeamChanged();
      vmWatches[2] = vm->cfgVersionChangedSignal.connect(sigc::mem_fun(*this, &VMRecord::OnHWVersionChanged));
      OnHWVersionChanged();
   }
}

// vmAdded is connected once and stays so after the VM goes, which lets the record pick up a VM
// that opens later or opens again.
void VMRecord::LookUpVM()
{
   cui::VMMgr *mgr = cui::GetVMMgr();
   WatchVM(mgr->FindVM(vmPath));
   if (!vmAdded.connected()) {
      vmAdded = mgr->vmCreatedSignal.connect(sigc::mem_fun(*this, &VMRecord::OnVMAdded));
   }
}

void VMRecord::WatchVM(cui::VM *newVM)
{
   // Dropped first, so that the end of the previous VM cannot clear the pointer to the new one.
   vmGone.disconnect();
   vm = newVM;
   if (vm != nullptr) {
      vmGone = vm->destroyedSignal.connect(sigc::mem_fun(*this, &VMRecord::OnVMGone));
   }
}

// The handlers use vm without a test, so their connections must go along with it. Disconnecting
// modelWatch also lets SetIter connect afresh for the next VM. Name and icon stay as last shown.
void VMRecord::OnVMGone()
{
   vm = nullptr;
   modelWatch.disconnect();
   for (sigc::connection &c : vmWatches) {
      c.disconnect();
   }
   vmGone.disconnect();
}

// Returns 1 for a VM in a team, 0 for one outside, and 2 when no VM is open. A failed read counts
// as 0.
int VMRecord::GetTeamState()
{
   if (vm == nullptr) {
      return 2;
   }
   bool inTeam = false;
   Quietly([&] { inTeam = vm->IsInTeam(); });
   return inTeam ? 1 : 0;
}

void VMRecord::OnVMAdded(cui::VM *newVM)
{
   std::string path;
   Quietly([&] { path = newVM->GetPath(); });
   // A VM that LookUpVM has found already is ignored. Otherwise binding to the same row again
   // starts the watches; without a row they wait for the first SetIter that brings one.
   if (path == vmPath && vm == nullptr) {
      WatchVM(newVM);
      SetIter(iter);
   }
}

// Emits changed even when the name is the same, so binding a record to an open VM always emits it.
void VMRecord::OnNameChanged()
{
   Quietly([this] { name = vm->GetName(); });
   SetColumn(columns.name, name);
   changed.emit();
}

void VMRecord::OnIconChanged()
{
   // For an open VM the state icon replaces the clone or legacy icon chosen by Load.
   Quietly([this] { SetIcon(StateIcon(vm->GetExecState())); });
}

void VMRecord::OnTeamChanged()
{
   // Only joining is announced; leaving a team emits nothing.
   if (GetTeamState() == 1) {
      teamJoined.emit();
   }
}

void VMRecord::OnHWVersionChanged()
{
   int32_t version = vm->GetCfgVersion();
   // The first call, from SetIter, compares the stored version with the VM's: stored 7 against a
   // live 8 updates the record and emits changed, equal versions emit nothing.
   if (version != cfgVersion) {
      cfgVersion = version;
      changed.emit();
   }
}

TeamRecord::TeamRecord()
{
   icon = "zeli_team_off";
   brokenIcon = "zeli_team_broken";
}

Glib::RefPtr<TeamRecord> TeamRecord::create()
{
   return Glib::RefPtr<TeamRecord>(new TeamRecord());
}

Glib::RefPtr<TeamRecord> TeamRecord::create(cui::Team *team, const std::string &user)
{
   Glib::RefPtr<TeamRecord> r(new TeamRecord());
   // A team may have no host; dest is then empty.
   r->dest = team->GetHost() != nullptr ? team->GetHost()->GetName() : "";
   r->user = user;
   r->name = team->GetDisplayName();
   if (team->IsValid()) {
      r->cfgPath = team->GetConfigPath();
   }
   // Needs cfgPath set, since teams are found by it and not by a separate path as VMs are.
   r->LookUpTeam();
   return r;
}

void TeamRecord::Load(const ItemValues &item)
{
   Record::Load(item);
   name = item.GetText(kTeamName);
   cfgPath = item.GetText(kTeamCfgPath);
   dest = item.GetText(kTeamDest);
   user = item.GetText(kTeamUser);
   isClone = (bool)item.Get(kTeamIsClone);
   LookUpTeam();
}

void TeamRecord::Save(tarnLayout::rpc::Req &req, const std::string &itemPath)
{
   Record::Save(req, itemPath);
   std::string team = itemPath + "type/team/";
   req[itemPath + "type/"] = "team";
   req[team + "name/"] = std::string(name);
   req[team + "cfgPath/"] = cfgPath;
   req[team + "dest/"] = dest;
   req[team + "user/"] = user;
   req[team + "isClone/"] = isClone;
}

bool TeamRecord::IsSaved(const ItemValues &item) const
{
   return Record::IsSaved(item) && item.TestEqual(kItemType, "team") &&
          item.TestEqual(kTeamName, std::string(name)) && item.TestEqual(kTeamCfgPath, cfgPath) &&
          item.TestEqual(kTeamDest, dest) && item.TestEqual(kTeamUser, user) && item.TestEqual(kTeamIsClone, isClone);
}

// As with VMs, the row keeps its old name until the team reports the change to OnNameChanged.
void TeamRecord::Rename(const Glib::ustring &newName)
{
   if (team == nullptr) {
      throw cui::Error("The team is not open");
   }
   if (newName.empty()) {
      throw cui::Error(kEmptyName);
   }
   std::string text = newName;
   lui::DlgMgr *mgr = dynamic_cast<lui::DlgMgr *>(team->GetDlgMgr());
   // The text is captured by value, so the edit does not depend on this call's locals. A dialog
   // manager of another type, or none, leaves an empty error slot.
   cui::Team::Edit(team, [text](cui::TeamEditable *editable) { editable->SetName(text); },
                   mgr != nullptr ? mgr->MakeErrorSlot("Error renaming team: %s.") : cui::ErrorSlot(),
                   sigc::slot<void>());
}

void TeamRecord::SetIter(const Gtk::TreeIter &rowIter)
{
   Record::SetIter(rowIter);
   // Connected once per open team, with modelWatch as the mark, as in VMRecord::SetIter.
   if (rowIter && team != nullptr && !modelWatch.connected()) {
      // An open team counts as no clone, whatever Load read.
      isClone = false;
      teamPower = team->powerStateChanged.connect(sigc::mem_fun(*this, &TeamRecord::OnPowerStateChanged));
      OnPowerStateChanged();
      modelWatch = team->changed.connect(sigc::mem_fun(*this, &TeamRecord::OnNameChanged));
      OnNameChanged();
   }
}

void TeamRecord::LookUpTeam()
{
   cui::TeamMgr *mgr = cui::GetTeamMgr();
   WatchTeam(mgr->FindTeam(cfgPath));
   if (!teamAdded.connected()) {
      teamAdded = mgr->teamAdded.connect(sigc::mem_fun(*this, &TeamRecord::OnTeamAdded));
   }
}

void TeamRecord::WatchTeam(cui::Team *newTeam)
{
   teamGone.disconnect();
   team = newTeam;
   if (team != nullptr) {
      teamGone = team->destroyed.connect(sigc::mem_fun(*this, &TeamRecord::OnTeamGone));
   }
}

// Clears the watches so that OnTeamAdded can bind the record to the team when it opens again.
void TeamRecord::OnTeamGone()
{
   team = nullptr;
   modelWatch.disconnect();
   teamPower.disconnect();
   teamGone.disconnect();
}

void TeamRecord::OnTeamAdded(cui::Team *newTeam)
{
   // The path is asked for only once the team is valid, as in create.
   if (team == nullptr && newTeam->IsValid() && newTeam->GetConfigPath() == cfgPath) {
      WatchTeam(newTeam);
      SetIter(iter);
   }
}

void TeamRecord::OnPowerStateChanged()
{
   SetIcon(Team::PowerStockID(team->GetPowerState()).get_string());
}

void TeamRecord::OnNameChanged()
{
   std::string display = team->GetDisplayName();
   // An empty display name is ignored, which keeps the stored name in the row. Unlike a VM's
   // handler, this one emits changed only for a name that differs.
   if (!display.empty() && display != name) {
      name = display;
      SetColumn(columns.name, name);
      changed.emit();
   }
}

/* A view may keep showing the store after its host is gone: the store then has none. */
BaseStore::BaseStore(Host *host)
   : host(host)
{
   // The column types must be set before the first row is inserted.
   set_column_types(columns);
   host->destroyedSignal.connect(sigc::mem_fun(*this, &BaseStore::OnHostGone));
}

void BaseStore::OnHostGone()
{
   // Code that uses host has to test it for null from here on.
   host = nullptr;
}

BaseStore::~BaseStore()
{
}

// A store that does not override this adds nothing, and the empty iterator tells the caller so.
Gtk::TreeIter BaseStore::AddRecord(const Glib::RefPtr<Record> &, const Gtk::TreeIter &)
{
   return Gtk::TreeIter();
}

void BaseStore::RemoveRecord(const Glib::RefPtr<Record> &)
{
}

void BaseStore::RemoveByPath(const std::string &)
{
}

// The row must be valid, as it is dereferenced untested. The result is null for a row that has
// been inserted but not yet given its record.
Glib::RefPtr<Record> BaseStore::GetRecord(const Gtk::TreeIter &row) const
{
   return (*row)[columns.record];
}

namespace {

// Searches depth first, a parent before its children, and returns the first match, or an empty
// iterator. Paths are compared as plain text, so two spellings of one file differ, and an empty
// cfgPath matches the first record without a path.
Gtk::TreeIter FindIn(const BaseStore &store, const Gtk::TreeNodeChildren &rows, const std::string &cfgPath)
{
   for (Gtk::TreeIter row = rows.begin(); row != rows.end(); ++row) {
      Glib::RefPtr<Record> record = store.GetRecord(row);
      // Rules out a search while a new row is still waiting for its record.
      ASSERT(record);
      if (record->GetCfgPath() == cfgPath) {
         return row;
      }
      Gtk::TreeIter found = FindIn(store, row->children(), cfgPath);
      if (found) {
         return found;
      }
   }
   return Gtk::TreeIter();
}

} // namespace

Gtk::TreeIter BaseStore::FindByPath(const std::string &cfgPath)
{
   return FindIn(*this, children(), cfgPath);
}

bool BaseStore::ContainsPath(const std::string &cfgPath)
{
   return (bool)FindByPath(cfgPath);
}

} // namespace favouritesTypes
} // namespace ui

/*
 * The adapter table of the team settings' Connections tab.
 */
#include "zeliLinux/team/teamSettingsTable.h"

#include <algorithm>

#include "cui/cui.h"
#include "cui/dlg.h"
#include "cui/vmEditable.h"
#include "lui/dlgMgr.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/team/teamEditable.h"
#include "zeliLinux/team/teamSettingsPages.h"

namespace ui {
namespace teamSettings {

using cui::vmdevice::NIC;

// Shows the team's adapters as a flat list and turns clicks on its check boxes into changes to the
// adapters. Rebuild reads segments and members, makes a column record and store to fit them, and
// fills one block of rows per VM; signals from a VM or adapter later refill just its own rows.
// Clicks go the other way: OnConnectionToggled writes to the adapter, not to the cells, and the
// adapter's change signal brings the new state back through FillAdapter. Connections are bound to
// raw VM, adapter and column pointers, so a rebuild starts by cutting them.
Table::Columns::Columns(int n) : segments(n > 0 ? n : 0)
{
   // The order of the add calls fixes the model indexes: these fourteen take 0 to 13, matching
   // kFixed. A new fixed column goes before the segments and kFixed grows with it; otherwise
   // OnConnectionToggled would work out the wrong segment.
   add(hasAdapter);
   add(firstRow);
   add(vm);
   add(adapter);
   add(position);
   add(vmIcon);
   add(adapterIcon);
   add(vmName);
   add(adapterName);
   add(customNetwork);
   add(bridged);
   add(nat);
   add(hostOnly);
   add(custom);
   for (Gtk::TreeModelColumn<bool> &c : segments) {
      add(c);
   }
}

Table::Table(TeamEditable *e, cui::DlgMgr *mgr) : editable(e), dlgMgr(mgr)
{
   set_headers_visible(true);
   set_reorderable(false);
   set_rules_hint(true);
   editable->changed.connect(sigc::mem_fun(*this, &Table::Rebuild));
   Rebuild();
   get_selection()->signal_changed().connect(sigc::mem_fun(*this, &Table::EmitSelectionChanged));
   columns_autosize();
}

Table::~Table()
{
   DisconnectAll();
}

void Table::DisconnectAll()
{
   for (auto &v : vmConnections) {
      for (sigc::connection &c : v.second) {
         c.disconnect();
      }
   }
   vmConnections.clear();
   for (auto &a : adapterConnections) {
      a.second.disconnect();
   }
   adapterConnections.clear();
   for (sigc::connection &c : titleConnections) {
      c.disconnect();
   }
   titleConnections.clear();
}

// Kinds without a column of their own fall to the default case, where segment picks one: NIC::PVN
// with segment 2 gives segments[2], at model index 16.
const Gtk::TreeModelColumn<bool> &Table::KindColumn(int kind, size_t segment) const
{
   switch (kind) {
   case NIC::BRIDGED:
      return columns->bridged;
   case NIC::NAT:
      return columns->nat;
   case NIC::HOST_ONLY:
      return columns->hostOnly;
   case NIC::CUSTOM:
      return columns->custom;
   default:
      ASSERT(segment < columns->segments.size());
      return columns->segments[segment];
   }
}

void Table::RememberSelection(Gtk::TreePath &path, bool &had)
{
   Gtk::TreeIter it = get_selection()->get_selected();
   had = static_cast<bool>(it);
   if (had) {
      path = store->get_path(it);
   }
}

// Selects by place in the list, not by adapter, so after a refill another adapter may be selected.
// A path past the new end gives no iterator, and then nothing is selected here.
void Table::RestoreSelection(const Gtk::TreePath &path, bool had)
{
   if (had && store->get_iter(path)) {
      get_selection()->select(path);
   }
}

void Table::Rebuild()
{
   Gtk::TreePath selected;
   bool had = false;
   if (store) {
      RememberSelection(selected, had);
   }
   // The title connections are bound to raw pointers to the view columns, which are managed and go
   // away with remove_all_columns, so they have to be cut first.
   DisconnectAll();
   remove_all_columns();
   try {
      lanSegments = editable->GetLanSegments();
   } catch (const cui::Error &e) {
      Warning("TeamSettingsTable: reading the LAN segments failed: %s\n", e.what());
      lanSegments.clear();
   }
   // A list store's column types are set when it is made, so another number of segments needs
   // another record and store. With 3 segments the record has 17 columns.
   std::unique_ptr<Columns> record(new Columns(static_cast<int>(lanSegments.size())));
   Glib::RefPtr<Gtk::ListStore> made = Gtk::ListStore::create(*record);
   // Filled before the view shows it: the view does not follow every row as it is made.
   unset_model();
   store = made;
   columns = std::move(record);
   // Makes FillAdapters skip its own selection handling: the view has no model now, and listeners
   // are told once, at the end, when all rows are in place.
   filling = true;

   // In start-up order; members of one position keep the team's order.
   std::vector<std::pair<unsigned int, cui::VMEditable *>> members;
   std::vector<cui::VMEditable *> list = editable->GetMembers();
   for (size_t i = 0; i < list.size(); i++) {
      // The place in the team's list serves as the start-up order when the member has no VM object
      // or the team is not loaded.
      int order = static_cast<int>(i), flag = 1, delay = 0;
      cui::VM *vm = editable->GetMemberVM(list[i]);
      if (vm != nullptr && editable->IsLoaded()) {
         try {
            editable->GetVMConnections(vm, &order, &flag, &delay);
         } catch (const cui::Error &e) {
            Warning("TeamSettingsTable: reading a member's start-up values failed: %s\n", e.what());
         }
      }
      members.emplace_back(static_cast<unsigned int>(order), list[i]);
   }
   // Members with orders 2, 0, 2 come out as second, first, third: the tie keeps the order of
   // GetMembers, which an unstable sort would not promise.
   std::stable_sort(members.begin(), members.end(),
                    [](const auto &a, const auto &b) { return a.first < b.first; });
   // Each VM's rows go after the previous VM's last.
   Gtk::TreeIter last;
   for (const auto &m : members) {
      cui::VMEditable *vm = m.second;
      Gtk::TreeIter it = last ? store->insert_after(last) : store->append();
      Gtk::TreeRow row = *it;
      row[columns->vm] = vm;
      row[columns->firstRow] = true;
      row[columns->position] = m.first;
      std::vector<sigc::connection> &c = vmConnections[vm];
      c.push_back(vm->nameChanged.connect(sigc::bind(sigc::mem_fun(*this, &Table::UpdateVMName), vm)));
      c.push_back(vm->powerStateChanged.connect(sigc::bind(sigc::mem_fun(*this, &Table::UpdateVMIcon), vm)));
      c.push_back(vm->nic.changed.connect(sigc::bind(sigc::mem_fun(*this, &Table::UpdateAdapters), vm)));
      FillVMName(row);
      FillVMIcon(row);
      last = FillAdapters(it);
   }
   filling = false;
   set_model(store);
   AppendColumns();
   RestoreSelection(selected, had);
   selectionChanged.emit();
}

// The clicked path comes from the renderer, followed by the bound model index and kind. The toggle
// renderer does not flip the cell itself; the mark changes when FillAdapter next writes the row.
void Table::AppendCheckColumn(const Glib::ustring &title, const Gtk::TreeModelColumn<bool> &column, int kind,
                              bool expand, Gtk::TreeViewColumn **made)
{
   Gtk::TreeViewColumn *view = Gtk::manage(new Gtk::TreeViewColumn(title));
   Gtk::CellRendererToggle *toggle = Gtk::manage(new Gtk::CellRendererToggle);
   toggle->set_activatable(true);
   view->pack_start(*toggle, expand);
   view->add_attribute(toggle->property_active(), column);
   toggle->signal_toggled().connect(
      sigc::bind(sigc::mem_fun(*this, &Table::OnConnectionToggled), column.index(), kind));
   view->set_resizable(true);
   append_column(*view);
   if (made != nullptr) {
      *made = view;
   }
}

void Table::AppendColumns()
{
   const struct {
      const char *title;
      const Gtk::TreeModelColumn<Glib::ustring> *icon, *text;
   } labelled[] = {{"Virtual Machine", &columns->vmIcon, &columns->vmName},
                   {"Adapter", &columns->adapterIcon, &columns->adapterName}};
   for (const auto &l : labelled) {
      Gtk::TreeViewColumn *view = Gtk::manage(new Gtk::TreeViewColumn(l.title));
      Gtk::CellRendererPixbuf *icon = Gtk::manage(new Gtk::CellRendererPixbuf);
      view->pack_start(*icon, false);
      view->add_attribute(icon->property_stock_id(), *l.icon);
      Gtk::CellRendererText *text = Gtk::manage(new Gtk::CellRendererText);
      view->pack_start(*text, true);
      view->add_attribute(text->property_text(), *l.text);
      view->set_resizable(true);
      append_column(*view);
   }
   for (size_t i = 0; i < lanSegments.size(); i++) {
      Glib::ustring title;
      try {
         title = lanSegments[i]->GetName();
      } catch (const cui::Error &e) {
         Warning("TeamSettingsTable: reading a segment's name failed: %s\n", e.what());
      }
      Gtk::TreeViewColumn *view = nullptr;
      AppendCheckColumn(title, columns->segments[i], NIC::PVN, true, &view);
      titleConnections.push_back(lanSegments[i]->changed.connect(
         sigc::bind(sigc::mem_fun(*this, &Table::UpdateSegmentTitle), i, view)));
   }
   AppendCheckColumn("Bridged", columns->bridged, NIC::BRIDGED, true, nullptr);
   AppendCheckColumn("NAT", columns->nat, NIC::NAT, true, nullptr);
   AppendCheckColumn("Host-only", columns->hostOnly, NIC::HOST_ONLY, true, nullptr);
   Gtk::TreeViewColumn *custom = nullptr;
   AppendCheckColumn("Custom", columns->custom, NIC::CUSTOM, false, &custom);
   Gtk::CellRendererText *network = Gtk::manage(new Gtk::CellRendererText);
   custom->pack_start(*network, true);
   custom->add_attribute(network->property_text(), columns->customNetwork);
}

void Table::UpdateSegmentTitle(size_t segment, Gtk::TreeViewColumn *column)
{
   if (segment >= lanSegments.size()) {
      return;
   }
   try {
      column->set_title(lanSegments[segment]->GetName());
   } catch (const cui::Error &e) {
      Warning("TeamSettingsTable: reading a segment's name failed: %s\n", e.what());
   }
}

// Gives an empty iterator when the VM has no row, which the Update methods take as nothing to do.
// The VM's further adapter rows carry the same vm value, hence the firstRow test.
Gtk::TreeIter Table::FindFirstRow(cui::VMEditable *vm)
{
   for (Gtk::TreeIter it = store->children().begin(); it; ++it) {
      cui::VMEditable *v = (*it)[columns->vm];
      bool first = (*it)[columns->firstRow];
      if (first && v == vm) {
         return it;
      }
   }
   return Gtk::TreeIter();
}

Gtk::TreeIter Table::FindAdapterRow(NIC *nic)
{
   for (Gtk::TreeIter it = store->children().begin(); it; ++it) {
      NIC *n = (*it)[columns->adapter];
      bool has = (*it)[columns->hasAdapter];
      if (has && n == nic) {
         return it;
      }
   }
   return Gtk::TreeIter();
}

void Table::UpdateVMName(cui::VMEditable *vm)
{
   if (Gtk::TreeIter it = FindFirstRow(vm)) {
      FillVMName(*it);
   }
}

void Table::UpdateVMIcon(cui::VMEditable *vm)
{
   if (Gtk::TreeIter it = FindFirstRow(vm)) {
      FillVMIcon(*it);
   }
}

void Table::UpdateAdapters(cui::VMEditable *vm)
{
   if (Gtk::TreeIter it = FindFirstRow(vm)) {
      FillAdapters(it);
   }
}

void Table::UpdateAdapter(NIC *nic)
{
   if (Gtk::TreeIter it = FindAdapterRow(nic)) {
      FillAdapter(*it);
   }
}

void Table::FillVMName(const Gtk::TreeRow &row)
{
   cui::VMEditable *vm = row[columns->vm];
   try {
      row[columns->vmName] = vm->GetName();
   } catch (const cui::Error &e) {
      Warning("TeamSettingsTable: reading a member's name failed: %s\n", e.what());
   }
}

void Table::FillVMIcon(const Gtk::TreeRow &row)
{
   cui::VMEditable *vm = row[columns->vm];
   row[columns->vmIcon] = GetVMStockID(vm).get_string();
}

// Refills one VM's block of rows in place. The first row stays, as it holds the VM's name and
// icon; the rows after it are erased and made again. Two adapters give the kept row plus one
// inserted row, which is the one returned.
Gtk::TreeIter Table::FillAdapters(const Gtk::TreeIter &first)
{
   Gtk::TreePath selected;
   bool had = false;
   if (!filling) {
      RememberSelection(selected, had);
   }
   Gtk::TreeRow head = *first;
   cui::VMEditable *vm = head[columns->vm];
   unsigned int position = head[columns->position];
   Gtk::TreeIter next = first;
   ++next;
   while (next) {
      cui::VMEditable *owner = (*next)[columns->vm];
      bool first = (*next)[columns->firstRow];
      if (owner != vm || first) {
         break;
      }
      NIC *old = (*next)[columns->adapter];
      // The old adapter serves as a map key and is not dereferenced, so it need not exist any more
      // when its row is cleared.
      auto c = adapterConnections.find(old);
      if (c != adapterConnections.end()) {
         c->second.disconnect();
         adapterConnections.erase(c);
      }
      next = store->erase(next);
   }
   NIC *old = head[columns->adapter];
   auto c = adapterConnections.find(old);
   bool hadAdapter = head[columns->hasAdapter];
   if (hadAdapter && c != adapterConnections.end()) {
      c->second.disconnect();
      adapterConnections.erase(c);
   }
   // Puts the kept row into its "None" state, which stands if the loop below finds no adapter. The
   // marks have to be cleared here because FillAdapter does not run in that case.
   head[columns->hasAdapter] = false;
   head[columns->adapter] = nullptr;
   head[columns->adapterIcon] = "";
   head[columns->adapterName] = "None";
   head[columns->customNetwork] = "";
   for (int kind : {NIC::BRIDGED, NIC::NAT, NIC::HOST_ONLY, NIC::CUSTOM}) {
      head[KindColumn(kind)] = false;
   }
   for (const Gtk::TreeModelColumn<bool> &s : columns->segments) {
      head[s] = false;
   }

   Gtk::TreeIter at = first;
   bool firstAdapter = true;
   for (cui::vmdevice::Device *d : vm->nic.GetDevices()) {
      NIC *nic = dynamic_cast<NIC *>(d);
      if (nic == nullptr) {
         continue;
      }
      if (!firstAdapter) {
         at = store->insert_after(at);
      }
      firstAdapter = false;
      // firstRow is not written, so an inserted row has the store's default of false, and its
      // empty name and icon cells make the VM appear once per block.
      Gtk::TreeRow row = *at;
      row[columns->hasAdapter] = true;
      row[columns->vm] = vm;
      row[columns->adapter] = nic;
      row[columns->adapterIcon] = "zeli_dev_nic";
      row[columns->position] = position;
      adapterConnections[nic] = nic->changed.connect(sigc::bind(sigc::mem_fun(*this, &Table::UpdateAdapter), nic));
      FillAdapter(row);
   }
   if (!filling) {
      RestoreSelection(selected, had);
      // Emitted even when the same row is selected again: the number of adapters, and with it the
      // answers of CanAddAdapter and CanRemoveAdapter, may have changed.
      selectionChanged.emit();
   }
   return at;
}

// Clears the marks before setting the one that applies, so a move from NAT to bridged leaves no
// stale check. The custom network's name is written whatever the kind, because OnConnectionToggled
// reads it from the row.
void Table::FillAdapter(const Gtk::TreeRow &row)
{
   NIC *nic = row[columns->adapter];
   row[columns->adapterName] = nic->GetName();
   row[columns->customNetwork] = nic->GetCustomNetwork();
   for (int kind : {NIC::BRIDGED, NIC::NAT, NIC::HOST_ONLY, NIC::CUSTOM}) {
      row[KindColumn(kind)] = false;
   }
   for (const Gtk::TreeModelColumn<bool> &s : columns->segments) {
      row[s] = false;
   }
   if (!nic->IsConnected()) {
      return;   // a disconnected adapter shows no mark, whatever its kind
   }
   switch (nic->GetConnectionType()) {
   case NIC::BRIDGED:
   case NIC::NAT:
   case NIC::HOST_ONLY:
   case NIC::CUSTOM:
      row[KindColumn(nic->GetConnectionType())] = true;
      break;
   case NIC::PVN:
      // Segments are compared by id. With ids A, B, C and an adapter on B the cells become false,
      // true, false; a segment whose id cannot be read keeps its cleared cell.
      for (size_t i = 0; i < lanSegments.size(); i++) {
         try {
            row[columns->segments[i]] = lanSegments[i]->GetPvnID() == nic->GetPvnID();
         } catch (const cui::Error &e) {
            Warning("TeamSettingsTable: reading a segment's id failed: %s\n", e.what());
         }
      }
      break;
   default:
      break;   // a monitor device or kernel interface has no column here
   }
}

// A click on a set box disconnects the adapter; a click on a clear one connects it to that box's
// network, moving it if it was on another. Custom is refused while the adapter has no custom
// network name.
void Table::OnConnectionToggled(const Glib::ustring &path, int column, int kind)
{
   Gtk::TreeIter it = store->get_iter(path);
   ASSERT(it);
   Gtk::TreeRow row = *it;
   bool has = row[columns->hasAdapter];
   if (!has) {
      return;
   }
   bool current = false;
   row.get_value(column, current);
   NIC *nic = row[columns->adapter];
   if (!current) {
      if (kind == NIC::CUSTOM) {
         Glib::ustring network = row[columns->customNetwork];
         if (network.empty()) {
            return;
         }
      } else if (kind == NIC::PVN) {
         // Undoes the numbering of Columns: model index 16 minus the 14 fixed columns is segment
         // 2.
         size_t segment = static_cast<size_t>(column - Columns::kFixed);
         ASSERT(segment < lanSegments.size());
         try {
            nic->SetPvnID(lanSegments[segment]->GetPvnID());
         } catch (const cui::Error &e) {
            Warning("TeamSettingsTable: reading a segment's id failed: %s\n", e.what());
            return;
         }
      }
   }
   // The setters may send the adapter's change signal and have this row refilled, so from here on
   // the code uses the values read above and not the row.
   nic->SetConnected(!current);
   nic->SetStartConnected(!current);
   nic->SetConnectionType(static_cast<NIC::ConnectionType>(kind));
}

bool Table::Selected(Gtk::TreeIter &it)
{
   it = get_selection()->get_selected();
   return static_cast<bool>(it);
}

bool Table::CanAddAdapter()
{
   Gtk::TreeIter it;
   if (!Selected(it)) {
      return false;
   }
   cui::VMEditable *vm = (*it)[columns->vm];
   return vm->nic.HasFreeSlot() && vm->powerState == cui::VMEditable::POWERED_OFF;
}

bool Table::CanRemoveAdapter()
{
   Gtk::TreeIter it;
   if (!Selected(it)) {
      return false;
   }
   cui::VMEditable *vm = (*it)[columns->vm];
   return !vm->nic.GetDevices().empty() && vm->powerState == cui::VMEditable::POWERED_OFF;
}

void Table::AddAdapter()
{
   Gtk::TreeIter it;
   ASSERT(Selected(it));
   cui::VMEditable *vm = (*it)[columns->vm];
   try {
      NIC *nic = dynamic_cast<NIC *>(vm->nic.AddNew());
      const cui::Host::GuestOSInfo &guest = vm->GetGuestOSInfo();
      if (nic != nullptr) {
         // The or binds before the conditional, so E1000 goes to 64-bit guests and to the darwin
         // key, and VLANCE to the rest.
         nic->SetEmulation(guest.is64Bit || guest.key == "darwin" ? NIC::E1000 : NIC::VLANCE);
      }
   } catch (const cui::Error &e) {
      dlgMgr->NewError(lui::FormatOneString("Unable to add adapter: %s.", e.what()), "");
   }
}

// CanRemoveAdapter looks at the VM's device list, not at the selected row, so the row itself is
// checked here and a "None" row ends the call without a change.
void Table::RemoveAdapter()
{
   Gtk::TreeIter it;
   ASSERT(Selected(it));
   cui::VMEditable *vm = (*it)[columns->vm];
   NIC *nic = (*it)[columns->adapter];
   bool has = (*it)[columns->hasAdapter];
   if (!has) {
      return;
   }
   try {
      vm->nic.Remove(nic);
   } catch (const cui::Error &e) {
      dlgMgr->NewError(lui::FormatOneString("Unable to remove adapter: %s.", e.what()), "");
   }
}

} // namespace teamSettings
} // namespace ui

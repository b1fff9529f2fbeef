/*
 * The team's table of members and their LAN segment connections.
 */
#include "zeliLinux/team/teamConnectionTable.h"

#include "cui/dlg.h"
#include "cui/vm.h"
#include "cui/vmDeviceClasses.h"
#include "cui/vmEditableTarn.h"
#include "misc/panic.h"
#include "user/log.h"
#include "zeliLinux/shell/app.h"
#include "zeliLinux/team/team.h"
#include "zeliLinux/views/vm.h"

namespace ui {

TeamConnectionTable::Columns::Columns(unsigned segments)
   : connected(segments)
{
   add(memberIndex);
   add(vm);
   add(nameConnection);
   add(iconConnection);
   add(guestOSConnection);
   add(devicesConnection);
   add(order);
   add(stockID);
   add(name);
   add(guestOS);
   for (Gtk::TreeModelColumn<bool> &c : connected) {
      add(c);
   }
}

TeamConnectionTable::TeamConnectionTable(Team *t)
   : team(t),
     columns(new Columns(0))
{
   store = Gtk::ListStore::create(*columns);
   set_model(store);
   set_headers_visible(true);
   set_reorderable(false);
   set_rules_hint(true);
   teamChanged = team->changed.connect(sigc::mem_fun(*this, &TeamConnectionTable::Rebuild));
   membersChanged = team->membersChanged.connect(sigc::mem_fun(*this, &TeamConnectionTable::Rebuild));
   Rebuild();
}

TeamConnectionTable::~TeamConnectionTable()
{
   teamChanged.disconnect();
   membersChanged.disconnect();
   DisconnectRows();
}

bool TeamConnectionTable::IsOnSegment(const std::vector<TeamAdapterInfo> &adapters, const std::string &pvnID)
{
   for (const TeamAdapterInfo &a : adapters) {
      if (a.connectionType == cui::vmdevice::NIC::PVN && a.pvnID == pvnID && a.connected) {
         return true;
      }
   }
   return false;
}

void TeamConnectionTable::DisconnectRows()
{
   if (!store) {
      return;
   }
   for (const Gtk::TreeRow &row : store->children()) {
      for (const Gtk::TreeModelColumn<sigc::connection> *c :
           {&columns->nameConnection, &columns->iconConnection, &columns->guestOSConnection,
            &columns->devicesConnection}) {
         sigc::connection conn = row[*c];
         conn.disconnect();
      }
   }
}

void TeamConnectionTable::Rebuild()
{
   DisconnectRows();
   remove_all_columns();

   std::vector<cui::TeamNetRef> segments;
   std::vector<std::string> segmentNames;
   std::vector<cui::VM *> vms;
   int current = -1;
   try {
      segments = team->GetLanSegments();
      for (const cui::TeamNetRef &s : segments) {
         segmentNames.push_back(s->GetName());
      }
      vms = team->GetVMs();
      current = team->GetActiveVMIndex();
   } catch (const cui::Error &e) {
      Warning("TeamConnectionTable: cannot read the team: %s\n", e.what());
      segmentNames.clear();
      vms.clear();
   }

   columns.reset(new Columns(segmentNames.size()));
   store = Gtk::ListStore::create(*columns);
   set_model(store);
   store->set_sort_column(columns->order, Gtk::SORT_ASCENDING);

   Gtk::TreeViewColumn *vmColumn = Gtk::manage(new Gtk::TreeViewColumn("Virtual Machine"));
   Gtk::CellRendererPixbuf *icon = Gtk::manage(new Gtk::CellRendererPixbuf);
   vmColumn->pack_start(*icon, false);
   vmColumn->add_attribute(icon->property_stock_id(), columns->stockID);
   Gtk::CellRendererText *nameCell = Gtk::manage(new Gtk::CellRendererText);
   vmColumn->pack_start(*nameCell, true);
   vmColumn->add_attribute(nameCell->property_text(), columns->name);
   vmColumn->set_resizable(false);
   append_column(*vmColumn);
   SetNameColumn(vmColumn, nameCell);

   Gtk::TreeViewColumn *osColumn = Gtk::manage(new Gtk::TreeViewColumn("Guest OS"));
   Gtk::CellRendererText *osCell = Gtk::manage(new Gtk::CellRendererText);
   osColumn->pack_start(*osCell, true);
   osColumn->add_attribute(osCell->property_text(), columns->guestOS);
   osColumn->set_resizable(false);
   append_column(*osColumn);

   for (size_t i = 0; i < segmentNames.size(); i++) {
      Gtk::TreeViewColumn *c = Gtk::manage(new Gtk::TreeViewColumn(segmentNames[i]));
      Gtk::CellRendererToggle *tick = Gtk::manage(new Gtk::CellRendererToggle);
      tick->property_activatable() = false;
      c->pack_start(*tick, true);
      c->add_attribute(tick->property_active(), columns->connected[i]);
      c->set_resizable(false);
      append_column(*c);
   }

   for (size_t p = 0; p < vms.size(); p++) {
      ui::VM *vm = dynamic_cast<ui::VM *>(vms[p]);
      if (vm == nullptr) {
         continue;
      }
      int order = 0, flag = 0, delay = 0;
      try {
         team->GetVMConnections(vm, &order, &flag, &delay);
      } catch (const cui::Error &e) {
         Warning("TeamConnectionTable: a member's start-up order: %s\n", e.what());
      }
      Gtk::TreeIter iter = store->append();
      Gtk::TreeRow row = *iter;
      row[columns->memberIndex] = (unsigned)p;
      row[columns->vm] = Glib::RefPtr<Glib::Object>(vm);
      vm->reference();
      row[columns->order] = (unsigned)order;
      // Sorting may have moved the row: find it again by the reference.
      RowRef ref = std::make_shared<Gtk::TreeRowReference>(store, store->get_path(iter));
      if ((int)p == current) {
         get_selection()->select(store->get_iter(ref->get_path()));
      }
      Gtk::TreeRow r = *store->get_iter(ref->get_path());
      r[columns->nameConnection] =
         vm->nameChangedSignal.connect(sigc::bind(sigc::mem_fun(*this, &TeamConnectionTable::UpdateName), ref));
      UpdateName(ref);
      r[columns->iconConnection] =
         vm->changed.connect(sigc::bind(sigc::mem_fun(*this, &TeamConnectionTable::UpdateIcon), ref));
      UpdateIcon(ref);
      r[columns->guestOSConnection] = vm->guestOSChangedSignal.connect(
         sigc::bind(sigc::mem_fun(*this, &TeamConnectionTable::UpdateGuestOS), ref));
      UpdateGuestOS(ref);
      r[columns->devicesConnection] = vm->devicesChangedSignal.connect(
         sigc::bind(sigc::mem_fun(*this, &TeamConnectionTable::UpdateConnections), ref));
      UpdateConnections(ref);
   }
   columns_autosize();

   const Glib::RefPtr<Gtk::ActionGroup> &dynamic = team->GetActionGroups()[Team::DYNAMIC_GROUP];
   if (dynamic) {
      if (Glib::RefPtr<Gtk::Action> old = dynamic->get_action("TeamVMRenameAction")) {
         dynamic->remove(old);
      }
      dynamic->add(Gtk::Action::create("TeamVMRenameAction", "Re_name...", "XXX"),
                   sigc::mem_fun(*this, &TeamConnectionTable::RenameSelected));
   }
}

bool TeamConnectionTable::FindRow(const RowRef &ref, Gtk::TreeIter &iter)
{
   if (!ref->is_valid() || ref->get_model() != Glib::RefPtr<Gtk::TreeModel>(store)) {
      return false;
   }
   iter = store->get_iter(ref->get_path());
   return (bool)iter;
}

namespace {

ui::VM *TeamTableVMOf(const Gtk::TreeRow &row, const TeamConnectionTable::Columns &c)
{
   Glib::RefPtr<Glib::Object> o = row[c.vm];
   return dynamic_cast<ui::VM *>(o.operator->());
}

} // namespace

void TeamConnectionTable::UpdateName(RowRef ref)
{
   Gtk::TreeIter iter;
   if (!FindRow(ref, iter)) {
      return;
   }
   try {
      (*iter)[columns->name] = TeamTableVMOf(*iter, *columns)->GetName();
   } catch (const cui::Error &e) {
      Warning("TeamConnectionTable: a member's name: %s\n", e.what());
   }
   columns_autosize();
}

void TeamConnectionTable::UpdateIcon(RowRef ref)
{
   Gtk::TreeIter iter;
   if (!FindRow(ref, iter)) {
      return;
   }
   (*iter)[columns->stockID] = TeamTableVMOf(*iter, *columns)->GetStockID().get_string();
   columns_autosize();
}

void TeamConnectionTable::UpdateGuestOS(RowRef ref)
{
   Gtk::TreeIter iter;
   if (!FindRow(ref, iter)) {
      return;
   }
   try {
      (*iter)[columns->guestOS] = TeamTableVMOf(*iter, *columns)->GetGuestOSName();
   } catch (const cui::Error &e) {
      Warning("TeamConnectionTable: a member's guest OS: %s\n", e.what());
   }
   columns_autosize();
}

void TeamConnectionTable::UpdateConnections(RowRef ref)
{
   Gtk::TreeIter iter;
   if (!FindRow(ref, iter) || columns->connected.empty()) {
      return;
   }
   ui::VM *vm = TeamTableVMOf(*iter, *columns);
   try {
      cui::VMEditableVM editor(vm);
      editor.Load();
      std::vector<TeamAdapterInfo> adapters;
      for (cui::vmdevice::Device *d : editor.nic.GetDevices()) {
         if (auto *nic = dynamic_cast<cui::vmdevice::NIC *>(d)) {
            adapters.push_back({nic->GetConnectionType(), nic->GetPvnID(), nic->IsConnected()});
         }
      }
      std::vector<cui::TeamNetRef> segments = team->GetLanSegments();
      for (size_t i = 0; i < segments.size() && i < columns->connected.size(); i++) {
         (*iter)[columns->connected[i]] = IsOnSegment(adapters, segments[i]->GetPvnID());
      }
   } catch (const cui::Error &e) {
      Warning("TeamConnectionTable: a member's adapters: %s\n", e.what());
   }
}

bool TeamConnectionTable::OnRowEvent(RowEvent event, const Gtk::TreeIter &row, guint32 time, guint button)
{
   switch (event) {
   case ROW_NONE:
      return false;
   case ROW_ACTIVATE:
      if (row) {
         TeamTableVMOf(*row, *columns)->ShowSettingsDlg("");
      }
      return true;
   case ROW_SELECT:
      if (row) {
         team->SetActiveVMIndex((int)(unsigned)(*row)[columns->memberIndex]);
      }
      return false;
   case ROW_RENAME:
      if (row) {
         EditRowName(row);
      }
      return true;
   case ROW_POPUP:
      if (row) {
         team->SetActiveVMIndex((int)(unsigned)(*row)[columns->memberIndex]);
         PopUpMemberMenu(button, time);
      }
      return true;
   }
   NOT_REACHED();
   return false;
}

void TeamConnectionTable::PopUpMemberMenu(guint button, guint32 time)
{
   App *app = App::Get();
   ASSERT(app != nullptr);
   Gtk::Menu *menu = dynamic_cast<Gtk::Menu *>(app->GetUIManager()->get_widget("/TeamVMPopup"));
   ASSERT(menu != nullptr);
   menu->popup(button, time);
}

void TeamConnectionTable::OnSelectionChanged()
{
   TreeView::OnSelectionChanged();
   Gtk::TreeIter selected = get_selection()->get_selected();
   if (selected) {
      OnRowEvent(ROW_SELECT, selected, 0, 0);
   }
}

void TeamConnectionTable::OnRowNameEntered(const Gtk::TreeIter &row, const Glib::ustring &text)
{
   ASSERT(row);
   if (text == (Glib::ustring)(*row)[columns->name]) {
      return;
   }
   try {
      TeamTableVMOf(*row, *columns)->SetName(text, cui::ErrorSlot(), sigc::slot<void>());
   } catch (const cui::Error &e) {
      if (cui::DlgMgr *dlgs = team->GetDlgMgr()) {
         dlgs->NewError(cui::Format("Error renaming Team member: %s.", e.what()), "");
      }
   }
}

void TeamConnectionTable::RenameSelected()
{
   Gtk::TreeIter selected = get_selection()->get_selected();
   if (selected) {
      EditRowName(selected);
   }
}

} // namespace ui

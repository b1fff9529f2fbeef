/*
 * ui::teamSettings::Table: every member VM of the edited team with its
 * network adapters, one row per adapter (a VM without adapters has one
 * row, "None"), in start-up order; one check-box column per network an
 * adapter can be on (the team's LAN segments, bridged, NAT, host-only,
 * custom), at most one of them set per row.  The rows are a flat list
 * (a list store: a tree store finds a row's path by walking its
 * siblings, which made every cell written cost the rows before it).  Works on the members'
 * editable configurations only; the dialog saves the team editable.
 */
#ifndef QARSEN_ZELILINUX_TEAMSETTINGSTABLE_H
#define QARSEN_ZELILINUX_TEAMSETTINGSTABLE_H

#include <gtkmm.h>

#include <map>
#include <memory>
#include <vector>

#include "cui/teamNet.h"
#include "cui/vmDeviceClasses.h"

namespace cui {
class DlgMgr;
class VMEditable;
}

namespace ui {

class TeamEditable;

namespace teamSettings {

class Table : public Gtk::TreeView {
public:
   class Columns : public Gtk::TreeModelColumnRecord {
   public:
      explicit Columns(int segments);

      Gtk::TreeModelColumn<bool> hasAdapter;
      Gtk::TreeModelColumn<bool> firstRow;   // the VM's first row: its name, icon and signals
      Gtk::TreeModelColumn<cui::VMEditable *> vm;
      Gtk::TreeModelColumn<cui::vmdevice::NIC *> adapter;
      Gtk::TreeModelColumn<unsigned int> position;
      Gtk::TreeModelColumn<Glib::ustring> vmIcon;
      Gtk::TreeModelColumn<Glib::ustring> adapterIcon;
      Gtk::TreeModelColumn<Glib::ustring> vmName;
      Gtk::TreeModelColumn<Glib::ustring> adapterName;
      Gtk::TreeModelColumn<Glib::ustring> customNetwork;
      Gtk::TreeModelColumn<bool> bridged;
      Gtk::TreeModelColumn<bool> nat;
      Gtk::TreeModelColumn<bool> hostOnly;
      Gtk::TreeModelColumn<bool> custom;
      /* Model index of segment i: kFixed + i. */
      std::vector<Gtk::TreeModelColumn<bool>> segments;
      static const int kFixed = 14;
   };

   Table(TeamEditable *editable, cui::DlgMgr *dlgMgr);
   ~Table() override;

   void Rebuild();
   bool CanAddAdapter();
   bool CanRemoveAdapter();
   /* Both need a selected row. */
   void AddAdapter();
   void RemoveAdapter();
   /* The model column of a kind (0 to 3) or of segment i (kind 6). */
   const Gtk::TreeModelColumn<bool> &KindColumn(int kind, size_t segment = 0) const;
   const Columns &GetColumns() const { return *columns; }
   Glib::RefPtr<Gtk::ListStore> GetStore() const { return store; }
   /* A path's check box clicked: model column index and connection kind. */
   void OnConnectionToggled(const Glib::ustring &path, int column, int kind);

   /* The selection changed, or a VM's adapter rows were rebuilt. */
   sigc::signal<void> selectionChanged;

private:
   Gtk::TreeIter FindFirstRow(cui::VMEditable *vm);
   Gtk::TreeIter FindAdapterRow(cui::vmdevice::NIC *nic);
   bool Selected(Gtk::TreeIter &it);
   void RememberSelection(Gtk::TreePath &path, bool &had);
   void RestoreSelection(const Gtk::TreePath &path, bool had);
   void AppendColumns();
   void AppendCheckColumn(const Glib::ustring &title, const Gtk::TreeModelColumn<bool> &column, int kind,
                          bool expand, Gtk::TreeViewColumn **made);
   void UpdateVMName(cui::VMEditable *vm);
   void UpdateVMIcon(cui::VMEditable *vm);
   void UpdateAdapters(cui::VMEditable *vm);
   void UpdateAdapter(cui::vmdevice::NIC *nic);
   void FillVMName(const Gtk::TreeRow &row);
   void FillVMIcon(const Gtk::TreeRow &row);
   /* The VM's last row. */
   Gtk::TreeIter FillAdapters(const Gtk::TreeIter &first);
   void FillAdapter(const Gtk::TreeRow &row);
   void UpdateSegmentTitle(size_t segment, Gtk::TreeViewColumn *column);
   void DisconnectAll();
   void EmitSelectionChanged() { selectionChanged.emit(); }

   TeamEditable *editable;
   cui::DlgMgr *dlgMgr;
   std::vector<cui::TeamNetRef> lanSegments;
   std::unique_ptr<Columns> columns;
   Glib::RefPtr<Gtk::ListStore> store;
   std::map<cui::VMEditable *, std::vector<sigc::connection>> vmConnections;
   std::map<cui::vmdevice::NIC *, sigc::connection> adapterConnections;
   /* Segment titles follow their segments until the next rebuild replaces the columns. */
   std::vector<sigc::connection> titleConnections;
   bool filling = false;   // a rebuild's rows are being made: no selection to keep yet
};

} // namespace teamSettings
} // namespace ui

#endif

/*
 * ui::TeamConnectionTable: the members of a team, one row each (power
 * icon and name, guest OS, and a tick per LAN segment of the team that
 * one of the member's connected adapters is on), in the team's start-up
 * order.  The rows follow their VMs; the whole table, columns included,
 * is built again on every change of the team.  A row selects the member,
 * activation opens its settings, the name renames it in place, the
 * pop-up is the member menu "/TeamVMPopup".
 *
 * A failure of the model while the table is built or a row refreshed is
 * logged: the member's row or cell keeps what it had (a member whose
 * values cannot be read is left out of a rebuild).
 */
#ifndef QARSEN_ZELILINUX_TEAMCONNECTIONTABLE_H
#define QARSEN_ZELILINUX_TEAMCONNECTIONTABLE_H

#include <gtkmm.h>

#include <string>
#include <vector>

#include "zeliLinux/inventory/treeView.h"

namespace ui {

class Team;

/* What of an adapter decides whether it joins a LAN segment. */
struct TeamAdapterInfo {
   int connectionType;
   std::string pvnID;
   bool connected;
};

class TeamConnectionTable : public TreeView {
public:
   enum { FIXED_COLUMNS = 10 };

   struct Columns : Gtk::TreeModelColumnRecord {
      explicit Columns(unsigned segments);

      Gtk::TreeModelColumn<unsigned> memberIndex;
      Gtk::TreeModelColumn<Glib::RefPtr<Glib::Object>> vm;
      Gtk::TreeModelColumn<sigc::connection> nameConnection;
      Gtk::TreeModelColumn<sigc::connection> iconConnection;
      Gtk::TreeModelColumn<sigc::connection> guestOSConnection;
      Gtk::TreeModelColumn<sigc::connection> devicesConnection;
      Gtk::TreeModelColumn<unsigned> order;
      Gtk::TreeModelColumn<Glib::ustring> stockID;
      Gtk::TreeModelColumn<Glib::ustring> name;
      Gtk::TreeModelColumn<Glib::ustring> guestOS;
      std::vector<Gtk::TreeModelColumn<bool>> connected;
   };

   /* team not null, outlives the table. */
   explicit TeamConnectionTable(Team *team);
   ~TeamConnectionTable() override;

   void Rebuild();
   void RenameSelected();
   /* Whether an adapter of the list is on the segment: connected, a LAN segment's kind, the segment's id. */
   static bool IsOnSegment(const std::vector<TeamAdapterInfo> &adapters, const std::string &pvnID);

   Glib::RefPtr<Gtk::ListStore> GetStore() const { return store; }
   const Columns &GetColumns() const { return *columns; }

protected:
   bool OnRowEvent(RowEvent event, const Gtk::TreeIter &row, guint32 time, guint button) override;
   void OnSelectionChanged() override;
   void OnRowNameEntered(const Gtk::TreeIter &row, const Glib::ustring &text) override;
   /* The member menu at the event; the application's "/TeamVMPopup". */
   virtual void PopUpMemberMenu(guint button, guint32 time);

private:
   typedef std::shared_ptr<Gtk::TreeRowReference> RowRef;

   void DisconnectRows();
   bool FindRow(const RowRef &ref, Gtk::TreeIter &iter);
   void UpdateName(RowRef ref);
   void UpdateIcon(RowRef ref);
   void UpdateGuestOS(RowRef ref);
   void UpdateConnections(RowRef ref);

   Team *team;
   std::unique_ptr<Columns> columns;
   Glib::RefPtr<Gtk::ListStore> store;
   sigc::connection teamChanged, membersChanged;
};

} // namespace ui

#endif

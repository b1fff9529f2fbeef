/*
 * The four tabs of the team settings dialog: Connections (the adapter
 * table with its Add and Remove Adapter buttons), Virtual Machines (the
 * members in start-up order with their delays), LAN Segments (the team's
 * segments with their summaries) and Options (the general page alone).
 * Each carries the help topic its dialog's Help button shows.
 */
#ifndef QARSEN_ZELILINUX_TEAMSETTINGSTABS_H
#define QARSEN_ZELILINUX_TEAMSETTINGSTABS_H

#include <gtkmm.h>

#include "lui/button.h"
#include "lui/dlg.h"
#include "zeliLinux/shell/menuButton.h"
#include "zeliLinux/views/propertyNotebook.h"
#include "zeliLinux/team/teamSettingsTable.h"

namespace cui {
class DlgMgr;
}

namespace ui {

class TeamEditable;

namespace teamSettings {

class Summary : public Gtk::VBox, public property::Help {
public:
   Summary(TeamEditable *editable, cui::DlgMgr *dlgMgr);
   ~Summary() override;

   void UpdateButtons();
   Table &GetTable() { return table; }

private:
   Gtk::ScrolledWindow scroller;
   Table table;
   lui::ButtonBox buttonBox;
   lui::Button addButton;
   lui::Button removeButton;
};

class Options : public property::Notebook {
public:
   Options(TeamEditable *editable, const Glib::RefPtr<Gtk::SizeGroup> &sizeGroup, cui::DlgMgr *dlgMgr);
   ~Options() override;

protected:
   void UpdateRow(const Gtk::TreeRow &row) override;

private:
   property::Notebook::Columns columns;
};

class Networks : public property::Notebook {
public:
   class Columns : public property::Notebook::Columns {
   public:
      Columns() { add(summary); }
      Gtk::TreeModelColumn<Glib::ustring> summary;   // Pango markup
   };

   Networks(TeamEditable *editable, const Glib::RefPtr<Gtk::SizeGroup> &sizeGroup, cui::DlgMgr *dlgMgr);
   ~Networks() override;

   void OnAdd();
   void OnRemove();

protected:
   void UpdateRow(const Gtk::TreeRow &row) override;

private:
   void UpdateButtons();

   TeamEditable *editable;
   Columns columns;
   lui::Button addButton;
   lui::Button removeButton;
};

class VMStartup : public property::Notebook {
public:
   class Columns : public property::Notebook::Columns {
   public:
      Columns()
      {
         add(delay);
         add(order);
      }
      Gtk::TreeModelColumn<Glib::ustring> delay;
      Gtk::TreeModelColumn<int> order;
   };

   VMStartup(TeamEditable *editable, const Glib::RefPtr<Gtk::SizeGroup> &sizeGroup, cui::DlgMgr *dlgMgr);
   ~VMStartup() override;

   void OnAddNew();
   void OnAddExisting();
   void OnAddClone();
   /* A member joined: its page, selected. */
   void OnVMAdded();
   void OnRemove();
   void OnMove(bool up);
   Glib::RefPtr<Gtk::UIManager> GetUIManager() const { return uiManager; }

protected:
   void UpdateRow(const Gtk::TreeRow &row) override;

private:
   void UpdateButtons();
   lui::DlgMgr *LuiDlgMgr() const;

   TeamEditable *editable;
   Columns columns;
   Glib::RefPtr<Gtk::UIManager> uiManager;
   MenuButton addButton;
   lui::Button removeButton;
   lui::Button upButton;
   lui::Button downButton;
};

} // namespace teamSettings
} // namespace ui

#endif

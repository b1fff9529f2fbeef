/*
 * The pages of the team settings dialog that live in its property
 * notebooks: one member VM's start-up delay, one LAN segment, and the
 * team's general options.  Every page writes each edit into the editable
 * team (or the segment it edits) at once and reports through its changed
 * signal, so that the notebook refreshes its row; the dialog saves the
 * editable as a whole.
 */
#ifndef QARSEN_ZELILINUX_TEAMSETTINGSPAGES_H
#define QARSEN_ZELILINUX_TEAMSETTINGSPAGES_H

#include <gtkmm.h>

#include <string>

#include "cui/teamNet.h"
#include "lui/captionBox.h"
#include "view/deadEntry.h"
#include "zeliLinux/team/teamNetDlg.h"

namespace cui {
class VMEditable;
}

namespace ui {

class TeamEditable;

namespace teamSettings {

/* The icon of a member by its linked-clone flag and power state. */
Gtk::StockID GetVMStockID(const cui::VMEditable *vm);

/* The base of the pages: a vertical box; the pages hold the editable themselves. */
class Page : public lui::property::Page {
public:
   Page();
   ~Page() override;

   void EmitChanged() { changed.emit(); }
};

/* One member: its start-up delay and its place in the start-up order. */
class VM : public Page {
public:
   VM(TeamEditable *editable, cui::VMEditable *vm);
   ~VM() override;

   Glib::ustring GetTitle() override;
   Gtk::StockID GetIcon() override;
   /* Whole seconds. */
   int GetDelay() const;
   int GetPosition() const { return position; }
   /* Reports the change first, then writes the start-up values. */
   void SetPosition(int pos);
   cui::VMEditable *GetVM() const { return vm; }
   void ApplyStartup();

private:
   TeamEditable *editable;
   cui::VMEditable *vm;
   Gtk::SpinButton delayField;
   int position = 0;
};

/* One LAN segment, edited in place through the segment form. */
class Net : public Page {
public:
   Net(TeamEditable *editable, const cui::TeamNetRef &segment);
   ~Net() override;

   Glib::ustring GetTitle() override;
   Gtk::StockID GetIcon() override;
   /* Pango markup: the connection type in bold, then bandwidth and loss in small type. */
   Glib::ustring GetDescription() const;
   LANSegmentPanel &GetPanel() { return panel; }
   cui::TeamNetRef GetLanSegment() const { return segment; }

private:
   cui::TeamNetRef segment;
   LANSegmentPanel panel;
};

/* The team's name, editable, and the location of its file, shown only. */
class General : public Page {
public:
   explicit General(TeamEditable *editable);
   ~General() override;

   Glib::ustring GetTitle() override;
   Gtk::StockID GetIcon() override;
   void OnNameChanged();

private:
   TeamEditable *editable;
   Gtk::VBox content;
   Gtk::Entry nameField;
   view::DeadEntry locationField;
};

} // namespace teamSettings
} // namespace ui

#endif

/*
 * The form of one LAN segment (name, connection type with its bandwidth,
 * packet loss) and the small dialog around it that adds a segment to a
 * team.  Attached to a segment the form writes every edit straight into
 * it; attached to none it only holds what the user enters, and its owner
 * reads the values.
 */
#ifndef QARSEN_ZELILINUX_TEAMNETDLG_H
#define QARSEN_ZELILINUX_TEAMNETDLG_H

#include <gtkmm.h>

#include <string>

#include "cui/teamNet.h"
#include "lui/dlg.h"

namespace ui {
namespace teamSettings {

class LANSegmentPanel : public Gtk::Table {
public:
   /* segment may be null; the panel holds a reference while it lives. */
   explicit LANSegmentPanel(const cui::TeamNetRef &segment);
   ~LANSegmentPanel() override;

   void SetName(const Glib::ustring &name);
   Glib::ustring GetName() const;
   /* Kbps; -1 while the "Unlimited" type is chosen. */
   int GetBandwidth() const;
   /* Tenths of a percent. */
   int GetPacketLoss() const;
   /* Only once the name entry is realized. */
   void FocusName();

   /* After every edit of a field. */
   sigc::signal<void> changed;

private:
   class Columns : public Gtk::TreeModelColumnRecord {
   public:
      Columns()
      {
         add(label);
         add(descriptor);
      }
      Gtk::TreeModelColumn<Glib::ustring> label;
      Gtk::TreeModelColumn<const cui::TeamNet::ConnectionTypeDescriptor *> descriptor;
   };

   const cui::TeamNet::ConnectionTypeDescriptor *ActiveDescriptor() const;
   void SetActiveType(int index);
   void Fill();
   void Load();
   void OnConnectionTypeChanged();
   void OnBandwidthChanged();
   bool OnBandwidthOutput();
   void OnChanged();

   cui::TeamNetRef segment;
   Columns columns;
   Glib::RefPtr<Gtk::ListStore> store;
   Gtk::Entry nameEntry;
   Gtk::ComboBox typeCombo;
   Gtk::CellRendererText typeCell;
   Gtk::SpinButton bandwidthField;
   Gtk::SpinButton lossField;
   Gtk::Label nameLabel, typeLabel, lossLabel, unitLabel;
   Gtk::HBox bandwidthBox;
};

} // namespace teamSettings

class TeamNetDlg : public lui::DlgChoice {
public:
   /* name: the proposed name; edit: "Edit LAN Segment" rather than "Add LAN Segment to Team". */
   TeamNetDlg(const Glib::ustring &name, bool edit);
   ~TeamNetDlg() override;

   teamSettings::LANSegmentPanel &GetPanel() { return panel; }
   void PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help) override;

   /*
    * OK: the dialog stays shown and insensitive; the owner deletes it once
    * the segment is added, or makes it sensitive again.
    */
   sigc::signal<void> accepted;

private:
   void OnPanelChanged();
   int OnAnswered();

   Gtk::Button *okButton = nullptr;
   teamSettings::LANSegmentPanel panel;
};

} // namespace ui

#endif

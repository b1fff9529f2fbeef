/*
 * The LAN segment form and the add-segment dialog.
 */
#include "zeliLinux/team/teamNetDlg.h"

#include <cmath>

#include "cui/cui.h"
#include "user/log.h"

namespace ui {
namespace teamSettings {

namespace {

// Right-aligns the label against its field and lets the label's underlined letter move the focus
// to target. Returning the label lets the call stand inside attach().
Gtk::Label &TnPlaceLabel(Gtk::Label &label, Gtk::Widget &target)
{
   label.set_alignment(1.0, 0.5);
   label.set_mnemonic_widget(target);
   return label;
}

} // namespace

LANSegmentPanel::LANSegmentPanel(const cui::TeamNetRef &s)
   : Gtk::Table(4, 2, false),
     segment(s),
     store(Gtk::ListStore::create(columns)),
     typeCombo(store),
     bandwidthField(0.0, 0),
     lossField(0.0, 1),
     nameLabel("_Name:", true),
     typeLabel("_Bandwidth:", true),
     lossLabel("_Packet Loss (%):", true),
     unitLabel("Kbps"),
     bandwidthBox(false, 10)
{
   set_row_spacings(10);
   set_col_spacings(10);
   nameEntry.set_name("lanSegmentName");
   typeCombo.set_name("lanSegmentType");
   bandwidthField.set_name("lanSegmentBandwidth");
   lossField.set_name("lanSegmentLoss");

   typeCombo.pack_start(typeCell, true);
   typeCombo.add_attribute(typeCell.property_text(), columns.label);
   // GTK clamps every value to this range, so the field cannot hold -1: set_value(-1) ends at 0.
   // "Unlimited" is therefore told by the chosen type and not by the number.
   bandwidthField.set_range(0, 10000000);
   bandwidthField.set_increments(1, 8);
   bandwidthField.set_numeric(true);
   lossField.set_range(0, 100);
   lossField.set_increments(0.1, 1);
   lossField.set_digits(1);
   lossField.set_numeric(true);
   unitLabel.set_alignment(0.0, 0.5);

   const Gtk::AttachOptions fill = Gtk::FILL;
   const Gtk::AttachOptions grow = Gtk::EXPAND | Gtk::FILL;
   attach(TnPlaceLabel(nameLabel, nameEntry), 0, 1, 0, 1, fill, fill, 0, 0);
   attach(nameEntry, 1, 2, 0, 1, grow, fill, 0, 0);
   attach(TnPlaceLabel(typeLabel, typeCombo), 0, 1, 1, 2, fill, fill, 0, 0);
   attach(typeCombo, 1, 2, 1, 2, grow, fill, 0, 0);
   bandwidthBox.pack_start(bandwidthField, false, false, 0);
   bandwidthBox.pack_start(unitLabel, false, false, 0);
   attach(bandwidthBox, 1, 2, 2, 3, grow, fill, 0, 0);
   attach(TnPlaceLabel(lossLabel, lossField), 0, 1, 3, 4, fill, fill, 0, 0);
   attach(lossField, 1, 2, 3, 4, grow, fill, 0, 0);
   show_all_children();
   lossField.set_value(0);

   // While "Unlimited" is chosen the field shows no number, also when GTK redraws it (realize, focus).
   bandwidthField.signal_output().connect(sigc::mem_fun(*this, &LANSegmentPanel::OnBandwidthOutput), false);
   // Connected before the values are loaded: loading already keeps combo and field in step.
   typeCombo.signal_changed().connect(sigc::mem_fun(*this, &LANSegmentPanel::OnConnectionTypeChanged), true);
   bandwidthField.signal_value_changed().connect(sigc::mem_fun(*this, &LANSegmentPanel::OnBandwidthChanged),
                                                 true);
   // The rows must exist before the values are loaded, because SetActiveType ignores an index that
   // has no row.
   Fill();
   Load();
   // Connected after Load, so that showing a segment's values neither writes them back nor emits
   // changed. They also run after the two handlers connected above, so OnChanged reads type and
   // bandwidth once these agree.
   nameEntry.signal_changed().connect(sigc::mem_fun(*this, &LANSegmentPanel::OnChanged), true);
   typeCombo.signal_changed().connect(sigc::mem_fun(*this, &LANSegmentPanel::OnChanged), true);
   bandwidthField.signal_value_changed().connect(sigc::mem_fun(*this, &LANSegmentPanel::OnChanged), true);
   lossField.signal_value_changed().connect(sigc::mem_fun(*this, &LANSegmentPanel::OnChanged), true);
}

LANSegmentPanel::~LANSegmentPanel() {}

void LANSegmentPanel::Fill()
{
   for (int i = 0; i < cui::TeamNet::GetConnectionTypeCount(); i++) {
      const cui::TeamNet::ConnectionTypeDescriptor *d = cui::TeamNet::GetConnectionTypeDescriptor(i);
      Gtk::TreeRow row = *store->append();
      row[columns.label] = d->name;
      // The row keeps the pointer and no copy, so the descriptor has to outlive the store.
      row[columns.descriptor] = d;
   }
}

/*
 * A segment whose values cannot be read leaves the fields as they are:
 * what was read is shown, and the dialog stays usable.
 */
void LANSegmentPanel::Load()
{
   if (!segment) {
      nameEntry.set_text(cui::TeamNet::MakeNewName(1));
      SetActiveType(cui::TeamNet::FindConnectionType(-1));
      bandwidthField.set_value(-1);
      lossField.set_value(0);
      return;
   }
   try {
      nameEntry.set_text(segment->GetName());
      int bandwidth = segment->GetBandwidth();
      // The type goes first: choosing it runs OnConnectionTypeChanged, which may put the type's
      // own bandwidth in the field. The segment's exact number, set afterwards, wins.
      SetActiveType(cui::TeamNet::FindConnectionType(bandwidth));
      bandwidthField.set_value(bandwidth);
      // The segment counts in tenths of a percent: 123 is shown as 12.3, and GetPacketLoss
      // multiplies by ten again.
      lossField.set_value(segment->GetPacketLoss() / 10.0);
   } catch (const cui::Error &e) {
      Warning("LANSegmentPanel: reading the segment failed: %s\n", e.what());
   }
}

void LANSegmentPanel::SetActiveType(int index)
{
   // An index without a row leaves the current choice alone.
   if (index >= 0 && index < static_cast<int>(store->children().size())) {
      typeCombo.set_active(index);
   }
}

const cui::TeamNet::ConnectionTypeDescriptor *LANSegmentPanel::ActiveDescriptor() const
{
   Gtk::TreeIter it = typeCombo.get_active();
   if (!it) {
      return nullptr;
   }
   return (*it)[columns.descriptor];
}

void LANSegmentPanel::SetName(const Glib::ustring &name)
{
   nameEntry.set_text(name);
}

Glib::ustring LANSegmentPanel::GetName() const
{
   return nameEntry.get_text();
}

int LANSegmentPanel::GetBandwidth() const
{
   const cui::TeamNet::ConnectionTypeDescriptor *d = ActiveDescriptor();
   // The type decides before the field does, since the blanked field still has a number of 0 or
   // more behind it.
   if (d != nullptr && d->bandwidth == -1) {
      return -1;
   }
   return static_cast<int>(std::lround(bandwidthField.get_value()));
}

int LANSegmentPanel::GetPacketLoss() const
{
   // Through single precision, so that 12.3 gives 123 and not 122.
   return static_cast<int>(static_cast<float>(lossField.get_value() * 10.0));
}

void LANSegmentPanel::FocusName()
{
   if (nameEntry.is_realized()) {
      nameEntry.grab_focus();
   }
}

// Brings the field in line with the chosen type. Code -1 blanks and locks it, code 0 unlocks it
// and keeps its number, and any other code fills in the type's own bandwidth, which can still be
// edited. With no row chosen, nothing changes.
void LANSegmentPanel::OnConnectionTypeChanged()
{
   const cui::TeamNet::ConnectionTypeDescriptor *d = ActiveDescriptor();
   if (d == nullptr) {
      return;
   }
   if (d->code == -1) {
      bandwidthField.set_text("");
      bandwidthField.set_sensitive(false);
   } else if (d->code == 0) {
      bandwidthField.set_sensitive(true);
      // The same value again shows its number where "Unlimited" blanked it.
      bandwidthField.set_value(bandwidthField.get_value());
   } else {
      bandwidthField.set_value(d->bandwidth);
      bandwidthField.set_sensitive(true);
   }
}

// Returning false lets the spin button write its number as usual. Returning true tells GTK that
// the text is already settled, which keeps the field blank.
bool LANSegmentPanel::OnBandwidthOutput()
{
   const cui::TeamNet::ConnectionTypeDescriptor *d = ActiveDescriptor();
   if (d == nullptr || d->code != -1) {
      return false;
   }
   if (!bandwidthField.get_text().empty()) {
      bandwidthField.set_text("");
   }
   return true;
}

// Follows a new number with the type that fits it. The number is read first and set again last,
// because a change of type runs OnConnectionTypeChanged, which can replace it with the type's own
// bandwidth.
void LANSegmentPanel::OnBandwidthChanged()
{
   int b = GetBandwidth();
   SetActiveType(cui::TeamNet::FindConnectionType(b));
   bandwidthField.set_value(b);
}

// Writes all three values whichever field was edited, and only then emits changed, so that
// listeners who read the segment find the new values. The signal also goes out when there is no
// segment or a write failed. One choice of type can come here twice, as it may change the
// bandwidth too.
void LANSegmentPanel::OnChanged()
{
   if (segment) {
      try {
         segment->SetName(GetName());
         segment->SetBandwidth(GetBandwidth());
         segment->SetPacketLoss(GetPacketLoss());
      } catch (const cui::Error &e) {
         Warning("LANSegmentPanel: writing the segment failed: %s\n", e.what());
      }
   }
   changed.emit();
}

} // namespace teamSettings

TeamNetDlg::TeamNetDlg(const Glib::ustring &name, bool edit) : panel(cui::TeamNetRef())
{
   panel.show();
   // Set before changed is connected, so the proposed name does not run OnPanelChanged. It
   // replaces the default name the panel gave itself for want of a segment.
   panel.SetName(name);
   VmDlg_SetContents(GetVmDlg(), GTK_WIDGET(panel.gobj()), 10);
   panel.changed.connect(sigc::mem_fun(*this, &TeamNetDlg::OnPanelChanged));
   SetButtons({"OK", "Cancel"}, 1, 0);
   set_title(edit ? "Edit LAN Segment" : "Add LAN Segment to Team");
   answered.connect(sigc::mem_fun(*this, &TeamNetDlg::OnAnswered));
}

TeamNetDlg::~TeamNetDlg() {}

void TeamNetDlg::PlaceButtons(const std::vector<Gtk::Button *> &buttons, int cancel, int dflt, int help)
{
   // Kept for OnPanelChanged, which may find no button; an empty list clears the pointer.
   okButton = buttons.empty() ? nullptr : buttons[0];
   if (okButton != nullptr) {
      okButton->set_name("lanSegmentOK");
   }
   if (buttons.size() > 1) {
      buttons[1]->set_name("lanSegmentCancel");
   }
   lui::DlgChoice::PlaceButtons(buttons, cancel, dflt, help);
}

void TeamNetDlg::OnPanelChanged()
{
   // A segment needs a name: OK is insensitive while the entry is empty and comes back with the
   // first character.
   if (okButton != nullptr) {
      okButton->set_sensitive(!panel.GetName().empty());
   }
}

// Button 0 is OK. Any other answer closes the dialog, and nothing has to be undone, because the
// panel is attached to no segment and has written nowhere.
int TeamNetDlg::OnAnswered()
{
   if (GetChoice() == 0) {
      accepted.emit();
      return cui::Dlg::BUSY;
   }
   return cui::Dlg::CLOSE;
}

} // namespace ui

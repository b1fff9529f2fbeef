/*
 * The member, LAN segment and general pages of the team settings.
 */
#include "zeliLinux/team/teamSettingsPages.h"

#include <glib.h>

#include "cui/cui.h"
#include "cui/vmEditable.h"
#include "lui/frame.h"
#include "user/log.h"
#include "zeliLinux/team/teamEditable.h"

namespace ui {
namespace teamSettings {

namespace {

// The label is managed: the container it is placed in deletes it, so a caller has to place it. An
// x of 0.0 aligns the text left, 1.0 right.
Gtk::Label *TspLabel(const Glib::ustring &text, float x, bool mnemonic)
{
   Gtk::Label *label = Gtk::manage(new Gtk::Label(text, mnemonic));
   label->set_alignment(x, 0.5);
   label->show();
   return label;
}

std::string TspEscape(const std::string &text)
{
   // GLib allocates the escaped text, so it is copied into the string before being freed. The -1
   // makes it read up to the terminating null.
   gchar *escaped = g_markup_escape_text(text.c_str(), -1);
   std::string s = escaped;
   g_free(escaped);
   return s;
}

} // namespace

Gtk::StockID GetVMStockID(const cui::VMEditable *vm)
{
   bool clone = vm->linkedClone;
   switch (vm->powerState) {
   case cui::VMEditable::POWERED_ON:
      return Gtk::StockID(clone ? "zeli_vm_clone_on" : "zeli_vmlist_on");
   case cui::VMEditable::SUSPENDED:
      return Gtk::StockID(clone ? "zeli_vm_clone_suspended" : "zeli_vmlist_suspend");
   default:
      // A state of none of the three is shown as powered off.
      return Gtk::StockID(clone ? "zeli_vm_clone" : "zeli_vm_off");
   }
}

Page::Page()
{
   set_homogeneous(false);
   set_spacing(10);
}

Page::~Page() {}

VM::VM(TeamEditable *e, cui::VMEditable *v) : editable(e), vm(v), delayField(1.0, 0)
{
   lui::Frame *frame = Gtk::manage(new lui::Frame("Startup"));
   frame->show();
   pack_start(*frame, false, false, 0);
   Gtk::Table *table = Gtk::manage(new Gtk::Table(1, 1, false));
   table->show();
   frame->SetContent(*table);
   table->set_row_spacings(10);
   table->set_col_spacings(10);

   delayField.set_name("teamVMDelay");
   delayField.set_numeric(true);
   // Values outside are clamped: a stored delay of 1200 shows as 999, and 999 is what the next
   // ApplyStartup writes.
   delayField.set_range(0, 999);
   delayField.set_increments(1, 10);
   delayField.set_digits(0);
   delayField.show();
   const Gtk::AttachOptions fill = Gtk::FILL;
   table->attach(*TspLabel("Before starting the next\nvirtual machine...", 0.0, false), 0, 3, 0, 1, fill, fill, 0, 0);
   Gtk::Label *delayLabel = TspLabel("_Delay:", 1.0, true);
   delayLabel->set_justify(Gtk::JUSTIFY_RIGHT);
   delayLabel->set_mnemonic_widget(delayField);
   table->attach(*delayLabel, 0, 1, 1, 2, fill, fill, 0, 0);
   table->attach(delayField, 1, 2, 1, 2, Gtk::EXPAND | Gtk::FILL, fill, 0, 0);
   table->attach(*TspLabel("seconds", 0.0, false), 2, 3, 1, 2, fill, fill, 0, 0);

   // Connected before ApplyStartup, so an edit is reported first and written second, the same
   // order as in SetPosition. Listeners can already read the new delay from GetDelay.
   delayField.signal_value_changed().connect(sigc::mem_fun(*this, &Page::EmitChanged));
   // The title and icon are read from the VM each time, so a rename or a change of power state
   // needs only the signal for its row to be refreshed.
   vm->nameChanged.connect(sigc::mem_fun(*this, &Page::EmitChanged));
   vm->powerStateChanged.connect(sigc::mem_fun(*this, &Page::EmitChanged));

   // Without values of the team's, a member starts in its place in the member list, without delay.
   std::vector<cui::VMEditable *> members = editable->GetMembers();
   // Positions count from 0: the third member of the list gets 2. A VM that is not in the list
   // keeps 0.
   for (size_t i = 0; i < members.size(); i++) {
      if (members[i] == vm) {
         position = static_cast<int>(i);
      }
   }
   cui::VM *member = editable->GetMemberVM(vm);
   if (member != nullptr && editable->IsLoaded()) {
      // Read into locals first, so that a failed read leaves the page at its place in the list
      // with no delay. The flag is not kept; ApplyStartup passes true in its place.
      int order = position, flag = 1, delay = 0;
      try {
         editable->GetVMConnections(member, &order, &flag, &delay);
         position = order;
         delayField.set_value(delay);
      } catch (const cui::Error &e) {
         Warning("TeamSettings: reading a member's start-up values failed: %s\n", e.what());
      }
   }
   // Only now: loading the values wrote nothing back.
   delayField.signal_value_changed().connect(sigc::mem_fun(*this, &VM::ApplyStartup));
}

VM::~VM() {}

Glib::ustring VM::GetTitle()
{
   return vm->GetName();
}

Gtk::StockID VM::GetIcon()
{
   return GetVMStockID(vm);
}

int VM::GetDelay() const
{
   return delayField.get_value_as_int();
}

void VM::SetPosition(int pos)
{
   // Set before the signal, so that listeners get the new place from GetPosition although the
   // editable still has the old one.
   position = pos;
   changed.emit();
   ApplyStartup();
}

// Writes place and delay together whichever of them changed: position 2 with a delay of 30 goes
// out as 2, true, 30. While the editable has no member VM for this one, nothing is written and the
// values stay in the page only.
void VM::ApplyStartup()
{
   cui::VM *member = editable->GetMemberVM(vm);
   if (member == nullptr) {
      return;
   }
   try {
      editable->SetVMConnections(member, position, true, GetDelay());
   } catch (const cui::Error &e) {
      Warning("TeamSettings: writing a member's start-up values failed: %s\n", e.what());
   }
}

// The page and its panel share one segment, which must not be null here, though the panel alone
// would accept that. The panel writes to the segment before it emits changed, so the title and
// description read afterwards are up to date.
Net::Net(TeamEditable *, const cui::TeamNetRef &s) : segment(s), panel(s)
{
   lui::Frame *frame = Gtk::manage(new lui::Frame("Settings"));
   frame->show();
   pack_start(*frame, false, false, 0);
   panel.show();
   frame->SetContent(panel);
   panel.changed.connect(sigc::mem_fun(*this, &Page::EmitChanged));
}

Net::~Net() {}

Glib::ustring Net::GetTitle()
{
   return segment->GetName();
}

Gtk::StockID Net::GetIcon()
{
   return Gtk::StockID("zeli_pvn");
}

Glib::ustring Net::GetDescription() const
{
   int bandwidth = segment->GetBandwidth();
   int loss = segment->GetPacketLoss();
   const cui::TeamNet::ConnectionTypeDescriptor *d =
      cui::TeamNet::GetConnectionTypeDescriptor(cui::TeamNet::FindConnectionType(bandwidth));
   // A translated label may hold markup characters: it is text here.
   std::string text = "<b>" + TspEscape(d != nullptr ? d->name : "") + "</b>\n<small>";
   // An unlimited segment has no number to show. One with 1544 Kbps and a loss of 5 tenths gives
   // "1544 Kbps, 0.5% loss" in the second line, an unlimited one only "0.5% loss".
   if (bandwidth != -1) {
      text += cui::Format("%d Kbps, ", bandwidth);
   }
   text += cui::Format("%.1f%% loss</small>", loss / 10.0);
   return text;
}

General::General(TeamEditable *e) : editable(e), content(false, 20)
{
   content.show();
   content.set_border_width(0);
   pack_start(content, true, true, 0);
   nameField.set_name("teamGeneralName");
   locationField.set_name("teamGeneralLocation");

   lui::Frame *nameFrame = Gtk::manage(new lui::Frame("Team Name"));
   nameFrame->show();
   content.pack_start(*nameFrame, false, false, 0);
   nameField.show();
   nameFrame->SetContent(nameField);
   nameField.signal_changed().connect(sigc::mem_fun(*this, &Page::EmitChanged));
   // Already connected when the name is filled in below, so a name that is not empty is also
   // passed to SetName once while the page is built.
   nameField.signal_changed().connect(sigc::mem_fun(*this, &General::OnNameChanged));

   lui::Frame *locationFrame = Gtk::manage(new lui::Frame("Team Location"));
   locationFrame->show();
   content.pack_start(*locationFrame, false, false, 0);
   locationField.show();
   locationFrame->SetContent(locationField);

   try {
      nameField.set_text(editable->GetDisplayName());
   } catch (const cui::Error &e) {
      Warning("TeamSettings: reading the team's name failed: %s\n", e.what());
   }
   // A separate try, so that the location still appears when the name could not be read.
   try {
      locationField.SetText(editable->GetConfigPath());
   } catch (const cui::Error &e) {
      Warning("TeamSettings: reading the team's location failed: %s\n", e.what());
   }
}

General::~General() {}

Glib::ustring General::GetTitle()
{
   return "General";
}

Gtk::StockID General::GetIcon()
{
   return Gtk::StockID("zeli_option_general");
}

// Runs on every change of the entry, so half-typed names, and an empty one, reach the editable
// too. If SetName throws, the entry keeps its text and the next change tries again.
void General::OnNameChanged()
{
   try {
      editable->SetName(nameField.get_text());
   } catch (const cui::Error &e) {
      Warning("TeamSettings: passing on the team's name failed: %s\n", e.what());
   }
}

} // namespace teamSettings
} // namespace ui

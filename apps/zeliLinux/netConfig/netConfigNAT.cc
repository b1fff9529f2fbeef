/*
 * Builds the NAT service form and moves values between its controls and the selected network's
 * KoblaNAT. Load copies the model into the controls; the handlers that store look the service up
 * again through GetNAT, call a setter, and put the model's value back if it returns false. Since
 * Load fires some of the same signals, the toggle handlers first compare with the model and write
 * nothing when it agrees, while port and spin values wait for Enter or loss of focus.
 */
#include "zeliLinux/netConfig/netConfigNAT.h"

#include <limits.h>
#include <stdlib.h>

#include "cui/cui.h"
#include "cui/kobla.h"
#include "zeliLinux/netConfig/netConfig.h"

namespace ui {
namespace NetConfig {

namespace {

/* The setter and the stored value behind one of the frame's spin buttons. */
struct NatSpinField {
   bool (cui::KoblaNAT::*set)(int);
   int cui::KoblaNAT::*value;
};

} // namespace

// The two address entries are members and go with the frame; the other widgets are managed, so
// their container deletes them. The pointers in dependents own nothing.
NAT::NAT(NetConfig *dialog, cui::KoblaEditable *editable)
   : DevFrame(dialog, editable), gatewayEntry(view::IPEntry::modeDotted), netmaskEntry(view::IPEntry::modeDotted)
{
   SetTitle("NAT Service Properites");
   Gtk::Table *table = Gtk::manage(new Gtk::Table(13, 3, false));
   table->show();
   SetContent(*table);
   table->set_row_spacings(10);
   table->set_col_spacings(10);

   const Gtk::AttachOptions both = Gtk::EXPAND | Gtk::FILL;
   auto label = [this, table](const char *text, int row, bool top = false) {
      Gtk::Label *l = Gtk::manage(new Gtk::Label(text));
      l->set_alignment(1.0, top ? 0.0 : 0.5);
      l->show();
      table->attach(*l, 0, 1, row, row + 1, Gtk::FILL, Gtk::EXPAND | Gtk::FILL);
      // Rows 0 and 1 hold the network name and the Enabled box, which must stay usable while the
      // service is off, so their labels are left out of dependents.
      if (row >= 2) {
         dependents.push_back(l);
      }
   };
   auto spanning = [table, both](Gtk::Widget &w, int row) {
      w.show();
      table->attach(w, 1, 3, row, row + 1, both, both);
   };
   auto minutes = [this, table](int row) {
      Gtk::Label *l = Gtk::manage(new Gtk::Label("minutes"));
      l->set_alignment(0.0, 0.5);
      l->show();
      table->attach(*l, 2, 3, row, row + 1, Gtk::FILL, Gtk::EXPAND | Gtk::FILL);
      dependents.push_back(l);
   };
   auto spin = [this, table](const char *name, double value, int row) {
      // Values run from 0 to 999, which fits the three characters allowed below; the arrows step
      // by 1 and a page is 10.
      Gtk::Adjustment *adj = Gtk::manage(new Gtk::Adjustment(value, 0, 999, 1, 10, 0));
      Gtk::SpinButton *s = Gtk::manage(new Gtk::SpinButton(*adj, 0, 0));
      s->set_name(name);
      s->show();
      table->attach(*s, 1, 2, row, row + 1, Gtk::FILL, Gtk::EXPAND | Gtk::FILL);
      s->set_max_length(3);
      s->set_width_chars(3);
      // Connected after the default handler, in which GTK turns the typed text into the spin
      // button's value; run earlier, OnSpinFocusOut could read the old number.
      s->signal_focus_out_event().connect(sigc::bind(sigc::mem_fun(*this, &NAT::OnSpinFocusOut), s), true);
      dependents.push_back(s);
      return s;
   };
   auto separator = [this, table](int row) {
      Gtk::HSeparator *s = Gtk::manage(new Gtk::HSeparator());
      s->show();
      table->attach(*s, 0, 3, row, row + 1, Gtk::FILL, Gtk::FILL);
      dependents.push_back(s);
   };
   auto check = [this, table, both](const char *text, const char *name, int row) {
      Gtk::CheckButton *b = Gtk::manage(new Gtk::CheckButton(text));
      b->set_name(name);
      b->show();
      table->attach(*b, 1, 3, row, row + 1, both, both);
      b->signal_toggled().connect(sigc::bind(sigc::mem_fun(*this, &NAT::OnCheckToggled), b));
      dependents.push_back(b);
      return b;
   };
   auto button = [this, table](const char *text, int row) {
      Gtk::Button *b = Gtk::manage(new Gtk::Button(text));
      b->show();
      table->attach(*b, 0, 1, row, row + 1, Gtk::FILL, Gtk::EXPAND | Gtk::FILL);
      dependents.push_back(b);
   };

   label("Host network:", 0, true);
   spanning(*networkName, 0);
   enabledBox->set_name("natEnabled");
   spanning(*enabledBox, 1);

   label("Config port:", 2);
   portEntry = Gtk::manage(new Gtk::Entry());
   portEntry->set_name("natPort");
   spanning(*portEntry, 2);
   portEntry->set_max_length(5);
   portEntry->set_width_chars(5);
   portEntry->signal_changed().connect(sigc::mem_fun(*this, &NAT::OnConfigPortChanged), true);
   portEntry->signal_activate().connect(sigc::mem_fun(*this, &NAT::OnConfigPortCommit), true);
   portEntry->signal_focus_out_event().connect(sigc::mem_fun(*this, &NAT::OnPortFocusOut), true);
   dependents.push_back(portEntry);

   label("Gateway IP:", 3);
   gatewayEntry.set_name("natGateway");
   spanning(gatewayEntry, 3);
   gatewayEntry.set_editable(false);
   dependents.push_back(&gatewayEntry);
   label("Netmask:", 4);
   netmaskEntry.set_name("natNetmask");
   spanning(netmaskEntry, 4);
   netmaskEntry.set_editable(false);
   dependents.push_back(&netmaskEntry);

   label("UDP timeout:", 5);
   // The 30 is shown only until Load sets the model's value; the other spin buttons start the same
   // way.
   udpTimeout = spin("natUDPTimeout", 30, 5);
   minutes(5);
   separator(6);
   button("Port Forwarding...", 7);
   activeFTP = check("Active FTP", "natActiveFTP", 7);
   button("DNS...", 8);
   allowAnyOUI = check("Allow any OUI", "natAllowAnyOUI", 8);
   separator(9);
   label("NBNS timeout:", 10);
   nbnsTimeout = spin("natNBNSTimeout", 2, 10);
   minutes(10);
   label("NBNS retries:", 11);
   nbnsRetries = spin("natNBNSRetries", 3, 11);
   label("NBDS timeout:", 12);
   nbdsTimeout = spin("natNBDSTimeout", 3, 12);
   minutes(12);
}

NAT::~NAT() = default;

int NAT::GetKind()
{
   return kindNAT;
}

cui::KoblaNAT *NAT::GetNAT() const
{
   cui::KoblaNetwork *network = GetNetwork();
   return network != nullptr ? network->nat : nullptr;
}

void NAT::Load()
{
   cui::KoblaNetwork *network = LoadNetworkName();
   // Without a NAT service just the name changes; the controls keep what they last showed.
   if (network == nullptr || network->nat == nullptr) {
      return;
   }
   const cui::KoblaNAT &nat = *network->nat;
   // A changed box runs OnEnabledToggled, which finds the model in agreement, writes nothing and
   // sets the sensitivity of the controls.
   enabledBox->set_active(nat.enabled);
   portEntry->set_text(cui::Format("%d", nat.configPort));
   gatewayEntry.SetDotlessIP(nat.GetGatewayIP());
   netmaskEntry.SetDotlessIP(network->netmask);
   udpTimeout->set_value(nat.udpTimeout);
   activeFTP->set_active(nat.activeFTP);
   allowAnyOUI->set_active(nat.allowAnyOUI);
   nbnsTimeout->set_value(nat.nbnsTimeout);
   nbnsRetries->set_value(nat.nbnsRetries);
   nbdsTimeout->set_value(nat.nbdsTimeout);
}

void NAT::OnConfigPortChanged()
{
   Glib::ustring text = portEntry->get_text();
   Glib::ustring digits;
   for (gunichar c : text) {
      if (c >= '0' && c <= '9') {
         digits += c;
      }
   }
   // Setting the text runs this again, which then finds nothing to remove.
   if (digits.size() != text.size()) {
      portEntry->set_text(digits);
   }
}

void NAT::OnConfigPortCommit()
{
   cui::KoblaNAT *nat = GetNAT();
   if (nat == nullptr) {
      return;
   }
   // Empty text reads as 0, and it is left to SetConfigPort to take or refuse it. The clamp keeps
   // a long wider than int from being cut to another number by the cast.
   long port = strtol(portEntry->get_text().c_str(), nullptr, 10);
   if (port > INT_MAX) {
      port = INT_MAX;
   }
   if (!nat->SetConfigPort((int)port)) {
      portEntry->set_text(cui::Format("%d", nat->configPort));
   }
}

bool NAT::OnPortFocusOut(GdkEventFocus *)
{
   OnConfigPortCommit();
   return false;
}

bool NAT::OnSpinFocusOut(GdkEventFocus *, Gtk::SpinButton *spin)
{
   cui::KoblaNAT *nat = GetNAT();
   if (nat == nullptr) {
      return false;
   }
   NatSpinField field;
   if (spin == udpTimeout) {
      field = {&cui::KoblaNAT::SetUDPTimeout, &cui::KoblaNAT::udpTimeout};
   } else if (spin == nbnsTimeout) {
      field = {&cui::KoblaNAT::SetNBNSTimeout, &cui::KoblaNAT::nbnsTimeout};
   } else if (spin == nbnsRetries) {
      field = {&cui::KoblaNAT::SetNBNSRetries, &cui::KoblaNAT::nbnsRetries};
   } else {
      // Whatever is not matched above is taken for nbdsTimeout, so a further spin button needs its
      // own branch before this one.
      field = {&cui::KoblaNAT::SetNBDSTimeout, &cui::KoblaNAT::nbdsTimeout};
   }
   if (!(nat->*field.set)(spin->get_value_as_int())) {
      // Setting the value stores nothing, as the setters run only on loss of focus.
      spin->set_value(nat->*field.value);
   }
   return false;
}

void NAT::OnCheckToggled(Gtk::CheckButton *box)
{
   cui::KoblaNAT *nat = GetNAT();
   if (nat == nullptr) {
      return;
   }
   bool state = box->get_active();
   bool ftp = box == activeFTP;
   // Stops both Load's own set_active and the nested toggle from the reset below; without it a
   // refused change would lead to a second call of the setter.
   if (state == (ftp ? nat->activeFTP : nat->allowAnyOUI)) {
      return;
   }
   if (!(ftp ? nat->SetActiveFTP(state) : nat->SetAllowAnyOUI(state))) {
      box->set_active(!state);
   }
}

} // namespace NetConfig
} // namespace ui

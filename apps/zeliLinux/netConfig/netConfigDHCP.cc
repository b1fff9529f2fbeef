/*
 * Shows a network's DHCP server and writes its range and lease times when the user leaves a field.
 * Load copies the model into the widgets; from then on each focus-out handler offers its value to
 * the server and, if that is refused, shows the stored one again. The handlers return false in
 * every case, so that the focus event is also processed by the rest of GTK.
 */
#include "zeliLinux/netConfig/netConfigDHCP.h"

#include "cui/cui.h"
#include "cui/kobla.h"
#include "zeliLinux/netConfig/netConfig.h"

namespace ui {
namespace NetConfig {

namespace {

/* Upper bound and widths of the days, hours and minutes spin buttons. */
const struct {
   double upper;
   int maxChars;
} kDhcpLeaseUnits[3] = {{999, 3}, {23, 2}, {59, 2}};

// Expects the buttons in the order days, hours, minutes, which is how the constructor fills both
// arrays.
void DhcpShowLease(Gtk::SpinButton *const spins[3], const cui::KoblaLease &lease)
{
   spins[0]->set_value(lease.days);
   spins[1]->set_value(lease.hours);
   spins[2]->set_value(lease.minutes);
}

} // namespace

DHCP::DHCP(NetConfig *dialog, cui::KoblaEditable *editable)
   : DevFrame(dialog, editable),
     subnetEntry(view::IPEntry::modeDotted),
     netmaskEntry(view::IPEntry::modeDotted),
     broadcastEntry(view::IPEntry::modeDotted),
     startEntry(view::IPEntry::modeDotted),
     endEntry(view::IPEntry::modeDotted)
{
   SetTitle("DHCP Server Properites");
   Gtk::Table *table = Gtk::manage(new Gtk::Table(11, 4, false));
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
      // Rows 0 and 1 hold the network's name and the enable box, which have to stay usable while
      // the server is off. What lies below them depends on the box.
      if (row >= 2) {
         dependents.push_back(l);
      }
   };
   auto spanning = [this, table, both](Gtk::Widget &w, const char *name, int row) {
      w.set_name(name);
      w.show();
      // Spans the three columns that the days, hours and minutes buttons occupy one by one further
      // down.
      table->attach(w, 1, 4, row, row + 1, both, both);
      if (row >= 2) {
         dependents.push_back(&w);
      }
   };

   label("Host network:", 0, true);
   spanning(*networkName, "dhcpNetwork", 0);
   spanning(*enabledBox, "dhcpEnabled", 1);
   label("Subnet:", 2);
   spanning(subnetEntry, "dhcpSubnet", 2);
   subnetEntry.set_editable(false);
   label("Netmask:", 3);
   spanning(netmaskEntry, "dhcpNetmask", 3);
   netmaskEntry.set_editable(false);
   label("Broadcast IP:", 4);
   spanning(broadcastEntry, "dhcpBroadcast", 4);
   broadcastEntry.set_editable(false);
   label("Max connections:", 5);
   connections = Gtk::manage(new Gtk::Label("XXX"));
   connections->set_alignment(0.0, 0.5);
   spanning(*connections, "dhcpConnections", 5);
   label("Start IP:", 6);
   spanning(startEntry, "dhcpStart", 6);
   startEntry.signal_focus_out_event().connect(sigc::mem_fun(*this, &DHCP::OnStartIPFocusOut), true);
   label("End IP:", 7);
   spanning(endEntry, "dhcpEnd", 7);
   endEntry.signal_focus_out_event().connect(sigc::mem_fun(*this, &DHCP::OnEndIPFocusOut), true);

   const char *units[] = {"Days:", "Hours:", "Mins:"};
   for (int i = 0; i < 3; i++) {
      Gtk::Label *l = Gtk::manage(new Gtk::Label(units[i]));
      l->show();
      table->attach(*l, i + 1, i + 2, 8, 9, Gtk::FILL, Gtk::EXPAND | Gtk::FILL);
      dependents.push_back(l);
   }
   // Each group fills one table row, 9 and then 10. The spins pointer refers to the member array
   // itself, so the loop's assignment through it sets defaultLease or maxLease. The initial
   // values, 30 minutes and 2 hours, stand only until Load shows a server's own.
   const struct {
      const char *caption;
      const char *name;
      Gtk::SpinButton **spins;
      int initial[3];
   } groups[] = {
      {"Default lease:", "dhcpDefault", defaultLease, {0, 0, 30}},
      {"Max lease:", "dhcpMax", maxLease, {0, 2, 0}},
   };
   const char *unitNames[] = {"Days", "Hours", "Mins"};
   int row = 9;
   for (const auto &g : groups) {
      label(g.caption, row);
      for (int i = 0; i < 3; i++) {
         Gtk::Adjustment *adj = Gtk::manage(new Gtk::Adjustment(g.initial[i], 0, kDhcpLeaseUnits[i].upper, 1, 10, 0));
         Gtk::SpinButton *s = Gtk::manage(new Gtk::SpinButton(*adj, 0, 0));
         s->set_name(std::string(g.name) + unitNames[i]);
         s->show();
         table->attach(*s, i + 1, i + 2, row, row + 1, Gtk::FILL, Gtk::EXPAND | Gtk::FILL);
         dependents.push_back(s);
         s->set_max_length(kDhcpLeaseUnits[i].maxChars);
         s->set_width_chars(2);
         // Connected to run after the spin button's own focus-out handling, which turns typed text
         // into the value that OnLeaseFocusOut reads.
         s->signal_focus_out_event().connect(sigc::bind(sigc::mem_fun(*this, &DHCP::OnLeaseFocusOut), s), true);
         g.spins[i] = s;
      }
      row++;
   }
}

DHCP::~DHCP() = default;

int DHCP::GetKind()
{
   return kindDHCP;
}

cui::KoblaDHCP *DHCP::GetServer() const
{
   cui::KoblaNetwork *network = GetNetwork();
   return network != nullptr ? network->dhcp : nullptr;
}

void DHCP::Load()
{
   cui::KoblaNetwork *network = LoadNetworkName();
   if (network == nullptr || network->dhcp == nullptr) {
      return;
   }
   const cui::KoblaDHCP &dhcp = *network->dhcp;
   enabledBox->set_active(dhcp.enabled);
   subnetEntry.SetDotlessIP(network->subnet);
   netmaskEntry.SetDotlessIP(network->netmask);
   broadcastEntry.SetDotlessIP(dhcp.GetLastHostIP());
   connections->set_text(cui::Format("%lld", dhcp.GetMaxConnections()));
   // Filling the range and lease fields writes nothing back, because their handlers listen for the
   // loss of focus and not for a change of value.
   startEntry.SetDotlessIP(dhcp.GetStartIP());
   endEntry.SetDotlessIP(dhcp.GetEndIP());
   DhcpShowLease(defaultLease, dhcp.defaultLease);
   DhcpShowLease(maxLease, dhcp.maxLease);
}

bool DHCP::OnStartIPFocusOut(GdkEventFocus *)
{
   // Looked up at each event and not remembered, so the write goes to the network selected at that
   // moment.
   cui::KoblaDHCP *dhcp = GetServer();
   if (dhcp == nullptr) {
      return false;
   }
   // Text that is no address is refused like a value the server refuses.
   uint32_t ip = 0;
   // The order of the tests matters: when the text does not parse, SetStartIP is not called, and
   // the 0 that ip starts with never reaches the server.
   if (!startEntry.GetDotlessIP(ip) || !dhcp->SetStartIP(ip)) {
      startEntry.SetDotlessIP(dhcp->GetStartIP());
   }
   return false;
}

bool DHCP::OnEndIPFocusOut(GdkEventFocus *)
{
   cui::KoblaDHCP *dhcp = GetServer();
   if (dhcp == nullptr) {
      return false;
   }
   uint32_t ip = 0;
   // Only the end address is offered here; the start field and its stored value are left alone.
   if (!endEntry.GetDotlessIP(ip) || !dhcp->SetEndIP(ip)) {
      endEntry.SetDotlessIP(dhcp->GetEndIP());
   }
   return false;
}

bool DHCP::OnLeaseFocusOut(GdkEventFocus *, Gtk::SpinButton *spin)
{
   cui::KoblaDHCP *dhcp = GetServer();
   if (dhcp == nullptr) {
      return false;
   }
   int value = spin->get_value_as_int();
   // One handler serves all six buttons, and the button's identity tells which lease it belongs
   // to. One not found among the default lease's three is taken as part of the maximum lease.
   bool isDefault = spin == defaultLease[0] || spin == defaultLease[1] || spin == defaultLease[2];
   Gtk::SpinButton *const *spins = isDefault ? defaultLease : maxLease;
   const cui::KoblaLease &stored = isDefault ? dhcp->defaultLease : dhcp->maxLease;
   // The other two parts are the server's, not what their spin buttons show.
   int parts[3] = {stored.days, stored.hours, stored.minutes};
   for (int i = 0; i < 3; i++) {
      // With a stored lease of 0 days, 2 hours, 0 minutes and the minutes button left at 45, the
      // parts become {0, 2, 45}. A negative value is ignored and the stored part is offered again.
      if (spins[i] == spin && value >= 0) {
         parts[i] = value;
      }
   }
   bool ok = isDefault ? dhcp->SetDefaultLease(parts[0], parts[1], parts[2])
                       : dhcp->SetMaxLease(parts[0], parts[1], parts[2]);
   if (!ok) {
      // The server takes or refuses the three parts as one lease, so all three buttons are set
      // back and not just the one that lost the focus.
      DhcpShowLease(spins, isDefault ? dhcp->defaultLease : dhcp->maxLease);
   }
   return false;
}

} // namespace NetConfig
} // namespace ui

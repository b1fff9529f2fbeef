#include "zeliLinux/netConfigSwitch.h"

#include "cui/kobla.h"
#include "zeliLinux/netConfig.h"

namespace ui {
namespace NetConfig {

namespace {

Gtk::Label *NetConfigSwitchLabel(const char *text, float yalign)
{
   Gtk::Label *label = Gtk::manage(new Gtk::Label(text));
   label->set_alignment(1.0, yalign);
   label->show();
   return label;
}

} // namespace

Switch::Switch(NetConfig *dialog, cui::KoblaEditable *editable)
   : DevFrame(dialog, editable), subnetEntry(view::IPEntry::modeDotted), netmaskEntry(view::IPEntry::modeDotted)
{
   SetTitle("Virtual Switch Properites");
   Gtk::Table *table = Gtk::manage(new Gtk::Table(3, 2, false));
   table->show();
   SetContent(*table);
   table->set_row_spacings(10);
   table->set_col_spacings(10);

   const Gtk::AttachOptions both = Gtk::EXPAND | Gtk::FILL;
   table->attach(*NetConfigSwitchLabel("Host network:", 0.0), 0, 1, 0, 1, Gtk::FILL, both);
   table->attach(*networkName, 1, 2, 0, 1, both, both);

   // A switch is always on: the box is never packed, so it goes now.
   delete enabledBox;
   enabledBox = nullptr;

   table->attach(*NetConfigSwitchLabel("Subnet Address:", 0.5), 0, 1, 1, 2, Gtk::FILL, both);
   subnetEntry.set_name("switchSubnet");
   subnetEntry.show();
   table->attach(subnetEntry, 1, 2, 1, 2, both, both);
   subnetEntry.signal_focus_out_event().connect(sigc::mem_fun(*this, &Switch::OnSubnetFocusOut), true);
   table->attach(*NetConfigSwitchLabel("Subnet Mask:", 0.5), 0, 1, 2, 3, Gtk::FILL, both);
   netmaskEntry.set_name("switchNetmask");
   netmaskEntry.show();
   table->attach(netmaskEntry, 1, 2, 2, 3, both, both);
   netmaskEntry.signal_focus_out_event().connect(sigc::mem_fun(*this, &Switch::OnNetmaskFocusOut), true);
}

Switch::~Switch() = default;

int Switch::GetKind()
{
   return kindSwitch;
}

void Switch::Load()
{
   cui::KoblaNetwork *network = GetNetwork();
   if (network == nullptr) {
      return;
   }
   SetNetworkName(network->name);
   subnetEntry.SetDotlessIP(network->subnet);
   netmaskEntry.SetDotlessIP(network->netmask);
}

bool Switch::OnSubnetFocusOut(GdkEventFocus *)
{
   StoreAddress(subnetEntry, &cui::KoblaNetwork::SetSubnet, &cui::KoblaNetwork::subnet);
   return false;
}

bool Switch::OnNetmaskFocusOut(GdkEventFocus *)
{
   StoreAddress(netmaskEntry, &cui::KoblaNetwork::SetNetmask, &cui::KoblaNetwork::netmask);
   return false;
}

void Switch::StoreAddress(view::IPEntry &entry, bool (cui::KoblaNetwork::*setter)(uint32_t),
                          uint32_t cui::KoblaNetwork::*field)
{
   cui::KoblaNetwork *network = GetNetwork();
   if (network == nullptr) {
      return;
   }
   uint32_t ip = 0;
   if (entry.GetDotlessIP(ip) && (network->*setter)(ip)) {
      dialog->LoadSubnetFrames();
   } else {
      entry.SetDotlessIP(network->*field);
   }
}

} // namespace NetConfig
} // namespace ui

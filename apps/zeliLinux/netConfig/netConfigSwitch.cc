/*
 * Builds the form for a network's subnet and mask and stores each address when its entry loses the
 * focus. Both focus handlers hand their entry, setter and model field to StoreAddress, which reads
 * the text, writes the model, and then either has the dialog reload the address frames or restores
 * the entry. The network is looked up at each store, so a change of selection needs no notice here
 * beyond Load.
 */
#include "zeliLinux/netConfig/netConfigSwitch.h"

#include "cui/kobla.h"
#include "zeliLinux/netConfig/netConfig.h"

namespace ui {
namespace NetConfig {

Switch::Switch(NetConfig *dialog, cui::KoblaEditable *editable)
   : DevFrame(dialog, editable), subnetEntry(view::IPEntry::modeDotted), netmaskEntry(view::IPEntry::modeDotted)
{
   SetTitle("Virtual Switch Properites");
   Gtk::Table &table = MakeTable(3, "Host network:");

   // A switch is always on: the box is never packed, so it goes now.
   delete enabledBox;
   // The box was the sole source of the toggled signal, so OnEnabledToggled, which reads this
   // pointer, cannot run in this frame.
   enabledBox = nullptr;

   subnetEntry.set_name("switchSubnet");
   AttachRow(table, 1, "Subnet Address:", false, subnetEntry);
   subnetEntry.signal_focus_out_event().connect(sigc::mem_fun(*this, &Switch::OnSubnetFocusOut), true);
   netmaskEntry.set_name("switchNetmask");
   AttachRow(table, 2, "Subnet Mask:", false, netmaskEntry);
   netmaskEntry.signal_focus_out_event().connect(sigc::mem_fun(*this, &Switch::OnNetmaskFocusOut), true);
}

Switch::~Switch() = default;

int Switch::GetKind()
{
   return kindSwitch;
}

void Switch::Load()
{
   cui::KoblaNetwork *network = LoadNetworkName();
   if (network == nullptr) {
      return;
   }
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
   // The setter runs only on an address that could be read, so the initial 0 is not stored for bad
   // text.
   if (entry.GetDotlessIP(ip) && (network->*setter)(ip)) {
      dialog->LoadSubnetFrames();
   } else {
      entry.SetDotlessIP(network->*field);
   }
}

} // namespace NetConfig
} // namespace ui

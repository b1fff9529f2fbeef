/*
 * Lays out an enable box and two address fields for a network's host adapter, and fills them from
 * the selected network when Load runs. Both fields are uneditable, so no address is written back
 * from here.
 */
#include "zeliLinux/netConfig/netConfigAdapter.h"

#include "cui/kobla.h"
#include "zeliLinux/netConfig/netConfig.h"

namespace ui {
namespace NetConfig {

Adapter::Adapter(NetConfig *dialog, cui::KoblaEditable *editable)
   : DevFrame(dialog, editable), ipEntry(view::IPEntry::modeDotted), netmaskEntry(view::IPEntry::modeDotted)
{
   SetTitle("Host Adapter Properites");
   Gtk::Table &table = MakeTable(4, "Connects Host to:");
   AttachRow(table, 1, nullptr, false, *enabledBox);
   ipEntry.set_name("adapterIP");
   netmaskEntry.set_name("adapterNetmask");
   int row = 2;
   for (auto entry : {std::make_pair(&ipEntry, "IP Address:"), std::make_pair(&netmaskEntry, "Subnet Mask:")}) {
      entry.first->set_editable(false);
      // Caption and field both join the dependents, which follow the enable box's sensitivity.
      dependents.push_back(AttachRow(table, row++, entry.second, false, *entry.first));
      dependents.push_back(entry.first);
   }
}

Adapter::~Adapter() = default;

int Adapter::GetKind()
{
   return kindAdapter;
}

void Adapter::Load()
{
   cui::KoblaNetwork *network = LoadNetworkName();
   // Without a network or an adapter the controls keep what they last showed.
   if (network == nullptr || network->va == nullptr) {
      return;
   }
   enabledBox->set_active(network->va->enabled);
   ipEntry.SetDotlessIP(network->va->GetIP());
   netmaskEntry.SetDotlessIP(network->netmask);
}

} // namespace NetConfig
} // namespace ui

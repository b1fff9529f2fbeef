#include "zeliLinux/netConfigAdapter.h"

#include "cui/kobla.h"
#include "zeliLinux/netConfig.h"

namespace ui {
namespace NetConfig {

namespace {

Gtk::Label *NetConfigAdapterLabel(const char *text, float yalign)
{
   Gtk::Label *label = Gtk::manage(new Gtk::Label(text));
   label->set_alignment(1.0, yalign);
   label->show();
   return label;
}

} // namespace

Adapter::Adapter(NetConfig *dialog, cui::KoblaEditable *editable)
   : DevFrame(dialog, editable), ipEntry(view::IPEntry::modeDotted), netmaskEntry(view::IPEntry::modeDotted)
{
   SetTitle("Host Adapter Properites");
   Gtk::Table *table = Gtk::manage(new Gtk::Table(4, 2, false));
   table->show();
   SetContent(*table);
   table->set_row_spacings(10);
   table->set_col_spacings(10);

   const Gtk::AttachOptions both = Gtk::EXPAND | Gtk::FILL;
   table->attach(*NetConfigAdapterLabel("Connects Host to:", 0.0), 0, 1, 0, 1, Gtk::FILL, both);
   table->attach(*networkName, 1, 2, 0, 1, both, both);
   table->attach(*enabledBox, 1, 2, 1, 2, both, both);
   Gtk::Label *ipLabel = NetConfigAdapterLabel("IP Address:", 0.5);
   table->attach(*ipLabel, 0, 1, 2, 3, Gtk::FILL, both);
   ipEntry.set_editable(false);
   ipEntry.set_name("adapterIP");
   ipEntry.show();
   table->attach(ipEntry, 1, 2, 2, 3, both, both);
   Gtk::Label *maskLabel = NetConfigAdapterLabel("Subnet Mask:", 0.5);
   table->attach(*maskLabel, 0, 1, 3, 4, Gtk::FILL, both);
   netmaskEntry.set_editable(false);
   netmaskEntry.set_name("adapterNetmask");
   netmaskEntry.show();
   table->attach(netmaskEntry, 1, 2, 3, 4, both, both);

   dependents = {ipLabel, &ipEntry, maskLabel, &netmaskEntry};
}

Adapter::~Adapter() = default;

int Adapter::GetKind()
{
   return kindAdapter;
}

void Adapter::Load()
{
   cui::KoblaNetwork *network = GetNetwork();
   if (network == nullptr) {
      return;
   }
   SetNetworkName(network->name);
   if (network->va == nullptr) {
      return;
   }
   enabledBox->set_active(network->va->enabled);
   ipEntry.SetDotlessIP(network->va->GetIP());
   netmaskEntry.SetDotlessIP(network->netmask);
}

} // namespace NetConfig
} // namespace ui

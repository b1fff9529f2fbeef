#include "zeliLinux/netConfigPending.h"

#include "cui/kobla.h"
#include "zeliLinux/netConfig.h"

namespace ui {
namespace NetConfig {

PendingFrame::PendingFrame(NetConfig *dialog, cui::KoblaEditable *editable, const char *title, int kind)
   : DevFrame(dialog, editable), kind(kind)
{
   SetTitle(title);
   Gtk::Table *table = Gtk::manage(new Gtk::Table(2, 2, false));
   table->show();
   SetContent(*table);
   table->set_row_spacings(10);
   table->set_col_spacings(10);
   Gtk::Label *label = Gtk::manage(new Gtk::Label("Host network:"));
   label->set_alignment(1.0, 0.0);
   label->show();
   const Gtk::AttachOptions both = Gtk::EXPAND | Gtk::FILL;
   table->attach(*label, 0, 1, 0, 1, Gtk::FILL, both);
   table->attach(*networkName, 1, 2, 0, 1, both, both);
   table->attach(*enabledBox, 1, 2, 1, 2, both, both);
}

void PendingFrame::Load()
{
   cui::KoblaNetwork *network = GetNetwork();
   if (network == nullptr) {
      return;
   }
   SetNetworkName(network->name);
   int index = dialog->GetSelectedNetwork();
   if (dialog->HasDevice(index, kind)) {
      enabledBox->set_active(dialog->IsDeviceEnabled(index, kind));
   }
}

} // namespace NetConfig
} // namespace ui

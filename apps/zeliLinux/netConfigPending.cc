#include "zeliLinux/netConfigPending.h"

#include "cui/kobla.h"
#include "zeliLinux/netConfig.h"

namespace ui {
namespace NetConfig {

PendingFrame::PendingFrame(NetConfig *dialog, cui::KoblaEditable *editable, const char *title, int kind)
   : DevFrame(dialog, editable), kind(kind)
{
   SetTitle(title);
   Gtk::Table &table = MakeTable(2, "Host network:");
   AttachRow(table, 1, nullptr, false, *enabledBox);
}

void PendingFrame::Load()
{
   if (LoadNetworkName() == nullptr) {
      return;
   }
   int index = dialog->GetSelectedNetwork();
   if (dialog->HasDevice(index, kind)) {
      enabledBox->set_active(dialog->IsDeviceEnabled(index, kind));
   }
}

} // namespace NetConfig
} // namespace ui

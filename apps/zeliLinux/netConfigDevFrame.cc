#include "zeliLinux/netConfigDevFrame.h"

#include "cui/kobla.h"
#include "zeliLinux/netConfig.h"

namespace ui {
namespace NetConfig {

DevFrame::DevFrame(NetConfig *dialog, cui::KoblaEditable *editable)
   : lui::Frame("XXX"),
     networkName(Gtk::manage(new view::WrapLabel("XXX"))),
     enabledBox(Gtk::manage(new Gtk::CheckButton("Enabled"))),
     dialog(dialog),
     editable(editable)
{
   networkName->set_alignment(0, 0.5);
   networkName->show();
   enabledBox->set_alignment(0, 0.5);
   enabledBox->set_active(true);
   enabledBox->show();
   enabledBox->signal_toggled().connect(sigc::mem_fun(*this, &DevFrame::OnEnabledToggled));
}

DevFrame::~DevFrame() = default;

void DevFrame::SetNetworkName(const Glib::ustring &name)
{
   networkName->set_text(name);
}

cui::KoblaNetwork *DevFrame::GetNetwork() const
{
   int index = dialog->GetSelectedNetwork();
   return index >= 0 && index < editable->networkCount ? editable->networks[index] : nullptr;
}

void DevFrame::OnEnabledToggled()
{
   int network = dialog->GetSelectedNetwork();
   int kind = GetKind();
   if (network < 0 || !dialog->HasDevice(network, kind)) {
      return;
   }
   bool state = enabledBox->get_active();
   if (state != dialog->IsDeviceEnabled(network, kind) && !dialog->SetDeviceEnabled(network, kind, state)) {
      // The nested toggle finds box and model in agreement.
      state = !state;
      enabledBox->set_active(state);
   }
   for (Gtk::Widget *w : dependents) {
      w->set_sensitive(state);
   }
}

} // namespace NetConfig
} // namespace ui

/*
 * Does the work the device frames share: finding the selected network, laying out caption and
 * value rows, and keeping the check box and the model in step. A subclass's Load sets the box from
 * the model, while a click sets the model from the box; OnEnabledToggled serves both and tells
 * them apart by comparing the two. The box starts checked and widgets start sensitive, so they
 * agree before the first toggle.
 */
#include "zeliLinux/netConfig/netConfigDevFrame.h"

#include "cui/kobla.h"
#include "zeliLinux/netConfig/netConfig.h"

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
   // An index outside the list, such as -1 for no selection, gives null, which callers must test
   // for.
   return index >= 0 && index < editable->networkCount ? editable->networks[index] : nullptr;
}

cui::KoblaNetwork *DevFrame::LoadNetworkName()
{
   cui::KoblaNetwork *network = GetNetwork();
   if (network != nullptr) {
      SetNetworkName(network->name);
   }
   return network;
}

Gtk::Table &DevFrame::MakeTable(int rows, const char *caption)
{
   Gtk::Table *table = Gtk::manage(new Gtk::Table(rows, 2, false));
   table->show();
   SetContent(*table);
   table->set_row_spacings(10);
   table->set_col_spacings(10);
   AttachRow(*table, 0, caption, true, *networkName);
   return *table;
}

Gtk::Label *DevFrame::AttachRow(Gtk::Table &table, int row, const char *label, bool top, Gtk::Widget &value)
{
   const Gtk::AttachOptions both = Gtk::EXPAND | Gtk::FILL;
   Gtk::Label *made = nullptr;
   if (label != nullptr) {
      made = Gtk::manage(new Gtk::Label(label));
      made->set_alignment(1.0, top ? 0.0 : 0.5);
      made->show();
      table.attach(*made, 0, 1, row, row + 1, Gtk::FILL, both);
   }
   value.show();
   table.attach(value, 1, 2, row, row + 1, both, both);
   return made;
}

void DevFrame::OnEnabledToggled()
{
   int network = dialog->GetSelectedNetwork();
   int kind = GetKind();
   // Without a device of this kind there is no flag to compare or write.
   if (network < 0 || !dialog->HasDevice(network, kind)) {
      return;
   }
   bool state = enabledBox->get_active();
   // When Load has just set the box from the model the two agree and nothing is written; the
   // dependents below are still updated.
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

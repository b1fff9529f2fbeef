#include "lui/deviceCpu.h"

#include "cui/cui.h"
#include "misc/panic.h"
#include "tarnxx/tarn.h"

namespace lui {
namespace device {

namespace {

Glib::ustring OtherLabel(int count)
{
   return cui::Format("Ot_her (%d)", count);
}

} // namespace

CPU::CPU(cui::VMEditable *editable, cui::vmdevice::CPU *device)
   : Frame("Processor"),
     editable(editable),
     device(device),
     other(nullptr),
     warning(Gtk::Stock::DIALOG_WARNING,
             "Your host does not have the specified number of processors. You may not be able "
             "to power on this virtual machine."),
     otherCount(0),
     touched(false)
{
   ASSERT(device != nullptr);
   otherCount = device->GetNum();

   Gtk::Table *table = Gtk::manage(new Gtk::Table(4, 2, false));
   table->set_row_spacings(10);
   table->set_col_spacings(10);
   Gtk::Label *caption = Gtk::manage(new Gtk::Label("Number of processors:"));
   caption->set_alignment(0, 0.5);
   caption->show();
   table->attach(*caption, 0, 1, 0, 1, Gtk::FILL, Gtk::FILL, 0, 0);

   Gtk::RadioButton::Group group;
   const char *labels[] = {"On_e", "_Two"};
   for (int i = 0; i < 2; i++) {
      Gtk::RadioButton *b = Gtk::manage(new Gtk::RadioButton(group, labels[i], true));
      b->show();
      table->attach(*b, 1, 2, i, i + 1, Gtk::EXPAND | Gtk::FILL, Gtk::EXPAND | Gtk::FILL, 0, 0);
      supported.push_back(b);
   }
   other = Gtk::manage(new Gtk::RadioButton(group, OtherLabel(otherCount), true));
   // A page's show_all must not bring up what stands for no count or no problem.
   other->set_no_show_all(true);
   if (otherCount < 0 || otherCount > 2) {
      other->show();
   }
   table->attach(*other, 1, 2, 2, 3, Gtk::EXPAND | Gtk::FILL, Gtk::EXPAND | Gtk::FILL, 0, 0);
   warning.set_no_show_all(true);
   table->attach(warning, 0, 2, 3, 4, Gtk::EXPAND | Gtk::FILL, Gtk::EXPAND | Gtk::FILL, 0, 0);
   table->show();
   SetContent(*table);

   for (Gtk::RadioButton *b : supported) {
      b->signal_toggled().connect(sigc::mem_fun(*this, &CPU::OnToggled));
   }
   other->signal_toggled().connect(sigc::mem_fun(*this, &CPU::OnToggled));
   device->changed.connect(sigc::mem_fun(*this, &CPU::OnDeviceChanged));
   OnDeviceChanged();
}

void CPU::OnToggled()
{
   touched = true;
   int count = otherCount;
   for (size_t i = 0; i < supported.size(); i++) {
      if (supported[i]->get_active()) {
         count = int(i) + 1;
         break;
      }
   }
   device->SetNum(count);
   UpdateWarning(count);
}

void CPU::OnDeviceChanged()
{
   int n = device->GetNum();
   /*
    * Once the selection has changed the other button keeps its count, but
    * not when the device now holds a count only that button can show:
    * selecting it below would write its old count over the device's.
    */
   if (!touched || (n != 1 && n != 2)) {
      otherCount = n;
      other->set_label(OtherLabel(n));
   }
   if (n == 1 || n == 2) {
      supported[n - 1]->set_active(true);
   } else {
      other->show();
      other->set_active(true);
   }
   UpdateWarning(n);
}

void CPU::UpdateWarning(int count)
{
   bool multi = false;
   if (count == 2) {
      try {
         multi = editable->GetHost()->IsMultiProcessor();
      } catch (const tarn::Error &) {
         // A host that cannot say is not known to have a second processor.
      }
   }
   if (count == 1 || (count == 2 && multi)) {
      warning.hide();
   } else {
      warning.show();
   }
}

} // namespace device
} // namespace lui

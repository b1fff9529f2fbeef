/*
 * Draws a VM's device lights as a row of GTK widgets whose number and state come from the model.
 * The row's constructor calls Rebuild, which makes the lights through CreateLed; there a light is
 * packed, given its tooltip and wired so that the row handles its mouse buttons. Later changes
 * arrive in SetState and SetText, which alter the background, the icons or the label. Right clicks
 * depend on the popups that the VM's removable-device menus define.
 */
#include "zeliLinux/views/vmLed.h"

#include "cui/vmDeviceClasses.h"
#include "lui/utils.h"
#include "user/log.h"
#include "view/uiGroup.h"
#include "zeliLinux/views/vm.h"

namespace ui {

VMLed::VMLed(cui::vmdevice::Device *device)
   : cui::VMLed(device),
     bgBox(view::BaseBGBox::PALETTE_STATE),
     box(false, 0),
     cpu(dynamic_cast<cui::vmdevice::CPU *>(device) != nullptr)
{
   bgBox.set_border_width(2);
   bgBox.show();
   add(bgBox);
   box.show();
   bgBox.add(box);
   icon.set(lui::GetDeviceStockID(device->GetType(), false), Gtk::ICON_SIZE_MENU);
   box.pack_start(icon, true, true, 0);
   if (cpu) {
      icon.show();
      // Holds the width until the first clock arrives.
      label.set_alignment(0.0, 0.5);
      label.set_text("XXXX");
      label.show();
      box.pack_start(label, true, true, 0);
   } else {
      disabledIcon.set(lui::GetDeviceStockID(device->GetType(), true), Gtk::ICON_SIZE_MENU);
      box.pack_start(disabledIcon, true, true, 0);
      // Idle until the model gives the device's state.
      icon.show();
   }
}

VMLed::~VMLed() = default;

void VMLed::SetState(int state)
{
   // The widget state is the sole record of being lit: IsLit reads it back.
   bgBox.set_state(state == STATE_ON ? Gtk::STATE_SELECTED : Gtk::STATE_NORMAL);
   // A processor light has no disabled icon packed, so its icon stays as it is in every state.
   if (cpu) {
      return;
   }
   if (state == STATE_DISCONNECTED) {
      icon.hide();
      disabledIcon.show();
   } else {
      disabledIcon.hide();
      icon.show();
   }
}

void VMLed::SetText(const std::string &text)
{
   label.set_text(text);
}

bool VMLed::IsLit() const
{
   return const_cast<view::BaseBGBox &>(bgBox).get_state() == Gtk::STATE_SELECTED;
}

bool VMLed::ShowsDisabledIcon() const
{
   return disabledIcon.is_visible() && !icon.is_visible();
}

void VMLed::on_realize()
{
   // The base call has to come first: it creates the window that the cursor is set on.
   Gtk::EventBox::on_realize();
   get_window()->set_cursor(Gdk::Cursor(Gdk::HAND2));
}

VMLedMgr::VMLedMgr(VM *v, bool devicesOnly) : cui::VMLedMgr(v, devicesOnly), Gtk::HBox(false, 0), vm(v)
{
   // The base's own rebuild could not reach CreateLed: this one can.
   try {
      Rebuild();
   } catch (const cui::Error &e) {
      Warning("VMLedMgr: the lights of %s cannot be read: %s\n", vm->GetPath().c_str(), e.what());
   }
}

VMLedMgr::~VMLedMgr()
{
   // Called here while the box and this class's override still exist; a virtual call from the
   // base's destructor would no longer reach it.
   Clear();
}

cui::VMLed *VMLedMgr::CreateLed(cui::vmdevice::Device *device)
{
   VMLed *led = new VMLed(device);
   led->signal_button_press_event().connect(
      sigc::bind(sigc::mem_fun(*this, &VMLedMgr::OnLedPress), led), true);
   led->signal_button_release_event().connect(
      sigc::bind(sigc::mem_fun(*this, &VMLedMgr::OnLedRelease), led), true);
   led->show();
   pack_start(*led);
   tooltips.set_tip(*led, led->GetName());
   return led;
}

void VMLedMgr::Clear()
{
   // The lights leave the box before the base, which owns them, lets them go. get_children returns
   // a list of its own, so removing while looping does not disturb it.
   for (Gtk::Widget *child : get_children()) {
      remove(*child);
   }
   cui::VMLedMgr::Clear();
}

bool VMLedMgr::OnLedPress(GdkEventButton *event, VMLed *led)
{
   switch (event->button) {
   case 3: {
      // The device's popup of the VM's removable-device menus, where they are merged.
      const Glib::RefPtr<Gtk::UIManager> &ui = vm->GetUIGroups()[VM::REMDEV_GROUP]->GetUIManager();
      // Looked up at each press, since a rebuild replaces the popups. Without a merged menu or a
      // popup for this key the click is swallowed.
      Gtk::Menu *menu =
         ui ? dynamic_cast<Gtk::Menu *>(ui->get_widget("/Device" + led->GetKey() + "Popup")) : nullptr;
      if (menu != nullptr) {
         menu->popup(event->button, event->time);
      }
      return true;
   }
   case 1:
      // The release comes back to the row.
      add_modal_grab();
      return true;
   default:
      return false;
   }
}

bool VMLedMgr::OnLedRelease(GdkEventButton *event, VMLed *led)
{
   if (event->button != 1) {
      return false;
   }
   // Dropped before the settings open, or the row would go on holding the input that the dialog
   // needs.
   remove_modal_grab();
   vm->ShowSettingsDlg(led->GetKey());
   return true;
}

} // namespace ui

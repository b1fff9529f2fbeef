/*
 * The removable-device and USB menus, rebuilt from scratch on every
 * change of the model's lists: each device's entries are named by its
 * position, so nothing of an earlier build can linger.  A rebuild that
 * fails half-way keeps what it made and still announces the change.
 */
#include "zeliLinux/views/vm.h"

#include "cui/vmDeviceMixins.h"
#include "lui/utils.h"
#include "user/log.h"
#include "view/uiGroup.h"

namespace ui {

namespace {

const char kRemDevPath[] = "/menubar/VM/RemovableDevs/RemDevPlaceholder";
const char kUSBPath[] = "/menubar/VM/RemovableDevs/USB";

} // namespace

void VM::RebuildRemovableDeviceMenus(const cui::VM::RemovableDeviceList &devices)
{
   Glib::RefPtr<Gtk::ActionGroup> group = GetActionGroups()[REMDEV_GROUP];
   const Glib::RefPtr<view::UIGroup> &ui = GetUIGroups()[REMDEV_GROUP];
   // The old entries have to go first, because the new ones reuse their names: every build starts
   // again at RemAction0.
   lui::RemoveAllActions(group);
   ui->Clear();
   try {
      int n = 0;
      for (cui::vmdevice::RemovableDevice *dev : devices) {
         const std::string key = dev->GetKey();
         const bool connected = dev->IsConnected();
         // For the first device n is 0: RemItem0 is its submenu, RemAction0 the submenu's action,
         // and RemAction0connect and RemAction0edit the actions of the two entries inside.
         const std::string item = "RemItem" + std::to_string(n);
         const std::string action = "RemAction" + std::to_string(n);
         // Named by the device's key and not by its position, because VMLedMgr::OnLedPress looks
         // the popup up as "/Device" + key + "Popup". Change both together.
         const std::string popup = "Device" + key + "Popup";
         const std::string submenu = std::string(kRemDevPath) + "/" + item;
         n++;

         group->add(Gtk::Action::create(action, lui::GetDeviceStockID(dev->GetType(), !connected),
                                        dev->GetName(), ""));
         ui->AddUI(kRemDevPath, item, action, Gtk::UI_MANAGER_MENU);
         ui->AddUI("/", popup, "", Gtk::UI_MANAGER_POPUP);

         // The entry offers the opposite of the state read above, so it is right until the next
         // rebuild.
         Glib::RefPtr<Gtk::Action> connect =
            connected ? Gtk::Action::create(action + "connect", Gtk::Stock::DISCONNECT, "Dis_connect", "")
                      : Gtk::Action::create(action + "connect", Gtk::Stock::CONNECT, "_Connect", "");
         // The handler holds a copy of the key, not the device pointer, as the click comes long
         // after this loop and the model's list may have changed by then.
         group->add(connect, Guarded("connecting a removable device",
                                     [this, key] { ToggleRemovableDevice(key); }));
         group->add(Gtk::Action::create(action + "edit", Gtk::StockID("zeli_vm_settings"), "_Edit...", ""),
                    Guarded("editing a removable device",
                            sigc::bind(sigc::mem_fun(*this, &VM::ShowSettingsDlg), key)));
         // One pair of actions serves both places, the submenu in the menu bar and the popup of
         // the device's light.
         for (const char *suffix : {"connect", "edit"}) {
            ui->AddUI(submenu, item + suffix, action + suffix, Gtk::UI_MANAGER_MENUITEM);
            ui->AddUI("/" + popup, item + suffix, action + suffix, Gtk::UI_MANAGER_MENUITEM);
         }
      }
   } catch (const cui::Error &e) {
      Warning("VM %s: the removable-device menu stops short: %s\n", GetPath().c_str(), e.what());
   } catch (const Glib::Exception &e) {
      Warning("VM %s: the removable-device menu stops short: %s\n", GetPath().c_str(), e.what().c_str());
   }
   // Outside the try block, so that the cleared or partly filled group is announced even after an
   // error.
   ui->EmitChanged();
}

void VM::RebuildUSBMenu()
{
   Glib::RefPtr<Gtk::ActionGroup> group = GetActionGroups()[USB_GROUP];
   const Glib::RefPtr<view::UIGroup> &ui = GetUIGroups()[USB_GROUP];
   lui::RemoveAllActions(group);
   ui->Clear();
   try {
      unsigned numConnected = 0;
      std::vector<USBDevice> devices = GetUSBDevices(&numConnected);
      int n = 0;
      for (const USBDevice &dev : devices) {
         const std::string item = "USBItem" + std::to_string(n);
         const std::string name = "USBAction" + std::to_string(n);
         n++;
         // Device names are free text: an underscore left as it is would be taken for a mnemonic
         // and vanish from the label.
         Glib::ustring label = lui::EscapeMnemonics(dev.name);
         Glib::RefPtr<Gtk::ToggleAction> action = Gtk::ToggleAction::create(name, label, "", false);
         // A port other than 0 marks a connected device: it is ticked, and port 2 adds " (Port 2)"
         // to its label.
         if (dev.port != 0) {
            action->set_active(true);
            action->property_label() = cui::Format("%s (Port %u)", label.c_str(), dev.port);
         } else if (numConnected > 1) {
            // With two or more connected, the devices without a port are greyed out. The connected
            // ones stay clickable, so that one can be released.
            action->set_sensitive(false);
         }
         // Only now the handler: setting the state above toggles no device.
         group->add(action, Guarded("toggling a USB device",
                                    [this, path = dev.path] { ToggleUSBDevice(path); }));
         ui->AddUI(kUSBPath, item, name, Gtk::UI_MANAGER_AUTO, true);
      }
   } catch (const cui::Error &e) {
      Warning("VM %s: the USB menu stops short: %s\n", GetPath().c_str(), e.what());
   } catch (const Glib::Exception &e) {
      Warning("VM %s: the USB menu stops short: %s\n", GetPath().c_str(), e.what().c_str());
   }
   ui->EmitChanged();
}

} // namespace ui

/*
 * The device lights of a VM's status box.  ui::VMLed is one light: the
 * device's icon on a background that lights up while the device is
 * active, its disabled icon while it is disconnected, its name as the
 * tooltip (a processor light shows its clock instead).  ui::VMLedMgr is
 * the row of lights; the model side (cui::VMLedMgr) decides which exist,
 * makes them through CreateLed and owns them.  A right click on a light
 * pops up its device's menu (the removable-device popups of the VM's
 * merged menus), a left click opens the VM's settings at the device.
 * GTK main thread only.
 */
#ifndef QARSEN_ZELILINUX_VMLED_H
#define QARSEN_ZELILINUX_VMLED_H

#include <gtkmm.h>

#include <string>

#include "cui/vmLed.h"
#include "view/baseBGBox.h"

namespace ui {

class VM;

class VMLed : public cui::VMLed, public Gtk::EventBox {
public:
   explicit VMLed(cui::vmdevice::Device *device);
   ~VMLed() override;

   /* 0 on (lit), 1 off, 2 disconnected (the disabled icon). */
   void SetState(int state) override;
   void SetText(const std::string &text) override;

   bool IsLit() const;
   bool ShowsDisabledIcon() const;
   Glib::ustring GetLabelText() const { return label.get_text(); }

protected:
   void on_realize() override;

private:
   view::BaseBGBox bgBox;
   Gtk::HBox box;
   Gtk::Image icon;
   Gtk::Image disabledIcon;
   Gtk::Label label;
   bool cpu;
};

class VMLedMgr : public cui::VMLedMgr, public Gtk::HBox {
public:
   /* devicesOnly leaves the processor lights out.  The row is filled at once. */
   VMLedMgr(VM *vm, bool devicesOnly);
   ~VMLedMgr() override;

   cui::VMLed *CreateLed(cui::vmdevice::Device *device) override;
   void Clear() override;

   /* The press and release of a light, as GTK delivers them. */
   bool OnLedPress(GdkEventButton *event, VMLed *led);
   bool OnLedRelease(GdkEventButton *event, VMLed *led);

private:
   VM *vm;
   Gtk::Tooltips tooltips;
};

} // namespace ui

#endif

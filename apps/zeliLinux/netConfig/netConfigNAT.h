/*
 * ui::NetConfig::NAT: the frame of a network's NAT service.  Each control
 * writes on its own event: the port on Enter or when it loses the focus,
 * a spin button when it loses the focus, a check box when toggled; a
 * refused value shows the model's again.  The gateway (the subnet plus 2)
 * and the netmask are the network's, edited in the switch frame, and
 * shown read-only.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGNAT_H
#define QARSEN_ZELILINUX_NETCONFIGNAT_H

#include "view/ipEntry.h"
#include "zeliLinux/netConfig/netConfigDevFrame.h"

namespace cui {
class KoblaNAT;
}

namespace ui {
namespace NetConfig {

class NAT : public DevFrame {
public:
   NAT(NetConfig *dialog, cui::KoblaEditable *editable);
   ~NAT() override;

   void Load() override;
   int GetKind() override;

private:
   /* The selected network's NAT service, or null. */
   cui::KoblaNAT *GetNAT() const;
   void OnConfigPortChanged();
   void OnConfigPortCommit();
   bool OnPortFocusOut(GdkEventFocus *event);
   bool OnSpinFocusOut(GdkEventFocus *event, Gtk::SpinButton *spin);
   void OnCheckToggled(Gtk::CheckButton *box);

   Gtk::Entry *portEntry;
   view::IPEntry gatewayEntry;
   view::IPEntry netmaskEntry;
   Gtk::SpinButton *udpTimeout;
   Gtk::CheckButton *activeFTP;
   Gtk::CheckButton *allowAnyOUI;
   Gtk::SpinButton *nbnsTimeout;
   Gtk::SpinButton *nbnsRetries;
   Gtk::SpinButton *nbdsTimeout;
};

} // namespace NetConfig
} // namespace ui

#endif

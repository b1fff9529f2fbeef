/*
 * ui::NetConfig::DHCP: the frame of a network's DHCP server.  The subnet
 * and netmask (the network's, edited in the switch frame), the broadcast
 * address and the number of connections (derived from them) are shown
 * read-only; the range's ends and the two lease times write when their
 * control loses the focus, and a refused value shows the model's again.
 * A lease is three numbers in the model and three spin buttons here.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGDHCP_H
#define QARSEN_ZELILINUX_NETCONFIGDHCP_H

#include "view/ipEntry.h"
#include "zeliLinux/netConfig/netConfigDevFrame.h"

namespace cui {
class KoblaDHCP;
}

namespace ui {
namespace NetConfig {

class DHCP : public DevFrame {
public:
   DHCP(NetConfig *dialog, cui::KoblaEditable *editable);
   ~DHCP() override;

   void Load() override;
   int GetKind() override;

private:
   /* The selected network's DHCP server, or null. */
   cui::KoblaDHCP *GetServer() const;
   bool OnStartIPFocusOut(GdkEventFocus *event);
   bool OnEndIPFocusOut(GdkEventFocus *event);
   bool OnLeaseFocusOut(GdkEventFocus *event, Gtk::SpinButton *spin);

   view::IPEntry subnetEntry;
   view::IPEntry netmaskEntry;
   view::IPEntry broadcastEntry;
   Gtk::Label *connections;
   view::IPEntry startEntry;
   view::IPEntry endEntry;
   Gtk::SpinButton *defaultLease[3];   /* days, hours, minutes */
   Gtk::SpinButton *maxLease[3];
};

} // namespace NetConfig
} // namespace ui

#endif

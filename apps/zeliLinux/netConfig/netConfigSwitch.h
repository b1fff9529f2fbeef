/*
 * ui::NetConfig::Switch: the frame of a network's virtual switch, which
 * every network has and which cannot be switched off (the frame has no
 * "Enabled" box).  It edits the network's own subnet and netmask; each
 * entry writes when it loses the focus, and a taken value reloads the
 * dialog's frames that show addresses derived from them.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGSWITCH_H
#define QARSEN_ZELILINUX_NETCONFIGSWITCH_H

#include "view/ipEntry.h"
#include "zeliLinux/netConfig/netConfigDevFrame.h"

namespace ui {
namespace NetConfig {

class Switch : public DevFrame {
public:
   Switch(NetConfig *dialog, cui::KoblaEditable *editable);
   ~Switch() override;

   void Load() override;
   int GetKind() override;

private:
   bool OnSubnetFocusOut(GdkEventFocus *event);
   bool OnNetmaskFocusOut(GdkEventFocus *event);
   /* Writes entry's address through setter; a refused or unreadable text shows the model's value again. */
   void StoreAddress(view::IPEntry &entry, bool (cui::KoblaNetwork::*setter)(uint32_t),
                     uint32_t cui::KoblaNetwork::*field);

   view::IPEntry subnetEntry;
   view::IPEntry netmaskEntry;
};

} // namespace NetConfig
} // namespace ui

#endif

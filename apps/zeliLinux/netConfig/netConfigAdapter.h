/*
 * ui::NetConfig::Adapter: the frame of a network's host virtual adapter.
 * Only its "Enabled" box writes; the address (the subnet plus 1) and the
 * netmask are the network's, edited in the switch frame, and shown here
 * read-only.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGADAPTER_H
#define QARSEN_ZELILINUX_NETCONFIGADAPTER_H

#include "view/ipEntry.h"
#include "zeliLinux/netConfig/netConfigDevFrame.h"

namespace ui {
namespace NetConfig {

class Adapter : public DevFrame {
public:
   Adapter(NetConfig *dialog, cui::KoblaEditable *editable);
   ~Adapter() override;

   void Load() override;
   int GetKind() override;

private:
   view::IPEntry ipEntry;
   view::IPEntry netmaskEntry;
};

} // namespace NetConfig
} // namespace ui

#endif

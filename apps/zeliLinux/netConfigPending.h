/*
 * The bridge, NAT service and DHCP server frames as they stand until their
 * own controls come: each shows the selected network's name and its
 * device's "Enabled" flag.
 */
#ifndef QARSEN_ZELILINUX_NETCONFIGPENDING_H
#define QARSEN_ZELILINUX_NETCONFIGPENDING_H

#include "zeliLinux/netConfigDevFrame.h"
#include "zeliLinux/netConfigNetwork.h"

namespace ui {
namespace NetConfig {

class PendingFrame : public DevFrame {
public:
   PendingFrame(NetConfig *dialog, cui::KoblaEditable *editable, const char *title, int kind);

   void Load() override;
   int GetKind() override { return kind; }

private:
   int kind;
};

class Bridge : public PendingFrame {
public:
   Bridge(NetConfig *dialog, cui::KoblaEditable *editable)
      : PendingFrame(dialog, editable, "Virtual Bridge Properites", kindBridge) {}
};

class NAT : public PendingFrame {
public:
   NAT(NetConfig *dialog, cui::KoblaEditable *editable)
      : PendingFrame(dialog, editable, "NAT Service Properites", kindNAT) {}
};

class DHCP : public PendingFrame {
public:
   DHCP(NetConfig *dialog, cui::KoblaEditable *editable)
      : PendingFrame(dialog, editable, "DHCP Server Properites", kindDHCP) {}
};

} // namespace NetConfig
} // namespace ui

#endif

/*
 * ui::HostSummary: the page of the host tab, the console's home page.  It
 * names the host, offers the host's main commands as buttons, says
 * whether the host is still connected and carries a short help text.  The
 * console's own machine shows new VM, new team and open; a server also
 * its settings and the switch-host command, with its state; without a
 * host only the switch-host command.  The page never takes another host.
 */
#ifndef QARSEN_ZELILINUX_HOSTSUMMARY_H
#define QARSEN_ZELILINUX_HOSTSUMMARY_H

#include "zeliLinux/views/summary.h"

namespace ui {

class Host;

class HostSummary : public Summary {
public:
   /* host may be null; not owned. */
   explicit HostSummary(Host *host);
   ~HostSummary() override;

   /* Null once the host object is gone. */
   Host *GetHost() const { return host; }

private:
   void UpdateState();
   void OnHostDestroyed();

   Gtk::Label *stateValue = nullptr;
   Host *host;
};

} // namespace ui

#endif
